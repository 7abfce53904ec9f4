#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The plug-in binaries export their entry points and nothing else: any other
# visible symbol could bind to another module's copy of the same name in the
# host's process. The Standalone exports no symbol of ours either: only the
# markers the linker defines in every executable, and copies of the C and C++
# libraries' data it uses, which carry those libraries' version tags.
# Usage: exports_check.sh <VST3 .so> <LV2 .so> <Standalone>
set -uo pipefail
failures=0

defined() { nm -D --defined-only "$1" | awk '{ print $NF }' | sort; }

expect() {
    local what=$1 binary=$2 expected=$3 actual
    if ! actual=$(defined "$binary"); then
        echo "FAILED  $what: nm cannot read $binary"
        failures=$((failures + 1))
        return
    fi
    if [[ "$actual" != "$expected" ]]; then
        echo "FAILED  $what exports (< expected, > actual):"
        diff <(echo "$expected") <(echo "$actual") | sed 's/^/    /'
        failures=$((failures + 1))
    else
        echo "ok      $what: $(echo $actual)"
    fi
}

expect "VST3" "$1" "$(printf '%s\n' GetPluginFactory ModuleEntry ModuleExit)"
expect "LV2" "$2" "$(printf '%s\n' lv2_descriptor lv2ui_descriptor)"

# The Standalone: only versioned symbols of the system libraries and the
# linker's markers.
if ours=$(defined "$3"); then
    ours=$(grep -v '@' <<<"$ours" | grep -vx -e '__bss_start' -e '_edata' -e '_end' -e '_IO_stdin_used')
    if [[ -n "$ours" ]]; then
        echo "FAILED  Standalone exports symbols of its own:"
        sed 's/^/    /' <<<"$ours"
        failures=$((failures + 1))
    else
        echo "ok      Standalone: no symbol of its own"
    fi
else
    echo "FAILED  Standalone: nm cannot read $3"
    failures=$((failures + 1))
fi

((failures == 0)) || exit 1
