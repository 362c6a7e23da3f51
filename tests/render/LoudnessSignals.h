#pragma once

// Signals and helpers the loudness stage's tests share.

#include "render/Loudness.h"
#include "render/TruePeak.h"
#include "render/TruePeakLimiter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace signals
{
constexpr double kPi = 3.14159265358979323846;

/** Runs interleaved audio through a limiter in blocks of `block` frames, then finishes it. */
inline std::vector<float> limit (render::TruePeakLimiter& limiter, const std::vector<float>& in, int channels, int block)
{
    std::vector<float> out (in.size() + (size_t) (limiter.latency() * channels));
    std::int64_t frames = (std::int64_t) in.size() / channels, written = 0;
    for (std::int64_t f = 0; f < frames; f += block)
    {
        const auto n = std::min<std::int64_t> (block, frames - f);
        written += limiter.process (in.data() + f * channels, out.data() + written * channels, n);
    }
    written += limiter.finish (out.data() + written * channels);
    out.resize ((size_t) (written * channels));
    return out;
}

/** What libebur128, independently, reads as the true peak (its own 4x interpolator), in dBTP. */
inline double truePeakDb (const std::vector<float>& audio, int channels, int rate = 48000)
{
    auto* state = ebur128_init ((unsigned) channels, (unsigned long) rate, EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float (state, audio.data(), audio.size() / (size_t) channels);
    double peak = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        double v = 0.0;
        ebur128_true_peak (state, (unsigned) c, &v);
        peak = std::max (peak, v);
    }
    ebur128_destroy (&state);
    return 20.0 * std::log10 (peak);
}

/** The limiter's own reading of the true peak: the interpolator over every stretch of every channel. */
inline double interpolatedPeakDb (const std::vector<float>& audio, int channels)
{
    constexpr int before = render::truepeak::kBefore, after = render::truepeak::kAfter;
    float peak = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        std::vector<float> x (audio.size() / (size_t) channels + before + after, 0.0f);
        for (size_t f = 0; f < audio.size() / (size_t) channels; ++f)
            x[f + before] = audio[f * (size_t) channels + (size_t) c];
        for (size_t f = before; f + after < x.size(); ++f)
            peak = std::max (peak, render::truepeak::stretchPeak (&x[f]));
    }
    return 20.0 * std::log10 (peak);
}

inline double samplePeakDb (const std::vector<float>& audio)
{
    float peak = 0.0f;
    for (float v : audio)
        peak = std::max (peak, std::abs (v));
    return 20.0 * std::log10 (peak);
}

/** A sine at a quarter of the rate, a quarter-turn off its samples' phase: every sample lands at 0.707 of
    the peak, so a sample-peak detector reads 3 dB less than is there. */
inline std::vector<float> quarterRateSine (float amplitude, int frames)
{
    std::vector<float> audio ((size_t) frames);
    for (int n = 0; n < frames; ++n)
        audio[(size_t) n] = amplitude * (float) std::sin (kPi / 2.0 * n + kPi / 4.0);
    return audio;
}
} // namespace signals
