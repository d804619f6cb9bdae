// The X11 read-back of the real-display tests, apart from them: Xlib's own
// Display type would collide with the display stand-in's namespace.
#include "RealDisplayTestSupport.h"

#ifdef ZOLK_HAVE_X11
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>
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

bool WindowManagerRuns() {
#ifdef ZOLK_HAVE_X11
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    bool found = false;
    for (int i = 0; i < 100 && !found; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                   &format, &count, &after, &data) == Success &&
                count == 1;
        if (data != nullptr) XFree(data);
        if (!found) usleep(50000);
    }
    XCloseDisplay(display);
    return found;
#else
    return false;
#endif
}

} // namespace RealDisplayTest
