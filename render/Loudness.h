#pragma once

// Delivery loudness for the renderer: measurement after EBU R128 / ITU-R BS.1770, and the search for the
// static gain that brings a render to its target. Free of the framework and of the plug-in: the plug-in
// stays zero-latency, this runs only where a whole file is at hand.

#include "TruePeak.h"

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace render
{
/** What a measurement gives for silence, or for audio shorter than one gating block. */
inline constexpr double kUnmeasurable = -std::numeric_limits<double>::infinity();

/** Integrated loudness, loudness range and true peak of interleaved float audio, after EBU R128 and
    ITU-R BS.1770: K-weighting, 400 ms gating blocks every 100 ms gated at -70 LUFS and 10 LU under
    their mean, short-term loudness over 3 s every second for the range (gated at -70 LUFS and 20 LU
    under their mean, from the 10th to the 95th percentile). What the gating needs is kept in
    histograms of 0.01 LU bins, so memory stays the same however long the audio. */
class LoudnessMeter
{
public:
    enum What
    {
        integrated = 1,
        range = 2,
        truePeak = 4
    };

    /** `what` is a combination of the flags above; only those are computed. */
    LoudnessMeter (int channels, int sampleRate, int what);

    void add (const float* interleaved, std::int64_t frames);

    /** LUFS, or kUnmeasurable. */
    double lufs() const;
    /** LU; 0 when too short to tell. */
    double rangeLu() const;
    /** dBTP, the largest over the channels, or kUnmeasurable for digital silence. */
    double truePeakDb() const;

    /** Energies (mean squares of the K-weighted signal) by loudness, in bins of 0.01 LU from the
        absolute gate up. */
    class Histogram
    {
    public:
        void add (double energy);
        std::int64_t count() const noexcept { return total; }
        /** The mean energy of what lies at or above `energy`. */
        double meanFrom (double energy) const;
        /** The energy at rank `rank` (0 is the least) of what lies at or above `energy`. */
        double atRank (double energy, std::int64_t rank) const;
        std::int64_t countFrom (double energy) const;

    private:
        static int bin (double energy);
        std::vector<double> energies = std::vector<double> (kBins, 0.0);
        std::vector<std::int64_t> counts = std::vector<std::int64_t> (kBins, 0);
        std::int64_t total = 0;
        static constexpr int kBins = 13000; // -70 .. +60 LUFS
    };

private:
    double weigh (const float* in, int count);
    void endOfSubBlock();

    int channelCount, what;
    int framesIn100ms;

    // K-weighting: a high shelf (the head's effect) then a high-pass, both as direct-form I biquads
    // in double, the state per channel: the shelf's inputs, its outputs (the high-pass's inputs), the
    // high-pass's outputs, each the last two.
    struct Coefficients
    {
        double b0, b1, b2, a1, a2;
    };
    Coefficients shelf {}, highPass {};
    std::vector<std::array<double, 6>> state;

    // Sums of squares of 100 ms sub-blocks, over the channels: the last 30 of them (3 s).
    double subBlock = 0.0;
    int subFrames = 0;
    std::array<double, 30> lastSubBlocks {};
    std::int64_t subBlocks = 0;

    Histogram blocks, shortTerms;
    TruePeakMeter peaks;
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
