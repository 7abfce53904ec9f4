// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A host's side of a VST3 state: a stream over bytes in memory that gives at
// most `piece` bytes per read, as streams backed by files, sockets or a
// host's own chunked storage may, and reports the size it is told to report,
// right or wrong, or offers no ISizeableStream at all. Writes go in at the
// position (for getState). Include after the VST3 SDK's headers.

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace morvane
{
class HostStream final : public Steinberg::IBStream, public Steinberg::ISizeableStream
{
public:
    using int32 = Steinberg::int32;
    using int64 = Steinberg::int64;

    HostStream() = default;
    HostStream (std::vector<char> data, int32 pieceIn, std::optional<int64> reported)
        : bytes (std::move (data)), piece (std::max<int32> (1, pieceIn)), reportedSize (reported)
    {
    }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
    {
        using Steinberg::FUnknownPrivate::iidEqual;
        if (iidEqual (iid, Steinberg::IBStream::iid) || iidEqual (iid, Steinberg::FUnknown::iid))
            *obj = static_cast<Steinberg::IBStream*> (this);
        else if (reportedSize.has_value() && iidEqual (iid, Steinberg::ISizeableStream::iid))
            *obj = static_cast<Steinberg::ISizeableStream*> (this);
        else
        {
            *obj = nullptr;
            return Steinberg::kNoInterface;
        }
        addRef();
        return Steinberg::kResultOk;
    }

    // Lives on its host's stack: counted, never deleted.
    Steinberg::uint32 PLUGIN_API addRef() override { return (Steinberg::uint32) ++references; }
    Steinberg::uint32 PLUGIN_API release() override { return (Steinberg::uint32) --references; }

    Steinberg::tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        ++reads;
        const auto left = (int64) bytes.size() - position;
        const auto n = (int32) std::max<int64> (0, std::min<int64> ({ (int64) numBytes, (int64) piece, left }));
        if (n > 0)
            std::memcpy (buffer, bytes.data() + position, (size_t) n);
        position += n;
        if (numBytesRead != nullptr)
            *numBytesRead = n;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0 || (numBytes > 0 && buffer == nullptr))
            return Steinberg::kInvalidArgument;
        const auto end = (size_t) position + (size_t) numBytes;
        if (end > bytes.size())
            bytes.resize (end);
        if (numBytes > 0)
            std::memcpy (bytes.data() + position, buffer, (size_t) numBytes);
        position = (int64) end;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (int64) bytes.size();
        if (base + pos < 0)
            return Steinberg::kInvalidArgument;
        position = base + pos;
        if (result != nullptr)
            *result = position;
        return Steinberg::kResultTrue;
    }

    Steinberg::tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos == nullptr)
            return Steinberg::kInvalidArgument;
        *pos = position;
        return Steinberg::kResultTrue;
    }

    Steinberg::tresult PLUGIN_API getStreamSize (int64& size) override
    {
        size = reportedSize.value_or (0);
        return Steinberg::kResultTrue;
    }
    Steinberg::tresult PLUGIN_API setStreamSize (int64) override { return Steinberg::kNotImplemented; }

    std::vector<char> bytes;
    int reads = 0;
    int references = 0;

private:
    int64 position = 0;
    int32 piece = std::numeric_limits<int32>::max();
    std::optional<int64> reportedSize;
};
} // namespace morvane
