// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FactoryPresets.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>
#include <vector>

class TolvexAudioProcessor;

namespace morvane::presets
{
// The preset's values by parameter id, in the processor's parameter order, as
// plain values (the synced speed as its note index). Throws std::invalid_argument
// for a note label the processor does not know.
std::vector<std::pair<juce::String, float>> presetValues (const TolvexAudioProcessor& processor,
                                                          const FactoryPreset& preset);

// Sets every parameter of the processor to the preset's value, as a host
// sets a parameter (normalised, notifying the host).
void applyFactoryPreset (TolvexAudioProcessor& processor, const FactoryPreset& preset);

// The preset's name as an LV2 preset URI's last segment: "Slow Jet" -> "slow-jet".
juce::String presetSlug (const FactoryPreset& preset);
} // namespace morvane::presets
