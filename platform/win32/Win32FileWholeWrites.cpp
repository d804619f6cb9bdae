// Whole-file writes (Win32FileGuard.h): a file is written into a temporary of its own beside its
// place and renamed into it when complete, or moved there whole; one rule for the engine's files,
// the library's images, copies (CopyFile) and a download's extraction.
#include "platform/win32/Win32FileGuard.h"
#include "platform/win32/Win32FilesInternal.h"
#include "platform/win32/Win32Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Win32 {

using namespace detail;

bool WriteAllBytes(int file, const void* bytes, std::size_t size) {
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

namespace {

// How many folders the clean-up of leftovers remembers as cleaned in this run.
constexpr int CleanedFoldersHeld = 64;

// Copies what is left of the open file input into the open file output: false with errno set when
// a read or a write fails (*readError is then errno's value of a failed read, else left as it was).
bool CopyAllBytes(int input, int output, int* readError) {
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
        const ssize_t count = ::read(input, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) *readError = errno;
        if (count <= 0) return count == 0;
        if (!WriteAllBytes(output, buffer.data(), static_cast<std::size_t>(count))) return false;
    }
}

// A folder that the clean-up of leftovers has cleaned in this run, held open so that its number
// names no other folder while it is remembered.
struct CleanedFolder {
    dev_t Device;
    ino_t Node;
    int Held;
};

// Gives the new file the mode, and the owner where the process may give it, of the regular file name
// of the open folder (a link followed) that it is to replace.
void TakeModeOf(int folder, const std::string& name, int file) {
    struct stat previous {};
    if (::fstatat(folder, name.c_str(), &previous, 0) != 0 || !S_ISREG(previous.st_mode)) return;
    if (::fchown(file, previous.st_uid, previous.st_gid) != 0 &&
        ::fchown(file, static_cast<uid_t>(-1), previous.st_gid) != 0) {
        // Owned by this process instead: the mode is what matters to the user.
    }
    ::fchmod(file, previous.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO));
}

// The folders cleaned in this run, the oldest at next once the list is full.
struct CleanedFolders {
    std::mutex Lock;
    CleanedFolder Held[CleanedFoldersHeld];
    int Count = 0, Next = 0;
};

CleanedFolders& Cleaned() {
    static CleanedFolders folders;
    return folders;
}

// Removes what earlier runs left in the open folder the first time this run writes a whole file there
// (RemoveTemporaryLeftovers). Without hold, a folder not cleaned yet is cleaned but not remembered (its
// writer is short of descriptors): it is cleaned again at its next write.
void RemoveLeftoversOnce(int folder, bool hold = true) {
    struct stat info {};
    if (::fstat(folder, &info) != 0) return;
    CleanedFolders& folders = Cleaned();
    CleanedFolder(&cleaned)[CleanedFoldersHeld] = folders.Held;
    int &count = folders.Count, &next = folders.Next;
    const std::lock_guard<std::mutex> guard(folders.Lock);
    for (int i = 0; i < count; ++i)
        if (cleaned[i].Device == info.st_dev && cleaned[i].Node == info.st_ino) return;
    RemoveTemporaryLeftovers(folder);
    if (!hold) return;
    const int held = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (held < 0) return;
    // The oldest is forgotten when the list is full: it is cleaned again at its next write.
    if (count == CleanedFoldersHeld) ::close(cleaned[next].Held);
    cleaned[next] = {info.st_dev, info.st_ino, held};
    next = (next + 1) % CleanedFoldersHeld;
    count = std::min(count + 1, CleanedFoldersHeld);
}

} // namespace

void ForgetCleanedFolders() {
    CleanedFolders& folders = Cleaned();
    const std::lock_guard<std::mutex> guard(folders.Lock);
    for (int i = 0; i < folders.Count; ++i) ::close(folders.Held[i].Held);
    folders.Count = folders.Next = 0;
}

namespace {

// True when the entry place holds is a link that the write replaces rather than follows: one out of
// the game folder, or one that the place did not follow (OwnWrites).
bool ReplacesLink(const WriteFolder& place) {
    if (place.Target() == WriteTarget::LinkOutside) return true;
    struct stat entry {};
    return ::fstatat(place.Folder(), place.Name().c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(entry.st_mode);
}

// Why the write of the entry place holds may not be made, as WriteFileWhole judges it: 0 to go on (a
// link in its place that the write replaces is replaced, whatever it names, and *replacesLink says
// so), else errno's value.
int RefusalOfPlace(const WriteFolder& place, bool* replacesLink) {
    *replacesLink = false;
    if (place.Folder() < 0) return place.Target() == WriteTarget::FolderOutside ? EACCES : place.Error();
    *replacesLink = ReplacesLink(place);
    if (!*replacesLink && IsWriteProtected(place.Folder(), place.Name())) return EACCES;
    return 0;
}

} // namespace

int WriteEntryWhole(int folder, const std::string& name, const std::function<bool(int file)>& fill,
                    WholeEntryOptions options) {
    std::string temporary;
    const int file = MakeTemporaryFile(folder, &temporary);
    if (file < 0) return errno;
    if (options.KeepMode) TakeModeOf(folder, name, file);
    errno = 0;
    int error = fill(file) ? 0 : (errno != 0 ? errno : EIO);
    if (error == 0 && options.Durable && ::fsync(file) != 0 && errno != EINVAL) error = errno;
    // The lock stays held on a second descriptor until the file has its name, so that no clean-up
    // takes the whole file in between; closing the first still tells of a failed write-back.
    const int held = ::fcntl(file, F_DUPFD_CLOEXEC, 0);
    if (::close(file) != 0 && error == 0) error = errno;
    if (error == 0) error = JudgeLanding(folder, name, LandingKind::File);
    if (error == 0 && ::renameat2(folder, temporary.c_str(), folder, name.c_str(),
                                  options.NoReplace ? RENAME_NOREPLACE : 0) != 0)
        error = errno;
    if (error != 0) ::unlinkat(folder, temporary.c_str(), 0);
    if (held >= 0) ::close(held);
    if (error != 0) return error;
    // The rename itself made durable.
    if (options.Durable) ::fsync(folder);
    return 0;
}

int WriteEntryCopy(int folder, const std::string& name, int input) {
    struct stat original {};
    if (::fstat(input, &original) != 0) return errno;
    int readError = 0;
    const int error = WriteEntryWhole(folder, name, [&](int output) {
        if (!CopyAllBytes(input, output, &readError)) return false;
        // The copy stands for the file itself (a move across mounts, a file kept to be put back):
        // its mode, its owner where the process may give it, and its times.
        if (::fchown(output, original.st_uid, original.st_gid) != 0 &&
            ::fchown(output, static_cast<uid_t>(-1), original.st_gid) != 0) {
            // Owned by this process instead.
        }
        ::fchmod(output, original.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO));
        const struct timespec times[2] = {original.st_atim, original.st_mtim};
        ::futimens(output, times);
        return true;
    });
    return error != 0 && readError != 0 ? readError : error;
}

int MoveEntryWhole(int from, const std::string& fromName, int to, const std::string& name) {
    CountCall();
    CountChange();
    if (const int refused = JudgeLanding(to, name, LandingKind::File)) return refused;
    if (::renameat(from, fromName.c_str(), to, name.c_str()) == 0) {
        // The rename itself made durable.
        ::fsync(to);
        return 0;
    }
    if (errno != EXDEV) return errno;
    // Across mounts: a whole copy takes the place, and then the file goes from where it was.
    const int input = ::openat(from, fromName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (input < 0 || !KeepRegularFile(input)) return errno;
    const int error = WriteEntryCopy(to, name, input);
    ::close(input);
    if (error != 0) return error;
    ::unlinkat(from, fromName.c_str(), 0);
    return 0;
}

int WriteFileWhole(const WriteFolder& place, const std::function<bool(int file)>& fill,
                   WholeEntryOptions options) {
    bool replacesLink = false;
    if (const int refused = RefusalOfPlace(place, &replacesLink)) return refused;
    // A link that is replaced, whatever it names: its mode is not kept.
    if (replacesLink) options.KeepMode = false;
    RemoveLeftoversOnce(place.Folder());
    return WriteEntryWhole(place.Folder(), place.Name(), fill, options);
}

int StageEntryWhole(const WriteFolder& place, int stage, const std::string& stageName,
                    const std::function<bool(int file)>& fill, LeftoverCleaning cleaning) {
    CountCall();
    CountChange();
    bool replacesLink = false;
    if (const int refused = RefusalOfPlace(place, &replacesLink)) return refused;
    const int folder = place.Folder();
    if (cleaning != LeftoverCleaning::Done)
        RemoveLeftoversOnce(folder, cleaning == LeftoverCleaning::OnceHeld);
    int file;
    do {
        file = ::openat(stage, stageName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (file < 0 && errno == EINTR);
    if (file < 0) return errno;
    if (!replacesLink) TakeModeOf(folder, place.Name(), file);
    errno = 0;
    int error = fill(file) ? 0 : (errno != 0 ? errno : EIO);
    if (error == 0 && ::fsync(file) != 0 && errno != EINVAL) error = errno;
    if (::close(file) != 0 && error == 0) error = errno;
    if (error != 0) ::unlinkat(stage, stageName.c_str(), 0);
    return error;
}

bool WritePathWhole(const char16_t* path, const std::function<bool(int file)>& fill,
                    WholeEntryOptions options) {
    CountCall();
    CountChange();
    if (path == nullptr || *path == u'\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    const std::string resolved = ResolvePath(WideNameToText(path).c_str());
    const WriteFolder place(resolved, true);
    if (place.Folder() < 0) {
        SetLastError(HoldFailure(place, resolved));
        return false;
    }
    const int error = WriteFileWhole(place, fill, options);
    if (error != 0) {
        SetLastError(ErrorFromErrno(error, resolved));
        return false;
    }
    return true;
}

BOOL CopyFileA(LPCSTR existingPath, LPCSTR newPath, BOOL failIfExists) {
    CountCall();
    CountChange();
    if (!existingPath || !*existingPath || !newPath || !*newPath) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    const std::string source = ResolvePath(existingPath);
    const std::string target = ResolvePath(newPath);
    if (IsDirectory(source)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const int input = OpenRegularFileForReading(source);
    if (input < 0) {
        SetLastError(errno == EINVAL ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno, source));
        return FALSE;
    }
    // In the folder the guard judged, as every whole-file write (WriteFileWhole): a link in the
    // target's place that stays in the game folder is written through, one that leads outside is
    // replaced when the copy may replace what stands there (otherwise it fails as an existing
    // entry), and a file the player may not write is refused, as the system refuses to replace it.
    const WriteFolder place(target, true);
    struct stat standing {};
    DWORD refused = ERROR_SUCCESS;
    if (place.Folder() < 0) {
        refused = HoldFailure(place, target);
    } else if (failIfExists &&
               ::fstatat(place.Folder(), place.Name().c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0) {
        refused = ERROR_FILE_EXISTS;
    }
    if (refused != ERROR_SUCCESS) {
        ::close(input);
        SetLastError(refused);
        return FALSE;
    }
    // Copied whole beside the target and renamed into its place, so that a full disk or a failed
    // read leaves what stood there as it was.
    int readError = 0;
    WholeEntryOptions options;
    options.NoReplace = failIfExists != FALSE;
    const int error = WriteFileWhole(
        place, [&](int output) { return CopyAllBytes(input, output, &readError); }, options);
    ::close(input);
    if (error != 0) {
        SetLastError(readError != 0 ? ErrorFromErrno(readError, source) : ErrorFromErrno(error, target));
        return FALSE;
    }
    return TRUE;
}

BOOL CopyFileW(LPCWSTR existingPath, LPCWSTR newPath, BOOL failIfExists) {
    if (!existingPath || !newPath) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    return CopyFileA(WideNameToText(existingPath).c_str(), WideNameToText(newPath).c_str(), failIfExists);
}

} // namespace Win32
