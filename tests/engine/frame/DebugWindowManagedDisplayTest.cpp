// The test-play debug window under a window manager (CTest runs this suite under Xvfb with openbox and
// SDL's x11 driver): a click on its save button while the game window is active saves the log at
// once, as a click on an inactive window does on the desktop the games were made for. Under the
// dummy driver of the ordinary test run the suite skips itself.
#include "engine/frame/ErrorReporter.h"
#include "platform/win32/Win32Dialog.h"
#include "platform/win32/Win32Objects.h"
#include "tests/Library/Main/LogTestSupport.h"
#include "tests/Library/Main/Windows/RealDisplayTestSupport.h"

#include "Windows/VaWindow.h"
#include "world/RuntimeState.h"

#include "tests/TestSupport/FileContents.h"
#include "tests/platform/win32/Win32TestWindows.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#ifdef ZOLK_HAVE_X11
namespace {

using namespace Win32;

// The X window that shows a library window.
unsigned long XWindowOf(HWND window) {
    return RealDisplayTest::X11WindowOf(Win32::detail::SdlWindowOf(window));
}

bool HasInputFocus(HWND window) {
    SDL_Window* shown = Win32::detail::SdlWindowOf(window);
    return shown != nullptr && (SDL_GetWindowFlags(shown) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

// Dispatches the windows' messages for up to the given milliseconds, until done says so.
template <typename Done> void PumpUntil(int milliseconds, Done done) {
    MSG message;
    for (int elapsed = 0; elapsed < milliseconds && !done(); elapsed += 10) {
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        SDL_Delay(10);
    }
}

class RealDisplayDebugWindow : public testing::Test {
protected:
    void SetUp() override {
        if (!RealDisplayTest::OnRealDisplay())
            GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and a DISPLAY (run under Xvfb)";
        if (!RealDisplayTest::WindowManagerRuns()) GTEST_SKIP() << "needs a window manager on the display";
        if (std::system("command -v xdotool > /dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
        // The saved log is opened with the desktop's handler: here one that opens nothing.
        const std::filesystem::path handler = folder_.Path() / "xdg-open";
        std::ofstream(handler) << "#!/bin/sh\nexit 0\n";
        std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        savedPath_ = path != nullptr ? path : "";
        setenv("PATH", (folder_.Path().string() + ":" + savedPath_).c_str(), 1);
        pathSet_ = true;
        g_RuntimeState.SceneIndex = 0; // the report of the save shows no box

        Win32Test::RegisterTestWindowClass(u"ZolkDebugWindowGame");
        game_ = CreateWindowExW(0, u"ZolkDebugWindowGame", u"game", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE,
                                40, 40, 320, 240, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(game_, nullptr);
        savedMain_ = VaVor::WindowState.MainWindow;
        VaVor::WindowState.MainWindow = game_;
    }
    void TearDown() override {
        if (pathSet_) setenv("PATH", savedPath_.c_str(), 1);
        if (game_ == nullptr) return;
        CloseDebugTextWindow();
        g_DebugLogText.clear();
        VaVor::WindowState.MainWindow = savedMain_;
        DestroyWindow(game_);
        UnregisterClassW(u"ZolkDebugWindowGame", nullptr);
    }

    VaVorTest::ScopedLogDirectory folder_;
    std::string savedPath_;
    bool pathSet_ = false;
    HWND game_ = nullptr;
    HWND savedMain_ = nullptr;
};

TEST_F(RealDisplayDebugWindow, TheFirstClickOnTheSaveButtonSavesWhileTheGameWindowIsActive) {
    ASSERT_EQ(OpenDebugTextWindow(nullptr), 0);
    const HWND debug = DebugTextWindow();
    ASSERT_NE(debug, nullptr);
    g_DebugLogText = "first line\r\n";
    RefreshDebugTextWindow();
    PumpUntil(500, [] { return false; });

    // The game window is the active one (the manager activates it as the player would have it).
    const std::string activate = "timeout 5 xdotool windowactivate " + std::to_string(XWindowOf(game_));
    for (int attempt = 0; attempt < 10 && !HasInputFocus(game_); ++attempt) {
        ASSERT_EQ(std::system(activate.c_str()), 0);
        PumpUntil(500, [&] { return HasInputFocus(game_); });
    }
    ASSERT_TRUE(HasInputFocus(game_));
    ASSERT_FALSE(HasInputFocus(debug));

    // One click on the button's centre, on the screen.
    RECT button{};
    ASSERT_TRUE(Win32::detail::DialogControlRect(debug, 1005, &button));
    POINT centre{(button.left + button.right) / 2, (button.top + button.bottom) / 2};
    ASSERT_TRUE(ClientToScreen(debug, &centre));
    const std::string click = "timeout 5 xdotool mousemove --sync " + std::to_string(centre.x) + " " +
                              std::to_string(centre.y) + " click 1";
    ASSERT_EQ(std::system(click.c_str()), 0);
    const std::filesystem::path saved = folder_.Path() / "DebugLog.txt";
    PumpUntil(3000, [&] { return std::filesystem::exists(saved); });
    EXPECT_TRUE(std::filesystem::exists(saved)) << "the click only activated the debug window";
    EXPECT_EQ(TestSupport::ReadText(saved), "first line\r\n");
}

} // namespace
#endif
