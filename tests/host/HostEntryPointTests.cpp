// SPDX-License-Identifier: GPL-3.0-or-later
// No C++ exception reaches the host. Hosts call the bundles through C
// function pointers (LV2) and COM interfaces (VST3); an exception unwinding
// into them ends the host process. Here each entry point runs with its first
// allocation failing, then its second, and so on, until it runs through
// without reaching the failing one: every run must return to the host, and
// the failures must be reported as such (a null instance, an LV2 error
// status, a VST3 result other than kResultOk).
//
// The failing allocation is one of the global operator new's, which this
// program replaces and exports (ReplacedNew.cpp), on the thread that calls
// the entry point. Code that meets a failed allocation half-way through a
// constructor may leak what it had built: this test runs without leak checks.

#include "HostSupport.h"
#include "PluginProcessor.h"

// The SDK's declarations only: its definitions are in the hosting library.
// The order matters: the SDK's headers, then JUCE's helpers that use them.
// clang-format off
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#include <juce_audio_processors/utilities/juce_FlagCache.h>
#include <juce_audio_processors/format_types/juce_VST3Common.h>
// clang-format on

#include "PlainHosts.h"
#include "ReplacedNew.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace Steinberg;
using namespace plainhost;

// Whether code at an address belongs to one of the plug-in's binaries: only
// their own allocations are made to fail, never the test's or the host
// library's.
bool inPlugin (const void* address) noexcept
{
    Dl_info info {};
    return dladdr (address, &info) != 0 && info.dli_fname != nullptr
           && std::strstr (info.dli_fname, "Morvane Analog Flanger.so") != nullptr;
}

// The plug-in's allocation to fail, counted from 0, on the armed thread; -1:
// none.
thread_local long allocationsBeforeFailure = -1;
thread_local bool failed = false;

bool failWhenDue (const void* caller) noexcept
{
    if (allocationsBeforeFailure < 0 || ! inPlugin (caller))
        return true;
    if (allocationsBeforeFailure-- > 0)
        return true;
    failed = true;
    return false;
}

[[maybe_unused]] const bool hookInstalled = []
{
    morvane::replaced_new::beforeAllocation = failWhenDue;
    return true;
}();

// How one run with a failing allocation ended, as its child process exits.
enum RunEnd
{
    succeeded = 10,
    reportedFailure = 11,
    exceptionReachedHost = 12,
    brokenAfterwards = 13,
};

// The number of threads of this process.
int threadCount()
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator ("/proc/self/task"))
        count += entry.is_directory() ? 1 : 0;
    return count;
}

// One entry point under test. Each step runs in a child process of its own:
// `setup` with no allocation failing (it makes the instance the call needs),
// then `call` with one allocation failing (it says whether the entry point
// reported success), then `stillWorks` with none failing again (whether what
// the call met left the instance usable).
struct Scenario
{
    std::function<void()> setup = [] {};
    std::function<bool()> call;
    std::function<bool()> stillWorks = [] { return true; };
};

// Runs the scenario's call with the plug-in's n-th allocation failing, for
// n = 1, 2, ... until a run meets no failure; that run must succeed. Every
// run starts from the same state, and one that ends the process ends only
// itself: a run must return to the caller, never let an exception through to
// it, never crash, and leave the instance working. A failed allocation inside
// one of JUCE's functions declared noexcept (Timer::startTimer is one, on the
// way to a new instance) ends in std::terminate whatever the wrapper does;
// where `throughJuceNoexcept` says the entry point goes through such
// functions, those runs are counted and printed, elsewhere they fail the test
// (a guard that ended the process would look the same).
//
// This process stays single-threaded: a child of fork() has only the thread
// that forked, and a lock or wait that another thread of the parent was in
// stays half-done in the child for ever (glibc then aborts on a futex it
// cannot make sense of, or the child hangs). So the instance and the plug-in's
// threads are made in each child, by `setup`.
void withEachAllocationFailing (const std::string& what, const Scenario& scenario, bool throughJuceNoexcept = false)
{
    constexpr long limit = 20000;
    ASSERT_EQ (threadCount(), 1) << what << ": the process must not have other threads when it forks";

    int runsWithFailure = 0, reported = 0, terminated = 0;
    std::fflush (nullptr);
    for (long n = 0; n < limit; ++n)
    {
        const pid_t child = fork();
        ASSERT_GE (child, 0) << "fork failed";
        if (child == 0)
        {
            // A process group of its own, so that whatever the run forks goes
            // with it (below).
            setpgid (0, 0);
            alarm (60); // a run that hangs is killed and reported
            scenario.setup();
            failed = false;
            allocationsBeforeFailure = n;
            bool result = false;
            try
            {
                result = scenario.call();
            }
            catch (...)
            {
                _exit (exceptionReachedHost);
            }
            allocationsBeforeFailure = -1;
            if (! scenario.stillWorks())
                _exit (brokenAfterwards);
            _exit (! failed ? (result ? 0 : 1) : (result ? succeeded : reportedFailure));
        }

        int status = 0;
        waitpid (child, &status, 0);
        // A process the run started may outlive it. JUCE starts one when the
        // plug-in looks up the desktop's scale (gsettings, with a 200 ms
        // wait), and builds its argument list between fork and exec. Under
        // AddressSanitizer that allocation can wait for ever on a lock that
        // another thread of the run held at the fork, spinning at full
        // speed; no alarm of ours reaches it, since a fork does not inherit
        // one. Nothing of the run may outlive it.
        kill (-child, SIGKILL);
        if (WIFEXITED (status) && WEXITSTATUS (status) <= 1)
        {
            EXPECT_EQ (WEXITSTATUS (status), 0) << what << ": the run without a failing allocation failed";
            break;
        }
        ++runsWithFailure;
        if (WIFSIGNALED (status) && WTERMSIG (status) == SIGABRT)
        {
            ++terminated;
            continue;
        }
        ASSERT_TRUE (WIFEXITED (status)) << what << ", allocation " << n + 1 << " failing: the run ended by signal "
                                         << (WIFSIGNALED (status) ? WTERMSIG (status) : 0);
        ASSERT_NE (WEXITSTATUS (status), exceptionReachedHost)
            << what << ", allocation " << n + 1 << " failing: an exception reached the host";
        ASSERT_NE (WEXITSTATUS (status), brokenAfterwards)
            << what << ", allocation " << n + 1 << " failing: the instance no longer works afterwards";
        ASSERT_TRUE (WEXITSTATUS (status) == succeeded || WEXITSTATUS (status) == reportedFailure)
            << what << ", allocation " << n + 1 << " failing: the run ended with exit code " << WEXITSTATUS (status);
        reported += WEXITSTATUS (status) == reportedFailure ? 1 : 0;
    }
    EXPECT_LT (runsWithFailure, limit) << what;
    if (! throughJuceNoexcept)
    {
        EXPECT_EQ (terminated, 0) << what << ": runs ended in std::terminate";
    }
    EXPECT_GT (runsWithFailure, 0) << what << ": the entry point made no allocation of the plug-in's";
    std::printf ("[ note ] %s: %d allocations failed in turn: %d reported as failures, %d recovered from, "
                 "%d ended in std::terminate inside a noexcept function\n",
                 what.c_str(), runsWithFailure, reported, runsWithFailure - reported - terminated, terminated);
}

// The plug-in's state with settings other than its defaults, as the LV2
// state text.
Bytes savedText()
{
    TolvexAudioProcessor source;
    host::applySettings (source, { { "Delay", 12.0f }, { "Mix", 40.0f } });
    juce::MemoryBlock blob;
    source.getStateInformation (blob);
    const auto text = blob.toBase64Encoding().toStdString();
    return { text.c_str(), text.c_str() + text.size() + 1 };
}

// Loading a binary runs its static initialisers, which allocate; the C
// library's loader calls them, before any entry point. The binaries are
// loaded before any allocation is made to fail, and stay loaded.
TEST (HostedEntryPoints, LV2)
{
    const auto binary = host::lv2Bundle().getChildFile ("libMorvane Analog Flanger.so").getFullPathName();
    ASSERT_NE (dlopen (binary.toRawUTF8(), RTLD_NOW | RTLD_LOCAL), nullptr) << dlerror();

    // Made in each child: one instance made first sets up what every instance
    // shares (the plug-in's message thread, the X display), so that the
    // instantiate runs do only their own work.
    std::optional<Lv2Instance> instance;
    Bytes text;
    LV2_URID key = 0, type = 0;
    const auto makeInstance = [&]
    {
        instance.emplace();
        const auto stored = instance->save();
        key = stored.at (0).key;
        type = stored.at (0).type;
        text = stored.at (0).bytes;
    };
    const auto savesAndRestores = [&]
    {
        return instance->restore ({ { key, type, text } }) == LV2_STATE_SUCCESS && instance->save().at (0).bytes == text;
    };

    withEachAllocationFailing ("LV2 instantiate", { makeInstance, [] { return Lv2Instance().ok(); }, savesAndRestores });
    withEachAllocationFailing ("LV2 activate", { makeInstance,
                                                 [&]
                                                 {
                                                     lilv_instance_activate (instance->get());
                                                     lilv_instance_deactivate (instance->get());
                                                     return true; // activate reports nothing: surviving it is the check
                                                 },
                                                 savesAndRestores });
    withEachAllocationFailing ("LV2 state save",
                               { makeInstance,
                                 [&]
                                 {
                                     const auto store = [] (LV2_State_Handle, uint32_t, const void*, size_t, uint32_t,
                                                            uint32_t) { return LV2_STATE_SUCCESS; };
                                     const auto* iface = static_cast<const LV2_State_Interface*> (
                                         lilv_instance_get_extension_data (instance->get(), LV2_STATE__interface));
                                     return iface->save (lilv_instance_get_handle (instance->get()), store, nullptr,
                                                         LV2_STATE_IS_POD, nullptr)
                                            == LV2_STATE_SUCCESS;
                                 },
                                 savesAndRestores });

    // The restore brings settings other than the instance's own, so that a
    // restore that changed nothing cannot pass for one that worked.
    Bytes other;
    withEachAllocationFailing ("LV2 state restore",
                               { [&]
                                 {
                                     makeInstance();
                                     other = savedText();
                                 },
                                 [&] { return instance->restore ({ { key, type, other } }) == LV2_STATE_SUCCESS; },
                                 savesAndRestores });
}

TEST (HostedEntryPoints, VST3)
{
    ASSERT_TRUE (vst3Module().ready()) << "cannot open the VST3 module";

    withEachAllocationFailing ("VST3 factory, initialize and connect", { [] {}, [] { return Vst3Instance().ok; } },
                               true);

    std::optional<Vst3Instance> instance;
    Bytes state;
    const auto makeInstance = [&]
    {
        instance.emplace();
        state = instance->componentState();
    };
    const auto stillSaves = [&] { return instance->componentState() == state; };

    withEachAllocationFailing ("VST3 getState", { makeInstance,
                                                  [&]
                                                  {
                                                      morvane::HostStream out;
                                                      return instance->component->getState (&out) == kResultOk;
                                                  },
                                                  stillSaves });
    withEachAllocationFailing ("VST3 setState and setComponentState",
                               { makeInstance,
                                 [&]
                                 {
                                     morvane::HostStream in (state, 4096, (int64) state.size());
                                     const auto component = instance->component->setState (&in);
                                     in.seek (0, IBStream::kIBSeekSet, nullptr);
                                     const auto controller = instance->controller->setComponentState (&in);
                                     return component == kResultOk && controller != kResultFalse;
                                 },
                                 stillSaves });
    withEachAllocationFailing ("VST3 setupProcessing and setActive",
                               { makeInstance,
                                 [&]
                                 {
                                     VSTComSmartPtr<Vst::IAudioProcessor> processor;
                                     if (! processor.loadFrom (instance->component))
                                         return false;
                                     Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 512, 48000.0 };
                                     const auto prepared = processor->setupProcessing (setup) == kResultOk
                                                           && instance->component->setActive (true) == kResultOk;
                                     instance->component->setActive (false);
                                     return prepared;
                                 },
                                 stillSaves });
}
} // namespace
