// Moving and erasing a picture, and its frame update: the queued operations whose delay ran out,
// the effect counters and the pattern animation, movie pictures, and the movement itself.

#include "presentation/Pictures.h"

#include "core/ErrorReports.h"
#include "core/RunValues.h"
#include "data/DataErrorReport.h"
#include "data/TextEncoding.h"
#include "translation/MessageTranslation.h"

#include "VaGraphics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Turns move and erase commands into start and target values with a countdown, and advances each
// picture once per frame. A command with a delay of 1 or more is only stored in the picture's
// queue, and UpdateFrame later calls the same method with delay 0. A new movement first settles
// the running one, then writes targets, and starts its countdown only if the pattern is accepted.
// The argument order in a queue entry must match the order in which UpdateFrame unpacks it.
// UpdateFrame handles the queue first and the movement last, so an operation started from the
// queue is counted in the same frame.
void Game_PictureEntry::Move(std::int32_t x, std::int32_t y, std::int32_t pattern, std::int32_t opacity,
                             std::int32_t blend, std::int32_t duration, std::int32_t zoomX,
                             std::int32_t zoomY, std::int32_t angle, std::int32_t colour, std::int32_t delay,
                             bool relative) {
    if (delay >= 1) {
        Queue(delay, PictureOpMove,
              {x, y, pattern, opacity, blend, duration, zoomX, zoomY, angle, colour, relative ? 1 : 0}, "",
              1);
        return;
    }
    CountDownTween();
    FreezeStarts(true);
    PreviousAnchor = Anchor;
    if (!FreeCorners) {
        XTarget = x + (relative ? XStart : 0);
        YTarget = y + (relative ? YStart : 0);
    } else {
        // The quadrilateral moves unchanged so that its average point lands on (x, y).
        double sumX = 0, sumY = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            sumX += CornerXStart[i];
            sumY += CornerYStart[i];
        }
        for (std::size_t i = 0; i < 4; ++i) {
            CornerXTarget[i] = CornerXStart[i] + (relative ? x : x - std::trunc(sumX * 0.25));
            CornerYTarget[i] = CornerYStart[i] + (relative ? y : y - std::trunc(sumY * 0.25));
        }
    }
    TakeTargets(pattern, opacity, blend, zoomX, zoomY, angle, colour, true);
    if (IsStringPicture) TextContext.MeasureMarkedText(&CellWidth, &CellHeight);
    // A refused pattern leaves the targets set without a movement: they apply at once.
    if (!CheckPattern()) return;
    TweenRemaining = TweenTotal = duration;
}

// Moves each corner to its own place. A picture still drawn as a rectangle is first turned into
// four corners at its present position, so the movement begins where the picture is seen.
void Game_PictureEntry::MoveCorners(const std::array<std::int32_t, 8>& corners, std::int32_t pattern,
                                    std::int32_t opacity, std::int32_t blend, std::int32_t duration,
                                    std::int32_t zoomX, std::int32_t zoomY, std::int32_t angle,
                                    std::int32_t colour, std::int32_t delay, bool relative) {
    if (delay >= 1) {
        // The eight corner values come first, so the pattern is argument 8 and the relative flag
        // argument 16 when the entry is unpacked.
        Queue(delay, PictureOpMoveCorners,
              {corners[0], corners[1], corners[2], corners[3], corners[4], corners[5], corners[6], corners[7],
               pattern, opacity, blend, duration, zoomX, zoomY, angle, colour, relative ? 1 : 0},
              "", 1);
        return;
    }
    // These pictures have no free corners: the first corner serves as x and y and the other three
    // are ignored. The delay has already been dealt with, hence 0.
    if (IsStringPicture || IsWindowPicture) {
        Move(corners[0], corners[1], pattern, opacity, blend, duration, zoomX, zoomY, angle, colour, 0,
             relative);
        return;
    }
    const bool wasFree = FreeCorners != 0;
    // Has to happen before CountDownTween and FreezeStarts, because it reads the starts, targets
    // and countdown of the movement still under way.
    if (!wasFree) {
        // The rectangle in force becomes the four corners.
        const std::int32_t r = Remaining(), t = Total();
        // The anchor offset grows with the zoom: an offset of 50 at 200 percent puts the left edge
        // 100 before x. The start side uses the previous anchor and cell size, since the movement
        // may have begun with others.
        const double leftTarget = XTarget - PictureAnchorOffsetX(Anchor, CellWidth) * ZoomXTarget / 100;
        const double leftStart =
            XStart - PictureAnchorOffsetX(PreviousAnchor, PreviousCellWidth) * ZoomXStart / 100;
        const double topTarget = YTarget - PictureAnchorOffsetY(Anchor, CellHeight) * ZoomYTarget / 100;
        const double topStart =
            YStart - PictureAnchorOffsetY(PreviousAnchor, PreviousCellHeight) * ZoomYStart / 100;
        double left = leftTarget, top = topTarget;
        // A countdown of -1 means no movement, and the target holds. Otherwise the remaining share
        // of the way is added back: from 100 to 200 with 3 of 10 frames left gives 200 - 100 * 3 /
        // 10 = 170.
        if (TweenRemaining != -1) {
            left = leftTarget + (leftStart - leftTarget) * r / t;
            top = topTarget + (topStart - topTarget) * r / t;
        }
        // At window scale 1 the added half makes the truncation below round to the nearest pixel:
        // a right edge of 26.5 becomes 27, not 26.
        const double half = g_WindowScale == 1 ? 0.5 : 0.0;
        const double right = left + CellWidth * ZoomXInForce() / 100 + half;
        const double bottom = top + CellHeight * ZoomYInForce() / 100 + half;
        ShownRect = {std::trunc(left), std::trunc(right), std::trunc(top), std::trunc(bottom)};
        SetCornersFromRectangle();
    }
    CountDownTween();
    FreezeStarts(true);
    // The rectangle just converted is in the corner targets, so it is copied to the starts.
    // Without this, relative corners would be added to corner starts that never described this
    // picture's position.
    if (!wasFree) {
        CornerXStart = CornerXTarget;
        CornerYStart = CornerYTarget;
    }
    PreviousAnchor = Anchor;
    for (std::size_t i = 0; i < 4; ++i) {
        // The corners come as x, y pairs, so corner 2 reads values 4 and 5.
        CornerXTarget[i] = corners[2 * i] + (relative ? CornerXStart[i] : 0);
        CornerYTarget[i] = corners[2 * i + 1] + (relative ? CornerYStart[i] : 0);
    }
    TakeTargets(pattern, opacity, blend, zoomX, zoomY, angle, colour, true);
    // A refused pattern returns before FreeCorners is set, so a rectangle stays a rectangle and no
    // movement starts.
    if (!CheckPattern()) return;
    TweenRemaining = TweenTotal = duration;
    FreeCorners = 1;
}

void Game_PictureEntry::EraseOverTime(std::int32_t frames, std::int32_t delay, std::int32_t colour) {
    if (delay >= 1) {
        Queue(delay, PictureOpEraseOverTime, {frames, colour}, "", 2);
        return;
    }
    // A running erasure wins: a second command is ignored, even one with 0 frames, and cannot
    // lengthen or shorten it.
    if (EraseAtEnd) return;
    TweenRemaining = TweenTotal = frames;
    ColourStart = ColourTarget;
    // The flag keeps the present colour target. Otherwise the number is split into three channels
    // of 256 steps: 66051 gives 1, 2 and 3, each turned into an offset.
    if ((colour & PictureKeepColour) == 0) {
        ColourTarget = {PictureColourOffset(colour / 65536), PictureColourOffset(colour % 65536 / 256),
                        PictureColourOffset(colour % 256)};
    }
    EraseAtEnd = 1;
    if (frames <= 0) {
        // Erased at once; its image is let go like any erased picture's.
        MarkPictureImageUse(SourceName, 0, Number);
        RemoveFilterCopy();
        Erased = 1;
        Image = PreviousImage = 0;
    }
}

// Lets the image go and flags the picture, but leaves the entry in the list. Queued operations
// survive, so a later show can still run on it.
void Game_PictureEntry::Erase() {
    MarkPictureImageUse(SourceName, 0, Number);
    RemoveFilterCopy();
    Erased = 1;
    ImageMissing = 1;
    Image = PreviousImage = 0;
}

namespace {

// Argument k of a queued entry (after its delay and kind), 0 when missing.
std::int32_t QueuedArgument(const std::vector<std::int32_t>& numbers, std::size_t k) {
    // Numbers 0 and 1 hold the delay and the kind, so argument 0 is number 2. Reading 0 past the
    // end lets a shorter entry run with defaults.
    return k + 2 < numbers.size() ? numbers[k + 2] : 0;
}

std::array<std::int32_t, 8> QueuedCorners(const std::vector<std::int32_t>& numbers, std::size_t first) {
    std::array<std::int32_t, 8> corners{};
    for (std::size_t i = 0; i < 8; ++i) corners[i] = QueuedArgument(numbers, first + i);
    return corners;
}

// One step of the pattern animation: once, loop, back and forth.
void StepPatternAnimation(PicturePatternAnimation& a, std::int32_t& patternTarget) {
    // An Interval of 0 switches the animation off. Timer has to start above 0, because a step
    // happens only in the frame that brings it exactly to 0.
    if (a.Interval < 1) return;
    if (--a.Timer != 0) return;
    // The direction follows from the ends, so patterns can also run downwards. With equal ends the
    // step is 0 and the pattern stays put.
    const std::int32_t step = a.Last > a.First ? 1 : a.Last < a.First ? -1 : 0;
    switch (a.Mode) {
    case 0:
        if (a.Current == a.Last) {
            // The last pattern has had its full interval by now, and clearing Interval ends the
            // animation. Only this mode writes the pattern target, so the picture keeps the final
            // pattern.
            a.Interval = 0;
        } else {
            a.Timer = a.Interval;
            a.Current += step;
            patternTarget = a.Current;
        }
        break;
    case 1:
        a.Timer = a.Interval;
        a.Current = a.Current == a.Last ? a.First : a.Current + step;
        break;
    // Mode 2 runs towards Last and -2 back towards First. With ends 0 and 2 the patterns go 0, 1,
    // 2, 1, 0, 1, so neither end is shown twice in a row.
    case 2:
        a.Timer = a.Interval;
        if (a.Current == a.Last) {
            a.Mode = -2;
            a.Current -= step;
        } else {
            a.Current += step;
        }
        break;
    case -2:
        a.Timer = a.Interval;
        if (a.Current == a.First) {
            a.Mode = 2;
            a.Current += step;
        } else {
            a.Current -= step;
        }
        break;
    default:
        break;
    }
}

// A pair effect (11, 12): active while it moves or while a target differs from the neutral value.
void StepPairEffect(PicturePairEffect& e, std::uint8_t& active, std::int32_t neutral) {
    active = 1;
    // Ending the movement sets the starts to the targets but leaves the effect active for that
    // frame. Only the next call can switch it off, and only if both targets are neutral.
    if (e.Remaining < 1) {
        if (e.ATarget == neutral && e.BTarget == neutral) active = 0;
        return;
    }
    if (--e.Remaining < 1) {
        e.AStart = e.ATarget;
        e.BStart = e.BTarget;
    }
}

void StepSingleEffect(PictureSingleEffect& e) {
    if (e.Remaining > 0 && --e.Remaining < 1) e.Start = e.Target;
}

} // namespace

// Runs once per frame. Its order matters: the queue comes first because it can start what later
// steps advance, and the movement comes last because it can erase the picture.
void Game_PictureEntry::UpdateFrame() {
    // Queued operations whose delay ran out run now, in queue order.
    for (std::size_t i = 0; i < QueuedNumbers.size();) {
        // The delay is tested before it is reduced. With one tick per frame, a delay of 1 drops to
        // 0 in the first update and the operation runs in the second. After a removal i stays, as
        // the next entry has moved into its place.
        if (QueuedNumbers[i][0] >= 1) {
            QueuedNumbers[i][0] -= g_FrameTicks;
            ++i;
            continue;
        }
        // The entry is taken out before it runs, because the operation may itself change the
        // queue. The texts are matched by index and may be fewer than the numbers, hence the bound
        // checks.
        const std::vector<std::int32_t> n = std::move(QueuedNumbers[i]);
        const std::vector<std::string> texts =
            i < QueuedTexts.size() ? std::move(QueuedTexts[i]) : std::vector<std::string>();
        QueuedNumbers.erase(QueuedNumbers.begin() + static_cast<std::ptrdiff_t>(i));
        if (i < QueuedTexts.size()) QueuedTexts.erase(QueuedTexts.begin() + static_cast<std::ptrdiff_t>(i));
        const std::string text = texts.empty() ? std::string() : texts[0];
        auto a = [&n](std::size_t k) { return QueuedArgument(n, k); };
        // An entry without a kind gives -1 and is dropped without effect. The calls below pass a
        // delay of 0, or they would queue themselves again.
        switch (n.size() > 1 ? n[1] : -1) {
        case 0:
        case PictureWindowKind:
            ShowImage(a(0), a(1), a(2), a(3), a(4), a(5), a(6), a(7), a(8), a(9), a(10), a(11), a(12), 0,
                      a(13) != 0, n[1], text);
            break;
        case PictureOpShowString:
            ShowString(a(0), a(1), a(2), a(3), a(4), a(5), a(6), a(7), a(8), a(9), a(10), 0, a(11) != 0,
                       text);
            break;
        case PictureOpMove:
            Move(a(0), a(1), a(2), a(3), a(4), a(5), a(6), a(7), a(8), a(9), 0, a(10) != 0);
            break;
        case PictureOpEraseOverTime:
            EraseOverTime(a(0), 0, a(1));
            break;
        case PictureOpShowCorners:
            // Here the two divisions come before the corners, so the corners start at argument 2
            // and the pattern is argument 10.
            ShowImageCorners(a(0), a(1), QueuedCorners(n, 2), a(10), a(11), a(12), a(13), a(14), a(15), a(16),
                             a(17), a(18), 0, a(19) != 0, PictureOpShowCorners, text);
            break;
        case PictureOpMoveCorners:
            MoveCorners(QueuedCorners(n, 0), a(8), a(9), a(10), a(11), a(12), a(13), a(14), a(15), 0,
                        a(16) != 0);
            break;
        default:
            break;
        }
        // The second text is a debug line stored with the command and is printed only now, when
        // the operation really runs.
        if (g_TestPlay && g_DebugWindowOpen >= 1 && texts.size() > 1 && !texts[1].empty()) {
            AppendDebugTextLine(texts[1]);
            g_DebugWindowDirty = 1;
        }
    }
    // A text types on.
    if (IsStringPicture) TextContext.AdvanceReveal();
    // Colour effects.
    for (std::int32_t* remaining :
         {&Effect0.Remaining, &Effect17.Remaining, &Effect1.Remaining, &Effect2.Remaining})
        if (*remaining > 0) --*remaining;
    // Shake: a count above 99,999 alternates between two values for ever.
    if (Effect3.Count > 0 && --Effect3.Timer < 1) {
        // An even 100000 is raised to 100002 and then lowered to 100001, and the next round brings
        // it back to 100000. Smaller counts fall to 0 and the shake ends.
        if (Effect3.Count > 99999 && Effect3.Count % 2 == 0) Effect3.Count += 2;
        --Effect3.Count;
        Effect3.Timer = Effect3.HalfPeriod * 2;
    }
    // Zoom about a point.
    if (Effect4.Remaining > 0 && --Effect4.Remaining == 0) Effect4.CStart = Effect4.CTarget;
    // Colour blink.
    if (Effect5.Period > 0) {
        // With a period of 10 the phase runs from 0 to 19 in mode 0 and from 0 to 9 in mode 1.
        // Other modes hold it still.
        if (Effect5.Mode == 0)
            Effect5.Phase = (Effect5.Phase + 1) % (Effect5.Period * 2);
        else if (Effect5.Mode == 1)
            Effect5.Phase = (Effect5.Phase + 1) % Effect5.Period;
    }
    // Zoom pulse: down to -c (the rest), then again from twice the period.
    if (Effect7.Period > 0 && --Effect7.Timer <= -Effect7.RestFrames) Effect7.Timer = Effect7.Period * 2;
    // Pattern animation.
    StepPatternAnimation(PatternAnimation, PatternTarget);
    // Rotation point, zoom factor, extra angle and opacity.
    StepPairEffect(Effect11, Effect11Active, 0);
    // The neutral value is 100 because this pair is a zoom in percent, where 100 changes nothing.
    StepPairEffect(Effect12, Effect12Active, 100);
    // Both single effects share this flag, so it is cleared only when neither is moving and both
    // targets are 0.
    Effect1314Active = 1;
    StepSingleEffect(Effect13);
    StepSingleEffect(Effect14);
    if (Effect13.Remaining == 0 && Effect14.Remaining == 0 && Effect13.Target == 0 && Effect14.Target == 0)
        Effect1314Active = 0;
    // A movie read from a save takes its state again.
    if (MovieRestorePending == 1) {
        // Done once, and before the block below, which overwrites MoviePosition and MoviePlaying
        // with what the graph reports and would lose the values to restore. Speed is kept in
        // percent, so 100 becomes 1.0.
        MovieRestorePending = 0;
        VaVor::SeekGraphMovie(Image, MoviePosition);
        VaVor::SetGraphMovieSpeed(Image, MovieSpeed * 0.01);
        VaVor::SetGraphMovieVolume(PictureMovieVolume(MovieVolume), Image);
        if (MoviePlaying == 1)
            VaVor::StartGraphMovie(Image, 1, 0);
        else
            VaVor::PauseGraphMovie(Image, 0);
    }
    // A looping movie restarts at its end.
    if (IsMovie) {
        // The old state is saved before it is overwritten. The change from playing to not playing
        // marks the end, so a movie that was already still at the last update is not started.
        const std::int32_t wasPlaying = MoviePlaying;
        MoviePosition = VaVor::ReadGraphMoviePosition(Image);
        MoviePlaying = VaVor::IsGraphMoviePlaying(Image);
        if (MovieLoops == 1 && wasPlaying == 1 && MoviePlaying != 1) {
            VaVor::SeekGraphMovie(Image, 0);
            MoviePosition = 0;
            VaVor::StartGraphMovie(Image, 1, 0);
            MoviePlaying = 1;
        }
    }
    // The movement; an erasing one erases the picture when it ends.
    if (EraseAtEnd) {
        TweenRemaining -= g_FrameTicks;
        // A picture erased with 0 frames is already flagged, and the test keeps its image from
        // being let go a second time.
        if (TweenRemaining < 1 && !Erased) Erase();
    } else {
        CountDownTween();
    }
}
