// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of one processBlock call for stereo audio at 48 kHz, per stereo frame.
//
//   build/bench/morvane_process_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// The counter "frame" is the time per stereo frame (shown in seconds with an
// SI prefix, e.g. 25.1n = 25.1 ns). Cases: the default parameters, and the busy
// setting of the side-by-side comparison (tempo sync at 1/16, feedback 90,
// width 180, pre-delay 20 ms).

#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace
{
class TempoPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (128.0);
        info.setIsPlaying (true);
        return info;
    }
};

void setParameter (TolvexAudioProcessor& p, const juce::String& id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

void processBlock (benchmark::State& state, bool busy)
{
    constexpr double sampleRate = 48000.0;
    const int blockSize = (int) state.range (0);
    // Hosts run the audio thread with denormals flushed (as the side-by-side
    // program does); the processor then leaves the control register alone.
    const juce::ScopedNoDenormals noDenormals;

    auto processor = std::make_unique<TolvexAudioProcessor>();
    TempoPlayHead playHead;
    processor->setPlayHead (&playHead);
    if (busy)
    {
        setParameter (*processor, syncID, 1.0f);
        setParameter (*processor, speedSyncedID, 7.0f); // 1/16
        setParameter (*processor, feedbackID, 90.0f);
        setParameter (*processor, widthID, 180.0f);
        setParameter (*processor, delayID, 20.0f);
    }
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);

    // A second of noisy input, fed block after block.
    const int sourceLength = (int) sampleRate;
    juce::AudioBuffer<float> source (2, sourceLength);
    juce::Random random (42);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < sourceLength; ++i)
            source.setSample (c, i, 0.5f * (float) std::sin (0.01 * i * (c + 1)) + 0.3f * (random.nextFloat() - 0.5f));

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int position = 0;

    // Let the ramps settle so the steady state is what gets measured.
    for (int i = 0; i < 100; ++i)
        processor->processBlock (buffer, midi);

    for (auto _ : state)
    {
        if (position + blockSize > sourceLength)
            position = 0;
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source, c, position, blockSize);
        position += blockSize;

        processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    const auto frames = (double) state.iterations() * blockSize;
    state.counters["frame"] = benchmark::Counter (frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed ((int64_t) frames);
    processor->setPlayHead (nullptr);
}

void defaults (benchmark::State& state) { processBlock (state, false); }
void busy (benchmark::State& state) { processBlock (state, true); }
} // namespace

BENCHMARK (defaults)->Arg (16)->Arg (32)->Arg (64)->Arg (128)->Arg (256)->Arg (1024)->Unit (benchmark::kMicrosecond);
BENCHMARK (busy)->Arg (16)->Arg (32)->Arg (64)->Arg (128)->Arg (256)->Arg (1024)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
