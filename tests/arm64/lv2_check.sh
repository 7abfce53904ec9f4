#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The aarch64 LV2 bundle against the x86-64 one: the same Turtle files, an
# aarch64 binary, and the same output bit for bit. The settings go through
# the LV2 (patch:Set before the first block, values in the controls' own
# units) run by the arm64 build of our small lilv host under qemu, and through
# the x86-64 processor in-process driven the same way (tests/lv2/InProcessRender.cpp).
# Usage: lv2_check.sh <x86-64 bundle> <aarch64 bundle> <URI> <x86-64 inprocess_render>
#                     <aarch64 lv2_render_host> <input.wav> <work folder> -- <emulator...>
set -uo pipefail
x86_lv2=$1 arm_lv2=$2 uri=$3 x86_render=$4 arm_host=$5 input=$6 work=$7
shift 7
[[ ${1:-} == -- ]] && shift
emulator=("$@")
for f in "$x86_lv2/manifest.ttl" "$x86_render" "$input"; do
    [[ -e $f ]] || {
        echo "$f is missing: build the x86-64 release tree first (tools/build.sh)"
        exit 1
    }
done
rm -rf "$work"
mkdir -p "$work"
failures=0

if diff -r "$x86_lv2" "$arm_lv2" --exclude='*.so' >"$work/ttl.diff"; then
    echo "ok      Turtle files equal: $(cd "$arm_lv2" && ls ./*.ttl | xargs -n1 basename | tr '\n' ' ')"
else
    echo "FAILED  the arm64 bundle's Turtle differs from the x86-64 one:"
    head -n 40 "$work/ttl.diff"
    failures=$((failures + 1))
fi
file -L "$arm_lv2/libMorvane Analog Flanger.so" | grep -q 'ARM aarch64' || {
    echo "FAILED  the LV2 binary is not aarch64"
    failures=$((failures + 1))
}

sox "$input" -t f32 "$work/in.f32"
settings=(width=180 feedback=85 color=40 delay=35 mix=70 output=-4.5 lfo=3.3 speed=1.7)
"$x86_render" --rate 48000 --block 256 "$work/in.f32" "$work/x86-lv2.f32" "${settings[@]}" ||
    failures=$((failures + 1))
"${emulator[@]}" "$arm_host" --bundle "$arm_lv2" --uri "$uri" --rate 48000 --block 256 \
    "$work/in.f32" "$work/arm-lv2.f32" "${settings[@]}" || failures=$((failures + 1))
if cmp -s "$work/x86-lv2.f32" "$work/arm-lv2.f32"; then
    echo "ok      arm64 LV2 in lilv equals x86-64 in-process: $(stat -c %s "$work/arm-lv2.f32") bytes"
else
    echo "FAILED  arm64 LV2 output differs from x86-64 in-process"
    cmp "$work/x86-lv2.f32" "$work/arm-lv2.f32" | head -n 3
    failures=$((failures + 1))
fi
exit $((failures > 0))
