// The commands that drive the world: character position and transfers (130), tile flags,
// tilesets and tile rectangles (240 to 242), the party (270), map shake and scroll (280, 281).

#include "tests/engine/world/WorldTestSupport.h"

namespace {

using namespace WorldTest;

class WorldCommands : public WorldFixture {
protected:
    // Runs one command on a runner of its own (map event 0 when asked) and returns its result.
    static bool Run(ReturningHandler handler, const EventCommand& command, std::int32_t mapEvent = -1) {
        runner_ = Game_EventRunner();
        runner_.MapId = g_CurrentMap.MapNumber;
        runner_.MapEventId = mapEvent;
        runner_.CurrentCommand = &command;
        return handler(runner_);
    }
    static inline Game_EventRunner runner_;
};

TEST_F(WorldCommands, ThePositionCommandPlacesOrRequestsATransfer) {
    // System database type 7, the position list: row 2 holds map 5 at tile (10, 7).
    g_SystemDatabase = Game_Database();
    g_SystemDatabase.Types.assign(8, DbTypeData{});
    g_SystemDatabase.Defs.assign(8, DbTypeDef{});
    DbTypeData& list = g_SystemDatabase.Types[7];
    list.ItemIds = {DbIntItemBase, DbIntItemBase + 1, DbIntItemBase + 2};
    list.Rows.assign(3, DbDataRow{});
    for (DbDataRow& row : list.Rows) row.Ints = {0, 0, 0};
    list.Rows[2].Ints = {5, 10, 7};
    g_SystemDatabase.Defs[7].DataNames.assign(3, std::string());
    g_SystemDatabase.Defs[7].ItemNames.assign(3, std::string());
    g_SystemDatabase.Defs[7].ItemDefaults.assign(3, 0);

    const struct {
        const char* Name;
        std::vector<std::int32_t> Ints;
        std::int32_t Variable;
        bool Pending;
        std::int32_t Map, X, Y;
    } cases[] = {
        {"player within the map", {130, -1, 3, 4, -1}, 0, true, 1, 6, 8},
        {"player from a variable", {130, V, 3, 4, 7}, -2, true, 1, 6, 8},
        {"nobody", {130, V, 3, 4, 7}, -1500, false, 0, 0, 0},
        {"position list", {130, -10001, 2, 0, 0}, 0, true, 5, 20, 14},
        {"half-tile cells", {130, -1, 7, 4, -1, 1}, 0, true, 1, 7, 4},
        {"another map", {130, -1, 1, 2, 3}, 0, true, 3, 2, 4},
    };
    for (const auto& c : cases) {
        g_RuntimeState.TransferPending = 0;
        g_RuntimeState.TransferMap = g_RuntimeState.TransferX = g_RuntimeState.TransferY = 0;
        Var(0) = c.Variable;
        EventCommand command = Cmd({});
        command.Ints = c.Ints;
        EXPECT_TRUE(Run(RunCharacterPositionCommand, command)) << c.Name;
        EXPECT_EQ(g_RuntimeState.TransferPending, c.Pending ? 1 : 0) << c.Name;
        EXPECT_EQ(g_RuntimeState.TransferMap, c.Map) << c.Name;
        EXPECT_EQ(g_RuntimeState.TransferX, c.X) << c.Name;
        EXPECT_EQ(g_RuntimeState.TransferY, c.Y) << c.Name;
        EXPECT_EQ(runner_.WaitFrames, c.Pending ? 1 : 0) << c.Name;
    }
    // A second transfer waits while one is pending.
    EventCommand again = Cmd({130, -1, 9, 9, -1});
    EXPECT_FALSE(Run(RunCharacterPositionCommand, again));
    EXPECT_EQ(g_RuntimeState.TransferX, 2);

    // A map event is placed at once; outside the map it is reported and kept on the last tile.
    const std::size_t event = AddEvent(0, 1, 1, {Page("chip.png")});
    EXPECT_TRUE(Run(RunCharacterPositionCommand, Cmd({130, 0, 3, 4})));
    EXPECT_EQ(std::make_pair(Event(event).CellX, Event(event).CellY), std::make_pair(6, 8));
    EXPECT_TRUE(Run(RunCharacterPositionCommand, Cmd({130, -2, 25, 4}), 0));
    EXPECT_EQ(Event(event).CellX, 38);
    ASSERT_EQ(g_Reports.size(), 1u);
}

TEST_F(WorldCommands, TileCommandsChangeFlagsTilesetsAndTiles) {
    // 240: one tile's flags (a number outside the list changes nothing but still asks for the
    // refresh); -1,000,000 puts the tileset's flags back.
    EXPECT_TRUE(Run(RunTileFlagCommand, Cmd({240, 3, 0x0F})));
    EXPECT_EQ(g_CurrentMap.TileFlags[3], 0x0F);
    g_CurrentMap.TilesetChanged = 0;
    EXPECT_TRUE(Run(RunTileFlagCommand, Cmd({240, 40, 0x0F})));
    EXPECT_EQ(g_CurrentMap.TileFlags, [] {
        std::vector<std::int32_t> flags(64, 0);
        flags[3] = 0x0F;
        return flags;
    }());
    EXPECT_EQ(g_CurrentMap.TilesetChanged, 1);
    EXPECT_TRUE(Run(RunTileFlagCommand, Cmd({240, -1000000, 0})));
    EXPECT_EQ(g_CurrentMap.TileFlags, g_CurrentMap.TilesetTileFlags);

    // 241: a tileset number equal to the count does nothing; a listed one replaces flags and tags.
    g_CurrentMap.Tilesets.assign(2, TilesetRecord{});
    g_CurrentMap.Tilesets[1].Flags.assign(40, 7);
    g_CurrentMap.Tilesets[1].ImageNames[0] = "MapChip/second.png";
    EXPECT_TRUE(Run(RunTilesetChangeCommand, Cmd({241, 2})));
    EXPECT_EQ(g_CurrentMap.TileFlags.size(), 64u);
    EXPECT_TRUE(Run(RunTilesetChangeCommand, Cmd({241, 1})));
    EXPECT_EQ(g_CurrentMap.TileFlags, std::vector<std::int32_t>(40, 7));
    EXPECT_EQ(g_CurrentMap.TilesetTileFlags, g_CurrentMap.TileFlags);
    EXPECT_EQ(g_CurrentMap.TilesetBaseImage, "MapChip/second.png");
    EXPECT_EQ(g_CurrentMap.ChipReload, 1);
}

TEST_F(WorldCommands, PaintedAutotilesCloseTheirEdges) {
    // Autotile 3 (tile-flag index 2) over 3 × 3 tiles, a single tile and a corner of the map.
    auto tile = [](int layer, int x, int y) {
        return g_CurrentMap.Map.Layers[layer][static_cast<std::size_t>(x)][static_cast<std::size_t>(y)];
    };
    EXPECT_TRUE(Run(RunTileRectangleCommand, Cmd({242, 1, 5, 5, 3, 3, 2})));
    EXPECT_EQ(tile(0, 6, 6), 304444);
    EXPECT_EQ(tile(0, 5, 5), 300214);
    EXPECT_EQ(tile(0, 7, 7), 304120);
    EXPECT_TRUE(Run(RunTileRectangleCommand, Cmd({242, 1, 12, 3, 1, 1, 2})));
    EXPECT_EQ(tile(0, 12, 3), 300000);
    EXPECT_TRUE(Run(RunTileRectangleCommand, Cmd({242, 1, 0, 0, 1, 1, 2})));
    EXPECT_EQ(tile(0, 0, 0), 304120);
    // A base tile (number 8: index 32, tile 0) five wide at x = W - 2 paints two columns.
    EXPECT_TRUE(Run(RunTileRectangleCommand, Cmd({242, 2, 18, 0, 5, 1, 8})));
    EXPECT_EQ(tile(1, 17, 0), MapEmptyTile);
    EXPECT_EQ(tile(1, 18, 0), 0);
    EXPECT_EQ(tile(1, 19, 0), 0);
    // Outside the map or the flag list nothing is painted.
    EXPECT_TRUE(Run(RunTileRectangleCommand, Cmd({242, 3, 20, 0, 1, 1, 2})));
    EXPECT_TRUE(Run(RunTileRectangleCommand, Cmd({242, 4, 0, 0, 1, 1, 2})));
    EXPECT_EQ(tile(2, 19, 0), MapEmptyTile);
    // The quarter patterns by themselves.
    EXPECT_EQ(AutotileQuarterPattern(true, true, true), 4);
    EXPECT_EQ(AutotileQuarterPattern(true, true, false), 3);
    EXPECT_EQ(AutotileQuarterPattern(false, true, true), 2);
    EXPECT_EQ(AutotileQuarterPattern(true, false, true), 1);
    EXPECT_EQ(AutotileQuarterPattern(false, false, true), 0);
}

TEST_F(WorldCommands, ThePartyCommandMovesGraphicsBetweenPlaces) {
    auto setPlaces = [](std::vector<std::string> names) {
        g_Player.SetGraphicFile(names[0]);
        for (std::size_t i = 1; i < names.size(); ++i) g_Player.PartyMembers[i - 1].SetGraphicFile(names[i]);
    };
    auto places = [] {
        std::vector<std::string> names{g_Player.GraphicFile};
        for (const Game_Character& member : g_Player.PartyMembers) names.push_back(member.GraphicFile);
        return names;
    };
    const struct {
        const char* Name;
        std::vector<std::int32_t> Ints;
        std::vector<std::string> Before, After;
    } cases[] = {
        {"insert", {270, 1, 2}, {"A", "B", "C", "D", "E", "F"}, {"A", "N", "B", "C", "D", "E"}},
        {"insert last", {270, 1, 6}, {"A", "B", "C", "D", "E", "F"}, {"A", "B", "C", "D", "E", "N"}},
        {"remove", {270, 0, 3}, {"A", "B", "C", "D", "E", "F"}, {"A", "B", "", "D", "E", "F"}},
        {"remove by name", {270, 3}, {"N", "B", "N", "D", "", "N"}, {"", "B", "", "D", "", ""}},
        {"pack", {270, 4}, {"A", "", "B", "C", "", ""}, {"A", "B", "C", "", "", ""}},
        {"place 0", {270, 2, 0}, {"A", "B", "C", "D", "E", "F"}, {"A", "B", "C", "D", "E", "F"}},
        {"place 7", {270, 2, 7}, {"A", "B", "C", "D", "E", "F"}, {"A", "B", "C", "D", "E", "F"}},
    };
    for (const auto& c : cases) {
        g_Reports.clear();
        setPlaces(c.Before);
        EventCommand command = Cmd({}, 0, {"N"});
        command.Ints = c.Ints;
        EXPECT_TRUE(Run(RunPartyCommand, command));
        EXPECT_EQ(places(), c.After) << c.Name;
        EXPECT_EQ(g_Reports.size(), c.Ints.size() > 2 && (c.Ints[2] == 0 || c.Ints[2] == 7) ? 1u : 0u)
            << c.Name;
    }
    // Saved graphics come back on another map; the follow switch and moving together.
    setPlaces({"A", "B", "C", "D", "E", "F"});
    EXPECT_TRUE(Run(RunPartyCommand, Cmd({270, 4 | (7 << 4)})));
    setPlaces({"", "", "", "", "", ""});
    EXPECT_TRUE(Run(RunPartyCommand, Cmd({270, 4 | (8 << 4)})));
    EXPECT_EQ(places(), (std::vector<std::string>{"A", "B", "C", "D", "E", "F"}));
    EXPECT_TRUE(Run(RunPartyCommand, Cmd({270, 4 | (10 << 4)})));
    EXPECT_EQ(g_SystemState.PartyFollow, 0);
    EXPECT_TRUE(Run(RunPartyCommand, Cmd({270, 4 | (3 << 4)})));
    EXPECT_EQ(g_Player.MembersMoveTogether, 1);
}

TEST_F(WorldCommands, ShakeAndScrollMoveTheView) {
    // 281 action 0: tiles or pixels, four quarter pixels each.
    const struct {
        std::int32_t Flags;
        std::int32_t LeftX, LeftY, DirectionX, DirectionY;
    } scrolls[] = {{0, 384, 256, 6, 8}, {0x200, 12, 8, 6, 8}};
    for (const auto& s : scrolls) {
        EXPECT_TRUE(Run(RunMapScrollCommand, Cmd({281, s.Flags | 0x100, 3, -2})));
        EXPECT_EQ(g_CurrentMap.ScrollLeftX, s.LeftX);
        EXPECT_EQ(g_CurrentMap.ScrollLeftY, s.LeftY);
        EXPECT_EQ(g_CurrentMap.ScrollDirectionX, s.DirectionX);
        EXPECT_EQ(g_CurrentMap.ScrollDirectionY, s.DirectionY);
        EXPECT_TRUE(runner_.ScrollWaitFlag);
    }
    // StartScroll(-400, 0, 3): 16 quarter pixels a frame for 25 frames.
    g_CurrentMap.LoopHorizontal = 1;
    g_CurrentMap.StartScroll(-400, 0, 3);
    EXPECT_EQ(g_CurrentMap.ScrollSpeedX, 16);
    int frames = 0;
    while (g_CurrentMap.IsScrolling() && frames < 100) {
        g_CurrentMap.UpdateFrame();
        ++frames;
    }
    EXPECT_EQ(frames, 25);
    EXPECT_EQ(g_CurrentMap.ScrollX, 20 * 32 * 4 - 400);

    // Action 1 centres the player; a map that does not loop stops at its edge.
    MakeMap(40, 15);
    PlaceCharacter(g_Player, 78, 0);
    EXPECT_TRUE(Run(RunMapScrollCommand, Cmd({281, 1 | (8 << 4)})));
    EXPECT_EQ(g_CurrentMap.ScrollLeftX, (40 * 32 - 640) * 4);
    g_CurrentMap.LoopHorizontal = 1;
    EXPECT_TRUE(Run(RunMapScrollCommand, Cmd({281, 1 | (8 << 4)})));
    EXPECT_EQ(g_CurrentMap.ScrollLeftX, 2 * (79 * 32 - 640));
    EXPECT_TRUE(Run(RunMapScrollCommand, Cmd({281, 2})));
    EXPECT_EQ(g_SystemState.CameraFollowOff, 1);

    // 280: axis 3 does nothing, axis 2 stops both; a shake of 100,000 frames never ends.
    EXPECT_TRUE(Run(RunMapShakeCommand, Cmd({280, 0x011, 99999})));
    EXPECT_TRUE(Run(RunMapShakeCommand, Cmd({280, 0x111, 10})));
    EXPECT_TRUE(Run(RunMapShakeCommand, Cmd({280, 0x322, 10})));
    EXPECT_EQ(g_CurrentMap.ShakeTimeLeftY, 100000);
    EXPECT_EQ(g_CurrentMap.ShakeTimeLeftX, 11);
    for (int i = 0; i < 50; ++i) g_CurrentMap.UpdateFrame();
    EXPECT_EQ(g_CurrentMap.ShakeTimeLeftY, 100000);
    EXPECT_EQ(g_CurrentMap.ShakeTimeLeftX, 0);
    EXPECT_TRUE(Run(RunMapShakeCommand, Cmd({280, 0x2FF, 10})));
    EXPECT_EQ(g_CurrentMap.ShakeTimeLeftY, 0);
}

TEST_F(WorldCommands, OldTileNumbersConvert) {
    g_BasicGameInfo.Utf8Flag = 0;
    const struct {
        std::int32_t Value, Direction, Result;
    } cases[] = {{20, -1, -1}, {40, -1, 24}, {40, 1, 56}, {5, 1, 5}, {40, 0, 40}};
    for (const auto& c : cases) EXPECT_EQ(ConvertOldTileIndex(c.Value, c.Direction), c.Result) << c.Value;
    g_BasicGameInfo.Utf8Flag = 1;
    EXPECT_EQ(ConvertOldTileIndex(40, 1), 40);
}

} // namespace
