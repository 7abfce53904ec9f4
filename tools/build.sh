#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Configures and builds the release tree in build/.
#   tools/build.sh            everything: plug-ins, tools, tests, benchmarks
#   tools/build.sh --product  only the plug-ins (VST3, LV2, Standalone), morvane-render and what installing them needs
# Further arguments go to CMake's configure step. Each mode sets the test and
# benchmark options itself, so a tree configured by one mode builds the other's
# targets without starting again (the product's objects are the same in both).
set -euo pipefail
cd "$(dirname "$0")/.."
targets=()
options=(-DMORVANE_BUILD_TESTS=ON -DMORVANE_BUILD_BENCH=ON)
if [[ "${1:-}" == "--product" ]]; then
    shift
    targets=(--target MorvaneAnalogFlanger_All morvane-render morvane_render_manpage_files morvane_install_documents
        morvane_preset_files morvane_lv2_presets)
    options=(-DMORVANE_BUILD_TESTS=OFF -DMORVANE_BUILD_BENCH=OFF)
fi
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "${options[@]}" "${launcher[@]}" "$@"
cmake --build build -j"$(nproc)" "${targets[@]}"
