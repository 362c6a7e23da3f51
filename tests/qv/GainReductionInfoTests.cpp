/*
 * Drives qv::GainReductionInfo from the host's side: it queries the object for interfaces, hands
 * it a fake component handler and reads back the reduction value, the channel key and the channel
 * name. The fake answers from a map and an index that the test fills in, and it counts references
 * and string queries, which shows when the provider is taken, asked and let go. A handler must
 * outlive the info object it is given to, because the info's destructor still releases the
 * provider it holds. The periodic refresh is observed in real time by running the message loop.
 */
#include "qv/GainReductionInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace
{
using Steinberg::tresult;

// The ids are unsigned because a byte such as 0xEA does not fit a signed char, and brace
// initialisation rejects that narrowing. tuid() then gives the char pointer that the query
// functions take.
const unsigned char providerIid[16] { 0x48, 0x3E, 0x61, 0xEA, 0x17, 0x99, 0x44, 0x94, 0x81, 0x99, 0xA3, 0x5A, 0xEB, 0xB3, 0x5E, 0x3C };
const unsigned char gainIid[16] { 0x8E, 0x3C, 0x29, 0x2C, 0x95, 0x92, 0x4F, 0x9D, 0xB2, 0x59, 0x0B, 0x1E, 0x10, 0x0E, 0x41, 0x98 };
const unsigned char handlerIid[16] { 0xC3, 0xB1, 0x7B, 0xC0, 0x2C, 0x17, 0x44, 0x94, 0x80, 0x29, 0x34, 0x02, 0xFB, 0xC4, 0xBB, 0xF8 };
const unsigned char unknownIid[16] { 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46 };
// An id the object has no interface for, so both query functions must refuse it.
const unsigned char otherIid[16] { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };

const char* tuid (const unsigned char (&bytes)[16]) { return reinterpret_cast<const char*> (bytes); }

/** A host's component handler that may offer channel information, counting what the plug-in does with it. */
struct FakeHandler : Presonus::IContextInfoProvider
{
    bool offersProvider = true;
    std::map<std::string, std::u16string> strings;
    // A negative index means the host has none: getContextInfoValue() then answers kResultFalse.
    int index = -1;
    // Starts at 1 for the test's own reference, so 2 means the info object holds exactly one.
    int refs = 1;
    int stringQueries = 0;

    tresult PLUGIN_API queryInterface (const Steinberg::TUID queried, void** obj) override
    {
        // Ids are raw bytes that may contain zeros, so all 16 are compared instead of treating
        // them as text.
        if (offersProvider && std::memcmp (queried, providerIid, 16) == 0)
        {
            // The caller receives its own reference along with the pointer and has to give it back
            // through release().
            addRef();
            *obj = static_cast<Presonus::IContextInfoProvider*> (this);
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return (Steinberg::uint32) ++refs; }
    // Only counts. The handlers live on the stack, so no count may lead to a delete.
    Steinberg::uint32 PLUGIN_API release() override { return (Steinberg::uint32) --refs; }

    tresult PLUGIN_API getContextInfoValue (Steinberg::int32& value, Steinberg::FIDString id) override
    {
        if (std::string (id) == "index" && index >= 0)
        {
            value = index;
            return Steinberg::kResultOk;
        }
        return Steinberg::kResultFalse;
    }

    tresult PLUGIN_API getContextInfoString (Steinberg::Vst::TChar* string, Steinberg::int32 maxCharCount, Steinberg::FIDString id) override
    {
        // Counted before the lookup, so a question for a missing string counts too. The timing
        // test needs this, as it sets an id but no name.
        ++stringQueries;
        const auto found = strings.find (id);
        if (found == strings.end())
            return Steinberg::kResultFalse;
        const auto n = std::min<size_t> (found->second.size(), (size_t) maxCharCount);
        std::memcpy (string, found->second.data(), n * sizeof (char16_t));
        string[n] = 0;
        return Steinberg::kResultOk;
    }
};
} // namespace

TEST (GainReductionInfo, ReportsNegatedReductionAboveTheThreshold)
{
    float value = 0.0f;
    // The callback captures value by reference, so one info object sees each new reading the loop
    // assigns.
    qv::GainReductionInfo info ([&] { return value; });

    // A reduction of exactly 0.05 still reads as 0, while 0.06 comes through negated. That
    // expectation is a float literal because the reading is a float widened to double, which
    // differs from the double -0.06 by more than EXPECT_DOUBLE_EQ allows.
    const std::pair<float, double> cases[] { { 6.0f, -6.0 }, { 0.04f, 0.0 }, { 0.05f, 0.0 }, { 0.06f, -0.06f }, { 0.0f, 0.0 } };
    for (auto [v, expected] : cases)
    {
        value = v;
        EXPECT_DOUBLE_EQ (info.getGainReductionValueInDb(), expected) << v;
    }

    // Without a callback the object must report no reduction instead of calling an empty function.
    qv::GainReductionInfo empty ({});
    EXPECT_EQ (empty.getGainReductionValueInDb(), 0.0);
}

TEST (GainReductionInfo, AnswersOnlyItsInterfaces)
{
    qv::GainReductionInfo info ([] { return 1.0f; });
    void* obj = reinterpret_cast<void*> (1);

    EXPECT_EQ (info.queryIEditController (tuid (gainIid), &obj), 0);
    // Each base can sit at its own address inside the object, and a void pointer is not adjusted
    // when compared, so the query must return the address of the very base asked for.
    EXPECT_EQ (obj, static_cast<Presonus::IGainReductionInfo*> (&info));
    EXPECT_EQ (info.queryIEditController (tuid (handlerIid), &obj), 0);
    EXPECT_EQ (obj, static_cast<Presonus::IContextInfoHandler*> (&info));
    // obj still holds the pointer from the query before, so the null below proves that a refusal
    // clears it.
    EXPECT_EQ (info.queryIEditController (tuid (otherIid), &obj), -1);
    EXPECT_EQ (obj, nullptr);
    EXPECT_EQ (info.queryIEditController (tuid (unknownIid), &obj), -1); // only through queryInterface

    EXPECT_EQ (info.queryInterface (tuid (unknownIid), &obj), 0);
    EXPECT_EQ (obj, static_cast<Presonus::IGainReductionInfo*> (&info));
    EXPECT_EQ (info.queryInterface (tuid (otherIid), &obj), -1);
    // The count stays at 1000 whatever is added or released, so it does not steer the object's
    // lifetime; here the stack does.
    EXPECT_EQ (info.addRef(), 1000u);
    EXPECT_EQ (info.release(), 1000u);
}

TEST (GainReductionInfo, ChannelInformationFromTheHandler)
{
    struct Case
    {
        const char* name;
        bool offers;
        std::u16string id, channelName;
        int index;
        juce::String expectedId; // empty: no key
    };
    // The id comes first; without one, index 3 becomes "#3"; with neither there is no key. In the
    // last case the handler has all three but refuses the interface, so none of them may show.
    const Case cases[] {
        { "id and name", true, u"track-7", u"Lead Vox", -1, "track-7" },
        { "no id, index 3", true, u"", u"Drums", 3, "#3" },
        { "nothing at all", true, u"", u"", -1, "" },
        { "no provider", false, u"x", u"y", 3, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FakeHandler handler;
        handler.offersProvider = c.offers;
        // Empty texts stay out of the map, so the host answers "not found" instead of handing over
        // an empty string.
        if (! c.id.empty())
            handler.strings["id"] = c.id;
        if (! c.channelName.empty())
            handler.strings["name"] = c.channelName;
        handler.index = c.index;

        qv::GainReductionInfo info ({});
        info.setIComponentHandler (&handler);

        // Key 0 is reserved for "no channel", so an id whose hash happens to be 0 gets key 1.
        const int expectedKey = c.expectedId.isEmpty() ? 0 : (c.expectedId.hashCode() == 0 ? 1 : c.expectedId.hashCode());
        EXPECT_EQ (info.getChannelKey(), expectedKey);
        EXPECT_EQ (info.getChannelName(), c.offers ? juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (c.channelName.c_str()))) : juce::String());
        EXPECT_EQ (handler.refs, c.offers ? 2 : 1); // one reference held while it has the provider

        // The host says channel information changed.
        handler.strings["name"] = u"Renamed";
        // Changing the map alone tells the info object nothing; this call makes it ask again.
        // Without a provider the name must stay empty.
        info.notifyContextInfoChange();
        EXPECT_EQ (info.getChannelName(), c.offers ? "Renamed" : "");
    }
}

TEST (GainReductionInfo, ReplacingTheHandlerReleasesTheProviderOnce)
{
    // Declared outside the inner scope so that they outlive the info object, whose destructor
    // still calls release() on one of them.
    FakeHandler first, second, without;
    without.offersProvider = false;
    first.strings["id"] = u"a";
    second.strings["id"] = u"b";

    {
        qv::GainReductionInfo info ({});
        info.setIComponentHandler (&first);
        EXPECT_EQ (first.refs, 2);

        info.setIComponentHandler (&second);
        EXPECT_EQ (first.refs, 1);
        EXPECT_EQ (second.refs, 2);

        // The old provider must be given back even though the new handler offers none to take its
        // place.
        info.setIComponentHandler (&without);
        EXPECT_EQ (second.refs, 1);
        EXPECT_EQ (info.getChannelKey(), juce::String ("b").hashCode()); // the last known channel stays

        info.setIComponentHandler (&second);
        info.setIComponentHandler (nullptr);
        EXPECT_EQ (second.refs, 1);

        // Takes the provider once more so that the destructor has a reference to release.
        info.setIComponentHandler (&second);
    }

    EXPECT_EQ (second.refs, 1); // the destructor lets go too
}

TEST (GainReductionInfo, AsksAgainEverySecondWhileHoldingAProvider)
{
    FakeHandler handler;
    handler.strings["id"] = u"x";
    qv::GainReductionInfo info ({});
    info.setIComponentHandler (&handler);
    // Setting the handler already asks for strings, so only queries beyond this count belong to
    // the periodic refresh.
    const int afterSetup = handler.stringQueries;

    // At one refresh a second, 2300 ms covers those at about 1 s and 2 s, which makes 2 x 2 = 4
    // queries. The upper bound of 6 leaves room for one more refresh but catches faster polling.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (2300);
    EXPECT_GE (handler.stringQueries - afterSetup, 4); // two refreshes, two strings each
    EXPECT_LE (handler.stringQueries - afterSetup, 6);

    info.setIComponentHandler (nullptr);
    const int afterRelease = handler.stringQueries;
    // Longer than one period, so a refresh still running after the release would show up.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1300);
    EXPECT_EQ (handler.stringQueries, afterRelease);
}
