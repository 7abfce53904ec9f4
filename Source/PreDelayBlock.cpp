// SPDX-License-Identifier: GPL-3.0-or-later
#include "PreDelayBlock.h"

#include "NoStackProtector.h"
#include "SignalKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace
{
// JUCE 7's DelayLine offers no block access to its store, so this file reaches
// its private members by name: an explicit template instantiation may name a
// private member (the language exempts it from access checks), and the friend
// function defined by that instantiation hands the member pointer out. Only
// this file does so, and only for the members below; a JUCE version that
// renames or retypes one of them fails to compile here rather than misbehave.
template <typename Tag, typename Tag::Type pointer>
struct Expose
{
    friend typename Tag::Type member (Tag) noexcept { return pointer; }
};

// clang-format off
struct Store      { using Type = juce::AudioBuffer<float> PreDelayLine::*; friend Type member (Store) noexcept; };
struct WritePos   { using Type = std::vector<int> PreDelayLine::*;         friend Type member (WritePos) noexcept; };
struct ReadPos    { using Type = std::vector<int> PreDelayLine::*;         friend Type member (ReadPos) noexcept; };
struct DelayInt   { using Type = int PreDelayLine::*;                      friend Type member (DelayInt) noexcept; };
struct DelayFrac  { using Type = float PreDelayLine::*;                    friend Type member (DelayFrac) noexcept; };
struct TotalSize  { using Type = int PreDelayLine::*;                      friend Type member (TotalSize) noexcept; };
// clang-format on

template struct Expose<Store, &PreDelayLine::bufferData>;
template struct Expose<WritePos, &PreDelayLine::writePos>;
template struct Expose<ReadPos, &PreDelayLine::readPos>;
template struct Expose<DelayInt, &PreDelayLine::delayInt>;
template struct Expose<DelayFrac, &PreDelayLine::delayFrac>;
template struct Expose<TotalSize, &PreDelayLine::totalSize>;

float storable (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }

// The two block loops below are plain element-wise loops that the compiler
// vectorises; like the signal kernels they are also compiled for AVX2 and
// AVX-512 and picked by what the processor has (kernels::level): the same
// operations on each sample, more samples per instruction. The wide forms
// only pay from blocks of about a hundred samples on: below that (measured
// at 16 and 32) they cost more than the baseline form, most likely because
// with a short delay each wide read straddles the wide write just before it,
// which the processor cannot forward.
constexpr int wideFrom = 128;

// Sample j to slot top - j. The store never overlaps the host's buffers.
inline __attribute__ ((always_inline)) void writeDownwardsBody (float* __restrict top, const float* __restrict input,
                                                                int numSamples) noexcept
{
    for (int j = 0; j < numSamples; ++j)
        top[-j] = storable (input[j]);
}

// Sample j interpolated between slot top - j and the slot above it. The
// store never overlaps the wet buffer.
inline __attribute__ ((always_inline)) void readDownwardsBody (float* __restrict output, const float* __restrict top,
                                                               float delayFrac, int numSamples) noexcept
{
    for (int j = 0; j < numSamples; ++j)
        output[j] = top[-j] + delayFrac * (top[1 - j] - top[-j]);
}

void writeDownwardsBaseline (float* __restrict top, const float* __restrict input, int numSamples) noexcept
{
    writeDownwardsBody (top, input, numSamples);
}

void readDownwardsBaseline (float* __restrict output, const float* __restrict top, float delayFrac,
                            int numSamples) noexcept
{
    readDownwardsBody (output, top, delayFrac, numSamples);
}

#if MORVANE_KERNELS_X86
__attribute__ ((target ("avx2"))) void writeDownwardsAvx2 (float* __restrict top, const float* __restrict input,
                                                           int numSamples) noexcept
{
    writeDownwardsBody (top, input, numSamples);
}

__attribute__ ((target ("avx512f"))) void writeDownwardsAvx512 (float* __restrict top, const float* __restrict input,
                                                                int numSamples) noexcept
{
    writeDownwardsBody (top, input, numSamples);
}

__attribute__ ((target ("avx2"))) void readDownwardsAvx2 (float* __restrict output, const float* __restrict top,
                                                          float delayFrac, int numSamples) noexcept
{
    readDownwardsBody (output, top, delayFrac, numSamples);
}

__attribute__ ((target ("avx512f"))) void readDownwardsAvx512 (float* __restrict output, const float* __restrict top,
                                                               float delayFrac, int numSamples) noexcept
{
    readDownwardsBody (output, top, delayFrac, numSamples);
}
#endif

void writeDownwards (float* __restrict top, const float* __restrict input, int numSamples) noexcept
{
    if (numSamples < wideFrom)
        return writeDownwardsBody (top, input, numSamples);
    kernels::onWidestBuild (MORVANE_KERNEL_BUILDS (writeDownwards), top, input, numSamples);
}

void readDownwards (float* __restrict output, const float* __restrict top, float delayFrac, int numSamples) noexcept
{
    if (numSamples < wideFrom)
        return readDownwardsBody (output, top, delayFrac, numSamples);
    kernels::onWidestBuild (MORVANE_KERNEL_BUILDS (readDownwards), output, top, delayFrac, numSamples);
}

// A delay under one sample (the default pre-delay of 0 among them): sample j
// reads itself and the sample before it, so the block's output comes from
// its input, kept in registers, and the store is only written. Read back from
// the store at once, as the loops above do, each read would straddle two of
// the writes just made, which the processor cannot forward: it waits for
// them to reach the cache, and that made up about a tenth of a 16-sample
// block. Compiled for each build (a group of 4, 8 or 16 lanes at a time; the
// same operations on each sample), and taken at every block length. top: the
// slot of sample 0 (the one above it holds the sample before the block). The
// input, the output and the store do not overlap.
template <int lanes, std::size_t... lane>
inline __attribute__ ((always_inline)) void undelayedBody (float* __restrict top, const float* __restrict input,
                                                           float* __restrict output, float delayFrac, int numSamples,
                                                           std::index_sequence<lane...>) noexcept
{
    using V = typename kernels::Simd<lanes>::Float;
    using VI = typename kernels::Simd<lanes>::Int;

    float before = top[1];
    int j = 0;
    if (numSamples >= lanes)
    {
        // Equal lanes as one initialiser, a single broadcast in each build
        // (kernels::splat's loop became a chain of sixteen masked inserts in
        // the AVX-512 build).
        const V fraction { ((void) lane, delayFrac)... };
        V previous { ((void) lane, before)... };
        for (; j + lanes <= numSamples; j += lanes)
        {
            // storable(), lane by lane: the magnitude's bits below those of
            // infinity (NaNs lie above them).
            V x = kernels::load<V> (input + j);
            x = ((VI) x & 0x7fffffff) < 0x7f800000 ? x : V {};

            // Lane k's older sample: lane k - 1, or the last lane of the
            // group before.
            const V older = __builtin_shufflevector (previous, x, (lanes - 1 + (int) lane)...);
            kernels::store (output + j, x + fraction * (older - x));
            kernels::store (top - j - (lanes - 1), __builtin_shufflevector (x, x, (lanes - 1 - (int) lane)...));
            previous = x;
        }
        before = previous[lanes - 1];
    }

    for (; j < numSamples; ++j)
    {
        const float x = storable (input[j]);
        output[j] = x + delayFrac * (before - x);
        top[-j] = x;
        before = x;
    }
}

void undelayedBlockBaseline (float* __restrict top, const float* __restrict input, float* __restrict output,
                             float delayFrac, int numSamples) noexcept
{
    undelayedBody<4> (top, input, output, delayFrac, numSamples, std::make_index_sequence<4> {});
}

#if MORVANE_KERNELS_X86
__attribute__ ((target ("avx2"))) void undelayedBlockAvx2 (float* __restrict top, const float* __restrict input,
                                                           float* __restrict output, float delayFrac,
                                                           int numSamples) noexcept
{
    undelayedBody<8> (top, input, output, delayFrac, numSamples, std::make_index_sequence<8> {});
}

__attribute__ ((target ("avx512f"))) void undelayedBlockAvx512 (float* __restrict top, const float* __restrict input,
                                                                float* __restrict output, float delayFrac,
                                                                int numSamples) noexcept
{
    undelayedBody<16> (top, input, output, delayFrac, numSamples, std::make_index_sequence<16> {});
}
#endif

void undelayedBlock (float* __restrict top, const float* __restrict input, float* __restrict output, float delayFrac,
                     int numSamples) noexcept
{
    kernels::onWidestBuild (MORVANE_KERNEL_BUILDS (undelayedBlock), top, input, output, delayFrac, numSamples);
}

// Whether n samples from a and n from b share any address.
bool overlap (const float* a, const float* b, int n) noexcept
{
    const auto x = reinterpret_cast<std::uintptr_t> (a), y = reinterpret_cast<std::uintptr_t> (b);
    const auto bytes = (std::uintptr_t) n * sizeof (float);
    return x < y + bytes && y < x + bytes;
}

// Whether a block of numSamples from position is the usual one: one chunk
// whose writes (slots position - n + 1 .. position) and reads (up to slot
// position + delayInt + 1) wrap nowhere. (Those two bounds also keep the
// block within a chunk, size - delayInt - 1 samples.)
bool isUsualBlock (int position, int delayInt, int size, int numSamples) noexcept
{
    return position >= numSamples - 1 && position + delayInt + 1 < size;
}

// The position after a block of numSamples < size from position.
int advanced (int position, int numSamples, int size) noexcept
{
    position -= numSamples;
    return position < 0 ? position + size : position;
}

// The usual block of one channel (see isUsualBlock). top: the slot of
// sample 0.
void usualBlock (float* top, const float* input, float* output, int delayInt, float delayFrac, int numSamples) noexcept
{
    if (delayInt == 0 && ! overlap (input, output, numSamples))
    {
        undelayedBlock (top, input, output, delayFrac, numSamples);
    }
    else
    {
        writeDownwards (top, input, numSamples);
        readDownwards (output, top + delayInt, delayFrac, numSamples);
    }
}
} // namespace

MORVANE_NO_STACK_PROTECTOR void pushAndPopStereo (PreDelayLine& line, const float* const* inputs, float* const* outputs,
                                                  int numSamples) noexcept
{
    auto& writePos = line.*member (WritePos {});
    auto& readPos = line.*member (ReadPos {});
    const int size = line.*member (TotalSize {});
    const int delayInt = line.*member (DelayInt {});

    // Where both channels' blocks are the usual one (their positions agree),
    // both are run here; any other block takes the general path, a channel
    // at a time.
    const auto usual = [&] (size_t c)
    { return writePos[c] == readPos[c] && isUsualBlock (writePos[c], delayInt, size, numSamples); };
    if (numSamples <= 0 || ! usual (0) || ! usual (1))
    {
        for (int c = 0; c < 2; ++c)
            pushAndPopBlock (line, c, inputs[c], outputs[c], numSamples);
        return;
    }

    auto& buffer = line.*member (Store {});
    const float delayFrac = line.*member (DelayFrac {});
    for (size_t c = 0; c < 2; ++c)
    {
        usualBlock (buffer.getWritePointer ((int) c) + writePos[c], inputs[c], outputs[c], delayInt, delayFrac,
                    numSamples);
        writePos[c] = readPos[c] = advanced (writePos[c], numSamples, size);
    }
}

void pushAndPopBlock (PreDelayLine& line, int channel, const float* input, float* output, int numSamples) noexcept
{
    auto& writePos = (line.*member (WritePos {}))[(size_t) channel];
    auto& readPos = (line.*member (ReadPos {}))[(size_t) channel];

    if (writePos != readPos)
    {
        // Only a line read without writing (or written without reading) gets
        // here; never the processor's. Take JUCE's own path.
        for (int i = 0; i < numSamples; ++i)
        {
            line.pushSample (channel, storable (input[i]));
            output[i] = line.popSample (channel);
        }
        return;
    }

    float* const store = (line.*member (Store {})).getWritePointer (channel);
    const int size = line.*member (TotalSize {});
    const int delayInt = line.*member (DelayInt {});
    const float delayFrac = line.*member (DelayFrac {});

    // Both positions move one slot down per sample, wrapping from 0 to the
    // last slot. Sample i of a block starting at position p is written to slot
    // p - i and read from slots p - i + delayInt and the one above it (the
    // older sample), all modulo the size. Writing a whole chunk before reading
    // it gives the same values as long as no read of the chunk meets a slot
    // that a later sample of the chunk writes; that takes a chunk no longer
    // than size - delayInt - 1 samples (and at least one sample: a read of the
    // sample's own slot comes after its write either way).
    const int chunkLength = std::max (1, size - delayInt - 1);
    int position = writePos;

    // The usual block: the same operations as the general loops below,
    // without their bookkeeping.
    if (isUsualBlock (position, delayInt, size, numSamples))
    {
        usualBlock (store + position, input, output, delayInt, delayFrac, numSamples);
        writePos = readPos = advanced (position, numSamples, size);
        return;
    }

    for (int done = 0; done < numSamples;)
    {
        const int count = std::min (chunkLength, numSamples - done);

        // Write, downwards through the store, in runs that do not wrap.
        for (int i = 0, slot = position; i < count;)
        {
            const int run = std::min (count - i, slot + 1);
            float* const dst = store + slot;
            const float* const src = input + done + i;
            for (int j = 0; j < run; ++j)
                dst[-j] = storable (src[j]);
            i += run;
            slot = slot - run + 1 == 0 ? size - 1 : slot - run;
        }

        // Read: value1 from slot r = position - i + delayInt, value2 from the
        // slot above it, which is value1 of the sample before.
        int slot = position + delayInt;
        slot = slot >= size ? slot - size : slot;
        float older = store[slot + 1 == size ? 0 : slot + 1];
        for (int i = 0; i < count;)
        {
            const int run = std::min (count - i, slot + 1);
            const float* const src = store + slot;
            float* const dst = output + done + i;
            dst[0] = src[0] + delayFrac * (older - src[0]);
            for (int j = 1; j < run; ++j)
                dst[j] = src[-j] + delayFrac * (src[1 - j] - src[-j]);
            older = src[1 - run];
            i += run;
            slot = size - 1; // the run ended at slot 0 (or the chunk ended)
        }

        position -= count; // count < size: one wrap at most
        if (position < 0)
            position += size;
        done += count;
    }

    writePos = position;
    readPos = position;
}
