#include "data/FileUtilities.h"

#include "core/ErrorReports.h"
#include "core/RunValues.h"
#include "data/DatFileHeader.h"
#include "data/DataErrorReport.h"
#include "data/DataPaths.h"
#include "data/GameIni.h"
#include "data/TextEncoding.h"
#include "data/TextMarkers.h"
#include "translation/MessageTranslation.h"

#include "VaLog.h"

#include "platform/win32/Win32.h"
#include "platform/win32/Win32FileGuard.h"
#include "platform/win32/Win32FileNames.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ProgramPath;

// The open game folder whose lock this process holds; -1 when none.
int GameFolderLock = -1;

std::string FormatWithText(const char* format, const std::string& text) {
    return FormatText(format, text.c_str());
}

std::string FormatWithNumber(const char* format, std::int32_t value) {
    return FormatText(format, value);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The path that names a folder here (Win32FileNames.h), with a trailing "/".
std::string HostFolderPath(std::string_view folder) {
    std::string path = Win32::HostFilePath(folder);
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// The entries of the open folder whose names do not start with ".", in name order.
std::vector<std::string> EntryNames(int folder) {
    std::vector<std::string> names;
    const int readable = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = readable < 0 ? nullptr : ::fdopendir(readable);
    if (listing == nullptr) {
        if (readable >= 0) ::close(readable);
        return names;
    }
    while (const dirent* entry = ::readdir(listing))
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

bool MoveEntries(int source, int destination, const std::string& below, std::vector<EntryNotMoved>* notMoved,
                 bool removeRefused);

// Called by the move at its steps (SetMoveJudgedEntryHook).
MoveJudgedEntryHook JudgedEntryHook = nullptr;

void Step(MoveStep step, int folder, const std::string& name) {
    if (JudgedEntryHook != nullptr) JudgedEntryHook(step, folder, name);
}

using Win32::SameEntry;

// True while the entry name of the open folder (a link not followed) is the entry judged.
bool NamesJudged(int folder, const std::string& name, const struct stat& judged) {
    struct stat now {};
    return ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameEntry(now, judged);
}

// Removes the entry name of the open folder (flags as unlinkat takes them) while it is the entry
// judged: 0, EAGAIN when another entry stands under name (it stays), else errno's value.
int RemoveJudged(int folder, const std::string& name, const struct stat& judged, int flags) {
    if (!NamesJudged(folder, name, judged)) return EAGAIN;
    return ::unlinkat(folder, name.c_str(), flags) == 0 ? 0 : errno;
}

// Removes every entry of the open folder, hidden ones included, each reached by its name in its held
// folder and no link followed (a link goes itself): true when the folder is empty then.
bool RemoveEntriesOf(int folder) {
    const int readable = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = readable < 0 ? nullptr : ::fdopendir(readable);
    if (listing == nullptr) {
        if (readable >= 0) ::close(readable);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    ::closedir(listing);
    bool empty = true;
    for (const std::string& name : names) {
        if (::unlinkat(folder, name.c_str(), 0) == 0) continue;
        const int inner =
            errno == EISDIR || errno == EPERM
                ? ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                : -1;
        const bool emptied = inner >= 0 && RemoveEntriesOf(inner);
        if (inner >= 0) ::close(inner);
        empty = emptied && ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 && empty;
    }
    return empty;
}

// Moves the judged regular file of the entry name of the open folder source (entry: its descriptor,
// opened without following a link) into the place of name in the open folder destination, so that
// at every moment it has its own name in one folder or in both, never only a temporary one: a
// second name in destination under a temporary name (Win32::NewTemporaryName), linked through the
// descriptor itself so that no other entry can arrive, takes name's place by one rename
// (Win32::MoveEntryWhole), and then its name in source goes. Where no link can be made there
// (across mounts, a file system without links) a whole copy read through the descriptor takes the
// place instead (Win32::WriteEntryCopy). The file moves only while name in source names it, and
// that name goes only then: whatever has been swapped in under it stays (EAGAIN). 0, or errno's
// value with the destination as it was unless the file arrived; with removeRefused, a file refused
// where it lands (Win32::LandingJudgement) goes from source while name there names it (*removed).
int MoveJudgedFile(int source, int destination, const std::string& name, int entry, const struct stat& judged,
                   bool removeRefused, bool* removed) {
    const std::uint64_t refusals = Win32::LandingsRefused();
    const std::string descriptor = "/proc/self/fd/" + std::to_string(entry);
    std::string temporary;
    int linked = EEXIST;
    for (int attempt = 0; attempt < 8 && linked == EEXIST; ++attempt) {
        temporary = Win32::NewTemporaryName();
        const int made =
            ::linkat(AT_FDCWD, descriptor.c_str(), destination, temporary.c_str(), AT_SYMLINK_FOLLOW);
        linked = made == 0 ? 0 : errno;
    }
    int error = 0;
    if (linked == 0) {
        if (!NamesJudged(source, name, judged)) error = EAGAIN;
        if (error == 0) {
            Step(MoveStep::Linked, source, name);
            error = Win32::MoveEntryWhole(destination, temporary, destination, name);
        }
        // Gone with the rename, unless the move failed or name already named the file (the rename
        // then leaves both names).
        RemoveJudged(destination, temporary, judged, 0);
    } else {
        // Opened through the descriptor, so that it is the file judged (a regular file: no FIFO).
        const int input = ::open(descriptor.c_str(), O_RDONLY | O_CLOEXEC);
        if (input < 0) return errno;
        struct stat opened {};
        if (::fstat(input, &opened) != 0) error = errno;
        if (error == 0 && (!SameEntry(opened, judged) || !NamesJudged(source, name, judged))) error = EAGAIN;
        if (error == 0) error = Win32::WriteEntryCopy(destination, name, input);
        ::close(input);
    }
    if (error != 0 && removeRefused && Win32::LandingsRefused() != refusals)
        *removed = RemoveJudged(source, name, judged, 0) == 0;
    if (error != 0) return error;
    Step(MoveStep::Landed, source, name);
    return RemoveJudged(source, name, judged, 0);
}

// Moves the entry name of the open folder source into the open folder destination, reaching every
// entry by its name in its held folder and following no link. The entry is judged by what it is
// itself (opened without following a link) and only the entry judged moves: a file takes the place
// of what stands under its name (a link included, which is replaced, never written through) unless
// a folder stands there (EISDIR) or a file the player may not write (EACCES); a folder's entries move
// into the folder of its name, made where none stands, unless something else stands there (ENOTDIR:
// a link to a folder is not followed), and the emptied folder goes; a link or anything else in the
// source stays (ELOOP, EINVAL), and so does an entry whose name holds a control character, which no
// write makes in the game folder (EINVAL), and whatever has been swapped in under the entry's name
// since it was judged (EAGAIN). A process stopped at any point leaves every file under its own name, in
// the source or the destination or both (a following move takes it again). 0 when moved, else why
// it stays (an errno value), or -1 for a folder whose entries that stay were noted below it. With
// removeRefused, an entry refused where it lands (Win32::LandingJudgement: a file, or a folder to be
// made) is removed from source, a folder with all it holds, reached through the entry judged while its
// name still names it (*removed when it went); and so is a folder left empty once such entries went.
int MoveEntry(int source, int destination, const std::string& name, const std::string& below,
              std::vector<EntryNotMoved>* notMoved, bool removeRefused, bool* removed) {
    if (Win32::HoldsControlCharacter(name)) return EINVAL;
    const int entry = ::openat(source, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (entry < 0) return errno;
    struct stat judged {
    }, standing{};
    int stays = ::fstat(entry, &judged) == 0 ? 0 : errno;
    if (stays == 0) Step(MoveStep::Judged, source, name);
    const bool stands = ::fstatat(destination, name.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0;
    if (stays != 0 || !S_ISDIR(judged.st_mode)) {
        if (stays == 0 && !S_ISREG(judged.st_mode)) stays = S_ISLNK(judged.st_mode) ? ELOOP : EINVAL;
        if (stays == 0 && stands && S_ISDIR(standing.st_mode)) stays = EISDIR;
        if (stays == 0 && stands && S_ISREG(standing.st_mode) && Win32::IsWriteProtected(destination, name))
            stays = EACCES;
        if (stays == 0)
            stays = MoveJudgedFile(source, destination, name, entry, judged, removeRefused, removed);
        ::close(entry);
        return stays;
    }
    // The judged folder's entries, read through its own descriptor, go into the folder of its name.
    constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int from = ::openat(entry, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (from < 0) stays = errno;
    ::close(entry);
    if (stays == 0 && stands && !S_ISDIR(standing.st_mode)) stays = ENOTDIR;
    // A folder made is judged where it is made, as every file moved is (Win32::LandingJudgement).
    const std::uint64_t refusals = Win32::LandingsRefused();
    if (stays == 0 && !stands) stays = Win32::JudgeLanding(destination, name, Win32::LandingKind::Folder);
    if (stays != 0 && removeRefused && Win32::LandingsRefused() != refusals)
        *removed = RemoveEntriesOf(from) && RemoveJudged(source, name, judged, AT_REMOVEDIR) == 0;
    if (stays == 0 && !stands && ::mkdirat(destination, name.c_str(), 0777) != 0) stays = errno;
    const int to = stays == 0 ? ::openat(destination, name.c_str(), FolderFlags) : -1;
    if (stays == 0 && to < 0) stays = errno;
    if (stays == 0 && !MoveEntries(from, to, below + name + "/", notMoved, removeRefused)) stays = -1;
    // The emptied folder goes, and only it: what has been swapped in under its name stays, noted
    // (one that keeps entries the move leaves, such as hidden ones, stays unnoted).
    if (stays == 0 && RemoveJudged(source, name, judged, AT_REMOVEDIR) == EAGAIN) stays = EAGAIN;
    if (stays == -1 && removeRefused) RemoveJudged(source, name, judged, AT_REMOVEDIR);
    for (const int folder : {from, to})
        if (folder >= 0) ::close(folder);
    return stays;
}

// The move of MoveDirectoryTree between open folders; below is the path of source below the tree's
// own source, for the entries noted as not moved.
bool MoveEntries(int source, int destination, const std::string& below, std::vector<EntryNotMoved>* notMoved,
                 bool removeRefused) {
    bool whole = true;
    for (const std::string& name : EntryNames(source)) {
        bool removed = false;
        const int stays = MoveEntry(source, destination, name, below, notMoved, removeRefused, &removed);
        if (stays == 0) continue;
        if (notMoved == nullptr) return false;
        if (stays > 0) notMoved->push_back({below + name, stays, removed});
        whole = false;
    }
    return whole;
}

} // namespace

void SetProgramPath(std::string_view startPath) {
    if (startPath.empty()) {
        ProgramPath.clear();
        Win32::SetProgramFilePath(nullptr);
        return;
    }
    std::error_code error;
    fs::path path = fs::absolute(fs::path(std::string(startPath)), error);
    // The path is bytes; the program keeps its narrow text.
    ProgramPath = Win32::FileNameText(error ? std::string(startPath) : path.lexically_normal().string());
    // The platform's module file name answers with the same path.
    Win32::SetProgramFilePath(ProgramPath.c_str());
}

namespace {

// The path the program was started through, or the program file when none was recorded.
std::string ProgramFilePath() {
    if (!ProgramPath.empty()) return ProgramPath;
    std::error_code error;
    return Win32::FileNameText(fs::read_symlink("/proc/self/exe", error).string());
}

} // namespace

std::string GetProgramFolder() {
    const std::string path = ProgramFilePath();
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::u16string GetProgramFolderW() {
    return Utf8ToWideString(GetProgramFolder());
}

std::u16string GetProgramFileW() {
    // The name is asked for in a buffer that grows until the whole name fits.
    std::u16string module(260, u'\0');
    for (;;) {
        const Win32::DWORD length =
            Win32::GetModuleFileNameW(nullptr, module.data(), static_cast<Win32::DWORD>(module.size()));
        if (length < module.size()) {
            module.resize(length);
            return module;
        }
        module.resize(module.size() * 2);
    }
}

bool LockGameFolder(const std::string& folder) {
    UnlockGameFolder();
    const std::string hostFolder = folder.empty() ? std::string(".") : Win32::HostFilePath(folder);
    const int file = ::open(hostFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (file < 0) return true;
    if (::flock(file, LOCK_EX | LOCK_NB) == 0) {
        GameFolderLock = file;
        return true;
    }
    const bool held = errno == EWOULDBLOCK;
    ::close(file);
    return !held;
}

void UnlockGameFolder() {
    if (GameFolderLock >= 0) ::close(GameFolderLock);
    GameFolderLock = -1;
}

std::string FileErrorNote(int error) {
    return std::string("(") + TranslateUiText(u"ファイル読み込みエラー") + ": " + std::strerror(error) + ")";
}

std::string WriteErrorNote(int error) {
    return std::string("(") + TranslateUiText(u"書き込みエラー") + ": " + std::strerror(error) + ")";
}

std::string WriteFailureNote(FileWriteResult why) {
    return why == FileWriteResult::TooLong ? WriteErrorNote(ENAMETOOLONG) : std::string();
}

bool PathTooLong(const std::string& path) {
    struct stat info {};
    return stat(Win32::HostFilePath(path).c_str(), &info) != 0 && errno == ENAMETOOLONG;
}

namespace {

// True when the nearest entry that stands on hostPath (the path itself, else the nearest of its
// folders) is a link that leads nowhere: the file may well be meant to be there.
bool DanglingLinkOnPath(std::string hostPath) {
    while (!hostPath.empty()) {
        struct stat entry {};
        if (lstat(hostPath.c_str(), &entry) == 0) {
            struct stat target {};
            return S_ISLNK(entry.st_mode) && stat(hostPath.c_str(), &target) != 0;
        }
        const std::size_t slash = hostPath.find_last_of('/');
        if (slash == std::string::npos || slash == 0) return false;
        hostPath.resize(slash);
    }
    return false;
}

} // namespace

std::string UnreadableFileNote(const std::string& path) {
    std::string found = FindLooseFile(path);
    int error = 0;
    if (found.empty()) {
        // Something that is no file stands under the exact name (a folder named as the file, a
        // link that leads nowhere or in a loop), or the system cannot look (a path too long for
        // it, a folder it may not search). Only where nothing stands is the file missing.
        const std::string hostPath = Win32::HostFilePath(path);
        struct stat info {};
        if (stat(hostPath.c_str(), &info) != 0) {
            error = errno;
            if ((error == ENOENT || error == ENOTDIR) && !DanglingLinkOnPath(hostPath)) return {};
        } else {
            error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        }
    } else {
        const int file = Win32::OpenRegularFileForReading(found);
        char byte = 0;
        if (file < 0 || read(file, &byte, 1) < 0) error = errno;
        if (file >= 0) close(file);
        if (error == 0) return {};
    }
    return FileErrorNote(error);
}

std::string WithUnreadableFileNote(const std::string& line, const std::string& path) {
    const std::string note = UnreadableFileNote(path);
    if (note.empty()) return line;
    const std::size_t end = !line.empty() && line.back() == '\n' ? line.size() - 1 : line.size();
    return line.substr(0, end) + " " + note + line.substr(end);
}

long long FreeBytesInFolder(const std::string& folder, long long* blockBytes) {
    std::string path = Win32::HostFilePath(folder);
    struct statvfs info {};
    for (;;) {
        if (path.empty()) path = ".";
        if (statvfs(path.c_str(), &info) == 0) break;
        if (errno != ENOENT || path == "." || path == "/") return -1;
        // The parent: trailing separators and then the last name go.
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        const std::size_t slash = path.find_last_of('/');
        path = slash == std::string::npos ? std::string(".")
               : slash == 0               ? std::string("/")
                                          : path.substr(0, slash);
    }
    // No blocks at all: the file system counts none, and its free figure is no limit.
    if (info.f_blocks == 0) return -1;
    if (blockBytes != nullptr) *blockBytes = static_cast<long long>(info.f_frsize);
    return static_cast<long long>(info.f_bavail) * static_cast<long long>(info.f_frsize);
}

bool PathExists(const std::string& path, PathKind kind) {
    const Win32::DWORD attributes = Win32::GetFileAttributesA(path.c_str());
    if (attributes == Win32::INVALID_FILE_ATTRIBUTES) return false;
    const bool folder = (attributes & Win32::FILE_ATTRIBUTE_DIRECTORY) != 0;
    return kind == PathKind::Any || folder == (kind == PathKind::Folder);
}

std::string CreateDirectoryPath(std::string_view relativePath, std::string_view baseFolder) {
    std::string base(baseFolder);
    if (!base.empty()) Win32::SetCurrentDirectoryW(Utf8ToWideString(base).c_str());

    std::string path(relativePath);
    std::replace(path.begin(), path.end(), '\\', '/');
    path = ReplaceAllText(path, "..", "");
    std::string folder = ReplaceAllText(base, "//", "/");

    std::size_t start = 0;
    while (path.size() > 1) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) break;
        std::string segment = path.substr(start, slash - start);
        if (!segment.empty()) {
            if (!folder.empty() && folder.back() != '/') folder += '/';
            folder += segment + "/";
            // Through the platform layer, so that an existing folder is found whatever its case.
            Win32::CreateDirectoryW(Utf8ToWideString(folder).c_str(), nullptr);
        }
        start = slash + 1;
    }
    if (!base.empty()) Win32::SetCurrentDirectoryW(Utf8ToWideString(base).c_str());
    return path.substr(start);
}

bool MoveDirectoryTree(std::string_view source, std::string_view destination,
                       std::vector<EntryNotMoved>* notMoved, bool removeRefused) {
    if (source.empty() || destination.empty()) return false;
    std::string from = HostFolderPath(source);
    const std::string to = HostFolderPath(destination);
    if (EqualNoCase(from, to)) return false;
    // The source is the folder of its name, never a link's; the destination is held as a write's.
    from.pop_back();
    const int sourceFolder = ::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sourceFolder < 0) {
        // A source that stands but is no folder of its own (a link: ELOOP, as a link in it is noted)
        // moves nothing, and says so.
        int error = errno;
        struct stat standing {};
        if (::lstat(from.c_str(), &standing) == 0 && S_ISLNK(standing.st_mode)) error = ELOOP;
        if (error != ENOENT && notMoved != nullptr) notMoved->push_back({"", error});
        return false;
    }
    Win32::CreateDirectoryA(Win32::FileNameText(to).c_str(), nullptr);
    const int destinationFolder = Win32::OpenFolderForWrites(to);
    const int refused = destinationFolder < 0 ? errno : 0;
    struct stat sourceInfo {
    }, destinationInfo{};
    const bool apart =
        destinationFolder >= 0 && ::fstat(sourceFolder, &sourceInfo) == 0 &&
        ::fstat(destinationFolder, &destinationInfo) == 0 &&
        (sourceInfo.st_dev != destinationInfo.st_dev || sourceInfo.st_ino != destinationInfo.st_ino);
    const bool whole = apart && MoveEntries(sourceFolder, destinationFolder, "", notMoved, removeRefused);
    // A destination that cannot be held (one that leads out of the game folder) takes nothing.
    if (destinationFolder < 0 && notMoved != nullptr)
        for (const std::string& name : EntryNames(sourceFolder)) notMoved->push_back({name, refused});
    ::close(sourceFolder);
    if (destinationFolder >= 0) ::close(destinationFolder);
    return whole;
}

void SetMoveJudgedEntryHook(MoveJudgedEntryHook hook) {
    JudgedEntryHook = hook;
}

bool IsSafeRelativePath(std::string_view path, int strict) {
    // Absolute paths: a leading separator (a double one included) or a drive.
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return false;
    if (path.size() > 1 && path.find("..", 1) != std::string_view::npos) return false;
    if (path.find(':') != std::string_view::npos || path.find('%') != std::string_view::npos) return false;
    if (path.find(".\\") != std::string_view::npos || path.find("./") != std::string_view::npos) return false;
    if (strict > 0 &&
        (path.find("../") != std::string_view::npos || path.find("..\\") != std::string_view::npos))
        return false;
    // A ".." component climbs out of the folder: refuse it wherever it stands.
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

std::string FileNameOfText(std::string_view text) {
    // The markers first: a double-byte character's trail byte 0x5C, which expansion holds as a
    // backslash marker, is a backslash again before the name's bytes are read, so that it stays
    // inside its character (escaped with its lead byte) and never separates folders.
    const std::string name = Win32::WellFormedNameText(MarkersToEscapeText(std::string(text)));
    return ReplaceAllText(name, "\\\\", "\\");
}

bool IsBasicDataFilePath(std::string_view path) {
    std::string upper(path);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const bool inBasicData =
        upper.find("BASICDATA\\") != std::string::npos || upper.find("BASICDATA/") != std::string::npos;
    return inBasicData &&
           (upper.find(".DAT") != std::string::npos || upper.find(".PROJECT") != std::string::npos);
}

namespace {

std::string LowerCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A path in the forms the game's own files are compared in. Host is the path as the file layer
// opens it (Win32::HostFilePath), absolute, with "." and ".." parts and repeated separators removed;
// Named is Host with its ASCII letters folded, as the file layer finds a name without regard to case
// where its exact form is missing (two names that differ in case come to one file); Landing is Host
// with every link on it followed (FollowLinks), where the name lands; Resolved is Landing folded, so
// that a symbolic link to one of the game's own files, or a folder link that leads to one (or to where
// one would be made), is found as well.
// Names are compared by path and, where the file exists, by identity as well: neither alone is
// enough. A path names what is not there yet (a log before its first line, a temporary, a folder a
// write would make), which has no identity; a hard link has no path of its own that leads to the
// file it shares, and only its identity (device and inode, JudgeIdentity) gives it away.
struct PathForms {
    std::string Host;
    std::string Named;
    std::string Landing;
    std::string Resolved;
};

// Links followed on a path before it counts as a loop, as the system counts them.
constexpr int LinksFollowedAtMost = 40;

// The names of a path in order, without empty ones.
std::vector<std::string> NamesOfPath(std::string_view path) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at) names.emplace_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return names;
}

// An absolute host path with every symbolic link on it followed, also a link that leads where nothing
// stands yet (the place a write through it would make): its existing part resolved, the rest from the
// first missing name on taken as written, ".." as text. A loop of links leaves the path as it was.
std::string FollowLinks(const std::string& path) {
    std::vector<std::string> pending = NamesOfPath(path);
    std::reverse(pending.begin(), pending.end());
    std::string landing; // "" for the root
    bool missing = false;
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (name == ".") continue;
        if (name == "..") {
            landing.resize(landing.empty() ? 0 : landing.find_last_of('/'));
            continue;
        }
        const std::string next = landing + "/" + name;
        struct stat info {};
        missing = missing || ::lstat(next.c_str(), &info) != 0;
        if (missing || !S_ISLNK(info.st_mode)) {
            landing = next;
            continue;
        }
        std::error_code error;
        const std::string target = fs::read_symlink(next, error).string();
        if (error || ++links > LinksFollowedAtMost) return path;
        if (target.starts_with('/')) landing.clear();
        std::vector<std::string> names = NamesOfPath(target);
        pending.insert(pending.end(), names.rbegin(), names.rend());
    }
    return landing.empty() ? std::string("/") : landing;
}

PathForms FormsOfHostPath(const std::string& hostPath) {
    PathForms forms;
    forms.Host = Win32::AbsoluteHostPath(hostPath);
    forms.Named = LowerCase(forms.Host);
    forms.Landing = FollowLinks(forms.Host);
    forms.Resolved = LowerCase(forms.Landing);
    return forms;
}

// A name as the commands hand it to the file layer: a relative name below the game folder.
std::string GameFolderPathOf(std::string_view name) {
    std::string path(name);
    if (!IsAbsolutePath(path)) path = g_GameFolder + path;
    return path;
}

// The path that a name names here as the commands hand it to the file layer.
std::string HostPathOf(std::string_view name) {
    return Win32::HostFilePath(GameFolderPathOf(name));
}

// True when path lies inside folder (both in one form).
bool IsBelow(const std::string& path, const std::string& folder) {
    if (folder == "/") return path.size() > 1;
    return path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/';
}

std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// The game's own files and folders, in the forms of PathForms.
struct GameOwnPaths {
    std::vector<PathForms> Files; // the player, its settings file, the logs, the key files
    PathForms Game;
    bool HasData = false;
    PathForms Data;
    std::string Extension;       // of the data archives, folded
    bool WorkFolderFree = false; // the download writes: its work folder holds none of them
    bool DataFilesFree = false;  // the start's merge writes: the data folder's files are its to replace
    bool WorkFolderStands = false;
    struct stat WorkFolder {}; // the download work folder's identity, where it stands
};

GameOwnPaths CollectGameOwnPaths(GameFileWriter writer) {
    GameOwnPaths own;
    std::vector<std::string> files = {ProgramFilePath(), GetGameIniPath(), g_GameFolder + VaVor::LogFileName,
                                      g_GameFolder + ErrorLogFileName, g_GameFolder + DebugLogFileName};
    files.insert(files.end(), g_ArchiveKeyFiles.begin(), g_ArchiveKeyFiles.end());
    for (const std::string& file : files) own.Files.push_back(FormsOfHostPath(Win32::HostFilePath(file)));
    own.Game = FormsOfHostPath(Win32::HostFilePath(g_GameFolder));
    // Without a data folder (tools that read a game's data elsewhere) only the rules that need none
    // apply.
    own.HasData = !g_DataFolder.empty();
    if (own.HasData) {
        own.Data = FormsOfHostPath(HostPathOf(g_DataFolder));
        const std::string work =
            Win32::HostFilePath(own.Data.Host + "/" + std::string(DownloadWorkFolderName));
        own.WorkFolderStands = ::stat(work.c_str(), &own.WorkFolder) == 0 && S_ISDIR(own.WorkFolder.st_mode);
    }
    own.Extension = LowerCase(g_ArchiveExtension);
    own.WorkFolderFree = writer == GameFileWriter::Download || writer == GameFileWriter::WorkFolderMerge;
    own.DataFilesFree = writer == GameFileWriter::WorkFolderMerge;
    return own;
}

// Where a path stands among the game's own files, in one of its forms.
enum class OwnPlace {
    Other,
    OwnFile,     // one of the game's own files
    DataOwnFile, // one of the game's own files in the data folder: its archives, basic data and maps
    DataFolder,  // the data folder itself
    DataFile,    // another file of the data folder
    WorkFile,    // in the data folder's download work folder (or that folder)
};

OwnPlace PlaceOf(const std::string& path, const GameOwnPaths& own, std::string PathForms::*form) {
    for (const PathForms& file : own.Files)
        if (path == file.*form) return OwnPlace::OwnFile;
    const std::string& game = own.Game.*form;
    bool inData = false;
    if (own.HasData) {
        const std::string& data = own.Data.*form;
        if (path == data) return OwnPlace::DataFolder;
        const std::string work = data + "/" + LowerCase(std::string(DownloadWorkFolderName));
        if (path == work || IsBelow(path, work)) return OwnPlace::WorkFile;
        inData = IsBelow(path, data);
    }
    if (!own.Extension.empty() && path.ends_with(own.Extension) && (inData || ParentOf(path) == game))
        return inData ? OwnPlace::DataOwnFile : OwnPlace::OwnFile;
    if (!inData) return OwnPlace::Other;
    // The basic data and map files are the data folder's; the same names elsewhere are the game's.
    const std::string& data = own.Data.*form;
    const std::string inside = path.substr(data == "/" ? 1 : data.size() + 1);
    if (IsBasicDataFilePath(inside) || inside.ends_with(".mps")) return OwnPlace::DataOwnFile;
    return OwnPlace::DataFile;
}

// True for the name of a temporary file of one of the player's whole-file writes: a folder or file
// made in its place would stop the write of the file it stands for, or be removed as a leftover.
bool IsOwnTemporaryName(std::string_view name) {
    return Win32::IsTemporaryName(name) || IsZipExtractionName(name);
}

GameFileName VerdictOf(OwnPlace place, GameFileUse use, const GameOwnPaths& own) {
    // The merge of the download's work folder brings the download's updates of the data folder's files.
    if (place == OwnPlace::DataOwnFile && own.DataFilesFree) place = OwnPlace::DataFile;
    switch (place) {
    case OwnPlace::OwnFile:
    case OwnPlace::DataOwnFile:
        return GameFileName::GameOwn;
    case OwnPlace::DataFolder:
        return use == GameFileUse::Delete       ? GameFileName::InDataFolder
               : use == GameFileUse::MakeFolder ? GameFileName::Free
                                                : GameFileName::GameOwn;
    case OwnPlace::DataFile:
        return use == GameFileUse::Delete     ? GameFileName::InDataFolder
               : use == GameFileUse::SetAside ? GameFileName::GameOwn
                                              : GameFileName::Free;
    case OwnPlace::WorkFile:
        if (use == GameFileUse::Delete) return GameFileName::InDataFolder;
        if (own.WorkFolderFree) return GameFileName::Free;
        return use == GameFileUse::SetAside ? GameFileName::GameOwn : GameFileName::DownloadWork;
    case OwnPlace::Other:
        break;
    }
    return GameFileName::Free;
}

// Of two verdicts of the own-file rules, the one that refuses more: one of the game's own files
// before a file of the data folder.
GameFileName Stronger(GameFileName a, GameFileName b) {
    const auto rank = [](GameFileName verdict) {
        return verdict == GameFileName::GameOwn || verdict == GameFileName::Temporary ? 3
               : verdict == GameFileName::DownloadWork                                ? 2
               : verdict == GameFileName::InDataFolder                                ? 1
                                                                                      : 0;
    };
    return rank(b) > rank(a) ? b : a;
}

// A folder by its identity (device and inode).
using FolderIdentity = std::pair<dev_t, ino_t>;

// The folders of the data folder (itself and the download work folder included) by identity, with
// every path each has there; defined with the index of identities (GameFileIdentities).
std::map<FolderIdentity, std::vector<std::string>> DataFoldersByIdentity(const GameOwnPaths& own);

// An existing folder that holds the place a path lands: its path, identity, and whether it is the root
// of a mount (or may be one, where the system cannot tell).
struct FolderOnWay {
    std::string Path;
    FolderIdentity Identity;
    bool MountRoot = false;
};

// The existing folders on the way of an absolute path with its links followed, the path itself
// included where it is one, nearest first, up to the root.
std::vector<FolderOnWay> FoldersOnWay(const std::string& landing) {
    std::vector<FolderOnWay> way;
    for (std::string folder = landing;; folder = ParentOf(folder)) {
        struct statx info {};
        if (::statx(AT_FDCWD, folder.c_str(), 0, STATX_TYPE | STATX_INO, &info) == 0 &&
            S_ISDIR(info.stx_mode)) {
            const bool told = (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
            way.push_back({folder,
                           {makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino},
                           !told || (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0});
        }
        if (folder == "/") return way;
    }
}

// The paths in the data folder of the place a path lands, told by the identity of the folders that
// hold it: where one of them is the download work folder, or the data folder or one of its folders
// reached by a path of its own (a bind mount of it), the place's paths below that folder's paths;
// none where no folder on the way is one. The data folder's folders are looked up only where a mount
// other than those that hold the data folder lies on the way: without one, no other path leads into
// it; the work folder, known to the own paths, always.
std::vector<std::string> DataPathsByIdentity(const PathForms& path, const GameOwnPaths& own) {
    if (!own.HasData) return {};
    const std::vector<FolderOnWay> way = FoldersOnWay(path.Landing);
    const bool otherMount = std::any_of(way.begin(), way.end(), [&](const FolderOnWay& folder) {
        return folder.MountRoot && folder.Path != own.Data.Landing && !IsBelow(own.Data.Landing, folder.Path);
    });
    const std::map<FolderIdentity, std::vector<std::string>> dataFolders =
        otherMount ? DataFoldersByIdentity(own) : std::map<FolderIdentity, std::vector<std::string>>{};
    for (const FolderOnWay& folder : way) {
        const std::string rest = path.Landing.substr(folder.Path == "/" ? 0 : folder.Path.size());
        std::vector<std::string> paths;
        if (own.WorkFolderStands &&
            folder.Identity == FolderIdentity{own.WorkFolder.st_dev, own.WorkFolder.st_ino})
            paths.push_back(own.Data.Host + "/" + std::string(DownloadWorkFolderName) + rest);
        if (const auto found = dataFolders.find(folder.Identity); found != dataFolders.end())
            for (const std::string& inData : found->second) paths.push_back(inData + rest);
        if (!paths.empty()) return paths;
    }
    return {};
}

// The own-file rules for a path in both its forms, the place it lands judged by identity as well.
GameFileName JudgePath(const PathForms& path, const GameOwnPaths& own, GameFileUse use) {
    if (IsOwnTemporaryName(std::string_view(path.Host).substr(path.Host.find_last_of('/') + 1)))
        return GameFileName::Temporary;
    const OwnPlace landing = PlaceOf(path.Resolved, own, &PathForms::Resolved);
    GameFileName verdict = Stronger(VerdictOf(PlaceOf(path.Named, own, &PathForms::Named), use, own),
                                    VerdictOf(landing, use, own));
    if (landing == OwnPlace::Other || landing == OwnPlace::DataFile)
        for (const std::string& inData : DataPathsByIdentity(path, own))
            verdict =
                Stronger(verdict, VerdictOf(PlaceOf(LowerCase(inData), own, &PathForms::Named), use, own));
    return verdict;
}

// The files a hard link is told by: every regular file of the data folder and the archives at the
// game folder's root, by identity (device and inode), with their host paths. Each folder is read
// once and its listing kept while the folder stands as it was (a name made, removed or renamed in a
// folder sets its times of modification and of change to the clock's); a folder changed since, or
// whose times both lie so near the moments from its read until now that a change in the same tick
// of the clock would not show, is read again.
class IdentityIndex {
public:
    // The other names that the file of the identity has among those files.
    std::vector<std::string> NamesOf(const struct stat& file, const GameOwnPaths& own) {
        std::lock_guard guard(mutex_);
        Refresh(own);
        std::vector<std::string> names;
        for (const auto& [path, listing] : listings_)
            for (const Entry& entry : listing.Files)
                if (entry.Device == file.st_dev && entry.Inode == file.st_ino) names.push_back(entry.Path);
        return names;
    }

    // The data folder's folders (itself included) by identity, with their paths.
    std::map<FolderIdentity, std::vector<std::string>> DataFolders(const GameOwnPaths& own) {
        std::lock_guard guard(mutex_);
        Refresh(own);
        std::map<FolderIdentity, std::vector<std::string>> folders;
        for (const auto& [path, listing] : listings_)
            if (listing.Read.Exists && (path == data_ || IsBelow(path, data_)))
                folders[{listing.Read.Device, listing.Read.Inode}].push_back(path);
        return folders;
    }

    std::uint64_t Reads() {
        std::lock_guard guard(mutex_);
        return reads_;
    }

private:
    // A folder as it stood: its identity and times of modification and of change, or missing.
    struct Stamp {
        bool Exists = false;
        dev_t Device = 0;
        ino_t Inode = 0;
        timespec Modified{};
        timespec Changed{};
        bool operator==(const Stamp& other) const {
            const auto same = [](const timespec& a, const timespec& b) {
                return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
            };
            return Exists == other.Exists && Device == other.Device && Inode == other.Inode &&
                   same(Modified, other.Modified) && same(Changed, other.Changed);
        }
    };
    struct Entry {
        dev_t Device;
        ino_t Inode;
        std::string Path;
    };
    struct Listing {
        Stamp Read;
        time_t ReadAt = 0; // the clock's time of the read
        std::vector<Entry> Files;
        std::vector<std::string> Folders;
    };

    static Stamp StampOf(const std::string& path) {
        Stamp stamp;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return stamp;
        stamp = {true, info.st_dev, info.st_ino, info.st_mtim, info.st_ctim};
        return stamp;
    }

    // A folder changed less than this before it is read, or this near the clock's time now, may
    // change again in the same tick of a coarse clock unseen.
    static constexpr time_t SettleSeconds = 2;

    // Whether any change of the folder from its read until now would show in its stamp: a change
    // sets both its times to the clock's, so one of them that lay well before the read, or lies well
    // ahead of now (a zip file's times, a clock set back), would differ. Bounded whatever the times:
    // a time ahead passes out of the window as the clock goes on.
    static bool ChangeWouldShow(const Listing& listing, time_t now) {
        const auto clear = [&](const timespec& time) {
            return time.tv_sec + SettleSeconds < listing.ReadAt || time.tv_sec > now + SettleSeconds;
        };
        return clear(listing.Read.Modified) || clear(listing.Read.Changed);
    }

    // Reads a folder: its regular files (only those with the extension, when one is given) and,
    // when its folders are wanted, its folders (never a link to one).
    Listing Read(const std::string& folder, const Stamp& stamp, const std::string& extension, bool folders) {
        ++reads_;
        Listing listing;
        listing.Read = stamp;
        listing.ReadAt = std::time(nullptr);
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const std::string path = it->path().string();
            struct stat info {};
            if (::lstat(path.c_str(), &info) != 0) continue;
            if (S_ISDIR(info.st_mode) && folders) {
                listing.Folders.push_back(path);
            } else if (S_ISREG(info.st_mode) &&
                       (extension.empty() ||
                        LowerCase(it->path().filename().string()).ends_with(extension))) {
                listing.Files.push_back({info.st_dev, info.st_ino, path});
            }
        }
        return listing;
    }

    // Every folder's listing as it stands: the root's archives and the whole data folder.
    void Refresh(const GameOwnPaths& own) {
        const std::string data = own.HasData ? own.Data.Host : std::string();
        if (game_ != own.Game.Host || data_ != data || extension_ != own.Extension) {
            listings_.clear();
            game_ = own.Game.Host;
            data_ = data;
            extension_ = own.Extension;
        }
        std::map<std::string, Listing> current;
        const time_t now = std::time(nullptr);
        const auto keep = [&](const std::string& folder, const std::string& extension, bool folders) {
            const Stamp stamp = StampOf(folder);
            const auto it = listings_.find(folder);
            if (it != listings_.end() && it->second.Read == stamp && ChangeWouldShow(it->second, now))
                return &current.emplace(folder, std::move(it->second)).first->second;
            return &current.emplace(folder, Read(folder, stamp, extension, folders)).first->second;
        };
        if (!extension_.empty() && game_ != data_) keep(game_, extension_, false);
        std::vector<std::string> pending;
        if (!data_.empty()) pending.push_back(data_);
        while (!pending.empty()) {
            const std::string folder = std::move(pending.back());
            pending.pop_back();
            if (current.contains(folder)) continue;
            const Listing* listing = keep(folder, {}, true);
            pending.insert(pending.end(), listing->Folders.begin(), listing->Folders.end());
        }
        listings_ = std::move(current);
    }

    std::mutex mutex_;
    std::string game_, data_, extension_;
    std::map<std::string, Listing> listings_;
    std::uint64_t reads_ = 0;
};

IdentityIndex& GameFileIdentities() {
    static IdentityIndex& index = *new IdentityIndex;
    return index;
}

std::map<FolderIdentity, std::vector<std::string>> DataFoldersByIdentity(const GameOwnPaths& own) {
    return GameFileIdentities().DataFolders(own);
}

// The own-file rules for an existing file by its identity (device and inode), which no path gives
// for a hard link: a file that is one of the game's named own files, or that has further names (a
// hard link) of which one, in the data folder or among the game folder's archives, is judged one of
// the game's own. A name elsewhere cannot be one: the game's own files are known by their places.
GameFileName JudgeIdentity(const struct stat& file, const GameOwnPaths& own, GameFileUse use) {
    for (const PathForms& named : own.Files) {
        struct stat info {};
        if (::stat(named.Host.c_str(), &info) == 0 && SameEntry(info, file)) return GameFileName::GameOwn;
    }
    if (file.st_nlink < 2) return GameFileName::Free;
    GameFileName verdict = GameFileName::Free;
    for (const std::string& name : GameFileIdentities().NamesOf(file, own))
        verdict = Stronger(verdict, JudgePath(FormsOfHostPath(name), own, use));
    return verdict;
}

// The folders that a write at the host path (absolute, normal) makes on its way: from the first
// one that is missing to the path's parent.
std::vector<std::string> MissingFoldersOf(const std::string& host) {
    std::vector<std::string> missing;
    for (std::size_t slash = host.find('/', 1); slash != std::string::npos;
         slash = host.find('/', slash + 1)) {
        const std::string folder = host.substr(0, slash);
        struct stat info {};
        if (missing.empty() && ::lstat(folder.c_str(), &info) == 0) continue;
        missing.push_back(folder);
    }
    return missing;
}

// True for a name written as a folder's: ending with a separator, "." or "..".
bool IsWrittenAsFolder(std::string_view name) {
    const std::size_t separator = name.find_last_of("/\\");
    const std::string_view last = separator == std::string_view::npos ? name : name.substr(separator + 1);
    return last.empty() || last == "." || last == "..";
}

// The judgement of JudgeGameFileName for a path as it names the file here, against the game's own paths
// (CollectGameOwnPaths of the writer); writtenAsFolder: its name was written as a folder's.
GameFileName JudgeHostPath(const std::string& hostPath, GameFileUse use, const GameOwnPaths& own,
                           bool writtenAsFolder) {
    const PathForms path = FormsOfHostPath(hostPath);
    if (path.Named == own.Game.Named) return GameFileName::NoName;
    struct stat info {};
    const bool exists = ::stat(path.Host.c_str(), &info) == 0;
    const bool folder = exists && S_ISDIR(info.st_mode);
    if (use == GameFileUse::MakeFolder && folder) return GameFileName::Free;
    GameFileName verdict = JudgePath(path, own, use);
    if (exists && S_ISREG(info.st_mode)) verdict = Stronger(verdict, JudgeIdentity(info, own, use));
    if (verdict != GameFileName::Free) return verdict;
    for (const std::string& missing : MissingFoldersOf(path.Host)) {
        const GameFileName made = JudgePath(FormsOfHostPath(missing), own, GameFileUse::MakeFolder);
        if (made != GameFileName::Free)
            return made == GameFileName::Temporary || made == GameFileName::DownloadWork
                       ? made
                       : GameFileName::GameOwn;
    }
    if (use != GameFileUse::MakeFolder && (folder || writtenAsFolder)) return GameFileName::Folder;
    return GameFileName::Free;
}

} // namespace

GameFileName JudgeGameFileName(std::string_view name, GameFileUse use, GameFileWriter writer) {
    // The file layer takes a name up to its first NUL: it would open another file than the one judged.
    if (name.find('\0') != std::string_view::npos) return GameFileName::HoldsNul;
    // Nothing can be made under a name the system refuses.
    if (Win32::HoldsRefusedNameCharacter(GameFolderPathOf(name))) return GameFileName::HoldsControl;
    return JudgeHostPath(HostPathOf(name), use, CollectGameOwnPaths(writer), IsWrittenAsFolder(name));
}

namespace {

// The judge of the places where writes land, of the use and writer given: a file or folder that
// JudgeHostPath refuses is refused (EACCES), the verdict kept in *first (the first refused); ownPlace
// (its form of LowerCase, or empty) is free. The game's own paths are collected for each place, or with
// collectOnce at the first place only, for every place after it.
Win32::LandingJudgement::Judge JudgeOfLandings(GameFileUse use, GameFileWriter writer, std::string ownPlace,
                                               GameFileName* first, bool collectOnce) {
    auto collected = std::make_shared<std::optional<GameOwnPaths>>();
    return [=](const std::string& hostPath, Win32::LandingKind kind) {
        if (!ownPlace.empty() && LowerCase(hostPath) == ownPlace) return 0;
        if (!collectOnce || !collected->has_value()) *collected = CollectGameOwnPaths(writer);
        const GameFileUse made = kind == Win32::LandingKind::Folder ? GameFileUse::MakeFolder : use;
        const GameFileName verdict = JudgeHostPath(hostPath, made, **collected, false);
        // A folder in a file's place fails the write by itself, with the write's own reason.
        if (verdict == GameFileName::Free || verdict == GameFileName::Folder) return 0;
        if (*first == GameFileName::Free) *first = verdict;
        return EACCES;
    };
}

// The place of a file named as the file layer takes it, as a write of it lands without following a
// link in its own place: its folder with every link followed, and its name there; folded.
std::string OwnPlaceOf(std::string_view name) {
    const std::string host = Win32::AbsoluteHostPath(HostPathOf(name));
    const std::string folder = FollowLinks(ParentOf(host));
    const std::string entry = host.substr(host.find_last_of('/') + 1);
    return LowerCase(folder == "/" ? "/" + entry : folder + "/" + entry);
}

} // namespace

GameFileName WriteJudgedWhereItLands(GameFileUse use, const std::function<void()>& write,
                                     GameFileWriter writer, bool ownPlacesFixed) {
    GameFileName refused = GameFileName::Free;
    const Win32::LandingJudgement judgement(JudgeOfLandings(use, writer, {}, &refused, ownPlacesFixed));
    write();
    return refused;
}

GameFileName WritePlayersOwn(const std::function<void()>& write, std::string_view ownFile,
                             GameFileWriter writer) {
    GameFileName first = GameFileName::Free;
    const Win32::OwnWrites own;
    const Win32::LandingJudgement judgement(JudgeOfLandings(
        GameFileUse::Write, writer, ownFile.empty() ? std::string() : OwnPlaceOf(ownFile), &first, true));
    write();
    return first;
}

std::string GameOwnPlacesNow() {
    const GameOwnPaths own = CollectGameOwnPaths(GameFileWriter::Command);
    std::string places;
    for (const PathForms& file : own.Files) places += file.Host + '\0' + file.Landing + '\0';
    // A folder's identity too: one mounted in its place leads elsewhere by the same path. A file's path
    // alone: one replaced under its name (a log written anew) leads nowhere else.
    for (const PathForms* folder : {&own.Game, own.HasData ? &own.Data : nullptr}) {
        if (folder == nullptr) continue;
        struct stat info {};
        const bool stands = ::stat(folder->Host.c_str(), &info) == 0;
        places += folder->Host + '\0' + folder->Landing + '\0' +
                  (stands ? std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) : "-") + '\0';
    }
    return places;
}

bool IsGameOwnFile(std::string_view path, GameFileUse use) {
    const GameFileName verdict = JudgeGameFileName(path, use);
    return verdict == GameFileName::GameOwn || verdict == GameFileName::Temporary;
}

std::uint64_t GameFileIdentityFolderReads() {
    return GameFileIdentities().Reads();
}

std::string GameOwnFileRefusal() {
    return TranslateUiText(
        u"【ファイル操作】ゲームのデータファイル、プレイヤー本体とGame.iniは書き換えられません。");
}

std::string GameFileNameRefusal(GameFileName verdict) {
    switch (verdict) {
    case GameFileName::GameOwn:
        return GameOwnFileRefusal();
    case GameFileName::HoldsNul:
        return TranslateUiText(u"【ファイル操作】ファイル名にNUL文字が含まれているため使えません。");
    case GameFileName::HoldsControl:
        return TranslateUiText(u"【ファイル操作】ファイル名に制御文字が含まれているため使えません。");
    case GameFileName::NoName:
        return TranslateUiText(u"【ファイル操作】ファイル名が空か、ゲームフォルダそのものを指しています。");
    case GameFileName::Folder:
        return TranslateUiText(u"【ファイル操作】ファイルの名前ではなく、フォルダの名前が指定されています。");
    case GameFileName::Temporary:
        return TranslateUiText(
            u"【ファイル操作】プレイヤーがファイルの書き込みに使う一時ファイルの名前のため使えません。");
    case GameFileName::DownloadWork:
        return TranslateUiText(
            u"【ファイル操作】ダウンロードの作業フォルダにはダウンロードのほかは書き込めません。");
    case GameFileName::Free:
    case GameFileName::InDataFolder:
        break;
    }
    return {};
}

FileWriteResult WriteFailure(int error) {
    if (error == ENAMETOOLONG) return FileWriteResult::TooLong;
    return error == ENOSPC || error == EDQUOT || error == EFBIG ? FileWriteResult::DiskFull
                                                                : FileWriteResult::Failed;
}

FileWriteResult ReplaceFileWholeWith(const std::string& path, const std::function<bool(int file)>& fill) {
    return ReplaceFileWholeWith(path, fill, {});
}

FileWriteResult ReplaceFileWholeWith(const std::string& pathText, const std::function<bool(int file)>& fill,
                                     const std::function<int(const Win32::WriteFolder& place)>& prepare) {
    const std::string path = Win32::HostFilePath(pathText);
    if (path.empty()) return FileWriteResult::Failed;
    // The folder judged is the folder written: its entries are reached by name, never through a link.
    const Win32::WriteFolder place(path, true);
    if (place.Target() == Win32::WriteTarget::FolderOutside) return FileWriteResult::LeavesGameFolder;
    if (place.Folder() < 0) return WriteFailure(place.Error());
    if (prepare) {
        if (const int refused = prepare(place); refused != 0) return WriteFailure(refused);
    }
    Win32::WholeEntryOptions options;
    options.KeepMode = true;
    const int error = Win32::WriteFileWhole(place, fill, options);
    return error == 0 ? FileWriteResult::Written : WriteFailure(error);
}

FileWriteResult ReplaceFileWhole(const std::string& path, std::string_view bytes) {
    return ReplaceFileWholeWith(
        path, [bytes](int file) { return Win32::WriteAllBytes(file, bytes.data(), bytes.size()); });
}

bool WriteTextModeFile(std::string_view text, const std::string& path, FileWriteResult* why) {
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 16);
    std::size_t from = 0;
    for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', from)) {
        bytes.append(text.substr(from, end - from)).append("\r\n");
        from = end + 1;
    }
    bytes.append(text.substr(from));
    const FileWriteResult result = ReplaceFileWhole(path, bytes);
    if (why != nullptr) *why = result;
    return result == FileWriteResult::Written;
}

FileWriteResult PlatformWriteFailure(const std::string& path) {
    const Win32::DWORD error = Win32::GetLastError();
    if (Win32::JudgeWriteTarget(Win32::HostFilePath(path)) == Win32::WriteTarget::FolderOutside)
        return FileWriteResult::LeavesGameFolder;
    // The platform's error names a path it could not follow; the system tells whether for its length.
    if (PathTooLong(path)) return FileWriteResult::TooLong;
    return error == Win32::ERROR_DISK_FULL ? FileWriteResult::DiskFull : FileWriteResult::Failed;
}

std::string WriteFailureReason(FileWriteResult why, const std::string& name) {
    switch (why) {
    case FileWriteResult::DiskFull:
        return FormatWithText(TranslateUiText(u"ハードディスク容量が足りませんでした: %s"), name);
    case FileWriteResult::LeavesGameFolder:
        return FormatWithText(TranslateUiText(u"ゲームフォルダの外へのリンクがあります: %s"), name);
    case FileWriteResult::TooLong:
        return name + " " + WriteFailureNote(why);
    default:
        return {};
    }
}

void ReportFileNotWritten(FileWriteResult why, const std::string& name, const std::string& line1,
                          const std::string& line2, const std::string& line3) {
    const std::string reason = WriteFailureReason(why, name);
    ReportUnmissableDataError(1, line1, reason.empty() ? line2 : reason, line3);
}

void ShowTextFileNotWritten(const std::string& path, FileWriteResult why, const std::string& line) {
    std::string message = FormatWithText(
        TranslateUiText(u"%sに書き込めませんでした。\r\nアクセス権限などをご確認下さい。"), path);
    if (const std::string reason = line.empty() ? WriteFailureReason(why, path) : line; !reason.empty())
        message += "\r\n" + reason;
    Win32::MessageBoxW(nullptr, Utf8ToWideString(message).c_str(), TranslateUiTextW(u"書き込みエラー"),
                       Win32::MB_OK);
}

bool WriteTextFile(std::string_view text, const std::string& path) {
    FileWriteResult written = FileWriteResult::Written;
    if (WriteTextModeFile(text, path, &written)) return true;
    ShowTextFileNotWritten(path, written);
    return false;
}

bool SetClipboardText(std::string_view text) {
    if (text.empty()) return false;
    if (!Win32::OpenClipboard(nullptr)) return false;
    std::u16string wide = Utf8ToWideString(text);
    std::size_t bytes = text.size() * 4 + 4;
    Win32::HGLOBAL memory = Win32::GlobalAlloc(Win32::GMEM_FIXED, bytes);
    if (!memory) {
        Win32::CloseClipboard();
        return false;
    }
    void* target = Win32::GlobalLock(memory);
    std::memset(target, 0, bytes);
    std::memcpy(target, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    Win32::GlobalUnlock(memory);
    Win32::EmptyClipboard();
    if (!Win32::SetClipboardData(Win32::CF_UNICODETEXT, memory)) Win32::GlobalFree(memory);
    Win32::CloseClipboard();
    return true;
}

std::u16string GetClipboardTextW() {
    std::u16string text;
    if (!Win32::IsClipboardFormatAvailable(Win32::CF_UNICODETEXT)) return text;
    if (!Win32::OpenClipboard(nullptr)) return text;
    Win32::HANDLE data = Win32::GetClipboardData(Win32::CF_UNICODETEXT);
    if (data) {
        auto* units = static_cast<const char16_t*>(Win32::GlobalLock(data));
        std::size_t limit = Win32::GlobalSize(data) / sizeof(char16_t);
        if (units) {
            std::size_t n = 0;
            while (n < limit && units[n]) ++n;
            text.assign(units, n);
        }
        Win32::GlobalUnlock(data);
    }
    Win32::CloseClipboard();
    return text;
}

std::int32_t ConvertChipNumber(std::int32_t number) {
    // The sum wraps as a 32-bit sum for the largest numbers (2,147,483,624 and up turn negative).
    if (number >= 8) return static_cast<std::int32_t>(static_cast<std::uint32_t>(number) + 24u);
    if (number >= 0) return number;
    if (number >= -34 && number <= -11) return -3 - number;
    ReportDataError(1, TranslateUiText(u"チップ番号変換に失敗しました、開発者に連絡してください"),
                    FormatWithNumber(TranslateUiText(u"変換しようとしたチップ番号 [%d]"), number),
                    FormatDataEventLocation());
    return 0;
}

bool IsLowerHexDigits(std::string_view digits, std::size_t count) {
    return digits.size() == count && std::all_of(digits.begin(), digits.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool IsZipStamp(std::string_view digits) {
    return IsLowerHexDigits(digits, 16);
}

bool IsZipJournalName(std::string_view name) {
    return name.starts_with(ZipJournalPrefix) && IsZipStamp(name.substr(ZipJournalPrefix.size()));
}

bool IsZipExtractionName(std::string_view name) {
    if (IsZipJournalName(name)) return true;
    if (name.starts_with(ZipStagePrefix) && IsZipStamp(name.substr(ZipStagePrefix.size()))) return true;
    for (const std::string_view prefix : {ZipStagePrefix, ZipKeptPrefix}) {
        if (!name.starts_with(prefix)) continue;
        const std::string_view rest = name.substr(prefix.size());
        const std::string_view number =
            rest.size() > 17 && rest[16] == '-' ? rest.substr(17) : std::string_view();
        return IsZipStamp(rest.substr(0, 16)) && !number.empty() && number.size() <= 20 &&
               std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    return false;
}
