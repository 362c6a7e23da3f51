// zi-presets: writes the factory presets of Source/Presets.h as the files hosts load presets from.
//
//   zi-presets lv2 BUNDLE URI   BUNDLE/presets.ttl, and the presets added to BUNDLE/manifest.ttl
//   zi-presets vst3 DIR         DIR/<name>.vstpreset for every preset
//   zi-presets list             a line per preset: name, description and the values as id=value, tab-separated
//
// Every preset holds the plug-in's own state block: a processor is set to the preset's values, as a host
// would set them, and saves its state. Loading a preset is then the same restore as reopening a session,
// and a damaged preset file meets the same reader as a damaged session.

#include "Source/Presets.h"
#include "Source/Processor.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <set>

namespace
{
/** The processor's stored state with every parameter at the preset's value. */
juce::MemoryBlock stateOf (const presets::Preset& preset)
{
    CompProcessor processor;
    for (size_t i = 0; i < params::kAll.size(); ++i)
    {
        auto* param = processor.apvts.getParameter (params::kAll[i].id);
        param->setValueNotifyingHost (param->convertTo0to1 (preset.values[i]));
    }

    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

/** The values as a reader of the files would want them: "style Vox, thr -24, ...". */
juce::String valuesText (const presets::Preset& preset, const juce::String& between, const juce::String& separator)
{
    juce::StringArray parts;
    for (size_t i = 0; i < params::kAll.size(); ++i)
    {
        const auto& spec = params::kAll[i];
        const auto v = preset.values[i];
        parts.add (spec.id + between + (spec.isChoice() ? juce::String (spec.choices[(size_t) v]) : juce::String (v)));
    }
    return parts.joinIntoString (separator);
}

bool write (const juce::File& file, const void* data, size_t size)
{
    juce::TemporaryFile temporary (file);
    {
        juce::FileOutputStream out (temporary.getFile());
        if (! out.openedOk() || ! out.write (data, size))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}

bool write (const juce::File& file, const juce::String& text)
{
    return write (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

//==============================================================================
/** A Turtle string literal. */
juce::String literal (const juce::String& text)
{
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

/** The preset's resource: the plug-in's URI, "/presets/" and the name in lower case with dashes. */
juce::String presetUri (const juce::String& pluginUri, const presets::Preset& preset)
{
    juce::String slug;
    for (auto c : juce::String (preset.name).toLowerCase())
        slug << (juce::CharacterFunctions::isLetterOrDigit (c) ? juce::String::charToString (c) : juce::String ("-"));
    return pluginUri + "/presets/" + slug;
}

// Rewritten at every build from here to the end of manifest.ttl, which the framework writes first.
const juce::String manifestMarker = "# Factory presets, from Source/Presets.h by zi-presets.";

int writeLv2 (const juce::File& bundle, const juce::String& pluginUri)
{
    const auto manifest = bundle.getChildFile ("manifest.ttl");
    auto listed = manifest.loadFileAsString();
    if (listed.isEmpty())
    {
        std::fprintf (stderr, "zi-presets: cannot read %s\n", manifest.getFullPathName().toRawUTF8());
        return 1;
    }
    if (listed.contains (manifestMarker))
        listed = listed.upToFirstOccurrenceOf (manifestMarker, false, false);

    const juce::String prefixes = "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                                  "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                                  "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                  "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n";

    // The framework's LV2 wrapper restores a state from this one property: the stored block in base 64.
    const auto stateKey = "<" + pluginUri + ":StateString>";

    juce::String entries, descriptions;
    std::set<juce::String> uris;
    for (const auto& preset : presets::kAll)
    {
        const auto uri = presetUri (pluginUri, preset);
        if (! uris.insert (uri).second)
        {
            std::fprintf (stderr, "zi-presets: two presets would have the resource %s\n", uri.toRawUTF8());
            return 1;
        }

        entries << "<" << uri << ">\n"
                << "\ta pset:Preset ;\n"
                << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
                << "\trdfs:label " << literal (preset.name) << " ;\n"
                << "\trdfs:seeAlso <presets.ttl> .\n\n";

        descriptions << "# " << valuesText (preset, " ", ", ") << "\n"
                     << "<" << uri << ">\n"
                     << "\ta pset:Preset ;\n"
                     << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
                     << "\trdfs:label " << literal (preset.name) << " ;\n"
                     << "\trdfs:comment " << literal (preset.description) << " ;\n"
                     << "\tstate:state [\n"
                     << "\t\t" << stateKey << " " << literal (stateOf (preset).toBase64Encoding()) << "\n"
                     << "\t] .\n\n";
    }

    const auto presetsTtl = bundle.getChildFile ("presets.ttl");
    if (! write (presetsTtl, prefixes + "\n" + descriptions)
        || ! write (manifest, listed.trimEnd() + "\n\n" + manifestMarker + "\n" + prefixes + "\n" + entries))
    {
        std::fprintf (stderr, "zi-presets: cannot write the presets into %s\n", bundle.getFullPathName().toRawUTF8());
        return 1;
    }

    std::printf ("zi-presets: %d LV2 presets in %s\n", presets::kCount, bundle.getFileName().toRawUTF8());
    return 0;
}

//==============================================================================
void appendLittleEndian (juce::MemoryOutputStream& out, juce::int64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.writeByte ((char) ((value >> (8 * i)) & 0xff));
}

/** The component's class id as a .vstpreset names it: 32 hexadecimal digits of its sixteen bytes. The
    framework's VST3 wrapper makes the id of four words, the last two the manufacturer and plug-in codes. */
juce::String componentClassId()
{
    const juce::uint32 words[] { 0xABCDEF01, 0x9182FAEB, (juce::uint32) JucePlugin_ManufacturerCode, (juce::uint32) JucePlugin_PluginCode };
    juce::String id;
    for (auto w : words)
        id << juce::String::toHexString ((juce::int64) w).paddedLeft ('0', 8).toUpperCase();
    return id;
}

/** A VST3 preset file: the header, the component's state as the one data chunk, and the chunk list. */
juce::MemoryBlock vstPreset (const juce::MemoryBlock& state)
{
    constexpr int headerSize = 4 + 4 + 32 + 8;
    juce::MemoryOutputStream out;
    out.write ("VST3", 4);
    appendLittleEndian (out, 1, 4); // format version
    out.write (componentClassId().toRawUTF8(), 32);
    appendLittleEndian (out, headerSize + (juce::int64) state.getSize(), 8); // where the chunk list starts

    out.write (state.getData(), state.getSize());

    out.write ("List", 4);
    appendLittleEndian (out, 1, 4);
    out.write ("Comp", 4);
    appendLittleEndian (out, headerSize, 8);
    appendLittleEndian (out, (juce::int64) state.getSize(), 8);
    return out.getMemoryBlock();
}

int writeVst3 (const juce::File& dir)
{
    if (! dir.createDirectory())
    {
        std::fprintf (stderr, "zi-presets: cannot make %s\n", dir.getFullPathName().toRawUTF8());
        return 1;
    }

    for (const auto& preset : presets::kAll)
    {
        const auto file = dir.getChildFile (juce::String (preset.name) + ".vstpreset");
        const auto data = vstPreset (stateOf (preset));
        if (! write (file, data.getData(), data.getSize()))
        {
            std::fprintf (stderr, "zi-presets: cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
    }

    std::printf ("zi-presets: %d VST3 presets in %s\n", presets::kCount, dir.getFullPathName().toRawUTF8());
    return 0;
}

int list()
{
    for (const auto& preset : presets::kAll)
        std::printf ("%s\t%s\t%s\n", preset.name, preset.description, valuesText (preset, "=", " ").toRawUTF8());
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    const juce::String command = argc > 1 ? argv[1] : "";

    if (command == "lv2" && argc == 4)
        return writeLv2 (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]), argv[3]);
    if (command == "vst3" && argc == 3)
        return writeVst3 (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    if (command == "list" && argc == 2)
        return list();

    std::fprintf (stderr, "usage: zi-presets lv2 BUNDLE URI\n"
                          "       zi-presets vst3 DIR\n"
                          "       zi-presets list\n");
    return 2;
}
