#pragma once

// What zi-render accepts and keeps within, each named once.

#include <cstdint>

namespace render
{
/** Sample rates the whole chain (reader, compressor, learn, meters, limiter, writers) is tested at. */
inline constexpr int kMinSampleRate = 8000;
inline constexpr int kMaxSampleRate = 768000;

/** Larger blocks than this are no host's and only cost memory. */
inline constexpr int kMaxBlock = 1 << 20;

/** Files a batch renders at once, at most; the signal handler's table of running renders is this long. */
inline constexpr int kMaxJobs = 256;

/** Shares a batch's list can be split into (--shard K/N): more than any job system hands out indices
    for (a Kubernetes Indexed Job allows 100000 completions, an AWS Batch array 10000 children). */
inline constexpr int kMaxShards = 1000000;

/** The sizes of the picture of a render (--plot-size), in pixels: from the smallest that still has
    room for the scales, the time axis and a plot beside them, to 8K UHD. */
inline constexpr int kMinPlotWidth = 400, kMaxPlotWidth = 7680;
inline constexpr int kMinPlotHeight = 200, kMaxPlotHeight = 4320;

/** Temporary files the program holds at once, at most (an output and its spares). */
inline constexpr int kMaxTemporaryFiles = 8;
} // namespace render
