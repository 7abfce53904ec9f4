// SPDX-License-Identifier: GPL-3.0-or-later
#include "Demo.h"

#include "PluginProcessor.h"
#include "Renderer.h"

#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace morvane::render
{
namespace
{
// Four bars of 4/4 at 120 BPM, with a 0.5 s beat, give 8 s of music. The extra half second lets
// the chord's release and the processed tail sound out.
constexpr double demoTempo = 120.0;
constexpr int demoBars = 4;
constexpr double demoTailSeconds = 0.5;
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// A polynomial band-limited step correction for a saw whose phase t runs from 0 to 1 and advances
// by dt per sample. It is non-zero only within one sample of the wrap, and subtracting it smooths
// the jump.
double polyBlep (double t, double dt)
{
    if (t < dt)
    {
        t /= dt;
        return t + t - t * t - 1.0;
    }
    if (t > 1.0 - dt)
    {
        t = (t - 1.0) / dt;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}

// A kick mixed into both channels at start: a sine falling from 158 Hz towards 48 Hz, plus a noise
// click. The loop stops at the buffer's end, so a late hit is cut off.
void addKick (juce::AudioBuffer<float>& out, int start, double sr, juce::Random& random)
{
    const int length = (int) (0.40 * sr);
    double phase = 0.0;
    for (int i = 0; i < length && start + i < out.getNumSamples(); ++i)
    {
        const double t = i / sr;
        // The phase is accumulated because the frequency changes every sample. The pitch term
        // decays with a time constant of about 29 ms.
        phase += twoPi * (48.0 + 110.0 * std::exp (-t * 35.0)) / sr;
        const double click = (random.nextDouble() * 2.0 - 1.0) * std::exp (-t * 400.0) * 0.25;
        const auto v = (float) (std::sin (phase) * std::exp (-t * 7.0) * 0.9 + click);
        out.addSample (0, start + i, v);
        out.addSample (1, start + i, v);
    }
}

// A snare made of a 185 Hz tone and tilted noise, each with its own decay, scaled by level so that
// fill notes can be quieter.
void addSnare (juce::AudioBuffer<float>& out, int start, double sr, juce::Random& random, float level)
{
    const int length = (int) (0.30 * sr);
    double phase = 0.0, previousNoise = 0.0;
    for (int i = 0; i < length && start + i < out.getNumSamples(); ++i)
    {
        const double t = i / sr;
        phase += twoPi * 185.0 / sr;
        const double white = random.nextDouble() * 2.0 - 1.0;
        const double bright = white - 0.6 * previousNoise; // gentle high-pass tilt
        previousNoise = white;
        const double v = std::sin (phase) * std::exp (-t * 20.0) * 0.35 + bright * std::exp (-t * 14.0) * 0.4;
        out.addSample (0, start + i, (float) v * level);
        out.addSample (1, start + i, (float) v * level);
    }
}

// A 90 ms hat: high-passed noise with a fast decay, scaled by level.
void addHat (juce::AudioBuffer<float>& out, int start, double sr, juce::Random& random, float level)
{
    const int length = (int) (0.09 * sr);
    double x1 = 0.0, x2 = 0.0;
    for (int i = 0; i < length && start + i < out.getNumSamples(); ++i)
    {
        const double t = i / sr;
        const double white = random.nextDouble() * 2.0 - 1.0;
        const double high = (white - 2.0 * x1 + x2) * 0.25; // second difference: only the top octaves
        x2 = x1;
        x1 = white;
        const auto v = (float) (high * std::exp (-t * 60.0)) * level;
        out.addSample (0, start + i, v * 0.8f); // a little to the right
        out.addSample (1, start + i, v);
    }
}

// Sums five saw voices into both channels over the whole buffer, each voice built sample by sample
// with its own phase and filter state.
void addChord (juce::AudioBuffer<float>& out, double sr, double lengthSeconds)
{
    // A minor 7: A2 E3 G3 C4 E4, band-limited saws, the same in both channels so
    // that the dry picture shows clean harmonics.
    const double notes[] { 110.0, 164.81, 196.0, 261.63, 329.63 };
    // The envelope is an 80 ms linear fade-in. After lengthSeconds, a 300 ms linear fade-out is
    // clamped at zero for the rest of the tail.
    const double attack = 0.08, release = 0.3;
    for (int ch = 0; ch < 2; ++ch)
        for (auto note : notes)
        {
            const double f = note;
            const double dt = f / sr;
            double phase = 0.0;
            double lowpass = 0.0;
            // This is a one-pole low-pass at 7 kHz. At 48 kHz the coefficient is 1 - exp(-0.916),
            // about 0.60.
            const double lpCoefficient = 1.0 - std::exp (-twoPi * 7000.0 / sr);
            for (int i = 0; i < out.getNumSamples(); ++i)
            {
                const double t = i / sr;
                double envelope = juce::jmin (1.0, t / attack);
                if (t > lengthSeconds)
                    envelope *= juce::jmax (0.0, 1.0 - (t - lengthSeconds) / release);
                const double saw = 2.0 * phase - 1.0 - polyBlep (phase, dt);
                lowpass += lpCoefficient * (saw - lowpass);
                phase += dt;
                // This keeps the phase in [0, 1) as polyBlep expects. At 48 kHz, dt stays below
                // 0.007 for every note here, so one subtraction suffices.
                if (phase >= 1.0)
                    phase -= 1.0;
                // At 0.07 per voice, five voices in a channel stay well under full scale before
                // synthesiseDemo normalises the mix.
                out.addSample (ch, i, (float) (lowpass * envelope * 0.07));
            }
        }
}

// Perceptually ordered dark-to-bright colour scale (black, purple, red, orange, pale yellow).
juce::Colour heat (float v)
{
    static const juce::uint32 stops[] { 0xff000004, 0xff1b0c41, 0xff4a0c6b, 0xff781c6d, 0xffa52c60,
                                        0xffcf4446, 0xffed6925, 0xfffb9b06, 0xfff7d13d, 0xfffcffa4 };
    constexpr int count = (int) std::size (stops);
    // Maps v, clamped to 0..1, onto the ten stops: v = 0.5 gives x = 4.5, halfway between the
    // fifth and sixth colours.
    const float x = juce::jlimit (0.0f, 1.0f, v) * (float) (count - 1);
    // Limiting i to count - 2 keeps stops[i + 1] in range at v = 1. There x = 9 gives i = 8 with
    // fraction 1, which is exactly the last stop.
    const int i = juce::jmin ((int) x, count - 2);
    return juce::Colour (stops[i]).interpolatedWith (juce::Colour (stops[i + 1]), x - (float) i);
}

constexpr double minFrequency = 30.0, maxFrequency = 20000.0;

// Magnitudes in dB (full-scale sine = 0 dB), rows top (high) to bottom (low).
std::vector<float> analyse (const juce::AudioBuffer<float>& buffer, double sr, int columns, int rows)
{
    constexpr int order = 12, size = 1 << order;
    juce::dsp::FFT fft (order);
    juce::dsp::WindowingFunction<float> window ((size_t) size, juce::dsp::WindowingFunction<float>::hann, false);
    // The in-place frequency-only transform needs twice the frame length. With negative
    // frequencies ignored, entries 0 to size/2 hold the magnitudes.
    std::vector<float> frame ((size_t) size * 2);
    std::vector<float> result ((size_t) (columns * rows));
    // At 48 kHz a bin is 48000 / 4096, about 11.7 Hz wide.
    const double binHz = sr / size;
    const int length = buffer.getNumSamples();
    // A Hann window sums to size/2, so a full-scale sine's peak bin reads size/2 × 1/2 = size/4,
    // which is 1024 here. Dividing by this puts such a sine at 0 dB.
    const float reference = size / 4.0f; // Hann-windowed full-scale sine

    for (int c = 0; c < columns; ++c)
    {
        // Each column's frame is centred on its share of the buffer. Samples before the start or
        // past the end stay zero, so the outer columns are zero-padded.
        const int centre = (int) ((c + 0.5) * length / columns);
        std::fill (frame.begin(), frame.end(), 0.0f);
        for (int i = 0; i < size; ++i)
        {
            const int s = centre - size / 2 + i;
            if (s >= 0 && s < length)
                frame[(size_t) i] = 0.5f * (buffer.getSample (0, s) + buffer.getSample (buffer.getNumChannels() > 1 ? 1 : 0, s));
        }
        window.multiplyWithWindowingTable (frame.data(), (size_t) size);
        fft.performFrequencyOnlyForwardTransform (frame.data(), true);

        for (int r = 0; r < rows; ++r)
        {
            // Row r covers a log-spaced band from fHigh down to fLow, with row 0 starting at 20
            // kHz. With 330 rows each band is about 2% of its frequency, so below roughly 600 Hz a
            // band is narrower than one bin.
            const double fHigh = maxFrequency * std::pow (minFrequency / maxFrequency, (double) r / rows);
            const double fLow = maxFrequency * std::pow (minFrequency / maxFrequency, (double) (r + 1) / rows);
            const double binLow = fLow / binHz, binHigh = fHigh / binHz;
            float magnitude = 0.0f;
            // A band wider than a bin takes its loudest bin, so narrow peaks in the upper rows are
            // not averaged away.
            if (binHigh - binLow >= 1.0)
            {
                for (int b = (int) std::ceil (binLow); b <= (int) std::floor (binHigh) && b <= size / 2; ++b)
                    magnitude = juce::jmax (magnitude, frame[(size_t) b]);
            }
            else
            {
                // A band narrower than a bin reads a value interpolated linearly between the two
                // bins around the band's geometric centre.
                const double b = std::sqrt (binLow * binHigh);
                const int b0 = (int) b;
                const float frac = (float) (b - b0);
                magnitude = frame[(size_t) b0] * (1.0f - frac) + frame[(size_t) juce::jmin (b0 + 1, size / 2)] * frac;
            }
            // The 1e-9 floor keeps log10 finite for silent frames, giving about -180 dB instead of
            // minus infinity.
            result[(size_t) (r * columns + c)] = 20.0f * std::log10 (magnitude / reference + 1.0e-9f);
        }
    }
    return result;
}

// Frequencies from 1 kHz up are shown in whole kilohertz (2000 gives "2k"), and lower ones in
// whole hertz (500 gives "500").
juce::String frequencyLabel (double f)
{
    return f >= 1000.0 ? juce::String (f / 1000.0, 0) + "k" : juce::String ((int) f);
}

// This is the inverse of analyse's row mapping: 20 kHz lands on top and 30 Hz on the last row. 1
// kHz, at 0.46 of the log range, lands on top + 152 of a 330-row plot.
int rowFor (double f, int top, int height)
{
    const double p = std::log (maxFrequency / f) / std::log (maxFrequency / minFrequency);
    return top + (int) std::lround (p * (height - 1));
}
} // namespace

// At 48 kHz, the 8 s of music plus the 0.5 s tail give 408000 stereo samples. The chord is laid
// down first, and every drum hit is added on top of it.
juce::AudioBuffer<float> synthesiseDemo (double sr)
{
    const double beat = 60.0 / demoTempo;
    const double musicSeconds = demoBars * 4 * beat;
    juce::AudioBuffer<float> out (2, (int) std::lround ((musicSeconds + demoTailSeconds) * sr));
    out.clear();
    // The fixed seed makes every run produce the same noise, so the demo audio and its peaks
    // repeat exactly.
    juce::Random random (20240611);

    addChord (out, sr, musicSeconds);

    const double step = beat / 4.0; // sixteenth notes
    for (int bar = 0; bar < demoBars; ++bar)
        for (int s = 0; s < 16; ++s)
        {
            // A sixteenth lasts 0.125 s, which is 6000 samples at 48 kHz. Each position is rounded
            // from its own step count, so rounding errors do not accumulate.
            const int at = (int) std::lround (((bar * 16) + s) * step * sr);
            // Kicks fall on steps 0, 8 and 10 and snares on 4 and 12. The last bar adds quieter
            // snares on steps 14 and 15. Hats play on every step, louder on even steps.
            if (s == 0 || s == 8 || s == 10)
                addKick (out, at, sr, random);
            if (s == 4 || s == 12)
                addSnare (out, at, sr, random, 1.0f);
            if (bar == demoBars - 1 && (s == 14 || s == 15))
                addSnare (out, at, sr, random, 0.6f);
            addHat (out, at, sr, random, s % 2 == 0 ? 0.35f : 0.18f);
        }

    // Normalises the mix to a 0.8 peak. The check skips the gain for a silent buffer, which would
    // otherwise divide by zero.
    const float peak = out.getMagnitude (0, out.getNumSamples());
    if (peak > 0.0f)
        out.applyGain (0.8f / peak);
    return out;
}

juce::Image drawSpectrograms (const juce::AudioBuffer<float>& dry, const juce::AudioBuffer<float>& processed,
                              double sr, const juce::String& title, const juce::String& processedTitle)
{
    constexpr int width = 1400, height = 900;
    constexpr int plotX = 78, plotWidth = 1200, plotHeight = 330;
    const int plotTops[] { 92, 492 };
    const auto background = juce::Colour (0xff17181d), text = juce::Colour (0xffe6e6ea), dim = juce::Colour (0xff9a9ba3);

    const auto dryDb = analyse (dry, sr, plotWidth, plotHeight);
    const auto wetDb = analyse (processed, sr, plotWidth, plotHeight);
    // Both panels share one reference, the loudest value of either. The scale spans 80 dB below
    // it, and anything quieter is drawn as the darkest colour.
    float top = -200.0f;
    for (auto v : dryDb) top = juce::jmax (top, v);
    for (auto v : wetDb) top = juce::jmax (top, v);
    constexpr float rangeDb = 80.0f;

    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (background);

    g.setColour (text);
    g.setFont (juce::Font (22.0f, juce::Font::bold));
    g.drawText (title, plotX, 14, plotWidth, 30, juce::Justification::centredLeft);

    const double seconds = dry.getNumSamples() / sr;
    const juce::String panelTitles[] { "Dry", processedTitle };
    const std::vector<float>* data[] { &dryDb, &wetDb };

    for (int p = 0; p < 2; ++p)
    {
        const int y0 = plotTops[p];
        g.setColour (text);
        g.setFont (juce::Font (16.0f, juce::Font::bold));
        g.drawText (panelTitles[p], plotX, y0 - 30, plotWidth, 24, juce::Justification::centredLeft);

        {
            // The braces end the BitmapData before g draws the grid and labels over the same
            // pixels.
            juce::Image::BitmapData pixels (image, plotX, y0, plotWidth, plotHeight, juce::Image::BitmapData::writeOnly);
            for (int r = 0; r < plotHeight; ++r)
                for (int c = 0; c < plotWidth; ++c)
                    pixels.setPixelColour (c, r, heat (((*data[p])[(size_t) (r * plotWidth + c)] - (top - rangeDb)) / rangeDb));
        }

        // Frequency grid and labels.
        g.setFont (juce::Font (13.0f));
        for (double f : { 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0 })
        {
            const int y = rowFor (f, y0, plotHeight);
            g.setColour (juce::Colours::white.withAlpha (0.18f));
            g.drawHorizontalLine (y, (float) plotX, (float) (plotX + plotWidth));
            g.setColour (dim);
            g.drawText (frequencyLabel (f), plotX - 48, y - 8, 42, 16, juce::Justification::centredRight);
        }
        g.saveState();
        // Rotates a quarter turn about the point (16, panel middle). The 120-wide text box is
        // centred on that point, so the label runs vertically beside the plot.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, 16.0f, (float) (y0 + plotHeight / 2)));
        g.setColour (text);
        g.drawText ("frequency (Hz)", 16 - 60, y0 + plotHeight / 2 - 8, 120, 16, juce::Justification::centred);
        g.restoreState();

        // Bar lines (every four beats).
        const double barSeconds = 4.0 * 60.0 / demoTempo;
        for (int bar = 0; bar <= demoBars; ++bar)
        {
            // Bars are 2 s apart in the 8.5 s demo, so bar 2 starts at 78 + round(2 / 8.5 × 1200)
            // = 360. A line landing on or past the right edge is dropped.
            const int x = plotX + (int) std::lround (bar * barSeconds / seconds * plotWidth);
            if (x >= plotX + plotWidth)
                break;
            g.setColour (juce::Colours::white.withAlpha (0.35f));
            g.drawVerticalLine (x, (float) y0, (float) (y0 + plotHeight));
            if (p == 0 && bar < demoBars)
            {
                g.setColour (dim);
                g.drawText ("bar " + juce::String (bar + 1), x + 4, y0 + 2, 60, 16, juce::Justification::centredLeft);
            }
        }

        // Time axis.
        g.setColour (dim);
        for (int s = 0; s <= (int) seconds; ++s)
        {
            const int x = plotX + (int) std::lround (s / seconds * plotWidth);
            g.drawVerticalLine (x, (float) (y0 + plotHeight), (float) (y0 + plotHeight + 5));
            g.drawText (juce::String (s) + " s", x - 20, y0 + plotHeight + 6, 40, 16, juce::Justification::centred);
        }
        g.setColour (dim);
        g.drawRect (plotX - 1, y0 - 1, plotWidth + 2, plotHeight + 2);
    }

    // Colour scale.
    const int scaleX = plotX + plotWidth + 34, scaleTop = plotTops[0], scaleBottom = plotTops[1] + plotHeight;
    for (int y = scaleTop; y < scaleBottom; ++y)
    {
        // The strip spans both panels with the brightest colour at the top, mapping the same 80 dB
        // range as the pixels.
        g.setColour (heat (1.0f - (float) (y - scaleTop) / (float) (scaleBottom - scaleTop - 1)));
        g.drawHorizontalLine (y, (float) scaleX, (float) (scaleX + 16));
    }
    g.setFont (juce::Font (13.0f));
    for (int db = 0; db >= -(int) rangeDb; db -= 20)
    {
        // Labels run every 20 dB from 0, the loudest point, down to -80, so -40 dB sits halfway
        // down the strip.
        const int y = scaleTop + (int) std::lround ((-db / rangeDb) * (scaleBottom - scaleTop - 1));
        g.setColour (dim);
        g.drawHorizontalLine (y, (float) (scaleX + 16), (float) (scaleX + 21));
        g.drawText (juce::String (db) + " dB", scaleX + 23, y - 8, 60, 16, juce::Justification::centredLeft);
    }
    g.setColour (text);
    g.drawText ("level", scaleX - 12, scaleTop - 26, 60, 16, juce::Justification::centredLeft);

    g.setColour (dim);
    g.setFont (juce::Font (13.0f));
    g.drawText ("Short-time spectrum of the left+right sum (4096-point Hann window), log-frequency axis; 0 dB = loudest point. "
                "The flanger's comb notches show as dark bands sweeping up and down with the LFO.",
                plotX, height - 40, plotWidth + 100, 20, juce::Justification::centredLeft);
    return image;
}

// Streams the dry buffer through processStream in blocks and collects the output into a new buffer
// of the same length.
juce::AudioBuffer<float> processDemo (TolvexAudioProcessor& processor, const juce::AudioBuffer<float>& dry,
                                      double sampleRate, const Options& options)
{
    StreamSettings settings;
    settings.inputChannels = 2;
    settings.sampleRate = sampleRate;
    settings.blockSize = options.blockSize;
    settings.bpm = options.bpm;
    settings.inputLength = dry.getNumSamples();

    juce::AudioBuffer<float> flanged (2, dry.getNumSamples());
    int written = 0;
    processStream (
        processor, settings,
        [&] (juce::AudioBuffer<float>& buffer, juce::int64 start, int n)
        {
            // The input callback fills the first n samples of each channel from the dry buffer at
            // position start.
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, dry, ch, (int) start, n);
        },
        [&] (const juce::AudioBuffer<float>& block, int n)
        {
            // The output callback appends each returned block after the previous one, so written
            // holds the running length.
            for (int ch = 0; ch < 2; ++ch)
                flanged.copyFrom (ch, written, block, ch, 0, n);
            written += n;
        },
        {});
    return flanged;
}

juce::Array<juce::File> runDemo (TolvexAudioProcessor& processor, const juce::File& folder, const Options& options)
{
    // If a file stands where the folder should be, or the folder cannot be created, the demo ends
    // with the output-folder code before any audio is rendered.
    if (folder.existsAsFile())
        throw Failure (exitOutputFolder, "demo folder " + folder.getFullPathName().quoted() + " is a file");
    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        throw Failure (exitOutputFolder, "cannot create demo folder " + folder.getFullPathName().quoted());

    constexpr double sr = 48000.0;
    const auto dry = synthesiseDemo (sr);

    const auto flanged = processDemo (processor, dry, sr, options);

    const auto dryFile = folder.getChildFile ("demo-dry.wav");
    const auto flangedFile = folder.getChildFile ("demo-flanged.wav");
    const auto pictureFile = folder.getChildFile ("demo-spectrograms.png");
    // checkOutputLocation vets each path first. Then every sample is written, and commit is called
    // with that same count.
    for (const auto& [file, audio] : { std::pair { dryFile, &dry }, std::pair { flangedFile, (const juce::AudioBuffer<float>*) &flanged } })
    {
        checkOutputLocation (file, "output");
        AtomicWavWriter writer (file, sr, options.floatOutput);
        writer.write (*audio, audio->getNumSamples());
        writer.commit (audio->getNumSamples());
    }

    // Label the lower picture with the settings that made it.
    bool allDefault = true;
    juce::StringArray settingsText;
    for (auto* p : processor.getParameters())
        if (auto* param = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            const auto id = param->getParameterID();
            allDefault = allDefault && param->getValue() == param->getDefaultValue();
            const bool synced = processor.parameters.getRawParameterValue (syncID)->load() > 0.5f;
            // The sync switch is left out, and only the speed in effect is listed: the free speed
            // when unsynced, the note value when synced.
            if (id == syncID || (id == speedID && synced) || (id == speedSyncedID && ! synced))
                continue;
            // The unit follows the value after a space; when the parameter has no unit, nothing is
            // added.
            settingsText.add (param->getName (32) + " " + param->getCurrentValueAsText() + juce::String (parameterUnit (id).isEmpty() ? "" : " ") + parameterUnit (id));
        }
    const auto processedTitle = juce::String (allDefault ? "Flanged, plug-in defaults: " : "Flanged: ") + settingsText.joinIntoString (", ");

    const auto image = drawSpectrograms (dry, flanged, sr, "Morvane Analog Flanger: built-in demo, 4 bars at 120 BPM (drums + A minor 7 chord)", processedTitle);
    // The picture goes to a hidden temporary file beside the target. It is moved into place only
    // after it has been written and flushed, so a failed write never replaces pictureFile.
    juce::TemporaryFile temp (pictureFile, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream stream (temp.getFile());
        if (stream.failedToOpen() || ! juce::PNGImageFormat().writeImageToStream (image, stream))
            throw Failure (exitWriteFailed, "cannot write " + pictureFile.getFullPathName().quoted());
        stream.flush();
        if (stream.getStatus().failed())
            throw Failure (exitWriteFailed, "cannot write " + pictureFile.getFullPathName().quoted());
    }
    if (! temp.overwriteTargetFileWithTemporary())
        throw Failure (exitWriteFailed, "cannot move the picture to " + pictureFile.getFullPathName().quoted());

    return { dryFile, flangedFile, pictureFile };
}
} // namespace morvane::render
