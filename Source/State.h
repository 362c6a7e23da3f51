#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/**
    The processor's stored state: the twelve parameter values in the framework's binary XML layout,
    the root element named after the parameter tree's type, one "PARAM" child per parameter.
*/
namespace state
{
/** Writes the parameters' current values. */
void save (juce::AudioProcessorValueTreeState& apvts, juce::MemoryBlock& destData);

/** Restores what a stored block says. A block that cannot be read changes nothing; a parameter the block
    does not mention keeps its value; an entry without a value means the parameter's default. */
void restore (juce::AudioProcessorValueTreeState& apvts, const void* data, int sizeInBytes);
} // namespace state
