#pragma once

// The media library started once per fuzz process: headless (SDL's dummy video and audio drivers
// unless others are set), without its log file, windowed at 640 x 480.

#include "VaGraphics.h"
#include "VaLog.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWindow.h"

#include <cstdlib>

inline bool StartFuzzLibrary() {
    static const bool started = [] {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        VaVor::LogSetEnabled(0);
        VaVor::WindowState.WindowMode = 1;
        VaVor::WindowState.RunWhileInactive = 1;
        VaVor::SetScreenMode(640, 480, 32, 0);
        return VaVor::LibInit() == 0;
    }();
    return started;
}
