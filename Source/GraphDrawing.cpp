#include "GraphDrawing.h"
#include "FastMath.h"
#include "qv/JuceCompat.h"
#include "qv/Palette.h"

#include <algorithm>
#include <cmath>

namespace graph
{
namespace
{
/** The panel at alpha 0x8C followed by cyan at alpha a, as one colour. */
juce::Colour outputComposite (int cyanAlpha)
{
    const float a1 = 0x8C / 255.0f, a2 = (float) cyanAlpha / 255.0f;
    const float alpha = a2 + (1.0f - a2) * a1;
    auto channel = [&] (juce::uint8 cyan, juce::uint8 panel) { return (a2 * (float) cyan / 255.0f + (1.0f - a2) * a1 * (float) panel / 255.0f) / alpha; };
    return juce::Colour::fromFloatRGBA (channel (qv::kCyan.getRed(), qv::kPanel.getRed()), channel (qv::kCyan.getGreen(), qv::kPanel.getGreen()),
                                        channel (qv::kCyan.getBlue(), qv::kPanel.getBlue()), alpha);
}

/** The rectangle the learn texts go in: the plot less 10 across and 6 down on each side. */
juce::Rectangle<float> learnTextArea (const Layout& layout)
{
    return { layout.left + 10.0f, layout.top + 6.0f, std::max (0.0f, layout.pw - 20.0f), std::max (0.0f, layout.ph - 12.0f) };
}
} // namespace

float Layout::levelY (float v) const noexcept
{
    const float db = v > 0.00001f ? 8.6858896f * fastmath::log (v) : -100.0f; // 20 log10 (v)
    return top + (db < -kRangeDb ? kRangeDb : std::max (0.0f, -db)) * dbScale;
}

void Plotter::drawPlot (juce::Graphics& g, const Layout& layout, const Columns& values, int first, float dx, float device)
{
    g.setColour (qv::kPanel);
    g.fillRoundedRectangle (layout.plot(), kCorner);

    const juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (layout.plotClip());

    juce::RectangleList<float> lines;
    for (int d = 6; d <= 48; d += 6)
        lines.addWithoutMerging ({ layout.left, layout.top + (float) d * layout.dbScale, layout.pw, 1.0f });
    if (values.count <= 0)
    {
        g.setColour (qv::kCream.withAlpha ((juce::uint8) 0x1A));
        g.fillRectList (lines);
        return;
    }

    const auto count = (size_t) values.count;
    inputs.resize (count);
    outputs.resize (count);
    reductions.resize (count);
    for (size_t k = 0; k < count; ++k)
    {
        const float x = layout.slotX (first + (int) k) + dx;
        inputs[k] = { x, layout.levelY (values.in[k]) };
        outputs[k] = { x, layout.levelY (values.out[k]) };
        reductions[k] = { x, layout.reductionY (values.gr[k]) };
    }

    // Where the columns stop short of the plot's edges.
    const int last = first + values.count - 1;
    const float start = first == 0 && inputs.front().x > layout.left + 0.001f ? layout.left : inputs.front().x;
    const float end = last == layout.columns - 1 && inputs.back().x < layout.right() - 0.001f ? layout.right() : inputs.back().x;

    auto area = [&] (const std::vector<juce::Point<float>>& points) {
        juce::Path path;
        path.preallocateSpace ((int) points.size() * 3 + 15);
        path.startNewSubPath (start, layout.bottom());
        if (start != points.front().x)
            path.lineTo (start, points.front().y);
        for (const auto& p : points)
            path.lineTo (p);
        if (end != points.back().x)
            path.lineTo (end, points.back().y);
        path.lineTo (end, layout.bottom());
        path.closeSubPath();
        return path;
    };

    g.setColour (juce::Colour (0xD9FF9F43));
    g.fillPath (area (inputs));
    // The output area is a translucent panel fill under a fading cyan gradient. Both are "over"
    // blends and the gradient is linear in y, so their composite is itself one linear gradient
    // (premultiplied colour and alpha both linear in the cyan's alpha): one fill instead of two.
    g.setGradientFill (juce::ColourGradient (outputComposite (0xBF), 0.0f, layout.top, outputComposite (0x2E), 0.0f, layout.bottom(), false));
    g.fillPath (area (outputs));

    g.setColour (qv::kCream.withAlpha ((juce::uint8) 0x1A));
    g.fillRectList (lines);

    if (start != reductions.front().x)
        reductions.insert (reductions.begin(), { start, reductions.front().y });
    if (end != reductions.back().x)
        reductions.push_back ({ end, reductions.back().y });
    straighten (reductions, 0.05f / device);
    juce::Path line;
    line.preallocateSpace ((int) kept.size() * 3 + 3);
    line.startNewSubPath (kept.front());
    for (size_t i = 1; i < kept.size(); ++i)
        line.lineTo (kept[i]);
    g.setColour (qv::kCream);
    g.strokePath (line, juce::PathStrokeType (kLineWidth));
}

/** Keeps in `kept` the points of the polyline through `points` that it needs, leaving out each point
    that lies within `tolerance` of the straight line the path takes past it: a reduction that moves
    smoothly is a few dozen lines to stroke instead of 1600, drawn as before to within a twentieth of
    a pixel.

    A point's distance from a line is largest at a vertex of the points' convex hull, so a run is
    checked against the hull of the points it passes rather than against every one of them. The
    points come in order of x, so the hull's two chains grow by the monotone-chain rule, and a
    steady line keeps two points in each: the work stays linear where a flat reduction would
    otherwise make it quadratic. */
void Plotter::straighten (const std::vector<juce::Point<float>>& points, float tolerance)
{
    const auto cross = [] (juce::Point<float> u, juce::Point<float> v) { return u.x * v.y - u.y * v.x; };
    upper.resize (points.size());
    lower.resize (points.size());
    size_t anchor = 0, upperSize = 0, lowerSize = 0;
    auto addToHull = [&] (size_t k) {
        const auto p = points[k];
        while (upperSize >= 2 && cross (points[upper[upperSize - 1]] - points[upper[upperSize - 2]], p - points[upper[upperSize - 2]]) >= 0.0f)
            --upperSize;
        upper[upperSize++] = k;
        while (lowerSize >= 2 && cross (points[lower[lowerSize - 1]] - points[lower[lowerSize - 2]], p - points[lower[lowerSize - 2]]) <= 0.0f)
            --lowerSize;
        lower[lowerSize++] = k;
    };

    kept.clear();
    kept.push_back (points.front());
    for (size_t end = 2; end < points.size(); ++end)
    {
        addToHull (end - 1);

        // Can the line from the anchor run straight on to this point, past every point between?
        const auto a = points[anchor], d = points[end] - a;
        const float limit = tolerance * std::sqrt (d.x * d.x + d.y * d.y);
        auto near = [&] (size_t k) { return std::abs (cross (d, points[k] - a)) <= limit; }; // the distance from the line, times its length
        bool straight = true;
        for (size_t i = 0; i < upperSize && straight; ++i)
            straight = near (upper[i]);
        for (size_t i = 0; i < lowerSize && straight; ++i)
            straight = near (lower[i]);
        if (! straight)
        {
            anchor = end - 1;
            upperSize = lowerSize = 0;
            kept.push_back (points[anchor]);
        }
    }
    if (points.size() > 1)
        kept.push_back (points.back());
}

void drawThreshold (juce::Graphics& g, const Layout& layout, float thresholdDb)
{
    const juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (layout.plotClip());
    const float yt = layout.dbY (thresholdDb) - 0.5f;
    juce::RectangleList<float> dashes;
    for (float x = layout.left; x < layout.right(); x += 8.0f)
        dashes.addWithoutMerging ({ x, yt, 4.0f, 1.0f });
    g.setColour (qv::kCream.withAlpha ((juce::uint8) 0xB2));
    g.fillRectList (dashes);
}

void drawReductionTicks (juce::Graphics& g, const Layout& layout)
{
    juce::RectangleList<float> ticks;
    for (int gr : { 3, 6, 9, 12 })
        ticks.addWithoutMerging ({ layout.right() - 6.0f, layout.top + (float) gr * layout.dbScale - 0.5f, 6.0f, 1.0f });
    g.setColour (qv::kOrange);
    g.fillRectList (ticks);
}

void drawScaleLabels (juce::Graphics& g, const Layout& layout)
{
    g.setFont (qv::makeFont (10.0f));
    g.setColour (qv::kCream.withAlpha ((juce::uint8) 0x99));
    for (int d : { 6, 18, 30, 42 })
        g.drawText ("-" + juce::String (d), juce::Rectangle<float> (layout.left - 30.0f, layout.top + (float) d * layout.dbScale - 7.0f, 26.0f, 14.0f),
                    juce::Justification::centredRight, true);

    g.setColour (qv::kOrange);
    for (int gr : { 3, 6, 9, 12 })
        g.drawText ("-" + juce::String (gr), juce::Rectangle<float> (layout.right() + 3.0f, layout.top + (float) gr * layout.dbScale - 7.0f, 26.0f, 14.0f),
                    juce::Justification::centredLeft, true);
    g.drawText ("GR", juce::Rectangle<float> (layout.right() + 3.0f, layout.top - 6.0f, 26.0f, 14.0f), juce::Justification::centredLeft, true);
}

void drawLearnCountdown (juce::Graphics& g, const Layout& layout, int secondsLeft)
{
    g.setColour (qv::kCyan);
    g.setFont (qv::makeFont (13.0f, true));
    g.drawText ("LEARNING... " + juce::String (secondsLeft) + " s", learnTextArea (layout), juce::Justification::topLeft, true);
}

void drawLearnSummary (juce::Graphics& g, const Layout& layout, const juce::String& summary)
{
    g.setColour (qv::kCream.withAlpha ((juce::uint8) 0x99));
    g.setFont (qv::makeFont (11.0f));
    g.drawText ("Learn: " + summary, learnTextArea (layout), juce::Justification::topLeft, true);
}
} // namespace graph
