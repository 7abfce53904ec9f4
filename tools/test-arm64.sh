#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The 64-bit ARM (aarch64) products, cross-built (tools/build-arm64.sh) and run
# under qemu's user-mode emulator on this machine, against the x86-64 release
# tree built before (default build/):
#   - the kernels' run-time choice takes the portable build and says so;
#   - the exactness suite and the core, engine and state test programs;
#   - morvane-render gives the x86-64 renderer's output bit for bit;
#   - the LV2 bundle's Turtle equals the x86-64 bundle's, and the bundle, run
#     by the arm64 build of our small lilv host, gives the x86-64 in-process
#     output bit for bit;
#   - the arm64 package: control fields, dependencies, lintian, and the same
#     files as the amd64 package (apart from the VST3's architecture folder).
# qemu runs ARM code 10 to 50 times slower than the machine's own: the cases
# are chosen to stay short. Usage: tools/test-arm64.sh [x86-64 release tree]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
x86=$(cd "${1:-build}" && pwd)
arm=$root/build-arm64
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
SECONDS=0
step_start=0
step() { # step <title>: prints the time the step before took
    ((step_start == 0 && SECONDS == 0)) || printf '   (%d s)\n' $((SECONDS - step_start))
    step_start=$SECONDS
    echo "-- arm64: $1"
}

step "cross build and package (tools/build-arm64.sh)"
bash tools/build-arm64.sh >"$tmp/build.log" 2>&1 || { tail -n 80 "$tmp/build.log"; exit 1; }
grep -E '^built ' "$tmp/build.log"

# The cross toolchain's loader and C library together (see the toolchain file).
emulator=(qemu-aarch64-static -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)
x86_render=$x86/tools/render/morvane-render
arm_render=$arm/tools/render/morvane-render
uri=$(grep -o 'MORVANE_LV2_URI "[^"]*"' CMakeLists.txt | cut -d'"' -f2)
lv2_name="Morvane Analog Flanger.lv2"
x86_lv2=$x86/MorvaneAnalogFlanger_artefacts/Release/LV2/$lv2_name
arm_lv2=$arm/MorvaneAnalogFlanger_artefacts/Release/LV2/$lv2_name
for f in "$x86_render" "$x86_lv2/manifest.ttl" "$x86/tests/lv2/inprocess_render"; do
    [[ -e "$f" ]] || { echo "arm64 checks: $f missing; build the x86-64 release tree first (tools/build.sh)" >&2; exit 1; }
done
file -L "$arm_render" | grep -q 'ARM aarch64' || { file -L "$arm_render"; echo "morvane-render is not an aarch64 program" >&2; exit 1; }

step "the signal path's hot loops in NEON (the LV2 binary's disassembly)"
# Vector (.4s/.2d) against scalar floating-point arithmetic per function of the
# signal path: the kernels and the feedback loop must stay vectorised.
aarch64-linux-gnu-objdump -d --no-show-raw-insn -C "$arm_lv2/libMorvane Analog Flanger.so" |
    awk '/^[0-9a-f]+ <.*>:$/ { name = $0; next }
         /\tf(add|sub|mul|div|cm[a-z]+|neg|abs|cvtzs|cvt|max|min)[a-z0-9]*\t/ {
             if ($0 ~ /v[0-9]+\.(4s|2d)/) vec[name]++; else sc[name]++ }
         END { for (n in vec) if (vec[n] >= 20) printf "%6d vector %6d scalar  %s\n", vec[n], sc[n], n }' |
    sed -E 's/ [0-9a-f]+ <(.*)>:$/ \1/; s/\(.*$//' | sort -rn | tee "$tmp/neon.txt"
for f in colourMixAndGain 'ChannelRun<float>::processStereo' delayTimes; do
    grep -q "$f" "$tmp/neon.txt" || { echo "FAILED  no vectorised code in $f"; exit 1; }
done

step "the test programs under qemu (exactness, core, engine, state)"
# All of them but the arctangent over every float from -2 to 2 (two billion
# values: half a minute of processor time natively, far too long under qemu); the renders below
# take the arctangent over millions of samples, bit for bit against x86-64.
GTEST_FILTER='-Arctangent.EveryFloatFromMinusTwoToTwoGivesTheLibraryResult' \
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$arm" --output-on-failure --no-tests=error -R '^(exactness|core|engine|state)_tests$'

# Input: 2.5 s of a swept sine, a steady one and noise, 48 kHz stereo (left and
# right differ), as a 32-bit float WAV; sox's -R keeps its noise the same on
# every run.
sox -R -n -r 48000 -b 32 -e floating-point -c 2 "$tmp/in.wav" \
    synth 2.5 sine 80-6000 sine 220 whitenoise remix 1v0.5,3v0.2 2v0.7,3v0.2
# The renderer's cases: feedback, width 180, sync at an odd tempo, colour
# below 100 and pre-delay; then a free-running sweep with feedback near its
# top, no colour and another block size.
case0=(--bpm 97.3 --set sync=on --set "speedSynced=1/8 T" --set width=180 --set feedback=85 --set color=40
    --set delay=35 --set mix=70 --set output=-4.5 --set lfo=3.3)
case1=(--block 300 --set speed=2.75 --set width=90 --set feedback=99 --set color=0 --set delay=0.8 --set lfo=12
    --set mix=100)

step "morvane-render: arm64 under qemu against x86-64, bit for bit"
failures=0
summary=""
for i in 0 1; do
    declare -n args="case$i"
    "$x86_render" --quiet --float "${args[@]}" "$tmp/in.wav" "$tmp/x86-$i.wav"
    out=$("${emulator[@]}" "$arm_render" --float "${args[@]}" "$tmp/in.wav" "$tmp/arm-$i.wav")
    summary+=$out
    if cmp -s "$tmp/x86-$i.wav" "$tmp/arm-$i.wav"; then
        printf 'ok      case %d: %s bytes equal (%s)\n' "$i" "$(stat -c %s "$tmp/arm-$i.wav")" "${args[*]}"
    else
        printf 'FAILED  case %d: outputs differ (%s)\n' "$i" "${args[*]}"
        cmp "$tmp/x86-$i.wav" "$tmp/arm-$i.wav" | head -n 3 || true
        failures=$((failures + 1))
    fi
    unset -n args
done
echo "   arm64 morvane-render said: ${out#wrote }"
grep -qF 'AArch64 NEON) kernels' <<<"$summary" ||
    { echo "FAILED  the arm64 renderer does not report the portable (NEON) kernels: $summary"; failures=$((failures + 1)); }

step "LV2: the Turtle, and the bundle in the arm64 lilv host against x86-64 in-process"
if diff -r "$x86_lv2" "$arm_lv2" --exclude='*.so' >"$tmp/ttl.diff"; then
    echo "ok      Turtle files equal: $(cd "$arm_lv2" && ls ./*.ttl | xargs -n1 basename | tr '\n' ' ')"
else
    echo "FAILED  the arm64 bundle's Turtle differs from the x86-64 one:"
    head -n 40 "$tmp/ttl.diff"
    failures=$((failures + 1))
fi
file -L "$arm_lv2/libMorvane Analog Flanger.so" | grep -q 'ARM aarch64' ||
    { echo "FAILED  the LV2 binary is not aarch64"; failures=$((failures + 1)); }
# The same settings through the LV2 (patch:Set before the first block, values
# in the controls' own units) and through the x86-64 processor in-process,
# driven the same way (tests/lv2/InProcessRender.cpp).
sox "$tmp/in.wav" -t f32 "$tmp/in.f32"
lv2_settings=(width=180 feedback=85 color=40 delay=35 mix=70 output=-4.5 lfo=3.3 speed=1.7)
"$x86/tests/lv2/inprocess_render" --rate 48000 --block 256 "$tmp/in.f32" "$tmp/x86-lv2.f32" "${lv2_settings[@]}"
"${emulator[@]}" "$arm/tests/lv2/lv2_render_host" --bundle "$arm_lv2" --uri "$uri" --rate 48000 --block 256 \
    "$tmp/in.f32" "$tmp/arm-lv2.f32" "${lv2_settings[@]}"
if cmp -s "$tmp/x86-lv2.f32" "$tmp/arm-lv2.f32"; then
    echo "ok      arm64 LV2 in lilv equals x86-64 in-process: $(stat -c %s "$tmp/arm-lv2.f32") bytes"
else
    echo "FAILED  arm64 LV2 output differs from x86-64 in-process"
    cmp "$tmp/x86-lv2.f32" "$tmp/arm-lv2.f32" | head -n 3 || true
    failures=$((failures + 1))
fi

step "the arm64 package"
bash tests/package/package_check_foreign.sh "$arm" "$x86" arm64 || failures=$((failures + 1))

step "done"
if ((failures)); then
    echo "arm64 checks: $failures failed (${SECONDS} s)"
    exit 1
fi
echo "arm64 checks: all passed in ${SECONDS} s"
