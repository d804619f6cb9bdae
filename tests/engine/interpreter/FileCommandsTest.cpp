// Commands 1000 (folders, copies, deletions, the extra frame wait), 1001 (restart, with the
// program's end replaced), 1002 (abandon the main event) and 10001 (restart, folder, copy, tile
// pieces); and the proof that no form of any command that names a file writes outside the game
// folder, whatever path it is given.

#include "InterpreterTestSupport.h"

#include "../data/DataTestSupport.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"

#include "data/DataPaths.h"
#include "interpreter/SaveFileVariables.h"
#include "interpreter/SaveFiles.h"
#include "world/SystemState.h"

#include "core/RunValues.h"
#include "data/FileUtilities.h"
#include "platform/win32/Win32FileGuard.h"
#include "platform/win32/Win32Testing.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

namespace {

using namespace InterpreterTest;
namespace fs = std::filesystem;

constexpr const char* OutsideMessage =
    "エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)";

// Every file and folder below root, as paths relative to it, sorted; the media library's log, which
// it writes into the current folder, left out.
std::vector<std::string> Tree(const fs::path& root) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename() != "Log.txt")
            entries.push_back(fs::relative(entry.path(), root).generic_string());
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Every file and link below root with its content (a link with what it names), the media library's
// log left out.
std::map<std::string, std::string> FolderContents(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).generic_string();
        if (name == "Log.txt") continue;
        if (entry.is_symlink()) {
            files[name] = "link to " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            files[name] = TestSupport::ReadText(entry.path());
        } else {
            files[name] = "folder";
        }
    }
    return files;
}

ProgramRestartKind g_RestartSeen = ProgramRestartKind::FileCommand;
int g_Restarts = 0;
void RecordRestart(ProgramRestartKind kind) {
    g_RestartSeen = kind;
    ++g_Restarts;
}

class FileCommandsTest : public InterpreterFixture {
protected:
    void SetUp() override {
        InterpreterFixture::SetUp();
        savedFolder_ = g_GameFolder;
        savedDataFolder_ = g_DataFolder;
        savedWait_ = g_ExtraFrameWait;
        savedRestart_ = g_ProgramRestartHandler;
        savedPieces_ = g_SystemState;
        // The game folder lies inside a sandbox, so that anything written beside it shows.
        game_ = sandbox_.Path() / "game";
        fs::create_directory(game_);
        g_GameFolder = game_.string() + "/";
        g_DataFolder = "Data/";
        g_ProgramRestartHandler = RecordRestart;
        g_Restarts = 0;
        TestSupport::WriteBytes(File("a.txt"), DataTest::BytesOfText("alpha"));
    }
    void TearDown() override {
        g_GameFolder = savedFolder_;
        g_DataFolder = savedDataFolder_;
        g_ExtraFrameWait = savedWait_;
        g_ProgramRestartHandler = savedRestart_;
        g_SystemState = savedPieces_;
        Game_SaveCache fresh;
        InitSaveCache(fresh);
        AssignSaveCache(g_SaveCache, std::move(fresh));
        InterpreterFixture::TearDown();
    }

    void Run(const EventCommand& command) {
        SetCommonEvent(0, {command});
        Game_EventRunner runner;
        RunCommonEvent(runner, 0, 1);
    }
    std::string File(const std::string& name) const { return (game_ / name).string(); }
    std::string Read(const std::string& name) const {
        const std::vector<std::uint8_t> bytes = TestSupport::ReadBytes(File(name));
        return std::string(bytes.begin(), bytes.end());
    }

    TestSupport::TempFolder sandbox_;
    fs::path game_;

private:
    std::string savedFolder_, savedDataFolder_;
    int savedWait_ = 0;
    void (*savedRestart_)(ProgramRestartKind) = nullptr;
    Game_SystemState savedPieces_;
};

TEST_F(FileCommandsTest, FoldersCopiesAndDeletions) {
    Run(Cmd({1000, 1}, 0, {"made"}));
    EXPECT_TRUE(fs::is_directory(game_ / "made"));
    // A copy replaces its destination; names take their value codes.
    Var(1) = 2;
    TestSupport::WriteBytes(File("made/b2.txt"), DataTest::BytesOfText("old"));
    Run(Cmd({1000, 2}, 0, {"A.TXT", "made/b\\v[1].txt"}));
    EXPECT_EQ(Read("made/b2.txt"), "alpha");
    Run(Cmd({1000, 3}, 0, {"made/b2.txt"}));
    EXPECT_FALSE(fs::exists(game_ / "made/b2.txt"));
    // Deleting what is not there is no error.
    Run(Cmd({1000, 3}, 0, {"made/b2.txt"}));
    // A folder in a folder; a folder that stands there already is no error.
    Run(Cmd({1000, 1}, 0, {"made/deeper"}));
    Run(Cmd({10001, 16}, 0, {"made/deeper"}));
    EXPECT_TRUE(fs::is_directory(game_ / "made/deeper"));
    EXPECT_TRUE(g_Reports.empty());
}

// Refusals, and failures said with the name and why: a copy, a folder that cannot be made and a
// file that cannot be deleted (a name past the system's length limit, a folder that links out of the
// game folder, what it leads to staying as it was).
TEST_F(FileCommandsTest, RefusalsAndFailuresAreReported) {
    fs::create_directories(game_ / "Data");
    TestSupport::WriteBytes(File("Data/x.txt"), DataTest::BytesOfText("x"));
    TestSupport::WriteBytes(File("ro.txt"), DataTest::BytesOfText("read only"));
    ::chmod(File("ro.txt").c_str(), 0444);
    const fs::path outside = sandbox_.Path() / "outside";
    TestSupport::WriteText(outside / "x.txt", "outside", TestSupport::Folders::Made);
    fs::create_directory_symlink(outside, game_ / "out");
    // The game folder's guard knows the game folder by the program's path.
    SetProgramPath(File("zolk"));
    const std::string longName(300, 'n');
    const std::string tooLong = longName + " " + WriteFailureNote(FileWriteResult::TooLong);
    const std::string linkedOut = "ゲームフォルダの外へのリンクがあります: ";
    const std::string folderFailed = "フォルダの作成に失敗しました。";
    const std::string deleteFailed = "ファイルの削除に失敗しました。";
    const struct {
        const char* Name;
        EventCommand Command;
        std::string Line1, Line2;
    } cases[] = {
        {"data folder in another case", Cmd({1000, 3}, 0, {"DATA/x.txt"}),
         "Dataフォルダ内の操作、または上位フォルダ(../)や(./)の指定はできません。", "DATA/x.txt"},
        {"copy onto a read-only file", Cmd({1000, 2}, 0, {"a.txt", "ro.txt"}),
         "ファイルのコピーに失敗しました。", "a.txt => ro.txt"},
        {"copy of a missing file", Cmd({1000, 2}, 0, {"none.txt", "c.txt"}),
         "ファイルのコピーに失敗しました。", "none.txt => c.txt"},
        {"parent folder", Cmd({1000, 1}, 0, {"../up"}), OutsideMessage, "../up"},
        {"game data", Cmd({1000, 2}, 0, {"a.txt", "Data/BasicData/Game.dat"}),
         "【ファイル操作】ゲームのデータファイル、プレイヤー本体とGame.iniは書き換えられません。",
         "Data/BasicData/Game.dat"},
        {"folder past the limit", Cmd({1000, 1}, 0, {longName}), folderFailed, tooLong},
        {"folder 16 past the limit", Cmd({10001, 16}, 0, {longName}), folderFailed, tooLong},
        {"delete past the limit", Cmd({1000, 3}, 0, {longName}), deleteFailed, tooLong},
        {"folder in a folder linked out", Cmd({1000, 1}, 0, {"out/new"}), folderFailed,
         linkedOut + "out/new"},
        // One folder is made: a missing parent, or a file in its place, is a failure with the
        // system's reason.
        {"folder in a missing folder", Cmd({1000, 1}, 0, {"none/new"}), folderFailed,
         "none/new (" + std::string(std::strerror(ENOENT)) + ")"},
        {"folder 16 in a missing folder", Cmd({10001, 16}, 0, {"none/new"}), folderFailed,
         "none/new (" + std::string(std::strerror(ENOENT)) + ")"},
        {"folder in a file", Cmd({1000, 1}, 0, {"ro.txt/sub"}), folderFailed,
         "ro.txt/sub (" + std::string(std::strerror(ENOTDIR)) + ")"},
        {"delete in a folder linked out", Cmd({1000, 3}, 0, {"out/x.txt"}), deleteFailed,
         linkedOut + "out/x.txt"},
    };
    for (const auto& c : cases) {
        g_Reports.clear();
        Run(c.Command);
        ASSERT_EQ(g_Reports.size(), 1u) << c.Name;
        EXPECT_EQ(g_Reports[0].Line1, c.Line1) << c.Name;
        EXPECT_EQ(g_Reports[0].Line2, c.Line2) << c.Name;
    }
    EXPECT_TRUE(fs::exists(game_ / "Data/x.txt"));
    EXPECT_FALSE(fs::exists(game_ / "none"));
    EXPECT_EQ(Read("ro.txt"), "read only");
    EXPECT_EQ(FolderContents(outside), (std::map<std::string, std::string>{{"x.txt", "outside"}}));
    SetProgramPath("");
}

// A path held in a string variable as games made on Windows write it, "Save\old.txt" (its backslash
// held as a marker once its codes were expanded), names old.txt in the folder Save for every command
// that names a file, as it does for the save: nothing is made in the game folder's root under a name
// with control bytes, and the deletion finds its file. A name in code page 932 whose second byte is
// a backslash ("ソ", 0x83 0x5C) is one name in that folder, never a folder of its own.
TEST_F(FileCommandsTest, ABackslashHeldInAStringVariableSeparatesFoldersForEveryCommand) {
    Str(2) = "text";
    const struct {
        std::string Held, File; // the variable's text as a game writes it, the file it names
    } names[] = {{"Save\\old.txt", "Save/old.txt"}, {"Save\\\x83\\.txt", "Save/\x83\x5C.txt"}};
    const struct {
        const char* Name;
        EventCommand Command;
        const char* Made; // the contents of the file afterwards ("" any), "folder", or null when gone
        const char* File = nullptr; // the file looked at, when not the one the variable names
    } cases[] = {
        {"save", Cmd({220, 0, S + 1}), ""},
        {"text", Cmd({122, S + 2, 0x600, 0}, 0, {"\\s[1]"}), "text"},
        {"copy", Cmd({1000, 2}, 0, {"a.txt", "\\s[1]"}), "alpha"},
        {"copy 18", Cmd({10001, 18}, 0, {"a.txt>>\\s[1]"}), "alpha"},
        {"copy from", Cmd({1000, 2}, 0, {"\\s[1]", "Save/copied.txt"}), "old", "Save/copied.txt"},
        {"folder", Cmd({1000, 1}, 0, {"\\s[1]"}), "folder"},
        {"delete", Cmd({1000, 3}, 0, {"\\s[1]"}), nullptr},
        {"csv", Cmd({251, 0, 0, 0, 1 << 12, 1}, 0, {"\\s[1]"}), ""},
    };
    for (const auto& name : names) {
        Run(Cmd({122, S + 1, 0, 0}, 0, {name.Held}));
        ASSERT_NE(Str(1).find('\x01'), std::string::npos) << "the backslash is held as a marker";
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + " [" + name.File + "]");
            const std::string file = c.File != nullptr ? c.File : name.File;
            fs::remove_all(game_ / "Save");
            TestSupport::WriteText(game_ / name.File, "old", TestSupport::Folders::Made);
            if (c.Made != nullptr && std::string(c.Made) != "old") fs::remove(game_ / file);
            g_Reports.clear();
            Run(c.Command);
            EXPECT_TRUE(g_Reports.empty());
            std::vector<std::string> root;
            for (const auto& entry : fs::directory_iterator(game_))
                if (entry.path().filename() != "Log.txt") root.push_back(entry.path().filename());
            std::sort(root.begin(), root.end());
            EXPECT_EQ(root, (std::vector<std::string>{"Save", "a.txt"}));
            const fs::path made = game_ / file;
            if (c.Made == nullptr) {
                EXPECT_FALSE(fs::exists(made));
            } else if (std::string(c.Made) == "folder") {
                EXPECT_TRUE(fs::is_directory(made));
            } else if (*c.Made != '\0') {
                EXPECT_EQ(Read(file), c.Made);
            } else {
                EXPECT_TRUE(fs::is_regular_file(made));
            }
            // Nothing else in the folder: no folder split off a name.
            std::size_t entries = 0;
            for (const auto& entry : fs::directory_iterator(game_ / "Save")) entries += entry.path() != made;
            EXPECT_EQ(entries, c.File != nullptr ? 1u : 0u);
        }
    }
}

TEST_F(FileCommandsTest, ExtraFrameWaitNeverGoesBelowZero) {
    const struct {
        std::int32_t Before, Add, After;
    } cases[] = {{30, -100, 0}, {30, 20, 50}, {2147483000, 999999, 2147483647}};
    for (const auto& c : cases) {
        g_ExtraFrameWait = c.Before;
        Run(Cmd({1000, 5, c.Add}));
        EXPECT_EQ(g_ExtraFrameWait, c.After) << c.Before << " + " << c.Add;
    }
    // Actions outside 0 to 5 do nothing.
    Run(Cmd({1000, 6}, 0, {"x"}));
    EXPECT_EQ(Tree(game_), std::vector<std::string>{"a.txt"});
}

TEST_F(FileCommandsTest, RestartsWriteTheDeferredSavesFirst) {
    const struct {
        EventCommand Command;
        ProgramRestartKind Kind;
    } cases[] = {{Cmd({1001}), ProgramRestartKind::FileCommand},
                 {Cmd({10001, 14}), ProgramRestartKind::EngineControl}};
    for (const auto& c : cases) {
        // A value written into a save file waits in the save cache.
        WriteSaveFileInt(0, V + 1, 42, "slot.sav");
        ASSERT_FALSE(g_SaveCache.DeferredWrites.empty());
        g_Restarts = 0;
        Run(c.Command);
        EXPECT_EQ(g_Restarts, 1);
        EXPECT_EQ(g_RestartSeen, c.Kind);
        EXPECT_TRUE(g_SaveCache.DeferredWrites.empty());
        EXPECT_GT(fs::file_size(game_ / "slot.sav"), 0u);
    }
}

TEST_F(FileCommandsTest, AbortAsksTheActiveMainRunnerOnly) {
    g_AbortMainEventRequest = 0;
    ResetEventRunner(g_MainEventRunner, 1);
    Run(Cmd({1002}));
    EXPECT_EQ(g_AbortMainEventRequest, 0);
    SetCommonEvent(1, {Cmd({0})});
    StartEventRunner(g_MainEventRunner, g_CommonEvents[1].Commands, -1, 1);
    Run(Cmd({1002}));
    EXPECT_EQ(g_AbortMainEventRequest, 1);
    g_AbortMainEventRequest = 0;
    ResetEventRunner(g_MainEventRunner, 1);
}

TEST_F(FileCommandsTest, EngineControlFoldersCopiesAndTilePieces) {
    // 16 takes its text as written (the backslash of a code then separates folders); 18 copies
    // over an existing destination.
    fs::create_directory(game_ / "sub");
    Run(Cmd({10001, 16}, 0, {"sub\\v[1]"}));
    EXPECT_TRUE(fs::is_directory(game_ / "sub/v[1]"));
    TestSupport::WriteBytes(File("b.txt"), DataTest::BytesOfText("old"));
    Run(Cmd({10001, 18}, 0, {"a.txt>>b.txt"}));
    EXPECT_EQ(Read("b.txt"), "alpha");
    Run(Cmd({10001, 18}, 0, {"a.txt=>b.txt"}));
    Run(Cmd({10001, 19}, 0, {"RESET"}));
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line1, "[Copy Error] Not found \">>\"");

    Game_SystemState& state = g_SystemState;
    state.PieceFiles.clear();
    g_CurrentMap.TilesetChanged = 0;
    Run(Cmd({10001, 20}, 0, {"a.png=>3,16,8/4,2"}));
    ASSERT_EQ(state.PieceFiles.size(), 5u);
    EXPECT_EQ(state.PieceFiles[4], "a.png");
    EXPECT_EQ(state.PieceOffsetsX[4], 16);
    EXPECT_EQ(state.PieceOffsetsY[4], 8);
    EXPECT_EQ(state.PieceFrameCounts[4], 4);
    EXPECT_EQ(state.PieceSpeeds[4], 2);
    EXPECT_EQ(state.PieceSizes.size(), 5u);
    EXPECT_EQ(g_CurrentMap.TilesetChanged, 1);
    // Frames and speed of 0 or missing store 1; n below 1 changes nothing.
    Run(Cmd({10001, 20}, 0, {"b.png=>1,-2,x"}));
    EXPECT_EQ(state.PieceFiles[2], "b.png");
    EXPECT_EQ(state.PieceOffsetsX[2], -2);
    EXPECT_EQ(state.PieceOffsetsY[2], 0);
    EXPECT_EQ(state.PieceFrameCounts[2], 1);
    EXPECT_EQ(state.PieceSpeeds[2], 1);
    Run(Cmd({10001, 20}, 0, {"c.png=>0,1,1/1,1"}));
    EXPECT_EQ(state.PieceFiles.size(), 5u);
    EXPECT_EQ(std::count(state.PieceFiles.begin(), state.PieceFiles.end(), "c.png"), 0);
    Run(Cmd({10001, 20}, 0, {"nothing"}));
    EXPECT_EQ(g_Reports.back().Line1, "[MapSetting Error] Not found \"=>\"");
    Run(Cmd({10001, 20}, 0, {"RESET"}));
    EXPECT_TRUE(state.PieceFiles.empty());
    EXPECT_TRUE(state.PieceSpeeds.empty());
}

// Every command form that names a file, with hostile names in every such argument: nothing may
// appear outside the game folder (the sandbox holds only the game folder afterwards), and the
// game's data files are never replaced.
TEST_F(FileCommandsTest, NoCommandWritesOutsideTheGameFolder) {
    fs::create_directories(game_ / "Data/BasicData");
    TestSupport::WriteBytes(File("Data/BasicData/Game.dat"), DataTest::BytesOfText("game data"));
    fs::create_directories(game_ / "Data/MapData");
    TestSupport::WriteBytes(File("Data/MapData/Map000.mps"), DataTest::BytesOfText("map data"));
    const std::string sandbox = sandbox_.Slashed();
    const std::vector<std::string> hostile = {
        "../escape.txt",
        "..\\escape.txt",
        "sub/../../escape.txt",
        "sub\\..\\..\\escape.txt",
        "..",
        sandbox + "escape.txt",
        "\\\\host\\escape.txt",
        "//host/escape.txt",
        "c:/escape.txt",
        "%TEMP%/escape.txt",
        "./../escape.txt",
        "\\v[1]/escape.txt", // variable 1 holds "../.." as a string code's value below
        "Data/BasicData/Game.dat",
        "data/basicdata/GAME.DAT",
        "Data/MapData/Map000.mps",
    };
    Str(1) = "../..";
    Var(1) = 0;
    std::vector<EventCommand> commands;
    for (std::string name : hostile) {
        if (name.starts_with("\\v[1]")) name = "\\s[1]" + name.substr(5);
        // String operation: write a file, and read, list and encode (which must not write).
        for (std::int32_t operation : {0x600, 0x500, 0x700, 0xE00})
            commands.push_back(Cmd({122, S + 2, operation, 0, 1}, 0, {name}));
        // Database CSV export and import.
        commands.push_back(Cmd({251, 0, 0, 0, 1 << 12, 1}, 0, {name}));
        commands.push_back(Cmd({251, 0, 0, 0, 0, 1}, 0, {name}));
        // File command: screenshots, folder, copy (either side), delete.
        for (std::int32_t action : {0, 1, 3, 4}) commands.push_back(Cmd({1000, action}, 0, {name}));
        commands.push_back(Cmd({1000, 2}, 0, {"a.txt", name}));
        commands.push_back(Cmd({1000, 2}, 0, {name, "copy.txt"}));
        // Engine control: folder, screenshot, copy (either side).
        commands.push_back(Cmd({10001, 16}, 0, {name}));
        commands.push_back(Cmd({10001, 17}, 0, {name}));
        commands.push_back(Cmd({10001, 18}, 0, {"a.txt>>" + name}));
        commands.push_back(Cmd({10001, 18}, 0, {name + ">>copy2.txt"}));
    }
    Str(2) = "payload";
    // The imports read into the changeable database: an empty one, put back afterwards.
    const Game_Database savedDatabase = g_ChangeableDatabase;
    g_ChangeableDatabase = Game_Database();
    for (const EventCommand& command : commands) Run(command);
    g_ChangeableDatabase = savedDatabase;
    // The game data may be read: copies of it are the only new files.
    EXPECT_EQ(Tree(sandbox), (std::vector<std::string>{"game", "game/Data", "game/Data/BasicData",
                                                       "game/Data/BasicData/Game.dat", "game/Data/MapData",
                                                       "game/Data/MapData/Map000.mps", "game/a.txt",
                                                       "game/copy.txt", "game/copy2.txt"}));
    EXPECT_EQ(Read("Data/BasicData/Game.dat"), "game data");
    EXPECT_EQ(Read("Data/MapData/Map000.mps"), "map data");
    EXPECT_EQ(Read("a.txt"), "alpha");
}

// Every command that writes, deletes or makes a folder, given each form in which a game can name
// one of its own files: the command is refused with a report that says why, in the one judgement
// of written names, and every file of the game stays as it was, byte for byte.
TEST_F(FileCommandsTest, EveryFormOfTheGamesOwnFilesIsRefusedByEveryCommandThatWrites) {
    const fs::path installed = sandbox_.Path() / "installed";
    TestSupport::WriteText(installed / "zolk", "player", TestSupport::Folders::Made);
    fs::create_symlink(installed / "zolk", game_ / "zolk");
    for (const char* file : {"Game.ini", "Log.txt", "GameFile.bin", "Data/BasicData/Game.dat",
                             "Data/MapData/Map000.mps", "Save/SaveData01.sav"})
        TestSupport::WriteText(game_ / file, file, TestSupport::Folders::Made);
    TestSupport::WriteText(game_ / "Data/Picture/title.png", std::string(64, 'p'),
                           TestSupport::Folders::Made);
    fs::create_symlink("../Game.ini", game_ / "Save/soft.sav");
    fs::create_hard_link(game_ / "Data/BasicData/Game.dat", game_ / "Save/hard.sav");
    SetProgramPath(File("zolk"));
    const std::vector<std::string> savedKeys = g_ArchiveKeyFiles;
    g_ArchiveKeyFiles = {File("GameFile.bin")};

    const std::string own =
        "【ファイル操作】ゲームのデータファイル、プレイヤー本体とGame.iniは書き換えられません。";
    const std::string nul = "【ファイル操作】ファイル名にNUL文字が含まれているため使えません。";
    const std::string noName = "【ファイル操作】ファイル名が空か、ゲームフォルダそのものを指しています。";
    const std::string folder = "【ファイル操作】ファイルの名前ではなく、フォルダの名前が指定されています。";
    const std::string temporary =
        "【ファイル操作】プレイヤーがファイルの書き込みに使う一時ファイルの名前のため使えません。";
    const std::string saveOwn =
        "【セーブ処理】ゲームのデータファイル、プレイヤー本体とGame.iniはセーブデータに使えません。";
    const std::string basicData =
        "【文字列操作】Basicdataと名の付くフォルダ内に.datや.projectファイルを出力することはできません。";
    const struct {
        std::string Name;
        const std::string *Written, *Folder; // the report of a file written or deleted, of a folder made
    } names[] = {
        {std::string("Game.ini\0.sav", 13), &nul, &nul},
        {DataTest::EscapedNameByte('G') + "ame.ini", &own, &own},
        {"Data/MapData/Map000." + DataTest::EscapedNameByte('m') + "ps", &own, &own},
        {DataTest::EscapedNameByte('z') + "olk", &own, &own},
        {"Data\\BasicData\\Game.dat", &own, &own},
        {"Data//MapData//MAP000.mps", &own, &own},
        {"gamefile.BIN", &own, &own},
        {"Log.txt", &own, &own},
        {"Save/soft.sav", &own, &own},
        {"Save/hard.sav", &own, &own},
        {Win32::NewTemporaryName(), &temporary, &temporary},
        {".zolk-new-0123456789abcdef/x.txt", &temporary, &temporary},
        {"", &noName, &noName},
        {".", &noName, &noName},
        {"Save", &folder, nullptr},
    };
    const struct {
        const char* Name;
        EventCommand (*Make)(const std::string& name); // string variable 1 holds the name
        bool MakesFolder;
        std::string Own; // the command's own line for one of the game's own files, or empty
    } commands[] = {
        {"save",
         [](const std::string&) {
             return Cmd({220, 0, S + 1});
         },
         false, saveOwn},
        {"save variable",
         [](const std::string&) {
             return Cmd({222, V + 1, S + 1, 1});
         },
         false, saveOwn},
        {"text",
         [](const std::string&) {
             return Cmd({122, S + 2, 0x600, 0}, 0, {"\\s[1]"});
         },
         false, ""},
        {"csv",
         [](const std::string&) {
             return Cmd({251, 0, 0, 0, 1 << 12, 1}, 0, {"\\s[1]"});
         },
         false, ""},
        {"copy",
         [](const std::string&) {
             return Cmd({1000, 2}, 0, {"a.txt", "\\s[1]"});
         },
         false, ""},
        {"copy 18",
         [](const std::string&) {
             return Cmd({10001, 18}, 0, {"a.txt>>\\s[1]"});
         },
         false, ""},
        {"delete",
         [](const std::string&) {
             return Cmd({1000, 3}, 0, {"\\s[1]"});
         },
         false, ""},
        {"jpeg",
         [](const std::string&) {
             return Cmd({1000, 0}, 0, {"\\s[1]"});
         },
         false, ""},
        {"png",
         [](const std::string&) {
             return Cmd({1000, 4}, 0, {"\\s[1]"});
         },
         false, ""},
        {"jpeg 17",
         [](const std::string&) {
             return Cmd({10001, 17}, 0, {"\\s[1]"});
         },
         false, ""},
        {"folder",
         [](const std::string&) {
             return Cmd({1000, 1}, 0, {"\\s[1]"});
         },
         true, ""},
        // Takes its text as written.
        {"folder 16",
         [](const std::string& name) {
             return Cmd({10001, 16}, 0, {name});
         },
         true, ""},
    };
    const std::map<std::string, std::string> before = FolderContents(game_);
    const Game_Database savedDatabase = g_ChangeableDatabase;
    for (const auto& command : commands) {
        for (const auto& name : names) {
            SCOPED_TRACE(std::string(command.Name) + " [" + name.Name + "]");
            const std::string* refusal = command.MakesFolder ? name.Folder : name.Written;
            std::string said = refusal != nullptr ? *refusal : "";
            if (refusal == &own && !command.Own.empty()) said = command.Own;
            if (refusal == &own && std::string(command.Name) == "text" &&
                name.Name.find("BasicData") != std::string::npos)
                said = basicData;
            Str(1) = name.Name;
            g_Reports.clear();
            Run(command.Make(name.Name));
            if (said.empty()) {
                EXPECT_TRUE(g_Reports.empty());
            } else {
                ASSERT_FALSE(g_Reports.empty());
                EXPECT_EQ(g_Reports[0].Line1, said);
            }
            EXPECT_EQ(FolderContents(game_), before);
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(game_ / "Log.txt")));
        }
    }
    g_ChangeableDatabase = savedDatabase;

    // Nothing in the data folder, named in any form, is deleted.
    for (const std::string name : {"Data\\Picture\\title.png", "data/picture/TITLE.PNG"}) {
        SCOPED_TRACE(name);
        g_Reports.clear();
        Run(Cmd({1000, 3}, 0, {name}));
        ASSERT_EQ(g_Reports.size(), 1u);
        EXPECT_EQ(g_Reports[0].Line1,
                  "Dataフォルダ内の操作、または上位フォルダ(../)や(./)の指定はできません。");
        EXPECT_EQ(g_Reports[0].Line2, name);
        EXPECT_EQ(FolderContents(game_), before);
    }
    g_ArchiveKeyFiles = savedKeys;
    SetProgramPath("");
}

// The link that the file guard's hook puts in place of a file the first time it judges a write of
// the folder "Out" (as a write makes the folders of its name, after the command judged the name).
struct LinkSwappedIn {
    std::string Place, Target;
    bool Done = false;
};
LinkSwappedIn g_LinkSwappedIn;

void SwapInLinkAtOut(const std::string& hostPath) {
    if (g_LinkSwappedIn.Done || !hostPath.ends_with("/Out")) return;
    g_LinkSwappedIn.Done = true;
    fs::create_symlink(g_LinkSwappedIn.Target, g_LinkSwappedIn.Place);
}

// A text write and a CSV export judge their name, then make its folders and write the file: a link
// to the game's basic data that takes the file's place in between is judged where the write lands
// and refused there with the judgement's line; the basic data and the link stay as they were.
TEST_F(FileCommandsTest, AFileReplacedByALinkAfterItsJudgementIsRefusedWhereItLands) {
    TestSupport::WriteText(game_ / "Data/BasicData/Game.dat", "game data", TestSupport::Folders::Made);
    fs::create_directories(game_ / "Out");
    SetProgramPath(File("zolk"));
    g_LinkSwappedIn.Place = File("Out/file.txt");
    g_LinkSwappedIn.Target = File("Data/BasicData/Game.dat");
    const struct {
        const char* Name;
        EventCommand Command;
    } commands[] = {
        {"text", Cmd({122, S + 2, 0x600, 0}, 0, {"Out/file.txt"})},
        {"csv", Cmd({251, 0, 0, 0, 1 << 12, 1}, 0, {"Out/file.txt"})},
    };
    Str(2) = "payload";
    Win32::Testing::SetWriteCheckHook(SwapInLinkAtOut);
    for (const auto& c : commands) {
        SCOPED_TRACE(c.Name);
        fs::remove(g_LinkSwappedIn.Place);
        g_LinkSwappedIn.Done = false;
        g_Reports.clear();
        Run(c.Command);
        EXPECT_TRUE(g_LinkSwappedIn.Done);
        EXPECT_EQ(Read("Data/BasicData/Game.dat"), "game data");
        EXPECT_TRUE(fs::is_symlink(g_LinkSwappedIn.Place));
        ASSERT_EQ(g_Reports.size(), 1u);
        EXPECT_EQ(g_Reports[0].Line1,
                  "【ファイル操作】ゲームのデータファイル、プレイヤー本体とGame.iniは書き換えられません。");
        EXPECT_EQ(g_Reports[0].Line2, "Out/file.txt");
    }
    Win32::Testing::SetWriteCheckHook(nullptr);
    SetProgramPath("");
}

} // namespace
