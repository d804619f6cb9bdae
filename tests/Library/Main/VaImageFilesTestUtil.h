// Helpers for the image-file tests: files built byte by byte, decoding a byte
// vector through a memory stream, and sweeps over damaged copies of a file.
#pragma once

#include "VaImageFiles.h"
#include "VaImageTestUtil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace VaVorTest {

using Bytes = std::vector<std::uint8_t>;

// Little-endian pieces appended to a file under construction.
struct ByteWriter {
    Bytes bytes;
    ByteWriter& U8(unsigned v) {
        bytes.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    ByteWriter& U16(unsigned v) { return U8(v & 0xFF).U8((v >> 8) & 0xFF); }
    ByteWriter& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
    ByteWriter& Text(const char* s) {
        while (*s) U8(static_cast<std::uint8_t>(*s++));
        return *this;
    }
    ByteWriter& Raw(const Bytes& b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    ByteWriter& Zeros(std::size_t n) {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }
    std::size_t Size() const { return bytes.size(); }
};

// Runs one decoder over the bytes through a memory stream.
inline int DecodeBytes(VaVor::ImageLoaderProc decoder, const Bytes& bytes, VaVor::BASEIMAGE* image,
                       int headerOnly = 0) {
    VaVor::MEMORY_STREAM* memory = VaVor::CreateMemoryStream(bytes.empty() ? nullptr : bytes.data(),
                                                             static_cast<std::uint32_t>(bytes.size()));
    VaVor::DATA_STREAM stream{{VaVor::MemoryStreamTell, VaVor::MemoryStreamSeek, VaVor::MemoryStreamRead,
                               VaVor::MemoryStreamEof, VaVor::MemoryStreamIdleCheck,
                               VaVor::MemoryStreamClose},
                              memory};
    *image = VaVor::BASEIMAGE{};
    const int result = decoder(&stream, image, headerOnly);
    VaVor::MemoryStreamClose(memory);
    return result;
}

// Reads every byte the image model says the decoded image holds, so that the
// sanitizer sees a pixel buffer that is too short.
inline unsigned TouchAllPixels(const VaVor::BASEIMAGE& image) {
    const int size = VaVor::ComputeBaseImageByteSize(&image);
    EXPECT_GE(size, 0);
    EXPECT_NE(image.Pixels, nullptr);
    unsigned sum = 0;
    if (image.Pixels == nullptr) return 0;
    const auto* p = static_cast<const std::uint8_t*>(image.Pixels);
    for (int i = 0; i < size; ++i) sum += p[i];
    return sum;
}

// Every shorter copy of the file is refused when it is shorter than
// refuseBelow bytes; any that decodes has a complete pixel buffer.
inline void ExpectTruncationsHandled(VaVor::ImageLoaderProc decoder, const Bytes& file,
                                     std::size_t refuseBelow) {
    for (std::size_t length = 0; length < file.size(); ++length) {
        const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
        OwnedImage image;
        const int result = DecodeBytes(decoder, cut, image.get());
        if (length < refuseBelow) {
            EXPECT_NE(result, 0) << "length " << length;
        }
        if (result == 0) TouchAllPixels(image.image);
    }
}

// Every single byte flipped (two patterns): refused or decoded whole, never a fault.
inline void ExpectFlippedBytesHandled(VaVor::ImageLoaderProc decoder, const Bytes& file) {
    for (std::size_t at = 0; at < file.size(); ++at) {
        for (std::uint8_t pattern : {std::uint8_t{0xFF}, std::uint8_t{0x80}}) {
            Bytes damaged = file;
            damaged[at] ^= pattern;
            OwnedImage image;
            if (DecodeBytes(decoder, damaged, image.get()) == 0) TouchAllPixels(image.image);
        }
    }
}

inline std::uint32_t Pixel24(const VaVor::BASEIMAGE& image, int x, int y) {
    const auto* p = static_cast<const std::uint8_t*>(image.Pixels) + y * image.Pitch + 3 * x;
    return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
}
inline std::uint32_t Pixel32(const VaVor::BASEIMAGE& image, int x, int y) {
    const auto* p = static_cast<const std::uint8_t*>(image.Pixels) + y * image.Pitch + 4 * x;
    return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint32_t Pixel16(const VaVor::BASEIMAGE& image, int x, int y) {
    const auto* p = static_cast<const std::uint8_t*>(image.Pixels) + y * image.Pitch + 2 * x;
    return static_cast<std::uint32_t>(p[0] | p[1] << 8);
}
inline std::uint8_t Pixel8(const VaVor::BASEIMAGE& image, int x, int y) {
    return static_cast<const std::uint8_t*>(image.Pixels)[y * image.Pitch + x];
}

} // namespace VaVorTest
