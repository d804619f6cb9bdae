// Window activity: what happens when the main window gains or loses
// activation, the queue that defers such changes while the message pump
// dispatches, the wait of drawing, sound and input calls while the window is
// inactive, and bringing the window to the foreground.
#include "Windows/VaWindow.h"

#include "VaInput.h"
#include "VaLog.h"
#include "VaPendingServices.h"
#include "VaSoundSoft.h"
#include "Windows/VaWinAPI.h"

namespace VaVor {

namespace {

using namespace Win32;

void ResumeEverything() {
    ResumeMoviesOnActivate();
    PauseAllSounds(0);
    PauseSoftSoundPlayers(0);
}

// ApplyWindowActiveState undoes this with ResumeEverything, which makes the same sound calls with
// 0 in place of 1. When movies or another sound kind are added to one of the two, the other needs
// the matching call.
void PauseEverything() {
    PauseAllMovies();
    PauseAllSounds(1);
    PauseSoftSoundPlayers(1);
}

// The zero position and size are ignored because of SWP_NOMOVE and SWP_NOSIZE, so only the
// stacking order changes. SWP_NOACTIVATE keeps the call from activating the window itself, which
// matters as it runs in the middle of an activation change.
void SetTopmost(bool topmost) {
    if (auto setWindowPos = VA_WINAPI(SetWindowPos))
        setWindowPos(WindowState.MainWindow, topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                     SWP_NOSIZE | SWP_NOMOVE | SWP_NOREDRAW | SWP_NOACTIVATE);
}

} // namespace

// Defers the change while ActivationQueueActive is set, and applies it at once otherwise, during
// window creation or when all 512 slots are taken. Both routes return 0, so a -1 from
// ApplyWindowActiveState does not reach the caller.
int QueueOrApplyWindowActivation(int wParam, int lParam, int fromApp, int noImage) {
    ACTIVATION_QUEUE& queue = WindowState.ActivationQueue;
    if (WindowState.ActivationQueueActive && !WindowState.CreatingWindow &&
        queue.Count < ActivationQueueSize) {
        queue.WParam[queue.WriteIndex] = wParam;
        queue.LParam[queue.WriteIndex] = lParam;
        queue.FromApp[queue.WriteIndex] = fromApp;
        queue.NoImage[queue.WriteIndex] = noImage;
        ++queue.Count;
        // The indices run in a ring: after slot 511 comes slot 0. Count, not the distance between
        // the indices, tells a full queue from an empty one.
        queue.WriteIndex = (queue.WriteIndex + 1) % ActivationQueueSize;
        return 0;
    }
    ApplyWindowActiveState(wParam, lParam, fromApp, noImage);
    return 0;
}

int ApplyQueuedWindowActivations() {
    ACTIVATION_QUEUE& queue = WindowState.ActivationQueue;
    while (queue.Count > 0) {
        // The entry leaves the queue before it is applied, so the counters are already consistent
        // if applying it queues another change. The loop reads Count afresh and handles that one
        // too, in arrival order.
        const int index = queue.ReadIndex;
        queue.ReadIndex = (queue.ReadIndex + 1) % ActivationQueueSize;
        --queue.Count;
        ApplyWindowActiveState(queue.WParam[index], queue.LParam[index], queue.FromApp[index], 0);
    }
    return 0;
}

int ApplyWindowActiveState(int wParam, int lParam, int fromApp, int noImage) {
    (void)lParam;
    (void)fromApp;
    WinApiPreamble();
    // Marks a change in progress; each return below has to clear it again.
    WindowState.ActivationBusy = 1;
    const auto packed = static_cast<std::uint32_t>(wParam);
    // While the window is being created only the state is recorded: no device, sound or input call
    // is made, and the high word is not looked at.
    if (WindowState.CreatingWindow) {
        WindowState.WindowActive = LOWORD(packed) != 0 ? 1 : 0;
        WindowState.ActivationBusy = 0;
        return 0;
    }
    // wParam has the WM_ACTIVATE layout: activation state in the low word, minimized flag in the
    // high word. 0x00000001 gives 1, while 0x00010001, activated but minimized, gives 0.
    const int active = LOWORD(packed) != 0 && HIWORD(packed) == 0 ? 1 : 0;
    // A repeated notice of the same state ends here, so pausing, resuming and device work happen
    // only on a real change.
    if (active == WindowState.WindowActive) {
        WindowState.ActivationBusy = 0;
        return 0;
    }
    WindowState.WindowActive = active;
    const bool exclusive = IsExclusiveFullScreen() != 0;
    if (active) {
        // The input method is reset and its composition restored by the key-input editor.
        if (CharInputState.ImeAttached && CharInputState.ImeOpenStatus == 1) CharInputState.RestoreStep = 1;
        if (IsDesktopWindow()) CheckDeviceLostAndRestore();
        if (exclusive && LibInitialized) {
            if (GraphicsApiKind == 2)
                SetSwapChainFullscreen(1);
            else
                RebuildAfterDeviceLoss();
            // Resumes whatever RunWhileInactive says, because the exclusive branch with a
            // DirectDraw object below pauses without asking it.
            ResumeEverything();
        } else {
            if (!WindowState.RunWhileInactive) ResumeEverything();
            if (!WindowState.WindowMode && !exclusive) SetTopmost(true);
        }
        ReacquireInputDevices();
    } else {
        if (WindowState.WindowMode) {
            if (!WindowState.RunWhileInactive) PauseEverything();
            ReacquireInputDevices();
        } else {
            if (exclusive) {
                if (GraphicsApiKind == 2)
                    SetSwapChainFullscreen(0);
                else
                    TerminateGraphicsDevice();
                // From Vista (264) on the window is minimized in any case; with an older code such
                // as 263 only if the graphics hardware is not ready.
                if (WindowState.WindowsVersionCode >= WINDOWS_VERSION_VISTA || !IsGraphicsHardwareReady()) {
                    // Give the desktop its display mode back and get out of the way.
                    if (auto showWindow = VA_WINAPI(ShowWindow))
                        showWindow(WindowState.MainWindow, SW_MINIMIZE);
                }
            }
            if (exclusive && ReadDirectDrawObject() != nullptr) {
                SetDesktopCompositionEnabled(1);
                if (!HasRestoreHook()) {
                    LogWriteUTF16(u"復元関数が登録されていないため終了します\n");
                    if (!WindowState.CloseRequested) {
                        // Set before posting, so that a later pass through here does not post a
                        // second WM_CLOSE.
                        WindowState.CloseRequested = 1;
                        CallPostMessage(WindowState.MainWindow, WM_CLOSE, 0, 0);
                    }
                    WindowState.ActivationBusy = 0;
                    return -1;
                }
                PauseEverything();
            } else {
                if (!WindowState.RunWhileInactive) PauseEverything();
                ReacquireInputDevices();
            }
            if (!exclusive) SetTopmost(false);
        }
        if (!noImage) PaintInactiveImage(nullptr);
    }
    ApplyJoypadVibration();
    WindowState.ActivationBusy = 0;
    return 0;
}

// Returns 1 if the caller has to wait. Busy graphics or a running paint rule the wait out first,
// and a minimized window counts as inactive even while it is active.
int NeedsInactiveWait() {
    if (IsGraphicsBusy() || WindowState.PaintInProgress) return 0;
    if (WindowState.WindowActive && !WindowState.WindowMinimized) return 0;
    return WindowState.RunWhileInactive ? 0 : 1;
}

int WaitWhileWindowInactive() {
    const int needed = NeedsInactiveWait();
    // With the end requested or no main window, a needed wait is reported as 1 without pumping any
    // message.
    if (needed != 1 || WindowState.EndRequested || WindowState.MainWindow == nullptr) return needed;
    int result = 0;
    do {
        // Pumping is what lets the activation message arrive and end the loop. A non-zero result
        // from the pump also ends it and is handed to the caller.
        result = PumpMessagesCore();
    } while (result == 0 && (!WindowState.WindowActive || WindowState.WindowMinimized));
    return result;
}

int SetRunWhileInactiveFlag(int flag) {
    WindowState.RunWhileInactive = flag;
    return 0;
}

int QueryRunWhileInactiveFlag() {
    return WindowState.RunWhileInactive;
}

int QueryWindowActive() {
    return WindowState.WindowActive;
}

int PaintInactiveImage(HDC dc) {
    (void)dc;
    if (WindowState.CloseState == 1) return 0;
    // No inactive image is ever set in this system.
    return -1;
}

int SetDesktopCompositionEnabled(int flag) {
    const int off = flag ? 0 : 1;
    if (WindowState.CompositionOff == off) return 0;
    // The desktop's compositor is not ours to switch here; only the state follows.
    WindowState.CompositionOff = off;
    return 0;
}

int ForceWindowToForeground(HWND window, int topmost) {
    WinApiPreamble();
    auto getThread = VA_WINAPI(GetWindowThreadProcessId);
    auto getForeground = VA_WINAPI(GetForegroundWindow);
    auto attach = VA_WINAPI(AttachThreadInput);
    HWND foreground = getForeground ? getForeground() : nullptr;
    const DWORD ownThread = getThread ? getThread(window, nullptr) : 0;
    const DWORD foregroundThread = getThread && foreground ? getThread(foreground, nullptr) : 0;
    // Joining the two threads' input queues lets this thread take the foreground from the window
    // that holds it. Without a foreground window its thread id stays 0 and the step is skipped.
    if (attach && ownThread && foregroundThread) attach(ownThread, foregroundThread, TRUE);
    DWORD timeout = 0;
    CallSystemParametersInfo(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
    // The lock timeout is a system-wide setting, so it is read first, zeroed just for the
    // SetForegroundWindow call and then written back.
    CallSystemParametersInfo(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
    if (auto setForeground = VA_WINAPI(SetForegroundWindow)) setForeground(window);
    // This action takes the value itself in the pointer argument, not an address, hence the cast.
    CallSystemParametersInfo(SPI_SETFOREGROUNDLOCKTIMEOUT, 0,
                             reinterpret_cast<void*>(static_cast<std::uintptr_t>(timeout)), 0);
    if (attach && ownThread && foregroundThread) attach(ownThread, foregroundThread, FALSE);
    if (topmost) {
        if (auto setWindowPos = VA_WINAPI(SetWindowPos))
            setWindowPos(WindowState.MainWindow, HWND_TOPMOST, 0, 0, 0, 0,
                         SWP_NOSIZE | SWP_NOMOVE | SWP_NOREDRAW);
    }
    return 0;
}

} // namespace VaVor
