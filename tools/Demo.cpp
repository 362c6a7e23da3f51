// zi-demo: writes the demo material that ./run renders (tools/DemoMaterial.h).

#include "DemoMaterial.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: zi-demo OUT.wav [seconds] [--channels N] [--silent]\n");
        return 1;
    }

    double seconds = 12.0;
    int channels = 2;
    bool silent = false;
    // An argument that matches neither option is the length in seconds, held to 1 .. 600; the last
    // one given wins.
    for (int a = 2; a < argc; ++a)
    {
        const juce::String arg (argv[a]);
        if (arg == "--silent")
            silent = true;
        else if (arg == "--channels" && a + 1 < argc)
            channels = juce::jlimit (1, 8, juce::String (argv[++a]).getIntValue());
        else
            seconds = juce::jlimit (1.0, 600.0, arg.getDoubleValue());
    }

    auto out = demo::material (seconds, channels);
    // Clearing keeps the length and channel count, so the silent file has the same shape.
    if (silent)
        out.clear();

    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    // JUCE opens an existing file for appending, so an old one has to go first.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
    std::unique_ptr<juce::AudioFormatWriter> writer (
        stream != nullptr ? juce::WavAudioFormat().createWriterFor (stream.get(), demo::kRate, (unsigned int) channels, 24, {}, 0) : nullptr);

    if (writer == nullptr)
    {
        std::fprintf (stderr, "zi-demo: cannot write %s\n", argv[1]);
        return 1;
    }

    // A writer that was created owns the stream; keeping it here too would delete it twice. On
    // failure above, the unique_ptr still frees it.
    stream.release();
    writer->writeFromAudioSampleBuffer (out, 0, out.getNumSamples());
    return 0;
}
