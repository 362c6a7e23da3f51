// zi-snapshot: renders what a user would see of the plug-in to a PNG, headless, with the software renderer.

#include "CommandLine.h"
#include "qv/Editor.h"
#include "qv/ScaledEditor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>

namespace
{
using tools::fail;

// Turns the command line into Options, sets a processor's parameters, builds its editor inside the
// scaled shell, optionally plays audio through the processor, and writes the chosen component as a
// PNG. The order in main matters: parameters come before the editor, and audio comes after it but
// before the message loop runs, so the editor's refresh sees the final state. Problems go through
// fail, which the code counts on not returning, and main's single catch turns them into a message
// and exit code 1.
const char* const usage = "usage: zi-snapshot OUT.png [--view editor|window|full] [--scale 100|85|75] [--pixel-scale 1|2] [--set id=value ...] [--feed AUDIO]";

struct Options
{
    juce::String output, view = "full", feed;
    // Zero can't come from the command line, since parse accepts only 100, 85 and 75, so it safely
    // marks the option as absent.
    int scale = 0;      // 0: as the window-size file says
    int pixelScale = 1; // physical pixels per pixel, as a display with that scale draws
    juce::StringArray settings;
};

Options parse (const juce::StringArray& args)
{
    Options o;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        // Advances the loop's own i, so the loop doesn't see the value again as an argument. The
        // next argument is taken whatever it looks like: "--feed --view" makes "--view" the audio
        // path.
        auto value = [&] {
            if (i + 1 >= args.size())
                fail (a + " needs a value");
            return args[++i];
        };

        if (a == "--view")
            o.view = value();
        else if (a == "--scale")
        {
            const auto v = value();
            // Compared as text before conversion, because getIntValue stops at the first non-digit
            // and would read "85x" as 85.
            if (v != "100" && v != "85" && v != "75")
                fail ("--scale takes 100, 85 or 75, not '" + v + "'");
            o.scale = v.getIntValue();
        }
        else if (a == "--pixel-scale")
        {
            const auto v = value();
            if (v != "1" && v != "2")
                fail ("--pixel-scale takes 1 or 2, not '" + v + "'");
            o.pixelScale = v.getIntValue();
        }
        else if (a == "--set")
            o.settings.add (value());
        else if (a == "--feed")
            o.feed = value();
        else if (a.startsWith ("--"))
            fail ("unknown option " + a);
        else if (o.output.isEmpty())
            o.output = a;
        else
            fail (juce::String ("one output file only\n") + usage);
    }

    if (o.output.isEmpty())
        fail ("expected OUT.png (see --help)");
    // Checked after the loop, so a repeated --view counts only with its last value.
    if (o.view != "editor" && o.view != "window" && o.view != "full")
        fail ("--view takes editor, window or full, not '" + o.view + "'");
    return o;
}

/** Runs an audio file through the processor in 512-frame blocks, as a host would. */
void feed (CompProcessor& processor, const juce::String& path)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
    // createReaderFor returns null when no registered format can open the file, so a missing file
    // and an unreadable one share the error below.
    std::unique_ptr<juce::AudioFormatReader> reader (file.existsAsFile() ? formats.createReaderFor (file) : nullptr);
    if (reader == nullptr)
        fail ("cannot read " + path + ": not a WAV, AIFF or FLAC file");
    if (reader->numChannels < 1 || reader->numChannels > 2)
        fail (path + ": only mono and stereo are supported");

    const int channels = (int) reader->numChannels;
    processor.setPlayConfigDetails (channels, channels, reader->sampleRate, 512);
    processor.prepareToPlay (reader->sampleRate, 512);

    juce::AudioBuffer<float> buffer (channels, 512);
    juce::MidiBuffer midi;
    for (juce::int64 pos = 0; pos < reader->lengthInSamples; pos += 512)
    {
        // The last block may be shorter: 1300 samples go through as 512, 512 and 276.
        const int n = (int) std::min<juce::int64> (512, reader->lengthInSamples - pos);
        // Shrinks the buffer to the samples left, without reallocating, so that processBlock sees
        // no padding after the end of the file.
        buffer.setSize (channels, n, false, false, true);
        reader->read (&buffer, 0, n, pos, true, true);
        processor.processBlock (buffer, midi);
    }
}
} // namespace

int main (int argc, char** argv)
{
    // Declared first so that it is destroyed last, after the processor and the editors, which need
    // JUCE's message system.
    const juce::ScopedJuceInitialiser_GUI framework;

    const auto args = tools::arguments (argc, argv);

    // Handled before parse, which would otherwise reject a call without OUT.png.
    if (args.contains ("--help") || args.contains ("-h"))
    {
        std::printf ("%s\n\nRenders the plug-in's editor as a user would see it.\n"
                     "  --view   editor: the control panel alone; window: the panel with the graph;\n"
                     "           full (the default): what the host receives, at the remembered size\n"
                     "  --scale  the full view at 100, 85 or 75 %% instead of the remembered size\n"
                     "  --pixel-scale  2 draws with twice the physical pixels, as a 2x display does\n"
                     "  --set    a parameter before rendering, as zi-render takes it\n"
                     "  --feed   an audio file run through the processor first, so the readings are real\n",
                     usage);
        return 0;
    }

    try
    {
        const auto options = parse (args);

        CompProcessor processor;
        for (const auto& s : options.settings)
        {
            if (! s.containsChar ('='))
                fail ("--set takes id=value, not '" + s + "'");
            // Splits at the first "=", so "thr=-24" gives "thr" and "-24", and a further "=" stays
            // in the value. Settings apply in command-line order.
            tools::applySetting (processor, s.upToFirstOccurrenceOf ("=", false, false).trim(),
                                 s.fromFirstOccurrenceOf ("=", false, false).trim());
        }

        // What the host gets: the window in the scaled shell. The other views are parts of it.
        auto* window = processor.createEditor();
        // Declared after the processor so that it is destroyed before it, as a JUCE editor must
        // be.
        qv::ScaledEditor shell (processor, window);
        if (options.scale != 0)
        {
            // 85 becomes 0.85. Without the option this step is skipped and the shell keeps the
            // size it started with.
            shell.scale = (float) options.scale / 100.0f;
            shell.apply();
        }

        juce::Component* shown = options.view == "full" ? static_cast<juce::Component*> (&shell) : window;
        // Only direct children of the window are searched. The shell still exists for this view,
        // but the snapshot is taken from the panel alone.
        if (options.view == "editor")
            for (auto* child : window->getChildren())
                if (auto* panel = dynamic_cast<qv::Editor*> (child))
                    shown = panel;

        if (options.feed.isNotEmpty())
            feed (processor, options.feed);

        // Let the editor's refresh run a few times on what the processor now shows.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (150);

        // The shell draws the window through its scale; the window on its own is drawn at its own size.
        const auto image = shown->createComponentSnapshot (shown->getLocalBounds(), true, (float) options.pixelScale);
        const auto out = juce::File::getCurrentWorkingDirectory().getChildFile (options.output);
        // The image goes to a temporary file first, so a failed write leaves an earlier OUT.png as
        // it was.
        juce::TemporaryFile temp (out);
        {
            // The inner block closes the stream before the temporary file replaces the target.
            juce::FileOutputStream stream (temp.getFile());
            if (! stream.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, stream))
                fail ("cannot write " + options.output);
        }
        if (! temp.overwriteTargetFileWithTemporary())
            fail ("cannot write " + options.output);

        // The size printed is in physical pixels: a 400 x 300 component at --pixel-scale 2 reports
        // 800 x 600.
        std::printf ("wrote %s (%d x %d)\n", out.getFullPathName().toRawUTF8(), image.getWidth(), image.getHeight());
        return 0;
    }
    catch (const tools::Failure& f)
    {
        std::fprintf (stderr, "zi-snapshot: %s\n", f.message.toRawUTF8());
        return 1;
    }
}
