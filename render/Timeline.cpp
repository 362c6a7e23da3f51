/*
 * Folds slot peaks into a fixed set of bins by maximum, halving the bins in use and doubling their
 * width whenever they run out. Output peaks find their bin by slot number at the current width, so
 * they may come before or after a merge. OutputSlots feeds them from audio blocks of any size, and
 * a slot counts only if addSlot has already taken it.
 */
#include "Timeline.h"

#include "TruePeak.h"

#include <algorithm>

namespace render
{
Timeline::Timeline() : in ((size_t) kBins), out ((size_t) kBins), gr ((size_t) kBins)
{
}

void Timeline::addSlot (float input, float reduction) noexcept
{
    const bool opensBin = total % width == 0;
    // The answer above survives the merge: slot 4096 finds 4096 bins full, and at width 2 it opens
    // bin 2048.
    if (opensBin && used == kBins)
        merge();
    if (opensBin)
    {
        // A merge leaves old peaks in the upper half, so a reopened bin must be zeroed.
        const auto b = (size_t) used++;
        in[b] = out[b] = gr[b] = 0.0f;
    }
    const auto b = (size_t) (used - 1);
    in[b] = std::max (in[b], input);
    gr[b] = std::max (gr[b], reduction);
    ++total;
}

void Timeline::output (std::int64_t slot, float peak) noexcept
{
    if (slot < 0 || slot >= total)
        return;
    const auto b = (size_t) (slot / width);
    out[b] = std::max (out[b], peak);
}

void Timeline::clearOutput() noexcept
{
    std::fill (out.begin(), out.end(), 0.0f);
}

void Timeline::merge() noexcept
{
    // Called only with every bin full, so each pair covers twice the slots exactly.
    for (size_t b = 0; b < (size_t) kBins / 2; ++b)
    {
        in[b] = std::max (in[2 * b], in[2 * b + 1]);
        out[b] = std::max (out[2 * b], out[2 * b + 1]);
        gr[b] = std::max (gr[2 * b], gr[2 * b + 1]);
    }
    used = kBins / 2;
    width *= 2;
}

OutputSlots::OutputSlots (Timeline& t, int slotLength, int channelCount) noexcept
    : timeline (t), length (std::max (1, slotLength)), channels (std::max (1, channelCount))
{
}

void OutputSlots::add (const float* interleaved, std::int64_t frames) noexcept
{
    for (std::int64_t i = 0; i < frames;)
    {
        // With length 240 and filled 200, 100 frames split into 40 that close the slot and 60 that
        // open the next.
        const auto span = std::min<std::int64_t> (frames - i, length - filled);
        peak = std::max (peak, samplePeak (interleaved + i * channels, span * channels));
        filled += (int) span;
        i += span;
        if (filled == length)
        {
            timeline.output (slot++, peak);
            filled = 0;
            peak = 0.0f;
        }
    }
}

void OutputSlots::restart() noexcept
{
    timeline.clearOutput();
    slot = 0;
    filled = 0;
    peak = 0.0f;
}
} // namespace render
