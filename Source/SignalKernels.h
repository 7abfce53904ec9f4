// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "KernelBuilds.h"

#include <bit>
#include <cstddef>
#include <cstdint>

#if MORVANE_KERNELS_X86
    #include <immintrin.h>
#endif

// Element-wise stages of the signal path, eight samples at a time.
//
// Each kernel performs, lane by lane, exactly the single-precision (and, where
// noted, double-precision) operations of the plain per-sample code, in the
// same order, so its results are bit for bit those of the scalar loop. They
// are written once with GCC's vector extensions and compiled three times: for
// the x86-64 baseline (SSE2, four lanes), and for AVX2 (eight lanes) and
// AVX-512 (sixteen lanes), which run only when the processor reports them at
// run time. Build with -ffp-contract=off (as the plug-in is): fused
// multiply-adds would change the last bits.
namespace kernels
{
// GCC notes that 32-byte vectors would be passed differently with and without
// AVX; these helpers are always inlined, so no call ever passes one. The note
// is reported at the end of the including file, hence no pop.
#if defined(__GNUC__)
    #pragma GCC diagnostic ignored "-Wpsabi"
#endif

// Every kernel takes a multiple of this many samples (the widest build's lanes).
constexpr int lanes = 16;

template <int N>
struct Simd
{
    // (typedef rather than using: GCC keeps the attribute on a dependent
    // typedef only)
    typedef float Float __attribute__ ((vector_size (N * 4)));
    typedef std::int32_t Int __attribute__ ((vector_size (N * 4)));
    typedef double Double __attribute__ ((vector_size (N * 8)));
};

#define MORVANE_KERNEL_INLINE inline __attribute__ ((always_inline))

// A float's bit pattern: compared as such, every value is told apart from
// every other (-0 from 0, one NaN from another).
inline std::uint32_t bitsOf (float value) noexcept { return std::bit_cast<std::uint32_t> (value); }

template <typename V, typename T>
MORVANE_KERNEL_INLINE V splat (T v) noexcept
{
    // Four lanes (the engine's per-sample groups): one initialiser of equal
    // lanes, which GCC turns into a single broadcast, where the loop below
    // became one insertion per lane, paid for every such value at every
    // call. (The wider kernels keep the loop: there GCC treats it well and
    // the initialiser badly.)
    if constexpr (sizeof (V) / sizeof (T) == 4)
        return V { v, v, v, v };

    V r;
    for (int i = 0; i < (int) (sizeof (V) / sizeof (T)); ++i)
        r[i] = v;
    return r;
}

template <typename V, typename T>
MORVANE_KERNEL_INLINE V load (const T* p) noexcept
{
    V v;
    __builtin_memcpy (&v, p, sizeof (v));
    return v;
}

template <typename V, typename T>
MORVANE_KERNEL_INLINE void store (T* p, V v) noexcept
{
    __builtin_memcpy (p, &v, sizeof (v));
}

// True when every lane of a four-lane comparison result is set.
MORVANE_KERNEL_INLINE bool allLanes (Simd<4>::Int mask) noexcept
{
#if MORVANE_KERNELS_X86
    return _mm_movemask_ps ((__m128) mask) == 0xf;
#else
    return (mask[0] & mask[1] & mask[2] & mask[3]) != 0;
#endif
}

//==============================================================================
// Arctangent of each lane, for |x| below 2.4375 (and NaN): the algorithm of
// the C library's atanf (Debian's glibc) on that range: |x| is reduced around
// one of the anchors 0, 1/2, 1, 3/2, an 11-term odd polynomial runs on the
// reduced value, and the anchor's arctangent is added back in a high and a low
// part. The same single-precision operations in the same order give the very
// bits of glibc's atanf (the exactness tests check every float from -2 to 2,
// the widest range the colour stage feeds it; the colour stage's arguments
// stay within +-1.9952624); its error against the true arctangent is
// therefore atanf's, below one unit in the last place. The library's branch
// for larger arguments (-1/x, and +-pi/2 from 2^25 on) is left out.
// (The constants and the polynomial keep their hand layout.)
// clang-format off
namespace atanDetail
{
    constexpr float hi[3] { 4.6364760399e-01f, 7.8539812565e-01f, 9.8279368877e-01f };
    constexpr float lo[3] { 5.0121582440e-09f, 3.7748947079e-08f, 3.4473217170e-08f };
    constexpr float aT[11] { 3.3333334327e-01f,  -2.0000000298e-01f, 1.4285714924e-01f, -1.1111110449e-01f,
                             9.0908870101e-02f,  -7.6918758452e-02f, 6.6610731184e-02f, -5.8335702866e-02f,
                             4.9768779427e-02f,  -3.6531571299e-02f, 1.6285819933e-02f };
} // namespace atanDetail
// clang-format on

// Every statement below runs for each of C independent vectors before the
// next statement: the processor then has C chains of dependent operations to
// interleave, where one vector at a time would leave it waiting on one.
#define MORVANE_EACH(C) _Pragma ("GCC unroll 8") for (std::size_t c = 0; c < (C); ++c)

// The arctangent of each lane of C vectors at once (see above).
template <std::size_t C, typename VFloat>
MORVANE_KERNEL_INLINE void atan (const VFloat (&x)[C], VFloat (&r)[C]) noexcept
{
    using namespace atanDetail;
    constexpr int N = (int) (sizeof (VFloat) / sizeof (float));
    using VInt = typename Simd<N>::Int;
    const auto splat = [] (float v) { return kernels::splat<VFloat> (v); };
    const VFloat one = splat (1.0f), two = splat (2.0f), oneHalf = splat (1.5f);

    VInt hx[C], ix[C], isSmall[C], isLower[C], isMiddle[C];
    VFloat ax[C], num[C], den[C], t[C], z[C], w[C], s1[C], s2[C], ts[C];

    MORVANE_EACH (C)
    {
        hx[c] = (VInt) x[c];
        ix[c] = hx[c] & 0x7fffffff;
        ax[c] = (VFloat) ix[c];
        isSmall[c] = ix[c] < 0x3ee00000;  // |x| < 0.4375: no reduction
        isLower[c] = ix[c] < 0x3f300000;  // < 0.6875: around 1/2
        isMiddle[c] = ix[c] < 0x3f980000; // < 1.1875: around 1, else around 3/2
    }
    MORVANE_EACH (C) num[c] = isLower[c] ? two * ax[c] - one : (isMiddle[c] ? ax[c] - one : ax[c] - oneHalf);
    MORVANE_EACH (C) den[c] = isLower[c] ? two + ax[c] : (isMiddle[c] ? ax[c] + one : one + oneHalf * ax[c]);
    MORVANE_EACH (C) t[c] = isSmall[c] ? x[c] : num[c] / den[c];

    MORVANE_EACH (C) z[c] = t[c] * t[c];
    MORVANE_EACH (C) w[c] = z[c] * z[c];
    // s1 = z (aT0 + w (aT2 + w (aT4 + w (aT6 + w (aT8 + w aT10))))) and
    // s2 = w (aT1 + w (aT3 + w (aT5 + w (aT7 + w aT9)))), from the inside out.
    MORVANE_EACH (C) s1[c] = splat (aT[8]) + w[c] * splat (aT[10]);
    MORVANE_EACH (C) s2[c] = splat (aT[7]) + w[c] * splat (aT[9]);
    MORVANE_EACH (C) s1[c] = splat (aT[6]) + w[c] * s1[c];
    MORVANE_EACH (C) s2[c] = splat (aT[5]) + w[c] * s2[c];
    MORVANE_EACH (C) s1[c] = splat (aT[4]) + w[c] * s1[c];
    MORVANE_EACH (C) s2[c] = splat (aT[3]) + w[c] * s2[c];
    MORVANE_EACH (C) s1[c] = splat (aT[2]) + w[c] * s1[c];
    MORVANE_EACH (C) s2[c] = splat (aT[1]) + w[c] * s2[c];
    MORVANE_EACH (C) s1[c] = z[c] * (splat (aT[0]) + w[c] * s1[c]);
    MORVANE_EACH (C) s2[c] = w[c] * s2[c];
    MORVANE_EACH (C) ts[c] = t[c] * (s1[c] + s2[c]);

    MORVANE_EACH (C)
    {
        const VFloat anchorHi = isLower[c] ? splat (hi[0]) : (isMiddle[c] ? splat (hi[1]) : splat (hi[2]));
        const VFloat anchorLo = isLower[c] ? splat (lo[0]) : (isMiddle[c] ? splat (lo[1]) : splat (lo[2]));
        const VFloat anchored = anchorHi - ((ts[c] - anchorLo) - t[c]);
        r[c] = isSmall[c] ? t[c] - ts[c] : (hx[c] < 0 ? -anchored : anchored);

        // The library's early returns: x itself below 2^-29 (which keeps the
        // sign of -0), x + x for a NaN.
        r[c] = ix[c] < 0x31000000 ? x[c] : r[c];
        r[c] = ix[c] > 0x7f800000 ? x[c] + x[c] : r[c];
    }
}

//==============================================================================
// Colour stage, mix and output gain of one block of a channel (a multiple of
// eight samples): for each sample, with c = wet limited to -1..1,
//   wet = limit -2..2 of amountGain * ((atan (linearGain c) / pi + atan (cubeGain c^3)) * colour) + c
//   out = ((1 - mix) * out + mix * wet) * gain
// colour and mix hold each sample's colour / 100 and mix / 100.
struct ColourGains
{
    float cube, linear, amount;
};

// One channel's arrays for the stage.
struct ColourRun
{
    float* out;
    float* wet;
    const float* colour;
    const float* mix;
};

// The channels' groups of lanes and their two arctangents are taken side by
// side (MORVANE_EACH): they are independent, and the processor interleaves
// their chains. Steady: every sample of every channel has the same colour
// and mix, colour[0] and mix[0] of the first run (one value each, no
// arrays to fill and load).
template <int N, std::size_t channels, bool steady = false>
MORVANE_KERNEL_INLINE void colourMixGainBody (const ColourRun* runs, float gain, int numSamples, ColourGains g) noexcept
{
    using VFloat = typename Simd<N>::Float;
    const auto splat = [] (float v) { return kernels::splat<VFloat> (v); };
    const auto load = [] (const float* p) { return kernels::load<VFloat> (p); };
    const VFloat cube = splat (g.cube), linear = splat (g.linear), amount = splat (g.amount), gainv = splat (gain);
    const VFloat one = splat (1.0f), minusOne = splat (-1.0f), two = splat (2.0f), minusTwo = splat (-2.0f);
    const VFloat pi = splat (3.14159274f);
    const VFloat steadyColour = steady ? splat (runs[0].colour[0]) : VFloat {};
    const VFloat steadyMix = steady ? splat (runs[0].mix[0]) : VFloat {};

    for (int i = 0; i < numSamples; i += N)
    {
        // Arctangent inputs: the cubes first, then the linear terms.
        VFloat clamped[channels], in[2 * channels], out[2 * channels];
        MORVANE_EACH (channels)
        {
            const VFloat x = load (runs[c].wet + i);
            clamped[c] = x < minusOne ? minusOne : (x > one ? one : x);
        }
        MORVANE_EACH (channels) in[c] = cube * (clamped[c] * clamped[c] * clamped[c]);
        MORVANE_EACH (channels) in[channels + c] = linear * clamped[c];
        atan<2 * channels> (in, out);

        MORVANE_EACH (channels)
        {
            const ColourRun& run = runs[c];
            const VFloat a = out[c];
            const VFloat b = out[channels + c] / pi;
            const VFloat k = steady ? steadyColour : load (run.colour + i);
            const VFloat y = amount * ((b + a) * k) + clamped[c];
            const VFloat coloured = y < minusTwo ? minusTwo : (y > two ? two : y);
            store (run.wet + i, coloured);

            const VFloat m = steady ? steadyMix : load (run.mix + i);
            const VFloat mixed = (one - m) * load (run.out + i) + m * coloured;
            store (run.out + i, mixed * gainv);
        }
    }
}

//==============================================================================
// Delay-time stage of the swept delay, for a run of samples: from each LFO
// read position p (already within 0..1024), the interpolated table value, its
// unipolar mapping, the delay in milliseconds and its limits, the delay in
// samples (formed in double precision, rounded to float), its whole part and
// fraction, and the two store slots the delayed sample is read from: with the
// write index w of that sample (one lower for each sample, wrapping from 0 to
// the last slot), slots w + whole + 1 and w + whole + 2, wrapped into the
// store. The slots are meaningful where 0 <= whole < length - 1.
struct DelayTimeSettings
{
    const float* table;
    bool unipolar;
    float depthMs;
    double sampleRate;
};

// The delay in samples is the product of the delay in seconds (a float) and
// the sample rate (a double), formed in double precision and rounded to float.
// Where the rate is itself a float (every whole rate below 2^24 Hz) that
// double product is exact (at most 24 + 24 significant bits), and rounding it
// to float gives exactly the float product: one multiplication then stands for
// the two conversions and the double multiplication.
inline bool rateIsFloat (double sampleRate) noexcept { return (double) (float) sampleRate == sampleRate; }

struct DelayTimes
{
    float* delays;
    float* fractions;
    std::int32_t* wholes;
    std::int32_t* first;
    std::int32_t* second;
};

// One channel's run for the stage: its read positions, where the results go,
// the write index of its first sample and the LFO table it reads (each
// channel's oscillator has its own; the settings' table is the one-channel
// form's).
struct DelayTimeRun
{
    const float* positions;
    DelayTimes out;
    std::int32_t writeIndex;
    const float* table;
};

template <int N, bool floatRate, std::size_t channels>
MORVANE_KERNEL_INLINE void delayTimesBody (const DelayTimeRun* runs, int numSamples, DelayTimeSettings s,
                                           std::int32_t length) noexcept
{
    using VFloat = typename Simd<N>::Float;
    using VInt = typename Simd<N>::Int;
    using VDouble = typename Simd<N>::Double;
    const auto splat = [] (float v) { return kernels::splat<VFloat> (v); };
    const auto splatInt = [] (std::int32_t v) { return kernels::splat<VInt> (v); };
    const auto load = [] (const float* p) { return kernels::load<VFloat> (p); };
    const VFloat one = splat (1.0f), zero = splat (0.0f), half = splat (0.5f);
    const VDouble rate = kernels::splat<VDouble> (s.sampleRate);
    const VFloat floatRateV = splat ((float) s.sampleRate);
    VInt laneIndex;
    for (int j = 0; j < N; ++j)
        laneIndex[j] = j;

    // The channels side by side, statement by statement (MORVANE_EACH), as in
    // the colour stage: their chains are independent.
    for (int i = 0; i < numSamples; i += N)
    {
        VInt i0[channels], i1[channels];
        VFloat f[channels], t0[channels], t1[channels], v[channels], delay[channels];
        MORVANE_EACH (channels)
        {
            const VFloat p = load (runs[c].positions + i);
            const VInt wholeEntry = __builtin_convertvector(p, VInt);
            i0[c] = wholeEntry >= 1024 ? splatInt (0) : wholeEntry;
            i1[c] = i0[c] < 1023 ? i0[c] + 1 : splatInt (0);
            f[c] = p - __builtin_convertvector(wholeEntry, VFloat);
        }

        // The two table entries of each lane; in GCC's AVX2 and AVX-512
        // builds without reading entry by entry (the same values, fewer
        // steps). A sweep moves a fraction of an entry per sample, so the N
        // lanes mostly read within the N entries from the first lane's:
        // then two loads and two permutes give them (no lane wraps, so
        // each lane's second entry is the one after its first). Else the
        // processor's gather instruction, which costs several times more.
        MORVANE_EACH (channels)
        {
            const float* const table = runs[c].table;
#if MORVANE_KERNELS_X86 && ! defined(__clang__)
            if constexpr (N == 8)
            {
                const std::int32_t base = i0[c][0];
                const VInt offset = i0[c] - splatInt (base);
                const VInt outside = (offset < 0) | (offset > 7);
                if (base <= 1023 - 8 && __builtin_ia32_movmskps256 ((VFloat) outside) == 0)
                {
                    t0[c] = __builtin_ia32_permvarsf256 (load (table + base), offset);
                    t1[c] = __builtin_ia32_permvarsf256 (load (table + base + 1), offset);
                }
                else
                {
                    t0[c] = __builtin_ia32_gathersiv8sf (VFloat {}, table, i0[c], (VFloat) splatInt (-1), 4);
                    t1[c] = __builtin_ia32_gathersiv8sf (VFloat {}, table, i1[c], (VFloat) splatInt (-1), 4);
                }
            }
            else if constexpr (N == 16)
            {
                const std::int32_t base = i0[c][0];
                const VInt offset = i0[c] - splatInt (base);
                // Both ends in one unsigned comparison: AVX-512F has no
                // instruction that turns the masks of two comparisons into
                // one vector, and GCC would take the lanes one by one.
                typedef std::uint32_t VUnsigned __attribute__ ((vector_size (N * 4)));
                const VInt outside = (VUnsigned) offset > 15u;
                constexpr __mmask16 all = 0xffff;
                if (base <= 1023 - 16 && __builtin_ia32_ptestmd512 (outside, outside, all) == 0)
                {
                    t0[c] = __builtin_ia32_permvarsf512_mask (load (table + base), offset, VFloat {}, all);
                    t1[c] = __builtin_ia32_permvarsf512_mask (load (table + base + 1), offset, VFloat {}, all);
                }
                else
                {
                    t0[c] = __builtin_ia32_gathersiv16sf (VFloat {}, table, i0[c], (short) all, 4);
                    t1[c] = __builtin_ia32_gathersiv16sf (VFloat {}, table, i1[c], (short) all, 4);
                }
            }
            else
#endif
            {
                for (int j = 0; j < N; ++j)
                {
                    t0[c][j] = table[i0[c][j]];
                    t1[c][j] = table[i1[c][j]];
                }
            }
        }

        MORVANE_EACH (channels) v[c] = (one - f[c]) * t0[c] + f[c] * t1[c];
        if (s.unipolar)
        {
            MORVANE_EACH (channels)
            {
                v[c] = v[c] * half + half;
                // Below 0 or above 1: 0. With sixteen lanes in two selects
                // of one comparison each, which AVX-512F takes whole (see
                // the table reads); with fewer lanes in the one select the
                // narrower builds have always had.
                if constexpr (N == 16)
                {
                    v[c] = v[c] < zero ? zero : v[c];
                    v[c] = v[c] > one ? zero : v[c];
                }
                else
                {
                    v[c] = (v[c] < zero) | (v[c] > one) ? zero : v[c];
                }
            }
        }

        MORVANE_EACH (channels)
        {
            const VFloat ms = splat (s.depthMs) * v[c];
            const VFloat seconds = ms < splat (0.1f) ? splat (0.1f / 1000.0f)
                                                     : (ms > splat (200.0f) ? splat (0.2f) : ms / splat (1000.0f));
            if constexpr (floatRate)
            {
                delay[c] = seconds * floatRateV;
            }
            else
            {
                const VDouble widened = __builtin_convertvector(seconds, VDouble);
                delay[c] = __builtin_convertvector(widened * rate, VFloat);
            }
        }

        MORVANE_EACH (channels)
        {
            const DelayTimes& out = runs[c].out;
            const VInt whole = __builtin_convertvector(delay[c], VInt);
            store (out.delays + i, delay[c]);
            store (out.fractions + i, delay[c] - __builtin_convertvector(whole, VFloat));
            __builtin_memcpy (out.wholes + i, &whole, sizeof (whole));

            VInt w = splatInt (runs[c].writeIndex - i) - laneIndex;
            w = w < 0 ? w + length : w;
            VInt a = w + whole + 1;
            a = a >= length ? a - length : a;
            VInt b = a + 1;
            b = b >= length ? b - length : b;
            __builtin_memcpy (out.first + i, &a, sizeof (a));
            __builtin_memcpy (out.second + i, &b, sizeof (b));
        }
    }
}

//==============================================================================
// One entry point per kernel and build; the dispatchers below pick the widest
// build the processor supports.
inline void colourMixGainBaseline (float* out, float* wet, const float* colour, const float* mix, float gain,
                                   int numSamples, ColourGains g) noexcept
{
    const ColourRun run { out, wet, colour, mix };
    colourMixGainBody<4, 1> (&run, gain, numSamples, g);
}

inline void colourMixGainPairBaseline (const ColourRun* runs, float gain, int numSamples, ColourGains g) noexcept
{
    colourMixGainBody<4, 2> (runs, gain, numSamples, g);
}

inline void colourMixGainPairSteadyBaseline (const ColourRun* runs, float gain, int numSamples, ColourGains g) noexcept
{
    colourMixGainBody<4, 2, true> (runs, gain, numSamples, g);
}

#if MORVANE_KERNELS_X86
__attribute__ ((target ("avx2"))) inline void colourMixGainAvx2 (float* out, float* wet, const float* colour,
                                                                 const float* mix, float gain, int numSamples,
                                                                 ColourGains g) noexcept
{
    const ColourRun run { out, wet, colour, mix };
    colourMixGainBody<8, 1> (&run, gain, numSamples, g);
}

__attribute__ ((target ("avx2"))) inline void colourMixGainPairAvx2 (const ColourRun* runs, float gain, int numSamples,
                                                                     ColourGains g) noexcept
{
    colourMixGainBody<8, 2> (runs, gain, numSamples, g);
}

__attribute__ ((target ("avx2"))) inline void colourMixGainPairSteadyAvx2 (const ColourRun* runs, float gain,
                                                                           int numSamples, ColourGains g) noexcept
{
    colourMixGainBody<8, 2, true> (runs, gain, numSamples, g);
}

__attribute__ ((target ("avx512f"))) inline void colourMixGainAvx512 (float* out, float* wet, const float* colour,
                                                                      const float* mix, float gain, int numSamples,
                                                                      ColourGains g) noexcept
{
    const ColourRun run { out, wet, colour, mix };
    colourMixGainBody<16, 1> (&run, gain, numSamples, g);
}

__attribute__ ((target ("avx512f"))) inline void colourMixGainPairAvx512 (const ColourRun* runs, float gain,
                                                                          int numSamples, ColourGains g) noexcept
{
    colourMixGainBody<16, 2> (runs, gain, numSamples, g);
}

__attribute__ ((target ("avx512f"))) inline void colourMixGainPairSteadyAvx512 (const ColourRun* runs, float gain,
                                                                                int numSamples, ColourGains g) noexcept
{
    colourMixGainBody<16, 2, true> (runs, gain, numSamples, g);
}
#endif

template <int N, std::size_t channels>
MORVANE_KERNEL_INLINE void delayTimesFor (const DelayTimeRun* runs, int numSamples, DelayTimeSettings s,
                                          std::int32_t length) noexcept
{
    if (rateIsFloat (s.sampleRate))
        delayTimesBody<N, true, channels> (runs, numSamples, s, length);
    else
        delayTimesBody<N, false, channels> (runs, numSamples, s, length);
}

// Kept out of line, as GCC kept it until the broadcasts grew cheap: the
// aarch64 check (tests/arm64/neon_check.sh) finds the stage's vector code
// under this name.
__attribute__ ((noinline)) inline void delayTimesBaseline (const float* positions, DelayTimes out, int numSamples,
                                                           DelayTimeSettings s, std::int32_t writeIndex,
                                                           std::int32_t length) noexcept
{
    const DelayTimeRun run { positions, out, writeIndex, s.table };
    delayTimesFor<4, 1> (&run, numSamples, s, length);
}

inline void delayTimesPairBaseline (const DelayTimeRun* runs, int numSamples, DelayTimeSettings s,
                                    std::int32_t length) noexcept
{
    delayTimesFor<4, 2> (runs, numSamples, s, length);
}

#if MORVANE_KERNELS_X86
__attribute__ ((target ("avx2"))) inline void delayTimesAvx2 (const float* positions, DelayTimes out, int numSamples,
                                                              DelayTimeSettings s, std::int32_t writeIndex,
                                                              std::int32_t length) noexcept
{
    const DelayTimeRun run { positions, out, writeIndex, s.table };
    delayTimesFor<8, 1> (&run, numSamples, s, length);
}

__attribute__ ((target ("avx2"))) inline void delayTimesPairAvx2 (const DelayTimeRun* runs, int numSamples,
                                                                  DelayTimeSettings s, std::int32_t length) noexcept
{
    delayTimesFor<8, 2> (runs, numSamples, s, length);
}

__attribute__ ((target ("avx512f"))) inline void delayTimesAvx512 (const float* positions, DelayTimes out,
                                                                   int numSamples, DelayTimeSettings s,
                                                                   std::int32_t writeIndex,
                                                                   std::int32_t length) noexcept
{
    const DelayTimeRun run { positions, out, writeIndex, s.table };
    delayTimesFor<16, 1> (&run, numSamples, s, length);
}

__attribute__ ((target ("avx512f"))) inline void
delayTimesPairAvx512 (const DelayTimeRun* runs, int numSamples, DelayTimeSettings s, std::int32_t length) noexcept
{
    delayTimesFor<16, 2> (runs, numSamples, s, length);
}
#endif

inline void colourMixGain (float* out, float* wet, const float* colour, const float* mix, float gain, int numSamples,
                           ColourGains g) noexcept
{
    onWidestBuild (MORVANE_KERNEL_BUILDS (colourMixGain), out, wet, colour, mix, gain, numSamples, g);
}

// colourMixGain of two channels' runs (the same gain and length) in one loop.
inline void colourMixGainPair (const ColourRun* runs, float gain, int numSamples, ColourGains g) noexcept
{
    onWidestBuild (MORVANE_KERNEL_BUILDS (colourMixGainPair), runs, gain, numSamples, g);
}

// colourMixGainPair where both channels' samples all take the colour
// runs[0].colour[0] and the mix runs[0].mix[0].
inline void colourMixGainPairSteady (const ColourRun* runs, float gain, int numSamples, ColourGains g) noexcept
{
    onWidestBuild (MORVANE_KERNEL_BUILDS (colourMixGainPairSteady), runs, gain, numSamples, g);
}

// The delay-time stage takes sixteen lanes from runs of 32 samples on: blocks
// of 16 measured 3 to 4 % slower with them than with two eight-lane steps.
constexpr int delayTimesWideFrom = 32;

// The delay-time stage in a given build (0 baseline, 1 AVX2, 2 AVX-512), for
// code compiled once per build that already knows which one it is: it calls
// its own kernel without the run-time choice (whose branches to every other
// build would only grow it).
template <int Level>
inline void delayTimesAt (const float* positions, DelayTimes out, int numSamples, DelayTimeSettings s,
                          std::int32_t writeIndex, std::int32_t length) noexcept
{
#if MORVANE_KERNELS_X86
    if constexpr (Level == 2)
        if (numSamples >= delayTimesWideFrom)
            return delayTimesAvx512 (positions, out, numSamples, s, writeIndex, length);
    if constexpr (Level >= 1)
        return delayTimesAvx2 (positions, out, numSamples, s, writeIndex, length);
#endif
    delayTimesBaseline (positions, out, numSamples, s, writeIndex, length);
}

// delayTimes of two channels' runs (the same settings and store length, each
// run with its own table) in one loop: the two are independent, and taking
// them in turn gives the processor twice the work to overlap.
template <int Level>
inline void delayTimesPairAt (const DelayTimeRun* runs, int numSamples, DelayTimeSettings s,
                              std::int32_t length) noexcept
{
#if MORVANE_KERNELS_X86
    if constexpr (Level == 2)
        if (numSamples >= delayTimesWideFrom)
            return delayTimesPairAvx512 (runs, numSamples, s, length);
    if constexpr (Level >= 1)
        return delayTimesPairAvx2 (runs, numSamples, s, length);
#endif
    delayTimesPairBaseline (runs, numSamples, s, length);
}

// The same, in the widest build this processor runs.
inline void delayTimes (const float* positions, DelayTimes out, int numSamples, DelayTimeSettings s,
                        std::int32_t writeIndex, std::int32_t length) noexcept
{
    onWidestBuild (delayTimesAt<0>, delayTimesAt<1>, delayTimesAt<2>, positions, out, numSamples, s, writeIndex,
                   length);
}

inline void delayTimesPair (const DelayTimeRun* runs, int numSamples, DelayTimeSettings s, std::int32_t length) noexcept
{
    onWidestBuild (delayTimesPairAt<0>, delayTimesPairAt<1>, delayTimesPairAt<2>, runs, numSamples, s, length);
}

#undef MORVANE_EACH
#undef MORVANE_KERNEL_INLINE

} // namespace kernels
