#include "files/NewFile.h"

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

// A name for the temporary file: short (any name beside it fits), and random, so that a name an
// earlier run or another writer left is passed over after one try.
std::string TemporaryName() {
    static std::mt19937_64 random{std::random_device{}() ^ static_cast<std::uint64_t>(getpid())};
    char name[32];
    std::snprintf(name, sizeof name, ".zolk-new-%016llx", static_cast<unsigned long long>(random()));
    return name;
}

} // namespace

bool WriteAll(int file, const void* bytes, std::size_t size) {
    const char* next = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t written = ::write(file, next, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = ENOSPC;
            return false;
        }
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

ContentWriter BytesWriter(const void* bytes, std::size_t size) {
    return [bytes, size](int file) { return WriteAll(file, bytes, size); };
}

bool WriteNewFileAt(int folder, const std::string& name, const ContentWriter& write, std::string* failure,
                    std::uint64_t* nameLookups) {
    std::string temporary;
    int file = -1;
    for (int attempt = 0; attempt < 100 && file < 0; ++attempt) {
        temporary = TemporaryName();
        Count(nameLookups, 1);
        file =
            ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (file < 0 && errno != EEXIST) break;
    }
    if (file < 0) {
        *failure = std::strerror(errno);
        return false;
    }
    bool ok = write(file);
    int error = errno;
    if (::close(file) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok) {
        Count(nameLookups, 2);
        ok = ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0;
        error = errno;
    }
    if (!ok) {
        Count(nameLookups, 1);
        ::unlinkat(folder, temporary.c_str(), 0);
        *failure = error == EISDIR ? FolderInPlace
                   : error == 0    ? "its content could not be made"
                                   : std::strerror(error);
    }
    return ok;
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
