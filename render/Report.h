#pragma once

// What zi-render tells the user: the summary line, the learn line, the JSON object, and warnings and
// errors on a standard error of its own (the libraries' chatter never reaches the user's).

#include "Options.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace render
{
/** What one render measured. */
struct Report
{
    double seconds = 0.0;
    float inPeak = 0.0f, outPeak = 0.0f, grPeak = 0.0f;
    double grAverage = 0.0;
    double lufsIn = 0.0, lufsOut = 0.0, rangeLu = 0.0, truePeak = 0.0; // kUnmeasurable where nothing was
    std::optional<double> loudnessGain, limiterDepth;
    std::int64_t clipped = 0;
    int channelsIn = 0, channelsOut = 0;               // the input's layout and the one delivered (and measured)
    std::vector<std::string> tagsCarried, tagsDropped; // tag names, "chapters", "cover art"
};

/** The learn analysis's choices, in the parameters' own units. */
struct Learned
{
    float thr = 0.0f, ratio = 0.0f, att = 0.0f, rel = 0.0f;
    std::string text;
    std::vector<std::string> replaced; // ids given with --set that learn chose anew
};

/** Every parameter's value in force, in table order and in its own units (a choice: its index). */
using Settings = std::array<float, 12>;

/** "rendered 8.00 s: gain reduction peak ..." */
std::string summaryLine (const Report& r);

/** "learn: thr=-28.0 ratio=4.0 att=4.00 rel=150 text=\"...\"", or the same without "learn: " and with
    the text in quotes only, for a batch's line. */
std::string learnLine (const Learned& l, bool brief);

/** The settings as a JSON object by parameter id: a choice by its name, a number with the decimals of
    its parameter's step. */
std::string jsonSettings (const Settings& settings);

/** --list-presets: each factory preset's name and description in two columns, or with `asJson` one JSON
    object per line: "name", "description" and its "settings" as a render's JSON gives them. */
std::string presetList (bool asJson);

/** One JSON object for a render (`report` null: learn only). */
std::string jsonReport (const Options& o, const Settings& settings, const Report* report, const std::optional<Learned>& learned);

/** A path as an absolute one, "." and ".." folded away (symbolic links are left as they are). */
std::string absolutePath (const std::string& path);

namespace console
{
/** From now on messages go to a copy of standard error, and standard error itself (fd 2, where
    libraries print) goes to /dev/null. */
void begin();

/** The descriptor messages are written to. */
int messagesFd() noexcept;

/** "zi-render: <text>" on one line. */
void error (const std::string& text);

/** "zi-render: warning: <text>" on one line. */
void warning (const std::string& text);

/** A line of the report: on standard output, or on standard error when the audio goes there. */
void reportLine (const std::string& text, bool toStderr);

/** The progress bar at `percent` (only where messages go to a terminal); -1 clears it. */
void progress (int percent);
} // namespace console
} // namespace render
