// Temporary files: the one scheme of names of the whole-file writes and the files made under them
// (Win32FileGuard.h), a temporary held by its maker (HeldTemporaryFile), the clean-up of what killed
// writes left, and the system's temporary folder and names (GetTempPath, GetTempFileName).
#include "platform/win32/Win32FileGuard.h"
#include "platform/win32/Win32FilesInternal.h"
#include "platform/win32/Win32Text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace Win32 {

using namespace detail;

namespace {

// IsTemporaryName recognizes files by this prefix, and RemoveTemporaryLeftovers deletes what it
// recognizes. If the prefix changes, leftovers under the old one are no longer cleaned up.
constexpr const char* TemporaryNamePrefix = ".zolk-new-";

// The temporary folder ($TMPDIR, else /tmp) with a trailing separator.
std::string GetTempFolder() {
    const char* variable = std::getenv("TMPDIR");
    std::string folder = variable && *variable ? variable : "/tmp";
    if (!folder.ends_with('/')) folder += '/';
    return folder;
}

// How many times a whole-file write draws a new temporary name when the one drawn is taken.
constexpr int TemporaryNameAttempts = 64;

} // namespace

// Each call advances the counter and scrambles the sum. The xor-shifts and the odd multiplier are
// one-to-one on 64 bits, so two counter values never give one name in the same process. Another
// process may still draw the same name, so the file must be created exclusively.
std::string NewTemporaryName() {
    static std::atomic<std::uint64_t> sequence{0};
    // Random per process, and distinct for each call within it.
    static const std::uint64_t seed = [] {
        std::uint64_t value = 0;
        // A failed or short read falls back to the process id and the clock, which still sets most
        // processes apart.
        if (::getrandom(&value, sizeof value, 0) != sizeof value)
            value = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                    static_cast<std::uint64_t>(std::time(nullptr));
        return value;
    }();
    std::uint64_t value = seed + 0x9E3779B97F4A7C15ull * ++sequence;
    value ^= value >> 31;
    value *= 0xBF58476D1CE4E5B9ull;
    value ^= value >> 29;
    char name[32];
    // The digits are lower case and padded to 16, exactly what IsTemporaryName accepts. Prefix 10,
    // digits 16 and terminator 1 make 27 of the 32 bytes.
    std::snprintf(name, sizeof name, "%s%016llx", TemporaryNamePrefix,
                  static_cast<unsigned long long>(value));
    return name;
}

// Only a name of exactly 26 characters passes. Upper-case digits or a suffix fail, so a user's
// file with a similar name is not taken for a leftover.
bool IsTemporaryName(std::string_view name) {
    const std::string_view prefix(TemporaryNamePrefix);
    if (name.size() != prefix.size() + 16 || !name.starts_with(prefix)) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

namespace detail {

int MakeTemporaryFile(int folder, std::string* temporary) {
    constexpr int Flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    for (int attempt = 0; attempt < TemporaryNameAttempts; ++attempt) {
        *temporary = NewTemporaryName();
        int file;
        do {
            file = ::openat(folder, temporary->c_str(), Flags, 0666);
        } while (file < 0 && errno == EINTR);
        // Only a taken name is worth another draw; any other error would come back with the next
        // name too.
        if (file < 0 && errno == EEXIST) continue;
        if (file < 0) return -1;
        int locked;
        do {
            locked = ::flock(file, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        // A file system without locks: the write goes on unguarded.
        struct stat opened {
        }, named{};
        // RemoveTemporaryLeftovers can lock and unlink the new file before flock gets it here.
        // Device and inode are therefore compared after the lock, and on a mismatch the nameless
        // file is closed and another name drawn.
        if (locked != 0 || (::fstat(file, &opened) == 0 &&
                            ::fstatat(folder, temporary->c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                            SameEntry(opened, named)))
            return file;
        ::close(file);
    }
    errno = EEXIST;
    return -1;
}

} // namespace detail

// Returns 0 or errno's value. Whatever was held before is discarded first, so one object never
// holds two temporaries.
int HeldTemporaryFile::Make(const std::string& hostFolder) {
    Discard();
    CountCall();
    CountChange();
    name_ = NewTemporaryName();
    folder_ = OpenFolderForWrites(hostFolder);
    if (folder_ < 0) return errno;
    file_ = MakeTemporaryFile(folder_, &name_);
    if (file_ >= 0) return 0;
    // Saved before close, which may change errno.
    const int error = errno;
    ::close(folder_);
    folder_ = -1;
    return error;
}

// Repeated calls append, since the descriptor keeps its position. The bytes are synced here,
// before Land renames the file, so that its final name does not reach the disk ahead of its
// contents. EINVAL means the file cannot be synced and counts as success.
bool HeldTemporaryFile::Fill(const void* bytes, std::size_t size) {
    if (file_ < 0) {
        errno = EBADF;
        return false;
    }
    return WriteAllBytes(file_, bytes, size) && (::fsync(file_) == 0 || errno == EINVAL);
}

// The held descriptor is write-only, so reading needs a second one, opened by name and then
// checked against the first. The caller owns the result and must close it.
int HeldTemporaryFile::OpenForReading() const {
    if (file_ < 0) {
        errno = EBADF;
        return -1;
    }
    int file;
    do {
        file = ::openat(folder_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (file < 0 && errno == EINTR);
    if (file < 0) {
        // A link under the name means the file made is no longer there, the same answer as for a
        // mismatch below.
        if (errno == ELOOP) errno = ENOENT;
        return -1;
    }
    struct stat made {
    }, opened{};
    if (::fstat(file_, &made) != 0 || ::fstat(file, &opened) != 0 || !SameEntry(made, opened)) {
        ::close(file);
        errno = ENOENT;
        return -1;
    }
    // KeepRegularFile closes the descriptor and sets errno itself when it refuses.
    return KeepRegularFile(file) ? file : -1;
}

// On success both descriptors are closed and the object is empty. On failure the temporary stays
// held, so the caller may try another place or call Discard.
int HeldTemporaryFile::Land(const WriteFolder& place) {
    if (file_ < 0) return EBADF;
    if (place.Folder() < 0) return place.Target() == WriteTarget::FolderOutside ? EACCES : place.Error();
    struct stat standing {
    }, opened{}, named{};
    const bool link = ::fstatat(place.Folder(), place.Name().c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISLNK(standing.st_mode);
    // The rename replaces a link itself, so the protection of the file it names does not count.
    if (!link && IsWriteProtected(place.Folder(), place.Name())) return EACCES;
    // Only the file made, while its name still names it.
    if (::fstat(file_, &opened) != 0 || ::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameEntry(opened, named))
        return ENOENT;
    const int error = MoveEntryWhole(folder_, name_, place.Folder(), place.Name());
    if (error != 0) return error;
    ::close(file_);
    ::close(folder_);
    file_ = -1;
    folder_ = -1;
    return 0;
}

// Works with nothing held and after Land, which resets both descriptors, so a landed file is not
// deleted. The name is removed only while it still names the file made; another file that took it
// stays.
void HeldTemporaryFile::Discard() {
    if (file_ >= 0) {
        struct stat opened {
        }, named{};
        if (::fstat(file_, &opened) == 0 &&
            ::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameEntry(opened, named)) {
            CountChange();
            ::unlinkat(folder_, name_.c_str(), 0);
        }
        ::close(file_);
        file_ = -1;
    }
    if (folder_ >= 0) ::close(folder_);
    folder_ = -1;
}

// Returns how many files were removed; 0 also when the folder cannot be read.
int RemoveTemporaryLeftovers(int folder) {
    // Opened anew because closedir closes what it lists, while the caller keeps its own
    // descriptor. That one may also be O_PATH, which cannot be listed.
    const int readable = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0) return 0;
    DIR* listing = ::fdopendir(readable);
    if (listing == nullptr) {
        ::close(readable);
        return 0;
    }
    // The names first: entries removed during a listing may make it skip others.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing))
        if (IsTemporaryName(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(listing);
    int removed = 0;
    for (const std::string& name : names) {
        struct stat named {
        }, opened{};
        if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode))
            continue;
        // A read-only descriptor is enough for flock. O_NONBLOCK keeps a FIFO swapped in since the
        // check from stalling the clean-up.
        const int file = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (file < 0) continue;
        // Only a file no live write holds, and still under its name once locked.
        if (::fstat(file, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(file, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameEntry(opened, named) &&
            ::unlinkat(folder, name.c_str(), 0) == 0)
            ++removed;
        ::close(file);
    }
    return removed;
}

// For "/tmp/" a buffer of 6 is filled and 5 returned; a buffer of 5 is left alone and 6, the size
// needed, returned.
DWORD GetTempPathA(DWORD bufferLength, LPSTR buffer) {
    return DeliverText<char>(HostNameToText(GetTempFolder()), bufferLength, buffer);
}

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer) {
    return DeliverText<char16_t>(HostNameToWide(GetTempFolder()), bufferLength, buffer);
}

// A nonzero unique only composes a name, without touching the disk. With 0 a free number is
// searched and an empty file is left under the name to reserve it.
UINT GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR tempFileName) {
    CountCall();
    CountChange();
    if (!folder || !tempFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string base(folder);
    if (!base.empty() && !base.ends_with('\\') && !base.ends_with('/')) base += '\\';
    // At most three bytes of the prefix are used, and none beyond them is read.
    if (prefix) base.append(prefix, ::strnlen(prefix, 3));
    auto nameFor = [&](UINT number) {
        char digits[16];
        // Low 16 bits, upper case, unpadded: 0x1A2B gives "1A2B.tmp".
        std::snprintf(digits, sizeof digits, "%X.tmp", number & 0xFFFFu);
        return base + digits;
    };
    auto deliver = [&](const std::string& name, UINT number) -> UINT {
        if (name.size() >= MAX_PATH) {
            SetLastError(ERROR_BAD_LENGTH);
            return 0;
        }
        std::memcpy(tempFileName, name.c_str(), name.size() + 1);
        return number;
    };
    if (unique != 0) return deliver(nameFor(unique), unique & 0xFFFFu);
    if (!IsDirectory(ResolvePath(folder[0] ? folder : "."))) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    // Numbers from a changing start, as the system's do; an existing name is skipped.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    UINT number = static_cast<UINT>((now.tv_nsec / 1000) ^ ::getpid()) & 0xFFFFu;
    for (int attempt = 0; attempt < 0x10000; ++attempt, number = (number + 1) & 0xFFFFu) {
        // 0 is the failure result, so it cannot serve as a number.
        if (number == 0) continue;
        const std::string name = nameFor(number);
        // Checked before the file is made, so that none is left behind that the caller is not told
        // of.
        if (name.size() >= MAX_PATH) {
            SetLastError(ERROR_BAD_LENGTH);
            return 0;
        }
        const std::string path = ResolvePath(name.c_str());
        const WriteFolder place(path, false);
        if (place.Folder() < 0) {
            SetLastError(HoldFailure(place, path));
            return 0;
        }
        int descriptor;
        do {
            // O_EXCL tests and claims the name in one step, so two callers cannot receive the same
            // one.
            descriptor = ::openat(place.Folder(), place.Name().c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | place.NameFlags(), 0666);
        } while (descriptor < 0 && errno == EINTR);
        if (descriptor >= 0) {
            ::close(descriptor);
            return deliver(name, number);
        }
        if (errno != EEXIST) {
            SetLastError(ErrorFromErrno(errno, path));
            return 0;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

// The narrow call does the work and sets the last error on its failures.
UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR tempFileName) {
    if (!folder || !tempFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char narrow[MAX_PATH];
    const std::string prefixText = prefix ? WideToUtf8(prefix) : std::string();
    const UINT result = GetTempFileNameA(WideNameToText(folder).c_str(),
                                         prefix ? prefixText.c_str() : nullptr, unique, narrow);
    if (result == 0) return 0;
    CopyWideText(TextNameToWide(narrow), tempFileName, MAX_PATH);
    return result;
}

} // namespace Win32
