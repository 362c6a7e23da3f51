// The built VST3 and LV2 bundles loaded through the framework's own plug-in hosting, as a DAW built
// on it would: parameters as listed, processing at every rate and block size, state, automation, and
// the factory presets in each format's own files.

#include "Source/Engine.h"
#include "Source/Presets.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <random>

namespace
{
struct Format
{
    const char* name;
    juce::String identifier;
    std::function<juce::AudioPluginFormat*()> make;
    juce::String searchPath; // where the format must look first, if anywhere

    // Loads a factory preset as the format's hosts do; false when the host finds nothing to load.
    std::function<bool (juce::AudioPluginInstance&, const char* name)> loadPreset;
};

juce::MemoryBlock vst3PresetFile (const char* name)
{
    juce::MemoryBlock data;
    juce::File (ZI_VST3_PRESET_DIR).getChildFile (juce::String (name) + ".vstpreset").loadFileAsData (data);
    return data;
}

// A VST3 host reads the .vstpreset file and hands its component state to the plug-in (the SDK's own
// preset-file reader, which checks the file is for this plug-in's class).
bool loadVst3Preset (juce::AudioPluginInstance& p, const juce::MemoryBlock& file)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        const juce::MemoryBlock& data;
        bool loaded = false;
        explicit Visitor (const juce::MemoryBlock& d) : data (d) {}
        void visitVST3Client (const VST3Client& client) override { loaded = client.setPreset (data); }
    } visitor (file);
    p.getExtensions (visitor);
    return visitor.loaded;
}

// The framework's LV2 hosting offers the presets lilv finds for the plug-in as its programs, named by
// their labels, and restores the chosen one's state through lilv.
bool loadLv2Preset (juce::AudioPluginInstance& p, const char* name)
{
    for (int i = 0; i < p.getNumPrograms(); ++i)
        if (p.getProgramName (i) == name)
        {
            p.setCurrentProgram (i);
            return true;
        }
    return false;
}

Format vst3 { "VST3", juce::File (ZI_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory().getFullPathName(), [] { return new juce::VST3PluginFormat(); }, {}, [] (juce::AudioPluginInstance& p, const char* name) { return loadVst3Preset (p, vst3PresetFile (name)); } };
Format lv2 { "LV2", ZI_LV2_URI, [] { return new juce::LV2PluginFormat(); }, ZI_LV2_DIR, loadLv2Preset };

std::unique_ptr<juce::AudioPluginInstance> load (const Format& f, double sr, int block)
{
    std::unique_ptr<juce::AudioPluginFormat> format (f.make());
    if (f.searchPath.isNotEmpty())
        format->searchPathsForPlugins (juce::FileSearchPath (f.searchPath), true, false);

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, f.identifier);
    if (found.isEmpty())
        return {};

    juce::String error;
    auto instance = format->createInstanceFromDescription (*found[0], sr, block, error);
    if (instance != nullptr)
    {
        instance->enableAllBuses();
        instance->setPlayConfigDetails (2, 2, sr, block);
    }
    return instance;
}

/** One of the plug-in's own parameters by name (not the switch a wrapper may add for the host's bypass). */
juce::AudioProcessorParameter* byName (juce::AudioPluginInstance& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName (100) == name && param != p.getBypassParameter())
            return param;
    return nullptr;
}

/** The normalised value at which the host shows `text`: its own parser first, else a search of the range. */
float normalisedFor (juce::AudioProcessorParameter& param, const juce::String& text)
{
    const auto parsed = param.getValueForText (text);
    if (param.getText (parsed, 100) == text || param.getText (parsed, 100).getFloatValue() == text.getFloatValue())
        if (! text.containsAnyOf ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") || param.getText (parsed, 100) == text)
            return parsed;

    for (int i = 0; i <= 1000; ++i)
        if (param.getText ((float) i / 1000.0f, 100) == text)
            return (float) i / 1000.0f;
    return parsed;
}

/** Stereo test material: noise bursts and a tone, loud enough to compress at the defaults. */
juce::AudioBuffer<float> material (double sr, double seconds)
{
    juce::AudioBuffer<float> b (2, (int) (sr * seconds));
    std::minstd_rand random (3);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const double t = i / sr;
        const float env = (float) std::exp (-std::fmod (t, 0.1) * 30.0);
        b.setSample (0, i, 0.7f * env * noise (random) + 0.2f * (float) std::sin (6.2831853 * 220.0 * t));
        b.setSample (1, i, 0.5f * env * noise (random));
    }
    return b;
}

/** Runs `in` through the hosted instance in blocks whose sizes come from `nextBlock`. */
juce::AudioBuffer<float> runHosted (juce::AudioPluginInstance& p, const juce::AudioBuffer<float>& in, const std::function<int()>& nextBlock)
{
    juce::AudioBuffer<float> out (in);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < out.getNumSamples();)
    {
        const int n = std::min (nextBlock(), out.getNumSamples() - pos);
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, pos, n);
        p.processBlock (view, midi);
        pos += n;
    }
    return out;
}

juce::AudioBuffer<float> runReference (const juce::AudioBuffer<float>& in, double sr, const CompEngine::Settings& s)
{
    juce::AudioBuffer<float> out (in);
    CompEngine engine;
    engine.prepare (sr);
    for (int pos = 0; pos < out.getNumSamples(); pos += 512)
    {
        float* chans[] = { out.getWritePointer (0, pos), out.getWritePointer (1, pos) };
        engine.process (chans, 2, std::min (512, out.getNumSamples() - pos), s);
    }
    return out;
}

float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float d = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            d = std::max (d, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return d;
}

bool allNormalAndFinite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const float v = b.getSample (c, i);
            if (! std::isfinite (v) || (v != 0.0f && std::fpclassify (v) == FP_SUBNORMAL))
                return false;
        }
    return true;
}

CompEngine::Settings settingsOf (const presets::Preset& preset)
{
    CompEngine::Settings s;
    for (size_t i = 0; i < params::kAll.size(); ++i)
        s.*params::kAll[i].setting = preset.values[i];
    return s;
}

/** Every parameter to the end of its range farthest from the preset's value, and handed to the plug-in
    with a block of silence, so that a load which misses a parameter cannot pass for one that sets it. */
void moveAwayFrom (juce::AudioPluginInstance& p, const presets::Preset& preset)
{
    for (size_t i = 0; i < params::kAll.size(); ++i)
    {
        const auto& spec = params::kAll[i];
        auto* param = byName (p, spec.name);
        const auto distance = [&] (float normalised) {
            const auto text = param->getText (normalised, 100);
            if (spec.isChoice())
                return text == spec.choices[(size_t) preset.values[i]] ? 0.0f : 1.0f;
            return std::abs (text.getFloatValue() - preset.values[i]);
        };
        param->setValueNotifyingHost (distance (0.0f) > distance (1.0f) ? 0.0f : 1.0f);
    }

    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    runHosted (p, silence, [] { return 512; });
}

/** The signal path back at rest, as the reference starts, before a preset is loaded into the running plug-in. */
void restart (juce::AudioPluginInstance& p, double sr)
{
    p.releaseResources();
    p.prepareToPlay (sr, 512);
}

/** The engine hears the preset's values, and the host shows them (an LV2 plug-in tells its host while it runs). */
void expectInEffect (juce::AudioPluginInstance& p, const presets::Preset& preset, double sr)
{
    const auto in = material (sr, 0.25);
    EXPECT_LE (largestDifference (runHosted (p, in, [] { return 512; }), runReference (in, sr, settingsOf (preset))), 1.0e-6f);

    for (size_t i = 0; i < params::kAll.size(); ++i)
    {
        const auto& spec = params::kAll[i];
        const auto shown = byName (p, spec.name)->getCurrentValueAsText();
        if (spec.isChoice())
            EXPECT_EQ (shown, juce::String (spec.choices[(size_t) preset.values[i]])) << spec.id;
        else
            EXPECT_NEAR (shown.getFloatValue(), preset.values[i], 1.0e-3f) << spec.id;
    }
}

class Formats : public testing::TestWithParam<Format*>
{
};
} // namespace

TEST_P (Formats, ParametersAsTheHostListsThem)
{
    auto p = load (*GetParam(), 48000.0, 512);
    ASSERT_NE (p, nullptr);

    struct Row
    {
        const char* name;
        const char* defaultText;
        float min, max;
    };
    const Row rows[] {
        { "Bypass", "Active", 0, 1 },
        { "Style", "Clean", 0, 3 },
        { "Threshold", "-18.0", -60, 0 },
        { "Ratio", "3.0", 1, 20 },
        { "Attack", "4.00", 0.02f, 200 },
        { "Release", "150", 10, 2000 },
        { "Color", "0", 0, 100 },
        { "Mix", "100", 0, 100 },
        { "Makeup", "0.0", -12, 24 },
        { "SC HPF", "20", 20, 400 },
        { "Auto Gain", "On", 0, 1 },
        { "Learn", "Off", 0, 1 },
    };

    // VST3 keeps the processor's order; LV2 declares its parameters as an unordered set of properties,
    // so there each is found by name.
    const bool ordered = juce::String (GetParam()->name) == "VST3";
    const auto& params = p->getParameters();
    ASSERT_GE (params.size(), 12);

    for (int i = 0; i < 12; ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE (row.name);
        auto* param = ordered ? params[i] : byName (*p, row.name);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getName (100), row.name);
        EXPECT_NEAR (param->getValue(), param->getDefaultValue(), 1.0e-6f);

        const bool numeric = std::isdigit ((unsigned char) row.defaultText[0]) || row.defaultText[0] == '-';
        if (! numeric)
        {
            EXPECT_EQ (param->getCurrentValueAsText(), row.defaultText);
            continue;
        }

        // The processor's own texts reach a VST3 host; an LV2 host formats the number itself.
        if (ordered)
            EXPECT_EQ (param->getCurrentValueAsText(), row.defaultText);
        else
            EXPECT_NEAR (param->getCurrentValueAsText().getFloatValue(), juce::String (row.defaultText).getFloatValue(), 1.0e-3f);

        EXPECT_NEAR (param->getText (0.0f, 100).getFloatValue(), row.min, 1.0e-3f);
        EXPECT_NEAR (param->getText (1.0f, 100).getFloatValue(), row.max, 1.0e-3f);
    }

    // Anything else is the wrapper's own host bypass switch, never one of ours again.
    EXPECT_LE (params.size(), 13);
    for (auto* param : params)
        if (std::none_of (std::begin (rows), std::end (rows), [param] (const Row& r) { return param->getName (100) == r.name; }))
            ADD_FAILURE() << "unexpected parameter " << param->getName (100);
}

TEST_P (Formats, ProcessesAsTheProcessorDoesAtEveryRateAndBlockSize)
{
    auto p = load (*GetParam(), 48000.0, 4096);
    ASSERT_NE (p, nullptr);

    std::minstd_rand random (9);
    struct Blocks
    {
        const char* name;
        std::function<int()> next;
    };
    const Blocks patterns[] {
        { "1", [] { return 1; } },
        { "7", [] { return 7; } },
        { "64", [] { return 64; } },
        { "512", [] { return 512; } },
        { "4096", [] { return 4096; } },
        { "varying", [&random] { return 1 + (int) (random() % 1500); } },
    };

    for (double sr : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const auto in = material (sr, 0.25);
        const auto expected = runReference (in, sr, {});

        for (const auto& blocks : patterns)
        {
            SCOPED_TRACE (juce::String (sr) + " Hz, blocks " + blocks.name);
            p->releaseResources();
            p->setPlayConfigDetails (2, 2, sr, 4096);
            p->prepareToPlay (sr, 4096);

            const auto out = runHosted (*p, in, blocks.next);
            EXPECT_LE (largestDifference (out, expected), 1.0e-6f);
            EXPECT_TRUE (allNormalAndFinite (out));
        }
    }
}

TEST_P (Formats, StateAndAutomationGoThroughTheFormat)
{
    const double sr = 48000.0;
    auto p = load (*GetParam(), sr, 512);
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (sr, 512);

    // Automation from the host reaches the engine: thr -40, ratio 8, Opto, colour 30 %. Values are given
    // as text, since each format maps its normalised range in its own way.
    auto setText = [&] (const char* name, const char* text) {
        auto* param = byName (*p, name);
        param->setValueNotifyingHost (normalisedFor (*param, text));
    };
    setText ("Threshold", "-40");
    setText ("Style", "Opto");
    setText ("Color", "30");
    setText ("Ratio", "8");

    CompEngine::Settings s;
    s.thr = -40.0f;
    s.style = 2.0f;
    s.color = 30.0f;
    s.ratio = 8.0f;

    const auto in = material (sr, 0.5);
    const auto out = runHosted (*p, in, [] { return 512; });
    EXPECT_LE (largestDifference (out, runReference (in, sr, s)), 1.0e-6f);

    // Saved through the format's own state path and restored into a fresh instance.
    juce::MemoryBlock state;
    p->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto q = load (*GetParam(), sr, 512);
    ASSERT_NE (q, nullptr);
    q->setStateInformation (state.getData(), (int) state.getSize());
    q->prepareToPlay (sr, 512);
    EXPECT_LE (largestDifference (runHosted (*q, in, [] { return 512; }), out), 1.0e-6f);

    // The host's view of the values follows (an LV2 plug-in tells its host while it runs).
    for (auto* name : { "Threshold", "Style", "Color", "Ratio", "Attack", "Mix" })
        EXPECT_EQ (byName (*q, name)->getCurrentValueAsText(), byName (*p, name)->getCurrentValueAsText()) << name;
}

TEST_P (Formats, FactoryPresetsSetEveryParameterAsTheTableSays)
{
    const double sr = 48000.0;
    auto p = load (*GetParam(), sr, 512);
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (sr, 512);

    for (const auto& preset : presets::kAll)
    {
        SCOPED_TRACE (preset.name);
        moveAwayFrom (*p, preset);
        restart (*p, sr);
        ASSERT_TRUE (GetParam()->loadPreset (*p, preset.name));
        expectInEffect (*p, preset, sr);
    }
}

INSTANTIATE_TEST_SUITE_P (Bundles, Formats, testing::Values (&vst3, &lv2), [] (const auto& param) { return std::string (param.param->name); });

// A preset file cut short or edited by hand: the load changes nothing, as a bad stored session does.
TEST (Vst3PresetFiles, ADamagedFileChangesNothing)
{
    const double sr = 48000.0;
    auto p = load (vst3, sr, 512);
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (sr, 512);

    const auto& current = presets::kAll[0];
    ASSERT_TRUE (vst3.loadPreset (*p, current.name));

    const auto file = vst3PresetFile (presets::kAll[1].name);
    ASSERT_GT (file.getSize(), 100u);
    auto cut = [&file] (size_t size) { return juce::MemoryBlock (file.getData(), size); };

    // The state's root element left open, the file's length and chunk list intact: only the state's
    // reader can tell.
    auto leftOpen = file;
    const std::string close = "</ZIDovuzovodi>";
    auto* bytes = static_cast<char*> (leftOpen.getData());
    auto* at = std::search (bytes, bytes + leftOpen.getSize(), close.begin(), close.end());
    ASSERT_NE (at, bytes + leftOpen.getSize());
    std::fill (at, at + close.size(), ' ');

    const struct
    {
        const char* what;
        juce::MemoryBlock data;
    } cases[] {
        { "cut inside the header", cut (20) },
        { "cut inside the state", cut (file.getSize() / 2) },
        { "the chunk list's last byte missing", cut (file.getSize() - 1) },
        { "the state's root element left open", leftOpen },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        restart (*p, sr);
        loadVst3Preset (*p, c.data);
        expectInEffect (*p, current, sr);
    }
}
