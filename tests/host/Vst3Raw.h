#pragma once

// A small VST3 host written directly against the SDK interfaces, loading the built bundle the way a
// DAW does: module entry, factory, component and edit controller, connection, processing setup.

#include <juce_audio_processors/juce_audio_processors.h>

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#include <pslextensions/ipslcontextinfo.h>
#include <pslextensions/ipslgainreduction.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vst3host
{
using namespace Steinberg;

/** The host's component handler; optionally also the PreSonus channel-information provider. */
class Handler : public Vst::IComponentHandler, public Presonus::IContextInfoProvider
{
public:
    bool offersProvider = true;
    std::map<std::string, std::u16string> strings; // "id", "name"
    int32 index = -1;

    std::atomic<int> refs { 0 }; // references the plug-in took (addRef or a query) and has not released
    std::atomic<int> stringQueries { 0 };
    std::atomic<int> indexQueries { 0 };

    /** Every key the plug-in asked for, in order. */
    std::vector<std::string> keysAsked() const;

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override;
    uint32 PLUGIN_API addRef() override { return (uint32) ++refs; }
    uint32 PLUGIN_API release() override { return (uint32) --refs; }

    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent (int32) override { return kResultOk; }

    tresult PLUGIN_API getContextInfoValue (int32& value, FIDString id) override;
    tresult PLUGIN_API getContextInfoString (Vst::TChar* string, int32 maxCharCount, FIDString id) override;

private:
    void note (const char* key);

    mutable std::mutex keysLock;
    std::vector<std::string> keys;
};

/** Parameter changes for one process call: one point per parameter at sample offset 0. */
class Changes : public Vst::IParameterChanges
{
public:
    void set (Vst::ParamID id, Vst::ParamValue value);
    void clear() { queues.clear(); }

    tresult PLUGIN_API queryInterface (const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    int32 PLUGIN_API getParameterCount() override { return (int32) queues.size(); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override;
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override { return nullptr; }

private:
    struct Queue : Vst::IParamValueQueue
    {
        Vst::ParamID id = 0;
        Vst::ParamValue value = 0;

        tresult PLUGIN_API queryInterface (const TUID, void** obj) override
        {
            *obj = nullptr;
            return kNoInterface;
        }
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }
        Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        int32 PLUGIN_API getPointCount() override { return 1; }
        tresult PLUGIN_API getPoint (int32 i, int32& offset, Vst::ParamValue& v) override
        {
            if (i != 0)
                return kResultFalse;
            offset = 0;
            v = value;
            return kResultOk;
        }
        tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override { return kResultFalse; }
    };

    std::vector<Queue> queues;
};

/** One loaded instance: module, component, controller, connected, processing stereo at a given rate. */
class Plugin
{
public:
    /** @param path  the module inside the bundle (Contents/<arch>-linux/<name>.so) */
    Plugin (const std::string& path, Handler* handler);
    ~Plugin();

    bool loaded() const { return component != nullptr && controller != nullptr && processor != nullptr; }

    /** Parameter id by its title as the host shows it ("Threshold"). */
    Vst::ParamID paramId (const std::u16string& title) const;

    void setup (double sampleRate, int maxBlock, int channels = 2);

    /** Processes in place; the changes apply from the first sample. */
    tresult process (float* const* channels, int numChannels, int numSamples, Vst::IParameterChanges* changes = nullptr);

    void shutdown();

    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IAudioProcessor* processor = nullptr;

private:
    void* module = nullptr;
    IPluginFactory* factory = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    bool active = false;
};
} // namespace vst3host
