// The ways out of the player: an end asked for while the end runs leaves at once, and the restart
// command's old process ends cleanly, whether the program starts again or cannot.

#include "core/ProgramEnd.h"
#include "data/FileUtilities.h"

#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/frame/MusicGameSupport.h"
#include "tests/engine/world/GameRunSupport.h"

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
    TestSupport::TempFolder folder;
    static std::string program;
    program = folder.File("zolk");
    EXPECT_EXIT(
        {
            SetProgramPath(program);
            std::atexit([] { EndProgram(7); });
            EndProgram(1);
        },
        testing::ExitedWithCode(7), "");
    EXPECT_NE(TestSupport::ReadText(folder.File("Game.ini")).find("Start=0"), std::string::npos);
}

#if defined(ZOLK_PLAYER) && defined(ZOLK_SAMPLE_GAME)

// The common event plays the music, reads normal variable 1 of save slot 1 into variable 2 and
// sets variable 1. A first run (variable 2 still 0) saves to slot 1, deletes the file its text
// names, and restarts the program; a run that follows saves to slot 2 and ends the game.
std::string RestartCommands(const std::string& deleted) {
    return R"([{"Ints": [140, 0, 0]}, {"Ints": [180, 3]}, {"Ints": [221, 2000002, 1, 2000001]},
               {"Ints": [121, 2000001, 1, 0, 0]},
               {"Ints": [111, 1, 2000002, 0, 18]}, {"Ints": [401, 1]},
               {"Ints": [220, 0, 1], "Indent": 1},
               {"Ints": [1000, 3], "Texts": [")" +
           deleted + R"("], "Indent": 1},
               {"Ints": [1001], "Indent": 1}, {"Ints": [499]},
               {"Ints": [220, 0, 2]}, {"Ints": [175]}])";
}

// The restart command while the music plays: the old process writes the settings file, ends the
// media library and starts the program again in its place, with the same command line; the run
// that follows ends by itself. When the program cannot be started again (its file is gone), the
// old process ends by itself with status 0, as after a restart.
TEST(ProgramEnd, TheRestartCommandEndsTheOldProcessCleanly) {
    const struct {
        const char* Deleted;
        bool StartsAgain;
    } cases[] = {{"nothing.txt", true}, {"zolk", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Deleted);
        TestSupport::TempFolder folder;
        const fs::path game = folder.Path() / "game";
        MusicGame::Build(RestartCommands(c.Deleted), ZOLK_SAMPLE_GAME, game);
        const int status =
            GameRunSupport::RunPlayer(game, "ZOLK_UNPACED=1 ZOLK_EXIT_AFTER_FRAMES=600", "Test_Of_Main");
        const std::string output = TestSupport::ReadText(game / "output.txt");
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(output, "");
        EXPECT_TRUE(fs::exists(game / "Save/SaveData01.sav"));
        EXPECT_EQ(fs::exists(game / "Save/SaveData02.sav"), c.StartsAgain);
        EXPECT_NE(TestSupport::ReadText(game / "Game.ini").find("Start=0"), std::string::npos);
    }
}

#endif

} // namespace
