#pragma once

// zi-render's command line: what the user asked for, checked against the parameter table before any
// file is opened. Free of the framework.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace render
{
struct Options
{
    std::string input, output; // one render; an empty output with --learn: learn only
    std::string format, bits;

    /** Parameter values by id, in the order first given, each already checked against the parameter's
        range or choices: from --preset (every parameter but learn) and --set, a later value for an id
        replacing the earlier one. */
    std::vector<std::pair<std::string, std::string>> settings;

    /** The ids whose value in `settings` was given with --set, not by a preset. */
    std::vector<std::string> givenWithSet;

    bool isGivenWithSet (const std::string& id) const;

    int blockSize = 512;
    int channels = 0; // the layout delivered: 1 or 2, or 0 for the input's own
    bool learn = false;
    std::optional<double> loudness, ceiling; // LUFS, dBTP

    // Tags: none carried at all, and text tags set or replaced (KEY in upper case, as TagLib names them).
    bool noTags = false;
    std::vector<std::pair<std::string, std::string>> tags;
    bool json = false;

    // The picture of the render (--plot): one render's goes into `plot` (empty: none); a batch draws one
    // beside each output, named after it (`plotEach`). Its size in pixels (--plot-size WxH).
    std::string plot;
    bool plotEach = false;
    int plotWidth = 1600, plotHeight = 500;

    // A batch: every input into outDir.
    std::string outDir, suffix;
    std::vector<std::string> inputs; // the command line's, then those of --files-from
    int jobs = 0;                    // 0: as many as this process may use
    int shard = 0, shards = 0;       // --shard K/N; 0/0: every input
    bool skipExisting = false;

    bool isBatch() const noexcept { return ! outDir.empty(); }
};

struct Command
{
    enum class Kind
    {
        run,
        help,
        version,
        listPresets
    };

    Kind kind = Kind::run;
    Options options;
};

/** Reads the arguments after the program's name, GNU style: options anywhere (`--name value` or
    `--name=value`), `--` ending them, `-` a file name; the lists of --files-from are read here too.
    Throws render::Error naming the first mistake (bad usage), or a list that cannot be read (the work
    failed). */
Command parse (const std::vector<std::string>& args);

/** The usage lines, every option and every parameter with its range and default. */
std::string helpText();
} // namespace render
