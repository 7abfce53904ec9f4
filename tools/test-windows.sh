#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows stage: cross-builds build-windows/ (tools/build-windows.sh) with
# pluginval and the VST3 SDK's validator for Windows, and runs its tests under
# Wine through CTest (label "windows"), against the Linux tree in build/ (built
# first by tools/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
for program in build/tests/windows/morvane_crosscheck build/tools/render/morvane-render; do
    [[ -x $program ]] || {
        echo "$program is missing: build the Linux tree first (tools/build.sh)" >&2
        exit 1
    }
done
bash tools/build-windows.sh --validators
# Wine's windows need a display; the Standalone's is grabbed from it.
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build-windows --output-on-failure --no-tests=error -L windows
ls -l build-windows/*.exe build-windows/*.zip
