/*
 * Checks the reading of saved plug-in state at two levels: parse, which turns XML text into a root
 * tag and a list of id and value strings, and readBlock, which unwraps the binary block, checks
 * the root and gives one entry per known parameter. The helpers wrapped and state build blocks,
 * including deliberately wrong ones, for the last test. Most checks are tables of named cases,
 * where an empty optional stands for input that must be refused.
 */
#include "Source/StateReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

using statereader::parse;

namespace
{
constexpr std::uint32_t kMagic = 0x21324356; // "VC2!"

/** The framework's binary wrapping of a state's XML text: magic, length, text, a zero byte. The length
    field is the text's own unless given. */
std::string wrapped (const std::string& xml, std::optional<std::int32_t> lengthField = {}, std::uint32_t magic = kMagic)
{
    // Writes the lowest byte first whatever the machine's own order, so kMagic comes out as 56 43
    // 32 21, the characters VC2!.
    auto littleEndian = [] (std::uint32_t v) {
        return std::string { (char) (v & 0xff), (char) ((v >> 8) & 0xff), (char) ((v >> 16) & 0xff), (char) (v >> 24) };
    };
    // The length counts the text alone, without the closing zero: 5 characters of XML make a block
    // of 4 + 4 + 5 + 1 = 14 bytes.
    return littleEndian (magic) + littleEndian ((std::uint32_t) lengthField.value_or ((std::int32_t) xml.size())) + xml + '\0';
}

// The default root is the tag the last test passes to readBlock; another name makes a block for
// the root checks.
std::string state (const std::string& params, const char* root = "ZIDovuzovodi")
{
    return std::string ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<") + root + ">" + params + "</" + root + ">";
}
} // namespace

TEST (StateReader, ReadsWhatTheProcessorSaves)
{
    const auto doc = parse ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ZIDovuzovodi><PARAM id=\"att\" value=\"0.3499999940395355\"/>"
                            "<PARAM id=\"thr\" value=\"-31.5\"/></ZIDovuzovodi>");
    // An ASSERT leaves the test at once, so the lines below never dereference an empty result. The
    // size check protects the indexing in the same way.
    ASSERT_TRUE (doc);
    EXPECT_EQ (doc->rootTag, "ZIDovuzovodi");
    ASSERT_EQ (doc->params.size(), 2u);
    EXPECT_EQ (doc->params[0].id, "att");
    // parse hands values over as text, so all the digits must come back unchanged; turning them
    // into numbers is left to readBlock.
    EXPECT_EQ (doc->params[0].value, "0.3499999940395355");
    EXPECT_EQ (doc->params[1].id, "thr");
    EXPECT_EQ (doc->params[1].value, "-31.5");
}

TEST (StateReader, WellFormedVariations)
{
    struct Case
    {
        const char* name;
        std::string xml;
        // The inner optional separates a PARAM that has no value attribute from one that has a
        // value.
        std::vector<std::pair<std::string, std::optional<std::string>>> params;
    };
    // An unknown entity stays as written, while &#x41; and &#66; become A and B. A repeated
    // attribute keeps its first value, the opposite of a repeated parameter in readBlock. The zero
    // byte case gives its length, 28 characters of XML, the zero and 8 of garbage, because a plain
    // literal would be cut at the zero.
    const Case cases[] {
        { "empty root", "<Root/>", {} },
        { "no value attribute", "<Root><PARAM id=\"thr\"/></Root>", { { "thr", std::nullopt } } },
        { "single quotes, spaces, entities", "<Root >\n <PARAM  value = '&lt;1&amp;2&#x41;&#66;&unknown;' id='a&quot;b' />\n</Root >", { { "a\"b", "<1&2AB&unknown;" } } },
        { "first of repeated attributes", "<Root><PARAM id=\"x\" value=\"1\" value=\"2\" id=\"y\"/></Root>", { { "x", "1" } } },
        { "comments, CDATA, instructions and text between",
          "<!-- saved --><?pi x?><!DOCTYPE r><Root>text<!-- <PARAM id=\"no\"/> --><![CDATA[<PARAM id=\"no\"/>]]><?p <PARAM id=\"no\"/>?>"
          "<PARAM id=\"yes\" value=\"1\"/></Root>",
          { { "yes", "1" } } },
        { "only direct PARAM children with an id count",
          "<Root><PARAM id=\"a\" value=\"1\"><PARAM id=\"nested\" value=\"2\"/></PARAM><Other id=\"o\"/><PARAM value=\"3\"/></Root>",
          { { "a", "1" } } },
        { "text ends at a zero byte", std::string ("<Root><PARAM id=\"a\"/></Root>\0<garbage", 37), { { "a", std::nullopt } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto doc = parse (c.xml);
        ASSERT_TRUE (doc);
        EXPECT_EQ (doc->rootTag, "Root");
        ASSERT_EQ (doc->params.size(), c.params.size());
        for (size_t i = 0; i < c.params.size(); ++i)
        {
            EXPECT_EQ (doc->params[i].id, c.params[i].first);
            EXPECT_EQ (doc->params[i].value, c.params[i].second);
        }
    }
}

TEST (StateReader, DamagedDocumentsGiveNothing)
{
    // Several of these hold a complete PARAM before the damage. The whole document must still be
    // refused, so that a caller never gets a partial list.
    const char* cases[] {
        "",
        "   ",
        "not xml",
        "<",
        "<Root",
        "<Root>",                        // never closed
        "<Root><PARAM id=\"a\"/>",       // never closed
        "<Root><PARAM id=\"a\"></Root>", // the child swallows the root's close
        "<Root><PARAM id=\"a/></Root>",  // unterminated quote
        "<Root><!-- open comment <PARAM id=\"a\"/></Root>",
        "<!-- open comment <Root/>",
        "<Root><PARAM id=a/></Root>", // unquoted attribute
        "<Root><PARAM id/></Root>",
        "<?xml version=\"1.0\"",
        "< Root/>",
    };

    for (const auto* xml : cases)
        EXPECT_FALSE (parse (xml)) << xml;
}

TEST (StateReader, DeepNestingAndLongInputStayLinear)
{
    // At 200000 levels, a reader that called itself for each nested element would be likely to
    // exhaust the stack.
    std::string deep = "<Root>";
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";
    EXPECT_FALSE (parse (deep)); // unclosed, and no recursion to run out of stack on

    // Closing the same string shows that the refusal above came from the missing end tags and not
    // from the depth.
    for (int i = 0; i < 200000; ++i)
        deep += "</a>";
    deep += "</Root>";
    const auto doc = parse (deep);
    ASSERT_TRUE (doc);
    EXPECT_TRUE (doc->params.empty());
}

TEST (StateReader, BlocksAndTheValuesTheyGiveEachParameter)
{
    using Kind = statereader::Entry::Kind;
    struct Expected
    {
        Kind kind;
        // Compared only when the kind is set; keep and reset carry no expected number.
        double value = 0.0;
    };
    struct Case
    {
        const char* name;
        std::string block;
        // An empty optional means the whole block is refused, which differs from a block that is
        // read but names few parameters.
        std::optional<std::map<std::string, Expected>> read; // parameters not named keep their values
    };

    const auto two = state ("<PARAM id=\"thr\" value=\"-31.5\"/><PARAM id=\"ratio\" value=\"8\"/>");
    const std::map<std::string, Expected> twoRead { { "thr", { Kind::set, -31.5 } }, { "ratio", { Kind::set, 8.0 } } };
    // The claimed length runs far past the data and no zero marks the end, so the reader has only
    // the size it is given to stop at.
    auto cut = wrapped (two, 100000);
    cut.pop_back(); // no terminating zero either

    // The changed magic differs in a single bit. A value without any number still counts as set,
    // to 0, whereas a missing value attribute gives reset.
    const Case cases[] {
        { "as saved", wrapped (two), twoRead },
        { "another magic number", wrapped (two, {}, kMagic ^ 0x01000000u), std::nullopt },
        { "length field 0", wrapped (two, 0), std::nullopt },
        { "length field negative", wrapped (two, -1), std::nullopt },
        { "length field the most negative", wrapped (two, INT32_MIN), std::nullopt },
        { "length field beyond the data: read to its end", cut, twoRead },
        { "only the 8 bytes of magic and length", wrapped (two).substr (0, 8), std::nullopt },
        { "root in another case", wrapped (state ("<PARAM id=\"thr\" value=\"-3\"/>", "zidovuzovodi")), { { { "thr", { Kind::set, -3.0 } } } } },
        { "another root", wrapped (state ("<PARAM id=\"thr\" value=\"-3\"/>", "Other")), std::nullopt },
        { "no value: the default", wrapped (state ("<PARAM id=\"thr\"/>")), { { { "thr", { Kind::reset } } } } },
        // Values are read as the framework reads a number: white space and a plus sign before it, anything after it.
        { "a leading plus", wrapped (state ("<PARAM id=\"thr\" value=\"+12.5\"/>")), { { { "thr", { Kind::set, 12.5 } } } } },
        { "leading white space", wrapped (state ("<PARAM id=\"thr\" value=\" \t\r\n-12\"/>")), { { { "thr", { Kind::set, -12.0 } } } } },
        { "a unit after the number", wrapped (state ("<PARAM id=\"att\" value=\"12ms\"/>")), { { { "att", { Kind::set, 12.0 } } } } },
        { "no number", wrapped (state ("<PARAM id=\"att\" value=\"fast\"/>")), { { { "att", { Kind::set, 0.0 } } } } },
        // A parameter named twice takes its last entry, with or without a value.
        { "named twice", wrapped (state ("<PARAM id=\"thr\" value=\"-40\"/><PARAM id=\"mix\" value=\"20\"/><PARAM id=\"thr\" value=\"-10\"/>")), { { { "thr", { Kind::set, -10.0 } }, { "mix", { Kind::set, 20.0 } } } } },
        { "named twice, the last without a value", wrapped (state ("<PARAM id=\"thr\" value=\"-40\"/><PARAM id=\"thr\"/>")), { { { "thr", { Kind::reset } } } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The size travels with the pointer because a block holds zero bytes inside its length
        // field and cannot be treated as a C string.
        const auto entries = statereader::readBlock (c.block.data(), c.block.size(), "ZIDovuzovodi");
        ASSERT_EQ (entries.has_value(), c.read.has_value());
        // A correctly refused block has no entries to look at.
        if (! entries)
            continue;

        // Walks the whole parameter table, not just the expected names, so an entry that should
        // have been left alone is caught too. Entries sit in the order of params::kAll.
        for (int i = 0; i < params::kCount; ++i)
        {
            const std::string id = params::kAll[(size_t) i].id;
            const auto& got = (*entries)[(size_t) i];
            const auto expected = c.read->find (id);
            EXPECT_EQ (got.kind, expected == c.read->end() ? Kind::keep : expected->second.kind) << id;
            // EXPECT_EQ carries on after a failure, so a parameter wrongly marked set can reach
            // this line with no expectation; the second test avoids dereferencing end().
            if (got.kind == Kind::set && expected != c.read->end())
                EXPECT_EQ (got.value, expected->second.value) << id;
        }
    }
}
