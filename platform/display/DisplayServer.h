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

} // namespace DisplayServer
