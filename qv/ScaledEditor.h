#pragma once

#include "Palette.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace qv
{
/** Where the chosen window size is remembered: <user application data>/Application Support/Quorvel Audio/window-size.txt.
    Neither creates nor checks anything. */
juce::File uiScaleFile();

/**
    The editor a host embeds: another editor shown at 100 %, 85 % or 75 % below a 26-pixel bar whose
    button steps through the three sizes. The choice is remembered in uiScaleFile() for every later
    editor of every instance; a file that is missing, unreadable or unparsable means 100 %.
*/
class ScaledEditor : public juce::AudioProcessorEditor
{
public:
    ScaledEditor (juce::AudioProcessor& processor, juce::AudioProcessorEditor* editor);

    /** Lays out the wrapped editor and this wrapper for the current scale. */
    void apply();

    void paint (juce::Graphics&) override;
    void resized() override;
    void childBoundsChanged (juce::Component* child) override;

    /** Carries the scale: the wrapped editor sits in it untransformed, since the framework keeps a plug-in
        editor's own transform for the host's scaling. */
    class Scaler : public juce::Component
    {
    public:
        explicit Scaler (ScaledEditor& o) : owner (o) { setInterceptsMouseClicks (false, true); }
        void childBoundsChanged (juce::Component* child) override { owner.childBoundsChanged (child); }

    private:
        ScaledEditor& owner;
    };

    Scaler scaler { *this };
    std::unique_ptr<juce::AudioProcessorEditor> content;
    juce::TextButton scaleButton;
    float scale = 1.0f;
    bool applying = false;

    static constexpr int kBarHeight = 26;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScaledEditor)
};
} // namespace qv
