// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <span>
#include <string_view>

// The factory presets. This table needs nothing else (the help text and the
// manual page list it); PresetValues.h applies a preset to the processor.
namespace morvane::presets
{
// One factory preset: a name and a value for each of the ten parameters, in
// the parameters' own units (as the editor and `morvane-render --set` show
// them). Ids, ranges and defaults are the parameters' own (Source/Parameters,
// the processor's layout); the table holds values only.
struct FactoryPreset
{
    const char* name;    // shown in the hosts' preset menus; also the name of its VST3 and state files
    const char* purpose; // one line for the README and --list-presets
    float delay, lfo;
    bool sync;
    float width, speed;
    const char* speedSynced; // a note label of the synced speed, as the editor shows it ("1/4 D")
    float feedback, color, mix, output;
};

// The factory presets, in menu order.
std::span<const FactoryPreset> factoryPresets();

// The preset with this name (ASCII letters in any case), or nullptr.
const FactoryPreset* findFactoryPreset (std::string_view name);
} // namespace morvane::presets
