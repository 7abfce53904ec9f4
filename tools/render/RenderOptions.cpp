// SPDX-License-Identifier: GPL-3.0-or-later
#include "RenderOptions.h"

#include "PluginProcessor.h"
#include "PresetValues.h"
#include "Renderer.h"
#include "SavedState.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace morvane::render
{
namespace params = morvane::params;

// The range of the synced speed's indexes: "0..", then the last index.
static juce::String noteIndexRange() { return "0.." + juce::String (params::lastNoteIndex); }

namespace
{
// A whole-text decimal number (no unit, no trailing junk), finite.
std::optional<double> parseNumber (const juce::String& text)
{
    // Trimming first lets " 1.5 " through, and the std::string copy gives strtod a NUL-terminated
    // buffer whose end can be checked against the parse position below.
    const auto trimmed = text.trim().toStdString();
    // Plain decimal notation only, as the plug-in writes numbers.
    if (trimmed.empty() || ! juce::String (trimmed).containsOnly ("0123456789+-.eE"))
        return std::nullopt;
    char* end = nullptr;
    // Cleared so that an ERANGE left over from an earlier call is not read as an overflow from
    // this one.
    errno = 0;
    const double value = std::strtod (trimmed.c_str(), &end);
    // The character filter still passes text such as "1-2" or "e". strtod stops early on it, so
    // the end pointer must reach the last character. ERANGE rejects overflow such as "1e999", and
    // isfinite rejects anything non-finite.
    if (end != trimmed.c_str() + trimmed.size() || errno == ERANGE || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

// Whole numbers in any form parseNumber accepts: "3", "3.0" and "3e0" all give 3, while "3.5" is
// refused.
std::optional<int> parseInteger (const juce::String& text)
{
    const auto number = parseNumber (text);
    // The 1e9 bound keeps the cast below inside int's range, so larger magnitudes are rejected
    // rather than wrapped.
    if (! number || *number != std::floor (*number) || std::abs (*number) > 1.0e9)
        return std::nullopt;
    return (int) *number;
}

// Two decimals, then trailing zeros and a bare point are stripped: 0.5 gives "0.50" then "0.5",
// and 20 gives "20.00", then "20.", then "20".
juce::String number (float v)
{
    return juce::String (v, 2).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
}

// Looks up by parameter ID. A null result is turned by callers into an unknown-parameter error or
// a preset warning.
juce::RangedAudioParameter* findParameter (TolvexAudioProcessor& processor, const juce::String& id)
{
    return processor.parameters.getParameter (id);
}

// Every ranged parameter's ID, in the processor's own order, so an error can name the valid
// choices.
juce::String knownIds (TolvexAudioProcessor& processor)
{
    juce::StringArray ids;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            ids.add (ranged->getParameterID());
    return ids.joinIntoString (", ");
}

// Prefers the "--name=value" part. Otherwise it consumes the next argument by advancing the
// caller's index, so the main loop skips it. For example, args {"--bpm", "120"} with i = 0 return
// "120" and leave i at 1.
juce::String requireValue (const juce::StringArray& args, int& i, const juce::String& option, const juce::String& inlineValue)
{
    if (inlineValue.isNotEmpty())
        return inlineValue;
    if (i + 1 >= args.size())
        throw Failure (exitUsage, option + " needs a value (see --help)");
    return args[++i];
}

std::string utf8Path (const juce::File& f) { return f.getFullPathName().toStdString(); }
} // namespace

// Units as the editor labels its controls; the parameters themselves carry none.
juce::String parameterUnit (const juce::String& id)
{
    const auto* facts = params::find (id.toStdString());
    return facts != nullptr ? toJuceString (facts->unit.symbol) : juce::String();
}

// A single pass over the arguments. Options may sit anywhere around the two positionals. A
// repeated flag or path option overwrites the earlier one, while each --set is appended.
Options parseCommandLine (const juce::StringArray& args)
{
    Options options;
    juce::StringArray positional;
    bool onlyPositional = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto arg = args[i];
        // A lone "-" and everything after "--" count as positional, so a file named "-x" can be
        // given as "-- -x".
        if (onlyPositional || ! arg.startsWith ("-") || arg == "-")
        {
            positional.add (arg);
            continue;
        }
        if (arg == "--")
        {
            onlyPositional = true;
            continue;
        }

        // "--name=value" and "--name value" are both accepted.
        auto name = arg;
        juce::String inlineValue;
        // Only long options are split at '='. Text such as "-q=1" stays whole and is reported as
        // an unknown option.
        if (arg.startsWith ("--") && arg.containsChar ('='))
        {
            name = arg.upToFirstOccurrenceOf ("=", false, false);
            inlineValue = arg.fromFirstOccurrenceOf ("=", false, false);
            // "--bpm=" is refused here. An empty inline value would otherwise look like no value,
            // and requireValue would swallow the next argument.
            if (inlineValue.isEmpty())
                throw Failure (exitUsage, name + " needs a value (see --help)");
        }
        // Boolean options call this so that "--quiet=yes" and the like fail instead of being
        // silently accepted.
        const auto flag = [&] {
            if (inlineValue.isNotEmpty())
                throw Failure (exitUsage, name + " takes no value");
        };

        if (name == "--help" || name == "-h") { flag(); options.help = true; }
        else if (name == "--version") { flag(); options.version = true; }
        else if (name == "--list-params") { flag(); options.listParams = true; }
        else if (name == "--list-presets") { flag(); options.listPresets = true; }
        else if (name == "--float") { flag(); options.floatOutput = true; }
        else if (name == "--quiet" || name == "-q") { flag(); options.quiet = true; }
        else if (name == "--set") options.settings.add (requireValue (args, i, name, inlineValue));
        else if (name == "--preset") options.presetPath = requireValue (args, i, name, inlineValue);
        else if (name == "--save-preset") options.savePresetPath = requireValue (args, i, name, inlineValue);
        else if (name == "--demo") options.demoFolder = requireValue (args, i, name, inlineValue);
        else if (name == "--bpm")
        {
            const auto text = requireValue (args, i, name, inlineValue);
            const auto v = parseNumber (text);
            // Tempo must lie in (0, 999]: "0" and "-5" fail, "999" passes.
            if (! v || *v <= 0.0 || *v > 999.0)
                throw Failure (exitUsage, "--bpm needs a tempo above 0 and up to 999, not '" + text + "'");
            options.bpm = *v;
        }
        else if (name == "--block")
        {
            const auto text = requireValue (args, i, name, inlineValue);
            const auto v = parseInteger (text);
            // parseInteger already refuses "256.5"; this check then bounds the block size to
            // 1..65536 samples.
            if (! v || *v < 1 || *v > 65536)
                throw Failure (exitUsage, "--block needs a whole number of samples from 1 to 65536, not '" + text + "'");
            options.blockSize = *v;
        }
        else if (name == "--tail")
        {
            const auto text = requireValue (args, i, name, inlineValue);
            const auto v = parseNumber (text);
            // Zero is allowed and gives no tail; at most one hour.
            if (! v || *v < 0.0 || *v > 3600.0)
                throw Failure (exitUsage, "--tail needs seconds from 0 to 3600, not '" + text + "'");
            options.tailSeconds = *v;
        }
        else
            throw Failure (exitUsage, "unknown option '" + arg + "' (see --help)");
    }

    // Zero positionals is accepted (other actions), one is an error, two become INPUT and OUTPUT,
    // and more name the first extra argument.
    if (positional.size() > 2)
        throw Failure (exitUsage, "too many arguments: '" + positional[2] + "' (expected INPUT OUTPUT)");
    if (positional.size() == 1)
        throw Failure (exitUsage, "missing OUTPUT after INPUT '" + positional[0] + "'");
    if (positional.size() == 2)
    {
        options.inputPath = positional[0];
        options.outputPath = positional[1];
    }

    // A command line must request some action. --preset or --set alone still fails here, since
    // they only change state for another action.
    if (! options.help && ! options.version && ! options.listParams && ! options.listPresets && options.demoFolder.isEmpty()
        && options.savePresetPath.isEmpty() && options.inputPath.isEmpty())
        throw Failure (exitUsage, "nothing to do: give INPUT OUTPUT, --demo DIR, --save-preset FILE, --list-params or "
                                  "--list-presets (see --help)");

    return options;
}

void applySetting (TolvexAudioProcessor& processor, const juce::String& assignment)
{
    // Splitting happens at the first '=', so a value may itself contain '='. Both sides are
    // trimmed, so "id = 50" works.
    if (! assignment.containsChar ('='))
        throw Failure (exitUsage, "--set needs ID=VALUE, not '" + assignment + "'");

    const auto id = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto text = assignment.fromFirstOccurrenceOf ("=", false, false).trim();

    auto* param = findParameter (processor, id);
    if (param == nullptr)
        throw Failure (exitUnknownParameter, "unknown parameter '" + id + "' (known: " + knownIds (processor) + ")");

    float normalised = 0.0f;

    // On/off words are mapped to the parameter's own "On" and "Off" labels rather than handed to
    // its text parser as typed.
    if (id == syncID)
    {
        const auto lower = text.toLowerCase();
        if (lower == "on" || lower == "true" || lower == "1")
            normalised = param->getValueForText ("On");
        else if (lower == "off" || lower == "false" || lower == "0")
            normalised = param->getValueForText ("Off");
        else
            throw Failure (exitBadValue, "sync=" + text.quoted() + " is not on/off/true/false/1/0");
    }
    else if (id == speedSyncedID)
    {
        // The parameter's own conversion reads any unknown text as the last
        // label, so the label is matched here first.
        int index = -1;
        // Case-insensitive search of the note labels; index stays -1 when none matches.
        for (int i = 0; i < (int) processor.syncNoteNames.size(); ++i)
            if (text.equalsIgnoreCase (juce::String (processor.syncNoteNames[(size_t) i])))
                index = i;

        if (index >= 0)
            normalised = param->getValueForText (juce::String (processor.syncNoteNames[(size_t) index]));
        else if (const auto n = parseInteger (text); n && *n >= 0 && *n < (int) processor.syncNoteNames.size())
            normalised = param->convertTo0to1 ((float) *n);
        else
        {
            juce::StringArray labels;
            for (auto& label : processor.syncNoteNames)
                labels.add (juce::String (label));
            throw Failure (exitBadValue, "speedSynced=" + text.quoted() + " is no note label ("
                                             + labels.joinIntoString (", ") + ") nor an index " + noteIndexRange());
        }
    }
    else
    {
        // The editor shows values with their unit ("80.00 %", "-3.00 dB"); take it too.
        auto numberText = text;
        // The unit suffix is dropped case-insensitively and the rest trimmed, so "80 %" and "80%"
        // both leave "80".
        if (const auto unit = parameterUnit (id); unit.isNotEmpty() && text.endsWithIgnoreCase (unit))
            numberText = text.dropLastCharacters (unit.length()).trim();

        const auto range = param->getNormalisableRange();
        const auto value = parseNumber (numberText);
        if (! value)
            throw Failure (exitBadValue, id + "=" + text.quoted() + " is not a number (" + id + " takes "
                                             + number (range.start) + " to " + number (range.end) + " "
                                             + parameterUnit (id) + ")");
        // Checked against the range before conversion, so an out-of-range value is an error rather
        // than being clamped.
        if ((float) *value < range.start || (float) *value > range.end)
            throw Failure (exitBadValue, id + "=" + text + " is out of range (" + number (range.start) + " to "
                                             + number (range.end) + " " + parameterUnit (id) + ")");
        // Conversion goes through the parameter's own text parser on the unit-free text.
        normalised = param->getValueForText (numberText);
    }

    // The 0..1 value is set through the notifying call, the same path a control change takes.
    param->setValueNotifyingHost (normalised);
}

// Checks run in this order: folder, missing file, size cap, read failure, framing, root tag. Each
// failure throws exitPresetRejected before the processor's state is touched.
juce::StringArray loadPreset (TolvexAudioProcessor& processor, const juce::File& file)
{
    const auto name = file.getFullPathName().quoted();
    if (file.isDirectory())
        throw Failure (exitPresetRejected, "preset " + name + " is a folder");
    if (! file.existsAsFile())
        throw Failure (exitPresetRejected, "preset " + name + " does not exist, and no factory preset has that name (see --list-presets)");
    // The cap is 16 * 1024 * 1024 = 16,777,216 bytes, checked before the whole file is loaded into
    // memory.
    if (file.getSize() > 16 * 1024 * 1024)
        throw Failure (exitPresetRejected, "preset " + name + " is too large to be a saved state");

    juce::MemoryBlock blob;
    if (! file.loadFileAsData (blob))
        throw Failure (exitPresetRejected, "cannot read preset " + name);

    // The plug-in silently ignores a blob it cannot use; check it the same way
    // it does (binary framing and a text safe to parse, then the root tag) so
    // that this is reported.
    const auto xml = readStateXml (blob.getData(), (int) blob.getSize());
    if (xml == nullptr)
        throw Failure (exitPresetRejected, "preset " + name + " was rejected: not a state saved by the plug-in");
    // The root element must carry the same type name as the processor's value tree.
    if (! xml->hasTagName (processor.parameters.state.getType().toString()))
        throw Failure (exitPresetRejected, "preset " + name + " was rejected: root element <" + xml->getTagName()
                                               + "> is not <" + processor.parameters.state.getType().toString() + ">");

    juce::StringArray warnings;
    juce::StringArray seen;
    // A child counts as seen only when it is a PARAM element with a known id. Anything else adds a
    // warning but does not stop the load.
    for (auto* child : xml->getChildIterator())
    {
        const auto id = child->getStringAttribute ("id");
        if (child->hasTagName ("PARAM") && findParameter (processor, id) != nullptr)
            seen.add (id);
        else
            warnings.add ("preset entry <" + child->getTagName() + " id=" + id.quoted() + "> matches no parameter; ignored");
    }
    // The reverse check: every ranged parameter that no entry covered gets its own warning.
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged && ! seen.contains (ranged->getParameterID()))
            warnings.add ("preset has no value for '" + ranged->getParameterID() + "'; it takes its default");

    // The blob reaches the processor only after all checks pass. The warnings go back to the
    // caller to print.
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    return warnings;
}

// An existing file or folder at the resolved path takes precedence over a factory name. When
// neither matches, loadPreset reports the missing file. A factory preset returns no warnings.
juce::StringArray loadPresetOrFactory (TolvexAudioProcessor& processor, const juce::String& nameOrPath)
{
    const auto file = resolvePath (nameOrPath);
    if (! file.exists())
        if (const auto* preset = presets::findFactoryPreset (nameOrPath.toStdString()))
        {
            presets::applyFactoryPreset (processor, *preset);
            return {};
        }
    return loadPreset (processor, file);
}

juce::String factoryPresetTable()
{
    juce::String out;
    for (const auto& preset : presets::factoryPresets())
    {
        // A fresh processor per preset, so values applied by the previous preset cannot carry over
        // into this row.
        TolvexAudioProcessor processor;
        presets::applyFactoryPreset (processor, preset);
        juce::StringArray values;
        for (auto* p : processor.getParameters())
            if (auto* param = dynamic_cast<juce::RangedAudioParameter*> (p))
            {
                const auto unit = parameterUnit (param->getParameterID());
                values.add (param->getParameterID() + "=" + param->getCurrentValueAsText()
                            + (unit.isEmpty() ? "" : " " + unit));
            }
        // Each preset takes two lines: "name: purpose", then an indented list of id=value pairs
        // with units.
        out << preset.name << ": " << preset.purpose << "\n    " << values.joinIntoString (", ") << "\n";
    }
    return out;
}

// No folder is created; the parent must already exist.
void checkOutputLocation (const juce::File& file, const juce::String& what)
{
    if (file.isDirectory())
        throw Failure (exitOutputFolder, what + " " + file.getFullPathName().quoted() + " is a folder, not a file");
    if (! file.getParentDirectory().isDirectory())
        throw Failure (exitOutputFolder, what + " folder " + file.getParentDirectory().getFullPathName().quoted()
                                             + " does not exist");
}

// Two tests. When both paths exist, filesystem identity catches hard links and symlinks.
// Otherwise, for an output not yet created, the weakly canonical forms are compared, which
// resolves ".." and symlinks in the existing part of the path.
bool sameFile (const juce::File& a, const juce::File& b)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path pa (utf8Path (a)), pb (utf8Path (b));
    // An error from any of these calls only makes the condition false, and control falls through
    // to the path comparison.
    if (fs::exists (pa, ec) && fs::exists (pb, ec) && fs::equivalent (pa, pb, ec))
        return true;
    const auto ca = fs::weakly_canonical (pa, ec);
    // When a path cannot be canonicalised, the comparison falls back to the two paths exactly as
    // given.
    if (ec)
        return a == b;
    const auto cb = fs::weakly_canonical (pb, ec);
    if (ec)
        return a == b;
    return ca == cb;
}

// Location check, a snapshot of the state, a write to a hidden temporary beside the target, then
// replacement of the target. A failed temporary write leaves the target untouched.
void savePreset (TolvexAudioProcessor& processor, const juce::File& file)
{
    checkOutputLocation (file, "preset");
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);

    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);
    if (! temp.getFile().replaceWithData (blob.getData(), blob.getSize()) || ! temp.overwriteTargetFileWithTemporary())
        throw Failure (exitWriteFailed, "cannot write preset " + file.getFullPathName().quoted());
}

juce::String parameterTable (TolvexAudioProcessor& processor)
{
    juce::String out;
    // Fixed column widths of 13, 14, 6, 24 and 9. paddedRight only pads, so a longer value shifts
    // the rest of its row instead of being cut.
    const auto row = [&out] (juce::String id, juce::String name, juce::String unit, juce::String range,
                             juce::String def, juce::String current)
    {
        out << id.paddedRight (' ', 13) << name.paddedRight (' ', 14) << unit.paddedRight (' ', 6)
            << range.paddedRight (' ', 24) << def.paddedRight (' ', 9) << current << "\n";
    };
    // The header goes through the same lambda, so its columns line up with the data rows.
    row ("id", "name", "unit", "range", "default", "current");

    for (auto* p : processor.getParameters())
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (param == nullptr)
            continue;
        const auto id = param->getParameterID();
        const auto range = param->getNormalisableRange();
        juce::String rangeText;
        // These two parameters show labels (and for speedSynced the index span) rather than the
        // numeric range.
        if (id == syncID)
            rangeText = "Off, On";
        else if (id == speedSyncedID)
            rangeText = juce::String (processor.syncNoteNames.front()) + " .. "
                        + juce::String (processor.syncNoteNames.back()) + " (" + noteIndexRange() + ")";
        else
            rangeText = number (range.start) + " .. " + number (range.end);

        // Names and value texts are capped at 64 characters. The default column converts the
        // parameter's 0..1 default back to display text.
        row (id, param->getName (64), parameterUnit (id), rangeText,
             param->getText (param->getDefaultValue(), 64), param->getCurrentValueAsText());
    }
    return out;
}
} // namespace morvane::render
