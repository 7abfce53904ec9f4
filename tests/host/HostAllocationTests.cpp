// SPDX-License-Identifier: GPL-3.0-or-later
// No heap allocation and no lock on the audio thread, through the hosted
// bundles. This program replaces every global allocation function and the C
// library's mutex and read-write lock calls, and exports them (see
// allocation-exports.list), so that the VST3 and LV2 binaries it loads
// allocate and lock through them too. Only calls on the audio thread while
// processBlock runs there are counted. For a hosted bundle a call is the
// plug-in's when its call stack passes through the bundle's code; the rest is
// JUCE's hosting code in this program, counted apart.

#include "HostSupport.h"
#include "ReplacedNew.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <shared_mutex>
#include <thread>

using host::Kind;

namespace
{
// Set only on the audio thread, only for the duration of a processBlock call.
thread_local bool countHere = false;

struct Tally
{
    std::atomic<long> allocations { 0 }, frees { 0 }, locks { 0 };
};
Tally byPlugin, byHost;

// The executable code of the loaded plug-in binary. Empty for the in-process
// processor, whose calls are all its own.
struct CodeRange
{
    std::uintptr_t begin = 0, end = 0;
};
std::array<CodeRange, 8> pluginCode;
int pluginCodeRanges = 0;

bool stackPassesThroughPlugin()
{
    if (pluginCodeRanges == 0)
        return true;
    void* frames[64];
    const int n = backtrace (frames, 64);
    for (int i = 0; i < n; ++i)
        for (int r = 0; r < pluginCodeRanges; ++r)
            if ((std::uintptr_t) frames[i] >= pluginCode[(size_t) r].begin
                && (std::uintptr_t) frames[i] < pluginCode[(size_t) r].end)
                return true;
    return false;
}

void count (std::atomic<long> Tally::*counter)
{
    if (! countHere)
        return;
    countHere = false; // the unwinder must not count itself
    auto& tally = stackPassesThroughPlugin() ? byPlugin : byHost;
    (tally.*counter).fetch_add (1, std::memory_order_relaxed);
    countHere = true;
}

bool countAllocation (const void*) noexcept
{
    count (&Tally::allocations);
    return true;
}

void countRelease() noexcept { count (&Tally::frees); }

// Every form of the global new and delete is replaced (ReplacedNew.cpp);
// these hooks count the calls.
[[maybe_unused]] const bool countingHooksInstalled = []
{
    morvane::replaced_new::beforeAllocation = countAllocation;
    morvane::replaced_new::beforeRelease = countRelease;
    return true;
}();
} // namespace

// Every way to wait for a mutex or a read-write lock, counted, then passed on
// to the C library's own.
namespace
{
template <typename Function>
Function next (std::atomic<Function>& cached, const char* name)
{
    // Looked up on first use: the C library may lock before this file's
    // constructors run.
    auto f = cached.load (std::memory_order_relaxed);
    if (f == nullptr)
    {
        f = (Function) dlsym (RTLD_NEXT, name);
        cached.store (f, std::memory_order_relaxed);
    }
    return f;
}

template <typename Lock>
int countedLock (Lock* lock, const char* name)
{
    static std::atomic<int (*) (Lock*)> real { nullptr };
    count (&Tally::locks);
    return next (real, name) (lock);
}
} // namespace

extern "C" int pthread_mutex_lock (pthread_mutex_t* m) noexcept { return countedLock (m, "pthread_mutex_lock"); }
extern "C" int pthread_mutex_trylock (pthread_mutex_t* m) noexcept { return countedLock (m, "pthread_mutex_trylock"); }
extern "C" int pthread_rwlock_rdlock (pthread_rwlock_t* l) noexcept { return countedLock (l, "pthread_rwlock_rdlock"); }
extern "C" int pthread_rwlock_wrlock (pthread_rwlock_t* l) noexcept { return countedLock (l, "pthread_rwlock_wrlock"); }

namespace
{
struct Counted
{
    long allocations = 0, frees = 0, locks = 0;             // by the plug-in
    long hostAllocations = 0, hostFrees = 0, hostLocks = 0; // by JUCE's hosting code around it
    long blocks = 0;

    Counted& operator+= (const Counted& other)
    {
        allocations += other.allocations;
        frees += other.frees;
        locks += other.locks;
        hostAllocations += other.hostAllocations;
        hostFrees += other.hostFrees;
        hostLocks += other.hostLocks;
        blocks += other.blocks;
        return *this;
    }

    Counted operator- (const Counted& other) const
    {
        return { allocations - other.allocations,
                 frees - other.frees,
                 locks - other.locks,
                 hostAllocations - other.hostAllocations,
                 hostFrees - other.hostFrees,
                 hostLocks - other.hostLocks,
                 blocks - other.blocks };
    }
};

Counted snapshot()
{
    return { byPlugin.allocations.load(),
             byPlugin.frees.load(),
             byPlugin.locks.load(),
             byHost.allocations.load(),
             byHost.frees.load(),
             byHost.locks.load(),
             0 };
}

// Finds the executable code of the binary loaded from the bundle of `kind`.
void locatePluginCode (Kind kind)
{
    pluginCodeRanges = 0;
    if (kind == Kind::inProcess)
        return;
    static juce::String bundle;
    bundle = (kind == Kind::vst3 ? host::vst3Bundle() : host::lv2Bundle()).getFullPathName() + "/";
    dl_iterate_phdr (
        [] (dl_phdr_info* info, size_t, void*)
        {
            if (info->dlpi_name == nullptr || ! juce::String (info->dlpi_name).startsWith (bundle))
                return 0;
            for (int i = 0; i < info->dlpi_phnum && pluginCodeRanges < (int) pluginCode.size(); ++i)
            {
                const auto& segment = info->dlpi_phdr[i];
                if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0)
                    pluginCode[(size_t) pluginCodeRanges++] = { info->dlpi_addr + segment.p_vaddr,
                                                                info->dlpi_addr + segment.p_vaddr + segment.p_memsz };
            }
            return 0;
        },
        nullptr);
}

// A thread of its own for processBlock, as in a host; the test thread (the
// message thread) moves parameters between blocks.
class AudioThread
{
public:
    AudioThread() : thread ([this] { loop(); }) {}

    ~AudioThread()
    {
        post ({});
        thread.join();
    }

    // Runs one block on the audio thread and waits for it; returns what was
    // counted during the call.
    Counted process (juce::AudioProcessor& p, juce::AudioBuffer<float>& buffer)
    {
        Counted before, after;
        post (
            [&]
            {
                before = snapshot();
                countHere = true;
                p.processBlock (buffer, midi);
                countHere = false;
                after = snapshot();
            });
        auto counted = after - before;
        counted.blocks = 1;
        return counted;
    }

private:
    void post (std::function<void()> job)
    {
        std::unique_lock lock (mutex);
        pending = std::move (job);
        stop = ! pending;
        hasJob = true;
        changed.notify_all();
        changed.wait (lock, [this] { return ! hasJob; });
    }

    void loop()
    {
        for (;;)
        {
            std::unique_lock lock (mutex);
            changed.wait (lock, [this] { return hasJob; });
            if (stop)
            {
                hasJob = false;
                changed.notify_all();
                return;
            }
            pending();
            hasJob = false;
            changed.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> pending;
    bool hasJob = false, stop = false;
    juce::MidiBuffer midi;
    std::thread thread;
};

// Moves all ten parameters to values that depend on the step, so every block
// arrives with changes queued for each of them.
void moveEveryParameter (juce::AudioProcessor& p, int step)
{
    int k = 0;
    for (const auto& [name, param] : host::parametersByName (p))
    {
        if (name == "Bypass")
            continue;
        param->setValueNotifyingHost ((float) ((step * 7 + k * 3) % 11) / 10.0f);
        ++k;
    }
}

enum class Automation
{
    moving, // every parameter moves before each block
    steady  // nothing moves
};

// Runs the given block sizes on the audio thread.
Counted runBlocks (juce::AudioProcessor& p, AudioThread& audio, const std::vector<int>& blocks, double sampleRate,
                   Automation automation)
{
    Counted counted;
    juce::int64 position = 0;
    for (const int n : blocks)
    {
        if (automation == Automation::moving)
            moveEveryParameter (p, (int) counted.blocks);
        juce::AudioBuffer<float> buffer (2, n);
        host::fillSignal (buffer, 0, n, position, sampleRate);
        counted += audio.process (p, buffer);
        position += n;
    }
    return counted;
}

std::unique_ptr<juce::AudioProcessor> createPrepared (Kind kind, double sampleRate, int blockSize)
{
    auto p = host::create (kind, sampleRate, blockSize);
    host::prepare (*p, sampleRate, blockSize);
    locatePluginCode (kind);
    return p;
}

void printFigures (const char* what, Kind kind, const Counted& total)
{
    std::printf ("[ figures ] %s, %s: %ld allocations, %ld frees and %ld locks by the plug-in on the audio thread in "
                 "%ld blocks (JUCE's hosting code around it: %ld, %ld and %ld)\n",
                 what, host::kindName (kind), total.allocations, total.frees, total.locks, total.blocks,
                 total.hostAllocations, total.hostFrees, total.hostLocks);
}

std::string kindName (const ::testing::TestParamInfo<Kind>& info) { return host::kindName (info.param); }

// ---------------------------------------------------------------------------
// The count is only worth something if the plug-in binaries allocate and
// lock through this program's functions (the dynamic linker must find them
// first) and the plug-in's code is found in memory.
TEST (HostedAllocationCounter, SeesThePluginsAllocationsAndLocks)
{
    void* (*ours) (std::size_t) = &::operator new;
    void (*ourDelete) (void*) noexcept = &::operator delete;
    int (*ourLock) (pthread_mutex_t*) noexcept = &::pthread_mutex_lock;
    EXPECT_EQ (dlsym (RTLD_DEFAULT, "_Znwm"), (void*) ours) << "operator new is not exported by the test program";
    EXPECT_EQ (dlsym (RTLD_DEFAULT, "_ZdlPv"), (void*) ourDelete)
        << "operator delete is not exported by the test program";
    EXPECT_EQ (dlsym (RTLD_DEFAULT, "pthread_mutex_lock"), (void*) ourLock)
        << "pthread_mutex_lock is not exported by the test program";

    for (const auto kind : { Kind::vst3, Kind::lv2 })
    {
        auto p = createPrepared (kind, 48000.0, 64);
        EXPECT_GT (pluginCodeRanges, 0) << host::kindName (kind) << ": the plug-in's code was not found";
    }

    struct Allocating : juce::AudioProcessor
    {
        Allocating() : AudioProcessor (BusesProperties().withOutput ("Out", juce::AudioChannelSet::stereo())) {}
        const juce::String getName() const override { return {}; }
        void prepareToPlay (double, int) override {}
        void releaseResources() override {}
        using AudioProcessor::processBlock;
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override
        {
            kept = new std::vector<int> (2); // through a volatile pointer, so it is not optimised away
            delete kept;
            const juce::ScopedLock sl (lock);
            const std::shared_lock readLock (shared);
        }
        std::vector<int>* volatile kept = nullptr;
        juce::CriticalSection lock;
        std::shared_mutex shared;
        double getTailLengthSeconds() const override { return 0; }
        bool acceptsMidi() const override { return false; }
        bool producesMidi() const override { return false; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
        bool hasEditor() const override { return false; }
        int getNumPrograms() override { return 1; }
        int getCurrentProgram() override { return 0; }
        void setCurrentProgram (int) override {}
        const juce::String getProgramName (int) override { return {}; }
        void changeProgramName (int, const juce::String&) override {}
        void getStateInformation (juce::MemoryBlock&) override {}
        void setStateInformation (const void*, int) override {}
    } allocating;
    AudioThread audio;
    juce::AudioBuffer<float> buffer (2, 16);
    locatePluginCode (Kind::inProcess);
    const auto counted = audio.process (allocating, buffer);
    EXPECT_EQ (counted.allocations, 2);
    EXPECT_EQ (counted.frees, 2);
    EXPECT_EQ (counted.locks, 2);
}

class HostedAllocation : public ::testing::TestWithParam<Kind>
{
};

// Block sizes from 1 up to the prepared one, at three rates and five prepared
// sizes: with all parameters moving between blocks no allocation; with
// nothing moving no lock either (the wrappers are built not to hold the
// processor's callback lock around a block). Automation reaches the
// processor through JUCE's parameter listeners, which lock their listener
// lists; those are counted and shown, not ruled out.
TEST_P (HostedAllocation, NoneAndNoLockOnTheAudioThreadAtAnyRateAndBlockSize)
{
    AudioThread audio;
    Counted moving, steady;
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
        for (const int prepared : { 64, 128, 256, 512, 1024 })
        {
            auto p = createPrepared (GetParam(), sampleRate, prepared);
            const std::vector<int> blocks { prepared, 1, prepared / 2, 0, 7, prepared - 1, prepared, 33, prepared };
            for (const auto automation : { Automation::moving, Automation::steady })
            {
                const auto counted = runBlocks (*p, audio, blocks, sampleRate, automation);
                const auto* what = automation == Automation::moving ? "moving" : "steady";
                EXPECT_EQ (counted.allocations, 0) << sampleRate << " Hz, prepared " << prepared << ", " << what;
                EXPECT_EQ (counted.frees, 0) << sampleRate << " Hz, prepared " << prepared << ", " << what;
                if (automation == Automation::steady)
                {
                    EXPECT_EQ (counted.locks, 0) << sampleRate << " Hz, prepared " << prepared;
                }
                (automation == Automation::moving ? moving : steady) += counted;
            }
            p->releaseResources();
        }
    printFigures ("blocks up to the prepared size, every parameter moving", GetParam(), moving);
    printFigures ("blocks up to the prepared size, nothing moving", GetParam(), steady);
}

// Blocks longer than prepared, which the VST3 and LV2 wrappers hand over in pieces.
TEST (HostedAllocationOversized, NoneInTheWrappersForBlocksLongerThanPrepared)
{
    AudioThread audio;
    for (const auto kind : { Kind::vst3, Kind::lv2 })
    {
        auto p = createPrepared (kind, 48000.0, 64);
        for (const auto automation : { Automation::moving, Automation::steady })
        {
            const auto counted = runBlocks (*p, audio, { 64, 65, 128, 1000, 4096, 64, 4096 }, 48000.0, automation);
            EXPECT_EQ (counted.allocations, 0) << host::kindName (kind);
            EXPECT_EQ (counted.frees, 0) << host::kindName (kind);
            if (automation == Automation::steady)
            {
                EXPECT_EQ (counted.locks, 0) << host::kindName (kind);
            }
            printFigures (automation == Automation::moving
                              ? "blocks of up to 4096 prepared for 64, every parameter moving"
                              : "blocks of up to 4096 prepared for 64, nothing moving",
                          kind, counted);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Host, HostedAllocation, ::testing::Values (Kind::inProcess, Kind::vst3, Kind::lv2), kindName);
} // namespace
