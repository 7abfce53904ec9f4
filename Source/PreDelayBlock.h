// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_dsp/juce_dsp.h>

using PreDelayLine = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;

// Runs numSamples samples of one channel through the line, a block at a time:
// the results and the state left in the line are exactly those of
//     for each sample x: line.pushSample (channel, isfinite (x) ? x : 0);
//                        output = line.popSample (channel);
// at the line's current delay. JUCE's pushSample and popSample are out-of-line
// calls that each take an integer division to move their position; here the
// block is written into the line's store and read back with plain index
// arithmetic instead, on the line's own store and positions, so the line stays
// the one pre-delay (per-sample calls may follow or precede at any time).
// Non-finite input samples are stored as silence. Input and output may be the
// same array. The channel must be one the line was prepared with.
void pushAndPopBlock (PreDelayLine& line, int channel, const float* input, float* output, int numSamples) noexcept;

// Channels 0 and 1 of a block: the same results and state as pushAndPopBlock
// on channel 0, then on channel 1, with the line's fields read once and both
// channels' usual blocks (see PreDelayBlock.cpp) taken in one call. The line
// must have been prepared with at least two channels.
void pushAndPopStereo (PreDelayLine& line, const float* const* inputs, float* const* outputs, int numSamples) noexcept;
