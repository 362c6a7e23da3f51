#pragma once

// The renderer's true-peak limiter: holds the peaks of interleaved audio, those between the samples
// included, at or under a ceiling after a static gain, with the output in line with the input.

#include "TruePeak.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace render
{
/**
    Holds the true peak of interleaved audio at or under a ceiling, after a static gain.

    Peaks are found between the samples too, at the points the renderer's true-peak meter reads
    (truepeak::, 4x oversampling as BS.1770 has it). The gain that would bring each stretch under the
    ceiling is taken as the least over a look-ahead window, released slowly, then
    smoothed with a moving average as long as the look-ahead, so the gain is already down when a peak
    arrives and never exceeds what any stretch allows. The output is delayed by latency() frames; the
    caller gets it back in line with the input through process() and finish(), which hand out exactly
    as many frames as went in.
*/
class TruePeakLimiter
{
public:
    TruePeakLimiter (int channels, double sampleRate, double ceilingDb, double gainDb);

    /** Frames between a frame going in and coming out. */
    int latency() const noexcept { return lookAhead - 1 + kBefore + kAfter; }

    /** Takes `frames` interleaved frames; writes to `out` the aligned output frames now complete and
        returns how many (fewer than `frames` while the delay fills). `out` holds `frames` frames. */
    std::int64_t process (const float* in, float* out, std::int64_t frames);

    /** Writes the last latency() aligned frames, returns how many. `out` holds latency() frames. */
    std::int64_t finish (float* out);

    /** The deepest gain reduction the limiter applied so far, in dB (0 or more). */
    double deepestReductionDb() const noexcept;

private:
    // A stretch is interpolated from the kBefore samples before it to the kAfter after it.
    static constexpr int kBefore = truepeak::kBefore, kAfter = truepeak::kAfter;

    int feed (const float* frame, float* out);
    void push (const float* frame, float* out);

    int channels, lookAhead;
    float ceiling, gain;
    float releaseCoefficient;

    // Input per channel (gain applied) in a ring written twice over, so every run of the interpolator's
    // length is contiguous.
    std::vector<std::vector<float>> history;
    std::vector<float*> rows; // each channel's ring
    int historyLength;
    const float gainBound = truepeak::gainBound();
    std::int64_t position = 0;                         // frames taken in, counting the silent lead-in
    int slot = 0;                                      // where the next frame goes in the ring: position mod its length
    int releasedSlot = 0;                              // where the oldest of releasedRing is
    std::int64_t fed = 0, framesIn = 0, framesOut = 0; // fed: frames given to push() after the lead-in

    /** The least of the gains wanted over the last `span` stretches: a queue of the gains under 1 that
        drops every one a newcomer undercuts, so its front is the answer (1 where it is empty). Most
        stretches want no reduction at all, and those cost a look at the front. */
    class LeastWanted
    {
    public:
        explicit LeastWanted (std::int64_t spanLength) : span (spanLength), ring (roomFor (spanLength + 1)), mask (ring.size() - 1) {}

        /** Adds the gain wanted for stretch `index` (one more than the last) and returns the least over
            the span ending there. */
        float push (std::int64_t index, float value) noexcept
        {
            if (value < 1.0f)
            {
                while (back > front && ! (ring[(back - 1) & mask].value < value))
                    --back;
                ring[back++ & mask] = { index, value };
            }
            while (back > front && ring[front & mask].index <= index - span)
                ++front;
            return back > front ? ring[front & mask].value : 1.0f;
        }

    private:
        struct Entry
        {
            std::int64_t index;
            float value;
        };
        // A power of two at least `needed`, so a position in the ring is a mask away.
        static std::size_t roomFor (std::int64_t needed)
        {
            std::size_t size = 1;
            while ((std::int64_t) size < needed)
                size *= 2;
            return size;
        }

        std::int64_t span;
        std::vector<Entry> ring;
        std::size_t mask;
        std::size_t front = 0, back = 0;
    };

    // The last frame loud enough that a stretch it is part of may need interpolating, and the least
    // gain wanted over a frame's look-ahead and its peaks' neighbourhoods.
    std::int64_t lastLoud = std::numeric_limits<std::int64_t>::min() / 2;
    LeastWanted leastWanted;

    float released = 1.0f;
    std::vector<float> releasedRing;
    int releasedBelowOne = 0; // entries of releasedRing under 1: none, and the average is 1 exactly
    double releasedSum = 0.0;
    float deepest = 1.0f;
    std::vector<float> silence;
};
} // namespace render
