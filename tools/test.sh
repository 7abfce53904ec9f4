#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is needed, builds every tree and runs every test through CTest.
# Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
# Every tree is a preset of CMakePresets.json; ccache is used when installed.
# Paths inside the checkout go into ccache's keys relative to it, so that another
# clone of the same sources (a CI checkout, a second work tree) finds the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}

# Editor and hosting tests open windows: run everything under a virtual display.
run_ctest() { xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --no-tests=error "$@"; }
# One compiler, and one test program, per core. Most test programs keep one
# core busy, so CTest runs them side by side; the ones that map windows take
# the display in turn (RESOURCE_LOCK x_display in their CMakeLists), so clicks
# and focus stay theirs.
jobs=$(nproc)

# Each stage prints its wall time when it ends, and all of them at the end.
stage_start=$SECONDS
stage_name=""
stage_times=()
stage() {
    end_stage
    stage_name="$1"
    stage_start=$SECONDS
    echo "== $stage_name"
}
end_stage() {
    [[ -n "$stage_name" ]] || return 0
    local took=$((SECONDS - stage_start))
    stage_times+=("$(printf '%5d s  %s' "$took" "$stage_name")")
    echo "== $stage_name: ${took} s"
    stage_name=""
}
trap 'end_stage; printf "%s\n" "== stage times" "${stage_times[@]}" "$(printf "%5d s  in all" "$SECONDS")"' EXIT
SECONDS=0

stage "packages"
bash tools/setup.sh
# A copy of our package left installed (by an interrupted run) would stand in
# for the built plug-ins in the hosting tests: remove it first.
if dpkg-query -W -f='${Status}' morvane-analog-flanger 2>/dev/null | grep -q "ok installed"; then
    echo "removing the installed morvane-analog-flanger package"
    $([[ $(id -u) -ne 0 ]] && echo sudo) apt-get remove -y morvane-analog-flanger >/dev/null
fi

stage "release build"
bash tools/build.sh

stage "release tests"
# The soak runs in the AddressSanitizer tree below, where leaks are checked.
run_ctest --test-dir build -j"$jobs" -LE "daw|soak"

stage "Debian package: build, lintian, install, use, remove (as root)"
bash tests/package/package_check.sh build

stage "ThreadSanitizer build and tests"
cmake --preset tsan
cmake --build --preset tsan -j"$jobs" --target morvane_tsan_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_ctest --test-dir build-tsan -j"$jobs" -L tsan

stage "hosting suite under AddressSanitizer (the VST3 and LV2 bundles are instrumented too)"
cmake --preset asan
cmake --build --preset asan -j"$jobs" --target morvane_host_tests
# Leak checking is on: a block still allocated at a program's exit fails it,
# but for the system libraries' own caches listed in the suppressions.
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0" UBSAN_OPTIONS="print_stacktrace=1" \
    LSAN_OPTIONS="suppressions=$PWD/tests/host/leak-suppressions.txt" run_ctest --test-dir build-asan -j"$jobs" -L host

stage "state fuzzing (libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer, about a minute)"
cmake --preset fuzz
cmake --build --preset fuzz -j"$jobs" --target morvane_state_fuzzer
# Fuzz a copy of the committed seeds, so the run never changes the repository.
fuzz_corpus=$(mktemp -d)
cp fuzz/corpus/state/* "$fuzz_corpus/"
fuzz_rc=0
# A fixed seed and number of runs (about a minute here): the run's length does
# not depend on the machine's speed and a finding is easier to reproduce;
# explore further by hand with another -seed or -max_total_time.
build-fuzz/fuzz/morvane_state_fuzzer -seed=1 -runs=18000 -max_total_time=300 -timeout=10 -dict=fuzz/state.dict -print_final_stats=1 \
    -artifact_prefix=build-fuzz/ "$fuzz_corpus" >build-fuzz/state-fuzz.log 2>&1 || fuzz_rc=$?
grep -E 'stat::number_of_executed_units|stat::peak_rss_mb|^#[0-9]+[[:space:]]+DONE' build-fuzz/state-fuzz.log || true
echo "state fuzzer corpus: $(find "$fuzz_corpus" -type f | wc -l) inputs"
rm -rf "$fuzz_corpus"
if ((fuzz_rc != 0)); then
    tail -n 60 build-fuzz/state-fuzz.log
    echo "state fuzzer failed (exit $fuzz_rc); the failing input is in build-fuzz/" >&2
    exit 1
fi

# The other targets, cross-built with Debian's toolchains and run under
# emulation against the x86-64 release tree above.
stage "64-bit ARM: cross build, package, and the same bits under qemu"
bash tools/test-arm64.sh build

stage "Windows x64: MinGW-w64 build, installer, and the same bits under Wine"
bash tools/test-windows.sh

# Outside judges last: the tools our users' hosts and validators use.
stage "validators: pluginval and the VST3 SDK's validator, built once per machine from the kit"
bash tools/validate.sh --setup-only

stage "outside validators: pluginval 10 on the VST3 and the LV2, the VST3 SDK's validator"
bash tools/validate.sh

stage "Ardour 7: sessions with the LV2 and the VST3 saved, reloaded and exported"
run_ctest --test-dir build -L daw
