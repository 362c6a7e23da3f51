#pragma once

// --skip-existing: whether an output already holds a whole render of its input, so a batch run again
// after a crash or a preemption renders only what is missing. Free of the framework.

#include <string>

namespace render
{
/** Whether `output` is a complete render of `input`: a readable audio file, by its content, that holds
    everything its container promises and decodes to its end without an error, with the input's
    channels, sample rate and number of frames (a render keeps the input's length to the frame, with or
    without the loudness stage). Outputs are only ever moved into place once complete, so this refuses
    what other programs left behind: a file cut short, a render of a different input, anything that is
    not audio. Never throws: what cannot be read is not complete. */
bool isCompleteRender (const std::string& output, const std::string& input);
} // namespace render
