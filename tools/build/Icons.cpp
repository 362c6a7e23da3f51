// zi-icons: the desktop icons, made from the product logo at the sizes desktops look for, in the
// freedesktop icon theme layout: OUTDIR/hicolor/NxN/apps/zi-dovuzovodi.png.

#include <juce_graphics/juce_graphics.h>

#include <cstdio>

// Loads one logo image and writes a square PNG of it for each size in the list, creating the
// folders as it goes. It stops at the first failure, leaving the icons already written in place.
// Exit code 2 means wrong usage, 1 a file that could not be read or written.
int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: zi-icons LOGO.png OUTDIR\n");
        return 2;
    }

    const juce::File logoFile (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const auto logo = juce::ImageFileFormat::loadFrom (logoFile);
    if (! logo.isValid())
    {
        std::fprintf (stderr, "zi-icons: cannot read %s\n", argv[1]);
        return 1;
    }

    const auto root = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]).getChildFile ("hicolor");

    for (int size : { 16, 24, 32, 48, 64, 128, 256 })
    {
        const auto dir = root.getChildFile (juce::String (size) + "x" + juce::String (size)).getChildFile ("apps");
        const auto file = dir.getChildFile ("zi-dovuzovodi.png");
        // Each size is scaled from the full logo, not from the previous icon, so losses don't add
        // up.
        const auto icon = logo.rescaled (size, size, juce::Graphics::highResamplingQuality);

        juce::PNGImageFormat png;
        juce::MemoryOutputStream bytes;
        // The order matters: the folder must exist before the file, and encoding into memory first
        // means an existing icon is replaced only once the PNG is complete.
        if (! dir.createDirectory() || ! png.writeImageToStream (icon, bytes) || ! file.replaceWithData (bytes.getData(), bytes.getDataSize()))
        {
            std::fprintf (stderr, "zi-icons: cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
    }

    return 0;
}
