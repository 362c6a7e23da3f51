// zi-render: runs the plug-in's processor over an audio file, block by block, as a host would.

#include <juce_events/juce_events.h>

#include "AudioFile.h"
#include "tools/CommandLine.h"
#include "Source/Processor.h"

#include "Loudness.h"

#include <charconv>
#include <csignal>
#include <cmath>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <cstdio>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
using tools::applySetting;
using tools::fail;

const char* const usage =
    "usage: zi-render IN OUT [options]\n"
    "       zi-render --learn IN [OUT] [options]\n"
    "       zi-render --out-dir DIR IN... [--suffix S] [--jobs N] [options]\n"
    "       zi-render -h | --help | --version\n";

// Larger blocks than this are no host's and only cost memory.
constexpr long long kMaxBlock = 1 << 20;

// The loudness stage holds true peaks a little under the ceiling asked for: meters interpolate between
// samples each in their own way, and on content reaching up to half the rate (full-band noise, hard
// transients) the common ones read up to about 0.2 dB above the limiter's own interpolator.
constexpr double kCeilingMargin = 0.2;

juce::String describeParameters()
{
    CompProcessor processor;
    juce::String text;

    for (const auto& spec : params::kAll)
    {
        auto* p = processor.apvts.getParameter (spec.id);
        auto line = juce::String (spec.id).paddedRight (' ', 8) + juce::String (spec.name).paddedRight (' ', 11);

        if (spec.isChoice())
        {
            juce::StringArray names;
            for (int i = 0; i < spec.numChoices; ++i)
                names.add (juce::String (i) + "=" + spec.choices[(size_t) i]);
            line << "choice " << names.joinIntoString (", ") << "; default " << spec.choices[(size_t) spec.def];
        }
        else
        {
            // The texts a host shows for the range ends and the default.
            auto shown = [p] (float v) { return p->getText (p->convertTo0to1 (v), 0); };
            line << shown (spec.min) << " .. " << shown (spec.max) << " " << spec.label << "; default " << shown (spec.def)
                 << " " << spec.label;
        }

        text << "  " << line.trimEnd() << "\n";
    }

    return text;
}

void printHelp()
{
    std::printf ("%s\n", usage);
    std::printf ("Renders IN through ZI Dovuzovodi into OUT, mono or stereo, at the file's own rate.\n"
                 "IN is read by its content: WAV, W64, RF64, AIFF, FLAC, Ogg Vorbis/Opus, MP3, CAF, AU.\n"
                 "OUT's format comes from its extension: 32-bit float .wav (also .w64, .rf64, .au, .caf),\n"
                 "24-bit .aiff and .flac, or .ogg, .opus and .mp3. '-' is standard input or output\n"
                 "(32-bit float AU, or FLAC with --format flac).\n\n"
                 "  --set id=value  set a parameter before the first block, in its own units;\n"
                 "                  a choice takes its index or its name (style=2 or style=Opto)\n"
                 "  --block N       block size in samples (default 512)\n"
                 "  --format F      OUT's format whatever its name: wav, w64, rf64, aiff, flac, au, caf,\n"
                 "                  ogg, opus or mp3\n"
                 "  --bits B        16, 24, 32 or float, for wav, w64, rf64, aiff, flac, au and caf\n"
                 "  --learn         listen to the first five seconds as the plug-in's learn does,\n"
                 "                  print the result, and render OUT (if given) with it\n"
                 "  --loudness T    after the compressor, bring the integrated loudness to T LUFS\n"
                 "                  (-70 .. 0; -16 for most podcast platforms, -19 mono speech,\n"
                 "                  -23 broadcast), with a true-peak limiter at the ceiling\n"
                 "  --true-peak C   the limiter's ceiling in dBTP (-20 .. 0, default -1.0); alone,\n"
                 "                  it limits without changing the loudness\n"
                 "  --json          one JSON object per file on standard output instead of the summary\n"
                 "  --out-dir DIR   render every IN into DIR as <name><S>.<ext>, N at a time; the\n"
                 "                  extension is the format's (--format) or IN's own\n"
                 "  --suffix S      added to each name in DIR (default none)\n"
                 "  --jobs N        files rendered at once (default: the number of processors)\n"
                 "  --              what follows is IN and OUT, even if it starts with '-'\n\n"
                 "The summary gives the gain reduction, the peaks, the integrated loudness of input and\n"
                 "output (LUFS, after EBU R128), the output's loudness range (LU) and true peak (dBTP);\n"
                 "'-inf' where there is nothing to measure (silence, or under 0.4 s).\n\n"
                 "Exit status: 0 done, 1 the work failed (nothing is written; in a batch, any file\n"
                 "failed), 2 bad usage, 128+N ended by signal N (nothing is written).\n\n"
                 "Parameters:\n%s",
                 describeParameters().toRawUTF8());
}

/** Thrown for a command line that cannot work (exit status 2). */
struct Usage
{
    juce::String message;
};

[[noreturn]] void usageError (const juce::String& message)
{
    throw Usage { message };
}

struct Options
{
    juce::String input, output, format, bits;
    juce::StringPairArray settings;
    juce::StringArray settingOrder;
    int blockSize = 512;
    bool learn = false;

    std::optional<double> loudness, ceiling; // LUFS, dBTP
    bool json = false;

    juce::String outDir, suffix; // a batch: every input into outDir
    juce::StringArray inputs;
    int jobs = 0;
    bool batchChild = false; // one file of a batch: the summary on one line
};

/** A number option's value within [low, high], or a usage error. */
double numberIn (const juce::String& option, const juce::String& text, double low, double high)
{
    const auto value = tools::number (text);
    if (! value || ! std::isfinite (*value) || *value < low || *value > high)
        usageError (option + " takes a number from " + juce::String (low) + " to " + juce::String (high) + ", not '" + text + "'");
    return *value;
}

Options parse (const juce::StringArray& args)
{
    Options o;
    juce::StringArray positional;
    bool optionsEnded = false;
    const juce::StringArray withValue { "--set", "--block", "--format", "--bits", "--loudness", "--true-peak", "--out-dir", "--suffix", "--jobs" };

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];

        if (optionsEnded || a == "-" || ! a.startsWith ("-"))
        {
            positional.add (a);
        }
        else if (a == "--")
        {
            optionsEnded = true;
        }
        else if (withValue.contains (a))
        {
            if (i + 1 >= args.size())
                usageError (a + " needs a value");

            const auto value = args[++i];

            if (a == "--block" || a == "--jobs")
            {
                const auto text = value.toStdString();
                const long long most = a == "--block" ? kMaxBlock : 256;
                long long n = 0;
                const auto [end, ec] = std::from_chars (text.data(), text.data() + text.size(), n);
                if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < 1 || n > most)
                    usageError ((a == "--block" ? juce::String ("block size") : juce::String ("--jobs")) + " must be a whole number from 1 to "
                                + juce::String (most) + ", not '" + value + "'");
                (a == "--block" ? o.blockSize : o.jobs) = (int) n;
            }
            else if (a == "--format")
            {
                o.format = value.toLowerCase();
            }
            else if (a == "--bits")
            {
                o.bits = value.toLowerCase();
            }
            else if (a == "--loudness")
            {
                o.loudness = numberIn (a, value, -70.0, 0.0);
            }
            else if (a == "--true-peak")
            {
                o.ceiling = numberIn (a, value, -20.0, 0.0);
            }
            else if (a == "--out-dir")
            {
                if (value.isEmpty())
                    usageError ("--out-dir is empty");
                o.outDir = value;
            }
            else if (a == "--suffix")
            {
                if (value.containsChar ('/'))
                    usageError ("--suffix cannot hold a '/'");
                o.suffix = value;
            }
            else
            {
                if (! value.containsChar ('='))
                    usageError ("--set takes id=value, not '" + value + "'");
                const auto id = value.upToFirstOccurrenceOf ("=", false, false).trim();
                if (id == "learn")
                    usageError ("learn is not a setting here: use --learn");
                o.settings.set (id, value.fromFirstOccurrenceOf ("=", false, false).trim());
                o.settingOrder.addIfNotAlreadyThere (id);
            }
        }
        else if (a == "--learn")
        {
            o.learn = true;
        }
        else if (a == "--json")
        {
            o.json = true;
        }
        else if (a == "--batch-child")
        {
            o.batchChild = true;
        }
        else
        {
            usageError ("unknown option " + a + " (see --help)");
        }
    }

    if (o.outDir.isNotEmpty())
    {
        if (positional.isEmpty())
            usageError ("--out-dir needs at least one IN (see --help)");
        for (const auto& in : positional)
            if (in.isEmpty() || in == "-")
                usageError (in.isEmpty() ? "an IN is empty" : "a batch reads files, not standard input");
        o.inputs = positional;
        return o;
    }
    if (o.suffix.isNotEmpty() || o.jobs != 0)
        usageError ("--suffix and --jobs go with --out-dir (see --help)");

    if (positional.size() < (o.learn ? 1 : 2) || positional.size() > 2)
        usageError ("expected " + juce::String (o.learn ? "IN [OUT]" : "IN OUT") + " (see --help)");

    o.input = positional[0];
    o.output = positional.size() > 1 ? positional[1] : juce::String();

    // An unset shell variable gives an empty argument: never take it for a file.
    if (o.input.isEmpty())
        usageError ("IN is empty");
    if (positional.size() > 1 && o.output.isEmpty())
        usageError ("OUT is empty");

    return o;
}

/** Refuses an output that would replace a folder or the input itself, before any work. */
void refuseDangerousOutput (const Options& o)
{
    if (o.output.isEmpty() || o.output == "-")
        return;

    struct stat out
    {
    };
    if (::stat (o.output.toRawUTF8(), &out) != 0)
        return;

    if (S_ISDIR (out.st_mode))
        fail ("cannot write " + o.output + ": " + audiofile::systemCause (EISDIR));

    struct stat in
    {
    };
    const bool inIsStdin = o.input == "-";
    const int found = inIsStdin ? ::fstat (STDIN_FILENO, &in) : ::stat (o.input.toRawUTF8(), &in);
    if (found == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
        fail ("cannot write " + o.output + ": it is the input itself; name another file");
}

juce::String dbText (float linear)
{
    return linear > 0.0f ? juce::String (juce::Decibels::gainToDecibels (linear, -200.0f), 1) + " dBFS" : "-inf dBFS";
}

juce::String parameterText (CompProcessor& processor, const char* id)
{
    auto* p = processor.apvts.getParameter (id);
    return p->getText (p->getValue(), 0);
}

/** Reads blocks of interleaved frames from an input into the processor's channel buffer. */
class BlockReader
{
public:
    BlockReader (audiofile::Input& source, int blockSize)
        : input (source), channels (source.channels()), interleaved ((size_t) (blockSize * source.channels())),
          buffer (source.channels(), blockSize)
    {
    }

    /** The next block (empty at the end). */
    juce::AudioBuffer<float>& next()
    {
        const auto got = (int) input.read (interleaved.data(), capacity());
        framesRead += got;
        buffer.setSize (channels, got, false, false, true);
        for (int c = 0; c < channels; ++c)
        {
            auto* out = buffer.getWritePointer (c);
            for (int i = 0; i < got; ++i)
                out[i] = interleaved[(size_t) (i * channels + c)];
        }
        return buffer;
    }

    /** The processed block, interleaved again. */
    const float* interleave (const juce::AudioBuffer<float>& block)
    {
        for (int c = 0; c < channels; ++c)
        {
            const auto* in = block.getReadPointer (c);
            for (int i = 0; i < block.getNumSamples(); ++i)
                interleaved[(size_t) (i * channels + c)] = in[i];
        }
        return interleaved.data();
    }

    std::int64_t framesRead = 0;

private:
    int capacity() const { return (int) interleaved.size() / channels; }

    audiofile::Input& input;
    const int channels;
    std::vector<float> interleaved;
    juce::AudioBuffer<float> buffer;
};

/** The compressed audio between the passes of the loudness stage: 32-bit floats in a file that has no
    name (made and unlinked at once), so it vanishes with the program however it ends, and memory stays
    flat however long the file. */
class Spool
{
public:
    Spool (const juce::String& besideOutput, int channelCount) : channels (channelCount)
    {
        // Beside OUT, on the disk that will take the output anyway; for standard output, TMPDIR.
        juce::String folder;
        if (besideOutput.isNotEmpty() && besideOutput != "-")
            folder = juce::File::getCurrentWorkingDirectory().getChildFile (besideOutput).getParentDirectory().getFullPathName();
        else if (const char* tmp = std::getenv ("TMPDIR"); tmp != nullptr && *tmp != '\0')
            folder = tmp;
        else
            folder = "/tmp";

        auto pattern = (folder + "/.zi-render-XXXXXX").toStdString();
        const int fd = ::mkstemp (pattern.data());
        if (fd < 0)
            fail ("cannot make a working file in " + folder + ": " + audiofile::systemCause (errno));
        ::unlink (pattern.c_str());
        file = ::fdopen (fd, "w+b");
        if (file == nullptr)
        {
            ::close (fd);
            fail ("cannot make a working file in " + folder + ": " + audiofile::systemCause (errno));
        }
    }

    ~Spool() { std::fclose (file); }

    void write (const float* interleaved, std::int64_t frames)
    {
        const auto count = (size_t) (frames * channels);
        if (std::fwrite (interleaved, sizeof (float), count, file) != count)
            fail ("cannot write the working file: " + audiofile::systemCause (errno));
    }

    void rewind()
    {
        if (std::fflush (file) != 0 || std::fseek (file, 0, SEEK_SET) != 0)
            fail ("cannot read the working file back: " + audiofile::systemCause (errno));
    }

    std::int64_t read (float* interleaved, std::int64_t frames)
    {
        const auto got = std::fread (interleaved, sizeof (float) * (size_t) channels, (size_t) frames, file);
        if (got < (size_t) frames && std::ferror (file))
            fail ("cannot read the working file back: " + audiofile::systemCause (errno));
        return (std::int64_t) got;
    }

private:
    FILE* file = nullptr;
    int channels;
};

/** What one render measured. */
struct Report
{
    double seconds = 0.0;
    float inPeak = 0.0f, outPeak = 0.0f, grPeak = 0.0f;
    double grAverage = 0.0;
    double lufsIn = loudness::kUnmeasurable, lufsOut = loudness::kUnmeasurable, rangeLu = 0.0, truePeak = loudness::kUnmeasurable;
    std::optional<double> loudnessGain, limiterDepth;
    std::int64_t clipped = 0;
};

juce::String lufsText (double v)
{
    return std::isfinite (v) ? juce::String (v, 1) : juce::String ("-inf");
}

juce::String signedDb (double v)
{
    return (v >= 0.0 ? "+" : "") + juce::String (v, 1) + " dB";
}

//==============================================================================
juce::String jsonString (const juce::String& text)
{
    juce::String out ("\"");
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '"' || c == '\\')
            out << "\\" << juce::String::charToString (c);
        else if (c < 0x20)
            out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
        else
            out << juce::String::charToString (c);
    }
    return out + "\"";
}

/** A number, or null where JSON has none (an infinity: silence, nothing measured). */
juce::String jsonNumber (double v, int decimals = 2)
{
    if (! std::isfinite (v))
        return "null";
    const double scale = std::pow (10.0, decimals);
    const double rounded = std::round (v * scale) / scale;
    return juce::String (rounded == 0.0 ? 0.0 : rounded, decimals); // never "-0.00"
}

double dbfs (float linear)
{
    return linear > 0.0f ? 20.0 * std::log10 ((double) linear) : loudness::kUnmeasurable;
}

juce::String jsonNumber (const std::optional<double>& v, int decimals = 2)
{
    return v ? jsonNumber (*v, decimals) : juce::String ("null");
}

/** The settings in force, each in its own units; a choice by its name. */
juce::String jsonSettings (CompProcessor& processor)
{
    juce::StringArray fields;
    for (const auto& spec : params::kAll)
    {
        const float value = processor.apvts.getRawParameterValue (spec.id)->load();
        fields.add (jsonString (spec.id) + ":"
                    + (spec.isChoice() ? jsonString (spec.choices[(size_t) juce::jlimit (0, spec.numChoices - 1, juce::roundToInt (value))])
                                       : jsonNumber (value, 3)));
    }
    return "{" + fields.joinIntoString (",") + "}";
}

//==============================================================================
class Renderer
{
public:
    explicit Renderer (const Options& o) : options (o) {}

    int run()
    {
        refuseDangerousOutput (options);

        audiofile::Input in (options.input.toStdString());
        const int channels = in.channels();
        if (channels < 1 || channels > 2)
            fail (juce::String (in.name()) + " has " + juce::String (channels) + " channels; only mono and stereo are supported");
        if (in.sampleRate() <= 0)
            fail ("cannot read " + juce::String (in.name()) + ": no valid sample rate");

        // The output is settled and opened before any audio is processed.
        std::optional<audiofile::Format> format;
        std::optional<audiofile::Output> out;
        if (options.output.isNotEmpty())
        {
            format = audiofile::chooseFormat (options.output.toStdString(), options.format.toStdString(), options.bits.toStdString(),
                                              in.sampleRate(), channels);
            out.emplace (options.output.toStdString(), *format, in.sampleRate(), channels);
        }

        CompProcessor processor;
        const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add (layout);
        buses.outputBuses.add (layout);
        processor.setBusesLayout (buses);
        processor.setRateAndBufferSizeDetails (in.sampleRate(), options.blockSize);

        for (const auto& id : options.settingOrder)
            applySetting (processor, id, options.settings[id]);

        if (options.learn)
        {
            learn (processor, in);
            if (! out)
            {
                if (options.json)
                    print ("{\"input\":" + jsonString (options.input) + ",\"output\":null,\"settings\":" + jsonSettings (processor)
                           + ",\"learn\":" + learned + "}");
                else
                    print (learnLine);
                return 0;
            }
            in.rewind();
        }

        const auto report = render (processor, in, out, [&] {
            out.reset(); // the attempt's temporary file goes; OUT is untouched
            out.emplace (options.output.toStdString(), *format, in.sampleRate(), channels);
        });

        if (out->clipped() > 0)
            std::fprintf (stderr, "zi-render: warning: %lld samples beyond full scale (peak %s) were clipped in the %s output; "
                                  "float output (.wav) or less make-up avoids it\n",
                          (long long) out->clipped(), dbText (report.outPeak).toRawUTF8(), format->name.c_str());

        if (options.json)
            print (json (processor, report));
        else
            print (summary (report));
        return 0;
    }

private:
    /** Runs the learn capture over the first five seconds and the analysis, exactly as in a host. */
    void learn (CompProcessor& processor, audiofile::Input& in)
    {
        // The capture hands over at the first frame boundary after its last frame.
        const auto needed = (std::int64_t) (CompEngine::kLearnFrames + 1) * CompEngine::learnFrameLength (in.sampleRate());
        if (in.frames() < needed)
            fail ("learn needs at least " + juce::String ((double) needed / in.sampleRate(), 3) + " s (" + juce::String (needed)
                  + " samples at " + juce::String (in.sampleRate()) + " Hz); " + juce::String (in.name()) + " has "
                  + juce::String (in.frames()));

        applySetting (processor, "learn", "On");
        processor.prepareToPlay (in.sampleRate(), options.blockSize);

        BlockReader reader (in, options.blockSize);
        juce::MidiBuffer midi;
        while (processor.engine.learnState.load() != 2)
        {
            auto& block = reader.next();
            if (block.getNumSamples() == 0)
                break;
            processor.processBlock (block, midi);
        }

        if (processor.engine.learnState.load() != 2)
        {
            in.checkComplete (reader.framesRead);
            fail ("learn did not complete: " + juce::String (in.name()) + " is shorter than the capture");
        }

        processor.timerCallback();

        const auto thr = parameterText (processor, "thr"), ratio = parameterText (processor, "ratio"),
                   att = parameterText (processor, "att"), rel = parameterText (processor, "rel");
        const auto settings = "thr=" + thr + " ratio=" + ratio + " att=" + att + " rel=" + rel;
        learnLine = "learn: " + settings + " text=\"" + processor.learnText + "\"";
        learnBrief = settings + " \"" + processor.learnText + "\"";
        learned = "{\"thr\":" + thr + ",\"ratio\":" + ratio + ",\"att\":" + att + ",\"rel\":" + rel + ",\"text\":" + jsonString (processor.learnText) + "}";

        // On its own line before the render's, unless the summary is to be one line or JSON.
        if (! options.json && ! options.batchChild && options.output.isNotEmpty())
            print (learnLine);
    }

    /** The compressor over the whole input, each block handed to `sink` as interleaved frames. */
    template <typename Sink>
    void compress (CompProcessor& processor, audiofile::Input& in, Report& report, Sink&& sink)
    {
        processor.prepareToPlay (in.sampleRate(), options.blockSize);
        auto& engine = processor.engine;
        int lastPos = engine.historyPos.load();

        BlockReader reader (in, options.blockSize);
        loudness::Meter inputLoudness (in.channels(), in.sampleRate(), loudness::Meter::integrated);
        juce::MidiBuffer midi;
        double grSum = 0.0;
        std::int64_t grSlots = 0;

        const auto total = in.frames();
        const bool showProgress = isatty (fileno (stderr)) && ! options.batchChild && total > (std::int64_t) in.sampleRate() * 5;
        int shownPercent = -1;

        for (;;)
        {
            auto& block = reader.next();
            const int n = block.getNumSamples();
            if (n == 0)
                break;

            for (int c = 0; c < block.getNumChannels(); ++c)
                report.inPeak = std::max (report.inPeak, block.getMagnitude (c, 0, n));
            inputLoudness.add (reader.interleave (block), n);

            processor.processBlock (block, midi);

            // Gain reduction from the history slots the block completed (the largest per 5 ms).
            const int nowPos = engine.historyPos.load();
            for (int p = lastPos; p != nowPos; p = (p + 1) % CompEngine::kHistorySlots)
            {
                const float gr = engine.historyGr[(size_t) p].load (std::memory_order_relaxed);
                report.grPeak = std::max (report.grPeak, gr);
                grSum += gr;
                ++grSlots;
            }
            lastPos = nowPos;

            sink (reader.interleave (block), (std::int64_t) n);

            if (showProgress)
            {
                const int percent = (int) std::min<std::int64_t> (100, 100 * reader.framesRead / total);
                if (percent != shownPercent)
                {
                    shownPercent = percent;
                    const int filled = percent * 30 / 100;
                    std::fprintf (stderr, "\r[%s%s] %3d%%", juce::String::repeatedString ("#", filled).toRawUTF8(),
                                  juce::String::repeatedString (" ", 30 - filled).toRawUTF8(), percent);
                }
            }
        }

        if (showProgress)
            std::fprintf (stderr, "\r%s\r", juce::String::repeatedString (" ", 40).toRawUTF8());

        // Only a complete input makes an output.
        in.checkComplete (reader.framesRead);

        report.seconds = (double) reader.framesRead / in.sampleRate();
        report.grAverage = grSlots > 0 ? grSum / (double) grSlots : 0.0;
        report.lufsIn = inputLoudness.lufs();
    }

    /** Renders into `out`; `reopen` makes it anew when an attempt at the loudness must be taken back. */
    template <typename Reopen>
    Report render (CompProcessor& processor, audiofile::Input& in, std::optional<audiofile::Output>& out, Reopen&& reopen)
    {
        Report report;
        const int channels = in.channels(), rate = in.sampleRate();
        constexpr int all = loudness::Meter::integrated | loudness::Meter::range | loudness::Meter::truePeak;

        // What goes into OUT is measured on its way; the file is committed with the figures.
        auto deliver = [&] (loudness::Meter& meter, const float* audio, std::int64_t frames) {
            meter.add (audio, frames);
            notePeak (report, audio, frames * channels);
            out->write (audio, frames);
        };
        auto commit = [&] (const loudness::Meter& meter) {
            out->commit();
            report.lufsOut = meter.lufs();
            report.rangeLu = meter.rangeLu();
            report.truePeak = meter.truePeakDb();
            report.clipped = out->clipped();
            return report;
        };

        if (! options.loudness && ! options.ceiling)
        {
            // Straight through: the compressor's output is the file.
            loudness::Meter outputLoudness (channels, rate, all);
            compress (processor, in, report, [&] (const float* audio, std::int64_t frames) { deliver (outputLoudness, audio, frames); });
            return commit (outputLoudness);
        }

        // The loudness stage: compress into the working file, measuring; then a static gain and the
        // limiter into OUT, measuring again, as often as it takes for the limiter's work not to pull
        // the loudness off the target. Standard output cannot be taken back, so there the attempts
        // only measure and OUT is written once the gain is settled.
        Spool spool (options.output, channels);
        loudness::Meter compressed (channels, rate, loudness::Meter::integrated);
        compress (processor, in, report, [&] (const float* audio, std::int64_t frames) {
            compressed.add (audio, frames);
            spool.write (audio, frames);
        });

        const double ceiling = options.ceiling.value_or (-1.0) - kCeilingMargin;
        const bool canRetry = options.output != "-";
        double gain = 0.0;
        bool settled = ! options.loudness;
        if (options.loudness)
        {
            const double measured = compressed.lufs();
            if (std::isfinite (measured))
                gain = *options.loudness - measured;
            else
            {
                std::fprintf (stderr, "zi-render: warning: %s has no loudness to measure (silence, or under 0.4 s); no loudness gain applied\n",
                              options.input.toRawUTF8());
                settled = true;
            }
        }

        for (int attempt = 0;; ++attempt)
        {
            const bool writing = canRetry || settled;
            loudness::Meter meter (channels, rate, writing ? all : loudness::Meter::integrated);
            report.outPeak = 0.0f;
            const auto depth = limit (spool, channels, rate, ceiling, gain, [&] (const float* audio, std::int64_t frames) {
                if (writing)
                    deliver (meter, audio, frames);
                else
                    meter.add (audio, frames);
            });

            if (! settled)
            {
                const double miss = *options.loudness - meter.lufs();
                settled = depth == 0.0 || ! std::isfinite (miss) || std::abs (miss) <= 0.05 || attempt == 3;
                if (! settled)
                    gain += miss;
            }

            if (writing && settled)
            {
                report.loudnessGain = options.loudness ? std::optional<double> (gain) : std::nullopt;
                report.limiterDepth = depth;
                return commit (meter);
            }
            if (writing)
                reopen();
        }
    }

    /** The working file through the gain and the limiter, in line with the input; the deepest
        reduction the limiter applied, in dB. */
    template <typename Sink>
    static double limit (Spool& spool, int channels, int rate, double ceilingDb, double gainDb, Sink&& sink)
    {
        loudness::TruePeakLimiter limiter (channels, rate, ceilingDb, gainDb);
        constexpr std::int64_t block = 8192;
        std::vector<float> in ((size_t) (block * channels)), out ((size_t) (std::max<std::int64_t> (block, limiter.latency()) * channels));

        spool.rewind();
        for (;;)
        {
            const auto got = spool.read (in.data(), block);
            if (got == 0)
                break;
            if (const auto n = limiter.process (in.data(), out.data(), got); n > 0)
                sink (out.data(), n);
        }
        if (const auto n = limiter.finish (out.data()); n > 0)
            sink (out.data(), n);
        return limiter.deepestReductionDb();
    }

    static void notePeak (Report& report, const float* audio, std::int64_t samples)
    {
        for (std::int64_t i = 0; i < samples; ++i)
            report.outPeak = std::max (report.outPeak, std::abs (audio[i]));
    }

    juce::String summary (const Report& r) const
    {
        juce::String line;
        line << "rendered " << juce::String (r.seconds, 2) << " s: gain reduction peak " << juce::String (r.grPeak, 1) << " dB, average "
             << juce::String (r.grAverage, 1) << " dB; input peak " << dbText (r.inPeak) << ", output peak " << dbText (r.outPeak)
             << "; loudness in " << lufsText (r.lufsIn) << " LUFS, out " << lufsText (r.lufsOut) << " LUFS, range "
             << juce::String (r.rangeLu, 1) << " LU, true peak " << lufsText (r.truePeak) << " dBTP";
        if (r.loudnessGain)
            line << "; loudness gain " << signedDb (*r.loudnessGain);
        if (r.limiterDepth)
            line << ", limiter " << signedDb (-*r.limiterDepth);

        if (options.batchChild)
            return options.learn ? learnBrief + "; " + line : line;
        if (options.output != "-")
            line << "\nwrote " << juce::File::getCurrentWorkingDirectory().getChildFile (options.output).getFullPathName();
        return line;
    }

    juce::String json (CompProcessor& processor, const Report& r) const
    {
        juce::String o;
        o << "{\"input\":" << jsonString (options.input) << ",\"output\":" << jsonString (options.output)
          << ",\"seconds\":" << jsonNumber (r.seconds, 3) << ",\"settings\":" << jsonSettings (processor)
          << ",\"gain_reduction_peak_db\":" << jsonNumber (r.grPeak) << ",\"gain_reduction_average_db\":" << jsonNumber (r.grAverage)
          << ",\"peak_in_dbfs\":" << jsonNumber (dbfs (r.inPeak)) << ",\"peak_out_dbfs\":" << jsonNumber (dbfs (r.outPeak))
          << ",\"lufs_in\":" << jsonNumber (r.lufsIn) << ",\"lufs_out\":" << jsonNumber (r.lufsOut)
          << ",\"loudness_range_lu\":" << jsonNumber (r.rangeLu) << ",\"true_peak_dbtp\":" << jsonNumber (r.truePeak)
          << ",\"loudness_target_lufs\":" << jsonNumber (options.loudness)
          << ",\"true_peak_ceiling_dbtp\":" << jsonNumber (options.loudness || options.ceiling ? std::optional<double> (options.ceiling.value_or (-1.0)) : std::nullopt)
          << ",\"loudness_gain_db\":" << jsonNumber (r.loudnessGain) << ",\"limiter_reduction_db\":" << jsonNumber (r.limiterDepth)
          << ",\"clipped_samples\":" << juce::String (r.clipped);
        if (options.learn)
            o << ",\"learn\":" << learned;
        return o + "}";
    }

    /** One line (or two) to standard output, or to standard error when the audio goes to standard output. */
    void print (const juce::String& text) const
    {
        FILE* report = options.output == "-" ? stderr : stdout;
        std::fprintf (report, "%s\n", text.toRawUTF8());
        std::fflush (report);
    }

    const Options& options;
    juce::String learnLine, learnBrief, learned; // the learn result for its own line, a batch's line, JSON
};
//==============================================================================
/** Many files with the same options, each rendered by a copy of this program of its own, N at a time:
    a broken file fails alone, and each one's line comes out as it finishes. */
class Batch
{
public:
    explicit Batch (const Options& o) : options (o) {}

    int run()
    {
        const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile (options.outDir);
        if (! dir.isDirectory() && ! dir.createDirectory().wasOk())
            fail ("cannot make the folder " + options.outDir + ": " + audiofile::systemCause (errno));

        char self[4096] {};
        const auto length = ::readlink ("/proc/self/exe", self, sizeof self - 1);
        if (length <= 0)
            fail ("cannot find this program to run it again");

        std::vector<Job> queue;
        std::map<juce::String, juce::String> taken; // output path -> the input that has it
        for (const auto& in : options.inputs)
        {
            const auto out = options.outDir + (options.outDir.endsWithChar ('/') ? "" : "/") + outputName (in);
            Job job;
            job.input = in;
            job.output = out;
            if (const auto first = taken.find (out); first != taken.end())
                job.refusal = "would write " + out + ", as " + first->second + " does; rename one of them";
            else
                taken[out] = in;
            queue.push_back (job);
        }

        const int jobs = options.jobs > 0 ? options.jobs : (int) std::max (1u, std::thread::hardware_concurrency());
        int failed = 0, done = 0;
        std::vector<Job*> running;
        size_t next = 0;

        while (next < queue.size() || ! running.empty())
        {
            while (next < queue.size() && (int) running.size() < jobs)
            {
                auto& job = queue[next++];
                if (job.refusal.isNotEmpty())
                {
                    report (job, 1, ("zi-render: " + job.refusal + "\n").toStdString());
                    ++failed;
                    ++done;
                    continue;
                }
                start (job, self);
                running.push_back (&job);
            }
            if (running.empty())
                continue;

            // Collect what the running ones print; a job is over when both its pipes close.
            std::vector<pollfd> fds;
            std::vector<std::pair<int*, std::string*>> pipes; // each polled pipe and where its text goes
            for (auto* job : running)
                for (const auto& pipe : { std::pair { &job->out, &job->stdoutText }, std::pair { &job->err, &job->stderrText } })
                    if (*pipe.first >= 0)
                    {
                        fds.push_back ({ *pipe.first, POLLIN, 0 });
                        pipes.push_back (pipe);
                    }
            if (::poll (fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                fail ("cannot follow the renders: " + audiofile::systemCause (errno));
            for (size_t i = 0; i < fds.size(); ++i)
                if (fds[i].revents != 0)
                    readSome (*pipes[i].first, *pipes[i].second);

            for (auto it = running.begin(); it != running.end();)
            {
                auto* job = *it;
                if (job->out >= 0 || job->err >= 0)
                {
                    ++it;
                    continue;
                }

                int status = 0;
                ::waitpid (job->pid, &status, 0);
                forget (job->pid);
                const int code = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
                failed += code != 0 ? 1 : 0;
                ++done;
                report (*job, code, job->stderrText);
                it = running.erase (it);
            }
        }

        FILE* counts = options.json ? stderr : stdout;
        std::fprintf (counts, "%d file%s: %d rendered, %d failed\n", done, done == 1 ? "" : "s", done - failed, failed);
        return failed > 0 ? 1 : 0;
    }

    /** Ends the running renders with the signal this program got. */
    static void stopAll (int signal) noexcept
    {
        for (auto pid : children)
            if (pid > 0)
                ::kill (pid, signal);
    }

private:
    struct Job
    {
        juce::String input, output, refusal;
        pid_t pid = -1;
        int out = -1, err = -1;
        std::string stdoutText, stderrText;
    };

    /** <name><suffix>.<ext>: the extension of --format, or the input's own where it names a format
        that is written, else .wav. */
    juce::String outputName (const juce::String& input) const
    {
        const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (input));
        const auto own = file.getFileExtension().toLowerCase().fromFirstOccurrenceOf (".", false, false);
        const auto ext = options.format.isNotEmpty() ? options.format : audiofile::isWrittenExtension (own.toStdString()) ? own
                                                                                                                          : juce::String ("wav");
        return file.getFileNameWithoutExtension() + options.suffix + "." + ext;
    }

    std::vector<std::string> childArguments (const Job& job, const char* self) const
    {
        std::vector<std::string> a { self, "--batch-child" };
        for (const auto& id : options.settingOrder)
            a.insert (a.end(), { "--set", (id + "=" + options.settings[id]).toStdString() });
        a.insert (a.end(), { "--block", std::to_string (options.blockSize) });
        if (options.format.isNotEmpty())
            a.insert (a.end(), { "--format", options.format.toStdString() });
        if (options.bits.isNotEmpty())
            a.insert (a.end(), { "--bits", options.bits.toStdString() });
        if (options.loudness)
            a.insert (a.end(), { "--loudness", juce::String (*options.loudness, 6).toStdString() });
        if (options.ceiling)
            a.insert (a.end(), { "--true-peak", juce::String (*options.ceiling, 6).toStdString() });
        if (options.learn)
            a.push_back ("--learn");
        if (options.json)
            a.push_back ("--json");
        a.insert (a.end(), { "--", job.input.toStdString(), job.output.toStdString() });
        return a;
    }

    void start (Job& job, const char* self)
    {
        int out[2], err[2];
        if (::pipe2 (out, O_CLOEXEC) != 0 || ::pipe2 (err, O_CLOEXEC) != 0)
            fail ("cannot start a render: " + audiofile::systemCause (errno));

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2 (&actions, err[1], STDERR_FILENO);
        posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

        const auto arguments = childArguments (job, self);
        std::vector<char*> argv;
        for (const auto& a : arguments)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);

        const int error = ::posix_spawn (&job.pid, self, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        ::close (out[1]);
        ::close (err[1]);
        if (error != 0)
        {
            ::close (out[0]);
            ::close (err[0]);
            fail ("cannot start a render: " + audiofile::systemCause (error));
        }
        job.out = out[0];
        job.err = err[0];
        remember (job.pid);
    }

    /** Reads what a ready pipe holds; closes it at its end. */
    static void readSome (int& fd, std::string& text)
    {
        char buffer[4096];
        const auto got = ::read (fd, buffer, sizeof buffer);
        if (got > 0)
        {
            text.append (buffer, (size_t) got);
            return;
        }
        if (got < 0 && errno == EINTR)
            return;
        ::close (fd);
        fd = -1;
    }

    /** The file's line as it finishes: its summary (or its JSON object), or its errors, each naming it. */
    void report (const Job& job, int code, const std::string& errors) const
    {
        for (auto line : juce::StringArray::fromLines (juce::String::fromUTF8 (errors.data(), (int) errors.size())))
        {
            if (line.isEmpty())
                continue;
            if (line.startsWith ("zi-render: "))
                line = line.substring (11);
            std::fprintf (stderr, "zi-render: %s: %s\n", job.input.toRawUTF8(), line.toRawUTF8());
        }
        if (code == 0)
        {
            const auto text = juce::String::fromUTF8 (job.stdoutText.data(), (int) job.stdoutText.size()).trimEnd();
            if (options.json)
                std::printf ("%s\n", text.toRawUTF8());
            else
                std::printf ("%s -> %s: %s\n", job.input.toRawUTF8(), job.output.toRawUTF8(), text.toRawUTF8());
        }
        else if (code > 128)
        {
            std::fprintf (stderr, "zi-render: %s: ended by signal %d\n", job.input.toRawUTF8(), code - 128);
        }
        std::fflush (stdout);
        std::fflush (stderr);
    }

    static void remember (pid_t pid)
    {
        for (auto& slot : children)
            if (slot <= 0)
            {
                slot = pid;
                return;
            }
    }

    static void forget (pid_t pid)
    {
        for (auto& slot : children)
            if (slot == pid)
                slot = 0;
    }

    // The running renders, for the signal handler (no allocation there).
    static inline volatile pid_t children[256] {};

    const Options& options;
};

void stopBatch (int signal)
{
    Batch::stopAll (signal);
    ::_exit (128 + signal);
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    audiofile::removeTemporaryFilesOnSignals();

    const auto args = tools::arguments (argc, argv);

    if (args.contains ("--help") || args.contains ("-h"))
    {
        printHelp();
        return 0;
    }

    if (args.contains ("--version"))
    {
        std::printf ("zi-render %s\n", ZI_VERSION);
        return 0;
    }

    try
    {
        const auto options = parse (args);
        if (options.outDir.isNotEmpty())
        {
            for (int signal : { SIGINT, SIGTERM, SIGHUP })
                std::signal (signal, stopBatch);
            return Batch (options).run();
        }
        return Renderer (options).run();
    }
    catch (const Usage& u)
    {
        std::fprintf (stderr, "zi-render: %s\n", u.message.toRawUTF8());
        return 2;
    }
    catch (const tools::Failure& f)
    {
        std::fprintf (stderr, "zi-render: %s\n", f.message.toRawUTF8());
        return 1;
    }
    catch (const audiofile::Error& e)
    {
        std::fprintf (stderr, "zi-render: %s\n", e.what());
        return 1;
    }
}
