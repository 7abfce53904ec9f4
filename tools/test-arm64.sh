#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The 64-bit ARM (aarch64) stage: cross-builds build-arm64/ (tools/build-arm64.sh)
# and runs its tests under qemu's user-mode emulator through CTest (label
# "arm64", tests/arm64), against the x86-64 release tree built before
# (default build/):
#   - the signal path's hot loops stay vectorised in NEON;
#   - the exactness suite and the core, engine and state test programs;
#   - morvane-render gives the x86-64 renderer's output bit for bit, and says
#     it runs the portable (NEON) kernels;
#   - the LV2 bundle's Turtle equals the x86-64 bundle's, and the bundle, run
#     by the arm64 build of our small lilv host, gives the x86-64 in-process
#     output bit for bit;
#   - the arm64 package: control fields, dependencies, lintian, and the same
#     files as the amd64 package (apart from the VST3's architecture folder).
# Usage: tools/test-arm64.sh [x86-64 release tree]
set -euo pipefail
cd "$(dirname "$0")/.."
x86=$(cd "${1:-build}" && pwd)
for f in "$x86/tools/render/morvane-render" "$x86/tests/lv2/inprocess_render" \
    "$x86/MorvaneAnalogFlanger_artefacts/Release/LV2/Morvane Analog Flanger.lv2/manifest.ttl"; do
    [[ -e $f ]] || {
        echo "arm64 checks: $f missing; build the x86-64 release tree first (tools/build.sh)" >&2
        exit 1
    }
done

log=$(mktemp)
trap 'rm -f "$log"' EXIT
bash tools/build-arm64.sh -DMORVANE_X86_TREE="$x86" >"$log" 2>&1 || {
    tail -n 80 "$log"
    exit 1
}
grep -E '^built ' "$log"
# The test programs start JUCE's message manager, which wants a display; none
# maps a window, so they run side by side, one per core.
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build-arm64 -j"$(nproc)" -L arm64 --output-on-failure --no-tests=error
