// The archive-folder layer: open-file table, archive cache, last match, the
// stream operations over them, and preload and release of whole archives.
#include "VaArchive_Folder.h"

#include "VaBase.h"
#include "VaChar.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "platform/win32/Win32FileChanges.h"

#include <string>
#include <unordered_set>

namespace VaVor {

ARCHIVE_OPEN_FILE_TABLE ArchiveOpenFiles;
ARCHIVE_CACHE ArchiveCache;
// Never destroyed: the layer may be used until the process ends.
ARCHIVE_LAST_MATCH& ArchiveLastMatch = *new ARCHIVE_LAST_MATCH;
TRACKED_LOCK ArchiveLayerLock;
int ArchiveLayerInitialized = 0;

namespace {

// ArchiveFolderGetDir's buffer holds this many bytes (its slot gives no size).
constexpr int CurrentDirBytes = 3072;
constexpr char16_t DefaultExtension[] = u"DXA";

// No slot below this one is free: the search for the lowest free slot starts here.
int FirstFreeSlotHint = 0;

// Archive files that could not be opened from disk, while the file system is as
// it was then (no file or folder created, replaced or deleted by this process
// since): a path is probed for archives at every level of its folders on every
// open, and most of those levels have none. Used under the layer's lock.
struct MISSING_ARCHIVES {
    std::uint64_t ChangeCount = 0;
    std::unordered_set<std::u16string>* Paths = nullptr; // made on first use
};
MISSING_ARCHIVES MissingArchives;

bool IsKnownMissing(const char16_t* path) {
    if (MissingArchives.Paths == nullptr) return false;
    if (MissingArchives.ChangeCount != Win32::GetFileSystemChangeCount()) {
        MissingArchives.Paths->clear();
        return false;
    }
    return MissingArchives.Paths->count(path) != 0;
}

void RememberMissing(const char16_t* path) {
    const std::uint64_t changes = Win32::GetFileSystemChangeCount();
    if (MissingArchives.Paths == nullptr) MissingArchives.Paths = new std::unordered_set<std::u16string>;
    if (MissingArchives.ChangeCount != changes) MissingArchives.Paths->clear();
    MissingArchives.ChangeCount = changes;
    // A bound on what a run may gather; past it, probing starts afresh.
    if (MissingArchives.Paths->size() >= 65536) MissingArchives.Paths->clear();
    MissingArchives.Paths->insert(path);
}

void ForgetMissing() {
    delete MissingArchives.Paths;
    MissingArchives.Paths = nullptr;
}

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

char16_t AsciiUpper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - (u'a' - u'A')) : c;
}

// Equal without regard to ASCII letter case (a separator matches either separator).
bool EqualsNoCase(const char16_t* a, const char16_t* b, int units) {
    for (int i = 0; i < units; ++i) {
        const char16_t x = a[i], y = b[i];
        if (AsciiUpper(x) == AsciiUpper(y)) continue;
        if (IsSeparator(x) && IsSeparator(y)) continue;
        return false;
    }
    return true;
}

// Both whole paths, their terminators included, in one pass.
bool PathEqualsNoCase(const char16_t* a, const char16_t* b) {
    for (int i = 0;; ++i) {
        if (!EqualsNoCase(a + i, b + i, 1)) return false;
        if (a[i] == 0) return true;
    }
}

bool PathEquals(const char16_t* a, const char16_t* b) {
    int i = 0;
    while (a[i] != 0 && a[i] == b[i]) ++i;
    return a[i] == b[i];
}

void EnsureInitialized() {
    if (!ArchiveLayerInitialized) InitializeArchiveFolders();
}

struct LayerLock {
    LayerLock() {
        EnsureInitialized();
        EnterTrackedLock(&ArchiveLayerLock, VA_FILE, __LINE__);
    }
    ~LayerLock() { LeaveTrackedLock(&ArchiveLayerLock); }
    LayerLock(const LayerLock&) = delete;
    LayerLock& operator=(const LayerLock&) = delete;
};

// The open file a stream value names, or null.
ARCHIVE_OPEN_FILE* FileOf(STREAM_VALUE stream) {
    if ((stream & ~ArchiveFolderSlotMask) != ArchiveFolderStreamTag) return nullptr;
    const STREAM_VALUE slot = stream & ArchiveFolderSlotMask;
    if (slot >= ArchiveOpenFileMax) return nullptr;
    return ArchiveOpenFiles.Files[slot];
}

ARCHIVE_CACHE_ENTRY* EntryOf(int cacheIndex) {
    if (cacheIndex < 0 || cacheIndex >= ArchiveCacheMax) return nullptr;
    return ArchiveCache.Entries[cacheIndex];
}

void CloseEntry(int cacheIndex) {
    ARCHIVE_CACHE_ENTRY* entry = ArchiveCache.Entries[cacheIndex];
    CloseArchiveState(&entry->State);
    MemFree(entry);
    ArchiveCache.Entries[cacheIndex] = nullptr;
    --ArchiveCache.Count;
}

// Closes an open file's stream and drops its archive's count; the record stays.
void CloseOpenFile(ARCHIVE_OPEN_FILE* file) {
    if (file->InArchive) {
        ReleaseCachedArchive(file->CacheIndex);
        ArchiveStreamClose(&file->Member);
    } else if (file->DirectFile != 0) {
        DirectFileClose(file->DirectFile);
    }
}

// The member of the archive that stands for a folder of path.
bool OpenInArchive(ARCHIVE_OPEN_FILE* file, const char16_t* path, int asyncReadFlag) {
    char inner[ArchiveInnerPathBytes];
    int cacheIndex = -1;
    if (FindArchiveForPath(path, &cacheIndex, inner, sizeof(inner)) != 0) return false;
    if (ArchiveStreamOpen(&file->Member, &ArchiveCache.Entries[cacheIndex]->State, inner, asyncReadFlag) !=
        0) {
        ReleaseCachedArchive(cacheIndex);
        return false;
    }
    file->InArchive = 1;
    file->CacheIndex = cacheIndex;
    return true;
}

bool OpenReal(ARCHIVE_OPEN_FILE* file, const char16_t* path, int cacheFlag, int asyncReadFlag) {
    file->DirectFile = DirectFileOpen(path, cacheFlag, 1, asyncReadFlag);
    return file->DirectFile != 0;
}

// A narrow path made absolute and upper-cased, as preload and release name archives.
bool PreloadPath(const char* path, std::u16string& full) {
    std::u16string wide;
    if (!NarrowToWideText(path, wide) || ConvertFullPathText(wide.c_str(), full) != 0) return false;
    for (char16_t& c : full) c = AsciiUpper(c);
    return true;
}

const STREAM_FUNCTION_TABLE ArchiveFolderStreamFunctions = {
    ArchiveFolderOpen,      ArchiveFolderClose,     ArchiveFolderTell,      ArchiveFolderSeek,
    ArchiveFolderRead,      ArchiveFolderEof,       ArchiveFolderIdleCheck, ArchiveFolderIsInArchive,
    ArchiveFolderChangeDir, ArchiveFolderGetDir,    ArchiveFolderGetDirN,   ArchiveFolderFindFirst,
    ArchiveFolderFindNext,  ArchiveFolderFindClose,
};

} // namespace

const STREAM_FUNCTION_TABLE* GetArchiveFolderStreamFunctions() {
    return &ArchiveFolderStreamFunctions;
}

// ---- Layer life ----

int InitializeArchiveFolders() {
    if (ArchiveLayerInitialized) return -1;
    InitTrackedLock(&ArchiveLayerLock);
    ArchiveLayerInitialized = 1;
    ReleaseUnusedArchives(0);
    return 0;
}

int TerminateArchiveFolders() {
    if (!ArchiveLayerInitialized) return -1;
    EnterTrackedLock(&ArchiveLayerLock, VA_FILE, __LINE__);
    // Files still open would point into the archives closed below.
    for (int slot = 0; slot < ArchiveOpenFileMax; ++slot) {
        ARCHIVE_OPEN_FILE* file = ArchiveOpenFiles.Files[slot];
        if (file == nullptr) continue;
        CloseOpenFile(file);
        MemFree(file);
        ArchiveOpenFiles.Files[slot] = nullptr;
    }
    ArchiveOpenFiles.Count = 0;
    FirstFreeSlotHint = 0;
    ReleaseUnusedArchives(1);
    ArchiveLastMatch.PrefixUnits = 0;
    ArchiveLastMatch.Path.clear();
    ForgetMissing();
    LeaveTrackedLock(&ArchiveLayerLock);
    DeleteTrackedLock(&ArchiveLayerLock);
    ArchiveLayerInitialized = 0;
    return 0;
}

// ---- The archive cache ----

int FindCachedArchive(const char16_t* path) {
    if (path == nullptr) return -1;
    LayerLock lock;
    for (int i = 0, seen = 0; i < ArchiveCacheMax && seen < ArchiveCache.Count; ++i) {
        const ARCHIVE_CACHE_ENTRY* entry = ArchiveCache.Entries[i];
        if (entry == nullptr) continue;
        ++seen;
        if (PathEquals(entry->Path, path)) return i;
    }
    return -1;
}

int OpenCachedArchive(const char16_t* path, void* image, std::uint64_t imageSize, int copy, int keepScrambled,
                      int cacheIndexHint, int preload, int async) {
    if (path == nullptr) return -1;
    LayerLock lock;
    // No two entries have paths that differ only in letter case (a path that matches one
    // without case is mounted there), so a hinted entry that matches without case is the one
    // the search below would find.
    ARCHIVE_CACHE_ENTRY* hinted = EntryOf(cacheIndexHint);
    if (hinted != nullptr && (PathEquals(hinted->Path, path) || PathEqualsNoCase(hinted->Path, path))) {
        ++hinted->ReferenceCount;
        return cacheIndexHint;
    }
    for (int i = 0, seen = 0; i < ArchiveCacheMax && seen < ArchiveCache.Count; ++i) {
        ARCHIVE_CACHE_ENTRY* entry = ArchiveCache.Entries[i];
        if (entry == nullptr) continue;
        ++seen;
        if (PathEqualsNoCase(entry->Path, path)) {
            ++entry->ReferenceCount;
            return i;
        }
    }
    if (ArchiveCache.Count >= ArchiveCacheMax) {
        ReleaseUnusedArchives(0);
        if (ArchiveCache.Count >= ArchiveCacheMax) return -1;
    }
    int slot = 0;
    while (slot < ArchiveCacheMax && ArchiveCache.Entries[slot] != nullptr) ++slot;
    if (slot >= ArchiveCacheMax) return -1;

    // A file found missing or unreadable before, with nothing changed since, is not probed again.
    if (image == nullptr && IsKnownMissing(path)) return -1;
    const std::size_t pathUnits = std::char_traits<char16_t>::length(path) + 1;
    auto* entry = static_cast<ARCHIVE_CACHE_ENTRY*>(
        VA_MEMALLOC_ZERO(sizeof(ARCHIVE_CACHE_ENTRY) + pathUnits * sizeof(char16_t)));
    if (entry == nullptr) return -1;
    ClearArchiveState(&entry->State);
    const char* keyText = ArchiveSettings.KeySet ? ArchiveSettings.KeyText : nullptr;
    int result;
    if (image != nullptr)
        result = OpenArchiveImage(&entry->State, image, imageSize, copy, keepScrambled, keyText, path);
    else if (preload)
        result = LoadArchiveIntoMemory(&entry->State, path, keyText, async);
    else
        result = OpenArchiveOnDisk(&entry->State, path, keyText);
    if (result != 0) {
        MemFree(entry);
        if (image == nullptr) RememberMissing(path);
        return -1;
    }
    entry->ReferenceCount = 1;
    entry->Path = reinterpret_cast<char16_t*>(entry + 1);
    std::char_traits<char16_t>::copy(entry->Path, path, pathUnits);
    ArchiveCache.Entries[slot] = entry;
    ++ArchiveCache.Count;
    return slot;
}

int ReleaseCachedArchive(int cacheIndex) {
    LayerLock lock;
    ARCHIVE_CACHE_ENTRY* entry = EntryOf(cacheIndex);
    if (entry == nullptr) return -1;
    if (entry->ReferenceCount > 0) --entry->ReferenceCount;
    return 0;
}

int ReleaseUnusedArchives(int allFlag) {
    LayerLock lock;
    int examined = 0;
    for (int i = 0; i < ArchiveCacheMax; ++i) {
        ARCHIVE_CACHE_ENTRY* entry = ArchiveCache.Entries[i];
        if (entry == nullptr) continue;
        ++examined;
        if (allFlag || entry->ReferenceCount <= 0) CloseEntry(i);
    }
    return examined;
}

// ---- Path to archive ----

int FindArchiveForPath(const char16_t* path, int* cacheIndex, void* innerPath, int innerPathBytes) {
    if (path == nullptr || innerPath == nullptr || innerPathBytes < 4) return -1;
    std::u16string full;
    if (ConvertFullPathText(path, full) != 0) return -1;
    // The comparisons see the path without regard to letter case; archive files are opened
    // by the path as given, which the file system finds at once where the case matches.
    LayerLock lock;
    int found = -1;
    std::size_t prefix = 0;
    const std::size_t remembered = static_cast<std::size_t>(ArchiveLastMatch.PrefixUnits);
    if (remembered > 0 && full.size() > remembered &&
        EqualsNoCase(full.c_str(), ArchiveLastMatch.Path.c_str(), static_cast<int>(remembered)) &&
        IsSeparator(full[remembered])) {
        found = OpenCachedArchive(ArchiveLastMatch.Path.c_str(), nullptr, 0, 0, 0,
                                  ArchiveLastMatch.CacheIndex, 0, 0);
        if (found < 0) return -1;
        prefix = remembered;
    } else {
        const char16_t* extension =
            ArchiveSettings.Extension[0] != 0 ? ArchiveSettings.Extension : DefaultExtension;
        // The root stays in the prefix: the two backslashes of a network path,
        // or the single separator that begins an absolute path here.
        std::size_t at = 0;
        if (full.size() >= 2 && IsSeparator(full[0]) && IsSeparator(full[1]))
            at = 2;
        else if (!full.empty() && IsSeparator(full[0]))
            at = 1;
        while (true) {
            std::size_t end = at;
            while (end < full.size() && !IsSeparator(full[end])) ++end;
            // An empty component, or the last one: no archive.
            if (end == at || end == full.size()) return -1;
            const std::u16string candidate = full.substr(0, end) + u'.' + extension;
            found = OpenCachedArchive(candidate.c_str(), nullptr, 0, 0, 0, -1, 0, 0);
            if (found >= 0) {
                prefix = end;
                ArchiveLastMatch.Path = candidate;
                ArchiveLastMatch.PrefixUnits = static_cast<int>(end);
                ArchiveLastMatch.CacheIndex = found;
                break;
            }
            at = end + 1;
        }
    }

    // The rest of the path, in the archive's code page.
    ARCHIVE_STATE* state = &ArchiveCache.Entries[found]->State;
    if (ConvertTextEncoding(full.c_str() + prefix + 1, -1, GetWideCharFormat(), innerPath, innerPathBytes,
                            state->NameFormat) <= 0) {
        ReleaseCachedArchive(found);
        return -1;
    }
    if (cacheIndex != nullptr) *cacheIndex = found;
    return 0;
}

// ---- Stream operations ----

STREAM_VALUE ArchiveFolderOpen(const char16_t* path, int cacheFlag, int, int asyncReadFlag) {
    if (path == nullptr) return 0;
    LayerLock lock;
    if (ArchiveOpenFiles.Count >= ArchiveOpenFileMax) {
        LogWriteUTF16(u"同時に開けるファイルの数が限界を超えました\n");
        return 0;
    }
    int slot = FirstFreeSlotHint;
    while (slot < ArchiveOpenFileMax && ArchiveOpenFiles.Files[slot] != nullptr) ++slot;
    if (slot >= ArchiveOpenFileMax) return 0;
    FirstFreeSlotHint = slot;
    auto* file = static_cast<ARCHIVE_OPEN_FILE*>(VA_MEMALLOC_ZERO(sizeof(ARCHIVE_OPEN_FILE)));
    if (file == nullptr) {
        LogWriteUTF16(u"ファイルの情報を格納するメモリの確保に失敗しました\n");
        return 0;
    }
    ArchiveOpenFiles.Files[slot] = file;
    bool opened;
    if (ArchiveSettings.SearchOrder == 0)
        opened = OpenInArchive(file, path, asyncReadFlag) || OpenReal(file, path, cacheFlag, asyncReadFlag);
    else
        opened = OpenReal(file, path, cacheFlag, asyncReadFlag) || OpenInArchive(file, path, asyncReadFlag);
    if (!opened) {
        MemFree(file);
        ArchiveOpenFiles.Files[slot] = nullptr;
        return 0;
    }
    ++ArchiveOpenFiles.Count;
    return static_cast<STREAM_VALUE>(slot) | ArchiveFolderStreamTag;
}

int ArchiveFolderClose(STREAM_VALUE stream) {
    LayerLock lock;
    ARCHIVE_OPEN_FILE* file = FileOf(stream);
    if (file == nullptr) return -1;
    CloseOpenFile(file);
    MemFree(file);
    const int slot = static_cast<int>(stream & ArchiveFolderSlotMask);
    ArchiveOpenFiles.Files[slot] = nullptr;
    if (slot < FirstFreeSlotHint) FirstFreeSlotHint = slot;
    --ArchiveOpenFiles.Count;
    return 0;
}

std::int64_t ArchiveFolderTell(STREAM_VALUE stream) {
    ARCHIVE_OPEN_FILE* file = FileOf(stream);
    if (file == nullptr) return -1;
    return file->InArchive ? ArchiveStreamTell(&file->Member) : DirectFileTell(file->DirectFile);
}

int ArchiveFolderSeek(STREAM_VALUE stream, std::int64_t offset, int origin) {
    ARCHIVE_OPEN_FILE* file = FileOf(stream);
    if (file == nullptr) return -1;
    return file->InArchive ? ArchiveStreamSeek(&file->Member, offset, origin)
                           : DirectFileSeek(file->DirectFile, offset, origin);
}

std::size_t ArchiveFolderRead(void* buffer, std::size_t itemSize, std::size_t count, STREAM_VALUE stream) {
    ARCHIVE_OPEN_FILE* file = FileOf(stream);
    // No item is read through a value that names no open file.
    if (file == nullptr) return 0;
    if (!file->InArchive) return DirectFileRead(buffer, itemSize, count, file->DirectFile);
    if (itemSize == 0 || buffer == nullptr) return 0;
    // A member is never larger than the format's 64-bit sizes; keep the product exact.
    if (count > SIZE_MAX / itemSize) count = SIZE_MAX / itemSize;
    return ArchiveStreamRead(&file->Member, buffer, itemSize * count) / itemSize;
}

int ArchiveFolderEof(STREAM_VALUE stream) {
    ARCHIVE_OPEN_FILE* file = FileOf(stream);
    if (file == nullptr) return -1;
    return file->InArchive ? ArchiveStreamEof(&file->Member) : DirectFileEof(file->DirectFile);
}

int ArchiveFolderIdleCheck(STREAM_VALUE stream) {
    ARCHIVE_OPEN_FILE* file = FileOf(stream);
    if (file == nullptr) return -1;
    return file->InArchive ? ArchiveStreamIdleCheck(&file->Member) : DirectFileIdleCheck(file->DirectFile);
}

int ArchiveFolderIsInArchive(STREAM_VALUE stream) {
    ARCHIVE_OPEN_FILE* file = FileOf(stream);
    return file != nullptr ? file->InArchive : -1;
}

// A directory that cannot be entered is reported, not answered with success.
int ArchiveFolderChangeDir(const char16_t* path) {
    return SetCurrentDir(path);
}

int ArchiveFolderGetDir(char16_t* buffer) {
    return ArchiveFolderGetDirN(buffer, CurrentDirBytes);
}

// A directory that cannot be read, or does not fit the buffer, is reported
// with an empty buffer, so that no caller builds paths on a cut one.
int ArchiveFolderGetDirN(char16_t* buffer, std::size_t size) {
    if (buffer == nullptr || size < 2) return -1;
    const std::u16string directory = GetCurrentDirText();
    if (directory.empty() || directory.size() >= size / 2) {
        buffer[0] = 0;
        return -1;
    }
    for (std::size_t i = 0; i <= directory.size(); ++i) buffer[i] = directory.c_str()[i];
    return 0;
}

FIND_VALUE ArchiveFolderFindFirst(const char16_t* pattern, FOUND_FILE_W* record) {
    if (pattern == nullptr) return -1;
    LayerLock lock;
    auto* find = static_cast<ARCHIVE_FOLDER_FIND*>(VA_MEMALLOC_ZERO(sizeof(ARCHIVE_FOLDER_FIND)));
    if (find == nullptr) return -1;
    char inner[ArchiveInnerPathBytes];
    int cacheIndex = -1;
    if (FindArchiveForPath(pattern, &cacheIndex, inner, sizeof(inner)) == 0) {
        find->InArchive = 1;
        find->CacheIndex = cacheIndex;
        find->ArchiveFind = ArchiveFindFirst(&ArchiveCache.Entries[cacheIndex]->State, inner, record);
        if (find->ArchiveFind == nullptr) {
            ReleaseCachedArchive(cacheIndex);
            MemFree(find);
            return -1;
        }
    } else {
        find->DirectFind = DirectFileFindFirst(pattern, record);
        if (find->DirectFind == -1) {
            MemFree(find);
            return -1;
        }
    }
    return reinterpret_cast<FIND_VALUE>(find);
}

int ArchiveFolderFindNext(FIND_VALUE find, FOUND_FILE_W* record) {
    if (find == 0 || find == -1) return -1;
    auto* layer = reinterpret_cast<ARCHIVE_FOLDER_FIND*>(find);
    if (!layer->InArchive) return DirectFileFindNext(layer->DirectFind, record);
    LayerLock lock;
    return ArchiveFindNext(layer->ArchiveFind, record);
}

int ArchiveFolderFindClose(FIND_VALUE find) {
    if (find == 0 || find == -1) return -1;
    auto* layer = reinterpret_cast<ARCHIVE_FOLDER_FIND*>(find);
    if (layer->InArchive) {
        MemFree(layer->ArchiveFind);
        ReleaseCachedArchive(layer->CacheIndex);
    } else {
        DirectFileFindClose(layer->DirectFind);
    }
    MemFree(layer);
    return 0;
}

// ---- Preload and release ----

int PreloadArchiveFile(const char* path, int asyncFlag) {
    std::u16string full;
    if (!PreloadPath(path, full)) return -1;
    return OpenCachedArchive(full.c_str(), nullptr, 0, 0, 0, -1, 1, asyncFlag) >= 0 ? 0 : -1;
}

int ReleaseArchiveFile(const char* path) {
    std::u16string full;
    LayerLock lock;
    if (PreloadPath(path, full)) {
        // The entry may have been mounted first through a file path, in another
        // letter case: the count the preload added is found either way.
        for (int i = 0; i < ArchiveCacheMax; ++i) {
            ARCHIVE_CACHE_ENTRY* entry = ArchiveCache.Entries[i];
            if (entry != nullptr && PathEqualsNoCase(entry->Path, full.c_str())) {
                if (entry->ReferenceCount > 0) --entry->ReferenceCount;
                break;
            }
        }
    }
    ReleaseUnusedArchives(0);
    return 0;
}

} // namespace VaVor
