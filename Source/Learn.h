#pragma once

#include <string>

/**
    The learn analysis: from five seconds of captured level (one dB value per millisecond, as the engine's
    learn capture writes it) and the compressor character, the threshold, ratio, attack and release that
    suit the material, and a one-line summary for the window.

    A pure function of its input, free of any framework type, so every rule can be checked on a capture
    written by hand.
*/
namespace learn
{
struct Result
{
    bool heard = false; // false: too little was heard to choose anything, the settings stay

    // The chosen values in the parameters' own units, before the parameters snap them to their steps.
    float thr = 0.0f, ratio = 0.0f, att = 0.0f, rel = 0.0f;

    std::string text; // "nothing heard", or the hit count and the rise and decay medians
};

/** Analyses `frames` capture values (milliseconds) for the character `style` (0 Clean .. 3 FET). */
Result analyse (const float* capture, int frames, int style);
} // namespace learn
