// SPDX-License-Identifier: GPL-3.0-or-later
// morvane-render, tested as a user runs it: the built program on files made here.

#include "FactoryPresets.h"
#include "FixedPlayHead.h"
#include "PluginProcessor.h"
#include "RenderOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sys/wait.h>

namespace
{
using morvane::render::Failure;

// Gives each test its own empty folder under the system temp directory and deletes it with
// everything inside when the test ends, including when an ASSERT returns early. Tests compare
// listing() before and after a run to show that nothing was written or left behind.
struct TempFolder
{
    // getNonexistentChildFile picks a name that is not yet taken, so concurrent runs or a folder
    // left by a crashed test never share files.
    TempFolder()
        : dir (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("morvane-cli-test", ""))
    {
        dir.createDirectory();
    }
    ~TempFolder() { dir.deleteRecursively(); }
    // Names a child without creating it, so a row can point at a file that must stay missing.
    juce::File operator/ (const char* name) const { return dir.getChildFile (name); }
    juce::StringArray listing() const
    {
        juce::StringArray names;
        // Only direct children are listed, so files the program writes inside the demo subfolder
        // do not show up here.
        for (auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.add (f.getFileName());
        // A case-sensitive sort makes two listings comparable element by element, whatever order
        // the file system returns.
        names.sort (false);
        return names;
    }
    juce::File dir;
};

// A few sines and some noise: every sample different, well inside full scale.
juce::AudioBuffer<float> testSignal (int channels, double sampleRate, double seconds, int seed = 1)
{
    // The length is rounded from seconds, so 0.2 s at 44100 Hz gives 8820 samples. Channel 0
    // carries 220 Hz and channel 1 carries 330 Hz, both over a shared 3150 Hz tone. Seeded noise
    // of up to ±0.1 keeps neighbouring samples distinct, and the same seed rebuilds the same
    // signal. The peak stays below 0.3 + 0.2 + 0.1 = 0.6.
    juce::AudioBuffer<float> b (channels, (int) std::lround (seconds * sampleRate));
    juce::Random random (seed);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const double t = i / sampleRate;
            b.setSample (ch, i, (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 + 110.0 * ch) * t)
                                         + 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 3150.0 * t)
                                         + 0.1 * (random.nextDouble() * 2.0 - 1.0)));
        }
    return b;
}

void writeAudio (const juce::File& file, juce::AudioFormat& format, const juce::AudioBuffer<float>& buffer,
                 double sampleRate, int bits)
{
    // JUCE's FileOutputStream writes after any existing content, so an old file must go first or
    // the new audio would be appended to it.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), sampleRate, (unsigned) buffer.getNumChannels(), bits, {}, 0));
    // An ASSERT returns from this function, so the unique_ptr still owns the stream and deletes it
    // when no writer was made.
    ASSERT_NE (writer, nullptr);
    // The stream is released only once the writer exists, because a successful writer takes
    // ownership of it.
    stream.release();
    // The writer completes the file's header when it is destroyed at the end of this function, so
    // the file is whole only after return.
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bits = 32)
{
    // The default of 32 bits gives a float WAV, which the render tests rely on to read input and
    // output back without loss.
    juce::WavAudioFormat wav;
    writeAudio (file, wav, buffer, sampleRate, bits);
}

// Holds the decoded samples plus the format facts the tests check. An unreadable file leaves every
// field at its default: an empty buffer, rate 0 and bits 0.
struct Audio
{
    juce::AudioBuffer<float> buffer;
    double sampleRate = 0.0;
    int bits = 0;
    bool isFloat = false;
};

Audio readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    // Registers WAV, AIFF and FLAC among others, so the same reader serves every format the tests
    // write.
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    Audio a;
    if (reader == nullptr)
        return a;
    a.buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    // Reads the whole file from its first sample into the buffer, which was just sized to the
    // reader's channel count and length.
    reader->read (&a.buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    a.sampleRate = reader->sampleRate;
    a.bits = (int) reader->bitsPerSample;
    a.isFloat = reader->usesFloatingPointData;
    return a;
}

struct Result
{
    // Stays -1 when the program did not exit normally, for example when a signal ended it, so no
    // expected code can match by chance.
    int code = -1;
    juce::String out, err;
};

// Each single quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s' and the
// shell passes every argument through unchanged.
juce::String shellQuote (const juce::String& s) { return "'" + s.replace ("'", "'\\''") + "'"; }

// Runs the program with stdout and stderr captured in files (so neither is a terminal).
Result run (const juce::StringArray& args)
{
    // Each call gets its own log folder, so the output of one run cannot leak into the next. Both
    // files are read before that folder is deleted on return.
    TempFolder logs;
    juce::String command = shellQuote (MORVANE_RENDER_EXECUTABLE);
    for (auto& a : args)
        command << " " << shellQuote (a);
    command << " > " << shellQuote ((logs / "out").getFullPathName()) << " 2> " << shellQuote ((logs / "err").getFullPathName());
    const int status = std::system (command.toRawUTF8());
    Result r;
    // std::system returns a wait status, and WEXITSTATUS gives the program's own exit code only
    // when WIFEXITED says it exited on its own.
    r.code = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    r.out = (logs / "out").loadFileAsString();
    r.err = (logs / "err").loadFileAsString();
    return r;
}

juce::String path (const juce::File& f) { return f.getFullPathName(); }

void setValue (TolvexAudioProcessor& p, const juce::String& id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// The processor driven directly, as a host would, over `input` plus `tail` silent samples.
juce::AudioBuffer<float> processInProcess (const std::function<void (TolvexAudioProcessor&)>& configure,
                                           const juce::AudioBuffer<float>& input, double sampleRate, int blockSize,
                                           std::optional<double> bpm, int tail = 0)
{
    // Mirrors what the renderer must do: settings first, then a mono or stereo input bus matching
    // the file with stereo output, then the play head, rate and block size, then prepare. The
    // output has to equal a render sample for sample.
    TolvexAudioProcessor p;
    configure (p);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (input.getNumChannels() == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p.setBusesLayout (layout));
    // With no BPM the processor gets a null play head, the case of a render without --bpm.
    std::unique_ptr<FixedPlayHead> head;
    if (bpm)
        head = std::make_unique<FixedPlayHead> (*bpm);
    p.setPlayHead (head.get());
    p.setRateAndBufferSizeDetails (sampleRate, blockSize);
    p.prepareToPlay (sampleRate, blockSize);

    // Worked example: 1.3 s plus a 0.25 s tail at 44100 Hz is 57330 + 11025 = 68355 samples.
    // Blocks of 300 give 227 full blocks and a last block of 255.
    const int total = input.getNumSamples() + tail;
    juce::AudioBuffer<float> out (2, total);
    // Cleared first, so the tail section, and for mono input the second channel, enter the
    // processor as silence.
    out.clear();
    for (int ch = 0; ch < input.getNumChannels(); ++ch)
        out.copyFrom (ch, 0, input, ch, 0, input.getNumSamples());

    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        // A fresh buffer per block has exactly n samples, so the shorter last block is handed over
        // at its true size.
        juce::AudioBuffer<float> block (2, n);
        block.clear();
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, out, ch, start, n);
        if (input.getNumChannels() == 1)
            block.clear (1, 0, n);
        // Output replaces input in place. Copying it back only touches positions that later blocks
        // no longer read.
        p.processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, start, block, ch, 0, n);
    }
    // The play head is declared after the processor and is destroyed first, so the processor drops
    // its pointer here.
    p.setPlayHead (nullptr);
    return out;
}

::testing::AssertionResult sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, float tolerance = 0.0f)
{
    // Shapes are compared first. With the default tolerance of 0 every sample must be bit-equal,
    // and the first mismatch is reported with its channel and index. EXPECT_FALSE on this passes
    // once any sample differs by more than the tolerance.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return ::testing::AssertionFailure() << "shape " << a.getNumChannels() << "x" << a.getNumSamples() << " vs "
                                             << b.getNumChannels() << "x" << b.getNumSamples();
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (std::abs (a.getSample (ch, i) - b.getSample (ch, i)) > tolerance)
                return ::testing::AssertionFailure() << "channel " << ch << " sample " << i << ": " << a.getSample (ch, i)
                                                     << " vs " << b.getSample (ch, i);
    return ::testing::AssertionSuccess();
}

juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock m;
    f.loadFileAsData (m);
    return m;
}
} // namespace

//==============================================================================
TEST (RenderCli, SettingsAcceptEveryTextThePluginShows)
{
    // For each parameter and a spread of values: the text the parameter shows,
    // given back to --set, yields the same value.
    TolvexAudioProcessor shown;
    for (auto* p : shown.getParameters())
    {
        // Every parameter is expected to be ranged, because the render settings address parameters
        // by ID and value.
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (p);
        ASSERT_NE (param, nullptr);
        // Five positions, both ends of each range included.
        for (float normalised : { 0.0f, 0.137f, 0.5f, 0.861f, 1.0f })
        {
            param->setValueNotifyingHost (normalised);
            // This is the text a host shows for the parameter at that position.
            const auto text = param->getCurrentValueAsText();
            // As the parameter writes it, and as the editor shows it, with the unit.
            const auto unit = morvane::render::parameterUnit (param->getParameterID());
            // Both spellings are tried: the bare text and the text with a space and the unit. A
            // parameter without a unit tries its bare text twice.
            for (const auto& given : { text, unit.isEmpty() ? text : text + " " + unit })
            {
                // A fresh processor each time, so a value left by the previous try cannot make the
                // check pass.
                TolvexAudioProcessor target;
                EXPECT_NO_THROW (morvane::render::applySetting (target, param->getParameterID() + "=" + given))
                    << param->getParameterID() << "=" << given;
                auto* set = target.parameters.getParameter (param->getParameterID());
                // The text check covers every kind of parameter, on/off and note choices included.
                EXPECT_EQ (set->getCurrentValueAsText(), text);
                if (dynamic_cast<juce::AudioParameterBool*> (param) == nullptr)
                {
                    // Equality is exact, in the parameter's units. The shown text must therefore
                    // carry enough precision to land on the very same stepped value.
                    EXPECT_EQ (set->convertFrom0to1 (set->getValue()), param->convertFrom0to1 (param->getValue()))
                        << param->getParameterID() << "=" << given;
                }
            }
        }
    }
}

TEST (RenderCli, SettingsParsingTable)
{
    struct Row
    {
        const char* assignment;
        // Any code other than 0 is the code the Failure thrown by applySetting must carry.
        int expectedCode;  // 0: accepted
        float expectedValue; // in the parameter's units, when accepted
        const char* messagePart;
    };
    // The rows show the rules: a value snaps to its step (50.004 becomes 50), and note choices
    // take a label or an index from 0 ("1/64 T") to 18 ("1 bar"), so 19 is refused. Units may
    // follow the number in any case, but a wrong unit ("80 ms") is not a number. Parameter IDs are
    // case-sensitive.
    const Row rows[] {
        { "feedback=80", 0, 80.0f, "" },
        { "feedback= 12.5 ", 0, 12.5f, "" },
        { "output=-3.5", 0, -3.5f, "" },
        { "lfo=0.2", 0, 0.2f, "" },
        { "delay=200", 0, 200.0f, "" },
        { "mix=50.004", 0, 50.0f, "" },          // snapped to the 0.01 step
        { "mix=.5", 0, 0.5f, "" },
        { "feedback=+1e1", 0, 10.0f, "" },
        { "speedSynced=1/4", 0, 13.0f, "" },
        { "speedSynced=1/8 D", 0, 11.0f, "" },
        { "speedSynced=1/64 T", 0, 0.0f, "" },
        { "speedSynced=1 bar", 0, 18.0f, "" },   // label in any letter case
        { "speedSynced=7", 0, 7.0f, "" },        // or its index
        { "sync=on", 0, 1.0f, "" },
        { "sync=OFF", 0, 0.0f, "" },
        { "sync=true", 0, 1.0f, "" },
        { "sync=0", 0, 0.0f, "" },
        { "sync=1", 0, 1.0f, "" },
        { "feedback=80%", 0, 80.0f, "" },        // the editor's texts carry the unit
        { "output=-3.50 dB", 0, -3.5f, "" },
        { "delay=12 MS", 0, 12.0f, "" },
        { "width=90.00 deg", 0, 90.0f, "" },
        { "feedback=80 ms", morvane::render::exitBadValue, 0, "not a number" },
        { "feedback=%", morvane::render::exitBadValue, 0, "not a number" },
        { "feedback=loud", morvane::render::exitBadValue, 0, "not a number" },
        { "feedback=", morvane::render::exitBadValue, 0, "not a number" },
        { "feedback=nan", morvane::render::exitBadValue, 0, "not a number" },
        { "feedback=inf", morvane::render::exitBadValue, 0, "not a number" },
        { "feedback=0x10", morvane::render::exitBadValue, 0, "" },
        { "feedback=150", morvane::render::exitBadValue, 0, "out of range (0 to 100 %)" },
        { "output=-24.5", morvane::render::exitBadValue, 0, "out of range (-24 to 24 dB)" },
        { "lfo=0.1", morvane::render::exitBadValue, 0, "out of range" },
        { "speedSynced=1/5", morvane::render::exitBadValue, 0, "no note label" },
        { "speedSynced=1/4D", morvane::render::exitBadValue, 0, "no note label" },
        { "speedSynced=19", morvane::render::exitBadValue, 0, "no note label" },
        { "speedSynced=2.5", morvane::render::exitBadValue, 0, "no note label" },
        { "speedSynced=", morvane::render::exitBadValue, 0, "no note label" },
        { "sync=maybe", morvane::render::exitBadValue, 0, "on/off" },
        { "sync=2", morvane::render::exitBadValue, 0, "on/off" },
        { "bogus=1", morvane::render::exitUnknownParameter, 0, "unknown parameter 'bogus'" },
        { "Feedback=80", morvane::render::exitUnknownParameter, 0, "unknown parameter" },
        { "feedback", morvane::render::exitUsage, 0, "ID=VALUE" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.assignment);
        TolvexAudioProcessor p;
        const juce::String assignment (row.assignment);
        // The ID is the text before '='. For "feedback" with no '=' the whole text is the ID, so
        // the refused row still checks that feedback kept its default.
        const auto id = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
        try
        {
            morvane::render::applySetting (p, assignment);
            // An accepted row that should have been refused stops the test here.
            ASSERT_EQ (row.expectedCode, 0) << "accepted";
            auto* param = p.parameters.getParameter (id);
            // A tolerance of 1e-4 absorbs float rounding through the normalised range.
            EXPECT_NEAR (param->convertFrom0to1 (param->getValue()), row.expectedValue, 1.0e-4f);
        }
        catch (const Failure& f)
        {
            EXPECT_EQ (f.code, row.expectedCode) << f.what();
            EXPECT_TRUE (juce::String (f.what()).contains (row.messagePart)) << f.what();
            // A refused value leaves the parameter as it was.
            if (auto* param = p.parameters.getParameter (id))
            {
                // Each row starts from a fresh processor, so "as it was" means its default
                // position.
                EXPECT_EQ (param->getValue(), param->getDefaultValue());
            }
        }
    }
}

//==============================================================================
TEST (RenderCli, BadInputTable)
{
    using namespace morvane::render;
    TempFolder t;
    const double sr = 44100.0;
    // Every refused row points at this valid stereo input, so it is the refusal under test that
    // fails, not the audio.
    writeWav (t / "in.wav", testSignal (2, sr, 0.2), sr);
    writeWav (t / "three.wav", testSignal (3, sr, 0.1), sr);
    (t / "text.wav").replaceWithText ("this is not audio\n");
    (t / "empty.flac").create();
    (t / "folder").createDirectory();
    (t / "garbage.preset").replaceWithText ("<PARAMETERS/>");
    {
        // Correct framing, wrong root element: the plug-in would ignore it.
        juce::MemoryBlock blob;
        // copyXmlToBinary frames the XML exactly as a saved state would be, so only the root name
        // differs.
        juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SETTINGS"), blob);
        (t / "other-root.preset").replaceWithData (blob.getData(), blob.getSize());
    }
    {
        // Framed text that JUCE's XML parser never finishes reading (a
        // processing instruction inside an element): refused, not parsed.
        const juce::String text = R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS>)"
                                  R"(<PARAM id="mix" value="10"/<?xml version="1.0"?>></PARAMETERS>)";
        // Framed by hand, because copyXmlToBinary writes only well-formed XML and cannot produce
        // this text. The layout is the header int, the UTF-8 length, the text and a final zero
        // byte, so the length field equals the blob size minus 9.
        juce::MemoryOutputStream blob;
        blob.writeInt (0x21324356); // "VC2!"
        blob.writeInt ((int) text.getNumBytesAsUTF8());
        blob << text;
        blob.writeByte (0);
        (t / "unreadable.preset").replaceWithData (blob.getData(), blob.getDataSize());
    }
    // The link lets the rows check that the same-file test resolves symbolic links, both as input
    // and as output.
    ASSERT_TRUE ((t / "in.wav").createSymbolicLink (t / "link.wav", true));
    // The input's bytes are taken before any run, so each row can prove the input was left as it
    // was.
    const auto inBytes = bytesOf (t / "in.wav");

    const auto in = path (t / "in.wav");
    const auto out = path (t / "out.wav");
    struct Row
    {
        juce::StringArray args;
        int code;
        const char* messagePart;
    };
    // The paths name one file in different ways: the file itself, a link to it, and
    // folder/../in.wav. In the "--save-preset" row, the preset path is the input, so saving the
    // preset would overwrite the source.
    const Row rows[] {
        { { path (t / "missing.wav"), out }, exitInputMissing, "does not exist" },
        { { path (t / "folder"), out }, exitInputMissing, "is a folder" },
        { { path (t / "text.wav"), out }, exitUnknownFormat, "not a readable WAV, AIFF or FLAC file" },
        { { path (t / "empty.flac"), out }, exitUnknownFormat, "not a readable" },
        { { path (t / "three.wav"), out }, exitChannels, "has 3 channels" },
        { { "--set", "nosuch=1", in, out }, exitUnknownParameter, "unknown parameter 'nosuch'" },
        { { "--set", "feedback=loud", in, out }, exitBadValue, "feedback=\"loud\" is not a number" },
        { { "--set", "speedSynced=1/5", in, out }, exitBadValue, "no note label" },
        { { "--set", "mix=101", in, out }, exitBadValue, "out of range" },
        { { "--preset", path (t / "garbage.preset"), in, out }, exitPresetRejected, "rejected" },
        { { "--preset", path (t / "other-root.preset"), in, out }, exitPresetRejected, "<SETTINGS> is not <PARAMETERS>" },
        { { "--preset", path (t / "unreadable.preset"), in, out }, exitPresetRejected, "not a state saved by the plug-in" },
        { { "--preset", path (t / "missing.preset"), in, out }, exitPresetRejected, "does not exist" },
        { { in, in }, exitSameAsInput, "is the input file" },
        { { in, path (t / "link.wav") }, exitSameAsInput, "is the input file" },
        { { path (t / "link.wav"), in }, exitSameAsInput, "is the input file" },
        { { in, path (t / "folder") + "/../in.wav" }, exitSameAsInput, "is the input file" },
        { { "--set", "feedback=10", "--save-preset", in, in, out }, exitSameAsInput, "is the input file" },
        { { in, path (t / "nowhere") + "/out.wav" }, exitOutputFolder, "does not exist" },
        { { in, path (t / "folder") }, exitOutputFolder, "is a folder" },
        { { "--demo", in }, exitOutputFolder, "is a file" },
        { { in, path (t / "out.flac") }, exitUsage, "must be a .wav file" },
        { { "--frobnicate", in, out }, exitUsage, "unknown option '--frobnicate'" },
        { { "--version=1" }, exitUsage, "--version takes no value" },
        { { "--block", "0", in, out }, exitUsage, "--block" },
        { { "--bpm", "fast", in, out }, exitUsage, "--bpm" },
        { { "--tail", "-1", in, out }, exitUsage, "--tail" },
        { { in }, exitUsage, "missing OUTPUT" },
        { {}, exitUsage, "nothing to do" },
    };

    // The listing before the runs covers the link and the other prepared files too.
    const auto before = t.listing();
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.args.joinIntoString (" "));
        const auto r = run (row.args);
        EXPECT_EQ (r.code, row.code);
        // Each error starts with the program's prefix, so scripts can recognise it.
        EXPECT_TRUE (r.err.startsWith ("morvane-render: error: ")) << r.err;
        EXPECT_TRUE (r.err.contains (row.messagePart)) << r.err;
        // After trimming the trailing newline no newline may remain, so every error fits on one
        // line.
        EXPECT_EQ (r.err.trimEnd().indexOfChar ('\n'), -1) << "one line: " << r.err;
        EXPECT_TRUE (r.out.isEmpty()) << r.out;
        // Nothing written, no temporary file left, the source untouched.
        EXPECT_EQ (t.listing(), before);
        EXPECT_EQ (bytesOf (t / "in.wav"), inBytes);
    }
}

// Each flag must appear in the help, along with one exit-code row matched with its exact spacing.
TEST (RenderCli, HelpListsTheExitCodes)
{
    const auto r = run ({ "--help" });
    EXPECT_EQ (r.code, 0);
    for (auto part : { "--set ID=VALUE", "--preset", "--save-preset", "--bpm", "--block", "--tail", "--float",
                       "--list-params", "--demo", "--version", "Exit codes", "10           output folder missing" })
        EXPECT_TRUE (r.out.contains (part)) << part;
}

//==============================================================================
TEST (RenderCli, RenderEqualsTheProcessorDrivenInProcess)
{
    // The same signal goes through the built program and through the processor in this process.
    // Both must give the same samples.
    TempFolder t;
    const double sr = 44100.0;
    const auto input = testSignal (2, sr, 1.3);
    writeWav (t / "in.wav", input, sr); // 32-bit float: read back exactly
    // The tail is 0.25 s, which is 11025 samples at 44100 Hz.
    const int block = 300, tail = (int) std::lround (0.25 * sr);

    const juce::StringArray settings { "--set", "sync=on", "--set", "speedSynced=1/4", "--set", "feedback=80",
                                       "--set", "width=90", "--set", "delay=3.5", "--set", "mix=70" };
    // Each setting mirrors one --set above. speedSynced=1/4 is index 13, as the parsing table
    // shows.
    const auto configure = [] (TolvexAudioProcessor& p)
    {
        setValue (p, syncID, 1.0f);
        setValue (p, speedSyncedID, 13.0f);
        setValue (p, feedbackID, 80.0f);
        setValue (p, widthID, 90.0f);
        setValue (p, delayID, 3.5f);
        setValue (p, mixID, 70.0f);
    };

    auto args = settings;
    args.addArray ({ "--block", "300", "--bpm", "90", "--tail", "0.25", "--float", path (t / "float.wav"), "--quiet" });
    // Inserting at size - 2 puts the input just before float.wav, giving "--float in.wav float.wav
    // --quiet". This shows --float takes no value and that an option may follow the paths.
    args.insert (args.size() - 2, path (t / "in.wav"));
    auto r = run (args);
    ASSERT_EQ (r.code, 0) << r.err;
    // --quiet together with stderr going to a file must leave stderr empty.
    EXPECT_TRUE (r.err.isEmpty()) << "no progress bar when stderr is no terminal: " << r.err;

    const auto expected = processInProcess (configure, input, sr, block, 90.0, tail);
    const auto rendered = readAudio (t / "float.wav");
    // A float WAV holds the processor's output without loss, so the comparison below can be exact.
    EXPECT_TRUE (rendered.isFloat);
    EXPECT_EQ (rendered.sampleRate, sr);
    EXPECT_TRUE (sameSamples (rendered.buffer, expected));

    // 24-bit by default: the same signal within the quantisation step, clipped
    // at full scale (feedback 80 takes it past 1), which the program reports.
    auto clipped = expected;
    // Clipped to ±1, because a 24-bit file cannot hold anything past full scale.
    for (int ch = 0; ch < clipped.getNumChannels(); ++ch)
        juce::FloatVectorOperations::clip (clipped.getWritePointer (ch), clipped.getReadPointer (ch), -1.0f, 1.0f, clipped.getNumSamples());
    // This guard makes sure clipping really happens, so the warning check below tests something.
    ASSERT_GT (expected.getMagnitude (0, expected.getNumSamples()), 1.0f);
    args = settings;
    args.addArray ({ "--block", "300", "--bpm", "90", "--tail", "0.25", path (t / "in.wav"), path (t / "int.wav") });
    r = run (args);
    ASSERT_EQ (r.code, 0) << r.err;
    // Without --quiet, stdout carries a summary that includes the speed.
    EXPECT_TRUE (r.out.contains ("x real time")) << r.out;
    // It names the build of the signal kernels that ran.
    EXPECT_TRUE (r.out.contains (juce::String (kernels::levelName()) + " kernels)")) << r.out;
    const auto rendered24 = readAudio (t / "int.wav");
    // One 24-bit step is 1/8388607. A tolerance of 1.01 steps allows one rounding step plus float
    // error.
    EXPECT_EQ (rendered24.bits, 24);
    EXPECT_FALSE (rendered24.isFloat);
    EXPECT_TRUE (sameSamples (rendered24.buffer, clipped, 1.01f / 8388607.0f));
    // The warning must name the clipping and point at --float.
    EXPECT_TRUE (r.err.contains ("warning:") && r.err.contains ("clipped") && r.err.contains ("--float")) << r.err;

    // Without --bpm there is no play head: the plug-in's own 120 BPM, not 90.
    args = settings;
    // -q is the short form of --quiet.
    args.addArray ({ "--block", "300", "--tail", "0.25", "--float", "-q", path (t / "in.wav"), path (t / "nohead.wav") });
    ASSERT_EQ (run (args).code, 0);
    const auto noHead = readAudio (t / "nohead.wav").buffer;
    EXPECT_TRUE (sameSamples (noHead, processInProcess (configure, input, sr, block, std::nullopt, tail)));
    // Sync is on, so the tempo sets the modulation speed. A different tempo must therefore change
    // the output.
    EXPECT_FALSE (sameSamples (noHead, expected));
}

TEST (RenderCli, MonoInputRunsThroughTheMonoLayout)
{
    TempFolder t;
    const double sr = 48000.0;
    juce::FlacAudioFormat flac;
    // A 24-bit FLAC quantises the signal, which is why the comparison uses the decoded samples,
    // not the generated ones.
    writeAudio (t / "mono.flac", flac, testSignal (1, sr, 0.7, 7), sr, 24);
    const auto input = readAudio (t / "mono.flac"); // the decoded samples the renderer sees
    ASSERT_EQ (input.buffer.getNumChannels(), 1);

    // Neither --block nor --bpm is given. The in-process comparison therefore uses blocks of 512
    // and no play head, and must match sample for sample.
    auto r = run ({ "--float", "-q", "--set", "width=45", path (t / "mono.flac"), path (t / "out.wav") });
    ASSERT_EQ (r.code, 0) << r.err;
    const auto out = readAudio (t / "out.wav");
    // Mono input still gives a stereo file.
    ASSERT_EQ (out.buffer.getNumChannels(), 2);
    EXPECT_TRUE (sameSamples (out.buffer, processInProcess ([] (auto& p) { setValue (p, widthID, 45.0f); }, input.buffer, sr, 512, std::nullopt)));

    // Dry only: both channels are the input at -3 dB.
    r = run ({ "--float", "-q", "--set", "mix=0", path (t / "mono.flac"), path (t / "dry.wav") });
    ASSERT_EQ (r.code, 0) << r.err;
    const auto dry = readAudio (t / "dry.wav").buffer;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < dry.getNumSamples(); ++i)
            ASSERT_EQ (dry.getSample (ch, i), input.buffer.getSample (0, i) * 0.70710677f) << ch << " " << i;
}

// An AIFF input with no tail gives exactly as many samples as the input. With --tail 1.5 the file
// grows by 66150 samples at 44100 Hz.
TEST (RenderCli, TailLetsFeedbackRingOut)
{
    TempFolder t;
    const double sr = 44100.0;
    const auto input = testSignal (2, sr, 0.5, 3);
    juce::AiffAudioFormat aiff;
    writeAudio (t / "in.aiff", aiff, input, sr, 24);
    const int n = input.getNumSamples();

    ASSERT_EQ (run ({ "-q", "--float", path (t / "in.aiff"), path (t / "none.wav") }).code, 0);
    EXPECT_EQ (readAudio (t / "none.wav").buffer.getNumSamples(), n);

    ASSERT_EQ (run ({ "-q", "--float", "--tail", "1.5", "--set", "feedback=95", "--set", "mix=100", path (t / "in.aiff"),
                      path (t / "tail.wav") }).code, 0);
    const auto out = readAudio (t / "tail.wav").buffer;
    ASSERT_EQ (out.getNumSamples(), n + (int) std::lround (1.5 * sr));
    // The feedback still sounds after the input has ended, and stays finite.
    EXPECT_GT (out.getMagnitude (n + 2000, 4000), 1.0e-3f);
    // Feedback 95 at mix 100 must not blow up anywhere in the output or the tail.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < out.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (out.getSample (ch, i)));
}

TEST (RenderCli, PresetsRoundTrip)
{
    TempFolder t;
    const juce::StringArray settings { "--set", "feedback=80", "--set", "speedSynced=1/4", "--set", "sync=on",
                                       "--set", "output=-6.5" };
    auto args = settings;
    // Given no input and output, --save-preset writes only the preset and still succeeds.
    args.addArray ({ "--save-preset", path (t / "a.preset") });
    auto r = run (args);
    ASSERT_EQ (r.code, 0) << r.err;

    // Byte for byte the blob the plug-in saves with the same settings.
    TolvexAudioProcessor p;
    setValue (p, feedbackID, 80.0f);
    setValue (p, speedSyncedID, 13.0f);
    setValue (p, syncID, 1.0f);
    setValue (p, outputID, -6.5f);
    juce::MemoryBlock expected;
    p.getStateInformation (expected);
    EXPECT_EQ (bytesOf (t / "a.preset"), expected);

    // Loaded and saved again: unchanged. Loaded: the values are current.
    r = run ({ "--preset", path (t / "a.preset"), "--save-preset", path (t / "b.preset"), "--list-params" });
    ASSERT_EQ (r.code, 0) << r.err;
    EXPECT_EQ (bytesOf (t / "b.preset"), expected);
    const auto lines = juce::StringArray::fromLines (r.out);
    // Matches the ID followed by a space, so "sync" cannot pick up the "speedSynced" line. An
    // empty result makes the checks below fail and print the empty line.
    const auto lineFor = [&] (const char* id) {
        for (auto& l : lines)
            if (l.startsWith (juce::String (id) + " "))
                return l;
        return juce::String();
    };
    EXPECT_TRUE (lineFor ("feedback").trimEnd().endsWith ("80.00")) << lineFor ("feedback");
    EXPECT_TRUE (lineFor ("speedSynced").trimEnd().endsWith ("1/4")) << lineFor ("speedSynced");
    EXPECT_TRUE (lineFor ("sync").trimEnd().endsWith ("On")) << lineFor ("sync");
    EXPECT_TRUE (lineFor ("output").trimEnd().endsWith ("-6.50")) << lineFor ("output");
    // mix was never set; its line shows the range.
    EXPECT_TRUE (lineFor ("mix").contains ("0 .. 100")) << lineFor ("mix");

    // --set applies on top of a preset.
    r = run ({ "--preset", path (t / "a.preset"), "--set", "feedback=20", "--list-params" });
    ASSERT_EQ (r.code, 0) << r.err;
    EXPECT_TRUE (r.out.contains ("20.00")) << r.out;

    // A render with the preset equals one with the same --set values.
    const double sr = 44100.0;
    writeWav (t / "in.wav", testSignal (2, sr, 0.4), sr);
    ASSERT_EQ (run ({ "-q", "--float", "--preset", path (t / "a.preset"), path (t / "in.wav"), path (t / "p.wav") }).code, 0);
    args = settings;
    args.addArray ({ "-q", "--float", path (t / "in.wav"), path (t / "s.wav") });
    ASSERT_EQ (run (args).code, 0);
    EXPECT_TRUE (sameSamples (readAudio (t / "p.wav").buffer, readAudio (t / "s.wav").buffer));

    // A preset naming a parameter that does not exist loads, with a warning.
    auto xml = juce::parseXML (juce::String::fromUTF8 ((const char*) expected.getData() + 8, (int) expected.getSize() - 9));
    ASSERT_NE (xml, nullptr);
    // The new element has an id but no value.
    xml->createNewChildElement ("PARAM")->setAttribute ("id", "retired");
    juce::MemoryBlock extended;
    juce::AudioProcessor::copyXmlToBinary (*xml, extended);
    (t / "extra.preset").replaceWithData (extended.getData(), extended.getSize());
    r = run ({ "--preset", path (t / "extra.preset"), "--list-params" });
    EXPECT_EQ (r.code, 0);
    // An entry that matches no parameter gives a warning, not an error, and the exit code stays 0.
    EXPECT_TRUE (r.err.contains ("warning: preset entry <PARAM id=\"retired\"> matches no parameter")) << r.err;
}

// --preset NAME takes a factory preset by name: the same sound as its state
// file that the build ships, a file of that name first, and an unknown name
// reported; --list-presets lists them all with their values.
TEST (RenderCli, FactoryPresetsByName)
{
    TempFolder t;
    // Each factory preset is listed as "name: purpose", followed by its values as the settings
    // spell them.
    auto r = run ({ "--list-presets" });
    ASSERT_EQ (r.code, 0) << r.err;
    for (const auto& preset : morvane::presets::factoryPresets())
        EXPECT_TRUE (r.out.contains (juce::String (preset.name) + ": " + preset.purpose)) << preset.name;
    EXPECT_TRUE (r.out.contains ("delay=120.00 ms")) << r.out;
    EXPECT_TRUE (r.out.contains ("speedSynced=1/8 D")) << r.out;

    const double sr = 48000.0;
    writeWav (t / "in.wav", testSignal (2, sr, 0.5), sr);
    const auto shipped = juce::File (MORVANE_PRESETS_DIR).getChildFile ("state/Flanged Echo.preset");
    ASSERT_TRUE (shipped.existsAsFile());
    // Names match in any letter case: "flanged ECHO" picks the Flanged Echo preset, which must
    // sound like its shipped state file.
    ASSERT_EQ (run ({ "-q", "--float", "--preset", "flanged ECHO", path (t / "in.wav"), path (t / "name.wav") }).code, 0);
    ASSERT_EQ (run ({ "-q", "--float", "--preset", path (shipped), path (t / "in.wav"), path (t / "file.wav") }).code, 0);
    ASSERT_EQ (run ({ "-q", "--float", path (t / "in.wav"), path (t / "defaults.wav") }).code, 0);
    EXPECT_TRUE (sameSamples (readAudio (t / "name.wav").buffer, readAudio (t / "file.wav").buffer));
    // This check shows the preset changed something, so the match above is not simply two renders
    // at the defaults.
    EXPECT_FALSE (sameSamples (readAudio (t / "name.wav").buffer, readAudio (t / "defaults.wav").buffer));

    // A file called like a preset is the file (here one that the plug-in rejects).
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // The child process inherits the working directory, so the bare name "Slow Jet" resolves to
    // the file made here.
    t.dir.setAsCurrentWorkingDirectory();
    (t / "Slow Jet").replaceWithText ("not a state");
    r = run ({ "--preset", "Slow Jet", "--list-params" });
    // The old directory comes back right after the run, before any check and before the folder is
    // deleted.
    cwd.setAsCurrentWorkingDirectory();
    EXPECT_EQ (r.code, morvane::render::exitPresetRejected);
    EXPECT_TRUE (r.err.contains ("not a state saved by the plug-in")) << r.err;

    // "Slow Jets" is neither a file nor a preset name.
    r = run ({ "--preset", "Slow Jets", "--list-params" });
    EXPECT_EQ (r.code, morvane::render::exitPresetRejected);
    EXPECT_TRUE (r.err.contains ("no factory preset has that name")) << r.err;
}

TEST (RenderCli, FailedRenderLeavesNoPartialOutputAndNoChangedFile)
{
    TempFolder t;
    const double sr = 44100.0;
    writeWav (t / "in.wav", testSignal (2, sr, 0.3), sr);
    (t / "out.wav").replaceWithText ("an earlier render the user keeps");
    (t / "keep.preset").replaceWithText ("an earlier preset");
    const auto before = t.listing();

    // Three failures: a value out of range, a missing input, and a missing input with a preset
    // save pending. The last shows the preset is not written when the render fails.
    for (const auto& args : { juce::StringArray { "--set", "feedback=200", path (t / "in.wav"), path (t / "out.wav") },
                              juce::StringArray { path (t / "missing.wav"), path (t / "out.wav") },
                              juce::StringArray { "--set", "mix=10", "--save-preset", path (t / "keep.preset"),
                                                  path (t / "missing.wav"), path (t / "out.wav") } })
    {
        SCOPED_TRACE (args.joinIntoString (" "));
        EXPECT_NE (run (args).code, 0);
        EXPECT_EQ ((t / "out.wav").loadFileAsString(), "an earlier render the user keeps");
        EXPECT_EQ ((t / "keep.preset").loadFileAsString(), "an earlier preset");
        // No new file appears either, temporary ones included.
        EXPECT_EQ (t.listing(), before);
    }

    // A successful render replaces the file and leaves nothing else behind.
    ASSERT_EQ (run ({ "-q", path (t / "in.wav"), path (t / "out.wav") }).code, 0);
    EXPECT_EQ (readAudio (t / "out.wav").buffer.getNumSamples(), (int) std::lround (0.3 * sr));
    EXPECT_EQ (t.listing(), before);
}

TEST (RenderCli, InterruptedRenderLeavesNoPartialOutput)
{
    TempFolder t;
    const double sr = 22050.0;
    // 240 s of 16-bit mono at 22050 Hz is 5,292,000 samples, long enough that the render is still
    // writing when the signal arrives.
    juce::AudioBuffer<float> silence (1, (int) (240 * sr));
    silence.clear();
    writeWav (t / "long.wav", silence, sr, 16);
    (t / "out.wav").replaceWithText ("an earlier render the user keeps");

    // Stop the render once its temporary file exists, i.e. in the middle of writing.
    const auto dir = shellQuote (path (t.dir));
    // The script starts the render in the background, then checks up to 1000 times, 5 ms apart,
    // for a hidden file whose name starts with ".out_temp". It sends SIGTERM once that file
    // appears, waits, and stores the exit status in "code".
    const juce::String script = "cd " + dir + " || exit 1; " + shellQuote (MORVANE_RENDER_EXECUTABLE)
                                + " long.wav out.wav 2> err & pid=$!; "
                                  "for i in $(seq 1000); do ls -A " + dir + " | grep -q '^\\.out_temp' && break; sleep 0.005; done; "
                                  "kill -TERM $pid; wait $pid; echo $? > " + shellQuote (path (t / "code"));
    // The script ends with echo, so std::system returns 0 whatever the render's status was.
    ASSERT_EQ (std::system (("bash -c " + shellQuote (script)).toRawUTF8()), 0);

    // 130 is a code the program returns itself. Death by SIGTERM would show as 128 + 15 = 143.
    EXPECT_EQ ((t / "code").loadFileAsString().trim(), "130") << (t / "err").loadFileAsString();
    EXPECT_TRUE ((t / "err").loadFileAsString().contains ("error: interrupted"));
    EXPECT_EQ ((t / "out.wav").loadFileAsString(), "an earlier render the user keeps");
    // Only these four names may remain: no temporary file, and out.wav keeps its old content.
    EXPECT_EQ (t.listing().joinIntoString (" "), "code err long.wav out.wav");
}

TEST (RenderCli, DemoWritesBothRendersAndThePicture)
{
    TempFolder t;
    // The demo folder does not exist beforehand, and the run must create it.
    const auto r = run ({ "--demo", path (t / "demo") });
    ASSERT_EQ (r.code, 0) << r.err;
    for (auto name : { "demo-dry.wav", "demo-flanged.wav", "demo-spectrograms.png" })
        EXPECT_TRUE (r.out.contains ((t / "demo").getChildFile (name).getFullPathName())) << name;

    const auto dry = readAudio (t / "demo/demo-dry.wav");
    const auto wet = readAudio (t / "demo/demo-flanged.wav");
    EXPECT_EQ (dry.buffer.getNumChannels(), 2);
    EXPECT_EQ (dry.buffer.getNumSamples(), wet.buffer.getNumSamples());
    // The demo lasts more than 7.5 s at the file's own sample rate.
    EXPECT_GT (dry.buffer.getNumSamples(), (int) (7.5 * dry.sampleRate));
    // The flanged render must differ from the dry one by more than 1e-3 somewhere.
    EXPECT_FALSE (sameSamples (dry.buffer, wet.buffer, 1.0e-3f));

    const auto picture = juce::ImageFileFormat::loadFrom (t / "demo/demo-spectrograms.png");
    ASSERT_TRUE (picture.isValid());
    // The picture must load as an image at least 1000 by 600 pixels.
    EXPECT_GE (picture.getWidth(), 1000);
    EXPECT_GE (picture.getHeight(), 600);
}
