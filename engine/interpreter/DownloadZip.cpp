// Extraction of a downloaded zip file into a folder of the game, over minizip. The entry list is
// checked in full before anything is written, so that an archive with a name that leaves the
// folder or replaces one of the game's own files, an entry below a folder that leads out of the game
// folder, or more content than the disk can take, writes nothing at all.

#include "interpreter/Download.h"
#include "interpreter/DownloadZipJournal.h"
#include "interpreter/DownloadZipStage.h"

#include "core/RunValues.h"
#include "data/FileUtilities.h"
#include "data/TextEncoding.h"

#include "platform/win32/Win32.h"
#include "platform/win32/Win32FileGuard.h"
#include "platform/win32/Win32FileNames.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

std::uint64_t g_ZipExtractLimit = std::uint64_t{4} << 30;
std::size_t g_ZipEntryLimit = ZipJournalEntryLimit;
std::uint64_t g_ZipFreeSpaceMargin = std::uint64_t{64} << 20;
std::size_t g_DownloadHeldFolderLimit = 128;

namespace {

constexpr std::size_t ZipNameLimit = 512;
// A name past the limit is named in its refusal by this much of its beginning and "...", so that the
// error line stays readable.
constexpr std::size_t RefusedNameShownBytes = 64;
constexpr std::size_t ZipChunkSize = 81920;
constexpr unsigned long ZipUtf8NameFlag = 0x800;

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
    std::uint32_t Crc = 0;          // its content's CRC-32, as the archive states it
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

// An entry's name (its bytes, "/" or "\" separated) as a path: UTF-8, "/" separated.
std::string PathOfName(const std::string& raw, bool utf8, const char* locale) {
    std::string path = utf8 ? raw : LocaleBytesToUtf8String(locale, raw);
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

// The current entry's name: None, or why the archive is refused for it (an entry that cannot be
// read, an empty name or one with a zero byte: Unreadable). entry.Path names the entry for a refusal
// of its name (one past the limit by its beginning).
ZipRefusal ReadEntryName(unzFile zip, const char* locale, int codePage, ZipEntryName& entry) {
    unz_file_info64 info{};
    char name[ZipNameLimit + 1] = {};
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
        return ZipRefusal::Unreadable;
    const bool utf8 = (info.flag & ZipUtf8NameFlag) != 0;
    if (info.size_filename > ZipNameLimit) {
        // Named by its beginning, read whole so that no character is split.
        std::string whole(info.size_filename, '\0');
        if (unzGetCurrentFileInfo64(zip, nullptr, whole.data(), static_cast<uLong>(whole.size()), nullptr, 0,
                                    nullptr, 0) != UNZ_OK)
            return ZipRefusal::Unreadable;
        entry.Path = CutUtf8Text(PathOfName(whole, utf8, locale), RefusedNameShownBytes) + "...";
        return ZipRefusal::NameTooLong;
    }
    if (info.size_filename == 0) return ZipRefusal::Unreadable;
    name[info.size_filename] = '\0';
    if (std::strlen(name) != info.size_filename) return ZipRefusal::Unreadable; // a zero byte inside

    std::string raw(name, info.size_filename);
    for (char& c : raw) {
        if (c == '/') c = '\\';
    }
    const auto beforeLast = static_cast<unsigned char>(raw.size() >= 2 ? raw[raw.size() - 2] : 0);
    entry.IsFolder = raw.size() >= 2 && raw.back() == '\\' && (utf8 || !IsLeadByte(codePage, beforeLast));
    entry.Path = PathOfName(raw, utf8, locale);
    entry.DeclaredSize = info.uncompressed_size;
    entry.Crc = static_cast<std::uint32_t>(info.crc);
    return StaysInside(entry.Path) ? ZipRefusal::None : ZipRefusal::NameLeadsOut;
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

// True when the open file is a zip archive of no entries: the end of a central directory that lists
// none, and its comment, alone. minizip cannot open it: it takes an end record found at the file's
// start for none found.
bool IsEmptyZip(int file) {
    constexpr std::size_t EndRecordSize = 22;
    unsigned char end[EndRecordSize];
    struct stat info {};
    if (::pread(file, end, sizeof end, 0) != static_cast<ssize_t>(sizeof end) || ::fstat(file, &info) != 0)
        return false;
    const auto field = [&](std::size_t at, std::size_t bytes) {
        std::uint32_t value = 0;
        for (std::size_t k = bytes; k-- > 0;) value = value << 8 | end[at + k];
        return value;
    };
    return field(0, 4) == 0x06054b50 && field(8, 2) == 0 && field(10, 2) == 0 && field(12, 4) == 0 &&
           static_cast<std::uint64_t>(info.st_size) == EndRecordSize + field(20, 2);
}

// The cancel mark of an extraction, looked at where it may stop (ZipExtractionStepHook).
class CancelMark {
public:
    explicit CancelMark(const std::atomic<bool>* mark) : mark_(mark) {}
    // True when the extraction stops here; stop then says so.
    bool StopsAt(const ZipExtractionStep& step, ZipExtractionStop& stop) const {
        ReachZipExtractionStep(step);
        if (mark_ == nullptr || !mark_->load()) return false;
        stop.Cancelled = true;
        return true;
    }

private:
    const std::atomic<bool>* mark_;
};

// Walks every entry, looking at the cancel mark before each (Judging or Writing); visit(entry, index) false
// stops the walk with false. An entry list that cannot be read whole, an entry whose name is refused,
// or the mark, stops it with false too, and stop says why (Refused, Cancelled) and, for a name, which
// (File).
template <class Visit>
bool ForEachEntry(unzFile zip, const char* locale, ZipStep pass, const CancelMark& cancel,
                  ZipExtractionStop& stop, Visit visit) {
    const int codePage = NameCodePage(locale);
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
        stop.Refused = ZipRefusal::Unreadable;
        return false;
    }
    if (global.number_entry == 0) return true;
    if (global.number_entry > std::min(g_ZipEntryLimit, ZipJournalEntryLimit)) {
        stop.Refused = ZipRefusal::TooLarge;
        return false;
    }
    int status = unzGoToFirstFile(zip);
    for (std::size_t index = 0; status == UNZ_OK; ++index) {
        if (cancel.StopsAt({pass, index, 0}, stop)) return false;
        ZipEntryName entry;
        stop.Refused = ReadEntryName(zip, locale, codePage, entry);
        if (stop.Refused != ZipRefusal::None) {
            if (stop.Refused != ZipRefusal::Unreadable) stop.File = entry.Path;
            return false;
        }
        if (!visit(entry, index)) return false;
        status = unzGoToNextFile(zip);
    }
    if (status == UNZ_END_OF_LIST_OF_FILE) return true;
    stop.Refused = ZipRefusal::Unreadable;
    return false;
}

// None when the content the entries declare fits the limit (else TooLarge) and the destination's free
// space with its margin, each file rounded up to whole blocks (else NoRoom). An unknown free space
// counts as unbounded.
ZipRefusal DeclaredContentFits(const std::vector<std::uint64_t>& sizes,
                               const std::string& destinationFolder) {
    long long block = 0;
    const long long available = FreeBytesInFolder(destinationFolder, &block);
    const std::uint64_t blockBytes = block > 0 ? static_cast<std::uint64_t>(block) : 1;
    const std::uint64_t room = available < 0 ? UINT64_MAX : static_cast<std::uint64_t>(available);
    if (room < g_ZipFreeSpaceMargin) return ZipRefusal::NoRoom;
    std::uint64_t content = 0, onDisk = g_ZipFreeSpaceMargin;
    for (const std::uint64_t size : sizes) {
        if (size > g_ZipExtractLimit - content) return ZipRefusal::TooLarge;
        content += size;
        const std::uint64_t blocks = size / blockBytes + (size % blockBytes != 0 ? 1 : 0);
        if (blocks > (room - onDisk) / blockBytes) return ZipRefusal::NoRoom;
        onDisk += blocks * blockBytes;
    }
    return ZipRefusal::None;
}

// Starts the writing of a large entry's content to the disk as it is written, a window at a time, and
// waits for the window before the last, so that the flush at its end (and a quit while it flushes)
// waits for two windows at the most, on a slow disk as on a fast one. A file system that starts no
// writing so (FUSE) leaves it all to the flush.
class WriteBehind {
public:
    explicit WriteBehind(int file) : file_(file) {}
    void Wrote(std::size_t bytes) {
        written_ += static_cast<off_t>(bytes);
        if (written_ - window_ < Window) return;
        ::sync_file_range(file_, window_, written_ - window_, SYNC_FILE_RANGE_WRITE);
        if (window_ > previous_)
            ::sync_file_range(file_, previous_, window_ - previous_,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                  SYNC_FILE_RANGE_WAIT_AFTER);
        previous_ = window_;
        window_ = written_;
    }

private:
    static constexpr off_t Window = off_t{4} << 20;
    int file_;
    off_t written_ = 0, window_ = 0, previous_ = 0;
};

// Copies the current entry (the index-th of the archive, fileIndex-th of its files) into its stage
// beside path, whole (ZipStage::Stage), its folders made first; false when it cannot be read or
// written, gives other than its declared size or fails its check, or the cancel mark is set before one
// of its chunks. Why goes into stop: Cancelled, Damaged when the entry could not be read whole, else
// NotWritten.
bool ExtractEntry(unzFile zip, const std::string& path, std::size_t index, std::size_t fileIndex,
                  const ZipEntryName& entry, std::uint64_t& extracted, std::vector<char>& chunk,
                  ZipExtractionStop& stop, ZipStage& stage, const CancelMark& cancel) {
    const std::uint64_t declaredSize = entry.DeclaredSize;
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
        stop.Damaged = true;
        return false;
    }
    bool closed = false;
    FileWriteResult written = stage.MakeFolders(path, &stop.FolderNotMade);
    if (written == FileWriteResult::Written) {
        // Its content is checked against the CRC-32 the archive states as it is closed: the staged file's
        // is that one.
        written = stage.Stage(
            fileIndex, entry.Crc,
            [&](int file) {
                WriteBehind behind(file);
                std::uint64_t entryBytes = 0;
                for (std::size_t chunks = 1;; ++chunks) {
                    if (cancel.StopsAt({ZipStep::Writing, index, chunks}, stop)) return false;
                    const int count =
                        unzReadCurrentFile(zip, chunk.data(), static_cast<unsigned>(chunk.size()));
                    if (count == 0) break;
                    if (count > 0) {
                        extracted += static_cast<std::uint64_t>(count);
                        entryBytes += static_cast<std::uint64_t>(count);
                    }
                    if (count < 0 || extracted > g_ZipExtractLimit || entryBytes > declaredSize) {
                        stop.Damaged = true;
                        return false;
                    }
                    if (!Win32::WriteAllBytes(file, chunk.data(), static_cast<std::size_t>(count)))
                        return false;
                    behind.Wrote(static_cast<std::size_t>(count));
                }
                // Closing the entry checks its CRC, where its whole declared size was read: one that ends
                // short of it is damaged too (its CRC unchecked). A damaged entry is not staged.
                closed = true;
                stop.Damaged = unzCloseCurrentFile(zip) != UNZ_OK || entryBytes != declaredSize;
                return !stop.Damaged;
            },
            &stop.Error);
    }
    if (!closed) unzCloseCurrentFile(zip);
    if (!stop.Damaged && !stop.Cancelled) stop.NotWritten = written;
    return written == FileWriteResult::Written;
}

} // namespace

int CreatePathFolders(const std::string& path, std::vector<DownloadMadeFolder>* made) {
    // Paths are UTF-8 here: no byte of a multi-byte character is a separator.
    for (std::size_t k = 1; k < path.size(); ++k) {
        if (path[k] != '\\' && path[k] != '/') continue;
        const std::string folder = path.substr(0, k);
        if (PathExists(folder)) continue;
        if (const int notMade = MakeDownloadFolder(folder, made); notMade != 0) return notMade;
    }
    return 0;
}

int MakeDownloadFolder(const std::string& path, std::vector<DownloadMadeFolder>* made) {
    // Counted only where the count can reach the limit.
    const bool mayHold =
        made == nullptr || made->size() < g_DownloadHeldFolderLimit ||
        static_cast<std::size_t>(std::count_if(made->begin(), made->end(), [](const auto& folder) {
            return folder.Made.Held();
        })) < g_DownloadHeldFolderLimit;
    Win32::MadeFolder folder;
    if (Win32::CreateFolderWithIdentity(path.c_str(), made != nullptr ? &folder : nullptr, mayHold)) {
        if (folder.Told()) made->push_back({path, std::move(folder)});
        return 0;
    }
    const int error = errno;
    if (error == EMFILE && made != nullptr && !mayHold) return FolderPastTelling;
    if (error != EEXIST) return error;
    // Something stands under the name: a folder (or a link to one) is the folder wanted.
    struct stat standing {};
    if (::stat(Win32::HostFilePath(path).c_str(), &standing) != 0) return errno;
    return S_ISDIR(standing.st_mode) ? 0 : ENOTDIR;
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
                    ZipExtractionStop* stop, int zipFile, std::vector<DownloadMadeFolder>* madeFolders,
                    const std::atomic<bool>* cancel) {
    // Opened once: a FIFO or a folder under the name is refused, never waited on.
    const int opened = zipFile >= 0 ? -1 : Win32::OpenRegularFileForReading(Win32::HostFilePath(zipPath));
    int notOpened = opened < 0 && zipFile < 0 ? errno : 0;
    const int source = zipFile >= 0 ? zipFile : opened;
    unzFile zip = source >= 0 ? OpenZip(source) : nullptr;
    const bool empty = zip == nullptr && source >= 0 && IsEmptyZip(source);
    // The reader takes a descriptor of its own: none left for it is no fault of the archive.
    if (zip == nullptr && source >= 0) {
        const int probe = ::fcntl(source, F_DUPFD_CLOEXEC, 0);
        if (probe >= 0) ::close(probe);
        notOpened = probe < 0 ? errno : 0;
    }
    if (opened >= 0) ::close(opened);
    if (empty) return true; // nothing to extract
    if (zip == nullptr) {
        if (stop != nullptr) {
            *stop = {};
            stop->File = RefusedFileName(destinationFolder);
            if (notOpened == EMFILE || notOpened == ENFILE) {
                stop->NotWritten = FileWriteResult::Failed;
                stop->Error = notOpened;
            } else {
                stop->Refused = ZipRefusal::Unreadable;
            }
        }
        return false;
    }
    const char* locale = nameLocale != nullptr ? nameLocale : GetDataLocaleName();
    const CancelMark mark(cancel);
    ZipExtractionStop stopped;

    std::vector<std::uint64_t> declaredSizes;
    std::vector<std::string> filePaths;
    std::string path;
    bool ok = ForEachEntry(
        zip, locale, ZipStep::Judging, mark, stopped, [&](const ZipEntryName& entry, std::size_t) {
            path = destinationFolder + entry.Path;
            stopped.Refusal =
                JudgeGameFileName(path, entry.IsFolder ? GameFileUse::MakeFolder : GameFileUse::Write,
                                  GameFileWriter::Download);
            // Nothing can be made below a folder that leads out of the game folder.
            if (stopped.Refusal == GameFileName::Free &&
                Win32::JudgeWriteTarget(Win32::HostFilePath(path)) == Win32::WriteTarget::FolderOutside)
                stopped.NotWritten = FileWriteResult::LeavesGameFolder;
            if (!entry.IsFolder) {
                declaredSizes.push_back(entry.DeclaredSize);
                filePaths.push_back(path);
            }
            return stopped.Refusal == GameFileName::Free && stopped.NotWritten == FileWriteResult::Written;
        });
    if (ok) stopped.Refused = DeclaredContentFits(declaredSizes, destinationFolder);
    ok = ok && stopped.Refused == ZipRefusal::None;
    ZipStage stage(destinationFolder, madeFolders);
    if (ok) {
        // The plan, in the journal before anything is written.
        if (const int error = stage.Begin(filePaths); error != 0) {
            // Said of the folder that could not take the journal.
            stopped.NotWritten = WriteFailure(error);
            stopped.Error = error;
            path = stage.JournalFolder();
            ok = false;
        }
    }
    std::uint64_t extracted = 0;
    std::vector<char> chunk(ZipChunkSize);
    if (ok) {
        // Every file and folder is judged again where it lands: a folder of an entry may have become a
        // link since the first pass judged its name.
        const GameFileName landing = WriteJudgedWhereItLands(
            GameFileUse::Write,
            [&] {
                std::size_t fileIndex = 0;
                ok = ForEachEntry(zip, locale, ZipStep::Writing, mark, stopped,
                                  [&](const ZipEntryName& entry, std::size_t index) {
                                      path = destinationFolder + entry.Path;
                                      if (!entry.IsFolder)
                                          return ExtractEntry(zip, path, index, fileIndex++, entry, extracted,
                                                              chunk, stopped, stage, mark);
                                      stopped.NotWritten = stage.MakeFolders(path, &stopped.FolderNotMade);
                                      return stopped.NotWritten == FileWriteResult::Written;
                                  });
                // Every entry is whole: the last moment a cancel takes it all back.
                if (!ok || mark.StopsAt({ZipStep::Committing, 0, ZipCommitPoint}, stopped)) {
                    ok = false;
                    return;
                }
                ZipCommitEnd end;
                ok = stage.Commit(&end);
                if (!ok) {
                    path = end.Failed < filePaths.size() ? filePaths[end.Failed] : destinationFolder;
                    stopped.NotWritten = WriteFailure(end.Error);
                    stopped.Error = end.Error;
                    stopped.NotPutBack = std::move(end.NotPutBack);
                    stopped.LeftCommitted = end.LeftCommitted;
                }
            },
            GameFileWriter::Download);
        if (landing != GameFileName::Free) {
            ZipExtractionStop refused;
            refused.Refusal = landing;
            refused.NotPutBack = std::move(stopped.NotPutBack);
            refused.LeftCommitted = stopped.LeftCommitted;
            stopped = std::move(refused);
        }
        // Whole or not at all: what an extraction that stopped before its entries were put in place
        // staged goes again.
        if (!ok) stage.TakeBack();
    }
    unzClose(zip);
    if (stop != nullptr && !ok) {
        *stop = stopped;
        // A refusal of the archive names the entry whose name it refuses, or the destination; any
        // other stop names the entry or the folder it stopped at.
        if (stopped.Refused == ZipRefusal::None) {
            stop->File = RefusedFileName(path);
        } else if (stopped.File.empty()) {
            stop->File = RefusedFileName(destinationFolder);
        }
    }
    return ok;
}
