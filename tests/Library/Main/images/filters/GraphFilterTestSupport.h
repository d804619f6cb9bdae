// Test support for the graph filters: ARGB graphs made from pixel functions, their
// pixels read back as A8R8G8B8 values (through the graphics core, not through the
// filters' own reader), a varied test picture with the alpha values that matter,
// and the premultiply rules written out for the models.
#pragma once

#include "../../VaGraphicsTestSupport.h"
#include "images/filters/GraphFilter.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace GraphFilterTest {

using namespace VaVor;
using VaGraphicsTest::GraphicsTest;

// An A8R8G8B8 picture, top-down.
struct Argb {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint32_t> Pixels;
    std::uint32_t At(int x, int y) const { return Pixels[static_cast<std::size_t>(y) * Width + x]; }
};

inline std::uint32_t Pack(int a, int r, int g, int b) {
    return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(r) << 16 |
           static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b);
}
inline int A(std::uint32_t p) {
    return static_cast<int>(p >> 24);
}
inline int R(std::uint32_t p) {
    return static_cast<int>(p >> 16 & 0xFF);
}
inline int G(std::uint32_t p) {
    return static_cast<int>(p >> 8 & 0xFF);
}
inline int B(std::uint32_t p) {
    return static_cast<int>(p & 0xFF);
}

// The premultiply rules, written out: floor(c * a / 255), and 0 or min(255, floor(c * 255 / a)).
inline int Premul(int c, int a) {
    return c * a / 255;
}
inline int Unpremul(int c, int a) {
    return a == 0 ? 0 : std::min(255, c * 255 / a);
}

// Pixels of a deterministic mix: random colours, every fourth pixel opaque, some fully
// transparent, plus pure black, white and grey.
inline std::uint32_t VariedPixel(int x, int y) {
    std::uint32_t s = static_cast<std::uint32_t>(x * 7919 + y * 104729 + 12345);
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    switch ((x + 3 * y) % 11) {
    case 0:
        return Pack(255, 0, 0, 0);
    case 1:
        return Pack(255, 255, 255, 255);
    case 2:
        return Pack(255, 128, 128, 128);
    case 3:
        return Pack(0, R(s), G(s), B(s));
    case 4:
    case 5:
        return s | 0xFF000000u;
    default:
        return s;
    }
}

inline Argb ReadArgbOf(int graph);

class FilterTest : public GraphicsTest {
public:
    using GraphicsTest::MakePatternGraph;
    using GraphicsTest::ReadGraph;
    static int MakeArgbGraph(int width, int height, std::uint32_t (*pixel)(int, int)) {
        return MakePatternGraph(width, height, true, [pixel](int x, int y) { return pixel(x, y); });
    }
    template <class Fn> static int MakeArgbGraphFn(int width, int height, Fn pixel) {
        return MakePatternGraph(width, height, true, pixel);
    }
    static int MakeFilled(int width, int height, std::uint32_t value) {
        return MakePatternGraph(width, height, true, [value](int, int) { return value; });
    }
    // The pixels of a graph as A8R8G8B8 values.
    static Argb ReadArgb(int graph) { return ReadArgbOf(graph); }
};

inline Argb ReadArgbOf(int graph) {
    VaGraphicsTest::Picture picture = VaGraphicsTest::ReadGraphPixels(graph, true);
    return Argb{picture.Width, picture.Height, std::move(picture.Pixels)};
}

} // namespace GraphFilterTest
