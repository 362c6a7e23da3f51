#pragma once

#include "JuceCompat.h"
#include "Look.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

namespace qv
{
/**
    A plug-in editor built from a list of short control specifications, one per entry:

    - "#Title"           a section header
    - "!id"              the bypass button, bound to parameter id (takes no grid cell)
    - "_"                an empty grid cell
    - "*Text:id1,id2"    a button that resets the listed parameters to their defaults
    - "[" prefix "id" ">" "id2" "]"   a labelled control bound to parameter id, where the optional
      prefix is one of "=" (always a selector), "~" (inverted toggle, or a three-way button),
      "|" (tall cell; a fader for non-choice parameters) and "?" (knob dimmed until first clicked),
      ">id2" adds a companion toggle under the knob, and "[" / "]" open and close a group.

    Controls fill a grid of up to six 104-pixel columns right of a 190-pixel title column, with a
    vertical meter on the right fed by meterSource.
*/
class Editor : public juce::AudioProcessorEditor,
               public juce::Timer
{
public:
    /** One cell of the grid. */
    struct Control
    {
        int x = 0, y = 0, height = 122;
        juce::String paramId;
        bool dimmed = false;
        bool inGroup = false;
        juce::RangedAudioParameter* companionParam = nullptr;
        juce::Label label;
        std::unique_ptr<juce::Slider> slider;
        std::unique_ptr<juce::ComboBox> combo;
        std::unique_ptr<juce::TextButton> button;
        std::unique_ptr<juce::ParameterAttachment> buttonAttachment;
        bool hasCompanion = false;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> comboAttachment;
    };

    struct Section
    {
        juce::String title;
        int y = 0; // top of the 30-pixel header, relative to the grid
    };

    /** A status text shown on a control's button while it is non-empty. */
    struct ButtonStatus
    {
        juce::String paramId;
        std::function<juce::String()> text;
        bool shownActive = false;
        bool shownPhase = false;
        bool coloursSaved = false;
        juce::Colour savedButtonColour;
        juce::Colour savedTextColour;
    };

    Editor (juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& state, juce::StringArray specs,
            juce::String title, juce::String meterLabel, std::function<float()> meterSource, float meterRange,
            std::function<juce::String()> meterTextSource = {});
    ~Editor() override;

    /** Installs the neon backdrop painter (see NeonBackdrop.h), rendered once per editor size at twice the
        resolution and cached in backdropImage. The flag selects nothing yet. */
    void setNeonBackdrop (bool);

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override {}
    void mouseUp (const juce::MouseEvent&) override {}
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override {}
    void resized() override;

    //==============================================================================
    std::function<void (juce::Graphics&, juce::Rectangle<int>)> backdrop;
    juce::Image backdropImage;
    juce::Image backdropShown; // backdropImage at the physical pixels last painted
    Look look;
    juce::AudioProcessorValueTreeState& apvts;
    juce::OwnedArray<Control> controls;
    std::unique_ptr<juce::TextButton> bypassButton;
    std::unique_ptr<juce::ParameterAttachment> bypassAttachment;
    juce::Rectangle<int> gridArea;
    juce::Image logo;
    int shownLatency = -1;
    juce::String title;
    juce::String meterLabel;
    std::function<float()> meterSource;
    std::function<juce::String()> meterTextSource;
    float meterRange = 0.0f;
    float meterLevel = 0.0f;
    juce::Rectangle<int> meterArea;
    std::vector<ButtonStatus> buttonStatuses;
    float meterTickStep = 0.0f;
    int columns = 4;
    std::vector<Section> sections;
    std::vector<std::pair<int, int>> groups; // first and last control of each group, inclusive
    bool groupOpen = false;

    static constexpr int kCellWidth = 104;
    static constexpr int kLeftColumn = 190;
    static constexpr int kTopBand = 48;

    /** The header's latency readout: "ZERO LATENCY", or "LATENCY <ms> ms" with one decimal below 10 ms. */
    static juce::String latencyText (int samples, double sampleRate);

    /** The meter's value text: the reduction negated, one decimal with halves away from zero (3.25 reads
        "-3.3 dB"), and a zero never shown with a sign ("0.0 dB"). */
    static juce::String meterValueText (float level);

    /** The periodic refresh: latency watch, button status texts, meter ballistics and meter repaint. */
    void timerCallback() override;

private:
    void addBypass (const juce::String& id);
    void addReset (const juce::String& entry, int x, int y);
    Control* addParameter (juce::String entry, int x, int y, bool& tall);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Editor)
};
} // namespace qv
