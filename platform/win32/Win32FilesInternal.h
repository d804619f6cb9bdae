// What the files of the file stand-ins share: a path as it names a file here and the system's errors
// as Windows errors (Win32FilePaths.cpp), the guards' pieces that other families use
// (Win32FileGuard.cpp), the making of a temporary file (Win32FileTemporaries.cpp), file times
// (Win32FileTimes.cpp) and the counts of calls and changes (Win32FileCalls.cpp).
#pragma once

#include "platform/win32/Win32.h"
#include "platform/win32/Win32FileGuard.h"

#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

namespace Win32::detail {

// ---- Names and paths (Win32FilePaths.cpp) ----

// True when an entry stands at path (a link counts as itself).
bool Exists(const std::string& path);
// True when path names a folder, links followed.
bool IsDirectory(const std::string& path);

// The characters of a name's bytes read as code page 932, or an empty text when the bytes are
// plain ASCII (the lookup without case has compared those already) or no valid text there.
std::u16string ReadAsCodePage932(std::string_view name);

// True when the path (as it names a file here, or as the stand-ins take it) lies in the game folder
// and its part below the game folder holds a control byte.
bool NamesWithControlByte(std::string_view text);

// True when name, an entry of the open folder that a write makes or changes, holds a control byte
// and the folder is the game folder or lies inside it, told by identity (the device and node of each
// folder from it up to the root) and not by a path's text: so that no spelling of the game folder
// (through "..", a link to it or to a folder inside it, a relative path) makes there a name that
// the system refuses.
bool NamesWithControlByteIn(int folder, std::string_view name);

// The path that names here the file of a Windows-style path: "\" separates folders (but inside the
// game folder's own path, which is the system's), escapes turn back into the name's bytes, and a
// path that does not exist as written is looked up without regard to case and then by its reading
// in code page 932; empty for a path that names nothing: a name of the game folder with a control
// character, which the system refuses (HoldsRefusedNameCharacter), so that nothing is found or made
// under it.
std::string ResolvePath(LPCSTR windowsPath);

// The Windows error for errno's value of a call on path that failed (a missing entry is
// ERROR_FILE_NOT_FOUND where its folder is there, else ERROR_PATH_NOT_FOUND).
DWORD ErrorFromErrno(int error, const std::string& path);

// The current folder, or false with the last error set.
bool GetCurrentFolder(std::string* folder);

// An absolute form of path (relative paths start at the current folder) with repeated separators
// and "." and ".." components removed as text, links not followed; empty when the current folder
// cannot be told.
std::string LexicalAbsolutePath(const std::string& path);

// ---- Guards (Win32FileGuard.cpp) ----

// Keeps a descriptor opened without waiting when it names a regular file, switched back to
// blocking reads and writes; otherwise closes it and sets errno: EISDIR for a folder, EINVAL for a
// FIFO, a device or a socket.
bool KeepRegularFile(int descriptor);

// A Windows error for the failure of a write whose place could not be held: refused for a folder
// that leads outside, else what the system said.
DWORD HoldFailure(const WriteFolder& place, const std::string& path);

// ---- Temporaries (Win32FileTemporaries.cpp) ----

// Makes a new temporary file in the open folder under a name of its own, made exclusively (never
// through a link, never over an entry of that name, whoever made it) and locked before anything is
// written into it, so that a clean-up never takes the file of a live write: the descriptor and its
// name, or -1 with errno. A clean-up that took the name between the creation and the lock leaves
// the descriptor on a file that no longer has it: another name is drawn.
int MakeTemporaryFile(int folder, std::string* temporary);

// ---- File times (Win32FileTimes.cpp) ----

// A time of the system as a FILETIME (100-nanosecond units since 1601; 0 for a time before then).
FILETIME FileTimeFromTimespec(const timespec& time);

// ---- Counts (Win32FileCalls.cpp) ----

// Counts a call of the file stand-ins that reaches the file system (Testing::GetFileSystemCallCount,
// ZOLK_FILE_CALLS_AT_EXIT).
void CountCall();
// Counts a call that may change the file system (GetFileSystemChangeCount).
void CountChange();

// Copies text and its terminator into a caller's buffer of bufferLength units:
// the units copied without the terminator, or, when the buffer is missing or
// too small, the units needed with it.
template <class Char> DWORD DeliverText(std::basic_string_view<Char> text, DWORD bufferLength, Char* buffer) {
    if (!buffer || bufferLength <= text.size()) return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.data(), text.size() * sizeof(Char));
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
}

} // namespace Win32::detail
