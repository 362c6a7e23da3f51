// zi-logo: draws the product logo, Resources/logo.png (360 x 360), from scratch: a dark disc with a
// cyan ring, a compressor's transfer curve bending at its knee, and the letters ZI.

#include "qv/JuceCompat.h"
#include "qv/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile (argc > 1 ? argv[1] : "logo.png");

    constexpr int size = 360;
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    const float c = size / 2.0f;

    // Disc with a soft violet-to-blue body and a cyan rim.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF262C40), c, 40.0f, qv::kBg, c, size - 30.0f, false));
    g.fillEllipse (18.0f, 18.0f, size - 36.0f, size - 36.0f);
    g.setColour (qv::kCyan.withAlpha (0.9f));
    g.drawEllipse (22.0f, 22.0f, size - 44.0f, size - 44.0f, 7.0f);
    g.setColour (qv::kViolet.withAlpha (0.55f));
    g.drawEllipse (36.0f, 36.0f, size - 72.0f, size - 72.0f, 2.0f);

    // Transfer curve: unity up to the knee, then a gentle slope.
    juce::Path curve;
    const float x0 = 82.0f, y0 = 262.0f, knee = 182.0f;
    curve.startNewSubPath (x0, y0);
    curve.lineTo (knee - 14.0f, y0 - (knee - 14.0f - x0));
    curve.quadraticTo (knee + 6.0f, y0 - (knee - x0) - 6.0f, knee + 30.0f, y0 - (knee - x0) - 12.0f);
    curve.lineTo (282.0f, y0 - (knee - x0) - 36.0f);
    g.setColour (qv::kOrange);
    g.strokePath (curve, juce::PathStrokeType (9.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    g.setColour (qv::kCream);
    g.setFont (qv::makeFont (120.0f, true));
    g.drawText ("ZI", juce::Rectangle<int> (0, 70, size, 140), juce::Justification::centred);

    out.deleteFile();
    juce::FileOutputStream stream (out);
    if (! stream.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, stream))
    {
        std::fprintf (stderr, "zi-logo: cannot write %s\n", out.getFullPathName().toRawUTF8());
        return 1;
    }
    return 0;
}
