// The window's optional features when called (they are off in this system) and
// the network remnant, which nothing starts.
#include "Windows/VaWindowFeatures.h"
#include "../LogTestSupport.h"
#include "VaGraphics.h"
#include "VaNetwork.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaWindow.h"

#include "tests/platform/win32/Win32TestWindows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace VaVor;

TEST(WindowFeatures, OpaqueRunsOfARegionImage) {
    // 32-bit: a pixel is transparent when all its bytes are 0.
    const std::uint32_t wide[2][4] = {{0, 0x01, 0x01000000, 0}, {0x10, 0, 0, 0x20}};
    auto runs = FindOpaqueRuns(4, 2, wide, 16, 4);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].left, 1);
    EXPECT_EQ(runs[0].right, 3);
    EXPECT_EQ(runs[0].top, 0);
    EXPECT_EQ(runs[0].bottom, 1);
    EXPECT_EQ(runs[1].left, 0);
    EXPECT_EQ(runs[1].right, 1);
    EXPECT_EQ(runs[2].left, 3);
    EXPECT_EQ(runs[2].top, 1);
    // 24-bit: transparent when the first two bytes are both 0 or the third is 0.
    const unsigned char narrow[12] = {0, 0, 9, 1, 0, 9, 1, 1, 0, 0, 1, 1};
    runs = FindOpaqueRuns(4, 1, narrow, 12, 3);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].left, 1);
    EXPECT_EQ(runs[0].right, 2);
    EXPECT_EQ(runs[1].left, 3);
    EXPECT_EQ(runs[1].right, 4);
}

TEST(WindowFeatures, LayeredPixelsArePremultipliedAndKeyed) {
    struct Case {
        std::uint32_t in;
        int keep, premultiplied;
        std::uint32_t out;
    };
    const std::uint32_t key = 0xFF00FF;
    const Case cases[] = {
        {0x80FF8040, 0, 0, 0x807F4020}, {0xFFFF8040, 0, 0, 0xFFFF8040}, {0x00FF8040, 0, 0, 0},
        {0xFFFF00FF, 0, 0, 0},          {0xFFFF00FF, 1, 0, 0xFFFF00FF}, {0x80FF8040, 0, 1, 0x80FF8040},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LayeredAlphaPixel(c.in, key, c.keep, c.premultiplied), c.out) << c.in;
}

TEST(WindowFeatures, SwitchesTakeTheirAbsentPaths) {
    WinApiPreamble();
    // Removing a tool bar that never existed changes nothing; menus and regions have no functions here.
    EXPECT_EQ(SetupToolBarW(nullptr, 0, -1), 0);
    EXPECT_EQ(WindowFeatures.ToolBarInUse, 0);
    EXPECT_EQ(SetMenuEnabled(1), -1);
    EXPECT_EQ(WindowFeatures.MenuInUse, 0);
    EXPECT_EQ(SetWindowRegionImageW(u"missing.png"), -1);
    EXPECT_EQ(SetWindowRegionImageW(nullptr), 0);
    EXPECT_EQ(QueryMenuItemName(5, nullptr), -1);
    EXPECT_EQ(PushBackBufferToLayeredWindow(nullptr, nullptr, nullptr, 1, 0), -1);
}

// In exclusive full screen with software drawing the pointer within 60 pixels of the top counts
// as hovering over the (absent) menu; lower it does not. Window mode never counts.
TEST(WindowFeatures, MenuHoverFollowsThePointerNearTheTop) {
    WinApiPreamble();
    const int savedMode = WindowState.WindowMode;
    const int savedFit = GraphSys.FitMode, savedRequested = GraphSys.FitModeRequested;
    const int savedReady = GraphSys.HardwareReady;
    const RECT savedOrigin = GraphSys.DisplayOrigin;
    Win32::POINT savedCursor{};
    Win32::GetCursorPos(&savedCursor);
    WindowState.WindowMode = 0;
    GraphSys.FitMode = GraphSys.FitModeRequested = 2; // display positions are game positions
    GraphSys.HardwareReady = 0;
    GraphSys.DisplayOrigin = RECT{0, 0, 0, 0};
    struct Case {
        int y, hover;
    };
    for (const Case& c : {Case{10, 1}, Case{59, 1}, Case{60, 0}, Case{200, 0}}) {
        Win32::SetCursorPos(100, c.y);
        ASSERT_EQ(UpdateMenuAutoDisplay(), 0);
        EXPECT_EQ(WindowFeatures.MenuHoverCount, c.hover) << c.y;
    }
    WindowState.WindowMode = 1;
    Win32::SetCursorPos(100, 10);
    UpdateMenuAutoDisplay();
    EXPECT_EQ(WindowFeatures.MenuHoverCount, 0);
    WindowFeatures.MenuHoverCount = 0;
    Win32::SetCursorPos(savedCursor.x, savedCursor.y);
    GraphSys.DisplayOrigin = savedOrigin;
    GraphSys.HardwareReady = savedReady;
    GraphSys.FitMode = savedFit;
    GraphSys.FitModeRequested = savedRequested;
    WindowState.WindowMode = savedMode;
}

// Files dropped on the window (SDL's drop events) arrive as WM_DROPFILES while the window
// accepts drops, and their names are stored until cleared.
TEST(WindowFeatures, DroppedFilesAreStoredWhileAccepted) {
    WinApiPreamble();
    const std::string name = "ZolkDrop-" + std::to_string(getpid());
    const std::u16string className(name.begin(), name.end());
    ASSERT_TRUE(Win32Test::RegisterTestWindowClass(className.c_str()));
    Win32::HWND window = Win32::CreateWindowExW(0, className.c_str(), u"drop", Win32::WS_POPUP, 0, 0, 64, 48,
                                                nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    Win32::MSG message;
    while (Win32::PeekMessageW(&message, window, 0, 0, Win32::PM_REMOVE)) {
    }
    Win32::HWND savedWindow = WindowState.MainWindow;
    const int savedAccept = WindowState.DragAcceptEnabled;
    WindowState.MainWindow = window;

    // Refused while off (as in this system): nothing reaches the window.
    WindowState.DragAcceptEnabled = 0;
    ASSERT_EQ(ApplyDragAcceptFlag(), 0);
    Win32::detail::DropTakeFile(window, "/tmp/a.txt");
    Win32::detail::DropComplete(window);
    EXPECT_FALSE(
        Win32::PeekMessageW(&message, window, Win32::WM_DROPFILES, Win32::WM_DROPFILES, Win32::PM_REMOVE));

    WindowState.DragAcceptEnabled = 1;
    ASSERT_EQ(ApplyDragAcceptFlag(), 0);
    Win32::detail::DropTakeFile(window, "/tmp/a.txt");
    Win32::detail::DropTakeFile(window, "/tmp/\xc3\xa9t\xc3\xa9.png"); // été.png
    Win32::detail::DropComplete(window);
    ASSERT_TRUE(
        Win32::PeekMessageW(&message, window, Win32::WM_DROPFILES, Win32::WM_DROPFILES, Win32::PM_REMOVE));
    const auto drop = reinterpret_cast<Win32::HDROP>(message.wParam);
    EXPECT_EQ(Win32::DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0), 2u);
    ASSERT_EQ(StoreDroppedFiles(drop), 0);
    ASSERT_EQ(WindowFeatures.DroppedFileCount, 2);
    EXPECT_TRUE(std::u16string(WindowFeatures.DroppedFiles[0]) == u"/tmp/a.txt");
    EXPECT_TRUE(std::u16string(WindowFeatures.DroppedFiles[1]) == u"/tmp/\u00e9t\u00e9.png");
    // The drop is finished: its names are no longer offered.
    EXPECT_EQ(Win32::DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0), 0u);
    ASSERT_EQ(ClearDroppedFiles(), 0);
    EXPECT_EQ(WindowFeatures.DroppedFileCount, 0);

    WindowState.DragAcceptEnabled = savedAccept;
    WindowState.MainWindow = savedWindow;
    Win32::DestroyWindow(window);
    Win32::UnregisterClassW(className.c_str(), nullptr);
}

TEST(NetworkRemnant, IdleLayerRefusesAndEndsWithoutLogging) {
    VaVorTest::ScopedLogDirectory log;
    EXPECT_EQ(RecvSocket(1), -1);
    EXPECT_EQ(SendSocket(1), -1);
    EXPECT_EQ(AcceptNetWork(), -1);
    EXPECT_EQ(PumpNetworkWindowMessages(1), 0);
    EXPECT_EQ(ShutdownNetwork(), 0);
    EXPECT_EQ(log.ReadLog().find("ネットワーク"), std::string::npos);
    RING_BUFFER ring{nullptr, 8, 8, 0, 8};
    WrapRingBufferPositions(&ring);
    EXPECT_EQ(ring.ReadPosition, 0);
    EXPECT_EQ(ring.WritePosition, 0);
}

} // namespace
