// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the same fixed sequences on the processor built into this program or
// on a VST3 bundle loaded through JUCE's hosting, and writes or checks what
// came out, so that two builds of the plug-in (Linux and Windows, each run on
// its own system) can be compared bit for bit.
//
//   morvane_crosscheck render PLUGIN OUT.f32 [--expect REF.f32]
//       every exactness case in turn; raw 32-bit floats, case after case,
//       channel after channel
//   morvane_crosscheck tables OUT.f32 [--expect REF.f32]
//       the LFO's four wave tables and the two peaks, as this build makes them
//   morvane_crosscheck save PLUGIN OUT.state OUT.values
//       a state with every parameter away from its default, and the values
//   morvane_crosscheck reload PLUGIN IN.state OUT.state OUT.values
//           [--expect-state REF.state] [--expect-values REF.values]
//       loads a state, writes the values it gave and the state saved again
//   morvane_crosscheck audio-thread-allocations PLUGIN
//       PLUGIN is the allocation-counting build of the VST3 (AllocationCount.cpp):
//       blocks with parameter changes on new audio threads make no allocation
//       in the plug-in's code
//
// PLUGIN is "in-process" or the path of a .vst3 bundle. Exits 0 when every
// expectation holds, 1 on a difference (described on stderr), 2 on misuse or
// a plug-in that cannot be loaded.

#include "FixedPlayHead.h"
#include "LFO.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

std::unique_ptr<juce::AudioProcessor> create (const juce::String& plugin, double sampleRate, int blockSize)
{
    if (plugin == "in-process")
    {
        auto p = std::make_unique<TolvexAudioProcessor>();
        p->setRateAndBufferSizeDetails (sampleRate, blockSize);
        return p;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, plugin);
    if (types.size() != 1)
        throw std::invalid_argument ("expected one plug-in in " + plugin.toStdString() + ", found "
                                     + std::to_string (types.size()));
    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
    if (instance == nullptr)
        throw std::invalid_argument ("cannot load " + plugin.toStdString() + ": " + error.toStdString());
    return instance;
}

juce::AudioProcessorParameter& parameter (juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* p : processor.getParameters())
        if (p->getName (1024) == name)
            return *p;
    throw std::invalid_argument ("no parameter named " + name.toStdString());
}

// Normalised values, set as a host sets them. Normalised rather than plain so
// that no conversion of the host's own stands between the two builds.
struct Setting
{
    const char* name;
    float normalised;
};

void apply (juce::AudioProcessor& processor, const std::vector<Setting>& settings)
{
    for (const auto& s : settings)
        parameter (processor, s.name).setValueNotifyingHost (s.normalised);
}

// The input: a triangle sweep and integer-hash noise (no library maths, so
// both programs make the same bits), with a stretch of denormal-sized values
// and one of silence.
void fillInput (juce::AudioBuffer<float>& buffer, int start, int count, juce::int64 offset)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* out = buffer.getWritePointer (ch, start);
        for (int i = 0; i < count; ++i)
        {
            const auto n = (juce::uint32) (offset + i);
            auto h = n * 2654435761u ^ ((juce::uint32) ch * 40503u + 17u);
            h ^= h >> 13;
            h *= 0x5bd1e995u;
            h ^= h >> 15;
            const float noise = (float) (h & 0xffffu) / 65535.0f - 0.5f;
            const float period = 97.0f + 13.0f * (float) ch;
            const float ramp = (float) (n % 97u + (juce::uint32) ch * 13u) / period;
            const float triangle = 4.0f * std::abs (ramp - 0.5f) - 1.0f;
            float v = 0.5f * triangle + 0.25f * noise;
            const auto section = n % 24000u;
            if (section >= 20000u && section < 21000u)
                v *= 1.0e-39f; // denormal-sized input
            else if (section >= 21000u && section < 22000u)
                v = 0.0f; // silence: the feedback rings out
            out[i] = v;
        }
    }
}

struct Case
{
    const char* title;
    double sampleRate;
    int inputChannels;
    std::vector<int> blockSizes; // repeated until the length is reached
    int length;
    std::vector<Setting> settings;
    std::vector<Setting> automation; // applied halfway through, at a block boundary
    double bpm = 0.0;                // a playing host at this tempo (0: no play head)
};

// Every control moved, extreme and ordinary values, the rates and block sizes
// hosts use, mono input, tempo sync and automation in the middle of a render.
const std::vector<Case>& cases()
{
    static const std::vector<Case> list {
        { "defaults, 44.1 kHz, blocks of 512", 44100.0, 2, { 512 }, 48000, {}, {} },
        { "deep sweep with feedback, 48 kHz, odd blocks",
          48000.0,
          2,
          { 1, 7, 64, 333, 1024, 5 },
          48000,
          { { "LFO", 0.6f }, { "Speed", 0.35f }, { "Feedback", 0.9f }, { "Width", 1.0f }, { "Mix", 0.5f } },
          { { "Color", 0.0f }, { "Output", 0.75f } } },
        { "long pre-delay, full feedback, 96 kHz",
          96000.0,
          2,
          { 256 },
          60000,
          { { "Delay", 0.8f }, { "LFO", 1.0f }, { "Speed", 1.0f }, { "Feedback", 1.0f }, { "Mix", 1.0f } },
          { { "Delay", 0.1f }, { "Width", 0.5f } } },
        { "mono input, tempo sync, 44.1 kHz",
          44100.0,
          1,
          { 128, 480 },
          48000,
          { { "Sync", 1.0f }, { "Speed Synced", 0.5f }, { "LFO", 0.3f }, { "Width", 0.25f }, { "Output", 0.3f } },
          { { "Speed Synced", 0.1f } },
          133.0 },
        { "fixed comb, dry only then wet only, 22.05 kHz",
          22050.0,
          2,
          { 64 },
          30000,
          { { "Speed", 0.0f }, { "Mix", 0.0f }, { "Color", 0.4f } },
          { { "Mix", 1.0f }, { "Feedback", 0.0f } } },
        { "fast sweep, 192 kHz, large blocks",
          192000.0,
          2,
          { 4096, 1000 },
          96000,
          { { "Speed", 1.0f }, { "LFO", 0.02f }, { "Width", 0.75f }, { "Color", 1.0f }, { "Output", 1.0f } },
          { { "Output", 0.0f } } },
    };
    return list;
}

// One case, fresh instance: its stereo output, left then right.
std::vector<float> renderCase (const juce::String& plugin, const Case& c)
{
    const int maxBlock = *std::max_element (c.blockSizes.begin(), c.blockSizes.end());
    auto processor = create (plugin, c.sampleRate, maxBlock);

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (c.inputChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    if (! processor->setBusesLayout (layout))
        throw std::invalid_argument (std::string ("layout refused for case ") + c.title);

    FixedPlayHead playHead (c.bpm);
    if (c.bpm > 0.0)
        processor->setPlayHead (&playHead);

    apply (*processor, c.settings);
    processor->setRateAndBufferSizeDetails (c.sampleRate, maxBlock);
    processor->prepareToPlay (c.sampleRate, maxBlock);

    std::vector<float> out ((size_t) c.length * 2);
    juce::AudioBuffer<float> buffer (2, maxBlock);
    juce::MidiBuffer midi;
    bool automated = false;
    size_t nextSize = 0;
    for (int done = 0; done < c.length;)
    {
        if (! automated && done >= c.length / 2)
        {
            apply (*processor, c.automation);
            automated = true;
        }
        const int n = std::min (c.blockSizes[nextSize++ % c.blockSizes.size()], c.length - done);
        buffer.setSize (2, n, false, false, true);
        buffer.clear();
        juce::AudioBuffer<float> input (buffer.getArrayOfWritePointers(), c.inputChannels, n);
        fillInput (input, 0, n, done);
        processor->processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            std::memcpy (out.data() + (size_t) ch * (size_t) c.length + (size_t) done, buffer.getReadPointer (ch),
                         (size_t) n * sizeof (float));
        done += n;
    }
    processor->releaseResources();
    processor->setPlayHead (nullptr);
    return out;
}

juce::MemoryBlock readFile (const juce::String& path)
{
    juce::MemoryBlock data;
    if (! juce::File (path).loadFileAsData (data))
        throw std::invalid_argument ("cannot read " + path.toStdString());
    return data;
}

void writeFile (const juce::String& path, const void* data, size_t size)
{
    juce::File file (path);
    file.deleteFile();
    if (! file.replaceWithData (data, size) && size > 0)
        throw std::invalid_argument ("cannot write " + path.toStdString());
}

std::uint32_t bitsOf (float f)
{
    std::uint32_t b;
    std::memcpy (&b, &f, sizeof b);
    return b;
}

int render (const juce::String& plugin, const juce::String& outPath, const juce::String& expectPath)
{
    std::vector<float> all;
    std::vector<std::pair<const Case*, size_t>> starts;
    for (const auto& c : cases())
    {
        starts.emplace_back (&c, all.size());
        const auto out = renderCase (plugin, c);
        all.insert (all.end(), out.begin(), out.end());
    }
    writeFile (outPath, all.data(), all.size() * sizeof (float));
    if (expectPath.isEmpty())
        return 0;

    const auto expected = readFile (expectPath);
    if (expected.getSize() != all.size() * sizeof (float))
        throw Failure ("output has " + std::to_string (all.size() * sizeof (float)) + " bytes, the reference "
                       + std::to_string (expected.getSize()));
    const auto* ref = static_cast<const float*> (expected.getData());
    int failures = 0;
    for (size_t k = 0; k < starts.size(); ++k)
    {
        const auto& [c, begin] = starts[k];
        const auto end = begin + (size_t) c->length * 2;
        size_t differing = 0, first = 0;
        for (size_t i = begin; i < end; ++i)
            if (bitsOf (all[i]) != bitsOf (ref[i]) && differing++ == 0)
                first = i;
        if (differing == 0)
        {
            std::printf ("equal bit for bit: %s (%d samples x 2)\n", c->title, c->length);
            continue;
        }
        ++failures;
        const auto at = first - begin;
        std::fprintf (stderr, "DIFFERS: %s: %zu of %d samples; first at channel %zu sample %zu: %.9g, reference %.9g\n",
                      c->title, differing, c->length * 2, at / (size_t) c->length, at % (size_t) c->length,
                      (double) all[first], (double) ref[first]);
    }
    return failures == 0 ? 0 : 1;
}

// Every parameter away from its default: a state whose values show.
const std::vector<Setting> stateSettings {
    { "Delay", 0.125f },       { "LFO", 0.7f },       { "Sync", 1.0f },   { "Width", 0.5f }, { "Speed", 0.05f },
    { "Speed Synced", 0.25f }, { "Feedback", 0.83f }, { "Color", 0.37f }, { "Mix", 0.61f },  { "Output", 0.4f },
};

// One line per parameter: name, normalised value (exact, as bits too) and the
// value as the plug-in shows it.
juce::String valuesText (juce::AudioProcessor& processor)
{
    juce::StringArray names;
    for (auto* p : processor.getParameters())
        names.add (p->getName (1024));
    names.sort (false);
    juce::String text;
    for (const auto& name : names)
    {
        auto& p = parameter (processor, name);
        const auto v = p.getValue();
        text << name << " = " << juce::String::formatted ("%.9g (0x%08x)", (double) v, (unsigned) bitsOf (v)) << " = "
             << p.getText (v, 1024) << "\n";
    }
    return text;
}

void writeValues (juce::AudioProcessor& processor, const juce::String& path)
{
    const auto text = valuesText (processor).toStdString();
    writeFile (path, text.data(), text.size());
}

int save (const juce::String& plugin, const juce::String& statePath, const juce::String& valuesPath)
{
    auto processor = create (plugin, 48000.0, 512);
    apply (*processor, stateSettings);
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    writeFile (statePath, state.getData(), state.getSize());
    writeValues (*processor, valuesPath);
    return 0;
}

int compareFiles (const juce::String& what, const juce::String& path, const juce::String& referencePath)
{
    if (referencePath.isEmpty())
        return 0;
    if (readFile (path) == readFile (referencePath))
    {
        std::printf ("%s equal byte for byte to %s\n", what.toRawUTF8(), referencePath.toRawUTF8());
        return 0;
    }
    std::fprintf (stderr, "DIFFERS: %s in %s is not the same as in %s\n", what.toRawUTF8(), path.toRawUTF8(),
                  referencePath.toRawUTF8());
    return 1;
}

int reload (const juce::String& plugin, const juce::String& inPath, const juce::String& statePath,
            const juce::String& valuesPath, const juce::String& expectState, const juce::String& expectValues)
{
    auto processor = create (plugin, 48000.0, 512);
    const auto input = readFile (inPath);
    processor->setStateInformation (input.getData(), (int) input.getSize());
    writeValues (*processor, valuesPath);
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    writeFile (statePath, state.getData(), state.getSize());
    return compareFiles ("values", valuesPath, expectValues) | compareFiles ("state", statePath, expectState);
}

// The wave tables: a C library's sine may differ from another's in the last
// bit, which most renders never show, so they are compared on their own.
int tables (const juce::String& outPath, const juce::String& expectPath)
{
    const LFO lfo;
    std::vector<float> all;
    for (const auto& table : lfo.tables)
        all.insert (all.end(), table.begin(), table.end());
    all.push_back (lfo.sawPeak);
    all.push_back (lfo.squarePeak);
    writeFile (outPath, all.data(), all.size() * sizeof (float));
    if (expectPath.isEmpty())
        return 0;
    const auto expected = readFile (expectPath);
    if (expected.getSize() != all.size() * sizeof (float))
        throw Failure ("the tables have another size than the reference");
    const auto* ref = static_cast<const float*> (expected.getData());
    int differing = 0;
    for (size_t i = 0; i < all.size(); ++i)
        if (bitsOf (all[i]) != bitsOf (ref[i]) && differing++ < 10)
            std::fprintf (stderr, "DIFFERS: table %zu entry %zu: %a, reference %a\n", i / LFO::tableSize,
                          i % LFO::tableSize, (double) all[i], (double) ref[i]);
    if (differing == 0)
        std::printf ("wave tables equal bit for bit (%zu values)\n", all.size());
    return differing == 0 ? 0 : 1;
}

// The counter built into the allocation-counting VST3 (AllocationCount.cpp):
// the allocations the plug-in's own code makes on one thread.
class AllocationCounter
{
public:
    explicit AllocationCounter (const juce::String& plugin)
    {
        if (! library.open (plugin))
            throw std::invalid_argument ("cannot open " + plugin.toStdString());
        start = reinterpret_cast<void (*)()> (library.getFunction ("morvane_count_allocations_on_this_thread"));
        read = reinterpret_cast<long (*)()> (library.getFunction ("morvane_allocations_counted"));
        if (start == nullptr || read == nullptr)
            throw std::invalid_argument (plugin.toStdString() + " is not the allocation-counting build");
    }

    void countOnThisThread() const { start(); }
    long counted() const { return read(); }

private:
    juce::DynamicLibrary library;
    void (*start)() = nullptr;
    long (*read)() = nullptr;
};

double rms (const juce::AudioBuffer<float>& buffer)
{
    double sum = 0.0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            sum += (double) buffer.getSample (ch, i) * (double) buffer.getSample (ch, i);
    return std::sqrt (sum / (double) (buffer.getNumChannels() * buffer.getNumSamples()));
}

// Each case runs on an audio thread of its own, new to the plug-in, as a
// host's new audio thread after a device change or a new project. The first
// use of a per-thread value on a new thread is where a C++ runtime without
// native thread-local storage allocates.
struct ThreadCase
{
    const char* title;
    int quietBlocks;     // blocks without any change first
    bool everyParameter; // each block changes every parameter, else Feedback alone
};

const ThreadCase threadCases[] {
    { "a change in the thread's first block", 0, false },
    { "quiet blocks, then every parameter in every block", 16, true },
};

int audioThreadAllocations (const juce::String& plugin)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256, changingBlocks = 48, settlingBlocks = 40;
    const auto path = juce::File::getCurrentWorkingDirectory().getChildFile (plugin).getFullPathName();
    auto processor = create (path, sampleRate, blockSize);
    const AllocationCounter counter (path);

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    if (! processor->setBusesLayout (layout))
        throw std::invalid_argument ("stereo layout refused");
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);

    // The counter sees the plug-in's allocations: saving a state makes some.
    counter.countOnThisThread();
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    const auto savingAllocations = counter.counted();
    if (savingAllocations == 0)
        throw Failure ("the counter saw no allocation while the plug-in saved its state: it counts nothing");
    std::printf ("the counter works: saving the state made %ld allocations on the main thread\n", savingAllocations);

    auto& output = parameter (*processor, "Output");
    auto& feedback = parameter (*processor, "Feedback");
    auto* bypass = processor->getBypassParameter();
    int failures = 0;
    juce::int64 position = 0;
    for (const auto& c : threadCases)
    {
        long allocations = -1;
        double quietLevel = 0.0, loudLevel = 0.0;
        std::thread audioThread (
            [&]
            {
                juce::AudioBuffer<float> buffer (2, blockSize);
                juce::MidiBuffer midi;
                const auto block = [&]
                {
                    fillInput (buffer, 0, blockSize, position);
                    position += blockSize;
                    processor->processBlock (buffer, midi);
                };
                counter.countOnThisThread();
                for (int b = 0; b < c.quietBlocks; ++b)
                    block();
                for (int b = 0; b < changingBlocks; ++b)
                {
                    const float value = b % 2 == 0 ? 0.7f : 0.3f;
                    if (c.everyParameter)
                        for (auto* p : processor->getParameters())
                            p->setValue (value);
                    else
                        feedback.setValue (value);
                    block();
                }
                // That the changes reach the processor: Output at its lowest, then
                // at its highest (-24 and +24 dB), in the thread's last changes.
                if (bypass != nullptr)
                    bypass->setValue (0.0f);
                output.setValue (0.0f);
                for (int b = 0; b < settlingBlocks; ++b)
                    block();
                quietLevel = rms (buffer);
                output.setValue (1.0f);
                for (int b = 0; b < settlingBlocks; ++b)
                    block();
                loudLevel = rms (buffer);
                allocations = counter.counted();
            });
        audioThread.join();

        if (! (loudLevel > 100.0 * quietLevel && quietLevel > 0.0))
        {
            ++failures;
            std::fprintf (
                stderr,
                "DIFFERS: %s: Output's changes did not reach the processor (level %g at -24 dB, %g at +24 dB)\n",
                c.title, quietLevel, loudLevel);
        }
        if (allocations != 0)
        {
            ++failures;
            std::fprintf (stderr, "DIFFERS: %s: the plug-in made %ld allocations on the new audio thread\n", c.title,
                          allocations);
        }
        else
            std::printf ("no allocation on a new audio thread: %s\n", c.title);
    }
    processor->releaseResources();
    return failures == 0 ? 0 : 1;
}

int usage()
{
    std::fputs ("usage: morvane_crosscheck tables OUT.f32 [--expect REF.f32]\n"
                "       morvane_crosscheck render PLUGIN OUT.f32 [--expect REF.f32]\n"
                "       morvane_crosscheck save PLUGIN OUT.state OUT.values\n"
                "       morvane_crosscheck reload PLUGIN IN.state OUT.state OUT.values"
                " [--expect-state REF] [--expect-values REF]\n"
                "       morvane_crosscheck audio-thread-allocations PLUGIN\n",
                stderr);
    return 2;
}

// The value after an option, or an empty string when it is not given.
juce::String option (juce::StringArray& args, const juce::String& name)
{
    const auto i = args.indexOf (name);
    if (i < 0)
        return {};
    if (i + 1 >= args.size())
        throw std::invalid_argument (name.toStdString() + " needs a file");
    auto value = args[i + 1];
    args.removeRange (i, 2);
    return value;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    juce::ScopedJuceInitialiser_GUI gui;
    try
    {
        const auto expect = option (args, "--expect");
        const auto expectState = option (args, "--expect-state");
        const auto expectValues = option (args, "--expect-values");
        if (args.size() == 2 && args[0] == "tables")
            return tables (args[1], expect);
        if (args.size() == 3 && args[0] == "render")
            return render (args[1], args[2], expect);
        if (args.size() == 4 && args[0] == "save")
            return save (args[1], args[2], args[3]);
        if (args.size() == 5 && args[0] == "reload")
            return reload (args[1], args[2], args[3], args[4], expectState, expectValues);
        if (args.size() == 2 && args[0] == "audio-thread-allocations")
            return audioThreadAllocations (args[1]);
        return usage();
    }
    catch (const Failure& f)
    {
        std::fprintf (stderr, "DIFFERS: %s\n", f.what());
        return 1;
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "morvane_crosscheck: %s\n", e.what());
        return 2;
    }
}
