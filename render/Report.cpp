/*
 * Turns a render's measurements, learned settings and presets into text lines or JSON strings, and
 * writes such strings to the process's descriptors. The formatting functions only build and return
 * strings; output goes through the console functions, which share one write loop and one saved
 * descriptor. console::begin has to run before anything that should be kept off the terminal,
 * because it saves the real standard error and then points descriptor 2 at /dev/null. Until then,
 * messages go to descriptor 2 itself.
 */
#include "Report.h"

#include "Error.h"
#include "Json.h"
#include "Loudness.h"
#include "Source/Parameters.h"
#include "Source/Presets.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace render
{
namespace
{
std::string fixed (double value, int decimals)
{
    char text[64];
    std::snprintf (text, sizeof text, "%.*f", decimals, value);
    return text;
}

/** A sample peak in dBFS with one decimal, as the host's meters round it. */
std::string dbText (float linear)
{
    return linear > 0.0f ? fixed (std::max (-200.0f, std::log10 (linear) * 20.0f), 1) + " dBFS" : "-inf dBFS";
}

std::string lufsText (double v)
{
    return std::isfinite (v) ? fixed (v, 1) : "-inf";
}

// The sign is chosen from the rounded text, not from the value, so a tiny negative doesn't show as
// minus zero: -0.04 becomes "-0.0" and is printed as "+0.0 dB", while -1.26 gives "-1.3 dB".
std::string signedDb (double v)
{
    const auto text = fixed (v, 1);
    return (text[0] == '-' && text != "-0.0" ? "" : "+") + (text == "-0.0" ? std::string ("0.0") : text) + " dB";
}

// Zero has no logarithm, so silence maps to kUnmeasurable. Unlike dbText, no floor at -200 is
// applied here.
double dbfs (float linear)
{
    return linear > 0.0f ? 20.0 * std::log10 ((double) linear) : kUnmeasurable;
}

/** A parameter's value in its own units with the decimals its step has. */
std::string parameterText (const params::Spec& spec, float value)
{
    return fixed (value, params::decimals (spec));
}

std::string jsonLearned (const Learned& l)
{
    json::Object o;
    o.number ("thr", l.thr, params::decimals (params::get ("thr")))
        .number ("ratio", l.ratio, params::decimals (params::get ("ratio")))
        .number ("att", l.att, params::decimals (params::get ("att")))
        .number ("rel", l.rel, params::decimals (params::get ("rel")))
        .text ("text", l.text);
    std::string replaced = "[";
    // A size above 1 means something already follows the opening bracket, so the first id gets no
    // comma and an empty list comes out as "[]".
    for (const auto& id : l.replaced)
        replaced += (replaced.size() > 1 ? "," : "") + json::string (id);
    return o.raw ("replaced", replaced + "]").str();
}

// Descriptor of the saved standard error, or -1 while console::begin has not stored one.
int messages = -1;

// Repeats until the whole text is out, since write may accept only part of it, and retries when a
// signal interrupts. A negative descriptor writes nothing.
void writeAll (int fd, const std::string& text)
{
    for (size_t done = 0; fd >= 0 && done < text.size();)
    {
        const auto n = ::write (fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // Standard output carries the result, so losing it is an error; a failed message is
            // dropped silently, which lets error and warning be used while another failure is
            // being handled. A write of 0 bytes sets no errno, hence ENOSPC stands in as the
            // cause.
            if (fd == STDOUT_FILENO)
                fail ("cannot write standard output: " + systemCause (n < 0 ? errno : ENOSPC));
            return;
        }
        done += (size_t) n;
    }
}
} // namespace

// Settings are matched to parameters by position, so their order must be that of params::kAll.
std::string jsonSettings (const Settings& settings)
{
    json::Object o;
    for (size_t i = 0; i < params::kAll.size(); ++i)
    {
        const auto& spec = params::kAll[i];
        // A choice is stored as a float index: it is rounded, then clamped to the list, so with
        // three choices 1.6 picks index 2 and 7.0 also picks index 2.
        if (spec.isChoice())
            o.text (spec.id, spec.choices[(size_t) std::clamp ((int) std::lround (settings[i]), 0, spec.numChoices - 1)]);
        else
            o.number (spec.id, (double) settings[i], params::decimals (spec));
    }
    return o.str();
}

// Gives one preset per line, as a JSON object or as a name padded to a common column. With a
// longest name of 12 characters, each description starts after 14.
std::string presetList (bool asJson)
{
    size_t width = 0;
    for (const auto& p : presets::kAll)
        width = std::max (width, std::string_view (p.name).size());

    std::string text;
    for (const auto& p : presets::kAll)
    {
        if (asJson)
        {
            text += json::Object().text ("name", p.name).text ("description", p.description).raw ("settings", jsonSettings (p.values)).str();
        }
        else
        {
            text += p.name + std::string (width + 2 - std::string_view (p.name).size(), ' ') + p.description;
        }
        text += "\n";
    }
    // Drops the last newline, as reportLine adds its own. This relies on presets::kAll having at
    // least one entry.
    text.pop_back();
    return text;
}

std::string summaryLine (const Report& r)
{
    // Where the layout changed, each loudness says which layout it was measured in.
    const auto layout = [&r] (int channels) {
        return r.channelsIn == r.channelsOut ? std::string() : channels == 1 ? std::string (" (mono)")
                                                                             : std::string (" (stereo)");
    };
    auto line = "rendered " + fixed (r.seconds, 2) + " s: gain reduction peak " + fixed (r.grPeak, 1) + " dB, average "
        + fixed (r.grAverage, 1) + " dB; input peak " + dbText (r.inPeak) + ", output peak " + dbText (r.outPeak) + "; loudness in "
        + lufsText (r.lufsIn) + " LUFS" + layout (r.channelsIn) + ", out " + lufsText (r.lufsOut) + " LUFS" + layout (r.channelsOut)
        + ", range " + fixed (r.rangeLu, 1) + " LU, true peak " + lufsText (r.truePeak) + " dBTP";
    if (r.loudnessGain)
        line += "; loudness gain " + signedDb (*r.loudnessGain);
    // The depth is held as a positive reduction, so it is negated to read as a gain: 2.5 prints
    // "-2.5 dB".
    if (r.limiterDepth)
        line += ", limiter " + signedDb (-*r.limiterDepth);
    return line;
}

std::string learnLine (const Learned& l, bool brief)
{
    const auto settings = "thr=" + parameterText (params::get ("thr"), l.thr) + " ratio=" + parameterText (params::get ("ratio"), l.ratio)
        + " att=" + parameterText (params::get ("att"), l.att) + " rel=" + parameterText (params::get ("rel"), l.rel);
    return brief ? settings + " \"" + l.text + "\"" : "learn: " + settings + " text=\"" + l.text + "\"";
}

// A null `r` means nothing was rendered: output and plot are null and no measurements are listed,
// but the settings still are.
std::string jsonReport (const Options& o, const Settings& settings, const Report* r, const std::optional<Learned>& learned)
{
    json::Object j;
    j.text ("input", o.input);
    if (r == nullptr)
    {
        j.raw ("output", "null").raw ("plot", "null").raw ("settings", jsonSettings (settings));
    }
    else
    {
        // A loudness target alone also brings in a ceiling, reported as -1.0 when none was given;
        // with neither option the ceiling has no value.
        const bool limited = o.loudness || o.ceiling;
        j.text ("output", o.output)
            .raw ("plot", o.plot.empty() ? "null" : json::string (o.plot))
            .number ("seconds", r->seconds, 3)
            .raw ("settings", jsonSettings (settings))
            .number ("gain_reduction_peak_db", (double) r->grPeak, 2)
            .number ("gain_reduction_average_db", r->grAverage, 2)
            .number ("peak_in_dbfs", dbfs (r->inPeak), 2)
            .number ("peak_out_dbfs", dbfs (r->outPeak), 2)
            .number ("lufs_in", r->lufsIn, 2)
            .number ("lufs_out", r->lufsOut, 2)
            .number ("loudness_range_lu", r->rangeLu, 2)
            .number ("true_peak_dbtp", r->truePeak, 2)
            .number ("loudness_target_lufs", o.loudness, 2)
            .number ("true_peak_ceiling_dbtp", limited ? std::optional<double> (o.ceiling.value_or (-1.0)) : std::nullopt, 2)
            .number ("loudness_gain_db", r->loudnessGain, 2)
            .number ("limiter_reduction_db", r->limiterDepth, 2)
            .integer ("clipped_samples", r->clipped)
            .integer ("channels_in", r->channelsIn)
            .integer ("channels_out", r->channelsOut);
        const auto list = [] (const std::vector<std::string>& names) {
            std::string text = "[";
            for (const auto& n : names)
                text += (text.size() > 1 ? "," : "") + json::string (n);
            return text + "]";
        };
        j.raw ("tags", json::Object().raw ("carried", list (r->tagsCarried)).raw ("dropped", list (r->tagsDropped)).str());
    }
    if (learned)
        j.raw ("learn", jsonLearned (*learned));
    return j.str();
}

// Works on the text alone: the path need not exist and symbolic links are not resolved. From
// /home/a, "../b//./c.wav" becomes "/home/b/c.wav".
std::string absolutePath (const std::string& path)
{
    std::string full = path;
    if (path.empty() || path[0] != '/')
    {
        std::string cwd (4096, '\0');
        // ERANGE means the buffer is too small, so it doubles until the directory fits.
        while (::getcwd (cwd.data(), cwd.size()) == nullptr && errno == ERANGE)
            cwd.resize (cwd.size() * 2);
        // c_str() ends the copy at the terminator, leaving out the buffer's unused zeros.
        full = std::string (cwd.c_str()) + "/" + path;
    }

    std::vector<std::string> parts;
    for (size_t start = 0; start <= full.size();)
    {
        auto end = full.find ('/', start);
        if (end == std::string::npos)
            end = full.size();
        const auto part = full.substr (start, end - start);
        if (part == "..")
        {
            // At the root there is nothing to remove, so "/../x" folds to "/x".
            if (! parts.empty())
                parts.pop_back();
        }
        else if (! part.empty() && part != ".")
        {
            parts.push_back (part);
        }
        start = end + 1;
    }

    std::string folded;
    for (const auto& part : parts)
        folded += "/" + part;
    return folded.empty() ? "/" : folded;
}

namespace console
{
void begin()
{
    // The copy must be taken before descriptor 2 is redirected, or it would lead to /dev/null too;
    // for the same reason a second call would lose the messages. The minimum of 3 keeps it clear
    // of the standard descriptors.
    messages = ::fcntl (STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = ::open ("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0)
    {
        ::dup2 (null, STDERR_FILENO);
        ::close (null);
    }
}

int messagesFd() noexcept
{
    return messages >= 0 ? messages : STDERR_FILENO;
}

void error (const std::string& text)
{
    writeAll (messagesFd(), "zi-render: " + text + "\n");
}

void warning (const std::string& text)
{
    writeAll (messagesFd(), "zi-render: warning: " + text + "\n");
}

void reportLine (const std::string& text, bool toStderr)
{
    writeAll (toStderr ? messagesFd() : STDOUT_FILENO, text + "\n");
}

// Redraws the bar in place with a carriage return, and only on a terminal, so redirected messages
// stay free of it. `percent` must not exceed 100, since the padding count would go negative; a
// negative value erases the bar.
void progress (int percent)
{
    if (! ::isatty (messagesFd()))
        return;
    if (percent < 0)
    {
        // 40 blanks cover the bar's 37 columns: a bracket, 30 cells and the six characters of "]
        // 100%".
        writeAll (messagesFd(), "\r" + std::string (40, ' ') + "\r");
        return;
    }
    // Integer division rounds down, so 50 fills 15 of the 30 cells and 99 fills 29; only 100 fills
    // them all.
    const int filled = percent * 30 / 100;
    char text[64];
    std::snprintf (text, sizeof text, "] %3d%%", percent);
    writeAll (messagesFd(), "\r[" + std::string ((size_t) filled, '#') + std::string ((size_t) (30 - filled), ' ') + text);
}
} // namespace console
} // namespace render
