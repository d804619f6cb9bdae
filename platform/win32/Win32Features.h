// Declarations of the user32 and gdi32 functions that the window's optional
// features call (menus, window regions, layered windows). No stand-in
// implements them: the library's function table finds none, and each feature
// takes its path for a missing function.
#pragma once

#include "platform/win32/Win32.h"
#include "platform/win32/Win32Gdi.h"
#include "platform/win32/Win32Window.h"

namespace Win32 {

using HRGN = HANDLE;

constexpr UINT MIIM_ID = 0x0002;
constexpr UINT MIIM_SUBMENU = 0x0004;
constexpr UINT MIIM_TYPE = 0x0010;
constexpr UINT MFT_SEPARATOR = 0x0800;
constexpr int RGN_OR = 2;
constexpr int RGN_XOR = 3;
constexpr DWORD ULW_COLORKEY = 0x1;
constexpr DWORD ULW_ALPHA = 0x2;

struct MENUITEMINFOW {
    UINT cbSize;
    UINT fMask;
    UINT fType;
    UINT fState;
    UINT wID;
    HMENU hSubMenu;
    HBITMAP hbmpChecked;
    HBITMAP hbmpUnchecked;
    ULONG_PTR dwItemData;
    WCHAR* dwTypeData;
    UINT cch;
    HBITMAP hbmpItem;
};

struct BLENDFUNCTION {
    BYTE BlendOp;
    BYTE BlendFlags;
    BYTE SourceConstantAlpha;
    BYTE AlphaFormat;
};

HMENU CreateMenu();
BOOL DestroyMenu(HMENU menu);
BOOL SetMenu(HWND window, HMENU menu);
BOOL DrawMenuBar(HWND window);
int GetMenuItemCount(HMENU menu);
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info);
HRGN CreateRectRgn(int left, int top, int right, int bottom);
int CombineRgn(HRGN destination, HRGN source1, HRGN source2, int mode);
int SetWindowRgn(HWND window, HRGN region, BOOL redraw);
BOOL UpdateLayeredWindow(HWND window, HDC screenDc, POINT* position, SIZE* size, HDC sourceDc,
                         POINT* sourcePosition, DWORD colourKey, BLENDFUNCTION* blend, DWORD flags);

} // namespace Win32
