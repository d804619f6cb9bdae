#pragma once

// Everything that stands and moves on the map: the character record with its movement, its
// routes and its save form; the map events with their pages and triggers; the player with the
// party members that walk behind it.
//
// Units: cells count half tiles (a character at cell (x, y) stands on tile (x / 2, y / 2) and
// occupies cells x and x + 1 of row y); precise positions count quarter pixels; a tile is
// g_ChipSize pixels. Directions are numeric-keypad directions (2 down, 4 left, 6 right, 8 up,
// 1, 3, 7, 9 the diagonals).

#include "data/ByteStream.h"
#include "data/EventRecords.h"
#include "data/MapData.h"
#include "world/EventRunnerState.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class Game_EventRunner;

inline constexpr int PartyMemberCount = 5;
// Overlay chip files a character may carry.
inline constexpr int CharacterOverlayLimit = 5;

// ---- Arithmetic shared by the world's files ----

// Positions are 32-bit and wrap as they would in the stored records: events may store any value.
inline std::int32_t Wrap32(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}
// Unit steps of a direction: x -1, 0, 1 and y -1 (up), 0, 1 (down).
inline int DirX(int d) {
    return (d == 3 || d == 6 || d == 9) ? 1 : (d == 1 || d == 4 || d == 7) ? -1 : 0;
}
inline int DirY(int d) {
    return (d == 1 || d == 2 || d == 3) ? 1 : (d == 7 || d == 8 || d == 9) ? -1 : 0;
}

// ---- Settings of the game that movement follows ----

// Settings byte index of the basic settings, or its default when the list is shorter.
int WorldSettingByte(int index);
// Directions of the input, random and approach moves: 8, 4 (other values disable them).
int MoveDirectionCount();
// Animation patterns of a character chip (3 or 5).
int CharacterPatternCount();
// Quarter pixels per frame tick of move speed s (0 to 6) for the player and party members, or
// for map events.
std::int32_t MoveSpeedStep(int speed, bool forEvent);
// The animation wait of animation speed s (0 to 6) in ticks; the first update of any character
// adjusts the table once for five-pattern chips.
std::int32_t AnimationWait(int speed);
void AdjustAnimationWaitTableOnce();
// Puts the built-in animation waits back (a new run; tests).
void ResetAnimationWaitTable();
// Tile size in pixels (32 before start-up has set it).
std::int32_t WorldChipSize();
// Frame step in ticks (at least 1).
std::int32_t WorldFrameTicks();
// The game screen in game pixels.
std::int32_t GameScreenWidth();
std::int32_t GameScreenHeight();
// Characters may move on their own: the move-during-events switch is on or the main runner is
// idle.
bool CharactersMayMove();
// The main event runner is running an event.
bool MainRunnerBusy();

// The move type of an event page that follows its custom route.
inline constexpr std::int16_t MoveTypeCustom = 1;
// The direction (numeric keypad: 1-9, 0 for none) of a step of signs (sx, sy).
inline int DirectionOf(int sx, int sy) {
    static constexpr int table[3][3] = {{7, 8, 9}, {4, 0, 6}, {1, 2, 3}};
    return table[sy + 1][sx + 1];
}

// ---- The character record ----

class Game_Character {
public:
    std::string GraphicFile;
    // CharacterTargetId: map event id; -2 the player, -3 to -7 the party members.
    std::int32_t Id = -2;
    // Position in half-tile cells.
    std::int32_t CellX = 0;
    std::int32_t CellY = 0;
    // Drawing position in quarter pixels: at rest, cell × chip size × 2 + pixel offset × 4.
    std::int32_t PreciseX = 0;
    std::int32_t PreciseY = 0;
    // Tile number shown instead of a chip file; -1 none.
    std::int32_t TileGraphic = -1;
    std::int16_t Opacity = 255;
    std::int16_t BlendMode = 0;
    std::int16_t Direction = 2;
    std::int16_t Pattern = 1;
    // Pattern shown when the character stops.
    std::int16_t StandPattern = 0;
    // Direction last given by an event page.
    std::int16_t PageDirection = 2;
    // Derived from the graphic file name by SetGraphicFile: 1 "T.png", 2 "TX.png", -1 "$.png".
    std::int16_t ChipVariant = 0;
    // The route slot holds a route of the move-route command; the page's own waits in SavedRoute.
    std::uint8_t RouteOverrideActive = 0;
    // Ignores passability and collisions.
    std::uint8_t Through = 0;
    std::uint8_t IsPlayer = 0;
    // The character's chips have eight direction rows: it may face diagonally.
    std::uint8_t EightDirectionChip = 0;
    // Autonomous movement kind of an event page: 0 none, 1 custom route, 2 random, 3 approach.
    std::int16_t MoveType = 0;
    // 0 to 6: indexes of the speed tables and of the animation wait table.
    std::int16_t MoveSpeed = 3;
    std::int16_t AnimationSpeed = 2;
    std::int16_t MoveFrequency = 6;
    // Position in the pattern cycle and the pattern the cycle is built around.
    std::int16_t AnimationCounter = 0;
    std::int16_t CycleBasePattern = 0;
    // Frame ticks spent standing since the last step.
    std::int32_t StopTime = 0;
    std::int32_t JumpTimeLeft = 0;
    std::int32_t JumpHalfTime = 0;
    // Move-route wait in ticks.
    std::int32_t WaitTime = 0;
    // Direction kept while the character faces the player for an event (0 none).
    std::int32_t RememberedDirection = 0;
    // The route being run, and the page route put aside while an override route runs.
    PageMoveRoute Route;
    PageMoveRoute SavedRoute;
    std::int16_t RoutePosition = 0;
    std::int16_t SavedRoutePosition = 0;
    std::uint8_t WalkingAnimation = 1;
    std::uint8_t SteppingAnimation = 0;
    std::uint8_t DirectionFix = 0;
    std::uint8_t AlwaysOnTop = 0;
    // Turned toward the player because an event started.
    std::uint8_t FacingPlayer = 0;
    // 1 half-tile steps, 2 whole-tile steps.
    std::int32_t StepSize = 1;
    // Also occupies the cell row above its own.
    std::uint8_t DoubleHeight = 0;
    // A blocked diagonal step may fall back to a straight step (the player).
    std::uint16_t SlideWhenBlocked = 0;
    // Set by the eight-direction approach: blocked diagonals slide too.
    std::uint8_t ApproachFlag = 0;
    // The shadow number the sprite last applied.
    std::int16_t AppliedShadowNumber = -1;
    // Map events: erased, no page is active.
    std::uint8_t Erased = 0;
    std::uint8_t IsPartyMember = 0;
    std::uint8_t Moving = 0;
    std::uint8_t MovedLastFrame = 0;
    std::uint8_t MovedTwoFramesAgo = 0;
    // Pixels the sprite is drawn above its position.
    std::int32_t HeightOffset = 0;
    // Filled by no operation; the save form carries it.
    std::vector<std::int32_t> ReservedList;
    // Timed tint: packed colour, duration, time left.
    std::int32_t TimedEffectColour = 0;
    std::int32_t TimedEffectDuration = 1;
    std::int32_t TimedEffectTimeLeft = 0;
    // Shake: amplitude x, amplitude y, half-cycle count, half-cycle length, frame counter.
    std::array<std::int32_t, 5> Shake{0, 0, 0, 1, 0};
    std::int32_t ShakeOffsetX = 0;
    std::int32_t ShakeOffsetY = 0;
    // Colour pulse: packed colour, period, counter, mode.
    std::array<std::int32_t, 4> ColourPulse{};
    // Direction of the last cell step (diagonals included).
    std::int32_t LastStepDirection = 0;
    // Small settings bytes; entry 0 is the shadow number, 1 and 2 the touch range.
    std::vector<std::uint8_t> InfoBytes{0};
    // Opacity offset tween: target, start, time left, duration.
    std::int32_t TweenTarget = 0;
    std::int32_t TweenStart = 0;
    std::int32_t TweenTimeLeft = 0;
    std::int32_t TweenDuration = 0;
    // Up to five overlay chip files drawn over the chip.
    std::vector<std::string> OverlayFiles;
    // Set by the character effect command: a grid entry replacing the chip frame (when positive),
    // and 1 to keep animating while standing.
    std::array<std::int32_t, 2> EffectValues{};
    // An overlay file changed: the sprite reloads them.
    std::int32_t OverlaysChanged = 0;
    std::uint8_t EffectFlag = 0;
    // A sprite of the map view is bound to this character.
    std::uint8_t SpriteBound = 0;
    // Displacement inside the cell in pixels, 0 <= offset < chip size / 2.
    std::int32_t PixelOffsetX = 0;
    std::int32_t PixelOffsetY = 0;
    std::uint8_t MovedByPixels = 0;
    std::int32_t CellChangedByPixels = 0;
    // Pixels requested and actually moved by MoveByPixels this frame, x and y.
    std::array<std::int32_t, 2> PixelTotals{};
    std::array<std::int32_t, 2> PixelMoved{};
    // Pixels moved one and two frames back: x1, y1, x2, y2.
    std::array<std::int32_t, 4> PixelMovedHistory{};
    // Frame ticks accumulated toward the next pattern.
    double AnimationTime = 0;
    // Size in pixels of the frame the sprite draws (not saved; the sprite writes it).
    std::int32_t FrameWidth = 0;
    std::int32_t FrameHeight = 0;

    Game_Character();
    virtual ~Game_Character() = default;
    Game_Character(const Game_Character&) = default;
    Game_Character(Game_Character&&) = default;
    Game_Character& operator=(const Game_Character&) = default;
    Game_Character& operator=(Game_Character&&) = default;

    // Takes the settings of the game's basic settings: eight-direction chips, double-height
    // collision, the step size and the stand and cycle patterns of the pattern count.
    void ApplyGameSettings();
    // Nothing for a plain character; the player and map events override it.
    virtual void Refresh();

    void SetGraphicFile(const std::string& name);
    // Overlay n (clamped to 1 to 5) takes the name; the list grows to n entries and loses its
    // trailing empty entries.
    void SetOverlayFile(std::int32_t n, const std::string& name);
    // Recomputes and returns the moving flag: the precise position differs from the resting one.
    bool UpdateMovingFlag();
    bool IsMovingOrJustMoved() const { return Moving || MovedLastFrame || MovedTwoFramesAgo; }
    bool IsJumping() const { return JumpTimeLeft > 0; }
    bool HasGraphic() const { return !GraphicFile.empty() || TileGraphic != -1; }
    void ResetAnimation();
    // Installs a route of the move-route command and runs its first step.
    void ApplyOverrideRoute(const PageMoveRoute& route);
    void FacePlayerForEvent();
    void EndFacePlayer();
    // Places the character at (x, y) in tiles (unit 0) or cells (unit 1); a position outside the
    // current map is reported and clamped to its last tile.
    void PlaceAt(std::int32_t x, std::int32_t y, int unit);
    // Places the character at cell (x, y) (map transfer).
    void TransferTo(std::int32_t x, std::int32_t y);
    std::int32_t DrawPriority() const { return AlwaysOnTop ? 999 : 0; }
    std::uint8_t TerrainTagUnder() const;
    void SetTimedEffect(std::int32_t colour, std::int32_t frames);
    void SetShake(std::int32_t amplitudeX, std::int32_t amplitudeY, std::int32_t count, std::int32_t length);
    void SetColourPulse(std::int32_t colour, std::int32_t mode, std::int32_t period);
    void SetTween(std::int32_t target, std::int32_t frames);
    std::int32_t TweenValue() const;

    // Entry 0 of the info bytes, 0 when the list is empty.
    std::int32_t ShadowNumber() const { return InfoBytes.empty() ? 0 : InfoBytes[0]; }
    // The resting precise position of the current cell and pixel offsets.
    void SnapPreciseToCell();
    std::int32_t RestingPreciseX() const;
    std::int32_t RestingPreciseY() const;

    // ---- Movement ----
    void UpdateFrame();
    bool StepDown(bool turnFirst);
    bool StepLeft(bool turnFirst);
    bool StepRight(bool turnFirst);
    bool StepUp(bool turnFirst);
    bool StepDownLeft(bool turnFirst);
    bool StepDownRight(bool turnFirst);
    bool StepUpLeft(bool turnFirst);
    bool StepUpRight(bool turnFirst);
    // The step in direction d (1 to 9, 5 none).
    bool StepInDirection(int d, bool turnFirst);
    bool MoveRandom();
    bool MoveTowardPlayer();
    bool MoveAwayFromPlayer();
    bool MoveTowardCharacter(std::int32_t target);
    bool MoveTowardPoint(std::int32_t tileX, std::int32_t tileY);
    bool StepForward();
    bool StepBackward();
    bool Jump(std::int32_t dx, std::int32_t dy);
    void MoveByPixels(std::int32_t dx, std::int32_t dy);
    void TurnDown();
    void TurnLeft();
    void TurnRight();
    void TurnUp();
    void TurnDownLeft();
    void TurnDownRight();
    void TurnUpLeft();
    void TurnUpRight();
    void TurnInDirection(int d);
    void TurnClockwise();
    void TurnCounterClockwise();
    void TurnRandomSide();
    void TurnRandom();
    void TurnTowardPlayer();
    void TurnAwayFromPlayer();
    void TurnToVector(std::int32_t dx, std::int32_t dy);
    // Whether the character may step from cell (x, y) in direction d (0: stand on the cell).
    bool CanStep(std::int32_t x, std::int32_t y, int d) const;
    // A resting character outside a looping map comes back in by whole map sizes.
    void WrapIntoLoopingMap();
    std::int32_t ScreenX(bool wrap) const;
    std::int32_t ScreenY(bool wrap) const;
    std::int32_t ScreenBaseY() const;

    // ---- Move routes ----
    // One frame's work of the route runner (the player, party members and override routes).
    void RunMoveRoute();

    // The character in its save form. The reader takes the fields of later versions only from
    // saves of those versions; false (with the stream's read-past-end flag set) at the first
    // field the data cannot hold.
    bool WriteToSave(SaveDataStream& stream = g_SaveDataStream) const;
    bool ReadFromSave(SaveDataStream& stream = g_SaveDataStream);

protected:
    // Called by every cell step of a character with the is-player flag.
    virtual void OnStep(int direction);
    // The position the movement update takes the character toward.
    void MoveTowardTarget();
    void StandStill();
    void UpdateJump();
    // The step functions' common parts.
    bool StraightStep(int d, bool turnFirst);
    bool DiagonalStep(int d, bool turnFirst);
    bool ApproachTarget(std::int32_t targetX, std::int32_t targetY, bool eventSteps);
    bool StepAwayFrom(std::int32_t targetX, std::int32_t targetY);
    // The step the route runner's step commands make: character steps here, event steps with
    // the touch check for map events.
    virtual bool RouteStep(int d);
    virtual bool RouteRandomStep();
    virtual bool RouteStepTowardPlayer();
    virtual bool RouteStepForward();
    // The loop of the route runner; eventRoute: a map event's page route.
    void RunRouteLoop(bool eventRoute);
    // Runs one route command; true when it ends the frame's work.
    bool RunRouteCommand(const MoveCommand& command, bool eventRoute, bool& stepCommand);
    std::int32_t RouteArgument(const MoveCommand& command, std::size_t k, bool valueRewrite) const;
};

// ---- Map events ----

// Trigger kinds of event pages.
enum EventTrigger : std::int32_t {
    TriggerDecisionKey = 0,
    TriggerAutoStart = 1,
    TriggerParallel = 2,
    TriggerPlayerTouch = 3,
    TriggerEventTouch = 4,
};

class Game_Event : public Game_Character {
public:
    // The map the event belongs to.
    std::int32_t MapNumber = 0;
    // Empty, or the one runner of a parallel page.
    std::vector<Game_EventRunner> Runners;
    std::int32_t ActivePageIndex = -1;
    EventPageDef ActivePage;
    std::int32_t Trigger = 0;
    // The main runner should run this event's page.
    std::uint8_t StartRequested = 0;
    MapEventDef Definition;
    // Copy of the active page's command list.
    std::vector<EventCommand> Commands;
    // Erase fade in ticks; -1 none.
    std::int32_t FadeTimeLeft = -1;
    std::int32_t FadeDuration = -1;
    std::int16_t FadeStartOpacity = 0;

    Game_Event() = default;
    Game_Event(std::int32_t mapNumber, const MapEventDef& definition);

    void Refresh() override;
    void RequestStart();
    void ClearStartRequest() { StartRequested = 0; }
    void StartEraseFade(std::int32_t frames);
    bool IsPassableEvent() const;
    std::int32_t TouchRange(int axis) const;
    void CheckEventTouch(std::int32_t x, std::int32_t y);
    void AutoStartCheck();
    // One frame of the event; false when a command of its runner replaced the map's events (the
    // event is gone and the caller stops).
    bool UpdateFrame();
    // The page route of a custom-moving event.
    void RunPageRoute();
    // The event steps: the touch check for the destination, then the step.
    bool EventStep(int d, bool turnFirst);
    bool EventRandomStep();
    bool EventStepTowardPlayer();
    bool EventStepForward();

protected:
    bool RouteStep(int d) override;
    bool RouteRandomStep() override;
    bool RouteStepTowardPlayer() override;
    bool RouteStepForward() override;

private:
    // The runner of a parallel page is off the event while it runs; a page change meanwhile
    // replaces it afterwards.
    std::uint8_t RunnerOut = 0;
    std::uint8_t RunnersStale = 0;
    // Empties the runner list; a parallel page gets one fresh runner.
    void ReplaceRunners();
};

// What the main runner and the interpreter ask of map events and characters.
// A map event that asks to start: its commands (its request taken and its facing turned to the
// player unless it starts by itself), or null.
const std::vector<EventCommand>* TakeEventStartRequest(Game_Event& event);
// The active page's commands (null: no active page).
const std::vector<EventCommand>* ActivePageCommands(const Game_Event& event);
void RequestEventStart(Game_Event& event);
bool IsRunningRouteOverride(const Game_Character* character);
bool AnyCharacterRunsRouteOverride();
// Clears the override flag of the player, the party members and every map event.
void ClearAllRouteOverrides();

// ---- The player and the party ----

class Game_Player : public Game_Character {
public:
    std::uint8_t SteppedThisFrame = 0;
    // Every member takes the player's latest step instead of trailing.
    std::uint8_t MembersMoveTogether = 0;
    std::int32_t LatestDirection = 0;
    // Party positions 1 to 5.
    std::vector<Game_Character> PartyMembers;
    // Directions of the player's cell steps, newest first.
    std::vector<std::int32_t> StepHistory;
    // The player's per-frame pixel moves, newest first.
    std::vector<std::int32_t> PixelHistoryX;
    std::vector<std::int32_t> PixelHistoryY;
    std::uint8_t PixelMovedFlag = 0;
    // The player's cell changed during this frame's update.
    std::uint8_t ArrivedFlag = 0;
    // The event the player touched last; -1 none.
    std::int32_t LastTouchedEvent = -1;

    Game_Player();

    // Opacity back to 255.
    void Refresh() override;
    // One frame: the input phase and the update phase (twice per frame, or once with both).
    void UpdateFrame(int inputPhase, int updatePhase);
    void PlaceAndCenter(std::int32_t x, std::int32_t y);
    void CenterCamera(std::int32_t x, std::int32_t y);
    void GatherPartyMembers();
    void RecordPixelMove(std::int32_t dx, std::int32_t dy);
    // Starts events by trigger kind (mask[k] for kind k); true when any started.
    bool CheckTouchHere(const bool mask[5]);
    bool CheckDecisionAhead(const bool mask[5]);
    bool CheckTouchAt(std::int32_t x, std::int32_t y, int d);
    // Save section 4: the player, the party members, the step and pixel histories.
    bool WriteToSave(SaveDataStream& stream = g_SaveDataStream) const;
    bool ReadFromSave(SaveDataStream& stream = g_SaveDataStream);

protected:
    void OnStep(int direction) override;

private:
    // The input phase may start a step.
    bool InputAllowed() const;
    void InputSteps();
    void DecisionKeyChecks();
    void UpdatePhase();
    void UpdatePartyMembers();
    bool DecisionSearch(std::int32_t bx, std::int32_t by, bool withOffsets, const bool mask[5]);
};

extern Game_Player g_Player;

// Scrolls the camera after the player moved by (dx, dy) quarter pixels, unless the camera is
// locked: when the player stands beyond the follow threshold on the side it moved to.
void FollowPlayerCamera(const Game_Character& player, std::int64_t dx, std::int64_t dy);
