#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The plug-in in a real DAW: Ardour 7, headless, through its Lua session tool.

For one format (LV2 or VST3), in a temporary HOME:
  1. create a 48 kHz session with one stereo track: record a few seconds from
     the Dummy backend's silent inputs (Ardour 7.3's Lua cannot import a file),
     put the flanger on the track, set several parameters, save; then write
     the test signal into the captured files, keeping their exact length;
  2. in a fresh ardour7-lua process, reload the session, read all ten values
     back through Ardour's controls and save it again as another snapshot: the
     values must be those set (the untouched ones their defaults), in the
     controls (a VST3's parameters, an LV2's control ports) and inside the
     plug-in's saved state, and that state must be byte-identical to the one
     saved before; then, in the same process, other snapshots of the session
     in which the plug-in's saved state is damaged or not ours (see
     DAMAGED_STATES): Ardour must open each without crashing or hanging, with
     the plug-in active on the track, the values as saved (in the controls and
     in the plug-in's state saved again, which must be the one saved before)
     and, for the VST3, log the refusal, and nothing else about the plug-in;
  3. in a fresh process, export the session and compare the export with
     morvane-render on the same signal and settings after the first half
     second (the glide from the values every prepare resets): the left channel
     sample by sample, the right one as the signal through a fixed delay (see
     SETTINGS);
  4. no error or warning from Ardour about the plug-in in any step (but the
     refusals of the damaged states), and no latency.

With --preset NAME and --values FILE (the factory presets' values.txt that
the build writes), the session instead creates the plug-in by that preset's
name and sets nothing: before step 1, every preset in the file is created by
its name and all ten values must show in Ardour's controls; steps 2 and 3
expect the preset's values, and the export's left channel must equal
morvane-render --preset NAME at Ardour's block size, sample by sample after
the first half second (the preset used must keep the left channel's sweep on
the engine's floor, as SETTINGS below does; the right channel is not compared).

Ardour 7.3's export sometimes dies of heap corruption, with or without a
plug-in on the track (about one export in four here), or hangs for the same
reason (a thread left waiting for a lock inside the C library's malloc), and
now and then places a whole export a few samples late; such an export is run
again (up to five times in all; a hung one is killed after EXPORT_TIMEOUT)
and every retry is reported. A step that fails any other way
fails the test at once.

Usage: ardour_test.py --format lv2|vst3 --bundle PATH --render PATH [--preset NAME --values FILE]
                      [--work DIR] [--keep]
"""

import argparse
import base64
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
RATE = 48000
RECORD_SECONDS = 4
SETTLE_SECONDS = 0.5
PLUGIN_NAME = "Morvane Analog Flanger"
LV2_URI = "https://morvane.audio/plugins/analog-flanger"
EXPORT_PRESET = "0d6f0e7a-52c4-4b8e-8f0e-3a9c1d7b2e55"  # tests/daw/export/float-wav.preset
EXPORT_ATTEMPTS = 5
# An export of these few seconds takes a few seconds; one still running after
# this long has hung (five attempts stay within the test's CTest timeout).
EXPORT_TIMEOUT = 90
STEP_TIMEOUT = 300

# The ten parameters: id, name as hosts show it, range, default.
PARAMETERS = [
    ("delay", "Delay", 0.0, 200.0, 0.0),
    ("lfo", "LFO", 0.2, 50.0, 4.0),
    ("sync", "Sync", 0.0, 1.0, 0.0),
    ("width", "Width", 0.0, 180.0, 0.0),
    ("speed", "Speed", 0.0, 20.0, 0.2),
    ("speedSynced", "Speed Synced", 0.0, 18.0, 18.0),
    ("feedback", "Feedback", 0.0, 100.0, 50.0),
    ("color", "Color", 0.0, 100.0, 100.0),
    ("mix", "Mix", 0.0, 100.0, 50.0),
    ("output", "Output", -24.0, 24.0, 0.0),
]

# What the session sets; sync and speedSynced stay at their defaults.
# Speed 0, mix 100, colour 0 and feedback 0 make the output the input delayed
# by the pre-delay and the flanger's delay, the same in any host once the
# ramps have settled. The LFO still stands wherever the glide after each
# prepare left its phase (it never resets), and Ardour prepares the plug-in
# more often than morvane-render does. With the smallest depth (0.2 ms) and
# the channels half a cycle apart (width 180), the channel whose LFO reads the
# lower half of the sine sits on the engine's 0.1 ms floor whatever the phase:
# the left one while the phase is below half a cycle (a few prepares move it
# by a few hundredths of one). The right channel's delay is then 0.1 to 0.2 ms,
# depending on the phase: only the left channel can be compared with
# morvane-render sample by sample.
SETTINGS = {
    "delay": 12.5,
    "lfo": 0.2,
    "width": 180.0,
    "speed": 0.0,
    "feedback": 0.0,
    "color": 0.0,
    "mix": 100.0,
    "output": -6.0,
}

# Of those, the values the session sets through automation alone (a constant
# automation line played back; the control's own value stays the default):
# the reloaded control must read it, and the export must hear it.
AUTOMATED = {"output"}

# The wet path's delay, in samples: the pre-delay, then the engine's delay,
# from its 0.1 ms floor to the depth the session sets; the engine reads a
# computed delay of D samples D + 1 samples back.
PRE_DELAY = SETTINGS["delay"] / 1000 * RATE
ENGINE_DELAY_RANGE = (0.1 / 1000 * RATE, max(0.1, SETTINGS["lfo"]) / 1000 * RATE)
# A fit of a fixed delay to the float output: residuals of float rounding.
FIT_TOLERANCE = 1e-5

# Tolerance of a value read back, in the parameter's unit: far below its
# 0.01 step, far above float rounding.
VALUE_TOLERANCE = 1e-4


class Failure(Exception):
    pass


class Crash(Failure):
    pass


def log(message=""):
    print(message, flush=True)


# --- the test signal and WAV files -------------------------------------------------

def test_signal(frames):
    """Two different channels: tones at several frequencies and a quiet,
    deterministic noise, peaks below 0.8, as float32 values."""
    state = 0x2545F491

    def noise():
        nonlocal state
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        return state / 0x3FFFFFFF - 1.0

    left, right = [], []
    for n in range(frames):
        t = n / RATE
        left.append(0.4 * math.sin(2 * math.pi * 220 * t) + 0.2 * math.sin(2 * math.pi * 3125 * t + 0.3)
                    + 0.08 * noise())
        right.append(0.35 * math.sin(2 * math.pi * 330 * t) + 0.2 * math.sin(2 * math.pi * 1770 * t)
                     + 0.08 * noise())
    # Round to float32 now, so every copy holds the same values.
    pack = struct.Struct("<%df" % frames)
    return [list(pack.unpack(pack.pack(*left))), list(pack.unpack(pack.pack(*right)))]


def riff_chunks(data):
    if data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise Failure("not a RIFF WAVE file")
    pos = 12
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        yield tag, pos + 8, size
        pos += 8 + size + (size & 1)


def fmt_and_data(data):
    """The fields of a WAVE file's fmt chunk (format tag, channels, rate, bytes
    per second, block align, bits) and its data chunk's (offset, size); None
    for a chunk it lacks."""
    fmt = body = None
    for tag, start, size in riff_chunks(data):
        if tag == b"fmt ":
            fmt = struct.unpack("<HHIIHH", data[start:start + 16])
        elif tag == b"data":
            body = (start, size)
    return fmt, body


def read_float_wav(path):
    """Channels of a 32-bit float WAV file, as lists of floats."""
    with open(path, "rb") as f:
        data = f.read()
    fmt, where = fmt_and_data(data)
    if fmt is None or where is None:
        raise Failure("%s: no fmt or data chunk" % path)
    body = data[where[0]:where[0] + where[1]]
    tag, channels, rate, _, _, bits = fmt
    if tag not in (3, 0xFFFE) or bits != 32:
        raise Failure("%s: not 32-bit float (format %d, %d bits)" % (path, tag, bits))
    if rate != RATE:
        raise Failure("%s: %d Hz, not %d" % (path, rate, RATE))
    frames = len(body) // (4 * channels)
    values = struct.unpack("<%df" % (frames * channels), body[:frames * channels * 4])
    return [list(values[c::channels]) for c in range(channels)]


def write_float_wav(path, channels):
    frames = len(channels[0])
    interleaved = [channels[c][n] for n in range(frames) for c in range(len(channels))]
    body = struct.pack("<%df" % len(interleaved), *interleaved)
    fmt = struct.pack("<HHIIHH", 3, len(channels), RATE, RATE * 4 * len(channels), 4 * len(channels), 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(body)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(body)) + body)


def overwrite_samples(path, samples):
    """Replaces the samples of a mono float WAV file Ardour captured, in place:
    header, length and format stay exactly as Ardour wrote them."""
    with open(path, "r+b") as f:
        fmt, body = fmt_and_data(f.read())
        if fmt is None or body is None or fmt[0] not in (3, 0xFFFE) or fmt[1] != 1:
            raise Failure("%s: not the mono float WAV file Ardour records" % path)
        frames = body[1] // 4
        if frames > len(samples):
            raise Failure("%s holds %d samples, the test signal only %d" % (path, frames, len(samples)))
        f.seek(body[0])
        f.write(struct.pack("<%df" % frames, *samples[:frames]))
    return frames


# --- running Ardour ---------------------------------------------------------------

def ardour_dll_path(lua_wrapper):
    """The folder that the ardour7-lua wrapper script exports as ARDOUR_DLL_PATH
    (Ardour's helper programs, such as its VST3 scanner, live there)."""
    with open(lua_wrapper, encoding="utf-8", errors="replace") as f:
        match = re.search(r"^\s*export\s+ARDOUR_DLL_PATH=(\S+)", f.read(), re.M)
    if not match:
        raise Failure("%s does not export ARDOUR_DLL_PATH" % lua_wrapper)
    return match.group(1).strip("'\"")


class Ardour:
    def __init__(self, work, env):
        self.work = work
        self.env = env
        self.messages = []  # (step, line) of every error or warning Ardour printed
        self.lua = shutil.which("ardour7-lua")
        if not self.lua:
            raise Failure("ardour7-lua not found: install Ardour 7 (tools/setup.sh does)")

    def run(self, step, script, *args, timeout=STEP_TIMEOUT, hang_is_crash=False):
        """Runs one Lua script in a fresh ardour7-lua process; returns the
        driver lines ("@@" lines) as lists of fields. With hang_is_crash, a
        process still running after timeout seconds is killed and reported as
        a crash (so the caller may run the step again)."""
        log_path = os.path.join(self.work, step + ".log")
        command = [self.lua, os.path.join(HERE, script)] + [str(a) for a in args]
        with open(log_path, "w") as out:
            try:
                proc = subprocess.run(command, env=self.env, stdout=out, stderr=subprocess.STDOUT,
                                      stdin=subprocess.DEVNULL, timeout=timeout, cwd=self.work)
                code = proc.returncode
            except subprocess.TimeoutExpired:
                code = None
        with open(log_path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        # A script that loads several snapshots announces each ("@@ load NAME"):
        # what Ardour prints after that is labelled "step/NAME".
        label = step
        for line in text.splitlines():
            if line.startswith("@@\tload\t"):
                label = "%s/%s" % (step, line.split("\t")[2])
            elif re.search(r"\b(error|warning|critical)\b", line, re.I) and not line.startswith("@@"):
                self.messages.append((label, line))
        step = label  # a failure names the snapshot being loaded
        lines = [line.split("\t")[1:] for line in text.splitlines() if line.startswith("@@\t")]
        errors = [fields[1] for fields in lines if fields and fields[0] == "error"]
        if code is None:
            message = "%s: ardour7-lua did not finish in %d s (log: %s)" % (step, timeout, log_path)
            raise Crash(message + "; killed") if hang_is_crash else Failure(message)
        if code < 0 or code > 128:
            signal_number = -code if code < 0 else code - 128
            try:
                signal_name = signal.Signals(signal_number).name
            except ValueError:
                signal_name = "?"
            raise Crash("%s: ardour7-lua died of signal %d (%s); last lines:\n%s" % (
                step, signal_number, signal_name, "\n".join(text.splitlines()[-8:])))
        if code != 0 or errors or not any(fields and fields[0] == "done" for fields in lines):
            raise Failure("%s: ardour7-lua failed (exit %s): %s\n%s" % (
                step, code, "; ".join(errors) or "no error message", "\n".join(text.splitlines()[-15:])))
        return lines


def plugin_messages(messages, bundle):
    """The errors and warnings that name the plug-in, its URI or its bundle."""
    needles = [PLUGIN_NAME.lower(), "morvane", LV2_URI.lower(), os.path.basename(bundle).lower()]
    return [(step, line) for step, line in messages if any(n in line.lower() for n in needles)]


# --- the checks -------------------------------------------------------------------

def control_name(format, pid):
    """What Ardour calls a parameter's control: the parameter's name, for an
    LV2's control port as for a VST3 parameter."""
    return next(p[1] for p in PARAMETERS if p[0] == pid)


def control_value(format, pid, plain):
    """The value an Ardour control takes for a plain value: LV2 control ports
    are in the parameter's own unit, VST3 parameters normalised."""
    _, _, low, high, _ = next(p for p in PARAMETERS if p[0] == pid)
    return plain if format == "lv2" else (plain - low) / (high - low)


def plain_value(format, pid, shown):
    _, _, low, high, _ = next(p for p in PARAMETERS if p[0] == pid)
    return shown if format == "lv2" else low + shown * (high - low)


def lines_by_snapshot(lines):
    """The driver lines of a script that loads several snapshots, by the
    snapshot each followed ("@@ load NAME")."""
    result, current = {}, None
    for fields in lines:
        if fields[0] == "load":
            current = result.setdefault(fields[1], [])
        elif current is not None:
            current.append(fields)
    return result


def shown_controls(lines):
    """The controls a script printed: name -> value as Ardour shows it."""
    return {fields[1]: float(fields[2]) for fields in lines if fields[0] == "value"}


def values_from_controls(format, shown):
    """Plain values of the parameters whose controls Ardour shows."""
    return {pid: plain_value(format, pid, shown[control_name(format, pid)])
            for pid, *_ in PARAMETERS if control_name(format, pid) in shown}


def check_values(values, only_set=False):
    """Compares plain values with those set and, unless only_set, the
    untouched ones with their defaults. Returns the problems and a report."""
    problems, report = [], []
    for pid, _, _, _, default in PARAMETERS:
        if only_set and pid not in SETTINGS:
            continue
        expected = SETTINGS.get(pid, default)
        if pid not in values:
            problems.append("%s: no value" % pid)
            continue
        report.append("%s=%g" % (pid, values[pid]))
        if abs(values[pid] - expected) > VALUE_TOLERANCE:
            problems.append("%s is %g, expected %g%s" % (pid, values[pid], expected, "" if pid in SETTINGS else " (the default)"))
    return problems, ", ".join(report)


# JUCE writes binary data as text with its own base-64 alphabet, six bits per
# character from the lowest bit up, after the size in bytes and a dot.
JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64_decode(text):
    size_text, _, characters = text.partition(".")
    out = bytearray(int(size_text))
    for index, character in enumerate(characters):
        bits = JUCE_BASE64.index(character)
        for b in range(6):
            position = index * 6 + b
            if bits >> b & 1 and position // 8 < len(out):
                out[position // 8] |= 1 << (position % 8)
    return bytes(out)


def juce_base64_encode(data):
    """The text JUCE writes for data (see juce_base64_decode)."""
    bits = len(data) * 8
    characters = []
    for index in range((bits + 5) // 6):
        value = 0
        for b in range(6):
            position = index * 6 + b
            if position < bits and data[position // 8] >> (position % 8) & 1:
                value |= 1 << b
        characters.append(JUCE_BASE64[value])
    return "%d.%s" % (len(data), "".join(characters))


# --- damaged states ----------------------------------------------------------------

def replace_frame(blob, replacement):
    """The blob with its one JUCE state frame ("VC2!", the length, the text)
    replaced by replacement(frame), which keeps the frame's length: whatever
    holds the blob (Ardour's VST3 chunk) stays consistent."""
    start = blob.find(b"VC2!")
    if start < 0 or blob.find(b"VC2!", start + 1) >= 0:
        raise Failure("expected one JUCE state in the plug-in's saved state")
    end = start + 8 + struct.unpack("<I", blob[start + 4:start + 8])[0]
    frame = replacement(blob[start:end])
    assert len(frame) == end - start
    return blob[:start] + frame + blob[end:]


# What a bad disk, a sync tool or a hand edit can leave of the plug-in's state
# in a saved session, and states our loader refuses: for the LV2 the state text
# in the session's plug-in state folder (the byte count, a dot, the bytes), for
# the VST3 the component state inside the chunk Ardour keeps in the session
# file. Ardour must open each such session with the plug-in on the track and
# the values it saved, and log the VST3's refusal in these words (lilv, which
# restores an LV2's state for Ardour, does not look at what restore returns).
DAMAGED_STATES = {
    "lv2": [
        ("negative-count", "the byte count -1", lambda text: "-1." + text.partition(".")[2]),
        ("no-state", "64 bytes that are no state", lambda text: juce_base64_encode(b"q" * 64)),
    ],
    "vst3": [
        ("no-state", "bytes that are no state in place of ours",
         lambda blob: replace_frame(blob, lambda frame: b"q" * len(frame))),
        ("unparsable", "our frame around text that does not parse",
         lambda blob: replace_frame(blob, lambda frame: frame[:8] + b"q" * 16 + frame[24:])),
    ],
}
REFUSAL_LOGGED = {"lv2": None, "vst3": "VST3<%s>: failed to load chunk-data" % PLUGIN_NAME}


def write_damaged_snapshot(session_dir, format, snapshot, damage, number):
    """Writes the snapshot `snapshot` of the session: the snapshot "test" with
    the plug-in's saved state passed through damage(). An LV2's state lives in
    a folder of its own (plugins/ID/stateN); the damaged copy goes to folder
    number `number`, far from the others (Ardour names the folders it saves
    after the one it loaded)."""
    with open(os.path.join(session_dir, "test.ardour"), encoding="utf-8") as f:
        text = f.read()
    root = ET.fromstring(text)
    proc = next(p for p in root.iter("Processor") if p.get("type") == format and p.get("name") == PLUGIN_NAME)
    if format == "vst3":
        chunks = re.findall(r"<chunk>([^<]*)</chunk>", text)
        if len(chunks) != 1:
            raise Failure("expected one VST3 chunk in the session file, found %d" % len(chunks))
        damaged = base64.b64encode(damage(base64.b64decode(chunks[0]))).decode("ascii")
        text = text.replace("<chunk>%s</chunk>" % chunks[0], "<chunk>%s</chunk>" % damaged)
    else:
        plugin_dir = os.path.join(session_dir, "plugins", proc.get("id"))
        old_dir = proc.find("lv2").get("state-dir")
        new_dir = "state%d" % number
        shutil.copytree(os.path.join(plugin_dir, old_dir), os.path.join(plugin_dir, new_dir))
        state_file = os.path.join(plugin_dir, new_dir, "state.ttl")
        with open(state_file, encoding="utf-8") as f:
            state = f.read()
        match = re.search(r'(StateString>\s+")([^"]*)(")', state)
        if not match:
            raise Failure("the LV2 state holds no JUCE state string")
        with open(state_file, "w", encoding="utf-8") as f:
            f.write(state[:match.start(2)] + damage(match.group(2)) + state[match.end(2):])
        attribute = 'state-dir="%s"' % old_dir
        if text.count(attribute) != 1:
            raise Failure("expected one %s in the session file" % attribute)
        text = text.replace(attribute, 'state-dir="%s"' % new_dir)
    with open(os.path.join(session_dir, snapshot + ".ardour"), "w", encoding="utf-8") as f:
        f.write(text)


def values_from_state(format, state):
    """The parameter values inside the plug-in's saved state (as plugin_state
    returns it): JUCE's binary XML ("VC2!", a length, the text) holds one
    PARAM element per parameter."""
    if format == "lv2":
        match = re.search(rb'StateString>\s+"([0-9]+\.[^"]*)"', state)
        if not match:
            raise Failure("the LV2 state holds no JUCE state string")
        blob = juce_base64_decode(match.group(1).decode("ascii"))
    else:
        chunk = re.search(rb"<chunk>([^<]*)</chunk>", state)
        if not chunk:
            raise Failure("the VST3 state holds no chunk")
        blob = base64.b64decode(chunk.group(1))
    start = blob.find(b"VC2!")
    if start < 0:
        raise Failure("no JUCE state in the plug-in's %s state" % format)
    length = struct.unpack("<I", blob[start + 4:start + 8])[0]
    root = ET.fromstring(blob[start + 8:start + 8 + length].rstrip(b"\0"))
    return {param.get("id"): float(param.get("value")) for param in root.iter("PARAM")}


def plugin_state(session_file, format):
    """The plug-in's saved state in a session snapshot, as bytes: for a VST3 the
    element Ardour keeps in the session file (the plug-in's state chunk and
    the parameter values), for an LV2 the state.ttl of the state folder that
    the snapshot names."""
    root = ET.parse(session_file).getroot()
    for proc in root.iter("Processor"):
        if proc.get("type") != format or proc.get("name") != PLUGIN_NAME:
            continue
        plugin = proc.find(format)
        if plugin is None:
            raise Failure("%s: the plug-in's processor has no %s element" % (session_file, format))
        if format == "vst3":
            if plugin.find("chunk") is None:
                raise Failure("%s: the VST3 plug-in has no saved state chunk" % session_file)
            return b"\n".join(ET.tostring(child) for child in plugin)
        if not plugin.get("state-dir"):
            raise Failure("%s: the LV2 plug-in has no state folder" % session_file)
        state_dir = os.path.join(os.path.dirname(session_file), "plugins", proc.get("id"), plugin.get("state-dir"))
        with open(os.path.join(state_dir, "state.ttl"), "rb") as f:
            return f.read()
    raise Failure("%s holds no %s processor called %s" % (session_file, format, PLUGIN_NAME))


def compare_export(exported, rendered, region_length):
    """Max |difference| per channel after the first half second, and the index
    of the first differing sample (None when equal)."""
    start = int(SETTLE_SECONDS * RATE)
    result = []
    for c in range(2):
        a, b = exported[c][:region_length], rendered[c][:region_length]
        if len(a) != region_length or len(b) != region_length:
            raise Failure("export holds %d samples, render %d, region %d" % (len(a), len(b), region_length))
        diffs = [abs(x - y) for x, y in zip(a[start:], b[start:])]
        first = next((i + start for i, d in enumerate(diffs) if d != 0.0), None)
        result.append((max(diffs), first))
    return result


def find_shift(exported, rendered, start, limit=1024):
    """The whole number of samples by which the export's left channel runs
    behind (positive) or ahead of morvane-render's, where it is otherwise
    equal to it over a stretch from start; None when no shift makes it so."""
    a, b = exported[0], rendered[0]
    stretch = range(start + limit, min(len(a), len(b)) - limit)[:4800]
    for lag in sorted(range(-limit, limit + 1), key=abs):
        if all(a[n] == b[n - lag] for n in stretch):
            return lag
    return None


def fit_fixed_delay(dry, wet, start, end, candidates):
    """Fits wet[n] = a * dry[n - k] + b * dry[n - k - 1]: the output of a delay
    that stands still, read with linear interpolation, times a gain. Returns
    the delay in samples (k + b / (a + b)), the gain (a + b) and the largest
    |residual| from start to end, for the k among candidates that fits best."""
    def solve(k, lo, hi):
        sxx = sxy = syy = sx0 = sx1 = 0.0
        for n in range(lo, hi):
            x0, x1, y = dry[n - k], dry[n - k - 1], wet[n]
            sxx += x0 * x0
            sxy += x0 * x1
            syy += x1 * x1
            sx0 += x0 * y
            sx1 += x1 * y
        det = sxx * syy - sxy * sxy
        if det == 0.0:
            return None
        return (sx0 * syy - sx1 * sxy) / det, (sxx * sx1 - sxy * sx0) / det

    def worst(k, a, b, lo, hi):
        return max(abs(wet[n] - (a * dry[n - k] + b * dry[n - k - 1])) for n in range(lo, hi))

    # Choose k on a short stretch, then check the whole range with it.
    window = (start, min(end, start + RATE // 4))
    best = None
    for k in candidates:
        coefficients = solve(k, *window)
        if coefficients is None:
            continue
        error = worst(k, coefficients[0], coefficients[1], *window)
        if best is None or error < best[0]:
            best = (error, k, coefficients)
    _, k, (a, b) = best
    return k + b / (a + b), a + b, worst(k, a, b, start, end)


def rms(values):
    return math.sqrt(sum(v * v for v in values) / len(values))


def read_preset_values(path):
    """name -> {parameter id: plain value}, from the build's values.txt."""
    presets = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.strip():
                name, _, *values = line.rstrip("\n").split("\t")
                presets[name] = {v.split("=")[0]: float(v.split("=")[1]) for v in values}
    return presets


def check_presets(ardour, fmt, session_dir, plugin_id, presets):
    """Creates the plug-in once per preset, by its name; every control must
    hold the preset's value. Returns the problems."""
    lines = ardour.run("presets", "preset_values.lua", session_dir, "presets", fmt, plugin_id, *presets)
    problems = []
    for name, values in presets.items():
        loaded = [fields[2] for fields in lines if fields[0] == "loaded" and fields[1] == name]
        if loaded != [name]:
            problems.append("%s: Ardour loaded no preset of that name (last preset: %s)" % (name, loaded))
            continue
        shown = {fields[2]: float(fields[3]) for fields in lines if fields[0] == "value" and fields[1] == name}
        for pid, expected in values.items():
            control = control_name(fmt, pid)
            if control not in shown:
                problems.append("%s: no control %s" % (name, control))
            elif abs(plain_value(fmt, pid, shown[control]) - expected) > VALUE_TOLERANCE:
                problems.append("%s: %s is %g, the preset holds %g" % (name, pid, plain_value(fmt, pid, shown[control]), expected))
    log("%s: %d presets created by name, %d problems" % (fmt, len(presets), len(problems)))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--format", choices=("lv2", "vst3"), required=True)
    parser.add_argument("--bundle", required=True, help="the built .lv2 or .vst3 bundle")
    parser.add_argument("--render", required=True, help="the built morvane-render")
    parser.add_argument("--preset", help="create the plug-in by this factory preset's name (with --values)")
    parser.add_argument("--values", help="the factory presets' values.txt (name, LV2 URI, id=value...)")
    parser.add_argument("--work", help="folder for the session and logs (default: a new temporary one)")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args()

    work = args.work or tempfile.mkdtemp(prefix="morvane-ardour-%s-" % args.format)
    os.makedirs(work, exist_ok=True)
    try:
        ok = run(args, os.path.abspath(work))
    except Failure as failure:
        log("FAILED: %s" % failure)
        ok = False
    if args.work or args.keep or not ok:
        log("session, logs and audio kept in %s" % work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if ok else 1


def run(args, work):
    fmt = args.format
    bundle = os.path.abspath(args.bundle)
    if not os.path.isdir(bundle):
        raise Failure("no bundle at %s" % bundle)

    # A private HOME: Ardour's configuration, caches and plug-in lists start empty.
    home = os.path.join(work, "home")
    env = dict(os.environ)
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"))
    export_config = os.path.join(env["XDG_CONFIG_HOME"], "ardour7", "export")
    os.makedirs(export_config, exist_ok=True)
    for name in os.listdir(os.path.join(HERE, "export")):
        shutil.copy(os.path.join(HERE, "export", name), export_config)
    lv2_folder = os.path.join(work, "lv2")
    os.makedirs(lv2_folder, exist_ok=True)
    env["LV2_PATH"] = lv2_folder
    vst3_folder = os.path.join(home, ".vst3")
    os.makedirs(vst3_folder, exist_ok=True)
    os.symlink(bundle, os.path.join(lv2_folder if fmt == "lv2" else vst3_folder, os.path.basename(bundle)))

    ardour = Ardour(work, env)
    ok = True

    if fmt == "vst3":
        # A headless Ardour only reads its VST3 cache; its own scanner fills it.
        scanner = os.path.join(ardour_dll_path(ardour.lua), "ardour-vst3-scanner")
        scan_env = dict(env)
        scan_env["LD_LIBRARY_PATH"] = os.path.dirname(scanner) + (":" + env["LD_LIBRARY_PATH"] if env.get("LD_LIBRARY_PATH") else "")
        scan = subprocess.run([scanner, "-f", os.path.join(vst3_folder, os.path.basename(bundle))], env=scan_env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=STEP_TIMEOUT)
        for line in scan.stdout.splitlines():
            if re.search(r"\b(error|warning)\b", line, re.I):
                ardour.messages.append(("scan", line))
        if scan.returncode != 0:
            raise Failure("ardour-vst3-scanner failed (exit %d):\n%s" % (scan.returncode, scan.stdout))

    plugin_id = LV2_URI if fmt == "lv2" else PLUGIN_NAME
    preset = args.preset or ""
    if preset:
        # The preset's values are what the session must hold; it sets none itself.
        global SETTINGS, AUTOMATED
        presets = read_preset_values(args.values)
        if preset not in presets:
            raise Failure("no preset %s in %s" % (preset, args.values))
        if fmt == "vst3":
            # Where Ardour looks for a user's VST3 presets of this vendor and plug-in.
            os.makedirs(os.path.join(vst3_folder, "presets"))
            os.symlink(os.path.join(os.path.dirname(os.path.abspath(args.values)), "vst3", "Morvane Audio"),
                       os.path.join(vst3_folder, "presets", "Morvane Audio"))
        problems = check_presets(ardour, fmt, os.path.join(work, "presets"), plugin_id, presets)
        if problems:
            raise Failure("presets created by name:\n  " + "\n  ".join(problems))
        SETTINGS, AUTOMATED = presets[preset], set()

    # 1. Create, record, add the plug-in, set the parameters, save.
    session_dir = os.path.join(work, "session")
    assignments = [] if preset else [
        "%s%s%.9g" % (control_name(fmt, pid), "@" if pid in AUTOMATED else "=", control_value(fmt, pid, value))
        for pid, value in SETTINGS.items()]
    lines = ardour.run("create", "create_session.lua", session_dir, "test", fmt, plugin_id, RECORD_SECONDS, preset,
                       *assignments)
    block_size = int(next(fields for fields in lines if fields[0] == "block")[1])
    region = next(fields for fields in lines if fields[0] == "region")
    region_position, region_length = int(region[1]), int(region[2])
    sources = [fields[2] for fields in lines if fields[0] == "source"]
    if region_position != 0 or len(sources) != 2:
        raise Failure("recorded region at %d with %d sources, expected one stereo region at 0" % (region_position, len(sources)))
    log("%s: session created, region of %d samples (%.2f s)" % (fmt, region_length, region_length / RATE))

    problems, _ = check_values(values_from_controls(fmt, shown_controls(lines)), only_set=True)
    if problems:
        raise Failure("the values set did not reach Ardour's controls:\n  " + "\n  ".join(problems))

    # The test signal replaces the silence Ardour recorded, at exactly the same length.
    audio_folder = os.path.join(session_dir, "interchange", os.path.basename(session_dir), "audiofiles")
    lengths = []
    signal_channels = test_signal(region_length + RATE)
    for channel, source in enumerate(sources):
        lengths.append(overwrite_samples(os.path.join(audio_folder, source), signal_channels[channel]))
    shutil.rmtree(os.path.join(session_dir, "peaks"), ignore_errors=True)
    if min(lengths) < region_length:
        raise Failure("captured files hold %s samples, shorter than the region (%d)" % (lengths, region_length))
    dry = [signal_channels[c][:region_length] for c in range(2)]
    input_wav = os.path.join(work, "input.wav")
    write_float_wav(input_wav, dry)

    # 2. Reload in a fresh process: values and saved state; then, in the same
    # process, the snapshots with a damaged state (checked in 2b).
    damaged = DAMAGED_STATES[fmt]
    for number, (snapshot, _, damage) in enumerate(damaged, start=1):
        write_damaged_snapshot(session_dir, fmt, snapshot, damage, 1000 * number)
    lines = ardour.run("reload", "reload_session.lua", session_dir, "test", PLUGIN_NAME,
                       *[snapshot for snapshot, _, _ in damaged])
    loaded = lines_by_snapshot(lines)
    lines = loaded["test"]
    shown = shown_controls(lines)
    latency = next(int(fields[1]) for fields in lines if fields[0] == "latency")
    if latency != 0:
        ok = False
        log("FAILED: Ardour sees a latency of %d samples for the plug-in, which has none" % latency)
    problems, report = check_values(values_from_controls(fmt, shown))
    extra = sorted(set(shown) - {control_name(fmt, p[0]) for p in PARAMETERS})
    log("%s: values Ardour's controls show after reloading: %s" % (fmt, report))
    if extra:
        log("%s: other controls Ardour shows for the plug-in: %s" % (fmt, ", ".join(extra)))
    if problems:
        ok = False
        log("FAILED: values after reloading:\n  " + "\n  ".join(problems))

    before = plugin_state(os.path.join(session_dir, "test.ardour"), fmt)
    after = plugin_state(os.path.join(session_dir, "reloaded.ardour"), fmt)
    problems, report = check_values(values_from_state(fmt, after))
    log("%s: values in the plug-in's state Ardour saved after reloading: %s" % (fmt, report))
    if problems:
        ok = False
        log("FAILED: values in the saved state:\n  " + "\n  ".join(problems))
    if before == after:
        log("%s: saved state identical after reloading (%d bytes)" % (fmt, len(before)))
    else:
        ok = False
        log("FAILED: the plug-in's saved state changed after reloading (%d bytes before, %d after)" % (len(before), len(after)))
        for name, blob in (("state-before", before), ("state-after", after)):
            with open(os.path.join(work, name), "wb") as f:
                f.write(blob)

    # 2b. The damaged states: Ardour opened each snapshot (else the step above
    # failed), with the plug-in active on the track; the values are those the
    # session saved, in the controls and in the plug-in (its state as Ardour
    # saved it after the load is the one saved before the damage), and the
    # refusal is logged as expected, nothing else about the plug-in.
    for snapshot, description, _ in damaged:
        lines = loaded.get(snapshot)
        if lines is None:
            raise Failure("the snapshot %s was never loaded" % snapshot)
        failures = []
        if ["active", "true"] not in lines:
            failures.append("the plug-in is not active")
        problems, _ = check_values(values_from_controls(fmt, shown_controls(lines)))
        failures += ["controls: " + problem for problem in problems]
        state = plugin_state(os.path.join(session_dir, snapshot + "-reloaded.ardour"), fmt)
        problems, _ = check_values(values_from_state(fmt, state))
        failures += ["saved state: " + problem for problem in problems]
        if state != before:
            failures.append("the plug-in's state saved after the load differs from the one saved before the damage")
        said = [line for step, line in plugin_messages(ardour.messages, bundle) if step == "reload/" + snapshot]
        expected = REFUSAL_LOGGED[fmt]
        if expected and not any(expected in line for line in said):
            failures.append("Ardour did not log the refusal (%s)" % expected)
        if any(not expected or expected not in line for line in said):
            failures.append("Ardour said more about the plug-in than the refusal")
        log("%s: damaged state, %s (snapshot %s): %s; Ardour said about the plug-in: %s" % (
            fmt, description, snapshot, "FAILED" if failures else "session opened, plug-in on the track, values as saved",
            " | ".join(said) or "nothing"))
        if failures:
            ok = False
            log("FAILED: after loading the damaged state (%s):\n  %s" % (description, "\n  ".join(failures)))

    # 3. Export and compare with the offline renderer.
    rendered_wav = os.path.join(work, "rendered.wav")
    settings = ["--preset", preset, "--block", str(block_size)] if preset else \
        [arg for pid, value in SETTINGS.items() for arg in ("--set", "%s=%.9g" % (pid, value))]
    render = subprocess.run([args.render, "--float", "--quiet"] + settings + [input_wav, rendered_wav],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if render.returncode != 0:
        raise Failure("morvane-render failed (exit %d): %s" % (render.returncode, render.stdout))
    rendered = read_float_wav(rendered_wav)

    settle = int(SETTLE_SECONDS * RATE)
    export_folder = os.path.join(work, "export")
    os.makedirs(export_folder, exist_ok=True)
    for attempt in range(1, EXPORT_ATTEMPTS + 1):
        for stale in os.listdir(export_folder):
            os.remove(os.path.join(export_folder, stale))
        try:
            ardour.run("export-%d" % attempt, "export_session.lua", session_dir, "test", EXPORT_PRESET, export_folder,
                       "export", timeout=EXPORT_TIMEOUT, hang_is_crash=True)
        except Crash as crash:
            log("RETRY: Ardour crashed or hung while exporting (attempt %d of %d): %s" % (attempt, EXPORT_ATTEMPTS, crash))
            if attempt == EXPORT_ATTEMPTS:
                raise
            continue
        exported_files = [f for f in os.listdir(export_folder) if f.endswith(".wav")]
        if len(exported_files) != 1:
            raise Failure("expected one exported WAV file, found %s" % exported_files)
        exported = read_float_wav(os.path.join(export_folder, exported_files[0]))
        # Now and then Ardour 7.3 places a whole export a few samples late,
        # every sample otherwise the same; the plug-in reports no latency, so
        # only the host's alignment can do that. Such an export is run again.
        shift = find_shift(exported, rendered, settle) if attempt < EXPORT_ATTEMPTS else None
        if shift in (None, 0):
            break
        log("RETRY: Ardour's export ran %d samples %s morvane-render's, every sample otherwise equal (attempt %d of %d)"
            % (abs(shift), "behind" if shift > 0 else "ahead of", attempt, EXPORT_ATTEMPTS))

    # The left channel's LFO reads the lower half of the sine, whatever its
    # phase: its delay is the engine's floor, the same as morvane-render's.
    result = compare_export(exported, rendered, region_length)
    for c, (diff, first) in enumerate(result):
        log("%s: export vs morvane-render, %s channel, after %.1f s: max |diff| %.3g%s; RMS %.6f vs %.6f" % (
            fmt, ("left", "right")[c], SETTLE_SECONDS, diff,
            "" if first is None else " (first difference at sample %d)" % first,
            rms(exported[c][settle:region_length]), rms(rendered[c][settle:region_length])))
    if result[0][0] != 0.0:
        ok = False
        shift = find_shift(exported, rendered, settle)
        log("FAILED: the export's left channel differs from morvane-render's%s" % (
            "" if shift is None else "; it equals it shifted by %d samples" % shift))

    # The right channel's LFO stands wherever Ardour's prepares left it: with
    # the session's own settings (the wet signal alone), its output must be
    # the signal through one fixed delay within the engine's range, at the
    # output gain. A preset's output holds the dry signal too: only the left
    # channel is compared.
    if preset:
        log("%s: preset %s, Ardour's block size %d" % (fmt, preset, block_size))
    else:
        lo, hi = ENGINE_DELAY_RANGE
        candidates = range(int(PRE_DELAY + lo), int(PRE_DELAY + hi) + 3)
        delay, gain, residual = fit_fixed_delay(dry[1], exported[1], settle, region_length, candidates)
        engine_delay = delay - PRE_DELAY - 1
        expected_gain = 10 ** (SETTINGS["output"] / 20)
        log("%s: export, right channel: the signal delayed by a fixed %.4f ms (pre-delay %.1f ms + engine %.4f ms), "
            "gain %.6f, max |residual| %.3g" % (fmt, delay / RATE * 1000, PRE_DELAY / RATE * 1000,
                                                 engine_delay / RATE * 1000, gain, residual))
        if residual > FIT_TOLERANCE or abs(gain - expected_gain) > FIT_TOLERANCE \
                or not lo - 1e-3 <= engine_delay <= hi + 1e-3:
            ok = False
            log("FAILED: the export's right channel is not the signal through a fixed delay of %.3f to %.3f ms at gain %.6f"
                % (lo / RATE * 1000, hi / RATE * 1000, expected_gain))

    # 4. Nothing from Ardour about the plug-in.
    for step, line in ardour.messages:
        log("  Ardour (%s): %s" % (step, line))
    # (Those of the damaged states' loads were judged in 2b.)
    about_us = [(step, line) for step, line in plugin_messages(ardour.messages, bundle)
                if step not in {"reload/" + snapshot for snapshot, _, _ in damaged}]
    if about_us:
        ok = False
        log("FAILED: Ardour reported errors or warnings about the plug-in:\n  "
            + "\n  ".join("%s: %s" % m for m in about_us))

    log("%s: %s" % (fmt, "passed" if ok else "FAILED"))
    return ok


if __name__ == "__main__":
    sys.exit(main())
