/*
 * Paints the buttons, selectors and rotary knobs and supplies their default colours. The
 * constructor fills the colour table, and the draw methods look most control colours up through
 * the component, so a colour set on one component overrides the default. The button background
 * branches on one property and the button text on another, so the two variants combine freely. No
 * drawing state is kept between calls: geometry is worked out afresh from the current size each
 * time.
 */
#include "Look.h"

namespace qv
{
namespace
{
// Keeps a width or height from going negative when a component is smaller than its insets.
float atLeastZero (float v) { return std::max (v, 0.0f); }

void drawFlatBackground (juce::Graphics& g, juce::Button& button, juce::Colour base, bool highlighted, bool down)
{
    const auto w = (float) button.getWidth(), h = (float) button.getHeight();
    // The 0.75 inset keeps the 0.7-pixel outline, which is centred on this edge, inside the
    // component.
    const juce::Rectangle<float> body (0.75f, 0.75f, atLeastZero (w - 1.5f), atLeastZero (h - 1.5f));

    // The disabled fade comes before the brightening; a press outranks hovering, so a button that
    // is both gets 0.12 and not 0.06.
    auto fill = button.isEnabled() ? base : base.withMultipliedAlpha (0.5f);
    if (highlighted || down)
        fill = fill.brighter (down ? 0.12f : 0.06f);

    g.setColour (fill);
    g.fillRoundedRectangle (body, 6.0f);

    g.setColour (button.getToggleState() ? juce::Colour (0x59FFFFFF) : kCream.withAlpha ((juce::uint8) 0x52));
    g.drawRoundedRectangle (body, 6.0f, 0.7f);
}

void drawRaisedBackground (juce::Graphics& g, juce::Button& button, juce::Colour base, bool highlighted, bool down)
{
    const auto w = (float) button.getWidth(), h = (float) button.getHeight();
    const bool toggled = button.getToggleState();

    const float bw = atLeastZero (w - 1.0f);
    // One pixel goes to the side insets and one more to the shadow below. A 30-pixel button gets a
    // 28-pixel body from 0.5 to 28.5, with its shadow reaching 29.5.
    const float bh = atLeastZero (atLeastZero (h - 1.0f) - 1.0f);
    // Half the body height caps the radius, so a low button ends in half circles: a body 8 pixels
    // high gets corners of 4.
    const float corner = std::min (bh / 2.0f, 6.0f);

    auto colour = button.isEnabled() ? base : base.withMultipliedAlpha (0.5f);
    if (highlighted && ! down)
        colour = colour.brighter (0.08f);

    float y0 = 0.5f;
    if (! down)
    {
        // The shadow is the body's shape moved down one pixel, so only its lower rim shows once
        // the body is painted over it. A pressed button has none, which makes it look sunk.
        g.setColour (juce::Colour (0x61000000));
        g.fillRoundedRectangle ({ 0.5f, 1.5f, bw, bh }, corner);
    }
    else
    {
        y0 = 1.0f; // pressed: the body sinks by half a pixel
    }

    const auto light = colour.brighter (toggled ? 0.14f : 0.13f);
    const auto dark = colour.darker (toggled ? 0.14f : 0.2f);
    // Pressing swaps the gradient's ends, so the light seems to come from below.
    g.setGradientFill (juce::ColourGradient (down ? dark : light, 0.0f, y0, down ? light : dark, 0.0f, y0 + bh, false));
    g.fillRoundedRectangle ({ 0.5f, y0, bw, bh }, corner);

    if (! down)
    {
        // A thin light line along the top edge only.
        const juce::Graphics::ScopedSaveState saved (g);
        // The clip cuts the full outline drawn below down to its top strip. The saved state
        // restores the clip at the end of this block; otherwise the final outline would be cut off
        // too.
        g.reduceClipRegion (juce::Rectangle<float> (0.5f, 0.5f, bw, std::max (corner, 2.0f)).toNearestInt());
        g.setColour (juce::Colour (toggled ? 0x38FFFFFFu : 0x12FFFFFFu));
        g.drawRoundedRectangle ({ 1.1f, 1.1f, atLeastZero (bw - 1.2f), atLeastZero (bh - 1.2f) }, corner, 1.0f);
    }

    const auto outline = button.findColour (juce::ComboBox::outlineColourId);
    // A toggled button gets a fully transparent outline, so its fill alone marks the edge.
    g.setColour (toggled ? outline.withAlpha ((juce::uint8) 0) : outline);
    g.drawRoundedRectangle ({ 0.5f, y0, bw, bh }, corner, 1.0f);
}
} // namespace

Look::Look()
{
    setColour (juce::Slider::textBoxTextColourId, kCream);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::textColourId, kCream);
    setColour (juce::ComboBox::backgroundColourId, kPanel);
    setColour (juce::ComboBox::textColourId, kCream);
    setColour (juce::ComboBox::outlineColourId, kCyan.withAlpha ((juce::uint8) 0x80));
    setColour (juce::ComboBox::arrowColourId, kCyan);
    setColour (juce::PopupMenu::backgroundColourId, kPanel);
    setColour (juce::PopupMenu::textColourId, kCream);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, kCyan.withAlpha ((juce::uint8) 0x4C));
    setColour (juce::TextButton::buttonColourId, kPanel);
    setColour (juce::TextButton::buttonOnColourId, kCyan);
    setColour (juce::TextButton::textColourOffId, kCream);
    // Toggled buttons are filled with kCyan, so their text changes from kCream to kBg to stand out
    // against it.
    setColour (juce::TextButton::textColourOnId, kBg);
    setColour (juce::ComboBox::buttonColourId, kPanel);
}

void Look::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                 bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    if (button.getProperties().contains ("qvFlat"))
        drawFlatBackground (g, button, backgroundColour, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
    else
        drawRaisedBackground (g, button, backgroundColour, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
}

void Look::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown)
{
    // Buttons without the power symbol keep the framework's own text drawing.
    if (! button.getProperties().contains ("qvPower"))
    {
        LookAndFeel_V4::drawButtonText (g, button, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
        return;
    }

    const auto w = (float) button.getWidth(), h = (float) button.getHeight();
    const bool toggled = button.getToggleState();

    // The symbol's diameter is at most 13 and leaves 10 pixels of the height free. A 28-pixel
    // button gives d = 13 and a centre at (15.5, 14.5), so the ring spans 9 to 22 across and the
    // text area starts at 25.
    const float d = std::min (h - 10.0f, 13.0f);
    const float r = d / 2.0f;
    const float cx = 9.0f + r, cy = h / 2.0f + 0.5f;

    g.setColour (toggled ? juce::Colours::white : kCyan);
    juce::Path ring;
    // Angles run clockwise from twelve o'clock, so starting at 0.62 and stopping 0.62 short of a
    // full turn leaves a gap at the top, where the upright bar below passes through.
    ring.addCentredArc (cx, cy, r, r, 0.0f, 0.62f, juce::MathConstants<float>::twoPi - 0.62f, true);
    g.strokePath (ring, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.drawLine (cx, cy - r - 1.5f, cx, cy - 0.5f, 1.6f);

    g.setColour (button.findColour (toggled ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId));
    g.setFont (getTextButtonFont (button, button.getHeight()));
    const auto left = d + 12.0f;
    // The label is centred in the space between the symbol and a 5-pixel right margin, not in the
    // whole button, and is shortened with an ellipsis if it does not fit.
    g.drawText (button.getButtonText(), juce::Rectangle<float> (left, 0.0f, atLeastZero (atLeastZero (w - left) - 5.0f), h),
                juce::Justification::centred, true);
}

void Look::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const juce::Rectangle<float> body (0.75f, 0.75f, atLeastZero ((float) width - 1.5f), atLeastZero ((float) height - 1.5f));
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (body, 5.0f);
    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (body, 5.0f, 0.7f);

    const auto w = (float) width, mid = (float) height / 2.0f;
    juce::Path chevron;
    // The chevron is 8 pixels wide and 4 high, placed from the right edge: in a 90-pixel box it
    // runs from x = 71 to 79.
    chevron.startNewSubPath (w - 19.0f, mid - 2.0f);
    chevron.lineTo (w - 15.0f, mid + 2.0f);
    chevron.lineTo (w - 11.0f, mid - 2.0f);
    // Replaces the colour's own alpha, so the arrow dims when the box is disabled whatever colour
    // was set.
    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha ((juce::uint8) (box.isEnabled() ? 0xE6 : 0x33)));
    g.strokePath (chevron, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void Look::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float pos, float a0, float a1,
                             juce::Slider& slider)
{
    const auto area = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (6.0f);
    // The smaller side decides, so the knob stays round and centred in an oblong area. An 80 by 80
    // cell gives size 68, a body radius r0 of 23, and r1 and rt of 31; the 5-pixel track then
    // covers radii 28.5 to 33.5, clear of the body and inside the 34 available.
    const float size = std::min (area.getWidth(), area.getHeight());
    const float cx = area.getCentreX(), cy = area.getCentreY();
    const float r0 = (size - 22.0f) / 2.0f; // body
    const float r1 = r0 + 8.0f;             // drop shadow
    const float rt = size / 2.0f - 3.0f;    // track
    // pos is the proportion from 0 to 1, so 0.5 points midway between the start and end angles.
    const float angle = a0 + pos * (a1 - a0);

    // Drop shadow, a little below the body.
    {
        juce::ColourGradient shadow (juce::Colour (0x99000000), cx, cy + 3.5f, juce::Colours::transparentBlack, cx, cy + 3.5f + r1, true);
        // The extra stop sits just inside the body's edge, so the shadow stays fairly dense under
        // the body and fades to nothing only in the visible rim.
        shadow.addColour ((r0 / r1) * 0.92f, juce::Colour (0x73000000));
        g.setGradientFill (shadow);
        g.fillEllipse (cx - r1, cy + 3.5f - r1, 2.0f * r1, 2.0f * r1);
    }

    const juce::PathStrokeType arcStroke (5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (cx, cy, rt, rt, 0.0f, a0, a1, true);
    g.setColour (kPanel.brighter (0.25f));
    g.strokePath (track, arcStroke);

    juce::Path value;
    value.addCentredArc (cx, cy, rt, rt, 0.0f, a0, angle, true);
    // Checks for a colour set on this slider itself, because findColour alone would fall back to
    // the look's default fill instead of kCyan.
    g.setColour (slider.isColourSpecified (juce::Slider::rotarySliderFillColourId) ? slider.findColour (juce::Slider::rotarySliderFillColourId)
                                                                                   : kCyan);
    g.strokePath (value, arcStroke);

    // Body.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF4A546C), cx, cy - r0, juce::Colour (0xFF07090D), cx, cy + r0, false));
    g.fillEllipse (cx - r0, cy - r0, 2.0f * r0, 2.0f * r0);

    // Cap with its bezel.
    const float bezel = std::max (r0 * 0.11f, 2.0f);
    // Equals r0 less the bezel. With r0 = 23 the bezel is 2.53 and the cap radius 20.47; on small
    // knobs the bezel stops shrinking at 2 pixels.
    const float r2 = (2.0f * r0 - 2.0f * bezel) / 2.0f;
    {
        // The radial gradient starts up and to the left of the centre, so the cap looks lit from
        // that side.
        juce::ColourGradient cap (juce::Colour (0xFF353D52), cx - 0.4f * r2, cy - 0.55f * r2, juce::Colour (0xFF10131C),
                                  cx + 0.5f * r2, cy + 1.05f * r2, true);
        cap.addColour (0.55, juce::Colour (0xFF1C2130));
        g.setGradientFill (cap);
        g.fillEllipse (cx - r0 + bezel, cy - r0 + bezel, 2.0f * r2, 2.0f * r2);
    }

    // Inset by 0.8 so that the 1.2-pixel rim strokes stay within the cap. The light arc is centred
    // on twelve o'clock, the dark one on six.
    const float rr = r2 - 0.8f;
    juce::Path upper, lower;
    upper.addCentredArc (cx, cy, rr, rr, 0.0f, -1.25f, 1.25f, true);
    lower.addCentredArc (cx, cy, rr, rr, 0.0f, juce::MathConstants<float>::pi - 1.1f, juce::MathConstants<float>::pi + 1.1f, true);
    g.setColour (juce::Colour (0x29FFFFFF));
    g.strokePath (upper, juce::PathStrokeType (1.2f));
    g.setColour (juce::Colour (0x59000000));
    g.strokePath (lower, juce::PathStrokeType (1.2f));

    // Pointer, in a frame turned to the value; negative y points to twelve o'clock.
    const auto frame = juce::AffineTransform::rotation (angle).translated (cx, cy);
    juce::Path pointerShadow, pointer;
    // The shadow extends one pixel beyond the pointer at each end and 1.1 at each side. For r2 =
    // 20 it spans y from -18 to -6, the pointer from -17 to -7; both turn through the same frame,
    // so they stay aligned at any angle.
    pointerShadow.addRoundedRectangle (-2.6f, 2.0f - r2, 5.2f, r2 / 2.0f + 2.0f, 2.6f);
    pointer.addRoundedRectangle (-1.5f, 3.0f - r2, 3.0f, r2 / 2.0f, 1.5f);
    g.setColour (juce::Colour (0x73000000));
    g.fillPath (pointerShadow, frame);
    g.setColour (kCream);
    g.fillPath (pointer, frame);
}
} // namespace qv
