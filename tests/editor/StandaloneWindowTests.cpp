// SPDX-License-Identifier: GPL-3.0-or-later
// The Standalone build opens the editor in a window of its own: start the
// built application under the virtual display, read its window back from the
// X server and compare it with the editor rendered in this process.

#include "EditorTestSupport.h"
#include "XWindowCapture.h"

#include <thread>

using namespace editortest;

namespace
{
const juce::Colour largeDisc (106, 33, 198);

juce::Colour colourAt (const WindowPixels& w, int x, int y)
{
    const auto p = w.at (x, y);
    return juce::Colour ((juce::uint8) (p >> 16), (juce::uint8) (p >> 8), (juce::uint8) p);
}

// Where the editor's top left corner is in the window, found from the left
// large disc (centre 151.25, 170.25 in the editor).
std::optional<juce::Point<int>> findEditor (const WindowPixels& w)
{
    juce::Rectangle<int> disc;

    for (int y = 0; y < w.height; ++y)
        for (int x = 0; x < w.width / 2; ++x)
            if (colourAt (w, x, y) == largeDisc)
                disc = disc.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : disc.getUnion ({ x, y, 1, 1 });

    if (disc.getWidth() < 140 || disc.getWidth() > 156)
        return std::nullopt;

    const auto centre = disc.toFloat().getCentre();
    const auto origin = juce::Point<int> (juce::roundToInt (centre.x - 151.25f), juce::roundToInt (centre.y - 170.25f));

    if (origin.x < 0 || origin.y < 0 || origin.x + 800 > w.width || origin.y + 400 > w.height)
        return std::nullopt;

    return origin;
}

juce::String environment (const char* name, const juce::String& fallback)
{
    return juce::SystemStats::getEnvironmentVariable (name, fallback);
}

juce::Image toImage (const WindowPixels& w)
{
    juce::Image image (juce::Image::RGB, w.width, w.height, false, juce::SoftwareImageType());
    for (int y = 0; y < w.height; ++y)
        for (int x = 0; x < w.width; ++x)
            image.setPixelAt (x, y, colourAt (w, x, y));
    return image;
}
} // namespace

TEST (StandaloneWindow, ShowsTheEditorAsItRendersInProcess)
{
    const auto screen = describeScreen();
    ASSERT_TRUE (screen.has_value()) << "no X display: run under xvfb-run";

    if (screen->depth < 24 || screen->width < 1000 || screen->height < 700)
        GTEST_SKIP() << "needs a 24-bit screen of at least 1000 x 700 (tools/test.sh starts one), got "
                     << screen->width << " x " << screen->height << " x " << screen->depth;

    // The application keeps its settings under $HOME: give it a scratch one.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("morvane-standalone-home", "", false);
    ASSERT_TRUE (home.createDirectory());

    // The Windows build is checked the same way under Wine: MORVANE_STANDALONE_PATH
    // names its .exe and MORVANE_STANDALONE_LAUNCHER the wine64 that runs it.
    const auto appPath = environment ("MORVANE_STANDALONE_PATH", MORVANE_STANDALONE_PATH);
    juce::StringArray command { "env", "HOME=" + home.getFullPathName() };
    const auto launcher = environment ("MORVANE_STANDALONE_LAUNCHER", "");
    if (launcher.isNotEmpty())
        command.add (launcher);
    command.add (appPath);

    juce::ChildProcess app;
    ASSERT_TRUE (app.start (command, 0)) << command.joinIntoString (" ");

    std::optional<WindowPixels> window;
    std::optional<juce::Point<int>> origin;
    // Wine takes longer to start.
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;

    while (juce::Time::getMillisecondCounter() < deadline && app.isRunning())
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (250));
        window = captureWindowTitled ("Morvane Analog Flanger");

        if (window.has_value() && (origin = findEditor (*window)).has_value())
        {
            // Give the first paint time to finish, then read the window again.
            std::this_thread::sleep_for (std::chrono::milliseconds (500));
            window = captureWindowTitled ("Morvane Analog Flanger");
            origin = window.has_value() ? findEditor (*window) : std::nullopt;
            break;
        }
    }

    const auto stillRunning = app.isRunning();
    app.kill();
    home.deleteRecursively();

    ASSERT_TRUE (stillRunning) << "the application ended: " << app.readAllProcessOutput();
    ASSERT_TRUE (window.has_value()) << "no window titled \"Morvane Analog Flanger\" appeared";

    const auto shot = toImage (*window);
    const auto shotName = launcher.isEmpty() ? "standalone-window.png" : "standalone-window-launched.png";
    const auto shotFile = juce::File (MORVANE_TEST_OUTPUT_DIR).getChildFile (shotName);
    shotFile.deleteFile();
    if (juce::FileOutputStream out (shotFile); out.openedOk())
        juce::PNGImageFormat().writeImageToStream (shot, out);

    ASSERT_TRUE (origin.has_value()) << "the editor is not in the window: see " << shotFile.getFullPathName();
    EXPECT_GE (window->width, 800);
    EXPECT_GE (window->height, 400);

    // The same editor, rendered here with the same defaults.
    TolvexAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    pump (50);
    const auto expected = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);

    // The disc gives the editor's place to within a pixel or two: take the
    // best-matching place nearby.
    auto matchingPixels = [&] (juce::Point<int> at)
    {
        int close = 0;
        for (int y = 0; y < 400; ++y)
        {
            for (int x = 0; x < 800; ++x)
            {
                const auto a = shot.getPixelAt (at.x + x, at.y + y), b = expected.getPixelAt (x, y);
                const auto diff = std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                              std::abs (a.getBlue() - b.getBlue()) });
                close += diff <= 4 ? 1 : 0;
            }
        }
        return close;
    };

    int close = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            if (const auto at = origin->translated (dx, dy); at.x >= 0 && at.y >= 0 && at.x + 800 <= shot.getWidth() && at.y + 400 <= shot.getHeight())
                close = std::max (close, matchingPixels (at));

    // Under Wine the labels are drawn by another font renderer: the share of
    // pixels that must match is then given by MORVANE_STANDALONE_MIN_MATCH (percent).
    std::printf ("%d of %d pixels within 4 levels of the editor rendered in process\n", close, 800 * 400);
    const auto minimumPercent = environment ("MORVANE_STANDALONE_MIN_MATCH", "99").getIntValue();
    EXPECT_GE (close, 800 * 400 * minimumPercent / 100) << "pixels of the window that differ from the editor rendered in process; see "
                                            << shotFile.getFullPathName();
}
