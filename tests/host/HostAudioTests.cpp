// SPDX-License-Identifier: GPL-3.0-or-later
// Audio through the hosted bundles, compared sample for sample with the
// processor run in-process on the same input, settings and block sequence.

#include "FixedPlayHead.h"
#include "HostSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>

using host::Kind;

namespace
{
// Counts every block, empty ones included, that run() processes across all tests. The figures
// environment at the end of the file prints it.
std::atomic<long> blocksProcessed { 0 };

// Applied at block 0 by the automation hook and by the bypass test's hook, so every compared run
// starts from the same non-default settings.
const host::Settings startSettings { { "Delay", 3.5f },  { "LFO", 6.0f },      { "Width", 90.0f }, { "Speed", 1.5f },
                                     { "Feedback", 70.0f }, { "Color", 60.0f }, { "Mix", 70.0f },   { "Output", -3.0f } };
// Applied part-way through a run, the way automation arrives between blocks.
const host::Settings laterSettings { { "Delay", 0.0f }, { "Feedback", 95.0f }, { "Width", 180.0f },
                                     { "Mix", 100.0f }, { "Sync", 1.0f },      { "Speed Synced", 13.0f },
                                     { "Color", 0.0f }, { "Output", 6.0f } };

using BlockHook = std::function<void (int blockIndex, juce::AudioProcessor&)>;

// Runs the given block sizes on a processor, returning all output in one buffer.
// The input is the deterministic test signal unless `input` is given. With
// `maxPiece`, each block is handed over in pieces of at most that many
// samples (the hook still runs once per block).
juce::AudioBuffer<float> run (juce::AudioProcessor& p, double sampleRate, const std::vector<int>& blocks,
                              const BlockHook& hook = {}, const juce::AudioBuffer<float>* input = nullptr,
                              int maxPiece = 0)
{
    // Output length is the sum of the block sizes, empty blocks adding nothing.
    int total = 0;
    for (auto b : blocks)
        total += b;
    // Allocated with at least one sample. The setSize at the end trims it to the exact total and
    // keeps the content.
    juce::AudioBuffer<float> out (2, std::max (total, 1));
    out.clear();
    juce::MidiBuffer midi;
    int pos = 0;
    for (size_t i = 0; i < blocks.size(); ++i)
    {
        // The hook runs before the block is filled and processed, so settings it applies take
        // effect from that block onward.
        if (hook)
            hook ((int) i, p);
        const int n = blocks[i];
        juce::AudioBuffer<float> block (2, n);
        // A given input is read from the running position, so it must hold at least the total
        // length. For example, 173 blocks of 256 need 44288 samples, and the non-finite test gives
        // 46000.
        if (input != nullptr)
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, *input, ch, pos, n);
        else
            host::fillSignal (block, 0, n, pos, sampleRate);
        // Only blocks longer than maxPiece are split; empty blocks take the else branch and reach
        // processBlock with zero samples. For example, n = 1000 with maxPiece 64 gives fifteen
        // pieces of 64 and a last one of 40.
        if (maxPiece > 0 && n > maxPiece)
        {
            for (int start = 0; start < n; start += maxPiece)
            {
                // This constructor refers to the block's channel memory from start onward rather
                // than copying it, so each piece is processed in place inside block.
                juce::AudioBuffer<float> piece (block.getArrayOfWritePointers(), 2, start,
                                                std::min (maxPiece, n - start));
                p.processBlock (piece, midi);
            }
        }
        else
        {
            p.processBlock (block, midi);
        }
        // Copied after processing, because processBlock writes its output into the same buffer it
        // read.
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, pos, block, ch, 0, n);
        pos += n;
        ++blocksProcessed;
    }
    out.setSize (2, total, true);
    return out;
}

// Returns the first sample index at which either channel differs exactly, over the shorter length,
// or -1 if none does.
int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int i = 0; i < std::min (a.getNumSamples(), b.getNumSamples()); ++i)
        for (int ch = 0; ch < 2; ++ch)
            if (a.getSample (ch, i) != b.getSample (ch, i))
                return i;
    return -1;
}

// Rounds up to whole blocks, so the total may exceed totalSamples. An empty block is inserted when
// the sequence already holds 2 or 9 entries. For example, (64, 192) gives {64, 64, 0, 64}.
std::vector<int> blockSequence (int blockSize, int totalSamples)
{
    std::vector<int> blocks;
    int total = 0;
    while (total < totalSamples)
    {
        // Empty blocks now and then, as some hosts send them.
        if (blocks.size() == 2 || blocks.size() == 9)
            blocks.push_back (0);
        blocks.push_back (blockSize);
        total += blockSize;
    }
    return blocks;
}

// Applies startSettings at block 0 and laterSettings at block switchAt. If switchAt is past the
// last block, the later settings are never applied, as with automation (1000) on a 175-block run.
// If switchAt is 0, both are applied in turn.
BlockHook automation (size_t switchAt)
{
    return [switchAt] (int index, juce::AudioProcessor& p)
    {
        if (index == 0)
            host::applySettings (p, startSettings);
        if ((size_t) index == switchAt)
            host::applySettings (p, laterSettings);
    };
}

// Supplies the parameter suffix of each test name.
std::string kindName (const ::testing::TestParamInfo<Kind>& info) { return host::kindName (info.param); }

class HostedAudio : public ::testing::TestWithParam<Kind>
{
};

// ---------------------------------------------------------------------------
TEST_P (HostedAudio, EqualsInProcessAtEveryRateAndBlockSize)
{
    // Sums the blocks compared across all 30 combinations of 6 rates and 5 block sizes.
    long comparedBlocks = 0;
    for (double sampleRate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
        for (int blockSize : { 1, 7, 64, 511, 4096 })
        {
            // At least three blocks or 50 ms, whichever is longer. For example, 22050 Hz with
            // block 4096 gives 12288 samples, and 192000 Hz with block 1 gives 9600.
            const auto total = std::max (3 * blockSize, (int) (sampleRate * 0.05));
            const auto blocks = blockSequence (blockSize, total);
            // Switching at half the blocks puts the settings change mid-run, between two blocks.
            const auto hook = automation (blocks.size() / 2);

            // Both processors get the same rate and block size, and both receive an identical
            // block sequence and hook.
            auto hosted = host::create (GetParam(), sampleRate, blockSize);
            auto reference = host::create (Kind::inProcess, sampleRate, blockSize);
            host::prepare (*hosted, sampleRate, blockSize);
            host::prepare (*reference, sampleRate, blockSize);

            const auto a = run (*hosted, sampleRate, blocks, hook);
            const auto b = run (*reference, sampleRate, blocks, hook);
            comparedBlocks += (long) blocks.size();

            EXPECT_TRUE (host::allFinite (a)) << sampleRate << " Hz, block " << blockSize;
            EXPECT_EQ (host::maxDifference (a, b), 0.0f)
                << host::kindName (GetParam()) << " differs from in-process at " << sampleRate << " Hz, block " << blockSize;
            hosted->releaseResources();
        }
    std::printf ("[ figures ] %s: %ld blocks compared with in-process over 30 rate/block combinations\n",
                 host::kindName (GetParam()), comparedBlocks);
}

// The synced sweep follows the tempo the host's play head gives through the
// wrapper (which hands the processor that alone), and its default where the
// host gives none.
TEST_P (HostedAudio, TempoFromHostPlayHead)
{
    struct Case
    {
        const char* name;
        FixedPlayHead::Mode mode;
        double bpm;
    };
    // The second tempo is a double that a float cannot hold exactly, so a tempo narrowed anywhere
    // along the way would show as a difference.
    const Case cases[] {
        { "90 BPM", FixedPlayHead::Mode::tempo, 90.0 },
        { "a tempo that is no float", FixedPlayHead::Mode::tempo, 133.33333333333334 },
        { "a position without a tempo", FixedPlayHead::Mode::noTempo, 90.0 },
        { "no position", FixedPlayHead::Mode::noPosition, 90.0 },
    };
    for (const auto& c : cases)
    {
        // One play head is shared by both processors. Each pointer is cleared at the end of the
        // iteration, before playHead goes out of scope.
        FixedPlayHead playHead (c.bpm);
        playHead.mode = c.mode;
        auto hosted = host::create (GetParam());
        auto reference = host::create (Kind::inProcess);
        for (auto* p : { hosted.get(), reference.get() })
        {
            p->setPlayHead (&playHead);
            host::prepare (*p, 44100.0, 256);
            // Settings are applied once, before any block, so no hook is needed in the runs below.
            host::applySettings (*p,
                                 { { "Sync", 1.0f }, { "Speed Synced", 7.0f }, { "Mix", 100.0f }, { "LFO", 10.0f } });
        }
        // One second at 44100 Hz rounds up to 173 blocks of 256, plus two empty blocks.
        const auto blocks = blockSequence (256, 44100);
        const auto a = run (*hosted, 44100.0, blocks);
        const auto b = run (*reference, 44100.0, blocks);
        EXPECT_EQ (host::maxDifference (a, b), 0.0f) << "tempo-synced sweep, " << c.name;
        hosted->setPlayHead (nullptr);
        reference->setPlayHead (nullptr);
    }
}

// Blocks longer than the one announced in prepareToPlay, as hosts do send
// them. JUCE's VST3 and LV2 wrappers (patched) hand them to the processor in
// pieces of at most the prepared size, so each must equal the processor fed
// the same pieces.
TEST_P (HostedAudio, BlockLargerThanPrepared)
{
    const int prepared = 64;
    // The sizes cover exactly the prepared size, one sample above it, one below it, empty, and
    // several far larger.
    const std::vector<int> blocks { 64, 65, 128, 0, 1000, 4096, 63, 4096, 1 };
    auto hosted = host::create (GetParam(), 48000.0, prepared);
    auto reference = host::create (Kind::inProcess, 48000.0, prepared);
    host::prepare (*hosted, 48000.0, prepared);
    host::prepare (*reference, 48000.0, prepared);
    const auto a = run (*hosted, 48000.0, blocks, automation (4));
    // Against a wrapper, the reference is fed in pieces of at most the prepared size, as the
    // wrapper splits them. In the in-process case both get whole blocks and only finiteness is
    // checked.
    const auto b = run (*reference, 48000.0, blocks, automation (4), nullptr, GetParam() != Kind::inProcess ? prepared : 0);
    EXPECT_TRUE (host::allFinite (a));
    if (GetParam() != Kind::inProcess)
    {
        EXPECT_EQ (host::maxDifference (a, b), 0.0f)
            << "oversized blocks, first difference at sample " << firstDifference (a, b);
    }
}

TEST_P (HostedAudio, RepeatedPrepareAndRelease)
{
    auto hosted = host::create (GetParam());
    auto reference = host::create (Kind::inProcess);
    // The last cycle returns to the first rate and block size, after five other preparations.
    const std::vector<std::pair<double, int>> cycles { { 44100.0, 512 }, { 96000.0, 64 }, { 22050.0, 4096 },
                                                      { 48000.0, 7 },    { 192000.0, 1024 }, { 44100.0, 512 } };
    int cycle = 0;
    for (const auto& [sampleRate, blockSize] : cycles)
    {
        for (auto* p : { hosted.get(), reference.get() })
            host::prepare (*p, sampleRate, blockSize);
        // Each cycle runs 0.1 s, rounded up. For example, 48000 Hz with block 7 gives 4800
        // samples, so 686 blocks of 7 plus two empty ones.
        const auto blocks = blockSequence (blockSize, (int) (sampleRate * 0.1));
        const auto a = run (*hosted, sampleRate, blocks, automation (blocks.size() / 2));
        const auto b = run (*reference, sampleRate, blocks, automation (blocks.size() / 2));
        EXPECT_TRUE (host::allFinite (a)) << "cycle " << cycle;
        // Cycle 0 is compared for LV2 too, since both sides start from a fresh instance there.
        if (GetParam() == Kind::lv2 && cycle > 0)
        {
            // JUCE's LV2 host builds a new plug-in instance on every prepare
            // (saving and restoring its state through the new instance), so the
            // LFO phases, delay stores and smoothers start again there, where
            // the processor itself keeps them across prepares: not comparable.
            std::printf ("[ note ] LV2 prepare cycle %d: new plug-in instance, largest difference from in-process %g "
                         "(first at sample %d)\n",
                         cycle, (double) host::maxDifference (a, b), firstDifference (a, b));
        }
        else
        {
            EXPECT_EQ (host::maxDifference (a, b), 0.0f) << "cycle " << cycle << " at " << sampleRate << " Hz, block "
                                                         << blockSize << ", first difference at sample " << firstDifference (a, b);
        }
        // Both are released here and prepared again at the top of the next cycle.
        hosted->releaseResources();
        reference->releaseResources();
        ++cycle;
    }
}

TEST_P (HostedAudio, MonoInStereoOut)
{
    if (GetParam() == Kind::lv2)
        GTEST_SKIP() << "JUCE's LV2 wrapper publishes a fixed stereo port set: mono in cannot be expressed";

    auto hosted = host::create (GetParam());
    auto reference = host::create (Kind::inProcess);
    juce::AudioProcessor::BusesLayout monoIn;
    monoIn.inputBuses.add (juce::AudioChannelSet::mono());
    monoIn.outputBuses.add (juce::AudioChannelSet::stereo());
    for (auto* p : { hosted.get(), reference.get() })
    {
        // ASSERT stops the test if either side refuses the layout or reports other channel counts.
        ASSERT_TRUE (p->setBusesLayout (monoIn));
        ASSERT_EQ (p->getTotalNumInputChannels(), 1);
        ASSERT_EQ (p->getTotalNumOutputChannels(), 2);
        host::prepare (*p, 44100.0, 128);
    }

    // Mix 0: both outputs are the input at -3 dB.
    const auto blocks = blockSequence (128, 4096);
    // blockSequence (128, 4096) uses only the first 4096 samples. Both channels carry the same
    // signal, so the dry output does not depend on which channel the processor reads.
    juce::AudioBuffer<float> input (2, 8192);
    host::fillSignal (input, 0, 8192, 0, 44100.0);
    input.copyFrom (1, 0, input, 0, 0, 8192);
    const auto dryOnly = [] (int index, juce::AudioProcessor& p)
    {
        if (index == 0)
            host::applySettings (p, { { "Mix", 0.0f } });
    };
    const auto a = run (*hosted, 44100.0, blocks, dryOnly, &input);
    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (a.getSample (ch, i) - input.getSample (0, i) * 0.70710677f));
    EXPECT_EQ (worst, 0.0f) << "mono input spread to both outputs at -3 dB";

    const auto b = run (*reference, 44100.0, blocks, dryOnly, &input);
    EXPECT_EQ (host::maxDifference (a, b), 0.0f);

    // And wet, compared with in-process.
    const auto wet = automation (3);
    // These runs continue on processors already used for the dry runs. Both have had the same
    // history, so they stay comparable.
    EXPECT_EQ (host::maxDifference (run (*hosted, 44100.0, blocks, wet, &input), run (*reference, 44100.0, blocks, wet, &input)),
               0.0f);
}

TEST_P (HostedAudio, SilenceAfterFeedbackDiesAway)
{
    auto p = host::create (GetParam());
    host::prepare (*p, 44100.0, 512);
    host::applySettings (*p, { { "Feedback", 95.0f }, { "Mix", 100.0f }, { "Color", 100.0f }, { "Delay", 20.0f } });

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    // 40 blocks of 512 are 20480 samples, about 0.46 s. fillSignal's offset advances by one block
    // each time.
    for (int i = 0; i < 40; ++i) // about half a second of signal
    {
        host::fillSignal (block, 0, 512, i * 512, 44100.0);
        p->processBlock (block, midi);
    }
    int blocksUntilSilent = -1;
    float lastPeak = 0.0f;
    // 44100 * 20 / 512 truncates to 1722 blocks, just under 20 s.
    for (int i = 0; i < 44100 * 20 / 512; ++i) // up to 20 s of silence
    {
        block.clear();
        p->processBlock (block, midi);
        lastPeak = block.getMagnitude (0, 512);
        // blocksUntilSilent marks the first block of the final all-zero stretch. Any later
        // non-zero block resets it, so a brief silence followed by sound is not counted.
        if (lastPeak == 0.0f && blocksUntilSilent < 0)
            blocksUntilSilent = i;
        if (lastPeak != 0.0f)
            blocksUntilSilent = -1;
    }
    EXPECT_EQ (lastPeak, 0.0f) << "still sounding after 20 s of silence in";
    ASSERT_GE (blocksUntilSilent, 0);
    // Silence time is measured in whole blocks from the first silent-input block. For example, 100
    // blocks gives 100 * 512 / 44100, about 1.16 s.
    std::printf ("[ figures ] %s: silent output %.2f s after the input fell silent (feedback 95 %%)\n",
                 host::kindName (GetParam()), blocksUntilSilent * 512 / 44100.0);
}

TEST_P (HostedAudio, RecoversFromNonFiniteInput)
{
    auto hosted = host::create (GetParam());
    auto reference = host::create (Kind::inProcess);
    const auto blocks = blockSequence (256, 44100);
    juce::AudioBuffer<float> input (2, 46000);
    host::fillSignal (input, 0, input.getNumSamples(), 0, 44100.0);
    // One block carrying NaN, +Inf and -Inf on both channels, then normal audio.
    for (int ch = 0; ch < 2; ++ch)
    {
        // With the empty block at index 2, samples 1000 and 1001 land in the block covering 768 to
        // 1023, and sample 1100 in the one covering 1024 to 1279.
        input.setSample (ch, 1000, std::numeric_limits<float>::quiet_NaN());
        input.setSample (ch, 1001, std::numeric_limits<float>::infinity());
        input.setSample (ch, 1100, -std::numeric_limits<float>::infinity());
    }
    for (auto* p : { hosted.get(), reference.get() })
        host::prepare (*p, 44100.0, 256);
    // automation (1000) never reaches its switch on these 175 blocks, so only startSettings apply.
    const auto a = run (*hosted, 44100.0, blocks, automation (1000), &input);
    const auto b = run (*reference, 44100.0, blocks, automation (1000), &input);

    // Finite again from the block after the bad one.
    bool finiteAfter = true;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 1280; i < a.getNumSamples(); ++i)
            finiteAfter = finiteAfter && std::isfinite (a.getSample (ch, i));
    EXPECT_TRUE (finiteAfter) << "non-finite output after the input became normal again";
    EXPECT_EQ (host::maxDifference (a, b), 0.0f);
}

// The host's Bypass (the VST3 wrapper's own parameter, the LV2 enabled port)
// passes the input through unchanged from the block it is switched on in, and
// processing takes up again from the block it is switched off in.
TEST_P (HostedAudio, BypassPassesTheInputThroughAndProcessingResumes)
{
    if (GetParam() == Kind::inProcess)
        GTEST_SKIP() << "the processor has no bypass of its own; the hosts add it";

    // Blocks 4 to 7 are bypassed; blocks 0 to 3 and 8 to 11 are processed.
    constexpr int blockSize = 64, numBlocks = 12, bypassOn = 4, bypassOff = 8;
    auto p = host::create (GetParam());
    host::prepare (*p, 44100.0, blockSize);
    // at() throws if the host exposes no parameter of that name.
    auto* bypass = host::parametersByName (*p).at ("Bypass");

    juce::AudioBuffer<float> input (2, blockSize * numBlocks);
    host::fillSignal (input, 0, input.getNumSamples(), 0, 44100.0);
    const auto hook = [&] (int index, juce::AudioProcessor& processor)
    {
        if (index == 0)
            host::applySettings (processor, startSettings);
        if (index == bypassOn || index == bypassOff)
            bypass->setValueNotifyingHost (index == bypassOn ? 1.0f : 0.0f);
    };
    const auto out = run (*p, 44100.0, std::vector<int> (numBlocks, blockSize), hook, &input);

    for (int block = 0; block < numBlocks; ++block)
    {
        float difference = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = block * blockSize; i < (block + 1) * blockSize; ++i)
                difference = std::max (difference, std::abs (out.getSample (ch, i) - input.getSample (ch, i)));

        // Bypassed blocks must match the input exactly. Processed blocks need only differ by any
        // amount.
        if (block >= bypassOn && block < bypassOff)
            EXPECT_EQ (difference, 0.0f) << "block " << block << " is bypassed";
        else
            EXPECT_GT (difference, 0.0f) << "block " << block << " is processed";
    }
}

// Every HostedAudio test runs once per kind, with the reference always in-process.
INSTANTIATE_TEST_SUITE_P (Host, HostedAudio, ::testing::Values (Kind::inProcess, Kind::vst3, Kind::lv2), kindName);

// Prints the process-wide block count once, after all tests have run.
class HostedAudioFigures : public ::testing::Environment
{
public:
    void TearDown() override
    {
        if (blocksProcessed > 0)
            std::printf ("[ figures ] audio blocks processed in total: %ld\n", blocksProcessed.load());
    }
};
// gtest takes ownership of the environment. The constant exists only so that the registration runs
// during static initialisation.
const auto* const figures = ::testing::AddGlobalTestEnvironment (new HostedAudioFigures);
} // namespace
