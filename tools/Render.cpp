// zi-render: runs the plug-in's processor over an audio file, block by block, as a host would.

#include <juce_events/juce_events.h>

#include "AudioFile.h"
#include "CommandLine.h"
#include "Source/Processor.h"

#include <charconv>
#include <optional>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
using tools::applySetting;
using tools::fail;

const char* const usage =
    "usage: zi-render IN OUT [--set id=value ...] [--block N] [--format F] [--bits B]\n"
    "       zi-render --learn IN [OUT] [--set id=value ...] [--block N] [--format F] [--bits B]\n"
    "       zi-render -h | --help | --version\n";

// Larger blocks than this are no host's and only cost memory.
constexpr long long kMaxBlock = 1 << 20;

// Builds one help line per entry of params::kAll. The processor exists here just to lend its
// parameters, whose own text conversion formats the numeric limits and defaults.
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

        // An empty label leaves a space at the end of the line, which trimEnd drops.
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
                 "  --              what follows is IN and OUT, even if it starts with '-'\n\n"
                 "Exit status: 0 done, 1 the work failed (nothing is written), 2 bad usage,\n"
                 "128+N ended by signal N (nothing is written).\n\n"
                 "Parameters:\n%s",
                 describeParameters().toRawUTF8());
}

/** Thrown for a command line that cannot work (exit status 2). */
struct Usage
{
    juce::String message;
};

// Throws a type of its own, apart from tools::Failure, so that main can tell a bad command line
// (exit 2) from work that failed (exit 1).
[[noreturn]] void usageError (const juce::String& message)
{
    throw Usage { message };
}

// The parsed command line. settings holds the latest value for an id, settingOrder the place where
// the id first appeared: thr=-20, ratio=4, thr=-30 applies thr=-30 and then ratio=4. An empty
// output means that no OUT was given.
struct Options
{
    juce::String input, output, format, bits;
    juce::StringPairArray settings;
    juce::StringArray settingOrder;
    int blockSize = 512;
    bool learn = false;
};

// Reads the arguments in one pass, sorting them into options and positional names, and checks the
// number of names at the end, since --learn may come after them.
Options parse (const juce::StringArray& args)
{
    Options o;
    juce::StringArray positional;
    bool optionsEnded = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];

        // A lone "-" is a name, standing for standard input or output. An empty argument also
        // lands here, as it has no leading dash, and is refused by the checks after the loop.
        if (optionsEnded || a == "-" || ! a.startsWith ("-"))
        {
            positional.add (a);
        }
        else if (a == "--")
        {
            optionsEnded = true;
        }
        else if (a == "--set" || a == "--block" || a == "--format" || a == "--bits")
        {
            if (i + 1 >= args.size())
                usageError (a + " needs a value");

            // The next argument is taken as the value whatever it looks like, and ++i keeps the
            // loop from reading it again as an option.
            const auto value = args[++i];

            if (a == "--block")
            {
                const auto text = value.toStdString();
                long long n = 0;
                const auto [end, ec] = std::from_chars (text.data(), text.data() + text.size(), n);
                // The parse must reach the end of the text, so "512x" is refused although
                // from_chars reads 512 from it; a number too big for long long comes back through
                // ec. The upper limit also keeps the cast to int below exact.
                if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < 1 || n > kMaxBlock)
                    usageError ("block size must be a whole number from 1 to " + juce::String (kMaxBlock) + ", not '" + value + "'");
                o.blockSize = (int) n;
            }
            else if (a == "--format")
            {
                o.format = value.toLowerCase();
            }
            else if (a == "--bits")
            {
                o.bits = value.toLowerCase();
            }
            else
            {
                if (! value.containsChar ('='))
                    usageError ("--set takes id=value, not '" + value + "'");
                // The first "=" is the divider, so "a=b=c" gives the id "a" and the value "b=c".
                const auto id = value.upToFirstOccurrenceOf ("=", false, false).trim();
                // Renderer::learn switches this parameter on itself, after checking that the input
                // is long enough.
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
        else
        {
            usageError ("unknown option " + a + " (see --help)");
        }
    }

    // With --learn one or two names will do; without it there must be exactly two.
    if (positional.size() < (o.learn ? 1 : 2) || positional.size() > 2)
        usageError ("expected " + juce::String (o.learn ? "IN [OUT]" : "IN OUT") + " (see --help)");

    o.input = positional[0];
    o.output = positional.size() > 1 ? positional[1] : juce::String();

    // An unset shell variable gives an empty argument: never take it for a file.
    if (o.input.isEmpty())
        usageError ("IN is empty");
    // Renderer takes an empty output as "no OUT", so an OUT given as an empty text has to be
    // caught here, while the count still tells the two apart.
    if (positional.size() > 1 && o.output.isEmpty())
        usageError ("OUT is empty");

    return o;
}

/** Refuses an output that would replace a folder or the input itself, before any work. */
void refuseDangerousOutput (const Options& o)
{
    // Without OUT, or with standard output, there is no path that could be replaced.
    if (o.output.isEmpty() || o.output == "-")
        return;

    struct stat out
    {
    };
    // When stat finds nothing there is nothing to compare; other trouble with the path is left to
    // the opening of the output.
    if (::stat (o.output.toRawUTF8(), &out) != 0)
        return;

    if (S_ISDIR (out.st_mode))
        fail ("cannot write " + o.output + ": " + audiofile::systemCause (EISDIR));

    struct stat in
    {
    };
    const bool inIsStdin = o.input == "-";
    const int found = inIsStdin ? ::fstat (STDIN_FILENO, &in) : ::stat (o.input.toRawUTF8(), &in);
    // Device and inode numbers identify the file itself, so links and other spellings, such as
    // ./a.wav for a.wav, are caught as well. Through fstat this also covers standard input
    // redirected from the file that OUT names.
    if (found == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
        fail ("cannot write " + o.output + ": it is the input itself; name another file");
}

// Peak level as text: 0.5 gives "-6.0 dBFS". Zero has no logarithm and would come out as the -200
// floor, so it is written as -inf.
juce::String dbText (float linear)
{
    return linear > 0.0f ? juce::String (juce::Decibels::gainToDecibels (linear, -200.0f), 1) + " dBFS" : "-inf dBFS";
}

// The parameter's current value as a host would show it. The id must exist, because the pointer is
// used without a check.
juce::String parameterText (CompProcessor& processor, const char* id)
{
    auto* p = processor.apvts.getParameter (id);
    return p->getText (p->getValue(), 0);
}

/** Reads blocks of interleaved frames from an input into the processor's channel buffer. */
class BlockReader
{
public:
    // Sizes both buffers for a full block once. The source is kept by reference and must outlive
    // the reader.
    BlockReader (audiofile::Input& source, int blockSize)
        : input (source), channels (source.channels()), interleaved ((size_t) (blockSize * source.channels())),
          buffer (source.channels(), blockSize)
    {
    }

    /** The next block (empty at the end). */
    juce::AudioBuffer<float>& next()
    {
        // The last read may bring fewer frames than a full block. The buffer then shrinks to that
        // count without giving up its memory, and an empty buffer tells the caller that the input
        // has ended.
        const auto got = (int) input.read (interleaved.data(), capacity());
        framesRead += got;
        buffer.setSize (channels, got, false, false, true);
        for (int c = 0; c < channels; ++c)
        {
            auto* out = buffer.getWritePointer (c);
            // Frames lie one after another, so in stereo frame 1 of channel 1 comes from index 1 *
            // 2 + 1 = 3.
            for (int i = 0; i < got; ++i)
                out[i] = interleaved[(size_t) (i * channels + c)];
        }
        return buffer;
    }

    /** The processed block, interleaved again. */
    const float* interleave (const juce::AudioBuffer<float>& block)
    {
        // Writes over the samples that next() read, which is fine because they were already copied
        // into the channel buffer. The returned pointer holds good until next() refills the
        // vector, and the block must not be longer than the block size.
        for (int c = 0; c < channels; ++c)
        {
            const auto* in = block.getReadPointer (c);
            for (int i = 0; i < block.getNumSamples(); ++i)
                interleaved[(size_t) (i * channels + c)] = in[i];
        }
        return interleaved.data();
    }

    // Frames delivered so far, which the callers use for the completeness check, the progress bar
    // and the reported duration.
    std::int64_t framesRead = 0;

private:
    // Counted in frames, not samples: 1024 floats in stereo make 512.
    int capacity() const { return (int) interleaved.size() / channels; }

    audiofile::Input& input;
    const int channels;
    std::vector<float> interleaved;
    juce::AudioBuffer<float> buffer;
};

// Carries out one parsed command line. run opens the files and sets up a single processor, which
// learn and render then share, so what learn leaves in the parameters is what the render uses.
// Failures leave as exceptions for main to report.
class Renderer
{
public:
    explicit Renderer (const Options& o) : options (o) {}

    int run()
    {
        refuseDangerousOutput (options);

        // Opened before the output, since the choice of format needs the input's rate and channel
        // count.
        audiofile::Input in (options.input.toStdString());
        const int channels = in.channels();
        if (channels < 1 || channels > 2)
            fail (juce::String (in.name()) + " has " + juce::String (channels) + " channels; only mono and stereo are supported");
        if (in.sampleRate() <= 0)
            fail ("cannot read " + juce::String (in.name()) + ": no valid sample rate");

        // The output is settled and opened before any audio is processed.
        std::optional<audiofile::Format> format;
        // Stays empty for --learn without OUT, and run then stops after the learn report.
        std::optional<audiofile::Output> out;
        if (options.output.isNotEmpty())
        {
            format = audiofile::chooseFormat (options.output.toStdString(), options.format.toStdString(), options.bits.toStdString(),
                                              in.sampleRate(), channels);
            out.emplace (options.output.toStdString(), *format, in.sampleRate(), channels);
        }

        CompProcessor processor;
        // The buses follow the file, so a mono file is processed as mono. Layout, rate and block
        // size are set before learn or render calls prepareToPlay.
        const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add (layout);
        buses.outputBuses.add (layout);
        processor.setBusesLayout (buses);
        processor.setRateAndBufferSizeDetails (in.sampleRate(), options.blockSize);

        // Applied in order of first mention and before any audio, so the first block already runs
        // with them, in the learn pass too.
        for (const auto& id : options.settingOrder)
            applySetting (processor, id, options.settings[id]);

        if (options.learn)
        {
            learn (processor, in);
            if (! out)
                return 0;
            // Learning used up the start of the input; the render has to begin at frame 0 again.
            in.rewind();
        }

        return render (processor, in, *out, *format);
    }

private:
    /** Runs the learn capture over the first five seconds and the analysis, exactly as in a host. */
    void learn (CompProcessor& processor, audiofile::Input& in)
    {
        // The capture hands over at the first frame boundary after its last frame.
        const auto needed = (std::int64_t) (CompEngine::kLearnFrames + 1) * CompEngine::learnFrameLength (in.sampleRate());
        // Tested before any processing, so that a file known to be too short fails at once with
        // the exact length it would need.
        if (in.frames() < needed)
            fail ("learn needs at least " + juce::String ((double) needed / in.sampleRate(), 3) + " s (" + juce::String (needed)
                  + " samples at " + juce::String (in.sampleRate()) + " Hz); " + juce::String (in.name()) + " has "
                  + juce::String (in.frames()));

        applySetting (processor, "learn", "On");
        processor.prepareToPlay (in.sampleRate(), options.blockSize);

        BlockReader reader (in, options.blockSize);
        juce::MidiBuffer midi;
        // Runs until the engine reports state 2, which the check below takes as a finished
        // capture. The processed audio is dropped; an empty block ends the loop early.
        while (processor.engine.learnState.load() != 2)
        {
            auto& block = reader.next();
            if (block.getNumSamples() == 0)
                break;
            processor.processBlock (block, midi);
        }

        if (processor.engine.learnState.load() != 2)
        {
            // The input ran out. The completeness check comes first, so that a damaged or cut-off
            // file is reported as such and not as merely short.
            in.checkComplete (reader.framesRead);
            fail ("learn did not complete: " + juce::String (in.name()) + " is shorter than the capture");
        }

        // JUCE timers need a running message loop, and this tool has none, so the callback is
        // called by hand. It has to come before the report, which reads the parameters and
        // learnText.
        processor.timerCallback();

        // With the audio on standard output, the result goes to standard error.
        FILE* report = options.output == "-" ? stderr : stdout;
        std::fprintf (report, "learn: thr=%s ratio=%s att=%s rel=%s text=\"%s\"\n", parameterText (processor, "thr").toRawUTF8(),
                      parameterText (processor, "ratio").toRawUTF8(), parameterText (processor, "att").toRawUTF8(),
                      parameterText (processor, "rel").toRawUTF8(), processor.learnText.toRawUTF8());
        // Flushed now, so that the result shows before a long render even when the output is
        // buffered in a pipe.
        std::fflush (report);
    }

    int render (CompProcessor& processor, audiofile::Input& in, audiofile::Output& out, const audiofile::Format& format)
    {
        const bool toStdout = options.output == "-";

        processor.prepareToPlay (in.sampleRate(), options.blockSize);
        auto& engine = processor.engine;
        // Read after prepareToPlay, so that the statistics start with this render and leave out
        // slots filled while learning.
        int lastPos = engine.historyPos.load();

        BlockReader reader (in, options.blockSize);
        juce::MidiBuffer midi;
        float inPeak = 0.0f, outPeak = 0.0f, grPeak = 0.0f;
        double grSum = 0.0;
        std::int64_t grSlots = 0;

        const auto total = in.frames();
        // The bar appears on a terminal and for more than five seconds of audio. That also means
        // total is above zero wherever the percentage is divided by it.
        const bool showProgress = isatty (fileno (stderr)) && total > (std::int64_t) in.sampleRate() * 5;
        int shownPercent = -1;

        for (;;)
        {
            auto& block = reader.next();
            const int n = block.getNumSamples();
            if (n == 0)
                break;

            // processBlock works in place, so the input peak has to be taken before it and the
            // output peak after.
            for (int c = 0; c < block.getNumChannels(); ++c)
                inPeak = std::max (inPeak, block.getMagnitude (c, 0, n));

            processor.processBlock (block, midi);

            for (int c = 0; c < block.getNumChannels(); ++c)
                outPeak = std::max (outPeak, block.getMagnitude (c, 0, n));

            // Gain reduction from the history slots the block completed (the largest per 5 ms).
            const int nowPos = engine.historyPos.load();
            // Walks the ring from the old write position up to, but not including, the new one.
            // With 100 slots, going from 98 to 1 would visit 98, 99 and 0.
            for (int p = lastPos; p != nowPos; p = (p + 1) % CompEngine::kHistorySlots)
            {
                const float gr = engine.historyGr[(size_t) p].load (std::memory_order_relaxed);
                grPeak = std::max (grPeak, gr);
                grSum += gr;
                ++grSlots;
            }
            lastPos = nowPos;

            // Must be written before the next call of next(), which reuses the same memory.
            out.write (reader.interleave (block), n);

            if (showProgress)
            {
                const int percent = (int) std::min<std::int64_t> (100, 100 * reader.framesRead / total);
                // Redrawn when the whole percentage changes, not per block. At 25 the bar has 25 *
                // 30 / 100 = 7 marks and 23 spaces.
                if (percent != shownPercent)
                {
                    shownPercent = percent;
                    const int filled = percent * 30 / 100;
                    std::fprintf (stderr, "\r[%s%s] %3d%%", juce::String::repeatedString ("#", filled).toRawUTF8(),
                                  juce::String::repeatedString (" ", 30 - filled).toRawUTF8(), percent);
                }
            }
        }

        // The drawn line is 37 characters wide, so 40 spaces wipe it before the report is printed.
        if (showProgress)
            std::fprintf (stderr, "\r%s\r", juce::String::repeatedString (" ", 40).toRawUTF8());

        // Only a complete input makes an output.
        in.checkComplete (reader.framesRead);
        // An exception earlier in the render skips this call, so the output stays uncommitted.
        out.commit();

        // With the audio on standard output, everything else goes to standard error.
        FILE* report = toStdout ? stderr : stdout;
        // A render too short to complete a history slot has nothing to average and reports 0.
        std::fprintf (report, "rendered %.2f s: gain reduction peak %.1f dB, average %.1f dB; input peak %s, output peak %s\n",
                      (double) reader.framesRead / in.sampleRate(), (double) grPeak, grSlots > 0 ? grSum / (double) grSlots : 0.0,
                      dbText (inPeak).toRawUTF8(), dbText (outPeak).toRawUTF8());

        // The peak shown was measured on the processed floats before they were written, so it
        // tells how far beyond full scale they went.
        if (out.clipped() > 0)
            std::fprintf (stderr, "zi-render: warning: %lld samples beyond full scale (peak %s) were clipped in the %s output; "
                                  "float output (.wav) or less make-up avoids it\n",
                          (long long) out.clipped(), dbText (outPeak).toRawUTF8(), format.name.c_str());

        if (! toStdout)
            std::fprintf (report, "wrote %s\n", juce::File::getCurrentWorkingDirectory().getChildFile (options.output).getFullPathName().toRawUTF8());
        return 0;
    }

    // Held by reference: the Options in main outlive the temporary Renderer.
    const Options& options;
};
} // namespace

// Sets up JUCE and the signal handling before anything that relies on them, then answers help and
// version requests, then parses and renders. The catch blocks turn each kind of failure into one
// line on standard error and an exit status.
int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    audiofile::removeTemporaryFilesOnSignals();

    const auto args = tools::arguments (argc, argv);

    // Looked for anywhere in the arguments and before parsing, so help appears even when the rest
    // of the command line is wrong.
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
        // On an exception the Renderer's files and processor are destroyed before a handler below
        // prints its message.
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
