#pragma once

#include <juce_graphics/juce_graphics.h>

namespace qv
{
/** The product palette, shared by every piece of editor code. */
inline const juce::Colour kBg { 0xFF10131C };    // window background, darkest fill
inline const juce::Colour kPanel { 0xFF181D2A }; // panels, button and selector backgrounds, knob track
inline const juce::Colour kCyan { 0xFF19F0D8 };  // accent: titles, value arcs, active buttons
inline const juce::Colour kCream { 0xFFF7ECD2 }; // text, knob pointer, flat-button outline
inline const juce::Colour kBlue { 0xFF3D8BFF };  // secondary accent
inline const juce::Colour kOrange { 0xFFFF9F43 };
inline const juce::Colour kViolet { 0xFFB45CFF };
} // namespace qv
