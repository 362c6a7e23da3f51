#pragma once

// The level and gain-reduction graph's drawing over a plain history of per-column values: the plug-in's
// scrolling graph (Window.cpp) draws its last eight seconds with it, zi-render --plot a whole render.
// Both draw the same panel, areas, line, scales and texts in the product's palette; what is theirs
// alone (the plug-in's picture kept at the device's pixels, the renderer's time axis) stays with them.

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace graph
{
inline constexpr float kRangeDb = 54.0f;      // the level scale: 0 dB at the plot's top, -54 dB at its bottom
inline constexpr float kMaxReduction = 24.0f; // the reduction drawn at most, at the 24 dB line
inline constexpr float kLineWidth = 1.6f;     // the reduction line's stroke
inline constexpr float kLineReach = 8.0f;     // how far a point of the line can change pixels around it: a mitre's tip, 3 widths out, and more
inline constexpr float kCorner = 6.0f;        // the panel's corner radius

/** Room around the plot: the level scale's labels on the left, the reduction scale's on the right. */
struct Margins
{
    float left = 42.0f, top = 10.0f, right = 46.0f, bottom = 10.0f;
};

/** Where the parts of the graph go, in its own coordinates, for a size of it: a plot of `columns` history
    columns, column i drawn i / `divisions` of the way across (columns - 1 puts the first on the plot's
    left edge and the last on its right edge). */
struct Layout
{
    Layout (juce::Point<int> size, int columnCount, float columnDivisions, Margins margins = {}) noexcept
        : left (margins.left), top (margins.top), pw (std::max (0.0f, (float) size.x - (margins.left + margins.right))),
          ph (std::max (0.0f, (float) size.y - (margins.top + margins.bottom))), dbScale (ph / kRangeDb), columns (columnCount),
          divisions (columnDivisions)
    {
    }

    float left, top;
    float pw, ph;    // the plot's size
    float dbScale;   // pixels per dB, on both scales
    int columns;     // the history's columns
    float divisions; // the plot's width in columns' steps

    float right() const noexcept { return left + pw; }
    float bottom() const noexcept { return top + ph; }
    juce::Rectangle<float> plot() const noexcept { return { left, top, pw, ph }; }
    juce::Rectangle<int> plotClip() const noexcept
    {
        return { juce::roundToInt (left), juce::roundToInt (top), juce::roundToInt (pw), juce::roundToInt (ph) };
    }

    /** Where a column of the history goes across, the oldest (0) at the left. */
    float slotX (int i) const noexcept { return (float) i * pw / divisions + left; }

    /** The height of a level in dB, clamped to the scale: 0 dB and above on the top edge, -54 dB and
        below on the bottom edge. */
    float dbY (float db) const noexcept { return top + (db < -kRangeDb ? kRangeDb : std::max (0.0f, -db)) * dbScale; }

    /** The height of a linear amplitude. */
    float levelY (float v) const noexcept;

    float reductionY (float gr) const noexcept { return top + dbScale * std::min (kMaxReduction, gr); }
};

/** A history to draw, oldest first: per column the input's and the output's level (linear amplitudes)
    and the most gain reduction (dB, 0 or more). */
struct Columns
{
    const float* in = nullptr;
    const float* out = nullptr;
    const float* gr = nullptr;
    int count = 0;
};

/** Draws the plot of a history. It keeps its working memory between calls, so drawing allocates only
    when a history longer than any before comes. */
class Plotter
{
public:
    /** The panel, and over it, clipped to the plot: `values` as the layout's columns `first` onwards, each
        `dx` to the right of its place, as two level areas filled down to the plot's bottom (the input
        orange, the output cyan over it), the level grid and the reduction line. Where the columns stop
        short of the plot's edge, their last levels run on to it. `device` is the device's pixels to one
        of the graph's. */
    void drawPlot (juce::Graphics& g, const Layout& layout, const Columns& values, int first, float dx, float device);

private:
    void straighten (const std::vector<juce::Point<float>>& points, float tolerance);

    std::vector<juce::Point<float>> inputs, outputs, reductions, kept; // drawPlot()'s points, straighten()'s result
    std::vector<size_t> upper, lower;                                  // straighten()'s hull chains, as point indices
};

/** The threshold at `thresholdDb`, dashed across the plot and clipped to it. */
void drawThreshold (juce::Graphics& g, const Layout& layout, float thresholdDb);

/** The reduction scale's ticks on the plot's right edge. */
void drawReductionTicks (juce::Graphics& g, const Layout& layout);

/** The scales' numbers beside the plot, and the reduction scale's caption. */
void drawScaleLabels (juce::Graphics& g, const Layout& layout);

/** "LEARNING... N s" at the plot's top left, while learn listens. */
void drawLearnCountdown (juce::Graphics& g, const Layout& layout, int secondsLeft);

/** "Learn: " and learn's summary at the plot's top left. */
void drawLearnSummary (juce::Graphics& g, const Layout& layout, const juce::String& summary);
} // namespace graph
