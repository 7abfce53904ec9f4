// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#if defined(__SSE2__) || defined(_M_X64)
    #include <emmintrin.h>

// Denormals flushed to zero (and denormal inputs read as zero) for the scope
// of a block, like juce::ScopedNoDenormals, but the control register is
// written only when that mode is not already on. Hosts usually run their
// audio thread in it, and a write of MXCSR (twice per block) costs more than
// the rest of a small block's bookkeeping. The arithmetic runs in the same
// mode either way.
//
// Reading MXCSR is not free either: on AMD processors (Zen) stmxcsr is
// microcoded, and the load of its result holds a block of 16 samples up by
// a few per cent. So where the caller's last block found the mode on
// (hostFlushed, the caller's state, touched only by its blocks), two
// multiplications tell whether it is still on, by what the mode does to
// them: with denormals-are-zero a denormal operand counts as zero, and with
// flush-to-zero a tiny result comes out as zero. Only if they say the mode
// is off is MXCSR read, set and restored as before. A host that does not
// flush is remembered as such after its first block, so it never runs the
// multiplications (a denormal operand costs a microcode assist on Intel
// processors when denormals-are-zero is off).
class ScopedFlushDenormals
{
public:
    explicit ScopedFlushDenormals (bool& hostFlushed) noexcept
    {
        if (hostFlushed && flushing())
            return;

        saved = _mm_getcsr();
        restore = (saved & flushBits) != flushBits;
        hostFlushed = ! restore;
        if (restore)
            _mm_setcsr (saved | flushBits);
    }

    ~ScopedFlushDenormals()
    {
        if (restore)
            _mm_setcsr (saved);
    }

    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

    // Whether both flush bits are on, from the arithmetic alone: 2^-140 (a
    // denormal) times 2^24 is 2^-116 unless the operand is read as zero, and
    // 2^-100 times 2^-30 is 2^-130 (a denormal) unless it is flushed. Both
    // products are exact, so the rounding mode plays no part.
    static bool flushing() noexcept
    {
        // Read through volatile: the compiler would otherwise work the
        // products out itself, in no mode at all.
        const __m128 operands = _mm_setr_ps (probes[0], probes[1], 0.0f, 0.0f);
        const __m128 products = _mm_mul_ps (operands, _mm_setr_ps (0x1p24f, 0x1p-30f, 1.0f, 1.0f));
        // Compared as bit patterns: a floating-point comparison would itself
        // read a denormal product as zero under denormals-are-zero.
        const __m128i zeros = _mm_cmpeq_epi32 (_mm_castps_si128 (products), _mm_setzero_si128());
        return (_mm_movemask_ps (_mm_castsi128_ps (zeros)) & 3) == 3;
    }

private:
    static inline const volatile float probes[2] { 0x1p-140f, 0x1p-100f };
    static constexpr unsigned int flushBits = 0x8040u; // flush to zero | denormals are zero
    unsigned int saved = 0;
    bool restore = false;
};
#else
// Elsewhere reading the mode register is cheap: JUCE's scope, which sets and
// restores it as needed.
class ScopedFlushDenormals
{
public:
    explicit ScopedFlushDenormals (bool&) noexcept {}

private:
    juce::ScopedNoDenormals noDenormals;
};
#endif
