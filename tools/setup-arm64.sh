#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what the 64-bit ARM (aarch64) cross build and its tests need: the
# arm64 architecture in dpkg, Debian's cross toolchain, qemu's user-mode
# emulator, and the arm64 builds of the libraries the products link.
# Idempotent: packages already present are left as they are.
# Adding the arm64 development packages brings the amd64 copies of the same
# libraries (libc6 among them) to the same version: multiarch needs that.
set -euo pipefail

sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
apt_get() { "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 "$@"; }

packages=(
    # toolchain and emulator
    crossbuild-essential-arm64 qemu-user-static
    # the libraries JUCE and the products link, for arm64
    libasound2-dev:arm64 libfreetype-dev:arm64 libfontconfig1-dev:arm64 libx11-dev:arm64
    libxrandr-dev:arm64 libxinerama-dev:arm64 libxcursor-dev:arm64 libxext-dev:arm64
    libxcomposite-dev:arm64 libxrender-dev:arm64 libxtst-dev:arm64
    libflac-dev:arm64 libogg-dev:arm64 libvorbis-dev:arm64
    libpng-dev:arm64 libjpeg-dev:arm64
    # the test programs and the small LV2 host
    libgtest-dev:arm64 liblilv-dev:arm64
    # the C++ runtime as an arm64 package, for dpkg-shlibdeps (the cross
    # toolchain's own copy belongs to no arm64 package)
    libstdc++6:arm64
    # comparing and packaging on the build machine
    sox serdi lilv-utils dpkg-dev lintian file
)

added=0
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    "${sudo_cmd[@]}" dpkg --add-architecture arm64
    added=1
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    apt_get update
    apt_get install -y --no-install-recommends "${missing[@]}"
elif ((added)); then
    apt_get update
fi
echo "setup-arm64: all packages present"
