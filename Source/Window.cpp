#include "Window.h"
#include "FastMath.h"
#include "Processor.h"
#include "qv/Look.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace
{
constexpr int kSlots = CompEngine::kHistorySlots;
constexpr float kRangeDb = 54.0f;      // the level scale: 0 dB at the plot's top, -54 dB at its bottom
constexpr float kMaxReduction = 24.0f; // the reduction drawn at most, at the 24 dB line
constexpr float kLineWidth = 1.6f;     // the reduction line's stroke
constexpr float kLineReach = 8.0f;     // how far a point of the line can change pixels around it: a mitre's tip, 3 widths out, and more
constexpr float kCorner = 6.0f;        // the panel's corner radius
constexpr int kThreshold = params::indexOf ("thr");
static_assert (kThreshold >= 0);

/** Where the parts of the graph go, in its own coordinates, for a size of it. */
struct Layout
{
    explicit Layout (juce::Point<int> size)
        : pw (std::max (0.0f, (float) size.x - 88.0f)), ph (std::max (0.0f, (float) size.y - 20.0f)), dbScale (ph / kRangeDb)
    {
    }

    static constexpr float left = 42.0f, top = 10.0f;
    float pw, ph;  // the plot's size
    float dbScale; // pixels per dB, on both scales

    float right() const noexcept { return left + pw; }
    float bottom() const noexcept { return top + ph; }
    juce::Rectangle<float> plot() const noexcept { return { left, top, pw, ph }; }
    juce::Rectangle<int> plotClip() const noexcept { return { 42, 10, juce::roundToInt (pw), juce::roundToInt (ph) }; }

    /** Where a slot of the history goes across, the oldest (0) at the plot's left edge, the newest at its right. */
    float slotX (int i) const noexcept { return (float) i * pw / (float) (kSlots - 1) + left; }

    float levelY (float v) const noexcept
    {
        const float db = v > 0.00001f ? 8.6858896f * fastmath::log (v) : -100.0f; // 20 log10 (v)
        return top + (db < -kRangeDb ? kRangeDb : std::max (0.0f, -db)) * dbScale;
    }

    float reductionY (float gr) const noexcept { return top + dbScale * std::min (kMaxReduction, gr); }
};

/** How the graph's coordinates lie on the device's pixels: `scale` device pixels to one of the graph's,
    and where the graph's origin falls within a device pixel (`phase`, 0 <= x, y < 1). */
struct Grid
{
    float scale = 0.0f;
    juce::Point<float> phase;

    bool operator== (const Grid& o) const noexcept { return scale == o.scale && phase == o.phase; }

    /** From the graph's coordinates to the picture's pixels. */
    juce::AffineTransform toPicture() const noexcept { return juce::AffineTransform::scale (scale).translated (phase); }
};

/** The scrolling history under the control panel: input (orange) and output (cyan) levels, the gain
    reduction as a cream line, the threshold dashed, and the learn progress or result.

    It is drawn with the framework's paths and fills, kept as a picture at the device's pixels. Between
    two refreshes only a few slots arrive: the picture's plot then moves left by whole pixels and only
    the columns the new slots reach are drawn again, with the columns under the panel's rounded ends;
    anything else (a new size, scale, place on the device's pixels or look, or more than a whole history
    missed) draws the picture anew. What moves independently of the history (the threshold, the scale's
    ticks over it, the learn text) is drawn over the picture at every paint. */
class CompGraph : public juce::Component,
                  public juce::Timer
{
public:
    explicit CompGraph (CompProcessor& p) : processor (&p)
    {
        // Every paint covers each of its pixels: the window need not paint what lies under it first.
        setOpaque (true);
    }

    /** Thirty times a second, a repaint of the plot if anything the graph shows has moved: nothing does
        while the host is stopped, and an open window then costs nothing. */
    void timerCallback() override
    {
        const auto& engine = processor->engine;
        const Shown now { engine.history().historyPos(), processor->rawValue (kThreshold), engine.learnState(),
                          engine.learnFrames() / 1000, processor->learnText };
        if (now != shown)
        {
            if (shown.position >= 0)
                slotsSincePicture += (now.position - shown.position + kSlots) % kSlots;
            shown = now;
            repaint (Layout (getLocalBounds().getBottomRight()).plotClip().expanded (1));
        }
    }

    void paint (juce::Graphics& g) override
    {
        const Layout layout (getLocalBounds().getBottomRight());
        const int position = processor->engine.history().historyPos();

        if (const auto grid = deviceGrid (g.getInternalContext().getPhysicalPixelScaleFactor()))
        {
            bringPictureUpToDate (layout, *grid, position);
            const juce::Graphics::ScopedSaveState saved (g);
            g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality); // a whole-pixel move: copied as it is
            g.drawImageTransformed (picture, juce::AffineTransform::translation (-grid->phase).scaled (1.0f / grid->scale));
        }
        else
        {
            // Not a plain scale to the device: everything drawn straight there.
            g.fillAll (qv::kBg);
            drawScaleLabels (g, layout);
            drawPlot (g, layout, position, 0, kSlots - 1, 0.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
        }

        drawOverPicture (g, layout);
    }

    /** A new look: the picture is drawn anew. */
    void lookAndFeelChanged() override { picture = {}; }

private:
    /** Where the device's pixels lie under the graph, for a graphics context that draws `physical` device
        pixels to one of the graph's.

        A graphics context does not tell where a component's origin falls on the device's pixels. The
        framework paints a window from its top-level component, whose origin is on a device pixel, so the
        graph works its own out from where it lies in that component. Nothing where the way there is not
        a plain scale (a rotation, or different scales across and down): the graph is then drawn straight
        to the device, without a picture. */
    std::optional<Grid> deviceGrid (float physical) const
    {
        const auto* top = getTopLevelComponent();
        auto inTop = [&] (juce::Point<float> p) {
            const auto q = top->getLocalPoint (this, p);
            return top->isOnDesktop() ? q.transformedBy (top->getTransform()) : q; // a window draws its top-level component's own transform
        };
        const auto origin = inTop ({}), across = inTop ({ 1.0f, 0.0f }) - origin, down = inTop ({ 0.0f, 1.0f }) - origin;
        const float scale = across.x, tolerance = 1.0e-4f * scale;
        if (! (scale > 0.0f) || ! (physical > 0.0f) || std::abs (across.y) > tolerance || std::abs (down.x) > tolerance
            || std::abs (down.y - scale) > tolerance)
            return std::nullopt;

        const auto onDevice = origin * (physical / scale);
        return Grid { physical, { onDevice.x - std::floor (onDevice.x), onDevice.y - std::floor (onDevice.y) } };
    }

    /** The pixels of the picture that the plot covers, if only in part. */
    static juce::Rectangle<int> plotOnPicture (const Layout& layout, const Grid& grid)
    {
        return layout.plot().transformedBy (grid.toPicture()).getSmallestIntegerContainer();
    }

    void bringPictureUpToDate (const Layout& layout, const Grid& grid, int position)
    {
        const int w = std::max (1, (int) std::ceil ((float) getWidth() * grid.scale + grid.phase.x - 0.001f));
        const int h = std::max (1, (int) std::ceil ((float) getHeight() * grid.scale + grid.phase.y - 0.001f));
        const bool lost = slotsSincePicture >= kSlots; // a whole history or more went by unpainted
        slotsSincePicture = 0;

        if (! picture.isValid() || picture.getWidth() != w || picture.getHeight() != h || ! (grid == pictureGrid)
            || getLocalBounds().getBottomRight() != pictureSize || lost)
        {
            picture = juce::Image (juce::Image::RGB, w, h, false);
            pictureGrid = grid;
            pictureSize = getLocalBounds().getBottomRight();
            picturePosition = position;
            pictureOffset = 0.0f;

            juce::Graphics g (picture);
            g.fillAll (qv::kBg);
            g.addTransform (grid.toPicture());
            drawScaleLabels (g, layout);
            drawPlot (g, layout, position, 0, kSlots - 1, 0.0f, grid.scale);
            return;
        }

        const int arrived = (position - picturePosition + kSlots) % kSlots;
        if (arrived == 0)
            return;

        // The slots move left by `arrived` steps, the picture by the nearest whole number of pixels; what
        // is left over moves every slot a little to the right of its place, less than half a pixel.
        const float perSlot = grid.scale * layout.pw / (float) (kSlots - 1);
        const float shift = pictureOffset + (float) arrived * perSlot;
        const int moved = (int) std::lround (shift);
        pictureOffset = shift - (float) moved;
        picturePosition = position;

        const auto plot = plotOnPicture (layout, grid);
        if (moved > 0 && moved < plot.getWidth())
            picture.moveImageSection (plot.getX(), plot.getY(), plot.getX() + moved, plot.getY(), plot.getWidth() - moved, plot.getHeight());

        // Drawn again: the columns under the panel's rounded left end; those under its right end and
        // those that have just moved out from under it; and those the new slots and the line's joins to
        // them reach.
        const float corner = kCorner * grid.scale + 1.0f;
        const float newestBefore = grid.scale * layout.slotX (kSlots - 1 - arrived) + grid.phase.x + pictureOffset;
        const int leftEnd = std::min (plot.getRight(), (int) std::ceil (grid.scale * Layout::left + grid.phase.x + corner));
        const int rightStart = std::clamp ((int) std::floor (std::min ((float) (plot.getRight() - moved) - corner, newestBefore - kLineReach * grid.scale)),
                                           leftEnd, plot.getRight());
        drawColumns (layout, grid, position, { plot.getX(), leftEnd });
        drawColumns (layout, grid, position, { rightStart, plot.getRight() });
    }

    /** Draws the plot again over a range of the picture's columns. */
    void drawColumns (const Layout& layout, const Grid& grid, int position, juce::Range<int> columns)
    {
        if (columns.isEmpty())
            return;

        const auto plot = plotOnPicture (layout, grid);
        juce::Graphics g (picture);
        g.reduceClipRegion (columns.getStart(), plot.getY(), columns.getLength(), plot.getHeight()); // exactly these pixels
        g.fillAll (qv::kBg);
        g.addTransform (grid.toPicture());

        // The slots over these columns, and those whose line reaches into them.
        const float dx = pictureOffset / grid.scale, step = layout.pw / (float) (kSlots - 1);
        const float x0 = ((float) columns.getStart() - grid.phase.x) / grid.scale, x1 = ((float) columns.getEnd() - grid.phase.x) / grid.scale;
        const int first = std::clamp ((int) std::floor ((x0 - kLineReach - Layout::left - dx) / step), 0, kSlots - 1);
        const int last = std::clamp ((int) std::ceil ((x1 + kLineReach - Layout::left - dx) / step), 0, kSlots - 1);
        drawPlot (g, layout, position, first, last, dx, grid.scale);
    }

    /** The panel, and over it, clipped to the plot: slots [first, last] of the history (0 the oldest),
        each `dx` to the right of its place, as two level areas filled down to the plot's bottom, the
        level grid and the reduction line. Where the slots stop short of the plot's edge, their last
        levels run on to it. `device` is the device's pixels to one of the graph's. */
    void drawPlot (juce::Graphics& g, const Layout& layout, int position, int first, int last, float dx, float device)
    {
        g.setColour (qv::kPanel);
        g.fillRoundedRectangle (layout.plot(), kCorner);

        const juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (layout.plotClip());

        const auto& history = processor->engine.history();
        const auto count = (size_t) (last - first + 1);
        inputs.resize (count);
        outputs.resize (count);
        reductions.resize (count);
        for (int i = first; i <= last; ++i)
        {
            const int j = (position + i) % kSlots;
            const float x = layout.slotX (i) + dx;
            const auto k = (size_t) (i - first);
            inputs[k] = { x, layout.levelY (history.historyIn (j)) };
            outputs[k] = { x, layout.levelY (history.historyOut (j)) };
            reductions[k] = { x, layout.reductionY (history.historyGr (j)) };
        }

        // Where the slots stop short of the plot's edges.
        const float start = first == 0 && inputs.front().x > Layout::left + 0.001f ? Layout::left : inputs.front().x;
        const float end = last == kSlots - 1 && inputs.back().x < layout.right() - 0.001f ? layout.right() : inputs.back().x;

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
        g.setGradientFill (juce::ColourGradient (outputComposite (0xBF), 0.0f, Layout::top, outputComposite (0x2E), 0.0f, layout.bottom(), false));
        g.fillPath (area (outputs));

        juce::RectangleList<float> lines;
        for (int d = 6; d <= 48; d += 6)
            lines.addWithoutMerging ({ Layout::left, Layout::top + (float) d * layout.dbScale, layout.pw, 1.0f });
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

    /** What is not in the picture, drawn over it: the threshold, the reduction scale's ticks and the learn
        countdown or summary. The threshold's dashes stay where they are while the plot scrolls, and are
        the reduction line's colour: over the line or under it, they blend to the same. */
    void drawOverPicture (juce::Graphics& g, const Layout& layout) const
    {
        {
            const juce::Graphics::ScopedSaveState saved (g);
            g.reduceClipRegion (layout.plotClip());
            const float t = processor->rawValue (kThreshold);
            const float depth = t < -kRangeDb ? kRangeDb : std::max (0.0f, -t);
            const float yt = Layout::top + depth * layout.dbScale - 0.5f;
            juce::RectangleList<float> dashes;
            for (float x = Layout::left; x < layout.right(); x += 8.0f)
                dashes.addWithoutMerging ({ x, yt, 4.0f, 1.0f });
            g.setColour (qv::kCream.withAlpha ((juce::uint8) 0xB2));
            g.fillRectList (dashes);
        }

        juce::RectangleList<float> ticks;
        for (int gr : { 3, 6, 9, 12 })
            ticks.addWithoutMerging ({ layout.right() - 6.0f, Layout::top + (float) gr * layout.dbScale - 0.5f, 6.0f, 1.0f });
        g.setColour (qv::kOrange);
        g.fillRectList (ticks);

        const auto& engine = processor->engine;
        const juce::Rectangle<float> textArea (52.0f, 16.0f, std::max (0.0f, layout.pw - 20.0f), std::max (0.0f, layout.ph - 12.0f));
        if (engine.learnState() == LearnState::listening)
        {
            const int remaining = 5 - std::min (5, engine.learnFrames() / 1000);
            g.setColour (qv::kCyan);
            g.setFont (qv::makeFont (13.0f, true));
            g.drawText ("LEARNING... " + juce::String (remaining) + " s", textArea, juce::Justification::topLeft, true);
        }
        else if (processor->learnText.isNotEmpty())
        {
            g.setColour (qv::kCream.withAlpha ((juce::uint8) 0x99));
            g.setFont (qv::makeFont (11.0f));
            g.drawText ("Learn: " + processor->learnText, textArea, juce::Justification::topLeft, true);
        }
    }

    /** The scales' numbers beside the plot, and its caption. */
    static void drawScaleLabels (juce::Graphics& g, const Layout& layout)
    {
        g.setFont (qv::makeFont (10.0f));
        g.setColour (qv::kCream.withAlpha ((juce::uint8) 0x99));
        for (int d : { 6, 18, 30, 42 })
            g.drawText ("-" + juce::String (d), juce::Rectangle<float> (12.0f, Layout::top + (float) d * layout.dbScale - 7.0f, 26.0f, 14.0f),
                        juce::Justification::centredRight, true);

        g.setColour (qv::kOrange);
        for (int gr : { 3, 6, 9, 12 })
            g.drawText ("-" + juce::String (gr), juce::Rectangle<float> (layout.right() + 3.0f, Layout::top + (float) gr * layout.dbScale - 7.0f, 26.0f, 14.0f),
                        juce::Justification::centredLeft, true);
        g.drawText ("GR", juce::Rectangle<float> (layout.right() + 3.0f, 4.0f, 26.0f, 14.0f), juce::Justification::centredLeft, true);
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
    void straighten (const std::vector<juce::Point<float>>& points, float tolerance)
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

    /** The panel at alpha 0x8C followed by cyan at alpha a, as one colour. */
    static juce::Colour outputComposite (int cyanAlpha)
    {
        const float a1 = 0x8C / 255.0f, a2 = (float) cyanAlpha / 255.0f;
        const float alpha = a2 + (1.0f - a2) * a1;
        auto channel = [&] (juce::uint8 cyan, juce::uint8 panel) { return (a2 * (float) cyan / 255.0f + (1.0f - a2) * a1 * (float) panel / 255.0f) / alpha; };
        return juce::Colour::fromFloatRGBA (channel (qv::kCyan.getRed(), qv::kPanel.getRed()),
                                            channel (qv::kCyan.getGreen(), qv::kPanel.getGreen()),
                                            channel (qv::kCyan.getBlue(), qv::kPanel.getBlue()), alpha);
    }

    /** What a paint shows, beyond the history slots (a new slot moves the position). */
    struct Shown
    {
        int position = -1;
        float threshold = 0.0f;
        LearnState learnState = LearnState::idle;
        int learnSecond = 0;
        juce::String learnText;

        bool operator!= (const Shown& o) const
        {
            return position != o.position || threshold != o.threshold || learnState != o.learnState || learnSecond != o.learnSecond
                || learnText != o.learnText;
        }
    };

    CompProcessor* processor;
    Shown shown;
    int slotsSincePicture = 0; // slots the refresh has seen arrive since the picture was last brought up to date

    juce::Image picture;          // the graph at the device's pixels, but for what drawOverPicture() adds
    Grid pictureGrid;             // the device's pixels it was drawn for
    juce::Point<int> pictureSize; // the graph's size it was drawn for
    int picturePosition = 0;      // the history's position it shows
    float pictureOffset = 0.0f;   // how far right of its place it holds each slot, in the device's pixels

    std::vector<juce::Point<float>> inputs, outputs, reductions, kept; // drawPlot()'s points, straighten()'s result
    std::vector<size_t> upper, lower;                                  // straighten()'s hull chains, as point indices
};

/** The plug-in window: the control panel with the graph under it. */
class CompWindow : public juce::AudioProcessorEditor
{
public:
    CompWindow (CompProcessor& p, std::unique_ptr<qv::Editor> panel)
        : AudioProcessorEditor (p), editor (std::move (panel)), graph (p)
    {
        graph.startTimer (33);
        addAndMakeVisible (*editor);
        addAndMakeVisible (graph);
        setSize (editor->getWidth(), editor->getHeight() + 190);
    }

    void paint (juce::Graphics& g) override { g.fillAll (qv::kBg); }

    void resized() override
    {
        editor->setBounds (0, 0, editor->getWidth(), editor->getHeight());
        graph.setBounds (0, editor->getHeight() - 4, getWidth(), 194);
    }

    std::unique_ptr<qv::Editor> editor;
    CompGraph graph;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompWindow)
};
} // namespace

std::unique_ptr<juce::AudioProcessorEditor> makeWindow (CompProcessor& processor, std::unique_ptr<qv::Editor> panel)
{
    return std::make_unique<CompWindow> (processor, std::move (panel));
}
