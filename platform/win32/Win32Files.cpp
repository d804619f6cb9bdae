// kernel32 file and folder stand-ins over POSIX. Narrow paths are UTF-8, the
// bytes of names that are not UTF-8 escaped in them (Win32Text.h); both '\'
// and '/' separate folders; when a path does not exist as written, each of its
// components is looked up without regard to ASCII case, as Windows file systems
// match names, and then by the reading of the folder's names in code page 932.
#include "platform/win32/Win32FileChanges.h"
#include "platform/win32/Win32FileGuard.h"
#include "platform/win32/Win32FileNames.h"
#include "platform/win32/Win32Objects.h"
#include "platform/win32/Win32Testing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Win32 {

namespace {
constexpr const char* TemporaryNamePrefix = ".zolk-new-";
} // namespace

using namespace detail;

namespace {

std::atomic<std::uint64_t> FileSystemChanges{0};
std::atomic<std::uint64_t> FileSystemCalls{0};
std::atomic<Testing::WriteCheckHook> WriteCheckHook{nullptr};

void RunWriteCheckHook(const std::string& path) {
    if (Testing::WriteCheckHook hook = WriteCheckHook.load()) hook(path);
}

void CountCall() {
    FileSystemCalls.fetch_add(1, std::memory_order_relaxed);
}
void CountChange() {
    FileSystemChanges.fetch_add(1, std::memory_order_release);
}

struct FileObject final : KernelObject {
    static constexpr ObjectKind KindOf = ObjectKind::File;
    explicit FileObject(int descriptor) : KernelObject(KindOf), Descriptor(descriptor) {}
    ~FileObject() override { ::close(Descriptor); }
    const int Descriptor;
};

bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A file with the read-only attribute: nobody may write it. Judged by the permission bits, so that
// a process that may write anything (root) still sees the attribute as Windows keeps it.
bool IsReadOnlyFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) &&
           (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// The characters of a name's bytes read as code page 932, or an empty text when the bytes are
// plain ASCII (the lookup without case has compared those already) or no valid text there.
std::u16string ReadAsCodePage932(std::string_view name) {
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return {};
    // A byte gives at most one unit.
    std::u16string wide(name.size(), u'\0');
    const int count =
        MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, name.data(), static_cast<int>(name.size()),
                            wide.data(), static_cast<int>(wide.size()));
    wide.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    return wide;
}

bool EqualsNoCaseWide(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
               return AsciiLower(x) == AsciiLower(y);
           });
}

// The entry of a folder that stands for a wanted name that no entry has exactly: one equal to it
// without regard to ASCII case, else one whose bytes read as code page 932 give it (again without
// regard to ASCII case), as a Japanese game unpacked by tools that keep its names' original bytes
// has them. Names are compared as text (Win32Text.h), so that the letters inside an escaped
// double-byte character are not folded. Of several, the one that sorts first, so that the choice
// is stable.
bool FindMatchingEntry(const std::string& folder, std::string_view wanted, std::string* found) {
    DIR* directory = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!directory) return false;
    const std::u16string wantedText = HostNameToWide(wanted);
    // Only a name with characters beyond ASCII, and no escaped bytes, can be the reading of a
    // code-page name.
    const bool byCodePage =
        std::any_of(wantedText.begin(), wantedText.end(), [](char16_t c) { return c >= 0x80; }) &&
        std::none_of(wantedText.begin(), wantedText.end(),
                     [](char16_t c) { return c >= 0xDC00 && c <= 0xDCFF; });
    bool anyNoCase = false;
    std::string codePageMatch;
    while (dirent* entry = ::readdir(directory)) {
        std::string_view name(entry->d_name);
        if (EqualsNoCaseWide(HostNameToWide(name), wantedText)) {
            if (!anyNoCase || name < *found) *found = name;
            anyNoCase = true;
        } else if (byCodePage && !anyNoCase && (codePageMatch.empty() || name < codePageMatch) &&
                   EqualsNoCaseWide(ReadAsCodePage932(name), wantedText)) {
            codePageMatch = name;
        }
    }
    ::closedir(directory);
    if (!anyNoCase && !codePageMatch.empty()) *found = codePageMatch;
    return anyNoCase || !codePageMatch.empty();
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// The game folder as the system names it (narrow text, no trailing separator): the folder of the
// program's recorded path, and the same folder with its links resolved, as the current folder
// gives it. Its path is the system's: a backslash in it is a character of a name.
struct GameFolderTexts {
    std::string Recorded; // the recorded program path these were taken from
    std::string Written, Resolved;
};

GameFolderTexts CurrentGameFolderTexts() {
    static std::mutex mutex;
    static GameFolderTexts texts;
    const std::string program = RecordedProgramFilePath();
    std::lock_guard guard(mutex);
    if (texts.Recorded == program) return texts;
    texts = {program, {}, {}};
    const std::size_t slash = program.find_last_of('/');
    if (!program.starts_with('/') || slash == std::string::npos || slash == 0) return texts;
    texts.Written = program.substr(0, slash);
    if (char* resolved = ::realpath(TextToHostName(texts.Written).c_str(), nullptr)) {
        texts.Resolved = HostNameToText(resolved);
        std::free(resolved);
    }
    return texts;
}

// The length of the leading part of text that names the game folder, its separators written as
// "/" or "\" (the layers above may turn the folder's own separators into either); 0 when text
// does not begin with the game folder. *folder receives the folder's text as the system has it.
std::size_t GameFolderPrefix(std::string_view text, std::string* folder) {
    const GameFolderTexts texts = CurrentGameFolderTexts();
    for (const std::string* candidate : {&texts.Written, &texts.Resolved}) {
        const std::string& own = *candidate;
        if (own.empty() || text.size() < own.size()) continue;
        if (text.size() > own.size() && !IsSeparator(text[own.size()])) continue;
        bool same = true;
        for (std::size_t i = 0; i < own.size() && same; ++i)
            same = text[i] == own[i] || (IsSeparator(text[i]) && IsSeparator(own[i]));
        if (!same) continue;
        *folder = own;
        return own.size();
    }
    return 0;
}

// A byte the system refuses in a name: a control character, 0x01 to 0x1F.
bool IsControlByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x01 && byte <= 0x1F;
}

bool GetCurrentFolder(std::string* folder);

// True when the path (as it names a file here, or as the stand-ins take it) lies in the game folder
// and its part below the game folder holds a control byte.
bool NamesWithControlByte(std::string_view text) {
    if (std::none_of(text.begin(), text.end(), IsControlByte)) return false;
    std::string absolute(text);
    if (!IsSeparator(text.front())) {
        std::string current;
        if (!GetCurrentFolder(&current)) return false;
        absolute = current + "/" + absolute;
    }
    std::string folder;
    const std::size_t kept = GameFolderPrefix(absolute, &folder);
    return kept > 0 &&
           std::any_of(absolute.begin() + static_cast<std::ptrdiff_t>(kept), absolute.end(), IsControlByte);
}

// A Windows-style path as the POSIX path that names the same file here: "\" separates folders
// (but inside the game folder's own path, which is the system's), the narrow text's escapes back
// to the name's bytes (Win32Text.h), and, when the path does not exist as written, each component
// looked up as FindMatchingEntry does.
std::string LookUpPath(LPCSTR windowsPath) {
    std::string text(windowsPath);
    std::string gameFolder;
    const std::size_t kept = GameFolderPrefix(text, &gameFolder);
    for (std::size_t i = kept; i < text.size(); ++i) {
        if (text[i] == '\\') text[i] = '/';
    }
    if (kept > 0) text.replace(0, kept, gameFolder);
    // After the separators: an escaped byte is never one.
    const std::string path = TextToHostName(text);
    if (Exists(path)) return path;

    std::vector<std::string_view> components;
    std::string_view rest(path);
    while (!rest.empty()) {
        std::size_t separator = rest.find('/');
        std::string_view component = rest.substr(0, separator);
        if (!component.empty()) components.push_back(component);
        if (separator == std::string_view::npos) break;
        rest.remove_prefix(separator + 1);
    }
    std::string resolved = path.starts_with('/') ? "/" : "";
    bool matching = true; // once a component is missing, the rest is kept as given
    for (std::size_t i = 0; i < components.size(); ++i) {
        std::string_view component = components[i];
        std::string candidate = resolved + std::string(component);
        std::string found;
        if (matching && !Exists(candidate)) {
            if (component != "." && component != ".." && FindMatchingEntry(resolved, component, &found)) {
                candidate = resolved + found;
            } else {
                matching = false;
            }
        }
        resolved = candidate;
        if (i + 1 < components.size()) resolved += '/';
    }
    return resolved;
}

// The path as LookUpPath finds it; empty for a path that names nothing: a name of the game folder
// with a control character, which the system refuses (HoldsRefusedNameCharacter), so that nothing is
// found or made under it.
std::string ResolvePath(LPCSTR windowsPath) {
    std::string path = LookUpPath(windowsPath);
    return NamesWithControlByte(path) ? std::string() : path;
}

std::string ParentOf(const std::string& path) {
    std::size_t separator = path.find_last_of('/');
    if (separator == std::string::npos) return ".";
    if (separator == 0) return "/";
    return path.substr(0, separator);
}

DWORD ErrorFromErrno(int error, const std::string& path) {
    switch (error) {
    case ENOENT:
        return IsDirectory(ParentOf(path)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return ERROR_PATH_NOT_FOUND;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: // past the process's file-size limit: no more room, as on a full disk
        return ERROR_DISK_FULL;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    default: // EACCES, EPERM, EISDIR, EROFS, EBADF, ...
        return ERROR_ACCESS_DENIED;
    }
}

} // namespace

const char* FileErrorReason(std::uint32_t error) {
    switch (error) {
    case ERROR_DISK_FULL:
        return std::strerror(ENOSPC);
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return std::strerror(ENOENT);
    default:
        return std::strerror(EACCES);
    }
}

namespace {

// Copies text and its terminator into a caller's buffer of bufferLength units:
// the units copied without the terminator, or, when the buffer is missing or
// too small, the units needed with it.
template <class Char> DWORD DeliverText(std::basic_string_view<Char> text, DWORD bufferLength, Char* buffer) {
    if (!buffer || bufferLength <= text.size()) return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.data(), text.size() * sizeof(Char));
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
}

// The current folder, or false with the last error set.
bool GetCurrentFolder(std::string* folder) {
    std::vector<char> buffer(256);
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE) {
            SetLastError(ErrorFromErrno(errno, {}));
            return false;
        }
        buffer.resize(buffer.size() * 2);
    }
    *folder = buffer.data();
    return true;
}

// The temporary folder ($TMPDIR, else /tmp) with a trailing separator.
std::string GetTempFolder() {
    const char* variable = std::getenv("TMPDIR");
    std::string folder = variable && *variable ? variable : "/tmp";
    if (!folder.ends_with('/')) folder += '/';
    return folder;
}

// ---- Guards (Win32FileGuard.h) ----

// Keeps a descriptor opened without waiting when it names a regular file, switched back to
// blocking reads and writes; otherwise closes it and sets errno: EISDIR for a folder, EINVAL for a
// FIFO, a device or a socket.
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

// An absolute form of path (relative paths start at the current folder) with repeated separators
// and "." and ".." components removed as text, links not followed; empty when the current folder
// cannot be told.
std::string LexicalAbsolutePath(const std::string& path) {
    std::string absolute = path;
    if (!path.starts_with('/')) {
        std::string current;
        if (!GetCurrentFolder(&current)) return {};
        absolute = current + "/" + path;
    }
    std::vector<std::string_view> parts;
    std::string_view rest(absolute);
    while (!rest.empty()) {
        const std::size_t separator = rest.find('/');
        const std::string_view part = rest.substr(0, separator);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (separator == std::string_view::npos) break;
        rest.remove_prefix(separator + 1);
    }
    std::string normal;
    for (std::string_view part : parts) normal.append("/").append(part);
    return normal.empty() ? std::string("/") : normal;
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

// A Windows error for the failure of a write whose place could not be held: refused for a folder
// that leads outside, else what the system said.
DWORD HoldFailure(const WriteFolder& place, const std::string& path) {
    return place.Target() == WriteTarget::FolderOutside ? ERROR_ACCESS_DENIED
                                                        : ErrorFromErrno(place.Error(), path);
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
        // A write: in the folder the guard judged. A link in the file's place that leads outside
        // is removed first when the write makes the file anew (CREATE_ALWAYS, OPEN_ALWAYS), left to
        // fail as an existing entry for CREATE_NEW, and refused for writes into an existing file.
        const WriteFolder place(path, true);
        if (place.Folder() < 0) {
            SetLastError(HoldFailure(place, path));
            return INVALID_HANDLE_VALUE;
        }
        const int folder = place.Folder();
        const char* name = place.Name().c_str();
        if (place.Target() == WriteTarget::LinkOutside && creationDisposition != CREATE_NEW &&
            ((creationDisposition != CREATE_ALWAYS && creationDisposition != OPEN_ALWAYS) ||
             ::unlinkat(folder, name, 0) != 0)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        struct stat entry {};
        existed = ::fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) == 0;
        if (existed && ::fstatat(folder, name, &entry, 0) == 0 && S_ISDIR(entry.st_mode)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        do {
            descriptor = ::openat(folder, name, flags | O_NONBLOCK | place.NameFlags(), 0666);
        } while (descriptor < 0 && errno == EINTR);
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

} // namespace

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
    RunWriteCheckHook(path);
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

std::string NewTemporaryName() {
    static std::atomic<std::uint64_t> sequence{0};
    // Random per process, and distinct for each call within it.
    static const std::uint64_t seed = [] {
        std::uint64_t value = 0;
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
    std::snprintf(name, sizeof name, "%s%016llx", TemporaryNamePrefix,
                  static_cast<unsigned long long>(value));
    return name;
}

bool IsTemporaryName(std::string_view name) {
    const std::string_view prefix(TemporaryNamePrefix);
    if (name.size() != prefix.size() + 16 || !name.starts_with(prefix)) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

namespace {

// How many times a whole-file write draws a new temporary name when the one drawn is taken.
constexpr int TemporaryNameAttempts = 64;
// How many folders the clean-up of leftovers remembers as cleaned in this run.
constexpr int CleanedFoldersHeld = 64;

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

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

// Makes a new temporary file in the open folder under a name of its own, made exclusively (never
// through a link, never over an entry of that name, whoever made it) and locked before anything is
// written into it, so that a clean-up never takes the file of a live write: the descriptor and its
// name, or -1 with errno. A clean-up that took the name between the creation and the lock leaves
// the descriptor on a file that no longer has it: another name is drawn.
int MakeTemporaryFile(int folder, std::string* temporary) {
    constexpr int Flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    for (int attempt = 0; attempt < TemporaryNameAttempts; ++attempt) {
        *temporary = NewTemporaryName();
        int file;
        do {
            file = ::openat(folder, temporary->c_str(), Flags, 0666);
        } while (file < 0 && errno == EINTR);
        if (file < 0 && errno == EEXIST) continue;
        if (file < 0) return -1;
        int locked;
        do {
            locked = ::flock(file, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        // A file system without locks: the write goes on unguarded.
        struct stat opened {
        }, named{};
        if (locked != 0 || (::fstat(file, &opened) == 0 &&
                            ::fstatat(folder, temporary->c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                            SameFile(opened, named)))
            return file;
        ::close(file);
    }
    errno = EEXIST;
    return -1;
}

// A folder that the clean-up of leftovers has cleaned in this run, held open so that its number
// names no other folder while it is remembered.
struct CleanedFolder {
    dev_t Device;
    ino_t Node;
    int Held;
};

} // namespace

int WriteEntryWhole(int folder, const std::string& name, const std::function<bool(int file)>& fill,
                    WholeEntryOptions options) {
    std::string temporary;
    const int file = MakeTemporaryFile(folder, &temporary);
    if (file < 0) return errno;
    struct stat previous {};
    if (options.KeepMode && ::fstatat(folder, name.c_str(), &previous, 0) == 0 && S_ISREG(previous.st_mode)) {
        if (::fchown(file, previous.st_uid, previous.st_gid) != 0 &&
            ::fchown(file, static_cast<uid_t>(-1), previous.st_gid) != 0) {
            // Owned by this process instead: the mode is what matters to the user.
        }
        ::fchmod(file, previous.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO));
    }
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
    int readError = 0;
    const int error =
        WriteEntryWhole(to, name, [&](int output) { return CopyAllBytes(input, output, &readError); });
    ::close(input);
    if (error != 0) return readError != 0 ? readError : error;
    ::unlinkat(from, fromName.c_str(), 0);
    return 0;
}

int HeldTemporaryFile::Make(const std::string& hostFolder) {
    Discard();
    CountCall();
    CountChange();
    name_ = NewTemporaryName();
    folder_ = OpenFolderForWrites(hostFolder);
    if (folder_ < 0) return errno;
    file_ = MakeTemporaryFile(folder_, &name_);
    if (file_ >= 0) return 0;
    const int error = errno;
    ::close(folder_);
    folder_ = -1;
    return error;
}

bool HeldTemporaryFile::Fill(const void* bytes, std::size_t size) {
    if (file_ < 0) {
        errno = EBADF;
        return false;
    }
    return WriteAllBytes(file_, bytes, size) && (::fsync(file_) == 0 || errno == EINVAL);
}

int HeldTemporaryFile::Land(const WriteFolder& place) {
    if (file_ < 0) return EBADF;
    if (place.Folder() < 0) return place.Target() == WriteTarget::FolderOutside ? EACCES : place.Error();
    struct stat standing {
    }, opened{}, named{};
    const bool link = ::fstatat(place.Folder(), place.Name().c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISLNK(standing.st_mode);
    if (!link && IsWriteProtected(place.Folder(), place.Name())) return EACCES;
    // Only the file made, while its name still names it.
    if (::fstat(file_, &opened) != 0 || ::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(opened, named))
        return ENOENT;
    const int error = MoveEntryWhole(folder_, name_, place.Folder(), place.Name());
    if (error != 0) return error;
    ::close(file_);
    ::close(folder_);
    file_ = -1;
    folder_ = -1;
    return 0;
}

void HeldTemporaryFile::Discard() {
    if (file_ >= 0) {
        struct stat opened {
        }, named{};
        if (::fstat(file_, &opened) == 0 &&
            ::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(opened, named)) {
            CountChange();
            ::unlinkat(folder_, name_.c_str(), 0);
        }
        ::close(file_);
        file_ = -1;
    }
    if (folder_ >= 0) ::close(folder_);
    folder_ = -1;
}

int RemoveTemporaryLeftovers(int folder) {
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
        const int file = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (file < 0) continue;
        // Only a file no live write holds, and still under its name once locked.
        if (::fstat(file, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(file, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(opened, named) &&
            ::unlinkat(folder, name.c_str(), 0) == 0)
            ++removed;
        ::close(file);
    }
    return removed;
}

int WriteFileWhole(const WriteFolder& place, const std::function<bool(int file)>& fill,
                   WholeEntryOptions options) {
    const int folder = place.Folder();
    if (folder < 0) return place.Target() == WriteTarget::FolderOutside ? EACCES : place.Error();
    // A link out of the game folder is replaced, whatever it names; any other file the player may
    // not write is kept.
    const bool linkOut = place.Target() == WriteTarget::LinkOutside;
    if (!linkOut && IsWriteProtected(folder, place.Name())) return EACCES;
    if (linkOut) options.KeepMode = false;
    // What earlier runs left in the folder goes the first time this run writes a whole file there.
    struct stat info {};
    if (::fstat(folder, &info) == 0) {
        static std::mutex lock;
        static CleanedFolder cleaned[CleanedFoldersHeld];
        static int count = 0, next = 0;
        const std::lock_guard<std::mutex> guard(lock);
        bool known = false;
        for (int i = 0; i < count && !known; ++i)
            known = cleaned[i].Device == info.st_dev && cleaned[i].Node == info.st_ino;
        if (!known) {
            RemoveTemporaryLeftovers(folder);
            const int held = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
            if (held >= 0) {
                // The oldest is forgotten when the list is full: it is cleaned again at its next write.
                if (count == CleanedFoldersHeld) ::close(cleaned[next].Held);
                cleaned[next] = {info.st_dev, info.st_ino, held};
                next = (next + 1) % CleanedFoldersHeld;
                count = std::min(count + 1, CleanedFoldersHeld);
            }
        }
    }
    return WriteEntryWhole(folder, place.Name(), fill, options);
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
    // A directory is not a file, and a read-only file is not deleted; a link is removed itself,
    // whatever the attribute of the file it names.
    struct stat entry {};
    const bool link = ::fstatat(place.Folder(), place.Name().c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISLNK(entry.st_mode);
    if (IsDirectory(resolved) || (!link && IsReadOnlyFile(resolved))) {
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
    if (!path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    return DeleteFileA(WideNameToText(path).c_str());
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
    auto object = Lookup<FileObject>(file);
    if (!object) return FALSE;
    if (overlapped || (!buffer && bytesToRead > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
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
    auto object = Lookup<FileObject>(file);
    if (!object) return FALSE;
    if (overlapped || (!buffer && bytesToWrite > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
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
    if (!path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    return SetCurrentDirectoryA(WideNameToText(path).c_str());
}

// ---- Folder search ----

namespace {

constexpr std::uint64_t FileTimeUnitsPerSecond = 10000000u;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t FileTimeEpochOffset = 11644473600;

FILETIME FileTimeFromTimespec(const timespec& time) {
    const std::int64_t seconds = static_cast<std::int64_t>(time.tv_sec) + FileTimeEpochOffset;
    const std::uint64_t units = seconds <= 0 ? 0
                                             : static_cast<std::uint64_t>(seconds) * FileTimeUnitsPerSecond +
                                                   static_cast<std::uint64_t>(time.tv_nsec) / 100u;
    return FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

std::uint64_t FileTimeValue(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// '*' any run, '?' one unit; ASCII case is ignored.
bool MatchWildcard(std::u16string_view pattern, std::u16string_view name) {
    std::size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == u'?' || AsciiLower(pattern[p]) == AsciiLower(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::u16string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

// As on Windows, a pattern ending in ".*" also matches names without a dot.
bool MatchFindPattern(std::u16string_view pattern, std::u16string_view name) {
    if (MatchWildcard(pattern, name)) return true;
    return pattern.size() >= 2 && pattern.ends_with(u".*") &&
           MatchWildcard(pattern.substr(0, pattern.size() - 2), name);
}

struct FoundEntry {
    std::string Name; // UTF-8
    DWORD Attributes;
    std::uint64_t Size;
    FILETIME Creation, Access, Write;
};

struct FindObject final : KernelObject {
    static constexpr ObjectKind KindOf = ObjectKind::FindSearch;
    FindObject() : KernelObject(KindOf) {}
    std::vector<FoundEntry> Entries;
    std::mutex Mutex;
    std::size_t Next = 0; // guarded by Mutex
};

bool LessNoCase(const std::string& a, const std::string& b) {
    const std::size_t count = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < count; ++i) {
        const char x = AsciiLower(a[i]), y = AsciiLower(b[i]);
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

// A found name into a record's field, cut to MAX_PATH - 1 units.
void CopyFoundName(const std::string& name, char (&field)[MAX_PATH]) {
    std::strncpy(field, HostNameToText(name).c_str(), MAX_PATH - 1);
    field[MAX_PATH - 1] = 0;
}

void CopyFoundName(const std::string& name, WCHAR (&field)[MAX_PATH]) {
    CopyWideText(HostNameToWide(name), field, MAX_PATH);
}

template <class Data> void FillFindData(const FoundEntry& entry, Data* data) {
    *data = Data{};
    data->dwFileAttributes = entry.Attributes;
    data->ftCreationTime = entry.Creation;
    data->ftLastAccessTime = entry.Access;
    data->ftLastWriteTime = entry.Write;
    data->nFileSizeHigh = static_cast<DWORD>(entry.Size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(entry.Size);
    CopyFoundName(entry.Name, data->cFileName);
}

template <class Data> HANDLE FindFirst(LPCSTR pattern, Data* data) {
    if (!pattern || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string text(pattern);
    const std::size_t separator = text.find_last_of("\\/");
    const std::string folderPart = separator == std::string::npos ? "" : text.substr(0, separator + 1);
    const std::string namePart = separator == std::string::npos ? text : text.substr(separator + 1);
    if (namePart.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string folder = folderPart.empty() ? std::string(".") : ResolvePath(folderPart.c_str());
    // A pattern for names the system refuses finds nothing.
    if (NamesWithControlByte(folder + "/" + namePart)) folder.clear();
    if (!IsDirectory(folder)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    DIR* directory = ::opendir(folder.c_str());
    if (!directory) {
        SetLastError(ErrorFromErrno(errno, folder));
        return INVALID_HANDLE_VALUE;
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(directory)) names.emplace_back(entry->d_name);
    ::closedir(directory);
    // The names that match as they are; when none does, those whose reading in code page 932 does.
    // The pattern is one name: its bytes read as an entry's are.
    const std::u16string widePattern = HostNameToWide(TextToHostName(namePart));
    std::vector<std::string> matches;
    for (const std::string& name : names)
        if (MatchFindPattern(widePattern, HostNameToWide(name))) matches.push_back(name);
    if (matches.empty()) {
        for (const std::string& name : names) {
            const std::u16string reading = ReadAsCodePage932(name);
            if (!reading.empty() && MatchFindPattern(widePattern, reading)) matches.push_back(name);
        }
    }
    auto search = std::make_shared<FindObject>();
    if (!folder.ends_with('/')) folder += '/';
    for (std::string& name : matches) {
        struct stat info {};
        if (::stat((folder + name).c_str(), &info) != 0) continue; // a dangling link is not listed
        FoundEntry found;
        found.Name = std::move(name);
        found.Attributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
        if (!S_ISDIR(info.st_mode) && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            found.Attributes = FILE_ATTRIBUTE_READONLY;
        found.Size = S_ISDIR(info.st_mode) ? 0 : static_cast<std::uint64_t>(info.st_size);
        // Linux keeps no creation time in stat; the last status change is the nearest.
        found.Creation =
            FileTimeFromTimespec(info.st_ctim.tv_sec < info.st_mtim.tv_sec ? info.st_ctim : info.st_mtim);
        found.Access = FileTimeFromTimespec(info.st_atim);
        found.Write = FileTimeFromTimespec(info.st_mtim);
        search->Entries.push_back(std::move(found));
    }
    if (search->Entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::sort(search->Entries.begin(), search->Entries.end(),
              [](const FoundEntry& a, const FoundEntry& b) { return LessNoCase(a.Name, b.Name); });
    FillFindData(search->Entries[0], data);
    search->Next = 1;
    SetLastError(ERROR_SUCCESS);
    return RegisterObject(std::move(search));
}

template <class Data> BOOL FindNext(HANDLE find, Data* data) {
    auto search = Lookup<FindObject>(find);
    if (!search) return FALSE;
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard guard(search->Mutex);
    if (search->Next >= search->Entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    FillFindData(search->Entries[search->Next++], data);
    return TRUE;
}

} // namespace

HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data) {
    CountCall();
    return FindFirst(pattern, data);
}

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
    CountCall();
    if (!pattern) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return FindFirst(WideNameToText(pattern).c_str(), data);
}

BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data) {
    return FindNext(find, data);
}

BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
    return FindNext(find, data);
}

BOOL FindClose(HANDLE find) {
    if (!Lookup<FindObject>(find)) return FALSE;
    return UnregisterObject(find) ? TRUE : FALSE;
}

// ---- Temporary files ----

DWORD GetTempPathA(DWORD bufferLength, LPSTR buffer) {
    return DeliverText<char>(HostNameToText(GetTempFolder()), bufferLength, buffer);
}

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer) {
    return DeliverText<char16_t>(HostNameToWide(GetTempFolder()), bufferLength, buffer);
}

UINT GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR tempFileName) {
    CountCall();
    CountChange();
    if (!folder || !tempFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string base(folder);
    if (!base.empty() && !base.ends_with('\\') && !base.ends_with('/')) base += '\\';
    if (prefix) base.append(prefix, ::strnlen(prefix, 3));
    auto nameFor = [&](UINT number) {
        char digits[16];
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
        if (number == 0) continue;
        const std::string name = nameFor(number);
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

// ---- File times ----

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime) {
    if (!fileTime || !localFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::uint64_t value = FileTimeValue(*fileTime);
    const auto seconds =
        static_cast<time_t>(static_cast<std::int64_t>(value / FileTimeUnitsPerSecond) - FileTimeEpochOffset);
    std::tm local{};
    if (!localtime_r(&seconds, &local)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::int64_t shifted =
        static_cast<std::int64_t>(value) + static_cast<std::int64_t>(local.tm_gmtoff) * 10000000;
    const std::uint64_t result = shifted < 0 ? 0 : static_cast<std::uint64_t>(shifted);
    *localFileTime = FILETIME{static_cast<DWORD>(result), static_cast<DWORD>(result >> 32)};
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
    if (!fileTime || !systemTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::uint64_t value = FileTimeValue(*fileTime);
    if (value >= 0x8000000000000000ull) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto seconds =
        static_cast<time_t>(static_cast<std::int64_t>(value / FileTimeUnitsPerSecond) - FileTimeEpochOffset);
    std::tm calendar{};
    if (!gmtime_r(&seconds, &calendar)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *systemTime =
        SystemTimeFromCalendar(calendar, static_cast<WORD>((value % FileTimeUnitsPerSecond) / 10000u));
    return TRUE;
}

// ---- More files and folders ----

BOOL FlushFileBuffers(HANDLE file) {
    auto object = Lookup<FileObject>(file);
    if (!object) return FALSE;
    if (::fsync(object->Descriptor) != 0 && errno != EINVAL) {
        SetLastError(ErrorFromErrno(errno, {}));
        return FALSE;
    }
    return TRUE;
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

BOOL CreateDirectoryA(LPCSTR path, SECURITY_ATTRIBUTES* attributes) {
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
    // A folder made is judged where it lands; an entry that stands there already makes none.
    struct stat standing {};
    const int refused = ::fstatat(place.Folder(), place.Name().c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0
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
    return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES* attributes) {
    if (!path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    return CreateDirectoryA(WideNameToText(path).c_str(), attributes);
}

BOOL RemoveDirectoryA(LPCSTR path) {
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
    if (::unlinkat(place.Folder(), place.Name().c_str(), AT_REMOVEDIR) != 0) {
        SetLastError(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY
                                                           : ErrorFromErrno(errno, resolved));
        return FALSE;
    }
    return TRUE;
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

std::string FileNameText(std::string_view bytes) {
    return HostNameToText(bytes);
}

bool HoldsRefusedNameCharacter(std::string_view path) {
    if (std::none_of(path.begin(), path.end(), IsControlByte)) return false;
    return NamesWithControlByte(LookUpPath(std::string(path).c_str()));
}

std::string HostFilePath(std::string_view path) {
    return path.empty() ? std::string() : ResolvePath(std::string(path).c_str());
}

std::string AbsoluteHostPath(std::string_view hostPath) {
    return LexicalAbsolutePath(std::string(hostPath));
}

std::uint64_t GetFileSystemChangeCount() {
    return FileSystemChanges.load(std::memory_order_acquire);
}

namespace Testing {
void SetWriteCheckHook(WriteCheckHook hook) {
    Win32::WriteCheckHook.store(hook);
}
std::uint64_t GetFileSystemCallCount() {
    return FileSystemCalls.load(std::memory_order_relaxed);
}
} // namespace Testing

namespace {

struct FILE_CALL_FRAMES {
    int Enabled = -1; // -1: not read yet
    std::string Path;
    std::uint64_t Last = 0;
    std::vector<std::uint64_t> PerFrame;
};

FILE_CALL_FRAMES& FileCallFrames() {
    static auto* frames = new FILE_CALL_FRAMES; // written at exit: never destroyed
    return *frames;
}

// A count that cannot be written is said on the error output, not lost without a word.
void WriteFileCallFrames() {
    FILE_CALL_FRAMES& frames = FileCallFrames();
    std::FILE* out = std::fopen(frames.Path.c_str(), "w");
    bool written = out != nullptr;
    for (std::size_t i = 0; written && i < frames.PerFrame.size(); ++i)
        written =
            std::fprintf(out, "%zu %llu\n", i + 1, static_cast<unsigned long long>(frames.PerFrame[i])) > 0;
    if (out != nullptr) written = std::fclose(out) == 0 && written;
    if (!written)
        std::fprintf(stderr, "ZOLK_FILE_CALLS_AT_EXIT: cannot write %s (%s)\n", frames.Path.c_str(),
                     std::strerror(errno));
}

} // namespace

void StartFileCallFrame() {
    FILE_CALL_FRAMES& frames = FileCallFrames();
    if (frames.Enabled < 0) {
        const char* path = std::getenv("ZOLK_FILE_CALLS_AT_EXIT");
        frames.Enabled = path != nullptr && *path != 0 ? 1 : 0;
        if (frames.Enabled) {
            frames.Path = path;
            std::atexit(WriteFileCallFrames);
        }
        frames.Last = FileSystemCalls.load(std::memory_order_relaxed);
        return;
    }
    if (!frames.Enabled) return;
    const std::uint64_t now = FileSystemCalls.load(std::memory_order_relaxed);
    frames.PerFrame.push_back(now - frames.Last);
    frames.Last = now;
}

} // namespace Win32
