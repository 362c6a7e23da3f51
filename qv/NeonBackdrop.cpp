/*
 * Blends translucent layers over whatever the graphics context already holds, so the order of the
 * calls decides what covers what. The entry point derives anchor points from the area's edges at
 * fixed pixel offsets and passes them to two helpers, one for radial light and one for bundles of
 * curves. Each helper sets the context's fill before it draws.
 */
#include "NeonBackdrop.h"

#include "Palette.h"

#include <cmath>

namespace qv
{
namespace
{
// Dims the glows and waves together, but not the bottom fade or the halo: a glow of 0.32 peaks at
// alpha 0.176.
constexpr float kIntensity = 0.55f;
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

void glow (juce::Graphics& g, juce::Rectangle<float> area, float cx, float cy, float radius, juce::Colour colour, float alpha)
{
    // The second point sets the radius, where the alpha reaches zero, so filling the whole area
    // shows no edge.
    juce::ColourGradient gradient (colour.withAlpha (alpha), cx, cy, colour.withAlpha ((juce::uint8) 0), cx + radius, cy, true);
    gradient.addColour (0.5, colour.withAlpha (0.3f * alpha));
    g.setGradientFill (gradient);
    g.fillRect (area);
}

/** A fan of n wavy lines from a to b: ribbons between pairs of lines, then the lines themselves. */
void waveBundle (juce::Graphics& g, juce::Point<float> a, juce::Point<float> b, float amp, float freq, float phase, int n,
                 float spread, float intensity)
{
    const auto d = b - a;
    const float len = std::max (std::hypot (d.x, d.y), 1.0f);
    const juce::Point<float> u (-d.y / len, d.x / len);

    auto point = [&] (int j, float s) {
        // Needs n of at least 2, as one line would give 0 / 0. With n = 6 and a spread of 34, the
        // offset runs from -17 to 17.
        const float t = (float) j / (float) (n - 1);
        const float offset = (t - 0.5f) * spread;
        const float ph = 2.0f * t;
        // Zero at both ends, so the lines meet at a and b. kPi lies slightly above pi, so the sine
        // at s = 1 can fall just below zero, where pow would give NaN without the clamp.
        const float envelope = std::pow (std::max (0.0f, std::sin (kPi * s)), 1.3f);
        const float v = envelope * amp * std::sin (0.9f * t + kTwoPi * freq * s + phase)
            + offset * envelope * (1.0f + 0.35f * std::sin (5.0f * s + ph));
        return a + d * s + u * v;
    };

    const auto violet = kViolet;
    for (int j = 0; j + 1 < n; j += 2)
    {
        juce::Path ribbon;
        ribbon.startNewSubPath (point (j, 0.0f));
        for (int i = 1; i <= 120; ++i)
            ribbon.lineTo (point (j, (float) i / 120.0f));
        for (int i = 120; i >= 0; --i)
            ribbon.lineTo (point (j + 1, (float) i / 120.0f));
        ribbon.closeSubPath();

        g.setGradientFill (juce::ColourGradient (kCyan.withAlpha (0.1f * intensity), a, violet.withAlpha (0.16f * intensity), b, false));
        g.fillPath (ribbon);
    }

    const auto middle = violet.interpolatedWith (kCyan, 0.35f);
    for (int j = 0; j < n; ++j)
    {
        juce::Path line;
        line.startNewSubPath (point (j, 0.0f));
        for (int i = 1; i <= 160; ++i)
            line.lineTo (point (j, (float) i / 160.0f));

        const bool bright = j == 0 || j == 3;
        juce::ColourGradient gradient (kCyan.withAlpha ((bright ? 0.9f : 0.45f) * intensity), a,
                                       violet.withAlpha ((bright ? 1.0f : 0.6f) * intensity), b, false);
        gradient.addColour (0.45, middle.withAlpha ((bright ? 1.0f : 0.5f) * intensity));

        if (bright)
        {
            // A copy, because multiplyOpacity works in place and the thin line drawn on top needs
            // the full strength.
            auto halo = gradient;
            halo.multiplyOpacity (0.16f);
            g.setGradientFill (halo);
            g.strokePath (line, juce::PathStrokeType (5.0f));
        }

        g.setGradientFill (gradient);
        g.strokePath (line, juce::PathStrokeType (bright ? 1.3f : 0.7f));
    }
}
} // namespace

void paintNeonBackdrop (juce::Graphics& g, juce::Rectangle<float> area)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const float right = x + w, bottom = y + h, k = kIntensity;

    glow (g, area, x - 40.0f, bottom - 125.0f, 200.0f, kCyan, 0.18f * k);
    glow (g, area, x + 30.0f, bottom - 35.0f, 230.0f, kViolet, 0.32f * k);
    glow (g, area, right - 90.0f, y - 40.0f, 250.0f, kViolet, 0.24f * k);
    glow (g, area, right - 300.0f, y - 60.0f, 200.0f, kCyan, 0.08f * k);

    // Drawn between the glows and the waves, so it darkens only the former.
    g.setGradientFill (juce::ColourGradient (kBg.withAlpha ((juce::uint8) 0), 0.0f, bottom - 44.0f, kBg, 0.0f, bottom - 2.0f, false));
    g.fillRect (juce::Rectangle<float> (x, bottom - 44.0f, w, 44.0f));

    waveBundle (g, { x - 50.0f, bottom - 90.0f }, { x + 186.0f, bottom - 14.0f }, 10.0f, 0.62f, 2.5f, 6, 34.0f, 0.85f * k);
    waveBundle (g, { right - 330.0f, y + 34.0f }, { right + 40.0f, y + 2.0f }, 11.0f, 1.0f, 0.3f, 6, 16.0f, 0.8f * k);

    // A dark halo behind the logo column.
    juce::ColourGradient halo (juce::Colour (0xEB10131C), x + 95.0f, y + h / 2.0f, kBg.withAlpha ((juce::uint8) 0),
                               x + 135.0f + 95.0f, y + h / 2.0f, true);
    // Holds alpha 0xCC out to about 84 of the 135 pixels, then fades to nothing. The literals
    // repeat kBg's RGB and must change with it.
    halo.addColour (0.62, juce::Colour (0xCC10131C));
    g.setGradientFill (halo);
    g.fillRect (area);
}
} // namespace qv
