// The X11 read-back of the real-display tests, apart from them: Xlib's own
// Display type would collide with the display stand-in's namespace.
#include "RealDisplayTestSupport.h"

#ifdef ZOLK_HAVE_X11
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#endif

namespace RealDisplayTest {

std::vector<std::uint32_t> ReadX11WindowPixels(SDL_Window* window, int width, int height) {
    std::vector<std::uint32_t> pixels;
#ifdef ZOLK_HAVE_X11
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || width <= 0 || height <= 0 || !SDL_GetWindowWMInfo(window, &info) ||
        info.subsystem != SDL_SYSWM_X11)
        return pixels;
    // A window manager maps the window when it gets to it: the read waits (for about two seconds at
    // most) until the window is viewable, and gives nothing when it never is (reading an unmapped
    // window is an X error, which ends the process).
    for (int tries = 0;; ++tries) {
        XSync(info.info.x11.display, False);
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes) != 0 &&
            attributes.map_state == IsViewable)
            break;
        if (tries == 200) return pixels;
        SDL_PumpEvents();
        SDL_Delay(10);
    }
    XImage* image = XGetImage(info.info.x11.display, info.info.x11.window, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return pixels;
    pixels.reserve(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF);
    XDestroyImage(image);
#else
    (void)window;
    (void)width;
    (void)height;
#endif
    return pixels;
}

unsigned long X11WindowOf(SDL_Window* window) {
#ifdef ZOLK_HAVE_X11
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    return info.info.x11.window;
#else
    (void)window;
    return 0;
#endif
}

#ifdef ZOLK_HAVE_X11
namespace {

// True when a manager has taken the window (set its WM_STATE to normal) and the window shows.
bool ManagedAndViewable(Display* display, ::Window window, Atom wmState) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool normal = XGetWindowProperty(display, window, wmState, 0, 1, False, wmState, &type, &format,
                                           &count, &after, &data) == Success &&
                        type == wmState && format == 32 && count == 1 &&
                        *reinterpret_cast<const long*>(data) == NormalState;
    if (data != nullptr) XFree(data);
    return normal;
}

} // namespace
#endif

bool WindowManagerRuns() {
#ifdef ZOLK_HAVE_X11
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const ::Window root = DefaultRootWindow(display);
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    bool announced = false;
    for (int i = 0; i < 100 && !announced; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        announced = XGetWindowProperty(display, root, check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                       &after, &data) == Success &&
                    count == 1;
        if (data != nullptr) XFree(data);
        if (!announced) usleep(50000);
    }
    // A manager that has only just announced itself may lose a window mapped in its first moments:
    // a probe window of the test's own is mapped, again every half second, until the manager has
    // taken and shown it (within 30 s, which a manager short of processor time needs at most).
    bool manages = false;
    if (announced) {
        const Atom wmState = XInternAtom(display, "WM_STATE", False);
        const ::Window probe = XCreateSimpleWindow(display, root, 0, 0, 16, 16, 0, 0, 0);
        for (int i = 0; i < 3000 && !manages; ++i) {
            if (i % 50 == 0) XMapWindow(display, probe);
            XSync(display, False);
            manages = ManagedAndViewable(display, probe, wmState);
            if (!manages) usleep(10000);
        }
        XDestroyWindow(display, probe);
        XSync(display, False);
    }
    XCloseDisplay(display);
    return manages;
#else
    return false;
#endif
}

#ifdef ZOLK_HAVE_X11
struct HoldingWindowManager::State {
    Display* Server = nullptr;
    int HoldSeconds = 0;
    std::atomic<bool> Stop{false};
    std::atomic<int> Requests{0};
    std::thread Worker;
    // The windows whose map was asked for, with the time of the first request.
    std::vector<std::pair<::Window, std::chrono::steady_clock::time_point>> Held;

    void Run() {
        while (!Stop) {
            while (XPending(Server) > 0) {
                XEvent event;
                XNextEvent(Server, &event);
                if (event.type != MapRequest) continue;
                ++Requests;
                const ::Window window = event.xmaprequest.window;
                if (std::none_of(Held.begin(), Held.end(),
                                 [window](const auto& h) { return h.first == window; }))
                    Held.emplace_back(window, std::chrono::steady_clock::now());
            }
            const auto now = std::chrono::steady_clock::now();
            for (auto it = Held.begin(); it != Held.end();) {
                if (now - it->second < std::chrono::seconds(HoldSeconds)) {
                    ++it;
                    continue;
                }
                XMapWindow(Server, it->first);
                it = Held.erase(it);
            }
            XFlush(Server);
            usleep(2000);
        }
    }
};

namespace {

bool g_RedirectRefused = false;
int NoteRedirectRefused(Display*, XErrorEvent* error) {
    if (error->error_code == BadAccess) g_RedirectRefused = true;
    return 0;
}

} // namespace

HoldingWindowManager::HoldingWindowManager(int holdSeconds) : state_(std::make_unique<State>()) {
    state_->HoldSeconds = holdSeconds;
    state_->Server = XOpenDisplay(nullptr);
    if (state_->Server == nullptr) return;
    // Only one client may take the requests of the root's children: a manager running refuses this.
    g_RedirectRefused = false;
    XErrorHandler previous = XSetErrorHandler(NoteRedirectRefused);
    XSelectInput(state_->Server, DefaultRootWindow(state_->Server), SubstructureRedirectMask);
    XSync(state_->Server, False);
    XSetErrorHandler(previous);
    if (g_RedirectRefused) {
        XCloseDisplay(state_->Server);
        state_->Server = nullptr;
        return;
    }
    state_->Worker = std::thread([state = state_.get()] { state->Run(); });
}

HoldingWindowManager::~HoldingWindowManager() {
    if (state_->Server == nullptr) return;
    state_->Stop = true;
    state_->Worker.join();
    XCloseDisplay(state_->Server);
}

bool HoldingWindowManager::Valid() const {
    return state_->Server != nullptr;
}

int HoldingWindowManager::Requests() const {
    return state_->Requests;
}

bool HoldingWindowManager::AwaitRequest(int seconds) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (state_->Requests == 0) {
        if (!Valid() || std::chrono::steady_clock::now() > end) return false;
        usleep(1000);
    }
    return true;
}
#else
struct HoldingWindowManager::State {};
HoldingWindowManager::HoldingWindowManager(int) : state_(std::make_unique<State>()) {}
HoldingWindowManager::~HoldingWindowManager() = default;
bool HoldingWindowManager::Valid() const {
    return false;
}
int HoldingWindowManager::Requests() const {
    return 0;
}
bool HoldingWindowManager::AwaitRequest(int) const {
    return false;
}
#endif

} // namespace RealDisplayTest
