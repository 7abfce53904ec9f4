#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-builds the Windows x86-64 products in build-windows/ with Debian's
# MinGW-w64: the VST3 bundle, the Standalone, morvane-render.exe, the check
# programs of the Windows tests, an NSIS installer and a zip.
#
# Debian's JUCE uses the system's libpng, libjpeg and libFLAC, which Debian
# does not build for MinGW: they are built here as static MinGW libraries from
# Debian's own source packages (build-windows/deps, kept between runs).
#
# With --validators it also builds pluginval and the VST3 SDK's validator for
# Windows (tools/windows/build-validators.sh, once per machine, into
# ~/.cache/morvane-validators-windows) and registers their runs on the VST3
# among the Windows tests.
#
# Usage: tools/build-windows.sh [--no-packages] [--validators]
#   --no-packages   skip the apt-get steps
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-windows
deps=$out/deps
triple=x86_64-w64-mingw32
jobs=$(nproc)

apt_packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 nsis zip unzip dpkg-dev
    cmake ninja-build ccache juce-modules-source)

install_packages() {
    local sudo=()
    [[ $(id -u) -eq 0 ]] || sudo=(sudo)
    # Source packages need a deb-src entry next to the system's deb one.
    local sources=/etc/apt/sources.list.d/morvane-deb-src.sources
    if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        local suite
        suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
        printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" "Suites: $suite $suite-updates" \
            "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
            "${sudo[@]}" tee "$sources" >/dev/null
    fi
    # apt-get update takes the lists lock without waiting: try again while
    # another apt-get holds it.
    local try
    for try in 1 2 3 4 5 6 7 8 9 10; do
        "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq && break
        ((try < 10)) || return 1
        sleep 30
    done
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends \
        "${apt_packages[@]}" >/dev/null
}

packages=1
validators=0
for arg in "$@"; do
    case "$arg" in
        --no-packages) packages=0 ;;
        --validators) validators=1 ;;
        *) echo "build-windows.sh: unknown option $arg" >&2; exit 2 ;;
    esac
done
if ((packages)); then
    install_packages
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
toolchain=$root/cmake/toolchains/mingw-w64-x86_64.cmake

# One static library from a Debian source package, built once.
# build_dep <source package> <stamp name> <cmake options...>
build_dep() {
    local package=$1 name=$2
    shift 2
    [[ -f $deps/prefix/.$name.done ]] && return 0
    echo "building $name for $triple from Debian's source package $package"
    rm -rf "$deps/src/$package"
    mkdir -p "$deps/src/$package" "$deps/prefix"
    (cd "$deps/src/$package" && apt-get source -qq "$package" >/dev/null 2>&1)
    local dir
    dir=$(find "$deps/src/$package" -mindepth 1 -maxdepth 1 -type d | head -n1)
    [[ -n $dir ]] || {
        echo "apt-get source $package gave no source tree (is there a deb-src entry?)" >&2
        exit 1
    }
    cmake -S "$dir" -B "$deps/build/$name" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$deps/prefix" \
        -DCMAKE_PREFIX_PATH="$deps/prefix" -DMORVANE_WINDOWS_DEPS="$deps/prefix" \
        -DBUILD_SHARED_LIBS=OFF "${launcher[@]}" "$@" >"$deps/$name.log" 2>&1 ||
        { tail -n 40 "$deps/$name.log"; exit 1; }
    cmake --build "$deps/build/$name" -j"$jobs" >>"$deps/$name.log" 2>&1 &&
        cmake --install "$deps/build/$name" >>"$deps/$name.log" 2>&1 ||
        { tail -n 40 "$deps/$name.log"; exit 1; }
    touch "$deps/prefix/.$name.done"
}

# The decoders only read our own pictures and the renderer's input files:
# plain C builds, no assembly and no programs.
build_dep libpng1.6 libpng -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DZLIB_LIBRARY=/usr/$triple/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$triple/include
build_dep libjpeg-turbo libjpeg -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF \
    -DWITH_JAVA=OFF
# JUCE's loader reads libjpeg's internal header too (Debian installs it).
cp -u "$(find "$deps/src/libjpeg-turbo" -maxdepth 2 -name jpegint.h | head -n1)" "$deps/prefix/include/"
build_dep flac libflac -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF \
    -DBUILD_CXXLIBS=OFF -DWITH_OGG=OFF -DINSTALL_MANPAGES=OFF -DWITH_STACK_PROTECTOR=OFF

validator_options=()
if ((validators)); then
    bash tools/windows/build-validators.sh "$out"
    validator_options=(-DMORVANE_WINDOWS_VALIDATORS="$(bash tools/windows/build-validators.sh --bin-dir)")
fi

# The preset "windows" names the toolchain, the libraries above
# (build-windows/deps/prefix) and the Linux tree the tests compare with (build/).
cmake --preset windows "${validator_options[@]}"
cmake --build --preset windows -j"$jobs"
bash tools/windows/package.sh "$out"
