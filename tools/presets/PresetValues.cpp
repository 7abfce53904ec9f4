// SPDX-License-Identifier: GPL-3.0-or-later
#include "PresetValues.h"

#include "PluginProcessor.h"

#include <stdexcept>

namespace morvane::presets
{
// Builds the ten id/value pairs in the order of the return list below. Only the synced speed needs
// a lookup; every other value is copied from the preset as a plain value.
std::vector<std::pair<juce::String, float>> presetValues (const TolvexAudioProcessor& processor,
                                                          const FactoryPreset& preset)
{
    // The synced speed's value is the index of its note label.
    float noteIndex = -1.0f;
    for (size_t i = 0; i < processor.syncNoteNames.size(); ++i)
        if (processor.syncNoteNames[i] == preset.speedSynced)
            noteIndex = (float) i;
    // The -1 sentinel survives only when no note name matched, so a misspelt label fails here
    // before any value is produced.
    if (noteIndex < 0.0f)
        throw std::invalid_argument (std::string ("preset '") + preset.name + "': no note division called '"
                                     + preset.speedSynced + "'");

    return { { delayID, preset.delay },       { lfoID, preset.lfo },     { syncID, preset.sync ? 1.0f : 0.0f },
             { widthID, preset.width },       { speedID, preset.speed }, { speedSyncedID, noteIndex },
             { feedbackID, preset.feedback }, { colorID, preset.color }, { mixID, preset.mix },
             { outputID, preset.output } };
}

// Every value is computed before the first parameter is set, so an unknown note label throws with
// the processor untouched.
void applyFactoryPreset (TolvexAudioProcessor& processor, const FactoryPreset& preset)
{
    for (const auto& [id, value] : presetValues (processor, preset))
    {
        auto* param = processor.parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }
}

// Each character that is not a letter or digit becomes one '-', with no collapsing: "Dotted-Eighth
// Pulse" gives "dotted-eighth-pulse", and "A  B" would give "a--b".
juce::String presetSlug (const FactoryPreset& preset)
{
    juce::String slug;
    for (auto c : juce::String (preset.name).toLowerCase())
        slug << (juce::CharacterFunctions::isLetterOrDigit (c) ? juce::String::charToString (c) : juce::String ("-"));
    return slug;
}
} // namespace morvane::presets
