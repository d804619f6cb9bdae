#include "frame/ErrorReporter.h"

#include "data/TextEncoding.h"
#include "world/VariableStore.h"

#include "data/InputReplay.h"
#include "frame/InputPolling.h"
#include "world/SystemState.h"

#include "../../Library/Main/InputTestSupport.h"
#include "../../platform/input/InputScriptSupport.h"

#include "data/BasicGameInfo.h"
#include "data/CommonEventData.h"
#include "data/FileUtilities.h"
#include "data/GameIni.h"
#include "frame/FunctionKeys.h"
#include "frame/PlayerStartup.h"
#include "frame/SceneHost.h"
#include "interpreter/InterpreterServices.h"
#include "presentation/Pictures.h"
#include "translation/MessageTranslation.h"
#include "world/WorldServices.h"

#include "Windows/VaSystemWin.h"
#include "Windows/VaWindow.h"
#include "platform/win32/Win32Dialog.h"
#include "platform/win32/Win32Objects.h"
#include "platform/win32/Win32Testing.h"

#include "../data/DataTestSupport.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/platform/win32/Win32TestWindows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

using namespace DataTest;
using namespace TestSupport;

namespace {

// Runs in a fresh current folder, with a game running (SceneIndex 1), Japanese messages and a
// box that does not wait.
class ErrorReporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedLanguage_ = g_UiLanguage.load();
        g_UiLanguage = 0;
        g_GameFolder = "/games/sample/";
        g_ScreenWidth = 640;
        g_WindowScale = 1;
        g_RuntimeState.SceneIndex = 1;
        g_ResetFlag = 0;
        g_ErrorBoxWaitLimit = 0;
        g_DebugLogText.clear();
        g_LastErrorText.clear();
        g_DispatchingRunner = nullptr;
        g_CommandStepCount = 0;
    }
    void TearDown() override {
        g_UiLanguage = savedLanguage_;
        g_GameFolder.clear();
        g_RuntimeState.SceneIndex = 0;
        g_ErrorBoxWaitLimit = -1;
        g_DebugLogText.clear();
        g_DispatchingRunner = nullptr;
        VaVor::WindowState.CloseRequested = 0;
        VaVor::WindowState.EndRequested = 0;
        VaVor::ClearLibEnding();
    }
    std::string ErrorLog() const { return ReadText(folder_.File("Game_ErrorLog.txt")); }

    TempFolder folder_{"zolk-error-reports", TempFolder::CurrentFolder};
    std::int32_t savedLanguage_ = 0;
};

TEST_F(ErrorReporterTest, ReportWritesTheErrorLogDebugLogAndLastError) {
    Game_EventRunner runner;
    runner.MapEventId = 3;
    runner.CommonEventId = 12;
    runner.Line = 7;
    g_DispatchingRunner = &runner;
    ReportEngineError(0, "読込失敗 /games/sample/Data/MapData/Map001.mps", "/games/sample/Data/x.png",
                      "see /games/sample/");
    EXPECT_EQ(ErrorLog(),
              "Data/MapData/Map001.mps\r\nData/x.png\r\nsee /games/sample/\r\n--------------------\r\n");
    EXPECT_EQ(g_LastErrorText, "Data/MapData/Map001.mps\nData/x.png\nsee /games/sample/");
    // The last error is readable as a system string.
    EXPECT_EQ(g_VariableStore.ReadSystemString(54), g_LastErrorText);
    EXPECT_EQ(g_DebugLogText,
              "Data/MapData/Map001.mps\r\nData/x.png\r\nsee /games/sample/ -->[MapEv3/\xba\xd3\xdd"
              "12/7\x8d\x73]\r\n");
    EXPECT_EQ(g_RuntimeState.SceneIndex, 1);

    // A second report appends to the log.
    ReportEngineError(0, "a", "", "");
    EXPECT_NE(ErrorLog().find("--------------------\r\na\r\n\r\n\r\n--------------------\r\n"),
              std::string::npos);
}

TEST_F(ErrorReporterTest, ReportDuringTitleProcessingResetOrQuitDoesNothing) {
    struct Case {
        const char* name;
        int sceneIndex;
        int resetFlag;
    };
    for (const Case& c : {Case{"title processing", 0, 0}, Case{"quitting", -1, 0}, Case{"reset", 1, 1}}) {
        g_RuntimeState.SceneIndex = c.sceneIndex;
        g_ResetFlag = c.resetFlag;
        ReportEngineError(1, "line 1", "line 2", "line 3");
        EXPECT_FALSE(std::filesystem::exists(folder_.File("Game_ErrorLog.txt"))) << c.name;
        EXPECT_TRUE(g_LastErrorText.empty()) << c.name;
        EXPECT_EQ(g_RuntimeState.SceneIndex, c.sceneIndex) << c.name;
    }
    g_ResetFlag = 0;
}

TEST_F(ErrorReporterTest, ReportWhileTheWindowClosesEndsTheGame) {
    VaVor::WindowState.CloseRequested = 1;
    ReportEngineError(0, "x", "y", "z");
    EXPECT_EQ(ErrorLog(), "x\r\ny\r\nz\r\n--------------------\r\n");
    EXPECT_EQ(g_RuntimeState.SceneIndex, -1);
    EXPECT_EQ(g_CommandStepCount, 5000000);
    EXPECT_TRUE(g_DebugLogText.empty());
}

TEST_F(ErrorReporterTest, KeyWaitEndsUnderTheFrameLimit) {
    setenv("ZOLK_EXIT_AFTER_FRAMES", "2", 1);
    VaVor::ResetExitHookFrames();
    g_ErrorBoxWaitLimit = -1;
    ReportEngineError(0, "x", "", "");
    unsetenv("ZOLK_EXIT_AFTER_FRAMES");
    VaVor::ResetExitHookFrames();
    // The wait ended with the program.
    EXPECT_EQ(g_RuntimeState.SceneIndex, -1);
    EXPECT_EQ(g_LastErrorText, "x\n\n");
}

TEST_F(ErrorReporterTest, HeadlessWithoutScriptedInputTheBoxCountsAsConfirmed) {
    if (!Win32::detail::DisplayServerName().empty()) GTEST_SKIP() << "needs SDL's headless video driver";
    ASSERT_EQ(std::getenv("ZOLK_INPUT_SCRIPT"), nullptr);
    ASSERT_EQ(std::getenv("ZOLK_EXIT_AFTER_FRAMES"), nullptr);
    g_ErrorBoxWaitLimit = -1; // no poll limit: only the headless rule can end the wait
    ReportEngineError(0, "y", "", "");
    EXPECT_EQ(g_RuntimeState.SceneIndex, 1); // the game goes on
    EXPECT_EQ(g_LastErrorText, "y\n\n");
}

TEST_F(ErrorReporterTest, ErrorLogIsDeleted) {
    AppendErrorLogLine("one");
    EXPECT_EQ(ErrorLog(), "one\r\n");
    DeleteErrorLog();
    EXPECT_FALSE(std::filesystem::exists(folder_.File("Game_ErrorLog.txt")));
}

// Reports whose lines the error log cannot take (a folder that holds a file, in its place, stands
// for a read-only game folder; a file-size limit that the log has reached, for a full disk, while
// the captured error output, a file too, still has room) still show their box, and the error
// output says once in a run, with why, that the error log is not kept: not the reports' lines.
TEST_F(ErrorReporterTest, AnErrorLogThatCannotBeWrittenIsSaidOnceARun) {
    static constexpr std::size_t ErrorLogLimit = 4096;
    const std::string log = folder_.File("Game_ErrorLog.txt");
    const struct {
        const char* Name;
        void (*Block)(const std::string& log);
        bool DiskFull;
        const char* Why;
    } cases[] = {
        {"no file can be made",
         [](const std::string& at) {
             std::filesystem::create_directory(at);
             std::ofstream(at + "/kept") << "kept";
         },
         false, "Permission denied"},
        {"the disk is full",
         [](const std::string& at) { std::ofstream(at) << std::string(ErrorLogLimit, '-'); }, true,
         "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        DeleteErrorLog(); // a run begins
        std::filesystem::remove_all(log);
        c.Block(log);
        testing::internal::CaptureStderr();
        {
            std::optional<FileSizeLimit> full;
            if (c.DiskFull) full.emplace(ErrorLogLimit);
            ReportEngineError(0, "セーブできません", "Save/SaveData01.sav", "here");
            ReportEngineError(0, "もう一度", "Save/SaveData02.sav", "there");
        }
        const std::string output = testing::internal::GetCapturedStderr();
        EXPECT_EQ(output, std::string("Game_ErrorLog.txt: cannot write (") + c.Why +
                              "): the error log is not kept\n");
        EXPECT_EQ(g_LastErrorText, "もう一度\nSave/SaveData02.sav\nthere");
    }
    std::filesystem::remove_all(log);
}

// The box waits for the player with the input system running; keys come from the test script.
// A click on the debug window's save button, with the messages it posts dispatched.
void ClickDebugWindowSaveButton() {
    Win32::RECT button{};
    ASSERT_TRUE(Win32::detail::DialogControlRect(DebugTextWindow(), 1005, &button));
    const Win32::LPARAM centre =
        Win32::MAKELPARAM((button.left + button.right) / 2, (button.top + button.bottom) / 2);
    Win32::PostMessageW(DebugTextWindow(), Win32::WM_LBUTTONDOWN, 0, centre);
    Win32::PostMessageW(DebugTextWindow(), Win32::WM_LBUTTONUP, 0, centre);
    Win32::MSG message;
    while (Win32::PeekMessageW(&message, nullptr, 0, 0, Win32::PM_REMOVE)) Win32::DispatchMessageW(&message);
}

class ErrorBoxWaitTest : public VaVorTest::InputTest {
protected:
    void SetUp() override {
        InputTest::SetUp();
        savedState_ = g_SystemState;
        const Game_SystemState defaults{Game_SystemState::NoReset{}};
        g_SystemState.InputKeys = defaults.InputKeys;
        g_SystemState.InputButtons = defaults.InputButtons;
        g_ReplayPlayback = 0;
        g_ReplayEnded = 0;
        g_InputState = Game_InputState{};
        ResetInputState();
        g_RuntimeState.SceneIndex = 1;
        g_ResetFlag = 0;
        g_ErrorBoxWaitLimit = -1;
        g_ScreenWidth = 640;
        g_WindowScale = 1;
        // Without a counter frequency the box's 16 ms waits return at once and pump nothing.
        savedFrequency_ = VaVor::PerfCounterFrequency;
        savedAvailable_ = VaVor::PerfCounterAvailable;
        VaVor::PerfCounterFrequency = 0;
        VaVor::PerfCounterAvailable = 0;
    }
    void TearDown() override {
        VaVor::PerfCounterFrequency = savedFrequency_;
        VaVor::PerfCounterAvailable = savedAvailable_;
        g_SystemState = savedState_;
        g_RuntimeState.SceneIndex = 0;
        g_DebugLogText.clear();
        InputTest::TearDown();
    }
    // The box's 16 ms waits wait: each poll reads the keyboard afresh (a read within the same
    // millisecond as the last one keeps its keys), so that a key is seen on the frame it comes.
    static void UseRealPauses() { VaVor::InitPerfCounter(); }
    // Starts the input system on the script's frame 0 and settles the poller on it.
    static void Start() {
        ASSERT_EQ(VaVor::InitializeInputSystem(), 0);
        FreshReads();
        PollInput();
        PollInput();
    }

private:
    Game_SystemState savedState_{Game_SystemState::NoReset{}};
    std::int64_t savedFrequency_ = 0;
    int savedAvailable_ = 0;
};

TEST_F(ErrorBoxWaitTest, DecideKeyHeldFromBeforeTheReportClosesTheBoxAfterElevenPolls) {
    VaVorTest::ScopedInputScript script("0 key Return down\n");
    Start();
    ASSERT_EQ(g_InputState.Decide, 1);
    const int before = Win32::QueryInputFrame();
    ReportEngineError(0, "held", "", "");
    // Each poll of the wait is one frame of the script; the first poll is its frame 0.
    EXPECT_EQ(Win32::QueryInputFrame() - before, 11 - 1);
    EXPECT_EQ(g_RuntimeState.SceneIndex, 1);
}

// The press that closes the box is consumed: what reads the input later in the frame (a message
// waiting behind the box, a key-input command) does not see it newly pressed, nor does the next poll
// while it is held.
TEST_F(ErrorBoxWaitTest, TheInputThatClosesTheBoxIsConsumed) {
    const struct {
        const char* Name;
        const char* Script;
    } cases[] = {{"Enter", "2 key Return down\n"},
                 {"the decide key", "2 key Z down\n"},
                 {"a click", "0 move 10 10\n2 mouse left down\n"}};
    UseRealPauses();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        VaVorTest::ScopedInputScript script(c.Script);
        Start();
        const int before = Win32::QueryInputFrame();
        ReportEngineError(0, "closed", "", "");
        // The box closed on the press, not by the headless idle rule.
        EXPECT_EQ(Win32::QueryInputFrame() - before, 2);
        EXPECT_EQ(g_InputState.DecidePressed, 0);
        EXPECT_EQ(g_InputState.MouseLeftPressed, 0);
        int last = 0;
        EXPECT_EQ(QueryKeyboardCode(1, 0, &last, -1), 0);
        NextFrame();
        PollInput();
        EXPECT_EQ(g_InputState.DecidePressed, 0);
        EXPECT_EQ(g_InputState.MouseLeftPressed, 0);
        EXPECT_EQ(g_RuntimeState.SceneIndex, 1);
    }
}

// Headless, a script whose keys never confirm the box ends the wait once it has nothing left to
// bring: the box counts as confirmed a few polls after its last event.
TEST_F(ErrorBoxWaitTest, HeadlessScriptThatNeverConfirmsEndsTheWait) {
    if (!Win32::detail::DisplayServerName().empty()) GTEST_SKIP() << "needs SDL's headless video driver";
    VaVorTest::ScopedInputScript script("0 key Left down\n3 key Left up\n5 key Right down\n");
    Start();
    g_ErrorBoxWaitLimit = 1000; // only a guard: the wait must end long before
    const int before = Win32::QueryInputFrame();
    ReportEngineError(0, "never confirmed", "", "");
    EXPECT_LE(Win32::QueryInputFrame() - before, 5 + 12);
    EXPECT_EQ(g_RuntimeState.SceneIndex, 1);
    EXPECT_EQ(g_LastErrorText, "never confirmed\n\n");
}

// A game window as the library's main window, with the debug window open beside it, in a fresh
// current folder; all of it put back afterwards, whatever the test did.
class DebugLogSaveTest : public ErrorBoxWaitTest {
protected:
    void SetUp() override {
        ErrorBoxWaitTest::SetUp();
        savedMain_ = VaVor::WindowState.MainWindow;
        ASSERT_TRUE(Win32Test::RegisterTestWindowClass(u"ZolkDebugSaveGame"));
        game_ = Win32::CreateWindowExW(0, u"ZolkDebugSaveGame", u"game", Win32::WS_POPUP | Win32::WS_VISIBLE,
                                       0, 0, 320, 240, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(game_, nullptr);
        VaVor::WindowState.MainWindow = game_;
        OpenDebugTextWindow(nullptr);
        ASSERT_NE(DebugTextWindow(), nullptr);
    }
    void TearDown() override {
        CloseDebugTextWindow();
        VaVor::WindowState.MainWindow = savedMain_;
        g_MainWindow = nullptr;
        if (game_ != nullptr) Win32::DestroyWindow(game_);
        Win32::UnregisterClassW(u"ZolkDebugSaveGame", nullptr);
        ErrorBoxWaitTest::TearDown();
    }

    TempFolder folder_{"zolk-debug-log", TempFolder::CurrentFolder};
    Win32::HWND savedMain_ = nullptr;
    Win32::HWND game_ = nullptr;
};

// The debug window's save button clicked, then Enter pressed for the box it brings up: the box
// waits with the keyboard in the game window, so Enter closes it instead of pressing the button
// again (which would save once more and stack a second box).
TEST_F(DebugLogSaveTest, EnterAfterSavingTheDebugLogClosesTheOneBoxItShows) {
    // With a display the desktop's handler would really open the file.
    if (!Win32::detail::DisplayServerName().empty()) GTEST_SKIP() << "needs SDL's headless video driver";
    g_DebugLogText += "one\r\n";

    VaVorTest::ScopedInputScript script("2 key Return down\n3 key Return up\n");
    UseRealPauses();
    Start();
    // The click gives the debug window the focus and its button the keyboard focus.
    Win32::SetForegroundWindow(DebugTextWindow());
    ClickDebugWindowSaveButton();

    const std::string log = ReadText(folder_.File("Game_ErrorLog.txt"));
    const std::string saved = TranslateUiText(u"デバッグウィンドウの内容をDebugLog.txtにセーブしました");
    std::size_t boxes = 0;
    for (std::size_t at = log.find(saved); at != std::string::npos; at = log.find(saved, at + 1)) ++boxes;
    EXPECT_EQ(boxes, 1u) << log;
    // The box closed on the press, and the game window has the keyboard again.
    EXPECT_EQ(Win32::QueryInputFrame(), 2);
    EXPECT_EQ(Win32::GetForegroundWindow(), game_);
}

// F12 and F11 (with F3, which closes the debug window whose message is still being handled)
// pressed in the box the save button brings up in a test play: the box's wait stands inside the
// debug window's message, so the reset and the data reload only stop the frame there and are noted.
// The pictures and the common events stay until the frame's own key handling carries the reset
// out; the reload is dropped there, the title's processing reading the data afresh.
TEST_F(ErrorBoxWaitTest, AResetAndAReloadInTheBoxOfTheDebugWindowWaitForTheFrame) {
    if (!Win32::detail::DisplayServerName().empty()) GTEST_SKIP() << "needs SDL's headless video driver";
    const TempFolder folder("zolk-debug-reset", TempFolder::CurrentFolder);
    const BasicGameInfo savedInfo = g_BasicGameInfo;
    const GameIniSettings savedSettings = g_GameIniSettings;
    const int savedTestPlay = g_TestPlay;
    g_BasicGameInfo.Settings.resize(std::max<std::size_t>(g_BasicGameInfo.Settings.size(), 40));
    g_BasicGameInfo.Settings[26] = 1;
    g_GameIniSettings.F12_Reset = 1;
    g_GameIniSettings.ScreenShotFlag = 0;
    g_TestPlay = 1;
    g_TitleReturnCause = 0;
    g_PictureList.Entries.emplace_back().Number = 1;
    const CommonEventList savedEvents = g_CommonEvents;
    g_CommonEvents.assign(1, CommonEventData{});
    g_CommonEvents[0].Name = "kept";
    OpenDebugTextWindow(nullptr);
    ASSERT_NE(DebugTextWindow(), nullptr);

    VaVorTest::ScopedInputScript script("2 key F3 down\n2 key F11 down\n2 key F12 down\n"
                                        "3 key F3 up\n3 key F11 up\n3 key F12 up\n");
    UseRealPauses();
    Start();
    ClickDebugWindowSaveButton();
    EXPECT_EQ(DebugTextWindow(), nullptr);
    EXPECT_EQ(g_RuntimeState.SceneIndex, 0);
    EXPECT_EQ(g_ResetFlag, 1);
    EXPECT_EQ(g_TitleReturnCause, 1);
    EXPECT_EQ(g_PictureList.Count(), 1);
    ASSERT_EQ(g_CommonEvents.size(), 1u);
    EXPECT_EQ(g_CommonEvents[0].Name, "kept");
    // The frame's own key handling, with no key pressed.
    g_InputState = Game_InputState{};
    HandleFunctionKeys(0);
    EXPECT_EQ(g_PictureList.Count(), 0);
    EXPECT_EQ(g_RuntimeState.SceneIndex, 0);
    ASSERT_EQ(g_CommonEvents.size(), 1u);
    EXPECT_EQ(g_CommonEvents[0].Name, "kept");

    g_CommonEvents = savedEvents;
    g_ResetFlag = 0;
    g_TitleReturnCause = 0;
    g_TestPlay = savedTestPlay;
    g_GameIniSettings = savedSettings;
    g_BasicGameInfo = savedInfo;
}

int EightPixelsPerByte(const char*, int length) {
    return length * 8;
}

TEST(ErrorBoxLayoutTest, WideLinesAreCutAtHalfTheirBytes) {
    const std::string wide(80, 'a');                                     // 640 pixels: as wide as the screen
    const std::string narrow(79, 'b');                                   // 632 pixels
    const std::string odd = std::string(41, 'c') + std::string(40, 'd'); // 81 bytes
    struct Case {
        const char* name;
        std::string l1, l2, l3;
        std::vector<ErrorBoxText> texts;
    };
    const Case cases[] = {
        {"short lines", "one", "two", "three", {{10, 200, "one"}, {10, 234, "two"}, {10, 260, "three"}}},
        {"first line as wide as the screen",
         wide,
         narrow,
         wide,
         {{10, 200, std::string(40, 'a')},
          {10, 210, std::string(40, 'a')},
          {10, 234, narrow},
          {10, 260, wide}}},
        {"second line cut, odd length",
         "",
         odd,
         "",
         {{10, 200, ""},
          {10, 234, std::string(40, 'c')},
          {10, 244, "c" + std::string(40, 'd')},
          {10, 260, ""}}},
    };
    for (const Case& c : cases) {
        const std::vector<ErrorBoxText> texts = LayoutErrorBoxText(c.l1, c.l2, c.l3, 640, EightPixelsPerByte);
        ASSERT_EQ(texts.size(), c.texts.size()) << c.name;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(texts[i].X, c.texts[i].X) << c.name << " " << i;
            EXPECT_EQ(texts[i].Y, c.texts[i].Y) << c.name << " " << i;
            EXPECT_EQ(texts[i].Text, c.texts[i].Text) << c.name << " " << i;
        }
    }
}

TEST(ErrorReporterFolderTest, GameFolderIsRemovedFromTheLines) {
    const std::string folder = "C:/game/";
    EXPECT_EQ(StripGameFolderAnywhere("file C:/game/a.png", folder), "a.png");
    EXPECT_EQ(StripGameFolderAnywhere("no folder", folder), "no folder");
    EXPECT_EQ(StripGameFolderPrefix("C:/game/a.png", folder), "a.png");
    EXPECT_EQ(StripGameFolderPrefix("file C:/game/a.png", folder), "file C:/game/a.png");
    EXPECT_EQ(StripGameFolderPrefix("C:/game/", ""), "C:/game/");
}

TEST(FormatRunnerChainTest, ChainsRunInBothDirections) {
    Game_EventRunner outer;
    outer.MapEventId = 4;
    outer.Line = 10;
    Game_EventRunner& middle = outer.AddChild();
    middle.CommonEventId = 20;
    middle.Line = 5;
    Game_EventRunner& inner = middle.AddChild();
    inner.CommonEventId = 21;
    inner.Line = 2;
    EXPECT_EQ(FormatRunnerChain(&inner, 1), "Common21 line2 <- \r\nCommon20 line4 <- \r\nEv4  line9");
    EXPECT_EQ(FormatRunnerChain(&inner, 0), "Ev4  line9 -> \r\nCommon20 line4 -> \r\nCommon21 line2");
    EXPECT_EQ(FormatRunnerChain(nullptr, 1), "");
}

// The debug window's text field as it shows.
std::u16string DebugWindowShown() {
    std::vector<char16_t> text(4096);
    Win32::GetDlgItemTextW(DebugTextWindow(), 1001, text.data(), static_cast<int>(text.size()));
    return text.data();
}

TEST(DebugWindowTest, WindowShowsTheLogAsItGrowsAndClosingDestroysIt) {
    const std::int32_t savedLanguage = g_DataLanguage;
    g_DataLanguage = 0; // Japanese: the log holds code page 932
    OpenDebugTextWindow(nullptr);
    const Win32::HWND window = DebugTextWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(Win32::IsWindow(window));
    EXPECT_EQ(g_DebugWindowOpen, 1);
    EXPECT_EQ(g_DebugWindowDirty, 1);
    g_DebugLogText += "first line\r\n";
    RefreshDebugTextWindow();
    EXPECT_EQ(g_DebugWindowDirty, 0);
    EXPECT_EQ(DebugWindowShown(), u"first line\r\n");
    g_DebugLogText += "\x83\x65\x83\x58\x83\x67 a\x01\x02\x01"
                      "b\r\n";
    g_DebugWindowDirty = 1;
    RefreshDebugTextWindow();
    EXPECT_EQ(DebugWindowShown(), u"first line\r\nテスト a\\b\r\n");
    CloseDebugTextWindow();
    EXPECT_FALSE(Win32::IsWindow(window));
    EXPECT_EQ(DebugTextWindow(), nullptr);
    g_DebugLogText += "after close\r\n";
    g_DebugWindowDirty = 1;
    RefreshDebugTextWindow();
    EXPECT_EQ(g_DebugWindowOpen, 0);
    EXPECT_EQ(g_DebugWindowDirty, 0);
    // Its close box closes it too.
    OpenDebugTextWindow(nullptr);
    ASSERT_NE(DebugTextWindow(), nullptr);
    Win32::PostMessageW(DebugTextWindow(), Win32::WM_CLOSE, 0, 0);
    VaVor::PumpMessages();
    Win32::MSG message;
    while (Win32::PeekMessageW(&message, nullptr, 0, 0, Win32::PM_REMOVE)) Win32::DispatchMessageW(&message);
    EXPECT_EQ(DebugTextWindow(), nullptr);
    EXPECT_EQ(g_DebugWindowOpen, 0);
    g_DebugLogText.clear();
    g_DataLanguage = savedLanguage;
}

TEST(DebugWindowTest, WindowShowsTheEndOfALongLogScrolledToItsLastLine) {
    OpenDebugTextWindow(nullptr);
    ASSERT_NE(DebugTextWindow(), nullptr);
    for (int i = 0; i < 300; ++i) g_DebugLogText += "line " + std::to_string(i) + "\r\n";
    RefreshDebugTextWindow();
    const std::u16string shown = DebugWindowShown();
    const std::string expected = DebugWindowText();
    EXPECT_EQ(shown, std::u16string(expected.begin(), expected.end()));
    EXPECT_EQ(shown.substr(shown.size() - 10), u"line 299\r\n");
    const auto lines = Win32::SendDlgItemMessageW(DebugTextWindow(), 1001, Win32::EM_GETLINECOUNT, 0, 0);
    const auto first =
        Win32::SendDlgItemMessageW(DebugTextWindow(), 1001, Win32::EM_GETFIRSTVISIBLELINE, 0, 0);
    EXPECT_GT(first, 100);
    EXPECT_LT(first, lines - 5);
    // Scrolled sideways, the window stays there across refreshes.
    g_DebugLogText += std::string(400, 'w') + "\r\n";
    RefreshDebugTextWindow();
    Win32::SendDlgItemMessageW(DebugTextWindow(), 1001, Win32::EM_LINESCROLL, 10, 0);
    const Win32::HWND edit = Win32::GetDlgItem(DebugTextWindow(), 1001);
    const int sideways = Win32::GetScrollPos(edit, Win32::SB_HORZ);
    EXPECT_GT(sideways, 0);
    g_DebugLogText += "more\r\n";
    RefreshDebugTextWindow();
    EXPECT_EQ(Win32::GetScrollPos(edit, Win32::SB_HORZ), sideways);
    CloseDebugTextWindow();
    g_DebugLogText.clear();
}

TEST(DebugWindowTest, WindowShowsTheEndOfTheLogWithPlainBackslashes) {
    g_DebugLogText = std::string(2100, 'x') + "a\x01\x02\x01"
                                              "b";
    const std::string shown = DebugWindowText();
    EXPECT_EQ(shown.size(), 1998u);
    EXPECT_EQ(shown.substr(shown.size() - 3), "a\\b");
    g_DebugLogText.clear();
}

TEST_F(ErrorReporterTest, SaveButtonWritesTheLogOpensItAndReportsIt) {
    // With a display the desktop's handler would really open the file.
    if (!Win32::detail::DisplayServerName().empty()) GTEST_SKIP() << "needs SDL's headless video driver";
    OpenDebugTextWindow(nullptr);
    ASSERT_NE(DebugTextWindow(), nullptr);
    g_DebugLogText += "one\r\ntwo a\x01\x02\x01"
                      "b\r\n";
    RefreshDebugTextWindow();
    // A click on the button.
    ClickDebugWindowSaveButton();
    // Written in text mode: the line ends made LF are written as CR LF again.
    EXPECT_EQ(ReadText(folder_.File("DebugLog.txt")), "one\r\ntwo a\\b\r\n");
    EXPECT_EQ(Win32::Testing::GetLastShellOpenRequest(), "DebugLog.txt");
    EXPECT_NE(ErrorLog().find(TranslateUiText(u"デバッグウィンドウの内容をDebugLog.txtにセーブしました")),
              std::string::npos);
    CloseDebugTextWindow();
}

TEST_F(ErrorReporterTest, SaveThatCannotWriteIsNeitherOpenedNorReportedSaved) {
    if (!Win32::detail::DisplayServerName().empty()) GTEST_SKIP() << "needs SDL's headless video driver";
    std::filesystem::create_directory(folder_.File("DebugLog.txt"));
    Win32::ShellExecuteA(nullptr, "open", "earlier.txt", nullptr, nullptr, Win32::SW_SHOWNORMAL);
    g_DebugLogText = "text\r\n";
    testing::internal::CaptureStderr();
    SaveDebugLog();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Win32::Testing::GetLastShellOpenRequest(), "earlier.txt");
    EXPECT_EQ(ErrorLog().find(TranslateUiText(u"デバッグウィンドウの内容をDebugLog.txtにセーブしました")),
              std::string::npos);
}

// The error log and the debug log are written in their own places only, in the game folder (the
// player's): a link there, to a save, to the game's basic data or to a save not made yet, is
// replaced by the log, and so is a second name of a save (a hard link); the save and the basic data
// stay byte for byte, and the save not made stays unmade. A plain error log is appended to, each line
// ending in CR LF; a plain debug log is written anew.
TEST_F(ErrorReporterTest, TheLogsAreWrittenInTheirOwnPlacesOnly) {
    // With a display the desktop's handler would really open the saved debug log.
    if (!Win32::detail::DisplayServerName().empty()) GTEST_SKIP() << "needs SDL's headless video driver";
    namespace fs = std::filesystem;
    g_GameFolder = folder_.Slashed();
    SetProgramPath(folder_.File("zolk"));
    const std::string save = "save bytes\r\n", basicData = "basic data";
    enum class Standing { Plain, Link, SecondName };
    const struct {
        const char* Name;
        Standing Before;
        const char* Target;
    } standings[] = {
        {"a plain file", Standing::Plain, nullptr},
        {"a link to a save", Standing::Link, "Save/SaveData01.sav"},
        {"a link to the basic data", Standing::Link, "Data/BasicData/Game.dat"},
        {"a link to a save not made yet", Standing::Link, "Save/SaveData02.sav"},
        {"a second name of a save", Standing::SecondName, "Save/SaveData01.sav"},
    };
    const struct {
        const char* Log;
        void (*Write)();
        std::string AfterPlain, AfterOther; // the log's text after the write
    } logs[] = {
        {"Game_ErrorLog.txt", [] { AppendErrorLogLine("line"); }, "earlier\r\nline\r\n", "line\r\n"},
        {"DebugLog.txt",
         [] {
             g_DebugLogText = "line\r\n";
             SaveDebugLog();
         },
         "line\r\n", "line\r\n"},
    };
    for (const auto& log : logs) {
        for (const auto& c : standings) {
            SCOPED_TRACE(std::string(log.Log) + ", " + c.Name);
            for (const auto& entry : fs::directory_iterator(folder_.Path())) fs::remove_all(entry.path());
            DeleteErrorLog();
            WriteText(folder_.File("Save/SaveData01.sav"), save, Folders::Made);
            WriteText(folder_.File("Data/BasicData/Game.dat"), basicData, Folders::Made);
            const std::string place = folder_.File(log.Log);
            if (c.Before == Standing::Plain) WriteText(place, "earlier\r\n");
            if (c.Before == Standing::Link) fs::create_symlink(c.Target, place);
            if (c.Before == Standing::SecondName) fs::create_hard_link(folder_.File(c.Target), place);
            log.Write();
            EXPECT_EQ(ReadText(folder_.File("Save/SaveData01.sav")), save);
            EXPECT_EQ(ReadText(folder_.File("Data/BasicData/Game.dat")), basicData);
            EXPECT_FALSE(fs::exists(fs::symlink_status(folder_.File("Save/SaveData02.sav"))));
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(place)));
            EXPECT_EQ(fs::hard_link_count(place), 1u);
            EXPECT_EQ(ReadText(place), c.Before == Standing::Plain ? log.AfterPlain : log.AfterOther);
        }
    }
    SetProgramPath("");
}

} // namespace
