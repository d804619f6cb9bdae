/*
 * Reaches the X server behind an SDL window through Xlib functions looked up at run time. Calls
 * that need X go through OnX, which fills an XWindow with the function table, SDL's own display
 * connection and the window's id; when it fails, each caller falls back to its answer for other
 * servers. Functions that change something end with a flush, since Xlib may otherwise hold the
 * requests in its buffer. The function table is the only state kept between calls.
 */
#include "platform/display/DisplayServer.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstring>
#include <initializer_list>
#include <type_traits>

namespace DisplayServer {

namespace {

// The Xlib calls made here, from SDL's own libX11 (loaded whenever SDL shows windows on X, and kept
// loaded from the first use on); null where it is not loaded.
struct XCalls {
    decltype(&XQueryExtension) QueryExtension = nullptr;
    decltype(&XInternAtom) InternAtom = nullptr;
    decltype(&XChangeProperty) ChangeProperty = nullptr;
    decltype(&XGetWindowProperty) GetWindowProperty = nullptr;
    decltype(&XGetWindowAttributes) GetWindowAttributes = nullptr;
    decltype(&XMapRaised) MapRaised = nullptr;
    decltype(&XWithdrawWindow) Withdraw = nullptr;
    decltype(&XDefaultScreen) DefaultScreenOf = nullptr;
    decltype(&XFlush) Flush = nullptr;
    decltype(&XFree) Free = nullptr;
};

// The table is built on the first call and its outcome, even a failure, is kept for good. OnX
// therefore calls this only once SDL has reported an X11 window, when libX11 is already loaded.
const XCalls* LoadXCalls() {
    static const XCalls calls = [] {
        XCalls loaded;
        // RTLD_NOLOAD gives a handle only if the library is already mapped. The handle is never
        // closed, and the reference it holds keeps the function pointers valid.
        void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        if (x11 == nullptr) return loaded;
        const auto find = [x11](auto& call, const char* name) {
            call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(dlsym(x11, name));
            return call != nullptr;
        };
        const bool all = find(loaded.QueryExtension, "XQueryExtension") &&
                         find(loaded.InternAtom, "XInternAtom") &&
                         find(loaded.ChangeProperty, "XChangeProperty") &&
                         find(loaded.GetWindowProperty, "XGetWindowProperty") &&
                         find(loaded.GetWindowAttributes, "XGetWindowAttributes") &&
                         find(loaded.MapRaised, "XMapRaised") && find(loaded.Withdraw, "XWithdrawWindow") &&
                         find(loaded.DefaultScreenOf, "XDefaultScreen") && find(loaded.Flush, "XFlush") &&
                         find(loaded.Free, "XFree");
        // A partly filled table is emptied, so that testing Flush alone below speaks for all ten
        // pointers. Without this, a missing XFree would go unnoticed, as Flush is found before it.
        if (!all) loaded = XCalls{};
        return loaded;
    }();
    return calls.Flush != nullptr ? &calls : nullptr;
}

// The X display and window that show an SDL window, with the calls to reach them; false off X.
struct XWindow {
    const XCalls* Calls = nullptr;
    Display* Server = nullptr;
    ::Window Id = 0;
};

bool OnX(SDL_Window* window, XWindow& found) {
    SDL_SysWMinfo info;
    // SDL reads the version from the structure before filling it, so it must be set first.
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    found.Calls = LoadXCalls();
    found.Server = info.info.x11.display;
    found.Id = info.info.x11.window;
    return found.Calls != nullptr;
}

} // namespace

bool HandsGlToGpu(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info)) return false;
    if (info.subsystem == SDL_SYSWM_WAYLAND) return true;
    XWindow x;
    if (!OnX(window, x)) return false;
    // One extension is enough, and the query answers non-zero when the server has it. The three
    // numbers must be passed but are not used.
    for (const char* extension : {"DRI3", "DRI2", "NV-GLX"}) {
        int opcode = 0, event = 0, error = 0;
        if (x.Calls->QueryExtension(x.Server, extension, &opcode, &event, &error) != 0) return true;
    }
    return false;
}

void SetWindowTitle(SDL_Window* window, const char* title) {
    SDL_SetWindowTitle(window, title);
    XWindow x;
    if (!OnX(window, x)) return;
    // SDL types the title it puts in WM_NAME as Latin-1 (STRING) whatever its bytes; the title is
    // UTF-8, and is typed so (as SDL types _NET_WM_NAME).
    const Atom utf8 = x.Calls->InternAtom(x.Server, "UTF8_STRING", False);
    // This must follow SDL_SetWindowTitle, whose own WM_NAME it replaces. The format 8 means
    // single bytes, so the length is the byte count without the ending zero.
    x.Calls->ChangeProperty(x.Server, x.Id, XA_WM_NAME, utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(title),
                            static_cast<int>(std::strlen(title)));
    x.Calls->Flush(x.Server);
}

bool RequestMap(SDL_Window* window) {
    XWindow x;
    if (!OnX(window, x)) return false;
    x.Calls->MapRaised(x.Server, x.Id);
    x.Calls->Flush(x.Server);
    return true;
}

MapState QueryMapState(SDL_Window* window) {
    MapState state;
    XWindow x;
    if (!OnX(window, x)) return state;
    XWindowAttributes attributes{};
    const bool read = x.Calls->GetWindowAttributes(x.Server, x.Id, &attributes) != 0;
    // A failed read leaves both false, unlike the defaults returned off X. A window that is mapped
    // inside an unmapped frame gives Mapped true and Viewable false.
    state.Mapped = read && attributes.map_state != IsUnmapped;
    state.Viewable = read && attributes.map_state == IsViewable;
    // A manager that takes a window sets its WM_STATE to normal or iconic (withdrawn is 0).
    const Atom wmState = x.Calls->InternAtom(x.Server, "WM_STATE", True);
    // The atom was asked for only if it exists. None means that no client has ever named WM_STATE
    // on this server, so no manager can have set it.
    if (wmState == None) return state;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads one 32-bit item from the start of the property. Xlib hands format 32 items over as
    // longs, even where a long has 64 bits, hence the cast. An absent property leaves the type
    // None and fails the test.
    if (x.Calls->GetWindowProperty(x.Server, x.Id, wmState, 0, 1, False, wmState, &type, &format, &count,
                                   &after, &data) == Success &&
        type == wmState && format == 32 && count == 1)
        state.Managed = *reinterpret_cast<const long*>(data) != 0;
    if (data != nullptr) x.Calls->Free(data);
    return state;
}

void WithdrawWindow(SDL_Window* window) {
    XWindow x;
    if (!OnX(window, x)) return;
    // XWithdrawWindow also tells the window manager through the screen's root window, which is why
    // it needs the screen number.
    x.Calls->Withdraw(x.Server, x.Id, x.Calls->DefaultScreenOf(x.Server));
    x.Calls->Flush(x.Server);
}

} // namespace DisplayServer
