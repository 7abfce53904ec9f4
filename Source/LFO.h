// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LfoTables.h"

#include <array>
#include <cmath>

// Wavetable low-frequency oscillator. The constructor fills four single-cycle
// tables of 1024 entries; afterwards the oscillator is only a read position that
// the engine advances once per sample (see readAndAdvance below). Positions are
// table entries: 1024 entries are one cycle, 360 degrees of phaseOffset likewise.
class LFO
{
public:
    static constexpr int tableSize = 1024;

    LFO()
    {
        // The sine-based tables are stored values (LfoTables.h: every
        // platform's C library must give the same bits); the triangle is
        // exact float arithmetic.
        tables[0] = lfotables::sine;
        tables[1] = lfotables::saw;
        tables[3] = lfotables::oddHarmonics;
        for (int i = 0; i < tableSize; ++i)
        {
            float triangle;
            if (i <= 255)
                triangle = (float) i * 0.00390625f;
            else if (i <= 767)
                triangle = 1.0f - (float) (i - 256) * 0.00390625f;
            else
                triangle = (float) (i - 768) * 0.00390625f - 1.0f;
            tables[2][(size_t) i] = triangle;
        }
    }

    float phase = 0.0f;       // read position in entries, 0..1024
    float phaseOffset = 0.0f; // degrees added to the read position
    int waveform = 0;         // 0 sine, 1 saw, 2 triangle, 3 odd harmonics; others read the sine
    float increment = 0.0f;   // entries per sample
    bool unipolar = true;     // map -1..1 to 0..1
    float sampleRate = 44100.0f;
    std::array<std::array<float, tableSize>, 4> tables {};
    float squarePeak = lfotables::oddHarmonicsPeak;
    float sawPeak = lfotables::sawPeak;
};

// The table a waveform selector reads; anything outside 0..3 reads the sine.
inline const float* lfoTable (const LFO& lfo, int waveform) noexcept
{
    return lfo.tables[(waveform >= 0 && waveform <= 3) ? (size_t) waveform : 0].data();
}

// One LFO output sample: reads the table at the current position (with the phase
// offset), then advances the phase. The value is the one read before the advance.
inline float lfoReadAndAdvance (LFO& lfo, const float* table, bool unipolar) noexcept
{
    float p = lfo.phaseOffset / 360.0f * 1024.0f + lfo.phase;
    if (p > 1024.0f)
        p = p - 1024.0f; // once: a position of exactly 1024 stays 1024

    int i0 = (int) p;
    if (i0 >= 1024)
        i0 = 0;
    const int i1 = i0 < 1023 ? i0 + 1 : 0;

    const float f = p - std::trunc (p);
    float value = (1.0f - f) * table[i0] + f * table[i1];

    if (unipolar)
    {
        value = value * 0.5f + 0.5f;
        if (value < 0.0f || value > 1.0f)
            value = 0.0f;
    }

    lfo.phase = lfo.phase + lfo.increment;
    if (lfo.phase > 1024.0f)
        lfo.phase = lfo.phase - 1024.0f;

    return value;
}
