#pragma once

// Fixture of the world tests: the interpreter fixture's store and map, plus a small open map
// built in code (every cell passable until a test paints tiles), 32-pixel tiles, one tick per
// frame, a 640 x 480 screen, eight directions of input and chips, three-pattern chips, a fresh
// player, system and run-time state, and a fixed random seed. The globals are restored
// afterwards.

#include "core/EngineRandom.h"
#include "data/BasicGameInfo.h"
#include "frame/InputPolling.h"
#include "world/SystemState.h"

#include "tests/engine/interpreter/InterpreterTestSupport.h"

#include <memory>

namespace WorldTest {

using namespace InterpreterTest;

inline constexpr int SettingMoveDirections = 2;

class WorldFixture : public InterpreterFixture {
protected:
    void SetUp() override {
        InterpreterFixture::SetUp();
        saved_ = std::make_unique<Saved>();
        g_ChipSize = 32;
        g_ScreenWidth = 640;
        g_ScreenHeight = 480;
        g_WindowScale = 1;
        g_BasicGameInfo = BasicGameInfo();
        g_BasicGameInfo.Settings[SettingChipDirectionRows] = 8;
        g_BasicGameInfo.Settings[SettingMoveDirections] = 8;
        g_BasicGameInfo.Settings[SettingPatternCount] = 3;
        g_BasicGameInfo.Settings[SettingWholeTileSteps] = 0;
        g_BasicGameInfo.Value(ValueGameDataVersion) = 300;
        ResetAnimationWaitTable();
        g_SystemState = Game_SystemState();
        g_RuntimeState = Game_RuntimeState();
        g_RuntimeState.SceneIndex = 1;
        ResetEventRunner(g_MainEventRunner, 1);
        g_InputState = Game_InputState();
        MakeMap(20, 15);
        g_Player = Game_Player();
        EngineRandom(EngineRandomSetSeed, 12345);
    }
    void TearDown() override {
        saved_->Restore();
        ResetAnimationWaitTable();
        InterpreterFixture::TearDown();
    }

    // An open map of w × h tiles: every layer empty, 64 tile flags of 0.
    static void MakeMap(std::int32_t w, std::int32_t h) {
        g_CurrentMap.Map = MapData();
        g_CurrentMap.Map.Width = w;
        g_CurrentMap.Map.Height = h;
        SizeMapLayers(g_CurrentMap.Map, w, h);
        g_CurrentMap.MapNumber = 1;
        g_CurrentMap.TileFlags.assign(64, 0);
        g_CurrentMap.TilesetTileFlags = g_CurrentMap.TileFlags;
        g_CurrentMap.TileTags.assign(64, 0);
        g_CurrentMap.Events.clear();
        g_CurrentMap.LoopHorizontal = 0;
        g_CurrentMap.LoopVertical = 0;
        g_CurrentMap.ScrollX = 0;
        g_CurrentMap.ScrollY = 0;
        nextTile_ = 1;
    }
    // Paints tile (tx, ty) of the layer with a base tile of its own that carries the flags.
    static void PaintTile(int layer, std::int32_t tx, std::int32_t ty, std::int32_t flags) {
        const std::int32_t tile = nextTile_++;
        g_CurrentMap.TileFlags[static_cast<std::size_t>(tile + 32)] = flags;
        g_CurrentMap.Map.Layers[layer][static_cast<std::size_t>(tx)][static_cast<std::size_t>(ty)] = tile;
    }

    // A page showing a chip (graphic empty: an invisible event) with a trigger and move type.
    static EventPageDef Page(const std::string& graphic, int trigger = 0, int moveType = 0) {
        EventPageDef page;
        page.GraphicFile = graphic;
        page.Conditions.Trigger = static_cast<std::uint8_t>(trigger);
        page.Route.Settings[0] = static_cast<std::uint8_t>(moveType);
        page.Commands = {Cmd({-1})};
        return page;
    }
    // Adds map event id (ids in increasing order) at tile (tx, ty) with its pages; its index.
    static std::size_t AddEvent(std::int32_t id, std::int32_t tx, std::int32_t ty,
                                std::vector<EventPageDef> pages) {
        MapEventDef definition;
        definition.Id = id;
        definition.X = tx;
        definition.Y = ty;
        definition.Pages = std::move(pages);
        g_CurrentMap.Map.Events.push_back(definition);
        g_CurrentMap.Events.emplace_back(g_CurrentMap.MapNumber, definition);
        return g_CurrentMap.Events.size() - 1;
    }
    static Game_Event& Event(std::size_t index) { return g_CurrentMap.Events[index]; }

    static void PlaceCharacter(Game_Character& character, std::int32_t cellX, std::int32_t cellY) {
        character.CellX = cellX;
        character.CellY = cellY;
        character.PixelOffsetX = 0;
        character.PixelOffsetY = 0;
        character.SnapPreciseToCell();
    }
    // Runs the character's update until it rests in its cell (at most frames updates).
    static void Settle(Game_Character& character, int frames = 200) {
        for (int i = 0; i < frames && (character.UpdateMovingFlag() || character.IsJumping()); ++i)
            character.UpdateFrame();
    }

private:
    struct Saved {
        BasicGameInfo Info = g_BasicGameInfo;
        Game_Player Player = g_Player;
        Game_SystemState System = g_SystemState;
        Game_RuntimeState Runtime = g_RuntimeState;
        Game_EventRunner MainRunner = g_MainEventRunner;
        Game_InputState Input = g_InputState;
        Game_Database SystemDb = g_SystemDatabase;
        int Chip = g_ChipSize, Width = g_ScreenWidth, Height = g_ScreenHeight, Scale = g_WindowScale;
        std::uint32_t Seed = EngineRandom(EngineRandomCurrent, 0);
        void Restore() {
            g_BasicGameInfo = Info;
            g_Player = Player;
            g_SystemState = System;
            g_RuntimeState = Runtime;
            g_MainEventRunner = MainRunner;
            g_InputState = Input;
            g_SystemDatabase = SystemDb;
            g_ChipSize = Chip;
            g_ScreenWidth = Width;
            g_ScreenHeight = Height;
            g_WindowScale = Scale;
            EngineRandom(EngineRandomSetSeed, Seed);
        }
    };
    std::unique_ptr<Saved> saved_;
    static inline std::int32_t nextTile_ = 1;
};

} // namespace WorldTest
