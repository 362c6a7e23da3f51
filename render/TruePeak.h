#pragma once

// Peaks between the samples, as BS.1770 measures them: each stretch from one sample to the next is
// interpolated at a quarter, a half and three quarters of the way (4x oversampling) by a 24-tap sinc
// under a Kaiser window. The renderer's meter reads true peaks with it, and its limiter holds them
// under the ceiling with the same points, so what one measures is what the other held.

#include <cstdint>
#include <vector>

namespace render
{
/** The largest magnitude of `count` samples (a NaN counts as nothing). */
float samplePeak (const float* samples, std::int64_t count) noexcept;

namespace truepeak
{
/** The stretch from x[0] to x[1] is interpolated from x[-kBefore] .. x[kAfter]. */
inline constexpr int kBefore = 11, kAfter = 12, kTaps = kBefore + kAfter + 1;
static_assert (kTaps % 4 == 0, "stretchPeak sums the taps four at a time");

/** The most any interpolated point can be, for samples of at most 1: a stretch whose samples are all
    under ceiling / gainBound() has no point over the ceiling. */
float gainBound() noexcept;

/** The largest magnitude of the points between x[n] and x[n + 1] for n from 0 to count - 1 (the
    samples themselves not included), `from` being x[-kBefore]: it reads count + kTaps - 1 samples.
    `scratch` holds `count` floats. */
float loudestBetween (const float* from, float* scratch, int count) noexcept;

/** The peak of one stretch: x[0] and the points after it, x[-kBefore] .. x[kAfter] being read. */
float stretchPeak (const float* x) noexcept;
} // namespace truepeak

/** The highest peak of interleaved float audio, between the samples too. Stretches are only
    interpolated where their neighbourhood is loud enough to beat the peak found so far, so a long
    programme costs little more than its sample peak. */
class TruePeakMeter
{
public:
    explicit TruePeakMeter (int channels);

    void add (const float* interleaved, std::int64_t frames);

    /** The peak as a linear value, the stretches after the last sample included (as if silence
        followed). */
    float peak() const;

private:
    void measure (int channel, int count);

    int channels;
    float found = 0.0f;
    // Per channel: the last kBefore + kAfter samples of what came before, then the block being measured.
    std::vector<std::vector<float>> pending;
    std::vector<float> points;
};
} // namespace render
