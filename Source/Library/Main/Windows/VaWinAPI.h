// The run-time table of Windows functions: every system library the media
// library uses is loaded by name at first use and each entry point resolved
// by name into LoadedWinApi; a missing library or entry leaves null. The
// Call... wrappers choose between the wide and narrow forms of text functions.
#pragma once

#include "VaCommon.h"
#include "Windows/VaWinAPIList.h"
#include "platform/win32/Win32.h"
#include "platform/win32/Win32Window.h"
#include "platform/win32/Win32WindowSystem.h"

namespace VaVor {

enum WINAPI_LIBRARY {
#define VA_WINAPI_LIBRARY_ENUM(field, id, name, always) WINAPI_LIBRARY_##id,
#define VA_WINAPI_ENTRY_NONE(library, entry)
    VA_WINAPI_LIST(VA_WINAPI_LIBRARY_ENUM, VA_WINAPI_ENTRY_NONE)
#undef VA_WINAPI_LIBRARY_ENUM
#undef VA_WINAPI_ENTRY_NONE
        WINAPI_LIBRARY_COUNT
};

struct WINAPI_TABLE {
    int Loaded;     // 1 once the table is filled
    int WideUsable; // 1 when the wide forms work on this system
    // Each library's module handle, followed by its entry points.
#define VA_WINAPI_LIBRARY_FIELD(field, id, name, always) Win32::HMODULE field##Module;
#define VA_WINAPI_ENTRY_FIELD(library, entry) Win32::FARPROC entry;
    VA_WINAPI_LIST(VA_WINAPI_LIBRARY_FIELD, VA_WINAPI_ENTRY_FIELD)
#undef VA_WINAPI_LIBRARY_FIELD
#undef VA_WINAPI_ENTRY_FIELD
};

extern WINAPI_TABLE LoadedWinApi;

int LoadWinApiTable();
int UnloadWinApiTable();
// The start of the library's platform functions: loads the table when it is
// not loaded and then asks for system DPI awareness when that entry exists.
void WinApiPreamble();
// 1 when the library's load succeeded (its handle is not null).
int IsWinApiLibraryLoaded(WINAPI_LIBRARY library);
// Overrides the wide-usable flag (tests use it to take the narrow forms).
void SetWinApiWideUsable(int flag);
// The size in bytes of the last narrow-text buffer of a wrapper and whether it
// came from the heap (1) or the stack (0); for tests.
void GetLastNarrowTextBuffer(int* bytes, int* fromHeap);

// Wide-text wrappers: texts in WideCharFormat; the narrow forms get them
// converted into NarrowCharFormat when the wide forms do not work.
Win32::HANDLE CallCreateFile(const char16_t* path, Win32::DWORD access, Win32::DWORD shareMode,
                             Win32::SECURITY_ATTRIBUTES* attributes, Win32::DWORD creationDisposition,
                             Win32::DWORD flagsAndAttributes, Win32::HANDLE templateFile);
Win32::BOOL CallDeleteFile(const char16_t* path);
// Characters written without the terminator, or the size needed with it when
// the buffer is too small; 0 on failure.
Win32::DWORD CallGetCurrentDirectory(Win32::DWORD bufferLength, char16_t* buffer);
Win32::BOOL CallSetCurrentDirectory(const char16_t* path);
// Folder search; with the narrow forms the found name is converted back.
Win32::HANDLE CallFindFirstFile(const char16_t* pattern, Win32::WIN32_FIND_DATAW* data);
Win32::BOOL CallFindNextFile(Win32::HANDLE find, Win32::WIN32_FIND_DATAW* data);
// The temporary folder: as CallGetCurrentDirectory.
Win32::DWORD CallGetTempPath(Win32::DWORD bufferLength, char16_t* buffer);
// tempFileName holds at least MAX_PATH units.
Win32::UINT CallGetTempFileName(const char16_t* folder, const char16_t* prefix, Win32::UINT unique,
                                char16_t* tempFileName);
int CallMessageBox(Win32::HWND owner, const char16_t* text, const char16_t* caption, Win32::UINT type);
void CallOutputDebugString(const char16_t* text);
Win32::HMODULE CallGetModuleHandle(const char16_t* name);

// Window functions: the wide forms when they work, else the narrow ones with
// the texts converted; each returns that function's result (0 or null when
// neither exists).
Win32::ATOM CallRegisterClassEx(const Win32::WNDCLASSEXW* windowClass);
Win32::BOOL CallUnregisterClass(const char16_t* className, Win32::HINSTANCE instance);
Win32::HWND CallCreateWindowEx(Win32::DWORD exStyle, const char16_t* className, const char16_t* windowName,
                               Win32::DWORD style, int x, int y, int width, int height, Win32::HWND parent,
                               Win32::HMENU menu, Win32::HINSTANCE instance, void* parameter);
Win32::HWND CallFindWindow(const char16_t* className, const char16_t* windowName);
Win32::BOOL CallSetWindowText(Win32::HWND window, const char16_t* text);
Win32::LONG CallSetWindowLong(Win32::HWND window, int index, Win32::LONG value);
Win32::LONG CallGetWindowLong(Win32::HWND window, int index);
Win32::ULONG_PTR CallSetClassLongPtr(Win32::HWND window, int index, Win32::LONG_PTR value);
Win32::BOOL CallPeekMessage(Win32::MSG* message, Win32::HWND window, Win32::UINT filterMin,
                            Win32::UINT filterMax, Win32::UINT removeFlags);
Win32::LRESULT CallDispatchMessage(const Win32::MSG* message);
Win32::LRESULT CallDefWindowProc(Win32::HWND window, Win32::UINT message, Win32::WPARAM wParam,
                                 Win32::LPARAM lParam);
Win32::LRESULT CallSendMessage(Win32::HWND window, Win32::UINT message, Win32::WPARAM wParam,
                               Win32::LPARAM lParam);
Win32::BOOL CallPostMessage(Win32::HWND window, Win32::UINT message, Win32::WPARAM wParam,
                            Win32::LPARAM lParam);
Win32::BOOL CallGetMonitorInfo(Win32::HMONITOR monitor, Win32::MONITORINFO* info);
Win32::BOOL CallSystemParametersInfo(Win32::UINT action, Win32::UINT uiParam, void* pvParam,
                                     Win32::UINT winIni);
// Resource ids only (system cursors and icons, and the program's icons).
Win32::HCURSOR CallLoadCursor(Win32::HINSTANCE instance, std::uintptr_t resourceId);
Win32::HICON CallLoadIcon(Win32::HINSTANCE instance, std::uintptr_t resourceId);
Win32::BOOL CallGetVersionEx(Win32::OSVERSIONINFOW* info);
Win32::BOOL CallVerifyVersionInfo(Win32::OSVERSIONINFOEXW* info, Win32::DWORD typeMask,
                                  Win32::ULONGLONG conditionMask);

} // namespace VaVor

// An entry point of the table, typed as our declaration of it; null when missing.
#define VA_WINAPI(Name) (reinterpret_cast<decltype(&::Win32::Name)>(::VaVor::LoadedWinApi.Name))
