#pragma once

// Writing a file of a tool's output as a new regular file: whatever stands under the name (an
// older file, a hard link to a file elsewhere, a symbolic link, a FIFO, a device) is replaced by
// one rename and never opened, so that a write never blocks on a FIFO, never goes into a device
// and never changes a file outside the output. A folder under the name is refused.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace ToolFiles {

// The failure of a write refused because a folder stands under the name.
inline constexpr const char* FolderInPlace = "a folder stands in its place";

// Writes the content into the open file; false with errno set when a write fails.
using ContentWriter = std::function<bool(int file)>;

// Writes name (one name, no "/") inside the open folder: into a temporary file made there under a
// name of its own (never through a link), which then takes name's place in one rename
// (Win32::WriteEntryWhole). False with *failure set to the reason (FolderInPlace, or the system's words) when
// the file was not written; nothing is left under the temporary name. Each call that looks up a name adds the
// names it looks up to *nameLookups when given.
bool WriteNewFileAt(int folder, const std::string& name, const ContentWriter& write, std::string* failure,
                    std::uint64_t* nameLookups = nullptr);

// The same for a path: the folder that holds it is opened as the path names it.
bool WriteNewFile(const std::filesystem::path& path, const ContentWriter& write, std::string* failure);

// A writer of bytes held in memory.
ContentWriter BytesWriter(const void* bytes, std::size_t size);

} // namespace ToolFiles
