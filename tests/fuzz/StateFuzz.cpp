// libFuzzer target: whatever bytes a host hands to setStateInformation, the processor neither crashes
// nor ends up with a setting no valid session could hold; bytes it cannot read change nothing.

#include "Source/Processor.h"

#include <cmath>
#include <iterator>
#include <cstdio>
#include <cstdlib>

namespace
{
CompProcessor* processor = nullptr;

// A value off its default for every parameter, in the parameter table's order.
constexpr float baseline[] { 1, 2, -31.5f, 7.5f, 0.35f, 777, 42, 63, -4.5f, 155, 0, 1 };
static_assert (std::size (baseline) == params::kAll.size());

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
    for (size_t i = 0; i < params::kAll.size(); ++i)
    {
        auto* param = p.apvts.getParameter (params::kAll[i].id);
        param->setValueNotifyingHost (param->convertTo0to1 (baseline[i]));
    }

    p.setStateInformation (data, (int) std::min<std::size_t> (size, 1u << 20));

    bool changed = false;
    float values[params::kCount];
    for (size_t i = 0; i < params::kAll.size(); ++i)
    {
        const auto* id = params::kAll[i].id;
        auto* param = p.apvts.getParameter (id);
        const float v = p.apvts.getRawParameterValue (id)->load();
        const auto& range = param->getNormalisableRange();

        if (! std::isfinite (v) || v < range.start || v > range.end)
            failure ("outside its range", id, v);
        if (std::abs (range.snapToLegalValue (v) - v) > 1.0e-3f * std::max (range.interval, 1.0f))
            failure ("not on the parameter's steps", id, v);

        values[i] = v;
        changed = changed || v != baseline[i];
    }

    // What was accepted must save and load again to the same values.
    if (changed)
    {
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        p.setStateInformation (saved.getData(), (int) saved.getSize());
        for (size_t i = 0; i < params::kAll.size(); ++i)
            if (p.apvts.getRawParameterValue (params::kAll[i].id)->load() != values[i])
                failure ("did not survive a save and load", params::kAll[i].id, values[i]);
    }

    return 0;
}
