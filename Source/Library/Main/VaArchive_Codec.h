// The archive layer's two compression formats (a byte-oriented LZ format and a
// static Huffman format over bytes) with their encoders, and the CRC-32 that
// derives archive keys. Decoders check every size and offset of their input:
// a damaged stream gives -1, never a read or write outside the buffers.
#pragma once

#include "VaCommon.h"

namespace VaVor {

// The standard CRC-32 (reflected polynomial 0xEDB88320, initial value all
// ones, final complement).
std::uint32_t ComputeCrc32(const void* data, std::size_t size);

// ---- LZ ----

// Size of the LZ stream header: decoded size, coded size, escape byte.
constexpr std::size_t ArchiveLzHeaderSize = 9;

// Decodes an LZ stream of codedSize bytes. With a null output only the header
// is read and the decoded size N is returned; otherwise outputSize must be at
// least N and exactly N bytes are written. Returns N, or -1 for a damaged or
// truncated stream.
std::int64_t DecodeArchiveLz(const void* coded, std::size_t codedSize, void* output, std::size_t outputSize);

// The most bytes a valid LZ stream of codedSize bytes can decode to (a
// four-byte match token yields at most 8,195 bytes): a bound for callers that
// check a claimed size before they allocate.
constexpr std::uint64_t GetArchiveLzMaxDecodedSize(std::uint64_t codedSize) {
    return codedSize * 2049;
}

// The largest LZ stream that EncodeArchiveLz can produce for size bytes.
std::size_t GetArchiveLzBound(std::size_t size);

// Encodes size bytes into an LZ stream (at most GetArchiveLzBound(size) bytes).
// Returns the coded size, or -1 when the output is too small, the input is
// larger than the format's 32-bit sizes allow, or memory cannot be had.
std::int64_t EncodeArchiveLz(const void* source, std::size_t size, void* output, std::size_t outputSize);

// ---- Huffman ----

// The header's bit reader: most significant bit first, never past Size bytes.
struct HUFFMAN_BIT_READER {
    const std::uint8_t* Data;
    std::uint64_t Size;
    std::uint64_t BytePosition;
    int BitPosition;
    int Overrun; // set when a read wanted bits past the end (they read as 0)
};

// Reads count (0 ... 64) bits; count 0 gives 0.
std::uint64_t ReadHuffmanBits(HUFFMAN_BIT_READER* reader, int count);

// Decodes a Huffman block of blockSize bytes. With a null output only the
// header is read and the decoded size N is returned; otherwise outputSize must
// be at least N. Returns N, or -1 for a damaged or truncated block.
std::int64_t DecodeArchiveHuffman(const void* block, std::size_t blockSize, void* output,
                                  std::size_t outputSize);

// Encodes size bytes into a Huffman block. With a null output returns the
// block's size; otherwise writes it when outputSize suffices. Returns the block
// size, or -1 when the output is too small.
std::int64_t EncodeArchiveHuffman(const void* source, std::size_t size, void* output, std::size_t outputSize);

} // namespace VaVor
