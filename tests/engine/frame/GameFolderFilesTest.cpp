// Every whole-file write of the game folder under one rule, in process; and games run by the real
// player, headless, with awkward entries in their folders: a FIFO in place
// of a file the player reads ends the run with a report instead of stalling it; symbolic links that
// lead out of the game folder are never written through; a full disk (a file-size limit on the
// player) keeps the settings file and the previous save whole and says why the save failed, as
// every command that writes a file says why it could not; read-only files are kept as they are;
// save, load and download commands aimed at the game's own files leave them as they were; and a
// whole game of downloads and writes keeps the game's files and its user's, and starts again; a quit
// during a download's extraction ends the player at once and leaves nothing of the download.

#include "data/FileUtilities.h"
#include "gamejson/GameJson.h"
#include "interpreter/Download.h"

#include "VaImage.h"
#include "VaImageDecode.h"
#include "VaImageFiles.h"
#include "platform/win32/Win32.h"
#include "platform/win32/Win32FileGuard.h"

#include "tests/TestSupport/Commands.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/TestSupport/WaitUntil.h"
#include "tests/engine/data/DataTestSupport.h"
#include "tests/engine/interpreter/DownloadTestSupport.h"
#include "tests/engine/world/GameRunSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using TestSupport::ReadText;

// A game of one map whose event, started by itself, runs the commands (JSON); the user database
// has one row. With messages, the system database has the rows the message window reads when the
// player starts: without them, the first line of the event is said to have read a part of the
// database that is not there.
GameJson::Json GameRunning(const GameJson::Json& commands, bool messages = false) {
    using GameRunSupport::EventPage;
    using GameRunSupport::MapEvent;
    GameJson::Json description = GameRunSupport::MinimalGameDescription(
        {.Title = "Folder files",
         .Maps = {{.Name = "Field", .Events = {MapEvent(0, "Writer", 1, 1, {EventPage(1, commands)})}}},
         .Messages = messages});
    GameRunSupport::GameFileData(description, "BasicData/DataBase.dat")["Types"][0]["Rows"] =
        GameJson::Json::parse(R"([{"Strings": ["row"]}])");
    return description;
}

// The game whose event runs the commands given (a JSON list without its brackets) at once and
// ends the game.
GameJson::Json GameWithCommands(const std::string& commands) {
    return GameRunning(GameJson::Json::parse("[" + commands + R"(, {"Ints": [175]}])"));
}

// The game saves to slot 1, takes a PNG screenshot into the game folder and one into the folder
// "Shots".
const GameJson::Json kFolderFilesGame = GameWithCommands(R"({"Ints": [220, 0, 1]},
    {"Ints": [1000, 4], "Texts": ["shot.png"]}, {"Ints": [1000, 4], "Texts": ["Shots/shot.png"]})");

// A full disk for the writing game: files of at most 5 blocks of 512 bytes, which the error log's
// reports fit in but neither the texts the game writes and copies (8000 bytes) nor its screenshots.
constexpr int kFullDiskBlocks = 5;
constexpr std::size_t kWrittenTextBytes = 8000;

// Every command that writes a file or makes a folder, with what it writes: the name stands for "%s"
// in its texts, or (no text) string variable 1 is set to it first.
const struct {
    const char* What;
    std::vector<std::int64_t> Ints;
    std::vector<std::string> Texts;
} kNameWriters[] = {
    {"text.txt", {122, 3000001, 1536, 0}, {"%s"}},
    {"copy.txt", {1000, 2}, {"shot.png", "%s"}},
    {"copy18.txt", {10001, 18}, {"shot.png>>%s"}},
    {"folder", {1000, 1}, {"%s"}},
    {"folder16", {10001, 16}, {"%s"}},
    {"shot.png", {1000, 4}, {"%s"}},
    {"shot.jpg", {1000, 0}, {"%s"}},
    {"shot17.jpg", {10001, 17}, {"%s"}},
    {"db.csv", {251, 0, 0, 0, 4608, 1}, {"%s"}},
    {"save.sav", {220, 0, 3000001}, {}},
    {"vars.sav", {222, 2000005, 3000001, 2000001}, {}},
};

// Control characters, which the system refuses in a name, given to the commands in turn (one judgement
// serves every command, and the in-process tests take each byte through it): the names in the order of
// kNameWriters.
constexpr char kControlBytes[] = {'\x01', '\x02', '\x1F', '\t'};
std::vector<std::string> NamesWithControlCharacters() {
    std::vector<std::string> names;
    for (std::size_t n = 0; n < std::size(kNameWriters); ++n)
        names.push_back("Shots/Ctl" + std::string(1, kControlBytes[n % std::size(kControlBytes)]) +
                        kNameWriters[n].What);
    return names;
}

// The commands of kNameWriters, each writing under its name of the names given, in the form a game
// gives them (JSON text, each followed by ", ").
std::string WritesUnder(const std::vector<std::string>& names) {
    std::string commands;
    for (std::size_t n = 0; n < std::size(kNameWriters); ++n) {
        const auto& writer = kNameWriters[n];
        GameJson::Json command = {{"Ints", writer.Ints}, {"Texts", GameJson::Json::array()}};
        for (std::string text : writer.Texts) {
            if (const std::size_t at = text.find("%s"); at != std::string::npos)
                text.replace(at, 2, names[n]);
            command["Texts"].push_back(text);
        }
        if (writer.Texts.empty())
            commands += GameJson::Json({{"Ints", {122, 3000001, 0, 0}}, {"Texts", {names[n]}}}).dump() + ", ";
        commands += command.dump() + ", ";
    }
    return commands;
}

// The game of kFolderFilesGame, whose event takes further screenshots as games name them: by a
// path held in a string variable with a backslash (as a marker) in every form (PNG, JPEG, the engine
// control's JPEG), into folders not made yet, and by a name that is not UTF-8, which a text file
// takes as well; then writes a file and makes a folder under names with byte 0x7F and a character
// beyond ASCII, reads a text and a save's variable from a file whose name holds a control character
// (the text into "Shots/read.txt"), and gives every command that writes a file or makes a folder
// names with control characters (NamesWithControlCharacters).
const GameJson::Json kNamedFilesGame = [] {
    std::string commands = R"({"Ints": [220, 0, 1]},
    {"Ints": [1000, 4], "Texts": ["shot.png"]}, {"Ints": [1000, 4], "Texts": ["Shots/shot.png"]},
    {"Ints": [122, 3000001, 0, 0], "Texts": ["Shots\\old"]},
    {"Ints": [1000, 4], "Texts": ["\\s[1].png"]}, {"Ints": [1000, 0], "Texts": ["\\s[1].jpg"]},
    {"Ints": [10001, 17], "Texts": ["\\s[1]17.jpg"]},
    {"Ints": [1000, 4], "Texts": ["New/Deeper/shot.png"]},
    {"Ints": [1000, 4], "Texts": [{"Hex": "53686F74732F835A2E706E67"}]},
    {"Ints": [122, 3000001, 1536, 0], "Texts": [{"Hex": "53686F74732F835A2E747874"}]},
    {"Ints": [122, 3000001, 1536, 0], "Texts": ["Shots/\u007F.txt"]},
    {"Ints": [1000, 1], "Texts": ["Shots/\u007F\u00E9"]},
    {"Ints": [122, 3000002, 1280, 0], "Texts": ["Shots/Ctl\u0001read.txt"]},
    {"Ints": [122, 3000002, 1536, 0], "Texts": ["Shots/read.txt"]},
    {"Ints": [122, 3000001, 0, 0], "Texts": ["Shots/Ctl\u0001read.txt"]},
    {"Ints": [221, 2000006, 3000001, 2000001]}, )";
    commands += WritesUnder(NamesWithControlCharacters());
    commands.resize(commands.size() - 2);
    return GameWithCommands(commands);
}();

// The game writes files into the folder "Out" by every command that writes one: a database CSV
// export, a text file, copies by the file command and by the engine control command, and
// screenshots by both (JPEG and PNG).
const GameJson::Json kWritingGame = [] {
    GameJson::Json description = GameWithCommands(R"({"Ints": [122, 3000000, 0, 0], "Texts": [")" +
                                                  std::string(kWrittenTextBytes, 'w') +
                                                  R"("]},
    {"Ints": [251, 0, 0, 0, 4608, 1], "Texts": ["Out/db.csv"]},
    {"Ints": [122, 3000000, 1536, 0], "Texts": ["Out/text.txt"]},
    {"Ints": [1000, 2], "Texts": ["source.txt", "Out/copy.txt"]},
    {"Ints": [10001, 18], "Texts": ["source.txt>>Out/copy18.txt"]},
    {"Ints": [1000, 0], "Texts": ["Out/shot.jpg"]},
    {"Ints": [1000, 4], "Texts": ["Out/shot.png"]},
    {"Ints": [10001, 17], "Texts": ["Out/shot17.jpg"]})");
    GameRunSupport::GameFileData(description, "BasicData/DataBase.dat")["Types"][0]["Rows"][0]["Strings"][0] =
        std::string(kWrittenTextBytes, 'r');
    return description;
}();
// Each is written whole or not at all: a failed write keeps the previous file.
const struct {
    const char* Name;
} kWrittenFiles[] = {{"db.csv"},   {"text.txt"}, {"copy.txt"},  {"copy18.txt"},
                     {"shot.jpg"}, {"shot.png"}, {"shot17.jpg"}};

class GameFolderFiles : public testing::Test {
protected:
    void SetUp() override {
        game_ = temp_.Path() / "game";
        outside_ = temp_.Path() / "outside";
        fs::create_directories(outside_);
        GameJson::BuildGameFolder(kFolderFilesGame, game_, game_);
        fs::create_directories(game_ / "Shots");
    }

    struct Run {
        int ExitCode = -1; // 124 or 137: ended at the time limit
        std::string Output;
    };

    // Runs the built player in the game folder, headless, for at most 60 seconds (and 100 frames
    // with the frame limit; without it the game ends itself and every error box counts as
    // confirmed at once), after the shell words given (limits). Its output comes through a pipe,
    // so that a file-size limit of the player does not reach it.
    // Started from the folder `from` instead when one is given, through the player's path in the
    // game folder.
    Run RunPlayer(const std::string& arguments, bool frameLimit, const std::string& limits = "",
                  const fs::path& from = {}) const {
        return RunPlayerIn(game_, temp_.Path() / "output.txt", arguments, frameLimit, limits, from);
    }

    // RunPlayer for the game folder given; the output passes through the file named.
    static Run RunPlayerIn(const fs::path& game, const fs::path& output, const std::string& arguments,
                           bool frameLimit, const std::string& limits = "", const fs::path& from = {}) {
        GameRunSupport::LinkPlayer(game);
        const std::string player = from.empty() ? "./zolk" : TestSupport::Quote((game / "zolk").string());
        const std::string command =
            "cd " + TestSupport::Quote((from.empty() ? game : from).string()) + " && (" + limits +
            "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ZOLK_UNPACED=1 " +
            (frameLimit ? "ZOLK_EXIT_AFTER_FRAMES=100 " : "") +
            "LANG=ja_JP.UTF-8 LC_ALL= LC_MESSAGES= " + TestSupport::TimeLimited(60) + player + " " +
            arguments + " 2>&1; echo \"exit $?\") | cat > " + TestSupport::Quote(output.string());
        std::system(command.c_str());
        Run run;
        run.Output = ReadText(output);
        const std::size_t at = run.Output.rfind("exit ");
        if (at != std::string::npos) run.ExitCode = std::atoi(run.Output.c_str() + at + 5);
        return run;
    }

    // Puts the game folder as one plain run of the game leaves it (its save, settings file, log and
    // screenshots written) in place of the game folder: the run is made once per process and its
    // folder copied for each test.
    void UsePlayedGame() {
        static const TestSupport::TempFolder played("zolk-played-game");
        static const Run run = [] {
            const fs::path game = played.Path() / "game";
            GameJson::BuildGameFolder(kFolderFilesGame, game, game);
            fs::create_directories(game / "Shots");
            return RunPlayerIn(game, played.Path() / "output.txt", "", false);
        }();
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
        fs::remove_all(game_);
        fs::copy(played.Path() / "game", game_,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }

    static bool IsRegularFile(const fs::path& path) { return fs::is_regular_file(fs::symlink_status(path)); }

    // The entries of an error log, each ended by its separator line, in order.
    static std::vector<std::string> LogEntries(const std::string& log) {
        const std::string separator = "--------------------";
        std::vector<std::string> entries;
        for (std::size_t at = 0, end = 0; (end = log.find(separator, at)) != std::string::npos;
             at = end + separator.size())
            entries.push_back(log.substr(at, end - at));
        return entries;
    }

    // The entries below the folder whose names hold a control byte, as a marker of a text's
    // backslash does.
    static std::vector<std::string> NamesWithControlBytes(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const std::string name = entry.path().filename();
            if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 0 && c < 0x20; }))
                names.push_back(entry.path().lexically_relative(folder));
        }
        return names;
    }

    TestSupport::TempFolder temp_;
    fs::path game_, outside_;
};

#if defined(ZOLK_PLAYER)

// A FIFO in place of a data file, of the data archive, of the key file, of a font or of the
// settings file is no file to read: the run ends (before its time limit) and says, for game data,
// that the file cannot be read. A FIFO in place of game data ends the run, so each has a run of its
// own; the player goes on past the others, so they stand together in one run, which plays on past
// every one of them to the game's save.
TEST_F(GameFolderFiles, AFifoInPlaceOfAFileTheGameReadsNeverStallsThePlayer) {
    const struct {
        const char* Fifo;
        const char* Said; // a text of the report, or null where the player goes on without one
    } cases[] = {
        {"Data/BasicData/Game.dat", "(ファイル読み込みエラー: "},
        {"Data/BasicData/CommonEvent.dat", "CommonEvent.dat"},
        {"Data/MapData/Map000.mps", "Map000.mps"},
        {"Data.zolk", nullptr},
        {"GameFile.bin", nullptr},
        {"Font.ttf", nullptr},
        {"Game.ini", nullptr},
    };
    std::vector<std::vector<const char*>> runs = {{}};
    for (const auto& c : cases) {
        if (c.Said == nullptr) {
            runs.front().push_back(c.Fifo);
        } else {
            runs.push_back({c.Fifo});
        }
    }
    for (const std::vector<const char*>& fifos : runs) {
        std::string names;
        for (const char* fifo : fifos) names += std::string(names.empty() ? "" : ", ") + fifo;
        SCOPED_TRACE(names);
        for (const char* fifo : fifos) {
            fs::remove(game_ / fifo);
            ASSERT_EQ(mkfifo((game_ / fifo).c_str(), 0644), 0);
        }
        const Run run = RunPlayer("Test_Of_Main", true);
        EXPECT_TRUE(run.ExitCode != 124 && run.ExitCode != 137) << "stalled\n" << run.Output;
        EXPECT_NE(run.ExitCode, -1) << run.Output;
        for (const auto& c : cases) {
            if (c.Said == nullptr || std::find(fifos.begin(), fifos.end(), c.Fifo) == fifos.end()) continue;
            const std::string shown = run.Output + ReadText(game_ / "Game_ErrorLog.txt");
            EXPECT_NE(shown.find(c.Said), std::string::npos) << shown;
        }
        if (fifos.size() > 1) {
            EXPECT_TRUE(IsRegularFile(game_ / "Save/SaveData01.sav")) << run.Output;
        }
        for (const char* fifo : fifos) fs::remove(game_ / fifo);
        fs::remove_all(game_ / "Data");
        GameJson::BuildGameFolder(kFolderFilesGame, game_, game_);
    }
}

// Every file the player writes in its folder, with a symbolic link that leads out of the folder in
// its place or in place of a folder on its path: what the link names is never written. A link in
// a file's place is replaced by the file; a write below a linked folder is refused and reported.
TEST_F(GameFolderFiles, LinksOutOfTheGameFolderAreNeverWrittenThrough) {
    const struct {
        const char* Link;    // in the game folder
        bool Folder;         // the link names a folder outside, else a file
        const char* Written; // the file the player writes, in the game folder
        const char* Said;    // a text of the report of a refused write, or null
    } cases[] = {
        {"Game.ini", false, "Game.ini", nullptr},
        {"Log.txt", false, "Log.txt", nullptr},
        {"Game_ErrorLog.txt", false, "Game_ErrorLog.txt", nullptr},
        {"shot.png", false, "shot.png", nullptr},
        {"Save/SaveData01.sav", false, "Save/SaveData01.sav", nullptr},
        {"Save", true, nullptr, "ゲームフォルダ外部にはファイル出力できません。"},
        {"Shots", true, nullptr, "スクリーンショットの保存に失敗しました."},
    };
    // The links in files' places stand together in one run, and so do those in folders' places;
    // each leads to a file or folder of its own outside.
    for (const bool folders : {false, true}) {
        SCOPED_TRACE(folders ? "links in folders' places" : "links in files' places");
        const auto targetOf = [&](std::size_t n) {
            return outside_ / ((cases[n].Folder ? "folder" : "file") + std::to_string(n));
        };
        for (std::size_t n = 0; n < std::size(cases); ++n) {
            const auto& c = cases[n];
            if (c.Folder != folders) continue;
            const fs::path link = game_ / c.Link;
            if (c.Folder) {
                fs::create_directories(targetOf(n));
            } else {
                std::ofstream(targetOf(n)) << "outside";
            }
            fs::remove_all(link);
            fs::create_directories(link.parent_path());
            fs::create_symlink(targetOf(n), link);
        }

        const Run run = RunPlayer("Test_Of_Main", false);
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        const std::string shown = run.Output + ReadText(game_ / "Game_ErrorLog.txt");
        for (std::size_t n = 0; n < std::size(cases); ++n) {
            const auto& c = cases[n];
            if (c.Folder != folders) continue;
            SCOPED_TRACE(c.Link);
            if (c.Folder) {
                EXPECT_TRUE(fs::is_empty(targetOf(n)));
                EXPECT_NE(shown.find(c.Said), std::string::npos) << shown;
            } else {
                EXPECT_EQ(ReadText(targetOf(n)), "outside");
                EXPECT_TRUE(IsRegularFile(game_ / c.Written));
            }
            fs::remove_all(game_ / c.Link);
            fs::remove_all(targetOf(n));
        }
        fs::create_directories(game_ / "Shots");
    }
}

// A start whose basic data is damaged, with the error log a link to the user's save: the start's
// report goes into a log of its own in the link's place, and the save stays byte for byte.
TEST_F(GameFolderFiles, AnErrorLogThatIsALinkToASaveTakesNoneOfTheStartsReport) {
    ASSERT_NO_FATAL_FAILURE(UsePlayedGame());
    const std::string save = ReadText(game_ / "Save/SaveData01.sav");
    ASSERT_FALSE(save.empty());
    fs::remove(game_ / "Game_ErrorLog.txt");
    fs::create_symlink("Save/SaveData01.sav", game_ / "Game_ErrorLog.txt");
    TestSupport::WriteText(game_ / "Data/BasicData/Game.dat", "");
    const Run run = RunPlayer("", false);
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_TRUE(ReadText(game_ / "Save/SaveData01.sav") == save) << "the save changed";
    EXPECT_TRUE(IsRegularFile(game_ / "Game_ErrorLog.txt"));
    EXPECT_NE(ReadText(game_ / "Game_ErrorLog.txt").find("基本情報データ Game.dat が破損している"),
              std::string::npos)
        << run.Output;
}

// A game whose data folder is a link to the game folder itself, so that the download work folder's
// entries land in the game folder, with the player and the settings file planted in the work folder,
// the settings file a link to the basic data and the library's log a link to a save, played as a
// test play: the player stays the player, the settings file becomes the player's own, and the basic
// data and the save stay byte for byte; the planted entries are said in the error log and gone with
// the work folder, and an entry the download may bring arrives.
TEST_F(GameFolderFiles, NeitherLinksNorAWorkFolderLedIntoTheGameFolderReplaceItsFiles) {
    for (const auto& entry : fs::directory_iterator(game_ / "Data"))
        fs::rename(entry.path(), game_ / entry.path().filename());
    fs::remove(game_ / "Data");
    fs::create_directory_symlink(".", game_ / "Data");
    GameRunSupport::LinkPlayer(game_);
    const std::string basicData = ReadText(game_ / "BasicData/Game.dat");
    TestSupport::WriteText(game_ / "Save/SaveData02.sav", "the user's save", TestSupport::Folders::Made);
    fs::create_symlink("BasicData/Game.dat", game_ / "Game.ini");
    fs::create_symlink("Save/SaveData02.sav", game_ / "Log.txt");
    // A key file of the game's (one the archive check reads, usable or not), which the merge comes before.
    TestSupport::WriteText(game_ / "GameFile.bin", "the maker's key file");
    for (const char* planted : {"zolk", "Game.ini", "GameFile.bin"})
        TestSupport::WriteText(game_ / "_NetDownloadData" / planted, "planted", TestSupport::Folders::Made);
    TestSupport::WriteText(game_ / "_NetDownloadData/notes.txt", "arrived");

    const Run run = RunPlayer("Test_Of_Main", false);
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    std::error_code notALink;
    EXPECT_EQ(fs::read_symlink(game_ / "zolk", notALink), fs::path(ZOLK_PLAYER)) << ReadText(game_ / "zolk");
    EXPECT_EQ(ReadText(game_ / "BasicData/Game.dat"), basicData);
    EXPECT_EQ(ReadText(game_ / "Save/SaveData02.sav"), "the user's save");
    EXPECT_TRUE(IsRegularFile(game_ / "Game.ini"));
    EXPECT_EQ(ReadText(game_ / "Game.ini").find("Start=0\r\n"), 0u) << ReadText(game_ / "Game.ini");
    EXPECT_TRUE(IsRegularFile(game_ / "Log.txt"));
    EXPECT_TRUE(ReadText(game_ / "Log.txt").starts_with("\xEF\xBB\xBF"));
    EXPECT_EQ(ReadText(game_ / "notes.txt"), "arrived");
    EXPECT_EQ(ReadText(game_ / "GameFile.bin"), "the maker's key file");
    EXPECT_FALSE(fs::exists(fs::symlink_status(game_ / "_NetDownloadData")));
    EXPECT_TRUE(IsRegularFile(game_ / "Save/SaveData01.sav")) << run.Output;
    EXPECT_NE(
        ReadText(game_ / "Game_ErrorLog.txt")
            .find("ダウンロードの作業フォルダの3個の項目はゲームのファイルを書き換えるため、データフォルダ"
                  "に移さずに削除します: Data/_NetDownloadData/Game.ini, Data/_NetDownloadData/GameFile.bin, "
                  "Data/_NetDownloadData/zolk\r\n"),
        std::string::npos)
        << run.Output;
}

// Started from another folder, the player works in its game folder, whose own name holds a
// backslash (a character of a folder's name here): the log, the error log, the settings file, the
// save and the screenshots go there, and nothing into the folder it was started from, but for the
// file a test hook names relative to that folder. The screenshots a game names by a path with a
// backslash held in a string variable land in that path, folders not made yet are made, and a name
// that is not UTF-8 is taken as the text file takes it, as are names with byte 0x7F and characters
// beyond ASCII; but no command makes anything under a name with a control character, which the
// system refuses: each says so.
TEST_F(GameFolderFiles, APlayerStartedFromAnotherFolderWritesOnlyIntoItsGameFolder) {
    const fs::path game = temp_.Path() / "Games\\back\\slash";
    GameJson::BuildGameFolder(kNamedFilesGame, game, game);
    TestSupport::WriteText(game / "Shots/Ctl\x01read.txt", "made by the user", TestSupport::Folders::Made);
    const Run run = RunPlayerIn(game, temp_.Path() / "output.txt", "Test_Of_Main", false,
                                "ZOLK_SCREENSHOT_AT_EXIT=exit.png ", outside_);
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    std::vector<std::string> besideTheCaller;
    for (const auto& entry : fs::directory_iterator(outside_))
        besideTheCaller.push_back(entry.path().filename());
    EXPECT_EQ(besideTheCaller, std::vector<std::string>{"exit.png"});
    for (const char* written : {"Log.txt", "Game.ini", "Save/SaveData01.sav", "shot.png", "Shots/shot.png",
                                "Shots/old.png", "Shots/old.jpg", "Shots/old17.jpg", "New/Deeper/shot.png",
                                "Shots/\x83Z.png", "Shots/\x83Z.txt", "Shots/\x7F.txt"})
        EXPECT_TRUE(IsRegularFile(game / written)) << written << "\n" << run.Output;
    EXPECT_TRUE(fs::is_directory(game / "Shots/\x7F\u00E9"));
    // The reads found nothing under the name with a control character, and left the file there as it
    // was. No other entry of the game folder holds a control byte in its name (a marker's or a game's):
    // every command refused each such name and said why, naming it, in the order of the commands.
    EXPECT_EQ(ReadText(game / "Shots/read.txt"), "<NoFile>");
    EXPECT_EQ(NamesWithControlBytes(game), std::vector<std::string>{"Shots/Ctl\x01read.txt"});
    EXPECT_EQ(ReadText(game / "Shots/Ctl\x01read.txt"), "made by the user");
    const std::string refused = "【ファイル操作】ファイル名に制御文字が含まれているため使えません。\r\n";
    std::vector<std::string> named;
    for (const std::string& entry : LogEntries(ReadText(game / "Game_ErrorLog.txt"))) {
        const std::size_t at = entry.find(refused);
        if (at != std::string::npos)
            named.push_back(entry.substr(at + refused.size(),
                                         entry.find("\r\n", at + refused.size()) - at - refused.size()));
    }
    EXPECT_EQ(named, NamesWithControlCharacters());
    EXPECT_EQ(ReadText(game / "Game_ErrorLog.txt").find("Ctl\x01read"), std::string::npos);
    EXPECT_FALSE(fs::exists(temp_.Path() / "Games")) << "the backslashes separated folders";
}

// A full disk: with no room at all, the settings file and the previous save stay as they were; the
// box that the settings file cannot be written comes once in the run although the player writes the
// file three times, and the error output says once that the error log is not kept; with room for
// small files only, the failed save is said in the error log.
TEST_F(GameFolderFiles, AFullDiskKeepsTheSettingsFileAndThePreviousSaveAndSaysWhy) {
    ASSERT_NO_FATAL_FAILURE(UsePlayedGame());
    const std::string save = ReadText(game_ / "Save/SaveData01.sav");
    ASSERT_FALSE(save.empty());
    const std::string settings = "Start=0\r\nWindowModeFlag=1\r\nProxy=kept.example\r\n";
    const std::string full = "ハードディスク容量が足りませんでした";
    const struct {
        int Blocks; // of 512 bytes: the largest file the player may write
        bool LogTakesTheLine;
    } cases[] = {{0, false}, {4, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Blocks);
        std::ofstream(game_ / "Game.ini", std::ios::binary) << settings;
        fs::remove(game_ / "Game_ErrorLog.txt");
        const Run run = RunPlayer("", false, DataTest::FullDiskShellPrefix(c.Blocks));
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_EQ(ReadText(game_ / "Save/SaveData01.sav"), save);
        const auto timesSaid = [&](const std::string& text) {
            std::size_t times = 0;
            for (std::size_t at = run.Output.find(text); at != std::string::npos;
                 at = run.Output.find(text, at + 1))
                ++times;
            return times;
        };
        if (c.Blocks == 0) {
            EXPECT_EQ(ReadText(game_ / "Game.ini"), settings);
            EXPECT_EQ(timesSaid("Game.iniに書き込めませんでした。"), 1u) << run.Output;
            EXPECT_EQ(timesSaid("Game_ErrorLog.txt: cannot write ("), 1u) << run.Output;
        }
        if (c.LogTakesTheLine) {
            const std::string log = ReadText(game_ / "Game_ErrorLog.txt");
            EXPECT_NE(log.find(full), std::string::npos) << run.Output << log;
        }
        EXPECT_EQ(DataTest::TemporariesLeftIn(game_ / "Save"), std::vector<std::string>());
    }
}

// Every file an event command writes that cannot be written is said, with why, as a failed save
// is: a folder that leads out of the game folder, a full disk (the previous file kept, a
// screenshot's as well; room for the error log only, where the reports are said), or a file made
// read-only (kept byte for byte and mode). Nothing is written outside, and the game ends as usual.
TEST_F(GameFolderFiles, EveryFileACommandCannotWriteIsSaidWithWhy) {
    GameJson::BuildGameFolder(kWritingGame, game_, game_);
    std::ofstream(game_ / "source.txt") << std::string(kWrittenTextBytes, 's');
    const fs::path out = game_ / "Out";
    const fs::path linked = outside_ / "folder";
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const struct {
        const char* Name;
        const char* Why; // said before each file's name, or null where the command's own report says it
        bool LinkedOut, FullDisk;
        bool Previous; // the files are there before, with the mode given
        fs::perms Mode;
    } cases[] = {
        {"a folder that leads out", "ゲームフォルダの外へのリンクがあります: ", true, false, false, {}},
        {"a full disk", "ハードディスク容量が足りませんでした: ", false, true, true,
         readOnly | fs::perms::owner_write},
        {"read-only files", nullptr, false, false, true, readOnly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(out);
        fs::remove(game_ / "Game_ErrorLog.txt");
        fs::create_directories(linked);
        if (c.LinkedOut) {
            fs::create_symlink(linked, out);
        } else {
            fs::create_directories(out);
        }
        for (const auto& file : kWrittenFiles) {
            if (!c.Previous) continue;
            std::ofstream(out / file.Name) << "kept";
            fs::permissions(out / file.Name, c.Mode);
        }
        const Run run =
            RunPlayer("", false, c.FullDisk ? DataTest::FullDiskShellPrefix(kFullDiskBlocks) : "");
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        const std::string shown = run.Output + ReadText(game_ / "Game_ErrorLog.txt");
        for (const auto& file : kWrittenFiles) {
            SCOPED_TRACE(file.Name);
            const std::string name = std::string("Out/") + file.Name;
            EXPECT_NE(shown.find((c.Why != nullptr ? c.Why : "") + name), std::string::npos) << shown;
            if (c.Previous) {
                EXPECT_EQ(ReadText(out / file.Name), "kept");
                EXPECT_EQ(fs::status(out / file.Name).permissions() & fs::perms::all, c.Mode);
            }
        }
        EXPECT_TRUE(fs::is_empty(linked));
        fs::remove_all(out);
    }
}

// A settings file and a save the user made read-only are kept byte for byte and mode, and the
// player says it could not write them; a file it replaces keeps its mode.
TEST_F(GameFolderFiles, ReadOnlySettingsAndSavesAreKeptAndReplacedFilesKeepTheirMode) {
    ASSERT_NO_FATAL_FAILURE(UsePlayedGame());
    const fs::path save = game_ / "Save/SaveData01.sav";
    const fs::path settings = game_ / "Game.ini";
    const std::string savedBefore = ReadText(save);
    ASSERT_FALSE(savedBefore.empty());
    const std::string settingsBefore = "Start=0\r\nWindowModeFlag=1\r\nProxy=kept.example\r\n";
    std::ofstream(settings, std::ios::binary) << settingsBefore;
    const struct {
        fs::perms Mode;
        bool Kept;
    } cases[] = {
        {fs::perms::owner_read | fs::perms::group_read, true},
        {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Mode));
        fs::permissions(save, c.Mode);
        fs::permissions(settings, c.Mode);
        const Run run = RunPlayer("", false);
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        for (const fs::path& file : {save, settings}) {
            SCOPED_TRACE(file.filename());
            EXPECT_TRUE(IsRegularFile(file));
            EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, c.Mode);
        }
        const std::string shown = run.Output + ReadText(game_ / "Game_ErrorLog.txt");
        EXPECT_EQ(ReadText(save) == savedBefore, c.Kept);
        EXPECT_EQ(ReadText(settings) == settingsBefore, c.Kept);
        EXPECT_EQ(shown.find("Game.iniに書き込めませんでした。") != std::string::npos, c.Kept) << shown;
        EXPECT_EQ(shown.find("セーブデータが保存できませんでした") != std::string::npos, c.Kept) << shown;
    }
}

#endif

// Every whole-file write in the game folder follows one rule, whatever makes it (a text file, a
// copy, a screenshot in each format, a download's extraction): a link in the file's place that
// stays in the game folder is kept and the file it leads to written, as opening it would; a file
// the player may not write (another user's, mode 0644) is kept, and so is the previous file on a
// full disk; a name of 255 bytes is written; no temporary is left. Run in process.
TEST(GameFolderWrites, EveryWholeFileWriteFollowsOneRule) {
    const TestSupport::TempFolder temp("zolk-writes");
    const fs::path game = temp.Path() / "game";
    const std::string source = (temp.Path() / "source.txt").string();
    const std::string zip = (temp.Path() / "download.zip_tmp").string();
    TestSupport::WriteText(source, "copied");
    VaVor::BASEIMAGE image{};
    ASSERT_EQ(VaVor::AllocXrgb8BaseImage(4, 3, &image), 0);
    std::memset(image.Pixels, 0x5A, static_cast<std::size_t>(image.Pitch) * image.Height);
    using Write = std::function<bool(const fs::path& file)>;
    const struct {
        const char* Name;
        Write Run;
    } writers[] = {
        {"a text file", [](const fs::path& file) { return WriteTextModeFile("text", file.string()); }},
        {"a copy",
         [&](const fs::path& file) { return Win32::CopyFileA(source.c_str(), file.c_str(), FALSE) != 0; }},
        {"a PNG screenshot",
         [&](const fs::path& file) {
             return VaVor::SaveBaseImageAsPng(file.u16string().c_str(), &image, 6) == 0;
         }},
        {"a JPEG screenshot",
         [&](const fs::path& file) {
             return VaVor::SaveBaseImageAsJpeg(file.u16string().c_str(), &image, 90, 1) == 0;
         }},
        {"a BMP screenshot",
         [&](const fs::path& file) {
             return VaVor::SaveBaseImageAsBmp(file.u16string().c_str(), &image) == 0;
         }},
        {"a DDS screenshot",
         [&](const fs::path& file) {
             return VaVor::SaveBaseImageAsDds(file.u16string().c_str(), &image, 0, 1) == 0;
         }},
        {"a download's extraction",
         [&](const fs::path& file) { return ExtractZipFile(zip, file.parent_path().string() + "\\"); }},
    };
    enum class Standing { LinkInside, AnotherOwners, FullDisk, LongName };
    const struct {
        const char* Name;
        Standing Before;
        bool Written;
    } situations[] = {
        {"a link that stays in the game folder", Standing::LinkInside, true},
        {"a file of another owner", Standing::AnotherOwners, false},
        {"a full disk", Standing::FullDisk, false},
        {"a name of 255 bytes", Standing::LongName, true},
    };
    SetProgramPath((game / "zolk").string());
    for (const auto& writer : writers) {
        for (const auto& c : situations) {
            SCOPED_TRACE(std::string(writer.Name) + ", " + c.Name);
            fs::remove_all(game);
            fs::create_directories(game / "sub");
            const fs::path file =
                game / (c.Before == Standing::LongName ? std::string(255, 'n') : "file.bin");
            const fs::path written = c.Before == Standing::LinkInside ? game / "sub" / "real.bin" : file;
            TestSupport::WriteText(written, "old");
            if (c.Before == Standing::LinkInside) fs::create_symlink("sub/real.bin", file);
            TestSupport::WriteText(zip, DownloadTest::MakeZip({{file.filename().string(), "zipped"}}));
            bool done = false;
            {
                std::optional<DataTest::FileOfAnotherOwner> owner;
                if (c.Before == Standing::AnotherOwners) owner.emplace(file, temp.Path());
                std::optional<DataTest::FileSizeLimit> full;
                if (c.Before == Standing::FullDisk) full.emplace(2);
                done = writer.Run(file);
            }
            EXPECT_EQ(done, c.Written);
            EXPECT_EQ(ReadText(written) != "old", c.Written);
            EXPECT_FALSE(ReadText(written).empty());
            EXPECT_EQ(fs::is_symlink(file), c.Before == Standing::LinkInside);
            EXPECT_EQ(DataTest::TemporariesLeftIn(game), std::vector<std::string>());
            EXPECT_EQ(DataTest::TemporariesLeftIn(game / "sub"), std::vector<std::string>());
        }
    }
    SetProgramPath("");
    VaVor::FreeBaseImage(&image);
}

// Save (220), load and variable read (221), variable write (222) and download (260) commands
// whose file name, taken from a string variable as games do, names one of the game's own files.
class GameOwnFiles : public GameFolderFiles {
protected:
    void SetUp() override {
        GameFolderFiles::SetUp();
        // The settings file as the player writes it at its end, which every game below starts with:
        // the first test of the process runs the game for it.
        static std::string settings;
        if (settings.empty()) {
            BuildGame({});
            ASSERT_EQ(RunPlayer("", true).ExitCode, 0);
            settings = ReadText(game_ / "Game.ini");
            ASSERT_FALSE(settings.empty());
        }
        settings_ = settings;
    }

    // Builds the game (BuildGame) with the commands, lets prepare, when given, add to it, and gives
    // it the settings file the player writes and the player's link. Every file of the game folder
    // then (Files).
    std::map<std::string, std::string> PrepareGame(const std::vector<GameJson::Json>& commands,
                                                   const std::function<void()>& prepare,
                                                   const std::vector<GameJson::Json>& startedAgain) {
        BuildGame(commands, startedAgain);
        if (prepare) prepare();
        TestSupport::WriteText(game_ / "Game.ini", settings_);
        GameRunSupport::LinkPlayer(game_);
        return Files();
    }

    // Runs the game whose event, in a test play, runs the commands and ends the game (prepare, when
    // given, adds to the game first): the run ends well, says what, and leaves every file as it was;
    // then the game starts again and plays. Gives the error log of the first run.
    std::string ExpectRefused(const std::vector<GameJson::Json>& commands, const std::string& said,
                              const std::function<void()>& prepare = {}) {
        const std::map<std::string, std::string> before = PrepareGame(commands, prepare, PlayedAgain());

        const Run run = RunPlayer("Test_Of_Main", false);
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_EQ(Files(), before);
        const std::string log = ReadText(game_ / "Game_ErrorLog.txt");
        const std::string shown = run.Output + log;
        EXPECT_NE(shown.find(said), std::string::npos) << shown;

        const Run again = RunPlayer("", false, "ZOLK_EXIT_AFTER_FRAMES=20 ");
        EXPECT_EQ(again.ExitCode, 0) << again.Output;
        EXPECT_TRUE(fs::exists(game_ / "played.png")) << again.Output;
        return log;
    }

    // The entries of an error log that hold one of the texts, in order.
    static std::vector<std::string> EntriesSaying(const std::string& log,
                                                  const std::vector<std::string>& texts) {
        std::vector<std::string> entries = LogEntries(log);
        std::erase_if(entries, [&](const std::string& entry) {
            return std::none_of(texts.begin(), texts.end(), [&](const std::string& text) {
                return entry.find(text) != std::string::npos;
            });
        });
        return entries;
    }

    // The game's own files the commands aim at (and a picture, which only the commands that read a
    // save first could set aside).
    static constexpr const char* Targets[] = {"Data/BasicData/Game.dat", "Data/BasicData/CommonEvent.dat",
                                              "Data/MapData/Map000.mps", "Game.ini", "zolk"};
    static constexpr const char* Picture = "Data/Picture/title.png";

    // What the game does when started outside a test play, unless a test says otherwise: it shows
    // that it plays by a screenshot "played.png", and the event goes.
    static std::vector<GameJson::Json> PlayedAgain() {
        return {{{"Ints", {1000, 4}}, {"Texts", {"played.png"}}}, {{"Ints", {173}}}};
    }

    // The fixture's game whose event, in a test play, runs the commands and ends the game; started
    // outside a test play, it runs the commands startedAgain. It has the message window's rows, so
    // that each report of a run comes of a command.
    void BuildGame(const std::vector<GameJson::Json>& commands,
                   const std::vector<GameJson::Json>& startedAgain = PlayedAgain()) {
        GameJson::Json list = GameJson::Json::array();
        std::vector<GameJson::Json> testPlay = commands;
        testPlay.push_back({{"Ints", {175}}});
        AddBranch(list, TestPlayValue, 1, testPlay);
        AddBranch(list, TestPlayValue, 0, startedAgain);
        fs::remove_all(game_);
        GameJson::BuildGameFolder(GameRunning(list, true), game_, game_);
        TestSupport::WriteText(game_ / Picture, std::string(64, 'p'), TestSupport::Folders::Made);
    }

    // Adds to an event's command list the commands under a branch taken when the variable holds the
    // value.
    static void AddBranch(GameJson::Json& list, std::int64_t variable, std::int64_t value,
                          const std::vector<GameJson::Json>& commands) {
        list.push_back({{"Ints", {111, 1, variable, value, 18}}});
        list.push_back({{"Ints", {401, 1}}});
        for (GameJson::Json command : commands) {
            command["Indent"] = command.value("Indent", 0) + 1;
            list.push_back(command);
        }
        list.push_back({{"Ints", {499}}});
    }

    // Every file of the game folder with its content (a link with what it names), the logs left out.
    std::map<std::string, std::string> Files() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(game_)) {
            const std::string name = entry.path().lexically_relative(game_).generic_string();
            if (name == "Log.txt" || name == "Game_ErrorLog.txt" || name == "DebugLog.txt") continue;
            if (entry.is_symlink()) {
                files[name] = "link to " + fs::read_symlink(entry.path()).string();
            } else if (entry.is_regular_file()) {
                files[name] = ReadText(entry.path());
            }
        }
        return files;
    }

    // The names whose files (as Files gives them) differ from those expected: "+" a file not
    // expected, "-" one missing, "~" one of other contents.
    static std::vector<std::string> Differences(const std::map<std::string, std::string>& files,
                                                const std::map<std::string, std::string>& expected) {
        std::vector<std::string> names;
        for (const auto& [name, contents] : files) {
            const auto found = expected.find(name);
            if (found == expected.end()) {
                names.push_back("+" + name);
            } else if (found->second != contents) {
                names.push_back("~" + name);
            }
        }
        for (const auto& [name, contents] : expected)
            if (!files.contains(name)) names.push_back("-" + name);
        return names;
    }

private:
    static constexpr std::int64_t TestPlayValue = 9000112;
    std::string settings_;
};

// A suite of its own: each download needs the local server.
class GameOwnFilesDownloads : public GameOwnFiles {};

#if defined(ZOLK_PLAYER)

// Each save command aimed at each of the game's own files: the command is refused with a report,
// and a picture, which is no save, is neither set aside nor written over. One run makes every
// command in turn; each command that reads a save has a picture of its own, so that no command
// meets what another did to its file. Each report names the file the command was given, in the
// order of the commands.
TEST_F(GameOwnFiles, SaveLoadAndVariableCommandsLeaveThemAsTheyWere) {
    const std::string refused =
        "【セーブ処理】ゲームのデータファイル、プレイヤー本体とGame.iniはセーブデータに使えません。";
    const std::string notASave = "セーブデータとして読めないゲームのファイルです。名前は変更しません";
    const std::string otherPicture = "Data/Picture/other.png";
    std::vector<GameJson::Json> commands;
    struct Report {
        std::string Case, Text; // the report's first two lines: what and the name given
    };
    std::vector<Report> reports;
    for (const std::int64_t command : {220, 221, 222}) {
        std::vector<std::string> targets(std::begin(Targets), std::end(Targets));
        if (command == 221) targets.push_back(Picture);
        if (command == 222) targets.push_back(otherPicture);
        for (const std::string& target : targets) {
            // String variable 1 holds the name; variable 1 of the save is read or written.
            commands.push_back({{"Ints", {122, 3000001, 0}}, {"Texts", {target}}});
            commands.push_back({{"Ints", {command, command == 220 ? 0 : 2000005, 3000001, 2000001}}});
            reports.push_back(
                {std::to_string(command) + " " + target,
                 (target.starts_with("Data/Picture/") ? notASave : refused) + "\r\n" + target + "\r\n"});
        }
    }
    const std::string log = ExpectRefused(
        commands, refused, [&] { TestSupport::WriteText(game_ / otherPicture, std::string(64, 'q')); });
    const std::vector<std::string> entries = EntriesSaying(log, {refused, notASave});
    EXPECT_EQ(entries.size(), reports.size()) << log;
    for (std::size_t n = 0; n < std::min(entries.size(), reports.size()); ++n) {
        SCOPED_TRACE(reports[n].Case);
        EXPECT_NE(entries[n].find(reports[n].Text), std::string::npos) << entries[n];
    }
}

#if defined(ZOLK_ARCHIVE_TOOL)
// One run that names the game's data, its settings file, the player's link, a map, the key file its
// data archive needs and the player's log in the worst forms a game can give them (a NUL read from a
// file that cuts the name, letters written as their escapes, backslashes, letter case), with a
// folder in the place of a whole-file write's temporary, a deletion in the data folder, a load that
// would set a picture aside, and a text file, a copy and a save into the places of the game's data
// in the data folder's download work folder (which the next start moves into the data folder):
// every command is refused and says why, every file stays as it was, the log is the player's own,
// and the game starts again (with its key file) and plays.
TEST_F(GameOwnFiles, EveryFormOfTheirNamesIsRefusedAndTheGamePlaysOn) {
    // Read from files (with a byte-order mark, so that their bytes are taken as they are).
    const std::vector<std::string> names = {
        "DATA/BasicData//G" + DataTest::EscapedNameByte('a') + "me.dat",
        std::string("Game.ini\0.sav", 13),
        DataTest::EscapedNameByte('z') + "olk",
        "Data/MapData/Map000." + DataTest::EscapedNameByte('m') + "ps",
        "gamefile.BIN",
        "LOG.txt",
        ".zolk-new-0123456789abcdef/x.txt",
    };
    std::vector<GameJson::Json> commands = {{{"Ints", {122, 3000002, 0, 0}}, {"Texts", {"payload"}}}};
    for (std::size_t n = 0; n < names.size(); ++n) {
        commands.push_back(
            {{"Ints", {122, 3000001, 0x500, 0}}, {"Texts", {"names/" + std::to_string(n) + ".txt"}}});
        commands.push_back({{"Ints", {220, 0, 3000001}}});
        commands.push_back({{"Ints", {122, 3000002, 0x600, 0}}, {"Texts", {"\\s[1]"}}});
        commands.push_back({{"Ints", {1000, 3}}, {"Texts", {"\\s[1]"}}});
    }
    commands.push_back({{"Ints", {1000, 1}}, {"Texts", {".zolk-new-0123456789abcdef"}}});
    commands.push_back({{"Ints", {1000, 3}}, {"Texts", {"Data\\Picture\\title.png"}}});
    commands.push_back({{"Ints", {122, 3000001, 0x500, 0}}, {"Texts", {"names/picture.txt"}}});
    commands.push_back({{"Ints", {220, 1, 3000001}}});
    commands.push_back(
        {{"Ints", {122, 3000002, 0x600, 0}}, {"Texts", {"Data/_NetDownloadData/BasicData/Game.dat"}}});
    commands.push_back(
        {{"Ints", {1000, 2}}, {"Texts", {"names/0.txt", "Data/_NetDownloadData/MapData/Map000.mps"}}});
    commands.push_back(
        {{"Ints", {122, 3000001, 0, 0}}, {"Texts", {"Data/_NetDownloadData/BasicData/CommonEvent.dat"}}});
    commands.push_back({{"Ints", {220, 0, 3000001}}});

    const std::string log =
        ExpectRefused(commands, "【ファイル操作】ファイル名にNUL文字が含まれているため使えません。", [&] {
            const std::string bom = "\xEF\xBB\xBF";
            for (std::size_t n = 0; n < names.size(); ++n)
                TestSupport::WriteText(game_ / "names" / (std::to_string(n) + ".txt"), bom + names[n],
                                       TestSupport::Folders::Made);
            TestSupport::WriteText(game_ / "names/picture.txt",
                                   bom + DataTest::EscapedNameByte('D') + "ata/Picture/title.png");
            // A data archive of the kind that needs the key file.
            TestSupport::WriteText(temp_.Path() / "extra/x.txt", "extra", TestSupport::Folders::Made);
            ASSERT_EQ(TestSupport::RunCommand(std::string(ZOLK_ARCHIVE_TOOL) + " pack " +
                                              TestSupport::Quote((temp_.Path() / "extra").string()) + " " +
                                              TestSupport::Quote((game_ / "Data/Extra.zolk").string()) +
                                              " --kind 1000 --key Secret >/dev/null"),
                      0);
            TestSupport::WriteText(game_ / "GameFile.bin", "ZOLKKEY\nkey=Secret\nextension=.zolk\n");
        });
    const auto count = [&log](const std::string& line) {
        std::size_t found = 0;
        for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++found;
        return found;
    };
    EXPECT_EQ(
        count("【セーブ処理】ゲームのデータファイル、プレイヤー本体とGame.iniはセーブデータに使えません。"),
        5u);
    EXPECT_EQ(count("【文字列操作】Basicdataと名の付くフォルダ内に.datや."
                    "projectファイルを出力することはできません。"),
              2u);
    EXPECT_EQ(count("【ファイル操作】ゲームのデータファイル、プレイヤー本体とGame.iniは書き換えられません。"),
              9u);
    // The copy and the save into the download work folder (the text write there, of a .dat in
    // BasicData, meets its own refusal first).
    EXPECT_EQ(count("【ファイル操作】ダウンロードの作業フォルダにはダウンロードのほかは書き込めません。"),
              2u);
    // A temporary's name (saved, written, deleted, made a folder) is said to be one.
    EXPECT_EQ(
        count("【ファイル操作】プレイヤーがファイルの書き込みに使う一時ファイルの名前のため使えません。"),
        4u);
    EXPECT_EQ(count("【ファイル操作】ファイル名にNUL文字が含まれているため使えません。"), 3u);
    EXPECT_EQ(count("Dataフォルダ内の操作、または上位フォルダ(../)や(./)の指定はできません。"), 1u);
    EXPECT_EQ(count("セーブデータとして読めないゲームのファイルです。名前は変更しません"), 1u);
    EXPECT_FALSE(fs::exists(game_ / ".zolk-new-0123456789abcdef"));
    // The player's log is its own: it begins with its byte-order mark, and the refused text is not in it.
    const std::string playerLog = ReadText(game_ / "Log.txt");
    EXPECT_TRUE(playerLog.starts_with("\xEF\xBB\xBF"));
    EXPECT_EQ(playerLog.find("payload"), std::string::npos);
}

#endif

// One whole game, played as a test play and then started again, through each way a game once lost
// a file of the game or of its user by writing into its folder. In the test play it downloads into
// each of the game's own files (refused); downloads with an entry under the name of what once was
// their temporary (the file name with "_tmp"), a link to the game's data or a user's file: a zip
// file of no entries, a zip file extracted into the data folder's download work folder, and two cut
// short; downloads a file and a zip file into a folder that is a link out of the game folder
// (refused, each said with why); writes a text, a copy and a save into the places of the game's data
// in the work folder, and before that through a link the user made to the work folder (refused: the
// next start moves the work folder into the data folder); makes a folder, copies,
// moves (a copy and the deletion of its source) and deletes the user's files by names with
// backslashes held in string variables, as games made on Windows write them; writes a variable into
// the places of saves that hold a user's short file and an empty file; and saves. Each report comes in
// the order of its command, naming its file; the game's files stay byte for byte, the user's are
// where the game put them (the short and the empty file set aside as damaged saves, a save made in
// the place of each), no name holds a
// marker's bytes and no temporary is left. Started again, the player moves what the download wrote
// into the data folder, and the game loads its save, reads the written variable and saves again.
TEST_F(GameOwnFilesDownloads, AWholeGameKeepsTheGamesAndTheUsersFilesAndStartsAgain) {
    const fs::path site = temp_.Path() / "site";
    for (const std::string target : Targets)
        TestSupport::WriteText(site / fs::path(target).filename(), "downloaded bytes",
                               TestSupport::Folders::Made);
    TestSupport::WriteText(site / "empty.zip", DownloadTest::MakeZip({}));
    TestSupport::WriteText(site / "payload.bin", DownloadTest::MakeZip({{"Extra/arrived.txt", "arrived"}}));
    const DownloadTest::TestServer server(site);
    ASSERT_TRUE(server.Running()) << "python3 could not start the test server";

    const std::string ownFile =
        "【ファイル操作】ゲームのデータファイル、プレイヤー本体とGame.iniは書き換えられません。";
    // Only the download writes into its work folder.
    const std::string workFolder =
        "【ファイル操作】ダウンロードの作業フォルダにはダウンロードのほかは書き込めません。";
    const std::string basicDataText =
        "【文字列操作】Basicdataと名の付くフォルダ内に.datや.projectファイルを出力することはできません。";
    std::vector<GameJson::Json> commands;
    // Each report of the test play: its first lines (what, and the name the command was given).
    struct Report {
        std::string Case, Text;
    };
    std::vector<Report> reports;
    const auto add = [&](const std::vector<std::int64_t>& ints, const std::vector<std::string>& texts = {}) {
        commands.push_back({{"Ints", ints}, {"Texts", texts}});
    };
    const auto setString = [&](std::int64_t variable, const std::string& text) {
        add({122, 3000000 + variable, 0, 0}, {text});
    };
    const auto download = [&](const std::string& path, const std::string& destination, bool zip = false) {
        add({260, 2, zip ? DownloadExtractsZip : 0, 0}, {server.Url(path), destination});
    };

    // A text, a copy and a save through a link the user made to the work folder, before any download
    // made the folder: refused as into the folder itself.
    const std::string throughLink = "ToWork/notes.txt";
    setString(2, "text");
    add({122, 3000002, 0x600, 0}, {throughLink});
    add({1000, 2}, {"Save/old.txt", throughLink});
    setString(1, throughLink);
    add({220, 0, 3000001});
    for (const char* command : {"text", "copy", "save"})
        reports.push_back({std::string(command) + " through a link into the work folder",
                           workFolder + "\r\n" + throughLink + "\r\n"});

    // The file name comes from the address, the folder from the destination; the event waits.
    for (const std::string target : Targets) {
        const std::string name = fs::path(target).filename();
        download("/files/" + name, target.substr(0, target.size() - name.size()));
        reports.push_back({"download into " + target, ownFile + "\r\n" + target + "\r\n"});
    }
    download("/files/empty.zip", "", true);
    download("/truncated/1000", "");
    reports.push_back({"cut short", "ファイル 1000 のダウンロードが途中中断されてしまいました"});
    download("/files/payload.bin", "Data/_NetDownloadData/", true);
    download("/truncated/1000/other.bin", "");
    reports.push_back(
        {"other.bin cut short", "ファイル other.bin のダウンロードが途中中断されてしまいました"});
    // A file and a zip file into a folder that is a link out of the game folder: nothing goes there,
    // and each says why.
    const fs::path outside = temp_.Path() / "outside";
    const std::string linkedOut = "ファイル payload.bin のダウンロードに失敗しました\r\n"
                                  "ゲームフォルダの外へのリンクがあります: " +
                                  game_.string() + "/Out/";
    download("/files/payload.bin", "Out/");
    reports.push_back({"download into a link out", linkedOut + "payload.bin\r\n"});
    download("/files/payload.bin", "Out/", true);
    reports.push_back({"zip file into a link out", linkedOut + "Extra/arrived.txt\r\n"});

    setString(2, "text");
    for (const std::string work :
         {"Data/_NetDownloadData/BasicData/Game.dat", "Data/_NetDownloadData/MapData/Map000.mps"}) {
        add({122, 3000002, 0x600, 0}, {work});
        // A .dat in a folder named BasicData meets the text write's own refusal first.
        const bool basicData = work.find("BasicData/") != std::string::npos;
        reports.push_back({"text into " + work, (basicData ? basicDataText : workFolder) + "\r\n" + work});
        add({1000, 2}, {"Save/old.txt", work});
        reports.push_back({"copy into " + work, workFolder + "\r\n" + work + "\r\n"});
        setString(1, work);
        add({220, 0, 3000001});
        reports.push_back({"save into " + work, workFolder + "\r\n" + work + "\r\n"});
    }

    setString(1, "Save\\old.txt");
    setString(2, "Save\\copy.txt");
    add({1000, 2}, {"\\s[1]", "\\s[2]"});
    setString(1, "Save\\Moved");
    add({1000, 1}, {"\\s[1]"});
    setString(1, "Save\\move.txt");
    setString(2, "Save\\Moved\\moved.txt");
    add({1000, 2}, {"\\s[1]", "\\s[2]"});
    add({1000, 3}, {"\\s[1]"});
    setString(1, "Save\\gone.txt");
    add({1000, 3}, {"\\s[1]"});

    // V5 into variable 1 of the files "Save/notes.txt" and (empty) "Save/empty.sav"; V0 tells the
    // save from the start.
    add({121, 2000005, 4321, 0, 0});
    for (const std::string notASave : {"Save/notes.txt", "Save/empty.sav"}) {
        setString(1, notASave);
        add({222, 2000005, 3000001, 2000001});
        reports.push_back(
            {"variable into " + notASave,
             "セーブデータが破損しています、.brokenファイルに置き換えました\r\n" + notASave + "\r\n"});
    }
    add({121, 2000000, 1, 0, 0});
    add({220, 0, 1});

    // Started again: load the save; then, loaded, read the variable back into V6 and save again.
    GameJson::Json again = GameJson::Json::array();
    AddBranch(again, 2000000, 0, {{{"Ints", {220, 1, 1}}}});
    AddBranch(again, 2000000, 1,
              {{{"Ints", {121, 2000000, 2, 0, 0}}},
               {{"Ints", {122, 3000001, 0, 0}}, {"Texts", {"Save/notes.txt"}}},
               {{"Ints", {221, 2000006, 3000001, 2000001}}},
               {{"Ints", {220, 0, 2}}},
               {{"Ints", {175}}}});

    const std::map<std::string, std::string> before = PrepareGame(
        commands,
        [&] {
            fs::create_symlink("Data/BasicData/Game.dat", game_ / "empty.zip_tmp");
            fs::create_symlink("Data/BasicData/CommonEvent.dat", game_ / "1000_tmp");
            fs::create_symlink("Data/BasicData/Game.dat", game_ / "payload.bin_tmp");
            TestSupport::WriteText(game_ / "other.bin_tmp", "the user's text");
            for (const char* name : {"old.txt", "move.txt", "gone.txt"})
                TestSupport::WriteText(game_ / "Save" / name, std::string("user's ") + name,
                                       TestSupport::Folders::Made);
            TestSupport::WriteText(game_ / "Save/notes.txt", "my notes");
            TestSupport::WriteText(game_ / "Save/empty.sav", "");
            fs::create_directory_symlink("Data/_NetDownloadData", game_ / "ToWork");
            fs::create_directories(outside);
            fs::create_directory_symlink(outside, game_ / "Out");
        },
        std::vector<GameJson::Json>(again.begin(), again.end()));

    const Run testPlay = RunPlayer("Test_Of_Main", false);
    EXPECT_EQ(testPlay.ExitCode, 0) << testPlay.Output;
    // The saves' contents are checked by their reader (V0 to V6), and the bytes of every other file.
    const auto variablesOf = [&](const std::string& save) {
        Game_SaveState snapshot;
        std::vector<std::int32_t> values;
        if (GameRunSupport::ReadSave(game_, snapshot, save) && !snapshot.VariableStore.IntGroups.empty())
            values = snapshot.VariableStore.IntGroups[0];
        values.resize(std::min<std::size_t>(values.size(), 7));
        return values;
    };
    const auto filesBut = [](std::map<std::string, std::string> files,
                             const std::vector<std::string>& saves) {
        for (const std::string& save : saves) files.erase(save);
        return files;
    };
    using Variables = std::vector<std::int32_t>;
    EXPECT_EQ(variablesOf("Save/SaveData01.sav"), (Variables{1, 0, 0, 0, 0, 4321, 0})) << testPlay.Output;
    EXPECT_EQ(variablesOf("Save/notes.txt"), (Variables{0, 4321, 0, 0, 0, 0, 0})) << testPlay.Output;
    EXPECT_EQ(variablesOf("Save/empty.sav"), (Variables{0, 4321, 0, 0, 0, 0, 0})) << testPlay.Output;
    std::map<std::string, std::string> expected = before;
    expected.erase("Save/notes.txt");
    expected.erase("Save/empty.sav");
    expected["Save/empty.sav.broken"] = "";
    expected.erase("Save/move.txt");
    expected.erase("Save/gone.txt");
    expected["Save/copy.txt"] = before.at("Save/old.txt");
    expected["Save/Moved/moved.txt"] = before.at("Save/move.txt");
    expected["Save/notes.txt.broken"] = "my notes";
    expected["Data/_NetDownloadData/Extra/arrived.txt"] = "arrived";
    const std::map<std::string, std::string> played = Files();
    EXPECT_EQ(
        Differences(filesBut(played, {"Save/SaveData01.sav", "Save/notes.txt", "Save/empty.sav"}), expected),
        std::vector<std::string>());
    EXPECT_EQ(NamesWithControlBytes(game_), std::vector<std::string>());
    EXPECT_EQ(DataTest::TemporariesLeftIn(game_), std::vector<std::string>());
    EXPECT_TRUE(fs::is_empty(outside));
    const std::string log = ReadText(game_ / "Game_ErrorLog.txt");
    const std::vector<std::string> entries = LogEntries(log);
    EXPECT_EQ(entries.size(), reports.size()) << log;
    for (std::size_t n = 0; n < std::min(entries.size(), reports.size()); ++n) {
        SCOPED_TRACE(reports[n].Case);
        EXPECT_NE(entries[n].find(reports[n].Text), std::string::npos) << entries[n];
    }

    // Files in the work folder where the data folder has folders of their names, and a folder where it
    // has a file, stay there, said in one line that counts them and names the first three, and what
    // comes after them arrives.
    const std::vector<std::string> inTheWay = {"BasicData", "MapData", "Picture"};
    for (const std::string& name : inTheWay)
        TestSupport::WriteText(game_ / "Data/_NetDownloadData" / name, "in the way");
    TestSupport::WriteText(game_ / "Data/notes.txt", "the user's");
    TestSupport::WriteText(game_ / "Data/_NetDownloadData/notes.txt/inner.txt", "inner",
                           TestSupport::Folders::Made);
    const Run startedAgain = RunPlayer("", false);
    EXPECT_EQ(startedAgain.ExitCode, 0) << startedAgain.Output;
    std::string named;
    for (const std::string& name : inTheWay)
        named += "Data/_NetDownloadData/" + name + " (書き込みエラー: " + std::strerror(EISDIR) + "), ";
    EXPECT_EQ(ReadText(game_ / "Game_ErrorLog.txt"),
              "ダウンロードの作業フォルダの4個の項目をデータフォルダに移せないため、そのままにします: " +
                  named + "...\r\n");
    EXPECT_EQ(variablesOf("Save/SaveData02.sav"), (Variables{2, 0, 0, 0, 0, 4321, 4321}))
        << startedAgain.Output;
    // The saves of the test play are as it left them.
    expected = played;
    expected.erase("Data/_NetDownloadData/Extra/arrived.txt");
    expected["Data/Extra/arrived.txt"] = "arrived";
    for (const std::string& name : inTheWay) expected["Data/_NetDownloadData/" + name] = "in the way";
    expected["Data/notes.txt"] = "the user's";
    expected["Data/_NetDownloadData/notes.txt/inner.txt"] = "inner";
    EXPECT_EQ(Differences(filesBut(Files(), {"Save/SaveData02.sav"}), expected), std::vector<std::string>());
    EXPECT_EQ(
        std::distance(fs::directory_iterator(game_ / "Data/_NetDownloadData"), fs::directory_iterator()), 4);
}

// A suite of its own: the download needs the local server. The game downloads a large zip file into
// "Save/in/" (60 folders with a file each, 30 empty folders, 300 small files, one of which replaces a
// file of the game folder's, each file made durable as it is written) and then ends itself.
class DownloadQuit : public testing::Test {
protected:
    void SetUp() override {
        const auto numbered = [](const char* format, int n) {
            char name[32];
            std::snprintf(name, sizeof name, format, n);
            return std::string(name);
        };
        for (int n = 0; n < 60; ++n) {
            entries_.push_back({numbered("d%03d/", n), ""});
            entries_.push_back({numbered("d%03d/f.txt", n), "in a folder"});
        }
        for (int n = 0; n < 30; ++n) entries_.push_back({numbered("e%03d/", n), ""});
        for (int n = 0; n < 300; ++n) entries_.push_back({numbered("s%04d.txt", n), "small"});
        entries_.push_back({"last.txt", "last"});
        TestSupport::WriteText(site_ / "pack.zip", DownloadTest::MakeZip(entries_),
                               TestSupport::Folders::Made);
        server_.emplace(site_);
        ASSERT_TRUE(server_->Running()) << "python3 could not start the test server";
        GameJson::Json commands = GameJson::Json::array();
        commands.push_back({{"Ints", {260, 2, DownloadExtractsZip, 0}},
                            {"Texts", {server_->Url("/files/pack.zip"), "Save/in/"}}});
        commands.push_back({{"Ints", {175}}});
        GameJson::BuildGameFolder(GameRunning(commands, true), game_, game_);
        TestSupport::WriteText(game_ / "Save/in/s0007.txt", "the game's", TestSupport::Folders::Made);
        GameRunSupport::LinkPlayer(game_);
    }

    // The game folder's files with their contents (the player's settings file, log and output aside).
    std::map<std::string, std::string> Files() const {
        std::map<std::string, std::string> files;
        for (const std::string& name : DownloadTest::ListFiles(game_)) {
            if (name == "Game.ini" || name == "Log.txt" || name == "output.txt") continue;
            files[name] = name.ends_with('/') ? "" : ReadText(game_ / name);
        }
        return files;
    }
    // The folder with the whole download in it, from the entries.
    std::map<std::string, std::string> Whole(std::map<std::string, std::string> files) const {
        for (const DownloadTest::ZipEntry& entry : entries_) files["Save/in/" + entry.Name] = entry.Data;
        return files;
    }
    // Starts the player in the game folder, headless, its output into output.txt.
    pid_t StartPlayer(const std::string& arguments = "") const {
        return TestSupport::StartInBackground(
            "cd " + TestSupport::Quote(game_.string()) +
            " && exec env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ./zolk " + arguments +
            " >output.txt 2>&1");
    }

    const TestSupport::TempFolder temp_{"zolk-download-quit"};
    const fs::path game_ = temp_.Path() / "game";
    const fs::path site_ = temp_.Path() / "site";
    std::optional<DownloadTest::TestServer> server_;
    std::vector<DownloadTest::ZipEntry> entries_;
};

// A quit (SIGTERM) while the player extracts the zip file ends the player at once, as a quit at any
// other moment does: the extraction stops at its next entry, never puts its entries in place, and
// takes back what it wrote; the player ends well, and the game folder is as it was before the
// download (the player's settings file and log aside): the destination's folders it made, the files
// and the folders of the zip file are gone, the file it would have replaced is as it was, and nothing
// is said.
TEST_F(DownloadQuit, AQuitDuringAZipsExtractionEndsThePlayerAndLeavesNothingOfTheDownload) {
    const std::map<std::string, std::string> before = Files();
    const pid_t player = StartPlayer();
    ASSERT_GT(player, 0);
    int status = -1;
    const auto ended = [&] { return waitpid(player, &status, WNOHANG) == player; };
    // The extraction has begun once the first entry's folder stands.
    const bool extracting =
        TestSupport::WaitUntil([&] { return fs::exists(game_ / "Save/in/d000") || ended(); });
    const bool endedFirst = status != -1;
    bool reachedTheLast = fs::exists(game_ / "Save/in/last.txt");
    if (!endedFirst) kill(player, SIGTERM);
    const bool endedThen = endedFirst || TestSupport::WaitUntil([&] {
                               reachedTheLast = reachedTheLast || fs::exists(game_ / "Save/in/last.txt");
                               return ended();
                           });
    if (!endedThen) {
        kill(player, SIGKILL);
        waitpid(player, &status, 0);
    }
    const std::string output = ReadText(game_ / "output.txt");
    ASSERT_TRUE(extracting && !endedFirst) << output;
    ASSERT_TRUE(endedThen) << "the player did not end on SIGTERM";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output;
    EXPECT_FALSE(reachedTheLast);
    EXPECT_EQ(Files(), before) << ReadText(game_ / "Game_ErrorLog.txt");
}

// A player ended at once while it extracts the zip file (SIGKILL, as a crash or a power loss would
// end it, or a second SIGTERM soon after the first), at moments from the first entry's folder to the
// last entry in place, leaves what the next start settles before anything else, whichever data folder
// it starts with: the game folder is then exactly as before the download or holds the whole download,
// nothing of the extraction's own is left anywhere, nothing is said, and the game plays on.
TEST_F(DownloadQuit, AKillOrASecondQuitDuringAZipsExtractionIsSettledByTheNextStart) {
    // A second data folder, whose game does not download: the start settles what the first left.
    {
        const fs::path other = temp_.Path() / "other";
        GameJson::BuildGameFolder(GameRunning(GameJson::Json::array({{{"Ints", {175}}}}), true), other,
                                  other);
        fs::rename(other / "Data", game_ / "Other");
    }
    const std::map<std::string, std::string> before = Files();
    const std::map<std::string, std::string> whole = Whole(before);
    const struct {
        const char* Name;
        int Signal;
        int AfterMs; // after the first entry's folder stands; -1: once the last entry is in place
        bool Twice = false;
    } cases[] = {
        {"killed at the first entry's folder", SIGKILL, 0},
        {"killed 100 ms after", SIGKILL, 100},
        {"killed 400 ms after", SIGKILL, 400},
        {"killed as the last entry is put in place", SIGKILL, -1},
        {"two SIGTERMs 50 ms apart", SIGTERM, 0, true},
        {"two SIGTERMs 50 ms apart, 200 ms after", SIGTERM, 200, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(game_ / "Save/in");
        TestSupport::WriteText(game_ / "Save/in/s0007.txt", "the game's", TestSupport::Folders::Made);
        fs::remove(game_ / "Game_ErrorLog.txt");
        ASSERT_EQ(Files(), before);
        const pid_t player = StartPlayer();
        ASSERT_GT(player, 0);
        int status = -1;
        const auto ended = [&] { return waitpid(player, &status, WNOHANG) == player; };
        const fs::path moment = game_ / (c.AfterMs < 0 ? "Save/in/last.txt" : "Save/in/d000");
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return fs::exists(moment) || ended(); }));
        ASSERT_EQ(status, -1) << ReadText(game_ / "output.txt");
        if (c.AfterMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.AfterMs));
        kill(player, c.Signal);
        if (c.Twice) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            kill(player, c.Signal);
        }
        if (!TestSupport::WaitUntil(ended)) {
            kill(player, SIGKILL);
            waitpid(player, &status, 0);
        }
        // The next start, with the other data folder.
        const pid_t next = StartPlayer("-f Other");
        int nextStatus = -1;
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return waitpid(next, &nextStatus, WNOHANG) == next; }, 60));
        EXPECT_TRUE(WIFEXITED(nextStatus) && WEXITSTATUS(nextStatus) == 0) << ReadText(game_ / "output.txt");
        std::map<std::string, std::string> after = Files();
        after.erase("Game_ErrorLog.txt");
        EXPECT_TRUE(after == before || after == whole)
            << (after.size() - before.size()) << " entries more than before, "
            << static_cast<long long>(whole.size()) - static_cast<long long>(after.size())
            << " fewer than the whole download";
        EXPECT_EQ(ReadText(game_ / "Game_ErrorLog.txt"), "");
        for (const auto& entry : fs::recursive_directory_iterator(game_)) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(IsZipExtractionName(name) || Win32::IsTemporaryName(name)) << entry.path();
        }
    }
}

#endif

} // namespace
