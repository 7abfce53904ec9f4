// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MorvaneAnalogFlanger.h"
#include "Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <optional>
#include <string>

class TolvexAudioProcessor : public juce::AudioProcessor, public juce::AudioProcessorValueTreeState::Listener
{
public:
    TolvexAudioProcessor();
    ~TolvexAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    // As setStateInformation, and says whether the state was taken: the
    // wrappers report a refused state to the host as a failure.
    bool setStateInformationChecked (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // Publishes the current parameter values to the engine. Safe on any
    // thread: it only writes atomics, which the audio thread applies to the
    // engine's smoothers at the start of the next block.
    void updateParameters();

    // Number of updateParameters() calls so far (diagnostics and tests).
    uint32_t getParameterUpdateCount() const noexcept { return pendingGeneration.load (std::memory_order_acquire); }

    // The wrappers are built not to hold the callback lock around each block
    // (the audio thread takes no lock), so nothing may rely on that lock to
    // keep processing out: both ways of doing so are unavailable here.
    const juce::CriticalSection& getCallbackLock() const noexcept = delete;
    void suspendProcessing (bool) = delete;

    juce::AudioProcessorValueTreeState parameters;
    Morvane<float> flanger;
    juce::AudioPlayHead* playHead = nullptr;
    std::array<std::string, morvane::params::noteCount> syncNoteNames;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> preDelayLine;

private:
    // One smoothed value published by updateParameters(), in parameter units:
    // the latest value, and whether any value written since the audio thread
    // last took it differed (beyond approximate equality) from the one written
    // before it. A change that is undone before the next block still restarts
    // the ramp, exactly as the two target changes would have done had they
    // reached the smoother at once.
    struct PendingValue
    {
        std::atomic<float> value { 0.0f };
        std::atomic<bool> changed { false };

        void publish (float v) noexcept
        {
            if (! approximatelyEqualTarget (value.exchange (v, std::memory_order_relaxed), v))
                changed.store (true, std::memory_order_relaxed);
        }
    };

    struct PendingEngineSettings
    {
        PendingValue depth, width, speed, feedback, color;
        std::atomic<bool> sync { false };
        std::atomic<int> noteIndex { morvane::params::defaultNoteIndex };
    };

    // Hands the published values to the engine. With restartChanged false
    // every value is simply given as the new target (right after the engine
    // has reset its smoothers in prepareToPlay).
    void applyPendingSettings (bool restartChanged = true) noexcept;

    // Raw parameter values, looked up once.
    std::atomic<float>* delayValue = nullptr;
    std::atomic<float>* lfoValue = nullptr;
    std::atomic<float>* syncValue = nullptr;
    std::atomic<float>* widthValue = nullptr;
    std::atomic<float>* speedValue = nullptr;
    std::atomic<float>* speedSyncedValue = nullptr;
    std::atomic<float>* feedbackValue = nullptr;
    std::atomic<float>* colorValue = nullptr;
    std::atomic<float>* mixValue = nullptr;
    std::atomic<float>* outputValue = nullptr;

    PendingEngineSettings pending;
    std::atomic<uint32_t> pendingGeneration { 0 };
    uint32_t appliedGeneration = 0; // audio thread only

    // The block's wet copy, sized in prepareToPlay (the host buffer itself
    // holds the dry signal until the mix).
    juce::AudioBuffer<float> wetBuffer;
    int preDelayChannels = 0;

    // The last pre-delay and output values (bit patterns: every new value
    // counts, -0 and NaN included) and sample rate the audio thread worked
    // from, and the gain of that output value. Reset by prepareToPlay.
    struct BlockSettings
    {
        std::optional<std::uint32_t> delayMs, outputDb;
        double sampleRate = 0.0; // the rate the pre-delay was worked out at
        float gain = 1.0f;

        // Whether value differs from the one last seen in `last`; remembers it.
        static bool changed (std::optional<std::uint32_t>& last, float value) noexcept
        {
            const auto bits = juce::readUnaligned<std::uint32_t> (&value);
            if (last == bits)
                return false;
            last = bits;
            return true;
        }
    } blockSettings;

    // Whether the thread of the last block already flushed denormals (see
    // ScopedFlushDenormals). Read and written by processBlock alone.
    bool hostFlushesDenormals = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TolvexAudioProcessor)
};
