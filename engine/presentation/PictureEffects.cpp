// Picture effects: starting an effect of the effect command on one picture (colour flashes,
// changes, pulses and blinks, offsets and shakes, zooms, pattern animation, rotation point, extra
// angle and opacity, movie control, image filters, reset, mask use), and the values the running
// effects add to one frame's drawing. UpdateFrame counts the effects down.

#include "presentation/Pictures.h"

#include "core/RunValues.h"
#include "data/EngineMath.h"

#include "VaBase.h"
#include "VaGraphics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The percentage at which zooms and colour channels change nothing. ApplyEffect tests the point
// zoom against it, and ColourPercent centres its range on it.
constexpr std::int32_t NeutralPercent = 100;
// Subtracted from an effect kind to get the filter number that RunPictureFilter switches on: kind
// 21 becomes filter 0 and kind 26 becomes filter 5.
constexpr std::int32_t FilterKindFirst = 21;

// Effect kinds with a name in the code below.
enum : std::int32_t {
    EffectFlash = 0,
    EffectColourChange = 1,
    EffectOffset = 2,
    EffectShake = 3,
    EffectPointZoom = 4,
    EffectBlink = 5,
    EffectBlinkOneWay = 6,
    EffectZoomPulse = 7,
    EffectPatternOnce = 8,
    // Kind 9 has no name here and is written as EffectPatternOnce + 1. The three pattern kinds
    // must stay consecutive, because their distance from 8 is stored as the animation's mode.
    EffectPatternBackAndForth = 10,
    EffectRotationPoint = 11,
    EffectZoomFactor = 12,
    EffectExtraAngle = 13,
    EffectExtraOpacity = 14,
    EffectColourPulse = 17,
    EffectMovieSpeed = 18,
    EffectMoviePosition = 19,
    EffectMovieVolume = 20,
    EffectFilterFirst = 21,
    EffectFilterLast = 26,
    // Lies inside the filter range 21 to 26, so filter number 4 cannot be reached through an
    // effect kind.
    EffectReset = 25,
    EffectRemoveFilters = 27,
    EffectMaskOn = 1001,
    EffectMaskOff = 1002,
};

// The value in force of a tween pair: target - trunc((target - start) x remaining / max(1, total));
// the target once the frames have run out.
std::int32_t Interp(std::int32_t target, std::int32_t start, std::int32_t remaining, std::int32_t total) {
    // Covers both a finished tween and one started with 0 frames, so a new target with no duration
    // is in force at once.
    if (remaining < 1) return target;
    const std::int64_t d = static_cast<std::int64_t>(target) - start;
    // With target 100, start 0 and 3 of 10 frames left, this gives 100 - 300 / 10 = 70. The
    // difference is taken in 64 bits because two 32-bit values can lie further apart than 32 bits
    // can hold.
    return ClampToInt32(target - d * remaining / std::max(total, 1));
}

// Channel 0 red, 1 green, 2 blue of a packed colour.
std::int32_t Channel(std::int32_t packed, int channel) {
    // Channel 0 is shifted down by 16 bits, channel 1 by 8 and channel 2 by 0, matching the order
    // PackColour writes.
    return (packed >> (8 * (2 - channel))) & 0xFF;
}

// A colour parameter (-200 to 200) as a channel percentage 0..200.
std::int32_t ColourPercent(std::int32_t p) {
    // -200 gives 0, 0 gives 100 and 200 gives 200. The halving truncates toward zero, so 51 gives
    // 125 and -51 gives 75.
    return std::clamp(p / 2 + NeutralPercent, 0, 200);
}

// Each channel is at most 200 and so fits its byte without carrying into the next. Parameters 0,
// 0, 0 give 100, 100, 100, the colour that adds nothing in EvaluateEffects.
std::int32_t PackColour(std::int32_t p1, std::int32_t p2, std::int32_t p3) {
    return ColourPercent(p1) * 65536 + ColourPercent(p2) * 256 + ColourPercent(p3);
}

// A tween pair group starts from its values in force toward new targets.
void StartPair(PicturePairEffect& e, std::int32_t a, std::int32_t b, std::int32_t frames) {
    // Both starts must be worked out before the targets and the frame counts are replaced, since
    // Interp reads the old ones. Otherwise a tween restarted midway would jump instead of going on
    // from where it stands.
    e.AStart = Interp(e.ATarget, e.AStart, e.Remaining, e.Total);
    e.BStart = Interp(e.BTarget, e.BStart, e.Remaining, e.Total);
    e.ATarget = a;
    e.BTarget = b;
    e.Total = e.Remaining = frames;
}

// Does for one value what StartPair does for two: a tween from 0 to 100 with 5 of 10 frames left
// restarts from 50.
void StartSingle(PictureSingleEffect& e, std::int32_t value, std::int32_t frames) {
    e.Start = Interp(e.Target, e.Start, e.Remaining, e.Total);
    e.Target = value;
    e.Total = e.Remaining = frames;
}

} // namespace

// Only records the effect's parameters and counters, except for movie, filter and mask kinds,
// which act at once. EvaluateEffects later turns the records into drawing values. Starting a kind
// again replaces its running effect, and the tweened kinds carry on from their value in force.
void Game_PictureEntry::ApplyEffect(std::int32_t kind, std::int32_t p1, std::int32_t p2, std::int32_t p3,
                                    std::int32_t f) {
    // Turns a duration into a count of updates: 30 with 2 ticks per frame becomes 15. Values 0 and
    // 1 pass unchanged, and the lower bound of 1 prevents a division by zero.
    if (f >= 2) f /= std::max(g_FrameTicks, 1);
    switch (kind) {
    case EffectFlash:
        // A flash has no start value to carry over: it begins at full strength and fades as
        // Remaining falls.
        Effect0.Colour = PackColour(p1, p2, p3);
        Effect0.Total = Effect0.Remaining = f;
        break;
    case EffectColourChange: {
        // Rebuilds the colour in force channel by channel. It is collected in a local because
        // Interp still needs the old ColourStart for the channels that follow.
        std::int32_t start = 0;
        for (int c = 0; c < 3; ++c) {
            const std::int32_t now =
                std::clamp(Interp(Channel(Effect1.ColourTarget, c), Channel(Effect1.ColourStart, c),
                                  Effect1.Remaining, Effect1.Total),
                           0, 200);
            // Shifts the earlier channels up one byte, so red ends in the top one. The clamp to
            // 0..200 keeps every channel within its byte.
            start = start * 256 + now;
        }
        Effect1.ColourStart = start;
        Effect1.ColourTarget = PackColour(p1, p2, p3);
        Effect1.Total = Effect1.Remaining = f;
        break;
    }
    case EffectOffset:
        StartPair(Effect2, p1, p2, f);
        break;
    case EffectShake:
        Effect3.AmplitudeX = p1;
        Effect3.AmplitudeY = p2;
        Effect3.Count = p3;
        // EvaluateEffects divides by the half period, so it is kept at 1 or more.
        Effect3.HalfPeriod = std::max(1, f);
        // One swing lasts two half periods, out and back. The timer starts at the end where the
        // displacement is zero.
        Effect3.Timer = 2 * Effect3.HalfPeriod;
        break;
    case EffectPointZoom: {
        PictureZoomPointEffect& e = Effect4;
        const std::int32_t c = Interp(e.CTarget, e.CStart, e.Remaining, e.Total);
        // At 100 percent the zoom moves nothing, so the centre can jump straight to the new point
        // unseen. At any other zoom the centre has to glide from its point in force, or the
        // picture would jump.
        if (c == NeutralPercent) {
            e.AStart = p1;
            e.BStart = p2;
        } else {
            e.AStart = Interp(e.ATarget, e.AStart, e.Remaining, e.Total);
            e.BStart = Interp(e.BTarget, e.BStart, e.Remaining, e.Total);
        }
        e.CStart = c;
        e.ATarget = p1;
        e.BTarget = p2;
        e.CTarget = p3;
        e.Total = e.Remaining = f;
        break;
    }
    case EffectBlink:
    case EffectBlinkOneWay:
        Effect5.Colour = PackColour(p1, p2, p3);
        Effect5.Period = f;
        Effect5.Phase = 0;
        // Mode 0 fades out and back in, mode 1 only fades out; EvaluateEffects picks its curve by
        // this number.
        Effect5.Mode = kind - EffectBlink;
        break;
    case EffectZoomPulse:
        Effect7.ZoomAddX = p1;
        Effect7.ZoomAddY = p2;
        Effect7.RestFrames = p3;
        Effect7.Period = f;
        // Two periods make one pulse, with the peak when the timer equals Period. Doubling in 64
        // bits and clamping keeps a very long period from overflowing.
        Effect7.Timer = ClampToInt32(2LL * f);
        break;
    case EffectPatternOnce:
    case EffectPatternOnce + 1:
    case EffectPatternBackAndForth:
        PatternAnimation.First = p1;
        PatternAnimation.Last = p2;
        PatternAnimation.Interval = PatternAnimation.Timer = f;
        PatternAnimation.Current = p1;
        // Gives 0, 1 or 2 for kinds 8, 9 and 10.
        PatternAnimation.Mode = kind - EffectPatternOnce;
        break;
    case EffectRotationPoint:
        // EvaluateEffects uses these values only while Effect11Active is nonzero.
        StartPair(Effect11, p1, p2, f);
        break;
    case EffectZoomFactor:
        StartPair(Effect12, p1, p2, f);
        break;
    case EffectExtraAngle:
        StartSingle(Effect13, p1, f);
        break;
    case EffectExtraOpacity:
        StartSingle(Effect14, p1, f);
        break;
    case EffectColourPulse:
        Effect17.Colour = PackColour(p1, p2, p3);
        Effect17.Total = Effect17.Remaining = f;
        break;
    case EffectMovieSpeed:
    case EffectMoviePosition:
    case EffectMovieVolume:
        ApplyMovieEffect(kind, p1);
        break;
    case EffectReset: {
        // Every effect group back to its default; filters and the movie stay.
        Effect0 = PictureFlashEffect();
        Effect17 = PictureFlashEffect();
        Effect1 = PictureColourEffect();
        Effect2 = PicturePairEffect();
        Effect3 = PictureShakeEffect();
        Effect4 = PictureZoomPointEffect();
        Effect5 = PictureBlinkEffect();
        Effect7 = PicturePulseEffect();
        PatternAnimation = PicturePatternAnimation();
        Effect11 = PicturePairEffect();
        // A zoom factor rests at 100 percent, not at the default of a pair, so its values are
        // given outright, as in ResetDefaults.
        Effect12 = PicturePairEffect{100, 100, 100, 100, 0, 0};
        Effect13 = PictureSingleEffect();
        Effect14 = PictureSingleEffect();
        // With these flags at 0 EvaluateEffects skips the rotation point, zoom factor, angle and
        // opacity groups.
        Effect11Active = Effect12Active = Effect1314Active = 0;
        break;
    }
    case EffectRemoveFilters:
        // The copy goes first, because that brings back the shared image and its cells. The recut
        // then acts only if the returned cell list is empty.
        RemoveFilterCopy();
        RecutCellsWhenNone();
        break;
    case EffectMaskOn:
        MaskFlag = 1;
        break;
    case EffectMaskOff:
        MaskFlag = 0;
        break;
    default:
        if (kind >= EffectFilterFirst && kind <= EffectFilterLast && kind != EffectReset) {
            // Texts, shapes and movies take no filter, and nothing is recorded for them either.
            if (IsStringPicture || ShapeKind >= 0 || IsMovie == 1) break;
            // Kept in order of arrival, because RestoreFilterCopy runs the list again from the
            // first entry to rebuild the copy. Kind 22 is stored as {1, p1, p2, p3, f}.
            Filters.push_back({kind - FilterKindFirst, p1, p2, p3, f});
            ApplyImageFilter(Filters.back());
        }
        break;
    }
}

// Reads the counters without advancing them, so calling it twice in one frame gives the same
// values. The angle and zoom values must be filled in before the rotation point, which uses them.
void Game_PictureEntry::EvaluateEffects(PictureEffectValues& v) const {
    v = PictureEffectValues();
    // Colour add, per channel, in tint units: (c - 100) x 2.55 per step, 2.55 taken exactly as
    // 255 / 100 like the picture colours, so that 200 % gives the full 255.
    auto tint = [](std::int64_t steps) { return static_cast<double>(steps * 255) / 100; };
    for (int ch = 0; ch < 3; ++ch) {
        std::int32_t add = 0;
        if (Effect0.Remaining >= 1) {
            const std::int64_t c = Channel(Effect0.Colour, ch);
            // The flash fades linearly from double strength: a channel at 200 with 10 of 10 frames
            // left adds 510, and with 5 left 255.
            add =
                ClampToInt32((c - 100) * 255 * 2 * Effect0.Remaining / (100LL * std::max(Effect0.Total, 1)));
        }
        if (Effect17.Remaining >= 1) {
            const std::int32_t c = Channel(Effect17.Colour, ch);
            const std::int32_t h = Effect17.Total / 2;
            // A pulse too short to have a half adds nothing (no division by zero).
            if (h >= 1) {
                // A triangle over the effect's life: with Total 20 the factor is 0 at 20 frames
                // left, 1 at 10 and 0.5 at 5.
                const double k =
                    static_cast<double>(h - std::llabs(static_cast<std::int64_t>(Effect17.Remaining) - h)) /
                    h;
                // The pulse counts at single strength, so a channel at 200 peaks at 255, half of
                // what a flash gives.
                add = VaVor::SaturateToInt(tint(c - 100) * k + add);
            }
        }
        {
            const std::int64_t target = Channel(Effect1.ColourTarget, ch);
            const std::int64_t start = Channel(Effect1.ColourStart, ch);
            const std::int64_t now = Effect1.Remaining < 1 ? target
                                                           : target - (target - start) * Effect1.Remaining /
                                                                          std::max(Effect1.Total, 1);
            // Counts double like the flash: a channel at 150 adds 255 and one at 100 adds nothing.
            add = VaVor::SaturateToInt(tint(2 * (now - 100)) + add);
        }
        if (Effect5.Period >= 1) {
            const std::int32_t c = Channel(Effect5.Colour, ch);
            double k = 0;
            bool blinking = true;
            // The factor runs from 1 at phase 0 to 0 at one period and back to 1 at two. With
            // Period 10, phase 15 gives 0.5.
            if (Effect5.Mode == 0)
                k = static_cast<double>(
                        std::llabs(static_cast<std::int64_t>(Effect5.Phase) - Effect5.Period)) /
                    Effect5.Period;
            else if (Effect5.Mode == 1)
                k = (static_cast<double>(Effect5.Period) - Effect5.Phase) / Effect5.Period;
            else
                blinking = false;
            if (blinking) add = VaVor::SaturateToInt(add + tint(2 * (c - 100)) * k);
        }
        v.ColourAdd[static_cast<std::size_t>(ch)] = add;
    }
    // Shift: the offset tween and the shake.
    v.ShiftX = Interp(Effect2.ATarget, Effect2.AStart, Effect2.Remaining, Effect2.Total);
    v.ShiftY = Interp(Effect2.BTarget, Effect2.BStart, Effect2.Remaining, Effect2.Total);
    if (Effect3.Count >= 1) {
        // The count's parity sets the direction, so successive swings go to opposite sides as the
        // count falls.
        const std::int64_t sign = Effect3.Count % 2 == 1 ? 1 : -1;
        const std::int64_t h = std::max(Effect3.HalfPeriod, 1), t = Effect3.Timer;
        // The timer falls from 2h to 0 and the displacement peaks at h. With amplitude 8, h 4 and
        // t 6 it is 8 - 2 * 8 / 4 = 4.
        auto swing = [&](std::int64_t a) { return t < h ? a * t / h * sign : (a - (t - h) * a / h) * sign; };
        v.ShiftX = ClampToInt32(v.ShiftX + swing(Effect3.AmplitudeX));
        v.ShiftY = ClampToInt32(v.ShiftY + swing(Effect3.AmplitudeY));
    }
    // Zoom about a point.
    if (Effect4.CTarget != 100 || Effect4.CStart != 100) {
        v.PointX = Interp(Effect4.ATarget, Effect4.AStart, Effect4.Remaining, Effect4.Total);
        v.PointY = Interp(Effect4.BTarget, Effect4.BStart, Effect4.Remaining, Effect4.Total);
        // A zoom that has returned to 100 from another value still comes through here, and yields
        // 100.
        v.PointZoom = Interp(Effect4.CTarget, Effect4.CStart, Effect4.Remaining, Effect4.Total);
    }
    // Zoom factor.
    if (Effect12Active) {
        v.ZoomFactorX = Interp(Effect12.ATarget, Effect12.AStart, Effect12.Remaining, Effect12.Total);
        v.ZoomFactorY = Interp(Effect12.BTarget, Effect12.BStart, Effect12.Remaining, Effect12.Total);
    }
    // Zoom pulse: up over one period, down over the next, then the rest.
    if (Effect7.Period != 0 && Effect7.Timer >= 0) {
        const std::int64_t period = Effect7.Period;
        // Rises from 0 at two periods left to the full period at one, then falls to 0. With Period
        // 10, Timer 15 and ZoomAddX 30, k is 5 and the addition 15.
        const std::int64_t k = period - std::llabs(Effect7.Timer - period);
        v.ZoomAddX = ClampToInt32(Effect7.ZoomAddX * k / period);
        v.ZoomAddY = ClampToInt32(Effect7.ZoomAddY * k / period);
    }
    // Extra angle and opacity.
    if (Effect1314Active) {
        v.AngleAdd = Interp(Effect13.Target, Effect13.Start, Effect13.Remaining, Effect13.Total);
        v.OpacityAdd = Interp(Effect14.Target, Effect14.Start, Effect14.Remaining, Effect14.Total);
    }
    // The rotation point's offset turned by the angle and scaled by the zooms in force.
    if (Effect11Active) {
        // Angles are in tenths of a degree, so 1800 is half a turn.
        const double theta = (static_cast<double>(AngleInForce()) + v.AngleAdd) * EnginePi / 1800;
        // The factor multiplies the picture's own zoom and the pulse is added afterwards: zoom
        // 200, factor 50 and pulse 10 give 110 percent.
        const double zx = ZoomXInForce() * v.ZoomFactorX / 100 + v.ZoomAddX;
        const double zy = ZoomYInForce() * v.ZoomFactorY / 100 + v.ZoomAddY;
        const double ax = Interp(Effect11.ATarget, Effect11.AStart, Effect11.Remaining, Effect11.Total);
        const double ay = Interp(Effect11.BTarget, Effect11.BStart, Effect11.Remaining, Effect11.Total);
        // The offset is scaled first and turned second, and the division by 100 takes the
        // percentage back out. Offset (10, 0) at 200 percent and a quarter turn becomes (0, 20).
        v.PivotX = VaVor::SaturateToInt((std::cos(theta) * ax * zx - std::sin(theta) * ay * zy) / 100);
        v.PivotY = VaVor::SaturateToInt((std::sin(theta) * ax * zx + std::cos(theta) * ay * zy) / 100);
    }
}
