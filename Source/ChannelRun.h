// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LFO.h"
#include "NoStackProtector.h"
#include "SignalKernels.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// The engine (MorvaneAnalogFlanger.h), whose channel state a run works on.
template <typename SampleType>
class Morvane;

// The block loop's helpers are forced inline into each build of the loop:
// with three builds GCC's size limits left some of them as calls, which
// cost a few per cent of a small block.
#define MORVANE_ENGINE_INLINE inline __attribute__ ((always_inline))

// modDelay of one channel in runs of up to runLength samples: construct,
// then for each run prepareRun (count, w) and processRun (in, out, count,
// w) (or step (j, x, w) for j = 0 .. count - 1 in order), then finish (w),
// with w a variable of the caller's that starts as firstWriteIndex() (kept
// out of the object, so the compiler can hold it in a register). The
// caller checks the channel (0 or 1) and that blockSize is positive.
//
// The delay-time stage depends on nothing the feedback loop writes, so it
// runs ahead a run at a time: the LFO read positions (the phase
// recursion, in order), then the table read, depth and delay in samples
// for the whole run at once (kernels::delayTimes, the same arithmetic lane
// by lane). The feedback loop then only reads the store, feeds back and
// writes; it takes four samples at once wherever none of the four reads
// a slot that another of them writes (see FourSteps).
template <typename SampleType>
class ChannelRun
{
public:
    static constexpr int runLength = 64;

    MORVANE_ENGINE_INLINE ChannelRun (Morvane<SampleType>& engine, size_t channel) noexcept
        : lfo (engine.lfos[channel]),
          buffer (engine.delayBuffers[channel]),
          fbGain (engine.feedbackGain[channel]),
          wGain (engine.wetGain[channel]),
          dGain (engine.dryGain[channel]),
          store (buffer.samples.data()),
          length (buffer.samples.size()),
          settings { lfoTable (lfo, lfo.waveform), lfo.unipolar, engine.depthMs, engine.sampleRate },
          offsetEntries (lfo.phaseOffset / 360.0f * 1024.0f),
          increment (lfo.increment),
          phase (lfo.phase),
          // Gains that are not ramping give their target at every step,
          // and no target changes inside the block: read them once.
          stepGains (fbGain.isSmoothing() || wGain.isSmoothing() || dGain.isSmoothing()),
          // Slots come as 32-bit indices with one wrap of the write index
          // per run; stores of 2^30 samples (hours of audio) or shorter
          // than a run take the plain path of step() throughout.
          slotsFit (length > (size_t) runLength && length < (size_t (1) << 30))
    {
        setGains (fbGain.getTargetValue(), wGain.getTargetValue(), dGain.getTargetValue());
    }

    size_t firstWriteIndex() const noexcept { return buffer.writeIndex; }

    void prepareRun (int count, size_t w) noexcept
    {
        if (! steadyPositions (count))
        {
            float p = phase;
            for (int j = 0; j < count; ++j)
                positions[j] = nextPosition (p);
            phase = p;
        }
        computeDelayTimes<-1> (count, w);
    }

    // prepareRun of two channels at once: where the phase recursions have
    // to run step by step, taking the two in turn lets the processor
    // overlap their additions. Level: the build of the delay-time stage to
    // call (see processStereo).
    template <int Level>
    MORVANE_ENGINE_INLINE static void prepareRuns (ChannelRun& left, ChannelRun& right, int count, size_t leftW,
                                                   size_t rightW, bool sameDelayTimeSettings) noexcept
    {
        const bool leftDone = left.steadyPositions (count);
        const bool rightDone = right.steadyPositions (count);
        if (! (leftDone || rightDone))
        {
            float pl = left.phase, pr = right.phase;
            for (int j = 0; j < count; ++j)
            {
                left.positions[j] = left.nextPosition (pl);
                right.positions[j] = right.nextPosition (pr);
            }
            left.phase = pl;
            right.phase = pr;
        }
        else if (! (leftDone && rightDone))
        {
            auto& run = leftDone ? right : left;
            float p = run.phase;
            for (int j = 0; j < count; ++j)
                run.positions[j] = run.nextPosition (p);
            run.phase = p;
        }
        // Both channels' delay times in one loop where they share their
        // settings and store length (shareDelayTimeSettings; they always
        // do in the processor).
        if (sameDelayTimeSettings)
        {
            const kernels::DelayTimeRun runs[2] { left.padRun (count, leftW), right.padRun (count, rightW) };
            kernels::delayTimesPairAt<Level> (runs, paddedCount (count), left.settings, (std::int32_t) left.length);
        }
        else
        {
            left.computeDelayTimes<Level> (count, leftW);
            right.computeDelayTimes<Level> (count, rightW);
        }
    }

    // Whether two channels' delay times can be formed in one loop: the
    // same mapping, depth, sample rate and store length; each reads its own
    // table (once per block, for prepareRuns).
    static bool shareDelayTimeSettings (const ChannelRun& left, const ChannelRun& right) noexcept
    {
        const auto& a = left.settings;
        const auto& b = right.settings;
        return a.unipolar == b.unipolar && a.depthMs == b.depthMs && a.sampleRate == b.sampleRate && left.slotsFit
               && right.slotsFit && left.length == right.length;
    }

    // modDelay of channel 0 on left and channel 1 on right, in place, in one
    // loop: the channels share nothing, so the results are those of the two
    // calls, and the processor overlaps their feedback loops. Compiled three
    // times, like the vector kernels: for the x86-64 baseline, for AVX2 and
    // for AVX-512 (the same operations in the same order, so the same
    // results; the wider sets give them in fewer instructions, AVX-512 with
    // twice the registers and one-step selects on the four-lane vectors).
    static void processStereo (Morvane<SampleType>& engine, SampleType* left, SampleType* right) noexcept
    {
        kernels::onWidestBuild (MORVANE_KERNEL_BUILDS (processStereo), engine, left, right);
    }

    // Sample j of the current run, with input x; returns the output.
    SampleType step (int j, SampleType x, size_t& w) noexcept
    {
        if (stepGains)
            setGains (fbGain.getNextValue(), wGain.getNextValue(), dGain.getNextValue());

        const int whole = wholes[j];
        SampleType delayed;
        if (slotsFit && (size_t) (unsigned int) whole < length - 1)
        {
            // 0 <= whole < length - 1: slots w + whole + 1 and
            // w + whole + 2 wrapped into the store, as the remainder
            // would wrap them.
            const float fraction = fractions[j];
            const SampleType newer = store[first[j]];
            if (fraction > 0.001f)
                delayed = (1.0f - fraction) * newer + fraction * store[second[j]];
            else
                delayed = newer;
        }
        else if ((long long) whole < (long long) length - 1)
        {
            // Any whole part (a negative or not-a-number delay only comes
            // from a nonsensical sample rate): the index in plain
            // unsigned arithmetic.
            const float delay = delays[j];
            const float fraction = delay - std::trunc (delay);
            const size_t a = (w + (size_t) whole + 1) % length;
            if (fraction > 0.001f)
                delayed = (1.0f - fraction) * store[a] + fraction * store[(w + (size_t) whole + 2) % length];
            else
                delayed = store[a];
        }
        else
        {
            delayed = store[w != 0 ? w - 1 : length - 1]; // beyond the store: the oldest sample
        }

        SampleType s = x + factor * delayed;
        s = s < -2.0f ? -2.0f : (s > 2.0f ? 2.0f : s);
        // A NaN would survive the limit and circulate in the store
        // forever; store silence instead (infinities were limited to +-2
        // above).
        if (s != s)
            s = 0.0f;
        store[w] = s;

        w = (w != 0 ? w : length) - 1;

        return dry * x + wet * delayed;
    }

    // Samples 0 .. count - 1 of the current run: out[j] = step (j, in[j], w),
    // four at a time wherever that gives the same results (see
    // FourSteps). in and out may be the same.
    MORVANE_ENGINE_INLINE void processRun (const SampleType* in, SampleType* out, int count, size_t& w) noexcept
    {
        if (stepGains || ! slotsFit)
        {
            for (int j = 0; j < count; ++j)
                out[j] = step (j, in[j], w);
            return;
        }

        const FourSteps four (*this);
        size_t index = w;
        for (int j = 0; j < count;)
        {
            if (j + 4 <= count && four.run (*this, j, in + j, out + j, index))
            {
                j += 4;
                continue;
            }
            out[j] = step (j, in[j], index);
            ++j;
        }
        w = index;
    }

    void finish (size_t w) noexcept
    {
        lfo.phase = phase;
        buffer.writeIndex = w;
    }

private:
    template <int Level>
    MORVANE_ENGINE_INLINE static void processStereoBody (Morvane<SampleType>& engine, SampleType* left,
                                                         SampleType* right) noexcept
    {
        const int n = engine.blockSize;
        if (n <= 0)
            return;

        ChannelRun l (engine, 0), r (engine, 1);
        size_t leftW = l.firstWriteIndex(), rightW = r.firstWriteIndex();
        const bool shared = ChannelRun::shareDelayTimeSettings (l, r);
        for (int start = 0; start < n; start += ChannelRun::runLength)
        {
            const int count = std::min (ChannelRun::runLength, n - start);
            ChannelRun::prepareRuns<Level> (l, r, count, leftW, rightW, shared);
            l.processRun (left + start, left + start, count, leftW);
            r.processRun (right + start, right + start, count, rightW);
        }
        l.finish (leftW);
        r.finish (rightW);
    }

    MORVANE_NO_STACK_PROTECTOR static void processStereoBaseline (Morvane<SampleType>& engine, SampleType* left,
                                                                  SampleType* right) noexcept
    {
        processStereoBody<0> (engine, left, right);
    }

#if MORVANE_KERNELS_X86
    __attribute__ ((target ("avx2"))) MORVANE_NO_STACK_PROTECTOR static void
    processStereoAvx2 (Morvane<SampleType>& engine, SampleType* left, SampleType* right) noexcept
    {
        processStereoBody<1> (engine, left, right);
    }

    __attribute__ ((target ("avx512f,avx512vl"))) MORVANE_NO_STACK_PROTECTOR static void
    processStereoAvx512 (Morvane<SampleType>& engine, SampleType* left, SampleType* right) noexcept
    {
        processStereoBody<2> (engine, left, right);
    }
#endif

    // Samples j .. j + 3 of a run at once, lane by lane the arithmetic of
    // step() with gains that do not ramp and slots that fit. Sample j + k
    // reads the slots written whole + 1 and whole + 2 samples before it,
    // so with whole >= k every read is of a sample written before sample
    // j, and the four reads can all come before the four writes. Also
    // required: every whole part at least five short of the store's end
    // (so no read wraps round onto this group's writes) and the four
    // writes not wrapping (w >= 3). run() returns false, doing nothing,
    // where these do not hold. The gains and the store are copied into
    // locals: the store's samples are floats like the gains, and the
    // compiler would otherwise read the gains again after every write.
    struct FourSteps
    {
        using V = kernels::Simd<4>::Float;
        using VI = kernels::Simd<4>::Int;

        explicit FourSteps (const ChannelRun& r) noexcept
            : store (r.store),
              last (r.length - 1),
              lastWhole (kernels::splat<VI> ((std::int32_t) r.length - 6)),
              factor (kernels::splat<V> (r.factor)),
              dry (kernels::splat<V> (r.dry)),
              wet (kernels::splat<V> (r.wet))
        {
        }

        bool run (const ChannelRun& r, int j, const SampleType* in, SampleType* out, size_t& w) const noexcept
        {
            const VI whole = kernels::load<VI> (r.wholes + j);
            const VI lane { 0, 1, 2, 3 };
            if (w < 3 || ! kernels::allLanes ((whole >= lane) & (whole <= lastWhole)))
                return false;

            const std::int32_t* const a = r.first + j;
            const std::int32_t* const b = r.second + j;
            const V newer { store[a[0]], store[a[1]], store[a[2]], store[a[3]] };
            const V older { store[b[0]], store[b[1]], store[b[2]], store[b[3]] };
            const V fraction = kernels::load<V> (r.fractions + j);
            const V one = kernels::splat<V> (1.0f);
            const V delayed =
                fraction > kernels::splat<V> (0.001f) ? (one - fraction) * newer + fraction * older : newer;

            const V x = kernels::load<V> (in);
            V s = x + factor * delayed;
            const V high = kernels::splat<V> (2.0f), low = kernels::splat<V> (-2.0f);
            s = s < low ? low : (s > high ? high : s);
            s = s != s ? kernels::splat<V> (0.0f) : s;

            // Sample j + k goes to slot w - k.
            kernels::store (store + (w - 3), __builtin_shufflevector (s, s, 3, 2, 1, 0));
            w = w == 3 ? last : w - 4;

            kernels::store (out, dry * x + wet * delayed);
            return true;
        }

        SampleType* const store;
        const size_t last;
        const VI lastWhole;
        const V factor, dry, wet;
    };

    // The read positions of the next count samples without the step by
    // step recursion, where that gives the same floats; returns false,
    // doing nothing, elsewhere. While the phase p stays below 1024 (no
    // wrap) and within its binade [2^(e-1), 2^e), where floats lie one
    // ulp u = 2^(e-24) apart, p + increment rounds to p + delta with the
    // same delta = increment rounded to a multiple of u at every step,
    // unless increment / u lies exactly half way between two integers
    // (then the rounding depends on the last bit of p). The phase after k
    // steps is then p + k * delta, and both operations are exact: k *
    // delta is a multiple of u below 2^e, and the sum is a float of the
    // binade.
    MORVANE_ENGINE_INLINE bool steadyPositions (int count) noexcept
    {
        const float p = phase;
        if (! (p >= 1.0f && p < 1024.0f))
            return false; // (also a phase that is not a number)

        std::uint32_t bits;
        std::memcpy (&bits, &p, sizeof (bits));
        bits &= 0x7f800000u;                             // the exponent: p lies in [2^(e-1), 2^e)
        const float top = fromBits (bits + 0x00800000u); // 2^e
        const float ulp = fromBits (bits - (23u << 23)); // 2^(e-24)

        const float scaled = increment / ulp; // exact: a power of two
        if (scaled - std::floor (scaled) == 0.5f)
            return false;

        const float delta = (p + increment) - p;
        const double last = (double) p + (double) count * (double) delta;
        if (! (last < (double) std::min (top, 1024.0f)))
            return false;

        // Four at a time (the lanes past count are overwritten later).
        using V = kernels::Simd<4>::Float;
        const V wrap = kernels::splat<V> (1024.0f), offset = kernels::splat<V> (offsetEntries);
        const V deltas = kernels::splat<V> (delta);
        V steps { 0.0f, 1.0f, 2.0f, 3.0f };
        for (int j = 0; j < count; j += 4)
        {
            const V position = offset + (kernels::splat<V> (p) + steps * deltas);
            kernels::store (positions + j, position > wrap ? position - wrap : position);
            steps = steps + kernels::splat<V> (4.0f);
        }
        phase = p + (float) count * delta;
        return true;
    }

    static float fromBits (std::uint32_t bits) noexcept
    {
        float f;
        std::memcpy (&f, &bits, sizeof (f));
        return f;
    }

    // The read position of lfoReadAndAdvance, then the advance of the
    // phase p (a local copy of phase, for the same reason as w).
    float nextPosition (float& p) const noexcept
    {
        float position = offsetEntries + p;
        if (position > 1024.0f)
            position = position - 1024.0f;
        p = p + increment;
        if (p > 1024.0f)
            p = p - 1024.0f;
        return position;
    }

    // Runs are handed to the kernels padded to a whole number of vectors.
    static int paddedCount (int count) noexcept
    {
        return (count + kernels::lanes - 1) / kernels::lanes * kernels::lanes;
    }

    kernels::DelayTimeRun padRun (int count, size_t w) noexcept
    {
        for (int j = count; j < paddedCount (count); ++j)
            positions[j] = 0.0f;
        return {
            positions, { delays, fractions, wholes, first, second }, slotsFit ? (std::int32_t) w : 0, settings.table
        };
    }

    // Level: the build of the stage to call, or -1 for the widest this
    // processor runs.
    template <int Level>
    void computeDelayTimes (int count, size_t w) noexcept
    {
        const auto run = padRun (count, w);
        const int n = paddedCount (count);
        const auto storeLength = slotsFit ? (std::int32_t) length : 1;
        if constexpr (Level < 0)
            kernels::delayTimes (run.positions, run.out, n, settings, run.writeIndex, storeLength);
        else
            kernels::delayTimesAt<Level> (run.positions, run.out, n, settings, run.writeIndex, storeLength);
    }

    void setGains (float feedback, float wetValue, float dryValue) noexcept
    {
        factor = feedback < 0.0f ? 0.0f : (feedback > 0.95f ? 0.95f : feedback);
        wet = wetValue;
        dry = dryValue;
    }

    LFO& lfo;
    typename Morvane<SampleType>::DelayBuffer& buffer;
    juce::SmoothedValue<float>& fbGain;
    juce::SmoothedValue<float>& wGain;
    juce::SmoothedValue<float>& dGain;
    SampleType* const store;
    const size_t length;
    const kernels::DelayTimeSettings settings;
    const float offsetEntries, increment;
    float phase;
    const bool stepGains, slotsFit;
    float factor = 0.0f, wet = 0.0f, dry = 0.0f;

    alignas (64) float positions[runLength];
    alignas (64) float delays[runLength];
    alignas (64) float fractions[runLength];
    alignas (64) std::int32_t wholes[runLength];
    alignas (64) std::int32_t first[runLength];
    alignas (64) std::int32_t second[runLength];
};

#undef MORVANE_ENGINE_INLINE
