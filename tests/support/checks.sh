# SPDX-License-Identifier: GPL-3.0-or-later
# How the shell checks report: one line per check ("ok" or "FAILED" with the
# command's output) and a closing line with the count. Source this file, call
#   check <summary> <command...>
# for each check (a failure is counted and the script goes on), and end with
#   finish_checks <what>
# which exits 1 if any check failed.
failures=0

check() {
    local summary=$1
    shift
    local out
    if out=$("$@" 2>&1); then
        printf 'ok      %s\n' "$summary"
    else
        printf 'FAILED  %s\n%s\n' "$summary" "$out"
        failures=$((failures + 1))
    fi
}

finish_checks() {
    if ((failures)); then
        echo "$1: $failures failed"
        exit 1
    fi
    echo "$1: all passed"
}
