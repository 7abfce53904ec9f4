// SPDX-License-Identifier: GPL-3.0-or-later
// A small LV2 host on lilv alone (no JUCE): loads the plug-in from a bundle,
// sets its parameters with patch:Set messages before the first block (and, with
// --bpm, reports a playing transport at that tempo), and runs a stereo
// 32-bit float file through it block by block. Files are raw interleaved
// floats, so the output compares byte for byte with another renderer's.
//
//   lv2_render_host --bundle DIR --uri URI --rate HZ --block N [--bpm BPM]
//                   IN.f32 OUT.f32 [ID=VALUE]...
//
// Values are in the parameter's own units (what the LV2 control shows).
// Exits 0 on success, 1 on a failure (message on stderr), 2 on a bad command line.

#include "LilvHost.h"
#include "Lv2UridMap.h"
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace
{
struct Arguments
{
    std::string bundle, uri, inPath, outPath;
    double rate = 0.0;
    int block = 0;
    double bpm = 0.0;
    std::vector<std::pair<std::string, float>> settings;
};

// Prints the message after the program name on stderr and ends the process with the given code: 2
// for a bad command line, 1 for anything that fails later. It never returns, so callers need no
// value or return after it.
[[noreturn]] void fail (int code, const std::string& message)
{
    std::fprintf (stderr, "lv2_render_host: %s\n", message.c_str());
    std::exit (code);
}

// Options may come in any order and may sit between positional arguments. Any argument that is not
// one of the five options becomes positional, including an unknown flag, which then stands as IN,
// OUT or a setting. atof and atoi give 0 for text that is not a number, and the check below
// rejects that for rate and block. A bpm of 0 or less means no transport message.
Arguments parse (int argc, char** argv)
{
    Arguments a;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Takes the next argv entry as the option's value and advances i, so the loop does not
        // read that entry again as an argument. An option in last place, with no value after it,
        // exits with code 2.
        const auto value = [&]
        {
            if (i + 1 >= argc)
                fail (2, arg + " needs a value");
            return std::string (argv[++i]);
        };
        if (arg == "--bundle")
            a.bundle = value();
        else if (arg == "--uri")
            a.uri = value();
        else if (arg == "--rate")
            a.rate = std::atof (value().c_str());
        else if (arg == "--block")
            a.block = std::atoi (value().c_str());
        else if (arg == "--bpm")
            a.bpm = std::atof (value().c_str());
        else
            positional.push_back (arg);
    }
    // Checked only after the whole loop, so a missing option is reported however the arguments are
    // ordered. Positional arguments past the second are settings.
    if (a.bundle.empty() || a.uri.empty() || a.rate <= 0.0 || a.block <= 0 || positional.size() < 2)
        fail (2, "usage: lv2_render_host --bundle DIR --uri URI --rate HZ --block N [--bpm BPM] IN.f32 OUT.f32 "
                 "[ID=VALUE]...");
    a.inPath = positional[0];
    a.outPath = positional[1];
    for (size_t i = 2; i < positional.size(); ++i)
    {
        const auto eq = positional[i].find ('=');
        // Splits at the first '='. An empty ID such as "=0.5" is rejected. With "a=b=1" the ID is
        // "a" and the value text is "b=1", which fails the number check below.
        if (eq == std::string::npos || eq == 0)
            fail (2, "a setting is ID=VALUE, not " + positional[i]);
        char* end = nullptr;
        const float v = std::strtof (positional[i].c_str() + eq + 1, &end);
        // strtof must read at least one character and stop exactly at the end of the text. So
        // "mix=0.25" gives ID "mix" and value 0.25, while "mix=" and "mix=0.25x" exit with code 2.
        if (end == positional[i].c_str() + eq + 1 || *end != '\0')
            fail (2, "not a number: " + positional[i]);
        a.settings.emplace_back (positional[i].substr (0, eq), v);
    }
    return a;
}
} // namespace

int main (int argc, char** argv)
{
    const Arguments args = parse (argc, argv);

    std::ifstream inFile (args.inPath, std::ios::binary);
    if (! inFile)
        fail (1, "cannot read " + args.inPath);
    const std::vector<char> bytes ((std::istreambuf_iterator<char> (inFile)), std::istreambuf_iterator<char>());
    // Each frame is a left and a right float, 8 bytes. A 16-byte file is 2 frames and a 12-byte
    // file is rejected. An empty file passes with zero frames, so the block loop never runs and
    // OUT is written empty.
    if (bytes.size() % (2 * sizeof (float)) != 0)
        fail (1, args.inPath + " is not whole stereo frames of 32-bit floats");
    const size_t frames = bytes.size() / (2 * sizeof (float));
    std::vector<float> input (2 * frames);
    // The bytes become floats in the machine's own byte order, still interleaved left, right,
    // left, right.
    std::memcpy (input.data(), bytes.data(), bytes.size());

    LilvBundle bundle (args.bundle, args.uri.c_str());
    const LilvPlugin* plugin = bundle.plugin;
    if (plugin == nullptr)
        fail (1, "no plug-in " + args.uri + " in " + args.bundle);

    UridMap urids;
    const PlainHostFeatures features (urids.feature, args.block);
    LilvInstance* instance = lilv_plugin_instantiate (plugin, args.rate, features.list());
    if (instance == nullptr)
        fail (1, "the plug-in did not instantiate");

    // Ports: two audio inputs and outputs, the atom input (control) and
    // output (notify), and every control port at its default.
    std::vector<float> ins ((size_t) (2 * args.block)), outs ((size_t) (2 * args.block));
    // The atom buffers are uint64_t so they are 8-byte aligned, as atoms need. Each holds 4096 × 8
    // = 32768 bytes.
    std::vector<uint64_t> control (4096), notify (4096);
    const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);
    std::vector<float> controls (numPorts, 0.0f);
    // Audio port n of a direction gets that channel's planar half of ins or outs: channel 0 at
    // offset 0, channel 1 at offset args.block. Ports from the third on get nullptr, and the
    // counts returned are checked just below.
    const auto [audioIn, audioOut] = connectPorts (
        bundle, instance,
        [&] (bool isInput, int n, uint32_t) -> void*
        { return n < 2 ? (isInput ? ins.data() : outs.data()) + n * args.block : nullptr; },
        control.data(), notify.data(), controls);
    if (audioIn != 2 || audioOut != 2)
        fail (1, "the plug-in does not have two audio inputs and two outputs");

    LV2_Atom_Forge forge;
    // The forge maps its own types through the same URID map the plug-in received, so both sides
    // agree on every URID.
    lv2_atom_forge_init (&forge, &urids.feature);
    const LV2_URID sequenceType = urids.map (LV2_ATOM__Sequence), chunkType = urids.map (LV2_ATOM__Chunk);
    const LV2_URID patchSet = urids.map (LV2_PATCH__Set), patchProperty = urids.map (LV2_PATCH__property),
                   patchValue = urids.map (LV2_PATCH__value);
    const LV2_URID timePosition = urids.map (LV2_TIME__Position), timeBpm = urids.map (LV2_TIME__beatsPerMinute),
                   timeSpeed = urids.map (LV2_TIME__speed), timeFrame = urids.map (LV2_TIME__frame),
                   timeBarBeat = urids.map (LV2_TIME__barBeat), timeBar = urids.map (LV2_TIME__bar),
                   timeBeatUnit = urids.map (LV2_TIME__beatUnit), timeBeatsPerBar = urids.map (LV2_TIME__beatsPerBar);

    // Activated once before the first run and deactivated after the last, so the plug-in's state
    // carries across all blocks of the file.
    lilv_instance_activate (instance);
    std::vector<float> output (2 * frames);
    // The last block may be short. For example, 1000 frames in blocks of 256 run as 256, 256, 256
    // and then 232.
    for (size_t start = 0; start < frames; start += (size_t) args.block)
    {
        const size_t n = std::min ((size_t) args.block, frames - start);

        // The messages of this block: the settings and the transport before
        // the first one only (the transport then runs on by itself).
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (control.data()),
                                   control.size() * sizeof (uint64_t));
        // The forge is set back to the start of the control buffer for every block. So each run
        // sees a fresh sequence, and every block after the first gets an empty one.
        LV2_Atom_Forge_Frame sequence;
        // Unit 0 gives the event times as frame offsets into the block. Every event here sits at
        // frame 0.
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        if (start == 0)
        {
            for (const auto& [id, value] : args.settings)
            {
                // The property is the plug-in URI, a colon and the ID, mapped to a URID. With URI
                // "urn:x" and ID "mix" it is "urn:x:mix".
                const std::string property = args.uri + ":" + id;
                LV2_Atom_Forge_Frame object;
                lv2_atom_forge_frame_time (&forge, 0);
                lv2_atom_forge_object (&forge, &object, 0, patchSet);
                lv2_atom_forge_key (&forge, patchProperty);
                lv2_atom_forge_urid (&forge, urids.map (property.c_str()));
                lv2_atom_forge_key (&forge, patchValue);
                lv2_atom_forge_float (&forge, value);
                lv2_atom_forge_pop (&forge, &object);
            }
            // Reports a rolling transport from the very start: frame 0, speed 1, the given tempo,
            // bar 0, beat 0, and four quarter-note beats to the bar.
            if (args.bpm > 0.0)
            {
                LV2_Atom_Forge_Frame object;
                lv2_atom_forge_frame_time (&forge, 0);
                lv2_atom_forge_object (&forge, &object, 0, timePosition);
                lv2_atom_forge_key (&forge, timeFrame);
                lv2_atom_forge_long (&forge, 0);
                lv2_atom_forge_key (&forge, timeSpeed);
                lv2_atom_forge_float (&forge, 1.0f);
                lv2_atom_forge_key (&forge, timeBpm);
                lv2_atom_forge_float (&forge, (float) args.bpm);
                lv2_atom_forge_key (&forge, timeBar);
                lv2_atom_forge_long (&forge, 0);
                lv2_atom_forge_key (&forge, timeBarBeat);
                lv2_atom_forge_float (&forge, 0.0f);
                lv2_atom_forge_key (&forge, timeBeatUnit);
                lv2_atom_forge_int (&forge, 4);
                lv2_atom_forge_key (&forge, timeBeatsPerBar);
                lv2_atom_forge_float (&forge, 4.0f);
                lv2_atom_forge_pop (&forge, &object);
            }
        }
        lv2_atom_forge_pop (&forge, &sequence);
        if (reinterpret_cast<LV2_Atom*> (control.data())->type != sequenceType)
            fail (1, "the control messages do not fit their buffer");
        // The notify port is reset every block to a Chunk whose size is all the space after its
        // header (32768 − 8 = 32760 bytes), telling the plug-in how much room it has. Nothing the
        // plug-in writes there is read.
        auto* out = reinterpret_cast<LV2_Atom*> (notify.data());
        *out = { (uint32_t) (notify.size() * sizeof (uint64_t) - sizeof (LV2_Atom)), chunkType };

        // Deinterleaves into the planar inputs: sample c of frame start + j goes to ins[c × block
        // + j]. With a block of 256, the right sample of frame 3 of the block lands at ins[259].
        for (size_t j = 0; j < n; ++j)
            for (size_t c = 0; c < 2; ++c)
                ins[c * (size_t) args.block + j] = input[2 * (start + j) + c];
        // n is below the block size only for the last block. The plug-in processes just n frames,
        // and only those are copied back.
        lilv_instance_run (instance, (uint32_t) n);
        for (size_t j = 0; j < n; ++j)
            for (size_t c = 0; c < 2; ++c)
                output[2 * (start + j) + c] = outs[c * (size_t) args.block + j];
    }
    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);

    // A failed open or a failed write leaves the stream in a failed state, so the single check
    // after flush covers both.
    std::ofstream outFile (args.outPath, std::ios::binary);
    outFile.write (reinterpret_cast<const char*> (output.data()), (std::streamsize) (output.size() * sizeof (float)));
    if (! outFile.flush())
        fail (1, "cannot write " + args.outPath);
    return 0;
}
