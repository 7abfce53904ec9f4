#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every source and script file of ours names its licence in an SPDX line near
# its top (the first three lines, so a shebang may come first), so that a new
# file cannot come in without one. The JUCE patches are left out: they change
# JUCE's own files, which stay under JUCE's licence.
# Usage: spdx_check.sh <source tree>
set -uo pipefail
cd "$1" || exit 2
expected="SPDX-License-Identifier: GPL-3.0-or-later"

# The files of ours: in a clone, what git tracks; otherwise the tree itself,
# without build trees.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files --cached --others --exclude-standard)
else
    mapfile -t files < <(find . -path './build*' -prune -o -path ./.git -prune -o -type f -print | sed 's|^\./||')
fi

checked=0
missing=()
for f in "${files[@]}"; do
    [[ -f "$f" ]] || continue
    case "$f" in
        cmake/juce-patches/*) continue ;;
        *.cpp | *.h | *.cmake | */CMakeLists.txt | CMakeLists.txt | *.sh | *.py | *.lua | *.ver | *.list | .ci/run) ;;
        *) continue ;;
    esac
    checked=$((checked + 1))
    head -n 3 "$f" | grep -qF "$expected" || missing+=("$f")
done

if ((checked == 0)); then
    echo "no source files found under $1"
    exit 1
fi
if ((${#missing[@]})); then
    printf 'no "%s" line in the first three lines of:\n' "$expected"
    printf '  %s\n' "${missing[@]}"
    exit 1
fi
echo "licence lines: all $checked source and script files have one"
