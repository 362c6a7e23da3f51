#include "Plot.h"

#include "Error.h"
#include "Source/Engine.h"
#include "Source/GraphDrawing.h"
#include "qv/JuceCompat.h"
#include "qv/Palette.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>

namespace render
{
namespace
{
// The plug-in's graph, with a row above the plot for what the colours and lines mean and one below it
// for the time axis.
constexpr graph::Margins kMargins { 42.0f, 30.0f, 46.0f, 26.0f };

// The size everything is laid out for: a larger picture draws the same, finer (its smaller side's
// multiple of this), rather than the same small text on a wider plot.
constexpr float kBaseWidth = 1600.0f, kBaseHeight = 500.0f;

// Labels of the time axis stand at least this far apart.
constexpr float kMinTickSpacing = 90.0f;

const juce::Colour kInputFill { 0xD9FF9F43 };
const juce::Colour kTargetLine = qv::kBlue;
const juce::Colour kCeilingLine = qv::kViolet;

std::string fixed (double value, int decimals)
{
    char text[64];
    std::snprintf (text, sizeof text, "%.*f", decimals, value);
    return text;
}

/** A time on the axis: m:ss, h:mm:ss past an hour, with tenths where the steps are shorter than a second. */
juce::String clock (double seconds, bool hours, bool tenths)
{
    const auto tenthsTotal = (long long) std::llround (seconds * 10.0);
    const long long whole = tenthsTotal / 10, h = whole / 3600, m = (whole / 60) % 60, s = whole % 60;
    char text[48];
    if (hours)
        std::snprintf (text, sizeof text, "%lld:%02lld:%02lld", h, m, s);
    else
        std::snprintf (text, sizeof text, "%lld:%02lld", whole / 60, s);
    juce::String result (text);
    if (tenths)
        result << "." << juce::String (tenthsTotal % 10);
    return result;
}

/** The shortest of the usual steps of a clock that keeps the labels `minSpacing` apart on a plot `width`
    wide showing `seconds`. */
double tickStep (double seconds, float width, float minSpacing)
{
    static const double steps[] { 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400 };
    for (const double step : steps)
        if ((double) width * step / seconds >= (double) minSpacing)
            return step;
    return steps[std::size (steps) - 1] * std::ceil ((double) minSpacing * seconds / ((double) width * 86400.0));
}

/** A level line across the plot (the loudness target, the ceiling), clipped to it. */
void drawLevelLine (juce::Graphics& g, const graph::Layout& layout, float db, juce::Colour colour)
{
    const juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (layout.plotClip());
    g.setColour (colour);
    g.fillRect (juce::Rectangle<float> (layout.left, layout.dbY (db) - 0.5f, layout.pw, 1.0f));
}

/** The time axis under the plot, with faint lines up through it at each label. */
void drawTimeAxis (juce::Graphics& g, const graph::Layout& layout, double seconds)
{
    g.setFont (qv::makeFont (10.0f));
    if (! (seconds > 0.0) || layout.pw <= 0.0f)
    {
        g.setColour (qv::kCream.withAlpha ((juce::uint8) 0x99));
        g.drawText ("0:00", juce::Rectangle<float> (layout.left - 30.0f, layout.bottom() + 6.0f, 60.0f, 14.0f), juce::Justification::centred, true);
        return;
    }

    const double step = tickStep (seconds, layout.pw, kMinTickSpacing);
    const bool hours = seconds >= 3600.0, tenths = step < 1.0;
    juce::RectangleList<float> lines, ticks;
    for (int i = 0;; ++i)
    {
        const double t = step * i;
        if (t > seconds + 1.0e-9)
            break;
        const float x = layout.left + (float) ((double) layout.pw * t / seconds);
        if (i > 0)
            lines.addWithoutMerging ({ x - 0.5f, layout.top, 1.0f, layout.ph });
        ticks.addWithoutMerging ({ x - 0.5f, layout.bottom(), 1.0f, 4.0f });
        g.setColour (qv::kCream.withAlpha ((juce::uint8) 0x99));
        g.drawText (clock (t, hours, tenths), juce::Rectangle<float> (x - 40.0f, layout.bottom() + 6.0f, 80.0f, 14.0f), juce::Justification::centred,
                    true);
    }
    g.setColour (qv::kCream.withAlpha ((juce::uint8) 0x99));
    g.fillRectList (ticks);

    const juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (layout.plotClip());
    g.setColour (qv::kCream.withAlpha ((juce::uint8) 0x1A));
    g.fillRectList (lines);
}

/** One entry of the row above the plot: a sample of the colour or line, then its words. Returns where
    the next one starts. */
float drawKey (juce::Graphics& g, float x, float y, const juce::String& words, const std::function<void (juce::Rectangle<float>)>& sample)
{
    const juce::Rectangle<float> swatch (x, y + 2.0f, 14.0f, 10.0f);
    sample (swatch);
    const auto font = qv::makeFont (11.0f);
    const float width = std::ceil (qv::textWidth (font, words)) + 2.0f;
    g.setFont (font);
    g.setColour (qv::kCream.withAlpha ((juce::uint8) 0xCC));
    g.drawText (words, juce::Rectangle<float> (x + 19.0f, y, width, 14.0f), juce::Justification::centredLeft, false);
    return x + 19.0f + width + 16.0f;
}
} // namespace

Plot::Plot (const Options& o, const std::optional<FileId>& input, int sampleRate, int channels)
    : options (o), rate (sampleRate), slotLength (CompEngine::historySlotLength (sampleRate)),
      outputSlots (timeline, slotLength, channels)
{
    file.emplace (Destination::plan (options.plot, input));
}

void Plot::settings (float thresholdDb, const std::string& learnSummary)
{
    threshold = thresholdDb;
    learnText = learnSummary;
}

void Plot::write()
{
    const int width = options.plotWidth, height = options.plotHeight;
    const float scale = std::max (1.0f, std::min ((float) width / kBaseWidth, (float) height / kBaseHeight));
    const juce::Point<int> size (juce::roundToInt ((float) width / scale), juce::roundToInt ((float) height / scale));

    // The bins as the graph's columns, each at the middle of the time it covers.
    const int bins = timeline.bins();
    const double perBin = (double) timeline.slotsPerBin();
    const float divisions = bins > 0 ? (float) ((double) timeline.slots() / perBin) : 1.0f;
    const graph::Layout layout (size, bins, divisions, kMargins);
    const float dx = bins > 0 ? 0.5f * layout.pw / divisions : 0.0f;
    const double seconds = (double) timeline.slots() * slotLength / rate;

    juce::Image image (juce::Image::RGB, width, height, false, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        g.fillAll (qv::kBg);

        graph::drawScaleLabels (g, layout);
        graph::Plotter().drawPlot (g, layout, { timeline.input(), timeline.outputs(), timeline.reduction(), bins }, 0, dx, scale);
        drawTimeAxis (g, layout, seconds);

        graph::drawThreshold (g, layout, threshold);
        const bool limited = options.loudness || options.ceiling;
        if (options.loudness)
            drawLevelLine (g, layout, (float) *options.loudness, kTargetLine);
        if (limited)
            drawLevelLine (g, layout, (float) options.ceiling.value_or (-1.0), kCeilingLine);
        graph::drawReductionTicks (g, layout);

        // What the colours and lines are, and what was rendered.
        const float y = 7.0f;
        float x = layout.left;
        x = drawKey (g, x, y, "input", [&] (auto r) {
            g.setColour (kInputFill);
            g.fillRect (r);
        });
        x = drawKey (g, x, y, "output", [&] (auto r) {
            g.setColour (qv::kCyan.withAlpha ((juce::uint8) 0xBF));
            g.fillRect (r);
        });
        x = drawKey (g, x, y, "gain reduction", [&] (auto r) {
            g.setColour (qv::kCream);
            g.fillRect (r.withSizeKeepingCentre (r.getWidth(), graph::kLineWidth));
        });
        x = drawKey (g, x, y, "threshold " + juce::String (fixed (threshold, 1)) + " dB", [&] (auto r) {
            g.setColour (qv::kCream.withAlpha ((juce::uint8) 0xB2));
            g.fillRect (r.withSizeKeepingCentre (4.0f, 1.0f).withX (r.getX()));
            g.fillRect (r.withSizeKeepingCentre (4.0f, 1.0f).withX (r.getX() + 8.0f));
        });
        if (options.loudness)
            x = drawKey (g, x, y, "target " + juce::String (fixed (*options.loudness, 1)) + " LUFS", [&] (auto r) {
                g.setColour (kTargetLine);
                g.fillRect (r.withSizeKeepingCentre (r.getWidth(), 1.0f));
            });
        if (limited)
            x = drawKey (g, x, y, "ceiling " + juce::String (fixed (options.ceiling.value_or (-1.0), 1)) + " dBTP", [&] (auto r) {
                g.setColour (kCeilingLine);
                g.fillRect (r.withSizeKeepingCentre (r.getWidth(), 1.0f));
            });

        // Learn's summary goes here rather than over the plot, where the plug-in shows it: a whole render's
        // reduction line runs along the plot's top edge for minutes on end.
        auto caption = juce::String::fromUTF8 ((options.input == "-" ? "standard input" : options.input).c_str()) + "   "
            + clock (seconds, seconds >= 3600.0, false);
        if (! learnText.empty())
            caption = "Learn: " + juce::String::fromUTF8 (learnText.c_str()) + "   " + caption;
        g.setFont (qv::makeFont (11.0f));
        g.setColour (qv::kCream.withAlpha ((juce::uint8) 0x99));
        g.drawText (caption, juce::Rectangle<float> (x, y, std::max (0.0f, layout.right() - x), 14.0f), juce::Justification::centredRight, true);
    }

    juce::MemoryOutputStream png;
    if (! juce::PNGImageFormat().writeImageToStream (image, png))
        fail ("cannot write " + options.plot + ": the picture could not be encoded as PNG");
    file->writeBytes (png.getData(), png.getDataSize());
    file->commit();
}
} // namespace render
