// SPDX-License-Identifier: GPL-3.0-or-later
// Automation stress: every parameter automated from one thread while the
// audio thread processes and a third thread saves and loads the state.

#include "HostSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

using host::Kind;

namespace
{
// Runs one stress test against each of the three hosting kinds. An audio thread processes blocks
// of changing size, an automation thread keeps writing random and extreme values to the ten
// non-bypass parameters, and a state thread saves and reloads the plug-in state, all while the
// main thread pumps the message loop for three seconds. The counters are atomic, and `running`
// counts the worker threads still inside their loops so the main thread can keep dispatching until
// each one has left. Afterwards the test checks that no block was non-finite, that enough blocks
// ran, that every parameter is in range and has text, and that processing still works. kindName
// gives each instantiation its Kind's name.
std::string kindName (const ::testing::TestParamInfo<Kind>& info) { return host::kindName (info.param); }

class HostedStress : public ::testing::TestWithParam<Kind>
{
};

TEST_P (HostedStress, AutomationWithStateTrafficWhileProcessing)
{
    constexpr auto duration = std::chrono::seconds (3);
    // Throws std::runtime_error when a bundle cannot be scanned or loaded, which fails this test
    // instance.
    auto plugin = host::create (GetParam(), 48000.0, 256);
    host::prepare (*plugin, 48000.0, 256);

    std::vector<juce::AudioProcessorParameter*> params;
    for (auto* param : plugin->getParameters())
        if (param->getName (100) != "Bypass")
            params.push_back (param);
    // Ten matches the entries of host::parameterTable, which specFor looks up below, and it keeps
    // the `rng.nextInt (10)` index in the automation thread within bounds.
    ASSERT_EQ (params.size(), 10u);

    juce::MemoryBlock initialState;
    // Taken before any thread starts, this is what the state thread loads first.
    plugin->getStateInformation (initialState);

    std::atomic<bool> stop { false };
    // One per worker thread; each decrements it after leaving its loop.
    std::atomic<int> running { 3 };
    std::atomic<long> blocks { 0 }, nonFinite { 0 }, automationEvents { 0 }, saves { 0 }, loads { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::int64 pos = 0;
        // The block size follows the block count: block 0 uses 256, block 1 uses 17, block 2 uses
        // 1, block 3 uses 0, and the cycle repeats every six blocks. This covers empty,
        // single-sample and odd sizes, and none is larger than the 256 allocated.
        const int sizes[] { 256, 17, 1, 0, 128, 255 };
        while (! stop)
        {
            const auto n = sizes[blocks % 6];
            // avoidReallocating keeps the 256-sample allocation, so shrinking and growing within
            // it does not allocate on the audio thread.
            buffer.setSize (2, n, false, false, true);
            // `pos` carries the signal on from the previous block, so the input is one continuous
            // stream whatever the block sizes.
            host::fillSignal (buffer, 0, n, pos, 48000.0);
            plugin->processBlock (buffer, midi);
            // With no count given, allFinite checks getNumSamples(), which is `n` after setSize.
            if (! host::allFinite (buffer))
                ++nonFinite;
            pos += n;
            ++blocks;
        }
        --running;
    });

    std::thread automation ([&]
    {
        juce::Random rng (42);
        while (! stop)
        {
            for (auto* param : params)
            {
                // Each write is wrapped in a gesture, as a host automation lane does.
                param->beginChangeGesture();
                param->setValueNotifyingHost (rng.nextFloat());
                param->endChangeGesture();
                ++automationEvents;
            }
            // Extremes too.
            params[(size_t) rng.nextInt (10)]->setValueNotifyingHost (rng.nextBool() ? 0.0f : 1.0f);
            ++automationEvents;
        }
        --running;
    });

    std::thread state ([&]
    {
        // Each pass loads the previous save and keeps the new one for the next pass, so the
        // plug-in is always set back one step behind the state it just reported.
        juce::MemoryBlock saved = initialState;
        while (! stop)
        {
            juce::MemoryBlock current;
            plugin->getStateInformation (current);
            ++saves;
            plugin->setStateInformation (saved.getData(), (int) saved.getSize());
            ++loads;
            saved = current;
            // Limits state traffic to at most one save and load per 2 ms.
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        --running;
    });

    // JUCE's VST3 host takes the message-manager lock for state calls, so the
    // message thread keeps dispatching (as in a real host) until all are done.
    juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) std::chrono::milliseconds (duration).count());
    stop = true;
    // The threads may still be waiting on the message-manager lock, so dispatching continues in 5
    // ms slices until all three have left their loops. Joining before that could wait forever.
    while (running > 0)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    audio.join();
    automation.join();
    state.join();

    EXPECT_EQ (nonFinite.load(), 0) << "blocks with non-finite samples";
    // More than 100 blocks shows the audio thread was not starved by the state calls.
    EXPECT_GT (blocks.load(), 100);
    for (auto* param : params)
    {
        const auto value = param->getValue();
        EXPECT_TRUE (value >= 0.0f && value <= 1.0f) << param->getName (100) << " = " << value;
        // plainValue uses the parameter's own range where it has one, and the table otherwise. The
        // spec bounds come from the table.
        const auto plain = host::plainValue (*param);
        const auto& spec = host::specFor (param->getName (100));
        EXPECT_TRUE (plain >= spec.minimum && plain <= spec.maximum) << param->getName (100) << " = " << plain;
        EXPECT_FALSE (param->getText (value, 100).isEmpty()) << param->getName (100);
    }

    // Still processes normally afterwards.
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    host::fillSignal (buffer, 0, 256, 0, 48000.0);
    plugin->processBlock (buffer, midi);
    EXPECT_TRUE (host::allFinite (buffer));

    std::printf ("[ figures ] %s stress, %lld s: %ld blocks, %ld automation events, %ld state saves, %ld state loads\n",
                 host::kindName (GetParam()), (long long) duration.count(), blocks.load(), automationEvents.load(),
                 saves.load(), loads.load());
}

// The name generator adds the kind to each test name, for example `/VST3`.
INSTANTIATE_TEST_SUITE_P (Host, HostedStress, ::testing::Values (Kind::inProcess, Kind::vst3, Kind::lv2), kindName);
} // namespace
