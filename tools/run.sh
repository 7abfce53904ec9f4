#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The newcomer's first command: installs what the product build needs, builds
# the plug-ins, the Standalone and morvane-render (no tests, no benchmarks),
# shows where they are and how to install them, and renders the built-in demo
# (a short excerpt, dry and flanged, with a picture of both spectrograms).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh product
bash tools/build.sh --product
artefacts="build/MorvaneAnalogFlanger_artefacts/Release"
echo
echo "VST3 bundle:  $PWD/$artefacts/VST3/Morvane Analog Flanger.vst3"
echo "LV2 bundle:   $PWD/$artefacts/LV2/Morvane Analog Flanger.lv2"
echo "Standalone:   $PWD/$artefacts/Standalone/Morvane Analog Flanger"
echo
echo "Install for this user (~/.lv2, ~/.vst3, ~/.local):  cmake --install build --component user"
echo "Install system-wide (under /usr/local):            sudo cmake --install build"
echo "Build the Debian package instead:                  bash tools/package.sh"
echo
echo "Rendering the built-in demo with the plug-in's default settings:"
build/tools/render/morvane-render --demo build/demo
echo "Listen to the two WAV files and look at the PNG; render your own files with"
echo "  build/tools/render/morvane-render [--set feedback=80 ...] INPUT.wav OUTPUT.wav   (--help for more)"
