// SPDX-License-Identifier: GPL-3.0-or-later
// Side-by-side cost of Morvane Analog Flanger and the open-source LV2 flangers
// that Debian ships, all fed the same stereo noise at 48 kHz.
//
// Every contender runs in this one process at every block size, and the runs
// are interleaved (round-robin over contenders and block sizes, repeat after
// repeat), so a busy machine slows all of them alike and the ratios hold even
// when the absolute figures wander. The figure is nanoseconds of processBlock
// per stereo frame, the median over the repeats. For each row the cost of one
// block is then fitted as a + b * n over the block sizes (least squares over
// the medians): a is the fixed cost of a call, b the cost of a frame.
//
// Besides the tables the program measures construction time, prepare time,
// editor open time (needs an X display, e.g. under xvfb-run) and memory per
// instance at 48 and 192 kHz.
//
//   morvane_compare [--repeats N] [--blocks 16,32,64,128,256,1024] [--lv2 DIR]
//                   [--vst3 DIR] [--baseline-vst3 DIR] [--peers P,...] [--skip-extras]
//                   [--no-play-head]
//   morvane_compare --profile defaults|busy [--as in-process|LV2|VST3|PEER]
//                   [--block N] [--seconds S] [--cold]
//
// --baseline-vst3 adds rows for another build of our VST3 (e.g. a copy of
// the bundle made before a change), hosted as "VST3 base", so that a change
// is measured against its baseline in one interleaved run.
//
// Every contender has a play head by default, as in a host whose transport
// plays (132 BPM in 4/4, the position advancing block by block): the hosted
// LV2s that ask for the time position get one in every block, as JUCE's LV2
// host writes it. --no-play-head runs them all without one.
//
// After the table the program checks that our LV2 and VST3 give exactly the
// in-process output, and exits with 1 if either does not.
//
// --peers takes part only the peers whose names start with one of the given
// words (e.g. "Guitarix" or "Calf,SWH"); "none" leaves them all out. By
// default all take part.
//
// The profile mode runs one contender alone for a while (for perf record);
// PEER is the start of a peer's name, e.g. "Guitarix". With --cold it writes
// a 64 MiB buffer before each run (outside the clock), so that every run
// starts with the caches near the core holding none of the contender's
// state, as when a host runs other plug-ins between its calls (interleaved,
// the contenders evict each other's state likewise).

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr double sampleRate = 48000.0;
constexpr int framesPerRun = 12288;           // 48 blocks of 256, 768 blocks of 16
constexpr int noiseFrames = 8 * framesPerRun; // a run never wraps around the noise
constexpr int warmUpRuns = 8;                 // two seconds: every page of the delay stores written

double nanosecondsSince (Clock::time_point start)
{
    return (double) std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - start).count();
}

double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    const auto n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

//==============================================================================
// A host's transport, playing: 132 BPM in 4/4, the position moving on by a
// block after each block. A tempo other than the processor's own 120 makes
// the output check see whether the tempo reached a hosted instance.
struct TransportPlayHead final : juce::AudioPlayHead
{
    static constexpr double bpm = 132.0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setTimeInSamples (samples);
        info.setTimeInSeconds ((double) samples / sampleRate);
        const double beats = (double) samples / sampleRate * bpm / 60.0;
        info.setPpqPosition (beats);
        info.setPpqPositionOfLastBarStart (std::floor (beats / 4.0) * 4.0);
        info.setBarCount ((juce::int64) (beats / 4.0));
        return info;
    }

    juce::int64 samples = 0;
};

//==============================================================================
// The parameter values of a setting of ours, in parameter units.
struct Setting
{
    const char* name;
    std::vector<std::pair<const juce::String*, float>> values;
};

const Setting defaultsSetting { "defaults", {} };
// Sync on at 1/16 (index 7), feedback 90 %, width 180 degrees, pre-delay 20 ms.
const Setting busySetting {
    "busy",
    { { &syncID, 1.0f }, { &speedSyncedID, 7.0f }, { &feedbackID, 90.0f }, { &widthID, 180.0f }, { &delayID, 20.0f } }
};

void applyInProcess (TolvexAudioProcessor& p, const Setting& s)
{
    for (const auto& [id, value] : s.values)
    {
        auto* param = p.parameters.getParameter (*id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }
}

// Hosted formats are matched by parameter name; the normalised value comes from
// our own parameter's range so both paths see the same snapped value.
using HostedValues = std::vector<std::pair<juce::AudioProcessorParameter*, float>>;

bool findHosted (juce::AudioProcessor& hosted, const Setting& s, TolvexAudioProcessor& reference, HostedValues& found,
                 juce::String& error)
{
    for (const auto& [id, value] : s.values)
    {
        auto* ours = reference.parameters.getParameter (*id);
        const auto name = ours->getName (100);
        auto* match = [&]() -> juce::AudioProcessorParameter*
        {
            for (auto* param : hosted.getParameters())
                if (param->getName (100) == name)
                    return param;
            return nullptr;
        }();
        if (match == nullptr)
        {
            error = "no parameter named \"" + name + "\"";
            return false;
        }
        found.emplace_back (match, ours->convertTo0to1 (value));
    }
    return true;
}

//==============================================================================
// One contender at one block size: one stereo instance, or two mono instances
// that take one channel each (so every row costs one stereo stream).
//
// A run processes a stretch of the noise in place, block after block, the way
// a host hands over its buffers: the stretch is copied into the contender's
// own buffer before the clock starts, and the clock is read only around the
// whole run, so neither the copies nor the clock count in the figure.
struct Contender
{
    juce::String name, hostedAs, setting;
    bool isOurs = false;
    int blockSize = 256;
    std::vector<std::unique_ptr<juce::AudioProcessor>> instances;
    std::vector<TransportPlayHead> playHeads;      // per instance, when there is a transport
    std::vector<juce::AudioBuffer<float>> streams; // per instance, a run's frames
    // Ours: the setting, applied after prepareToPlay, as a host automates an
    // active instance. Every form then gets it at its first block (JUCE's LV2
    // host writes the control ports only when it runs the plug-in), and the
    // output check compares like with like.
    std::function<void()> applySetting;
    int position = 0;
    std::vector<double> nsPerFrame;
    std::vector<float> capture; // output of a run, interleaved stereo

    int framesInRun() const { return std::max (1, framesPerRun / blockSize) * blockSize; }

    void prepare (bool withPlayHead)
    {
        streams.clear();
        playHeads.assign (withPlayHead ? instances.size() : 0, {});
        for (size_t k = 0; k < instances.size(); ++k)
        {
            auto& instance = instances[k];
            instance->setPlayHead (withPlayHead ? &playHeads[k] : nullptr);
            instance->setNonRealtime (false);
            instance->prepareToPlay (sampleRate, blockSize);
            const int channels = std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
            streams.emplace_back (std::max (1, channels), framesInRun());
        }
        if (applySetting)
            applySetting();
    }

    // Processes one run of the noise; returns ns per stereo frame.
    double run (const juce::AudioBuffer<float>& noise, bool keepOutput)
    {
        const bool mono = instances.size() > 1;
        const int frames = framesInRun();
        if (position + frames > noiseFrames)
            position = 0;

        for (size_t k = 0; k < instances.size(); ++k)
            for (int ch = 0; ch < streams[k].getNumChannels(); ++ch)
                streams[k].copyFrom (ch, 0, noise, mono ? (int) k : std::min (ch, 1), position, frames);

        juce::MidiBuffer midi;
        const auto start = Clock::now();
        for (int done = 0; done < frames; done += blockSize)
        {
            for (size_t k = 0; k < instances.size(); ++k)
            {
                juce::AudioBuffer<float> block (streams[k].getArrayOfWritePointers(), streams[k].getNumChannels(), done,
                                                blockSize);
                instances[k]->processBlock (block, midi);
            }
            for (auto& playHead : playHeads)
                playHead.samples += blockSize;
        }
        const double elapsed = nanosecondsSince (start);

        if (keepOutput)
        {
            capture.assign ((size_t) frames * 2, 0.0f);
            for (int i = 0; i < frames; ++i)
                for (int ch = 0; ch < 2; ++ch)
                {
                    const auto& stream = streams[mono ? (size_t) ch : 0];
                    capture[(size_t) i * 2 + (size_t) ch] =
                        stream.getSample (mono ? 0 : std::min (ch, stream.getNumChannels() - 1), i);
                }
        }
        position += frames;
        return elapsed / frames;
    }
};

juce::AudioBuffer<float> makeNoise()
{
    juce::AudioBuffer<float> noise (2, noiseFrames);
    std::mt19937 rng (20261212u);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < noiseFrames; ++i)
            noise.setSample (ch, i, dist (rng));
    return noise;
}

//==============================================================================
struct Peer
{
    const char* name;
    const char* uri;
};

const Peer peers[] { { "Calf Flanger", "http://calf.sourceforge.net/plugins/Flanger" },
                     { "SWH Flanger", "http://plugin.org.uk/swh-plugins/flanger" },
                     { "Guitarix GxFlanger", "http://guitarix.sourceforge.net/plugins/gx_flanger#_flanger" } };

struct Hosting
{
    juce::AudioPluginFormatManager formats;
    juce::LV2PluginFormat* lv2 = nullptr;
    juce::VST3PluginFormat* vst3 = nullptr;
    juce::String ourLv2Uri;
    juce::String ourVst3Path;
    juce::String baselineVst3Path;

    Hosting()
    {
        formats.addDefaultFormats();
        for (int i = 0; i < formats.getNumFormats(); ++i)
        {
            if (auto* f = dynamic_cast<juce::LV2PluginFormat*> (formats.getFormat (i)))
                lv2 = f;
            if (auto* f = dynamic_cast<juce::VST3PluginFormat*> (formats.getFormat (i)))
                vst3 = f;
        }
    }

    std::unique_ptr<juce::AudioPluginInstance> create (juce::AudioPluginFormat* format, const juce::String& identifier,
                                                       int blockSize, juce::String& error)
    {
        if (format == nullptr)
        {
            error = "format not compiled in";
            return {};
        }
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, identifier);
        if (found.isEmpty())
        {
            error = "not found";
            return {};
        }
        return formats.createPluginInstance (*found[0], sampleRate, blockSize, error);
    }
};

// Ours at a setting, in-process or hosted as "LV2" or "VST3".
std::unique_ptr<Contender> makeOurs (Hosting& hosting, const Setting& setting, const juce::String& hostedAs,
                                     int blockSize, TolvexAudioProcessor& reference, juce::String& error)
{
    auto c = std::make_unique<Contender>();
    c->name = "Morvane Analog Flanger";
    c->hostedAs = hostedAs;
    c->setting = setting.name;
    c->isOurs = true;
    c->blockSize = blockSize;

    if (hostedAs == "in-process")
    {
        auto p = std::make_unique<TolvexAudioProcessor>();
        p->setRateAndBufferSizeDetails (sampleRate, blockSize);
        c->applySetting = [processor = p.get(), &setting] { applyInProcess (*processor, setting); };
        c->instances.push_back (std::move (p));
        return c;
    }

    const bool lv2 = hostedAs == "LV2";
    const auto& identifier =
        lv2 ? hosting.ourLv2Uri : (hostedAs == "VST3 base" ? hosting.baselineVst3Path : hosting.ourVst3Path);
    auto instance = identifier.isEmpty() ? nullptr
                                         : hosting.create (lv2 ? (juce::AudioPluginFormat*) hosting.lv2 : hosting.vst3,
                                                           identifier, blockSize, error);
    if (instance == nullptr)
    {
        if (error.isEmpty())
            error = "not built";
        return {};
    }
    HostedValues values;
    if (! findHosted (*instance, setting, reference, values, error))
        return {};
    c->applySetting = [values]
    {
        for (const auto& [param, normalised] : values)
            param->setValueNotifyingHost (normalised);
    };
    c->instances.push_back (std::move (instance));
    return c;
}

std::unique_ptr<Contender> makePeer (Hosting& hosting, const Peer& peer, int blockSize, juce::String& error)
{
    auto first = hosting.create (hosting.lv2, peer.uri, blockSize, error);
    if (first == nullptr)
        return {};
    auto c = std::make_unique<Contender>();
    c->name = peer.name;
    c->hostedAs = "LV2";
    c->setting = "its own";
    c->blockSize = blockSize;
    const bool mono = first->getTotalNumInputChannels() < 2 || first->getTotalNumOutputChannels() < 2;
    c->instances.push_back (std::move (first));
    if (mono)
    {
        c->name << " (2 x mono)";
        auto second = hosting.create (hosting.lv2, peer.uri, blockSize, error);
        if (second == nullptr)
            return {};
        c->instances.push_back (std::move (second));
    }
    return c;
}

//==============================================================================
struct Options
{
    int repeats = 101;
    juce::StringArray peers; // starts of peers' names; empty: all
    std::vector<int> blocks { 16, 32, 64, 128, 256, 1024 };
    juce::String lv2Bundle = MORVANE_COMPARE_LV2_BUNDLE;
    // The module lives in <name>.vst3/Contents/<architecture>-linux.
    juce::String vst3Bundle =
        juce::File (MORVANE_COMPARE_VST3_BINARY_DIR).getParentDirectory().getParentDirectory().getFullPathName();
    juce::String baselineVst3Bundle;
    bool extras = true;
    juce::String profile;
    juce::String profileAs = "in-process";
    int profileBlock = 256;
    double profileSeconds = 10.0;
    bool profileCold = false;
    bool playHead = true;
};

// The largest difference between two outputs; infinite where a sample is not
// a number on either side (no output of ours may be one).
float maxDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float worst = 0.0f;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
    {
        const float d = std::abs (a[i] - b[i]);
        worst = std::isnan (d) ? std::numeric_limits<float>::infinity() : std::max (worst, d);
    }
    return worst;
}

juce::String rowKey (const juce::String& name, const juce::String& hostedAs, const juce::String& setting)
{
    return name + "|" + hostedAs + "|" + setting;
}

juce::String rowKey (const Contender& c) { return rowKey (c.name, c.hostedAs, c.setting); }

// Least-squares line through (n, ns per block): { a, b }.
std::pair<double, double> fitLine (const std::vector<std::pair<double, double>>& points)
{
    double sx = 0.0, sy = 0.0;
    for (const auto& [x, y] : points)
    {
        sx += x;
        sy += y;
    }
    const double count = (double) points.size();
    const double mx = sx / count, my = sy / count;
    double sxx = 0.0, sxy = 0.0;
    for (const auto& [x, y] : points)
    {
        sxx += (x - mx) * (x - mx);
        sxy += (x - mx) * (y - my);
    }
    const double b = sxx > 0.0 ? sxy / sxx : 0.0;
    return { my - b * mx, b };
}

bool takesPart (const Options& options, const Peer& peer)
{
    if (options.peers.isEmpty())
        return true;
    for (const auto& start : options.peers)
        if (juce::String (peer.name).startsWithIgnoreCase (start))
            return true;
    return false;
}

// Returns false if a hosted form of ours did not give exactly the in-process
// output.
bool compare (const Options& options, Hosting& hosting, const juce::AudioBuffer<float>& noise)
{
    std::vector<std::unique_ptr<Contender>> contenders;
    std::vector<juce::String> skipped;
    TolvexAudioProcessor reference;

    for (const int blockSize : options.blocks)
    {
        const auto skip = [&] (const juce::String& what, const juce::String& error)
        {
            if (blockSize == options.blocks.front())
                skipped.push_back (what + ": " + error);
        };

        for (const auto* setting : { &defaultsSetting, &busySetting })
            for (const auto* hostedAs : { "in-process", "LV2", "VST3", "VST3 base" })
            {
                if (juce::String (hostedAs) == "VST3 base" && hosting.baselineVst3Path.isEmpty())
                    continue;
                juce::String error;
                if (auto c = makeOurs (hosting, *setting, hostedAs, blockSize, reference, error))
                    contenders.push_back (std::move (c));
                else
                    skip (juce::String ("Morvane Analog Flanger ") + hostedAs, error);
            }

        for (const auto& peer : peers)
        {
            if (! takesPart (options, peer))
                continue;
            juce::String error;
            if (auto c = makePeer (hosting, peer, blockSize, error))
                contenders.push_back (std::move (c));
            else
                skip (juce::String (peer.name) + " (" + peer.uri + ")", error);
        }
    }

    for (auto& c : contenders)
        c->prepare (options.playHead);

    // Hosts run the audio thread with denormals flushed; so do we, for all.
    juce::ScopedNoDenormals noDenormals;

    // Warm-up: settles the parameter ramps after prepare (a hosted format
    // may deliver the first parameter values a block later) and the caches.
    // The last warm-up run is kept to check that the hosted formats sound
    // the same as the processor in-process.
    for (int w = 0; w < warmUpRuns; ++w)
        for (auto& c : contenders)
            c->run (noise, w == warmUpRuns - 1 && c->isOurs);

    for (int r = 0; r < options.repeats; ++r)
        for (auto& c : contenders)
            c->nsPerFrame.push_back (c->run (noise, false));

    // Row order of the first block size; each row's median at each block size.
    std::vector<const Contender*> rows;
    std::map<juce::String, std::map<int, double>> medians;
    for (auto& c : contenders)
    {
        if (c->blockSize == options.blocks.front())
            rows.push_back (c.get());
        medians[rowKey (*c)][c->blockSize] = median (c->nsPerFrame);
    }

    for (const int blockSize : options.blocks)
    {
        const auto oursDefaults = medians[rowKey ("Morvane Analog Flanger", "in-process", "defaults")][blockSize];
        const auto oursBusy = medians[rowKey ("Morvane Analog Flanger", "in-process", "busy")][blockSize];
        double cheapestPeer = 0.0;
        for (auto& c : contenders)
            if (! c->isOurs && c->blockSize == blockSize)
                cheapestPeer =
                    cheapestPeer == 0.0 ? median (c->nsPerFrame) : std::min (cheapestPeer, median (c->nsPerFrame));

        std::printf ("\n### Blocks of %d samples\n\n", blockSize);
        std::printf ("| %-28s | %-10s | %-8s | %8s | %6s | %6s | %6s |\n", "plug-in", "hosted as", "setting",
                     "ns/frame", "÷ ours defaults", "÷ ours busy", "÷ cheapest peer");
        std::printf (
            "|------------------------------|------------|----------|---------:|-------:|-------:|-------:|\n");
        for (auto& c : contenders)
        {
            if (c->blockSize != blockSize)
                continue;
            const double ns = median (c->nsPerFrame);
            std::printf ("| %-28s | %-10s | %-8s | %8.1f | %6.2f | %6.2f | %6.2f |\n", c->name.toRawUTF8(),
                         c->hostedAs.toRawUTF8(), c->setting.toRawUTF8(), ns, ns / oursDefaults, ns / oursBusy,
                         cheapestPeer > 0.0 ? ns / cheapestPeer : 0.0);
        }
    }

    std::printf ("\n### Cost of a block = a + b × n\n\n"
                 "a in ns per block, b in ns per frame: least squares over the median ns per block at the block "
                 "sizes above. Then the median ns per frame at each block size.\n\n");
    std::printf ("| %-28s | %-10s | %-8s | %7s | %6s |", "plug-in", "hosted as", "setting", "a", "b");
    for (const int blockSize : options.blocks)
        std::printf (" %6d |", blockSize);
    std::printf ("\n|------------------------------|------------|----------|--------:|-------:|");
    for (size_t i = 0; i < options.blocks.size(); ++i)
        std::printf ("-------:|");
    std::printf ("\n");
    for (const auto* row : rows)
    {
        std::vector<std::pair<double, double>> points;
        for (const auto& [n, ns] : medians[rowKey (*row)])
            points.emplace_back ((double) n, ns * n);
        const auto [a, b] = fitLine (points);
        std::printf ("| %-28s | %-10s | %-8s | %7.0f | %6.2f |", row->name.toRawUTF8(), row->hostedAs.toRawUTF8(),
                     row->setting.toRawUTF8(), a, b);
        for (const int blockSize : options.blocks)
            std::printf (" %6.1f |", medians[rowKey (*row)][blockSize]);
        std::printf ("\n");
    }

    for (const auto& s : skipped)
        std::printf ("\nskipped: %s\n", s.toRawUTF8());

    // Every form of ours got the same setting at the same point (its first
    // block) and the same play head, and ran the same noise the same number
    // of times: anything but identical output is a fault in the hosted path.
    bool identical = true;
    for (auto& c : contenders)
    {
        if (! c->isOurs || c->hostedAs == "in-process")
            continue;
        for (auto& other : contenders)
        {
            if (! other->isOurs || other->hostedAs != "in-process" || other->setting != c->setting
                || other->blockSize != c->blockSize)
                continue;
            const bool captured = ! c->capture.empty() && c->capture.size() == other->capture.size();
            const auto difference = captured ? maxDifference (c->capture, other->capture) : 0.0f;
            const bool same = captured && difference == 0.0f;
            std::printf ("\ncheck: %s %s, blocks of %d: output vs in-process, last warm-up run: %s",
                         c->hostedAs.toRawUTF8(), c->setting.toRawUTF8(), c->blockSize,
                         same ? "identical" : "DIFFERENT");
            if (! captured)
                std::printf (" (no output to compare)");
            else if (! same)
                std::printf (" (max |difference| %g)", (double) difference);
            std::printf ("\n");
            identical = identical && same;
        }
    }
    if (! identical)
        std::printf ("\nFAILED: a hosted form of ours does not give the in-process output\n");
    std::fflush (stdout);
    return identical;
}

//==============================================================================
double residentBytes()
{
    long pages = 0, resident = 0;
    if (auto* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (f);
    }
    return (double) resident * (double) sysconf (_SC_PAGESIZE);
}

void measureConstruction()
{
    std::vector<double> construct, prepare, destroy;
    for (int i = 0; i < 41; ++i)
    {
        auto start = Clock::now();
        auto p = std::make_unique<TolvexAudioProcessor>();
        construct.push_back (nanosecondsSince (start));
        p->setRateAndBufferSizeDetails (sampleRate, 256);
        start = Clock::now();
        p->prepareToPlay (sampleRate, 256);
        prepare.push_back (nanosecondsSince (start));
        start = Clock::now();
        p.reset();
        destroy.push_back (nanosecondsSince (start));
    }
    std::printf ("\nconstruction of a processor: median %.1f us (of 41)\n", median (construct) / 1000.0);
    std::printf ("prepareToPlay at 48 kHz, 256: median %.1f us\n", median (prepare) / 1000.0);
    std::printf ("destruction: median %.1f us\n", median (destroy) / 1000.0);
}

void measureMemory()
{
    // Fixed threshold: large stores always come from mmap and go back on free,
    // so one measurement does not inherit the heap of the previous one.
    mallopt (M_MMAP_THRESHOLD, 64 * 1024);
    constexpr int count = 8;
    for (const double rate : { 48000.0, 192000.0 })
    {
        const double before = residentBytes();
        std::vector<std::unique_ptr<TolvexAudioProcessor>> instances;
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int i = 0; i < count; ++i)
        {
            auto p = std::make_unique<TolvexAudioProcessor>();
            p->setRateAndBufferSizeDetails (rate, 256);
            p->prepareToPlay (rate, 256);
            instances.push_back (std::move (p));
        }
        const double prepared = residentBytes();

        // Stores that were allocated zeroed become resident as the write
        // positions pass over them: run 2.5 s so every page has been written.
        const int blocks = (int) (2.5 * rate / 256);
        for (auto& p : instances)
            for (int b = 0; b < blocks; ++b)
            {
                buffer.clear();
                buffer.setSample (0, 0, 0.25f);
                buffer.setSample (1, 0, -0.25f);
                p->processBlock (buffer, midi);
            }
        const double running = residentBytes();
        std::printf ("memory per instance at %.0f kHz (RSS delta over %d instances): %.2f MiB after prepareToPlay, "
                     "%.2f MiB after 2.5 s of audio\n",
                     rate / 1000.0, count, (prepared - before) / count / (1024.0 * 1024.0),
                     (running - before) / count / (1024.0 * 1024.0));
    }
}

int ignoreXErrors (Display*, XErrorEvent*) { return 0; }

void measureEditor()
{
    if (std::getenv ("DISPLAY") == nullptr)
    {
        std::printf ("editor open time: skipped (no X display; run under xvfb-run)\n");
        return;
    }

    TolvexAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (sampleRate, 256);
    processor.prepareToPlay (sampleRate, 256);

    // Harmless X errors (Xvfb has no window manager) must not end the
    // process; then connect to the display before timing.
    XSetErrorHandler (ignoreXErrors);
    {
        juce::Component warmUp;
        warmUp.setSize (10, 10);
        warmUp.addToDesktop (0);
        warmUp.setVisible (true);
    }

    std::vector<double> opens;
    for (int i = 0; i < 11; ++i)
    {
        const auto start = Clock::now();
        auto* editor = processor.createEditorIfNeeded();
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        // One full paint, as the first frame on screen needs.
        const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds());
        opens.push_back (nanosecondsSince (start));
        juce::ignoreUnused (snapshot);
        processor.editorBeingDeleted (editor);
        delete editor;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
    std::printf ("editor open time (create, show, first full paint): first %.1f ms, median of the next 10 %.1f ms\n",
                 opens.front() / 1e6, median (std::vector<double> (opens.begin() + 1, opens.end())) / 1e6);
}

// One contender alone for a while, for a profiler to sample.
int profile (const Options& options, Hosting& hosting, const juce::AudioBuffer<float>& noise)
{
    const auto& setting = options.profile == "busy" ? busySetting : defaultsSetting;
    TolvexAudioProcessor reference;
    juce::String error;
    std::unique_ptr<Contender> c;
    for (const auto& peer : peers)
        if (juce::String (peer.name).startsWithIgnoreCase (options.profileAs))
            c = makePeer (hosting, peer, options.profileBlock, error);
    if (c == nullptr && error.isEmpty())
        c = makeOurs (hosting, setting, options.profileAs, options.profileBlock, reference, error);
    if (c == nullptr)
    {
        std::fprintf (stderr, "cannot profile %s: %s\n", options.profileAs.toRawUTF8(), error.toRawUTF8());
        return 1;
    }

    c->prepare (options.playHead);
    juce::ScopedNoDenormals noDenormals;
    // The same warm-up as in the comparison: the delay stores' pages are
    // touched for the first time during the first seconds.
    for (int w = 0; w < warmUpRuns; ++w)
        c->run (noise, false);
    const int runs = std::max (1, (int) (options.profileSeconds * sampleRate / c->framesInRun()));
    std::vector<char> evict (options.profileCold ? std::size_t (64) << 20 : 0);
    for (int r = 0; r < runs; ++r)
    {
        for (std::size_t i = 0; i < evict.size(); i += 64)
            evict[i] = (char) (evict[i] + 1);
        c->nsPerFrame.push_back (c->run (noise, false));
    }
    std::printf ("profile %s %s %s, blocks of %d%s: %.1f ns per stereo frame (median of %d)\n", c->name.toRawUTF8(),
                 c->hostedAs.toRawUTF8(), c->setting.toRawUTF8(), options.profileBlock,
                 options.profileCold ? ", caches cold before each run" : "", median (c->nsPerFrame), runs);
    return 0;
}

const char* const usage = R"(Usage:
  morvane_compare [OPTION]...            the side-by-side table (needs a display for the editor timing)
  morvane_compare --profile SETTING [--as WHAT] [--block N] [--seconds S] [--cold]
                                         one contender alone, for a profiler

Options:
  --repeats N            interleaved runs of every contender at every block size (default 101)
  --blocks N,N,...       block sizes in samples (default 16,32,64,128,256,1024)
  --lv2 DIR              our LV2 bundle (default: the one built with this program)
  --vst3 DIR             our VST3 bundle (default: the one built with this program)
  --baseline-vst3 DIR    add rows for another build of our VST3 ("VST3 base"), e.g. a
                         copy of the bundle made before a change
  --peers P,...          only the peers whose names start with one of these words
                         (e.g. Guitarix or Calf,SWH); none: no peer (default: all)
  --skip-extras          leave out construction, prepare, editor and memory figures
  --no-play-head         no contender gets a play head (by default each has one that
                         plays at 132 BPM, so the LV2s that ask for it get the time
                         position in every block)
  --profile SETTING      defaults or busy: run one contender alone
  --as WHAT              in the profile mode: in-process (default), LV2, VST3, or the
                         start of a peer's name
  --block N              in the profile mode: the block size (default 256)
  --seconds S            in the profile mode: how long to run (default 10)
  --cold                 in the profile mode: write a 64 MiB buffer before each run,
                         so that every run starts with cold caches
  -h, --help             show this text and exit
)";

Options parse (int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a (argv[i]);
        const auto next = [&]() { return i + 1 < argc ? juce::String (argv[++i]) : juce::String(); };
        if (a == "--repeats")
            o.repeats = std::max (1, next().getIntValue());
        else if (a == "--blocks")
        {
            o.blocks.clear();
            for (const auto& b : juce::StringArray::fromTokens (next(), ",", ""))
                if (b.getIntValue() > 0)
                    o.blocks.push_back (b.getIntValue());
        }
        else if (a == "--lv2")
            o.lv2Bundle = next();
        else if (a == "--vst3")
            o.vst3Bundle = next();
        else if (a == "--baseline-vst3")
            o.baselineVst3Bundle = next();
        else if (a == "--peers")
            o.peers = juce::StringArray::fromTokens (next(), ",", "");
        else if (a == "--skip-extras")
            o.extras = false;
        else if (a == "--profile")
            o.profile = next();
        else if (a == "--as")
            o.profileAs = next();
        else if (a == "--block")
            o.profileBlock = std::max (1, next().getIntValue());
        else if (a == "--seconds")
            o.profileSeconds = next().getDoubleValue();
        else if (a == "--cold")
            o.profileCold = true;
        else if (a == "--no-play-head")
            o.playHead = false;
        else if (a == "--help" || a == "-h")
        {
            std::fputs (usage, stdout);
            std::exit (0);
        }
        else
        {
            std::fprintf (stderr, "unknown option %s (--help lists the options)\n", argv[i]);
            std::exit (2);
        }
    }
    return o;
}

// JUCE 7's LV2 host searches ~/.lv2 and the system folders only. Give this
// process a private home whose .lv2 holds just our built bundle, so an older
// installed copy cannot stand in for it.
juce::String exposeOurLv2 (const juce::String& bundlePath, const juce::File& home)
{
    const juce::File bundle (bundlePath);
    if (! bundle.getChildFile ("manifest.ttl").existsAsFile())
        return {};
    const auto lv2Dir = home.getChildFile (".lv2");
    if (! lv2Dir.createDirectory())
        return {};
    if (! bundle.createSymbolicLink (lv2Dir.getChildFile (bundle.getFileName()), true))
        return {};
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    return MORVANE_COMPARE_LV2_URI;
}
} // namespace

int main (int argc, char** argv)
{
    const auto options = parse (argc, argv);
    if (options.baselineVst3Bundle.isNotEmpty() && ! juce::File (options.baselineVst3Bundle).exists())
    {
        std::fprintf (stderr, "no VST3 bundle at %s\n", options.baselineVst3Bundle.toRawUTF8());
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    const auto noise = makeNoise();

    const auto home =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("morvane-compare-home", "");
    const auto realHome = juce::String (std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "");
    const auto uri = exposeOurLv2 (options.lv2Bundle, home);

    int result = 0;
    {
        Hosting hosting;
        hosting.ourLv2Uri = uri;
        if (juce::File (options.vst3Bundle).exists())
            hosting.ourVst3Path = options.vst3Bundle;
        hosting.baselineVst3Path = options.baselineVst3Bundle;

        if (options.profile.isNotEmpty())
        {
            result = profile (options, hosting, noise);
        }
        else
        {
            std::printf ("## Morvane Analog Flanger side by side\n\n");
            std::printf (
                "Stereo white noise (uniform, +-0.5) at 48 kHz; ns of processBlock per stereo frame, median of %d "
                "interleaved runs of %d frames. Ratios are the row's cost divided by ours in-process or by the "
                "cheapest peer (above 1: costs more). Peers run at their own defaults; mono peers run as two "
                "instances, one per channel. Ours: defaults = colour 100, pre-delay 0; busy = sync on at 1/16, "
                "feedback 90, width 180, pre-delay 20 ms.\n",
                options.repeats, framesPerRun);
            if (! compare (options, hosting, noise))
                result = 1;
        }
    }
    home.deleteRecursively();
    if (realHome.isNotEmpty())
        setenv ("HOME", realHome.toRawUTF8(), 1);

    if (options.extras && options.profile.isEmpty())
    {
        std::printf ("\n");
        measureConstruction();
        measureEditor();
        measureMemory();
    }
    return result;
}
