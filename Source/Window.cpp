#include "Window.h"
#include "GraphDrawing.h"
#include "Processor.h"
#include "qv/Look.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace
{
constexpr int kSlots = CompEngine::kHistorySlots;
constexpr int kThreshold = params::indexOf ("thr");
static_assert (kThreshold >= 0);

using graph::kCorner;
using graph::kLineReach;

/** The graph's layout for a size of it: the history's 1600 slots across the whole plot. */
graph::Layout layoutFor (juce::Point<int> size)
{
    return graph::Layout (size, kSlots, (float) (kSlots - 1));
}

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
            repaint (layoutFor (getLocalBounds().getBottomRight()).plotClip().expanded (1));
        }
    }

    void paint (juce::Graphics& g) override
    {
        const auto layout = layoutFor (getLocalBounds().getBottomRight());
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
            graph::drawScaleLabels (g, layout);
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
    static juce::Rectangle<int> plotOnPicture (const graph::Layout& layout, const Grid& grid)
    {
        return layout.plot().transformedBy (grid.toPicture()).getSmallestIntegerContainer();
    }

    void bringPictureUpToDate (const graph::Layout& layout, const Grid& grid, int position)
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
            graph::drawScaleLabels (g, layout);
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
        const int leftEnd = std::min (plot.getRight(), (int) std::ceil (grid.scale * layout.left + grid.phase.x + corner));
        const int rightStart = std::clamp ((int) std::floor (std::min ((float) (plot.getRight() - moved) - corner, newestBefore - kLineReach * grid.scale)),
                                           leftEnd, plot.getRight());
        drawColumns (layout, grid, position, { plot.getX(), leftEnd });
        drawColumns (layout, grid, position, { rightStart, plot.getRight() });
    }

    /** Draws the plot again over a range of the picture's columns. */
    void drawColumns (const graph::Layout& layout, const Grid& grid, int position, juce::Range<int> columns)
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
        const int first = std::clamp ((int) std::floor ((x0 - kLineReach - layout.left - dx) / step), 0, kSlots - 1);
        const int last = std::clamp ((int) std::ceil ((x1 + kLineReach - layout.left - dx) / step), 0, kSlots - 1);
        drawPlot (g, layout, position, first, last, dx, grid.scale);
    }

    /** The panel, and over it, clipped to the plot: slots [first, last] of the history (0 the oldest),
        each `dx` to the right of its place (graph::Plotter::drawPlot). `device` is the device's pixels to
        one of the graph's. */
    void drawPlot (juce::Graphics& g, const graph::Layout& layout, int position, int first, int last, float dx, float device)
    {
        const auto& history = processor->engine.history();
        const auto count = (size_t) (last - first + 1);
        inputs.resize (count);
        outputs.resize (count);
        reductions.resize (count);
        for (int i = first; i <= last; ++i)
        {
            const int j = (position + i) % kSlots;
            const auto k = (size_t) (i - first);
            inputs[k] = history.historyIn (j);
            outputs[k] = history.historyOut (j);
            reductions[k] = history.historyGr (j);
        }
        plotter.drawPlot (g, layout, { inputs.data(), outputs.data(), reductions.data(), (int) count }, first, dx, device);
    }

    /** What is not in the picture, drawn over it: the threshold, the reduction scale's ticks and the learn
        countdown or summary. The threshold's dashes stay where they are while the plot scrolls, and are
        the reduction line's colour: over the line or under it, they blend to the same. */
    void drawOverPicture (juce::Graphics& g, const graph::Layout& layout) const
    {
        graph::drawThreshold (g, layout, processor->rawValue (kThreshold));
        graph::drawReductionTicks (g, layout);

        const auto& engine = processor->engine;
        if (engine.learnState() == LearnState::listening)
            graph::drawLearnCountdown (g, layout, 5 - std::min (5, engine.learnFrames() / 1000));
        else if (processor->learnText.isNotEmpty())
            graph::drawLearnSummary (g, layout, processor->learnText);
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

    graph::Plotter plotter;
    std::vector<float> inputs, outputs, reductions; // the slots drawPlot() draws, oldest first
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
