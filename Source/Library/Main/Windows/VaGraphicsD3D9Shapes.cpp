// Shape drawing of the Direct3D 9 back end. The shapes and their vertex orders
// are those of the Direct3D 11 back end: circles and ovals come from the
// software renderer's midpoint walks (outlines as point lists, filled curves as
// one line per row, thick outlines from the graphics core's ring span table),
// drawn at once from draw work buffer 0 with user-pointer draws of at most 2,000
// vertices; boxes, lines and triangles go into the vertex batch; the quadrangle
// is drawn at once as a strip or a line strip; the vertex list draws the
// caller's textured vertices.
//
// Pixel edges lie at -0.5 here: points and the ends of thick-outline spans sit
// on whole coordinates, and the filled-curve spans take the offsets the start-up
// measured on the device.
#include "Windows/VaGraphicsD3D9.h"
#include "Windows/VaGraphicsShapeBodies.h"

#include "VaBase.h"
#include "VaImage.h"
#include "VaLog.h"
#include "VaPendingServices.h"
#include "graphics/platform/GraphicsBackEndBodies.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace VaVor {

using namespace Win32;

namespace {

// Draw flags: every shape draws untextured 2D vertices with their vertex colour.
constexpr int ShapeDrawFlags = 0x20;
// The vertex list: plain and alternative settings, the caller's transparency bits, and a graph's.
constexpr int ListDrawFlags = 0x5078, ListAlternativeDrawFlags = 0x58F8;
constexpr int ListTransparencyBits = 0x1 | 0x2;
constexpr int DrawImage = 0x8000, DrawAlphaChannel = 0x10000, DrawTransparentColour = 0x20000;

// Vertices of draw work buffer 0 per draw call.
constexpr int WorkVertexCount = 2000;
constexpr int ShapeVertexBytes = 20;
// The vertex format id of untextured 2D vertices, and its FVF code (XYZRHW | DIFFUSE).
constexpr int ShapeVertexFormat = 1;
constexpr DWORD ShapeFvf = 0x44;

// A vertex of vertex format id 1.
struct ShapeVertex {
    float X, Y, Z, Rhw;
    D3DCOLOR Diffuse;
};
static_assert(sizeof(ShapeVertex) == ShapeVertexBytes);

// The draw preparation under its usual condition: the draw settings changed, the shaders are to be
// chosen again, or the last draw used other flags.
void PrepareShapeDraw(int flags) {
    if (GraphSys.DrawStateChanged || D3D9StateCache.ShaderReselect || D3D9StateCache.LastDrawFlags != flags)
        Graphics_D3D9_ApplyDrawState(flags);
}

// An open scene, no texture, and the draw preparation for untextured drawing.
void PrepareUntextured() {
    Graphics_D3D9_EnsureBeginScene();
    if (D3D9StateCache.Texture != nullptr) Graphics_D3D9_DrawInput_SetTexture(nullptr);
    PrepareShapeDraw(ShapeDrawFlags);
}

// One user-pointer draw, counted as a draw call of the graphics core.
void DrawNow(D3DPRIMITIVETYPE type, int primitives, const void* vertices, int stride) {
    D3D9Dev_DrawPrimitiveUP(type, static_cast<UINT>(primitives), vertices, static_cast<UINT>(stride));
    ++GraphSys.DrawCalls;
}

// ---- Batched shapes ----

// The preparation of a batching body after its own early exits; the vertex colour.
D3DCOLOR PrepareBatched(unsigned int colour) {
    PrepareUntextured();
    return Graphics_D3D9_BatchVertexColour(colour);
}

// Appends the vertices (x, y pairs) with the primitive type: 0, or -1 when the batch cannot take
// them. The rhw of the 2D batch buffer is 1.0 from its filling and is not written again.
int AppendToBatch(const float* xy, int count, D3DPRIMITIVETYPE type, D3DCOLOR diffuse) {
    std::uint8_t* at = Graphics_D3D9_BatchReserve(count, 0, type);
    if (at == nullptr) return -1;
    const float z = GraphSys.Draw.Depth2D;
    for (int i = 0; i < count; ++i) {
        std::uint8_t* vertex = at + static_cast<std::ptrdiff_t>(i) * ShapeVertexBytes;
        std::memcpy(vertex, &xy[2 * i], 2 * sizeof(float));
        std::memcpy(vertex + 8, &z, sizeof z);
        std::memcpy(vertex + 16, &diffuse, sizeof diffuse);
    }
    Graphics_D3D9_BatchCommit(count);
    return 0;
}

// ---- Curves drawn from draw work buffer 0 ----

// One call of a curve body: its vertices in work buffer 0, drawn whenever 2,000 are held and at
// the end; the draw area, the draw z and the vertex colour read once.
class CurveDraw {
public:
    // The preparation: the batch and a deferred model draw flushed, the work buffer, the scene, the
    // draw state, the vertex format, the vertex colour. 0, or -1 to return. Without a device there
    // is nothing to flush.
    int Begin(bool zeroRadius, unsigned int colour) {
        if (!D3D9HasDevice()) return -1;
        PlatformFlushBatch(0);
        FlushPendingModelDraw();
        if (zeroRadius) return -1;
        if (EnsureDrawWorkBuffer(0, WorkVertexCount * ShapeVertexBytes) != 0) return -1;
        PrepareUntextured();
        Graphics_D3D9_SelectVertexProcessing(ShapeVertexFormat);
        z_ = GraphSys.Draw.Depth2D;
        area_ = GraphSys.DrawArea;
        diffuse_ = Graphics_D3D9_BatchVertexColour(colour);
        return 0;
    }

    // A row map of the draw area's rows, cleared: 0, or -1 with the log line when it cannot be had.
    int BeginRowMap() {
        const int rows = std::max(area_.bottom, 0);
        if (EnsureDrawWorkBuffer(1, rows) != 0) {
            LogWriteUTF16(u"メモリの確保に失敗しました in G_D3D_DrawCircle\n");
            return -1;
        }
        rowMap_ = static_cast<std::uint8_t*>(GraphSys.WorkBuffer[1]);
        if (rows > 0) FillBytes(rowMap_, 0, static_cast<std::size_t>(rows));
        return 0;
    }

    // A point of an outline, where it lies in the draw area, on the pixel's own coordinates.
    void Point(std::int64_t px, std::int64_t py) {
        if (px < area_.left || px >= area_.right || py < area_.top || py >= area_.bottom) return;
        type_ = D3DPT_POINTLIST;
        Emit(static_cast<float>(px), static_cast<float>(py));
    }

    // A span of a filled curve: only the first span that reaches a row of the draw area draws it. An
    // empty span (end before start) draws nothing but still takes its row.
    void Span(std::int64_t row, std::int64_t x1, std::int64_t x2) {
        if (x2 < area_.left || x1 >= area_.right || row < area_.top || row >= area_.bottom || row < 0) return;
        if (rowMap_[row] != 0) return;
        rowMap_[row] = 1;
        Line(row, x1, x2, D3D9StartupState.SpanStartOffset, D3D9StartupState.SpanEndOffset);
    }

    // A span of a thick outline's row, which lies in the draw area.
    void RingSpan(int row, int x1, int x2) { Line(row, x1, x2, 0.0f, 0.0f); }

    // Draws what is still held.
    void End() {
        if (count_ > 0) Draw();
    }

private:
    void Line(std::int64_t row, std::int64_t x1, std::int64_t x2, float startOffset, float endOffset) {
        const std::int64_t start = std::max<std::int64_t>(x1, area_.left);
        const std::int64_t end = std::min<std::int64_t>(x2, area_.right - 1);
        const float y = static_cast<float>(row);
        type_ = D3DPT_LINELIST;
        Emit(static_cast<float>(start) + startOffset, y);
        Emit(static_cast<float>(end + 1) + endOffset, y);
    }

    void Emit(float x, float y) {
        auto* vertices = static_cast<ShapeVertex*>(GraphSys.WorkBuffer[0]);
        vertices[count_++] = ShapeVertex{x, y, z_, 1.0f, diffuse_};
        if (count_ == WorkVertexCount) Draw();
    }

    void Draw() {
        DrawNow(type_, type_ == D3DPT_POINTLIST ? count_ : count_ / 2, GraphSys.WorkBuffer[0],
                ShapeVertexBytes);
        count_ = 0;
    }

    float z_ = 0.0f;
    RECT area_{};
    D3DCOLOR diffuse_ = 0;
    std::uint8_t* rowMap_ = nullptr;
    int count_ = 0;
    D3DPRIMITIVETYPE type_ = D3DPT_POINTLIST;
};

// Draws a thick outline from the graphics core's ring span table.
template <class Compute> int PaintRing(unsigned int colour, Compute compute) {
    CurveDraw draw;
    if (draw.Begin(false, colour) != 0) return -1;
    return ShapeBodies::Ring(draw, compute);
}

} // namespace

int G_D3D_DrawCircle(int x, int y, int radius, unsigned int colour, int fill, int rightShort,
                     int bottomShort) {
    NoteBackEndBody(BackEndBody::G_D3D_DrawCircle);
    CurveDraw draw;
    if (draw.Begin(false, colour) != 0) return -1;
    return ShapeBodies::Circle(draw, x, y, radius, fill, rightShort, bottomShort);
}

int G_D3D_PaintCircleThick(int x, int y, int radius, unsigned int colour, int thickness) {
    NoteBackEndBody(BackEndBody::G_D3D_PaintCircleThick);
    if (thickness < 2) return -1;
    return PaintRing(colour,
                     [&](RINGSPAN* table) { return ComputeCircleRingSpans(x, y, radius, thickness, table); });
}

int G_D3D_PaintOval(int x, int y, int rx, int ry, unsigned int colour, int fill, int rightShort,
                    int bottomShort) {
    NoteBackEndBody(BackEndBody::G_D3D_PaintOval);
    CurveDraw draw;
    if (draw.Begin(rx == 0 || ry == 0, colour) != 0) return -1;
    return ShapeBodies::Oval(draw, x, y, rx, ry, fill, rightShort, bottomShort);
}

int G_D3D_PaintOvalThick(int x, int y, int rx, int ry, unsigned int colour, int thickness) {
    NoteBackEndBody(BackEndBody::G_D3D_PaintOvalThick);
    if (thickness < 2) return -1;
    return PaintRing(colour,
                     [&](RINGSPAN* table) { return ComputeOvalRingSpans(x, y, rx, ry, thickness, table); });
}

int G_D3D_PaintFilledBox(int x1, int y1, int x2, int y2, unsigned int colour) {
    NoteBackEndBody(BackEndBody::G_D3D_PaintFilledBox);
    if (!D3D9HasDevice()) return -1;
    RECT r{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    ClampRectInto(&r, &GraphSys.DrawArea);
    if (r.left == r.right || r.top == r.bottom) return 0;
    const D3DCOLOR diffuse = PrepareBatched(colour);
    float xy[12];
    ShapeBodies::RectangleVertices(static_cast<float>(r.left), static_cast<float>(r.top),
                                   static_cast<float>(r.right), static_cast<float>(r.bottom), xy);
    // Flat shading colours each triangle from its first vertex; the colour goes on all six all the
    // same, so that no colour of an earlier shape stays in the batch.
    return AppendToBatch(xy, 6, D3DPT_TRIANGLELIST, diffuse);
}

int G_D3D_PaintBoxOutline(int x1, int y1, int x2, int y2, unsigned int colour) {
    NoteBackEndBody(BackEndBody::G_D3D_PaintBoxOutline);
    if (!D3D9HasDevice()) return -1;
    const D3DCOLOR diffuse = PrepareBatched(colour);
    float xy[48];
    ShapeBodies::BoxOutlineVertices(x1, y1, x2, y2, xy);
    return AppendToBatch(xy, 24, D3DPT_TRIANGLELIST, diffuse);
}

int G_D3D_PaintLine(int x1, int y1, int x2, int y2, unsigned int colour) {
    NoteBackEndBody(BackEndBody::G_D3D_PaintLine);
    if (!D3D9HasDevice()) return -1;
    if (x1 == x2 && y1 == y2) return 0;
    const D3DCOLOR diffuse = PrepareBatched(colour);
    float xy[4] = {static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                   static_cast<float>(y2)};
    // The end a tenth of a pixel back towards the start, so that its pixel stays out.
    if (x1 == x2)
        xy[3] += y1 < y2 ? -0.1f : 0.1f;
    else if (y1 == y2)
        xy[2] += x1 < x2 ? -0.1f : 0.1f;
    return AppendToBatch(xy, 2, D3DPT_LINELIST, diffuse);
}

int G_D3D_PaintTriangle(int x1, int y1, int x2, int y2, int x3, int y3, unsigned int colour, int fill) {
    NoteBackEndBody(BackEndBody::G_D3D_PaintTriangle);
    if (!D3D9HasDevice()) return -1;
    const D3DCOLOR diffuse = PrepareBatched(colour);
    if (fill == 0) {
        float xy[12];
        ShapeBodies::TriangleOutlineVertices(x1, y1, x2, y2, x3, y3, xy);
        return AppendToBatch(xy, 6, D3DPT_LINELIST, diffuse);
    }
    // The pixels the software renderer fills.
    float xy[24];
    const int count =
        ShapeBodies::FilledTriangleSpanVertices(x1, y1, x2, y2, x3, y3, GraphSys.Draw.CullMode, 0.0f, xy);
    return count == 0 ? 0 : AppendToBatch(xy, count, D3DPT_TRIANGLELIST, diffuse);
}

int G_D3D_PaintQuadrangle(const float* corners, unsigned int colour, int fill) {
    NoteBackEndBody(BackEndBody::G_D3D_PaintQuadrangle);
    if (!D3D9HasDevice()) return -1;
    PlatformFlushBatch(0);
    FlushPendingModelDraw();
    if (corners == nullptr) return -1;
    PrepareUntextured();
    Graphics_D3D9_StateCache_SetFVF(ShapeFvf);
    const D3DCOLOR diffuse = Graphics_D3D9_BatchVertexColour(colour);
    const float z = GraphSys.Draw.Depth2D;
    const auto vertex = [&](int corner) {
        return ShapeVertex{corners[2 * corner], corners[2 * corner + 1], z, 1.0f, diffuse};
    };
    if (fill != 0) {
        // A strip p1, p2, p4, p3 whose first triangle turns clockwise on screen: p2 and p4 trade
        // places when it would turn the other way, or when it is flat and so is p2, p3, p4.
        const float* p1 = corners;
        const float* p2 = corners + 2;
        const float* p3 = corners + 4;
        const float* p4 = corners + 6;
        const float w = (p2[0] - p1[0]) * (p4[1] - p1[1]) - (p2[1] - p1[1]) * (p4[0] - p1[0]);
        const float a = (p2[1] - p3[1]) * (p4[0] - p3[0]) - (p2[0] - p3[0]) * (p4[1] - p3[1]);
        const bool exchange = w < 0.0f || (w == 0.0f && a <= 0.0f);
        const ShapeVertex strip[4] = {vertex(0), vertex(exchange ? 3 : 1), vertex(exchange ? 1 : 3),
                                      vertex(2)};
        DrawNow(D3DPT_TRIANGLESTRIP, 2, strip, ShapeVertexBytes);
        return 0;
    }
    const ShapeVertex outline[5] = {vertex(0), vertex(1), vertex(2), vertex(3), vertex(0)};
    DrawNow(D3DPT_LINESTRIP, 4, outline, ShapeVertexBytes);
    return 0;
}

// ---- Caller vertices ----

int G_D3D_PaintVertexList2D(const VERTEX2D* vertices, int count, int primitiveType, GRAPHREC* graph,
                            int trans, int alternative, int, int, int piece) {
    NoteBackEndBody(BackEndBody::G_D3D_PaintVertexList2D);
    if (!D3D9HasDevice()) return -1;
    PlatformFlushBatch(0);
    FlushPendingModelDraw();
    if (vertices == nullptr || count <= 0 || primitiveType < static_cast<int>(D3DPT_POINTLIST) ||
        primitiveType > static_cast<int>(D3DPT_TRIANGLEFAN))
        return -1;
    Graphics_D3D9_EnsureBeginScene();
    Graphics_D3D9_DrawInput_SetBlendTexture(nullptr, 0, 0);
    int flags = alternative != 0 ? ListAlternativeDrawFlags : ListDrawFlags;
    flags |= trans & ListTransparencyBits;
    if (graph != nullptr) {
        const GRAPHTEX* image = graph->Image;
        if (image == nullptr || piece < 0 || piece >= image->PieceCount || image->Pieces == nullptr)
            return -1;
        const auto* texture = static_cast<const GRAPH_TEXTURE_D3D9*>(image->Pieces[piece].PlatformSlot);
        if (texture == nullptr) return -1;
        flags |= DrawImage;
        if (image->Desc.Byte[TexAlpha]) flags |= DrawAlphaChannel;
        if (image->Desc.Byte[TexColorKey]) flags |= DrawTransparentColour;
        if (texture->Texture != D3D9StateCache.Texture) Graphics_D3D9_DrawInput_SetTexture(texture->Texture);
    } else if (D3D9StateCache.Texture != nullptr) {
        Graphics_D3D9_DrawInput_SetTexture(nullptr);
    }
    PrepareShapeDraw(flags);
    Graphics_D3D9_SelectVertexProcessing(0);
    const auto type = static_cast<D3DPRIMITIVETYPE>(primitiveType);
    const int primitives = Graphics_D3D9_PrimitiveCount(type, count);
    // Too few vertices for one primitive: nothing to draw.
    if (primitives <= 0) return 0;
    DrawNow(type, primitives, vertices, static_cast<int>(sizeof(VERTEX2D)));
    return 0;
}

} // namespace VaVor
