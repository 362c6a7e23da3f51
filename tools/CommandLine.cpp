#include "CommandLine.h"

#include <charconv>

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

std::optional<double> number (const juce::String& text)
{
    // The whole text must be one number ("--24", "1-2" or "-24e" are not), read the same in every locale.
    auto trimmed = text.trim().toStdString();
    if (trimmed.size() > 1 && trimmed[0] == '+' && trimmed[1] != '-' && trimmed[1] != '+')
        trimmed.erase (0, 1);
    double value = 0.0;
    const auto [end, ec] = std::from_chars (trimmed.data(), trimmed.data() + trimmed.size(), value);
    if (trimmed.empty() || ec != std::errc() || end != trimmed.data() + trimmed.size())
        return std::nullopt;
    return value;
}

void applySetting (CompProcessor& processor, const juce::String& id, const juce::String& text)
{
    auto* p = processor.apvts.getParameter (id);
    if (p == nullptr)
        fail ("unknown parameter '" + id + "' (see --help)");

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p))
    {
        int index = choice->choices.indexOf (text, true);

        if (index < 0 && text.isNotEmpty() && text.containsOnly ("0123456789"))
            index = text.getIntValue();

        if (index < 0 || index >= choice->choices.size())
            fail ("'" + text + "' is not a choice of " + id + " (" + choice->choices.joinIntoString (", ") + ")");

        p->setValueNotifyingHost (p->convertTo0to1 ((float) index));
        return;
    }

    const auto parsed = number (text);
    if (! parsed)
        fail ("'" + text + "' is not a number for " + id);
    const double value = *parsed;

    const auto& range = p->getNormalisableRange();

    if (! std::isfinite (value) || value < range.start || value > range.end)
        fail (id + " must be within " + juce::String (range.start) + " .. " + juce::String (range.end) + ", not "
              + text);

    p->setValueNotifyingHost (p->convertTo0to1 ((float) value));
}

} // namespace tools
