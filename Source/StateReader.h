#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/**
    Reads the XML text of a stored plug-in state: the root element's name and, for each "PARAM" child,
    its "id" and "value" attributes. Nothing else of the document is kept.

    Host sessions come from disk and may be damaged, so this reader is written to survive anything:
    one pass over the text, no recursion, no reads past the end. A document that is not well formed
    where it matters (no root element, a tag left open, an unterminated comment or quote) gives nothing.
*/
namespace statereader
{
struct Param
{
    std::string id;
    std::optional<std::string> value; // absent when the element has no "value" attribute
};

struct Document
{
    std::string rootTag;
    std::vector<Param> params; // in document order
};

std::optional<Document> parse (std::string_view text);
} // namespace statereader
