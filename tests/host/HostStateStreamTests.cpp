// SPDX-License-Identifier: GPL-3.0-or-later
// Saved state coming back from a host the way hosts really hand it over. A
// VST3 host's stream may answer each read with fewer bytes than asked (files,
// sockets, a host's own chunked storage) and may report a wrong size or none;
// the plug-in must load what the stream holds all the same. The VST3 bundle
// is loaded here as a host written only on the SDK's interfaces loads it (its
// factory, the component and the controller connected to each other), and
// the LV2 bundle through its state interface with the value laid out as
// different hosts keep it.

#include "HostSupport.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The SDK's declarations only: its definitions are in the hosting library.
// The order matters: the SDK's headers, then JUCE's helpers that use them.
// clang-format off
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#include <juce_audio_processors/utilities/juce_FlagCache.h>
#include <juce_audio_processors/format_types/juce_VST3Common.h>
// clang-format on

#include "HostStream.h"
#include "LargestAllocation.h"
#include "PlainHosts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace
{
using namespace Steinberg;
using namespace plainhost;
using morvane::HostStream;

// Values set before saving: four parameters away from their defaults and the
// wrapper's own Bypass, which travels in a section of its own after ours.
const host::Settings savedSettings { { "Delay", 12.34f }, { "Feedback", 81.0f }, { "Mix", 64.0f }, { "Sync", 1.0f } };

// A component state saved through JUCE's own VST3 host, with the values above
// and Bypass on, and the normalised values the host saw.
struct SavedVst3State
{
    Bytes bytes;
    std::map<juce::String, double> values;
};

const SavedVst3State& savedVst3State()
{
    static const SavedVst3State saved = []
    {
        SavedVst3State result;
        auto source = host::create (host::Kind::vst3);
        host::prepare (*source, 44100.0, 256);
        host::applySettings (*source, savedSettings);
        host::parametersByName (*source).at ("Bypass")->setValueNotifyingHost (1.0f);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        source->processBlock (buffer, midi);
        for (const auto& [name, parameter] : host::parametersByName (*source))
            result.values[name] = parameter->getValue();

        // The host keeps the component's state as base64 text in its own XML.
        juce::MemoryBlock hostState, component;
        source->getStateInformation (hostState);
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
            if (auto* element = xml->getChildByName ("IComponent"))
                component.fromBase64Encoding (element->getAllSubText());
        const auto* begin = static_cast<const char*> (component.getData());
        result.bytes.assign (begin, begin + component.getSize());
        return result;
    }();
    return saved;
}

void expectValues (Vst3Instance& instance, const std::map<juce::String, double>& expected, const std::string& what)
{
    const auto actual = instance.values();
    for (const auto& [name, value] : expected)
    {
        const auto it = actual.find (name);
        ASSERT_NE (it, actual.end()) << what << ": no parameter " << name;
        EXPECT_NEAR (it->second, value, 1e-6) << what << ": " << name;
    }
}

enum class Reported
{
    exact,
    tooSmall,
    tooLarge,
    none
};

const char* reportedName (Reported r)
{
    switch (r)
    {
    case Reported::exact:
        return "its size";
    case Reported::tooSmall:
        return "half its size";
    case Reported::tooLarge:
        return "twice its size";
    case Reported::none:
        return "no size";
    }
    return "?";
}

std::optional<int64> reportedSize (Reported r, size_t size)
{
    switch (r)
    {
    case Reported::exact:
        return (int64) size;
    case Reported::tooSmall:
        return (int64) size / 2;
    case Reported::tooLarge:
        return (int64) size * 2;
    case Reported::none:
        return std::nullopt;
    }
    return std::nullopt;
}

// Loads `data` through a stream of that kind into a fresh instance, as a host
// does: the component's setState, then the same stream to the controller's
// setComponentState. Returns setState's result; the controller's must be the
// same.
tresult loadThroughStream (Vst3Instance& instance, const Bytes& data, int32 piece, Reported reported,
                           int* reads = nullptr)
{
    HostStream stream (data, piece, reportedSize (reported, data.size()));
    const auto result = instance.component->setState (&stream);
    if (reads != nullptr)
        *reads = stream.reads;
    stream.seek (0, IBStream::kIBSeekSet, nullptr);
    const auto controllerResult = instance.controller->setComponentState (&stream);
    // (The controller answers a state the component took as the SDK's
    // EditController does, kNotImplemented, as it always has.)
    EXPECT_EQ (controllerResult == kResultFalse, result == kResultFalse)
        << "the component and the controller report the state differently";
    EXPECT_EQ (stream.references, 0) << "the plug-in kept a reference to the host's stream";
    return result;
}

//==============================================================================
// Every piece size a host's stream may give, with every size it may report:
// the values saved come back, and the state saved again is the same, byte for
// byte.
TEST (HostedStateStream, VST3StateInPiecesLoadsWhole)
{
    const auto& saved = savedVst3State();
    const auto size = (int32) saved.bytes.size();
    ASSERT_GT (size, 100) << "no component state from the saving host";
    ASSERT_EQ (saved.values.at ("Bypass"), 1.0);
    std::printf ("[ note ] the saved component state has %d bytes\n", (int) size);

    // Whole, one byte more or less than the state, half, and small pieces.
    const std::vector<std::pair<std::string, int32>> pieces {
        { "one read", std::numeric_limits<int32>::max() },
        { "4096 bytes", 4096 },
        { "size + 1 bytes", size + 1 },
        { "size bytes", size },
        { "size - 1 bytes", size - 1 },
        { "half the size", (size + 1) / 2 },
        { "64 bytes", 64 },
        { "7 bytes", 7 },
        { "1 byte", 1 },
    };

    for (const auto reported : { Reported::exact, Reported::tooSmall, Reported::tooLarge, Reported::none })
        for (const auto& [label, piece] : pieces)
        {
            const auto what = "pieces of " + label + ", reporting " + reportedName (reported);
            Vst3Instance instance;
            ASSERT_TRUE (instance.ok) << "cannot open the VST3 module";
            int reads = 0;
            EXPECT_EQ (loadThroughStream (instance, saved.bytes, piece, reported, &reads), kResultTrue) << what;
            // The stream did give the state in pieces.
            EXPECT_GE ((int64) reads, ((int64) size + piece - 1) / piece) << what;
            expectValues (instance, saved.values, what);
            EXPECT_TRUE (instance.componentState() == saved.bytes) << what << ": the state saved again differs";
        }
}

// A stream holding only the start of a state, cut inside our own data: our
// loader refuses what it cannot read whole, and the instance keeps its
// values, in pieces or not.
TEST (HostedStateStream, VST3TruncatedStateRefusedInPiecesToo)
{
    const auto& saved = savedVst3State();
    Vst3Instance fresh;
    ASSERT_TRUE (fresh.ok);
    const auto defaults = fresh.values();
    const auto defaultState = fresh.componentState();

    for (const auto fraction : { 0.25, 0.5 })
        for (const int32 piece : { std::numeric_limits<int32>::max(), 7 })
            for (const auto reported : { Reported::exact, Reported::none })
            {
                const auto what = "the first " + std::to_string ((int) (fraction * 100)) + "% in pieces of "
                                  + std::to_string (piece) + ", reporting " + reportedName (reported);
                const Bytes part (saved.bytes.begin(),
                                  saved.bytes.begin() + (std::ptrdiff_t) ((double) saved.bytes.size() * fraction));
                Vst3Instance instance;
                ASSERT_TRUE (instance.ok);
                EXPECT_EQ (loadThroughStream (instance, part, piece, reported), kResultFalse) << what;
                expectValues (instance, defaults, what);
                EXPECT_TRUE (instance.componentState() == defaultState) << what;
            }
}

// A state our loader refuses is reported to the host as a failure, by the
// component and the controller alike, and changes nothing; the next state
// that loads is reported as loaded again.
TEST (HostedStateStream, VST3RefusedStateReportedAsFailure)
{
    const auto& saved = savedVst3State();
    juce::MemoryBlock otherRoot;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("OTHERPLUGIN"), otherRoot);
    Bytes wrongMagic = saved.bytes;
    wrongMagic[0] = 'X';
    const std::vector<std::pair<const char*, Bytes>> refused {
        { "bytes that are no state", Bytes (64, 'q') },
        { "another magic number", wrongMagic },
        { "another plug-in's root element",
          Bytes (static_cast<const char*> (otherRoot.getData()),
                 static_cast<const char*> (otherRoot.getData()) + otherRoot.getSize()) },
    };

    Vst3Instance instance;
    ASSERT_TRUE (instance.ok);
    ASSERT_EQ (loadThroughStream (instance, saved.bytes, 4096, Reported::exact), kResultTrue);
    for (const auto& [label, bytes] : refused)
    {
        EXPECT_EQ (loadThroughStream (instance, bytes, 4096, Reported::exact), kResultFalse) << label;
        expectValues (instance, saved.values, label);
        EXPECT_TRUE (instance.componentState() == saved.bytes) << label << ": the state changed";
    }
    EXPECT_EQ (loadThroughStream (instance, saved.bytes, 4096, Reported::exact), kResultTrue)
        << "a good state after a refused one";
}

// The controller keeps no state of its own: it takes its values from the
// processor and reads nothing from the streams a host gives it.
TEST (HostedStateStream, VST3ControllerReadsNothingFromTheHostsStream)
{
    const auto& saved = savedVst3State();
    Vst3Instance instance;
    ASSERT_TRUE (instance.ok);
    ASSERT_EQ (loadThroughStream (instance, saved.bytes, 7, Reported::exact), kResultTrue);

    for (const bool componentState : { true, false })
    {
        HostStream stream (saved.bytes, 7, (int64) saved.bytes.size());
        if (componentState)
            instance.controller->setComponentState (&stream);
        else
            instance.controller->setState (&stream);
        EXPECT_EQ (stream.reads, 0) << (componentState ? "setComponentState" : "setState");
        expectValues (instance, saved.values, componentState ? "setComponentState" : "setState");
    }
}

//==============================================================================
// Our state with the values above, as the LV2 wrapper stores it: one text
// value (the byte count, a dot, the bytes in base64).
std::string savedStateText()
{
    TolvexAudioProcessor source;
    host::applySettings (source, savedSettings);
    juce::MemoryBlock blob;
    source.getStateInformation (blob);
    return blob.toBase64Encoding().toStdString();
}

// The LV2 host hands the whole value to the plug-in's restore at once, as a
// pointer and a size; hosts keep a string value with its terminating zero,
// without it, or padded to the atom's alignment.
TEST (HostedStateStream, LV2RestoreTakesTheValueAsHostsKeepIt)
{
    const auto text = savedStateText();

    Lv2Instance first;
    ASSERT_TRUE (first.ok()) << "cannot instantiate the LV2 bundle";
    const auto stored = first.save();
    ASSERT_EQ (stored.size(), 1u);
    const auto key = stored[0].key, type = stored[0].type;

    // Each layout in a buffer of its own length, so that a read past the
    // value's size is caught by the address sanitizer.
    const Bytes withZero (text.c_str(), text.c_str() + text.size() + 1);
    const Bytes withoutZero (text.begin(), text.end());
    Bytes padded = withZero;
    padded.resize ((padded.size() + 7) / 8 * 8 + 8, '\0');
    const std::vector<std::pair<const char*, Bytes>> layouts { { "with its zero", withZero },
                                                               { "without a zero", withoutZero },
                                                               { "padded with zeros", padded } };

    for (const auto& [label, bytes] : layouts)
    {
        Lv2Instance instance;
        ASSERT_TRUE (instance.ok());
        EXPECT_EQ (instance.restore ({ { key, type, bytes } }), LV2_STATE_SUCCESS) << label;

        const auto again = instance.save();
        ASSERT_EQ (again.size(), 1u) << label;
        EXPECT_TRUE (again[0].bytes == withZero) << label << ": the state saved again differs";

        // The values, read back by the processor built here.
        juce::MemoryBlock restored;
        restored.fromBase64Encoding (juce::String (again[0].bytes.data(), again[0].bytes.size()));
        TolvexAudioProcessor check;
        check.setStateInformation (restored.getData(), (int) restored.getSize());
        auto params = host::parametersByName (check);
        for (const auto& [name, plain] : savedSettings)
            EXPECT_NEAR (host::plainValue (*params.at (name)), plain, 1e-4f) << label << ": " << name;
    }
}

// A damaged session file: the state text as the LV2 wrapper stores it (the
// byte count, a dot, the bytes in base64) with its count or its text
// damaged. Each is refused with an error status, before anything is
// allocated for it: the largest allocation during the restore stays within
// the text's own size. The instance keeps the values it had.
TEST (HostedStateStream, LV2DamagedStateTextRefused)
{
    const auto text = savedStateText();
    const auto body = text.substr (text.find ('.') + 1);
    const auto notAState = juce::MemoryBlock ("not a saved state", 17).toBase64Encoding().toStdString();

    const std::vector<std::pair<const char*, std::string>> damaged {
        { "a negative count", "-1." + body },
        { "a count of 2^32 - 1", "4294967295." + body },
        { "a count beyond 64 bits", "99999999999999999999." + body },
        { "a count of 2^31 - 1", "2147483647." + body },
        { "an empty text", "" },
        { "no dot", body },
        { "no count", "." + body },
        { "a count that is not a number", "12a4." + body },
        { "a count larger than the text holds", std::to_string (body.size()) + "." + body },
        { "the text cut short", text.substr (0, text.size() / 2) },
        { "bytes that are not a saved state", notAState },
    };

    Lv2Instance probe;
    ASSERT_TRUE (probe.ok()) << "cannot instantiate the LV2 bundle";
    const auto key = probe.save().at (0).key, type = probe.save().at (0).type;
    const Bytes good (text.c_str(), text.c_str() + text.size() + 1);

    for (const auto& [label, damagedText] : damaged)
    {
        Lv2Instance instance;
        ASSERT_TRUE (instance.ok());
        ASSERT_EQ (instance.restore ({ { key, type, good } }), LV2_STATE_SUCCESS);
        const auto before = instance.save();

        // The value in a buffer of its own length, without a zero: a read
        // past its end is caught by the address sanitizer.
        const Bytes value (damagedText.begin(), damagedText.end());
        LV2_State_Status status;
        std::size_t largest;
        {
            morvane::LargestAllocation watch;
            status = instance.restore ({ { key, type, value } });
            largest = watch.bytes();
        }
        EXPECT_NE (status, LV2_STATE_SUCCESS) << label;
        EXPECT_LE (largest, value.size() + 64) << label << ": allocated more than the text can hold";
        EXPECT_TRUE (instance.save().at (0).bytes == before.at (0).bytes) << label << ": the values changed";
    }
}
} // namespace
