#include "frame/PlayerStartup.h"

#include "data/BasicGameInfo.h"
#include "data/CommonEventData.h"
#include "data/DatFileHeader.h"
#include "data/DataMessageBox.h"
#include "data/DataPaths.h"
#include "data/DatabaseFiles.h"
#include "data/FileUtilities.h"
#include "data/GameDatabase.h"
#include "data/TextEncoding.h"
#include "frame/ArchiveProbe.h"
#include "frame/InputPolling.h"
#include "frame/SceneHost.h"
#include "frame/TitleProcessing.h"
#include "interpreter/SaveFiles.h"
#include "presentation/PresentationServices.h"
#include "translation/MessageTranslation.h"
#include "world/SystemState.h"
#include "world/VariableStore.h"
#include "world/WorldServices.h"

#include "VaArchive_Writer.h"
#include "VaChar.h"
#include "VaMemory.h"
#include "Windows/VaSystemWin.h"
#include "gamejson/GameJson.h"
#include "platform/input/InputScript.h"
#include "platform/win32/Win32Testing.h"

#include "tests/Library/Main/Windows/RealDisplayTestSupport.h"
#include "tests/TestSupport/Commands.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/TestSupport/WaitUntil.h"
#include "tests/engine/world/GameRunSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A small game: two common events share a name, the system database's start position is
// map 0 at tile (3, 4), the user database holds 42 in its first cell.
const char* const kGameDescription = R"({
  "Files": [
    {"Path": "BasicData/Game.dat",
     "Data": {"Settings": {"ChipSize": 32, "MidiUse": 0, "FrameRate": 60, "WindowScale": 1},
              "Texts": {"GameTitle": "Start test"},
              "Values": {"GameDataVersion": 300, "ScreenWidth": 640, "ScreenHeight": 480}}},
    {"Path": "BasicData/CommonEvent.dat",
     "Data": [{"Name": "Intro", "Commands": [{"Ints": [-1]}]},
              {"Name": "Twin", "Commands": [{"Ints": [-1]}]},
              {"Name": "Twin", "Commands": [{"Ints": [-1]}]}]},
    {"Path": "BasicData/TileSetData.dat", "Data": [{"Name": "Field"}]},
    {"Path": "BasicData/SysDataBase.dat",
     "Data": {"Types": [{"ItemIds": [2000], "Rows": [{"Strings": ["MapData/Map000.mps"]}]},
                        {}, {}, {}, {}, {}, {},
                        {"ItemIds": [1000, 1001, 1002], "Rows": [{"Ints": [0, 3, 4], "Strings": []}]}],
              "Defs": [{}, {}, {}, {}, {}, {}, {}, {"ItemNames": ["Map", "X", "Y"], "SettingCodes": [0, 0, 0]}]}},
    {"Path": "BasicData/DataBase.dat",
     "Data": {"Types": [{"ItemIds": [1000], "Rows": [{"Ints": [42], "Strings": []}]}], "Defs": [{}]}},
    {"Path": "BasicData/CDataBase.dat",
     "Data": {"Types": [{"ItemIds": [1000], "Rows": [{"Ints": [7], "Strings": []}]}], "Defs": [{}]}},
    {"Path": "MapData/Map000.mps", "Data": {"Name": "Field", "Width": 20, "Height": 15}}
  ]
})";

void BuildGame(const fs::path& folder) {
    const auto description = GameJson::Json::parse(kGameDescription);
    GameJson::BuildGameFolder(description, folder, folder);
}

// Packs folder/Data into folder/Data.zolk with the built-in key of archive kind 10 and removes
// the loose folder.
void PackDataFolder(const fs::path& folder) {
    const fs::path data = folder / "Data";
    std::vector<std::string> paths;
    std::vector<std::vector<std::uint8_t>> contents;
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
        if (!entry.is_regular_file()) continue;
        std::string relative = fs::relative(entry.path(), data).string();
        for (char& c : relative)
            if (c == '/') c = '\\';
        paths.push_back(relative);
        contents.push_back(TestSupport::ReadBytes(entry.path()));
    }
    std::vector<VaVor::ARCHIVE_WRITE_ITEM> items(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        items[i].Path = paths[i].c_str();
        items[i].Data = contents[i].data();
        items[i].Size = contents[i].size();
    }
    const std::string key = GetBuiltInArchiveKey(kArchiveKind10);
    VaVor::ARCHIVE_WRITE_OPTIONS options{};
    options.KeyText = key.c_str();
    options.Codec = VaVor::ArchiveCodecLz;
    options.NameFormat = VaVor::CHAR_FORMAT_SHIFTJIS;
    std::uint8_t* image = nullptr;
    std::uint64_t size = 0;
    ASSERT_EQ(VaVor::BuildArchiveImage(items.data(), static_cast<int>(items.size()), &options, &image, &size),
              0);
    std::ofstream(folder / "Data.zolk", std::ios::binary).write(reinterpret_cast<const char*>(image), size);
    VaVor::MemFree(image);
    fs::remove_all(data);
}

struct PlayerRun {
    int ExitCode = -1;
    std::string Output; // what the player printed (message boxes go to stderr without a display)
    std::string Log;
    std::string GameIni;
};

#ifdef ZOLK_PLAYER
constexpr char kHeadless[] = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy";

// Starts the built player through a link in the game folder, headless unless the environment
// says otherwise, for a few frames (the environment may set another count).
PlayerRun RunPlayer(const fs::path& folder, const std::string& arguments,
                    const std::string& environment = "") {
    PlayerRun run;
    run.ExitCode = GameRunSupport::RunPlayer(
        folder,
        "ZOLK_EXIT_AFTER_FRAMES=20 ZOLK_UNPACED=1 LANG=ja_JP.UTF-8 LC_ALL= LC_MESSAGES= " + environment,
        arguments);
    run.Output = TestSupport::ReadText(folder / "output.txt");
    run.Log = TestSupport::ReadText(folder / "Log.txt");
    run.GameIni = TestSupport::ReadText(folder / "Game.ini");
    return run;
}
#endif

// The game folder of a threadsafe death test: the child runs the test again from its start, so
// the parent makes the folder (built as a game and set up when asked) and names it to the child
// through the environment, and the child takes it over as it is.
class ChildGameFolder {
public:
    explicit ChildGameFolder(const std::function<void(const fs::path&)>& setUp, bool build = true) {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        const char* inherited = std::getenv(kVariable);
        Inherited = inherited != nullptr;
        if (!Inherited) {
            game_.emplace("zolk-startup");
            if (build) BuildGame(game_->Path());
            if (setUp) setUp(game_->Path());
        }
        Path = Inherited ? inherited : game_->Slashed();
        setenv(kVariable, Path.c_str(), 1);
    }
    ~ChildGameFolder() { unsetenv(kVariable); }

    std::string Path;
    bool Inherited = false;

private:
    static constexpr const char* kVariable = "ZOLK_STARTUP_TEST_FOLDER";
    std::optional<TestSupport::TempFolder> game_;
};

} // namespace

TEST(PlayerStartupTest, CommandLine) {
    std::string fortyWords;
    for (int i = 0; i < 40; ++i) fortyWords += "w ";
    const struct {
        std::string line;
        int testPlay;
        bool folderGiven;
        std::string folder;
        bool debugWindow;
    } cases[] = {
        {"", 0, false, "", false},
        {"Test_Of_Main", 1, false, "", false},
        {"-f Game2", 0, true, "Game2/", false},
        {"  Test_Of_Main\t-f  Other   Use_Debug_Window ", 1, true, "Other/", true},
        {"-f", 0, true, "/", false},                          // the missing word counts as empty
        {"-f Test_Of_Main", 0, true, "Test_Of_Main/", false}, // the folder word is skipped
        {fortyWords + "Test_Of_Main", 0, false, "", false},   // the 41st word is not seen
        {"test_of_main Use_debug_window", 0, false, "", false},
        // A data folder's path is taken whole, longer than a word's limit.
        {"-f " + std::string(300, 'p') + " Test_Of_Main", 1, true, std::string(300, 'p') + "/", false},
    };
    for (const auto& c : cases) {
        const PlayerCommandLine parsed = ParseCommandLine(c.line);
        EXPECT_EQ(parsed.TestPlay, c.testPlay) << c.line;
        EXPECT_EQ(parsed.DataFolderGiven, c.folderGiven) << c.line;
        EXPECT_EQ(parsed.DataFolder, c.folder) << c.line;
        EXPECT_EQ(parsed.DebugWindow, c.debugWindow) << c.line;
    }
    EXPECT_EQ(SplitCommandLine(std::string(300, 'a') + " b").front().size(), 255u);
}

TEST(PlayerStartupTest, ScreenGeometryAndFrameTicks) {
    const struct {
        int chipByte, scaleByte, customSize, width, height, desktopDepth;
        ScreenGeometry expected;
    } cases[] = {
        {32, 1, 0, 640, 480, 32, {32, 32, 1, 640, 480}},
        {48, 1, 0, 800, 600, 16, {16, 48, 1, 800, 600}},
        {40, 1, 0, 640, 480, 24, {32, 40, 1, 640, 480}},
        {16, 1, 1, 320, 240, 32, {32, 16, 2, 640, 480}}, // 320 x 240 with the custom-size byte
        {16, 1, 0, 320, 240, 32, {32, 16, 1, 320, 240}},
        {16, 3, 1, 320, 240, 32, {32, 16, 2, 640, 480}},
        {16, 3, 1, 400, 240, 32, {32, 16, 3, 1200, 720}},
        {0, 1, 0, 640, 480, 32, {32, 32, 1, 640, 480}}, // other chip sizes keep 32
        {24, 2, 0, 640, 480, 32, {32, 32, 2, 1280, 960}},
    };
    for (const auto& c : cases) {
        BasicGameInfo info;
        info.Setting(SettingChipSize) = static_cast<std::uint8_t>(c.chipByte);
        info.Setting(SettingWindowScale) = static_cast<std::uint8_t>(c.scaleByte);
        info.Setting(SettingCustomScreenSize) = static_cast<std::uint8_t>(c.customSize);
        info.Value(ValueScreenWidth) = static_cast<std::int16_t>(c.width);
        info.Value(ValueScreenHeight) = static_cast<std::int16_t>(c.height);
        const ScreenGeometry g = DeriveScreenGeometry(info, c.desktopDepth);
        SCOPED_TRACE(testing::Message() << c.chipByte << " " << c.width << "x" << c.height);
        EXPECT_EQ(g.ColourBits, c.expected.ColourBits);
        EXPECT_EQ(g.ChipSize, c.expected.ChipSize);
        EXPECT_EQ(g.WindowScale, c.expected.WindowScale);
        EXPECT_EQ(g.Width, c.expected.Width);
        EXPECT_EQ(g.Height, c.expected.Height);
    }

    const struct {
        int rate, ticks;
    } ticks[] = {{0, 60}, {1, 60}, {30, 2}, {60, 1}, {20, 3}, {45, 1}, {120, 0}};
    for (const auto& c : ticks) EXPECT_EQ(DeriveFrameTicks(c.rate), c.ticks) << c.rate;
}

// The data folder named by "-f" does not exist: the specified message box, start-up returns -1,
// and the orderly end still writes the settings file and tells the shell of the failure.
TEST(PlayerStartupTest, MissingDataFolder) {
    const ChildGameFolder game(nullptr, false);
    const std::string& gameFolder = game.Path;
    static std::u16string shownText, shownCaption;
    EXPECT_EXIT(
        {
            setenv("LANG", "ja_JP.UTF-8", 1);
            unsetenv("LC_ALL");
            unsetenv("LC_MESSAGES");
            SetProgramPath(gameFolder + "zolk");
            g_DataMessageBox = [](const std::u16string& text, const std::u16string& caption, std::uint32_t) {
                shownText = text;
                shownCaption = caption;
                return 1;
            };
            const int result = StartUpAndRun(nullptr, "-f Missing");
            const std::u16string expected =
                u"以下のゲームデータのフォルダが見つかりませんでした、起動を中止します。\r\n\r\n " +
                Utf8ToWideString(gameFolder) + u"Missing/";
            if (result != -1 || shownText != expected || shownCaption != u"Error!") {
                std::fprintf(stderr, "result %d text [%s] caption [%s]\n", result,
                             WideToUtf8String(shownText).c_str(), WideToUtf8String(shownCaption).c_str());
                std::_Exit(3);
            }
            ShutdownEngine();
        },
        testing::ExitedWithCode(1), "");
    EXPECT_NE(TestSupport::ReadText(gameFolder + "Game.ini").find("Start=0"), std::string::npos);
}

// The folders of relative made below base, however long the whole path grows: each is made and
// entered from its parent.
void MakeFoldersBelow(const std::string& base, const std::string& relative) {
    int parent = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::size_t start = 0;
    while (parent >= 0 && start < relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const std::string name = relative.substr(start, end - start);
        start = end + 1;
        if (name.empty()) continue;
        mkdirat(parent, name.c_str(), 0755);
        const int child = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(parent);
        parent = child;
    }
    if (parent >= 0) close(parent);
}

// A test play in a game folder whose path is longer than the system's limit, made or not: nothing
// in it can be opened, so its data folder is reported as not found, and the message says why.
TEST(PlayerStartupTest, GameFolderPastThePathLimitIsReportedAsMissingWithWhy) {
    std::string deep;
    while (deep.size() <= PATH_MAX) deep += std::string(200, 'd') + "/";
    const ChildGameFolder made(
        [&](const fs::path& folder) { MakeFoldersBelow(folder.string(), deep + "Data/BasicData"); }, false);
    // Never made: the system refuses the path for its length before it looks for the folder.
    for (const std::string& folder : {"/tmp/zolk-long/" + deep, made.Path + deep}) {
        static std::string gameFolder;
        gameFolder = folder;
        static std::u16string shownText;
        EXPECT_EXIT(
            {
                setenv("LANG", "ja_JP.UTF-8", 1);
                unsetenv("LC_ALL");
                unsetenv("LC_MESSAGES");
                SetProgramPath(gameFolder + "zolk");
                g_DataMessageBox = [](const std::u16string& text, const std::u16string&, std::uint32_t) {
                    shownText = text;
                    return 1;
                };
                const int result = StartUpAndRun(nullptr, "Test_Of_Main");
                const std::u16string expected =
                    u"以下のゲームデータのフォルダが見つかりませんでした、起動を中止します。\r\n\r\n " +
                    Utf8ToWideString(gameFolder) + u"Data/\r\n\r\n(ファイル読み込みエラー: " +
                    Utf8ToWideString(std::strerror(ENAMETOOLONG)) + u")";
                if (result != -1 || shownText != expected) {
                    std::fprintf(stderr, "result %d text [%s]\n", result,
                                 WideToUtf8String(shownText).c_str());
                    std::_Exit(3);
                }
                ShutdownEngine();
            },
            testing::ExitedWithCode(1), "")
            << folder.substr(0, 40);
    }
    // The standard removal goes by whole paths, which the system refuses past the limit.
    if (!made.Inherited)
        TestSupport::RunCommand("rm -rf " + TestSupport::Quote(made.Path + deep.substr(0, 200)));
}

// A settings file that says the previous start did not complete: the notice, window mode, and
// at the end the settings file with the start marker cleared and the frame skip kept.
TEST(PlayerStartupTest, PreviousFailedStartIsReported) {
    const ChildGameFolder game([](const fs::path& folder) {
        std::ofstream(folder / "Game.ini") << "Start=1\nWindowModeFlag=0\nFrameSkip=2\n";
    });
    const std::string& gameFolder = game.Path;
    static std::string boxesPath;
    boxesPath = gameFolder + "boxes.txt";
    EXPECT_EXIT(
        {
            setenv("LANG", "ja_JP.UTF-8", 1);
            setenv("ZOLK_EXIT_AFTER_FRAMES", "5", 1);
            setenv("ZOLK_UNPACED", "1", 1);
            VaVor::ResetExitHookFrames();
            SetProgramPath(gameFolder + "zolk");
            g_DataMessageBox = [](const std::u16string& text, const std::u16string& caption, std::uint32_t) {
                std::ofstream(boxesPath, std::ios::app) << WideToUtf8String(caption) << "\n";
                return 1;
            };
            PlayerEntry(nullptr, nullptr, "", 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(TestSupport::ReadText(gameFolder + "boxes.txt"), "起動中です、初期化処理を行っています\n");
    const std::string ini = TestSupport::ReadText(gameFolder + "Game.ini");
    EXPECT_NE(ini.find("Start=0\r\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("WindowModeFlag=1\r\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("FrameSkip=2\r\n"), std::string::npos) << ini;
}

// The settings file of a start (in a child process, with hardware drawing) killed, as by a crash or
// the user, just before its settings file's write of the given number: the file as the write
// before it left it.
std::string SettingsAfterKillAtWrite(int killedWrite) {
    const ChildGameFolder game([](const fs::path& folder) {
        std::ofstream(folder / "Game.ini") << "WindowModeFlag=1\nFrameSkip=2\n";
    });
    const std::string& gameFolder = game.Path;
    static int killAt = 0;
    killAt = killedWrite;
    EXPECT_EXIT(
        {
            setenv("ZOLK_EXIT_AFTER_FRAMES", "3", 1);
            setenv("ZOLK_UNPACED", "1", 1);
            VaVor::ResetExitHookFrames();
            SetProgramPath(gameFolder + "zolk");
            g_DataMessageBox = [](const std::u16string&, const std::u16string&, std::uint32_t) { return 1; };
            Win32::Testing::SetWriteCheckHook([](const std::string& path) {
                static int writes = 0;
                if (path.ends_with("/Game.ini") && ++writes == killAt) std::_Exit(9);
            });
            PlayerEntry(nullptr, nullptr, "", 1);
        },
        testing::ExitedWithCode(9), "");
    return TestSupport::ReadText(gameFolder + "Game.ini");
}

// Killed after the first write (the start marker set while the library starts), and after the
// second (the start completed, the game running): the file keeps the user's frame skip.
TEST(PlayerStartupTest, AStartKilledWhileTheLibraryStartsKeepsTheUsersFrameSkip) {
    const std::string ini = SettingsAfterKillAtWrite(2);
    EXPECT_EQ(ini.find("Start=1\r\n"), 0u) << ini;
    EXPECT_NE(ini.find("FrameSkip=2\r\n"), std::string::npos) << ini;
}
TEST(PlayerStartupTest, AGameKilledWhileItRunsKeepsTheUsersFrameSkip) {
    const std::string ini = SettingsAfterKillAtWrite(3);
    EXPECT_EQ(ini.find("Start=0\r\n"), 0u) << ini;
    EXPECT_NE(ini.find("FrameSkip=2\r\n"), std::string::npos) << ini;
}

// A test play started in a window (in a child process) on a desktop of the given bits per pixel,
// the display's answer set through its test hook: the captions of the message boxes shown, the
// log and the settings file.
struct DesktopStart {
    std::string Boxes, Log, GameIni;
};
DesktopStart StartOnDesktopOfBits(const char* bits, int exitCode) {
    const ChildGameFolder game(
        [](const fs::path& folder) { std::ofstream(folder / "Game.ini") << "WindowModeFlag=1\n"; });
    const std::string& gameFolder = game.Path;
    static std::string boxesPath;
    boxesPath = gameFolder + "boxes.txt";
    EXPECT_EXIT(
        {
            setenv("LANG", "ja_JP.UTF-8", 1);
            setenv("ZOLK_EXIT_AFTER_FRAMES", "3", 1);
            setenv("ZOLK_UNPACED", "1", 1);
            setenv("ZOLK_DESKTOP_BITS", bits, 1);
            VaVor::ResetExitHookFrames();
            SetProgramPath(gameFolder + "zolk");
            g_DataMessageBox = [](const std::u16string&, const std::u16string& caption, std::uint32_t) {
                std::ofstream(boxesPath, std::ios::app) << WideToUtf8String(caption) << "\n";
                return 1;
            };
            PlayerEntry(nullptr, nullptr, "Test_Of_Main", 1);
        },
        testing::ExitedWithCode(exitCode), "");
    return {TestSupport::ReadText(gameFolder + "boxes.txt"), TestSupport::ReadText(gameFolder + "Log.txt"),
            TestSupport::ReadText(gameFolder + "Game.ini")};
}

// On a 24-bit desktop a start in a window is turned into full screen with a notice, and the
// library then refuses such a desktop, which start-up reports.
TEST(PlayerStartupTest, TwentyFourBitDesktopForcesFullScreenAndTheLibraryRefusesIt) {
    const DesktopStart start = StartOnDesktopOfBits("24", 1);
    EXPECT_EQ(start.Boxes, "画面モード調整\nエラー\n");
    EXPECT_NE(start.GameIni.find("Start=0\r\n"), std::string::npos) << start.GameIni;
}

// On a 32-bit desktop the same start opens its window with no notice.
TEST(PlayerStartupTest, ThirtyTwoBitDesktopStartsInAWindow) {
    const DesktopStart start = StartOnDesktopOfBits("32", 0);
    EXPECT_EQ(start.Boxes, "");
    EXPECT_EQ(start.Log.find("２４ビット"), std::string::npos) << start.Log;
    EXPECT_NE(start.GameIni.find("WindowModeFlag=1\r\n"), std::string::npos) << start.GameIni;
}

// A common-event file that cannot be read ends the program through the orderly end, which tells
// the shell of the failure.
TEST(PlayerStartupTest, TitleProcessingEndsWithoutCommonEvents) {
    const ChildGameFolder game(
        [](const fs::path& folder) { fs::remove(folder / "Data/BasicData/CommonEvent.dat"); });
    const std::string& gameFolder = game.Path;
    EXPECT_EXIT(
        {
            SetProgramPath(gameFolder + "zolk");
            g_DataMessageBox = [](const std::u16string&, const std::u16string&, std::uint32_t) { return 1; };
            fs::current_path(gameFolder);
            g_GameFolder = gameFolder;
            g_DataFolder = "Data/";
            g_DataPath = g_GameFolder + g_DataFolder;
            g_TitleFirstPass = false;
            RunTitleProcessing(nullptr);
            std::_Exit(3);
        },
        testing::ExitedWithCode(1), "");
    EXPECT_NE(TestSupport::ReadText(gameFolder + "Game.ini").find("Start=0"), std::string::npos);
}

// A "Game.dat" found damaged when the game is reset ends the program as one found at the start:
// it is said to be damaged (not missing, and no other copy is looked for), and the orderly end
// tells the shell of the failure.
TEST(PlayerStartupTest, TitleProcessingEndsOnADamagedGameDat) {
    const ChildGameFolder game([](const fs::path& folder) {
        const fs::path data = folder / "Data/BasicData/Game.dat";
        std::vector<std::uint8_t> bytes = TestSupport::ReadBytes(data.string());
        bytes.resize(bytes.size() / 2);
        TestSupport::WriteBytes(data.string(), bytes);
    });
    const std::string& gameFolder = game.Path;
    EXPECT_EXIT(
        {
            SetProgramPath(gameFolder + "zolk");
            // The box of a missing file must not show.
            g_DataMessageBox = [](const std::u16string& text, const std::u16string&, std::uint32_t) {
                std::fprintf(stderr, "box [%s]\n", WideToUtf8String(text).c_str());
                std::_Exit(4);
                return 1;
            };
            fs::current_path(gameFolder);
            g_GameFolder = gameFolder;
            g_DataFolder = "Data/";
            g_DataPath = g_GameFolder + g_DataFolder;
            g_TitleFirstPass = false;
            g_ResetFlag = 1;
            g_UiLanguage = 0;
            RunTitleProcessing(nullptr);
            std::_Exit(3);
        },
        testing::ExitedWithCode(1),
        "基本情報データ Game.dat が破損しているか、この実行ファイルが古くて読み込めません");
    EXPECT_NE(TestSupport::ReadText(gameFolder + "Game.ini").find("Start=0"), std::string::npos);
}

// A line of the input script for frame N reaches game frame N through the whole player (start-up
// pumps its messages many times before the first game frame), paced or not: the decide key is
// held on frames 3 to 5.
std::string g_FramesFile;
void RecordDecideOfFrame(const char* step) {
    if (std::string(step) == "MapUpdate")
        std::ofstream(g_FramesFile, std::ios::app) << static_cast<int>(g_InputState.Decide);
}

TEST(PlayerStartupTest, InputScriptFramesAreGameFrames) {
    const ChildGameFolder game([](const fs::path& folder) {
        std::ofstream(folder / "input.txt") << "3 key Return down\n6 key Return up\n";
    });
    const std::string& gameFolder = game.Path;
    for (const char* pacing : {"unpaced", "paced"}) {
        g_FramesFile = gameFolder + pacing + ".txt";
        EXPECT_EXIT(
            {
                setenv("ZOLK_INPUT_SCRIPT", (gameFolder + "input.txt").c_str(), 1);
                setenv("ZOLK_EXIT_AFTER_FRAMES", "9", 1);
                if (std::string(pacing) == "unpaced")
                    setenv("ZOLK_UNPACED", "1", 1);
                else
                    unsetenv("ZOLK_UNPACED");
                VaVor::ResetExitHookFrames();
                Win32::ReloadInputScript();
                SetProgramPath(gameFolder + "zolk");
                g_DataMessageBox = [](const std::u16string&, const std::u16string&, std::uint32_t) {
                    return 1;
                };
                g_SceneStepRecorder = RecordDecideOfFrame;
                PlayerEntry(nullptr, nullptr, "", 1);
            },
            testing::ExitedWithCode(0), "");
        if (!game.Inherited) {
            EXPECT_EQ(TestSupport::ReadText(g_FramesFile), "000111000") << pacing;
        }
    }
}

// Title processing on a soft reset: every record of the previous run is replaced, the
// databases are reloaded, and the player waits for the transfer to the start position.
TEST(PlayerStartupTest, TitleProcessingSoftReset) {
    const TestSupport::TempFolder game("zolk-startup", TestSupport::TempFolder::CurrentFolder);
    BuildGame(game.Path());
    const std::string previousDataFolder = g_DataFolder, previousDataPath = g_DataPath;
    const std::string previousGameFolder = g_GameFolder;
    const int previousTestPlay = g_TestPlay;
    g_GameFolder = game.Slashed();
    g_DataFolder = "Data/";
    g_DataPath = g_GameFolder + g_DataFolder;
    g_TestPlay = 0;
    LoadAllDatabases(false);
    // Self variable 3 of common event 1.
    constexpr std::int32_t kCommonSelf = 15000000 + 100 * 1 + 3;

    // The databases are loaded again on every pass but the first of a normal start.
    const struct {
        bool firstPass, loadedAtStartup;
        int testPlay;
        bool reloaded;
    } passes[] = {
        {false, false, 0, true},
        {true, true, 0, false},
        {true, true, 1, true},
    };
    for (const auto& pass : passes) {
        SCOPED_TRACE(testing::Message() << pass.firstPass << " " << pass.testPlay);
        // State of a game in progress.
        g_UserDatabase.WriteDbInt(0, 0, 0, 1234);
        g_ChangeableDatabase.WriteDbInt(0, 0, 0, 99);
        g_RuntimeState.SceneIndex = 0;
        g_RuntimeState.TransferPending = 1;
        g_CurrentMap.MapNumber = 5;
        g_Player.CellX = 17;
        g_PictureList.Entries.resize(3);
        g_VariableStore.CommonSelfInts.assign(3, std::vector<std::int32_t>(100, 0));
        g_VariableStore.StoreVariableInt(kCommonSelf, 55);
        ASSERT_EQ(g_VariableStore.ReadVariableInt(kCommonSelf), 55);
        g_CommonEvents.clear();
        g_CommonEventNameIndex["Stale"] = 9;
        g_SaveCache.DeferredWrites["Save/SaveData01.sav"] = 1;

        g_TitleFirstPass = pass.firstPass;
        g_DatabasesLoadedAtStartup = pass.loadedAtStartup;
        g_TestPlay = pass.testPlay;
        RunTitleProcessing(nullptr);

        EXPECT_FALSE(g_TitleFirstPass);
        EXPECT_FALSE(g_DatabasesLoadedAtStartup);
        EXPECT_EQ(g_UserDatabase.ReadDbInt(0, 0, 0), pass.reloaded ? 42 : 1234);
        EXPECT_EQ(g_ChangeableDatabase.ReadDbInt(0, 0, 0), 7) << "the changeable database is always fresh";
        EXPECT_EQ(g_RuntimeState.SceneIndex, 1);
        EXPECT_EQ(g_CurrentMap.MapNumber, -1);
        EXPECT_EQ(g_RuntimeState.TransferPending, 0);
        EXPECT_EQ(g_RuntimeState.TransferMap, 0);
        EXPECT_EQ(g_RuntimeState.TransferX, 6);
        EXPECT_EQ(g_RuntimeState.TransferY, 8);
        EXPECT_EQ(g_Player.CellX, 0);
        EXPECT_EQ(g_Player.EightDirectionChip, g_BasicGameInfo.Settings[1] == 8 ? 1 : 0);
        EXPECT_EQ(g_PictureList.Count(), 0);
        EXPECT_EQ(g_VariableStore.ReadVariableInt(kCommonSelf), 0);
        EXPECT_EQ(g_VariableStore.SystemState, &g_SystemState);
        EXPECT_EQ(g_CommonEvents.size(), 3u);
        EXPECT_EQ(g_CommonEventNameIndex, (std::map<std::string, std::int32_t>{{"Intro", 0}, {"Twin", 2}}));
        EXPECT_EQ(g_TitleInfoMode, pass.testPlay != 0 ? 1 : -10);
        EXPECT_TRUE(g_SaveCache.DeferredWrites.empty());
        EXPECT_EQ(g_BasicGameInfo.GameTitle(), "Start test");
        for (Game_Database* db : {&g_SystemDatabase, &g_UserDatabase, &g_ChangeableDatabase}) {
            EXPECT_EQ(db->SystemDb, &g_SystemDatabase);
            EXPECT_EQ(db->UserDb, &g_UserDatabase);
            EXPECT_EQ(db->ChangeableDb, &g_ChangeableDatabase);
        }
    }

    g_TestPlay = previousTestPlay;
    g_GameFolder = previousGameFolder;
    g_DataFolder = previousDataFolder;
    g_DataPath = previousDataPath;
}

#ifdef ZOLK_PLAYER
// A generated game with loose data and the same game packed into an archive start the same way:
// the player runs its frames, ends by itself and writes the settings file and its log.
TEST(PlayerStartupTest, LooseAndArchivedGamesStartTheSame) {
    const TestSupport::TempFolder loose("zolk-startup"), packed("zolk-startup");
    BuildGame(loose.Path());
    BuildGame(packed.Path());
    PackDataFolder(packed.Path());
    ASSERT_FALSE(fs::exists(packed.Path() / "Data"));

    const PlayerRun runs[] = {RunPlayer(loose.Path(), "Test_Of_Main"),
                              RunPlayer(packed.Path(), "Test_Of_Main")};
    for (const PlayerRun& run : runs) {
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_EQ(run.Output, "") << "no message box";
        EXPECT_NE(run.Log.find("タイトル処理開始"), std::string::npos) << run.Log;
        EXPECT_NE(run.GameIni.find("Start=0"), std::string::npos);
    }
    // The library's start and end come in the same order for both.
    const auto shape = [](const std::string& log) {
        std::vector<std::string> marks;
        for (const char* mark : {"Main 初期化開始", "ゲーム基本情報ファイル読み込み完了", "タイトル処理開始",
                                 "Alloc memory dump"}) {
            const auto at = log.find(mark);
            marks.push_back(at == std::string::npos ? std::string("missing ") + mark : mark);
        }
        return marks;
    };
    EXPECT_EQ(shape(runs[0].Log), shape(runs[1].Log));
    EXPECT_LT(runs[0].Log.find("タイトル処理開始"), runs[0].Log.find("Alloc memory dump"));
}

#ifdef ZOLK_SAMPLE_GAME
// Game folders and data folders whose names are not UTF-8 (file names are bytes here): the game
// plays, its save, log and settings file land inside its folder under their true names, and a
// sound effect whose file keeps the code page 932 bytes of its name (as a Japanese game unpacked
// from a zip has it, with the extension in other case) is found by the UTF-8 name of its row. A
// folder named in UTF-8 plays as before.
TEST(PlayerStartupTest, FoldersAndFilesWhoseNamesAreNotUtf8Play) {
    const struct {
        const char* GameFolder;
        const char* DataFolder; // "" for "Data"
    } cases[] = {
        {"\x83\x5C\x83\x74\x83\x67", ""}, // "ソフト" in code page 932: a '\' and letters among its bytes
        {"ゲーム", "Caf\xE9"},            // a Latin-1 data folder named with "-f"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.GameFolder);
        const TestSupport::TempFolder parent("zolk-startup");
        const fs::path game = parent.Path() / c.GameFolder;
        auto description = GameJson::Json::parse(kGameDescription);
        for (auto& file : description["Files"]) {
            if (file["Path"] == "BasicData/SysDataBase.dat")
                file["Data"]["Types"][3] = GameJson::Json::parse(
                    R"({"ItemIds": [2000, 1000, 1001, 1002], "Rows": [{"Strings": ["SE/チャイム.ogg"], "Ints": [100, 0, 0]}]})");
            // A parallel event sounds the effect, saves to slot 1 and waits.
            if (file["Path"] == "BasicData/CommonEvent.dat")
                file["Data"] = GameJson::Json::parse(
                    R"([{"Name": "Chime", "Trigger": 3, "Commands": [{"Ints": [140, 32, 0]}, {"Ints": [220, 0, 1]}, {"Ints": [180, 600]}]}])");
        }
        GameJson::BuildGameFolder(description, game, game);
        fs::create_directories(game / "Data/SE");
        fs::copy_file(fs::path(ZOLK_SAMPLE_GAME).parent_path() / "sound/chime.ogg",
                      game / "Data/SE/\x83\x60\x83\x83\x83\x43\x83\x80.OGG"); // チャイム
        std::string arguments = "Test_Of_Main";
        if (*c.DataFolder != '\0') {
            fs::rename(game / "Data", game / c.DataFolder);
            arguments += std::string(" -f '") + c.DataFolder + "'";
        }
        std::ofstream(game / "Game_ErrorLog.txt") << "from an earlier run";

        const PlayerRun run = RunPlayer(game, arguments);
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_EQ(run.Output, "") << "no message box";
        EXPECT_NE(run.Log.find("タイトル処理開始"), std::string::npos) << run.Log;
        EXPECT_NE(run.GameIni.find("Start=0"), std::string::npos);
        EXPECT_TRUE(fs::is_regular_file(game / "Save/SaveData01.sav"));
        EXPECT_FALSE(fs::exists(game / "Game_ErrorLog.txt"))
            << TestSupport::ReadText(game / "Game_ErrorLog.txt");
        // Nothing was written beside the game folder, under its name or another.
        EXPECT_EQ(std::distance(fs::directory_iterator(parent.Path()), fs::directory_iterator()), 1);
    }
}
#endif

// Starts a first copy of the player in the game folder in the background (environment and
// arguments given) and waits until the file holds the mark or the copy ends; its process id, and
// in ready whether the mark came.
pid_t StartFirstCopy(const fs::path& game, const std::string& environment, const std::string& arguments,
                     const fs::path& file, const std::string& mark, bool& ready) {
    const pid_t first =
        TestSupport::StartInBackground("cd '" + game.string() + "' && exec env " + environment + " ./zolk " +
                                       arguments + " >first.txt 2>&1");
    ready = false;
    for (int i = 0; first > 0 && i < 600 && !ready; ++i) {
        int status = 0;
        if (waitpid(first, &status, WNOHANG) == first) break;
        ready = TestSupport::ReadText(file).find(mark) != std::string::npos;
        if (!ready) usleep(100000);
    }
    return first;
}

// A second start of the same game while the first runs is refused: the library's start fails
// with the message of a second instance, and the shell learns of the failure. Both run on one
// desktop of their own (a display that SDL cannot open, so their windows are records only).
TEST(PlayerStartupTest, SecondInstanceOfTheSameGameIsRefused) {
    const TestSupport::TempFolder game("zolk-startup");
    BuildGame(game.Path());
    GameRunSupport::LinkPlayer(game.Path());
    const std::string desktop =
        "DISPLAY=:zolk-instance-" + std::to_string(getpid()) + " SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy";
    // The first has started once its settings file says that the start completed.
    bool started = false;
    const pid_t first = StartFirstCopy(game.Path(), desktop + " ZOLK_EXIT_AFTER_FRAMES=3600", "",
                                       game.Path() / "Game.ini", "Start=0", started);
    ASSERT_GT(first, 0);
    PlayerRun second;
    if (started) second = RunPlayer(game.Path(), "", desktop);
    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
    ASSERT_TRUE(started) << TestSupport::ReadText(game.Path() / "first.txt");
    EXPECT_EQ(second.ExitCode, 1) << second.Output;
    EXPECT_NE(second.Output.find("起動に失敗しました。"), std::string::npos) << second.Output;
}

// A second copy started while the first is still starting (its settings file says Start=1) is
// refused before it writes anything: no notice of a failed previous start, the first's log and
// settings file untouched.
TEST(PlayerStartupTest, ASecondCopyLeavesTheFirstCopysFilesAlone) {
    const TestSupport::TempFolder game("zolk-startup");
    BuildGame(game.Path());
    GameRunSupport::LinkPlayer(game.Path());
    bool started = false;
    const pid_t first = StartFirstCopy(game.Path(), std::string(kHeadless) + " ZOLK_EXIT_AFTER_FRAMES=36000",
                                       "Test_Of_Main", game.Path() / "Log.txt", "タイトル処理開始", started);
    ASSERT_GT(first, 0);
    // The first stands still as if in the middle of its start.
    kill(first, SIGSTOP);
    waitpid(first, nullptr, WUNTRACED);
    std::ofstream(game.Path() / "Game.ini", std::ios::binary) << "Start=1\r\nFrameSkip=0\r\n";
    const std::string log = TestSupport::ReadText(game.Path() / "Log.txt");
    PlayerRun second;
    if (started) second = RunPlayer(game.Path(), "Test_Of_Main");
    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
    ASSERT_TRUE(started) << TestSupport::ReadText(game.Path() / "first.txt");
    EXPECT_EQ(second.ExitCode, 1) << second.Output;
    EXPECT_NE(second.Output.find("起動に失敗しました。"), std::string::npos) << second.Output;
    EXPECT_EQ(second.Output.find("前回の起動失敗を検知しました。"), std::string::npos) << second.Output;
    EXPECT_EQ(second.GameIni, "Start=1\r\nFrameSkip=0\r\n");
    EXPECT_EQ(second.Log, log);
}

// A data file whose checksum fails ends the game at once, from start-up (the changeable database)
// as from title processing (the tileset): the message names it, the file is renamed, and the
// exit leaves nothing for the leak check (the sprites of the player and the party included).
TEST(PlayerStartupTest, ADamagedDataFileEndsTheGameWithItsMessage) {
    const struct {
        const char* Path;
        DatFileKind Kind;
    } cases[] = {{"BasicData/CDataBase.dat", DatFileKind::Database},
                 {"BasicData/TileSetData.dat", DatFileKind::TileSet}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        const TestSupport::TempFolder game("zolk-startup");
        auto description = GameJson::Json::parse(kGameDescription);
        for (auto& file : description["Files"])
            if (file["Path"] == c.Path) {
                file["Form"] = "scrambled";
                file["Seeds"] = {11, 22, 33};
            }
        GameJson::BuildGameFolder(description, game.Path(), game.Path());
        const fs::path data = game.Path() / "Data" / c.Path;
        std::vector<std::uint8_t> bytes = TestSupport::ReadBytes(data);
        bytes.at(static_cast<std::size_t>(GetDatHeaderLayout(c.Kind).ChecksumOffset)) ^= 0x5A;
        std::ofstream(data, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        const PlayerRun run = RunPlayer(game.Path(), "Test_Of_Main");
        EXPECT_EQ(run.ExitCode, 1) << run.Output;
        // In a message box during start-up, in the game's error box (and its log) afterwards.
        const std::string shown = run.Output + TestSupport::ReadText(game.Path() / "Game_ErrorLog.txt");
        EXPECT_NE(shown.find("が改竄されたか、破損している可能性があります。"), std::string::npos) << shown;
        EXPECT_NE(shown.find(fs::path(c.Path).filename().string()), std::string::npos) << shown;
        EXPECT_EQ(run.Output.find("LeakSanitizer"), std::string::npos) << run.Output;
        EXPECT_TRUE(fs::exists(data.string() + ".broken"));
    }
}

// A common-event file with a wrong version or end byte (another file in its place) ends the game
// with the damaged-file message, and the error log and the log say why it ended.
TEST(PlayerStartupTest, ADamagedCommonEventFileEndsTheGameWithItsReasons) {
    const struct {
        const char* Name;
        bool AtEnd; // the end byte, else the version byte behind the header
    } cases[] = {{"version byte", false}, {"end byte", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TestSupport::TempFolder game("zolk-startup");
        BuildGame(game.Path());
        const fs::path data = game.Path() / "Data/BasicData/CommonEvent.dat";
        std::vector<std::uint8_t> bytes = TestSupport::ReadBytes(data);
        bytes.at(c.AtEnd ? bytes.size() - 1 : static_cast<std::size_t>(DatFileHeaderSize)) = 0x42;
        std::ofstream(data, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        const PlayerRun run = RunPlayer(game.Path(), "Test_Of_Main");
        EXPECT_EQ(run.ExitCode, 1) << run.Output;
        EXPECT_NE(
            run.Output.find("コモンイベントファイル \"Data/BasicData/CommonEvent.dat\"が破損しています。"),
            std::string::npos)
            << run.Output;
        EXPECT_EQ(TestSupport::ReadText(game.Path() / "Game_ErrorLog.txt"),
                  "コモンイベントデータの読み込みに失敗しました\r\nData/BasicData/CommonEvent.dat\r\n\r\n"
                  "--------------------\r\n");
        EXPECT_NE(run.Log.find("コモンイベントデータの読み込みに失敗しました"), std::string::npos) << run.Log;
    }
}

// A "Game.dat" that is there but cannot be read (a folder in its place) is no missing one: the
// start ends with the message of a damaged file and, in the same box, why it cannot be read, and
// the error log says the same. (The other kinds of such files: ProgramEndTest.)
TEST(PlayerStartupTest, AnUnreadableGameDatIsSaidToBeUnreadable) {
    const TestSupport::TempFolder game("zolk-startup");
    BuildGame(game.Path());
    const fs::path data = game.Path() / "Data/BasicData/Game.dat";
    fs::remove(data);
    fs::create_directory(data);
    const PlayerRun run = RunPlayer(game.Path(), "Test_Of_Main");
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_EQ(run.Output.find("が見つかりません。"), std::string::npos) << run.Output;
    const std::string damaged =
        "基本情報データ Game.dat が破損しているか、この実行ファイルが古くて読み込めません";
    const std::string why = "(ファイル読み込みエラー: " + std::string(std::strerror(EISDIR)) + ")";
    const std::size_t at = run.Output.find(damaged);
    ASSERT_NE(at, std::string::npos) << run.Output;
    const std::size_t note = run.Output.find(why, at);
    EXPECT_NE(note, std::string::npos) << run.Output;
    EXPECT_LT(note, run.Output.find('[', at + 1)) << run.Output; // in the same box
    const std::string errorLog = TestSupport::ReadText(game.Path() / "Game_ErrorLog.txt");
    EXPECT_NE(errorLog.find(damaged + "\r\n" + why), std::string::npos) << errorLog;
}

// "-f" names the data folder relative to the game folder or by an absolute path: the game starts
// from either with no message.
TEST(PlayerStartupTest, DataFolderNamedRelativeOrAbsolute) {
    const TestSupport::TempFolder game("zolk-startup"), elsewhere("zolk-startup");
    BuildGame(game.Path());
    for (const bool absolute : {false, true}) {
        SCOPED_TRACE(absolute ? "absolute" : "relative");
        const fs::path moved = absolute ? elsewhere.Path() / "GameData" : game.Path() / "Moved";
        fs::rename(game.Path() / "Data", moved);
        const PlayerRun run =
            RunPlayer(game.Path(), "Test_Of_Main -f " + (absolute ? moved.string() : std::string("Moved")));
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_EQ(run.Output, "");
        EXPECT_NE(run.Log.find("タイトル処理開始"), std::string::npos) << run.Log;
        fs::rename(moved, game.Path() / "Data");
    }
}

// The test hooks say on the error output what they cannot use: files that cannot be written (a
// folder stands in their place) and a back-end choice that names none; the run itself goes on.
TEST(PlayerStartupTest, TestHooksSayWhatTheyCannotUse) {
    const TestSupport::TempFolder game("zolk-startup");
    BuildGame(game.Path());
    const std::string blocked = (game.Path() / "blocked").string();
    fs::create_directory(blocked);
    fs::create_directory(game.Path() / "frame-5.png");
    const std::string hooks = " ZOLK_GPU=fast ZOLK_SCREENSHOT_FRAMES=5 ZOLK_SCREENSHOT_AT_EXIT='" + blocked +
                              "' ZOLK_AUDIO_CAPTURE='" + blocked + "' ZOLK_FILE_CALLS_AT_EXIT='" + blocked +
                              "'";
    const PlayerRun run = RunPlayer(game.Path(), "Test_Of_Main", hooks);
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    for (const std::string& said :
         {std::string("ZOLK_GPU=\"fast\" is none of off, record and gl"),
          "ZOLK_SCREENSHOT_AT_EXIT: cannot write " + blocked, "ZOLK_AUDIO_CAPTURE: cannot make " + blocked,
          "ZOLK_FILE_CALLS_AT_EXIT: cannot write " + blocked,
          std::string("ZOLK_SCREENSHOT_FRAMES: cannot write frame-5.png")})
        EXPECT_NE(run.Output.find(said), std::string::npos) << said << "\n" << run.Output;
}

// A frame limit that names no count would leave a headless run without an end: the player refuses
// to start, says why and leaves the game folder as it was.
TEST(PlayerStartupTest, AFrameLimitThatIsNoCountIsRefused) {
    const TestSupport::TempFolder game("zolk-startup");
    BuildGame(game.Path());
    for (const char* value : {"ten", "-1", "20x", "'5 '"}) {
        SCOPED_TRACE(value);
        const PlayerRun run =
            RunPlayer(game.Path(), "Test_Of_Main", std::string("ZOLK_EXIT_AFTER_FRAMES=") + value);
        EXPECT_EQ(run.ExitCode, 2) << run.Output;
        EXPECT_NE(run.Output.find("is not a frame count"), std::string::npos) << run.Output;
        EXPECT_FALSE(fs::exists(game.Path() / "Log.txt"));
        EXPECT_FALSE(fs::exists(game.Path() / "Game.ini"));
    }
}

// On a real display (the real-display suite runs under Xvfb) the player ends SDL with itself:
// nothing is left for the leak check, which reports leaks as a failed exit.
TEST(RealDisplayWindow, PlayerEndsSdlWithNothingLeft) {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver == nullptr || std::string(driver) != "x11" || std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and a DISPLAY (run under Xvfb)";
    const TestSupport::TempFolder game("zolk-startup");
    BuildGame(game.Path());
    const PlayerRun run = RunPlayer(game.Path(), "Test_Of_Main",
                                    "SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=1");
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(run.Output.find("LeakSanitizer"), std::string::npos) << run.Output;
    EXPECT_NE(run.Log.find("Alloc memory dump"), std::string::npos) << run.Log;
}

// Under a window manager that never maps the player's window (one that is stopped, or has lost the
// request), SIGTERM while the player waits for the map ends it as a close does: its settings file
// and log are written.
TEST(RealDisplayWindow, PlayerWaitingForItsWindowEndsOnSigterm) {
    if (!RealDisplayTest::OnRealDisplay())
        GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and a DISPLAY (run under Xvfb)";
    const TestSupport::TempFolder game("zolk-startup");
    BuildGame(game.Path());
    GameRunSupport::LinkPlayer(game.Path());
    const RealDisplayTest::HoldingWindowManager manager(3600);
    ASSERT_TRUE(manager.Valid()) << "another window manager runs on the display";
    const pid_t player = TestSupport::StartInBackground(
        "cd '" + game.Path().string() +
        "' && exec env SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy ZOLK_UNPACED=1 LANG=ja_JP.UTF-8 "
        "LC_ALL= LC_MESSAGES= ./zolk Test_Of_Main >output.txt 2>&1");
    ASSERT_GT(player, 0);
    const bool asked = manager.AwaitRequest(60);
    kill(player, SIGTERM);
    int status = -1;
    const bool ended =
        TestSupport::WaitUntil([&] { return waitpid(player, &status, WNOHANG) == player; }, 60);
    if (!ended) {
        kill(player, SIGKILL);
        waitpid(player, &status, 0);
    }
    const std::string output = TestSupport::ReadText(game.Path() / "output.txt");
    ASSERT_TRUE(asked) << output;
    ASSERT_TRUE(ended) << "the player did not end on SIGTERM";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output;
    EXPECT_NE(TestSupport::ReadText(game.Path() / "Log.txt").find("Alloc memory dump"), std::string::npos);
    EXPECT_NE(TestSupport::ReadText(game.Path() / "Game.ini").find("Start=0"), std::string::npos);
}

#ifdef ZOLK_SAMPLE_GAME
// The sample game that `make run` shows starts and ends cleanly.
TEST(PlayerStartupTest, SampleGameStartsAndEnds) {
    const TestSupport::TempFolder sample("zolk-startup");
    GameRunSupport::BuildSampleGame(sample.Path());
    const PlayerRun run = RunPlayer(sample.Path(), "Test_Of_Main");
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(run.Output, "");
    EXPECT_NE(run.Log.find("Alloc memory dump"), std::string::npos) << run.Log;
    EXPECT_EQ(TestSupport::ReadText(sample.Path() / "Game_ErrorLog.txt"), "");
}
#endif
#endif
