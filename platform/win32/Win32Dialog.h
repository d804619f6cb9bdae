// Our own declarations of the dialog functions that the engine and the message box use: dialogs
// made from a template held in the program (its controls laid out in dialog units of the
// template's font), their controls (static text and icons, push buttons, read-only multi-line edit
// fields with scroll bars), control text and messages, and the end of a modal dialog.
//
// A dialog is a window of this folder that paints itself through the text stand-in (one-bit
// glyphs, fixed colours: see Win32DialogDraw.h) into its SDL window. Its controls are parts of it,
// not windows: their handles serve GetDlgItem and GetScrollPos only. The dialog's window procedure
// hands WM_INITDIALOG, WM_COMMAND, WM_CLOSE and the other messages that are not input to the
// dialog procedure first; what that leaves (returns FALSE for) gets the dialog's own handling:
// WM_CLOSE becomes the command IDCANCEL; Enter presses the focused push button or else the default
// one (the command IDOK when there is none), Escape gives IDCANCEL, Space presses the focused
// button, Tab and Shift+Tab move the focus between the controls that take it, the arrow keys
// between the buttons (or scroll the focused edit field, as Page Up, Page Down, Home and End do),
// a letter marked with "&" in a button's text presses that button; a click on a button presses it
// when the mouse is let go over it; the mouse wheel, the scroll bars' arrows, tracks and thumbs
// scroll the edit field. A pressed button sends WM_COMMAND (id, BN_CLICKED) to the dialog.
#pragma once

#include "platform/win32/Win32.h"
#include "platform/win32/Win32Window.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Win32 {

using INT_PTR = std::intptr_t;
using DLGPROC = INT_PTR (*)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

constexpr UINT WM_SETREDRAW = 0x000B;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT EM_GETLINECOUNT = 0x00BA;
constexpr UINT EM_LINESCROLL = 0x00B6;
constexpr UINT EM_GETFIRSTVISIBLELINE = 0x00CE;
constexpr WORD BN_CLICKED = 0;
constexpr int SB_HORZ = 0;
constexpr int SB_VERT = 1;

// Control styles (their bits overlap the window styles of top-level windows).
constexpr DWORD WS_TABSTOP = 0x00010000u;
constexpr DWORD WS_HSCROLL = 0x00100000u;
constexpr DWORD WS_VSCROLL = 0x00200000u;
constexpr DWORD ES_MULTILINE = 0x0004u;
constexpr DWORD ES_AUTOVSCROLL = 0x0040u;
constexpr DWORD ES_AUTOHSCROLL = 0x0080u;
constexpr DWORD ES_READONLY = 0x0800u;
constexpr DWORD BS_PUSHBUTTON = 0x0000u;
constexpr DWORD BS_DEFPUSHBUTTON = 0x0001u;
constexpr DWORD SS_LEFT = 0x0000u;
constexpr DWORD SS_ICON = 0x0003u;
constexpr DWORD DS_MODALFRAME = 0x0080u;

// Icons of the system (resource ids), which an SS_ICON static shows (its text is the id in decimal).
constexpr std::uintptr_t IDI_HAND = 32513;
constexpr std::uintptr_t IDI_QUESTION = 32514;
constexpr std::uintptr_t IDI_EXCLAMATION = 32515;
constexpr std::uintptr_t IDI_ASTERISK = 32516;

// One control of a template: class "BUTTON", "EDIT" or "STATIC", position and size in dialog units.
struct DIALOG_ITEM {
    const char16_t* ClassName;
    const char16_t* Text;
    WORD Id;
    DWORD Style;
    short x, y, cx, cy;
};
// A dialog: its style, size in dialog units, title, font and controls.
struct DIALOG_TEMPLATE {
    DWORD Style;
    short cx, cy;
    const char16_t* Title;
    const char16_t* FaceName;
    WORD PointSize;
    const DIALOG_ITEM* Items;
    int ItemCount;
};

// A modeless dialog, hidden until shown (or shown at once with WS_VISIBLE), at the template's
// position (the owner's top-left corner; move it with SetWindowPos). The dialog procedure receives
// WM_INITDIALOG with the parameter before this returns. Null when the template's font is not found
// or the window cannot be made.
HWND CreateDialogIndirectParamW(HINSTANCE instance, const DIALOG_TEMPLATE* dialogTemplate, HWND owner,
                                DLGPROC procedure, LPARAM parameter);
// Dialog units of the dialog's font turned into pixels (a quarter of the average letter width
// across, an eighth of the line height down; the average letter width is also an edit field's column).
BOOL MapDialogRect(HWND dialog, RECT* rect);
// The handle of a dialog's control (null for an unknown id).
HWND GetDlgItem(HWND dialog, int id);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
// The control's text copied (at most capacity - 1 units, terminated); its length.
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int capacity);
// WM_SETTEXT, WM_GETTEXTLENGTH, WM_SETREDRAW (the control is not repainted while off, and is when
// switched on), EM_LINESCROLL (wParam columns of the font's average letter width, lParam lines;
// clamped so that the last line stays at the bottom), EM_GETLINECOUNT, EM_GETFIRSTVISIBLELINE.
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
// An edit field's scroll position: SB_HORZ in pixels, SB_VERT in lines.
int GetScrollPos(HWND control, int bar);
// Ends a modal dialog with the result (the loop that runs it returns it).
BOOL EndDialog(HWND dialog, INT_PTR result);

} // namespace Win32

namespace Win32::detail {

// A control of a dialog laid out in pixels of its client area.
struct DialogControlLayout {
    std::u16string ClassName;
    std::u16string Text;
    int Id = 0;
    DWORD Style = 0;
    RECT Rect{};
};
// A dialog laid out in pixels: the client size, the font (a face name of the text stand-in and
// its em height in pixels), the controls, and the height of the band at the top that is painted
// in the colour of text areas (0 for none).
struct DialogLayout {
    std::u16string Title;
    DWORD Style = 0;
    int ClientWidth = 0;
    int ClientHeight = 0;
    std::u16string FaceName;
    int FontPixels = 12;
    std::vector<DialogControlLayout> Controls;
    int BandHeight = 0;
    // The control that has the focus first (0: the first control that takes it).
    int FocusId = 0;
};
HWND CreateDialogFromLayout(const DialogLayout& layout, HWND owner, DLGPROC procedure, LPARAM parameter);

// Runs a modal loop for the shown dialog until EndDialog (its result) or until the thread's queue
// brings WM_QUIT (quitResult; the quit is posted again for the caller's loop). Meanwhile the
// thread's other windows get their messages except new input (key and button presses, characters,
// the wheel) and closing, which waits for the end of the dialog.
INT_PTR RunModalDialog(HWND dialog, INT_PTR quitResult);

// A button's text as it shows, without its "&" marks ("&&" stands for "&"), and the index in it of
// the letter that the first mark marks (-1 for none).
std::u16string DialogButtonLabel(std::u16string_view text, int* mnemonic);
// A control's rectangle in the dialog's client area; false for an unknown dialog or id.
bool DialogControlRect(HWND dialog, int id, RECT* rect);
// Whether EndDialog has ended the dialog, and with which result.
bool DialogEnded(HWND dialog, INT_PTR* result);

// The dialog's client area as it paints it, X8R8G8B8 top row first; false for no dialog.
bool RenderDialogPixels(HWND dialog, int* width, int* height, std::vector<std::uint32_t>* pixels);

} // namespace Win32::detail
