#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Packs the Windows products of a built tree into the NSIS installer and a zip:
#   <tree>/morvane-analog-flanger-<version>-win64-setup.exe
#   <tree>/morvane-analog-flanger-<version>-win64.zip
# Usage: tools/windows/package.sh <build-windows tree>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tree=$(cd "$1" && pwd)
version=$(head -n1 "$root/VERSION")
name=morvane-analog-flanger-$version-win64
product="Morvane Analog Flanger"
artefacts=$tree/MorvaneAnalogFlanger_artefacts/Release

stage=$tree/package/$name
rm -rf "$tree/package"
mkdir -p "$stage"
cp -r "$artefacts/VST3/$product.vst3" "$stage/"
cp "$artefacts/Standalone/$product.exe" "$stage/"
cp "$tree/tools/render/morvane-render.exe" "$stage/"
# Windows text files: CRLF line ends.
sed 's/$/\r/' "$root/tools/debian/copyright" >"$stage/copyright.txt"

# The factory presets, the same bytes on every platform, from the Linux tree
# the Windows tree is checked against (tools/presets writes them there): the
# VST3 presets in the folder Windows hosts read, the saved states beside the
# programs.
linux_tree=$(sed -n 's/^MORVANE_LINUX_TREE:PATH=//p' "$tree/CMakeCache.txt")
presets=$linux_tree/presets
if [[ ! -f $presets/written.stamp ]]; then
    echo "package.sh: no factory presets in $presets (build the Linux tree first: tools/build.sh)" >&2
    exit 1
fi
cp -r "$presets/vst3" "$stage/VST3 Presets"
cp -r "$presets/state" "$stage/presets"

# Every file named once for the installer and once for the uninstaller,
# folders removed deepest first and only when empty.
files=$tree/package/files.nsh
to_nsis() { printf '%s' "${1//\//\\}"; }
# tree_macros <macro name> <folder in the stage> <destination of its contents>
tree_macros() {
    local name=$1 top=$2 dest=$3
    echo "!macro Install_$name"
    (cd "$stage/$top" && find . -type d | LC_ALL=C sort) | while IFS= read -r d; do
        echo "    SetOutPath \"$dest$(to_nsis "${d#.}")\""
        (cd "$stage/$top/$d" && find . -maxdepth 1 -type f | LC_ALL=C sort) | while IFS= read -r f; do
            echo "    File \"$(to_nsis "$stage/$top${d#.}/${f#./}")\""
        done
    done
    echo '!macroend'
    echo "!macro Uninstall_$name"
    (cd "$stage/$top" && find . -type f | LC_ALL=C sort) | while IFS= read -r f; do
        echo "    Delete \"$dest\\$(to_nsis "${f#./}")\""
    done
    (cd "$stage/$top" && find . -type d | LC_ALL=C sort -r) | while IFS= read -r d; do
        echo "    RMDir \"$dest$(to_nsis "${d#.}")\""
    done
    echo '!macroend'
}
{
    echo '!macro Install_Programs'
    for f in "$product.exe" morvane-render.exe copyright.txt; do
        echo "    File \"$(to_nsis "$stage/$f")\""
    done
    echo '!macroend'
    echo '!macro Uninstall_Programs'
    for f in "$product.exe" morvane-render.exe copyright.txt; do
        echo "    Delete \"\$INSTDIR\\$f\""
    done
    echo '!macroend'
    tree_macros VST3 "$product.vst3" "\$COMMONFILES64\\VST3\\$product.vst3"
    # With SetShellVarContext all, $APPDATA is %PROGRAMDATA%.
    tree_macros Presets "VST3 Presets" "\$APPDATA\\VST3 Presets"
    tree_macros States presets "\$INSTDIR\\presets"
} >"$files"

size_kb=$(du -sk "$stage" | cut -f1)
makensis -V2 -DVERSION="$version" -DSTAGE="$(to_nsis "$stage")" -DFILES="$files" -DSIZE_KB="$size_kb" \
    -DOUTFILE="$tree/$name-setup.exe" "$root/tools/windows/installer.nsi"

# The zip holds the same files, in one folder; stored times do not vary.
rm -f "$tree/$name.zip"
find "$stage" -exec touch -h -d "@$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)" {} +
(cd "$tree/package" && find "$name" | LC_ALL=C sort | zip -q -X -@ "$tree/$name.zip")
ls -l "$tree/$name-setup.exe" "$tree/$name.zip"
