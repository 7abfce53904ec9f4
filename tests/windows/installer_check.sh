#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The installer under Wine: a silent install puts the VST3 in Common Files\VST3,
# its factory presets in the VST3 preset folder of all users
# (%PROGRAMDATA%\VST3 Presets\<vendor>\<plug-in>) and the programs in Program
# Files with a Start-menu entry and the presets as saved states, each file the
# same bytes as the build's, and registers the uninstaller; the registered silent
# uninstall then leaves the drive as it was before the install.
# Usage: installer_check.sh <wine64> <setup.exe> <build-windows tree>
# (WINEPREFIX names the prefix to install into.)
set -uo pipefail
wine=$1 setup=$2 tree=$3
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix}"
wineserver=$(dirname "$wine")/wineserver
drive=$WINEPREFIX/drive_c
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\MorvaneAnalogFlanger'
product="Morvane Analog Flanger"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Every file and folder on the drive but Windows' own and the temporary ones.
snapshot() {
    (cd "$drive" && find . -path ./windows -prune -o -path '*/Temp' -prune -o -print | LC_ALL=C sort)
}

# A copy left by an earlier, interrupted run goes first.
"$wine" reg query "$key" >/dev/null 2>&1 && "$wine" "C:\\Program Files\\Morvane Audio\\$product\\uninstall.exe" /S
"$wineserver" -w
before=$(snapshot)

"$wine" "$setup" /S || fail "the silent install exited with $?"
"$wineserver" -w

vst3=$drive/Program\ Files/Common\ Files/VST3/$product.vst3
programs=$drive/Program\ Files/Morvane\ Audio/$product
artefacts=$tree/MorvaneAnalogFlanger_artefacts/Release
same() {
    if cmp -s "$1" "$2"; then echo "installed: ${1#"$drive"/}"; else fail "not installed as built: ${1#"$drive"/}"; fi
}
same "$vst3/Contents/x86_64-win/$product.vst3" "$artefacts/VST3/$product.vst3/Contents/x86_64-win/$product.vst3"
same "$programs/$product.exe" "$artefacts/Standalone/$product.exe"
same "$programs/morvane-render.exe" "$tree/tools/render/morvane-render.exe"
# The factory presets: where %PROGRAMDATA% points in this prefix, every one
# the same bytes as the Linux tree's (which the package takes them from).
presets=$(sed -n 's/^MORVANE_LINUX_TREE:PATH=//p' "$tree/CMakeCache.txt")/presets
programdata=$("$wine" cmd /c echo %PROGRAMDATA% 2>/dev/null | tr -d '\r')
preset_folder=$("$wine" winepath -u "$programdata\\VST3 Presets\\Morvane Audio\\$product" 2>/dev/null | tr -d "\r")
preset_folder=${preset_folder/#"$WINEPREFIX/dosdevices/c:"/$drive}
count=0
for built in "$presets/vst3/Morvane Audio/$product"/*.vstpreset; do
    same "$preset_folder/$(basename "$built")" "$built"
    same "$programs/presets/$(basename "$built" .vstpreset).preset" "$presets/state/$(basename "$built" .vstpreset).preset"
    count=$((count + 1))
done
((count > 0)) || fail "no factory presets in $presets"
[[ $(find "$preset_folder" -type f | wc -l) -eq $count ]] || fail "other files in $preset_folder"
[[ -f $programs/uninstall.exe ]] || fail "no uninstaller in the program folder"
[[ -f "$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Morvane Audio/$product.lnk" ]] ||
    fail "no Start-menu entry"
registered=$("$wine" reg query "$key" 2>/dev/null | tr -d '\r')
grep -q "QuietUninstallString.*uninstall.exe\" /S" <<<"$registered" || fail "the uninstaller is not registered: $registered"
grep -q "DisplayVersion.*$(head -n1 "$(dirname "$0")/../../VERSION")" <<<"$registered" || fail "no version registered"

installed=$(comm -13 <(echo "$before") <(snapshot))
echo "the install added $(grep -c . <<<"$installed") files and folders"

# The registered silent uninstall (it runs from a copy of itself, so wait for
# every process of the prefix to end).
quiet=$(sed -n 's/.*QuietUninstallString *REG_SZ *//p' <<<"$registered")
uninstaller=$(sed -n 's/^"\(.*\)".*/\1/p' <<<"$quiet")
"$wine" "$uninstaller" /S || fail "the silent uninstall exited with $?"
"$wineserver" -w

left=$(comm -13 <(echo "$before") <(snapshot))
[[ -z $left ]] || fail "the uninstaller left behind: $left"
removed=$(comm -23 <(echo "$before") <(snapshot))
[[ -z $removed ]] || fail "the uninstaller removed what it had not installed: $removed"
"$wine" reg query "$key" >/dev/null 2>&1 && fail "the uninstall entry is still registered"

((failures == 0)) && echo "installer checks passed" || echo "$failures installer checks failed"
((failures == 0))
