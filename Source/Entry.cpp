#include "Processor.h"
#include "qv/ScaledEditor.h"

namespace
{
/** The processor as the plug-in formats create it: the host receives the window inside the scaled
    shell, built fresh on every request. */
class CompPlugin : public CompProcessor
{
public:
    juce::AudioProcessorEditor* createEditor() override
    {
        return new qv::ScaledEditor (*this, CompProcessor::createEditor());
    }
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CompPlugin();
}
