// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The largest single heap allocation made, on any thread and by any code in
// the process (plug-in binaries loaded into it included), while a
// LargestAllocation is alive. In a build with the address sanitizer it is
// read through the sanitizer's allocation hooks; otherwise the program
// replaces malloc, calloc and realloc (largest-allocation-exports.list
// exports them, so loaded binaries allocate through them too).

#include <cstddef>

namespace morvane
{
class LargestAllocation
{
public:
    LargestAllocation();
    ~LargestAllocation();

    std::size_t bytes() const noexcept;

    LargestAllocation (const LargestAllocation&) = delete;
    LargestAllocation& operator= (const LargestAllocation&) = delete;
};
} // namespace morvane
