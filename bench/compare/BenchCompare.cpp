// Side-by-side cost of Morvane Analog Flanger and the open-source LV2 flangers
// that Debian ships, all fed the same stereo noise at 48 kHz.
//
// Every contender runs in this one process and the runs are interleaved
// (round-robin over the repeats), so a busy machine slows all of them alike
// and the ratios hold even when the absolute figures wander. The figure is
// nanoseconds of processBlock per stereo frame, the median over the repeats.
//
// Besides the table the program measures construction time, prepare time,
// editor open time (needs an X display, e.g. under xvfb-run) and memory per
// instance at 48 and 192 kHz.
//
//   morvane_compare [--repeats N] [--blocks 256,64] [--lv2 DIR] [--vst3 DIR]
//                   [--skip-extras] [--profile defaults|busy --block N --seconds S]

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr double sampleRate = 48000.0;
constexpr int noiseFrames = 1 << 16; // a multiple of every block size used
constexpr int framesPerRun = 12288;  // 48 blocks of 256, 192 blocks of 64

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
// The parameter values of a setting of ours, in parameter units.
struct Setting
{
    const char* name;
    std::vector<std::pair<const juce::String*, float>> values;
};

const Setting defaultsSetting { "defaults", {} };
// Sync on at 1/16 (index 7), feedback 90 %, width 180 degrees, pre-delay 20 ms.
const Setting busySetting { "busy",
                            { { &syncID, 1.0f }, { &speedSyncedID, 7.0f }, { &feedbackID, 90.0f },
                              { &widthID, 180.0f }, { &delayID, 20.0f } } };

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
bool applyHosted (juce::AudioProcessor& hosted, const Setting& s, TolvexAudioProcessor& reference, juce::String& error)
{
    for (const auto& [id, value] : s.values)
    {
        auto* ours = reference.parameters.getParameter (*id);
        const auto name = ours->getName (100);
        bool found = false;
        for (auto* param : hosted.getParameters())
        {
            if (param->getName (100) == name)
            {
                param->setValueNotifyingHost (ours->convertTo0to1 (value));
                found = true;
                break;
            }
        }
        if (! found)
        {
            error = "no parameter named \"" + name + "\"";
            return false;
        }
    }
    return true;
}

//==============================================================================
// One contender: one stereo instance, or two mono instances that take one
// channel each (so every row costs one stereo stream).
struct Contender
{
    juce::String name, hostedAs, setting;
    bool isOurs = false;
    std::vector<std::unique_ptr<juce::AudioProcessor>> instances;
    std::vector<juce::AudioBuffer<float>> buffers;
    int position = 0;
    std::vector<double> nsPerFrame;
    std::vector<float> capture; // output of the first run, interleaved stereo

    void prepare (int blockSize)
    {
        buffers.clear();
        for (auto& instance : instances)
        {
            instance->setNonRealtime (false);
            instance->prepareToPlay (sampleRate, blockSize);
            const int channels = std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
            buffers.emplace_back (std::max (1, channels), blockSize);
        }
    }

    // Processes framesPerRun frames of the noise; returns ns per stereo frame.
    double run (const juce::AudioBuffer<float>& noise, int blockSize, bool keepOutput)
    {
        juce::MidiBuffer midi;
        double elapsed = 0.0;
        const bool mono = instances.size() > 1;
        if (keepOutput)
            capture.assign ((size_t) framesPerRun * 2, 0.0f);

        for (int done = 0; done < framesPerRun; done += blockSize)
        {
            for (size_t k = 0; k < instances.size(); ++k)
            {
                auto& buffer = buffers[k];
                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                {
                    const int source = mono ? (int) k : std::min (ch, 1);
                    buffer.copyFrom (ch, 0, noise, source, position, blockSize);
                }

                const auto start = Clock::now();
                instances[k]->processBlock (buffer, midi);
                elapsed += nanosecondsSince (start);

                if (keepOutput)
                    for (int i = 0; i < blockSize; ++i)
                    {
                        if (mono)
                            capture[(size_t) (done + i) * 2 + k] = buffer.getSample (0, i);
                        else
                            for (int ch = 0; ch < 2; ++ch)
                                capture[(size_t) (done + i) * 2 + (size_t) ch] =
                                    buffer.getSample (std::min (ch, buffer.getNumChannels() - 1), i);
                    }
            }
            position = (position + blockSize) % noiseFrames;
        }
        return elapsed / framesPerRun;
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

//==============================================================================
struct Options
{
    int repeats = 101;
    std::vector<int> blocks { 256, 64 };
    juce::String lv2Bundle = MORVANE_COMPARE_LV2_BUNDLE;
    // The module lives in <name>.vst3/Contents/<architecture>-linux.
    juce::String vst3Bundle = juce::File (MORVANE_COMPARE_VST3_BINARY_DIR).getParentDirectory().getParentDirectory().getFullPathName();
    bool extras = true;
    juce::String profile;
    int profileBlock = 256;
    double profileSeconds = 10.0;
};

void printRow (const Contender& c, double oursDefaults, double oursBusy)
{
    const double ns = median (c.nsPerFrame);
    std::printf ("| %-28s | %-10s | %-8s | %8.1f | %6.2f | %6.2f |\n", c.name.toRawUTF8(), c.hostedAs.toRawUTF8(),
                 c.setting.toRawUTF8(), ns, ns / oursDefaults, ns / oursBusy);
}

float maxDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float worst = 0.0f;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        worst = std::max (worst, std::abs (a[i] - b[i]));
    return worst;
}

void compare (const Options& options, Hosting& hosting, const juce::AudioBuffer<float>& noise)
{
    for (const int blockSize : options.blocks)
    {
        std::vector<std::unique_ptr<Contender>> contenders;
        std::vector<juce::String> skipped;
        TolvexAudioProcessor reference;

        for (const auto* setting : { &defaultsSetting, &busySetting })
        {
            {
                auto c = std::make_unique<Contender>();
                c->name = "Morvane Analog Flanger";
                c->hostedAs = "in-process";
                c->setting = setting->name;
                c->isOurs = true;
                auto p = std::make_unique<TolvexAudioProcessor>();
                p->setRateAndBufferSizeDetails (sampleRate, blockSize);
                applyInProcess (*p, *setting);
                c->instances.push_back (std::move (p));
                contenders.push_back (std::move (c));
            }
            for (const auto& [format, identifier, label] :
                 { std::tuple<juce::AudioPluginFormat*, juce::String, juce::String> { hosting.lv2, hosting.ourLv2Uri, "LV2" },
                   { hosting.vst3, hosting.ourVst3Path, "VST3" } })
            {
                juce::String error;
                auto instance = identifier.isEmpty() ? nullptr : hosting.create (format, identifier, blockSize, error);
                if (instance == nullptr)
                {
                    skipped.push_back ("Morvane Analog Flanger " + label + ": " + (error.isEmpty() ? "not built" : error));
                    continue;
                }
                if (! applyHosted (*instance, *setting, reference, error))
                {
                    skipped.push_back ("Morvane Analog Flanger " + label + ": " + error);
                    continue;
                }
                auto c = std::make_unique<Contender>();
                c->name = "Morvane Analog Flanger";
                c->hostedAs = label;
                c->setting = setting->name;
                c->isOurs = true;
                c->instances.push_back (std::move (instance));
                contenders.push_back (std::move (c));
            }
        }

        for (const auto& peer : peers)
        {
            juce::String error;
            auto first = hosting.create (hosting.lv2, peer.uri, blockSize, error);
            if (first == nullptr)
            {
                skipped.push_back (juce::String (peer.name) + " (" + peer.uri + "): " + error);
                continue;
            }
            auto c = std::make_unique<Contender>();
            c->name = peer.name;
            c->hostedAs = "LV2";
            c->setting = "its own";
            const bool mono = first->getTotalNumInputChannels() < 2 || first->getTotalNumOutputChannels() < 2;
            c->instances.push_back (std::move (first));
            if (mono)
            {
                c->name << " (2 x mono)";
                c->instances.push_back (hosting.create (hosting.lv2, peer.uri, blockSize, error));
            }
            contenders.push_back (std::move (c));
        }

        for (auto& c : contenders)
            c->prepare (blockSize);

        // Hosts run the audio thread with denormals flushed; so do we, for all.
        juce::ScopedNoDenormals noDenormals;

        // Warm-up: settles the parameter ramps after prepare (a hosted format
        // may deliver the first parameter values a block later) and the caches.
        // The last warm-up run is kept to check that the hosted formats sound
        // the same as the processor in-process.
        constexpr int warmUpRuns = 8;
        for (int w = 0; w < warmUpRuns; ++w)
            for (auto& c : contenders)
                c->run (noise, blockSize, w == warmUpRuns - 1 && c->isOurs);

        for (int r = 0; r < options.repeats; ++r)
            for (auto& c : contenders)
                c->nsPerFrame.push_back (c->run (noise, blockSize, false));

        double oursDefaults = 0.0, oursBusy = 0.0;
        std::map<juce::String, const Contender*> inProcess;
        for (auto& c : contenders)
            if (c->isOurs && c->hostedAs == "in-process")
            {
                (c->setting == "defaults" ? oursDefaults : oursBusy) = median (c->nsPerFrame);
                inProcess[c->setting] = c.get();
            }

        std::printf ("\n### Blocks of %d samples\n\n", blockSize);
        std::printf ("| %-28s | %-10s | %-8s | %8s | %6s | %6s |\n", "plug-in", "hosted as", "setting", "ns/frame",
                     "÷ ours defaults", "÷ ours busy");
        std::printf ("|------------------------------|------------|----------|---------:|-------:|-------:|\n");
        for (auto& c : contenders)
            printRow (*c, oursDefaults, oursBusy);

        for (const auto& s : skipped)
            std::printf ("\nskipped: %s\n", s.toRawUTF8());

        for (auto& c : contenders)
            if (c->isOurs && c->hostedAs != "in-process" && inProcess.count (c->setting) != 0)
                std::printf ("\ncheck: %s %s output vs in-process, last warm-up run: max |difference| %g\n",
                             c->hostedAs.toRawUTF8(), c->setting.toRawUTF8(),
                             (double) maxDifference (c->capture, inProcess[c->setting]->capture));
        std::fflush (stdout);
    }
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

void profile (const Options& options, const juce::AudioBuffer<float>& noise)
{
    Contender c;
    auto p = std::make_unique<TolvexAudioProcessor>();
    p->setRateAndBufferSizeDetails (sampleRate, options.profileBlock);
    applyInProcess (*p, options.profile == "busy" ? busySetting : defaultsSetting);
    c.instances.push_back (std::move (p));
    c.prepare (options.profileBlock);
    juce::ScopedNoDenormals noDenormals;
    const int runs = std::max (1, (int) (options.profileSeconds * sampleRate / framesPerRun));
    for (int r = 0; r < runs; ++r)
        c.nsPerFrame.push_back (c.run (noise, options.profileBlock, false));
    std::printf ("profile %s, blocks of %d: %.1f ns per stereo frame (median of %d)\n", options.profile.toRawUTF8(),
                 options.profileBlock, median (c.nsPerFrame), runs);
}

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
        else if (a == "--skip-extras")
            o.extras = false;
        else if (a == "--profile")
            o.profile = next();
        else if (a == "--block")
            o.profileBlock = std::max (1, next().getIntValue());
        else if (a == "--seconds")
            o.profileSeconds = next().getDoubleValue();
        else
        {
            std::fprintf (stderr, "unknown option %s\n", argv[i]);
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
    juce::ScopedJuceInitialiser_GUI juce;
    const auto noise = makeNoise();

    if (options.profile.isNotEmpty())
    {
        profile (options, noise);
        return 0;
    }

    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("morvane-compare-home", "");
    const auto realHome = juce::String (std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "");
    const auto uri = exposeOurLv2 (options.lv2Bundle, home);

    std::printf ("## Morvane Analog Flanger side by side\n\n");
    {
        Hosting hosting;
        hosting.ourLv2Uri = uri;
        if (juce::File (options.vst3Bundle).exists())
            hosting.ourVst3Path = options.vst3Bundle;

        std::printf ("Stereo white noise (uniform, +-0.5) at 48 kHz; ns of processBlock per stereo frame, median of %d "
                     "interleaved runs of %d frames. Ratios are the row's cost divided by ours in-process (above 1: "
                     "costs more than ours). Peers run at their own defaults; mono peers run as two instances, one per "
                     "channel. Ours: defaults = colour 100, pre-delay 0; busy = sync on at 1/16, feedback 90, width "
                     "180, pre-delay 20 ms.\n",
                     options.repeats, framesPerRun);
        compare (options, hosting, noise);
    }
    home.deleteRecursively();
    if (realHome.isNotEmpty())
        setenv ("HOME", realHome.toRawUTF8(), 1);

    if (options.extras)
    {
        std::printf ("\n");
        measureConstruction();
        measureEditor();
        measureMemory();
    }
    return 0;
}
