// Files opened as handles (CreateFile): reading, writing, the file pointer and the size. A write
// opens its file in the folder the guard judged (Win32FileGuard.h).
#include "platform/win32/Win32FileGuard.h"
#include "platform/win32/Win32FilesInternal.h"
#include "platform/win32/Win32Objects.h"
#include "platform/win32/Win32Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

namespace Win32 {

using namespace detail;

namespace {

struct FileObject final : KernelObject {
    static constexpr ObjectKind KindOf = ObjectKind::File;
    explicit FileObject(int descriptor) : KernelObject(KindOf), Descriptor(descriptor) {}
    ~FileObject() override { ::close(Descriptor); }
    const int Descriptor;
};

// The open of a write of the player's own (OwnWrites) of the entry name of the open folder, once the
// checks before it have passed: only a regular file of one name is opened, the entry judged being the
// entry opened (OpenRegularEntry), and it is truncated (O_TRUNC) only then. Whatever else stands there
// now (swapped in since the checks: a link, a FIFO, a device, a file with a second name) is handled as
// the checks handle it: removed while it stands there and a file made in its place, exclusively, where
// the open makes the file anew (anew), and refused (EACCES) otherwise or where it may not be written.
// The descriptor, with *existed telling whether the file was there, or -1 with errno.
int OpenOwnFile(int folder, const std::string& name, int flags, bool anew, bool* existed) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        struct stat entry {};
        int file = OpenRegularEntry(folder, name, flags & ~(O_CREAT | O_TRUNC), &entry);
        if (file >= 0 && entry.st_nlink <= 1) {
            if ((flags & O_TRUNC) != 0 && ::ftruncate(file, 0) != 0) {
                const int error = errno;
                ::close(file);
                errno = error;
                return -1;
            }
            *existed = true;
            return file;
        }
        if (file >= 0) {
            ::close(file);
        } else if (entry.st_mode == 0) {
            // Nothing stands there: a file is made, never over an entry that has arrived since.
            if (errno != ENOENT || (flags & O_CREAT) == 0) return -1;
            file = ::openat(folder, name.c_str(), flags | O_EXCL | O_NOFOLLOW | O_NONBLOCK, 0666);
            if (file >= 0 || errno != EEXIST) {
                *existed = false;
                return file;
            }
            continue;
        } else if (S_ISREG(entry.st_mode) || S_ISDIR(entry.st_mode)) {
            // A file that could not be opened (errno says why) or a folder (EISDIR) stays.
            return -1;
        }
        struct stat now {};
        if (!anew || (S_ISREG(entry.st_mode) && IsWriteProtected(folder, name)) ||
            ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameEntry(now, entry) ||
            ::unlinkat(folder, name.c_str(), 0) != 0)
            break;
    }
    errno = EACCES;
    return -1;
}

HANDLE OpenFile(const std::string& path, DWORD access, DWORD creationDisposition) {
    int flags = O_CLOEXEC;
    const bool reading = (access & GENERIC_READ) != 0;
    const bool writing = (access & GENERIC_WRITE) != 0;
    flags |= writing ? (reading ? O_RDWR : O_WRONLY) : O_RDONLY;
    switch (creationDisposition) {
    case CREATE_NEW:
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_EXISTING:
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        if (!writing) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        flags |= O_TRUNC;
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Opened without waiting, so that a FIFO in a file's place cannot stall the caller; only a
    // regular file is kept.
    bool existed;
    int descriptor;
    if (!writing && creationDisposition == OPEN_EXISTING) {
        existed = Exists(path);
        if (existed && IsDirectory(path)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        do {
            descriptor = ::open(path.c_str(), flags | O_NONBLOCK);
        } while (descriptor < 0 && errno == EINTR);
    } else {
        // A write: in the folder the guard judged, by the entry that stands there. A link in the
        // file's place that leads outside is removed first when the write makes the file anew
        // (CREATE_ALWAYS, OPEN_ALWAYS), left to fail as an existing entry for CREATE_NEW, and refused
        // for writes into an existing file.
        const WriteFolder place(path, true);
        if (place.Folder() < 0) {
            SetLastError(HoldFailure(place, path));
            return INVALID_HANDLE_VALUE;
        }
        const int folder = place.Folder();
        const char* name = place.Name().c_str();
        struct stat entry {};
        const bool link = ::fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode);
        if (link && place.Target() == WriteTarget::LinkOutside && creationDisposition != CREATE_NEW &&
            ((creationDisposition != CREATE_ALWAYS && creationDisposition != OPEN_ALWAYS) ||
             ::unlinkat(folder, name, 0) != 0)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        // The player's own writes (OwnWrites) write only a file of their own: a link in its place,
        // which the place did not follow, anything else that is neither a regular file nor a folder (a
        // FIFO, a device, never opened), or a file with a second name, which a write into it would
        // change under that name too, is replaced by a new file where the write makes the file anew
        // (CREATE_ALWAYS, OPEN_ALWAYS), and refused otherwise (CREATE_NEW fails as for any entry there).
        // A file of more names that the player may not write stays, refused below. The open itself
        // checks the entry it opens again (OpenOwnFile).
        const bool own = OwnWritesStand() && creationDisposition != CREATE_NEW;
        const bool anew = creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS;
        if (own && ::fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
            ((!S_ISREG(entry.st_mode) && !S_ISDIR(entry.st_mode)) ||
             (S_ISREG(entry.st_mode) && entry.st_nlink > 1 && !IsWriteProtected(folder, name)))) {
            if (!anew || ::unlinkat(folder, name, 0) != 0) {
                SetLastError(ERROR_ACCESS_DENIED);
                return INVALID_HANDLE_VALUE;
            }
        }
        existed = ::fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) == 0;
        if (existed && ::fstatat(folder, name, &entry, 0) == 0 && S_ISDIR(entry.st_mode)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        // A file with the read-only attribute is neither written nor truncated, as the system
        // refuses to, even for a process that may write anything.
        const bool changesFile = writing || creationDisposition == CREATE_ALWAYS;
        if (existed && creationDisposition != CREATE_NEW && changesFile && IsWriteProtected(folder, name)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        if (own) {
            descriptor = OpenOwnFile(folder, place.Name(), flags, anew, &existed);
        } else {
            do {
                descriptor = ::openat(folder, name, flags | O_NONBLOCK | place.NameFlags(), 0666);
            } while (descriptor < 0 && errno == EINTR);
        }
    }
    if (descriptor < 0 || !KeepRegularFile(descriptor)) {
        SetLastError(descriptor < 0 ? ErrorFromErrno(errno, path) : ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = RegisterObject(std::make_shared<FileObject>(descriptor));
    const bool reportsExisting = creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS;
    SetLastError(existed && reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

// The file of a read or write of bytes from or into buffer: null, with the error set, for a handle
// that is no file, an overlapped transfer or a missing buffer.
std::shared_ptr<FileObject> FileForTransfer(HANDLE file, LPCVOID buffer, DWORD bytes,
                                            OVERLAPPED* overlapped) {
    auto object = Lookup<FileObject>(file);
    if (!object) return nullptr;
    if (overlapped || (!buffer && bytes > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return object;
}

} // namespace

int OpenRegularEntry(int folder, const std::string& name, int flags, struct stat* entry) {
    *entry = {};
    const int pin = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (pin < 0) return -1;
    int error = ::fstat(pin, entry) == 0 ? 0 : errno;
    if (error == 0 && !S_ISREG(entry->st_mode))
        error = S_ISLNK(entry->st_mode) ? ELOOP : S_ISDIR(entry->st_mode) ? EISDIR : EINVAL;
    int file = -1;
    if (error == 0) {
        // Through the pin: the file judged, whatever has taken its name since.
        const std::string pinned = "/proc/self/fd/" + std::to_string(pin);
        constexpr int NotForTheFile = O_CREAT | O_EXCL | O_NOFOLLOW | O_DIRECTORY | O_PATH;
        do {
            file = ::open(pinned.c_str(), (flags & ~NotForTheFile) | O_CLOEXEC);
        } while (file < 0 && errno == EINTR);
        struct stat opened {};
        if (file < 0 || ::fstat(file, &opened) != 0) error = errno;
        if (error == 0 && (!S_ISREG(opened.st_mode) || !SameEntry(opened, *entry))) error = EAGAIN;
        if (error == 0) *entry = opened;
    }
    ::close(pin);
    if (error != 0 && file >= 0) ::close(file);
    errno = error;
    return error == 0 ? file : -1;
}

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* attributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
    CountCall();
    // Anything but opening an existing file for reading may create or replace one.
    if ((access & GENERIC_WRITE) != 0 || creationDisposition != OPEN_EXISTING) CountChange();
    if (!path || !*path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Sharing modes are not enforced: POSIX has no mandatory file locks.
    return OpenFile(ResolvePath(path), access, creationDisposition);
}

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* attributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
    if (!path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileA(WideNameToText(path).c_str(), access, shareMode, attributes, creationDisposition,
                       flagsAndAttributes, templateFile);
}

DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) {
    auto object = Lookup<FileObject>(file);
    if (!object) return INVALID_FILE_SIZE;
    struct stat info {};
    if (::fstat(object->Descriptor, &info) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_FILE_SIZE;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped) {
    if (bytesRead) *bytesRead = 0;
    const auto object = FileForTransfer(file, buffer, bytesToRead, overlapped);
    if (!object) return FALSE;
    auto* destination = static_cast<unsigned char*>(buffer);
    DWORD done = 0;
    while (done < bytesToRead) {
        ssize_t count = ::read(object->Descriptor, destination + done, bytesToRead - done);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            if (bytesRead) *bytesRead = done;
            SetLastError(ErrorFromErrno(errno, {}));
            return FALSE;
        }
        if (count == 0) break; // end of file: success with fewer bytes
        done += static_cast<DWORD>(count);
    }
    if (bytesRead) *bytesRead = done;
    return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, DWORD* bytesWritten, OVERLAPPED* overlapped) {
    if (bytesWritten) *bytesWritten = 0;
    const auto object = FileForTransfer(file, buffer, bytesToWrite, overlapped);
    if (!object) return FALSE;
    const auto* source = static_cast<const unsigned char*>(buffer);
    DWORD done = 0;
    while (done < bytesToWrite) {
        ssize_t count = ::write(object->Descriptor, source + done, bytesToWrite - done);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            if (bytesWritten) *bytesWritten = done;
            SetLastError(count == 0 ? ERROR_DISK_FULL : ErrorFromErrno(errno, {}));
            return FALSE;
        }
        done += static_cast<DWORD>(count);
    }
    if (bytesWritten) *bytesWritten = done;
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
    auto object = Lookup<FileObject>(file);
    if (!object) return INVALID_SET_FILE_POINTER;
    // Without a high part the distance is a signed 32-bit value.
    const std::int64_t move =
        distanceHigh ? static_cast<std::int64_t>(
                           (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*distanceHigh)) << 32) |
                           static_cast<std::uint32_t>(distance))
                     : static_cast<std::int64_t>(distance);
    std::int64_t origin;
    switch (moveMethod) {
    case FILE_BEGIN:
        origin = 0;
        break;
    case FILE_CURRENT:
        origin = ::lseek(object->Descriptor, 0, SEEK_CUR);
        break;
    case FILE_END: {
        struct stat info {};
        origin = ::fstat(object->Descriptor, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
        break;
    }
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (origin < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if ((move < 0 && origin + move < 0) || (move > 0 && origin > INT64_MAX - move)) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    const std::int64_t target = origin + move;
    if (!distanceHigh && target >= static_cast<std::int64_t>(INVALID_SET_FILE_POINTER)) {
        // A position that the 32-bit result cannot tell apart from failure.
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (::lseek(object->Descriptor, target, SEEK_SET) < 0) {
        SetLastError(ErrorFromErrno(errno, {}));
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<std::uint64_t>(target) >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(target);
}

BOOL FlushFileBuffers(HANDLE file) {
    auto object = Lookup<FileObject>(file);
    if (!object) return FALSE;
    if (::fsync(object->Descriptor) != 0 && errno != EINVAL) {
        SetLastError(ErrorFromErrno(errno, {}));
        return FALSE;
    }
    return TRUE;
}

} // namespace Win32
