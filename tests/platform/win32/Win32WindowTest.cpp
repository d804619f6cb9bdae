// Window stand-ins: classes, frames, rectangles and their messages, the
// per-thread queues with posted, sent and quit messages, displays and the
// system queries of the window layer.
#include "platform/win32/Win32Window.h"

#include "platform/input/InputScript.h"
#include "platform/win32/Win32WindowSystem.h"

#include "../input/InputScriptSupport.h"

#include "tests/platform/win32/Win32TestWindows.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Win32;

struct Seen {
    UINT Message;
    WPARAM WParam;
    LPARAM LParam;
};
// The window procedure is a plain function that gets no fixture, so it finds the running test's
// list here. Being per thread, it is null on other threads: a message run there leaves no record,
// which the cross-thread test relies on.
thread_local std::vector<Seen>* Recorder = nullptr;

// Records the message before handling it, so even one that the default procedure ignores is seen.
// WM_USER + 1 answers with twice its wParam, which shows a sender that this procedure really ran:
// 21 gives 42.
LRESULT RecordingWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (Recorder) Recorder->push_back({message, wParam, lParam});
    if (message == WM_USER + 1) return static_cast<LRESULT>(wParam * 2);
    return DefWindowProcW(window, message, wParam, lParam);
}

class Win32WindowTest : public ::testing::Test {
protected:
    // The process id and the test's name go into the class name, so lookups by class do not meet a
    // window of another test or of a second run at the same time.
    void SetUp() override {
        const std::string text = "ZolkPlatformWindow-" + std::to_string(getpid()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        className_.assign(text.begin(), text.end());
        ASSERT_TRUE(Win32Test::RegisterTestWindowClass(className_.c_str(), RecordingWindowProcedure));
        Recorder = &seen_;
    }
    // The order matters. Recording stops first, as destroying windows sends messages; the windows
    // go before their class, because a class in use cannot be unregistered; the queue is emptied
    // last, so that nothing is left for the next test.
    void TearDown() override {
        Recorder = nullptr;
        for (HWND window : windows_)
            if (IsWindow(window)) DestroyWindow(window);
        UnregisterClassW(className_.c_str(), nullptr);
        // Dispatched, as a message loop does: a paint message of a window left by an earlier test
        // comes back until its window procedure paints it.
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    // The position and size are those of the outer rectangle, frame included. The handle is noted
    // even when it is null; TearDown passes each one through IsWindow, so null or destroyed
    // windows do no harm there.
    HWND Create(DWORD style, int x, int y, int width, int height) {
        HWND window = CreateWindowExW(0, className_.c_str(), u"title", style, x, y, width, height, nullptr,
                                      nullptr, nullptr, nullptr);
        windows_.push_back(window);
        return window;
    }
    // Tells whether the message came since the list was last cleared, not when or how often. Tests
    // that care about order look at seen_ directly.
    bool SawMessage(UINT message) const {
        for (const Seen& s : seen_)
            if (s.Message == message) return true;
        return false;
    }

    std::u16string className_;
    std::vector<Seen> seen_;
    std::vector<HWND> windows_;
};

TEST(Win32WindowFrames, AdjustWindowRectExAddsTheFrameOfTheStyle) {
    struct Case {
        const char* Name;
        DWORD Style;
        DWORD ExStyle;
        BOOL Menu;
        RECT Expected;
    };
    // The expected rectangles grow outward from 640 by 480. A caption adds 3 at the sides and 3 +
    // 23 = 26 on top; a sizable frame has 8 in place of 3, so 8 + 23 = 31. A tool window's caption
    // is 17 high (3 + 17 = 20), and a menu adds 19 (26 + 19 = 45). A popup without a caption gets
    // no frame.
    const Case cases[] = {
        {"popup", WS_POPUP | WS_SYSMENU, 0, FALSE, {0, 0, 640, 480}},
        {"caption", WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_WINDOWEDGE, FALSE, {-3, -26, 643, 483}},
        {"sizable caption", WS_POPUP | WS_CAPTION | WS_THICKFRAME, 0, FALSE, {-8, -31, 648, 488}},
        {"tool window", WS_POPUP | WS_CAPTION, WS_EX_TOOLWINDOW, FALSE, {-3, -20, 643, 483}},
        {"menu", WS_POPUP | WS_CAPTION, 0, TRUE, {-3, -45, 643, 483}},
    };
    for (const Case& c : cases) {
        // Made anew for each case, since the call changes the rectangle in place.
        RECT rect{0, 0, 640, 480};
        ASSERT_TRUE(AdjustWindowRectEx(&rect, c.Style, c.Menu, c.ExStyle));
        EXPECT_EQ(rect.left, c.Expected.left) << c.Name;
        EXPECT_EQ(rect.top, c.Expected.top) << c.Name;
        EXPECT_EQ(rect.right, c.Expected.right) << c.Name;
        EXPECT_EQ(rect.bottom, c.Expected.bottom) << c.Name;
    }
    EXPECT_FALSE(AdjustWindowRectEx(nullptr, 0, FALSE, 0));
}

TEST(Win32CursorClip, TheClipIsKeptUntilTheCursorIsFreed) {
    RECT area{10, 20, 650, 500};
    EXPECT_TRUE(ClipCursor(&area));
    RECT read{};
    EXPECT_TRUE(GetClipCursor(&read));
    EXPECT_EQ(read.left, 10);
    EXPECT_EQ(read.bottom, 500);
    // Null lifts the clip. From then on the query fails instead of reporting some wider area.
    EXPECT_TRUE(ClipCursor(nullptr));
    EXPECT_FALSE(GetClipCursor(&read));
}

TEST_F(Win32WindowTest, ClassesAreFoundWithoutRegardToCaseAndCannotGoWhileInUse) {
    WNDCLASSEXW again{};
    again.cbSize = sizeof again;
    again.lpfnWndProc = RecordingWindowProcedure;
    again.lpszClassName = className_.c_str();
    EXPECT_EQ(RegisterClassExW(&again), 0); // already registered
    HWND window = Create(WS_POPUP, 0, 0, 10, 10);
    ASSERT_NE(window, nullptr);
    std::u16string upper = className_;
    // Upper-cases the ASCII letters by hand; 32 is the distance between the two cases. Digits and
    // hyphens stay as they are.
    for (char16_t& c : upper)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    EXPECT_EQ(FindWindowW(upper.c_str(), nullptr), window);
    EXPECT_EQ(FindWindowW(u"NoSuchClassAnywhere", nullptr), nullptr);
    // The window made above still uses the class. TearDown can unregister it because it destroys
    // the window first.
    EXPECT_FALSE(UnregisterClassW(className_.c_str(), nullptr));
    EXPECT_EQ(
        CreateWindowExW(0, u"NoSuchClassAnywhere", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
        nullptr);
    // No queue was read in this test, so the message was sent straight to the procedure during
    // creation.
    EXPECT_TRUE(SawMessage(WM_CREATE));
}

TEST_F(Win32WindowTest, RectanglesFollowTheFrameAndMovesSendTheirMessages) {
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    // The outer size is chosen so that the client area comes out round: 646 - 3 - 3 = 640 and 509
    // - 26 - 3 = 480.
    HWND window = Create(style, 100, 50, 646, 509);
    ASSERT_NE(window, nullptr);
    RECT client{}, outer{};
    ASSERT_TRUE(GetClientRect(window, &client));
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
    POINT origin{0, 0};
    // The client's corner lies inside the frame: 100 + 3 = 103 and 50 + 26 = 76.
    ASSERT_TRUE(ClientToScreen(window, &origin));
    EXPECT_EQ(origin.x, 103);
    EXPECT_EQ(origin.y, 76);

    seen_.clear();
    // WM_MOVE carries the client's corner, not the window's: 10 + 3 = 13 and 20 + 26 = 46. The
    // zero size is ignored because of SWP_NOSIZE, so no WM_SIZE may come with it.
    ASSERT_TRUE(SetWindowPos(window, nullptr, 10, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].Message, WM_MOVE);
    EXPECT_EQ(LOWORD(static_cast<std::uintptr_t>(seen_[0].LParam)), 13);
    EXPECT_EQ(HIWORD(static_cast<std::uintptr_t>(seen_[0].LParam)), 46);

    seen_.clear();
    // The position is the one the window already has, so WM_SIZE comes alone. It carries the
    // client size: 326 - 6 = 320 and 269 - 29 = 240.
    ASSERT_TRUE(MoveWindow(window, 10, 20, 326, 269, TRUE));
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].Message, WM_SIZE);
    EXPECT_EQ(seen_[0].LParam, MAKELPARAM(320, 240));
    ASSERT_TRUE(GetWindowRect(window, &outer));
    EXPECT_EQ(outer.right - outer.left, 326);

    // A style change keeps the outer rectangle; the client area follows the new frame.
    SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(WS_POPUP));
    // With no frame left the client is as wide as the window, 326 where it was 320.
    ASSERT_TRUE(GetClientRect(window, &client));
    EXPECT_EQ(client.right, 326);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), WS_POPUP);
}

TEST_F(Win32WindowTest, ShowingActivatesAndMinimisingDeactivates) {
    HWND window = Create(WS_POPUP, 0, 0, 64, 48);
    ASSERT_NE(window, nullptr);
    seen_.clear();
    // The result is the earlier visibility, not success.
    EXPECT_FALSE(ShowWindow(window, SW_SHOW)); // it was hidden
    EXPECT_EQ(GetForegroundWindow(), window);
    EXPECT_TRUE(SawMessage(WM_SIZE));
    EXPECT_TRUE(SawMessage(WM_ACTIVATE));
    seen_.clear();
    ShowWindow(window, SW_MINIMIZE);
    // Stops the test here if too little was recorded, since the lines below index the list.
    // WM_SIZE has to come before WM_ACTIVATE.
    ASSERT_GE(seen_.size(), 2u);
    EXPECT_EQ(seen_[0].Message, WM_SIZE);
    EXPECT_EQ(seen_[0].WParam, SIZE_MINIMIZED);
    EXPECT_EQ(seen_[1].Message, WM_ACTIVATE);
    // The high word holds the minimised state; the low word says whether the window gains or loses
    // activation.
    EXPECT_EQ(HIWORD(seen_[1].WParam), 1); // minimised
    EXPECT_EQ(GetForegroundWindow(), nullptr);
}

TEST_F(Win32WindowTest, MaximisingFillsTheWorkAreaAndRestoringGivesTheRectangleBack) {
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MAXIMIZEBOX;
    HWND window = Create(style | WS_VISIBLE, 10, 20, 200, 150);
    ASSERT_NE(window, nullptr);
    seen_.clear();
    ShowWindow(window, SW_SHOWMAXIMIZED);
    bool maximised = false;
    // Searched rather than indexed, as other messages may come around the size message.
    for (const Seen& s : seen_)
        if (s.Message == WM_SIZE && s.WParam == SIZE_MAXIMIZED) maximised = true;
    EXPECT_TRUE(maximised);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    // Uses 1 directly as a monitor handle, so the test depends on that being the value of an
    // existing monitor.
    ASSERT_TRUE(GetMonitorInfoW(reinterpret_cast<HMONITOR>(std::uintptr_t{1}), &info));
    RECT client{};
    ASSERT_TRUE(GetClientRect(window, &client));
    // The client itself spans the full width of the work area, so a captioned window's side frame
    // takes nothing from it when maximised.
    EXPECT_EQ(client.right, info.rcWork.right - info.rcWork.left);
    EXPECT_NE(GetWindowLongW(window, GWL_STYLE) & static_cast<LONG>(WS_MAXIMIZE), 0);
    // The rectangle from before maximising must have been kept: 10 + 200 = 210 and 20 + 150 = 170.
    ShowWindow(window, SW_RESTORE);
    RECT outer{};
    ASSERT_TRUE(GetWindowRect(window, &outer));
    EXPECT_EQ(outer.left, 10);
    EXPECT_EQ(outer.right, 210);
    EXPECT_EQ(outer.bottom, 170);
}

TEST_F(Win32WindowTest, QueueGivesPostedMessagesInOrderThenQuitThenPaint) {
    HWND window = Create(WS_POPUP | WS_VISIBLE, 0, 0, 64, 48);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(PostMessageW(window, WM_USER + 5, 1, 0));
    ASSERT_TRUE(PostMessageW(window, WM_USER + 6, 2, 0));
    // The quit is requested before anything is read, yet it must wait until both posted messages
    // have been taken.
    PostQuitMessage(3);
    MSG message{};
    // PM_NOREMOVE leaves the message in the queue, so the next read gives the same one again.
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(message.message, WM_USER + 5);
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, WM_USER + 5);
    EXPECT_EQ(GetMessageW(&message, nullptr, 0, 0), 1);
    EXPECT_EQ(message.message, WM_USER + 6);
    EXPECT_EQ(message.hwnd, window);
    // GetMessageW returns 0 for the quit message alone, which is what ends a message loop; the
    // exit code 3 arrives in wParam.
    EXPECT_EQ(GetMessageW(&message, nullptr, 0, 0), 0); // the quit
    EXPECT_EQ(message.wParam, 3u);
    // The visible window still needs painting, and that comes up once nothing else is waiting.
    // Taking the message does not settle it; dispatching it does, as the default procedure marks
    // the window as painted.
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, WM_PAINT);
    seen_.clear();
    DispatchMessageW(&message);
    EXPECT_TRUE(SawMessage(WM_PAINT));
    EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)); // painted
}

TEST_F(Win32WindowTest, DestroyingDropsQueuedMessagesAndStaleHandlesAreRefused) {
    HWND window = Create(WS_POPUP, 0, 0, 64, 48);
    ASSERT_NE(window, nullptr);
    PostMessageW(window, WM_USER + 9, 0, 0);
    seen_.clear();
    ASSERT_TRUE(DestroyWindow(window));
    EXPECT_TRUE(SawMessage(WM_DESTROY));
    MSG message{};
    // The null window filter covers all windows of this thread, so an empty queue means that the
    // posted message went with its window.
    EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(PostMessageW(window, WM_USER, 0, 0));
    EXPECT_FALSE(SetWindowPos(window, nullptr, 0, 0, 1, 1, 0));
    RECT rect{};
    EXPECT_FALSE(GetClientRect(window, &rect));
    // A live window would answer 4 * 2 = 8; the 0 shows that the procedure was not called.
    EXPECT_EQ(SendMessageW(window, WM_USER + 1, 4, 0), 0);
    EXPECT_FALSE(DestroyWindow(window));
}

TEST_F(Win32WindowTest, MessagesSentFromAnotherThreadRunOnTheWindowsThread) {
    HWND window = Create(WS_POPUP, 0, 0, 64, 48);
    ASSERT_NE(window, nullptr);
    // On the window's own thread the procedure is called directly, with no queue read in between.
    EXPECT_EQ(SendMessageW(window, WM_USER + 1, 4, 0), 8);
    std::atomic<LRESULT> result{0};
    std::atomic<bool> answered{false};
    std::thread sender([&] {
        // The result is stored before the flag, so whoever sees answered as true can also read the
        // final result.
        result = SendMessageW(window, WM_USER + 1, 21, 0);
        answered = true;
    });
    // The sender waits until this thread reads its queue.
    MSG message;
    // The number of turns is limited so that a lost message fails the test instead of hanging it.
    // With 1 ms of sleep a turn, the wait lasts at least 10 seconds before it gives up.
    for (int i = 0; i < 10000 && !answered; ++i) {
        // The sent message runs inside this call and is not handed out in message, so the return
        // value says nothing about it.
        PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A sender still waiting is let go by the window's end (its answer is then 0), so the join returns.
    EXPECT_TRUE(answered.load()) << "the sent message was not run while this thread read its queue";
    if (!answered) DestroyWindow(window);
    sender.join();
    EXPECT_EQ(result.load(), 42);
    // The record is per thread, so finding the message in this test's list proves that this thread
    // ran it, not the sender.
    bool ranHere = false;
    for (const Seen& s : seen_)
        if (s.Message == WM_USER + 1 && s.WParam == 21) ranHere = true;
    EXPECT_TRUE(ranHere);
}

TEST(Win32WindowDisplays, MonitorsAndMetricsDescribeTheScreen) {
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
    std::vector<HMONITOR> monitors;
    // A callback of this kind cannot capture, so the list travels through the LPARAM argument.
    // Returning TRUE keeps the enumeration going; FALSE would stop it at the first monitor.
    ASSERT_TRUE(EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, RECT*, LPARAM data) -> BOOL {
            reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(monitor);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&monitors)));
    ASSERT_GE(monitors.size(), 1u);
    EXPECT_EQ(static_cast<int>(monitors.size()), GetSystemMetrics(SM_CMONITORS));
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoW(monitors[0], &info));
    EXPECT_EQ(info.rcMonitor.right - info.rcMonitor.left, width);
    EXPECT_EQ(info.dwFlags & MONITORINFOF_PRIMARY, MONITORINFOF_PRIMARY);
    // An unknown handle is refused even though the record is well formed.
    EXPECT_FALSE(GetMonitorInfoW(reinterpret_cast<HMONITOR>(std::uintptr_t{999}), &info));
    // The size field is the caller's statement of which record it passed, and one that fits no
    // known record is refused.
    info.cbSize = 4;
    EXPECT_FALSE(GetMonitorInfoW(monitors[0], &info));
}

TEST(Win32WindowSystem, VersionRecordsReportTheNewestSystemAndTheRealKernel) {
    OSVERSIONINFOW reported{};
    reported.dwOSVersionInfoSize = sizeof reported;
    ASSERT_TRUE(GetVersionExW(&reported));
    // GetVersionExW reports 6.2, while RtlGetVersion below reports 10 with build 22000. Code that
    // needs the true version has to ask the second one.
    EXPECT_EQ(reported.dwMajorVersion, 6u);
    EXPECT_EQ(reported.dwMinorVersion, 2u);
    OSVERSIONINFOEXW real{};
    real.dwOSVersionInfoSize = sizeof real;
    // This call returns a status, where 0 is success, unlike the BOOL of GetVersionExW.
    ASSERT_EQ(RtlGetVersion(&real), 0);
    EXPECT_EQ(real.dwMajorVersion, 10u);
    EXPECT_EQ(real.dwBuildNumber, 22000u);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(std::u16string(real.szCSDVersion).rfind(u"Linux ", 0), 0u);
    real.dwOSVersionInfoSize = 3;
    EXPECT_NE(RtlGetVersion(&real), 0);

    OSVERSIONINFOEXW wanted{};
    wanted.dwOSVersionInfoSize = sizeof wanted;
    wanted.dwMajorVersion = 6;
    wanted.dwMinorVersion = 3;
    // Each call adds the condition for one field to the mask, so the second has to be given the
    // result of the first.
    ULONGLONG mask = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    // Compares with the real version, not the reported one: 6.2 would fail against 6.3, but 10 is
    // above 6 and the major number decides before the minor one is looked at.
    EXPECT_TRUE(VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION, mask));
    wanted.dwMajorVersion = 10;
    wanted.dwMinorVersion = 0;
    mask = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER);
    // Being equal is not being greater, so 10.0 does not pass its own version.
    EXPECT_FALSE(VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION, mask));
}

TEST(Win32WindowSystem, MachineFiguresAreTheRealOnes) {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    // Both sides count the processors that are online, not those configured.
    EXPECT_EQ(static_cast<long>(info.dwNumberOfProcessors), sysconf(_SC_NPROCESSORS_ONLN));
    MEMORYSTATUSEX status{};
    // The length is still 0 here. The caller must set it before the call, or the record is
    // refused.
    EXPECT_FALSE(GlobalMemoryStatusEx(&status)); // length not set
    status.dwLength = sizeof status;
    ASSERT_TRUE(GlobalMemoryStatusEx(&status));
    EXPECT_GT(status.ullTotalPhys, 0u);
    EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
    TIMECAPS caps{};
    EXPECT_EQ(timeGetDevCaps(&caps, sizeof caps), TIMERR_NOERROR);
    EXPECT_EQ(caps.wPeriodMin, 1u);
}

TEST(Win32WindowSystem, ComStartsOncePerThreadAndCounts) {
    // COM is started per thread, so a new thread begins unstarted whatever other tests did on the
    // main one.
    std::thread worker([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        // A repeated start returns S_FALSE but still counts, so it needs its own CoUninitialize.
        // The start refused with RPC_E_CHANGED_MODE does not count, which leaves two to undo.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        CoUninitialize();
        CoUninitialize();
        // S_OK in the other mode shows that the count had gone back to zero; otherwise this would
        // be RPC_E_CHANGED_MODE.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
    });
    worker.join();
}

// SDL ends with the process: a window shown through SDL's video starts it, and once the process
// has ended nothing of SDL is left running (checked by an exit handler that runs after SDL's).
TEST(Win32WindowSystem, SdlEndsWithTheProcess) {
    // This style runs the test program anew for the child, so SDL has not been started there by
    // earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit handlers run in reverse order, so the one registered before SDL starts runs after SDL's
    // own. It replaces the exit code 3 with 0 if SDL is down or 7 if something still runs. Code 5
    // means that the window or SDL's video never started, and a 3 would mean that the handler did
    // not run.
    EXPECT_EXIT(
        {
            std::atexit([] { std::_Exit(SDL_WasInit(SDL_INIT_EVERYTHING) == 0 ? 0 : 7); });
            Win32Test::RegisterTestWindowClass(u"ZolkSdlEnd");
            HWND window = CreateWindowExW(0, u"ZolkSdlEnd", u"", WS_POPUP | WS_VISIBLE, 0, 0, 8, 8, nullptr,
                                          nullptr, nullptr, nullptr);
            if (window == nullptr || SDL_WasInit(SDL_INIT_VIDEO) == 0) std::_Exit(5);
            std::exit(3);
        },
        testing::ExitedWithCode(0), "");
}

// ---- SDL events as messages ----

// The SDL window behind the newest window record: SDL numbers its windows upward.
SDL_Window* NewestSdlWindow() {
    // Counts down, so the first hit has the highest id. Ids above 4096 are not looked at. Null
    // also stands for SDL's video not running, and the callers then skip.
    for (Uint32 id = 4096; id > 0; --id)
        if (SDL_Window* window = SDL_GetWindowFromID(id)) return window;
    return nullptr;
}

void PushSdlEvent(SDL_Event event) {
    // SDL_PushEvent gives 1 when the event was queued, 0 when a filter dropped it and a negative
    // number on an error. A failed assertion leaves this helper but not the test that called it.
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

TEST_F(Win32WindowTest, SdlKeysBecomeKeyMessagesThroughTheKeyMap) {
    HWND window = Create(WS_POPUP | WS_VISIBLE, 0, 0, 64, 48);
    ASSERT_NE(window, nullptr);
    SDL_Window* sdl = NewestSdlWindow();
    if (!sdl) GTEST_SKIP() << "SDL's video does not run here";
    struct Case {
        SDL_Scancode Scancode;
        WPARAM Key;
        bool Char; // a control character follows the key
    };
    // Left and right modifiers give the same general key: left Shift 0x10, right Ctrl 0x11, right
    // Alt 0x12. Enter (13) and Escape (27) are control characters as well as keys, so a WM_CHAR
    // with the same value follows them.
    const Case cases[] = {
        {SDL_SCANCODE_A, 0x41, false},      {SDL_SCANCODE_DELETE, 0x2E, false},
        {SDL_SCANCODE_LSHIFT, 0x10, false}, {SDL_SCANCODE_RCTRL, 0x11, false},
        {SDL_SCANCODE_RALT, 0x12, false},   {SDL_SCANCODE_SEMICOLON, 0xBB, false},
        {SDL_SCANCODE_KP_4, 0x64, false},   {SDL_SCANCODE_KP_ENTER, 0x0D, true},
        {SDL_SCANCODE_ESCAPE, 0x1B, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Scancode);
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        // Ties the event to this test's window by SDL's own window id.
        event.key.windowID = SDL_GetWindowID(sdl);
        event.key.keysym.scancode = c.Scancode;
        PushSdlEvent(event);
        MSG message{};
        // The range from WM_KEYDOWN to WM_CHAR keeps out the paint message of the visible window,
        // which would otherwise turn up between the keys.
        ASSERT_TRUE(PeekMessageW(&message, window, WM_KEYDOWN, WM_CHAR, PM_REMOVE));
        EXPECT_EQ(message.message, WM_KEYDOWN);
        EXPECT_EQ(message.wParam, c.Key);
        // A second read tells whether a character followed. For the other keys it also shows that
        // nothing is left over for the next case.
        const bool more = PeekMessageW(&message, window, WM_KEYDOWN, WM_CHAR, PM_REMOVE);
        EXPECT_EQ(more, c.Char);
        if (more) {
            EXPECT_EQ(message.wParam, c.Key);
        }
    }
    // A key outside the map brings no message.
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.windowID = SDL_GetWindowID(sdl);
    event.key.keysym.scancode = SDL_SCANCODE_F24;
    PushSdlEvent(event);
    MSG message{};
    EXPECT_FALSE(PeekMessageW(&message, window, WM_KEYDOWN, WM_CHAR, PM_REMOVE));
}

TEST_F(Win32WindowTest, KeyMessagesCarryTheKeyboardsFlagsAndControlCharacters) {
    HWND window = Create(WS_POPUP, 0, 0, 64, 48);
    ASSERT_NE(window, nullptr);
    PostKeyMessages(window, 0x0D, true, true);
    PostKeyMessages(window, 0x0D, false, false);
    PostKeyMessages(window, 0x41, true, false);
    // The low bits hold a repeat count of 1. Bit 30 says that the key was already down, as the
    // fourth argument of the first call asks. A key-up has bits 30 and 31 set, 0xC0000001, even
    // though its call passed false there. The letter gets no WM_CHAR.
    const Seen expected[] = {{WM_KEYDOWN, 0x0D, 1 | (1 << 30)},
                             {WM_CHAR, 0x0D, 1 | (1 << 30)},
                             {WM_KEYUP, 0x0D, static_cast<LPARAM>(0xC0000001u)},
                             {WM_KEYDOWN, 0x41, 1}};
    for (const Seen& want : expected) {
        MSG message{};
        ASSERT_TRUE(PeekMessageW(&message, window, WM_KEYDOWN, WM_CHAR, PM_REMOVE));
        EXPECT_EQ(message.message, want.Message);
        EXPECT_EQ(message.wParam, want.WParam);
        EXPECT_EQ(message.lParam, want.LParam);
    }
    MSG message{};
    EXPECT_FALSE(PeekMessageW(&message, window, WM_KEYDOWN, WM_CHAR, PM_REMOVE));
}

// Ctrl with a letter brings the letter's control character after its key-down (Ctrl+C 3,
// Ctrl+V 22, Ctrl+X 24), from SDL's keys and from scripted keys alike; with Alt too, none.
TEST_F(Win32WindowTest, CtrlWithALetterBringsItsControlCharacter) {
    HWND window = Create(WS_POPUP | WS_VISIBLE, 0, 0, 64, 48);
    ASSERT_NE(window, nullptr);
    // Takes all key messages of the window and keeps the characters alone, so each group of checks
    // below starts with none left from the one before.
    const auto characters = [&] {
        std::vector<WPARAM> units;
        MSG message{};
        while (PeekMessageW(&message, window, WM_KEYDOWN, WM_CHAR, PM_REMOVE))
            if (message.message == WM_CHAR) units.push_back(message.wParam);
        return units;
    };
    // The last argument says that Ctrl is held, and a letter gives its place in the alphabet: C 3,
    // V 22, X 24. The repeated V counts too; the key-up, the digit and the C without Ctrl add
    // nothing.
    PostKeyMessages(window, 'C', true, false, true);
    PostKeyMessages(window, 'V', true, true, true);
    PostKeyMessages(window, 'X', true, false, true);
    PostKeyMessages(window, 'X', false, false, true);
    PostKeyMessages(window, '1', true, false, true);
    PostKeyMessages(window, 'C', true, false, false);
    EXPECT_EQ(characters(), (std::vector<WPARAM>{3, 22, 24}));

    {
        // The script names no window, so this one has to be in the foreground before the keys are
        // played.
        ASSERT_EQ(GetForegroundWindow(), window);
        // Each line starts with the frame in which it happens. Ctrl stays down throughout, so C, V
        // and X give their characters; Z in frame 5 would give 26, but Alt is down by then. The
        // script's object ends with this block, before the SDL events below.
        VaVorTest::ScopedInputScript script("1 key Left Ctrl down\n2 key C down\n3 key C up\n3 key V down\n"
                                            "4 key X down\n5 key Left Alt down\n5 key Z down\n");
        // Runs five frames because the last script lines belong to frame 5.
        for (int frame = 1; frame <= 5; ++frame) AdvanceInputFrame();
        EXPECT_EQ(characters(), (std::vector<WPARAM>{3, 22, 24}));
    }

    SDL_Window* sdl = NewestSdlWindow();
    if (!sdl) GTEST_SKIP() << "SDL's video does not run here";
    // The int{} is needed because the elements of such a list must share one type, and the
    // combined flags are an int. Ctrl with Alt gives no character, so three events bring two.
    for (const int modifiers : {int{KMOD_LCTRL}, int{KMOD_RCTRL}, KMOD_LCTRL | KMOD_LALT}) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.windowID = SDL_GetWindowID(sdl);
        event.key.keysym.scancode = SDL_SCANCODE_V;
        event.key.keysym.mod = static_cast<Uint16>(modifiers);
        PushSdlEvent(event);
    }
    EXPECT_EQ(characters(), (std::vector<WPARAM>{22, 22}));
}

TEST_F(Win32WindowTest, PadArrivalAndRemovalBecomeDeviceNodeChanges) {
    HWND window = Create(WS_POPUP | WS_VISIBLE, 0, 0, 64, 48);
    ASSERT_NE(window, nullptr);
    if (!NewestSdlWindow()) GTEST_SKIP() << "SDL's video does not run here";
    for (Uint32 type : {SDL_JOYDEVICEADDED, SDL_JOYDEVICEREMOVED}) {
        SCOPED_TRACE(type);
        SDL_Event event{};
        event.type = type;
        PushSdlEvent(event);
        MSG message{};
        // With both bounds the same, the filter lets through this one message; the second read
        // below shows that each event brings no more than one.
        ASSERT_TRUE(PeekMessageW(&message, window, WM_DEVICECHANGE, WM_DEVICECHANGE, PM_REMOVE));
        EXPECT_EQ(message.wParam, DBT_DEVNODES_CHANGED);
        EXPECT_FALSE(PeekMessageW(&message, window, WM_DEVICECHANGE, WM_DEVICECHANGE, PM_REMOVE));
    }
}

} // namespace
