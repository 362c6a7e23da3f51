/*
 * Opens the product's editor inside qv::ScaledEditor and checks how the stored percentage becomes
 * window size, button text and transform, and how clicks write it back. The wrapped editor keeps
 * its own 884 x 498 layout; the shell scales it and adds a bar of 26 unscaled pixels on top. Each
 * test makes a TemporaryHome before its Shell, because the stored size is already in effect once
 * the shell is constructed. Clicks arrive through the message loop, so it has to run before their
 * result can be read.
 */
#include "tests/Helpers.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
/** The product's window in the shell, as a host receives it. */
struct Shell
{
    // Declared before the shell so that it is destroyed after the editor that refers to it.
    CompProcessor processor;
    std::unique_ptr<qv::ScaledEditor> shell { std::make_unique<qv::ScaledEditor> (processor, processor.createEditor()) };
};
} // namespace

TEST (ScaledEditor, FileLivesUnderTheUsersSettings)
{
    TemporaryHome home;
    EXPECT_EQ (qv::uiScaleFile().getFullPathName(),
               home.folder.getChildFile (".config/Application Support/Quorvel Audio/window-size.txt").getFullPathName());
}

TEST (ScaledEditor, StoredValueGivesSizeAndText)
{
    struct Case
    {
        const char* stored; // nullptr: no file
        int width, height;
        const char* text;
    };
    // Only the scaled part is rounded: at 85 the height is 498 x 0.85 = 423.3, so 423 + 26 = 449;
    // at 75 it is 373.5, so 374 + 26 = 400. The leading whole number counts, which makes "85.9" 85
    // but "0.85" 0, and a value that is no offered size falls back to 100.
    const Case cases[] {
        { nullptr, 884, 524, "100%" },
        { "100", 884, 524, "100%" },
        { "85", 751, 449, "85%" },
        { " 85\n", 751, 449, "85%" },
        { "85%", 751, 449, "85%" },
        { "85.9", 751, 449, "85%" },
        { "0.85", 884, 524, "100%" },
        { "75", 663, 400, "75%" },
        { "", 884, 524, "100%" },
        { "garbage", 884, 524, "100%" },
        { "-85", 884, 524, "100%" },
        { "99999999999999999999999", 884, 524, "100%" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored == nullptr ? "missing" : c.stored);
        // A fresh home for each case keeps one case's file from reaching the next.
        TemporaryHome home;
        if (c.stored != nullptr)
            home.store (c.stored);

        Shell s;
        EXPECT_EQ (s.shell->getWidth(), c.width);
        EXPECT_EQ (s.shell->getHeight(), c.height);
        EXPECT_EQ (s.shell->scaleButton.getButtonText(), c.text);
        // The button stays unscaled at the bar's right end: at width 751 it spans 701 to 745,
        // leaving 6 pixels beside it.
        EXPECT_EQ (s.shell->scaleButton.getBounds(), juce::Rectangle<int> (c.width - 50, 4, 44, 18));
        EXPECT_EQ (s.shell->content->getBounds(), juce::Rectangle<int> (0, 0, 884, 498));
    }
}

TEST (ScaledEditor, ClicksCycleAndAreRemembered)
{
    TemporaryHome home;
    Shell s;

    // With no file the shell opens at 100, so three clicks go once round the cycle and end where
    // they began.
    const std::pair<const char*, int> steps[] { { "85", 751 }, { "75", 663 }, { "100", 884 } };
    for (auto [stored, width] : steps)
    {
        s.shell->scaleButton.triggerClick();
        // triggerClick() only posts the click; the size and the file change when the loop delivers
        // it.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        EXPECT_EQ (s.shell->getWidth(), width);

        // Bare digits: no line end, no byte-order mark.
        juce::MemoryBlock bytes;
        ASSERT_TRUE (home.file().loadFileAsData (bytes));
        EXPECT_EQ (bytes.toString(), stored);
        // The length is checked as well, since comparing text alone could miss a trailing zero
        // byte.
        EXPECT_EQ (bytes.getSize(), std::strlen (stored));
    }

    // A new editor opens at the stored size; one already open keeps its own.
    s.shell->scaleButton.triggerClick();
    // The loop above ended at 100, so this click stores 85 and the next editor opens at 751.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    Shell other;
    EXPECT_EQ (other.shell->getWidth(), 751);
    s.shell->scaleButton.triggerClick(); // 75 % in the file now
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (other.shell->getWidth(), 751);
    EXPECT_EQ (Shell().shell->getWidth(), 663);
}

TEST (ScaledEditor, FollowsTheWrappedEditorsOwnSizeChanges)
{
    TemporaryHome home;
    home.store ("75");
    Shell s;
    // Resizes the inner editor directly, as it might do itself; the shell must follow with 800 x
    // 0.75 = 600 and 400 x 0.75 = 300 plus the bar.
    s.shell->content->setSize (800, 400);
    EXPECT_EQ (s.shell->getWidth(), 600);
    EXPECT_EQ (s.shell->getHeight(), 300 + 26);
    // Scales first, then moves down by the unscaled bar: content y = 100 lands at 75 + 26 = 101.
    EXPECT_EQ (s.shell->scaler.getTransform(), juce::AffineTransform (0.75f, 0.0f, 0.0f, 0.0f, 0.75f, 26.0f));
    // The wrapped editor itself keeps the identity the framework expects of a plug-in editor.
    EXPECT_TRUE (s.shell->content->getTransform().isIdentity());
}

TEST (ScaledEditor, BrokenSettingsStaySilent)
{
    struct Case
    {
        const char* name;
        // Runs before the shell is built, so the obstacle is in place for both the first read and
        // the later write.
        std::function<void (const TemporaryHome&)> prepare;
    };
    const Case cases[] {
        { "the file is a directory", [] (const TemporaryHome& h) { h.file().createDirectory(); } },
        { "the folder is a file", [] (const TemporaryHome& h) {
             // Only the grandparent becomes a real folder; a plain file then takes the settings
             // folder's name, so nothing can be created beneath it.
             h.file().getParentDirectory().getParentDirectory().createDirectory();
             h.file().getParentDirectory().replaceWithText ("in the way");
         } },
        { "a symlink loop", [] (const TemporaryHome& h) {
             h.file().getParentDirectory().createDirectory();
             // The link points to itself, so opening it can never reach a file.
             h.file().createSymbolicLink (h.file(), true);
         } },
        { "a binary file", [] (const TemporaryHome& h) {
             juce::MemoryBlock bytes (4096);
             // 37 is odd, so the sequence 1, 38, 75 and onwards passes through all 256 byte
             // values, zero included.
             for (size_t i = 0; i < bytes.getSize(); ++i)
                 bytes[i] = (char) (i * 37 + 1);
             h.store (bytes);
         } },
        { "a huge file", [] (const TemporaryHome& h) {
             // The output stream does not create missing folders, so the parent must exist first.
             h.file().getParentDirectory().createDirectory();
             juce::FileOutputStream out (h.file());
             // 1023 letters and a line end make 1024 bytes a line.
             const juce::String line = juce::String::repeatedString ("x", 1023) + "\n";
             for (int i = 0; i < 32 * 1024; ++i) // 32 MiB
                 out << line;
         } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TemporaryHome home;
        c.prepare (home);

        Shell s;
        EXPECT_EQ (s.shell->getWidth(), 884);
        EXPECT_EQ (s.shell->scaleButton.getButtonText(), "100%");

        // A click still changes the open editor, whether or not the file could be written.
        s.shell->scaleButton.triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        EXPECT_EQ (s.shell->getWidth(), 751);
        EXPECT_EQ (s.shell->scaleButton.getButtonText(), "85%");
    }
}
