#pragma once

#include "Parameters.h"

#include <array>
#include <stdexcept>
#include <string_view>

/**
    The factory presets, each declared once: the LV2 presets in the bundle and the VST3 preset files are
    made from this table at build time, and command-line tools read it to offer a preset by name. A preset
    is a name, one line saying what it does and what it is for, and a value for every parameter in the
    parameter's own units (a choice as its index), so loading one sets the whole plug-in; none bypasses
    it or starts a learn.

    Presets are data, not a parameter: loading one writes the twelve values as a stored session would,
    the plug-in's program list stays its one program, and a saved session holds values, never a preset.

    Each description promises the peak gain reduction the preset gives on the material it is for, at the
    levels of a typical recording (peaks around -3 dBFS); bench/preset-figures.sh measures every preset
    on the demo loop and on speech against it.
*/
namespace presets
{
struct Preset
{
    const char* name;                         // as hosts list it and as it is asked for by name; also its VST3 file's name
    const char* description;                  // one line
    std::array<float, params::kCount> values; // in the parameter table's order, each in its own units

    /** The value of parameter `id`; an unknown id is a programming error and throws. */
    constexpr float value (std::string_view id) const
    {
        const int i = params::indexOf (id);
        if (i < 0)
            throw std::invalid_argument ("no parameter with that id");
        return values[(size_t) i];
    }
};

/** The index of the choice called `name` of parameter `id`; a name it does not offer stops the build. */
constexpr float choice (std::string_view id, std::string_view name)
{
    const auto& spec = params::kAll[(size_t) params::indexOf (id)];
    for (int i = 0; i < spec.numChoices; ++i)
        if (name == spec.choices[(size_t) i])
            return (float) i;
    throw std::invalid_argument ("no choice with that name");
}

constexpr Preset preset (const char* name, const char* description, const char* style, float thr, float ratio, float att,
                         float rel, float color, float mix, float makeup, float sc, const char* autoGain)
{
    Preset p { name, description, {} };
    auto set = [&p] (std::string_view id, float v) { p.values[(size_t) params::indexOf (id)] = v; };
    set ("bypass", choice ("bypass", "Active"));
    set ("style", choice ("style", style));
    set ("thr", thr);
    set ("ratio", ratio);
    set ("att", att);
    set ("rel", rel);
    set ("color", color);
    set ("mix", mix);
    set ("makeup", makeup);
    set ("sc", sc);
    set ("auto", choice ("auto", autoGain));
    set ("learn", choice ("learn", "Off"));
    return p;
}

// Arguments after the name and description: style, thr dB, ratio :1, att ms, rel ms, color %, mix %,
// makeup dB, sc Hz, auto gain. Every preset leaves Bypass at Active and Learn at Off.
inline constexpr std::array<Preset, 10> kAll {
    // Vox follows the voice's peak level in dB and has no gain ballistics of its own, so words come out even
    // without the pumping a gain-smoothed compressor puts into the pauses. 3:1 from -24 dB takes the loud
    // words down and leaves quiet ones nearly alone; 3 ms lets consonants start crisp, 150 ms recovers
    // between phrases rather than between syllables. The side chain ignores rumble and plosive thumps below
    // 80 Hz. Auto gain brings the level back up; the renderer's loudness stage then sets the delivery level.
    preset ("Podcast Voice", "Vox 3:1: an even spoken voice for podcasts and voice-over, 5-12 dB off the loud words",
            "Vox", -24.0f, 3.0f, 3.0f, 150.0f, 0.0f, 100.0f, 0.0f, 80.0f, "On"),

    // Opto's two-stage release returns fast after a short peak but slowly after a long loud passage, the
    // way an optical cell remembers: phrases are levelled without every syllable being chased. Opto's
    // attack is the setting times the ratio (10 ms x 3 = 30 ms), so note onsets survive. 100 Hz keeps
    // breath pops and low room noise out of the detector. Auto gain overestimates what this gentle a curve
    // takes off, so makeup trims it by 2 dB.
    preset ("Vocal Leveller", "Opto 3:1: smooth, program-dependent levelling for sung or spoken vocals, 4-9 dB",
            "Opto", -22.0f, 3.0f, 10.0f, 300.0f, 0.0f, 100.0f, -2.0f, 100.0f, "On"),

    // The dense, forward voice of radio: Vox at 4:1 from -28 dB holds the voice within a few dB whatever
    // the speaker does, 2 ms and 100 ms keep the level tight, and 25 % colour (3 dB of drive into the soft
    // shaper) thickens it and rounds the peaks the fast attack lets through. 120 Hz in the side chain
    // stops the chest resonance of a close microphone from pulling the level down; 2 dB of makeup on top of
    // auto gain makes up for what the colour takes off the peaks.
    preset ("Broadcast Voice", "Vox 4:1 with some colour: the dense, forward voice of radio, 10-16 dB",
            "Vox", -28.0f, 4.0f, 2.0f, 100.0f, 25.0f, 100.0f, 2.0f, 120.0f, "On"),

    // Bus glue: Clean's RMS detector at a gentle 2:1 with a 30 ms attack lets every hit through and then
    // pulls the decays and the room together; 150 ms release recovers within an eighth note at 120 BPM.
    // The side-chain filter at 60 Hz keeps the kick from ducking the whole kit. Auto gain's estimate
    // (5 dB) is more than the bus loses on average, so makeup trims 2 dB off it.
    preset ("Drum Bus Glue", "Clean 2:1, slow attack: holds a drum bus together and keeps the hits, 2-5 dB",
            "Clean", -20.0f, 2.0f, 30.0f, 150.0f, 0.0f, 100.0f, -2.0f, 60.0f, "On"),

    // Parallel smash: FET at 20:1 from -30 dB with its fastest attack flattens snare or room mics
    // completely, 80 ms release brings the ambience up between hits, and 50 % colour adds the FET shaper's
    // grit. The mix at 40 % blends the crushed signal under the untouched one, so the transients come from
    // the dry path and the sustain from the wet. Auto gain brings the crushed signal back to level first.
    preset ("Parallel Smash", "FET 20:1 crushed with grit, blended at 40 %: snare or room mics, 18-30 dB on the wet",
            "FET", -30.0f, 20.0f, 0.05f, 80.0f, 50.0f, 40.0f, 0.0f, 20.0f, "On"),

    // Bass: Opto at 4:1 holds the notes at one level while the 60 ms effective attack (15 ms x 4) lets
    // each pluck speak; the two-stage release keeps sustained notes from swelling back up. The side-chain
    // filter stays at 20 Hz: the fundamentals are what must be controlled. Makeup trims auto gain by 2 dB.
    preset ("Bass Control", "Opto 4:1, full-range detector: a bass line held steady, each pluck kept, 4-10 dB",
            "Opto", -20.0f, 4.0f, 15.0f, 200.0f, 0.0f, 100.0f, -2.0f, 20.0f, "On"),

    // Acoustic guitar: Clean at 2.5:1 evens strumming and picking, the 8 ms attack keeps the pick's
    // attack, 120 ms follows the rhythm. The side chain ignores the body boom below 80 Hz, which would
    // otherwise duck every low string. Makeup trims auto gain by 2 dB.
    preset ("Acoustic Guitar", "Clean 2.5:1: even strumming and picking with the pick's attack kept, 3-8 dB",
            "Clean", -22.0f, 2.5f, 8.0f, 120.0f, 0.0f, 100.0f, -2.0f, 80.0f, "On"),

    // Mix bus: Clean at 1.5:1 from -16 dB with a slow 30 ms attack and 200 ms release only touches the
    // loudest moments of a full mix and never the transients; 60 Hz keeps the kick and bass from driving
    // it. Auto gain would add 2.7 dB for a dB or two of reduction, so it is off and 1 dB of makeup keeps
    // the loudness where it was.
    preset ("Gentle Mix Bus", "Clean 1.5:1, slow attack: 1-3 dB of cohesion on a full mix",
            "Clean", -16.0f, 1.5f, 30.0f, 200.0f, 0.0f, 100.0f, 1.0f, 60.0f, "Off"),

    // Limiter-like: FET at 20:1 from -6 dB with the fastest attack (0.02 ms x 20 = 0.4 ms) and a 2 dB knee
    // catches peaks and lets everything under -6 dBFS through; 50 ms release recovers before the next
    // beat. Auto gain is off so the ceiling stays put; 3 dB of makeup brings the held peaks up to about -2 dBFS.
    preset ("Brickwall", "FET 20:1 at the fastest attack: limiter-like peak control, 1-4 dB on peaks only",
            "FET", -6.0f, 20.0f, 0.02f, 50.0f, 0.0f, 100.0f, 3.0f, 20.0f, "Off"),

    // Up-front vocal: FET at 6:1 from -22 dB with a 6 ms effective attack (1 ms x 6) and 80 ms release
    // grabs every phrase and brings the breaths and tails up, the aggressive sound of rock and rap vocals;
    // 25 % colour adds the FET shaper's edge. 100 Hz keeps pops out of the detector.
    preset ("Vocal Punch", "FET 6:1 with colour: an aggressive, up-front rock or rap vocal, 8-14 dB",
            "FET", -22.0f, 6.0f, 1.0f, 80.0f, 25.0f, 100.0f, 0.0f, 100.0f, "On"),
};

inline constexpr int kCount = (int) kAll.size();

namespace detail
{
constexpr char lower (char c) noexcept { return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c; }

constexpr bool sameIgnoringCase (std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower (a[i]) != lower (b[i]))
            return false;
    return true;
}

/** A value a host can show: within the parameter's range and on its step. */
constexpr bool onTheParameter (const params::Spec& spec, float v) noexcept
{
    if (! (v >= spec.min && v <= spec.max))
        return false;
    const double steps = ((double) v - (double) spec.min) / (double) spec.step;
    const double nearest = (double) (long long) (steps + 0.5);
    return steps - nearest < 1.0e-3 && nearest - steps < 1.0e-3;
}

/** Printable ASCII without the characters a file name or a shell argument cannot take as they are. */
constexpr bool fitsAFileName (std::string_view name) noexcept
{
    if (name.empty() || name.front() == ' ' || name.back() == ' ' || name.front() == '.' || name.front() == '-')
        return false;
    for (char c : name)
        if (c < ' ' || c > '~' || std::string_view ("/\\:*?\"<>|'`$").find (c) != std::string_view::npos)
            return false;
    return true;
}

constexpr bool tableIsSound() noexcept
{
    for (size_t i = 0; i < kAll.size(); ++i)
    {
        if (! fitsAFileName (kAll[i].name) || std::string_view (kAll[i].description).empty())
            return false;
        for (size_t j = 0; j < i; ++j)
            if (sameIgnoringCase (kAll[i].name, kAll[j].name))
                return false;
        for (size_t k = 0; k < params::kAll.size(); ++k)
            if (! onTheParameter (params::kAll[k], kAll[i].values[k]))
                return false;
    }
    return true;
}
} // namespace detail

// Names unique whatever their case, usable as file names, every value one a host can set.
static_assert (detail::tableIsSound());

/** The preset called `name`, compared ignoring ASCII case ("podcast voice" finds "Podcast Voice"), or nullptr. */
constexpr const Preset* find (std::string_view name) noexcept
{
    for (const auto& p : kAll)
        if (detail::sameIgnoringCase (p.name, name))
            return &p;
    return nullptr;
}
} // namespace presets
