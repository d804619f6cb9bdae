#pragma once

// The current map: its file's contents, the tileset in use with its per-tile flags, its events
// and the parallel common-event runners, the loop mode, the camera with the scroll command, the
// map shake and the view tween; the passability questions of movement; save section 1.

#include "data/ByteStream.h"
#include "data/MapData.h"
#include "data/TilesetRecord.h"
#include "world/Characters.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class ParallelCommonRunner;
class Game_SystemState;

// Tileset images a map draws from: the base image and this many further ones (31 in use).
inline constexpr int MapTilesetImageCount = 32;
// Entries of the view tween: target x, start x, target y, start y, target zoom, start zoom,
// duration, time left, current x, current y, current zoom.
inline constexpr int MapViewTweenCount = 11;

// Flag bits of a tile.
enum TileFlag : std::int32_t {
    TileFlagBottom = 0x01, // or, with TileFlagQuarters, the lower-right quarter
    TileFlagLeft = 0x02,   // lower-left quarter
    TileFlagRight = 0x04,  // upper-right quarter
    TileFlagTop = 0x08,    // upper-left quarter
    TileFlagAllEdges = 0x0F,
    TileFlagAbove = 0x10,
    TileFlagQuarters = 0x20,
    TileFlagBush = 0x40,
    TileFlagCounter = 0x80,
    TileFlagMiddle = 0x100,
    TileFlagSeeBelow = 0x200,
};

class Game_MapState {
public:
    // Copy of the current map's tileset.
    TilesetRecord Tileset;
    // The map file's contents; its event definitions are in the same order as Events.
    MapData Map;
    // Row of the map in system database type 0; -1 no map.
    std::int32_t MapNumber = -1;
    // Top-left of the view (the camera) in quarter pixels.
    std::int32_t ScrollX = 0;
    std::int32_t ScrollY = 0;
    // The scroll command: directions (4 or 6; 8 or 2), quarter pixels left, speeds.
    std::int32_t ScrollDirectionX = 0;
    std::int32_t ScrollDirectionY = 0;
    std::int32_t ScrollLeftX = 0;
    std::int32_t ScrollLeftY = 0;
    std::int32_t ScrollSpeedX = 4;
    std::int32_t ScrollSpeedY = 4;
    // The tileset images in use: the base image, then the further ones.
    std::string TilesetBaseImage;
    std::array<std::string, MapTilesetImageCount> TilesetImages;
    // Set by variable writes: the next update refreshes all events.
    std::uint8_t RefreshRequested = 0;
    // Per tile-flag index: tag bytes, the flags in force and the tileset's own flags.
    std::vector<std::uint8_t> TileTags;
    std::vector<std::int32_t> TileFlags;
    std::vector<std::int32_t> TilesetTileFlags;
    std::vector<Game_Event> Events;
    // One per parallel common event; built by LoadMap when empty.
    std::vector<ParallelCommonRunner> ParallelRunners;
    std::int32_t FrameCounter = 0;
    std::uint8_t LoopHorizontal = 0;
    std::uint8_t LoopVertical = 0;
    // The map shake in pixels, and its state: strength, speed, time left, raw offset and
    // direction per axis.
    std::int32_t ShakeOffsetX = 0;
    std::int32_t ShakeOffsetY = 0;
    std::int32_t ShakeStrengthX = 0, ShakeSpeedX = 0, ShakeStrengthY = 0, ShakeSpeedY = 0;
    std::int32_t ShakeTimeLeftX = 0, ShakeTimeLeftY = 0;
    std::int32_t ShakeRawX = 0, ShakeRawY = 0;
    std::int32_t ShakeDirectionX = 1, ShakeDirectionY = 1;
    std::array<std::int32_t, MapViewTweenCount> ViewTween{0, 0, 0, 0, 100, 100, 0, 0, 0, 0, 100};
    // Filled by no operation; the save form carries it.
    std::vector<std::int32_t> ReservedList;

    // The tileset list ("TileSetData.dat").
    TilesetList Tilesets;
    std::int32_t ZoomPercent = 100;
    std::int32_t SecondViewMode = 0;
    // The tile layers are read again from the map file before the map's next update.
    std::uint8_t ReloadLayersRequest = 0;
    // The frame rebuilds the map's events (ReloadMapEvents) after a reset.
    std::uint8_t RebuildEventsRequest = 0;
    // The tiles or their flags changed: tile priorities and images are rebuilt by the frame.
    std::uint8_t TilesetChanged = 0;
    // The tileset changed: the characters' chip images are reloaded by the frame.
    std::uint8_t ChipReload = 0;
    // The first update after a saved game was loaded: pages keep the loaded characters' settings.
    std::uint8_t FirstUpdateAfterLoad = 0;
    // Raised whenever the events list is rebuilt or emptied (references into it are stale).
    std::uint32_t EventsGeneration = 0;

    Game_MapState();
    ~Game_MapState();
    Game_MapState(const Game_MapState& other);
    Game_MapState(Game_MapState&& other) noexcept;
    Game_MapState& operator=(const Game_MapState& other);
    Game_MapState& operator=(Game_MapState&& other) noexcept;

    std::int32_t GetWidth() const { return Map.Width; }
    std::int32_t GetHeight() const { return Map.Height; }

    // The map event with the id (found through the map's id-sorted definitions), or null.
    Game_Event* FindEvent(std::int32_t eventId);
    const Game_Event* FindEvent(std::int32_t eventId) const;

    void ClearRuntime();
    // Loads map n and builds its events; SceneIndex -1 when the map file cannot be read.
    void LoadMap(std::int32_t number);
    // Loads map n's file again and takes over its event definitions; SceneIndex -1 on failure.
    void ReloadMapEvents(std::int32_t number);
    // Reads map n's file again and takes its three tile layers.
    void ReloadMapLayers(std::int32_t number);
    // Takes tileset number n (images, flags, tags); false when there is no such tileset.
    bool ApplyTileset(std::int32_t number);

    std::int32_t TileFlagIndexAt(std::int32_t x, std::int32_t y, int layer) const;
    bool IsInsideMap(std::int32_t x, std::int32_t y) const;
    bool CanPassTileEdge(std::int32_t x, std::int32_t y, int d, std::int32_t stepSize) const;
    bool IsCellPassable(std::int32_t x, std::int32_t y) const;
    bool EventFreeAt(std::int32_t x, std::int32_t y) const;
    bool BushUnder(std::int32_t x, std::int32_t y) const;
    bool CounterNear(std::int32_t x, std::int32_t y) const;
    std::uint8_t TerrainTagAt(std::int32_t x, std::int32_t y) const;

    void StartScroll(std::int32_t dx, std::int32_t dy, std::int32_t speed);
    bool IsScrolling() const { return ScrollLeftX > 0 || ScrollLeftY > 0; }
    void StartMapShake(std::int32_t strength, std::int32_t speed, std::int32_t axis, std::int32_t frames);
    void StopMapShake();
    void StartViewTween(std::int32_t x, std::int32_t y, std::int32_t zoom, std::int32_t frames);
    void ScrollDown(std::int32_t n);
    void ScrollUp(std::int32_t n);
    void ScrollLeft(std::int32_t n);
    void ScrollRight(std::int32_t n);

    void RefreshAllEvents();
    // One frame of the map; duringReset is set by the reset handling of the frame.
    void UpdateFrame(int duringReset = 0);

    // Save section 1. The reader loads the map first when reload is 1 (the live map).
    bool WriteToSave(SaveDataStream& stream = g_SaveDataStream) const;
    bool WriteToSave(SaveDataStream& stream, const Game_SystemState& system) const;
    bool ReadFromSave(int reload, SaveDataStream& stream = g_SaveDataStream);

private:
    // The flags of a tile-flag index; false for an index outside the list.
    bool FlagsOf(std::int32_t index, std::int32_t& flags) const;
    void UpdateShakeAxis(std::int32_t strength, std::int32_t speed, std::int32_t& timeLeft, std::int32_t& raw,
                         std::int32_t& direction, std::int32_t& offset);
};

extern Game_MapState g_CurrentMap;

// Starts the current map's music and background sound.
void PlayMapSounds();
// Wraps a cell coordinate into 0 .. span - 1.
std::int32_t WrapCell(std::int32_t value, std::int32_t span);
