#include "EngineProbe.h"
#include "ReferenceCompressor.h"
#include "Source/Parameters.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{
using Settings = CompEngine::Settings;

/** Default settings with some parameters changed; a misspelt id throws, so the test fails. */
Settings with (std::initializer_list<std::pair<const char*, float>> changes)
{
    Settings s;
    for (auto& [id, v] : changes)
        s.*(params::get (id).setting) = v;
    return s;
}

/** Runs a whole signal through an engine in blocks; returns the largest output difference to the reference. */
struct Run
{
    testsignals::Stereo out, expected; // the engine's output and the formulas'
    float maxDiff = 0.0f;
};

Run runAgainstReference (const testsignals::Stereo& in, double sr, int block, const std::vector<Settings>& perBlock,
                         const testsignals::Stereo* referenceIn = nullptr)
{
    CompEngine engine;
    engine.prepare (sr);
    ReferenceCompressor ref;
    ref.sr = sr;

    // The formulas may be given other input than the engine: what its detector is meant to hear.
    Run run { in, referenceIn != nullptr ? *referenceIn : in, 0.0f };
    auto& expected = run.expected;

    for (int pos = 0, b = 0; pos < in.size(); pos += block, ++b)
    {
        const int n = std::min (block, in.size() - pos);
        const auto& s = perBlock[(size_t) b % perBlock.size()];
        float* chans[] = { run.out.left.data() + pos, run.out.right.data() + pos };
        engine.process (chans, 2, n, s);
        ref.process (expected.left.data() + pos, expected.right.data() + pos, n, s);
    }

    // A NaN on either side counts as the largest difference there is.
    auto difference = [] (float a, float b) {
        const float d = std::abs (a - b);
        return std::isnan (d) ? std::numeric_limits<float>::infinity() : d;
    };
    for (int i = 0; i < in.size(); ++i)
        run.maxDiff = std::max ({ run.maxDiff, difference (run.out.left[(size_t) i], expected.left[(size_t) i]),
                                  difference (run.out.right[(size_t) i], expected.right[(size_t) i]) });
    return run;
}

float steadyReduction (int style, float ratio, float thr)
{
    CompEngine engine;
    engine.prepare (48000.0);
    std::vector<float> buf (48000);
    for (size_t i = 0; i < buf.size(); ++i)
        buf[i] = (float) std::sin (testsignals::kTwoPi * 1000.0 * (double) i / 48000.0);
    float* chans[] = { buf.data() };
    engine.process (chans, 1, (int) buf.size(), with ({ { "style", (float) style }, { "ratio", ratio }, { "thr", thr } }));

    // Average of the reduction over the last 100 ms, to see through a peak detector's ripple.
    double sum = 0;
    for (int k = 1; k <= 20; ++k)
        sum += engine.history().historyGr ((engine.history().historyPos() - k + CompEngine::kHistorySlots) % CompEngine::kHistorySlots);
    return (float) (sum / 20.0);
}
} // namespace

//==============================================================================
struct ReferenceCase
{
    const char* name;
    Settings settings;

    friend void PrintTo (const ReferenceCase& c, std::ostream* os) { *os << c.name; }
};

class EngineMatchesFormulas : public testing::TestWithParam<std::tuple<int, ReferenceCase>>
{
};

// How far the engine may stray from the formulas, per style. The engine's fast logarithms and
// exponentials differ from the formulas' log10/pow in the last bits, and FET takes its detector level
// in dB as the level's dB less the reduction rather than through the gain. Measured over six seeded
// materials and the ones below, 44.1, 48 and 96 kHz and every case below, the largest difference was
// 3.8e-6 for Clean, 2.4e-6 for Vox and 1.9e-6 for FET. Opto reached 3.8e-4: where its target crosses
// the current reduction, a last-bit difference picks attack on one side and release on the other.
constexpr float kTolerance[] { 1.0e-5f, 1.0e-5f, 1.0e-3f, 1.0e-5f };

TEST_P (EngineMatchesFormulas, OutputWithinTheStylesBound)
{
    auto [style, c] = GetParam();
    auto s = c.settings;
    s.style = (float) style;

    struct Material
    {
        double seconds;
        std::uint32_t seed;
    };
    for (const auto m : { Material { 2.0, 1 }, Material { 2.5, 99 }, Material { 3.0, 7 } })
        for (double sr : { 44100.0, 96000.0 })
        {
            const auto in = testsignals::material (sr, m.seconds, m.seed);
            const auto run = runAgainstReference (in, sr, 512, { s });
            EXPECT_LT (run.maxDiff, kTolerance[style]) << c.name << ", material " << m.seed << " at " << sr;
        }
}

INSTANTIATE_TEST_SUITE_P (
    AllStyles, EngineMatchesFormulas,
    testing::Combine (testing::Values (0, 1, 2, 3),
                      testing::Values (ReferenceCase { "defaults", {} },
                                       ReferenceCase { "hard", with ({ { "thr", -30 }, { "ratio", 4 } }) },
                                       ReferenceCase { "colour", with ({ { "thr", -30 }, { "ratio", 4 }, { "color", 50 } }) },
                                       ReferenceCase { "full colour, half mix, high side chain",
                                                       with ({ { "color", 100 }, { "mix", 50 }, { "sc", 400 } }) },
                                       ReferenceCase { "fastest, hardest", with ({ { "thr", -60 }, { "ratio", 20 }, { "att", 0.02f }, { "rel", 10 } }) },
                                       ReferenceCase { "slow, manual make-up",
                                                       with ({ { "att", 200 }, { "rel", 2000 }, { "auto", 0 }, { "makeup", -12 } }) },
                                       ReferenceCase { "bypassed with colour", with ({ { "bypass", 1 }, { "color", 80 } }) })),
    [] (const testing::TestParamInfo<EngineMatchesFormulas::ParamType>& param) {
        std::string name = std::string ("style") + std::to_string (std::get<0> (param.param)) + "_" + std::get<1> (param.param).name;
        for (auto& ch : name)
            if (! std::isalnum ((unsigned char) ch))
                ch = '_';
        return name;
    });

TEST (Engine, StyleAndBypassChangesMidStreamKeepTheStateAndMatchTheFormulas)
{
    const auto in = testsignals::material (48000.0, 3.0);
    std::vector<Settings> blocks;
    for (int b = 0; b < 8; ++b)
        blocks.push_back (with ({ { "style", (float) (b % 4) }, { "thr", -30 }, { "ratio", 5 }, { "bypass", b == 5 ? 1.0f : 0.0f } }));

    // Block sizes that do not divide the history slot or the style cycle. Opto takes part, so its bound holds.
    for (int block : { 1, 37, 700 })
        EXPECT_LT (runAgainstReference (in, 48000.0, block, blocks).maxDiff, kTolerance[CompEngine::opto]) << "block " << block;
}

//==============================================================================
TEST (Engine, SilenceNeverCompresses)
{
    for (int style = 0; style < 4; ++style)
    {
        CompEngine engine;
        std::vector<float> l (48000), r (48000);
        float* chans[] = { l.data(), r.data() };
        engine.process (chans, 2, 48000, with ({ { "style", (float) style }, { "thr", -60 }, { "ratio", 20 } }));

        EXPECT_EQ (CompEngineProbe::state (engine).grState, 0.0f) << style;
        EXPECT_EQ (engine.grShown(), 0.0f) << style;
        for (auto v : l)
            ASSERT_EQ (v, 0.0f);
    }
}

TEST (Engine, SteadySineSettlesAtTheStaticReduction)
{
    // Full-scale sine into thr -20, R 4: the RMS detector reads -0.01 dB, so 0.75 x 19.99 dB.
    const float expected = 0.75f * (float) (testsignals::sineLevelRmsDetector (1.0) + 20.0);

    EXPECT_NEAR (steadyReduction (CompEngine::clean, 4, -20), expected, 0.05f);
    // The feedback characters settle where 3 x (level - reduction - thr) equals the reduction: the same figure.
    EXPECT_NEAR (steadyReduction (CompEngine::opto, 4, -20), expected, 0.3f);
    // FET's peak detector reads the crest, 3 dB above the RMS detector's -0.01 dB... minus its own +3: near the same.
    EXPECT_NEAR (steadyReduction (CompEngine::fet, 4, -20), expected, 1.0f);
}

TEST (Engine, VoxIsNotCappedAndMutesFarAboveThreshold)
{
    CompEngine engine;
    std::vector<float> buf (4800);
    for (size_t i = 0; i < buf.size(); ++i) // +60 dBFS
        buf[i] = 1000.0f * (float) std::sin (testsignals::kTwoPi * 1000.0 * (double) i / 48000.0);
    float* chans[] = { buf.data() };
    engine.process (chans, 1, 4800, with ({ { "style", 1 }, { "thr", -60 }, { "ratio", 20 }, { "att", 0.02f } }));

    EXPECT_GT (CompEngineProbe::state (engine).grState, 100.0f); // 0.95 x 120 dB, no 40 dB cap
    for (size_t i = buf.size() - 100; i < buf.size(); ++i)
        ASSERT_EQ (buf[i], 0.0f);
}

TEST (Engine, LeavingVoxAtAHundredDecibelsOfReductionTheWetPathStaysMuted)
{
    // A +60 dBFS tone gives Vox (thr -60, ratio 20) about 0.95 x 120 = 114 dB of reduction. A change of
    // character keeps it; from 100 dB on the gain is 0 in every character, so the wet path is silent until
    // the new character has released below that (some 200 ms at a release of 1 s), and a feedback
    // detector hears that silence.
    constexpr double sr = 48000.0;
    testsignals::Stereo tone { std::vector<float> (24000), {} };
    for (size_t i = 0; i < tone.left.size(); ++i)
        tone.left[i] = 1000.0f * (float) std::sin (testsignals::kTwoPi * 1000.0 * (double) i / sr);
    tone.right = tone.left;

    // Straight from Vox, or after 10 ms of bypass in the new character (where its detector hears the tone
    // at unity gain, while the reduction it comes back to is still past the muting point).
    for (int style : { CompEngine::clean, CompEngine::opto, CompEngine::fet })
        for (int bypassed : { 0, 480 })
            for (int block : { 37, 480 })
            {
                std::vector<Settings> blocks;
                for (int pos = 0; pos < tone.size(); pos += block)
                {
                    auto s = with ({ { "style", 1 }, { "thr", -60 }, { "ratio", 20 }, { "att", 0.02f }, { "rel", 1000 }, { "auto", 0 } });
                    if (pos >= 4800)
                        s.style = (float) style;
                    if (pos >= 4800 && pos < 4800 + bypassed)
                        s.bypass = 1.0f;
                    blocks.push_back (s);
                }
                const auto run = runAgainstReference (tone, sr, block, blocks);

                // Silent where the formulas are; elsewhere the same gain to within 1e-3 dB (away from the
                // tone's zero crossings, where a sample says little about its gain). Measured: Opto 6e-4 dB,
                // where its release switches between its two paths, the others under 3e-5 dB.
                int muted = 0, heardWhileMuted = 0;
                float worstDb = 0.0f;
                for (size_t i = 4800; i < tone.left.size(); ++i)
                {
                    const float out = run.out.left[i], expected = run.expected.left[i];
                    if (expected == 0.0f)
                    {
                        ++muted;
                        heardWhileMuted += out != 0.0f ? 1 : 0;
                    }
                    else if (std::abs (tone.left[i]) > 100.0f)
                    {
                        worstDb = std::max (worstDb, std::abs (20.0f * std::log10 (out / expected)));
                    }
                }

                const auto where = "style " + std::to_string (style) + ", bypassed " + std::to_string (bypassed) + ", block " + std::to_string (block);
                EXPECT_GT (muted, 1000) << where;
                EXPECT_EQ (heardWhileMuted, 0) << where;
                EXPECT_LT (worstDb, 1.0e-3f) << where;
            }
}

TEST (Engine, AttackFloorsPerStyle)
{
    struct Case
    {
        int style;
        float att, equivalent;
        bool same;
    };
    const Case cases[] {
        { CompEngine::clean, 0.02f, 0.1f, true },
        { CompEngine::opto, 0.02f, 10.0f, true },
        { CompEngine::opto, 5.0f, 10.0f, true },
        { CompEngine::fet, 0.02f, 0.1f, false },
        { CompEngine::vox, 0.02f, 0.1f, false },
    };

    const auto in = testsignals::material (48000.0, 1.0);
    for (const auto& c : cases)
    {
        auto a = runAgainstReference (in, 48000.0, 256, { with ({ { "style", (float) c.style }, { "att", c.att } }) }).out;
        auto b = runAgainstReference (in, 48000.0, 256, { with ({ { "style", (float) c.style }, { "att", c.equivalent } }) }).out;
        EXPECT_EQ (a.left == b.left, c.same) << "style " << c.style << " att " << c.att;
    }
}

TEST (Engine, ChannelCounts)
{
    const auto in = testsignals::material (48000.0, 1.0);
    const auto s = with ({ { "thr", -30 }, { "ratio", 6 }, { "color", 30 } });

    // Mono is compressed on its own level: the same as a stereo pair of identical channels.
    CompEngine mono, stereo;
    auto m = in.left, l = in.left, r = in.left;
    float* monoChans[] = { m.data() };
    float* stereoChans[] = { l.data(), r.data() };
    mono.process (monoChans, 1, in.size(), s);
    stereo.process (stereoChans, 2, in.size(), s);
    EXPECT_EQ (m, l);

    // Channels beyond the pair are neither read nor written.
    CompEngine quad, pair;
    auto q0 = in.left, q1 = in.right, q2 = in.right, q3 = in.left;
    auto p0 = in.left, p1 = in.right;
    float* quadChans[] = { q0.data(), q1.data(), q2.data(), q3.data() };
    float* pairChans[] = { p0.data(), p1.data() };
    quad.process (quadChans, 4, in.size(), s);
    pair.process (pairChans, 2, in.size(), s);
    EXPECT_EQ (q0, p0);
    EXPECT_EQ (q1, p1);
    EXPECT_EQ (q2, in.right);
    EXPECT_EQ (q3, in.left);

    // No channels at all: the meter and history still run.
    CompEngine none;
    none.process (nullptr, 0, 4800, s);
    EXPECT_EQ (none.history().historyPos(), 20);
}

TEST (Engine, BypassPassesAudioUntouchedWhileTheDetectorRuns)
{
    const auto in = testsignals::material (48000.0, 1.0);
    const auto s = with ({ { "thr", -30 }, { "ratio", 4 }, { "color", 60 } });
    auto bypassed = s;
    bypassed.bypass = 1.0f;

    CompEngine a, b;
    auto al = in.left, ar = in.right, bl = in.left, br = in.right;
    float* ac[] = { al.data(), ar.data() };
    float* bc[] = { bl.data(), br.data() };
    const int half = in.size() / 2;

    a.process (ac, 2, half, bypassed);
    b.process (bc, 2, half, s);

    EXPECT_TRUE (std::equal (al.begin(), al.begin() + half, in.left.begin()));
    EXPECT_TRUE (std::equal (ar.begin(), ar.begin() + half, in.right.begin()));
    EXPECT_GT (CompEngineProbe::state (a).grState, 1.0f);
    EXPECT_EQ (CompEngineProbe::state (a).grState, CompEngineProbe::state (b).grState);
    for (int p = 0; p < a.history().historyPos(); ++p)
        ASSERT_EQ (a.history().historyGr (p), 0.0f);

    // Switching bypass off resumes at the current reduction, exactly as if it had never been on
    // (the colour's DC blocker aside, which only runs while colour is heard).
    float* ac2[] = { al.data() + half, ar.data() + half };
    float* bc2[] = { bl.data() + half, br.data() + half };
    auto noColour = s;
    noColour.color = 0;
    a.process (ac2, 2, 64, noColour);
    b.process (bc2, 2, 64, noColour);
    EXPECT_TRUE (std::equal (al.begin() + half, al.begin() + half + 64, bl.begin() + half));
}

TEST (Engine, EveryCharacterResumesFromBypassWhereTheFormulasSay)
{
    // Half a second bypassed on a loud tone, then 100 ms compressing. Bypassed, the feedback characters'
    // detectors hear the tone at unity gain, so they come out of bypass at the open-loop reduction (the
    // 40 dB cap here), not at the closed loop's 22 dB or so.
    constexpr double sr = 48000.0;
    constexpr int block = 480, bypassedBlocks = 50, activeBlocks = 10;
    testsignals::Stereo tone { std::vector<float> ((size_t) (block * (bypassedBlocks + activeBlocks))), {} };
    for (size_t i = 0; i < tone.left.size(); ++i)
        tone.left[i] = 0.9f * (float) std::sin (testsignals::kTwoPi * 1000.0 * (double) i / sr);
    tone.right = tone.left;

    for (int style = 0; style < 4; ++style)
    {
        const auto active = with ({ { "style", (float) style }, { "thr", -30 }, { "ratio", 4 } });
        auto bypassed = active;
        bypassed.bypass = 1.0f;
        std::vector<Settings> blocks ((size_t) bypassedBlocks, bypassed);
        blocks.insert (blocks.end(), (size_t) activeBlocks, active);

        EXPECT_LT (runAgainstReference (tone, sr, block, blocks).maxDiff, kTolerance[style]) << "style " << style;
    }
}

TEST (Engine, MixZeroIsBitExactButStillMeters)
{
    const auto in = testsignals::material (48000.0, 1.0);

    for (float colour : { 0.0f, 100.0f })
    {
        CompEngine engine;
        auto l = in.left, r = in.right;
        float* chans[] = { l.data(), r.data() };
        engine.process (chans, 2, in.size(), with ({ { "mix", 0 }, { "color", colour }, { "thr", -40 } }));

        EXPECT_EQ (l, in.left) << colour;
        EXPECT_EQ (r, in.right) << colour;

        float largest = 0;
        for (int p = 0; p < engine.history().historyPos(); ++p)
            largest = std::max (largest, engine.history().historyGr (p));
        EXPECT_GT (largest, 10.0f) << colour;
    }
}

TEST (Engine, AutomaticMakeup)
{
    struct Case
    {
        float thr, ratio, makeup, autoGain, expectedDb;
    };
    const Case cases[] {
        { -18, 3, 0, 1, 6.0f },
        { 0, 3, 0, 1, 0.0f },
        { -60, 20, 0, 1, 28.5f },
        { -60, 20, 6, 1, 34.5f },
        { -60, 20, 6, 0, 6.0f },
        { -20, 1, -12, 1, -12.0f },
    };

    for (const auto& c : cases)
    {
        CompEngine engine;
        std::vector<float> buf (480, 1.0e-5f); // -100 dBFS: far below any knee
        float* chans[] = { buf.data() };
        engine.process (chans, 1, 480, with ({ { "thr", c.thr }, { "ratio", c.ratio }, { "makeup", c.makeup }, { "auto", c.autoGain } }));
        EXPECT_NEAR (20.0 * std::log10 (buf.back() / 1.0e-5), c.expectedDb, 1.0e-3) << c.thr << " " << c.ratio;
    }
}

TEST (Engine, ColourLeavesQuietPassagesAndRemovesTheFetOffset)
{
    // Clean at 100 %: tanh(s)/F of a small signal is the signal; a full-scale one is rounded off.
    auto colourOf = [] (float amplitude) {
        CompEngine clean;
        std::vector<float> tone (9600);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = amplitude * (float) std::sin (testsignals::kTwoPi * 1000.0 * (double) i / 48000.0);
        float* chans[] = { tone.data() };
        clean.process (chans, 1, (int) tone.size(), with ({ { "color", 100 }, { "auto", 0 }, { "thr", 0 } }));
        float peak = 0;
        for (size_t i = tone.size() - 480; i < tone.size(); ++i)
            peak = std::max (peak, std::abs (tone[i]));
        return peak / amplitude;
    };
    EXPECT_NEAR (colourOf (1.0e-3f), 1.0f, 1.0e-3f);
    EXPECT_LT (colourOf (1.0f), 0.3f); // tanh(4)/4 with 12 dB of drive

    // FET's even term puts DC on a steady tone; the 8 Hz blocker takes it out within a second or so.
    CompEngine fet;
    std::vector<float> tone (96000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * (float) std::sin (testsignals::kTwoPi * 500.0 * (double) i / 48000.0);
    float* fc[] = { tone.data() };
    fet.process (fc, 1, (int) tone.size(), with ({ { "style", 3 }, { "color", 100 }, { "thr", 0 }, { "auto", 0 } }));
    double mean = 0;
    for (size_t i = tone.size() - 4800; i < tone.size(); ++i)
        mean += tone[i];
    EXPECT_LT (std::abs (mean / 4800.0), 1.0e-3);
    EXPECT_GT (std::abs (CompEngineProbe::state (fet).dcState[0]), 1.0e-3f);
}

TEST (Engine, HistorySlotLength)
{
    struct Case
    {
        double sr;
        int samples, expectedSlots;
    };
    const Case cases[] { { 48000.0, 2400, 10 }, { 44100.0, 2200, 10 }, { 44100.0, 2199, 9 }, { 300.0, 7, 7 }, { 399.0, 5, 5 } };

    for (const auto& c : cases)
    {
        CompEngine engine;
        engine.prepare (c.sr);
        std::vector<float> buf ((size_t) c.samples, 0.25f);
        float* chans[] = { buf.data() };
        engine.process (chans, 1, c.samples, {});
        EXPECT_EQ (engine.history().historyPos(), c.expectedSlots) << c.sr;
        EXPECT_EQ (engine.history().historyIn (0), 0.25f);
    }
}

TEST (Engine, HistoryHoldsTheLouderInputChannelAndTheOutput)
{
    // Four 5 ms slots at 48 kHz, no reduction (threshold 0 dB on levels far below it) and 6 dB of fixed
    // make-up, so the output is the input times 10^(6/20). The louder channel changes from slot to slot.
    constexpr int slot = 240;
    std::vector<float> left (4 * slot, 0.1f), right (4 * slot, 0.3f);
    std::fill (right.begin(), right.begin() + slot, 0.5f);
    std::fill (right.begin() + slot, right.begin() + 2 * slot, 0.05f);

    CompEngine engine;
    engine.prepare (48000.0);
    float* chans[] = { left.data(), right.data() };
    engine.process (chans, 2, 4 * slot, with ({ { "thr", 0 }, { "auto", 0 }, { "makeup", 6 } }));

    ASSERT_EQ (engine.history().historyPos(), 4);
    const float makeup = std::pow (10.0f, 6.0f / 20.0f);
    const float louder[] { 0.5f, 0.1f, 0.3f, 0.3f };
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (engine.history().historyIn ((int) i), louder[i]) << "slot " << i;
        EXPECT_FLOAT_EQ (engine.history().historyOut ((int) i), louder[i] * makeup) << "slot " << i;
        EXPECT_EQ (engine.history().historyGr ((int) i), 0.0f) << "slot " << i;
    }
}

TEST (Engine, MeterJumpsFallsAndHoldsOnEmptyBlocks)
{
    CompEngine engine;
    std::vector<float> loud (4800, 0.9f);
    float* chans[] = { loud.data() };
    const auto s = with ({ { "thr", -40 }, { "ratio", 10 }, { "att", 0.02f } });
    engine.process (chans, 1, 4800, s);
    const float peak = engine.grShown();
    EXPECT_GT (peak, 20.0f);

    engine.process (chans, 1, 0, s);
    EXPECT_EQ (engine.grShown(), peak);

    // Bypassed, the meter falls 40 dB a second from where it was: 4 dB over 100 ms.
    auto bypassed = s;
    bypassed.bypass = 1;
    std::vector<float> quiet (480);
    float* qc[] = { quiet.data() };
    for (int b = 0; b < 10; ++b)
        engine.process (qc, 1, 480, bypassed);
    EXPECT_NEAR (engine.grShown(), peak - 4.0f, 1.0e-4f);

    // prepare() clears the meter's memory but not what was published or recorded.
    const int pos = engine.history().historyPos();
    engine.prepare (96000.0);
    EXPECT_EQ (CompEngineProbe::state (engine).grMeter, 0.0f);
    EXPECT_NEAR (engine.grShown(), peak - 4.0f, 1.0e-4f);
    EXPECT_EQ (engine.history().historyPos(), pos);
}

TEST (Engine, ABadSampleIsHeardAsSilenceAndTheDetectorCarriesOn)
{
    // A NaN or infinity in the middle of a block, on each channel in turn: the detector hears it as
    // silence and the sample comes out silent, and everything else is as the formulas say for the input
    // with those samples silent. (The detector had stayed deaf for the rest of the block.)
    const float bad[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity() };
    const auto clean = testsignals::material (48000.0, 0.5);
    auto silenced = clean;
    silenced.left[6000] = silenced.right[6001] = 0.0f;

    for (int style = 0; style < 4; ++style)
        for (float b : bad)
        {
            auto in = clean;
            in.left[6000] = in.right[6001] = b;
            const auto s = with ({ { "style", (float) style }, { "thr", -30 }, { "ratio", 4 } });
            EXPECT_LT (runAgainstReference (in, 48000.0, 512, { s }, &silenced).maxDiff, kTolerance[style]) << style << " " << b;
        }
}

TEST (Engine, TheLearnCaptureGoesBackToTheAudioThreadOnlyOnceComplete)
{
    CompEngine engine;
    std::vector<float> tone (4800, 0.1f); // 100 one-millisecond frames a block
    float* chans[] = { tone.data() };
    const auto learning = with ({ { "learn", 1 } });

    engine.process (chans, 1, 4800, learning);
    ASSERT_EQ (engine.learnState(), LearnState::listening);
    engine.learnAnalysed(); // too early: the capture goes on
    EXPECT_EQ (engine.learnState(), LearnState::listening);

    for (int block = 0; block < 60 && engine.learnState() == LearnState::listening; ++block)
        engine.process (chans, 1, 4800, learning);
    ASSERT_EQ (engine.learnState(), LearnState::complete);
    EXPECT_EQ (engine.learnFrames(), CompEngine::kLearnFrames);

    // Until the analysis hands the frames back, learn still on starts nothing.
    engine.process (chans, 1, 4800, learning);
    EXPECT_EQ (engine.learnState(), LearnState::complete);
    EXPECT_EQ (engine.learnFrames(), CompEngine::kLearnFrames);

    engine.learnAnalysed();
    EXPECT_EQ (engine.learnState(), LearnState::idle);
    engine.process (chans, 1, 4800, learning);
    EXPECT_EQ (engine.learnState(), LearnState::listening);
    EXPECT_EQ (engine.learnFrames(), 100);
}

TEST (Engine, RecoversFromNonFiniteInputWithinOneBlock)
{
    const float bad[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity() };

    for (int style = 0; style < 4; ++style)
        for (float b : bad)
            for (float colour : { 0.0f, 50.0f })
            {
                CompEngine engine;
                const auto s = with ({ { "style", (float) style }, { "thr", -30 }, { "color", colour }, { "learn", 1 } });
                auto in = testsignals::material (48000.0, 0.5);
                float* chans[] = { in.left.data(), in.right.data() };
                in.left[6000] = b;
                in.right[6001] = b;
                for (int pos = 0; pos < 12000; pos += 512)
                {
                    float* block[] = { chans[0] + pos, chans[1] + pos };
                    engine.process (block, 2, std::min (512, 12000 - pos), s);
                }

                const auto st = CompEngineProbe::state (engine);
                for (float v : { st.grState, st.optoSlow, st.voxLevelDb, st.meanSquare, st.lastGain, st.lastReduction, st.hpState[0],
                                 st.hpState[1], st.dcState[0], st.dcState[1], st.grMeter, st.learnEnv, st.slotIn, st.slotOut, st.slotGr })
                    EXPECT_TRUE (std::isfinite (v)) << style << " " << b;

                for (int i = 6144; i < 12000; ++i) // from the block after the bad one
                    ASSERT_TRUE (std::isfinite (in.left[(size_t) i]) && std::isfinite (in.right[(size_t) i])) << style << " " << b;

                // The readings the editor draws never carry the bad value.
                EXPECT_TRUE (std::isfinite (engine.grShown()));
                for (int slot = 0; slot < CompEngine::kHistorySlots; ++slot)
                    ASSERT_TRUE (std::isfinite (engine.history().historyIn (slot)));
                for (int k = 0; k < engine.learnFrames(); ++k)
                    ASSERT_TRUE (std::isfinite (engine.learnBuffer()[(size_t) k]));
            }
}
