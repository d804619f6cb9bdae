// The main window: set-up and shutdown with their log lines, the refusal of a
// second instance, the style and size arithmetic, the activation queue, the
// system information log and COM, and the library lock.
#include "Windows/VaWindow.h"

#include "../AsyncLoadTestSupport.h"
#include "../InputTestSupport.h"
#include "../LogTestSupport.h"
#include "VaASyncLoad.h"
#include "VaChar.h"
#include "VaFile.h"
#include "VaPendingServices.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWinAPI.h"

#include "tests/platform/win32/Win32TestWindows.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace VaVor;

// Clears the window record (keeping the library lock) for a test and puts it back afterwards, with
// the loader's running count that the set-up derives.
class WindowStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // saved_ covers the bytes ahead of LibraryLock, and the save, the clear and the restore
        // all stop at that same offset. A field declared after the lock would keep its value from
        // one test to the next.
        std::memcpy(saved_, static_cast<const void*>(&WindowState), sizeof saved_);
        Clear();
    }
    void TearDown() override {
        // Runs before the restore, because the copy that follows overwrites the window handle and
        // the window could no longer be closed. It also closes the window of a test that a failed
        // ASSERT ended early.
        if (WindowState.MainWindow) ShutdownWindow();
        std::memcpy(static_cast<void*>(&WindowState), saved_, sizeof saved_);
    }
    static void Clear() {
        // Zeroing leaves WindowMode 0, no title, RatesSet 0 and an inactive window, so each test
        // sets by hand the fields it depends on.
        std::memset(static_cast<void*>(&WindowState), 0, offsetof(WINDOW_STATE, LibraryLock));
    }
    // A class name no other test process uses.
    static std::u16string UniqueTitle(const char* tag) {
        // The title becomes the window class name during set-up, and the second-instance check
        // goes by that name. The process number keeps test processes running side by side from
        // refusing each other. Widening character by character works because the text is plain
        // ASCII.
        const std::string text = std::string("ZolkWindowTest-") + tag + "-" + std::to_string(getpid());
        return std::u16string(text.begin(), text.end());
    }

private:
    unsigned char saved_[offsetof(WINDOW_STATE, LibraryLock)];
    // A fixture member is built before SetUp and destroyed after TearDown, so it outlasts the
    // shutdown that TearDown may run.
    VaVorTest::ScopedAsyncThreadCount threadCount_;
};

using VaVorTest::ContainsInOrder;

// ---- Set-up and shutdown ----

TEST_F(WindowStateTest, SetupCreatesTheWindowAndShutdownClosesIt) {
    VaVorTest::ScopedLogDirectory log;
    const std::u16string title = UniqueTitle("setup");
    WindowState.WindowMode = 1;
    // With RatesSet at 1 the set-up leaves the rates alone, so 1.0 gives a 640 x 480 client area
    // whatever the DPI of the display.
    WindowState.RatesSet = 1;
    WindowState.ExtendRateX = WindowState.ExtendRateY = 1.0;
    WindowState.CursorVisibleSetting = 0;
    // The + 1 copies the terminating zero as well.
    std::memcpy(WindowState.WindowTitle, title.c_str(), (title.size() + 1) * sizeof(char16_t));
    WindowState.WindowTitleSet = 1;

    ASSERT_EQ(SetupWindowAndSystem(), 0);
    // The handle is kept in a local because QueryMainWindow returns null after the shutdown, while
    // the test still has to ask whether this window exists.
    Win32::HWND window = QueryMainWindow();
    ASSERT_NE(window, nullptr);
    // No class name was given, so the set-up took the title for it.
    EXPECT_EQ(std::u16string(WindowState.WindowClassName), title);
    EXPECT_EQ(WindowState.WindowActive, 1);
    EXPECT_EQ(WindowState.CreatingWindow, 0);
    EXPECT_EQ(WindowState.CursorVisibleSetting, 1); // window mode shows the cursor whatever was set
    EXPECT_EQ(WindowState.StyleApplied, 1);
    EXPECT_GT(WindowState.TotalPhysicalMemory, 0u);
    Win32::RECT client{};
    ASSERT_TRUE(Win32::GetClientRect(window, &client));
    // A client rectangle starts at 0, 0, so right and bottom are its width and height.
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
    // ClientScreenRect holds the same area in screen coordinates. The mouse conversion subtracts
    // its corner, so its size has to agree with the real client area.
    EXPECT_EQ(WindowState.ClientScreenRect.right - WindowState.ClientScreenRect.left, 640);
    EXPECT_EQ(WindowState.ClientScreenRect.bottom - WindowState.ClientScreenRect.top, 480);
    EXPECT_EQ(Win32::GetWindowLongW(window, Win32::GWL_STYLE) & static_cast<Win32::LONG>(Win32::WS_VISIBLE),
              static_cast<Win32::LONG>(Win32::WS_VISIBLE));

    EXPECT_EQ(ShutdownWindow(), 0);
    EXPECT_FALSE(Win32::IsWindow(window));
    EXPECT_EQ(QueryMainWindow(), nullptr);
    EXPECT_EQ(WindowState.WindowDestroyed, 1);
    EXPECT_EQ(WindowState.EndRequested, 1);
    ClearLibEnding();

    // Read after the shutdown, since the expected fragments run from the memory line of the set-up
    // to the last line of the closing.
    const std::string text = log.ReadLog();
    ContainsInOrder(
        text, {"メモリ総量:", "タイマーの精度を検査します", "精度結果 更新回数 マルチメディアタイマー：",
               "ソフトの二重起動検査... 二重起動はされていませんでした",
               "ウインドウクラスを登録します... 登録に成功しました",
               "ウインドウモード起動用のウインドウを作成します", "ウインドウ矩形 ( ",
               "ウインドウの作成に成功しました", "ウインドウを表示します", "ＩＭＥを無効にしました",
               "ウィンドウ関連の終了処理... ", "ウインドウを閉じようとしています",
               "ウインドウが破棄されようとしています", "ソフトを終了する準備が整いました", "完了"});
}

TEST_F(WindowStateTest, FullScreenStartHidesTheCursorAndCoversTheDisplay) {
    VaVorTest::ScopedLogDirectory log;
    const std::u16string title = UniqueTitle("full");
    WindowState.WindowMode = 0;
    // Set to the opposite of the expected result, so the check below shows that full screen
    // overrides the setting and does not merely leave it.
    WindowState.CursorVisibleSetting = 1;
    std::memcpy(WindowState.WindowTitle, title.c_str(), (title.size() + 1) * sizeof(char16_t));
    WindowState.WindowTitleSet = 1;
    ASSERT_EQ(SetupWindowAndSystem(), 0);
    Win32::HWND window = QueryMainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(WindowState.CursorVisibleSetting, 0);
    EXPECT_EQ(static_cast<Win32::DWORD>(Win32::GetWindowLongW(window, Win32::GWL_EXSTYLE)) &
                  Win32::WS_EX_TOPMOST,
              Win32::WS_EX_TOPMOST);
    EXPECT_NE(log.ReadLog().find("フルスクリーンモード用のウインドウを作成します"), std::string::npos);

    // Back to window mode: the window gets its framed style and the game's client size.
    EXPECT_EQ(ChangeWindowMode(1), 0);
    EXPECT_EQ(WindowState.WindowMode, 1);
    EXPECT_EQ(WindowState.ModeChangeInProgress, 0);
    Win32::RECT client{};
    ASSERT_TRUE(Win32::GetClientRect(window, &client));
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
    // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME. Comparing with the whole mask
    // demands both, where a test for non-zero would pass with a plain border.
    EXPECT_EQ(static_cast<Win32::DWORD>(Win32::GetWindowLongW(window, Win32::GWL_STYLE)) & Win32::WS_CAPTION,
              Win32::WS_CAPTION);
    // The same mode again only logs.
    const std::size_t before = log.ReadLog().size();
    EXPECT_EQ(ChangeWindowMode(1), 0);
    // Cutting the log at its earlier size leaves just what the second call wrote. The first change
    // of mode logged its style lines too, and they would otherwise be found here.
    const std::string added = log.ReadLog().substr(before);
    EXPECT_NE(added.find("ChangeWindowMode実行 "), std::string::npos);
    EXPECT_EQ(added.find("ウインドウスタイル"), std::string::npos);
    ShutdownWindow();
    ClearLibEnding();
}

TEST_F(WindowStateTest, ReapplyingTheStyleKeepsAWindowTheUserResized) {
    VaVorTest::ScopedLogDirectory log;
    const std::u16string title = UniqueTitle("resized");
    WindowState.WindowMode = 1;
    WindowState.RatesSet = 1;
    WindowState.ExtendRateX = WindowState.ExtendRateY = 1.0;
    WindowState.Sizable = 1;
    // With fitting off, the client size of a sizable window is independent of the picture's scale,
    // so the user's size has to survive when the style is applied again.
    WindowState.NoFitToWindow = 1;
    std::memcpy(WindowState.WindowTitle, title.c_str(), (title.size() + 1) * sizeof(char16_t));
    WindowState.WindowTitleSet = 1;
    ASSERT_EQ(SetupWindowAndSystem(), 0);
    Win32::HWND window = QueryMainWindow();
    Win32::RECT outer{};
    ASSERT_TRUE(Win32::GetWindowRect(window, &outer));
    // The client area is 640 x 480 at this point, so what remains of the outer size is the frame.
    // An outer width of 656 would give 16.
    const int frameWidth = (outer.right - outer.left) - 640;
    const int frameHeight = (outer.bottom - outer.top) - 480;
    ASSERT_TRUE(
        Win32::MoveWindow(window, outer.left, outer.top, 320 + frameWidth, 240 + frameHeight, Win32::TRUE));
    EXPECT_EQ(ApplyWindowStyleAndRect(0), 0);
    Win32::RECT client{};
    ASSERT_TRUE(Win32::GetClientRect(window, &client));
    // A style change that computed the size afresh from the screen and the rates would have put
    // the window back to 640 x 480.
    EXPECT_EQ(client.right, 320);
    EXPECT_EQ(client.bottom, 240);
    ShutdownWindow();
    ClearLibEnding();
}

TEST_F(WindowStateTest, WaitingForActivationEndsWhenTheWindowIsClosed) {
    VaVorTest::ScopedLogDirectory log;
    const std::u16string title = UniqueTitle("wait");
    WindowState.WindowMode = 1;
    WindowState.RatesSet = 1;
    std::memcpy(WindowState.WindowTitle, title.c_str(), (title.size() + 1) * sizeof(char16_t));
    WindowState.WindowTitleSet = 1;
    ASSERT_EQ(SetupWindowAndSystem(), 0);
    EXPECT_EQ(WaitWhileWindowInactive(), 0); // active: no wait
    // Makes the window inactive through the state function alone. No activation message follows
    // from it, so the wait below has nothing to end it except the close.
    ApplyWindowActiveState(0, 0, 0, 1);
    ASSERT_EQ(NeedsInactiveWait(), 1);
    // Posted, not sent: the message stays in the queue until the wait pumps it. SendMessage would
    // destroy the window before the wait began, and the way out of a running wait would go
    // untested.
    Win32::PostMessageW(QueryMainWindow(), Win32::WM_CLOSE, 0, 0);
    // -1 tells the caller that the window went away during the wait, whereas 0 means that it may
    // carry on.
    EXPECT_EQ(WaitWhileWindowInactive(), -1);
    EXPECT_EQ(WindowState.WindowDestroyed, 1);
    ShutdownWindow();
    ClearLibEnding();
}

// Marks WM_CLOSE as handled, which makes the window procedure return without destroying the
// window. Other messages are left unmarked and take their normal course.
Win32::LRESULT KeepCloseForItself(Win32::HWND, Win32::UINT message, Win32::WPARAM, Win32::LPARAM) {
    if (message == Win32::WM_CLOSE) SetUserHookHandled(1);
    return 0;
}

TEST_F(WindowStateTest, ShutdownEndsEvenWhenAHookKeepsTheClose) {
    VaVorTest::ScopedLogDirectory log;
    const std::u16string title = UniqueTitle("hook");
    WindowState.WindowMode = 1;
    WindowState.RatesSet = 1;
    std::memcpy(WindowState.WindowTitle, title.c_str(), (title.size() + 1) * sizeof(char16_t));
    WindowState.WindowTitleSet = 1;
    ASSERT_EQ(SetupWindowAndSystem(), 0);
    Win32::HWND window = QueryMainWindow();
    // Installed after the set-up, so the messages of the window's creation do not pass through it.
    SetUserMessageHook(KeepCloseForItself);
    // The close message has no effect here, so the shutdown has to destroy the window without
    // relying on it. If it simply waited for the close to work, this call would not return.
    EXPECT_EQ(ShutdownWindow(), 0);
    EXPECT_FALSE(Win32::IsWindow(window));
    EXPECT_EQ(WindowState.WindowDestroyed, 1);
    // Removed so that the messages of later tests do not reach this hook.
    SetUserMessageHook(nullptr);
    ClearLibEnding();
}

TEST_F(WindowStateTest, SecondInstanceOfTheSameClassIsRefused) {
    VaVorTest::ScopedLogDirectory log;
    const std::u16string title = UniqueTitle("double");
    // The running instance's window.
    ASSERT_TRUE(Win32Test::RegisterTestWindowClass(title.c_str()));
    // A window that merely has the right class name is enough to stand for the running instance.
    // Its caption is empty, so the match cannot come from the caption.
    Win32::HWND first = Win32::CreateWindowExW(0, title.c_str(), u"", Win32::WS_POPUP, 0, 0, 10, 10, nullptr,
                                               nullptr, nullptr, nullptr);
    ASSERT_NE(first, nullptr);

    WindowState.WindowMode = 1;
    std::memcpy(WindowState.WindowTitle, title.c_str(), (title.size() + 1) * sizeof(char16_t));
    WindowState.WindowTitleSet = 1;
    // The refusal comes before a window is created, which is why QueryMainWindow still gives null
    // below, and it also asks the program to end.
    EXPECT_EQ(SetupWindowAndSystem(), -1);
    EXPECT_EQ(GetLastErrorCode(), WindowErrorDoubleStart);
    EXPECT_EQ(WindowState.EndRequested, 1);
    EXPECT_EQ(QueryMainWindow(), nullptr);
    EXPECT_NE(log.ReadLog().find("二重起動されています、ソフトを終了します"), std::string::npos);
    ClearLibEnding();
    // The window goes first, because Windows refuses to unregister a class while a window of it
    // exists.
    Win32::DestroyWindow(first);
    Win32::UnregisterClassW(title.c_str(), nullptr);
    // MainWindow is null after the refusal, so TearDown will not call ShutdownWindow. The file
    // handles and the loader are therefore ended here by hand.
    TerminateFileHandles();
    EndAsyncLoad();
}

TEST_F(WindowStateTest, DefaultClassNameFollowsTheTitle) {
    // Neither a class name nor a title is present after the clear, so the fixed fallback name is
    // taken.
    SetDefaultWindowClassName();
    EXPECT_EQ(std::u16string(WindowState.WindowClassName), u"VV000001");
    // The first call left a name behind. It is wiped so that the second call starts from an empty
    // name again and differs from the first just by the title.
    std::memset(WindowState.WindowClassName, 0, sizeof WindowState.WindowClassName);
    // Five units are the four letters and the terminator.
    std::memcpy(WindowState.WindowTitle, u"Game", 5 * sizeof(char16_t));
    SetDefaultWindowClassName();
    EXPECT_EQ(std::u16string(WindowState.WindowClassName), u"Game");
}

// ---- Styles ----

TEST_F(WindowStateTest, StyleModesOutsideTheTableAreRefused) {
    // 12 is one past the last mode, 11. The refused call must leave StyleMode as it was, because
    // the mode serves as an index into WindowStyleTables.
    EXPECT_EQ(SelectWindowStyle(12), -1);
    EXPECT_EQ(WindowState.StyleMode, 0);
    EXPECT_EQ(SelectWindowStyle(11), 0);
    EXPECT_EQ(WindowState.StyleMode, 11);
    const WINDOW_STYLE_ENTRY& entry = WindowStyleTables[11];
    EXPECT_EQ(entry.WindowStyle & Win32::WS_CAPTION, Win32::WS_CAPTION);
    // Mode 11 keeps its title bar but has no system menu, and so no close button in it.
    EXPECT_EQ(entry.WindowStyle & Win32::WS_SYSMENU, 0u);
    EXPECT_EQ(WindowStyleTables[8].ShowCommand, Win32::SW_SHOWMAXIMIZED);
    // Modes 0, 6 and 9 are one style, and so are 7 and 10.
    EXPECT_EQ(WindowStyleTables[0].WindowStyle, WindowStyleTables[9].WindowStyle);
    EXPECT_EQ(WindowStyleTables[7].WindowStyle, WindowStyleTables[10].WindowStyle);
}

TEST(WindowPlacement, CentresBesideTheTaskbar) {
    struct Case {
        const char* Name;
        Win32::RECT Taskbar;
        // The expected corner of the window. The usable length is centred and then shifted by a
        // bar on the left or top: a 60-pixel bar on the left gives 60 + (1860 - 1296) / 2 = 342,
        // while the same bar on the right gives 282. Halves are cut, so (1080 - 759) / 2 is 160.
        int X, Y;
    };
    // A 1296 x 759 window on a 1920 x 1080 display.
    const Case cases[] = {
        {"left", {0, 0, 60, 1080}, 60 + (1920 - 60 - 1296) / 2, (1080 - 759) / 2},
        {"bottom", {0, 1040, 1920, 1080}, (1920 - 1296) / 2, (1080 - 40 - 759) / 2},
        {"top", {0, 0, 1920, 40}, (1920 - 1296) / 2, 40 + (1080 - 40 - 759) / 2},
        {"right", {1860, 0, 1920, 1080}, (1920 - 60 - 1296) / 2, (1080 - 759) / 2},
        {"floating", {100, 100, 200, 200}, -8, -31},
    };
    for (const Case& c : cases) {
        int x = 0, y = 0;
        // -8 and -31 are the position handed back when the bar lies along no side of the display,
        // as in the floating case. In the other cases they do not enter the sum.
        CentreWindowBesideTaskbar(&c.Taskbar, 0, 0, 1920, 1080, 1296, 759, -8, -31, &x, &y);
        EXPECT_EQ(x, c.X) << c.Name;
        EXPECT_EQ(y, c.Y) << c.Name;
    }
    int x = 0, y = 0;
    // The left bar again with a fallback of 0, 0: x is still 342, so the fallback does not shift a
    // centred window.
    CentreWindowBesideTaskbar(&cases[0].Taskbar, 0, 0, 1920, 1080, 1296, 759, 0, 0, &x, &y);
    EXPECT_EQ(x, 342);
    // Without a bar the whole display is used, and its origin is added: 100 + (1920 - 1296) / 2 =
    // 412 and 50 + (1080 - 759) / 2 = 210.
    CentreWindowBesideTaskbar(nullptr, 100, 50, 1920, 1080, 1296, 759, 0, 0, &x, &y);
    EXPECT_EQ(x, 100 + 312);
    EXPECT_EQ(y, 50 + 160);
}

// ---- Sizes and scale ----

TEST_F(WindowStateTest, ScaleRatesTakeTheXRateAndReplaceNonPositiveOnes) {
    // The second argument is ignored, so its -1 does no harm: both axes take 2.0 and the picture
    // keeps its shape.
    EXPECT_EQ(SetWindowScaleRates(2.0, -1), 0);
    EXPECT_EQ(WindowState.ExtendRateX, 2.0);
    EXPECT_EQ(WindowState.ExtendRateY, 2.0);
    EXPECT_EQ(WindowState.RatesSet, 1);
    // A rate of zero would give an empty window and a division by zero in the mouse conversion, so
    // 1.0 takes its place.
    EXPECT_EQ(SetWindowScaleRates(0, 0), 0);
    EXPECT_EQ(WindowState.ExtendRateX, 1.0);
    EXPECT_EQ(WindowState.ExtendRateY, 1.0);
}

TEST(WindowSizeArithmetic, DpiScalesTheRatesOnlyWhileNoneWereSet) {
    double rx = 0, ry = 0;
    int width = 0, height = 0;
    // The third argument says that no rates were set. 144 DPI over the normal 96 gives 1.5, so 640
    // x 480 becomes 960 x 720.
    ComputeInitialClientSize(640, 480, 0, 144, 144, &rx, &ry, &width, &height);
    EXPECT_DOUBLE_EQ(rx, 1.5);
    EXPECT_EQ(width, 960);
    EXPECT_EQ(height, 720);
    rx = ry = 1.0;
    // The same DPI, but now the rates count as chosen: 1.0 stays and the size is not scaled.
    ComputeInitialClientSize(640, 480, 1, 144, 144, &rx, &ry, &width, &height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
}

TEST(WindowSizeArithmetic, FittingKeepsTheScreensAspectRatio) {
    // Width and height of the frame. The function works on outer rectangles while the table gives
    // client sizes, so these are added before the call and taken off after it.
    const int fw = 16, fh = 39;
    struct Case {
        const char* Name;
        // The edge code that Windows sends with WM_SIZING: 1 left, 2 right, 4 top-left, 6 bottom,
        // 8 bottom-right. A side edge lets the width decide and the bottom edge the height: 1000 /
        // 640 = 1.5625 gives a height of 750, and 600 / 480 = 1.25 gives a width of 800.
        int Edge;
        int ClientWidth, ClientHeight; // proposed client size
        int DesktopHeight;
        int Width, Height; // resulting client size
        // Taken from the side that decided, after the limits. In the tiny case the height is
        // raised to 16 and the width becomes 16 * 640 / 480 = 21, cut from 21.33, so the rate is
        // 21 / 640. In the case capped by the desktop's height, 1080 - 39 = 1041 gives a width of
        // 1388 and the rate 1041 / 480.
        double Rate;
    };
    const Case cases[] = {
        {"right edge", 2, 1000, 480, 1080, 1000, 750, 1.5625},
        {"bottom-right tiny", 8, 10, 10, 1080, 21, 16, 21.0 / 640},
        {"bottom edge", 6, 640, 600, 1080, 800, 600, 1.25},
        {"left edge capped by the desktop", 1, 3000, 480, 2000, 1920 - fw, (1920 - fw) * 480 / 640,
         (1920.0 - fw) / 640},
        // The width that fits the desktop would make the window taller than it: the height decides.
        {"left edge capped by the desktop's height", 1, 3000, 480, 1080, (1080 - fh) * 640 / 480, 1080 - fh,
         (1080.0 - fh) / 480},
        {"bottom edge capped by the desktop's width", 6, 640, 1500, 1600, 1920 - fw, (1920 - fw) * 480 / 640,
         (1920.0 - fw) / 640},
    };
    for (const Case& c : cases) {
        Win32::RECT rect{100, 100, 100 + c.ClientWidth + fw, 100 + c.ClientHeight + fh};
        double rx = 1, ry = 1;
        // The 1 after the frame sizes turns fitting on. The rectangle and both rates are changed
        // in place, so they are built anew for each case.
        FitWindowSizingCore(c.Edge, &rect, 1920, c.DesktopHeight, 640, 480, fw, fh, 1, &rx, &ry);
        EXPECT_EQ(rect.right - rect.left - fw, c.Width) << c.Name;
        EXPECT_EQ(rect.bottom - rect.top - fh, c.Height) << c.Name;
        // Both axes have to carry the identical rate, or the picture would be stretched.
        EXPECT_DOUBLE_EQ(rx, c.Rate) << c.Name;
        EXPECT_DOUBLE_EQ(ry, c.Rate) << c.Name;
    }
    // A left-edge drag keeps the right edge; a top-left drag keeps right and bottom.
    Win32::RECT rect{100, 100, 100 + 1000 + fw, 100 + 480 + fh};
    double rx = 1, ry = 1;
    FitWindowSizingCore(1, &rect, 1920, 1080, 640, 480, fw, fh, 1, &rx, &ry);
    EXPECT_EQ(rect.right, 100 + 1000 + fw);
    // Set afresh because the call above rewrote it. A client area of 1000 x 700 is not 4:3, so the
    // fit has to change its size, and a top-left drag may take that change from the left and top
    // edges alone.
    rect = {100, 100, 100 + 1000 + fw, 100 + 700 + fh};
    FitWindowSizingCore(4, &rect, 1920, 1080, 640, 480, fw, fh, 1, &rx, &ry);
    EXPECT_EQ(rect.right, 100 + 1000 + fw);
    EXPECT_EQ(rect.bottom, 100 + 700 + fh);
}

TEST(WindowSizeArithmetic, WithoutFittingTheClientStaysWithinScreenTimesRates) {
    const int fw = 16, fh = 39;
    double rx = 1.5, ry = 1.5;
    Win32::RECT rect{0, 0, 1200 + fw, 900 + fh};
    // With fitting off the rates act as an upper limit: 1200 x 900 is cut to 640 * 1.5 = 960 by
    // 480 * 1.5 = 720.
    FitWindowSizingCore(8, &rect, 1920, 1080, 640, 480, fw, fh, 0, &rx, &ry);
    EXPECT_EQ(rect.right - fw, 960);
    EXPECT_EQ(rect.bottom - fh, 720);
    EXPECT_EQ(rx, 1.5); // the rates stay
    // A client area of 5 x 5 is raised to the minimum of 16 x 16. The drag is at the top-left, so
    // right stays at 521 and left moves out to 521 - 16 - 16 = 489.
    rect = {500, 500, 505 + fw, 505 + fh};
    FitWindowSizingCore(4, &rect, 1920, 1080, 640, 480, fw, fh, 0, &rx, &ry);
    EXPECT_EQ(rect.right - rect.left - fw, 16);
    EXPECT_EQ(rect.bottom - rect.top - fh, 16);
    EXPECT_EQ(rect.right, 505 + fw); // the opposite edges stay
}

TEST(WindowSizeArithmetic, RectanglesMoveOntoTheUsableArea) {
    const Win32::RECT work{0, 0, 1280, 994}; // a 1280 x 1024 display above a 30-pixel task bar
    const struct {
        Win32::RECT Rect, Expected;
    } cases[] = {
        {{100, 100, 740, 580}, {100, 100, 740, 580}},    // on the area: stays
        {{100, 323, 1116, 1112}, {100, 205, 1116, 994}}, // past the bottom: up
        {{900, 100, 1540, 580}, {640, 100, 1280, 580}},  // past the right: left
        {{-50, -20, 590, 460}, {0, 0, 640, 480}},        // past the left and top: right and down
        {{200, 100, 1700, 1300}, {0, 0, 1500, 1200}},    // larger than the area: its top-left
    };
    for (const auto& c : cases) {
        // Works on a copy, because the rectangle is moved in place and the failure messages still
        // need the original corner.
        Win32::RECT rect = c.Rect;
        // The rectangle is shifted by what it overshoots and keeps its size. In the second row
        // 1112 - 994 = 118 too low turns the top from 323 into 205. In the last row neither side
        // fits, so the top-left corner is put on the area and the rest hangs over.
        KeepRectOnDisplay(&rect, work);
        EXPECT_EQ(rect.left, c.Expected.left) << c.Rect.left << "," << c.Rect.top;
        EXPECT_EQ(rect.top, c.Expected.top) << c.Rect.left << "," << c.Rect.top;
        EXPECT_EQ(rect.right, c.Expected.right) << c.Rect.left << "," << c.Rect.top;
        EXPECT_EQ(rect.bottom, c.Expected.bottom) << c.Rect.left << "," << c.Rect.top;
    }
}

// The window's display answers come from the display list of the graphics core, here the desktop
// that SDL reports: a right-edge drag through the window procedure fits as above and stops at that
// desktop's width. The list holds no DPI (the platform cannot tell one); that reads as 96, so a
// start with no rates set opens at the game's size.
TEST_F(WindowStateTest, SizingDragThroughTheProcedureFitsAgainstTheListedDisplay) {
    VaVorTest::ScopedLogDirectory log;
    const std::u16string title = UniqueTitle("drag");
    WindowState.WindowMode = 1;
    WindowState.Sizable = 1;
    // Zero turns fitting on, so a drag changes the rates. RatesSet stays 0 after the clear, which
    // lets the DPI choose the starting rate: 96 / 96 = 1 and therefore 640 x 480.
    WindowState.NoFitToWindow = 0;
    std::memcpy(WindowState.WindowTitle, title.c_str(), (title.size() + 1) * sizeof(char16_t));
    WindowState.WindowTitleSet = 1;
    ASSERT_EQ(SetupWindowAndSystem(), 0);
    Win32::HWND window = QueryMainWindow();
    Win32::RECT outer{}, client{};
    ASSERT_TRUE(Win32::GetWindowRect(window, &outer));
    ASSERT_TRUE(Win32::GetClientRect(window, &client));
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
    int dpiX = 0, dpiY = 0;
    EXPECT_EQ(QueryMonitorDpi(&dpiX, &dpiY, -1), 0);
    EXPECT_EQ(dpiX, 96);
    EXPECT_EQ(dpiY, 96);

    SDL_DisplayMode desktop{};
    // SDL is asked directly, so the expected sizes below follow the desktop of the machine the
    // test runs on and are not taken from the code under test.
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0) << SDL_GetError();
    int dw = 0, dh = 0;
    // The outputs not needed here are passed as null.
    QueryDesktopDisplayInfo(&dw, &dh, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(dw, desktop.w);
    EXPECT_EQ(dh, desktop.h);
    const int fw = (outer.right - outer.left) - 640;
    const int fh = (outer.bottom - outer.top) - 480;
    // The first width is an ordinary drag; the second lies 300 past the desktop, so it must run
    // into the limit whatever the desktop's size.
    for (const int proposed : {1000, desktop.w + 300}) {
        // The width decides while the height it gives fits the desktop, else the height does.
        int cw = std::min(proposed + fw, desktop.w) - fw;
        int ch = cw * 3 / 4;
        double rate = cw / 640.0;
        // With a 1280 x 720 desktop and a 16 x 39 frame, the second drag gives cw = 1264 and ch =
        // 948. That is more than 681, so the height decides: ch = 681, cw = 908 and the rate 681 /
        // 480.
        if (ch > desktop.h - fh) {
            ch = desktop.h - fh;
            cw = ch * 4 / 3;
            rate = ch / 480.0;
        }
        // Just the right edge differs from the present window, as in a real drag of that edge.
        Win32::RECT rect{outer.left, outer.top, outer.left + proposed + fw, outer.bottom};
        // SendMessage returns after the procedure has run, so the address of a local is valid
        // throughout and the rectangle already holds the answer on the next line.
        Win32::SendMessageW(window, Win32::WM_SIZING, Win32::WMSZ_RIGHT,
                            reinterpret_cast<Win32::LPARAM>(&rect));
        EXPECT_EQ(rect.right - rect.left, cw + fw) << proposed;
        EXPECT_EQ(rect.bottom - rect.top, ch + fh) << proposed;
        EXPECT_DOUBLE_EQ(WindowState.ExtendRateX, rate) << proposed;
        EXPECT_DOUBLE_EQ(WindowState.ExtendRateY, rate) << proposed;
        // The window stays on the desktop.
        EXPECT_GE(rect.left, 0) << proposed;
        EXPECT_GE(rect.top, 0) << proposed;
        EXPECT_LE(rect.right, desktop.w) << proposed;
        EXPECT_LE(rect.bottom, desktop.h) << proposed;
    }
    // A window low on the desktop that a wide drag makes taller moves up to stay on it.
    const int tall = (desktop.h - fh - 100) / 3 * 3;
    const int top = desktop.h - 300;
    ASSERT_TRUE(Win32::SetWindowPos(window, nullptr, 100, top, outer.right - outer.left,
                                    outer.bottom - outer.top, Win32::SWP_NOZORDER));
    // The proposed height of 200 is not what decides. The width asks for a client height of tall,
    // which would reach below the desktop from a top just 300 above its end.
    Win32::RECT low{100, top, 100 + tall * 4 / 3 + fw, top + 200 + fh};
    Win32::SendMessageW(window, Win32::WM_SIZING, Win32::WMSZ_RIGHT, reinterpret_cast<Win32::LPARAM>(&low));
    EXPECT_EQ(low.right - low.left, tall * 4 / 3 + fw);
    EXPECT_EQ(low.bottom - low.top, tall + fh);
    // The bottom is brought exactly to the desktop's end by moving the window up. The left edge is
    // unchanged, as the shift concerns the vertical alone.
    EXPECT_EQ(low.bottom, desktop.h);
    EXPECT_EQ(low.left, 100);
    ShutdownWindow();
    ClearLibEnding();
}

TEST_F(WindowStateTest, MaximisedWindowCentresTheScaledPicture) {
    WindowState.WindowMode = 1;
    // No window is created: the conversion works from the fields of the record, so filling them in
    // is enough.
    WindowState.WindowMaximized = 1;
    WindowState.NoFitToWindow = 0;
    WindowState.MaximizedClientRect = {0, 0, 1920, 1080};
    WindowState.ClientScreenRect = {0, 0, 1920, 1080};
    double rx = 0, ry = 0;
    const double rate = QueryWindowExtendRate(&rx, &ry);
    // The height limits the scale, as 1920 / 640 = 3 would be too tall for the screen. The picture
    // takes 1079 of the 1080 lines, a rate of about 2.248.
    EXPECT_DOUBLE_EQ(rate, 1079.0 / 480.0);
    EXPECT_EQ(TruncateDoubleToInt(640 * rate), 1438);
    int gameX = 0, gameY = 0;
    // The picture is 1438 wide, so a margin of (1920 - 1438) / 2 = 241 lies on its left. (960 -
    // 241) / 2.248 is 319.8, cut to 319. For the same reason screen x 241 is game x 0 below.
    ConvertScreenToGamePos(960, 540, &gameX, &gameY);
    EXPECT_EQ(gameX, 319);
    // A null output is allowed for an axis the caller does not want.
    ConvertScreenToGamePos(241, 0, &gameX, nullptr);
    EXPECT_EQ(gameX, 0);
}

// The screen mode set before the start is the window's base: an 800 x 600 game gets an 800 x 600
// client area, and the mouse maps onto 800 x 600.
TEST_F(WindowStateTest, TheScreenModeSetIsTheWindowsBase) {
    VaVorTest::ScopedLogDirectory log;
    const std::u16string title = UniqueTitle("mode");
    WindowState.WindowMode = 1;
    WindowState.RatesSet = 1;
    WindowState.ExtendRateX = WindowState.ExtendRateY = 1.0;
    std::memcpy(WindowState.WindowTitle, title.c_str(), (title.size() + 1) * sizeof(char16_t));
    WindowState.WindowTitleSet = 1;
    // Comes before the set-up, which reads the screen mode to size the window.
    ASSERT_EQ(SetScreenMode(800, 600, 32, 60), 0);
    int width = 0, height = 0;
    ReadScreenSize(&width, &height);
    const int bits = ReadScreenColorBits();
    ASSERT_EQ(SetupWindowAndSystem(), 0);
    Win32::RECT client{};
    ASSERT_TRUE(Win32::GetClientRect(QueryMainWindow(), &client));
    int baseWidth = 0, baseHeight = 0;
    QueryBaseScreenSize(&baseWidth, &baseHeight);
    int gameX = 0, gameY = 0;
    // The last pixel of the client area. At a rate of 1.0 it maps to 799, 599, which lies outside
    // a 640 x 480 base and so shows that the new base is in use.
    ConvertScreenToGamePos(WindowState.ClientScreenRect.left + 799, WindowState.ClientScreenRect.top + 599,
                           &gameX, &gameY);
    ShutdownWindow();
    ClearLibEnding();
    // Puts back the mode that the other tests count on. The results were gathered into locals
    // beforehand, and the checks follow once the shared state is in order again.
    SetScreenMode(640, 480, 32, 60);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
    EXPECT_EQ(bits, 32);
    EXPECT_EQ(client.right, 800);
    EXPECT_EQ(client.bottom, 600);
    EXPECT_EQ(baseWidth, 800);
    EXPECT_EQ(baseHeight, 600);
    EXPECT_EQ(gameX, 799);
    EXPECT_EQ(gameY, 599);
}

TEST_F(WindowStateTest, WindowModeConversionUsesTheRates) {
    WindowState.WindowMode = 1;
    WindowState.ExtendRateX = WindowState.ExtendRateY = 2.0;
    // 1280 x 960, which is 640 x 480 at the rate of 2.0.
    WindowState.ClientScreenRect = {100, 50, 1380, 1010};
    int gameX = 0, gameY = 0;
    ConvertScreenToGamePos(101, 49, &gameX, &gameY);
    EXPECT_EQ(gameX, 0);
    EXPECT_EQ(gameY, 0); // -0.5 truncates toward zero
    // The last pixel of the area: 1279 / 2 = 639.5 and 959 / 2 = 479.5 are cut to 639 and 479, so
    // the result stays inside the screen.
    ConvertScreenToGamePos(1379, 1009, &gameX, &gameY);
    EXPECT_EQ(gameX, 639);
    EXPECT_EQ(gameY, 479);
}

// ---- Activity ----

TEST_F(WindowStateTest, MinimisedCountsAsInactiveAndRunWhileInactiveSkipsTheWait) {
    WindowState.WindowMode = 1;
    WindowState.WindowActive = 1;
    // Laid out like the wParam of WM_ACTIVATE: the low word 1 says active and the high word 1 says
    // minimised. The minimised part wins, so the window counts as inactive.
    ApplyWindowActiveState(static_cast<int>(Win32::MAKELPARAM(1, 1)), 0, 0, 1);
    EXPECT_EQ(WindowState.WindowActive, 0);
    EXPECT_EQ(NeedsInactiveWait(), 1);
    SetRunWhileInactiveFlag(1);
    // WindowActive is still 0 here. The flag alone removes the need to wait.
    EXPECT_EQ(NeedsInactiveWait(), 0);
    // Must return at once: this test has no window whose messages could end a wait.
    EXPECT_EQ(WaitWhileWindowInactive(), 0);
    ApplyWindowActiveState(1, 0, 0, 1);
    EXPECT_EQ(WindowState.WindowActive, 1);
    // The busy mark has to be down again after the change is applied.
    EXPECT_EQ(WindowState.ActivationBusy, 0);
}

TEST_F(WindowStateTest, ActivationChangesQueueWhilePumpingAndTheOverflowAppliesAtOnce) {
    WindowState.WindowMode = 1;
    WindowState.WindowActive = 1;
    WindowState.ActivationQueueActive = 1;
    // Even entries deactivate and odd ones activate, so the last of the 512, number 511, is an
    // activation.
    for (int i = 0; i < ActivationQueueSize; ++i) QueueOrApplyWindowActivation(i % 2 == 0 ? 0 : 1, 0, 0, 0);
    EXPECT_EQ(WindowState.ActivationQueue.Count, ActivationQueueSize);
    EXPECT_EQ(WindowState.WindowActive, 1);   // nothing applied yet
    QueueOrApplyWindowActivation(0, 0, 0, 1); // the 513th
    // With the queue full, the change takes effect directly. It is not dropped, and the count
    // below shows that it was not written past the end of the queue either.
    EXPECT_EQ(WindowState.WindowActive, 0);
    EXPECT_EQ(WindowState.ActivationQueue.Count, ActivationQueueSize);
    WindowState.ActivationQueueActive = 0;
    ApplyQueuedWindowActivations();
    EXPECT_EQ(WindowState.ActivationQueue.Count, 0);
    EXPECT_EQ(WindowState.WindowActive, 1); // the last queued change was an activation
    // While the window is being created only the flag is recorded.
    WindowState.CreatingWindow = 1;
    WindowState.ActivationQueueActive = 1;
    // During creation the change bypasses the queue although the queue is switched on, so there is
    // nothing to replay later.
    QueueOrApplyWindowActivation(0, 0, 0, 0);
    EXPECT_EQ(WindowState.ActivationQueue.Count, 0);
    EXPECT_EQ(WindowState.WindowActive, 0);
}

// ---- Window procedure ----

Win32::LRESULT ClaimClose(Win32::HWND, Win32::UINT message, Win32::WPARAM, Win32::LPARAM) {
    if (message == Win32::WM_CLOSE) SetUserHookHandled(1);
    return 77;
}

TEST_F(WindowStateTest, ProcedureHandlesWheelAndAClaimedClose) {
    const std::u16string title = UniqueTitle("proc");
    // Registering with WindowProcedure means that the messages of creation and destruction run
    // through it too, not just the direct calls below.
    ASSERT_TRUE(Win32Test::RegisterTestWindowClass(title.c_str(), WindowProcedure));
    Win32::HWND window = Win32::CreateWindowExW(0, title.c_str(), u"", Win32::WS_POPUP, 0, 0, 64, 48, nullptr,
                                                nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);

    WindowState.WheelDelta = 240;
    // The high word 0xFF88 is -120 as a signed number. The wheel turned the other way, so the
    // stored 240 is replaced: adding would have given 120.
    WindowProcedure(window, Win32::WM_MOUSEWHEEL, static_cast<Win32::WPARAM>(0xFF880000u), 0); // -120
    EXPECT_EQ(WindowState.WheelDelta, -120);
    // The same direction as what is stored, so this time it is added: -120 - 120 = -240.
    WindowProcedure(window, Win32::WM_MOUSEWHEEL, static_cast<Win32::WPARAM>(0xFF880000u), 0);
    EXPECT_EQ(WindowState.WheelDelta, -240);

    // Answered with 1 and not handed on to the default handling, which would start the screen
    // saver.
    EXPECT_EQ(WindowProcedure(window, Win32::WM_SYSCOMMAND, Win32::SC_SCREENSAVE, 0), 1);

    SetUserMessageHook(ClaimClose);
    EXPECT_EQ(WindowProcedure(window, Win32::WM_CLOSE, 0, 0), 77);
    // The claimed close leaves the window alive, so the same window can be closed again without
    // the hook.
    EXPECT_TRUE(Win32::IsWindow(window));
    SetUserMessageHook(nullptr);
    {
        VaVorTest::ScopedLogDirectory log;
        EXPECT_EQ(WindowProcedure(window, Win32::WM_CLOSE, 0, 0), 0);
    }
    EXPECT_FALSE(Win32::IsWindow(window));
    EXPECT_EQ(WindowState.WindowDestroyed, 1);
    EXPECT_EQ(CheckWindowCloseRequested(0), 1);
    ClearLibEnding();
    // The quit that the destruction posted.
    Win32::MSG message{};
    // Taken out of the thread's queue here, because a later test that pumps messages on this
    // thread would otherwise meet the WM_QUIT.
    EXPECT_TRUE(Win32::PeekMessageW(&message, nullptr, 0, 0, Win32::PM_REMOVE));
    EXPECT_EQ(message.message, Win32::WM_QUIT);
    Win32::UnregisterClassW(title.c_str(), nullptr);
}

// ---- System information and COM ----

TEST_F(WindowStateTest, SystemInformationNamesTheNewestVersionAndTheRealKernel) {
    VaVorTest::ScopedLogDirectory log;
    EXPECT_EQ(LogSystemInformation(), 0);
    EXPECT_EQ(WindowState.WindowsVersionCode, WINDOWS_VERSION_11);
    EXPECT_GE(WindowState.ProcessorCount, 1);
    const std::u16string text(WindowState.OsVersionText);
    // rfind with position 0 can match at the very start alone, so this asks whether the text
    // begins with the phrase. What follows is the machine's own kernel version and is left open.
    EXPECT_EQ(text.rfind(u"Windows11 ( Build 22000 Linux ", 0), 0u);
    const std::string logged = log.ReadLog();
    ContainsInOrder(logged, {"システムの情報を出力します",
                             "論理プロセッサの数 : ", "ＯＳ  Windows11 ( Build 22000 Linux"});
}

TEST_F(WindowStateTest, ComStartsOnce) {
    VaVorTest::ScopedLogDirectory log;
    // Stopping before a start is refused, and the ComInitialized flag is what both calls go by.
    EXPECT_EQ(ShutdownCom(), -1);
    EXPECT_EQ(StartCom(), 0);
    EXPECT_EQ(WindowState.ComInitialized, 1);
    const std::string afterFirst = log.ReadLog();
    EXPECT_EQ(StartCom(), -1);
    EXPECT_EQ(log.ReadLog(), afterFirst); // nothing logged
    EXPECT_EQ(ShutdownCom(), 0);
    EXPECT_EQ(WindowState.ComInitialized, 0);
    EXPECT_NE(log.ReadLog().find("ＣＯＭを終了... 完了"), std::string::npos);
}

TEST(WindowFileTimes, FileTimesBecomeLocalCalendarDates) {
    // 2000-06-15 12:00:00 UTC, in 100 ns units since 1601.
    const std::uint64_t ticks = 126055440000000000ull;
    // A FILETIME holds the 64-bit count as two halves, the low 32 bits first.
    Win32::FILETIME time{static_cast<Win32::DWORD>(ticks & 0xFFFFFFFFu),
                         static_cast<Win32::DWORD>(ticks >> 32)};
    CALENDAR_TIME date{};
    ASSERT_EQ(ConvertFileTimeToLocalDate(&time, &date), 0);
    EXPECT_EQ(date.Year, 2000);
    EXPECT_EQ(date.Month, 6);
    EXPECT_TRUE(date.Day == 15 || date.Day == 14 || date.Day == 16); // the local zone may shift the day
    // Time zones differ from UTC by multiples of a quarter of an hour, so the minutes of a full
    // hour stay divisible by 15 and the seconds stay zero in any zone.
    EXPECT_EQ(date.Minute % 15, 0);
    EXPECT_EQ(date.Second, 0);
    EXPECT_EQ(ConvertFileTimeToLocalDate(nullptr, &date), -1);
    EXPECT_EQ(ConvertFileTimeToLocalDate(&time, nullptr), -1);
}

// ---- Cursor and caption ----

TEST_F(WindowStateTest, CaptionIsCutTo255Units) {
    // The fixture restores WindowState and not this global, so the test saves it and puts it back
    // itself.
    const CHAR_FORMAT saved = NarrowCharFormat;
    // The captions are given as UTF-8 bytes, so the narrow format has to say so before they are
    // converted.
    SetNarrowCodePage(CHAR_FORMAT_UTF8);
    const std::string longCaption(300, 'a');
    EXPECT_EQ(ChangeWindowCaption(longCaption.c_str()), 0);
    // 255 units and the terminator fill a 256-unit title, so the 300 letters lose their tail and
    // the text still ends properly.
    EXPECT_EQ(std::u16string(WindowState.WindowTitle).size(), 255u);
    EXPECT_EQ(WindowState.WindowTitleSet, 1);
    EXPECT_EQ(ChangeWindowCaption("タイトル"), 0);
    // A shorter caption over a longer one must bring its own terminator, or the remaining letters
    // of the first would show behind it.
    EXPECT_EQ(std::u16string(WindowState.WindowTitle), u"タイトル");
    NarrowCharFormat = saved;
}

TEST_F(WindowStateTest, CursorChoiceIsStoredAndReapplied) {
    EXPECT_EQ(SetMouseCursorVisible(0), 0);
    EXPECT_EQ(QueryMouseCursorVisibleSetting(), 0);
    EXPECT_EQ(SetMouseCursorVisible(1), 0);
    EXPECT_EQ(WindowState.CursorShown, 1);
    // -1 is no choice of its own: it applies the stored setting again, so the query still answers
    // 1.
    EXPECT_EQ(SetMouseCursorVisible(-1), 0);
    EXPECT_EQ(QueryMouseCursorVisibleSetting(), 1);
}

// ---- Library lock ----

// Another thread queues while the owner holds the lock three times over; after two leaves the owner
// still holds it, once, and the waiter still waits (its event not set); the third leave frees it.
TEST(LibraryLock, OwnerReentersAndFreesOnlyAtTheLastLeave) {
    // A reference to the real library lock, which the tests share. Each test has to leave it free.
    LIBRARY_LOCK& lock = WindowState.LibraryLock;
    // The lock's fields as its guard sees them.
    const auto see = [&](auto field) {
        VA_ENTER_LOCK(&lock.Guard);
        const auto value = lock.*field;
        LeaveTrackedLock(&lock.Guard);
        return value;
    };
    EnterLibraryLock();
    EnterLibraryLock();
    EnterLibraryLock();
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        EnterLibraryLock();
        acquired = true;
        LeaveLibraryLock();
    });
    // The other thread waits in the queue before the owner leaves.
    for (int waited = 0; waited < 10000 && see(&LIBRARY_LOCK::WaiterCount) == 0; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Plain EXPECTs are used until the join: an ASSERT that failed would leave the function and
    // destroy a thread still joinable, which ends the process.
    EXPECT_EQ(see(&LIBRARY_LOCK::WaiterCount), 1);
    // The one waiter sits at index 0. It cannot move or leave while this thread owns the lock, so
    // its event can be noted now and tested after the leaves.
    const Win32::HANDLE waiterEvent = lock.Waiters[0].Event;
    LeaveLibraryLock();
    LeaveLibraryLock();
    EXPECT_EQ(see(&LIBRARY_LOCK::Locked), 1);
    // Three enters less two leaves.
    EXPECT_EQ(see(&LIBRARY_LOCK::Depth), 1);
    EXPECT_EQ(see(&LIBRARY_LOCK::Owner), Win32::GetCurrentThreadId());
    EXPECT_EQ(see(&LIBRARY_LOCK::WaiterCount), 1);
    // A timeout of 0 just looks at the event without blocking, and WAIT_TIMEOUT means that it was
    // not set.
    EXPECT_EQ(Win32::WaitForSingleObject(waiterEvent, 0), Win32::WAIT_TIMEOUT) << "the waiter was woken";
    EXPECT_FALSE(acquired.load());
    LeaveLibraryLock();
    // The join comes before the last look at the lock, so the other thread has both entered and
    // left by then and Locked must be 0.
    other.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_EQ(see(&LIBRARY_LOCK::Locked), 0);
}

TEST(LibraryLock, WaitersAreServedInArrivalOrder) {
    // Held by this thread from the start, so that the threads begun below have to queue.
    EnterLibraryLock();
    // A mutex of its own protects the vector, so the record of the order does not depend on the
    // very lock being tested.
    std::mutex orderMutex;
    std::vector<int> order;
    std::vector<std::thread> threads;
    constexpr int WaiterCount = 5;
    for (int i = 0; i < WaiterCount; ++i) {
        // i is captured by value, because the loop goes on changing it while the thread waits.
        threads.emplace_back([&, i] {
            EnterLibraryLock();
            {
                std::lock_guard guard(orderMutex);
                order.push_back(i);
            }
            LeaveLibraryLock();
        });
        // Wait until this thread is queued before starting the next.
        while (true) {
            VA_ENTER_LOCK(&WindowState.LibraryLock.Guard);
            const int count = WindowState.LibraryLock.WaiterCount;
            LeaveTrackedLock(&WindowState.LibraryLock.Guard);
            // The queue holds i + 1 threads once this one has joined it. Starting the next one
            // earlier would leave the arrival order to the scheduler and make the expected order
            // meaningless.
            if (count == i + 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // A newcomer arriving as the lock is freed finds the queue and comes last.
    threads.emplace_back([&] {
        EnterLibraryLock();
        {
            std::lock_guard guard(orderMutex);
            order.push_back(WaiterCount);
        }
        LeaveLibraryLock();
    });
    // Frees the first waiter, and each thread's own leave then lets the next one in.
    LeaveLibraryLock();
    for (std::thread& thread : threads) thread.join();
    // Checked with ASSERT because the loop below indexes up to WaiterCount. All threads have been
    // joined, so the vector is read without the mutex.
    ASSERT_EQ(order.size(), static_cast<std::size_t>(WaiterCount + 1));
    for (int i = 0; i <= WaiterCount; ++i) EXPECT_EQ(order[i], i);
}

TEST(LibraryLock, ReleaseIsRefusedWhileTheLockIsHeldAndResourcesComeBack) {
    EnterLibraryLock();
    // Refused because the events might still be needed by a waiter. The refusal leaves the lock
    // held, so the leave that follows is still due.
    EXPECT_EQ(ReleaseLibraryLock(), -1);
    LeaveLibraryLock();
    EXPECT_EQ(ReleaseLibraryLock(), 0);
    EXPECT_EQ(WindowState.LibraryLock.EventsCreated, 0);
    EXPECT_EQ(ReleaseLibraryLock(), 0); // nothing left to release
    EnterLibraryLock();                 // created again on first use
    EXPECT_EQ(WindowState.LibraryLock.EventsCreated, 1);
    LeaveLibraryLock();
}

} // namespace
