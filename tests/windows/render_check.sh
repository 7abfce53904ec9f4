#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# morvane-render.exe under Wine against the Linux morvane-render: the same
# renders byte for byte (24-bit and float output, FLAC input, a preset, tempo
# sync with a tail, odd block sizes), the same refusals of bad input with the
# same exit codes and messages, and the demo.
# Usage: render_check.sh <linux morvane-render> <wine64> <morvane-render.exe> <work folder>
set -uo pipefail
linux=$1 wine=$2 exe=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The Windows program runs in this folder, so that both take the same relative paths.
win() { "$wine" "$exe" "$@"; }

# Input: the Linux demo's dry signal (and its FLAC copy), a mono cut of it.
"$linux" --demo linux-demo -q || {
    echo "the Linux renderer cannot make the demo"
    exit 1
}
cp linux-demo/demo-dry.wav input.wav
sox input.wav input.flac
sox input.wav -c 1 mono.aiff trim 0 2
"$linux" -q --set lfo=12 --set feedback=80 --set width=90 --save-preset linux.preset

# name | options (the input and output come last)
cases=(
    "defaults|input.wav"
    "float output, moved controls|--float --set delay=3 --set lfo=9.5 --set speed=1.3 --set feedback=95 --set color=20 input.wav"
    "FLAC input|--set mix=70 input.flac"
    "mono AIFF input, blocks of 7|--block 7 --set output=-6 mono.aiff"
    "preset, tempo sync, tail|--preset linux.preset --set sync=on --set speedSynced=1/8 --bpm 97 --tail 1.5 input.wav"
)
for entry in "${cases[@]}"; do
    name=${entry%%|*}
    read -r -a options <<<"${entry#*|}"
    rm -f linux.wav windows.wav
    "$linux" -q "${options[@]}" linux.wav || fail "$name: the Linux renderer failed"
    win -q "${options[@]}" windows.wav || fail "$name: morvane-render.exe failed"
    if cmp -s linux.wav windows.wav; then
        echo "equal byte for byte: $name ($(stat -c %s windows.wav) bytes)"
    else
        fail "$name: the outputs differ ($(cmp linux.wav windows.wav 2>&1 | head -n1))"
    fi
done

# Presets written on Windows are the Linux bytes.
win -q --set lfo=12 --set feedback=80 --set width=90 --save-preset windows.preset || fail "--save-preset failed"
cmp -s linux.preset windows.preset && echo "equal byte for byte: a preset saved by each" ||
    fail "the presets saved by the two renderers differ"

# Bad input: the same exit code and message, and nothing written.
printf 'not audio at all\n' >text.wav
bad=(
    "missing input|missing.wav out.wav"
    "not audio|text.wav out.wav"
    "unknown option|--frobnicate input.wav out.wav"
    "value out of range|--set lfo=51 input.wav out.wav"
    "unknown control|--set depth=3 input.wav out.wav"
    "output names the input|input.wav input.wav"
    "missing output folder|input.wav nowhere/out.wav"
    "preset not a state|--preset text.wav input.wav out.wav"
)
for entry in "${bad[@]}"; do
    name=${entry%%|*}
    read -r -a options <<<"${entry#*|}"
    rm -f out.wav
    "$linux" "${options[@]}" >/dev/null 2>linux.err
    linux_rc=$?
    win "${options[@]}" >/dev/null 2>windows.err
    windows_rc=$?
    # The same message, with the Windows form of the absolute paths (Wine
    # maps drive Z: to /).
    tr -d '\r' <windows.err | sed -e 's|Z:\\|/|g' -e 's|\\|/|g' >windows.txt
    if ((linux_rc == 0 || windows_rc != linux_rc)); then
        fail "$name: exit codes Linux $linux_rc, Windows $windows_rc"
    elif ! diff -q linux.err windows.txt >/dev/null; then
        fail "$name: messages differ: Linux '$(cat linux.err)', Windows '$(cat windows.txt)'"
    elif [[ -e out.wav ]]; then
        fail "$name: an output file was left behind"
    else
        echo "refused alike (exit $windows_rc): $name: $(head -n1 windows.txt)"
    fi
done

# The demo: three files, and the same signal as on Linux.
win --demo windows-demo -q || fail "morvane-render.exe --demo failed"
for f in demo-dry.wav demo-flanged.wav demo-spectrograms.png; do
    [[ -s windows-demo/$f ]] || fail "the demo did not write $f"
done
for f in demo-dry.wav demo-flanged.wav; do
    cmp -s "linux-demo/$f" "windows-demo/$f" && echo "demo: $f equal byte for byte" ||
        fail "demo: $f differs from the Linux demo"
done

((failures == 0)) && echo "all render checks passed" || echo "$failures render checks failed"
((failures == 0))
