// The picture information query: one numbered question about one picture, answered with the
// values in force at this moment of a running movement.

#include "presentation/Pictures.h"

#include "core/InputState.h"
#include "data/BasicGameInfo.h"
#include "data/EngineMath.h"
#include "world/MapState.h"

#include "VaGraphics.h"

#include <algorithm>
#include <cmath>

namespace {

// A point is inside the polygon when the angles it sees the edges under add up to a full turn.
constexpr double FullTurnThreshold = 6.233185307;

// An offset from the mouse to a corner, so the mouse is the origin of the angle test below.
struct Vec {
    double X = 0, Y = 0;
};

// Sum of the angles between successive vectors (cyclically); a vector of length below one pixel
// means the point lies on that corner, which counts as inside (a full turn).
double AngleSum(const Vec* points, int count) {
    double sum = 0;
    for (int i = 0; i < count; ++i) {
        const Vec& a = points[i];
        const Vec& b = points[(i + 1) % count];
        const double la = std::trunc(std::sqrt(a.X * a.X + a.Y * a.Y));
        const double lb = std::trunc(std::sqrt(b.X * b.X + b.Y * b.Y));
        // The lengths are cut to whole pixels, so la * lb is 0 as soon as one corner is less than
        // a pixel away; this also keeps the division below from dividing by zero.
        if (la * lb == 0) return 2 * EnginePi;
        // The shortened lengths can push the cosine past 1, where acos gives NaN, hence the clamp:
        // two offsets of (1.5, 0) give 2.25 / (1 * 1), which is held at 1.
        sum += std::acos(std::clamp((a.X * b.X + a.Y * b.Y) / (la * lb), -1.0, 1.0));
    }
    return sum;
}

std::int32_t TruncSaturatedNanLow(double value) {
    // The comparison is negated so that NaN, which fails every ordering test, lands here too and
    // does not reach the cast, where it would be undefined.
    if (!(value > -2147483648.0)) return INT32_MIN;
    if (!(value < 2147483647.0)) return INT32_MAX;
    return static_cast<std::int32_t>(value);
}

} // namespace

// Kinds with a stored or computed answer return inside the switch; kind 8 breaks out of it to the
// mouse test below, and unknown kinds give -1.
std::int32_t Game_PictureEntry::QueryInfo(std::int32_t kind) {
    // Map-fixed positions are held with the camera added, so it is taken off again to answer in
    // screen pixels: ScrollX 640 is camera 160, and a position of 200 answers 40.
    const std::int32_t cameraX = MapFixed ? g_CurrentMap.ScrollX / 4 : 0;
    const std::int32_t cameraY = MapFixed ? g_CurrentMap.ScrollY / 4 : 0;
    auto cornerSum = [this](bool y) {
        // Truncated after each addition.
        double sum = 0;
        // Four corners at 10.6 run 10, 20, 30, 40 here, not 42.4, so the sum stays a whole number
        // for the division by 4.
        for (int i = 0; i < 4; ++i) sum = std::trunc(sum + (y ? CornerYInForce(i) : CornerXInForce(i)));
        return static_cast<std::int64_t>(sum);
    };
    switch (kind) {
    case 0:
        if (!FreeCorners) return TruncSaturatedNanLow(XInForce() - cameraX + AnchorOffsetX);
        return static_cast<std::int32_t>(cornerSum(false) / 4 + AnchorOffsetX - cameraX);
    case 1:
        if (!FreeCorners) return TruncSaturatedNanLow(YInForce() - cameraY + AnchorOffsetY);
        return static_cast<std::int32_t>(cornerSum(true) / 4 + AnchorOffsetY - cameraY);
    case 2:
        // A window picture holds its size in pixels in DivisionsX, not a cell count: width 200 at
        // zoom 150 answers 300. Other pictures answer the cell without zoom.
        return IsWindowPicture ? TruncSaturatedNanLow(ZoomXTarget * DivisionsX / 100) : CellWidth;
    case 3:
        return IsWindowPicture ? TruncSaturatedNanLow(ZoomYTarget * DivisionsY / 100) : CellHeight;
    case 4:
        return PatternTarget;
    case 5:
        return OpacityInForce();
    case 6:
        return AngleInForce();
    case 7: {
        const double zoomX = ZoomXInForce();
        // The height zoom stands in when the width zoom is exactly 100: 100 and 50 answer 50,
        // while 80 and 50 answer 80.
        return TruncSaturatedNanLow(zoomX == 100 ? ZoomYInForce() : zoomX);
    }
    case 8:
        break;
    case 9:
        // A picture that erases itself at the end of its movement counts as shown until the last
        // frame of it has run.
        return Erased || (EraseAtEnd && TweenRemaining < 1) ? 0 : 1;
    case 10:
        return IsStringPicture ? (TextContext.IsNearlyRevealed() ? 1 : 0) : -1;
    case 11:
        return TruncSaturatedNanLow(ZoomXInForce());
    case 12:
        return TruncSaturatedNanLow(ZoomYInForce());
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
    case 20: {
        if (!FreeCorners) return -1;
        // The kinds run in X, Y pairs per corner: kind 18 gives 5 / 2 = corner 2, and the odd
        // remainder picks Y.
        const int corner = (kind - 13) / 2;
        return (kind - 13) % 2 == 0 ? TruncSaturatedNanLow(CornerXInForce(corner) - cameraX)
                                    : TruncSaturatedNanLow(CornerYInForce(corner) - cameraY);
    }
    case 21:
    case 22: {
        std::int64_t frameTime = VaVor::ReadGraphMovieFrameTime(Image);
        if (frameTime <= 0) frameTime = 1;
        // Multiplied in 64 bits before the division: a frame time of 33366 and a length of 300
        // give 10009.
        const std::int64_t length = frameTime * VaVor::ReadGraphMovieLength(Image) / 1000;
        if (kind == 22) return static_cast<std::int32_t>(length);
        const std::int32_t position = VaVor::ReadGraphMoviePosition(Image);
        if (MoviePlaying == 1 || length < 1) return position;
        // A stopped movie within 25 of its end answers the full length, so a script waiting for
        // the end can see it reached: length 10009 and position 9990 answer 10009.
        return length - position < 25 ? static_cast<std::int32_t>(length) : position;
    }
    default:
        return -1;
    }

    // Kind 8: is the mouse over the picture as drawn this frame?
    if (Erased) return 0;
    Draw(false);
    const double mx = g_InputState.MouseX, my = g_InputState.MouseY;
    // The turn of Effect13 in force: from 0 to 900 with 5 of 10 frames left it is 900 - 900 * 5 /
    // 10 = 450. The max guards a Total of 0.
    const std::int32_t extra = static_cast<std::int32_t>(
        Effect13.Target - (static_cast<std::int64_t>(Effect13.Target) - Effect13.Start) * Effect13.Remaining /
                              std::max(Effect13.Total, 1));
    // Angles are tenths of a degree, so 1800 is half a turn.
    const double theta = (extra + AngleInForce()) * EnginePi / 1800;
    const double left = ShownRect[0], right = ShownRect[1], top = ShownRect[2], bottom = ShownRect[3];
    const std::array<double, 8>& d = ShownCorners;
    if (g_BasicGameInfo.GameDataVersion() > 229 && !IsWindowPicture && (FreeCorners || theta != 0)) {
        if (FreeCorners) {
            // The X and Y halves of ShownCorners are not in the same order: the X at index 2
            // belongs to the Y at index 5. The points p0 to p3 run around the outline.
            const Vec p0{d[0] - mx, d[4] - my}, p1{d[2] - mx, d[5] - my}, p2{d[3] - mx, d[7] - my},
                p3{d[1] - mx, d[6] - my};
            // Each triangle leaves out one corner, which covers both ways of splitting the
            // quadrilateral; a hit in one of them is enough.
            const Vec triangles[4][3] = {{p0, p2, p3}, {p0, p1, p2}, {p1, p2, p3}, {p3, p0, p1}};
            double largest = 0;
            for (const auto& triangle : triangles) largest = std::max(largest, AngleSum(triangle, 3));
            return largest > FullTurnThreshold ? 1 : 0;
        }
        const double cx = std::trunc((left + right) * 0.5), cy = std::trunc((top + bottom) * 0.5);
        // Listed around the outline, because AngleSum measures between neighbours; a crossed order
        // would give wrong angles.
        const double corners[4][2] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
        Vec turned[4];
        for (int i = 0; i < 4; ++i) {
            const double dx = corners[i][0] - cx, dy = corners[i][1] - cy;
            turned[i] = {cx + dx * std::cos(theta) - dy * std::sin(theta) - mx,
                         cy + dx * std::sin(theta) + dy * std::cos(theta) - my};
        }
        return AngleSum(turned, 4) > FullTurnThreshold ? 1 : 0;
    }
    if (!FreeCorners) {
        // The sides may come in either order, so they are sorted first; the edges themselves count
        // as inside.
        return std::min(left, right) <= mx && mx <= std::max(left, right) && std::min(top, bottom) <= my &&
                       my <= std::max(top, bottom)
                   ? 1
                   : 0;
    }
    // Free corners that skip the angle test (older game data) use their bounding box, which can
    // reach beyond the slanted edges.
    const double minX = std::trunc(std::min({d[0], d[1], d[2], d[3]}));
    const double maxX = std::trunc(std::max({d[0], d[1], d[2], d[3]}));
    const double minY = std::trunc(std::min({d[4], d[5], d[6], d[7]}));
    const double maxY = std::trunc(std::max({d[4], d[5], d[6], d[7]}));
    return minX <= mx && mx <= maxX && minY <= my && my <= maxY ? 1 : 0;
}
