// SPDX-License-Identifier: GPL-3.0-or-later
#include "Parameters.h"

const juce::String delayID { "delay" }, delayName { "Delay" };
const juce::String lfoID { "lfo" }, lfoName { "LFO" };
const juce::String syncID { "sync" }, syncName { "Sync" };
const juce::String widthID { "width" }, widthName { "Width" };
const juce::String speedID { "speed" }, speedName { "Speed" };
const juce::String speedSyncedID { "speedSynced" }, speedSyncedName { "Speed Synced" };
const juce::String feedbackID { "feedback" }, feedbackName { "Feedback" };
const juce::String colorID { "color" }, colorName { "Color" };
const juce::String mixID { "mix" }, mixName { "Mix" };
const juce::String outputID { "output" }, outputName { "Output" };
