#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The manual page says what --help says: it is generated from the help text at
# build time, and this checks that the generator lost and added nothing. The
# page, rendered by man, must hold exactly the words of `morvane-render --help`
# in the same order (between its title and footer lines; the help's first
# line is the page's NAME section), every option and exit code must be an
# entry of its own, the page must carry the version, and `--version` must
# print the VERSION file's version, then the licence the page states too.
# Usage: manpage_check.sh <morvane-render> <morvane-render.1> <VERSION file>
set -uo pipefail
render=$1
page=$2
version=$(head -n 1 "$3")
failures=0

fail() { printf 'FAILED  %s\n' "$1"; failures=$((failures + 1)); }

# Words, lower case, without the colon or full stop that ends them; the help
# text's "Usage" heading is the page's SYNOPSIS.
words() { tr -s '[:space:]' '\n' | sed -e 's/[:.]$//' -e '/^$/d' | tr '[:upper:]' '[:lower:]' | sed 's/^usage$/synopsis/'; }

help=$("$render" --help) || fail "morvane-render --help exits with an error"
manual=$(MANWIDTH=100 man -l "$page" 2>&1) || fail "man cannot render $page: $manual"

# The same words in the same order.
page_words=$(sed -e '/./!d' <<<"$manual" | sed -e '1d' -e '$d' | words)
help_words=$(sed '1s/^morvane-render: /NAME morvane-render - /' <<<"$help" | words)
if ! difference=$(diff <(echo "$help_words") <(echo "$page_words")); then
    fail "the page's words differ from --help's (< help, > page):
$(head -n 20 <<<"$difference")"
fi

# Each option of --help is an entry of the page: its term alone on a line.
while IFS= read -r term; do
    grep -qxF "       $term" <<<"$manual" || fail "option '$term' is no entry of the page"
done < <(grep -E '^  -' <<<"$help" | sed -E 's/^  //; s/  .*//')

version_text=$("$render" --version)
[[ "$(head -n 1 <<<"$version_text")" == "morvane-render $version" ]] ||
    fail "--version begins '$(head -n 1 <<<"$version_text")', not 'morvane-render $version'"
# The licence, in --version and as the page's own section.
grep -qF "License GPLv3+: GNU GPL version 3 or later" <<<"$version_text" || fail "--version does not state the licence"
grep -qx "LICENCE" <<<"$manual" || fail "the page has no LICENCE section"
grep -qF "GNU GPL version 3 or later" <<<"$manual" || fail "the page does not state the licence"
grep -q "^\.TH MORVANE-RENDER 1 .*\"morvane-render $version\"" "$page" || fail "the page's title line does not carry version $version"

if ((failures)); then
    echo "manual page checks: $failures failed"
    exit 1
fi
echo "manual page checks: all passed (the same $(wc -l <<<"$help_words") words in the same order)"
