#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the real editor, as a host window shows it, into a PNG under a
# virtual X display.
#   tools/render-editor.sh [output.png] [--scale <factor>] [--sync]
#   default output: docs/editor.png; build tree: $MORVANE_BUILD_DIR or build
set -euo pipefail
cd "$(dirname "$0")/.."
output="${1:-docs/editor.png}"
shift || true
tree="${MORVANE_BUILD_DIR:-build}"
if [[ ! -f "$tree/CMakeCache.txt" ]]; then
    cmake --preset release -B "$tree"
fi
cmake --build "$tree" -j2 --target morvane_render_editor
xvfb-run -a -s "-screen 0 1280x1024x24" "$tree/tools/render-editor/morvane_render_editor" "$output" "$@"
