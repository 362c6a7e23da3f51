// zi-render: runs the plug-in's processor over an audio file, block by block, as a host would.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include "CommandLine.h"
#include "Source/Processor.h"

#include <cstdio>
#include <unistd.h>

namespace
{
using tools::applySetting;
using tools::fail;

const char* const usage =
    "usage: zi-render IN OUT [--set id=value ...] [--block N]\n"
    "       zi-render --learn IN [OUT] [--set id=value ...] [--block N]\n"
    "       zi-render -h | --help | --version\n";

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
    std::printf ("Renders IN through ZI Dovuzovodi into OUT. IN is WAV, AIFF or FLAC, mono or stereo, any rate.\n"
                 "OUT is 32-bit float WAV, or 24-bit AIFF/FLAC by its extension.\n\n"
                 "  --set id=value  set a parameter before the first block, in its own units;\n"
                 "                  a choice takes its index or its name (style=2 or style=Opto)\n"
                 "  --block N       block size in samples (default 512)\n"
                 "  --learn         listen to the first five seconds as the plug-in's learn does,\n"
                 "                  print the result, and render OUT (if given) with it\n\n"
                 "Parameters:\n%s",
                 describeParameters().toRawUTF8());
}

struct Options
{
    juce::String input, output;
    juce::StringPairArray settings;
    juce::StringArray settingOrder;
    int blockSize = 512;
    bool learn = false;
};

Options parse (const juce::StringArray& args)
{
    Options o;
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];

        if (a == "--set" || a == "--block")
        {
            if (i + 1 >= args.size())
                fail (a + " needs a value");

            const auto value = args[++i];

            if (a == "--block")
            {
                if (! value.containsOnly ("0123456789-") || value.getIntValue() < 1)
                    fail ("block size must be a whole number of at least 1, not '" + value + "'");
                o.blockSize = value.getIntValue();
            }
            else
            {
                if (! value.containsChar ('='))
                    fail ("--set takes id=value, not '" + value + "'");
                const auto id = value.upToFirstOccurrenceOf ("=", false, false).trim();
                o.settings.set (id, value.fromFirstOccurrenceOf ("=", false, false).trim());
                o.settingOrder.addIfNotAlreadyThere (id);
            }
        }
        else if (a == "--learn")
        {
            o.learn = true;
        }
        else if (a.startsWith ("--"))
        {
            fail ("unknown option " + a);
        }
        else
        {
            positional.add (a);
        }
    }

    if (positional.size() < (o.learn ? 1 : 2) || positional.size() > 2)
        fail ("expected " + juce::String (o.learn ? "IN [OUT]" : "IN OUT") + " (see --help)");

    o.input = positional[0];
    o.output = positional[1];
    return o;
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

class Renderer
{
public:
    explicit Renderer (const Options& o) : options (o) { formats.registerBasicFormats(); }

    int run()
    {
        const juce::File in = juce::File::getCurrentWorkingDirectory().getChildFile (options.input);
        if (! in.existsAsFile())
            fail ("cannot read " + options.input + ": no such file");

        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (in));
        if (reader == nullptr)
            fail ("cannot read " + options.input + ": not a WAV, AIFF or FLAC file");

        const int channels = (int) reader->numChannels;
        if (channels < 1 || channels > 2)
            fail (options.input + " has " + juce::String (channels) + " channels; only mono and stereo are supported");
        if (reader->sampleRate <= 0.0 || reader->lengthInSamples < 0)
            fail ("cannot read " + options.input + ": no valid sample rate or length");

        juce::File out;
        std::unique_ptr<juce::AudioFormat> outFormat;
        if (options.output.isNotEmpty())
        {
            out = juce::File::getCurrentWorkingDirectory().getChildFile (options.output);
            outFormat = formatFor (out);
        }

        CompProcessor processor;
        const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add (layout);
        buses.outputBuses.add (layout);
        processor.setBusesLayout (buses);
        processor.setRateAndBufferSizeDetails (reader->sampleRate, options.blockSize);

        for (const auto& id : options.settingOrder)
            applySetting (processor, id, options.settings[id]);

        if (options.learn)
        {
            learn (processor, *reader);
            if (options.output.isEmpty())
                return 0;
        }

        return render (processor, *reader, out, *outFormat);
    }

private:
    std::unique_ptr<juce::AudioFormat> formatFor (const juce::File& out)
    {
        const auto ext = out.getFileExtension().toLowerCase();
        if (ext == ".wav" || ext.isEmpty())
            return std::make_unique<juce::WavAudioFormat>();
        if (ext == ".aif" || ext == ".aiff")
            return std::make_unique<juce::AiffAudioFormat>();
        if (ext == ".flac")
            return std::make_unique<juce::FlacAudioFormat>();
        fail ("cannot write " + options.output + ": use .wav, .aif, .aiff or .flac");
    }

    /** Runs the learn capture over the first five seconds and the analysis, exactly as in a host. */
    void learn (CompProcessor& processor, juce::AudioFormatReader& reader)
    {
        if (reader.lengthInSamples < (juce::int64) std::ceil (reader.sampleRate * 5.0) + 1)
            fail ("learn needs at least five seconds of audio; " + options.input + " is "
                  + juce::String ((double) reader.lengthInSamples / reader.sampleRate, 2) + " s long");

        applySetting (processor, "learn", "On");
        processor.prepareToPlay (reader.sampleRate, options.blockSize);

        juce::AudioBuffer<float> buffer ((int) reader.numChannels, options.blockSize);
        juce::MidiBuffer midi;

        for (juce::int64 pos = 0; pos < reader.lengthInSamples && processor.engine.learnState.load() != 2; pos += options.blockSize)
        {
            const int n = (int) std::min ((juce::int64) options.blockSize, reader.lengthInSamples - pos);
            buffer.setSize ((int) reader.numChannels, n, false, false, true);
            reader.read (&buffer, 0, n, pos, true, true);
            processor.processBlock (buffer, midi);
        }

        if (processor.engine.learnState.load() != 2)
            fail ("learn did not complete: " + options.input + " is shorter than the capture");

        processor.timerCallback();

        std::printf ("learn: thr=%s ratio=%s att=%s rel=%s text=\"%s\"\n", parameterText (processor, "thr").toRawUTF8(),
                     parameterText (processor, "ratio").toRawUTF8(), parameterText (processor, "att").toRawUTF8(),
                     parameterText (processor, "rel").toRawUTF8(), processor.learnText.toRawUTF8());
        std::fflush (stdout);
    }

    int render (CompProcessor& processor, juce::AudioFormatReader& reader, const juce::File& out,
                juce::AudioFormat& format)
    {
        const int channels = (int) reader.numChannels;
        const bool floatWav = dynamic_cast<juce::WavAudioFormat*> (&format) != nullptr;
        const int bits = floatWav ? 32 : 24;

        // The result is written next to its destination and moved into place only when complete.
        juce::TemporaryFile temp (out);
        {
            std::unique_ptr<juce::OutputStream> stream (temp.getFile().createOutputStream());
            if (stream == nullptr)
                fail ("cannot write " + options.output);

            std::unique_ptr<juce::AudioFormatWriter> writer (
                format.createWriterFor (stream.get(), reader.sampleRate, (unsigned int) channels, bits, {}, 0));
            if (writer == nullptr)
                fail ("cannot write " + options.output + " at " + juce::String (reader.sampleRate) + " Hz");
            stream.release(); // the writer owns it now

            processor.prepareToPlay (reader.sampleRate, options.blockSize);
            auto& engine = processor.engine;
            int lastPos = engine.historyPos.load();

            juce::AudioBuffer<float> buffer (channels, options.blockSize);
            juce::MidiBuffer midi;
            float inPeak = 0.0f, outPeak = 0.0f, grPeak = 0.0f;
            double grSum = 0.0;
            juce::int64 grSlots = 0;

            const bool showProgress = isatty (fileno (stderr)) && reader.lengthInSamples > reader.sampleRate * 5.0;
            int shownPercent = -1;

            for (juce::int64 pos = 0; pos < reader.lengthInSamples; pos += options.blockSize)
            {
                const int n = (int) std::min ((juce::int64) options.blockSize, reader.lengthInSamples - pos);
                buffer.setSize (channels, n, false, false, true);
                if (! reader.read (&buffer, 0, n, pos, true, true))
                    fail ("cannot read " + options.input + " at sample " + juce::String (pos));

                for (int c = 0; c < channels; ++c)
                    inPeak = std::max (inPeak, buffer.getMagnitude (c, 0, n));

                processor.processBlock (buffer, midi);

                for (int c = 0; c < channels; ++c)
                    outPeak = std::max (outPeak, buffer.getMagnitude (c, 0, n));

                // Gain reduction from the history slots the block completed (the largest per 5 ms).
                const int nowPos = engine.historyPos.load();
                for (int p = lastPos; p != nowPos; p = (p + 1) % CompEngine::kHistorySlots)
                {
                    const float gr = engine.historyGr[(size_t) p].load (std::memory_order_relaxed);
                    grPeak = std::max (grPeak, gr);
                    grSum += gr;
                    ++grSlots;
                }
                lastPos = nowPos;

                if (! writer->writeFromAudioSampleBuffer (buffer, 0, n))
                    fail ("cannot write " + options.output + ": disk full?");

                if (showProgress)
                {
                    const int percent = (int) (100 * (pos + n) / reader.lengthInSamples);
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

            writer.reset(); // finishes the file's headers

            std::printf ("rendered %.2f s: gain reduction peak %.1f dB, average %.1f dB; input peak %s, output peak %s\n",
                         (double) reader.lengthInSamples / reader.sampleRate, (double) grPeak,
                         grSlots > 0 ? grSum / (double) grSlots : 0.0, dbText (inPeak).toRawUTF8(),
                         dbText (outPeak).toRawUTF8());
        }

        if (! temp.overwriteTargetFileWithTemporary())
            fail ("cannot write " + options.output);

        std::printf ("wrote %s\n", out.getFullPathName().toRawUTF8());
        return 0;
    }

    const Options& options;
    juce::AudioFormatManager formats;
};
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI framework;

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
        return Renderer (options).run();
    }
    catch (const tools::Failure& f)
    {
        std::fprintf (stderr, "zi-render: %s\n", f.message.toRawUTF8());
        return 1;
    }
}
