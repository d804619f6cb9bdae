// The map, system and player sections of a world that has run: captured, read back into fresh
// records and captured again, byte for byte; and a save written by the previous version of the
// player (a committed fixture) still loads.

#include "data/DataPaths.h"
#include "interpreter/SaveFiles.h"
#include "tools/gamejson/GameJson.h"

#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/data/SaveLayoutTestSupport.h"
#include "tests/engine/world/GameRunSupport.h"
#include "tests/engine/world/WorldTestSupport.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using namespace WorldTest;
using SaveLayout::ReaderOver;
using SaveLayout::Written;

class WorldSaveRoundTrip : public WorldFixture {};

std::vector<std::uint8_t> CaptureWorld(const Game_MapState& map, const Game_SystemState& system,
                                       const Game_Player& player) {
    std::vector<std::uint8_t> bytes = Written([&](SaveDataStream& s) { map.WriteToSave(s, system); });
    for (const auto& part : {Written([&](SaveDataStream& s) { system.WriteToSave(s); }),
                             Written([&](SaveDataStream& s) { player.WriteToSave(s); })})
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

TEST_F(WorldSaveRoundTrip, ARunWorldReadsBackToTheSameSections) {
    // A world that has moved: a wandering villager, an overridden event, the player with a party
    // following its trail and a pixel move, a tone change and a flash under way.
    PaintTile(1, 7, 7, TileFlagAllEdges);
    EventPageDef wander = Page("villager.png", 0, 1);
    wander.Route.Settings[3] = 0;
    wander.Route.Settings[5] = 1;
    wander.Route.Commands = {MoveCommand{3, {}, ""}, MoveCommand{0, {}, ""}, MoveCommand{25, {}, ""}};
    AddEvent(0, 4, 4, {wander});
    AddEvent(1, 9, 9, {Page("guard$.png")});
    Event(1).SetOverlayFile(2, "hat.png");
    Event(1).SetTween(128, 30);
    PageMoveRoute patrol;
    patrol.Settings[5] = 1;
    patrol.Commands = {MoveCommand{2, {}, ""}, MoveCommand{1, {}, ""}};
    Event(1).ApplyOverrideRoute(patrol);
    for (int i = 0; i < 5; ++i)
        g_Player.PartyMembers[static_cast<std::size_t>(i)].SetGraphicFile("member.png");
    PlaceCharacter(g_Player, 6, 6);
    g_Player.GatherPartyMembers();
    g_InputState.Direction8 = 3;
    for (int frame = 0; frame < 40; ++frame) {
        g_CurrentMap.UpdateFrame();
        g_Player.UpdateFrame(0, 1);
        g_Player.UpdateFrame(1, 0);
    }
    g_InputState.Direction8 = 0;
    g_Player.MoveByPixels(5, 3);
    g_SystemState.StartToneChange(-40, 20, 0, 50);
    g_SystemState.StartFlash(10, 10, 10, 8);
    g_SystemState.UpdateToneAndFlash();
    g_SystemState.PartyGraphics = {"a.png", "", "c.png"};
    ASSERT_GT(g_Player.CellX, 6);
    ASSERT_FALSE(g_Player.StepHistory.empty());

    const std::vector<std::uint8_t> first = CaptureWorld(g_CurrentMap, g_SystemState, g_Player);
    SaveDataStream reader = ReaderOver(first, 140);
    Game_MapState map;
    Game_SystemState system;
    Game_Player player;
    ASSERT_TRUE(map.ReadFromSave(0, reader));
    ASSERT_TRUE(system.ReadFromSave(reader));
    ASSERT_TRUE(player.ReadFromSave(reader));
    EXPECT_EQ(reader.Position, static_cast<std::int32_t>(first.size()));
    EXPECT_EQ(CaptureWorld(map, system, player), first);

    // What the sections carry comes back as it was.
    EXPECT_EQ(player.CellX, g_Player.CellX);
    EXPECT_EQ(player.PixelOffsetX, 5);
    EXPECT_EQ(player.PreciseX, g_Player.RestingPreciseX());
    EXPECT_EQ(player.PartyMembers[0].CellY, g_Player.PartyMembers[0].CellY);
    EXPECT_EQ(player.StepHistory, g_Player.StepHistory);
    ASSERT_EQ(map.Events.size(), 2u);
    EXPECT_EQ(map.Events[1].RouteOverrideActive, 1);
    EXPECT_EQ(map.Events[1].OverlayFiles, Event(1).OverlayFiles);
    EXPECT_EQ(map.Events[0].RoutePosition, Event(0).RoutePosition);
    EXPECT_EQ(system.ToneCurrent, g_SystemState.ToneCurrent);
    EXPECT_EQ(system.FlashTimeLeft, g_SystemState.FlashTimeLeft);
}

#if defined(ZOLK_SOURCE_DIR) && defined(ZOLK_SAMPLE_GAME)
TEST_F(WorldSaveRoundTrip, ASaveOfThePreviousPlayerStillLoads) {
    // The sample game's save after 120 rounds of its counter, written by the player before the
    // world was built; the reader takes the changeable database's definitions from the game.
    const std::filesystem::path path =
        std::filesystem::path(ZOLK_SOURCE_DIR) / "tests/engine/world/fixtures/sample_previous.sav";
    std::vector<std::uint8_t> bytes = TestSupport::ReadBytes(path);
    ASSERT_FALSE(bytes.empty());
    const TestSupport::TempFolder game("zolk-previous-save");
    GameRunSupport::BuildSampleGame(game.Path());
    const std::string savedFolder = g_DataFolder;
    const std::string savedPath = g_DataPath;
    g_DataFolder = g_DataPath = (game.Path() / "Data").string() + "/";

    Game_SaveState snapshot;
    SaveFileInfo info;
    EXPECT_EQ(ReadSaveFileBytes(bytes, snapshot, info, nullptr), SaveReadResult::Ok);
    EXPECT_EQ(snapshot.MapState.MapNumber, 0);
    EXPECT_EQ(snapshot.MapState.Events.size(), 4u);
    EXPECT_EQ(snapshot.Player.CellX, 18);
    EXPECT_EQ(snapshot.Player.CellY, 14);
    EXPECT_EQ(snapshot.Player.PartyMembers.size(), 5u);
    EXPECT_EQ(snapshot.VariableStore.IntGroups[0][0], 120);

    // A section cut short refuses the whole save.
    bytes.resize(bytes.size() / 2);
    Game_SaveState damaged;
    EXPECT_NE(ReadSaveFileBytes(bytes, damaged, info, nullptr), SaveReadResult::Ok);
    g_DataFolder = savedFolder;
    g_DataPath = savedPath;
}
#endif

} // namespace
