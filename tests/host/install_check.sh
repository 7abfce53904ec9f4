#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what the build made as a user would (the "user" component, into a
# temporary HOME) and system-wide (under a temporary prefix), checks the layout
# of both file by file, runs the installed programs, and checks the plug-in
# with the LV2 tools: lv2ls finds it in the standard folders, lv2info shows
# its audio ports and its ten parameters, and every Turtle file parses cleanly.
# Usage: install_check.sh <build dir> <LV2 URI> <built LV2 bundle>
set -uo pipefail
source "$(dirname "$0")/../support/checks.sh"
build=$1
uri=$2
built_lv2=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

bundle_files() { # bundle_files <folder> <ext>: the plug-in's installed bundle
    find "$1" -mindepth 1 -maxdepth 1 -name "*.$2" | head -n 1
}

ids=(delay lfo sync width speed speedSynced feedback color mix output)

audio_ports() { # audio_ports <InputPort|OutputPort> < lv2info output: how many such audio ports
    # A port's classes are listed in no fixed order (lilv's order depends on the bundle's path).
    awk -v direction="lv2core#$1" '
        function count() { if (audio && wanted) n++; audio = wanted = 0 }
        /^\tPort [0-9]+:/ { count(); in_port = 1; next }
        /^\t[^\t]/ { count(); in_port = 0 }
        in_port && /lv2core#AudioPort$/ { audio = 1 }
        in_port && substr($0, length($0) - length(direction) + 1) == direction { wanted = 1 }
        END { count(); print n + 0 }'
}
names=(Delay LFO Sync Width Speed "Speed Synced" Feedback Color Mix Output)

check_lv2_tools() { # check_lv2_tools <label> <env for lilv...>
    local label=$1
    shift
    check "$label: lv2ls lists $uri" bash -c '"$@" lv2ls | grep -Fx "'"$uri"'"' _ "$@"
    local info
    info=$("$@" lv2info "$uri" 2>&1)
    check "$label: lv2info names the plug-in" grep -q "Name: *Morvane Analog Flanger" <<<"$info"
    # The maintainer's address is a mailto: IRI (a bare one resolves to a file in the bundle).
    check "$label: lv2info shows the author e-mail as mailto:support@morvane.audio" \
        grep -qx $'\tAuthor Email: *mailto:support@morvane.audio' <<<"$info"
    # Each preset's label, one per line after "Presets:": the factory presets,
    # and "Default" for the plug-in's single program.
    local presets
    presets=$(awk '/^\tPresets:/{p=1; next} p && /^\t         /{sub(/^\t         /, ""); print "[" $0 "]"; next} {p=0}' <<<"$info" | LC_ALL=C sort)
    check "$label: lv2info lists every factory preset and \"Default\" (saw: ${presets//$'\n'/ })" \
        test "$presets" = "$expected_presets"
    local audio_in audio_out
    audio_in=$(audio_ports InputPort <<<"$info")
    audio_out=$(audio_ports OutputPort <<<"$info")
    check "$label: lv2info shows 2 audio inputs (saw $audio_in)" test "$audio_in" -eq 2
    check "$label: lv2info shows 2 audio outputs (saw $audio_out)" test "$audio_out" -eq 2
    rm -f "$tmp/desc.ttl"
    "$@" lv2info -p "$tmp/desc.ttl" "$uri" >/dev/null 2>&1
    local writable
    writable=$(serdi -i turtle -o ntriples "$tmp/desc.ttl" 2>/dev/null | grep -c "patch#writable")
    check "$label: lv2info lists no patch parameters, the ports are the parameters (saw $writable)" test "$writable" -eq 0
    for id in "${ids[@]}"; do
        check "$label: parameter $id has a control port of that symbol" \
            grep -Eq "^[[:space:]]*Symbol:[[:space:]]+$id\$" <<<"$info"
    done
}

# The factory presets' names, from the table through the build (tools/presets).
mapfile -t preset_names < <(cut -f1 "$build/presets/values.txt")
expected_presets=$(printf '[%s]\n' Default "${preset_names[@]}" | LC_ALL=C sort)

# --- the bundle as built, found through LV2_PATH -------------------------------
check_lv2_tools "built bundle" env LV2_PATH="$(dirname "$built_lv2")" HOME="$tmp/empty"

# --- the layout, relative to the prefix (or to HOME for the per-user install) ---
# Everything outside the two bundles, and a file that must be in each bundle.
expected_files() { # expected_files <bin> <share> <VST3 presets>
    printf '%s\n' "$1/morvane-analog-flanger" "$1/morvane-render" \
        "$2/applications/morvane-analog-flanger.desktop" \
        "$2/icons/hicolor/256x256/apps/morvane-analog-flanger.png" \
        "$2/man/man1/morvane-analog-flanger.1.gz" "$2/man/man1/morvane-render.1.gz" \
        "$2/doc/morvane-analog-flanger/copyright" "$2/doc/morvane-analog-flanger/changelog.gz"
    local name
    for name in "${preset_names[@]}"; do
        printf '%s\n' "$3/Morvane Audio/Morvane Analog Flanger/$name.vstpreset" \
            "$2/morvane-analog-flanger/presets/$name.preset"
    done
}
check_layout() { # check_layout <label> <root> <bin> <share> <lv2> <vst3> <VST3 presets>: paths relative to root
    local label=$1 top=$2
    check "$label: exactly the expected files outside the bundles" bash -c '
        diff <(cd "$1" && find . -type f ! -path "./$3/Morvane Analog Flanger.lv2/*" ! -path "./$4/Morvane Analog Flanger.vst3/*" |
            sed "s|^\./||" | LC_ALL=C sort) <(LC_ALL=C sort "$2")' \
        _ "$top" <(expected_files "$3" "$4" "$7") "$5" "$6"
    check "$label: the VST3 presets are the built ones" \
        diff -r "$build/presets/vst3/Morvane Audio" "$top/$7/Morvane Audio"
    check "$label: LV2 bundle in $5" test -f "$top/$5/Morvane Analog Flanger.lv2/manifest.ttl"
    check "$label: the LV2 bundle holds the presets" test -f "$top/$5/Morvane Analog Flanger.lv2/presets.ttl"
    check "$label: VST3 bundle in $6" test -f "$top/$6/Morvane Analog Flanger.vst3/Contents/$(uname -m)-linux/Morvane Analog Flanger.so"
    check "$label: the programs are executable" test -x "$top/$3/morvane-analog-flanger" -a -x "$top/$3/morvane-render"
    check "$label: nothing in the bundles is executable (shared libraries and data)" \
        bash -c 'test -z "$(find "$1" "$2" -type f -perm /111)"' _ "$top/$5" "$top/$6"
    check "$label: morvane-render runs and prints its version" \
        bash -c 'test "$("$1" --version | head -n 1)" = "morvane-render $2"' _ "$top/$3/morvane-render" "$(head -n 1 "$root/VERSION")"
    check "$label: the manual pages render" bash -c 'for p in "$1"/*.1.gz; do man -l "$p" >/dev/null 2>&1 || { echo "$p"; exit 1; }; done' \
        _ "$top/$4/man/man1"
    if command -v desktop-file-validate >/dev/null; then
        check "$label: desktop-file-validate accepts the menu entry" \
            desktop-file-validate "$top/$4/applications/morvane-analog-flanger.desktop"
    fi
}
root=$(cd "$(dirname "$0")/../.." && pwd)

# --- per-user install: the "user" component ----------------------------------------
home="$tmp/home"
mkdir -p "$home"
# First into a staging folder, to be sure that nothing would land outside the
# temporary HOME (this test must never touch the real user's folders).
failures_before_staging=$failures
check "user install: only below HOME (staged with DESTDIR)" \
    bash -c 'env DESTDIR="$1/stage" HOME="$2" cmake --install "$3" --component user >/dev/null &&
             test -z "$(find "$1/stage" -type f ! -path "$1/stage$2/*")" &&
             test -n "$(find "$1/stage$2" -type f)"' _ "$tmp" "$home" "$build"
if ((failures > failures_before_staging)); then
    echo "install checks: the per-user install would write outside HOME; stopped"
    exit 1
fi
check "user install: cmake --install --component user" env HOME="$home" cmake --install "$build" --component user
check_layout "user install" "$home" .local/bin .local/share .lv2 .vst3 .vst3/presets
vst3=$(bundle_files "$home/.vst3" vst3)
lv2=$(bundle_files "$home/.lv2" lv2)
check "user install: nothing but ~/.lv2, ~/.vst3 and ~/.local" \
    bash -c 'test -z "$(find "$1" -mindepth 1 -maxdepth 1 ! -name .vst3 ! -name .lv2 ! -name .local)"' _ "$home"
# lilv's default search path starts with ~/.lv2: no LV2_PATH needed.
check_lv2_tools "user install" env -u LV2_PATH HOME="$home"

# Every Turtle file of the bundle parses cleanly.
for ttl in "$lv2"/*.ttl; do
    check "serdi parses $(basename "$ttl") without errors" \
        bash -c 'err=$(serdi -i turtle -o ntriples "$1" 2>&1 >/dev/null) && test -z "$err" || { echo "$err"; false; }' _ "$ttl"
done
# In the Turtle itself: every foaf:mbox is a mailto: IRI, and no label is empty.
all_triples=$(for ttl in "$lv2"/*.ttl; do serdi -i turtle -o ntriples "$ttl" 2>/dev/null; done)
mailboxes=$(grep -F "<http://xmlns.com/foaf/0.1/mbox>" <<<"$all_triples")
check "Turtle: a foaf:mbox is given" test -n "$mailboxes"
check "Turtle: every foaf:mbox is a mailto: IRI" bash -c '! grep -v "<http://xmlns.com/foaf/0.1/mbox> <mailto:" <<<"$1"' _ "$mailboxes"
check "Turtle: no empty rdfs:label" bash -c '! grep -F "<http://www.w3.org/2000/01/rdf-schema#label> \"\"" <<<"$1"' _ "$all_triples"
labels=$(serdi -i turtle -o ntriples "$lv2/dsp.ttl" 2>/dev/null)
# The parameters are control ports: the port of each symbol carries its name.
lv2ns="http://lv2plug.in/ns/lv2core#"
for i in "${!ids[@]}"; do
    node=$(grep -F "<${lv2ns}symbol> \"${ids[$i]}\" ." <<<"$labels" | head -n 1 | cut -d' ' -f1)
    node=${node:-<no port of that symbol>}
    check "dsp.ttl: the port of parameter ${ids[$i]} is named \"${names[$i]}\"" \
        grep -qF "$node <${lv2ns}name> \"${names[$i]}\" ." <<<"$labels"
done

# Installing again over an existing copy works.
check "user install: reinstall over an existing copy" env HOME="$home" cmake --install "$build" --component user
# CMake's list of what it installed removes it all, presets included.
check "user install: install_manifest_user.txt names every installed file" bash -c '
    diff <(cd "$1" && find "$PWD" -type f | LC_ALL=C sort) <(LC_ALL=C sort "$2/install_manifest_user.txt")' _ "$home" "$build"

# --- system-wide install under a prefix ---------------------------------------
prefix="$tmp/prefix"
check "prefix install: cmake --install --prefix" env HOME="$home-unused" cmake --install "$build" --prefix "$prefix"
check_layout "prefix install" "$prefix" bin share lib/lv2 lib/vst3 share/vst3/presets
check "prefix install: nothing in the user's folders" test ! -e "$home-unused"
check "prefix install: removing what install_manifest.txt names leaves no file" bash -c '
    xargs -d "\n" rm -f <"$2/install_manifest.txt" && test -z "$(find "$1" -type f)"' _ "$prefix" "$build"
check "prefix install: again after the removal" env HOME="$home-unused" cmake --install "$build" --prefix "$prefix"
check_lv2_tools "prefix install" env LV2_PATH="$prefix/lib/lv2" HOME="$tmp/empty"

# --strip (as the Debian package is built): no symbol tables left, and the programs still run.
stripped="$tmp/stripped"
check "stripped install: cmake --install --strip" cmake --install "$build" --prefix "$stripped" --strip
check "stripped install: programs and plug-ins carry no symbol table" bash -c '
    for f in "$1/bin/morvane-analog-flanger" "$1/bin/morvane-render" "$1"/lib/lv2/*/*.so "$1"/lib/vst3/*/Contents/*/*.so; do
        readelf -S "$f" | grep -q "\.symtab" && { echo "not stripped: $f"; exit 1; }
    done; true' _ "$stripped"
check "stripped install: morvane-render still runs" "$stripped/bin/morvane-render" --version
check_lv2_tools "stripped install" env LV2_PATH="$stripped/lib/lv2" HOME="$tmp/empty"

# Without --prefix, everything goes under the prefix the tree was configured with.
configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
check "plain install: under the configured prefix $configured (staged with DESTDIR)" \
    env HOME="$home-unused" bash -c 'DESTDIR="$1/plain" cmake --install "$2" >/dev/null &&
             test -z "$(find "$1/plain" -type f ! -path "$1/plain$3/*")" &&
             test -x "$1/plain$3/bin/morvane-render"' _ "$tmp" "$build" "$configured"

finish_checks "install checks"
