// The main window under a real window manager (CTest runs this suite under Xvfb with openbox and
// SDL's x11 driver): the manager answers the window's own changes of frame, size and position
// asynchronously. Maximising as the player's window-size and full-screen keys do reaches the
// maximised, frameless state at once, and a wide resize keeps the window on its display. Under
// the dummy driver of the ordinary test run the suite skips itself.
#include "Windows/VaWindow.h"
#include "tests/Library/Main/Windows/RealDisplayTestSupport.h"

#include "../LogTestSupport.h"
#include "Windows/VaSystemWin.h"

#include <SDL.h>

#include <gtest/gtest.h>
#include <unistd.h>

#ifdef ZOLK_HAVE_X11
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#ifdef ZOLK_HAVE_X11
namespace {

using namespace VaVor;
using RealDisplayTest::FindSdlWindow;
using RealDisplayTest::OnRealDisplay;
using RealDisplayTest::WindowManagerRuns;

// Dispatches the window's messages for about the given milliseconds, so that the manager's
// answers to the last changes arrive.
void PumpWindowMessagesFor(int milliseconds) {
    for (int elapsed = 0; elapsed < milliseconds; elapsed += 10) {
        Win32::MSG message{};
        while (Win32::PeekMessageW(&message, nullptr, 0, 0, Win32::PM_REMOVE))
            Win32::DispatchMessageW(&message);
        SDL_Delay(10);
    }
}

// True once SDL shows the window and knows the manager's frame around it.
bool ShownWithFrame(SDL_Window* shown) {
    int top = 0;
    return (SDL_GetWindowFlags(shown) & SDL_WINDOW_SHOWN) != 0 &&
           SDL_GetWindowBordersSize(shown, &top, nullptr, nullptr, nullptr) == 0 && top > 0;
}

std::vector<Win32::WPARAM> g_ManagedSystemCommands;
Win32::LRESULT RecordManagedSystemCommands(Win32::HWND, Win32::UINT message, Win32::WPARAM wParam,
                                           Win32::LPARAM) {
    if (message == Win32::WM_SYSCOMMAND) g_ManagedSystemCommands.push_back(wParam & 0xFFF0);
    return 0;
}

class RealDisplayManagedWindow : public testing::Test {
protected:
    void SetUp() override {
        if (!OnRealDisplay()) GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and a DISPLAY (run under Xvfb)";
        if (!WindowManagerRuns()) GTEST_SKIP() << "needs a window manager on the display";
        title_ = "ZolkManaged-" + std::to_string(getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name();
        RealDisplayTest::PrepareWindowState(std::u16string(title_.begin(), title_.end()));
        WindowState.StyleMode = 7;
        WindowState.Sizable = 1;
        WindowState.NoFitToWindow = 0;
        ASSERT_EQ(SetupWindowAndSystem(), 0);
        window_ = QueryMainWindow();
        SetUserMessageHook(RecordManagedSystemCommands);
        g_ManagedSystemCommands.clear();
        shown_ = FindSdlWindow(title_);
        ASSERT_NE(shown_, nullptr);
        // The set-up does not wait long for a busy manager to map and frame the window: the test
        // does (20 s at most), and lets the manager's answers to the first sizes arrive.
        for (int elapsed = 0; elapsed < 20000 && !ShownWithFrame(shown_); elapsed += 10)
            PumpWindowMessagesFor(10);
        ASSERT_TRUE(ShownWithFrame(shown_));
        PumpWindowMessagesFor(500);
        ASSERT_EQ(SDL_GetDisplayUsableBounds(SDL_GetWindowDisplayIndex(shown_), &usable_), 0);
    }
    void TearDown() override {
        if (window_ == nullptr) return;
        SetUserMessageHook(nullptr);
        ShutdownWindow();
        ClearLibEnding();
        std::memset(static_cast<void*>(&WindowState), 0, offsetof(WINDOW_STATE, LibraryLock));
    }

    VaVorTest::ScopedLogDirectory log_;
    std::string title_;
    Win32::HWND window_ = nullptr;
    SDL_Window* shown_ = nullptr;
    SDL_Rect usable_{};
};

// What the window-size key (F4) and Shift+F11 do when the next scale does not fit: style 2 (no
// frame) and a maximise. One press reaches the frameless window filling the usable area, and it
// stays there; the next press brings back the framed window of the game's size.
TEST_F(RealDisplayManagedWindow, MaximisingWithoutAFrameTakesOnePress) {
    SelectWindowStyle(2);
    Win32::SendMessageW(window_, Win32::WM_SYSCOMMAND, Win32::SC_MAXIMIZE, 0);
    PumpWindowMessagesFor(1500);
    EXPECT_EQ(WindowState.WindowMaximized, 1);
    EXPECT_NE(SDL_GetWindowFlags(shown_) & SDL_WINDOW_BORDERLESS, 0u);
    int x = 0, y = 0, width = 0, height = 0;
    SDL_GetWindowPosition(shown_, &x, &y);
    SDL_GetWindowSize(shown_, &width, &height);
    EXPECT_EQ(x, usable_.x);
    EXPECT_EQ(y, usable_.y);
    EXPECT_EQ(width, usable_.w);
    EXPECT_EQ(height, usable_.h);
    EXPECT_EQ(g_ManagedSystemCommands, (std::vector<Win32::WPARAM>{Win32::SC_MAXIMIZE}));

    // The next press restores the window and sets scale 1 again.
    Win32::SendMessageW(window_, Win32::WM_SYSCOMMAND, Win32::SC_RESTORE, 0);
    for (const double rate : {1.001, 1.0}) {
        SelectWindowStyle(7);
        SetWindowScaleRates(rate, -1.0);
    }
    PumpWindowMessagesFor(1500);
    EXPECT_EQ(WindowState.WindowMaximized, 0);
    EXPECT_EQ(SDL_GetWindowFlags(shown_) & SDL_WINDOW_BORDERLESS, 0u);
    SDL_GetWindowSize(shown_, &width, &height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
}

// The user (here the test, through the manager) makes the window 1000 x 400: it fits to
// 1000 x 750 at the game's aspect, and moves up rather than reach past the bottom of the display.
TEST_F(RealDisplayManagedWindow, AWideResizeKeepsTheWindowOnItsDisplay) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_EQ(SDL_GetWindowWMInfo(shown_, &info), SDL_TRUE) << SDL_GetError();
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
    // Low on the display, so that the fitted height would reach past its bottom.
    int x = 0, y = 0;
    SDL_GetWindowPosition(shown_, &x, &y);
    SDL_SetWindowPosition(shown_, x, usable_.y + usable_.h - 500);
    PumpWindowMessagesFor(500);
    XResizeWindow(info.info.x11.display, info.info.x11.window, 1000, 400);
    XSync(info.info.x11.display, False);
    PumpWindowMessagesFor(1500);
    int width = 0, height = 0, top = 0;
    SDL_GetWindowSize(shown_, &width, &height);
    SDL_GetWindowPosition(shown_, &x, &y);
    SDL_GetWindowBordersSize(shown_, &top, nullptr, nullptr, nullptr);
    EXPECT_EQ(width, 1000);
    EXPECT_EQ(height, 750);
    EXPECT_LE(y + height, usable_.y + usable_.h);
    EXPECT_GE(y - top, usable_.y);
    EXPECT_GE(x, usable_.x);
    EXPECT_LE(x + width, usable_.x + usable_.w);
}

// Where the display shows the window's client area (SDL keeps the place it last asked for).
Win32::POINT ClientOnDisplay(SDL_Window* shown) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    Win32::POINT place{-1, -1};
    if (!SDL_GetWindowWMInfo(shown, &info) || info.subsystem != SDL_SYSWM_X11) return place;
    Window child = 0;
    XTranslateCoordinates(info.info.x11.display, info.info.x11.window,
                          DefaultRootWindow(info.info.x11.display), 0, 0, &place.x, &place.y, &child);
    return place;
}

// A move by exactly the frame's extents, as from the centre of the display back to where the
// manager first put the window (the frame added to the place asked for): the request names the
// place the client has already, which the manager takes for no move; the window gets there all
// the same.
TEST_F(RealDisplayManagedWindow, AMoveByExactlyTheFrameReachesItsPlace) {
    int top = 0, left = 0;
    ASSERT_EQ(SDL_GetWindowBordersSize(shown_, &top, &left, nullptr, nullptr), 0);
    ASSERT_GT(top, 0);
    const Win32::POINT before = ClientOnDisplay(shown_);
    Win32::RECT rect{};
    ASSERT_TRUE(Win32::GetWindowRect(window_, &rect));
    Win32::SetWindowPos(window_, nullptr, rect.left + left, rect.top + top, 0, 0,
                        Win32::SWP_NOSIZE | Win32::SWP_NOZORDER);
    PumpWindowMessagesFor(500);
    const Win32::POINT after = ClientOnDisplay(shown_);
    EXPECT_EQ(after.x, before.x + left);
    EXPECT_EQ(after.y, before.y + top);
}

} // namespace
#endif
