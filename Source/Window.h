#pragma once

#include "qv/Editor.h"

#include <memory>

class CompProcessor;

/** The plug-in window: the control panel `panel` with the scrolling level and gain-reduction history
    of `processor` under it. */
std::unique_ptr<juce::AudioProcessorEditor> makeWindow (CompProcessor& processor, std::unique_ptr<qv::Editor> panel);
