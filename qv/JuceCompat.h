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
} // namespace qv
