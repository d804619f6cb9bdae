// Image drawing on Direct3D 9: a graph at its own size, stretched, mapped onto a
// free quadrilateral, rotated and scaled about its centre, lists of textured
// quads, and vertices built by the graph filters. Every draw goes piece by piece
// through the graph's texture pieces, appending its triangles to the vertex
// batch, so that runs of draws with one texture and one flag word cost one draw
// call. Direct3D 9 puts pixel centres on whole coordinates: positions of plain
// and bilinear stretched draws taken from the graphics core move half a pixel up
// and left. Rotated draws, quadrilaterals and point-sampled stretched draws are
// placed by the software renderer's texel maps (VaGraphicsSoftwareTexels.h):
// they cover its pixels and take its texels, which it samples at the pixels'
// corners, where this device's centres lie. Column-1 vertices carry the image's
// coordinates; with a blend graph (column 2) they carry the blend graph's first
// and the image's second.
#include "Windows/VaGraphicsD3D9.h"

#include "VaBase.h"
#include "VaPendingServices.h"
#include "Windows/VaGraphicsImagePieces.h"
#include "Windows/VaGraphicsSoftwareTexels.h"
#include "graphics/platform/GraphicsBackEndBodies.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace VaVor {

using namespace Win32;

namespace {

using namespace ImagePieces;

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
    if (GraphSys.DrawStateChanged || D3D9StateCache.ShaderReselect ||
        static_cast<std::uint32_t>(D3D9StateCache.LastDrawFlags) != flags)
        Graphics_D3D9_ApplyDrawState(static_cast<int>(flags));
}

// The frame every body begins with once it has a device: the scene, the flag word, the first piece's
// texture, the draw preparation, and the column, colour and depth of the vertices.
Frame BeginFrame(GRAPHREC* graph, std::uint32_t flags) {
    if (!D3D9StateCache.SceneOpen) Graphics_D3D9_EnsureBeginScene();
    flags |= ImageBits(graph);
    IDirect3DBaseTexture9* first = TextureOf(GraphDrawPieces(graph)[0])->Texture;
    if (D3D9StateCache.Texture != first) Graphics_D3D9_DrawInput_SetTexture(first);
    PrepareDraw(flags);
    return Frame{D3D9StateCache.BatchColumn, D3D9StateCache.BatchColour, GraphSys.Draw.Depth2D};
}

// Appends six vertices as a triangle list; the colour goes on the first vertex of each triangle only
// (flat shading reads no other) unless colourAll. False when nothing could be written.
bool Append(const Frame& f, const Corner* const (&corners)[6], bool colourAll = false) {
    if ((f.Column != 1 && f.Column != 2) || D3D9StateCache.BatchColumn != f.Column) return false;
    std::uint8_t* at = Graphics_D3D9_BatchReserve(6, 0, D3DPT_TRIANGLELIST);
    if (at == nullptr) return false;
    const int stride = D3D9BatchStride[f.Column];
    for (int i = 0; i < 6; ++i, at += stride) {
        const Corner& c = *corners[i];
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
    const float iw = D3D9StateCache.BlendGraphInvWidth, ih = D3D9StateCache.BlendGraphInvHeight;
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
    if (D3D9StateCache.TextureDirty) Graphics_D3D9_ApplyUserBlendSetup(nullptr, 0, 1, 1);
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
                ClampAxis(c.X, c.U, c.BU, spanU, D3D9StateCache.BlendGraphInvWidth, edges[0], edges[2]);
                ClampAxis(c.Y, c.V, c.BV, spanV, D3D9StateCache.BlendGraphInvHeight, edges[1], edges[3]);
            }
        }
        return true;
    });
    return 0;
}

// ---- Draws placed by the software renderer's texel maps ----

namespace Soft = SoftwareTexels;

// Draws every piece through the parts: the device's pixel centres lie on the core's pixel corners,
// where the software renderer samples. Every vertex carries the colour.
void DrawSoftParts(GRAPHREC* graph, GRAPHREC* blend, const Frame& f, const Soft::Part* parts, int count) {
    if (count == 0) return;
    const GRAPHDRAWPIECE* pieces = GraphDrawPieces(graph);
    DrawPieces(graph, blend, f, [&](int i, const GRAPHDRAWPIECE* blendPiece, Corner(&)[4]) {
        Soft::PlacePiece(parts, count, pieces[i], 0.0f, [&](const Soft::PlacedCorner* const(&pair)[6]) {
            Corner c[6];
            for (int k = 0; k < 6; ++k) {
                c[k] = pair[k]->Vertex;
                if (blendPiece != nullptr)
                    BlendCoordinates(c[k], pair[k]->GraphU, pair[k]->GraphV, *blendPiece);
            }
            return Append(f, {&c[0], &c[1], &c[2], &c[3], &c[4], &c[5]}, true);
        });
        return false;
    });
}

// Whether the draw covers the software renderer's pixels run by run, its texels taken by its steps
// where point-sampled: without a blend graph.
bool Stepped(const Frame& f) {
    return f.Column == 1;
}

// Draws every piece run by run, each quad's triangles told the software renderer's steps. Every
// vertex carries the colour.
void DrawRuns(GRAPHREC* graph, GRAPHREC* blend, const Frame& f, const Soft::SteppedDraw& draw) {
    const GRAPHDRAWPIECE* pieces = GraphDrawPieces(graph);
    DrawPieces(graph, blend, f, [&](int i, const GRAPHDRAWPIECE*, Corner(&)[4]) {
        Soft::AppendRuns(draw, pieces[i], 0.0f, [&](const Corner(&q)[4]) { return AppendQuad(f, q, true); });
        return false;
    });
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
    const RECT rect{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    if (GraphSys.Draw.SamplingMode == 0 &&
        (std::int64_t{x2} - x1 != graph->Width || std::int64_t{y2} - y1 != graph->Height)) {
        // Point-sampled, scaled or mirrored: the texels of the software renderer's stretched blit
        // into the whole-pixel rectangle.
        const Frame f = BeginFrame(graph, flags);
        if (TestArea(rect.left, rect.top, rect.right, rect.bottom) == AreaTest::Outside) return 0;
        const Soft::Part part = Soft::StretchPart(x1, y1, x2, y2, graph->Width, graph->Height);
        DrawSoftParts(graph, blend, f, &part, 1);
        return 0;
    }
    const float sx = (x2f - x1f) / graph->WidthF, sy = (y2f - y1f) / graph->HeightF;
    const float* a = GraphSys.DrawAreaF;
    return DrawScaled(graph, blend, flags, rect, x1f - 0.5f, y1f - 0.5f, sx, sy,
                      {a[0] - 0.5f, a[1] - 0.5f, a[2] - 0.5f, a[3] - 0.5f});
}

int G_D3D_PaintGraphRotated(int x, int y, float, float, double scale, double angle, GRAPHREC* graph,
                            GRAPHREC* blend, int trans, int turnX, int turnY, int) {
    NoteBackEndBody(BackEndBody::G_D3D_PaintGraphRotated);
    if (!D3D9Dev_IsCreated() || scale == 0.0 || !Drawable(graph)) return -1;
    const Frame f = BeginFrame(graph, trans ? DRAWFLAG_TRANSPARENT : 0u);
    const auto angleF = static_cast<float>(angle), scaleF = static_cast<float>(scale);
    if (Soft::SteppedDraw runs; Stepped(f)) {
        if (Soft::TurnedRuns(graph->Width, graph->Height, x, y, angleF, scaleF, scaleF, turnX, turnY, runs))
            DrawRuns(graph, blend, f, runs);
        return 0;
    }
    Soft::Part parts[2];
    DrawSoftParts(
        graph, blend, f, parts,
        Soft::RotationParts(graph->Width, graph->Height, x, y, angleF, scaleF, turnX, turnY, parts));
    return 0;
}

int G_D3D_PaintGraphRotatedFast(int, int, float xf, float yf, float scale, float angle, GRAPHREC* graph,
                                GRAPHREC* blend, int trans, int turnX, int turnY, int) {
    NoteBackEndBody(BackEndBody::G_D3D_PaintGraphRotatedFast);
    if (!D3D9Dev_IsCreated() || scale == 0.0f || !Drawable(graph)) return -1;
    const Frame f = BeginFrame(graph, trans ? DRAWFLAG_TRANSPARENT : 0u);
    // The software renderer turns the graph about the whole pixel of the position.
    int x, y;
    if (!Soft::WholePixelPosition(xf, yf, x, y)) return 0;
    if (Soft::SteppedDraw runs; Stepped(f)) {
        if (Soft::TurnedRuns(graph->Width, graph->Height, x, y, angle, scale, scale, turnX, turnY, runs))
            DrawRuns(graph, blend, f, runs);
        return 0;
    }
    Soft::Part parts[2];
    DrawSoftParts(graph, blend, f, parts,
                  Soft::RotationParts(graph->Width, graph->Height, x, y, angle, scale, turnX, turnY, parts));
    return 0;
}

int G_D3D_PaintGraphQuad(const float* corners, GRAPHREC* graph, GRAPHREC* blend, int trans, int) {
    NoteBackEndBody(BackEndBody::G_D3D_PaintGraphQuad);
    if (!D3D9Dev_IsCreated() || corners == nullptr) return -1;
    // The software renderer's two triangles over the corners cut to whole pixels.
    int x[4], y[4];
    if (!Soft::WholePixelCorners(corners, x, y) || !Drawable(graph)) return -1;
    std::uint32_t flags = trans ? DRAWFLAG_TRANSPARENT : 0u;
    if (GraphSys.Draw.BlendGraph > 0) {
        // With a blend graph the pending work is drawn first, and the draw is aligned on pixels.
        PlatformFlushBatch(0);
        FlushPendingModelDraw();
        flags |= DRAWFLAG_PIXEL_ALIGNED;
    }
    const Frame f = BeginFrame(graph, flags);
    if (Soft::SteppedDraw runs; Stepped(f)) {
        if (Soft::QuadRuns(graph->Width, graph->Height, x, y, runs)) DrawRuns(graph, blend, f, runs);
        return 0;
    }
    Soft::Part parts[2];
    DrawSoftParts(graph, blend, f, parts, Soft::QuadParts(graph->Width, graph->Height, x, y, parts));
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
            std::uint8_t* at = D3D9StateCache.BatchWritePointer - 6 * D3D9BatchStride[2];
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
    if (!D3D9StateCache.SceneOpen) Graphics_D3D9_EnsureBeginScene();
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
        if (D3D9StateCache.Texture != texture) Graphics_D3D9_DrawInput_SetTexture(texture);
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
