// A stand-in for the Live2D core library "Live2DCubismCore.dll", which exists
// only for Windows: absent unless a test makes it present, so that every real
// run finds no core. Its 36 entry points are there to be resolved only: nothing
// may call one, and a call is reported to the handler (by default it ends the
// process). A test can withhold any of them.
#pragma once

#include "platform/win32/Win32Modules.h"

#include <span>

namespace Live2DCore {

// The export list and the module-list hooks.
std::span<const Win32::ModuleExport> Exports();
bool Present();
bool ExportPresent(const char* name);

} // namespace Live2DCore

namespace Live2DCore::Testing {

void SetPresent(bool present);
// Entry points that GetProcAddress does not find (null or empty: none).
void WithholdEntries(std::span<const char* const> names);
// Called with the entry's name when an entry point is called; null restores the default.
using CallHandler = void (*)(const char* name);
void SetCallHandler(CallHandler handler);

} // namespace Live2DCore::Testing
