// Names and paths of the file stand-ins. Narrow paths are UTF-8, the bytes of names that are not
// UTF-8 escaped in them (Win32Text.h); both '\' and '/' separate folders, but inside the game folder's
// own path, which is the system's; when a path does not exist as written, each of its components is
// looked up without regard to ASCII case, as Windows file systems match names, and then by the
// reading of the folder's names in code page 932. A name of the game folder with a control
// character names nothing. The errors of the system are told as Windows errors here too.
#include "platform/win32/Win32FileNames.h"
#include "platform/win32/Win32FilesInternal.h"
#include "platform/win32/Win32Objects.h"
#include "platform/win32/Win32Text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Win32 {

using namespace detail;

namespace {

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

// More folders than any path the system takes can hold: a walk up from a folder stops there.
constexpr int MaxFolderDepth = 4096;

// A byte the system refuses in a name: a control character, 0x01 to 0x1F.
bool IsControlByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x01 && byte <= 0x1F;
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

std::string ParentOf(const std::string& path) {
    std::size_t separator = path.find_last_of('/');
    if (separator == std::string::npos) return ".";
    if (separator == 0) return "/";
    return path.substr(0, separator);
}

} // namespace

namespace detail {

bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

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

bool NamesWithControlByteIn(int folder, std::string_view name) {
    if (std::none_of(name.begin(), name.end(), IsControlByte)) return false;
    const GameFolderTexts texts = CurrentGameFolderTexts();
    struct stat game {};
    if (texts.Written.empty() || ::stat(TextToHostName(texts.Written).c_str(), &game) != 0) return false;
    // Up by "..", each folder compared with the game folder, until the root, its own parent.
    int current = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    bool inside = false;
    for (int depth = 0; current >= 0 && !inside && depth < MaxFolderDepth; ++depth) {
        struct stat here {
        }, up{};
        if (::fstat(current, &here) != 0) break;
        inside = here.st_dev == game.st_dev && here.st_ino == game.st_ino;
        const int parent = inside ? -1 : ::openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(current);
        current = parent;
        if (current >= 0 &&
            (::fstat(current, &up) != 0 || (up.st_dev == here.st_dev && up.st_ino == here.st_ino))) {
            ::close(current);
            current = -1;
        }
    }
    if (current >= 0) ::close(current);
    return inside;
}

std::string ResolvePath(LPCSTR windowsPath) {
    std::string path = LookUpPath(windowsPath);
    return NamesWithControlByte(path) ? std::string() : path;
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

} // namespace detail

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

std::string FileNameText(std::string_view bytes) {
    return HostNameToText(bytes);
}

std::string FileNameBytes(std::string_view text) {
    return TextToHostName(text);
}

bool HoldsControlCharacter(std::string_view name) {
    return std::any_of(name.begin(), name.end(), IsControlByte);
}

bool HoldsRefusedNameCharacter(std::string_view path) {
    if (!HoldsControlCharacter(path)) return false;
    return NamesWithControlByte(LookUpPath(std::string(path).c_str()));
}

std::string HostFilePath(std::string_view path) {
    return path.empty() ? std::string() : ResolvePath(std::string(path).c_str());
}

std::string AbsoluteHostPath(std::string_view hostPath) {
    return LexicalAbsolutePath(std::string(hostPath));
}

} // namespace Win32
