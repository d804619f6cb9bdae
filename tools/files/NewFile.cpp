#include "files/NewFile.h"

#include "platform/win32/Win32FileGuard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ToolFiles {

namespace {

void Count(std::uint64_t* nameLookups, int names) {
    if (nameLookups != nullptr) *nameLookups += static_cast<std::uint64_t>(names);
}

} // namespace

ContentWriter BytesWriter(const void* bytes, std::size_t size) {
    return [bytes, size](int file) { return Win32::WriteAllBytes(file, bytes, size); };
}

bool WriteNewFileAt(int folder, const std::string& name, const ContentWriter& write, std::string* failure,
                    std::uint64_t* nameLookups) {
    // Unflushed: a tool's output is made again by running it again, and a flush per file would
    // slow a large extraction down.
    Win32::WholeEntryOptions options;
    options.Durable = false;
    const int error = Win32::WriteEntryWhole(folder, name, write, options);
    // The temporary name made and checked, and the two names of the rename.
    Count(nameLookups, 4);
    if (error != 0)
        *failure = error == EISDIR ? FolderInPlace
                   : error == EIO  ? "its content could not be made"
                                   : std::strerror(error);
    return error == 0;
}

bool WriteNewFile(const std::filesystem::path& path, const ContentWriter& write, std::string* failure) {
    const std::filesystem::path parent = path.parent_path().empty() ? "." : path.parent_path();
    const int folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        *failure = std::strerror(errno);
        return false;
    }
    const bool written = WriteNewFileAt(folder, path.filename().string(), write, failure);
    ::close(folder);
    return written;
}

} // namespace ToolFiles
