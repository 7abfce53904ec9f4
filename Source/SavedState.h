// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The plug-in's saved state: the parameter tree as XML text in JUCE's binary
// framing (the bytes "VC2!", the text's length as a 32-bit little-endian
// number, the text and a closing zero byte). Hosts keep the blob with their
// projects and hand it back on load, possibly damaged or from another version,
// so everything read from a blob is checked before it reaches a parameter.

// The type of the parameter tree: the root tag of every saved state.
inline const juce::Identifier stateType { "PARAMETERS" };

// Writes the current parameter tree into destData.
void saveState (juce::AudioProcessorValueTreeState& parameters, juce::MemoryBlock& destData);

// The XML of a blob framed as above, or nullptr where there is none: no
// frame, text that cannot be parsed, or text that JUCE's parser cannot read
// safely (such text is never saved). The root tag is not checked.
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes);

// Replaces the parameter tree with the state in a blob and returns true. A
// blob without a state of this plug-in (see readStateXml; a root tag other
// than stateType, in any letter case) changes nothing and returns false.
// Values that are not finite or lie outside their parameter's range are made
// safe first.
bool loadState (juce::AudioProcessorValueTreeState& parameters, const void* data, int sizeInBytes);
