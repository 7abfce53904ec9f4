// SPDX-License-Identifier: GPL-3.0-or-later
// How the VST3 wrapper hands the host's buffers to the processor and the
// processed block back (JUCE's ClientRemappedBuffer, which we patch to work
// in the host's output buffers where that is safe), for every way a host may
// pass its buffers: in place, separate, crossed, overlapping. Whatever the
// path, the processor must see each input channel in JUCE's channel order and
// the host must get each processed channel in its own order. Then the same
// for the LV2 wrapper (also patched to work in the host's buffers).

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The SDK's declarations only: its definitions are in the hosting library.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

// The wrappers' shared code, which needs the flag cache declared before it.
#include <juce_audio_processors/utilities/juce_FlagCache.h>

#include <juce_audio_processors/format_types/juce_VST3Common.h>

#include "LilvHost.h"
#include "Lv2UridMap.h"
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr int blockSize = 64;
constexpr double sampleRate = 48000.0;

enum class Connection
{
    inPlace,        // each input is its channel's output
    separate,       // inputs and outputs all apart
    crossed,        // input 0 is output 1's buffer and input 1 is output 0's
    shiftedOverlap, // each input starts 8 samples into its own output
    shiftedBack,    // each input starts 8 samples before its own output
};

struct Case
{
    const char* name;
    juce::AudioChannelSet layout;
    Connection connection;
    bool inHostOutputs; // the processor works in the host's output buffers
};

float inputValue (int vstChannel, int sample) { return (float) (vstChannel * 1000 + sample); }
float processed (float in, int juceChannel) { return in * 2.0f + (float) juceChannel; }

TEST (WrapperBuffers, VST3EveryConnectionGivesTheProcessedBlockInTheHostsOrder)
{
    const Case cases[] {
        { "stereo in place", juce::AudioChannelSet::stereo(), Connection::inPlace, true },
        { "stereo separate", juce::AudioChannelSet::stereo(), Connection::separate, true },
        { "stereo crossed", juce::AudioChannelSet::stereo(), Connection::crossed, false },
        { "stereo shifted overlap", juce::AudioChannelSet::stereo(), Connection::shiftedOverlap, false },
        { "stereo shifted back", juce::AudioChannelSet::stereo(), Connection::shiftedBack, false },
        { "5.1 in place", juce::AudioChannelSet::create5point1(), Connection::inPlace, true },
        { "5.1 separate", juce::AudioChannelSet::create5point1(), Connection::separate, true },
        { "5.1 shifted overlap", juce::AudioChannelSet::create5point1(), Connection::shiftedOverlap, false },
    };

    // Each connection through the full layout checks, and through the path
    // taken while the bus maps are known to match (the host's buffers are
    // still checked per block there, so the same cases must fall back).
    for (const bool mainBusesMatch : { false, true })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.name) + (mainBusesMatch ? ", maps known to match" : ", full checks"));
            const int channels = c.layout.size();
            const juce::ChannelMapping mapping (c.layout);

            // One pool for all the host's buffers: outputs with a gap before each,
            // then the separate inputs.
            std::vector<float> pool ((size_t) (4 * channels + 1) * blockSize, -1.0f);
            std::vector<float*> ins ((size_t) channels), outs ((size_t) channels);
            for (int i = 0; i < channels; ++i)
            {
                outs[(size_t) i] = pool.data() + (size_t) ((2 * i + 1) * blockSize);
                switch (c.connection)
                {
                case Connection::inPlace:
                    ins[(size_t) i] = outs[(size_t) i];
                    break;
                case Connection::separate:
                    ins[(size_t) i] = pool.data() + (size_t) ((2 * channels + 2 * i) * blockSize);
                    break;
                case Connection::crossed:
                    ins[(size_t) i] = nullptr;
                    break;
                case Connection::shiftedOverlap:
                    ins[(size_t) i] = outs[(size_t) i] + 8;
                    break;
                case Connection::shiftedBack:
                    ins[(size_t) i] = outs[(size_t) i] - 8;
                    break;
                }
            }
            if (c.connection == Connection::crossed)
                for (int i = 0; i < channels; ++i)
                    ins[(size_t) i] = outs[(size_t) ((i + 1) % channels)];
            for (int i = 0; i < channels; ++i)
                for (int s = 0; s < blockSize; ++s)
                    ins[(size_t) i][s] = inputValue (i, s);

            Steinberg::Vst::AudioBusBuffers inBus {}, outBus {};
            inBus.numChannels = outBus.numChannels = channels;
            inBus.channelBuffers32 = ins.data();
            outBus.channelBuffers32 = outs.data();
            Steinberg::Vst::ProcessData data {};
            data.numSamples = blockSize;
            data.numInputs = data.numOutputs = 1;
            data.inputs = &inBus;
            data.outputs = &outBus;
            data.symbolicSampleSize = Steinberg::Vst::kSample32;

            std::vector<juce::DynamicChannelMapping> inMap { juce::DynamicChannelMapping { c.layout } };
            std::vector<juce::DynamicChannelMapping> outMap { juce::DynamicChannelMapping { c.layout } };
            inMap.front().setHostActive (true);
            outMap.front().setHostActive (true);
            juce::ClientBufferMapperData<float> mapper;
            mapper.prepare (channels, blockSize);

            {
                juce::ClientRemappedBuffer<float> remapped {
                    mapper, &inMap, &outMap, data, 0, blockSize, mainBusesMatch
                };
                auto& buffer = remapped.buffer;
                ASSERT_EQ (buffer.getNumChannels(), channels);
                ASSERT_EQ (buffer.getNumSamples(), blockSize);
                EXPECT_EQ (mapper.isUsingHostOutputs(), c.inHostOutputs);

                for (int v = 0; v < channels; ++v)
                {
                    const int j = mapping.getJuceChannelForVst3Channel (v);
                    for (int s = 0; s < blockSize; ++s)
                        ASSERT_EQ (buffer.getSample (j, s), inputValue (v, s))
                            << "vst3 channel " << v << ", sample " << s;
                }
                for (int j = 0; j < channels; ++j)
                    for (int s = 0; s < blockSize; ++s)
                        buffer.setSample (j, s, processed (buffer.getSample (j, s), j));
            }

            for (int v = 0; v < channels; ++v)
            {
                const int j = mapping.getJuceChannelForVst3Channel (v);
                for (int s = 0; s < blockSize; ++s)
                    ASSERT_EQ (outs[(size_t) v][s], processed (inputValue (v, s), j))
                        << "vst3 channel " << v << ", sample " << s;
            }
            if (c.connection == Connection::separate)
            {
                for (int v = 0; v < channels; ++v)
                    for (int s = 0; s < blockSize; ++s)
                        ASSERT_EQ (ins[(size_t) v][s], inputValue (v, s)) << "input left untouched";
            }
        }
}

// The wrapper's bus maps say whether they hold one matching main bus each
// way, both active, and keep saying it right as the host switches buses.
TEST (WrapperBuffers, VST3MapsTellWhetherTheMainBusesMatch)
{
    TolvexAudioProcessor processor;
    juce::ClientBufferMapper mapper;
    mapper.updateFromProcessor (processor);
    EXPECT_FALSE (mapper.mainBusesMatch()) << "buses not yet activated by the host";

    mapper.setInputBusHostActive (0, true);
    EXPECT_FALSE (mapper.mainBusesMatch()) << "output bus still inactive";
    mapper.setOutputBusHostActive (0, true);
    EXPECT_TRUE (mapper.mainBusesMatch());

    mapper.setOutputBusHostActive (0, false);
    EXPECT_FALSE (mapper.mainBusesMatch());
    mapper.setOutputBusHostActive (0, true);
    EXPECT_TRUE (mapper.mainBusesMatch());

    // A mono input against the stereo output: the channels differ.
    auto layout = processor.getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    ASSERT_TRUE (processor.setBusesLayout (layout));
    mapper.updateFromProcessor (processor);
    EXPECT_FALSE (mapper.mainBusesMatch());

    layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    ASSERT_TRUE (processor.setBusesLayout (layout));
    mapper.updateFromProcessor (processor);
    EXPECT_TRUE (mapper.mainBusesMatch());

    // The processor's own switch: its input bus disabled.
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::disabled();
    mapper.updateActiveClientBuses (layout);
    EXPECT_FALSE (mapper.mainBusesMatch());
}
} // namespace

//==============================================================================
// The LV2 wrapper, loaded with lilv as a plain LV2 host loads it, with the
// audio ports connected in each of those ways, against the processor run
// in-process on the same blocks: the output must be the same, bit for bit.
namespace
{

// Runs the blocks through an instance whose audio ports are connected as the
// connection says; returns the output, channel after channel. With `moving`,
// the host connects the audio ports anew before every block, in turn in place
// in one part of its memory, apart (outputs in that part, inputs elsewhere),
// and in place in another part, so that both the outputs and only the inputs
// move between blocks.
std::vector<float> runLv2 (LilvBundle& lv2, Connection connection, const std::vector<int>& blocks,
                           const juce::AudioBuffer<float>& input, int prepared, bool moving = false)
{
    UridMap urids;
    const PlainHostFeatures features (urids.feature, prepared);
    auto* instance = lilv_plugin_instantiate (lv2.plugin, sampleRate, features.list());
    if (instance == nullptr)
        return {};

    // Audio buffers: outputs apart, separate inputs after them.
    std::vector<float> pool ((size_t) (12 * prepared + 16), 0.0f);
    float* outs[2] { pool.data() + prepared, pool.data() + 3 * prepared };
    float* ins[2] {};
    for (int i = 0; i < 2; ++i)
    {
        switch (connection)
        {
        case Connection::inPlace:
            ins[i] = outs[i];
            break;
        case Connection::separate:
            ins[i] = pool.data() + (4 + 2 * i) * prepared;
            break;
        case Connection::crossed:
            ins[i] = outs[1 - i];
            break;
        case Connection::shiftedOverlap:
            ins[i] = outs[i] + 8;
            break;
        case Connection::shiftedBack:
            ins[i] = outs[i] - 8;
            break;
        }
    }

    std::vector<uint64_t> control (64), notify (1024);
    std::vector<float> controls (lilv_plugin_get_num_ports (lv2.plugin), 0.0f);
    uint32_t inPorts[2] {}, outPorts[2] {};
    const auto [audioIn, audioOut] = connectPorts (
        lv2, instance,
        [&] (bool isInput, int n, uint32_t index) -> void*
        {
            if (n >= 2)
                return nullptr;
            (isInput ? inPorts : outPorts)[n] = index;
            return isInput ? ins[n] : outs[n];
        },
        control.data(), notify.data(), controls);
    EXPECT_EQ (audioIn, 2);
    EXPECT_EQ (audioOut, 2);

    lilv_instance_activate (instance);
    std::vector<float> result;
    std::vector<float> left, right;
    int position = 0;
    int blockIndex = 0;
    for (const int n : blocks)
    {
        if (moving)
        {
            float* const far = pool.data() + 8 * prepared;
            const int layout = blockIndex++ % 3;
            for (int c = 0; c < 2; ++c)
            {
                outs[c] = (layout == 2 ? far : pool.data()) + (1 + 2 * c) * prepared;
                ins[c] = layout == 1 ? far + (1 + 2 * c) * prepared : outs[c];
                lilv_instance_connect_port (instance, outPorts[c], outs[c]);
                lilv_instance_connect_port (instance, inPorts[c], ins[c]);
            }
        }

        auto* in = reinterpret_cast<LV2_Atom_Sequence*> (control.data());
        in->atom = { (uint32_t) sizeof (LV2_Atom_Sequence_Body), urids.map (LV2_ATOM__Sequence) };
        in->body = { 0, 0 };
        auto* out = reinterpret_cast<LV2_Atom*> (notify.data());
        *out = { (uint32_t) (notify.size() * sizeof (uint64_t) - sizeof (LV2_Atom)), urids.map (LV2_ATOM__Chunk) };

        // The host writes the inputs just before the call (for a crossed or
        // overlapping connection, over what it read from the outputs).
        for (int c = 0; c < 2; ++c)
            std::copy (input.getReadPointer (c, position), input.getReadPointer (c, position) + n, ins[c]);
        lilv_instance_run (instance, (uint32_t) n);
        left.insert (left.end(), outs[0], outs[0] + n);
        right.insert (right.end(), outs[1], outs[1] + n);
        position += n;
    }
    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);
    result = left;
    result.insert (result.end(), right.begin(), right.end());
    return result;
}

std::vector<float> runInProcess (const std::vector<int>& blocks, const juce::AudioBuffer<float>& input, int prepared)
{
    TolvexAudioProcessor p;
    p.setRateAndBufferSizeDetails (sampleRate, prepared);
    p.prepareToPlay (sampleRate, prepared);
    juce::MidiBuffer midi;
    std::vector<float> left, right;
    int position = 0;
    for (const int n : blocks)
    {
        juce::AudioBuffer<float> block (2, n);
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, input, c, position, n);
        p.processBlock (block, midi);
        left.insert (left.end(), block.getReadPointer (0), block.getReadPointer (0) + n);
        right.insert (right.end(), block.getReadPointer (1), block.getReadPointer (1) + n);
        position += n;
    }
    left.insert (left.end(), right.begin(), right.end());
    return left;
}

// Both outputs hold channel after channel of `frames` samples each.
void expectSameOutput (const std::vector<float>& output, const std::vector<float>& expected, int frames)
{
    ASSERT_EQ (output.size(), expected.size());
    for (size_t i = 0; i < output.size(); ++i)
        ASSERT_EQ (output[i], expected[i]) << "sample " << i % (size_t) frames << " of channel " << i / (size_t) frames;
}

TEST (WrapperBuffers, LV2EveryConnectionSoundsLikeTheProcessorInProcess)
{
    constexpr int prepared = 256;
    // Block sizes up to the prepared one, growing and shrinking.
    const std::vector<int> blocks { prepared, 1, 128, 7, 255, prepared, 33, 64, prepared, 2 };
    int total = 0;
    for (const int n : blocks)
        total += n;

    juce::Random random (1214);
    const auto noise = [&random] (int frames)
    {
        juce::AudioBuffer<float> buffer (2, frames);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (c, i, random.nextFloat() - 0.5f);
        return buffer;
    };
    const auto input = noise (total);

    // Flush denormals as a host's audio thread does.
    const juce::ScopedNoDenormals noDenormals;
    const auto expected = runInProcess (blocks, input, prepared);
    LilvBundle lv2 (MORVANE_LV2_BUNDLE, MORVANE_LV2_URI);
    ASSERT_NE (lv2.plugin, nullptr);

    for (const auto& [name, connection] :
         { std::pair { "in place", Connection::inPlace }, std::pair { "separate", Connection::separate },
           std::pair { "crossed", Connection::crossed }, std::pair { "shifted overlap", Connection::shiftedOverlap },
           std::pair { "shifted back", Connection::shiftedBack } })
    {
        SCOPED_TRACE (name);
        expectSameOutput (runLv2 (lv2, connection, blocks, input, prepared), expected, total);
    }

    // A host that connects its buffers anew between blocks: the block must
    // be processed where the ports point now, not where they pointed before.
    // Each length comes twice in a row, so the same length with moved
    // buffers is among the steps.
    std::vector<int> twice;
    for (const int n : blocks)
        twice.insert (twice.end(), { n, n });
    const auto longer = noise (2 * total);
    SCOPED_TRACE ("moving ports");
    expectSameOutput (runLv2 (lv2, Connection::inPlace, twice, longer, prepared, true),
                      runInProcess (twice, longer, prepared), 2 * total);
}
} // namespace
