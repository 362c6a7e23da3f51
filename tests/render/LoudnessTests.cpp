#include "render/Loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

/** Runs interleaved audio through a limiter in blocks of `block` frames, then finishes it. */
std::vector<float> limit (loudness::TruePeakLimiter& limiter, const std::vector<float>& in, int channels, int block)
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

double truePeakDb (const std::vector<float>& audio, int channels)
{
    loudness::Meter meter (channels, 48000, loudness::Meter::truePeak);
    meter.add (audio.data(), (std::int64_t) audio.size() / channels);
    return meter.truePeakDb();
}

/** The limiter's own reading of the true peak: its interpolator over every stretch of every channel. */
double interpolatedPeakDb (const std::vector<float>& audio, int channels)
{
    constexpr int pad = loudness::TruePeakLimiter::kHalfTaps;
    float peak = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        std::vector<float> x (audio.size() / (size_t) channels + 2 * pad, 0.0f);
        for (size_t f = 0; f < audio.size() / (size_t) channels; ++f)
            x[f + pad] = audio[f * (size_t) channels + (size_t) c];
        for (size_t f = pad; f + pad < x.size(); ++f)
            peak = std::max (peak, loudness::TruePeakLimiter::stretchPeak (&x[f]));
    }
    return 20.0 * std::log10 (peak);
}

double samplePeakDb (const std::vector<float>& audio)
{
    float peak = 0.0f;
    for (float v : audio)
        peak = std::max (peak, std::abs (v));
    return 20.0 * std::log10 (peak);
}

/** A sine at a quarter of the rate, a quarter-turn off its samples' phase: every sample lands at 0.707 of
    the peak, so a sample-peak detector reads 3 dB less than is there. */
std::vector<float> quarterRateSine (float amplitude, int frames)
{
    std::vector<float> audio ((size_t) frames);
    for (int n = 0; n < frames; ++n)
        audio[(size_t) n] = amplitude * (float) std::sin (kPi / 2.0 * n + kPi / 4.0);
    return audio;
}
} // namespace

TEST (TruePeak, InterpolationFindsThePeaksBetweenSamples)
{
    const auto sine = quarterRateSine (1.0f, 256);
    EXPECT_NEAR (samplePeakDb (sine), -3.01, 0.01);
    // Between two samples of one sign (+0.707, +0.707 or both negative) the wave peaks at full scale
    // half-way; where it crosses zero, the samples themselves are the peak.
    for (int n = 64; n < 192; ++n)
    {
        const float peak = loudness::TruePeakLimiter::stretchPeak (&sine[(size_t) n]);
        if ((sine[(size_t) n] > 0) == (sine[(size_t) n + 1] > 0))
            EXPECT_NEAR (peak, 1.0f, 0.01f) << n;
        else
            EXPECT_NEAR (peak, 0.7071f, 0.01f) << n;
    }
    // libebur128, independently, agrees that the true peak is at full scale (its own interpolator reads
    // this tone 0.1 dB high).
    EXPECT_NEAR (truePeakDb (quarterRateSine (1.0f, 48000), 1), 0.0, 0.15);
}

TEST (TruePeak, LimiterHoldsWhatASamplePeakLimiterMisses)
{
    // True peak -0.4 dBTP with samples at -3.5 dBFS: under a -1 dB ceiling by its samples, over it in truth.
    const auto sine = quarterRateSine (0.95f, 48000);
    ASSERT_LT (samplePeakDb (sine), -1.0);
    ASSERT_GT (truePeakDb (sine, 1), -1.0);

    loudness::TruePeakLimiter limiter (1, 48000.0, -1.0, 0.0);
    const auto out = limit (limiter, sine, 1, 512);
    EXPECT_LE (truePeakDb (out, 1), -1.0 + 0.05);
    EXPECT_GT (truePeakDb (out, 1), -1.0 - 0.3); // brought to the ceiling, not far below it
    EXPECT_NEAR (limiter.deepestReductionDb(), 0.6, 0.1);
}

TEST (TruePeak, LimiterHoldsLoudNoiseAndDrumLikeHits)
{
    std::mt19937 random (7);
    std::normal_distribution<float> noise (0.0f, 0.3f);
    std::vector<float> audio (2 * 96000);
    float last[2] = {};
    for (size_t f = 0; f < audio.size() / 2; ++f)
    {
        // Noise with a loud hit every quarter second, its top octave rolled off as a microphone's and
        // a codec's would (full-band white noise is where meters' interpolators disagree most).
        const float hit = (f % 12000) < 300 ? 3.0f : 1.0f;
        for (size_t c = 0; c < 2; ++c)
        {
            const float v = hit * noise (random);
            audio[2 * f + c] = 0.5f * (v + last[c]);
            last[c] = v;
        }
    }

    for (const double ceiling : { -1.0, -2.0, -0.1 })
    {
        loudness::TruePeakLimiter limiter (2, 48000.0, ceiling, 12.0);
        const auto out = limit (limiter, audio, 2, 333);
        EXPECT_LE (interpolatedPeakDb (out, 2), ceiling + 0.01) << ceiling;
        EXPECT_LE (truePeakDb (out, 2), ceiling + 0.1) << ceiling;
        EXPECT_GT (limiter.deepestReductionDb(), 10.0);
    }
}

TEST (TruePeak, OutputLinesUpWithInputWhenTheLimiterHasNothingToDo)
{
    // Quiet stereo noise with +6 dB: every frame comes out where it went in, exactly the input times the
    // gain, whatever the blocks, and as many frames as went in (also fewer than the delay).
    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-0.1f, 0.1f);
    const float gain = (float) std::pow (10.0, 6.0 / 20.0);

    for (const int frames : { 3, 1000, 48000 })
        for (const int block : { 1, 7, 4096 })
        {
            std::vector<float> audio ((size_t) (2 * frames));
            for (auto& v : audio)
                v = noise (random);

            loudness::TruePeakLimiter limiter (2, 48000.0, -1.0, 6.0);
            const auto out = limit (limiter, audio, 2, block);
            ASSERT_EQ (out.size(), audio.size()) << frames << " in blocks of " << block;
            for (size_t i = 0; i < audio.size(); ++i)
                ASSERT_EQ (out[i], audio[i] * gain) << "sample " << i << ", " << frames << " in blocks of " << block;
            EXPECT_EQ (limiter.deepestReductionDb(), 0.0);
        }
}

TEST (LoudnessMeter, SilenceAndShortAudioAreUnmeasurable)
{
    for (const int frames : { 0, 4800, 96000 })
    {
        loudness::Meter meter (2, 48000, loudness::Meter::integrated | loudness::Meter::range | loudness::Meter::truePeak);
        std::vector<float> silence ((size_t) (2 * frames), 0.0f);
        meter.add (silence.data(), frames);
        EXPECT_EQ (meter.lufs(), loudness::kUnmeasurable) << frames;
        EXPECT_EQ (meter.truePeakDb(), loudness::kUnmeasurable) << frames;
        EXPECT_EQ (meter.rangeLu(), 0.0) << frames;
    }

    // 0.1 s of a loud tone is shorter than one 0.4 s gating block: no loudness, but a peak.
    loudness::Meter meter (1, 48000, loudness::Meter::integrated | loudness::Meter::truePeak);
    const auto tone = quarterRateSine (0.5f, 4800);
    meter.add (tone.data(), 4800);
    EXPECT_EQ (meter.lufs(), loudness::kUnmeasurable);
    EXPECT_NEAR (meter.truePeakDb(), -6.0, 0.2);

    // A full-scale 1 kHz sine in both channels of a stereo file reads -0.0 LUFS... minus 3 for one.
    std::vector<float> sine (2 * 48000 * 3);
    for (size_t f = 0; f < sine.size() / 2; ++f)
        sine[2 * f] = sine[2 * f + 1] = (float) std::sin (2.0 * kPi * 1000.0 * (double) f / 48000.0);
    loudness::Meter stereo (2, 48000, loudness::Meter::integrated);
    stereo.add (sine.data(), (std::int64_t) sine.size() / 2);
    EXPECT_NEAR (stereo.lufs(), 0.0, 0.1);
}
