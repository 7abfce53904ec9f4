// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The fuzzer's way into the VST3 wrapper: the same input loaded through the
// wrapper's own state reader from a host stream that gives it in one read and
// from one that gives it in pieces, reporting a size right, wrong or not at
// all. Both must load the same.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vst3reader
{
void initialise();

// How a host's stream hands the bytes over: at most `piece` bytes per read;
// reporting 0: the right size, 1: half of it, 2: twice it, 3: none.
struct Stream
{
    int piece;
    int reporting;
};

// Chosen from the input's size, so that every input keeps its bytes for the
// loader and mutations of the length explore every kind of stream.
Stream streamFor (size_t size);

// Loads the bytes into one component in one read and into another through
// `stream`, then compares what both save. Returns an empty string when they
// agree, otherwise what differs.
std::string loadBothWays (const uint8_t* data, size_t size, Stream stream);
} // namespace vst3reader
