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
# With a list of the factory presets (values.txt, written by the build: name,
# preset URI and id=value per port), every preset is then loaded through the
# console (preset URI) and its list of controls must show the preset's values.
# Usage: jalv_check.sh <folder holding the built .lv2> <LV2 URI> [<values.txt>]
set -euo pipefail
lv2_folder=$1
uri=$2
preset_values=${3:-}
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
    if [[ -n "$preset_values" ]]; then
        # jalv reads the presets' descriptions when it lists them.
        echo "presets"
        while IFS=$'\t' read -r _ preset_uri _; do
            echo "preset $preset_uri"
            sleep 0.3
            echo "controls"
        done <"$preset_values"
        sleep 0.5
    fi
} | LV2_PATH="$lv2_folder" timeout 60 jalv -n morvane-jalv-test -c delay=5 "$uri" >"$tmp/jalv.log" 2>&1 || {
    cat "$tmp/jalv.log"
    echo "jalv_check: jalv failed" >&2
    exit 1
}

# The listings: every "delay = ..." line jalv printed, in order.
mapfile -t delays < <(grep -oE '^(> )?delay = [0-9.]+' "$tmp/jalv.log" | sed 's/^> //')
printf '%s\n' "${delays[@]}" | uniq
grep -q "^Plugin: *$uri" "$tmp/jalv.log" || { cat "$tmp/jalv.log"; echo "jalv_check: the plug-in was not loaded" >&2; exit 1; }
[[ "${delays[0]:-}" == "delay = 5.000000" ]] || { cat "$tmp/jalv.log"; echo "jalv_check: -c delay=5 did not show" >&2; exit 1; }
printf '%s\n' "${delays[@]}" | grep -qx "delay = 7.000000" || { cat "$tmp/jalv.log"; echo "jalv_check: the console's delay = 7 did not show" >&2; exit 1; }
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

[[ -n "$preset_values" ]] || exit 0
# Each preset's values must show in a listing of the controls, in the order
# the presets were loaded (jalv also lists the controls when they change, so
# a preset's listing is the next one that holds all its values).
python3 - "$tmp/jalv.log" "$preset_values" <<'EOF2'
import re, sys
log, values_file = sys.argv[1], sys.argv[2]
listings = []
for line in open(log, encoding="utf-8", errors="replace"):
    match = re.match(r"^(?:> )?(\w+) = (-?[0-9.]+)$", line.strip())
    if not match:
        continue
    if match.group(1) == "delay":
        listings.append({})
    if listings:
        listings[-1][match.group(1)] = float(match.group(2))
presets = [line.rstrip("\n").split("\t") for line in open(values_file) if line.strip()]

def shows(controls, values):
    return all(symbol in controls and abs(controls[symbol] - float(value)) <= 5e-6 * max(1.0, abs(float(value)))
               for symbol, value in (v.split("=") for v in values))

position = 0
for name, preset_uri, *values in presets:
    found = next((i for i in range(position, len(listings)) if shows(listings[i], values)), None)
    if found is None:
        last = listings[-1] if listings else {}
        sys.exit("jalv_check: after loading %s (%s), no list of controls shows its values %s; the last one: %s"
                 % (name, preset_uri, " ".join(values), " ".join("%s=%g" % kv for kv in last.items())))
    position = found + 1
print("jalv: %d presets loaded through the console, each showing its %d values" % (len(presets), len(presets[0]) - 2))
EOF2
