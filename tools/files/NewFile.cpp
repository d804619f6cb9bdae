#include "files/NewFile.h"

#include "platform/win32/Win32FileGuard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace ToolFiles {

namespace {

void Count(std::uint64_t* nameLookups, int names) {
    if (nameLookups != nullptr) *nameLookups += static_cast<std::uint64_t>(names);
}

// A name for the temporary file: short (any name beside it fits), and random, so that no other
// writer's file is taken for one an earlier run left.
std::string TemporaryName() {
    static std::mt19937_64 random{std::random_device{}() ^ static_cast<std::uint64_t>(getpid())};
    char name[32];
    std::snprintf(name, sizeof name, ".zolk-new-%016llx", static_cast<unsigned long long>(random()));
    return name;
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
    const int error = Win32::WriteEntryWhole(folder, name, TemporaryName(), write, options);
    // The temporary name, and the two names of the rename.
    Count(nameLookups, 3);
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
