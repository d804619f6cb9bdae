// Folder search (FindFirstFile, FindNextFile): the entries of a folder that match a pattern with
// wildcards, without regard to ASCII case and else by their reading in code page 932, listed once,
// in an order without regard to case.
#include "platform/win32/Win32FilesInternal.h"
#include "platform/win32/Win32Objects.h"
#include "platform/win32/Win32Text.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Win32 {

using namespace detail;

namespace {

// '*' any run, '?' one unit; ASCII case is ignored.
bool MatchWildcard(std::u16string_view pattern, std::u16string_view name) {
    // Greedy match with one fallback point: the latest '*' is retried one unit longer after each
    // mismatch. For "*ab" on "aab", the star first takes nothing, 'a' matches and 'b' fails on the
    // second 'a'; the star then takes one unit and "ab" fits the rest.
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
            // Earlier stars need no retry: whatever a longer run of theirs could reach, the latest
            // star can reach as well.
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
    // "*.*" finds "Makefile" here: the whole pattern wants a dot, but without its last two units
    // it is "*".
    return pattern.size() >= 2 && pattern.ends_with(u".*") &&
           MatchWildcard(pattern.substr(0, pattern.size() - 2), name);
}

struct FoundEntry {
    // Holds the entry's bytes as readdir gave them; they become narrow or wide text only when a
    // record is filled, so one search can serve both the A and W calls.
    std::string Name; // UTF-8
    DWORD Attributes;
    std::uint64_t Size;
    FILETIME Creation, Access, Write;
};

// A finished listing and a position in it. Entries is filled before the handle is registered and
// not changed afterwards, so later changes in the folder don't show in a running search.
struct FindObject final : KernelObject {
    static constexpr ObjectKind KindOf = ObjectKind::FindSearch;
    FindObject() : KernelObject(KindOf) {}
    std::vector<FoundEntry> Entries;
    std::mutex Mutex;
    std::size_t Next = 0; // guarded by Mutex
};

// Bytes are compared unsigned, so those beyond ASCII sort after it. Names equal but for case, such
// as "A" and "a", fall to the exact comparison, which keeps the order independent of readdir's.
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
    // strncpy writes no terminator when the name fills the whole count.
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
    // A size of 5 GiB, 0x140000000, gives 1 in the high half and 0x40000000 in the low.
    data->nFileSizeHigh = static_cast<DWORD>(entry.Size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(entry.Size);
    CopyFoundName(entry.Name, data->cFileName);
}

// Does all the folder work at once: splits the pattern, resolves the folder, matches, reads the
// attributes and sorts. FindNext then only steps through the result.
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
    // An empty folder, from a refused name, fails this test too and ends as a path not found.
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
    // One direct match is enough to leave the code-page readings out altogether.
    if (matches.empty()) {
        for (const std::string& name : names) {
            const std::u16string reading = ReadAsCodePage932(name);
            // The reading is empty for a name that is all ASCII or does not decode, and an empty
            // text would match a pattern such as "*".
            if (!reading.empty() && MatchFindPattern(widePattern, reading)) matches.push_back(name);
        }
    }
    auto search = std::make_shared<FindObject>();
    // A folder found by component lookup comes back without its trailing separator, one that
    // exists as written keeps it.
    if (!folder.ends_with('/')) folder += '/';
    for (std::string& name : matches) {
        struct stat info {};
        if (::stat((folder + name).c_str(), &info) != 0) continue; // a dangling link is not listed
        FoundEntry found;
        found.Name = std::move(name);
        found.Attributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
        // Read-only means that nobody has a write bit: mode 0444 is, 0644 is not. It replaces the
        // normal attribute instead of joining it.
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
    // Tested after the stat calls, since matches may all have been dangling links.
    if (search->Entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::sort(search->Entries.begin(), search->Entries.end(),
              [](const FoundEntry& a, const FoundEntry& b) { return LessNoCase(a.Name, b.Name); });
    FillFindData(search->Entries[0], data);
    // Entry 0 has just been handed out.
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
    // Threads sharing a handle each get a different entry. At the end Next stays put, so further
    // calls fail the same way.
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
    // Checked before the conversion reads the pattern; FindFirst would only see the converted
    // text, which is never null.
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

} // namespace Win32
