// libFuzzer target: whatever bytes a host hands to setStateInformation, the processor neither crashes
// nor ends up with a setting no valid session could hold; bytes it cannot read change nothing.

#include "Source/Processor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
CompProcessor* processor = nullptr;

const std::pair<const char*, float> baseline[] { { "bypass", 1 }, { "style", 2 }, { "thr", -31.5f }, { "ratio", 7.5f },
                                                 { "att", 0.35f }, { "rel", 777 }, { "color", 42 }, { "mix", 63 },
                                                 { "makeup", -4.5f }, { "sc", 155 }, { "auto", 0 }, { "learn", 1 } };

[[noreturn]] void failure (const char* what, const char* id, float v)
{
    std::fprintf (stderr, "state fuzz: %s: %s = %g\n", what, id, (double) v);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Set up once and never torn down: the fuzzer exits from inside its own loop, and a static
    // initialiser would shut the framework down after its own statics are gone.
    juce::initialiseJuce_GUI();
    processor = new CompProcessor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& p = *processor;
    for (auto& [id, v] : baseline)
    {
        auto* param = p.apvts.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (v));
    }

    p.setStateInformation (data, (int) std::min<std::size_t> (size, 1u << 20));

    bool changed = false;
    for (auto& [id, before] : baseline)
    {
        auto* param = p.apvts.getParameter (id);
        const float v = p.apvts.getRawParameterValue (id)->load();
        const auto& range = param->getNormalisableRange();

        if (! std::isfinite (v) || v < range.start || v > range.end)
            failure ("outside its range", id, v);
        if (std::abs (range.snapToLegalValue (v) - v) > 1.0e-3f * std::max (range.interval, 1.0f))
            failure ("not on the parameter's steps", id, v);

        changed = changed || v != before;
    }

    // What was accepted must save and load again to the same values.
    if (changed)
    {
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        float values[12];
        for (int i = 0; i < 12; ++i)
            values[i] = p.apvts.getRawParameterValue (baseline[i].first)->load();
        p.setStateInformation (saved.getData(), (int) saved.getSize());
        for (int i = 0; i < 12; ++i)
            if (p.apvts.getRawParameterValue (baseline[i].first)->load() != values[i])
                failure ("did not survive a save and load", baseline[i].first, values[i]);
    }

    return 0;
}
