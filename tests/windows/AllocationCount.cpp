// SPDX-License-Identifier: GPL-3.0-or-later
// Linked only into the allocation-counting variant of the Windows VST3
// (tests/windows/CMakeLists.txt), never into the shipped DLL. That variant is
// linked from the shipped DLL's own objects with the linker's --wrap for the
// C runtime's allocation functions, so that every allocation made by code in
// the DLL, its statically linked libstdc++, libgcc (emulated TLS) and
// winpthreads included, goes through a counter here. The functions the DLL
// imports by address (the aligned ones and the heap's) are wrapped
// through their import pointers, __imp_NAME.
//
// A host arms the count for one thread and reads it back through two exported
// functions; allocations on other threads are not counted. Allocations made
// inside other DLLs (the C runtime's own, Windows') are not seen.

#include <windows.h>

#include <atomic>
#include <cstddef>

namespace
{
std::atomic<DWORD> countedThread { 0 }; // 0: no thread (Windows never gives a thread the id 0)
std::atomic<long> counted { 0 };

void count() noexcept
{
    if (countedThread.load (std::memory_order_relaxed) == GetCurrentThreadId())
        counted.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

extern "C"
{
    void* __real_malloc (std::size_t);
    void* __real_calloc (std::size_t, std::size_t);
    void* __real_realloc (void*, std::size_t);

    void* __wrap_malloc (std::size_t size)
    {
        count();
        return __real_malloc (size);
    }

    void* __wrap_calloc (std::size_t n, std::size_t size)
    {
        count();
        return __real_calloc (n, size);
    }

    void* __wrap_realloc (void* p, std::size_t size)
    {
        count();
        return __real_realloc (p, size);
    }

    // Import pointers: __imp_NAME holds the address of NAME in its DLL.
    extern void* (*__real___imp__aligned_malloc) (std::size_t, std::size_t);
    extern void* (*__real___imp__aligned_realloc) (void*, std::size_t, std::size_t);
    extern LPVOID (WINAPI* __real___imp_HeapAlloc) (HANDLE, DWORD, SIZE_T);
    extern LPVOID (WINAPI* __real___imp_HeapReAlloc) (HANDLE, DWORD, LPVOID, SIZE_T);
}

namespace
{
void* countedAlignedMalloc (std::size_t size, std::size_t alignment)
{
    count();
    return __real___imp__aligned_malloc (size, alignment);
}

void* countedAlignedRealloc (void* p, std::size_t size, std::size_t alignment)
{
    count();
    return __real___imp__aligned_realloc (p, size, alignment);
}

LPVOID WINAPI countedHeapAlloc (HANDLE heap, DWORD flags, SIZE_T size)
{
    count();
    return __real___imp_HeapAlloc (heap, flags, size);
}

LPVOID WINAPI countedHeapReAlloc (HANDLE heap, DWORD flags, LPVOID p, SIZE_T size)
{
    count();
    return __real___imp_HeapReAlloc (heap, flags, p, size);
}
} // namespace

extern "C"
{
    void* (*__wrap___imp__aligned_malloc) (std::size_t, std::size_t) = countedAlignedMalloc;
    void* (*__wrap___imp__aligned_realloc) (void*, std::size_t, std::size_t) = countedAlignedRealloc;
    LPVOID (WINAPI* __wrap___imp_HeapAlloc) (HANDLE, DWORD, SIZE_T) = countedHeapAlloc;
    LPVOID (WINAPI* __wrap___imp_HeapReAlloc) (HANDLE, DWORD, LPVOID, SIZE_T) = countedHeapReAlloc;

    // Counts the allocations the DLL makes on the calling thread from now on
    // (and no longer those of the thread counted before).
    __declspec(dllexport) void morvane_count_allocations_on_this_thread()
    {
        countedThread.store (GetCurrentThreadId(), std::memory_order_relaxed);
        counted.store (0, std::memory_order_relaxed);
    }

    // The allocations counted since the last call above.
    __declspec(dllexport) long morvane_allocations_counted() { return counted.load (std::memory_order_relaxed); }
}
