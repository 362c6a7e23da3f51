#pragma once

// One file through the plug-in's processor, block by block as a host would run it: learn, the
// compressor pass and, where asked, the loudness stage.

#include "Options.h"

namespace render
{
/** Renders `options.input` as `options` ask (starting the framework the processor needs) and prints
    the result; `batchLine`: one line for a batch to collect, without the learn line or the progress
    bar. Returns the exit status; a failure throws render::Error, and nothing is written. */
int renderFile (const Options& options, bool batchLine);
} // namespace render
