// The ways out of the player: an end asked for while the end runs leaves at once, and the restart
// command's old process ends cleanly, whether the program starts again or cannot.

#include "core/ProgramEnd.h"
#include "data/FileUtilities.h"

#include "gamejson/GameJson.h"
#include "tests/engine/data/DataTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// An end asked for while the end runs (here by an exit handler, as by a destructor that meets a
// fatal error) does not run the end again: the process leaves at once with the code of that end.
// The end it interrupted has written the settings file.
TEST(ProgramEndDeathTest, AnEndAskedForDuringTheEndLeavesAtOnce) {
    DataTest::TempFolder folder;
    static std::string program;
    program = folder.File("zolk");
    EXPECT_EXIT(
        {
            SetProgramPath(program);
            std::atexit([] { EndProgram(7); });
            EndProgram(1);
        },
        testing::ExitedWithCode(7), "");
    EXPECT_NE(DataTest::ReadText(folder.File("Game.ini")).find("Start=0"), std::string::npos);
}

#if defined(ZOLK_PLAYER) && defined(ZOLK_SAMPLE_GAME)

// Its one common event plays the music, reads normal variable 1 of save slot 1 into variable 2 and
// sets variable 1, which it waits for. A first run (variable 2 still 0) saves to slot 1, deletes
// the file its text names, and restarts the program; the run that follows saves to slot 2 and ends
// the game.
const char* const kRestartingGame = R"({
  "Files": [
    {"Path": "BasicData/Game.dat",
     "Data": {"Settings": {"ChipSize": 32, "FrameRate": 60, "WindowScale": 1, "MidiUse": 0},
              "Texts": {"GameTitle": "Restart"},
              "Values": {"GameDataVersion": 300, "ScreenWidth": 640, "ScreenHeight": 480}}},
    {"Path": "BasicData/CommonEvent.dat",
     "Data": [{"Name": "Run", "Trigger": 33, "ConditionVariable": 2000001, "ConditionValue": 0,
               "Commands": [{"Ints": [140, 0, 0]}, {"Ints": [180, 3]}, {"Ints": [221, 2000002, 1, 2000001]},
                            {"Ints": [121, 2000001, 1, 0, 0]},
                            {"Ints": [111, 1, 2000002, 0, 18]}, {"Ints": [401, 1]},
                            {"Ints": [220, 0, 1], "Indent": 1},
                            {"Ints": [1000, 3], "Texts": ["DELETED"], "Indent": 1},
                            {"Ints": [1001], "Indent": 1}, {"Ints": [499]},
                            {"Ints": [220, 0, 2]}, {"Ints": [175]}]}]},
    {"Path": "BasicData/TileSetData.dat", "Data": [{"Name": "Open"}]},
    {"Path": "BasicData/SysDataBase.dat",
     "Data": {"Types": [
         {"ItemIds": [2000, 1000, 1001], "Rows": [{"Ints": [-1, -1], "Strings": ["MapData/Map000.mps"]}]},
         {"ItemIds": [2000, 1000, 1001, 1002], "Rows": [{"Strings": ["BGM/theme.ogg"], "Ints": [80, 0, 0]}]},
         {"ItemIds": [2000, 1000, 1001, 1002], "Rows": [{"Strings": [""], "Ints": [80, 0, 0]}]},
         {"ItemIds": [2000, 1000, 1001, 1002], "Rows": [{"Strings": [""], "Ints": [80, 0, 0]}]},
         {"ItemIds": [2000]}, {"ItemIds": [2000]}, {"ItemIds": [2000]},
         {"ItemIds": [1000, 1001, 1002], "Rows": [{"Ints": [0, 2, 7]}]},
         {"ItemIds": [2000]}, {"ItemIds": [2000]},
         {"ItemIds": [2000, 1000],
          "Rows": [{"Strings": [""], "Ints": [1]}, {"Strings": [""], "Ints": [1]}, {"Strings": [""], "Ints": [1]}]},
         {"ItemIds": [2000]}, {"ItemIds": [2000]}, {"ItemIds": [2000]},
         {"ItemIds": [2000], "Rows": [{}, {}, {}, {}, {}, {}, {}, {}, {}, {}]},
         {"ItemIds": [2000]}],
       "Defs": [{"Name": "Maps"}, {"Name": "Music"}, {}, {}, {}, {}, {}, {"Name": "Start"}, {}, {},
                {"Name": "Windows"}, {}, {}, {}, {"Name": "Variables"}, {}]}},
    {"Path": "BasicData/DataBase.dat", "Data": {"Types": [{"ItemIds": [2000]}], "Defs": [{}]}},
    {"Path": "BasicData/CDataBase.dat", "Data": {"Types": [{"ItemIds": [1000]}], "Defs": [{}]}},
    {"Path": "MapData/Map000.mps", "Data": {"Name": "Field", "Width": 20, "Height": 15}}
  ],
  "Copy": [{"From": "sound/town_theme.ogg", "To": "Data/BGM/theme.ogg"}]
})";

struct RestartRun {
    int ExitCode = -1;
    std::string Output;
};

// The game built in folder, its first run deleting the file named deleted, run to
// its end by the real player, headless.
RestartRun RunRestartingGame(const fs::path& folder, const std::string& deleted) {
    std::string description = kRestartingGame;
    const std::string placeholder = "DELETED";
    description.replace(description.find(placeholder), placeholder.size(), deleted);
    GameJson::BuildGameFolder(GameJson::Json::parse(description), fs::path(ZOLK_SAMPLE_GAME).parent_path(),
                              folder);
    fs::create_symlink(ZOLK_PLAYER, folder / "zolk");
    RestartRun run;
    run.ExitCode = DataTest::RunCommand(
        "cd " + DataTest::Quote(folder.string()) +
        " && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ZOLK_UNPACED=1 ZOLK_EXIT_AFTER_FRAMES=600 "
        "timeout 120 ./zolk Test_Of_Main >output.txt 2>&1");
    run.Output = DataTest::ReadText(folder / "output.txt");
    return run;
}

// The restart command while the music plays: the old process writes the settings file and ends
// the media library, and the program starts again in its place, with the same command line, and
// ends by itself.
TEST(ProgramEnd, TheRestartCommandStartsTheProgramAgain) {
    DataTest::TempFolder folder;
    const fs::path game = fs::path(folder.Path()) / "game";
    const RestartRun run = RunRestartingGame(game, "nothing.txt");
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(run.Output, "");
    EXPECT_TRUE(fs::exists(game / "Save/SaveData01.sav"));
    EXPECT_TRUE(fs::exists(game / "Save/SaveData02.sav")) << "the program did not start again";
    EXPECT_NE(DataTest::ReadText(game / "Game.ini").find("Start=0"), std::string::npos);
}

// When the program cannot be started again (its file is gone), the old process ends with status 0,
// as the restart does, and cleanly.
TEST(ProgramEnd, ARestartThatCannotStartTheProgramEndsTheOldOne) {
    DataTest::TempFolder folder;
    const fs::path game = fs::path(folder.Path()) / "game";
    const RestartRun run = RunRestartingGame(game, "zolk");
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(run.Output, "");
    EXPECT_TRUE(fs::exists(game / "Save/SaveData01.sav"));
    EXPECT_FALSE(fs::exists(game / "Save/SaveData02.sav"));
    EXPECT_NE(DataTest::ReadText(game / "Game.ini").find("Start=0"), std::string::npos);
}

#endif

} // namespace
