// SPDX-License-Identifier: GPL-3.0-or-later
#include "HelpText.h"

#include "FactoryPresets.h"
#include "ParameterFacts.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#ifndef MORVANE_VERSION
    #error "MORVANE_VERSION must be defined by the build (from the VERSION file)"
#endif

// Ends both the help text (its last section, and so the manual page's) and
// the --version text, in the form GNU programs give it.
#define LICENCE_TEXT                                                                    \
    "Copyright (C) 2026 Morvane Audio.\n"                                               \
    "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n" \
    "This is free software: you are free to change and redistribute it.\n"             \
    "There is NO WARRANTY, to the extent permitted by law.\n"

namespace morvane::render
{
namespace params = morvane::params;

// The tempo at which the note divisions' rates are given (the plug-in's own
// when the host reports none).
static constexpr double helpTempo = 120.0;

// What each control does, after its facts (its name, range, unit and default,
// which come from the parameter table), in the table's order. Every line after
// the first is continued under the first.
struct ControlText
{
    // Compared by address with the entries of params::all in controlTextsFollowTheTable, so it
    // must point into the parameter table itself rather than at a copy.
    const params::Parameter* facts;
    // Appended after the facts text and ": ", so its first line continues "Delay, 0 to 200 ms
    // (default 0): …". Each embedded '\n' starts a continuation line, which entry() indents under
    // the first.
    const char* description;
};

// The entries must stay in the order of params::all, which the static_assert below enforces. The
// line breaks are placed so that each first line stays short once the facts text comes before it.
static constexpr ControlText controlTexts[] {
    { &params::delay, "a fixed pre-delay of the\n"
                      "flanged copy only; from about 20 ms on, the flanged sound\n"
                      "trails the dry sound as a separate echo." },
    { &params::lfo, "depth of the sweep; the\n"
                    "flanger's delay moves between 0.1 ms and this value. A few ms\n"
                    "give the classic flange, tens of ms a chorus-like pitch wobble." },
    { &params::sync, "when on, the sweep follows the\n"
                     "host tempo at the speedSynced division, and speed is ignored." },
    { &params::width, "phase offset between the left\n"
                      "and right sweeps; 0 moves both channels together, 180 moves\n"
                      "them in opposite directions for the widest stereo image." },
    { &params::speed, "sweeps per second while sync is\n"
                      "off; 0 holds the sweep still (a fixed comb filter)." },
    { &params::speedSynced, "while sync is\n"
                            "on, one sweep lasts this note length at the host tempo (120 BPM\n"
                            "when the host reports none). The @NOTE_COUNT@ divisions are listed below." },
    { &params::feedback, "how much of the delayed\n"
                         "signal goes round again (at most 95 % takes effect); higher\n"
                         "values give sharper, ringing, metallic peaks." },
    { &params::color, "amount of the soft saturation\n"
                      "added to the flanged copy; 0 leaves it clean." },
    { &params::mix, "share of the flanged copy in the\n"
                    "output; 0 is the dry signal alone, 100 the flanged copy alone,\n"
                    "and 50 gives the deepest notches." },
    { &params::output, "gain of the whole output. In\n"
                       "the window it is the OUTPUT readout: click it, type a value in\n"
                       "dB (\"-6\" or \"-6 dB\") and press Enter; a value beyond the range\n"
                       "is brought into it." },
};

// Checks the count first, so that indexing controlTexts by i stays in range. Any parameter that is
// added, removed or reordered without its description makes this return false and stops the build.
static constexpr bool controlTextsFollowTheTable()
{
    if (std::size (controlTexts) != params::all.size())
        return false;
    for (size_t i = 0; i < params::all.size(); ++i)
        if (controlTexts[i].facts != params::all[i])
            return false;
    return true;
}
// The help text then covers each parameter exactly once. A new control cannot be left out, because
// the build fails until it has a description.
static_assert (controlTextsFollowTheTable(), "one description for each parameter, in the table's order");

// The help text but its generated sections (helpText() fills them in).
static const char* fixedHelpText()
{
    // Holds four placeholders that helpText() replaces: @LAST_NOTE_INDEX@, @CONTROLS@,
    // @NOTE_DIVISIONS@ and @PRESETS@. Each must appear exactly once. The layout follows the rules
    // in HelpText.h, because the manual page is parsed from it. LICENCE_TEXT is joined on by
    // literal concatenation and ends the Licence section.
    return R"(morvane-render: runs the Morvane Analog Flanger over audio files, offline.

Usage:
  morvane-render [OPTION]... INPUT OUTPUT
      render INPUT (WAV, AIFF or FLAC; mono or stereo; any sample rate) into
      OUTPUT, a stereo WAV at the input's rate, 24-bit unless --float
  morvane-render --demo DIR [OPTION]...
      synthesise a short excerpt and write DIR/demo-dry.wav,
      DIR/demo-flanged.wav and DIR/demo-spectrograms.png (DIR is created)
  morvane-render --list-params [--preset FILE] [--set ID=VALUE]...
      show every control with its range, default and resulting value
  morvane-render [--preset FILE] [--set ID=VALUE]... --save-preset FILE
      write a preset without rendering
  morvane-render --list-presets
      show the factory presets with all their values

Options:
  --set ID=VALUE      set a control as the plug-in's window shows it
                      (repeatable; the IDs, ranges and units are under
                      Controls below). Numbers are read whole, with or
                      without the unit ("80", "80 %", "-3.5 dB"); a number
                      outside the control's range is refused, not clamped.
                      sync takes on, off, true, false, 1 or 0; speedSynced
                      takes a note division ("1/4", "1/8 D", "1 BAR", any
                      letter case) or its index 0 to @LAST_NOTE_INDEX@.
  --preset FILE|NAME  start from a state saved by the plug-in (or by
                      --save-preset), or from a factory preset by its name
                      (any letter case; a file of that name comes first);
                      --set values are applied on top of it
  --save-preset FILE  write the resulting state (after --preset and --set)
  --bpm N             tempo the host reports (for sync), above 0 and up to 999;
                      without it, the plug-in runs at 120 BPM
  --block N           host block size in samples, 1 to 65536 (default 512)
  --tail SECONDS      render this much silence after the input so that the
                      feedback rings out, 0 to 3600 (default 0)
  --float             write a 32-bit float WAV instead of 24-bit (24-bit clips
                      what goes past full scale, with a warning)
  --demo DIR          render the built-in demo into DIR (see Usage)
  --list-params       print every control: id, name, unit, range, default and
                      the value after --preset and --set
  --list-presets      print the factory presets: name, purpose and values
  -q, --quiet         no progress bar, summary line or warnings
  -h, --help          show this text and exit
  --version           show the version and the licence, and exit

The output is written to a temporary file beside it and moved into place only
when the render has succeeded; the input file is never overwritten.

Controls:
Each is set with --set ID=VALUE; the plug-in's window shows the same controls.
@CONTROLS@
Note divisions:
The values speedSynced takes. T marks a triplet and D a dotted note; a beat is
a quarter note and a bar four beats. The rate is the sweep rate at 120 BPM.
@NOTE_DIVISIONS@
@PRESETS@
Examples:
  morvane-render in.flac out.wav
      the default settings, into a 24-bit stereo WAV
  morvane-render --set speed=0.1 --set lfo=6 --set feedback=85 \
    --set output=-3 in.wav out.wav
      a slow jet sweep: one sweep every ten seconds, with ringing peaks and
      3 dB of headroom for them
  morvane-render --set sync=on --set speedSynced=1/2 --set width=90 \
    --set feedback=60 --set output=-3 --bpm 96 --tail 2 in.wav out.wav
      a sweep locked to 96 BPM, one every half note, with two seconds of
      ring-out
  morvane-render --set lfo=1.5 --set speed=0.3 --set width=180 \
    --set feedback=10 --set mix=30 --set color=20 in.wav out.wav
      a subtle stereo widening
  morvane-render --preset "Slow Jet" --tail 3 in.wav out.wav
      the factory preset "Slow Jet", with three seconds of ring-out
  morvane-render --preset my.preset --set mix=30 --save-preset tweaked.preset
      change a saved preset without rendering anything
  morvane-render --demo demo
      the built-in demo, dry and flanged, with a picture of both spectrograms

Exit codes:
  0            success
  1            unexpected failure
  2            bad command line
  3            input missing or unreadable
  4            input format not recognised
  5            more than two input channels
  6            unknown control (--set ID)
  7            value the control cannot read
  8            preset missing or rejected by the plug-in
  9            an output path names the input file
  10           output folder missing, or the output is a folder
  11           writing the output failed
  130          interrupted (no output is left behind)

Licence:
)" LICENCE_TEXT;
}

// A number with at most `decimals` decimals, without trailing zeros ("0.2", "-24").
static std::string plainNumber (double value, int decimals)
{
    // If the formatted number needs more than 63 characters, snprintf truncates it rather than
    // overflowing the buffer.
    char buffer[64];
    // Rounds to exactly `decimals` places, padding with zeros. For example, plainNumber (0.2, 2)
    // first gives "0.20" here.
    std::snprintf (buffer, sizeof (buffer), "%.*f", decimals, value);
    std::string text = buffer;
    // Zeros are trimmed only after a decimal point. With decimals 0, "%.0f" prints "200" with no
    // point, and trimming it would wrongly give "2".
    if (text.find ('.') != std::string::npos)
    {
        // For example, "-24.00" becomes "-24." here and "-24" after the dangling point is removed.
        text.erase (text.find_last_not_of ('0') + 1);
        if (text.back() == '.')
            text.pop_back();
    }
    return text;
}

// An entry of a section: its term in a column at least `width` wide, then its
// text, whose further lines are continued under the first.
static std::string entry (std::string_view term, size_t width, std::string_view text)
{
    // Two leading spaces are how the manual page generator recognises an entry line.
    std::string line = "  " + std::string (term);
    // Pads to width + 2 but always leaves at least two spaces after the term, because the
    // generator splits the term at the first double space. For a width of 13, "  delay" is padded
    // to 15 characters, and "  speedSynced" (13 characters) also reaches 15.
    line.resize (std::max (line.size() + 2, width + 2), ' ');
    // Continuation lines are indented by the full column width, which is more than two spaces. The
    // generator reads such lines as the description going on rather than as a new entry.
    const std::string indent (line.size(), ' ');
    for (size_t start = 0;;)
    {
        // On the last segment, `end` is npos, so end - start is huge. substr clamps the count and
        // takes the rest of the text.
        const auto end = text.find ('\n', start);
        line += text.substr (start, end - start);
        line += "\n";
        // A text ending in '\n' would still go round once more and add a line holding only the
        // indent.
        if (end == std::string_view::npos)
            return line;
        line += indent;
        start = end + 1;
    }
}

static void fill (std::string& text, std::string_view placeholder, const std::string& value)
{
    // Replaces only the first occurrence. If the placeholder is missing, find returns npos and
    // std::string::replace throws std::out_of_range, so each placeholder must be present in the
    // text.
    text.replace (text.find (placeholder), placeholder.size(), value);
}

// "Delay, 0 to 200 ms (default 0)".
static std::string factsText (const params::Parameter& p)
{
    const auto name = std::string (p.name) + ", ";
    // Any nonzero default counts as "on".
    if (p.kind == params::Kind::toggle)
        return name + "off or on (default " + (p.defaultValue != 0.0f ? "on" : "off") + ")";
    if (p.kind == params::Kind::noteDivision)
    {
        // For this kind, the default value holds an index into noteDivisions, truncated to size_t.
        const auto& note = params::noteDivisions[(size_t) p.defaultValue];
        return name + "a note division (default " + std::string (note.label) + ")";
    }
    // A unitless parameter gets no trailing space before " (default".
    const auto unit = p.unit.isNone() ? std::string() : " " + std::string (p.unit.symbol);
    // The minimum, maximum and default are all printed with the parameter's own decimals and
    // without trailing zeros.
    return name + plainNumber (p.minimum, p.decimals) + " to " + plainNumber (p.maximum, p.decimals) + unit
           + " (default " + plainNumber (p.defaultValue, p.decimals) + ")";
}

static std::string controlsSection()
{
    std::string section;
    for (const auto& control : controlTexts)
    {
        std::string text = factsText (*control.facts) + ": " + control.description;
        // The 12 is the length of "@NOTE_COUNT@". The placeholder can appear in any description;
        // in this table only speedSynced's uses it.
        if (const auto at = text.find ("@NOTE_COUNT@"); at != std::string::npos)
            text.replace (at, 12, std::to_string (params::noteCount));
        // A width of 13 fits the longest id, "speedSynced" (11 characters, 13 with its indent), so
        // all control descriptions start in the same column.
        section += entry (control.facts->id, 13, text);
    }
    return section;
}

// "1/4 D        index 14, 3/2 beats, 1.33 Hz"
static std::string noteDivisionsSection()
{
    std::string section;
    for (size_t i = 0; i < params::noteCount; ++i)
    {
        const auto& note = params::noteDivisions[i];
        // A denominator of 1 prints a whole number of beats, for example "4" rather than "4/1".
        auto beats = std::to_string (note.beatsNumerator);
        if (note.beatsDenominator != 1)
            beats += "/" + std::to_string (note.beatsDenominator);
        // Uses the singular for fractions up to one beat ("1/2 beat", "1 beat") and the plural
        // above it ("3/2 beats").
        beats += note.beatsNumerator > note.beatsDenominator ? " beats" : " beat";
        // Beats per second at 120 BPM is 2, divided by the beats one sweep lasts. For 3/2 beats
        // this gives 2 × 2 / 3 = 1.33 Hz, matching the example above.
        const auto rate = helpTempo / 60.0 * note.beatsDenominator / note.beatsNumerator;
        section += entry (note.label, 13,
                          "index " + std::to_string (i) + ", " + beats + ", " + plainNumber (rate, 2) + " "
                              + std::string (params::hertz.symbol));
    }
    return section;
}

static std::string presetsSection()
{
    // The first line is an unindented line ending in ':', which the generator treats as a section
    // heading. The preset names get a wider term column (22) than the controls.
    std::string section = "Factory presets:\nEach is loaded with --preset NAME; --list-presets shows their values.\n";
    for (const auto& preset : presets::factoryPresets())
        section += entry (preset.name, 22, preset.purpose);
    return section;
}

// The first call builds the text and stores it in a function-local static. The pointer returned
// stays valid for the rest of the program, and later calls reuse the same text.
const char* helpText()
{
    // The controls and note divisions come from the parameter table, the
    // factory presets from theirs.
    static const std::string text = []
    {
        std::string help = fixedHelpText();
        fill (help, "@LAST_NOTE_INDEX@", std::to_string (params::lastNoteIndex));
        // The placeholder's trailing newline is included in the match. Each section already ends
        // in '\n', so the added "\n" leaves one blank line, which ends the paragraph before the
        // next heading.
        fill (help, "@CONTROLS@\n", controlsSection() + "\n");
        fill (help, "@NOTE_DIVISIONS@\n", noteDivisionsSection() + "\n");
        fill (help, "@PRESETS@\n", presetsSection() + "\n");
        return help;
    }();
    return text.c_str();
}

// Joined at compile time, so MORVANE_VERSION must expand to a string literal. Without it, the
// #error above stops the build.
const char* versionText() { return "morvane-render " MORVANE_VERSION "\n" LICENCE_TEXT; }
} // namespace morvane::render
