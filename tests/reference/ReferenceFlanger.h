// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Executable definition of the flanger's sound: a plain scalar model of the
// whole signal path, written straight from the rules of the design and sharing
// no code with the plug-in (no JUCE, no Source/ headers). Tests render the
// same input through the plug-in and through this model and demand identical
// samples, bit for bit; an optimised engine must keep matching it.
//
// Arithmetic is single precision unless a step says otherwise, and the order of
// every operation is the one the rules give. Compile with -ffp-contract=off, as
// the plug-in is: fused multiply-adds would change the last bits.
//
// Contents, in signal order:
//   Smoother      linear ramp with the semantics of JUCE 8's SmoothedValue
//   Lfo           four 1024-entry wave tables and the interpolated read
//   PreDelay      fractional delay line, sample-exact with juce::dsp::DelayLine
//                 (linear interpolation, as in JUCE 7.0.5)
//   Engine        swept delay with feedback: tempo rule, preparation, per-block
//                 set-up and the per-sample loop
//   Processor     the block: mono spread, tempo, dry/wet copies, pre-delay,
//                 engine, colour, mix and output gain, with parameter updates
//                 that take effect the way the plug-in's do

#include "ReferenceAtan.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
    #include <xmmintrin.h>
    #define MORVANE_REFERENCE_HAS_MXCSR 1
#endif

namespace reference
{

//==============================================================================
// Flush-to-zero and denormals-are-zero for the duration of a block, as the
// plug-in's block does (0x8040 = FTZ | DAZ in MXCSR; on 64-bit ARM the FZ bit
// of FPCR, which flushes both inputs and results).
struct NoDenormals
{
#if MORVANE_REFERENCE_HAS_MXCSR
    NoDenormals() : saved (_mm_getcsr()) { _mm_setcsr (saved | 0x8040u); }
    ~NoDenormals() { _mm_setcsr (saved); }
    unsigned int saved;
#elif defined(__aarch64__)
    NoDenormals()
    {
        asm volatile("mrs %0, fpcr" : "=r"(saved));
        asm volatile("msr fpcr, %0" : : "r"(saved | (std::uint64_t { 1 } << 24)));
    }
    ~NoDenormals() { asm volatile("msr fpcr, %0" : : "r"(saved)); }
    std::uint64_t saved;
#endif
};

//==============================================================================
// JUCE 8 approximate equality for floats: finite values within FLT_MIN of each
// other, or within FLT_EPSILON relative to the larger magnitude, are equal;
// anything non-finite compares exactly.
inline bool approximatelyEqual (float a, float b)
{
    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;

    const float diff = std::fabs (a - b);
    return diff <= FLT_MIN || diff <= FLT_EPSILON * std::max (std::fabs (a), std::fabs (b));
}

// Linear ramp. next() advances one step and returns the current value (the
// target when no ramp runs); setTarget() ignores a target approximately equal
// to the current target, jumps when the ramp length is 0 steps and otherwise
// starts a ramp of rampSteps from the current value; reset() sets the ramp
// length and makes the current value equal to the target.
struct Smoother
{
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int countdown = 0;
    int rampSteps = 0;

    Smoother() = default;
    explicit Smoother (float initial) : current (initial), target (initial) {}

    void setCurrentAndTarget (float v)
    {
        current = target = v;
        countdown = 0;
    }

    void reset (int steps)
    {
        rampSteps = steps;
        setCurrentAndTarget (target);
    }

    void setTarget (float v)
    {
        if (approximatelyEqual (v, target))
            return;

        if (rampSteps <= 0)
        {
            setCurrentAndTarget (v);
            return;
        }

        target = v;
        countdown = rampSteps;
        step = (target - current) / (float) countdown;
    }

    float next()
    {
        if (countdown <= 0)
            return target;

        --countdown;
        if (countdown > 0)
            current += step;
        else
            current = target;
        return current;
    }
};

//==============================================================================
struct Lfo
{
    static constexpr int size = 1024;

    float phase = 0.0f;       // entries, 0..1024
    float phaseOffset = 0.0f; // degrees
    int waveform = 0;         // 0 sine, 1 saw series, 2 triangle, 3 odd harmonics
    float increment = 0.0f;   // entries per sample
    bool unipolar = true;
    float sampleRate = 44100.0f;
    float tables[4][size] {};
    float squarePeak = 0.0f;
    float sawPeak = 0.0f;

    Lfo()
    {
        for (int i = 0; i < size; ++i)
        {
            const double x = 6.283185307179586 * (double) i * 0.0009765625;

            tables[0][i] = (float) std::sin (x);

            if (i <= 255)
                tables[2][i] = (float) i * 0.00390625f;
            else if (i <= 767)
                tables[2][i] = 1.0f - (float) (i - 256) * 0.00390625f;
            else
                tables[2][i] = (float) (i - 768) * 0.00390625f - 1.0f;

            float saw = 0.0f;
            for (int n = 1; n <= 30; ++n)
            {
                const double sign = (n % 2 == 1) ? 1.0 : -1.0; // (-1)^(n+1), exact
                saw += (float) ((1.0 / (double) n) * sign * std::sin ((double) n * x));
            }
            tables[1][i] = saw;

            float square = (float) std::sin (x);
            for (int k = 3; k <= 29; k += 2)
                square += (float) (std::sin ((double) k * x) * (1.0 / (double) k));
            tables[3][i] = square;

            if (i == 0)
            {
                squarePeak = square;
                sawPeak = saw;
            }
            else
            {
                if (square > squarePeak)
                    squarePeak = square;
                if (saw > sawPeak)
                    sawPeak = saw;
            }
        }

        for (int i = 0; i < size; ++i)
        {
            tables[3][i] = tables[3][i] / squarePeak;
            tables[1][i] = tables[1][i] / sawPeak;
        }
    }

    // Value at the current position (with the offset), then the advance.
    float read (int table, bool uni)
    {
        const float* t = tables[(table >= 0 && table <= 3) ? table : 0];

        float p = phaseOffset / 360.0f * 1024.0f + phase;
        if (p > 1024.0f)
            p -= 1024.0f;

        const int whole = (int) p;
        const int i0 = whole == 1024 ? 0 : whole;
        const int i1 = i0 < 1023 ? i0 + 1 : 0;
        const float f = p - (float) whole;
        float value = (1.0f - f) * t[i0] + f * t[i1];

        if (uni)
        {
            value = value * 0.5f + 0.5f;
            if (value < 0.0f || value > 1.0f)
                value = 0.0f;
        }

        phase = phase + increment;
        if (phase > 1024.0f)
            phase -= 1024.0f;

        return value;
    }
};

//==============================================================================
// Fractional delay line with linear interpolation. Reproduces
// juce::dsp::DelayLine<float, Linear> of JUCE 7.0.5 sample for sample: a store
// of max(4, maxDelay + 1) slots per channel, write and read positions that
// move downwards together, and value1 + frac * (value2 - value1) where value2
// is the older of the two samples.
struct PreDelay
{
    int totalSize = 4;
    std::vector<std::vector<float>> store;
    std::vector<int> writePos, readPos;
    float delay = 0.0f, delayFrac = 0.0f;
    int delayInt = 0;

    void prepare (int channels, int maximumDelay)
    {
        totalSize = std::max (4, maximumDelay + 1);
        store.assign ((size_t) channels, std::vector<float> ((size_t) totalSize, 0.0f));
        writePos.assign ((size_t) channels, 0);
        readPos.assign ((size_t) channels, 0);
    }

    void setDelay (float samples)
    {
        const float upper = (float) (totalSize - 1);
        delay = std::min (std::max (samples, 0.0f), upper);
        delayInt = (int) std::floor (delay);
        delayFrac = delay - (float) delayInt;
    }

    void push (int ch, float x)
    {
        auto& w = writePos[(size_t) ch];
        store[(size_t) ch][(size_t) w] = x;
        w = (w + totalSize - 1) % totalSize;
    }

    float pop (int ch)
    {
        auto& r = readPos[(size_t) ch];
        int index1 = r + delayInt;
        int index2 = index1 + 1;
        if (index2 >= totalSize)
        {
            index1 %= totalSize;
            index2 %= totalSize;
        }
        const float value1 = store[(size_t) ch][(size_t) index1];
        const float value2 = store[(size_t) ch][(size_t) index2];
        r = (r + totalSize - 1) % totalSize;
        return value1 + delayFrac * (value2 - value1);
    }
};

//==============================================================================
// Lengths in beats of the nineteen tempo-sync divisions (1/64 T .. 1 BAR).
inline const std::array<float, 19>& noteLengths()
{
    static const std::array<float, 19> lengths { 1.0f / 24, 1.0f / 16, 3.0f / 32, 1.0f / 12, 1.0f / 8,
                                                 3.0f / 16, 1.0f / 6,  1.0f / 4,  3.0f / 8,  1.0f / 3,
                                                 1.0f / 2,  3.0f / 4,  2.0f / 3,  1.0f,      3.0f / 2,
                                                 4.0f / 3,  2.0f,      3.0f,      4.0f };
    return lengths;
}

struct Engine
{
    float bpm = 120.0f;
    Smoother depth { 100.0f };
    bool sync = false;
    Smoother width { 0.0f };
    Smoother speed { 0.2f };
    int noteIndex = 18;
    Smoother feedback { 50.0f };
    Smoother color { 100.0f };
    std::vector<float> store[2];
    size_t writeIndex[2] {};
    Lfo lfos[2];
    Smoother dryGain[2], wetGain[2], feedbackGain[2];
    double sampleRate = 44100.0;
    int blockSize = 512;
    int bufferLength = 0;
    float depthMs = 0.0f;

    // Rate in Hz: the division at the tempo when synced (0.2 Hz for a tempo
    // that is not positive), otherwise the next smoothed speed.
    float rate()
    {
        if (sync)
        {
            if (! (bpm > 0.0f))
                return 0.2f;
            float t = 60.0f / bpm;
            t = t * noteLengths()[(size_t) noteIndex];
            return 1.0f / t;
        }
        return speed.next();
    }

    // Entries per sample. An increment of a whole cycle or more per sample is
    // taken modulo the cycle, a non-finite one as 0, so the read position
    // always stays inside the table.
    static float increment (float hz, float sr)
    {
        const float inc = hz / sr * 1024.0f;
        if (inc >= 0.0f && inc < 1024.0f)
            return inc;
        if (std::isfinite (inc) && inc > 0.0f)
            return std::fmod (inc, 1024.0f);
        return 0.0f;
    }

    void prepare (double sr, int spb)
    {
        sampleRate = sr;
        blockSize = spb;
        bufferLength = (int) ((double) spb + 2.0 * sr + 64.0);
        for (int c = 0; c < 2; ++c)
        {
            store[c].assign ((size_t) bufferLength, 0.0f);
            writeIndex[c] = 0;
        }

        const float r = rate();
        const float w = width.next();
        lfos[0].phaseOffset = w;
        for (auto& lfo : lfos)
        {
            lfo.sampleRate = (float) sr;
            lfo.waveform = 0;
            lfo.unipolar = true;
            lfo.increment = increment (r, (float) sr);
        }

        const float fb = feedback.next();
        const int ramp = (int) std::floor (sampleRate * 0.05);
        for (int c = 0; c < 2; ++c)
        {
            feedbackGain[c].rampSteps = ramp;
            feedbackGain[c].setCurrentAndTarget (fb / 100.0f);
            wetGain[c].rampSteps = ramp;
            wetGain[c].setCurrentAndTarget (1.0f);
            dryGain[c].rampSteps = ramp;
            dryGain[c].setCurrentAndTarget (0.0f);
        }

        if ((float) sr > 0.0f)
        {
            const int steps = (int) std::floor ((float) sr * 0.0002f);
            const std::pair<Smoother*, float> resets[] { { &depth, 4.0f }, { &width, 0.0f }, { &speed, 0.2f },
                                                         { &feedback, 50.0f }, { &color, 0.0f } };
            for (auto [s, v] : resets)
            {
                s->setTarget (v);
                s->reset (steps);
            }
            for (auto& s : store)
                std::fill (s.begin(), s.end(), 0.0f);
        }
    }

    void setupBlock (int n)
    {
        blockSize = n;
        const float fb = feedback.next() / 100.0f;
        const float d = depth.next();
        const float r = rate();
        const float w = width.next();
        depthMs = d;
        lfos[0].phaseOffset = w;
        for (int c = 0; c < 2; ++c)
        {
            feedbackGain[c].setTarget (fb);
            wetGain[c].setTarget (1.0f);
            dryGain[c].setTarget (0.0f);
            lfos[c].increment = increment (r, lfos[c].sampleRate);
            lfos[c].waveform = 0;
        }
    }

    void modDelay (const float* in, float* out, int channel)
    {
        if (channel < 0 || channel > 1 || blockSize <= 0)
            return;

        auto& lfo = lfos[channel];
        auto& s = store[channel];
        auto& w = writeIndex[channel];
        const size_t N = s.size();
        const int table = lfo.waveform;
        const bool uni = lfo.unipolar;

        for (int i = 0; i < blockSize; ++i)
        {
            const float fb = feedbackGain[channel].next();
            const float wet = wetGain[channel].next();
            const float dry = dryGain[channel].next();
            const float v = lfo.read (table, uni);

            const float ms = depthMs * v;
            const float seconds = ms < 0.1f ? 0.1f / 1000.0f : (ms > 200.0f ? 0.2f : ms / 1000.0f);
            const float D = (float) ((double) seconds * sampleRate);
            const int J = (int) D;

            float M;
            if ((size_t) J + 1 < N)
            {
                const float f = D - (float) J;
                if (f > 0.001f)
                    M = (1.0f - f) * s[(w + (size_t) J + 1) % N] + f * s[(w + (size_t) J + 2) % N];
                else
                    M = s[(w + (size_t) J + 1) % N];
            }
            else
            {
                M = s[(w + N - 1) % N];
            }

            const float x = in[i];
            const float factor = std::min (std::max (fb, 0.0f), 0.95f);
            float stored = std::min (std::max (x + factor * M, -2.0f), 2.0f);
            if (std::isnan (stored)) // NaN never enters the store
                stored = 0.0f;
            s[w] = stored;
            w = (w == 0 ? N : w) - 1;

            out[i] = dry * x + wet * M;
        }
    }
};

//==============================================================================
// The ten parameter values, in their own units, as the parameter tree holds
// them (use the tree's snapped values to compare with the plug-in).
struct Parameters
{
    float delay = 0.0f, lfo = 4.0f;
    bool sync = false;
    float width = 0.0f, speed = 0.2f, speedSynced = 18.0f, feedback = 50.0f, color = 100.0f, mix = 50.0f,
          output = 0.0f;
};

struct Processor
{
    Engine engine;
    PreDelay preDelay;
    Parameters params;
    double sampleRate = 44100.0;
    int numInputChannels = 2;
    std::vector<float> dry[2], wet[2];

    // What a parameter change does: every engine value is given its target at
    // once (a target approximately equal to the current one is ignored), the
    // switch and the division are taken as they are, and delay, mix and output
    // are read by the next block.
    void setParameters (const Parameters& p)
    {
        params = p;
        engine.depth.setTarget (p.lfo);
        engine.sync = p.sync;
        engine.width.setTarget (p.width);
        engine.speed.setTarget (p.speed);
        engine.noteIndex = (int) p.speedSynced;
        engine.feedback.setTarget (p.feedback);
        engine.color.setTarget (p.color);
    }

    void prepare (double sr, int spb, int inputChannels)
    {
        sampleRate = sr;
        numInputChannels = inputChannels;
        preDelay.prepare (2, (int) (2.0 * sr));
        engine.prepare (sr, spb);
        setParameters (params);
    }

    // The host's tempo for the block, if it sent one. Anything but a finite
    // positive tempo means 120 BPM.
    static float blockTempo (std::optional<double> hostTempo)
    {
        if (hostTempo && *hostTempo > 0.0 && std::isfinite ((float) *hostTempo))
            return (float) *hostTempo;
        return 120.0f;
    }

    // Processes one block in place; channels[0] and channels[1] are the two
    // output channels (with mono input, channel 0 holds the input).
    void process (float* const* channels, int numSamples, std::optional<double> hostTempo)
    {
        NoDenormals noDenormals;
        const int numChannels = 2;

        if (numInputChannels == 1)
        {
            std::copy (channels[0], channels[0] + numSamples, channels[1]);
            for (int c = 0; c < numChannels; ++c)
                for (int i = 0; i < numSamples; ++i)
                    channels[c][i] = channels[c][i] * 0.70710677f;
        }

        const float tempo = blockTempo (hostTempo);

        for (int c = 0; c < numChannels; ++c)
        {
            dry[c].assign (channels[c], channels[c] + numSamples);
            wet[c].assign (channels[c], channels[c] + numSamples);
        }

        preDelay.setDelay ((float) ((double) (params.delay / 1000.0f) * sampleRate));
        for (int c = 0; c < numChannels; ++c)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                const float x = wet[c][(size_t) i];
                preDelay.push (c, std::isfinite (x) ? x : 0.0f); // non-finite input enters no store
                wet[c][(size_t) i] = preDelay.pop (c);
            }
        }

        engine.bpm = tempo;

        if (numSamples > 0)
        {
            engine.setupBlock (numSamples);
            for (int c = 0; c < numChannels; ++c)
                engine.modDelay (wet[c].data(), wet[c].data(), c);

            // Colour: 10^0.3, 10^0.15 and 10^-0.3 of the single-precision
            // exponents (1.99526238, 1.41253757, 0.501187205).
            static const float cube = std::pow (10.0f, 0.3f), linear = std::pow (10.0f, 0.15f),
                               amount = std::pow (10.0f, -0.3f);
            for (int c = 0; c < numChannels; ++c)
            {
                for (auto& x : wet[c])
                {
                    const float cl = std::min (std::max (x, -1.0f), 1.0f);
                    const float a = reference::atanf (cube * (cl * cl * cl));
                    const float b = reference::atanf (linear * cl) / 3.14159274f;
                    const float k = engine.color.next() / 100.0f;
                    const float y = amount * ((b + a) * k) + cl;
                    x = std::min (std::max (y, -2.0f), 2.0f);
                }
            }
        }

        const float m = params.mix / 100.0f;
        const float gain = params.output > -100.0f ? std::pow (10.0f, params.output * 0.05f) : 0.0f;
        for (int c = 0; c < numChannels; ++c)
        {
            for (int i = 0; i < numSamples; ++i)
                channels[c][i] = (1.0f - m) * dry[c][(size_t) i] + m * wet[c][(size_t) i];
            for (int i = 0; i < numSamples; ++i)
                channels[c][i] = channels[c][i] * gain;
        }
    }
};

} // namespace reference
