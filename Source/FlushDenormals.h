// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#if defined(__SSE2__) || defined(_M_X64)
    #include <xmmintrin.h>

// Denormals flushed to zero (and denormal inputs read as zero) for the scope
// of a block, like juce::ScopedNoDenormals, but the control register is
// written only when that mode is not already on. Hosts usually run their
// audio thread in it, and a write of MXCSR (twice per block) costs more than
// the rest of a small block's bookkeeping. The arithmetic runs in the same
// mode either way.
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals() noexcept : saved (_mm_getcsr())
    {
        if ((saved & flushBits) != flushBits)
            _mm_setcsr (saved | flushBits);
    }

    ~ScopedFlushDenormals()
    {
        if ((saved & flushBits) != flushBits)
            _mm_setcsr (saved);
    }

    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

private:
    static constexpr unsigned int flushBits = 0x8040u; // flush to zero | denormals are zero
    unsigned int saved;
};
#else
using ScopedFlushDenormals = juce::ScopedNoDenormals;
#endif
