#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package as a user gets it. Builds the .deb from the release tree,
# runs lintian on it, installs it with apt-get, checks that hosts, PATH, man
# and the desktop find what it installed (the installed VST3 and LV2 render
# the in-process samples), then removes it and checks that nothing of it is
# left. Needs root (it installs into /usr) and the release tree built.
# Usage: package_check.sh <release build dir>
set -uo pipefail
source "$(dirname "$0")/../support/checks.sh"
source "$(dirname "$0")/control_fields.sh"
build=$(cd "$1" && pwd)
# The plug-in's URI, as the built bundle declares it.
uri=$(serdi -i turtle -o ntriples "$build"/MorvaneAnalogFlanger_artefacts/*/LV2/*.lv2/manifest.ttl 2>/dev/null |
    sed -n 's|^<\([^>]*\)> <http://www.w3.org/1999/02/22-rdf-syntax-ns#type> <http://lv2plug.in/ns/lv2core#Plugin> \.$|\1|p' | head -n 1)
if [[ -z "$uri" ]]; then
    echo "package checks: no built LV2 bundle in $build; build the release tree first" >&2
    exit 1
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
package=morvane-analog-flanger
version=$(head -n 1 "$root/VERSION")
deb="$build/${package}_${version}_$(dpkg --print-architecture).deb"
vst3_dir="/usr/lib/vst3/Morvane Analog Flanger.vst3"
lv2_dir="/usr/lib/lv2/Morvane Analog Flanger.lv2"
tmp=$(mktemp -d)

if (($(id -u) != 0)); then
    echo "package checks: run as root (the package is installed into /usr and removed again)" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive

installed() { dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; }
remove_installed() { installed && apt-get remove -y "$package" >/dev/null 2>&1; }
# A copy left installed would stand in for the built plug-ins in other tests.
trap 'remove_installed; rm -rf "$tmp"' EXIT

# --- build ----------------------------------------------------------------------
remove_installed
rm -f "$deb"
check "no copy of the package installed before the run" bash -c '! dpkg-query -W -f="\${Status}" '"$package"' 2>/dev/null | grep -q "ok installed"'
check "cpack -G DEB builds $(basename "$deb")" bash -c 'cd "$1" && cpack -G DEB >"$2/cpack.log" 2>&1 && test -f "$3" || { cat "$2/cpack.log"; false; }' _ "$build" "$tmp" "$deb"
if [[ ! -f "$deb" ]]; then
    echo "package checks: no package built; stopped"
    exit 1
fi
printf 'package: %s, %s KiB\n' "$(basename "$deb")" "$(($(stat -c %s "$deb") / 1024))"

check_control_fields "$deb" "$package" "$version"
check "changelog's latest entry is version $version" \
    bash -c 'dpkg-deb --fsys-tarfile "$1" | tar -xO "./usr/share/doc/'"$package"'/changelog.gz" | zcat | head -n 1 | grep -qF "('"$version"')"' _ "$deb"

# --- lintian ----------------------------------------------------------------------
# -I: the informational tags too, where the hardening ones are.
lintian -I --tag-display-limit 0 --allow-root "$deb" >"$tmp/lintian.log" 2>&1
if [[ -s "$tmp/lintian.log" ]]; then sed 's/^/lintian: /' "$tmp/lintian.log"; else echo "lintian: no tags"; fi
check "lintian reports no errors" bash -c '! grep -q "^E: " "$1"' _ "$tmp/lintian.log"
check "lintian reports no warnings" bash -c '! grep -q "^W: " "$1"' _ "$tmp/lintian.log"
check "lintian finds the binaries hardened (no hardening-* tag)" bash -c '! grep -q " hardening-" "$1"' _ "$tmp/lintian.log"
dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$package/copyright" >"$tmp/copyright" 2>/dev/null
check "the copyright file is machine-readable and names GPL-3+ for our files" \
    bash -c 'head -n 1 "$1" | grep -q "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" &&
             sed -n "/^Files: \*\$/,/^\$/p" "$1" | grep -qx "License: GPL-3+"' _ "$tmp/copyright"

# --- install ----------------------------------------------------------------------
check "apt-get install ./$(basename "$deb")" bash -c 'apt-get install -y --no-install-recommends "$1" >"$2/apt.log" 2>&1 || { tail -n 20 "$2/apt.log"; false; }' _ "$deb" "$tmp"
if ! installed; then
    echo "package checks: the package did not install; stopped"
    exit 1
fi
dpkg -L "$package" | sort >"$tmp/files"

check "lv2ls lists $uri" bash -c 'env -u LV2_PATH HOME="$1" lv2ls | grep -Fx "$2"' _ "$tmp" "$uri"
check "lv2info finds it in /usr/lib/lv2" bash -c 'env -u LV2_PATH HOME="$1" lv2info "$2" | grep -q "file:///usr/lib/lv2/"' _ "$tmp" "$uri"
check "the installed VST3 and LV2 render the in-process samples (JUCE's hosting)" \
    bash -c 'env MORVANE_HOST_VST3_BUNDLE="$1" MORVANE_HOST_LV2_BUNDLE="$2" \
        xvfb-run -a -s "-screen 0 1280x1024x24" "$3" --gtest_color=no \
        --gtest_filter="Host/HostedAudio.EqualsInProcessAtEveryRateAndBlockSize/*" >"$4" 2>&1 || { cat "$4"; false; }' \
    _ "$vst3_dir" "$lv2_dir" "$build/tests/host/host_tests" "$tmp/host.log"
grep -E '^\[ (bundles|figures) \]' "$tmp/host.log"
check "the installed factory presets load in JUCE's host (VST3 from /usr/share/vst3/presets, LV2 from the bundle)" \
    bash -c 'env MORVANE_HOST_VST3_BUNDLE="$1" MORVANE_HOST_LV2_BUNDLE="$2" MORVANE_HOST_VST3_PRESETS=/usr/share/vst3/presets \
        xvfb-run -a -s "-screen 0 1280x1024x24" "$3" --gtest_color=no >"$4" 2>&1 || { cat "$4"; false; }' \
    _ "$vst3_dir" "$lv2_dir" "$build/tests/host/host_preset_tests" "$tmp/presets.log"
check "the package holds every factory preset as a saved state" \
    bash -c 'diff <(cd "$1/presets/state" && ls) <(ls /usr/share/morvane-analog-flanger/presets)' _ "$build"
check "morvane-render on PATH is /usr/bin/morvane-render" test "$(command -v morvane-render)" = /usr/bin/morvane-render
check "morvane-render --version prints $version and the licence" \
    bash -c 'v=$(morvane-render --version) && test "$(head -n 1 <<<"$v")" = "morvane-render $1" && grep -q "GPL version 3 or later" <<<"$v"' _ "$version"
check "morvane-render --demo works from PATH" \
    bash -c 'cd "$1" && morvane-render --quiet --demo demo && test -s demo/demo-dry.wav && test -s demo/demo-flanged.wav && test -s demo/demo-spectrograms.png' _ "$tmp"
check "the Standalone is on PATH as morvane-analog-flanger" test -x "$(command -v morvane-analog-flanger)"
# Started from PATH, it opens its window and is still running five seconds later.
check "the Standalone starts and keeps running" bash -c '
    HOME="$1" timeout -k 5 5 xvfb-run -a -s "-screen 0 1280x1024x24" morvane-analog-flanger >"$1/standalone.log" 2>&1
    status=$?
    ((status == 124)) || { echo "exit status $status"; cat "$1/standalone.log"; false; }' _ "$tmp"

# Debian's container images may tell dpkg to drop manual pages; then man
# cannot find what the package holds, and the page is only checked in the .deb.
man_excluded=$(grep -sl '^path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d/* || true)
for page in morvane-render morvane-analog-flanger; do
    if [[ -n "$man_excluded" ]]; then
        printf 'skipped man -w %s: dpkg drops manual pages here (path-exclude in %s)\n' "$page" "$man_excluded"
        check "the package holds the manual page of $page" \
            bash -c 'dpkg-deb -c "$1" | grep -q "/usr/share/man/man1/$2.1.gz$"' _ "$deb" "$page"
    else
        check "man -w $page finds /usr/share/man/man1/$page.1.gz" test "$(man -w "$page")" = "/usr/share/man/man1/$page.1.gz"
    fi
done
check "desktop-file-validate accepts the menu entry" desktop-file-validate "/usr/share/applications/$package.desktop"
check "the menu entry's icon is installed" test -s "/usr/share/icons/hicolor/256x256/apps/$package.png"
check "the copyright file is installed" test -s "/usr/share/doc/$package/copyright"

# --- remove -----------------------------------------------------------------------
check "apt-get remove $package" bash -c 'apt-get remove -y "$1" >"$2/remove.log" 2>&1 || { tail -n 20 "$2/remove.log"; false; }' _ "$package" "$tmp"
check "dpkg no longer lists the package as installed" bash -c '! dpkg-query -W -f="\${Status}" "$1" 2>/dev/null | grep -q "ok installed"' _ "$package"
# Every file the package installed is gone, and so is every folder of its own;
# the shared folders it used (/usr/bin, ...) stay.
check "no file or folder of the package is left after removal" bash -c '
    left=0
    while IFS= read -r path; do
        [[ -e "$path" || -L "$path" ]] || continue
        if [[ ! -d "$path" || "$path" == *orvane* ]]; then echo "left: $path"; left=1; fi
    done <"$1"
    exit $left' _ "$tmp/files"
check "lv2ls no longer lists $uri" bash -c '! env -u LV2_PATH HOME="$1" lv2ls | grep -Fx "$2"' _ "$tmp" "$uri"

echo "package file list ($(grep -c . "$tmp/files") entries):"
sed 's/^/  /' "$tmp/files"
finish_checks "package checks"
