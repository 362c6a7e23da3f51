#pragma once

// What the tests of the plug-in (tests/plugin) and of Quorvel's library (tests/qv) share: parameters set
// as a host sets them, the product's window, pictures painted headless and compared with references, and
// a home folder of their own for the window-size file.

#include "Source/Processor.h"
#include "qv/Editor.h"
#include "qv/ScaledEditor.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

//==============================================================================
/** Sets a parameter to `value` in its own units, as a host's automation does. */
inline void setRaw (juce::AudioProcessorValueTreeState& state, const char* id, float value)
{
    auto* p = state.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

/** A parameter's value in its own units. */
inline float rawValue (juce::AudioProcessorValueTreeState& state, const char* id) { return state.getRawParameterValue (id)->load(); }

//==============================================================================
/** The product's window as the processor hands it to the scaled shell: the editor over the graph. */
struct ProductWindow
{
    CompProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> window { processor.createEditor() };
    qv::Editor& editor = *dynamic_cast<qv::Editor*> (window->getChildComponent (0));
    juce::Component& graph = *window->getChildComponent (1);

    juce::Image paintEditor();
    juce::Image paintGraph();
};

/** Points HOME at a fresh temporary folder for one test, so the window-size file is never the real one. */
struct TemporaryHome
{
    TemporaryHome()
    {
        if (const char* h = std::getenv ("HOME"))
            saved = h;
        if (const char* x = std::getenv ("XDG_CONFIG_HOME"))
            savedXdg = x;
        folder.createDirectory();
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        unsetenv ("XDG_CONFIG_HOME");
    }

    ~TemporaryHome()
    {
        setenv ("HOME", saved.c_str(), 1);
        if (! savedXdg.empty())
            setenv ("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
        folder.deleteRecursively();
    }

    juce::File file() const { return qv::uiScaleFile(); }

    void store (const juce::MemoryBlock& bytes) const
    {
        file().getParentDirectory().createDirectory();
        file().replaceWithData (bytes.getData(), bytes.getSize());
    }

    void store (const char* text) const { store (juce::MemoryBlock (text, std::strlen (text))); }

    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zi-home", "");
    std::string saved, savedXdg;
};

//==============================================================================
/** `component`'s own paint(), without its children, into a software image of its size. */
inline juce::Image paintedAlone (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    component.paint (g);
    return image;
}

inline juce::Image ProductWindow::paintEditor() { return paintedAlone (editor); }
inline juce::Image ProductWindow::paintGraph() { return paintedAlone (graph); }

/** Within `tolerance` of each other in each of red, green and blue. */
inline bool near (juce::Colour a, juce::Colour b, int tolerance = 20)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

/** Whether anything is drawn in `area` over `background`. */
inline bool anyInk (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (! near (image.getPixelAt (x, y), background, 30))
                return true;
    return false;
}

/** Whether two pictures hold the same pixels in `area`. */
inline bool sameArea (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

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
