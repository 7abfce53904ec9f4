#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-builds the 64-bit ARM Linux (aarch64) products in build-arm64/ with
# Debian's cross toolchain: the LV2 and VST3 bundles, the Standalone,
# morvane-render, the test programs that run under qemu (tests/arm64, run by
# tools/test-arm64.sh) and the Debian package
# morvane-analog-flanger_<version>_arm64.deb. Installs what it needs first
# (tools/setup-arm64.sh). Extra arguments go to CMake's configure step of the
# preset "arm64".
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-arm64.sh

cmake --preset arm64 "$@"

# Only what runs or ships: the hosting suite, the editor tests and the DAW
# sessions need a display or a host for this architecture and stay on x86-64.
targets=(
    MorvaneAnalogFlanger_LV2 MorvaneAnalogFlanger_VST3 MorvaneAnalogFlanger_Standalone
    morvane-render morvane_render_manpage_files morvane_install_documents morvane_preset_files morvane_lv2_presets
    exactness_tests core_tests engine_tests state_tests lv2_render_host
)
cmake --build --preset arm64 -j"$(nproc)" --target "${targets[@]}"

# The package: CPack's dpkg-shlibdeps reads the arm64 libraries' symbols.
version=$(head -n 1 VERSION)
deb="build-arm64/morvane-analog-flanger_${version}_arm64.deb"
rm -f "$deb"
(cd build-arm64 && DEB_HOST_ARCH=arm64 cpack -G DEB >cpack.log 2>&1) ||
    { cat build-arm64/cpack.log; exit 1; }
test -f "$deb" || { echo "build-arm64: no $deb" >&2; cat build-arm64/cpack.log; exit 1; }
echo "built $deb"
