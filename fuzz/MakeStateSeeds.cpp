// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the seed corpus of the state fuzzer: blobs saved by the processor in
// a few different states, plus hand-framed variants of the cases that loading
// must handle (partial, unknown elements, lower-case root, odd values).
//   morvane_state_seeds <output folder>

#include "PluginProcessor.h"

#include <iostream>

namespace
{
juce::MemoryBlock frame (const juce::String& text)
{
    juce::MemoryBlock blob;
    juce::MemoryOutputStream out (blob, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    out.flush();
    return blob;
}

juce::String stateText (const juce::String& root, const juce::String& elements)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + root + ">" + elements + "</" + root + ">";
}

juce::MemoryBlock saved (const std::vector<std::pair<juce::String, float>>& values)
{
    TolvexAudioProcessor p;
    for (const auto& [id, value] : values)
    {
        auto* param = p.parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    return blob;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: morvane_state_seeds <output folder>\n";
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    folder.createDirectory();

    const std::vector<std::pair<const char*, juce::MemoryBlock>> seeds {
        { "fresh", saved ({}) },
        { "all-changed", saved ({ { delayID, 123.45f }, { lfoID, 12.34f }, { syncID, 1.0f }, { widthID, 90.5f },
                                  { speedID, 7.25f }, { speedSyncedID, 7.0f }, { feedbackID, 83.21f },
                                  { colorID, 12.5f }, { mixID, 66.66f }, { outputID, -7.5f } }) },
        { "extremes-high", saved ({ { delayID, 200.0f }, { lfoID, 50.0f }, { widthID, 180.0f }, { speedID, 20.0f },
                                    { feedbackID, 100.0f }, { outputID, 24.0f } }) },
        { "extremes-low", saved ({ { lfoID, 0.2f }, { speedSyncedID, 0.0f }, { colorID, 0.0f }, { mixID, 0.0f },
                                   { outputID, -24.0f } }) },
        { "partial", frame (stateText ("PARAMETERS", "<PARAM id=\"mix\" value=\"12.5\"/><PARAM id=\"sync\" value=\"1\"/>")) },
        { "unknown-elements",
          frame (stateText ("PARAMETERS", "<PARAM id=\"legacy\" value=\"3\"/><PARAM id=\"delay\" value=\"20\"/>"
                                          "<EXTRA a=\"1\"><INNER b=\"x &amp; y\"/></EXTRA>")) },
        { "lower-case-root", frame (stateText ("parameters", "<PARAM id=\"output\" value=\"-6\"/>")) },
        { "out-of-range", frame (stateText ("PARAMETERS", "<PARAM id=\"delay\" value=\"500\"/><PARAM id=\"speedSynced\" value=\"-3\"/>"
                                                          "<PARAM id=\"feedback\" value=\"1e38\"/>")) },
        { "non-finite", frame (stateText ("PARAMETERS", "<PARAM id=\"lfo\" value=\"nan\"/><PARAM id=\"speed\" value=\"inf\"/>"
                                                        "<PARAM id=\"width\" value=\"-1e999\"/>")) },
        // Text that is not valid UTF-8 (once read past its end inside JUCE's XML parser).
        { "invalid-utf8", [] { auto blob = frame (stateText ("PARAMETERS", "<PARAM id=\"delay\" value=\"5\"/>XXXX"));
                               auto* text = static_cast<char*> (blob.getData());
                               for (size_t i = blob.getSize() - 18; i < blob.getSize() - 14; ++i)
                                   text[i] = (char) 0xff;
                               return blob; }() },
        // A processing instruction inside an element (once made JUCE's XML parser loop forever).
        { "instruction-in-element", frame (stateText ("PARAMETERS", "<PARAM id=\"lfo\" value=\"50\"/<?xml version=\"1.0\"?>><PARAM id=\"mix\" value=\"5\"/>")) },
        // A hexadecimal character reference cut by the end of the text (once
        // made JUCE's XML parser read past the text's end).
        { "open-hex-reference", frame ("<?xml version=\"1.0\"?><PARAMETERS><PARAM id=\"mix\" value=\"30\"/><OTHER>x<RAM&#x0") },
        { "comments", frame ("<?xml version=\"1.0\"?><!-- by hand --><PARAMETERS><!-- x --><PARAM id=\"mix\" value=\"30\"/></PARAMETERS>") },
        // A parameter connects to any child carrying its id, whatever the tag.
        { "other-tag", frame (stateText ("PARAMETERS", "<PARAC id=\"speed\" value=\"nan\"/><OTHER id=\"mix\" value=\"20\"/>")) },
        // An attribute given twice: the first one counts.
        { "duplicate-attribute", frame (stateText ("PARAMETERS", "<PARAM id=\"speed\" value=\"0.1x\" value=\"0.0\"/>")) },
        { "duplicates", frame (stateText ("PARAMETERS", "<PARAM id=\"mix\" value=\"10\"/><PARAM id=\"mix\" value=\"90\"/>")) },
    };

    for (const auto& [name, blob] : seeds)
    {
        const auto file = folder.getChildFile (juce::String (name) + ".bin");
        if (! file.replaceWithData (blob.getData(), blob.getSize()))
        {
            std::cerr << "cannot write " << file.getFullPathName() << "\n";
            return 1;
        }
    }
    std::cout << "wrote " << seeds.size() << " seeds to " << folder.getFullPathName() << "\n";
    return 0;
}
