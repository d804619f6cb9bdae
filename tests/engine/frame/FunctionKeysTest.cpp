// The player's own keys: the screenshot's name and notice layout, the F4 window-scale steps, and
// the keys that change state (F3, F5, F8, F9, F12) with their switches; and, over the sample game run
// headless, a screenshot taken with PrintScreen landing in the game folder under its name, with
// the screenshots of the file and engine-control commands beside it.

#include "frame/FunctionKeys.h"

#include "data/BasicGameInfo.h"
#include "data/DataErrorReport.h"
#include "data/FileUtilities.h"
#include "data/GameIni.h"
#include "frame/ErrorReporter.h"
#include "frame/InputPolling.h"
#include "frame/PlayerStartup.h"
#include "frame/SceneHost.h"
#include "frame/TitleProcessing.h"
#include "interpreter/InterpreterServices.h"
#include "translation/MessageTranslation.h"
#include "world/RuntimeState.h"
#include "world/SystemState.h"

#include "../../Library/Main/AsyncLoadTestSupport.h"
#include "../../Library/Main/VaGraphicsTestSupport.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWindow.h"
#include "platform/win32/Win32.h"
#include "platform/win32/Win32Window.h"
#include "world/WorldServices.h"

#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/data/DataTestSupport.h"
#include "tests/engine/data/ReportRecorder.h"
#include "tests/engine/world/GameRunSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

namespace {

namespace fs = std::filesystem;

TEST(FunctionKeys, ScreenshotNamesFollowTheLocalTime) {
    Win32::SYSTEMTIME time{};
    time.wYear = 2023;
    time.wMonth = 3;
    time.wDay = 3;
    time.wHour = 9;
    time.wMinute = 5;
    time.wSecond = 7;
    EXPECT_EQ(ScreenshotFileName(time), "ScreenShot_2023_0303_09_05_07.png");
    time.wMonth = 12;
    time.wDay = 31;
    time.wHour = 23;
    time.wMinute = 59;
    time.wSecond = 58;
    EXPECT_EQ(ScreenshotFileName(time), "ScreenShot_2023_1231_23_59_58.png");
}

TEST(FunctionKeys, ScreenshotNoticeLayout) {
    const struct {
        int Height, Scale, Chip;
        ScreenshotNoticeLayout Expected;
    } cases[] = {
        // h = 480: box 192 to 288; texts at trunc(480 / 2.1) = 228 and trunc(480 / 1.9) = 252.
        {480, 1, 16, {192, 288, 218, 242}},
        {480, 1, 32, {192, 288, 228, 252}},
        // Double scale: h = 480 again, every y doubled, the offset -20.
        {960, 2, 16, {384, 576, 436, 484}},
        {600, 1, 48, {240, 360, 285, 315}},
    };
    for (const auto& c : cases) {
        const ScreenshotNoticeLayout layout = LayoutScreenshotNotice(c.Height, c.Scale, c.Chip);
        EXPECT_EQ(layout.BoxTop, c.Expected.BoxTop) << c.Height << " " << c.Scale << " " << c.Chip;
        EXPECT_EQ(layout.BoxBottom, c.Expected.BoxBottom) << c.Height << " " << c.Scale << " " << c.Chip;
        EXPECT_EQ(layout.FirstTextY, c.Expected.FirstTextY) << c.Height << " " << c.Scale << " " << c.Chip;
        EXPECT_EQ(layout.SecondTextY, c.Expected.SecondTextY) << c.Height << " " << c.Scale << " " << c.Chip;
    }
}

TEST(FunctionKeys, WindowScaleStepsUntilTheDesktopIsFull) {
    const struct {
        bool Maximised;
        double Rate;
        int Expected;
    } cases[] = {
        {false, 1.0, 2},   // 640 × 2.01 and 480 × 2.01 fit 1920 × 1040
        {false, 2.0, 0},   // 640 × 3.01 exceeds 1920: maximise
        {false, 0.995, 2}, // the rate is read with 0.01 to spare
        {true, 2.0, 1},    // from maximised back to scale 1
    };
    for (const auto& c : cases)
        EXPECT_EQ(NextWindowScale(c.Maximised, c.Rate, 1920, 1040, 640, 480), c.Expected) << c.Rate;
}

// The keys over the engine's state, without a window.
class FunctionKeyStateTest : public testing::Test {
protected:
    void SetUp() override {
        settings_ = g_GameIniSettings;
        info_ = g_BasicGameInfo;
        input_ = g_InputState;
        mode_ = g_TitleInfoMode;
        cause_ = g_TitleReturnCause;
        scene_ = g_RuntimeState.SceneIndex;
        lockKey_ = g_RuntimeState.CursorLockKeyEnabled;
        clip_ = g_RuntimeState.CursorClipMode;
        testPlay_ = g_TestPlay;
        g_TestPlay = 0;
        g_BasicGameInfo.Settings.resize(std::max<std::size_t>(g_BasicGameInfo.Settings.size(), 40));
        for (int k = 22; k <= 27; ++k) g_BasicGameInfo.Settings[static_cast<std::size_t>(k)] = 1;
        // PrintScreen is not asked for.
        g_GameIniSettings.ScreenShotFlag = 0;
    }
    void TearDown() override {
        g_GameIniSettings = settings_;
        g_BasicGameInfo = info_;
        g_InputState = input_;
        g_TitleInfoMode = mode_;
        g_TitleReturnCause = cause_;
        g_RuntimeState.SceneIndex = scene_;
        g_RuntimeState.CursorLockKeyEnabled = lockKey_;
        g_RuntimeState.CursorClipMode = clip_;
        g_TestPlay = testPlay_;
        g_ResetFlag = 0;
        SetFrameSpeedMode(g_GameIniSettings.FrameSkip);
    }
    // One frame in which only the given key was just pressed.
    static void Press(std::uint8_t Game_InputState::*key) {
        g_InputState = Game_InputState();
        g_InputState.*key = 1;
        HandleFunctionKeys(0);
    }

private:
    GameIniSettings settings_;
    BasicGameInfo info_;
    Game_InputState input_;
    int mode_ = 0;
    std::int32_t cause_ = 0, scene_ = 0, lockKey_ = 0, clip_ = 0;
    int testPlay_ = 0;
};

TEST_F(FunctionKeyStateTest, F3OpensAndClosesTheDebugWindowInATestPlayOnly) {
    Press(&Game_InputState::F3Pressed);
    EXPECT_EQ(DebugTextWindow(), nullptr);
    g_TestPlay = 1;
    Press(&Game_InputState::F3Pressed);
    const Win32::HWND window = DebugTextWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(Win32::IsWindow(window));
    EXPECT_EQ(g_DebugWindowOpen, 1);
    Press(&Game_InputState::F3Pressed);
    EXPECT_FALSE(Win32::IsWindow(window));
    EXPECT_EQ(DebugTextWindow(), nullptr);
    EXPECT_EQ(g_DebugWindowOpen, 0);
}

TEST_F(FunctionKeyStateTest, F5CyclesTheFrameSkipLevels) {
    SetFrameSpeedMode(1);
    std::vector<int> levels;
    for (int i = 0; i < 3; ++i) {
        Press(&Game_InputState::F5Pressed);
        levels.push_back(g_GameIniSettings.FrameSkip);
    }
    EXPECT_EQ(levels, (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(g_SystemState.FrameSkip, 1);
    // With its switch off, F5 does nothing.
    g_BasicGameInfo.Settings[23] = 0;
    Press(&Game_InputState::F5Pressed);
    EXPECT_EQ(g_GameIniSettings.FrameSkip, 1);
}

TEST_F(FunctionKeyStateTest, F8SwitchesTheTitleInformation) {
    const struct { int Before, After; } cases[] = {{0, 1}, {1, 0}, {-10, -1}, {-11, 0}};
    for (const auto& c : cases) {
        g_TitleInfoMode = c.Before;
        Press(&Game_InputState::F8Pressed);
        EXPECT_EQ(g_TitleInfoMode, c.After) << c.Before;
    }
    g_BasicGameInfo.Settings[24] = 0;
    g_TitleInfoMode = 0;
    Press(&Game_InputState::F8Pressed);
    EXPECT_EQ(g_TitleInfoMode, 0);
}

TEST_F(FunctionKeyStateTest, F9TogglesTheCursorLockWhenTheGameAllowsIt) {
    g_RuntimeState.CursorLockKeyEnabled = 0;
    g_RuntimeState.CursorClipMode = 1;
    g_TitleInfoMode = 1;
    Press(&Game_InputState::F9Pressed);
    EXPECT_EQ(g_RuntimeState.CursorClipMode, 1);
    EXPECT_EQ(g_TitleInfoMode, 1);
    g_RuntimeState.CursorLockKeyEnabled = 1;
    Press(&Game_InputState::F9Pressed);
    EXPECT_EQ(g_RuntimeState.CursorClipMode, 0);
    EXPECT_EQ(g_TitleInfoMode, -10);
    Press(&Game_InputState::F9Pressed);
    EXPECT_EQ(g_RuntimeState.CursorClipMode, 1);
}

TEST_F(FunctionKeyStateTest, F12ResetsOnlyWhenBothSettingsAllowIt) {
    g_RuntimeState.SceneIndex = 1;
    g_TitleReturnCause = 0;
    g_GameIniSettings.F12_Reset = 0;
    Press(&Game_InputState::F12Pressed);
    EXPECT_EQ(g_RuntimeState.SceneIndex, 1);
    g_GameIniSettings.F12_Reset = 1;
    g_BasicGameInfo.Settings[26] = 0;
    Press(&Game_InputState::F12Pressed);
    EXPECT_EQ(g_RuntimeState.SceneIndex, 1);
    EXPECT_EQ(g_TitleReturnCause, 0);
    g_BasicGameInfo.Settings[26] = 1;
    Press(&Game_InputState::F12Pressed);
    EXPECT_EQ(g_RuntimeState.SceneIndex, 0);
    EXPECT_EQ(g_TitleReturnCause, 1);
    EXPECT_EQ(g_ResetFlag, 1);
}

// The keys over a window of the library (headless), with the player's window-message hook.
class FunctionKeyWindowTest : public FunctionKeyStateTest {
protected:
    void SetUp() override {
        FunctionKeyStateTest::SetUp();
        std::memcpy(savedWindowState_, static_cast<const void*>(&VaVor::WindowState),
                    sizeof savedWindowState_);
        std::memset(static_cast<void*>(&VaVor::WindowState), 0, offsetof(VaVor::WINDOW_STATE, LibraryLock));
        const std::string title = "ZolkFunctionKeyWindow-" + std::to_string(getpid());
        const std::u16string wide(title.begin(), title.end());
        std::memcpy(VaVor::WindowState.WindowTitle, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
        VaVor::WindowState.WindowTitleSet = 1;
        VaVor::WindowState.WindowMode = 1;
        VaVor::WindowState.RatesSet = 1;
        VaVor::WindowState.ExtendRateX = VaVor::WindowState.ExtendRateY = 1.0;
        VaVor::WindowState.StyleMode = 7;
        VaVor::WindowState.Sizable = 1;
        ASSERT_EQ(VaVor::SetupWindowAndSystem(), 0);
        g_MainWindow = VaVor::QueryMainWindow();
        VaVor::SetUserMessageHook(TrackWindowMaximised);
        g_WindowMaximised = 0;
        g_WindowPlaceBeforeFullScreen.reset();
        g_GameIniSettings.WindowModeFlag = 1;
        screenWidth_ = g_ScreenWidth;
        screenHeight_ = g_ScreenHeight;
        g_ScreenWidth = 640;
        g_ScreenHeight = 480;
    }
    void TearDown() override {
        VaVor::SetUserMessageHook(nullptr);
        if (VaVor::WindowState.MainWindow) VaVor::ShutdownWindow();
        VaVor::ClearLibEnding();
        std::memcpy(static_cast<void*>(&VaVor::WindowState), savedWindowState_, sizeof savedWindowState_);
        g_MainWindow = nullptr;
        g_WindowMaximised = 0;
        g_WindowPlaceBeforeFullScreen.reset();
        g_ScreenWidth = screenWidth_;
        g_ScreenHeight = screenHeight_;
        FunctionKeyStateTest::TearDown();
    }
    // One frame in which the key was just pressed, with Shift held or not.
    static void PressKey(std::uint8_t Game_InputState::*key, bool shift) {
        g_InputState = Game_InputState();
        g_InputState.*key = 1;
        g_InputState.ShiftHeld = shift ? 1 : 0;
        HandleFunctionKeys(0);
    }
    static Win32::POINT Place() {
        Win32::POINT place{};
        VaVor::QueryWindowPosition(&place.x, &place.y);
        return place;
    }

private:
    int screenWidth_ = 0, screenHeight_ = 0;
    // The window record as it was before the test (the library lock is kept), and the loader's
    // running count that the set-up derives.
    unsigned char savedWindowState_[offsetof(VaVor::WINDOW_STATE, LibraryLock)];
    VaVorTest::ScopedAsyncThreadCount threadCount_;
};

// Into the player's full screen and out again: the window comes back where the user had moved it
// (setting scale 1 alone would centre it).
TEST_F(FunctionKeyWindowTest, LeavingTheFullScreenPutsTheWindowBackWhereItWas) {
    const struct {
        const char* Name;
        std::uint8_t Game_InputState::*Key;
        bool Shift;
        int TestPlay;
    } cases[] = {{"Shift+F11 in a test play", &Game_InputState::F11Pressed, true, 1},
                 {"F11", &Game_InputState::F11Pressed, false, 0},
                 {"F4", &Game_InputState::F4Pressed, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        g_TestPlay = c.TestPlay;
        // F4 steps through the scales that fit on the desktop before it maximises.
        while (c.Key == &Game_InputState::F4Pressed &&
               NextWindowScale(false, VaVor::QueryWindowExtendRate(nullptr, nullptr),
                               Win32::GetSystemMetrics(Win32::SM_CXFULLSCREEN),
                               Win32::GetSystemMetrics(Win32::SM_CYFULLSCREEN), 640, 480) > 0)
            PressKey(c.Key, c.Shift);
        ASSERT_EQ(g_WindowMaximised, 0);
        VaVor::SetMainWindowPosition(100, 60);
        ASSERT_EQ(Place().x, 100);
        ASSERT_EQ(Place().y, 60);
        PressKey(c.Key, c.Shift);
        ASSERT_EQ(g_WindowMaximised, 1);
        PressKey(c.Key, c.Shift);
        EXPECT_EQ(g_WindowMaximised, 0);
        EXPECT_EQ(VaVor::QueryWindowExtendRate(nullptr, nullptr), 1.0);
        EXPECT_EQ(Place().x, 100);
        EXPECT_EQ(Place().y, 60);
        Win32::RECT client{};
        ASSERT_TRUE(Win32::GetClientRect(g_MainWindow, &client));
        EXPECT_EQ(client.right, 640);
        EXPECT_EQ(client.bottom, 480);
    }
}

// PrintScreen over the library started once for the process (VaGraphicsTestSupport.h), its
// window taken as active, and the game folder a folder of the test.
class PrintScreenTest : public VaGraphicsTest::GraphicsTest {
protected:
    void SetUp() override {
        VaGraphicsTest::GraphicsTest::SetUp();
        settings_ = g_GameIniSettings;
        info_ = g_BasicGameInfo;
        input_ = g_InputState;
        gameFolder_ = g_GameFolder;
        report_ = g_DataReports.Report;
        active_ = VaVor::WindowState.WindowActive;
        screen_[0] = g_ScreenWidth;
        screen_[1] = g_ScreenHeight;
        g_BasicGameInfo.Settings.resize(std::max<std::size_t>(g_BasicGameInfo.Settings.size(), 40));
        g_BasicGameInfo.Settings[27] = 1; // the screenshot key's switch
        g_GameIniSettings.ScreenShotFlag = 1;
        g_GameFolder = game_.string() + "/";
        g_DataReports.Report = DataTestReports::RecordReport;
        VaVor::WindowState.WindowActive = 1;
        g_ScreenWidth = 640;
        g_ScreenHeight = 480;
    }
    void TearDown() override {
        g_GameIniSettings = settings_;
        g_BasicGameInfo = info_;
        g_InputState = input_;
        g_GameFolder = gameFolder_;
        g_DataReports.Report = report_;
        VaVor::WindowState.WindowActive = active_;
        g_ScreenWidth = screen_[0];
        g_ScreenHeight = screen_[1];
        VaGraphicsTest::GraphicsTest::TearDown();
    }

    const TestSupport::TempFolder temp_{"zolk-print-screen"};
    const fs::path game_ = temp_.Path() / "game";

private:
    GameIniSettings settings_;
    BasicGameInfo info_;
    Game_InputState input_;
    std::string gameFolder_;
    decltype(g_DataReports.Report) report_ = nullptr;
    int active_ = 0;
    int screen_[2] = {};
};

// PrintScreen saves the screen into the game folder; where no file could be written (a game folder
// the player may not write, a full disk) it says that the screenshot failed, with the file's name
// and why, as the file command does, instead of telling of a screenshot taken.
TEST_F(PrintScreenTest, SaysWhenNoScreenshotWasWritten) {
    const std::string failed = TranslateUiText(u"スクリーンショットの保存に失敗しました.");
    std::string full = TranslateUiText(u"ハードディスク容量が足りませんでした: %s");
    full.resize(full.find("%s"));
    enum class Standing { Writable, ReadOnly, FullDisk };
    const struct {
        const char* Name;
        Standing Folder;
    } cases[] = {{"a writable game folder", Standing::Writable},
                 {"a read-only game folder", Standing::ReadOnly},
                 {"a full disk", Standing::FullDisk}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(game_);
        fs::create_directories(game_);
        DataTestReports::g_Reports.clear();
        {
            std::optional<DataTest::AsAnotherUser> user;
            if (c.Folder == Standing::ReadOnly) {
                DataTest::AsAnotherUser::OpenFolders(game_, temp_.Path(), fs::perms(0555));
                user.emplace();
            }
            std::optional<DataTest::FileSizeLimit> limit;
            if (c.Folder == Standing::FullDisk) limit.emplace(0);
            g_InputState = Game_InputState();
            g_InputState.PrintHeld = 1;
            HandleFunctionKeys(0);
        }
        fs::permissions(game_, fs::perms(0755));
        std::vector<std::string> shots;
        for (const auto& entry : fs::directory_iterator(game_)) shots.push_back(entry.path().filename());
        if (c.Folder == Standing::Writable) {
            ASSERT_EQ(shots.size(), 1u);
            EXPECT_TRUE(
                std::regex_match(shots[0], std::regex(R"(ScreenShot_\d{4}_\d{4}_\d{2}_\d{2}_\d{2}\.png)")));
            EXPECT_TRUE(DataTestReports::g_Reports.empty());
            continue;
        }
        EXPECT_TRUE(shots.empty());
        ASSERT_EQ(DataTestReports::g_Reports.size(), 1u);
        const DataTestReports::Report& said = DataTestReports::g_Reports[0];
        EXPECT_EQ(said.Line1, failed);
        EXPECT_NE(said.Line2.find("ScreenShot_"), std::string::npos) << said.Line2;
        EXPECT_EQ(said.Line2.starts_with(full), c.Folder == Standing::FullDisk) << said.Line2;
    }
}

// A screenshot whose place is refused where it lands (its name a link to the settings file) is said with
// the refusal's own line, as a file command says a name it refuses; the settings file stays.
TEST_F(PrintScreenTest, AScreenshotRefusedWhereItLandsIsSaidWithTheRefusal) {
    fs::create_directories(game_);
    TestSupport::WriteText(game_ / "Game.ini", "settings");
    fs::create_symlink("Game.ini", game_ / "ScreenShot_x.png");
    DataTestReports::g_Reports.clear();
    SetProgramPath((game_ / "zolk").string());
    const bool saved = SaveKeyScreenshot("ScreenShot_x.png");
    SetProgramPath("");
    EXPECT_FALSE(saved);
    ASSERT_EQ(DataTestReports::g_Reports.size(), 1u);
    EXPECT_EQ(DataTestReports::g_Reports[0].Line1, GameOwnFileRefusal());
    EXPECT_EQ(DataTestReports::g_Reports[0].Line2, "ScreenShot_x.png");
    EXPECT_EQ(TestSupport::ReadText(game_ / "Game.ini"), "settings");
}

#if defined(ZOLK_SAMPLE_GAME) && defined(ZOLK_PLAYER)

// The sample game, with the screenshot key switched on and a common event that saves the screen
// by commands 1000 and 10001 once, run headless while the input script presses PrintScreen.
TEST(FunctionKeysSample, PrintScreenSavesIntoTheGameFolder) {
    const TestSupport::TempFolder temp("zolk-screenshot");
    const fs::path& folder = temp.Path();
    GameJson::Json description = GameRunSupport::SampleGameDescription();
    for (auto& file : description["Files"]) {
        if (file["Path"] == "BasicData/Game.dat") file["Data"]["Settings"]["27"] = 1;
        if (file["Path"] == "BasicData/CommonEvent.dat")
            file["Data"].push_back(GameJson::Json::parse(R"({"Number": 2, "Name": "Shots", "Trigger": 34,
                "ConditionVariable": 2000005, "ConditionValue": 0,
                "Commands": [{"Ints": [1000, 4], "Texts": ["shots_cmd.png"]},
                             {"Ints": [10001, 17], "Texts": ["shots_engine.jpg"]},
                             {"Ints": [121, 2000005, 1, 0, 0]}, {"Ints": [-1]}]})"));
    }
    GameRunSupport::BuildSampleGame(folder, description);
    TestSupport::WriteText(folder / "input.txt", "20 key PrintScreen down\n22 key PrintScreen up\n");
    EXPECT_EQ(GameRunSupport::RunPlayer(
                  folder, "ZOLK_EXIT_AFTER_FRAMES=60 ZOLK_UNPACED=1 ZOLK_INPUT_SCRIPT=input.txt"),
              0);

    const std::regex name(R"(ScreenShot_\d{4}_\d{4}_\d{2}_\d{2}_\d{2}\.png)");
    std::vector<fs::path> shots;
    for (const auto& entry : fs::directory_iterator(folder))
        if (std::regex_match(entry.path().filename().string(), name)) shots.push_back(entry.path());
    ASSERT_EQ(shots.size(), 1u);
    VaGraphicsTest::Picture picture;
    ASSERT_TRUE(VaGraphicsTest::ReadPng(shots[0].string(), &picture));
    EXPECT_EQ(picture.Width, 640);
    EXPECT_EQ(picture.Height, 480);
    ASSERT_TRUE(VaGraphicsTest::ReadPng((folder / "shots_cmd.png").string(), &picture));
    EXPECT_EQ(picture.Width, 640);
    EXPECT_GT(fs::file_size(folder / "shots_engine.jpg"), 0u);
}

#endif

} // namespace
