#pragma once

#include "Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qv
{
/**
    The look of every knob, button and selector in a qv editor: raised or flat buttons with an optional
    power symbol, a rounded selector with a chevron, and a machined rotary knob with a value arc.

    Two component property keys choose button variants: "qvFlat" draws the button flat, "qvPower"
    lays its text out beside a power symbol. Only the presence of a key counts.
*/
class Look : public juce::LookAndFeel_V4
{
public:
    Look();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
};
} // namespace qv
