// Image drawing on Direct3D 11: a graph at its own size, stretched, mapped onto
// a free quadrilateral, rotated and scaled about its centre, and lists of
// textured quads. Every draw goes piece by piece through the graph's texture
// pieces, appending its triangles to the vertex batch, so that runs of draws
// with one texture and one draw state cost one draw call. Rotated draws,
// quadrilaterals and point-sampled stretched draws are placed by the software
// renderer's texel maps (VaGraphicsSoftwareTexels.h): they cover its pixels
// and take its texels. Vertices of type 1 carry the image's coordinates; with
// a blend graph (type 2) they carry the blend graph's coordinates first and
// the image's second.
#include "Windows/VaGraphicsD3D11State.h"

#include "VaBase.h"
#include "Windows/VaGraphicsImagePieces.h"
#include "Windows/VaGraphicsSoftwareTexels.h"
#include "graphics/platform/GraphicsBackEndBodies.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace VaVor {

using namespace Win32;

namespace {

using namespace ImagePieces;

// The per-call values every vertex shares.
struct DrawFrame {
    int Variant;
    std::uint32_t Diffuse;
    float Z;
};

GRAPH_TEXTURE_D3D11* TextureOf(const GRAPHDRAWPIECE& piece) {
    return static_cast<GRAPH_TEXTURE_D3D11*>(piece.Piece->PlatformSlot);
}

// What every image draw starts with: the flag word, the first piece's texture, the draw
// preparation while something changed, the colour and depth of the vertices.
DrawFrame BeginFrame(GRAPHREC* graph, int trans, std::uint32_t ownBits) {
    std::uint32_t flags = (trans != 0 ? D3D11DrawTransparent : 0u) | D3D11DrawImage | ownBits;
    if (graph->Image->Desc.Byte[TexAlpha]) flags |= D3D11DrawAlphaChannel;
    if (graph->Image->Desc.Byte[TexColorKey]) flags |= D3D11DrawTransparentColour;
    const GRAPH_TEXTURE_D3D11* first = TextureOf(GraphDrawPieces(graph)[0]);
    if (D3D11Cache.Draw.Texture != first->Texture)
        Graphics_D3D11_SetDrawTexture(first->Texture, first->TextureSRV);
    Graphics_D3D11_PrepareDraw(flags);
    return DrawFrame{D3D11Cache.BatchVariant, D3D11Cache.BatchDiffuse, GraphSys.Draw.Depth2D};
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
bool AppendVertices(const DrawFrame& f, const Corner* const (&corners)[6]) {
    if (D3D11Cache.BatchVariant != f.Variant) return false;
    std::uint8_t* at = Graphics_D3D11_BatchAppend(6, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    if (at == nullptr) return false;
    const int stride = D3D11VertexStride[f.Variant];
    for (int i = 0; i < 6; ++i) WriteVertex(at + i * stride, f, *corners[i]);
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
    const float rw = D3D11Cache.Draw.BlendTextureInvWidth, rh = D3D11Cache.Draw.BlendTextureInvHeight;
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
            if (D3D11Cache.Draw.TextureChanged) Graphics_D3D11_DrawInput_Resolve();
        }
        Corner q[4];
        if (place(i, blendPiece, q) && !AppendQuad(f, q)) return;
    }
}

// ---- Draws placed by the software renderer's texel maps ----

namespace Soft = SoftwareTexels;

// Draws every piece through the parts: the device's pixel centres lie half a pixel right of and below
// the core's pixel corners, where the software renderer samples.
void DrawSoftParts(GRAPHREC* graph, GRAPHREC* blend, const DrawFrame& f, const Soft::Part* parts, int count) {
    if (count == 0) return;
    const GRAPHDRAWPIECE* pieces = GraphDrawPieces(graph);
    DrawPieces(graph, blend, f, [&](int i, const GRAPHDRAWPIECE* blendPiece, Corner(&)[4]) {
        Soft::PlacePiece(parts, count, pieces[i], 0.5f, [&](const Soft::PlacedCorner* const(&pair)[6]) {
            Corner c[6];
            for (int k = 0; k < 6; ++k) {
                c[k] = pair[k]->Vertex;
                if (blendPiece != nullptr)
                    BlendCoordinates(c[k], pair[k]->GraphU, pair[k]->GraphV, *blendPiece);
            }
            return AppendVertices(f, {&c[0], &c[1], &c[2], &c[3], &c[4], &c[5]});
        });
        return false;
    });
}

// Whether the draw covers the software renderer's pixels run by run, its texels taken by its steps
// where point-sampled: without a blend graph.
bool Stepped(const DrawFrame& f) {
    return f.Variant == 1;
}

// Draws every piece run by run, each quad's triangles told the software renderer's steps.
void DrawRuns(GRAPHREC* graph, GRAPHREC* blend, const DrawFrame& f, const Soft::SteppedDraw& draw) {
    const GRAPHDRAWPIECE* pieces = GraphDrawPieces(graph);
    DrawPieces(graph, blend, f, [&](int i, const GRAPHDRAWPIECE*, Corner(&)[4]) {
        Soft::AppendRuns(draw, pieces[i], 0.5f, [&](const Corner(&q)[4]) { return AppendQuad(f, q); });
        return false;
    });
}

// ---- Plain and stretched draws ----

// Clamps a corner onto the float draw area, moving its coordinates with it: du, dv are the image's
// coordinates per pixel, the blend coordinates move by the blend texture's texel size per pixel.
void ClampCorner(Corner& c, float du, float dv) {
    const float* area = GraphSys.DrawAreaF;
    const float rw = D3D11Cache.Draw.BlendTextureInvWidth, rh = D3D11Cache.Draw.BlendTextureInvHeight;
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
    const RECT rect{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    if (GraphSys.Draw.SamplingMode == 0 &&
        (std::int64_t{x2} - x1 != graph->Width || std::int64_t{y2} - y1 != graph->Height)) {
        // Point-sampled, scaled or mirrored: the texels of the software renderer's stretched blit
        // into the whole-pixel rectangle.
        const DrawFrame f = BeginFrame(graph, trans, own);
        if (TestArea(rect.left, rect.top, rect.right, rect.bottom) == AreaTest::Outside) return 0;
        const Soft::Part part = Soft::StretchPart(x1, y1, x2, y2, graph->Width, graph->Height);
        DrawSoftParts(graph, blend, f, &part, 1);
        return 0;
    }
    const float sx = (x2f - x1f) / graph->WidthF, sy = (y2f - y1f) / graph->HeightF;
    return DrawScaled(graph, blend, trans, own, rect, x1f, y1f, sx, sy);
}

int G_D3D11_PaintGraphRotated(int x, int y, float, float, double scale, double angle, GRAPHREC* graph,
                              GRAPHREC* blend, int trans, int turnX, int turnY, int) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintGraphRotated);
    if (!D3D11Dev_IsCreated() || scale == 0.0 || !Drawable(graph)) return -1;
    const DrawFrame f = BeginFrame(graph, trans, 0);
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

int G_D3D11_PaintGraphRotatedFast(int, int, float xf, float yf, float scale, float angle, GRAPHREC* graph,
                                  GRAPHREC* blend, int trans, int turnX, int turnY, int) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintGraphRotatedFast);
    if (!D3D11Dev_IsCreated() || scale == 0.0f || !Drawable(graph)) return -1;
    const DrawFrame f = BeginFrame(graph, trans, 0);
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

int G_D3D11_PaintGraphQuad(const float* corners, GRAPHREC* graph, GRAPHREC* blend, int trans, int) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintGraphQuad);
    if (!D3D11Dev_IsCreated() || corners == nullptr) return -1;
    // The software renderer's two triangles over the corners cut to whole pixels.
    int x[4], y[4];
    if (!Soft::WholePixelCorners(corners, x, y) || !Drawable(graph)) return -1;
    const DrawFrame f =
        BeginFrame(graph, trans, GraphSys.Draw.BlendGraph > 0 ? D3D11DrawBilinearNoAlpha : 0u);
    if (Soft::SteppedDraw runs; Stepped(f)) {
        if (Soft::QuadRuns(graph->Width, graph->Height, x, y, runs)) DrawRuns(graph, blend, f, runs);
        return 0;
    }
    Soft::Part parts[2];
    DrawSoftParts(graph, blend, f, parts, Soft::QuadParts(graph->Width, graph->Height, x, y, parts));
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
        if (D3D11Cache.Draw.TextureChanged) Graphics_D3D11_DrawInput_Resolve();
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
