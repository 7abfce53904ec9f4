// SPDX-License-Identifier: GPL-3.0-or-later
// morvane-render: the plug-in's processor, run offline over audio files.

#include "Demo.h"
#include "HelpText.h"
#include "PluginProcessor.h"
#include "RenderOptions.h"
#include "Renderer.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdio>

using namespace morvane::render;

namespace
{
// Only stores true into the shared flag returned by interruptRequested() and does nothing else
// inside the signal handler.
extern "C" void onSignal (int) { interruptRequested().store (true); }

void printError (const juce::String& message)
{
    // One line, whatever the message holds.
    std::fprintf (stderr, "morvane-render: error: %s\n", message.replaceCharacters ("\r\n", "  ").toRawUTF8());
}

// A processor as the options describe it: the preset first, then every --set.
std::unique_ptr<TolvexAudioProcessor> makeProcessor (const Options& options, bool reportWarnings)
{
    // The preset is loaded before any --set is applied, so each --set value overrides the preset's
    // value for that control.
    auto processor = std::make_unique<TolvexAudioProcessor>();
    if (options.presetPath.isNotEmpty())
    {
        const auto warnings = loadPresetOrFactory (*processor, options.presetPath);
        // main passes true only for the first processor. The processors built again for the demo
        // and the file render therefore do not repeat the same warnings.
        if (reportWarnings && ! options.quiet)
            for (auto& w : warnings)
                std::fprintf (stderr, "morvane-render: warning: %s\n", w.toRawUTF8());
    }
    for (auto& setting : options.settings)
        applySetting (*processor, setting);
    return processor;
}
} // namespace

// Arguments are converted from UTF‑8 and parsed before JUCE is initialised, so --help and
// --version work without it. A Failure returns its own exit code, and any other std::exception
// returns exitInternal.
int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    try
    {
        const auto options = parseCommandLine (args);
        if (options.help)
        {
            std::fputs (helpText(), stdout);
            return exitOk;
        }
        if (options.version)
        {
            std::fputs (versionText(), stdout);
            return exitOk;
        }

        // The parameter tree and the picture drawing expect JUCE's message manager.
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        // The handlers are installed only after parsing, so an interrupt during --help or
        // --version keeps the default behaviour.
        std::signal (SIGINT, onSignal);
        std::signal (SIGTERM, onSignal);

        // Parameters and preset first: a bad setting fails before any file is touched.
        auto processor = makeProcessor (options, true);

        // Check every output location before writing anything.
        if (options.savePresetPath.isNotEmpty())
        {
            // These checks run before anything is written. A preset path that names the input or
            // the render output therefore fails before any file is touched.
            const auto presetFile = resolvePath (options.savePresetPath);
            if (options.inputPath.isNotEmpty() && sameFile (presetFile, resolvePath (options.inputPath)))
                throw Failure (exitSameAsInput, "preset " + presetFile.getFullPathName().quoted()
                                                    + " is the input file; refusing to overwrite it");
            if (options.outputPath.isNotEmpty() && sameFile (presetFile, resolvePath (options.outputPath)))
                throw Failure (exitUsage, "--save-preset and OUTPUT name the same file");
            checkOutputLocation (presetFile, "preset");
        }

        if (options.listParams)
            std::fputs (parameterTable (*processor).toRawUTF8(), stdout);
        if (options.listPresets)
            std::fputs (factoryPresetTable().toRawUTF8(), stdout);

        if (options.demoFolder.isNotEmpty())
        {
            // The demo and the file render each get a processor freshly built from the same
            // options, rather than one that has already processed audio.
            auto demoProcessor = makeProcessor (options, false);
            const auto files = runDemo (*demoProcessor, resolvePath (options.demoFolder), options);
            if (! options.quiet)
                std::printf ("demo written:\n  dry:          %s\n  flanged:      %s\n  spectrograms: %s\n",
                             files[0].getFullPathName().toRawUTF8(), files[1].getFullPathName().toRawUTF8(),
                             files[2].getFullPathName().toRawUTF8());
        }

        if (options.inputPath.isNotEmpty())
        {
            auto renderProcessor = makeProcessor (options, false);
            renderFile (*renderProcessor, options);
        }

        // The preset is saved last, from the first processor, which has processed no audio. It
        // therefore holds exactly the state given by --preset and --set.
        if (options.savePresetPath.isNotEmpty())
            savePreset (*processor, resolvePath (options.savePresetPath));

        return exitOk;
    }
    catch (const Failure& failure)
    {
        printError (failure.what());
        return failure.code;
    }
    catch (const std::exception& e)
    {
        printError (juce::String ("unexpected failure: ") + e.what());
        return exitInternal;
    }
}
