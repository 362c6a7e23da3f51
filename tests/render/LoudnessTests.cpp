#include "LoudnessSignals.h"

#include <gtest/gtest.h>

#include <random>

using namespace signals;

TEST (LoudnessMeter, SilenceAndShortAudioAreUnmeasurable)
{
    for (const int frames : { 0, 4800, 96000 })
    {
        render::LoudnessMeter meter (2, 48000, render::LoudnessMeter::integrated | render::LoudnessMeter::range | render::LoudnessMeter::truePeak);
        std::vector<float> silence ((size_t) (2 * frames), 0.0f);
        meter.add (silence.data(), frames);
        EXPECT_EQ (meter.lufs(), render::kUnmeasurable) << frames;
        EXPECT_EQ (meter.truePeakDb(), render::kUnmeasurable) << frames;
        EXPECT_EQ (meter.rangeLu(), 0.0) << frames;
    }

    // 0.1 s of a loud tone is shorter than one 0.4 s gating block: no loudness, but a peak.
    render::LoudnessMeter meter (1, 48000, render::LoudnessMeter::integrated | render::LoudnessMeter::truePeak);
    const auto tone = quarterRateSine (0.5f, 4800);
    meter.add (tone.data(), 4800);
    EXPECT_EQ (meter.lufs(), render::kUnmeasurable);
    EXPECT_NEAR (meter.truePeakDb(), -6.0, 0.2);

    // A full-scale 1 kHz sine in both channels of a stereo file reads -0.0 LUFS... minus 3 for one.
    std::vector<float> sine (2 * 48000 * 3);
    for (size_t f = 0; f < sine.size() / 2; ++f)
        sine[2 * f] = sine[2 * f + 1] = (float) std::sin (2.0 * kPi * 1000.0 * (double) f / 48000.0);
    render::LoudnessMeter stereo (2, 48000, render::LoudnessMeter::integrated);
    stereo.add (sine.data(), (std::int64_t) sine.size() / 2);
    EXPECT_NEAR (stereo.lufs(), 0.0, 0.1);
}

TEST (LoudnessMeter, ReadsAsLibebur128Does)
{
    // Full-band noise with dynamics at the rates and layouts users have: integrated loudness and range
    // must agree with libebur128 (which reads the same standard its own way), and the true peak within
    // what two 4x interpolators differ by on noise reaching up to half the rate.
    struct Case
    {
        int rate, channels;
        float loud, quiet; // levels of the two halves of each second
    };
    for (const auto& c : { Case { 48000, 2, 0.3f, 0.03f }, Case { 44100, 2, 0.5f, 0.2f }, Case { 96000, 1, 0.2f, 0.002f },
                           Case { 8000, 1, 0.6f, 0.1f }, Case { 22050, 2, 0.05f, 0.05f } })
    {
        std::mt19937 random ((unsigned) c.rate);
        std::normal_distribution<float> noise (0.0f, 1.0f);
        const int frames = 25 * c.rate;
        std::vector<float> audio ((size_t) (frames * c.channels));
        for (int f = 0; f < frames; ++f)
        {
            // Louder and quieter seconds in turn, the level stepping over 25 s, for a range to read.
            const float level = ((f / c.rate) % 2 == 0 ? c.loud : c.quiet) * (1.0f + 0.1f * (float) (f / c.rate % 5));
            for (int ch = 0; ch < c.channels; ++ch)
                audio[(size_t) (f * c.channels + ch)] = level * noise (random) * 0.3f;
        }

        render::LoudnessMeter ours (c.channels, c.rate, render::LoudnessMeter::integrated | render::LoudnessMeter::range | render::LoudnessMeter::truePeak);
        ours.add (audio.data(), frames);
        auto* theirs = ebur128_init ((unsigned) c.channels, (unsigned long) c.rate, EBUR128_MODE_I | EBUR128_MODE_LRA);
        ebur128_add_frames_float (theirs, audio.data(), (size_t) frames);
        double integrated = 0.0, range = 0.0;
        ebur128_loudness_global (theirs, &integrated);
        ebur128_loudness_range (theirs, &range);
        ebur128_destroy (&theirs);

        EXPECT_NEAR (ours.lufs(), integrated, 0.01) << c.rate << " Hz";
        EXPECT_NEAR (ours.rangeLu(), range, 0.05) << c.rate << " Hz";
        // libebur128 oversamples less from 96 kHz on (2x there); below, both read four points a sample.
        if (c.rate <= 48000)
            EXPECT_NEAR (ours.truePeakDb(), truePeakDb (audio, c.channels, c.rate), 0.15) << c.rate << " Hz";
    }
}

//==============================================================================
namespace
{
/** A programme whose loudness before the limiter is -20 LUFS: `cost` is what the limiter takes off it
    at a gain, and every pass is counted. */
struct Programme
{
    std::function<double (double)> cost;
    int passes = 0;

    render::LoudnessPass operator() (double gain)
    {
        ++passes;
        return { -20.0 + gain - cost (gain), std::max (0.0, 3.0 * cost (gain)) };
    }
};
} // namespace

TEST (LoudnessSearch, SettlesWithinTheToleranceWhereverTheLimiterAllows)
{
    struct Case
    {
        const char* what;
        std::function<double (double)> cost;
        double target;
        int mostPasses;
    };
    const Case cases[] {
        { "the limiter at rest", [] (double) { return 0.0; }, -16.0, 1 },
        { "a little limiting", [] (double g) { return g > 3.0 ? 0.3 * (g - 3.0) : 0.0; }, -16.0, 5 },
        { "limiting that grows with the gain", [] (double g) { return g > 2.0 ? 0.05 * (g - 2.0) * (g - 2.0) : 0.0; }, -14.0, 8 },
        { "a gating step that makes the first guess too loud", [] (double) { return -0.4; }, -16.0, 2 },
        { "two fifths of every dB lost to the limiter", [] (double g) { return 0.4 * g; }, -16.0, 4 },
    };

    for (const auto& c : cases)
    {
        Programme programme { c.cost };
        render::LoudnessGoal goal;
        goal.target = c.target;
        const auto settled = render::settleGain (goal, c.target + 20.0, std::ref (programme));

        EXPECT_EQ (settled.outcome, render::SettledGain::Outcome::reached) << c.what;
        EXPECT_LE (std::abs (settled.pass.lufs - c.target), goal.tolerance) << c.what;
        EXPECT_LE (settled.passes, c.mostPasses) << c.what;
        EXPECT_EQ (settled.passes, programme.passes) << c.what;
        // The gain reported is the one of the pass reported.
        EXPECT_DOUBLE_EQ (settled.pass.lufs, -20.0 + settled.gainDb - c.cost (settled.gainDb)) << c.what;
    }
}

TEST (LoudnessSearch, RefusesWhatOnlyHeavyLimitingReaches)
{
    // The loudness stops following the gain past +5 dB: -14 LUFS is still reachable in principle, but
    // only with the limiter taking 5 LU or more off the programme.
    Programme flattening { [] (double g) { return g > 5.0 ? 0.9 * (g - 5.0) : 0.0; } };
    render::LoudnessGoal goal;
    goal.target = -14.0;
    const auto settled = render::settleGain (goal, 6.0, std::ref (flattening));
    EXPECT_EQ (settled.outcome, render::SettledGain::Outcome::tooMuchLimiting);
    EXPECT_GT (settled.limitingLu, goal.mostLimitingLu);

    // With the bound raised, the same programme reaches it.
    goal.mostLimitingLu = 20.0;
    Programme again { flattening.cost };
    const auto raised = render::settleGain (goal, 6.0, std::ref (again));
    EXPECT_EQ (raised.outcome, render::SettledGain::Outcome::reached);
    EXPECT_NEAR (raised.pass.lufs, -14.0, goal.tolerance);
    EXPECT_NEAR (raised.limitingLu, 9.0, 0.5);
}

TEST (LoudnessSearch, StopsWhereTheLoudnessJumpsOverTheTarget)
{
    // A loudness that jumps from -16.3 to -15.7 across a hair of gain (no gain gives -16): the search
    // narrows in on the jump and gives up after its passes instead of going on for ever.
    Programme jumping { [] (double g) { return g < 4.0 ? 0.3 : -0.3; } };
    render::LoudnessGoal goal;
    const auto settled = render::settleGain (goal, 4.0, std::ref (jumping));
    EXPECT_EQ (settled.outcome, render::SettledGain::Outcome::unsettled);
    EXPECT_EQ (settled.passes, goal.mostPasses);
    EXPECT_NEAR (settled.gainDb, 4.0, 0.01);
}
