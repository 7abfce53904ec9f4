// SPDX-License-Identifier: GPL-3.0-or-later
#include "HelpText.h"

#include "FactoryPresets.h"

#include <algorithm>
#include <string>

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
// The help text but the factory presets' section (helpText() fills it in).
static const char* fixedHelpText()
{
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
                      letter case) or its index 0 to 18.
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
  delay        Delay, 0 to 200 ms (default 0): a fixed pre-delay of the
               flanged copy only; from about 20 ms on, the flanged sound
               trails the dry sound as a separate echo.
  lfo          LFO, 0.2 to 50 ms (default 4): depth of the sweep; the
               flanger's delay moves between 0.1 ms and this value. A few ms
               give the classic flange, tens of ms a chorus-like pitch wobble.
  sync         Sync, off or on (default off): when on, the sweep follows the
               host tempo at the speedSynced division, and speed is ignored.
  width        Width, 0 to 180 deg (default 0): phase offset between the left
               and right sweeps; 0 moves both channels together, 180 moves
               them in opposite directions for the widest stereo image.
  speed        Speed, 0 to 20 Hz (default 0.2): sweeps per second while sync is
               off; 0 holds the sweep still (a fixed comb filter).
  speedSynced  Speed Synced, a note division (default 1 BAR): while sync is
               on, one sweep lasts this note length at the host tempo (120 BPM
               when the host reports none). The 19 divisions are listed below.
  feedback     Feedback, 0 to 100 % (default 50): how much of the delayed
               signal goes round again (at most 95 % takes effect); higher
               values give sharper, ringing, metallic peaks.
  color        Color, 0 to 100 % (default 100): amount of the soft saturation
               added to the flanged copy; 0 leaves it clean.
  mix          Mix, 0 to 100 % (default 50): share of the flanged copy in the
               output; 0 is the dry signal alone, 100 the flanged copy alone,
               and 50 gives the deepest notches.
  output       Output, -24 to 24 dB (default 0): gain of the whole output. In
               the window it is the OUTPUT readout: click it, type a value in
               dB ("-6" or "-6 dB") and press Enter; a value beyond the range
               is brought into it.

Note divisions:
The values speedSynced takes. T marks a triplet and D a dotted note; a beat is
a quarter note and a bar four beats. The rate is the sweep rate at 120 BPM.
  1/64 T       index 0, 1/24 beat, 48 Hz
  1/64         index 1, 1/16 beat, 32 Hz
  1/64 D       index 2, 3/32 beat, 21.33 Hz
  1/32 T       index 3, 1/12 beat, 24 Hz
  1/32         index 4, 1/8 beat, 16 Hz
  1/32 D       index 5, 3/16 beat, 10.67 Hz
  1/16 T       index 6, 1/6 beat, 12 Hz
  1/16         index 7, 1/4 beat, 8 Hz
  1/16 D       index 8, 3/8 beat, 5.33 Hz
  1/8 T        index 9, 1/3 beat, 6 Hz
  1/8          index 10, 1/2 beat, 4 Hz
  1/8 D        index 11, 3/4 beat, 2.67 Hz
  1/4 T        index 12, 2/3 beat, 3 Hz
  1/4          index 13, 1 beat, 2 Hz
  1/4 D        index 14, 3/2 beats, 1.33 Hz
  1/2 T        index 15, 4/3 beats, 1.5 Hz
  1/2          index 16, 2 beats, 1 Hz
  1/2 D        index 17, 3 beats, 0.67 Hz
  1 BAR        index 18, 4 beats, 0.5 Hz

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

const char* helpText()
{
    // The factory presets' section comes from their table.
    static const std::string text = []
    {
        std::string section = "Factory presets:\nEach is loaded with --preset NAME; --list-presets shows their values.\n";
        for (const auto& preset : presets::factoryPresets())
        {
            std::string name = preset.name;
            name.resize (std::max<size_t> (name.size() + 2, 22), ' ');
            section += "  " + name + preset.purpose + "\n";
        }
        std::string help = fixedHelpText();
        help.replace (help.find ("@PRESETS@\n"), 10, section + "\n");
        return help;
    }();
    return text.c_str();
}

const char* versionText() { return "morvane-render " MORVANE_VERSION "\n" LICENCE_TEXT; }
} // namespace morvane::render
