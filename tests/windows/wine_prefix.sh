#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the tree's Wine prefix, once, for every Windows test.
#
# A first start of Wine on a fresh prefix has failed on a CI machine with no
# sign of why ("could not load kernel32.dll" a second after the prefix was
# made, before the prefix was filled), while the same command passed on the
# next run and on every other machine. So a failed start is reported with what
# bears on it (Wine's own errors, the memory and address-space limits, Wine's
# DLL folder), the half-made prefix is removed with its server, and the start
# is tried again. A prefix counts as made only when wineboot succeeded and its
# system folder holds kernel32.dll; the server is then let go, so the
# registry is on disk before the tests start.
# Usage: wine_prefix.sh <wine64>   (WINEPREFIX names the prefix)
set -uo pipefail
wine=$1
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix}"
wineserver=$(dirname "$wine")/wineserver
attempts=3

for attempt in $(seq 1 $attempts); do
    "$wine" wineboot --init
    status=$?
    if ((status == 0)) && [[ -f $WINEPREFIX/drive_c/windows/system32/kernel32.dll ]]; then
        "$wineserver" -w
        exit 0
    fi
    echo "wineboot --init, attempt $attempt of $attempts: exit status $status" >&2
    echo "  address-space limit: $(ulimit -v), open files: $(ulimit -n)" >&2
    free -m >&2 || true
    ls -l /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/kernel32.dll >&2 || true
    env | grep '^WINE' >&2 || true
    "$wineserver" -k 2>/dev/null
    "$wineserver" -w 2>/dev/null
    rm -rf "$WINEPREFIX"
    sleep 2
    # Wine's errors are silenced in the tests; the next start shows them.
    export WINEDEBUG=fixme-all,err+all
done
echo "FAIL: no usable Wine prefix after $attempts starts" >&2
exit 1
