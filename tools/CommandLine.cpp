/*
 * Turns command-line text into processor settings. arguments gathers the words after the program
 * name; applySetting looks up the parameter, reads the text as a choice or a number, checks it and
 * passes on the 0 to 1 value. Bad input leaves through fail, which throws before anything is set.
 */
#include "CommandLine.h"

namespace tools
{
void fail (const juce::String& message)
{
    throw Failure { message };
}

juce::StringArray arguments (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    return args;
}

void applySetting (CompProcessor& processor, const juce::String& id, const juce::String& text)
{
    auto* p = processor.apvts.getParameter (id);
    if (p == nullptr)
        fail ("unknown parameter '" + id + "' (see --help)");

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p))
    {
        int index = choice->choices.indexOf (text, true);

        // Names win: digits count as an index when no name matched, ignoring case.
        if (index < 0 && text.isNotEmpty() && text.containsOnly ("0123456789"))
            index = text.getIntValue();

        if (index < 0 || index >= choice->choices.size())
            fail ("'" + text + "' is not a choice of " + id + " (" + choice->choices.joinIntoString (", ") + ")");

        p->setValueNotifyingHost (p->convertTo0to1 ((float) index));
        return;
    }

    const auto parsed = params::parseNumber (text.trim().toStdString());
    if (! parsed)
        fail ("'" + text + "' is not a number for " + id);
    const double value = *parsed;

    const auto& range = p->getNormalisableRange();

    // NaN would slip through both range comparisons, so finiteness is tested first.
    if (! std::isfinite (value) || value < range.start || value > range.end)
        fail (id + " must be within " + juce::String (range.start) + " .. " + juce::String (range.end) + ", not "
              + text);

    p->setValueNotifyingHost (p->convertTo0to1 ((float) value));
}

} // namespace tools
