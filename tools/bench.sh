#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Side-by-side benchmark: installs the open-source LV2 flangers it compares
# with, builds the comparison program (and the LV2 and VST3 it hosts) in
# build-bench/ (preset "bench"), runs it under a virtual display and prints the table.
# Extra arguments go to the program, e.g. --repeats 301 or --blocks 256.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh product tests bench

cmake --preset bench >/dev/null
cmake --build --preset bench -j"$(nproc)" --target morvane_compare

echo
echo "Machine: $(lscpu | sed -n 's/^Model name: *//p' | head -n1), $(nproc) logical CPUs"
# The editor timing needs a display; harmless without one (it is skipped).
xvfb-run -a -s "-screen 0 1280x1024x24" build-bench/bench/compare/morvane_compare "$@"
