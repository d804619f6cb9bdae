// The simple image files: BMP (read and write), DDS (read and write), TGA
// (read) and the raw "BGRA" and "DBIM" files (read). The decoders themselves
// are declared with the decoder chain in VaImageDecode.h; this header adds
// the two writers and the stream helpers the decoders share.
#pragma once

#include "VaFile.h"
#include "VaImage.h"
#include "VaImageDecode.h"
#include "VaMemory.h"

#include <climits>
#include <cstddef>
#include <cstdint>

namespace VaVor {

// Saves an 8-bit palette image as an 8-bit BMP and every other image as a
// 24-bit bottom-up BMP. 0, or -1 (one log line) on failure.
int SaveBaseImageAsBmp(const char16_t* path, BASEIMAGE* image);

// Saves uncompressed images as a DDS file: images holds one record per face
// and level in file order (face-major, each face's levels from the largest).
// 0, or -1 (one log line) on failure.
int SaveBaseImageAsDds(const char16_t* path, BASEIMAGE* images, int cubeFlag, int mipCount);

namespace ImageFileIo {

// Reads up to size bytes; the number of bytes delivered (item size 1, so a
// stream ending early reports exactly what it had).
inline std::size_t ReadBytes(DATA_STREAM* stream, void* buffer, std::size_t size) {
    if (size == 0) return 0;
    return stream->Table.Read(buffer, 1, size, stream->Data);
}

// True when all size bytes could be read.
inline bool ReadExactly(DATA_STREAM* stream, void* buffer, std::size_t size) {
    return ReadBytes(stream, buffer, size) == size;
}

// The stream's length, the position left at the start; -1 when unknown.
inline std::int64_t StreamLength(DATA_STREAM* stream) {
    if (stream->Table.Seek(stream->Data, 0, SeekFromEnd) != 0) return -1;
    const std::int64_t size = stream->Table.Tell(stream->Data);
    if (stream->Table.Seek(stream->Data, 0, SeekFromStart) != 0) return -1;
    return size;
}

// Width, height and pitch small enough that every size the image model derives
// from them (levels, blocks, six faces) stays inside its arithmetic.
inline bool SizesFitImageModel(std::int64_t width, std::int64_t height, std::int64_t pitch) {
    constexpr std::int64_t limit = 0x7FFFFFFF;
    return width > 0 && height > 0 && pitch >= 0 && width <= limit && height <= limit &&
           width * height <= limit && pitch * height <= limit;
}

// A MemAlloc block of a checked size, freed unless released to its new owner.
struct OwnedBytes {
    std::uint8_t* p = nullptr;
    ~OwnedBytes() {
        if (p != nullptr) MemFree(p);
    }
    // False for a size of 0 or less, above INT_MAX, or when the block cannot be had.
    bool Alloc(long long size, bool zero = false) {
        if (size <= 0 || size > INT_MAX) return false;
        p = static_cast<std::uint8_t*>(zero ? VA_MEMALLOC_ZERO(static_cast<std::size_t>(size))
                                            : VA_MEMALLOC(static_cast<std::size_t>(size)));
        return p != nullptr;
    }
    std::uint8_t* Release() {
        std::uint8_t* q = p;
        p = nullptr;
        return q;
    }
};

} // namespace ImageFileIo

} // namespace VaVor
