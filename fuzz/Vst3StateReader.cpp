// SPDX-License-Identifier: GPL-3.0-or-later
// JUCE's VST3 wrapper compiled into the fuzzer: its component, created
// directly (no factory, so no plug-in message thread), reads each input from
// a host stream as it does in a host.

// The shared code is built without a plug-in format in the fuzz tree; this
// unit alone compiles the VST3 wrapper.
#undef JucePlugin_Build_VST3
#define JucePlugin_Build_VST3 1
#include <juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp>

#include "HostStream.h"
#include "Vst3StateReader.h"

#include <optional>

namespace vst3reader
{
namespace
{
using HostedComponent = Steinberg::Vst::IComponent;

HostedComponent* whole = nullptr;
HostedComponent* inPieces = nullptr;

std::vector<char> savedState (HostedComponent& component)
{
    morvane::HostStream out;
    component.getState (&out);
    return out.bytes;
}
} // namespace

void initialise()
{
    whole = static_cast<HostedComponent*> (new juce::JuceVST3Component (nullptr));
    inPieces = static_cast<HostedComponent*> (new juce::JuceVST3Component (nullptr));
}

Stream streamFor (size_t size)
{
    constexpr int pieces[] { 1, 2, 7, 64, 4096 };
    return { pieces[size % 5], (int) (size / 5 % 4) };
}

std::string loadBothWays (const uint8_t* data, size_t size, Stream stream)
{
    const std::vector<char> bytes (data, data + size);
    const auto length = (Steinberg::int64) size;
    std::optional<Steinberg::int64> reported;
    switch (stream.reporting)
    {
        case 0: reported = length; break;
        case 1: reported = length / 2; break;
        case 2: reported = length * 2; break;
        default: break;
    }

    morvane::HostStream one (bytes, std::numeric_limits<Steinberg::int32>::max(), length);
    morvane::HostStream pieces (bytes, stream.piece, reported);
    const auto wholeResult = whole->setState (&one);
    const auto piecesResult = inPieces->setState (&pieces);
    if (wholeResult != piecesResult)
        return "setState answered " + std::to_string (piecesResult) + " in pieces, " + std::to_string (wholeResult)
               + " in one read";
    if (savedState (*whole) != savedState (*inPieces))
        return "the state read in pieces of " + std::to_string (stream.piece) + " (size reported: kind "
               + std::to_string (stream.reporting) + ") saves differently from the state read at once";
    return {};
}
} // namespace vst3reader
