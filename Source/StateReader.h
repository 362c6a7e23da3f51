#pragma once

#include "Parameters.h"

#include <array>
#include <cstddef>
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

/** What a stored block asks of one parameter. */
struct Entry
{
    enum Kind
    {
        keep,  // no usable entry: the parameter keeps its value
        reset, // an entry without a value: the parameter's default
        set    // the value to take, in the parameter's own units (the parameter clamps and snaps it)
    };

    Kind kind = keep;
    double value = 0.0;
};

/** Unwraps the framework's binary state layout (magic, length, XML text) and reads what it says about
    each parameter, in the parameter table's order; of two entries for one parameter the last counts.
    A length beyond the data reads to the end of the data. Gives nothing when the block is not a state
    whose root is `rootTag` (compared ignoring ASCII case). */
std::optional<std::array<Entry, params::kCount>> readBlock (const void* data, std::size_t size, std::string_view rootTag);
} // namespace statereader
