// SPDX-License-Identifier: GPL-3.0-or-later
// The built LV2 bundle as a plain LV2 host sees it: loaded with lilv, asked
// for its parameter values with patch:Get on the control input and read back
// as patch:Set messages on the notify output, before and after a state saved
// and restored through the LV2 state interface. Hosts reach the parameters
// through their control ports (Lv2PortTests.cpp); these messages keep working
// for hosts that send them.

#include "LilvHost.h"
#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t blockSize = 256;
constexpr double sampleRate = 48000.0;

// Parameter ids and defaults in their own units, as a host must see them.
struct ParameterDefault
{
    const char* id;
    float value;
};
const std::vector<ParameterDefault> defaults {
    { "delay", 0.0f },        { "lfo", 4.0f },       { "sync", 0.0f },    { "width", 0.0f }, { "speed", 0.2f },
    { "speedSynced", 18.0f }, { "feedback", 50.0f }, { "color", 100.0f }, { "mix", 50.0f },  { "output", 0.0f },
};

std::string propertyUri (const std::string& id) { return std::string (MORVANE_LV2_URI) + ":" + id; }

// The host's URID map (and unmap, which the state interface may use).
class UridMap
{
public:
    LV2_URID map (const char* uri)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) (i + 1);
        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    std::string unmap (LV2_URID urid)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1] : std::string();
    }

    LV2_URID_Map mapFeature { this, [] (LV2_URID_Map_Handle h, const char* uri)
                              { return static_cast<UridMap*> (h)->map (uri); } };
    LV2_URID_Unmap unmapFeature { this,
                                  [] (LV2_URID_Unmap_Handle h, LV2_URID urid) -> const char*
                                  {
                                      auto* self = static_cast<UridMap*> (h);
                                      const std::lock_guard<std::mutex> lock (self->mutex);
                                      return urid >= 1 && urid <= self->uris.size() ? self->uris[urid - 1].c_str()
                                                                                    : nullptr;
                                  } };

private:
    std::mutex mutex;
    std::vector<std::string> uris;
};

// One patch:Set read from the notify output.
struct PatchSet
{
    std::string property;
    float value = 0.0f;
    bool complete = false; // a property URID and a float value
};

// A saved state as the host keeps it: the properties the plug-in stored.
struct SavedState
{
    struct Property
    {
        uint32_t type = 0, flags = 0;
        std::vector<char> value;
    };
    std::map<LV2_URID, Property> properties;
};

// The bundle the build made, loaded as a plain host loads it.
struct Bundle : LilvBundle
{
    Bundle() : LilvBundle (MORVANE_LV2_BUNDLE, MORVANE_LV2_URI) {}
};

// One plug-in instance with every port connected, run block by block.
class Instance
{
public:
    // notifyCapacity: bytes the host gives the notify output per block.
    // connectControlPorts: false for a host that reaches the parameters
    // through patch messages alone.
    Instance (Bundle& bundle, UridMap& urids, uint32_t notifyCapacity = 16384, bool connectControlPorts = true)
        : map (urids)
    {
        maxBlock = (int32_t) blockSize;
        options[0] = { LV2_OPTIONS_INSTANCE,    0,        map.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
                       map.map (LV2_ATOM__Int), &maxBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        features[0] = { LV2_URID__map, &map.mapFeature };
        features[1] = { LV2_URID__unmap, &map.unmapFeature };
        features[2] = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        features[3] = { LV2_OPTIONS__options, options };
        const LV2_Feature* featureList[] = { &features[0], &features[1], &features[2], &features[3], nullptr };

        instance = lilv_plugin_instantiate (bundle.plugin, sampleRate, featureList);
        if (instance == nullptr)
            return;

        control.assign (controlBytes / sizeof (uint64_t), 0);
        notify.assign ((notifyCapacity + sizeof (LV2_Atom) + 7) / sizeof (uint64_t), 0);
        notifyBody = notifyCapacity;

        const auto* audioClass = bundle.uri (LV2_CORE__AudioPort);
        const auto* controlClass = bundle.uri (LV2_CORE__ControlPort);
        const auto* atomClass = bundle.uri (LV2_ATOM__AtomPort);
        const auto* inputClass = bundle.uri (LV2_CORE__InputPort);
        const auto numPorts = lilv_plugin_get_num_ports (bundle.plugin);
        controls.assign (numPorts, 0.0f);
        audio.assign (numPorts, std::vector<float> (blockSize, 0.0f));
        for (uint32_t i = 0; i < numPorts; ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (bundle.plugin, i);
            const bool isInput = lilv_port_is_a (bundle.plugin, port, inputClass);
            void* data = nullptr;
            if (lilv_port_is_a (bundle.plugin, port, audioClass))
            {
                data = audio[i].data();
            }
            else if (lilv_port_is_a (bundle.plugin, port, controlClass))
            {
                controls[i] = portDefault (bundle.plugin, port);
                data = connectControlPorts || ! isInput ? &controls[i] : nullptr;
            }
            else if (lilv_port_is_a (bundle.plugin, port, atomClass))
            {
                data = isInput ? (void*) control.data() : (void*) notify.data();
                ++(isInput ? atomInputs : atomOutputs);
            }
            lilv_instance_connect_port (instance, i, data);
        }
        lv2_atom_forge_init (&forge, &map.mapFeature);
        lilv_instance_activate (instance);
    }

    ~Instance()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }
    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    bool ok() const { return instance != nullptr && atomInputs == 1 && atomOutputs == 1; }

    // Messages for the next block's control input.
    void get (const char* property = nullptr, const char* subject = nullptr)
    {
        pending.push_back ({ Message::get, property != nullptr ? property : "", subject != nullptr ? subject : "", 0 });
    }
    void set (const std::string& id, float value) { pending.push_back ({ Message::set, propertyUri (id), "", value }); }

    // Runs one block with the pending messages; returns the patch:Set
    // messages of its notify output, in order.
    std::vector<PatchSet> run()
    {
        writeControl();
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (notify.data());
        seq->atom.type = 0;
        seq->atom.size = notifyBody;
        lilv_instance_run (instance, blockSize);
        return readNotify();
    }

    SavedState save()
    {
        SavedState state;
        const auto* iface = stateInterface();
        const LV2_Feature* none[] = { nullptr };
        EXPECT_EQ (iface->save (lilv_instance_get_handle (instance), store, &state,
                                LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, none),
                   LV2_STATE_SUCCESS);
        return state;
    }

    void restore (const SavedState& state)
    {
        const auto* iface = stateInterface();
        const LV2_Feature* none[] = { nullptr };
        EXPECT_EQ (iface->restore (lilv_instance_get_handle (instance), retrieve, const_cast<SavedState*> (&state),
                                   LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, none),
                   LV2_STATE_SUCCESS);
    }

    // Bytes of the notify output's sequence the plug-in wrote in the last block.
    uint32_t notifySize() const { return reinterpret_cast<const LV2_Atom_Sequence*> (notify.data())->atom.size; }

private:
    struct Message
    {
        enum Kind
        {
            get,
            set
        } kind;
        std::string property, subject;
        float value;
    };

    const LV2_State_Interface* stateInterface()
    {
        const auto* iface =
            static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
        EXPECT_NE (iface, nullptr);
        return iface;
    }

    static LV2_State_Status store (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type,
                                   uint32_t flags)
    {
        auto& property = static_cast<SavedState*> (handle)->properties[key];
        property.type = type;
        property.flags = flags;
        property.value.assign (static_cast<const char*> (value), static_cast<const char*> (value) + size);
        return LV2_STATE_SUCCESS;
    }

    static const void* retrieve (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        const auto& properties = static_cast<const SavedState*> (handle)->properties;
        const auto it = properties.find (key);
        if (it == properties.end())
            return nullptr;
        *size = it->second.value.size();
        *type = it->second.type;
        *flags = it->second.flags;
        return it->second.value.data();
    }

    void writeControl()
    {
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (control.data()), controlBytes);
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        for (const auto& message : pending)
        {
            lv2_atom_forge_frame_time (&forge, 0);
            LV2_Atom_Forge_Frame object;
            const auto otype = map.map (message.kind == Message::get ? LV2_PATCH__Get : LV2_PATCH__Set);
            lv2_atom_forge_object (&forge, &object, 0, otype);
            if (! message.subject.empty())
            {
                lv2_atom_forge_key (&forge, map.map (LV2_PATCH__subject));
                lv2_atom_forge_urid (&forge, map.map (message.subject.c_str()));
            }
            if (! message.property.empty())
            {
                lv2_atom_forge_key (&forge, map.map (LV2_PATCH__property));
                lv2_atom_forge_urid (&forge, map.map (message.property.c_str()));
            }
            if (message.kind == Message::set)
            {
                lv2_atom_forge_key (&forge, map.map (LV2_PATCH__value));
                lv2_atom_forge_float (&forge, message.value);
            }
            lv2_atom_forge_pop (&forge, &object);
        }
        lv2_atom_forge_pop (&forge, &sequence);
        pending.clear();
    }

    std::vector<PatchSet> readNotify()
    {
        std::vector<PatchSet> result;
        const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*> (notify.data());
        // The plug-in must stay within the space it was given.
        EXPECT_LE (seq->atom.size, notifyBody);
        if (seq->atom.size > notifyBody)
            return result;
        const auto object = map.map (LV2_ATOM__Object), set = map.map (LV2_PATCH__Set);
        const auto urid = map.map (LV2_ATOM__URID), floatType = map.map (LV2_ATOM__Float);
        LV2_ATOM_SEQUENCE_FOREACH (seq, event)
        {
            if (event->body.type != object)
                continue;
            const auto* obj = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (obj->body.otype != set)
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get (obj, map.map (LV2_PATCH__property), &property, map.map (LV2_PATCH__value), &value, 0);
            PatchSet message;
            message.complete =
                property != nullptr && property->type == urid && value != nullptr && value->type == floatType;
            if (message.complete)
            {
                message.property = map.unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
                message.value = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
            }
            result.push_back (message);
        }
        return result;
    }

    static constexpr uint32_t controlBytes = 8192;

    UridMap& map;
    int32_t maxBlock = 0;
    LV2_Options_Option options[2] {};
    LV2_Feature features[4] {};
    LilvInstance* instance = nullptr;
    LV2_Atom_Forge forge {};
    std::vector<uint64_t> control, notify; // 64-bit aligned atom buffers
    uint32_t notifyBody = 0;
    std::vector<float> controls;
    std::vector<std::vector<float>> audio;
    int atomInputs = 0, atomOutputs = 0;
    std::vector<Message> pending;
};

// The messages keyed by parameter id; fails on an incomplete message or one
// for a property that is not a parameter.
std::map<std::string, float> byId (const std::vector<PatchSet>& messages)
{
    std::map<std::string, float> result;
    const auto prefix = std::string (MORVANE_LV2_URI) + ":";
    for (const auto& message : messages)
    {
        EXPECT_TRUE (message.complete) << "a patch:Set without a property URID and a float value";
        EXPECT_EQ (message.property.rfind (prefix, 0), 0u) << message.property;
        if (message.complete)
            result[message.property.substr (prefix.size())] = message.value;
    }
    return result;
}

// Every parameter's default, with the values of `changed` in their place.
std::map<std::string, float> defaultValues (const std::map<std::string, float>& changed = {})
{
    std::map<std::string, float> result;
    for (const auto& parameter : defaults)
        result[parameter.id] = parameter.value;
    for (const auto& [id, value] : changed)
        result[id] = value;
    return result;
}

// Every id of `expected` reported once, with its value (in its own units).
void expectValues (const std::vector<PatchSet>& messages, const std::map<std::string, float>& expected,
                   const char* when)
{
    SCOPED_TRACE (when);
    const auto values = byId (messages);
    EXPECT_EQ (messages.size(), expected.size()) << "one patch:Set per parameter";
    for (const auto& [id, value] : expected)
    {
        const auto it = values.find (id);
        if (it == values.end())
        {
            ADD_FAILURE() << "no patch:Set for " << id;
            continue;
        }
        EXPECT_NEAR (it->second, value, 1.0e-5f * std::max (1.0f, std::abs (value))) << id;
    }
    for (const auto& [id, value] : values)
        EXPECT_TRUE (expected.count (id)) << "unexpected patch:Set for " << id << " = " << value;
}

class Lv2Patch : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE (bundle.plugin, nullptr) << "the bundle does not describe " MORVANE_LV2_URI; }

    // The state an instance saves once the host has set these values
    // through patch:Set.
    SavedState savedWith (const std::map<std::string, float>& values)
    {
        Instance original (bundle, urids);
        EXPECT_TRUE (original.ok());
        for (const auto& [id, value] : values)
            original.set (id, value);
        original.run();
        return original.save();
    }

    Bundle bundle;
    UridMap urids;
};

TEST_F (Lv2Patch, GetWithoutPropertyAnswersEveryParameter)
{
    Instance plugin (bundle, urids);
    ASSERT_TRUE (plugin.ok());
    EXPECT_TRUE (plugin.run().empty()) << "nothing to announce before the host asks";

    plugin.get();
    const auto answer = plugin.run();
    expectValues (answer, defaultValues(), "defaults");
    for (const auto& [id, value] : byId (answer))
        std::printf ("[ figures ] patch:Get answer at the defaults: %s = %g\n", id.c_str(), value);
    EXPECT_TRUE (plugin.run().empty()) << "answered once";

    // A Get naming the plug-in as its subject is the same request.
    plugin.get (nullptr, MORVANE_LV2_URI);
    expectValues (plugin.run(), defaultValues(), "with the plug-in as subject");
}

TEST_F (Lv2Patch, GetWithPropertyAnswersThatParameter)
{
    Instance plugin (bundle, urids);
    ASSERT_TRUE (plugin.ok());
    for (const auto& parameter : defaults)
    {
        plugin.get (propertyUri (parameter.id).c_str());
        expectValues (plugin.run(), { { parameter.id, parameter.value } }, parameter.id);
    }

    // Requests the plug-in cannot answer are ignored.
    const struct
    {
        const char* property;
        const char* subject;
    } ignored[] = {
        { MORVANE_LV2_URI ":noSuchParameter", nullptr },
        { "http://lv2plug.in/ns/ext/parameters#sampleRate", nullptr },
        { nullptr, "http://example.org/another-plugin" },
    };
    for (const auto& request : ignored)
    {
        plugin.get (request.property, request.subject);
        EXPECT_TRUE (plugin.run().empty()) << (request.property != nullptr ? request.property : request.subject);
    }
}

TEST_F (Lv2Patch, GetAnswersWhatTheHostSet)
{
    Instance plugin (bundle, urids);
    ASSERT_TRUE (plugin.ok());
    const std::map<std::string, float> changed {
        { "speed", 3.5f }, { "sync", 1.0f }, { "speedSynced", 7.0f }, { "color", 25.0f }, { "output", -6.0f }
    };
    for (const auto& [id, value] : changed)
        plugin.set (id, value);
    EXPECT_TRUE (plugin.run().empty()) << "the host's own changes are not echoed";

    const auto expected = defaultValues (changed);
    plugin.get();
    expectValues (plugin.run(), expected, "after patch:Set");

    // A Set and a Get in one block: the answer has the new value.
    plugin.set ("mix", 80.0f);
    plugin.get (propertyUri ("mix").c_str());
    expectValues (plugin.run(), { { "mix", 80.0f } }, "Set then Get in one block");
}

TEST_F (Lv2Patch, RestoredStateIsAnnouncedAndAnswered)
{
    const std::map<std::string, float> changed {
        { "delay", 12.5f }, { "lfo", 9.0f }, { "width", 90.0f }, { "feedback", 75.0f }, { "mix", 100.0f }
    };
    const auto saved = savedWith (changed);
    ASSERT_FALSE (saved.properties.empty());
    const auto restoredValues = defaultValues (changed);

    // A session reload: a new instance, the saved state, then blocks. The
    // values the restore changed are announced without being asked for, to a
    // host that reads patch messages (this one has asked for a value once).
    Instance reloaded (bundle, urids);
    ASSERT_TRUE (reloaded.ok());
    EXPECT_TRUE (reloaded.run().empty());
    reloaded.get (propertyUri ("mix").c_str());
    expectValues (reloaded.run(), { { "mix", 50.0f } }, "patch:Get before the restore");
    reloaded.restore (saved);
    expectValues (reloaded.run(), changed, "the block after the restore");
    EXPECT_TRUE (reloaded.run().empty()) << "announced once";
    reloaded.get();
    expectValues (reloaded.run(), restoredValues, "patch:Get after the restore");

    // Restoring over values the host has changed since announces exactly the
    // ones the restore changes back.
    reloaded.set ("delay", 50.0f);
    reloaded.set ("color", 10.0f);
    reloaded.run();
    reloaded.restore (saved);
    expectValues (reloaded.run(), { { "delay", 12.5f }, { "color", 100.0f } }, "restore over host changes");
    reloaded.get();
    expectValues (reloaded.run(), restoredValues, "patch:Get after the second restore");
}

// Which hosts hear of a restore: one that has spoken patch messages, and one
// that has not connected the control ports, get the changed values as
// patch:Set; one that follows the control ports and has never sent a patch
// message gets nothing on the notify output (JUCE's LV2 host queues every
// output event until its UI timer runs, and grows that queue on the audio
// thread). A patch:Get is answered in every case.
TEST_F (Lv2Patch, RestoreAnnouncedOnlyToHostsThatReadPatchMessages)
{
    const std::map<std::string, float> changed { { "delay", 12.5f }, { "feedback", 75.0f }, { "mix", 100.0f } };
    const auto saved = savedWith (changed);
    struct Case
    {
        const char* name;
        bool connectControlPorts, spokePatch;
        bool announced;
    };
    const Case cases[] {
        { "control ports, no patch message", true, false, false },
        { "control ports, a patch:Set before", true, true, true },
        { "no control ports", false, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Instance host (bundle, urids, 16384, c.connectControlPorts);
        ASSERT_TRUE (host.ok());
        if (c.spokePatch)
            host.set ("color", 100.0f); // the default: no change to announce
        EXPECT_TRUE (host.run().empty());
        host.restore (saved);
        const auto messages = host.run();
        if (c.announced)
            expectValues (messages, changed, "the block after the restore");
        else
            EXPECT_TRUE (messages.empty()) << messages.size() << " patch:Set messages";
        EXPECT_TRUE (host.run().empty()) << "at most once";

        const auto restoredValues = defaultValues (changed);
        host.get();
        expectValues (host.run(), restoredValues, "patch:Get after the restore");
    }
}

TEST_F (Lv2Patch, AnswersThatDoNotFitWaitForTheNextBlock)
{
    // Room for the sequence header and three whole patch:Set events of 72
    // bytes, plus 40 bytes that hold only part of a fourth.
    constexpr uint32_t eventBytes = 72, wholeEvents = 3;
    Instance plugin (bundle, urids, (uint32_t) sizeof (LV2_Atom_Sequence) + wholeEvents * eventBytes + 40);
    ASSERT_TRUE (plugin.ok());
    plugin.get();
    std::vector<PatchSet> all;
    for (int block = 0; block < 4; ++block)
    {
        const auto messages = plugin.run();
        EXPECT_LE (messages.size(), wholeEvents) << "block " << block;
        EXPECT_EQ (messages.size(), block < 3 ? wholeEvents : defaults.size() - 3 * wholeEvents) << "block " << block;
        all.insert (all.end(), messages.begin(), messages.end());
    }
    expectValues (all, defaultValues(), "over four blocks");
    EXPECT_TRUE (plugin.run().empty());
}
} // namespace
