// Paint cost of the plug-in window's two busy parts, into software images at their real sizes.

#include "Source/Processor.h"
#include "qv/Editor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
struct Window
{
    Window()
    {
        // A busy history: noise-like levels and a moving reduction in every slot.
        for (size_t i = 0; i < CompEngine::kHistorySlots; ++i)
        {
            const float t = (float) i;
            processor.engine.historyIn[i].store (0.05f + 0.9f * std::abs (std::sin (t * 0.37f)));
            processor.engine.historyOut[i].store (0.03f + 0.5f * std::abs (std::sin (t * 0.37f + 0.5f)));
            processor.engine.historyGr[i].store (12.0f + 10.0f * std::sin (t * 0.05f));
        }
        processor.learnText = "4 hits: rise 6 ms, decay 180 ms";
        editor->meterLevel = 9.0f;
    }

    juce::ScopedJuceInitialiser_GUI framework;
    CompProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> window { processor.createEditor() };
    qv::Editor* editor = dynamic_cast<qv::Editor*> (window->getChildComponent (0));
    juce::Component* graph = window->getChildComponent (1);
};

void paintInto (benchmark::State& state, juce::Component& component, const std::function<void (juce::Graphics&)>& paint)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true, juce::SoftwareImageType());
    {
        // The first paint loads the fonts; what is measured is every paint after it.
        juce::Graphics g (image);
        paint (g);
    }

    for (auto _ : state)
    {
        juce::Graphics g (image);
        paint (g);
        benchmark::DoNotOptimize (image.getPixelAt (1, 1));
    }
}

void graphPaint (benchmark::State& state)
{
    Window w;
    paintInto (state, *w.graph, [&] (juce::Graphics& g) { w.graph->paint (g); }); // 884 x 194
}

void editorPaint (benchmark::State& state)
{
    Window w;
    paintInto (state, *w.editor, [&] (juce::Graphics& g) { w.editor->paint (g); }); // 884 x 308
}
} // namespace

BENCHMARK (graphPaint)->Unit (benchmark::kMicrosecond);
BENCHMARK (editorPaint)->Unit (benchmark::kMicrosecond);

namespace
{
/** The neon backdrop behind the 884 x 308 panel: the first paint renders it, later ones reuse it. */
void neonBackdrop (benchmark::State& state, bool firstPaint)
{
    setenv ("QV_NEON", "1", 1);
    Window w;
    unsetenv ("QV_NEON");
    juce::Image image (juce::Image::ARGB, 884, 308, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        w.editor->backdrop (g, { 0, 0, 884, 308 });
    }

    for (auto _ : state)
    {
        if (firstPaint)
            w.editor->setNeonBackdrop (false); // drops the cached rendering
        juce::Graphics g (image);
        w.editor->backdrop (g, { 0, 0, 884, 308 });
        benchmark::DoNotOptimize (image.getPixelAt (1, 1));
    }
}
} // namespace

BENCHMARK_CAPTURE (neonBackdrop, first_paint, true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (neonBackdrop, cached_paint, false)->Unit (benchmark::kMicrosecond);
