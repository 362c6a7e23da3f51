#pragma once

// zi-render --out-dir: many files with the same options, each rendered by a process of its own, N at a
// time, so a broken file fails alone and each one's line comes out as it finishes.

#include "Options.h"

namespace render
{
/** Renders every input of `options` into its output folder; the exit status: 0 if every file was
    rendered, 1 if any failed. Outputs that would replace an input of the batch, or another file's
    output, are refused before any render starts. */
int runBatch (const Options& options);
} // namespace render
