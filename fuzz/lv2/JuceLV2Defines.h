// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What JUCE generates for an LV2 target: the plug-in's URI, which this tree
// already has among its compile definitions.
#ifndef JucePlugin_LV2URI
    #error "JucePlugin_LV2URI is not defined"
#endif
