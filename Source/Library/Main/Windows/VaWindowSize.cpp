// Window modes and styles, and the window's size, scale and fit: the style
// tables, switching between window mode and full screen, re-applying style and
// rectangle, the extend rates, fitting during a sizing drag, maximised scaling
// and the conversion of desktop positions into game-screen positions.
#include "Windows/VaWindow.h"

#include "VaLog.h"
#include "VaPendingServices.h"
#include "Windows/VaWinAPI.h"

#include <algorithm>
#include <cmath>

namespace VaVor {

namespace {

using namespace Win32;

// Short names keep the style table readable. WS_THICKFRAME is missing on purpose:
// ApplyWindowStyleAndRect adds it from the Sizable setting, whichever row is chosen.
constexpr DWORD P = WS_POPUP, C = WS_CAPTION, S = WS_SYSMENU, N = WS_MINIMIZEBOX, X = WS_MAXIMIZEBOX,
                M = WS_MAXIMIZE;
constexpr DWORD E = WS_EX_WINDOWEDGE, T = WS_EX_TOOLWINDOW, TOP = WS_EX_TOPMOST;
// Smallest client side in pixels that a sizing drag can produce, with fitting on or off.
constexpr int MinimumClientSide = 16;
// Rates and DPI quotients are doubles that may come from different calculations, so Near allows
// this much difference instead of testing for equality.
constexpr double RateTolerance = 1e-7;

// A DPI the system cannot tell is recorded as 0; it reads as the standard 96, so that it never
// scales the window to nothing.
int KnownDpi(int dpi) {
    return dpi > 0 ? dpi : 96;
}

// Display geometry of the current display: from the graphics core's display
// list, else the primary screen at the origin.
void ReadDisplayRect(int* left, int* top, int* width, int* height) {
    int w = 0, h = 0, l = 0, t = 0;
    QueryDesktopDisplayInfo(&w, &h, nullptr, nullptr, &l, &t, nullptr, nullptr, nullptr, nullptr);
    *left = l;
    *top = t;
    *width = w;
    *height = h;
}

// The usable part of the current display (without task bars), on the desktop; the display's
// rectangle when the system does not tell it.
Win32::RECT ReadDisplayWorkRect() {
    int dl, dt, dw, dh;
    ReadDisplayRect(&dl, &dt, &dw, &dh);
    Win32::RECT work{dl, dt, dl + dw, dt + dh};
    const DISPLAYINFO* display = ReadDisplayInfo(-1);
    Win32::MONITORINFO info{};
    // GetMonitorInfo fails unless the structure's size is filled in first.
    info.cbSize = sizeof info;
    // An empty work area counts as unknown too, so callers get the display's full rectangle
    // instead of one without any room.
    if (display != nullptr && display->Monitor != nullptr &&
        CallGetMonitorInfo(static_cast<Win32::HMONITOR>(display->Monitor), &info) &&
        info.rcWork.right > info.rcWork.left && info.rcWork.bottom > info.rcWork.top)
        work = info.rcWork;
    return work;
}

int ScreenWidthHeight(int* width, int* height) {
    return ReadScreenSize(width, height);
}

bool WindowSize(Win32::RECT* rect) {
    auto getWindowRect = VA_WINAPI(GetWindowRect);
    // On failure the rectangle keeps what the caller put in it, which is why callers that ignore
    // the result start from zeros.
    return getWindowRect && getWindowRect(WindowState.MainWindow, rect);
}

bool ClientSize(Win32::RECT* rect) {
    auto getClientRect = VA_WINAPI(GetClientRect);
    return getClientRect && getClientRect(WindowState.MainWindow, rect);
}

void ReadClientOnDesktop() {
    Win32::RECT client{};
    auto clientToScreen = VA_WINAPI(ClientToScreen);
    if (!ClientSize(&client) || !clientToScreen) return;
    // GetClientRect always starts at (0,0), so only the corner needs converting. If it lands at
    // (108,131) and the client is 640 x 480, the stored rectangle is (108,131,748,611). On an
    // earlier failure the old rectangle stays.
    POINT origin{0, 0};
    clientToScreen(WindowState.MainWindow, &origin);
    WindowState.ClientScreenRect = {origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
}

bool Near(double a, double b) {
    return std::fabs(a - b) <= RateTolerance;
}

} // namespace

// StyleMode is the row index. Each row holds the show command, the style and extended style for
// window mode, then the same pair for full screen. That last pair is identical in every row, so
// the style mode shows only in window mode.
const WINDOW_STYLE_ENTRY WindowStyleTables[WindowStyleModeCount] = {
    {SW_SHOW, P | C | S | N, E, P, TOP},
    {SW_SHOW, P | S, E, P, TOP},
    {SW_SHOW, P | S, 0, P, TOP},
    {SW_SHOW, P | C | S | N, T, P, TOP},
    {SW_SHOW, P | S, T, P, TOP},
    {SW_SHOW, P | C | S, E, P, TOP},
    {SW_SHOW, P | C | S | N, E, P, TOP},
    {SW_SHOW, P | C | S | N | X, E, P, TOP},
    {SW_SHOWMAXIMIZED, P | C | S | N | X | M, E, P, TOP},
    {SW_SHOW, P | C | S | N, E, P, TOP},
    {SW_SHOW, P | C | S | N | X, E, P, TOP},
    {SW_SHOW, P | C, E, P, TOP},
};

int IsExclusiveFullScreen() {
    // A window that is not in window mode but has fit mode 0 is not exclusive: it is treated as a
    // desktop window that covers the display.
    return !WindowState.WindowMode && ReadFullScreenFitMode() != 0 ? 1 : 0;
}

int IsDesktopWindow() {
    // This is the exact opposite of IsExclusiveFullScreen, so one of the two holds at any time. A
    // change to either condition has to be made in both.
    return WindowState.WindowMode || ReadFullScreenFitMode() == 0 ? 1 : 0;
}

// ---- Modes and styles ----

int ChangeWindowMode(int flag) {
    WinApiPreamble();
    LogWriteUTF16(u"ChangeWindowMode実行 \n");
    if (flag == WindowState.WindowMode) return 0;
    // Set before the restyle, because ApplyWindowStyleAndRect adds WS_VISIBLE only with this flag,
    // and HandleWindowSize would otherwise apply the style a second time.
    WindowState.StyleApplied = 1;
    StoreWindowModeFlag(flag);
    if (WindowState.MainWindow == nullptr) return 0;
    // Restyling and switching the mode cause move, size and display messages. While this flag is
    // set WindowProcedure ignores them for its own state, and ApplyWindowStyleAndRect works out a
    // new outer size instead of keeping the current one.
    WindowState.ModeChangeInProgress = 1;
    ApplyWindowStyleAndRect(1);
    const int result = ChangeScreenMode(-1, -1, -1, 1, -1, 0);
    WindowState.ModeChangeInProgress = 0;
    return result;
}

int StoreWindowModeFlag(int flag) {
    WindowState.WindowMode = flag;
    LogWriteUTF16(flag ? u"ウインドウモードフラグが立てられました\n"
                       : u"ウインドウモードフラグが倒されました\n");
    return 0;
}

int SelectWindowStyle(unsigned int mode) {
    WinApiPreamble();
    // The parameter is unsigned, so a negative mode turns into a large number and is rejected as
    // well. This check keeps the table index in ApplyWindowStyleAndRect within range.
    if (mode >= static_cast<unsigned int>(WindowStyleModeCount)) return -1;
    WindowState.StyleMode = static_cast<int>(mode);
    if (WindowState.MainWindow == nullptr) return 0;
    if (IsDesktopWindow()) ApplyWindowStyleAndRect(1);
    // SWP_FRAMECHANGED makes Windows recalculate the frame after a style change, and the other
    // flags leave position, size and order alone. In exclusive full screen this is all that
    // happens now, and the new row is used at the next restyle.
    if (auto setWindowPos = VA_WINAPI(SetWindowPos))
        setWindowPos(WindowState.MainWindow, nullptr, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
    if (auto updateWindow = VA_WINAPI(UpdateWindow)) updateWindow(WindowState.MainWindow);
    return 0;
}

void CentreWindowBesideTaskbar(const Win32::RECT* taskbar, int dl, int dt, int dw, int dh, int width,
                               int height, int defaultX, int defaultY, int* x, int* y) {
    // Without a task bar the window is centred on the whole display. An 800 x 600 window on 1920 x
    // 1080 goes to (560,240).
    if (taskbar == nullptr) {
        *x = dl + (dw - width) / 2;
        *y = dt + (dh - height) / 2;
        return;
    }
    const Win32::RECT& t = *taskbar;
    const int tw = t.right - t.left;
    const int th = t.bottom - t.top;
    // The edges that the bar reaches tell which side it lies on, and the window is centred in the
    // space that remains. With a bar at (0,1040,1920,1080), an 800 x 600 window gets x = 560 and y
    // = (1080 - 40 - 600) / 2 = 220. A bar that fits none of the four cases leads to the default
    // position.
    if (t.left <= 0 && t.top <= 0 && t.right >= dw) { // along the top
        *x = dl + (dw - width) / 2;
        *y = dt + th + (dh - th - height) / 2;
    } else if (t.left > 0 && t.top <= 0 && t.right >= dw && t.bottom >= dh) { // along the right
        *x = dl + (dw - tw - width) / 2;
        *y = dt + (dh - height) / 2;
    } else if (t.left <= 0 && t.top > 0 && t.right >= dw && t.bottom >= dh) { // along the bottom
        *x = dl + (dw - width) / 2;
        *y = dt + (dh - th - height) / 2;
    } else if (t.left <= 0 && t.top <= 0 && t.right < dw && t.bottom >= dh) { // along the left
        *x = dl + tw + (dw - tw - width) / 2;
        *y = dt + (dh - height) / 2;
    } else {
        *x = defaultX;
        *y = defaultY;
    }
}

int ApplyWindowStyleAndRect(int recentre) {
    WinApiPreamble();
    if (WindowState.MainWindow == nullptr) return 0;
    HWND window = WindowState.MainWindow;
    const WINDOW_STYLE_ENTRY& entry = WindowStyleTables[WindowState.StyleMode];
    Win32::RECT current{}, currentClient{};
    // Both rectangles are measured before the style changes, since the new style can alter the
    // frame and with it the sizes that are kept further down.
    WindowSize(&current);
    ClientSize(&currentClient);
    auto setWindowPos = VA_WINAPI(SetWindowPos);
    int baseWidth = 0, baseHeight = 0;
    QueryBaseScreenSize(&baseWidth, &baseHeight);

    if (WindowState.WindowMode) {
        LogWriteUTF16(u"ウインドウスタイルをウインドウモード用に変更します... ");
        DWORD style = entry.WindowStyle;
        // SetWindowLong replaces the whole style, so a visible window would lose its visible state
        // if the bit were not added again.
        if (WindowState.StyleApplied) style |= WS_VISIBLE;
        if (WindowState.Sizable) style |= WS_THICKFRAME;
        const DWORD exStyle = entry.WindowExStyle;
        CallSetWindowLong(window, GWL_EXSTYLE, static_cast<LONG>(exStyle));
        CallSetWindowLong(window, GWL_STYLE, static_cast<LONG>(style));

        int dpiX = 96, dpiY = 96;
        QueryMonitorDpi(&dpiX, &dpiY, -1);
        double rx = 1, ry = 1;
        QueryWindowExtendRate(&rx, &ry);
        // A rate of 1, or one equal to the monitor's DPI scale (1.5 at 144 DPI), counts as
        // unscaled. The window may then keep its current outer size instead of being sized from
        // the base screen.
        bool keepOuter = Near(rx, 1) && Near(ry, 1);
        if (!keepOuter && (dpiX != 96 || dpiY != 96))
            keepOuter = Near(rx, dpiX / 96.0) && Near(ry, dpiY / 96.0);

        int cw, ch;
        // With fitting off the client keeps the size the user gave it. Otherwise it follows the
        // screen, so 640 x 480 at a rate of 1.5 gives 960 x 720 plus the tool bar.
        if (WindowState.NoFitToWindow) {
            cw = currentClient.right - currentClient.left;
            ch = currentClient.bottom - currentClient.top;
        } else {
            cw = TruncateDoubleToInt(baseWidth * rx);
            ch = QueryToolBarHeight() + TruncateDoubleToInt(baseHeight * ry);
        }
        int dl, dt, dw, dh;
        ReadDisplayRect(&dl, &dt, &dw, &dh);

        Win32::RECT rect{0, 0, cw, ch};
        // The call widens the client rectangle by the frame, which makes left and top negative. If
        // a frame has 8 pixels at the side and 31 on top, the corner becomes (-8,-31).
        if (auto adjust = VA_WINAPI(AdjustWindowRectEx)) adjust(&rect, style, FALSE, exStyle);
        WindowState.FrameTopHeight = -rect.top;
        int outerWidth = rect.right - rect.left;
        int outerHeight = rect.bottom - rect.top;
        // Placing the window at this negative corner puts the client area exactly at the desktop's
        // origin.
        int defaultX = rect.left, defaultY = rect.top;

        int previousWidth = 0, previousHeight = 0;
        const bool screenModeChanging = IsScreenModeChanging(&previousWidth, &previousHeight) != 0;
        if (!WindowState.RateChangeInProgress && !WindowState.ModeChangeInProgress && keepOuter) {
            // When the screen size is changing, the frame is found from the old sizes and added to
            // the new client. An outer width of 656 with a previous width of 640 means a 16 pixel
            // frame, so a client of 800 needs 816.
            if (screenModeChanging) {
                outerWidth = cw + (current.right - current.left) - previousWidth;
                outerHeight = ch + (current.bottom - current.top) - previousHeight;
            } else {
                outerWidth = current.right - current.left;
                outerHeight = current.bottom - current.top;
                defaultX = current.left;
                defaultY = current.top;
            }
        }

        int x, y;
        if (!recentre) {
            x = current.left;
            y = current.top;
        } else {
            // Shell_TrayWnd is the window class of the Windows task bar.
            HWND taskbarWindow = CallFindWindow(u"Shell_TrayWnd", nullptr);
            Win32::RECT taskbar{};
            auto getWindowRect = VA_WINAPI(GetWindowRect);
            const bool haveTaskbar = taskbarWindow && getWindowRect && getWindowRect(taskbarWindow, &taskbar);
            CentreWindowBesideTaskbar(haveTaskbar ? &taskbar : nullptr, dl, dt, dw, dh, outerWidth,
                                      outerHeight, defaultX, defaultY, &x, &y);
        }
        // A position set by the program wins over centring and is not moved back onto the display.
        // It stays pending here, and HandleWindowSize clears it.
        if (WindowState.UserWindowPos.Pending) {
            x = WindowState.UserWindowPos.X;
            y = WindowState.UserWindowPos.Y;
        } else {
            // A new scale or style keeps the window on its display.
            Win32::RECT placed{x, y, x + outerWidth, y + outerHeight};
            KeepRectOnDisplay(&placed, ReadDisplayWorkRect());
            x = placed.left;
            y = placed.top;
        }
        if (setWindowPos) {
            // HWND_TOP alone would leave the topmost state of full screen in place, so
            // HWND_NOTOPMOST removes it first and the second call brings the window to the front.
            setWindowPos(window, HWND_NOTOPMOST, x, y, outerWidth, outerHeight, 0);
            setWindowPos(window, HWND_TOP, x, y, outerWidth, outerHeight, 0);
        }
        ReadClientOnDesktop();
        // If the client area starts left of or above the display, the window moves until it starts
        // at the edge: a client left of -5 on a display at 0 shifts by 5. The stored rectangle is
        // shifted by the same amount because it was read before this move.
        if (!WindowState.UserWindowPos.Pending &&
            (WindowState.ClientScreenRect.left < dl || WindowState.ClientScreenRect.top < dt)) {
            const int shiftX =
                WindowState.ClientScreenRect.left < dl ? dl - WindowState.ClientScreenRect.left : 0;
            const int shiftY =
                WindowState.ClientScreenRect.top < dt ? dt - WindowState.ClientScreenRect.top : 0;
            x += shiftX;
            y += shiftY;
            WindowState.ClientScreenRect.left += shiftX;
            WindowState.ClientScreenRect.right += shiftX;
            WindowState.ClientScreenRect.top += shiftY;
            WindowState.ClientScreenRect.bottom += shiftY;
            if (setWindowPos) setWindowPos(window, HWND_TOP, x, y, outerWidth, outerHeight, 0);
        }
        SetMouseCursorVisible(WindowState.CursorVisibleSetting);
    } else {
        LogWriteUTF16(u"ウインドウスタイルをフルスクリーンモード用に変更します... ");
        CallSetWindowLong(window, GWL_EXSTYLE, static_cast<LONG>(entry.FullScreenExStyle));
        CallSetWindowLong(window, GWL_STYLE, static_cast<LONG>(entry.FullScreenStyle));
        int dl, dt, dw, dh;
        ReadDisplayRect(&dl, &dt, &dw, &dh);
        WindowState.ClientScreenRect = {dl, dt, dl + dw, dt + dh};
        const int fitMode = ReadFullScreenFitMode();
        // In these two fit modes the recorded client area covers just the base size from the
        // display's corner, not the whole display.
        if (fitMode == 2 || fitMode == 3) {
            WindowState.ClientScreenRect.right = dl + baseWidth;
            WindowState.ClientScreenRect.bottom = dt + baseHeight;
        }
        if (auto showWindow = VA_WINAPI(ShowWindow)) showWindow(window, SW_SHOW);
        if (auto updateWindow = VA_WINAPI(UpdateWindow)) updateWindow(window);
        if (setWindowPos) setWindowPos(window, HWND_TOPMOST, dl, dt, baseWidth, baseHeight, SWP_NOREDRAW);
        SetMouseCursorVisible(0);
    }
    LogWriteUTF16(u"完了\n");
    if (auto setActiveWindow = VA_WINAPI(SetActiveWindow)) setActiveWindow(window);
    // The posted message makes WindowProcedure apply the cursor rule once the new style is in
    // place, and it also ends a modal loop pause.
    CallPostMessage(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), 0);
    return 0;
}

// ---- Size, scale and fit ----

int SetWindowScaleRates(double rx, double ry) {
    WinApiPreamble();
    // A missing vertical rate takes over the horizontal one, so (1.5, 0) scales both directions by
    // 1.5.
    if (ry <= 0) ry = rx;
    if (rx == WindowState.ExtendRateX && ry == WindowState.ExtendRateY) return 0;
    WindowState.RatesSet = 1;
    WindowState.ExtendRateX = rx <= 0 ? 1.0 : rx;
    WindowState.ExtendRateY = ry <= 0 ? 1.0 : ry;
    if (WindowState.MainWindow && IsDesktopWindow()) {
        // Without this flag a return from 2 to 1 would not shrink the window, because at a rate of
        // 1 ApplyWindowStyleAndRect keeps the current outer size.
        WindowState.RateChangeInProgress = 1;
        ApplyWindowStyleAndRect(1);
        WindowState.RateChangeInProgress = 0;
    }
    return 0;
}

int SetWindowResizable(int sizable, int fit) {
    WinApiPreamble();
    // Only the value 1 turns fitting on, and every other value turns it off.
    const int noFit = fit != 1 ? 1 : 0;
    if (WindowState.Sizable == sizable && WindowState.NoFitToWindow == noFit) return 0;
    WindowState.Sizable = sizable;
    WindowState.NoFitToWindow = noFit;
    if (WindowState.MainWindow && IsDesktopWindow()) ApplyWindowStyleAndRect(1);
    return 0;
}

int SetWindowPosition(int x, int y) {
    // The position is stored first and then used by HandleWindowSize. If there is no window yet,
    // or it is in exclusive full screen, it stays pending until a later pass.
    WindowState.UserWindowPos = {x, y, 1};
    HandleWindowSize();
    return 0;
}

int SetMainWindowPosition(int x, int y) {
    return SetWindowPosition(x, y);
}

double QueryWindowExtendRate(double* rx, double* ry) {
    // Rates that are zero or negative are repaired in the stored state, so callers can divide by
    // the result.
    if (WindowState.ExtendRateX <= 0) WindowState.ExtendRateX = 1.0;
    if (WindowState.ExtendRateY <= 0) WindowState.ExtendRateY = 1.0;
    double x = WindowState.ExtendRateX, y = WindowState.ExtendRateY;
    if (IsExclusiveFullScreen()) {
        x = y = 1.0;
    } else if (WindowState.WindowMaximized && !WindowState.NoFitToWindow) {
        // A maximised window uses the largest common rate at which the whole screen fits. For a
        // 1920 x 1017 client and a 640 x 480 screen the candidates are 1919 / 640 = 2.998 and 1016
        // / 480 = 2.117, and the smaller one is taken. Subtracting 1 keeps the picture just inside
        // the client.
        int sw = 0, sh = 0;
        ScreenWidthHeight(&sw, &sh);
        const Win32::RECT& client = WindowState.MaximizedClientRect;
        if (sw > 0 && sh > 0) {
            const double byWidth = (client.right - client.left - 1) / static_cast<double>(sw);
            const double byHeight = (client.bottom - client.top - 1) / static_cast<double>(sh);
            x = y = std::min(byWidth, byHeight);
        }
    }
    if (rx) *rx = x;
    if (ry) *ry = y;
    return x;
}

int QueryBaseScreenSize(int* width, int* height) {
    int w = 640, h = 480;
    if (WindowState.WindowMode) {
        // With the 320 x 240 emulation on, the preset 640 x 480 stays as the base size in window
        // mode.
        if (!ReadEmulation320x240()) ReadScreenSize(&w, &h);
    } else {
        ChooseFullScreenMode(&w, &h);
    }
    if (width) *width = w;
    if (height) *height = h;
    return h;
}

int QueryDesktopDisplayInfo(int* width, int* height, int* colourBits, int* refreshRate, int* left, int* top,
                            int* modeWidth, int* modeHeight, int* dpiX, int* dpiY) {
    WinApiPreamble();
    // Outputs passed as null are skipped, so callers ask only for what they need. The result is 0
    // with or without a display list.
    if (const DISPLAYINFO* display = ReadDisplayInfo(-1)) {
        if (width) *width = display->DesktopWidth;
        if (height) *height = display->DesktopHeight;
        if (colourBits) *colourBits = display->ColorBits;
        if (refreshRate) *refreshRate = display->RefreshRate;
        if (left) *left = display->MonitorRect.left;
        if (top) *top = display->MonitorRect.top;
        if (modeWidth) *modeWidth = display->Width;
        if (modeHeight) *modeHeight = display->Height;
        if (dpiX) *dpiX = KnownDpi(display->DpiX);
        if (dpiY) *dpiY = KnownDpi(display->DpiY);
        return 0;
    }
    // No display list: the primary screen.
    auto metrics = VA_WINAPI(GetSystemMetrics);
    const int w = metrics ? metrics(SM_CXSCREEN) : 0;
    const int h = metrics ? metrics(SM_CYSCREEN) : 0;
    if (width) *width = w;
    if (height) *height = h;
    // The screen's device context is not offered here: the desktop's own depth and DPI.
    if (colourBits) *colourBits = 32;
    if (refreshRate) *refreshRate = 60;
    if (dpiX) *dpiX = 96;
    if (dpiY) *dpiY = 96;
    if (left) *left = 0;
    if (top) *top = 0;
    if (modeWidth) *modeWidth = w;
    if (modeHeight) *modeHeight = h;
    return 0;
}

int QueryMonitorDpi(int* dpiX, int* dpiY, int displayIndex) {
    const DISPLAYINFO* display = ReadDisplayInfo(displayIndex);
    if (display == nullptr) {
        // Without a display list there is one display, the primary screen, at 96 DPI.
        if (displayIndex >= 1) return -1;
        if (dpiX) *dpiX = 96;
        if (dpiY) *dpiY = 96;
        return 0;
    }
    if (dpiX) *dpiX = KnownDpi(display->DpiX);
    if (dpiY) *dpiY = KnownDpi(display->DpiY);
    return 0;
}

void ComputeInitialClientSize(int baseWidth, int baseHeight, int ratesSet, int dpiX, int dpiY, double* rx,
                              double* ry, int* width, int* height) {
    // The rates are both input and output, and the caller gets back the ones used for the size. At
    // 144 DPI, 640 x 480 with rates of 1 becomes 960 x 720 and the rates become 1.5. If the
    // program has set its own rates, the DPI is left out and the size stays 640 x 480.
    if (*rx <= 0) *rx = 1.0;
    if (*ry <= 0) *ry = 1.0;
    if (!ratesSet && (dpiX != 96 || dpiY != 96)) {
        *rx = *rx * dpiX / 96.0;
        *ry = *ry * dpiY / 96.0;
    }
    *width = TruncateDoubleToInt(baseWidth * *rx);
    *height = TruncateDoubleToInt(baseHeight * *ry);
}

void ConvertScreenToGamePos(int x, int y, int* gameX, int* gameY) {
    int gx = x, gy = y;
    if (WindowState.WindowMode) {
        // The steps undo the drawing in reverse: remove the client origin and the tool bar, then
        // the border of a maximised window, then the scale. Points outside the picture are not
        // clamped and can give negative or too large results.
        double dx = x - WindowState.ClientScreenRect.left;
        double dy = y - (WindowState.ClientScreenRect.top + QueryToolBarHeight());
        double rx = 1, ry = 1;
        QueryWindowExtendRate(&rx, &ry);
        if (WindowState.WindowMaximized && !WindowState.NoFitToWindow) {
            int sw = 0, sh = 0;
            ScreenWidthHeight(&sw, &sh);
            const Win32::RECT& client = WindowState.MaximizedClientRect;
            // A maximised picture is centred, so half of the unused space is taken off. With a
            // client 1920 wide and a picture 1354 wide the border is 283, so a dx of 960 becomes
            // 677 and, at a rate of 2.117, game x 319.
            dx -= ((client.right - client.left) - TruncateDoubleToInt(sw * rx)) / 2;
            dy -= ((client.bottom - client.top) - TruncateDoubleToInt(sh * ry)) / 2;
        }
        gx = TruncateDoubleToInt(dx / rx);
        gy = TruncateDoubleToInt(dy / ry);
    } else {
        int mx = 0, my = 0;
        // A negative result means that the point could not be mapped, and the input coordinates
        // are then handed back unchanged.
        if (MapDisplayToScreenPos(x, y, &mx, &my) >= 0) {
            gx = mx;
            gy = my;
        }
    }
    if (gameX) *gameX = gx;
    if (gameY) *gameY = gy;
}

int HandleWindowSize() {
    WinApiPreamble();
    if (WindowState.MainWindow == nullptr || IsExclusiveFullScreen()) return 0;
    int cw, ch;
    // A full screen desktop window takes the size of the display mode, and the rates play no part.
    if (!WindowState.WindowMode) {
        int mw = 0, mh = 0;
        QueryDesktopDisplayInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &mw, &mh, nullptr,
                                nullptr);
        cw = mw;
        ch = mh;
    } else {
        int bw = 0, bh = 0;
        QueryBaseScreenSize(&bw, &bh);
        double rx = 1, ry = 1;
        QueryWindowExtendRate(&rx, &ry);
        cw = TruncateDoubleToInt(bw * rx);
        ch = TruncateDoubleToInt(bh * ry);
    }
    Win32::RECT window{}, client{};
    WindowSize(&window);
    if (!ClientSize(&client)) return 0;
    const int clientWidth = client.right - client.left;
    const int clientHeight = client.bottom - client.top;
    // Only the size is updated, because the corner is kept by the move handling and by
    // ApplyWindowStyleAndRect.
    WindowState.ClientScreenRect.right = WindowState.ClientScreenRect.left + clientWidth;
    WindowState.ClientScreenRect.bottom = WindowState.ClientScreenRect.top + clientHeight;
    // The frame is measured on the real window, so it is right for whatever style is active.
    const int frameWidth = (window.right - window.left) - clientWidth;
    const int frameHeight = (window.bottom - window.top) - clientHeight;
    int newWidth = cw, newHeight = ch;
    // With fitting off the client may be smaller than the scaled screen but not larger: at a limit
    // of 640, a width of 500 stays and 700 is cut to 640.
    if (WindowState.NoFitToWindow) {
        newWidth = std::min(clientWidth, cw);
        newHeight = std::min(clientHeight, ch);
    }
    int outerWidth = newWidth + frameWidth;
    int outerHeight = newHeight + frameHeight;
    if (!WindowState.NoFitToWindow) outerHeight += QueryToolBarHeight();
    int x = window.left, y = window.top;
    if (WindowState.UserWindowPos.Pending) {
        x = WindowState.UserWindowPos.X;
        y = WindowState.UserWindowPos.Y;
        // During start-up and during a screen mode change the request stays pending, so that the
        // passes still to come use the same position.
        if (LibInitializing)
            DeferredSizeRequestClear = 1; // cleared at the end of the library's start-up
        else if (!IsScreenModeChanging(nullptr, nullptr))
            WindowState.UserWindowPos.Pending = 0;
    } else if (WindowState.WindowMaximized) {
        // The recorded rectangle replaces the size worked out above. Its copy in RestoreWindowRect
        // is what HandleSize compares with at the next change to maximised.
        const Win32::RECT& maximized = WindowState.MaximizedWindowRect;
        x = maximized.left;
        y = maximized.top;
        outerWidth = maximized.right - maximized.left;
        outerHeight = maximized.bottom - maximized.top;
        WindowState.RestoreWindowRect = maximized;
    }
    // A move that changes the size sends WM_SIZE before it returns and so comes back here through
    // HandleSize. The state read above must therefore be complete before this call.
    if (auto moveWindow = VA_WINAPI(MoveWindow))
        moveWindow(WindowState.MainWindow, x, y, outerWidth, outerHeight, TRUE);
    if (IsDesktopWindow() && !WindowState.StyleApplied) {
        // The flag is set before the call, so that the style includes WS_VISIBLE and messages
        // caused by the restyle do not start it again.
        WindowState.StyleApplied = 1;
        ApplyWindowStyleAndRect(1);
    }
    return 0;
}

void FitWindowSizingCore(int edge, Win32::RECT* rect, int dw, int dh, int sw, int sh, int fw, int fh, int fit,
                         double* rx, double* ry) {
    // The screen's sides are divisors below. Without a valid screen size the proposed rectangle
    // and the rates stay as they are.
    if (sw <= 0 || sh <= 0) return;
    const int proposedWidth = rect->right - rect->left;
    const int proposedHeight = rect->bottom - rect->top;
    // The proposed outer size is limited to the usable display area first, and then the frame is
    // taken off to get the client.
    int cw = (proposedWidth <= dw ? proposedWidth : dw) - fw;
    int ch = (proposedHeight <= dh ? proposedHeight : dh) - fh;
    if (fit) {
        bool widthDrives;
        // The edge codes are those of WM_SIZING: 1 left, 2 right, 3 top, 6 bottom, and 4, 5, 7 and
        // 8 for the corners. A dragged side decides the scale itself, and at a corner the
        // direction with the larger scale does.
        if (edge == 1 || edge == 2)
            widthDrives = true;
        else if (edge == 3 || edge == 6)
            widthDrives = false;
        else
            widthDrives = static_cast<double>(cw) / sw > static_cast<double>(ch) / sh;
        // A side whose fitted other side would not fit the desktop gives way to that other side,
        // at its largest.
        if (widthDrives && static_cast<long long>(std::min(cw, dw - fw)) * sh / sw > dh - fh) {
            // Suppose the area is 1920 x 1040, the frame 16 x 39 and the screen 640 x 480. A
            // client width of 1800 would need a height of 1350, but only 1001 is free. The height
            // then takes over at 1001 and the width becomes 1334.
            widthDrives = false;
            ch = dh - fh;
        } else if (!widthDrives && static_cast<long long>(std::min(ch, dh - fh)) * sw / sh > dw - fw) {
            widthDrives = true;
            cw = dw - fw;
        }
        if (widthDrives) {
            cw = std::min(cw, dw - fw);
            ch = static_cast<int>(static_cast<long long>(cw) * sh / sw);
            *rx = *ry = static_cast<double>(cw) / sw;
        } else {
            ch = std::min(ch, dh - fh);
            cw = static_cast<int>(static_cast<long long>(ch) * sw / sh);
            *rx = *ry = static_cast<double>(ch - QueryToolBarHeight()) / sh;
        }
        // The shorter side of the screen is raised to 16 and the other follows the aspect ratio,
        // so a 640 x 480 screen stops at 21 x 16.
        if (cw < MinimumClientSide || ch < MinimumClientSide) {
            if (sw > sh) {
                ch = MinimumClientSide;
                cw = sw * MinimumClientSide / sh;
            } else {
                cw = MinimumClientSide;
                ch = sh * MinimumClientSide / sw;
            }
            *rx = *ry = static_cast<double>(cw) / sw;
        }
        // The edge opposite the dragged one stays where it is. A change in the direction that was
        // not dragged goes to the right or the bottom.
        const bool left = edge == 1 || edge == 4 || edge == 7;
        const bool top = edge == 3 || edge == 4 || edge == 5;
        if (left)
            rect->left = rect->right - cw - fw;
        else
            rect->right = rect->left + cw + fw;
        if (top)
            rect->top = rect->bottom - ch - fh;
        else
            rect->bottom = rect->top + ch + fh;
        return;
    }
    // Fitting off: the client stays between 16 x 16 and the screen times the rates.
    const int maxWidth = TruncateDoubleToInt(sw * *rx);
    const int maxHeight = TruncateDoubleToInt(sh * *ry);
    const int clientWidth = cw;
    const int clientHeight = ch;
    // std::clamp needs its lower bound not to exceed the upper one, so the limit is raised to 16
    // when the scaled screen is smaller than that.
    const int width = std::clamp(clientWidth, MinimumClientSide, std::max(MinimumClientSide, maxWidth));
    const int height = std::clamp(clientHeight, MinimumClientSide, std::max(MinimumClientSide, maxHeight));
    // Only a side that had to be corrected is written back, so a drag within the limits leaves the
    // rectangle as Windows proposed it.
    if (width != clientWidth) {
        if (edge == 2 || edge == 5 || edge == 8)
            rect->right = rect->left + width + fw;
        else
            rect->left = rect->right - width - fw;
    }
    if (height != clientHeight) {
        if (edge == 6 || edge == 7 || edge == 8)
            rect->bottom = rect->top + height + fh;
        else
            rect->top = rect->bottom - height - fh;
    }
}

void KeepRectOnDisplay(Win32::RECT* rect, const Win32::RECT& work) {
    const LONG width = rect->right - rect->left;
    const LONG height = rect->bottom - rect->top;
    // The far edges are handled first and the near ones last, so a rectangle larger than the area
    // ends up at its left and top. In an area from 0 to 1920, a width of 800 at 1500 moves to
    // 1120, while a width of 2000 gives -80 and then 0. The size is never changed.
    LONG left = std::min(rect->left, work.right - width);
    LONG top = std::min(rect->top, work.bottom - height);
    left = std::max(left, work.left);
    top = std::max(top, work.top);
    *rect = {left, top, left + width, top + height};
}

void FitWindowSizing(int edge, Win32::RECT* rect) {
    WinApiPreamble();
    if (rect == nullptr || WindowState.MainWindow == nullptr || !IsDesktopWindow()) return;
    WindowSize(&WindowState.WindowRect);
    // The window fits into the usable part of its display and stays on it.
    const Win32::RECT work = ReadDisplayWorkRect();
    const int dw = work.right - work.left;
    const int dh = work.bottom - work.top;
    int sw = 0, sh = 0;
    ScreenWidthHeight(&sw, &sh);
    Win32::RECT window{}, client{};
    WindowSize(&window);
    ClientSize(&client);
    const int fw = (window.right - window.left) - (client.right - client.left);
    const int fh = (window.bottom - window.top) - (client.bottom - client.top);
    // The stored rates are passed by address, so a drag with fitting on becomes the new window
    // scale straight away. With fitting off they are only read, as the upper limit.
    FitWindowSizingCore(edge, rect, dw, dh, sw, sh, fw, fh, WindowState.NoFitToWindow ? 0 : 1,
                        &WindowState.ExtendRateX, &WindowState.ExtendRateY);
    // The fitted size is settled first and the position last, because growing away from the fixed
    // edge can push the window past the usable area.
    KeepRectOnDisplay(rect, work);
}

} // namespace VaVor
