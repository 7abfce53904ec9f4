// SPDX-License-Identifier: GPL-3.0-or-later
// The engine on its own: wave tables and their read rules, the swept delay
// with feedback, the tempo rule, preparation and the per-block set-up.

#include "MorvaneAnalogFlanger.h"
#include "ReferenceFlanger.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
using Engine = Morvane<float>;

//==============================================================================
// The engine's sine-based tables are stored values; here they are computed
// from their definition (with this system's C library) and must match bit for
// bit, the sign of zero included.
TEST (WaveTables, MatchTheFormulasEntryForEntry)
{
    // A default-built LFO and the reference computed from the formulas.
    const LFO lfo;
    const reference::Lfo expected;

    // Comparing the bit patterns tells +0 from -0, which operator== would treat as equal. ASSERT
    // stops at the first differing entry.
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < LFO::tableSize; ++i)
            ASSERT_EQ (std::bit_cast<std::uint32_t> (lfo.tables[(size_t) t][(size_t) i]),
                       std::bit_cast<std::uint32_t> (expected.tables[t][i]))
                << "table " << t << " entry " << i << ": " << lfo.tables[(size_t) t][(size_t) i] << ", defined as "
                << expected.tables[t][i];

    // The two stored peak values are compared bit for bit as well.
    EXPECT_EQ (std::bit_cast<std::uint32_t> (lfo.squarePeak), std::bit_cast<std::uint32_t> (expected.squarePeak));
    EXPECT_EQ (std::bit_cast<std::uint32_t> (lfo.sawPeak), std::bit_cast<std::uint32_t> (expected.sawPeak));
}

// The tables are indexed sine 0, saw 1, triangle 2, square 3.
TEST (WaveTables, LandmarkEntries)
{
    const LFO lfo;
    const auto& sine = lfo.tables[0];
    const auto& saw = lfo.tables[1];
    const auto& triangle = lfo.tables[2];
    const auto& square = lfo.tables[3];

    // The sine reaches +1 a quarter of the way through the table (entry 256) and -1 at three
    // quarters (entry 768).
    EXPECT_EQ (sine[256], 1.0f);
    EXPECT_EQ (sine[768], -1.0f);

    struct Entry { int index; float value; };
    // The triangle moves 1/256 per entry. So 255 gives 255/256 = 0.99609375, and 1023 gives
    // -1/256.
    for (const auto& e : { Entry { 0, 0.0f }, Entry { 255, 0.99609375f }, Entry { 256, 1.0f },
                           Entry { 767, -0.99609375f }, Entry { 768, -1.0f }, Entry { 1023, -0.00390625f } })
        EXPECT_EQ (triangle[(size_t) e.index], e.value) << e.index;

    // The raw peaks lie at entries 495 (saw) and 17 (odd harmonics); scaled,
    // they are exactly 1 and nothing is larger.
    EXPECT_EQ (saw[495], 1.0f);
    // The odd-harmonic table is scaled so that its raw peak at entry 17 is exactly 1.
    EXPECT_EQ (square[17], 1.0f);
    EXPECT_EQ (*std::max_element (saw.begin(), saw.end()), 1.0f);
    EXPECT_EQ (*std::max_element (square.begin(), square.end()), 1.0f);

    // The odd-harmonic table is positive throughout the first half and negative throughout the
    // second. Entries 0 and 512 are left out; entry 0 is checked to be zero below.
    for (int i = 1; i < 512; ++i)
        ASSERT_GT (square[(size_t) i], 0.0f) << i;
    for (int i = 513; i < 1024; ++i)
        ASSERT_LT (square[(size_t) i], 0.0f) << i;

    // Every table starts at zero.
    for (const auto& table : lfo.tables)
        EXPECT_EQ (table[0], 0.0f);
}

//==============================================================================
struct ReadCase
{
    // Each case sets a phase, an offset and an increment, and gives the value read and the phase
    // afterwards.
    const char* name;
    // phase and increment are in table entries. phaseOffset is in degrees: 180 moves the read
    // position by half the table, 512 entries.
    float phase, phaseOffset, increment;
    int waveform;
    bool unipolar;
    float expectedValue, expectedPhaseAfter;
};

TEST (LfoRead, PositionOffsetWrapAndInterpolation)
{
    const LFO tables;
    const auto& sine = tables.tables[0];
    const auto& triangle = tables.tables[2];
    // Unipolar reads map v in -1..1 to v * 0.5 + 0.5.
    const float sineAt88 = sine[88] * 0.5f + 0.5f;

    // 600 plus 512 is 1112, which wraps to 88. The read uses the phase before the advance
    // (sine[1000] in the last two cases). A phase of exactly 1024 reads entry 0, but it is only
    // wrapped when it goes strictly above 1024: 1000 + 100 becomes 76, while 1000 + 24 stays 1024.
    // Waveforms out of range read the sine. A fractional position blends the two neighbouring
    // entries, and entry 1023 blends with entry 0.
    const ReadCase cases[] {
        { "offset 180 from 600 reads entry 88", 600.0f, 180.0f, 0.0f, 0, true, sineAt88, 600.0f },
        { "position 1024 reads entry 0", 1024.0f, 0.0f, 0.0f, 0, true, 0.5f, 1024.0f },
        { "position 1024 is left until the advance", 1024.0f, 0.0f, 1.0f, 0, true, 0.5f, 1.0f },
        { "unipolar 768", 768.0f, 0.0f, 0.0f, 0, true, 0.0f, 768.0f },
        { "unipolar 256", 256.0f, 0.0f, 0.0f, 0, true, 1.0f, 256.0f },
        { "unipolar 0", 0.0f, 0.0f, 0.0f, 0, true, 0.5f, 0.0f },
        { "bipolar 768", 768.0f, 0.0f, 0.0f, 0, false, -1.0f, 768.0f },
        { "linear interpolation", 10.25f, 0.0f, 0.0f, 2, false,
          0.75f * triangle[10] + 0.25f * triangle[11], 10.25f },
        { "last entry interpolates towards entry 0", 1023.5f, 0.0f, 0.0f, 2, false,
          0.5f * triangle[1023] + 0.5f * triangle[0], 1023.5f },
        { "waveform 7 reads the sine", 256.0f, 0.0f, 0.0f, 7, false, 1.0f, 256.0f },
        { "waveform -1 reads the sine", 256.0f, 0.0f, 0.0f, -1, false, 1.0f, 256.0f },
        { "advance past 1024 wraps once", 1000.0f, 0.0f, 100.0f, 0, false, sine[1000], 76.0f },
        { "advance to exactly 1024 stays", 1000.0f, 0.0f, 24.0f, 0, false, sine[1000], 1024.0f },
    };

    // A fresh LFO for each case, so no phase carries over between cases.
    for (const auto& c : cases)
    {
        LFO lfo;
        lfo.phase = c.phase;
        lfo.phaseOffset = c.phaseOffset;
        lfo.increment = c.increment;
        // lfoTable picks the table for the waveform, and lfoReadAndAdvance reads at the phase plus
        // offset, then moves the phase.
        const float value = lfoReadAndAdvance (lfo, lfoTable (lfo, c.waveform), c.unipolar);
        EXPECT_EQ (value, c.expectedValue) << c.name;
        EXPECT_EQ (lfo.phase, c.expectedPhaseAfter) << c.name;
    }
}

TEST (LfoRead, UnipolarValuesOutsideZeroToOneBecomeZero)
{
    LFO lfo;
    // The tables can be written. These entries fall outside 0..1 after the unipolar mapping, and
    // the test expects 0 rather than a clamp to 1.
    lfo.tables[0][5] = 1.5f;  // 1.25 after the mapping
    lfo.tables[0][6] = -1.5f; // -0.25 after the mapping
    lfo.phase = 5.0f;
    EXPECT_EQ (lfoReadAndAdvance (lfo, lfoTable (lfo, 0), true), 0.0f);
    lfo.phase = 6.0f;
    EXPECT_EQ (lfoReadAndAdvance (lfo, lfoTable (lfo, 0), true), 0.0f);
}

TEST (LfoRead, TwoHertzCompletesACycleInAbout22050Samples)
{
    LFO lfo;
    // The increment is 1024 * rate / sample rate. At 2 Hz and 44100 Hz that is about 0.0464
    // entries per sample, so a full cycle takes 44100 / 2 = 22050 samples.
    lfo.increment = 1024.0f * 2.0f / 44100.0f;
    int samples = 0;
    float previous = lfo.phase;
    for (;;)
    {
        lfoReadAndAdvance (lfo, lfoTable (lfo, 0), true);
        ++samples;
        // A wrap shows up as the phase falling below its previous value.
        if (lfo.phase < previous)
            break;
        previous = lfo.phase;
        ASSERT_LT (samples, 30000);
    }
    EXPECT_NEAR (samples, 22050, 4); // float accumulation of the phase
}

//==============================================================================
// An engine prepared at the given rate whose LFOs stand still at the given
// position and whose gains are settled at wet 1, dry 0 and this feedback.
Engine stillEngine (double sampleRate, int blockSize, float phase, float depth, float feedback)
{
    // Increments of 0 keep each LFO still. setCurrentAndTargetValue leaves the gains with no ramp,
    // so the response shows only the delay and feedback.
    Engine e;
    e.prepare (sampleRate, blockSize);
    for (int c = 0; c < 2; ++c)
    {
        e.lfos[(size_t) c].phase = phase;
        e.lfos[(size_t) c].phaseOffset = 0.0f;
        e.lfos[(size_t) c].increment = 0.0f;
        e.feedbackGain[(size_t) c].setCurrentAndTargetValue (feedback);
        e.wetGain[(size_t) c].setCurrentAndTargetValue (1.0f);
        e.dryGain[(size_t) c].setCurrentAndTargetValue (0.0f);
    }
    e.depthMs = depth;
    return e;
}

std::vector<float> impulseResponse (Engine& e, int channel, int length, float height = 1.0f)
{
    // modDelay works in place here and processes blockSize samples, so blockSize is set to the
    // buffer length first.
    std::vector<float> x ((size_t) length, 0.0f);
    x[0] = height;
    e.blockSize = length;
    e.modDelay (x.data(), x.data(), channel);
    return x;
}

TEST (ModDelay, OneMillisecondAt48kHzIsExactly49SamplesLater)
{
    // v = 1 at position 256; D = 48.0000038: the fraction is below 0.001, so
    // the impulse is not smeared over two samples.
    auto e = stillEngine (48000.0, 128, 256.0f, 1.0f, 0.0f);
    // In float, 1/1000 is not exactly 0.001, so D lands slightly above 48.
    const float D = (float) ((double) (1.0f / 1000.0f) * 48000.0);
    ASSERT_GT (D, 48.0f);
    ASSERT_LT (D - 48.0f, 0.001f);

    for (int channel : { 0, 1 })
    {
        // A copy per channel, so each channel starts from the same untouched state.
        auto e2 = e;
        const auto y = impulseResponse (e2, channel, 128);
        for (int i = 0; i < 128; ++i)
            EXPECT_EQ (y[(size_t) i], i == 49 ? 1.0f : 0.0f) << "channel " << channel << " sample " << i;
    }
}

TEST (ModDelay, FloorDelayAt44100IsInterpolatedBetweenFiveAndSixSamples)
{
    // Depth 0 leaves only the floor delay. The float nearest 0.0001 s times 44100 is about 4.41
    // samples.
    auto e = stillEngine (44100.0, 64, 0.0f, 0.0f, 0.0f);
    const float D = (float) ((double) 0.000100000005f * 44100.0); // about 4.41
    const float f = D - 4.0f;
    ASSERT_NEAR (f, 0.41f, 1.0e-3f);

    const auto y = impulseResponse (e, 0, 64);
    for (int i = 0; i < 64; ++i)
    {
        // As in the 48 kHz case, the tap sits one sample past the whole part of D. The impulse is
        // split linearly between samples 5 and 6.
        const float expected = i == 5 ? 1.0f - f : (i == 6 ? f : 0.0f);
        EXPECT_EQ (y[(size_t) i], expected) << i;
    }
}

TEST (ModDelay, BipolarLfoFallsBackToTheFloorDelay)
{
    // The case expects a bipolar value of -1 to add nothing to the floor delay, even at a depth of
    // 10 ms.
    auto e = stillEngine (44100.0, 64, 768.0f, 10.0f, 0.0f); // v = -1
    e.lfos[0].unipolar = false;
    const float f = (float) ((double) 0.000100000005f * 44100.0) - 4.0f;
    const auto y = impulseResponse (e, 0, 64);
    EXPECT_EQ (y[5], 1.0f - f);
    EXPECT_EQ (y[6], f);
}

TEST (ModDelay, FeedbackFactorIsLimitedToZeroTo095)
{
    struct Case { float feedback, factor; };
    // Echoes come every 49 samples at this delay. The second and third carry the factor once and
    // twice. Feedback above 0.95 is expected to stop at 0.95, and negative feedback at 0.
    for (const auto c : { Case { 1.0f, 0.95f }, Case { 2.5f, 0.95f }, Case { 0.95f, 0.95f }, Case { 0.5f, 0.5f },
                          Case { 0.0f, 0.0f }, Case { -0.5f, 0.0f } })
    {
        auto e = stillEngine (48000.0, 256, 256.0f, 1.0f, c.feedback);
        const auto y = impulseResponse (e, 0, 256);
        EXPECT_EQ (y[49], 1.0f) << c.feedback;
        EXPECT_EQ (y[98], c.factor) << c.feedback;
        EXPECT_EQ (y[147], c.factor * c.factor) << c.feedback;
    }
}

TEST (ModDelay, StoredSignalIsLimitedToPlusMinusTwo)
{
    // ±3 must come out at ±2, while 1.5 passes unchanged.
    for (const float height : { 3.0f, -3.0f, 1.5f })
    {
        auto e = stillEngine (48000.0, 128, 256.0f, 1.0f, 0.0f);
        const auto y = impulseResponse (e, 1, 128, height);
        EXPECT_EQ (y[49], std::clamp (height, -2.0f, 2.0f)) << height;
    }

    // With feedback the sum is limited before it is stored.
    auto e = stillEngine (48000.0, 256, 256.0f, 1.0f, 0.95f);
    // A constant input, so the sum stored at sample 49 is already above 2 and its echo appears at
    // sample 98.
    std::vector<float> x (256, 1.9f);
    e.blockSize = 256;
    e.modDelay (x.data(), x.data(), 0);
    EXPECT_EQ (x[49 + 49], 2.0f); // 1.9 + 0.95 * 1.9 stored as 2
}

TEST (ModDelay, WriteIndexMovesDownAndWrapsAndLongDelaysReadTheOldestSlot)
{
    // With an 8-slot store, a delay of 48 cannot be met. The case expects each read to fall back
    // to the oldest slot.
    auto e = stillEngine (48000.0, 4, 256.0f, 1.0f, 0.0f); // D = 48, far beyond a store of 8
    auto& store = e.delayBuffers[0];
    store.samples.assign (8, 0.0f);
    for (size_t i = 0; i < 8; ++i)
        store.samples[i] = (float) (i + 1) * 0.125f;
    store.writeIndex = 1;

    float x[4] = { 0.25f, 0.5f, 0.75f, 1.0f };
    e.blockSize = 4;
    e.modDelay (x, x, 0);

    // Sample 0 writes slot 1 and reads slot (1 + 7) % 8 = 0; sample 1 writes
    // slot 0 then wraps to 7, reading slot 7 ... each read is the oldest slot,
    // the one written next.
    EXPECT_EQ (x[0], 0.125f);
    EXPECT_EQ (x[1], 1.0f);
    EXPECT_EQ (x[2], 0.875f);
    EXPECT_EQ (x[3], 0.75f);
    EXPECT_EQ (store.samples[1], 0.25f);
    EXPECT_EQ (store.samples[0], 0.5f);
    EXPECT_EQ (store.samples[7], 0.75f);
    EXPECT_EQ (store.samples[6], 1.0f);
    // Four writes move the index down from 1: 1, 0, 7, 6, ending at 5.
    EXPECT_EQ (store.writeIndex, 5u);

    // After a write at slot 0 the index is the last slot.
    store.writeIndex = 0;
    e.blockSize = 1;
    e.modDelay (x, x, 0);
    // Stepping down from slot 0 wraps to slot 7.
    EXPECT_EQ (store.writeIndex, 7u);
}

TEST (ModDelay, OtherChannelsAndEmptyBlocksTouchNothing)
{
    // Moving phases, a pending feedback ramp and non-zero store contents, so any stray processing
    // would change something the check compares.
    auto e = stillEngine (48000.0, 16, 100.0f, 2.0f, 0.5f);
    e.lfos[0].increment = e.lfos[1].increment = 3.0f;
    e.feedbackGain[0].setTargetValue (0.1f);
    e.feedbackGain[1].setTargetValue (0.1f);
    e.delayBuffers[0].samples[3] = e.delayBuffers[1].samples[3] = 0.5f;
    // A whole-engine copy to compare against after each call.
    const auto before = e;

    const auto unchanged = [&] (const char* what)
    {
        for (size_t c = 0; c < 2; ++c)
        {
            EXPECT_EQ (e.lfos[c].phase, before.lfos[c].phase) << what;
            EXPECT_EQ (e.delayBuffers[c].writeIndex, before.delayBuffers[c].writeIndex) << what;
            EXPECT_EQ (e.delayBuffers[c].samples, before.delayBuffers[c].samples) << what;
            EXPECT_EQ (e.feedbackGain[c].getCurrentValue(), before.feedbackGain[c].getCurrentValue()) << what;
            EXPECT_EQ (e.wetGain[c].getCurrentValue(), before.wetGain[c].getCurrentValue()) << what;
            EXPECT_EQ (e.dryGain[c].getCurrentValue(), before.dryGain[c].getCurrentValue()) << what;
        }
    };

    std::vector<float> in (16, 0.25f), out (16, -7.0f);
    // Any channel outside 0..1 must leave both the output and the engine untouched, INT_MIN
    // included.
    for (const int channel : { 2, -1, 1000, std::numeric_limits<int>::min() })
    {
        e.modDelay (in.data(), out.data(), channel);
        EXPECT_EQ (out, std::vector<float> (16, -7.0f)) << channel;
        unchanged ("bad channel");
    }

    // A zero or negative block length must do nothing.
    for (const int n : { 0, -5 })
    {
        e.blockSize = n;
        e.modDelay (in.data(), out.data(), 0);
        EXPECT_EQ (out, std::vector<float> (16, -7.0f)) << n;
        unchanged ("empty block");
    }
}

TEST (ModDelay, OutputIsDryTimesInputPlusWetTimesDelayed)
{
    // Right after preparation the store is silent: the output starts as dry x.
    auto e = stillEngine (48000.0, 8, 256.0f, 1.0f, 0.0f);
    e.dryGain[0].setCurrentAndTargetValue (0.5f);
    e.wetGain[0].setCurrentAndTargetValue (2.0f);
    std::vector<float> in { 0.5f, -0.25f, 1.0f, 0.0f, 0.125f, 0.0f, 0.0f, 0.0f }, out (8);
    e.blockSize = 8;
    e.modDelay (in.data(), out.data(), 0);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ (out[i], 0.5f * in[i]) << i;
}

TEST (ModDelay, MatchesTheReferenceUnderAMovingSweepWithFeedback)
{
    // Engine and reference are driven with the same targets and block lengths, and must agree bit
    // for bit.
    Engine e;
    reference::Engine r;
    e.prepare (44100.0, 300);
    r.prepare (44100.0, 300);

    const auto input = [] (int i) { return (float) std::sin (i * 0.05) * 0.9f + (i % 97 == 0 ? 1.5f : 0.0f); };
    int t = 0;
    for (int block = 0; block < 40; ++block)
    {
        // Depth climbs from 0.2 to 47 ms, width from 0 to 175.5, and feedback falls from 95 to 56.
        const float depth = 0.2f + (float) block * 1.2f, width = (float) block * 4.5f, feedback = 95.0f - (float) block;
        setSmoothedTarget (e.smoothedDepth, depth);
        setSmoothedTarget (e.smoothedWidth, width);
        setSmoothedTarget (e.smoothedFeedback, feedback);
        setSmoothedTarget (e.smoothedSpeed, 3.0f);
        r.depth.setTarget (depth);
        r.width.setTarget (width);
        r.feedback.setTarget (feedback);
        r.speed.setTarget (3.0f);

        // Lengths from 1 to 300, within the prepared size. For example, block 9 gives 1 + 333 %
        // 300 = 34.
        const int n = 1 + (block * 37) % 300;
        e.setupBlock (n);
        r.setupBlock (n);
        for (int c = 0; c < 2; ++c)
        {
            std::vector<float> a ((size_t) n), b ((size_t) n);
            for (int i = 0; i < n; ++i)
                a[(size_t) i] = b[(size_t) i] = input (t + i + c * 11);
            e.modDelay (a.data(), a.data(), c);
            r.modDelay (b.data(), b.data(), c);
            ASSERT_EQ (a, b) << "block " << block << " channel " << c;
        }
        t += n;
    }
}

// The engine may move its LFO phase a run at a time instead of step by step;
// the phases must be the step-by-step floats in every case: increments that
// round half way between two floats of the phase's binade (the rounding then
// depends on the phase's last bit), phases that cross a power of two or the
// wrap at 1024 within a run, phases below 1, increments too small to move the
// phase, and large ones.
TEST (ModDelay, LfoPhasesAreTheStepByStepFloats)
{
    // The gap from p to the next float above it.
    const auto ulpAt = [] (float p) { return std::nextafter (p, 2048.0f) - p; };
    // The last mantissa bit is set. A half-ulp increment therefore rounds the other way than it
    // does from 600.
    const float odd600 = std::nextafter (600.0f, 2048.0f); // last bit set
    struct Case
    {
        float phase, increment;
    };
    const Case cases[] {
        { 700.25f, 0.0042666f },         { odd600, 1.5f * ulpAt (600.0f) }, { odd600, 2.5f * ulpAt (600.0f) },
        { 600.0f, 1.5f * ulpAt (600.0f) },
        { 300.0f, 0.5f * ulpAt (300.0f) }, { 300.0f, 0.49f * ulpAt (300.0f) }, { 511.99f, 0.003f },
        { 1023.9f, 0.0042666f },         { 1024.0f, 0.17f },                { 0.25f, 0.001f },
        { 1.0f, 0.17f },                 { 3.999f, 0.0001f },               { 800.0f, 0.0f },
        { 100.0f, 500.0f },              { 1000.0f, 1023.5f },              { 512.0f, 3.0f * ulpAt (512.0f) / 2.0f },
    };

    for (const auto& c : cases)
    {
        // Lengths just either side of 64, a single sample and a long block.
        for (const int n : { 1, 63, 64, 65, 300 })
        {
            Engine e;
            reference::Engine r;
            e.prepare (48000.0, n);
            r.prepare (48000.0, n);
            for (int ch = 0; ch < 2; ++ch)
            {
                e.lfos[(size_t) ch].phase = r.lfos[ch].phase = c.phase;
                e.lfos[(size_t) ch].increment = r.lfos[ch].increment = c.increment;
                // Channel 0 gets a 90° offset, so the two channels read different positions.
                e.lfos[(size_t) ch].phaseOffset = r.lfos[ch].phaseOffset = ch == 0 ? 90.0f : 0.0f;
            }
            e.depthMs = r.depthMs = 5.0f;
            e.blockSize = r.blockSize = n;

            std::vector<float> a ((size_t) n), b ((size_t) n), a1 ((size_t) n), b1 ((size_t) n);
            for (int i = 0; i < n; ++i)
                a[(size_t) i] = b[(size_t) i] = a1[(size_t) i] = b1[(size_t) i] = (float) std::sin (i * 0.3);

            // The stereo path is checked against the reference's channel-by-channel path, for
            // phases and outputs alike.
            e.modDelayStereo (a.data(), a1.data());
            r.modDelay (b.data(), b.data(), 0);
            r.modDelay (b1.data(), b1.data(), 1);

            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ (e.lfos[(size_t) ch].phase, r.lfos[ch].phase)
                    << "phase " << c.phase << " increment " << c.increment << " samples " << n << " channel " << ch;
            ASSERT_EQ (a, b) << "phase " << c.phase << " increment " << c.increment << " samples " << n;
            ASSERT_EQ (a1, b1) << "phase " << c.phase << " increment " << c.increment << " samples " << n;
        }
    }
}

//==============================================================================
TEST (RateRule, SyncDivisionsAndTempo)
{
    // Whether sync is on, the tempo, the note index, and the rate expected in Hz.
    struct Case { bool sync; float bpm; int index; float hz; };
    // At 120 BPM a beat lasts 0.5 s, so index 13 (2 Hz) is one beat and index 18 (0.5 Hz) is four.
    // A zero, negative or NaN tempo gives 0.2 Hz.
    const Case cases[] {
        { true, 120.0f, 18, 0.5f }, { true, 120.0f, 13, 2.0f }, { true, 120.0f, 1, 32.0f },
        { true, 120.0f, 0, 48.0f }, { true, 120.0f, 4, 16.0f }, { true, 90.0f, 11, 2.0f },
        { true, 90.0f, 13, 1.5f },  { true, 0.0f, 13, 0.2f },   { true, -60.0f, 0, 0.2f },
        { true, std::numeric_limits<float>::quiet_NaN(), 0, 0.2f },
    };

    for (const auto& c : cases)
    {
        Engine e;
        e.syncEnabled = c.sync;
        e.bpm = c.bpm;
        e.syncNoteIndex = c.index;
        // A target of 5 over 4 steps makes any stepping of the speed visible in the check below.
        e.smoothedSpeed.reset (4);
        e.smoothedSpeed.setTargetValue (5.0f);
        EXPECT_FLOAT_EQ (e.lfoRate(), c.hz) << c.bpm << " BPM, index " << c.index;
        EXPECT_EQ (e.smoothedSpeed.getCurrentValue(), 0.2f) << "speed must not be stepped while synced";
    }

    // Exactly the formula's rounding: 1 / ((60 / bpm) * length).
    for (const float bpm : { 33.0f, 90.0f, 120.0f, 127.5f, 174.0f, 999.0f })
        for (int index = 0; index < 19; ++index)
        {
            Engine e;
            e.syncEnabled = true;
            e.bpm = bpm;
            e.syncNoteIndex = index;
            // The same float operations in the same order, so the rounding must match exactly.
            float t = 60.0f / bpm;
            t = t * reference::noteLengths()[(size_t) index];
            ASSERT_EQ (e.lfoRate(), 1.0f / t) << bpm << " " << index;
        }
}

TEST (RateRule, FreeRunningRateStepsTheSmoothedSpeed)
{
    Engine e;
    e.smoothedSpeed.reset (4);
    e.smoothedSpeed.setTargetValue (1.0f); // from 0.2 in four steps of 0.2
    EXPECT_FLOAT_EQ (e.lfoRate(), 0.4f);
    EXPECT_FLOAT_EQ (e.lfoRate(), 0.6f);
    e.syncEnabled = true;
    // Synced at the default tempo and note index, the rate is 0.5 Hz and the speed ramp is not
    // stepped.
    EXPECT_EQ (e.lfoRate(), 0.5f);
    e.syncEnabled = false; // resumes where it was
    // The ramp resumes at its third step, 0.8.
    EXPECT_FLOAT_EQ (e.lfoRate(), 0.8f);
    EXPECT_EQ (e.lfoRate(), 1.0f);
}

TEST (RateRule, IncrementIsUntouchedUpTo1000BpmAndBoundedBeyond)
{
    // Every rate, tempo and division up to 1000 BPM must give exactly rate / sample rate * 1024 in
    // float.
    for (const double sr : { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const float bpm : { 1.0f, 120.0f, 300.0f, 1000.0f })
            for (int index = 0; index < 19; ++index)
            {
                Engine e;
                e.prepare (sr, 64);
                e.syncEnabled = true;
                e.bpm = bpm;
                e.syncNoteIndex = index;
                e.setupBlock (64);
                float t = 60.0f / bpm;
                t = t * reference::noteLengths()[(size_t) index];
                const float expected = 1.0f / t / (float) sr * 1024.0f;
                ASSERT_EQ (e.lfos[0].increment, expected) << sr << " " << bpm << " " << index;
                ASSERT_EQ (e.lfos[1].increment, expected);
            }

    // Tempos no host sends: the position never leaves the table.
    for (const float bpm : { 1.0e5f, 2.88e6f, 1.0e9f, 3.0e38f, std::numeric_limits<float>::max(),
                             std::numeric_limits<float>::infinity() })
    {
        // For each extreme tempo, the increment stays in 0..1024, the phase in 0..1024, and the
        // output finite over 50 blocks.
        Engine e;
        e.prepare (44100.0, 64);
        e.syncEnabled = true;
        e.bpm = bpm;
        e.syncNoteIndex = 0;
        e.depthMs = 5.0f;
        std::vector<float> x (64, 0.5f);
        for (int block = 0; block < 50; ++block)
        {
            e.setupBlock (64);
            for (int c = 0; c < 2; ++c)
            {
                ASSERT_GE (e.lfos[(size_t) c].increment, 0.0f) << bpm;
                ASSERT_LT (e.lfos[(size_t) c].increment, 1024.0f) << bpm;
                e.modDelay (x.data(), x.data(), c);
                ASSERT_GE (e.lfos[(size_t) c].phase, 0.0f) << bpm;
                ASSERT_LE (e.lfos[(size_t) c].phase, 1024.0f) << bpm;
            }
            for (const float v : x)
                ASSERT_TRUE (std::isfinite (v)) << bpm;
        }
    }
}

//==============================================================================
TEST (SmoothedTarget, IgnoresOnlyApproximatelyEqualTargets)
{
    // Each case gives the starting value, the new target, and whether setSmoothedTarget should
    // leave it alone.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case { float from, to; bool ignored; };
    // At 4.0, one ulp is within the tolerance but two ulps are not. Near 0 the absolute tolerance
    // covers FLT_MIN and denormals, but not 2 * FLT_MIN. Infinity equals only itself, and NaN
    // never counts as equal.
    const Case cases[] {
        { 4.0f, 4.0f, true },
        { 4.0f, std::nextafter (4.0f, 5.0f), true },                  // one ulp: within FLT_EPSILON x 4
        { 4.0f, std::nextafter (4.0f, 0.0f), true },
        { 4.0f, std::nextafter (std::nextafter (4.0f, 5.0f), 5.0f), false },
        { 0.2f, std::nextafter (0.2f, 1.0f), true },
        { 0.0f, FLT_MIN, true },                                     // absolute tolerance
        { 0.0f, 1.0e-40f, true },
        { 0.0f, 2.0f * FLT_MIN, false },
        { 100.0f, 99.99f, false },
        { inf, inf, true },
        { inf, FLT_MAX, false },
        { nan, nan, false },                                         // non-finite compares exactly
        { 1.0f, nan, false },
    };

    for (const auto& c : cases)
    {
        juce::SmoothedValue<float> s;
        s.reset (10);
        // The value starts settled at `from`, with no ramp running.
        s.setCurrentAndTargetValue (c.from);
        setSmoothedTarget (s, c.to);
        if (c.ignored)
        {
            EXPECT_FALSE (s.isSmoothing()) << c.from << " -> " << c.to;
            EXPECT_EQ (s.getTargetValue(), c.from);
        }
        else if (std::isfinite (c.to))
        {
            EXPECT_TRUE (s.isSmoothing()) << c.from << " -> " << c.to;
            EXPECT_EQ (s.getTargetValue(), c.to);
        }
        else
        {
            // For a non-finite target, only the stored target is checked: it must be NaN or the
            // new value.
            EXPECT_TRUE (std::isnan (s.getTargetValue()) || s.getTargetValue() == c.to);
        }
    }

    // A running ramp is left alone by an approximately equal target.
    juce::SmoothedValue<float> s;
    // From 0 to 8 in 4 steps of 2. The near-equal target must not restart the ramp, which
    // continues 4, 6, 8.
    s.reset (4);
    s.setTargetValue (8.0f);
    s.getNextValue();
    setSmoothedTarget (s, std::nextafter (8.0f, 9.0f));
    EXPECT_EQ (s.getNextValue(), 4.0f);
    EXPECT_EQ (s.getNextValue(), 6.0f);
    EXPECT_EQ (s.getNextValue(), 8.0f);
}

//==============================================================================
TEST (Preparation, SizesStoresAndResetsEverySmoother)
{
    struct Case { double sr; int spb; int bufferLength, gainRamp, steps; };
    // These buffer lengths fit 2 × sample rate + block size + 64: for example, 88200 + 512 + 64 =
    // 88776. The gain ramps are 0.05 s of samples, for example 44100 × 0.05 = 2205.
    for (const auto c : { Case { 44100.0, 512, 88776, 2205, 8 }, Case { 48000.0, 256, 96320, 2400, 9 },
                          Case { 96000.0, 64, 192128, 4800, 19 } })
    {
        Engine e;
        // Set before prepare. Afterwards the feedback gain must read 0.8 from this value, while
        // smoothedFeedback itself is reset to 50.
        e.smoothedFeedback.setCurrentAndTargetValue (80.0f);
        e.lfos[0].phase = 123.0f;
        e.lfos[1].phase = 7.0f;
        e.prepare (c.sr, c.spb);

        EXPECT_EQ (e.bufferLength, c.bufferLength);
        EXPECT_EQ (e.blockSize, c.spb);
        for (const auto& b : e.delayBuffers)
        {
            EXPECT_EQ (b.samples.size(), (size_t) c.bufferLength);
            EXPECT_EQ (b.writeIndex, 0u);
            EXPECT_TRUE (std::all_of (b.samples.begin(), b.samples.end(), [] (float v) { return v == 0.0f; }));
        }
        // Preparation clears the stores but keeps the LFO phases.
        EXPECT_EQ (e.lfos[0].phase, 123.0f); // phases carry on
        EXPECT_EQ (e.lfos[1].phase, 7.0f);
        EXPECT_EQ (e.lfos[1].phaseOffset, 0.0f);
        EXPECT_EQ (e.lfos[0].sampleRate, (float) c.sr);

        // Gains: ramp length R, no ramp, feedback at the stepped feedback / 100.
        for (size_t ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (e.feedbackGain[ch].getCurrentValue(), 0.8f);
            EXPECT_EQ (e.wetGain[ch].getCurrentValue(), 1.0f);
            EXPECT_EQ (e.dryGain[ch].getCurrentValue(), 0.0f);
            EXPECT_FALSE (e.feedbackGain[ch].isSmoothing());
            // A new target, so the ramp length can be counted step by step.
            e.feedbackGain[ch].setTargetValue (1.8f);
            int n = 0;
            while (e.feedbackGain[ch].isSmoothing())
            {
                e.feedbackGain[ch].getNextValue();
                ++n;
            }
            EXPECT_EQ (n, c.gainRamp);
        }

        // Parameter-driven values: exactly their reset values, no ramp, and a
        // ramp length of S steps.
        struct Reset { juce::SmoothedValue<float>* s; float value; };
        // Each smoothed parameter and the value it must hold after preparation.
        for (const auto r : { Reset { &e.smoothedDepth, 4.0f }, Reset { &e.smoothedWidth, 0.0f },
                              Reset { &e.smoothedSpeed, 0.2f }, Reset { &e.smoothedFeedback, 50.0f },
                              Reset { &e.smoothedColor, 0.0f } })
        {
            EXPECT_EQ (r.s->getCurrentValue(), r.value);
            EXPECT_EQ (r.s->getTargetValue(), r.value);
            EXPECT_FALSE (r.s->isSmoothing());
            // An offset of 10 starts a ramp whose steps are then counted.
            r.s->setTargetValue (r.value + 10.0f);
            int n = 0;
            while (r.s->isSmoothing())
            {
                r.s->getNextValue();
                ++n;
            }
            EXPECT_EQ (n, c.steps);
        }
    }
}

TEST (Preparation, ATargetWithinAnUlpOfTheResetValueSurvivesTheReset)
{
    // The reset gives each value its reset target through the approximate
    // comparison: a target one ulp away counts as equal and is kept as is.
    Engine e;
    e.prepare (48000.0, 64);
    const float nearFour = std::nextafter (4.0f, 5.0f);
    e.smoothedDepth.setTargetValue (nearFour);
    // The second prepare resets the value towards 4.0. Because that target is within one ulp, it
    // is ignored and the near value stays.
    e.prepare (48000.0, 64);
    EXPECT_EQ (e.smoothedDepth.getCurrentValue(), nearFour);
    EXPECT_EQ (e.smoothedDepth.getTargetValue(), nearFour);
    EXPECT_FALSE (e.smoothedDepth.isSmoothing());
}

TEST (BlockSetUp, StepsEachValueOnceAndRetargetsBothChannels)
{
    Engine e;
    e.prepare (48000.0, 128);
    setSmoothedTarget (e.smoothedFeedback, 77.0f);
    setSmoothedTarget (e.smoothedDepth, 13.0f);
    setSmoothedTarget (e.smoothedSpeed, 2.0f);
    setSmoothedTarget (e.smoothedWidth, 90.0f);
    // Set to a non-default waveform. setupBlock is expected to put it back to 0 on both channels.
    e.lfos[1].waveform = 3;

    // Reference smoothers with 9-step ramps, started from the engine's reset values and given the
    // same targets.
    reference::Smoother fb (50.0f), depth (4.0f), speed (0.2f), width (0.0f);
    for (auto* s : { &fb, &depth, &speed, &width })
        s->reset (9);
    fb.setTarget (77.0f);
    depth.setTarget (13.0f);
    speed.setTarget (2.0f);
    width.setTarget (90.0f);

    for (int block = 0; block < 12; ++block)
    {
        // The short block 5 checks that each value still takes exactly one step per block,
        // whatever the block's length.
        const int n = block == 5 ? 17 : 128;
        e.setupBlock (n);
        // One step of each reference smoother per block. Feedback is a percentage, so it is
        // divided by 100.
        const float f = fb.next() / 100.0f, d = depth.next(), r = speed.next(), w = width.next();
        EXPECT_EQ (e.blockSize, n);
        EXPECT_EQ (e.depthMs, d);
        // Width becomes channel 0's phase offset, and channel 1 stays at 0.
        EXPECT_EQ (e.lfos[0].phaseOffset, w);
        EXPECT_EQ (e.lfos[1].phaseOffset, 0.0f);
        for (size_t c = 0; c < 2; ++c)
        {
            EXPECT_EQ (e.feedbackGain[c].getTargetValue(), f);
            EXPECT_EQ (e.wetGain[c].getTargetValue(), 1.0f);
            EXPECT_EQ (e.dryGain[c].getTargetValue(), 0.0f);
            // The free-running speed becomes an increment of rate / 48000 * 1024 on both channels.
            EXPECT_EQ (e.lfos[c].increment, r / 48000.0f * 1024.0f);
            EXPECT_EQ (e.lfos[c].waveform, 0);
        }
    }
}
} // namespace
