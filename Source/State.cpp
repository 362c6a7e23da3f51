#include "State.h"
#include "StateReader.h"

namespace state
{
void save (juce::AudioProcessorValueTreeState& apvts, juce::MemoryBlock& destData)
{
    if (auto xml = apvts.copyState().createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destData);
}

void restore (juce::AudioProcessorValueTreeState& apvts, const void* data, int sizeInBytes)
{
    // Stored sessions are read with a reader of our own rather than the framework's XML parser, which
    // can hang or read past the end of a damaged block.
    if (sizeInBytes <= 0)
        return;

    const auto entries = statereader::readBlock (data, (size_t) sizeInBytes, apvts.state.getType().toString().toStdString());
    if (! entries)
        return;

    // The tree is rebuilt from what the block says about each parameter, so the values the tree will save
    // next are exactly the values the parameters take now.
    juce::ValueTree tree (apvts.state.getType());

    for (size_t i = 0; i < params::kAll.size(); ++i)
    {
        const auto* id = params::kAll[i].id;
        auto* param = apvts.getParameter (id);
        const auto& entry = (*entries)[i];

        float value = apvts.getRawParameterValue (id)->load();
        if (entry.kind == statereader::Entry::reset)
            value = param->convertFrom0to1 (param->getDefaultValue());
        else if (entry.kind == statereader::Entry::set)
            value = (float) entry.value;

        tree.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", value } }), nullptr);
    }

    apvts.replaceState (tree);
}
} // namespace state
