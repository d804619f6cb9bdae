// The ways out of the player: an end asked for while the end runs, or from another thread, leaves
// at once; the restart command's old process ends cleanly, whether the program starts again or
// cannot; a start that fails leaves the player's settings file and the saves as they were.

#include "core/ProgramEnd.h"
#include "data/DataMessageBox.h"
#include "data/FileUtilities.h"
#include "frame/PlayerStartup.h"

#include "tests/TestSupport/Commands.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/data/DataTestSupport.h"
#include "tests/engine/frame/MusicGameSupport.h"
#include "tests/engine/world/GameRunSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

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

// An end asked for from a thread other than the player's (a fatal error met on a loader's or a
// sound thread) leaves the process at once with its code, while the player's thread may still use
// the globals: no exit handler runs, and the orderly end (which writes the settings file in a
// folder with none) does not run.
TEST(ProgramEndDeathTest, AnEndFromAnotherThreadLeavesAtOnce) {
    TestSupport::TempFolder folder;
    static std::string program;
    program = folder.File("zolk");
    EXPECT_EXIT(
        {
            SetProgramPath(program);
            g_DataMessageBox = [](const std::u16string&, const std::u16string&, std::uint32_t) { return 1; };
            // A start that fails at once (its data folder is missing) makes this thread the player's.
            if (StartUpAndRun(nullptr, "-f Missing") != -1) std::_Exit(3);
            std::atexit([] { std::_Exit(9); });
            std::thread([] { EndProgram(5); }).join();
            std::_Exit(4);
        },
        testing::ExitedWithCode(5), "");
    EXPECT_FALSE(fs::exists(folder.File("Game.ini")));
}

#if defined(ZOLK_PLAYER) && defined(ZOLK_SAMPLE_GAME)

// A player's own settings, in the form the player writes them (with the Japanese messages the runs
// below have), none of them the default.
const char kUsersSettings[] = "Start=0\r\nSoftModeFlag=1\r\nWindowModeFlag=0\r\n"
                              "SEandBGM=1  # 0:SE･BGMなし 1:SEのみ 2:BGMのみ 3:SE+BGMあり\r\n"
                              "FrameSkip=2\r\nProxy=proxy.example\r\nProxyPort=8080\r\nScreenShotFlag=0\r\n"
                              "F12_Reset=0\r\nDisplay_Number=0\r\nOld_DirectX_Use=1\r\nClipBoard_Use=0\r\n"
                              "MainText_to_ClipBoard=1\r\nSelectedText_to_ClipBoard_F2=1\r\n";

constexpr char kRunSettings[] =
    "ZOLK_UNPACED=1 ZOLK_EXIT_AFTER_FRAMES=600 LANG=ja_JP.UTF-8 LC_ALL= LC_MESSAGES=";

// A failed start said what failed (the text shown, and after it the reason when one is given),
// told the shell, and wrote neither a sanitizer report nor the box of a settings file that could
// not be written.
void ExpectFailedStart(int status, const std::string& output, const std::string& shown,
                       const std::string& reason) {
    EXPECT_EQ(status, 1) << output;
    const std::size_t at = output.find(shown);
    EXPECT_NE(at, std::string::npos) << output;
    if (!reason.empty() && at != std::string::npos) {
        EXPECT_NE(output.find(reason, at), std::string::npos) << output;
    }
    EXPECT_EQ(output.find("Game.iniに書き込めませんでした"), std::string::npos) << output;
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
}

std::string ReadError(int error) {
    return std::string("(ファイル読み込みエラー: ") + std::strerror(error) + ")";
}

// Every way a start can fail before the game runs, the player's settings file in place and a save
// of a good run beside it: the start says why and ends with status 1, and both files are as they
// were, byte for byte (a failure before the settings are read must not write the defaults over
// them). A "Game.dat" that is there but cannot be read (a link that leads nowhere included) is no
// missing one: the game does not start on the built-in settings (which would take the save for
// another game's).
TEST(ProgramEnd, AStartThatFailsLeavesTheSettingsAndTheSavesAsTheyWere) {
    TestSupport::TempFolder folder;
    const fs::path good = folder.Path() / "good";
    // The good run saves to slot 1 and ends the game.
    MusicGame::Build(R"([{"Ints": [220, 0, 1]}, {"Ints": [175]}])", ZOLK_SAMPLE_GAME, good);
    TestSupport::WriteText(good / "Game.ini", kUsersSettings);
    const int goodStatus = GameRunSupport::RunPlayer(good, kRunSettings);
    ASSERT_EQ(goodStatus, 0) << TestSupport::ReadText(good / "output.txt");
    const std::string save = TestSupport::ReadText(good / "Save/SaveData01.sav");
    ASSERT_FALSE(save.empty());
    // The settings are in the player's own form: a rewrite from what was read changes no byte.
    ASSERT_EQ(TestSupport::ReadText(good / "Game.ini"), kUsersSettings);

    const auto replaceGameDat = [](const std::function<void(const std::string&)>& make) {
        return [make](const fs::path& game) {
            const fs::path data = game / "Data/BasicData/Game.dat";
            fs::remove(data);
            make(data.string());
        };
    };
    const std::string damaged =
        "基本情報データ Game.dat が破損しているか、この実行ファイルが古くて読み込めません";
    const bool permissionsHold = geteuid() != 0;
    const struct {
        const char* Name;
        std::function<void(const fs::path&)> Break;
        std::string Environment;
        std::string Shown, Reason;
    } cases[] = {
        {"no data folder", [](const fs::path& game) { fs::remove_all(game / "Data"); }, "",
         "以下のゲームデータのフォルダが見つかりませんでした、起動を中止します。", ""},
        {"an archive of no known form",
         [](const fs::path& game) {
             fs::remove_all(game / "Data");
             TestSupport::WriteText(game / "Data.zolk", "no archive");
         },
         "", "ゲームデータと認識できませんでした。起動を中止します。", ""},
        {"Game.dat cut short",
         [](const fs::path& game) {
             const fs::path data = game / "Data/BasicData/Game.dat";
             fs::resize_file(data, fs::file_size(data) / 2);
         },
         "", damaged, ""},
        {"Game.dat a folder", replaceGameDat([](const std::string& path) { fs::create_directory(path); }), "",
         damaged, ReadError(EISDIR)},
        {"Game.dat a FIFO", replaceGameDat([](const std::string& path) { mkfifo(path.c_str(), 0644); }), "",
         damaged, ReadError(EINVAL)},
        {"Game.dat a socket", replaceGameDat([](const std::string& path) { DataTest::MakeSocketFile(path); }),
         "", damaged, ReadError(EINVAL)},
        {"Game.dat a device",
         replaceGameDat([](const std::string& path) { fs::create_symlink("/dev/zero", path); }), "", damaged,
         ReadError(EINVAL)},
        {"Game.dat a link that leads nowhere",
         replaceGameDat([](const std::string& path) { fs::create_symlink("Nowhere.dat", path); }), "",
         damaged, ReadError(ENOENT)},
        {"Game.dat a link loop",
         replaceGameDat([](const std::string& path) { fs::create_symlink(path, path); }), "", damaged,
         ReadError(ELOOP)},
        {"Game.dat without read permission",
         [](const fs::path& game) {
             fs::permissions(game / "Data/BasicData/Game.dat", fs::perms::owner_write);
         },
         "", damaged, ReadError(EACCES)},
        {"the library cannot start", [](const fs::path&) {}, "ZOLK_DESKTOP_BITS=24", "起動に失敗しました。",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Permissions do not hold for root.
        if (!permissionsHold && c.Reason == ReadError(EACCES)) continue;
        const fs::path game = folder.Path() / "failing";
        fs::remove_all(game);
        fs::copy(good, game, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        c.Break(game);
        const int status = GameRunSupport::RunPlayer(game, std::string(kRunSettings) + " " + c.Environment);
        ExpectFailedStart(status, TestSupport::ReadText(game / "output.txt"), c.Shown, c.Reason);
        EXPECT_EQ(TestSupport::ReadText(game / "Game.ini"), kUsersSettings);
        EXPECT_TRUE(TestSupport::ReadText(game / "Save/SaveData01.sav") == save);
        EXPECT_FALSE(fs::exists(game / "Save/SaveData01.sav.anotherGame"));
    }
}

// A game folder whose path is longer than the system's limit cannot be looked into: the start
// says why, and the settings file there (which the player can neither read nor write by its path)
// is left alone, without a box saying that it could not be written.
TEST(ProgramEnd, AStartInAFolderPastThePathLimitLeavesItsSettings) {
    TestSupport::TempFolder folder;
    const std::string name(200, 'd');
    // Each folder is made and entered from its parent: the shell never names the whole path.
    std::string enter = "cd " + TestSupport::Quote(folder.Path().string());
    std::string made = enter;
    std::string path = folder.Path().string() + "/";
    while (path.size() <= PATH_MAX) {
        enter += " && cd -P " + name;
        made += " && mkdir " + name + " && cd -P " + name;
        path += name + "/";
    }
    const std::string settings = (folder.Path() / "user.ini").string();
    const std::string output = (folder.Path() / "output.txt").string();
    TestSupport::WriteText(settings, kUsersSettings);
    ASSERT_EQ(TestSupport::RunCommand(made + " && cp " + TestSupport::Quote(settings) +
                                      " Game.ini && ln -s " + TestSupport::Quote(ZOLK_PLAYER) + " zolk"),
              0);
    const int status = TestSupport::RunCommand(enter + " && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " +
                                               kRunSettings + " " + TestSupport::TimeLimited(120) +
                                               "./zolk >" + TestSupport::Quote(output) + " 2>&1");
    ExpectFailedStart(status, TestSupport::ReadText(output), ReadError(ENAMETOOLONG), "");
    EXPECT_EQ(TestSupport::RunCommand(enter + " && cmp -s Game.ini " + TestSupport::Quote(settings)), 0);
    // The standard removal goes by whole paths, which the system refuses past the limit.
    TestSupport::RunCommand("rm -rf " + TestSupport::Quote((folder.Path() / name).string()));
}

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
