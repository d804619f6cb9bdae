#pragma once

// Writing a file of a tool's output. As a rule the file is a new regular file: whatever stands
// under the name (an older file, a hard link to a file elsewhere, a symbolic link, a FIFO) is
// replaced by one rename and never opened, so that a write never blocks on a FIFO and never changes
// a file outside the output. Two kinds of name are written to as a stream instead, as a user who
// names them means: a character device (/dev/null takes the output, /dev/full reports a full disk;
// renaming over a device would replace the machine's device by a file), and a symbolic link that
// leads to one of the process's own open descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N:
// the link's chain passes through the folder of the process's descriptors). A folder under the name
// is refused, and so is any other special file (a block device, a socket).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace ToolFiles {

// The failure of a write refused because a folder stands under the name.
inline constexpr const char* FolderInPlace = "a folder stands in its place";
// The failure of a write refused because a special file other than a character device (a block
// device, a socket) stands under the name.
inline constexpr const char* SpecialInPlace =
    "a special file that is no character device stands in its place";

// The failure of a writer whose content itself could not be made (a source cut short or changed
// while it was read), which no system call's reason tells.
inline constexpr const char* ContentNotMade = "its content could not be made";
// The failure of a write into a character device when something else took the device's place
// between the check of the name and the write.
inline constexpr const char* ReplacedSinceChecked =
    "what stood in its place was replaced between its check and its write";

// Writes the content into the open file: false with errno set when a system call fails, or with
// errno 0 when the content itself could not be made (ContentNotMade). A writer handed a stream (a
// device, the process's own output) cannot count on seeking in it.
using ContentWriter = std::function<bool(int file)>;

// What a write finds under a name, and so how it writes there.
enum class OutputPlace {
    NewFile,       // nothing, or what a new file replaces: a file, a hard link, a symbolic link, a FIFO
    Device,        // a character device: written to as a stream
    OwnDescriptor, // a link to one of the process's own descriptors: written to that descriptor
    Folder,        // refused (FolderInPlace)
    Special,       // refused (SpecialInPlace)
};

// How a write treats name in the open folder; for OwnDescriptor *descriptor is the descriptor the
// name leads to (when descriptor is given).
OutputPlace JudgeOutputPlace(int folder, const std::string& name, int* descriptor = nullptr);

// Writes name (one name, no "/") inside the open folder as place, which JudgeOutputPlace told
// (descriptor for OwnDescriptor), says: a new file goes into a temporary file made there under a
// name of its own (never through a link), which then takes name's place in one rename
// (Win32::WriteEntryWhole); a stream is written as it stands, and a device is written only while it
// is still the device that was judged (ReplacedSinceChecked). False with *failure set to the reason
// (FolderInPlace, SpecialInPlace, ContentNotMade, ReplacedSinceChecked or the system's words) when
// the output was not written; nothing is left under the temporary name.
bool WriteAsJudged(int folder, const std::string& name, OutputPlace place, int descriptor,
                   const ContentWriter& write, std::string* failure);

// JudgeOutputPlace and WriteAsJudged in one. Each call that looks up a name adds the names it looks
// up to *nameLookups when given.
bool WriteNewFileAt(int folder, const std::string& name, const ContentWriter& write, std::string* failure,
                    std::uint64_t* nameLookups = nullptr);

// The same for a path, the folder that holds it opened as the path names it. What writes of ours
// that were killed left in that folder (Win32::RemoveTemporaryLeftovers) goes first.
bool WriteNewFile(const std::filesystem::path& path, const ContentWriter& write, std::string* failure);

// The process's own descriptor that the path leads to through symbolic links (1 for /dev/stdout),
// or -1 when it leads to none.
int OwnDescriptorNamed(const std::filesystem::path& path);

// A writer of bytes held in memory.
ContentWriter BytesWriter(const void* bytes, std::size_t size);

// Copies the regular file at from into the open file out; false with errno set on a failure. from
// is the file's own path, its links resolved: what took its place since (a link, a FIFO, a device)
// is not opened through or read (errno 0: its content could not be made, ContentNotMade).
bool CopyFileInto(const std::filesystem::path& from, int out);
// The same for name in the open folder (or a path, for AT_FDCWD).
bool CopyFileAt(int folder, const std::string& name, int out);

// Flushes standard output, where a tool writes its listing or report: true when all of it was
// written; otherwise false, after saying on the error output why ("TOOL: cannot write WHAT: reason",
// a full disk, a closed pipe). The reason is the flush's, or else errno as the failed write left
// it: a caller sets errno to 0 before it writes.
bool FlushStandardOutput(const char* tool, const char* what);

} // namespace ToolFiles
