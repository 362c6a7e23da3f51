#pragma once

// Delivery loudness for the renderer: measurement after EBU R128 / ITU-R BS.1770 on libebur128, and the
// search for the static gain that brings a render to its target. Free of the framework and of the
// plug-in: the plug-in stays zero-latency, this runs only where a whole file is at hand.

#include <ebur128.h>

#include <cstdint>
#include <functional>
#include <limits>

namespace render
{
/** What a measurement gives for silence, or for audio shorter than one gating block. */
inline constexpr double kUnmeasurable = -std::numeric_limits<double>::infinity();

/** Integrated loudness, loudness range and true peak of interleaved float audio. */
class LoudnessMeter
{
public:
    enum What
    {
        integrated = 1,
        range = 2,
        truePeak = 4
    };

    /** `what` is a combination of the flags above; only those are computed (true peak costs most). */
    LoudnessMeter (int channels, int sampleRate, int what);
    ~LoudnessMeter();
    LoudnessMeter (const LoudnessMeter&) = delete;
    LoudnessMeter& operator= (const LoudnessMeter&) = delete;

    void add (const float* interleaved, std::int64_t frames);

    /** LUFS, or kUnmeasurable. */
    double lufs() const;
    /** LU; 0 when too short to tell. */
    double rangeLu() const;
    /** dBTP, the largest over the channels, or kUnmeasurable for digital silence. */
    double truePeakDb() const;

private:
    ebur128_state* state = nullptr;
    int channelCount;
};

//==============================================================================
/** How close to its target a delivery's loudness is settled, and what it may cost to get there. */
struct LoudnessGoal
{
    double target = -16.0;   // LUFS
    double tolerance = 0.05; // LU either side
    // LU of loudness the limiter may take away to reach the target: what the gain would have given
    // without it, less what was delivered. A few loud peaks cost next to nothing; a target that can
    // only be met by flattening the whole programme costs many LU.
    double mostLimitingLu = 4.0;
    int mostPasses = 12; // passes through the limiter the search may take
};

/** One pass through the gain and the limiter: the loudness it delivered and the deepest reduction the
    limiter applied. */
struct LoudnessPass
{
    double lufs = kUnmeasurable;
    double limitingDb = 0.0;
};

struct SettledGain
{
    enum class Outcome
    {
        reached,         // within the tolerance, and the limiting within its bound
        tooMuchLimiting, // the target needs the limiter to take more loudness than the goal allows
        unsettled        // the passes ran out first (a loudness that does not follow the gain)
    };

    Outcome outcome = Outcome::reached;
    double gainDb = 0.0;
    LoudnessPass pass;       // the pass at gainDb
    double limitingLu = 0.0; // the loudness the limiter took at gainDb
    int passes = 0;
};

/** The static gain that brings the delivered loudness to the goal's target. `deliver` runs one whole
    pass at a gain and measures it. The first try is `firstGuessDb` (target less the loudness before the
    gain, right whenever the limiter has nothing to do); later tries follow the loudness measured, which
    rises with the gain but less than one for one as the limiter takes more, so the search keeps the
    target bracketed and narrows in on it. */
SettledGain settleGain (const LoudnessGoal& goal, double firstGuessDb, const std::function<LoudnessPass (double gainDb)>& deliver);
} // namespace render
