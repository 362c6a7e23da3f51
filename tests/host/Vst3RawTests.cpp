// The plug-in as a VST3 host that supports the PreSonus extensions sees it.

#include "AllocationTrace.h"
#include "Vst3Raw.h"

#include "Source/Engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

namespace
{
using namespace Steinberg;

const std::string bundle = ZI_VST3_BINARY;

// The pointers refer to this object's own vectors, so it is built where it is used and not copied.
struct Stereo
{
    std::vector<float> l, r;
    float* ptrs[2];

    explicit Stereo (int n) : l ((size_t) n), r ((size_t) n)
    {
        ptrs[0] = l.data();
        ptrs[1] = r.data();
    }
};

// Writes a 1 kHz sine to both channels. The start is an absolute sample position, so block 1,
// starting at 512, continues the phase of block 0 without a click.
void sine (Stereo& s, float amplitude, long start, double sr)
{
    for (size_t i = 0; i < s.l.size(); ++i)
        s.l[i] = s.r[i] = amplitude * (float) std::sin (6.283185307179586 * 1000.0 * (double) (start + (long) i) / sr);
}

bool contains (const std::vector<std::string>& keys, const std::string& k)
{
    return std::find (keys.begin(), keys.end(), k) != keys.end();
}
} // namespace

// Runs the same signal through the plug-in and a bare engine, then compares both the audio and the
// reduction figure the controller reports. The handler offers no provider, so the report has to
// work without one.
TEST (Vst3Host, GainReductionReadsAsTheHostExpects)
{
    vst3host::Handler handler;
    handler.offersProvider = false;
    vst3host::Plugin plugin (bundle, &handler);
    ASSERT_TRUE (plugin.loaded());

    Presonus::IGainReductionInfo* report = nullptr;
    ASSERT_EQ (plugin.controller->queryInterface (Presonus::IGainReductionInfo::iid, reinterpret_cast<void**> (&report)), kResultOk);
    ASSERT_NE (report, nullptr);
    void* none = reinterpret_cast<void*> (1);
    // The context provider is the host's side of the extension, so the controller must not claim
    // to be one.
    EXPECT_NE (plugin.controller->queryInterface (Presonus::IContextInfoProvider::iid, &none), kResultOk);

    const double sr = 48000.0;
    const int block = 512;
    plugin.setup (sr, block);

    const auto thr = plugin.paramId (u"Threshold"), ratio = plugin.paramId (u"Ratio"), bypass = plugin.paramId (u"Bypass");
    ASSERT_NE (thr, Vst::kNoParamId);

    // Full-scale sine, thr -8 dB, ratio 4: 0.75 x 7.99 dB, about 6 dB of reduction.
    CompEngine reference;
    reference.prepare (sr);
    CompEngine::Settings settings;
    settings.thr = -8.0f;
    settings.ratio = 4.0f;

    vst3host::Changes changes;
    // Normalised values: threshold runs linearly from -60 to 0 dB, so -8 gives 52/60. Ratio runs
    // from 1 to 20 on a curve, so 4 gives (3/19)^0.45, about 0.436.
    changes.set (thr, 52.0 / 60.0);
    changes.set (ratio, std::pow (3.0 / 19.0, 0.45));

    Stereo buffer (block), expected (block);
    // About 1.07 s of signal, time for the reduction to settle. The changes go in with the first
    // block only and must stay in effect.
    for (int b = 0; b < 100; ++b)
    {
        sine (buffer, 1.0f, (long) b * block, sr);
        sine (expected, 1.0f, (long) b * block, sr);
        ASSERT_EQ (plugin.process (buffer.ptrs, 2, block, b == 0 ? &changes : nullptr), kResultOk);
        reference.process (expected.ptrs, 2, block, settings);
    }

    // The buffers are refilled for each block, so this compares the last one.
    float largest = 0.0f;
    for (size_t i = 0; i < buffer.l.size(); ++i)
        largest = std::max ({ largest, std::abs (buffer.l[i] - expected.l[i]), std::abs (buffer.r[i] - expected.r[i]) });
    EXPECT_LE (largest, 1.0e-6f);
    EXPECT_NEAR (report->getGainReductionValueInDb(), -6.0, 0.05);
    // The engine's figure is positive and the host's negative, but they must be the same number.
    EXPECT_DOUBLE_EQ (report->getGainReductionValueInDb(), -(double) reference.grShown());

    // Bypassed, the host reads no reduction at once.
    changes.clear();
    changes.set (bypass, 1.0);
    ASSERT_EQ (plugin.process (buffer.ptrs, 2, block, &changes), kResultOk);
    EXPECT_EQ (report->getGainReductionValueInDb(), 0.0);

    // A few hundredths of a dB count as none.
    changes.clear();
    changes.set (bypass, 0.0);
    changes.set (thr, 42.2 / 60.0); // -17.8 dB against a -20 dB sine: inside the knee
    changes.set (ratio, std::pow (2.0 / 19.0, 0.45));
    settings.thr = -17.8f;
    settings.ratio = 3.0f;
    // Over 2 s, so the 6 dB from before has time to die away. The reference never saw the bypassed
    // block, so only the readings are checked here.
    for (int b = 0; b < 200; ++b)
    {
        sine (buffer, 0.1f, (long) b * block, sr);
        sine (expected, 0.1f, (long) b * block, sr);
        ASSERT_EQ (plugin.process (buffer.ptrs, 2, block, b == 0 ? &changes : nullptr), kResultOk);
        reference.process (expected.ptrs, 2, block, settings);
    }
    // The engine itself must show a little reduction, or the zero below would not prove that small
    // amounts are dropped.
    EXPECT_GT (reference.grShown(), 0.0f);
    EXPECT_LE (reference.grShown(), 0.05f);
    EXPECT_EQ (report->getGainReductionValueInDb(), 0.0);
}

// Follows the references and queries the handler records from loading to unloading. The plug-in is
// expected to ask for the index only when the host gives no id.
TEST (Vst3Host, ReadsTheHostChannelAndAsksAgainEverySecond)
{
    struct Case
    {
        const char* name;
        std::u16string id, channelName;
        int index;
        bool expectIndexQuery;
    };
    const Case cases[] { { "with an id", u"track-7", u"Lead Vox", -1, false }, { "index only", u"", u"Drums", 3, true } };

    // What the wrapper itself holds of a handler that offers nothing more.
    int heldByTheWrapper = 0;
    {
        // Measured rather than assumed, as the baseline for the reference count below. The handler
        // is declared before the plug-in so that it is destroyed after it.
        vst3host::Handler plain;
        plain.offersProvider = false;
        vst3host::Plugin plugin (bundle, &plain);
        ASSERT_TRUE (plugin.loaded());
        heldByTheWrapper = plain.refs.load();
        EXPECT_EQ (plain.stringQueries.load(), 0);
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        vst3host::Handler handler;
        // Leaving the key out makes the handler refuse the query, which is different from
        // answering with an empty string.
        if (! c.id.empty())
            handler.strings["id"] = c.id;
        handler.strings["name"] = c.channelName;
        handler.index = c.index;

        {
            vst3host::Plugin plugin (bundle, &handler);
            ASSERT_TRUE (plugin.loaded());

            // The plug-in took the provider (one reference more) and read the channel at once.
            EXPECT_EQ (handler.refs.load(), heldByTheWrapper + 1);
            const auto keys = handler.keysAsked();
            EXPECT_TRUE (contains (keys, "id"));
            EXPECT_TRUE (contains (keys, "name"));
            EXPECT_EQ (contains (keys, "index"), c.expectIndexQuery);

            // ...and asks again about once a second while it holds it.
            const int before = handler.stringQueries.load();
            std::this_thread::sleep_for (std::chrono::milliseconds (2500));
            const int asked = handler.stringQueries.load() - before;
            EXPECT_GE (asked, 4); // two refreshes of two strings
            // A window of 2.5 s can also catch a third refresh, giving six. Refused queries count
            // too, so the case without an id has the same limits.
            EXPECT_LE (asked, 6);
        }

        // Unloading gives back every reference exactly once, and nothing asks any more.
        EXPECT_EQ (handler.refs.load(), 0);
        const int after = handler.stringQueries.load();
        // Longer than one refresh period, so a timer still running would be caught.
        std::this_thread::sleep_for (std::chrono::milliseconds (1200));
        EXPECT_EQ (handler.stringQueries.load(), after);
    }
}

// Allocations made elsewhere, such as in the wrapper, are printed but allowed; the test fails only
// when a recorded stack names our own code.
TEST (Vst3Host, OurCodeAllocatesNothingInsideProcess)
{
    vst3host::Plugin plugin (bundle, nullptr);
    ASSERT_TRUE (plugin.loaded());
    const int block = 512;
    plugin.setup (48000.0, block);

    Stereo buffer (block);
    vst3host::Changes changes;
    changes.set (plugin.paramId (u"Threshold"), 0.5);

    alloctrace::reset();
    size_t blocksThatAllocated = 0;
    for (int b = 0; b < 200; ++b)
    {
        sine (buffer, 0.8f, (long) b * block, 48000.0);
        const auto before = alloctrace::count();
        {
            // Armed for the process call alone, so filling the buffer and printing are not
            // counted. Every 50th block also carries a parameter change, to cover that path.
            alloctrace::Armed armed;
            plugin.process (buffer.ptrs, 2, block, b % 50 == 0 ? &changes : nullptr);
        }
        blocksThatAllocated += alloctrace::count() > before ? 1u : 0u;
    }

    const auto stacks = alloctrace::stacks();
    std::cout << "allocations inside process(): " << alloctrace::count() << " in " << blocksThatAllocated << " of 200 blocks\n";
    for (const auto& s : stacks)
        std::cout << "  allocated from:\n"
                  << s;

    for (const auto& s : stacks)
    {
        // The stacks are symbolised text, so our code is recognised by its class and namespace
        // names; renaming those means changing these strings as well.
        EXPECT_EQ (s.find ("CompProcessor"), std::string::npos) << s;
        EXPECT_EQ (s.find ("CompEngine"), std::string::npos) << s;
        EXPECT_EQ (s.find ("qv::"), std::string::npos) << s;
    }
}
