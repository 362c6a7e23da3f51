#include "LoudnessSignals.h"

#include <gtest/gtest.h>

#include <random>

using namespace signals;

TEST (TruePeak, InterpolationFindsThePeaksBetweenSamples)
{
    const auto sine = quarterRateSine (1.0f, 256);
    EXPECT_NEAR (samplePeakDb (sine), -3.01, 0.01);
    // Between two samples of one sign (+0.707, +0.707 or both negative) the wave peaks at full scale
    // half-way; where it crosses zero, the samples themselves are the peak.
    for (int n = 64; n < 192; ++n)
    {
        const float peak = render::truepeak::stretchPeak (&sine[(size_t) n]);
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

    render::TruePeakLimiter limiter (1, 48000.0, -1.0, 0.0);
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
        render::TruePeakLimiter limiter (2, 48000.0, ceiling, 12.0);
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

            render::TruePeakLimiter limiter (2, 48000.0, -1.0, 6.0);
            const auto out = limit (limiter, audio, 2, block);
            ASSERT_EQ (out.size(), audio.size()) << frames << " in blocks of " << block;
            for (size_t i = 0; i < audio.size(); ++i)
                ASSERT_EQ (out[i], audio[i] * gain) << "sample " << i << ", " << frames << " in blocks of " << block;
            EXPECT_EQ (limiter.deepestReductionDb(), 0.0);
        }
}

TEST (TruePeak, LookAheadAndReleaseFollowTheRate)
{
    // A steady 0.1 with a 50 ms burst of a 1 kHz tone on top reaching 1.0, at 0.5 s: the limiter must
    // leave everything before the burst alone except its last 5 ms (and the interpolator's reach), be
    // down in time for it, and come back up with its 80 ms time constant, at every rate.
    for (const int rate : { 44100, 48000, 96000 })
    {
        const int start = rate / 2, length = rate / 20, frames = 2 * rate;
        std::vector<float> audio ((size_t) frames, 0.1f);
        for (int n = 0; n < length; ++n)
            audio[(size_t) (start + n)] += 0.9f * (float) std::sin (2.0 * kPi * 1000.0 * n / rate);

        render::TruePeakLimiter limiter (1, rate, -1.0, 0.0);
        const auto out = limit (limiter, audio, 1, 1000);
        ASSERT_EQ (out.size(), audio.size());

        const int reach = limiter.latency() + 1; // 5 ms and the interpolator's reach
        for (int n = 0; n < start - reach; ++n)
            ASSERT_EQ (out[(size_t) n], audio[(size_t) n]) << rate << " Hz, frame " << n;
        EXPECT_LT (out[(size_t) (start - rate / 250)], 0.1f) << rate << " Hz: not on its way down 4 ms before the burst";
        EXPECT_LE (interpolatedPeakDb (out, 1), -1.0 + 0.01) << rate;

        // After the burst the output is the steady 0.1 times the gain: from its deepest, the reduction
        // shrinks to 1 % in ln 100 time constants (368 ms), whatever the rate.
        const auto gainAt = [&] (int n) { return out[(size_t) n] / 0.1f; };
        const int end = start + length;
        const float deepest = gainAt (end + reach);
        ASSERT_LT (deepest, 0.95f) << rate;
        int recovered = end + reach;
        while (recovered < frames - 1 && 1.0f - gainAt (recovered) > 0.01f * (1.0f - deepest))
            ++recovered;
        const double ms = 1000.0 * (recovered - end - reach) / rate;
        EXPECT_NEAR (ms, 368.0, 25.0) << rate << " Hz";
    }
}
