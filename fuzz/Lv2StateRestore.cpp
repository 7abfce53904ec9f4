// SPDX-License-Identifier: GPL-3.0-or-later
// JUCE's LV2 wrapper compiled into the fuzzer: an instance made through its
// descriptor, as a host makes it, restoring each input through its state
// interface.

// The shared code is built without a plug-in format in the fuzz tree; this
// unit alone compiles the LV2 wrapper.
#undef JucePlugin_Build_LV2
#define JucePlugin_Build_LV2 1
#include <juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp>

#include "Lv2StateRestore.h"
#include "Lv2UridMap.h"

namespace lv2restore
{
namespace
{
    UridMap urids;
    const LV2_Feature mapFeature { LV2_URID__map, &urids.feature };
    const LV2_Feature* const features[] { &mapFeature, nullptr };

    const LV2_Descriptor* descriptor = nullptr;
    const LV2_State_Interface* state = nullptr;
    LV2_Handle instance = nullptr;

    // The one value the host keeps for the plug-in, as retrieve hands it back.
    struct Value
    {
        std::string bytes;
        LV2_URID key = 0, type = 0;
    };

    LV2_State_Status store (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type,
                            uint32_t)
    {
        auto& v = *static_cast<Value*> (handle);
        v = { std::string (static_cast<const char*> (value), size), key, type };
        return LV2_STATE_SUCCESS;
    }

    const void* retrieve (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        const auto& v = *static_cast<const Value*> (handle);
        if (key != v.key)
            return nullptr;
        *size = v.bytes.size();
        *type = v.type;
        *flags = LV2_STATE_IS_POD;
        return v.bytes.data();
    }

    Value saved()
    {
        Value v;
        state->save (instance, store, &v, LV2_STATE_IS_POD, features);
        return v;
    }

    LV2_State_Status restoreText (const Value& like, std::string text)
    {
        const Value v { std::move (text), like.key, like.type };
        return state->restore (instance, retrieve, const_cast<Value*> (&v), 0, features);
    }
} // namespace

void initialise()
{
    descriptor = lv2_descriptor (0);
    instance = descriptor->instantiate (descriptor, 48000.0, "", features);
    state = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
}

std::string restore (const uint8_t* data, size_t size, bool taken)
{
    const auto before = saved();
    if (before.bytes.empty())
        return "the instance saved no state";

    // The input as the host's text, as it would come from a damaged file.
    restoreText (before, std::string (reinterpret_cast<const char*> (data), size));
    const auto afterRaw = saved();
    if (restoreText (afterRaw, afterRaw.bytes) != LV2_STATE_SUCCESS)
        return "the state saved after restoring the raw input does not restore";

    // The input as the bytes of a stored state.
    const auto text = juce::MemoryBlock (data, size).toBase64Encoding().toStdString();
    const auto status = restoreText (before, text);
    if ((status == LV2_STATE_SUCCESS) != taken)
        return std::string ("restore answered ") + (status == LV2_STATE_SUCCESS ? "success" : "failure")
               + " for a state the processor " + (taken ? "takes" : "refuses");
    return {};
}
} // namespace lv2restore
