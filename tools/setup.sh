#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the plug-ins need.
# Idempotent: packages already present are left as they are.
#   tools/setup.sh           build, test and run dependencies
#   tools/setup.sh --bench   also the open-source flangers the benchmark compares with
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake ninja-build pkg-config ccache clang libclang-rt-14-dev
    # JUCE and the system libraries it builds against
    juce-modules-source libasound2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev
    libxrandr-dev libxrender-dev libflac-dev libogg-dev libvorbis-dev
    fonts-dejavu-core
    # tests, benchmarks and hosts
    libgtest-dev libbenchmark-dev xvfb xauth lilv-utils liblilv-dev jalv serdi sox time libxtst-dev
    # a real DAW for the session tests (tests/daw), driven by python3
    ardour python3
    # the Debian package: building it (dpkg-shlibdeps), checking it, its manual pages
    dpkg-dev lintian desktop-file-utils man-db
)
if [[ "${1:-}" == "--bench" ]]; then
    packages+=(calf-plugins swh-lv2 guitarix-lv2)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
    sudo_cmd=()
    [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update
    "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
echo "setup: all packages present"
