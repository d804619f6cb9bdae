#include "platform/display/DisplayServer.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <dlfcn.h>

#include <cstring>
#include <initializer_list>

namespace DisplayServer {

bool HandsGlToGpu(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info)) return false;
    if (info.subsystem == SDL_SYSWM_WAYLAND) return true;
    if (info.subsystem != SDL_SYSWM_X11) return false;
    // libX11 is SDL's own dependency: it is loaded whenever SDL shows windows on X.
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (x11 == nullptr) return false;
    const auto query = reinterpret_cast<decltype(&XQueryExtension)>(dlsym(x11, "XQueryExtension"));
    bool offered = false;
    for (const char* extension : {"DRI3", "DRI2", "NV-GLX"}) {
        int opcode = 0, event = 0, error = 0;
        if (query != nullptr && query(info.info.x11.display, extension, &opcode, &event, &error) != 0) {
            offered = true;
            break;
        }
    }
    dlclose(x11);
    return offered;
}

void SetWindowTitle(SDL_Window* window, const char* title) {
    SDL_SetWindowTitle(window, title);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    // SDL types the title it puts in WM_NAME as Latin-1 (STRING) whatever its bytes; the title is
    // UTF-8, and is typed so (as SDL types _NET_WM_NAME).
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (x11 == nullptr) return;
    const auto intern = reinterpret_cast<decltype(&XInternAtom)>(dlsym(x11, "XInternAtom"));
    const auto change = reinterpret_cast<decltype(&XChangeProperty)>(dlsym(x11, "XChangeProperty"));
    const auto flush = reinterpret_cast<decltype(&XFlush)>(dlsym(x11, "XFlush"));
    if (intern != nullptr && change != nullptr && flush != nullptr) {
        Display* display = info.info.x11.display;
        const Atom utf8 = intern(display, "UTF8_STRING", False);
        change(display, info.info.x11.window, XA_WM_NAME, utf8, 8, PropModeReplace,
               reinterpret_cast<const unsigned char*>(title), static_cast<int>(std::strlen(title)));
        flush(display);
    }
    dlclose(x11);
}

} // namespace DisplayServer
