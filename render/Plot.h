#pragma once

// zi-render --plot: a picture of what the compressor did over the whole render, drawn as the plug-in's
// graph draws its last eight seconds (Source/GraphDrawing), with a time axis, into a PNG written as
// the audio is.

#include "AudioFile.h"
#include "Options.h"
#include "Timeline.h"

#include <cstdint>
#include <optional>
#include <string>

namespace render
{
class Plot
{
public:
    /** Settles where `options.plot` goes and opens its temporary file beside it, before any work: a
        picture that cannot be written fails the render as an OUT that cannot be written does.
        `channels`: the layout delivered. */
    Plot (const Options& options, const std::optional<FileId>& input, int sampleRate, int channels);

    /** The compressor's next history slot, as the engine closed it: the input's peak and the most gain
        reduction. */
    void slot (float in, float gr) noexcept { timeline.addSlot (in, gr); }

    /** Interleaved frames as they go into OUT; a delivery taken back starts again. */
    void delivered (const float* interleaved, std::int64_t frames) noexcept { outputSlots.add (interleaved, frames); }
    void deliveryTakenBack() noexcept { outputSlots.restart(); }

    /** What the render ran with: the threshold (dB) and learn's summary (empty without learn). */
    void settings (float thresholdDb, const std::string& learnSummary);

    /** Draws the picture and puts it in place, flushed to disk; throws on any failure to write. */
    void write();

private:
    const Options& options;
    const int rate, slotLength;
    Timeline timeline;
    OutputSlots outputSlots;
    float threshold = 0.0f;
    std::string learnText;
    std::optional<Output> file;
};
} // namespace render
