// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The processor's current parameter values as the reference model takes them.

#include "PluginProcessor.h"
#include "ReferenceFlanger.h"

// Copies the raw values of the processor's ten parameters, as its parameter tree currently holds
// them, into a reference::Parameters, leaving each in its own units.
inline reference::Parameters referenceParameters (TolvexAudioProcessor& p)
{
    const auto value = [&p] (const juce::String& id) { return p.parameters.getRawParameterValue (id)->load(); };

    reference::Parameters r;
    r.delay = value (delayID);
    r.lfo = value (lfoID);
    // Any nonzero raw value counts as the sync switch being on.
    r.sync = value (syncID) != 0.0f;
    r.width = value (widthID);
    r.speed = value (speedID);
    r.speedSynced = value (speedSyncedID);
    r.feedback = value (feedbackID);
    r.color = value (colorID);
    r.mix = value (mixID);
    r.output = value (outputID);
    return r;
}
