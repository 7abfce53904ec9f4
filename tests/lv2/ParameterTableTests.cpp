// SPDX-License-Identifier: GPL-3.0-or-later
// The parameter table (ParameterFacts.h) against what is made from it and
// seen from outside: the processor's parameter layout, the Turtle of the built
// LV2 bundle (read through lilv, as a host reads it) and the table that
// `morvane-render --list-params` prints. The values themselves are checked
// against fixed expectations in tests/core and tests/lv2; here every fact of
// the table must reach each of the three.

#include "PluginProcessor.h"

#include "LilvHost.h"
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/units/units.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace
{
namespace params = morvane::params;

// Turns a table string_view into a std::string for SCOPED_TRACE, concatenation and the C strings
// lilv needs.
std::string str (std::string_view text) { return std::string (text); }

// The digits after the decimal point of a number's text.
int decimalsOf (const juce::String& text)
{
    // Counts the characters after the first '.'. So "12.50" gives 2 and "3" gives 0.
    const auto point = text.indexOfChar ('.');
    return point < 0 ? 0 : text.length() - point - 1;
}

// Looks up the processor's index-th parameter. The tests use this index for the same entry of
// params::all. It throws instead of returning a bad reference, so a parameter that is not ranged
// fails the test with its index.
juce::RangedAudioParameter& parameterAt (TolvexAudioProcessor& p, size_t index)
{
    auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p.getParameters()[(int) index]);
    if (ranged == nullptr)
        throw std::runtime_error ("parameter " + std::to_string (index) + " is not ranged");
    return *ranged;
}
} // namespace

TEST (ParameterTable, LayoutIsTheTable)
{
    TolvexAudioProcessor p;
    // Asserted rather than expected, so the loop below never indexes past either list.
    ASSERT_EQ ((size_t) p.getParameters().size(), params::all.size());

    for (size_t i = 0; i < params::all.size(); ++i)
    {
        const auto& facts = *params::all[i];
        SCOPED_TRACE (str (facts.id));
        auto& param = parameterAt (p, i);

        EXPECT_EQ (param.getParameterID(), toJuceString (facts.id));
        EXPECT_EQ (param.getName (1024), toJuceString (facts.name));
        EXPECT_EQ (param.getVersionHint(), facts.versionHint);
        EXPECT_TRUE (param.getLabel().isEmpty()); // units are shown by the editor, not carried by the parameter
        EXPECT_EQ (param.isBoolean(), facts.kind == params::Kind::toggle);
        // Every kind but toggle must be an AudioParameterFloat, so note divisions are too.
        EXPECT_EQ (dynamic_cast<juce::AudioParameterFloat*> (&param) != nullptr, facts.kind != params::Kind::toggle);

        const auto& range = param.getNormalisableRange();
        // Compared exactly: the table's numbers must reach the NormalisableRange unchanged.
        EXPECT_EQ (range.start, facts.minimum);
        EXPECT_EQ (range.end, facts.maximum);
        EXPECT_EQ (range.interval, facts.interval);
        EXPECT_EQ (range.skew, facts.skew);
        // The raw value is in the parameter's own units, the same units as the table's default.
        EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue (param.getParameterID())->load(), facts.defaultValue);

        if (facts.kind == params::Kind::continuous)
        {
            // The decimals the text shows are checked at the minimum, the default and the maximum.
            // For a continuous parameter with decimals 1, the text "12.5" passes.
            for (const float value : { facts.minimum, facts.defaultValue, facts.maximum })
                EXPECT_EQ (decimalsOf (param.getText (range.convertTo0to1 (value), 0)), facts.decimals) << value;
        }
    }
}

TEST (ParameterTable, NoteDivisionsReachTheParameterAndTheEngine)
{
    TolvexAudioProcessor p;
    auto* param = p.parameters.getParameter (toJuceString (params::speedSynced.id));
    ASSERT_NE (param, nullptr);

    ASSERT_EQ (p.syncNoteNames.size(), params::noteCount);
    ASSERT_EQ (p.flanger.syncNoteLengths.size(), params::noteCount);
    // The speed parameter's maximum is the last note index, so the test expects plain value i to
    // name note i.
    EXPECT_EQ (params::speedSynced.maximum, (float) params::lastNoteIndex);
    EXPECT_EQ (p.flanger.syncNoteIndex, params::defaultNoteIndex);

    for (size_t i = 0; i < params::noteCount; ++i)
    {
        const auto& note = params::noteDivisions[i];
        SCOPED_TRACE (str (note.label));
        EXPECT_EQ (p.syncNoteNames[i], note.label);
        // Checks both directions: index to label through getText, and label back to the same index
        // through getValueForText.
        EXPECT_EQ (param->getText (param->convertTo0to1 ((float) i), 0), toJuceString (note.label));
        EXPECT_EQ (param->convertFrom0to1 (param->getValueForText (toJuceString (note.label))), (float) i);
        // A note's length in beats is its numerator over its denominator. A numerator of 3 and a
        // denominator of 8 would give 0.375.
        EXPECT_EQ (p.flanger.syncNoteLengths[i], (float) note.beatsNumerator / (float) note.beatsDenominator);
    }
}

TEST (ParameterTable, Lv2TurtleIsTheTable)
{
    LilvBundle bundle (MORVANE_LV2_BUNDLE, MORVANE_LV2_URI);
    LilvWorld* world = bundle.world;
    const auto* plugin = bundle.plugin;
    ASSERT_NE (plugin, nullptr) << "the bundle does not describe " MORVANE_LV2_URI;

    const LilvNode* unitPredicate = bundle.uri (LV2_UNITS__unit);
    const LilvNode* toggled = bundle.uri (LV2_CORE__toggled);
    const LilvNode* integer = bundle.uri (LV2_CORE__integer);

    std::vector<uint32_t> indices;
    for (const auto* facts : params::all)
    {
        SCOPED_TRACE (str (facts->id));
        // Each port is found by its symbol, which must be the parameter's ID. The symbol node is
        // needed only for this lookup.
        LilvNode* symbol = lilv_new_string (world, str (facts->id).c_str());
        const auto* port = lilv_plugin_get_port_by_symbol (plugin, symbol);
        lilv_node_free (symbol);
        ASSERT_NE (port, nullptr);
        indices.push_back (lilv_port_get_index (plugin, port));

        LilvNode* name = lilv_port_get_name (plugin, port);
        EXPECT_EQ (lilv_node_as_string (name), facts->name);
        lilv_node_free (name);

        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range (plugin, port, &def, &min, &max);
        // Asserted because the three range values are read just below. The LV2 control's default,
        // minimum and maximum must all be in the Turtle.
        ASSERT_TRUE (def != nullptr && min != nullptr && max != nullptr);
        EXPECT_FLOAT_EQ (lilv_node_as_float (def), facts->defaultValue);
        EXPECT_FLOAT_EQ (lilv_node_as_float (min), facts->minimum);
        EXPECT_FLOAT_EQ (lilv_node_as_float (max), facts->maximum);
        for (auto* node : { def, min, max })
            lilv_node_free (node);

        LilvNodes* units = lilv_port_get_value (plugin, port, unitPredicate);
        // A port has one unit exactly when the table names one, and the unit is then the LV2 units
        // prefix followed by the table's lv2 name.
        EXPECT_EQ (lilv_nodes_size (units), facts->unit.isNone() ? 0u : 1u);
        if (! facts->unit.isNone() && lilv_nodes_size (units) == 1)
        {
            EXPECT_EQ (lilv_node_as_uri (lilv_nodes_get_first (units)), LV2_UNITS_PREFIX + str (facts->unit.lv2));
        }
        lilv_nodes_free (units);

        EXPECT_EQ (lilv_port_has_property (plugin, port, toggled), facts->kind == params::Kind::toggle);
        // lv2:toggled is expected only on toggles and lv2:integer only on note divisions.
        EXPECT_EQ (lilv_port_has_property (plugin, port, integer), facts->kind == params::Kind::noteDivision);

        if (facts->kind == params::Kind::noteDivision)
        {
            // Labels are keyed by their scale-point value, so their order in the Turtle does not
            // matter. Two points with the same value would leave fewer entries and fail the size
            // check.
            std::map<int, std::string> labels;
            LilvScalePoints* points = lilv_port_get_scale_points (plugin, port);
            LILV_FOREACH (scale_points, it, points)
            {
                const auto* point = lilv_scale_points_get (points, it);
                labels[(int) lilv_node_as_float (lilv_scale_point_get_value (point))] =
                    lilv_node_as_string (lilv_scale_point_get_label (point));
            }
            lilv_scale_points_free (points);

            ASSERT_EQ (labels.size(), params::noteCount);
            for (size_t i = 0; i < params::noteCount; ++i)
                EXPECT_EQ (labels[(int) i], params::noteDivisions[i].label) << "scale point " << i;
        }
    }

    // One port after the other, in the table's order.
    for (size_t i = 1; i < indices.size(); ++i)
        EXPECT_EQ (indices[i], indices[0] + i);
}

TEST (ParameterTable, ListParamsIsTheTable)
{
    juce::ChildProcess render;
    // Runs the built renderer as a child process and reads its standard output.
    ASSERT_TRUE (render.start (juce::StringArray { MORVANE_RENDER_EXECUTABLE, "--list-params" },
                               juce::ChildProcess::wantStdOut));
    const auto output = render.readAllProcessOutput();
    ASSERT_TRUE (render.waitForProcessToFinish (60000));
    ASSERT_EQ (render.getExitCode(), 0u) << output;

    // Columns as the heading places them.
    auto lines = juce::StringArray::fromLines (output.trimEnd());
    // One heading line plus one line per parameter. trimEnd drops the final newline, so no empty
    // last line is counted.
    ASSERT_EQ ((size_t) lines.size(), params::all.size() + 1) << output;
    const auto heading = lines[0];
    std::vector<int> starts;
    // Each column starts where its heading word first appears in the heading line. The check below
    // requires the words in this order, with "id" at the very start.
    for (const auto* column : { "id", "name", "unit", "range", "default", "current" })
        starts.push_back (heading.indexOf (column));
    ASSERT_EQ (starts[0], 0) << heading;
    for (size_t c = 1; c < starts.size(); ++c)
        ASSERT_GT (starts[c], starts[c - 1]) << heading;
    // The sentinel end lets the last column run to the end of its line.
    starts.push_back (std::numeric_limits<int>::max());

    for (size_t i = 0; i < params::all.size(); ++i)
    {
        const auto& facts = *params::all[i];
        SCOPED_TRACE (str (facts.id));
        const auto line = lines[(int) i + 1];
        // Column c is the text from its own start to the next column's start, with the padding
        // trimmed.
        const auto column = [&] (size_t c) { return line.substring (starts[c], starts[c + 1]).trim(); };

        EXPECT_EQ (column (0), toJuceString (facts.id));
        EXPECT_EQ (column (1), toJuceString (facts.name));
        EXPECT_EQ (column (2), toJuceString (facts.unit.symbol));
        EXPECT_EQ (column (5), column (4)); // nothing set: the current value is the default

        const auto range = column (3);
        const auto defaultText = column (4);
        if (facts.kind == params::Kind::toggle)
        {
            EXPECT_EQ (range, "Off, On");
            EXPECT_EQ (defaultText, facts.defaultValue != 0.0f ? "On" : "Off");
        }
        else if (facts.kind == params::Kind::noteDivision)
        {
            // The range text is the first label, " .. ", the last label, then " (0.." and the last
            // index and ")".
            EXPECT_EQ (range, toJuceString (params::noteDivisions.front().label) + " .. "
                                  + toJuceString (params::noteDivisions.back().label) + " (0.."
                                  + juce::String (params::lastNoteIndex) + ")");
            // A note division's default is a note index, so its label is what the list shows.
            EXPECT_EQ (defaultText, toJuceString (params::noteDivisions[(size_t) facts.defaultValue].label));
        }
        else
        {
            // A continuous range is three space-separated tokens: minimum, "..", maximum. A unit
            // inside the range text would add a token and fail here.
            const auto bounds = juce::StringArray::fromTokens (range, " ", "");
            ASSERT_EQ (bounds.size(), 3) << range;
            EXPECT_EQ (bounds[1], "..");
            // The tolerance of 0.005 allows for values printed rounded to two decimals.
            EXPECT_NEAR (bounds[0].getFloatValue(), facts.minimum, 0.005f);
            EXPECT_NEAR (bounds[2].getFloatValue(), facts.maximum, 0.005f);
            EXPECT_NEAR (defaultText.getFloatValue(), facts.defaultValue, 0.005f);
            EXPECT_EQ (decimalsOf (defaultText), facts.decimals) << defaultText;
        }
    }
}
