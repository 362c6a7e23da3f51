// Paint cost of the plug-in window's two busy parts, into software images at their real sizes, on
// histories the processor made from real material, at 100 %, 75 % and on a 2x display.

#include "Source/Processor.h"
#include "qv/Editor.h"
#include "tests/core/EngineProbe.h"
#include "tools/DemoMaterial.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
/** What the graph shows, slot by slot: far more than the 1600 it holds, so that a benchmark can feed
    it new slots as the audio thread does between two refreshes. */
struct Slots
{
    std::vector<float> in, out, gr;
    float meter = 0.0f; // the editor's meter reading at the end
};

/** Runs `seconds` of stereo `signal` (sample, channel) -> value through a processor with `settings` in
    512-frame blocks at 48 kHz and keeps every history slot it publishes. */
template <typename Signal>
Slots run (double seconds, std::initializer_list<std::pair<const char*, float>> settings, Signal signal)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    CompProcessor processor;
    for (const auto& [id, value] : settings)
    {
        auto* p = processor.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }
    processor.setPlayConfigDetails (2, 2, 48000.0, 512);
    processor.prepareToPlay (48000.0, 512);

    Slots slots;
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const int length = (int) (seconds * 48000.0);
    int read = processor.engine.history().historyPos();
    for (int start = 0; start < length; start += 512)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, signal (start + i, c));
        processor.processBlock (buffer, midi);
        for (const int p = processor.engine.history().historyPos(); read != p; read = (read + 1) % CompEngine::kHistorySlots)
        {
            slots.in.push_back (processor.engine.history().historyIn (read));
            slots.out.push_back (processor.engine.history().historyOut (read));
            slots.gr.push_back (processor.engine.history().historyGr (read));
        }
    }
    slots.meter = processor.engine.grShown();
    return slots;
}

/** 12 ms bursts of noise at -3 dBFS every 300 ms, silence between them. */
float burst (int sample, int channel)
{
    if (sample % 14400 >= 576)
        return 0.0f;
    const auto h = (juce::uint32) (sample * 2 + channel) * 2654435761u;
    return 0.7079f * ((float) (h >> 8) / 8388608.0f - 1.0f);
}

const Slots& history (int which)
{
    constexpr double seconds = 24.0; // 4800 slots: 8 s shown, the rest fed in while the benchmark runs
    static const Slots silence = run (seconds, {}, [] (int, int) { return 0.0f; });
    static const Slots demoLoop = [] {
        const auto material = demo::material (seconds, 2);
        return run (seconds, {}, [&] (int sample, int channel) { return material.getSample (channel, sample); });
    }();
    static const Slots bursts = run (seconds, {}, burst);
    static const Slots fetBursts = run (seconds, { { "style", 3.0f }, { "att", 0.02f }, { "rel", 10.0f } }, burst);
    const Slots* all[] { &silence, &demoLoop, &bursts, &fetBursts };
    return *all[which];
}

const char* const historyNames[] { "silence", "demo", "bursts", "bursts_fast_fet" };

struct Window
{
    explicit Window (const Slots& s) : slots (s)
    {
        // The first 1600 slots shown, the newest at the right.
        for (int i = 0; i < CompEngine::kHistorySlots; ++i)
            feed();
        processor.learnText = "4 hits: rise 6 ms, decay 180 ms";
        editor->meterLevel = slots.meter;
    }

    /** One new slot, as the audio thread publishes it; the material starts over where it ends. */
    void feed()
    {
        CompEngineProbe::publishSlot (processor.engine, slots.in[next], slots.out[next], slots.gr[next]);
        next = (next + 1) % slots.in.size();
    }

    /** The slots one 33 ms refresh sees arrive at 200 slots a second: 7, 6, 7, 7, 6, 7, ... */
    void feedOneRefresh()
    {
        const int count = refresh++ % 3 == 1 ? 6 : 7;
        for (int i = 0; i < count; ++i)
            feed();
    }

    const Slots& slots;
    size_t next = 0;
    int refresh = 0;
    juce::ScopedJuceInitialiser_GUI framework;
    CompProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> window { processor.createEditor() };
    qv::Editor* editor = dynamic_cast<qv::Editor*> (window->getChildComponent (0));
    juce::Component* graph = window->getChildComponent (1);
};

/** Paints `component` into an image of its size at `scale`, as a window at that scale would: the first
    paint (fonts, caches) is not measured, `beforeEach` runs before every measured paint. */
void paintInto (benchmark::State& state, juce::Component& component, float scale, const std::function<void (juce::Graphics&)>& paint,
                const std::function<void()>& beforeEach)
{
    juce::Image image (juce::Image::ARGB, (int) std::ceil ((float) component.getWidth() * scale),
                       (int) std::ceil ((float) component.getHeight() * scale), true, juce::SoftwareImageType());
    auto once = [&] {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        paint (g);
    };
    once();

    for (auto _ : state)
    {
        beforeEach();
        once();
        benchmark::DoNotOptimize (image.getPixelAt (1, 1));
    }
}

enum class Paint
{
    scrolling, // what the graph paints between two refreshes while audio plays: a few new slots each time
    full       // the whole graph drawn anew, as after a change of size or scale
};

void graphPaint (benchmark::State& state, int which, float scale, Paint kind)
{
    Window w (history (which));
    auto paint = [&] (juce::Graphics& g) { w.graph->paint (g); };
    auto before = [&] {
        w.feedOneRefresh();
        if (kind == Paint::full)
            w.graph->sendLookAndFeelChange(); // drops whatever the graph keeps from its last paint
    };
    paintInto (state, *w.graph, scale, paint, before);
}

void editorPaint (benchmark::State& state, int which, float scale)
{
    Window w (history (which));
    auto paint = [&] (juce::Graphics& g) { w.editor->paint (g); };
    paintInto (state, *w.editor, scale, paint, [] {});
}

const std::pair<const char*, float> scales[] { { "100", 1.0f }, { "75", 0.75f }, { "2x", 2.0f } };

const bool registered = [] {
    for (int which = 0; which < 4; ++which)
        for (const auto& [scaleName, scale] : scales)
        {
            const auto name = std::string (historyNames[which]) + "/" + scaleName;
            benchmark::RegisterBenchmark (("graphPaint/" + name + "/scrolling").c_str(), graphPaint, which, scale, Paint::scrolling)
                ->Unit (benchmark::kMicrosecond);
            benchmark::RegisterBenchmark (("graphPaint/" + name + "/full").c_str(), graphPaint, which, scale, Paint::full)
                ->Unit (benchmark::kMicrosecond);
            benchmark::RegisterBenchmark (("editorPaint/" + name).c_str(), editorPaint, which, scale)->Unit (benchmark::kMicrosecond);
        }
    return true;
}();
} // namespace

namespace
{
/** The neon backdrop behind the 884 x 308 panel: the first paint renders it, later ones reuse it. */
void neonBackdrop (benchmark::State& state, bool firstPaint)
{
    setenv ("QV_NEON", "1", 1);
    Window w (history (0));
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
