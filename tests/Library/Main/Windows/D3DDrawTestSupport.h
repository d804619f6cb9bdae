// Test support shared by the drawing tests of both Direct3D back ends: the untextured 2D vertex
// (position, rhw, colour: 20 bytes) and the image vertex (with the image's and the blend graph's
// texture coordinates: 40 bytes) as they read back from a batch or a draw, the record of a
// hardware graph made by hand with its draw pieces laid out as the graph textures lay them out, and
// the checks of image vertices placed where the software renderer takes its texels.
#pragma once

#include "VaGraphics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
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

// A filled triangle drawn as the software renderer fills it, as a triangle list: every vertex one of
// the corners of `hull` (a convex polygon, in order), the triangles turning as `turn` says (its sign)
// and together as large as the hull.
inline void ExpectFilledHull(const std::vector<Vertex>& vertices,
                             const std::vector<std::pair<float, float>>& hull, double turn,
                             const std::string& what) {
    ASSERT_EQ(vertices.size(), 3 * (hull.size() - 2)) << what;
    const auto cross = [](const Vertex& a, const Vertex& b, const Vertex& c) {
        return (static_cast<double>(b.X) - a.X) * (static_cast<double>(c.Y) - a.Y) -
               (static_cast<double>(b.Y) - a.Y) * (static_cast<double>(c.X) - a.X);
    };
    double area = 0.0;
    for (std::size_t t = 0; t < vertices.size(); t += 3) {
        const double c = cross(vertices[t], vertices[t + 1], vertices[t + 2]);
        EXPECT_GT(c * turn, 0.0) << what << " triangle " << t / 3;
        area += std::fabs(c) / 2;
    }
    for (const Vertex& v : vertices) {
        const bool corner = std::any_of(hull.begin(), hull.end(), [&](const std::pair<float, float>& h) {
            return std::fabs(v.X - h.first) < 1e-5 && std::fabs(v.Y - h.second) < 1e-5;
        });
        EXPECT_TRUE(corner) << what << ": " << v;
    }
    double hullArea = 0.0;
    for (std::size_t i = 0; i < hull.size(); ++i) {
        const auto& a = hull[i];
        const auto& b = hull[(i + 1) % hull.size()];
        hullArea += static_cast<double>(a.first) * b.second - static_cast<double>(b.first) * a.second;
    }
    EXPECT_NEAR(area, std::fabs(hullArea) / 2, 1e-3) << what;
}

// ---- Image vertices placed by the software renderer's texel maps ----

// An affine map from the graphics core's pixel coordinates (pixel (x, y) has its top-left corner at
// (x, y), where the software renderer samples) to the graph's texel coordinates.
struct TexelModel {
    double U0, Ux, Uy, V0, Vx, Vy;
    double U(double x, double y) const { return U0 + Ux * x + Uy * y; }
    double V(double x, double y) const { return V0 + Vx * x + Vy * y; }
};

// The map of a textured triangle: its three corners (x, y) take texels (u, v).
inline TexelModel ThroughCorners(const double (&corner)[3][4]) {
    const double x1 = corner[1][0] - corner[0][0], y1 = corner[1][1] - corner[0][1];
    const double x2 = corner[2][0] - corner[0][0], y2 = corner[2][1] - corner[0][1];
    const double d = x1 * y2 - x2 * y1;
    const auto solve = [&](int k, double& c0, double& cx, double& cy) {
        const double a1 = corner[1][k] - corner[0][k], a2 = corner[2][k] - corner[0][k];
        cx = (a1 * y2 - a2 * y1) / d;
        cy = (a2 * x1 - a1 * x2) / d;
        c0 = corner[0][k] - cx * corner[0][0] - cy * corner[0][1];
    };
    TexelModel m{};
    solve(2, m.U0, m.Ux, m.Uy);
    solve(3, m.V0, m.Vx, m.Vy);
    return m;
}

// The smallest box that holds the vertices.
struct VertexBox {
    float Left, Top, Right, Bottom;
};
inline VertexBox BoxOf(const std::vector<ImageVertex>& vertices) {
    VertexBox b{vertices.empty() ? 0.0f : vertices[0].X, vertices.empty() ? 0.0f : vertices[0].Y,
                vertices.empty() ? 0.0f : vertices[0].X, vertices.empty() ? 0.0f : vertices[0].Y};
    for (const ImageVertex& v : vertices) {
        b.Left = std::min(b.Left, v.X), b.Right = std::max(b.Right, v.X);
        b.Top = std::min(b.Top, v.Y), b.Bottom = std::max(b.Bottom, v.Y);
    }
    return b;
}
inline void ExpectBox(const std::vector<ImageVertex>& vertices, float left, float top, float right,
                      float bottom, const std::string& what) {
    ASSERT_FALSE(vertices.empty()) << what;
    const VertexBox b = BoxOf(vertices);
    EXPECT_NEAR(b.Left, left, 1e-4) << what;
    EXPECT_NEAR(b.Top, top, 1e-4) << what;
    EXPECT_NEAR(b.Right, right, 1e-4) << what;
    EXPECT_NEAR(b.Bottom, bottom, 1e-4) << what;
}

// Every vertex carries the texel the model gives at its pixel coordinates (the device's position less
// `shift`), in the texture of a piece at (pieceX, pieceY) of the graph, tw x th texels: within a
// thousandth of a texel, which leaves room for the lean of a tie.
inline void ExpectTexelsOnModel(const std::vector<ImageVertex>& vertices, const TexelModel& model,
                                float shift, float pieceX, float pieceY, float tw, float th,
                                const std::string& what) {
    ASSERT_FALSE(vertices.empty()) << what;
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        const ImageVertex& v = vertices[i];
        const double x = v.X - shift, y = v.Y - shift;
        EXPECT_NEAR(v.U * tw + pieceX, model.U(x, y), 1e-3) << what << " vertex " << i;
        EXPECT_NEAR(v.V * th + pieceY, model.V(x, y), 1e-3) << what << " vertex " << i;
    }
}

// The triangles of a draw (three vertices each), each wholly on one of two models (the two triangles
// of a quadrilateral, pieces of one graph whose texture is tw x th texels at the graph's origin).
inline void ExpectTrianglesOnModels(const std::vector<ImageVertex>& vertices, const TexelModel& a,
                                    const TexelModel& b, float shift, float tw, float th,
                                    const std::string& what) {
    ASSERT_EQ(vertices.size() % 3, 0u) << what;
    for (std::size_t t = 0; t < vertices.size(); t += 3) {
        const auto on = [&](const TexelModel& m) {
            for (std::size_t k = t; k < t + 3; ++k) {
                const ImageVertex& v = vertices[k];
                const double x = v.X - shift, y = v.Y - shift;
                if (std::fabs(v.U * tw - m.U(x, y)) > 1e-3 || std::fabs(v.V * th - m.V(x, y)) > 1e-3)
                    return false;
            }
            return true;
        };
        EXPECT_TRUE(on(a) || on(b)) << what << " triangle " << t / 3;
    }
}

// The pictures of the filter tests: width x height pixels (0xAARRGGBB) with every alpha, varied
// colours and some pixels fully transparent or opaque.
inline std::vector<std::uint32_t> FilterTestPicture(int width, int height) {
    std::vector<std::uint32_t> out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t r = (x * 37 + y * 11) & 255, g = (x * 5 + y * 29 + 50) & 255,
                                b = (x * x + y * 3) & 255;
            std::uint32_t a = (x * 13 + y * 7 + 30) & 255;
            if ((x + y) % 9 == 0) a = 255;
            if ((x * y) % 23 == 5) a = 0;
            out.push_back(a << 24 | r << 16 | g << 8 | b);
        }
    return out;
}

// A colour filter run both ways (premultiplied or not) for the filter tests, with the largest
// channel difference it may show against the software filter.
struct FilterKindCase {
    const char* Name;
    int Tolerance;
    std::function<int(int source, int dest, int pma)> Run;
};

} // namespace D3DDrawTest
