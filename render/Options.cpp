/*
 * Turns the command line into a Command and builds the help text. parse first looks ahead for a
 * batch, then walks the arguments once, storing checked values in Options and setting aside the
 * positional names and file lists. Checks that depend on several options wait until the walk is
 * over, because options may come in different orders. Presets and --set share one list of settings
 * through put, so the later of the two wins for a parameter. Mistakes go to usageError, and the
 * code after those calls relies on it not returning.
 */
#include "Options.h"

#include "AudioFile.h"
#include "Error.h"
#include "FileList.h"
#include "FileNames.h"
#include "Limits.h"
#include "Source/Parameters.h"
#include "Source/Presets.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <tuple>

namespace render
{
namespace
{
// helpText puts this before the option list.
const char* const kUsage = "usage: zi-render IN OUT [options]\n"
                           "       zi-render --learn IN [OUT] [options]\n"
                           "       zi-render --out-dir DIR IN... [--suffix S] [--jobs N] [options]\n"
                           "       zi-render --out-dir DIR --files-from LIST [-0] [--shard K/N] [--skip-existing] [options]\n"
                           "       zi-render --list-presets [--json]\n"
                           "       zi-render -h | --help | --version\n";

// The ranges written here are plain text: those of --loudness, --true-peak and --channels stand
// again as numbers in parse, and a change to one needs the other.
const char* const kOptions =
    "Renders IN through ZI Dovuzovodi into OUT, mono or stereo, at the file's own rate.\n"
    "IN is read by its content: WAV, W64, RF64, AIFF, FLAC, Ogg Vorbis/Opus, MP3, CAF, AU.\n"
    "OUT's format comes from its extension: 32-bit float .wav (also .w64, .rf64, .au, .caf),\n"
    "24-bit .aiff and .flac, or .ogg, .opus and .mp3. '-' is standard input or output\n"
    "(32-bit float AU, or FLAC with --format flac).\n\n"
    "  --preset NAME   start from a factory preset, its name in any case (--preset\n"
    "                  'podcast voice'); a --set after it changes single values, and\n"
    "                  --learn chooses the threshold, ratio, attack and release anew\n"
    "  --list-presets  print each preset's name and what it is for, and exit; with\n"
    "                  --json, one object per preset with its values\n"
    "  --set id=value  set a parameter before the first block, in its own units;\n"
    "                  a choice takes its index or its name (style=2 or style=Opto)\n"
    "  --block N       block size in samples (default 512)\n"
    "  --format F      OUT's format whatever its name: wav, w64, rf64, aiff, flac, au, caf,\n"
    "                  ogg, opus or mp3\n"
    "  --bits B        16, 24, 32 or float, for wav, w64, rf64, aiff, flac, au and caf\n"
    "  --channels N    deliver N channels: 2 makes a mono input two identical channels,\n"
    "                  1 makes a stereo input the average of its two (default: as IN)\n"
    "  --tag KEY=VALUE set or replace a tag of OUT (TITLE, ARTIST, ALBUM, DATE, ...);\n"
    "                  KEY= removes it\n"
    "  --no-tags       carry none of IN's tags, chapters or cover art into OUT\n"
    "  --learn         listen to the first five seconds as the plug-in's learn does,\n"
    "                  print the result, and render OUT (if given) with it\n"
    "  --loudness T    after the compressor, bring the integrated loudness to T LUFS\n"
    "                  (-70 .. 0; -16 for most podcast platforms, -19 mono speech,\n"
    "                  -23 broadcast), with a true-peak limiter at the ceiling\n"
    "  --true-peak C   the limiter's ceiling in dBTP (-20 .. 0, default -1.0); alone,\n"
    "                  it limits without changing the loudness\n"
    "  --json          one JSON object per file on standard output instead of the summary;\n"
    "                  a batch ends with one for the batch, {\"batch\":{...}}\n"
    "  --plot FILE     draw the whole render into FILE (PNG) as the plug-in's graph draws\n"
    "                  its last eight seconds: input and output levels, gain reduction,\n"
    "                  threshold, and the loudness target and ceiling, over a time axis;\n"
    "                  in a batch --plot takes no FILE: <name><S>.png goes beside each output\n"
    "  --plot-size WxH the picture's size in pixels (default 1600x500; 400x200 .. 7680x4320)\n"
    "  --out-dir DIR   render every IN into DIR as <name><S>.<ext>, N at a time; the\n"
    "                  extension is the format's (--format) or IN's own\n"
    "  --suffix S      added to each name in DIR (default none)\n"
    "  --jobs N        files rendered at once (default: the processors this process may\n"
    "                  use, after its CPU affinity and its cgroup's CPU quota)\n"
    "  --files-from F  also render the files named in F, one per line ('-': standard\n"
    "                  input); with -0, names end with a NUL byte instead (any name)\n"
    "  --shard K/N     render only the K-th of N shares of the inputs, each file's share\n"
    "                  decided by its name alone: N machines given the same names and\n"
    "                  their own K render every file once\n"
    "  --skip-existing skip an input whose output is already a complete render of it\n"
    "                  (readable, as long as the input, at its rate and channels)\n"
    "  --              what follows is IN and OUT, even if it starts with '-'\n"
    "Options take their value as the next argument or after '=' (--block=256).\n\n"
    "The summary gives the gain reduction, the peaks, the integrated loudness of input and\n"
    "output (LUFS, after EBU R128), the output's loudness range (LU) and true peak (dBTP);\n"
    "'-inf' where there is nothing to measure (silence, or under 0.4 s).\n\n"
    "Exit status: 0 done, 1 the work failed (nothing is written; in a batch, any file\n"
    "failed), 2 bad usage, 128+N ended by signal N (nothing is written).\n\n";

// Rounds to the given number of decimals: fixed (-1.26, 1) gives "-1.3". The buffer bounds the
// result to 63 characters.
std::string fixed (double value, int decimals)
{
    char text[64];
    std::snprintf (text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string padded (std::string text, size_t width)
{
    // Longer text is left whole, so a long name pushes its line's later columns to the right but
    // loses nothing.
    if (text.size() < width)
        text.append (width - text.size(), ' ');
    return text;
}

std::string lowerCase (std::string text)
{
    // The character goes in as unsigned char because std::tolower is undefined for negative values
    // other than EOF, which bytes above 127 can be where char is signed.
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return text;
}

/** A whole number from `low` to `high`, or a usage error worded with `what`. */
int wholeNumber (const std::string& what, const std::string& text, long long low, long long high)
{
    // Parsed as long long so that the range is checked before the value is narrowed: for
    // --channels, 4294967297 is refused as above 2, where a 32-bit int could have wrapped to 1.
    // The bounds passed in must themselves fit an int.
    long long n = 0;
    const auto [end, ec] = std::from_chars (text.data(), text.data() + text.size(), n);
    // The whole text has to be used up, so "12x" is refused, and so is "+12", as from_chars takes
    // no plus sign.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < low || n > high)
        usageError (what + " must be a whole number from " + std::to_string (low) + " to " + std::to_string (high) + ", not '"
                    + text + "'");
    return (int) n;
}

/** A number within [low, high], or a usage error. */
double numberIn (const std::string& option, const std::string& text, double low, double high)
{
    const auto value = params::parseNumber (text);
    // The finite check is needed for NaN, which compares false with both bounds and would
    // otherwise pass. The bounds themselves are allowed.
    if (! value || ! std::isfinite (*value) || *value < low || *value > high)
        usageError (option + " takes a number from " + fixed (low, 0) + " to " + fixed (high, 0) + ", not '" + text + "'");
    return *value;
}

std::string trimmed (const std::string& text)
{
    // Only spaces and tabs count as blank. Text made of nothing else comes back empty, which
    // callers then treat as a missing name or value.
    const auto first = text.find_first_not_of (" \t");
    if (first == std::string::npos)
        return {};
    // For " 2 " the first and last kept positions are both 1, so the length is 1 - 1 + 1 = 1 and
    // the result is "2".
    return text.substr (first, text.find_last_not_of (" \t") - first + 1);
}

/** Checks `--set id=value` against the parameter table; the id and the value as given, trimmed. */
std::pair<std::string, std::string> setting (const std::string& text)
{
    // The first '=' splits the text, so a further one belongs to the value.
    const auto equals = text.find ('=');
    if (equals == std::string::npos)
        usageError ("--set takes id=value, not '" + text + "'");
    const auto id = trimmed (text.substr (0, equals));
    const auto value = trimmed (text.substr (equals + 1));

    // Refused ahead of the table lookup, so that the message points to the option to use instead.
    if (id == "learn")
        usageError ("learn is not a setting here: use --learn");
    const int index = params::indexOf (id);
    if (index < 0)
        usageError ("unknown parameter '" + id + "' (see --help)");
    const auto& spec = params::kAll[(size_t) index];

    if (spec.isChoice())
    {
        std::string names;
        for (int c = 0; c < spec.numChoices; ++c)
        {
            // Names are compared before an index is tried, without regard to case. The value is
            // returned as typed, so whoever reads the settings has to accept both spellings, a
            // name or an index.
            if (lowerCase (value) == lowerCase (spec.choices[(size_t) c]))
                return { id, value };
            // Collected on the way so that the error can list the choices if none matches.
            names += (c > 0 ? ", " : "") + std::string (spec.choices[(size_t) c]);
        }
        // Digits alone rule out a sign, and at most three of them keep std::stoi from throwing on
        // a huge number. Indices start at 0, so with three choices "2" is the highest accepted.
        if (! value.empty() && value.find_first_not_of ("0123456789") == std::string::npos && value.size() < 4
            && std::stoi (value) < spec.numChoices)
            return { id, value };
        usageError ("'" + value + "' is not a choice of " + id + " (" + names + ")");
    }

    const auto number = params::parseNumber (value);
    if (! number)
        usageError ("'" + value + "' is not a number for " + id);
    // The limits come from the parameter table and are inclusive; the message prints them with the
    // parameter's own number of decimals.
    if (! std::isfinite (*number) || *number < spec.min || *number > spec.max)
        usageError (id + " must be within " + fixed (spec.min, params::decimals (spec)) + " .. " + fixed (spec.max, params::decimals (spec))
                    + ", not " + value);
    return { id, value };
}

/** The options that take a value. */
bool takesValue (const std::string& name)
{
    // An option listed here also needs its own branch in parse, because the last else there takes
    // whatever is left for --set. --plot is absent since it takes a value only outside a batch,
    // and parse handles it before asking here.
    static const char* const names[] { "--set", "--block", "--format", "--bits", "--loudness", "--true-peak", "--out-dir",
                                       "--suffix", "--jobs", "--channels", "--tag", "--files-from", "--shard", "--preset",
                                       "--plot-size" };
    return std::find (std::begin (names), std::end (names), name) != std::end (names);
}

/** Options that only a batch (--out-dir) takes. */
bool onlyForBatches (const std::string& name)
{
    // parse remembers the first of these it meets and refuses it if no batch was asked for.
    static const char* const names[] { "--suffix", "--jobs", "--files-from", "-0", "--shard", "--skip-existing" };
    return std::find (std::begin (names), std::end (names), name) != std::end (names);
}

/** Whether the arguments ask for a batch (--out-dir among the options): --plot then takes no file name.
    Read before the options themselves, as --out-dir may come after --plot. */
bool asksForBatch (const std::vector<std::string>& args)
{
    for (size_t i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        // From here on the arguments are names, so an --out-dir among them is a file.
        if (a == "--")
            return false;
        if (a.size() < 2 || a[0] != '-')
            continue;
        // Without an '=' find gives npos, and substr then returns the whole argument.
        const auto name = a.substr (0, a.find ('='));
        if (name == "--out-dir")
            return true;
        // Equal sizes mean there was no '=', so the value is the next argument. In "--suffix
        // --out-dir" the second word is the suffix and asks for no batch. This has to step over
        // values just as parse does, or the two would disagree about what is an option.
        if (takesValue (name) && name.size() == a.size())
            ++i; // its value, whatever it looks like
    }
    return false;
}

/** "WxH" in pixels within the picture's limits, or a usage error. */
std::pair<int, int> plotSize (const std::string& text)
{
    // from_chars reports a number too large for int through ec, and the check on end refuses
    // trailing characters, so "1600x500x2" fails on its second part.
    const auto whole = [] (const std::string& t, int& n) {
        const auto [end, ec] = std::from_chars (t.data(), t.data() + t.size(), n);
        return ! t.empty() && t[0] != '-' && t[0] != '+' && ec == std::errc() && end == t.data() + t.size();
    };
    // "1600x500" splits at position 4 into 1600 and 500. The limits are tested only after both
    // halves have parsed.
    const auto x = text.find_first_of ("xX");
    int w = 0, h = 0;
    if (x == std::string::npos || ! whole (text.substr (0, x), w) || ! whole (text.substr (x + 1), h) || w < kMinPlotWidth || w > kMaxPlotWidth
        || h < kMinPlotHeight || h > kMaxPlotHeight)
        usageError ("--plot-size takes WxH in pixels, from " + std::to_string (kMinPlotWidth) + "x" + std::to_string (kMinPlotHeight) + " to "
                    + std::to_string (kMaxPlotWidth) + "x" + std::to_string (kMaxPlotHeight) + ", not '" + text + "'");
    return { w, h };
}

/** "K/N" with 1 <= K <= N, or a usage error. */
std::pair<int, int> shardOption (const std::string& text)
{
    // A minus sign is parsed here, but the result then fails the tests for n < 1 or k < 1.
    const auto whole = [] (const std::string& t, int& n) {
        const auto [end, ec] = std::from_chars (t.data(), t.data() + t.size(), n);
        return ! t.empty() && ec == std::errc() && end == t.data() + t.size();
    };
    const auto slash = text.find ('/');
    int k = 0, n = 0;
    // "2/5" gives k = 2 and n = 5. "0/5" and "6/5" are refused, as shares are numbered from 1 to
    // N.
    if (slash == std::string::npos || ! whole (text.substr (0, slash), k) || ! whole (text.substr (slash + 1), n) || n < 1 || n > kMaxShards
        || k < 1 || k > n)
        usageError ("--shard takes K/N, whole numbers with 1 <= K <= N <= " + std::to_string (kMaxShards) + ", not '" + text + "'");
    return { k, n };
}

/** A value for `id` in force from now on, replacing an earlier one. */
void put (Options& o, const std::string& id, const std::string& value, bool withSet)
{
    // Keeps one entry for an id. A replaced value stays at the place where the id first appeared.
    const auto same = std::find_if (o.settings.begin(), o.settings.end(), [&] (const auto& e) { return e.first == id; });
    if (same != o.settings.end())
        same->second = value;
    else
        o.settings.emplace_back (id, value);

    // givenWithSet names the ids whose present value came from --set. After "--set style=2
    // --preset NAME" the preset's style is in force and the id is taken out again; in the other
    // order style=2 holds and the id stays in.
    const auto given = std::find (o.givenWithSet.begin(), o.givenWithSet.end(), id);
    if (withSet && given == o.givenWithSet.end())
        o.givenWithSet.push_back (id);
    else if (! withSet && given != o.givenWithSet.end())
        o.givenWithSet.erase (given);
}

/** Every value of the preset called `name` (any case) but learn's, as if each were given with --set. */
void applyPreset (Options& o, const std::string& name)
{
    // The lookup comes first, so an unknown name changes no setting.
    const auto* preset = presets::find (name);
    if (preset == nullptr)
    {
        std::string names;
        for (const auto& p : presets::kAll)
            names += (names.empty() ? "" : ", ") + std::string (p.name);
        usageError ("unknown preset '" + name + "'; the presets are: " + names);
    }
    // The preset's values run parallel to params::kAll, so both must keep the same order and
    // length.
    for (size_t i = 0; i < params::kAll.size(); ++i)
    {
        const auto& spec = params::kAll[i];
        const float value = preset->values[i];
        // A choice is held as a float index and is rounded to reach its name, so 2.0 selects
        // choices[2]. Numbers are written with the parameter's decimals, which gives the list text
        // in the same form as --set does.
        if (std::string_view (spec.id) != "learn")
            put (o, spec.id, spec.isChoice() ? spec.choices[(size_t) std::lround (value)] : fixed (value, params::decimals (spec)), false);
    }
}
} // namespace

bool Options::isGivenWithSet (const std::string& id) const
{
    // False for an id set only by a preset, and for one whose --set value a later preset replaced.
    return std::find (givenWithSet.begin(), givenWithSet.end(), id) != givenWithSet.end();
}

Command parse (const std::vector<std::string>& args)
{
    // Options and names may be mixed. A repeated option replaces its earlier value, except that
    // --tag and --files-from add up, and --preset and --set work by parameter.
    Command command;
    auto& o = command.options;
    std::vector<std::string> positional, lists;
    std::string batchOption; // the first option given that only a batch takes
    bool nulSeparated = false, listPresets = false, plotSizeGiven = false;
    bool optionsEnded = false;
    const bool batch = asksForBatch (args);

    for (size_t i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        // A lone '-' is a name, standing for standard input or output. An empty argument is taken
        // as a name too, so that the checks below can call IN or OUT empty; testing for it first
        // also keeps a[0] valid.
        if (optionsEnded || a == "-" || a.empty() || a[0] != '-')
        {
            positional.push_back (a);
            continue;
        }
        if (a == "--")
        {
            optionsEnded = true;
            continue;
        }
        // Returns at once: mistakes further along the line go unreported, while earlier ones have
        // already been raised.
        if (a == "-h" || a == "--help")
            return { Command::Kind::help, o };
        if (a == "--version")
            return { Command::Kind::version, o };

        // --name value, or --name=value.
        const auto equals = a.find ('=');
        const auto name = a.substr (0, equals);
        // Left unset when there is no '=', which keeps "--suffix=" with its empty value apart from
        // "--suffix", whose value is the next argument.
        std::optional<std::string> value;
        if (equals != std::string::npos)
            value = a.substr (equals + 1);

        if (name == "--plot")
        {
            // In a batch each picture is named after its output; one render's picture is named here.
            if (batch)
            {
                if (value)
                    usageError ("in a batch --plot takes no file name: each picture goes beside its output as <name><suffix>.png");
                // Nothing more is consumed, so an argument after --plot is read as an option or an
                // IN of its own.
                o.plotEach = true;
                continue;
            }
            if (! value)
            {
                if (i + 1 >= args.size())
                    usageError ("--plot needs a file name (see --help)");
                value = args[++i];
            }
            if (value->empty())
                usageError ("--plot is empty");
            // Standard output already carries the audio when OUT is '-', or the JSON objects with
            // --json.
            if (*value == "-")
                usageError ("--plot writes a file, not standard output");
            o.plot = *value;
            continue;
        }

        if (name == "--learn" || name == "--json" || name == "--no-tags" || name == "--skip-existing" || name == "--list-presets" || name == "-0")
        {
            // Refuses forms such as "--json=1". The assignment that follows picks the one flag to
            // raise, with -0 as the remaining case.
            if (value)
                usageError (name + " takes no value");
            (name == "--learn"               ? o.learn
                 : name == "--json"          ? o.json
                 : name == "--no-tags"       ? o.noTags
                 : name == "--skip-existing" ? o.skipExisting
                 : name == "--list-presets"  ? listPresets
                                             : nulSeparated) = true;
        }
        else if (! takesValue (name))
        {
            usageError ("unknown option " + a + " (see --help)");
        }
        // Kept for the check after the loop, because --out-dir may still follow. The first such
        // option is the one named in the message.
        if (onlyForBatches (name) && batchOption.empty())
            batchOption = name;
        // Flags are finished at this point; the code below may rely on having a value.
        if (! takesValue (name))
            continue;
        if (! value)
        {
            if (i + 1 >= args.size())
                usageError (name + " needs a value");
            // Taken whatever it looks like, so the minus sign in "--loudness -16" does not make it
            // an option.
            value = args[++i];
        }

        if (name == "--block")
            o.blockSize = wholeNumber ("block size", *value, 1, kMaxBlock);
        else if (name == "--jobs")
            o.jobs = wholeNumber ("--jobs", *value, 1, kMaxJobs);
        else if (name == "--channels")
            o.channels = wholeNumber ("--channels", *value, 1, 2);
        else if (name == "--tag")
        {
            // Splits at the first '=': "title=A=B" gives the key TITLE and the value "A=B". The
            // key is trimmed and put in capitals, while the value is kept exactly, spaces
            // included.
            const auto split = value->find ('=');
            auto key = trimmed (value->substr (0, split));
            std::transform (key.begin(), key.end(), key.begin(), [] (unsigned char c) { return (char) std::toupper (c); });
            // A missing '=' has to be caught before the value is cut out, since npos + 1 wraps to
            // 0 and would make the whole text the value.
            if (split == std::string::npos || key.empty() || key.find ('\n') != std::string::npos)
                usageError ("--tag takes KEY=VALUE (TITLE=..., ARTIST=...), not '" + *value + "'");
            // An empty value is stored and not refused, as KEY= is how a tag is removed.
            o.tags.emplace_back (key, value->substr (split + 1));
        }
        else if (name == "--format")
        {
            o.format = lowerCase (*value);
            // Only the format is judged here, with no bit depth, because --bits may come later;
            // the pair is checked after the loop.
            if (const auto problem = formatChoiceProblem (o.format, {}); ! problem.empty())
                usageError (problem);
        }
        else if (name == "--bits")
        {
            o.bits = lowerCase (*value);
            if (o.bits != "16" && o.bits != "24" && o.bits != "32" && o.bits != "float")
                usageError ("--bits takes 16, 24, 32 or float, not '" + *value + "'");
        }
        else if (name == "--loudness")
            o.loudness = numberIn (name, *value, -70.0, 0.0);
        else if (name == "--true-peak")
            o.ceiling = numberIn (name, *value, -20.0, 0.0);
        else if (name == "--out-dir")
        {
            if (value->empty())
                usageError ("--out-dir is empty");
            o.outDir = *value;
        }
        else if (name == "--suffix")
        {
            // The suffix becomes part of a file name, and a slash would turn it into a path to
            // another directory.
            if (value->find ('/') != std::string::npos)
                usageError ("--suffix cannot hold a '/'");
            o.suffix = *value;
        }
        else if (name == "--files-from")
        {
            if (value->empty())
                usageError ("--files-from is empty");
            // Only noted for now: -0 may come after --files-from and decides how the list is
            // split.
            lists.push_back (*value);
        }
        else if (name == "--shard")
        {
            std::tie (o.shard, o.shards) = shardOption (*value);
        }
        else if (name == "--preset")
        {
            applyPreset (o, *value);
        }
        else if (name == "--plot-size")
        {
            std::tie (o.plotWidth, o.plotHeight) = plotSize (*value);
            plotSizeGiven = true;
        }
        else
        {
            // Reached for --set, the one value-taking option without a branch above.
            const auto [id, text] = setting (*value);
            put (o, id, text, true);
        }
    }

    // Comes ahead of the checks on IN, OUT and batches, which do not apply to a listing. The
    // options go along in the command, so --json still reaches it.
    if (listPresets)
    {
        if (! positional.empty())
            usageError ("--list-presets takes no IN or OUT");
        command.kind = Command::Kind::listPresets;
        return command;
    }
    if (nulSeparated && lists.empty())
        usageError ("-0 goes with --files-from (see --help)");
    if (plotSizeGiven && o.plot.empty() && ! o.plotEach)
        usageError ("--plot-size goes with --plot (see --help)");

    // --bits against the format it is for, where that is known before any file is read: --format, or
    // OUT's extension.
    if (! o.bits.empty())
    {
        // In a batch positional[1] is a second IN, so its extension is not used. The format then
        // stays empty unless --format gave it, and the depth is not judged here.
        const auto format = ! o.format.empty() ? o.format : ! o.isBatch() && positional.size() > 1 ? formatNamedBy (positional[1])
                                                                                                   : std::string();
        if (! format.empty())
            if (const auto problem = formatChoiceProblem (format, o.bits); ! problem.empty())
                usageError (problem);
    }

    if (o.isBatch())
    {
        // Having a list is enough, even if it turns out to hold no names.
        if (positional.empty() && lists.empty())
            usageError ("--out-dir needs at least one IN or --files-from (see --help)");
        for (const auto& in : positional)
            if (in.empty() || in == "-")
                usageError (in.empty() ? "an IN is empty" : "a batch reads files, not standard input");
        // Names from the command line come first, followed by those of the lists in the order
        // given. A name given twice stays in twice.
        o.inputs = positional;
        // An empty list is no mistake: a job system's list can come out empty.
        for (const auto& list : lists)
        {
            const auto names = readFileList (list, nulSeparated ? '\0' : '\n');
            o.inputs.insert (o.inputs.end(), names.begin(), names.end());
        }
        return command;
    }
    // Only a single render gets this far, as a batch has returned above.
    if (! batchOption.empty())
        usageError (batchOption + " goes with --out-dir (see --help)");

    // With --learn one name is enough, since OUT is optional there; otherwise exactly two are
    // needed.
    if (positional.size() < (o.learn ? 1u : 2u) || positional.size() > 2)
        usageError (std::string ("expected ") + (o.learn ? "IN [OUT]" : "IN OUT") + " (see --help)");

    // An unset shell variable gives an empty argument: never take it for a file.
    o.input = positional[0];
    if (o.input.empty())
        usageError ("IN is empty");
    if (positional.size() > 1)
    {
        o.output = positional[1];
        if (o.output.empty())
            usageError ("OUT is empty");
    }
    if (! o.plot.empty())
    {
        // Only --learn with IN alone can get here without an OUT, and then there is no render to
        // draw.
        if (o.output.empty())
            usageError ("--plot draws a render: it needs OUT (see --help)");
        // '-' is skipped because it names a stream and not a file. The pairs hold pointers, so the
        // two names are not copied.
        for (const auto& [name, what] : { std::pair { &o.input, "IN" }, std::pair { &o.output, "OUT" } })
            if (*name != "-" && sameFile (o.plot, *name))
                usageError ("--plot " + o.plot + " would replace " + what + "; name another picture");
    }
    return command;
}

std::string helpText()
{
    std::string text = std::string (kUsage) + "\n" + kOptions + "Parameters:\n";
    // The parameter lines are made from the same table that --set checks against, so the help
    // follows a change to that table.
    for (const auto& spec : params::kAll)
    {
        auto line = padded (spec.id, 8) + padded (spec.name, 11);
        if (spec.isChoice())
        {
            line += "choice ";
            // Prints index and name together, as in "0=A, 1=B", because --set takes either.
            for (int c = 0; c < spec.numChoices; ++c)
                line += (c > 0 ? ", " : "") + std::to_string (c) + "=" + spec.choices[(size_t) c];
            // For a choice the default is stored as an index and has to be looked up to print its
            // name.
            line += std::string ("; default ") + spec.choices[(size_t) spec.def];
        }
        else
        {
            // One number of decimals serves the limits and the default, the same as in the range
            // error of --set.
            const int d = params::decimals (spec);
            line += fixed (spec.min, d) + " .. " + fixed (spec.max, d) + " " + spec.label + "; default " + fixed (spec.def, d) + " "
                + spec.label;
        }
        text += "  " + line + "\n";
    }
    return text;
}
} // namespace render
