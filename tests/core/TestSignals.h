#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace testsignals
{
constexpr double kTwoPi = 6.283185307179586;

/** Stereo material that walks the compressor through its regimes: silence, a steady loud tone,
    bursts of noise with sharp attacks, a quiet passage below any knee, and a hot passage above 0 dBFS. */
struct Stereo
{
    std::vector<float> left, right;
    int size() const { return (int) left.size(); }
};

inline Stereo material (double sampleRate, double seconds, std::uint32_t seed = 1)
{
    const int n = (int) (sampleRate * seconds);
    Stereo s { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
    std::uint32_t state = seed;
    auto noise = [&state] {
        state = state * 1664525u + 1013904223u;
        return (float) ((double) (state >> 8) / 8388608.0 - 1.0);
    };

    for (int i = 0; i < n; ++i)
    {
        const double t = i / sampleRate;
        const double part = t / seconds;
        float l = 0, r = 0;

        if (part < 0.05)
        {
            // silence
        }
        else if (part < 0.3)
        {
            l = (float) (0.9 * std::sin (kTwoPi * 220.0 * t));
            r = (float) (0.5 * std::sin (kTwoPi * 331.0 * t));
        }
        else if (part < 0.6)
        {
            const double beat = std::fmod (t, 0.25);
            const float env = (float) std::exp (-beat * 20.0);
            l = noise() * env;
            r = 0.7f * noise() * env + (float) (0.2 * std::sin (kTwoPi * 60.0 * t));
        }
        else if (part < 0.8)
        {
            l = 0.002f * noise();
            r = (float) (0.003 * std::sin (kTwoPi * 1000.0 * t));
        }
        else
        {
            l = (float) (1.8 * std::sin (kTwoPi * 97.0 * t)) + 0.3f * noise();
            r = -l;
        }

        s.left[(size_t) i] = l;
        s.right[(size_t) i] = r;
    }

    return s;
}

/** Largest absolute level in dBFS of a full-scale sine measured the way the RMS detector does. */
inline double sineLevelRmsDetector (double amplitude) { return 10.0 * std::log10 (amplitude * amplitude / 2.0) + 3.0; }
} // namespace testsignals
