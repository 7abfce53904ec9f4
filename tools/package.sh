#!/usr/bin/env bash
# Builds the Debian package: installs what is needed, builds the release tree
# in build/ and runs CPack there, which writes
#   build/morvane-analog-flanger_<version>_<arch>.deb
# (install it with: sudo apt install ./build/morvane-analog-flanger_<version>_<arch>.deb)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/build.sh
deb="build/morvane-analog-flanger_$(head -n 1 VERSION)_$(dpkg --print-architecture).deb"
(cd build && cpack -G DEB)
echo
echo "Package: $PWD/$deb"
echo "Install it with:  sudo apt install ./$deb"
