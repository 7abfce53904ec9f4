#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages a set of tasks needs. Idempotent: packages
# already present are left as they are.
#   tools/setup.sh product        building the plug-ins, the Standalone, morvane-render and the package
#   tools/setup.sh tests          building every tree (tests and benchmarks) and running every test
#   tools/setup.sh bench          the open-source flangers the side-by-side benchmark compares with
#   tools/setup.sh                product and tests (what tools/test.sh needs)
# Sets combine (tools/setup.sh product bench); --bench is the old name of "tests bench".
set -euo pipefail

product=(
    # toolchain (build-essential brings dpkg-dev, whose dpkg-shlibdeps the package needs)
    build-essential cmake ninja-build pkg-config ccache
    # JUCE and the system libraries it builds against
    juce-modules-source libasound2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev
    libxrandr-dev libxrender-dev libflac-dev libogg-dev libvorbis-dev
    fonts-dejavu-core
)
tests=(
    # the sanitizer and fuzzing trees
    clang libclang-rt-14-dev
    # test and benchmark programs, virtual display and the LV2 hosts
    libgtest-dev libbenchmark-dev xvfb xauth lilv-utils liblilv-dev jalv jackd2 serdi sox time libxtst-dev
    # a real DAW for the session tests (tests/daw), driven by python3
    ardour python3
    # checking the Debian package and its manual pages
    lintian desktop-file-utils man-db
)
bench=(calf-plugins swh-lv2 guitarix-lv2)

sets=("$@")
((${#sets[@]})) || sets=(product tests)
packages=("${product[@]}")
for set in "${sets[@]}"; do
    case "$set" in
        product) ;;
        tests) packages+=("${tests[@]}") ;;
        bench) packages+=("${bench[@]}") ;;
        --bench) packages+=("${tests[@]}" "${bench[@]}") ;;
        *) echo "setup.sh: unknown set '$set' (product, tests, bench)" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# One entry per package, in the order given.
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk 'NF && !seen[$0]++')

if ((${#missing[@]})); then
    sudo_cmd=()
    [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 update
    "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "${missing[@]}"
fi
echo "setup: all packages present (${sets[*]})"
