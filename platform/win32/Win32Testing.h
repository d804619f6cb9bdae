// Read-outs of the stand-ins' own state, for tests only.
#pragma once

#include "platform/win32/Win32.h"

#include <cstdint>
#include <string>

namespace Win32::Testing {

// How often SetProcessDpiAwareness has been called in this process.
int GetDpiAwarenessCallCount();
// A library's current load count (0 when not loaded or not a library of ours).
int GetLibraryLoadCount(HMODULE module);
// How many file-stand-in calls have reached the file system in this process
// (opens, deletions, copies, attribute and folder queries, searches, folder changes).
std::uint64_t GetFileSystemCallCount();
// Called once for each modal dialog (message boxes too) when it has first painted itself, on the
// thread that runs it; null for none.
using ModalDialogHook = void (*)(HWND dialog);
void SetModalDialogHook(ModalDialogHook hook);
// The file of the last document or URL that ShellExecute was asked to open (empty before any).
std::string GetLastShellOpenRequest();
// Called each time the file guard has judged a write in the game folder, before the write is made,
// with the path judged (as it names the file here); null for none. A test swaps a link in there.
using WriteCheckHook = void (*)(const std::string& hostPath);
void SetWriteCheckHook(WriteCheckHook hook);
// Off: folders made get no file handle, as on a file system that gives none (overlayfs, most FUSE
// file systems), so that no identity of theirs is lasting (on by default).
void SetFileHandlesGiven(bool on);

} // namespace Win32::Testing
