// Screen modes before and after start-up, the screen-mode change that rebuilds
// the graphics system, the full-screen display mode and fit, coordinate mapping,
// display selection, the present of a frame and the common colour formats.
#include "VaGraphics.h"

#include "VaFont.h"

#include "VaLog.h"
#include "VaMask.h"
#include "VaPendingServices.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaWindow.h"
#include "graphics/platform/GraphicsPlatform.h"
#include "platform/win32/Win32Gdi.h"

#include <mutex>

namespace VaVor {

namespace {

// Collects the display list on first need. While the list is still null each call tries again, and
// a list with no entries counts as not ready, so callers may index Displays only after this
// returns true.
bool DisplayInfoReady() {
    if (GraphSys.Displays == nullptr) CollectDisplayInfo();
    return GraphSys.Displays != nullptr && GraphSys.DisplayCount > 0;
}

// Takes the index chosen through SelectDisplay, or the default display when none was chosen. An
// index outside the list becomes 0, which is a usable entry only when the list isn't empty, so
// callers that index with it check DisplayInfoReady first.
int CurrentDisplay() {
    const int d = GraphSys.DisplaySelected ? GraphSys.DisplayIndex : GraphSys.DefaultDisplay;
    return d >= 0 && d < GraphSys.DisplayCount ? d : 0;
}

// Falls back to 640x480 when GetSystemMetrics can't be resolved, so both outputs are set on every
// path.
void PrimaryScreenSize(int* width, int* height) {
    auto metrics = VA_WINAPI(GetSystemMetrics);
    *width = metrics != nullptr ? metrics(Win32::SM_CXSCREEN) : 640;
    *height = metrics != nullptr ? metrics(Win32::SM_CYSCREEN) : 480;
}

// Only records the mode and starts nothing. SetScreenMode uses it before start-up, and
// ChangeScreenMode uses it to load each fallback mode before it tries InitGraphicsSystem again.
void StoreScreen(int width, int height, int bits, int refresh) {
    SetScreenSizeValues(width, height);
    GraphSys.RefreshRate = refresh;
    GraphSys.ColorBits = bits;
    MemImgSetDefaultColorType(bits == 32 ? 1 : 0);
}

} // namespace

int SetScreenSizeValues(int width, int height) {
    GraphSys.ScreenWidth = width;
    GraphSys.ScreenHeight = height;
    // A zero size stays zero in ScreenWidth and ScreenHeight, which other functions test as "not
    // set yet", while the query size and the projection get 640x480 instead.
    GraphSys.QueryWidth = width != 0 ? width : 640;
    GraphSys.QueryHeight = height != 0 ? height : 480;
    SetProjectionScreenSize(GraphSys.QueryWidth, GraphSys.QueryHeight);
    return 0;
}

// Returns 0 when the requested mode is in force, -2 when the system ended up in the 640x480
// fallback, and -1 for bad arguments or any other outcome. Before start-up it only stores the
// values for the later initialisation.
int SetScreenMode(int width, int height, int bits, int refreshRate) {
    // Under the low-resolution emulation the caller's size is ignored, so even a zero or negative
    // size passes here.
    if (GraphSys.LowResEmulation) {
        width = 320;
        height = 240;
    } else if (width <= 0 || height <= 0) {
        return -1;
    }
    if (bits == 0) bits = 16;
    if (bits != 8 && bits != 16 && bits != 32) return -1;
    if (!LibInitialized) {
        StoreScreen(width, height, bits, refreshRate);
        return 0;
    }
    const int oldW = GraphSys.ScreenWidth, oldH = GraphSys.ScreenHeight, oldBits = GraphSys.ColorBits,
              oldRefresh = GraphSys.RefreshRate;
    // The return value is no help here, because ChangeScreenMode also returns 0 when one of its
    // fallback modes started. The result is judged below by comparing the stored mode with the
    // requested and the old one.
    ChangeScreenMode(width, height, bits, 0, refreshRate, 0);
    // With a fit in full screen the size alone decides success. Depth and refresh rate are
    // compared only in a window or without a fit.
    const bool fit = QueryWindowModeFlag() == 0 && GraphSys.FitMode != 0;
    if (GraphSys.ScreenWidth == width && GraphSys.ScreenHeight == height) {
        if (fit) return 0;
        if (GraphSys.ColorBits == bits && GraphSys.RefreshRate == refreshRate) return 0;
    }
    // Everything equals the old mode, so the change was rolled back. This test comes before the
    // 640x480 one, so a program that was already in that mode gets -1 and not -2.
    if (GraphSys.ScreenWidth == oldW && GraphSys.ScreenHeight == oldH && GraphSys.ColorBits == oldBits &&
        GraphSys.RefreshRate == oldRefresh)
        return -1;
    if (GraphSys.ScreenWidth == 640 && GraphSys.ScreenHeight == 480 &&
        (fit || (GraphSys.ColorBits == 16 && GraphSys.RefreshRate == 0)))
        return -2;
    return -1;
}

// Tears the graphics system down and starts it again with the new mode. An argument of -1 keeps
// the current value, and either force flag makes the rebuild happen even if nothing differs.
// Returns -1 only when no fallback mode starts either.
int ChangeScreenMode(int width, int height, int bits, int force1, int refreshRate, int force2) {
    // IsGraphicsBusy and IsScreenModeChanging report this flag, so each return below has to clear
    // it.
    GraphSys.ModeChanging = 1;
    // Drawing that is still queued is sent out first, while the device and the resources it refers
    // to still exist.
    PlatformFlushBatch(0);
    FlushPendingModelDraw();
    if (width == -1) width = GraphSys.ScreenWidth;
    if (height == -1) height = GraphSys.ScreenHeight;
    if (bits == -1) bits = GraphSys.ColorBits;
    if (refreshRate == -1) refreshRate = GraphSys.RefreshRate;
    int result = 0;
    if (width == GraphSys.ScreenWidth && height == GraphSys.ScreenHeight && bits == GraphSys.ColorBits &&
        refreshRate == GraphSys.RefreshRate && !force1 && !force2) {
        GraphSys.ModeChanging = 0;
        return 0;
    }
    LogWriteUTF16(u"画面モード変更処理を開始します\n");
    LogIndent();
    // The default font's settings survive the change: every font ends with the graphics system.
    bool fontKept = false;
    char16_t fontFace[FontFaceUnits] = {};
    int fontSize = 0, fontThickness = 0, fontType = 0, fontCharset = 0, fontEdge = 0, fontItalic = 0;
    int fontSpacing = 0;
    // The settings must be read before TerminateGraphicsSystem, since the font handle is gone
    // afterwards.
    if (GraphSys.Initialized && IsFontHandleValid(ReadDefaultFont())) {
        fontKept = ReadFontState(fontFace, &fontSize, &fontThickness, -2, &fontType, &fontCharset, &fontEdge,
                                 &fontItalic) == 0;
        fontSpacing = ReadFontSpace(-2);
    }
    const int oldW = GraphSys.ScreenWidth, oldH = GraphSys.ScreenHeight, oldBits = GraphSys.ColorBits,
              oldRefresh = GraphSys.RefreshRate;
    // The old size is published before the new one is stored, so IsScreenModeChanging can report
    // it during the change.
    GraphSys.PreviousWidth = oldW;
    GraphSys.PreviousHeight = oldH;
    // With the library neither running nor starting there is nothing to rebuild, and the requested
    // values are not stored.
    if (!LibInitializing && !LibInitialized) {
        LogUnindent();
        GraphSys.ModeChanging = 0;
        return 0;
    }
    if (GraphSys.Initialized) TerminateGraphicsSystem();
    SetScreenSizeValues(width, height);
    // ChooseFullScreenMode may have replaced FitMode with another mode for the old size, so the
    // choice starts again from what the program asked for.
    GraphSys.FitMode = GraphSys.FitModeRequested;
    GraphSys.RefreshRate = refreshRate;
    GraphSys.ColorBits = bits;
    MemImgSetDefaultColorType(bits == 32 ? 1 : 0);
    // The settings go back before InitGraphicsSystem, so they are already in place when the system
    // starts.
    if (fontKept) {
        ApplyDefaultFontSettings(fontFace, fontSize, fontThickness, fontType, fontCharset, fontEdge,
                                 fontItalic);
        SetDefaultFontSpacing(fontSpacing);
    }
    // If the new mode fails, other modes are tried in turn: the old mode, then 640x480 at 16 bits,
    // then 640x480 at 32 bits. A request for 320x240 first tries the low-resolution emulation.
    if (InitGraphicsSystem() < 0) {
        bool started = false;
        if (width == 320 && height == 240) {
            SetScreenSizeValues(640, 480);
            SetLowResEmulation(1);
            started = InitGraphicsSystem() == 0;
        }
        if (!started) {
            // StoreScreen has to run before each new attempt, because it replaces the values of
            // the mode that has just failed.
            StoreScreen(oldW, oldH, oldBits, oldRefresh);
            started = InitGraphicsSystem() == 0;
        }
        if (!started) {
            StoreScreen(640, 480, 16, 0);
            started = InitGraphicsSystem() == 0;
        }
        if (!started) {
            StoreScreen(640, 480, 32, 0);
            started = InitGraphicsSystem() == 0;
        }
        if (!started) {
            result = -1;
            LogWriteUTF16(u"予期せぬ画面モード変更不能現象が起きました2\n");
            LogUnindent();
            GraphSys.ModeChanging = 0;
            return result;
        }
    }
    // The window is refitted here in windowed mode or in full screen without a fit. A fitted full
    // screen skips this step.
    if (QueryWindowModeFlag() || GraphSys.FitMode == 0) ApplyWindowStyleAndRect(1);
    LogUnindent();
    LogWriteUTF16(u"画面モード変更処理は正常に終了しました\n");
    PumpMessagesCore();
    // The slot is copied because SetShaderRenderTarget may overwrite Targets[0] while it works.
    // Selecting the target again binds it on the rebuilt device.
    const DRAWTARGETSLOT slot = GraphSys.Targets[0];
    SetShaderRenderTarget(0, slot.Id, slot.Surface, slot.MipLevel);
    if (GraphSys.HardwareReady) {
        // Slot 0 was handled above. The extra targets are emptied both in the shared table and on
        // the device, so the two agree after the rebuild.
        for (int i = 1; i < GraphSys.RenderTargetSlots; ++i) {
            GraphSys.Targets[i] = DRAWTARGETSLOT{-1, 0, 0};
            PlatformTargetHasAlpha();
            PlatformSetExtraRenderTarget(i, -1, 0, 0);
        }
    }
    ApplyDragAcceptFlag();
    GraphSys.ModeChanging = 0;
    return result;
}

// Accepted only before the library has started. Switching it on also stores a 320x240 screen,
// while switching it off leaves the stored size alone.
int SetLowResEmulation(int flag) {
    if (LibInitialized) return -1;
    // The flag must be set before SetScreenMode is called, since that function reads it to force
    // the size.
    GraphSys.LowResEmulation = flag;
    if (flag) {
        SetScreenMode(320, 240, GraphSys.ColorBits, GraphSys.RefreshRate);
        GraphSys.FullScreenScale[0] = 1;
        GraphSys.FullScreenScale[1] = 0;
    }
    return 0;
}

// Setting the mode that is already requested does nothing. A new one takes effect at once in a
// running full-screen program and otherwise waits for the next time a mode is chosen.
int SetFullScreenFitMode(int mode) {
    if (GraphSys.FitModeRequested == mode) return 0;
    GraphSys.FitModeRequested = mode;
    GraphSys.FitMode = mode;
    if (LibInitialized && QueryWindowModeFlag() == 0) {
        ApplyWindowStyleAndRect(1);
        // The -1 arguments keep size, depth and refresh rate, so without the last flag
        // ChangeScreenMode would see no difference and return early.
        ChangeScreenMode(-1, -1, -1, 0, -1, 1);
    }
    return 0;
}

int SetFullScreenScaleMode(int first, int second) {
    GraphSys.FullScreenScale[0] = first;
    GraphSys.FullScreenScale[1] = second;
    return 0;
}

// Gives the mode in effect, which can differ from the requested one after ChooseFullScreenMode has
// fallen back.
int ReadFullScreenFitMode() {
    return GraphSys.FitMode;
}

int UsesFullScreenFit() {
    return QueryWindowModeFlag() == 0 && GraphSys.FitMode != 0 ? 1 : 0;
}

// Picks the display mode for full screen into FullScreenMode and may change FitMode to match. Mode
// 0 takes the desktop mode, 1 the desktop mode if the screen fits in it, 2 a whole multiple of the
// screen size and 3 the largest mode. The fallbacks run from 2 to 1 to 3, which is why the tests
// stand in that order. A mode above 3 returns 0 and leaves the outputs unset.
int ChooseFullScreenMode(int* outWidth, int* outHeight) {
    if (GraphSys.ScreenWidth == 0 || GraphSys.ScreenHeight == 0) SetScreenSizeValues(640, 480);
    const bool info = DisplayInfoReady();
    const int d = CurrentDisplay();
    if (GraphSys.ColorBits == 0) {
        GraphSys.ColorBits = 16;
        MemImgSetDefaultColorType(0);
    }
    GraphSys.FitMode = GraphSys.FitModeRequested;
    const int sw = GraphSys.ScreenWidth, sh = GraphSys.ScreenHeight;
    DISPLAYMODEREC& chosen = GraphSys.FullScreenMode;
    // Without display information the size comes from the primary screen, with 32 bits and 60
    // assumed for the rest.
    auto desktopMode = [&] {
        if (info) {
            const DISPLAYINFO& di = GraphSys.Displays[d];
            chosen = DISPLAYMODEREC{di.DesktopWidth, di.DesktopHeight, di.ColorBits, di.RefreshRate};
        } else {
            int w, h;
            PrimaryScreenSize(&w, &h);
            chosen = DISPLAYMODEREC{w, h, 32, 60};
        }
    };
    // Tracks the largest mode of any depth and the largest at the screen's own depth. The strict
    // comparison keeps the first of several equal modes.
    auto largestMode = [&] {
        const DISPLAYMODEREC* best = nullptr;
        const DISPLAYMODEREC* bestBits = nullptr;
        if (info) {
            const DISPLAYINFO& di = GraphSys.Displays[d];
            for (int i = 0; i < di.ModeCount; ++i) {
                const DISPLAYMODEREC& m = di.Modes[i];
                const long long area = static_cast<long long>(m.Width) * m.Height;
                if (best == nullptr || area > static_cast<long long>(best->Width) * best->Height) best = &m;
                if (m.ColorBits == GraphSys.ColorBits &&
                    (bestBits == nullptr ||
                     area > static_cast<long long>(bestBits->Width) * bestBits->Height))
                    bestBits = &m;
            }
        }
        // The matching depth wins only if it costs no area. With 1920x1080 listed at 32 and 16
        // bits and a 16-bit screen, the 16-bit entry is taken. If 16 bits stopped at 1280x720, the
        // 32-bit entry would be.
        if (bestBits != nullptr && static_cast<long long>(bestBits->Width) * bestBits->Height >=
                                       static_cast<long long>(best->Width) * best->Height)
            chosen = *bestBits;
        else if (best != nullptr)
            chosen = *best;
        else
            desktopMode();
    };
    int mode = GraphSys.FitMode;
    if (mode > 3) return 0;
    if (mode == 2) {
        // Three candidates with rising demands: size only, size and depth, and size, depth and
        // refresh rate. Each keeps its smallest factor.
        const DISPLAYMODEREC* candidate[3] = {nullptr, nullptr, nullptr};
        int factor[3] = {0, 0, 0};
        if (info) {
            const DISPLAYINFO& di = GraphSys.Displays[d];
            for (int i = 0; i < di.ModeCount; ++i) {
                const DISPLAYMODEREC& m = di.Modes[i];
                // Both axes must be the same whole multiple of the screen. For 640x480, 1280x960
                // passes with factor 2, 1280x720 fails because 720 leaves a remainder, and
                // 1920x960 fails because the factors are 3 and 2.
                if (m.Width % sw != 0 || m.Height % sh != 0 || m.Width / sw != m.Height / sh) continue;
                const int k = m.Width / sw;
                const bool bits = m.ColorBits == GraphSys.ColorBits;
                const bool refresh =
                    bits && (GraphSys.RefreshRate == 0 || m.RefreshRate == GraphSys.RefreshRate);
                const bool kinds[3] = {true, bits, refresh};
                for (int c = 0; c < 3; ++c)
                    if (kinds[c] && (candidate[c] == nullptr || k < factor[c]))
                        candidate[c] = &m, factor[c] = k;
                // An exact size with matching depth and refresh rate can't be improved on, so the
                // search may stop.
                if (refresh && k == 1) break;
            }
        }
        const int pick = candidate[2] != nullptr ? 2 : (candidate[1] != nullptr ? 1 : 0);
        if (candidate[pick] != nullptr) {
            chosen = *candidate[pick];
            // FitMode stays 2 only for a full match at factor 1, where positions map one to one.
            // Otherwise it becomes 3 so that the picture is scaled to the chosen mode. The local
            // mode stays 2, which keeps largestMode below from replacing the choice.
            GraphSys.FitMode = pick == 2 && factor[2] == 1 ? 2 : 3;
        } else {
            // No multiple exists, so the desktop mode is tried next.
            GraphSys.FitMode = 1;
            mode = 1;
        }
    }
    if (mode == 1) {
        // Without display information the desktop is assumed to be large enough.
        const bool fits =
            info ? GraphSys.Displays[d].DesktopWidth >= sw && GraphSys.Displays[d].DesktopHeight >= sh : true;
        if (fits) {
            desktopMode();
        } else {
            GraphSys.FitMode = 3;
            mode = 3;
        }
    }
    if (mode == 0) desktopMode();
    if (mode == 3) largestMode();
    if (outWidth != nullptr) *outWidth = chosen.Width;
    if (outHeight != nullptr) *outHeight = chosen.Height;
    return 0;
}

// Computes the centred rectangle that holds the whole screen at its own aspect ratio, within the
// chosen mode for mode 3 and within the desktop for modes 0 and 1. Other modes leave FitRect as it
// was.
int ComputeFullScreenFitRect() {
    const int mode = GraphSys.FitMode;
    if (mode != 0 && mode != 1 && mode != 3) return 0;
    int ow, oh;
    if (mode == 3) {
        ow = GraphSys.FullScreenMode.Width;
        oh = GraphSys.FullScreenMode.Height;
    } else if (DisplayInfoReady()) {
        ow = GraphSys.Displays[CurrentDisplay()].DesktopWidth;
        oh = GraphSys.Displays[CurrentDisplay()].DesktopHeight;
    } else {
        PrimaryScreenSize(&ow, &oh);
    }
    if (GraphSys.ScreenWidth == 0 || GraphSys.ScreenHeight == 0) SetScreenSizeValues(640, 480);
    const int sw = GraphSys.ScreenWidth, sh = GraphSys.ScreenHeight;
    // The full height is tried first, then the full width if that is too wide. A 640x480 screen on
    // 1920x1080 gets width 1440 and left edge 240. A 1280x720 screen on 1024x768 would need 1365,
    // so it gets 1024x576 with top edge 96.
    int fw = sw * oh / sh, fh;
    if (fw < ow) {
        fh = oh;
    } else {
        fw = ow;
        fh = sh * ow / sw;
    }
    GraphSys.FitRect.left = (ow - fw) / 2;
    GraphSys.FitRect.top = (oh - fh) / 2;
    GraphSys.FitRect.right = GraphSys.FitRect.left + fw;
    GraphSys.FitRect.bottom = GraphSys.FitRect.top + fh;
    return 0;
}

// Turns a desktop position into screen coordinates. DisplayOrigin is taken off first, then the fit
// is undone. Positions in the border bars aren't clamped, so they come out negative or beyond the
// screen size.
int MapDisplayToScreenPos(int x, int y, int* outX, int* outY) {
    x -= GraphSys.DisplayOrigin.left;
    y -= GraphSys.DisplayOrigin.top;
    const int mode = GraphSys.FitMode;
    if (mode == 2) {
        if (outX != nullptr) *outX = x;
        if (outY != nullptr) *outY = y;
        return 0;
    }
    if (mode > 3) return 0;
    ComputeFullScreenFitRect();
    const RECT& f = GraphSys.FitRect;
    // An empty rectangle would divide by zero below.
    if (f.right == f.left || f.bottom == f.top) return -1;
    // With 640x480 shown 1440 wide from 240, x = 960 gives 720 * 640 / 1440 = 320.
    if (outX != nullptr) *outX = (x - f.left) * GraphSys.ScreenWidth / (f.right - f.left);
    if (outY != nullptr) *outY = (y - f.top) * GraphSys.ScreenHeight / (f.bottom - f.top);
    return 0;
}

// Applies the fit in the other direction: with the same 640x480 example, x = 320 gives 1440 * 320
// / 640 + 240 = 960.
int MapScreenToDisplayPos(int x, int y, int* outX, int* outY) {
    const int mode = GraphSys.FitMode;
    if (mode == 2) {
        if (outX != nullptr) *outX = x;
        if (outY != nullptr) *outY = y;
        return 0;
    }
    if (mode > 3) return 0;
    ComputeFullScreenFitRect();
    const RECT& f = GraphSys.FitRect;
    if (GraphSys.ScreenWidth == 0 || GraphSys.ScreenHeight == 0) return -1;
    if (outX != nullptr) *outX = (f.right - f.left) * x / GraphSys.ScreenWidth + f.left;
    if (outY != nullptr) *outY = (f.bottom - f.top) * y / GraphSys.ScreenHeight + f.top;
    return 0;
}

// A negative index selects the display under the mouse cursor. The choice is only recorded here
// and is read later through CurrentDisplay, so the running mode doesn't change. A failure keeps
// the earlier selection.
int SelectDisplay(int index) {
    if (!DisplayInfoReady()) return -1;
    if (index < 0) {
        Win32::POINT cursor{0, 0};
        auto getCursor = VA_WINAPI(GetCursorPos);
        if (getCursor != nullptr) getCursor(&cursor);
        index = -1;
        for (int i = 0; i < GraphSys.DisplayCount; ++i) {
            const RECT& r = GraphSys.Displays[i].MonitorRect;
            // The right and bottom edges are excluded, so a cursor at x = 1920 between two
            // monitors side by side belongs to the second one only.
            if (r.left <= cursor.x && cursor.x < r.right && r.top <= cursor.y && cursor.y < r.bottom) {
                index = i;
                break;
            }
        }
        if (index < 0) return -1;
    }
    if (index >= GraphSys.DisplayCount) return -1;
    GraphSys.DisplayIndex = index;
    GraphSys.DisplaySelected = 1;
    return 0;
}

int CountDisplays() {
    return DisplayInfoReady() ? GraphSys.DisplayCount : -1;
}

int CountDisplayModes(int displayIndex) {
    if (!DisplayInfoReady() || displayIndex < 0 || displayIndex >= GraphSys.DisplayCount) return -1;
    return GraphSys.Displays[displayIndex].ModeCount;
}

// On a bad display or mode index each field is -1, so a caller can tell that from a real mode.
DISPLAYMODEREC* ReadDisplayModeAt(DISPLAYMODEREC* out, int modeIndex, int displayIndex) {
    if (out == nullptr) return out;
    *out = DISPLAYMODEREC{-1, -1, -1, -1};
    if (!DisplayInfoReady() || displayIndex < 0 || displayIndex >= GraphSys.DisplayCount) return out;
    const DISPLAYINFO& d = GraphSys.Displays[displayIndex];
    if (modeIndex >= 0 && modeIndex < d.ModeCount) *out = d.Modes[modeIndex];
    return out;
}

// Asks the device for the actual rate, unlike ReadRequestedRefreshRate. Windows reports 0 or 1 for
// the hardware's default rate, and anything below 20 is returned as -1.
int ReadRefreshRate() {
    WinApiPreamble();
    auto getDc = VA_WINAPI(GetDC);
    auto releaseDc = VA_WINAPI(ReleaseDC);
    auto caps = VA_WINAPI(GetDeviceCaps);
    if (getDc == nullptr || caps == nullptr) return -1;
    Win32::HDC dc = getDc(QueryMainWindow());
    if (dc == nullptr) return -1;
    const int rate = caps(dc, Win32::VREFRESH);
    if (releaseDc != nullptr) releaseDc(QueryMainWindow(), dc);
    return rate < 20 ? -1 : rate;
}

int PresentFrame() {
    return PresentFrameCore();
}

int PresentForWindowPaint() {
    // A window repaint can arrive outside the program's own frame, so the sub back buffer is
    // synchronised before the present.
    if (GraphSys.HardwareReady) PlatformSyncSubBackBuffer(0);
    return PresentFrameCore();
}

int PresentFrameCore() {
    // Raised for the whole call, including the case where nothing can be presented, so
    // IsGraphicsBusy reports it.
    GraphSys.Presenting = 1;
    int result = -1;
    if (LibInitialized && !IsLibEnding() && GraphSys.Initialized) {
        // Pending mask work has to reach the back buffer before that buffer is shown.
        SettlePendingMask();
        result = PresentBackBufferPlatform();
    }
    GraphSys.Presenting = 0;
    return result;
}

// Works only before start-up. The flag is stored inverted, and IsPresentVSync turns it back.
int SetPresentVSync(int flag) {
    if (LibInitialized) return -1;
    GraphSys.VSyncOff = !flag;
    return 0;
}

int IsPresentVSync() {
    return GraphSys.VSyncOff ? 0 : 1;
}

// The table is filled once, even when several threads ask at the same time, and the returned
// pointer stays valid because the table is static. A type outside 0 to 4 gives null.
const COLORFORMAT* GetCommonColorData(int type) {
    static COLORFORMAT formats[5];
    static std::once_flag once;
    if (type < 0 || type > 4) return nullptr;
    std::call_once(once, [] {
        // Type 0 splits its 16 bits as 5-6-5. Types 1 and 2 are both 5-5-5, with the lowest bit
        // unused in type 1 and the highest in type 2. Types 3 and 4 differ in having the first and
        // third masks swapped.
        BuildColorFormatFromMasks(&formats[0], 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0);
        BuildColorFormatFromMasks(&formats[1], 16, 0xF800, 0x07C0, 0x003E, 0, 0, 0, 0);
        BuildColorFormatFromMasks(&formats[2], 16, 0x7C00, 0x03E0, 0x001F, 0, 0, 0, 0);
        BuildColorFormatFromMasks(&formats[3], 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0);
        BuildColorFormatFromMasks(&formats[4], 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0);
    });
    return &formats[type];
}

// ---- What the window layer reads ----

int ReadEmulation320x240() {
    return GraphSys.LowResEmulation;
}

// The previous size is written whether or not a change is running, so callers should look at the
// return value first.
int IsScreenModeChanging(int* previousWidth, int* previousHeight) {
    if (previousWidth != nullptr) *previousWidth = GraphSys.PreviousWidth;
    if (previousHeight != nullptr) *previousHeight = GraphSys.PreviousHeight;
    return GraphSys.ModeChanging;
}

int IsGraphicsHardwareReady() {
    return GraphSys.HardwareReady;
}

int IsGraphicsBusy() {
    return GraphSys.Presenting || GraphSys.ModeChanging ? 1 : 0;
}

int IsSoftwareRenderingForced() {
    return GraphSys.SoftwareRequested;
}

int ReadRequestedRefreshRate() {
    return GraphSys.RefreshRate;
}

int ReadDisplayInUse() {
    return CurrentDisplay();
}

// A negative index means the display in use. The pointer leads into the shared list, so it isn't
// the caller's to free.
const DISPLAYINFO* ReadDisplayInfo(int displayIndex) {
    if (!DisplayInfoReady()) return nullptr;
    if (displayIndex < 0) displayIndex = CurrentDisplay();
    return displayIndex < GraphSys.DisplayCount ? &GraphSys.Displays[displayIndex] : nullptr;
}

} // namespace VaVor
