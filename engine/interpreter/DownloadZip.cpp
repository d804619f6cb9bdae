// Extraction of a downloaded zip file into a folder of the game, over minizip. The entry list is
// checked in full before anything is written, so that an archive with a name that leaves the
// folder or replaces one of the game's own files, an entry below a folder that leads out of the game
// folder, or more content than the disk can take, writes nothing at all.

#include "interpreter/Download.h"

#include "core/RunValues.h"
#include "data/FileUtilities.h"
#include "data/TextEncoding.h"

#include "platform/win32/Win32.h"
#include "platform/win32/Win32FileGuard.h"
#include "platform/win32/Win32FileNames.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

std::uint64_t g_ZipExtractLimit = std::uint64_t{4} << 30;

namespace {

constexpr std::size_t ZipNameLimit = 512;
constexpr std::size_t ZipChunkSize = 81920;
constexpr unsigned long ZipUtf8NameFlag = 0x800;
// Space that must stay free on the destination's disk after the extraction, so that the game can
// still write its saves, its settings file and its logs, and the system keeps working.
constexpr std::uint64_t ZipFreeSpaceMargin = std::uint64_t{64} << 20;

// The code page the conversions use for a locale (the game's texts default to Shift-JIS).
int NameCodePage(const char* locale) {
    const int codePage = LocaleCodePage(locale != nullptr ? locale : "");
    switch (codePage) {
    case 932:
    case 936:
    case 949:
    case 950:
    case 1252:
        return codePage;
    default:
        return 932;
    }
}

bool IsLeadByte(int codePage, unsigned char byte) {
    switch (codePage) {
    case 932:
        return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 936:
    case 949:
    case 950:
        return byte >= 0x81 && byte <= 0xFE;
    default:
        return false;
    }
}

struct ZipEntryName {
    std::string Path; // UTF-8, "/" separated
    bool IsFolder = false;
    std::uint64_t DeclaredSize = 0; // the size the archive states for the content
};

// A name that stays inside the destination folder: relative, without a ".." part, a drive or a
// stream (":"), and not empty.
bool StaysInside(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find(':') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

// The current entry's name; false for an entry that cannot be read or whose name is refused.
bool ReadEntryName(unzFile zip, const char* locale, int codePage, ZipEntryName& entry) {
    unz_file_info64 info{};
    char name[ZipNameLimit + 1] = {};
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    if (info.size_filename == 0 || info.size_filename > ZipNameLimit) return false;
    name[info.size_filename] = '\0';
    if (std::strlen(name) != info.size_filename) return false; // a zero byte inside the name

    std::string raw(name, info.size_filename);
    for (char& c : raw) {
        if (c == '/') c = '\\';
    }
    const bool utf8 = (info.flag & ZipUtf8NameFlag) != 0;
    const auto beforeLast = static_cast<unsigned char>(raw.size() >= 2 ? raw[raw.size() - 2] : 0);
    entry.IsFolder = raw.size() >= 2 && raw.back() == '\\' && (utf8 || !IsLeadByte(codePage, beforeLast));

    std::string path = utf8 ? raw : LocaleBytesToUtf8String(locale, raw);
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    if (!StaysInside(path)) return false;
    entry.Path = std::move(path);
    entry.DeclaredSize = info.uncompressed_size;
    return true;
}

// minizip's opening of the archive: a stream over a duplicate of the open file whose descriptor
// opaque carries, never the file of a name, so that the archive read is the file judged.
voidpf OpenZipDescriptor(voidpf opaque, const void*, int) {
    const int file = ::fcntl(static_cast<int>(reinterpret_cast<std::intptr_t>(opaque)), F_DUPFD_CLOEXEC, 0);
    if (file < 0) return nullptr;
    FILE* stream = ::fdopen(file, "rb");
    if (stream == nullptr) ::close(file);
    return stream;
}

// Opens the zip archive of the open file for reading from its start: null when it is none.
unzFile OpenZip(int file) {
    if (::lseek(file, 0, SEEK_SET) != 0) return nullptr;
    zlib_filefunc64_def functions{};
    fill_fopen64_filefunc(&functions);
    functions.zopen64_file = &OpenZipDescriptor;
    functions.opaque = reinterpret_cast<voidpf>(static_cast<std::intptr_t>(file));
    return unzOpen2_64("", &functions);
}

// Walks every entry; visit(entry) false stops the walk with false.
template <class Visit> bool ForEachEntry(unzFile zip, const char* locale, Visit visit) {
    const int codePage = NameCodePage(locale);
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) return false;
    if (global.number_entry == 0) return true;
    int status = unzGoToFirstFile(zip);
    while (status == UNZ_OK) {
        ZipEntryName entry;
        if (!ReadEntryName(zip, locale, codePage, entry) || !visit(entry)) return false;
        status = unzGoToNextFile(zip);
    }
    return status == UNZ_END_OF_LIST_OF_FILE;
}

// True when the content the entries declare fits the limit and the destination's free space with
// its margin (each file rounded up to whole blocks). An unknown free space counts as unbounded.
bool DeclaredContentFits(const std::vector<std::uint64_t>& sizes, const std::string& destinationFolder) {
    long long block = 0;
    const long long available = FreeBytesInFolder(destinationFolder, &block);
    const std::uint64_t blockBytes = block > 0 ? static_cast<std::uint64_t>(block) : 1;
    const std::uint64_t room = available < 0 ? UINT64_MAX : static_cast<std::uint64_t>(available);
    if (room < ZipFreeSpaceMargin) return false;
    std::uint64_t content = 0, onDisk = ZipFreeSpaceMargin;
    for (const std::uint64_t size : sizes) {
        if (size > g_ZipExtractLimit - content) return false;
        content += size;
        const std::uint64_t blocks = size / blockBytes + (size % blockBytes != 0 ? 1 : 0);
        if (blocks > (room - onDisk) / blockBytes) return false;
        onDisk += blocks * blockBytes;
    }
    return true;
}

// Makes the missing folders of an entry's path (CreatePathFolders): Written, or why one could not be
// made (PlatformWriteFailure: a folder on the path that leads out of the game folder, ...).
FileWriteResult MakeEntryFolders(const std::string& path) {
    Win32::SetLastError(Win32::ERROR_SUCCESS);
    return CreatePathFolders(path) ? FileWriteResult::Written : PlatformWriteFailure(path);
}

// Copies the current entry into path, whole (ReplaceFileWholeWith), its folders made first; false
// when it cannot be read or written, gives more than its declared size or fails its check, and then
// the file that stood at path is left as it was. Why goes into stop: Damaged when the entry could
// not be read whole, else NotWritten.
bool ExtractEntry(unzFile zip, const std::string& path, std::uint64_t declaredSize, std::uint64_t& extracted,
                  std::vector<char>& chunk, ZipExtractionStop& stop) {
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
        stop.Damaged = true;
        return false;
    }
    bool closed = false;
    FileWriteResult written = MakeEntryFolders(path);
    if (written == FileWriteResult::Written) {
        written = ReplaceFileWholeWith(path, [&](int file) {
            std::uint64_t entryBytes = 0;
            for (;;) {
                const int count = unzReadCurrentFile(zip, chunk.data(), static_cast<unsigned>(chunk.size()));
                if (count == 0) break;
                if (count > 0) {
                    extracted += static_cast<std::uint64_t>(count);
                    entryBytes += static_cast<std::uint64_t>(count);
                }
                if (count < 0 || extracted > g_ZipExtractLimit || entryBytes > declaredSize) {
                    stop.Damaged = true;
                    return false;
                }
                if (!Win32::WriteAllBytes(file, chunk.data(), static_cast<std::size_t>(count))) return false;
            }
            // Closing the entry checks its CRC: a damaged entry replaces nothing.
            closed = true;
            stop.Damaged = unzCloseCurrentFile(zip) != UNZ_OK;
            return !stop.Damaged;
        });
    }
    if (!closed) unzCloseCurrentFile(zip);
    if (!stop.Damaged) stop.NotWritten = written;
    return written == FileWriteResult::Written;
}

} // namespace

bool CreatePathFolders(const std::string& path) {
    // Paths are UTF-8 here: no byte of a multi-byte character is a separator.
    for (std::size_t k = 1; k < path.size(); ++k) {
        if (path[k] != '\\' && path[k] != '/') continue;
        const std::string folder = path.substr(0, k);
        if (!PathExists(folder) && !Win32::CreateDirectoryA(folder.c_str(), nullptr)) return false;
    }
    return true;
}

namespace {

// A refused file's path as the report names it: with "/" alone below the game folder, as the game
// folder's other paths are; the game folder's own path is the system's, a backslash in it a part of
// a name.
std::string RefusedFileName(const std::string& path) {
    const std::size_t kept = path.starts_with(g_GameFolder) ? g_GameFolder.size() : 0;
    std::string below = ReplaceAllText(path.substr(kept), "\\", "/");
    // The separators after the game folder's own are one with it.
    if (kept > 0 && g_GameFolder.ends_with('/'))
        below.erase(0, std::min(below.find_first_not_of('/'), below.size()));
    return path.substr(0, kept) + ReplaceAllText(below, "//", "/");
}

} // namespace

bool ExtractZipFile(const std::string& zipPath, const std::string& destinationFolder, const char* nameLocale,
                    ZipExtractionStop* stop, int zipFile) {
    // Opened once: a FIFO or a folder under the name is refused, never waited on.
    const int opened = zipFile >= 0 ? -1 : Win32::OpenRegularFileForReading(Win32::HostFilePath(zipPath));
    unzFile zip = zipFile >= 0 || opened >= 0 ? OpenZip(zipFile >= 0 ? zipFile : opened) : nullptr;
    if (opened >= 0) ::close(opened);
    if (zip == nullptr) return false;
    const char* locale = nameLocale != nullptr ? nameLocale : GetDataLocaleName();
    ZipExtractionStop stopped;

    std::vector<std::uint64_t> declaredSizes;
    std::string path;
    bool ok = ForEachEntry(zip, locale, [&](const ZipEntryName& entry) {
        path = destinationFolder + entry.Path;
        stopped.Refusal = JudgeGameFileName(
            path, entry.IsFolder ? GameFileUse::MakeFolder : GameFileUse::Write, GameFileWriter::Download);
        // Nothing can be made below a folder that leads out of the game folder.
        if (stopped.Refusal == GameFileName::Free &&
            Win32::JudgeWriteTarget(Win32::HostFilePath(path)) == Win32::WriteTarget::FolderOutside)
            stopped.NotWritten = FileWriteResult::LeavesGameFolder;
        if (!entry.IsFolder) declaredSizes.push_back(entry.DeclaredSize);
        return stopped.Refusal == GameFileName::Free && stopped.NotWritten == FileWriteResult::Written;
    });
    ok = ok && DeclaredContentFits(declaredSizes, destinationFolder);
    std::uint64_t extracted = 0;
    std::vector<char> chunk(ZipChunkSize);
    if (ok) {
        // Every file and folder is judged again where it lands: a folder of an entry may have become a
        // link since the first pass judged its name.
        const GameFileName landing = WriteJudgedWhereItLands(
            GameFileUse::Write,
            [&] {
                ok = ForEachEntry(zip, locale, [&](const ZipEntryName& entry) {
                    path = destinationFolder + entry.Path;
                    if (!entry.IsFolder)
                        return ExtractEntry(zip, path, entry.DeclaredSize, extracted, chunk, stopped);
                    stopped.NotWritten = MakeEntryFolders(path);
                    return stopped.NotWritten == FileWriteResult::Written;
                });
            },
            GameFileWriter::Download);
        if (landing != GameFileName::Free) stopped = {{}, landing};
    }
    unzClose(zip);
    const bool said = stopped.Refusal != GameFileName::Free ||
                      stopped.NotWritten != FileWriteResult::Written || stopped.Damaged;
    if (stop != nullptr && !ok && said) {
        *stop = stopped;
        stop->File = RefusedFileName(path);
    }
    return ok;
}
