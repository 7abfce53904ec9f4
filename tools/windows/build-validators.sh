#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-builds the two outside validators for Windows with our MinGW toolchain,
# from the validator kit's source archives (../shared/validators beside the
# checkout, or MORVANE_VALIDATORS_KIT=DIR), once per machine, as the kit builds
# the Linux ones: into ${XDG_CACHE_HOME:-$HOME/.cache}/morvane-validators-windows
# (MORVANE_WINDOWS_VALIDATORS_PREFIX=DIR for another folder):
#   bin/pluginval.exe   pluginval on the system JUCE with our JUCE patches
#                       (tools/windows/validators/pluginval/CMakeLists.txt)
#   bin/validator.exe   the VST3 SDK's validator
#                       (tools/windows/validators/vst3sdk/CMakeLists.txt)
# The archives are unpacked into <prefix>/src (never into the kit) and our
# patches, tools/windows/validators/{pluginval,vst3sdk}-*.patch, applied in
# name order; pluginval's copy of JUCE gets cmake/juce-patches and then
# tools/windows/validators/juce-*.patch. Nothing is built when <prefix>/STAMP
# names the same inputs (archives, patches, wrappers, toolchain, JUCE and its
# patches, the static libraries, this script) and both programs are there, so
# a fresh checkout, or another one, finds them built.
#
# Usage: tools/windows/build-validators.sh [Windows build tree, default build-windows]
#        tools/windows/build-validators.sh --bin-dir   (prints the programs' folder)
# The tree's deps/prefix (made by tools/build-windows.sh) must exist; its
# libraries are copied into <prefix>/deps for the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/tools/windows/validators
out=$(realpath -m "${MORVANE_WINDOWS_VALIDATORS_PREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/morvane-validators-windows}")
if [[ ${1:-} == --bin-dir ]]; then
    echo "$out/bin"
    exit 0
fi
tree=$(realpath -m "${1:-$root/build-windows}")
kit=$(realpath -m "${MORVANE_VALIDATORS_KIT:-$root/../shared/validators}")
tree_deps=$tree/deps/prefix
deps=$out/deps
toolchain=$root/cmake/toolchains/mingw-w64-x86_64.cmake
jobs=$(nproc)

for f in pluginval-src.tar.xz vst3sdk-src.tar.xz SHA256SUMS; do
    [[ -f $kit/$f ]] || { echo "build-validators.sh: no validator kit at $kit ($f is missing; set MORVANE_VALIDATORS_KIT)" >&2; exit 2; }
done
for lib in libpng16.a libjpeg.a libFLAC.a; do
    [[ -f $tree_deps/lib/$lib ]] || { echo "build-validators.sh: $tree_deps/lib/$lib is missing: run tools/build-windows.sh first" >&2; exit 2; }
done

mapfile -t pv_patches < <(LC_ALL=C ls -1 "$here"/pluginval-*.patch 2>/dev/null || true)
mapfile -t sdk_patches < <(LC_ALL=C ls -1 "$here"/vst3sdk-*.patch 2>/dev/null || true)
mapfile -t juce_patches < <(LC_ALL=C ls -1 "$here"/juce-*.patch 2>/dev/null || true)

# What a build is made of. Paths are left out (only contents and versions
# count), so that a tree moved or built from another checkout still matches.
manifest() {
    local f
    (cd "$kit" && sha256sum pluginval-src.tar.xz vst3sdk-src.tar.xz)
    for f in "$root/tools/windows/build-validators.sh" "$here/pluginval/CMakeLists.txt" "$here/vst3sdk/CMakeLists.txt" "${pv_patches[@]}" "${sdk_patches[@]}" \
        "${juce_patches[@]}" "$toolchain" "$root/cmake/MorvaneJuce.cmake" "$root/cmake/MorvaneSystemLibs.cmake" \
        "$root"/cmake/juce-patches/*.patch; do
        printf '%s  %s\n' "$(sha256sum <"$f" | cut -c1-64)" "${f#"$root"/}"
    done
    (cd "$tree_deps" && sha256sum lib/libpng16.a lib/libjpeg.a lib/libFLAC.a)
    x86_64-w64-mingw32-g++-posix --version | head -n1
    echo "juce-modules-source $(dpkg-query -W -f '${Version}' juce-modules-source 2>/dev/null || echo '?')"
}

mkdir -p "$out"
exec 9>"$out/.lock"
flock 9

stamp_text=$(manifest)
if [[ -f $out/STAMP && $(cat "$out/STAMP") == "$stamp_text" && -f $out/bin/pluginval.exe && -f $out/bin/validator.exe ]]; then
    echo "validators: up to date in $out/bin"
    exit 0
fi
(cd "$kit" && sha256sum --quiet -c SHA256SUMS) || { echo "build-validators.sh: the kit's archives do not match its SHA256SUMS" >&2; exit 1; }

rm -f "$out/STAMP"
mkdir -p "$out/src" "$out/build" "$out/logs" "$out/bin"
# The libraries the stamp names, at a path of the prefix's own: the checkout
# they came from may be gone by the next build.
rm -rf "$deps"
mkdir -p "$deps"
cp -a "$tree_deps/lib" "$tree_deps/include" "$deps/"

# unpack NAME PATCH...: the archive's tree in src/NAME with our patches on it;
# kept while the archive and the patches stay the same, so that a rebuild
# after another change compiles only what that change touched.
unpack() {
    local name=$1 p
    shift
    local id
    id=$( (sha256sum <"$kit/$name-src.tar.xz"; for p in "$@"; do sha256sum <"$p"; done) | sha256sum | cut -c1-64)
    [[ -f $out/src/.$name.id && $(cat "$out/src/.$name.id") == "$id" ]] && return 0
    rm -rf "${out:?}/src/$name" "$out/src/.$name.id"
    tar -xJf "$kit/$name-src.tar.xz" -C "$out/src" --no-same-owner
    for p in "$@"; do
        echo "patch for $name: ${p#"$root"/}"
        patch -d "$out/src/$name" -p1 --forward --batch --quiet --no-backup-if-mismatch <"$p"
    done
    echo "$id" >"$out/src/.$name.id"
}

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

# build NAME TARGET PROGRAM CMAKE-OPTION...: configures and builds one wrapper,
# copies its program into bin/; the build's wall and CPU time go to
# logs/NAME.time.
build() {
    local name=$1 target=$2 program=$3
    shift 3
    local log=$out/logs/$name.log
    local TIMEFORMAT="$name: %R s wall, %U s user, %S s sys"
    # A build folder made from another checkout: CMake will not reuse it.
    local cache=$out/build/$name/CMakeCache.txt
    if [[ -f $cache ]] && ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$here/$name" "$cache"; then
        rm -rf "${out:?}/build/$name"
    fi
    echo "building $target.exe (log: $log)"
    if ! cmake -S "$here/$name" -B "$out/build/$name" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" "${launcher[@]}" "$@" >"$log" 2>&1 ||
        ! { time cmake --build "$out/build/$name" --target "$target" -j"$jobs" >>"$log" 2>&1; } 2>"$out/logs/$name.time"; then
        tail -n 40 "$log" >&2
        echo "build-validators.sh: building $target failed (log: $log)" >&2
        exit 1
    fi
    cat "$out/logs/$name.time"
    install -m 755 "$out/build/$name/$program" "$out/bin/$target.exe"
}

unpack pluginval "${pv_patches[@]}"
unpack vst3sdk "${sdk_patches[@]}"

build vst3sdk validator bin/validator.exe -DVST3SDK_SOURCE_DIR="$out/src/vst3sdk"

# The system JUCE as tools/build-windows.sh finds it (cmake/MorvaneJuce.cmake
# looks in the usual places itself when dpkg does not know it).
juce=()
juce_config=$(dpkg -L juce-modules-source 2>/dev/null | grep -m1 '/JUCEConfig.cmake$' || true)
[[ -z $juce_config ]] || juce=(-DMORVANE_SYSTEM_JUCE_CONFIG_DIR="$(dirname "$juce_config")")
build pluginval pluginval pluginval/pluginval_artefacts/Release/pluginval.exe \
    -DPLUGINVAL_SOURCE_DIR="$out/src/pluginval" -DMORVANE_WINDOWS_DEPS="$deps" "${juce[@]}"

# the stamp last: a build that stopped half-way is done again
echo "$stamp_text" >"$out/STAMP"
echo "validators: $out/bin/pluginval.exe, $out/bin/validator.exe"
