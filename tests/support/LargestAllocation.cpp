// SPDX-License-Identifier: GPL-3.0-or-later
#include "LargestAllocation.h"

#include <atomic>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's hooks (declared here: GCC ships no header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, std::size_t),
                                                          void (*) (const volatile void*));
#else
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);
#endif

namespace
{
std::atomic<bool> watching { false };
std::atomic<std::size_t> largest { 0 };

void note (std::size_t size) noexcept
{
    if (! watching.load (std::memory_order_relaxed))
        return;
    auto seen = largest.load (std::memory_order_relaxed);
    while (size > seen && ! largest.compare_exchange_weak (seen, size, std::memory_order_relaxed))
    {
    }
}
} // namespace

#if defined(__SANITIZE_ADDRESS__)
namespace
{
void onAllocation (const volatile void*, std::size_t size) { note (size); }
void onFree (const volatile void*) {}
} // namespace
#else
// Replacements of the C library's allocation functions (glibc allows a
// program to replace them; it keeps its own implementations under these
// names). A request too large to be met is still noted before it fails.
extern "C" void* malloc (std::size_t size) noexcept
{
    note (size);
    return __libc_malloc (size);
}

extern "C" void* calloc (std::size_t count, std::size_t size) noexcept
{
    note (count != 0 && size > static_cast<std::size_t> (-1) / count ? static_cast<std::size_t> (-1) : count * size);
    return __libc_calloc (count, size);
}

extern "C" void* realloc (void* pointer, std::size_t size) noexcept
{
    note (size);
    return __libc_realloc (pointer, size);
}
#endif

namespace morvane
{
LargestAllocation::LargestAllocation()
{
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_install_malloc_and_free_hooks (onAllocation, onFree);
#endif
    largest.store (0);
    watching.store (true);
}

LargestAllocation::~LargestAllocation() { watching.store (false); }

std::size_t LargestAllocation::bytes() const noexcept { return largest.load(); }
} // namespace morvane
