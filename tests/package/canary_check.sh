#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The hardened binaries keep the stack protector everywhere but on our
# per-block signal path: there no function checks a canary (their stack
# arrays are fixed-size scratch indexed within constant bounds, see
# Source/NoStackProtector.h), while the state handling still does, which
# shows the protector is on in the build checked. The wrappers' per-block
# functions keep theirs: they take counts from the host.
# Usage: canary_check.sh <plug-in binary>...
set -uo pipefail
failures=0

# Our functions that run on every block, as objdump names them (demangled).
hot='^(TolvexAudioProcessor::processBlock\(|ChannelRun<float>::|Morvane<float>::modDelay|Morvane<float>::setupBlock|morvane::output::|kernels::|pushAndPop(Block|Stereo)|\(anonymous namespace\)::((read|write)Downwards|undelayed|usualBlock))'

for binary in "$@"; do
    name=$(basename "$binary")
    # Every function that calls __stack_chk_fail, once each.
    if ! guarded=$(objdump -d --no-show-raw-insn -C "$binary" |
        awk '/^[0-9a-f]+ <.*>:$/ { fn = substr($0, index($0, "<") + 1); sub(/>:$/, "", fn) }
             /call.*<__stack_chk_fail/ { print fn }' | sort -u); then
        echo "FAILED  $name: objdump cannot read it"
        failures=$((failures + 1))
        continue
    fi
    if ! grep -q '^loadState(' <<<"$guarded"; then
        echo "FAILED  $name: loadState checks no canary: is this a hardened build?"
        failures=$((failures + 1))
    fi
    if hits=$(grep -E "$hot" <<<"$guarded"); then
        echo "FAILED  $name: functions of the per-block signal path check a canary:"
        sed 's/^/    /' <<<"$hits"
        failures=$((failures + 1))
    else
        echo "ok      $name: $(wc -l <<<"$guarded") functions check a canary, none of the per-block signal path"
    fi
done
exit $((failures > 0))
