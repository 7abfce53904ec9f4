// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PluginProcessor.h"

// The plug-in's window: a fixed 800 x 400 component painted from one
// pre-rendered background picture (drawn at half scale), with eight rotary
// knobs, the tempo-sync switch and the typed output readout placed over it.
class TolvexAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    TolvexAudioProcessorEditor (TolvexAudioProcessor& p, juce::AudioProcessorValueTreeState& vts);
    ~TolvexAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void initializeControls();

    // Every attachment is declared after, and so destroyed before, the
    // control it is attached to.
    juce::Slider delaySlider;
    juce::Slider lfoSlider;
    juce::Slider widthSlider;
    juce::Slider speedSlider;
    juce::Slider speedSyncedSlider;
    juce::Slider feedbackSlider;
    juce::Slider colorSlider;
    juce::Slider mixSlider;
    juce::Label outputLabel;

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    std::unique_ptr<SliderAttachment> delayAttachment;
    std::unique_ptr<SliderAttachment> lfoAttachment;
    std::unique_ptr<SliderAttachment> widthAttachment;
    std::unique_ptr<SliderAttachment> speedAttachment;
    std::unique_ptr<SliderAttachment> speedSyncedAttachment;
    std::unique_ptr<SliderAttachment> feedbackAttachment;
    std::unique_ptr<SliderAttachment> colorAttachment;
    std::unique_ptr<SliderAttachment> mixAttachment;

    juce::ImageButton syncButton;
    std::unique_ptr<ButtonAttachment> syncAttachment;

    juce::AudioProcessorValueTreeState& valueTreeState;
    TolvexAudioProcessor& audioProcessor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TolvexAudioProcessorEditor)
};
