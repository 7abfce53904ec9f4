#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Repaints the plug-in's pictures (Resources/background.png, switch_off.png,
# switch_on.png) and the application icon (Resources/icon.png) with the
# artwork program and the DejaVu fonts.
#   tools/make-artwork.sh [build folder]     default: build
set -euo pipefail
cd "$(dirname "$0")/.."
tree="${1:-build}"
if [[ ! -f "$tree/CMakeCache.txt" ]]; then
    cmake --preset release -B "$tree"
fi
cmake --build "$tree" -j2 --target morvane_artwork
"$tree/tools/artwork/morvane_artwork" Resources /usr/share/fonts/truetype/dejavu
