// The main window on a real X display (CTest runs this suite under Xvfb with
// SDL's x11 driver): it opens, changes to full screen and back, and closes; the
// user resizes and maximises it (the test does what a window manager would).
// Under the dummy driver of the ordinary test run the suite skips itself.
#include "Windows/VaWindow.h"
#include "tests/Library/Main/Windows/RealDisplayTestSupport.h"

#include "../InputTestSupport.h"
#include "../LogTestSupport.h"
#include "Windows/VaSystemWin.h"
#include "platform/win32/Win32Gdi.h"
#include "tests/TestSupport/ScopedEnvironment.h"

#include <SDL.h>

#include <gtest/gtest.h>
#include <unistd.h>

#ifdef ZOLK_HAVE_X11
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace VaVor;
using RealDisplayTest::FindSdlWindow;
using RealDisplayTest::OnRealDisplay;

// The library's window state prepared for a window whose title is the name and the process id; the
// title.
std::string PrepareTitledWindowState(const std::string& name) {
    const std::string title = name + "-" + std::to_string(getpid());
    RealDisplayTest::PrepareWindowState(std::u16string(title.begin(), title.end()));
    return title;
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
    const std::string title = PrepareTitledWindowState("ZolkRealDisplay");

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

#ifdef ZOLK_HAVE_X11
// The window shut down and the library's window state cleared for the next test.
void ShutDownWindowState() {
    EXPECT_EQ(ShutdownWindow(), 0);
    ClearLibEnding();
    std::memset(static_cast<void*>(&WindowState), 0, offsetof(WINDOW_STATE, LibraryLock));
}

// Dispatches the window's messages until done() holds (at most about the seconds given).
template <class Done> bool PumpUntil(Done done, int seconds = 2) {
    for (int i = 0; i < seconds * 100; ++i) {
        Win32::MSG message{};
        while (Win32::PeekMessageW(&message, nullptr, 0, 0, Win32::PM_REMOVE))
            Win32::DispatchMessageW(&message);
        if (done()) return true;
        SDL_Delay(10);
    }
    return false;
}

std::vector<Win32::WPARAM> g_SystemCommands;
Win32::LRESULT RecordSystemCommands(Win32::HWND, Win32::UINT message, Win32::WPARAM wParam, Win32::LPARAM) {
    if (message == Win32::WM_SYSCOMMAND) g_SystemCommands.push_back(wParam);
    return 0;
}

// Dragging the right edge to a client width of 1000 fits the window to 1000 x 750 with rates of
// 1.5625; maximising scales the picture to the largest fitting size; restoring gives the dragged
// size back.
TEST(RealDisplayWindow, UserResizeFitsAndMaximiseScales) {
    if (!OnRealDisplay()) GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and a DISPLAY (run under Xvfb)";
    VaVorTest::ScopedLogDirectory log;
    const std::string title = PrepareTitledWindowState("ZolkRealResize");
    WindowState.StyleMode = 7;
    WindowState.Sizable = 1;
    WindowState.NoFitToWindow = 0;
    ASSERT_EQ(SetupWindowAndSystem(), 0);
    Win32::HWND window = QueryMainWindow();
    SetUserMessageHook(RecordSystemCommands);
    g_SystemCommands.clear();
    Settle();
    SDL_Window* shown = FindSdlWindow(title);
    ASSERT_NE(shown, nullptr);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_EQ(SDL_GetWindowWMInfo(shown, &info), SDL_TRUE) << SDL_GetError();
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
    Display* display = info.info.x11.display;
    const ::Window xWindow = info.info.x11.window;
    const auto sdlSize = [&] {
        int w = 0, h = 0;
        SDL_GetWindowSize(shown, &w, &h);
        return std::make_pair(w, h);
    };
    const auto clientSize = [&] {
        Win32::RECT client{};
        Win32::GetClientRect(window, &client);
        return std::make_pair(static_cast<int>(client.right), static_cast<int>(client.bottom));
    };
    ASSERT_EQ(sdlSize(), std::make_pair(640, 480));

    // The user drags the right edge.
    XResizeWindow(display, xWindow, 1000, 480);
    XSync(display, False);
    EXPECT_TRUE(PumpUntil([&] { return sdlSize() == std::make_pair(1000, 750); }))
        << sdlSize().first << " x " << sdlSize().second;
    EXPECT_EQ(clientSize(), std::make_pair(1000, 750));
    EXPECT_DOUBLE_EQ(WindowState.ExtendRateX, 1.5625);
    EXPECT_DOUBLE_EQ(WindowState.ExtendRateY, 1.5625);
    EXPECT_EQ(WindowState.WindowMaximized, 0);

    // A window manager maximises it to the whole screen.
    SDL_Rect bounds{};
    ASSERT_EQ(SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(shown), &bounds), 0);
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    Atom maximised[2] = {XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False),
                         XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False)};
    XMoveResizeWindow(display, xWindow, bounds.x, bounds.y, bounds.w, bounds.h);
    XChangeProperty(display, xWindow, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(maximised), 2);
    XSync(display, False);
    EXPECT_TRUE(PumpUntil([&] { return WindowState.WindowMaximized == 1; }));
    EXPECT_EQ(g_SystemCommands, (std::vector<Win32::WPARAM>{Win32::SC_MAXIMIZE}));
    const auto [cw, ch] = clientSize();
    EXPECT_EQ(std::make_pair(cw, ch), sdlSize());
    EXPECT_EQ(std::make_pair(cw, ch), std::make_pair(bounds.w, bounds.h));
    const double rate = std::min((cw - 1) / 640.0, (ch - 1) / 480.0);
    double rx = 0, ry = 0;
    EXPECT_DOUBLE_EQ(QueryWindowExtendRate(&rx, &ry), rate);
    EXPECT_DOUBLE_EQ(ry, rate);
    // The picture is centred: the client's centre is the game screen's centre.
    const int pictureLeft = (cw - static_cast<int>(640 * rate)) / 2;
    const int pictureTop = (ch - static_cast<int>(480 * rate)) / 2;
    int gameX = 0, gameY = 0;
    ConvertScreenToGamePos(WindowState.ClientScreenRect.left + pictureLeft + static_cast<int>(320 * rate) + 1,
                           WindowState.ClientScreenRect.top + pictureTop + static_cast<int>(240 * rate) + 1,
                           &gameX, &gameY);
    EXPECT_EQ(gameX, 320);
    EXPECT_EQ(gameY, 240);

    // The window manager restores it: the dragged size comes back.
    XDeleteProperty(display, xWindow, state);
    XSync(display, False);
    EXPECT_TRUE(PumpUntil([&] { return WindowState.WindowMaximized == 0; }));
    EXPECT_TRUE(PumpUntil([&] { return sdlSize() == std::make_pair(1000, 750); }))
        << sdlSize().first << " x " << sdlSize().second;
    EXPECT_EQ(g_SystemCommands, (std::vector<Win32::WPARAM>{Win32::SC_MAXIMIZE, Win32::SC_RESTORE}));

    SetUserMessageHook(nullptr);
    ShutDownWindowState();
}

// A window manager holds back the main window's map (for 30 s here, as a manager that is busy,
// stopped or has lost the request would): the window's set-up goes on within seconds without it,
// other threads reach the window system meanwhile, and once the manager is gone the window is
// mapped and shown.
TEST(RealDisplayWindow, SetUpGoesOnWhileTheManagerHoldsTheWindowBack) {
    if (!OnRealDisplay()) GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and a DISPLAY (run under Xvfb)";
    VaVorTest::ScopedLogDirectory log;
    const std::string title = PrepareTitledWindowState("ZolkHeldBack");
    auto manager = std::make_unique<RealDisplayTest::HoldingWindowManager>(30);
    ASSERT_TRUE(manager->Valid()) << "another window manager runs on the display";
    using Clock = std::chrono::steady_clock;
    const auto secondsSince = [](Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    // Once the map was asked for, another thread takes the window system's lock.
    std::atomic<double> lockSeconds{-1};
    std::thread other([&] {
        if (!manager->AwaitRequest(60)) return;
        const Clock::time_point asked = Clock::now();
        Win32::GetForegroundWindow();
        lockSeconds = secondsSince(asked);
    });
    const Clock::time_point start = Clock::now();
    const int setUp = SetupWindowAndSystem();
    const double setUpSeconds = secondsSince(start);
    other.join();
    ASSERT_EQ(setUp, 0);
    EXPECT_LT(setUpSeconds, 20.0);
    EXPECT_GE(lockSeconds, 0.0);
    EXPECT_LT(lockSeconds, 10.0);
    SDL_Window* shown = FindSdlWindow(title);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(SDL_GetWindowFlags(shown) & SDL_WINDOW_SHOWN, 0u) << "the manager has not mapped it";
    // Asked again while no manager took the window.
    EXPECT_GE(manager->Requests(), 2);

    manager.reset();
    EXPECT_TRUE(PumpUntil([&] { return (SDL_GetWindowFlags(shown) & SDL_WINDOW_SHOWN) != 0; }, 10));
    ShutDownWindowState();
}

// A shown window gets its first picture through SDL's GL renderer, which makes the window anew and
// shows the new one, while a window manager holds back every map (for 30 s, as a stopped or busy
// one would): the present goes on without the manager, and once it is gone the window shows in its
// place and size, with the picture.
TEST(RealDisplayWindow, AFirstPresentThroughGlGoesOnWhileTheManagerHoldsTheWindowBack) {
    if (!OnRealDisplay()) GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and a DISPLAY (run under Xvfb)";
    VaVorTest::ScopedLogDirectory log;
    const std::string title = PrepareTitledWindowState("ZolkGlPresent");
    ASSERT_EQ(SetupWindowAndSystem(), 0);
    Settle();
    SDL_Window* shown = FindSdlWindow(title);
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(SDL_GetWindowFlags(shown) & SDL_WINDOW_SHOWN, 0u);
    SDL_Rect before{}, after{};
    SDL_GetWindowPosition(shown, &before.x, &before.y);
    SDL_GetWindowSize(shown, &before.w, &before.h);
    const TestSupport::ScopedEnvironment renderer("SDL_RENDER_DRIVER", "opengl");
    auto manager = std::make_unique<RealDisplayTest::HoldingWindowManager>(30);
    ASSERT_TRUE(manager->Valid()) << "another window manager runs on the display";
    // A picture of 4 x 4 grey pixels drawn into the window.
    Win32::BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 4;
    info.bmiHeader.biHeight = -4;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    const std::vector<std::uint32_t> grey(16, 0x808080u);
    const auto start = std::chrono::steady_clock::now();
    Win32::HDC dc = Win32::GetDC(QueryMainWindow());
    Win32::SetDIBitsToDevice(dc, 0, 0, 4, 4, 0, 0, 0, 4, grey.data(), &info, Win32::DIB_RGB_COLORS);
    Win32::ReleaseDC(QueryMainWindow(), dc);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 20.0);
    EXPECT_NE(SDL_GetWindowFlags(shown) & SDL_WINDOW_OPENGL, 0u) << "SDL made the window anew for GL";
    manager.reset();
    EXPECT_TRUE(PumpUntil([&] { return (SDL_GetWindowFlags(shown) & SDL_WINDOW_SHOWN) != 0; }, 10));
    SDL_GetWindowPosition(shown, &after.x, &after.y);
    SDL_GetWindowSize(shown, &after.w, &after.h);
    EXPECT_TRUE(before.x == after.x && before.y == after.y && before.w == after.w && before.h == after.h)
        << "from " << before.x << "," << before.y << " " << before.w << "x" << before.h << " to " << after.x
        << "," << after.y << " " << after.w << "x" << after.h;
    EXPECT_TRUE(PumpUntil([&] {
        const std::vector<std::uint32_t> pixels = RealDisplayTest::ReadX11WindowPixels(shown, 1, 1);
        return !pixels.empty() && pixels[0] == 0x808080u;
    })) << "the window shows its picture";
    ShutDownWindowState();
}

// A framed window (style mode 7) set up and shown, titled after the name: its SDL window, its X window
// and a connection of the test's own to the display, through which the test plays the window manager.
void SetUpFramedWindow(const std::string& name, SDL_Window*& shown, ::Window& xWindow, Display*& manager) {
    const std::string title = PrepareTitledWindowState(name);
    WindowState.StyleMode = 7;
    ASSERT_EQ(SetupWindowAndSystem(), 0);
    Settle();
    shown = FindSdlWindow(title);
    xWindow = RealDisplayTest::X11WindowOf(shown);
    ASSERT_NE(xWindow, 0u);
    manager = XOpenDisplay(nullptr);
    ASSERT_NE(manager, nullptr);
}

// The frame of a shown window changes while a window manager keeps the window from view (here it
// unmaps it, as on minimising, before SDL has heard of it; and maps it again after 15 s at the
// latest): the change waits for the window to be viewable again, not the program.
TEST(RealDisplayWindow, AFrameChangeWaitsForAWindowKeptFromView) {
    if (!OnRealDisplay()) GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and a DISPLAY (run under Xvfb)";
    VaVorTest::ScopedLogDirectory log;
    SDL_Window* shown = nullptr;
    ::Window xWindow = 0;
    Display* manager = nullptr;
    ASSERT_NO_FATAL_FAILURE(SetUpFramedWindow("ZolkKeptFromView", shown, xWindow, manager));
    XUnmapWindow(manager, xWindow);
    XSync(manager, False);
    std::mutex mutex;
    std::condition_variable wake;
    bool release = false;
    std::thread mapLater([&] {
        std::unique_lock lock(mutex);
        wake.wait_for(lock, std::chrono::seconds(15), [&] { return release; });
        XMapWindow(manager, xWindow);
        XSync(manager, False);
    });
    const auto start = std::chrono::steady_clock::now();
    SelectWindowStyle(2);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    wake.notify_one();
    mapLater.join();
    XCloseDisplay(manager);
    EXPECT_LT(seconds, 10.0);
    EXPECT_TRUE(PumpUntil([&] { return (SDL_GetWindowFlags(shown) & SDL_WINDOW_BORDERLESS) != 0; }));
    ShutDownWindowState();
}

// Frame extents as a window manager reports them (left, right, top, bottom).
void ReportFrame(Display* manager, ::Window window, long left, long right, long top, long bottom) {
    long extents[4] = {left, right, top, bottom};
    XChangeProperty(manager, window, XInternAtom(manager, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(extents), 4);
    XSync(manager, False);
}

// A window manager busy for longer than the program waits reports the removed frame late (here the
// test plays the manager's reports): the window, placed meanwhile by the frame it had, is placed
// again once the new frame is reported, its client area where the program put it.
TEST(RealDisplayWindow, AWindowIsPlacedAgainWhenItsNewFrameIsReportedLate) {
    if (!OnRealDisplay()) GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and a DISPLAY (run under Xvfb)";
    VaVorTest::ScopedLogDirectory log;
    SDL_Window* shown = nullptr;
    ::Window xWindow = 0;
    Display* manager = nullptr;
    ASSERT_NO_FATAL_FAILURE(SetUpFramedWindow("ZolkLateFrame", shown, xWindow, manager));
    const auto frameTop = [&] {
        int top = 0;
        SDL_GetWindowBordersSize(shown, &top, nullptr, nullptr, nullptr);
        return top;
    };
    ReportFrame(manager, xWindow, 4, 4, 23, 4);
    EXPECT_TRUE(PumpUntil([&] { return frameTop() == 23; }));

    SelectWindowStyle(2);
    Win32::POINT client{0, 0};
    Win32::ClientToScreen(QueryMainWindow(), &client);
    ReportFrame(manager, xWindow, 0, 0, 0, 0);
    const auto placed = [&] {
        XWindowAttributes attributes{};
        XGetWindowAttributes(manager, xWindow, &attributes);
        return attributes.x == client.x && attributes.y == client.y;
    };
    EXPECT_TRUE(PumpUntil(placed));
    Win32::POINT now{0, 0};
    Win32::ClientToScreen(QueryMainWindow(), &now);
    EXPECT_EQ(now.x, client.x);
    EXPECT_EQ(now.y, client.y);
    XCloseDisplay(manager);
    ShutDownWindowState();
}

// What xprop reads of the window's name properties, in a UTF-8 locale.
std::string NameProperties(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return {};
    XSync(info.info.x11.display, False);
    const std::string command =
        "LC_ALL=C.UTF-8 xprop -id " + std::to_string(info.info.x11.window) + " WM_NAME _NET_WM_NAME 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
        pclose(pipe);
    }
    return output;
}

// The caption is UTF-8 text: both name properties hold it typed as UTF-8, whether it was the
// window's first caption or one changed later, so that tools that read WM_NAME show it.
TEST(RealDisplayWindow, CaptionIsTypedAsUtf8InBothNameProperties) {
    if (!OnRealDisplay()) GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and a DISPLAY (run under Xvfb)";
    VaVorTest::ScopedLogDirectory log;
    const std::string pid = std::to_string(getpid());
    const std::string first = "起動中です Zolk-" + pid;
    const std::u16string caption = u"起動中です Zolk-" + std::u16string(pid.begin(), pid.end());
    RealDisplayTest::PrepareWindowState(caption);
    ASSERT_EQ(SetupWindowAndSystem(), 0);
    Settle();
    SDL_Window* shown = FindSdlWindow(first);
    ASSERT_NE(shown, nullptr);
    const std::string later = "FPS[描画60]ﾏｳｽX1 Y2";
    for (const std::string& title : {first, later}) {
        SCOPED_TRACE(title);
        if (title == later) Win32::SetWindowTextW(QueryMainWindow(), u"FPS[描画60]ﾏｳｽX1 Y2");
        EXPECT_EQ(NameProperties(shown), "WM_NAME(UTF8_STRING) = \"" + title +
                                             "\"\n_NET_WM_NAME(UTF8_STRING) = \"" + title + "\"\n");
    }
    ShutDownWindowState();
}
#endif

} // namespace
