#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# morvane-render for aarch64 under qemu against the x86-64 one: the same
# renders byte for byte, and the arm64 program says it runs the portable
# (NEON) kernels.
# Usage: render_check.sh <x86-64 morvane-render> <aarch64 morvane-render> <input.wav> <work folder> -- <emulator...>
set -uo pipefail
x86=$1 arm=$2 input=$3 work=$4
shift 4
[[ ${1:-} == -- ]] && shift
emulator=("$@")
for f in "$x86" "$input"; do
    [[ -e $f ]] || {
        echo "$f is missing: build the x86-64 release tree first (tools/build.sh)"
        exit 1
    }
done
file -L "$arm" | grep -q 'ARM aarch64' || {
    file -L "$arm"
    echo "FAILED  morvane-render is not an aarch64 program"
    exit 1
}
rm -rf "$work"
mkdir -p "$work"

# Feedback, width 180, sync at an odd tempo, colour below 100 and pre-delay;
# then a free-running sweep with feedback near its top, no colour and another
# block size.
case0=(--bpm 97.3 --set sync=on --set "speedSynced=1/8 T" --set width=180 --set feedback=85 --set color=40
    --set delay=35 --set mix=70 --set output=-4.5 --set lfo=3.3)
case1=(--block 300 --set speed=2.75 --set width=90 --set feedback=99 --set color=0 --set delay=0.8 --set lfo=12
    --set mix=100)

failures=0
summary=""
out=""
for i in 0 1; do
    declare -n args="case$i"
    "$x86" --quiet --float "${args[@]}" "$input" "$work/x86-$i.wav" || failures=$((failures + 1))
    out=$("${emulator[@]}" "$arm" --float "${args[@]}" "$input" "$work/arm-$i.wav") || failures=$((failures + 1))
    summary+=$out
    if cmp -s "$work/x86-$i.wav" "$work/arm-$i.wav"; then
        printf 'ok      case %d: %s bytes equal (%s)\n' "$i" "$(stat -c %s "$work/arm-$i.wav")" "${args[*]}"
    else
        printf 'FAILED  case %d: outputs differ (%s)\n' "$i" "${args[*]}"
        cmp "$work/x86-$i.wav" "$work/arm-$i.wav" | head -n 3
        failures=$((failures + 1))
    fi
    unset -n args
done
echo "   arm64 morvane-render said: ${out#wrote }"
grep -qF 'AArch64 NEON) kernels' <<<"$summary" || {
    echo "FAILED  the arm64 renderer does not report the portable (NEON) kernels: $summary"
    failures=$((failures + 1))
}
exit $((failures > 0))
