#include "files/FolderWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace ToolFiles {

OpenFolder::~OpenFolder() {
    if (fd_ >= 0) ::close(fd_);
}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

std::vector<std::string> SplitNames(const std::string& relative) {
    std::vector<std::string> names;
    for (std::size_t start = 0; start < relative.size();) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        if (end > start) names.push_back(relative.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

std::pair<std::string, std::string> SplitLast(const std::string& relative) {
    const std::size_t slash = relative.rfind('/');
    if (slash == std::string::npos) return {"", relative};
    return {relative.substr(0, slash), relative.substr(slash + 1)};
}

int OpenFolderAt(int folder, const std::string& name) {
    // One name of a folder inside it: never one that climbs out of it.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    const int open = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (open < 0 && errno == ENOTDIR) {
        // O_DIRECTORY tells a link as no folder: say that it is a link.
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
            errno = ELOOP;
        else
            errno = ENOTDIR;
    }
    return open;
}

OpenFolder OpenBelow(int folder, const std::string& relative) {
    OpenFolder current(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    for (const std::string& name : SplitNames(relative)) {
        if (!current.IsOpen()) break;
        current = OpenFolder(OpenFolderAt(current.Fd(), name));
    }
    return current;
}

OpenFolder MakeBelow(int folder, const std::string& relative) {
    OpenFolder current(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    for (const std::string& name : SplitNames(relative)) {
        if (!current.IsOpen()) break;
        if (::mkdirat(current.Fd(), name.c_str(), 0777) != 0 && errno != EEXIST) return OpenFolder();
        current = OpenFolder(OpenFolderAt(current.Fd(), name));
    }
    return current;
}

std::string RealPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string real = resolved;
    std::free(resolved);
    return real;
}

bool LeadsThroughLink(int folder, const std::string& relative) {
    OpenFolder current(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    for (const std::string& name : SplitNames(relative)) {
        if (!current.IsOpen()) return true;
        struct stat info {};
        // Missing, or past a file: nothing lies further.
        if (::fstatat(current.Fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return errno != ENOENT && errno != ENOTDIR;
        if (S_ISLNK(info.st_mode)) return true;
        if (!S_ISDIR(info.st_mode)) return false;
        current = OpenFolder(OpenFolderAt(current.Fd(), name));
    }
    return !current.IsOpen();
}

std::string PathOfOpenFolder(int folder) {
    return RealPath("/proc/self/fd/" + std::to_string(folder));
}

bool IsHeldAt(int folder, const std::string& name, int held) {
    struct stat named {};
    struct stat open {};
    return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(held, &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

int RenameWithoutReplacing(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system that cannot rename so: the name is looked at first.
    struct stat info {};
    if (::fstatat(toFolder, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::renameat(fromFolder, from.c_str(), toFolder, to.c_str());
}

bool ListNames(int folder, std::vector<std::string>* names) {
    const int readable = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = readable < 0 ? nullptr : ::fdopendir(readable);
    if (listing == nullptr) {
        if (readable >= 0) ::close(readable);
        return false;
    }
    names->clear();
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names->push_back(name);
    }
    const int error = errno;
    ::closedir(listing);
    errno = error;
    return error == 0;
}

bool RemoveTree(int folder, const std::string& name) {
    if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) return true;
    // Anything but a folder is gone now (a link among them): what is left is a folder to empty.
    const OpenFolder inside(OpenFolderAt(folder, name));
    std::vector<std::string> names;
    if (!inside.IsOpen() || !ListNames(inside.Fd(), &names)) return false;
    bool removed = true;
    for (const std::string& held : names) removed = RemoveTree(inside.Fd(), held) && removed;
    return removed && (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

} // namespace ToolFiles
