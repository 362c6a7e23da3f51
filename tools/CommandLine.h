#pragma once

// What the command-line tools share: a one-line failure that ends the program, and setting the
// processor's parameters from text as a host would.

#include "Source/Processor.h"

#include <optional>

namespace tools
{
/** Thrown to end a tool with a one-line message and a non-zero exit. */
struct Failure
{
    juce::String message;
};

[[noreturn]] void fail (const juce::String& message);

/** The command line after the program name, as text. */
juce::StringArray arguments (int argc, char** argv);

/** The text as one number (an optional sign, decimals, an exponent; nothing else around it but
    spaces), read the same in every locale; nothing if it is not one. Infinities and NaN pass. */
std::optional<double> number (const juce::String& text);

/** Sets parameter `id` from `text` in its own units, or a choice from its index or name, through the
    parameter's normalised value so the range snaps it. Unknown ids and values outside the range fail. */
void applySetting (CompProcessor& processor, const juce::String& id, const juce::String& text);
} // namespace tools
