// SPDX-License-Identifier: GPL-3.0-or-later
// The editor's controls as a user and a host drive them: knobs, the sync
// switch with the speed pair, and the typed output readout.

#include "EditorTestSupport.h"

#include <functional>
#include <thread>

using namespace editortest;

namespace
{
// Centre of a knob's rotary area (below its 20-pixel text box), in its own coordinates.
juce::Point<float> knobCentre (juce::Slider& s)
{
    // Trims the 20-pixel text box off the top and takes the centre of the rest: a 100 by 120 knob
    // gives a rotary area from y 20 to 120 and a centre at (50, 70).
    return s.getLocalBounds().withTrimmedTop (20).toFloat().getCentre();
}
} // namespace

// Adds nothing of its own; the tests use EditorFixture's members and the editortest helpers.
class EditorControlTest : public EditorFixture
{
};

//==============================================================================
// Knobs

TEST_F (EditorControlTest, KnobsUseTheirSettingsAndShowTheirParametersWithSuffixes)
{
    struct Case
    {
        const char* name;
        // A reference to the processor's id string, used both to set the parameter and to look it
        // up.
        const juce::String& id;
        float value;
        const char* text;
    };

    // Listed in the order controls.knobs() returns the knobs, so case i checks knob i; speedSynced
    // shows its label and every other knob its unit suffix.
    const Case cases[] = {
        { "delay", delayID, 12.5f, "12.50 ms" },   { "lfo", lfoID, 4.0f, "4.00 ms" },
        { "width", widthID, 90.0f, "90.00 deg" },  { "speed", speedID, 0.2f, "0.20 Hz" },
        { "speedSynced", speedSyncedID, 13.0f, "1/4" }, { "feedback", feedbackID, 80.0f, "80.00 %" },
        { "color", colorID, 100.0f, "100.00 %" },  { "mix", mixID, 33.33f, "33.33 %" },
    };

    openEditor();
    const auto knobs = controls.knobs();

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        auto& knob = *knobs[i];
        const auto& c = cases[i];
        EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryVerticalDrag) << c.name;
        EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::TextBoxAbove) << c.name;
        EXPECT_TRUE (knob.isTextBoxEditable()) << c.name;
        EXPECT_EQ (knob.getTextBoxWidth(), 80) << c.name;
        EXPECT_EQ (knob.getTextBoxHeight(), 20) << c.name;

        // The parameter is set from outside the editor; pump lets the message loop deliver the
        // change to the knob.
        setParameter (c.id, c.value);
        pump();
        EXPECT_NEAR (knob.getValue(), c.value, 1.0e-4) << c.name;
        ASSERT_NE (valueBoxOf (knob), nullptr) << c.name;
        EXPECT_EQ (valueBoxOf (knob)->getText(), c.text) << c.name;
        // The knob's range is taken from the parameter's range, both ends.
        EXPECT_EQ (knob.getMinimum(), parameter (c.id).getNormalisableRange().start) << c.name;
        EXPECT_EQ (knob.getMaximum(), parameter (c.id).getNormalisableRange().end) << c.name;
    }
}

TEST_F (EditorControlTest, TypedKnobValuesGoThroughTheParametersOwnTextConversion)
{
    struct Case
    {
        const char* name;
        int knob;
        const juce::String& id;
        const char* typed;
        float expected;
        const char* shown;
    };

    // The knob index follows the knobs() order, skipping 4, speedSynced. Typed values may carry
    // the suffix or not, clamp at the range edges, as 250 to 200 and 0 to 0.2, and snap to 0.01,
    // as 45.678 to 45.68.
    const Case cases[] = {
        { "delay with its suffix", 0, delayID, "123.45 ms", 123.45f, "123.45 ms" },
        { "delay without suffix", 0, delayID, "7", 7.0f, "7.00 ms" },
        { "delay above range", 0, delayID, "250", 200.0f, "200.00 ms" },
        { "lfo below range", 1, lfoID, "0", 0.2f, "0.20 ms" },
        { "width snapped to 0.01", 2, widthID, "45.678", 45.68f, "45.68 deg" },
        { "speed", 3, speedID, "2.5 Hz", 2.5f, "2.50 Hz" },
        { "feedback", 5, feedbackID, "95 %", 95.0f, "95.00 %" },
        { "color", 6, colorID, "12.3", 12.3f, "12.30 %" },
        { "mix", 7, mixID, "0 %", 0.0f, "0.00 %" },
    };

    openEditor();
    const auto knobs = controls.knobs();

    for (const auto& c : cases)
    {
        auto* box = valueBoxOf (*knobs[(size_t) c.knob]);
        ASSERT_NE (box, nullptr) << c.name;
        // Records the host-side gestures and changes on this one parameter from here on.
        HostView host (parameter (c.id));
        typeInto (*box, c.typed);
        EXPECT_NEAR (rawValue (c.id), c.expected, 1.0e-4) << c.name;
        EXPECT_EQ (box->getText(), c.shown) << c.name;
        // Each typed entry reaches the host as exactly one gesture.
        EXPECT_EQ (host.gestureStarts, 1) << c.name;
        EXPECT_EQ (host.gestureEnds, 1) << c.name;
    }
}

TEST_F (EditorControlTest, TypedNoteLengthsSetTheSyncedSpeed)
{
    // Each typed label maps to its index in the label table; "quarter" matches none and falls back
    // to 18, "1 BAR".
    const std::pair<const char*, float> cases[] = { { "1/4 D", 14.0f }, { "1/64 T", 0.0f }, { "1/8 T", 9.0f }, { "1/4", 13.0f }, { "quarter", 18.0f } };

    // Sync is switched on before opening, so the synced speed knob is the one shown.
    setParameter (syncID, 1.0f);
    setParameter (speedSyncedID, 5.0f);
    openEditor();
    ASSERT_TRUE (controls.speedSynced->isVisible());

    for (const auto& [typed, index] : cases)
    {
        auto* box = valueBoxOf (*controls.speedSynced);
        ASSERT_NE (box, nullptr);
        typeInto (*box, typed);
        EXPECT_EQ (rawValue (speedSyncedID), index) << typed;
        // After a commit the box shows the processor's own label for the stored index.
        EXPECT_EQ (box->getText(), juce::String (processor->syncNoteNames[(size_t) index])) << typed;
    }
}

TEST_F (EditorControlTest, DoubleClickReturnsAKnobAndItsParameterToTheDefault)
{
    struct Case
    {
        const char* name;
        int knob;
        const juce::String& id;
        float moved, defaultValue;
    };

    const Case cases[] = {
        { "delay", 0, delayID, 150.0f, 0.0f },   { "lfo", 1, lfoID, 20.0f, 4.0f },       { "width", 2, widthID, 120.0f, 0.0f },
        { "speed", 3, speedID, 5.0f, 0.2f },     { "feedback", 5, feedbackID, 10.0f, 50.0f }, { "color", 6, colorID, 0.0f, 100.0f },
        { "mix", 7, mixID, 90.0f, 50.0f },
    };

    // Every parameter is moved off its default before the editor opens, so each double-click has
    // something to undo; color goes to 0 because its default is 100.
    for (const auto& c : cases)
        setParameter (c.id, c.moved);

    openEditor();
    const auto knobs = controls.knobs();

    for (const auto& c : cases)
    {
        auto& knob = *knobs[(size_t) c.knob];
        ASSERT_NEAR (rawValue (c.id), c.moved, 1.0e-4) << c.name;
        // A double-click on the rotary area, below the text box, resets both the parameter and the
        // knob.
        mouse->doubleClick (knob, knobCentre (knob));
        EXPECT_NEAR (rawValue (c.id), c.defaultValue, 1.0e-4) << c.name;
        EXPECT_NEAR (knob.getValue(), c.defaultValue, 1.0e-4) << c.name;
    }

    // The synced speed knob, shown while sync is on.
    setParameter (syncID, 1.0f);
    setParameter (speedSyncedID, 3.0f);
    pump();
    ASSERT_TRUE (controls.speedSynced->isVisible());
    mouse->doubleClick (*controls.speedSynced, knobCentre (*controls.speedSynced));
    // From 3, the synced speed returns to its default index 18.
    EXPECT_EQ (rawValue (speedSyncedID), 18.0f);
}

TEST_F (EditorControlTest, DraggingAKnobUpRaisesItsParameterInOneGesture)
{
    openEditor();
    HostView host (parameter (feedbackID));
    auto& knob = *controls.feedback;
    const auto centre = knobCentre (knob);

    mouse->moveTo (knob, centre);
    // The press and five drags of 10 pixels each move the pointer 50 pixels up in one held drag.
    mouse->press (knob, centre);
    for (int step = 1; step <= 5; ++step)
        mouse->dragTo (knob, centre.translated (0.0f, -10.0f * (float) step));
    mouse->release (knob, centre.translated (0.0f, -50.0f));
    pump();

    // An upward drag raises a vertical-drag rotary knob, so feedback must end above its default of
    // 50.
    EXPECT_GT (rawValue (feedbackID), 55.0f);
    // The whole drag is one gesture, and at least one change is reported.
    EXPECT_EQ (host.gestureStarts, 1);
    EXPECT_EQ (host.gestureEnds, 1);
    EXPECT_GT (host.changes, 0);
}

//==============================================================================
// Sync switch and the speed pair

TEST_F (EditorControlTest, SwitchUsesItsPicturesAndSettings)
{
    openEditor();
    auto& sync = *controls.sync;
    EXPECT_TRUE (sync.getClickingTogglesState());
    EXPECT_TRUE (sync.getMouseCursor() == juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    // The normal picture is 1080 by 512; the pixel checks below sample its centre, (540, 256).
    EXPECT_EQ (sync.getNormalImage().getBounds(), juce::Rectangle<int> (0, 0, 1080, 512));
    EXPECT_EQ (sync.getNormalImage().getPixelAt (540, 256), juce::Colour (128, 128, 128));
    // Hovering keeps the normal picture's grey; only the down picture shows green.
    EXPECT_EQ (sync.getOverImage().getPixelAt (540, 256), juce::Colour (128, 128, 128));
    EXPECT_EQ (sync.getDownImage().getPixelAt (540, 256), juce::Colour (0, 213, 79));
    auto& asComponent = static_cast<juce::Component&> (sync);
    EXPECT_TRUE (asComponent.hitTest (0, 0)) << "the whole rectangle takes clicks";
    EXPECT_TRUE (asComponent.hitTest (39, 14));
}

TEST_F (EditorControlTest, OpeningShowsTheSpeedKnobThatMatchesSync)
{
    for (const bool on : { false, true })
    {
        setParameter (syncID, on ? 1.0f : 0.0f);
        openEditor();
        expectSyncShown (on, on ? "opened with sync on" : "opened with sync off");
        // Both speed knobs share one rectangle, so switching sync swaps them in place.
        EXPECT_EQ (controls.speed->getBounds(), controls.speedSynced->getBounds());
        closeEditor();
    }
}

TEST_F (EditorControlTest, AClickOnTheSwitchFlipsSyncThePictureAndTheKnobs)
{
    openEditor();
    expectSyncShown (false, "at opening");
    HostView host (parameter (syncID));
    const auto centre = controls.sync->getLocalBounds().getCentre().toFloat();

    mouse->click (*controls.sync, centre);
    // The pointer leaves the switch so it is no longer hovered when the picture is compared.
    mouse->leave();
    pump();
    expectSyncShown (true, "after the first click");
    EXPECT_EQ (host.gestureStarts, 1);
    EXPECT_EQ (host.gestureEnds, 1);

    mouse->click (*controls.sync, centre.translated (-15.0f, -6.0f)); // a corner counts too
    mouse->leave();
    pump();
    expectSyncShown (false, "after the second click");
    // The same HostView counts both clicks, so the totals reach 2.
    EXPECT_EQ (host.gestureStarts, 2);
    EXPECT_EQ (host.gestureEnds, 2);
}

// Sync changed elsewhere while the window is open: host automation from the
// audio thread or from the message thread, and a project or preset loaded
// into the processor. The message-thread cases catch a handler that reads the
// tree's raw value, which JUCE updates only after it has notified the switch.
TEST_F (EditorControlTest, SyncChangedElsewhereSwapsPictureAndKnobs)
{
    juce::MemoryBlock syncOn, syncOff;
    // The two state blobs differ in sync, captured after setting it each way.
    setParameter (syncID, 1.0f);
    processor->getStateInformation (syncOn);
    setParameter (syncID, 0.0f);
    processor->getStateInformation (syncOff);

    const std::pair<const char*, std::function<void (bool)>> ways[] = {
        { "automation on another thread", [this] (bool on)
          {
              // The change starts on a separate thread, which is joined before the editor is
              // pumped, so the value is already set when the message loop runs.
              std::thread host ([this, on] { parameter (syncID).setValueNotifyingHost (on ? 1.0f : 0.0f); });
              host.join();
          } },
        { "automation on the message thread", [this] (bool on) { parameter (syncID).setValueNotifyingHost (on ? 1.0f : 0.0f); } },
        { "state restored on the message thread", [&] (bool on)
          {
              const auto& blob = on ? syncOn : syncOff;
              // Restoring a saved state changes sync without any parameter set call from this
              // test.
              processor->setStateInformation (blob.getData(), (int) blob.getSize());
          } },
    };

    openEditor();

    for (const auto& [name, change] : ways)
    {
        for (const bool on : { true, false })
        {
            change (on);
            // Pumping lets asynchronous notifications reach the editor before the check.
            pump (60);
            // Each way is checked turning sync on and then off again, so a handler that misses one
            // direction fails.
            expectSyncShown (on, (juce::String (name) + (on ? " to on" : " to off")).toRawUTF8());
        }
    }
}

TEST_F (EditorControlTest, HoverAndPressWithoutReleaseOverTheSwitchChangeNothing)
{
    for (const bool on : { false, true })
    {
        setParameter (syncID, on ? 1.0f : 0.0f);
        openEditor();
        HostView host (parameter (syncID));
        auto& sync = *controls.sync;
        const auto centre = sync.getLocalBounds().getCentre().toFloat();

        mouse->moveTo (sync, centre);
        pump();
        // Hover alone changes neither the stored value nor which speed knob is visible.
        EXPECT_TRUE (sync.isOver());
        EXPECT_EQ (rawValue (syncID), on ? 1.0f : 0.0f);
        EXPECT_EQ (controls.speed->isVisible(), ! on);
        EXPECT_EQ (controls.speedSynced->isVisible(), on);

        mouse->press (sync, centre);
        pump();
        // A press without release leaves everything as it was too.
        EXPECT_TRUE (sync.isDown());
        EXPECT_EQ (rawValue (syncID), on ? 1.0f : 0.0f);
        EXPECT_EQ (controls.speed->isVisible(), ! on);
        EXPECT_EQ (controls.speedSynced->isVisible(), on);

        // Dragged off the switch and released elsewhere: no click.
        mouse->dragTo (*editor, { 600.0f, 20.0f });
        // Releasing away from the switch cancels the click, so sync keeps its value and the host
        // sees no gesture.
        mouse->release (*editor, { 600.0f, 20.0f });
        mouse->leave();
        pump();
        expectSyncShown (on, on ? "press and release elsewhere, sync on" : "press and release elsewhere, sync off");
        EXPECT_EQ (host.changes, 0);
        EXPECT_EQ (host.gestureStarts, 0);
        // Closed each round so the next opening reads the new sync value.
        closeEditor();
    }
}

//==============================================================================
// Output readout

TEST_F (EditorControlTest, ReadoutSettings)
{
    openEditor();
    auto& out = *controls.output;
    EXPECT_TRUE (out.isEditableOnSingleClick());
    EXPECT_FALSE (out.isEditableOnDoubleClick());
    // Losing focus keeps the typed text, so clicking away commits the edit, as tested below.
    EXPECT_FALSE (out.doesLossOfFocusDiscardChanges());
    EXPECT_EQ (out.getJustificationType().getFlags(), juce::Justification::horizontallyCentred);
    EXPECT_EQ (out.findColour (juce::Label::textColourId), juce::Colours::white);
    EXPECT_EQ (out.findColour (juce::Label::outlineColourId), juce::Colours::white);
}

TEST_F (EditorControlTest, ReadoutShowsTwoDecimalsAndNeverMinusZero)
{
    struct Case
    {
        float value;
        const char* text;
        bool onTheParameterGrid;
    };

    // Negative zero and small values either side of zero, down to -0.0049, all show "0.00 dB".
    const Case cases[] = {
        { 0.0f, "0.00 dB", true },       { -0.0f, "0.00 dB", false },      { 0.004f, "0.00 dB", false },
        { -0.004f, "0.00 dB", false },   { -0.0049f, "0.00 dB", false },   { 1.0e-6f, "0.00 dB", false },
        { -6.0f, "-6.00 dB", true },     { 0.01f, "0.01 dB", true },       { -0.01f, "-0.01 dB", true },
        { 1.5f, "1.50 dB", true },       { -23.99f, "-23.99 dB", true },   { 24.0f, "24.00 dB", true },
        { -24.0f, "-24.00 dB", true },
    };

    for (const auto& c : cases)
    {
        // Grid values go through the parameter; off-grid ones are stored straight into the raw
        // value, which skips the parameter's snapping to 0.01.
        if (c.onTheParameterGrid)
            setParameter (outputID, c.value);
        else
            processor->parameters.getRawParameterValue (outputID)->store (c.value); // off-grid values, as float error leaves them

        // A fresh editor per case, since the readout shows the value it finds when it opens rather
        // than following later changes.
        openEditor (false);
        EXPECT_EQ (controls.output->getText(), c.text) << "value " << c.value;
        closeEditor();
    }
}

TEST_F (EditorControlTest, TypedReadoutValuesSetTheOutputParameter)
{
    struct Case
    {
        const char* typed;
        float start, expected;
        const char* shown;
    };

    // Text may carry leading spaces and a unit with or without a space. Numbers clamp to -24..24
    // and snap to 0.01, so -0.001 becomes 0. Text with no leading number, "loud" or "dB -6", sets
    // 0 whatever the start value.
    const Case cases[] = {
        { "-6", 0.0f, -6.0f, "-6.00 dB" },         { "-6 dB", 3.0f, -6.0f, "-6.00 dB" },
        { "3.14159", 0.0f, 3.14f, "3.14 dB" },     { "  12dB", 0.0f, 12.0f, "12.00 dB" },
        { "30", 0.0f, 24.0f, "24.00 dB" },         { "-100 dB", 0.0f, -24.0f, "-24.00 dB" },
        { "loud", 5.0f, 0.0f, "0.00 dB" },         { "dB -6", -3.0f, 0.0f, "0.00 dB" },
        { "-0.001", 2.0f, 0.0f, "0.00 dB" },
    };

    for (const auto& c : cases)
    {
        // The start value is set before opening, so the readout shows it.
        setParameter (outputID, c.start);
        openEditor();
        HostView host (parameter (outputID));
        typeInto (*controls.output, c.typed);
        EXPECT_NEAR (rawValue (outputID), c.expected, 1.0e-4) << c.typed;
        EXPECT_EQ (controls.output->getText(), c.shown) << c.typed;
        // The host must see a change exactly when the committed value differs from the start;
        // every case here moves it, so each must notify.
        EXPECT_EQ (host.changes > 0, c.start != c.expected) << c.typed << ": the host hears of a change";
        closeEditor();
    }
}

TEST_F (EditorControlTest, ReadoutEditsCommitOnFocusLossAndCancelOnEscape)
{
    openEditor();
    // The third argument chooses how the edit ends; clicking away commits -9.
    typeInto (*controls.output, "-9", "click away");
    EXPECT_EQ (rawValue (outputID), -9.0f);
    EXPECT_EQ (controls.output->getText(), "-9.00 dB");

    // Escape drops the typed -12, keeping both the value -9 and its text.
    typeInto (*controls.output, "-12", "escape");
    EXPECT_EQ (rawValue (outputID), -9.0f);
    EXPECT_EQ (controls.output->getText(), "-9.00 dB");
}

// The readout follows edits only: automation leaves it showing the old value,
// and an edit that commits the text already shown changes nothing.
TEST_F (EditorControlTest, CommittingTheTextShownChangesNothing)
{
    openEditor();
    ASSERT_EQ (controls.output->getText(), "0.00 dB");

    setParameter (outputID, -6.0f);
    pump();
    EXPECT_EQ (controls.output->getText(), "0.00 dB");

    HostView host (parameter (outputID));
    typeInto (*controls.output, "0.00 dB");
    // Because the committed text matches what is shown, the parameter keeps -6 though "0.00 dB"
    // would parse to 0.
    EXPECT_EQ (rawValue (outputID), -6.0f);
    EXPECT_EQ (host.changes, 0);
    EXPECT_EQ (controls.output->getText(), "0.00 dB");
}
