#include "Processor.h"

#include <algorithm>
#include <vector>

namespace
{
// Learn analysis: the capture is one dB value per millisecond, so indices and counts are milliseconds.
constexpr float kLearnFloorDb = -60.0f;  // a loudest frame below this is "nothing heard"
constexpr float kActiveRangeDb = 45.0f;  // frames within this of the peak take part
constexpr int kMinActiveFrames = 300;
constexpr float kHitRangeDb = 30.0f;     // a transient must come within this of the peak
constexpr int kRiseSpan = 40;            // ...rise at least kRiseDb over this many frames
constexpr float kRiseDb = 6.0f;
constexpr int kHitNeighbourhood = 60;    // ...and be the loudest frame this far either side
constexpr int kMaxDecay = 1500;
constexpr float kDecayDb = 10.0f;

int rankOf (int count, float quantile) noexcept
{
    return (int) ((float) (count - 1) * quantile);
}

template <typename T>
T valueAtRank (std::vector<T> values, float quantile)
{
    const auto rank = (size_t) rankOf ((int) values.size(), quantile);
    std::nth_element (values.begin(), values.begin() + (std::ptrdiff_t) rank, values.end());
    return values[rank];
}

float linear (float db) noexcept { return std::pow (10.0f, db / 20.0f); }
} // namespace

//==============================================================================
CompProcessor::CompProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "ZIDovuzovodi", layout())
{
    bypass = apvts.getRawParameterValue ("bypass");
    style = apvts.getRawParameterValue ("style");
    thr = apvts.getRawParameterValue ("thr");
    ratio = apvts.getRawParameterValue ("ratio");
    att = apvts.getRawParameterValue ("att");
    rel = apvts.getRawParameterValue ("rel");
    color = apvts.getRawParameterValue ("color");
    mix = apvts.getRawParameterValue ("mix");
    makeup = apvts.getRawParameterValue ("makeup");
    autoGain = apvts.getRawParameterValue ("auto");
    sc = apvts.getRawParameterValue ("sc");
    learn = apvts.getRawParameterValue ("learn");

    startTimer (100);
}

CompProcessor::~CompProcessor()
{
    stopTimer();
}

juce::AudioProcessorValueTreeState::ParameterLayout CompProcessor::layout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout params;

    auto withLabel = [] (const char* label) { return juce::AudioParameterFloatAttributes().withLabel (label); };

    auto addFloat = [&] (const char* id, const char* name, float min, float max, float step, float skew,
                         float def, const char* label)
    {
        params.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                                 juce::NormalisableRange<float> (min, max, step, skew),
                                                                 def, withLabel (label)));
    };

    auto addChoice = [&] (const char* id, const char* name, juce::StringArray choices, int def)
    {
        params.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, choices, def));
    };

    addChoice ("bypass", "Bypass", { "Active", "Bypass" }, 0);
    addChoice ("style", "Style", { "Clean", "Vox", "Opto", "FET" }, 0);
    addFloat ("thr", "Threshold", -60.0f, 0.0f, 0.1f, 1.0f, -18.0f, "dB");
    addFloat ("ratio", "Ratio", 1.0f, 20.0f, 0.1f, 0.45f, 3.0f, ":1");
    addFloat ("att", "Attack", 0.02f, 200.0f, 0.01f, 0.3f, 4.0f, "ms");
    addFloat ("rel", "Release", 10.0f, 2000.0f, 1.0f, 0.4f, 150.0f, "ms");
    addFloat ("color", "Color", 0.0f, 100.0f, 1.0f, 1.0f, 0.0f, "%");
    addFloat ("mix", "Mix", 0.0f, 100.0f, 1.0f, 1.0f, 100.0f, "%");
    addFloat ("makeup", "Makeup", -12.0f, 24.0f, 0.1f, 1.0f, 0.0f, "dB");
    addFloat ("sc", "SC HPF", 20.0f, 400.0f, 1.0f, 0.5f, 20.0f, "Hz");
    addChoice ("auto", "Auto Gain", { "Off", "On" }, 1);
    addChoice ("learn", "Learn", { "Off", "On" }, 0);

    return params;
}

//==============================================================================
bool CompProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& in = layouts.getMainInputChannelSet();
    const auto& out = layouts.getMainOutputChannelSet();
    return in == out && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

void CompProcessor::prepareToPlay (double sampleRate, int)
{
    engine.prepare (sampleRate);
    setLatencySamples (0);
}

CompEngine::Settings CompProcessor::currentSettings() const noexcept
{
    auto read = [] (const std::atomic<float>* p) { return p->load (std::memory_order_relaxed); };

    CompEngine::Settings s;
    s.bypass = read (bypass);
    s.style = read (style);
    s.thr = read (thr);
    s.ratio = read (ratio);
    s.att = read (att);
    s.rel = read (rel);
    s.color = read (color);
    s.mix = read (mix);
    s.makeup = read (makeup);
    s.sc = read (sc);
    s.autoGain = read (autoGain);
    s.learn = read (learn);
    return s;
}

void CompProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    engine.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples(),
                    currentSettings());
}

float CompProcessor::gainReductionShown() const noexcept
{
    return bypass->load() > 0.5f ? 0.0f : engine.grShown.load();
}

//==============================================================================
void CompProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = apvts.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void CompProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return;

    // Older or hand-edited sessions may spell the root differently; the tree keeps its own spelling.
    xml->setTagName (apvts.state.getType().toString());
    auto tree = juce::ValueTree::fromXml (*xml);

    // A parameter the block does not mention keeps its value (the tree would otherwise reset it to
    // its default when it adds the missing child).
    for (auto* param : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        if (ranged == nullptr)
            continue;

        const auto& id = ranged->getParameterID();
        bool present = false;
        for (const auto& child : tree)
            present = present || (child.hasType ("PARAM") && child.getProperty ("id").toString() == id);

        if (! present)
            tree.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", apvts.getRawParameterValue (id)->load() } }),
                              nullptr);
    }

    apvts.replaceState (tree);
}

//==============================================================================
void CompProcessor::timerCallback()
{
    if (engine.learnState.load() != 2)
        return;

    const std::vector<float> e (engine.learnBuffer.begin(), engine.learnBuffer.end());
    const int frames = (int) e.size();
    const float peak = *std::max_element (e.begin(), e.end());

    std::vector<float> active;
    if (peak >= kLearnFloorDb)
        for (auto v : e)
            if (v > peak - kActiveRangeDb)
                active.push_back (v);

    auto setParameter = [this] (const char* id, float value)
    {
        if (auto* p = apvts.getParameter (id))
        {
            p->beginChangeGesture();
            p->setValueNotifyingHost (p->convertTo0to1 (value));
            p->endChangeGesture();
        }
    };

    if ((int) active.size() < kMinActiveFrames)
    {
        learnText = "nothing heard";
    }
    else
    {
        const float p95 = valueAtRank (active, 0.95f);
        const float p50 = valueAtRank (active, 0.5f);

        std::vector<int> hits;
        for (int i = kHitNeighbourhood; i < frames - kHitNeighbourhood; ++i)
        {
            if (e[(size_t) i] < peak - kHitRangeDb || e[(size_t) i] - e[(size_t) (i - kRiseSpan)] < kRiseDb)
                continue;

            const auto first = e.begin() + (i - kHitNeighbourhood);
            const auto last = e.begin() + (i + kHitNeighbourhood + 1);
            if (std::any_of (first, last, [v = e[(size_t) i]] (float x) { return x > v; }))
                continue;

            hits.push_back (i);
            i += kHitNeighbourhood; // the loop adds the last step
        }

        std::vector<int> rises, decays, gaps;
        for (size_t h = 0; h < hits.size(); ++h)
        {
            const int i = hits[h];
            const float pk = linear (e[(size_t) i]);
            float lo = pk;
            for (int j = i - kRiseSpan; j < i; ++j)
                lo = std::min (lo, linear (e[(size_t) j]));

            // Walk back from the hit to where the level was last below the given share of the rise.
            auto crossing = [&] (int from, float level)
            {
                for (int m = from; m > i - kRiseSpan; --m)
                    if (linear (e[(size_t) (m - 1)]) < level)
                        return m;
                return i - kRiseSpan;
            };

            const int a75 = crossing (i, lo + 0.75f * (pk - lo));
            const int a25 = crossing (a75, lo + 0.25f * (pk - lo));
            const int span = a75 - a25;
            rises.push_back (2 * (span < 2 ? 1 : span));

            int k = 1;
            while (! (i + k >= frames - 1 || k >= kMaxDecay || e[(size_t) (i + k)] <= e[(size_t) i] - kDecayDb))
                ++k;
            decays.push_back (k);

            if (h > 0)
                gaps.push_back (i - hits[h - 1]);
        }

        const int riseMed = hits.empty() ? 20 : valueAtRank (rises, 0.5f);
        const int decayMed = hits.empty() ? 300 : valueAtRank (decays, 0.5f);
        const float releaseTerm = hits.size() >= 2 ? 0.6f * (float) valueAtRank (gaps, 0.5f) : 360.0f;

        static constexpr float minAttack[] { 1.0f, 1.0f, 10.0f, 0.2f };
        const int s = CompEngine::styleIndex (style->load());

        setParameter ("thr", std::clamp (p95 - 8.0f, -60.0f, 0.0f));
        setParameter ("ratio", std::clamp (2.0f + (p95 - p50) / 5.0f, 2.0f, 6.0f));
        setParameter ("att", std::clamp (1.5f * (float) riseMed, minAttack[s], 25.0f));
        setParameter ("rel", std::clamp (std::min (releaseTerm, (float) decayMed), 40.0f, 1200.0f));

        learnText = juce::String ((int) hits.size()) + " hits: rise " + juce::String (riseMed) + " ms, decay "
                  + juce::String (decayMed) + " ms";
    }

    setParameter ("learn", 0.0f);
    engine.learnState.exchange (0);
}
