// SPDX-License-Identifier: GPL-3.0-or-later
#include "FactoryPresets.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace morvane::presets
{
namespace
{
    // Output levels were set so that no preset's peak on the built-in demo
    // (`morvane-render --demo`) passes -0.1 dBFS; tests/presets measures them.
    // clang-format off
constexpr std::array table {
    //              name                   purpose
    //              delay  lfo    sync   width  speed  speedSynced feedback color  mix    output
    FactoryPreset { "Classic Flange",      "the plug-in's defaults: a medium sweep every five seconds, warm",
                    0.0f,  4.0f,  false, 0.0f,  0.2f,  "1 BAR",    50.0f,   100.0f, 50.0f, 0.0f },
    FactoryPreset { "Slow Jet",            "a deep, slow jet-plane sweep with strong feedback",
                    0.0f,  6.0f,  false, 0.0f,  0.1f,  "1 BAR",    85.0f,   100.0f, 50.0f, -3.0f },
    FactoryPreset { "Wide Jet",            "the jet sweep even slower, the channels a quarter cycle apart",
                    0.0f,  8.0f,  false, 90.0f, 0.07f, "1 BAR",    80.0f,   60.0f,  50.0f, -3.0f },
    FactoryPreset { "Fast Shimmer",        "a quick, shallow flutter that makes sustained sounds shimmer",
                    0.0f,  1.2f,  false, 45.0f, 6.0f,  "1 BAR",    40.0f,   30.0f,  40.0f, 0.0f },
    FactoryPreset { "Half-Note Sweep",     "one sweep per half note at the host's tempo, stereo",
                    0.0f,  4.0f,  true,  90.0f, 0.2f,  "1/2",      60.0f,   100.0f, 50.0f, -3.0f },
    FactoryPreset { "Quarter-Note Sweep",  "one sweep per beat at the host's tempo, resonant",
                    0.0f,  3.0f,  true,  0.0f,  0.2f,  "1/4",      70.0f,   100.0f, 50.0f, -3.0f },
    FactoryPreset { "Dotted-Eighth Pulse", "a sweep every dotted eighth note, against the beat",
                    0.0f,  2.0f,  true,  60.0f, 0.2f,  "1/8 D",    30.0f,   50.0f,  40.0f, 0.0f },
    FactoryPreset { "Sixteenth Warble",    "a fast tempo-locked warble, the channels in opposite directions",
                    0.0f,  1.5f,  true,  180.0f, 0.2f, "1/16",     20.0f,   20.0f,  35.0f, 0.0f },
    FactoryPreset { "Static Comb",         "no sweep: a fixed comb filter with notches every 500 Hz, clean",
                    2.0f,  0.2f,  false, 180.0f, 0.0f, "1 BAR",    0.0f,    0.0f,   50.0f, 0.0f },
    FactoryPreset { "Metal Resonator",     "no sweep: ringing metallic peaks at full feedback, output lowered",
                    0.0f,  3.0f,  false, 0.0f,  0.0f,  "1 BAR",    95.0f,   0.0f,   50.0f, -4.0f },
    FactoryPreset { "Wide Stereo",         "the channels swept in opposite directions for the widest image",
                    0.0f,  5.0f,  false, 180.0f, 0.25f, "1 BAR",   50.0f,   100.0f, 50.0f, -2.5f },
    FactoryPreset { "Subtle Widening",     "a light touch that widens a mix without an audible sweep",
                    0.0f,  1.5f,  false, 180.0f, 0.3f, "1 BAR",    10.0f,   20.0f,  30.0f, 0.0f },
    FactoryPreset { "Chorus Depth",        "a long, gentle pitch wobble with little feedback, like a chorus",
                    0.0f,  25.0f, false, 120.0f, 0.8f, "1 BAR",    10.0f,   20.0f,  50.0f, 0.0f },
    FactoryPreset { "Flanged Echo",        "the flanged copy 120 ms behind the dry sound, as an echo",
                    120.0f, 4.0f, false, 60.0f, 0.3f,  "1 BAR",    60.0f,   60.0f,  40.0f, -2.0f },
    FactoryPreset { "Clean Sweep",         "the classic sweep without the saturation, for clean sources",
                    0.0f,  4.0f,  false, 0.0f,  0.25f, "1 BAR",    60.0f,   0.0f,   50.0f, -1.0f },
};
    // clang-format on
} // namespace

// Returns a view of the static constexpr table, so the span and any pointer taken from it stay
// valid for the whole program. Its order is the table's order, which the header calls menu order.
std::span<const FactoryPreset> factoryPresets() { return table; }

// Matches the name without regard to case. The result points into the same static table, so it
// needs no freeing and is the address of the matching element of factoryPresets().
const FactoryPreset* findFactoryPreset (std::string_view name)
{
    // Folds one byte. The cast to unsigned char comes first because std::tolower is undefined for
    // negative values other than EOF, which a signed char holding a byte above 127 would give.
    // Both sides of the comparison go through this same projection.
    const auto lower = [] (char c) { return (char) std::tolower ((unsigned char) c); };
    // A linear scan in table order that returns the first hit. std::ranges::equal also compares
    // lengths, so "slow jet" or "SLOW JET" finds "Slow Jet" but "slow" finds nothing. Every name
    // in the table is non-empty, so an empty query matches none.
    for (auto& preset : table)
        if (std::ranges::equal (name, std::string_view (preset.name), {}, lower, lower))
            return &preset;
    // No preset has that name, so callers must check for nullptr before use.
    return nullptr;
}
} // namespace morvane::presets
