// Games run by the real player, headless. In a game built with zolk-gamebuild, scripted input
// holds the right key: the player walks onto a touch event that transfers it to a second map,
// walks on to an event that sets a variable and saves, and the save holds the variable and the
// position the script led to. A pad that connects after the game started walks the same way with
// its stick at 27 %, past the dead zone the game set for pad 1, whatever pads come and go. In the
// sample game the villagers walk their routes: the save it makes after 120 rounds of its frame
// counter holds a villager away from where the map placed it.

#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/world/GameRunSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

using GameRunSupport::ReadSave;
using TestSupport::ReadText;

// Two open maps. On map 0 an invisible player-touch event at tile (6, 7) transfers the player to
// map 1, tile (3, 2); there one at tile (9, 2) sets V0 to 77, saves to slot 1 and ends the game.
std::string WalkingGame() {
    using GameRunSupport::EventPage;
    using GameRunSupport::Json;
    using GameRunSupport::MapEvent;
    const Json transfer = Json::parse(R"([{"Ints": [130, -1, 3, 2, 1]}, {"Ints": [-1]}])");
    const Json saveAndEnd =
        Json::parse(R"([{"Ints": [121, 2000000, 77, 0, 0]}, {"Ints": [220, 0, 1]}, {"Ints": [175]}])");
    return GameRunSupport::MinimalGameDescription(
               {.Title = "Walking",
                .Maps = {{.Name = "West", .Events = {MapEvent(0, "Gate", 6, 7, {EventPage(3, transfer)})}},
                         {.Name = "East",
                          .Events = {MapEvent(0, "Chest", 9, 2, {EventPage(3, saveAndEnd)})}}}})
        .dump();
}

#if defined(ZOLK_PLAYER) && defined(ZOLK_GAMEBUILD_TOOL)

// A fresh copy of the walking game in the folder given: built once per process, copied for each run.
fs::path CopyOfWalkingGame(const TestSupport::TempFolder& temp) {
    static const TestSupport::TempFolder built("zolk-walking-built");
    static const bool ok = GameRunSupport::BuildGameWithTool(WalkingGame(), built.Path()) == 0;
    if (!ok) return {};
    fs::copy(built.Path() / "game", temp.Path() / "game", fs::copy_options::recursive);
    return temp.Path() / "game";
}

// Runs a fresh copy of the walking game with the input script given: the hero must reach the chest
// on the second map, which saves the variable it sets and the hero's place there.
void ExpectTheScriptWalksToTheChest(const char* folder, const char* script) {
    const TestSupport::TempFolder temp(folder);
    const fs::path game = CopyOfWalkingGame(temp);
    ASSERT_FALSE(game.empty());
    TestSupport::WriteText(game / "input.txt", script);
    const int status = GameRunSupport::RunPlayer(game, "ZOLK_UNPACED=1 ZOLK_INPUT_SCRIPT=input.txt");
    EXPECT_EQ(status, 0) << ReadText(game / "output.txt");
    Game_SaveState snapshot;
    ASSERT_TRUE(ReadSave(game, snapshot));
    EXPECT_EQ(snapshot.VariableStore.IntGroups[0][0], 77);
    EXPECT_EQ(snapshot.MapState.MapNumber, 1);
    EXPECT_EQ(snapshot.Player.CellX, 18);
    EXPECT_EQ(snapshot.Player.CellY, 4);
    EXPECT_EQ(snapshot.Player.Direction, 6);
}

TEST(WalkingGame, ScriptedInputWalksThroughATransferToTheSavingEvent) {
    ExpectTheScriptWalksToTheChest("zolk-walking-game", "5 key Right down\n");
}

// Pad 1 connects after the first poll set its zone to 0.15, pad 2 after it (each a device change
// that registers the pads anew); pad 1's stick at 27 % then walks the hero as the key did. Inside
// the default zone of 0.35 the hero would stand still and the game never end.
TEST(WalkingGame, AStickPastTheGamesDeadZoneWalksAPadConnectedAfterStart) {
    ExpectTheScriptWalksToTheChest("zolk-walking-pad",
                                   "3 pad 1 connect\n4 pad 2 connect\n5 pad 1 axis lx 8847\n");
}

#endif

#if defined(ZOLK_PLAYER) && defined(ZOLK_SAMPLE_GAME)

TEST(WalkingGame, TheSampleTownsVillagersWalkTheirRoutes) {
    const TestSupport::TempFolder temp("zolk-sample-town");
    const fs::path& folder = temp.Path();
    GameRunSupport::BuildSampleGame(folder);
    const int status = GameRunSupport::RunPlayer(folder, "ZOLK_UNPACED=1 ZOLK_EXIT_AFTER_FRAMES=600");
    EXPECT_EQ(status, 0) << ReadText(folder / "output.txt");
    Game_SaveState snapshot;
    ASSERT_TRUE(ReadSave(folder, snapshot));
    ASSERT_EQ(snapshot.MapState.Events.size(), 4u);
    // Villager B walks six steps left (a step about every 29 frames) before it turns back; the
    // save comes at the 120th round of a counter that waits a frame each round.
    EXPECT_LT(snapshot.MapState.Events[1].CellX, 2 * 14);
    EXPECT_EQ(snapshot.MapState.Events[1].CellY, 2 * 5);
}

#endif

} // namespace
