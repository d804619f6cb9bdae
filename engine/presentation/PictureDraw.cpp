// Drawing one picture: the values in force of its movement and effects, its rectangle (or centre,
// or four corners) on the screen, map-fixed scrolling and wrapping, and the drawing calls by kind
// (image, cell, cut rectangle, free corners, rotation, text, 3 x 3 window, shape), with a tinted
// first pass in the picture's blend and an additive second pass for raised colours.

#include "presentation/Pictures.h"

#include "core/RunValues.h"
#include "data/BasicGameInfo.h"
#include "data/EngineMath.h"
#include "world/MapState.h"
#include "world/MaskScreens.h"
#include "world/SystemState.h"

#include "VaBase.h"
#include "VaGraphics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Tenths of a degree to radians.
constexpr double TenthDegreeRadians = 0.0017453292519444446;
// Added before truncating positions, so that truncation stays monotonic above -10,000.
constexpr double PositionBias = 10000.0;

double AnchorFractionX(std::int32_t anchor) {
    switch (anchor) {
    case 1:
    case 5:
    case 6:
        return 0.5;
    case 3:
    case 4:
        return 1.0;
    default:
        return 0.0;
    }
}

double AnchorFractionY(std::int32_t anchor) {
    switch (anchor) {
    case 1:
        return 0.5;
    case 2:
    case 4:
    case 6:
        return 1.0;
    default:
        return 0.0;
    }
}

// Blend kind of a picture to the drawing blend mode; kinds above 4 draw as alpha.
int PictureBlendMode(std::int32_t kind) {
    static constexpr int table[] = {1, 2, 3, 11, 10};
    return kind >= 0 && kind <= 4 ? table[kind] : 1;
}

// Positions beyond the 32-bit range are held at its ends, as every geometry value below.
std::int32_t Biased(double value) {
    return VaVor::SaturateToInt(std::trunc(value + PositionBias) - PositionBias);
}

std::int32_t Tween(std::int32_t target, std::int32_t start, std::int32_t r, std::int32_t t) {
    return static_cast<std::int32_t>(target + (static_cast<std::int64_t>(start) - target) * r / t);
}

// The picture's geometry of one frame in game pixels.
struct Geometry {
    std::int32_t Left = 0, Right = 0, Top = 0, Bottom = 0;
    std::int32_t CentreX = 0, CentreY = 0;
    std::array<std::int32_t, 4> CornerX{}, CornerY{};
};

// Point zoom and shift of one coordinate.
std::int32_t ZoomAbout(std::int32_t p, std::int32_t centre, std::int32_t percent, std::int32_t shift) {
    return ClampToInt32(std::int64_t{shift} + p +
                        (static_cast<std::int64_t>(percent) - 100) * (static_cast<std::int64_t>(p) - centre) /
                            100);
}

// Moves the geometry by d game pixels along one axis.
void MoveGeometryX(Geometry& g, std::int32_t d) {
    for (std::int32_t* x :
         {&g.Left, &g.Right, &g.CentreX, &g.CornerX[0], &g.CornerX[1], &g.CornerX[2], &g.CornerX[3]})
        *x = ClampToInt32(std::int64_t{*x} + d);
}

void MoveGeometryY(Geometry& g, std::int32_t d) {
    for (std::int32_t* y :
         {&g.Top, &g.Bottom, &g.CentreY, &g.CornerY[0], &g.CornerY[1], &g.CornerY[2], &g.CornerY[3]})
        *y = ClampToInt32(std::int64_t{*y} + d);
}

// The values one frame of a picture draws with, each as the movement's target (T) and start (S)
// with the effects applied; r of the movement's t frames remain.
struct WorkingValues {
    double xT = 0, xS = 0, yT = 0, yS = 0;
    double zxT = 0, zxS = 0, zyT = 0, zyS = 0;
    std::int32_t angT = 0, angS = 0, opT = 0, opS = 0;
    std::array<double, 4> cxT{}, cxS{}, cyT{}, cyS{};
    std::int32_t r = 0, t = 1;
};

// One frame's drawing of a picture, step by step: the working values, the geometry, map-fixed
// scrolling, point zoom, the rectangle shown, culling, then the drawing by kind in two passes.
class PictureFrameDrawer {
public:
    explicit PictureFrameDrawer(Game_PictureEntry& picture) : p_(picture) {}
    void Run(bool draw);

private:
    void TakeWorkingValues();
    void ApplyEffects();
    void PlaceGeometry();
    void ScrollWithMap();
    void WrapRoundMap(bool horizontal, std::int32_t mapSize, std::int32_t screenSize);
    void ApplyPointZoom();
    void RecordShownPlace();
    // The pattern and opacity shown; false when the picture is not drawn this frame.
    bool ChoosePatternAndOpacity();
    // The tint of the first pass and the raised channels of the second.
    void ChooseTint();
    void DrawKind();
    void DrawWindowCells();
    void DrawWindowShape();
    void DrawGradient(int x1, int y1, int x2, int y2);
    void DrawImageCell();
    // A game coordinate in screen pixels (times the window scale), held to the 32-bit range.
    int Scaled(std::int32_t v) const { return ClampToInt32(std::int64_t{v} * s_); }

    Game_PictureEntry& p_;
    bool image_ = false;
    int s_ = 1;
    WorkingValues w_;
    PictureEffectValues ev_;
    bool rotated_ = false;
    double zxInForce_ = 0, zyInForce_ = 0;
    std::int32_t angleInForce_ = 0;
    Geometry g_;
    std::int32_t screenW_ = 0, screenH_ = 0;
    std::int32_t pattern_ = 0;
    std::int32_t opacity_ = 0;
    std::int32_t parameter_ = 0;
    std::array<std::int32_t, 3> v_{};
    std::array<int, 3> tint_{};
    double theta_ = 0;
};

void PictureFrameDrawer::Run(bool draw) {
    // An erased picture or one whose image is missing draws nothing.
    if (p_.Erased || p_.ImageMissing) return;
    if (p_.TweenTotal < 1) p_.TweenTotal = 1;
    image_ = !p_.IsStringPicture && !p_.IsWindowPicture;
    s_ = g_WindowScale > 0 ? g_WindowScale : 1;
    TakeWorkingValues();
    ApplyEffects();
    PlaceGeometry();
    ScrollWithMap();
    ApplyPointZoom();
    RecordShownPlace();
    if (!ChoosePatternAndOpacity()) return;
    if (!draw) return;

    // First pass: the picture's blend, darkening tint.
    SetMaskEnabled(p_.MaskFlag);
    const std::int32_t opT = w_.opT, r = w_.r, t = w_.t;
    parameter_ = p_.EraseAtEnd ? static_cast<std::int32_t>(static_cast<std::int64_t>(opT) * r / t) : opacity_;
    p_.DrawCache = parameter_;
    ChooseTint();
    theta_ = (p_.EraseAtEnd ? w_.angT : angleInForce_) * TenthDegreeRadians;
    VaVor::ChooseBlendMode(PictureBlendMode(p_.BlendTarget), parameter_);
    VaVor::SetDrawTint(tint_[0], tint_[1], tint_[2]);
    DrawKind();

    // Second pass: raised channels added.
    bool raised = false;
    for (std::size_t c = 0; c < 3; ++c)
        if (p_.ColourTarget[c] + ev_.ColourAdd[c] >= 1 || p_.ColourStart[c] + ev_.ColourAdd[c] >= 1)
            raised = true;
    if (raised) {
        VaVor::ChooseBlendMode(2, parameter_);
        VaVor::SetDrawTint(std::max(0, v_[0]), std::max(0, v_[1]), std::max(0, v_[2]));
        DrawKind();
    }
    // The blend mode and tint back to their defaults for whatever draws next.
    VaVor::ChooseBlendMode(0, 255);
    VaVor::SetDrawTint(255, 255, 255);
}

// The working values; an erasing picture stands still at its targets.
void PictureFrameDrawer::TakeWorkingValues() {
    WorkingValues& w = w_;
    w.r = p_.Remaining();
    w.t = p_.TweenTotal;
    w.xT = p_.XTarget, w.xS = p_.XStart, w.yT = p_.YTarget, w.yS = p_.YStart;
    w.zxT = p_.ZoomXTarget, w.zxS = p_.ZoomXStart, w.zyT = p_.ZoomYTarget, w.zyS = p_.ZoomYStart;
    w.angT = p_.AngleTarget, w.angS = p_.AngleStart;
    w.cxT = p_.CornerXTarget, w.cxS = p_.CornerXStart, w.cyT = p_.CornerYTarget, w.cyS = p_.CornerYStart;
    if (p_.EraseAtEnd) {
        w.xS = w.xT;
        w.yS = w.yT;
        w.zxS = w.zxT;
        w.zyS = w.zyT;
        w.angS = w.angT;
        w.cxS = w.cxT;
        w.cyS = w.cyT;
    }
}

// Effects: zoom factor and pulse, extra angle and opacity, the rotation point's offset.
void PictureFrameDrawer::ApplyEffects() {
    WorkingValues& w = w_;
    PictureEffectValues& ev = ev_;
    p_.EvaluateEffects(ev);
    w.zxT = w.zxT * ev.ZoomFactorX / 100 + ev.ZoomAddX;
    w.zxS = w.zxS * ev.ZoomFactorX / 100 + ev.ZoomAddX;
    w.zyT = w.zyT * ev.ZoomFactorY / 100 + ev.ZoomAddY;
    w.zyS = w.zyS * ev.ZoomFactorY / 100 + ev.ZoomAddY;
    w.angT = ClampToInt32(std::int64_t{w.angT} + ev.AngleAdd);
    w.angS = ClampToInt32(std::int64_t{w.angS} + ev.AngleAdd);
    w.opT = ClampToInt32(std::int64_t{p_.OpacityTarget} + ev.OpacityAdd);
    w.opS = ClampToInt32(std::int64_t{p_.OpacityStart} + ev.OpacityAdd);
    w.xT += ev.PivotX;
    w.xS += ev.PivotX;
    w.yT += ev.PivotY;
    w.yS += ev.PivotY;
    for (std::size_t i = 0; i < 4; ++i) {
        w.cxT[i] += ev.PivotX;
        w.cxS[i] += ev.PivotX;
        w.cyT[i] += ev.PivotY;
        w.cyS[i] += ev.PivotY;
    }
}

// Geometry. A window picture's size is its window size; the others' their cell size.
void PictureFrameDrawer::PlaceGeometry() {
    const WorkingValues& w = w_;
    const std::int32_t r = w.r, t = w.t;
    const std::int32_t wT = p_.IsWindowPicture ? p_.DivisionsX : p_.CellWidth;
    const std::int32_t wS = p_.IsWindowPicture ? p_.DivisionsX : p_.PreviousCellWidth;
    const std::int32_t hT = p_.IsWindowPicture ? p_.DivisionsY : p_.CellHeight;
    const std::int32_t hS = p_.IsWindowPicture ? p_.DivisionsY : p_.PreviousCellHeight;
    rotated_ = image_ && !p_.FreeCorners && !(w.angT == w.angS && w.angT % 3600 == 0);
    const float zxF =
        static_cast<float>(w.zxT) + (static_cast<float>(w.zxS) - static_cast<float>(w.zxT)) * r / t;
    const float zyF =
        static_cast<float>(w.zyT) + (static_cast<float>(w.zyS) - static_cast<float>(w.zyT)) * r / t;
    zxInForce_ = w.zxT + (w.zxS - w.zxT) * r / t, zyInForce_ = w.zyT + (w.zyS - w.zyT) * r / t;
    angleInForce_ = Tween(w.angT, w.angS, r, t);
    Geometry& g = g_;
    if (p_.FreeCorners) {
        for (std::size_t i = 0; i < 4; ++i) {
            g.CornerX[i] = Biased(w.cxT[i] + (w.cxS[i] - w.cxT[i]) * r / t);
            g.CornerY[i] = Biased(w.cyT[i] + (w.cyS[i] - w.cyT[i]) * r / t);
        }
    } else if (!rotated_) {
        const double edgeXT = w.xT - AnchorFractionX(p_.Anchor) * wT * w.zxT / 100;
        const double edgeXS = w.xS - AnchorFractionX(p_.PreviousAnchor) * wS * w.zxS / 100;
        const double edgeYT = w.yT - AnchorFractionY(p_.Anchor) * hT * w.zyT / 100;
        const double edgeYS = w.yS - AnchorFractionY(p_.PreviousAnchor) * hS * w.zyS / 100;
        g.Left = Biased(edgeXT + (edgeXS - edgeXT) * r / t);
        g.Top = Biased(edgeYT + (edgeYS - edgeYT) * r / t);
        g.Right = VaVor::SaturateToInt(g.Left + zxF * wT / 100);
        g.Bottom = VaVor::SaturateToInt(g.Top + zyF * hT / 100);
    } else {
        const double centreXT = w.xT + (0.5 - AnchorFractionX(p_.Anchor)) * wT * w.zxT / 100;
        const double centreXS = w.xS + (0.5 - AnchorFractionX(p_.PreviousAnchor)) * wS * w.zxS / 100;
        const double centreYT = w.yT + (0.5 - AnchorFractionY(p_.Anchor)) * hT * w.zyT / 100;
        const double centreYS = w.yS + (0.5 - AnchorFractionY(p_.PreviousAnchor)) * hS * w.zyS / 100;
        g.CentreX = Biased(centreXT + (centreXS - centreXT) * r / t);
        g.CentreY = Biased(centreYT + (centreYS - centreYT) * r / t);
        // The unrotated rectangle about the centre.
        g.Left = VaVor::SaturateToInt(g.CentreX - zxF * wT / 200);
        g.Top = VaVor::SaturateToInt(g.CentreY - zyF * hT / 200);
        g.Right = VaVor::SaturateToInt(g.Left + zxF * wT / 100);
        g.Bottom = VaVor::SaturateToInt(g.Top + zyF * hT / 100);
    }
    if (p_.FreeCorners) {
        g.Left = std::min({g.CornerX[0], g.CornerX[1], g.CornerX[2], g.CornerX[3]});
        g.Right = std::max({g.CornerX[0], g.CornerX[1], g.CornerX[2], g.CornerX[3]});
        g.Top = std::min({g.CornerY[0], g.CornerY[1], g.CornerY[2], g.CornerY[3]});
        g.Bottom = std::max({g.CornerY[0], g.CornerY[1], g.CornerY[2], g.CornerY[3]});
    }
}

// Map-fixed pictures scroll with the map and wrap round a looping map.
void PictureFrameDrawer::ScrollWithMap() {
    Geometry& g = g_;
    screenW_ = g_ScreenWidth / s_, screenH_ = g_ScreenHeight / s_;
    const std::int32_t screenW = screenW_, screenH = screenH_;
    if (!p_.MapFixed) return;
    p_.AnchorOffsetX = p_.AnchorOffsetY = 0;
    MoveGeometryX(g, -(g_CurrentMap.ScrollX / 4));
    MoveGeometryY(g, -(g_CurrentMap.ScrollY / 4));
    const std::int32_t mapW = g_CurrentMap.GetWidth() * g_ChipSize,
                       mapH = g_CurrentMap.GetHeight() * g_ChipSize;
    if (g_CurrentMap.LoopHorizontal && mapW > 0) WrapRoundMap(true, mapW, screenW);
    if (g_CurrentMap.LoopVertical && mapH > 0) WrapRoundMap(false, mapH, screenH);
}

// Wraps one axis of a map-fixed picture round a looping map of mapSize pixels: a position before
// the lower bound moves one map forward, one beyond the screen one map back, twice at most (free
// corners, judged by their average, once; vertically their position at the bound moves too).
void PictureFrameDrawer::WrapRoundMap(bool horizontal, std::int32_t mapSize, std::int32_t screenSize) {
    Geometry& g = g_;
    const std::int32_t lower = mapSize < screenSize ? -(screenSize - mapSize) / 2 : 0;
    const std::array<std::int32_t, 4>& corners = horizontal ? g.CornerX : g.CornerY;
    std::int32_t& anchorOffset = horizontal ? p_.AnchorOffsetX : p_.AnchorOffsetY;
    const auto move = horizontal ? MoveGeometryX : MoveGeometryY;
    for (int pass = 0; pass < 2; ++pass) {
        const std::int32_t at =
            p_.FreeCorners ? static_cast<std::int32_t>(
                                 (std::int64_t{corners[0]} + corners[1] + corners[2] + corners[3]) / 4)
                           : (horizontal ? g.Left : g.Top);
        if (p_.FreeCorners && !horizontal ? at <= lower : at < lower) {
            move(g, mapSize);
            anchorOffset += mapSize;
        } else if (at > screenSize) {
            move(g, -mapSize);
            anchorOffset -= mapSize;
        }
        if (p_.FreeCorners) break;
    }
}

// Point zoom and shift; a text's origin turned about its anchor point.
void PictureFrameDrawer::ApplyPointZoom() {
    Geometry& g = g_;
    const PictureEffectValues& ev = ev_;
    const int s = s_;
    if (p_.IsStringPicture) {
        const double theta = (p_.EraseAtEnd ? w_.angT : angleInForce_) * EnginePi / 1800;
        const double ax = g.Left + AnchorFractionX(p_.Anchor) * (static_cast<double>(g.Right) - g.Left);
        const double ay = g.Top + AnchorFractionY(p_.Anchor) * (static_cast<double>(g.Bottom) - g.Top);
        const double dx = g.Left - ax, dy = g.Top - ay;
        double ox = (ax + dx * std::cos(theta) - dy * std::sin(theta)) * s;
        double oy = (ay + dx * std::sin(theta) + dy * std::cos(theta)) * s;
        ox += (ox - static_cast<double>(s) * ev.PointX) * (ev.PointZoom - 100.0) / 100 +
              static_cast<double>(s) * ev.ShiftX;
        oy += (oy - static_cast<double>(s) * ev.PointY) * (ev.PointZoom - 100.0) / 100 +
              static_cast<double>(s) * ev.ShiftY;
        p_.TextContext.originX = static_cast<float>(ox);
        p_.TextContext.originY = static_cast<float>(oy);
    }
    auto zoomX = [&](std::int32_t& point) { point = ZoomAbout(point, ev.PointX, ev.PointZoom, ev.ShiftX); };
    auto zoomY = [&](std::int32_t& point) { point = ZoomAbout(point, ev.PointY, ev.PointZoom, ev.ShiftY); };
    for (std::int32_t* point : {&g.Left, &g.Right, &g.CentreX}) zoomX(*point);
    for (std::int32_t* point : {&g.Top, &g.Bottom, &g.CentreY}) zoomY(*point);
    for (std::int32_t& point : g.CornerX) zoomX(point);
    for (std::int32_t& point : g.CornerY) zoomY(point);
}

// The rectangle and corners of this frame, for the information query and corner shows.
void PictureFrameDrawer::RecordShownPlace() {
    const Geometry& g = g_;
    p_.ShownRect = {static_cast<double>(g.Left), static_cast<double>(g.Right), static_cast<double>(g.Top),
                    static_cast<double>(g.Bottom)};
    if (p_.FreeCorners)
        p_.ShownCorners = {static_cast<double>(g.CornerX[0]), static_cast<double>(g.CornerX[2]),
                           static_cast<double>(g.CornerX[1]), static_cast<double>(g.CornerX[3]),
                           static_cast<double>(g.CornerY[0]), static_cast<double>(g.CornerY[1]),
                           static_cast<double>(g.CornerY[2]), static_cast<double>(g.CornerY[3])};
}

bool PictureFrameDrawer::ChoosePatternAndOpacity() {
    const Geometry& g = g_;
    // The pattern shown.
    pattern_ = p_.PatternTarget;
    if (image_) {
        if (p_.PatternAnimation.Interval > 0)
            pattern_ = std::min<std::int64_t>(p_.PatternAnimation.Current,
                                              static_cast<std::int64_t>(p_.Cells.size()));
        if (pattern_ < 1) return false;
    }
    // Opacity and culling.
    opacity_ = Tween(w_.opT, w_.opS, w_.r, w_.t);
    if (opacity_ < 1) return false;
    if (image_ && !p_.FreeCorners && !rotated_) {
        if (std::min(g.Left, g.Right) > screenW_ || std::min(g.Top, g.Bottom) > screenH_ ||
            std::max(g.Left, g.Right) < 0 || std::max(g.Top, g.Bottom) < -10)
            return false;
    }
    return true;
}

void PictureFrameDrawer::ChooseTint() {
    for (int c = 0; c < 3; ++c)
        v_[static_cast<std::size_t>(c)] = p_.ColourInForce(c) + ev_.ColourAdd[static_cast<std::size_t>(c)];
    for (std::size_t c = 0; c < 3; ++c) {
        tint_[c] = v_[c] <= 0 ? 255 + v_[c] : 255;
        if (p_.Number < 0 && g_BasicGameInfo.GameDataVersion() >= 306) {
            const int tone = g_SystemState.ToneCurrent[c];
            tint_[c] = tint_[c] * (tone < 1 ? 255 + tone : 255) / 255;
        }
    }
}

// Drawing by kind.
void PictureFrameDrawer::DrawKind() {
    if (p_.IsStringPicture) {
        const double scale = ev_.PointZoom / 100.0;
        DrawMarkedText(p_.TextContext, true, zxInForce_ / 100 * scale, zyInForce_ / 100 * scale,
                       (p_.EraseAtEnd ? w_.angT : angleInForce_) * EnginePi / 1800);
        return;
    }
    if (p_.IsWindowPicture && p_.ShapeKind < 0) {
        DrawWindowCells();
        return;
    }
    if (p_.IsWindowPicture) {
        DrawWindowShape();
        return;
    }
    DrawImageCell();
}

// A window picture: the 3 x 3 cells of its skin, the sides and middle stretched or tiled.
void PictureFrameDrawer::DrawWindowCells() {
    const std::vector<std::int32_t>& cells = p_.Cells;
    if (cells.size() < 9) return;
    const Geometry& g = g_;
    const int s = s_;
    const int l = Scaled(g.Left), rr = Scaled(g.Right), tt = Scaled(g.Top), b = Scaled(g.Bottom);
    const float L = static_cast<float>(l), R = static_cast<float>(rr), T = static_cast<float>(tt),
                B = static_cast<float>(b);
    const float cw = static_cast<float>(p_.CellWidth * s), ch = static_cast<float>(p_.CellHeight * s);
    auto cell = [&cells](int k) { return cells[static_cast<std::size_t>(k)]; };
    VaVor::PaintGraphStretchedF(L, T, L + cw, T + ch, cell(0), 1);
    VaVor::PaintGraphStretchedF(R - cw, T, R, T + ch, cell(2), 1);
    VaVor::PaintGraphStretchedF(L, B - ch, L + cw, B, cell(6), 1);
    VaVor::PaintGraphStretchedF(R - cw, B - ch, R, B, cell(8), 1);
    if (!p_.Tiled) {
        VaVor::PaintGraphStretchedF(L, T + ch, L + cw, B - ch, cell(3), 1);
        VaVor::PaintGraphStretchedF(R - cw, T + ch, R, B - ch, cell(5), 1);
        VaVor::PaintGraphStretchedF(L + cw, T, R - cw, T + ch, cell(1), 1);
        VaVor::PaintGraphStretchedF(L + cw, B - ch, R - cw, B, cell(7), 1);
        VaVor::PaintGraphStretchedF(L + cw, T + ch, R - cw, B - ch, cell(4), 1);
        return;
    }
    auto scroll = [](std::int64_t extent, std::int32_t size) {
        return size > 0 ? static_cast<double>((extent - size) % (2 * size) / 2) : 0.0;
    };
    const double sx = scroll(std::int64_t{g.Right} - g.Left, p_.CellWidth),
                 sy = scroll(std::int64_t{g.Bottom} - g.Top, p_.CellHeight);
    const int icw = p_.CellWidth * s, ich = p_.CellHeight * s;
    // The inner edges, held to the 32-bit range.
    const int li = ClampToInt32(std::int64_t{l} + icw), ri = ClampToInt32(std::int64_t{rr} - icw);
    const int ti = ClampToInt32(std::int64_t{tt} + ich), bi = ClampToInt32(std::int64_t{b} - ich);
    VaVor::PaintGraphTiled(l, ti, li, bi, 0, sy, s, 0, cell(3), 1);
    VaVor::PaintGraphTiled(ri, ti, rr, bi, 0, sy, s, 0, cell(5), 1);
    VaVor::PaintGraphTiled(li, tt, ri, ti, sx, 0, s, 0, cell(1), 1);
    VaVor::PaintGraphTiled(li, bi, ri, b, sx, 0, s, 0, cell(7), 1);
    VaVor::PaintGraphTiled(li, ti, ri, bi, sx, sy, s, theta_, cell(4), 1);
}

// A shape picture: square, line, circle, triangle or gradient, in white (the tint colours it).
void PictureFrameDrawer::DrawWindowShape() {
    const Geometry& g = g_;
    const unsigned int white = VaVor::PackScreenColor(255, 255, 255);
    const int x1 = Scaled(g.Left), y1 = Scaled(g.Top), x2 = Scaled(g.Right), y2 = Scaled(g.Bottom);
    // Midpoints and half extents, taken in 64 bits (each fits 32 bits again).
    const int midX = static_cast<int>((std::int64_t{x1} + x2) / 2),
              midY = static_cast<int>((std::int64_t{y1} + y2) / 2);
    const std::int32_t filled = p_.ShapeFilled;
    switch (p_.ShapeKind) {
    case 0:
        VaVor::PaintBox(x1, y1, x2, y2, white, filled);
        break;
    case 1:
        VaVor::PaintLine(x1, y1, x2, y2, white, filled);
        break;
    case 2:
        VaVor::PaintOval(midX, midY, static_cast<int>(std::abs(std::int64_t{x2} - x1) / 2),
                         static_cast<int>(std::abs(std::int64_t{y2} - y1) / 2), white, filled, 1);
        break;
    case 3:
        switch (p_.ShapeParameter) {
        case 1:
            VaVor::PaintTriangle(x1, y1, x2, y1, midX, y2, white, filled);
            break;
        case 2:
            VaVor::PaintTriangle(x2, y1, x2, y2, x1, midY, white, filled);
            break;
        case 3:
            VaVor::PaintTriangle(x1, y1, x1, y2, x2, midY, white, filled);
            break;
        case 4:
            VaVor::PaintTriangle(x1, y2, x2, y2, midX, y1, white, filled);
            break;
        default:
            break;
        }
        break;
    case 4:
    case 5:
        DrawGradient(x1, y1, x2, y2);
        break;
    default:
        break;
    }
}

// Gradient shapes (kind 4 across, 5 down) in strips of one game pixel. Only the strips that reach
// the draw area are drawn (the others would draw nothing), so that a huge shape takes no longer.
void PictureFrameDrawer::DrawGradient(int x1, int y1, int x2, int y2) {
    const int s = s_;
    // Six digits: the first colour and the last, each digit x 29 (9 gives 255).
    std::array<int, 6> d{};
    std::int32_t digits = std::abs(p_.ShapeParameter % 1000000);
    for (int k = 5; k >= 0; --k) {
        d[static_cast<std::size_t>(k)] = std::min(digits % 10 * 29, 255);
        digits /= 10;
    }
    const bool across = p_.ShapeKind == 4;
    const std::int64_t from = across ? x1 : y1, to = across ? x2 : y2;
    const std::int64_t n = std::abs(to - from) / s;
    const int step = to >= from ? s : -s;
    auto colourAt = [&d](std::int64_t i, std::int64_t count) {
        std::array<int, 3> c{};
        for (std::size_t k = 0; k < 3; ++k)
            c[k] = count > 0 ? d[k] - static_cast<int>((d[k] - d[k + 3]) * i / count) : d[k + 3];
        return VaVor::PackScreenColor(c[0], c[1], c[2]);
    };
    // Strip i lies between from + i * step and from + (i + 1) * step; those from first to last
    // (a strip more on each side) cover the area's span lo to hi along the gradient.
    VaVor::RECT area{};
    VaVor::ReadDrawArea(&area);
    const std::int64_t lo = across ? area.left : area.top, hi = across ? area.right : area.bottom;
    const std::int64_t first = std::max<std::int64_t>(0, (step > 0 ? lo - from : from - hi) / s - 1);
    const std::int64_t last = std::min<std::int64_t>(n, (step > 0 ? hi - from : from - lo) / s + 1);
    for (std::int64_t i = first; i < last; ++i) {
        const int pos = static_cast<int>(from + i * step);
        if (across)
            VaVor::PaintBox(pos, y1, pos + step, y2, colourAt(i, n), 1);
        else
            VaVor::PaintBox(x1, pos, x2, pos + step, colourAt(i, n), 1);
    }
    const int pos = static_cast<int>(from + n * step);
    if (pos != to) {
        const unsigned int lastColour = VaVor::PackScreenColor(d[3], d[4], d[5]);
        if (across)
            VaVor::PaintBox(pos, y1, static_cast<int>(to), y2, lastColour, 1);
        else
            VaVor::PaintBox(x1, pos, x2, static_cast<int>(to), lastColour, 1);
    }
}

// An image picture: the pattern's cell (or a cut of it) on its four corners, its rectangle, or
// rotated about its centre.
void PictureFrameDrawer::DrawImageCell() {
    const Geometry& g = g_;
    const WorkingValues& w = w_;
    const int s = s_;
    if (pattern_ > static_cast<std::int64_t>(p_.Cells.size())) return;
    int graph = p_.Cells[static_cast<std::size_t>(pattern_ - 1)];
    int cut = -1;
    if (p_.Cut) {
        cut = VaVor::CutSubGraph(p_.CutX, p_.CutY, p_.CutWidth, p_.CutHeight, graph);
        graph = cut;
    }
    if (p_.FreeCorners) {
        auto fx = [&](std::size_t i) { return static_cast<float>(Scaled(g.CornerX[i])); };
        auto fy = [&](std::size_t i) { return static_cast<float>(Scaled(g.CornerY[i])); };
        VaVor::PaintGraphQuad(fx(0), fy(0), fx(1), fy(1), fx(3), fy(3), fx(2), fy(2), graph, 1);
    } else if (!rotated_) {
        VaVor::PaintGraphStretched(Scaled(g.Left), Scaled(g.Top), Scaled(g.Right), Scaled(g.Bottom), graph,
                                   1);
    } else if (g_BasicGameInfo.GameDataVersion() >= 230) {
        const double c = ev_.PointZoom / 100.0;
        VaVor::PaintGraphRotatedExFast(
            static_cast<float>(Scaled(g.CentreX)), static_cast<float>(Scaled(g.CentreY)),
            static_cast<float>(p_.CellWidth / 2), static_cast<float>(p_.CellHeight / 2),
            static_cast<float>(c * s * zxInForce_ / 100), static_cast<float>(c * s * zyInForce_ / 100),
            static_cast<float>(theta_), graph, 1, 0, 0);
    } else {
        // One scale: each state's zoom x, or its zoom y when that zoom x is exactly 100.
        const double zT = w.zxT == 100 ? w.zyT : w.zxT, zS = w.zxS == 100 ? w.zyS : w.zxS;
        const double scale = (zT + (zS - zT) * w.r / w.t) * (ev_.PointZoom / 100.0) * 0.01 * s;
        VaVor::PaintGraphRotated(static_cast<float>(Scaled(g.CentreX)), static_cast<float>(Scaled(g.CentreY)),
                                 scale, theta_, graph, 1, 0, 0);
    }
    if (cut != -1) VaVor::DiscardGraph(cut);
}

} // namespace

void Game_PictureEntry::Draw(bool draw) {
    PictureFrameDrawer(*this).Run(draw);
}
