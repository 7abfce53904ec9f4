// SPDX-License-Identifier: GPL-3.0-or-later
// The optimised signal path against its definitions:
// - the vector arctangent against the C library's atanf on every float the
//   colour stage can feed it, and its error against the true arctangent;
// - the values taken from the C library (LFO tables, output gains) against
//   the bits recorded on x86-64;
// - each vector kernel's two builds (baseline and AVX2) against each other;
// - long randomised renders through processBlock against the scalar
//   reference model: random automation of all ten parameters, random block
//   sizes, mono and stereo input, sample rates from 22.05 to 192 kHz. Every
//   sample must be within 1e-6 of the reference, and bit for bit equal to it
//   (the arctangent gives the library's own bits, so nothing is approximated).

#include "EngineTestSupport.h"
#include "LFO.h"
#include "ReferenceFlanger.h"
#include "ReferenceParameters.h"
#include "SignalKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

using namespace enginetest;

namespace
{
float fromBits (std::uint32_t bits)
{
    float f;
    std::memcpy (&f, &bits, sizeof f);
    return f;
}

std::uint32_t toBits (float f)
{
    std::uint32_t bits;
    std::memcpy (&bits, &f, sizeof bits);
    return bits;
}

// The arctangent kernel on n values (a multiple of the lane count), through
// each build.
template <int N>
inline __attribute__ ((always_inline)) void atanRun (const float* in, float* out, int n)
{
    // Four vectors at a time, as the two-channel colour stage takes them.
    using V = typename kernels::Simd<N>::Float;
    for (int i = 0; i < n; i += 4 * N)
    {
        V x[4], r[4];
        for (int c = 0; c < 4; ++c)
            x[c] = kernels::load<V> (in + i + c * N);
        kernels::atan (x, r);
        for (int c = 0; c < 4; ++c)
            kernels::store (out + i + c * N, r[c]);
    }
}

void atanBaseline (const float* in, float* out, int n) { atanRun<4> (in, out, n); }

// LFO read positions (0 .. 1024) for the delay-time stage: the first half at
// random, with whole entries and 1024 itself among them; the second half
// runs of steady sweeps as an oscillator makes them, from slow (sixteen
// samples within one or two table entries) to fast (eight samples over more
// than eight entries, sixteen over more than sixteen), starting anywhere,
// near the end of the table (where eight or sixteen lanes from the start
// just fit in the table, or just do not), across the wrap to 0, and
// backwards. Each run covers whole groups of eight and of sixteen lanes.
std::vector<float> lfoPositions (int n, std::mt19937& rng)
{
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    std::vector<float> positions ((size_t) n);
    for (int i = 0; i < n / 2; ++i)
        positions[(size_t) i] = i % 5 == 0 ? (float) (i % 1025) : unit (rng) * 1024.0f;
    const float steps[] { 0.004f, 0.3f, 0.9f, 1.01f, 2.5f, -0.4f };
    const float starts[] { 0.0f, 3.7f, 511.2f, 1007.0f, 1008.0f, 1012.6f, 1015.0f, 1016.5f, 1023.9f };
    int i = n / 2;
    for (int run = 0; i < n; ++run)
    {
        float p = starts[(size_t) run % std::size (starts)];
        const float step = steps[(size_t) (run / (int) std::size (starts)) % std::size (steps)];
        for (int k = 0; k < 48 && i < n; ++k, ++i)
        {
            positions[(size_t) i] = p;
            p += step;
            p = p > 1024.0f ? p - 1024.0f : (p < 0.0f ? p + 1024.0f : p);
        }
    }
    return positions;
}

// An LFO table of random entries in -1 .. 1, followed in memory by entries no
// read may reach: a read past the table's end would show in every result
// that uses it.
struct FencedTable
{
    std::vector<float> entries = std::vector<float> (1024 + 16, 1.0e6f);
    explicit FencedTable (std::mt19937& rng)
    {
        std::uniform_real_distribution<float> entry (-1.0f, 1.0f);
        std::generate (entries.begin(), entries.begin() + 1024, [&] { return entry (rng); });
    }
    const float* data() const { return entries.data(); }
    float operator[] (size_t i) const { return i < 1024 ? entries[i] : std::nanf (""); }
};
#if MORVANE_KERNELS_X86
__attribute__ ((target ("avx2"))) void atanAvx2 (const float* in, float* out, int n) { atanRun<8> (in, out, n); }
__attribute__ ((target ("avx512f"))) void atanAvx512 (const float* in, float* out, int n) { atanRun<16> (in, out, n); }
#else
void atanAvx2 (const float*, float*, int) {}
void atanAvx512 (const float*, float*, int) {}
#endif

// The colour stage feeds the arctangent 10^0.3 c^3 and 10^0.15 c with c
// limited to -1..1, so its arguments lie within +-1.9952624. Every float from
// -2 to 2 is checked, in both builds, for the same bits as std::atan (glibc's
// atanf); and the error against the arctangent in double precision stays below
// one unit in the last place of the result (about 6e-8 here).
TEST (Arctangent, EveryFloatFromMinusTwoToTwoGivesTheLibraryResult)
{
    constexpr int chunk = 1 << 14;
    std::vector<float> in (chunk), viaBaseline (chunk), viaAvx2 (chunk), viaAvx512 (chunk);
    long long mismatches = 0, referenceMismatches = 0, buildMismatches = 0;
    double worstError = 0.0, worstUlps = 0.0;
    float worstInput = 0.0f;

    const std::uint32_t two = toBits (2.0f);
    for (const std::uint32_t sign : { 0u, 0x80000000u })
    {
        for (std::uint64_t start = 0; start <= two; start += chunk)
        {
            const int count = (int) std::min<std::uint64_t> (chunk, two + 1 - start);
            for (int i = 0; i < chunk; ++i)
                in[(size_t) i] = fromBits (sign | (std::uint32_t) (start + (std::uint64_t) std::min (i, count - 1)));

            atanBaseline (in.data(), viaBaseline.data(), chunk);
            if (kernels::level >= 1)
                atanAvx2 (in.data(), viaAvx2.data(), chunk);
            if (kernels::level >= 2)
                atanAvx512 (in.data(), viaAvx512.data(), chunk);

            for (int i = 0; i < count; ++i)
            {
                const float x = in[(size_t) i], got = viaBaseline[(size_t) i];
                mismatches += toBits (got) != toBits (std::atan (x));
                referenceMismatches += toBits (got) != toBits (reference::atanf (x));
                if (kernels::level >= 1)
                    buildMismatches += toBits (got) != toBits (viaAvx2[(size_t) i]);
                if (kernels::level >= 2)
                    buildMismatches += toBits (got) != toBits (viaAvx512[(size_t) i]);

                // The error against the true arctangent, on every 7th float
                // (the double-precision arctangent is the slow part).
                if ((start + (std::uint64_t) i) % 7 != 0)
                    continue;
                const double exact = std::atan ((double) x);
                const double error = std::abs ((double) got - exact);
                const float magnitude = std::abs ((float) exact);
                const double ulp = (double) std::nextafter (magnitude, 4.0f) - (double) magnitude;
                if (error > worstError)
                {
                    worstError = error;
                    worstInput = x;
                }
                if (exact != 0.0)
                    worstUlps = std::max (worstUlps, error / ulp);
            }
        }
    }

    EXPECT_EQ (mismatches, 0) << "floats whose arctangent differs from std::atan";
    EXPECT_EQ (referenceMismatches, 0) << "floats whose arctangent differs from the reference model's";
    EXPECT_EQ (buildMismatches, 0) << "floats whose arctangent differs between the builds";
    EXPECT_LT (worstUlps, 1.0) << "worst error " << worstError << " at " << worstInput;
    EXPECT_LT (worstError, 1.2e-7);
    std::cout << "arctangent over -2..2: largest error " << worstError << " (" << worstUlps << " ulp) at " << worstInput
              << std::endl;
}

TEST (Arctangent, SpecialValuesFollowTheLibrary)
{
    // Signed zeros, tiny and subnormal values, the region edges, the ends of
    // the range the kernel covers (just below 2.4375) and NaN.
    const float below = std::nextafter (2.4375f, 0.0f);
    alignas (64) float in[kernels::lanes] {
        0.0f,  -0.0f,  1e-30f, -1e-40f, 0.4375f, -0.6875f, 1.1875f, 2.0f, below, -below, std::nextafter (0.4375f, 0.0f),
        1e-9f, -1e-8f, 0.5f,   1.0f,    1.5f
    };
    alignas (64) float out[kernels::lanes];
    atanBaseline (in, out, kernels::lanes);
    for (int i = 0; i < kernels::lanes; ++i)
    {
        EXPECT_EQ (toBits (out[i]), toBits (reference::atanf (in[i]))) << in[i];
#if MORVANE_KERNELS_X86
        // (The library of another platform may round differently: 64-bit ARM's does.)
        EXPECT_EQ (toBits (out[i]), toBits (std::atan (in[i]))) << in[i];
#endif
    }

    in[0] = std::numeric_limits<float>::quiet_NaN();
    atanBaseline (in, out, kernels::lanes);
    EXPECT_TRUE (std::isnan (out[0]));
}

// The values the sound takes from the C library: the LFO's four tables (sines
// in double precision, rounded to float) and the output gain (10^(dB/20) in
// single precision) at every value the output parameter takes. Their bits
// are pinned to the ones Debian 12's glibc gives on x86-64: a platform whose
// library rounds any of them differently would render other bits.
TEST (LibraryValues, EqualTheOnesRecordedOnX86_64)
{
    // FNV-1a over the values' bits, in order.
    const auto hashOf = [] (const std::vector<float>& values)
    {
        std::uint64_t h = 0xcbf29ce484222325ull;
        for (const float v : values)
            for (int b = 0; b < 32; b += 8)
            {
                h ^= (toBits (v) >> b) & 0xffu;
                h *= 0x100000001b3ull;
            }
        return h;
    };

    const LFO lfo;
    const std::uint64_t recorded[] { 0x7bede7f5799019eeull, 0xb37b5a69dc2a1082ull, 0x8c7a6a9dcae47b65ull,
                                     0x2855ba8aec5027e7ull };
    for (int waveform = 0; waveform < 4; ++waveform)
    {
        const float* table = lfoTable (lfo, waveform);
        EXPECT_EQ (hashOf ({ table, table + LFO::tableSize }), recorded[waveform])
            << std::hex << "table of waveform " << waveform << ": 0x" << hashOf ({ table, table + LFO::tableSize });
    }

    // Every value of the output parameter (-24 to 24 dB in steps of 0.01), as
    // a host sets it and the parameter snaps it.
    juce::AudioParameterFloat output { juce::ParameterID { "output", 1 }, "Output",
                                       juce::NormalisableRange<float> { -24.0f, 24.0f, 0.01f, 1.0f }, 0.0f };
    std::vector<float> gains;
    for (int k = 0; k <= 4800; ++k)
    {
        output.setValueNotifyingHost ((float) k / 4800.0f);
        gains.push_back (juce::Decibels::decibelsToGain (output.get()));
    }
    EXPECT_EQ (hashOf (gains), 0x4122052a7785279full) << std::hex << "output gains: 0x" << hashOf (gains);
}

// The delay-time stage against the per-sample formula, at sample rates that
// are floats (where the stage multiplies in single precision) and at rates
// that are not (where it forms the double product): every delay, fraction,
// whole part and slot. Also, over every float delay in seconds the stage can
// produce (0.0001 .. 0.2), that at float rates the float product is the double
// product rounded to float.
TEST (DelayTimes, MatchTheFormulaAtEveryKindOfSampleRate)
{
    constexpr int n = 4096;
    std::mt19937 rng (3);
    const auto positions = lfoPositions (n, rng);
    const FencedTable table (rng);

    std::vector<float> delays (n), fractions (n);
    std::vector<std::int32_t> wholes (n), first (n), second (n);
    const std::int32_t length = 96320, writeIndex = 40;

    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 44100.5, 48000.000000001, 1e12, 8000.3 })
    {
        for (const bool unipolar : { true, false })
        {
            const kernels::DelayTimeSettings settings { table.data(), unipolar, 150.0f, rate };
            kernels::delayTimes (positions.data(),
                                 { delays.data(), fractions.data(), wholes.data(), first.data(), second.data() }, n,
                                 settings, writeIndex, length);
            for (int i = 0; i < n; ++i)
            {
                const float p = positions[(size_t) i];
                const int i0 = (int) p >= 1024 ? 0 : (int) p;
                const int i1 = i0 < 1023 ? i0 + 1 : 0;
                const float f = p - (float) (int) p;
                float v = (1.0f - f) * table[(size_t) i0] + f * table[(size_t) i1];
                if (unipolar)
                {
                    v = v * 0.5f + 0.5f;
                    v = (v < 0.0f || v > 1.0f) ? 0.0f : v;
                }
                const float ms = 150.0f * v;
                const float seconds = ms < 0.1f ? 0.1f / 1000.0f : (ms > 200.0f ? 0.2f : ms / 1000.0f);
                const float delay = (float) ((double) seconds * rate);
                ASSERT_EQ (toBits (delays[(size_t) i]), toBits (delay)) << "rate " << rate << " sample " << i;
                ASSERT_EQ (toBits (fractions[(size_t) i]), toBits (delay - (float) (int) delay)) << i;
                ASSERT_EQ (wholes[(size_t) i], (int) delay) << i;
                if ((int) delay >= 0 && (int) delay < length - 1)
                {
                    const auto slot = [&] (int k)
                    { return (int) (((std::int64_t) writeIndex - i + length + (int) delay + k) % length); };
                    ASSERT_EQ (first[(size_t) i], slot (1)) << i;
                    ASSERT_EQ (second[(size_t) i], slot (2)) << i;
                }
            }
        }
    }

    long long differences = 0;
    for (const double rate : { 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 })
        for (std::uint32_t bits = toBits (0.0001f); bits <= toBits (0.2f); ++bits)
            differences +=
                toBits (fromBits (bits) * (float) rate) != toBits ((float) ((double) fromBits (bits) * rate));
    EXPECT_EQ (differences, 0);
}

// Without x86 vector units (64-bit ARM, say) the dispatchers must take the
// portable build, and its name must say so.
TEST (Kernels, RunTimeChoiceNamesTheBuildThatRuns)
{
    const std::string name = kernels::levelName();
    std::cout << "[ kernels ] " << name << std::endl;
#if MORVANE_KERNELS_X86
    EXPECT_EQ (name.rfind ("x86-64 ", 0), 0u);
#else
    EXPECT_EQ (kernels::level, 0);
    EXPECT_NE (name.find ("portable"), std::string::npos);
    #if defined(__aarch64__)
    EXPECT_NE (name.find ("NEON"), std::string::npos);
    #endif
#endif
}

// The kernels' builds (baseline, AVX2, AVX-512, as far as this processor
// runs them) give the same bits, on inputs that reach every branch: limits of
// the colour stage, NaN, the LFO table's ends, negative and huge delays.
TEST (Kernels, EveryBuildGivesTheSameBits)
{
#if ! MORVANE_KERNELS_X86
    GTEST_SKIP() << "one build only on this processor";
#else
    if (kernels::level < 1)
        GTEST_SKIP() << "this processor runs only the baseline build";

    std::mt19937 rng (7);
    std::uniform_real_distribution<float> wide (-3.0f, 3.0f), unit (0.0f, 1.0f);
    constexpr int n = 4096;
    std::vector<float> out (n), wet (n), colour (n), mix (n);
    for (int i = 0; i < n; ++i)
    {
        out[(size_t) i] = wide (rng);
        wet[(size_t) i] = i % 97 == 0 ? std::numeric_limits<float>::quiet_NaN() : wide (rng);
        colour[(size_t) i] = unit (rng);
        mix[(size_t) i] = unit (rng);
    }
    const kernels::ColourGains gains { 0x1.fec984p+0f, 0x1.699c1p+0f, 0x1.009b9cp-1f };
    using ColourKernel = void (*) (float*, float*, const float*, const float*, float, int, kernels::ColourGains);
    std::vector<ColourKernel> colourBuilds { kernels::colourMixGainAvx2 };
    if (kernels::level >= 2)
        colourBuilds.push_back (kernels::colourMixGainAvx512);

    auto outA = out, wetA = wet;
    kernels::colourMixGainBaseline (outA.data(), wetA.data(), colour.data(), mix.data(), 1.7f, n, gains);
    const auto expectSameBits = [&] (const std::vector<float>& outB, const std::vector<float>& wetB, int offset)
    {
        for (int i = 0; i < n / 2; ++i)
        {
            ASSERT_EQ (toBits (outA[(size_t) (offset + i)]), toBits (outB[(size_t) i])) << offset + i;
            ASSERT_EQ (toBits (wetA[(size_t) (offset + i)]), toBits (wetB[(size_t) i])) << offset + i;
        }
    };
    for (auto* build : colourBuilds)
    {
        auto outB = out, wetB = wet;
        build (outB.data(), wetB.data(), colour.data(), mix.data(), 1.7f, n, gains);
        expectSameBits (outB, wetB, 0);
        expectSameBits ({ outB.begin() + n / 2, outB.end() }, { wetB.begin() + n / 2, wetB.end() }, n / 2);
    }

    // The two-channel builds: the two halves of the arrays as two channels
    // (each with its own colour and mix) give what one channel gives.
    using PairKernel = void (*) (const kernels::ColourRun*, float, int, kernels::ColourGains);
    std::vector<PairKernel> pairBuilds { kernels::colourMixGainPairBaseline, kernels::colourMixGainPairAvx2 };
    if (kernels::level >= 2)
        pairBuilds.push_back (kernels::colourMixGainPairAvx512);
    for (auto* build : pairBuilds)
    {
        std::vector<float> outL (out.begin(), out.begin() + n / 2), outR (out.begin() + n / 2, out.end());
        std::vector<float> wetL (wet.begin(), wet.begin() + n / 2), wetR (wet.begin() + n / 2, wet.end());
        const kernels::ColourRun runs[2] { { outL.data(), wetL.data(), colour.data(), mix.data() },
                                           { outR.data(), wetR.data(), colour.data() + n / 2, mix.data() + n / 2 } };
        build (runs, 1.7f, n / 2, gains);
        expectSameBits (outL, wetL, 0);
        expectSameBits (outR, wetR, n / 2);
    }

    // The steady two-channel builds: one colour and one mix for every sample
    // of both channels give what arrays filled with them give.
    std::vector<PairKernel> steadyBuilds { kernels::colourMixGainPairSteadyBaseline,
                                           kernels::colourMixGainPairSteadyAvx2 };
    if (kernels::level >= 2)
        steadyBuilds.push_back (kernels::colourMixGainPairSteadyAvx512);
    const float oneColour = 0.37f, oneMix = 0.81f;
    const std::vector<float> colours (n, oneColour), mixes (n, oneMix);
    auto outS = out, wetS = wet;
    kernels::colourMixGainBaseline (outS.data(), wetS.data(), colours.data(), mixes.data(), 1.7f, n, gains);
    for (auto* build : steadyBuilds)
    {
        std::vector<float> outL (out.begin(), out.begin() + n / 2), outR (out.begin() + n / 2, out.end());
        std::vector<float> wetL (wet.begin(), wet.begin() + n / 2), wetR (wet.begin() + n / 2, wet.end());
        const kernels::ColourRun runs[2] { { outL.data(), wetL.data(), &oneColour, &oneMix },
                                           { outR.data(), wetR.data(), &oneColour, &oneMix } };
        build (runs, 1.7f, n / 2, gains);
        for (int i = 0; i < n; ++i)
        {
            const auto& outB = i < n / 2 ? outL : outR;
            const auto& wetB = i < n / 2 ? wetL : wetR;
            ASSERT_EQ (toBits (outS[(size_t) i]), toBits (outB[(size_t) (i % (n / 2))])) << "steady " << i;
            ASSERT_EQ (toBits (wetS[(size_t) i]), toBits (wetB[(size_t) (i % (n / 2))])) << "steady " << i;
        }
    }

    const FencedTable tables[] { FencedTable (rng), FencedTable (rng), FencedTable (rng) };
    struct Times
    {
        std::vector<float> delays = std::vector<float> (n), fractions = std::vector<float> (n);
        std::vector<std::int32_t> wholes = std::vector<std::int32_t> (n), first = wholes, second = wholes;
        kernels::DelayTimes view()
        {
            return { delays.data(), fractions.data(), wholes.data(), first.data(), second.data() };
        }
    } a, b, c, a2;
    const auto expectSameTimes = [] (Times& x, Times& y)
    {
        for (int i = 0; i < n; ++i)
        {
            ASSERT_EQ (toBits (x.delays[(size_t) i]), toBits (y.delays[(size_t) i])) << i;
            ASSERT_EQ (toBits (x.fractions[(size_t) i]), toBits (y.fractions[(size_t) i])) << i;
            ASSERT_EQ (x.wholes[(size_t) i], y.wholes[(size_t) i]) << i;
            ASSERT_EQ (x.first[(size_t) i], y.first[(size_t) i]) << i;
            ASSERT_EQ (x.second[(size_t) i], y.second[(size_t) i]) << i;
        }
    };
    const auto positions = lfoPositions (n, rng);
    using DelayKernel =
        void (*) (const float*, kernels::DelayTimes, int, kernels::DelayTimeSettings, std::int32_t, std::int32_t);
    std::vector<DelayKernel> delayBuilds { kernels::delayTimesAvx2 };
    using DelayPairKernel = void (*) (const kernels::DelayTimeRun*, int, kernels::DelayTimeSettings, std::int32_t);
    std::vector<DelayPairKernel> delayPairBuilds { kernels::delayTimesPairBaseline, kernels::delayTimesPairAvx2 };
    if (kernels::level >= 2)
    {
        delayBuilds.push_back (kernels::delayTimesAvx512);
        delayPairBuilds.push_back (kernels::delayTimesPairAvx512);
    }

    for (const auto& s : { kernels::DelayTimeSettings { tables[0].data(), true, 50.0f, 48000.0 },
                           kernels::DelayTimeSettings { tables[1].data(), false, 400.0f, 192000.0 },
                           kernels::DelayTimeSettings { tables[0].data(), true, 3.0f, -44100.0 },
                           kernels::DelayTimeSettings { tables[0].data(), true, 50.0f, 1e12 } })
    {
        for (const std::int32_t writeIndex : { 0, 5, 70000 })
        {
            kernels::delayTimesBaseline (positions.data(), a.view(), n, s, writeIndex, 96320);
            for (auto* build : delayBuilds)
            {
                build (positions.data(), b.view(), n, s, writeIndex, 96320);
                expectSameTimes (a, b);
            }

            // The two-channel form, its second channel given the same
            // positions from another write index and another table.
            auto other = s;
            other.table = tables[2].data();
            kernels::delayTimesBaseline (positions.data(), a2.view(), n, other, writeIndex + 3, 96320);
            for (auto* pair : delayPairBuilds)
            {
                const kernels::DelayTimeRun runs[2] { { positions.data(), b.view(), writeIndex, s.table },
                                                      { positions.data(), c.view(), writeIndex + 3, other.table } };
                pair (runs, n, s, 96320);
                expectSameTimes (a, b);
                expectSameTimes (a2, c);
            }
        }
    }
#endif
}

//==============================================================================
struct RandomRender
{
    const char* name;
    bool mono;
    double sampleRate;
    int maxBlock;
    double seconds;
    bool colourOff; // colour held at 0: no arctangent is involved at all
    unsigned seed;
};

void PrintTo (const RandomRender& r, std::ostream* os) { *os << r.name; }

class RandomisedRender : public ::testing::TestWithParam<RandomRender>
{
};

TEST_P (RandomisedRender, MatchesTheReferenceOnEverySample)
{
    const auto setup = GetParam();
    std::mt19937 rng (setup.seed);
    const auto uniform = [&rng] (float lo, float hi) { return std::uniform_real_distribution<float> (lo, hi) (rng); };
    const auto chance = [&rng] (double p) { return std::bernoulli_distribution (p) (rng); };

    TolvexAudioProcessor p;
    reference::Processor ref;
    FixedPlayHead head;
    head.bpm = 120.0;
    p.setPlayHead (&head);
    setLayout (p, setup.mono);

    const juce::String* const ids[] { &delayID,       &lfoID,      &syncID,  &widthID, &speedID,
                                      &speedSyncedID, &feedbackID, &colorID, &mixID,   &outputID };
    const auto randomise = [&] (const juce::String& id)
    {
        if (setup.colourOff && id == colorID)
            return;
        auto& param = parameter (p, id);
        param.setValueNotifyingHost (uniform (0.0f, 1.0f));
    };
    if (setup.colourOff)
        setParameter (p, colorID, 0.0f);
    for (auto* id : ids)
        randomise (*id);
    ref.setParameters (referenceParameters (p));

    prepare (p, setup.sampleRate, setup.maxBlock);
    ref.prepare (setup.sampleRate, setup.maxBlock, setup.mono ? 1 : 2);

    const auto total = (long long) (setup.seconds * setup.sampleRate);
    juce::AudioBuffer<float> buffer (2, setup.maxBlock);
    juce::MidiBuffer midi;
    std::vector<float> refLeft, refRight;
    std::normal_distribution<float> noise (0.0f, 0.35f);
    double worst = 0.0;
    long long differing = 0, position = 0;
    int block = 0;

    while (position < total)
    {
        // Automation: now and then a few parameters jump, sometimes several
        // blocks in a row (ramps restarted mid-way), sometimes a burst of
        // tiny steps.
        if (chance (0.3))
            for (int k = 0, count = 1 + (int) (rng() % 4); k < count; ++k)
                randomise (*ids[rng() % 10]);
        if (chance (0.05))
            head.bpm = uniform (30.0f, 300.0f);
        ref.setParameters (referenceParameters (p));

        int n = chance (0.2) ? setup.maxBlock : (int) (rng() % (unsigned) (setup.maxBlock + 1));
        n = (int) std::min<long long> (n, total - position);

        buffer.setSize (2, n, false, false, true);
        refLeft.assign ((size_t) n, 0.0f);
        refRight.assign ((size_t) n, 0.0f);
        const float level = chance (0.1) ? 4.0f : 1.0f; // sometimes far beyond full scale
        for (int i = 0; i < n; ++i)
        {
            const float l = level * noise (rng), r = setup.mono ? 0.0f : level * noise (rng);
            buffer.setSample (0, i, l);
            buffer.setSample (1, i, r);
            refLeft[(size_t) i] = l;
            refRight[(size_t) i] = r;
        }

        p.processBlock (buffer, midi);
        float* refChannels[] { refLeft.data(), refRight.data() };
        ref.process (refChannels, n, (double) head.bpm);

        for (int c = 0; c < 2; ++c)
        {
            const auto& expected = c == 0 ? refLeft : refRight;
            for (int i = 0; i < n; ++i)
            {
                const float got = buffer.getSample (c, i), want = expected[(size_t) i];
                ASSERT_TRUE (std::isfinite (got) && std::isfinite (want))
                    << setup.name << ": channel " << c << " sample " << position + i;
                worst = std::max (worst, (double) std::abs (got - want));
                differing += ! sameBits (got, want);
            }
        }

        position += n;
        ++block;
    }
    p.setPlayHead (nullptr);

    EXPECT_LE (worst, 1e-6) << setup.name;
    EXPECT_EQ (differing, 0) << setup.name << ": samples not bit for bit equal (largest difference " << worst << ")";
    EXPECT_GT (block, 100) << "the render should cover many blocks";
}

INSTANTIATE_TEST_SUITE_P (
    Renders, RandomisedRender,
    ::testing::Values (RandomRender { "stereo 48 kHz, blocks up to 256", false, 48000.0, 256, 20.0, false, 1 },
                       RandomRender { "mono 44.1 kHz, blocks up to 1024", true, 44100.0, 1024, 20.0, false, 2 },
                       RandomRender { "stereo 22.05 kHz, blocks up to 64", false, 22050.0, 64, 20.0, false, 3 },
                       RandomRender { "stereo 192 kHz, blocks up to 512", false, 192000.0, 512, 8.0, false, 4 },
                       RandomRender { "mono 96 kHz, blocks up to 333", true, 96000.0, 333, 10.0, false, 5 },
                       RandomRender { "stereo 88.2 kHz, colour 0", false, 88200.0, 480, 10.0, true, 6 },
                       RandomRender { "mono 176.4 kHz, colour 0", true, 176400.0, 128, 6.0, true, 7 },
                       RandomRender { "stereo 31.25 kHz, blocks up to 7", false, 31250.0, 7, 6.0, false, 8 }),
    [] (const auto& paramInfo) { return std::to_string (paramInfo.index); });
} // namespace
