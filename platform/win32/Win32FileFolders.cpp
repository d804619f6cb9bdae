// Folders and the entries in them: the current folder, folders made and removed (also a folder made
// and held by its maker, removed only while it is still that folder), files deleted and what an entry is
// (attributes, PathIsDirectory, PathFileExists). Each change is made in the folder the guard judged
// (Win32FileGuard.h).
#include "platform/win32/Win32FileGuard.h"
#include "platform/win32/Win32FilesInternal.h"
#include "platform/win32/Win32Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

namespace Win32 {

using namespace detail;

namespace {

// The wide form of a call on one path: the path as text to the narrow form; a null path is not found.
template <class NarrowCall> BOOL WithTextPath(LPCWSTR path, NarrowCall narrow) {
    if (!path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    return narrow(WideNameToText(path).c_str());
}

// Makes or removes the folder at path: change is given the folder that holds it, judged by the guard,
// and the path resolved, without the separators after its last name; an empty path is not found.
template <class Change> BOOL ChangeFolder(LPCSTR path, Change change) {
    CountCall();
    CountChange();
    if (!path || !*path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    std::string resolved = ResolvePath(path);
    while (resolved.size() > 1 && resolved.ends_with('/')) resolved.pop_back();
    const WriteFolder place(resolved, false);
    if (place.Folder() < 0) {
        SetLastError(HoldFailure(place, resolved));
        return FALSE;
    }
    return change(place, resolved);
}

// Removes the empty folder place holds the name of.
BOOL RemoveHeldFolder(const WriteFolder& place, const std::string& resolved) {
    if (::unlinkat(place.Folder(), place.Name().c_str(), AT_REMOVEDIR) != 0) {
        SetLastError(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY
                                                           : ErrorFromErrno(errno, resolved));
        return FALSE;
    }
    return TRUE;
}

// The identity of the folder under the name place holds, the entry itself (a link is not followed):
// none for an entry that is no folder or cannot be told.
FolderIdentity IdentityOf(const WriteFolder& place) {
    struct stat entry {};
    if (::fstatat(place.Folder(), place.Name().c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(entry.st_mode))
        return {};
    return {static_cast<std::uint64_t>(entry.st_dev), static_cast<std::uint64_t>(entry.st_ino)};
}

} // namespace

DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) {
    std::string folder;
    if (!GetCurrentFolder(&folder)) return 0;
    return DeliverText<char>(HostNameToText(folder), bufferLength, buffer);
}

DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) {
    std::string folder;
    if (!GetCurrentFolder(&folder)) return 0;
    return DeliverText<char16_t>(HostNameToWide(folder), bufferLength, buffer);
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
    CountCall();
    if (!path || !*path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    const std::string resolved = ResolvePath(path);
    if (::chdir(resolved.c_str()) != 0) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                         : ErrorFromErrno(errno, resolved));
        return FALSE;
    }
    return TRUE;
}

BOOL SetCurrentDirectoryW(LPCWSTR path) {
    return WithTextPath(path, [](LPCSTR text) { return SetCurrentDirectoryA(text); });
}

BOOL DeleteFileA(LPCSTR path) {
    CountCall();
    CountChange();
    if (!path || !*path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    const std::string resolved = ResolvePath(path);
    const WriteFolder place(resolved, false);
    if (place.Folder() < 0) {
        SetLastError(HoldFailure(place, resolved));
        return FALSE;
    }
    // The entry is judged where it is deleted, in the held folder: a directory is not a file, and a
    // file with the read-only attribute (no write bit, so that it holds for root too) is not deleted;
    // a link is removed itself, whatever it names.
    struct stat entry {};
    if (::fstatat(place.Folder(), place.Name().c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        (S_ISDIR(entry.st_mode) ||
         (!S_ISLNK(entry.st_mode) && (entry.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (::unlinkat(place.Folder(), place.Name().c_str(), 0) != 0) {
        SetLastError(ErrorFromErrno(errno, resolved));
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
    return WithTextPath(path, [](LPCSTR text) { return DeleteFileA(text); });
}

DWORD GetFileAttributesA(LPCSTR path) {
    CountCall();
    if (!path || !*path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    const std::string resolved = ResolvePath(path);
    struct stat info {};
    if (::stat(resolved.c_str(), &info) != 0) {
        SetLastError(ErrorFromErrno(errno, resolved));
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(info.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    return ::access(resolved.c_str(), W_OK) == 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

MadeFolder::MadeFolder(MadeFolder&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), identity_(std::exchange(other.identity_, {})) {}

MadeFolder& MadeFolder::operator=(MadeFolder&& other) noexcept {
    if (this != &other) {
        Release();
        descriptor_ = std::exchange(other.descriptor_, -1);
        identity_ = std::exchange(other.identity_, {});
    }
    return *this;
}

void MadeFolder::Release() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
    identity_ = {};
}

bool CreateFolderWithIdentity(const char* path, MadeFolder* made) {
    const BOOL created =
        ChangeFolder(path, [made](const WriteFolder& place, const std::string& resolved) -> BOOL {
            // A folder made is judged where it lands; an entry that stands there already makes none.
            struct stat standing {};
            const int refused =
                ::fstatat(place.Folder(), place.Name().c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0
                    ? 0
                    : JudgeLanding(place.Folder(), place.Name(), LandingKind::Folder);
            if (refused != 0) {
                SetLastError(ErrorFromErrno(refused, resolved));
                return FALSE;
            }
            if (::mkdirat(place.Folder(), place.Name().c_str(), 0777) != 0) {
                SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorFromErrno(errno, resolved));
                return FALSE;
            }
            if (made == nullptr) return TRUE;
            made->Release();
            // Held as it stands: a link in its place already is not held, nor anything without a
            // descriptor for it.
            const int held =
                ::openat(place.Folder(), place.Name().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (held < 0) return TRUE;
            struct stat entry {};
            if (::fstat(held, &entry) != 0 || !S_ISDIR(entry.st_mode)) {
                ::close(held);
                return TRUE;
            }
            made->descriptor_ = held;
            made->identity_ = {static_cast<std::uint64_t>(entry.st_dev),
                               static_cast<std::uint64_t>(entry.st_ino)};
            return TRUE;
        });
    return created != FALSE;
}

bool CreateFolderWithIdentity(const char16_t* path, MadeFolder* made) {
    const BOOL created =
        WithTextPath(path, [made](LPCSTR text) -> BOOL { return CreateFolderWithIdentity(text, made); });
    return created != FALSE;
}

BOOL CreateDirectoryA(LPCSTR path, SECURITY_ATTRIBUTES*) {
    return CreateFolderWithIdentity(path, nullptr);
}

BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES* attributes) {
    return WithTextPath(path, [attributes](LPCSTR text) { return CreateDirectoryA(text, attributes); });
}

BOOL RemoveDirectoryA(LPCSTR path) {
    return ChangeFolder(path, RemoveHeldFolder);
}

bool RemoveFolderOfIdentity(const char* path, const MadeFolder& made) {
    const BOOL removed =
        ChangeFolder(path, [&made](const WriteFolder& place, const std::string& resolved) -> BOOL {
            // What stands under the name in the held folder, itself: a link swapped in for the folder
            // (which the path would follow to a folder elsewhere in the game folder) or a folder made
            // anew in its place is not the folder made. The folder made is held, so no other folder
            // can have its identity.
            if (!made.Held() || IdentityOf(place) != made.Identity()) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                return FALSE;
            }
            return RemoveHeldFolder(place, resolved);
        });
    return removed != FALSE;
}

// shlwapi
BOOL PathIsDirectoryA(LPCSTR path) {
    CountCall();
    if (!path || !*path) return FALSE;
    return IsDirectory(ResolvePath(path)) ? TRUE : FALSE;
}

BOOL PathIsDirectoryW(LPCWSTR path) {
    if (!path || !*path) return FALSE;
    return PathIsDirectoryA(WideNameToText(path).c_str());
}

BOOL PathFileExistsW(LPCWSTR path) {
    if (!path || !*path) return FALSE;
    return Exists(ResolvePath(WideNameToText(path).c_str())) ? TRUE : FALSE;
}

} // namespace Win32
