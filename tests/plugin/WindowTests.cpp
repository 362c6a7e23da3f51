#include "tests/Helpers.h"
#include "tests/core/EngineProbe.h"
#include "PathDrawnGraph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
/** The window with what the graph's tests need: the graph painted where a window at any scale puts it,
    the reference it is held to, and histories written as the audio thread writes them. */
struct Window : ProductWindow
{
    /** The graph's way onto the device's pixels at `scale` as its window puts it there: its origin falls
        within a device pixel where its place in the window puts it (at 85 %, 304 * 0.85 = 258.4: 0.4 down). */
    juce::AffineTransform graphOnDevice (float scale) const
    {
        const float y = (float) graph.getY() * scale;
        return juce::AffineTransform::scale (scale).translated (0.0f, y - std::floor (y));
    }

    juce::Image graphImage (float scale) const
    {
        const auto size = juce::Rectangle<float> ((float) graph.getWidth(), (float) graph.getHeight()).transformedBy (graphOnDevice (scale));
        return juce::Image (juce::Image::ARGB, (int) std::ceil (size.getRight() - 0.001f), (int) std::ceil (size.getBottom() - 0.001f), true,
                            juce::SoftwareImageType());
    }

    /** The graph at `scale`, painted into `image` (graphImage()) as its window paints it. */
    void paintGraphAt (float scale, juce::Image& image)
    {
        juce::Graphics g (image);
        g.addTransform (graphOnDevice (scale));
        graph.paint (g);
    }

    juce::Image paintGraphAt (float scale)
    {
        auto image = graphImage (scale);
        paintGraphAt (scale, image);
        return image;
    }

    /** The reference: the history drawn by paths alone, every slot `dx` to the right of its place. */
    juce::Image paintPathDrawnAt (float scale, float dx = 0.0f)
    {
        auto image = graphImage (scale);
        juce::Graphics g (image);
        g.addTransform (graphOnDevice (scale));
        paintPathDrawnGraph (g, processor, { graph.getWidth(), graph.getHeight() }, dx);
        return image;
    }

    /** One new slot of `history` (index -> in, out, reduction), as the audio thread publishes it. */
    template <typename History>
    void feed (History history, int index)
    {
        const auto [in, out, gr] = history (index);
        CompEngineProbe::publishSlot (processor.engine, in, out, gr);
    }

    void fillHistory (float in, float out, float gr)
    {
        for (int i = 0; i < CompEngine::kHistorySlots; ++i)
            CompEngineProbe::setSlot (processor.engine, i, in, out, gr);
    }
};

constexpr float kScale = 174.0f / 54.0f; // graph pixels per dB

/** A history with the turns that are hardest to draw, each far enough from the next to be told apart:
    bursts whose levels jump most of the plot's height and die away; a reduction that jumps at each
    burst and falls back; and, every other 400 slots, single slots of deep reduction on a flat line. */
std::tuple<float, float, float> turns (int slot)
{
    const int inBurst = slot % 60;
    const float level = inBurst < 3 ? 0.7f : inBurst < 20 ? 0.7f * std::exp (-(float) inBurst / 4.0f)
                                                          : 0.0f;
    const bool spikes = (slot / 400) % 2 == 0;
    const float gr = spikes ? (slot % 97 == 0 ? 20.0f : 3.0f) : inBurst < 2 ? 12.0f
                                                                            : 12.0f * std::exp (-(float) (inBurst - 2) / 6.0f);
    return { level, 0.6f * level, gr };
}

/** The window scales, and a 2x display's. */
constexpr float kScales[] { 1.0f, 0.85f, 0.75f, 2.0f };
} // namespace

TEST (Window, HandOffAndStacking)
{
    Window w;
    EXPECT_EQ (w.window->getWidth(), 884);
    EXPECT_EQ (w.window->getHeight(), 498);
    EXPECT_EQ (w.editor.getBounds(), juce::Rectangle<int> (0, 0, 884, 308));
    EXPECT_EQ (w.graph.getBounds(), juce::Rectangle<int> (0, 304, 884, 194));
    EXPECT_EQ (w.editor.title, "Compressor");
    EXPECT_EQ (w.editor.meterLabel, "GR");
    EXPECT_EQ (w.editor.meterRange, 24.0f);
    EXPECT_EQ (w.editor.meterTickStep, 6.0f);

    // The meter reads 0 while bypassed, whatever the engine last showed.
    CompEngineProbe::setGrShown (w.processor.engine, 7.5f);
    EXPECT_EQ (w.editor.meterSource(), 7.5f);
    w.processor.apvts.getParameter ("bypass")->setValueNotifyingHost (1.0f);
    EXPECT_EQ (w.editor.meterSource(), 0.0f);

    // The learn toggle reads "Listening" only while the analysis listens.
    ASSERT_EQ (w.editor.buttonStatuses.size(), 1u);
    auto& status = w.editor.buttonStatuses[0];
    EXPECT_EQ (status.paramId, "learn");
    for (auto state : { LearnState::idle, LearnState::listening, LearnState::complete, LearnState::idle })
    {
        CompEngineProbe::setLearnState (w.processor.engine, state);
        EXPECT_EQ (status.text(), state == LearnState::listening ? "Listening" : "");
    }
    CompEngineProbe::setLearnState (w.processor.engine, LearnState::listening);
    w.editor.timerCallback();
    EXPECT_EQ (w.editor.controls[5]->button->getButtonText(), "Listening");
}

//==============================================================================
TEST (Graph, ScaleLabelsAreSharpAtEveryWindowScale)
{
    // At 85 %, 75 % and on a 2x display the "GR" caption must look as text drawn at that scale looks,
    // not like text drawn at 100 % and resampled.
    Window w;
    const float xr = (float) w.graph.getWidth() - 46.0f;
    const juce::Rectangle<float> caption (xr + 3.0f, 4.0f, 26.0f, 14.0f);

    for (float scale : { 0.85f, 0.75f, 2.0f })
    {
        SCOPED_TRACE (scale);
        const auto painted = w.paintGraphAt (scale);

        auto reference = w.graphImage (scale);
        {
            juce::Graphics g (reference);
            g.addTransform (w.graphOnDevice (scale));
            g.fillAll (qv::kBg);
            g.setColour (qv::kOrange);
            g.setFont (qv::makeFont (10.0f));
            g.drawText ("GR", caption, juce::Justification::centredLeft, true);
        }

        // The caption's upper half: the "-3" tick label below it begins lower down.
        const auto area = caption.withHeight (7.0f).transformedBy (w.graphOnDevice (scale)).getSmallestIntegerContainer();
        double difference = 0.0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto a = painted.getPixelAt (x, y), b = reference.getPixelAt (x, y);
                difference += std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
            }
        EXPECT_LE (difference / (3.0 * area.getWidth() * area.getHeight()), 1.0);
    }
}

TEST (Graph, LevelsReductionAndThreshold)
{
    Window w;
    w.fillHistory (0.0f, 0.0f, 0.0f);
    w.processor.apvts.getParameter ("thr")->setValueNotifyingHost (w.processor.apvts.getParameter ("thr")->convertTo0to1 (-27.0f));
    auto silent = w.paintGraph();

    // Silence: both areas flat on the bottom edge; the reduction line on the top edge.
    EXPECT_TRUE (near (silent.getPixelAt (400, 180), qv::kPanel, 8));
    EXPECT_TRUE (near (silent.getPixelAt (400, 10), qv::kCream, 60));
    // The threshold dashes at 27 dB down: 4 on, 4 off.
    const int yt = (int) std::floor (10.0f + 27.0f * kScale - 0.5f);
    EXPECT_GT (silent.getPixelAt (43, yt).getBrightness(), silent.getPixelAt (47, yt).getBrightness() + 0.2f);

    // Full-scale input, -12 dB output, 30 dB of reduction (drawn at the 24 dB line). A history written
    // anew, not slot by slot as the audio thread writes it, is another window's.
    Window other;
    other.fillHistory (1.0f, 0.25f, 30.0f);
    auto busy = other.paintGraph();
    EXPECT_TRUE (near (busy.getPixelAt (400, 20), qv::kOrange, 40)); // input above the output level
    EXPECT_TRUE (near (busy.getPixelAt (400, 60), qv::kCyan, 90));   // output area below -12 dB
    EXPECT_TRUE (near (busy.getPixelAt (400, (int) (10.0f + 24.0f * kScale)), qv::kCream, 60));
    EXPECT_FALSE (near (busy.getPixelAt (400, 5), qv::kOrange, 60)); // nothing above the plot
}

TEST (Graph, NewestSlotIsRightmost)
{
    Window w;
    w.fillHistory (0.0f, 0.0f, 0.0f);
    for (size_t j = 1589; j <= 1598; ++j) // ten loud slots ending with slot 1598
        CompEngineProbe::setSlot (w.processor.engine, (int) j, 1.0f, 0.0f, 0.0f);

    // Written next is 1599, so 1598 is the newest: the loud run ends at the right edge.
    CompEngineProbe::setHistoryPos (w.processor.engine, 1599);
    auto image = w.paintGraph();
    EXPECT_TRUE (near (image.getPixelAt (836, 20), qv::kOrange, 60));
    EXPECT_FALSE (near (image.getPixelAt (436, 20), qv::kOrange, 60));

    // Written next is 800: slots 1589..1598 are 789..798 slots old, in the middle of the plot.
    CompEngineProbe::setHistoryPos (w.processor.engine, 800);
    image = w.paintGraph();
    EXPECT_TRUE (near (image.getPixelAt (436, 20), qv::kOrange, 60));
    EXPECT_FALSE (near (image.getPixelAt (836, 20), qv::kOrange, 60));
}

TEST (Graph, LearnCountdownAndSummary)
{
    Window w;
    w.fillHistory (0.0f, 0.0f, 0.0f);
    const juce::Rectangle<int> text (52, 16, 200, 20);
    auto at = [&] (LearnState state, int frames) {
        CompEngineProbe::setLearnState (w.processor.engine, state);
        CompEngineProbe::setLearnFrames (w.processor.engine, frames);
        return w.paintGraph();
    };

    constexpr auto listening = LearnState::listening;
    const auto idle = at (LearnState::idle, 0);
    EXPECT_FALSE (anyInk (idle, text, qv::kPanel));
    const auto f0 = at (listening, 0), f999 = at (listening, 999), f1000 = at (listening, 1000), f4999 = at (listening, 4999),
               f5000 = at (listening, 5000);
    EXPECT_TRUE (anyInk (f0, text, qv::kPanel));
    EXPECT_TRUE (sameArea (f0, f999, text));      // "5 s" for the whole first second
    EXPECT_FALSE (sameArea (f999, f1000, text));  // then "4 s"
    EXPECT_FALSE (sameArea (f4999, f5000, text)); // "1 s", then "0 s"

    w.processor.learnText = "3 hits: rise 6 ms, decay 180 ms";
    const auto summary = at (LearnState::idle, 5000);
    EXPECT_TRUE (anyInk (summary, text, qv::kPanel));
    EXPECT_FALSE (sameArea (summary, f5000, text));
}

TEST (Graph, LooksAsItAlwaysHas)
{
    // Reference pictures of the graph as it was drawn from the full 1600-slot paths:
    // ZI_RECORD_FIXTURES=1 writes them anew.
    struct Case
    {
        const char* name;
        float scale;
        std::function<void (Window&)> set;
    };
    const auto busy = [] (Window& w) {
        for (size_t i = 0; i < CompEngine::kHistorySlots; ++i)
        {
            const float t = (float) i;
            CompEngineProbe::setSlot (w.processor.engine, (int) i, 0.05f + 0.9f * std::abs (std::sin (t * 0.37f)), 0.03f + 0.5f * std::abs (std::sin (t * 0.37f + 0.5f)), 12.0f + 10.0f * std::sin (t * 0.05f));
        }
        CompEngineProbe::setHistoryPos (w.processor.engine, 517);
        w.processor.learnText = "4 hits: rise 6 ms, decay 180 ms";
    };
    const Case cases[] = {
        { "graph-busy.png", 1.0f, busy },
        { "graph-busy-75.png", 0.75f, busy },
        // Speech at a distance: low levels, a little reduction now and then.
        { "graph-quiet.png", 1.0f, [] (Window& w) {
             for (size_t i = 0; i < CompEngine::kHistorySlots; ++i)
             {
                 const float t = (float) i, level = 0.004f * (1.0f + std::sin (t * 0.011f)) * (1.0f + 0.5f * std::sin (t * 0.9f));
                 CompEngineProbe::setSlot (w.processor.engine, (int) i, level, level * 0.8f, (i / 200) % 2 == 0 ? 0.0f : 1.5f);
             }
         } },
        // Beyond both ends of every scale: over full scale, below the floor, more than 24 dB reduction.
        { "graph-clamped.png", 1.0f, [] (Window& w) {
             for (size_t i = 0; i < CompEngine::kHistorySlots; ++i)
             {
                 const bool high = (i / 100) % 2 == 0;
                 CompEngineProbe::setSlot (w.processor.engine, (int) i, high ? 4.0f : 0.0f, high ? 1e-7f : 2.0f, high ? 40.0f : 0.0f);
             }
             w.processor.apvts.getParameter ("thr")->setValueNotifyingHost (0.0f);
         } },
        { "graph-learning.png", 1.0f, [&] (Window& w) {
             busy (w);
             CompEngineProbe::setLearnState (w.processor.engine, LearnState::listening);
             CompEngineProbe::setLearnFrames (w.processor.engine, 2300);
         } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Window w;
        c.set (w);
        juce::Image image (juce::Image::ARGB, juce::roundToInt (884 * c.scale), juce::roundToInt (194 * c.scale), true, juce::SoftwareImageType());
        for (int paint = 0; paint < 2; ++paint) // a second paint over the first draws the same
        {
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (c.scale));
            w.graph.paint (g);
        }
        const auto difference = compareWithFixture (image, c.name);
        ASSERT_TRUE (difference.loaded);
        EXPECT_LE (difference.mean, 1.0) << "largest difference " << difference.largest;
        EXPECT_LE (difference.largest, 40) << "a piece of a line drawn differently, not just its antialiasing";

        // The path-drawn reference the other tests hold the graph to draws these pictures.
        juce::Image reference (juce::Image::ARGB, image.getWidth(), image.getHeight(), true, juce::SoftwareImageType());
        {
            juce::Graphics g (reference);
            g.addTransform (juce::AffineTransform::scale (c.scale));
            paintPathDrawnGraph (g, w.processor, { 884, 194 });
        }
        const auto fixture = juce::ImageFileFormat::loadFrom (juce::File (ZI_TEST_FIXTURES).getChildFile (c.name));
        EXPECT_LE (compareImages (reference, fixture).largest, 2);
    }
}

TEST (Graph, ReductionLineCoversWhatItsStrokeCovers)
{
    // The reduction line against its whole path stroked by the framework on its own, the share of each
    // pixel it covers, over the whole plot from its top row to its bottom one: smooth stretches, attacks
    // that jump within a slot, single slots of deep reduction far apart, a square wave whose turns come
    // close together, and the line along the plot's top, at every scale. A stretch stroked twice, or
    // stroked in pieces whose ends show, is a third of a pixel's share off or more. (The framework's
    // stroke is itself up to half a share more than the exact area at the tips of the sharpest turns,
    // where the stroke's outline overlaps itself within a pixel: the path-drawn graph drew them so.)
    Window w;
    w.processor.apvts.getParameter ("thr")->setValueNotifyingHost (0.0f); // the threshold along the bottom
    for (int i = 0; i < CompEngine::kHistorySlots; ++i)
    {
        const float t = (float) i;
        const float smooth = 9.0f + 7.0f * std::sin (t * 0.03f), attacks = (float) (i % 160) < 2.0f ? 0.0f : 14.0f * std::exp (-(float) (i % 160) / 40.0f);
        const float spikes = i % 50 == 0 ? 20.0f : 4.0f, square = (i / 7) % 2 == 0 ? 30.0f : 0.0f;
        w.feed ([&] (int) { return std::tuple (0.0f, 0.0f, i < 300 ? smooth : i < 800 ? attacks
                                                   : i < 1200                         ? spikes
                                                   : i < 1500                         ? square
                                                                                      : 0.0f); }, i);
    }

    for (const float scale : kScales)
    {
        SCOPED_TRACE (scale);
        const auto image = w.paintGraphAt (scale);
        const auto toDevice = w.graphOnDevice (scale);
        const auto plot = juce::Rectangle<float> (42.0f, 10.0f, 884.0f - 88.0f, 194.0f - 20.0f).transformedBy (toDevice);

        // The line is clipped to the pixels the plot touches, as the framework clips to a rectangle.
        const float pw = 884.0f - 88.0f, ph = 194.0f - 20.0f;
        juce::Path line;
        for (int i = 0; i < CompEngine::kHistorySlots; ++i)
        {
            const auto j = (size_t) ((w.processor.engine.history().historyPos() + i) % CompEngine::kHistorySlots);
            const juce::Point<float> p ((float) i * pw / (float) (CompEngine::kHistorySlots - 1) + 42.0f,
                                        10.0f + ph / 54.0f * std::min (24.0f, w.processor.engine.history().historyGr (j)));
            i == 0 ? line.startNewSubPath (p) : line.lineTo (p);
        }
        juce::Image stroked (juce::Image::SingleChannel, image.getWidth(), image.getHeight(), true, juce::SoftwareImageType());
        {
            juce::Graphics g (stroked);
            g.reduceClipRegion (plot.getSmallestIntegerContainer());
            g.addTransform (toDevice);
            g.setColour (juce::Colours::white);
            g.strokePath (line, juce::PathStrokeType (1.6f));
        }

        // Each pixel's share from its colour: the panel where the line is not, cream where it is whole.
        // Left out: the faint grid lines and the threshold's dashes on the bottom one, the only other
        // things drawn there, and the columns under the panel's rounded ends and the scale's ticks.
        const auto panel = qv::kPanel, cream = qv::kCream;
        const juce::Image::BitmapData samples (stroked, juce::Image::BitmapData::readOnly);
        float largest = 0.0f;
        int compared = 0, topRow = -1;
        for (int y = (int) std::floor (plot.getY()); y < (int) std::ceil (plot.getBottom()); ++y)
        {
            bool nearGrid = false;
            for (int d = 6; d <= 54; d += 6)
                nearGrid = nearGrid || std::abs (juce::Point<float> (0.0f, 10.0f + (float) d * ph / 54.0f + (d == 54 ? 0.0f : 0.5f)).transformedBy (toDevice).y - ((float) y + 0.5f)) < 1.5f * std::max (1.0f, scale);
            if (nearGrid)
                continue;
            for (int x = (int) std::ceil (plot.getX() + 7.0f * scale); x < (int) std::floor (plot.getRight() - 8.0f * scale); ++x)
            {
                const float expected = (float) *samples.getPixelPointer (x, y) / 255.0f;
                const float got = (float) (image.getPixelAt (x, y).getRed() - panel.getRed()) / (float) (cream.getRed() - panel.getRed());
                largest = std::max (largest, std::abs (got - expected));
                topRow = topRow < 0 ? y : topRow;
                ++compared;
            }
        }
        EXPECT_EQ (topRow, (int) std::floor (plot.getY())); // from the plot's top row on
        EXPECT_GT (compared, (int) (60000 * scale * scale));
        std::printf ("reduction line at %.2f: a pixel's share off by %.3f at most\n", scale, largest);
        EXPECT_LT (largest, 0.15f); // the kept corners of the straightened line move a mitre's tip by a tenth at most
    }
}

TEST (Graph, ScrollingDrawsWhatPathsDraw)
{
    // While audio plays the graph moves its picture and draws only what the new slots reach. After every
    // refresh's few slots, at every scale, the picture is the history drawn by paths whole, over the whole
    // graph: each slot as far to the right of its place as the picture's moves by whole pixels leave it,
    // less than half a pixel.
    for (const float scale : kScales)
    {
        SCOPED_TRACE (scale);
        Window w;
        w.processor.apvts.getParameter ("thr")->setValueNotifyingHost (0.6f);
        int next = 0;
        for (; next < CompEngine::kHistorySlots; ++next)
            w.feed (turns, next);

        auto image = w.graphImage (scale);
        float perSlot = 0.0f, device = 0.0f, offset = 0.0f;
        {
            juce::Graphics g (image);
            g.addTransform (w.graphOnDevice (scale));
            device = g.getInternalContext().getPhysicalPixelScaleFactor();
            perSlot = device * (884.0f - 88.0f) / (float) (CompEngine::kHistorySlots - 1);
        }
        w.paintGraphAt (scale, image);

        double worstMean = 0.0;
        int worstLargest = 0;
        for (int refresh = 0; refresh < 90; ++refresh)
        {
            const int arrived = refresh % 3 == 1 ? 6 : 7;
            for (int i = 0; i < arrived; ++i)
                w.feed (turns, next++);
            const float shift = offset + (float) arrived * perSlot;
            offset = shift - (float) std::lround (shift);
            w.paintGraphAt (scale, image);

            if (refresh % 10 != 9)
                continue;
            const auto difference = compareImages (image, w.paintPathDrawnAt (scale, offset / device));
            EXPECT_LE (difference.mean, 1.0) << "refresh " << refresh << ", largest " << difference.largest;
            EXPECT_LE (difference.largest, 40) << "refresh " << refresh;
            worstMean = std::max (worstMean, difference.mean);
            worstLargest = std::max (worstLargest, difference.largest);
        }
        std::printf ("scrolling at %.2f: mean difference at most %.4f, largest %d (of 255)\n", scale, worstMean, worstLargest);

        // Drawn whole, the same history is the path-drawn picture with every slot in its place.
        w.graph.sendLookAndFeelChange();
        const auto whole = compareImages (w.paintGraphAt (scale), w.paintPathDrawnAt (scale));
        std::printf ("drawn whole at %.2f: mean difference %.4f, largest %d (of 255)\n", scale, whole.mean, whole.largest);
        EXPECT_LE (whole.mean, 1.0);
        EXPECT_LE (whole.largest, 40);
    }
}

TEST (Graph, AHistoryMissedWhileUnpaintedIsDrawnAnew)
{
    // The window goes unpainted (hidden) while more than a whole history goes by: the position alone
    // cannot tell how far, the refresh's count of arrivals does.
    Window w;
    auto& timer = dynamic_cast<juce::Timer&> (w.graph);
    int next = 0;
    for (; next < CompEngine::kHistorySlots; ++next)
        w.feed (turns, next);
    timer.timerCallback();
    auto image = w.graphImage (1.0f);
    w.paintGraphAt (1.0f, image);

    for (int refresh = 0; refresh < 250; ++refresh) // 1667 slots, 67 more than the graph holds
    {
        for (int i = 0; i < (refresh % 3 == 1 ? 6 : 7); ++i)
            w.feed (turns, next++);
        timer.timerCallback();
    }
    w.paintGraphAt (1.0f, image);
    const auto difference = compareImages (image, w.paintPathDrawnAt (1.0f));
    EXPECT_LE (difference.mean, 1.0);
    EXPECT_LE (difference.largest, 40);
}

TEST (Graph, DrawsTheSameWhereverItsPixelsGo)
{
    // Whatever the clip lets through and whatever the pixels' format, at either scale, the same pixels:
    // the picture is brought up to date whole, whatever part of it is shown.
    Window w;
    for (size_t i = 0; i < CompEngine::kHistorySlots; ++i)
    {
        const float t = (float) i;
        CompEngineProbe::setSlot (w.processor.engine, (int) i, 0.05f + 0.9f * std::abs (std::sin (t * 0.37f)), 0.03f + 0.5f * std::abs (std::sin (t * 0.37f + 0.5f)), 12.0f + 10.0f * std::sin (t * 0.05f));
    }

    for (const float scale : { 1.0f, 0.75f })
    {
        const int width = juce::roundToInt (884 * scale), height = juce::roundToInt (194 * scale);
        auto paint = [&] (juce::Image::PixelFormat format, juce::Rectangle<int> clip) {
            juce::Image image (format, width, height, true, juce::SoftwareImageType());
            juce::Graphics g (image);
            g.reduceClipRegion (clip);
            g.addTransform (juce::AffineTransform::scale (scale));
            w.graph.paint (g);
            return image;
        };
        const juce::Rectangle<int> all (0, 0, width, height), left (0, 0, width / 2, height), band (0, height / 3, width, height / 3);
        const auto reference = paint (juce::Image::ARGB, all);
        struct Case
        {
            juce::Image::PixelFormat format;
            juce::Rectangle<int> clip;
        };
        for (const auto& c : { Case { juce::Image::RGB, all }, Case { juce::Image::ARGB, left }, Case { juce::Image::ARGB, band },
                               Case { juce::Image::RGB, band } })
        {
            SCOPED_TRACE (testing::Message() << "scale " << scale << ", format " << (int) c.format << ", clip " << c.clip.toString());
            const auto image = paint (c.format, c.clip);
            // The stroke the framework draws over the plot may differ by a level where the clip cuts it.
            int differing = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                {
                    const auto got = image.getPixelAt (x, y);
                    if (! c.clip.contains (x, y))
                    {
                        differing += c.format == juce::Image::ARGB && got.getAlpha() != 0;
                        continue;
                    }
                    const auto expected = reference.getPixelAt (x, y);
                    differing += std::abs (got.getRed() - expected.getRed()) > 2 || std::abs (got.getGreen() - expected.getGreen()) > 2
                        || std::abs (got.getBlue() - expected.getBlue()) > 2 || got.getAlpha() != 255;
                }
            EXPECT_EQ (differing, 0);
        }
    }
}

TEST (Graph, RepaintsOnlyWhenWhatItShowsHasMoved)
{
    struct Recorder : juce::CachedComponentImage
    {
        int asked = 0;
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override
        {
            ++asked;
            return true;
        }
        bool invalidate (const juce::Rectangle<int>&) override
        {
            ++asked;
            return true;
        }
        void releaseResources() override {}
    };

    Window w;
    auto& timer = dynamic_cast<juce::Timer&> (w.graph);
    auto* recorder = new Recorder();
    w.graph.setCachedComponentImage (recorder);
    timer.timerCallback(); // the first tick shows what is there

    auto ticksAsking = [&] (const std::function<void()>& change) {
        recorder->asked = 0;
        change();
        timer.timerCallback();
        timer.timerCallback(); // the same again: no second repaint
        return recorder->asked;
    };

    EXPECT_EQ (ticksAsking ([] {}), 0); // a stopped host: nothing moves
    EXPECT_EQ (ticksAsking ([&] { CompEngineProbe::setHistoryPos (w.processor.engine, 12); }), 1);
    EXPECT_EQ (ticksAsking ([&] { w.processor.apvts.getParameter ("thr")->setValueNotifyingHost (0.2f); }), 1);
    EXPECT_EQ (ticksAsking ([&] { CompEngineProbe::setLearnState (w.processor.engine, LearnState::listening); }), 1);
    EXPECT_EQ (ticksAsking ([&] { CompEngineProbe::setLearnFrames (w.processor.engine, 999); }), 0); // still "5 s"
    EXPECT_EQ (ticksAsking ([&] { CompEngineProbe::setLearnFrames (w.processor.engine, 1000); }), 1);
    EXPECT_EQ (ticksAsking ([&] { w.processor.learnText = "3 hits"; }), 1);
    w.graph.setCachedComponentImage (nullptr);
}
