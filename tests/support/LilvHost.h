// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the test LV2 hosts share, done the way a plain lilv host does it:
// loading a bundle, the features passed at instantiation, and connecting the
// ports.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A bundle loaded into a lilv world of its own, and the plug-in of the given
// URI in it (null when the bundle does not describe it). Nodes made with
// uri() live as long as the world.
class LilvBundle
{
public:
    LilvBundle (const std::string& directory, const char* pluginUri)
    {
        const auto path = directory + "/";
        LilvNode* bundle = lilv_new_file_uri (world, nullptr, path.c_str());
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);
        LilvNode* uriNode = lilv_new_uri (world, pluginUri);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);
        lilv_node_free (uriNode);
    }
    ~LilvBundle()
    {
        for (auto* node : nodes)
            lilv_node_free (node);
        lilv_world_free (world);
    }
    LilvBundle (const LilvBundle&) = delete;
    LilvBundle& operator= (const LilvBundle&) = delete;

    LilvNode* uri (const char* text) { return nodes.emplace_back (lilv_new_uri (world, text)); }

    LilvWorld* const world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;

private:
    std::vector<LilvNode*> nodes;
};

// The features a plain host passes at instantiation: the URID map, the
// largest block as an option, and the promise of bounded block lengths.
// list() is the null-terminated array lilv_plugin_instantiate takes; it
// points into this object, which therefore does not move.
class PlainHostFeatures
{
public:
    PlainHostFeatures (LV2_URID_Map& urids, int32_t maxBlockLength)
        : maxBlock (maxBlockLength),
          options { { LV2_OPTIONS_INSTANCE, 0, urids.map (urids.handle, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
                      urids.map (urids.handle, LV2_ATOM__Int), &maxBlock },
                    { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } },
          map { LV2_URID__map, &urids },
          optionsFeature { LV2_OPTIONS__options, options },
          bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr }
    {
    }
    PlainHostFeatures (const PlainHostFeatures&) = delete;
    PlainHostFeatures& operator= (const PlainHostFeatures&) = delete;

    const LV2_Feature* const* list() const noexcept { return features; }

private:
    int32_t maxBlock;
    LV2_Options_Option options[2];
    LV2_Feature map, optionsFeature, bounded;
    const LV2_Feature* features[4] { &map, &optionsFeature, &bounded, nullptr };
};

// A port's default value, as its description gives it; 0 where it gives none.
inline float portDefault (const LilvPlugin* plugin, const LilvPort* port)
{
    LilvNode* def = nullptr;
    lilv_port_get_range (plugin, port, &def, nullptr, nullptr);
    const float value = def != nullptr ? lilv_node_as_float (def) : 0.0f;
    lilv_node_free (def);
    return value;
}

// Connects every port of an instance of the bundle's plug-in: each audio port
// to audioPort (isInput, n, portIndex), n counting the ports of its direction
// from 0; the atom input and output ports to atomIn and atomOut; every other
// (control) port to its entry of controls (one per port), set to the port's
// default value. Returns how many audio inputs and outputs there are.
template <typename AudioPort>
std::pair<int, int> connectPorts (LilvBundle& bundle, LilvInstance* instance, AudioPort&& audioPort, void* atomIn,
                                  void* atomOut, std::vector<float>& controls)
{
    const LilvPlugin* plugin = bundle.plugin;
    const LilvNode* audioClass = bundle.uri (LV2_CORE__AudioPort);
    const LilvNode* atomClass = bundle.uri (LV2_ATOM__AtomPort);
    const LilvNode* inputClass = bundle.uri (LV2_CORE__InputPort);
    int audioIn = 0, audioOut = 0;
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
        const bool isInput = lilv_port_is_a (plugin, port, inputClass);
        void* data = nullptr;
        if (lilv_port_is_a (plugin, port, audioClass))
        {
            int& count = isInput ? audioIn : audioOut;
            data = audioPort (isInput, count++, i);
        }
        else if (lilv_port_is_a (plugin, port, atomClass))
        {
            data = isInput ? atomIn : atomOut;
        }
        else
        {
            controls[i] = portDefault (plugin, port);
            data = &controls[i];
        }
        lilv_instance_connect_port (instance, i, data);
    }
    return { audioIn, audioOut };
}
