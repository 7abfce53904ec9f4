#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The signal path's hot loops in NEON: vector (.4s/.2d) against scalar
# floating-point arithmetic per function of the aarch64 binary; the kernels
# and the feedback loop must stay vectorised.
# Usage: neon_check.sh <aarch64 objdump> <binary>
set -euo pipefail
objdump=$1 binary=$2
counts=$("$objdump" -d --no-show-raw-insn -C "$binary" |
    awk '/^[0-9a-f]+ <.*>:$/ { name = $0; next }
         /\tf(add|sub|mul|div|cm[a-z]+|neg|abs|cvtzs|cvt|max|min)[a-z0-9]*\t/ {
             if ($0 ~ /v[0-9]+\.(4s|2d)/) vec[name]++; else sc[name]++ }
         END { for (n in vec) if (vec[n] >= 20) printf "%6d vector %6d scalar  %s\n", vec[n], sc[n], n }' |
    sed -E 's/ [0-9a-f]+ <(.*)>:$/ \1/; s/\(.*$//' | sort -rn)
echo "$counts"
failures=0
for f in colourMixAndGain 'ChannelRun<float>::processStereo' delayTimes; do
    grep -qF "$f" <<<"$counts" || {
        echo "FAILED  no vectorised code in $f"
        failures=$((failures + 1))
    }
done
exit $((failures > 0))
