#include "Loudness.h"

#include "Error.h"

#include <ebur128.h>

#include <algorithm>
#include <array>
#include <optional>
#include <cmath>

namespace render
{
//==============================================================================
LoudnessMeter::LoudnessMeter (int channels, int sampleRate, int what) : channelCount (channels)
{
    int mode = 0;
    if ((what & integrated) != 0)
        mode |= EBUR128_MODE_I;
    if ((what & range) != 0)
        mode |= EBUR128_MODE_LRA;
    if ((what & truePeak) != 0)
        mode |= EBUR128_MODE_TRUE_PEAK;

    state = ebur128_init ((unsigned) channels, (unsigned long) sampleRate, mode);
    if (state == nullptr)
        fail ("cannot measure loudness at " + std::to_string (sampleRate) + " Hz");
}

LoudnessMeter::~LoudnessMeter()
{
    ebur128_destroy (&state);
}

void LoudnessMeter::add (const float* interleaved, std::int64_t frames)
{
    // In pieces the library's own frame counter holds comfortably.
    constexpr std::int64_t piece = 1 << 20;
    for (std::int64_t done = 0; done < frames; done += piece)
        ebur128_add_frames_float (state, interleaved + done * channelCount, (size_t) std::min (piece, frames - done));
}

double LoudnessMeter::lufs() const
{
    double value = kUnmeasurable;
    if (ebur128_loudness_global (state, &value) != EBUR128_SUCCESS || ! std::isfinite (value))
        return kUnmeasurable;
    return value;
}

double LoudnessMeter::rangeLu() const
{
    double value = 0.0;
    if (ebur128_loudness_range (state, &value) != EBUR128_SUCCESS || ! std::isfinite (value))
        return 0.0;
    return value;
}

double LoudnessMeter::truePeakDb() const
{
    double peak = 0.0;
    for (int c = 0; c < channelCount; ++c)
    {
        double v = 0.0;
        if (ebur128_true_peak (state, (unsigned) c, &v) == EBUR128_SUCCESS)
            peak = std::max (peak, v);
    }
    return peak > 0.0 ? 20.0 * std::log10 (peak) : kUnmeasurable;
}

//==============================================================================
SettledGain settleGain (const LoudnessGoal& goal, double firstGuessDb, const std::function<LoudnessPass (double)>& deliver)
{
    SettledGain s;
    s.gainDb = firstGuessDb;

    // The target lies between the loudest gain found too quiet and the quietest found too loud.
    struct Point
    {
        double gain, miss; // miss: target less the loudness measured (> 0: too quiet)
    };
    std::optional<Point> quiet, loud, previous;

    for (;;)
    {
        s.pass = deliver (s.gainDb);
        ++s.passes;

        // The first guess is right where the limiter rests: what it misses by beyond that, plus the gain
        // added since, is what the limiter took. It only grows with the gain.
        const double miss = goal.target - s.pass.lufs;
        s.limitingLu = std::max (0.0, miss + (s.gainDb - firstGuessDb));
        const bool tooMuch = s.limitingLu > goal.mostLimitingLu;

        if (! std::isfinite (miss) || std::abs (miss) <= goal.tolerance)
        {
            s.outcome = tooMuch ? SettledGain::Outcome::tooMuchLimiting : SettledGain::Outcome::reached;
            return s;
        }
        // Too quiet with the limiter already past its bound: more gain only takes more limiting.
        if (miss > 0.0 && tooMuch)
        {
            s.outcome = SettledGain::Outcome::tooMuchLimiting;
            return s;
        }
        if (s.passes >= goal.mostPasses)
        {
            s.outcome = SettledGain::Outcome::unsettled;
            return s;
        }

        const Point here { s.gainDb, miss };
        (miss > 0.0 ? quiet : loud) = here;

        // The loudness follows the gain one for one where the limiter rests and less where it works;
        // the last two passes tell how much less.
        double slope = 1.0;
        if (previous && std::abs (here.gain - previous->gain) > 1.0e-9)
            slope = std::clamp ((previous->miss - here.miss) / (here.gain - previous->gain), 0.02, 1.0);
        double next = here.gain + miss / slope;

        // Once bracketed, stay strictly inside; where the estimate leaves the bracket, halve it.
        if (quiet && loud)
        {
            const double low = quiet->gain, high = loud->gain;
            if (! (next > low && next < high))
                next = 0.5 * (low + high);
        }

        previous = here;
        s.gainDb = next;
    }
}
} // namespace render
