// What the image draws of both Direct3D back ends share: the corners of a draw piece's quad, the
// test for a drawable hardware graph, the vertex writer and the draw-area test.
#pragma once

#include "VaGraphics.h"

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

} // namespace VaVor::ImagePieces
