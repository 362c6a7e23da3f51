/*
 * Exercises the processor the way a host does, first through its static answers (layouts,
 * programs, parameters and their text) and then by running audio through processBlock. Each test
 * builds its own processor, so no state carries over between tests. Parameters are set through
 * setRaw in their real units, and the results are read from the processor's getters, the engine,
 * or the engine's internals by way of the probe. The last test wraps each block in a guard that
 * counts heap allocations and mutex locks on the calling thread.
 */
#include "RealtimeGuard.h"
#include "tests/Helpers.h"
#include "tests/core/EngineProbe.h"
#include "tests/core/TestSignals.h"

#include <gtest/gtest.h>

namespace
{
// Builds a layout with exactly one bus in each direction.
juce::AudioProcessor::BusesLayout layoutOf (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}

} // namespace

// Input and output must be the same set, and that set must be mono or stereo: a matching
// quadraphonic or disabled pair is refused too. The channel count at the end is read without any
// prepare call, so stereo is the layout a new processor starts with.
TEST (Processor, BusLayouts)
{
    CompProcessor p;
    using Set = juce::AudioChannelSet;
    EXPECT_TRUE (p.isBusesLayoutSupported (layoutOf (Set::mono(), Set::mono())));
    EXPECT_TRUE (p.isBusesLayoutSupported (layoutOf (Set::stereo(), Set::stereo())));
    EXPECT_FALSE (p.isBusesLayoutSupported (layoutOf (Set::mono(), Set::stereo())));
    EXPECT_FALSE (p.isBusesLayoutSupported (layoutOf (Set::stereo(), Set::mono())));
    EXPECT_FALSE (p.isBusesLayoutSupported (layoutOf (Set::quadraphonic(), Set::quadraphonic())));
    EXPECT_FALSE (p.isBusesLayoutSupported (layoutOf (Set::disabled(), Set::disabled())));

    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getMainBusNumInputChannels(), 2);
}

TEST (Processor, HostAnswers)
{
    CompProcessor p;
    EXPECT_EQ (p.getName(), "ZI Dovuzovodi");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (p.hasEditor());
    // The processor has a parameter with the id "bypass", but does not offer it to the host as the
    // host's own bypass control.
    EXPECT_EQ (p.getBypassParameter(), nullptr);

    EXPECT_EQ (p.getNumPrograms(), 1);
    // Selecting a program that does not exist and renaming the only one must both leave the
    // answers below unchanged.
    p.setCurrentProgram (3);
    p.changeProgramName (0, "Renamed");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");

    // The timer runs from construction on, before any prepareToPlay.
    EXPECT_TRUE (p.isTimerRunning());
    EXPECT_EQ (p.getTimerInterval(), 100);
    EXPECT_EQ (p.gainReductionShown(), 0.0f);
}

// Rows are matched to parameters by position, so this pins the order as well as the ids, ranges
// and defaults. Adding or moving a parameter means changing the table and both counts of 12.
TEST (Processor, ParameterTable)
{
    struct Row
    {
        const char* id;
        const char* name;
        float min, max, step, skew, def;
        const char* label;
        const char* defaultText;
    };
    // Choices carry their index range; their step and skew columns are unused.
    const Row rows[] {
        { "bypass", "Bypass", 0, 1, 0, 0, 0, "", "Active" },
        { "style", "Style", 0, 3, 0, 0, 0, "", "Clean" },
        { "thr", "Threshold", -60, 0, 0.1f, 1.0f, -18, "dB", "-18.0" },
        { "ratio", "Ratio", 1, 20, 0.1f, 0.45f, 3, ":1", "3.0" },
        { "att", "Attack", 0.02f, 200, 0.01f, 0.3f, 4, "ms", "4.00" },
        { "rel", "Release", 10, 2000, 1, 0.4f, 150, "ms", "150" },
        { "color", "Color", 0, 100, 1, 1, 0, "%", "0" },
        { "mix", "Mix", 0, 100, 1, 1, 100, "%", "100" },
        { "makeup", "Makeup", -12, 24, 0.1f, 1, 0, "dB", "0.0" },
        { "sc", "SC HPF", 20, 400, 1, 0.5f, 20, "Hz", "20" },
        { "auto", "Auto Gain", 0, 1, 0, 0, 1, "", "On" },
        { "learn", "Learn", 0, 1, 0, 0, 0, "", "Off" },
    };

    CompProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), 12);

    for (int i = 0; i < 12; ++i)
    {
        const auto& row = rows[i];
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (param, nullptr);
        SCOPED_TRACE (row.id);

        EXPECT_EQ (param->getParameterID(), row.id);
        EXPECT_EQ (param->getName (100), row.name);
        EXPECT_EQ (param->getLabel(), row.label);
        EXPECT_EQ (param->getVersionHint(), 1);
        const auto& range = param->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.min);
        EXPECT_FLOAT_EQ (range.end, row.max);
        // The raw value is in real units, not 0 to 1; for a choice it is the index, so "auto"
        // reads 1 and its text is "On".
        EXPECT_EQ (p.apvts.getRawParameterValue (row.id)->load(), row.def);
        // A maximum length of 0 leaves the text uncut.
        EXPECT_EQ (param->getText (param->getDefaultValue(), 0), row.defaultText);

        // A step of 0 marks the row as a choice.
        if (row.step > 0)
        {
            EXPECT_FLOAT_EQ (range.interval, row.step);
            EXPECT_FLOAT_EQ (range.skew, row.skew);
            EXPECT_FALSE (range.symmetricSkew);
        }
        else
        {
            EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (param), nullptr);
        }
    }
}

TEST (Processor, ParameterTextAndSnapping)
{
    CompProcessor p;
    // getText expects a normalised value, so the real one is converted first.
    auto text = [&] (const char* id, float v) {
        auto* param = p.apvts.getParameter (id);
        return param->getText (param->convertTo0to1 (v), 0);
    };

    EXPECT_EQ (text ("att", 0.02f), "0.02");
    EXPECT_EQ (text ("rel", 1234.4f), "1234");
    EXPECT_EQ (text ("thr", -18.0f), "-18.0");
    EXPECT_EQ (text ("style", 2.0f), "Opto");

    // The stored value snaps to the step as well, not just the text: with a step of 1, 1234.4
    // becomes 1234.
    setRaw (p.apvts, "rel", 1234.4f);
    EXPECT_EQ (p.apvts.getRawParameterValue ("rel")->load(), 1234.0f);
    setRaw (p.apvts, "ratio", 0.5f); // below the range: clamps to 1
    EXPECT_EQ (p.apvts.getRawParameterValue ("ratio")->load(), 1.0f);

    // The host's maximum length cuts the text.
    auto* thr = p.apvts.getParameter ("thr");
    EXPECT_EQ (thr->getText (thr->convertTo0to1 (-18.0f), 3), "-18");
    EXPECT_FLOAT_EQ (thr->convertFrom0to1 (thr->getValueForText ("-24.5 dB")), -24.5f);
}

// A sine peaking at 0.8, about -2 dB, stands some 38 dB over the threshold, which leaves ample
// room above the 10 dB checked for. The phase runs on across the blocks, so the engine sees one
// unbroken tone of about 0.2 s.
TEST (Processor, GetterReadsZeroWhileBypassed)
{
    CompProcessor p;
    p.prepareToPlay (48000.0, 512);
    setRaw (p.apvts, "thr", -40.0f);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < 20; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, 0.8f * (float) std::sin (0.05 * (b * 512 + i)));
        p.processBlock (buffer, midi);
    }

    EXPECT_GT (p.gainReductionShown(), 10.0f);
    setRaw (p.apvts, "bypass", 1.0f);
    // No block is processed after the switch, so the getter must look at the parameter itself; the
    // engine's own reading stays where it was.
    EXPECT_EQ (p.gainReductionShown(), 0.0f);
    EXPECT_GT (p.engine.grShown(), 10.0f);
}

// Separates two kinds of state. What shapes the sound goes back to rest, while what the display
// shows (history position, reduction shown) and a running learn capture survive a new sample rate
// or block size.
TEST (Processor, PrepareResetsTheSignalPathButKeepsReadings)
{
    CompProcessor p;
    p.prepareToPlay (44100.0, 512);
    setRaw (p.apvts, "learn", 1.0f);
    auto in = testsignals::material (44100.0, 1.0);
    // The block is far longer than the 512 samples announced to prepareToPlay.
    juce::AudioBuffer<float> buffer (2, 4410);
    buffer.copyFrom (0, 0, in.left.data(), 4410);
    buffer.copyFrom (1, 0, in.right.data(), 4410);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);

    const int pos = p.engine.history().historyPos(), frames = p.engine.learnFrames();
    const float shown = p.engine.grShown();
    p.prepareToPlay (96000.0, 64);
    // Two calls in a row with different settings: the last one's sample rate must hold.
    p.prepareToPlay (22050.0, 2048);

    const auto state = CompEngineProbe::state (p.engine);
    EXPECT_EQ (state.sampleRate, 22050.0);
    EXPECT_EQ (p.engine.history().historyPos(), pos);
    EXPECT_EQ (p.engine.learnFrames(), frames);
    EXPECT_EQ (p.engine.learnState(), LearnState::listening);
    EXPECT_EQ (p.engine.grShown(), shown);
    // Rest means no reduction, a gain of 1, a level at the -120 dB floor and an empty history
    // slot.
    EXPECT_EQ (state.grState, 0.0f);
    EXPECT_EQ (state.voxLevelDb, -120.0f);
    EXPECT_EQ (state.lastGain, 1.0f);
    EXPECT_EQ (state.lastReduction, 0.0f);
    EXPECT_EQ (state.slotCount, 0);
    EXPECT_EQ (p.getLatencySamples(), 0);
}

TEST (Processor, ProcessBlockNeitherAllocatesNorLocks)
{
    CompProcessor p;
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const auto in = testsignals::material (48000.0, 2.0);

    auto runBlocks = [&] (int style, float colour, float learn) {
        setRaw (p.apvts, "style", (float) style);
        setRaw (p.apvts, "color", colour);
        setRaw (p.apvts, "learn", learn);
        setRaw (p.apvts, "thr", -30.0f);

        realtime::Counts counts;
        // Only whole blocks are fed; a remainder shorter than 512 samples is dropped.
        for (int pos = 0; pos + 512 <= in.size(); pos += 512)
        {
            buffer.copyFrom (0, 0, in.left.data() + pos, 512);
            buffer.copyFrom (1, 0, in.right.data() + pos, 512);
            // Armed after the copies, so only processBlock is counted. Each new guard sets the
            // counts to zero, which is why they are summed by hand.
            realtime::Guard guard;
            p.processBlock (buffer, midi);
            counts.allocations += guard.counts().allocations;
            counts.locks += guard.counts().locks;
        }
        return counts;
    };

    // The guard itself must see what it is meant to see.
    {
        // Without this check, zero counts below could simply mean that nothing is being counted.
        // The vector object and its storage make two allocations, and the scoped lock makes one
        // mutex lock. The bounds are minimums because the test macros run while the guard is
        // armed.
        realtime::Guard guard;
        auto* leak = new std::vector<int> (100);
        juce::CriticalSection cs;
        const juce::ScopedLock sl (cs);
        EXPECT_GE (guard.counts().allocations, 2u);
        EXPECT_GE (guard.counts().locks, 1u);
        delete leak;
    }

    for (int style = 0; style < 4; ++style)
    {
        // Colour rises with the style through 0, 30, 60 and 90. Learn is switched on for style 2
        // only, but a capture is not cancelled by switching it off, so it goes on into style 3.
        const auto counts = runBlocks (style, style * 30.0f, style == 2 ? 1.0f : 0.0f);
        EXPECT_EQ (counts.allocations, 0u) << style;
        EXPECT_EQ (counts.locks, 0u) << style;
    }
}
