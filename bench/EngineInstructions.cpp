// Runs the engine over a fixed generated signal, for counting its instructions from outside
// (bench/instructions.sh runs this under callgrind, collecting inside CompEngine::process only):
// 10 s of drum-like hits over noise at 48 kHz, stereo, in blocks of 512, thr -30 dB, ratio 4.
//   zi-engine-run STYLE COLOUR     (STYLE 0..3: Clean, Vox, Opto, FET; COLOUR in %)

#include "Source/Engine.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: zi-engine-run STYLE COLOUR\n");
        return 2;
    }

    constexpr int rate = 48000, block = 512, frames = 10 * rate;
    std::vector<float> left ((size_t) frames), right ((size_t) frames);
    std::uint32_t seed = 1;
    for (int i = 0; i < frames; ++i)
    {
        // A hit every quarter second decaying over 80 ms, on a noise floor 30 dB down.
        const double t = (double) i / rate;
        const float env = (float) (0.03 + 0.9 * std::exp (-std::fmod (t, 0.25) * 12.0));
        seed = seed * 1664525u + 1013904223u;
        left[(size_t) i] = env * ((float) (seed >> 8) / 8388608.0f - 1.0f);
        seed = seed * 1664525u + 1013904223u;
        right[(size_t) i] = env * ((float) (seed >> 8) / 8388608.0f - 1.0f);
    }

    CompEngine engine;
    engine.prepare (rate);
    CompEngine::Settings s;
    s.style = (float) std::atoi (argv[1]);
    s.color = (float) std::atof (argv[2]);
    s.thr = -30.0f;
    s.ratio = 4.0f;

    for (int start = 0; start < frames; start += block)
    {
        float* channels[] = { left.data() + start, right.data() + start };
        engine.process (channels, 2, std::min (block, frames - start), s);
    }

    // FNV-1a over every output bit, so two builds can be compared exactly.
    std::uint64_t hash = 14695981039346656037ull;
    for (const auto* channel : { &left, &right })
        for (float v : *channel)
        {
            std::uint32_t bits;
            std::memcpy (&bits, &v, sizeof bits);
            for (int byte = 0; byte < 4; ++byte)
                hash = (hash ^ ((bits >> (8 * byte)) & 0xffu)) * 1099511628211ull;
        }
    std::printf ("%d frames, output %016llx\n", frames, (unsigned long long) hash);
    return 0;
}
