// One picture's record: its defaults, the values in force of a running movement, freezing them
// into the start values, the targets an operation takes, and the queue of delayed operations.

#include "presentation/Pictures.h"

#include "core/ErrorReports.h"
#include "core/RunValues.h"
#include "data/TextEncoding.h"

#include <cmath>

namespace {

// target + (start - target) x r / t in integers, truncated toward zero.
std::int32_t TweenInt(std::int32_t target, std::int32_t start, std::int32_t r, std::int32_t t) {
    // From 100 to 200 with 3 of 10 left this gives 200 - 30 = 170. t is a divisor and must not be
    // 0.
    return static_cast<std::int32_t>(target + (static_cast<std::int64_t>(start) - target) * r / t);
}

// The same formula without truncation, for positions, corners and zooms, which keep their
// fraction.
double TweenDouble(double target, double start, std::int32_t r, std::int32_t t) {
    return target + (start - target) * r / t;
}

} // namespace

// ResetDefaults leaves Number alone, so resetting an entry already in use does not change its
// number; a new one gets -1 here.
Game_PictureEntry::Game_PictureEntry() {
    ResetDefaults();
    Number = -1;
}

// Releases nothing: the image numbers are simply overwritten. A private filter copy has to be
// removed with RemoveFilterCopy beforehand, or the entry loses its only record of that graph.
void Game_PictureEntry::ResetDefaults() {
    // Texts, lists, handles, the start corners, the previous anchor, the drawn corners, the
    // filter pass flag and the movie volume and speed are not touched.
    Image = PreviousImage = 0;
    XTarget = XStart = YTarget = YStart = 0;
    PatternTarget = PatternStart = 1;
    OpacityTarget = OpacityStart = BlendTarget = BlendStart = 0;
    TweenRemaining = TweenTotal = 0;
    AngleTarget = AngleStart = 0;
    CellWidth = PreviousCellWidth = CellHeight = PreviousCellHeight = 0;
    ZoomXTarget = ZoomXStart = ZoomYTarget = ZoomYStart = 100;
    ColourTarget = {};
    ColourStart = {};
    AnchorOffsetX = AnchorOffsetY = 0;
    CornerXTarget = {};
    CornerYTarget = {};
    FreeCorners = 0;
    IsStringPicture = IsWindowPicture = MapFixed = Tiled = 0;
    Anchor = 0;
    // One division each way means the whole image is a single cell; CutPictureCells needs at least
    // 1 in both directions.
    DivisionsX = DivisionsY = 1;
    EraseAtEnd = Erased = 0;
    ImageMissing = 1;
    ShownRect = {-100, -100, -100, -100};
    Effect0 = {};
    Effect17 = {};
    Effect1 = {};
    Effect2 = {};
    Effect3 = {};
    Effect4 = {};
    Effect5 = {};
    Effect7 = {};
    PatternAnimation = {};
    Effect11 = {};
    Effect12 = {100, 100, 100, 100, 0, 0};
    Effect13 = {};
    Effect14 = {};
    ShownBy = {-1, -1, -1, -1};
    MovedBy = {-1, -1, -1, -1};
    ShapeKind = ShapeParameter = -1;
    ShapeFilled = 1;
    DrawOption = 0;
    MoviePosition = MoviePlaying = -1;
    MovieLoops = 0;
    MovieRestorePending = 0;
    Effect12Active = Effect1314Active = Effect11Active = 0;
    // -1 is the mark for having no private copy, which MakeFilterCopy and RemoveFilterCopy test
    // for.
    FilteredImage = UnfilteredImage = -1;
    MaskFlag = 0;
    ScreenshotKind = 0;
    Cut = CutX = CutWidth = CutY = CutHeight = 0;
    ImageWidth = ImageHeight = 0;
    IsMovie = 0;
    DrawCache = -1;
}

// Once the count drops below 0 it is held at -1, however many ticks pass. With 1 left and 2 ticks
// it goes straight to -1. FreezeStarts treats 0 and -1 alike as no movement.
void Game_PictureEntry::CountDownTween() {
    TweenRemaining -= g_FrameTicks;
    if (TweenRemaining < 0) TweenRemaining = -1;
}

// This and the getters below compute the value afresh from target, start and remaining count and
// store nothing, so they follow any change to those fields at once.
double Game_PictureEntry::XInForce() const {
    return TweenDouble(XTarget, XStart, Remaining(), Total());
}
double Game_PictureEntry::YInForce() const {
    return TweenDouble(YTarget, YStart, Remaining(), Total());
}
double Game_PictureEntry::ZoomXInForce() const {
    return TweenDouble(ZoomXTarget, ZoomXStart, Remaining(), Total());
}
double Game_PictureEntry::ZoomYInForce() const {
    return TweenDouble(ZoomYTarget, ZoomYStart, Remaining(), Total());
}
// Whole tenths of a degree, truncated by TweenInt, unlike the fractional positions and zooms.
std::int32_t Game_PictureEntry::AngleInForce() const {
    return TweenInt(AngleTarget, AngleStart, Remaining(), Total());
}
std::int32_t Game_PictureEntry::OpacityInForce() const {
    return TweenInt(OpacityTarget, OpacityStart, Remaining(), Total());
}
// The channel must be 0 to 2; it is not checked.
std::int32_t Game_PictureEntry::ColourInForce(int channel) const {
    const auto c = static_cast<std::size_t>(channel);
    return TweenInt(ColourTarget[c], ColourStart[c], Remaining(), Total());
}
// The corner must be 0 to 3; it is not checked.
double Game_PictureEntry::CornerXInForce(int corner) const {
    const auto c = static_cast<std::size_t>(corner);
    return TweenDouble(CornerXTarget[c], CornerXStart[c], Remaining(), Total());
}
double Game_PictureEntry::CornerYInForce(int corner) const {
    const auto c = static_cast<std::size_t>(corner);
    return TweenDouble(CornerYTarget[c], CornerYStart[c], Remaining(), Total());
}

// Has to run before the new targets and frame count are set, because it works out the present
// state from the old ones. Without it a movement begun during another would start from that one's
// old start.
void Game_PictureEntry::FreezeStarts(bool withOpacity) {
    if (TweenRemaining > 0) {
        // The values in force become the starts of the new movement; positions and corners as
        // whole numbers, zoom kept fractional.
        if (FreeCorners) {
            // All corners are worked out before any start is written, since the getters read those
            // same starts.
            std::array<double, 4> x{}, y{};
            for (int i = 0; i < 4; ++i) {
                x[static_cast<std::size_t>(i)] = std::trunc(CornerXInForce(i));
                y[static_cast<std::size_t>(i)] = std::trunc(CornerYInForce(i));
            }
            CornerXStart = x;
            CornerYStart = y;
        } else {
            // Truncation is toward zero, so -3.7 becomes -3. Only the position or the corners are
            // frozen, whichever FreeCorners says is in use.
            const double x = std::trunc(XInForce()), y = std::trunc(YInForce());
            XStart = x;
            YStart = y;
        }
        const double zoomX = ZoomXInForce(), zoomY = ZoomYInForce();
        const std::int32_t angle = AngleInForce(), opacity = OpacityInForce();
        const std::array<std::int32_t, 3> colour{ColourInForce(0), ColourInForce(1), ColourInForce(2)};
        ZoomXStart = zoomX;
        ZoomYStart = zoomY;
        AngleStart = angle;
        ColourStart = colour;
        // When opacity is left out, its old start stays while the other values move on.
        if (withOpacity) OpacityStart = opacity;
        // Pattern and blend starts are left as they are while a movement is running.
        return;
    }
    // With no movement running the targets are what is in force, so they are copied whole. Opacity
    // is copied here whatever withOpacity says.
    XStart = XTarget;
    YStart = YTarget;
    CornerXStart = CornerXTarget;
    CornerYStart = CornerYTarget;
    ZoomXStart = ZoomXTarget;
    ZoomYStart = ZoomYTarget;
    AngleStart = AngleTarget;
    ColourStart = ColourTarget;
    PatternStart = PatternTarget;
    OpacityStart = OpacityTarget;
    BlendStart = BlendTarget;
}

// Each argument can carry a marker value that leaves its target as it was. Only targets change
// here; the starts come from FreezeStarts, which must have run first.
void Game_PictureEntry::TakeTargets(std::int32_t pattern, std::int32_t opacity, std::int32_t blend,
                                    std::int32_t zoomX, std::int32_t zoomY, std::int32_t angle,
                                    std::int32_t colour, bool zoomBothOnly) {
    if (pattern != PictureKeepValue) PatternTarget = pattern;
    if (opacity != PictureKeepValue) OpacityTarget = opacity;
    if (blend != PictureKeepBlend) BlendTarget = blend;
    if (zoomBothOnly) {
        // In this mode one kept zoom cancels both, so the width and height zooms never change
        // separately.
        if (zoomX != PictureKeepValue && zoomY != PictureKeepValue) {
            ZoomXTarget = zoomX;
            ZoomYTarget = zoomY;
        }
    } else {
        if (zoomX != PictureKeepValue) ZoomXTarget = zoomX;
        if (zoomY != PictureKeepValue) ZoomYTarget = zoomY;
    }
    if (angle != PictureKeepValue) AngleTarget = angle;
    // One shared bit with the keep marker is enough to leave all three channels alone.
    if ((colour & PictureKeepColour) == 0) {
        // Unpacks red, green and blue percentages and stores them as tint offsets: 150, 100, 50
        // become 127, 0, -127.
        ColourTarget = {PictureColourOffset(colour / 65536), PictureColourOffset(colour % 65536 / 256),
                        PictureColourOffset(colour % 256)};
    }
}

// Adds one entry to each of two parallel lists, so the same index in both belongs to the same
// operation. Anything that adds or removes entries must treat the two lists alike.
void Game_PictureEntry::Queue(std::int32_t delay, std::int32_t kind,
                              std::initializer_list<std::int32_t> numbers, const std::string& text,
                              int watchAction) {
    // The delay and the kind always take the first two places; the operation's own numbers follow.
    std::vector<std::int32_t> entry{delay, kind};
    entry.insert(entry.end(), numbers.begin(), numbers.end());
    QueuedNumbers.push_back(std::move(entry));
    std::vector<std::string> texts{text};
    // Only test play with the debug window open adds a second text. It is written now, while the
    // entry is in its state at queuing time.
    if (g_TestPlay && g_DebugWindowOpen >= 1) {
        std::string watch;
        LogPictureWatch(*this, watch, watchAction);
        texts.push_back(std::move(watch));
    }
    QueuedTexts.push_back(std::move(texts));
}

// Together with the vertical offset this gives the anchor's place in the picture. For 100 x 50,
// anchor 1 is (50, 25), anchor 4 is (100, 50) and anchor 6 is (50, 50). Odd sizes halve downward,
// 5 to 2.
std::int32_t PictureAnchorOffsetX(std::int32_t anchor, std::int32_t w) {
    switch (anchor) {
    case 1:
    case 5:
    case 6:
        return w / 2;
    case 3:
    case 4:
        return w;
    default:
        return 0;
    }
}

// Anchors 3 and 5 fall to the default and get 0, as does any unlisted number.
std::int32_t PictureAnchorOffsetY(std::int32_t anchor, std::int32_t h) {
    switch (anchor) {
    case 1:
        return h / 2;
    case 2:
    case 4:
    case 6:
        return h;
    default:
        return 0;
    }
}

// 0 gives -255, 100 gives 0 and 150 gives 127, truncated from 127.5. The product is formed in 64
// bits so a large percentage does not overflow it.
std::int32_t PictureColourOffset(std::int32_t percent) {
    // (p - 100) x 2.55 taken exactly, as 255 / 100, so that 200 % gives the full 255.
    return static_cast<std::int32_t>((static_cast<std::int64_t>(percent) - 100) * 255 / 100);
}

// The tests run in ascending order, each relying on the one before. -100000 is in layer -2, -99999
// to -1 in layer -1, 0 to 99999 in layer 0, and 100000 upward in layer 1.
int PictureLayer(std::int32_t number) {
    if (number <= -100000) return -2;
    if (number < 0) return -1;
    if (number < 100000) return 0;
    return 1;
}
