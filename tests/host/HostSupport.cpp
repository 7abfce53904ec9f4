// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostSupport.h"

#include "PluginProcessor.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>

namespace host
{
// Fixed text for each Kind. "?" is returned only for values outside the enum.
const char* kindName (Kind kind)
{
    switch (kind)
    {
        case Kind::inProcess: return "inProcess";
        case Kind::vst3: return "VST3";
        case Kind::lv2: return "LV2";
    }
    return "?";
}

namespace
{
// An installed copy named in the environment, or else the bundle the build made.
juce::File bundle (const char* variable, const char* built)
{
    // A variable that is set but empty counts as unset.
    if (const char* path = std::getenv (variable); path != nullptr && *path != '\0')
        return juce::File (juce::String::fromUTF8 (path));
    return juce::File (built);
}
} // namespace

juce::File vst3Bundle() { return bundle ("MORVANE_HOST_VST3_BUNDLE", MORVANE_VST3_BUNDLE); }
juce::File lv2Bundle() { return bundle ("MORVANE_HOST_LV2_BUNDLE", MORVANE_LV2_BUNDLE); }
juce::String lv2Uri() { return MORVANE_LV2_URI; }

namespace
{
juce::VST3PluginFormat& vst3Format()
{
    // Function-local static, so one format object serves every VST3 load.
    static juce::VST3PluginFormat format;
    return format;
}

// JUCE's LV2 host looks in ~/.lv2 and the system folders; main() points HOME
// at an empty folder, and the build folder holding the bundle is added here.
juce::LV2PluginFormat& lv2Format()
{
    // Built on the first call only. The folder containing the LV2 bundle is searched recursively
    // and synchronously (the allowAsync argument is false).
    static auto* format = []
    {
        auto* f = new juce::LV2PluginFormat();
        f->searchPathsForPlugins (juce::FileSearchPath (lv2Bundle().getParentDirectory().getFullPathName()), true, false);
        return f;
    }();
    return *format;
}

// Descriptions are cached under the format name plus path or URI. The map and mutex are shared by
// both formats and every thread, so concurrent first loads scan a bundle only once. A scan that
// finds zero or several types throws and is not cached, so the next call scans again. Every call
// creates a new instance.
std::unique_ptr<juce::AudioProcessor> load (juce::AudioPluginFormat& format, const juce::String& fileOrId,
                                            double sampleRate, int blockSize)
{
    // Scanned once per bundle, as a host keeps the list of plug-ins it found.
    static std::map<juce::String, juce::PluginDescription> scanned;
    static std::mutex scanning;
    const auto description = [&]
    {
        const std::lock_guard<std::mutex> lock (scanning);
        const auto key = format.getName() + ":" + fileOrId;
        if (scanned.count (key) == 0)
        {
            juce::OwnedArray<juce::PluginDescription> types;
            format.findAllTypesForFile (types, fileOrId);
            if (types.size() != 1)
                throw std::runtime_error ((format.getName() + ": expected one plug-in in " + fileOrId + ", found "
                                           + juce::String (types.size()))
                                              .toStdString());
            scanned[key] = *types[0];
        }
        // Copies the description while still holding the lock. The instance is then created
        // outside it.
        return scanned[key];
    }();

    juce::String error;
    auto instance = format.createInstanceFromDescription (description, sampleRate, blockSize, error);
    if (instance == nullptr)
        throw std::runtime_error ((format.getName() + ": cannot load " + fileOrId + ": " + error).toStdString());
    return instance;
}
} // namespace

std::unique_ptr<juce::AudioProcessor> create (Kind kind, double sampleRate, int blockSize)
{
    switch (kind)
    {
        case Kind::inProcess:
        {
            // Only rate and block size are set here; prepare() must still be called before
            // processing.
            auto p = std::make_unique<TolvexAudioProcessor>();
            p->setRateAndBufferSizeDetails (sampleRate, blockSize);
            return p;
        }
        case Kind::vst3: return load (vst3Format(), vst3Bundle().getFullPathName(), sampleRate, blockSize);
        // The LV2 plug-in is found by URI among the descriptions from the search path set in
        // lv2Format.
        case Kind::lv2: return load (lv2Format(), lv2Uri(), sampleRate, blockSize);
    }
    // Reached only for a value outside the enum, returning an empty pointer.
    return {};
}

const std::vector<ParameterSpec>& parameterTable()
{
    // Fields are id, display name, minimum, maximum and default, in plain units.
    static const std::vector<ParameterSpec> table {
        { "delay", "Delay", 0.0f, 200.0f, 0.0f },           { "lfo", "LFO", 0.2f, 50.0f, 4.0f },
        { "sync", "Sync", 0.0f, 1.0f, 0.0f },               { "width", "Width", 0.0f, 180.0f, 0.0f },
        { "speed", "Speed", 0.0f, 20.0f, 0.2f },            { "speedSynced", "Speed Synced", 0.0f, 18.0f, 18.0f },
        { "feedback", "Feedback", 0.0f, 100.0f, 50.0f },    { "color", "Color", 0.0f, 100.0f, 100.0f },
        { "mix", "Mix", 0.0f, 100.0f, 50.0f },              { "output", "Output", -24.0f, 24.0f, 0.0f },
    };
    return table;
}

// Linear search on the display name. For example, "Output" gives the range -24 to 24. An unknown
// name throws.
const ParameterSpec& specFor (const juce::String& name)
{
    for (const auto& spec : parameterTable())
        if (name == spec.name)
            return spec;
    throw std::runtime_error (("no parameter named " + name).toStdString());
}

std::map<juce::String, juce::AudioProcessorParameter*> parametersByName (juce::AudioProcessor& processor)
{
    std::map<juce::String, juce::AudioProcessorParameter*> result;
    for (auto* p : processor.getParameters())
        result[p->getName (1024)] = p;
    return result;
}

float normalisedFor (juce::AudioProcessorParameter&, const juce::String& name, float plain)
{
    const auto& spec = specFor (name);
    // Linear and unclamped. For example, Output at 12 gives (12 + 24) / 48 = 0.75, and a plain
    // value outside the range gives a result outside 0..1. The parameter argument is not used.
    return (plain - spec.minimum) / (spec.maximum - spec.minimum);
}

float plainValue (juce::AudioProcessorParameter& parameter)
{
    // Ranged parameters use their own mapping, which may be skewed or stepped. Any other parameter
    // is mapped linearly from the table; for example, Delay at 0.25 gives 0 + 0.25 × 200 = 50.
    if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (&parameter))
        return ranged->convertFrom0to1 (ranged->getValue());
    const auto& spec = specFor (parameter.getName (1024));
    return spec.minimum + parameter.getValue() * (spec.maximum - spec.minimum);
}

void applySettings (juce::AudioProcessor& processor, const Settings& settings)
{
    auto params = parametersByName (processor);
    for (const auto& [name, plain] : settings)
    {
        auto it = params.find (name);
        if (it == params.end())
            throw std::runtime_error (("no hosted parameter named " + name).toStdString());
        // Each setting must name an existing parameter, or the whole call throws. Settings applied
        // before the failing name stay applied.
        it->second->setValueNotifyingHost (normalisedFor (*it->second, name, plain));
    }
}

void prepare (juce::AudioProcessor& processor, double sampleRate, int blockSize)
{
    // Rate and block size are set first, then prepareToPlay, the order the header describes for a
    // host.
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

void fillSignal (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, juce::int64 offset, double sampleRate)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* out = buffer.getWritePointer (ch, startSample);
        for (int i = 0; i < numSamples; ++i)
        {
            // `n` is the absolute sample index, so two calls with consecutive offsets produce the
            // same samples as one longer call.
            const auto n = offset + i;
            const auto t = (double) n / sampleRate;
            // Cheap deterministic noise: an integer hash of the sample index and channel.
            auto h = (juce::uint32) (n * 2654435761u) ^ ((juce::uint32) ch * 40503u + 17u);
            h ^= h >> 13;
            h *= 0x5bd1e995u;
            h ^= h >> 15;
            // The low 16 bits are scaled to 0..1 and then shifted to the range -0.5..0.5.
            const auto noise = (float) (h & 0xffffu) / 65535.0f - 0.5f;
            // Peak magnitude is at most 0.4 + 0.3 + 0.2 × 0.5 = 0.8, below full scale. The first
            // sine is at 220 Hz on channel 0 and 223 Hz on channel 1.
            out[i] = (float) (0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 + 3.0 * ch) * t)
                              + 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 1375.0 * t))
                     + 0.2f * noise;
        }
    }
}

bool allFinite (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    // A negative count means the whole buffer.
    if (numSamples < 0)
        numSamples = buffer.getNumSamples();
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;
    return true;
}

float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Buffers of different shape give infinity rather than a number.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return std::numeric_limits<float>::infinity();
    float worst = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const auto x = a.getSample (ch, i), y = b.getSample (ch, i);
            // A NaN in only one buffer gives infinity. NaNs in the same place in both count as
            // equal.
            if (std::isnan (x) != std::isnan (y))
                return std::numeric_limits<float>::infinity();
            if (! std::isnan (x))
                worst = std::max (worst, x == y ? 0.0f : std::abs (x - y));
        }
    return worst;
}
} // namespace host
