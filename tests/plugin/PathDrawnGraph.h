/*
 * Turns the processor's stored levels and gain reduction into one complete picture of the graph.
 * It first builds three paths from the ring of history slots, then paints back to front:
 * background, level fills, grid, threshold, reduction curve, and last the scales and learn text
 * outside the clip. Levels and reduction share one vertical scale in pixels per dB, so every mark
 * is placed by the same arithmetic. It only reads from the processor, and the caller supplies the
 * size and the sideways shift.
 */
#pragma once

#include "Source/Processor.h"
#include "qv/Look.h"

#include <cmath>

/** The history graph as it was drawn before it kept a picture of itself (757baa4, which drew the reference
    pictures in tests/fixtures): every slot of the history a point of a path, filled and stroked at every
    paint, into `g` in the graph's coordinates for a graph of `size`. The reference the graph is held to.

    `dx` draws every slot that far to the right of its place, as the graph's scrolled picture does by less
    than half a device pixel: where the slots then stop short of the plot's edge, the nearest slot's levels
    run on to it. */
inline void paintPathDrawnGraph (juce::Graphics& g, CompProcessor& processor, juce::Point<int> size, float dx = 0.0f)
{
    constexpr int slots = CompEngine::kHistorySlots;
    constexpr float rangeDb = 54.0f;
    const float w = (float) size.x, h = (float) size.y;
    /* Margins are 42 left, 46 right and 10 above and below. A graph of 884 x 194 gives a plot of
       796 x 174, about 3.2 pixels per dB. The clamp keeps a tiny graph from getting a negative
       plot. */
    const float pw = std::max (0.0f, w - 88.0f), ph = std::max (0.0f, h - 20.0f);
    const float scale = ph / rangeDb, yb = 10.0f + ph, xr = 42.0f + pw;

    g.fillAll (qv::kBg);
    g.setColour (qv::kPanel);
    g.fillRoundedRectangle ({ 42.0f, 10.0f, pw, ph }, 6.0f);

    /* Linear level to y, clamped to the plot: 0.1 is -20 dB and lands 20 * scale below the top,
       while anything above 0 dB sits on the top edge. The small cut-off keeps zero away from the
       logarithm. */
    auto levelY = [scale] (float v) {
        const float db = v > 0.00001f ? 20.0f * std::log10 (v) : -100.0f;
        const float depth = db < -rangeDb ? rangeDb : std::max (0.0f, -db);
        return 10.0f + depth * scale;
    };
    /* Reduction is already in positive dB and hangs down from the top edge, held at 24 dB. */
    auto reductionY = [scale] (float gr) { return 10.0f + scale * std::min (24.0f, gr); };

    const auto& engine = processor.engine;
    const auto& history = engine.history();
    const int p = history.historyPos();
    /* Index 0 is the slot at the history position and is drawn leftmost; the modulo wraps the
       ring, so the slot just before that position ends up rightmost. */
    auto at = [&] (float (LevelHistory::*slot) (int) const noexcept, int i) { return (history.*slot) ((p + i) % slots); };
    /* Dividing by slots - 1 puts the first and last slots exactly on the plot's edges when dx is
       0. */
    auto x = [&] (int i) { return (float) i * pw / (float) (slots - 1) + 42.0f + dx; };
    const float start = dx > 0.0f ? 42.0f : x (0), end = dx < 0.0f ? xr : x (slots - 1);

    juce::Path input, output, reduction;
    input.startNewSubPath (start, yb);
    output.startNewSubPath (start, yb);
    reduction.startNewSubPath (start, reductionY (at (&LevelHistory::historyGr, 0)));
    input.lineTo (start, levelY (at (&LevelHistory::historyIn, 0)));
    output.lineTo (start, levelY (at (&LevelHistory::historyOut, 0)));
    /* Slot 0 is already in the paths when they start at its own x. With a positive dx they start
       at the plot's edge instead, so slot 0 is added here and its level runs flat up to it. */
    for (int i = start == x (0) ? 1 : 0; i < slots; ++i)
    {
        input.lineTo (x (i), levelY (at (&LevelHistory::historyIn, i)));
        output.lineTo (x (i), levelY (at (&LevelHistory::historyOut, i)));
        reduction.lineTo (x (i), reductionY (at (&LevelHistory::historyGr, i)));
    }
    /* True only for a negative dx, where the last slot falls short of the right edge. */
    if (end != x (slots - 1))
    {
        input.lineTo (end, levelY (at (&LevelHistory::historyIn, slots - 1)));
        output.lineTo (end, levelY (at (&LevelHistory::historyOut, slots - 1)));
        reduction.lineTo (end, reductionY (at (&LevelHistory::historyGr, slots - 1)));
    }
    /* The two level paths are closed along the bottom to be filled; the reduction path stays open
       because it is only stroked. */
    input.lineTo (end, yb);
    input.closeSubPath();
    output.lineTo (end, yb);
    output.closeSubPath();

    /* Folds two layers, cyan over the panel colour at alpha 0x8C, into one colour, so the output
       needs a single fill. For 0xBF the alpha is 0.749 + 0.251 * 0.549, about 0.887. The channels
       are divided by it because a Colour holds values that are not premultiplied. */
    auto outputComposite = [] (int cyanAlpha) {
        const float a1 = 0x8C / 255.0f, a2 = (float) cyanAlpha / 255.0f;
        const float alpha = a2 + (1.0f - a2) * a1;
        auto channel = [&] (juce::uint8 cyan, juce::uint8 panel) { return (a2 * (float) cyan / 255.0f + (1.0f - a2) * a1 * (float) panel / 255.0f) / alpha; };
        return juce::Colour::fromFloatRGBA (channel (qv::kCyan.getRed(), qv::kPanel.getRed()), channel (qv::kCyan.getGreen(), qv::kPanel.getGreen()),
                                            channel (qv::kCyan.getBlue(), qv::kPanel.getBlue()), alpha);
    };

    {
        const juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (42, 10, juce::roundToInt (pw), juce::roundToInt (ph));

        g.setColour (juce::Colour (0xD9FF9F43));
        /* The input goes first, so it shows at full strength only where it rises above the output. */
        g.fillPath (input);
        g.setGradientFill (juce::ColourGradient (outputComposite (0xBF), 0.0f, 10.0f, outputComposite (0x2E), 0.0f, yb, false));
        g.fillPath (output);

        g.setColour (qv::kCream.withAlpha ((juce::uint8) 0x1A));
        for (int d = 6; d <= 48; d += 6)
            g.fillRect (juce::Rectangle<float> (42.0f, 10.0f + (float) d * scale, pw, 1.0f));

        const float t = processor.apvts.getRawParameterValue ("thr")->load();
        const float depth = t < -rangeDb ? rangeDb : std::max (0.0f, -t);
        /* Half a pixel up centres the one pixel line on the threshold. */
        const float yt = 10.0f + depth * scale - 0.5f;
        g.setColour (qv::kCream.withAlpha ((juce::uint8) 0xB2));
        for (float xd = 42.0f; xd < xr; xd += 8.0f)
            g.fillRect (juce::Rectangle<float> (xd, yt, 4.0f, 1.0f));

        g.setColour (qv::kCream);
        g.strokePath (reduction, juce::PathStrokeType (1.6f));
    }

    g.setFont (qv::makeFont (10.0f));
    g.setColour (qv::kCream.withAlpha ((juce::uint8) 0x99));
    for (int d : { 6, 18, 30, 42 })
        g.drawText ("-" + juce::String (d), juce::Rectangle<float> (12.0f, 10.0f + (float) d * scale - 7.0f, 26.0f, 14.0f), juce::Justification::centredRight, true);
    g.setColour (qv::kOrange);
    /* Painted after the clip is lifted, since the labels lie in the right margin. The ticks use
       the same scale as the curve, so 6 dB of reduction meets the tick marked -6. */
    for (int gr : { 3, 6, 9, 12 })
    {
        g.fillRect (juce::Rectangle<float> (xr - 6.0f, 10.0f + (float) gr * scale - 0.5f, 6.0f, 1.0f));
        g.drawText ("-" + juce::String (gr), juce::Rectangle<float> (xr + 3.0f, 10.0f + (float) gr * scale - 7.0f, 26.0f, 14.0f), juce::Justification::centredLeft, true);
    }
    g.drawText ("GR", juce::Rectangle<float> (xr + 3.0f, 4.0f, 26.0f, 14.0f), juce::Justification::centredLeft, true);

    const juce::Rectangle<float> textArea (52.0f, 16.0f, std::max (0.0f, pw - 20.0f), std::max (0.0f, ph - 12.0f));
    if (engine.learnState() == LearnState::listening)
    {
        /* Whole thousands of frames count as seconds: 2500 frames show 3 s, and the inner min
           stops the countdown at 0. */
        const int remaining = 5 - std::min (5, engine.learnFrames() / 1000);
        g.setColour (qv::kCyan);
        g.setFont (qv::makeFont (13.0f, true));
        g.drawText ("LEARNING... " + juce::String (remaining) + " s", textArea, juce::Justification::topLeft, true);
    }
    else if (processor.learnText.isNotEmpty())
    {
        g.setColour (qv::kCream.withAlpha ((juce::uint8) 0x99));
        g.setFont (qv::makeFont (11.0f));
        g.drawText ("Learn: " + processor.learnText, textArea, juce::Justification::topLeft, true);
    }
}
