// The title bar a player sees on a real display (the real-display suite runs under Xvfb): PrintScreen
// puts the notice that a screenshot is being taken in the caption, and once the screenshot's notice
// is closed the game's own title is back. The player runs a game of its own at its own pace, outside a
// test play (where the plain title is written only when it changes), while the test reads the
// caption of its window from the X server.

#include "gamejson/GameJson.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/world/GameRunSupport.h"

#include <gtest/gtest.h>

#ifdef ZOLK_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

#if defined(ZOLK_HAVE_X11) && defined(ZOLK_PLAYER)

// A game titled "Shutter" with the screenshot key switched on, and nothing else to do.
GameJson::Json ShutterGame() {
    return GameRunSupport::MinimalGameDescription({.Title = "Shutter", .Settings = {{"27", 1}}});
}

// A window listed by the query may be gone by the time its name is asked for: its error (BadWindow)
// is ignored, where Xlib's own handler would end the test program.
int IgnoreXError(Display*, XErrorEvent*) {
    return 0;
}

// The captions of the top-level windows of the display (their UTF-8 names, else their names).
std::vector<std::string> WindowCaptions(Display* display) {
    std::vector<std::string> captions;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return captions;
    const Atom utf8Name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    for (unsigned int i = 0; i < count; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], utf8Name, 0, 1024, False, utf8, &type, &format, &items,
                               &left, &data) == Success &&
            data != nullptr) {
            captions.emplace_back(reinterpret_cast<const char*>(data), items);
            XFree(data);
            continue;
        }
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name != nullptr) {
            captions.emplace_back(name);
            XFree(name);
        }
    }
    if (children != nullptr) XFree(children);
    return captions;
}

TEST(RealDisplayWindow, TheTitleComesBackWhenTheScreenshotNoticeCloses) {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver == nullptr || std::string(driver) != "x11" || std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and a DISPLAY (run under Xvfb)";
    const TestSupport::TempFolder game("zolk-shutter");
    GameJson::BuildGameFolder(ShutterGame(), game.Path(), game.Path());
    // PrintScreen at frame 30; the notice waits until the decision key at frame 90 closes it; the
    // game runs on for two seconds at its pace.
    std::ofstream(game.Path() / "input.txt") << "30 key PrintScreen down\n32 key PrintScreen up\n"
                                             << "90 key Z down\n92 key Z up\n";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const auto previousHandler = XSetErrorHandler(IgnoreXError);
    std::atomic<bool> ended = false;
    auto run = std::async(std::launch::async, [&] {
        const int status = GameRunSupport::RunPlayer(
            game.Path(), "SDL_VIDEODRIVER=x11 ZOLK_EXIT_AFTER_FRAMES=210 ZOLK_INPUT_SCRIPT=input.txt", "",
            60);
        ended = true;
        return status;
    });
    // The captions of the game's window as they change, read until the player has ended.
    std::vector<std::string> shown;
    while (!ended) {
        for (const std::string& caption : WindowCaptions(display))
            if (caption.starts_with("Shutter") || caption.find("creenshot") != std::string::npos ||
                caption.find("スクリーンショット") != std::string::npos) {
                if (shown.empty() || shown.back() != caption) shown.push_back(caption);
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    XCloseDisplay(display);
    XSetErrorHandler(previousHandler);
    EXPECT_EQ(run.get(), 0);
    std::string seen;
    for (const std::string& caption : shown) seen += "\n  " + caption;
    // The screenshot was taken (its notice closed by the key), and the game's title came back after it.
    bool saved = false;
    for (const auto& entry : fs::directory_iterator(game.Path()))
        saved = saved || entry.path().filename().string().starts_with("ScreenShot_");
    EXPECT_TRUE(saved) << "captions:" << seen;
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(shown.back().starts_with("Shutter")) << "captions:" << seen;
}

#endif

} // namespace
