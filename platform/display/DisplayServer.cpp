#include "platform/display/DisplayServer.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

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

} // namespace DisplayServer
