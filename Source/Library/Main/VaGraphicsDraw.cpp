// The 2D drawing operations and the common draw path they share: checks, the
// completion of pending loads, movie frames, the mask hooks, the emulation of
// subtractive blending, and the hand-over to the platform or the software path.
#include "VaGraphics.h"

#include "VaBase.h"
#include "VaMask.h"
#include "VaMemory.h"
#include "VaPendingServices.h"
#include "VaSoftShapes.h"
#include "Windows/VaSystemWin.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace VaVor {

namespace {

// The graph and blend graph of one draw.
struct GraphDraw {
    GRAPHREC* Graph = nullptr;
    // Null when no blend graph is selected. On the device it can also be null because the look-up
    // failed, and the draw still goes on.
    GRAPHREC* Blend = nullptr;
    // Follows the graph's own image, not the general graphics mode, and decides between the
    // platform and the software routine.
    bool OnDevice = false;
};

// The start of a graph draw: an empty draw area draws nothing, the window is waited for, the graph
// and the blend graph are looked up, a movie's frame is brought up to date, the device projection
// set. 1 to draw, 0 to answer 0, -1 to fail.
int BeginGraphDraw(int handle, GraphDraw* draw, bool checkEmpty = true) {
    // PaintGraphTiled passes false, because its device path replaces the draw area with its own
    // rectangle and the current one says nothing about what will be seen.
    if (checkEmpty && GraphSys.DrawAreaEmpty) return 0;
    WaitForActiveWindow();
    draw->Graph = LookupGraph(handle, 0);
    if (draw->Graph == nullptr) return -1;
    const int blendHandle = GraphSys.Draw.BlendGraph;
    if (blendHandle > 0) {
        draw->Blend = LookupGraph(blendHandle, 0);
        // In software mode the blend graph must exist and be at least as large as the drawn graph
        // in both directions. A 64 x 64 graph with a 64 x 32 blend graph fails here.
        if (!HardwareGraphics() && (draw->Blend == nullptr || draw->Blend->Width < draw->Graph->Width ||
                                    draw->Blend->Height < draw->Graph->Height))
            return -1;
    }
    // Done before any drawing routine sees the graph, so that the draw takes the current frame.
    if (draw->Graph->Image->MovieHandle >= 0) UpdateMovieFrame(draw->Graph->Image->MovieHandle, 0);
    draw->OnDevice = IsHardwareImage(draw->Graph->Image);
    if (HardwareGraphics()) Apply2DProjection();
    return 1;
}

RECT ClampToDrawArea(RECT r) {
    ClampRectInto(&r, &GraphSys.DrawArea);
    return r;
}

// The draw itself: the work, wrapped in the mask hooks and the subtract emulation when needed.
template <class Affected, class Work> int RunDraw(bool onDevice, Affected affected, Work work) {
    // The emulation is needed only for blend mode 3 on the device while ReverseSubtract is 0.
    // Since it requires onDevice, its branch below has no software image to mark.
    const bool emulate = GraphSys.Draw.BlendMode == 3 && GraphSys.ReverseSubtract == 0 && onDevice;
    const bool masked = MaskInUse() != 0;
    if (!emulate && !masked) {
        const int result = work();
        // Software draws change the target image in memory, so it is marked as written. Device
        // draws leave that mark alone.
        if (!onDevice) MemImgMarkWritten(GraphSys.TargetImage);
        return result;
    }
    // The affected rectangle comes as a function so that an ordinary draw, which has already
    // returned above, never pays for computing it.
    const RECT rect = ClampToDrawArea(affected());
    // The order is nested: mask preparation, subtract emulation, the work, the end of the
    // emulation, then the mask. The closing calls get the same rectangle as the opening ones, so
    // it is computed once and kept.
    if (masked) PrepareMaskBeforeDraw(rect.left, rect.top, rect.right, rect.bottom);
    int result;
    if (emulate) {
        BeginSubtractEmulation(&rect);
        result = work();
        EndSubtractEmulation(&rect);
    } else {
        result = work();
        if (!onDevice) MemImgMarkWritten(GraphSys.TargetImage);
    }
    if (masked) ApplyMaskAfterDraw(rect.left, rect.top, rect.right, rect.bottom);
    return result;
}

// The start of a shape draw: 1 to draw, 0 to answer 0.
int BeginShapeDraw() {
    // Shape draws have no handle that could fail, so there is no -1 here and the callers test for
    // 0 alone.
    if (GraphSys.DrawAreaEmpty) return 0;
    WaitForActiveWindow();
    if (HardwareGraphics()) Apply2DProjection();
    return 1;
}

RECT Ordered(int x1, int y1, int x2, int y2) {
    // Draws accept their corners in either order, since swapped corners mirror a graph. The mask
    // and emulation rectangle needs left and top to be the smaller values.
    return RECT{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

// The bounding box of four points, truncated (held to the int range).
RECT BoundingBox(const float* xy, int count) {
    // The points are x, y pairs and the first one seeds all four edges, so count must be at least
    // 1.
    float l = xy[0], t = xy[1], r = xy[0], b = xy[1];
    for (int i = 1; i < count; ++i) {
        l = std::min(l, xy[2 * i]);
        r = std::max(r, xy[2 * i]);
        t = std::min(t, xy[2 * i + 1]);
        b = std::max(b, xy[2 * i + 1]);
    }
    return RECT{SaturateToInt(l), SaturateToInt(t), SaturateToInt(r), SaturateToInt(b)};
}

RECT RotatedBounds(float x, float y, int width, int height, float scale, float sine, float cosine) {
    // The halves are split in integers so that they add up to the full size. A width of 5 reaches
    // from -2 to 3 around the centre.
    const float left = static_cast<float>(-(width / 2)), right = static_cast<float>(width - width / 2);
    const float top = static_cast<float>(-(height / 2)), bottom = static_cast<float>(height - height / 2);
    float xy[8];
    const float corners[4][2] = {{left, top}, {right, top}, {left, bottom}, {right, bottom}};
    for (int i = 0; i < 4; ++i) {
        // Scaling comes first, then the turn about (x, y). As y grows downwards, a positive angle
        // turns clockwise: at a quarter turn the offset (1, 0) becomes (0, 1).
        const float px = corners[i][0] * scale, py = corners[i][1] * scale;
        xy[2 * i] = x + px * cosine - py * sine;
        xy[2 * i + 1] = y + px * sine + py * cosine;
    }
    const RECT r = BoundingBox(xy, 4);
    // Five pixels of slack go on every side. The 5.0 makes the sums doubles, so an edge already
    // held at the int limit cannot overflow before it is held again.
    return RECT{SaturateToInt(r.left - 5.0), SaturateToInt(r.top - 5.0), SaturateToInt(r.right + 5.0),
                SaturateToInt(r.bottom + 5.0)};
}

} // namespace

// ---- Graphs ----

int PaintGraph(int x, int y, int graph, int trans) {
    if (!LibInitialized) return -1;
    GraphDraw d;
    const int begin = BeginGraphDraw(graph, &d);
    if (begin <= 0) return begin;
    return RunDraw(
        d.OnDevice,
        [&] {
            // Added in double because x plus the width can pass the int range: x = 2147483600 with
            // a width of 100 is held at 2147483647 instead of wrapping round.
            return RECT{x, y, SaturateToInt(static_cast<double>(x) + d.Graph->Width),
                        SaturateToInt(static_cast<double>(y) + d.Graph->Height)};
        },
        [&] {
            return d.OnDevice ? PlatformPaintGraph(x, y, static_cast<float>(x), static_cast<float>(y),
                                                   d.Graph, d.Blend, trans, 1)
                              : SoftPaintGraph(x, y, d.Graph, trans);
        });
}

int PaintGraphF(float x, float y, int graph, int trans) {
    GraphDraw d;
    const int begin = BeginGraphDraw(graph, &d);
    if (begin <= 0) return begin;
    // The whole-pixel position serves the affected rectangle and the software path. The device
    // also receives the unrounded x and y, so only there can the fraction have an effect.
    const int ix = SaturateToInt(x), iy = SaturateToInt(y);
    return RunDraw(
        d.OnDevice,
        [&] {
            return RECT{ix, iy, SaturateToInt(static_cast<double>(ix) + d.Graph->Width),
                        SaturateToInt(static_cast<double>(iy) + d.Graph->Height)};
        },
        [&] {
            return d.OnDevice ? PlatformPaintGraph(ix, iy, x, y, d.Graph, d.Blend, trans, 0)
                              : SoftPaintGraph(ix, iy, d.Graph, trans);
        });
}

int PaintGraphStretched(int x1, int y1, int x2, int y2, int graph, int trans) {
    GraphDraw d;
    const int begin = BeginGraphDraw(graph, &d);
    if (begin <= 0) return begin;
    // Only the affected rectangle is ordered. The drawing routines get the corners as given,
    // because x2 below x1 asks for a mirrored picture, which PaintGraphTurned relies on.
    return RunDraw(
        d.OnDevice, [&] { return Ordered(x1, y1, x2, y2); },
        [&] {
            return d.OnDevice
                       ? PlatformPaintGraphStretched(x1, y1, x2, y2, static_cast<float>(x1),
                                                     static_cast<float>(y1), static_cast<float>(x2),
                                                     static_cast<float>(y2), d.Graph, d.Blend, trans, 1)
                       : SoftPaintGraphStretched(x1, y1, x2, y2, d.Graph, trans);
        });
}

int PaintGraphStretchedF(float x1, float y1, float x2, float y2, int graph, int trans) {
    GraphDraw d;
    const int begin = BeginGraphDraw(graph, &d);
    if (begin <= 0) return begin;
    // As in PaintGraphF, the whole pixels are for the rectangle and the software path, and the
    // device gets the floats as well.
    const int ix1 = SaturateToInt(x1), iy1 = SaturateToInt(y1), ix2 = SaturateToInt(x2),
              iy2 = SaturateToInt(y2);
    return RunDraw(
        d.OnDevice, [&] { return Ordered(ix1, iy1, ix2, iy2); },
        [&] {
            return d.OnDevice ? PlatformPaintGraphStretched(ix1, iy1, ix2, iy2, x1, y1, x2, y2, d.Graph,
                                                            d.Blend, trans, 0)
                              : SoftPaintGraphStretched(ix1, iy1, ix2, iy2, d.Graph, trans);
        });
}

int PaintGraphTurned(int x, int y, int graph, int trans, int turnX, int turnY) {
    if (!turnX && !turnY) return PaintGraph(x, y, graph, trans);
    int width = 0, height = 0;
    // The size is needed because mirroring is done by a stretch at natural size with exchanged
    // corners. With x = 10, a width of 32 and turnX set, the stretch runs from 42 to 10.
    if (MeasureGraph(graph, &width, &height) < 0) return -1;
    const int right = SaturateToInt(static_cast<double>(x) + width),
              bottom = SaturateToInt(static_cast<double>(y) + height);
    const int x1 = turnX ? right : x, x2 = turnX ? x : right;
    const int y1 = turnY ? bottom : y, y2 = turnY ? y : bottom;
    return PaintGraphStretched(x1, y1, x2, y2, graph, trans);
}

int PaintGraphTurnedF(float x, float y, int graph, int trans, int turnX, int turnY) {
    if (!turnX && !turnY) return PaintGraphF(x, y, graph, trans);
    GRAPHREC* record = LookupGraph(graph, 0);
    if (record == nullptr) return -1;
    // Uses the graph's float size, where the integer version measures whole pixels, so a
    // fractional size is kept in the mirrored corners.
    const float w = record->WidthF, h = record->HeightF;
    const float x1 = turnX ? x + w : x, x2 = turnX ? x : x + w;
    const float y1 = turnY ? y + h : y, y2 = turnY ? y : y + h;
    return PaintGraphStretchedF(x1, y1, x2, y2, graph, trans);
}

namespace {

// Narrows the draw area to a rectangle inside the saved one, for the part draws.
void NarrowDrawArea(const RECT& saved, RECT narrowed, bool alwaysSoftware) {
    // The intersection with the saved area keeps a part draw from painting outside the clip area
    // the caller had set.
    ClampRectInto(&narrowed, &saved);
    GraphSys.DrawArea = narrowed;
    // The draw area is held as integers, as floats and as an empty flag. All three are set
    // together here, since different code reads different ones.
    GraphSys.DrawAreaF[0] = static_cast<float>(narrowed.left);
    GraphSys.DrawAreaF[1] = static_cast<float>(narrowed.top);
    GraphSys.DrawAreaF[2] = static_cast<float>(narrowed.right);
    GraphSys.DrawAreaF[3] = static_cast<float>(narrowed.bottom);
    // BeginGraphDraw tests this flag, so a part whose narrowed area has no width or no height
    // answers 0 without being drawn.
    GraphSys.DrawAreaEmpty = narrowed.left == narrowed.right || narrowed.top == narrowed.bottom ? 1 : 0;
    // The software renderer is told its clip area separately. It is skipped for device drawing
    // unless the caller insists, as PaintGraphPartStretched does.
    if (!HardwareGraphics() || alwaysSoftware) MemImgSetDrawArea(&GraphSys.DrawArea);
}

void PutDrawAreaBack(const RECT& saved, const float* savedF, int savedEmpty) {
    // The saved values are copied back rather than computed again, so the float edges and the
    // empty flag return exactly as they were.
    GraphSys.DrawArea = saved;
    std::memcpy(GraphSys.DrawAreaF, savedF, sizeof GraphSys.DrawAreaF);
    GraphSys.DrawAreaEmpty = savedEmpty;
    MemImgSetDrawArea(&GraphSys.DrawArea);
}

} // namespace

int PaintGraphPart(int x, int y, int sourceX, int sourceY, int width, int height, int graph, int trans,
                   int turnX, int turnY) {
    if (width <= 0 || height <= 0) return -1;
    // All three forms of the draw area are saved before the narrowing, which overwrites each of
    // them.
    const RECT saved = GraphSys.DrawArea;
    float savedF[4];
    std::memcpy(savedF, GraphSys.DrawAreaF, sizeof savedF);
    const int savedEmpty = GraphSys.DrawAreaEmpty;
    NarrowDrawArea(saved, RECT{x, y, x + width, y + height}, false);
    int result;
    if (!turnX && !turnY) {
        // The whole graph is drawn, shifted so that the wanted part falls into the narrowed area,
        // which cuts off the rest. With x = 100 and sourceX = 32 the graph starts at 68 and its
        // column 32 lands on 100.
        result = PaintGraph(x - sourceX, y - sourceY, graph, trans);
    } else {
        int gw = 0, gh = 0;
        MeasureGraph(graph, &gw, &gh);
        // Mirroring reverses the columns, so the shift is taken from the far edge. With x = 100, a
        // graph 256 wide, sourceX 32 and width 64, dx is -60: source column 95 lands on 100 and
        // column 32 on 163, which fills the part exactly.
        const int dx = turnX ? x - gw + sourceX + width : x - sourceX;
        const int dy = turnY ? y - gh + sourceY + height : y - sourceY;
        result = PaintGraphTurned(dx, dy, graph, trans, turnX, turnY);
    }
    // Runs whatever the draw answered, because a narrowed area left behind would clip every later
    // draw.
    if (MaskInUse())
        SetClipArea(saved.left, saved.top, saved.right, saved.bottom);
    else
        PutDrawAreaBack(saved, savedF, savedEmpty);
    return result;
}

int PaintGraphPartF(float x, float y, int sourceX, int sourceY, int width, int height, int graph, int trans,
                    int turnX, int turnY) {
    GRAPHREC* record = LookupGraph(graph, 0);
    if (record == nullptr) return -1;
    if (width <= 0 || height <= 0) return -1;
    // A device graph held in one texture piece can be drawn as a single quadrilateral with chosen
    // texture coordinates. Graphs cut into several pieces, and software ones, take the temporary
    // sub-graph below.
    if (IsHardwareImage(record->Image) && record->DrawPieceCount == 1) {
        const GRAPHDRAWPIECE& piece = GraphDrawPieces(record)[0];
        // Texture coordinates are fractions of the whole texture, not of the graph. In a texture
        // 256 wide with the piece at 0, sourceX 64 and width 32 give 0.25 to 0.375.
        const float tw = static_cast<float>(piece.Piece->TextureWidth);
        const float th = static_cast<float>(piece.Piece->TextureHeight);
        float l = x, r = x + width, t = y, b = y + height;
        // Mirroring exchanges the screen edges and leaves the texture coordinates as they are, so
        // the vertex list below is the same for all four cases.
        if (turnX) std::swap(l, r);
        if (turnY) std::swap(t, b);
        const float u0 = (sourceX + piece.SourceXF) / tw, u1 = (sourceX + piece.SourceXF + width) / tw;
        const float v0 = (sourceY + piece.SourceYF) / th, v1 = (sourceY + piece.SourceYF + height) / th;
        const GRAPHDRAWVERTEX vertices[4] = {{l, t, u0, v0}, {r, t, u1, v0}, {l, b, u0, v1}, {r, b, u1, v1}};
        const POLYGONDRAWREC polygon{1, vertices, graph, trans};
        return PaintGraphQuadList(&polygon);
    }
    // The part becomes a graph of its own for one draw. Its handle is this function's to discard,
    // so the result is kept until that is done.
    const int part = CutSubGraph(sourceX, sourceY, width, height, graph);
    if (part < 0) return -1;
    const int result =
        turnX || turnY ? PaintGraphTurnedF(x, y, part, trans, turnX, turnY) : PaintGraphF(x, y, part, trans);
    DiscardGraph(part);
    return result;
}

int PaintGraphPartStretched(int x1, int y1, int x2, int y2, int sourceX, int sourceY, int width, int height,
                            int graph, int trans) {
    if (width <= 0 || height <= 0) return -1;
    GRAPHREC* record = LookupGraph(graph, 0);
    if (record == nullptr) return -1;
    // Taken from the corners as given, since Ordered loses the direction.
    const bool reverseX = x2 < x1, reverseY = y2 < y1;
    const RECT dest = Ordered(x1, y1, x2, y2);
    const RECT saved = GraphSys.DrawArea;
    float savedF[4];
    std::memcpy(savedF, GraphSys.DrawAreaF, sizeof savedF);
    const int savedEmpty = GraphSys.DrawAreaEmpty;
    // The software clip area is set even in device mode here, and PutDrawAreaBack below always
    // sets it back.
    NarrowDrawArea(saved, dest, true);
    // Destination pixels for each source pixel. The whole graph is then stretched by this factor
    // and the narrowed area shows only the wanted part.
    const double fx = static_cast<double>(dest.right - dest.left) / width;
    const double fy = static_cast<double>(dest.bottom - dest.top) / height;
    int sx1, sx2, sy1, sy2;
    if (!reverseX) {
        // With dest.left 100, sourceX 32, a graph 256 wide and a factor of 2, the stretch runs
        // from 36 to 548. That is 512 pixels for 256 columns, with source column 32 at 100.
        sx1 = dest.left - static_cast<int>(sourceX * fx);
        sx2 = dest.left + static_cast<int>((record->Width - sourceX) * fx);
    } else {
        // The mirrored case measures from the right edge and yields sx1 above sx2, which makes the
        // stretch mirror. With dest.right 164 and the same figures it runs from 228 to -284.
        sx1 = dest.right + static_cast<int>(sourceX * fx);
        sx2 = dest.right - static_cast<int>((record->Width - sourceX) * fx);
    }
    if (!reverseY) {
        sy1 = dest.top - static_cast<int>(sourceY * fy);
        sy2 = dest.top + static_cast<int>((record->Height - sourceY) * fy);
    } else {
        sy1 = dest.bottom + static_cast<int>(sourceY * fy);
        sy2 = dest.bottom - static_cast<int>((record->Height - sourceY) * fy);
    }
    const int result = PaintGraphStretched(sx1, sy1, sx2, sy2, graph, trans);
    PutDrawAreaBack(saved, savedF, savedEmpty);
    return result;
}

int PaintGraphPartStretchedF(float x1, float y1, float x2, float y2, int sourceX, int sourceY, int width,
                             int height, int graph, int trans) {
    if (width <= 0 || height <= 0) return -1;
    // Cutting the part out first lets the corners stay fractional, where the integer version works
    // through a whole-pixel draw area.
    const int part = CutSubGraph(sourceX, sourceY, width, height, graph);
    if (part < 0) return -1;
    const int result = PaintGraphStretchedF(x1, y1, x2, y2, part, trans);
    DiscardGraph(part);
    return result;
}

int PaintGraphRotated(float x, float y, double scale, double angle, int graph, int trans, int turnX,
                      int turnY) {
    GraphDraw d;
    const int begin = BeginGraphDraw(graph, &d);
    if (begin <= 0) return begin;
    return RunDraw(
        d.OnDevice,
        [&] {
            return RotatedBounds(x, y, d.Graph->Width, d.Graph->Height, static_cast<float>(scale),
                                 static_cast<float>(std::sin(angle)), static_cast<float>(std::cos(angle)));
        },
        [&] {
            return d.OnDevice ? PlatformPaintGraphRotated(SaturateToInt(x), SaturateToInt(y), x, y, scale,
                                                          angle, d.Graph, d.Blend, trans, turnX, turnY, 0)
                              : SoftPaintGraphRotated(x, y, scale, angle, d.Graph, trans, turnX, turnY);
        });
}

int PaintGraphRotatedFast(float x, float y, float scale, float angle, int graph, int trans, int turnX,
                          int turnY) {
    GraphDraw d;
    const int begin = BeginGraphDraw(graph, &d);
    if (begin <= 0) return begin;
    return RunDraw(
        d.OnDevice,
        [&] {
            float s, c;
            // The rectangle uses the table's sine and cosine, where PaintGraphRotated calls
            // std::sin and std::cos.
            TableSinCos(angle, &s, &c);
            return RotatedBounds(x, y, d.Graph->Width, d.Graph->Height, scale, s, c);
        },
        [&] {
            return d.OnDevice ? PlatformPaintGraphRotatedFast(SaturateToInt(x), SaturateToInt(y), x, y, scale,
                                                              angle, d.Graph, d.Blend, trans, turnX, turnY, 0)
                              : SoftPaintGraphRotatedF(x, y, scale, angle, d.Graph, trans, turnX, turnY);
        });
}

namespace {

int RotatedExCore(float x, float y, float cx, float cy, float sx, float sy, float angle, float sine,
                  float cosine, int graph, int trans, int turnX, int turnY, bool fast) {
    GRAPHREC* record = LookupGraph(graph, 0);
    if (record == nullptr) return -1;
    const float width = record->WidthF, height = record->HeightF;
    // Four cases, from the most general to the plainest: turned and scaled goes to a
    // quadrilateral, turned only to the rotation, scaled only to a stretch, and neither to a plain
    // draw. The tests are exact comparisons, so a scale of 1.0001 counts as scaled.
    if (angle != 0.0f && (sx != 1.0f || sy != 1.0f)) {
        // The edges are measured from the pivot (cx, cy) after scaling. A width of 64 with cx 16
        // and sx 2 gives left -32 and right 96.
        float left = -sx * cx, right = (width - cx) * sx, top = -sy * cy, bottom = (height - cy) * sy;
        // Exchanging the edges mirrors the picture inside the same box, so the pivot's place on
        // the screen does not move.
        if (turnX) std::swap(left, right);
        if (turnY) std::swap(top, bottom);
        // The corners go round the outline, with bottom-right third. PaintGraphQuadCore expects
        // this order and exchanges the last two itself.
        const float local[4][2] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
        float xy[8];
        for (int i = 0; i < 4; ++i) {
            xy[2 * i] = x + local[i][0] * cosine - local[i][1] * sine;
            xy[2 * i + 1] = y + local[i][0] * sine + local[i][1] * cosine;
            // Half a pixel up and left on every back end: the Direct3D ones draw a quadrilateral as
            // the software renderer does, which takes the corners with this correction.
            xy[2 * i] -= 0.5f;
            xy[2 * i + 1] -= 0.5f;
        }
        return PaintGraphQuadCore(xy[0], xy[1], xy[2], xy[3], xy[4], xy[5], xy[6], xy[7], graph, trans, 1);
    }
    if (angle != 0.0f) {
        // The plain rotation turns about the graph's centre, so the vector from pivot to centre is
        // turned and added to the pivot's position. For a 64 x 64 graph with pivot (0, 0) at a
        // quarter turn, the centre lands at (x - 32, y + 32).
        const float ox = width * 0.5f - cx, oy = height * 0.5f - cy;
        const float px = x + ox * cosine - oy * sine, py = y + ox * sine + oy * cosine;
        return fast ? PaintGraphRotatedFast(px, py, 1.0f, angle, graph, trans, turnX, turnY)
                    : PaintGraphRotated(px, py, 1.0, angle, graph, trans, turnX, turnY);
    }
    if (sx != 1.0f || sy != 1.0f) {
        // Places the scaled graph so that source column cx falls on x. Mirroring again exchanges
        // the corners handed to the stretch.
        const float left = x - sx * cx, right = left + width * sx;
        const float top = y - sy * cy, bottom = top + height * sy;
        return PaintGraphStretchedF(turnX ? right : left, turnY ? bottom : top, turnX ? left : right,
                                    turnY ? top : bottom, graph, trans);
    }
    return PaintGraphTurnedF(x - cx, y - cy, graph, trans, turnX, turnY);
}

} // namespace

int PaintGraphRotatedEx(int x, int y, int cx, int cy, double scaleX, double scaleY, double angle, int graph,
                        int trans, int turnX, int turnY) {
    // Tested in double, before the values are narrowed. An angle as small as 1e-50 passes on to
    // RotatedExCore, becomes 0 as a float there and ends in one of its unturned cases.
    if (angle == 0.0 && scaleX == 1.0 && scaleY == 1.0)
        return PaintGraphTurned(x - cx, y - cy, graph, trans, turnX, turnY);
    return RotatedExCore(static_cast<float>(x), static_cast<float>(y), static_cast<float>(cx),
                         static_cast<float>(cy), static_cast<float>(scaleX), static_cast<float>(scaleY),
                         static_cast<float>(angle), static_cast<float>(std::sin(angle)),
                         static_cast<float>(std::cos(angle)), graph, trans, turnX, turnY, false);
}

int PaintGraphRotatedExFast(float x, float y, float cx, float cy, float scaleX, float scaleY, float angle,
                            int graph, int trans, int turnX, int turnY) {
    // A draw that neither turns nor scales is placed on whole pixels: x = 10.75 with cx = 0 draws
    // at 10.
    if (angle == 0.0f && scaleX == 1.0f && scaleY == 1.0f)
        return PaintGraphTurned(SaturateToInt(x - cx), SaturateToInt(y - cy), graph, trans, turnX, turnY);
    float s, c;
    TableSinCos(angle, &s, &c);
    return RotatedExCore(x, y, cx, cy, scaleX, scaleY, angle, s, c, graph, trans, turnX, turnY, true);
}

int PaintGraphQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                   int trans) {
    // The last argument goes to the platform routine only. Public quadrilaterals pass 0, those
    // built by RotatedExCore pass 1.
    return PaintGraphQuadCore(x1, y1, x2, y2, x3, y3, x4, y4, graph, trans, 0);
}

int PaintGraphQuadCore(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                       int graph, int trans, int flag) {
    GraphDraw d;
    const int begin = BeginGraphDraw(graph, &d);
    if (begin <= 0) return begin;
    // Top-left, top-right, bottom-left, bottom-right: the public third and fourth corners exchanged.
    const float corners[8] = {x1, y1, x2, y2, x4, y4, x3, y3};
    return RunDraw(
        d.OnDevice, [&] { return BoundingBox(corners, 4); },
        [&] {
            return d.OnDevice ? PlatformPaintGraphQuad(corners, d.Graph, d.Blend, trans, flag)
                              : SoftPaintGraphQuadF(corners, d.Graph, trans);
        });
}

int PaintGraphTiled(int x1, int y1, int x2, int y2, double scrollX, double scrollY, double scale,
                    double angle, int graph, int trans) {
    if (x1 == x2 || y1 == y2) return 0;
    // A scale of 0 or below would ask for an unbounded number of tiles: nothing is drawn.
    if (!(scale > 0.0)) return 0;
    GraphDraw d;
    const int begin = BeginGraphDraw(graph, &d, false);
    if (begin <= 0) return begin;
    const RECT rect = Ordered(x1, y1, x2, y2);
    if (!d.OnDevice)
        return RunDraw(
            false, [&] { return rect; },
            [&] {
                return SoftPaintGraphTiled(rect.left, rect.top, rect.right, rect.bottom, scrollX, scrollY,
                                           scale, angle, d.Graph, trans);
            });
    // The device path: the tiles as the software renderer lays them.
    const int w = d.Graph->Width, h = d.Graph->Height;
    // The tiles are clipped by making the target rectangle the draw area for the length of this
    // draw. The old area is kept to be set again after the last tile.
    const RECT saved = GraphSys.DrawArea;
    SetClipArea(rect.left, rect.top, rect.right, rect.bottom);
    // BeginGraphDraw set the projection under the old draw area, so it is applied again now that
    // the area has changed.
    Apply2DProjection();
    // The rectangle fixes where the pattern lies, while the draw area in force only limits which
    // tiles are visited. Clipping therefore never shifts the pattern.
    VisitTiles(rect, GraphSys.DrawArea, w, h, scrollX, scrollY, scale, angle,
               [&](double px, double py, double wX, double wY, double hX, double hY) {
                   if (angle == 0.0) {
                       // Unturned tiles as the software renderer draws them: stretched into their
                       // rectangle, its corners truncated, so that every back end takes the same texels.
                       const int left = SaturateToInt(px), top = SaturateToInt(py);
                       // The far edge is truncated from the exact sum, not from the truncated left
                       // edge, so neighbours meet without a gap. With w = 10 and a scale of 1.25
                       // the first tile covers 0 to 12 and the next, starting at 12.5, covers 12
                       // to 25.
                       const int right = SaturateToInt(px + w * scale),
                                 bottom = SaturateToInt(py + h * scale);
                       PlatformPaintGraphStretched(left, top, right, bottom, static_cast<float>(left),
                                                   static_cast<float>(top), static_cast<float>(right),
                                                   static_cast<float>(bottom), d.Graph, d.Blend, trans, 1);
                   } else {
                       // Turned tiles on the corners the software renderer cuts to whole pixels, which
                       // every back end's quadrilateral takes as they are.
                       const double corners[8] = {px,      py,      px + wX,      py + wY,
                                                  px + hX, py + hY, px + wX + hX, py + wY + hY};
                       // These corners are already top-left, top-right, bottom-left, bottom-right,
                       // so they go to the platform directly and not through PaintGraphQuadCore,
                       // which would exchange two of them.
                       float q[8];
                       for (int k = 0; k < 8; ++k) q[k] = static_cast<float>(SaturateToInt(corners[k]));
                       PlatformPaintGraphQuad(q, d.Graph, d.Blend, trans, 1);
                   }
               });
    SetClipArea(saved.left, saved.top, saved.right, saved.bottom);
    Apply2DProjection();
    return 0;
}

void VisitTiles(
    const RECT& rect, const RECT& visible, int w, int h, double scrollX, double scrollY, double scale,
    double angle,
    const std::function<void(double x, double y, double wX, double wY, double hX, double hY)>& draw) {
    // Written as a negated comparison so that a NaN scale stops here too. The sizes must be
    // positive because they are divisors below.
    if (w <= 0 || h <= 0 || !(scale > 0.0)) return;
    if (visible.left >= visible.right || visible.top >= visible.bottom) return;
    // The pattern repeats every tile, so only the remainder of the scroll matters. With w = 64 a
    // scroll of 70 becomes 6, and -70 becomes -6 because fmod keeps the sign.
    const double ox = std::fmod(scrollX, w), oy = std::fmod(scrollY, h);
    float s, c;
    SinCosF(static_cast<float>(angle), &s, &c);
    // The steps as the software renderer takes them (w x cos in single precision first), so that the
    // corners of turned tiles are cut to the same whole pixels. Down a row the tiles step at right
    // angles to the row, (-sin, cos): a quarter turn added to the angle in floats would leave a step of
    // a millionth of a pixel across, which the corners' truncation turns into a whole pixel on every row
    // after the first.
    const double wX = w * c * scale, wY = w * s * scale;
    const double hX = -h * s * scale, hY = h * c * scale;
    const double width = static_cast<double>(rect.right) - rect.left,
                 height = static_cast<double>(rect.bottom) - rect.top;
    // The grid is n by n tiles and spans the rectangle's diagonal, so it covers the rectangle at
    // every angle. For 640 x 480 with 64-pixel tiles the diagonal is 800 and count is 14.5, which
    // gives n = 14 and then 15.
    const double diagonal = std::sqrt(width * width + height * height);
    const double count = diagonal / (std::min(w, h) * scale) + 2;
    // The limit is applied before the conversion, since converting a double beyond the integer
    // range is undefined. The limit itself is odd, so the next line does not raise it.
    std::int64_t n = count < 2147483647.0 ? static_cast<std::int64_t>(count) : 2147483647;
    // An odd count puts the middle tile on the rectangle's centre when the scroll is 0: 15 tiles
    // of 64 pixels reach from -480 to 480.
    if (n % 2 == 0) ++n;
    // Scroll is counted in unscaled graph pixels and subtracted, so a positive value moves the
    // pattern left and up. The product w * n is formed in 64 bits, where it cannot overflow.
    const double px = (-ox - static_cast<double>(w * n / 2)) * scale,
                 py = (-oy - static_cast<double>(h * n / 2)) * scale;
    // The first tile's corner is turned about the centre of the rectangle, so the pattern turns
    // about that point.
    const double startX = (static_cast<double>(rect.left) + rect.right) / 2.0 + px * c - py * s;
    const double startY = (static_cast<double>(rect.top) + rect.bottom) / 2.0 + px * s + py * c;

    // The columns and rows that may reach the box: its corners in tiles from the first tile's corner
    // along the (perpendicular) steps, widened by the truncation of the tiles' corners to pixels.
    double aLow = HUGE_VAL, aHigh = -HUGE_VAL, bLow = HUGE_VAL, bHigh = -HUGE_VAL;
    for (const double x : {static_cast<double>(visible.left), static_cast<double>(visible.right)})
        for (const double y : {static_cast<double>(visible.top), static_cast<double>(visible.bottom)}) {
            // Projects the corner of the visible area onto the row step, giving its distance in
            // tiles. For an unturned step of 64, a corner 128 pixels right of the start gives 128
            // * 64 / 4096 = 2, which is column 2. The next line does the same for rows.
            const double a = ((x - startX) * wX + (y - startY) * wY) / (wX * wX + wY * wY);
            const double b = ((x - startX) * hX + (y - startY) * hY) / (hX * hX + hY * hY);
            aLow = std::min(aLow, a), aHigh = std::max(aHigh, a), bLow = std::min(bLow, b),
            bHigh = std::max(bHigh, b);
        }
    // With a tiny scale the squared steps can underflow to 0 and the divisions give infinity or
    // NaN. No tile range can be formed from these, so nothing is visited.
    if (!(std::isfinite(aLow) && std::isfinite(aHigh) && std::isfinite(bLow) && std::isfinite(bHigh))) return;
    // Two whole tiles plus two pixels expressed in tiles. For a shorter side of 64 at scale 1 that
    // is 2.03125.
    const double margin = 2.0 + 2.0 / (std::min(w, h) * scale);
    const auto index = [n](double v) {
        // Clamped while still a double, so that the conversion is in range. The limits -1 and n
        // lie one step outside the grid: a range wholly to one side leaves last below first, and
        // the loops do not run.
        return static_cast<std::int64_t>(std::clamp(std::floor(v), -1.0, static_cast<double>(n)));
    };
    const std::int64_t firstColumn = std::max<std::int64_t>(0, index(aLow - margin));
    const std::int64_t lastColumn = std::min<std::int64_t>(n - 1, index(aHigh + margin));
    const std::int64_t firstRow = std::max<std::int64_t>(0, index(bLow - margin));
    const std::int64_t lastRow = std::min<std::int64_t>(n - 1, index(bHigh + margin));

    // Steps passed over are summed one by one as the tiles drawn are, up to a long run.
    const auto pass = [](double& x, double& y, double stepX, double stepY, std::int64_t k) {
        // Repeated adding gives the same rounding as a loop that starts at tile 0, so a skipped
        // start does not move later tiles by a pixel. Beyond 1,024 steps a single multiplication
        // is used, which bounds the time spent on skipping.
        if (k > 1024) {
            x += static_cast<double>(k) * stepX;
            y += static_cast<double>(k) * stepY;
            return;
        }
        for (std::int64_t i = 0; i < k; ++i) {
            x += stepX;
            y += stepY;
        }
    };
    double rowX = startX, rowY = startY;
    pass(rowX, rowY, hX, hY, firstRow);
    for (std::int64_t row = firstRow; row <= lastRow; ++row) {
        // Each row starts from its own running sum, so rounding gathered along the columns is not
        // carried into the next row.
        double x = rowX, y = rowY;
        pass(x, y, wX, wY, firstColumn);
        for (std::int64_t column = firstColumn; column <= lastColumn; ++column) {
            draw(x, y, wX, wY, hX, hY);
            x += wX;
            y += wY;
        }
        rowX += hX;
        rowY += hY;
    }
}

int PaintGraphWithBlendGraph(int x, int y, int graph, int trans, int blendGraph, int border, int range) {
    // The selected blend graph and its two parameters are state shared by all draws, so they are
    // noted first and selected again after the draw, whether or not it succeeded.
    const int previous = GraphSys.Draw.BlendGraph;
    const int previousParams[2] = {GraphSys.Draw.BlendBorderParam, GraphSys.Draw.BlendBorderRange};
    if (SelectBlendGraphWithBorder(blendGraph, border, range) < 0) return -1;
    const int result = PaintGraph(x, y, graph, trans);
    SelectBlendGraph(previous, 1, previousParams);
    return result;
}

int PaintBaseImage(int x, int y, const BASEIMAGE* image) {
    // The image is turned into a graph that lives for this one draw. The result is kept so that
    // the graph can be discarded before returning.
    const int graph = MakeGraphFromBaseImage(image, nullptr, 1, 0);
    if (graph < 0) return -1;
    // Transparency is switched on only when the image's format has alpha bits.
    const int result = PaintGraph(x, y, graph, image->ColorFormat.AlphaMask != 0 ? 1 : 0);
    DiscardGraph(graph);
    return result;
}

// ---- Shapes ----

int PaintBox(int x1, int y1, int x2, int y2, unsigned int colour, int fillFlag) {
    return fillFlag ? PaintFilledBox(x1, y1, x2, y2, colour) : PaintBoxOutline(x1, y1, x2, y2, colour);
}

int PaintFilledBox(int x1, int y1, int x2, int y2, unsigned int colour) {
    if (BeginShapeDraw() == 0) return 0;
    // A shape has no graph to decide the path, so the graphics mode does. RunDraw gets the same
    // answer that the work below acts on.
    return RunDraw(
        HardwareGraphics(), [&] { return Ordered(x1, y1, x2, y2); },
        [&] {
            return HardwareGraphics() ? PlatformPaintFilledBox(x1, y1, x2, y2, colour)
                                      : SoftPaintFilledBox(x1, y1, x2, y2, colour);
        });
}

int PaintBoxOutline(int x1, int y1, int x2, int y2, unsigned int colour) {
    if (BeginShapeDraw() == 0) return 0;
    return RunDraw(
        HardwareGraphics(), [&] { return Ordered(x1, y1, x2, y2); },
        [&] {
            return HardwareGraphics() ? PlatformPaintBoxOutline(x1, y1, x2, y2, colour)
                                      : SoftPaintBoxOutline(x1, y1, x2, y2, colour);
        });
}

int PaintLine(int x1, int y1, int x2, int y2, unsigned int colour, int thickness) {
    // Widths above 1 go to PaintThickLine, which sends back only widths of 1 or less and always as
    // 1, so the two cannot call each other endlessly.
    if (thickness > 1) return PaintThickLine(x1, y1, x2, y2, colour, thickness);
    if (BeginShapeDraw() == 0) return 0;
    return RunDraw(
        HardwareGraphics(),
        [&] {
            // The box is widened by the thickness on each side, plus 1 because the end pixels
            // belong to the line. From 10 to 20 at thickness 1 it covers 9 to 22. The sums are
            // doubles to stay clear of int overflow.
            return RECT{SaturateToInt(static_cast<double>(std::min(x1, x2)) - thickness),
                        SaturateToInt(static_cast<double>(std::min(y1, y2)) - thickness),
                        SaturateToInt(static_cast<double>(std::max(x1, x2)) + thickness + 1),
                        SaturateToInt(static_cast<double>(std::max(y1, y2)) + thickness + 1)};
        },
        [&] {
            if (!HardwareGraphics()) return SoftPaintLine(x1, y1, x2, y2, colour);
            // A device places the ends in single precision, which holds whole pixels up to 2^24 only:
            // a line reaching further is first clipped to the draw area as the software renderer clips it.
            int a = x1, b = y1, c = x2, d = y2;
            // The next whole number, 16777217, has no single-precision value and would become
            // 16777216.
            constexpr int Exact = 1 << 24;
            const auto far = [](int v) { return v < -Exact || v > Exact; };
            // The clipping rewrites the copies a to d, not the parameters. When nothing of the
            // line is left inside the draw area, the answer is 0 and the device is not called.
            if ((far(a) || far(b) || far(c) || far(d)) && !MemImgClipLine(GraphSys.DrawArea, &a, &b, &c, &d))
                return 0;
            return PlatformPaintLine(a, b, c, d, colour);
        });
}

int PaintThickLine(int x1, int y1, int x2, int y2, unsigned int colour, int thickness) {
    if (thickness <= 1) return PaintLine(x1, y1, x2, y2, colour, 1);
    const int t = thickness;
    // An upright or level line of odd width is exactly a box. For x1 = 10 and t = 3 its edges are
    // 9 and 12. Even widths have no middle pixel and go on to the quadrilateral.
    if (x1 == x2 && t % 2 == 1) return PaintFilledBox(x1 - t / 2, y1, x1 + t - t / 2, y2, colour);
    if (y1 == y2 && t % 2 == 1) return PaintFilledBox(x1, y1 - t / 2, x2, y1 + t - t / 2, colour);
    WaitForActiveWindow();
    Apply2DProjection();
    const float dx = static_cast<float>(static_cast<double>(x2) - x1),
                dy = static_cast<float>(static_cast<double>(y2) - y1);
    const float length = std::sqrt(dx * dx + dy * dy);
    // Both ends are the same point, so there is no direction to widen across and the divisions
    // below would be by zero.
    if (length == 0.0f) return 0;
    // The vector at right angles to the line, half the thickness long. From (0, 0) to (10, 0) with
    // t = 4 it is (0, -2), so the quadrilateral lies between y = -2 and y = 2.
    const float nx = dy / length * (t / 2.0f), ny = -dx / length * (t / 2.0f);
    const float q[8] = {x1 + nx, y1 + ny, x2 + nx, y2 + ny, x2 - nx, y2 - ny, x1 - nx, y1 - ny};
    if (HardwareGraphics()) return PlatformPaintQuadrangle(q, colour, 1);
    int points[8];
    // The software routine takes whole pixels, so the corners are cut to integers and held to the
    // int range.
    for (int i = 0; i < 8; ++i) points[i] = SaturateToInt(q[i]);
    const int result = SoftPaintQuadrangle(points, colour, 1);
    // This path does not pass through RunDraw, which otherwise marks the target image after a
    // software draw.
    MemImgMarkWritten(GraphSys.TargetImage);
    return result;
}

int PaintCircle(int x, int y, int radius, unsigned int colour, int fillFlag, int thickness) {
    // A radius of 0 is still drawn, whereas PaintOval refuses a radius of 0 in either direction.
    if (radius < 0) return 0;
    if (BeginShapeDraw() == 0) return 0;
    return RunDraw(
        HardwareGraphics(),
        [&] {
            return RECT{x - radius - 1, y - radius - 1, x + radius + 1, y + radius + 1};
        },
        [&] {
            // The fill flag counts only at thickness 1. The thick routines are not given it.
            if (thickness == 1)
                return HardwareGraphics() ? PlatformPaintCircle(x, y, radius, colour, fillFlag, 0, 0)
                                          : SoftPaintCircle(x, y, radius, colour, fillFlag, 0, 0);
            return HardwareGraphics() ? PlatformPaintCircleThick(x, y, radius, colour, thickness)
                                      : SoftPaintThickCircle(x, y, radius, colour, thickness);
        });
}

int PaintOval(int x, int y, int rx, int ry, unsigned int colour, int fillFlag, int thickness) {
    // Both radii must be positive, so a flat ellipse draws nothing and answers 0.
    if (rx <= 0 || ry <= 0) return 0;
    if (BeginShapeDraw() == 0) return 0;
    return RunDraw(
        HardwareGraphics(),
        [&] {
            return RECT{x - rx - 1, y - ry - 1, x + rx + 1, y + ry + 1};
        },
        [&] {
            if (thickness == 1)
                return HardwareGraphics() ? PlatformPaintOval(x, y, rx, ry, colour, fillFlag, 0, 0)
                                          : SoftPaintOval(x, y, rx, ry, colour, fillFlag, 0, 0);
            return HardwareGraphics() ? PlatformPaintOvalThick(x, y, rx, ry, colour, thickness)
                                      : SoftPaintThickOval(x, y, rx, ry, colour, thickness);
        });
}

int PaintTriangle(int x1, int y1, int x2, int y2, int x3, int y3, unsigned int colour, int fillFlag) {
    if (BeginShapeDraw() == 0) return 0;
    return RunDraw(
        HardwareGraphics(),
        [&] {
            // The box of the three corners. It serves the mask and the emulation, while the
            // drawing routines get the corners in the order given.
            return RECT{std::min({x1, x2, x3}), std::min({y1, y2, y3}), std::max({x1, x2, x3}),
                        std::max({y1, y2, y3})};
        },
        [&] {
            return HardwareGraphics() ? PlatformPaintTriangle(x1, y1, x2, y2, x3, y3, colour, fillFlag)
                                      : SoftPaintTriangle(x1, y1, x2, y2, x3, y3, colour, fillFlag);
        });
}

int PaintVertexList2D(const VERTEX2D* vertices, int count, int primitiveType, int graph, int trans) {
    WaitForActiveWindow();
    GRAPHREC* record = nullptr;
    bool drawable = false;
    // This special value means vertices without a texture. No look-up is made, record stays null
    // and is passed on that way, and the graphics mode alone decides whether to draw.
    if (graph == NoGraphVertexTexture) {
        drawable = HardwareGraphics();
    } else {
        record = LookupGraph(graph, 0);
        if (record == nullptr) return -1;
        drawable = IsHardwareImage(record->Image);
        if (record->Image->MovieHandle >= 0) UpdateMovieFrame(record->Image->MovieHandle, 0);
    }
    // Vertex lists are drawn by the device only. A software graph, a null list or a count of 0
    // answers 0, while an unknown graph has already failed with -1.
    if (!drawable || vertices == nullptr || count <= 0) return 0;
    const DRAWSTATE& s = GraphSys.Draw;
    const VERTEX2D* drawn = vertices;
    const bool tinted = s.TintRed != 255 || s.TintGreen != 255 || s.TintBlue != 255;
    // The caller's vertices are constant, so a copy is made only when tint or blending changes
    // them. In blend mode 0 the blend parameter is ignored, both here and in alphaScale.
    if (tinted || (s.BlendMode != 0 && s.BlendParam != 255)) {
        const int bytes = count * static_cast<int>(sizeof(VERTEX2D));
        // The buffer is shared by later calls and only grows. The old one is freed first as its
        // contents are not needed, and after a failed allocation the size is 0, so the next call
        // tries again.
        if (GraphSys.VertexColourBufferSize < bytes) {
            MemFree(GraphSys.VertexColourBuffer);
            GraphSys.VertexColourBuffer = VA_MEMALLOC(bytes);
            GraphSys.VertexColourBufferSize = GraphSys.VertexColourBuffer != nullptr ? bytes : 0;
            if (GraphSys.VertexColourBuffer == nullptr) return -1;
        }
        VERTEX2D* copy = static_cast<VERTEX2D*>(GraphSys.VertexColourBuffer);
        const int alphaScale = s.BlendMode == 0 ? 255 : s.BlendParam;
        for (int i = 0; i < count; ++i) {
            copy[i] = vertices[i];
            // The table is indexed by the tint first and the vertex's own value second. Alpha uses
            // the same table with alphaScale in place of a tint.
            copy[i].Blue = static_cast<std::uint8_t>(MemImgBlendTables.Product[s.TintBlue][vertices[i].Blue]);
            copy[i].Green =
                static_cast<std::uint8_t>(MemImgBlendTables.Product[s.TintGreen][vertices[i].Green]);
            copy[i].Red = static_cast<std::uint8_t>(MemImgBlendTables.Product[s.TintRed][vertices[i].Red]);
            copy[i].Alpha =
                static_cast<std::uint8_t>(MemImgBlendTables.Product[alphaScale][vertices[i].Alpha]);
        }
        drawn = copy;
    }
    Apply2DProjection();
    // The whole draw area counts as affected, so the vertices are not searched for their bounds.
    // The path is the device's by now, because anything else returned earlier.
    return RunDraw(
        true, [] { return GraphSys.DrawArea; },
        [&] { return PlatformPaintVertexList2D(drawn, count, primitiveType, record, trans, 0, 0, 0, 0); });
}

int WipeDrawTarget(const RECT* rect) {
    SettlePendingMask();
    // A rectangle with a negative left or top is treated as no rectangle, so the whole target is
    // wiped, not just the part inside it.
    if (rect != nullptr && (rect->left < 0 || rect->top < 0)) rect = nullptr;
    if (HardwareGraphics()) {
        PlatformClearDrawTarget(rect);
        return 0;
    }
    MEMIMG* target = CurrentTargetOwnImage();
    if (!MemImgIsValid(target)) return 0;
    // The background colour, alpha included, is encoded once in the target's own pixel format, and
    // the fill then repeats that value.
    const std::uint32_t value =
        EncodeColorForFormat(target->Store->ColorFormat, GraphSys.BackRed, GraphSys.BackGreen,
                             GraphSys.BackBlue, GraphSys.BackAlpha);
    MemImgRawFill(target, rect, value);
    MemImgMarkWritten(target);
    return 0;
}

int WipeWholeDrawTarget() {
    return WipeDrawTarget(nullptr);
}

// ---- Screen positions ----

int ProjectPointToScreen(const VEC3D* world, VEC3D* screen) {
    // The combined matrix is brought up to date first, since the transform below reads it
    // directly.
    UpdateCombinedTransforms();
    double w = 1.0;
    VEC3D out;
    TransformVector4Double(&out, &w, world, 1.0, &GraphTransforms.Combined);
    // The perspective division: x = 300 with w = 2 gives 150. At w = 0 the values stay undivided.
    // Working in a local also lets world and screen be the same vector.
    if (w != 0.0) out.x /= w, out.y /= w, out.z /= w;
    *screen = out;
    return 0;
}

int UnprojectScreenPoint(const VEC3D* screen, VEC3D* world) {
    GRAPHTRANSFORMS& t = GraphTransforms;
    // The inverse is costly and kept between calls, and is computed again only when the flag is
    // not set.
    if (!t.CombinedInverseValid) {
        // A matrix without an inverse gives (-1, -1, -1) and still answers 0, so the return value
        // does not tell the caller. The flag stays unset, and the next call tries again.
        if (InvertMatrixDouble(&t.CombinedInverse, &t.Combined) < 0) {
            *world = VEC3D{-1.0, -1.0, -1.0};
            return 0;
        }
        ConvertMatrixDoubleToFloat(&t.CombinedInverseF, &t.CombinedInverse);
        // Set only after both the double and the float inverse are filled, because one flag
        // vouches for the two.
        t.CombinedInverseValid = 1;
    }
    double w = 1.0;
    VEC3D out;
    TransformVector4Double(&out, &w, screen, 1.0, &t.CombinedInverse);
    // The same division as in ProjectPointToScreen. The screen point's z takes part in the
    // transform, so it chooses the depth of the world point.
    if (w != 0.0) out.x /= w, out.y /= w, out.z /= w;
    *world = out;
    return 0;
}

} // namespace VaVor
