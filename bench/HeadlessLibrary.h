#pragma once

// Starts the media library for a benchmark program: headless (SDL's dummy drivers unless the
// environment names others), windowed, running while inactive, at the given screen size.

#include "VaGraphics.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWindow.h"

#include <cstdlib>

// Starts the library now (after a LibEnd it starts again).
inline bool StartHeadlessLibraryNow(int width, int height) {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    VaVor::WindowState.WindowMode = 1;
    VaVor::WindowState.RunWhileInactive = 1;
    VaVor::WindowState.AllowDoubleStart = 1;
    VaVor::SetScreenMode(width, height, 32, 0);
    return VaVor::LibInit() == 0;
}

// Starts the library once for the process.
inline bool StartHeadlessLibrary(int width, int height) {
    static const bool started = StartHeadlessLibraryNow(width, height);
    return started;
}
