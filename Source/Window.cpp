#include "Window.h"
#include "Processor.h"
#include "qv/Look.h"

namespace
{
/** The scrolling history under the control panel: input (orange) and output (cyan) levels, the gain
    reduction as a cream line, the threshold dashed, and the learn progress or result. */
class CompGraph : public juce::Component,
                  public juce::Timer
{
public:
    explicit CompGraph (CompProcessor& p) : processor (&p) {}

    void timerCallback() override { repaint(); }

    void paint (juce::Graphics& g) override
    {
        constexpr int slots = CompEngine::kHistorySlots;
        constexpr float rangeDb = 54.0f;
        const float w = (float) getWidth(), h = (float) getHeight();
        const float pw = std::max (0.0f, w - 88.0f), ph = std::max (0.0f, h - 20.0f);
        const float scale = ph / rangeDb, yb = 10.0f + ph, xr = 42.0f + pw;

        g.fillAll (qv::kBg);
        g.setColour (qv::kPanel);
        g.fillRoundedRectangle ({ 42.0f, 10.0f, pw, ph }, 6.0f);

        auto levelY = [scale] (float v) {
            const float db = v > 0.00001f ? 20.0f * std::log10 (v) : -100.0f;
            const float depth = db < -rangeDb ? rangeDb : std::max (0.0f, -db);
            return 10.0f + depth * scale;
        };
        auto reductionY = [scale] (float gr) { return 10.0f + scale * std::min (24.0f, gr); };

        const auto& engine = processor->engine;
        const int p = engine.historyPos.load();
        juce::Path input, output, reduction;
        input.startNewSubPath (42.0f, yb);
        output.startNewSubPath (42.0f, yb);
        for (int i = 0; i < slots; ++i)
        {
            const float x = (float) i * pw / (float) (slots - 1) + 42.0f;
            const auto j = (size_t) ((p + i) % slots);
            input.lineTo (x, levelY (engine.historyIn[j].load (std::memory_order_relaxed)));
            output.lineTo (x, levelY (engine.historyOut[j].load (std::memory_order_relaxed)));
            const float gy = reductionY (engine.historyGr[j].load (std::memory_order_relaxed));
            if (i == 0)
                reduction.startNewSubPath (x, gy);
            else
                reduction.lineTo (x, gy);
        }
        input.lineTo (xr, yb);
        input.closeSubPath();
        output.lineTo (xr, yb);
        output.closeSubPath();

        {
            const juce::Graphics::ScopedSaveState saved (g);
            g.reduceClipRegion (42, 10, juce::roundToInt (pw), juce::roundToInt (ph));

            g.setColour (juce::Colour (0xD9FF9F43));
            g.fillPath (input);
            // The output area is a translucent panel fill under a fading cyan gradient. Both are "over"
            // blends and the gradient is linear in y, so their composite is itself one linear gradient
            // (premultiplied colour and alpha both linear in the cyan's alpha): one fill instead of two.
            g.setGradientFill (juce::ColourGradient (outputComposite (0xBF), 0.0f, 10.0f, outputComposite (0x2E), 0.0f, yb, false));
            g.fillPath (output);

            g.setColour (qv::kCream.withAlpha ((juce::uint8) 0x1A));
            for (int d = 6; d <= 48; d += 6)
                g.fillRect (juce::Rectangle<float> (42.0f, 10.0f + (float) d * scale, pw, 1.0f));

            const float t = processor->apvts.getRawParameterValue ("thr")->load();
            const float depth = t < -rangeDb ? rangeDb : std::max (0.0f, -t);
            const float yt = 10.0f + depth * scale - 0.5f;
            g.setColour (qv::kCream.withAlpha ((juce::uint8) 0xB2));
            for (float x = 42.0f; x < xr; x += 8.0f)
                g.fillRect (juce::Rectangle<float> (x, yt, 4.0f, 1.0f));

            g.setColour (qv::kCream);
            g.strokePath (reduction, juce::PathStrokeType (1.6f));
        }

        // The scales are drawn as they are every time, so their text stays sharp at whatever scale the
        // window is shown.
        drawScales (g, pw, ph);

        const juce::Rectangle<float> textArea (52.0f, 16.0f, std::max (0.0f, pw - 20.0f), std::max (0.0f, ph - 12.0f));
        if (engine.learnState.load() == 1)
        {
            const int remaining = 5 - std::min (5, engine.learnFrames.load() / 1000);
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

private:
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

    void drawScales (juce::Graphics& g, float pw, float ph) const
    {
        const float scale = ph / 54.0f, xr = 42.0f + pw;

        g.setFont (qv::makeFont (10.0f));
        g.setColour (qv::kCream.withAlpha ((juce::uint8) 0x99));
        for (int d : { 6, 18, 30, 42 })
            g.drawText ("-" + juce::String (d), juce::Rectangle<float> (12.0f, 10.0f + (float) d * scale - 7.0f, 26.0f, 14.0f),
                        juce::Justification::centredRight, true);

        g.setColour (qv::kOrange);
        for (int gr : { 3, 6, 9, 12 })
        {
            g.fillRect (juce::Rectangle<float> (xr - 6.0f, 10.0f + (float) gr * scale - 0.5f, 6.0f, 1.0f));
            g.drawText ("-" + juce::String (gr), juce::Rectangle<float> (xr + 3.0f, 10.0f + (float) gr * scale - 7.0f, 26.0f, 14.0f),
                        juce::Justification::centredLeft, true);
        }
        g.drawText ("GR", juce::Rectangle<float> (xr + 3.0f, 4.0f, 26.0f, 14.0f), juce::Justification::centredLeft, true);
    }

    CompProcessor* processor;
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
