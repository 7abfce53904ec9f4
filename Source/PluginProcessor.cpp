// SPDX-License-Identifier: GPL-3.0-or-later
#include "PluginProcessor.h"
#include "FlushDenormals.h"
#include "NoStackProtector.h"
#include "OutputStage.h"
#include "PluginEditor.h"
#include "PreDelayBlock.h"
#include "SavedState.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
namespace params = morvane::params;

// The synced speed's note labels, by index.
std::array<std::string, params::noteCount> noteLabels()
{
    std::array<std::string, params::noteCount> labels;
    for (size_t i = 0; i < params::noteCount; ++i)
        labels[i] = std::string (params::noteDivisions[i].label);
    return labels;
}

constexpr float defaultTempo = 120.0f;

// The audio thread never waits: every value it shares with other threads is
// a lock-free atomic.
static_assert (std::atomic<float>::is_always_lock_free && std::atomic<bool>::is_always_lock_free
               && std::atomic<int>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free);
} // namespace

TolvexAudioProcessor::TolvexAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, stateType, createParameterLayout()),
      syncNoteNames (noteLabels())
{
    // Nothing is pending yet: the published values start as the engine's own.
    pending.depth.value = flanger.smoothedDepth.getTargetValue();
    pending.width.value = flanger.smoothedWidth.getTargetValue();
    pending.speed.value = flanger.smoothedSpeed.getTargetValue();
    pending.feedback.value = flanger.smoothedFeedback.getTargetValue();
    pending.color.value = flanger.smoothedColor.getTargetValue();
    pending.sync = flanger.syncEnabled;
    pending.noteIndex = flanger.syncNoteIndex;

    delayValue = parameters.getRawParameterValue (delayID);
    lfoValue = parameters.getRawParameterValue (lfoID);
    syncValue = parameters.getRawParameterValue (syncID);
    widthValue = parameters.getRawParameterValue (widthID);
    speedValue = parameters.getRawParameterValue (speedID);
    speedSyncedValue = parameters.getRawParameterValue (speedSyncedID);
    feedbackValue = parameters.getRawParameterValue (feedbackID);
    colorValue = parameters.getRawParameterValue (colorID);
    mixValue = parameters.getRawParameterValue (mixID);
    outputValue = parameters.getRawParameterValue (outputID);

    for (auto* param : getParameters())
        if (auto* withID = dynamic_cast<juce::AudioProcessorParameterWithID*> (param))
            parameters.addParameterListener (withID->paramID, this);
}

TolvexAudioProcessor::~TolvexAudioProcessor()
{
    // By the parameters' own ids: nothing here may allocate (a failed
    // allocation in a destructor ends the process).
    for (auto* param : getParameters())
        if (auto* withID = dynamic_cast<juce::AudioProcessorParameterWithID*> (param))
            parameters.removeParameterListener (withID->paramID, this);
}

juce::AudioProcessorValueTreeState::ParameterLayout TolvexAudioProcessor::createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> layout;

    // The note labels are read through the processor whenever a text is asked
    // for; they are filled in after this layout has been built. Any text that
    // is not one of them, exactly, means the last division.
    const auto noteAttributes = juce::AudioParameterFloatAttributes()
                                    .withStringFromValueFunction (
                                        [this] (float value, int /*maximumLength: the whole label is always returned*/)
                                        {
                                            const auto index = juce::jlimit (0, params::lastNoteIndex, (int) value);
                                            return juce::String (syncNoteNames[(size_t) index]);
                                        })
                                    .withValueFromStringFunction (
                                        [this] (const juce::String& text)
                                        {
                                            for (size_t i = 0; i < params::noteCount; ++i)
                                                if (text == juce::String (syncNoteNames[i]))
                                                    return (float) i;
                                            return (float) params::lastNoteIndex;
                                        });

    for (const auto* facts : params::all)
    {
        const juce::ParameterID id { toJuceString (facts->id), facts->versionHint };
        const auto name = toJuceString (facts->name);

        if (facts->kind == params::Kind::toggle)
        {
            layout.push_back (std::make_unique<juce::AudioParameterBool> (id, name, facts->defaultValue != 0.0f));
            continue;
        }

        // A number shows its value with the table's decimals, cut to the
        // length a host asks for.
        const auto decimals = facts->decimals;
        const auto attributes = facts->kind == params::Kind::noteDivision
                                    ? noteAttributes
                                    : juce::AudioParameterFloatAttributes().withStringFromValueFunction (
                                        [decimals] (float value, int maximumLength)
                                        {
                                            const juce::String text (value, decimals);
                                            return maximumLength > 0 ? text.substring (0, maximumLength) : text;
                                        });

        layout.push_back (std::make_unique<juce::AudioParameterFloat> (
            id, name, juce::NormalisableRange<float> { facts->minimum, facts->maximum, facts->interval, facts->skew },
            facts->defaultValue, attributes));
    }

    return { layout.begin(), layout.end() };
}

const juce::String TolvexAudioProcessor::getName() const { return "Morvane Analog Flanger"; }

bool TolvexAudioProcessor::acceptsMidi() const { return false; }
bool TolvexAudioProcessor::producesMidi() const { return false; }
bool TolvexAudioProcessor::isMidiEffect() const { return false; }
double TolvexAudioProcessor::getTailLengthSeconds() const { return 0.0; }

int TolvexAudioProcessor::getNumPrograms() { return 1; }
int TolvexAudioProcessor::getCurrentProgram() { return 0; }
void TolvexAudioProcessor::setCurrentProgram (int) {}
const juce::String TolvexAudioProcessor::getProgramName (int) { return {}; }
void TolvexAudioProcessor::changeProgramName (int, const juce::String&) {}

bool TolvexAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();

    if (input != juce::AudioChannelSet::mono() && input != juce::AudioChannelSet::stereo())
        return false;

    return output == juce::AudioChannelSet::stereo();
}

void TolvexAudioProcessor::parameterChanged (const juce::String&, float) { updateParameters(); }

void TolvexAudioProcessor::updateParameters()
{
    pending.depth.publish (lfoValue->load (std::memory_order_relaxed));
    pending.sync.store (syncValue->load (std::memory_order_relaxed) != 0.0f, std::memory_order_relaxed);
    pending.width.publish (widthValue->load (std::memory_order_relaxed));
    pending.speed.publish (speedValue->load (std::memory_order_relaxed));
    pending.noteIndex.store ((int) speedSyncedValue->load (std::memory_order_relaxed), std::memory_order_relaxed);
    pending.feedback.publish (feedbackValue->load (std::memory_order_relaxed));
    pending.color.publish (colorValue->load (std::memory_order_relaxed));

    // Release: whoever sees the new generation also sees the values above.
    pendingGeneration.fetch_add (1, std::memory_order_release);
}

void TolvexAudioProcessor::applyPendingSettings (bool restartChanged) noexcept
{
    const auto generation = pendingGeneration.load (std::memory_order_acquire);
    if (generation == appliedGeneration)
        return;
    appliedGeneration = generation;

    // A value that changed since the last hand-over gets a fresh ramp even if
    // it is back at the current target: applied one by one, its changes would
    // have restarted the ramp, and the last restart is all that remains of them.
    const auto apply = [restartChanged] (juce::SmoothedValue<float>& smoothed, PendingValue& source)
    {
        const bool changed = source.changed.exchange (false, std::memory_order_relaxed) && restartChanged;
        const float value = source.value.load (std::memory_order_relaxed);

        if (changed && smoothed.getTargetValue() == value)
            smoothed.setTargetValue (std::nextafter (value, std::numeric_limits<float>::infinity()));

        if (changed)
            smoothed.setTargetValue (value);
        else
            setSmoothedTarget (smoothed, value);
    };

    apply (flanger.smoothedDepth, pending.depth);
    flanger.syncEnabled = pending.sync.load (std::memory_order_relaxed);
    apply (flanger.smoothedWidth, pending.width);
    apply (flanger.smoothedSpeed, pending.speed);
    flanger.syncNoteIndex = juce::jlimit (0, params::lastNoteIndex, pending.noteIndex.load (std::memory_order_relaxed));
    apply (flanger.smoothedFeedback, pending.feedback);
    apply (flanger.smoothedColor, pending.color);
}

void TolvexAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // Changes made since the last block (or before the first prepare) must
    // reach the engine before it reads its smoothers below.
    applyPendingSettings();

    const auto numChannels = (juce::uint32) juce::jmax (1, getTotalNumOutputChannels());
    preDelayLine.prepare ({ sampleRate, (juce::uint32) juce::jmax (1, samplesPerBlock), numChannels });
    preDelayLine.setMaximumDelayInSamples ((int) (2.0 * sampleRate));
    preDelayLine.reset();
    preDelayChannels = (int) numChannels;
    blockSettings = {};

    flanger.prepare (sampleRate, samplesPerBlock);

    const auto channels = juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels());
    wetBuffer.setSize (channels, samplesPerBlock, false, true, false);

    updateParameters();
    // Not concurrent with processBlock: hand the values over right away, as
    // plain new targets for the smoothers that were just reset.
    applyPendingSettings (false);
}

void TolvexAudioProcessor::releaseResources() {}

MORVANE_NO_STACK_PROTECTOR void TolvexAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ScopedFlushDenormals flushDenormals (hostFlushesDenormals);

    applyPendingSettings();

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    if (getTotalNumInputChannels() == 1 && getTotalNumOutputChannels() == 2 && numChannels >= 2)
    {
        morvane::output::spreadMono (buffer.getArrayOfWritePointers(), numChannels, numSamples);
    }

    // Only the synced sweep reads the tempo, so the host's position (which a
    // wrapper builds from its whole transport state) is asked for only while
    // sync is on; the settings of this block have been applied above.
    playHead = getPlayHead();
    float tempo = defaultTempo;
    if (playHead != nullptr && flanger.syncEnabled)
        if (const auto position = playHead->getPosition())
            if (const auto hostBpm = position->getBpm())
                // A non-finite tempo counts as no tempo at all.
                if (*hostBpm > 0.0 && std::isfinite ((float) *hostBpm))
                    tempo = (float) *hostBpm;

    // The host buffer itself serves as the dry copy: it is left untouched
    // until the mix reads it sample by sample. The pre-delay writes the wet
    // copy straight from it.
    if (wetBuffer.getNumChannels() < numChannels || wetBuffer.getNumSamples() < numSamples)
        wetBuffer.setSize (numChannels, numSamples, false, false, true);

    // The pre-delay and the output gain are worked out again only when their
    // parameter moved (the same results as working them out every block).
    const float delayMs = delayValue->load (std::memory_order_relaxed);
    if (blockSettings.changed (blockSettings.delayMs, delayMs) || blockSettings.sampleRate != getSampleRate())
    {
        blockSettings.sampleRate = getSampleRate();
        preDelayLine.setDelay ((float) ((double) (delayMs / 1000.0f) * blockSettings.sampleRate));
    }
    const int wetChannels = juce::jmin (numChannels, preDelayChannels);
    for (int ch = wetChannels; ch < numChannels; ++ch)
        std::copy (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + numSamples, wetBuffer.getWritePointer (ch));

    // Non-finite input must not enter the delay stores, where it would keep
    // the wet path silent or poisoned long after; it is stored as silence.
    int preDelayed = 0;
    if (wetChannels >= 2)
    {
        const float* ins[] { buffer.getReadPointer (0), buffer.getReadPointer (1) };
        float* wets[] { wetBuffer.getWritePointer (0), wetBuffer.getWritePointer (1) };
        pushAndPopStereo (preDelayLine, ins, wets, numSamples);
        preDelayed = 2;
    }
    for (int ch = preDelayed; ch < wetChannels; ++ch)
        pushAndPopBlock (preDelayLine, ch, buffer.getReadPointer (ch), wetBuffer.getWritePointer (ch), numSamples);

    flanger.bpm = tempo;

    const float outputDb = outputValue->load (std::memory_order_relaxed);
    if (blockSettings.changed (blockSettings.outputDb, outputDb))
        blockSettings.gain = juce::Decibels::decibelsToGain (outputDb);
    const float gain = blockSettings.gain;

    if (numChannels > 0 && numSamples > 0)
    {
        flanger.setupBlock (numSamples);

        auto* left = wetBuffer.getWritePointer (0);
        if (numChannels >= 2)
        {
            // Both channels in one loop: they are independent, and the
            // processor overlaps their feedback loops.
            flanger.modDelayStereo (left, wetBuffer.getWritePointer (1));
        }
        else
        {
            flanger.modDelay (left, left, 0);
        }

        // Colour (channel 0 then channel 1, so the colour ramp runs on from
        // one to the other), mix and output gain.
        float* outs[] { buffer.getWritePointer (0), numChannels >= 2 ? buffer.getWritePointer (1) : nullptr };
        float* wets[] { wetBuffer.getWritePointer (0), numChannels >= 2 ? wetBuffer.getWritePointer (1) : nullptr };
        morvane::output::colourMixAndGain (outs, wets, juce::jmin (numChannels, 2), numSamples, gain,
                                           flanger.smoothedColor, *mixValue);
    }

    // Channels the engine does not process are mixed as they are.
    for (int ch = 2; ch < numChannels; ++ch)
        morvane::output::mixUnprocessed (buffer.getWritePointer (ch), wetBuffer.getReadPointer (ch), numSamples, gain,
                                         *mixValue);
}

void TolvexAudioProcessor::getStateInformation (juce::MemoryBlock& destData) { saveState (parameters, destData); }

void TolvexAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    setStateInformationChecked (data, sizeInBytes);
}

bool TolvexAudioProcessor::setStateInformationChecked (const void* data, int sizeInBytes)
{
    return loadState (parameters, data, sizeInBytes);
}

juce::AudioProcessorEditor* TolvexAudioProcessor::createEditor()
{
    return new TolvexAudioProcessorEditor (*this, parameters);
}

bool TolvexAudioProcessor::hasEditor() const { return true; }

// Entry point that the plug-in wrappers call for every new instance.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new TolvexAudioProcessor(); }
