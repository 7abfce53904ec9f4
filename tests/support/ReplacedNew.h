// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A test program that links ReplacedNew.cpp replaces every form of the global
// operator new and delete with ones that allocate with malloc and free, and
// that call these hooks first. Exported (see the programs' export lists),
// they also serve the plug-in binaries the program loads.

namespace morvane::replaced_new
{
// Called before each allocation, on the allocating thread, with the address
// the allocation was called from; returning false makes the allocation fail
// (std::bad_alloc, or nullptr from the nothrow forms). Null: every allocation
// goes ahead.
extern bool (*beforeAllocation) (const void* caller) noexcept;
// Called before each release of a block (not of nullptr).
extern void (*beforeRelease)() noexcept;
} // namespace morvane::replaced_new
