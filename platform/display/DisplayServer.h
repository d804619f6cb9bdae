// A look at the display server an SDL window is shown on. Kept apart from the
// Display namespace: the X headers it needs declare a type of that name.
#pragma once

struct SDL_Window;

namespace DisplayServer {

// Whether GL on the window's display server can reach a GPU: any Wayland
// compositor; an X server that offers DRI3, DRI2 or NV-GLX (Xvfb and remote
// displays offer none, and leave GL to a rasteriser in software).
bool HandsGlToGpu(SDL_Window* window);
// Sets the window's title (UTF-8); on X the WM_NAME property holds it as UTF8_STRING, as
// _NET_WM_NAME does.
void SetWindowTitle(SDL_Window* window, const char* title);

// The first showing of a window on X, done apart from SDL: SDL's own waits, without a time limit,
// until the window manager has mapped the window, which a manager that is starting, stopped or busy
// may never do.
//
// Asks the X server to map the window (raised); a window manager gets the request and maps it
// when it chooses. False off X, where SDL's own showing does not wait so.
bool RequestMap(SDL_Window* window);

struct MapState {
    bool Mapped = true;   // the X server maps the window (a manager may still keep it from view)
    bool Viewable = true; // and shows it (its frame, if a manager put one round it, is mapped too)
    bool Managed = false; // a window manager has taken the window (it set the window's WM_STATE)
};
// The window's state on X, by a round trip to the server (no wait for a window manager); off X a
// window counts as mapped and viewable, as nothing there waits for either.
MapState QueryMapState(SDL_Window* window);
// Takes back the request to map a window not mapped yet, so that no manager maps it later.
void WithdrawWindow(SDL_Window* window);

} // namespace DisplayServer
