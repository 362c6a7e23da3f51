#include "qv/Editor.h"
#include "qv/ScaledEditor.h"
#include "Source/Processor.h"
#include "Pictures.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
/** Points HOME at a fresh temporary folder for one test, so the window-size file is never the real one. */
struct TemporaryHome
{
    TemporaryHome()
    {
        if (const char* h = std::getenv ("HOME"))
            saved = h;
        if (const char* x = std::getenv ("XDG_CONFIG_HOME"))
            savedXdg = x;
        folder.createDirectory();
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        unsetenv ("XDG_CONFIG_HOME");
    }

    ~TemporaryHome()
    {
        setenv ("HOME", saved.c_str(), 1);
        if (! savedXdg.empty())
            setenv ("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
        folder.deleteRecursively();
    }

    juce::File file() const { return qv::uiScaleFile(); }

    void store (const juce::MemoryBlock& bytes) const
    {
        file().getParentDirectory().createDirectory();
        file().replaceWithData (bytes.getData(), bytes.getSize());
    }

    void store (const char* text) const { store (juce::MemoryBlock (text, std::strlen (text))); }

    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zi-home", "");
    std::string saved, savedXdg;
};

struct Shell
{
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
        TemporaryHome home;
        if (c.stored != nullptr)
            home.store (c.stored);

        Shell s;
        EXPECT_EQ (s.shell->getWidth(), c.width);
        EXPECT_EQ (s.shell->getHeight(), c.height);
        EXPECT_EQ (s.shell->scaleButton.getButtonText(), c.text);
        EXPECT_EQ (s.shell->scaleButton.getBounds(), juce::Rectangle<int> (c.width - 50, 4, 44, 18));
        EXPECT_EQ (s.shell->content->getBounds(), juce::Rectangle<int> (0, 0, 884, 498));
    }
}

TEST (ScaledEditor, ClicksCycleAndAreRemembered)
{
    TemporaryHome home;
    Shell s;

    const std::pair<const char*, int> steps[] { { "85", 751 }, { "75", 663 }, { "100", 884 } };
    for (auto [stored, width] : steps)
    {
        s.shell->scaleButton.triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        EXPECT_EQ (s.shell->getWidth(), width);

        // Bare digits: no line end, no byte-order mark.
        juce::MemoryBlock bytes;
        ASSERT_TRUE (home.file().loadFileAsData (bytes));
        EXPECT_EQ (bytes.toString(), stored);
        EXPECT_EQ (bytes.getSize(), std::strlen (stored));
    }

    // A new editor opens at the stored size; one already open keeps its own.
    s.shell->scaleButton.triggerClick();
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
    s.shell->content->setSize (800, 400);
    EXPECT_EQ (s.shell->getWidth(), 600);
    EXPECT_EQ (s.shell->getHeight(), 300 + 26);
    EXPECT_EQ (s.shell->scaler.getTransform(), juce::AffineTransform (0.75f, 0.0f, 0.0f, 0.0f, 0.75f, 26.0f));
    // The wrapped editor itself keeps the identity the framework expects of a plug-in editor.
    EXPECT_TRUE (s.shell->content->getTransform().isIdentity());
}

TEST (ScaledEditor, BrokenSettingsStaySilent)
{
    struct Case
    {
        const char* name;
        std::function<void (const TemporaryHome&)> prepare;
    };
    const Case cases[] {
        { "the file is a directory", [] (const TemporaryHome& h) { h.file().createDirectory(); } },
        { "the folder is a file", [] (const TemporaryHome& h) {
             h.file().getParentDirectory().getParentDirectory().createDirectory();
             h.file().getParentDirectory().replaceWithText ("in the way");
         } },
        { "a symlink loop", [] (const TemporaryHome& h) {
             h.file().getParentDirectory().createDirectory();
             h.file().createSymbolicLink (h.file(), true);
         } },
        { "a binary file", [] (const TemporaryHome& h) {
             juce::MemoryBlock bytes (4096);
             for (size_t i = 0; i < bytes.getSize(); ++i)
                 bytes[i] = (char) (i * 37 + 1);
             h.store (bytes);
         } },
        { "a huge file", [] (const TemporaryHome& h) {
             h.file().getParentDirectory().createDirectory();
             juce::FileOutputStream out (h.file());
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

TEST (EditorLayout, AGroupAddsSevenPixelsOfHeight)
{
    CompProcessor p;
    const juce::StringArray plain { "|thr", "ratio", "learn", "auto" };
    const juce::StringArray grouped { "|thr", "ratio", "[learn", "auto]" };
    qv::Editor a (
        p, p.apvts, plain, "T", "GR", [] { return 0.0f; }, 24.0f);
    qv::Editor b (
        p, p.apvts, grouped, "T", "GR", [] { return 0.0f; }, 24.0f);
    EXPECT_GT (a.getHeight(), 220); // above the minimum height, so the difference shows
    EXPECT_EQ (b.getHeight(), a.getHeight() + 7);
}

//==============================================================================
namespace
{
struct NeonEnvironment
{
    NeonEnvironment() { setenv ("QV_NEON", "", 1); }
    ~NeonEnvironment() { unsetenv ("QV_NEON"); }
};

juce::Image paintEditor (qv::Editor& e)
{
    juce::Image image (juce::Image::ARGB, e.getWidth(), e.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    e.paint (g);
    return image;
}
} // namespace

TEST (NeonBackdrop, OnlyWhenAskedFor)
{
    unsetenv ("QV_NEON");
    CompProcessor p;
    qv::Editor plain (
        p, p.apvts, CompProcessor::controlList(), "T", "GR", [] { return 0.0f; }, 24.0f);
    EXPECT_FALSE ((bool) plain.backdrop);
    EXPECT_EQ (paintEditor (plain).getPixelAt (30, 290), qv::kBg);
}

TEST (NeonBackdrop, RenderedOnceAtTwiceTheSizeAndLayered)
{
    NeonEnvironment neon;
    CompProcessor p;
    qv::Editor e (
        p, p.apvts, CompProcessor::controlList(), "T", "GR", [] { return 0.0f; }, 24.0f);
    ASSERT_TRUE ((bool) e.backdrop);
    EXPECT_FALSE (e.backdropImage.isValid());

    const auto first = paintEditor (e);
    ASSERT_TRUE (e.backdropImage.isValid());
    EXPECT_EQ (e.backdropImage.getWidth(), 1768);
    EXPECT_EQ (e.backdropImage.getHeight(), 616);

    // Further paints reuse the same pixels; a new size renders anew.
    const auto* pixels = e.backdropImage.getPixelData();
    paintEditor (e);
    EXPECT_EQ (e.backdropImage.getPixelData(), pixels);
    e.setSize (900, 320);
    paintEditor (e);
    EXPECT_NE (e.backdropImage.getPixelData(), pixels);
    EXPECT_EQ (e.backdropImage.getWidth(), 1800);

    // The violet glow in the bottom-left corner lifts red and blue above the background...
    const auto corner = first.getPixelAt (20, 270);
    EXPECT_GT (corner.getRed(), qv::kBg.getRed() + 6);
    EXPECT_GT (corner.getBlue(), qv::kBg.getBlue() + 6);
    // ...while the halo keeps the logo column's centre dark (the logo is drawn there afterwards, so
    // look just left of the logo, still well inside the halo).
    const auto halo = first.getPixelAt (8, 154);
    EXPECT_LE (std::abs (halo.getRed() - qv::kBg.getRed()), 6);
    EXPECT_LE (std::abs (halo.getBlue() - qv::kBg.getBlue()), 6);
}

TEST (NeonBackdrop, CachedPaintLooksAsItAlwaysHas)
{
    // Reference pictures of the backdrop at 100 % and 85 %, as the editor drew it when it resampled its
    // double-size rendering on every paint. ZI_RECORD_FIXTURES=1 writes them anew.
    NeonEnvironment neon;
    CompProcessor p;
    qv::Editor e (
        p, p.apvts, CompProcessor::controlList(), "T", "GR", [] { return 0.0f; }, 24.0f);

    for (const auto& [scale, name] : { std::pair { 1.0f, "neon-100.png" }, std::pair { 0.85f, "neon-85.png" } })
    {
        SCOPED_TRACE (name);
        juce::Image image (juce::Image::ARGB, juce::roundToInt (884 * scale), juce::roundToInt (308 * scale), true, juce::SoftwareImageType());
        for (int paint = 0; paint < 2; ++paint) // the first paint renders, the second uses the cache
        {
            juce::Graphics g (image);
            g.fillAll (qv::kBg); // opaque, so the PNG holds the pixels exactly
            g.addTransform (juce::AffineTransform::scale (scale));
            e.backdrop (g, { 0, 0, 884, 308 });
        }

        const auto difference = compareWithFixture (image, name);
        ASSERT_TRUE (difference.loaded);
        EXPECT_LE (difference.mean, 1.0) << "largest difference " << difference.largest;
    }
}
