#pragma once

#include <juce_graphics/juce_graphics.h>

namespace qv
{
/** Paints the neon backdrop's layers into `area`: corner glows, a fade along the bottom, two bundles
    of glowing wavy lines with ribbons between them, and a dark halo behind the 190-pixel logo column.
    The picture depends only on the area, so callers render it once and reuse the result. */
void paintNeonBackdrop (juce::Graphics& g, juce::Rectangle<float> area);
} // namespace qv
