#include "PluginEditor.h"

TolvexAudioProcessorEditor::TolvexAudioProcessorEditor (TolvexAudioProcessor& p, juce::AudioProcessorValueTreeState& vts)
    : juce::AudioProcessorEditor (p), valueTreeState (vts), audioProcessor (p)
{
    setSize (800, 400);
}

TolvexAudioProcessorEditor::~TolvexAudioProcessorEditor() = default;

void TolvexAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void TolvexAudioProcessorEditor::resized() {}
