// A game built with zolk-gamebuild whose auto-start common event runs variable operations, loops,
// branches, a call and label jumps, saves to slot 1 and quits: the headless player ends by itself
// and the save holds exactly the expected values, optimised and with ZOLK_NO_OPTIMISE=1.

#include "tools/gamejson/GameJson.h"

#include "tests/TestSupport/Commands.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/world/GameRunSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

using TestSupport::ReadText;
using TestSupport::RunCommand;

// V0 := 7 - 5; ten rounds of V1 += V0; V2 := 1 when V1 > 10; V3 := 6 × V0 in common event 1,
// whose result slot 2 goes to V5; V4 := V3 × 3; V6 += 1 and a jump back to the first of two labels
// "again" while V6 < 3; V7 += 1 in an endless loop left by a jump to the label "out" when V7 is 4;
// V8 := V7 × 10; save to slot 1; end the game.
std::string CountingGame() {
    return GameRunSupport::MinimalGameDescription(
               {.Title = "Counting", .CommonEvents = GameJson::Json::parse(R"([
       {"Number": 0, "Name": "Start", "Trigger": 33, "ConditionVariable": 2000009, "ConditionValue": 0,
        "Commands": [
          {"Ints": [121, 2000000, 7, 5, 4096]},
          {"Ints": [179, 10]},
          {"Ints": [121, 2000001, 2000000, 0, 256], "Indent": 1},
          {"Ints": [498]},
          {"Ints": [111, 1, 2000001, 10, 16]},
          {"Ints": [401, 1]},
          {"Ints": [121, 2000002, 1, 0, 0], "Indent": 1},
          {"Ints": [499]},
          {"Ints": [210, 500001, 16777218, 6, 2000000, 2000005]},
          {"Ints": [121, 2000004, 2000003, 3, 8192]},
          {"Ints": [212], "Texts": ["again"]},
          {"Ints": [121, 2000006, 1, 0, 256]},
          {"Ints": [111, 1, 2000006, 3, 20]},
          {"Ints": [401, 1]},
          {"Ints": [213], "Texts": ["again"], "Indent": 1},
          {"Ints": [499]},
          {"Ints": [170]},
          {"Ints": [121, 2000007, 1, 0, 256], "Indent": 1},
          {"Ints": [111, 1, 2000007, 4, 18], "Indent": 1},
          {"Ints": [401, 1], "Indent": 1},
          {"Ints": [213], "Texts": ["out"], "Indent": 2},
          {"Ints": [499], "Indent": 1},
          {"Ints": [498]},
          {"Ints": [121, 2000008, 100, 0, 0]},
          {"Ints": [212], "Texts": ["out"]},
          {"Ints": [121, 2000008, 2000007, 10, 8192]},
          {"Ints": [212], "Texts": ["again"]},
          {"Ints": [220, 0, 1]},
          {"Ints": [175]}
        ]},
       {"Number": 1, "Name": "Product", "ReturnSlot": 2,
        "Commands": [{"Ints": [121, 1600002, 1600000, 1600001, 8192]},
                     {"Ints": [121, 2000003, 1600002, 0, 0]}]}
     ])")})
        .dump();
}

#if defined(ZOLK_PLAYER) && defined(ZOLK_DATA_TOOL) && defined(ZOLK_GAMEBUILD_TOOL)

// Builds the game into folder, runs it headless (no frame limit: it must end by itself) and
// returns the dump of its save's variable store.
GameJson::Json RunCountingGame(const fs::path& folder, const std::string& environment) {
    fs::create_directories(folder);
    EXPECT_EQ(GameRunSupport::BuildGameWithTool(CountingGame(), folder), 0);
    const int status = GameRunSupport::RunPlayer(folder / "game", "ZOLK_UNPACED=1 " + environment);
    EXPECT_EQ(status, 0) << ReadText(folder / "game/output.txt");
    const fs::path save = folder / "game/Save/SaveData01.sav";
    EXPECT_TRUE(fs::exists(save));
    EXPECT_EQ(RunCommand(std::string(ZOLK_DATA_TOOL) + " dump " + TestSupport::Quote(save.string()) + " >" +
                         TestSupport::Quote((folder / "dump.json").string())),
              0);
    return GameJson::Json::parse(ReadText(folder / "dump.json"))["Data"]["VariableStore"];
}

TEST(CountingGameTest, RunsToItsEndAndSavesTheSameValuesOnBothPaths) {
    const TestSupport::TempFolder temp("zolk-counting-game");
    const GameJson::Json optimised = RunCountingGame(temp.Path() / "optimised", "");
    const GameJson::Json general = RunCountingGame(temp.Path() / "general", "ZOLK_NO_OPTIMISE=1");
    EXPECT_EQ(optimised["IntGroups"][0], GameJson::Json::parse("[2, 20, 1, 12, 36, 12, 3, 4, 40, 0]"));
    EXPECT_EQ(optimised["CommonSelfInts"][1][2], 12);
    EXPECT_EQ(optimised, general);
}

#endif

} // namespace
