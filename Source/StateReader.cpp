/*
 * Turns a binary state block into one Entry per parameter, which state::restore then applies.
 * readBlock checks the eight-byte header, passes the text behind it to parse, and matches the
 * resulting Param list against the parameter table. parse hands the text to a Reader, which moves
 * one position forward over a view of it and copies out the strings it keeps. Failure at any stage
 * comes back as an empty optional, so a block damaged halfway yields no partial result.
 */
#include "StateReader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace statereader
{
namespace
{
bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isNameChar (char c)
{
    // Plain char may be signed, and bytes from 0x80 up would then be negative and fail the last
    // test. Those bytes are accepted without further checks, which keeps UTF-8 names in one piece.
    const auto u = (unsigned char) c;
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == ':' || u == '.'
        || u == '-' || u >= 0x80;
}

void appendUtf8 (std::string& out, std::uint32_t cp)
{
    // Zero, surrogates and values past the Unicode range add nothing, so a reference to one of
    // them vanishes from the decoded text.
    if (cp == 0 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return;

    if (cp < 0x80)
    {
        out += (char) cp;
    }
    else if (cp < 0x800)
    {
        // For example, 0xe9 gives 0xc0 | 3 = 0xc3, then 0x80 | 0x29 = 0xa9.
        out += (char) (0xc0 | (cp >> 6));
        out += (char) (0x80 | (cp & 0x3f));
    }
    else if (cp < 0x10000)
    {
        out += (char) (0xe0 | (cp >> 12));
        out += (char) (0x80 | ((cp >> 6) & 0x3f));
        out += (char) (0x80 | (cp & 0x3f));
    }
    else
    {
        out += (char) (0xf0 | (cp >> 18));
        out += (char) (0x80 | ((cp >> 12) & 0x3f));
        out += (char) (0x80 | ((cp >> 6) & 0x3f));
        out += (char) (0x80 | (cp & 0x3f));
    }
}

/** Attribute text with the five named entities and numeric references resolved; anything else stays as written. */
std::string decode (std::string_view raw)
{
    std::string out;
    out.reserve (raw.size());

    for (size_t i = 0; i < raw.size(); ++i)
    {
        // The semicolon must lie within 12 characters of the ampersand; otherwise the ampersand is
        // ordinary text and is copied like any other character.
        const auto semicolon = raw[i] == '&' ? raw.find (';', i) : std::string_view::npos;
        if (semicolon == std::string_view::npos || semicolon - i > 12)
        {
            out += raw[i];
            continue;
        }

        const auto name = raw.substr (i + 1, semicolon - i - 1);
        if (name == "lt") out += '<';
        else if (name == "gt") out += '>';
        else if (name == "amp") out += '&';
        else if (name == "quot") out += '"';
        else if (name == "apos") out += '\'';
        else if (name.size() > 1 && name[0] == '#')
        {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            std::uint32_t cp = 0;
            // At least one digit must follow the prefix, so "&#x;" is not taken as a reference.
            // For "&#x41;" the loop below computes 4 * 16 + 1 = 65, the letter A.
            bool ok = name.size() > (hex ? 2u : 1u);
            for (size_t k = hex ? 2 : 1; k < name.size() && ok; ++k)
            {
                const char c = name[k];
                const int digit = (c >= '0' && c <= '9') ? c - '0'
                    : hex && (c >= 'a' && c <= 'f')      ? c - 'a' + 10
                    : hex && (c >= 'A' && c <= 'F')      ? c - 'A' + 10
                                                         : -1;
                // The range is tested before the multiplication: cp is at most 0x10ffff there, and
                // 16 times that plus 15 still fits 32 bits. However many digits follow, the value
                // cannot wrap round into a valid code point.
                ok = digit >= 0 && cp <= 0x10ffff;
                cp = cp * (hex ? 16u : 10u) + (std::uint32_t) (digit < 0 ? 0 : digit);
            }
            if (! ok)
            {
                // Only the ampersand is copied here; the loop then goes on with the character
                // after it, so the rest of the malformed reference is copied too.
                out += raw[i];
                continue;
            }
            appendUtf8 (out, cp);
        }
        else
        {
            out += raw[i];
            continue;
        }

        // Stands on the semicolon, and the loop's own increment steps past it.
        i = semicolon;
    }

    return out;
}

// Holds a view, so the text must outlive the reader; the Document it returns owns its strings. The
// position never exceeds the text's size: each step forward follows a bounds check or a successful
// find. startsWith relies on this, because substr throws for a start beyond the end.
class Reader
{
public:
    explicit Reader (std::string_view t) : text (t) {}

    std::optional<Document> document()
    {
        Document doc;

        if (! skipMarkupAndSpace())
            return std::nullopt;

        Tag root;
        if (! readOpenTag (root))
            return std::nullopt;

        doc.rootTag = root.name;

        // A self-closing root is a valid document without parameters. After the root has closed,
        // the remaining text is not looked at.
        if (! root.selfClosing && ! readRootContent (doc))
            return std::nullopt;

        return doc;
    }

private:
    struct Tag
    {
        std::string name;
        bool selfClosing = false;
        std::optional<std::string> id, value;
    };

    bool startsWith (std::string_view s) const { return text.substr (pos, s.size()) == s; }

    bool skipPast (std::string_view terminator)
    {
        const auto at = text.find (terminator, pos);
        if (at == std::string_view::npos)
            return false;
        pos = at + terminator.size();
        return true;
    }

    void skipSpace()
    {
        while (pos < text.size() && isSpace (text[pos]))
            ++pos;
    }

    /** Comments, processing instructions, CDATA and declarations; false when one is left open. */
    bool skipMarkup (bool& skipped)
    {
        // The order of the tests matters: "<!" also matches comments and CDATA, and would end them
        // at the first '>' inside their text.
        skipped = true;
        if (startsWith ("<!--"))
            return skipPast ("-->");
        if (startsWith ("<![CDATA["))
            return skipPast ("]]>");
        if (startsWith ("<?"))
            return skipPast ("?>");
        if (startsWith ("<!"))
            return skipPast (">");
        skipped = false;
        return true;
    }

    bool skipMarkupAndSpace()
    {
        for (;;)
        {
            skipSpace();
            bool skipped = false;
            if (! skipMarkup (skipped))
                return false;
            if (! skipped)
                return true;
        }
    }

    std::string readName()
    {
        const auto start = pos;
        while (pos < text.size() && isNameChar (text[pos]))
            ++pos;
        return std::string (text.substr (start, pos - start));
    }

    /** At '<' of a start tag: reads the name and the attributes this reader cares about. */
    bool readOpenTag (Tag& tag)
    {
        // Text in front of the root element fails here, since only markup and space were skipped
        // before it.
        if (pos >= text.size() || text[pos] != '<')
            return false;
        ++pos;

        tag.name = readName();
        if (tag.name.empty())
            return false;

        for (;;)
        {
            skipSpace();
            if (pos >= text.size())
                return false;

            if (text[pos] == '>')
            {
                ++pos;
                return true;
            }

            if (startsWith ("/>"))
            {
                pos += 2;
                tag.selfClosing = true;
                return true;
            }

            const auto name = readName();
            if (name.empty())
                return false;

            skipSpace();
            if (pos >= text.size() || text[pos] != '=')
                return false;
            ++pos;
            skipSpace();

            if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\''))
                return false;
            const char quote = text[pos++];
            // Searching for the same quote that opened the value lets it contain the other kind of
            // quote, as well as '>' and "/>".
            const auto end = text.find (quote, pos);
            if (end == std::string_view::npos)
                return false;

            const auto raw = text.substr (pos, end - pos);
            pos = end + 1;

            // As with any XML reader here, the first of repeated attributes counts.
            if (name == "id" && ! tag.id)
                tag.id = decode (raw);
            else if (name == "value" && ! tag.value)
                tag.value = decode (raw);
        }
    }

    bool readCloseTag()
    {
        // The name in the closing tag is not compared with the opening one; nesting is tracked by
        // readRootContent's depth alone.
        return skipPast (">");
    }

    /** Everything up to the root's closing tag; nested elements are stepped over with a depth count. */
    bool readRootContent (Document& doc)
    {
        int depth = 0; // elements open inside the root

        for (;;)
        {
            const auto lt = text.find ('<', pos);
            if (lt == std::string_view::npos)
                return false; // the root is never closed
            pos = lt;

            bool skipped = false;
            if (! skipMarkup (skipped))
                return false;
            if (skipped)
                continue;

            if (startsWith ("</"))
            {
                if (! readCloseTag())
                    return false;
                if (depth == 0)
                    return true;
                --depth;
                continue;
            }

            Tag tag;
            if (! readOpenTag (tag))
                return false;

            // Only direct children of the root count. In <S><A><PARAM id="x"/></A></S>, A raises
            // the depth to 1, so the PARAM is passed over; </A> brings it back to 0 and </S> ends
            // the root. A missing value is passed on as absent, which readBlock turns into a
            // reset.
            if (depth == 0 && tag.name == "PARAM" && tag.id)
                doc.params.push_back ({ *tag.id, tag.value });

            if (! tag.selfClosing)
                ++depth;
        }
    }

    std::string_view text;
    size_t pos = 0;
};
} // namespace

std::optional<Document> parse (std::string_view text)
{
    // The text ends at its first zero byte, as a C string would.
    const auto zero = text.find ('\0');
    if (zero != std::string_view::npos)
        text = text.substr (0, zero);

    return Reader (text).document();
}
namespace
{
std::uint32_t littleEndian32 (const unsigned char* p) noexcept
{
    // Assembling the number byte by byte works for any host byte order and any alignment. The
    // caller must have four readable bytes at p. Each byte is widened before shifting, since a
    // promoted int could not hold a high byte shifted by 24.
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}

/** The number a stored value starts with ("12ms" reads as 12, text without a number as 0), independent
    of the host's locale. Out-of-range numbers come back as NaN so that the caller can ignore them. */
double leadingNumber (const std::string& text)
{
    const char* first = text.c_str();
    const char* last = first + text.size();

    // std::from_chars accepts neither leading space nor a plus sign, so both are stepped over
    // first.
    while (first != last && (*first == ' ' || *first == '\t' || *first == '\r' || *first == '\n'))
        ++first;
    if (first != last && *first == '+')
        ++first;

    double value = 0.0;
    const auto result = std::from_chars (first, last, value);

    if (result.ec == std::errc::result_out_of_range)
        return std::numeric_limits<double>::quiet_NaN();

    return result.ec == std::errc() ? value : 0.0;
}

bool equalsIgnoringAsciiCase (std::string_view a, std::string_view b)
{
    auto lower = [] (char c) { return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c; };
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal (a.begin(), a.end(), b.begin(), [&] (char x, char y) { return lower (x) == lower (y); });
}
} // namespace

std::optional<std::array<Entry, params::kCount>> readBlock (const void* data, std::size_t size, std::string_view rootTag)
{
    constexpr std::uint32_t magic = 0x21324356; // "VC2!"
    const auto* bytes = static_cast<const unsigned char*> (data);

    // The size test comes before the magic is read, and also refuses a block that is a header with
    // no text.
    if (bytes == nullptr || size <= 8 || littleEndian32 (bytes) != magic)
        return std::nullopt;

    // Read as signed, a length with its top bit set turns negative and is refused along with zero.
    const auto length = (std::int32_t) littleEndian32 (bytes + 4);
    if (length <= 0)
        return std::nullopt;

    const auto* text = reinterpret_cast<const char*> (bytes + 8);
    // With a size of 108, a stored length of 500 is cut to 100 bytes, while a length of 40 is used
    // as it is. Text cut short before the root's closing tag makes parse fail.
    const auto document = parse ({ text, std::min ((std::size_t) length, size - 8) });
    if (! document || ! equalsIgnoringAsciiCase (document->rootTag, rootTag))
        return std::nullopt;

    // Each entry starts as keep, and the loop changes only those for which the block has something
    // usable. Ids that are not in the parameter table are never looked up and so have no effect.
    std::array<Entry, params::kCount> entries;

    for (int i = 0; i < params::kCount; ++i)
    {
        // Where a block names a parameter twice, the last entry counts, as it does when the framework's
        // parameter tree takes over a stored tree (it connects each child in turn).
        const std::string_view id = params::kAll[(size_t) i].id;
        const auto param = std::find_if (document->params.rbegin(), document->params.rend(),
                                         [id] (const Param& p) { return p.id == id; });
        if (param == document->params.rend())
            continue;

        auto& entry = entries[(size_t) i];
        if (! param->value)
        {
            // A missing value resets the parameter, but an empty or non-numeric one reads as 0 and
            // sets it. A number such as "1e999" arrives as NaN, fails the isfinite test and leaves
            // the entry at keep, as do infinities.
            entry.kind = Entry::reset;
        }
        else if (const double number = leadingNumber (*param->value); std::isfinite (number))
        {
            entry.kind = Entry::set;
            entry.value = number;
        }
    }

    return entries;
}
} // namespace statereader
