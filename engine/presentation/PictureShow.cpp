// Showing a picture: an image (file, divided image, cut rectangle, screenshot, movie), a 3 x 3
// window image or a shape, placed by its anchor or by four free corners, or a text. A show on a
// picture that already shows something changes it from its present state over the duration.

#include "presentation/Pictures.h"

#include "core/RunValues.h"
#include "data/BasicGameInfo.h"
#include "data/DataErrorReport.h"
#include "data/EngineMath.h"
#include "data/TextEncoding.h"
#include "translation/MessageTranslation.h"
#include "world/Characters.h"
#include "world/MapState.h"
#include "world/SystemState.h"
#include "world/VariableStore.h"

#include "VaGraphics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Turns a show command into the starts, targets and duration of a picture's movement, or puts it
// in the queue when it has a delay. The three show methods share one course: reset the flags of
// the last show, take the placement flags out of the blend value, load the source or set the text,
// freeze the present state as the start, take the new targets, and set the frame counts at the
// end. That order matters, since the freeze works from the old movement and the targets overwrite
// it. A source or division count that cannot be used marks the picture erased and ends the show
// early.
void Report(const std::string& line1, const std::string& line2) {
    ReportDataError(1, line1, line2, FormatDataEventLocation());
}

// The six digits of a gradient name: positions 7 to 9 and 11 to 13.
std::int32_t GradientDigits(const std::string& name) {
    // The fixed positions need a name of 15 characters, which the caller checks. "<GRADY-911-119>"
    // gives 911119; a character that is not a digit counts as 0.
    std::int32_t value = 0;
    for (std::size_t i : {7, 8, 9, 11, 12, 13}) {
        const char c = name[i];
        value = value * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
    }
    return value;
}

// "<CUT/X" a "-" b "/Y" c "-" d ">": the four numbers and the rest after ">". Numbers that do
// not parse read as 0.
struct CutSpec {
    // A and B are the left and right edges, C and D the top and bottom; the caller turns them into
    // a position and a size.
    std::int32_t A = 0, B = 0, C = 0, D = 0;
    std::string Rest;
};
CutSpec ParseCut(const std::string& name) {
    CutSpec spec;
    // Skips "<CUT/X", which the caller has matched. For "<CUT/X10-50/Y20-80>a.png" the steps below
    // read 10, 50, 20 and 80 and leave "a.png" as the rest.
    const char* p = name.c_str() + 6;
    auto number = [&p]() {
        char* end = nullptr;
        const long value = std::strtol(p, &end, 10);
        // Without digits strtol returns 0 and leaves the end at the start, so the position does
        // not move and parsing goes on from the same character.
        p = end;
        // The limit keeps the later differences B - A and D - C within 32 bits: at most
        // 2,000,000,000.
        return static_cast<std::int32_t>(std::clamp<long>(value, -1000000000, 1000000000));
    };
    spec.A = number();
    // Separators are stepped over only if present, so an incomplete name still yields four numbers
    // and does not run past its end.
    if (*p == '-') ++p;
    spec.B = number();
    if (*p == '/') ++p;
    if (*p == 'Y') ++p;
    spec.C = number();
    if (*p == '-') ++p;
    spec.D = number();
    const std::size_t close = name.find('>');
    // A name without '>' leaves an empty rest.
    spec.Rest = close == std::string::npos ? std::string() : name.substr(close + 1);
    return spec;
}

// The camera (the map's top-left) in whole pixels.
std::int32_t CameraX() {
    return g_CurrentMap.ScrollX / 4;
}
std::int32_t CameraY() {
    return g_CurrentMap.ScrollY / 4;
}

} // namespace

void Game_PictureEntry::SetCornersFromRectangle() {
    // Top-left, top-right, bottom-left, bottom-right of the rectangle last drawn.
    const double left = ShownRect[0], right = ShownRect[1], top = ShownRect[2], bottom = ShownRect[3];
    // Only the targets are set; the starts follow when the show freezes the state.
    // ShowImageCorners uses this for a picture placed by its anchor, so that the movement to the
    // corners begins at the rectangle on screen.
    CornerXTarget = {left, right, left, right};
    CornerYTarget = {top, top, bottom, bottom};
}

// Returns what to add to the given coordinates so that they fit the picture's new frame of
// reference, map or screen. It also strips the flags from blend in the caller's variable, so it
// has to run before the targets are taken.
std::pair<std::int32_t, std::int32_t> Game_PictureEntry::TakePlacementFlags(std::int32_t& blend,
                                                                            bool relative) {
    std::pair<std::int32_t, std::int32_t> shift{0, 0};
    if (blend & PictureMapFixedFlag) {
        // Coordinates given for the screen become map coordinates: with the camera at 160, x = 40
        // becomes 200. A relative move of a picture that is already map-fixed needs no shift,
        // because its start holds the camera already.
        if (!(relative && MapFixed)) shift = {CameraX(), CameraY()};
        MapFixed = 1;
    } else if (MapFixed) {
        MapFixed = 0;
        // A relative move that leaves the map starts from a map coordinate, so the camera is taken
        // off. An absolute one is already in screen coordinates.
        if (relative) shift = {-CameraX(), -CameraY()};
    }
    Tiled = (blend & PictureTiledFlag) ? 1 : 0;
    // Keeps the low four bits, the blend number itself, without the placement flags.
    blend &= 15;
    return shift;
}

// Raises counts below 1 to 1 in the caller's variables, then tests the two limits. False means the
// picture has been marked erased and the show must stop.
bool Game_PictureEntry::CheckDivisions(std::int32_t& dx, std::int32_t& dy) {
    if (dx < 1 || dy < 1) {
        // Only the message depends on test play; the correction below applies in both cases.
        if (g_TestPlay)
            Report(
                FormatText(TranslateUiText(u"[ﾃｽﾄ時専用ｴﾗｰ] ﾋﾟｸﾁｬ %d が分割数(ｻｲｽﾞ)0以下です！ > 横%d 縦%d"),
                           Number, dx, dy),
                TranslateUiText(u"ディレイを使用していた場合は↓と位置が変わることがあります"));
        dx = std::max(dx, 1);
        dy = std::max(dy, 1);
    }
    // Multiplied in 64 bits, as two large counts would overflow 32. 100 x 100 is refused, 99 x 101
    // = 9999 passes.
    const std::int64_t cells = static_cast<std::int64_t>(dx) * dy;
    if (cells >= 10000) {
        Report(FormatText(TranslateUiText(u"【エラー】ﾋﾟｸﾁｬ %d の分割数が10000個以上です！ > 横%d 縦%d"),
                          Number, dx, dy),
               TranslateUiText(u"このピクチャは表示されません。分割数は1万個以内にしてください！"));
        Erased = 1;
        return false;
    }
    // The new cells are added to the handles in use whether or not the image is already loaded:
    // 31000 in use and 1000 cells are refused.
    if (VaVor::CountGraphHandles() + cells >= 32000) {
        ReportDataError(
            1,
            TranslateUiText(
                u"総スプライト数が32000を超えました！　これ以上は正常に表示されません。表示中のピク"
                u"チャや、ピクチャの分割数を減らしてください"),
            FormatDataEventLocation(), "");
        Erased = 1;
        return false;
    }
    return true;
}

bool Game_PictureEntry::CheckPattern() {
    // The highest valid pattern equals the number of cells: with 12 cells pattern 12 passes and 13
    // is reported. Texts, windows and pictures without cells have nothing to compare.
    if (IsStringPicture || IsWindowPicture || Cells.empty() ||
        static_cast<std::int64_t>(Cells.size()) >= PatternTarget)
        return true;
    Report(FormatText(TranslateUiText(u"ｴﾗｰ【ピクチャ】パターン番号が大きすぎます！ >ID%d パターン%d(Max%d)"),
                      Number, PatternTarget, static_cast<int>(Cells.size())),
           TranslateUiText(u"※ディレイが設定されていた場合は、↓の位置とは異なります"));
    return false;
}

void Game_PictureEntry::LeaveFreeCorners() {
    // The quadrilateral's average point becomes the position.
    double sumX = 0, sumY = 0;
    // Summed before anything below changes, since the corners in force depend on the starts and on
    // the running movement.
    for (int i = 0; i < 4; ++i) {
        sumX += CornerXInForce(i);
        sumY += CornerYInForce(i);
    }
    FreeCorners = 0;
    if (TweenRemaining > 0) {
        for (int i = 0; i < 4; ++i) {
            const auto c = static_cast<std::size_t>(i);
            // Both values are read before the starts are overwritten, because the corner in force
            // is worked out from its start.
            const double x = std::trunc(CornerXInForce(i)), y = std::trunc(CornerYInForce(i));
            CornerXStart[c] = x;
            CornerYStart[c] = y;
        }
    } else {
        CornerXStart = CornerXTarget;
        CornerYStart = CornerYTarget;
    }
    // Start and target get the same point, so the picture rests there until the show sets a new
    // target: corner X values 100, 300, 120 and 320 give 210.
    XTarget = XStart = sumX * 0.25;
    YTarget = YStart = sumY * 0.25;
}

// Loads the image or sets up the shape that name asks for. finalName receives the name to keep as
// the source, which differs from name for a cut, where it is the part after '>'. False means the
// picture is marked erased.
bool Game_PictureEntry::LoadShowSource(const std::string& name, std::int32_t dx, std::int32_t dy,
                                       std::string& finalName) {
    finalName = name;
    if (IsWindowPicture) {
        FreeCorners = 0;
        if (name.starts_with("<")) {
            // "FRAME" may stand anywhere in the name and clears ShapeFilled, which the caller has
            // set to 1 beforehand. Lines and gradients ignore it.
            const bool frame = name.find("FRAME") != std::string::npos;
            if (name.starts_with("<SQUARE>")) {
                ShapeKind = 0;
                if (frame) ShapeFilled = 0;
            } else if (name.starts_with("<LINE>")) {
                ShapeKind = 1;
            } else if (name.starts_with("<CIRCLE>")) {
                ShapeKind = 2;
                if (frame) ShapeFilled = 0;
            } else if (name.starts_with("<TRI-")) {
                ShapeKind = 3;
                // "<TRI-LEFT>" leaves "LEFT>", which gives 2. An unknown direction is reported but
                // does not stop the show; the parameter keeps its former value.
                const std::string_view rest = std::string_view(name).substr(5);
                if (rest.starts_with("DOWN>"))
                    ShapeParameter = 1;
                else if (rest.starts_with("LEFT>"))
                    ShapeParameter = 2;
                else if (rest.starts_with("RIGHT>"))
                    ShapeParameter = 3;
                else if (rest.starts_with("UP>"))
                    ShapeParameter = 4;
                else
                    Report(TranslateUiText(
                               u"[ピクチャ表示] <TRI-?\?\?>で入力可能な?\?\?は DOWN,LEFT,RIGHT,UP のみです"),
                           name);
                if (frame) ShapeFilled = 0;
            } else if (name.size() == 15 && name.starts_with("<GRADX-")) {
                // The exact length is what allows GradientDigits to read fixed positions.
                ShapeKind = 4;
                ShapeParameter = GradientDigits(name);
            } else if (name.size() == 15 && name.starts_with("<GRADY-")) {
                ShapeKind = 5;
                ShapeParameter = GradientDigits(name);
            } else {
                Report(
                    std::string(TranslateUiText(u"[ピクチャ表示]対応する図形モードがありません　＞\u3000")) +
                        "FileName",
                    TranslateUiText(u"選択例一覧=>[<SQUARE><LINE><TRI-?\?>(?\?=UP/DOWN/LEFT/RIGHT) "
                                    u"<CIRCLE><GRADX-999-000><GRADY-911-119>]"));
                Erased = 1;
                return false;
            }
        } else if (!LoadPictureImage(*this, 3, 3, name)) {
            Erased = 1;
            return false;
        }
        // Set after the load, which was asked for 3 x 3 cells: for a window these fields hold its
        // size in pixels.
        DivisionsX = dx;
        DivisionsY = dy;
        return true;
    }
    if (name.starts_with("<CUT/X") && name.size() >= 14) {
        const CutSpec spec = ParseCut(name);
        // The edges become a position and a size: X10-50 and Y20-80 give position 10, 20 and size
        // 40 x 60.
        CutX = spec.A;
        CutWidth = spec.B - spec.A;
        CutY = spec.C;
        CutHeight = spec.D - spec.C;
        Cut = 1;
        finalName = spec.Rest;
        if (!finalName.starts_with("<")) {
            // The cell is lowered to the rectangle by the clamp below, once the rectangle is
            // kept inside the image.
            if (!LoadPictureImage(*this, dx, dy, finalName)) {
                Erased = 1;
                return false;
            }
        }
    } else if (name.starts_with("<SCREENSHOT>")) {
        ScreenshotKind = 2;
        RequestScreenCaptureForPicture();
        if (g_SystemState.CaptureScreenForPicture(2) == 1) RefreshPictureImageByFile(name);
        // Unlike the other loads, the result is not tested, so a screenshot whose load fails does
        // not mark the picture erased here.
        LoadPictureImage(*this, dx, dy, name);
    } else if (!LoadPictureImage(*this, dx, dy, name)) {
        Erased = 1;
        return false;
    }
    if (Cut) {
        // The rectangle kept inside the cell.
        CutX = std::min(CutX, CellWidth - 1);
        CutY = std::min(CutY, CellHeight - 1);
        // Position before size, since the room left depends on it. In a cell 100 wide, a cut at 90
        // with width 40 is reduced to 10; a cut at 150 moves to 99 and keeps a width of 1.
        CutWidth = std::min(CutWidth, std::max(CellWidth - CutX, 1));
        CutHeight = std::min(CutHeight, std::max(CellHeight - CutY, 1));
        CellWidth = std::min(CellWidth, CutWidth);
        CellHeight = std::min(CellHeight, CutHeight);
    }
    return true;
}

void Game_PictureEntry::ShowImage(std::int32_t dx, std::int32_t dy, std::int32_t x, std::int32_t y,
                                  std::int32_t pattern, std::int32_t opacity, std::int32_t blend,
                                  std::int32_t duration, std::int32_t zoomX, std::int32_t zoomY,
                                  std::int32_t angle, std::int32_t anchor, std::int32_t colour,
                                  std::int32_t delay, bool relative, std::int32_t displayKind,
                                  const std::string& name) {
    const bool window = displayKind == PictureWindowKind;
    if (delay >= 1) {
        // Nothing on the picture changes yet. The arguments go in as given, with the placement
        // flags still in blend and relative as 1 or 0.
        Queue(delay, window ? PictureWindowKind : 0,
              {dx, dy, x, y, pattern, opacity, blend, duration, zoomX, zoomY, angle, anchor, colour,
               relative ? 1 : 0},
              name, 0);
        return;
    }
    // A fresh show.
    Erased = ImageMissing = EraseAtEnd = 0;
    IsStringPicture = 0;
    IsWindowPicture = window ? 1 : 0;
    // Set before the source is loaded: loading only ever clears ShapeFilled, sets Cut to 1 and
    // raises ScreenshotKind, so leftovers of the last show would otherwise remain.
    ShapeFilled = 1;
    ScreenshotKind = -1;
    Cut = 0;
    FilterPassFlag = 0;
    RemoveFilterCopy();
    DrawOption = 0;
    // Divisions and the graph limit.
    if (!window) {
        // For a window dx and dy are pixels; 640 x 480 would fail the limit on cells at once.
        if (!CheckDivisions(dx, dy)) return;
    }
    // Map-fixed placement.
    const auto [shiftX, shiftY] = TakePlacementFlags(blend, relative);
    // Added in 64 bits and clamped, so a huge coordinate stops at the edge of the range and does
    // not wrap round.
    x = ClampToInt32(std::int64_t{x} + shiftX);
    y = ClampToInt32(std::int64_t{y} + shiftY);
    // The source.
    PreviousImage = Image;
    std::string finalName;
    // The image shown so far was noted before this call, which may replace it; whether there was
    // one decides further down between a movement and a fresh start.
    if (!LoadShowSource(name, dx, dy, finalName)) return;
    // Every show restarts a movie.
    if (StartPictureMovie(Image)) {
        // The test above has already started the movie from wherever it stood, so it is rewound
        // and started again.
        VaVor::SeekGraphMovie(Image, 0);
        VaVor::StartGraphMovie(Image, 1, 0);
    }
    // Release bookkeeping.
    if (finalName != SourceName) {
        // A new source gives up the claim on the old name, and a picture held by free corners
        // returns to a single position. The same source shown again keeps its corners and takes
        // the corner branch below.
        MarkPictureImageUse(PreviousSourceName, 0, Number);
        if (FreeCorners) LeaveFreeCorners();
    }
    SourceName = finalName;
    PreviousSourceName = finalName;
    MarkPictureImageUse(finalName, -1, Number);
    // The values in force become the starts.
    CountDownTween();
    // This has to precede the new targets: a picture caught in mid-movement goes on from the place
    // it has reached.
    FreezeStarts(false);
    // New targets.
    PreviousAnchor = Anchor;
    if (!FreeCorners) {
        // From a start of 100, x = 50 means 150 when relative and 50 when not.
        XTarget = x + (relative ? XStart : 0);
        YTarget = y + (relative ? YStart : 0);
        if (PreviousImage != 0) {
            // The start moves with the anchor so that the picture's top-left stays where it was.
            const std::int32_t w = IsWindowPicture ? DivisionsX : CellWidth;
            const std::int32_t h = IsWindowPicture ? DivisionsY : CellHeight;
            const float ox =
                static_cast<float>(PictureAnchorOffsetX(PreviousAnchor, w) - PictureAnchorOffsetX(anchor, w));
            const float oy =
                static_cast<float>(PictureAnchorOffsetY(PreviousAnchor, h) - PictureAnchorOffsetY(anchor, h));
            // The offsets are for the unscaled size, so the difference is scaled by the starting
            // zoom: a difference of -100 at zoom 50 moves XStart from 300 to 350.
            XStart -= std::trunc(ox * static_cast<float>(ZoomXStart) / 100.0f);
            YStart -= std::trunc(oy * static_cast<float>(ZoomYStart) / 100.0f);
            // The start now names the new anchor point (and the new cell size): drawn with them,
            // the movement starts from the old top-left.
            PreviousAnchor = static_cast<std::int16_t>(anchor);
        }
    } else {
        double sumX = 0, sumY = 0;
        for (int i = 0; i < 4; ++i) {
            sumX += CornerXStart[static_cast<std::size_t>(i)];
            sumY += CornerYStart[static_cast<std::size_t>(i)];
        }
        for (std::size_t i = 0; i < 4; ++i) {
            // The quadrilateral moves without changing shape. Corner X values 100, 300, 100 and
            // 300 average 200, so an absolute x of 500 adds 300 to each corner; a relative x is
            // added as it is.
            CornerXTarget[i] = CornerXStart[i] + (relative ? x : x - std::trunc(sumX * 0.25));
            CornerYTarget[i] = CornerYStart[i] + (relative ? y : y - std::trunc(sumY * 0.25));
        }
    }
    TakeTargets(pattern, opacity, blend, zoomX, zoomY, angle, colour, false);
    Anchor = static_cast<std::int16_t>(anchor);
    // A picture without an image before starts outright (and fades in from opacity 0).
    if (PreviousImage == 0) {
        XStart = x;
        YStart = y;
        // A value marked to be kept has no number of its own to start from, so the stored target
        // is used.
        PatternStart = pattern != PictureKeepValue ? pattern : PatternTarget;
        OpacityStart = 0;
        BlendStart = BlendTarget;
        ZoomXStart = ZoomXTarget;
        ZoomYStart = ZoomYTarget;
        AngleStart = angle != PictureKeepValue ? angle : AngleTarget;
        // With the keep bit set the old colour start stays, so the colour is not restarted.
        if ((colour & PictureKeepColour) == 0) ColourStart = ColourTarget;
        PreviousCellWidth = CellWidth;
        PreviousCellHeight = CellHeight;
        PreviousAnchor = Anchor;
    }
    // A pattern beyond the cells is reported; otherwise the tween starts from the anchor.
    if (!CheckPattern()) return;
    AnchorOffsetX = AnchorOffsetY = 0;
    // Set last, because the count-down and the freeze above still needed the old movement's
    // counts.
    TweenRemaining = TweenTotal = duration;
}

void Game_PictureEntry::ShowImageCorners(std::int32_t dx, std::int32_t dy,
                                         const std::array<std::int32_t, 8>& corners, std::int32_t pattern,
                                         std::int32_t opacity, std::int32_t blend, std::int32_t duration,
                                         std::int32_t zoomX, std::int32_t zoomY, std::int32_t angle,
                                         std::int32_t anchor, std::int32_t colour, std::int32_t delay,
                                         bool relative, std::int32_t displayKind, const std::string& name) {
    if (delay >= 1) {
        Queue(delay, PictureOpShowCorners,
              {dx,         dy,         corners[0], corners[1], corners[2], corners[3],      corners[4],
               corners[5], corners[6], corners[7], pattern,    opacity,    blend,           duration,
               zoomX,      zoomY,      angle,      anchor,     colour,     relative ? 1 : 0},
              name, 0);
        return;
    }
    Erased = ImageMissing = EraseAtEnd = 0;
    IsStringPicture = IsWindowPicture = 0;
    // Clears a shape left by an earlier window show; no shape is drawn from corners.
    ShapeKind = -1;
    ShapeFilled = 1;
    ScreenshotKind = -1;
    Cut = 0;
    FilterPassFlag = 0;
    RemoveFilterCopy();
    DrawOption = 0;
    // Gives a picture placed by its anchor corners to move from. It has to run before the states
    // are frozen.
    if (!FreeCorners) SetCornersFromRectangle();
    if (!CheckDivisions(dx, dy)) return;
    // A working copy for the camera shift: even indices are X, odd ones Y.
    std::array<std::int32_t, 8> c = corners;
    auto shift = [&c](std::int32_t sx, std::int32_t sy) {
        for (std::size_t i = 0; i < 8; i += 2) {
            c[i] = ClampToInt32(std::int64_t{c[i]} + sx);
            c[i + 1] = ClampToInt32(std::int64_t{c[i + 1]} + sy);
        }
    };
    const auto [shiftX, shiftY] = TakePlacementFlags(blend, relative);
    shift(shiftX, shiftY);
    PreviousImage = Image;
    std::string finalName;
    if (!LoadShowSource(name, dx, dy, finalName)) return;
    if (StartPictureMovie(Image)) {
        VaVor::SeekGraphMovie(Image, 0);
        VaVor::StartGraphMovie(Image, 1, 0);
    }
    // Noted before LeaveFreeCorners can clear the flag, so that a rejected pattern can put the old
    // placement mode back.
    const bool wasFree = FreeCorners != 0;
    if (finalName != SourceName) {
        MarkPictureImageUse(PreviousSourceName, 0, Number);
        if (FreeCorners) LeaveFreeCorners();
    }
    SourceName = finalName;
    PreviousSourceName = finalName;
    MarkPictureImageUse(finalName, -1, Number);
    CountDownTween();
    FreezeStarts(false);
    PreviousAnchor = Anchor;
    for (std::size_t i = 0; i < 4; ++i) {
        // Corner i takes the pair at 2 * i: corner 2, the bottom left, reads c[4] and c[5].
        CornerXTarget[i] = c[2 * i] + (relative ? CornerXStart[i] : 0);
        CornerYTarget[i] = c[2 * i + 1] + (relative ? CornerYStart[i] : 0);
    }
    if (PreviousImage != 0) {
        const float ox = static_cast<float>(PictureAnchorOffsetX(PreviousAnchor, CellWidth) -
                                            PictureAnchorOffsetX(anchor, CellWidth));
        const float oy = static_cast<float>(PictureAnchorOffsetY(PreviousAnchor, CellHeight) -
                                            PictureAnchorOffsetY(anchor, CellHeight));
        // The anchored start is carried along with the new anchor as in ShowImage, although the
        // corners do the placing here.
        XStart -= std::trunc(ox * static_cast<float>(ZoomXStart) / 100.0f);
        YStart -= std::trunc(oy * static_cast<float>(ZoomYStart) / 100.0f);
    }
    // From this data version on the corners alone give size and turn; older data still passes its
    // zoom and angle through.
    if (g_BasicGameInfo.GameDataVersion() >= 312) {
        zoomX = zoomY = 100;
        angle = 0;
    }
    TakeTargets(pattern, opacity, blend, zoomX, zoomY, angle, colour, false);
    Anchor = static_cast<std::int16_t>(anchor);
    if (PreviousImage == 0) {
        for (std::size_t i = 0; i < 4; ++i) {
            // Without an earlier image there is nothing to be relative to, so the given corners
            // replace the sums made above and serve as the start as well.
            CornerXTarget[i] = CornerXStart[i] = c[2 * i];
            CornerYTarget[i] = CornerYStart[i] = c[2 * i + 1];
        }
        XStart = XTarget;
        YStart = YTarget;
        PatternStart = pattern != PictureKeepValue ? pattern : PatternTarget;
        OpacityStart = 0;
        BlendStart = BlendTarget;
        ZoomXStart = ZoomXTarget;
        ZoomYStart = ZoomYTarget;
        // A kept angle starts from 0 here, whereas ShowImage starts it from the stored target.
        AngleStart = angle != PictureKeepValue ? angle : 0;
        if ((colour & PictureKeepColour) == 0) ColourStart = ColourTarget;
        PreviousCellWidth = CellWidth;
        PreviousCellHeight = CellHeight;
        PreviousAnchor = Anchor;
    }
    if (!CheckPattern()) {
        FreeCorners = wasFree ? 1 : 0;
        return;
    }
    // Set only once the pattern has passed, and needed even for a picture that had free corners,
    // as a change of source clears the flag.
    FreeCorners = 1;
    AnchorOffsetX = AnchorOffsetY = 0;
    TweenRemaining = TweenTotal = duration;
}

void Game_PictureEntry::ShowString(std::int32_t x, std::int32_t y, std::int32_t pattern, std::int32_t opacity,
                                   std::int32_t blend, std::int32_t duration, std::int32_t zoomX,
                                   std::int32_t zoomY, std::int32_t angle, std::int32_t anchor,
                                   std::int32_t colour, std::int32_t delay, bool relative,
                                   const std::string& text) {
    if (delay >= 1) {
        // As with images, a delayed text is stored whole and leaves the picture untouched for now.
        Queue(
            delay, PictureOpShowString,
            {x, y, pattern, opacity, blend, duration, zoomX, zoomY, angle, anchor, colour, relative ? 1 : 0},
            text, 0);
        return;
    }
    Erased = ImageMissing = EraseAtEnd = 0;
    IsStringPicture = 1;
    IsWindowPicture = 0;
    // A text is placed by its anchor, never by corners.
    FreeCorners = 0;
    ShapeKind = -1;
    ShapeFilled = 1;
    RemoveFilterCopy();
    ScreenshotKind = -1;
    Cut = 0;
    FilterPassFlag = 0;
    DrawOption = 0;
    const auto [shiftX, shiftY] = TakePlacementFlags(blend, relative);
    x = ClampToInt32(std::int64_t{x} + shiftX);
    y = ClampToInt32(std::int64_t{y} + shiftY);
    TextContext.instant = false;
    TextContext.sourceText = text;
    TextContext.lastSourceText.clear();
    TextContext.pointSamplingAfterIcons = DrawOption;
    // A picture turning from image to text lets go of its image. With Image at 0, a later image
    // show finds no predecessor and starts outright instead of moving on from the text.
    if (!PreviousSourceName.empty()) {
        MarkPictureImageUse(PreviousSourceName, 1, -1);
        SourceName.clear();
        PreviousSourceName.clear();
        Image = PreviousImage = 0;
    }
    CountDownTween();
    FreezeStarts(false);
    if (TweenRemaining <= 0) OpacityStart = 0;
    PreviousAnchor = Anchor;
    XTarget = x + (relative ? XStart : 0);
    YTarget = y + (relative ? YStart : 0);
    TakeTargets(pattern, opacity, blend, zoomX, zoomY, angle, colour, false);
    Anchor = static_cast<std::int16_t>(anchor);
    XStart = x;
    YStart = y;
    PatternStart = pattern != PictureKeepValue ? pattern : PatternTarget;
    // A text fades in from 0 on each show, whatever the picture held before; an image does so only
    // when there was no image.
    OpacityStart = 0;
    BlendStart = BlendTarget;
    ZoomXStart = ZoomXTarget;
    ZoomYStart = ZoomYTarget;
    AngleStart = AngleTarget;
    if ((colour & PictureKeepColour) == 0) ColourStart = ColourTarget;
    PreviousAnchor = Anchor;
    TweenRemaining = TweenTotal = duration;
    // Follows the assignment of the starts above, since the text is laid out from the start
    // position.
    TextContext.originX = static_cast<float>(XStart);
    TextContext.originY = static_cast<float>(YStart);
    // The picture text speed (characters per second; the default shows the text at once).
    TextContext.speed = g_VariableStore.ReadSystemValue(11);
    std::int32_t width = 0, height = 0;
    // Needs the new text and speed in place. The measured size becomes both the present and the
    // previous cell, so no old image size enters the movement.
    TextContext.MeasureMarkedText(&width, &height);
    CellWidth = PreviousCellWidth = width;
    CellHeight = PreviousCellHeight = height;
    AnchorOffsetX = AnchorOffsetY = 0;
}
