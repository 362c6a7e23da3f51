/*
 * Connects the host to the compressor engine. Construction looks up one raw-value pointer for each
 * entry of the parameter table, and the audio callback copies those values into a settings struct
 * for the engine once per block. A message-thread timer polls the engine for a finished learn
 * capture, runs the analysis on it and writes the outcome back through the parameters, so those
 * values reach the engine by the same route as a knob move. Host meter and editor share one
 * gain-reduction reading.
 */
#include "Processor.h"
#include "Learn.h"
#include "State.h"
#include "Window.h"
#include "qv/Editor.h"
#include "qv/GainReductionInfo.h"

CompProcessor::CompProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "ZIDovuzovodi", layout()),
      grInfo (std::make_unique<qv::GainReductionInfo> ([this] { return gainReductionShown(); }))
{
    // Slot i belongs to params::kAll[i], so a position from params::indexOf is also an index into
    // raw.
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = apvts.getRawParameterValue (params::kAll[i].id);

    // Started last because the callback dereferences the pointers filled in above.
    startTimer (100);
}

CompProcessor::~CompProcessor()
{
    // The Timer base outlives the members during destruction, so it must be stopped here, while
    // the engine and apvts its callback uses still exist.
    stopTimer();
}

juce::AudioProcessorValueTreeState::ParameterLayout CompProcessor::layout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    auto withLabel = [] (const char* label) { return juce::AudioParameterFloatAttributes().withLabel (label); };

    for (const auto& p : params::kAll)
    {
        const juce::ParameterID id { p.id, 1 };

        if (p.isChoice())
        {
            juce::StringArray choices;
            // Only the first numChoices slots hold names; the rest of the four are null.
            for (int c = 0; c < p.numChoices; ++c)
                choices.add (p.choices[(size_t) c]);
            layout.add (std::make_unique<juce::AudioParameterChoice> (id, p.name, choices, (int) p.def));
        }
        else
        {
            layout.add (std::make_unique<juce::AudioParameterFloat> (
                id, p.name, juce::NormalisableRange<float> (p.min, p.max, p.step, p.skew), p.def, withLabel (p.label)));
        }
    }

    return layout;
}

juce::StringArray CompProcessor::controlList()
{
    return { "!bypass", "=style", "thr", "ratio", "att", "rel", "learn", "color", "mix", "makeup", "sc", "auto" };
}

//==============================================================================
bool CompProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& in = layouts.getMainInputChannelSet();
    const auto& out = layouts.getMainOutputChannelSet();
    // A disabled bus matches neither set, so it is refused as well.
    return in == out && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

void CompProcessor::prepareToPlay (double sampleRate, int)
{
    engine.prepare (sampleRate);
    setLatencySamples (0);
}

CompEngine::Settings CompProcessor::currentSettings() const noexcept
{
    CompEngine::Settings s;
    for (size_t i = 0; i < raw.size(); ++i)
        s.*(params::kAll[i].setting) = raw[i]->load (std::memory_order_relaxed);
    return s;
}

void CompProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    engine.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples(),
                    currentSettings());
}

float CompProcessor::gainReductionShown() const noexcept
{
    constexpr auto bypass = (size_t) params::indexOf ("bypass");
    return raw[bypass]->load() > 0.5f ? 0.0f : engine.grShown();
}

juce::VST3ClientExtensions* CompProcessor::getVST3ClientExtensions()
{
    // The processor keeps ownership; the host side gets a plain pointer.
    return grInfo.get();
}

//==============================================================================
void CompProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    state::save (apvts, destData);
}

void CompProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    state::restore (apvts, data, sizeInBytes);
}

//==============================================================================
void CompProcessor::writeParameter (const char* id, float value)
{
    if (auto* p = apvts.getParameter (id))
    {
        p->beginChangeGesture();
        // The host takes 0..1, so the value is converted from the parameter's own units, which
        // also snaps it to the step: a threshold of -23.26 dB becomes -23.3.
        p->setValueNotifyingHost (p->convertTo0to1 (value));
        p->endChangeGesture();
    }
}

void CompProcessor::timerCallback()
{
    if (engine.learnState() != LearnState::complete)
        return;

    constexpr auto style = (size_t) params::indexOf ("style");
    // Uses the style selected now, at analysis time, which may differ from the one set when the
    // capture began.
    const auto result = learn::analyse (engine.learnBuffer().data(), CompEngine::kLearnFrames,
                                        CompEngine::styleIndex (raw[style]->load()));

    if (result.heard)
    {
        writeParameter ("thr", result.thr);
        writeParameter ("ratio", result.ratio);
        writeParameter ("att", result.att);
        writeParameter ("rel", result.rel);
    }

    learnText = result.text;
    // Learn goes back to Off even when nothing was heard; in that case the four settings keep
    // their values.
    writeParameter ("learn", 0.0f);
    engine.learnAnalysed();
}

//==============================================================================
juce::AudioProcessorEditor* CompProcessor::createEditor()
{
    auto editor = std::make_unique<qv::Editor> (
        *this, apvts, controlList(), "Compressor", "GR",
        [this] { return gainReductionShown(); }, 24.0f);
    editor->meterTickStep = 6.0f;

    qv::Editor::ButtonStatus listening;
    listening.paramId = "learn";
    listening.text = [this] { return engine.learnState() == LearnState::listening ? juce::String ("Listening") : juce::String(); };
    editor->buttonStatuses.push_back (std::move (listening));

    // JUCE expects the caller to delete the returned editor, hence the release.
    return makeWindow (*this, std::move (editor)).release();
}
