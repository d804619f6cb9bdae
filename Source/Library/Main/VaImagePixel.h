// Small pixel helpers shared by the software image sources: reading and
// writing pixel values of 1 to 4 bytes and palette entries as 32-bit values.
#pragma once

#include "VaImage.h"

namespace VaVor::PixelIo {

inline std::uint32_t Load16(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0] | p[1] << 8);
}
inline std::uint32_t Load24(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16;
}
inline std::uint32_t Load32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline void Store16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Store24(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
}
inline void Store32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// A palette entry read as a little-endian 32-bit value: blue in the low byte.
inline std::uint32_t PaletteValue(const COLORFORMAT& f, unsigned index) {
    const PALETTEENTRY& e = f.Palette[index & 0xFF];
    return static_cast<std::uint32_t>(e.Blue) | static_cast<std::uint32_t>(e.Green) << 8 |
           static_cast<std::uint32_t>(e.Red) << 16 | static_cast<std::uint32_t>(e.Alpha) << 24;
}

// A pixel value of 1 to 4 bytes (other sizes read as 0).
inline std::uint32_t LoadBytes(const std::uint8_t* p, int bytes) {
    switch (bytes) {
    case 1:
        return p[0];
    case 2:
        return Load16(p);
    case 3:
        return Load24(p);
    case 4:
        return Load32(p);
    default:
        return 0;
    }
}

// Writes the low 1 to 4 bytes of a value (other sizes write nothing).
inline void StoreBytes(std::uint8_t* p, int bytes, std::uint32_t v) {
    switch (bytes) {
    case 1:
        p[0] = static_cast<std::uint8_t>(v);
        break;
    case 2:
        Store16(p, v);
        break;
    case 3:
        Store24(p, v);
        break;
    case 4:
        Store32(p, v);
        break;
    default:
        break;
    }
}

// All ones in the low `width` bits.
inline std::uint32_t LowBits(int width) {
    return width >= 32 ? 0xFFFFFFFFu : width <= 0 ? 0u : (1u << width) - 1u;
}

} // namespace VaVor::PixelIo
