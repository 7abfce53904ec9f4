// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// What there is to know about the ten host parameters, in one place: their
// identifiers and names, ranges, steps, defaults, units, the decimals their
// values show, and the note divisions of the synced speed. The processor's
// parameter layout, the editor's suffixes, the LV2 port units, the engine's
// note lengths and morvane-render (units, --list-params, help text and manual
// page) are all made from these tables.
//
// Identifiers, names, ranges, steps and defaults are what hosts and saved
// projects see: they must never change.
//
// Plain C++ without JUCE, so that the help text and the build's own tools can
// read it too.
namespace morvane::params
{
// A unit as the editor, morvane-render and the help text write it, and its
// name in the LV2 units vocabulary (http://lv2plug.in/ns/extensions/units#).
struct Unit
{
    std::string_view symbol, lv2;

    constexpr bool isNone() const noexcept { return symbol.empty(); }
};

inline constexpr Unit noUnit {};
inline constexpr Unit milliseconds { "ms", "ms" };
inline constexpr Unit degrees { "deg", "degree" };
inline constexpr Unit hertz { "Hz", "hz" };
inline constexpr Unit percent { "%", "pc" };
inline constexpr Unit decibels { "dB", "db" };

// One division of the synced speed: its label (the parameter's text for that
// index) and its length in beats (quarter notes), as a fraction.
struct NoteDivision
{
    std::string_view label;
    int beatsNumerator, beatsDenominator;

    constexpr float beats() const noexcept { return (float) beatsNumerator / (float) beatsDenominator; }
};

// Index order is the parameter's value: triplet, straight and dotted for
// 1/64 up to 1/2, then one bar.
inline constexpr std::array noteDivisions {
    NoteDivision { "1/64 T", 1, 24 }, NoteDivision { "1/64", 1, 16 }, NoteDivision { "1/64 D", 3, 32 },
    NoteDivision { "1/32 T", 1, 12 }, NoteDivision { "1/32", 1, 8 },  NoteDivision { "1/32 D", 3, 16 },
    NoteDivision { "1/16 T", 1, 6 },  NoteDivision { "1/16", 1, 4 },  NoteDivision { "1/16 D", 3, 8 },
    NoteDivision { "1/8 T", 1, 3 },   NoteDivision { "1/8", 1, 2 },   NoteDivision { "1/8 D", 3, 4 },
    NoteDivision { "1/4 T", 2, 3 },   NoteDivision { "1/4", 1, 1 },   NoteDivision { "1/4 D", 3, 2 },
    NoteDivision { "1/2 T", 4, 3 },   NoteDivision { "1/2", 2, 1 },   NoteDivision { "1/2 D", 3, 1 },
    NoteDivision { "1 BAR", 4, 1 },
};

inline constexpr std::size_t noteCount = noteDivisions.size();
inline constexpr int lastNoteIndex = (int) noteCount - 1;
// The synced speed starts at one bar.
inline constexpr int defaultNoteIndex = lastNoteIndex;

// The length in beats of each division, by index.
constexpr std::array<float, noteCount> noteLengths() noexcept
{
    std::array<float, noteCount> lengths {};
    for (std::size_t i = 0; i < noteCount; ++i)
        lengths[i] = noteDivisions[i].beats();
    return lengths;
}

enum class Kind
{
    continuous,  // a number in its unit
    toggle,      // off or on
    noteDivision // an index into noteDivisions, shown as its label
};

struct Parameter
{
    std::string_view id, name;
    int versionHint = 1; // the version of the plug-in that gave the parameter its present form
    Kind kind = Kind::continuous;
    float minimum = 0.0f, maximum = 1.0f, interval = 0.01f, skew = 1.0f, defaultValue = 0.0f;
    Unit unit = noUnit;
    int decimals = 2; // of the value as the parameter shows it
};

// clang-format off
inline constexpr Parameter delay       { .id = "delay", .name = "Delay", .versionHint = 2,
                                         .minimum = 0.0f, .maximum = 200.0f, .defaultValue = 0.0f, .unit = milliseconds };
inline constexpr Parameter lfo         { .id = "lfo", .name = "LFO", .versionHint = 2,
                                         .minimum = 0.2f, .maximum = 50.0f, .defaultValue = 4.0f, .unit = milliseconds };
inline constexpr Parameter sync        { .id = "sync", .name = "Sync", .kind = Kind::toggle,
                                         .minimum = 0.0f, .maximum = 1.0f, .interval = 1.0f, .defaultValue = 0.0f,
                                         .decimals = 0 };
inline constexpr Parameter width       { .id = "width", .name = "Width",
                                         .minimum = 0.0f, .maximum = 180.0f, .defaultValue = 0.0f, .unit = degrees };
inline constexpr Parameter speed       { .id = "speed", .name = "Speed",
                                         .minimum = 0.0f, .maximum = 20.0f, .defaultValue = 0.2f, .unit = hertz };
inline constexpr Parameter speedSynced { .id = "speedSynced", .name = "Speed Synced", .kind = Kind::noteDivision,
                                         .minimum = 0.0f, .maximum = (float) lastNoteIndex, .interval = 1.0f,
                                         .defaultValue = (float) defaultNoteIndex, .decimals = 0 };
inline constexpr Parameter feedback    { .id = "feedback", .name = "Feedback",
                                         .minimum = 0.0f, .maximum = 100.0f, .defaultValue = 50.0f, .unit = percent };
inline constexpr Parameter color       { .id = "color", .name = "Color",
                                         .minimum = 0.0f, .maximum = 100.0f, .defaultValue = 100.0f, .unit = percent };
inline constexpr Parameter mix         { .id = "mix", .name = "Mix",
                                         .minimum = 0.0f, .maximum = 100.0f, .defaultValue = 50.0f, .unit = percent };
inline constexpr Parameter output      { .id = "output", .name = "Output",
                                         .minimum = -24.0f, .maximum = 24.0f, .defaultValue = 0.0f, .unit = decibels };
// clang-format on

// Every parameter, in the order hosts see them (their index).
inline constexpr std::array all { &delay, &lfo, &sync, &width, &speed, &speedSynced, &feedback, &color, &mix, &output };

// The parameter with this identifier, or nullptr.
constexpr const Parameter* find (std::string_view id) noexcept
{
    for (const auto* p : all)
        if (p->id == id)
            return p;
    return nullptr;
}
} // namespace morvane::params
