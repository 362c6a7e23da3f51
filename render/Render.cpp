#include "Render.h"

#include "AudioFile.h"
#include "Error.h"
#include "Limits.h"
#include "Loudness.h"
#include "Metadata.h"
#include "Plot.h"
#include "Report.h"
#include "TruePeakLimiter.h"
#include "Source/Processor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace render
{
namespace
{
// The loudness stage holds true peaks a little under the ceiling asked for: meters interpolate between
// samples each in their own way, and on content reaching up to half the rate (full-band noise, hard
// transients) the common ones read up to about 0.2 dB above the limiter's own interpolator.
constexpr double kCeilingMargin = 0.2;

// Raising a recording by more than this to reach the target raises its noise as much: worth a word.
constexpr double kLoudGainWarningDb = 20.0;

std::string fixed (double value, int decimals)
{
    char text[64];
    std::snprintf (text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string signedFixed (double value)
{
    return (value >= 0.0 ? "+" : "") + fixed (value, 1);
}

/** Sets a parameter from text already checked against the table, through its normalised value so the
    range snaps it as a host's would. */
void applySetting (CompProcessor& processor, const std::string& id, const std::string& text)
{
    const auto& spec = params::get (id);
    float value = 0.0f;
    if (spec.isChoice())
    {
        value = -1.0f;
        for (int c = 0; c < spec.numChoices; ++c)
            if (juce::String (spec.choices[(size_t) c]).equalsIgnoreCase (juce::String::fromUTF8 (text.c_str())))
                value = (float) c;
        if (value < 0.0f)
            value = (float) std::stoi (text);
    }
    else
    {
        value = (float) *params::parseNumber (text);
    }
    auto* p = processor.apvts.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

Settings settingsOf (CompProcessor& processor)
{
    Settings s {};
    for (size_t i = 0; i < params::kAll.size(); ++i)
        s[i] = processor.apvts.getRawParameterValue (params::kAll[i].id)->load();
    return s;
}

float valueOf (CompProcessor& processor, const char* id)
{
    return processor.apvts.getRawParameterValue (id)->load();
}

/** Reads blocks of interleaved frames from an input into the processor's channel buffer, in the layout
    delivered: a mono input as two identical channels, a stereo one as the average of its two. */
class BlockReader
{
public:
    BlockReader (Input& source, int blockSize, int deliveredChannels)
        : input (source), inChannels (source.channels()), channels (deliveredChannels),
          raw ((size_t) (blockSize * source.channels())), interleaved ((size_t) (blockSize * deliveredChannels)),
          buffer (deliveredChannels, blockSize)
    {
    }

    /** The next block (empty at the end). */
    juce::AudioBuffer<float>& next()
    {
        const int got = (int) input.read (raw.data(), (std::int64_t) (raw.size() / (size_t) inChannels));
        framesRead += got;
        buffer.setSize (channels, got, false, false, true);
        auto* left = buffer.getWritePointer (0);
        if (inChannels == 2)
        {
            // Spelled out for two channels, so the compiler sees the stride and shuffles in vectors.
            if (channels == 2)
            {
                auto* right = buffer.getWritePointer (1);
                for (int i = 0; i < got; ++i)
                {
                    left[i] = raw[(size_t) (2 * i)];
                    right[i] = raw[(size_t) (2 * i + 1)];
                }
            }
            else
            {
                for (int i = 0; i < got; ++i)
                {
                    const double l = raw[(size_t) (2 * i)], r = raw[(size_t) (2 * i + 1)];
                    left[i] = 0.5f * (raw[(size_t) (2 * i)] + raw[(size_t) (2 * i + 1)]);
                    sumSquares += (l + r) * (l + r);
                    differenceSquares += (l - r) * (l - r);
                }
            }
        }
        else
        {
            std::copy (raw.begin(), raw.begin() + got, left);
            if (channels == 2)
                std::copy (raw.begin(), raw.begin() + got, buffer.getWritePointer (1));
        }
        return buffer;
    }

    /** The frames of the block next() gave, as the input has them. */
    const float* frames() const noexcept { return raw.data(); }

    /** The processed block, interleaved. */
    const float* interleave (const juce::AudioBuffer<float>& block)
    {
        const int n = block.getNumSamples();
        if (channels == 2)
        {
            const auto* left = block.getReadPointer (0);
            const auto* right = block.getReadPointer (1);
            for (int i = 0; i < n; ++i)
            {
                interleaved[(size_t) (2 * i)] = left[i];
                interleaved[(size_t) (2 * i + 1)] = right[i];
            }
        }
        else
        {
            std::copy (block.getReadPointer (0), block.getReadPointer (0) + n, interleaved.begin());
        }
        return interleaved.data();
    }

    std::int64_t framesRead = 0;

    // Where two channels become one: how much their difference holds against their sum.
    double sumSquares = 0.0, differenceSquares = 0.0;

private:
    Input& input;
    const int inChannels, channels;
    std::vector<float> raw, interleaved;
    juce::AudioBuffer<float> buffer;
};

/** The compressed audio between the passes of the loudness stage: 32-bit floats in a file that has no
    name, so it vanishes with the program however it ends, and memory stays flat however long the file. */
class Spool
{
public:
    Spool (const std::string& folder, int channelCount) : channels (channelCount)
    {
        const int fd = anonymousFile (folder, "a working file");
        file = ::fdopen (fd, "w+b");
        if (file == nullptr)
        {
            ::close (fd);
            fail ("cannot make a working file: " + systemCause (errno));
        }
    }

    ~Spool() { std::fclose (file); }

    Spool (const Spool&) = delete;
    Spool& operator= (const Spool&) = delete;

    void write (const float* interleaved, std::int64_t frames)
    {
        const auto count = (size_t) (frames * channels);
        if (std::fwrite (interleaved, sizeof (float), count, file) != count)
            fail ("cannot write the working file: " + systemCause (errno));
    }

    void rewind()
    {
        if (std::fflush (file) != 0 || std::fseek (file, 0, SEEK_SET) != 0)
            fail ("cannot read the working file back: " + systemCause (errno));
    }

    std::int64_t read (float* interleaved, std::int64_t frames)
    {
        const auto got = std::fread (interleaved, sizeof (float) * (size_t) channels, (size_t) frames, file);
        if (got < (size_t) frames && std::ferror (file))
            fail ("cannot read the working file back: " + systemCause (errno));
        return (std::int64_t) got;
    }

private:
    FILE* file = nullptr;
    int channels;
};

//==============================================================================
class Renderer
{
public:
    Renderer (const Options& o, bool oneLine) : options (o), batchLine (oneLine) {}

    int run()
    {
        Input in (options.input);
        const int rate = in.sampleRate();
        if (in.channels() > 2)
            fail (in.name() + " has " + std::to_string (in.channels()) + " channels; only mono and stereo are supported");
        // The layout delivered: the input's own, or what --channels asks for.
        const int channels = options.channels > 0 ? options.channels : in.channels();
        if (rate < kMinSampleRate || rate > kMaxSampleRate)
            fail ("cannot render " + in.name() + ": its sample rate of " + std::to_string (rate) + " Hz is outside "
                  + std::to_string (kMinSampleRate) + " .. " + std::to_string (kMaxSampleRate) + " Hz");

        // The output is checked, settled and opened before any audio is processed.
        std::optional<Destination> destination;
        std::optional<Format> format;
        std::optional<Output> out;
        if (! options.output.empty())
        {
            destination = Destination::plan (options.output, in.file());
            reportToStderr = destination->toStdout;
            format = chooseFormat (options.output, options.format, options.bits, rate, channels);
            out.emplace (*destination, *format, rate, channels);
        }

        if (out)
            metadata = tagsFor (in);

        // The picture's file too (--plot), before any audio is processed.
        std::optional<Plot> picture;
        if (! options.plot.empty())
            picture.emplace (options, in.file(), rate, channels);
        plot = picture ? &*picture : nullptr;

        CompProcessor processor;
        const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add (layout);
        buses.outputBuses.add (layout);
        processor.setBusesLayout (buses);
        processor.setRateAndBufferSizeDetails (rate, options.blockSize);

        for (const auto& [id, value] : options.settings)
            applySetting (processor, id, value);

        std::optional<Learned> learned;
        if (options.learn)
        {
            learned = learn (processor, in);
            if (! out)
            {
                console::reportLine (options.json ? jsonReport (options, settingsOf (processor), nullptr, learned) : learnLine (*learned, false),
                                     false);
                return kDone;
            }
            in.rewind();
        }

        if (plot != nullptr)
            plot->settings (valueOf (processor, "thr"), processor.learnText.toStdString());
        // The summary is written once the output is complete on disk but before it takes OUT's place:
        // where standard output cannot take it (full, closed, a reader gone), OUT stays as it was.
        announce = [&] (const Report& report) {
            if (report.clipped > 0)
                console::warning (std::to_string (report.clipped) + " samples beyond full scale (peak "
                                  + fixed (20.0 * std::log10 (report.outPeak), 1) + " dBFS) were clipped in the " + format->name
                                  + " output; a float WAV keeps them, or lower the level (--set makeup=..., --loudness, --true-peak)");

            const bool toStderr = reportToStderr;
            if (options.json)
                console::reportLine (jsonReport (options, settingsOf (processor), &report, learned), toStderr);
            else if (batchLine)
                console::reportLine ((learned ? learnLine (*learned, true) + "; " : std::string()) + summaryLine (report), false);
            else
                console::reportLine (summaryLine (report) + (toStderr ? "" : "\nwrote " + absolutePath (options.output))
                                         + (plot != nullptr ? "\nwrote " + absolutePath (options.plot) : ""),
                                     toStderr);
        };
        deliver (processor, in, out, *destination, *format);
        return kDone;
    }

private:
    /** What goes into OUT besides the audio: IN's tags, chapters and cover art unless --no-tags, with
        the --tag values set over them. */
    Metadata tagsFor (Input& in)
    {
        Metadata m;
        if (! options.noTags)
        {
            // Tags behind a damaged size or length are not read at all: nothing half-read is carried.
            std::string problem = in.tagDamage().empty() ? "" : "its tags could not be read (" + in.tagDamage() + ")";
            if (problem.empty())
                m = readMetadata (in.source(), in.container(), problem);
            if (! problem.empty())
                console::warning (in.name() + ": " + problem + "; the audio is rendered without them");
        }
        for (const auto& [key, value] : options.tags)
        {
            if (value.empty())
                m.text.erase (key); // --tag KEY= removes the tag
            else
                m.text[key] = { value };
        }

        // A picture past any sane size is left out rather than made part of every copy of the episode.
        const auto large = std::remove_if (m.pictures.begin(), m.pictures.end(), [] (const auto& p) { return p.data.size() > kMostPictureBytes; });
        if (large != m.pictures.end())
        {
            console::warning (in.name() + " has a picture larger than " + std::to_string (kMostPictureBytes >> 20) + " MiB: it was not carried");
            m.pictures.erase (large, m.pictures.end());
            largePictureLeftOut = true;
        }
        return m;
    }

    /** Writes the tags into the finished output, says what could not be carried and gives the summary,
        then puts the output in OUT's place (all by commit()). */
    void tag (Output& out, const Format& format, Report& report)
    {
        report.clipped = out.clipped();
        // The picture (--plot) goes into place just before the audio: one that cannot be written fails
        // the render before its audio is put in place.
        if (plot != nullptr)
            plot->write();
        auto finish = [&] (int fd) {
            const auto carried = writeMetadata (fd, format.name, options.output, metadata);
            report.tagsCarried = carried.carried;
            report.tagsDropped = carried.dropped;
        };
        out.commit (finish, [&] {
            warnOfDropped (out, format, report);
            // A picture left out for its size (warned of already) is as dropped as one the format
            // cannot hold.
            if (largePictureLeftOut && std::find (report.tagsDropped.begin(), report.tagsDropped.end(), "cover art") == report.tagsDropped.end())
                report.tagsDropped.push_back ("cover art");
            if (announce)
                announce (report);
        });
    }

    void warnOfDropped (const Output& out, const Format& format, Report& report) const
    {
        if (! metadata.empty() && ! out.isFile())
        {
            report.tagsDropped.clear();
            for (const auto& [key, values] : metadata.text)
                report.tagsDropped.push_back (key);
            if (! metadata.chapters.empty())
                report.tagsDropped.push_back ("chapters");
            if (! metadata.pictures.empty())
                report.tagsDropped.push_back ("cover art");
        }
        if (! report.tagsDropped.empty())
        {
            std::string names;
            for (const auto& n : report.tagsDropped)
                names += (names.empty() ? "" : ", ") + n;
            const bool vowel = std::string ("aeiou").find (format.name[0]) != std::string::npos;
            console::warning (out.isFile() ? (vowel ? "an " : "a ") + format.name + " file cannot hold " + names + ": not carried"
                                           : "tags are only written into files: " + names + " not carried");
        }
    }

    /** Runs the learn capture over the first five seconds and the analysis, exactly as in a host. */
    Learned learn (CompProcessor& processor, Input& in)
    {
        // The capture hands over at the first frame boundary after its last frame.
        const auto needed = (std::int64_t) (CompEngine::kLearnFrames + 1) * CompEngine::learnFrameLength (in.sampleRate());
        if (in.frames() && *in.frames() < needed)
            fail ("learn needs at least " + fixed ((double) needed / in.sampleRate(), 3) + " s (" + std::to_string (needed) + " samples at "
                  + std::to_string (in.sampleRate()) + " Hz); " + in.name() + " has " + std::to_string (*in.frames()));

        applySetting (processor, "learn", "On");
        processor.prepareToPlay (in.sampleRate(), options.blockSize);

        BlockReader reader (in, options.blockSize, processor.getTotalNumInputChannels());
        juce::MidiBuffer midi;
        while (processor.engine.learnState() != LearnState::complete)
        {
            auto& block = reader.next();
            if (block.getNumSamples() == 0)
                break;
            processor.processBlock (block, midi);
        }

        if (processor.engine.learnState() != LearnState::complete)
        {
            in.checkComplete (reader.framesRead);
            fail ("learn did not complete: " + in.name() + " is shorter than the capture");
        }

        processor.timerCallback();

        Learned l;
        l.thr = valueOf (processor, "thr");
        l.ratio = valueOf (processor, "ratio");
        l.att = valueOf (processor, "att");
        l.rel = valueOf (processor, "rel");
        l.text = processor.learnText.toStdString();

        // What learn chose in place of a value given with --set (a preset's are there to be replaced).
        for (const auto& [id, value] : options.settings)
        {
            if ((id != "thr" && id != "ratio" && id != "att" && id != "rel") || ! options.isGivenWithSet (id))
                continue;
            auto* p = processor.apvts.getParameter (id);
            if (std::abs (p->convertFrom0to1 (p->convertTo0to1 ((float) *params::parseNumber (value))) - valueOf (processor, id.c_str())) > 1.0e-6f)
                l.replaced.push_back (id);
        }
        if (! l.replaced.empty())
        {
            std::string given;
            for (const auto& [id, value] : options.settings)
                if (std::find (l.replaced.begin(), l.replaced.end(), id) != l.replaced.end())
                    given += (given.empty() ? "" : " ") + id + "=" + value;
            console::warning ("learn replaced " + given + " (given with --set) with its own choices");
        }

        // On its own line before the render's, unless the summary is to be one line or JSON.
        if (! options.json && ! batchLine && ! options.output.empty())
            console::reportLine (learnLine (l, false), reportToStderr);
        return l;
    }

    /** The compressor over the whole input, each block handed to `sink` as interleaved frames. */
    template <typename Sink>
    void compress (CompProcessor& processor, Input& in, Report& report, Sink&& sink)
    {
        processor.prepareToPlay (in.sampleRate(), options.blockSize);
        const auto& history = processor.engine.history();
        int lastPos = history.historyPos();

        BlockReader reader (in, options.blockSize, processor.getTotalNumInputChannels());
        LoudnessMeter inputLoudness (in.channels(), in.sampleRate(), LoudnessMeter::integrated);
        juce::MidiBuffer midi;
        double grSum = 0.0;
        std::int64_t grSlots = 0;

        const auto total = in.frames().value_or (0);
        const bool showProgress = ! batchLine && total > (std::int64_t) in.sampleRate() * 5;
        int shownPercent = -1;

        for (;;)
        {
            auto& block = reader.next();
            const int n = block.getNumSamples();
            if (n == 0)
                break;

            report.inPeak = std::max (report.inPeak, samplePeak (reader.frames(), (std::int64_t) n * in.channels()));
            inputLoudness.add (reader.frames(), n);

            processor.processBlock (block, midi);

            // Gain reduction from the history slots the block completed (the largest per 5 ms).
            const int nowPos = history.historyPos();
            for (int p = lastPos; p != nowPos; p = (p + 1) % CompEngine::kHistorySlots)
            {
                const float gr = history.historyGr (p);
                report.grPeak = std::max (report.grPeak, gr);
                grSum += gr;
                ++grSlots;
                if (plot != nullptr)
                    plot->slot (history.historyIn (p), gr);
            }
            lastPos = nowPos;

            sink (reader.interleave (block), (std::int64_t) n);

            if (showProgress)
            {
                const int percent = (int) std::min<std::int64_t> (100, 100 * reader.framesRead / total);
                if (percent != shownPercent)
                    console::progress (shownPercent = percent);
            }
        }

        if (showProgress)
            console::progress (-1);

        // Only a complete input makes an output.
        in.checkComplete (reader.framesRead);

        report.seconds = (double) reader.framesRead / in.sampleRate();
        report.channelsIn = in.channels();
        report.channelsOut = processor.getTotalNumInputChannels();
        // Two channels far from one another lose what tells them apart in their average.
        // Channels of opposite polarity cancel: their sum is nothing, and the mono delivered silence.
        if (reader.differenceSquares > 0.0 && reader.sumSquares < 1.0e-6 * reader.differenceSquares)
            console::warning ("the channels of " + in.name() + " cancel out (one is the other upside down): their average, "
                                                               "delivered as mono, is silence; turn one over, or deliver one channel");
        else if (reader.differenceSquares > 0.01 * reader.sumSquares)
        {
            const double db = 10.0 * std::log10 (reader.differenceSquares / reader.sumSquares);
            console::warning ("the channels of " + in.name() + " differ (their difference is " + fixed (std::abs (db), 1) + " dB "
                              + (db < 0.0 ? "under" : "over") + " their sum): their average, delivered as mono, loses what sets them apart");
        }
        report.grAverage = grSlots > 0 ? grSum / (double) grSlots : 0.0;
        report.lufsIn = inputLoudness.lufs();
    }

    /** Renders into `out` and commits it; `out` is made anew when a pass of the loudness stage is taken back. */
    Report deliver (CompProcessor& processor, Input& in, std::optional<Output>& out, const Destination& destination, const Format& format)
    {
        Report report;
        const int channels = processor.getTotalNumInputChannels(), rate = in.sampleRate();
        constexpr int all = LoudnessMeter::integrated | LoudnessMeter::range | LoudnessMeter::truePeak;

        // What goes into OUT is measured on its way.
        auto write = [&] (LoudnessMeter& meter, const float* audio, std::int64_t frames) {
            meter.add (audio, frames);
            report.outPeak = std::max (report.outPeak, samplePeak (audio, frames * channels));
            out->write (audio, frames);
            if (plot != nullptr)
                plot->delivered (audio, frames);
        };
        auto measured = [&] (const LoudnessMeter& meter) {
            report.lufsOut = meter.lufs();
            report.rangeLu = meter.rangeLu();
            report.truePeak = meter.truePeakDb();
        };

        if (! options.loudness && ! options.ceiling)
        {
            // Straight through: the compressor's output is the file.
            LoudnessMeter meter (channels, rate, all);
            compress (processor, in, report, [&] (const float* audio, std::int64_t frames) { write (meter, audio, frames); });
            measured (meter);
            tag (*out, format, report);
            return report;
        }

        // The loudness stage: compress into the working file, measuring; then the static gain and the
        // limiter into OUT, measuring again, until the loudness delivered is the target. A file is
        // written on every pass and a pass taken back is thrown away; where OUT cannot be taken back
        // (a stream), the passes only measure and OUT is written once the gain is settled.
        Spool spool (destination.kind == Destination::Kind::replace ? folderOf (destination.target) : std::string(), channels);
        LoudnessMeter compressed (channels, rate, LoudnessMeter::integrated);
        compress (processor, in, report, [&] (const float* audio, std::int64_t frames) {
            compressed.add (audio, frames);
            spool.write (audio, frames);
        });

        const double ceiling = options.ceiling.value_or (-1.0) - kCeilingMargin;
        const bool rewritable = destination.kind == Destination::Kind::replace;
        int written = 0;

        auto pass = [&] (double gainDb, bool toOut) {
            if (toOut && written++ > 0)
            {
                out.reset(); // the pass taken back goes, and OUT is as it was
                out.emplace (destination, format, rate, channels);
                if (plot != nullptr)
                    plot->deliveryTakenBack();
            }
            LoudnessMeter meter (channels, rate, toOut ? all : LoudnessMeter::integrated);
            report.outPeak = 0.0f;
            LoudnessPass result;
            result.limitingDb = limit (spool, channels, rate, ceiling, gainDb, [&] (const float* audio, std::int64_t frames) {
                if (toOut)
                    write (meter, audio, frames);
                else
                    meter.add (audio, frames);
            });
            result.lufs = meter.lufs();
            if (toOut)
                measured (meter);
            return result;
        };

        double gain = 0.0;
        std::optional<LoudnessPass> delivered;
        if (options.loudness)
        {
            const double before = compressed.lufs();
            if (! std::isfinite (before))
            {
                console::warning (in.name() + " has no loudness to measure (silence, all of it under -70 LUFS, or under 0.4 s); no loudness gain applied");
            }
            else
            {
                LoudnessGoal goal;
                goal.target = *options.loudness;
                const auto settled = settleGain (goal, goal.target - before, [&] (double g) { return pass (g, rewritable); });
                refuseUnless (settled, goal);
                gain = settled.gainDb;
                if (rewritable)
                    delivered = settled.pass;

                if (gain > kLoudGainWarningDb)
                    console::warning (in.name() + " was raised by " + signedFixed (gain) + " dB to reach " + fixed (goal.target, 1)
                                      + " LUFS; its noise rose as much");
            }
        }
        if (! delivered)
            delivered = pass (gain, true);

        report.loudnessGain = options.loudness ? std::optional<double> (gain) : std::nullopt;
        report.limiterDepth = delivered->limitingDb;
        tag (*out, format, report);
        return report;
    }

    /** A target that cannot be met as asked is refused, never delivered off its mark. */
    void refuseUnless (const SettledGain& s, const LoudnessGoal& goal) const
    {
        const auto target = fixed (goal.target, 1) + " LUFS";
        const auto ceiling = fixed (options.ceiling.value_or (-1.0), 1) + " dBTP";
        const auto last = "at " + signedFixed (s.gainDb) + " dB of gain the limiter took " + fixed (s.limitingLu, 1) + " LU, reducing peaks by up to "
            + fixed (s.pass.limitingDb, 1) + " dB, and the loudness came to " + fixed (s.pass.lufs, 1) + " LUFS";

        if (s.outcome == SettledGain::Outcome::tooMuchLimiting)
            fail ("cannot reach " + target + " under a true-peak ceiling of " + ceiling + " unless the limiter takes more than "
                  + fixed (goal.mostLimitingLu, 0) + " LU off the loudness (" + last + "); ask for less loudness or a higher --true-peak; "
                  + "nothing was written");
        if (s.outcome == SettledGain::Outcome::unsettled)
            fail ("could not settle the loudness at " + target + " in " + std::to_string (s.passes) + " passes (" + last
                  + "); nothing was written");
    }

    /** The working file through the gain and the limiter, in line with the input; the deepest
        reduction the limiter applied, in dB. */
    template <typename Sink>
    static double limit (Spool& spool, int channels, int rate, double ceilingDb, double gainDb, Sink&& sink)
    {
        TruePeakLimiter limiter (channels, rate, ceilingDb, gainDb);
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

    const Options& options;
    const bool batchLine;
    Metadata metadata;
    bool reportToStderr = false;                  // OUT is standard output: the summary goes to standard error
    std::function<void (const Report&)> announce; // the summary, given just before OUT is replaced
    bool largePictureLeftOut = false;
    Plot* plot = nullptr; // --plot: what the render gathers for its picture
};
} // namespace

int renderFile (const Options& options, bool batchLine)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    return Renderer (options, batchLine).run();
}
} // namespace render
