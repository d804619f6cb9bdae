// Read-outs of the stand-ins' own state, for tests only.
#pragma once

#include "platform/win32/Win32.h"

namespace Win32::Testing {

// How often SetProcessDpiAwareness has been called in this process.
int GetDpiAwarenessCallCount();
// A library's current load count (0 when not loaded or not a library of ours).
int GetLibraryLoadCount(HMODULE module);

} // namespace Win32::Testing
