// SPDX-License-Identifier: GPL-3.0-or-later
// The processor in-process, driven as the LV2 wrapper drives it: prepared at
// the rate and largest block, then the parameters set (in their own units,
// through the parameter's normalised value, as the wrapper converts a
// patch:Set) before the first block, then the file block by block. The
// counterpart of lv2_render_host, with the same command line apart from the
// bundle: its output is what a hosted build of the LV2 must give, bit for bit.
//
//   inprocess_render --rate HZ --block N IN.f32 OUT.f32 [ID=VALUE]...

#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
[[noreturn]] void fail (int code, const std::string& message)
{
    std::fprintf (stderr, "inprocess_render: %s\n", message.c_str());
    std::exit (code);
}
} // namespace

int main (int argc, char** argv)
{
    double rate = 0.0;
    int block = 0;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if ((arg == "--rate" || arg == "--block") && i + 1 < argc)
            (arg == "--rate" ? (void) (rate = std::atof (argv[++i])) : (void) (block = std::atoi (argv[++i])));
        else
            positional.push_back (arg);
    }
    if (rate <= 0.0 || block <= 0 || positional.size() < 2)
        fail (2, "usage: inprocess_render --rate HZ --block N IN.f32 OUT.f32 [ID=VALUE]...");

    std::ifstream inFile (positional[0], std::ios::binary);
    if (! inFile)
        fail (1, "cannot read " + positional[0]);
    const std::vector<char> bytes ((std::istreambuf_iterator<char> (inFile)), std::istreambuf_iterator<char>());
    if (bytes.size() % (2 * sizeof (float)) != 0)
        fail (1, positional[0] + " is not whole stereo frames of 32-bit floats");
    const size_t frames = bytes.size() / (2 * sizeof (float));
    std::vector<float> input (2 * frames), output (2 * frames);
    std::memcpy (input.data(), bytes.data(), bytes.size());

    const juce::ScopedJuceInitialiser_GUI juce;
    TolvexAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (rate, block);
    processor.prepareToPlay (rate, block);
    for (size_t i = 2; i < positional.size(); ++i)
    {
        const auto eq = positional[i].find ('=');
        auto* param =
            eq == std::string::npos ? nullptr : processor.parameters.getParameter (positional[i].substr (0, eq));
        if (param == nullptr)
            fail (2, "no parameter in " + positional[i]);
        param->setValueNotifyingHost (param->convertTo0to1 (std::strtof (positional[i].c_str() + eq + 1, nullptr)));
    }

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (size_t start = 0; start < frames; start += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, frames - start);
        buffer.setSize (2, n, false, false, true);
        for (int j = 0; j < n; ++j)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, j, input[2 * (start + (size_t) j) + (size_t) c]);
        processor.processBlock (buffer, midi);
        for (int j = 0; j < n; ++j)
            for (int c = 0; c < 2; ++c)
                output[2 * (start + (size_t) j) + (size_t) c] = buffer.getSample (c, j);
    }
    processor.releaseResources();

    std::ofstream outFile (positional[1], std::ios::binary);
    outFile.write (reinterpret_cast<const char*> (output.data()), (std::streamsize) (output.size() * sizeof (float)));
    if (! outFile.flush())
        fail (1, "cannot write " + positional[1]);
    return 0;
}
