// The platform side of the graphics system's life: the choice of back end at
// start-up (Direct3D 11, then Direct3D 9, else software drawing with a
// DirectDraw object for its vertical-blank waits), the Direct3D version
// settings, the display list, the display-mode change of software full screen,
// the rebuild (with a fall-back to software when the device cannot be made
// again), the software present into the window, and the platform's end.
#include "graphics/platform/GraphicsPlatform.h"

#include "VaASyncLoad.h"
#include "VaFont.h"
#include "VaLog.h"
#include "VaMask.h"
#include "VaMemory.h"
#include "VaPendingServices.h"
#include "Windows/VaGraphicsApiWrappers.h"
#include "Windows/VaGraphicsD3D11.h"
#include "Windows/VaGraphicsD3D9.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaWindow.h"
#include "platform/display/DisplaySettings.h"
#include "platform/win32/Win32Gdi.h"

#include <cstring>

namespace VaVor {

// The kind is written before each attempt and overwritten when that attempt fails, so the value
// left standing names the back end whose stage 0 answered 0. With Direct3D 11 refused and Direct3D
// 9 failing it goes to 1 and then to 0, and the software part below runs.
int InitGraphicsPlatformStage0() {
    if (!GraphSys.SoftwareRequested) {
        if (!GraphPlatform.Direct3D11Refused) {
            GraphicsApiKind = 2;
            if (Graphics_D3D11_PlatformStage0() == 0) return 0;
        }
        GraphicsApiKind = 1;
        if (Graphics_D3D9_PlatformStage0() == 0) return 0;
        GraphicsApiKind = 0;
        LogWriteUTF16(u"Direct3D を使用できないため、ソフトウエアレンダリングで描画します\n");
    }
    // Software drawing: the DirectDraw object serves the vertical-blank waits of the present.
    DDraw7_Create();
    // Only full screen with a nonzero fit mode changes the display mode. If that fails, the
    // DirectDraw object is released here so that a failed start does not leave it held.
    if (QueryWindowModeFlag() == 0 && GraphSys.FitModeRequested != 0 && ChangeDisplayResolution() < 0) {
        DDraw7_Release();
        return -1;
    }
    // Measured after the mode change, since a new mode can bring a new refresh rate and a period
    // taken earlier would belong to the old one.
    DDraw7_MeasureVSyncPeriod();
    return 0;
}

// Any negative answer of the back end becomes -1 and anything else 0; with software drawing there
// is nothing to do and the answer is 0.
int InitGraphicsPlatformStage1() {
    int result = 0;
    if (GraphicsApiKind == 1) result = Graphics_D3D9_PlatformStage1();
    if (GraphicsApiKind == 2) result = Graphics_D3D11_PlatformStage1();
    return result < 0 ? -1 : 0;
}

int SetDirect3D11Allowed(int flag) {
    // Stage 0 reads this setting when it picks the back end, so a change after initialisation
    // would no longer have an effect and is refused.
    if (LibInitialized) return -1;
    GraphPlatform.Direct3D11Refused = flag == 0 ? 1 : 0;
    return 0;
}

int SetHardwareAllowedAlt(int flag) {
    if (LibInitialized) return -1;
    if (flag == 1) {
        GraphSys.SoftwareRequested = 0;
        return 0;
    }
    GraphSys.SoftwareRequested = 1;
    return ChooseDirect3DVersion(1);
}

// Settles three choices at once: hardware drawing is wanted, Direct3D 11 is refused, and the
// extended interface of Direct3D 9 follows the flag. The answers of the two inner setters can be
// ignored, as their only failure here, an initialised library, was ruled out above.
int SetDirect3D9ExAllowed(int flag) {
    if (LibInitialized) return -1;
    // The argument must be 1. Any other value would make SetHardwareAllowedAlt call
    // ChooseDirect3DVersion(1), which comes back to this function, and the calls would never end.
    SetHardwareAllowedAlt(1);
    SetDirect3D11Allowed(0);
    GraphPlatform.Direct3D9ExRefused = flag == 0 ? 1 : 0;
    return 0;
}

int ChooseDirect3DVersion(int version) {
    if (LibInitialized || version < 0 || version > 3) return -1;
    switch (version) {
    case 0:
        GraphSys.SoftwareRequested = 1;
        GraphPlatform.Direct3D11Refused = 1;
        return ChooseDirect3DVersion(1);
    case 1:
    case 2:
        SetHardwareRendering(1);
        // Versions 1 and 2 differ only in this flag: 2 allows the extended interface and 1 refuses
        // it.
        return SetDirect3D9ExAllowed(version == 2 ? 1 : 0);
    default:
        // Direct3D9ExRefused is not touched here, so if Direct3D 11 fails at start-up, the
        // Direct3D 9 attempt still goes by the earlier setting.
        GraphSys.SoftwareRequested = 0;
        GraphPlatform.Direct3D11Refused = 0;
        return 0;
    }
}

// The flag is kept in every case, but the device is touched only when Direct3D 9 is in use and its
// device exists.
int SetGdiDrawing(int flag) {
    GraphPlatform.GdiUse = flag;
    if (GraphSys.HardwareReady && GraphicsApiKind == 1 && D3D9Dev_IsCreated()) {
        // The mode is switched off first whatever the flag, so 0 ends with it off and nonzero
        // takes it from off to on.
        D3D9Dev_SetDialogBoxMode(Win32::FALSE);
        if (flag) D3D9Dev_SetDialogBoxMode(Win32::TRUE);
    }
    return 0;
}

int IsUsingGdi() {
    return GraphPlatform.GdiUse;
}

// Asks whether a Direct3D 9 device exists instead of looking at GraphicsApiKind; without one the
// flag is dropped, not remembered.
int SetDeviceDialogBoxMode(int flag) {
    if (D3D9Dev_IsCreated()) Graphics_D3D9_SetDialogBoxMode(flag);
    return 0;
}

// ---- Displays ----

namespace {

// Handed to the monitor callback through its LPARAM; Count is both the number of monitors seen and
// the index of the next one to fill.
struct MonitorWalk {
    int Count = 0;
};

// Serves both passes of CollectDisplayInfo. While GraphSys.Displays is null it only counts; once
// the list is there it also fills one record for each monitor.
Win32::BOOL EnumMonitorsCallback(Win32::HMONITOR monitor, Win32::HDC, Win32::RECT*, Win32::LPARAM data) {
    MonitorWalk* walk = reinterpret_cast<MonitorWalk*>(data);
    // The bound matters if a monitor is added between the two passes: the extra one is counted but
    // not written past the end of the list.
    if (GraphSys.Displays != nullptr && walk->Count < GraphSys.DisplayCount) {
        DISPLAYINFO& d = GraphSys.Displays[walk->Count];
        Win32::MONITORINFOEXW info{};
        // The size tells Windows that the larger structure was passed, the one that has room for
        // the device name.
        info.cbSize = sizeof info;
        if (CallGetMonitorInfo(monitor, reinterpret_cast<Win32::MONITORINFO*>(&info))) {
            d.Primary = (info.dwFlags & Win32::MONITORINFOF_PRIMARY) != 0 ? 1 : 0;
            d.MonitorRect =
                RECT{info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right, info.rcMonitor.bottom};
            std::memcpy(d.DeviceName, info.szDevice, sizeof info.szDevice);
            d.DeviceName[31] = 0;
        }
        d.Monitor = monitor;
        auto createDc = VA_WINAPI(CreateDCW);
        auto caps = VA_WINAPI(GetDeviceCaps);
        auto deleteDc = VA_WINAPI(DeleteDC);
        Win32::HDC dc = createDc != nullptr ? createDc(d.DeviceName, nullptr, nullptr, nullptr) : nullptr;
        if (dc != nullptr && caps != nullptr) {
            d.Width = caps(dc, Win32::HORZRES);
            d.Height = caps(dc, Win32::VERTRES);
            d.DesktopWidth = caps(dc, Win32::DESKTOPHORZRES);
            d.DesktopHeight = caps(dc, Win32::DESKTOPVERTRES);
            // The depth is planes times bits per plane, so one plane of 32 bits gives 32.
            d.ColorBits = caps(dc, Win32::PLANES) * caps(dc, Win32::BITSPIXEL);
            d.RefreshRate = caps(dc, Win32::VREFRESH);
        } else {
            // Without a device context the size comes from the monitor's rectangle, so left 1920
            // and right 3840 give a width of 1920, while 32 bits and 60 Hz are assumed.
            d.Width = d.DesktopWidth = d.MonitorRect.right - d.MonitorRect.left;
            d.Height = d.DesktopHeight = d.MonitorRect.bottom - d.MonitorRect.top;
            d.ColorBits = 32;
            d.RefreshRate = 60;
        }
        if (dc != nullptr && deleteDc != nullptr) deleteDc(dc);
        if (d.DesktopWidth <= 0 || d.DesktopHeight <= 0) {
            d.DesktopWidth = d.Width;
            d.DesktopHeight = d.Height;
        }
        LogPrintfUTF16(u"No.%d  モニター名：%s　%dx%d　%dbit　%dHz", walk->Count, d.DeviceName,
                       d.DesktopWidth, d.DesktopHeight, d.ColorBits, d.RefreshRate);
        // CollectDisplayInfo sets the default to 0 beforehand, so the first display stands in when
        // none is marked as primary.
        if (d.Primary) GraphSys.DefaultDisplay = walk->Count;
    }
    // Outside the condition, so that the counting pass, which has no list yet, moves on too; the 1
    // returned asks Windows for the next monitor.
    ++walk->Count;
    return 1;
}

bool SameMode(const DISPLAYMODEREC& a, const DISPLAYMODEREC& b) {
    return a.Width == b.Width && a.Height == b.Height && a.ColorBits == b.ColorBits &&
           a.RefreshRate == b.RefreshRate;
}

} // namespace

// Counts the monitors, allocates the list, fills it in a second enumeration, and then attaches to
// each display the modes of the device that bears the same name.
int CollectDisplayInfo() {
    WinApiPreamble();
    LogWriteUTF16(u"ディスプレイ情報のセットアップ開始");
    LogIndent();
    // Has to come before the first enumeration: it sets GraphSys.Displays to null, which makes the
    // callback count only, and it frees the list of an earlier call.
    FreeDisplayInfo();
    auto enumMonitors = VA_WINAPI(EnumDisplayMonitors);
    auto enumDevices = VA_WINAPI(EnumDisplayDevicesW);
    auto enumSettings = VA_WINAPI(EnumDisplaySettingsW);
    MonitorWalk count;
    if (enumMonitors != nullptr)
        enumMonitors(nullptr, nullptr, &EnumMonitorsCallback, reinterpret_cast<Win32::LPARAM>(&count));
    int devices = 0;
    if (enumDevices != nullptr) {
        Win32::DISPLAY_DEVICEW device{};
        device.cb = sizeof device;
        while (enumDevices(nullptr, static_cast<Win32::DWORD>(devices), &device, 0)) ++devices;
    }
    LogPrintfUTF16(u"モニターの数：%d  ディスプレイデバイスの数：%d", count.Count, devices);
    // Also covers a missing EnumDisplayMonitors, since the count then stays 0; the second
    // enumeration can therefore call it without another test.
    if (count.Count <= 0) {
        LogUnindent();
        return -1;
    }
    // The memory must be zeroed: ModeCount is used as the first free index below, and a display
    // that no device matches keeps a null Modes and a count of 0.
    auto* list = static_cast<DISPLAYINFO*>(VA_MEMALLOC_ZERO(sizeof(DISPLAYINFO) * count.Count));
    if (list == nullptr) {
        LogWriteUTF16(u"[エラー]ディスプレイ情報保存用のメモリ確保に失敗しました");
        LogUnindent();
        return -1;
    }
    // List and count must be in GraphSys before the second enumeration, because the callback reads
    // them there.
    GraphSys.Displays = list;
    GraphSys.DisplayCount = count.Count;
    GraphSys.DefaultDisplay = 0;
    MonitorWalk fill;
    enumMonitors(nullptr, nullptr, &EnumMonitorsCallback, reinterpret_cast<Win32::LPARAM>(&fill));
    for (int index = 0; enumDevices != nullptr && enumSettings != nullptr && index < devices; ++index) {
        Win32::DISPLAY_DEVICEW device{};
        device.cb = sizeof device;
        if (!enumDevices(nullptr, static_cast<Win32::DWORD>(index), &device, 0)) break;
        DISPLAYINFO* info = nullptr;
        // The whole fixed-size array is compared, including what follows the terminator, so both
        // records are cleared before they are filled. If two displays bear the same name, the last
        // one gets the modes.
        for (int i = 0; i < count.Count; ++i)
            if (std::memcmp(list[i].DeviceName, device.DeviceName, sizeof device.DeviceName) == 0)
                info = &list[i];
        if (info == nullptr) continue;
        // The first pass counts every mode of at least 16 bits, repeats included, which makes the
        // number an upper limit for the list.
        int modes = 0;
        Win32::DEVMODEW mode{};
        mode.dmSize = sizeof mode;
        for (Win32::DWORD m = 0; enumSettings(device.DeviceName, m, &mode); ++m)
            if (mode.dmBitsPerPel >= 16) ++modes;
        if (modes == 0) continue;
        info->Modes = static_cast<DISPLAYMODEREC*>(VA_MEMALLOC(sizeof(DISPLAYMODEREC) * modes));
        // The list stays in GraphSys with what was filled so far, so the next FreeDisplayInfo
        // releases it.
        if (info->Modes == nullptr) {
            LogUnindent();
            return -1;
        }
        // The limit on ModeCount keeps the writes inside the allocation if the second enumeration
        // yields more modes than the first.
        for (Win32::DWORD m = 0; info->ModeCount < modes && enumSettings(device.DeviceName, m, &mode); ++m) {
            if (mode.dmBitsPerPel < 16) continue;
            const DISPLAYMODEREC rec{static_cast<int>(mode.dmPelsWidth), static_cast<int>(mode.dmPelsHeight),
                                     static_cast<int>(mode.dmBitsPerPel),
                                     static_cast<int>(mode.dmDisplayFrequency)};
            // Windows can list modes that differ only in members not kept here; they become one.
            // If 40 modes were counted and 10 of them are repeats, ModeCount ends at 30 and the
            // last 10 places stay unused.
            bool seen = false;
            for (int k = 0; k < info->ModeCount && !seen; ++k) seen = SameMode(info->Modes[k], rec);
            if (!seen) info->Modes[info->ModeCount++] = rec;
        }
    }
    LogUnindent();
    LogWriteUTF16(u"ディスプレイ情報のセットアップ完了");
    return 0;
}

// The mode lists go before the array that holds their pointers. Clearing pointer and count
// afterwards lets a second call find nothing to free.
int FreeDisplayInfo() {
    if (GraphSys.Displays != nullptr) {
        for (int i = 0; i < GraphSys.DisplayCount; ++i) MemFree(GraphSys.Displays[i].Modes);
        MemFree(GraphSys.Displays);
    }
    GraphSys.Displays = nullptr;
    GraphSys.DisplayCount = 0;
    return 0;
}

// Asks for the mode in steps, each less exact than the one before. A wish for 16 bits at 75 Hz is
// tried as it is, then without the rate, and then, if software drawing was requested, at 32 bits.
int ChangeDisplayResolution() {
    LogPrintfUTF16(u"画面モードの変更処理を開始します %u x %u  %u bit ", GraphSys.ScreenWidth,
                   GraphSys.ScreenHeight, GraphSys.ColorBits);
    LogIndent();
    ChooseFullScreenMode();
    const DISPLAYMODEREC& chosen = GraphSys.FullScreenMode;
    if (chosen.ColorBits != 16 && chosen.ColorBits != 32) {
        LogWriteUTF16(u"失敗しました\n");
        LogWriteErrorUTF16(0x1020003, u"VUzedorが対応していない画面カラーモードが指定されました\n");
        LogUnindent();
        return -1;
    }
    LogWriteUTF16(u"画面解像度を変更します... ");
    auto change = VA_WINAPI(ChangeDisplaySettingsW);
    Win32::DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    mode.dmPelsWidth = static_cast<Win32::DWORD>(chosen.Width);
    mode.dmPelsHeight = static_cast<Win32::DWORD>(chosen.Height);
    mode.dmBitsPerPel = static_cast<Win32::DWORD>(GraphSys.ColorBits);
    // Windows heeds only the members named in dmFields, so a refresh rate of 0 is left out and the
    // choice of rate falls to the system.
    mode.dmFields = Win32::DM_PELSWIDTH | Win32::DM_PELSHEIGHT | Win32::DM_BITSPERPEL;
    if (GraphSys.RefreshRate != 0) {
        mode.dmDisplayFrequency = static_cast<Win32::DWORD>(GraphSys.RefreshRate);
        mode.dmFields |= Win32::DM_DISPLAYFREQUENCY;
    }
    // CDS_FULLSCREEN marks the change as temporary, so it is not stored as the user's desktop
    // setting.
    bool done = change != nullptr && change(&mode, Win32::CDS_FULLSCREEN) == Win32::DISP_CHANGE_SUCCESSFUL;
    if (!done && change != nullptr) {
        mode.dmFields &= ~Win32::DM_DISPLAYFREQUENCY;
        mode.dmDisplayFrequency = 0;
        // The stored rate is cleared as well, so that a later change does not ask again for the
        // rate that has just been refused.
        GraphSys.RefreshRate = 0;
        done = change(&mode, 0) == Win32::DISP_CHANGE_SUCCESSFUL;
        if (!done && GraphSys.SoftwareRequested) {
            mode.dmBitsPerPel = 32;
            done = change(&mode, 0) == Win32::DISP_CHANGE_SUCCESSFUL;
        }
    }
    if (!done) {
        LogWriteErrorUTF16(0x1020004, u"画面モードの変更に失敗しました\n");
        LogUnindent();
        return -1;
    }
    GraphPlatform.DisplayModeChanged = 1;
    LogWriteUTF16(u"成功しました\n");
    // The next ten exclusive software presents each resize the client area before drawing.
    GraphPlatform.BlackFillCount = 10;
    LogUnindent();
    return 0;
}

// ---- Rebuild ----

namespace {

// The software side of a rebuild: a new vertical-blank object, the display mode of full screen.
int RebuildSoftwarePlatform() {
    DDraw7_Release();
    // Taken over before the test below, which reads FitMode, as does the software present when it
    // chooses how to place the picture.
    GraphSys.FitMode = GraphSys.FitModeRequested;
    if (DDraw7_Create() < 0) return -1;
    if (QueryWindowModeFlag() == 0 && GraphSys.FitMode != 0 && ChangeDisplayResolution() < 0) {
        DDraw7_Release();
        return -1;
    }
    DDraw7_MeasureVSyncPeriod();
    return 0;
}

} // namespace

int RebuildGraphicsSystem(int modeChange, int width, int height, int bits, int refreshRate) {
    // Requests of the loader threads are served inside the loop, because a loader waiting for the
    // main thread could never finish otherwise. The sleep gives up the time slice, with a real
    // pause of 2 ms on a single processor.
    while (GetAsyncRequestCount() > 0) {
        ServeMainThreadRequests();
        SleepMs(WindowState.ProcessorCount > 1 ? 0 : 2);
    }
    if (GraphSys.HardwareReady) {
        int result = 0;
        if (GraphicsApiKind == 1)
            result = Graphics_D3D9_RebuildDevice(modeChange, width, height, bits, refreshRate);
        if (GraphicsApiKind == 2)
            result = Graphics_D3D11_RebuildDevice(modeChange, width, height, bits, refreshRate);
        if (result == 0) return 0;
        // The device could not be made again: nothing may reach a back end without its device any
        // more, so drawing falls back to software, with screens and a present of its own. The graphs
        // made on the device go on in software: their images are made again there, the draw target
        // and the mask screen are looked up anew, and the pictures come back as after any rebuild.
        // The back end's transfer pools go first: a later device would make their objects again.
        PlatformFreeTransferPools();
        GraphicsApiKind = 0;
        // With this cleared, the present takes its software path and the next rebuild goes
        // straight to the software branch at the end.
        GraphSys.HardwareReady = 0;
        if (!MemImgIsValid(&GraphSys.ScreenImage)) CreateSoftwareScreens();
        RebuildSoftwarePlatform();
        DropRebuildGraphs();
        MakeAllGraphImagesSoftware();
        // Follows the remaking of the images, since a draw target that is itself a graph needs its
        // new software image by now.
        GraphSys.TargetImage = CurrentTargetOwnImage();
        HandDrawSettingsToSoftware();
        RebuildMaskLayer();
        RestoreGraphicsContent();
        return -1;
    }
    // A rebuild after device loss passes 0 and four values of -1, which must not reach the
    // settings. In a real mode change they are stored first, because the display-mode change that
    // follows reads them.
    if (modeChange == 1) {
        SetScreenSizeValues(width, height);
        GraphSys.ColorBits = bits;
        GraphSys.RefreshRate = refreshRate;
    }
    return RebuildSoftwarePlatform();
}

int RebuildAfterDeviceLoss() {
    RebuildGraphicsSystem(0, -1, -1, -1, -1);
    return 0;
}

int RestoreGraphicsContent() {
    const int async = GetUseAsyncLoad();
    // Switched off so that the reload is finished when this function returns and is not left to
    // loader threads; the caller's setting is put back at the end.
    SetUseAsyncLoad(0);
    // A hook replaces the reload from sources entirely, so it has to bring back all the pictures
    // itself; the fonts are rebuilt in both cases.
    if (GraphSys.RestoreHook != nullptr)
        GraphSys.RestoreHook();
    else
        ReloadAllGraphsFromSources();
    RebuildFontsAfterReset();
    SetUseAsyncLoad(async);
    return 0;
}

// Only Direct3D 9 is asked here, and its answer is not passed on.
int CheckDeviceLostAndRestore() {
    if (GraphicsApiKind == 1) Graphics_D3D9_CheckDeviceLost();
    return 0;
}

int TerminateGraphicsDevice() {
    switch (GraphicsApiKind) {
    case 1:
        return Graphics_D3D9_TerminateDevice();
    case 2:
        return Graphics_D3D11_TerminateDevice();
    default:
        ReleaseMaskSurfaces();
        return 0;
    }
}

// ---- Present ----

void DescribeScreenDib(const MEMIMG* image, SCREENDIB* dib) {
    std::memset(dib, 0, sizeof *dib);
    const COLORFORMAT* f = image->Store->ColorFormat;
    // With 2 bytes per pixel this is 16. A picture 100 pixels wide whose rows are padded to 104
    // has a pitch of 208, and 208 / 2 gives a biWidth of 104.
    const int bits = f->BytesPerPixel * 8;
    Win32::BITMAPINFOHEADER header{};
    header.biSize = 40;
    // The width rounded up to 8 pixels at 16 bits, 4 at 32: exactly the store's row pitch.
    header.biWidth = image->Store->Pitch / f->BytesPerPixel;
    // A negative height marks the rows as stored from the top down; with a positive one Windows
    // would show the picture upside down.
    header.biHeight = -image->Height;
    header.biPlanes = 1;
    header.biBitCount = static_cast<Win32::WORD>(bits);
    // Makes Windows read the three masks behind the header, so 16-bit layouts that divide their
    // bits differently are shown in the right colours.
    header.biCompression = Win32::BI_BITFIELDS;
    std::memcpy(dib->Header, &header, sizeof header);
    dib->Masks[0] = f->RedMask;
    dib->Masks[1] = f->GreenMask;
    dib->Masks[2] = f->BlueMask;
}

// With a device the back end presents. Otherwise the software screen is copied to the window in
// one of four ways: doubled low resolution, exclusive full screen, unscaled, or scaled and
// centred.
int PresentBackBufferPlatform() {
    WinApiPreamble();
    if (GraphSys.HardwareReady) {
        if (GraphicsApiKind == 1) return Graphics_D3D9_PresentScreen();
        if (GraphicsApiKind == 2) return Graphics_D3D11_PresentScreen();
        return 0;
    }
    const int sw = GraphSys.ScreenWidth, sh = GraphSys.ScreenHeight;
    const bool exclusive = QueryWindowModeFlag() == 0 && GraphSys.FitMode != 0;
    int destWidth = sw, destHeight = sh;
    // The window's rate scales the picture and fractions are cut off: 640 x 480 at 1.5 gives 960 x
    // 720.
    if (!exclusive) {
        double rx = 1.0, ry = 1.0;
        QueryWindowExtendRate(&rx, &ry);
        destWidth = static_cast<int>(sw * rx);
        destHeight = static_cast<int>(sh * ry);
        if (QueryToolBarHeight() > 0) destHeight = sh;
    }
    if (!MemImgIsValid(&GraphSys.ScreenImage) || !MemImgIsValid(&GraphSys.AuxImage)) return 0;
    // Waits before the device context is fetched, so that the copy follows the vertical blank as
    // closely as it can.
    if (IsPresentVSync()) DDraw7_WaitVSync();
    SCREENDIB dib;
    DescribeScreenDib(&GraphSys.ScreenImage, &dib);
    const auto* info = reinterpret_cast<const Win32::BITMAPINFO*>(&dib);
    const void* bits = GraphSys.ScreenImage.Pixels;
    auto getDc = VA_WINAPI(GetDC);
    auto releaseDc = VA_WINAPI(ReleaseDC);
    auto stretch = VA_WINAPI(StretchDIBits);
    auto setBits = VA_WINAPI(SetDIBitsToDevice);
    Win32::HWND window = GetRenderTargetWindow();
    if (getDc == nullptr || window == nullptr) return 0;
    Win32::HDC dc = getDc(window);
    if (dc == nullptr) return 0;
    // The sizes are fixed here: the top 320 x 240 part of the screen fills 640 x 480, two window
    // pixels for each picture pixel in both directions, whatever the window's rate.
    if (GraphSys.LowResEmulation && (QueryWindowModeFlag() || GraphSys.FitMode == 0)) {
        if (stretch)
            stretch(dc, 0, 0, 640, 480, 0, 0, 320, 240, bits, info, Win32::DIB_RGB_COLORS, Win32::SRCCOPY);
    } else if (exclusive) {
        if (GraphPlatform.BlackFillCount > 0) {
            --GraphPlatform.BlackFillCount;
            ResizeWindowClient(0, 0);
        }
        // Fit mode 2 copies the picture unscaled to the top left corner; the other modes stretch
        // it into the rectangle worked out just before the copy.
        if (GraphSys.FitMode == 2) {
            if (setBits) setBits(dc, 0, 0, sw, sh, 0, 0, 0, sh, bits, info, Win32::DIB_RGB_COLORS);
        } else {
            ComputeFullScreenFitRect();
            const RECT& f = GraphSys.FitRect;
            if (stretch)
                stretch(dc, f.left, f.top, f.right - f.left, f.bottom - f.top, 0, 0, sw, sh, bits, info,
                        Win32::DIB_RGB_COLORS, Win32::SRCCOPY);
        }
    } else if (destWidth == sw && destHeight == sh) {
        if (setBits) setBits(dc, 0, 0, sw, sh, 0, 0, 0, sh, bits, info, Win32::DIB_RGB_COLORS);
    } else {
        // Starts with the picture's own size, so that both offsets are 0 if the client area cannot
        // be read. A client area of 1000 x 720 and a picture of 960 x 720 give x = 20 and y = 0.
        Win32::RECT client{0, 0, destWidth, destHeight};
        auto getClient = VA_WINAPI(GetClientRect);
        if (getClient != nullptr) getClient(window, &client);
        const int x = (client.right - client.left - destWidth) / 2;
        const int y = (client.bottom - client.top - destHeight) / 2;
        if (stretch)
            stretch(dc, x, y, destWidth, destHeight, 0, 0, sw, sh, bits, info, Win32::DIB_RGB_COLORS,
                    Win32::SRCCOPY);
    }
    // The returns further up all happen before a device context was obtained, so this one release
    // matches the one GetDC.
    if (releaseDc != nullptr) releaseDc(window, dc);
    return 0;
}

// Works as a one-shot timer that starts itself again: it is stopped before the present and set
// again after it, so a slow present does not meet its own next tick.
void FrontScreenTimerProc(Win32::HWND window, Win32::UINT, std::uintptr_t timerId, Win32::DWORD) {
    auto killTimer = VA_WINAPI(KillTimer);
    auto setTimer = VA_WINAPI(SetTimer);
    if (killTimer != nullptr) killTimer(window, timerId);
    // When drawing no longer goes to the front screen, returning here leaves the timer stopped. An
    // inactive window only skips the present, and the timer goes on.
    if (GraphSys.Targets[0].Id != DrawTargetFrontScreen || GraphSys.Targets[0].Surface != 0) return;
    if (QueryWindowActive()) PresentForWindowPaint();
    if (setTimer != nullptr) setTimer(window, 0x7fff, 32, &FrontScreenTimerProc);
}

int ReapplyDrawStateAfterPresent() {
    if (GraphicsApiKind == 1) return Graphics_D3D9_ReapplyStateAfterPresent();
    if (GraphicsApiKind == 2) return Graphics_D3D11_ReapplyAfterPresent();
    return -1;
}

// Only Direct3D 9 has pools to trim here; the answer is that of the texture pool, and the one of
// the surface pool is dropped.
int PlatformTrimTransferPools() {
    if (GraphicsApiKind != 1) return 0;
    Graphics_D3D9_TrimSysMemSurfacePool();
    return Graphics_D3D9_TrimSysMemTexturePool();
}

// The batch goes out before the model drawing. Without a back end the first call does nothing, but
// the model flush still runs.
int FlushPendingDraws() {
    PlatformFlushBatch(0);
    FlushPendingModelDraw();
    return 0;
}

// The back end's answer is held until the end, so a failure there does not keep the DirectDraw
// object and the display list from being released.
int TerminateGraphicsPlatform() {
    WinApiPreamble();
    int result = 0;
    if (GraphicsApiKind == 1) result = Graphics_D3D9_TerminatePlatform();
    if (GraphicsApiKind == 2) result = Graphics_D3D11_TerminatePlatform();
    // The vertical-blank object of software drawing goes with the platform; left held it would
    // outlive the library.
    DDraw7_Release();
    FreeDisplayInfo();
    return result;
}

void* ReadDirectDrawObject() {
    return GraphicsApiRefs.DirectDraw;
}

// Calls the Direct3D 11 body directly without looking at GraphicsApiKind, unlike the dispatchers.
int SetSwapChainFullscreen(int flag) {
    return Graphics_D3D11_SetFullScreenState(flag);
}

} // namespace VaVor
