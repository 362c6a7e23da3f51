#include "TruePeak.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace render
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

/** The 4x interpolator's weights: for each of the three points a quarter, a half and three quarters
    of the way from x[0] to x[1], the weight of x[-11] .. x[12]. A sinc under a Kaiser window, each
    point's weights summing to one. */
struct QuarterPoints
{
    std::array<std::array<float, truepeak::kTaps>, 3> weights {};
    float gainBound = 0.0f; // the most any point can be, for samples of at most 1

    QuarterPoints()
    {
        constexpr double beta = 8.0, halfWidth = truepeak::kAfter + 0.5;
        auto bessel0 = [] (double x) {
            double sum = 1.0, term = 1.0;
            for (int k = 1; k < 30; ++k)
            {
                term *= (x / (2.0 * k)) * (x / (2.0 * k));
                sum += term;
            }
            return sum;
        };
        for (int p = 0; p < 3; ++p)
        {
            const double t = (p + 1) / 4.0;
            std::array<double, truepeak::kTaps> w {};
            double sum = 0.0, bound = 0.0;
            for (int k = 0; k < truepeak::kTaps; ++k)
            {
                const double u = t - (k - truepeak::kBefore);
                const double r = u / halfWidth;
                w[(size_t) k] = std::sin (kPi * u) / (kPi * u) * (std::abs (r) < 1.0 ? bessel0 (beta * std::sqrt (1.0 - r * r)) / bessel0 (beta) : 0.0);
                sum += w[(size_t) k];
            }
            for (int k = 0; k < truepeak::kTaps; ++k)
            {
                weights[(size_t) p][(size_t) k] = (float) (w[(size_t) k] / sum);
                bound += std::abs (w[(size_t) k] / sum);
            }
            gainBound = std::max (gainBound, (float) bound);
        }
    }
};

const QuarterPoints quarterPoints;

// Frames measured at once per channel, and the runs of stretches within them that are interpolated
// or shown quiet enough not to be.
constexpr int kPeakBlock = 1024, kPeakRun = 64;
} // namespace

float samplePeak (const float* samples, std::int64_t count) noexcept
{
    // Four at a time, each lane keeping its own largest: the order of the comparisons does not matter
    // to the answer, and written so they are vector operations on any processor.
    using Quad = float __attribute__ ((vector_size (16)));
    Quad largest {};
    std::int64_t i = 0;
    for (; i + 4 <= count; i += 4)
    {
        Quad v;
        std::memcpy (&v, samples + i, sizeof v);
        v = v < 0.0f ? -v : v;
        largest = v > largest ? v : largest;
    }
    float peak = std::max (std::max (largest[0], largest[1]), std::max (largest[2], largest[3]));
    for (; i < count; ++i)
        peak = std::abs (samples[i]) > peak ? std::abs (samples[i]) : peak;
    return peak;
}

namespace truepeak
{
float gainBound() noexcept
{
    return quarterPoints.gainBound;
}

// Eight stretches at a time, each point's sum kept in a register over all its taps (AVX2 vectors on
// processors that have them, two SSE halves on others): every point is still 0 + w[0] x[0] + w[1] x[1]
// + ... in that order, whatever the width, so the same bits on every processor.
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(ZI_NO_SIMD_CLONES)
__attribute__ ((target_clones ("arch=x86-64-v3", "default")))
#endif
float
loudestBetween (const float* x, float* points, int count) noexcept
{
    using Oct = float __attribute__ ((vector_size (32)));
    Oct loudest8 {};
    int n = 0;
    for (; n + 8 <= count; n += 8)
    {
        for (const auto& w : quarterPoints.weights)
        {
            Oct sum {};
            for (int k = 0; k < kTaps; ++k)
            {
                Oct v;
                std::memcpy (&v, x + n + k, sizeof v);
                sum += w[(size_t) k] * v;
            }
            sum = sum < 0.0f ? -sum : sum;
            loudest8 = sum > loudest8 ? sum : loudest8;
        }
    }

    float loudest = 0.0f;
    for (int i = 0; i < 8; ++i)
        loudest = std::max (loudest, loudest8[i]);

    // The last few stretches one by one, in the same order.
    for (const auto& w : quarterPoints.weights)
    {
        for (int m = n; m < count; ++m)
        {
            float sum = 0.0f;
            for (int k = 0; k < kTaps; ++k)
                sum += w[(size_t) k] * x[m + k];
            points[m - n] = sum;
            loudest = std::max (loudest, std::abs (sum));
        }
    }
    return loudest;
}

float stretchPeak (const float* x) noexcept
{
    // One stretch alone: its three points as four running sums over every fourth tap each, added up
    // at the end, so the chains of adds overlap instead of waiting on one another.
    const float* from = x - kBefore;
    float sums[3][4] = {};
    for (int k = 0; k < kTaps; k += 4)
        for (int p = 0; p < 3; ++p)
            for (int s = 0; s < 4; ++s)
                sums[p][s] += quarterPoints.weights[(size_t) p][(size_t) (k + s)] * from[k + s];

    float peak = std::abs (x[0]);
    for (const auto& s : sums)
        peak = std::max (peak, std::abs ((s[0] + s[1]) + (s[2] + s[3])));
    return peak;
}
} // namespace truepeak

TruePeakMeter::TruePeakMeter (int channelCount)
    : channels (channelCount), pending ((size_t) channelCount, std::vector<float> (truepeak::kBefore + truepeak::kAfter + kPeakBlock, 0.0f)),
      points ((size_t) kPeakRun)
{
}

void TruePeakMeter::measure (int channel, int count)
{
    auto* x = pending[(size_t) channel].data();

    // The samples themselves, then the points between them, in runs: only where a run's neighbourhood
    // is loud enough for a point to beat the peak already found.
    for (int start = 0; start < count; start += kPeakRun)
    {
        const int run = std::min (kPeakRun, count - start);
        const float runPeak = samplePeak (x + start + truepeak::kBefore, run);
        found = std::max (found, runPeak);
        // The run's neighbourhood: its own peak and the few samples either side its points read.
        const float loudest = std::max ({ runPeak, samplePeak (x + start, truepeak::kBefore),
                                          samplePeak (x + start + truepeak::kBefore + run, truepeak::kAfter) });
        if (loudest * truepeak::gainBound() > found)
            found = std::max (found, truepeak::loudestBetween (x + start, points.data(), run));
    }

    // What the next stretches read before their own samples.
    std::copy (x + count, x + count + truepeak::kBefore + truepeak::kAfter, x);
}

void TruePeakMeter::add (const float* interleaved, std::int64_t frames)
{
    for (std::int64_t done = 0; done < frames;)
    {
        const int count = (int) std::min<std::int64_t> (kPeakBlock, frames - done);
        for (int c = 0; c < channels; ++c)
        {
            // After the last truepeak::kBefore + truepeak::kAfter samples of before: this block's. The stretches that have
            // all their samples are measured; the last truepeak::kAfter wait for what follows.
            auto* x = pending[(size_t) c].data() + truepeak::kBefore + truepeak::kAfter;
            const float* in = interleaved + done * channels + c;
            for (int n = 0; n < count; ++n)
                x[n] = in[n * channels];
            measure (c, count);
        }
        done += count;
    }
}

float TruePeakMeter::peak() const
{
    // The last stretches, with silence after them.
    float last = found;
    for (const auto& p : pending)
    {
        std::vector<float> x (p.begin(), p.begin() + truepeak::kBefore + truepeak::kAfter);
        x.resize (x.size() + truepeak::kAfter + truepeak::kAfter, 0.0f);
        std::vector<float> scratch ((size_t) truepeak::kAfter);
        for (int n = truepeak::kBefore; n < truepeak::kBefore + truepeak::kAfter; ++n)
            last = std::max (last, std::abs (x[(size_t) n]));
        last = std::max (last, truepeak::loudestBetween (x.data(), scratch.data(), truepeak::kAfter));
    }
    return last;
}

} // namespace render
