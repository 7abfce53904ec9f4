// SPDX-License-Identifier: GPL-3.0-or-later
#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
// Casts to the ranged interface the table checks rely on; a parameter without it throws, which
// GoogleTest reports as a failure of the running test instead of a null dereference.
juce::RangedAudioParameter& ranged (juce::AudioProcessorParameter* p)
{
    auto* r = dynamic_cast<juce::RangedAudioParameter*> (p);
    if (r == nullptr)
        throw std::runtime_error ("parameter is not ranged");
    return *r;
}

// One parameter as the host should see it. The id and name pointers lead to the processor's shared
// strings, and idText and nameText spell them out so a renamed constant fails here.
// normalisedDefault is the default mapped linearly onto 0..1 over min..max: for lfo (4.0 - 0.2) /
// (50.0 - 0.2) = 3.8 / 49.8, for speed 0.2 / 20 = 0.01, for output (0 + 24) / 48 = 0.5.
struct ParameterRow
{
    const juce::String* id;
    const juce::String* name;
    const char* idText;
    const char* nameText;
    float min, max, interval, defaultValue, normalisedDefault;
    int versionHint;
    const char* defaultText;
};

// The host's view, in index order.
const ParameterRow parameterRows[] {
    { &delayID, &delayName, "delay", "Delay", 0.0f, 200.0f, 0.01f, 0.0f, 0.0f, 2, "0.00" },
    { &lfoID, &lfoName, "lfo", "LFO", 0.2f, 50.0f, 0.01f, 4.0f, 3.8f / 49.8f, 2, "4.00" },
    { &syncID, &syncName, "sync", "Sync", 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1, "Off" },
    { &widthID, &widthName, "width", "Width", 0.0f, 180.0f, 0.01f, 0.0f, 0.0f, 1, "0.00" },
    { &speedID, &speedName, "speed", "Speed", 0.0f, 20.0f, 0.01f, 0.2f, 0.01f, 1, "0.20" },
    { &speedSyncedID, &speedSyncedName, "speedSynced", "Speed Synced", 0.0f, 18.0f, 1.0f, 18.0f, 1.0f, 1, "1 BAR" },
    { &feedbackID, &feedbackName, "feedback", "Feedback", 0.0f, 100.0f, 0.01f, 50.0f, 0.5f, 1, "50.00" },
    { &colorID, &colorName, "color", "Color", 0.0f, 100.0f, 0.01f, 100.0f, 1.0f, 1, "100.00" },
    { &mixID, &mixName, "mix", "Mix", 0.0f, 100.0f, 0.01f, 50.0f, 0.5f, 1, "50.00" },
    { &outputID, &outputName, "output", "Output", -24.0f, 24.0f, 0.01f, 0.0f, 0.5f, 1, "0.00" },
};

// The speedSynced labels in value order: a label's index is the parameter value, so 0 is "1/64 T"
// and 18, the default, is "1 BAR".
const char* const noteLabels[19] { "1/64 T", "1/64", "1/64 D", "1/32 T", "1/32", "1/32 D", "1/16 T",
                                   "1/16",   "1/16 D", "1/8 T", "1/8",    "1/8 D", "1/4 T",  "1/4",
                                   "1/4 D",  "1/2 T", "1/2",   "1/2 D",  "1 BAR" };
} // namespace

TEST (ParameterSet, HostSeesTenParametersInOrder)
{
    TolvexAudioProcessor p;
    const auto& params = p.getParameters();
    // Stops here on a count mismatch, so the loop below never indexes past the table.
    ASSERT_EQ (params.size(), (int) std::size (parameterRows));

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& row = parameterRows[i];
        // Tags every failure inside this iteration with the parameter's id.
        SCOPED_TRACE (row.idText);
        auto& param = ranged (params[i]);

        EXPECT_EQ (param.getParameterIndex(), i);
        EXPECT_EQ (*row.id, row.idText);
        EXPECT_EQ (*row.name, row.nameText);
        EXPECT_EQ (param.getParameterID(), *row.id);
        EXPECT_EQ (param.getName (100), *row.name);
        EXPECT_EQ (param.getVersionHint(), row.versionHint);
        // Default and current value must both match, so a fresh processor has moved nothing away
        // from its defaults.
        EXPECT_FLOAT_EQ (param.getDefaultValue(), row.normalisedDefault);
        EXPECT_FLOAT_EQ (param.getValue(), row.normalisedDefault);
        // The text comes from the parameter's own conversion: sync shows "Off", speedSynced its
        // label, the rest two decimals.
        EXPECT_EQ (param.getCurrentValueAsText(), row.defaultText);
        // The tree's raw value is in the parameter's own units, not normalised.
        EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue (*row.id)->load(), row.defaultValue);

        const auto& range = param.getNormalisableRange();
        EXPECT_EQ (range.start, row.min);
        EXPECT_EQ (range.end, row.max);
        EXPECT_EQ (range.interval, row.interval);
        // Skew 1 and no symmetric skew make every range linear, which the normalised defaults in
        // the table assume.
        EXPECT_EQ (range.skew, 1.0f);
        EXPECT_FALSE (range.symmetricSkew);

        EXPECT_TRUE (param.getLabel().isEmpty());
        EXPECT_TRUE (param.isAutomatable());
        EXPECT_FALSE (param.isMetaParameter());
        EXPECT_FALSE (param.isOrientationInverted());
        EXPECT_EQ (param.getCategory(), juce::AudioProcessorParameter::genericParameter);
        // Only sync reports itself boolean.
        EXPECT_EQ (param.isBoolean(), *row.id == syncID);
    }

    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (p.parameters.getParameter (syncID)), nullptr);
    // speedSynced, though stepped by whole numbers, is a float parameter with interval 1.
    EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (p.parameters.getParameter (speedSyncedID)), nullptr);
}

TEST (ParameterSet, DefaultTexts)
{
    struct TextCase
    {
        const juce::String* id;
        float value; // in the parameter's own units
        int maximumLength;
        const char* text;
    };
    // A maximumLength of 0 leaves numbers whole; a small limit cuts numeric text from the end, as
    // "200.00" to "200" and "-12.50" to "-12", while speedSynced labels stay whole even at lengths
    // 1 and 2.
    const TextCase cases[] {
        { &delayID, 200.0f, 0, "200.00" },
        { &delayID, 200.0f, 3, "200" },
        { &delayID, 12.5f, 1024, "12.50" },
        { &lfoID, 0.2f, 0, "0.20" },
        { &outputID, -24.0f, 0, "-24.00" },
        { &outputID, -12.5f, 0, "-12.50" },
        { &outputID, -12.5f, 3, "-12" },
        { &speedID, 20.0f, 0, "20.00" },
        { &syncID, 0.0f, 0, "Off" },
        { &syncID, 1.0f, 0, "On" },
        { &speedSyncedID, 8.0f, 2, "1/16 D" }, // the whole label, never cut
        { &speedSyncedID, 18.0f, 1, "1 BAR" },
    };

    TolvexAudioProcessor p;
    for (const auto& c : cases)
    {
        auto* param = p.parameters.getParameter (*c.id);
        SCOPED_TRACE (c.id->toStdString() + " " + std::to_string (c.value) + " / " + std::to_string (c.maximumLength));
        // getText takes a normalised value, so the own-unit value goes through convertTo0to1
        // first.
        EXPECT_EQ (param->getText (param->convertTo0to1 (c.value), c.maximumLength), c.text);
    }
}

TEST (ParameterSet, DefaultTextParsing)
{
    struct ParseCase
    {
        const juce::String* id;
        const char* text;
        float value;
    };
    // sync parses "1" as on, as well as the label "On".
    const ParseCase cases[] {
        { &delayID, "100", 100.0f },  { &delayID, "12.34", 12.34f }, { &outputID, "-6.5", -6.5f },
        { &syncID, "On", 1.0f },      { &syncID, "Off", 0.0f },      { &syncID, "1", 1.0f },
    };

    TolvexAudioProcessor p;
    for (const auto& c : cases)
    {
        auto* param = p.parameters.getParameter (*c.id);
        SCOPED_TRACE (c.id->toStdString() + " '" + c.text + "'");
        // The tolerance absorbs the float error of going to 0..1 and back, for example with 12.34.
        EXPECT_NEAR (param->convertFrom0to1 (param->getValueForText (c.text)), c.value, 1.0e-4f);
    }
}

TEST (ParameterSet, SpeedSyncedLabelsBothWays)
{
    TolvexAudioProcessor p;
    auto* param = p.parameters.getParameter (speedSyncedID);

    for (int i = 0; i < 19; ++i)
    {
        SCOPED_TRACE (noteLabels[i]);
        // The processor's own label table must match this one entry for entry.
        EXPECT_EQ (p.syncNoteNames[(size_t) i], noteLabels[i]);
        EXPECT_EQ (param->getText (param->convertTo0to1 ((float) i), 0), noteLabels[i]);
        // Parsing each label must land exactly on its index, with no rounding slack.
        EXPECT_EQ (param->convertFrom0to1 (param->getValueForText (noteLabels[i])), (float) i);
    }

    // Anything that is not one of the labels, exactly, means "1 BAR".
    for (const char* text : { "1/4 d", "1/4T", "", "1 bar", "fast", "13", " 1/4", "1/4 ", "1/64 t" })
    {
        SCOPED_TRACE (std::string ("'") + text + "'");
        // Other case, extra or missing spaces and plain numbers all fall back to 18.
        EXPECT_EQ (param->convertFrom0to1 (param->getValueForText (text)), 18.0f);
    }
}

TEST (ParameterSet, ValuesSnapToTheInterval)
{
    struct SnapCase
    {
        const juce::String* id;
        float set, expected;
    };
    // Values round to the nearest step, not down: 4.6 gives 5 and 4.4 gives 4 with interval 1,
    // -3.337 gives -3.34 with 0.01. Out-of-range values end at the range edge, mix 150 at 100 and
    // output -30 at -24.
    const SnapCase cases[] {
        { &speedSyncedID, 4.6f, 5.0f }, { &speedSyncedID, 4.4f, 4.0f }, { &speedSyncedID, 17.5f, 18.0f },
        { &delayID, 100.004f, 100.0f }, { &outputID, -3.337f, -3.34f }, { &lfoID, 0.204f, 0.2f },
        { &mixID, 150.0f, 100.0f },     { &outputID, -30.0f, -24.0f },
    };

    TolvexAudioProcessor p;
    for (const auto& c : cases)
    {
        auto* param = p.parameters.getParameter (*c.id);
        SCOPED_TRACE (c.id->toStdString() + " " + std::to_string (c.set));
        param->setValueNotifyingHost (param->convertTo0to1 (c.set));
        // The raw value read back is the snapped, clamped value in the parameter's units.
        EXPECT_NEAR (p.parameters.getRawParameterValue (*c.id)->load(), c.expected, 1.0e-4f);
    }
}
