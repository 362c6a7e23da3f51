#include "Processor.h"
#include "StateReader.h"
#include "qv/Editor.h"
#include "StateReader.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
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

/** The number a stored value starts with ("12ms" reads as 12, text without a number as 0), independent
    of the host's locale. Out-of-range numbers come back as NaN so that the caller can ignore them. */
double leadingNumber (const std::string& text)
{
    const char* first = text.c_str();
    const char* last = first + text.size();

    while (first != last && (*first == ' ' || *first == '\t' || *first == '\r' || *first == '\n'))
        ++first;
    if (first != last && *first == '+')
        ++first;

    double value = 0.0;
    const auto result = std::from_chars (first, last, value);

    if (result.ec == std::errc::result_out_of_range)
        return std::numeric_limits<double>::quiet_NaN();

    return result.ec == std::errc() ? value : 0.0;
}

bool equalsIgnoringAsciiCase (std::string_view a, std::string_view b)
{
    auto lower = [] (char c) { return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal (a.begin(), a.end(), b.begin(), [&] (char x, char y) { return lower (x) == lower (y); });
}

/** Unwraps the framework's binary state layout (magic, length, XML text) and reads the text. A length
    beyond the data reads to the end of the data. */
std::optional<statereader::Document> readState (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356;

    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
        return std::nullopt;

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return std::nullopt;

    const auto* text = static_cast<const char*> (data) + 8;
    return statereader::parse ({ text, (size_t) std::min (length, sizeInBytes - 8) });
}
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

juce::StringArray CompProcessor::controlList()
{
    return { "!bypass", "=style", "thr", "ratio", "att", "rel", "learn", "color", "mix", "makeup", "sc", "auto" };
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
    // Stored sessions are read with a reader of our own rather than the framework's XML parser, which
    // can hang or read past the end of a damaged block.
    const auto stored = readState (data, sizeInBytes);

    if (! stored || ! equalsIgnoringAsciiCase (stored->rootTag, apvts.state.getType().toString().toStdString()))
        return;

    // The tree is rebuilt from what the block says about each parameter, so the values the tree will save
    // next are exactly the values the parameters take now. A parameter without a usable entry keeps its
    // current value; an entry without "value" means the default.
    juce::ValueTree tree (apvts.state.getType());

    for (auto* param : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        if (ranged == nullptr)
            continue;

        const auto id = ranged->getParameterID();
        const auto key = id.toStdString();
        float value = apvts.getRawParameterValue (id)->load();

        const auto entry = std::find_if (stored->params.begin(), stored->params.end(),
                                         [&key] (const statereader::Param& p) { return p.id == key; });
        if (entry != stored->params.end())
        {
            const double number = entry->value ? leadingNumber (*entry->value)
                                               : (double) ranged->convertFrom0to1 (ranged->getDefaultValue());
            if (std::isfinite (number))
                value = (float) number;
        }

        tree.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", value } }), nullptr);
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

//==============================================================================
namespace
{
/** The scrolling history under the control panel: input (orange) and output (cyan) levels, the gain
    reduction as a cream line, the threshold dashed, and the learn progress or result. */
class CompGraph : public juce::Component,
                  public juce::Timer
{
public:
    explicit CompGraph (CompProcessor& p) : processor (&p) {}

    void timerCallback() override { repaint(); }

    void paint (juce::Graphics& g) override
    {
        constexpr int slots = CompEngine::kHistorySlots;
        constexpr float rangeDb = 54.0f;
        const float w = (float) getWidth(), h = (float) getHeight();
        const float pw = std::max (0.0f, w - 88.0f), ph = std::max (0.0f, h - 20.0f);
        const float scale = ph / rangeDb, yb = 10.0f + ph, xr = 42.0f + pw;

        g.fillAll (qv::kBg);
        g.setColour (qv::kPanel);
        g.fillRoundedRectangle ({ 42.0f, 10.0f, pw, ph }, 6.0f);

        auto levelY = [scale] (float v)
        {
            const float db = v > 0.00001f ? 20.0f * std::log10 (v) : -100.0f;
            const float depth = db < -rangeDb ? rangeDb : std::max (0.0f, -db);
            return 10.0f + depth * scale;
        };
        auto reductionY = [scale] (float gr) { return 10.0f + scale * std::min (24.0f, gr); };

        const auto& engine = processor->engine;
        const int p = engine.historyPos.load();
        juce::Path input, output, reduction;
        input.startNewSubPath (42.0f, yb);
        output.startNewSubPath (42.0f, yb);
        for (int i = 0; i < slots; ++i)
        {
            const float x = (float) i * pw / (float) (slots - 1) + 42.0f;
            const auto j = (size_t) ((p + i) % slots);
            input.lineTo (x, levelY (engine.historyIn[j].load (std::memory_order_relaxed)));
            output.lineTo (x, levelY (engine.historyOut[j].load (std::memory_order_relaxed)));
            const float gy = reductionY (engine.historyGr[j].load (std::memory_order_relaxed));
            if (i == 0)
                reduction.startNewSubPath (x, gy);
            else
                reduction.lineTo (x, gy);
        }
        input.lineTo (xr, yb);
        input.closeSubPath();
        output.lineTo (xr, yb);
        output.closeSubPath();

        {
            const juce::Graphics::ScopedSaveState saved (g);
            g.reduceClipRegion (42, 10, juce::roundToInt (pw), juce::roundToInt (ph));

            g.setColour (juce::Colour (0xD9FF9F43));
            g.fillPath (input);
            // The output area is a translucent panel fill under a fading cyan gradient. Both are "over"
            // blends and the gradient is linear in y, so their composite is itself one linear gradient
            // (premultiplied colour and alpha both linear in the cyan's alpha): one fill instead of two.
            g.setGradientFill (juce::ColourGradient (outputComposite (0xBF), 0.0f, 10.0f, outputComposite (0x2E), 0.0f, yb, false));
            g.fillPath (output);

            g.setColour (qv::kCream.withAlpha ((juce::uint8) 0x1A));
            for (int d = 6; d <= 48; d += 6)
                g.fillRect (juce::Rectangle<float> (42.0f, 10.0f + (float) d * scale, pw, 1.0f));

            const float t = processor->apvts.getRawParameterValue ("thr")->load();
            const float depth = t < -rangeDb ? rangeDb : std::max (0.0f, -t);
            const float yt = 10.0f + depth * scale - 0.5f;
            g.setColour (qv::kCream.withAlpha ((juce::uint8) 0xB2));
            for (float x = 42.0f; x < xr; x += 8.0f)
                g.fillRect (juce::Rectangle<float> (x, yt, 4.0f, 1.0f));

            g.setColour (qv::kCream);
            g.strokePath (reduction, juce::PathStrokeType (1.6f));
        }

        // The scales depend only on the size: drawn once into two strips, then reused.
        if (scales.getWidth() != getWidth() || scales.getHeight() != getHeight())
            drawScales (pw, ph);
        const int right = juce::roundToInt (xr) - 6;
        g.drawImage (scales, 0, 0, 42, getHeight(), 0, 0, 42, getHeight());
        g.drawImage (scales, right, 0, getWidth() - right, getHeight(), right, 0, getWidth() - right, getHeight());

        const juce::Rectangle<float> textArea (52.0f, 16.0f, std::max (0.0f, pw - 20.0f), std::max (0.0f, ph - 12.0f));
        if (engine.learnState.load() == 1)
        {
            const int remaining = 5 - std::min (5, engine.learnFrames.load() / 1000);
            g.setColour (qv::kCyan);
            g.setFont (qv::makeFont (13.0f, true));
            g.drawText ("LEARNING... " + juce::String (remaining) + " s", textArea, juce::Justification::topLeft, true);
        }
        else if (processor->learnText.isNotEmpty())
        {
            g.setColour (qv::kCream.withAlpha ((juce::uint8) 0x99));
            g.setFont (qv::makeFont (11.0f));
            g.drawText ("Learn: " + processor->learnText, textArea, juce::Justification::topLeft, true);
        }
    }

private:
    /** The panel at alpha 0x8C followed by cyan at alpha a, as one colour. */
    static juce::Colour outputComposite (int cyanAlpha)
    {
        const float a1 = 0x8C / 255.0f, a2 = (float) cyanAlpha / 255.0f;
        const float alpha = a2 + (1.0f - a2) * a1;
        auto channel = [&] (juce::uint8 cyan, juce::uint8 panel)
        { return (a2 * (float) cyan / 255.0f + (1.0f - a2) * a1 * (float) panel / 255.0f) / alpha; };
        return juce::Colour::fromFloatRGBA (channel (qv::kCyan.getRed(), qv::kPanel.getRed()),
                                            channel (qv::kCyan.getGreen(), qv::kPanel.getGreen()),
                                            channel (qv::kCyan.getBlue(), qv::kPanel.getBlue()), alpha);
    }

    void drawScales (float pw, float ph)
    {
        const float scale = ph / 54.0f, xr = 42.0f + pw;
        scales = juce::Image (juce::Image::ARGB, std::max (1, getWidth()), std::max (1, getHeight()), true);
        juce::Graphics g (scales);

        g.setFont (qv::makeFont (10.0f));
        g.setColour (qv::kCream.withAlpha ((juce::uint8) 0x99));
        for (int d : { 6, 18, 30, 42 })
            g.drawText ("-" + juce::String (d), juce::Rectangle<float> (12.0f, 10.0f + (float) d * scale - 7.0f, 26.0f, 14.0f),
                        juce::Justification::centredRight, true);

        g.setColour (qv::kOrange);
        for (int gr : { 3, 6, 9, 12 })
        {
            g.fillRect (juce::Rectangle<float> (xr - 6.0f, 10.0f + (float) gr * scale - 0.5f, 6.0f, 1.0f));
            g.drawText ("-" + juce::String (gr), juce::Rectangle<float> (xr + 3.0f, 10.0f + (float) gr * scale - 7.0f, 26.0f, 14.0f),
                        juce::Justification::centredLeft, true);
        }
        g.drawText ("GR", juce::Rectangle<float> (xr + 3.0f, 4.0f, 26.0f, 14.0f), juce::Justification::centredLeft, true);
    }

    CompProcessor* processor;
    juce::Image scales; // dB labels and the reduction scale, for the current size
};

/** The plug-in window: the control panel with the graph under it. */
class CompWindow : public juce::AudioProcessorEditor
{
public:
    CompWindow (CompProcessor& p, std::unique_ptr<qv::Editor> panel)
        : AudioProcessorEditor (p), editor (std::move (panel)), graph (p)
    {
        graph.startTimer (33);
        addAndMakeVisible (*editor);
        addAndMakeVisible (graph);
        setSize (editor->getWidth(), editor->getHeight() + 190);
    }

    void paint (juce::Graphics& g) override { g.fillAll (qv::kBg); }

    void resized() override
    {
        editor->setBounds (0, 0, editor->getWidth(), editor->getHeight());
        graph.setBounds (0, editor->getHeight() - 4, getWidth(), 194);
    }

    std::unique_ptr<qv::Editor> editor;
    CompGraph graph;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompWindow)
};
} // namespace

juce::AudioProcessorEditor* CompProcessor::createEditor()
{
    auto editor = std::make_unique<qv::Editor> (*this, apvts, controlList(), "Compressor", "GR",
                                                [this] { return gainReductionShown(); }, 24.0f);
    editor->meterTickStep = 6.0f;

    qv::Editor::ButtonStatus listening;
    listening.paramId = "learn";
    listening.text = [this] { return engine.learnState.load() == 1 ? juce::String ("Listening") : juce::String(); };
    editor->buttonStatuses.push_back (std::move (listening));

    return new CompWindow (*this, std::move (editor));
}
