// ns per stereo frame of the signal path, per character, at 48 kHz in 512-frame blocks,
// compressing (thr -30 dB, ratio 4) on noise bursts, with colour off and at 50 %.

#include "Source/Engine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int kBlock = 512;
constexpr int kBlocks = 96; // about a second of audio, cycled

std::vector<float> burstyNoise (std::uint32_t seed)
{
    std::vector<float> v ((size_t) (kBlock * kBlocks));
    for (size_t i = 0; i < v.size(); ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const double t = (double) i / 48000.0;
        const float env = (float) (0.05 + 0.9 * std::exp (-std::fmod (t, 0.25) * 12.0));
        v[i] = env * ((float) (seed >> 8) / 8388608.0f - 1.0f);
    }
    return v;
}

void engineStyle (benchmark::State& state)
{
    const auto style = (float) state.range (0);
    const auto colour = (float) state.range (1);
    const auto left = burstyNoise (1), right = burstyNoise (2);
    std::vector<float> l (kBlock), r (kBlock);

    CompEngine engine;
    engine.prepare (48000.0);
    CompEngine::Settings s;
    s.style = style;
    s.thr = -30.0f;
    s.ratio = 4.0f;
    s.color = colour;

    int block = 0;
    for (auto _ : state)
    {
        const size_t offset = (size_t) (block * kBlock);
        std::copy (left.begin() + (long) offset, left.begin() + (long) offset + kBlock, l.begin());
        std::copy (right.begin() + (long) offset, right.begin() + (long) offset + kBlock, r.begin());
        float* chans[] = { l.data(), r.data() };
        engine.process (chans, 2, kBlock, s);
        benchmark::DoNotOptimize (l.data());
        block = (block + 1) % kBlocks;
    }

    // Seconds per stereo frame; printed with an SI prefix, e.g. "12.3n" for 12.3 ns.
    state.counters["per_frame"] = benchmark::Counter ((double) state.iterations() * kBlock,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (engineStyle)
    ->ArgNames ({ "style", "colour" })
    ->ArgsProduct ({ { 0, 1, 2, 3 }, { 0, 50 } });

BENCHMARK_MAIN();
