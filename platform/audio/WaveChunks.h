// The bytes of a WAVE file at given offsets, as its chunk walks read them: served from a block of the
// file read at a time, so that a walk over millions of small chunks costs a read per block, not a
// seek and a read per chunk (each a system call on a file). The media file reader and the library's
// WAVE decoders walk through it, each over its own stream.
#pragma once

#include <cstdint>
#include <cstring>

namespace Audio {

// Stream: bool Seek(std::int64_t offset) (true where the stream stands at that offset from its
// start), int Read(std::uint8_t* buffer, int size) (the bytes read, 0 or less at the end).
template <class Stream> class WaveBlockReader {
public:
    static constexpr int BlockBytes = 4096;

    explicit WaveBlockReader(Stream stream) : Source(stream) {}

    // The size bytes at the offset (at most a block); false where the stream ends before them. The
    // stream's position is left anywhere.
    bool ReadAt(std::int64_t at, std::uint8_t* out, int size) {
        if (size < 0 || size > BlockBytes || at < 0) return false;
        if (at < BlockStart || at - BlockStart > Held - size) {
            if (!Fill(at) || Held < size) return false;
        }
        std::memcpy(out, Block + (at - BlockStart), static_cast<std::size_t>(size));
        return true;
    }

private:
    bool Fill(std::int64_t at) {
        BlockStart = at;
        Held = 0;
        if (!Source.Seek(at)) return false;
        while (Held < BlockBytes) {
            const int read = Source.Read(Block + Held, BlockBytes - Held);
            if (read <= 0) break;
            Held += read;
        }
        return true;
    }

    Stream Source;
    std::uint8_t Block[BlockBytes];
    std::int64_t BlockStart = 0;
    int Held = 0; // bytes of the block read
};

} // namespace Audio
