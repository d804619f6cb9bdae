// The main window on a real X display (CTest runs this suite under Xvfb with
// SDL's x11 driver): it opens, changes to full screen and back, and closes.
// Under the dummy driver of the ordinary test run the suite skips itself.
#include "Windows/VaWindow.h"

#include "../InputTestSupport.h"
#include "../LogTestSupport.h"
#include "Windows/VaSystemWin.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace VaVor;

bool OnRealDisplay() {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    return driver != nullptr && std::strcmp(driver, "x11") == 0 && std::getenv("DISPLAY") != nullptr;
}

// The SDL window that shows the window titled title, or null.
SDL_Window* FindSdlWindow(const std::string& title) {
    for (Uint32 id = 1; id < 256; ++id) {
        SDL_Window* window = SDL_GetWindowFromID(id);
        if (window != nullptr && title == SDL_GetWindowTitle(window)) return window;
    }
    return nullptr;
}

// Lets the X server and SDL settle the last size, position and border changes.
void Settle() {
    for (int i = 0; i < 20; ++i) {
        SDL_PumpEvents();
        SDL_Delay(10);
    }
}

TEST(RealDisplayWindow, OpensSwitchesToFullScreenAndBackAndCloses) {
    if (!OnRealDisplay()) GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and a DISPLAY (run under Xvfb)";
    VaVorTest::ScopedLogDirectory log;
    std::memset(static_cast<void*>(&WindowState), 0, offsetof(WINDOW_STATE, LibraryLock));
    const std::string title = "ZolkRealDisplay-" + std::to_string(getpid());
    const std::u16string wide(title.begin(), title.end());
    std::memcpy(WindowState.WindowTitle, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    WindowState.WindowTitleSet = 1;
    WindowState.WindowMode = 1;
    WindowState.RatesSet = 1;
    WindowState.ExtendRateX = WindowState.ExtendRateY = 1.0;

    ASSERT_EQ(SetupWindowAndSystem(), 0);
    Win32::HWND window = QueryMainWindow();
    ASSERT_NE(window, nullptr);
    Settle();
    SDL_Window* shown = FindSdlWindow(title);
    ASSERT_NE(shown, nullptr) << "no SDL window carries the caption";
    EXPECT_EQ(SDL_GetWindowFlags(shown) & SDL_WINDOW_SHOWN, static_cast<Uint32>(SDL_WINDOW_SHOWN));
    EXPECT_EQ(SDL_GetWindowFlags(shown) & SDL_WINDOW_BORDERLESS, 0u);
    int width = 0, height = 0;
    SDL_GetWindowSize(shown, &width, &height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);

    // Full screen: a borderless window at the display's origin covering the display (the
    // full-screen fit mode 0 keeps the desktop's mode; the present fits the screen into it).
    ASSERT_EQ(ChangeWindowMode(0), 0);
    EXPECT_EQ(WindowState.WindowMode, 0);
    Settle();
    SDL_Rect display{};
    ASSERT_EQ(SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(shown), &display), 0);
    EXPECT_NE(SDL_GetWindowFlags(shown) & SDL_WINDOW_BORDERLESS, 0u);
    SDL_GetWindowSize(shown, &width, &height);
    EXPECT_EQ(width, display.w);
    EXPECT_EQ(height, display.h);
    int x = -1, y = -1;
    SDL_GetWindowPosition(shown, &x, &y);
    EXPECT_EQ(x, display.x);
    EXPECT_EQ(y, display.y);

    // Back to a framed window of the game's size.
    ASSERT_EQ(ChangeWindowMode(1), 0);
    EXPECT_EQ(WindowState.WindowMode, 1);
    Settle();
    EXPECT_EQ(SDL_GetWindowFlags(shown) & SDL_WINDOW_BORDERLESS, 0u);
    SDL_GetWindowSize(shown, &width, &height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);

    EXPECT_EQ(ShutdownWindow(), 0);
    EXPECT_EQ(QueryMainWindow(), nullptr);
    EXPECT_EQ(FindSdlWindow(title), nullptr);
    ClearLibEnding();
    VaVorTest::ContainsInOrder(log.ReadLog(),
                               {"ウインドウの作成に成功しました", "ウインドウを表示します",
                                "ウインドウを閉じようとしています", "ソフトを終了する準備が整いました"});
    std::memset(static_cast<void*>(&WindowState), 0, offsetof(WINDOW_STATE, LibraryLock));
}

} // namespace
