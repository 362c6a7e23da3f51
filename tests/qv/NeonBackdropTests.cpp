#include "tests/Helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
struct NeonEnvironment
{
    NeonEnvironment() { setenv ("QV_NEON", "", 1); }
    ~NeonEnvironment() { unsetenv ("QV_NEON"); }
};
} // namespace

TEST (NeonBackdrop, OnlyWhenAskedFor)
{
    unsetenv ("QV_NEON");
    CompProcessor p;
    qv::Editor plain (
        p, p.apvts, CompProcessor::controlList(), "T", "GR", [] { return 0.0f; }, 24.0f);
    EXPECT_FALSE ((bool) plain.backdrop);
    EXPECT_EQ (paintedAlone (plain).getPixelAt (30, 290), qv::kBg);
}

TEST (NeonBackdrop, RenderedOnceAtTwiceTheSizeAndLayered)
{
    NeonEnvironment neon;
    CompProcessor p;
    qv::Editor e (
        p, p.apvts, CompProcessor::controlList(), "T", "GR", [] { return 0.0f; }, 24.0f);
    ASSERT_TRUE ((bool) e.backdrop);
    EXPECT_FALSE (e.backdropImage.isValid());

    const auto first = paintedAlone (e);
    ASSERT_TRUE (e.backdropImage.isValid());
    EXPECT_EQ (e.backdropImage.getWidth(), 1768);
    EXPECT_EQ (e.backdropImage.getHeight(), 616);

    // Further paints reuse the same pixels; a new size renders anew.
    const auto* pixels = e.backdropImage.getPixelData();
    paintedAlone (e);
    EXPECT_EQ (e.backdropImage.getPixelData(), pixels);
    e.setSize (900, 320);
    paintedAlone (e);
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
