// The archive-folder layer: a data archive stands in for the folder of the
// same name (Data.<extension> for the folder Data), so a file under a packed
// folder is read from its archive and anything else from disk. Its fourteen
// stream operations are the default stream table while archive folders are on.
// It keeps the mounted archives in a reference-counted cache, the files it
// opened in an open-file table, and the archive that a path led to last;
// start-up preloads whole archives into memory through it.
#pragma once

#include "VaArchive_Reader.h"
#include "VaCommon.h"
#include "VaFile.h"
#include "Windows/VaThreadWin.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace VaVor {

constexpr int ArchiveOpenFileMax = 32768;
constexpr int ArchiveCacheMax = 4096;
// A stream value of the layer is its slot index OR this tag.
constexpr STREAM_VALUE ArchiveFolderStreamTag = 0xF0000000;
constexpr STREAM_VALUE ArchiveFolderSlotMask = 0x0FFFFFFF;
// The inner path that FindArchiveForPath hands back, in the archive's code page.
constexpr int ArchiveInnerPathBytes = 1536;

// One file opened through the layer.
struct ARCHIVE_OPEN_FILE {
    int InArchive;
    STREAM_VALUE DirectFile; // a real file (not in an archive)
    int CacheIndex;          // its archive's slot in ArchiveCache
    ARCHIVE_FILE_STREAM Member;
};

struct ARCHIVE_OPEN_FILE_TABLE {
    ARCHIVE_OPEN_FILE* Files[ArchiveOpenFileMax];
    int Count;
};

// One mounted archive.
struct ARCHIVE_CACHE_ENTRY {
    int ReferenceCount; // never below 0
    ARCHIVE_STATE State;
    char16_t* Path; // the archive file's whole path, in the entry's own block
};

struct ARCHIVE_CACHE {
    ARCHIVE_CACHE_ENTRY* Entries[ArchiveCacheMax];
    int Count;
};

// The archive file that a path led to last: its path, the length of its
// folder prefix in units (the path without "." and the extension), its slot.
struct ARCHIVE_LAST_MATCH {
    std::u16string Path;
    int PrefixUnits = 0; // 0 while nothing is remembered
    int CacheIndex = 0;
};

// A search of the layer: inside an archive, or in a real folder.
struct ARCHIVE_FOLDER_FIND {
    int InArchive;
    int CacheIndex;
    ARCHIVE_FIND* ArchiveFind;
    FIND_VALUE DirectFind;
};

extern ARCHIVE_OPEN_FILE_TABLE ArchiveOpenFiles;
extern ARCHIVE_CACHE ArchiveCache;
extern ARCHIVE_LAST_MATCH& ArchiveLastMatch;
// Serialises the open-file table, the cache and the last match.
extern TRACKED_LOCK ArchiveLayerLock;
extern int ArchiveLayerInitialized;

// ---- Stream operations (slot order of STREAM_FUNCTION_TABLE) ----
// A value that names no open file gives -1.

// The stream value, or 0 when neither the archive nor the real file opens.
STREAM_VALUE ArchiveFolderOpen(const char16_t* path, int cacheFlag, int blockReadFlag, int asyncReadFlag);
int ArchiveFolderClose(STREAM_VALUE stream);
std::int64_t ArchiveFolderTell(STREAM_VALUE stream);
int ArchiveFolderSeek(STREAM_VALUE stream, std::int64_t offset, int origin);
std::size_t ArchiveFolderRead(void* buffer, std::size_t itemSize, std::size_t count, STREAM_VALUE stream);
int ArchiveFolderEof(STREAM_VALUE stream);
int ArchiveFolderIdleCheck(STREAM_VALUE stream);
int ArchiveFolderIsInArchive(STREAM_VALUE stream);
// The process's real current directory (archives have none of their own).
int ArchiveFolderChangeDir(const char16_t* path);
int ArchiveFolderGetDir(char16_t* buffer);
int ArchiveFolderGetDirN(char16_t* buffer, std::size_t size);
// A layer find record, or -1 when nothing matches.
FIND_VALUE ArchiveFolderFindFirst(const char16_t* pattern, FOUND_FILE_W* record);
int ArchiveFolderFindNext(FIND_VALUE find, FOUND_FILE_W* record);
int ArchiveFolderFindClose(FIND_VALUE find);

// The fourteen operations above as a table.
const STREAM_FUNCTION_TABLE* GetArchiveFolderStreamFunctions();

// ---- Layer operations ----

// 0, or -1 when already initialised.
int InitializeArchiveFolders();
// Closes every file still open and every cached archive; -1 when not initialised.
int TerminateArchiveFolders();

// The archive that stands for a folder of path: its cache slot (with one more
// count for the caller to keep or drop) and the rest of the path inside it, in
// the archive's code page. 0, or -1 when no folder of the path is packed.
int FindArchiveForPath(const char16_t* path, int* cacheIndex, void* innerPath, int innerPathBytes);
// Mounts an archive (or counts one more user of a mounted one): from image when
// given, else read whole into memory with the preload flag, else from disk.
// The cache slot, or -1.
int OpenCachedArchive(const char16_t* path, void* image, std::uint64_t imageSize, int copy, int keepScrambled,
                      int cacheIndexHint, int preload, int async);
// The slot whose path is exactly path, or -1.
int FindCachedArchive(const char16_t* path);
// Drops one count of a mounted archive (never below 0).
int ReleaseCachedArchive(int cacheIndex);
// Closes the archives whose count is 0 (every archive with allFlag); returns
// the number of entries examined.
int ReleaseUnusedArchives(int allFlag);
// Mounts an archive file read whole into memory (path in NarrowCharFormat); 0 or -1.
int PreloadArchiveFile(const char* path, int asyncFlag);
// Drops the count that PreloadArchiveFile added and closes unused archives; 0.
int ReleaseArchiveFile(const char* path);

} // namespace VaVor
