// The guards of the file stand-ins (Win32FileGuard.h): only regular files open, and a write in the
// game folder is judged by where its folder and entry lead and made in the folder judged, held open
// from the check to the write.
#include "platform/win32/Win32FileGuard.h"
#include "platform/win32/Win32FilesInternal.h"
#include "platform/win32/Win32Objects.h"
#include "platform/win32/Win32Testing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

namespace Win32 {

using namespace detail;

namespace {

std::atomic<Testing::WriteCheckHook> WriteCheckHook{nullptr};

void RunWriteCheckHook(const std::string& path) {
    if (Testing::WriteCheckHook hook = WriteCheckHook.load()) hook(path);
}

// The path with every link of it resolved, or empty when it does not exist.
std::string ResolvedPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}

bool IsWithinFolder(const std::string& path, const std::string& folder) {
    if (folder == "/") return path.starts_with('/');
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

// The game folder, as written: the folder of the program's recorded path, made absolute; empty
// when no path is recorded.
std::string GameFolderAsWritten() {
    const std::string program = RecordedProgramFilePath();
    if (program.empty()) return {};
    std::string path = ResolvePath(program.c_str());
    const std::size_t slash = path.find_last_of('/');
    path = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    return LexicalAbsolutePath(path);
}

// The nearest existing folder that holds path (an absolute path as written, its ".." components
// kept, so that they climb from where the links on the path lead), resolved; empty when none.
std::string ResolvedHoldingFolder(std::string path) {
    for (;;) {
        const std::size_t slash = path.find_last_of('/');
        if (slash == std::string::npos) return {};
        path.resize(slash == 0 ? 1 : slash);
        std::string resolved = ResolvedPath(path);
        if (!resolved.empty() || path == "/") return resolved;
    }
}

// Splits an absolute path without a trailing separator into the folder that holds its entry and
// the entry's name.
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
    const std::size_t slash = path.find_last_of('/');
    *folder = slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Opens a folder named with every link resolved, from the root down, each folder in turn without
// following a link: -1 with errno (ELOOP or ENOTDIR) when one of them is a link now. The
// descriptor reads the folder where that is permitted (so that it can be flushed); otherwise it
// only names it, which is enough for the *at calls.
int OpenFolderWithoutLinks(const std::string& folder) {
    int descriptor = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string_view rest(folder);
    while (descriptor >= 0 && !rest.empty()) {
        const std::size_t separator = rest.find('/');
        const std::string part(rest.substr(0, separator));
        rest = separator == std::string_view::npos ? std::string_view() : rest.substr(separator + 1);
        if (part.empty()) continue;
        const int next = ::openat(descriptor, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(descriptor);
        errno = error;
        descriptor = next;
    }
    if (descriptor < 0) return -1;
    const int readable = ::openat(descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0) return descriptor;
    ::close(descriptor);
    return readable;
}

// Opens a folder by its path as given, links followed; reading it where permitted, as above.
int OpenFolderAsGiven(const std::string& folder) {
    const int readable = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable >= 0 || errno != EACCES) return readable;
    return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

namespace detail {

bool KeepRegularFile(int descriptor) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(descriptor);
        errno = error;
        return false;
    }
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags != -1) ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    return true;
}

DWORD HoldFailure(const WriteFolder& place, const std::string& path) {
    return place.Target() == WriteTarget::FolderOutside ? ERROR_ACCESS_DENIED
                                                        : ErrorFromErrno(place.Error(), path);
}

} // namespace detail

int OpenRegularFileForReading(const std::string& hostPath) {
    int descriptor;
    do {
        descriptor = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0 || !KeepRegularFile(descriptor)) return -1;
    return descriptor;
}

WriteTarget JudgeWriteTarget(const std::string& hostPath) {
    const std::string gameFolder = GameFolderAsWritten();
    if (gameFolder.empty() || hostPath.empty()) return WriteTarget::Free;
    std::string path = hostPath;
    while (path.size() > 1 && path.ends_with('/')) path.pop_back();
    if (!path.starts_with('/')) {
        std::string current;
        if (!GetCurrentFolder(&current)) return WriteTarget::Free;
        path = current + "/" + path;
    }
    if (!IsWithinFolder(LexicalAbsolutePath(path), gameFolder)) return WriteTarget::Free;
    // A game folder that is not there holds nothing to guard.
    const std::string resolvedGameFolder = ResolvedPath(gameFolder);
    if (resolvedGameFolder.empty()) return WriteTarget::Free;
    const std::string holder = ResolvedHoldingFolder(path);
    if (holder.empty() || !IsWithinFolder(holder, resolvedGameFolder)) return WriteTarget::FolderOutside;
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
        const std::string target = ResolvedPath(path);
        if (target.empty() || !IsWithinFolder(target, resolvedGameFolder)) return WriteTarget::LinkOutside;
    }
    RunWriteCheckHook(path);
    return WriteTarget::Free;
}

WriteFolder::WriteFolder(const std::string& hostPath, bool followLinkInside) {
    // The player's own writes never go where a link in the entry's place leads.
    const bool own = OwnWritesStand();
    if (own) followLinkInside = false;
    std::string path = hostPath;
    while (path.size() > 1 && path.ends_with('/')) path.pop_back();
    if (path.empty()) {
        error_ = ENOENT;
        return;
    }
    if (!path.starts_with('/')) {
        std::string current;
        if (!GetCurrentFolder(&current)) {
            error_ = ENOENT;
            return;
        }
        path = current + "/" + path;
    }
    const std::string gameFolder = GameFolderAsWritten();
    const std::string resolvedGameFolder =
        gameFolder.empty() || !IsWithinFolder(LexicalAbsolutePath(path), gameFolder)
            ? std::string()
            : ResolvedPath(gameFolder);
    std::string folder;
    SplitPath(path, &folder, &name_);
    if (resolvedGameFolder.empty()) {
        // Not the game folder's, or a game folder that is not there: as given.
        folder_ = OpenFolderAsGiven(folder);
        if (folder_ < 0) error_ = errno;
        if (own) nameFlags_ = O_NOFOLLOW;
        RefuseNameRefusedInGameFolder();
        return;
    }
    nameFlags_ = O_NOFOLLOW;
    if (name_ == "." || name_ == "..") {
        // The path names a folder by a step: the entry is that folder.
        const std::string named = ResolvedPath(path);
        if (!named.empty()) SplitPath(named, &folder, &name_);
    }
    std::string holder = ResolvedPath(folder);
    if (holder.empty()) {
        // No folder there yet: outside when the nearest folder that is there leads outside.
        error_ = errno;
        const std::string nearest = ResolvedHoldingFolder(path);
        if (nearest.empty() || !IsWithinFolder(nearest, resolvedGameFolder))
            target_ = WriteTarget::FolderOutside;
        return;
    }
    if (!IsWithinFolder(holder, resolvedGameFolder)) {
        target_ = WriteTarget::FolderOutside;
        error_ = EACCES;
        return;
    }
    folder_ = OpenFolderWithoutLinks(holder);
    if (folder_ < 0) {
        error_ = errno;
        return;
    }
    // A link in the entry's place is judged by where it leads now.
    struct stat entry {};
    if (::fstatat(folder_, name_.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode)) {
        const std::string target = ResolvedPath(holder + "/" + name_);
        std::string targetFolder, targetName;
        if (!target.empty()) SplitPath(target, &targetFolder, &targetName);
        if (target.empty() || !IsWithinFolder(target, resolvedGameFolder)) {
            target_ = WriteTarget::LinkOutside;
        } else if (followLinkInside && IsWithinFolder(targetFolder, resolvedGameFolder)) {
            ::close(folder_);
            name_ = targetName;
            folder_ = OpenFolderWithoutLinks(targetFolder);
            if (folder_ < 0) {
                error_ = errno;
                return;
            }
        }
    }
    RefuseNameRefusedInGameFolder();
    if (folder_ >= 0) RunWriteCheckHook(path);
}

void WriteFolder::RefuseNameRefusedInGameFolder() {
    // A name the system refuses names nothing in the game folder, however the path spells it.
    if (folder_ < 0 || !NamesWithControlByteIn(folder_, name_)) return;
    ::close(folder_);
    folder_ = -1;
    error_ = ENOENT;
}

WriteFolder::~WriteFolder() {
    if (folder_ >= 0) ::close(folder_);
}

int OpenFolderForWrites(const std::string& hostFolder) {
    std::string folder = hostFolder;
    while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
    // Held as the folder of a write of an entry in it: the name drawn stands for any.
    const WriteFolder place(folder + "/" + NewTemporaryName(), false);
    if (place.Folder() < 0) {
        errno = place.Target() == WriteTarget::FolderOutside ? EACCES : place.Error();
        return -1;
    }
    return ::fcntl(place.Folder(), F_DUPFD_CLOEXEC, 0);
}

bool IsWriteProtected(int folder, const std::string& name) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, 0) != 0 || S_ISDIR(info.st_mode)) return false;
    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
           ::faccessat(folder, name.c_str(), W_OK, 0) != 0;
}

namespace Testing {
void SetWriteCheckHook(WriteCheckHook hook) {
    Win32::WriteCheckHook.store(hook);
}
} // namespace Testing

} // namespace Win32
