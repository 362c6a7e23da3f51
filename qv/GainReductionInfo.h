#pragma once

#include "JuceCompat.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

// The PreSonus extension interfaces, as the framework ships them with its VST3 SDK.
#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/vst/vsttypes.h>
#include <pslextensions/ipslcontextinfo.h>
#include <pslextensions/ipslgainreduction.h>

namespace qv
{
/**
    Reports a plug-in's gain reduction to VST3 hosts that show it in their mixer, and learns which
    mixer channel the plug-in sits on, through the PreSonus plug-in extensions.

    The processor owns one and hands it to the VST3 wrapper as its client extensions. The host may
    poll the reduction from any thread; the value source must therefore be lock-free. The object is
    not reference counted: it lives exactly as long as its processor.
*/
class GainReductionInfo : public juce::VST3ClientExtensions,
                          public Presonus::IGainReductionInfo,
                          public Presonus::IContextInfoHandler,
                          private juce::Timer
{
public:
    /** @param source  the reduction to report, in positive dB (0 while bypassed). */
    explicit GainReductionInfo (std::function<float()> source);
    ~GainReductionInfo() override;

    // juce::VST3ClientExtensions
    int32_t queryIEditController (const Steinberg::TUID iid, void** obj) override;
    void setIComponentHandler (Steinberg::FUnknown* handler) override;

    // Presonus::IContextInfoHandler
    void PLUGIN_API notifyContextInfoChange() override;

    // Presonus::IGainReductionInfo
    double PLUGIN_API getGainReductionValueInDb() override;

    // Steinberg::FUnknown (shared by both PreSonus bases)
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1000; }
    Steinberg::uint32 PLUGIN_API release() override { return 1000; }

    /** Hash of the host channel's identifier, 0 when none is known. */
    int getChannelKey() const noexcept { return channelKey.load(); }

    /** Name of the host channel, empty when none is known. */
    juce::String getChannelName() const;

private:
    void timerCallback() override;
    void refreshChannel();

    std::atomic<int> channelKey { 0 };
    std::function<float()> valueSource;
    Presonus::IContextInfoProvider* provider = nullptr;
    mutable juce::SpinLock nameLock;
    juce::String channelName;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GainReductionInfo)
};
} // namespace qv
