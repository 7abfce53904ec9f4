// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <stdexcept>

class TolvexAudioProcessor;

namespace morvane::render
{
// Exit codes of morvane-render; listed in --help (HelpText.cpp), relied on by scripts.
enum ExitCode : int
{
    exitOk = 0,
    exitInternal = 1,         // unexpected failure
    exitUsage = 2,            // bad command line (unknown option, missing or bad option argument)
    exitInputMissing = 3,     // input file missing or unreadable
    exitUnknownFormat = 4,    // input is not a WAV, AIFF or FLAC file
    exitChannels = 5,         // input has more than two channels
    exitUnknownParameter = 6, // --set names no parameter
    exitBadValue = 7,         // --set value the parameter cannot read
    exitPresetRejected = 8,   // --preset neither a factory preset nor a file holding a state the plug-in accepts
    exitSameAsInput = 9,      // an output path names the input file
    exitOutputFolder = 10,    // output folder missing, or the output path is a folder
    exitWriteFailed = 11,     // writing or moving the output into place failed
    exitInterrupted = 130     // stopped by SIGINT/SIGTERM (no output left behind)
};

// Every failure travels as one of these up to main(), which prints
// "morvane-render: error: <message>" and exits with the code.
struct Failure : std::runtime_error
{
    Failure (int exitCode, const juce::String& message)
        : std::runtime_error (message.toStdString()), code (exitCode) {}
    int code;
};

struct Options
{
    juce::StringArray settings;          // "id=value", in command-line order
    juce::String presetPath, savePresetPath;
    juce::String inputPath, outputPath;
    juce::String demoFolder;
    std::optional<double> bpm;           // unset: no play head
    int blockSize = 512;
    double tailSeconds = 0.0;
    bool floatOutput = false;
    bool listParams = false;
    bool listPresets = false;
    bool help = false;
    bool version = false;
    bool quiet = false;
};

// Parses argv (without the program name). Throws Failure(exitUsage) on a bad command line.
Options parseCommandLine (const juce::StringArray& args);

// Applies one "id=value" to the processor through the parameter's own text
// conversion. Throws Failure(exitUnknownParameter / exitBadValue).
void applySetting (TolvexAudioProcessor& processor, const juce::String& assignment);

// Loads a saved state. Throws Failure(exitPresetRejected) when the file cannot be
// read or holds a blob that the plug-in would ignore. Returns warnings (e.g.
// entries that match no parameter), one per line.
juce::StringArray loadPreset (TolvexAudioProcessor& processor, const juce::File& file);

// Loads a factory preset when no file of that name exists and the text names
// one (any letter case), or else the file as loadPreset does.
juce::StringArray loadPresetOrFactory (TolvexAudioProcessor& processor, const juce::String& nameOrPath);

// The factory presets: for each its name and purpose, then every value as
// the plug-in shows it.
juce::String factoryPresetTable();

// Writes the processor's state blob, atomically (temporary file + rename).
void savePreset (TolvexAudioProcessor& processor, const juce::File& file);

// The unit a parameter's value is in ("ms", "%", ...; empty for sync and speedSynced).
juce::String parameterUnit (const juce::String& id);

// One line per parameter: id, name, unit, range, default and current text.
juce::String parameterTable (TolvexAudioProcessor& processor);

// Throws Failure(exitOutputFolder) when the file's folder is missing or the path is a folder.
void checkOutputLocation (const juce::File& file, const juce::String& what);

// True when both paths name the same file (symlinks, "..", hard links).
bool sameFile (const juce::File& a, const juce::File& b);
} // namespace morvane::render
