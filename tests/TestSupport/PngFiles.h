#pragma once

// Pictures written as PNG files with libpng (not with the library's own codecs), for tests and
// benchmarks that need image files.

#include <png.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace TestSupport {

// Writes width x height A8R8G8B8 pixels (0xAARRGGBB, row after row) as an RGBA PNG; false when
// it cannot.
inline bool WriteArgbPng(const std::string& path, int width, int height, const std::uint32_t* pixels) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_BGRA; // a little-endian 0xAARRGGBB is B, G, R, A in memory
    return png_image_write_to_file(&image, path.c_str(), 0, pixels, 0, nullptr) != 0;
}

// The same with pixel (x, y) given by colour.
inline bool WriteArgbPng(const std::string& path, int width, int height,
                         const std::function<std::uint32_t(int, int)>& colour) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels[static_cast<std::size_t>(y) * width + x] = colour(x, y);
    return WriteArgbPng(path, width, height, pixels.data());
}

} // namespace TestSupport
