// The bytes of a WAVE file at given offsets, as its chunk walks read them: served from a block of the
// file read at a time, so that a walk over millions of small chunks costs a read per block, not a
// seek and a read per chunk (each a system call on a file). The media file reader and the library's
// WAVE decoders walk through it, each over its own stream, and step from chunk to chunk by one rule
// (NextWaveChunkAt).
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

// Whether 8 bytes at offset `at` of a stream of `length` bytes read as a chunk header: an id of four
// printable characters and a (little-endian) body size that the stream holds.
inline bool IsWaveChunkHeader(const std::uint8_t* header, std::int64_t at, std::int64_t length) {
    for (int i = 0; i < 4; ++i)
        if (header[i] < 0x20 || header[i] > 0x7E) return false;
    const std::uint32_t size =
        static_cast<std::uint32_t>(header[4]) | static_cast<std::uint32_t>(header[5]) << 8 |
        static_cast<std::uint32_t>(header[6]) << 16 | static_cast<std::uint32_t>(header[7]) << 24;
    return length - at - 8 >= static_cast<std::int64_t>(size);
}

// Where the chunk after one of bodySize bytes whose body ends at bodyEnd begins, in a stream of length
// bytes. After an even-sized body the next chunk follows at once. After an odd-sized one a well-formed
// file has a pad byte, but some writers put none, so the next chunk is looked for at both places: the
// chunk the walk looks for (wanted, where given) at either place; else the one place whose bytes read
// as a chunk header (a zero pad byte never begins one); else, where both or neither do, after the pad
// byte. The caller reads what stands there (it may be past the end).
template <class Stream>
std::int64_t NextWaveChunkAt(WaveBlockReader<Stream>& reader, std::int64_t bodyEnd, std::uint64_t bodySize,
                             std::int64_t length, const char* wanted = nullptr) {
    if ((bodySize & 1) == 0) return bodyEnd;
    const std::int64_t padded = bodyEnd + 1;
    std::uint8_t unpaddedHeader[8], paddedHeader[8];
    const bool unpaddedRead = reader.ReadAt(bodyEnd, unpaddedHeader, 8);
    const bool paddedRead = reader.ReadAt(padded, paddedHeader, 8);
    if (wanted != nullptr) {
        if (paddedRead && std::memcmp(paddedHeader, wanted, 4) == 0) return padded;
        if (unpaddedRead && std::memcmp(unpaddedHeader, wanted, 4) == 0) return bodyEnd;
    }
    const bool unpadded = unpaddedRead && IsWaveChunkHeader(unpaddedHeader, bodyEnd, length);
    return unpadded && !(paddedRead && IsWaveChunkHeader(paddedHeader, padded, length)) ? bodyEnd : padded;
}

} // namespace Audio
