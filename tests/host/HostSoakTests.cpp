// SPDX-License-Identifier: GPL-3.0-or-later
// A long session in one host process: for each format, hundreds of cycles of
// create, prepare, process, save, load, editor open and close, destroy. The
// process's resident size must stay flat once the first cycles have filled
// the caches that live for the whole process (JUCE's image cache, the loaded
// modules, the fonts). The address-sanitizer tree runs the same cycles with
// leak checking on, which reports any block still allocated at exit; there
// the resident size is the sanitizer allocator's (which keeps freed memory
// for itself), so it is printed but not judged.

#include "HostSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

using host::Kind;

namespace
{
std::string kindName (const ::testing::TestParamInfo<Kind>& info) { return host::kindName (info.param); }

long residentKiB()
{
    long pages = 0, resident = 0;
    std::ifstream ("/proc/self/statm") >> pages >> resident;
    return resident * (sysconf (_SC_PAGESIZE) / 1024);
}

void cycle (Kind kind, const juce::MemoryBlock& state)
{
    auto plugin = host::create (kind, 48000.0, 256);
    host::prepare (*plugin, 48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int block = 0; block < 8; ++block)
    {
        host::fillSignal (buffer, 0, 256, block * 256, 48000.0);
        plugin->processBlock (buffer, midi);
    }
    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    plugin->setStateInformation (state.getData(), (int) state.getSize());

    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    plugin->releaseResources();
}

class HostedSoak : public ::testing::TestWithParam<Kind>
{
};

TEST_P (HostedSoak, ManyInstancesOneAfterAnother)
{
    constexpr int warmUp = 30, cycles = 300;
    juce::MemoryBlock state;
    {
        auto source = host::create (GetParam());
        host::applySettings (*source, { { "Delay", 20.0f }, { "Feedback", 70.0f }, { "Width", 90.0f } });
        source->getStateInformation (state);
    }

    long afterWarmUp = 0;
    for (int i = 0; i < cycles; ++i)
    {
        cycle (GetParam(), state);
        if (::testing::Test::HasFatalFailure())
            return;
        if (i + 1 == warmUp)
            afterWarmUp = residentKiB();
    }
    const auto atEnd = residentKiB();
    std::printf ("[ note ] %s: resident %ld KiB after %d cycles, %ld KiB after %d (%+.2f KiB a cycle)\n",
                 host::kindName (GetParam()), afterWarmUp, warmUp, atEnd, cycles,
                 (double) (atEnd - afterWarmUp) / (cycles - warmUp));
#if ! defined(__SANITIZE_ADDRESS__)
    // Half a megabyte over 270 cycles: under 2 KiB a cycle, far less than one
    // instance, its buffers or its editor's pictures.
    EXPECT_LT (atEnd - afterWarmUp, 512) << "the resident size grows from cycle to cycle";
#endif
}

INSTANTIATE_TEST_SUITE_P (Host, HostedSoak, ::testing::Values (Kind::inProcess, Kind::vst3, Kind::lv2), kindName);
} // namespace
