// SPDX-License-Identifier: GPL-3.0-or-later
// What a host sees of the built bundles: identity, bus layouts, parameters,
// texts and saved state, for the VST3 and LV2 builds and the in-process
// processor side by side.

#include "FactoryPresets.h"
#include "HostSupport.h"

#include <gtest/gtest.h>

using host::Kind;

namespace
{
class HostedFormat : public ::testing::TestWithParam<Kind>
{
protected:
    void SetUp() override { plugin = host::create (GetParam()); }
    std::unique_ptr<juce::AudioProcessor> plugin;
};

std::string paramName (const ::testing::TestParamInfo<Kind>& info) { return host::kindName (info.param); }

#define MORVANE_ALL_KINDS(suite)                                                                                      \
    INSTANTIATE_TEST_SUITE_P (Host, suite, ::testing::Values (Kind::inProcess, Kind::vst3, Kind::lv2), paramName)

// ---------------------------------------------------------------------------
TEST_P (HostedFormat, IdentityAndHostAnswers)
{
    auto& p = *plugin;
    EXPECT_EQ (p.getName(), "Morvane Analog Flanger");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    // JUCE's VST3 wrapper publishes no program list for a single program, so
    // its host counts none; in-process there is our one program. JUCE's LV2
    // host counts the bundle's presets: the factory presets and the wrapper's
    // entry for that one program.
    const auto factoryPresets = (int) morvane::presets::factoryPresets().size();
    EXPECT_EQ (p.getNumPrograms(), GetParam() == Kind::vst3 ? 0 : GetParam() == Kind::lv2 ? factoryPresets + 1 : 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);

    host::prepare (p, 48000.0, 256);
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    p.releaseResources();

    if (auto* instance = dynamic_cast<juce::AudioPluginInstance*> (&p))
    {
        const auto desc = instance->getPluginDescription();
        EXPECT_EQ (desc.name, "Morvane Analog Flanger");
        EXPECT_EQ (desc.manufacturerName, "Morvane Audio");
        EXPECT_FALSE (desc.isInstrument);
        EXPECT_EQ (desc.numInputChannels, 2);
        EXPECT_EQ (desc.numOutputChannels, 2);
        EXPECT_EQ (desc.pluginFormatName, GetParam() == Kind::vst3 ? "VST3" : "LV2");
    }
}

// ---------------------------------------------------------------------------
// Bus layouts as the wrapper reports them. JUCE's LV2 wrapper publishes one
// fixed port set (two audio inputs, two outputs), so only the stereo pair can
// be expressed there; every other layout is refused by the host itself. In
// VST3 a host may switch any bus off whatever the plug-in says (the wrapper
// then feeds the plug-in silence in its last accepted layout), so a disabled
// bus is accepted there by the protocol.
struct LayoutCase
{
    const char* label;
    juce::AudioChannelSet in, out;
    bool accepted;
};

TEST_P (HostedFormat, BusLayoutsAcceptedAndRejected)
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto disabled = juce::AudioChannelSet::disabled();
    const auto discrete2 = juce::AudioChannelSet::discreteChannels (2);
    const auto leftOnly = juce::AudioChannelSet::channelSetWithChannels ({ juce::AudioChannelSet::left });
    const auto surround = juce::AudioChannelSet::create5point1();

    const std::vector<LayoutCase> cases {
        { "stereo->stereo", stereo, stereo, true },
        { "mono->stereo", mono, stereo, GetParam() != Kind::lv2 },
        { "mono->mono", mono, mono, false },
        { "stereo->mono", stereo, mono, false },
        { "stereo->disabled", stereo, disabled, GetParam() == Kind::vst3 },
        { "disabled->stereo", disabled, stereo, GetParam() == Kind::vst3 },
        { "discrete2->stereo", discrete2, stereo, false },
        { "stereo->discrete2", stereo, discrete2, false },
        { "left->stereo", leftOnly, stereo, false },
        { "5.1->stereo", surround, stereo, false },
        { "stereo->5.1", stereo, surround, false },
    };

    auto& p = *plugin;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted) << host::kindName (GetParam()) << " layout " << c.label;
    }

    // The stereo layout must still be the one in use afterwards.
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
}

// ---------------------------------------------------------------------------
TEST_P (HostedFormat, ParametersInHostOrderWithDefaults)
{
    const auto& table = host::parameterTable();
    std::vector<juce::AudioProcessorParameter*> ours;
    juce::StringArray order;
    for (auto* param : plugin->getParameters())
    {
        const auto name = param->getName (1024);
        order.add (name);
        if (name == "Bypass" && GetParam() != Kind::inProcess)
            continue; // added by the format wrapper, not by us
        ours.push_back (param);
    }
    ASSERT_EQ (ours.size(), table.size()) << "parameters seen: " << order.joinIntoString (", ");

    // The LV2's parameters are its control ports, in port order: the wrapper's
    // bypass ("enabled") port first, then ours in their own order.
    if (GetParam() == Kind::lv2)
        EXPECT_EQ (order[0], "Bypass");
    for (size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ (ours[i]->getName (1024), table[i].name) << "host index " << i;

    for (auto* param : ours)
    {
        const auto name = param->getName (1024);
        const auto& spec = host::specFor (name);
        EXPECT_NEAR (param->getDefaultValue(), (spec.defaultValue - spec.minimum) / (spec.maximum - spec.minimum), 1e-6f)
            << name;
        EXPECT_EQ (param->getValue(), param->getDefaultValue()) << name << " starts at its default";
        EXPECT_TRUE (param->isAutomatable()) << name;

        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (param);
        ASSERT_NE (hosted, nullptr);
        const auto id = hosted->getParameterID();
        if (GetParam() == Kind::lv2) // JUCE's host names a control port "sym:" and its symbol, our id
            EXPECT_TRUE (id.endsWith (":" + juce::String (spec.id))) << name << ": " << id;
        else if (GetParam() == Kind::vst3) // a hash of our id
            EXPECT_TRUE (id.containsOnly ("0123456789")) << name << ": " << id;
        else
            EXPECT_EQ (id, spec.id);
    }
}

// Texts through the host's calls. The VST3 host asks the plug-in for every
// text; JUCE's LV2 host formats numbers itself and knows only the labels the
// Turtle data lists: the sync switch's and the synced speed's note labels
// (its port's scale points).
TEST_P (HostedFormat, ParameterTextsThroughHostCalls)
{
    auto params = host::parametersByName (*plugin);
    auto text = [&] (const char* name, float plain)
    {
        auto* param = params.at (name);
        return param->getText (host::normalisedFor (*param, name, plain), 1024);
    };

    if (GetParam() == Kind::lv2)
    {
        EXPECT_EQ (text ("Sync", 0.0f), "Off");
        EXPECT_EQ (text ("Sync", 1.0f), "On");
        EXPECT_EQ (text ("Delay", 200.0f).getFloatValue(), 200.0f);
        for (const auto& [index, label] : std::vector<std::pair<float, const char*>> {
                 { 0.0f, "1/64 T" }, { 8.0f, "1/16 D" }, { 13.0f, "1/4" }, { 18.0f, "1 BAR" } })
            EXPECT_EQ (text ("Speed Synced", index), label) << "index " << index;
        return;
    }

    EXPECT_EQ (text ("Delay", 200.0f), "200.00");
    EXPECT_EQ (text ("Output", -6.5f), "-6.50");
    EXPECT_EQ (text ("LFO", 4.0f), "4.00");
    EXPECT_EQ (text ("Sync", 0.0f), "Off");
    EXPECT_EQ (text ("Sync", 1.0f), "On");

    // Labels in both directions, including a short maximum length.
    auto* synced = params.at ("Speed Synced");
    const std::vector<std::pair<float, const char*>> labels { { 0.0f, "1/64 T" }, { 8.0f, "1/16 D" }, { 13.0f, "1/4" },
                                                              { 14.0f, "1/4 D" }, { 18.0f, "1 BAR" } };
    for (const auto& [index, label] : labels)
    {
        const auto normalised = index / 18.0f;
        EXPECT_EQ (synced->getText (normalised, 1024), label) << "index " << index;
        // VST3 carries no maximum length: JUCE's VST3 host cuts the plug-in's full text itself.
        if (GetParam() == Kind::inProcess)
        {
            EXPECT_EQ (synced->getText (normalised, 2), label) << "index " << index << " with a maximum length of 2";
        }
        EXPECT_NEAR (synced->getValueForText (label), normalised, 1e-6f) << label;
    }
    for (const char* unknown : { "1/4 d", "1/4T", "", "whatever" })
        EXPECT_NEAR (synced->getValueForText (unknown), 1.0f, 1e-6f) << "'" << unknown << "' reads as 1 BAR";
}

// ---------------------------------------------------------------------------
// State through the host: the format wrapper frames our blob in its own data.
TEST_P (HostedFormat, StateRoundTripIntoFreshInstance)
{
    const host::Settings settings { { "Delay", 12.34f }, { "LFO", 7.5f },  { "Sync", 1.0f },     { "Width", 90.0f },
                                    { "Speed", 3.25f },  { "Speed Synced", 13.0f }, { "Feedback", 81.0f },
                                    { "Color", 22.0f },  { "Mix", 64.0f }, { "Output", -6.5f } };
    host::prepare (*plugin, 44100.0, 512);
    host::applySettings (*plugin, settings);

    // A block lets hosts that hand changes over at process time deliver them.
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    host::fillSignal (buffer, 0, 512, 0, 44100.0);
    plugin->processBlock (buffer, midi);

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    ASSERT_GT (state.getSize(), 9u);

    // Hosted formats report restored values back to the host while processing
    // (LV2 through its output messages), so the fresh instance runs a block.
    auto fresh = host::create (GetParam());
    host::prepare (*fresh, 44100.0, 512);
    fresh->setStateInformation (state.getData(), (int) state.getSize());
    fresh->processBlock (buffer, midi);
    auto restored = host::parametersByName (*fresh);
    for (const auto& [name, plain] : settings)
        EXPECT_NEAR (host::plainValue (*restored.at (name)), plain, 1e-4f) << name << " after restore";

    // And the restored instance saves the same values again.
    juce::MemoryBlock again;
    fresh->getStateInformation (again);
    auto third = host::create (GetParam());
    host::prepare (*third, 44100.0, 512);
    third->setStateInformation (again.getData(), (int) again.getSize());
    third->processBlock (buffer, midi);
    auto thirdParams = host::parametersByName (*third);
    for (const auto& [name, plain] : settings)
        EXPECT_EQ (thirdParams.at (name)->getValue(), restored.at (name)->getValue()) << name << " after a second cycle";
}

// Damaged state data must leave the instance working with its values as they were.
TEST_P (HostedFormat, DamagedStateLeavesValuesAndAudio)
{
    host::prepare (*plugin, 44100.0, 256);
    host::applySettings (*plugin, { { "Feedback", 70.0f }, { "Mix", 30.0f }, { "Output", 3.0f } });
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    plugin->processBlock (buffer, midi);

    juce::MemoryBlock good;
    plugin->getStateInformation (good);
    std::vector<float> before;
    for (auto* param : plugin->getParameters())
        before.push_back (param->getValue());

    std::vector<std::pair<std::string, juce::MemoryBlock>> cases;
    cases.emplace_back ("empty", juce::MemoryBlock());
    cases.emplace_back ("one byte", juce::MemoryBlock (1, true));
    {
        juce::MemoryBlock garbage (4096);
        juce::Random rng (1234);
        for (size_t i = 0; i < garbage.getSize(); ++i)
            garbage[i] = (char) rng.nextInt (256);
        cases.emplace_back ("random garbage", garbage);
    }
    for (auto fraction : { 0.25, 0.5, 0.9 })
        cases.emplace_back ("truncated to " + std::to_string ((int) (fraction * 100)) + "%",
                            juce::MemoryBlock (good.getData(), (size_t) ((double) good.getSize() * fraction)));
    {
        const juce::String foreign = "<?xml version=\"1.0\"?><OTHER><PARAM id=\"mix\" value=\"1\"/></OTHER>";
        juce::MemoryBlock xmlFramed;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (foreign), xmlFramed);
        cases.emplace_back ("foreign root tag", xmlFramed);
    }

    for (const auto& [label, data] : cases)
    {
        plugin->setStateInformation (data.getData(), (int) data.getSize());
        plugin->processBlock (buffer, midi);
        size_t i = 0;
        for (auto* param : plugin->getParameters())
            EXPECT_EQ (param->getValue(), before[i++]) << host::kindName (GetParam()) << ", state '" << label << "': "
                                                       << param->getName (100) << " changed";
        host::fillSignal (buffer, 0, 256, 0, 44100.0);
        plugin->processBlock (buffer, midi);
        EXPECT_TRUE (host::allFinite (buffer)) << label;
    }

    // Still accepts a good state afterwards.
    plugin->setStateInformation (good.getData(), (int) good.getSize());
    EXPECT_NEAR (host::plainValue (*host::parametersByName (*plugin).at ("Feedback")), 70.0f, 1e-4f);
}

MORVANE_ALL_KINDS (HostedFormat);

// JUCE's VST3 wrapper appends a section of its own to our state: a zero word,
// its private data (the Bypass value as a ValueTree), that data's size as a
// 64-bit word and "JUCEPrivateData". On load it strips the section again,
// trusting the size word. A damaged project can carry any size there.
namespace vst3state
{
    struct Section
    {
        juce::MemoryBlock ours, privateData;
    };

    // Splits the component state of a hosted VST3 state into our blob and the
    // wrapper's private data, and the rest of the host's state around it.
    Section split (const juce::MemoryBlock& componentState)
    {
        const juce::String magic = "JUCEPrivateData";
        const auto total = componentState.getSize();
        const auto* bytes = static_cast<const char*> (componentState.getData());
        EXPECT_EQ (juce::String (bytes + total - (size_t) magic.length(), (size_t) magic.length()), magic);
        const auto privateSize =
            (size_t) juce::ByteOrder::littleEndianInt64 (bytes + total - (size_t) magic.length() - 8);
        const auto oursSize = total - (size_t) magic.length() - 8 - privateSize - 8;
        return { juce::MemoryBlock (bytes, oursSize), juce::MemoryBlock (bytes + oursSize + 8, privateSize) };
    }

    juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
    {
        juce::MemoryBlock result;
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
            if (auto* component = xml->getChildByName ("IComponent"))
                result.fromBase64Encoding (component->getAllSubText());
        return result;
    }

    // The host's state with its component state replaced.
    juce::MemoryBlock withComponentState (const juce::MemoryBlock& hostState, const juce::MemoryBlock& component)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        xml->getChildByName ("IComponent")->deleteAllTextElements();
        xml->getChildByName ("IComponent")->addTextElement (component.toBase64Encoding());
        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
        return result;
    }

    juce::MemoryBlock withSection (const juce::MemoryBlock& payload, const juce::MemoryBlock& privateData,
                                   juce::uint64 sizeWord)
    {
        juce::MemoryOutputStream out;
        out.write (payload.getData(), payload.getSize());
        out.writeInt64 (0);
        out.write (privateData.getData(), privateData.getSize());
        out.writeInt64 ((juce::int64) sizeWord);
        out << "JUCEPrivateData";
        return out.getMemoryBlock();
    }
} // namespace vst3state

// Any size word: a size that does not fit in the data means no section, and
// the bytes go to our loader as they are (it reads our blob and ignores what
// follows, or ignores the whole when it cannot read it). None may crash.
TEST (HostedFormatState, WrapperSectionWithAnySizeWord)
{
    using namespace vst3state;
    const host::Settings saved { { "Mix", 12.0f }, { "Width", 45.0f }, { "Feedback", 81.0f } };
    const host::Settings current { { "Mix", 70.0f }, { "Width", 10.0f }, { "Feedback", 20.0f } };

    auto source = host::create (Kind::vst3);
    host::prepare (*source, 44100.0, 256);
    host::applySettings (*source, saved);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    source->processBlock (buffer, midi);
    juce::MemoryBlock hostState;
    source->getStateInformation (hostState);
    const auto section = split (componentState (hostState));
    ASSERT_GT (section.ours.getSize(), 0u);
    ASSERT_GT (section.privateData.getSize(), 0u);

    juce::MemoryBlock unreadable (300);
    unreadable.fillWith ('x');

    for (const bool readable : { true, false })
    {
        const auto& payload = readable ? section.ours : unreadable;
        // Our payload, the zero word, the private data, the size word and the identifier.
        const auto dataSize = (juce::uint64) (payload.getSize() + 8 + section.privateData.getSize() + 8 + 15);
        const std::pair<const char*, juce::uint64> sizeWords[] {
            { "0", 0 },
            { "1", 1 },
            { "the private data's own", section.privateData.getSize() },
            { "the data size", dataSize },
            { "the data size + 1", dataSize + 1 },
            { "2^63", (juce::uint64) 1 << 63 },
            { "2^64 - 1", ~(juce::uint64) 0 },
        };
        for (const auto& [label, sizeWord] : sizeWords)
        {
            const auto what =
                std::string (readable ? "our state" : "unreadable bytes") + " with a size word of " + label;
            auto target = host::create (Kind::vst3);
            host::prepare (*target, 44100.0, 256);
            host::applySettings (*target, current);
            target->processBlock (buffer, midi);

            const auto state = withComponentState (hostState, withSection (payload, section.privateData, sizeWord));
            target->setStateInformation (state.getData(), (int) state.getSize());
            target->processBlock (buffer, midi);

            const auto& expected = readable ? saved : current;
            auto params = host::parametersByName (*target);
            for (const auto& [name, plain] : expected)
                EXPECT_NEAR (host::plainValue (*params.at (name)), plain, 1e-4f) << what << ": " << name;
            EXPECT_EQ (params.at ("Bypass")->getValue(), 0.0f) << what;

            host::fillSignal (buffer, 0, 256, 0, 44100.0);
            target->processBlock (buffer, midi);
            EXPECT_TRUE (host::allFinite (buffer)) << what;
        }
    }
}

// The section as the wrapper writes it still carries the Bypass value.
TEST (HostedFormatState, IntactWrapperSectionStillLoads)
{
    auto source = host::create (Kind::vst3);
    host::prepare (*source, 44100.0, 256);
    host::applySettings (*source, { { "Mix", 33.0f } });
    host::parametersByName (*source).at ("Bypass")->setValueNotifyingHost (1.0f);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    source->processBlock (buffer, midi);
    juce::MemoryBlock hostState;
    source->getStateInformation (hostState);

    auto target = host::create (Kind::vst3);
    host::prepare (*target, 44100.0, 256);
    target->setStateInformation (hostState.getData(), (int) hostState.getSize());
    target->processBlock (buffer, midi);
    auto params = host::parametersByName (*target);
    EXPECT_NEAR (host::plainValue (*params.at ("Mix")), 33.0f, 1e-4f);
    EXPECT_EQ (params.at ("Bypass")->getValue(), 1.0f);
}
} // namespace
