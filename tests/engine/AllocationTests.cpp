// SPDX-License-Identifier: GPL-3.0-or-later
// Nothing on the audio thread allocates: every heap allocation made while
// processBlock (or a parameter update) runs is counted and must be zero.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
// Shared by every thread that allocates. Relaxed ordering is enough, because only the count
// matters and it is read after the counted calls return on this thread.
std::atomic<bool> counting { false };
std::atomic<long> allocations { 0 };

// Backs every non-aligned operator new below. A size of 0 is asked for as 1 byte, so a successful
// call never yields a null pointer. Failure throws, as plain operator new must.
void* allocate (std::size_t size)
{
    if (counting.load (std::memory_order_relaxed))
        allocations.fetch_add (1, std::memory_order_relaxed);
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// aligned_alloc needs a size that is a multiple of the alignment, so the size is rounded up. For
// example, 100 bytes at alignment 64 becomes (100 + 63) / 64 * 64 = 128, and 0 bytes becomes 64.
void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (counting.load (std::memory_order_relaxed))
        allocations.fetch_add (1, std::memory_order_relaxed);
    const auto a = (std::size_t) alignment;
    if (void* p = std::aligned_alloc (a, ((size == 0 ? 1 : size) + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}

// Counts allocations on any thread while alive.
struct Counting
{
    // Resets the count before switching counting on, so each region starts from zero. The
    // destructor switches it off, so allocations made after the region, such as by test reporting,
    // are not counted.
    Counting()
    {
        allocations = 0;
        counting = true;
    }
    ~Counting() { counting = false; }
};
} // namespace

// Replacing the global operators sends every new expression in the test binary through the
// counter, the library's own allocations included.
void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
// The nothrow forms turn the bad_alloc from allocate into a null result.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
// Every delete form calls free, which releases memory from both malloc and aligned_alloc.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

using namespace enginetest;

namespace
{
// Checks that the counter works at all. Creating a vector of 100 floats with new allocates at
// least the vector object and its element storage, so at least 2 allocations.
TEST (AllocationCounter, SeesAnAllocation)
{
    long seen;
    {
        Counting c;
        auto* p = new std::vector<float> (100);
        delete p;
        seen = allocations.load();
    }
    EXPECT_GE (seen, 2);
}

// Runs the whole check once with stereo input and once with mono input.
TEST (RealTime, ProcessBlockAndParameterUpdatesNeverAllocate)
{
    for (const bool mono : { false, true })
    {
        TolvexAudioProcessor p;
        FixedPlayHead head;
        head.bpm = 140.0;
        p.setPlayHead (&head);
        setLayout (p, mono);
        const int prepared = 512;
        prepare (p, 48000.0, prepared);

        juce::AudioBuffer<float> buffer (2, prepared);
        juce::MidiBuffer midi;
        const auto signal = testSignal (prepared, 6);

        // Block sizes up to the prepared size, the buffer made anew (as a
        // host's may be) for each, outside the counted region.
        const int sizes[] { prepared, 1, 64, 511, 0, 333, prepared, 2, 128 };
        // Every parameter moved between blocks, so parameter-change handling also runs inside the
        // counted calls.
        const juce::String* ids[] { &delayID, &lfoID, &syncID, &widthID, &speedID,
                                    &speedSyncedID, &feedbackID, &colorID, &mixID, &outputID };
        long total = 0;
        // 6 rounds of 9 block sizes gives 54 counted blocks per layout, the empty block included.
        for (int round = 0; round < 6; ++round)
        {
            for (const int n : sizes)
            {
                // Every parameter moves between blocks, from this same thread.
                for (size_t k = 0; k < std::size (ids); ++k)
                {
                    auto& param = parameter (p, *ids[k]);
                    // Values cycle through 0.0..1.0 in tenths. For round 0, k 1, n 512: (0 + 3 +
                    // 512) % 11 = 9, so 0.9. This is set before the counted region, so listener
                    // work it triggers here is not counted.
                    param.setValueNotifyingHost ((float) ((round * 7 + (int) k * 3 + n) % 11) / 10.0f);
                }
                // Round 3 has the play head report no tempo, so processing without a tempo is
                // counted too.
                head.mode = round == 3 ? FixedPlayHead::Mode::noTempo : FixedPlayHead::Mode::tempo;

                // Created before the Counting object, so the buffer's own allocation stays out of
                // the count.
                juce::AudioBuffer<float> block (2, n);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n; ++i)
                        block.setSample (c, i, signal[(size_t) i]);

                {
                    // Only processBlock and updateParameters run while counting is on.
                    Counting c;
                    p.processBlock (block, midi);
                    p.updateParameters();
                    total += allocations.load();
                }
            }
        }
        // The sum over all 54 blocks, so a single allocation anywhere fails the layout.
        EXPECT_EQ (total, 0) << (mono ? "mono" : "stereo");
        // head is declared after p and is destroyed first. Clearing the pointer keeps p from
        // holding a dangling play head while it is destroyed.
        p.setPlayHead (nullptr);
    }
}
} // namespace
