// SPDX-License-Identifier: GPL-3.0-or-later
#include "OutputStage.h"
#include "NoStackProtector.h"
#include "SignalKernels.h"

#include <algorithm>
#include <cstdint>

namespace morvane::output
{
namespace
{
    constexpr float minusThreeDecibels = 0.70710677f;

    // Colour stage gains: 10 raised to a single-precision exponent (0.3, 0.15 and
    // -0.3), i.e. std::pow (10.0f, x), written out so they never depend on libm.
    constexpr float cubeGain = 0x1.fec984p+0f;   // 10^0.3  = 1.99526238
    constexpr float linearGain = 0x1.699c1p+0f;  // 10^0.15 = 1.41253757
    constexpr float amountGain = 0x1.009b9cp-1f; // 10^-0.3 = 0.501187205

    using kernels::bitsOf;

    // Fetches the mix value `fetches` times; nonzero when any fetch differs
    // from lastBits (compared as bit patterns, so -0 and NaN are told apart
    // like any other value). A fetch has no effect of its own.
    inline __attribute__ ((always_inline)) std::uint32_t mixMoved (const std::atomic<float>& mixPercent,
                                                                   std::uint32_t lastBits, int fetches) noexcept
    {
        const auto fetch = [&mixPercent, lastBits]
        { return bitsOf (mixPercent.load (std::memory_order_relaxed)) ^ lastBits; };
        std::uint32_t moved = 0;
        int fetched = 0;
        for (; fetched + 8 <= fetches; fetched += 8) // eight at a time: fewer loop steps per fetch
            moved |= fetch() | fetch() | fetch() | fetch() | fetch() | fetch() | fetch() | fetch();
        for (; fetched < fetches; ++fetched)
            moved |= fetch();
        return moved;
    }

    const kernels::ColourGains colourGains { cubeGain, linearGain, amountGain };

    // Samples per run: the colour and mix values of a run are gathered into
    // arrays of this length.
    constexpr int run = 64;

    // The usual small stereo block, without the run bookkeeping below: one
    // run of whole groups of lanes, a colour that does not move and a mix
    // that every sample's fetch finds unchanged. The kernel call and its
    // values are those the general path makes for such a block. Returns
    // false, having written nothing, for any other block.
    MORVANE_NO_STACK_PROTECTOR bool steadyShortStereoBlock (float* const* outs, float* const* wets, int numSamples,
                                                            float gain,
                                                            const juce::SmoothedValue<float>& smoothedColour,
                                                            const std::atomic<float>& mixPercent) noexcept
    {
        if (numSamples <= 0 || numSamples > run || numSamples % kernels::lanes != 0 || smoothedColour.isSmoothing())
            return false;

        const float mix = mixPercent.load (std::memory_order_relaxed);
        if (mixMoved (mixPercent, bitsOf (mix), 2 * numSamples) != 0)
            return false;

        const float colourValue = smoothedColour.getTargetValue() / 100.0f;
        const float mixFraction = mix / 100.0f;
        const kernels::ColourRun runs[2] { { outs[0], wets[0], &colourValue, &mixFraction },
                                           { outs[1], wets[1], &colourValue, &mixFraction } };
        kernels::colourMixGainPairSteady (runs, gain, numSamples, colourGains);
        return true;
    }
} // namespace

void spreadMono (float* const* channels, int numChannels, int numSamples) noexcept
{
    std::copy (channels[0], channels[0] + numSamples, channels[1]);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            channels[ch][i] = channels[ch][i] * minusThreeDecibels;
}

MORVANE_NO_STACK_PROTECTOR void colourMixAndGain (float* const* outs, float* const* wets, int numChannels,
                                                  int numSamples, float gain,
                                                  juce::SmoothedValue<float>& smoothedColour,
                                                  const std::atomic<float>& mixPercent) noexcept
{
    if (numChannels >= 2 && steadyShortStereoBlock (outs, wets, numSamples, gain, smoothedColour, mixPercent))
        return;

    // The colour ramp runs on from channel 0 to channel 1, so while it
    // moves the channels are taken one after the other.
    if (numChannels > 1 && smoothedColour.isSmoothing())
    {
        for (int ch = 0; ch < numChannels; ++ch)
            colourMixAndGain (outs + ch, wets + ch, 1, numSamples, gain, smoothedColour, mixPercent);
        return;
    }

    // Runs of samples: the colour amount (the smoother steps once per sample)
    // and the mix value (read anew for every sample) are gathered first, then
    // the colour stage, the mix and the gain run on the whole run, both
    // channels in one loop (kernels::colourMixGain, the per-sample arithmetic
    // lane by lane).
    constexpr int maxChannels = 2;
    numChannels = std::min (numChannels, maxChannels);
    alignas (64) float colour[run + kernels::lanes];
    alignas (64) float mix[maxChannels][run + kernels::lanes];
    alignas (64) float outTail[maxChannels][kernels::lanes];
    alignas (64) float wetTail[maxChannels][kernels::lanes];
    // The last mix value seen, compared as a bit pattern (so -0 and NaN are
    // told apart like any other value), and its fraction.
    const float firstMix = mixPercent.load (std::memory_order_relaxed);
    std::uint32_t lastMixBits = bitsOf (firstMix);
    float lastMixFraction = firstMix / 100.0f;

    // A colour amount that does not move is the same for every sample (its
    // division once, the same quotient as dividing every sample).
    // (Every run, its padding included, lies within the first `used` entries.)
    const int used = (std::min (run, numSamples) + kernels::lanes - 1) / kernels::lanes * kernels::lanes;
    const bool steadyColour = ! smoothedColour.isSmoothing();
    const float colourValue = steadyColour ? smoothedColour.getTargetValue() / 100.0f : 0.0f;

    // Likewise the mix fraction while every fetch finds the value the last
    // one found (the usual case). Where both hold for a run of both channels
    // the kernel takes the two values themselves; elsewhere they are spread
    // over arrays (filled when first needed), one array serving every
    // channel for the mix.
    bool colourFilled = false, steadyMixFilled = false;
    alignas (64) float steadyMix[run + kernels::lanes];

    for (int start = 0; start < numSamples; start += run)
    {
        const int count = std::min (run, numSamples - start);

        if (! steadyColour)
            for (int j = 0; j < count; ++j)
                colour[j] = smoothedColour.getNextValue() / 100.0f;

        // Each sample's mix value, fetched anew. Where a fetch differs from
        // the last value, the run's values are gathered sample by sample
        // from fresh fetches (a fetch has no effect of its own, so the first
        // ones only tell whether anything moved).
        const std::uint32_t moved = mixMoved (mixPercent, lastMixBits, numChannels * count);

        const bool steadyRun = steadyColour && moved == 0 && numChannels == 2;
        const float* mixes[maxChannels] { steadyMix, steadyMix };
        if (moved != 0)
        {
            for (int ch = 0; ch < numChannels; ++ch)
            {
                for (int j = 0; j < count; ++j)
                {
                    const float m = mixPercent.load (std::memory_order_relaxed);
                    if (bitsOf (m) != lastMixBits)
                    {
                        lastMixBits = bitsOf (m);
                        lastMixFraction = m / 100.0f;
                    }
                    mix[ch][j] = lastMixFraction;
                }
                mixes[ch] = mix[ch];
            }
            steadyMixFilled = false;
        }
        else if (! steadyRun && ! steadyMixFilled)
        {
            std::fill (steadyMix, steadyMix + used, lastMixFraction);
            steadyMixFilled = true;
        }
        if (steadyColour && ! steadyRun && ! colourFilled)
        {
            std::fill (colour, colour + used, colourValue);
            colourFilled = true;
        }

        // The channels' arrays from sample `from` on, or the two values.
        const auto runOf = [&] (int ch, float* out, float* wet, int from) -> kernels::ColourRun
        {
            if (steadyRun)
                return { out, wet, &colourValue, &lastMixFraction };
            return { out, wet, colour + from, mixes[ch] + from };
        };
        const auto process = [&] (kernels::ColourRun* runs, int length)
        {
            if (steadyRun)
                kernels::colourMixGainPairSteady (runs, gain, length, colourGains);
            else if (numChannels == 2)
                kernels::colourMixGainPair (runs, gain, length, colourGains);
            else
                kernels::colourMixGain (runs[0].out, runs[0].wet, runs[0].colour, runs[0].mix, gain, length,
                                        colourGains);
        };

        kernels::ColourRun runs[maxChannels];
        const int whole = count / kernels::lanes * kernels::lanes;
        if (whole > 0)
        {
            for (int ch = 0; ch < numChannels; ++ch)
                runs[ch] = runOf (ch, outs[ch] + start, wets[ch] + start, 0);
            process (runs, whole);
        }

        if (const int rest = count - whole; rest > 0)
        {
            // The last few samples, padded to a full group of lanes.
            for (int ch = 0; ch < numChannels; ++ch)
            {
                std::fill (outTail[ch], outTail[ch] + kernels::lanes, 0.0f);
                std::fill (wetTail[ch], wetTail[ch] + kernels::lanes, 0.0f);
                std::copy (outs[ch] + start + whole, outs[ch] + start + count, outTail[ch]);
                std::copy (wets[ch] + start + whole, wets[ch] + start + count, wetTail[ch]);
                if (mixes[ch] == mix[ch])
                    std::fill (mix[ch] + count, mix[ch] + whole + kernels::lanes, 0.0f);
                runs[ch] = runOf (ch, outTail[ch], wetTail[ch], whole);
            }
            if (! steadyRun)
                std::fill (colour + count, colour + whole + kernels::lanes, 0.0f);
            process (runs, kernels::lanes);
            for (int ch = 0; ch < numChannels; ++ch)
            {
                std::copy (outTail[ch], outTail[ch] + rest, outs[ch] + start + whole);
                std::copy (wetTail[ch], wetTail[ch] + rest, wets[ch] + start + whole);
            }
        }
    }
}

void mixUnprocessed (float* out, const float* wet, int numSamples, float gain,
                     const std::atomic<float>& mixPercent) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float m = mixPercent.load (std::memory_order_relaxed) / 100.0f;
        out[i] = ((1.0f - m) * out[i] + m * wet[i]) * gain;
    }
}
} // namespace morvane::output
