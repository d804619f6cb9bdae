// Image drawing on Direct3D 9: a graph at its own size, stretched, mapped onto a
// free quadrilateral, rotated and scaled about its centre, lists of textured
// quads, and vertices built by the graph filters. Every draw goes piece by piece
// through the graph's texture pieces; each piece is one quad of six vertices
// appended to the vertex batch, so that runs of draws with one texture and one
// flag word cost one draw call. Direct3D 9 puts pixel centres on whole
// coordinates: positions taken from the graphics core move half a pixel up and
// left. Column-1 vertices carry the image's coordinates; with a blend graph
// (column 2) they carry the blend graph's first and the image's second.
#include "Windows/VaGraphicsD3D9.h"

#include "VaBase.h"
#include "VaPendingServices.h"
#include "Windows/VaGraphicsImagePieces.h"
#include "graphics/platform/GraphicsBackEndBodies.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace VaVor {

using namespace Win32;

VERTEX2D D3D9QuadGrid[64];

namespace {

using namespace ImagePieces;

D3D9STATECACHE& C = D3D9StateCache;

// The per-call values every vertex shares.
struct Frame {
    int Column;
    D3DCOLOR Colour;
    float Z;
};

const GRAPH_TEXTURE_D3D9* TextureOf(const GRAPHDRAWPIECE& piece) {
    return static_cast<const GRAPH_TEXTURE_D3D9*>(piece.Piece->PlatformSlot);
}

std::uint32_t ImageBits(const GRAPHREC* graph) {
    std::uint32_t bits = DRAWFLAG_TEXTURED;
    if (graph->Image->Desc.Byte[TexAlpha]) bits |= DRAWFLAG_TEXTURE_ALPHA;
    if (graph->Image->Desc.Byte[TexColorKey]) bits |= DRAWFLAG_TEXTURE_COLOURKEY;
    return bits;
}

// The draw preparation runs when the graphics core changed its draw state, a shader must be chosen
// again, or the flag word differs from the last one.
void PrepareDraw(std::uint32_t flags) {
    if (GraphSys.DrawStateChanged || C.ShaderReselect || static_cast<std::uint32_t>(C.LastDrawFlags) != flags)
        Graphics_D3D9_ApplyDrawState(static_cast<int>(flags));
}

// The frame every body begins with once it has a device: the scene, the flag word, the first piece's
// texture, the draw preparation, and the column, colour and depth of the vertices.
Frame BeginFrame(GRAPHREC* graph, std::uint32_t flags) {
    if (!C.SceneOpen) Graphics_D3D9_EnsureBeginScene();
    flags |= ImageBits(graph);
    IDirect3DBaseTexture9* first = TextureOf(GraphDrawPieces(graph)[0])->Texture;
    if (C.Texture != first) Graphics_D3D9_DrawInput_SetTexture(first);
    PrepareDraw(flags);
    return Frame{C.BatchColumn, C.BatchColour, GraphSys.Draw.Depth2D};
}

// Appends six vertices as a triangle list; the colour goes on the first vertex of each triangle only
// (flat shading reads no other) unless colourAll. False when nothing could be written.
bool Append(const Frame& f, const Corner* const (&six)[6], bool colourAll = false) {
    if ((f.Column != 1 && f.Column != 2) || C.BatchColumn != f.Column) return false;
    std::uint8_t* at = Graphics_D3D9_BatchReserve(6, 0, D3DPT_TRIANGLELIST);
    if (at == nullptr) return false;
    const int stride = D3D9BatchStride[f.Column];
    for (int i = 0; i < 6; ++i, at += stride) {
        const Corner& c = *six[i];
        WriteFloats(at, {c.X, c.Y, f.Z});
        if (colourAll || i == 0 || i == 3) std::memcpy(at + 16, &f.Colour, sizeof f.Colour);
        if (f.Column == 2)
            WriteFloats(at + 24, {c.BU, c.BV, c.U, c.V});
        else
            WriteFloats(at + 20, {c.U, c.V});
    }
    Graphics_D3D9_BatchCommit(6);
    return true;
}

// A quad of corners TL, TR, BL, BR in the usual order: TL, TR, BL, BR, BL, TR.
bool AppendQuad(const Frame& f, const Corner (&q)[4], bool colourAll = false) {
    return Append(f, {&q[0], &q[1], &q[2], &q[3], &q[2], &q[1]}, colourAll);
}

// The blend graph's coordinates of a corner: from its screen position when the blend graph is fixed on
// the screen (against the blend piece's top-left corner), else from its position (gx, gy) in the drawn
// graph (against the blend piece's corner b).
void BlendCoordinates(Corner& c, float gx, float gy, const GRAPHDRAWPIECE& blendPiece,
                      const GRAPHDRAWVERTEX& b) {
    const DRAWSTATE& d = GraphSys.Draw;
    const float ox = static_cast<float>(d.BlendGraphOffsetX), oy = static_cast<float>(d.BlendGraphOffsetY);
    const float iw = C.BlendGraphInvWidth, ih = C.BlendGraphInvHeight;
    if (d.BlendGraphPlacement == 1) {
        c.BU = (c.X - blendPiece.Vertex[0].X - ox) * iw;
        c.BV = (c.Y - blendPiece.Vertex[0].Y - oy) * ih;
    } else {
        c.BU = (gx - b.X + ox) * iw;
        c.BV = (gy - b.Y + oy) * ih;
    }
}
void BlendCoordinates(Corner& c, float gx, float gy, const GRAPHDRAWPIECE& blendPiece) {
    BlendCoordinates(c, gx, gy, blendPiece, blendPiece.Vertex[0]);
}

// Sets the texture of a piece and of its blend piece, and resolves the draw input when they changed.
void SetBlendPieceTextures(const GRAPHDRAWPIECE& piece, const GRAPHDRAWPIECE& blendPiece) {
    Graphics_D3D9_DrawInput_SetTexture(TextureOf(piece)->Texture);
    Graphics_D3D9_DrawInput_SetBlendTexture(TextureOf(blendPiece)->Texture, blendPiece.Piece->TextureWidth,
                                            blendPiece.Piece->TextureHeight);
    if (C.TextureDirty) Graphics_D3D9_ApplyUserBlendSetup(nullptr, 0, 1, 1);
}

// Walks the pieces with the loop of the frame's column. Column 1 binds each later piece's texture;
// column 2 sets the piece's texture and its blend piece's before each piece. place(piece index, blend
// piece or null, corners) fills a piece's corners and answers true for the loop to append them as a
// quad, false when it appended the piece itself.
template <class Place> void DrawPieces(GRAPHREC* graph, GRAPHREC* blend, const Frame& f, Place place) {
    if (f.Column != 1 && (f.Column != 2 || !Drawable(blend))) return;
    GRAPHDRAWPIECE* pieces = GraphDrawPieces(graph);
    GRAPHDRAWPIECE* blendPieces = f.Column == 2 ? GraphDrawPieces(blend) : nullptr;
    const bool blendFollows = f.Column == 2 && blend->DrawPieceCount == graph->DrawPieceCount;
    for (int i = 0; i < graph->DrawPieceCount; ++i) {
        const GRAPHDRAWPIECE* blendPiece = nullptr;
        if (f.Column == 1) {
            if (i > 0) {
                Graphics_D3D9_DrawInput_SetTexture(TextureOf(pieces[i])->Texture);
                Graphics_D3D9_ApplyUserBlendSetup(nullptr, 0, 1, 1);
            }
        } else {
            blendPiece = &blendPieces[blendFollows ? i : 0];
            SetBlendPieceTextures(pieces[i], *blendPiece);
        }
        Corner q[4];
        if (place(i, blendPiece, q) && !AppendQuad(f, q)) return;
    }
}

// ---- Plain and stretched draws ----

// Clamps a corner onto the edges, moving its coordinates with it: tw * s texture texels and one blend
// texel per pixel.
void ClampAxis(float& position, float& coordinate, float& blend, float span, float inverse, float low,
               float high) {
    if (position < low) {
        coordinate += (low - position) / span;
        blend += (low - position) * inverse;
        position = low;
    } else if (position > high) {
        coordinate -= (position - high) / span;
        blend -= (position - high) * inverse;
        position = high;
    }
}

// The plain and the stretched draw: each piece corner (cx, cy) at (cx * sx + x0, cy * sy + y0), clipped
// to the area edges (l, t, r, b) unless the integer rectangle lies inside the draw area.
int DrawScaled(GRAPHREC* graph, GRAPHREC* blend, std::uint32_t flags, const RECT& rect, float x0, float y0,
               float sx, float sy, const float (&edges)[4]) {
    const Frame f = BeginFrame(graph, flags);
    const AreaTest area = TestArea(rect.left, rect.top, rect.right, rect.bottom);
    if (area == AreaTest::Outside) return 0;
    const GRAPHDRAWPIECE* pieces = GraphDrawPieces(graph);
    DrawPieces(graph, blend, f, [&](int i, const GRAPHDRAWPIECE* blendPiece, Corner(&q)[4]) {
        const GRAPHDRAWPIECE& piece = pieces[i];
        PieceRectangle(piece, q);
        const float spanU = static_cast<float>(piece.Piece->TextureWidth) * sx;
        const float spanV = static_cast<float>(piece.Piece->TextureHeight) * sy;
        for (Corner& c : q) {
            const float gx = c.X, gy = c.Y;
            c.X = gx * sx + x0;
            c.Y = gy * sy + y0;
            if (blendPiece != nullptr) BlendCoordinates(c, gx, gy, *blendPiece);
            if (area == AreaTest::Partly) {
                ClampAxis(c.X, c.U, c.BU, spanU, C.BlendGraphInvWidth, edges[0], edges[2]);
                ClampAxis(c.Y, c.V, c.BV, spanV, C.BlendGraphInvHeight, edges[1], edges[3]);
            }
        }
        return true;
    });
    return 0;
}

// ---- Rotated draws ----

// Where the pieces of a rotated draw go: the graph's point (PX, PY) lands on (CX, CY), scaled by
// (KX, KY) and turned by the angle.
struct Turn {
    float CX, CY, PX, PY, KX, KY, Sin, Cos;
    bool Rotated; // the angle is not 0
    bool Centred; // a one-piece graph lies symmetric about the pivot: two corners place all four
    bool Correct; // corners on whole pixels move half a pixel (point sampling off the pixel grid)
};

void TurnCorner(const Turn& t, float cx, float cy, float& x, float& y) {
    const float dx = (cx - t.PX) * t.KX, dy = (cy - t.PY) * t.KY;
    if (t.Rotated) {
        x = dx * t.Cos - dy * t.Sin + t.CX;
        y = dy * t.Cos + dx * t.Sin + t.CY;
    } else {
        x = dx + t.CX;
        y = dy + t.CY;
    }
}

// A piece whose edge comes out axis-aligned on a whole pixel moves half a pixel left (x) or up (y).
void CorrectCorners(Corner (&q)[4]) {
    const auto onWhole = [](float v) {
        const float d = std::fabs(v - std::trunc(v));
        return d < 0.001f || d > 0.999f;
    };
    const auto near = [](float a, float b) { return a == b || std::fabs(a - b) < 0.01f; };
    if (onWhole(q[0].X) && (near(q[0].X, q[1].X) || near(q[0].X, q[2].X)))
        for (Corner& c : q) c.X -= 0.5f;
    if (onWhole(q[0].Y) && (near(q[0].Y, q[1].Y) || near(q[0].Y, q[2].Y)))
        for (Corner& c : q) c.Y -= 0.5f;
}

void DrawTurned(GRAPHREC* graph, GRAPHREC* blend, const Frame& f, const Turn& t) {
    GRAPHDRAWPIECE* pieces = GraphDrawPieces(graph);
    if (graph->DrawPieceCount == 1 && t.Centred && (f.Column == 1 || f.Column == 2)) {
        Corner q[4];
        PieceRectangle(pieces[0], q);
        const Corner rect[4] = {q[0], q[1], q[2], q[3]};
        float ax, ay, bx, by;
        TurnCorner(t, rect[0].X, rect[0].Y, ax, ay);
        TurnCorner(t, rect[1].X, rect[1].Y, bx, by);
        ax -= t.CX, ay -= t.CY, bx -= t.CX, by -= t.CY;
        q[0].X = t.CX + ax, q[0].Y = t.CY + ay;
        q[1].X = t.CX + bx, q[1].Y = t.CY + by;
        q[2].X = t.CX - bx, q[2].Y = t.CY - by;
        q[3].X = t.CX - ax, q[3].Y = t.CY - ay;
        if (f.Column == 2) {
            if (!Drawable(blend)) return;
            const GRAPHDRAWPIECE& blendPiece = GraphDrawPieces(blend)[0];
            SetBlendPieceTextures(pieces[0], blendPiece);
            for (int k = 0; k < 4; ++k) BlendCoordinates(q[k], rect[k].X, rect[k].Y, blendPiece);
        }
        AppendQuad(f, q);
        return;
    }
    DrawPieces(graph, blend, f, [&](int i, const GRAPHDRAWPIECE* blendPiece, Corner(&q)[4]) {
        const GRAPHDRAWPIECE& piece = pieces[i];
        PieceRectangle(piece, q);
        for (int k = 0; k < 4; ++k) {
            const float gx = q[k].X, gy = q[k].Y;
            TurnCorner(t, gx, gy, q[k].X, q[k].Y);
            if (blendPiece != nullptr) BlendCoordinates(q[k], gx, gy, *blendPiece);
        }
        if (f.Column == 1 && t.Rotated && t.Correct) CorrectCorners(q);
        return true;
    });
}

float Cross(float ax, float ay, float bx, float by) {
    return ax * by - ay * bx;
}

} // namespace

// ---- Bodies ----

int G_D3D_PaintGraph(int x, int y, float xf, float yf, GRAPHREC* graph, GRAPHREC* blend, int trans,
                     int intCoords) {
    NoteBackEndBody(BackEndBody::G_D3D_PaintGraph);
    if (!D3D9Dev_IsCreated() || !Drawable(graph)) return -1;
    const std::uint32_t flags =
        (trans ? DRAWFLAG_TRANSPARENT : 0u) | (intCoords == 1 ? DRAWFLAG_PIXEL_ALIGNED : 0u);
    const RECT rect{x, y, x + graph->Width, y + graph->Height};
    const float* a = GraphSys.DrawAreaF;
    return DrawScaled(graph, blend, flags, rect, xf - 0.5f, yf - 0.5f, 1.0f, 1.0f, {a[0], a[1], a[2], a[3]});
}

int G_D3D_PaintGraphStretched(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f, float y2f,
                              GRAPHREC* graph, GRAPHREC* blend, int trans, int intCoords) {
    NoteBackEndBody(BackEndBody::G_D3D_PaintGraphStretched);
    if (x1 == x2 || y1 == y2 || !D3D9Dev_IsCreated() || !Drawable(graph)) return -1;
    const std::uint32_t flags =
        (trans ? DRAWFLAG_TRANSPARENT : 0u) |
        (intCoords != 0 && GraphSys.Draw.SamplingMode != 1 ? DRAWFLAG_PIXEL_ALIGNED : 0u);
    const float sx = (x2f - x1f) / graph->WidthF, sy = (y2f - y1f) / graph->HeightF;
    const RECT rect{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    const float* a = GraphSys.DrawAreaF;
    return DrawScaled(graph, blend, flags, rect, x1f - 0.5f, y1f - 0.5f, sx, sy,
                      {a[0] - 0.5f, a[1] - 0.5f, a[2] - 0.5f, a[3] - 0.5f});
}

int G_D3D_PaintGraphRotated(int x, int y, float xf, float yf, double scale, double angle, GRAPHREC* graph,
                            GRAPHREC* blend, int trans, int turnX, int turnY, int exact) {
    NoteBackEndBody(BackEndBody::G_D3D_PaintGraphRotated);
    if (!D3D9Dev_IsCreated() || scale == 0.0 || !Drawable(graph)) return -1;
    const Frame f = BeginFrame(graph, trans ? DRAWFLAG_TRANSPARENT : 0u);
    Turn t{};
    t.Sin = 0.0f, t.Cos = 1.0f;
    t.Rotated = angle != 0.0;
    if (t.Rotated) SinCosF(static_cast<float>(angle), &t.Sin, &t.Cos);
    const float s = static_cast<float>(scale);
    const int w = graph->Width, h = graph->Height;
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    if (exact == 0 && GraphSys.Draw.SamplingMode != 0) {
        t.CX = xf - 0.5f, t.CY = yf - 0.5f;
        t.PX = graph->WidthF * 0.5f, t.PY = graph->HeightF * 0.5f;
        t.Centred = true;
    } else if (std::fabs(xf - fx) >= 0.00001f || std::fabs(yf - fy) >= 0.00001f) {
        t.CX = fx, t.CY = fy;
        t.PX = static_cast<float>(w) * 0.5f, t.PY = static_cast<float>(h) * 0.5f;
        t.Correct = true;
    } else if (s != 1.0f) {
        t.CX = fx - 0.5f, t.CY = fy - 0.5f;
        t.PX = static_cast<float>(w) * 0.5f, t.PY = static_cast<float>(h) * 0.5f;
        t.Centred = true;
    } else {
        const bool oddW = (w & 1) != 0, oddH = (h & 1) != 0;
        if (oddW && oddH) {
            // The middle texel lies on the pixel at the position.
            t.CX = fx, t.CY = fy;
            t.PX = static_cast<float>(w) * 0.5f, t.PY = static_cast<float>(h) * 0.5f;
            t.Centred = true;
        } else {
            // The image covers x - w / 2 to x - w / 2 + w on each axis (w / 2 in integers), as the
            // software renderer and the Direct3D 11 back end draw it: an odd side pivots on the left or
            // top edge of its middle texel.
            t.CX = fx - 0.5f, t.CY = fy - 0.5f;
            t.PX = static_cast<float>(w / 2), t.PY = static_cast<float>(h / 2);
        }
    }
    t.KX = turnX == 1 ? -s : s;
    t.KY = turnY == 1 ? -s : s;
    DrawTurned(graph, blend, f, t);
    return 0;
}

int G_D3D_PaintGraphRotatedFast(int, int, float xf, float yf, float scale, float angle, GRAPHREC* graph,
                                GRAPHREC* blend, int trans, int turnX, int turnY, int) {
    NoteBackEndBody(BackEndBody::G_D3D_PaintGraphRotatedFast);
    if (!D3D9Dev_IsCreated() || scale == 0.0f || !Drawable(graph)) return -1;
    const Frame f = BeginFrame(graph, trans ? DRAWFLAG_TRANSPARENT : 0u);
    Turn t{};
    t.Sin = 0.0f, t.Cos = 1.0f;
    t.Rotated = angle != 0.0f;
    if (t.Rotated) TableSinCos(angle, &t.Sin, &t.Cos);
    t.CX = xf - 0.5f, t.CY = yf - 0.5f;
    t.PX = graph->WidthF * 0.5f, t.PY = graph->HeightF * 0.5f;
    t.KX = turnX == 1 ? -scale : scale;
    t.KY = turnY == 1 ? -scale : scale;
    t.Centred = true;
    DrawTurned(graph, blend, f, t);
    return 0;
}

void G_D3D_PaintGraphQuadSubdivided(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                                    float y4, GRAPHDRAWPIECE* piece) {
    Graphics_D3D9_DrawInput_SetTexture(TextureOf(*piece)->Texture);
    Graphics_D3D9_ApplyUserBlendSetup(nullptr, 0, 1, 1);
    // Only image vertices are written here: with any other vertex layout nothing is drawn.
    if (C.BatchColumn != 1) return;
    const Frame f{1, C.BatchColour, GraphSys.Draw.Depth2D};
    const float x[4] = {x1, x2, x3, x4}, y[4] = {y1, y2, y3, y4};
    const auto append = [&f](const Corner* const(&six)[6]) { Append(f, six); };
    if (!QuadOrGrid(*piece, x, y, f.Z, f.Colour, D3D9QuadGrid, append))
        Graphics_D3D9_DrawGridStrips(D3D9QuadGrid, 8, 8);
}

int G_D3D_PaintGraphQuadAffine(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                               GRAPHREC* graph, GRAPHREC* blend, int trans) {
    if (x1 == x3 && x2 == x4 && y1 == y2 && y3 == y4)
        return G_D3D_PaintGraphStretched(x1, y1, x4, y4, static_cast<float>(x1), static_cast<float>(y1),
                                         static_cast<float>(x4), static_cast<float>(y4), graph, blend, trans,
                                         1);
    if (!D3D9Dev_IsCreated() || !Drawable(graph)) return -1;
    PlatformFlushBatch(0);
    FlushPendingModelDraw();
    const Frame f = BeginFrame(graph, (trans ? DRAWFLAG_TRANSPARENT : 0u) | DRAWFLAG_PIXEL_ALIGNED);
    const float w = graph->WidthF, h = graph->HeightF;
    const float fx1 = static_cast<float>(x1), fy1 = static_cast<float>(y1), fx2 = static_cast<float>(x2),
                fy2 = static_cast<float>(y2), fx3 = static_cast<float>(x3), fy3 = static_cast<float>(y3),
                fx4 = static_cast<float>(x4), fy4 = static_cast<float>(y4);
    GRAPHDRAWPIECE* pieces = GraphDrawPieces(graph);
    // Each triangle of the graph maps affinely onto its triangle of the quadrilateral.
    const auto map = [&](const GRAPHDRAWVERTEX& v, bool upperLeft, float& X, float& Y) {
        if (upperLeft) {
            X = v.X * (fx2 - fx1) / w + v.Y * (fx3 - fx1) / h + fx1 - 0.5f;
            Y = v.X * (fy2 - fy1) / w + v.Y * (fy3 - fy1) / h + fy1 - 0.5f;
        } else {
            X = (v.X - w) * (fx4 - fx3) / w + (v.Y - h) * (fx4 - fx2) / h + fx4 - 0.5f;
            Y = (v.X - w) * (fy4 - fy3) / w + (v.Y - h) * (fy4 - fy2) / h + fy4 - 0.5f;
        }
    };
    DrawPieces(graph, blend, f, [&](int i, const GRAPHDRAWPIECE* blendPiece, Corner(&q)[4]) {
        const GRAPHDRAWPIECE& piece = pieces[i];
        for (int k = 0; k < 4; ++k) {
            const GRAPHDRAWVERTEX& v = piece.Vertex[k];
            q[k] = Corner{0, 0, v.U, v.V, 0, 0};
            map(v, piece.DiagonalSide[k] == 1, q[k].X, q[k].Y);
            if (blendPiece != nullptr) BlendCoordinates(q[k], v.X, v.Y, *blendPiece);
        }
        if (Cross(q[1].X - q[0].X, q[1].Y - q[0].Y, q[2].X - q[0].X, q[2].Y - q[0].Y) <= 0.0f)
            Append(f, {&q[0], &q[2], &q[1], &q[3], &q[1], &q[2]}, true);
        else
            Append(f, {&q[0], &q[1], &q[2], &q[3], &q[2], &q[1]}, true);
        return false;
    });
    return 0;
}

int G_D3D_PaintGraphQuad(const float* corners, GRAPHREC* graph, GRAPHREC* blend, int trans, int) {
    NoteBackEndBody(BackEndBody::G_D3D_PaintGraphQuad);
    if (!D3D9Dev_IsCreated() || corners == nullptr) return -1;
    const float* c = corners;
    if (GraphSys.Draw.BlendGraph > 0) {
        int p[8];
        for (int k = 0; k < 8; ++k) {
            // Corners beyond the i32 range cannot be placed.
            if (!(std::fabs(c[k]) < 2147483520.0f)) return -1;
            p[k] = static_cast<int>(c[k]);
        }
        return G_D3D_PaintGraphQuadAffine(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], graph, blend,
                                          trans);
    }
    if (!Drawable(graph)) return -1;
    BeginFrame(graph, trans ? DRAWFLAG_TRANSPARENT : 0u);
    GRAPHDRAWPIECE* pieces = GraphDrawPieces(graph);
    if (graph->DrawPieceCount == 1) {
        G_D3D_PaintGraphQuadSubdivided(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], &pieces[0]);
        return 0;
    }
    const double rw = 1.0 / static_cast<double>(graph->WidthF),
                 rh = 1.0 / static_cast<double>(graph->HeightF);
    for (int i = 0; i < graph->DrawPieceCount; ++i) {
        // Each piece corner is mapped bilinearly into the quadrilateral.
        float mapped[8];
        for (int k = 0; k < 4; ++k) {
            const double t = pieces[i].Vertex[k].Y * rh, s = pieces[i].Vertex[k].X * rw;
            for (int axis = 0; axis < 2; ++axis) {
                const double l = c[axis] + t * (static_cast<double>(c[4 + axis]) - c[axis]);
                const double r = c[2 + axis] + t * (static_cast<double>(c[6 + axis]) - c[2 + axis]);
                mapped[2 * k + axis] = static_cast<float>(l + s * (r - l));
            }
        }
        G_D3D_PaintGraphQuadSubdivided(mapped[0], mapped[1], mapped[2], mapped[3], mapped[4], mapped[5],
                                       mapped[6], mapped[7], &pieces[i]);
    }
    return 0;
}

int G_D3D_PaintTexturedPolygon(const POLYGONDRAWREC* record, GRAPHREC* graph, GRAPHREC* blend) {
    NoteBackEndBody(BackEndBody::G_D3D_PaintTexturedPolygon);
    if (!D3D9Dev_IsCreated() || !Drawable(graph) || graph->DrawPieceCount != 1) return -1;
    if (record == nullptr || record->Count < 0 || (record->Count > 0 && record->Vertices == nullptr))
        return -1;
    const Frame f = BeginFrame(graph, static_cast<std::uint32_t>(record->Trans));
    GRAPHDRAWPIECE& piece = GraphDrawPieces(graph)[0];
    const GRAPHDRAWPIECE* blendPiece = nullptr;
    if (f.Column == 2) {
        if (!Drawable(blend)) return 0;
        blendPiece = &GraphDrawPieces(blend)[0];
        SetBlendPieceTextures(piece, *blendPiece);
    } else if (f.Column != 1) {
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
        if (!AppendQuad(f, q, true)) break;
        if (f.Column == 2) {
            // The two-coordinate vertices get their rhw written too.
            std::uint8_t* at = C.BatchWritePointer - 6 * D3D9BatchStride[2];
            for (int n = 0; n < 6; ++n) WriteFloats(at + n * D3D9BatchStride[2] + 12, {1.0f});
        }
    }
    return 0;
}

int Graphics_D3D9_DrawTexturedVertices(VERTEX2D* vertices, int count, int primitive, GRAPHREC* graph,
                                       int shadowMapHandle, std::uint32_t flags, int coordinateMode, int is3D,
                                       int flipX, int flipY, int pieceIndex, int shadowMap) {
    if (!D3D9Dev_IsCreated()) return -1;
    if (count < 0 || (count > 0 && vertices == nullptr)) return -1;
    if (!shadowMap && graph != nullptr &&
        (!Drawable(graph) || pieceIndex < 0 || pieceIndex >= graph->DrawPieceCount))
        return -1;
    PlatformFlushBatch(0);
    FlushPendingModelDraw();
    if (!C.SceneOpen) Graphics_D3D9_EnsureBeginScene();
    Graphics_D3D9_DrawInput_SetBlendTexture(nullptr, 0, 0);
    flags |= coordinateMode == 1 ? DRAWFLAG_TEXTURE_ADDRESS
                                 : DRAWFLAG_CULLING | DRAWFLAG_TEXTURE_ADDRESS | DRAWFLAG_VERTEX_ALPHA |
                                       DRAWFLAG_VERTEX_COLOUR | DRAWFLAG_GOURAUD;
    if (is3D) flags |= DRAWFLAG_3D | DRAWFLAG_FOG;
    if (!shadowMap) {
        IDirect3DBaseTexture9* texture = nullptr;
        if (graph != nullptr) {
            flags |= ImageBits(graph);
            texture = TextureOf(GraphDrawPieces(graph)[pieceIndex])->Texture;
        }
        if (C.Texture != texture) Graphics_D3D9_DrawInput_SetTexture(texture);
        PrepareDraw(flags);
    } else if (SHADOWMAPREC* map = LookupShadowMap(shadowMapHandle, 0); map != nullptr) {
        Graphics_D3D9_DrawInput_SetTexture(static_cast<IDirect3DBaseTexture9*>(map->PlatformObjects[0]));
        PrepareDraw(flags | DRAWFLAG_TEXTURED);
    }
    if (coordinateMode == 1 && graph != nullptr && !shadowMap) {
        const GRAPHDRAWVERTEX* a = GraphDrawPieces(graph)[0].Vertex;
        float uL = a[0].U, uR = a[3].U, vT = a[0].V, vB = a[3].V;
        if (flipX) std::swap(uL, uR);
        if (flipY) std::swap(vT, vB);
        for (int q = 0; q + 6 <= count; q += 6) {
            VERTEX2D* v = vertices + q;
            v[0].U = v[2].U = v[4].U = uL;
            v[1].U = v[3].U = v[5].U = uR;
            v[0].V = v[1].V = v[5].V = vT;
            v[2].V = v[3].V = v[4].V = vB;
        }
    }
    Graphics_D3D9_StateCache_SetFVF(0x144);
    D3D9Dev_DrawPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(primitive),
                            static_cast<UINT>(std::max(0, Graphics_D3D9_PrimitiveCount(primitive, count))),
                            vertices, 28);
    ++GraphSys.DrawCalls;
    return 0;
}

} // namespace VaVor
