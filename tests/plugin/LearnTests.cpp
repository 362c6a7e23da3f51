#include "tests/Helpers.h"
#include "tests/core/EngineProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
constexpr double kRate = 48000.0;

/** A processor fed with a level envelope as plain (positive) sample values, so the learn follower sees
    exactly the envelope the test draws. */
struct LearnFixture : testing::Test
{
    CompProcessor processor;
    juce::MidiBuffer midi;
    double time = 0.0; // seconds of audio fed so far

    void SetUp() override { processor.prepareToPlay (kRate, 512); }

    void set (const char* id, float value) { setRaw (processor.apvts, id, value); }
    float value (const char* id) { return rawValue (processor.apvts, id); }

    void feed (double seconds, const std::function<float (double)>& level, int block = 512)
    {
        const int total = (int) std::lround (seconds * kRate);
        juce::AudioBuffer<float> buffer (2, block);
        for (int done = 0; done < total; done += block)
        {
            const int n = std::min (block, total - done);
            buffer.setSize (2, n, false, false, true);
            for (int i = 0; i < n; ++i)
            {
                const float v = level (time + (double) i / kRate);
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, -v);
            }
            time += (double) n / kRate;
            processor.processBlock (buffer, midi);
        }
    }

    /** Learn on, five seconds and a little of material, then the timer tick that analyses it. */
    void learnFrom (const std::function<float (double)>& level)
    {
        set ("learn", 1.0f);
        feed (5.05, level);
        ASSERT_EQ (processor.engine.learnState(), LearnState::complete);
        processor.timerCallback();
    }

    void expectUnchanged (float thr, float ratio, float att, float rel)
    {
        EXPECT_EQ (value ("thr"), thr);
        EXPECT_EQ (value ("ratio"), ratio);
        EXPECT_EQ (value ("att"), att);
        EXPECT_EQ (value ("rel"), rel);
    }

    void expectBackToIdle()
    {
        EXPECT_EQ (value ("learn"), 0.0f);
        EXPECT_EQ (processor.engine.learnState(), LearnState::idle);
    }
};

float silence (double) { return 0.0f; }

float dbToLinear (double db) { return (float) std::pow (10.0, db / 20.0); }

/** Transients every `period` s: a linear rise over `riseMs` from -40 dB to -6 dB, then a fall of
    10 dB every `decayMs`, down to the -40 dB floor. */
std::function<float (double)> transients (double period, double riseMs, double decayMs)
{
    return [=] (double t) {
        const double ms = std::fmod (t, period) * 1000.0;
        const float lo = dbToLinear (-40.0), hi = dbToLinear (-6.0);
        if (ms < riseMs)
            return lo + (hi - lo) * (float) (ms / riseMs);
        return std::max (lo, dbToLinear (-6.0 - 10.0 * (ms - riseMs) / decayMs));
    };
}
} // namespace

TEST_F (LearnFixture, SilenceAndAShortBurstAreNothingHeard)
{
    learnFrom (silence);
    EXPECT_EQ (processor.learnText, "nothing heard");
    expectUnchanged (-18.0f, 3.0f, 4.0f, 150.0f);
    expectBackToIdle();

    // 100 ms at -6 dB and the follower's 30 ms release: about 255 frames within 45 dB of the peak.
    learnFrom ([this, start = time] (double t) { return t - start < 0.1 ? 0.5f : 0.0f; });
    EXPECT_EQ (processor.learnText, "nothing heard");
    expectUnchanged (-18.0f, 3.0f, 4.0f, 150.0f);
    expectBackToIdle();
}

TEST_F (LearnFixture, SteadyLevelGivesTheGentleDefaults)
{
    feed (0.5, [] (double) { return 0.1f; }); // let the follower settle on -20 dB first
    learnFrom ([] (double) { return 0.1f; });

    EXPECT_EQ (processor.learnText, "0 hits: rise 20 ms, decay 300 ms");
    EXPECT_FLOAT_EQ (value ("thr"), -28.0f);
    EXPECT_FLOAT_EQ (value ("ratio"), 2.0f);
    EXPECT_FLOAT_EQ (value ("att"), 25.0f);
    EXPECT_FLOAT_EQ (value ("rel"), 300.0f);
    expectBackToIdle();
}

TEST_F (LearnFixture, TransientTrainSetsAttackReleaseAndRatioFromItsShape)
{
    // Hits every 500 ms rising over 12 ms and falling 10 dB per 200 ms. The follower tracks a linear
    // rise with about 1 ms of lag, so the 25 %..75 % span is half the rise: 6 ms, counted twice = 12 ms.
    const auto level = transients (0.5, 12.0, 200.0);
    feed (0.5, level);
    learnFrom (level);

    const auto text = processor.learnText;
    ASSERT_TRUE (text.endsWith (" ms")) << text;
    const int hits = text.upToFirstOccurrenceOf (" hits", false, false).getIntValue();
    const int rise = text.fromFirstOccurrenceOf ("rise ", false, false).getIntValue();
    const int decay = text.fromFirstOccurrenceOf ("decay ", false, false).getIntValue();

    EXPECT_GE (hits, 9); // ten periods in five seconds; one may straddle the start or end
    EXPECT_LE (hits, 10);
    EXPECT_NEAR (rise, 12, 2);

    // On an exponential fall of time constant ts the follower (30 ms release) settles ts / (ts - 30 ms)
    // above its input, so from the hit it takes the input (10 + that offset) dB to drop 10 dB.
    const double ts = 200.0 / std::log (std::pow (10.0, 10.0 / 20.0));
    const double offsetDb = 20.0 * std::log10 (ts / (ts - 30.0));
    const double expectedDecay = 200.0 * (10.0 + offsetDb) / 10.0;
    EXPECT_NEAR (decay, expectedDecay, 4.0);

    EXPECT_NEAR (value ("att"), 1.5f * (float) rise, 0.01f);
    EXPECT_NEAR (value ("rel"), std::min (0.6f * 500.0f, (float) decay), 0.5f); // gap term 300 ms vs the decay

    // p95 lies within 2 dB of the -6 dB tops; the median frame is ~240 ms into the fall, ~12 dB down
    // less the follower's offset.
    EXPECT_NEAR (value ("thr"), -6.0f - 1.0f - 8.0f, 1.0f);
    const double p50 = -6.0 - 10.0 * 238.0 / 200.0 + offsetDb;
    EXPECT_NEAR (value ("ratio"), 2.0 + (-7.0 - p50) / 5.0, 0.3);
    expectBackToIdle();
}

TEST_F (LearnFixture, ReleaseIsTheShorterOfGapAndDecay)
{
    // Gaps of 300 ms give a release term of 180 ms, shorter than the ~280 ms decay.
    const auto level = transients (0.3, 2.0, 250.0);
    feed (0.3, level);
    learnFrom (level);
    EXPECT_FLOAT_EQ (value ("rel"), 180.0f);
}

TEST_F (LearnFixture, AttackFloorPerStyle)
{
    // Step-like hits rise within a frame or two: the 2 ms minimum rise, so 1.5 x 2 = 3 ms unless the style's floor is higher.
    const float expected[] { 3.0f, 3.0f, 10.0f, 3.0f };

    for (int style = 0; style < 4; ++style)
    {
        set ("style", (float) style);
        const auto level = transients (0.5, 0.01, 200.0);
        feed (0.5, level);
        learnFrom (level);
        EXPECT_TRUE (processor.learnText.contains ("rise 2 ms")) << processor.learnText;
        EXPECT_FLOAT_EQ (value ("att"), expected[style]) << style;
    }
}

TEST_F (LearnFixture, CaptureIsNotCancelledAndRunsWhileBypassed)
{
    set ("bypass", 1.0f);
    set ("learn", 1.0f);
    feed (1.0, [] (double) { return 0.1f; });
    EXPECT_EQ (processor.engine.learnState(), LearnState::listening);
    EXPECT_NEAR (processor.engine.learnFrames(), 1000, 1);

    set ("learn", 0.0f);
    feed (1.0, [] (double) { return 0.1f; });
    set ("learn", 1.0f);
    feed (3.1, [] (double) { return 0.1f; });
    ASSERT_EQ (processor.engine.learnState(), LearnState::complete);
    EXPECT_EQ (processor.engine.learnFrames(), 5000);

    processor.timerCallback();
    EXPECT_TRUE (processor.learnText.startsWith ("0 hits"));
    expectBackToIdle();

    // Nothing happens on the next ticks, and the next block with learn off starts nothing.
    processor.timerCallback();
    feed (0.1, silence);
    EXPECT_EQ (processor.engine.learnState(), LearnState::idle);
}

TEST_F (LearnFixture, AStateRestoredWithLearnOnStartsACapture)
{
    set ("learn", 1.0f);
    juce::MemoryBlock state;
    processor.getStateInformation (state);

    CompProcessor other;
    other.prepareToPlay (kRate, 512);
    other.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (other.engine.learnState(), LearnState::idle);

    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    other.processBlock (buffer, midi);
    EXPECT_EQ (other.engine.learnState(), LearnState::listening);
}

TEST_F (LearnFixture, CaptureStopsAtTheHandOverEvenWithinOneLongBlock)
{
    // In a host the analysis may run on the message thread the moment the capture completes, while the
    // audio thread is still inside the same long block. So once the capture has handed over, nothing of
    // it may move again in that block: had it kept listening, it would hand over a second time as soon
    // as the analysis set the state back to idle. Thirty seconds in one block, the level dropping to
    // silence after 5.5 s: the follower must still hold the level it had at the hand-over.
    set ("learn", 1.0f);
    feed (
        30.0, [] (double t) { return t < 5.5 ? 0.1f : 0.0f; }, (int) (30.0 * kRate));

    ASSERT_EQ (processor.engine.learnState(), LearnState::complete);
    EXPECT_EQ (processor.engine.learnFrames(), 5000);
    EXPECT_NEAR (CompEngineProbe::state (processor.engine).learnEnv, 0.1f, 1.0e-4f);

    processor.timerCallback();
    EXPECT_TRUE (processor.learnText.startsWith ("0 hits")) << processor.learnText;
    expectBackToIdle();

    feed (1.0, silence);
    EXPECT_EQ (processor.engine.learnState(), LearnState::idle);
}

TEST_F (LearnFixture, ASecondCaptureAnalysesNewMaterial)
{
    // A steady -20 dB learns a threshold of -28; five seconds of -10 dB afterwards must learn -18, not the
    // first capture over again.
    feed (0.5, [] (double) { return 0.1f; });
    learnFrom ([] (double) { return 0.1f; });
    EXPECT_FLOAT_EQ (value ("thr"), -28.0f);

    const float loud = dbToLinear (-10.0);
    feed (0.5, [loud] (double) { return loud; });
    learnFrom ([loud] (double) { return loud; });
    EXPECT_NEAR (value ("thr"), -18.0f, 0.05f);
    expectBackToIdle();
}
