#pragma once

// The renderer's true-peak limiter: holds the peaks of interleaved audio, those between the samples
// included, at or under a ceiling after a static gain, with the output in line with the input.

#include <cstdint>
#include <functional>
#include <vector>

namespace render
{
/**
    Holds the true peak of interleaved audio at or under a ceiling, after a static gain.

    Peaks are found between the samples too: each stretch from one sample to the next is interpolated
    at eight points (8x oversampling; BS.1770 asks for at least 4x, and finer points miss less of a
    peak near the top of the band). The gain that would bring each
    stretch under the ceiling is taken as the least over a look-ahead window, released slowly, then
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
    int latency() const noexcept { return lookAhead - 1 + 2 * kHalfTaps; }

    /** Takes `frames` interleaved frames; writes to `out` the aligned output frames now complete and
        returns how many (fewer than `frames` while the delay fills). `out` holds `frames` frames. */
    std::int64_t process (const float* in, float* out, std::int64_t frames);

    /** Writes the last latency() aligned frames, returns how many. `out` holds latency() frames. */
    std::int64_t finish (float* out);

    /** The deepest gain reduction the limiter applied so far, in dB (0 or more). */
    double deepestReductionDb() const noexcept;

    /** Interpolated peak of one channel's samples from x[0] to just before x[1], with x the middle of a
        run of 2 * kHalfTaps samples (x[-kHalfTaps + 1] .. x[kHalfTaps]). */
    static float stretchPeak (const float* x) noexcept;

    static constexpr int kHalfTaps = 32;

private:
    int feed (const float* frame, float* out);
    void push (const float* frame, float* out);

    int channels, lookAhead;
    float ceiling, gain;
    float releaseCoefficient;

    // Input per channel (gain applied) in a ring written twice over, so every run of the interpolator's
    // length is contiguous.
    std::vector<std::vector<float>> history;
    int historyLength;
    std::int64_t position = 0;                         // frames taken in, counting the silent lead-in
    std::int64_t fed = 0, framesIn = 0, framesOut = 0; // fed: frames given to push() after the lead-in

    /** The least (Keeps = std::less) or the largest (std::greater) of the values pushed for the last
        `span` indices: a queue that drops every value the newcomer outdoes, so its front is the answer. */
    template <typename Keeps>
    class WindowExtreme
    {
    public:
        explicit WindowExtreme (std::int64_t spanLength) : span (spanLength), ring ((std::size_t) spanLength + 1) {}

        /** Adds the value for `index` (one more than the last) and returns the extreme over the span ending there. */
        float push (std::int64_t index, float value) noexcept
        {
            while (back > front && ! Keeps {}(ring[(back - 1) % ring.size()].value, value))
                --back;
            ring[back++ % ring.size()] = { index, value };
            while (ring[front % ring.size()].index <= index - span)
                ++front;
            return ring[front % ring.size()].value;
        }

    private:
        struct Entry
        {
            std::int64_t index;
            float value;
        };
        std::int64_t span;
        std::vector<Entry> ring;
        std::size_t front = 0, back = 0;
    };

    // The loudest sample of the frames the next stretch is interpolated from, and the least gain
    // wanted over a frame's look-ahead and its peaks' neighbourhoods.
    WindowExtreme<std::greater<float>> loudest;
    WindowExtreme<std::less<float>> leastWanted;

    float released = 1.0f;
    std::vector<float> releasedRing;
    double releasedSum = 0.0;
    float deepest = 1.0f;
    std::vector<float> silence;
};
} // namespace render
