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

#include <atomic>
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
// and the path resolved, without the separators after its last name; an empty path is not found. A
// folder that cannot be held fails with the last error and errno set.
template <class Change> BOOL ChangeFolder(LPCSTR path, Change change) {
    CountCall();
    CountChange();
    if (!path || !*path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        errno = ENOENT;
        return FALSE;
    }
    std::string resolved = ResolvePath(path);
    while (resolved.size() > 1 && resolved.ends_with('/')) resolved.pop_back();
    const WriteFolder place(resolved, false);
    if (place.Folder() < 0) {
        SetLastError(HoldFailure(place, resolved));
        errno = place.Target() == WriteTarget::FolderOutside ? EACCES : place.Error();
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

// Off in tests that stand for a file system without file handles (overlayfs, most FUSE file systems).
std::atomic<bool> FileHandlesGiven{true};

// The identity of the entry name of the open folder (an empty name: the folder itself), the entry
// itself (a link is not followed): none for an entry that is no folder or cannot be told.
FolderIdentity IdentityOf(int folder, const std::string& name) {
    const int flags = name.empty() ? AT_EMPTY_PATH : 0;
    struct stat entry {};
    if (::fstatat(folder, name.c_str(), &entry, flags | AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(entry.st_mode))
        return {};
    FolderIdentity identity;
    identity.Device = static_cast<std::uint64_t>(entry.st_dev);
    identity.Node = static_cast<std::uint64_t>(entry.st_ino);
    alignas(file_handle) unsigned char buffer[sizeof(file_handle) + MAX_HANDLE_SZ];
    auto* handle = reinterpret_cast<file_handle*>(buffer);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount = 0;
    if (FileHandlesGiven && ::name_to_handle_at(folder, name.c_str(), handle, &mount, flags) == 0) {
        identity.Handle.assign(reinterpret_cast<const char*>(&handle->handle_type),
                               sizeof handle->handle_type);
        identity.Handle.append(reinterpret_cast<const char*>(handle->f_handle), handle->handle_bytes);
    }
    return identity;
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

bool CreateFolderWithIdentity(const char* path, MadeFolder* made, bool mayHold) {
    int error = 0;
    const BOOL created =
        ChangeFolder(path, [&](const WriteFolder& place, const std::string& resolved) -> BOOL {
            const auto fail = [&](int why, DWORD code) {
                error = why;
                SetLastError(code);
                return FALSE;
            };
            // A folder made is judged where it lands; an entry that stands there already makes none.
            struct stat standing {};
            const int refused =
                ::fstatat(place.Folder(), place.Name().c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0
                    ? 0
                    : JudgeLanding(place.Folder(), place.Name(), LandingKind::Folder);
            if (refused != 0) return fail(refused, ErrorFromErrno(refused, resolved));
            // A folder made in this one gets a lasting identity only where this one has one: on its file
            // system. Without it and without a hold, the folder is not made at all.
            if (made != nullptr && !mayHold && !IdentityOf(place.Folder(), {}).Lasting())
                return fail(EMFILE, ERROR_TOO_MANY_OPEN_FILES);
            if (::mkdirat(place.Folder(), place.Name().c_str(), 0777) != 0) {
                const int why = errno;
                return fail(why, why == EEXIST ? ERROR_ALREADY_EXISTS : ErrorFromErrno(why, resolved));
            }
            if (made == nullptr) return TRUE;
            made->Release();
            // Told as it stands: a link in its place already is not the folder made.
            const FolderIdentity identity = IdentityOf(place.Folder(), place.Name());
            if (identity.Lasting() || identity == FolderIdentity{}) {
                made->identity_ = identity;
                return TRUE;
            }
            const int held = mayHold ? ::openat(place.Folder(), place.Name().c_str(),
                                                O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                     : -1;
            const int why = held < 0 && mayHold ? errno : EMFILE;
            struct stat entry {};
            if (held >= 0 && ::fstat(held, &entry) == 0 && entry.st_dev == identity.Device &&
                entry.st_ino == identity.Node) {
                made->descriptor_ = held;
                made->identity_ = identity;
                return TRUE;
            }
            if (held >= 0) {
                // Something else took its place at once: the folder made is not there to tell.
                ::close(held);
                return TRUE;
            }
            // Neither told nor held (no descriptor left): not left made, removed while it is still the
            // empty folder made a moment ago.
            if (IdentityOf(place.Folder(), place.Name()) == identity)
                ::unlinkat(place.Folder(), place.Name().c_str(), AT_REMOVEDIR);
            return fail(why, why == EMFILE || why == ENFILE ? ERROR_TOO_MANY_OPEN_FILES
                                                            : ErrorFromErrno(why, resolved));
        });
    if (created == FALSE && error != 0) errno = error;
    return created != FALSE;
}

bool CreateFolderWithIdentity(const char16_t* path, MadeFolder* made, bool mayHold) {
    const BOOL created = WithTextPath(
        path, [made, mayHold](LPCSTR text) -> BOOL { return CreateFolderWithIdentity(text, made, mayHold); });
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
            // anew in its place is not the folder made. The folder made is held or its identity is
            // lasting, so no other folder can have its identity.
            const FolderIdentity standing = IdentityOf(place.Folder(), place.Name());
            const bool same = made.Held() ? standing.Device == made.Identity().Device &&
                                                standing.Node == made.Identity().Node
                                          : made.Told() && standing == made.Identity();
            if (!same) {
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

namespace Testing {
void SetFileHandlesGiven(bool on) {
    FileHandlesGiven = on;
}
} // namespace Testing

} // namespace Win32
