// SPDX-License-Identifier: GPL-3.0-or-later
// The factory presets' table and what the build writes from it: every value a
// parameter takes as it is, one preset holds the defaults, none clips on the
// built-in demo, no two sound nearly the same there, and the state files the
// build ships are the processor's own state for each.

#include "Demo.h"
#include "FactoryPresets.h"
#include "PluginProcessor.h"
#include "PresetValues.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <stdexcept>

namespace
{
using namespace morvane::presets;

// The highest peak a preset may reach on the demo, in dBFS.
constexpr float peakLimitDb = -0.1f;
// The least mean difference of two presets' band levels over the demo, in dB
// (see bandLevels). Presets that differ in one value by a little stay below
// it (the table's distinct presets measure 2.6 dB and more).
constexpr double leastDistanceDb = 1.5;

constexpr double demoRate = 48000.0;

// The demo through the processor with the preset's values, as
// `morvane-render --preset NAME --demo` renders it (512-sample blocks, no tempo).
juce::AudioBuffer<float> renderDemo (const juce::AudioBuffer<float>& dry, const FactoryPreset& preset)
{
    TolvexAudioProcessor processor;
    applyFactoryPreset (processor, preset);
    return morvane::render::processDemo (processor, dry, demoRate, {});
}

// Levels in third-octave bands (60 Hz to 16 kHz) of consecutive 4096-sample
// frames of each channel, in dB: what the ear follows of a flanger, the comb's
// notches moving through the bands over time and the two channels apart.
std::vector<float> bandLevels (const juce::AudioBuffer<float>& audio)
{
    constexpr int order = 12, size = 1 << order;
    constexpr double rate = demoRate;
    juce::dsp::FFT fft (order);
    juce::dsp::WindowingFunction<float> window (size, juce::dsp::WindowingFunction<float>::hann, false);
    std::vector<float> levels, frame (2 * size);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int start = 0; start + size <= audio.getNumSamples(); start += size)
        {
            std::fill (frame.begin(), frame.end(), 0.0f);
            std::copy_n (audio.getReadPointer (ch, start), size, frame.begin());
            window.multiplyWithWindowingTable (frame.data(), size);
            fft.performFrequencyOnlyForwardTransform (frame.data(), true);
            for (double low = 60.0; low < 16000.0; low *= std::pow (2.0, 1.0 / 3.0))
            {
                double power = 0.0;
                for (int bin = (int) std::ceil (low * size / rate); bin < low * std::pow (2.0, 1.0 / 3.0) * size / rate;
                     ++bin)
                    power += (double) frame[(size_t) bin] * frame[(size_t) bin];
                levels.push_back ((float) (10.0 * std::log10 (power + 1.0e-10)));
            }
        }
    return levels;
}

// Whether every value of the preset is its parameter's default.
bool holdsDefaults (const FactoryPreset& preset)
{
    TolvexAudioProcessor processor;
    for (const auto& [id, value] : presetValues (processor, preset))
    {
        auto* param = processor.parameters.getParameter (id);
        if (std::abs (value - param->convertFrom0to1 (param->getDefaultValue())) >= 1.0e-4f)
            return false;
    }
    return true;
}

double meanDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs (a[i] - b[i]);
    return sum / (double) a.size();
}
} // namespace

TEST (FactoryPresets, EveryValueIsOneTheParameterTakes)
{
    std::set<juce::String> names;
    int holdingDefaults = 0;
    for (const auto& preset : factoryPresets())
    {
        SCOPED_TRACE (preset.name);
        const juce::String name (preset.name);
        // The name is a file name on Linux and Windows (VST3 and state files).
        EXPECT_TRUE (name.isNotEmpty() && name.trim() == name && ! name.containsAnyOf ("<>:\"/\\|?*"));
        EXPECT_TRUE (names.insert (name.toLowerCase()).second) << "a second preset of that name";
        EXPECT_EQ (findFactoryPreset (name.toUpperCase().toStdString()), &preset);
        EXPECT_TRUE (juce::String (preset.purpose).isNotEmpty());

        // A value outside the range or off the step would silently change on loading.
        TolvexAudioProcessor processor;
        applyFactoryPreset (processor, preset);
        for (const auto& [id, value] : presetValues (processor, preset))
        {
            auto* param = processor.parameters.getParameter (id);
            EXPECT_EQ (processor.parameters.getRawParameterValue (id)->load(),
                       param->getNormalisableRange().snapToLegalValue (value))
                << id;
            EXPECT_NEAR (processor.parameters.getRawParameterValue (id)->load(), value, 1.0e-4f) << id;
        }
        holdingDefaults += holdsDefaults (preset) ? 1 : 0;
    }
    EXPECT_EQ (holdingDefaults, 1) << "exactly one preset holds the defaults";
    EXPECT_EQ (findFactoryPreset ("no such preset"), nullptr);

    // A note label the processor does not know is an error, not the last label.
    auto wrongNote = factoryPresets().front();
    wrongNote.speedSynced = "1/3";
    TolvexAudioProcessor processor;
    EXPECT_THROW (presetValues (processor, wrongNote), std::invalid_argument);
}

// Peaks and distances, printed as the table the README's figures come from.
TEST (FactoryPresets, NoneClipsOnTheDemoAndNoTwoSoundAlike)
{
    const auto dry = morvane::render::synthesiseDemo (demoRate);
    std::vector<std::vector<float>> levels;
    std::printf ("%-22s %10s\n", "preset", "peak dBFS");
    for (const auto& preset : factoryPresets())
    {
        const auto out = renderDemo (dry, preset);
        const auto peakDb = juce::Decibels::gainToDecibels (out.getMagnitude (0, out.getNumSamples()), -200.0f);
        std::printf ("%-22s %10.2f\n", preset.name, (double) peakDb);
        // The plug-in's defaults are what they are (they peak above the limit
        // here): the preset that holds them is the one exception.
        if (! holdsDefaults (preset))
        {
            EXPECT_LE (peakDb, peakLimitDb) << preset.name;
        }
        levels.push_back (bandLevels (out));
    }

    const auto presets = factoryPresets();
    std::printf ("%-22s %-22s %8s\n", "preset", "nearest", "dB apart");
    for (size_t a = 0; a < presets.size(); ++a)
    {
        size_t nearest = a == 0 ? 1 : 0;
        for (size_t b = 0; b < presets.size(); ++b)
            if (b != a && meanDifference (levels[a], levels[b]) < meanDifference (levels[a], levels[nearest]))
                nearest = b;
        const auto distance = meanDifference (levels[a], levels[nearest]);
        std::printf ("%-22s %-22s %8.2f\n", presets[a].name, presets[nearest].name, distance);
        EXPECT_GE (distance, leastDistanceDb) << presets[a].name << " sounds nearly as " << presets[nearest].name;
    }

    // The measure itself tells a small change apart from a distinct preset.
    auto nudged = presets.front();
    nudged.feedback += 2.0f;
    const auto nudgedDistance = meanDifference (levels.front(), bandLevels (renderDemo (dry, nudged)));
    std::printf ("%-22s %-22s %8.2f\n", "(feedback + 2 %)", presets.front().name, nudgedDistance);
    EXPECT_LT (nudgedDistance, leastDistanceDb);
}

// The state files the build ships (the Standalone's "Load a saved state",
// morvane-render --preset FILE): one per preset, each the processor's state
// with the preset's values.
TEST (FactoryPresets, ShippedStateFilesAreTheProcessorsState)
{
    const auto folder = juce::File (MORVANE_PRESETS_DIR).getChildFile ("state");
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), (int) factoryPresets().size());
    for (const auto& preset : factoryPresets())
    {
        TolvexAudioProcessor processor;
        applyFactoryPreset (processor, preset);
        juce::MemoryBlock expected, shipped;
        processor.getStateInformation (expected);
        ASSERT_TRUE (folder.getChildFile (juce::String (preset.name) + ".preset").loadFileAsData (shipped))
            << preset.name;
        EXPECT_EQ (shipped, expected) << preset.name;
    }
}
