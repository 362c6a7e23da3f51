#pragma once

// The renderer's one JSON writer: strings byte for byte, numbers in one format.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace render::json
{
/** A JSON string holding `bytes` exactly. UTF-8 passes as it is; a byte that is not part of valid UTF-8
    (a file name is only bytes) is written as the escape \udcXX of that byte XX, the convention of
    Python's "surrogateescape", so `os.fsencode (json.loads (...))` gives back the very bytes. */
std::string string (std::string_view bytes);

/** `value` rounded to `decimals` places ("-0.00" written as "0.00"), or null where it is not finite. */
std::string number (double value, int decimals);
std::string number (const std::optional<double>& value, int decimals);

/** An object, its fields written in the order they are added. */
class Object
{
public:
    Object& text (std::string_view key, std::string_view value);
    Object& number (std::string_view key, const std::optional<double>& value, int decimals);
    Object& integer (std::string_view key, std::int64_t value);
    Object& boolean (std::string_view key, bool value);
    /** A value already written as JSON (an object, an array, null). */
    Object& raw (std::string_view key, const std::string& json);

    std::string str() const { return body + "}"; }

private:
    Object& key (std::string_view k);

    std::string body = "{";
};
} // namespace render::json
