// The player: steps from the input direction, events started by the decision key and by touch,
// the party members that follow its trail, the camera that follows it, and looping maps.

#include "world/Characters.h"

#include "core/InputState.h"
#include "data/EngineMath.h"
#include "world/MapState.h"
#include "world/RuntimeState.h"
#include "world/SystemState.h"

#include <algorithm>
#include <cstdlib>

// Turns the held direction into steps and passes each update's movement on to the party, the
// camera and the events. Within a frame, input steps come first; the update phase then moves the
// player, lets the members replay recorded moves, shifts the camera and looks for touched events;
// the decision key is read last. The trails hold their newest entry at index 0, so a larger index
// means an older move and a longer delay. Cells are half tiles, which is why map sizes are doubled
// where a cell is wrapped.
Game_Player g_Player;

namespace {

// Entries GatherPartyMembers puts into the step history.
constexpr std::size_t GatheredHistoryLength = 100;
constexpr std::uint8_t NoShadow = 255;

// The movement permission of a straight direction.
bool MovePermitted(int d) {
    // Diagonals fall to the default and give false, so InputSteps splits them into their two
    // straight parts before asking.
    switch (d) {
    case 2:
        return g_InputState.MoveDownEnabled != 0;
    case 4:
        return g_InputState.MoveLeftEnabled != 0;
    case 6:
        return g_InputState.MoveRightEnabled != 0;
    case 8:
        return g_InputState.MoveUpEnabled != 0;
    default:
        return false;
    }
}

// The trails kept for the party: long enough for the last member at the largest spacing.
std::size_t StepHistoryLimit() {
    // The last member reads entry PartyMemberCount × spacing, and the + 1 makes that index exist.
    // A spacing below 1 counts as 1, as in UpdatePartyMembers; the two must stay in step or the
    // last members find no entry.
    return std::max<std::size_t>(
        GatheredHistoryLength,
        PartyMemberCount * static_cast<std::size_t>(std::max<int>(1, g_SystemState.PartySpacing)) + 1);
}
std::size_t PixelHistoryLimit() {
    return std::max<std::size_t>(
        GatheredHistoryLength,
        PartyMemberCount * static_cast<std::size_t>(std::max<int>(1, 3 * g_SystemState.PartySpacing)) + 1);
}

// Inserts at the front, so index 0 is the latest move, and drops the oldest entries beyond the
// limit. A list left too long by a lowered party spacing is cut at the next push.
void PushFront(std::vector<std::int32_t>& list, std::int32_t value, std::size_t limit) {
    list.insert(list.begin(), value);
    if (list.size() > limit) list.resize(limit);
}

} // namespace

Game_Player::Game_Player() : PartyMembers(PartyMemberCount) {
    IsPlayer = 1;
    SlideWhenBlocked = 1;
    ApplyGameSettings();
    InfoBytes.assign(1, static_cast<std::uint8_t>(g_SystemState.PlayerShadow));
    // Members get the ids -3, -4, -5 and so on.
    for (int i = 0; i < PartyMemberCount; ++i) {
        PartyMembers[static_cast<std::size_t>(i)].Id = -3 - i;
        PartyMembers[static_cast<std::size_t>(i)].IsPartyMember = 1;
        PartyMembers[static_cast<std::size_t>(i)].Through = 1;
    }
}

void Game_Player::Refresh() {
    Opacity = 255;
}

// When the members move together, one direction is enough and the history is left as it is. The
// flag stays set until UpdatePartyMembers clears it, so a step made in the input phase is still
// seen in the update phase.
void Game_Player::OnStep(int direction) {
    if (MembersMoveTogether)
        LatestDirection = direction;
    else
        PushFront(StepHistory, direction, StepHistoryLimit());
    SteppedThisFrame = 1;
}

void Game_Player::RecordPixelMove(std::int32_t dx, std::int32_t dy) {
    // The flag is rewritten at each call, so members replay pixel moves only in an update in which
    // the player made one. Both lists are pushed together, so that one index names the x and y of
    // the same move.
    PixelMovedFlag = (dx != 0 || dy != 0) ? 1 : 0;
    if (!PixelMovedFlag) return;
    PushFront(PixelHistoryX, dx, PixelHistoryLimit());
    PushFront(PixelHistoryY, dy, PixelHistoryLimit());
}

void Game_Player::PlaceAndCenter(std::int32_t x, std::int32_t y) {
    PlaceAt(x, y, 1);
    CenterCamera(x, y);
}

void Game_Player::CenterCamera(std::int32_t x, std::int32_t y) {
    Game_MapState& map = g_CurrentMap;
    const std::int64_t chip = WorldChipSize();
    auto centre = [&](std::int32_t cell, std::int64_t screen, std::int64_t margin, std::int64_t tiles,
                      bool loops) {
        // The result is in quarter pixels. With 32-pixel tiles, a 320-pixel screen, no margin and
        // cell 20, it is 42 × 32 - 640 = 704, or 176 pixels: the tile's middle at 336 less half
        // the screen.
        std::int64_t value = (2LL * cell + 2) * chip - 2 * screen - 4 * margin;
        // The lower bound is applied last, so a map smaller than the screen, whose upper bound is
        // negative, gets 0. Looping maps skip both bounds because their view may pass the edge.
        if (!loops) value = std::max<std::int64_t>(0, std::min(value, (tiles * chip - screen) * 4));
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
    };
    map.ScrollX =
        centre(x, GameScreenWidth(), g_SystemState.CentreCorrectionX, map.GetWidth(), map.LoopHorizontal);
    map.ScrollY =
        centre(y, GameScreenHeight(), g_SystemState.CentreCorrectionY, map.GetHeight(), map.LoopVertical);
}

void Game_Player::GatherPartyMembers() {
    for (Game_Character& member : PartyMembers) {
        member.CellX = CellX;
        member.CellY = CellY;
        member.PreciseX = PreciseX;
        member.PreciseY = PreciseY;
        member.PixelOffsetX = PixelOffsetX;
        member.PixelOffsetY = PixelOffsetY;
    }
    // Direction 0 means no step, so after gathering the members stand still until the player's new
    // steps reach their entries. Keeping the old trails would make them replay earlier moves from
    // the new place.
    StepHistory.assign(GatheredHistoryLength, 0);
    PixelHistoryX.clear();
    PixelHistoryY.clear();
}

// ---- The frame ----

bool Game_Player::InputAllowed() const {
    const bool moving = PreciseX != RestingPreciseX() || PreciseY != RestingPreciseY();
    return !moving && CharactersMayMove() && !RouteOverrideActive && !g_RuntimeState.WindowOpen &&
           !g_RuntimeState.TransitionHolds();
}

void Game_Player::UpdateFrame(int inputPhase, int updatePhase) {
    // InputAllowed is asked again in DecisionKeyChecks, because the step and the update between
    // the two may have set the player moving or opened a window.
    if (inputPhase && InputAllowed()) InputSteps();
    if (updatePhase) UpdatePhase();
    if (inputPhase) DecisionKeyChecks();
}

void Game_Player::InputSteps() {
    const int directions = MoveDirectionCount();
    const int d = directions == 8 ? g_InputState.Direction8 : directions == 4 ? g_InputState.Direction4 : 0;
    int step = 0;
    if (d == 2 || d == 4 || d == 6 || d == 8) {
        if (MovePermitted(d)) step = d;
    } else if (d == 1 || d == 3 || d == 7 || d == 9) {
        const int vertical = DirY(d) > 0 ? 2 : 8;
        const int horizontal = DirX(d) > 0 ? 6 : 4;
        const bool v = MovePermitted(vertical);
        const bool h = MovePermitted(horizontal);
        // A diagonal with one part forbidden becomes the other part: for 9 with up disabled, the
        // step is 6. With both forbidden there is no step.
        step = (v && h) ? d : v ? vertical : h ? horizontal : 0;
    }
    if (step == 0) return;
    // The target cell must be worked out and checked before the step, while CellX and CellY still
    // hold the starting cell. The check does not depend on whether the step then succeeds.
    CheckTouchAt(Wrap32(std::int64_t{CellX} + std::int64_t{DirX(step)} * StepSize),
                 Wrap32(std::int64_t{CellY} + std::int64_t{DirY(step)} * StepSize), step);
    StepInDirection(step, !DirectionFix);
}

void Game_Player::DecisionKeyChecks() {
    if (!InputAllowed() || !g_InputState.MoveDecideEnabled || !g_InputState.DecidePressed) return;
    // The index is the event's trigger kind; only kind 0 is let through. The event under the
    // player is tried before the one ahead.
    static constexpr bool decision[5] = {true, false, false, false, false};
    CheckTouchHere(decision);
    CheckDecisionAhead(decision);
}

void Game_Player::UpdatePhase() {
    if (InfoBytes.empty()) InfoBytes.push_back(0);
    if (AppliedShadowNumber != g_SystemState.PlayerShadow)
        InfoBytes[0] = static_cast<std::uint8_t>(g_SystemState.PlayerShadow);
    const std::int32_t beforeX = PreciseX;
    const std::int32_t beforeY = PreciseY;
    const std::int32_t startCellX = CellX;
    const std::int32_t startCellY = CellY;
    // Read before the base update, so that a step ending in this update still counts as movement
    // in the touch check below.
    const bool wasMoving = UpdateMovingFlag();

    Game_Character::UpdateFrame();
    RecordPixelMove(PixelMoved[0], PixelMoved[1]);
    UpdatePartyMembers();
    // The camera gets the distance moved since the start of the phase. This must come before the
    // wrap below, or a jump across the whole map would be taken for movement.
    FollowPlayerCamera(*this, std::int64_t{PreciseX} - beforeX, std::int64_t{PreciseY} - beforeY);

    // Looping maps: a resting player outside the map comes back in; a following camera moves by
    // the same distance so that the view does not jump.
    if (g_CurrentMap.LoopHorizontal || g_CurrentMap.LoopVertical) {
        const std::int32_t restX = PreciseX;
        const std::int32_t restY = PreciseY;
        WrapIntoLoopingMap();
        if (g_SystemState.CameraFollowOff == 0) {
            g_CurrentMap.ScrollX =
                Wrap32(std::int64_t{g_CurrentMap.ScrollX} + (std::int64_t{PreciseX} - restX));
            g_CurrentMap.ScrollY =
                Wrap32(std::int64_t{g_CurrentMap.ScrollY} + (std::int64_t{PreciseY} - restY));
        }
    }

    // The pause grows with the square of the frequency value: at 2 the route runs once StopTime
    // exceeds 80, at 3 once it exceeds 180. An override route below waits for neither this pause
    // nor CharactersMayMove.
    if (CharactersMayMove() && std::int64_t{MoveFrequency} * MoveFrequency * 20 < StopTime &&
        MoveType == MoveTypeCustom)
        RunMoveRoute();
    if (RouteOverrideActive) RunMoveRoute();
    if (CellX != startCellX || CellY != startCellY) ArrivedFlag = 1;

    // Only the sign of each total counts: totals of -5 and 0 check the cell one StepSize to the
    // left, however small the move was.
    if (PixelTotals[0] != 0 || PixelTotals[1] != 0) {
        const int sx = Sign(PixelTotals[0]);
        const int sy = Sign(PixelTotals[1]);
        CheckTouchAt(Wrap32(std::int64_t{CellX} + std::int64_t{sx} * StepSize),
                     Wrap32(std::int64_t{CellY} + std::int64_t{sy} * StepSize), DirectionOf(sx, sy));
        TurnToVector(PixelTotals[0], PixelTotals[1]);
    }
    if (!UpdateMovingFlag() || CellChangedByPixels) {
        // Kind 3 needs an arrival, so standing still on such an event does not start it again at
        // each update; kind 4 is tested at each update at rest. ArrivedFlag is cleared only here,
        // so a cell change noticed in the middle of a step is kept until the player rests.
        const bool playerTouch = wasMoving || ArrivedFlag || CellChangedByPixels;
        const bool mask[5] = {false, false, false, playerTouch, true};
        CheckTouchHere(mask);
        ArrivedFlag = 0;
    }
    // The pixel sums cover one update. They are cleared last because the trail, the touch check
    // and the turn above all read them.
    MovedByPixels = 0;
    CellChangedByPixels = 0;
    PixelTotals = {0, 0};
    PixelMoved = {0, 0};
}

void Game_Player::UpdatePartyMembers() {
    const bool follow = g_SystemState.PartyFollow != 0;
    const std::int64_t spacing = std::max<std::int64_t>(1, g_SystemState.PartySpacing);
    const std::int64_t pixelSpacing = std::max<std::int64_t>(1, 3LL * g_SystemState.PartySpacing);
    for (std::size_t i = 0; i < PartyMembers.size(); ++i) {
        Game_Character& member = PartyMembers[i];
        if (follow) member.MoveSpeed = MoveSpeed;
        const std::int32_t slot = i < g_SystemState.PartyShadows.size() ? g_SystemState.PartyShadows[i] : -1;
        if (member.InfoBytes.empty()) member.InfoBytes.push_back(0);
        // A slot of -1, or one missing from the list, takes the player's shadow; -2 and below
        // means none; other values are the shadow number itself.
        member.InfoBytes[0] = slot == -1   ? static_cast<std::uint8_t>(g_SystemState.PlayerShadow)
                              : slot <= -2 ? NoShadow
                                           : static_cast<std::uint8_t>(slot);
        if (follow && SteppedThisFrame) {
            int direction = 0;
            if (MembersMoveTogether) {
                direction = LatestDirection;
            } else {
                // With a spacing of 2, the first member repeats entry 2 and the second entry 4, so
                // each trails the one before it by two steps. Entry 0 is the step just made.
                const std::int64_t entry = static_cast<std::int64_t>(i + 1) * spacing;
                if (entry < static_cast<std::int64_t>(StepHistory.size()))
                    direction = StepHistory[static_cast<std::size_t>(entry)];
            }
            if (direction != 0) member.StepInDirection(direction, true);
        }
        if (follow && PixelMovedFlag) {
            const std::size_t size = std::min(PixelHistoryX.size(), PixelHistoryY.size());
            // Pixel trails use three times the step spacing: at a spacing of 2 the members read
            // entries 6, 12 and so on. An entry beyond the trail's end leaves the member where it
            // is.
            std::int64_t entry = static_cast<std::int64_t>(i + 1) * pixelSpacing;
            if (MembersMoveTogether && size > 1) entry = 0;
            if (entry < static_cast<std::int64_t>(size)) {
                const std::int32_t dx = PixelHistoryX[static_cast<std::size_t>(entry)];
                const std::int32_t dy = PixelHistoryY[static_cast<std::size_t>(entry)];
                member.MoveByPixels(dx, dy);
                member.TurnToVector(dx, dy);
            }
        }
        member.UpdateFrame();
        member.WrapIntoLoopingMap();
        member.MovedByPixels = 0;
        member.PixelTotals = {0, 0};
        member.PixelMoved = {0, 0};
    }
    // Cleared after the loop, so that every member sees the step and none replays it in the next
    // update.
    SteppedThisFrame = 0;
}

// ---- Starting events ----

bool Game_Player::CheckTouchHere(const bool mask[5]) {
    if (MainRunnerBusy()) return false;
    bool started = false;
    const std::int64_t h = DoubleHeight;
    for (Game_Event& event : g_CurrentMap.Events) {
        const std::int32_t kind = event.Trigger;
        if (kind < 0 || kind > 4 || !mask[kind] || event.IsJumping()) continue;
        // Event-touch events reach one column further on both sides: with the player at column 10
        // and a range of 1, columns 8 to 12 match instead of 9 to 11. Passable events are not
        // skipped here, unlike in the two searches for cells ahead.
        const std::int64_t rx = event.TouchRange(0) + (kind == TriggerEventTouch ? 1 : 0);
        const std::int64_t ry = event.TouchRange(1);
        if (!Between(event.CellY, CellY - ry - h, CellY + ry + (event.DoubleHeight ? 1 : 0))) continue;
        if (!Between(event.CellX, CellX - rx, CellX + rx)) continue;
        event.RequestStart();
        started = started || event.StartRequested;
    }
    return started;
}

// Requests the first matching event in list order and stops, whereas the touch checks request
// every match. The true result means a match was found; StartRequested is not consulted.
bool Game_Player::DecisionSearch(std::int32_t bx, std::int32_t by, bool withOffsets, const bool mask[5]) {
    const int d = Direction;
    const bool sideways = d == 4 || d == 6;
    const std::int64_t r = sideways ? DoubleHeight : 0;
    for (Game_Event& event : g_CurrentMap.Events) {
        const std::int32_t kind = event.Trigger;
        if (kind < 0 || kind > 4 || !mask[kind] || event.IsJumping()) continue;
        const std::int64_t rx = event.TouchRange(0);
        const std::int64_t ry = event.TouchRange(1);
        std::int64_t high = std::int64_t{by} + ry + (event.DoubleHeight ? 1 : 0);
        if (withOffsets && sideways && PixelOffsetY != 0) ++high;
        // One extra column on each side forgives a half-tile misalignment: for bx 10 and range 0,
        // columns 9 to 11 match. A player standing off the grid across its facing direction also
        // covers the next cell, here up to 12.
        std::int64_t right = std::int64_t{bx} + rx + 1;
        if (withOffsets && (d == 2 || d == 8) && PixelOffsetX != 0) ++right;
        if (!Between(event.CellY, std::int64_t{by} - r - ry, high)) continue;
        if (!Between(event.CellX, std::int64_t{bx} - rx - 1, right)) continue;
        if (event.IsPassableEvent()) continue;
        event.RequestStart();
        return true;
    }
    return false;
}

bool Game_Player::CheckDecisionAhead(const bool mask[5]) {
    if (MainRunnerBusy()) return false;
    const Game_MapState& map = g_CurrentMap;
    const int d = Direction;
    std::int64_t bx = std::int64_t{CellX} + std::int64_t{DirX(d)} * StepSize;
    std::int64_t by = std::int64_t{CellY} + std::int64_t{DirY(d)} * StepSize;
    if (d == 8 && DoubleHeight) by = std::int64_t{CellY} - 2;
    // A positive offset places the player right of or below its cell, so when it faces left or up
    // the cell ahead lies one nearer.
    if ((d == 1 || d == 4 || d == 7) && PixelOffsetX >= 1) ++bx;
    if ((d == 7 || d == 8 || d == 9) && PixelOffsetY > 0) ++by;
    std::int32_t x = Wrap32(bx);
    std::int32_t y = Wrap32(by);
    if (map.LoopHorizontal) x = WrapCell(x, 2 * map.GetWidth());
    if (map.LoopVertical) y = WrapCell(y, 2 * map.GetHeight());
    if (DecisionSearch(x, y, true, mask)) return true;
    if (!map.CounterNear(x, y)) return false;
    // Reaches across a counter by two more cells, one full tile: facing right with x at 12, the
    // second search is around 14. It ignores the pixel offsets.
    x = Wrap32(std::int64_t{x} + 2LL * DirX(d));
    y = Wrap32(std::int64_t{y} + 2LL * DirY(d));
    if (map.LoopHorizontal) x = WrapCell(x, 2 * map.GetWidth());
    if (map.LoopVertical) y = WrapCell(y, 2 * map.GetHeight());
    return DecisionSearch(x, y, false, mask);
}

// The direction d only widens the range for a player standing off the grid; x and y already name
// the cell to test. MainRunnerBusy is not asked here, unlike in the other checks.
bool Game_Player::CheckTouchAt(std::int32_t x, std::int32_t y, int d) {
    bool started = false;
    const std::int64_t h = DoubleHeight;
    for (Game_Event& event : g_CurrentMap.Events) {
        const std::int32_t kind = event.Trigger;
        if ((kind != TriggerPlayerTouch && kind != TriggerEventTouch) || event.IsJumping()) continue;
        const std::int64_t rx = event.TouchRange(0) + (kind == TriggerEventTouch ? 1 : 0);
        const std::int64_t ry = event.TouchRange(1);
        std::int64_t high = std::int64_t{y} + ry + (event.DoubleHeight ? 1 : 0);
        if ((d == 4 || d == 6) && PixelOffsetY != 0) ++high;
        std::int64_t right = std::int64_t{x} + rx;
        if ((d == 2 || d == 8) && PixelOffsetX != 0) ++right;
        if (!Between(event.CellY, std::int64_t{y} - ry - h, high)) continue;
        if (!Between(event.CellX, std::int64_t{x} - rx, right)) continue;
        if (event.IsPassableEvent()) continue;
        event.RequestStart();
        started = started || event.StartRequested;
    }
    return started;
}
