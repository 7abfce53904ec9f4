#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the outside validators on the release plug-ins in build/ (or --build DIR):
#   - pluginval at strictness 10 on the VST3 and on the LV2 bundle, each twice:
#     with a fixed random seed, and with a seed that changes with every run
#     (printed; MORVANE_PLUGINVAL_SEED=... repeats a run with that seed);
#   - the VST3 SDK's validator, extensive suite (-e), on the VST3.
# tools/validate.sh [--build DIR] [--setup-only: only build the validators]
# The validators are built once per machine from the kit in ../shared/validators
# (MORVANE_VALIDATORS_KIT=DIR to use another) into
# ${XDG_CACHE_HOME:-$HOME/.cache}/validators (MORVANE_VALIDATORS_PREFIX=DIR);
# the kit's build.sh returns at once when that prefix is up to date.
# Every run goes on to the end; the script exits non-zero if any of them failed
# (a non-zero exit status, or a "*** FAILED" line from pluginval). Full logs
# are in <build>/validation/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

build=$root/build
setup_only=0
while (($#)); do
    case "$1" in
        --build) build=$(cd "$2" && pwd); shift 2 ;;
        --setup-only) setup_only=1; shift ;;
        -h | --help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "validate.sh: unknown option $1" >&2; exit 2 ;;
    esac
done

kit=${MORVANE_VALIDATORS_KIT:-$root/../shared/validators}
prefix=${MORVANE_VALIDATORS_PREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/validators}
[[ -f "$kit/build.sh" ]] || { echo "validate.sh: no validator kit at $kit (set MORVANE_VALIDATORS_KIT)" >&2; exit 2; }

started=$SECONDS
bash "$kit/build.sh" --prefix "$prefix"
echo "validators ready in $((SECONDS - started)) s: $prefix/bin"
((setup_only)) && exit 0

artefacts=$build/MorvaneAnalogFlanger_artefacts/Release
vst3="$artefacts/VST3/Morvane Analog Flanger.vst3"
lv2="$artefacts/LV2/Morvane Analog Flanger.lv2"
for bundle in "$vst3" "$lv2"; do
    [[ -d "$bundle" ]] || { echo "validate.sh: $bundle is missing: build the release tree first (tools/build.sh)" >&2; exit 2; }
done

# One fixed seed, so a failure at that seed is seen on every run; one that
# changes, so the randomised tests explore further over time.
fixed_seed=0x4d61666c
random_seed=${MORVANE_PLUGINVAL_SEED:-$(printf '0x%08x' "$(( (RANDOM << 16 ^ RANDOM ^ $(date +%s)) & 0x7fffffff ))")}
# A test that hangs ends the run as a failure instead of holding CI for good.
pluginval_options=(--strictness-level 10 --timeout-ms 60000 --verbose)

logs=$build/validation
mkdir -p "$logs"
display=()
[[ -n "${DISPLAY:-}" ]] || display=(xvfb-run -a -s "-screen 0 1280x1024x24")

failures=()
summary=()
# run NAME LOG COMMAND...: runs one validation, prints its result line.
run() {
    local name=$1 log=$2 rc=0 took
    shift 2
    local start=$SECONDS
    echo "== $name"
    "$@" >"$log" 2>&1 || rc=$?
    took=$((SECONDS - start))
    # What ran: pluginval's test groups, or the SDK validator's closing tally.
    local ran
    if grep -q '^Result: ' "$log"; then
        ran=$(grep '^Result: ' "$log" | tail -n 1 | sed 's/^Result: //')
    else
        ran="$(grep -c '^Starting tests in: ' "$log" || true) test groups, $(grep -c '^FAILED!!' "$log" || true) failed"
    fi
    if ((rc != 0)) || grep -q '\*\*\* FAILED' "$log"; then
        failures+=("$name")
        grep -E '!!! Test|FAILED|ERROR|Failed\]' "$log" | head -n 40 || true
        summary+=("$(printf '%-48s FAILED (exit %d) in %3d s: %s' "$name" "$rc" "$took" "$ran")")
    else
        summary+=("$(printf '%-48s passed in %3d s: %s' "$name" "$took" "$ran")")
    fi
    echo "${summary[-1]}  [log: $log]"
}

for seed in "$fixed_seed" "$random_seed"; do
    run "pluginval VST3, strictness 10, seed $seed" "$logs/pluginval-vst3-$seed.log" \
        "${display[@]}" "$prefix/bin/pluginval" "${pluginval_options[@]}" --random-seed "$seed" --validate "$vst3"
    run "pluginval LV2, strictness 10, seed $seed" "$logs/pluginval-lv2-$seed.log" \
        env PLUGINVAL="$prefix/bin/pluginval" "$prefix/bin/pluginval-lv2-bundle" "$lv2" \
        "${pluginval_options[@]}" --random-seed "$seed"
done
run "validator -e (VST3 SDK), VST3" "$logs/validator-vst3.log" "$prefix/bin/validator" -e "$vst3"

echo "== validation results (seeds: fixed $fixed_seed, this run $random_seed)"
printf '%s\n' "${summary[@]}"
if ((${#failures[@]})); then
    echo "validation FAILED: ${failures[*]}" >&2
    exit 1
fi
echo "validation passed"
