// How a window's frames reach the screen. A GL driver that rasterises in
// software can take seconds to start, so SDL's GL renderer is made only where a
// GPU can serve it; elsewhere SDL's software renderer draws into the window's
// surface, ready at once. SDL's headless drivers show nothing: frames stay in memory.
#pragma once

struct SDL_Window;

namespace Display {

enum class PresentPath {
    Memory,      // the frame is only kept (SDL's headless drivers)
    Software,    // SDL's software renderer on the window's surface
    Accelerated, // the renderer SDL chooses (a GPU's GL driver, or the one the user named)
};

// What the choice rests on.
struct PRESENTSYSTEM {
    bool Headless = false;       // SDL's video driver shows nothing ("dummy", "offscreen")
    bool RendererNamed = false;  // the user named SDL's render driver (SDL_RENDER_DRIVER)
    bool SoftwareGl = false;     // GL is told to rasterise in software (LIBGL_ALWAYS_SOFTWARE)
    bool GpuDevice = false;      // a GPU's render node opens (/dev/dri/renderD*)
    bool ServerHandsGpu = false; // the display server lets GL reach the GPU (an X server with
                                 // DRI3, DRI2 or NV-GLX; any Wayland compositor)
};

PresentPath ChoosePresentPath(const PRESENTSYSTEM& system);
// The system a window of SDL's is shown on (SDL's video running).
PRESENTSYSTEM ProbePresentSystem(SDL_Window* window);

// Parts of that look which need no window (neither loads nor starts a GL driver): whether
// LIBGL_ALWAYS_SOFTWARE tells GL to rasterise in software, and whether a GPU's render node opens.
bool SoftwareGlForced();
bool GpuRenderNodeOpens();

} // namespace Display
