// Test support shared by the drawing tests of both Direct3D back ends: the untextured 2D vertex
// (position, rhw, colour: 20 bytes) and the image vertex (with the image's and the blend graph's
// texture coordinates: 40 bytes) as they read back from a batch or a draw, the record of a
// hardware graph made by hand with its draw pieces laid out as the graph textures lay them out, the
// checks of image vertices placed where the software renderer takes its texels, and a model of the
// pixels that stepped run quads draw, to hold against the software renderer's.
#pragma once

#include "VaBase.h"
#include "VaGraphics.h"
#include "VaSoftImage.h"
#include "platform/d3d/TexelSteppings.h"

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

// ---- Stepped run quads against the software renderer's pixels ----

// The value of graph texel (x, y) in these tests: opaque, none black, every texel its own.
inline std::uint32_t TexelId(int x, int y) {
    return 0xFF800000u | static_cast<std::uint32_t>(y & 0x3FF) << 10 | static_cast<std::uint32_t>(x & 0x3FF);
}
inline bool TexelIdIn(std::uint32_t id, const PieceSpec& piece) {
    const int x = static_cast<int>(id & 0x3FF), y = static_cast<int>(id >> 10 & 0x3FF);
    return x >= piece.X && x < piece.X + piece.W && y >= piece.Y && y < piece.Y + piece.H;
}
// Texel (tx, ty) of a piece's texture as the graph textures fill it (the used area's last column and
// row repeated into the rest); 0 outside the texture.
inline std::uint32_t PieceTexel(const PieceSpec& piece, int tx, int ty) {
    if (tx < 0 || ty < 0 || tx >= piece.TextureW || ty >= piece.TextureH) return 0;
    return TexelId(piece.X + std::min(tx, piece.W - 1), piece.Y + std::min(ty, piece.H - 1));
}

// The software renderer ready to draw as the graphics core leaves it: its tables, the core's draw
// area, no tint, no blending.
inline void PrepareSoftwareRenderer() {
    VaVor::MemImgBuildTables();
    VaVor::BuildSineTable();
    VaVor::MemImgSetDrawArea(&VaVor::GraphSys.DrawArea);
    VaVor::MemImgSetDrawBright(0xFFFFFF);
    VaVor::MemImgSetBlendMode(0, 255);
}

// A graph of TexelId texels in the software renderer's memory.
class SoftTexelGraph {
public:
    SoftTexelGraph(int width, int height) {
        VaVor::MemImgSetup(&image_, width, height, -1, 0, 1, 0, 0, 0, nullptr);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::uint32_t id = TexelId(x, y);
                std::memcpy(image_.Pixels + y * image_.Store->Pitch + x * 4, &id, 4);
            }
        VaVor::MemImgMarkWritten(&image_);
    }
    ~SoftTexelGraph() { VaVor::MemImgRelease(&image_); }
    SoftTexelGraph(const SoftTexelGraph&) = delete;
    SoftTexelGraph& operator=(const SoftTexelGraph&) = delete;
    VaVor::MEMIMG* get() { return &image_; }

private:
    VaVor::MEMIMG image_{};
};

// A black picture of the software renderer's, width x height, for it to draw the same draw on; its
// pixels' colours (0 where nothing was drawn).
class SoftPicture {
public:
    SoftPicture(int width, int height) : width_(width), height_(height) {
        VaVor::MemImgSetup(&image_, width, height, -1, 0, 1, 0, 0, 0, nullptr);
        const VaVor::RECT all{0, 0, width, height};
        VaVor::MemImgRawFill(&image_, &all, 0);
    }
    ~SoftPicture() { VaVor::MemImgRelease(&image_); }
    SoftPicture(const SoftPicture&) = delete;
    SoftPicture& operator=(const SoftPicture&) = delete;
    VaVor::MEMIMG* get() { return &image_; }
    std::vector<std::uint32_t> Colours() const {
        std::vector<std::uint32_t> out(static_cast<std::size_t>(width_) * height_);
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) {
                std::uint32_t p;
                std::memcpy(&p, image_.Pixels + y * image_.Store->Pitch + x * 4, 4);
                out[static_cast<std::size_t>(y) * width_ + x] = p & 0xFFFFFF;
            }
        return out;
    }

private:
    int width_, height_;
    VaVor::MEMIMG image_{};
};

// One drawn batch of a piece: its triangles' vertices and the steppings noted for them.
struct SteppedBatch {
    std::vector<ImageVertex> Vertices;
    std::vector<Win32::D3D::NotedSteppings::Noted> Noted;
    PieceSpec Piece;
};

// What a device draws from stepped batches on a width x height target: the colour of each pixel, 0
// where nothing is drawn. A triangle covers the pixels whose centre (x + centre, y + centre) lies
// inside it or on its top or left edges (the fill rule of both interfaces); a covered pixel takes the
// texel that the stepping noted with the triangle's corners gives (32-bit wrapping steps, texel
// coordinates the top 14 bits), or stays as it is when that texel lies outside the stepping's
// bounds. A triangle without a stepping, a pixel covered twice and a texel outside the texture fail.
// (A filtered stepping samples about that texel instead: only its pixels are then worth comparing.)
inline std::vector<std::uint32_t> SteppedPixels(const std::vector<SteppedBatch>& batches, double centre,
                                                int width, int height, const std::string& what) {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * height, 0);
    std::vector<int> covered(out.size(), 0);
    int failures = 0;
    const auto fail = [&]() -> ::testing::AssertionResult {
        return ++failures <= 8 ? ::testing::AssertionFailure() : ::testing::AssertionSuccess();
    };
    for (const SteppedBatch& batch : batches) {
        EXPECT_EQ(batch.Vertices.size() % 3, 0u) << what;
        for (std::size_t t = 0; t + 2 < batch.Vertices.size(); t += 3) {
            const ImageVertex* v = &batch.Vertices[t];
            const Win32::D3D::TexelStepping* stepping = nullptr;
            for (const auto& noted : batch.Noted) {
                bool same = true;
                for (int k = 0; k < 3; ++k) {
                    const float mine[4] = {v[k].X, v[k].Y, v[k].U, v[k].V};
                    same = same && std::memcmp(mine, &noted.Corners[4 * k], sizeof mine) == 0;
                }
                if (same) stepping = &noted.Stepping;
            }
            if (stepping == nullptr) {
                EXPECT_TRUE(fail()) << what << ": triangle " << t / 3 << " has no stepping";
                continue;
            }
            // Ordered so that the cross product of (1 - 0) and (2 - 0) is positive (clockwise on
            // the screen): the inside lies where every edge function is positive.
            double x[3], y[3];
            for (int k = 0; k < 3; ++k) x[k] = v[k].X, y[k] = v[k].Y;
            if ((x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]) < 0) {
                std::swap(x[1], x[2]);
                std::swap(y[1], y[2]);
            }
            const auto inside = [&](double px, double py) {
                for (int k = 0; k < 3; ++k) {
                    const double ax = x[k], ay = y[k], bx = x[(k + 1) % 3], by = y[(k + 1) % 3];
                    const double e = (bx - ax) * (py - ay) - (by - ay) * (px - ax);
                    const bool topOrLeft = (by == ay && bx > ax) || by < ay;
                    if (e < 0 || (e == 0 && !topOrLeft)) return false;
                }
                return true;
            };
            const double lowX = std::min({x[0], x[1], x[2]}) - centre,
                         highX = std::max({x[0], x[1], x[2]}) - centre;
            const double lowY = std::min({y[0], y[1], y[2]}) - centre,
                         highY = std::max({y[0], y[1], y[2]}) - centre;
            for (int py = std::max(0, static_cast<int>(std::floor(lowY)));
                 py <= std::min(height - 1, static_cast<int>(std::ceil(highY))); ++py)
                for (int px = std::max(0, static_cast<int>(std::floor(lowX)));
                     px <= std::min(width - 1, static_cast<int>(std::ceil(highX))); ++px) {
                    if (!inside(px + centre, py + centre)) continue;
                    const std::size_t at = static_cast<std::size_t>(py) * width + px;
                    if (++covered[at] == 2) {
                        EXPECT_TRUE(fail()) << what << ": pixel " << px << ", " << py << " covered twice";
                    }
                    const Win32::D3D::TexelStepping& s = *stepping;
                    const auto dx = static_cast<std::uint32_t>(px - s.X0),
                               dy = static_cast<std::uint32_t>(py - s.Y0);
                    const auto u = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.U0) +
                                                             dx * static_cast<std::uint32_t>(s.DuDx) +
                                                             dy * static_cast<std::uint32_t>(s.DuDy));
                    const auto w = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.V0) +
                                                             dx * static_cast<std::uint32_t>(s.DvDx) +
                                                             dy * static_cast<std::uint32_t>(s.DvDy));
                    const int column = u >> 18, row = w >> 18;
                    if (column < s.Left || column >= s.Right || row < s.Top || row >= s.Bottom) continue;
                    const std::uint32_t texel = PieceTexel(batch.Piece, column + s.OffsetX, row + s.OffsetY);
                    if (texel == 0) {
                        EXPECT_TRUE(fail())
                            << what << ": pixel " << px << ", " << py << " outside the texture";
                    }
                    out[at] = texel & 0xFFFFFF;
                }
        }
    }
    return out;
}

// The device's pixels are the software renderer's of the batches' pieces: the same pixels drawn, each
// with the same texel (or, for filtered draws, only the same pixels drawn).
inline void ExpectSoftwarePixels(const std::vector<std::uint32_t>& device,
                                 const std::vector<std::uint32_t>& soft, int width,
                                 const std::vector<PieceSpec>& pieces, const std::string& what,
                                 bool sameTexels = true) {
    ASSERT_EQ(device.size(), soft.size()) << what;
    int differ = 0, drawn = 0;
    for (std::size_t i = 0; i < soft.size(); ++i) {
        const bool ours = soft[i] != 0 && std::any_of(pieces.begin(), pieces.end(), [&](const PieceSpec& p) {
                              return TexelIdIn(soft[i] | 0xFF000000u, p);
                          });
        const std::uint32_t expected = ours ? soft[i] : 0;
        drawn += expected != 0 ? 1 : 0;
        const bool same = sameTexels ? device[i] == expected : (device[i] != 0) == (expected != 0);
        if (!same && ++differ <= 8)
            ADD_FAILURE() << what << ": pixel " << i % width << ", " << i / width << " is " << std::hex
                          << device[i] << ", the software renderer's " << expected;
    }
    EXPECT_EQ(differ, 0) << what;
    EXPECT_GT(drawn, 0) << what << ": the software renderer drew nothing of the pieces";
}

} // namespace D3DDrawTest
