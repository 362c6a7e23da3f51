#pragma once

// The few places where this code base meets an API that differs between JUCE 7 (what Debian ships)
// and JUCE 8. Moving to JUCE 8 means changing this file only.

#include <juce_audio_processors/juce_audio_processors.h>

namespace qv
{
#if JUCE_MAJOR_VERSION >= 8
/** JUCE 8 asks the processor for its VST3 extensions through AudioProcessor::getVST3ClientExtensions(). */
struct VST3ExtensionsFromMember
{
};
#else
/** JUCE 7's VST3 wrapper finds the extensions by casting the processor itself; this forwards every
    call to the object the processor names in getVST3ClientExtensions(), as JUCE 8 does. */
struct VST3ExtensionsFromMember : public juce::VST3ClientExtensions
{
    virtual juce::VST3ClientExtensions* getVST3ClientExtensions() = 0;

    int32_t queryIEditController (const Steinberg::TUID iid, void** obj) override
    {
        if (auto* e = getVST3ClientExtensions())
            return e->queryIEditController (iid, obj);
        *obj = nullptr;
        return -1;
    }

    int32_t queryIAudioProcessor (const Steinberg::TUID iid, void** obj) override
    {
        if (auto* e = getVST3ClientExtensions())
            return e->queryIAudioProcessor (iid, obj);
        *obj = nullptr;
        return -1;
    }

    void setIComponentHandler (Steinberg::FUnknown* handler) override
    {
        if (auto* e = getVST3ClientExtensions())
            e->setIComponentHandler (handler);
    }

    void setIHostApplication (Steinberg::FUnknown* host) override
    {
        if (auto* e = getVST3ClientExtensions())
            e->setIHostApplication (host);
    }

    bool getPluginHasMainInput() const override
    {
        if (auto* e = const_cast<VST3ExtensionsFromMember*> (this)->getVST3ClientExtensions())
            return e->getPluginHasMainInput();
        return true;
    }
};
#endif
} // namespace qv

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace qv
{
/** A font of the framework's default typeface at a height, plain or bold (JUCE 8: juce::FontOptions). */
inline juce::Font makeFont (float height, bool bold = false)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, bold ? juce::Font::bold : juce::Font::plain));
#else
    return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain);
#endif
}

/** Width of a single line of text in a font (JUCE 8: GlyphArrangement::getStringBounds). */
inline float textWidth (const juce::Font& font, const juce::String& text)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::GlyphArrangement::getStringBounds (font, text).getWidth();
#else
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true).getWidth();
#endif
}

/** The current state of JUCE's software renderer (every Linux window, every image) behind `g`,
    reached through the renderer's own class; nothing for other contexts. */
inline juce::RenderingHelpers::SoftwareRendererSavedState* softwareState (juce::Graphics& g)
{
    struct Reader : juce::LowLevelGraphicsSoftwareRenderer
    {
        static juce::RenderingHelpers::SoftwareRendererSavedState* of (juce::LowLevelGraphicsSoftwareRenderer& r)
        {
            return (r.*(&Reader::stack)).operator->();
        }
    };

    if (auto* software = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext()))
        return Reader::of (*software);
    return nullptr;
}

/** The transform from user space to the device's pixels in force in `g`, where the context can tell
    (the software renderer). Lets a component draw an image of its own exactly onto the device's
    pixel grid. */
inline std::optional<juce::AffineTransform> deviceTransform (juce::Graphics& g)
{
    if (auto* state = softwareState (g))
        return state->transform.getTransform();
    return std::nullopt;
}

/** Where the software renderer draws in `g`: its image, and the rectangles of the device's pixels
    its clip lets through (none, where everything is clipped away). Nothing for other contexts, or
    where the clip is not a set of rectangles. Lets a component that paints opaque pixels of its own
    on the device's pixel grid put them in place, inside the clip, instead of drawing an image. */
struct SoftwareTarget
{
    juce::Image image;
    juce::RectangleList<int> clip;
};

inline std::optional<SoftwareTarget> softwareTarget (juce::Graphics& g)
{
    using Regions = juce::RenderingHelpers::ClipRegions<juce::RenderingHelpers::SoftwareRendererSavedState>;
    auto* state = softwareState (g);
    if (state == nullptr)
        return std::nullopt;
    if (state->clip == nullptr)
        return SoftwareTarget { state->image, {} };
    if (auto* rectangles = dynamic_cast<Regions::RectangleListRegion*> (state->clip.get()))
        return SoftwareTarget { state->image, rectangles->clip };
    return std::nullopt;
}
} // namespace qv
