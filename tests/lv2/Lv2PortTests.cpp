// SPDX-License-Identifier: GPL-3.0-or-later
// The ten parameters as LV2 input control ports, seen by a plain LV2 host
// (lilv): how the bundle describes them, the values a host writes reaching
// the processor (before the first block, and block by block), hosts that pass
// no options and connect no atom port, which of the port values and a
// restored state holds, and the tempo of the time positions a host sends. Audio is compared bit for bit with the
// processor run in-process on the same blocks, its values set as a VST3 host sets them.

#include "PluginProcessor.h"

#include "FixedPlayHead.h"
#include "LilvHost.h"
#include "Lv2UridMap.h"
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/port-props/port-props.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
const std::string stateKey = std::string (MORVANE_LV2_URI) + ":StateString";

// Parameter values in their own units, keyed by parameter ID (= port symbol).
using Values = std::map<std::string, float>;

// Every parameter away from its default (sync off, so the free speed runs).
const Values startValues { { "delay", 3.5f },     { "lfo", 6.0f },    { "width", 90.0f }, { "speed", 1.5f },
                           { "feedback", 70.0f }, { "color", 60.0f }, { "mix", 70.0f },   { "output", -3.0f } };
// The synced sweep at another division.
const Values syncedValues { { "sync", 1.0f }, { "speedSynced", 7.0f }, { "lfo", 10.0f }, { "mix", 100.0f } };

// The bundle under test: the one the build made, or an installed copy named
// by MORVANE_HOST_LV2_BUNDLE (as for the hosting suite).
std::string bundlePath()
{
    const auto* installed = std::getenv ("MORVANE_HOST_LV2_BUNDLE");
    return installed != nullptr && *installed != 0 ? std::string (installed) : std::string (MORVANE_LV2_BUNDLE);
}

struct Bundle : LilvBundle
{
    Bundle() : LilvBundle (bundlePath(), MORVANE_LV2_URI) {}
};

// How the host sets the instance up.
struct HostSetup
{
    std::optional<int32_t> maxBlock = 256; // the maxBlockLength option; none: no options feature at all
    bool connectAtomPorts = true;
    bool passUridMap = true; // without it (and without options) no feature at all, as lv2apply
};

// A host as the simplest LV2 hosts are: every control port connected to a
// float it owns (at the port's default), stereo audio in separate buffers.
class Host
{
public:
    Host (Bundle& b, HostSetup setup = {}) : bundle (b)
    {
        const LV2_Feature mapFeature { LV2_URID__map, &urids.feature };
        const LV2_Feature* mapOnly[] { &mapFeature, nullptr };
        const LV2_Feature* none[] { nullptr };
        if (setup.maxBlock)
            features.emplace (urids.feature, *setup.maxBlock);
        instance = lilv_plugin_instantiate (bundle.plugin, sampleRate,
                                            setup.maxBlock ? features->list() : (setup.passUridMap ? mapOnly : none));
        if (instance == nullptr)
            return;

        auto* audioClass = bundle.uri (LV2_CORE__AudioPort);
        auto* atomClass = bundle.uri (LV2_ATOM__AtomPort);
        auto* inputClass = bundle.uri (LV2_CORE__InputPort);
        const auto numPorts = lilv_plugin_get_num_ports (bundle.plugin);
        controls.assign (numPorts, 0.0f);
        int audioIn = 0, audioOut = 0;
        for (uint32_t i = 0; i < numPorts; ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (bundle.plugin, i);
            const bool isInput = lilv_port_is_a (bundle.plugin, port, inputClass);
            if (lilv_port_is_a (bundle.plugin, port, audioClass))
            {
                (isInput ? audioInPorts : audioOutPorts)[(size_t) (isInput ? audioIn++ : audioOut++) % 2] = i;
            }
            else if (lilv_port_is_a (bundle.plugin, port, atomClass))
            {
                if (setup.connectAtomPorts)
                    lilv_instance_connect_port (instance, i, isInput ? (void*) control.data() : (void*) notify.data());
            }
            else
            {
                controls[i] = portDefault (bundle.plugin, port);
                lilv_instance_connect_port (instance, i, &controls[i]);
            }
        }
        clearControlInput();
    }

    ~Host()
    {
        if (instance != nullptr)
        {
            if (active)
                lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }
    Host (const Host&) = delete;
    Host& operator= (const Host&) = delete;

    bool ok() const { return instance != nullptr; }

    void set (const std::string& symbol, float value) { controls[portIndex (symbol)] = value; }
    void set (const Values& values)
    {
        for (const auto& [symbol, value] : values)
            set (symbol, value);
    }

    void activate()
    {
        lilv_instance_activate (instance);
        active = true;
    }

    // A time position in the control input's sequence for the next block
    // only: the tempo (none: a position without one) and, in full, the rest
    // of what JUCE's LV2 host writes.
    void sendPosition (std::optional<float> bpm, bool full, int64_t frame = 0)
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &urids.feature);
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (control.data()),
                                   control.size() * sizeof (uint64_t));
        LV2_Atom_Forge_Frame sequence, object;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_TIME__Position));
        if (full)
        {
            lv2_atom_forge_key (&forge, urids.map (LV2_TIME__speed));
            lv2_atom_forge_float (&forge, 1.0f);
            lv2_atom_forge_key (&forge, urids.map (LV2_TIME__frame));
            lv2_atom_forge_long (&forge, frame);
            lv2_atom_forge_key (&forge, urids.map (LV2_TIME__bar));
            lv2_atom_forge_long (&forge, frame / 96000);
            lv2_atom_forge_key (&forge, urids.map (LV2_TIME__beat));
            lv2_atom_forge_double (&forge, (double) frame / 24000.0);
            lv2_atom_forge_key (&forge, urids.map (LV2_TIME__beatUnit));
            lv2_atom_forge_int (&forge, 4);
            lv2_atom_forge_key (&forge, urids.map (LV2_TIME__beatsPerBar));
            lv2_atom_forge_float (&forge, 4.0f);
        }
        if (bpm)
        {
            lv2_atom_forge_key (&forge, urids.map (LV2_TIME__beatsPerMinute));
            lv2_atom_forge_float (&forge, *bpm);
        }
        lv2_atom_forge_pop (&forge, &object);
        lv2_atom_forge_pop (&forge, &sequence);
    }

    // One block of `input` (two channels, from sample `start`) into `output`.
    void run (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, int start, int length)
    {
        std::vector<float> ins[2], outs[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            ins[ch].assign (input.getReadPointer (ch) + start, input.getReadPointer (ch) + start + length);
            outs[ch].assign ((size_t) length, 0.0f);
            lilv_instance_connect_port (instance, audioInPorts[(size_t) ch], ins[ch].data());
            lilv_instance_connect_port (instance, audioOutPorts[(size_t) ch], outs[ch].data());
        }
        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (notify.data());
        out->atom = { (uint32_t) (notify.size() * sizeof (uint64_t) - sizeof (LV2_Atom)), 0 };
        lilv_instance_run (instance, (uint32_t) length);
        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, start, outs[ch].data(), length);
        clearControlInput();
    }

    // The plug-in's state as the host saves it (the state interface only).
    std::vector<char> saveState()
    {
        std::vector<char> blob;
        const auto key = urids.map (stateKey.c_str());
        const LV2_Feature* none[] { nullptr };
        struct Target
        {
            std::vector<char>& blob;
            LV2_URID key;
        } target { blob, key };
        stateInterface()->save (
            lilv_instance_get_handle (instance),
            [] (LV2_State_Handle h, uint32_t k, const void* value, size_t size, uint32_t, uint32_t)
            {
                auto* t = static_cast<Target*> (h);
                if (k == t->key)
                    t->blob.assign (static_cast<const char*> (value), static_cast<const char*> (value) + size);
                return LV2_STATE_SUCCESS;
            },
            &target, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, none);
        return blob;
    }

    void restoreState (const std::vector<char>& blob)
    {
        struct Source
        {
            const std::vector<char>& blob;
            LV2_URID key, stringType;
        } source { blob, urids.map (stateKey.c_str()), urids.map (LV2_ATOM__String) };
        const LV2_Feature* none[] { nullptr };
        const auto status = stateInterface()->restore (
            lilv_instance_get_handle (instance),
            [] (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
            {
                auto* s = static_cast<Source*> (h);
                if (key != s->key)
                    return nullptr;
                *size = s->blob.size();
                *type = s->stringType;
                *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                return s->blob.data();
            },
            &source, 0, none);
        EXPECT_EQ (status, LV2_STATE_SUCCESS);
    }

private:
    // An empty sequence on the control input (the notify output gets its
    // room before each block).
    void clearControlInput()
    {
        auto* in = reinterpret_cast<LV2_Atom_Sequence*> (control.data());
        in->atom = { sizeof (LV2_Atom_Sequence_Body), urids.map (LV2_ATOM__Sequence) };
        in->body = { 0, 0 };
    }

    uint32_t portIndex (const std::string& symbol)
    {
        LilvNode* node = lilv_new_string (bundle.world, symbol.c_str());
        const auto* port = lilv_plugin_get_port_by_symbol (bundle.plugin, node);
        lilv_node_free (node);
        EXPECT_NE (port, nullptr) << "no port " << symbol;
        return port != nullptr ? lilv_port_get_index (bundle.plugin, port) : 0;
    }

    const LV2_State_Interface* stateInterface()
    {
        return static_cast<const LV2_State_Interface*> (
            lilv_instance_get_extension_data (instance, LV2_STATE__interface));
    }

    Bundle& bundle;
    UridMap urids;
    std::optional<PlainHostFeatures> features; // where the setup gives a largest block
    LilvInstance* instance = nullptr;
    bool active = false;
    std::vector<float> controls;
    std::array<uint32_t, 2> audioInPorts {}, audioOutPorts {};
    std::vector<uint64_t> control = std::vector<uint64_t> (128), notify = std::vector<uint64_t> (4096);
};

// The processor in-process, its values set through the normalised value as a
// host sets them.
struct Reference
{
    void set (const Values& values)
    {
        for (const auto& [id, value] : values)
        {
            auto* param = processor.parameters.getParameter (id);
            ASSERT_NE (param, nullptr) << id;
            param->setValueNotifyingHost (param->convertTo0to1 (value));
        }
    }

    void prepare (int maxBlock)
    {
        processor.setRateAndBufferSizeDetails (sampleRate, maxBlock);
        processor.prepareToPlay (sampleRate, maxBlock);
    }

    void run (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, int start, int length)
    {
        juce::AudioBuffer<float> block (2, length);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, input, ch, start, length);
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, start, block, ch, 0, length);
    }

    TolvexAudioProcessor processor;
};

// The values a saved state holds, read back through a fresh processor.
Values valuesIn (const std::vector<char>& base64State)
{
    juce::MemoryBlock block;
    block.fromBase64Encoding (juce::String (base64State.data(), base64State.size()));
    TolvexAudioProcessor processor;
    processor.setStateInformation (block.getData(), (int) block.getSize());
    Values values;
    for (auto* param : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            values[ranged->getParameterID().toStdString()] = ranged->convertFrom0to1 (ranged->getValue());
    return values;
}

// A saved state as the build before the control ports wrote it: the
// processor's own state blob, base64 text with its terminating zero.
std::vector<char> stateBlobWith (const Values& values)
{
    Reference reference;
    reference.set (values);
    juce::MemoryBlock block;
    reference.processor.getStateInformation (block);
    const auto text = block.toBase64Encoding();
    return { text.toRawUTF8(), text.toRawUTF8() + text.getNumBytesAsUTF8() + 1 };
}

juce::AudioBuffer<float> testSignal (int numSamples)
{
    juce::AudioBuffer<float> signal (2, numSamples);
    juce::Random random (1234);
    for (int i = 0; i < numSamples; ++i)
    {
        signal.setSample (0, i, 0.5f * std::sin ((float) i * 0.031f) + 0.1f * (random.nextFloat() - 0.5f));
        signal.setSample (1, i, 0.5f * std::sin ((float) i * 0.047f) + 0.1f * (random.nextFloat() - 0.5f));
    }
    return signal;
}

// The same parameters with the same values (up to the rounding of the
// saved decimal text).
void expectValues (const Values& actual, const Values& expected)
{
    ASSERT_EQ (actual.size(), expected.size());
    for (const auto& [id, value] : expected)
    {
        const auto it = actual.find (id);
        ASSERT_NE (it, actual.end()) << id;
        EXPECT_NEAR (it->second, value, 1.0e-5f * std::max (1.0f, std::abs (value))) << id;
    }
}

int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int i = 0; i < a.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            if (a.getSample (ch, i) != b.getSample (ch, i))
                return i;
    return -1;
}

class Lv2Ports : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE (bundle.plugin, nullptr) << "the bundle does not describe " MORVANE_LV2_URI; }

    Bundle bundle;
};

// ---------------------------------------------------------------------------
TEST_F (Lv2Ports, EachParameterIsAnInputControlPortInItsOwnUnits)
{
    struct Expected
    {
        const char* symbol;
        const char* name;
        float minimum, maximum, defaultValue;
        const char* unit;     // units: vocabulary, or none
        const char* property; // toggled, integer, or none
    };
    const Expected table[] {
        { "delay", "Delay", 0.0f, 200.0f, 0.0f, LV2_UNITS__ms, nullptr },
        { "lfo", "LFO", 0.2f, 50.0f, 4.0f, LV2_UNITS__ms, nullptr },
        { "sync", "Sync", 0.0f, 1.0f, 0.0f, nullptr, LV2_CORE__toggled },
        { "width", "Width", 0.0f, 180.0f, 0.0f, LV2_UNITS__degree, nullptr },
        { "speed", "Speed", 0.0f, 20.0f, 0.2f, LV2_UNITS__hz, nullptr },
        { "speedSynced", "Speed Synced", 0.0f, 18.0f, 18.0f, nullptr, LV2_CORE__integer },
        { "feedback", "Feedback", 0.0f, 100.0f, 50.0f, LV2_UNITS__pc, nullptr },
        { "color", "Color", 0.0f, 100.0f, 100.0f, LV2_UNITS__pc, nullptr },
        { "mix", "Mix", 0.0f, 100.0f, 50.0f, LV2_UNITS__pc, nullptr },
        { "output", "Output", -24.0f, 24.0f, 0.0f, LV2_UNITS__db, nullptr },
    };
    auto* plugin = bundle.plugin;
    auto* inputClass = bundle.uri (LV2_CORE__InputPort);
    auto* controlClass = bundle.uri (LV2_CORE__ControlPort);
    auto* unitPredicate = bundle.uri (LV2_UNITS__unit);

    std::vector<uint32_t> indices;
    for (const auto& expected : table)
    {
        SCOPED_TRACE (expected.symbol);
        LilvNode* symbol = lilv_new_string (bundle.world, expected.symbol);
        const auto* port = lilv_plugin_get_port_by_symbol (plugin, symbol);
        lilv_node_free (symbol);
        ASSERT_NE (port, nullptr);
        indices.push_back (lilv_port_get_index (plugin, port));
        EXPECT_TRUE (lilv_port_is_a (plugin, port, inputClass));
        EXPECT_TRUE (lilv_port_is_a (plugin, port, controlClass));

        LilvNode* name = lilv_port_get_name (plugin, port);
        EXPECT_STREQ (lilv_node_as_string (name), expected.name);
        lilv_node_free (name);

        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range (plugin, port, &def, &min, &max);
        ASSERT_TRUE (def != nullptr && min != nullptr && max != nullptr);
        EXPECT_FLOAT_EQ (lilv_node_as_float (def), expected.defaultValue);
        EXPECT_FLOAT_EQ (lilv_node_as_float (min), expected.minimum);
        EXPECT_FLOAT_EQ (lilv_node_as_float (max), expected.maximum);
        for (auto* node : { def, min, max })
            lilv_node_free (node);

        LilvNodes* units = lilv_port_get_value (plugin, port, unitPredicate);
        if (expected.unit != nullptr)
        {
            ASSERT_EQ (lilv_nodes_size (units), 1u);
            EXPECT_STREQ (lilv_node_as_uri (lilv_nodes_get_first (units)), expected.unit);
        }
        else
        {
            EXPECT_EQ (lilv_nodes_size (units), 0u);
        }
        lilv_nodes_free (units);

        for (const auto* property : { LV2_CORE__toggled, LV2_CORE__integer, LV2_CORE__enumeration })
        {
            const bool expectedHere = expected.property != nullptr
                                      && (std::string (property) == expected.property
                                          || (std::string (expected.property) == LV2_CORE__integer
                                              && std::string (property) == LV2_CORE__enumeration));
            EXPECT_EQ (lilv_port_has_property (plugin, port, bundle.uri (property)), expectedHere) << property;
        }
    }
    // In parameter order, one after the other.
    for (size_t i = 1; i < indices.size(); ++i)
        EXPECT_EQ (indices[i], indices[0] + i);

    // The synced speed's nineteen note labels as scale points, by value.
    LilvNode* symbol = lilv_new_string (bundle.world, "speedSynced");
    const auto* synced = lilv_plugin_get_port_by_symbol (plugin, symbol);
    lilv_node_free (symbol);
    LilvScalePoints* points = lilv_port_get_scale_points (plugin, synced);
    std::map<int, std::string> labels;
    LILV_FOREACH (scale_points, i, points)
    {
        const auto* point = lilv_scale_points_get (points, i);
        labels[(int) lilv_node_as_float (lilv_scale_point_get_value (point))] =
            lilv_node_as_string (lilv_scale_point_get_label (point));
    }
    lilv_scale_points_free (points);
    const char* notes[] { "1/64 T", "1/64",   "1/64 D", "1/32 T", "1/32",  "1/32 D", "1/16 T",
                          "1/16",   "1/16 D", "1/8 T",  "1/8",    "1/8 D", "1/4 T",  "1/4",
                          "1/4 D",  "1/2 T",  "1/2",    "1/2 D",  "1 BAR" };
    ASSERT_EQ (labels.size(), 19u);
    for (int i = 0; i < 19; ++i)
        EXPECT_EQ (labels[i], notes[i]) << "scale point " << i;
}

TEST_F (Lv2Ports, HostsNeedNeitherAtomPortsNorOptions)
{
    auto* plugin = bundle.plugin;
    // Parameters are ports now, not patch properties as well.
    for (const auto* predicate :
         { "http://lv2plug.in/ns/ext/patch#writable", "http://lv2plug.in/ns/ext/patch#readable" })
    {
        LilvNodes* listed = lilv_plugin_get_value (plugin, bundle.uri (predicate));
        EXPECT_EQ (lilv_nodes_size (listed), 0u) << predicate;
        lilv_nodes_free (listed);
    }
    // No feature is required (hosts that pass none, like lv2apply, load it).
    LilvNodes* required = lilv_plugin_get_required_features (plugin);
    EXPECT_EQ (lilv_nodes_size (required), 0u);
    lilv_nodes_free (required);

    auto* atomClass = bundle.uri (LV2_ATOM__AtomPort);
    auto* optional = bundle.uri (LV2_CORE__connectionOptional);
    int atomPorts = 0;
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, i);
        if (! lilv_port_is_a (plugin, port, atomClass))
            continue;
        ++atomPorts;
        EXPECT_TRUE (lilv_port_has_property (plugin, port, optional)) << "atom port " << i;
    }
    EXPECT_EQ (atomPorts, 2);
}

// Values written to the ports before activate are where the sound starts,
// exactly as values set on the processor before it is prepared (a VST3 set
// up before activation, morvane-render); a value first written between
// activate and the first block is a change, like one made after a VST3 was
// activated.
TEST_F (Lv2Ports, ValuesBeforeActivateAreTheStartValues)
{
    constexpr int block = 64, numBlocks = 40;
    const auto input = testSignal (block * numBlocks);
    for (const auto* values : { &startValues, &syncedValues })
        for (const bool afterActivate : { false, true })
        {
            SCOPED_TRACE (std::string (values == &startValues ? "free speed" : "synced")
                          + (afterActivate ? ", set after activate" : ", set before activate"));
            Host host (bundle, { block, true });
            ASSERT_TRUE (host.ok());
            Reference reference;
            if (afterActivate)
            {
                host.activate();
                host.set (*values);
                reference.prepare (block);
                reference.set (*values);
            }
            else
            {
                host.set (*values);
                host.activate();
                reference.set (*values);
                reference.prepare (block);
            }
            juce::AudioBuffer<float> a (2, input.getNumSamples()), b (2, input.getNumSamples());
            for (int i = 0; i < numBlocks; ++i)
            {
                host.run (input, a, i * block, block);
                reference.run (input, b, i * block, block);
            }
            EXPECT_EQ (firstDifference (a, b), -1);
        }
}

TEST_F (Lv2Ports, EachPortReachesTheProcessor)
{
    const Values written { { "delay", 12.5f }, { "lfo", 0.2f },         { "sync", 1.0f },     { "width", 180.0f },
                           { "speed", 20.0f }, { "speedSynced", 3.0f }, { "feedback", 0.0f }, { "color", 33.25f },
                           { "mix", 100.0f },  { "output", -24.0f } };
    auto input = testSignal (256);
    juce::AudioBuffer<float> output (2, 256);
    // Each port on its own, then all at once.
    for (const auto& [id, value] : written)
    {
        SCOPED_TRACE (id);
        Host host (bundle);
        ASSERT_TRUE (host.ok());
        host.activate();
        const auto before = valuesIn (host.saveState());
        host.set (id, value);
        host.run (input, output, 0, 256);
        auto expected = before;
        expected[id] = value;
        expectValues (valuesIn (host.saveState()), expected);
    }
    Host host (bundle);
    ASSERT_TRUE (host.ok());
    host.activate();
    host.set (written);
    host.run (input, output, 0, 256);
    expectValues (valuesIn (host.saveState()), written);
}

// A host automating the ports block by block: every block runs with the
// values its ports held, as the processor does with the same values set
// before each block.
TEST_F (Lv2Ports, AutomationAcrossBlocksFollowsThePorts)
{
    constexpr int block = 32, numBlocks = 120;
    const auto input = testSignal (block * numBlocks);
    Host host (bundle, { block, true });
    ASSERT_TRUE (host.ok());
    Reference reference;
    host.set (startValues);
    host.activate();
    reference.set (startValues);
    reference.prepare (block);
    juce::AudioBuffer<float> a (2, input.getNumSamples()), b (2, input.getNumSamples());
    for (int i = 0; i < numBlocks; ++i)
    {
        // Ramps on three values, a switch to sync part-way, held values in between.
        Values values { { "feedback", 70.0f + 0.2f * (float) i },
                        { "width", (float) (i % 60) * 3.0f },
                        { "mix", 100.0f - (float) (i / 4) } };
        if (i == numBlocks / 2)
            values.insert ({ { "sync", 1.0f }, { "speedSynced", 11.0f } });
        host.set (values);
        reference.set (values);
        host.run (input, a, i * block, block);
        reference.run (input, b, i * block, block);
    }
    EXPECT_EQ (firstDifference (a, b), -1);
}

// The tempo of the time positions a host sends, against the processor
// in-process with a play head that reports the same tempo from the same
// block on. Hosts send a position when the transport changes (a jump, a new
// speed or tempo), some in every block; the plug-in keeps the last tempo it
// was sent, and a position without a tempo means the host has none (the
// processor's 120 BPM). The sweep is synced, so any other tempo is heard.
TEST_F (Lv2Ports, TempoOfTheLastTimePositionHolds)
{
    struct Send
    {
        int block;
        std::optional<float> bpm; // none: a position without a tempo
    };
    struct Case
    {
        const char* name;
        std::vector<Send> sends;
        bool everyBlock; // the last position is sent again in every block, in full
    };
    const Case cases[] {
        { "no position at all", {}, false },
        { "one position at the start", { { 0, 132.0f } }, false },
        { "a position in every block", { { 0, 132.0f } }, true },
        { "a new tempo part-way", { { 0, 132.0f }, { 30, 87.5f } }, false },
        { "a new tempo part-way, in every block", { { 0, 132.0f }, { 30, 87.5f } }, true },
        { "a position without a tempo part-way", { { 0, 132.0f }, { 30, std::nullopt } }, false },
        { "a tempo only after a while", { { 25, 140.0f } }, false },
    };
    constexpr int block = 32, numBlocks = 60;
    const auto input = testSignal (block * numBlocks);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Host host (bundle, { block, true });
        ASSERT_TRUE (host.ok());
        Reference reference;
        FixedPlayHead playHead;
        playHead.mode = FixedPlayHead::Mode::noPosition;
        reference.processor.setPlayHead (&playHead);
        host.set (syncedValues);
        host.activate();
        reference.set (syncedValues);
        reference.prepare (block);

        juce::AudioBuffer<float> a (2, input.getNumSamples()), b (2, input.getNumSamples());
        const Send* last = nullptr;
        for (int i = 0; i < numBlocks; ++i)
        {
            const Send* now = nullptr;
            for (const auto& send : c.sends)
                if (send.block == i)
                    now = &send;
            if (now != nullptr)
                last = now;
            if (now != nullptr || (c.everyBlock && last != nullptr))
                host.sendPosition (last->bpm, c.everyBlock, (int64_t) i * block);
            if (last != nullptr)
            {
                playHead.mode = last->bpm ? FixedPlayHead::Mode::tempo : FixedPlayHead::Mode::noTempo;
                playHead.bpm = last->bpm.value_or (0.0f);
            }
            host.run (input, a, i * block, block);
            reference.run (input, b, i * block, block);
        }
        EXPECT_EQ (firstDifference (a, b), -1);
    }
}

// A host that passes neither options nor a maxBlockLength (nor even a URID
// map) and connects no atom port: the plug-in runs, takes its values from the
// ports, and hands blocks longer than it prepared for to the processor in
// pieces.
TEST_F (Lv2Ports, HostWithoutOptionsOrAtomPortsGetsLongBlocksInPieces)
{
    struct Case
    {
        const char* name;
        HostSetup setup;
        int prepared; // the size the processor must have been prepared for
        std::vector<int> blocks;
    };
    const Case cases[] {
        { "no options", { std::nullopt, false, true }, 4096, { 512, 4096, 10000, 1, 8193 } },
        { "no feature at all", { std::nullopt, false, false }, 4096, { 4097, 100 } },
        { "maxBlockLength 64", { 64, false, true }, 64, { 64, 65, 1000, 0, 63, 128 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        int total = 0;
        for (auto n : c.blocks)
            total += n;
        const auto input = testSignal (total);
        Host host (bundle, c.setup);
        ASSERT_TRUE (host.ok());
        Reference reference;
        host.set (startValues);
        host.activate();
        reference.set (startValues);
        reference.prepare (c.prepared);
        juce::AudioBuffer<float> a (2, total), b (2, total);
        int start = 0;
        for (auto n : c.blocks)
        {
            host.run (input, a, start, n);
            for (int piece = 0; piece < n; piece += c.prepared)
                reference.run (input, b, start + piece, std::min (c.prepared, n - piece));
            start += n;
        }
        EXPECT_EQ (firstDifference (a, b), -1);
    }
}

// Which holds when the ports and a restored state differ: the state, over
// port values written before the restore took effect; any port written
// after it, over the state. A state saved before the parameters had ports
// (the blob alone, the ports at their defaults) loads with its values.
TEST_F (Lv2Ports, RestoredStateAgainstPortValues)
{
    const auto saved = stateBlobWith (startValues);
    auto input = testSignal (64);
    juce::AudioBuffer<float> output (2, 64);

    {
        SCOPED_TRACE ("state of the earlier build, ports at their defaults");
        Host host (bundle);
        ASSERT_TRUE (host.ok());
        host.restoreState (saved);
        host.activate();
        host.run (input, output, 0, 64);
        expectValues (valuesIn (host.saveState()), valuesIn (saved));
    }
    {
        SCOPED_TRACE ("ports set, then a state restored, then a port written again");
        Host host (bundle);
        ASSERT_TRUE (host.ok());
        host.activate();
        host.set ("mix", 20.0f);
        host.run (input, output, 0, 64);
        host.set ("feedback", 10.0f); // written but not yet read when the state arrives
        host.restoreState (saved);
        host.run (input, output, 0, 64);
        expectValues (valuesIn (host.saveState()), valuesIn (saved));
        host.set ("mix", 90.0f);
        host.run (input, output, 0, 64);
        auto expected = valuesIn (saved);
        expected["mix"] = 90.0f;
        expectValues (valuesIn (host.saveState()), expected);
    }
}
} // namespace
