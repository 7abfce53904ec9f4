// SPDX-License-Identifier: GPL-3.0-or-later
// The plug-in's window through the host: opened and closed repeatedly while
// parameters are automated and audio runs, its size, and the sync switch
// clicked with real (XTest) mouse events.

#include "HostSupport.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

using host::Kind;

namespace
{
std::string kindName (const ::testing::TestParamInfo<Kind>& info) { return host::kindName (info.param); }

void pump (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

constexpr int windowX = 40, windowY = 60;
const juce::Rectangle<int> switchBounds { 348, 97, 40, 15 };
const juce::Rectangle<int> speedKnobBounds { 255, 287, 80, 80 };

// Audio and automation running behind the editor.
struct Background
{
    explicit Background (juce::AudioProcessor& p) : plugin (p)
    {
        for (auto* param : p.getParameters())
            if (param->getName (100) != "Bypass" && param->getName (100) != "Sync")
                automated.push_back (param);
        audio = std::thread ([this]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            while (! stop)
            {
                host::fillSignal (buffer, 0, 256, 0, 48000.0);
                plugin.processBlock (buffer, midi);
                if (! host::allFinite (buffer))
                    ++nonFinite;
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
            --running;
        });
        automation = std::thread ([this]
        {
            juce::Random rng (7);
            while (! stop)
            {
                for (auto* param : automated)
                    param->setValueNotifyingHost (rng.nextFloat());
                events += (long) automated.size();
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
            --running;
        });
    }
    ~Background()
    {
        stop = true;
        // Keep the message thread serving JUCE's hosting until both threads end.
        while (running > 0)
            pump (5);
        audio.join();
        automation.join();
    }

    juce::AudioProcessor& plugin;
    std::vector<juce::AudioProcessorParameter*> automated;
    std::atomic<bool> stop { false };
    std::atomic<int> running { 2 };
    std::atomic<long> events { 0 }, nonFinite { 0 };
    std::thread audio, automation;
};

std::unique_ptr<juce::AudioProcessorEditor> openEditor (juce::AudioProcessor& p, int settleMilliseconds = 150)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
    if (editor == nullptr)
        return {};
    editor->setTopLeftPosition (windowX, windowY);
    editor->addToDesktop (0);
    editor->setVisible (true);
    pump (settleMilliseconds);
    return editor;
}

// The in-process editor's own switch and speed knobs, found by their place.
juce::Component* childAt (juce::Component& editor, juce::Rectangle<int> bounds, bool wantButton, bool visibleOnly = false)
{
    for (auto* child : editor.getChildren())
        if (child->getBounds() == bounds && (! visibleOnly || child->isVisible()))
            if (wantButton == (dynamic_cast<juce::ImageButton*> (child) != nullptr))
                return child;
    return nullptr;
}

bool editorHasSwitch()
{
    auto p = host::create (Kind::inProcess);
    std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditorIfNeeded());
    return editor != nullptr && childAt (*editor, switchBounds, true) != nullptr;
}

void clickAt (juce::Point<int> screen)
{
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    XTestFakeMotionEvent (display, -1, screen.x, screen.y, CurrentTime);
    XFlush (display);
    pump (60);
    XTestFakeButtonEvent (display, 1, True, CurrentTime);
    XFlush (display);
    pump (60);
    XTestFakeButtonEvent (display, 1, False, CurrentTime);
    XFlush (display);
    pump (250);
    // Move away so that hovering does not count as anything.
    XTestFakeMotionEvent (display, -1, 2, 2, CurrentTime);
    XFlush (display);
    XCloseDisplay (display);
    pump (60);
}

class HostedEditor : public ::testing::TestWithParam<Kind>
{
protected:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "no X display (run under xvfb-run)";
    }
};

// Most cycles close the window a few milliseconds after opening it, while the
// host may still hold messages about the new window: a host must survive that
// (JUCE's X11 embedding once ran such a message on a deleted component).
TEST_P (HostedEditor, OpenAndCloseWhileAutomating)
{
    auto plugin = host::create (GetParam(), 48000.0, 256);
    host::prepare (*plugin, 48000.0, 256);
    long cycles = 0;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    {
        Background background (*plugin);
        for (int i = 0; i < 200; ++i)
        {
            // Every tenth window stays open long enough to be checked.
            const bool settled = i % 10 == 0;
            auto editor = openEditor (*plugin, settled ? 150 : (i * 7) % 31);
            ASSERT_NE (editor, nullptr) << "cycle " << i;
            if (settled)
            {
                EXPECT_EQ (editor->getWidth(), 800) << "cycle " << i;
                EXPECT_EQ (editor->getHeight(), 400) << "cycle " << i;
                // What the wrapper tells the host: the window cannot be resized.
                EXPECT_FALSE (editor->isResizable()) << "cycle " << i;
            }
            editor.reset();
            pump (settled ? 30 : i % 3);
            ++cycles;
        }
        EXPECT_EQ (background.nonFinite.load(), 0);
        std::printf ("[ figures ] %s editor: %ld open/close cycles in %.1f s during %ld automation events\n",
                     host::kindName (GetParam()), cycles,
                     (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0, background.events.load());
    }
    EXPECT_EQ (plugin->getActiveEditor(), nullptr);
}

TEST_P (HostedEditor, SyncSwitchFlipsTheHostedParameter)
{
    if (! editorHasSwitch())
        GTEST_SKIP() << "the editor has no sync switch at 348,97 (40x15) yet: switch checks not run";

    auto plugin = host::create (GetParam(), 48000.0, 256);
    host::prepare (*plugin, 48000.0, 256);
    auto* sync = host::parametersByName (*plugin).at ("Sync");
    ASSERT_EQ (sync->getValue(), 0.0f);

    auto editor = openEditor (*plugin);
    ASSERT_NE (editor, nullptr);
    const auto target = editor->getScreenPosition() + switchBounds.getCentre();

    auto visibleSpeedKnob = [&]
    { return dynamic_cast<juce::Slider*> (childAt (*editor, speedKnobBounds, false, true)); };
    juce::Slider* freeKnob = nullptr;
    if (GetParam() == Kind::inProcess)
    {
        freeKnob = visibleSpeedKnob();
        ASSERT_NE (freeKnob, nullptr) << "no visible speed knob at 255,287";
    }

    // LV2 reports a change made in the plug-in's window to the host from its
    // audio callback, so blocks run between the clicks as in a playing host.
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    // Runs blocks and the message loop until the hosted value is the expected
    // one, for at most two seconds (a loaded machine may be slow to deliver).
    float expected = 0.0f;
    const auto settle = [&]
    {
        for (int i = 0; i < 100; ++i)
        {
            plugin->processBlock (buffer, midi);
            pump (20);
            if (i >= 3 && sync->getValue() == expected)
                break;
        }
    };

    expected = 1.0f;
    clickAt (target);
    settle();
    EXPECT_EQ (sync->getValue(), 1.0f) << host::kindName (GetParam()) << ": a click on the switch turns sync on";
    if (GetParam() == Kind::inProcess)
    {
        auto* now = visibleSpeedKnob();
        EXPECT_NE (now, nullptr);
        EXPECT_NE (now, freeKnob) << "the synced speed knob takes the free one's place";
    }

    expected = 0.0f;
    clickAt (target);
    settle();
    EXPECT_EQ (sync->getValue(), 0.0f) << host::kindName (GetParam()) << ": a second click turns it off";
    if (GetParam() == Kind::inProcess)
    {
        EXPECT_EQ (visibleSpeedKnob(), freeKnob);
    }

    // Host automation of sync moves the switch and swaps the knobs the same way.
    expected = 1.0f;
    sync->setValueNotifyingHost (1.0f);
    settle();
    pump (200);
    if (GetParam() == Kind::inProcess)
    {
        auto* button = dynamic_cast<juce::ImageButton*> (childAt (*editor, switchBounds, true));
        ASSERT_NE (button, nullptr);
        EXPECT_TRUE (button->getToggleState());
        EXPECT_NE (visibleSpeedKnob(), freeKnob);
    }
    editor.reset();
    pump (30);
}

INSTANTIATE_TEST_SUITE_P (Host, HostedEditor, ::testing::Values (Kind::inProcess, Kind::vst3, Kind::lv2), kindName);
} // namespace
