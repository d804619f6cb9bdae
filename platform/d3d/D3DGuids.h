// Names of the interface identifiers the stand-ins know, for the trace.
#pragma once

#include "platform/win32/Win32Com.h"

namespace Win32::D3D {

// "IDXGIFactory6" and so on; "unknown" for an identifier of no stand-in interface.
const char* IidName(REFIID iid);

} // namespace Win32::D3D
