// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The text of `morvane-render --help` and `--version`. The manual page is
// generated from the same text at build time (ManPage.cpp), so it lives here
// alone, without the renderer's dependencies.
//
// Layout rules the manual page generator relies on:
//   - the first line is "morvane-render: <what it does>.";
//   - an unindented line ending in ':' is a section heading;
//   - an entry is a line indented by two spaces: its term, two or more spaces,
//     then its description, continued on lines indented further;
//   - other unindented lines are running text; a blank line ends a paragraph.

namespace morvane::render
{
const char* helpText();

// "morvane-render <version>" (the product's, from the VERSION file) on its
// first line, then the copyright and licence lines.
const char* versionText();
} // namespace morvane::render
