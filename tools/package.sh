#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package: installs what the product build needs, builds the
# product in build/ (plug-ins, Standalone, morvane-render; no tests) and runs
# CPack there, which writes
#   build/morvane-analog-flanger_<version>_<arch>.deb
# (install it with: sudo apt install ./build/morvane-analog-flanger_<version>_<arch>.deb)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh product
bash tools/build.sh --product
deb="build/morvane-analog-flanger_$(head -n 1 VERSION)_$(dpkg --print-architecture).deb"
(cd build && cpack -G DEB)
echo
echo "Package: $PWD/$deb"
echo "Install it with:  sudo apt install ./$deb"
