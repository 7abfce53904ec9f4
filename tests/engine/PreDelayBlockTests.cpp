// SPDX-License-Identifier: GPL-3.0-or-later
// The pre-delay's block paths (one channel, or both at once) against JUCE's
// own per-sample calls on a twin line: same outputs bit for bit, same state
// afterwards (checked by carrying on with per-sample calls on both lines).

#include "PreDelayBlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
struct Lines
{
    PreDelayLine block, perSample;

    Lines (int channels, int maximumDelay)
    {
        for (auto* line : { &block, &perSample })
        {
            line->prepare ({ 48000.0, 512, (juce::uint32) channels });
            line->setMaximumDelayInSamples (maximumDelay);
            line->reset();
        }
    }

    void setDelay (float d)
    {
        block.setDelay (d);
        perSample.setDelay (d);
    }
};

bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }

// The per-sample path the block path stands for.
void perSampleBlock (PreDelayLine& line, int channel, const float* in, float* out, int n)
{
    for (int i = 0; i < n; ++i)
    {
        line.pushSample (channel, std::isfinite (in[i]) ? in[i] : 0.0f);
        out[i] = line.popSample (channel);
    }
}

// The state left behind: per-sample calls on both lines from here on agree
// over a whole turn of the store at every delay the probe visits.
void expectSameState (Lines& lines, int channel, const std::string& label)
{
    const int size = lines.perSample.getMaximumDelayInSamples() + 1;
    for (int i = 0; i < 2 * size + 8; ++i)
    {
        const float x = (float) i * 0.25f - 3.0f;
        const float d = std::min ((float) (size - 1), (float) ((i * 7) % size) + 0.375f * (float) (i % 3));
        lines.setDelay (d);
        lines.block.pushSample (channel, x);
        lines.perSample.pushSample (channel, x);
        ASSERT_TRUE (sameBits (lines.block.popSample (channel), lines.perSample.popSample (channel)))
            << label << ": probe " << i;
    }
}

// Runs the same blocks through both lines and compares every output sample,
// then compares what both lines give to a probe of per-sample calls.
void expectSameRun (Lines& lines, int channel, const std::vector<float>& input, const std::vector<int>& blockSizes,
                    bool inPlace, const std::string& label)
{
    std::vector<float> a (input.size()), b (input.size());
    size_t start = 0;
    for (size_t k = 0; start < input.size(); ++k)
    {
        const int n = std::min (blockSizes[k % blockSizes.size()], (int) (input.size() - start));
        if (inPlace)
        {
            std::copy (input.begin() + (long) start, input.begin() + (long) start + n, a.begin() + (long) start);
            pushAndPopBlock (lines.block, channel, a.data() + start, a.data() + start, n);
        }
        else
        {
            // Each block in a buffer of its own, after a sample the line never
            // saw: a read before the block's start shows.
            std::vector<float> piece (input.begin() + (long) start, input.begin() + (long) start + n);
            piece.insert (piece.begin(), 12345.0f);
            pushAndPopBlock (lines.block, channel, piece.data() + 1, a.data() + start, n);
        }
        perSampleBlock (lines.perSample, channel, input.data() + start, b.data() + start, n);
        start += (size_t) n;
    }

    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_TRUE (sameBits (a[i], b[i])) << label << ": sample " << i << ": " << a[i] << " vs " << b[i];

    expectSameState (lines, channel, label);
}

std::vector<float> noise (size_t n, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> v (n);
    for (auto& x : v)
        x = uniform (random);
    return v;
}

struct Case
{
    const char* label;
    int maximumDelay; // the store holds max (4, maximumDelay + 1) slots
    float delay;
    std::vector<int> blockSizes;
    bool inPlace;
};

const std::vector<Case>& delaysAndBlockShapes()
{
    static const std::vector<Case> cases {
        { "zero delay", 9600, 0.0f, { 256 }, false },
        { "whole delay", 9600, 960.0f, { 256 }, false },
        { "fractional delay", 9600, 960.37f, { 64, 1, 300, 7 }, false },
        { "in place", 9600, 12.5f, { 256, 3 }, true },
        { "zero delay, small blocks", 9600, 0.0f, { 16, 1, 32 }, false },
        { "under one sample, small blocks", 9600, 0.625f, { 16, 1, 32, 7, 64 }, false },
        // Blocks that meet the store's ends at every offset.
        { "zero delay, short store", 40, 0.0f, { 16, 3, 41, 40 }, false },
        { "under one sample, short store", 40, 0.625f, { 16, 7, 1, 32, 5, 40 }, false },
        { "delay inside the block", 9600, 5.75f, { 16, 7, 6, 5, 64 }, false },
        { "in place, delay inside the block", 9600, 2.25f, { 16, 3, 64 }, true },
        { "delay just under the store", 100, 99.0f, { 37, 200 }, false },
        { "delay at the maximum: chunks of one", 100, 100.0f, { 64 }, false },
        { "blocks longer than the store", 50, 20.25f, { 333, 1000 }, false },
        { "smallest store", 0, 2.5f, { 5, 1, 2 }, false },
        { "empty blocks", 100, 7.75f, { 0, 17, 0 }, false },
    };
    return cases;
}

TEST (PreDelayBlock, MatchesPushThenPopForEveryDelayAndBlockShape)
{
    for (const auto& c : delaysAndBlockShapes())
    {
        for (int channel = 0; channel < 2; ++channel)
        {
            Lines lines (2, c.maximumDelay);
            lines.setDelay (c.delay);
            expectSameRun (lines, channel, noise (4000, (unsigned) channel + 1), c.blockSizes, c.inPlace,
                           std::string (c.label) + ", channel " + std::to_string (channel));
        }
    }
}

// The stereo call against per-sample calls on both channels, over the same
// delays and block shapes, and with the channels standing at different
// places in the store (one channel run alone for a few samples first), where
// each channel must take the path its own position calls for.
TEST (PreDelayBlock, StereoCallMatchesBothChannels)
{
    for (const auto& c : delaysAndBlockShapes())
    {
        for (const int ahead : { 0, 1, 5 })
        {
            const std::string label = std::string (c.label) + ", channel 1 ahead by " + std::to_string (ahead);
            Lines lines (2, c.maximumDelay);
            lines.setDelay (c.delay);
            for (auto* line : { &lines.block, &lines.perSample })
                for (int i = 0; i < ahead; ++i)
                {
                    line->pushSample (1, 0.5f + (float) i);
                    line->popSample (1);
                }

            const std::vector<float> input[2] { noise (4000, 21), noise (4000, 22) };
            std::vector<float> a[2], b[2];
            for (int ch = 0; ch < 2; ++ch)
                a[ch] = b[ch] = std::vector<float> (input[ch].size());

            size_t start = 0;
            for (size_t k = 0; start < input[0].size(); ++k)
            {
                const int n = std::min (c.blockSizes[k % c.blockSizes.size()], (int) (input[0].size() - start));
                std::vector<float> pieces[2];
                const float* ins[2];
                float* outs[2];
                for (int ch = 0; ch < 2; ++ch)
                {
                    const auto first = input[ch].begin() + (long) start;
                    if (c.inPlace)
                    {
                        std::copy (first, first + n, a[ch].begin() + (long) start);
                        ins[ch] = a[ch].data() + start;
                    }
                    else
                    {
                        // After a sample the line never saw, as above.
                        pieces[ch].assign (first, first + n);
                        pieces[ch].insert (pieces[ch].begin(), 12345.0f);
                        ins[ch] = pieces[ch].data() + 1;
                    }
                    outs[ch] = a[ch].data() + start;
                }
                pushAndPopStereo (lines.block, ins, outs, n);
                for (int ch = 0; ch < 2; ++ch)
                    perSampleBlock (lines.perSample, ch, input[ch].data() + start, b[ch].data() + start, n);
                start += (size_t) n;
            }

            for (int ch = 0; ch < 2; ++ch)
            {
                for (size_t i = 0; i < a[ch].size(); ++i)
                    ASSERT_TRUE (sameBits (a[ch][i], b[ch][i]))
                        << label << ": channel " << ch << ", sample " << i << ": " << a[ch][i] << " vs " << b[ch][i];
                expectSameState (lines, ch, label + ", channel " + std::to_string (ch));
            }
        }
    }
}

TEST (PreDelayBlock, DelayChangesBetweenBlocksAndMixedCalls)
{
    Lines lines (2, 480);
    const auto input = noise (6000, 7);
    std::vector<float> a (input.size()), b (input.size());
    std::mt19937 random (11);

    for (size_t start = 0; start < input.size();)
    {
        const int n = std::min ((int) (random() % 700), (int) (input.size() - start));
        lines.setDelay ((float) (random() % 48001) / 100.0f); // 0 .. the maximum, 480
        if (random() % 3 == 0)
            perSampleBlock (lines.block, 1, input.data() + start, a.data() + start, n);
        else
            pushAndPopBlock (lines.block, 1, input.data() + start, a.data() + start, n);
        perSampleBlock (lines.perSample, 1, input.data() + start, b.data() + start, n);
        start += (size_t) n;
    }

    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_TRUE (sameBits (a[i], b[i])) << "sample " << i;
}

TEST (PreDelayBlock, EdgeValuesAndNonFiniteInput)
{
    // Non-finite samples are stored as silence; huge neighbours overflow the
    // interpolation's difference exactly as the per-sample path does, and
    // signed zeros keep their per-sample signs.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float big = std::numeric_limits<float>::max();
    const std::vector<float> values { 1.0f, nan,   -0.0f, 0.0f, -0.0f, inf,  -inf, big,    -big,    big,
                                      0.5f, -0.0f, -0.0f, nan,  2.0f,  -big, big,  1e-40f, -1e-40f, 0.0f };
    // Twenty-four times over: the blocks meet the long stores' end and then run clear of it.
    std::vector<float> input;
    for (int i = 0; i < 24; ++i)
        input.insert (input.end(), values.begin(), values.end());

    // A short store (blocks wrap it) and long ones (blocks read them in one
    // go); block shapes such that every kind of value falls into a block's
    // first samples and into the middle of a longer block, short blocks and
    // long ones (which take the wide loops where the processor has them).
    const std::vector<int> shapes[] { { 3, 5, 1, 11 }, { 1, 12, 3, 4 }, { 150, 10, 130 } };
    for (const int maximumDelay : { 8, 64, 512 })
        for (const float delay : { 0.0f, 0.5f, 1.0f, 1.25f, 3.0f })
            for (const auto& blockSizes : shapes)
            {
                Lines lines (1, maximumDelay);
                lines.setDelay (delay);
                expectSameRun (lines, 0, input, blockSizes, false,
                               "store " + std::to_string (maximumDelay) + ", delay " + std::to_string (delay)
                                   + ", first block " + std::to_string (blockSizes[0]));
            }
}

TEST (PreDelayBlock, ALineReadWithoutWritingTakesThePerSamplePath)
{
    // Channel 0's positions apart (one read that did not advance, one read
    // that did), channel 1's together; the single call on channel 0, and the
    // stereo call, which must not take the usual block for channel 0.
    for (const bool stereo : { false, true })
    {
        Lines lines (2, 64);
        lines.setDelay (3.0f);
        for (auto* line : { &lines.block, &lines.perSample })
        {
            line->pushSample (0, 0.75f);
            line->popSample (0, -1.0f, true);
            line->popSample (0, -1.0f, true);
        }

        const std::vector<float> input[2] { noise (200, 3), noise (200, 4) };
        std::vector<float> a[2] { std::vector<float> (200), std::vector<float> (200) };
        std::vector<float> b[2] { a[0], a[1] };
        const int channels = stereo ? 2 : 1;
        for (int start = 0; start < 200; start += 20) // blocks shorter than the store
        {
            if (stereo)
            {
                const float* ins[] { input[0].data() + start, input[1].data() + start };
                float* outs[] { a[0].data() + start, a[1].data() + start };
                pushAndPopStereo (lines.block, ins, outs, 20);
            }
            else
            {
                pushAndPopBlock (lines.block, 0, input[0].data() + start, a[0].data() + start, 20);
            }
        }
        for (int ch = 0; ch < channels; ++ch)
        {
            perSampleBlock (lines.perSample, ch, input[ch].data(), b[ch].data(), 200);
            for (size_t i = 0; i < 200; ++i)
                ASSERT_TRUE (sameBits (a[ch][i], b[ch][i]))
                    << (stereo ? "stereo" : "single") << ": channel " << ch << ", sample " << i;
        }
    }
}
} // namespace
