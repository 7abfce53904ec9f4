// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the factory presets (FactoryPresets.cpp) in every format, at build time:
//   OUT/state/<name>.preset                          the processor's state, as the Standalone and
//                                                    morvane-render --preset load it
//   OUT/vst3/<vendor>/<plug-in>/<name>.vstpreset     VST3 preset files, vendor and plug-in name as
//                                                    the built VST3's factory reports them
//   OUT/lv2/presets.ttl, OUT/lv2/manifest.ttl        the LV2 presets (port values by symbol) and
//                                                    their manifest entries
//   OUT/values.txt                                   for the host checks: one line per preset, its
//                                                    name, LV2 URI and "id=value" for every port
// Usage: morvane_factory_presets OUT LV2-URI VST3-MODULE
// The VST3 module (the built bundle's shared library) is opened to read its
// class ID, vendor and name: a preset file names the class it belongs to.

#include "PluginProcessor.h"
#include "PresetValues.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <dlfcn.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace
{
using namespace morvane::presets;

struct Vst3Identity
{
    juce::String classId; // 32 hex digits, as in a preset file's header
    juce::String vendor, name;
};

// The audio component's class as the built VST3's factory reports it. The
// module is opened as a host opens it (ModuleEntry before the factory).
Vst3Identity readVst3Identity (const juce::File& module)
{
    using namespace Steinberg;
    void* handle = dlopen (module.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        throw std::runtime_error ("cannot open the VST3 module " + module.getFullPathName().toStdString());

    auto* entry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry"));
    auto* exit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit"));
    auto* getFactory = reinterpret_cast<IPluginFactory*(PLUGIN_API*) ()> (dlsym (handle, "GetPluginFactory"));
    if (entry == nullptr || exit == nullptr || getFactory == nullptr || ! entry (handle))
        throw std::runtime_error ("the VST3 module has no usable entry points");

    std::optional<Vst3Identity> identity;
    if (auto* factory = getFactory())
    {
        PFactoryInfo factoryInfo {};
        factory->getFactoryInfo (&factoryInfo);
        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            PClassInfo info {};
            if (factory->getClassInfo (i, &info) != kResultOk || std::strcmp (info.category, kVstAudioEffectClass) != 0)
                continue;
            // Outside Windows a class ID's bytes are in the order of its text form.
            juce::String hex;
            for (auto byte : info.cid)
                hex << juce::String::toHexString ((int) (unsigned char) byte).paddedLeft ('0', 2);
            identity = Vst3Identity { hex.toUpperCase(), juce::String (factoryInfo.vendor), juce::String (info.name) };
        }
        factory->release();
    }
    exit();
    dlclose (handle);

    if (! identity || identity->vendor.isEmpty() || identity->name.isEmpty())
        throw std::runtime_error ("the VST3 module's factory names no audio component with a vendor and a name");
    return *identity;
}

// The component state the VST3 wrapper saves: the processor's state, then
// JUCE's private section (the wrapper's own Bypass, off) framed by its size
// and name, exactly as JuceVST3Component::getStateInformation writes it.
juce::MemoryBlock vst3ComponentState (const juce::MemoryBlock& processorState)
{
    static constexpr const char* privateDataName = "JUCEPrivateData";
    juce::MemoryOutputStream extra;
    extra.writeInt64 (0);
    juce::ValueTree privateData (privateDataName);
    privateData.setProperty ("Bypass", juce::var (false), nullptr);
    privateData.writeToStream (extra);
    extra.writeInt64 ((juce::int64) (extra.getDataSize() - sizeof (juce::int64)));
    extra << privateDataName;

    auto state = processorState;
    state.append (extra.getData(), extra.getDataSize());
    return state;
}

// A VST3 preset file: header ("VST3", version 1, the class ID, the chunk
// list's offset), the component state chunk, then the chunk list naming it.
juce::MemoryBlock vstPresetFile (const juce::String& classId, const juce::MemoryBlock& componentState)
{
    constexpr juce::int64 headerSize = 4 + 4 + 32 + 8;
    jassert (classId.length() == 32);
    juce::MemoryOutputStream out;
    out.write ("VST3", 4);
    out.writeInt (1);
    out.write (classId.toRawUTF8(), 32);
    out.writeInt64 (headerSize + (juce::int64) componentState.getSize());
    out << componentState;
    out.write ("List", 4);
    out.writeInt (1);
    out.write ("Comp", 4);
    out.writeInt64 (headerSize);
    out.writeInt64 ((juce::int64) componentState.getSize());
    return out.getMemoryBlock();
}

// The shortest decimal text that reads back as this float, as a Turtle decimal.
juce::String turtleNumber (float value)
{
    char text[32] {};
    const auto end = std::to_chars (std::begin (text), std::end (text), value).ptr;
    juce::String s (text, (size_t) (end - text));
    return s.containsAnyOf (".eE") ? s : s + ".0";
}

juce::String turtleString (const juce::String& text)
{
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

void write (const juce::File& file, const void* data, size_t size)
{
    if (! file.getParentDirectory().createDirectory() || ! file.replaceWithData (data, size))
        throw std::runtime_error ("cannot write " + file.getFullPathName().toStdString());
}

void write (const juce::File& file, const juce::String& text)
{
    write (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: %s OUT LV2-URI VST3-MODULE\n", argv[0]);
        return 2;
    }
    try
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        const juce::File out (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
        const juce::String pluginUri (argv[2]);
        const auto vst3 = readVst3Identity (juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]));

        // Presets renamed or removed leave nothing behind.
        juce::String valuesText;
        for (auto folder : { "state", "vst3", "lv2" })
            out.getChildFile (folder).deleteRecursively();

        const juce::String prefixes = "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
                                      "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                      "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
        juce::String manifest = "\n# The factory presets (written by morvane_factory_presets)\n" + prefixes;
        juce::String presetsTtl = "# SPDX-License-Identifier: GPL-3.0-or-later\n"
                                  "# The factory presets, written by morvane_factory_presets from its table.\n"
                                  + prefixes;

        for (const auto& preset : factoryPresets())
        {
            TolvexAudioProcessor processor;
            applyFactoryPreset (processor, preset);
            juce::MemoryBlock state;
            processor.getStateInformation (state);

            write (out.getChildFile ("state").getChildFile (juce::String (preset.name) + ".preset"), state.getData(),
                   state.getSize());

            const auto file = vstPresetFile (vst3.classId, vst3ComponentState (state));
            write (out.getChildFile ("vst3")
                       .getChildFile (vst3.vendor)
                       .getChildFile (vst3.name)
                       .getChildFile (juce::String (preset.name) + ".vstpreset"),
                   file.getData(), file.getSize());

            const auto presetUri = pluginUri + "/presets/" + presetSlug (preset);
            const auto uri = "<" + presetUri + ">";
            valuesText << preset.name << "\t" << presetUri;
            manifest << "\n"
                     << uri << "\n    a pset:Preset ;\n    lv2:appliesTo <" << pluginUri
                     << "> ;\n    rdfs:seeAlso <presets.ttl> .\n";

            presetsTtl << "\n"
                       << uri << "\n    a pset:Preset ;\n    lv2:appliesTo <" << pluginUri << "> ;\n    rdfs:label "
                       << turtleString (preset.name) << " ;\n    rdfs:comment " << turtleString (preset.purpose)
                       << " ;\n    lv2:port";
            // Each port's value as the parameter holds it (snapped to its step).
            const auto values = presetValues (processor, preset);
            for (size_t i = 0; i < values.size(); ++i)
            {
                const auto& [id, value] = values[i];
                auto* param = processor.parameters.getParameter (id);
                const auto held = param->convertFrom0to1 (param->convertTo0to1 (value));
                presetsTtl << (i == 0 ? " " : " ,\n        ") << "[ lv2:symbol " << turtleString (id)
                           << " ; pset:value " << turtleNumber (held) << " ]";
                valuesText << "\t" << id << "=" << turtleNumber (held);
            }
            presetsTtl << " .\n";
            valuesText << "\n";
        }

        write (out.getChildFile ("lv2").getChildFile ("presets.ttl"), presetsTtl);
        write (out.getChildFile ("lv2").getChildFile ("manifest.ttl"), manifest);
        write (out.getChildFile ("values.txt"), valuesText);
        return 0;
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "morvane_factory_presets: %s\n", e.what());
        return 1;
    }
}
