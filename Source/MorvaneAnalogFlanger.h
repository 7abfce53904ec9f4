// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ChannelRun.h"
#include "LFO.h"
#include "NoStackProtector.h"
#include "ParameterFacts.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

// Target change that ignores a target approximately equal to the current one:
// equal when both are finite and they differ by at most FLT_MIN, or by at most
// FLT_EPSILON relative to the larger magnitude; non-finite values compare
// exactly. JUCE 7's SmoothedValue only ignores an exactly equal target, which
// would start one-ulp ramps the engine's timing does not expect.
template <typename FloatType>
bool approximatelyEqualTarget (FloatType a, FloatType b) noexcept
{
    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;

    const auto diff = std::abs (a - b);
    return diff <= std::numeric_limits<FloatType>::min()
           || diff <= std::numeric_limits<FloatType>::epsilon() * std::max (std::abs (a), std::abs (b));
}

template <typename FloatType>
void setSmoothedTarget (juce::SmoothedValue<FloatType>& value, FloatType target) noexcept
{
    if (approximatelyEqualTarget (target, value.getTargetValue()))
        return;

    value.setTargetValue (target);
}

// The flanger engine: one circular delay store and one LFO per channel, with
// feedback into the store. The processor drives it through prepare(),
// setupBlock() and modDelay(); everything else is plain public state. The
// block loop itself runs in ChannelRun (ChannelRun.h), a run of samples at a
// time.
template <typename SampleType>
class Morvane
{
public:
    struct DelayBuffer
    {
        std::vector<SampleType> samples;
        size_t writeIndex = 0; // moves downwards, wrapping from 0 to the last slot
    };

    // Length in beats (quarter notes) of each tempo-sync division, by index.
    std::array<float, morvane::params::noteCount> syncNoteLengths = morvane::params::noteLengths();
    float bpm = 120.0f;
    juce::SmoothedValue<float> smoothedDepth { 100.0f };
    bool syncEnabled = false;
    juce::SmoothedValue<float> smoothedWidth { 0.0f };
    juce::SmoothedValue<float> smoothedSpeed { 0.2f };
    int syncNoteIndex = morvane::params::defaultNoteIndex;
    juce::SmoothedValue<float> smoothedFeedback { 50.0f };
    juce::SmoothedValue<float> smoothedColor { 100.0f };
    std::array<DelayBuffer, 2> delayBuffers;
    std::array<LFO, 2> lfos;
    std::array<juce::SmoothedValue<float>, 2> dryGain { juce::SmoothedValue<float> { 0.0f },
                                                        juce::SmoothedValue<float> { 0.0f } };
    std::array<juce::SmoothedValue<float>, 2> wetGain { juce::SmoothedValue<float> { 0.0f },
                                                        juce::SmoothedValue<float> { 0.0f } };
    std::array<juce::SmoothedValue<float>, 2> feedbackGain { juce::SmoothedValue<float> { 0.0f },
                                                             juce::SmoothedValue<float> { 0.0f } };
    double sampleRate = 44100.0;
    int blockSize = 512;
    int bufferLength = 0;
    float depthMs = 0.0f;

    // LFO rate in Hz. With sync on it follows the tempo and the chosen division
    // (smoothedSpeed is not stepped); otherwise it takes the next smoothed speed.
    float lfoRate() noexcept
    {
        if (syncEnabled)
        {
            if (bpm > 0.0f)
            {
                float t = 60.0f / bpm;
                t = t * syncNoteLengths[(size_t) syncNoteIndex];
                return 1.0f / t;
            }
            return 0.2f;
        }
        return smoothedSpeed.getNextValue();
    }

    // Allocates and silences the stores, and resets every smoothed value.
    // Runs outside the audio callback. The LFO phases carry on.
    void prepare (double sr, int samplesPerBlock)
    {
        lastSetup = {};
        sampleRate = sr;
        blockSize = samplesPerBlock;
        bufferLength = (int) ((double) samplesPerBlock + 2.0 * sr + 64.0);

        for (auto& buffer : delayBuffers)
        {
            buffer.samples.resize ((size_t) bufferLength);
            buffer.writeIndex = 0;
            std::fill (buffer.samples.begin(), buffer.samples.end(), SampleType (0));
        }

        const float rate = lfoRate();
        const float width = smoothedWidth.getNextValue();

        lfos[0].phaseOffset = width;
        for (auto& lfo : lfos)
        {
            lfo.sampleRate = (float) sr;
            lfo.waveform = 0;
            lfo.unipolar = true;
            lfo.increment = boundedIncrement (rate / (float) sr * 1024.0f);
        }

        const float fb = smoothedFeedback.getNextValue();
        const int gainRamp = (int) std::floor (sampleRate * 0.05);

        for (size_t c = 0; c < 2; ++c)
        {
            resetTo (feedbackGain[c], gainRamp, fb / 100.0f);
            resetTo (wetGain[c], gainRamp, 1.0f);
            resetTo (dryGain[c], gainRamp, 0.0f);
        }

        if ((float) sr > 0.0f)
        {
            const int steps = (int) std::floor ((float) sr * 0.0002f);
            const auto resetParameter = [steps] (juce::SmoothedValue<float>& value, float start)
            {
                setSmoothedTarget (value, start);
                value.reset (steps);
            };
            resetParameter (smoothedDepth, 4.0f);
            resetParameter (smoothedWidth, 0.0f);
            resetParameter (smoothedSpeed, 0.2f);
            resetParameter (smoothedFeedback, 50.0f);
            resetParameter (smoothedColor, 0.0f);

            for (auto& buffer : delayBuffers)
                std::fill (buffer.samples.begin(), buffer.samples.end(), SampleType (0));
        }
    }

    // Once per block, before modDelay: steps the parameter-driven smoothers
    // (feedback, depth, speed unless synced, width) and sets the per-channel
    // targets and LFO increments; nothing while those settings hold (see
    // setupHolds).
    void setupBlock (int numSamples) noexcept
    {
        if (numSamples != blockSize)
            blockSize = numSamples;

        if (setupHolds())
            return;

        const float feedback = smoothedFeedback.getNextValue();
        const float fb = feedback / 100.0f;
        const float depth = smoothedDepth.getNextValue();
        const float rate = lfoRate();
        const float width = smoothedWidth.getNextValue();
        lastSetup = { true,
                      syncEnabled,
                      kernels::bitsOf (feedback),
                      kernels::bitsOf (depth),
                      kernels::bitsOf (width),
                      kernels::bitsOf (rate),
                      kernels::bitsOf (bpm),
                      syncNoteIndex };

        depthMs = depth;
        lfos[0].phaseOffset = width;

        for (size_t c = 0; c < 2; ++c)
        {
            setSmoothedTarget (feedbackGain[c], fb);
            setSmoothedTarget (wetGain[c], 1.0f);
            setSmoothedTarget (dryGain[c], 0.0f);
            lfos[c].increment = boundedIncrement (rate / lfos[c].sampleRate * 1024.0f);
            lfos[c].waveform = 0;
        }
    }

    // Runs blockSize samples of one channel through the swept delay with
    // feedback. Input and output may be the same array. Kept out of line:
    // inlined into the processor's block (where only mono layouts call it)
    // it would crowd the registers of the stereo path.
    __attribute__ ((noinline)) MORVANE_NO_STACK_PROTECTOR void modDelay (const SampleType* input, SampleType* output,
                                                                         const int& channel) noexcept
    {
        if ((unsigned int) channel > 1u)
            return;

        const int n = blockSize;
        if (n <= 0)
            return;

        using Run = ChannelRun<SampleType>;
        Run run (*this, (size_t) channel);
        size_t w = run.firstWriteIndex();
        for (int start = 0; start < n; start += Run::runLength)
        {
            const int count = std::min (Run::runLength, n - start);
            run.prepareRun (count, w);
            run.processRun (input + start, output + start, count, w);
        }
        run.finish (w);
    }

    // modDelay of channel 0 on left and channel 1 on right, in place, with
    // the same results as the two calls (ChannelRun.h runs both channels in
    // one loop).
    void modDelayStereo (SampleType* left, SampleType* right) noexcept
    {
        ChannelRun<SampleType>::processStereo (*this, left, right);
    }

private:
    // What the last setupBlock worked from: the smoothed values it took
    // (bit patterns), the LFO rate it set and, with sync on, the tempo and
    // division that rate came from.
    struct SetupInputs
    {
        bool valid = false, sync = false;
        std::uint32_t feedback = 0, depth = 0, width = 0, rate = 0, bpm = 0;
        int noteIndex = 0;
    } lastSetup;

    // Whether this block's set-up would take the very values the last one
    // took: no smoothed value under way and every target where the last
    // set-up left it (the speed only without sync, which does not step it;
    // the tempo and division only with it). Every value setupBlock sets
    // would then be set to what it already holds (the gains' targets too:
    // setting a target again is no change), so a live block whose settings
    // hold skips it. prepare() starts afresh.
    bool setupHolds() const noexcept
    {
        const auto& last = lastSetup;
        if (! last.valid || syncEnabled != last.sync || smoothedFeedback.isSmoothing() || smoothedDepth.isSmoothing()
            || smoothedWidth.isSmoothing())
            return false;

        const bool rateHolds = syncEnabled ? kernels::bitsOf (bpm) == last.bpm && syncNoteIndex == last.noteIndex
                                           : ! smoothedSpeed.isSmoothing()
                                                 && kernels::bitsOf (smoothedSpeed.getTargetValue()) == last.rate;
        return rateHolds && kernels::bitsOf (smoothedFeedback.getTargetValue()) == last.feedback
               && kernels::bitsOf (smoothedDepth.getTargetValue()) == last.depth
               && kernels::bitsOf (smoothedWidth.getTargetValue()) == last.width;
    }

    static void resetTo (juce::SmoothedValue<float>& value, int steps, float v) noexcept
    {
        value.reset (steps);
        value.setCurrentAndTargetValue (v);
    }

    // An increment of a whole cycle or more per sample would walk the read
    // position out of the table; fold it back (rates a host can really reach
    // stay far below this, so their results are untouched).
    static float boundedIncrement (float increment) noexcept
    {
        if (increment >= 0.0f && increment < 1024.0f)
            return increment;
        if (std::isfinite (increment) && increment > 0.0f)
            return std::fmod (increment, 1024.0f);
        return 0.0f;
    }
};
