#pragma once

// Art of the frame benchmarks: A8R8G8B8 pixels made by a function, loaded as a library graph for
// our side and as a premultiplied pixman image for pixman's side of the same composition.

#include "VaGraphics.h"
#include "VaImage.h"

#include <pixman.h>

#include <cstdint>
#include <cstring>
#include <vector>

struct Art {
    int Width, Height;
    std::vector<std::uint32_t> Pixels; // A8R8G8B8
};

template <class Fn> Art MakeArt(int w, int h, Fn pixel) {
    Art art{w, h, std::vector<std::uint32_t>(static_cast<std::size_t>(w) * h)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) art.Pixels[static_cast<std::size_t>(y) * w + x] = pixel(x, y);
    return art;
}

inline int LoadGraph(const Art& art) {
    VaVor::BASEIMAGE image;
    VaVor::AllocArgb8BaseImage(art.Width, art.Height, &image);
    for (int y = 0; y < art.Height; ++y)
        std::memcpy(static_cast<unsigned char*>(image.Pixels) + y * image.Pitch,
                    &art.Pixels[static_cast<std::size_t>(y) * art.Width],
                    static_cast<std::size_t>(art.Width) * 4);
    const int graph = VaVor::LoadGraphFromBaseImage(&image, nullptr, 1, 0);
    VaVor::FreeBaseImage(&image);
    return graph;
}

// The art premultiplied into the given buffer, as a pixman a8r8g8b8 image over it.
inline pixman_image_t* PixmanArt(const Art& art, std::vector<std::uint32_t>& premultiplied) {
    premultiplied = art.Pixels;
    for (std::uint32_t& p : premultiplied) {
        const std::uint32_t a = p >> 24;
        const std::uint32_t r = (p >> 16 & 255) * a / 255, g = (p >> 8 & 255) * a / 255,
                            b = (p & 255) * a / 255;
        p = a << 24 | r << 16 | g << 8 | b;
    }
    return pixman_image_create_bits(PIXMAN_a8r8g8b8, art.Width, art.Height, premultiplied.data(),
                                    art.Width * 4);
}
