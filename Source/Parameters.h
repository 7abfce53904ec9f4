// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ParameterFacts.h"

#include <juce_core/juce_core.h>

#include <string_view>

// Identifiers and display names of the ten host parameters, taken from their
// table (ParameterFacts.h). Every other file names a parameter through these
// or the table, never through a literal: the identifiers are the keys of
// saved projects and must never change.
extern const juce::String delayID, delayName;
extern const juce::String lfoID, lfoName;
extern const juce::String syncID, syncName;
extern const juce::String widthID, widthName;
extern const juce::String speedID, speedName;
extern const juce::String speedSyncedID, speedSyncedName;
extern const juce::String feedbackID, feedbackName;
extern const juce::String colorID, colorName;
extern const juce::String mixID, mixName;
extern const juce::String outputID, outputName;

// A text of the table (an id, a name, a unit or a note label) as a JUCE string.
inline juce::String toJuceString (std::string_view text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}
