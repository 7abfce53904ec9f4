#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Configures and builds the release tree in build/.
#   tools/build.sh            everything: plug-ins, tools, tests, benchmarks (preset "release")
#   tools/build.sh --product  only the plug-ins (VST3, LV2, Standalone), morvane-render and what
#                             installing them needs (preset "product")
# Further arguments go to CMake's configure step. Each preset sets the test and
# benchmark options itself, so a tree configured by one builds the other's
# targets without starting again (the product's objects are the same in both).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=release
targets=()
if [[ "${1:-}" == "--product" ]]; then
    shift
    targets=(--target MorvaneAnalogFlanger_All morvane-render morvane_render_manpage_files morvane_install_documents
        morvane_preset_files morvane_lv2_presets)
    preset=product
fi
cmake --preset "$preset" "$@"
cmake --build --preset "$preset" -j"$(nproc)" "${targets[@]}"
