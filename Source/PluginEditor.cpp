// SPDX-License-Identifier: GPL-3.0-or-later
#include "PluginEditor.h"

#include <BinaryData.h>

namespace
{
namespace params = morvane::params;

// The text after a value: a space and its unit, or nothing.
juce::String unitSuffix (const params::Parameter& facts)
{
    return facts.unit.isNone() ? juce::String() : " " + toJuceString (facts.unit.symbol);
}

// The readout shows the output level with the parameter's decimals and its
// unit. Values that would round to zero (including minus zero) read as zero.
juce::String outputReadoutText (float level)
{
    const auto decimals = params::output.decimals;
    const auto scaled = std::pow (10.0f, (float) decimals) * level;
    const auto number = juce::String ((scaled > -0.5f && scaled < 0.5f) ? 0.0f : level, decimals);
    return number + unitSuffix (params::output);
}
} // namespace

TolvexAudioProcessorEditor::TolvexAudioProcessorEditor (TolvexAudioProcessor& p, juce::AudioProcessorValueTreeState& vts)
    : juce::AudioProcessorEditor (p), valueTreeState (vts), audioProcessor (p)
{
    initializeControls();

    // The knobs draw only their white thumb dot: the discs under them are
    // part of the background picture.
    auto& defaultLook = getLookAndFeel();
    defaultLook.setColour (juce::Slider::thumbColourId, juce::Colours::white);
    defaultLook.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colours::transparentWhite);
    defaultLook.setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::transparentWhite);

    setSize (800, 400);
}

TolvexAudioProcessorEditor::~TolvexAudioProcessorEditor() = default;

void TolvexAudioProcessorEditor::paint (juce::Graphics& g)
{
    // The image cache keeps the decoded picture, keyed by the data's address.
    const auto background = juce::ImageCache::getFromMemory (BinaryData::background_png, BinaryData::background_pngSize);

    if (! background.isValid())
        return;

    g.drawImageTransformed (background,
                            juce::AffineTransform::scale ((float) getWidth() / (float) background.getWidth(),
                                                          (float) getHeight() / (float) background.getHeight()));
}

void TolvexAudioProcessorEditor::resized()
{
    delaySlider.setBounds (66, 75, 170, 170);
    lfoSlider.setBounds (564, 75, 170, 170);
    widthSlider.setBounds (149, 287, 80, 80);
    speedSlider.setBounds (255, 287, 80, 80);
    speedSyncedSlider.setBounds (255, 287, 80, 80);
    feedbackSlider.setBounds (360, 287, 80, 80);
    colorSlider.setBounds (466, 287, 80, 80);
    mixSlider.setBounds (572, 287, 80, 80);
    outputLabel.setBounds (680, 345, 65, 20);
    syncButton.setBounds (348, 97, 40, 15);
}

void TolvexAudioProcessorEditor::initializeControls()
{
    const auto syncValue = [this] { return valueTreeState.getRawParameterValue (syncID)->load(); };

    struct Knob
    {
        juce::Slider& slider;
        const params::Parameter& facts;
        std::unique_ptr<SliderAttachment>& attachment;
    };

    const Knob knobs[] = {
        { delaySlider, params::delay, delayAttachment },
        { lfoSlider, params::lfo, lfoAttachment },
        { widthSlider, params::width, widthAttachment },
        { speedSlider, params::speed, speedAttachment },
        { speedSyncedSlider, params::speedSynced, speedSyncedAttachment },
        { feedbackSlider, params::feedback, feedbackAttachment },
        { colorSlider, params::color, colorAttachment },
        { mixSlider, params::mix, mixAttachment },
    };

    for (const auto& knob : knobs)
    {
        knob.slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        knob.slider.setTextBoxStyle (juce::Slider::TextBoxAbove, false,
                                     knob.slider.getTextBoxWidth(), knob.slider.getTextBoxHeight());

        if (const auto suffix = unitSuffix (knob.facts); suffix.isNotEmpty())
            knob.slider.setTextValueSuffix (suffix);

        addAndMakeVisible (knob.slider);
        knob.attachment =
            std::make_unique<SliderAttachment> (valueTreeState, toJuceString (knob.facts.id), knob.slider);

        if (&knob.slider == &speedSlider && syncValue() > 0.5f)
            speedSlider.setVisible (false);

        if (&knob.slider == &speedSyncedSlider && syncValue() < 0.5f)
            speedSyncedSlider.setVisible (false);
    }

    // Output readout: typed text goes to the output parameter as it stands;
    // the parameter tree reads the number and brings it into range.
    outputLabel.setEditable (true, false, false);
    outputLabel.setText (outputReadoutText (valueTreeState.getRawParameterValue (outputID)->load()),
                         juce::dontSendNotification);
    outputLabel.onTextChange = [this]
    {
        auto& tree = audioProcessor.parameters;
        tree.getParameterAsValue (outputID) = outputLabel.getTextValue().getValue();
        outputLabel.setText (outputReadoutText (tree.getRawParameterValue (outputID)->load()),
                             juce::dontSendNotification);
    };
    outputLabel.setJustificationType (juce::Justification::horizontallyCentred);
    outputLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    outputLabel.setColour (juce::Label::outlineColourId, juce::Colours::white);
    addAndMakeVisible (outputLabel);

    // Sync switch: the off picture normally, the on picture while sync is on.
    const auto onImage = juce::ImageCache::getFromMemory (BinaryData::switch_on_png, BinaryData::switch_on_pngSize);
    const auto offImage = juce::ImageCache::getFromMemory (BinaryData::switch_off_png, BinaryData::switch_off_pngSize);
    syncButton.setImages (true, true, true,
                          offImage, 1.0f, juce::Colours::transparentBlack,
                          offImage, 1.0f, juce::Colours::transparentBlack,
                          onImage, 1.0f, juce::Colours::transparentBlack,
                          0.0f);
    syncButton.setClickingTogglesState (true);
    syncButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    addAndMakeVisible (syncButton);

    // Attached before the handler is set, so that the attachment's initial
    // update does not run it; the speed pair's first visibility comes from above.
    syncAttachment = std::make_unique<ButtonAttachment> (valueTreeState, syncID, syncButton);
    // The sync value is read from the parameter itself: when the parameter is
    // changed on the message thread (automation there, a preset or project
    // loaded while the window is open) JUCE notifies the attachment, and so
    // runs this handler, before the tree's raw value has been updated.
    syncButton.onStateChange = [this]
    {
        const auto v = valueTreeState.getParameter (syncID)->getValue();
        speedSlider.setVisible (! (v > 0.5f));
        speedSyncedSlider.setVisible (v > 0.5f);
    };

    // setImages() sized the switch to its picture: put every control in place.
    resized();
}
