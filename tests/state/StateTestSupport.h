// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Helpers shared by the saved-state tests: framing blobs by hand, reading
// their text, and putting a processor into a known state.

#include "PluginProcessor.h"

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace state_test
{
inline juce::MemoryBlock save (TolvexAudioProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    return blob;
}

inline void load (TolvexAudioProcessor& p, const juce::MemoryBlock& blob)
{
    p.setStateInformation (blob.getData(), (int) blob.getSize());
}

// The XML text of a framed blob (without the frame and the trailing zero).
inline std::string xmlText (const juce::MemoryBlock& blob)
{
    if (blob.getSize() < 9)
        return {};
    return std::string (static_cast<const char*> (blob.getData()) + 8, blob.getSize() - 9);
}

// Frames any text the way the plug-in's blobs are framed.
inline juce::MemoryBlock frameXml (const std::string& text)
{
    juce::MemoryBlock blob;
    const auto length = (uint32_t) text.size();
    const uint8_t header[8] { 0x56, 0x43, 0x32, 0x21, (uint8_t) length, (uint8_t) (length >> 8),
                              (uint8_t) (length >> 16), (uint8_t) (length >> 24) };
    blob.append (header, sizeof (header));
    blob.append (text.data(), text.size());
    const uint8_t zero = 0;
    blob.append (&zero, 1);
    return blob;
}

// A single-line state text with one PARAM element per (id, value) pair.
inline std::string elementsXml (const std::vector<std::pair<std::string, std::string>>& elements, const std::string& root)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + root + ">";
    for (const auto& [id, value] : elements)
        text += "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>";
    return text + "</" + root + ">";
}

inline const std::array<const juce::String*, 10>& parameterIds()
{
    static const std::array<const juce::String*, 10> ids { &delayID, &lfoID,      &syncID,  &widthID, &speedID,
                                                           &speedSyncedID, &feedbackID, &colorID, &mixID,   &outputID };
    return ids;
}

// Legal values, none of them a default, in host order.
inline std::vector<std::pair<juce::String, float>> nonDefaultValues()
{
    return { { delayID, 123.45f }, { lfoID, 12.34f },  { syncID, 1.0f },      { widthID, 90.5f },
             { speedID, 7.25f },   { speedSyncedID, 7.0f }, { feedbackID, 83.21f }, { colorID, 12.5f },
             { mixID, 66.66f },    { outputID, -7.5f } };
}

inline void setValues (TolvexAudioProcessor& p, const std::vector<std::pair<juce::String, float>>& values)
{
    for (const auto& [id, value] : values)
    {
        auto* param = p.parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }
}

inline float raw (TolvexAudioProcessor& p, const juce::String& id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

inline std::array<float, 10> rawValues (TolvexAudioProcessor& p)
{
    std::array<float, 10> values {};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = raw (p, *parameterIds()[i]);
    return values;
}

// Prepares the processor and runs a few blocks of a loud sine through it;
// true when every output sample is finite.
inline bool blockIsFinite (TolvexAudioProcessor& p, int blocks = 4)
{
    constexpr double rate = 48000.0;
    constexpr int size = 256;
    p.setRateAndBufferSizeDetails (rate, size);
    p.prepareToPlay (rate, size);

    juce::AudioBuffer<float> buffer (2, size);
    juce::MidiBuffer midi;
    int n = 0;
    for (int b = 0; b < blocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < size; ++i)
                buffer.setSample (ch, i, 0.9f * std::sin (0.05f * (float) (n + i)));
        n += size;
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < size; ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                    return false;
    }
    return true;
}
} // namespace state_test
