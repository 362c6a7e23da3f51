/*
 * Builds JSON text by appending to strings. The free functions turn one value into its JSON form;
 * the Object methods write a key through key(), append the value to the same body and return the
 * object, so calls can be chained. Strings are checked byte by byte as UTF-8, so input of any
 * encoding still gives valid JSON text.
 */
#include "Json.h"

#include <charconv>
#include <cmath>

namespace render::json
{
namespace
{
/** Length of the valid UTF-8 sequence at `s[i]`, or 0 (overlong forms, surrogates and code points past
    U+10FFFF are not valid). */
size_t utf8Length (std::string_view s, size_t i)
{
    const auto b = [&] (size_t k) { return (unsigned char) s[i + k]; };
    const auto c = b (0);
    // Tests the bounds before reading, so a sequence cut off by the end of the text counts as
    // invalid.
    const auto cont = [&] (size_t k) { return i + k < s.size() && (b (k) & 0xc0) == 0x80; };

    if (c < 0x80)
        return 1;
    // 0xc0 and 0xc1 could only start overlong forms, so two-byte leads begin at 0xc2.
    if (c >= 0xc2 && c <= 0xdf)
        return cont (1) ? 2 : 0;
    if (c >= 0xe0 && c <= 0xef)
    {
        if (! cont (1) || ! cont (2))
            return 0;
        // After 0xe0 a second byte below 0xa0 is overlong; after 0xed one from 0xa0 up encodes a
        // surrogate.
        if ((c == 0xe0 && b (1) < 0xa0) || (c == 0xed && b (1) >= 0xa0))
            return 0;
        return 3;
    }
    if (c >= 0xf0 && c <= 0xf4)
    {
        if (! cont (1) || ! cont (2) || ! cont (3))
            return 0;
        // The same for four bytes: 0xf0 needs at least 0x90, and 0xf4 with 0x90 or more passes
        // U+10FFFF.
        if ((c == 0xf0 && b (1) < 0x90) || (c == 0xf4 && b (1) >= 0x90))
            return 0;
        return 4;
    }
    return 0;
}

void hex4 (std::string& out, unsigned v)
{
    static const char digits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[(v >> shift) & 0xf];
}
} // namespace

std::string string (std::string_view bytes)
{
    std::string out ("\"");
    for (size_t i = 0; i < bytes.size();)
    {
        const auto c = (unsigned char) bytes[i];
        const auto n = utf8Length (bytes, i);
        if (n == 0)
        {
            hex4 (out, 0xdc00u | c);
            ++i;
        }
        else if (c == '"' || c == '\\')
        {
            out += '\\';
            out += (char) c;
            ++i;
        }
        else if (c < 0x20)
        {
            hex4 (out, c);
            ++i;
        }
        else
        {
            out.append (bytes.substr (i, n));
            i += n;
        }
    }
    return out + "\"";
}

std::string number (double value, int decimals)
{
    if (! std::isfinite (value))
        return "null";
    // Rounds halves away from zero before formatting: 0.125 with 2 decimals becomes 12.5, then 13,
    // then 0.13.
    const double scale = std::pow (10.0, decimals);
    double rounded = std::round (value * scale) / scale;
    if (rounded == 0.0)
        rounded = 0.0; // never "-0.00"
    char text[64];
    const auto [end, ec] = std::to_chars (text, text + sizeof text, rounded, std::chars_format::fixed, decimals);
    // A value too long for the buffer also gives null.
    return ec == std::errc() ? std::string (text, end) : std::string ("null");
}

std::string number (const std::optional<double>& value, int decimals)
{
    return value ? number (*value, decimals) : std::string ("null");
}

Object& Object::key (std::string_view k)
{
    // A body of at most one character has no member yet, so no comma goes before the first key.
    if (body.size() > 1)
        body += ',';
    body += string (k);
    body += ':';
    return *this;
}

Object& Object::text (std::string_view k, std::string_view value)
{
    key (k).body += string (value);
    return *this;
}

Object& Object::number (std::string_view k, const std::optional<double>& value, int decimals)
{
    key (k).body += json::number (value, decimals);
    return *this;
}

Object& Object::integer (std::string_view k, std::int64_t value)
{
    key (k).body += std::to_string (value);
    return *this;
}

Object& Object::boolean (std::string_view k, bool value)
{
    key (k).body += value ? "true" : "false";
    return *this;
}

Object& Object::raw (std::string_view k, const std::string& json)
{
    // The text goes in unescaped and unchecked, so it must already be one complete JSON value.
    key (k).body += json;
    return *this;
}
} // namespace render::json
