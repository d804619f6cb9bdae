// Image drawing on Direct3D 11: a graph at its own size, stretched, mapped onto
// a free quadrilateral, rotated and scaled about its centre, and lists of
// textured quads. Every draw goes piece by piece through the graph's texture
// pieces; each piece is one quad of six vertices appended to the vertex batch,
// so that runs of draws with one texture and one draw state cost one draw call.
// Vertices of type 1 carry the image's coordinates; with a blend graph (type 2)
// they carry the blend graph's coordinates first and the image's second.
#include "Windows/VaGraphicsD3D11State.h"

#include "VaBase.h"
#include "Windows/VaGraphicsImagePieces.h"
#include "graphics/platform/GraphicsBackEndBodies.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace VaVor {

using namespace Win32;

VERTEX2D D3D11QuadGrid[64];

namespace {

using namespace ImagePieces;

D3D11StateCache& C = D3D11Cache;

// The per-call values every vertex shares.
struct DrawFrame {
    int Variant;
    std::uint32_t Diffuse;
    float Z;
};

GRAPH_TEXTURE_D3D11* TextureOf(const GRAPHDRAWPIECE& piece) {
    return static_cast<GRAPH_TEXTURE_D3D11*>(piece.Piece->PlatformSlot);
}

// Steps 2 to 5 of every image draw: the flag word, the first piece's texture, the draw
// preparation while something changed, the colour and depth of the vertices.
DrawFrame BeginFrame(GRAPHREC* graph, int trans, std::uint32_t ownBits) {
    std::uint32_t flags = (trans != 0 ? D3D11DrawTransparent : 0u) | D3D11DrawImage | ownBits;
    if (graph->Image->Desc.Byte[TexAlpha]) flags |= D3D11DrawAlphaChannel;
    if (graph->Image->Desc.Byte[TexColorKey]) flags |= D3D11DrawTransparentColour;
    const GRAPH_TEXTURE_D3D11* first = TextureOf(GraphDrawPieces(graph)[0]);
    if (C.Draw.Texture != first->Texture) Graphics_D3D11_SetDrawTexture(first->Texture, first->TextureSRV);
    Graphics_D3D11_PrepareDraw(flags);
    return DrawFrame{C.BatchVariant, C.BatchDiffuse, GraphSys.Draw.Depth2D};
}

void WriteVertex(std::uint8_t* at, const DrawFrame& f, const Corner& c) {
    WriteFloats(at, {c.X, c.Y, f.Z, 1.0f});
    std::memcpy(at + 16, &f.Diffuse, sizeof f.Diffuse);
    if (f.Variant == 2) {
        WriteFloats(at + 24, {c.BU, c.BV, c.U, c.V});
    } else {
        WriteFloats(at + 20, {c.U, c.V});
    }
}

// Appends six vertices as a triangle list: false when the batch has no room to write to, or when
// a piece without a texture changed the batch's vertex type from the one the call writes.
bool AppendVertices(const DrawFrame& f, const Corner* const (&six)[6]) {
    if (C.BatchVariant != f.Variant) return false;
    std::uint8_t* at = Graphics_D3D11_BatchAppend(6, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    if (at == nullptr) return false;
    const int stride = D3D11VertexStride[f.Variant];
    for (int i = 0; i < 6; ++i) WriteVertex(at + i * stride, f, *six[i]);
    return true;
}

// A quad of corners TL, TR, BL, BR in the usual order: TL, TR, BL, BR, BL, TR.
bool AppendQuad(const DrawFrame& f, const Corner (&q)[4]) {
    return AppendVertices(f, {&q[0], &q[1], &q[2], &q[3], &q[2], &q[1]});
}

// The blend graph's coordinates of a corner: from its screen position when the blend graph is fixed
// on the screen (against the blend piece's top-left corner), else from its position (gx, gy) in the
// drawn graph (against the blend piece's corner b).
void BlendCoordinates(Corner& c, float gx, float gy, const GRAPHDRAWPIECE& blendPiece,
                      const GRAPHDRAWVERTEX& b) {
    const DRAWSTATE& d = GraphSys.Draw;
    const float ox = static_cast<float>(d.BlendGraphOffsetX), oy = static_cast<float>(d.BlendGraphOffsetY);
    const float rw = C.Draw.BlendTextureInvWidth, rh = C.Draw.BlendTextureInvHeight;
    if (d.BlendGraphPlacement == 1) {
        c.BU = ((c.X - blendPiece.Vertex[0].X) - ox) * rw;
        c.BV = ((c.Y - blendPiece.Vertex[0].Y) - oy) * rh;
    } else {
        c.BU = ((gx - b.X) + ox) * rw;
        c.BV = ((gy - b.Y) + oy) * rh;
    }
}
void BlendCoordinates(Corner& c, float gx, float gy, const GRAPHDRAWPIECE& blendPiece) {
    BlendCoordinates(c, gx, gy, blendPiece, blendPiece.Vertex[0]);
}

// Walks the pieces with the loop of the frame's variant. Variant 1 sets each later piece's texture
// and resolves the draw input; variant 2 sets the piece's texture and its blend piece's before each
// piece. place(piece index, blend piece or null, corners) fills the corners of a piece and answers
// true for the loop to append them as a quad, false when it appended the piece itself.
template <class Place> void DrawPieces(GRAPHREC* graph, GRAPHREC* blend, const DrawFrame& f, Place place) {
    if (f.Variant != 1 && (f.Variant != 2 || !Drawable(blend))) return;
    GRAPHDRAWPIECE* pieces = GraphDrawPieces(graph);
    GRAPHDRAWPIECE* blendPieces = f.Variant == 2 ? GraphDrawPieces(blend) : nullptr;
    const bool blendFollows = f.Variant == 2 && blend->DrawPieceCount == graph->DrawPieceCount;
    for (int i = 0; i < graph->DrawPieceCount; ++i) {
        const GRAPH_TEXTURE_D3D11* texture = TextureOf(pieces[i]);
        const GRAPHDRAWPIECE* blendPiece = nullptr;
        if (f.Variant == 1) {
            if (i > 0) {
                Graphics_D3D11_SetDrawTexture(texture->Texture, texture->TextureSRV);
                Graphics_D3D11_DrawInput_Resolve();
            }
        } else {
            blendPiece = &blendPieces[blendFollows ? i : 0];
            const GRAPH_TEXTURE_D3D11* blendTexture = TextureOf(*blendPiece);
            Graphics_D3D11_SetDrawTexture(texture->Texture, texture->TextureSRV);
            Graphics_D3D11_SetDrawBlendTexture(blendTexture->Texture, blendTexture->TextureSRV,
                                               blendPiece->Piece->TextureWidth,
                                               blendPiece->Piece->TextureHeight);
            if (C.Draw.TextureChanged) Graphics_D3D11_DrawInput_Resolve();
        }
        Corner q[4];
        if (place(i, blendPiece, q) && !AppendQuad(f, q)) return;
    }
}

// ---- Plain and stretched draws ----

// Clamps a corner onto the float draw area, moving its coordinates with it: du, dv are the image's
// coordinates per pixel, the blend coordinates move by the blend texture's texel size per pixel.
void ClampCorner(Corner& c, float du, float dv) {
    const float* area = GraphSys.DrawAreaF;
    const float rw = C.Draw.BlendTextureInvWidth, rh = C.Draw.BlendTextureInvHeight;
    const auto clamp = [](float& position, float& coordinate, float& blend, float step, float blendStep,
                          float low, float high) {
        if (position < low) {
            const float delta = low - position;
            coordinate += delta * step;
            blend += delta * blendStep;
            position = low;
        } else if (position > high) {
            const float delta = position - high;
            coordinate -= delta * step;
            blend -= delta * blendStep;
            position = high;
        }
    };
    clamp(c.X, c.U, c.BU, du, rw, area[0], area[2]);
    clamp(c.Y, c.V, c.BV, dv, rh, area[1], area[3]);
}

// The plain and the stretched draw: each piece corner (cx, cy) at (cx * sx + x0, cy * sy + y0),
// clipped to the draw area unless the integer rectangle lies inside it.
int DrawScaled(GRAPHREC* graph, GRAPHREC* blend, int trans, std::uint32_t ownBits, const RECT& rect, float x0,
               float y0, float sx, float sy) {
    const DrawFrame f = BeginFrame(graph, trans, ownBits);
    const AreaTest area = TestArea(rect.left, rect.top, rect.right, rect.bottom);
    if (area == AreaTest::Outside) return 0;
    const GRAPHDRAWPIECE* pieces = GraphDrawPieces(graph);
    DrawPieces(graph, blend, f, [&](int i, const GRAPHDRAWPIECE* blendPiece, Corner(&q)[4]) {
        const GRAPHDRAWPIECE& piece = pieces[i];
        PieceRectangle(piece, q);
        const float du = 1.0f / (static_cast<float>(piece.Piece->TextureWidth) * sx);
        const float dv = 1.0f / (static_cast<float>(piece.Piece->TextureHeight) * sy);
        for (Corner& c : q) {
            const float gx = c.X, gy = c.Y;
            c.X = gx * sx + x0;
            c.Y = gy * sy + y0;
            if (blendPiece != nullptr) BlendCoordinates(c, gx, gy, *blendPiece);
            if (area == AreaTest::Partly) ClampCorner(c, du, dv);
        }
        return true;
    });
    return 0;
}

// ---- Rotated draws ----

// Where the pieces of a rotated draw go: about centre (CX, CY), the graph's point (HW, HH) landing on
// it, scaled by (KX, KY) and turned by the angle.
struct Turn {
    float CX, CY, HW, HH, KX, KY, Sin, Cos;
    bool Rotated;  // the angle is not 0
    bool Shortcut; // a one-piece graph may be placed from two corners
    bool Snap;     // corners on whole pixels move half a pixel (point sampling off the pixel grid)
};

// The offset of a graph point from the centre, scaled and turned.
void TurnOffset(const Turn& t, float cx, float cy, float& ox, float& oy) {
    // At angle 0 (sine 0, cosine 1) this leaves the scaled offset exactly as it is.
    const float dx = (cx - t.HW) * t.KX, dy = (cy - t.HH) * t.KY;
    ox = dx * t.Cos - dy * t.Sin;
    oy = dy * t.Cos + dx * t.Sin;
}

// A piece whose edge comes out axis-aligned on a whole pixel coordinate moves half a pixel left
// (for x) or up (for y), so that point sampling takes the texels the turn meant.
void SnapCorners(Corner (&q)[4]) {
    const auto onWhole = [](float v) {
        const float f = std::fabs(v - std::trunc(v));
        return f < 0.001f || f > 0.999f;
    };
    if (onWhole(q[0].X) && (std::fabs(q[0].X - q[2].X) <= 0.01f || std::fabs(q[0].X - q[1].X) <= 0.01f))
        for (Corner& c : q) c.X -= 0.5f;
    if (onWhole(q[0].Y) && (std::fabs(q[0].Y - q[2].Y) <= 0.01f || std::fabs(q[0].Y - q[1].Y) <= 0.01f))
        for (Corner& c : q) c.Y -= 0.5f;
}

void DrawTurned(GRAPHREC* graph, GRAPHREC* blend, const DrawFrame& f, const Turn& t) {
    GRAPHDRAWPIECE* pieces = GraphDrawPieces(graph);
    if (graph->DrawPieceCount == 1 && t.Shortcut && (f.Variant == 1 || f.Variant == 2)) {
        // The piece lies symmetric about the centre: two corners place all four.
        Corner q[4];
        PieceRectangle(pieces[0], q);
        const Corner rect[4] = {q[0], q[1], q[2], q[3]};
        float ax, ay, bx, by;
        TurnOffset(t, q[0].X, q[0].Y, ax, ay);
        TurnOffset(t, q[1].X, q[1].Y, bx, by);
        q[0].X = t.CX + ax, q[0].Y = t.CY + ay;
        q[1].X = t.CX + bx, q[1].Y = t.CY + by;
        q[2].X = t.CX - bx, q[2].Y = t.CY - by;
        q[3].X = t.CX - ax, q[3].Y = t.CY - ay;
        if (f.Variant == 2) {
            if (!Drawable(blend)) return;
            const GRAPHDRAWPIECE& blendPiece = GraphDrawPieces(blend)[0];
            const GRAPH_TEXTURE_D3D11* texture = TextureOf(pieces[0]);
            const GRAPH_TEXTURE_D3D11* blendTexture = TextureOf(blendPiece);
            Graphics_D3D11_SetDrawTexture(texture->Texture, texture->TextureSRV);
            Graphics_D3D11_SetDrawBlendTexture(blendTexture->Texture, blendTexture->TextureSRV,
                                               blendPiece.Piece->TextureWidth,
                                               blendPiece.Piece->TextureHeight);
            if (C.Draw.TextureChanged) Graphics_D3D11_DrawInput_Resolve();
            for (int k = 0; k < 4; ++k) BlendCoordinates(q[k], rect[k].X, rect[k].Y, blendPiece);
        }
        AppendQuad(f, q);
        return;
    }
    DrawPieces(graph, blend, f, [&](int i, const GRAPHDRAWPIECE* blendPiece, Corner(&q)[4]) {
        const GRAPHDRAWPIECE& piece = pieces[i];
        PieceRectangle(piece, q);
        for (int k = 0; k < 4; ++k) {
            float ox, oy;
            TurnOffset(t, piece.Vertex[k].X, piece.Vertex[k].Y, ox, oy);
            q[k].X = t.CX + ox;
            q[k].Y = t.CY + oy;
            if (blendPiece != nullptr)
                BlendCoordinates(q[k], piece.Vertex[k].X, piece.Vertex[k].Y, *blendPiece);
        }
        if (f.Variant == 1 && t.Rotated && t.Snap) SnapCorners(q);
        return true;
    });
}

// ---- Quadrilaterals ----

struct Point {
    float X, Y;
};

} // namespace

// ---- Bodies ----

int G_D3D11_PaintGraph(int x, int y, float xf, float yf, GRAPHREC* graph, GRAPHREC* blend, int trans,
                       int intCoords) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintGraph);
    if (!D3D11Dev_IsCreated() || !Drawable(graph)) return -1;
    const RECT rect{x, y, x + graph->Width, y + graph->Height};
    return DrawScaled(graph, blend, trans, intCoords ? D3D11DrawBilinearNoAlpha : 0u, rect, xf, yf, 1.0f,
                      1.0f);
}

int G_D3D11_PaintGraphStretched(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f, float y2f,
                                GRAPHREC* graph, GRAPHREC* blend, int trans, int intCoords) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintGraphStretched);
    if (!D3D11Dev_IsCreated() || x1 == x2 || y1 == y2 || !Drawable(graph)) return -1;
    const std::uint32_t own = intCoords && GraphSys.Draw.SamplingMode != 1 ? D3D11DrawBilinearNoAlpha : 0u;
    const float sx = (x2f - x1f) / graph->WidthF, sy = (y2f - y1f) / graph->HeightF;
    const RECT rect{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    return DrawScaled(graph, blend, trans, own, rect, x1f, y1f, sx, sy);
}

int G_D3D11_PaintGraphRotated(int x, int y, float xf, float yf, double scale, double angle, GRAPHREC* graph,
                              GRAPHREC* blend, int trans, int turnX, int turnY, int) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintGraphRotated);
    if (!D3D11Dev_IsCreated() || scale == 0.0 || !Drawable(graph)) return -1;
    const DrawFrame f = BeginFrame(graph, trans, 0);
    Turn t{};
    t.Sin = 0.0f;
    t.Cos = 1.0f;
    t.Rotated = angle != 0.0;
    if (t.Rotated) SinCosF(static_cast<float>(angle), &t.Sin, &t.Cos);
    const float s = static_cast<float>(scale);
    const int w = graph->Width, h = graph->Height;
    if (GraphSys.Draw.SamplingMode != 0) {
        t.CX = xf, t.CY = yf;
        t.HW = graph->WidthF * 0.5f, t.HH = graph->HeightF * 0.5f;
        t.Shortcut = true;
    } else if (std::fabs(xf - static_cast<float>(x)) >= 0.00001f ||
               std::fabs(yf - static_cast<float>(y)) >= 0.00001f) {
        t.CX = static_cast<float>(x) + 0.5f, t.CY = static_cast<float>(y) + 0.5f;
        t.HW = static_cast<float>(w) * 0.5f, t.HH = static_cast<float>(h) * 0.5f;
        t.Snap = true;
    } else if (s == 1.0f) {
        const bool oddW = (w & 1) != 0, oddH = (h & 1) != 0;
        t.CX = static_cast<float>(x), t.CY = static_cast<float>(y);
        if (!oddW && !oddH) {
            t.HW = static_cast<float>(w / 2), t.HH = static_cast<float>(h / 2);
        } else if (oddW && oddH) {
            // The middle texel covers the pixel at the position, as the software renderer draws it:
            // the image spans x - w / 2 to x + w / 2 + 1 in whole pixels.
            t.CX += 0.5f, t.CY += 0.5f;
            t.HW = static_cast<float>(w) * 0.5f, t.HH = static_cast<float>(h) * 0.5f;
            t.Shortcut = true;
        } else {
            t.HW = static_cast<float>(w) * 0.5f - (oddW ? 0.5f : 0.0f);
            t.HH = static_cast<float>(h) * 0.5f - (oddH ? 0.5f : 0.0f);
        }
    } else {
        t.CX = static_cast<float>(x), t.CY = static_cast<float>(y);
        t.HW = static_cast<float>(w) * 0.5f, t.HH = static_cast<float>(h) * 0.5f;
        t.Shortcut = true;
    }
    t.KX = turnX == 1 ? -s : s;
    t.KY = turnY == 1 ? -s : s;
    DrawTurned(graph, blend, f, t);
    return 0;
}

int G_D3D11_PaintGraphRotatedFast(int, int, float xf, float yf, float scale, float angle, GRAPHREC* graph,
                                  GRAPHREC* blend, int trans, int turnX, int turnY, int) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintGraphRotatedFast);
    if (!D3D11Dev_IsCreated() || scale == 0.0f || !Drawable(graph)) return -1;
    const DrawFrame f = BeginFrame(graph, trans, 0);
    Turn t{};
    t.Sin = 0.0f;
    t.Cos = 1.0f;
    t.Rotated = angle != 0.0f;
    if (t.Rotated) TableSinCos(angle, &t.Sin, &t.Cos);
    t.CX = xf, t.CY = yf;
    t.HW = graph->WidthF * 0.5f, t.HH = graph->HeightF * 0.5f;
    t.KX = turnX == 1 ? -scale : scale;
    t.KY = turnY == 1 ? -scale : scale;
    t.Shortcut = true;
    DrawTurned(graph, blend, f, t);
    return 0;
}

void G_D3D11_PaintGraphQuadSubdivided(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                                      float y4, GRAPHDRAWPIECE* piece) {
    const GRAPH_TEXTURE_D3D11* texture = TextureOf(*piece);
    Graphics_D3D11_SetDrawTexture(texture->Texture, texture->TextureSRV);
    if (C.Draw.TextureChanged) Graphics_D3D11_DrawInput_Resolve();
    // Only image vertices are written here: with any other vertex type nothing is drawn.
    if (C.BatchVariant != 1) return;
    const DrawFrame f{1, C.BatchDiffuse, GraphSys.Draw.Depth2D};
    const float x[4] = {x1, x2, x3, x4}, y[4] = {y1, y2, y3, y4};
    const auto append = [&f](const Corner* const(&six)[6]) { AppendVertices(f, six); };
    if (!QuadOrGrid(*piece, x, y, f.Z, f.Diffuse, D3D11QuadGrid, append))
        Graphics_D3D11_DrawGridStrips(D3D11QuadGrid, 8, 8);
}

int G_D3D11_PaintGraphQuadAffine(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                                 GRAPHREC* graph, GRAPHREC* blend, int trans, int flag) {
    if (x1 == x3 && x2 == x4 && y1 == y2 && y3 == y4)
        return G_D3D11_PaintGraphStretched(x1, y1, x4, y4, static_cast<float>(x1), static_cast<float>(y1),
                                           static_cast<float>(x4), static_cast<float>(y4), graph, blend,
                                           trans, 1);
    if (GraphSys.Draw.BlendGraph < 1) {
        const float corners[8] = {static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                                  static_cast<float>(y2), static_cast<float>(x3), static_cast<float>(y3),
                                  static_cast<float>(x4), static_cast<float>(y4)};
        return G_D3D11_PaintGraphQuad(corners, graph, blend, trans, flag);
    }
    if (!D3D11Dev_IsCreated() || !Drawable(graph)) return -1;
    const DrawFrame f = BeginFrame(graph, trans, D3D11DrawBilinearNoAlpha);
    const float w = graph->WidthF, h = graph->HeightF;
    const Point tl{static_cast<float>(x1), static_cast<float>(y1)},
        tr{static_cast<float>(x2), static_cast<float>(y2)};
    const Point bl{static_cast<float>(x3), static_cast<float>(y3)},
        br{static_cast<float>(x4), static_cast<float>(y4)};
    GRAPHDRAWPIECE* pieces = GraphDrawPieces(graph);
    // Each triangle of the graph maps affinely onto its triangle of the quadrilateral.
    const auto map = [&](const GRAPHDRAWVERTEX& v, bool upperLeft) {
        if (upperLeft)
            return Point{tl.X + v.X * (tr.X - tl.X) / w + v.Y * (bl.X - tl.X) / h,
                         tl.Y + v.X * (tr.Y - tl.Y) / w + v.Y * (bl.Y - tl.Y) / h};
        return Point{br.X + (v.X - w) * (br.X - bl.X) / w + (v.Y - h) * (br.X - tr.X) / h,
                     br.Y + (v.X - w) * (br.Y - bl.Y) / w + (v.Y - h) * (br.Y - tr.Y) / h};
    };
    DrawPieces(graph, blend, f, [&](int i, const GRAPHDRAWPIECE* blendPiece, Corner(&q)[4]) {
        const GRAPHDRAWPIECE& piece = pieces[i];
        for (int k = 0; k < 4; ++k) {
            const Point p = map(piece.Vertex[k], piece.DiagonalSide[k] != 0);
            q[k] = Corner{p.X, p.Y, piece.Vertex[k].U, piece.Vertex[k].V, 0, 0};
            if (blendPiece != nullptr)
                BlendCoordinates(q[k], piece.Vertex[k].X, piece.Vertex[k].Y, *blendPiece);
        }
        if ((q[1].X - q[0].X) * (q[2].Y - q[0].Y) - (q[2].X - q[0].X) * (q[1].Y - q[0].Y) > 0.0f)
            AppendVertices(f, {&q[0], &q[1], &q[2], &q[3], &q[2], &q[1]});
        else
            AppendVertices(f, {&q[0], &q[2], &q[1], &q[3], &q[1], &q[2]});
        return false;
    });
    return 0;
}

int G_D3D11_PaintGraphQuad(const float* corners, GRAPHREC* graph, GRAPHREC* blend, int trans, int flag) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintGraphQuad);
    if (!D3D11Dev_IsCreated() || corners == nullptr) return -1;
    const float* c = corners;
    if (GraphSys.Draw.BlendGraph > 0)
        return G_D3D11_PaintGraphQuadAffine(
            static_cast<int>(c[0]), static_cast<int>(c[1]), static_cast<int>(c[2]), static_cast<int>(c[3]),
            static_cast<int>(c[4]), static_cast<int>(c[5]), static_cast<int>(c[6]), static_cast<int>(c[7]),
            graph, blend, trans, flag);
    if (!Drawable(graph)) return -1;
    BeginFrame(graph, trans, 0);
    GRAPHDRAWPIECE* pieces = GraphDrawPieces(graph);
    if (graph->DrawPieceCount == 1) {
        G_D3D11_PaintGraphQuadSubdivided(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], &pieces[0]);
        return 0;
    }
    const float rw = 1.0f / graph->WidthF, rh = 1.0f / graph->HeightF;
    for (int i = 0; i < graph->DrawPieceCount; ++i) {
        // Each piece corner is mapped bilinearly into the quadrilateral.
        float mapped[8];
        for (int k = 0; k < 4; ++k) {
            const float ty = pieces[i].Vertex[k].Y * rh, tx = pieces[i].Vertex[k].X * rw;
            const float lx = c[0] + (c[4] - c[0]) * ty, ly = c[1] + (c[5] - c[1]) * ty;
            const float rx = c[2] + (c[6] - c[2]) * ty, ry = c[3] + (c[7] - c[3]) * ty;
            mapped[2 * k] = lx + (rx - lx) * tx;
            mapped[2 * k + 1] = ly + (ry - ly) * tx;
        }
        G_D3D11_PaintGraphQuadSubdivided(mapped[0], mapped[1], mapped[2], mapped[3], mapped[4], mapped[5],
                                         mapped[6], mapped[7], &pieces[i]);
    }
    return 0;
}

int G_D3D11_PaintTexturedPolygon(const POLYGONDRAWREC* record, GRAPHREC* graph, GRAPHREC* blend) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintTexturedPolygon);
    if (!D3D11Dev_IsCreated() || !Drawable(graph) || graph->DrawPieceCount != 1) return -1;
    if (record == nullptr || record->Count < 0 || (record->Count > 0 && record->Vertices == nullptr))
        return -1;
    const DrawFrame f = BeginFrame(graph, record->Trans, 0);
    GRAPHDRAWPIECE& piece = GraphDrawPieces(graph)[0];
    const GRAPHDRAWPIECE* blendPiece = nullptr;
    if (f.Variant == 2) {
        if (!Drawable(blend)) return 0;
        blendPiece = &GraphDrawPieces(blend)[0];
        const GRAPH_TEXTURE_D3D11* texture = TextureOf(piece);
        const GRAPH_TEXTURE_D3D11* blendTexture = TextureOf(*blendPiece);
        Graphics_D3D11_SetDrawTexture(texture->Texture, texture->TextureSRV);
        Graphics_D3D11_SetDrawBlendTexture(blendTexture->Texture, blendTexture->TextureSRV,
                                           blendPiece->Piece->TextureWidth, blendPiece->Piece->TextureHeight);
        if (C.Draw.TextureChanged) Graphics_D3D11_DrawInput_Resolve();
    } else if (f.Variant != 1) {
        return 0;
    }
    for (int i = 0; i < record->Count; ++i) {
        const GRAPHDRAWVERTEX* v = record->Vertices + 4 * i;
        Corner q[4];
        for (int k = 0; k < 4; ++k) {
            q[k] = Corner{v[k].X, v[k].Y, v[k].U, v[k].V, 0, 0};
            // Away from the screen, every quad takes the blend coordinates of the piece's own corners.
            if (blendPiece != nullptr)
                BlendCoordinates(q[k], piece.Vertex[k].X, piece.Vertex[k].Y, *blendPiece,
                                 blendPiece->Vertex[k]);
        }
        if (!AppendQuad(f, q)) break;
    }
    return 0;
}

} // namespace VaVor
