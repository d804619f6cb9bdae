// Shape drawing of the Direct3D 11 back end. Circles and ovals are rasterised
// on the processor by the software renderer's midpoint walks: an outline becomes
// a point list, a filled curve one line per pixel row, a thick outline one or two
// lines per row of the graphics core's ring span table; these are drawn at once
// from draw work buffer 0 in chunks of 2,000 vertices. Boxes, lines, triangles
// and quadrangles go into the vertex batch, so that runs of them share a draw
// call. The vertex list draws the caller's textured vertices.
//
// Points and line ends carry small offsets that put them inside the pixel they
// stand for under the top-left and diamond-exit rules.
#include "Windows/VaGraphicsD3D11State.h"
#include "Windows/VaGraphicsShapeBodies.h"

#include "VaBase.h"
#include "VaImage.h"
#include "VaLog.h"
#include "VaPendingServices.h"
#include "VaSoftImage.h"
#include "graphics/platform/GraphicsBackEndBodies.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

namespace VaVor {

using namespace Win32;

namespace {

// Every shape draws untextured 2D vertices.
constexpr std::uint32_t ShapeDrawFlags = 32;
// Vertices of draw work buffer 0 per draw call.
constexpr int WorkVertexCount = 2000;
constexpr int ShapeVertexBytes = 20;

// A vertex of DrawVertexType 0.
struct ShapeVertex {
    float X, Y, Z, Rhw;
    std::uint32_t Diffuse;
};
static_assert(sizeof(ShapeVertex) == ShapeVertexBytes);

// The colour of a shape's vertices: the screen colour times the tint of the batch's draw colour,
// channel by channel, with its draw alpha, in the byte order the input layouts read.
std::uint32_t ShapeColour(unsigned int colour) {
    int red = 0, green = 0, blue = 0;
    UnpackScreenColor(colour, &red, &green, &blue);
    const std::uint32_t d = D3D11Cache.BatchDiffuse;
    const auto scaled = [](std::uint32_t tint, int channel) {
        return tint * static_cast<std::uint32_t>(channel) / 255;
    };
    const int high = GraphSys.VertexColourBgra ? red : blue;
    const int low = GraphSys.VertexColourBgra ? blue : red;
    return (d & 0xFF000000u) | scaled((d >> 16) & 0xFF, high) << 16 | scaled((d >> 8) & 0xFF, green) << 8 |
           scaled(d & 0xFF, low);
}

// Clears the draw texture and runs the draw preparation for untextured drawing where needed.
void PrepareUntextured() {
    if (D3D11Cache.Draw.Texture != nullptr) Graphics_D3D11_SetDrawTexture(nullptr, nullptr);
    Graphics_D3D11_PrepareDraw(ShapeDrawFlags);
}

// ---- Batched shapes ----

// The preparation of a batching body after its own early exits; the vertex colour.
std::uint32_t PrepareBatched(unsigned int colour) {
    PrepareUntextured();
    return ShapeColour(colour);
}

// Appends the vertices (x, y pairs) with the topology: 0, or -1 without a mapped batch.
int AppendToBatch(const float* xy, int count, D3D11_PRIMITIVE_TOPOLOGY topology, std::uint32_t diffuse) {
    std::uint8_t* at = Graphics_D3D11_BatchAppend(count, topology);
    if (at == nullptr) return -1;
    const float z = GraphSys.Draw.Depth2D;
    for (int i = 0; i < count; ++i) {
        const ShapeVertex v{xy[2 * i], xy[2 * i + 1], z, 1.0f, diffuse};
        std::memcpy(at + static_cast<std::ptrdiff_t>(i) * ShapeVertexBytes, &v, ShapeVertexBytes);
    }
    return 0;
}

// ---- Curves drawn from draw work buffer 0 ----

// One call of a curve body: its vertices in work buffer 0, drawn whenever 2,000 are held and at
// the end; the draw area, the draw z and the vertex colour read once.
class CurveDraw {
public:
    // The preparation: the batch and a deferred model draw flushed, the work buffer, the draw state,
    // the vertex colour. 0, or -1 to return. Without a device there is nothing to flush.
    int Begin(bool zeroRadius, unsigned int colour) {
        if (!D3D11HasDevice()) return -1;
        PlatformFlushBatch(0);
        FlushPendingModelDraw();
        if (zeroRadius) return -1;
        if (EnsureDrawWorkBuffer(0, WorkVertexCount * ShapeVertexBytes) != 0) return -1;
        PrepareUntextured();
        z_ = GraphSys.Draw.Depth2D;
        area_ = GraphSys.DrawArea;
        diffuse_ = ShapeColour(colour);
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

    // A point of an outline, where it lies in the draw area.
    void Point(std::int64_t px, std::int64_t py) {
        if (px < area_.left || px >= area_.right || py < area_.top || py >= area_.bottom) return;
        topology_ = D3D11_PRIMITIVE_TOPOLOGY_POINTLIST;
        Emit(static_cast<float>(px) + 0.1f, static_cast<float>(py) + 0.1f);
    }

    // A span of a filled curve: only the first span that reaches a row of the draw area draws it. An
    // empty span (end before start) draws nothing but still takes its row.
    void Span(std::int64_t row, std::int64_t x1, std::int64_t x2) {
        if (x2 < area_.left || x1 >= area_.right || row < area_.top || row >= area_.bottom || row < 0) return;
        if (rowMap_[row] != 0) return;
        rowMap_[row] = 1;
        Line(row, x1, x2, 0.2f);
    }

    // A span of a thick outline's row, which lies in the draw area.
    void RingSpan(int row, int x1, int x2) { Line(row, x1, x2, 0.1f); }

    // Draws what is still held.
    void End() {
        if (count_ > 0) Draw();
    }

private:
    void Line(std::int64_t row, std::int64_t x1, std::int64_t x2, float rowOffset) {
        const std::int64_t start = std::max<std::int64_t>(x1, area_.left);
        const std::int64_t end = std::min<std::int64_t>(x2, area_.right - 1);
        const float y = static_cast<float>(row) + rowOffset;
        topology_ = D3D11_PRIMITIVE_TOPOLOGY_LINELIST;
        Emit(static_cast<float>(start) + 0.1f, y);
        Emit(static_cast<float>(end + 1) + 0.1f, y);
    }

    void Emit(float x, float y) {
        auto* vertices = static_cast<ShapeVertex*>(GraphSys.WorkBuffer[0]);
        vertices[count_++] = ShapeVertex{x, y, z_, 1.0f, diffuse_};
        if (count_ == WorkVertexCount) Draw();
    }

    void Draw() {
        Graphics_D3D11_DrawUserPrimitives(0, topology_, GraphSys.WorkBuffer[0], count_, 1);
        count_ = 0;
    }

    float z_ = 0.0f;
    RECT area_{};
    std::uint32_t diffuse_ = 0;
    std::uint8_t* rowMap_ = nullptr;
    int count_ = 0;
    D3D11_PRIMITIVE_TOPOLOGY topology_ = D3D11_PRIMITIVE_TOPOLOGY_POINTLIST;
};

// Draws a thick outline from the graphics core's ring span table.
template <class Compute> int PaintRing(unsigned int colour, Compute compute) {
    CurveDraw draw;
    if (draw.Begin(false, colour) != 0) return -1;
    return ShapeBodies::Ring(draw, compute);
}

} // namespace

int G_D3D11_DrawCircle(int x, int y, int radius, unsigned int colour, int fill, int rightShort,
                       int bottomShort) {
    NoteBackEndBody(BackEndBody::G_D3D11_DrawCircle);
    CurveDraw draw;
    if (draw.Begin(false, colour) != 0) return -1;
    return ShapeBodies::Circle(draw, x, y, radius, fill, rightShort, bottomShort);
}

int G_D3D11_PaintCircleThick(int x, int y, int radius, unsigned int colour, int thickness) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintCircleThick);
    if (thickness < 2) return -1;
    return PaintRing(colour,
                     [&](RINGSPAN* table) { return ComputeCircleRingSpans(x, y, radius, thickness, table); });
}

int G_D3D11_PaintOval(int x, int y, int rx, int ry, unsigned int colour, int fill, int rightShort,
                      int bottomShort) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintOval);
    CurveDraw draw;
    if (draw.Begin(rx == 0 || ry == 0, colour) != 0) return -1;
    return ShapeBodies::Oval(draw, x, y, rx, ry, fill, rightShort, bottomShort);
}

int G_D3D11_PaintOvalThick(int x, int y, int rx, int ry, unsigned int colour, int thickness) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintOvalThick);
    if (thickness < 2) return -1;
    return PaintRing(colour,
                     [&](RINGSPAN* table) { return ComputeOvalRingSpans(x, y, rx, ry, thickness, table); });
}

int G_D3D11_PaintFilledBox(int x1, int y1, int x2, int y2, unsigned int colour) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintFilledBox);
    if (!D3D11HasDevice()) return -1;
    RECT r{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    ClampRectInto(&r, &GraphSys.DrawArea);
    if (r.left == r.right || r.top == r.bottom) return 0;
    const std::uint32_t diffuse = PrepareBatched(colour);
    float xy[12];
    ShapeBodies::RectangleVertices(static_cast<float>(r.left), static_cast<float>(r.top),
                                   static_cast<float>(r.right), static_cast<float>(r.bottom), xy);
    return AppendToBatch(xy, 6, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, diffuse);
}

int G_D3D11_PaintBoxOutline(int x1, int y1, int x2, int y2, unsigned int colour) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintBoxOutline);
    if (!D3D11HasDevice()) return -1;
    const std::uint32_t diffuse = PrepareBatched(colour);
    float xy[48];
    ShapeBodies::BoxOutlineVertices(x1, y1, x2, y2, xy);
    return AppendToBatch(xy, 24, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, diffuse);
}

int G_D3D11_PaintLine(int x1, int y1, int x2, int y2, unsigned int colour) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintLine);
    if (!D3D11HasDevice()) return -1;
    if (x1 == x2 && y1 == y2) return 0;
    const std::uint32_t diffuse = PrepareBatched(colour);
    float xy[4] = {static_cast<float>(x1) + 0.5f, static_cast<float>(y1) + 0.5f,
                   static_cast<float>(x2) + 0.5f, static_cast<float>(y2) + 0.5f};
    // Both ends a tenth of a pixel back towards the start: the last pixel stays out, the first in.
    if (x1 == x2) {
        const float nudge = y1 < y2 ? -0.1f : 0.1f;
        xy[1] += nudge;
        xy[3] += nudge;
    } else if (y1 == y2) {
        const float nudge = x1 < x2 ? -0.1f : 0.1f;
        xy[0] += nudge;
        xy[2] += nudge;
    }
    return AppendToBatch(xy, 2, D3D11_PRIMITIVE_TOPOLOGY_LINELIST, diffuse);
}

int G_D3D11_PaintTriangle(int x1, int y1, int x2, int y2, int x3, int y3, unsigned int colour, int fill) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintTriangle);
    if (!D3D11HasDevice()) return -1;
    const std::uint32_t diffuse = PrepareBatched(colour);
    if (fill == 0) {
        float xy[12];
        ShapeBodies::TriangleOutlineVertices(x1, y1, x2, y2, x3, y3, xy);
        return AppendToBatch(xy, 6, D3D11_PRIMITIVE_TOPOLOGY_LINELIST, diffuse);
    }
    // The pixels the software renderer fills.
    float xy[24];
    const int count =
        ShapeBodies::FilledTriangleSpanVertices(x1, y1, x2, y2, x3, y3, GraphSys.Draw.CullMode, 0.5f, xy);
    return count == 0 ? 0 : AppendToBatch(xy, count, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, diffuse);
}

int G_D3D11_PaintQuadrangle(const float* corners, unsigned int colour, int fill) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintQuadrangle);
    if (!D3D11HasDevice()) return -1;
    if (corners == nullptr) return -1;
    const std::uint32_t diffuse = PrepareBatched(colour);
    const float* p[4] = {corners, corners + 2, corners + 4, corners + 6};
    if (fill != 0) {
        // Two triangles sharing the diagonal p2-p4.
        const int order[6] = {0, 1, 3, 2, 3, 1};
        float xy[12];
        for (int i = 0; i < 6; ++i) {
            xy[2 * i] = p[order[i]][0];
            xy[2 * i + 1] = p[order[i]][1];
        }
        return AppendToBatch(xy, 6, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, diffuse);
    }
    for (int i = 0; i < 4; ++i) {
        const float xy[4] = {p[i][0], p[i][1], p[(i + 1) % 4][0], p[(i + 1) % 4][1]};
        if (AppendToBatch(xy, 2, D3D11_PRIMITIVE_TOPOLOGY_LINELIST, diffuse) != 0) return -1;
    }
    return 0;
}

// ---- Caller vertices ----

namespace {

constexpr int TriangleFan = 6;

// The caller's vertices as they are drawn, in draw work buffer 0 where they must change: a triangle
// fan (which Direct3D 11 lacks) becomes a triangle list of the same triangles, and in R8G8B8A8
// order red and blue trade places. Null when the buffer cannot be had.
const VERTEX2D* DrawnVertices(const VERTEX2D* vertices, int* count, int topology) {
    const bool fan = topology == TriangleFan;
    const bool swap = !GraphSys.VertexColourBgra;
    if (!fan && !swap) return vertices;
    const std::int64_t wanted = fan ? (std::int64_t{*count} - 2) * 3 : *count;
    if (wanted > INT_MAX / static_cast<int>(sizeof(VERTEX2D))) return nullptr;
    const int n = static_cast<int>(wanted);
    if (EnsureDrawWorkBuffer(0, n * static_cast<int>(sizeof(VERTEX2D))) != 0) return nullptr;
    auto* out = static_cast<VERTEX2D*>(GraphSys.WorkBuffer[0]);
    for (int i = 0; i < n; ++i) {
        // Triangle k of a fan is vertices 0, k + 1, k + 2.
        const int from = !fan ? i : i % 3 == 0 ? 0 : i / 3 + i % 3;
        out[i] = vertices[from];
        if (swap) std::swap(out[i].Red, out[i].Blue);
    }
    *count = n;
    return out;
}

} // namespace

int G_D3D11_PaintVertexList2D(const VERTEX2D* vertices, int count, int topology, GRAPHREC* graph, int trans,
                              int alternative, int, int, int piece) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintVertexList2D);
    if (!D3D11HasDevice()) return -1;
    PlatformFlushBatch(0);
    FlushPendingModelDraw();
    // Point list, line list, line strip, triangle list, triangle strip, or a fan drawn as a list.
    if (vertices == nullptr || count <= 0 || topology < 1 || topology > TriangleFan) return -1;
    std::uint32_t flags = alternative != 0 ? 0x5880u : 0x5000u;
    flags |= static_cast<std::uint32_t>(trans) & (D3D11DrawTransparent | D3D11DrawBilinearNoAlpha);
    if (graph != nullptr) {
        const GRAPHTEX* image = graph->Image;
        if (image == nullptr || piece < 0 || piece >= image->PieceCount || image->Pieces == nullptr)
            return -1;
        const auto* texture = static_cast<const GRAPH_TEXTURE_D3D11*>(image->Pieces[piece].PlatformSlot);
        if (texture == nullptr) return -1;
        flags |= D3D11DrawImage;
        if (image->Desc.Byte[TexAlpha]) flags |= D3D11DrawAlphaChannel;
        if (image->Desc.Byte[TexColorKey]) flags |= D3D11DrawTransparentColour;
        if (D3D11Cache.Draw.TextureView != texture->TextureSRV)
            Graphics_D3D11_SetDrawTexture(texture->Texture, texture->TextureSRV);
    } else if (D3D11Cache.Draw.Texture != nullptr) {
        Graphics_D3D11_SetDrawTexture(nullptr, nullptr);
    }
    Graphics_D3D11_PrepareDraw(flags);
    if (topology == TriangleFan && count < 3) return 0;
    const VERTEX2D* drawn = DrawnVertices(vertices, &count, topology);
    if (drawn == nullptr) return -1;
    const auto drawnTopology = static_cast<D3D11_PRIMITIVE_TOPOLOGY>(
        topology == TriangleFan ? static_cast<int>(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST) : topology);
    Graphics_D3D11_DrawUserPrimitives(1, drawnTopology, drawn, count, 1);
    return 0;
}

} // namespace VaVor
