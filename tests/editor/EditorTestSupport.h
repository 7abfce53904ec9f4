// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shared fixture of the editor tests: a processor, its editor in a real
// desktop window (the tests run under Xvfb), the editor's controls, mouse
// events fed through the window's peer, and typing into labels.

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace editortest
{
void ignoreHarmlessXErrors();

// Lets the message loop run: async updates, posted commands, repaints.
inline void pump (int milliseconds = 40)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// The editor's controls, in the order the editor adds them.
struct Controls
{
    juce::Slider* delay = nullptr;
    juce::Slider* lfo = nullptr;
    juce::Slider* width = nullptr;
    juce::Slider* speed = nullptr;
    juce::Slider* speedSynced = nullptr;
    juce::Slider* feedback = nullptr;
    juce::Slider* color = nullptr;
    juce::Slider* mix = nullptr;
    juce::Label* output = nullptr;
    juce::ImageButton* sync = nullptr;

    std::array<juce::Slider*, 8> knobs() const { return { delay, lfo, width, speed, speedSynced, feedback, color, mix }; }
};

inline Controls findControls (juce::Component& editor)
{
    Controls c;

    if (editor.getNumChildComponents() != 10)
    {
        ADD_FAILURE() << "the editor has " << editor.getNumChildComponents() << " children, expected 10";
        return c;
    }

    juce::Slider** sliders[] = { &c.delay, &c.lfo, &c.width, &c.speed, &c.speedSynced, &c.feedback, &c.color, &c.mix };
    for (int i = 0; i < 8; ++i)
        *sliders[i] = dynamic_cast<juce::Slider*> (editor.getChildComponent (i));

    c.output = dynamic_cast<juce::Label*> (editor.getChildComponent (8));
    c.sync = dynamic_cast<juce::ImageButton*> (editor.getChildComponent (9));

    for (auto* s : c.knobs())
        EXPECT_NE (s, nullptr) << "children 0..7 must be the knobs";
    EXPECT_NE (c.output, nullptr) << "child 8 must be the output readout";
    EXPECT_NE (c.sync, nullptr) << "child 9 must be the sync switch";
    return c;
}

// The text box of a knob.
inline juce::Label* valueBoxOf (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;

    return nullptr;
}

// Mouse events fed to the window's peer, as the windowing system would: they
// go through JUCE's mouse input source, hit-testing, enter/exit, click counting
// and modal handling.
class Mouse
{
public:
    explicit Mouse (juce::Component& windowIn) : window (windowIn) {}

    void moveTo (juce::Component& target, juce::Point<float> local) { send (toWindow (target, local), {}); }
    void press (juce::Component& target, juce::Point<float> local) { send (toWindow (target, local), left()); }
    void dragTo (juce::Component& target, juce::Point<float> local) { send (toWindow (target, local), left()); }
    void release (juce::Component& target, juce::Point<float> local) { send (toWindow (target, local), {}); }

    void click (juce::Component& target, juce::Point<float> local)
    {
        moveTo (target, local);
        press (target, local);
        release (target, local);
        pump (20);
    }

    void doubleClick (juce::Component& target, juce::Point<float> local)
    {
        moveTo (target, local);
        press (target, local);
        release (target, local);
        press (target, local);
        release (target, local);
        pump (20);
    }

    // Moves the pointer out of the window.
    void leave() { send ({ -40.0f, -40.0f }, {}); }

private:
    static juce::ModifierKeys left() { return juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier); }

    juce::Point<float> toWindow (juce::Component& target, juce::Point<float> local) const
    {
        return window.getLocalPoint (&target, local);
    }

    void send (juce::Point<float> positionInWindow, juce::ModifierKeys mods)
    {
        auto* peer = window.getPeer();
        ASSERT_NE (peer, nullptr) << "the editor is not in a window";
        time += 30;
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, positionInWindow, mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    }

    juce::Component& window;
    juce::int64 time = juce::Time::currentTimeMillis();
};

// Counts the gestures and value changes that a host would see for one parameter.
struct HostView : juce::AudioProcessorParameter::Listener
{
    explicit HostView (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~HostView() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? gestureStarts : gestureEnds); }

    juce::AudioProcessorParameter& parameter;
    int changes = 0, gestureStarts = 0, gestureEnds = 0;
};

// The switch's picture as the window shows it: the scaled pill is 32 x 15
// pixels centred in the 40 x 15 button, with its disc at the left when off
// and at the right when on.
enum class Picture { off, on, unknown };

inline Picture switchPicture (juce::Component& editor)
{
    const auto snapshot = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    const auto left = snapshot.getPixelAt (358, 104);  // under the off disc
    const auto right = snapshot.getPixelAt (378, 104); // under the on disc

    auto isWhite = [] (juce::Colour c) { return c.getRed() > 220 && c.getGreen() > 220 && c.getBlue() > 220; };
    auto isGreen = [] (juce::Colour c) { return c.getGreen() > 150 && c.getRed() < 80; };
    auto isGrey = [] (juce::Colour c) { return std::abs (c.getRed() - 128) < 30 && std::abs (c.getGreen() - c.getRed()) < 8; };

    if (isWhite (left) && isGrey (right))
        return Picture::off;

    if (isGreen (left) && isWhite (right))
        return Picture::on;

    return Picture::unknown;
}
class EditorFixture : public ::testing::Test
{
protected:
    void SetUp() override { ignoreHarmlessXErrors(); }

    void TearDown() override
    {
        closeEditor();
        pump (10);
    }

    juce::RangedAudioParameter& parameter (const juce::String& id)
    {
        auto* p = processor->parameters.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    // Sets a parameter in its own units, as a host would.
    void setParameter (const juce::String& id, float value)
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    float rawValue (const juce::String& id) { return processor->parameters.getRawParameterValue (id)->load(); }

    // Sync, the switch, its picture and the speed pair all agree.
    void expectSyncShown (bool on, const char* when)
    {
        EXPECT_EQ (rawValue (syncID), on ? 1.0f : 0.0f) << when;
        EXPECT_EQ (controls.sync->getToggleState(), on) << when;
        EXPECT_EQ (controls.speed->isVisible(), ! on) << when;
        EXPECT_EQ (controls.speedSynced->isVisible(), on) << when;
        EXPECT_EQ (switchPicture (*editor), on ? Picture::on : Picture::off) << when;
    }

    // Creates the editor as a host does. With `inWindow` it is shown in a
    // desktop window at the screen's top left corner.
    void openEditor (bool inWindow = true)
    {
        editor.reset (processor->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        controls = findControls (*editor);

        if (inWindow)
        {
            // Keep the real pointer away from the window so that only the
            // events the tests send reach it.
            juce::Desktop::setMousePosition ({ 5000, 5000 });
            editor->setTopLeftPosition (0, 0);
            editor->addToDesktop (0);
            editor->setVisible (true);
            pump (150);
            ASSERT_NE (editor->getPeer(), nullptr);
            mouse = std::make_unique<Mouse> (*editor);
        }
    }

    void closeEditor()
    {
        mouse.reset();
        controls = {};
        editor.reset();
    }

    // Clicks a label, types `text` into its editor and ends with `finish`
    // ("return", "escape", or "click away": a click on the editor's empty ground).
    void typeInto (juce::Label& label, const juce::String& text, const juce::String& finish = "return")
    {
        mouse->click (label, label.getLocalBounds().getCentre().toFloat());
        auto* textEditor = label.getCurrentTextEditor();
        ASSERT_NE (textEditor, nullptr) << "a single click must open the label's editor";
        ASSERT_TRUE (textEditor->hasKeyboardFocus (true)) << "the label's editor has no keyboard focus";

        // The whole text is selected on opening: typing replaces it.
        for (auto c : text)
            textEditor->keyPressed (juce::KeyPress (c, juce::ModifierKeys(), c));

        if (finish == "return")
            textEditor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        else if (finish == "escape")
            textEditor->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        else
            mouse->click (*editor, { 30.0f, 390.0f });

        pump (40);
        EXPECT_FALSE (label.isBeingEdited());
    }

    std::unique_ptr<TolvexAudioProcessor> processor = std::make_unique<TolvexAudioProcessor>();
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    Controls controls;
    std::unique_ptr<Mouse> mouse;
};
} // namespace editortest
