#include "ScaledEditor.h"

#include <algorithm>
#include <limits>

namespace qv
{
namespace
{
/** C's atoi, without its undefined overflow: white space, an optional sign, then digits up to the first
    other character; no digits gives 0, and more digits than an int holds saturate. */
int leadingInteger (const char* text)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;

    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;

    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = std::min (value * 10 + (*text - '0'), (long long) std::numeric_limits<int>::max());

    return (int) (negative ? -value : value);
}

/** The stored percentage, read as C's atoi reads it; a file that cannot be read counts as empty. Only
    the first bytes are looked at, so a huge or binary file costs nothing and means 100 %. */
int storedPercentage()
{
    const auto file = uiScaleFile();
    if (! file.existsAsFile())
        return 0;

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return 0;

    char head[64] {};
    const auto read = in.read (head, (int) sizeof (head) - 1);
    if (read <= 0)
        return 0;

    return leadingInteger (head);
}

int percentOf (float scale) { return juce::roundToInt (scale * 100.0f); }
} // namespace

juce::File uiScaleFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support")
        .getChildFile ("Quorvel Audio")
        .getChildFile ("window-size.txt");
}

ScaledEditor::ScaledEditor (juce::AudioProcessor& owner, juce::AudioProcessorEditor* editor)
    : AudioProcessorEditor (owner), content (editor)
{
    addAndMakeVisible (scaler);
    scaler.addAndMakeVisible (*content);

    scaleButton.setColour (juce::TextButton::buttonColourId, kPanel);
    scaleButton.setColour (juce::TextButton::textColourOffId, kCream.withAlpha ((juce::uint8) 0xB2));
    scaleButton.setTooltip ("Window size");
    scaleButton.onClick = [this] {
        scale = scale > 0.9f ? 0.85f : (scale > 0.8f ? 0.75f : 1.0f);

        // A failed write only loses the remembered size.
        const auto file = uiScaleFile();
        file.getParentDirectory().createDirectory();
        file.replaceWithText (juce::String (percentOf (scale)), false, false, nullptr);
        apply();
    };
    addAndMakeVisible (scaleButton);

    const int stored = storedPercentage();
    scale = stored == 85 ? 0.85f : (stored == 75 ? 0.75f : 1.0f);
    apply();
}

void ScaledEditor::apply()
{
    applying = true;

    content->setBounds (0, 0, content->getWidth(), content->getHeight());
    scaler.setBounds (content->getBounds());
    scaler.setTransform (juce::AffineTransform (scale, 0.0f, 0.0f, 0.0f, scale, (float) kBarHeight));
    scaleButton.setButtonText (juce::String (percentOf (scale)) + "%");

    // Rounded to nearest, halves to even, as the display would show a half pixel.
    const auto w = (int) std::nearbyint ((double) content->getWidth() * scale);
    const auto h = (int) std::nearbyint ((double) content->getHeight() * scale) + kBarHeight;
    setSize (w, h);
    scaleButton.toFront (false);

    applying = false;
}

void ScaledEditor::paint (juce::Graphics& g)
{
    g.fillAll (kBg);
    g.setColour (kCream.withAlpha ((juce::uint8) 0x0F));
    g.fillRect (0, kBarHeight - 1, getWidth(), 1);
}

void ScaledEditor::resized()
{
    scaleButton.setBounds (getWidth() - 50, 4, 44, 18);
}

void ScaledEditor::childBoundsChanged (juce::Component* child)
{
    if (child == content.get() && ! applying)
        apply();
}
} // namespace qv
