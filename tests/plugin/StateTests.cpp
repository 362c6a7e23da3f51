/*
 * Checks how the processor's state is written to and read from a block of bytes. Blocks come from
 * the processor itself, from XML that `wrap` frames by hand, or from a stored fixture; `load`
 * hands them to a processor and `valuesOf` reads every parameter back for comparison as one map.
 * Most tests first set values with `setAll`, so that a parameter the block should not touch can be
 * seen to keep its value.
 */
#include "tests/Helpers.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>

#ifndef ZI_TEST_FIXTURES
 #error "ZI_TEST_FIXTURES must name the fixtures folder"
#endif

namespace
{
// `valuesOf` dereferences the lookup of each id, so every entry must name an existing parameter.
// One left out here would never be compared.
const char* const ids[] { "bypass", "style", "thr", "ratio", "att", "rel", "color", "mix", "makeup", "sc", "auto", "learn" };

using Values = std::map<std::string, float>;

// Reads the values in each parameter's own units, not normalised to 0..1, so they compare directly
// with the numbers written in the XML.
Values valuesOf (CompProcessor& p)
{
    Values v;
    for (auto* id : ids)
        v[id] = p.apvts.getRawParameterValue (id)->load();
    return v;
}

// Needs exactly the keys in `ids`, because whole maps are compared. The stored 0.1.0 session is
// checked against these same numbers, so changing one here breaks that test.
const Values nonDefaults { { "bypass", 1 }, { "style", 2 }, { "thr", -31.5f }, { "ratio", 7.5f }, { "att", 0.35f }, { "rel", 777 }, { "color", 42 }, { "mix", 63 }, { "makeup", -4.5f }, { "sc", 155 }, { "auto", 0 }, { "learn", 1 } };

void setAll (CompProcessor& p, const Values& values)
{
    for (auto& [id, v] : values)
        setRaw (p.apvts, id.c_str(), v);
}

/** The framework's binary wrapping of an XML text: magic, length, text, zero. */
constexpr int kTrueLength = std::numeric_limits<int>::min();

// `lengthField` changes only the number written in the header; the text and its zero always go in
// whole. The default is a sentinel, which leaves 0 and -5 free to be written as real, wrong
// lengths.
juce::MemoryBlock wrap (const juce::String& xml, int lengthField = kTrueLength)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    const auto bytes = xml.toUTF8();
    // Counts bytes without the terminator: `<ZIDovuzovodi/>` gives 15, and a block of 4 + 4 + 15 +
    // 1 = 24 bytes.
    const int size = (int) xml.getNumBytesAsUTF8();
    out.writeInt (lengthField == kTrueLength ? size : lengthField);
    out.write (bytes.getAddress(), (size_t) size);
    out.writeByte (0);
    // The stream may grow the block beyond what it has written. Flushing trims it to the exact
    // size before it is returned, and the tests rely on that size.
    out.flush();
    return block;
}

void load (CompProcessor& p, const juce::MemoryBlock& block) { p.setStateInformation (block.getData(), (int) block.getSize()); }
} // namespace

TEST (State, RoundTripOfAllTwelveValues)
{
    CompProcessor a;
    setAll (a, nonDefaults);
    juce::MemoryBlock block;
    a.getStateInformation (block);

    // The stored layout: magic, length = size - 9, one-line XML with the parameter tree, a zero byte.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (block.getData()), 0x21324356u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (block.getData(), 4)), block.getSize() - 9);
    // Skips the 4-byte magic and 4-byte length; the string ends at the block's zero byte.
    const juce::String text (static_cast<const char*> (block.getData()) + 8);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << text;
    EXPECT_TRUE (text.contains ("<ZIDovuzovodi>")) << text;
    EXPECT_FALSE (text.containsChar ('\n'));

    CompProcessor b;
    load (b, block);
    EXPECT_EQ (valuesOf (b), valuesOf (a));
    // Agreement with `a` alone would also pass if `a` had altered the values when they were set.
    EXPECT_EQ (valuesOf (b), nonDefaults);
}

TEST (State, AcceptedVariations)
{
    struct Case
    {
        const char* name;
        juce::String xml;
        Values expectChanged; // everything else stays at the values set before loading
    };
    const Case cases[] {
        { "root tag in another case", "<zidovuzovodi><PARAM id=\"thr\" value=\"-40\"/></zidovuzovodi>", { { "thr", -40 } } },
        { "only two parameters", "<ZIDovuzovodi><PARAM id=\"thr\" value=\"-12\"/><PARAM id=\"ratio\" value=\"8\"/></ZIDovuzovodi>", { { "thr", -12 }, { "ratio", 8 } } },
        { "a PARAM without value takes the default", "<ZIDovuzovodi><PARAM id=\"thr\"/></ZIDovuzovodi>", { { "thr", -18 } } },
        { "unknown ids and other children are ignored",
          "<ZIDovuzovodi><PARAM id=\"nosuch\" value=\"3\"/><OTHER/><PARAM id=\"mix\" value=\"20\"/></ZIDovuzovodi>",
          { { "mix", 20 } } },
        { "values out of range are limited", "<ZIDovuzovodi><PARAM id=\"sc\" value=\"9000\"/></ZIDovuzovodi>", { { "sc", 400 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CompProcessor p;
        setAll (p, nonDefaults);
        load (p, wrap (c.xml));

        // Starts from the values set before loading, so a parameter missing from the XML must keep
        // its own: `rel` stays 777. One present without a value does not: `thr` goes from -31.5 to
        // -18.
        auto expected = nonDefaults;
        for (auto& [id, v] : c.expectChanged)
            expected[id] = v;
        EXPECT_EQ (valuesOf (p), expected);

        // The tree keeps its own spelling, so what is saved next is the usual layout.
        juce::MemoryBlock again;
        p.getStateInformation (again);
        EXPECT_TRUE (juce::String (static_cast<const char*> (again.getData()) + 8).contains ("<ZIDovuzovodi>"));
    }
}

TEST (State, WhatIsLoadedIsWhatIsSavedNext)
{
    // A repeated attribute or a non-number must not leave the stored tree saying one thing while the
    // parameter holds another.
    CompProcessor p;
    load (p, wrap ("<ZIDovuzovodi><PARAM id=\"thr\" value=\"-40\" value=\"-10\"/><PARAM id=\"rel\" value=\"nan\"/>"
                   "<PARAM id=\"att\" value=\"12ms\"/></ZIDovuzovodi>"));
    const auto loaded = valuesOf (p);
    EXPECT_EQ (loaded.at ("thr"), -40.0f);
    EXPECT_EQ (loaded.at ("rel"), 150.0f);
    EXPECT_EQ (loaded.at ("att"), 12.0f);

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    CompProcessor q;
    load (q, saved);
    EXPECT_EQ (valuesOf (q), loaded);
}

TEST (State, OverlongLengthFieldReadsToTheEndOfTheData)
{
    CompProcessor p;
    // Only 58 bytes of text follow the header, so reading must stop at the size passed in, not at
    // the claimed 100000.
    auto block = wrap ("<ZIDovuzovodi><PARAM id=\"rel\" value=\"321\"/></ZIDovuzovodi>", 100000);
    block.setSize (block.getSize() - 1); // and no terminating zero either
    load (p, block);
    EXPECT_EQ (valuesOf (p)["rel"], 321.0f);
}

TEST (State, GarbageChangesNothing)
{
    // The fixed seed gives the same bytes on every run, so a failing block number can be
    // reproduced.
    std::mt19937 random (7);
    std::vector<juce::MemoryBlock> blocks;
    blocks.emplace_back();
    blocks.push_back (wrap ("<Other><PARAM id=\"thr\" value=\"-40\"/></Other>"));
    blocks.push_back (wrap ("<ZIDovuzovodi><PARAM id=\"thr\" value=\"-40\"/>")); // unclosed
    blocks.push_back (wrap ("not xml at all"));
    blocks.push_back (wrap ("<ZIDovuzovodi/>", 0));
    blocks.push_back (wrap ("<ZIDovuzovodi/>", -5));
    // 8 bytes are just a header's worth, and 9 add a single byte after it.
    for (int n : { 1, 8, 9, 64, 4096 })
    {
        juce::MemoryBlock b ((size_t) n);
        for (size_t i = 0; i < b.getSize(); ++i)
            b[i] = (char) random();
        blocks.push_back (b);
    }
    auto truncated = wrap ("<ZIDovuzovodi><PARAM id=\"thr\" value=\"-40\"/></ZIDovuzovodi>");
    // Keeps a valid magic and a length of 58 with no text behind them.
    truncated.setSize (8);
    blocks.push_back (truncated);

    for (size_t i = 0; i < blocks.size(); ++i)
    {
        // A new processor for each block keeps one block's effect from hiding or causing another's
        // failure.
        CompProcessor p;
        setAll (p, nonDefaults);
        load (p, blocks[i]);
        EXPECT_EQ (valuesOf (p), nonDefaults) << "block " << i;
    }

    CompProcessor p;
    setAll (p, nonDefaults);
    p.setStateInformation (nullptr, 0);
    EXPECT_EQ (valuesOf (p), nonDefaults);
}

TEST (State, FrozenSessionFromTheFirstReleaseStillLoads)
{
    // Saved by version 0.1.0 with the values below; every later version must load it to the same values.
    juce::MemoryBlock frozen;
    ASSERT_TRUE (juce::File (ZI_TEST_FIXTURES).getChildFile ("state-0.1.0.bin").loadFileAsData (frozen));

    CompProcessor p;
    load (p, frozen);
    EXPECT_EQ (valuesOf (p), nonDefaults);
}
