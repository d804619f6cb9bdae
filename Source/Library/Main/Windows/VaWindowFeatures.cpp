// The window's optional features. Nothing in this system switches them on; the
// operations do their work when called, over the platform functions that
// exist here (dropped files and always-on-top come from SDL), and take their
// path for a missing function where the platform has no counterpart (menus,
// tool-bar windows, window regions, layered windows).
#include "Windows/VaWindowFeatures.h"

#include "VaChar.h"
#include "VaGraphics.h"
#include "VaImage.h"
#include "VaInput.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "Windows/VaImageWin.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaWindow.h"

#include <cstring>

namespace VaVor {

// Works on one shared record, WindowFeatures, together with WindowState, which holds the window,
// its region and the drag flag. Being static, the record starts zeroed, so menu and tool bar begin
// as off. A caller turns a feature on; later window events reach the handlers here, which read the
// record to route a command or store dropped names. Platform functions are looked up at each use
// and tested for null. Handles kept in the record are released when their feature is turned off,
// and ReleaseWindowFeatures does this for region, menu and tool bar.
WINDOW_FEATURES WindowFeatures;

namespace {

using namespace Win32;

// Counted in rows from the top of the game picture, as compared with the mouse's y in
// UpdateMenuAutoDisplay.
constexpr int MenuHoverHeight = 60;
// Offset between a tool-bar button's CommandId and the id in the window command: 0x500 is 1280, so
// command 1283 belongs to the button whose CommandId is 3.
constexpr WPARAM ToolBarCommandBase = 0x500;

} // namespace

// ---- Menu ----

int ShouldShowMenu() {
    // No window, a menu not in use or a hidden one settles the answer as 0, whatever the other
    // flags say. After that one reason is enough: always shown, window mode, full screen on a
    // desktop-type window, or the mouse hovering at the top.
    const WINDOW_FEATURES& f = WindowFeatures;
    if (WindowState.MainWindow == nullptr || !f.MenuInUse || f.MenuHidden) return 0;
    const bool desktopFull = !WindowState.WindowMode && IsDesktopWindow();
    return f.MenuAlwaysShown || WindowState.WindowMode || desktopFull || f.MenuHoverCount != 0 ? 1 : 0;
}

// Records the wish in MenuHidden first, even with no window yet, then lets ShouldShowMenu decide.
// A non-zero flag therefore permits the menu but does not force it: in exclusive full screen
// without hover it stays off.
int SetMenuShown(int flag) {
    WINDOW_FEATURES& f = WindowFeatures;
    f.MenuHidden = flag ? 0 : 1;
    if (WindowState.MainWindow == nullptr) return 0;
    const int wanted = ShouldShowMenu();
    // MenuShownState holds what was last applied, so repeated calls cost nothing. When SetMenu is
    // missing the state is left alone and a later call tries again.
    if (wanted == f.MenuShownState) return 0;
    auto setMenu = VA_WINAPI(SetMenu);
    if (setMenu == nullptr) return -1;
    setMenu(WindowState.MainWindow, wanted ? f.Menu : nullptr);
    f.MenuShownState = wanted;
    f.MenuAttached = wanted;
    // A menu bar takes height from the window's client area, so style and rectangle are worked out
    // again once the menu has come or gone.
    if (IsDesktopWindow()) ApplyWindowStyleAndRect(0);
    if (auto update = VA_WINAPI(UpdateWindow)) update(WindowState.MainWindow);
    return 0;
}

// Returns 0 at once when the menu is already in the wanted state, so neither a second menu is
// created nor an old one destroyed twice.
int SetMenuEnabled(int flag) {
    WINDOW_FEATURES& f = WindowFeatures;
    if ((flag ? 1 : 0) == f.MenuInUse) return 0;
    if (flag) {
        if (f.Menu == nullptr) {
            auto create = VA_WINAPI(CreateMenu);
            f.Menu = create ? create() : nullptr;
            if (f.Menu == nullptr) return -1;
        }
        // MenuInUse has to be set before SetMenuShown, because ShouldShowMenu answers 0 without
        // it. MenuShownState is zeroed so that the first showing counts as a change.
        f.MenuInUse = 1;
        f.MenuShownState = 0;
        SetMenuShown(1);
    } else {
        // The menu is taken off the window while MenuInUse and the handle still stand, and only
        // then destroyed.
        SetMenuShown(0);
        if (f.Menu != nullptr) {
            if (auto destroy = VA_WINAPI(DestroyMenu)) destroy(f.Menu);
            f.Menu = nullptr;
        }
        f.MenuInUse = 0;
    }
    // Both ways of switching empty the pending command ids and the collected items, as these
    // belong to the previous menu.
    f.CommandIdCount = 0;
    f.MenuItemCount = 0;
    return 0;
}

// Acts only in exclusive full screen. With the graphics hardware ready the menu is attached once
// and stays; otherwise it comes and goes with the mouse through MenuHoverCount.
int UpdateMenuAutoDisplay() {
    WINDOW_FEATURES& f = WindowFeatures;
    if (!IsExclusiveFullScreen()) return 0;
    int x = 0, y = 0;
    QueryMouseGamePosition(&x, &y);
    if (IsGraphicsHardwareReady()) {
        if (f.Menu != nullptr && !f.MenuAttached) {
            if (auto setMenu = VA_WINAPI(SetMenu)) setMenu(WindowState.MainWindow, f.Menu);
            f.MenuAttached = 1;
        }
        if (y > MenuHoverHeight) SetMouseCursorVisible(-1);
        return 0;
    }
    // With the limit at 60, y = 59 counts as hovering and y = 60 does not.
    f.MenuHoverCount = y < MenuHoverHeight ? 1 : 0;
    // The graphics core keeps no GDI-use switch here, so there is nothing of it to re-apply.
    SetMouseCursorVisible(-1);
    // Passes the present hidden setting back in, so MenuHidden keeps its meaning and only the
    // changed hover count can alter the result.
    SetMenuShown(f.MenuHidden ? 0 : 1);
    return 0;
}

int ReadMenuItemInfo(HMENU menu, int position, MENUITEMINFOW* info) {
    auto get = VA_WINAPI(GetMenuItemInfoW);
    if (get == nullptr || info == nullptr) return -1;
    // TRUE makes the system read the second argument as a position within the menu, not as a
    // command id.
    return get(menu, static_cast<UINT>(position), TRUE, info) ? 0 : -1;
}

// Walks the menu depth first: an item is stored, then its submenu's items, then its next sibling.
// Items are appended to the list without clearing it, so collecting the same menu twice stores it
// twice unless SetMenuEnabled has emptied the list between.
int CollectMenuItems(HMENU menu) {
    WINDOW_FEATURES& f = WindowFeatures;
    auto count = VA_WINAPI(GetMenuItemCount);
    if (menu == nullptr || count == nullptr) return -1;
    const int items = count(menu);
    for (int position = 0; position < items; ++position) {
        char16_t name[MenuItemNameUnits] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID | MIIM_SUBMENU | MIIM_TYPE;
        info.dwTypeData = name;
        // One unit less than the zeroed buffer, so a long name is cut and still ends in a zero.
        info.cch = MenuItemNameUnits - 1;
        if (ReadMenuItemInfo(menu, position, &info) < 0 || (info.fType & MFT_SEPARATOR)) continue;
        // A full list takes no further items.
        if (f.MenuItemCount < MenuItemMax) {
            MENU_ITEM_RECORD& item = f.MenuItems[f.MenuItemCount++];
            item.Menu = menu;
            item.Position = static_cast<std::uint16_t>(position);
            // Ids are kept as 16 bits, the same width HandleWindowCommand takes from the command's
            // low word.
            item.Id = static_cast<std::uint16_t>(info.wID);
            std::memcpy(item.Name, name, sizeof name);
            item.Name[MenuItemNameUnits - 1] = 0;
        }
        if (info.hSubMenu != nullptr) CollectMenuItems(info.hSubMenu);
    }
    return 0;
}

// The first item with the id wins. The text buffer must have room for MenuItemNameUnits * 4 = 512
// bytes; a null text only asks whether the id exists.
int QueryMenuItemName(int id, char* text) {
    const WINDOW_FEATURES& f = WindowFeatures;
    for (int i = 0; i < f.MenuItemCount; ++i) {
        if (f.MenuItems[i].Id != id) continue;
        if (text != nullptr)
            ConvertTextEncoding(f.MenuItems[i].Name, -1, CHAR_FORMAT_UTF16LE, text, MenuItemNameUnits * 4,
                                GetNarrowCharFormat());
        return 0;
    }
    return -1;
}

int HandleWindowCommand(WPARAM wParam) {
    WINDOW_FEATURES& f = WindowFeatures;
    const int id = LOWORD(wParam);
    if (f.MenuInUse) {
        if (f.CommandCallback) f.CommandCallback(id);
        if (f.NameCallback) {
            // Runs through the whole list, so items sharing an id call the callback once apiece.
            for (int i = 0; i < f.MenuItemCount; ++i)
                if (f.MenuItems[i].Id == id) f.NameCallback(f.MenuItems[i].Name, id);
        }
        // An id is listed once however often it is chosen, and new ids are dropped when the list
        // is full.
        bool known = false;
        for (int i = 0; i < f.CommandIdCount; ++i) known |= f.CommandIds[i] == id;
        if (!known && f.CommandIdCount < MenuCommandIdMax) f.CommandIds[f.CommandIdCount++] = id;
    }
    // The menu part above does not filter by range, so with both features on a tool-bar command
    // also reaches the menu callbacks.
    if (f.ToolBarInUse && static_cast<WPARAM>(id) >= ToolBarCommandBase) {
        const int button = FindToolBarButton(id - static_cast<int>(ToolBarCommandBase));
        if (button >= 0 && f.ToolBarButtons[button].Kind == 0) f.ToolBarButtons[button].Clicked = 1;
    }
    return 0;
}

// ---- Tool bar ----

int DeleteAllToolBarButtons() {
    WindowFeatures.ToolBarButtonCount = 0;
    return 0;
}

// Returns an index into ToolBarButtons, not an id. Separators are passed over, so their CommandId
// can never match.
int FindToolBarButton(int id) {
    const WINDOW_FEATURES& f = WindowFeatures;
    for (int i = 0; i < f.ToolBarButtonCount; ++i)
        if (f.ToolBarButtons[i].CommandId == id && f.ToolBarButtons[i].Kind != 3) return i;
    return -1;
}

int SetupToolBar(const char* fileName, int buttonCount, int resourceId) {
    // Null is handed on unconverted, because a null name with a negative resourceId is the request
    // to remove the tool bar.
    if (fileName == nullptr) return SetupToolBarW(nullptr, buttonCount, resourceId);
    char16_t wide[1024];
    if (ConvertTextEncoding(fileName, -1, GetNarrowCharFormat(), wide, sizeof wide, CHAR_FORMAT_UTF16LE) <= 0)
        return -1;
    return SetupToolBarW(wide, buttonCount, resourceId);
}

int SetupToolBarW(const char16_t* fileName, int buttonCount, int resourceId) {
    WINDOW_FEATURES& f = WindowFeatures;
    if (!IsWinApiLibraryLoaded(WINAPI_LIBRARY_WINMM)) return -1;
    if (IsExclusiveFullScreen()) return 0;
    const bool removal = fileName == nullptr && resourceId < 0;
    if (removal) {
        if (!f.ToolBarInUse) return 0;
        if (f.ToolBarWindow) CallSendMessage(f.ToolBarWindow, WM_CLOSE, 0, 0);
        if (f.ToolBarBitmap) DeleteObject(f.ToolBarBitmap);
        // The fields are cleared before the size is handled again, so QueryToolBarHeight already
        // answers 0 by then.
        f.ToolBarWindow = nullptr;
        f.ToolBarBitmap = nullptr;
        f.ToolBarInUse = 0;
        HandleWindowSize();
        return 0;
    }
    DeleteAllToolBarButtons();
    HBITMAP bitmap = fileName != nullptr ? CreateDIBFromImageFile(fileName, 0, nullptr) : nullptr;
    // The program carries no bitmap resources here, so a bitmap that is not in a file is missing.
    if (bitmap == nullptr) {
        LogWriteUTF16(u"ツールバーのボタン用のビットマップファイルの読み込みに失敗しました\n");
        return -1;
    }
    // With a tool bar already up only the bitmap is exchanged and the window stays. The new bitmap
    // was loaded first, so a failed load keeps the old one.
    if (f.ToolBarInUse) {
        DeleteObject(f.ToolBarBitmap);
        f.ToolBarBitmap = bitmap;
        return 0;
    }
    // No common-controls library: the "ToolbarWindow32" class is not registered, so its window cannot be
    // made.
    HWND window = CallCreateWindowEx(0, u"ToolbarWindow32", nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0,
                                     WindowState.MainWindow, nullptr, WindowState.Instance, nullptr);
    if (window == nullptr) {
        LogWriteUTF16(u"ツールバーウインドウの作成に失敗しました\n");
        DeleteObject(bitmap);
        return -1;
    }
    f.ToolBarWindow = window;
    f.ToolBarBitmap = bitmap;
    f.ToolBarInUse = 1;
    f.ToolBarButtonCount = 0;
    (void)buttonCount;
    // A style from 6 to 10 is kept; any other is replaced by 6 before the window is sized anew.
    if (WindowState.StyleMode < 6 || WindowState.StyleMode > 10) SelectWindowStyle(6);
    HandleWindowSize();
    return 0;
}

int QueryToolBarHeight() {
    const WINDOW_FEATURES& f = WindowFeatures;
    if (!f.ToolBarInUse || f.ToolBarWindow == nullptr) return 0;
    auto getWindowRect = VA_WINAPI(GetWindowRect);
    Win32::RECT rect{};
    if (getWindowRect == nullptr || !getWindowRect(f.ToolBarWindow, &rect)) return 0;
    return rect.bottom - rect.top;
}

// Without a tool bar it returns false and leaves top and bottom untouched, so the caller must have
// its own values.
bool PictureRowsUnderToolBar(int scaledHeight, std::int32_t* top, std::int32_t* bottom) {
    if (!WindowFeatures.ToolBarInUse) return false;
    // A fitted picture is set against the client's lower edge: client height 600 and picture
    // height 560 give rows 40 to 600. Otherwise it starts right below the bar: a bar of 28 gives
    // 28 to 588.
    if (!WindowState.NoFitToWindow && !WindowState.UserClientSize.Pending) {
        const Win32::RECT& client = WindowState.ClientScreenRect;
        *bottom = client.bottom - client.top;
        *top = *bottom - scaledHeight;
    } else {
        *top = QueryToolBarHeight();
        *bottom = *top + scaledHeight;
    }
    return true;
}

// ---- Region ----

std::vector<Win32::RECT> FindOpaqueRuns(int width, int height, const void* pixels, int pitch,
                                        int bytesPerPixel) {
    std::vector<Win32::RECT> runs;
    if (pixels == nullptr || width <= 0 || height <= 0 || bytesPerPixel < 1 || bytesPerPixel > 4) return runs;
    const auto* bytes = static_cast<const unsigned char*>(pixels);
    auto transparent = [&](const unsigned char* p) {
        if (bytesPerPixel == 3) return (p[0] == 0 && p[1] == 0) || p[2] == 0;
        // For pixels of 1, 2 or 4 bytes a single non-zero byte, alpha included, makes the pixel
        // opaque.
        for (int i = 0; i < bytesPerPixel; ++i)
            if (p[i] != 0) return false;
        return true;
    };
    for (int y = 0; y < height; ++y) {
        // The offset is computed in ptrdiff_t, so a large image does not overflow int.
        const unsigned char* row = bytes + static_cast<std::ptrdiff_t>(y) * pitch;
        int x = 0;
        while (x < width) {
            while (x < width && transparent(row + x * bytesPerPixel)) ++x;
            // Right and bottom edges are exclusive. In row 5 of an image 8 wide, opaque pixels 2,
            // 3, 4 and 7 give {2, 5, 5, 6} and {7, 5, 8, 6}.
            const int start = x;
            while (x < width && !transparent(row + x * bytesPerPixel)) ++x;
            // When the row ends in transparent pixels, start equals width and no empty run is
            // stored.
            if (x > start) runs.push_back(Win32::RECT{start, y, x, y + 1});
        }
    }
    return runs;
}

HRGN BuildRegionFromMask(int width, int height, const void* pixels, int pitch, int bytesPerPixel) {
    auto createRect = VA_WINAPI(CreateRectRgn);
    auto combine = VA_WINAPI(CombineRgn);
    if (createRect == nullptr || combine == nullptr) return nullptr;
    int sw = 0, sh = 0;
    ReadScreenSize(&sw, &sh);
    HRGN region = createRect(0, 0, sw, sh);
    if (region == nullptr) return nullptr;
    // A region combined with itself by XOR is empty, which gives a valid handle to add the runs
    // to.
    combine(region, region, region, RGN_XOR);
    for (const Win32::RECT& run : FindOpaqueRuns(width, height, pixels, pitch, bytesPerPixel)) {
        HRGN piece = createRect(run.left, run.top, run.right, run.bottom);
        if (piece == nullptr) continue;
        combine(region, region, piece, RGN_OR);
        // CombineRgn has merged the piece's area into the region, so the piece itself is no longer
        // needed.
        DeleteObject(piece);
    }
    return region;
}

int SetWindowRegionImage(const char* fileName) {
    if (fileName == nullptr) return SetWindowRegionImageW(nullptr);
    char16_t wide[1024];
    if (ConvertTextEncoding(fileName, -1, GetNarrowCharFormat(), wide, sizeof wide, CHAR_FORMAT_UTF16LE) <= 0)
        return -1;
    return SetWindowRegionImageW(wide);
}

int SetWindowRegionImageW(const char16_t* fileName) {
    auto setRegion = VA_WINAPI(SetWindowRgn);
    if (fileName == nullptr) {
        if (WindowState.WindowRegion != nullptr) {
            if (setRegion && WindowState.MainWindow) setRegion(WindowState.MainWindow, nullptr, TRUE);
            DeleteObject(WindowState.WindowRegion);
            WindowState.WindowRegion = nullptr;
        }
        return 0;
    }
    HBITMAP bitmap = CreateDIBFromImageFile(fileName, 0, nullptr);
    if (bitmap == nullptr) return -1;
    DIBSECTION section{};
    HRGN region = nullptr;
    if (GetObjectW(bitmap, sizeof section, &section) != 0 && section.dsBm.bmBits != nullptr) {
        const int bytesPerPixel = section.dsBm.bmBitsPixel / 8;
        // DIB rows are padded to a multiple of 4 bytes: 5 pixels of 3 bytes are 15 bytes, and (15
        // + 3) / 4 * 4 gives 16.
        const int pitch = (section.dsBm.bmWidth * bytesPerPixel + 3) / 4 * 4;
        region = BuildRegionFromMask(section.dsBm.bmWidth, section.dsBm.bmHeight, section.dsBm.bmBits, pitch,
                                     bytesPerPixel);
    }
    // The pixel memory belongs to the bitmap, so it goes only after the region has been built from
    // it.
    DeleteObject(bitmap);
    // Without region functions on this system the image cannot become a region.
    if (region == nullptr) return -1;
    if (WindowState.WindowRegion != nullptr) DeleteObject(WindowState.WindowRegion);
    WindowState.WindowRegion = region;
    if (setRegion && WindowState.MainWindow) setRegion(WindowState.MainWindow, region, TRUE);
    return 0;
}

// A region set before the window existed is only stored in WindowState; this puts it on the new
// window.
int ApplyWindowRegionOnCreate(HWND window) {
    if (WindowState.WindowRegion == nullptr) return 0;
    if (auto setRegion = VA_WINAPI(SetWindowRgn)) setRegion(window, WindowState.WindowRegion, TRUE);
    return 0;
}

// ---- Dropped files ----

int ApplyDragAcceptFlag() {
    // The wish stays in DragAcceptEnabled, so without a window there is nothing to do yet.
    if (WindowState.MainWindow == nullptr) return 0;
    if (auto accept = VA_WINAPI(DragAcceptFiles))
        accept(WindowState.MainWindow, WindowState.DragAcceptEnabled ? TRUE : FALSE);
    return 0;
}

int StoreDroppedFiles(HDROP drop) {
    WINDOW_FEATURES& f = WindowFeatures;
    auto query = VA_WINAPI(DragQueryFileW);
    auto finish = VA_WINAPI(DragFinish);
    if (query == nullptr) return 0;
    // Index 0xFFFFFFFF asks DragQueryFileW for the number of files instead of a name.
    const UINT count = query(drop, 0xFFFFFFFFu, nullptr, 0);
    // Names are added behind those still stored from earlier drops; beyond DroppedFileMax the rest
    // is ignored.
    for (UINT i = 0; i < count && f.DroppedFileCount < DroppedFileMax; ++i) {
        const UINT length = query(drop, i, nullptr, 0);
        // The reported length leaves out the terminator: 10 units need 10 * 2 + 2 = 22 bytes, and
        // the next query passes 11 units.
        auto* name = static_cast<char16_t*>(VA_MEMALLOC(static_cast<std::size_t>(length) * 2 + 2));
        if (name == nullptr) break;
        query(drop, i, name, length + 1);
        f.DroppedFiles[f.DroppedFileCount++] = name;
    }
    if (finish) finish(drop);
    return 0;
}

int ClearDroppedFiles() {
    WINDOW_FEATURES& f = WindowFeatures;
    for (int i = 0; i < f.DroppedFileCount; ++i) MemFree(f.DroppedFiles[i]);
    // The freed pointers stay in the array, but the zero count keeps them from being read or freed
    // again.
    f.DroppedFileCount = 0;
    return 0;
}

// ---- Layered window ----

std::uint32_t LayeredAlphaPixel(std::uint32_t argb, std::uint32_t transparent, int keepTransparent,
                                int premultiplied) {
    // Only the colour bits are compared, so the transparent colour is cleared whatever its alpha.
    if (!keepTransparent && (argb & 0xFFFFFF) == (transparent & 0xFFFFFF)) return 0;
    if (premultiplied) return argb;
    const std::uint32_t alpha = argb >> 24;
    if (alpha == 0) return 0;
    // Full alpha needs its own exit, since the shift by 8 would darken it: 255 * 255 >> 8 is 254.
    if (alpha == 255) return argb;
    // For 0x80FF8040 alpha is 128, so 255, 128 and 64 become 127, 64 and 32, giving 0x807F4020.
    const std::uint32_t r = ((argb >> 16) & 255) * alpha >> 8;
    const std::uint32_t g = ((argb >> 8) & 255) * alpha >> 8;
    const std::uint32_t b = (argb & 255) * alpha >> 8;
    return alpha << 24 | r << 16 | g << 8 | b;
}

int PushBackBufferToLayeredWindow(const BASEIMAGE* image, const Win32::RECT* source, HDC memoryDc,
                                  int alphaFlag, int premultiplied) {
    (void)image, (void)source, (void)memoryDc, (void)alphaFlag, (void)premultiplied;
    // The presenters call this only with a layered switch on; without UpdateLayeredWindow on this
    // platform nothing can reach the screen as a layered window.
    if (VA_WINAPI(UpdateLayeredWindow) == nullptr) return -1;
    return -1;
}

int PushBackScreenToLayeredWindow() {
    // The current target is remembered, because both ways out must select it again.
    const int previous = GraphSys.Targets[0].Id;
    SelectDrawTarget(DrawTargetBackScreen);
    const RECT screen{0, 0, GraphSys.ScreenWidth, GraphSys.ScreenHeight};
    BASEIMAGE image{};
    if (ReadDrawTargetPixels(&screen, &image, -1, -1, -1, 1, 0) != 0) {
        SelectDrawTarget(previous);
        return -1;
    }
    PushBackBufferToLayeredWindow(&image, nullptr, nullptr, 0, 0);
    // Pixel access is ended while the back screen is still the target, and only after a read that
    // succeeded.
    EndDrawTargetPixelAccess();
    SelectDrawTarget(previous);
    return 0;
}

// Can be called with features off: without a region, a menu or a tool bar, the calls find nothing
// to release.
int ReleaseWindowFeatures() {
    SetWindowRegionImageW(nullptr);
    SetMenuEnabled(0);
    SetupToolBarW(nullptr, 0, -1);
    return 0;
}

} // namespace VaVor
