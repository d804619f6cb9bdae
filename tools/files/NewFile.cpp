#include "files/NewFile.h"

#include "files/FolderWalk.h"
#include "platform/win32/Win32FileGuard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ToolFiles {

namespace {

// Links followed at most from a name to the descriptor it leads to, as the system follows them.
constexpr int MaxLinkSteps = 40;

void Count(std::uint64_t* nameLookups, int names) {
    if (nameLookups != nullptr) *nameLookups += static_cast<std::uint64_t>(names);
}

bool IsDescriptorNumber(const std::string& name) {
    return !name.empty() && name.size() <= 9 &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The descriptor that the link name in folder leads to when its chain passes through the folder of
// this process's descriptors (/proc/self/fd as the system names it, or the calling thread's),
// else -1. The folders on the way are resolved as the system resolves them, so /dev/fd/1 (through
// the link /dev/fd) and /dev/stdout (a link to /proc/self/fd/1) are both told.
int OwnDescriptorLinkedFrom(std::string folder, std::string name) {
    const std::string own = RealPath("/proc/self/fd"), ownThread = RealPath("/proc/thread-self/fd");
    if (own.empty()) return -1;
    for (int step = 0; step <= MaxLinkSteps; ++step) {
        const std::string real = RealPath(folder);
        if (real.empty()) return -1;
        if ((real == own || real == ownThread) && IsDescriptorNumber(name)) return std::atoi(name.c_str());
        const std::string at = (real == "/" ? "" : real) + "/" + name;
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return -1;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(at.c_str(), target, sizeof target - 1);
        if (length <= 0) return -1;
        std::filesystem::path next(std::string(target, static_cast<std::size_t>(length)));
        if (next.is_relative()) next = std::filesystem::path(real) / next;
        folder = next.parent_path().string();
        name = next.filename().string();
        if (name.empty() || name == "." || name == "..") return -1;
    }
    return -1;
}

// The writer, telling whether it failed for a reason of its own (errno 0) into *contentFailed.
ContentWriter Watched(const ContentWriter& write, bool* contentFailed) {
    return [&write, contentFailed](int file) {
        errno = 0;
        if (write(file)) return true;
        *contentFailed = errno == 0;
        return false;
    };
}

// Whether something that is neither a character device nor a folder stands under the name in the
// open folder (errno kept): what took a device's place where its open failed.
bool OtherThanDeviceAt(int folder, const std::string& name) {
    const int error = errno;
    struct stat info {};
    const bool other = ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                       !S_ISCHR(info.st_mode) && !S_ISDIR(info.st_mode);
    errno = error;
    return other;
}

// Writes into an output that is written as it stands (a character device, or a descriptor of the
// process's own): 0, or errno's value; -1 when the device is no longer what stands under the name.
int WriteStream(int folder, const std::string& name, OutputPlace place, int descriptor,
                const ContentWriter& write) {
    int out;
    if (place == OutputPlace::OwnDescriptor) {
        // A copy of the descriptor, so that closing it after the write leaves the process's own open.
        out = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    } else {
        // Without waiting for a device that is not ready (a terminal line without its carrier); the
        // write then waits as usual.
        out = ::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat info {};
        if (out >= 0 && (::fstat(out, &info) != 0 || !S_ISCHR(info.st_mode))) {
            ::close(out);
            return -1;
        }
        if (out >= 0) ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) & ~O_NONBLOCK);
    }
    // What took the device's place may also fail to open (a link, never followed; a FIFO that no
    // one reads): said as replaced all the same.
    if (out < 0) return place == OutputPlace::Device && OtherThanDeviceAt(folder, name) ? -1 : errno;
    errno = 0;
    int error = write(out) ? 0 : (errno != 0 ? errno : EIO);
    if (::close(out) != 0 && error == 0 && errno != EINTR) error = errno;
    return error;
}

} // namespace

OutputPlace JudgeOutputPlace(int folder, const std::string& name, int* descriptor) {
    struct stat info {};
    // A name that cannot be looked at is made anew, and the write tells why it cannot be.
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return OutputPlace::NewFile;
    if (S_ISDIR(info.st_mode)) return OutputPlace::Folder;
    if (S_ISCHR(info.st_mode)) return OutputPlace::Device;
    if (S_ISBLK(info.st_mode) || S_ISSOCK(info.st_mode)) return OutputPlace::Special;
    if (S_ISLNK(info.st_mode)) {
        const int own = OwnDescriptorLinkedFrom(PathOfOpenFolder(folder), name);
        if (own >= 0) {
            if (descriptor != nullptr) *descriptor = own;
            return OutputPlace::OwnDescriptor;
        }
    }
    return OutputPlace::NewFile;
}

int OwnDescriptorNamed(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    return OwnDescriptorLinkedFrom(folder.string(), path.filename().string());
}

ContentWriter BytesWriter(const void* bytes, std::size_t size) {
    return [bytes, size](int file) { return Win32::WriteAllBytes(file, bytes, size); };
}

bool CopyFileInto(const std::filesystem::path& from, int out) {
    return CopyFileAt(AT_FDCWD, from.string(), out);
}

bool CopyFileAt(int folder, const std::string& name, int out) {
    const int in = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (in < 0 && errno != ELOOP) return false;
    if (in < 0 || ::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        // No longer the regular file that was judged (a link in its place is never opened
        // through): its content cannot be made.
        if (in >= 0) ::close(in);
        errno = 0;
        return false;
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        if (!Win32::WriteAllBytes(out, buffer.data(), static_cast<std::size_t>(got))) {
            ok = false;
            break;
        }
    }
    const int error = errno;
    ::close(in);
    errno = error;
    return ok;
}

bool WriteAsJudged(int folder, const std::string& name, OutputPlace place, int descriptor,
                   const ContentWriter& write, std::string* failure) {
    bool contentFailed = false;
    const ContentWriter watched = Watched(write, &contentFailed);
    int error = 0;
    switch (place) {
    case OutputPlace::Folder:
        *failure = FolderInPlace;
        return false;
    case OutputPlace::Special:
        *failure = SpecialInPlace;
        return false;
    case OutputPlace::Device:
    case OutputPlace::OwnDescriptor:
        error = WriteStream(folder, name, place, descriptor, watched);
        break;
    case OutputPlace::NewFile: {
        // Unflushed: a tool's output is made again by running it again, and a flush per file would
        // slow a large extraction down.
        Win32::WholeEntryOptions options;
        options.Durable = false;
        error = Win32::WriteEntryWhole(folder, name, watched, options);
        break;
    }
    }
    if (error != 0)
        *failure = error < 0         ? ReplacedSinceChecked
                   : contentFailed   ? ContentNotMade
                   : error == EISDIR ? FolderInPlace
                                     : std::strerror(error);
    return error == 0;
}

bool WriteNewFileAt(int folder, const std::string& name, const ContentWriter& write, std::string* failure,
                    std::uint64_t* nameLookups) {
    int descriptor = -1;
    const OutputPlace place = JudgeOutputPlace(folder, name, &descriptor);
    // The name judged; for a new file the temporary name made and checked, and the two names of the
    // rename.
    Count(nameLookups, place == OutputPlace::NewFile ? 5 : 2);
    return WriteAsJudged(folder, name, place, descriptor, write, failure);
}

bool WriteNewFile(const std::filesystem::path& path, const ContentWriter& write, std::string* failure) {
    const std::filesystem::path parent = path.parent_path().empty() ? "." : path.parent_path();
    const int folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        *failure = std::strerror(errno);
        return false;
    }
    const std::string name = path.filename().string();
    int descriptor = -1;
    const OutputPlace place = JudgeOutputPlace(folder, name, &descriptor);
    Win32::RemoveTemporaryLeftovers(folder);
    const bool written = WriteAsJudged(folder, name, place, descriptor, write, failure);
    ::close(folder);
    return written;
}

bool FlushStandardOutput(const char* tool, const char* what) {
    // A write that failed before (one too large for the buffer goes out at once) left its reason.
    const int earlier = errno;
    errno = 0;
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return true;
    const int error = errno != 0 ? errno : earlier;
    std::fprintf(stderr, "%s: cannot write %s: %s\n", tool, what,
                 error != 0 ? std::strerror(error) : "a write failed");
    return false;
}

} // namespace ToolFiles
