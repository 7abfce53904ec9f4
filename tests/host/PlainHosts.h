// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The built bundles opened as the plainest hosts open them: the VST3 through
// the SDK's interfaces alone (its factory, the component and the controller
// connected to each other), the LV2 through lilv and its state interface.
// Include after the VST3 SDK's headers.

#include "HostStream.h"
#include "HostSupport.h"
#include "Lv2UridMap.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <vector>

namespace plainhost
{
using namespace Steinberg;
using Bytes = std::vector<char>;
using juce::VSTComSmartPtr;

//==============================================================================
// The VST3 module opened as a plain SDK host opens it.
class Vst3Module
{
public:
    // Each step that fails returns early and leaves ready() false. Exactly one .so must exist
    // under Contents, and ModuleEntry must succeed before the factory is requested.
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
        auto* getFactory = reinterpret_cast<IPluginFactory*(PLUGIN_API*) ()> (dlsym (handle, "GetPluginFactory"));
        if (entry == nullptr || getFactory == nullptr || ! entry (handle))
            return;
        // Recorded so that the destructor calls ModuleExit only after a successful ModuleEntry.
        entered = true;
        // The `false` adopts the factory pointer without adding another reference.
        factory = VSTComSmartPtr<IPluginFactory> (getFactory(), false);
        if (factory == nullptr)
            return;
        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            PClassInfo info;
            // Takes the audio-effect class; if there were several, the last one found wins.
            if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            {
                std::memcpy (componentId, info.cid, sizeof (TUID));
                hasComponent = true;
            }
        }
    }

    ~Vst3Module()
    {
        // The factory is released before ModuleExit and dlclose, because its code lives in the
        // library being unloaded.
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

inline Vst3Module& vst3Module()
{
    // Opened once per process on first use, and closed when static objects are destroyed.
    static Vst3Module module;
    return module;
}

// One instance: component and controller, connected to each other.
class Vst3Instance
{
public:
    // The component is initialised with no host context, and its class id names the controller to
    // create from the same factory. `ok` is set only after both connection points are linked in
    // both directions.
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
        // Disconnects only when the connection was made. Each object that loaded is then
        // terminated, controller first.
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
        morvane::HostStream out;
        // EXPECT rather than ASSERT, so a failed call still returns whatever bytes were written.
        EXPECT_EQ (component->getState (&out), kResultOk);
        return out.bytes;
    }

    bool ok = false;
    VSTComSmartPtr<Vst::IComponent> component;
    VSTComSmartPtr<Vst::IEditController> controller;
    VSTComSmartPtr<Vst::IConnectionPoint> componentPoint, controllerPoint;
};

// What the plug-in stored, or what the host hands back on restore.
struct Lv2Value
{
    // `key` and `type` are URIDs from this instance's map.
    LV2_URID key = 0, type = 0;
    Bytes bytes;
};

class Lv2Instance
{
public:
    Lv2Instance()
    {
        // An LV2 bundle URI must end with a slash.
        const auto path = host::lv2Bundle().getFullPathName().toStdString() + "/";
        LilvNode* bundle = lilv_new_file_uri (world, nullptr, path.c_str());
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);
        LilvNode* uri = lilv_new_uri (world, host::lv2Uri().toRawUTF8());
        // Only this bundle was loaded into the world, so the plug-in can only come from it.
        const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
        if (plugin == nullptr)
            return;
        // Instantiated at 48000 Hz, with a maximum block of 512 given through the options feature.
        instance = lilv_plugin_instantiate (plugin, 48000.0, features);
        if (instance != nullptr)
            state = static_cast<const LV2_State_Interface*> (
                lilv_instance_get_extension_data (instance, LV2_STATE__interface));
    }

    // The instance is freed before the world it was created from.
    ~Lv2Instance()
    {
        if (instance != nullptr)
            lilv_instance_free (instance);
        lilv_world_free (world);
    }

    // True only when an instance exists and provides the state interface.
    bool ok() const { return state != nullptr; }
    LilvInstance* get() const { return instance; }

    std::vector<Lv2Value> save()
    {
        std::vector<Lv2Value> stored;
        // A captureless lambda converts to the C function pointer LV2 expects. The handle is the
        // `stored` vector.
        const auto store =
            [] (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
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
            // Linear search by key. A key that was not stored returns nullptr, which tells the
            // plug-in the value is absent.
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
    // Declared before `options`, whose initialiser calls `urids.map`. Members are initialised in
    // declaration order, so moving this line below would use an unconstructed map.
    UridMap urids;
    int32_t maxBlock = 512;
    // The second entry of all zeros ends the option list.
    LV2_Options_Option options[2] { { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength),
                                      sizeof (int32_t), urids.map (LV2_ATOM__Int), &maxBlock },
                                    { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
    const LV2_Feature mapFeature { LV2_URID__map, &urids.feature }, optionsFeature { LV2_OPTIONS__options, options },
        boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    // A nullptr ends the feature list.
    const LV2_Feature* features[4] { &mapFeature, &optionsFeature, &boundedFeature, nullptr };
    // Created when the instance is constructed, before `instance` is set, and freed last in the
    // destructor.
    LilvWorld* world = lilv_world_new();
    LilvInstance* instance = nullptr;
    const LV2_State_Interface* state = nullptr;
};

} // namespace plainhost
