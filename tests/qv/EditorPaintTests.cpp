// The editor's painting and its periodic refresh, on the product's own editor (and one of its own
// for sections and groups).

#include "tests/Helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

TEST (EditorPaint, BackgroundLogoTitleAndReadout)
{
    ProductWindow w;
    const auto image = w.paintEditor();

    EXPECT_TRUE (near (image.getPixelAt (20, 290), qv::kBg, 2));
    // Logo drawn at (12, 71, 166, 166): nothing just above it, its cyan rim inside near the top.
    EXPECT_TRUE (near (image.getPixelAt (95, 68), qv::kBg, 2));
    EXPECT_TRUE (near (image.getPixelAt (95, 71 + 10), qv::kCyan, 60));
    EXPECT_TRUE (near (image.getPixelAt (95, 71 + (int) (338.0f * 166.0f / 360.0f)), qv::kCyan, 60)); // rim at the bottom
    EXPECT_TRUE (near (image.getPixelAt (95, 240), qv::kBg, 2));

    // Title in cyan from x = 198 on the 44-pixel line; the readout after it, cream and faint.
    EXPECT_TRUE (anyInk (image, { 198, 10, 40, 24 }, qv::kBg));
    EXPECT_FALSE (anyInk (image, { 190, 0, 7, 44 }, qv::kBg));
    const int readoutLeft = 190 + 22 + juce::roundToInt (qv::textWidth (qv::makeFont (22.0f, true), "Compressor"));
    EXPECT_TRUE (anyInk (image, { readoutLeft, 15, 60, 14 }, qv::kBg));
    EXPECT_FALSE (anyInk (image, { readoutLeft - 12, 15, 10, 14 }, qv::kBg));
    EXPECT_EQ (w.editor.shownLatency, 0);
}

TEST (EditorPaint, ValueBoxesHaveNoOutlineAndCreamText)
{
    ProductWindow w;
    const auto image = w.editor.createComponentSnapshot (w.editor.getLocalBounds(), true, 1.0f);
    int boxes = 0;

    for (auto* c : w.editor.controls)
    {
        if (c->slider == nullptr)
            continue;
        for (auto* child : c->slider->getChildren())
        {
            auto* box = dynamic_cast<juce::Label*> (child);
            if (box == nullptr)
                continue;
            ++boxes;
            SCOPED_TRACE (c->paramId.toStdString());
            const auto area = w.editor.getLocalArea (box, box->getLocalBounds());

            // The framework's default outline is grey 0xFF8E989B along the box's edge; ours has none.
            bool outline = false;
            for (int x = area.getX(); x < area.getRight(); ++x)
                outline = outline || near (image.getPixelAt (x, area.getY()), juce::Colour (0xFF8E989B), 12);
            EXPECT_FALSE (outline);

            // The text is cream, never the framework's pure white.
            bool cream = false, white = false;
            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                {
                    const auto p = image.getPixelAt (x, y);
                    cream = cream || near (p, qv::kCream, 16);
                    white = white || (p.getRed() > 250 && p.getGreen() > 250 && p.getBlue() > 250);
                }
            EXPECT_TRUE (cream);
            EXPECT_FALSE (white);
        }
    }
    EXPECT_EQ (boxes, 8); // the eight knobs
}

TEST (EditorPaint, MeterValueText)
{
    struct Case
    {
        float level;
        const char* text;
    };
    const Case cases[] { { 0.0f, "0.0 dB" }, { -0.0f, "0.0 dB" }, { 0.04f, "0.0 dB" }, { 3.25f, "-3.3 dB" }, { 30.0f, "-30.0 dB" }, { 12.0f, "-12.0 dB" } };
    for (const auto& c : cases)
        EXPECT_EQ (qv::Editor::meterValueText (c.level), c.text) << c.level;
}

TEST (EditorPaint, LatencyReadout)
{
    struct Case
    {
        int samples;
        double rate;
        const char* text;
    };
    const Case cases[] { { 0, 48000.0, "ZERO LATENCY" }, { -5, 48000.0, "ZERO LATENCY" }, { 128, 48000.0, "LATENCY 2.7 ms" }, { 1024, 44100.0, "LATENCY 23 ms" }, { 480, 48000.0, "LATENCY 10 ms" }, { 64, 0.0, "LATENCY 0.0 ms" }, { 1236, 48000.0, "LATENCY 26 ms" }, { 1212, 48000.0, "LATENCY 25 ms" } };
    for (const auto& c : cases)
        EXPECT_EQ (qv::Editor::latencyText (c.samples, c.rate), c.text) << c.samples;

    // A new latency reaches the header with its next paint.
    ProductWindow w;
    w.processor.setLatencySamples (64);
    EXPECT_NE (w.editor.shownLatency, 64);
    w.paintEditor();
    EXPECT_EQ (w.editor.shownLatency, 64);
}

TEST (EditorPaint, MeterBarScaleAndTexts)
{
    ProductWindow w;
    const int x = 849; // the meter bar's middle column: (838, 66, 22, 216)

    w.editor.meterLevel = 0.0f;
    auto empty = w.paintEditor();
    EXPECT_TRUE (near (empty.getPixelAt (x, 70), qv::kPanel, 6));
    for (int y : { 120, 174, 228 }) // scale lines at 6, 12 and 18 dB, darker than the panel
        EXPECT_LT (empty.getPixelAt (x, y).getBrightness() + 0.02f, empty.getPixelAt (x, y + 3).getBrightness()) << y;
    EXPECT_TRUE (anyInk (empty, { 820, 48, 60, 16 }, qv::kBg));  // "-0.0 dB" above
    EXPECT_TRUE (anyInk (empty, { 820, 284, 60, 16 }, qv::kBg)); // "GR" below
    EXPECT_TRUE (anyInk (empty, { 813, 114, 19, 12 }, qv::kBg)); // "6" left of the meter

    w.editor.meterLevel = 12.0f; // half of 24: the bar hangs 108 pixels from the top
    auto half = w.paintEditor();
    EXPECT_TRUE (near (half.getPixelAt (x, 66 + 100), qv::kCyan, 30));
    EXPECT_TRUE (near (half.getPixelAt (x, 66 + 116), qv::kPanel, 6));

    w.editor.meterLevel = 30.0f; // beyond the range: full
    auto full = w.paintEditor();
    EXPECT_TRUE (near (full.getPixelAt (x, 66 + 212), qv::kCyan, 30));
    EXPECT_FALSE (sameArea (empty, full, { 820, 48, 60, 16 })); // the value text changed
}

TEST (EditorPaint, SectionsAndGroupPanels)
{
    CompProcessor p;
    // Sections, a knob followed by two toggles (the narrowing outline) and a single-knob group.
    qv::Editor e (
        p, p.apvts, { "#Dynamics", "[thr", "learn", "auto]", "#More", "[ratio]" }, "T", "GR", [] { return 0.0f; }, 24.0f);
    ASSERT_EQ (e.groups.size(), 2u);
    const auto image = paintedAlone (e);

    // The rule under the first section title, one pixel high.
    EXPECT_TRUE (near (image.getPixelAt (250, 48 + 23), qv::kBg.interpolatedWith (qv::kCyan, 0x59 / 255.0f), 6));
    EXPECT_TRUE (near (image.getPixelAt (250, 48 + 25), qv::kBg, 2));

    // First group: cells start at y = 30 (under the header). The knob column is full height; beside the
    // buttons the outline narrows, so a point high in the buttons' column lies outside the panel.
    const auto inPanelFill = qv::kBg.interpolatedWith (qv::kCyan, 0x08 / 255.0f);
    const int top = 48 + 30;
    EXPECT_TRUE (near (image.getPixelAt (240, top + 5), inPanelFill, 2));
    EXPECT_TRUE (near (image.getPixelAt (400, top + 5), qv::kBg, 1));
    EXPECT_TRUE (image.getPixelAt (400, top + 5) != image.getPixelAt (240, top + 5));

    // The single-knob group is a plain rounded rectangle: filled right up to near its corner.
    const int top2 = e.sections[1].y + 48 + 30;
    EXPECT_TRUE (near (image.getPixelAt (193 + 50, top2 + 3), inPanelFill, 2));
}

//==============================================================================
TEST (EditorRefresh, LatencyWatchRepaintsTheHeaderUntilItHasCaughtUp)
{
    // Records what the editor asks to have repainted, without a window on screen.
    struct Recorder : juce::CachedComponentImage
    {
        std::vector<juce::Rectangle<int>> areas;
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override
        {
            areas.push_back ({ 0, 0, 100000, 100000 });
            return true;
        }
        bool invalidate (const juce::Rectangle<int>& area) override
        {
            areas.push_back (area);
            return true;
        }
        void releaseResources() override {}
        bool headerAsked() const
        {
            return std::any_of (areas.begin(), areas.end(), [] (auto a) { return a.contains (juce::Rectangle<int> (0, 0, 884, qv::Editor::kTopBand)); });
        }
    };

    ProductWindow w;
    auto* recorder = new Recorder();
    w.editor.setCachedComponentImage (recorder);
    w.paintEditor();

    recorder->areas.clear();
    w.editor.timerCallback(); // nothing new: the header is left alone
    EXPECT_FALSE (recorder->headerAsked());

    w.processor.setLatencySamples (128);
    for (int tick = 0; tick < 2; ++tick) // asked again on every tick until a paint has shown it
    {
        recorder->areas.clear();
        w.editor.timerCallback();
        EXPECT_TRUE (recorder->headerAsked()) << tick;
    }

    w.paintEditor();
    recorder->areas.clear();
    w.editor.timerCallback();
    EXPECT_FALSE (recorder->headerAsked());
    w.editor.setCachedComponentImage (nullptr);
}

TEST (EditorRefresh, MeterBallistics)
{
    ProductWindow w;
    float reading = 6.0f;
    w.editor.meterSource = [&] { return reading; };

    w.editor.timerCallback();
    EXPECT_FLOAT_EQ (w.editor.meterLevel, 6.0f);
    reading = 0.0f;
    for (float expected : { 4.8f, 3.84f, 3.072f })
    {
        w.editor.timerCallback();
        EXPECT_FLOAT_EQ (w.editor.meterLevel, expected);
    }
    reading = -3.0f; // counts as 0
    w.editor.timerCallback();
    EXPECT_FLOAT_EQ (w.editor.meterLevel, 0.8f * 3.072f);
}

TEST (EditorRefresh, AlertColoursComeAndGo)
{
    ProductWindow w;
    auto& learn = *w.editor.controls[5]->button;
    const auto ownButton = learn.findColour (juce::TextButton::buttonColourId);
    const auto ownText = learn.findColour (juce::TextButton::textColourOffId);

    juce::String status = "!";
    int calls = 0;
    w.editor.buttonStatuses[0].text = [&] { ++calls; return status; };

    // A lone "!" turns the alert on at once without touching the text.
    const auto before = learn.getButtonText();
    w.editor.timerCallback();
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (learn.getButtonText(), before);
    const auto face = learn.findColour (juce::TextButton::buttonColourId);
    EXPECT_TRUE (face == juce::Colour (0xFFFF9F43) || face == juce::Colour (0xFF73481E)) << face.toDisplayString (true);
    EXPECT_EQ (juce::Colour (0xFFFF9F43).withBrightness (0.45f), juce::Colour (0xFF73481E));
    EXPECT_EQ (learn.findColour (juce::TextButton::buttonOnColourId), face);
    EXPECT_EQ (learn.findColour (juce::TextButton::textColourOffId), learn.findColour (juce::TextButton::textColourOnId));

    // The alert ends: the button's own colours come back once, the on-colour becomes cyan.
    status = "";
    w.editor.timerCallback();
    EXPECT_EQ (learn.findColour (juce::TextButton::buttonColourId), ownButton);
    EXPECT_EQ (learn.findColour (juce::TextButton::textColourOffId), ownText);
    EXPECT_EQ (learn.findColour (juce::TextButton::buttonOnColourId), qv::kCyan);

    learn.setColour (juce::TextButton::buttonOnColourId, juce::Colours::red);
    w.editor.timerCallback();
    EXPECT_EQ (learn.findColour (juce::TextButton::buttonOnColourId), juce::Colours::red); // left alone now
}
