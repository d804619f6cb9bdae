#pragma once

// The map, its characters and the screen state as the frame and the game data see them: the
// character record with the player, the party and the map events, the current map, the unsaved
// run-time state, the map view's layers and sprites, and the window hooks of start-up.
//
// Stand-in until the map, characters and screen effects subsystem exists: records carry the
// fields the frame and the data layer read and write; movement has no passability, and drawing,
// image loading and sound do nothing.

#include "data/ByteStream.h"
#include "data/MapData.h"
#include "data/TilesetRecord.h"
#include "interpreter/InterpreterServices.h"

#include "platform/win32/Win32.h"
#include "platform/win32/Win32Window.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class ParallelCommonRunner;
class Game_CharacterSprite;
class Game_SystemState;

// ---- Characters ----

// Everything that stands and moves on the map: the player, the party members, the map events.
//
// Positions come in three resolutions: the cell (half tiles: a character at cell (x, y) stands on
// tile (x / 2, y / 2)), the pixel offset inside the cell, and the precise drawing position in
// quarter pixels. The "precise position" of the information ids (fields 0 to 3 of 9,100,000 +
// and 9,180,000 +) is the cell position, CellX and CellY.
class Game_Character {
public:
    std::string GraphicFile;
    // Map event id; -2 the player, -3 to -7 the party members.
    std::int32_t Id = -2;
    // Position in half-tile cells.
    std::int32_t CellX = 0;
    std::int32_t CellY = 0;
    // Drawing position in quarter pixels: at rest, cell × chip size × 2 + pixel offset × 4.
    std::int32_t PreciseX = 0;
    std::int32_t PreciseY = 0;
    std::int32_t TileGraphic = -1;
    std::int16_t Opacity = 255;
    std::int16_t BlendMode = 0;
    // Numeric-keypad direction (2 down, 4 left, 6 right, 8 up, 1/3/7/9 diagonals).
    std::int16_t Direction = 2;
    // Animation pattern shown (2 to start with five-pattern chips).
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
    // Autonomous movement kind of an event page.
    std::int16_t MoveType = 0;
    // 0 to 6: indexes of the speed tables and of the animation wait table.
    std::int16_t MoveSpeed = 3;
    std::int16_t AnimationSpeed = 2;
    std::int16_t MoveFrequency = 6;
    // Pattern the animation cycle is built around.
    std::int16_t CycleBasePattern = 0;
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
    // Map events: erased, no page is active.
    std::uint8_t Erased = 0;
    std::uint8_t IsPartyMember = 0;
    std::uint8_t Moving = 0;
    // Pixels the sprite is drawn above its position.
    std::int32_t HeightOffset = 0;
    // Filled by no operation; the save form carries it.
    std::vector<std::int32_t> ReservedList;
    // Colour pulse: packed colour, period, counter, mode.
    std::array<std::int32_t, 4> ColourPulse{};
    // Small settings bytes; entry 0 is the shadow number. One entry from construction.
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
    // Displacement inside the cell in pixels, 0 <= offset < chip size / 2.
    std::int32_t PixelOffsetX = 0;
    std::int32_t PixelOffsetY = 0;
    // A sprite of the map view is bound to this character.
    std::uint8_t SpriteBound = 0;

    Game_Character();
    virtual ~Game_Character() = default;
    Game_Character(const Game_Character&) = default;
    Game_Character(Game_Character&&) = default;
    Game_Character& operator=(const Game_Character&) = default;
    Game_Character& operator=(Game_Character&&) = default;

    // Takes the settings of the game's basic settings: eight-direction chips, the step size and
    // the stand and cycle patterns of the pattern count.
    void ApplyGameSettings();

    // Nothing for a plain character; the player and map events override it.
    virtual void Refresh();

    // Moves by pixels, carrying the pixel offsets into the cell position.
    void MoveByPixels(std::int32_t dx, std::int32_t dy);
    // Stores the name and derives the chip variant.
    void SetGraphicFile(const std::string& name);
    // Overlay n (clamped to 1 to 5) takes the name; the list grows to n entries and loses its
    // trailing empty entries.
    void SetOverlayFile(std::int32_t n, const std::string& name);
    // Recomputes and returns the moving flag: the precise position differs from the resting one.
    bool UpdateMovingFlag();
    // Places the character at cell (x, y) and refreshes its position state (map transfer).
    void TransferTo(std::int32_t x, std::int32_t y);
    // Places the character at (x, y) in tiles (unit 0) or cells (unit 1); a position outside the
    // current map is reported and clamped to its last tile.
    void PlaceAt(std::int32_t x, std::int32_t y, int unit);

    // Entry 0 of the info bytes, 0 when the list is empty.
    std::int32_t ShadowNumber() const { return InfoBytes.empty() ? 0 : InfoBytes[0]; }
    // The resting precise position of the current cell and pixel offsets.
    void SnapPreciseToCell();

    // The character in its save form (map events, the player and the party members). The reader
    // takes the fields of later versions only from saves of those versions; false (with the
    // stream's read-past-end flag set) at the first field the data cannot hold.
    bool WriteToSave(SaveDataStream& stream = g_SaveDataStream) const;
    bool ReadFromSave(SaveDataStream& stream = g_SaveDataStream);
};

// One map event: a character built from a MapEventDef with its own runner for parallel pages.
class Game_Event : public Game_Character {
public:
    std::string Name;
    // The runner of the event's page while it runs in parallel.
    Game_EventRunner Runner;

    Game_Event() = default;
    explicit Game_Event(const MapEventDef& definition);

    // Picks and applies the active page.
    void Refresh() override;
};

inline constexpr int PartyMemberCount = 5;

class Game_Player : public Game_Character {
public:
    // Set by every cell step of the player.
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
    // The event the player touched last; -1 none.
    std::int32_t LastTouchedEvent = -1;

    Game_Player();

    // Opacity back to 255.
    void Refresh() override;
    // Puts the party members on the player's position.
    void GatherPartyMembers();
    // One frame of the player (called twice per frame, or once with (1, 1) for old game data).
    void UpdateFrame(int a, int b);
    // Save section 4: the player, the party members, the step and pixel histories.
    bool WriteToSave(SaveDataStream& stream = g_SaveDataStream) const;
    bool ReadFromSave(SaveDataStream& stream = g_SaveDataStream);
};

extern Game_Player g_Player;

// ---- The current map ----

// Tileset images a map draws from: the base image and this many further ones.
inline constexpr int MapTilesetImageCount = 32;
// Entries of the view tween: target x, start x, target y, start y, target zoom, start zoom,
// duration, time left, current x, current y, current zoom.
inline constexpr int MapViewTweenCount = 11;

class Game_MapState {
public:
    // The map file's contents; its event definitions are in the same order as Events.
    MapData Map;
    // Row of the map in system database type 0; -1 no map.
    std::int32_t MapNumber = -1;
    // Top-left of the view (the camera) in quarter pixels.
    std::int32_t ScrollX = 0;
    std::int32_t ScrollY = 0;
    // The tileset images in use: the base image, then the further ones.
    std::string TilesetBaseImage;
    std::array<std::string, MapTilesetImageCount> TilesetImages;
    std::uint8_t RefreshRequested = 0;
    // Passability and drawing flags per tile-flag index.
    std::vector<std::int32_t> TileFlags;
    std::vector<Game_Event> Events;
    // One per parallel common event; built by LoadMap when empty.
    std::vector<ParallelCommonRunner> ParallelRunners;
    std::uint8_t LoopHorizontal = 0;
    std::uint8_t LoopVertical = 0;
    // The tileset list ("TileSetData.dat").
    TilesetList Tilesets;
    std::int32_t ZoomPercent = 100;
    std::int32_t SecondViewMode = 0;
    // The view tween (MapViewTweenCount entries; zooms in percent).
    std::array<std::int32_t, MapViewTweenCount> ViewTween{0, 0, 0, 0, 100, 100, 0, 0, 0, 0, 100};
    // Filled by no operation; the save form carries it.
    std::vector<std::int32_t> ReservedList;
    // The tile layers are read again from the map file before the map's next update (a save
    // that did not store them).
    std::uint8_t ReloadLayersRequest = 0;
    // The frame rebuilds the map's events (ReloadMapEvents) after a reset.
    std::uint8_t RebuildEventsRequest = 0;
    // The tileset changed: tile priorities and images are rebuilt by the frame.
    std::uint8_t TilesetChanged = 0;
    // The characters' chip images are reloaded by the frame.
    std::uint8_t ChipReload = 0;

    Game_MapState();
    ~Game_MapState();
    Game_MapState(const Game_MapState& other);
    Game_MapState(Game_MapState&& other) noexcept;
    Game_MapState& operator=(const Game_MapState& other);
    Game_MapState& operator=(Game_MapState&& other) noexcept;

    std::int32_t GetWidth() const { return Map.Width; }
    std::int32_t GetHeight() const { return Map.Height; }

    // The map event with the id (FindMapEventIndex on the map's definitions), or null.
    Game_Event* FindEvent(std::int32_t eventId);

    // Resets the run-time part and empties the events and the parallel runners.
    void ClearRuntime();
    // Loads map n and builds its events; SceneIndex -1 when the map file cannot be read.
    void LoadMap(std::int32_t number);
    // Loads map n's file again and takes over its event definitions; SceneIndex -1 on failure.
    void ReloadMapEvents(std::int32_t number);
    // Refresh on every map event and every parallel runner.
    void RefreshAllEvents();
    // One frame of the map; duringReset is set by the reset handling of the frame.
    void UpdateFrame(int duringReset = 0);
    // Save section 1: the map number, camera, tiles (none when system's value 127 is set),
    // tileset images, tile flags, events, view tween and reserved list. The reader loads the
    // map first when reload is 1 (the live map).
    bool WriteToSave(SaveDataStream& stream = g_SaveDataStream) const;
    bool WriteToSave(SaveDataStream& stream, const Game_SystemState& system) const;
    bool ReadFromSave(int reload, SaveDataStream& stream = g_SaveDataStream);
};

extern Game_MapState g_CurrentMap;

// Starts the current map's music and background sound.
void PlayMapSounds();

// ---- The run-time state (never saved) ----

inline constexpr int ChoiceTextCount = 10;
inline constexpr int FileSoundKindCount = 3;

class Game_RuntimeState {
public:
    // 1 game scene, 0 back to title processing, -1 quit.
    std::int32_t SceneIndex = 0;
    // Text of the message shown (empty: no message).
    std::string MessageText;
    // The message window was showing at the start of the frame's update (system value 12).
    std::int32_t MessageShowing = 0;
    // The last message's text, kept after its window closes (system string 25).
    std::string LastMessageText;
    // The runner that waits for the message window: kind 1 while one waits, -1 none.
    std::int32_t MessageWaiterKind = -1;
    Game_EventRunner* MessageWaiter = nullptr;
    // Frames before the message's text starts typing (the message delay setting).
    std::int32_t MessageDisplayDelay = 0;
    // The message window closes at its next update (close-message command).
    std::uint8_t MessageCloseRequest = 0;
    // A choice is shown with the message; set by the choice window when it closes.
    std::uint8_t MessageWithChoice = 0;
    std::uint8_t CloseWithChoice = 0;
    // Read by the choice window (choice-window flag command).
    std::uint8_t ChoiceFlag = 0;
    // The message's text is all shown (read by the choice window).
    std::uint8_t MessageAllShown = 0;
    // Cursor of the open choice (0, 1, 2 ...), -1 when no choice is open.
    std::int32_t ChoiceCursor = -1;
    // Texts of choices 1 to 10.
    std::array<std::string, ChoiceTextCount> ChoiceTexts;
    // Common event reserved for the main runner; -1 none.
    std::int32_t ReservedEvent = -1;
    // A message or choice window is open.
    std::uint8_t WindowOpen = 0;
    // Pending map transfer.
    std::uint8_t TransferPending = 0;
    std::int32_t TransferMap = 0;
    std::int32_t TransferX = 0;
    std::int32_t TransferY = 0;
    std::int32_t TransferDirection = 0;
    // The frame draws nothing until the prepared transition starts.
    std::uint8_t ScreenFrozen = 0;
    std::uint8_t TransitionRunning = 0;
    std::int32_t TransitionFrames = 20;
    // The cursor lock: 0 free, 1 confined to the window.
    std::int32_t CursorClipMode = 1;
    // While not 0, F9 toggles the cursor lock.
    std::int32_t CursorLockKeyEnabled = 0;
    std::int32_t WindowFocused = 0;
    // Clock: 1 UTC, otherwise local time; offset in seconds added to the current time.
    std::int32_t ClockTimeZone = 0;
    std::int32_t ClockOffset = 0;
    // Status code of the last download's response; -1 until one arrives.
    std::int32_t DownloadStatusCode = -1;
    // Text of the last error report.
    std::string LastErrorText;
    // The panorama and fog image names changed: the layers reload them.
    std::uint8_t PanoramaReload = 0;
    std::uint8_t FogReload = 0;
    // A character's graphic changed this frame: the sprites reload their images.
    std::uint8_t CharacterGraphicsChanged = 0;
    // Title-bar display state; -10 forces a refresh.
    std::int32_t TitleBarState = 0;
    // Copies of the playing BGM and BGS volume percentages used by the sound control.
    std::int32_t BgmVolume = 100;
    std::int32_t BgsVolume = 100;
    // The MIDI BGM was paused because its volume is 0.
    std::int32_t MidiPaused = 0;
    // Volume of the latest sound played by file name.
    std::int32_t LastFileSoundVolume = 100;
    // Sounds played by file name: per kind (BGM, BGS, SE) the first of the ten rows appended to
    // system database types 1 to 3, and the cursor among them.
    std::array<std::int32_t, FileSoundKindCount> FileSoundFirstSlot{0, 0, 0};
    std::array<std::int32_t, FileSoundKindCount> FileSoundCursor{0, 0, 0};

    // -1 re-applies the stored lock, 0 frees the mouse cursor, 1 confines it; stores the mode.
    void ApplyCursorClip(std::int32_t mode);
    // Registers the runner that waits for the message window (kind 1), or none (-1, null).
    void SetMessageWaiter(std::int32_t kind, Game_EventRunner* runner);
    // Lets the registered runner go on (kind 1).
    void ReleaseMessageWaiter();
    void DrawHeldScreen();
    void DrawTransition();
    // Recreates the two full-screen work graphs of transitions and the held screen.
    void RecreateWorkScreens();
    void SetTransitionImage(std::int32_t number, std::int32_t frames, int waitFlag);
    // Per-frame transition timers.
    void UpdateFrame();
};

extern Game_RuntimeState g_RuntimeState;

// ---- Map view ----

class Game_CharacterSprite {
public:
    Game_Character* Character = nullptr;

    explicit Game_CharacterSprite(Game_Character* character);
    void Draw();
    void LoadChip();
};

class Game_TilemapRenderer {
public:
    // Depth the last row drawn reached (for the draw order of the characters).
    std::int32_t DrawDepth = 0;

    void BuildTilePriorities();
    // Draws tile layer 0, 1 or 2: the whole layer (row -1) or one row.
    void DrawLayer(int layer, int row);
    void LoadTilesetImages();
};

class Game_PanoramaLayer {
public:
    void Draw();
    void Scroll();
    // Reloads the image and speeds from system database type 13 entry n (-2: the stored name).
    void SetupFromDatabase(std::int32_t n);
};

class Game_FogLayer {
public:
    void Draw();
    void Scroll();
    void SetupFromDatabase(std::int32_t n);
};

// Where the scene host keeps the panorama and fog layers of the current map view (null while
// none exists).
extern Game_PanoramaLayer* g_PanoramaLayer;
extern Game_FogLayer* g_FogLayer;

// Images split into grids, kept by file name.
class Game_ImageGridRegistry {
public:
    std::vector<std::string> Names;
};
extern Game_ImageGridRegistry g_ImageGridRegistry;
// Deletes every graph of every registered image grid.
void FreeAllImageGrids();
// A system image (window skins, cursors): its whole image's graph handle, -1 for an empty name or
// an image that cannot be loaded (reported unless quiet). With a list and more than one column or
// row, the list receives the whole image and then the cells row by row.
std::int32_t LoadSystemImage(std::vector<std::int32_t>* list, bool quiet, const std::string& name,
                             std::int32_t columns, std::int32_t rows);
// Reloads every image grid from its file (discardFlag 1 deletes the existing images first).
void ReloadAllImageGrids(int discardFlag);

class Game_MaskScreens {
public:
    // Deletes the loaded mask images and clears the mask screen.
    void ReleaseAll();
};
extern Game_MaskScreens g_MaskScreens;

// ---- Window hooks of start-up ----

// 1 while the main window is maximised, as recorded by TrackWindowMaximised.
extern int g_WindowMaximised;

// The window-message hook: WM_SYSCOMMAND with SC_RESTORE clears g_WindowMaximised and with
// SC_MAXIMIZE sets it; always 0, so that the window's own handling goes on.
Win32::LRESULT TrackWindowMaximised(Win32::HWND window, Win32::UINT message, Win32::WPARAM wParam,
                                    Win32::LPARAM lParam);

// The monitor rectangles collected at start-up.
inline constexpr int MonitorRectLimit = 32;
struct MonitorRectList {
    Win32::RECT Rects[MonitorRectLimit] = {};
    int Count = 0;
};
// The monitor-enumeration callback: appends the rectangle to the MonitorRectList that data
// points to while it has room; always 1, so that the enumeration goes on.
Win32::BOOL CollectMonitorRect(Win32::HMONITOR monitor, Win32::HDC dc, Win32::RECT* rect, Win32::LPARAM data);

// ---- Frame services not built yet (function keys, title bar): stand-ins that do nothing, for
// the scene host and the error reporter ----
// Stands for the function-key handling of a frame (F1 to F12).
void HandleFunctionKeys(int flag);
// Stands for the title bar's per-frame update.
void UpdateTitleBar();
