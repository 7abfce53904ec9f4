#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# jalv, a JACK host that drives the plug-in through its control ports, runs
# the built LV2 against a private JACK server with the dummy driver (no sound
# card): a value given on the command line (-c delay=5) and one typed at its
# console while the plug-in runs (delay = 7) must both show in its list of
# controls, and jalv must run the plug-in for a while and exit cleanly.
# Then jalv opens saved sessions (-l DIR) whose state text is damaged as a
# bad disk, a sync tool or a hand edit leaves it: each must load nothing,
# leave the values as they were, and jalv must run and exit cleanly.
# Usage: jalv_check.sh <folder holding the built .lv2> <LV2 URI>
set -euo pipefail
lv2_folder=$1
uri=$2
tmp=$(mktemp -d)
server="morvane-test-$$"
jackd_pid=""
cleanup() {
    [[ -n "$jackd_pid" ]] && kill "$jackd_pid" 2>/dev/null && wait "$jackd_pid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT

export HOME="$tmp" JACK_DEFAULT_SERVER="$server" JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
jackd --no-realtime -n "$server" -d dummy -r 48000 -p 256 >"$tmp/jackd.log" 2>&1 &
jackd_pid=$!
for _ in $(seq 50); do
    jack_lsp >/dev/null 2>&1 && break
    sleep 0.2
done
jack_lsp >/dev/null 2>&1 || { cat "$tmp/jackd.log"; echo "jalv_check: the JACK server did not start" >&2; exit 1; }

# The console reads commands from standard input; the pauses let the plug-in
# run blocks between them.
{
    sleep 2
    echo "controls"
    echo "delay = 7"
    sleep 1
    echo "controls"
    sleep 1
} | LV2_PATH="$lv2_folder" timeout 60 jalv -n morvane-jalv-test -c delay=5 "$uri" >"$tmp/jalv.log" 2>&1 || {
    cat "$tmp/jalv.log"
    echo "jalv_check: jalv failed" >&2
    exit 1
}

# The listings: every "delay = ..." line jalv printed, in order.
mapfile -t delays < <(grep -oE '^(> )?delay = [0-9.]+' "$tmp/jalv.log" | sed 's/^> //')
printf '%s\n' "${delays[@]}"
grep -q "^Plugin: *$uri" "$tmp/jalv.log" || { cat "$tmp/jalv.log"; echo "jalv_check: the plug-in was not loaded" >&2; exit 1; }
[[ "${delays[0]:-}" == "delay = 5.000000" ]] || { cat "$tmp/jalv.log"; echo "jalv_check: -c delay=5 did not show" >&2; exit 1; }
[[ "${delays[-1]:-}" == "delay = 7.000000" ]] || { cat "$tmp/jalv.log"; echo "jalv_check: the console's delay = 7 did not show" >&2; exit 1; }
echo "jalv: delay 5 from the command line, 7 from the console"

# A session folder as jalv saves one, holding our state text as given.
write_session() {
    mkdir -p "$1"
    cat >"$1/state.ttl" <<TTL
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .

<>
    a pset:Preset ;
    lv2:appliesTo <$uri> ;
    state:state [
        <$uri:StateString> "$2"
    ] .
TTL
}

# The damaged texts: counts that are negative, beyond 32 or 64 bits, or
# larger than the text holds; no count; no dot; an empty text.
body="ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/ABCDEFGHIJKL"
damaged=("-1.$body" "4294967295.$body" "99999999999999999999.$body" "2147483647.$body"
    "1000.$body" ".$body" "$body" "")
for text in "${damaged[@]}"; do
    session="$tmp/session-${#text}-${text%%.*}"
    session="${session//[^A-Za-z0-9\/._-]/_}"
    write_session "$session" "$text"
    rc=0
    { sleep 1; echo "controls"; sleep 1; } | LV2_PATH="$lv2_folder" timeout 60 jalv -n morvane-jalv-test -c delay=5 \
        -l "$session" "$uri" >"$tmp/jalv-damaged.log" 2>&1 || rc=$?
    if ((rc != 0)); then
        cat "$tmp/jalv-damaged.log"
        echo "jalv_check: jalv exited with $rc on the damaged state text '${text:0:24}...'" >&2
        exit 1
    fi
    grep -qE '^(> )?delay = 5\.000000' "$tmp/jalv-damaged.log" || {
        cat "$tmp/jalv-damaged.log"
        echo "jalv_check: the values changed on the damaged state text '${text:0:24}...'" >&2
        exit 1
    }
done
echo "jalv: ${#damaged[@]} sessions with a damaged state text opened, nothing loaded, jalv ran and exited cleanly"
