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

    /** --set values by parameter id, in the order first given (a later value for an id replaces the
        earlier one), each already checked against the parameter's range or choices. */
    std::vector<std::pair<std::string, std::string>> settings;

    int blockSize = 512;
    int channels = 0; // the layout delivered: 1 or 2, or 0 for the input's own
    bool learn = false;
    std::optional<double> loudness, ceiling; // LUFS, dBTP

    // Tags: none carried at all, and text tags set or replaced (KEY in upper case, as TagLib names them).
    bool noTags = false;
    std::vector<std::pair<std::string, std::string>> tags;
    bool json = false;

    // A batch: every input into outDir.
    std::string outDir, suffix;
    std::vector<std::string> inputs;
    int jobs = 0; // 0: as many as there are processors

    bool isBatch() const noexcept { return ! outDir.empty(); }
};

struct Command
{
    enum class Kind
    {
        run,
        help,
        version
    };

    Kind kind = Kind::run;
    Options options;
};

/** Reads the arguments after the program's name, GNU style: options anywhere (`--name value` or
    `--name=value`), `--` ending them, `-` a file name. Throws render::Error (bad usage) naming the
    first mistake. */
Command parse (const std::vector<std::string>& args);

/** The usage lines, every option and every parameter with its range and default. */
std::string helpText();

/** The text as one number (an optional sign, decimals, an exponent; nothing else around it but spaces),
    read the same in every locale; nothing if it is not one. */
std::optional<double> parseNumber (const std::string& text);
} // namespace render
