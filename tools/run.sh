#!/usr/bin/env bash
# The newcomer's first command: installs what is needed, builds the plug-ins
# and shows where they are and how to install them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/build.sh
artefacts="build/MorvaneAnalogFlanger_artefacts/Release"
echo
echo "VST3 bundle:  $PWD/$artefacts/VST3/Morvane Analog Flanger.vst3"
echo "LV2 bundle:   $PWD/$artefacts/LV2/Morvane Analog Flanger.lv2"
echo "Standalone:   $PWD/$artefacts/Standalone/Morvane Analog Flanger"
echo
echo "Install for this user (~/.vst3 and ~/.lv2):   cmake --install build"
echo "Install system-wide (/usr/local/lib/...):     sudo cmake --install build --prefix /usr/local"
