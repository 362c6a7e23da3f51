#pragma once

// What the command-line tools share: a one-line failure that ends the program, and setting the
// processor's parameters from text as a host would.

#include "Source/Processor.h"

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

/** Sets parameter `id` from `text` in its own units, or a choice from its index or name, through the
    parameter's normalised value so the range snaps it. Unknown ids and values outside the range fail. */
void applySetting (CompProcessor& processor, const juce::String& id, const juce::String& text);
} // namespace tools
