// The main window's procedure: turns window messages into changes of the
// window state, into input (characters, mouse buttons, wheel, touch, pad
// arrival, the input user flags) and into calls of the activity, sizing and
// painting logic.
#include "Windows/VaWindow.h"

#include "VaInput.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "VaPendingServices.h"
#include "Windows/VaSoundWin.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaWindowFeatures.h"

#include <cstdint>

namespace VaVor {

namespace {

using namespace Win32;

// RepeatFiltered compares this with the time since the last accepted unit, so the same unit
// arriving sooner counts as keyboard repeat and is dropped.
constexpr int CharRepeatIntervalMs = 40;
// HandleWindowPaint presents again for a partial repaint only when more than this time has passed
// since the last one.
constexpr int PartialPaintIntervalMs = 64;

// Virtual keys that become control units of the character buffer.
struct KEY_CONTROL_CODE {
    WPARAM VirtualKey;
    char16_t Unit;
};
// These keys produce no WM_CHAR, so HandleKeyDown is their only way into the character buffer. The
// units are all below 32, out of the range of printable characters.
constexpr KEY_CONTROL_CODE KeyControlCodeTable[] = {
    {0x2E, 0x10}, // Delete
    {0x25, 0x1D}, // Left
    {0x27, 0x1C}, // Right
    {0x26, 0x1E}, // Up
    {0x28, 0x1F}, // Down
    {0x24, 0x1A}, // Home
    {0x23, 0x19}, // End
    {0x21, 0x17}, // Page Up
    {0x22, 0x15}, // Page Down
};

// Control characters that WM_CHAR passes on unchanged.
bool IsPassedControlChar(WPARAM character) {
    // Line feed (10) is not listed because HandleChar turns it into 13 before it asks here.
    // Control characters that are not listed never reach the buffer.
    switch (character) {
    case 1:
    case 3:
    case 8:
    case 9:
    case 13:
    case 16:
    case 22:
    case 24:
    case 27:
        return true;
    default:
        return false;
    }
}

bool NewerThanWindows81() {
    return WindowState.WindowsVersionCode >= WINDOWS_VERSION_10;
}

// The repeat filter of Windows 10 and later: true drops the unit.
bool RepeatFiltered(int unit, bool dropAtInterval) {
    // A unit that differs from the last one passes at once, and systems before Windows 10 are not
    // filtered at all. The flag only decides the exact boundary: at 40 ms HandleKeyDown (true)
    // drops the unit and HandleChar (false) lets it through, while at 39 ms both drop it.
    if (!NewerThanWindows81() || unit != WindowState.LastChar) return false;
    // A dropped unit does not renew LastCharTime, so the time runs from the last accepted one.
    // With a key repeating every 30 ms, the unit at 0 is taken, the one at 30 is dropped and the
    // one at 60 is taken again.
    const int elapsed = GetMsTick() - WindowState.LastCharTime;
    return dropAtInterval ? elapsed <= CharRepeatIntervalMs : elapsed < CharRepeatIntervalMs;
}

void RecordAndPush(int unit) {
    WindowState.LastCharTime = GetMsTick();
    WindowState.LastChar = unit;
    PushInputChar(static_cast<char16_t>(unit));
}

void HandleKeyDown(WPARAM key) {
    // Leaving before anything is recorded keeps a key lost to a full buffer from counting as the
    // last unit in the repeat filter.
    if (IsInputCharBufferFull()) return;
    if (NewerThanWindows81() && IsImeComposing()) return;
    for (const KEY_CONTROL_CODE& entry : KeyControlCodeTable) {
        if (entry.VirtualKey != key) continue;
        if (RepeatFiltered(entry.Unit, true)) return;
        RecordAndPush(entry.Unit);
        return;
    }
}

void HandleChar(WPARAM character) {
    if (IsInputCharBufferFull()) return;
    // On Windows 10 and later an open IME blocks printable characters here, and a running
    // composition blocks everything. With the IME open but not composing, 'a' (97) is dropped
    // while Enter (13) still passes.
    if (NewerThanWindows81() && ((QueryImeOpenStatus() == 1 && character >= 32) || IsImeComposing())) return;
    // One message carries one UTF-16 unit, so a character outside the basic plane arrives as two
    // calls, one for each surrogate.
    const int unit = static_cast<int>(character & 0xFFFF);
    if (RepeatFiltered(unit, false)) return;
    // The unit is recorded as it arrived and before the control check below. A line feed is
    // therefore remembered as 10 although 13 is pushed, and a control character that is then
    // discarded still becomes the last unit.
    WindowState.LastCharTime = GetMsTick();
    WindowState.LastChar = unit;
    if (unit == 10)
        PushInputChar(13);
    else if (unit >= 32 || IsPassedControlChar(static_cast<WPARAM>(unit)))
        PushInputChar(static_cast<char16_t>(unit));
}

void EnterModalLoopPause() {
    // Several messages can announce the same modal loop, for example SC_MOVE followed by
    // WM_ENTERSIZEMOVE. The flag lets the first one deactivate the window and makes the rest do
    // nothing.
    if (WindowState.ModalLoopDeactivated) return;
    WindowState.ModalLoopDeactivated = 1;
    ApplyWindowActiveState(0, 0, 0, 1);
}

void LeaveModalLoopPause() {
    // This undoes only a pause that EnterModalLoopPause began. WM_SETCURSOR calls it very often,
    // so the early return also prevents needless activations.
    if (!WindowState.ModalLoopDeactivated) return;
    WindowState.ModalLoopDeactivated = 0;
    QueueOrApplyWindowActivation(1, 0, 0, 1);
}

void ApplyCursorRule() {
    // In window mode a hidden cursor reappears as soon as it leaves the client area, so that the
    // frame and the tool bar stay usable. In full screen only CursorShown decides.
    if (WindowState.CursorShown == 1 || (WindowState.WindowMode && !IsCursorInClientArea())) {
        ShowSystemCursor();
    } else {
        if (auto setCursor = VA_WINAPI(SetCursor)) setCursor(nullptr);
        HideSystemCursor();
    }
}

int SignedLow(LPARAM value) {
    // The cast to short restores the sign, which matters on displays left of or above the primary
    // one: 0xFFF6 becomes -10 instead of 65526.
    return static_cast<short>(LOWORD(static_cast<std::uintptr_t>(value)));
}
int SignedHigh(LPARAM value) {
    return static_cast<short>(HIWORD(static_cast<std::uintptr_t>(value)));
}

void HandleMouse(UINT message, LPARAM lParam) {
    int x = SignedLow(lParam), y = SignedHigh(lParam);
    if (IsDesktopWindow()) {
        // Mouse messages carry client coordinates, but ConvertScreenToGamePos expects desktop ones
        // and subtracts this same origin in window mode. With the client at 100 and a scale of 2,
        // a message x of 30 becomes 130 and then game x 15.
        x += WindowState.ClientScreenRect.left;
        y += WindowState.ClientScreenRect.top + QueryToolBarHeight();
    }
    int gameX = x, gameY = y;
    ConvertScreenToGamePos(x, y, &gameX, &gameY);
    // The codes are single bits (1, 2 and 4). WM_MOUSEMOVE leaves the button at 0, so a move logs
    // nothing and only applies the cursor rule.
    int button = 0, up = 0;
    switch (message) {
    case WM_LBUTTONDOWN:
        button = 1;
        break;
    case WM_RBUTTONDOWN:
        button = 2;
        break;
    case WM_MBUTTONDOWN:
        button = 4;
        break;
    case WM_LBUTTONUP:
        button = 1;
        up = 1;
        break;
    case WM_RBUTTONUP:
        button = 2;
        up = 1;
        break;
    case WM_MBUTTONUP:
        button = 4;
        up = 1;
        break;
    default:
        break;
    }
    // A press goes into both logs, a release only into the event log, where the fourth argument
    // tells the two apart.
    if (button && !up) AppendMouseInputLog(button, gameX, gameY);
    if (button) AppendMouseEventLog(button, gameX, gameY, up, 0);
    ApplyCursorRule();
}

void HandleWheel(WPARAM wParam) {
    const int delta = static_cast<short>(HIWORD(wParam));
    // Turning the wheel the other way discards what had built up instead of working it off: with
    // 240 stored, a step of -120 gives -120, not 120.
    if ((delta < 0 && WindowState.WheelDelta > 0) || (delta > 0 && WindowState.WheelDelta < 0))
        WindowState.WheelDelta = delta;
    else
        WindowState.WheelDelta += delta;
}

// WM_TOUCH: the inputs not being lifted become one frame of the input module.
void HandleTouch(WPARAM wParam, LPARAM lParam) {
    auto getTouchInputInfo = VA_WINAPI(GetTouchInputInfo);
    if (!getTouchInputInfo) return;
    const UINT count = LOWORD(wParam);
    TOUCHINPUT local[TouchPointsPerFrame];
    TOUCHINPUT* inputs = local;
    // The local array serves the usual case. More inputs than a frame can hold still have to be
    // fetched in full, because lifted ones among them are skipped below, so they go to heap memory
    // that is freed at the end.
    if (count > TouchPointsPerFrame) {
        inputs = static_cast<TOUCHINPUT*>(VA_MEMALLOC(count * sizeof(TOUCHINPUT)));
        if (inputs == nullptr) return;
    }
    const HTOUCHINPUT touch = reinterpret_cast<HTOUCHINPUT>(lParam);
    if (getTouchInputInfo(touch, count, inputs, static_cast<int>(sizeof(TOUCHINPUT)))) {
        TouchFrame frame{};
        // dwTime is in milliseconds and the frame time is a thousand times finer. Widening before
        // the multiplication prevents overflow: 5,000,000 ms already gives 5,000,000,000, too
        // large for 32 bits.
        if (count > 0) frame.Time = static_cast<std::int64_t>(inputs[0].dwTime) * 1000;
        // A frame holds 16 points at most: the first 16 that stay down.
        for (UINT i = 0; i < count && frame.PointCount < TouchPointsPerFrame; ++i) {
            // Leaving out lifted inputs means that raising the last finger yields a frame with no
            // points, which is still passed on below.
            if (inputs[i].dwFlags & TOUCHEVENTF_UP) continue;
            TouchPoint& point = frame.Points[frame.PointCount++];
            point.Device = 0;
            point.Id = static_cast<int>(inputs[i].dwID);
            // Touch positions are in hundredths of a pixel and already relative to the screen, so
            // 12345 becomes 123 and no client origin is added.
            ConvertScreenToGamePos(inputs[i].x / 100, inputs[i].y / 100, &point.X, &point.Y);
        }
        AddTouchFrame(&frame);
    }
    if (auto closeTouch = VA_WINAPI(CloseTouchInputHandle)) closeTouch(touch);
    if (inputs != local) MemFree(inputs);
}

void HandleSize(HWND window, WPARAM type) {
    auto getWindowRect = VA_WINAPI(GetWindowRect);
    auto getClientRect = VA_WINAPI(GetClientRect);
    if (getWindowRect) getWindowRect(window, &WindowState.WindowRect);
    // Both flags are saved because the next lines overwrite them, and the choice between the
    // branches below depends on the state before this message.
    const int wasMaximized = WindowState.WindowMaximized;
    const int wasMinimized = WindowState.WindowMinimized;
    // A maximised message does not set the flag yet. HandleWindowSize and QueryWindowExtendRate
    // use the maximised rectangles as soon as it is set, so those must be valid first.
    if (type != SIZE_MAXIMIZED) WindowState.WindowMaximized = 0;
    WindowState.WindowMinimized = type == SIZE_MINIMIZED ? 1 : 0;
    if (type != SIZE_MAXIMIZED || WindowState.CreatingWindow) {
        if (type != SIZE_MAXIMIZED) HandleWindowSize();
        return;
    }
    if (wasMaximized) {
        HandleWindowSize();
        return;
    }
    // Minimising cleared WindowMaximized, so a window that returns from the task bar to maximised
    // arrives here. The rectangles recorded earlier are used again.
    if (wasMinimized) {
        WindowState.WindowMaximized = 1;
        HandleWindowSize();
        return;
    }
    // From a normal window: remember the maximised rectangles.
    const Win32::RECT previousWindow = WindowState.MaximizedWindowRect;
    const Win32::RECT previousClient = WindowState.MaximizedClientRect;
    Win32::RECT client{}, outer{};
    if (getClientRect) getClientRect(window, &client);
    if (getWindowRect) getWindowRect(window, &outer);
    // HandleWindowSize copies the maximised rectangle into RestoreWindowRect when it places a
    // maximised window, so both offsets are 0 until one of the two changes.
    const int dx = previousWindow.left - WindowState.RestoreWindowRect.left;
    const int dy = previousWindow.top - WindowState.RestoreWindowRect.top;
    outer.left += dx;
    outer.right += dx;
    outer.top += dy;
    outer.bottom += dy;
    const int sameEdges = (outer.left == previousWindow.left) + (outer.top == previousWindow.top) +
                          (outer.right == previousWindow.right) + (outer.bottom == previousWindow.bottom);
    // One differing edge is tolerated. If (0,0,1920,1040) was recorded, then (0,0,1920,1041)
    // matches on three edges and the old rectangles stay, while (0,0,2560,1400) matches on two and
    // is recorded anew.
    if (sameEdges >= 3) {
        WindowState.MaximizedClientRect = previousClient;
        WindowState.MaximizedWindowRect = previousWindow;
    } else {
        WindowState.MaximizedClientRect = client;
        WindowState.MaximizedWindowRect = outer;
    }
    WindowState.WindowMaximized = 1;
    HandleWindowSize();
}

void HandleDisplayChange(WPARAM depth) {
    // Changes made by the library itself are ignored here, as are those that arrive in exclusive
    // full screen.
    if (!IsDesktopWindow() || WindowState.ModeChangeInProgress) return;
    if (static_cast<int>(depth) == ReadScreenColorBits()) return;
    if (!HasRestoreHook() || depth == 24 || depth == 8) {
        LogWriteUTF16(u"復元関数が登録されていないためか画面が24ビットカラー、又は8ビットカラーに変更されたた"
                      u"め終了します\n");
        if (!WindowState.CloseRequested) {
            // The flag makes sure that WM_CLOSE is posted once, however many display changes
            // follow. Posting lets this message finish before the window is closed.
            WindowState.CloseRequested = 1;
            CallPostMessage(WindowState.MainWindow, WM_CLOSE, 0, 0);
        }
        return;
    }
    ResumeMoviesOnActivate();
}

} // namespace

int IsCursorInClientArea() {
    auto getCursorPos = VA_WINAPI(GetCursorPos);
    POINT point{0, 0};
    if (!getCursorPos || !getCursorPos(&point)) return 0;
    const Win32::RECT& client = WindowState.ClientScreenRect;
    // The right and bottom edges are exclusive and the tool bar counts as outside. If the position
    // cannot be read the answer is 0, so ApplyCursorRule shows the cursor in window mode.
    return point.x >= client.left && point.x < client.right && point.y >= client.top + QueryToolBarHeight() &&
                   point.y < client.bottom
               ? 1
               : 0;
}

int HandleWindowMove(LPARAM lParam) {
    if (WindowState.UserWindowMode) return 0;
    Win32::RECT client{};
    auto getClientRect = VA_WINAPI(GetClientRect);
    if (!getClientRect || !getClientRect(WindowState.MainWindow, &client)) return 0;
    const int x = SignedLow(lParam), y = SignedHigh(lParam);
    // WM_MOVE gives the desktop position of the client area's corner, not of the frame. A move to
    // (-10,50) with a 640 x 480 client gives (-10,50,630,530).
    WindowState.ClientScreenRect = {x, y, x + client.right - client.left, y + client.bottom - client.top};
    if (ReadDrawTarget() == -4) {
        const int active = ReadMaskLayerActive();
        SetMaskLayerActive(0);
        SetMaskLayerActive(active);
    }
    return 0;
}

int HandleWindowPaint(HDC dc, const Win32::RECT* rect, int force) {
    (void)dc;
    WindowState.WindowPainted = 1;
    // The inactive image is drawn only when the window is inactive, an image is set and the
    // program does not run in the background. Otherwise the current picture is presented.
    if (WindowState.WindowActive || WindowState.InactiveImage == nullptr || WindowState.RunWhileInactive) {
        // Filling with the background colour needs the screen's device context,
        // which is not offered here: the presented picture covers the window.
        if (LibInitialized && ReadDrawTarget() == -2 && rect != nullptr) {
            Win32::RECT client{};
            auto getClientRect = VA_WINAPI(GetClientRect);
            if (getClientRect) getClientRect(WindowState.MainWindow, &client);
            const bool whole = rect->left == client.left && rect->top == client.top &&
                               rect->right == client.right && rect->bottom == client.bottom;
            // Vertical sync is switched off around the present, so that answering a paint message
            // does not wait for the display, and its former setting is put back afterwards.
            const int vsync = IsPresentVSync();
            SetPresentVSync(0);
            if (whole) {
                PresentForWindowPaint();
            } else if (!WindowState.PaintPresentPending) {
                // The first partial repaint only starts the clock. With partial repaints at 0, 30
                // and 70 ms, the first two present nothing and the third does, because 70 exceeds
                // 64.
                WindowState.PaintPresentPending = 1;
                WindowState.LastPaintPresentTime = GetMsTick();
            } else if (GetMsTick() - WindowState.LastPaintPresentTime > PartialPaintIntervalMs) {
                PresentForWindowPaint();
                WindowState.LastPaintPresentTime = GetMsTick();
            }
            SetPresentVSync(vsync);
        }
        (void)force;
        return 0;
    }
    if (!WindowState.WindowMinimized) PaintInactiveImage(dc);
    return 0;
}

int SetUserMessageHook(USER_MESSAGE_HOOK hook) {
    // A null hook switches the feature off, since WindowProcedure tests the pointer before each
    // call.
    WindowState.UserMessageHook = hook;
    return 0;
}

int SetUserHookHandled(int flag) {
    WindowState.UserHookHandled = flag;
    return 0;
}

LRESULT WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WinApiPreamble();
    if (WindowState.UserMessageHook) {
        // The hook reports through SetUserHookHandled whether its result is final. Nested calls
        // share the flag, so a hook that sends this window another message has to set it after
        // that message returns.
        WindowState.UserHookHandled = 0;
        const LRESULT result = WindowState.UserMessageHook(window, message, wParam, lParam);
        if (WindowState.UserHookHandled) return result;
    }
    // Cases that break go on to the default procedure at the end. Those that return replace the
    // default handling with their own result.
    switch (message) {
    case WM_DESTROY:
        LogWriteUTF16(u"ウインドウが破棄されようとしています\n");
        WindowState.WindowDestroyed = 1;
        if (auto postQuit = VA_WINAPI(PostQuitMessage)) postQuit(0);
        WindowState.EndRequested = 1;
        MarkLibEnding();
        LogWriteUTF16(u"ソフトを終了する準備が整いました\n");
        break;
    case WM_MOVE:
        if (auto getWindowRect = VA_WINAPI(GetWindowRect)) getWindowRect(window, &WindowState.WindowRect);
        // During a mode change ApplyWindowStyleAndRect sets ClientScreenRect itself, so the move
        // messages it causes must not overwrite it.
        if (IsDesktopWindow() && !WindowState.ModeChangeInProgress) HandleWindowMove(lParam);
        break;
    case WM_SIZE:
        if (!WindowState.ModeChangeInProgress) HandleSize(window, wParam);
        break;
    case WM_ACTIVATE:
        QueueOrApplyWindowActivation(static_cast<int>(wParam), static_cast<int>(lParam), 0, 0);
        break;
    case WM_PAINT: {
        PAINTSTRUCT paint{};
        auto beginPaint = VA_WINAPI(BeginPaint);
        auto endPaint = VA_WINAPI(EndPaint);
        // BeginPaint and EndPaint run even when nothing is drawn, because they validate the update
        // region. Without them Windows would keep sending WM_PAINT.
        HDC dc = beginPaint ? beginPaint(window, &paint) : nullptr;
        if (IsDesktopWindow()) {
            WindowState.PaintInProgress = 1;
            HandleWindowPaint(dc, &paint.rcPaint, 0);
            WindowState.PaintInProgress = 0;
        }
        if (endPaint) endPaint(window, &paint);
        return 0;
    }
    case WM_CLOSE:
        LogWriteUTF16(u"ウインドウを閉じようとしています\n");
        // DestroyWindow sends WM_DESTROY before it returns, so that case has already run when
        // CloseState is set. Returning 0 keeps the default procedure from destroying the window
        // again.
        if (auto destroyWindow = VA_WINAPI(DestroyWindow)) destroyWindow(window);
        if (WindowState.CloseState == 0) WindowState.CloseState = 4;
        return 0;
    case WM_ACTIVATEAPP:
        if (wParam == 0) QueueOrApplyWindowActivation(0, static_cast<int>(lParam), 1, 0);
        break;
    case WM_SETCURSOR:
        // A pause begun by a right click on the frame or by SC_MOVE may see no exit message, so
        // the next cursor message ends it as well.
        LeaveModalLoopPause();
        ApplyCursorRule();
        break;
    case WM_DISPLAYCHANGE:
        HandleDisplayChange(wParam);
        break;
    case WM_NCHITTEST:
        // Only the top eight pixel rows answer as a menu. The high word is read unsigned, so a
        // negative y becomes a large number and does not match.
        if (IsExclusiveFullScreen() && IsGraphicsHardwareReady() &&
            HIWORD(static_cast<std::uintptr_t>(lParam)) < 8)
            return HTMENU;
        break;
    case WM_NCRBUTTONDOWN:
    case WM_ENTERMENULOOP:
    case WM_ENTERSIZEMOVE:
        if (IsDesktopWindow()) EnterModalLoopPause();
        break;
    case WM_EXITMENULOOP:
    case WM_EXITSIZEMOVE:
        LeaveModalLoopPause();
        break;
    case WM_KEYDOWN:
        HandleKeyDown(wParam);
        break;
    case WM_CHAR:
        HandleChar(wParam);
        break;
    case WM_SYSCHAR:
        // The default handling would look for a menu shortcut and beep when Alt is pressed with a
        // letter.
        return 0;
    case WM_IME_STARTCOMPOSITION:
    case WM_IME_ENDCOMPOSITION:
    case WM_IME_COMPOSITION:
    case WM_IME_SETCONTEXT:
    case WM_IME_NOTIFY:
    case WM_IME_REQUEST:
        return HandleImeMessage(window, message, wParam, lParam);
    case WM_CREATE:
        ApplyWindowRegionOnCreate(window);
        break;
    case WM_COMMAND:
        HandleWindowCommand(wParam);
        break;
    case WM_DROPFILES:
        StoreDroppedFiles(reinterpret_cast<HDROP>(wParam));
        break;
    case WM_USER + 261:
        return HandleSocketMessage(window, message, wParam, lParam);
    case WM_SYSCOMMAND: {
        // Windows uses the low four bits of the command itself. Without the mask, a caption drag
        // sent as 0xF012 would not match SC_MOVE (0xF010).
        const WPARAM command = wParam & 0xFFF0;
        if (command == SC_MOVE) EnterModalLoopPause();
        // Returning without the default procedure keeps the display from powering down and the
        // screen saver from starting.
        if (command == SC_MONITORPOWER || command == SC_SCREENSAVE) return 1;
        break;
    }
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
        HandleMouse(message, lParam);
        break;
    case WM_MOUSEWHEEL:
        HandleWheel(wParam);
        break;
    case WM_SIZING:
        // Windows takes the window's new size from the rectangle behind lParam, so FitWindowSizing
        // changes it in place.
        FitWindowSizing(static_cast<int>(wParam), reinterpret_cast<Win32::RECT*>(lParam));
        break;
    case WM_MOVING:
        // Overwriting the proposed rectangle with the present one pins the window in place in
        // exclusive full screen.
        if (IsExclusiveFullScreen() && lParam) {
            if (auto getWindowRect = VA_WINAPI(GetWindowRect))
                getWindowRect(window, reinterpret_cast<Win32::RECT*>(lParam));
        }
        if (auto getWindowRect = VA_WINAPI(GetWindowRect)) getWindowRect(window, &WindowState.WindowRect);
        break;
    case WM_DEVICECHANGE:
        if (wParam == DBT_DEVNODES_CHANGED) SetupJoypads();
        break;
    case WM_TOUCH:
        HandleTouch(wParam, lParam);
        break;
    case MM_MCINOTIFY:
        HandleMidiNotify();
        break;
    case WM_USER + 111:
        if (wParam == 1)
            SetInputUserFlag1();
        else
            ClearInputUserFlag1();
        break;
    case WM_USER + 112:
        if (wParam == 1)
            SetInputUserFlag2();
        else
            ClearInputUserFlag2();
        break;
    default:
        break;
    }
    return CallDefWindowProc(window, message, wParam, lParam);
}

} // namespace VaVor
