#pragma once

// What the picture of a whole render (--plot) draws, gathered while rendering. Free of the framework.

#include <cstdint>
#include <vector>

namespace render
{
/**
    The levels of a whole render in a fixed number of bins, so that memory stays the same however long
    the file: the plug-in's history (5 ms slots of the input's peak, the output's peak and the most gain
    reduction), kept for the whole file rather than its last eight seconds.

    Each bin covers the same number of slots. When every bin is full, neighbours merge pairwise (each
    figure by its maximum, as a slot takes the largest of its samples') and a bin covers twice as many:
    from then on between half and all of the bins are in use.

    The compressor's slots come in order (addSlot); the output's peak for a slot may come with it or in a
    later pass over the delivered audio (output), and a delivery taken back clears it (clearOutput).
*/
class Timeline
{
public:
    static constexpr int kBins = 4096;

    Timeline();

    /** The next 5 ms slot: the input's peak (linear) and the most gain reduction (dB). */
    void addSlot (float in, float gr) noexcept;

    /** The delivered output's peak (linear) over slot `slot` (0 the first), one already added. */
    void output (std::int64_t slot, float peak) noexcept;

    /** A delivery taken back: no output peak so far counts. */
    void clearOutput() noexcept;

    /** Bins in use; the last may cover fewer slots than the others. */
    int bins() const noexcept { return used; }

    /** Slots added, and how many each full bin covers (a power of two). */
    std::int64_t slots() const noexcept { return total; }
    std::int64_t slotsPerBin() const noexcept { return width; }

    /** Per bin in use: the input's and the output's peak (linear) and the most gain reduction (dB). */
    const float* input() const noexcept { return in.data(); }
    const float* outputs() const noexcept { return out.data(); }
    const float* reduction() const noexcept { return gr.data(); }

private:
    void merge() noexcept;

    std::vector<float> in, out, gr;
    int used = 0;
    std::int64_t total = 0, width = 1;
};

/**
    Cuts delivered audio into the compressor's 5 ms slots and hands each slot's peak (the largest
    magnitude over every channel) to a timeline, as the compressor's history measures its output.
    Slots start at the render's first frame; a last slot left incomplete at the end is not counted,
    as the compressor never closes one either.
*/
class OutputSlots
{
public:
    /** `slotLength`: frames in a slot, as the compressor's history has them at the render's rate. */
    OutputSlots (Timeline& timeline, int slotLength, int channels) noexcept;

    /** The next interleaved frames delivered. */
    void add (const float* interleaved, std::int64_t frames) noexcept;

    /** Delivery starts again from the first frame (a pass taken back). */
    void restart() noexcept;

private:
    Timeline& timeline;
    const int length, channels;
    std::int64_t slot = 0;
    int filled = 0; // frames of the open slot so far
    float peak = 0.0f;
};
} // namespace render
