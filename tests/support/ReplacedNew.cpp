// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReplacedNew.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace morvane::replaced_new
{
// Both hooks start null, so every allocation goes ahead and no release is reported until a test
// sets them.
bool (*beforeAllocation) (const void* caller) noexcept = nullptr;
void (*beforeRelease)() noexcept = nullptr;
} // namespace morvane::replaced_new

namespace
{
using namespace morvane::replaced_new;

// With no hook every allocation goes ahead; otherwise the hook decides for each call from the
// caller's address it is given.
bool allowed (const void* caller) noexcept { return beforeAllocation == nullptr || beforeAllocation (caller); }

void* allocate (std::size_t size, const void* caller) noexcept
{
    // A request of 0 bytes asks malloc for 1, so that a zero-sized new gets a real block rather
    // than a null that orThrow would turn into std::bad_alloc.
    return allowed (caller) ? std::malloc (size == 0 ? 1 : size) : nullptr;
}

void* allocateAligned (std::size_t size, std::align_val_t alignment, const void* caller) noexcept
{
    if (! allowed (caller))
        return nullptr;
    // The alignment is never below the pointer size.
    const auto a = std::max ((std::size_t) alignment, sizeof (void*));
    // aligned_alloc takes a size that is a multiple of the alignment, so the size is rounded up:
    // 20 bytes at alignment 16 gives (20 + 15) / 16 * 16 = 32.
    return std::aligned_alloc (a, ((size == 0 ? 1 : size) + a - 1) / a * a);
}

void release (void* p) noexcept
{
    // Deleting nullptr frees nothing and is not reported to the hook.
    if (p != nullptr && beforeRelease != nullptr)
        beforeRelease();
    std::free (p);
}

void* orThrow (void* p)
{
    // The throwing forms turn a refused or failed allocation into std::bad_alloc; the nothrow
    // forms skip this and return the null.
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
} // namespace

// Every replaceable form, so that none slips past the hooks. Each passes on
// the address it was called from.
#define MORVANE_CALLER __builtin_return_address (0)
// The caller's address is taken in each operator's own body, so it is where new was called from,
// not an address inside allocate.
void* operator new (std::size_t n) { return orThrow (allocate (n, MORVANE_CALLER)); }
void* operator new[] (std::size_t n) { return orThrow (allocate (n, MORVANE_CALLER)); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept { return allocate (n, MORVANE_CALLER); }
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept { return allocate (n, MORVANE_CALLER); }
void* operator new (std::size_t n, std::align_val_t a) { return orThrow (allocateAligned (n, a, MORVANE_CALLER)); }
void* operator new[] (std::size_t n, std::align_val_t a) { return orThrow (allocateAligned (n, a, MORVANE_CALLER)); }
void* operator new (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocateAligned (n, a, MORVANE_CALLER);
}
void* operator new[] (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocateAligned (n, a, MORVANE_CALLER);
}
// Sizes and alignments are ignored: free releases blocks from both malloc and aligned_alloc.
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
