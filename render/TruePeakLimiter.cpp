#include "TruePeakLimiter.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace render
{
//==============================================================================
namespace
{
constexpr int kTaps = 2 * TruePeakLimiter::kHalfTaps;
constexpr int kPoints = 8; // 8x oversampling: the sample itself and seven points after it

/** Coefficients of the 8x interpolator: for each of the 64 samples around a stretch, its weight at the
    sample itself and at the seven points an eighth, a quarter, ... of the way to the next (one
    vector's worth per tap). A long sinc under a gentle Kaiser window: it follows content close to
    half the rate, where a short one reads the peaks of noise and hard transients low, and it reads
    true peaks as high as the common meters do. Each point's weights sum to one. */
struct Interpolator
{
    alignas (32) std::array<std::array<float, kPoints>, kTaps> weights {};
    float gainBound = 0.0f; // the most any point can be, for samples of at most 1

    Interpolator()
    {
        constexpr double pi = 3.14159265358979323846, beta = 2.5;
        auto bessel0 = [] (double x) {
            double sum = 1.0, term = 1.0;
            for (int k = 1; k < 30; ++k)
            {
                term *= (x / (2.0 * k)) * (x / (2.0 * k));
                sum += term;
            }
            return sum;
        };

        for (int point = 0; point < kPoints; ++point)
        {
            const double t = point / (double) kPoints;
            std::array<double, kTaps> w {};
            double sum = 0.0;
            for (int k = 0; k < kTaps; ++k)
            {
                const double u = t - (k - (TruePeakLimiter::kHalfTaps - 1)); // distance from sample k
                const double sinc = u == 0.0 ? 1.0 : std::sin (pi * u) / (pi * u);
                const double r = u / TruePeakLimiter::kHalfTaps;
                const double window = std::abs (r) < 1.0 ? bessel0 (beta * std::sqrt (1.0 - r * r)) / bessel0 (beta) : 0.0;
                w[(size_t) k] = sinc * window;
                sum += w[(size_t) k];
            }
            double bound = 0.0;
            for (int k = 0; k < kTaps; ++k)
            {
                weights[(size_t) k][(size_t) point] = (float) (w[(size_t) k] / sum);
                bound += std::abs (w[(size_t) k] / sum);
            }
            gainBound = std::max (gainBound, (float) bound);
        }
    }
};

const Interpolator interpolator;
} // namespace

// On processors that have them, the eight points of a tap are one AVX2 multiply-add.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__ ((target_clones ("arch=x86-64-v3", "default")))
#endif
float
TruePeakLimiter::stretchPeak (const float* x) noexcept
{
    const float* first = x - (kHalfTaps - 1);

    float points[kPoints] = {};
    for (int k = 0; k < kTaps; ++k)
        for (int p = 0; p < kPoints; ++p)
            points[p] += first[k] * interpolator.weights[(size_t) k][(size_t) p];

    float peak = 0.0f;
    for (float v : points)
        peak = std::max (peak, std::abs (v));
    return peak;
}

TruePeakLimiter::TruePeakLimiter (int channelCount, double sampleRate, double ceilingDb, double gainDb)
    : channels (channelCount), lookAhead (std::max (1, (int) std::lround (sampleRate * 0.005))), // 5 ms
      ceiling ((float) std::pow (10.0, ceilingDb / 20.0)), gain ((float) std::pow (10.0, gainDb / 20.0)),
      releaseCoefficient ((float) (1.0 - std::exp (-1.0 / (0.08 * sampleRate)))), // 80 ms
      historyLength (lookAhead + 2 * kHalfTaps + 8), loudest (2 * kHalfTaps), leastWanted (lookAhead + 2 * kHalfTaps)
{
    history.assign ((size_t) channels, std::vector<float> ((size_t) (2 * historyLength), 0.0f));
    releasedRing.assign ((size_t) lookAhead, 1.0f);
    releasedSum = lookAhead;
    silence.assign ((size_t) channels, 0.0f);

    // A silent lead-in as long as the look-ahead, so the first real frames meet a window already full.
    for (int i = 0; i < lookAhead - 1; ++i)
        push (silence.data(), nullptr);
}

void TruePeakLimiter::push (const float* frame, float* out)
{
    const std::int64_t m = position++;
    const auto slot = (size_t) (m % historyLength);
    for (int c = 0; c < channels; ++c)
    {
        const float v = frame[c] * gain;
        history[(size_t) c][slot] = v;
        history[(size_t) c][slot + (size_t) historyLength] = v;
    }

    // The loudest sample of the last 2 * kHalfTaps frames: what the stretch below is interpolated from.
    float loudestHere = 0.0f;
    for (int c = 0; c < channels; ++c)
        loudestHere = std::max (loudestHere, std::abs (history[(size_t) c][slot]));
    const float loudestAround = loudest.push (m, loudestHere);

    // The stretch after frame j now has all the samples its interpolation reads.
    const std::int64_t j = m - kHalfTaps;
    if (j < 0)
        return;

    // The ring holds frame f at f mod length and again one length later, so the run the interpolator
    // reads, frames j - kHalfTaps + 1 .. j + kHalfTaps, lies in one piece from the first copy of its
    // first frame on.
    const auto first = (size_t) (((j - kHalfTaps + 1) % historyLength + historyLength) % historyLength);
    // Most stretches are shown to be under the ceiling by their loudest sample alone.
    float peak = loudestAround * interpolator.gainBound;
    if (peak > ceiling)
    {
        peak = 0.0f;
        for (int c = 0; c < channels; ++c)
            peak = std::max (peak, stretchPeak (&history[(size_t) c][first + kHalfTaps - 1]));
    }
    const float wantedGain = peak > ceiling ? ceiling / peak : 1.0f;

    // The gain at frame i is the least wanted over i - kHalfTaps .. i + lookAhead - 1 + kHalfTaps:
    // down before a peak's whole neighbourhood, so the gain is level over every sample the peak is
    // interpolated from, and the output's own peak is what was asked for.
    const float least = leastWanted.push (j, wantedGain);
    const std::int64_t i = j - lookAhead + 1 - kHalfTaps;
    if (i < 0)
        return;

    // Down at once, up slowly; then the average over the look-ahead, so the fall starts early enough.
    released = least < released ? least : released + (least - released) * releaseCoefficient;
    auto& oldest = releasedRing[(size_t) (i % lookAhead)];
    releasedSum += (double) released - (double) oldest;
    oldest = released;
    const float smoothed = std::min (1.0f, (float) (releasedSum / lookAhead));
    deepest = std::min (deepest, smoothed);

    if (out != nullptr)
        for (int c = 0; c < channels; ++c)
            out[c] = history[(size_t) c][(size_t) (i % historyLength)] * smoothed;
}

std::int64_t TruePeakLimiter::process (const float* in, float* out, std::int64_t frames)
{
    std::int64_t written = 0;
    for (std::int64_t f = 0; f < frames; ++f)
        written += feed (in + f * channels, out + written * channels);
    framesIn += frames;
    return written;
}

std::int64_t TruePeakLimiter::finish (float* out)
{
    std::int64_t written = 0;
    while (framesOut < framesIn)
        written += feed (silence.data(), out + written * channels);
    return written;
}

int TruePeakLimiter::feed (const float* frame, float* out)
{
    // Output frame i comes out when frame i + latency() goes in; before that, what comes out belongs to
    // the silent lead-in and is dropped.
    const bool emits = fed++ >= latency();
    push (frame, emits ? out : nullptr);
    framesOut += emits ? 1 : 0;
    return emits ? 1 : 0;
}

double TruePeakLimiter::deepestReductionDb() const noexcept
{
    return -20.0 * std::log10 ((double) deepest);
}
} // namespace render
