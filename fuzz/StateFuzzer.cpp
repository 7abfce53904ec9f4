// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for setStateInformation. Every input is loaded into one
// long-lived, prepared processor (as a host would do over a session); after
// each input the processor must still save a well-formed blob whose values
// are finite and in range, that blob must restore the same values, and the
// next block of audio must be finite. Each input also goes through the VST3
// wrapper's state reader, in one read and in pieces, which must load the
// same, and through the LV2 wrapper's state restore as the host's text, raw
// and as a stored blob, which must report success exactly when the processor
// takes the state. Any failure aborts.

#include "Lv2StateRestore.h"
#include "PluginProcessor.h"
#include "Vst3StateReader.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;

TolvexAudioProcessor* processor = nullptr;
juce::AudioBuffer<float>* buffer = nullptr;
int64_t samplePosition = 0;

[[noreturn]] void fail (const char* what, const juce::String& detail = {})
{
    std::fprintf (stderr, "state fuzzer check failed: %s %s\n", what, detail.toRawUTF8());
    std::abort();
}

void checkSavedState (TolvexAudioProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation (blob);

    const auto* bytes = static_cast<const uint8_t*> (blob.getData());
    if (blob.getSize() < 10 || bytes[0] != 0x56 || bytes[1] != 0x43 || bytes[2] != 0x32 || bytes[3] != 0x21)
        fail ("saved blob has no valid header");
    const uint32_t length =
        (uint32_t) bytes[4] | ((uint32_t) bytes[5] << 8) | ((uint32_t) bytes[6] << 16) | ((uint32_t) bytes[7] << 24);
    if (length != blob.getSize() - 9 || bytes[blob.getSize() - 1] != 0)
        fail ("saved blob has a wrong length field or end");

    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    if (xml == nullptr || ! xml->hasTagName ("PARAMETERS"))
        fail ("saved blob does not read back as a state");

    for (auto* param : p.getParameters())
    {
        auto& ranged = *dynamic_cast<juce::RangedAudioParameter*> (param);
        const auto& range = ranged.getNormalisableRange();
        const auto& id = ranged.getParameterID();

        const float current = p.parameters.getRawParameterValue (id)->load();
        if (! std::isfinite (current) || current < range.start || current > range.end)
            fail ("parameter value not finite or out of range:", id + "=" + juce::String (current));

        // The element this parameter connects to on the next load is the last
        // child with its id, whatever its tag; a missing value stands for the
        // default.
        const juce::XmlElement* connected = nullptr;
        for (auto* child : xml->getChildIterator())
            if (child->getStringAttribute ("id") == id)
                connected = child;
        if (connected == nullptr)
            fail ("saved blob has no element for", id);
        if (connected->hasAttribute ("value"))
        {
            const float saved = (float) connected->getDoubleAttribute ("value");
            if (! std::isfinite (saved) || saved < range.start || saved > range.end)
                fail ("saved value not finite or out of range:", id + "=" + connected->getStringAttribute ("value"));
        }
    }

    // What was saved restores the same values.
    TolvexAudioProcessor restored;
    restored.setStateInformation (blob.getData(), (int) blob.getSize());
    for (auto* param : p.getParameters())
    {
        const auto& id = dynamic_cast<juce::RangedAudioParameter*> (param)->getParameterID();
        const float a = p.parameters.getRawParameterValue (id)->load();
        const float b = restored.parameters.getRawParameterValue (id)->load();
        if (a != b)
            fail ("saved blob restores another value for", id + ": " + juce::String (a) + " vs " + juce::String (b));
    }
}

void checkAudio (TolvexAudioProcessor& p)
{
    juce::MidiBuffer midi;
    for (int ch = 0; ch < buffer->getNumChannels(); ++ch)
        for (int i = 0; i < blockSize; ++i)
            buffer->setSample (ch, i, 0.8f * (float) std::sin (0.03 * (double) (samplePosition + i) + ch));
    samplePosition += blockSize;

    p.processBlock (*buffer, midi);

    for (int ch = 0; ch < buffer->getNumChannels(); ++ch)
        for (int i = 0; i < blockSize; ++i)
            if (! std::isfinite (buffer->getSample (ch, i)))
                fail ("audio block not finite after loading the state");
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The parameter tree needs a message manager; this thread becomes the
    // message thread for the whole run.
    juce::MessageManager::getInstance();

    processor = new TolvexAudioProcessor();
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    buffer = new juce::AudioBuffer<float> (2, blockSize);
    vst3reader::initialise();
    lv2restore::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    const bool taken = processor->setStateInformationChecked (data, (int) size);
    checkSavedState (*processor);
    checkAudio (*processor);

    if (const auto difference = vst3reader::loadBothWays (data, size, vst3reader::streamFor (size));
        ! difference.empty())
        fail ("VST3 state reader:", difference);
    if (const auto difference = lv2restore::restore (data, size, taken); ! difference.empty())
        fail ("LV2 state restore:", difference);
    return 0;
}
