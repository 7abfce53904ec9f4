// SPDX-License-Identifier: GPL-3.0-or-later
#include "Parameters.h"

namespace params = morvane::params;

// Each identifier and name is a juce::String made once, at static initialization, from the table's
// text. toJuceString copies exactly the view's bytes as UTF-8, so each string matches its table
// entry character for character.
const juce::String delayID { toJuceString (params::delay.id) }, delayName { toJuceString (params::delay.name) };
const juce::String lfoID { toJuceString (params::lfo.id) }, lfoName { toJuceString (params::lfo.name) };
const juce::String syncID { toJuceString (params::sync.id) }, syncName { toJuceString (params::sync.name) };
const juce::String widthID { toJuceString (params::width.id) }, widthName { toJuceString (params::width.name) };
const juce::String speedID { toJuceString (params::speed.id) }, speedName { toJuceString (params::speed.name) };
// The identifier and the name are separate fields of one table entry, so a display name can change
// without touching the key saved projects use.
const juce::String speedSyncedID { toJuceString (params::speedSynced.id) },
    speedSyncedName { toJuceString (params::speedSynced.name) };
const juce::String feedbackID { toJuceString (params::feedback.id) },
    feedbackName { toJuceString (params::feedback.name) };
const juce::String colorID { toJuceString (params::color.id) }, colorName { toJuceString (params::color.name) };
const juce::String mixID { toJuceString (params::mix.id) }, mixName { toJuceString (params::mix.name) };
// The editor passes outputID to the parameter tree to store typed readout text and to read the
// level back.
const juce::String outputID { toJuceString (params::output.id) }, outputName { toJuceString (params::output.name) };
