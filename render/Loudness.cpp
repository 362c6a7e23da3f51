#include "Loudness.h"

#include "Error.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

namespace render
{
//==============================================================================
namespace
{
constexpr double kPi = 3.14159265358979323846;

// Loudness of a mean square, and the gates: absolute at -70 LUFS, relative 10 LU (blocks) and 20 LU
// (short-term loudness) under the mean of what passes the absolute gate.
double loudnessOf (double energy)
{
    return 10.0 * std::log10 (energy) - 0.691;
}
const double kAbsoluteGate = std::pow (10.0, (-70.0 + 0.691) / 10.0);
const double kBlockGate = std::pow (10.0, -10.0 / 10.0);
const double kShortTermGate = std::pow (10.0, -20.0 / 10.0);
} // namespace

//==============================================================================
int LoudnessMeter::Histogram::bin (double energy)
{
    return std::clamp ((int) std::floor ((loudnessOf (energy) + 70.0) * 100.0), 0, kBins - 1);
}

void LoudnessMeter::Histogram::add (double energy)
{
    const int b = bin (energy);
    energies[(size_t) b] += energy;
    ++counts[(size_t) b];
    ++total;
}

std::int64_t LoudnessMeter::Histogram::countFrom (double energy) const
{
    std::int64_t n = 0;
    for (int b = bin (energy); b < kBins; ++b)
        n += counts[(size_t) b];
    return n;
}

double LoudnessMeter::Histogram::meanFrom (double energy) const
{
    double sum = 0.0;
    std::int64_t n = 0;
    for (int b = bin (energy); b < kBins; ++b)
    {
        sum += energies[(size_t) b];
        n += counts[(size_t) b];
    }
    return n > 0 ? sum / (double) n : 0.0;
}

double LoudnessMeter::Histogram::atRank (double energy, std::int64_t rank) const
{
    for (int b = bin (energy); b < kBins; ++b)
    {
        if (rank < counts[(size_t) b])
            return energies[(size_t) b] / (double) counts[(size_t) b];
        rank -= counts[(size_t) b];
    }
    return 0.0;
}

LoudnessMeter::LoudnessMeter (int channels, int sampleRate, int whatToMeasure)
    : channelCount (channels), what (whatToMeasure), framesIn100ms ((sampleRate + 5) / 10),
      state ((size_t) channels, std::array<double, 6> {}), peaks (channels)
{
    if (sampleRate < 16 || channels < 1 || channels > 2)
        fail ("cannot measure the loudness of " + std::to_string (channels) + " channels at " + std::to_string (sampleRate) + " Hz");

    // The two filters of BS.1770 for any rate, from the analogue prototypes its 48 kHz coefficients
    // come from: a shelf of +4 dB above about 1.7 kHz, and a high-pass at about 38 Hz.
    {
        const double f0 = 1681.974450955533, gain = 3.999843853973347, q = 0.7071752369554196;
        const double k = std::tan (kPi * f0 / sampleRate);
        const double vh = std::pow (10.0, gain / 20.0), vb = std::pow (vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        shelf = { (vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0, 2.0 * (k * k - 1.0) / a0,
                  (1.0 - k / q + k * k) / a0 };
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double k = std::tan (kPi * f0 / sampleRate);
        const double a0 = 1.0 + k / q + k * k;
        highPass = { 1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };
    }
}

void LoudnessMeter::add (const float* interleaved, std::int64_t frames)
{
    if ((what & truePeak) != 0)
        peaks.add (interleaved, frames);
    if ((what & (integrated | range)) == 0)
        return;

    for (std::int64_t done = 0; done < frames;)
    {
        const int count = (int) std::min<std::int64_t> (framesIn100ms - subFrames, frames - done);
        const float* in = interleaved + done * channelCount;
        subBlock += weigh (in, count);
        subFrames += count;
        done += count;
        if (subFrames == framesIn100ms)
            endOfSubBlock();
    }
}

double LoudnessMeter::weigh (const float* in, int count)
{
    // Both channels (or the one) as the two halves of one vector, so each multiply and add does both:
    // the same arithmetic in the same order as one channel at a time, on any processor. Each output is
    // its chain's last operation (the multiply by the last output is added last), so the chains from
    // sample to sample are as short as they can be.
    using Pair = double __attribute__ ((vector_size (16)));
    const auto both = [] (double v) { return Pair { v, v }; };
    const Pair b0 = both (shelf.b0), b1 = both (shelf.b1), b2 = both (shelf.b2), a1 = both (shelf.a1), a2 = both (shelf.a2);
    const Pair c1 = both (highPass.a1), c2 = both (highPass.a2), two = both (2.0);

    const bool stereo = channelCount == 2;
    auto lanes = [&] (int i) { return Pair { state[0][(size_t) i], stereo ? state[1][(size_t) i] : 0.0 }; };
    // x1 x2: the shelf's last inputs; y1 y2: its last outputs; z1 z2: the high-pass's.
    Pair x1 = lanes (0), x2 = lanes (1), y1 = lanes (2), y2 = lanes (3), z1 = lanes (4), z2 = lanes (5);
    Pair sum {};

    for (int n = 0; n < count; ++n)
    {
        const Pair x = stereo ? Pair { in[2 * n], in[2 * n + 1] } : Pair { in[n], 0.0 };
        const Pair y = (b0 * x + b1 * x1 + b2 * x2 - a2 * y2) - a1 * y1;
        const Pair z = (y - two * y1 + y2 - c2 * z2) - c1 * z1;
        sum += z * z;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        z2 = z1;
        z1 = z;
    }

    for (int c = 0; c < channelCount; ++c)
        state[(size_t) c] = { x1[c], x2[c], y1[c], y2[c], z1[c], z2[c] };
    return sum[0] + sum[1];
}

void LoudnessMeter::endOfSubBlock()
{
    lastSubBlocks[(size_t) (subBlocks % 30)] = subBlock;
    ++subBlocks;
    subBlock = 0.0;
    subFrames = 0;

    auto meanOfLast = [this] (int count) {
        double sum = 0.0;
        for (int i = 1; i <= count; ++i)
            sum += lastSubBlocks[(size_t) ((subBlocks - i) % 30)];
        return sum / ((double) count * framesIn100ms);
    };

    // A gating block of 400 ms ends with every sub-block from the fourth on.
    if ((what & integrated) != 0 && subBlocks >= 4)
        if (const double energy = meanOfLast (4); energy >= kAbsoluteGate)
            blocks.add (energy);

    // Short-term loudness over 3 s, once a second from the third on.
    if ((what & range) != 0 && subBlocks >= 30 && subBlocks % 10 == 0)
        if (const double energy = meanOfLast (30); energy >= kAbsoluteGate)
            shortTerms.add (energy);
}

double LoudnessMeter::lufs() const
{
    if (blocks.count() == 0)
        return kUnmeasurable;
    const double gate = blocks.meanFrom (kAbsoluteGate) * kBlockGate;
    const double mean = blocks.meanFrom (std::max (gate, kAbsoluteGate));
    return mean > 0.0 ? loudnessOf (mean) : kUnmeasurable;
}

double LoudnessMeter::rangeLu() const
{
    if (shortTerms.count() == 0)
        return 0.0;
    const double gate = std::max (kAbsoluteGate, shortTerms.meanFrom (kAbsoluteGate) * kShortTermGate);
    const auto n = shortTerms.countFrom (gate);
    if (n == 0)
        return 0.0;
    const double low = shortTerms.atRank (gate, (std::int64_t) ((double) (n - 1) * 0.1 + 0.5));
    const double high = shortTerms.atRank (gate, (std::int64_t) ((double) (n - 1) * 0.95 + 0.5));
    return loudnessOf (high) - loudnessOf (low);
}

double LoudnessMeter::truePeakDb() const
{
    const float peak = peaks.peak();
    return peak > 0.0f ? 20.0 * std::log10 ((double) peak) : kUnmeasurable;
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
