// SPDX-License-Identifier: GPL-3.0-or-later
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
using Set = juce::AudioChannelSet;

// One proposed layout: std::nullopt means the direction has no bus at all.
struct LayoutCase
{
    const char* name;
    // The main bus's proposed channel set for each direction.
    std::optional<Set> input, output;
    // The answer isBusesLayoutSupported is expected to give.
    bool accepted;
};

// Builds a layout with at most one bus per direction; a nullopt leaves that direction with zero
// buses, unlike Set::disabled(), which adds a bus with no channels.
juce::AudioProcessor::BusesLayout makeLayout (const LayoutCase& c)
{
    juce::AudioProcessor::BusesLayout layout;
    if (c.input)
        layout.inputBuses.add (*c.input);
    if (c.output)
        layout.outputBuses.add (*c.output);
    return layout;
}

// A one-channel set holding only the left channel, a different set from mono with the same channel
// count.
const Set leftOnly = Set::channelSetWithChannels ({ Set::left });

// Only mono or stereo in with stereo out is accepted. Discrete two-channel and left-only sets are
// rejected although their channel counts match stereo and mono, so the check compares the sets
// themselves, not counts.
const LayoutCase layoutCases[] {
    { "mono in, stereo out", Set::mono(), Set::stereo(), true },
    { "stereo in, stereo out", Set::stereo(), Set::stereo(), true },
    { "mono in, mono out", Set::mono(), Set::mono(), false },
    { "stereo in, mono out", Set::stereo(), Set::mono(), false },
    { "stereo in, disabled out", Set::stereo(), Set::disabled(), false },
    { "disabled in, stereo out", Set::disabled(), Set::stereo(), false },
    { "no input bus, stereo out", std::nullopt, Set::stereo(), false },
    { "stereo in, no output bus", Set::stereo(), std::nullopt, false },
    { "discrete two in, stereo out", Set::discreteChannels (2), Set::stereo(), false },
    { "stereo in, discrete two out", Set::stereo(), Set::discreteChannels (2), false },
    { "discrete one in, stereo out", Set::discreteChannels (1), Set::stereo(), false },
    { "left only in, stereo out", leftOnly, Set::stereo(), false },
    { "stereo in, left only out", Set::stereo(), leftOnly, false },
    { "5.1 in, stereo out", Set::create5point1(), Set::stereo(), false },
    { "stereo in, 5.1 out", Set::stereo(), Set::create5point1(), false },
    { "LCR in, stereo out", Set::createLCR(), Set::stereo(), false },
    { "quad in, quad out", Set::quadraphonic(), Set::quadraphonic(), false },
};
} // namespace

TEST (ProcessorCore, BusLayoutCheck)
{
    TolvexAudioProcessor p;
    for (const auto& c : layoutCases)
    {
        SCOPED_TRACE (c.name);
        const auto layout = makeLayout (c);
        EXPECT_EQ (p.isBusesLayoutSupported (layout), c.accepted);

        // The wrapper's path: a layout with a missing bus never matches the
        // processor's bus count, so only complete layouts can be accepted.
        const bool complete = c.input.has_value() && c.output.has_value();
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted && complete);
    }
}

TEST (ProcessorCore, SetBusesLayoutAppliesOnlyAcceptedLayouts)
{
    for (const auto& c : layoutCases)
    {
        if (! c.input || ! c.output)
            continue; // setBusesLayout requires one entry per existing bus

        SCOPED_TRACE (c.name);
        // A new processor per case, so an earlier accepted layout never becomes this case's
        // starting point.
        TolvexAudioProcessor p;
        const auto before = p.getBusesLayout();
        const auto layout = makeLayout (c);

        // setBusesLayout reports whether the layout was taken.
        EXPECT_EQ (p.setBusesLayout (layout), c.accepted);
        const auto after = p.getBusesLayout();
        if (c.accepted)
        {
            EXPECT_EQ (after.getMainInputChannelSet(), *c.input);
            EXPECT_EQ (after.getMainOutputChannelSet(), *c.output);
            // The channel total follows the new input set: mono in gives 1, stereo in gives 2.
            EXPECT_EQ (p.getTotalNumInputChannels(), c.input->size());
        }
        else
        {
            // A rejected layout leaves the buses exactly as they were.
            EXPECT_TRUE (after == before);
        }
    }
}

TEST (ProcessorCore, BusesAsConstructed)
{
    TolvexAudioProcessor p;
    // Asserted so getBus below returns real buses for index 0.
    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);

    const auto* in = p.getBus (true, 0);
    const auto* out = p.getBus (false, 0);
    EXPECT_EQ (in->getName(), "Input");
    EXPECT_EQ (out->getName(), "Output");
    EXPECT_EQ (in->getDefaultLayout(), Set::stereo());
    EXPECT_EQ (out->getDefaultLayout(), Set::stereo());
    EXPECT_TRUE (in->isEnabledByDefault());
    EXPECT_TRUE (out->isEnabledByDefault());
    // Both main buses start as stereo, two channels each.
    EXPECT_EQ (p.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (p.getMainBusNumOutputChannels(), 2);
}

TEST (ProcessorCore, HostFacingAnswers)
{
    TolvexAudioProcessor p;
    EXPECT_EQ (p.getName(), "Morvane Analog Flanger");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    EXPECT_FALSE (p.supportsMPE());
    EXPECT_EQ (p.getBypassParameter(), nullptr);
    EXPECT_EQ (p.getLatencySamples(), 0);

    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    // With a single program, asking for program 5 leaves the current one at 0.
    p.setCurrentProgram (5);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    for (int index : { -1, 0, 7 })
        EXPECT_TRUE (p.getProgramName (index).isEmpty()) << "index " << index;
    // Renaming is accepted without effect; the name stays empty.
    p.changeProgramName (0, "Renamed");
    EXPECT_TRUE (p.getProgramName (0).isEmpty());

    // No tail, whatever the feedback.
    auto* feedback = p.parameters.getParameter (feedbackID);
    // Normalised 0, 0.5 and 1 are feedback 0, 50 and 100 on its 0..100 range.
    for (float normalised : { 0.0f, 0.5f, 1.0f })
    {
        feedback->setValueNotifyingHost (normalised);
        EXPECT_EQ (p.getTailLengthSeconds(), 0.0) << "feedback " << normalised;
    }
}

// Every change of any parameter publishes the whole engine setting once;
// setting a parameter to the value it already holds publishes nothing.
TEST (ProcessorCore, OneUpdatePerParameterChange)
{
    TolvexAudioProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), 10);

    for (auto* param : params)
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (param)->getParameterID();
        SCOPED_TRACE (id.toStdString());

        const auto before = p.getParameterUpdateCount();
        // Picks the far end of the range from the current value, so the set below always changes
        // it: feedback's default 0.5 moves to 0, delay's 0 moves to 1.
        const float target = param->getValue() < 0.5f ? 1.0f : 0.0f;
        param->setValueNotifyingHost (target);
        EXPECT_EQ (p.getParameterUpdateCount(), before + 1);

        // Setting the same value again must not publish a second update.
        param->setValueNotifyingHost (target);
        EXPECT_EQ (p.getParameterUpdateCount(), before + 1) << "unchanged value";
    }
}

// Until the first prepare, the engine keeps its own initial settings, which
// differ from the parameter defaults (depth 100 ms against "lfo" 4 ms).
TEST (ProcessorCore, EngineKeepsInitialSettingsUntilPrepared)
{
    TolvexAudioProcessor p;
    // A reference to the engine, read directly without going through the parameters.
    const auto& f = p.flanger;

    EXPECT_EQ (p.getParameterUpdateCount(), 0u);
    EXPECT_EQ (f.smoothedDepth.getTargetValue(), 100.0f);
    EXPECT_EQ (f.smoothedDepth.getCurrentValue(), 100.0f);
    // Depth starts settled at 100, with no ramp pending.
    EXPECT_FALSE (f.smoothedDepth.isSmoothing());
    EXPECT_FALSE (f.syncEnabled);
    EXPECT_EQ (f.smoothedWidth.getTargetValue(), 0.0f);
    EXPECT_EQ (f.smoothedSpeed.getTargetValue(), 0.2f);
    EXPECT_EQ (f.syncNoteIndex, 18);
    EXPECT_EQ (f.smoothedFeedback.getTargetValue(), 50.0f);
    EXPECT_EQ (f.smoothedColor.getTargetValue(), 100.0f);
    EXPECT_EQ (f.bpm, 120.0f);
    // The lfo parameter already holds 4 while the engine still holds depth 100.
    EXPECT_EQ (p.parameters.getRawParameterValue (lfoID)->load(), 4.0f);

    // Gives the processor its rate and block size, as a host does, before preparing.
    p.setRateAndBufferSizeDetails (48000.0, 256);
    p.prepareToPlay (48000.0, 256);
    // Preparing publishes the settings once, which carries the lfo parameter's 4 into depth.
    EXPECT_EQ (p.getParameterUpdateCount(), 1u);
    EXPECT_EQ (f.smoothedDepth.getTargetValue(), 4.0f);
}
