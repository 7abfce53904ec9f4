// SPDX-License-Identifier: GPL-3.0-or-later
// The block as the host runs it: channel handling, tempo, pre-delay, colour,
// mix and output gain, how parameter changes reach the smoothers, recovery
// from non-finite input, and a long render compared with the reference model.

#include "EngineTestSupport.h"
#include "FlushDenormals.h"
#include "ReferenceFlanger.h"
#include "ReferenceParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#if defined(__SSE2__)
    #include <xmmintrin.h>
#endif

using namespace enginetest;

namespace
{
struct Render
{
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;

    // Fills both channels from the signal (channel 1 offset in time) and runs
    // one block.
    void run (TolvexAudioProcessor& p, const std::vector<float>& signal, int start, int n)
    {
        buffer.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, signal[(size_t) (start + i + c * 7) % signal.size()]);
        p.processBlock (buffer, midi);
    }
};

TEST (Block, MonoInputIsSpreadAtMinus3dB)
{
    TolvexAudioProcessor p;
    setLayout (p, true);
    setParameter (p, mixID, 0.0f);
    prepare (p, 48000.0, 64);

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    const auto signal = testSignal (64, 3);
    for (int i = 0; i < 64; ++i)
    {
        buffer.setSample (0, i, signal[(size_t) i]);
        buffer.setSample (1, i, 99.0f); // whatever the host left there
    }
    p.processBlock (buffer, midi);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (buffer.getSample (c, i), signal[(size_t) i] * 0.70710677f) << c << " " << i;
}

TEST (Block, MixZeroIsTheDryCopyTimesTheGainWhileTheWetPathRuns)
{
    for (const float outputDb : { 0.0f, -24.0f, 24.0f, 5.5f })
    {
        TolvexAudioProcessor p;
        setParameter (p, mixID, 0.0f);
        setParameter (p, outputID, outputDb);
        setParameter (p, delayID, 3.0f);
        prepare (p, 44100.0, 128);
        const float gain = std::pow (10.0f, rawValue (p, outputID) * 0.05f);
        if (outputDb == -24.0f)
        {
            EXPECT_NEAR (gain, 0.0631f, 1.0e-4f);
        }

        const auto signal = testSignal (1024, 5);
        Render r;
        const float phaseBefore = p.flanger.lfos[0].phase;
        for (int block = 0; block < 8; ++block)
        {
            r.run (p, signal, block * 128, 128);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 128; ++i)
                    ASSERT_EQ (r.buffer.getSample (c, i), signal[(size_t) (block * 128 + i + c * 7) % 1024] * gain)
                        << outputDb << " dB, block " << block;
        }
        EXPECT_NE (p.flanger.lfos[0].phase, phaseBefore) << "the wet path keeps running";
        EXPECT_NE (p.flanger.delayBuffers[0].writeIndex, 0u);
    }
}

TEST (Block, MixHundredIsTheDelayedInputLimitedToPlusMinusOne)
{
    // Colour 0, feedback 0, speed 0: once the ramps have settled the LFO stands
    // still, and the output is the input delayed by the pre-delay (1 ms) plus
    // the engine's delay at the LFO's resting value, limited to -1..1 by the
    // colour stage.
    TolvexAudioProcessor p;
    setParameter (p, mixID, 100.0f);
    setParameter (p, colorID, 0.0f);
    setParameter (p, feedbackID, 0.0f);
    setParameter (p, speedID, 0.0f);
    setParameter (p, lfoID, 2.0f);
    setParameter (p, delayID, 1.0f);
    prepare (p, 48000.0, 256);

    Render r;
    std::vector<float> silence (256, 0.0f);
    for (int block = 0; block < 20; ++block) // the feedback gain glides over 2400 samples
        r.run (p, silence, 0, 256);
    ASSERT_EQ (p.flanger.lfos[0].increment, 0.0f);

    reference::Lfo still;
    still.phase = p.flanger.lfos[0].phase;
    const float v = still.read (0, true);
    const float ms = rawValue (p, lfoID) * v;
    ASSERT_GE (ms, 0.1f);
    const float D = (float) ((double) (ms / 1000.0f) * 48000.0);
    const int J = (int) D;
    const float f = D - (float) J;

    std::vector<float> pulse (256, 0.0f);
    pulse[3] = 0.5f;
    pulse[40] = -1.5f;
    r.run (p, pulse, 0, 256);
    // The pre-delay of 1 ms is 48.0000038 samples after rounding to float:
    // linear interpolation with a tiny fraction.
    const float Dp = (float) ((double) (rawValue (p, delayID) / 1000.0f) * 48000.0);
    const int Jp = (int) std::floor (Dp);
    const float fp = Dp - (float) Jp;
    ASSERT_EQ (Jp, 48);

    const auto x = [&] (int k) { return k >= 0 && k < 256 ? pulse[(size_t) k] : 0.0f; };
    const auto y = [&] (int k) { return x (k - Jp) + fp * (x (k - Jp - 1) - x (k - Jp)); };
    for (int i = 0; i < 256; ++i)
    {
        const int k = i - J - 1;
        const float m = f > 0.001f ? (1.0f - f) * y (k) + f * y (k - 1) : y (k);
        ASSERT_EQ (r.buffer.getSample (0, i), std::clamp (m, -1.0f, 1.0f)) << i;
    }
}

TEST (Block, ColourStageValues)
{
    // A constant input through a still sweep reaches the colour stage as that
    // constant (to within the interpolation's rounding) once the store has
    // filled; feedback 0, mix 100. Inputs beyond +-1 meet the limit exactly.
    struct Case { float colour, input, expected; bool exact; };
    const auto full = [] (float c)
    {
        const float a = std::atan (std::pow (10.0f, 0.3f) * (c * c * c));
        const float b = std::atan (std::pow (10.0f, 0.15f) * c) / 3.14159274f;
        return std::pow (10.0f, -0.3f) * (b + a) + c;
    };
    for (const auto cs : { Case { 0.0f, 1.5f, 1.0f, true }, Case { 0.0f, -3.0f, -1.0f, true },
                           Case { 0.0f, 0.5f, 0.5f, false }, Case { 100.0f, 1.8f, full (1.0f), true },
                           Case { 100.0f, -1.5f, full (-1.0f), true }, Case { 100.0f, 0.25f, full (0.25f), false } })
    {
        TolvexAudioProcessor p;
        setParameter (p, mixID, 100.0f);
        setParameter (p, colorID, cs.colour);
        setParameter (p, feedbackID, 0.0f);
        setParameter (p, speedID, 0.0f);
        prepare (p, 48000.0, 512);

        Render r;
        std::vector<float> dc (512, cs.input);
        for (int block = 0; block < 24; ++block) // the feedback glides to 0 over 9 blocks + 2400 samples
            r.run (p, dc, 0, 512);
        for (int c = 0; c < 2; ++c)
        {
            if (cs.exact)
                EXPECT_EQ (r.buffer.getSample (c, 511), cs.expected) << cs.colour << " " << cs.input;
            else
                EXPECT_NEAR (r.buffer.getSample (c, 511), cs.expected, 1.0e-6f) << cs.colour << " " << cs.input;
        }
    }

    EXPECT_NEAR (full (1.0f), 1.707f, 1.0e-3f);
    EXPECT_NEAR (full (-1.0f), -1.707f, 1.0e-3f);
}

TEST (Block, PreDelayInSamples)
{
    struct Case { double sr; float ms; float samples; };
    // One processor through all the cases, prepared anew for each: the same
    // delay at a new rate must give the new length.
    TolvexAudioProcessor p;
    for (const auto c : { Case { 44100.0, 200.0f, 8820.0f }, Case { 48000.0, 200.0f, 9600.0f },
                          Case { 48000.0, 0.0f, 0.0f }, Case { 96000.0, 12.34f, (float) ((double) (12.34f / 1000.0f) * 96000.0) } })
    {
        setParameter (p, delayID, c.ms);
        prepare (p, c.sr, 32);
        Render r;
        r.run (p, std::vector<float> (32, 0.0f), 0, 32);
        EXPECT_EQ (p.preDelayLine.getDelay(), c.samples) << c.sr << " " << c.ms;
        EXPECT_GE (p.preDelayLine.getMaximumDelayInSamples(), (int) (2.0 * c.sr));
    }
}

//==============================================================================
TEST (Tempo, PlayHeadRulesAndTheSyncedRate)
{
    using Mode = FixedPlayHead::Mode;
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case { const char* name; bool hasPlayHead; Mode mode; double bpm; int index; float hz; };
    const Case cases[] {
        { "no play head, one bar", false, Mode::tempo, 0.0, 18, 0.5f },
        { "90 BPM, 1/4", true, Mode::tempo, 90.0, 13, 1.5f },
        { "90 BPM, 1/8 D", true, Mode::tempo, 90.0, 11, 2.0f },
        { "120 BPM, 1/64 T", true, Mode::tempo, 120.0, 0, 48.0f },
        { "no position", true, Mode::noPosition, 90.0, 13, 2.0f },
        { "no tempo", true, Mode::noTempo, 90.0, 13, 2.0f },
        { "tempo 0", true, Mode::tempo, 0.0, 13, 2.0f },
        { "negative tempo", true, Mode::tempo, -90.0, 13, 2.0f },
        { "NaN tempo", true, Mode::tempo, nan, 13, 2.0f },
        { "infinite tempo", true, Mode::tempo, inf, 13, 2.0f },
        { "tempo beyond float", true, Mode::tempo, 1.0e300, 13, 2.0f },
        { "1000 BPM, 1/64 T", true, Mode::tempo, 1000.0, 0, 400.0f },
    };

    for (const auto& c : cases)
    {
        TolvexAudioProcessor p;
        FixedPlayHead head;
        head.mode = c.mode;
        head.bpm = c.bpm;
        if (c.hasPlayHead)
            p.setPlayHead (&head);
        setParameter (p, syncID, 1.0f);
        setParameter (p, speedSyncedID, (float) c.index);
        prepare (p, 48000.0, 64);

        Render r;
        r.run (p, testSignal (64, 1), 0, 64);
        EXPECT_FLOAT_EQ (p.flanger.lfos[0].increment / 1024.0f * 48000.0f, c.hz) << c.name;
        EXPECT_EQ (p.flanger.lfos[0].increment, p.flanger.lfos[1].increment) << c.name;
        p.setPlayHead (nullptr);
    }
}

TEST (Tempo, HugeTempoKeepsTheSweepInsideTheTable)
{
    for (const double bpm : { 5.0e4, 1.0e7, 3.0e38, 1.0e300 })
    {
        TolvexAudioProcessor p;
        FixedPlayHead head;
        head.bpm = bpm;
        p.setPlayHead (&head);
        setParameter (p, syncID, 1.0f);
        setParameter (p, speedSyncedID, 0.0f);
        setParameter (p, widthID, 180.0f);
        prepare (p, 44100.0, 256);
        Render r;
        const auto signal = testSignal (4096, 2);
        for (int block = 0; block < 16; ++block)
        {
            r.run (p, signal, block * 256, 256);
            for (const auto& lfo : p.flanger.lfos)
            {
                ASSERT_GE (lfo.phase, 0.0f) << bpm;
                ASSERT_LE (lfo.phase, 1024.0f) << bpm;
                ASSERT_LT (lfo.increment, 1024.0f) << bpm;
            }
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    ASSERT_TRUE (std::isfinite (r.buffer.getSample (c, i))) << bpm;
        }
        p.setPlayHead (nullptr);
    }
}

//==============================================================================
TEST (Smoothing, AfterPrepareOnlyChangedValuesGlide)
{
    // Defaults at 48 kHz (S = 9): depth 4 and speed 0.2 equal their reset
    // values (approximately), so they do not glide, not even by one ulp; the
    // colour glides from 0 to 100 and feedback stays at 50.
    TolvexAudioProcessor p;
    prepare (p, 48000.0, 32);
    auto& f = p.flanger;

    EXPECT_EQ (f.smoothedDepth.getTargetValue(), 4.0f);
    EXPECT_FALSE (f.smoothedDepth.isSmoothing());
    // The default speed snaps to one ulp below 0.2: the reset value 0.2 counts
    // as equal and stays, so the speed holds exactly 0.2 with no ramp.
    EXPECT_EQ (rawValue (p, speedID), std::nextafter (0.2f, 0.0f));
    EXPECT_EQ (rawValue (p, lfoID), 4.0f);
    EXPECT_EQ (f.smoothedSpeed.getTargetValue(), 0.2f);
    EXPECT_FALSE (f.smoothedSpeed.isSmoothing());
    EXPECT_FALSE (f.smoothedWidth.isSmoothing());
    EXPECT_FALSE (f.smoothedFeedback.isSmoothing());
    EXPECT_EQ (f.smoothedFeedback.getTargetValue(), 50.0f);
    EXPECT_TRUE (f.smoothedColor.isSmoothing());
    EXPECT_EQ (f.smoothedColor.getCurrentValue(), 0.0f);

    // The colour takes one step per sample of each channel: 9 steps are over
    // within the first 5 samples of the right channel of a 32-sample block.
    reference::Smoother colour (0.0f);
    colour.reset (9);
    colour.setTarget (100.0f);
    std::vector<float> expected;
    for (int i = 0; i < 9; ++i)
        expected.push_back (colour.next());
    EXPECT_EQ (expected.back(), 100.0f);

    Render r;
    r.run (p, std::vector<float> (32, 0.0f), 0, 32);
    EXPECT_FALSE (f.smoothedColor.isSmoothing());
    EXPECT_EQ (f.smoothedColor.getCurrentValue(), 100.0f);
}

TEST (Smoothing, AfterAChangeTheValueMovesOncePerBlockOverNineBlocks)
{
    TolvexAudioProcessor p;
    prepare (p, 48000.0, 64);
    Render r;
    const auto signal = testSignal (64, 9);
    r.run (p, signal, 0, 64);

    setParameter (p, feedbackID, 80.0f);
    setParameter (p, lfoID, 10.0f);

    reference::Smoother fb (50.0f), depth (4.0f);
    fb.reset (9);
    depth.reset (9);
    fb.setTarget (rawValue (p, feedbackID));
    depth.setTarget (rawValue (p, lfoID));

    for (int block = 0; block < 12; ++block)
    {
        r.run (p, signal, 0, 64);
        const float expectedFb = fb.next(), expectedDepth = depth.next();
        EXPECT_EQ (p.flanger.smoothedFeedback.getCurrentValue(), expectedFb) << block;
        EXPECT_EQ (p.flanger.depthMs, expectedDepth) << block;
        EXPECT_EQ (p.flanger.feedbackGain[0].getTargetValue(), expectedFb / 100.0f) << block;
        EXPECT_EQ (p.flanger.smoothedWidth.getCurrentValue(), 0.0f) << "an unchanged value keeps still";
        EXPECT_EQ (p.flanger.smoothedColor.getCurrentValue(), 100.0f);
        if (block == 8)
        {
            EXPECT_EQ (expectedFb, rawValue (p, feedbackID));
            EXPECT_EQ (expectedDepth, rawValue (p, lfoID));
        }
    }
}

TEST (Smoothing, AChangeUndoneBeforeTheNextBlockStillRestartsTheRamp)
{
    // Applied one by one, 10 -> 20 -> 10 gives the depth a fresh ramp of nine
    // blocks from wherever it stood; the hand-over must not lose that.
    TolvexAudioProcessor p;
    prepare (p, 48000.0, 64);
    Render r;
    const auto signal = testSignal (64, 4);

    reference::Smoother depth (4.0f);
    depth.reset (9);
    setParameter (p, lfoID, 10.0f);
    depth.setTarget (rawValue (p, lfoID));
    for (int block = 0; block < 3; ++block)
    {
        r.run (p, signal, 0, 64);
        ASSERT_EQ (p.flanger.depthMs, depth.next());
    }

    setParameter (p, lfoID, 20.0f);
    depth.setTarget (rawValue (p, lfoID));
    setParameter (p, lfoID, 10.0f);
    depth.setTarget (rawValue (p, lfoID));
    EXPECT_EQ (depth.countdown, 9);

    for (int block = 0; block < 10; ++block)
    {
        r.run (p, signal, 0, 64);
        EXPECT_EQ (p.flanger.depthMs, depth.next()) << block;
    }
}

TEST (Smoothing, ChangesBeforeTheFirstPrepareLandAtOnce)
{
    // Before the first prepare the ramp length is 0: a restored feedback of 80
    // is in place when the prepare reads it for the per-channel gains.
    TolvexAudioProcessor p;
    setParameter (p, feedbackID, 80.0f);
    prepare (p, 48000.0, 64);
    EXPECT_EQ (p.flanger.feedbackGain[0].getCurrentValue(), rawValue (p, feedbackID) / 100.0f);
    EXPECT_EQ (p.flanger.feedbackGain[1].getCurrentValue(), rawValue (p, feedbackID) / 100.0f);
}

#if defined(__SSE2__)
// A block runs with denormals flushed to zero (and denormal input read as
// zero) in whatever mode the caller's thread is, and gives the caller its own
// mode back (its control bits; the sticky exception flags may gather). The
// processor remembers whether the last block's caller flushed, so the mode
// also changes from block to block on one instance, both ways.
TEST (Block, RunsWithDenormalsFlushedInAnyCallerModeAndRestoresIt)
{
    constexpr unsigned int flushToZero = 0x8000u, denormalsAreZero = 0x0040u, statusFlags = 0x3Fu;
    const unsigned int original = _mm_getcsr();
    const unsigned int plain = original & ~(flushToZero | denormalsAreZero);
    const unsigned int ftz = plain | flushToZero, daz = plain | denormalsAreZero,
                       both = plain | flushToZero | denormalsAreZero;

    // Input so small that its dry and wet shares are denormal unless flushed:
    // denormal samples (read as zero where the caller's mode already does),
    // and among them the smallest normal ones, whose shares are denormal.
    std::vector<float> signal (512);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = (i % 2 == 0 ? 1.0f : -1.0f) * (i % 3 == 0 ? 1.2e-38f : 3.0e-39f * (float) (1 + i % 5));

    // The caller's mode for each of eight blocks.
    const std::vector<unsigned int> sequences[] {
        std::vector<unsigned int> (8, plain),
        std::vector<unsigned int> (8, ftz),
        std::vector<unsigned int> (8, daz),
        std::vector<unsigned int> (8, both),
        { both, both, plain, plain, both, ftz, both, daz },
        { plain, both, both, daz, daz, both, ftz, plain },
    };

    std::vector<float> first;
    for (const auto& modes : sequences)
    {
        TolvexAudioProcessor p;
        setParameter (p, feedbackID, 90.0f);
        prepare (p, 48000.0, 64);
        Render r;
        std::vector<float> out;

        for (int block = 0; block < 8; ++block)
        {
            const unsigned int callerMode = modes[(size_t) block];
            _mm_setcsr (callerMode);
            r.run (p, signal, block * 64, 64);
            const unsigned int after = _mm_getcsr();
            _mm_setcsr (original);
            ASSERT_EQ (after & ~statusFlags, callerMode & ~statusFlags)
                << std::hex << callerMode << ", block " << block;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 64; ++i)
                    out.push_back (r.buffer.getSample (c, i));
        }

        for (const float v : out)
            ASSERT_NE (std::fpclassify (v), FP_SUBNORMAL) << std::hex << modes[0] << " first";
        if (first.empty())
            first = out;
        else
            EXPECT_EQ (0, std::memcmp (first.data(), out.data(), out.size() * sizeof (float)))
                << std::hex << modes[0] << " first";
    }
}

// The test of the mode by its arithmetic agrees with the register in every
// mode.
TEST (Block, FlushModeToldByArithmetic)
{
    const unsigned int original = _mm_getcsr();
    for (const unsigned int bits : { 0x0000u, 0x8000u, 0x0040u, 0x8040u })
    {
        _mm_setcsr ((original & ~0x8040u) | bits);
        const bool flushing = ScopedFlushDenormals::flushing();
        _mm_setcsr (original);
        EXPECT_EQ (flushing, bits == 0x8040u) << std::hex << bits;
    }
}
#endif

//==============================================================================
// Non-finite input: once the input is finite again, the output is finite
// again within the pre-delay plus 0.2 s plus one block.
TEST (NonFiniteInput, OutputRecoversAndTheStoresStayFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (const float feedback : { 0.0f, 100.0f })
        for (const float bad : { nan, inf, -inf })
            for (const bool mono : { false, true })
            {
                TolvexAudioProcessor p;
                setLayout (p, mono);
                setParameter (p, feedbackID, feedback);
                setParameter (p, delayID, 200.0f);
                setParameter (p, lfoID, 50.0f);
                setParameter (p, mixID, 100.0f);
                const double sr = 44100.0;
                const int block = 512;
                prepare (p, sr, block);

                Render r;
                const auto signal = testSignal (block * 4, 8);
                for (int b = 0; b < 3; ++b)
                    r.run (p, signal, b * block, block);

                // One block with a burst of bad samples in the middle.
                auto poisoned = signal;
                for (int i = 100; i < 140; ++i)
                    poisoned[(size_t) i] = (i % 3 == 0) ? bad : poisoned[(size_t) i];
                r.run (p, poisoned, 0, block);

                for (const auto& store : p.flanger.delayBuffers)
                    for (const float v : store.samples)
                        ASSERT_TRUE (std::isfinite (v));

                const int limit = (int) std::ceil (0.2 * sr + 0.2 * sr) + block;
                int lastNonFinite = -1, position = 0;
                for (int b = 0; b < limit / block + 4; ++b)
                {
                    r.run (p, signal, b * block, block);
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < block; ++i)
                            if (! std::isfinite (r.buffer.getSample (c, i)))
                                lastNonFinite = position + i;
                    position += block;
                }
                EXPECT_LT (lastNonFinite, limit) << feedback << " " << bad;
                EXPECT_EQ (lastNonFinite, -1) << "nothing non-finite stays anywhere in the wet path";
            }
}

//==============================================================================
// Live blocks whose settings hold leave the engine's per-block set-up out.
// After a long hold (every ramp done), each kind of change must still reach
// the sound from its block on, bit for bit as the reference has it: at 48 kHz,
// where a change starts a ramp, and at 4 kHz, where the parameter ramps have
// no steps and a new value is taken at once.
TEST (Block, EachChangeAfterALongHoldIsTakenUp)
{
    struct Case
    {
        const char* name;
        bool synced;            // sync at the start
        const juce::String* id; // the parameter changed, or none: the tempo
        float value;
    };
    const Case cases[] {
        { "the host's tempo, synced", true, nullptr, 0.0f },
        { "the division, synced", true, &speedSyncedID, 9.0f },
        { "sync turned on", false, &syncID, 1.0f },
        { "sync turned off", true, &syncID, 0.0f },
        { "the speed", false, &speedID, 4.5f },
        { "the feedback", false, &feedbackID, 20.0f },
        { "the depth", false, &lfoID, 40.0f },
        { "the width", false, &widthID, 90.0f },
    };

    const int blockSize = 16, changeAt = 30, blocks = 60;
    const auto signal = testSignal (blockSize * blocks, 21);
    for (const double sampleRate : { 48000.0, 4000.0 })
        for (const auto& c : cases)
        {
            TolvexAudioProcessor p;
            reference::Processor ref;
            FixedPlayHead head;
            head.bpm = 120.0; // the tempo taken without sync too: only the switch tells them apart
            p.setPlayHead (&head);
            setParameter (p, syncID, c.synced ? 1.0f : 0.0f);
            ref.setParameters (referenceParameters (p));
            prepare (p, sampleRate, blockSize);
            ref.prepare (sampleRate, blockSize, 2);

            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            std::vector<float> refLeft ((size_t) blockSize), refRight ((size_t) blockSize);
            for (int block = 0; block < blocks; ++block)
            {
                if (block == changeAt)
                {
                    if (c.id != nullptr)
                        setParameter (p, *c.id, c.value);
                    else
                        head.bpm = 97.0;
                    ref.setParameters (referenceParameters (p));
                }

                for (int i = 0; i < blockSize; ++i)
                {
                    const float x = signal[(size_t) (block * blockSize + i)];
                    buffer.setSample (0, i, x);
                    buffer.setSample (1, i, -0.5f * x);
                    refLeft[(size_t) i] = x;
                    refRight[(size_t) i] = -0.5f * x;
                }
                p.processBlock (buffer, midi);
                float* refChannels[] { refLeft.data(), refRight.data() };
                ref.process (refChannels, blockSize, head.bpm);

                for (int i = 0; i < blockSize; ++i)
                {
                    ASSERT_TRUE (sameBits (buffer.getSample (0, i), refLeft[(size_t) i]))
                        << c.name << ", " << sampleRate << " Hz: left, block " << block << ", sample " << i;
                    ASSERT_TRUE (sameBits (buffer.getSample (1, i), refRight[(size_t) i]))
                        << c.name << ", " << sampleRate << " Hz: right, block " << block << ", sample " << i;
                }
            }
            p.setPlayHead (nullptr);
        }
}

//==============================================================================
// The whole path against the reference model, bit for bit: stereo and mono,
// with and without a play head, sync on and off, every parameter moving
// between blocks (one of them changed and changed back), blocks of many sizes
// up to the prepared one, and a stretch of non-finite input.
struct Scenario
{
    const char* name;
    bool mono;
    bool playHead;
    double sampleRate;
    int blockSize;
};

void PrintTo (const Scenario& s, std::ostream* os) { *os << s.name; }

class EndToEnd : public ::testing::TestWithParam<Scenario>
{
};

TEST_P (EndToEnd, MatchesTheReferenceBitForBit)
{
    const auto scenario = GetParam();
    TolvexAudioProcessor p;
    reference::Processor ref;
    FixedPlayHead head;
    head.bpm = 132.0;
    if (scenario.playHead)
        p.setPlayHead (&head);
    setLayout (p, scenario.mono);

    // Changes before the first prepare, as a restored state would make them.
    setParameter (p, feedbackID, 70.0f);
    setParameter (p, widthID, 45.0f);
    ref.setParameters (referenceParameters (p));

    prepare (p, scenario.sampleRate, scenario.blockSize);
    ref.prepare (scenario.sampleRate, scenario.blockSize, scenario.mono ? 1 : 2);

    const int total = 6000;
    const auto left = testSignal (total, 11), right = testSignal (total, 12);
    const float nan = std::numeric_limits<float>::quiet_NaN();

    // Parameter changes at given blocks: { block, id, value }.
    struct Change { int block; const juce::String* id; float value; };
    const Change changes[] {
        { 2, &lfoID, 12.5f },     { 2, &mixID, 80.0f },      { 3, &colorID, 35.0f },  { 4, &syncID, 1.0f },
        { 4, &speedSyncedID, 4.0f }, { 5, &delayID, 7.25f }, { 6, &outputID, -6.5f }, { 7, &speedID, 3.3f },
        { 8, &widthID, 170.0f },  { 9, &feedbackID, 95.0f }, { 10, &syncID, 0.0f },   { 11, &lfoID, 30.0f },
        { 11, &lfoID, 0.5f },     { 11, &lfoID, 30.0f },     { 13, &colorID, 100.0f }, { 14, &mixID, 100.0f },
        { 15, &speedSyncedID, 17.0f }, { 15, &syncID, 1.0f }, { 17, &feedbackID, 100.0f }, { 18, &delayID, 0.0f },
        { 19, &speedID, 20.0f }, { 19, &syncID, 0.0f },       { 21, &mixID, 37.0f },  { 22, &outputID, 24.0f },
    };

    juce::AudioBuffer<float> buffer (2, scenario.blockSize);
    juce::MidiBuffer midi;
    std::vector<float> refLeft, refRight;
    int position = 0, block = 0;
    while (position < total)
    {
        for (const auto& c : changes)
            if (c.block == block)
                setParameter (p, *c.id, c.value);
        ref.setParameters (referenceParameters (p));

        if (block == 12)
            head.bpm = 77.0; // the host's tempo changes
        if (block == 16)
            head.mode = FixedPlayHead::Mode::noTempo;

        // Sizes cycle through small, odd and full blocks, with an empty one.
        const int sizes[] { scenario.blockSize, 1, 37, scenario.blockSize / 2, 0, scenario.blockSize - 3 };
        const int n = std::min (std::max (sizes[block % 6], 0), total - position);

        buffer.setSize (2, n, false, false, true);
        refLeft.assign ((size_t) n, 0.0f);
        refRight.assign ((size_t) n, 0.0f);
        for (int i = 0; i < n; ++i)
        {
            float l = left[(size_t) (position + i)], rr = right[(size_t) (position + i)];
            if (position + i >= 2500 && position + i < 2510 && (position + i) % 2 == 0)
                l = nan; // a short burst of bad input on the left
            buffer.setSample (0, i, l);
            buffer.setSample (1, i, scenario.mono ? 0.0f : rr);
            refLeft[(size_t) i] = l;
            refRight[(size_t) i] = scenario.mono ? 0.0f : rr;
        }

        p.processBlock (buffer, midi);
        float* refChannels[] { refLeft.data(), refRight.data() };
        std::optional<double> tempo;
        if (scenario.playHead && head.mode == FixedPlayHead::Mode::tempo)
            tempo = head.bpm;
        ref.process (refChannels, n, tempo);

        for (int i = 0; i < n; ++i)
        {
            const float a0 = buffer.getSample (0, i), a1 = buffer.getSample (1, i);
            const bool bothNan0 = std::isnan (a0) && std::isnan (refLeft[(size_t) i]);
            const bool bothNan1 = std::isnan (a1) && std::isnan (refRight[(size_t) i]);
            ASSERT_TRUE (bothNan0 || sameBits (a0, refLeft[(size_t) i]))
                << scenario.name << ": left differs at sample " << position + i << " (block " << block << "): "
                << a0 << " vs " << refLeft[(size_t) i];
            ASSERT_TRUE (bothNan1 || sameBits (a1, refRight[(size_t) i]))
                << scenario.name << ": right differs at sample " << position + i << " (block " << block << "): "
                << a1 << " vs " << refRight[(size_t) i];
        }

        position += n;
        ++block;
    }
    p.setPlayHead (nullptr);
}

INSTANTIATE_TEST_SUITE_P (Scenarios, EndToEnd,
                          ::testing::Values (Scenario { "stereo, play head, 48 kHz", false, true, 48000.0, 256 },
                                             Scenario { "mono, play head, 44.1 kHz", true, true, 44100.0, 160 },
                                             Scenario { "stereo, no play head, 96 kHz", false, false, 96000.0, 512 },
                                             Scenario { "mono, no play head, 22.05 kHz", true, false, 22050.0, 64 },
                                             // Stereo blocks of 32 and 16 samples, as played live.
                                             Scenario { "stereo, play head, 48 kHz, 32", false, true, 48000.0, 32 }),
                          [] (const auto& testInfo) { return std::to_string (testInfo.index); });
} // namespace
