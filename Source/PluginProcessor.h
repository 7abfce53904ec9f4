#pragma once

#include "MorvaneAnalogFlanger.h"
#include "Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <string>

class TolvexAudioProcessor : public juce::AudioProcessor,
                             public juce::AudioProcessorValueTreeState::Listener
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

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // Publishes the current parameter values to the engine. Safe on any
    // thread: it only writes atomics, which the audio thread applies to the
    // engine's smoothers at the start of the next block.
    void updateParameters();

    // Number of updateParameters() calls so far (diagnostics and tests).
    uint32_t getParameterUpdateCount() const noexcept { return pendingGeneration.load (std::memory_order_acquire); }

    juce::AudioProcessorValueTreeState parameters;
    Morvane<float> flanger;
    juce::AudioPlayHead* playHead = nullptr;
    std::array<std::string, 19> syncNoteNames;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> preDelayLine;

private:
    // Values published by updateParameters(), in parameter units.
    struct PendingEngineSettings
    {
        std::atomic<float> depth { 0.0f }, width { 0.0f }, speed { 0.0f }, feedback { 0.0f }, color { 0.0f };
        std::atomic<bool> sync { false };
        std::atomic<int> noteIndex { 18 };
    };

    void applyPendingSettings() noexcept;
    void colourStage (float* samples, int numSamples) noexcept;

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

    // The block's dry and wet copies, sized in prepareToPlay.
    juce::AudioBuffer<float> dryBuffer, wetBuffer;
    int preDelayChannels = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TolvexAudioProcessor)
};
