// What the image draws of both Direct3D back ends share: the corners of a draw piece's quad, the
// test for a drawable hardware graph, the vertex writer, the draw-area test, and the quad or the
// grid of vertices that a quadrilateral of one piece is drawn with.
#pragma once

#include "VaGraphics.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace VaVor::ImagePieces {

// One corner of a quad: its screen position, the image's coordinates, the blend graph's.
struct Corner {
    float X, Y, U, V, BU, BV;
};

// A hardware graph whose every draw piece has its texture record: anything else is not drawable.
inline bool Drawable(GRAPHREC* graph) {
    if (graph == nullptr || graph->Image == nullptr || graph->DrawPieceCount < 1) return false;
    const GRAPHDRAWPIECE* pieces = GraphDrawPieces(graph);
    for (int i = 0; i < graph->DrawPieceCount; ++i)
        if (pieces[i].Piece == nullptr || pieces[i].Piece->PlatformSlot == nullptr) return false;
    return true;
}

inline void WriteFloats(std::uint8_t* at, std::initializer_list<float> values) {
    for (float value : values) {
        std::memcpy(at, &value, sizeof value);
        at += sizeof value;
    }
}

// The piece as an axis-aligned rectangle: corners TL, TR, BL, BR in the graph's coordinates with the
// rectangle's texture coordinates.
inline void PieceRectangle(const GRAPHDRAWPIECE& p, Corner (&q)[4]) {
    const float l = p.Vertex[0].X, t = p.Vertex[0].Y, r = p.Vertex[1].X, b = p.Vertex[2].Y;
    const float lu = p.Vertex[0].U, tv = p.Vertex[0].V, ru = p.Vertex[1].U, bv = p.Vertex[2].V;
    q[0] = Corner{l, t, lu, tv, 0, 0};
    q[1] = Corner{r, t, ru, tv, 0, 0};
    q[2] = Corner{l, b, lu, bv, 0, 0};
    q[3] = Corner{r, b, ru, bv, 0, 0};
}

enum class AreaTest { Inside, Outside, Partly };

// Where an integer rectangle (right and bottom exclusive) lies against the integer draw area.
inline AreaTest TestArea(int left, int top, int right, int bottom) {
    const RECT& a = GraphSys.DrawArea;
    if (left >= a.left && top >= a.top && right <= a.right && bottom <= a.bottom) return AreaTest::Inside;
    if (right <= a.left || bottom <= a.top || left >= a.right || top >= a.bottom) return AreaTest::Outside;
    return AreaTest::Partly;
}

// ---- A quadrilateral of one piece: corners TL, TR, BL, BR at (x[i], y[i]) ----

// Whether opposite sides differ by less than a pixel in x and in y: a parallelogram within a pixel,
// drawn as one quad.
inline bool NearParallelogram(const float (&x)[4], const float (&y)[4]) {
    return std::fabs((x[1] - x[0]) - (x[3] - x[2])) < 1.0f &&
           std::fabs((y[1] - y[0]) - (y[3] - y[2])) < 1.0f &&
           std::fabs((x[2] - x[0]) - (x[3] - x[1])) < 1.0f && std::fabs((y[2] - y[0]) - (y[3] - y[1])) < 1.0f;
}

// The one quad of a near parallelogram, its texture coordinates 1/16 texel inside the piece, and
// the order of its six vertices (two triangles): TL, TR, BL, BR, BL, TR when either corner triangle
// turns one way, else TL, BL, TR, BR, TR, BL.
inline void ParallelogramQuad(const GRAPHDRAWPIECE& piece, const float (&x)[4], const float (&y)[4],
                              Corner (&q)[4], int (&order)[6]) {
    const GRAPHDRAWVERTEX* v = piece.Vertex;
    const float tw = static_cast<float>(piece.Piece->TextureWidth);
    const float th = static_cast<float>(piece.Piece->TextureHeight);
    const float uL = v[0].U + 0.0625f / tw, uR = v[1].U - 0.0625f / tw;
    const float vT = v[0].V + 0.0625f / th, vB = v[2].V - 0.0625f / th;
    q[0] = Corner{x[0], y[0], uL, vT, 0, 0};
    q[1] = Corner{x[1], y[1], uR, vT, 0, 0};
    q[2] = Corner{x[2], y[2], uL, vB, 0, 0};
    q[3] = Corner{x[3], y[3], uR, vB, 0, 0};
    const auto cross = [](float ax, float ay, float bx, float by) { return ax * by - ay * bx; };
    const float c1 = cross(x[1] - x[0], y[1] - y[0], x[2] - x[0], y[2] - y[0]);
    const float c2 = cross(x[2] - x[3], y[2] - y[3], x[1] - x[3], y[1] - y[3]);
    static constexpr int Forward[6] = {0, 1, 2, 3, 2, 1}, Backward[6] = {0, 2, 1, 3, 1, 2};
    std::memcpy(order, c1 > 0.0f || c2 > 0.0f ? Forward : Backward, sizeof order);
}

// Any other quadrilateral: a grid of 8 x 8 vertices, row by row from the top, every step a seventh
// of its span (taken by adding it in f32). The texture area is the piece's, moved a thousandth of
// a pixel inside at each side that does not reach the texture's edge.
inline void QuadGrid(const GRAPHDRAWPIECE& piece, const float (&x)[4], const float (&y)[4], float z,
                     std::uint32_t colour, VERTEX2D (&out)[64]) {
    const GRAPHDRAWVERTEX* v = piece.Vertex;
    const float ratioU = (v[3].U - v[0].U) / (v[3].X - v[0].X);
    const float ratioV = (v[3].V - v[0].V) / (v[3].Y - v[0].Y);
    const float du0 = v[0].U < 0.000001f ? 0.0f : 0.001f * ratioU;
    const float du1 = v[3].U > 0.99999f ? 0.0f : -0.001f * ratioU;
    const float dv0 = v[0].V < 0.000001f ? 0.0f : 0.001f * ratioV;
    const float dv1 = v[3].V > 0.99999f ? 0.0f : -0.001f * ratioV;
    const float u0 = v[0].U + du0, uStep = ((v[3].U + du1) - u0) / 7.0f;
    const float v0 = v[0].V + dv0, vStep = ((v[3].V + dv1) - v0) / 7.0f;
    const float leftX = (x[2] - x[0]) / 7.0f, leftY = (y[2] - y[0]) / 7.0f;
    const float rightX = (x[3] - x[1]) / 7.0f, rightY = (y[3] - y[1]) / 7.0f;
    float lx = x[0], ly = y[0], rx = x[1], ry = y[1], tv = v0;
    VERTEX2D* at = out;
    for (int row = 0; row < 8; ++row) {
        const float sx = (rx - lx) / 7.0f, sy = (ry - ly) / 7.0f;
        float px = lx, py = ly, tu = u0;
        for (int column = 0; column < 8; ++column, ++at) {
            *at = VERTEX2D{px, py, z, 1.0f, 0, 0, 0, 0, tu, tv};
            std::memcpy(&at->Blue, &colour, sizeof colour);
            px += sx, py += sy, tu += uStep;
        }
        lx += leftX, ly += leftY, rx += rightX, ry += rightY, tv += vStep;
    }
}

// A quadrilateral of one piece: a near parallelogram goes to `append` as the six corners of its
// quad (true); any other is laid out in `grid` (false), for the caller to draw as strips.
template <class Append>
bool QuadOrGrid(const GRAPHDRAWPIECE& piece, const float (&x)[4], const float (&y)[4], float z,
                std::uint32_t colour, VERTEX2D (&grid)[64], Append append) {
    if (NearParallelogram(x, y)) {
        Corner q[4];
        int o[6];
        ParallelogramQuad(piece, x, y, q, o);
        const Corner* const six[6] = {&q[o[0]], &q[o[1]], &q[o[2]], &q[o[3]], &q[o[4]], &q[o[5]]};
        append(six);
        return true;
    }
    QuadGrid(piece, x, y, z, colour, grid);
    return false;
}

} // namespace VaVor::ImagePieces
