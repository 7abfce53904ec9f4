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
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#include <juce_audio_processors/utilities/juce_FlagCache.h>
#include <juce_audio_processors/format_types/juce_VST3Common.h>

#include "HostStream.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include "Lv2UridMap.h"

#include <dlfcn.h>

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
using Bytes = std::vector<char>;
using morvane::HostStream;
using juce::VSTComSmartPtr;

// Values set before saving: four parameters away from their defaults and the
// wrapper's own Bypass, which travels in a section of its own after ours.
const host::Settings savedSettings { { "Delay", 12.34f }, { "Feedback", 81.0f }, { "Mix", 64.0f }, { "Sync", 1.0f } };

//==============================================================================
// The VST3 module opened as a plain SDK host opens it.
class Vst3Module
{
public:
    Vst3Module()
    {
        juce::Array<juce::File> found;
        host::vst3Bundle().getChildFile ("Contents").findChildFiles (found, juce::File::findFiles, true, "*.so");
        if (found.size() != 1)
            return;
        handle = dlopen (found.getFirst().getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        auto* entry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry"));
        auto* getFactory = reinterpret_cast<IPluginFactory* (PLUGIN_API*) ()> (dlsym (handle, "GetPluginFactory"));
        if (entry == nullptr || getFactory == nullptr || ! entry (handle))
            return;
        entered = true;
        factory = VSTComSmartPtr<IPluginFactory> (getFactory(), false);
        if (factory == nullptr)
            return;
        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            PClassInfo info;
            if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            {
                std::memcpy (componentId, info.cid, sizeof (TUID));
                hasComponent = true;
            }
        }
    }

    ~Vst3Module()
    {
        factory = nullptr;
        if (entered)
            if (auto* exit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
                exit();
        if (handle != nullptr)
            dlclose (handle);
    }

    bool ready() const { return factory != nullptr && hasComponent; }

    void* handle = nullptr;
    bool entered = false;
    VSTComSmartPtr<IPluginFactory> factory;
    TUID componentId {};
    bool hasComponent = false;
};

Vst3Module& vst3Module()
{
    static Vst3Module module;
    return module;
}

// One instance: component and controller, connected to each other.
class Vst3Instance
{
public:
    Vst3Instance()
    {
        auto& module = vst3Module();
        if (! module.ready() || ! component.loadFrom (module.factory, module.componentId)
            || component->initialize (nullptr) != kResultOk)
            return;
        TUID controllerId {};
        if (component->getControllerClassId (controllerId) != kResultOk
            || ! controller.loadFrom (module.factory, controllerId) || controller->initialize (nullptr) != kResultOk)
            return;
        componentPoint.loadFrom (component);
        controllerPoint.loadFrom (controller);
        if (componentPoint == nullptr || controllerPoint == nullptr)
            return;
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
        ok = true;
    }

    ~Vst3Instance()
    {
        if (ok)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }
        if (controller != nullptr)
            controller->terminate();
        if (component != nullptr)
            component->terminate();
    }

    // The controller's normalised value of each parameter, by title. The
    // controller takes them from the processor when told of a component state.
    std::map<juce::String, double> values()
    {
        std::map<juce::String, double> result;
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            if (controller->getParameterInfo (i, info) == kResultOk)
                result[juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) info.title))] =
                    controller->getParamNormalized (info.id);
        }
        return result;
    }

    Bytes componentState()
    {
        HostStream out;
        EXPECT_EQ (component->getState (&out), kResultOk);
        return out.bytes;
    }

    bool ok = false;
    VSTComSmartPtr<Vst::IComponent> component;
    VSTComSmartPtr<Vst::IEditController> controller;
    VSTComSmartPtr<Vst::IConnectionPoint> componentPoint, controllerPoint;
};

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
        case Reported::exact: return "its size";
        case Reported::tooSmall: return "half its size";
        case Reported::tooLarge: return "twice its size";
        case Reported::none: return "no size";
    }
    return "?";
}

std::optional<int64> reportedSize (Reported r, size_t size)
{
    switch (r)
    {
        case Reported::exact: return (int64) size;
        case Reported::tooSmall: return (int64) size / 2;
        case Reported::tooLarge: return (int64) size * 2;
        case Reported::none: return std::nullopt;
    }
    return std::nullopt;
}

// Loads `data` through a stream of that kind into a fresh instance, as a host
// does: the component's setState, then the same stream to the controller's
// setComponentState. Returns setState's result.
tresult loadThroughStream (Vst3Instance& instance, const Bytes& data, int32 piece, Reported reported, int* reads = nullptr)
{
    HostStream stream (data, piece, reportedSize (reported, data.size()));
    const auto result = instance.component->setState (&stream);
    if (reads != nullptr)
        *reads = stream.reads;
    stream.seek (0, IBStream::kIBSeekSet, nullptr);
    instance.controller->setComponentState (&stream);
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
                loadThroughStream (instance, part, piece, reported);
                expectValues (instance, defaults, what);
                EXPECT_TRUE (instance.componentState() == defaultState) << what;
            }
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
// The LV2 host hands the whole value to the plug-in's restore at once, as a
// pointer and a size; hosts keep a string value with its terminating zero,
// without it, or padded to the atom's alignment.
// What the plug-in stored, or what the host hands back on restore.
struct Lv2Value
{
    LV2_URID key = 0, type = 0;
    Bytes bytes;
};

class Lv2Instance
{
public:
    Lv2Instance()
    {
        const auto path = host::lv2Bundle().getFullPathName().toStdString() + "/";
        LilvNode* bundle = lilv_new_file_uri (world, nullptr, path.c_str());
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);
        LilvNode* uri = lilv_new_uri (world, host::lv2Uri().toRawUTF8());
        const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
        if (plugin == nullptr)
            return;
        instance = lilv_plugin_instantiate (plugin, 48000.0, features);
        if (instance != nullptr)
            state = static_cast<const LV2_State_Interface*> (
                lilv_instance_get_extension_data (instance, LV2_STATE__interface));
    }

    ~Lv2Instance()
    {
        if (instance != nullptr)
            lilv_instance_free (instance);
        lilv_world_free (world);
    }

    bool ok() const { return state != nullptr; }

    std::vector<Lv2Value> save()
    {
        std::vector<Lv2Value> stored;
        const auto store = [] (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
        {
            const auto* bytes = static_cast<const char*> (value);
            static_cast<std::vector<Lv2Value>*> (h)->push_back ({ key, type, Bytes (bytes, bytes + size) });
            return LV2_STATE_SUCCESS;
        };
        EXPECT_EQ (state->save (lilv_instance_get_handle (instance), store, &stored, LV2_STATE_IS_POD, features),
                   LV2_STATE_SUCCESS);
        return stored;
    }

    LV2_State_Status restore (const std::vector<Lv2Value>& values)
    {
        const auto retrieve = [] (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type,
                                  uint32_t* flags) -> const void*
        {
            for (const auto& value : *static_cast<const std::vector<Lv2Value>*> (h))
                if (value.key == key)
                {
                    *size = value.bytes.size();
                    *type = value.type;
                    *flags = LV2_STATE_IS_POD;
                    return value.bytes.data();
                }
            return nullptr;
        };
        return state->restore (lilv_instance_get_handle (instance), retrieve,
                               const_cast<std::vector<Lv2Value>*> (&values), 0, features);
    }

private:
    UridMap urids;
    int32_t maxBlock = 512;
    LV2_Options_Option options[2] { { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength),
                                      sizeof (int32_t), urids.map (LV2_ATOM__Int), &maxBlock },
                                    { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
    const LV2_Feature mapFeature { LV2_URID__map, &urids.feature }, optionsFeature { LV2_OPTIONS__options, options },
        boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[4] { &mapFeature, &optionsFeature, &boundedFeature, nullptr };
    LilvWorld* world = lilv_world_new();
    LilvInstance* instance = nullptr;
    const LV2_State_Interface* state = nullptr;
};

TEST (HostedStateStream, LV2RestoreTakesTheValueAsHostsKeepIt)
{
    // Our state with the values set, as the LV2 wrapper stores it: one text value.
    TolvexAudioProcessor source;
    host::applySettings (source, savedSettings);
    juce::MemoryBlock blob;
    source.getStateInformation (blob);
    const auto text = blob.toBase64Encoding().toStdString();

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
    const std::vector<std::pair<const char*, Bytes>> layouts {
        { "with its zero", withZero }, { "without a zero", withoutZero }, { "padded with zeros", padded }
    };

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
} // namespace
