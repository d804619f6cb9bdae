// Helpers for the software image tests: an owned BASEIMAGE and pixel access.
#pragma once

#include "VaImage.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace VaVorTest {

// A BASEIMAGE released with FreeBaseImage when the test ends.
struct OwnedImage {
    VaVor::BASEIMAGE image{};
    OwnedImage() = default;
    OwnedImage(const OwnedImage&) = delete;
    OwnedImage& operator=(const OwnedImage&) = delete;
    ~OwnedImage() { VaVor::FreeBaseImage(&image); }
    VaVor::BASEIMAGE* operator->() { return &image; }
    VaVor::BASEIMAGE* get() { return &image; }
    std::uint8_t* Row(int y) { return static_cast<std::uint8_t*>(image.Pixels) + y * image.Pitch; }
    std::uint32_t Get32(int x, int y) {
        std::uint32_t v;
        std::memcpy(&v, Row(y) + 4 * x, 4);
        return v;
    }
    void Set32(int x, int y, std::uint32_t v) { std::memcpy(Row(y) + 4 * x, &v, 4); }
    void Fill(std::uint8_t byte) {
        std::memset(image.Pixels, byte, static_cast<std::size_t>(image.Pitch) * image.Height);
    }
};

inline VaVor::COLORFORMAT MaskFormat(int depth, std::uint32_t r, std::uint32_t g, std::uint32_t b,
                                     std::uint32_t a) {
    VaVor::COLORFORMAT f{};
    VaVor::BuildColorFormatFromMasks(&f, depth, r, g, b, a, 0, 0, 0);
    return f;
}

inline VaVor::COLORFORMAT ChannelFormat(int channels, int bits, int isFloat) {
    VaVor::COLORFORMAT f{};
    VaVor::BuildColorFormatFromMasks(&f, 0, 0, 0, 0, 0, channels, bits, isFloat);
    return f;
}

// The image module's tables; starting twice is harmless here.
inline void EnsureImageModule() {
    VaVor::StartBaseImageModule();
}

} // namespace VaVorTest
