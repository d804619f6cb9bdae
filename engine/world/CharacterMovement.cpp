// Character movement: the per-frame update that carries the precise position toward the cell
// and animates the pattern, cell steps with passability and collisions, turns, random and
// approach moves, jumps, movement by pixels, and the screen positions of the sprite.

#include "world/Characters.h"

#include "core/EngineRandom.h"
#include "data/BasicGameInfo.h"
#include "data/EngineMath.h"
#include "world/MapState.h"
#include "world/RuntimeState.h"
#include "world/SystemState.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Game data from this version on takes the diagonal rules of the away moves.
constexpr int DiagonalAwayVersion = 220;
// Index given to WorldSettingByte. A nonzero byte there makes UpdateFrame run the patterns in a
// plain loop instead of back and forth.
constexpr int SettingPatternCycle = 34;

// The direction of unit steps sx, sy (0 when both are 0).

// The shortest difference a - b on an axis that may loop with the given span.
std::int32_t AxisDifference(std::int32_t a, std::int32_t b, bool loops, std::int32_t span) {
    // The subtraction is done in 64 bits because two 32-bit coordinates can lie further apart than
    // 32 bits can hold.
    std::int64_t d = std::int64_t{a} - b;
    if (loops && span > 0) {
        // The remainder lies strictly between -span and span, so one shift by span is enough to
        // reach the shorter way round. With span 40, a = 38 and b = 2, 36 becomes -4. A difference
        // of exactly half the span keeps its sign.
        d %= span;
        if (d > span / 2) d -= span;
        if (d < -span / 2) d += span;
    }
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(d, INT32_MIN, INT32_MAX));
}

// Ceiling of a quarter-pixel value in pixels.
std::int32_t CeilQuarter(std::int64_t value) {
    // Integer division truncates toward zero, which is already the ceiling for negative values: 5
    // gives 8 / 4 = 2, while -5 gives -(5 / 4) = -1.
    return static_cast<std::int32_t>(value >= 0 ? (value + 3) / 4 : -((-value) / 4));
}

// Raises value by span until it reaches at least low (span > 0).
std::int64_t RaiseTo(std::int64_t value, std::int64_t low, std::int64_t span) {
    if (value >= low || span <= 0) return value;
    // Adds the smallest sufficient number of whole spans. For value -50, low 0 and span 40 that is
    // (50 + 39) / 40 = 2 spans, giving 30.
    return value + ((low - value + span - 1) / span) * span;
}

// A cell of a character target, rounded up by a pixel offset of at least a quarter tile.
void ReferenceCell(const Game_Character& character, std::int32_t& x, std::int32_t& y) {
    // Cells are half tiles, so a quarter tile is half a cell and the test rounds to the nearer
    // cell. With 32-pixel tiles an offset of 8 moves on to the next cell. The result is not
    // wrapped; AxisDifference takes care of that on looping maps.
    const std::int32_t quarter = WorldChipSize() / 4;
    x = character.CellX + (character.PixelOffsetX >= quarter ? 1 : 0);
    y = character.CellY + (character.PixelOffsetY >= quarter ? 1 : 0);
}

std::int32_t RandomNumber() {
    // Clearing the top bit keeps the number non-negative, so callers can use % on it directly as
    // an array index.
    return static_cast<std::int32_t>(EngineRandom(EngineRandomNext, 0) & 0x7FFFFFFF);
}

} // namespace

// ---- Frame update ----

void Game_Character::UpdateFrame() {
    // The position is updated first, because the pattern code further down reads the StopTime and
    // AnimationTime that this step advances. The route comes after the animation, so a step it
    // starts moves the sprite from the next frame on.
    const std::int32_t ticks = WorldFrameTicks();
    AdjustAnimationWaitTableOnce();
    // Exactly one of the three branches runs per frame. UpdateJump touches neither StopTime nor
    // AnimationTime, so these two do not advance during a jump.
    if (IsJumping()) {
        UpdateJump();
    } else if (UpdateMovingFlag() || MovedByPixels) {
        MoveTowardTarget();
    } else {
        StandStill();
    }
    if (TimedEffectTimeLeft > 0) --TimedEffectTimeLeft;
    if (const std::int32_t period = ColourPulse[1]; period > 0) {
        // Mode 0 runs the phase through two periods, 0 to 2 * period - 1, and mode 1 through one.
        // With any other mode the phase stands still.
        if (ColourPulse[3] == 0)
            ColourPulse[2] = static_cast<std::int32_t>((std::int64_t{ColourPulse[2]} + 1) % (2LL * period));
        if (ColourPulse[3] == 1)
            ColourPulse[2] = static_cast<std::int32_t>((std::int64_t{ColourPulse[2]} + 1) % period);
    }
    // Shake: half-cycles of alternating sign, each rising to the amplitude and back.
    if (Shake[2] >= 1) {
        // At least 1, since the amplitude formula divides by it.
        const std::int64_t length = std::max(Shake[3], 1);
        // The timer counts down from 2 * length, so the offset starts at 0, peaks at t == length
        // and falls back. With length 10 and amplitude 8, t = 20 gives 0, t = 10 gives 8 and t = 5
        // gives 4.
        const std::int64_t t = Shake[4];
        auto amplitudeAt = [&](std::int64_t amplitude) {
            return t < length ? t * amplitude / length : amplitude - amplitude * (t - length) / length;
        };
        // Shake[2] counts the remaining half-cycles, so its parity flips the side each time one
        // ends.
        const int sign = (Shake[2] % 2 == 1) ? 1 : -1;
        ShakeOffsetX = static_cast<std::int32_t>(amplitudeAt(Shake[0]) * sign);
        ShakeOffsetY = static_cast<std::int32_t>(amplitudeAt(Shake[1]) * sign);
        if (--Shake[4] < 1) {
            // A count of 100,000 or more alternates between two values and never ends.
            if (Shake[2] >= 100000)
                Shake[2] = Shake[2] == 100000 ? 100001 : 100000;
            else
                --Shake[2];
            // Rearms the timer for the next half-cycle, with the minimum length of 1 already
            // applied.
            Shake[4] = static_cast<std::int32_t>(std::min<std::int64_t>(2 * length, INT32_MAX));
        }
    } else {
        ShakeOffsetX = 0;
        ShakeOffsetY = 0;
    }
    if (TweenTimeLeft > 0) --TweenTimeLeft;
    if (AnimationTime > AnimationWait(AnimationSpeed)) {
        const int patterns = CharacterPatternCount();
        // StopTime equals ticks on the frame a character arrives, so the strict comparison leaves
        // the pattern alone there. A step begun right after arrival sets StopTime to 0 and the
        // walk cycle carries on without a jerk through the standing pattern.
        if (!SteppingAnimation && StopTime > ticks && EffectValues[1] == 0) {
            Pattern = StandPattern;
            AnimationCounter = 0;
        } else if (WorldSettingByte(SettingPatternCycle) != 0 && patterns > 0) {
            AnimationCounter = static_cast<std::int16_t>((AnimationCounter + 1) % patterns);
            Pattern = static_cast<std::int16_t>((CycleBasePattern + AnimationCounter) % patterns);
        } else if (patterns == 3) {
            // The four counter values swing around the base pattern by 0, +1, 0, -1. With base 1
            // the patterns are 1, 2, 1, 0.
            AnimationCounter = static_cast<std::int16_t>((AnimationCounter + 1) % 4);
            Pattern =
                static_cast<std::int16_t>(AnimationCounter < 2 ? CycleBasePattern + AnimationCounter
                                                               : CycleBasePattern - AnimationCounter + 2);
        } else if (patterns == 5) {
            // The eight counter values swing by 0, +1, +2, +1, 0, -1, -2, -1. With base 2 the
            // patterns are 2, 3, 4, 3, 2, 1, 0, 1.
            AnimationCounter = static_cast<std::int16_t>((AnimationCounter + 1) % 8);
            Pattern = static_cast<std::int16_t>(AnimationCounter < 5
                                                    ? CycleBasePattern + 2 - std::abs(2 - AnimationCounter)
                                                    : CycleBasePattern - 2 + std::abs(6 - AnimationCounter));
        }
        // Time beyond the wait is dropped, not carried over, so at most one pattern change happens
        // per frame.
        AnimationTime = 0;
    }
    // The frame that uses up the wait does not run the route; the route resumes on the following
    // frame at the earliest.
    if (WaitTime > 0) {
        WaitTime -= ticks;
    } else if (!IsPlayer && RouteOverrideActive) {
        RunMoveRoute();
    }
    // The older value must be saved before MovedLastFrame is overwritten. The pixel history below
    // shifts in the same order, with the older pair in slots 2 and 3.
    MovedTwoFramesAgo = MovedLastFrame;
    MovedLastFrame = Moving;
    PixelMovedHistory[2] = PixelMovedHistory[0];
    PixelMovedHistory[3] = PixelMovedHistory[1];
    PixelMovedHistory[0] = PixelMoved[0];
    PixelMovedHistory[1] = PixelMoved[1];
}

// Carries the precise position, held in quarter pixels, toward the resting position of the current
// cell. The step methods change the cell at once; this method makes the sprite catch up over the
// following frames.
void Game_Character::MoveTowardTarget() {
    const std::int32_t ticks = WorldFrameTicks();
    const std::int64_t targetX = RestingPreciseX();
    const std::int64_t targetY = RestingPreciseY();
    const std::int64_t e = std::int64_t{MoveSpeedStep(MoveSpeed, !(IsPlayer || IsPartyMember))} * ticks;
    const std::int64_t percentX = g_SystemState.DiagonalSpeedX;
    const std::int64_t percentY = g_SystemState.DiagonalSpeedY;
    std::int64_t x = PreciseX;
    std::int64_t y = PreciseY;
    // An axis moves at full speed when the other one is on target, and otherwise at its diagonal
    // percentage, but by at least 1 so that slow movement cannot stall. With e = 16 and 70 percent
    // that is 11. The min and max calls stop it from overshooting.
    if (y < targetY)
        y = std::min(targetY, y + (x == targetX ? e : std::max<std::int64_t>(1, e * percentY / 100)));
    // The order of the four tests matters: the horizontal ones see y after a downward move, and
    // the upward one sees x after its move. Reordering them changes the speed on the frame in
    // which one axis arrives.
    if (x > targetX)
        x = std::max(targetX, x - (y == targetY ? e : std::max<std::int64_t>(1, e * percentX / 100)));
    if (x < targetX)
        x = std::min(targetX, x + (y == targetY ? e : std::max<std::int64_t>(1, e * percentX / 100)));
    if (y > targetY)
        y = std::max(targetY, y - (x == targetX ? e : std::max<std::int64_t>(1, e * percentY / 100)));
    PreciseX = Wrap32(x);
    PreciseY = Wrap32(y);
    if (x > targetX && y == targetY) ApproachFlag = 0;
    // StopTime grows here only once both axes are on target; the step methods set it back to 0.
    if (x == targetX && y == targetY) StopTime = Wrap32(std::int64_t{StopTime} + ticks);
    // Walking animation takes precedence. Stepping animation alone runs at three quarters of the
    // rate.
    if (WalkingAnimation)
        AnimationTime += ticks;
    else if (SteppingAnimation)
        AnimationTime += 0.75 * ticks;
}

void Game_Character::StandStill() {
    const std::int32_t ticks = WorldFrameTicks();
    // The last branch keeps time running while a pattern other than the standing one is shown, so
    // that UpdateFrame reaches its reset to StandPattern. Once that is shown, time stops for a
    // character without stepping animation.
    if (EffectValues[1] == 1 && WalkingAnimation)
        AnimationTime += ticks;
    else if (SteppingAnimation)
        AnimationTime += 0.75 * ticks;
    else if (Pattern != StandPattern)
        AnimationTime += ticks;
    StopTime = Wrap32(std::int64_t{StopTime} + ticks);
}

// Moves by a weighted average of position and target, which gives even steps and lands exactly on
// the target when no time is left. From 0 to 120 with 3 ticks left and 1 tick per frame, the
// positions are 40, 80 and 120.
void Game_Character::UpdateJump() {
    JumpTimeLeft = std::max(0, JumpTimeLeft - WorldFrameTicks());
    const std::int64_t a = JumpTimeLeft;
    PreciseX = Wrap32((std::int64_t{PreciseX} * a + RestingPreciseX()) / (a + 1));
    PreciseY = Wrap32((std::int64_t{PreciseY} * a + RestingPreciseY()) / (a + 1));
}

// ---- Passability ----

bool Game_Character::CanStep(std::int32_t x, std::int32_t y, int d) const {
    // Tests a step from the given cell, which need not be the character's own: DiagonalStep and
    // MoveByPixels also ask about neighbouring cells. Nothing is changed, so callers can combine
    // several tests before they commit to a move.
    const Game_MapState& map = g_CurrentMap;
    const std::int32_t s = StepSize;
    // Cell coordinates count half tiles, so a map is twice its tile width and height in cells.
    const std::int32_t spanX = 2 * map.GetWidth();
    const std::int32_t spanY = 2 * map.GetHeight();
    // A double-height character moving by half tiles also has to pass the test from the row above,
    // which is done at the end.
    const bool tallHalfSteps = s == 1 && DoubleHeight;
    auto closeColumn = [spanX](std::int32_t a, std::int32_t b) {
        std::int64_t d = std::int64_t{a} - b;
        // Brings the difference into 0 to spanX - 1, so a difference of -1 shows up as spanX - 1.
        // With span 40, columns 39 and 0 count as adjacent across the seam of a looping map.
        if (spanX > 0) d = ((d % spanX) + spanX) % spanX;
        return d == 0 || d == 1 || (spanX > 0 ? d == spanX - 1 : d == -1);
    };
    auto stepFrom = [&](std::int32_t fromX, std::int32_t fromY) {
        std::int32_t nx = Wrap32(std::int64_t{fromX} + std::int64_t{DirX(d)} * s);
        std::int32_t ny = Wrap32(std::int64_t{fromY} + std::int64_t{DirY(d)} * s);
        // The bounds test takes the coordinates before wrapping. It also comes before the Through
        // test, so a character that passes through everything is still held by this check.
        if (!map.IsInsideMap(nx, Wrap32(std::int64_t{ny} + (tallHalfSteps ? 1 : 0)))) return false;
        if (map.LoopHorizontal) nx = WrapCell(nx, spanX);
        if (map.LoopVertical) ny = WrapCell(ny, spanY);
        if (Through) return true;
        // Both sides of the border must agree: the cell being left in direction d, and the cell
        // being entered from the opposite side, 10 - d. For d = 4 the second test uses 6.
        if (!map.CanPassTileEdge(fromX, fromY, d, s) || !map.CanPassTileEdge(nx, ny, 10 - d, s)) return false;
        const bool playerSide = IsPlayer || IsPartyMember;
        for (const Game_Event& event : map.Events) {
            // The row first: it rules out nearly every event at once.
            if (event.CellY != ny && !(event.DoubleHeight && event.CellY == std::int64_t{ny} + 1)) continue;
            if (&event == this || event.Through || !closeColumn(event.CellX, nx)) continue;
            // Other events are stopped by an event even if it has no graphic. The player and party
            // members are stopped only by events with one.
            if (!playerSide || event.HasGraphic()) return false;
        }
        // The player is not in the event list and needs a separate test. Here it is the mover's
        // graphic that counts: a mover without one is not stopped by the player.
        if (!IsPlayer) {
            const Game_Player& player = g_Player;
            if (closeColumn(player.CellX, nx) &&
                (player.CellY == ny || (player.DoubleHeight && player.CellY == std::int64_t{ny} + 1)) &&
                !player.Through && HasGraphic())
                return false;
        }
        return true;
    };
    if (!stepFrom(x, y)) return false;
    // Repeats the whole test one row up, for the upper part of the character.
    if (tallHalfSteps) return stepFrom(x, Wrap32(std::int64_t{y} - 1));
    return true;
}

// ---- Steps ----

bool Game_Character::StraightStep(int d, bool turnFirst) {
    // With turnFirst the character faces d even if the step is refused. Without it, the facing
    // changes only after CanStep has agreed.
    if (turnFirst) TurnInDirection(d);
    if (!CanStep(CellX, CellY, d)) {
        // Left and up drop the offset toward the refused side.
        if (d == 4) PixelOffsetX = 0;
        if (d == 8) PixelOffsetY = 0;
        return false;
    }
    TurnInDirection(d);
    // The cell changes at once while the precise position stays behind, and MoveTowardTarget
    // closes the gap. The cell is not wrapped here, even on looping maps.
    CellX = Wrap32(std::int64_t{CellX} + std::int64_t{DirX(d)} * StepSize);
    CellY = Wrap32(std::int64_t{CellY} + std::int64_t{DirY(d)} * StepSize);
    StopTime = 0;
    OnStep(d);
    LastStepDirection = d;
    // A positive offset reaches toward the cell below. If the next step down would be refused, it
    // has to go, or the character would rest partly in a blocked cell. The line after this does
    // the same for the right side.
    if (d == 2 && PixelOffsetY > 0 && !CanStep(CellX, CellY, 2)) PixelOffsetY = 0;
    if (d == 6 && PixelOffsetX > 0 && !CanStep(CellX, CellY, 6)) PixelOffsetX = 0;
    return true;
}

// Takes the full diagonal if it is open, otherwise one of its straight components if sliding is
// allowed. The result is true if the cell changed on at least one axis.
bool Game_Character::DiagonalStep(int d, bool turnFirst) {
    const std::int32_t s = StepSize;
    const int vertical = DirY(d) > 0 ? 2 : 8;
    const int horizontal = DirX(d) > 0 ? 6 : 4;
    const std::int32_t dx = DirX(d) * s;
    const std::int32_t dy = DirY(d) * s;
    const std::int32_t x = CellX;
    const std::int32_t y = CellY;
    if (turnFirst) TurnInDirection(d);
    bool movedX = false;
    bool movedY = false;
    // Both ways around the corner must be open, vertical then horizontal and horizontal then
    // vertical, so a diagonal step cannot cut past a blocked corner.
    if (CanStep(x, y, vertical) && CanStep(x, Wrap32(std::int64_t{y} + dy), horizontal) &&
        CanStep(x, y, horizontal) && CanStep(Wrap32(std::int64_t{x} + dx), y, vertical)) {
        LastStepDirection = d;
        TurnInDirection(d);
        CellX = Wrap32(std::int64_t{x} + dx);
        CellY = Wrap32(std::int64_t{y} + dy);
        StopTime = 0;
        OnStep(d);
        movedX = movedY = true;
    } else if (SlideWhenBlocked || ApproachFlag) {
        // One straight component instead: the other axis than the last step's first.
        const int order[2] = {LastStepDirection == vertical ? horizontal : vertical,
                              LastStepDirection == vertical ? vertical : horizontal};
        for (int component : order) {
            if (!CanStep(x, y, component)) continue;
            if (component == horizontal) {
                // The offset across the slide is cleared, since CanStep tested the move from the
                // cell itself and not from a position between two cells.
                PixelOffsetY = 0;
                CellX = Wrap32(std::int64_t{x} + dx);
                movedX = true;
            } else {
                PixelOffsetX = 0;
                CellY = Wrap32(std::int64_t{y} + dy);
                movedY = true;
            }
            LastStepDirection = component;
            StopTime = 0;
            OnStep(component);
            break;
        }
        // The character faces the diagonal direction even when neither component was open; the
        // return value is then false.
        TurnInDirection(d);
    } else {
        return false;
    }
    // As in StraightStep, an offset pointing down or right is dropped if the next cell on that
    // side is closed, but only on the axis that moved.
    if (movedY && dy > 0 && PixelOffsetY > 0 && !CanStep(CellX, CellY, 2)) PixelOffsetY = 0;
    if (movedX && dx > 0 && PixelOffsetX > 0 && !CanStep(CellX, CellY, 6)) PixelOffsetX = 0;
    return movedX || movedY;
}

// Directions follow the numeric keypad: 2 down, 4 left, 6 right, 8 up, and 1, 3, 7, 9 for the
// diagonals. The opposite of d is 10 - d.
bool Game_Character::StepDown(bool turnFirst) {
    return StraightStep(2, turnFirst);
}
bool Game_Character::StepLeft(bool turnFirst) {
    return StraightStep(4, turnFirst);
}
bool Game_Character::StepRight(bool turnFirst) {
    return StraightStep(6, turnFirst);
}
bool Game_Character::StepUp(bool turnFirst) {
    return StraightStep(8, turnFirst);
}
bool Game_Character::StepDownLeft(bool turnFirst) {
    return DiagonalStep(1, turnFirst);
}
bool Game_Character::StepDownRight(bool turnFirst) {
    return DiagonalStep(3, turnFirst);
}
bool Game_Character::StepUpLeft(bool turnFirst) {
    return DiagonalStep(7, turnFirst);
}
bool Game_Character::StepUpRight(bool turnFirst) {
    return DiagonalStep(9, turnFirst);
}

bool Game_Character::StepInDirection(int d, bool turnFirst) {
    switch (d) {
    case 2:
    case 4:
    case 6:
    case 8:
        return StraightStep(d, turnFirst);
    case 1:
    case 3:
    case 7:
    case 9:
        return DiagonalStep(d, turnFirst);
    default:
        // Covers 0 and 5 as well, so a caller that found no direction gets a refused step.
        return false;
    }
}

// ---- Moves ----

bool Game_Character::MoveRandom() {
    // The straight directions come first, so a remainder by 4 picks among them alone and a
    // remainder by 8 picks among all.
    static constexpr int eight[8] = {2, 4, 6, 8, 1, 3, 7, 9};
    const int directions = MoveDirectionCount();
    if (directions != 8 && directions != 4) return false;
    return StepInDirection(eight[RandomNumber() % directions], false);
}

// One step toward a cell, given in half tiles. With routeSteps the step goes through RouteStep,
// otherwise straight to StepInDirection with the turn first.
bool Game_Character::ApproachTarget(std::int32_t targetX, std::int32_t targetY, bool routeSteps) {
    const Game_MapState& map = g_CurrentMap;
    // Positive when the character is right of or below the target, which is why the signs are
    // negated below. On a looping map this is the shorter way round.
    const std::int32_t dx = AxisDifference(CellX, targetX, map.LoopHorizontal, 2 * map.GetWidth());
    const std::int32_t dy = AxisDifference(CellY, targetY, map.LoopVertical, 2 * map.GetHeight());
    if (dx == 0 && dy == 0) return false;
    auto step = [&](int d) { return routeSteps ? RouteStep(d) : StepInDirection(d, true); };
    const int directions = MoveDirectionCount();
    if (directions == 8) {
        // Lets DiagonalStep fall back to a straight component even when SlideWhenBlocked is off.
        ApproachFlag = 1;
        return step(DirectionOf(-Sign(dx), -Sign(dy)));
    }
    if (directions != 4) return false;
    std::int64_t ax = std::abs(std::int64_t{dx});
    std::int64_t ay = std::abs(std::int64_t{dy});
    // On a tie a random axis is made longer by one, so approaching along an exact diagonal does
    // not favour one axis.
    if (ax == ay) (RandomNumber() % 2 == 0 ? ax : ay) += 1;
    const int horizontal = DirectionOf(-Sign(dx), 0);
    const int vertical = DirectionOf(0, -Sign(dy));
    // The longer axis is tried first. With dx = 3 and dy = -5 the character tries down (2), then
    // left (4). An axis without a difference yields direction 0 and is skipped.
    const bool verticalFirst = ay > ax;
    const int first = verticalFirst ? vertical : horizontal;
    const int second = verticalFirst ? horizontal : vertical;
    if (first != 0 && step(first)) return true;
    if (second != 0) return step(second);
    return false;
}

bool Game_Character::MoveTowardPlayer() {
    std::int32_t x = 0;
    std::int32_t y = 0;
    ReferenceCell(g_Player, x, y);
    return ApproachTarget(x, y, false);
}

bool Game_Character::MoveTowardCharacter(std::int32_t target) {
    const Game_Character* character = nullptr;
    // -2 is the player, -3 the first party member, -4 the second and so on, and values from 0 up
    // are event numbers. -1 or a target that is not found makes the move fail.
    if (target == -2) {
        character = &g_Player;
    } else if (target <= -3) {
        const std::int64_t member = -3LL - target;
        if (member < static_cast<std::int64_t>(g_Player.PartyMembers.size()))
            character = &g_Player.PartyMembers[static_cast<std::size_t>(member)];
    } else if (target >= 0 && !g_CurrentMap.Events.empty()) {
        character = g_CurrentMap.FindEvent(target);
    }
    if (character == nullptr) return false;
    std::int32_t x = 0;
    std::int32_t y = 0;
    ReferenceCell(*character, x, y);
    return ApproachTarget(x, y, false);
}

bool Game_Character::MoveTowardPoint(std::int32_t tileX, std::int32_t tileY) {
    // Converts tiles to half-tile cells: tile 7 is cell 14.
    return ApproachTarget(Wrap32(std::int64_t{tileX} * 2), Wrap32(std::int64_t{tileY} * 2), false);
}

// Mirrors ApproachTarget with the signs kept, so the step leads away from the cell. On the very
// same cell no direction leads away and the move fails.
bool Game_Character::StepAwayFrom(std::int32_t targetX, std::int32_t targetY) {
    const Game_MapState& map = g_CurrentMap;
    const std::int32_t dx = AxisDifference(CellX, targetX, map.LoopHorizontal, 2 * map.GetWidth());
    const std::int32_t dy = AxisDifference(CellY, targetY, map.LoopVertical, 2 * map.GetHeight());
    if (dx == 0 && dy == 0) return false;
    std::int64_t ax = std::abs(std::int64_t{dx});
    std::int64_t ay = std::abs(std::int64_t{dy});
    const int horizontal = DirectionOf(Sign(dx), 0);
    const int vertical = DirectionOf(0, Sign(dy));
    if (MoveDirectionCount() == 8 && g_BasicGameInfo.GameDataVersion() >= DiagonalAwayVersion) {
        // Diagonal only if neither distance exceeds three times the other: 2 and 6 go diagonally,
        // 1 and 6 vertically. This branch makes a single attempt; a refused step is not retried on
        // the other axis.
        if (ax != 0 && ay != 0 && ax <= 3 * ay && ay <= 3 * ax)
            return StepInDirection(DirectionOf(Sign(dx), Sign(dy)), true);
        return StepInDirection(ay >= ax ? vertical : horizontal, true);
    }
    // Reached with four directions, and also with eight when the game data is older than
    // DiagonalAwayVersion.
    if (ax == ay) (RandomNumber() % 2 == 0 ? ax : ay) += 1;
    const bool verticalFirst = ay > ax;
    const int first = verticalFirst ? vertical : horizontal;
    const int second = verticalFirst ? horizontal : vertical;
    if (first != 0 && StepInDirection(first, true)) return true;
    if (second != 0) return StepInDirection(second, true);
    return false;
}

bool Game_Character::MoveAwayFromPlayer() {
    std::int32_t x = 0;
    std::int32_t y = 0;
    ReferenceCell(g_Player, x, y);
    return StepAwayFrom(x, y);
}

bool Game_Character::StepForward() {
    return StepInDirection(Direction, false);
}

bool Game_Character::StepBackward() {
    // Fixing the direction makes TurnInDirection return early, so the character keeps its facing
    // while stepping the other way. The previous setting is restored whether or not the step
    // succeeds.
    const std::uint8_t fixed = DirectionFix;
    DirectionFix = 1;
    const bool stepped = StepInDirection(10 - Direction, false);
    DirectionFix = fixed;
    return stepped;
}

bool Game_Character::Jump(std::int32_t dx, std::int32_t dy) {
    const std::int64_t jx = std::int64_t{dx} * StepSize;
    const std::int64_t jy = std::int64_t{dy} * StepSize;
    if (jx != 0 || jy != 0) {
        // Faces along the longer axis, vertically on ties. The turn stays even if the landing cell
        // is refused below.
        if (std::abs(jy) >= std::abs(jx))
            TurnInDirection(jy > 0 ? 2 : 8);
        else
            TurnInDirection(jx > 0 ? 6 : 4);
        // CanStep is asked about the landing cell with direction 0; the cells jumped over are not
        // checked. A jump on the spot skips both the turn and this test.
        if (!CanStep(Wrap32(CellX + jx), Wrap32(CellY + jy), 0)) return false;
    }
    ResetAnimation();
    CellX = Wrap32(CellX + jx);
    CellY = Wrap32(CellY + jy);
    StopTime = 0;
    const auto distance = static_cast<std::int64_t>(std::sqrt(static_cast<double>(jx * jx + jy * jy)));
    // Longer jumps take more time and faster characters less. A distance of 6 cells at MoveSpeed 4
    // gives (6 - 4 + 15) / 2 = 8, so the jump lasts 16 ticks.
    const std::int64_t half = (distance - MoveSpeed + 15) / 2;
    // Clamped to half the 32-bit range so that doubling it on the next line cannot overflow.
    JumpHalfTime = static_cast<std::int32_t>(std::clamp<std::int64_t>(half, INT32_MIN / 2, INT32_MAX / 2));
    JumpTimeLeft = 2 * JumpHalfTime;
    return true;
}

// ---- Movement by pixels ----

void FollowPlayerCamera(const Game_Character& player, std::int64_t dx, std::int64_t dy) {
    if (g_SystemState.CameraFollowOff != 0) return;
    Game_MapState& map = g_CurrentMap;
    const std::int64_t chip = WorldChipSize();
    // The player's position relative to the scroll, in quarter pixels like everything in this
    // function.
    std::int64_t sx = std::int64_t{player.PreciseX} - map.ScrollX;
    std::int64_t sy = std::int64_t{player.PreciseY} - map.ScrollY;
    const std::int64_t mapW = std::int64_t{map.GetWidth()} * chip * 4;
    const std::int64_t mapH = std::int64_t{map.GetHeight()} * chip * 4;
    if (map.LoopHorizontal && mapW > 0) sx = ((sx % mapW) + mapW) % mapW;
    if (map.LoopVertical && mapH > 0) sy = ((sy % mapH) + mapH) % mapH;
    // Four times the pixel position that centres a tile on the screen, plus the correction. A
    // screen width of 320 with 32-pixel tiles and no correction gives 288 * 2 = 576, which is 144
    // pixels.
    const std::int64_t thresholdX = (GameScreenWidth() + 2LL * g_SystemState.CentreCorrectionX - chip) * 2;
    const std::int64_t thresholdY = (GameScreenHeight() + 2LL * g_SystemState.CentreCorrectionY - chip) * 2;
    auto clip = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, INT32_MAX));
    };
    // The map scrolls only if the player is already past the centre on the side it is moving to.
    // Walking back from an edge toward the centre leaves the camera still.
    if (dy > 0 && sy > thresholdY) map.ScrollDown(clip(dy));
    if (dx < 0 && sx < thresholdX) map.ScrollLeft(clip(-dx));
    if (dx > 0 && sx > thresholdX) map.ScrollRight(clip(dx));
    if (dy < 0 && sy < thresholdY) map.ScrollUp(clip(-dy));
}

void Game_Character::MoveByPixels(std::int32_t dx, std::int32_t dy) {
    // CanStep reads StepSize, so it is set to one half tile for the checks here and must be
    // restored before returning.
    const std::int32_t savedStep = StepSize;
    StepSize = 1;
    const std::int64_t half = std::max(WorldChipSize() / 2, 1);
    const Game_MapState& map = g_CurrentMap;
    const std::int64_t beforeX = PreciseX;
    const std::int64_t beforeY = PreciseY;
    // These totals add up the requested pixels, while PixelMoved below adds up what was really
    // covered.
    PixelTotals[0] = Wrap32(std::int64_t{PixelTotals[0]} + dx);
    PixelTotals[1] = Wrap32(std::int64_t{PixelTotals[1]} + dy);

    // One axis at a time: offset is the pixel offset on the axis, cell the cell coordinate;
    // forward and back are the directions of positive and negative moves, cross the direction
    // checked at the corner when the other axis has an offset.
    auto moveAxis = [&](std::int64_t amount, std::int32_t& cell, std::int32_t& offset, std::int32_t& precise,
                        std::int32_t otherOffset, int forward, int back, int cross, std::int64_t span,
                        bool loops) -> std::int64_t {
        std::int64_t moved = 0;
        std::int64_t rem = amount > 0 ? amount : -amount;
        std::int64_t cellsCrossed = 0;
        auto blocked = [&](int d, int along) {
            std::int32_t x = CellX;
            std::int32_t y = CellY;
            if (!CanStep(x, y, d)) return true;
            // With an offset on the other axis the character covers two cells there, so the one
            // diagonally ahead must be open too. Moving right with a vertical offset tests 6 from
            // the current cell, then 2 from the cell to the right.
            if (otherOffset <= 0) return false;
            if (cross == 2)
                x = Wrap32(std::int64_t{x} + along);
            else
                y = Wrap32(std::int64_t{y} + along);
            return !CanStep(x, y, cross);
        };
        auto crossed = [&](int step) {
            cell = Wrap32(std::int64_t{cell} + step);
            CellChangedByPixels = 1;
            // A whole loop of a looping map passed freely: further whole loops change nothing
            // but the cell count.
            if (loops && span > 0 && ++cellsCrossed == span) {
                // Skips the remaining whole loops in one go, so a huge amount does not iterate
                // cell by cell. With span 40 and 16-pixel cells a loop is 640 pixels; of 2000
                // remaining pixels, 1920 are skipped and 80 are walked.
                const std::int64_t loopPixels = span * half;
                const std::int64_t loopsLeft = rem / loopPixels;
                cell = Wrap32(std::int64_t{cell} + step * loopsLeft * span);
                precise = Wrap32(std::int64_t{precise} + step * loopsLeft * loopPixels * 4);
                moved += step * loopsLeft * loopPixels;
                rem -= loopsLeft * loopPixels;
            }
        };
        if (amount > 0) {
            while (rem > 0) {
                if (blocked(forward, 1)) {
                    // An existing offset already reaches into the refused cell, so the character
                    // is pulled back to its own cell. The movement returned can therefore be
                    // negative for a positive amount.
                    precise = Wrap32(std::int64_t{precise} - 4LL * offset);
                    moved -= offset;
                    offset = 0;
                    break;
                }
                const std::int64_t room = half - offset;
                // Reaching the cell border exactly counts as crossing, so the offset stays below
                // half. Precise positions take 4 units per pixel.
                if (rem < room) {
                    offset = static_cast<std::int32_t>(offset + rem);
                    precise = Wrap32(std::int64_t{precise} + 4 * rem);
                    moved += rem;
                    rem = 0;
                } else {
                    precise = Wrap32(std::int64_t{precise} + 4 * room);
                    moved += room;
                    rem -= room;
                    offset = 0;
                    crossed(1);
                }
            }
        } else if (amount < 0) {
            while (rem > 0) {
                // Using up the offset only leads back to the character's own cell, so it needs no
                // passability test.
                if (offset > 0) {
                    const std::int64_t take = std::min<std::int64_t>(rem, offset);
                    offset = static_cast<std::int32_t>(offset - take);
                    precise = Wrap32(std::int64_t{precise} - 4 * take);
                    moved -= take;
                    rem -= take;
                    continue;
                }
                if (blocked(back, -1)) break;
                crossed(-1);
                const std::int64_t take = std::min(rem, half);
                // The offset is counted from the left or upper edge of the cell just entered. With
                // 16-pixel cells, moving back 5 pixels from offset 0 gives the previous cell with
                // offset 11.
                offset = static_cast<std::int32_t>(half - take);
                precise = Wrap32(std::int64_t{precise} - 4 * take);
                moved -= take;
                rem -= take;
                if (offset == half) offset = 0;
            }
        }
        return moved;
    };
    // Horizontal first. The vertical pass then works with the updated cell and horizontal offset,
    // so its corner check applies to the new position.
    const std::int64_t movedX = moveAxis(dx, CellX, PixelOffsetX, PreciseX, PixelOffsetY, 6, 4, 2,
                                         2LL * map.GetWidth(), map.LoopHorizontal != 0);
    const std::int64_t movedY = moveAxis(dy, CellY, PixelOffsetY, PreciseY, PixelOffsetX, 2, 8, 6,
                                         2LL * map.GetHeight(), map.LoopVertical != 0);
    // Makes UpdateFrame choose MoveTowardTarget even when UpdateMovingFlag reports no movement.
    MovedByPixels = 1;
    PixelMoved[0] = Wrap32(PixelMoved[0] + movedX);
    PixelMoved[1] = Wrap32(PixelMoved[1] + movedY);
    StepSize = savedStep;
    // The camera gets the distance really covered in quarter pixels, including any pull back from
    // a refused cell, not the requested one.
    if (IsPlayer)
        FollowPlayerCamera(*this, std::int64_t{PreciseX} - beforeX, std::int64_t{PreciseY} - beforeY);
}

// ---- Turns ----

void Game_Character::TurnInDirection(int d) {
    if (DirectionFix) return;
    switch (d) {
    case 2:
    case 4:
    case 6:
    case 8:
        Direction = static_cast<std::int16_t>(d);
        break;
    case 1:
    case 3:
    case 7:
    case 9:
        // Without eight-direction graphics a diagonal becomes a straight facing. If the character
        // faces the opposite horizontal side it flips to the side of d, otherwise it takes the
        // vertical part: for d = 1, facing 6 turns to 4 and any other facing to 2.
        if (EightDirectionChip) {
            Direction = static_cast<std::int16_t>(d);
        } else if (d == 1 || d == 7) {
            Direction = static_cast<std::int16_t>(Direction == 6 ? 4 : (d == 1 ? 2 : 8));
        } else {
            Direction = static_cast<std::int16_t>(Direction == 4 ? 6 : (d == 3 ? 2 : 8));
        }
        break;
    default:
        // Direction 0, which FacingFor returns on equal cells, ends here and leaves both Direction
        // and StopTime as they were.
        return;
    }
    // A turn restarts the standing time even if the facing is the same as before.
    StopTime = 0;
}

void Game_Character::TurnDown() {
    TurnInDirection(2);
}
void Game_Character::TurnLeft() {
    TurnInDirection(4);
}
void Game_Character::TurnRight() {
    TurnInDirection(6);
}
void Game_Character::TurnUp() {
    TurnInDirection(8);
}
void Game_Character::TurnDownLeft() {
    TurnInDirection(1);
}
void Game_Character::TurnDownRight() {
    TurnInDirection(3);
}
void Game_Character::TurnUpLeft() {
    TurnInDirection(7);
}
void Game_Character::TurnUpRight() {
    TurnInDirection(9);
}

namespace {

// The next direction clockwise on the screen (index by direction; 0 none).
constexpr int ClockwiseFour[10] = {0, 0, 4, 0, 8, 0, 2, 0, 6, 0};
// Runs 8, 9, 6, 3, 2, 1, 4, 7 and back to 8. The counter tables are the exact inverses, so a turn
// each way restores the facing.
constexpr int ClockwiseEight[10] = {0, 4, 1, 2, 7, 0, 3, 8, 9, 6};
constexpr int CounterFour[10] = {0, 0, 6, 0, 2, 0, 8, 0, 4, 0};
constexpr int CounterEight[10] = {0, 2, 3, 6, 1, 0, 9, 4, 7, 8};

} // namespace

void Game_Character::TurnClockwise() {
    // Keeps the table index in range. A diagonal facing looked up in a four-direction table yields
    // 0, which TurnInDirection ignores.
    if (Direction < 1 || Direction > 9) return;
    TurnInDirection(EightDirectionChip ? ClockwiseEight[Direction] : ClockwiseFour[Direction]);
}

void Game_Character::TurnCounterClockwise() {
    if (Direction < 1 || Direction > 9) return;
    TurnInDirection(EightDirectionChip ? CounterEight[Direction] : CounterFour[Direction]);
}

void Game_Character::TurnRandomSide() {
    if (RandomNumber() % 2 == 0)
        TurnClockwise();
    else
        TurnCounterClockwise();
}

void Game_Character::TurnRandom() {
    // Straight directions first, as in MoveRandom, so that four-direction movement never picks a
    // diagonal.
    static constexpr int eight[8] = {8, 6, 4, 2, 1, 3, 7, 9};
    const int directions = MoveDirectionCount();
    if (directions != 8 && directions != 4) return;
    TurnInDirection(eight[RandomNumber() % directions]);
}

void Game_Character::TurnToVector(std::int32_t dx, std::int32_t dy) {
    if (DirectionFix || !EightDirectionChip || (dx == 0 && dy == 0)) return;
    static constexpr int sectors[8] = {8, 9, 6, 3, 2, 1, 4, 7};
    // Swapping the arguments and negating dy measures the angle clockwise from up, as y grows
    // downward on the screen.
    double degrees = std::atan2(static_cast<double>(dx), -static_cast<double>(dy)) * 180.0 / EnginePi;
    if (degrees < 0) degrees += 360.0;
    // Adding 22.5 centres each 45-degree sector on its direction, and the remainder brings angles
    // from 337.5 up back to sector 0. For (1, 1) the angle is 135, the sector 3 and the direction
    // 3, down right.
    const int sector = static_cast<int>(std::floor((degrees + 22.5) / 45.0)) % 8;
    TurnInDirection(sectors[sector]);
}

namespace {

// Differences from the character to the player's reference cell.
void DifferenceToPlayer(const Game_Character& character, std::int32_t& dx, std::int32_t& dy) {
    const Game_MapState& map = g_CurrentMap;
    std::int32_t px = 0;
    std::int32_t py = 0;
    ReferenceCell(g_Player, px, py);
    // Player minus character, the reverse of the sign used by ApproachTarget, so the result points
    // toward the player.
    dx = AxisDifference(px, character.CellX, map.LoopHorizontal, 2 * map.GetWidth());
    dy = AxisDifference(py, character.CellY, map.LoopVertical, 2 * map.GetHeight());
}

// The facing along (dx, dy): diagonal when allowed and neither difference exceeds three times
// the other, else along the larger difference (vertical on ties); 0 for no difference.
int FacingFor(std::int64_t dx, std::int64_t dy, bool diagonalAllowed) {
    if (dx == 0 && dy == 0) return 0;
    const std::int64_t ax = std::abs(dx);
    const std::int64_t ay = std::abs(dy);
    if (diagonalAllowed && ax != 0 && ay != 0 && ax <= 3 * ay && ay <= 3 * ax)
        return DirectionOf(Sign(dx), Sign(dy));
    return ay >= ax ? DirectionOf(0, Sign(dy)) : DirectionOf(Sign(dx), 0);
}

} // namespace

void Game_Character::TurnTowardPlayer() {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    DifferenceToPlayer(*this, dx, dy);
    // Diagonals are allowed here whatever the movement setting or data version; TurnInDirection
    // reduces them when the graphic has four directions.
    TurnInDirection(FacingFor(dx, dy, true));
}

void Game_Character::TurnAwayFromPlayer() {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    DifferenceToPlayer(*this, dx, dy);
    // Widened before negating, since the lowest 32-bit value has no positive counterpart. The
    // diagonal condition matches the one in StepAwayFrom.
    TurnInDirection(
        FacingFor(-std::int64_t{dx}, -std::int64_t{dy},
                  MoveDirectionCount() == 8 && g_BasicGameInfo.GameDataVersion() >= DiagonalAwayVersion));
}

// ---- Screen positions ----

std::int32_t Game_Character::ScreenX(bool wrap) const {
    const Game_MapState& map = g_CurrentMap;
    const std::int64_t chip = WorldChipSize();
    // The scroll is in quarter pixels too. Half a tile is added, so the result is the horizontal
    // middle of the character.
    std::int64_t x = CeilQuarter(std::int64_t{PreciseX} - map.ScrollX) + chip / 2;
    if (map.LoopHorizontal) {
        const std::int64_t width = map.GetWidth() * chip;
        if (wrap) x = RaiseTo(x, 0, width);
        // A position too far right is shown from the left instead. With a 640-pixel map and a
        // 320-pixel screen the limit is 320 + 160 = 480, so 500 becomes -140.
        if (x > GameScreenWidth() + std::max<std::int64_t>(0, (width - GameScreenWidth()) / 2)) x -= width;
    }
    // The shake is added after wrapping, so it cannot make the sprite jump to the other side of
    // the map.
    return static_cast<std::int32_t>(x + ShakeOffsetX);
}

namespace {

// The lower bound of sprite rows on a vertically looping map.
std::int64_t ScreenLowerBound() {
    // The bound is 0 unless drawing beyond the edges is on, and even then it is never above 0.
    if (g_SystemState.DrawBeyondEdges <= 0) return 0;
    const std::int64_t firstRow = g_RuntimeState.VisibleRange[1];
    return std::min<std::int64_t>(0, WorldChipSize() * (firstRow + 1) * 4);
}

} // namespace

std::int32_t Game_Character::ScreenY(bool wrap) const {
    const Game_MapState& map = g_CurrentMap;
    const std::int64_t chip = WorldChipSize();
    const std::int64_t h = JumpHalfTime;
    // Distance in time from the top of the jump. b equals h at takeoff, at landing and when no
    // jump is running, so the arc term below is then 0.
    const std::int64_t b = std::abs(std::int64_t{JumpTimeLeft} - h);
    // Scales the arc with the tile size; at least 1, because tiles larger than 160 pixels would
    // make the quotient 0.
    const std::int64_t divisor = std::max<std::int64_t>(1, 160 / chip);
    // The arc is a parabola, lowest in value and so highest on screen at b = 0. With h = 8 and
    // 32-pixel tiles the peak is -64 * 3 / 5 = -38 pixels. Adding a full tile puts y at the lower
    // edge of the cell.
    std::int64_t y = (b * b - h * h) * 3 / divisor + CeilQuarter(std::int64_t{PreciseY} - map.ScrollY) +
                     chip - HeightOffset;
    if (map.LoopVertical) {
        const std::int64_t low = ScreenLowerBound();
        const std::int64_t height = map.GetHeight() * chip;
        if (wrap) y = RaiseTo(y, low, height);
        // The jump arc and HeightOffset are already part of y, so they take part in choosing the
        // side on a looping map.
        if (y > height)
            y -= height;
        else if (y <= low)
            y += height;
    }
    return static_cast<std::int32_t>(y + ShakeOffsetY);
}

std::int32_t Game_Character::ScreenBaseY() const {
    const Game_MapState& map = g_CurrentMap;
    const std::int64_t chip = WorldChipSize();
    // The ground row of the character: unlike ScreenY it leaves out the jump arc, HeightOffset and
    // shake, so it stays steady while the sprite rises or trembles.
    std::int64_t y = CeilQuarter(std::int64_t{PreciseY} - map.ScrollY) + chip;
    if (map.LoopVertical) {
        const std::int64_t low = ScreenLowerBound();
        const std::int64_t height = map.GetHeight() * chip;
        // Raised in all cases here, while ScreenX and ScreenY leave this to the caller through
        // wrap.
        y = RaiseTo(y, low, height);
        if (y > height - map.ScrollY / 4)
            y -= height;
        else if (y <= low)
            y += height;
        if (y > height) y -= height;
    }
    return static_cast<std::int32_t>(y);
}
