// SPDX-License-Identifier: GPL-3.0-or-later
// Saving and loading the state while the audio thread processes and another
// thread automates parameters, with the message thread running the parameter
// tree's flush timer. Built and run under ThreadSanitizer (label "tsan"); in
// the normal tree it still checks that nothing breaks or turns non-finite.

#include "StateTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <random>
#include <thread>

using namespace state_test;

TEST (StateConcurrency, SaveAndLoadWhileProcessingAndAutomating)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 128;

    TolvexAudioProcessor p;
    p.setRateAndBufferSizeDetails (rate, blockSize);
    p.prepareToPlay (rate, blockSize);

    // Blobs to load: real saved states and hand-made ones, including the
    // awkward cases (partial, out of range, non-finite, unknown elements).
    std::vector<juce::MemoryBlock> blobs;
    {
        TolvexAudioProcessor source;
        blobs.push_back (save (source));
        setValues (source, nonDefaultValues());
        blobs.push_back (save (source));
    }
    blobs.push_back (frameXml (elementsXml ({ { "mix", "12.5" }, { "sync", "1" } }, "PARAMETERS")));
    blobs.push_back (frameXml (elementsXml ({ { "delay", "500" }, { "lfo", "nan" }, { "speed", "inf" } }, "PARAMETERS")));
    blobs.push_back (frameXml (elementsXml ({ { "legacy", "3" }, { "output", "-6" } }, "parameters")));

    std::atomic<bool> running { true };
    std::atomic<bool> audioFinite { true }, blobsValid { true };
    std::atomic<int> blocks { 0 }, automations { 0 }, loads { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        int n = 0;
        while (running.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, 0.7f * std::sin (0.02f * (float) (n + i)));
            n += blockSize;
            p.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        audioFinite = false;
            ++blocks;
        }
    });

    std::thread automation ([&]
    {
        std::mt19937 random (1234);
        std::uniform_real_distribution<float> value (0.0f, 1.0f);
        const auto& params = p.getParameters();
        while (running.load())
        {
            auto* param = params[(int) (random() % (unsigned) params.size())];
            param->beginChangeGesture();
            param->setValueNotifyingHost (value (random));
            param->endChangeGesture();
            ++automations;
            std::this_thread::yield();
        }
    });

    std::thread stateThread ([&]
    {
        size_t next = 0;
        while (running.load())
        {
            const auto saved = save (p);
            const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
            if (xml == nullptr || ! xml->hasTagName ("PARAMETERS") || xml->getNumChildElements() < 10)
                blobsValid = false;

            // Alternate between loading what was just saved and the other blobs.
            load (p, (next % 2 == 0) ? saved : blobs[(next / 2) % blobs.size()]);
            ++next;
            ++loads;
        }
    });

    // This thread is the message thread: run its loop so the parameter tree's
    // timer flushes values into the tree while the others work.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (3000);
    running = false;
    audio.join();
    automation.join();
    stateThread.join();

    EXPECT_TRUE (audioFinite.load());
    EXPECT_TRUE (blobsValid.load());
    EXPECT_GT (blocks.load(), 10);
    EXPECT_GT (automations.load(), 10);
    EXPECT_GT (loads.load(), 10);
    std::cout << "blocks " << blocks << ", automation changes " << automations << ", loads " << loads << "\n";

    // Quiet again: the state now saved restores into a fresh instance.
    TolvexAudioProcessor restored;
    load (restored, save (p));
    EXPECT_EQ (rawValues (restored), rawValues (p));
}
