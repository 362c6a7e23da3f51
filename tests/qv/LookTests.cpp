#include "qv/Look.h"
#include "tests/Helpers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
struct Canvas
{
    juce::Image image;
    juce::Graphics g;

    Canvas (int w, int h, juce::Colour background = juce::Colours::transparentBlack)
        : image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType()), g (image)
    {
        g.fillAll (background);
    }

    juce::Colour at (float x, float y) const { return image.getPixelAt ((int) x, (int) y); }
};

::testing::AssertionResult looksLike (juce::Colour actual, juce::Colour expected, int tolerance = 24)
{
    if (near (actual, expected, tolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.toDisplayString (true) << " is not near " << expected.toDisplayString (true);
}

constexpr float kStart = juce::MathConstants<float>::pi * 1.2f;
constexpr float kEnd = juce::MathConstants<float>::pi * 2.8f;
} // namespace

TEST (Look, KnobArcAndPointer)
{
    qv::Look look;
    juce::Slider slider;

    // 104 x 104: area reduced by 6 -> D = 92, centre 52, track radius 43, cap radius about 31.
    for (float pos : { 0.0f, 0.5f, 1.0f })
    {
        SCOPED_TRACE (pos);
        Canvas c (104, 104, qv::kBg);
        look.drawRotarySlider (c.g, 0, 0, 104, 104, pos, kStart, kEnd, slider);

        const float angle = kStart + pos * (kEnd - kStart);
        auto onTrack = [] (float a) { return juce::Point<float> (52.0f + 43.0f * std::sin (a), 52.0f - 43.0f * std::cos (a)); };

        // Just behind the value's end the arc is cyan (at pos 0 there is no arc yet); beyond it the track.
        if (pos > 0.0f)
        {
            EXPECT_TRUE (looksLike (c.at (onTrack (angle - 0.15f).x, onTrack (angle - 0.15f).y), qv::kCyan));
        }
        if (pos < 1.0f)
        {
            EXPECT_TRUE (looksLike (c.at (onTrack (angle + 0.25f).x, onTrack (angle + 0.25f).y), qv::kPanel.brighter (0.25f), 16));
        }

        // The cream pointer lies along the value's direction, halfway out on the cap.
        const juce::Point<float> pointer (52.0f + 20.0f * std::sin (angle), 52.0f - 20.0f * std::cos (angle));
        EXPECT_TRUE (looksLike (c.at (pointer.x, pointer.y), qv::kCream, 30));
        const juce::Point<float> opposite (52.0f - 20.0f * std::sin (angle), 52.0f + 20.0f * std::cos (angle));
        EXPECT_FALSE (near (c.at (opposite.x, opposite.y), qv::kCream, 60));
    }

    // A colour the slider sets itself wins over the look's cyan.
    slider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::red);
    Canvas c (104, 104, qv::kBg);
    look.drawRotarySlider (c.g, 0, 0, 104, 104, 1.0f, kStart, kEnd, slider);
    EXPECT_TRUE (looksLike (c.at (52.0f, 52.0f - 43.0f), juce::Colours::red, 40));
}

TEST (Look, RaisedButtonStates)
{
    qv::Look look;
    juce::TextButton button ("X");
    button.setLookAndFeel (&look);
    button.setSize (92, 28);

    auto draw = [&] (bool toggled, bool highlighted, bool down, bool enabled, juce::Colour background = juce::Colours::transparentBlack) {
        button.setToggleState (toggled, juce::dontSendNotification);
        button.setEnabled (enabled);
        Canvas c (92, 28, background);
        const auto base = button.findColour (toggled ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId);
        look.drawButtonBackground (c.g, button, base, highlighted, down);
        return c.image;
    };

    const auto up = draw (false, false, false, true);
    const auto hover = draw (false, true, false, true);
    const auto down = draw (false, false, true, true);
    const auto toggled = draw (true, false, false, true);
    const auto disabled = draw (false, false, false, false);

    // Hover lightens the body; pressing inverts the gradient (top darker than bottom) and drops the shadow.
    EXPECT_GT (hover.getPixelAt (46, 14).getBrightness(), up.getPixelAt (46, 14).getBrightness());
    EXPECT_GT (up.getPixelAt (46, 4).getBrightness(), up.getPixelAt (46, 24).getBrightness());
    EXPECT_LT (down.getPixelAt (46, 4).getBrightness(), down.getPixelAt (46, 24).getBrightness());
    // On white, the shadow darkens the bottom row of a raised button; a pressed one casts none.
    const auto upOnWhite = draw (false, false, false, true, juce::Colours::white);
    const auto downOnWhite = draw (false, false, true, true, juce::Colours::white);
    EXPECT_LT (upOnWhite.getPixelAt (46, 27).getBrightness() + 0.1f, downOnWhite.getPixelAt (46, 27).getBrightness());

    // The cyan outline shows on the left edge of an untoggled button, not on a toggled one.
    const auto edge = up.getPixelAt (0, 14);
    EXPECT_GT (edge.getGreen(), edge.getRed() + 30);
    EXPECT_TRUE (looksLike (toggled.getPixelAt (0, 14), toggled.getPixelAt (2, 14), 40));
    EXPECT_TRUE (looksLike (toggled.getPixelAt (46, 14), qv::kCyan, 40));

    // Disabled: the body at half alpha over its shadow (0x61): 1 - (1 - 0.38)(1 - 0.5) = 0.69.
    EXPECT_NEAR (disabled.getPixelAt (46, 14).getAlpha(), 176, 6);
    EXPECT_EQ (up.getPixelAt (46, 14).getAlpha(), 255);

    button.setLookAndFeel (nullptr);
}

TEST (Look, FlatPowerButton)
{
    qv::Look look;
    juce::TextButton button ("BYPASS");
    button.getProperties().set ("qvFlat", true);
    button.getProperties().set ("qvPower", true);
    button.setColour (juce::TextButton::buttonOnColourId, qv::kBlue);
    button.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    button.setLookAndFeel (&look);
    button.setSize (98, 24);

    for (bool on : { false, true })
    {
        SCOPED_TRACE (on);
        button.setToggleState (on, juce::dontSendNotification);
        Canvas c (98, 24, qv::kBg);
        look.drawButtonBackground (c.g, button, button.findColour (on ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId), false, false);
        look.drawButtonText (c.g, button, false, false);

        // Icon: d = 13, r = 6.5, centre (15.5, 12.5); the ring's lowest point and the stem's top.
        const auto ringColour = on ? juce::Colours::white : qv::kCyan;
        EXPECT_TRUE (looksLike (c.at (15.5f, 18.5f), ringColour, 70));
        EXPECT_TRUE (looksLike (c.at (15.5f, 6.5f), ringColour, 70));
        // The ring is open at the top beside the stem.
        EXPECT_FALSE (near (c.at (13.0f, 6.3f), ringColour, 60));
        // Flat body: the toggled fill is the on colour, unshaded.
        EXPECT_TRUE (looksLike (c.at (90.0f, 12.0f), on ? qv::kBlue : qv::kPanel, 12));
    }

    button.setLookAndFeel (nullptr);
}

TEST (Look, SelectorArrowFadesWhenDisabled)
{
    qv::Look look;
    juce::ComboBox box;
    box.setLookAndFeel (&look);
    box.setSize (92, 26);

    for (bool enabled : { true, false })
    {
        SCOPED_TRACE (enabled);
        box.setEnabled (enabled);
        Canvas c (92, 26);
        look.drawComboBox (c.g, 92, 26, false, 0, 0, 0, 0, box);

        // The chevron's bottom point (77, 15) and the body colour away from it.
        const auto arrow = c.at (77.0f, 15.0f);
        EXPECT_GT (arrow.getGreen(), arrow.getRed() + (enabled ? 60 : 5));
        EXPECT_TRUE (looksLike (c.at (30.0f, 13.0f), qv::kPanel, 4));
        EXPECT_EQ (c.at (30.0f, 13.0f).getAlpha(), 255);
    }

    box.setLookAndFeel (nullptr);
}
