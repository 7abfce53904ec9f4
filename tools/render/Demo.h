// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RenderOptions.h"

namespace morvane::render
{
// Four bars at 120 BPM of a drum pattern (kick, snare, hats) over a sustained
// A minor 7 chord, stereo, at the given rate.
juce::AudioBuffer<float> synthesiseDemo (double sampleRate);

// Dry above processed: two log-frequency spectrograms with axes, labels and a
// colour scale. `processedTitle` labels the lower one.
juce::Image drawSpectrograms (const juce::AudioBuffer<float>& dry, const juce::AudioBuffer<float>& processed,
                              double sampleRate, const juce::String& title, const juce::String& processedTitle);

// The dry demo through the processor with its current settings, as runDemo
// renders it (the block size and tempo of the options).
juce::AudioBuffer<float> processDemo (TolvexAudioProcessor& processor, const juce::AudioBuffer<float>& dry,
                                      double sampleRate, const Options& options);

// Writes demo-dry.wav, demo-flanged.wav and demo-spectrograms.png into folder
// (created if missing), rendering with the processor's current settings.
// Returns the three files.
juce::Array<juce::File> runDemo (TolvexAudioProcessor& processor, const juce::File& folder, const Options& options);
} // namespace morvane::render
