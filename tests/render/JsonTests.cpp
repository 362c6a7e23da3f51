/*
 * Pins the exact text of the JSON writer: strings that carry arbitrary bytes, numbers with a fixed
 * count of decimals, and objects built by chained calls. Whole strings are compared, so a change
 * in spacing, escape style or field order fails here.
 */
#include "render/Json.h"

#include <gtest/gtest.h>

TEST (Json, StringsHoldEveryByteOfAName)
{
    const struct
    {
        std::string bytes, json;
    } cases[] {
        { "plain.wav", "\"plain.wav\"" },
        { "quote\" back\\slash", "\"quote\\\" back\\\\slash\"" },
        { "tab\tnewline\n", "\"tab\\u0009newline\\u000a\"" },
        { "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5\"" }, // UTF-8 as it is
        { "bad-\xff\xfe.wav", "\"bad-\\udcff\\udcfe.wav\"" },                                             // not UTF-8
        { "cut \xc3", "\"cut \\udcc3\"" },                                                                // a sequence cut short
        { "over\xc0\xaflong", "\"over\\udcc0\\udcaflong\"" },                                             // an overlong '/'
        { "surrogate \xed\xa0\x80", "\"surrogate \\udced\\udca0\\udc80\"" },                              // UTF-16 halves are not UTF-8
    };
    for (const auto& c : cases)
        EXPECT_EQ (render::json::string (c.bytes), c.json);
}

TEST (Json, NumbersInOneFormat)
{
    EXPECT_EQ (render::json::number (-18.0, 1), "-18.0");
    EXPECT_EQ (render::json::number (4.0, 2), "4.00");
    EXPECT_EQ (render::json::number (150.0, 0), "150");
    EXPECT_EQ (render::json::number (-0.004, 2), "0.00"); // never "-0.00"
    EXPECT_EQ (render::json::number (2.345, 2), "2.35");
    // JSON has no infinity, so it is written as null, just like a missing value.
    EXPECT_EQ (render::json::number (-std::numeric_limits<double>::infinity(), 2), "null");
    EXPECT_EQ (render::json::number (std::nullopt, 2), "null");

    render::json::Object o;
    // Fields appear in call order, and raw() inserts its text unquoted, so the caller must pass
    // valid JSON.
    o.text ("a", "x").number ("b", 1.5, 1).integer ("c", -3).boolean ("d", false).raw ("e", "[]");
    EXPECT_EQ (o.str(), "{\"a\":\"x\",\"b\":1.5,\"c\":-3,\"d\":false,\"e\":[]}");
}
