// Stand-ins for operations of library parts that are not built yet (see the header).
#include "VaPendingServices.h"

#include "VaASyncLoad.h"
#include "VaChar.h"
#include "VaFile.h"
#include "VaInput.h"
#include "VaLog.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaWindow.h"

namespace VaVor {

// One pass over the thread's messages: dispatches each, notes a quit, applies
// the activation changes queued meanwhile and serves the loader threads'
// requests; -1 once the library ends.
int PumpMessagesCore() {
    WinApiPreamble();
    WindowState.ActivationQueueActive = 1;
    Win32::MSG message;
    bool handled = false;
    while (CallPeekMessage(&message, nullptr, 0, 0, Win32::PM_REMOVE)) {
        handled = true;
        if (message.message == Win32::WM_QUIT) {
            WindowState.EndRequested = 1;
            MarkLibEnding();
            break;
        }
        if (auto translate = VA_WINAPI(TranslateMessage)) translate(&message);
        CallDispatchMessage(&message);
    }
    // An inactive window that does not run in the background is polled gently.
    if (!handled && WindowState.MainWindow && !WindowState.RunWhileInactive &&
        (!WindowState.WindowActive || WindowState.WindowMinimized))
        SleepMs(1);
    WindowState.ActivationQueueActive = 0;
    if (!WindowState.CloseRequested) ApplyQueuedWindowActivations();
    if (!WindowState.EndRequested) ServeMainThreadRequests();
    // The per-frame input services: the keyboard refresh and the pad vibration timing.
    RefreshKeyboardState(0);
    UpdateJoypadVibration();
    return WindowState.EndRequested ? -1 : 0;
}

// Only the log is up to end until the other modules exist: close it.
int LibTerminate() {
    LogClose();
    return 0;
}

// The library is not started by its own start-up yet.
int LibInitialized = 0;
int LibInitializing = 0;

// No graphics back end exists yet: software drawing without a device.
int GraphicsApiKind = 0;

// No DirectDraw object exists yet.
void* ReadDirectDrawObject() {
    return nullptr;
}

// Fonts do not exist yet: every creation fails.
int CreateFontToHandleCore(const char16_t*, int, int, int, int, int, int, int) {
    return -1;
}

// No font handle is valid yet.
int SetFontNoticeVariable(int, int*) {
    return -1;
}
int ReadFontSize(int) {
    return -1;
}

// The default screen size until the graphics core keeps its own.
int ReadScreenSize(int* width, int* height) {
    if (width != nullptr) *width = 640;
    if (height != nullptr) *height = 480;
    return 0;
}

// Text drawing does not exist yet: nothing is measured or drawn.
int MeasureTextWidthWide(const char16_t*, int, int, int, int) {
    return 0;
}
int PrintTextWithFontWide(int, int, const char16_t*, int, unsigned int, int, unsigned int, int) {
    return -1;
}

// No graph or font handle exists yet.
int DiscardGraph(int) {
    return -1;
}

// ---- Graphics core: desktop display mode, no display list, no device ----
int ReadFullScreenFitMode() {
    return 0;
}
int ChooseFullScreenMode(int* width, int* height) {
    return ReadScreenSize(width, height);
}
int ReadEmulation320x240() {
    return 0;
}
int CollectDisplayInfo() {
    return -1;
}
int MapDisplayToScreenPos(int, int, int*, int*) {
    return -1;
}
int MapScreenToDisplayPos(int, int, int*, int*) {
    return -1;
}
int ChangeScreenMode(int, int, int, int, int, int) {
    return 0;
}
int IsScreenModeChanging(int*, int*) {
    return 0;
}
int IsHardwareRendering() {
    return GraphicsApiKind != 0;
}

int ReadScreenColorBits() {
    return 32;
}
int CheckDeviceLostAndRestore() {
    return 0;
}
int RebuildAfterDeviceLoss() {
    return 0;
}
int TerminateGraphicsDevice() {
    return 0;
}
int HasRestoreHook() {
    return 0;
}
int IsGraphicsHardwareReady() {
    return 0;
}
int IsGraphicsBusy() {
    return 0;
}
int PresentForWindowPaint() {
    return 0;
}
int IsPresentVSync() {
    return 0;
}
int SetPresentVSync(int) {
    return 0;
}
int ReadBackgroundColor(int*, int*, int*) {
    return 0;
}
int ReadDrawTarget() {
    return -2;
}
int ReadMaskLayerActive() {
    return 0;
}
int SetMaskLayerActive(int) {
    return 0;
}
int SetSwapChainFullscreen(int) {
    return 0;
}

// ---- Sound, movies and input: nothing plays, nothing is read yet ----
int PauseAllSounds(int) {
    return 0;
}
int PauseSoftSoundPlayers(int) {
    return 0;
}
int PauseAllMovies() {
    return 0;
}
int ResumeMoviesOnActivate() {
    return 0;
}
int IsInputCharBufferFull() {
    return 1;
}
int PushInputChar(char16_t) {
    return -1;
}
int IsImeComposing() {
    return 0;
}
int QueryImeOpenStatus() {
    return 0;
}
int QueryImeEnabledRequest() {
    return 0;
}
int ReleaseAllKeyInputs() {
    return 0;
}

} // namespace VaVor
