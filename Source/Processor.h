#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "Engine.h"
#include "Parameters.h"
#include "qv/JuceCompat.h"

#include <array>
#include <memory>

namespace qv
{
class GainReductionInfo;
}

/**
    The compressor as the host sees it: twelve parameters, a mono or stereo bus,
    the signal path of CompEngine, the learn analysis and the stored state.

    The audio thread reads the parameters once per block through the cached raw
    values and runs the engine; everything the editor and the host read back is
    one of the engine's readings.
*/
class CompProcessor : public juce::AudioProcessor,
                      public juce::Timer,
                      public qv::VST3ExtensionsFromMember
{
public:
    CompProcessor();
    ~CompProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout layout();

    /** The editor's control list: the bypass button, the style selector, the knobs and two toggles. */
    static juce::StringArray controlList();

    //==============================================================================
    const juce::String getName() const override { return "ZI Dovuzovodi"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    // VST3 validators reject a program without a name, so the single program is called "Default".
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Analyses a completed learn capture and writes the four values it chose, as a host edit would. */
    void timerCallback() override;

    /** The gain-reduction report VST3 hosts query through the edit controller. */
    juce::VST3ClientExtensions* getVST3ClientExtensions() override;

    /** The gain reduction to show: 0 while bypassed, the engine's meter otherwise. */
    float gainReductionShown() const noexcept;

    /** The parameter values for the engine, read once from the raw values. */
    CompEngine::Settings currentSettings() const noexcept;

    /** One parameter's raw value, by its place in params::kAll, through the pointer looked up once. */
    float rawValue (int index) const noexcept { return raw[(size_t) index]->load(); }

    //==============================================================================
    juce::AudioProcessorValueTreeState apvts;

    // Signal path, readings and learn capture: the audio thread runs it, the editor and the timer read it.
    CompEngine engine;

    // Summary of the last learn analysis, message thread only.
    juce::String learnText;

    // What VST3 hosts read for their mixer: the meter, or 0 while bypassed.
    const std::unique_ptr<qv::GainReductionInfo> grInfo;

private:
    void writeParameter (const char* id, float value);

    // The parameters' raw values in table order, looked up once.
    std::array<std::atomic<float>*, params::kCount> raw {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompProcessor)
};
