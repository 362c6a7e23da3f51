#include "StateReader.h"

#include <cstdint>

namespace statereader
{
namespace
{
bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isNameChar (char c)
{
    const auto u = (unsigned char) c;
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == ':' || u == '.'
        || u == '-' || u >= 0x80;
}

void appendUtf8 (std::string& out, std::uint32_t cp)
{
    if (cp == 0 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return;

    if (cp < 0x80)
    {
        out += (char) cp;
    }
    else if (cp < 0x800)
    {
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
            bool ok = name.size() > (hex ? 2u : 1u);
            for (size_t k = hex ? 2 : 1; k < name.size() && ok; ++k)
            {
                const char c = name[k];
                const int digit = (c >= '0' && c <= '9') ? c - '0'
                                : hex && (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                : hex && (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
                ok = digit >= 0 && cp <= 0x10ffff;
                cp = cp * (hex ? 16u : 10u) + (std::uint32_t) (digit < 0 ? 0 : digit);
            }
            if (! ok)
            {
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

        i = semicolon;
    }

    return out;
}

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
} // namespace statereader
