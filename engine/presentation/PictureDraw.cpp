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

std::int32_t Biased(double value) {
    return static_cast<std::int32_t>(std::trunc(value + PositionBias) - PositionBias);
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
    return static_cast<std::int32_t>(shift + p +
                                     (static_cast<std::int64_t>(percent) - 100) *
                                         (static_cast<std::int64_t>(p) - centre) / 100);
}

} // namespace

void Game_PictureEntry::Draw(bool draw) {
    // An erased picture or one whose image is missing draws nothing.
    if (Erased || ImageMissing) return;
    if (TweenTotal < 1) TweenTotal = 1;
    const std::int32_t r = Remaining(), t = TweenTotal;
    const bool image = !IsStringPicture && !IsWindowPicture;
    const int s = g_WindowScale > 0 ? g_WindowScale : 1;

    // The working values; an erasing picture stands still at its targets.
    double xT = XTarget, xS = XStart, yT = YTarget, yS = YStart;
    double zxT = ZoomXTarget, zxS = ZoomXStart, zyT = ZoomYTarget, zyS = ZoomYStart;
    std::int32_t angT = AngleTarget, angS = AngleStart;
    std::array<double, 4> cxT = CornerXTarget, cxS = CornerXStart, cyT = CornerYTarget, cyS = CornerYStart;
    if (EraseAtEnd) {
        xS = xT;
        yS = yT;
        zxS = zxT;
        zyS = zyT;
        angS = angT;
        cxS = cxT;
        cyS = cyT;
    }
    // Effects.
    PictureEffectValues ev;
    EvaluateEffects(ev);
    zxT = zxT * ev.ZoomFactorX / 100 + ev.ZoomAddX;
    zxS = zxS * ev.ZoomFactorX / 100 + ev.ZoomAddX;
    zyT = zyT * ev.ZoomFactorY / 100 + ev.ZoomAddY;
    zyS = zyS * ev.ZoomFactorY / 100 + ev.ZoomAddY;
    angT += ev.AngleAdd;
    angS += ev.AngleAdd;
    const std::int32_t opT = OpacityTarget + ev.OpacityAdd, opS = OpacityStart + ev.OpacityAdd;
    xT += ev.PivotX;
    xS += ev.PivotX;
    yT += ev.PivotY;
    yS += ev.PivotY;
    for (std::size_t i = 0; i < 4; ++i) {
        cxT[i] += ev.PivotX;
        cxS[i] += ev.PivotX;
        cyT[i] += ev.PivotY;
        cyS[i] += ev.PivotY;
    }

    // Geometry. A window picture's size is its window size; the others' their cell size.
    const std::int32_t wT = IsWindowPicture ? DivisionsX : CellWidth;
    const std::int32_t wS = IsWindowPicture ? DivisionsX : PreviousCellWidth;
    const std::int32_t hT = IsWindowPicture ? DivisionsY : CellHeight;
    const std::int32_t hS = IsWindowPicture ? DivisionsY : PreviousCellHeight;
    const bool rotated = image && !FreeCorners && !(angT == angS && angT % 3600 == 0);
    const float zxF = static_cast<float>(zxT) + (static_cast<float>(zxS) - static_cast<float>(zxT)) * r / t;
    const float zyF = static_cast<float>(zyT) + (static_cast<float>(zyS) - static_cast<float>(zyT)) * r / t;
    const double zxInForce = zxT + (zxS - zxT) * r / t, zyInForce = zyT + (zyS - zyT) * r / t;
    const std::int32_t angleInForce = Tween(angT, angS, r, t);
    Geometry g;
    if (FreeCorners) {
        for (std::size_t i = 0; i < 4; ++i) {
            g.CornerX[i] = Biased(cxT[i] + (cxS[i] - cxT[i]) * r / t);
            g.CornerY[i] = Biased(cyT[i] + (cyS[i] - cyT[i]) * r / t);
        }
    } else if (!rotated) {
        const double edgeXT = xT - AnchorFractionX(Anchor) * wT * zxT / 100;
        const double edgeXS = xS - AnchorFractionX(PreviousAnchor) * wS * zxS / 100;
        const double edgeYT = yT - AnchorFractionY(Anchor) * hT * zyT / 100;
        const double edgeYS = yS - AnchorFractionY(PreviousAnchor) * hS * zyS / 100;
        g.Left = Biased(edgeXT + (edgeXS - edgeXT) * r / t);
        g.Top = Biased(edgeYT + (edgeYS - edgeYT) * r / t);
        g.Right = static_cast<std::int32_t>(std::trunc(g.Left + zxF * wT / 100));
        g.Bottom = static_cast<std::int32_t>(std::trunc(g.Top + zyF * hT / 100));
    } else {
        const double centreXT = xT + (0.5 - AnchorFractionX(Anchor)) * wT * zxT / 100;
        const double centreXS = xS + (0.5 - AnchorFractionX(PreviousAnchor)) * wS * zxS / 100;
        const double centreYT = yT + (0.5 - AnchorFractionY(Anchor)) * hT * zyT / 100;
        const double centreYS = yS + (0.5 - AnchorFractionY(PreviousAnchor)) * hS * zyS / 100;
        g.CentreX = Biased(centreXT + (centreXS - centreXT) * r / t);
        g.CentreY = Biased(centreYT + (centreYS - centreYT) * r / t);
        // The unrotated rectangle about the centre.
        g.Left = static_cast<std::int32_t>(std::trunc(g.CentreX - zxF * wT / 200));
        g.Top = static_cast<std::int32_t>(std::trunc(g.CentreY - zyF * hT / 200));
        g.Right = static_cast<std::int32_t>(std::trunc(g.Left + zxF * wT / 100));
        g.Bottom = static_cast<std::int32_t>(std::trunc(g.Top + zyF * hT / 100));
    }
    if (FreeCorners) {
        g.Left = std::min({g.CornerX[0], g.CornerX[1], g.CornerX[2], g.CornerX[3]});
        g.Right = std::max({g.CornerX[0], g.CornerX[1], g.CornerX[2], g.CornerX[3]});
        g.Top = std::min({g.CornerY[0], g.CornerY[1], g.CornerY[2], g.CornerY[3]});
        g.Bottom = std::max({g.CornerY[0], g.CornerY[1], g.CornerY[2], g.CornerY[3]});
    }

    // Map-fixed pictures scroll with the map and wrap round a looping map.
    const std::int32_t screenW = g_ScreenWidth / s, screenH = g_ScreenHeight / s;
    auto moveX = [&g](std::int32_t d) {
        g.Left += d;
        g.Right += d;
        g.CentreX += d;
        for (std::int32_t& c : g.CornerX) c += d;
    };
    auto moveY = [&g](std::int32_t d) {
        g.Top += d;
        g.Bottom += d;
        g.CentreY += d;
        for (std::int32_t& c : g.CornerY) c += d;
    };
    if (MapFixed) {
        AnchorOffsetX = AnchorOffsetY = 0;
        moveX(-(g_CurrentMap.ScrollX / 4));
        moveY(-(g_CurrentMap.ScrollY / 4));
        const std::int32_t mapW = g_CurrentMap.GetWidth() * g_ChipSize,
                           mapH = g_CurrentMap.GetHeight() * g_ChipSize;
        if (g_CurrentMap.LoopHorizontal && mapW > 0) {
            const std::int32_t lower = mapW < screenW ? -(screenW - mapW) / 2 : 0;
            for (int pass = 0; pass < 2; ++pass) {
                const std::int32_t x =
                    FreeCorners ? (g.CornerX[0] + g.CornerX[1] + g.CornerX[2] + g.CornerX[3]) / 4 : g.Left;
                if (x < lower) {
                    moveX(mapW);
                    AnchorOffsetX += mapW;
                } else if (x > screenW) {
                    moveX(-mapW);
                    AnchorOffsetX -= mapW;
                }
                if (FreeCorners) break;
            }
        }
        if (g_CurrentMap.LoopVertical && mapH > 0) {
            const std::int32_t lower = mapH < screenH ? -(screenH - mapH) / 2 : 0;
            for (int pass = 0; pass < 2; ++pass) {
                const std::int32_t y =
                    FreeCorners ? (g.CornerY[0] + g.CornerY[1] + g.CornerY[2] + g.CornerY[3]) / 4 : g.Top;
                if (FreeCorners ? y <= lower : y < lower) {
                    moveY(mapH);
                    AnchorOffsetY += mapH;
                } else if (y > screenH) {
                    moveY(-mapH);
                    AnchorOffsetY -= mapH;
                }
                if (FreeCorners) break;
            }
        }
    }

    // Point zoom and shift; a text's origin turned about its anchor point.
    if (IsStringPicture) {
        const double theta = (EraseAtEnd ? angT : angleInForce) * EnginePi / 1800;
        const double ax = g.Left + AnchorFractionX(Anchor) * (g.Right - g.Left);
        const double ay = g.Top + AnchorFractionY(Anchor) * (g.Bottom - g.Top);
        const double dx = g.Left - ax, dy = g.Top - ay;
        double ox = (ax + dx * std::cos(theta) - dy * std::sin(theta)) * s;
        double oy = (ay + dx * std::sin(theta) + dy * std::cos(theta)) * s;
        ox += (ox - s * ev.PointX) * (ev.PointZoom - 100) / 100 + s * ev.ShiftX;
        oy += (oy - s * ev.PointY) * (ev.PointZoom - 100) / 100 + s * ev.ShiftY;
        TextContext.originX = static_cast<float>(ox);
        TextContext.originY = static_cast<float>(oy);
    }
    auto zoomX = [&](std::int32_t& p) { p = ZoomAbout(p, ev.PointX, ev.PointZoom, ev.ShiftX); };
    auto zoomY = [&](std::int32_t& p) { p = ZoomAbout(p, ev.PointY, ev.PointZoom, ev.ShiftY); };
    for (std::int32_t* p : {&g.Left, &g.Right, &g.CentreX}) zoomX(*p);
    for (std::int32_t* p : {&g.Top, &g.Bottom, &g.CentreY}) zoomY(*p);
    for (std::int32_t& p : g.CornerX) zoomX(p);
    for (std::int32_t& p : g.CornerY) zoomY(p);

    // The rectangle and corners of this frame, for the information query and corner shows.
    ShownRect = {static_cast<double>(g.Left), static_cast<double>(g.Right), static_cast<double>(g.Top),
                 static_cast<double>(g.Bottom)};
    if (FreeCorners)
        ShownCorners = {static_cast<double>(g.CornerX[0]), static_cast<double>(g.CornerX[2]),
                        static_cast<double>(g.CornerX[1]), static_cast<double>(g.CornerX[3]),
                        static_cast<double>(g.CornerY[0]), static_cast<double>(g.CornerY[1]),
                        static_cast<double>(g.CornerY[2]), static_cast<double>(g.CornerY[3])};

    // The pattern shown.
    std::int32_t pattern = PatternTarget;
    if (image) {
        if (PatternAnimation.Interval > 0)
            pattern =
                std::min<std::int64_t>(PatternAnimation.Current, static_cast<std::int64_t>(Cells.size()));
        if (pattern < 1) return;
    }
    // Opacity and culling.
    const std::int32_t opacity = Tween(opT, opS, r, t);
    if (opacity < 1) return;
    if (image && !FreeCorners && !rotated) {
        if (std::min(g.Left, g.Right) > screenW || std::min(g.Top, g.Bottom) > screenH ||
            std::max(g.Left, g.Right) < 0 || std::max(g.Top, g.Bottom) < -10)
            return;
    }
    if (!draw) return;

    // First pass: the picture's blend, darkening tint.
    SetMaskEnabled(MaskFlag);
    const std::int32_t parameter =
        EraseAtEnd ? static_cast<std::int32_t>(static_cast<std::int64_t>(opT) * r / t) : opacity;
    DrawCache = parameter;
    std::array<std::int32_t, 3> v{};
    for (int c = 0; c < 3; ++c)
        v[static_cast<std::size_t>(c)] = ColourInForce(c) + ev.ColourAdd[static_cast<std::size_t>(c)];
    std::array<int, 3> tint{};
    for (std::size_t c = 0; c < 3; ++c) {
        tint[c] = v[c] <= 0 ? 255 + v[c] : 255;
        if (Number < 0 && g_BasicGameInfo.GameDataVersion() >= 306) {
            const int tone = g_SystemState.ToneCurrent[c];
            tint[c] = tint[c] * (tone < 1 ? 255 + tone : 255) / 255;
        }
    }

    // Drawing by kind.
    const double theta = (EraseAtEnd ? angT : angleInForce) * TenthDegreeRadians;
    auto drawKind = [&]() {
        if (IsStringPicture) {
            const double scale = ev.PointZoom / 100.0;
            DrawMarkedText(TextContext, true, zxInForce / 100 * scale, zyInForce / 100 * scale,
                           (EraseAtEnd ? angT : angleInForce) * EnginePi / 1800);
            return;
        }
        if (IsWindowPicture && ShapeKind < 0) {
            if (Cells.size() < 9) return;
            const float L = static_cast<float>(g.Left * s), R = static_cast<float>(g.Right * s);
            const float T = static_cast<float>(g.Top * s), B = static_cast<float>(g.Bottom * s);
            const float cw = static_cast<float>(CellWidth * s), ch = static_cast<float>(CellHeight * s);
            auto cell = [this](int k) { return Cells[static_cast<std::size_t>(k)]; };
            VaVor::PaintGraphStretchedF(L, T, L + cw, T + ch, cell(0), 1);
            VaVor::PaintGraphStretchedF(R - cw, T, R, T + ch, cell(2), 1);
            VaVor::PaintGraphStretchedF(L, B - ch, L + cw, B, cell(6), 1);
            VaVor::PaintGraphStretchedF(R - cw, B - ch, R, B, cell(8), 1);
            if (!Tiled) {
                VaVor::PaintGraphStretchedF(L, T + ch, L + cw, B - ch, cell(3), 1);
                VaVor::PaintGraphStretchedF(R - cw, T + ch, R, B - ch, cell(5), 1);
                VaVor::PaintGraphStretchedF(L + cw, T, R - cw, T + ch, cell(1), 1);
                VaVor::PaintGraphStretchedF(L + cw, B - ch, R - cw, B, cell(7), 1);
                VaVor::PaintGraphStretchedF(L + cw, T + ch, R - cw, B - ch, cell(4), 1);
                return;
            }
            const std::int32_t width = g.Right - g.Left, height = g.Bottom - g.Top;
            auto scroll = [](std::int32_t extent, std::int32_t size) {
                return size > 0 ? static_cast<double>((extent - size) % (2 * size) / 2) : 0.0;
            };
            const double sx = scroll(width, CellWidth), sy = scroll(height, CellHeight);
            const int l = static_cast<int>(L), rr = static_cast<int>(R), tt = static_cast<int>(T),
                      b = static_cast<int>(B);
            const int icw = CellWidth * s, ich = CellHeight * s;
            VaVor::PaintGraphTiled(l, tt + ich, l + icw, b - ich, 0, sy, s, 0, cell(3), 1);
            VaVor::PaintGraphTiled(rr - icw, tt + ich, rr, b - ich, 0, sy, s, 0, cell(5), 1);
            VaVor::PaintGraphTiled(l + icw, tt, rr - icw, tt + ich, sx, 0, s, 0, cell(1), 1);
            VaVor::PaintGraphTiled(l + icw, b - ich, rr - icw, b, sx, 0, s, 0, cell(7), 1);
            VaVor::PaintGraphTiled(l + icw, tt + ich, rr - icw, b - ich, sx, sy, s, theta, cell(4), 1);
            return;
        }
        if (IsWindowPicture) {
            const unsigned int white = VaVor::PackScreenColor(255, 255, 255);
            const int x1 = g.Left * s, y1 = g.Top * s, x2 = g.Right * s, y2 = g.Bottom * s;
            switch (ShapeKind) {
            case 0:
                VaVor::PaintBox(x1, y1, x2, y2, white, ShapeFilled);
                break;
            case 1:
                VaVor::PaintLine(x1, y1, x2, y2, white, ShapeFilled);
                break;
            case 2:
                VaVor::PaintOval((x1 + x2) / 2, (y1 + y2) / 2, std::abs(x2 - x1) / 2, std::abs(y2 - y1) / 2,
                                 white, ShapeFilled, 1);
                break;
            case 3:
                switch (ShapeParameter) {
                case 1:
                    VaVor::PaintTriangle(x1, y1, x2, y1, (x1 + x2) / 2, y2, white, ShapeFilled);
                    break;
                case 2:
                    VaVor::PaintTriangle(x2, y1, x2, y2, x1, (y1 + y2) / 2, white, ShapeFilled);
                    break;
                case 3:
                    VaVor::PaintTriangle(x1, y1, x1, y2, x2, (y1 + y2) / 2, white, ShapeFilled);
                    break;
                case 4:
                    VaVor::PaintTriangle(x1, y2, x2, y2, (x1 + x2) / 2, y1, white, ShapeFilled);
                    break;
                default:
                    break;
                }
                break;
            case 4:
            case 5: {
                // Six digits: the first colour and the last, each digit x 29 (9 gives 255).
                std::array<int, 6> d{};
                std::int32_t digits = std::abs(ShapeParameter % 1000000);
                for (int k = 5; k >= 0; --k) {
                    d[static_cast<std::size_t>(k)] = std::min(digits % 10 * 29, 255);
                    digits /= 10;
                }
                const bool across = ShapeKind == 4;
                const int from = across ? x1 : y1, to = across ? x2 : y2;
                const int n = std::abs(to - from) / s;
                const int step = to >= from ? s : -s;
                auto colourAt = [&d](int i, int count) {
                    std::array<int, 3> c{};
                    for (std::size_t k = 0; k < 3; ++k)
                        c[k] = count > 0 ? d[k] - (d[k] - d[k + 3]) * i / count : d[k + 3];
                    return VaVor::PackScreenColor(c[0], c[1], c[2]);
                };
                int pos = from;
                for (int i = 0; i < n; ++i, pos += step) {
                    if (across)
                        VaVor::PaintBox(pos, y1, pos + step, y2, colourAt(i, n), 1);
                    else
                        VaVor::PaintBox(x1, pos, x2, pos + step, colourAt(i, n), 1);
                }
                if (pos != to) {
                    const unsigned int last = VaVor::PackScreenColor(d[3], d[4], d[5]);
                    if (across)
                        VaVor::PaintBox(pos, y1, to, y2, last, 1);
                    else
                        VaVor::PaintBox(x1, pos, x2, to, last, 1);
                }
                break;
            }
            default:
                break;
            }
            return;
        }
        if (pattern > static_cast<std::int64_t>(Cells.size())) return;
        int graph = Cells[static_cast<std::size_t>(pattern - 1)];
        int cut = -1;
        if (Cut) {
            cut = VaVor::CutSubGraph(CutX, CutY, CutWidth, CutHeight, graph);
            graph = cut;
        }
        if (FreeCorners) {
            auto fx = [&](std::size_t i) { return static_cast<float>(g.CornerX[i] * s); };
            auto fy = [&](std::size_t i) { return static_cast<float>(g.CornerY[i] * s); };
            VaVor::PaintGraphQuad(fx(0), fy(0), fx(1), fy(1), fx(3), fy(3), fx(2), fy(2), graph, 1);
        } else if (!rotated) {
            VaVor::PaintGraphStretched(g.Left * s, g.Top * s, g.Right * s, g.Bottom * s, graph, 1);
        } else if (g_BasicGameInfo.GameDataVersion() >= 230) {
            const double c = ev.PointZoom / 100.0;
            VaVor::PaintGraphRotatedExFast(
                static_cast<float>(g.CentreX * s), static_cast<float>(g.CentreY * s),
                static_cast<float>(CellWidth / 2), static_cast<float>(CellHeight / 2),
                static_cast<float>(c * s * zxInForce / 100), static_cast<float>(c * s * zyInForce / 100),
                static_cast<float>(theta), graph, 1, 0, 0);
        } else {
            // One scale: each state's zoom x, or its zoom y when that zoom x is exactly 100.
            const double zT = zxT == 100 ? zyT : zxT, zS = zxS == 100 ? zyS : zxS;
            const double scale = (zT + (zS - zT) * r / t) * (ev.PointZoom / 100.0) * 0.01 * s;
            VaVor::PaintGraphRotated(static_cast<float>(g.CentreX * s), static_cast<float>(g.CentreY * s),
                                     scale, theta, graph, 1, 0, 0);
        }
        if (cut != -1) VaVor::DiscardGraph(cut);
    };
    VaVor::ChooseBlendMode(PictureBlendMode(BlendTarget), parameter);
    VaVor::SetDrawTint(tint[0], tint[1], tint[2]);
    drawKind();

    // Second pass: raised channels added.
    bool raised = false;
    for (std::size_t c = 0; c < 3; ++c)
        if (ColourTarget[c] + ev.ColourAdd[c] >= 1 || ColourStart[c] + ev.ColourAdd[c] >= 1) raised = true;
    if (raised) {
        VaVor::ChooseBlendMode(2, parameter);
        VaVor::SetDrawTint(std::max(0, v[0]), std::max(0, v[1]), std::max(0, v[2]));
        drawKind();
    }
    // The blend mode and tint back to their defaults for whatever draws next.
    VaVor::ChooseBlendMode(0, 255);
    VaVor::SetDrawTint(255, 255, 255);
}
