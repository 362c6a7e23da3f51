/*
 * Answers the host's interface queries with this object's two PreSonus interfaces, reports the
 * reduction as a negative decibel figure and keeps the host channel's key and name current.
 * setIComponentHandler obtains the provider; refreshChannel then reads from it at once, on a
 * change notice and on a one-second timer. The key is published through an atomic and the name
 * under a spin lock, so both can be read while a refresh runs.
 */
#include "GainReductionInfo.h"

#include <cstring>

namespace qv
{
namespace
{
// Interface identifiers as the host passes them (memory order), so no SDK object files are needed.
constexpr unsigned char gainReductionIid[16] { 0x8E, 0x3C, 0x29, 0x2C, 0x95, 0x92, 0x4F, 0x9D,
                                               0xB2, 0x59, 0x0B, 0x1E, 0x10, 0x0E, 0x41, 0x98 };
constexpr unsigned char contextHandlerIid[16] { 0xC3, 0xB1, 0x7B, 0xC0, 0x2C, 0x17, 0x44, 0x94,
                                                0x80, 0x29, 0x34, 0x02, 0xFB, 0xC4, 0xBB, 0xF8 };
constexpr unsigned char contextProviderIid[16] { 0x48, 0x3E, 0x61, 0xEA, 0x17, 0x99, 0x44, 0x94,
                                                 0x81, 0x99, 0xA3, 0x5A, 0xEB, 0xB3, 0x5E, 0x3C };
constexpr unsigned char unknownIid[16] { 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 };

bool matches (const Steinberg::TUID iid, const unsigned char (&expected)[16])
{
    return std::memcmp (iid, expected, sizeof expected) == 0;
}

constexpr Steinberg::tresult ok = 0;
constexpr Steinberg::tresult noInterface = -1;

juce::String readString (Presonus::IContextInfoProvider& provider, const char* key)
{
    Steinberg::Vst::TChar buffer[160] {};

    // The length passed is one less than the buffer holds, which leaves the last element for the
    // terminator written below.
    if (provider.getContextInfoString (buffer, 159, key) != ok)
        return {};

    buffer[159] = 0;
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (buffer)));
}
} // namespace

GainReductionInfo::GainReductionInfo (std::function<float()> source) : valueSource (std::move (source)) {}

GainReductionInfo::~GainReductionInfo()
{
    // The timer stops first, so no later tick can read a provider that has been released.
    stopTimer();

    if (provider != nullptr)
        provider->release();
}

int32_t GainReductionInfo::queryIEditController (const Steinberg::TUID iid, void** obj)
{
    if (matches (iid, gainReductionIid))
    {
        *obj = static_cast<Presonus::IGainReductionInfo*> (this);
        return ok;
    }

    if (matches (iid, contextHandlerIid))
    {
        *obj = static_cast<Presonus::IContextInfoHandler*> (this);
        return ok;
    }

    *obj = nullptr;
    return noInterface;
}

Steinberg::tresult PLUGIN_API GainReductionInfo::queryInterface (const Steinberg::TUID iid, void** obj)
{
    if (matches (iid, unknownIid))
    {
        *obj = static_cast<Presonus::IGainReductionInfo*> (this);
        return ok;
    }

    return queryIEditController (iid, obj);
}

double PLUGIN_API GainReductionInfo::getGainReductionValueInDb()
{
    const float v = valueSource ? valueSource() : 0.0f;
    // Values up to 0.05 report as a plain 0.0, never a negative zero, and a NaN fails the
    // comparison and ends there too; 3.25 reports as -3.25.
    return v > 0.05f ? -(double) v : 0.0;
}

void GainReductionInfo::setIComponentHandler (Steinberg::FUnknown* handler)
{
    // The old reference is given up before the new query, so a null handler, or one without the
    // interface, leaves provider null.
    if (provider != nullptr)
    {
        provider->release();
        provider = nullptr;
    }

    if (handler != nullptr)
    {
        void* found = nullptr;
        // A successful query hands over a reference, which is held until the next call or the
        // destructor.
        if (handler->queryInterface (reinterpret_cast<const char*> (contextProviderIid), &found) == ok && found != nullptr)
            provider = static_cast<Presonus::IContextInfoProvider*> (found);
    }

    refreshChannel();

    if (provider != nullptr)
        startTimer (1000);
    else
        stopTimer();
}

void PLUGIN_API GainReductionInfo::notifyContextInfoChange() { refreshChannel(); }

void GainReductionInfo::timerCallback() { refreshChannel(); }

juce::String GainReductionInfo::getChannelName() const
{
    const juce::SpinLock::ScopedLockType lock (nameLock);
    return channelName;
}

void GainReductionInfo::refreshChannel()
{
    if (provider == nullptr)
        return;

    auto id = readString (*provider, "id");
    const auto name = readString (*provider, "name");

    // Without an id the channel index stands in: index 3 is hashed as "#3", and a negative index
    // counts as none.
    if (id.isEmpty())
    {
        Steinberg::int32 index = -1;
        if (provider->getContextInfoValue (index, "index") == ok && index >= 0)
            id = "#" + juce::String (index);
    }

    const int hash = id.hashCode();
    // 0 is reserved for "no identifier", so an identifier that happens to hash to 0 is stored as
    // 1.
    channelKey.store (id.isEmpty() ? 0 : (hash == 0 ? 1 : hash));

    // Taken only after the host calls have returned, so a reader of the name never spins while the
    // host answers.
    const juce::SpinLock::ScopedLockType lock (nameLock);
    channelName = name;
}
} // namespace qv
