#pragma once

// The window class of test windows: a procedure (the default one unless given) under a name of the
// test's own.

#include "platform/win32/Win32Window.h"

namespace Win32Test {

// Registers a window class of that name with the procedure and nothing else; false when it cannot
// (a class of that name is registered already).
inline bool RegisterTestWindowClass(const char16_t* name, Win32::WNDPROC procedure = Win32::DefWindowProcW) {
    Win32::WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.lpszClassName = name;
    return Win32::RegisterClassExW(&windowClass) != 0;
}

} // namespace Win32Test
