// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Loads the built plug-in bundles through JUCE's own VST3 and LV2 hosting, and
// the same processor in-process, behind one interface, so that every check can
// run the same sequence on all three and compare them sample for sample.

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace host
{
enum class Kind
{
    inProcess,
    vst3,
    lv2
};

const char* kindName (Kind);

// Creates an instance prepared for nothing yet (the host's initial rate and
// block size are given). Throws std::runtime_error with the host's message
// when the bundle cannot be scanned or loaded.
std::unique_ptr<juce::AudioProcessor> create (Kind kind, double sampleRate = 44100.0, int blockSize = 512);

// The ten parameters keyed by display name, whatever order and ids the format gives them.
std::map<juce::String, juce::AudioProcessorParameter*> parametersByName (juce::AudioProcessor&);

// Parameter values used by the audio comparisons, in their own units.
using Settings = std::map<juce::String, float>;

// Sets parameters by name from plain values, as a host does: through the
// normalised value and setValueNotifyingHost.
void applySettings (juce::AudioProcessor&, const Settings&);

// Prepares like a host: rate and block size details first, then prepareToPlay.
void prepare (juce::AudioProcessor&, double sampleRate, int blockSize);

// Deterministic stereo test signal: two detuned sines plus noise, starting at sample `offset`.
void fillSignal (juce::AudioBuffer<float>&, int startSample, int numSamples, juce::int64 offset, double sampleRate);

bool allFinite (const juce::AudioBuffer<float>&, int numSamples = -1);

// Largest absolute difference of two buffers of equal shape.
float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);

// Plain value of a parameter (its own units).
float plainValue (juce::AudioProcessorParameter&);
float normalisedFor (juce::AudioProcessorParameter&, const juce::String& name, float plain);

// The parameter table the host must see.
struct ParameterSpec
{
    const char* id;
    const char* name;
    float minimum, maximum, defaultValue;
};
const std::vector<ParameterSpec>& parameterTable();
const ParameterSpec& specFor (const juce::String& name);

// Paths of the bundles under test: those the build made (compiled in), or
// installed copies named by MORVANE_HOST_VST3_BUNDLE and MORVANE_HOST_LV2_BUNDLE.
juce::File vst3Bundle();
juce::File lv2Bundle();
juce::String lv2Uri();
} // namespace host
