#pragma once

#include "Engine.h"

#include <array>
#include <charconv>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

/**
    The twelve parameters, each declared once: the host's layout, the engine's per-block read, the
    command-line tools and the tests are all made from this table. The order is the host's parameter
    order; the identifiers are the keys of automation and of stored sessions, so they never change.

    Float parameters show their value with as many decimals as their step has and carry their unit as a
    label; a choice shows its name. No parameter has a text function of its own.
*/
namespace params
{
struct Spec
{
    const char* id;
    const char* name;

    // Floats: the range in the parameter's own units. Choices: 0 .. count - 1, step 1, skew 1.
    float min, max, step, skew;
    float def;         // a choice's default is its index
    const char* label; // floats only

    std::array<const char*, 4> choices; // the first `numChoices` are used
    int numChoices;

    float CompEngine::Settings::*setting; // where the engine reads it

    constexpr bool isChoice() const noexcept { return numChoices > 0; }
};

using S = CompEngine::Settings;

constexpr Spec floatParam (const char* id, const char* name, float min, float max, float step, float skew,
                           float def, const char* label, float S::*setting)
{
    return { id, name, min, max, step, skew, def, label, {}, 0, setting };
}

constexpr Spec choiceParam (const char* id, const char* name, std::array<const char*, 4> choices, int count,
                            int def, float S::*setting)
{
    return { id, name, 0.0f, (float) (count - 1), 1.0f, 1.0f, (float) def, "", choices, count, setting };
}

inline constexpr std::array<Spec, 12> kAll {
    choiceParam ("bypass", "Bypass", { "Active", "Bypass" }, 2, 0, &S::bypass),
    choiceParam ("style", "Style", { "Clean", "Vox", "Opto", "FET" }, 4, 0, &S::style),
    floatParam ("thr", "Threshold", -60.0f, 0.0f, 0.1f, 1.0f, -18.0f, "dB", &S::thr),
    floatParam ("ratio", "Ratio", 1.0f, 20.0f, 0.1f, 0.45f, 3.0f, ":1", &S::ratio),
    floatParam ("att", "Attack", 0.02f, 200.0f, 0.01f, 0.3f, 4.0f, "ms", &S::att),
    floatParam ("rel", "Release", 10.0f, 2000.0f, 1.0f, 0.4f, 150.0f, "ms", &S::rel),
    floatParam ("color", "Color", 0.0f, 100.0f, 1.0f, 1.0f, 0.0f, "%", &S::color),
    floatParam ("mix", "Mix", 0.0f, 100.0f, 1.0f, 1.0f, 100.0f, "%", &S::mix),
    floatParam ("makeup", "Makeup", -12.0f, 24.0f, 0.1f, 1.0f, 0.0f, "dB", &S::makeup),
    floatParam ("sc", "SC HPF", 20.0f, 400.0f, 1.0f, 0.5f, 20.0f, "Hz", &S::sc),
    choiceParam ("auto", "Auto Gain", { "Off", "On" }, 2, 1, &S::autoGain),
    choiceParam ("learn", "Learn", { "Off", "On" }, 2, 0, &S::learn),
};

inline constexpr int kCount = (int) kAll.size();

/** Position of `id` in the table, or -1. */
constexpr int indexOf (std::string_view id) noexcept
{
    for (int i = 0; i < kCount; ++i)
        if (id == kAll[(size_t) i].id)
            return i;
    return -1;
}

/** The decimals a float parameter shows its value with: as many as its step has (a choice: none). */
inline int decimals (const Spec& spec) noexcept
{
    int places = 7;
    if (! spec.isChoice())
    {
        auto v = (long long) (spec.step * 1.0e7 + 0.5);
        while (v % 10 == 0 && places > 0)
        {
            v /= 10;
            --places;
        }
    }
    return spec.isChoice() ? 0 : places;
}

/** The entry for `id`; an unknown id is a programming error and throws. */
inline const Spec& get (std::string_view id)
{
    const int i = indexOf (id);
    if (i < 0)
        throw std::invalid_argument ("no parameter '" + std::string (id) + "'");
    return kAll[(size_t) i];
}
/** Text as one value in a parameter's units: an optional sign, decimals and an exponent, nothing around
    it but spaces and tabs ("--24", "1-2" and "-24e" are not numbers), read the same in every locale.
    Infinities and NaN pass; ranges are the caller's to check. */
inline std::optional<double> parseNumber (std::string_view text)
{
    const auto first = text.find_first_not_of (" \t");
    if (first == std::string_view::npos)
        return std::nullopt;
    text = text.substr (first, text.find_last_not_of (" \t") - first + 1);
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+')
        text.remove_prefix (1);
    double value = 0.0;
    const auto [end, ec] = std::from_chars (text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}
} // namespace params
