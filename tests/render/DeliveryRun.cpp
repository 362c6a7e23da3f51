// The loudness stage over a fixed signal, as zi-render runs it: the gain searched pass by pass through
// the true-peak limiter and the meter, then the delivery's figures and a hash of every output bit.
// Built twice, once with the AVX2 versions its processor may pick and once without: the two must
// print the same line.
//   zi-delivery-run TARGET_LUFS CEILING_DBTP

#include "render/Loudness.h"
#include "render/TruePeakLimiter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

int main (int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const double target = std::atof (argv[1]), ceiling = std::atof (argv[2]);

    // 20 s of stereo: noise with its top octave rolled off, louder hits every 0.3 s, a tone under it.
    constexpr int rate = 48000, frames = 20 * rate;
    std::mt19937 random (11);
    std::normal_distribution<float> noise (0.0f, 0.08f);
    std::vector<float> audio (2 * (size_t) frames);
    float last[2] = {};
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < 2; ++c)
        {
            const float hit = f % 14400 < 600 ? 4.0f : 1.0f;
            const float v = hit * noise (random) + 0.05f * (float) std::sin (0.0523 * f + c);
            audio[(size_t) (2 * f + c)] = 0.5f * (v + last[c]);
            last[c] = v;
        }

    render::LoudnessMeter before (2, rate, render::LoudnessMeter::integrated);
    before.add (audio.data(), frames);

    std::vector<float> out (audio.size() + 4 * (size_t) rate);
    double range = 0.0, peak = 0.0, depth = 0.0;
    render::LoudnessGoal goal;
    goal.target = target;
    const auto settled = render::settleGain (goal, target - before.lufs(), [&] (double gain) {
        render::TruePeakLimiter limiter (2, rate, ceiling, gain);
        std::int64_t written = 0;
        for (int f = 0; f < frames; f += 4096)
            written += limiter.process (audio.data() + 2 * f, out.data() + 2 * written, std::min (4096, frames - f));
        written += limiter.finish (out.data() + 2 * written);

        render::LoudnessMeter meter (2, rate, render::LoudnessMeter::integrated | render::LoudnessMeter::range | render::LoudnessMeter::truePeak);
        meter.add (out.data(), written);
        range = meter.rangeLu();
        peak = meter.truePeakDb();
        depth = limiter.deepestReductionDb();
        return render::LoudnessPass { meter.lufs(), depth };
    });

    // FNV-1a over the output's bytes.
    std::uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < 2 * (size_t) frames; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &out[i], sizeof bits);
        for (int b = 0; b < 4; ++b)
            hash = (hash ^ ((bits >> (8 * b)) & 0xffu)) * 1099511628211ull;
    }
    std::printf ("gain %.17g, %d passes, %.17g LUFS, %.17g LU, %.17g dBTP, limiter %.17g dB, output %016llx\n", settled.gainDb,
                 settled.passes, settled.pass.lufs, range, peak, depth, (unsigned long long) hash);
    return 0;
}
