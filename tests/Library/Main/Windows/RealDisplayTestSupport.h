#pragma once

// Shared by the tests that run under Xvfb: whether a real X display is in use, the library's
// window state made ready for a window, and the SDL window that shows a library window of a given
// title.

#include "Windows/VaWindow.h"

#include <SDL.h>

#include <cstddef>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace RealDisplayTest {

inline bool OnRealDisplay() {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    return driver != nullptr && std::strcmp(driver, "x11") == 0 && std::getenv("DISPLAY") != nullptr;
}

// The library's window state cleared and set for a window of that title in window mode at scale 1;
// the window is made by SetupWindowAndSystem.
inline void PrepareWindowState(const std::u16string& title) {
    using VaVor::WindowState;
    std::memset(static_cast<void*>(&WindowState), 0, offsetof(VaVor::WINDOW_STATE, LibraryLock));
    std::memcpy(WindowState.WindowTitle, title.c_str(), (title.size() + 1) * sizeof(char16_t));
    WindowState.WindowTitleSet = 1;
    WindowState.WindowMode = 1;
    WindowState.RatesSet = 1;
    WindowState.ExtendRateX = WindowState.ExtendRateY = 1.0;
}

// The SDL window that shows the window titled title, or null.
inline SDL_Window* FindSdlWindow(const std::string& title) {
    for (Uint32 id = 1; id < 256; ++id) {
        SDL_Window* window = SDL_GetWindowFromID(id);
        if (window != nullptr && title == SDL_GetWindowTitle(window)) return window;
    }
    return nullptr;
}

// The top-left width x height pixels of the window as the X server holds them, 0xRRGGBB, rows top
// first; empty when the window is not an X11 window (or the tests are built without Xlib).
std::vector<std::uint32_t> ReadX11WindowPixels(SDL_Window* window, int width, int height);

// The X window that shows the SDL window; 0 when it is no X11 window (or the tests are built
// without Xlib).
unsigned long X11WindowOf(SDL_Window* window);

// True once a window manager runs on the display and manages windows: it names its check window on
// the root, and it has taken and shown a probe window. Waits about five seconds for one to start,
// and then up to 30 s for it to show the probe.
bool WindowManagerRuns();

// A window manager on the display that takes every request to map a window and maps the window
// only when it has held the request for the given seconds (as a manager that is busy, stopped or
// has lost the request would); other requests (sizes, places) it leaves unanswered. It works on a
// thread and a connection of its own; once it is gone, the display has no manager. Not Valid()
// where there is no X display, or another manager runs on it.
class HoldingWindowManager {
public:
    explicit HoldingWindowManager(int holdSeconds);
    ~HoldingWindowManager();
    HoldingWindowManager(const HoldingWindowManager&) = delete;
    HoldingWindowManager& operator=(const HoldingWindowManager&) = delete;
    bool Valid() const;
    // The map requests it has taken so far.
    int Requests() const;
    // Waits until a map request has come; false after the seconds given.
    bool AwaitRequest(int seconds) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace RealDisplayTest
