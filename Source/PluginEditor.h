#pragma once

#include "PluginProcessor.h"

class TolvexAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    TolvexAudioProcessorEditor (TolvexAudioProcessor& p, juce::AudioProcessorValueTreeState& vts);
    ~TolvexAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    juce::AudioProcessorValueTreeState& valueTreeState;
    TolvexAudioProcessor& audioProcessor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TolvexAudioProcessorEditor)
};
