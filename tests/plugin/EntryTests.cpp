#include "tests/Helpers.h"

#include <gtest/gtest.h>

TEST (Entry, HostsGetTheWindowInTheScaledShell)
{
    // What a plug-in format creates: the processor from the entry point, and an editor that is the
    // product's window (panel over graph) inside the scaled shell, at the remembered size.
    TemporaryHome home;
    home.store ("85");
    std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
    ASSERT_NE (dynamic_cast<CompProcessor*> (plugin.get()), nullptr);

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    auto* shell = dynamic_cast<qv::ScaledEditor*> (editor.get());
    ASSERT_NE (shell, nullptr);
    EXPECT_EQ (shell->getBounds(), juce::Rectangle<int> (0, 0, 751, 449));
    EXPECT_EQ (plugin->getActiveEditor(), editor.get());

    auto& window = *shell->content;
    ASSERT_EQ (window.getNumChildComponents(), 2);
    EXPECT_NE (dynamic_cast<qv::Editor*> (window.getChildComponent (0)), nullptr);
    EXPECT_EQ (window.getChildComponent (1)->getBounds(), juce::Rectangle<int> (0, 304, 884, 194));

    // A second request builds a new editor each time the host closed the last one.
    editor.reset();
    std::unique_ptr<juce::AudioProcessorEditor> again (plugin->createEditorIfNeeded());
    EXPECT_NE (dynamic_cast<qv::ScaledEditor*> (again.get()), nullptr);
}
