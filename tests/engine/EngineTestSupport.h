// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FixedPlayHead.h"
#include "PluginProcessor.h"

#include <cstring>
#include <optional>
#include <vector>

namespace enginetest
{
inline juce::RangedAudioParameter& parameter (TolvexAudioProcessor& p, const juce::String& id)
{
    auto* param = p.parameters.getParameter (id);
    jassert (param != nullptr);
    return *param;
}

// Sets a parameter the way a host or the editor does (listeners run at once).
inline void setParameter (TolvexAudioProcessor& p, const juce::String& id, float value)
{
    auto& param = parameter (p, id);
    param.setValueNotifyingHost (param.convertTo0to1 (value));
}

inline float rawValue (TolvexAudioProcessor& p, const juce::String& id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

// Mono input (one channel in, two out) or the default stereo layout.
inline void setLayout (TolvexAudioProcessor& p, bool monoInput)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (monoInput ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    const bool accepted = p.setBusesLayout (layout);
    jassert (accepted);
    juce::ignoreUnused (accepted);
}

inline void prepare (TolvexAudioProcessor& p, double sampleRate, int blockSize)
{
    p.setRateAndBufferSizeDetails (sampleRate, blockSize);
    p.prepareToPlay (sampleRate, blockSize);
}

inline bool sameBits (float a, float b)
{
    std::uint32_t x, y;
    std::memcpy (&x, &a, sizeof x);
    std::memcpy (&y, &b, sizeof y);
    return x == y;
}

// Deterministic test signal: a few sines and a little noise, within +-1.2 so
// that the colour stage's limits are reached now and then.
inline std::vector<float> testSignal (int numSamples, int seed)
{
    std::vector<float> s ((size_t) numSamples);
    std::uint32_t state = 0x9e3779b9u * (std::uint32_t) (seed + 1);
    for (int i = 0; i < numSamples; ++i)
    {
        state = state * 1664525u + 1013904223u;
        const float noise = (float) (state >> 8) / 16777216.0f - 0.5f;
        const double t = (double) i;
        s[(size_t) i] =
            (float) (0.7 * std::sin (t * 0.031 * (seed + 1)) + 0.4 * std::sin (t * 0.0071 + seed)) + 0.1f * noise;
    }
    return s;
}
} // namespace enginetest
