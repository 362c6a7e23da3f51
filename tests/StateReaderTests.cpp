/*
 * Pins down what parse() accepts and returns: well-formed XML gives the root's tag and its direct
 * PARAM children in document order, while the damaged inputs tried here give an empty result. Ids
 * and values are compared as text, with no conversion to numbers. Where a document is expected,
 * ASSERT_TRUE comes before the first dereference, since it leaves the test at once on an empty
 * result.
 */
#include "Source/StateReader.h"

#include <gtest/gtest.h>

#include <string>

using statereader::parse;

TEST (StateReader, ReadsWhatTheProcessorSaves)
{
    const auto doc = parse ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ZIDovuzovodi><PARAM id=\"att\" value=\"0.3499999940395355\"/>"
                            "<PARAM id=\"thr\" value=\"-31.5\"/></ZIDovuzovodi>");
    ASSERT_TRUE (doc);
    EXPECT_EQ (doc->rootTag, "ZIDovuzovodi");
    ASSERT_EQ (doc->params.size(), 2u);
    EXPECT_EQ (doc->params[0].id, "att");
    EXPECT_EQ (doc->params[0].value, "0.3499999940395355");
    EXPECT_EQ (doc->params[1].id, "thr");
    EXPECT_EQ (doc->params[1].value, "-31.5");
}

TEST (StateReader, WellFormedVariations)
{
    struct Case
    {
        const char* name;
        // Not a char pointer, because the last case holds a zero byte: its explicit length of 37
        // is 28 characters of document, the zero and 8 of garbage.
        std::string xml;
        // Expected ids and values in order; nullopt means the attribute is absent, which differs
        // from an empty value.
        std::vector<std::pair<std::string, std::optional<std::string>>> params;
    };
    // Every case needs a root called Root, as the loop checks that tag for all of them.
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
        // Stops here on a wrong count, so the indexing below stays within both lists.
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
    std::string deep = "<Root>";
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";
    EXPECT_FALSE (parse (deep)); // unclosed, and no recursion to run out of stack on

    // Goes on with the same string: the 200000 closing tags match the opening ones already parsed
    // above as an unclosed document.
    for (int i = 0; i < 200000; ++i)
        deep += "</a>";
    deep += "</Root>";
    const auto doc = parse (deep);
    ASSERT_TRUE (doc);
    // The nested elements are called a, not PARAM, so none is collected.
    EXPECT_TRUE (doc->params.empty());
}
