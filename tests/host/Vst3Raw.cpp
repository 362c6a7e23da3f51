/*
 * Loads a VST3 module and drives it through the raw SDK interfaces, in place of a DAW.
 * Constructing a Plugin opens the module, creates and initialises the component and its
 * controller, hands over the Handler and connects the two halves; setup() must then run before
 * process(). Parameter values travel in a Changes object passed with a block, while the plug-in
 * calls back into Handler for channel details, which are counted and logged. shutdown() takes
 * everything down again and also runs from the destructor.
 */
#include "Vst3Raw.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>

namespace Presonus
{
// The SDK headers only declare these ids; each needs one definition in the program or its uses do
// not link.
DEF_CLASS_IID (IGainReductionInfo)
DEF_CLASS_IID (IContextInfoProvider)
DEF_CLASS_IID (IContextInfoHandler)
} // namespace Presonus

namespace vst3host
{
// Casts to the exact base asked for, because the two interface bases sit at different addresses in
// the object. Each successful query adds a reference the plug-in must release, so refs shows how
// many it still holds.
tresult PLUGIN_API Handler::queryInterface (const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual (iid, Vst::IComponentHandler::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
    {
        ++refs;
        *obj = static_cast<Vst::IComponentHandler*> (this);
        return kResultOk;
    }

    // With offersProvider off this falls through to kNoInterface, as from a host without the
    // extension.
    if (offersProvider && FUnknownPrivate::iidEqual (iid, Presonus::IContextInfoProvider::iid))
    {
        ++refs;
        *obj = static_cast<Presonus::IContextInfoProvider*> (this);
        return kResultOk;
    }

    *obj = nullptr;
    return kNoInterface;
}

void Handler::note (const char* key)
{
    const std::lock_guard<std::mutex> lock (keysLock);
    keys.emplace_back (key);
}

std::vector<std::string> Handler::keysAsked() const
{
    // Copied under the lock, so the caller can walk the result while other threads still add keys.
    const std::lock_guard<std::mutex> lock (keysLock);
    return keys;
}

// Counts and logs before deciding, so refused queries show up too. A negative index, the default,
// means the host has none.
tresult PLUGIN_API Handler::getContextInfoValue (int32& value, FIDString id)
{
    ++indexQueries;
    note (id);
    if (std::string (id) == "index" && index >= 0)
    {
        value = index;
        return kResultOk;
    }
    return kResultFalse;
}

tresult PLUGIN_API Handler::getContextInfoString (Vst::TChar* string, int32 maxCharCount, FIDString id)
{
    ++stringQueries;
    note (id);
    const auto found = strings.find (id);
    if (found == strings.end())
        return kResultFalse;
    // Keeps one unit for the terminator: with maxCharCount 4, "Drums" is copied as "Dru". The
    // clamp stops a negative count from becoming a huge size_t.
    const auto n = std::min<size_t> (found->second.size(), (size_t) std::max (0, maxCharCount - 1));
    std::memcpy (string, found->second.data(), n * sizeof (char16_t));
    string[n] = 0;
    return kResultOk;
}

//==============================================================================
void Changes::set (Vst::ParamID id, Vst::ParamValue value)
{
    // One queue per id, the last value winning: 0.2 and then 0.7 for the same id leaves a single
    // queue holding 0.7.
    for (auto& q : queues)
        if (q.id == id)
        {
            q.value = value;
            return;
        }
    queues.emplace_back();
    queues.back().id = id;
    queues.back().value = value;
}

// The pointer goes into the vector, so it holds only until the next set() or clear().
Vst::IParamValueQueue* PLUGIN_API Changes::getParameterData (int32 index)
{
    return index >= 0 && index < (int32) queues.size() ? &queues[(size_t) index] : nullptr;
}

//==============================================================================
namespace
{
/** The host context handed to initialize(): a name, and no objects to create (the two halves of the
    plug-in find each other directly when they live in one process). */
struct HostApplication : Vst::IHostApplication
{
    tresult PLUGIN_API queryInterface (const TUID asked, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (asked, Vst::IHostApplication::iid) || FUnknownPrivate::iidEqual (asked, FUnknown::iid))
        {
            *obj = static_cast<Vst::IHostApplication*> (this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // Constant counts: the object is a static, and references do not decide its lifetime.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char16_t text[] = u"zi-format-host";
        std::memcpy (name, text, sizeof text);
        return kResultOk;
    }

    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kResultFalse;
    }
};

HostApplication& hostApplication()
{
    static HostApplication host;
    return host;
}
} // namespace

// Any step that fails returns early with processor still null, so loaded() is false and the caller
// must check it before using the instance.
Plugin::Plugin (const std::string& path, Handler* handler)
{
    module = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        return;

    using Entry = bool (*) (void*);
    using GetFactory = IPluginFactory* (*) ();
    // On Linux a VST3 module is given its own dlopen handle through ModuleEntry before its factory
    // is used.
    if (auto entry = reinterpret_cast<Entry> (dlsym (module, "ModuleEntry")))
        entry (module);

    auto getFactory = reinterpret_cast<GetFactory> (dlsym (module, "GetPluginFactory"));
    factory = getFactory != nullptr ? getFactory() : nullptr;
    if (factory == nullptr)
        return;

    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        PClassInfo info {};
        factory->getClassInfo (i, &info);
        if (std::strcmp (info.category, kVstAudioEffectClass) == 0)
        {
            factory->createInstance (info.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&component));
            break;
        }
    }
    if (component == nullptr || component->initialize (&hostApplication()) != kResultOk)
        return;

    TUID controllerId {};
    if (component->getControllerClassId (controllerId) != kResultOk)
        return;
    factory->createInstance (controllerId, Vst::IEditController::iid, reinterpret_cast<void**> (&controller));
    if (controller == nullptr || controller->initialize (&hostApplication()) != kResultOk)
        return;

    // Hosts hand over their component handler before connecting the two halves.
    if (handler != nullptr)
        controller->setComponentHandler (handler);

    component->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&componentPoint));
    controller->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&controllerPoint));
    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
    }

    // Another interface of the component, so it has no initialize() or terminate() of its own.
    component->queryInterface (Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor));
}

Plugin::~Plugin() { shutdown(); }

// Can be called early and again by the destructor: pointers and the active flag are cleared as
// they are dealt with, so a second call finds nothing to do. The module is closed last because the
// code behind every interface lives in it.
void Plugin::shutdown()
{
    if (processor != nullptr && active)
    {
        processor->setProcessing (false);
        component->setActive (false);
        active = false;
    }

    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
    }

    auto releaseAll = [] (auto*& p) {
        if (p != nullptr)
            p->release();
        p = nullptr;
    };

    releaseAll (componentPoint);
    releaseAll (controllerPoint);
    releaseAll (processor);

    if (controller != nullptr)
    {
        // The handler belongs to the caller and its count does not keep it alive, so it is taken
        // away before the controller terminates.
        controller->setComponentHandler (nullptr);
        controller->terminate();
    }
    if (component != nullptr)
        component->terminate();

    releaseAll (controller);
    releaseAll (component);
    releaseAll (factory);

    if (module != nullptr)
    {
        if (auto exit = reinterpret_cast<bool (*)()> (dlsym (module, "ModuleExit")))
            exit();
        dlclose (module);
        module = nullptr;
    }
}

Vst::ParamID Plugin::paramId (const std::u16string& title) const
{
    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        controller->getParameterInfo (i, info);
        if (std::u16string (reinterpret_cast<const char16_t*> (info.title)) == title)
            return info.id;
    }
    return Vst::kNoParamId;
}

// Can be called again to change rate, block size or channels. VST3 wants the arrangement and
// processing setup made while the component is inactive, so a running one is stopped first. Any
// channel count but 1 means stereo.
void Plugin::setup (double sampleRate, int maxBlock, int channels)
{
    if (active)
    {
        processor->setProcessing (false);
        component->setActive (false);
    }

    Vst::SpeakerArrangement arrangement = channels == 1 ? Vst::SpeakerArr::kMono : Vst::SpeakerArr::kStereo;
    processor->setBusArrangements (&arrangement, 1, &arrangement, 1);
    component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
    component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);

    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlock, sampleRate };
    processor->setupProcessing (setup);
    component->setActive (true);
    processor->setProcessing (true);
    active = true;
}

tresult Plugin::process (float* const* channels, int numChannels, int numSamples, Vst::IParameterChanges* changes)
{
    Vst::AudioBusBuffers in {}, out {};
    in.numChannels = out.numChannels = numChannels;
    // Input and output share the same channel pointers, which makes the processing in place.
    in.channelBuffers32 = out.channelBuffers32 = const_cast<float**> (channels);

    Vst::ProcessData data {};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
    data.inputParameterChanges = changes;
    return processor->process (data);
}
} // namespace vst3host
