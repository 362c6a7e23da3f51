#pragma once

// Signals and helpers the loudness stage's tests share.

#include "render/Loudness.h"
#include "render/TruePeakLimiter.h"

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

inline double truePeakDb (const std::vector<float>& audio, int channels, int rate = 48000)
{
    render::LoudnessMeter meter (channels, rate, render::LoudnessMeter::truePeak);
    meter.add (audio.data(), (std::int64_t) audio.size() / channels);
    return meter.truePeakDb();
}

/** The limiter's own reading of the true peak: its interpolator over every stretch of every channel. */
inline double interpolatedPeakDb (const std::vector<float>& audio, int channels)
{
    constexpr int pad = render::TruePeakLimiter::kHalfTaps;
    float peak = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        std::vector<float> x (audio.size() / (size_t) channels + 2 * pad, 0.0f);
        for (size_t f = 0; f < audio.size() / (size_t) channels; ++f)
            x[f + pad] = audio[f * (size_t) channels + (size_t) c];
        for (size_t f = pad; f + pad < x.size(); ++f)
            peak = std::max (peak, render::TruePeakLimiter::stretchPeak (&x[f]));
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
