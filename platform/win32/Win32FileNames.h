// File names between the narrow text that the library and the engine hold and the bytes that
// name a file here. The narrow text is UTF-8; a byte of a name that is not UTF-8 is carried in it
// as an escape (Win32Text.h), so that a game folder or file whose name is not UTF-8 is still
// found, written and listed under its true name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Win32 {

// The narrow text of a name or path that the system gives as bytes (a program argument, a path
// of the environment).
std::string FileNameText(std::string_view bytes);
// The bytes that name a file here for a name's narrow text (FileNameText's inverse): escapes turned
// back into bytes, no separator, case or code-page lookup.
std::string FileNameBytes(std::string_view text);

// A name or path as a caller holds it (a game's text, which may carry a name's raw bytes), as the
// narrow text of the name it opens: escapes kept, and a byte that belongs to no well-formed UTF-8
// taken as its escape, as a name's bytes are read: a lead byte of code page 932 takes its trail
// byte with it, so that a "\\" inside a double-byte character stays in the name instead of
// separating folders (defined with the text helpers, Win32Text.cpp). The text converts to wide
// text and back without loss, so that every layer opens the same file by it.
std::string WellFormedNameText(std::string_view text);

// The path that names here the file of a narrow path, as the file stand-ins open it: "\" and
// "/" separate folders, escapes turn back into bytes, and when the path does not exist as
// written each component is looked up without regard to case and then by its reading in code
// page 932. Empty for a path that names nothing (HoldsRefusedNameCharacter).
std::string HostFilePath(std::string_view path);

// True when a narrow path names a file or folder of the game folder by a name the system refuses: a
// name with a control character (bytes 0x01 to 0x1F) in the part below the game folder (all of a
// relative path whose current folder lies in the game folder). Such a path names nothing: the file
// stand-ins find nothing under it and make nothing there. A path outside the game folder as written
// is not judged here; a write by any spelling still makes no such name in the game folder, judged
// where it lands (WriteFolder).
bool HoldsRefusedNameCharacter(std::string_view path);

// True when a name holds a character the system refuses in names of the game folder: a control
// character, bytes 0x01 to 0x1F.
bool HoldsControlCharacter(std::string_view name);

// A path as it names a file here, made absolute (a relative one starts at the current folder), with
// repeated separators and "." and ".." components removed as text, links not followed, and no
// trailing separator; empty when the current folder cannot be told.
std::string AbsoluteHostPath(std::string_view hostPath);

// The system's words for the last error of a failed file stand-in, as an error output says it: no
// room, no such file or folder, or no access.
const char* FileErrorReason(std::uint32_t error);

} // namespace Win32
