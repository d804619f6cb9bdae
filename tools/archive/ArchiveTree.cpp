#include "archive/ArchiveTree.h"

#include "files/NewFile.h"
#include "platform/win32/Win32FileGuard.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;
using namespace VaVor;

namespace ArchiveTree {

namespace {

// Bytes of text in format up to its first zero unit.
std::size_t UnitLength(const std::string& text, CHAR_FORMAT format) {
    const std::size_t unit = static_cast<std::size_t>(std::max(GetEncodingUnitSize(format), 1));
    std::size_t length = 0;
    while (length + unit <= text.size() &&
           std::any_of(text.begin() + static_cast<std::ptrdiff_t>(length),
                       text.begin() + static_cast<std::ptrdiff_t>(length + unit),
                       [](char c) { return c != 0; }))
        length += unit;
    return length;
}

// A name as UTF-8, or nullopt when it has no form there.
std::optional<std::string> NameAsUtf8(const ARCHIVE_STATE* state, const ARCHIVE_FILE_ENTRY& entry) {
    const std::uint8_t* upper;
    const std::uint8_t* written;
    int words;
    if (GetArchiveEntryName(state, &entry, &upper, &written, &words) != 0) return std::nullopt;
    const int length = GetArchiveEntryNameLength(state, written, words);
    std::string utf8;
    if (!ConvertName(std::string(reinterpret_cast<const char*>(written), static_cast<std::size_t>(length)),
                     state->NameFormat, CHAR_FORMAT_UTF8, &utf8))
        return std::nullopt;
    return utf8;
}

bool WalkFolder(ARCHIVE_STATE* state, std::uint64_t directoryOffset, const std::string& prefix, int depth,
                const MemberVisit& visit) {
    ARCHIVE_DIRECTORY directory;
    if (ReadArchiveDirectory(state, directoryOffset, &directory) != 0) return false;
    for (std::uint64_t i = 0; i < directory.Count; ++i) {
        MEMBER member;
        member.Depth = depth;
        member.EntryOffset = directory.FirstEntryOffset + i * ArchiveFileEntrySize;
        member.DirectoryOffset = directoryOffset;
        if (ReadArchiveFileEntry(state, member.EntryOffset, &member.Entry) != 0) return false;
        const std::optional<std::string> name = NameAsUtf8(state, member.Entry);
        const std::string shown = name ? *name : "?";
        member.Path = prefix.empty() ? shown : prefix + "/" + shown;
        member.Directory = (member.Entry.Attributes & ArchiveAttributeDirectory) != 0;
        if (!visit(member, name)) return false;
        if (member.Directory && !WalkFolder(state, member.Entry.DataOffset, member.Path, depth + 1, visit))
            return false;
    }
    return true;
}

// A byte of a control character: below 0x20 (the zero included), and 0x7F.
bool IsControlByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// The longest name of one file or folder on the file systems of this system.
constexpr std::size_t NameMaxBytes = NAME_MAX;

// The folders open along the walk: entry k is the folder that holds the members of depth k (the
// output folder first). A member is made inside its parent by its one name, so that no path is
// looked up again from the output folder for every member.
class OpenFolders {
public:
    explicit OpenFolders(EXTRACT_COUNTS* counts) : counts_(counts) {}
    OpenFolders(const OpenFolders&) = delete;
    OpenFolders& operator=(const OpenFolders&) = delete;
    ~OpenFolders() {
        while (!open_.empty()) Close();
    }

    // Makes the output folder when missing and opens it: false with *error set to errno's value of
    // the reason (why it could not be made, when it is missing).
    bool OpenOutput(const std::string& folder, int* error) {
        std::error_code made;
        fs::create_directories(folder, made);
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        Count();
        if (fd < 0) {
            *error = errno == ENOENT && made ? made.value() : errno;
            return false;
        }
        Push(fd);
        return true;
    }

    // The open folder that holds members of this depth (deeper folders are closed); -1 when the
    // walk skipped a level, which a sound archive cannot make it do.
    int HolderOf(int depth) {
        while (static_cast<int>(open_.size()) > depth + 1) Close();
        return static_cast<int>(open_.size()) == depth + 1 ? open_.back() : -1;
    }

    void Push(int fd) {
        open_.push_back(fd);
        cleaned_.push_back(false);
    }

    // Calls that look up one name inside an open folder.
    int MakeFolderAt(int folder, const char* name) {
        Count();
        return mkdirat(folder, name, 0777);
    }
    int OpenAt(int folder, const char* name, int flags) {
        Count();
        return openat(folder, name, flags | O_NOFOLLOW | O_CLOEXEC, 0666);
    }
    bool IsLinkAt(int folder, const char* name) {
        Count();
        struct stat info {};
        return fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
    }
    // Writes the file in the innermost open folder as a tool's output (ToolFiles::WriteNewFileAt);
    // the first write there removes what killed writes left in it.
    bool WriteNewFileAt(const std::string& name, const ToolFiles::ContentWriter& write,
                        std::string* failure) {
        const int folder = open_.back();
        if (!cleaned_.back()) {
            Count();
            Win32::RemoveTemporaryLeftovers(folder);
            cleaned_.back() = true;
        }
        return ToolFiles::WriteNewFileAt(folder, name, write, failure,
                                         counts_ != nullptr ? &counts_->NameLookups : nullptr);
    }

private:
    void Count() {
        if (counts_ != nullptr) ++counts_->NameLookups;
    }
    void Close() {
        close(open_.back());
        open_.pop_back();
        cleaned_.pop_back();
    }

    EXTRACT_COUNTS* counts_;
    std::vector<int> open_;
    std::vector<bool> cleaned_; // whether the leftovers of each were removed
};

// Every open folder of a deep archive stays open while its members are written: the process may
// keep as many files open as its hard limit allows.
void AllowOpenFilesUpToTheHardLimit() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void ReportLeadsOut(const MEMBER& member) {
    std::fprintf(stderr, "zolk-archive: refusing %s, which leads out of the output folder\n",
                 member.Path.c_str());
}

// Writes the member's bytes into the file open in out; false when the member cannot be read (errno
// 0) or written (errno set).
bool CopyMember(ARCHIVE_FILE_STREAM* stream, int out, std::vector<std::uint8_t>& buffer) {
    std::uint64_t copied = 0;
    for (;;) {
        const std::size_t got = ArchiveStreamRead(stream, buffer.data(), buffer.size());
        if (got == 0) break;
        if (!Win32::WriteAllBytes(out, buffer.data(), got)) return false;
        copied += got;
    }
    // A read that fails ends the stream before the member's end: a member cut short is no copy.
    if (copied == stream->Entry.Size) return true;
    errno = 0;
    return false;
}

} // namespace

bool ConvertName(const std::string& text, CHAR_FORMAT from, CHAR_FORMAT to, std::string* out) {
    auto once = [](const std::string& source, CHAR_FORMAT f, CHAR_FORMAT t, std::string* result) {
        const std::string terminated = source + std::string(4, '\0');
        const int needed = ConvertTextEncoding(terminated.data(), -1, f, nullptr, 0, t);
        if (needed <= 0) return false;
        std::string buffer(static_cast<std::size_t>(needed) + 4, '\0');
        if (ConvertTextEncoding(terminated.data(), -1, f, buffer.data(), needed, t) <= 0) return false;
        buffer.resize(UnitLength(buffer, t));
        *result = buffer;
        return true;
    };
    if (text.empty()) {
        out->clear();
        return true;
    }
    std::string converted, back;
    // A conversion that loses characters does not come back unchanged.
    if (!once(text, from, to, &converted) || !once(converted, to, from, &back) || back != text) return false;
    *out = converted;
    return true;
}

bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos &&
           std::none_of(name.begin(), name.end(), [](char c) { return IsControlByte(c); });
}

std::string Escaped(const std::string& text, bool nonAscii) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsControlByte(c) || (nonAscii && byte >= 0x80)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

bool WalkArchive(ARCHIVE_STATE* state, const MemberVisit& visit) {
    return WalkFolder(state, 0, "", 0, visit);
}

bool ExtractArchive(ARCHIVE_STATE* state, const std::string& outputFolder, EXTRACT_COUNTS* counts) {
    AllowOpenFilesUpToTheHardLimit();
    OpenFolders folders(counts);
    int outputError = 0;
    if (!folders.OpenOutput(outputFolder, &outputError)) {
        std::fprintf(stderr, "zolk-archive: cannot make %s: %s\n", outputFolder.c_str(),
                     std::strerror(outputError));
        return false;
    }
    std::vector<std::uint8_t> buffer(1 << 20);
    return WalkArchive(state, [&](const MEMBER& member, const std::optional<std::string>& name) {
        if (!name) {
            std::fprintf(stderr, "zolk-archive: a name of the archive cannot be converted\n");
            return false;
        }
        // Each name is one plain component, made inside its parent's open folder without following
        // a link (made before, or in the output folder already): nothing leaves the output folder.
        if (!IsPlainName(*name)) {
            std::fprintf(stderr, "zolk-archive: refusing the name \"%s\"\n", Escaped(*name).c_str());
            return false;
        }
        if (name->size() > NameMaxBytes) {
            std::fprintf(
                stderr,
                "zolk-archive: refusing the name \"%s\": %zu bytes, longer than the %zu bytes a file "
                "name can hold\n",
                name->c_str(), name->size(), NameMaxBytes);
            return false;
        }
        const int holder = folders.HolderOf(member.Depth);
        if (holder < 0) {
            std::fprintf(stderr, "zolk-archive: the archive's tables are damaged at %s\n",
                         member.Path.c_str());
            return false;
        }
        const char* shortName = name->c_str();
        if (member.Directory) {
            const bool made = folders.MakeFolderAt(holder, shortName) == 0 || errno == EEXIST;
            const int madeError = errno;
            // O_DIRECTORY fails on anything else before it is opened: a FIFO there cannot block.
            const int fd = made ? folders.OpenAt(holder, shortName, O_RDONLY | O_DIRECTORY) : -1;
            const int openError = errno;
            if (fd < 0) {
                if (folders.IsLinkAt(holder, shortName)) {
                    ReportLeadsOut(member);
                } else if (made && openError == ENOTDIR) {
                    std::fprintf(stderr, "zolk-archive: refusing %s: a file stands in its place\n",
                                 member.Path.c_str());
                } else {
                    std::fprintf(stderr, "zolk-archive: cannot make %s: %s\n", member.Path.c_str(),
                                 std::strerror(made ? openError : madeError));
                }
                return false;
            }
            folders.Push(fd);
            return true;
        }
        // The member is written as a tool's output: a new file that takes the place of what stands
        // under its name (never opened: a FIFO would block, a hard link would take the bytes
        // elsewhere, a link would lead them anywhere), a character device written to as a stream;
        // a folder or another special file there is refused.
        ARCHIVE_FILE_STREAM stream;
        if (ArchiveStreamOpenEntry(&stream, state, member.EntryOffset, member.DirectoryOffset, 0) != 0) {
            std::fprintf(stderr, "zolk-archive: the member %s is damaged\n", member.Path.c_str());
            return false;
        }
        std::string failure;
        const bool written = folders.WriteNewFileAt(
            *name, [&](int out) { return CopyMember(&stream, out, buffer); }, &failure);
        ArchiveStreamClose(&stream);
        if (!written) {
            if (failure == ToolFiles::FolderInPlace || failure == ToolFiles::SpecialInPlace)
                std::fprintf(stderr, "zolk-archive: refusing %s: %s\n", member.Path.c_str(), failure.c_str());
            else
                std::fprintf(stderr, "zolk-archive: cannot write %s: %s\n", member.Path.c_str(),
                             failure.c_str());
        }
        return written;
    });
}

} // namespace ArchiveTree
