// The window's optional features, all off in this system unless a caller
// switches them on: a window menu, a tool bar, a window shaped by an image,
// dropped files, a layered window and the system-key lock's fields.
#pragma once

#include "VaCommon.h"
#include "platform/win32/Win32Features.h"
#include "platform/win32/Win32Ime.h"

#include <vector>

namespace VaVor {

struct BASEIMAGE;

constexpr int MenuCommandIdMax = 64;
constexpr int MenuItemMax = 128;
constexpr int MenuItemNameUnits = 128;
constexpr int DroppedFileMax = 1000;
constexpr int ToolBarButtonMax = 256;

struct MENU_ITEM_RECORD {
    Win32::HMENU Menu;
    std::uint16_t Position;
    std::uint16_t Id;
    char16_t Name[MenuItemNameUnits];
};

struct TOOLBAR_BUTTON {
    int CommandId, State, Kind /* 3 separator */, Reserved, Clicked;
};

struct WINDOW_FEATURES {
    // Menu.
    Win32::HMENU Menu;
    int MenuAttached, MenuInUse;
    void (*CommandCallback)(int id);
    void (*NameCallback)(const char16_t* name, int id);
    int MenuHidden, MenuShownState, MenuAlwaysShown, MenuHoverCount;
    int CommandIds[MenuCommandIdMax];
    int CommandIdCount;
    MENU_ITEM_RECORD MenuItems[MenuItemMax];
    int MenuItemCount;
    // Tool bar.
    int ToolBarInUse;
    Win32::HWND ToolBarWindow;
    Win32::HBITMAP ToolBarBitmap;
    int ToolBarButtonCount;
    TOOLBAR_BUTTON ToolBarButtons[ToolBarButtonMax];
    // Dropped files: heap copies of the names.
    char16_t* DroppedFiles[DroppedFileMax];
    int DroppedFileCount;
    // Layered window.
    int LayeredWindow, LayeredKeepTransparent;
    // System-key lock (nothing sets it; its hook library is not part of this system).
    int SystemKeysLocked;
    char16_t HookDllPath[260];
};

extern WINDOW_FEATURES WindowFeatures;

// ---- Menu ----
int SetMenuEnabled(int flag);
int SetMenuShown(int flag);
int ShouldShowMenu();
int UpdateMenuAutoDisplay();
int CollectMenuItems(Win32::HMENU menu);
int QueryMenuItemName(int id, char* text);
int ReadMenuItemInfo(Win32::HMENU menu, int position, Win32::MENUITEMINFOW* info);
// WM_COMMAND: menu commands and tool-bar buttons.
int HandleWindowCommand(Win32::WPARAM wParam);

// ---- Tool bar ----
int SetupToolBar(const char* fileName, int buttonCount, int resourceId);
int SetupToolBarW(const char16_t* fileName, int buttonCount, int resourceId);
int DeleteAllToolBarButtons();
int FindToolBarButton(int id);

// ---- Region ----
int SetWindowRegionImage(const char* fileName);
int SetWindowRegionImageW(const char16_t* fileName);
Win32::HRGN BuildRegionFromMask(int width, int height, const void* pixels, int pitch, int bytesPerPixel);
// The runs of non-transparent pixels, one rectangle (x0, y, x1, y + 1) each, row by row.
std::vector<Win32::RECT> FindOpaqueRuns(int width, int height, const void* pixels, int pitch,
                                        int bytesPerPixel);
int ApplyWindowRegionOnCreate(Win32::HWND window);

// ---- Dropped files ----
int StoreDroppedFiles(Win32::HDROP drop);
int ClearDroppedFiles();

// ---- Layered window ----
int PushBackBufferToLayeredWindow(const BASEIMAGE* image, const Win32::RECT* source, Win32::HDC memoryDc,
                                  int alphaFlag, int premultiplied);
// The hardware presents of a layered main window: the back screen's pixels handed over as above,
// the draw target put back; -1 when the pixels cannot be read.
int PushBackScreenToLayeredWindow();
// One ARGB pixel as the layered window takes it with the alpha flag: the transparent colour
// cleared unless kept, then premultiplied unless the source is premultiplied already.
std::uint32_t LayeredAlphaPixel(std::uint32_t argb, std::uint32_t transparent, int keepTransparent,
                                int premultiplied);

// Releases whatever feature is on (the window's shutdown).
int ReleaseWindowFeatures();

} // namespace VaVor
