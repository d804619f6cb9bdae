// Map events: page choice by conditions, start requests by trigger, the erase fade, the
// autonomous movement of a page, and the event's own runner for a parallel page.

#include "world/Characters.h"

#include "core/EngineRandom.h"
#include "core/FrameValues.h"
#include "core/RunValues.h"
#include "data/BasicGameInfo.h"
#include "data/EngineMath.h"
#include "world/MapState.h"
#include "world/VariableStore.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Page route flag bits (setting byte 4).
constexpr int FlagSteppingAnimation = 0;
// These are bit positions for PageFlagBit, not masks.
constexpr int FlagWalkingAnimation = 1;
constexpr int FlagDirectionFix = 2;
constexpr int FlagThrough = 3;
constexpr int FlagAlwaysOnTop = 4;
constexpr int FlagDoubleHeight = 5;
// The two half-tile flags are read in the constructor from the first page, so a later page change
// does not shift the event.
constexpr int FlagHalfTileUp = 6;
constexpr int FlagHalfTileLeft = 7;
// Autonomous movement kinds.
constexpr std::int16_t MoveTypeRandom = 2;
constexpr std::int16_t MoveTypeApproach = 3;
// An approaching event approaches while the player is nearer than this many cells.
constexpr std::int64_t ApproachDistance = 20;

// Clearing the sign bit keeps the number from being negative, so that a remainder of it can choose
// a case or index a table.
std::int32_t EventRandomNumber() {
    return static_cast<std::int32_t>(EngineRandom(EngineRandomNext, 0) & 0x7FFFFFFF);
}

// The shortest distance on an axis that may loop.
std::int64_t AxisDistance(std::int32_t a, std::int32_t b, bool loops, std::int64_t span) {
    // Widened before subtracting, so that cells far apart cannot overflow.
    std::int64_t d = std::abs(std::int64_t{a} - b);
    if (loops && span > 0) {
        // Whole laps are removed first, then the shorter way round is taken: with a span of 40,
        // cells 1 and 38 are 37 apart directly but 3 across the edge.
        d %= span;
        d = std::min(d, span - d);
    }
    return d;
}

} // namespace

Game_Event::Game_Event(std::int32_t mapNumber, const MapEventDef& definition)
    : MapNumber(mapNumber), Definition(definition) {
    Id = definition.Id;
    // Holds until Refresh activates a page, which sets its own value.
    Through = 1;
    PlaceAt(definition.X, definition.Y, 0);
    if (!definition.Pages.empty()) {
        const PageMoveRoute& route = definition.Pages.front().Route;
        // Cells are half tiles, so a definition Y of 5 with this flag becomes cell 9, one short of
        // 10.
        if (route.PageFlagBit(FlagHalfTileUp)) CellY = Wrap32(std::int64_t{definition.Y} * 2 - 1);
        if (route.PageFlagBit(FlagHalfTileLeft)) CellX = Wrap32(std::int64_t{definition.X} * 2 - 1);
        // The cells were changed directly after PlaceAt, so the precise position has to be brought
        // in line with them.
        SnapPreciseToCell();
    }
    Refresh();
}

// Chooses the page and, only if the choice changed, rebuilds the state that depends on it.
// Trigger, Commands and ActivePageIndex must be set before ReplaceRunners and AutoStartCheck,
// which read them.
void Game_Event::Refresh() {
    std::int32_t page = -1;
    if (!Erased) {
        const VariableIntReader read = MakeVariableIntReader(g_VariableStore);
        // Runs from the last page down, so the highest page whose conditions hold wins: if pages 0
        // and 2 both qualify, page 2 is taken. An erased event skips the search and has no page.
        for (std::int32_t i = static_cast<std::int32_t>(Definition.Pages.size()) - 1; i >= 0; --i) {
            if (TestPageConditions(Definition.Pages[static_cast<std::size_t>(i)].Conditions, Id, read)) {
                page = i;
                break;
            }
        }
    }
    // Repeated refreshes with the same result must not restart the route, the fade or the runner.
    if (page == ActivePageIndex) return;
    if (page >= 0) ActivePage = Definition.Pages[static_cast<std::size_t>(page)];
    ActivePageIndex = page;
    // A pending request was meant for the commands of the former page.
    StartRequested = 0;
    if (page < 0) {
        TileGraphic = -1;
        SetGraphicFile("");
        SetOverlayFile(1, "");
        Through = 1;
        MoveType = 0;
        Trigger = 0;
        InfoBytes.clear();
        // Without a page nothing can start.
        Commands.clear();
        ReplaceRunners();
        return;
    }
    const EventPageDef& active = ActivePage;
    const PageMoveRoute& route = active.Route;
    TileGraphic = active.GraphicTile;
    // While this flag is set, the graphic, opacity, animation and movement values the event
    // already has are kept and not reset from the page.
    if (!g_CurrentMap.FirstUpdateAfterLoad) {
        SetGraphicFile(active.GraphicFile);
        WalkingAnimation = route.PageFlagBit(FlagWalkingAnimation) ? 1 : 0;
        SteppingAnimation = route.PageFlagBit(FlagSteppingAnimation) ? 1 : 0;
        Opacity = active.Opacity;
        BlendMode = active.BlendMode;
        MoveType = route.Settings[0];
        MoveSpeed = route.Settings[2];
        MoveFrequency = route.Settings[3];
        AnimationSpeed = route.Settings[1];
    }
    if (active.Direction != Direction) {
        Direction = active.Direction;
        PageDirection = active.Direction;
        RememberedDirection = 0;
    }
    if (active.Pattern != Pattern) {
        Pattern = active.Pattern;
        StandPattern = active.Pattern;
    }
    // A running override route must not be cut off by the page change, so the new page's route
    // goes into the saved slot and starts there at position 0.
    if (RouteOverrideActive) {
        SavedRoute = route;
        SavedRoutePosition = 0;
    } else {
        Route = route;
        RoutePosition = 0;
    }
    // The value -1 marks that no fade is running. A page change thus cancels a fade, and
    // RequestStart accepts requests again.
    FadeTimeLeft = -1;
    FadeDuration = -1;
    DoubleHeight = route.PageFlagBit(FlagDoubleHeight) ? 1 : 0;
    DirectionFix = route.PageFlagBit(FlagDirectionFix) ? 1 : 0;
    Through = route.PageFlagBit(FlagThrough) ? 1 : 0;
    AlwaysOnTop = route.PageFlagBit(FlagAlwaysOnTop) ? 1 : 0;
    Trigger = active.Conditions.Trigger;
    Commands = active.Commands;
    InfoBytes = active.Bytes;
    // Counted in half-tile cells: 2 is a whole tile, 1 half a tile.
    StepSize = WorldSettingByte(SettingWholeTileSteps) == 1 ? 2 : 1;
    ReplaceRunners();
    AutoStartCheck();
}

void Game_Event::ReplaceRunners() {
    // The runner being updated is off the event; it is replaced once its update is over.
    if (RunnerOut) {
        RunnersStale = 1;
        return;
    }
    // A new runner always begins afresh, and an event whose page is not parallel ends up with
    // none.
    Runners.clear();
    if (ActivePageIndex >= 0 && Trigger == TriggerParallel) {
        Game_EventRunner& runner = Runners.emplace_back();
        ResetEventRunner(runner, 0);
        runner.ParallelFlag = 1;
    }
}

void Game_Event::RequestStart() {
    // A request is refused while the erase fade runs, so an event that is disappearing cannot
    // start.
    if (!Commands.empty() && FadeDuration == -1) StartRequested = 1;
}

// With 0 frames the event is erased at the next UpdateFrame.
void Game_Event::StartEraseFade(std::int32_t frames) {
    FadeStartOpacity = Opacity;
    FadeDuration = frames;
    FadeTimeLeft = frames;
}

// An event with a graphic that is not Through blocks outright; otherwise the tile beneath decides.
// CheckEventTouch starts events for which this is false, AutoStartCheck those for which it is
// true.
bool Game_Event::IsPassableEvent() const {
    if (HasGraphic() && !Through) return false;
    return g_CurrentMap.CanPassTileEdge(CellX, CellY, 0, WorldSettingByte(SettingWholeTileSteps) + 1);
}

// Byte 1 holds the horizontal range and byte 2 the vertical one, hence the minimum of three bytes.
// Without a page the range is 0.
std::int32_t Game_Event::TouchRange(int axis) const {
    if (ActivePageIndex < 0 || InfoBytes.size() < 3) return 0;
    return InfoBytes[static_cast<std::size_t>(1 + axis)];
}

// The position passed in is the cell the event is heading for, not the one it stands on. With x =
// 10 and range 0 the horizontal bounds are 9 and 11; the vertical ones widen only with the range
// and the player's double height.
void Game_Event::CheckEventTouch(std::int32_t x, std::int32_t y) {
    if (MainRunnerBusy() || Trigger != TriggerEventTouch) return;
    const std::int64_t rx = TouchRange(0);
    const std::int64_t ry = TouchRange(1);
    const std::int64_t h = g_Player.DoubleHeight;
    if (Between(g_Player.CellY, std::int64_t{y} - h - ry, std::int64_t{y} + ry + h) &&
        Between(g_Player.CellX, std::int64_t{x} - rx - 1, std::int64_t{x} + rx + 1) && !IsJumping() &&
        !IsPassableEvent())
        RequestStart();
}

// UpdateFrame calls this on each full update, so an auto-start page renews its request for as long
// as it stays active.
void Game_Event::AutoStartCheck() {
    if (Trigger == TriggerAutoStart) {
        RequestStart();
        return;
    }
    if (Trigger != TriggerEventTouch || MainRunnerBusy()) return;
    const std::int64_t rx = TouchRange(0);
    const std::int64_t ry = TouchRange(1);
    const std::int64_t h = g_Player.DoubleHeight;
    // A double-height event does not add the player's extra height on this side: with CellY 10, h
    // 1 and range 0 the bounds are 9 and 10 instead of 9 and 11.
    if (Between(g_Player.CellY, std::int64_t{CellY} - h - ry,
                std::int64_t{CellY} + ry + (DoubleHeight ? 0 : h)) &&
        Between(g_Player.CellX, std::int64_t{CellX} - rx - 1, std::int64_t{CellX} + rx + 1) && !IsJumping() &&
        IsPassableEvent())
        RequestStart();
}

// Order per frame: erase fade, base movement, autonomous movement, touch and start checks, then
// the parallel runner. False means a saved game was loaded meanwhile, and the caller must not go
// on using this event.
bool Game_Event::UpdateFrame() {
    const std::int32_t ticks = WorldFrameTicks();
    if (FadeDuration != -1 && !Erased) {
        // The time is tested before it is reduced, so full transparency lasts until the next
        // update. A fade of 4 frames from opacity 200 at 1 tick each shows 150, 100, 50 and 0, and
        // the fifth update erases the event.
        if (FadeTimeLeft < 1) {
            Erased = 1;
            Refresh();
        }
        FadeTimeLeft = Wrap32(std::int64_t{FadeTimeLeft} - ticks);
        // A fade of 0 frames would otherwise divide by zero.
        const std::int64_t duration = FadeDuration == 0 ? 1 : FadeDuration;
        Opacity = static_cast<std::int16_t>(
            std::clamp<std::int64_t>(std::int64_t{FadeStartOpacity} * FadeTimeLeft / duration, 0, 255));
    }
    Game_Character::UpdateFrame();
    // The wait grows with the square of the frequency value: at 3, StopTime has to exceed 180
    // before the next move.
    if (CharactersMayMove() && std::int64_t{MoveFrequency} * MoveFrequency * 20 < StopTime) {
        if (MoveType == MoveTypeCustom) {
            // While an override route runs, the page route waits in the saved slot.
            if (!RouteOverrideActive) RunPageRoute();
        } else if (MoveType == MoveTypeRandom) {
            // Of six equal outcomes four step at random, one steps forward, and one makes the
            // event wait out the whole pause again.
            const std::int32_t r = EventRandomNumber() % 6;
            if (r <= 3)
                EventRandomStep();
            else if (r == 4)
                EventStepForward();
            else
                StopTime = 0;
        } else if (MoveType == MoveTypeApproach) {
            const Game_MapState& map = g_CurrentMap;
            // The sum of both axes, in half-tile cells; a looping map is twice its tile width or
            // height around. Offsets of 12 and 7 give 19 and the event approaches, 12 and 8 give
            // 20 and it wanders at random.
            const std::int64_t distance =
                AxisDistance(CellX, g_Player.CellX, map.LoopHorizontal, 2LL * map.GetWidth()) +
                AxisDistance(CellY, g_Player.CellY, map.LoopVertical, 2LL * map.GetHeight());
            if (distance < ApproachDistance) {
                const std::int32_t r = EventRandomNumber() % 6;
                if (r <= 3)
                    EventStepTowardPlayer();
                else if (r == 4)
                    EventRandomStep();
                else
                    EventStepForward();
            } else {
                EventRandomStep();
            }
        }
    }
    if (PixelTotals[0] != 0 && PixelTotals[1] != 0)
        CheckEventTouch(Wrap32(std::int64_t{CellX} + (PixelTotals[0] > 0 ? 1 : -1)),
                        Wrap32(std::int64_t{CellY} + (PixelTotals[1] > 0 ? 1 : -1)));
    // Wrapped first, so that the start check compares the player with the event's final cell.
    WrapIntoLoopingMap();
    AutoStartCheck();
    if (!Runners.empty() && FadeDuration == -1) {
        // The runner leaves the event while it runs: its commands may refresh the event or load a
        // saved game that replaces every event.
        Game_EventRunner runner = std::move(Runners.front());
        Runners.clear();
        // From here on ReplaceRunners only marks the runners stale instead of rebuilding the list.
        RunnerOut = 1;
        // A runner that has finished is started on the commands again, which is what makes a
        // parallel page repeat.
        if (!IsRunnerActive(runner)) StartEventRunnerOnCopy(runner, Commands, Id, -1);
        // Kept in a local because the event itself may be gone after the update; no member may be
        // touched until the comparison has passed.
        const std::uint32_t generation = g_CurrentMap.EventsGeneration;
        UpdateEventRunner(runner);
        // A load inside the runner replaced every event, this one included.
        if (generation != g_CurrentMap.EventsGeneration) return false;
        RunnerOut = 0;
        // The page changed during the update, so the old runner is dropped and one is made for the
        // present page if it needs it.
        if (RunnersStale) {
            RunnersStale = 0;
            ReplaceRunners();
        } else {
            Runners.push_back(std::move(runner));
        }
        if (g_SaveLoadedThisFrame) return false;
    }
    // Pixel movement is counted per frame and cleared only after the touch check above has used
    // it.
    MovedByPixels = 0;
    PixelTotals = {0, 0};
    PixelMoved = {0, 0};
    return true;
}

void Game_Character::WrapIntoLoopingMap() {
    const Game_MapState& map = g_CurrentMap;
    if (!map.LoopHorizontal && !map.LoopVertical) return;
    // Wrapping waits until the character stands still, so a step in progress is not torn apart.
    if (UpdateMovingFlag()) return;
    const std::int64_t chip = WorldChipSize();
    if (map.LoopHorizontal) {
        const std::int32_t span = 2 * map.GetWidth();
        const std::int32_t wrapped = WrapCell(CellX, span);
        if (wrapped != CellX) {
            // The precise position moves by the same number of cells, and before CellX changes,
            // since the difference needs the old cell. On a map 20 tiles wide, going from cell 41
            // to 1 shifts it by -40 cells.
            PreciseX = Wrap32(PreciseX + (std::int64_t{wrapped} - CellX) * chip * 2);
            CellX = wrapped;
        }
    }
    if (map.LoopVertical) {
        const std::int32_t span = 2 * map.GetHeight();
        const std::int32_t wrapped = WrapCell(CellY, span);
        if (wrapped != CellY) {
            PreciseY = Wrap32(PreciseY + (std::int64_t{wrapped} - CellY) * chip * 2);
            CellY = wrapped;
        }
    }
}

void Game_Event::RunPageRoute() {
    if (IsJumping() || UpdateMovingFlag()) return;
    RunRouteLoop(true);
}

bool Game_Event::EventStep(int d, bool turnFirst) {
    const std::int32_t nx = Wrap32(std::int64_t{CellX} + std::int64_t{DirX(d)} * StepSize);
    const std::int32_t ny = Wrap32(std::int64_t{CellY} + std::int64_t{DirY(d)} * StepSize);
    // The touch is tested before the step, while the event still stands on its old cell. With a
    // free way and no touch range the test is left out here.
    if (!CanStep(CellX, CellY, d) || TouchRange(0) != 0 || TouchRange(1) != 0) CheckEventTouch(nx, ny);
    return StepInDirection(d, turnFirst);
}

bool Game_Event::EventRandomStep() {
    // With 4 directions the remainder reaches only 2, 4, 6 and 8, so those must stay in front.
    static constexpr int eight[8] = {2, 4, 6, 8, 1, 3, 7, 9};
    const int directions = MoveDirectionCount();
    if (directions != 8 && directions != 4) return false;
    return EventStep(eight[EventRandomNumber() % directions], false);
}

bool Game_Event::EventStepTowardPlayer() {
    // A quarter tile is half a cell: with 32-pixel tiles, a player offset of 8 or more pixels aims
    // at the next cell.
    const std::int32_t quarter = WorldChipSize() / 4;
    return ApproachTarget(g_Player.CellX + (g_Player.PixelOffsetX >= quarter ? 1 : 0),
                          g_Player.CellY + (g_Player.PixelOffsetY >= quarter ? 1 : 0), true);
}

bool Game_Event::EventStepForward() {
    return EventStep(Direction, false);
}

// Route commands pass true for turnFirst, unlike the random and forward steps.
bool Game_Event::RouteStep(int d) {
    return EventStep(d, true);
}
bool Game_Event::RouteRandomStep() {
    return EventRandomStep();
}
bool Game_Event::RouteStepTowardPlayer() {
    return EventStepTowardPlayer();
}
bool Game_Event::RouteStepForward() {
    return EventStepForward();
}

// ---- What the main runner asks of map events ----

const std::vector<EventCommand>* TakeEventStartRequest(Game_Event& event) {
    if (!event.StartRequested || event.FadeDuration != -1) return nullptr;
    // An auto-start event keeps its request and does not turn; for other triggers the request is
    // used up and the event faces the player.
    if (event.Trigger != TriggerAutoStart) {
        event.StartRequested = 0;
        event.FacePlayerForEvent();
    }
    // Points into the event, so a page change alters the list behind it.
    return &event.Commands;
}

// Works without a start request; the pointer has the same limits as the one above.
const std::vector<EventCommand>* ActivePageCommands(const Game_Event& event) {
    return event.ActivePageIndex >= 0 ? &event.Commands : nullptr;
}

// The checks of RequestStart apply, so an event without commands or in its erase fade stays
// unstarted.
void RequestEventStart(Game_Event& event) {
    event.RequestStart();
}

bool IsRunningRouteOverride(const Game_Character* character) {
    return character != nullptr && character->RouteOverrideActive != 0;
}

bool AnyCharacterRunsRouteOverride() {
    if (g_Player.RouteOverrideActive) return true;
    for (const Game_Character& member : g_Player.PartyMembers)
        if (member.RouteOverrideActive) return true;
    for (const Game_Event& event : g_CurrentMap.Events)
        if (event.RouteOverrideActive) return true;
    return false;
}

// Only the flags are cleared; the routes and their positions stay as they are.
void ClearAllRouteOverrides() {
    g_Player.RouteOverrideActive = 0;
    for (Game_Character& member : g_Player.PartyMembers) member.RouteOverrideActive = 0;
    for (Game_Event& event : g_CurrentMap.Events) event.RouteOverrideActive = 0;
}
