// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RenderOptions.h"

#include <atomic>
#include <functional>

namespace morvane::render
{
// Set from a signal handler; the render loop stops at the next block.
std::atomic<bool>& interruptRequested();

// A host play head that reports a fixed tempo and a running transport.
class FixedTempoPlayHead final : public juce::AudioPlayHead
{
public:
    FixedTempoPlayHead (double bpmToReport, double sampleRateToUse) : bpm (bpmToReport), sampleRate (sampleRateToUse) {}
    juce::Optional<PositionInfo> getPosition() const override;
    void advance (int numSamples) noexcept { time += numSamples; }

private:
    double bpm, sampleRate;
    juce::int64 time = 0;
};

// Drives the processor as a host does: bus layout for the given input channel
// count (1 or 2) with a stereo output, rate and block size, prepareToPlay, then
// processBlock over blocks of at most blockSize samples. Input samples come from
// `read` (fills channels [0, inputChannels) of the buffer for [start, start + n));
// after inputLength samples, tailLength samples of silence follow. Each
// processed stereo block goes to `write`. `progress` gets (done, total).
struct StreamSettings
{
    int inputChannels = 2;
    double sampleRate = 48000.0;
    int blockSize = 512;
    std::optional<double> bpm;
    juce::int64 inputLength = 0;
    juce::int64 tailLength = 0;
};

void processStream (TolvexAudioProcessor& processor, const StreamSettings& settings,
                    const std::function<void (juce::AudioBuffer<float>&, juce::int64 start, int n)>& read,
                    const std::function<void (const juce::AudioBuffer<float>&, int n)>& write,
                    const std::function<void (juce::int64 done, juce::int64 total)>& progress);

// The progress bar on stderr: drawn only when stderr is a terminal.
class ProgressBar
{
public:
    ProgressBar (juce::String label, bool allowed);
    ~ProgressBar();
    void update (juce::int64 done, juce::int64 total, double audioSeconds);
    void finish();

private:
    juce::String label;
    bool enabled;
    double startTime, lastDraw = 0.0;
    bool drawn = false;
};

// Renders options.inputPath into options.outputPath (all checks, temporary
// file, rename). Prints the summary unless quiet. Throws Failure.
void renderFile (TolvexAudioProcessor& processor, const Options& options);

// Writes stereo float samples to a WAV file through a temporary file.
class AtomicWavWriter
{
public:
    AtomicWavWriter (const juce::File& target, double sampleRate, bool floatSamples);
    void write (const juce::AudioBuffer<float>& buffer, int numSamples);
    // Closes, checks the written length and moves the file into place.
    void commit (juce::int64 expectedLength);

    // Samples beyond full scale, which a 24-bit file cannot hold (clipped there).
    juce::int64 getClippedSamples() const noexcept { return clippedSamples; }
    float getPeak() const noexcept { return peak; }

private:
    bool floatSamples;
    juce::int64 clippedSamples = 0;
    float peak = 0.0f;
    juce::File target;
    juce::TemporaryFile temp;
    std::unique_ptr<juce::AudioFormatWriter> writer;
};
} // namespace morvane::render

namespace morvane::render
{
// A command-line path, relative to the working directory unless absolute.
juce::File resolvePath (const juce::String& path);
}
