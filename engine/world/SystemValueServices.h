#pragma once

// The seam through which the system values reach the window, the sound, the map view and the
// fonts: a table of operations, held here where the world's saved system state also calls it. The
// system values (interpreter/SystemValues.cpp) install the real operations into it before the
// program's main starts; tests put recorders in place.

#include <cstdint>

class Game_PanoramaLayer;
class Game_FogLayer;

// The operations of the window, the sound, the map view and the fonts that system values call.
// They default to the real operations; tests put recorders in place.
struct SystemValueServices {
    int (*ChangeWindowMode)(int flag);
    int (*SelectWindowStyle)(unsigned int mode);
    int (*SetWindowScaleRates)(double xRate, double yRate);
    double (*QueryWindowExtendRate)();
    int (*QueryWindowPosition)(int* x, int* y);
    int (*SetMainWindowPosition)(int x, int y);
    // Maximises (1) or restores (0) the main window.
    void (*MaximiseMainWindow)(int maximise);
    // The client area of a full-screen window on the primary display.
    void (*QueryDisplaySize)(int* width, int* height);
    int (*SetMouseCursorVisible)(int flag);
    int (*QueryWindowActive)();
    int (*MoveMouseCursorTo)(int x, int y);
    int (*SelectDrawTarget)(int target);
    void (*ReloadEngineGraphics)();
    int (*IsHardwareRendering)();
    int (*SetSoundPlaybackFrequency)(int frequency, int handle);
    void (*MidiSetMasterTempo)(double rate);
    void (*SetupPanorama)(Game_PanoramaLayer& layer, std::int32_t n);
    void (*SetupFog)(Game_FogLayer& layer, std::int32_t n);
    void (*ClearFontCache)();
    void (*WaitForDownloadThread)();
    // The clipboard question; the box's answer (IDYES or IDNO).
    int (*AskClipboardAccess)();
};

extern SystemValueServices g_SystemValueServices;
