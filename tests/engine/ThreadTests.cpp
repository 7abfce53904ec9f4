// SPDX-License-Identifier: GPL-3.0-or-later
// Automation of all ten parameters from another thread while the audio
// thread runs blocks. Under ThreadSanitizer this proves the hand-over to the
// engine race-free; everywhere it checks the output stays finite and that the
// last values set reach the engine by the next block.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace enginetest;

namespace
{
TEST (Threads, AutomationFromAnotherThreadWhileBlocksRun)
{
    TolvexAudioProcessor p;
    FixedPlayHead head;
    head.bpm = 150.0;
    p.setPlayHead (&head);
    const int blockSize = 256;
    prepare (p, 48000.0, blockSize);

    const juce::String* ids[] { &delayID, &lfoID, &syncID, &widthID, &speedID,
                                &speedSyncedID, &feedbackID, &colorID, &mixID, &outputID };

    std::atomic<bool> stop { false };
    std::atomic<long> changes { 0 };
    std::thread automation ([&]
    {
        std::uint32_t state = 12345u;
        while (! stop.load())
        {
            for (const auto* id : ids)
            {
                state = state * 1664525u + 1013904223u;
                parameter (p, *id).setValueNotifyingHost ((float) (state >> 8) / 16777216.0f);
                changes.fetch_add (1);
            }
            std::this_thread::yield();
        }
    });

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const auto signal = testSignal (blockSize * 8, 2);
    bool allFinite = true;
    int blocks = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (3);
    while (blocks < 400 || (changes.load() < 2000 && std::chrono::steady_clock::now() < deadline))
    {
        const int n = 1 + (blocks * 97) % blockSize;
        buffer.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, signal[(size_t) ((blocks * 31 + i + c) % (blockSize * 8))]);
        p.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                allFinite = allFinite && std::isfinite (buffer.getSample (c, i));
        ++blocks;
    }

    stop = true;
    automation.join();
    EXPECT_TRUE (allFinite);
    EXPECT_GT (changes.load(), 0);

    // Once the other thread is done, one block takes over its last values.
    buffer.setSize (2, blockSize, false, false, true);
    buffer.clear();
    p.processBlock (buffer, midi);
    const auto& f = p.flanger;
    EXPECT_EQ (f.smoothedDepth.getTargetValue(), rawValue (p, lfoID));
    EXPECT_EQ (f.syncEnabled, rawValue (p, syncID) != 0.0f);
    EXPECT_EQ (f.smoothedWidth.getTargetValue(), rawValue (p, widthID));
    EXPECT_EQ (f.smoothedSpeed.getTargetValue(), rawValue (p, speedID));
    EXPECT_EQ (f.syncNoteIndex, (int) rawValue (p, speedSyncedID));
    EXPECT_EQ (f.smoothedFeedback.getTargetValue(), rawValue (p, feedbackID));
    EXPECT_EQ (f.smoothedColor.getTargetValue(), rawValue (p, colorID));
    p.setPlayHead (nullptr);
}
} // namespace
