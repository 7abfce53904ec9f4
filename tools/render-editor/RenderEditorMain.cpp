// SPDX-License-Identifier: GPL-3.0-or-later
// Renders the plug-in's editor into a PNG, as a host window shows it: the
// processor is created, its editor is asked for through createEditorIfNeeded()
// (the host's call), put in a desktop window, given time for its first
// updates, then painted with JUCE's software renderer.
//
// Usage: morvane_render_editor <output.png> [--scale <factor>] [--sync]
//   --scale  pixel density of the picture (default 1: 800 x 400)
//   --sync   render with tempo sync on (the synced speed knob shows)
//
// Needs an X display (Xvfb is fine: see tools/render-editor.sh).

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <X11/Xlib.h>

#include <cstdio>

namespace
{
// JUCE installs no X error handler in a program that is not a JUCE
// application, and Xlib's default one ends the process on the first harmless
// error (a window property that Xvfb without a window manager lacks).
int ignoreXError (Display*, XErrorEvent*) { return 0; }
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s <output.png> [--scale <factor>] [--sync]\n", argv[0]);
        return 2;
    }

    juce::String outputPath;
    float scale = 1.0f;
    bool sync = false;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        if (arg == "--scale" && i + 1 < argc)
            scale = juce::jlimit (0.25f, 4.0f, juce::String (argv[++i]).getFloatValue());
        else if (arg == "--sync")
            sync = true;
        else
            outputPath = arg;
    }

    juce::ScopedJuceInitialiser_GUI juceInit;
    XSetErrorHandler (ignoreXError);

    auto processor = std::make_unique<TolvexAudioProcessor>();
    processor->setRateAndBufferSizeDetails (48000.0, 512);
    processor->prepareToPlay (48000.0, 512);

    if (sync)
        if (auto* p = processor->parameters.getParameter (syncID))
            p->setValueNotifyingHost (1.0f);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());

    if (editor == nullptr)
    {
        std::fprintf (stderr, "the processor gave no editor\n");
        return 1;
    }

    // A host puts the editor in a window of its own on the desktop.
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);

    const auto picture = editor->createComponentSnapshot (editor->getLocalBounds(), true, scale);

    editor.reset();

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (outputPath);
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);

    if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (picture, out))
    {
        std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
        return 1;
    }

    std::printf ("wrote %s (%d x %d)\n", file.getFullPathName().toRawUTF8(), picture.getWidth(), picture.getHeight());
    return 0;
}
