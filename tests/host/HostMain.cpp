// SPDX-License-Identifier: GPL-3.0-or-later
// Test main for the hosting suite: isolates the LV2 search from the user's
// folders, survives harmless X errors and starts JUCE's message manager.

#include "HostSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

namespace
{
int ignoreXError (Display*, XErrorEvent* event)
{
    // Plug-in windows being embedded and torn down produce BadWindow and
    // similar errors under a bare X server; Xlib's default handler would exit.
    std::fprintf (stderr, "X error ignored: code %d, request %d\n", event->error_code, event->request_code);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // JUCE's LV2 host searches ~/.lv2 before the folder we give it: an empty
    // HOME keeps an installed copy from standing in for the built one.
    const auto home = juce::File::createTempFile ("morvane-host-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    XSetErrorHandler (ignoreXError);

    // Say which bundles run when installed copies stand in for the built ones.
    if (std::getenv ("MORVANE_HOST_VST3_BUNDLE") != nullptr || std::getenv ("MORVANE_HOST_LV2_BUNDLE") != nullptr)
        std::printf ("[ bundles ] VST3: %s\n[ bundles ] LV2:  %s\n", host::vst3Bundle().getFullPathName().toRawUTF8(),
                     host::lv2Bundle().getFullPathName().toRawUTF8());

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        XSetErrorHandler (ignoreXError);
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}
