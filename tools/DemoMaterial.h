#pragma once

// The demo material: a drum-and-bass loop whose second half plays louder and busier, so the compressor
// has transients, sustained notes and level changes to work on. zi-demo writes it to a file; the paint
// benchmark runs it through the processor for a real history.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace demo
{
constexpr double kRate = 48000.0;

/** `seconds` of the loop at kRate in `channels` channels (the left mix on even ones, the right on odd
    ones), peaking at -3 dBFS. */
inline juce::AudioBuffer<float> material (double seconds, int channels)
{
    constexpr double kTempo = 120.0;
    constexpr double kTwoPi = 6.283185307179586;

    auto kick = [] (double t) {
        const double phase = kTwoPi * (45.0 * t + 60.0 * (1.0 - std::exp (-t * 30.0)) / 30.0);
        return (float) (std::sin (phase) * std::exp (-t * 9.0));
    };

    const int length = (int) (seconds * kRate);
    juce::AudioBuffer<float> out (channels, length);
    out.clear();

    juce::Random random (20261216);
    auto noise = [&random] { return random.nextFloat() * 2.0f - 1.0f; };
    const double beat = 60.0 / kTempo;
    const int bassNotes[] { 41, 41, 44, 39 }; // F, F, Ab, Eb

    for (int i = 0; i < length; ++i)
    {
        const double t = i / kRate;
        const bool busy = t >= seconds * 0.5;
        const double loud = busy ? 1.0 : 0.35;
        const double inBeat = std::fmod (t, beat);
        const int beatIndex = (int) (t / beat);
        const double inEighth = std::fmod (t, beat * 0.5);

        float l = 0.0f, r = 0.0f;

        // Kick on every beat, snare on two and four.
        const float k = kick (inBeat) * 0.9f;
        l += k;
        r += k;

        if (beatIndex % 2 == 1)
        {
            const float s = noise() * (float) std::exp (-inBeat * 18.0) * 0.5f
                + (float) (std::sin (kTwoPi * 190.0 * inBeat) * std::exp (-inBeat * 25.0)) * 0.3f;
            l += s * 0.9f;
            r += s;
        }

        // Hats on the eighths, panned right; sixteenths when busy.
        const double hatT = busy ? std::fmod (t, beat * 0.25) : inEighth;
        const float h = noise() * (float) std::exp (-hatT * 60.0) * 0.18f;
        l += h * 0.5f;
        r += h;

        // Bass: a sustained saw-ish tone per bar.
        const int bar = (int) (t / (beat * 4.0));
        const double freq = 440.0 * std::pow (2.0, (bassNotes[bar % 4] - 69) / 12.0);
        const double bassPhase = std::fmod (t * freq, 1.0);
        const float bass = (float) ((std::sin (kTwoPi * bassPhase) + 0.3 * std::sin (2.0 * kTwoPi * bassPhase))
                                    * 0.35 * (1.0 - std::exp (-inBeat * 40.0)));
        l += bass;
        r += bass;

        for (int c = 0; c < channels; ++c)
            out.setSample (c, i, (c % 2 == 0 ? l : r) * (float) loud * 0.8f);
    }

    // Peak at -3 dBFS, so make-up has headroom to work with.
    out.applyGain (0.7079f / std::max (out.getMagnitude (0, length), 1.0e-6f));
    return out;
}
} // namespace demo
