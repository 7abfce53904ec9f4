// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

// What follows the engine: the colour stage of the wet signal, the mix with
// the dry signal and the output gain, and the same mix for channels the
// engine does not process. It knows nothing of the host: the processor hands
// it the buffers, the colour smoother, the mix value and the gain.
//
// The mix value is read anew for every sample, from the atomic the
// parameter writes: a change that arrives during a block takes effect at the
// next sample.
namespace morvane::output
{
// A mono input (channel 0) spread over channels 0 and 1, every channel then
// 3 dB down (the same loudness as the mono signal). At least two channels.
void spreadMono (float* const* channels, int numChannels, int numSamples) noexcept;

// Colour stage of the wet channels (one or two), then the mix with the dry
// signal in outs and the output gain, written to outs.
void colourMixAndGain (float* const* outs, float* const* wets, int numChannels, int numSamples, float gain,
                       juce::SmoothedValue<float>& colour, const std::atomic<float>& mixPercent) noexcept;

// The mix and the output gain of a channel the engine does not process: its
// wet copy is the pre-delayed input, uncoloured.
void mixUnprocessed (float* out, const float* wet, int numSamples, float gain,
                     const std::atomic<float>& mixPercent) noexcept;
} // namespace morvane::output
