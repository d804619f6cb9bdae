// Keys on a real X display: xdotool types into the window and the text arrives
// in a running key input, through SDL's text input (input method attached) and
// through characters made from key events (a single-byte input detaches the
// input method); a key tapped between two reads of the keyboard is seen. CTest
// runs the RealDisplayWindow suite under Xvfb; under the dummy driver of the
// ordinary run it skips itself.
#include "../InputTestSupport.h"
#include "../LogTestSupport.h"
#include "VaTextInput.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWindow.h"
#include "tests/Library/Main/Windows/RealDisplayTestSupport.h"

#include <SDL.h>
#include <SDL_syswm.h>
#ifdef ZOLK_HAVE_X11
#include <X11/Xlib.h>
#endif

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace VaVor;
using RealDisplayTest::FindSdlWindow;
using RealDisplayTest::OnRealDisplay;

// Pumps the library's messages (and with them the key-input editor) for a while; the pump never
// waits for activation here, since the window runs in the background.
void PumpLibraryMessagesFor(int milliseconds) {
    for (int waited = 0; waited < milliseconds; waited += 10) {
        PumpMessagesCore();
        SDL_Delay(10);
    }
}

// Opens the library's window, running in the background, and gives it the keyboard focus; its
// SDL window, or null.
SDL_Window* OpenFocusedWindow(const std::string& title) {
    RealDisplayTest::PrepareWindowState(std::u16string(title.begin(), title.end()));
    WindowState.RunWhileInactive = 1;
    if (SetupWindowAndSystem() != 0) return nullptr;
    // Without a window manager the window may never be active: the pump must not wait for it.
    SetRunWhileInactiveFlag(1);
    PumpLibraryMessagesFor(200);
    SDL_Window* shown = FindSdlWindow(title);
    if (shown == nullptr) return nullptr;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(shown, &info)) return nullptr;
    const unsigned long xid = static_cast<unsigned long>(info.info.x11.window);
    // No window manager gives the window the focus: it is set directly, tried again while the window
    // is not mapped yet (every external command is bounded by timeout).
    const std::string focus = "timeout 5 xdotool windowfocus " + std::to_string(xid) + " 2> /dev/null";
    bool focused = false;
    for (int attempt = 0; attempt < 20 && !focused; ++attempt) {
        focused = std::system(focus.c_str()) == 0;
        PumpLibraryMessagesFor(100);
    }
    return focused ? shown : nullptr;
}

TEST(RealDisplayWindow, TypedTextArrivesInKeyInput) {
    if (!OnRealDisplay()) GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and a DISPLAY (run under Xvfb)";
    if (std::system("command -v xdotool > /dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
    VaVorTest::ScopedLogDirectory log;
    ASSERT_NE(OpenFocusedWindow("ZolkTyping-" + std::to_string(getpid())), nullptr);
    ASSERT_EQ(StartCharInputBuffer(), 0);

    struct Case {
        int singleByte;
        const char* typed;
        std::u16string expected;
    };
    // The delay keeps repeated letters apart from the 40 ms repeat filter.
    const Case cases[] = {{0, "Zolk 42", u"Zolk 42"}, {1, "Name-9", u"Name-9"}};
    for (const Case& c : cases) {
        const int handle = CreateKeyInputHandle(32, 1, c.singleByte, 0);
        ASSERT_GT(handle, 0);
        ASSERT_EQ(ActivateKeyInput(handle), 0);
        PumpLibraryMessagesFor(100);
        const std::string type = std::string("timeout 10 xdotool type --delay 80 '") + c.typed + "'";
        ASSERT_EQ(std::system(type.c_str()), 0);
        const KEYINPUT_RECORD* r = LookupKeyInput(handle);
        for (int waited = 0; waited < 3000 && r->Length < static_cast<int>(c.expected.size()); waited += 50)
            PumpLibraryMessagesFor(50);
        EXPECT_TRUE(std::u16string(r->Text, static_cast<std::size_t>(r->Length)) == c.expected)
            << "single-byte " << c.singleByte << ": " << r->Length << " units";
        ASSERT_EQ(std::system("timeout 5 xdotool key Return"), 0);
        for (int waited = 0; waited < 2000 && QueryKeyInputStatus(handle) == 0; waited += 50)
            PumpLibraryMessagesFor(50);
        EXPECT_EQ(QueryKeyInputStatus(handle), 1) << c.singleByte;
        DeleteKeyInputHandle(handle);
    }
    ReleaseAllKeyInputs();
    StopCharInputBuffer();
    ShutdownWindow();
}

#ifdef ZOLK_HAVE_X11
// xdotool presses and releases Z at once, between two reads of the keyboard, so that one pump of
// SDL's events brings both: the key reads as down in the frame it came in and in the next one, and
// as up after that.
TEST(RealDisplayWindow, KeyTappedBetweenTwoReadsIsSeen) {
    if (!OnRealDisplay()) GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and a DISPLAY (run under Xvfb)";
    if (std::system("command -v xdotool > /dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
    VaVorTest::ScopedLogDirectory log;
    SDL_Window* shown = OpenFocusedWindow("ZolkTap-" + std::to_string(getpid()));
    ASSERT_NE(shown, nullptr);
    WindowState.WindowsVersionCode = WINDOWS_VERSION_10; // the keyboard read through the key state
    ASSERT_EQ(InitializeInputSystem(), 0);
    CountExitHookFrame();
    ASSERT_EQ(std::system("timeout 5 xdotool key --delay 0 z"), 0);
    // xdotool has ended, its display closed: the server has sent the press and the release.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(shown, &info));
    XSync(info.info.x11.display, False);
    std::vector<int> seen;
    for (int frame = 0; frame < 3; ++frame) {
        if (frame > 0) CountExitHookFrame();
        VaVorTest::MakeNextInputReadsFresh();
        std::uint8_t keys[256] = {};
        ASSERT_EQ(ReadAllKeyStates(keys), 0);
        seen.push_back(keys[0x2C]);
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 1, 0}));
    TerminateInputSystem();
    ShutdownWindow();
}
#endif

} // namespace
