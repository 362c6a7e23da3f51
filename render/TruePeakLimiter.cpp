#include "TruePeakLimiter.h"

#include <algorithm>
#include <cmath>

namespace render
{
TruePeakLimiter::TruePeakLimiter (int channelCount, double sampleRate, double ceilingDb, double gainDb)
    : channels (channelCount), lookAhead (std::max (1, (int) std::lround (sampleRate * 0.005))), // 5 ms
      ceiling ((float) std::pow (10.0, ceilingDb / 20.0)), gain ((float) std::pow (10.0, gainDb / 20.0)),
      releaseCoefficient ((float) (1.0 - std::exp (-1.0 / (0.08 * sampleRate)))), // 80 ms
      historyLength (lookAhead + kBefore + kAfter + 8), leastWanted (lookAhead + kBefore + kAfter)
{
    history.assign ((size_t) channels, std::vector<float> ((size_t) (2 * historyLength), 0.0f));
    for (auto& row : history)
        rows.push_back (row.data());
    releasedRing.assign ((size_t) lookAhead, 1.0f);
    releasedSum = lookAhead;
    silence.assign ((size_t) channels, 0.0f);

    // A silent lead-in as long as the look-ahead, so the first real frames meet a window already full.
    for (int i = 0; i < lookAhead - 1; ++i)
        push (silence.data(), nullptr);
}

void TruePeakLimiter::push (const float* frame, float* out)
{
    const std::int64_t m = position++;
    const int here = slot;
    slot = slot + 1 == historyLength ? 0 : slot + 1;
    // Frames `back` behind this one in the ring.
    const auto behind = [this, here] (int back) { return (size_t) (here >= back ? here - back : here - back + historyLength); };

    float loudestHere = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        const float v = frame[c] * gain;
        rows[(size_t) c][here] = v;
        rows[(size_t) c][here + historyLength] = v;
        loudestHere = std::max (loudestHere, std::abs (v));
    }

    // Most stretches are shown to be under the ceiling by the loudest of the samples they are
    // interpolated from; those only need the last frame loud enough to matter remembered.
    if (loudestHere * gainBound > ceiling)
        lastLoud = m;

    // The stretch after frame j now has all the samples its interpolation reads.
    const std::int64_t j = m - kAfter;
    if (j < 0)
        return;

    float wantedGain = 1.0f;
    if (m - lastLoud <= kBefore + kAfter)
    {
        // The ring holds frame f at f mod length and again one length later, so the run the
        // interpolator reads, frames j - kBefore .. j + kAfter, lies in one piece from the first copy
        // of its first frame on.
        const auto first = behind (kBefore + kAfter);
        float peak = 0.0f;
        for (int c = 0; c < channels; ++c)
            peak = std::max (peak, truepeak::stretchPeak (rows[(size_t) c] + first + kBefore));
        wantedGain = peak > ceiling ? ceiling / peak : 1.0f;
    }

    // The gain at frame i is the least wanted over the stretches i - kAfter .. i + lookAhead - 1 +
    // kBefore: down before a peak's whole neighbourhood, so the gain is level over every sample the
    // peak is interpolated from, and the output's own peak is what was asked for.
    const float least = leastWanted.push (j, wantedGain);
    const std::int64_t i = j - lookAhead + 1 - kBefore;
    if (i < 0)
        return;

    // Down at once, up slowly; then the average over the look-ahead, so the fall starts early enough.
    // At rest (nothing under 1 in the average) that average is 1, and the frame passes as it came.
    float smoothed = 1.0f;
    if (released < 1.0f || least < 1.0f || releasedBelowOne > 0)
    {
        released = least < released ? least : released + (least - released) * releaseCoefficient;
        // The release would creep up to an ulp under 1 and stay there: within a millionth it is done.
        if (released > 1.0f - 1.0e-6f)
            released = 1.0f;
        auto& oldest = releasedRing[(size_t) releasedSlot];
        releasedBelowOne += (released < 1.0f ? 1 : 0) - (oldest < 1.0f ? 1 : 0);
        releasedSum += (double) released - (double) oldest;
        oldest = released;
        if (releasedBelowOne == 0)
            releasedSum = lookAhead; // back at rest: the sum of as many ones, whatever rounding went before
        smoothed = std::min (1.0f, (float) (releasedSum / lookAhead));
        deepest = std::min (deepest, smoothed);
    }
    releasedSlot = releasedSlot + 1 == lookAhead ? 0 : releasedSlot + 1;

    if (out != nullptr)
        for (int c = 0; c < channels; ++c)
            out[c] = rows[(size_t) c][behind (latency())] * smoothed;
}

std::int64_t TruePeakLimiter::process (const float* in, float* out, std::int64_t frames)
{
    std::int64_t written = 0;
    for (std::int64_t f = 0; f < frames; ++f)
        written += feed (in + f * channels, out + written * channels);
    framesIn += frames;
    return written;
}

std::int64_t TruePeakLimiter::finish (float* out)
{
    std::int64_t written = 0;
    while (framesOut < framesIn)
        written += feed (silence.data(), out + written * channels);
    return written;
}

int TruePeakLimiter::feed (const float* frame, float* out)
{
    // Output frame i comes out when frame i + latency() goes in; before that, what comes out belongs to
    // the silent lead-in and is dropped.
    const bool emits = fed++ >= latency();
    push (frame, emits ? out : nullptr);
    framesOut += emits ? 1 : 0;
    return emits ? 1 : 0;
}

double TruePeakLimiter::deepestReductionDb() const noexcept
{
    return -20.0 * std::log10 ((double) deepest);
}
} // namespace render
