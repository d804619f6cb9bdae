// Test support shared by the drawing tests of both Direct3D back ends: the untextured 2D vertex
// (position, rhw, colour: 20 bytes) and the image vertex (with the image's and the blend graph's
// texture coordinates: 40 bytes) as they read back from a batch or a draw, and the record of a
// hardware graph made by hand with its draw pieces laid out as the graph textures lay them out.
#pragma once

#include "VaGraphics.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

namespace D3DDrawTest {

struct Vertex {
    float X, Y, Z, Rhw;
    std::uint32_t Diffuse;
    bool operator==(const Vertex&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Vertex& v) {
    return out << "(" << v.X << ", " << v.Y << ", " << v.Z << ", " << v.Rhw << ", 0x" << std::hex << v.Diffuse
               << std::dec << ")";
}

// The first `count` vertices of 20 bytes at `bytes`.
inline std::vector<Vertex> AsVertices(const void* bytes, int count) {
    std::vector<Vertex> out(static_cast<std::size_t>(std::max(count, 0)));
    if (count > 0) std::memcpy(out.data(), bytes, static_cast<std::size_t>(count) * 20);
    return out;
}

// Vertices at the given positions with rhw 1, one colour and one z.
inline std::vector<Vertex> At(const std::vector<std::pair<float, float>>& xy, std::uint32_t diffuse,
                              float z = 0.0f) {
    std::vector<Vertex> out;
    for (const auto& [x, y] : xy) out.push_back({x, y, z, 1.0f, diffuse});
    return out;
}

struct ImageVertex {
    float X, Y, Z, Rhw;
    std::uint32_t Diffuse;
    float U, V, BU, BV;
};

// One piece of a test graph: its rectangle in the graph and the size of its texture.
struct PieceSpec {
    int X, Y, W, H, TextureW, TextureH;
};

// A hardware graph's record made by hand: one draw piece per piece, its corners in the graph's
// coordinates with texture coordinates in the piece's texture, over the texture piece whose
// platform slot `slot(i)` gives.
class TestGraphRecord {
public:
    VaVor::GRAPHREC* get() { return reinterpret_cast<VaVor::GRAPHREC*>(record_.get()); }
    VaVor::GRAPHTEX image{};
    std::vector<VaVor::GRAPHTEXPIECE> pieces;

protected:
    template <class Slot> void Lay(int width, int height, const std::vector<PieceSpec>& specs, Slot slot) {
        using namespace VaVor;
        const std::size_t bytes =
            sizeof(GRAPHREC) + std::max<int>(0, static_cast<int>(specs.size()) - 4) * sizeof(GRAPHDRAWPIECE);
        record_.reset(
            new std::max_align_t[(bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)]());
        GRAPHREC* g = get();
        g->Image = &image;
        g->Width = width, g->Height = height;
        g->WidthF = static_cast<float>(width), g->HeightF = static_cast<float>(height);
        g->DrawPieceCount = static_cast<int>(specs.size());
        image.Desc.Byte[TexHardware] = 1;
        image.Width = width, image.Height = height;
        pieces.resize(specs.size());
        for (std::size_t i = 0; i < specs.size(); ++i) {
            const PieceSpec& s = specs[i];
            pieces[i] = GRAPHTEXPIECE{slot(i), s.X, s.Y, s.W, s.H, s.TextureW, s.TextureH};
            GRAPHDRAWPIECE& d = GraphDrawPieces(g)[i];
            const float tw = static_cast<float>(s.TextureW), th = static_cast<float>(s.TextureH);
            const int cx[4] = {0, s.W, 0, s.W}, cy[4] = {0, 0, s.H, s.H};
            for (int k = 0; k < 4; ++k) {
                const float x = static_cast<float>(s.X + cx[k]), y = static_cast<float>(s.Y + cy[k]);
                d.Vertex[k] = GRAPHDRAWVERTEX{x, y, cx[k] / tw, cy[k] / th};
                d.DiagonalSide[k] = x / width + y / height <= 1.0f ? 1 : 0;
            }
            d.Width = s.W, d.Height = s.H;
            d.Piece = &pieces[i];
        }
    }

private:
    std::unique_ptr<std::max_align_t[]> record_;
};

} // namespace D3DDrawTest
