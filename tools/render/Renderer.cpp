// SPDX-License-Identifier: GPL-3.0-or-later
#include "Renderer.h"

#include "PluginProcessor.h"
#include "SignalKernels.h"

#include <cstdio>
#include <unistd.h>

namespace morvane::render
{
// A function-local static, so the flag exists on first use. processStream polls it once per block,
// so setting it stops a render before the next block.
std::atomic<bool>& interruptRequested()
{
    static std::atomic<bool> flag { false };
    return flag;
}

// The position comes only from the sample counter. At 48000 Hz after 24000 samples at 120 bpm, the
// time is 0.5 s and ppq is 0.5 * 120 / 60 = 1.0. It always reports playing in 4/4.
juce::Optional<juce::AudioPlayHead::PositionInfo> FixedTempoPlayHead::getPosition() const
{
    PositionInfo info;
    info.setBpm (bpm);
    info.setTimeSignature (TimeSignature { 4, 4 });
    info.setTimeInSamples (time);
    info.setTimeInSeconds ((double) time / sampleRate);
    info.setPpqPosition ((double) time / sampleRate * bpm / 60.0);
    info.setIsPlaying (true);
    return info;
}

// Runs in host order: layout, play head, rate and size, prepare, blocks, then detach and release.
// read fills the first inputChannels channels for a sample range, write receives each processed
// block, and progress is optional.
void processStream (TolvexAudioProcessor& processor, const StreamSettings& settings,
                    const std::function<void (juce::AudioBuffer<float>&, juce::int64, int)>& read,
                    const std::function<void (const juce::AudioBuffer<float>&, int)>& write,
                    const std::function<void (juce::int64, juce::int64)>& progress)
{
    // As a host: choose the layout before preparing.
    juce::AudioProcessor::BusesLayout layout;
    // The input bus is mono for a one-channel file and stereo otherwise; the output is always
    // stereo.
    layout.inputBuses.add (settings.inputChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    if (! processor.setBusesLayout (layout))
        throw Failure (exitChannels, "the plug-in does not accept " + juce::String (settings.inputChannels) + " input channels");

    std::unique_ptr<FixedTempoPlayHead> playHead;
    if (settings.bpm)
        playHead = std::make_unique<FixedTempoPlayHead> (*settings.bpm, settings.sampleRate);
    // Without a tempo this passes null, so the processor gets no play head at all.
    processor.setPlayHead (playHead.get());

    processor.setRateAndBufferSizeDetails (settings.sampleRate, settings.blockSize);
    processor.prepareToPlay (settings.sampleRate, settings.blockSize);

    // Allocated once at full block size and reused; the final block may use only part of it.
    juce::AudioBuffer<float> buffer (2, settings.blockSize);
    juce::MidiBuffer midi;
    const auto total = settings.inputLength + settings.tailLength;

    for (juce::int64 done = 0; done < total;)
    {
        if (interruptRequested().load())
        {
            processor.setPlayHead (nullptr);
            throw Failure (exitInterrupted, "interrupted; no output written");
        }

        // For example, total 1300 with block 512 gives blocks of 512, 512 and 276.
        const int n = (int) std::min<juce::int64> (settings.blockSize, total - done);
        // Cleared each pass so that tail blocks and unused channels start silent.
        buffer.clear();
        if (done < settings.inputLength)
        {
            // For a block straddling the input's end: inputLength 1000, done 512 and n 512 give
            // fromInput 488, and the remaining 24 samples are cleared.
            const int fromInput = (int) std::min<juce::int64> (n, settings.inputLength - done);
            read (buffer, done, fromInput);
            // A host hands over the rest of the block (past the input's end) as silence.
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.clear (ch, fromInput, n - fromInput);
        }
        if (settings.inputChannels == 1)
            buffer.clear (1, 0, n);

        // Wraps the same memory with exactly n samples, so the processor and the writer see the
        // true length without copying.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);
        processor.processBlock (block, midi);
        write (block, n);

        // Advanced after processing, so the next block's position starts where this block ended.
        if (playHead != nullptr)
            playHead->advance (n);
        done += n;
        if (progress)
            progress (done, total);
    }

    processor.setPlayHead (nullptr);
    processor.releaseResources();
}

// Drawing happens only when allowed and stderr is a terminal, so redirected output gets no
// carriage-return lines.
ProgressBar::ProgressBar (juce::String labelText, bool allowed)
    : label (std::move (labelText)), enabled (allowed && isatty (STDERR_FILENO) == 1),
      startTime (juce::Time::getMillisecondCounterHiRes())
{
}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::update (juce::int64 done, juce::int64 total, double audioSeconds)
{
    if (! enabled)
        return;
    const auto now = juce::Time::getMillisecondCounterHiRes();
    // Redraws are throttled to one per 100 ms, but the final update (done == total) is always
    // drawn.
    if (done < total && now - lastDraw < 100.0)
        return;
    lastDraw = now;

    constexpr int width = 32;
    // An empty total counts as complete. For example, done 250 of 1000 gives 0.25, which fills 8
    // of 32 cells and shows "25%".
    const double fraction = total > 0 ? (double) done / (double) total : 1.0;
    const int filled = (int) (fraction * width);
    const double elapsed = (now - startTime) / 1000.0;
    juce::String bar;
    bar << "\r" << label << " [" << juce::String::repeatedString ("#", filled)
        << juce::String::repeatedString (".", width - filled) << "] " << juce::String ((int) (fraction * 100.0)).paddedLeft (' ', 3)
        << "%";
    // The speed is the audio covered so far divided by wall time: 10 s of audio at fraction 0.5
    // after 1 s elapsed shows 5.0x.
    if (elapsed > 0.05)
        bar << "  " << juce::String (audioSeconds * fraction / elapsed, 1) << "x real time ";
    // The leading "\r" returns to the start of the line, so each draw overwrites the previous bar.
    std::fputs (bar.toRawUTF8(), stderr);
    std::fflush (stderr);
    drawn = true;
}

// Ends the bar's line once. Resetting drawn makes the destructor's second call print nothing.
void ProgressBar::finish()
{
    if (drawn)
    {
        std::fputs ("\n", stderr);
        std::fflush (stderr);
        drawn = false;
    }
}

// Writes into a hidden temporary file beside the target; the target is replaced only by commit.
AtomicWavWriter::AtomicWavWriter (const juce::File& targetFile, double sampleRate, bool useFloat)
    : floatSamples (useFloat), target (targetFile), temp (targetFile, juce::TemporaryFile::useHiddenFile)
{
    auto stream = std::make_unique<juce::FileOutputStream> (temp.getFile());
    if (stream->failedToOpen())
        throw Failure (exitWriteFailed, "cannot create a file in " + target.getParentDirectory().getFullPathName().quoted()
                                            + ": " + stream->getStatus().getErrorMessage());

    // Always two channels: 32-bit float or 24-bit integer samples.
    writer.reset (juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate, 2, floatSamples ? 32 : 24, {}, 0));
    if (writer == nullptr)
        throw Failure (exitWriteFailed, "cannot write a WAV file at " + juce::String (sampleRate) + " Hz");
    stream.release(); // now owned by the writer
}

// Tracks the peak across every channel. For integer output it also counts samples beyond full
// scale, which will clip; float output keeps them as they are.
void AtomicWavWriter::write (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const auto* samples = buffer.getReadPointer (ch);
        for (int i = 0; i < numSamples; ++i)
        {
            const float magnitude = std::abs (samples[i]);
            peak = juce::jmax (peak, magnitude);
            if (! floatSamples && magnitude > 1.0f)
                ++clippedSamples;
        }
    }

    if (! writer->writeFromAudioSampleBuffer (buffer, 0, numSamples))
        throw Failure (exitWriteFailed, "writing " + target.getFullPathName().quoted() + " failed (disk full?)");
}

// Must follow the last write; the writer is unusable afterwards.
void AtomicWavWriter::commit (juce::int64 expectedLength)
{
    writer.reset(); // writes the header and closes the file

    // Reading the header back catches a write that failed while closing.
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> check (wav.createReaderFor (new juce::FileInputStream (temp.getFile()), true));
    // A truncated or failed file shows up as a missing reader, a wrong length or a wrong channel
    // count.
    if (check == nullptr || check->lengthInSamples != expectedLength || check->numChannels != 2)
        throw Failure (exitWriteFailed, "writing " + target.getFullPathName().quoted() + " failed (disk full?)");
    check.reset();

    if (! temp.overwriteTargetFileWithTemporary())
        throw Failure (exitWriteFailed, "cannot move the rendered file to " + target.getFullPathName().quoted());
}

// A relative path resolves against the working directory.
juce::File resolvePath (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// Every input and output check runs before the temporary output file is created, so a bad command
// leaves nothing behind.
void renderFile (TolvexAudioProcessor& processor, const Options& options)
{
    const auto input = resolvePath (options.inputPath);
    const auto output = resolvePath (options.outputPath);
    const auto inputName = input.getFullPathName().quoted();

    if (input.isDirectory())
        throw Failure (exitInputMissing, "input " + inputName + " is a folder");
    if (! input.existsAsFile())
        throw Failure (exitInputMissing, "input " + inputName + " does not exist");
    {
        // Scoped so the probe closes before decoding. This separates an unreadable file from an
        // unknown format.
        juce::FileInputStream probe (input);
        if (probe.failedToOpen())
            throw Failure (exitInputMissing, "cannot read input " + inputName + ": " + probe.getStatus().getErrorMessage());
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (input));
    if (reader == nullptr || reader->sampleRate <= 0.0 || reader->numChannels < 1)
        throw Failure (exitUnknownFormat, "input " + inputName + " is not a readable WAV, AIFF or FLAC file");
    if (reader->numChannels > 2)
        throw Failure (exitChannels, "input " + inputName + " has " + juce::String (reader->numChannels)
                                         + " channels; only mono and stereo are supported");

    // Always WAV: a name promising another format would mislead whoever opens it.
    if (const auto ext = output.getFileExtension().toLowerCase(); ext.isNotEmpty() && ext != ".wav" && ext != ".wave")
        throw Failure (exitUsage, "output " + output.getFullPathName().quoted() + " must be a .wav file (the output is always WAV)");
    if (sameFile (input, output))
        throw Failure (exitSameAsInput, "output " + output.getFullPathName().quoted() + " is the input file; refusing to overwrite it");
    checkOutputLocation (output, "output");

    StreamSettings settings;
    settings.inputChannels = (int) reader->numChannels;
    settings.sampleRate = reader->sampleRate;
    settings.blockSize = options.blockSize;
    settings.bpm = options.bpm;
    // A negative reported length is clamped to zero.
    settings.inputLength = juce::jmax ((juce::int64) 0, reader->lengthInSamples);
    // Rounded to whole samples: 1.5 s at 44100 Hz is 66150 samples.
    settings.tailLength = (juce::int64) std::llround (options.tailSeconds * reader->sampleRate);
    const auto total = settings.inputLength + settings.tailLength;
    const double audioSeconds = (double) total / settings.sampleRate;

    // Created before rendering, so a folder where no file can be made fails before any processing.
    AtomicWavWriter writer (output, settings.sampleRate, options.floatOutput);
    ProgressBar bar (output.getFileName(), ! options.quiet);
    const auto start = juce::Time::getMillisecondCounterHiRes();

    processStream (
        processor, settings,
        [&] (juce::AudioBuffer<float>& buffer, juce::int64 from, int n)
        {
            // Reads straight into the first inputChannels channels; for mono only channel 0 is
            // filled.
            if (! reader->read (buffer.getArrayOfWritePointers(), settings.inputChannels, from, n))
                throw Failure (exitInputMissing, "reading input " + inputName + " failed");
        },
        [&] (const juce::AudioBuffer<float>& buffer, int n) { writer.write (buffer, n); },
        [&] (juce::int64 done, juce::int64 all) { bar.update (done, all, audioSeconds); });

    // Finishes the bar first, so the following messages start on a fresh line.
    bar.finish();
    // The expected length is input plus tail, the same total that processStream rendered.
    writer.commit (total);
    const double elapsed = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

    // The clipping warning appears only for 24-bit output and only when not quiet.
    if (! options.quiet && ! options.floatOutput && writer.getClippedSamples() > 0)
        std::fprintf (stderr, "morvane-render: warning: %lld samples clipped in the 24-bit output (peak %+.1f dBFS); "
                              "use --float or lower --set output=...\n",
                      (long long) writer.getClippedSamples(), (double) juce::Decibels::gainToDecibels (writer.getPeak()));

    if (! options.quiet)
    {
        juce::String summary;
        summary << "wrote " << output.getFullPathName() << ": " << juce::String (audioSeconds, 2) << " s, stereo, "
                << juce::String (settings.sampleRate, 0) << " Hz, " << (options.floatOutput ? "32-bit float" : "24-bit")
                << (settings.inputChannels == 1 ? " (mono input)" : "") << "; rendered in " << juce::String (elapsed, 2)
                << " s (" << juce::String (elapsed > 0.0 ? audioSeconds / elapsed : 0.0, 1) << "x real time; "
                << kernels::levelName() << " kernels)\n";
        // The summary goes to stdout, while progress and warnings go to stderr.
        std::fputs (summary.toRawUTF8(), stdout);
    }
}
} // namespace morvane::render
