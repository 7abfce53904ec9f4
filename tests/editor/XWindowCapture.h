// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reads what the screen shows of a top-level window (the tests run under
// Xvfb). Plain types only: the Xlib headers stay out of JUCE's way.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace editortest
{
struct WindowPixels
{
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb; // 0x00RRGGBB, row by row

    std::uint32_t at (int x, int y) const { return rgb[(size_t) (y * width + x)]; }
};

struct ScreenInfo
{
    int width = 0, height = 0, depth = 0;
};

std::optional<ScreenInfo> describeScreen();

// The viewable top-level window titled `title`, if there is one now.
std::optional<WindowPixels> captureWindowTitled (const std::string& title);
} // namespace editortest
