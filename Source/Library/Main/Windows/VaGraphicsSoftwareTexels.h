// Scaled and turned images on the Direct3D back ends cover the pixels and take the texels the
// software renderer does: rotated draws and quadrilaterals in every sampling mode, stretched draws
// when point-sampled (bilinear ones cover its pixels already and stay within a texel of its texels).
//
// The software renderer samples a pixel at its top-left corner and steps its texel coordinates in
// fixed point (the stretched blit by 16.16 ratios, the rotated blit and the triangles in Fixed14_18);
// a device samples at the pixel's centre and interpolates in floating point. A draw placed by the
// renderer's own texel map covers, piece by piece, the pixels whose texel lies in the piece, and its
// texture coordinates follow the same map, moved half a pixel so that the device reads at a pixel's
// centre what the renderer reads at its corner. Where the renderer's texel coordinate lies exactly on
// a texel edge, its stepping decides the texel: the map keeps that direction, and the device's
// coordinates lean a little that way so that rounding in the interpolation does not decide.
#pragma once

#include "VaGraphics.h"
#include "VaSoftShapes.h"
#include "Windows/VaGraphicsImagePieces.h"
#include "platform/d3d/D3DExecutor.h"

#include <algorithm>
#include <vector>

namespace VaVor::SoftwareTexels {

// How far the device's texel coordinates lean the way the renderer's ties go, in texels: 16 steps of
// Fixed14_18, above the error of interpolating them in single precision across much of the screen,
// and far below the distance from a texel edge of the renderer's coordinates that do not lie on one.
constexpr double TieLean = 16.0 / 262144.0;

// An affine map from the graphics core's pixel coordinates (the top-left corner of pixel (x, y) is
// (x, y)) to the graph's texel coordinates: u = U0 + Ux x + Uy y, v = V0 + Vx x + Vy y. TieU and TieV
// say which way a coordinate that lies on a texel edge goes: +1 to the texel after the edge, -1 to
// the one before it. The device's coordinates lean that way by LeanU and LeanV texels (which pixels
// are covered does not lean).
struct TexelMap {
    double U0, Ux, Uy, V0, Vx, Vy;
    int TieU, TieV;
    double LeanU = TieLean, LeanV = TieLean;
};

// The stretched blit of a width x height graph into the rectangle (x1, y1, x2, y2), corners in any
// order (a reversed axis mirrors the graph). Its pixels' coordinates step by whole 16.16 units, so
// the map leans them as far from their texels' edges as the steps leave room: a device far from the
// origin, whose interpolation errs by more than the ties' usual lean, still takes the same texels.
TexelMap StretchMap(int x1, int y1, int x2, int y2, int width, int height);
// The rotated blit as MemImgSetUpRotation placed it.
TexelMap RotationMap(const MEMIMG_ROTATION& rotation);
// A textured triangle of the triangle kernel.
TexelMap TriangleMap(const MEMIMG_TEXELSTEPS& steps);

// A half-plane a x + b y + c >= 0 of the core's pixel coordinates.
struct HalfPlane {
    double A, B, C;
};

// The pixels a draw may cover: the inside of up to eight half-planes.
struct Region {
    HalfPlane Planes[8];
    int Count = 0;
    void Add(const HalfPlane& plane) {
        if (Count < 8) Planes[Count++] = plane;
    }
    // The pixels of a box (left, top, right, bottom; right and bottom exclusive).
    void AddBox(const RECT& box);
};

// One part of a draw: a texel map and the pixels it may cover.
struct Part {
    TexelMap Map;
    Region Pixels;
};

// The stretched blit of a width x height graph into the rectangle (x1, y1, x2, y2).
Part StretchPart(int x1, int y1, int x2, int y2, int width, int height);
// The rotated blit of a width x height graph about the pixel (x, y), or, when a turn flag mirrors it,
// the two triangles it then draws; the number of parts, 0 when nothing is drawn.
int RotationParts(int width, int height, int x, int y, float angle, float scale, int turnX, int turnY,
                  Part (&out)[2]);
// The rotated blit of a width x height image about the pixel (x, y) at scales (scaleX, scaleY), not
// mirrored; false when it covers nothing.
bool TurnedPart(int width, int height, int x, int y, float angle, float scaleX, float scaleY, Part& out);
// The two triangles of the whole graph over a quadrilateral of whole-pixel corners top-left,
// top-right, bottom-left, bottom-right: (TL, TR, BL) and (TR, BL, BR); the number of parts.
int QuadParts(int width, int height, const int (&x)[4], const int (&y)[4], Part (&out)[2]);

// The corners of a quadrilateral (x, y of top-left, top-right, bottom-left, bottom-right) cut to whole
// pixels as the software renderer cuts them; false when one lies beyond the pixel coordinates.
bool WholePixelCorners(const float* corners, int (&x)[4], int (&y)[4]);
// A position cut to whole pixels the same way; false when it lies beyond the pixel coordinates.
bool WholePixelPosition(float x, float y, int& wholeX, int& wholeY);

// One corner of a placed triangle: the device position and the piece's texture coordinates in
// Corner (the blend coordinates left 0), and the graph coordinates (GX, GY) it shows.
struct PlacedCorner {
    ImagePieces::Corner Vertex; // device position and the piece's texture coordinates
    float GraphU, GraphV;       // the graph's texel coordinates at the corner
};

// Calls `drawTrianglePair` with the triangles that cover the pixels whose texel under a part's map lies in
// the piece (within the part's pixels and the draw area), two at a time as six corners (a last triangle alone
// followed by an empty one), until it answers false. The device's pixel centre of pixel (x, y) lies at (x +
// shift, y + shift).
template <class TrianglePairSink>
void PlacePiece(const Part* parts, int count, const GRAPHDRAWPIECE& piece, float shift,
                TrianglePairSink drawTrianglePair);

// The quads that cover the pixels whose texel under the part's map lies in the piece, as the
// textured-polygon draw takes them (corners 0 to 3 drawn as the triangles (0, 1, 2) and (3, 2, 1)),
// each corner with its device position and the piece's texture coordinates; the device's centre of
// pixel (x, y) lies at (x + shift, y + shift). The number of quads.
constexpr int MaxPieceQuads = 7;
int PieceQuads(const Part& part, const GRAPHDRAWPIECE& piece, float shift,
               GRAPHDRAWVERTEX (&out)[4 * MaxPieceQuads]);

// The draw area within the draw target: where the software renderer's kernels clip.
RECT TargetDrawArea();

// ---- Point-sampled draws stepped as the software renderer steps ----
//
// Where texels are point-sampled, interpolating texture coordinates cannot tell the renderer's
// Fixed14_18 coordinates apart near a texel edge. A draw is then placed run by run, one quad for
// each run of pixels of a row that the renderer's walk visits, and each quad's triangles are told
// the renderer's own texel steps (Win32::D3D::NoteTexelStepping), by which the device takes each
// pixel's texel in integers and leaves out the pixels whose texel is outside the graph.

// A part of a draw: the renderer's texel steps and the map of them.
struct SteppedPart {
    MEMIMG_TEXELSTEPS Steps;
    TexelMap Map;
};
// The pixels [Left, Right) of row Y that part Part visits.
struct Run {
    int Y, Left, Right, Part;
};
struct SteppedDraw {
    SteppedPart Parts[2];
    std::vector<Run> Runs;
};

// The rotated blit of a width x height graph about the pixel (x, y) at scales (scaleX, scaleY), or,
// when a turn flag mirrors it, the quad blit of its corners; false when it visits nothing.
bool TurnedRuns(int width, int height, int x, int y, float angle, float scaleX, float scaleY, int turnX,
                int turnY, SteppedDraw& out);
// The two triangles of the quad blit over whole-pixel corners top-left, top-right, bottom-left,
// bottom-right; false when they visit nothing.
bool QuadRuns(int width, int height, const int (&x)[4], const int (&y)[4], SteppedDraw& out);

// Calls append(corners TL, TR, BL, BR) for the pixels of each run that show texels of the piece:
// those pixels as a quad whose texture coordinates follow the part's map, the device's centre of pixel
// (x, y) at (x + shift, y + shift). append writes the quad into the vertex batch as TL, TR, BL, BR,
// BL, TR and answers false when it could not; once it is written, the quad's triangles are told the
// stepping of their texels within the piece's texture. Stops at the first quad not written.
template <class Append>
void AppendRuns(const SteppedDraw& draw, const GRAPHDRAWPIECE& piece, float shift, Append append);

namespace Detail {
// The polygon of one part, at most 16 corners; false when it is empty.
struct Polygon {
    int Count = 0;
    PlacedCorner Corners[16];
};
bool PiecePolygon(const TexelMap& map, const Region& region, const GRAPHDRAWPIECE& piece, float shift,
                  Polygon* out);
} // namespace Detail

template <class TrianglePairSink>
void PlacePiece(const Part* parts, int count, const GRAPHDRAWPIECE& piece, float shift,
                TrianglePairSink drawTrianglePair) {
    const PlacedCorner* held[3] = {};
    Detail::Polygon polygons[2];
    for (int k = 0; k < count && k < 2; ++k) {
        Detail::Polygon& polygon = polygons[k];
        if (!Detail::PiecePolygon(parts[k].Map, parts[k].Pixels, piece, shift, &polygon)) continue;
        for (int i = 2; i < polygon.Count; ++i) {
            const PlacedCorner* triangle[3] = {&polygon.Corners[0], &polygon.Corners[i - 1],
                                               &polygon.Corners[i]};
            if (held[0] == nullptr) {
                std::copy(triangle, triangle + 3, held);
                continue;
            }
            const PlacedCorner* const pair[6] = {held[0],     held[1],     held[2],
                                                 triangle[0], triangle[1], triangle[2]};
            if (!drawTrianglePair(pair)) return;
            held[0] = nullptr;
        }
    }
    if (held[0] != nullptr) {
        const PlacedCorner* const pair[6] = {held[0], held[1], held[2], held[2], held[2], held[2]};
        drawTrianglePair(pair);
    }
}

namespace Detail {
// Notes the stepping of the two triangles of a quad appended as TL, TR, BL, BR, BL, TR.
void NoteQuadStepping(const ImagePieces::Corner (&q)[4], const Win32::D3D::TexelStepping& stepping);
// The stepping of a part within a piece's texture.
Win32::D3D::TexelStepping PieceStepping(const MEMIMG_TEXELSTEPS& steps, const GRAPHDRAWPIECE& piece);
// A piece as the runs need it, worked out once per draw: its texels in the graph, Left to Right and
// Top to Bottom (whole texels), and the texture coordinates of graph texel (x, y): U0 + (x - X0)
// ScaleU, V0 + (y - Y0) ScaleV.
struct PieceFrame {
    std::int32_t Left, Top, Right, Bottom;
    double X0, Y0, U0, V0, ScaleU, ScaleV;
};
PieceFrame FrameOf(const GRAPHDRAWPIECE& piece);
// The pixels of the run whose texels lie in the piece (the whole run where its coordinates wrap);
// false when there are none.
bool PieceRun(const MEMIMG_TEXELSTEPS& steps, const PieceFrame& piece, Run& run);
// The corner of a quad at the core's point (px, py): device position and the piece's coordinates.
ImagePieces::Corner PieceCorner(const TexelMap& map, const PieceFrame& piece, double px, double py,
                                float shift);
} // namespace Detail

template <class Append>
void AppendRuns(const SteppedDraw& draw, const GRAPHDRAWPIECE& piece, float shift, Append append) {
    Win32::D3D::TexelStepping steppings[2];
    for (int k = 0; k < 2; ++k) steppings[k] = Detail::PieceStepping(draw.Parts[k].Steps, piece);
    const Detail::PieceFrame frame = Detail::FrameOf(piece);
    if (frame.Right <= frame.Left || frame.Bottom <= frame.Top) return;
    for (Run run : draw.Runs) {
        const TexelMap& map = draw.Parts[run.Part].Map;
        if (!Detail::PieceRun(draw.Parts[run.Part].Steps, frame, run)) continue;
        // The run's pixels, half a pixel around their sample points.
        const double left = run.Left - 0.5, right = run.Right - 0.5, top = run.Y - 0.5, bottom = run.Y + 0.5;
        const ImagePieces::Corner q[4] = {Detail::PieceCorner(map, frame, left, top, shift),
                                          Detail::PieceCorner(map, frame, right, top, shift),
                                          Detail::PieceCorner(map, frame, left, bottom, shift),
                                          Detail::PieceCorner(map, frame, right, bottom, shift)};
        if (!append(q)) return;
        Detail::NoteQuadStepping(q, steppings[run.Part]);
    }
}

} // namespace VaVor::SoftwareTexels
