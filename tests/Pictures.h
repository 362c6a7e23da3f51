#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdio>
#include <cstdlib>

/** How far a picture is from a reference PNG in tests/fixtures: the mean absolute difference per colour
    channel, and the largest single one (antialiased edges move a little when drawing changes). */
struct PictureDifference
{
    bool loaded = false;
    double mean = 0.0;
    int largest = 0;
};

/** How far `image` is from `reference`, of the same size, over `area` (all of it where empty). */
inline PictureDifference compareImages (const juce::Image& image, const juce::Image& reference, juce::Rectangle<int> area = {})
{
    PictureDifference result;
    if (area.isEmpty())
        area = image.getBounds();
    if (reference.getBounds() != image.getBounds() || ! image.getBounds().contains (area))
        return result;

    result.loaded = true;
    double sum = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto a = image.getPixelAt (x, y), b = reference.getPixelAt (x, y);
            for (const int d : { a.getRed() - b.getRed(), a.getGreen() - b.getGreen(), a.getBlue() - b.getBlue() })
            {
                sum += std::abs (d);
                result.largest = std::max (result.largest, std::abs (d));
            }
        }
    result.mean = sum / (3.0 * area.getWidth() * area.getHeight());
    return result;
}

/** Compares with the named reference; ZI_RECORD_FIXTURES=1 writes the reference anew from the picture
    first. Prints the figures, so a run shows how close a change stayed. */
inline PictureDifference compareWithFixture (const juce::Image& image, const char* name)
{
    const auto file = juce::File (ZI_TEST_FIXTURES).getChildFile (name);
    if (std::getenv ("ZI_RECORD_FIXTURES") != nullptr)
    {
        juce::FileOutputStream out (file);
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    const auto reference = juce::ImageFileFormat::loadFrom (file);
    if (! reference.isValid() || reference.getBounds() != image.getBounds())
        return {};

    const auto result = compareImages (image, reference);
    std::printf ("%s: mean difference %.4f, largest %d (of 255)\n", name, result.mean, result.largest);
    return result;
}
