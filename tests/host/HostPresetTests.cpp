// SPDX-License-Identifier: GPL-3.0-or-later
// The factory presets as hosts find and load them. Each .vstpreset file,
// found where hosts look for the vendor and plug-in name that the VST3
// reports, is loaded into the built VST3 by the SDK's own preset reader
// (JUCE's host hands the file to it): the VST3 then holds the table's ten
// values and saves exactly the file's component state, the state it also
// saves when a host sets those values, and whose processor part is the state
// morvane-render --preset NAME works from. Each LV2 preset that
// lilv lists for the plug-in carries the table's ten values by port symbol.

#include "FactoryPresets.h"
#include "HostSupport.h"
#include "PluginProcessor.h"
#include "PresetValues.h"

#include "Lv2UridMap.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <cstring>
#include <map>
#include <optional>

namespace
{
using namespace morvane::presets;

// The folder holding <vendor>/<plug-in>/: the build's, or an installed one
// named by MORVANE_HOST_VST3_PRESETS (the package check sets it).
juce::File vst3PresetRoot()
{
    const auto installed = juce::SystemStats::getEnvironmentVariable ("MORVANE_HOST_VST3_PRESETS", {});
    return installed.isNotEmpty() ? juce::File (installed) : juce::File (MORVANE_PRESETS_DIR).getChildFile ("vst3");
}

// A preset file's parts, read as the format lays them out; nullopt when any
// part is missing or points outside the file.
struct PresetFileParts
{
    juce::String classId;
    juce::MemoryBlock componentState;
};

std::optional<PresetFileParts> readPresetFile (const juce::MemoryBlock& file)
{
    juce::MemoryInputStream in (file, false);
    char tag[4] {}, classId[32] {};
    if (in.read (tag, 4) != 4 || std::memcmp (tag, "VST3", 4) != 0 || in.readInt() != 1 || in.read (classId, 32) != 32)
        return std::nullopt;
    const auto listAt = in.readInt64();
    if (listAt < 48 || ! in.setPosition (listAt) || in.read (tag, 4) != 4 || std::memcmp (tag, "List", 4) != 0)
        return std::nullopt;
    std::optional<PresetFileParts> parts;
    for (auto entries = in.readInt(); entries > 0; --entries)
    {
        if (in.read (tag, 4) != 4)
            return std::nullopt;
        const auto offset = in.readInt64(), size = in.readInt64();
        if (offset < 48 || size < 0 || offset + size > listAt)
            return std::nullopt;
        if (std::memcmp (tag, "Comp", 4) == 0)
            parts = PresetFileParts { juce::String (classId, 32),
                                      juce::MemoryBlock ((const char*) file.getData() + offset, (size_t) size) };
    }
    return parts;
}

// What the VST3 saves as its component state, through JUCE's host.
juce::MemoryBlock savedComponentState (juce::AudioProcessor& plugin)
{
    juce::MemoryBlock state, component;
    plugin.getStateInformation (state);
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
        if (auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());
    return component;
}

// Loads a preset file as JUCE's host does (VST3Client::setPreset, the SDK's reader).
bool loadPresetFile (juce::AudioProcessor& plugin, const juce::MemoryBlock& file)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { loaded = client.setPreset (*file); }
        const juce::MemoryBlock* file = nullptr;
        bool loaded = false;
    } visitor;
    visitor.file = &file;
    if (auto* instance = dynamic_cast<juce::AudioPluginInstance*> (&plugin))
        instance->getExtensions (visitor);
    return visitor.loaded;
}

// The table's values by parameter name, as the in-process processor holds them.
std::map<juce::String, float> expectedValues (const FactoryPreset& preset, juce::MemoryBlock* state = nullptr)
{
    TolvexAudioProcessor processor;
    applyFactoryPreset (processor, preset);
    if (state != nullptr)
        processor.getStateInformation (*state);
    std::map<juce::String, float> values;
    for (const auto& [name, param] : host::parametersByName (processor))
        values[name] = host::plainValue (*param);
    return values;
}
} // namespace

TEST (HostedPresets, EveryVst3PresetLoadsToItsValuesAndState)
{
    auto plugin = host::create (host::Kind::vst3);
    juce::PluginDescription description;
    dynamic_cast<juce::AudioPluginInstance&> (*plugin).fillInPluginDescription (description);
    const auto folder = vst3PresetRoot().getChildFile (description.manufacturerName).getChildFile (description.name);
    std::printf ("[ folder ] %s\n", folder.getFullPathName().toRawUTF8());
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), (int) factoryPresets().size());

    std::optional<juce::String> firstClassId;
    for (const auto& preset : factoryPresets())
    {
        SCOPED_TRACE (preset.name);
        juce::MemoryBlock file, processorState;
        ASSERT_TRUE (folder.getChildFile (juce::String (preset.name) + ".vstpreset").loadFileAsData (file));
        const auto parts = readPresetFile (file);
        ASSERT_TRUE (parts.has_value()) << "not a well-formed preset file";
        firstClassId = firstClassId.value_or (parts->classId);
        EXPECT_EQ (parts->classId, *firstClassId);

        // A fresh instance, so that a preset that fails to load cannot pass with an earlier one's values.
        plugin = host::create (host::Kind::vst3);
        ASSERT_TRUE (loadPresetFile (*plugin, file)) << "the VST3 refused the file";
        const auto expected = expectedValues (preset, &processorState);
        const auto hosted = host::parametersByName (*plugin);
        for (const auto& [name, value] : expected)
        {
            ASSERT_EQ (hosted.count (name), 1u) << name;
            EXPECT_NEAR (host::plainValue (*hosted.at (name)), value, 1.0e-4f) << name;
        }

        // What the VST3 saves after loading is the file's component state,
        // and that begins with the processor's state for the preset's values.
        const auto saved = savedComponentState (*plugin);
        EXPECT_EQ (saved, parts->componentState);

        // It is also what the VST3 saves when a host sets the same values.
        auto set = host::create (host::Kind::vst3);
        host::applySettings (*set, expected);
        EXPECT_EQ (savedComponentState (*set), parts->componentState);
        EXPECT_TRUE (saved.getSize() > processorState.getSize()
                     && std::memcmp (saved.getData(), processorState.getData(), processorState.getSize()) == 0);
    }

    // The plug-in checks the class ID: the same file for another class is refused.
    juce::MemoryBlock file;
    ASSERT_TRUE (
        folder.getChildFile (juce::String (factoryPresets().front().name) + ".vstpreset").loadFileAsData (file));
    static_cast<char*> (file.getData())[8 + 31] ^= 1;
    EXPECT_FALSE (loadPresetFile (*host::create (host::Kind::vst3), file));
}

TEST (HostedPresets, LilvListsEveryLv2PresetWithItsValues)
{
    LilvWorld* world = lilv_world_new();
    auto* bundleUri = lilv_new_file_uri (world, nullptr, (host::lv2Bundle().getFullPathName() + "/").toRawUTF8());
    lilv_world_load_bundle (world, bundleUri);
    lilv_node_free (bundleUri);
    auto* pluginUri = lilv_new_uri (world, host::lv2Uri().toRawUTF8());
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), pluginUri);
    ASSERT_NE (plugin, nullptr);

    auto* presetClass = lilv_new_uri (world, "http://lv2plug.in/ns/ext/presets#Preset");
    auto* label = lilv_new_uri (world, LILV_NS_RDFS "label");
    UridMap urids;
    std::map<juce::String, std::map<juce::String, float>> listed; // label -> port symbol -> value
    auto* related = lilv_plugin_get_related (plugin, presetClass);
    LILV_FOREACH (nodes, i, related)
    {
        const auto* presetNode = lilv_nodes_get (related, i);
        lilv_world_load_resource (world, presetNode);
        auto* labels = lilv_world_find_nodes (world, presetNode, label, nullptr);
        auto* state = lilv_state_new_from_world (world, &urids.feature, presetNode);
        if (labels != nullptr && lilv_nodes_size (labels) == 1 && state != nullptr)
        {
            auto& values = listed[lilv_node_as_string (lilv_nodes_get_first (labels))];
            lilv_state_emit_port_values (
                state,
                [] (const char* symbol, void* data, const void* value, uint32_t size, uint32_t)
                {
                    if (size == sizeof (float))
                        (*static_cast<std::map<juce::String, float>*> (data))[symbol] =
                            *static_cast<const float*> (value);
                },
                &values);
        }
        lilv_state_free (state);
        lilv_nodes_free (labels);
    }
    lilv_nodes_free (related);

    for (const auto& preset : factoryPresets())
    {
        SCOPED_TRACE (preset.name);
        ASSERT_EQ (listed.count (preset.name), 1u) << "lilv lists no preset of that label";
        TolvexAudioProcessor processor;
        const auto& values = listed.at (preset.name);
        EXPECT_EQ (values.size(), 10u);
        for (const auto& [id, value] : presetValues (processor, preset))
        {
            auto* param = processor.parameters.getParameter (id);
            ASSERT_EQ (values.count (id), 1u) << id;
            EXPECT_EQ (values.at (id), param->convertFrom0to1 (param->convertTo0to1 (value))) << id;
        }
    }
    // Besides them, only the wrapper's entry for the plug-in's single program.
    EXPECT_EQ (listed.size(), factoryPresets().size() + 1);
    EXPECT_EQ (listed.count ("Default"), 1u);

    lilv_node_free (label);
    lilv_node_free (presetClass);
    lilv_node_free (pluginUri);
    lilv_world_free (world);
}
