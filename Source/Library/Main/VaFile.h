// File access of the media library: the replaceable table of stream operations
// that every file read goes through, the smaller access tables that decoders
// see (over a stream of the table or over a block of memory), the direct
// operations on plain files, the engine's "File" handles, the archive settings,
// the write files of the savers, path utilities and the search records.
// The platform side of plain files (Os...) lives in Windows/VaFileWin.cpp.
#pragma once

#include "VaCommon.h"
#include "Windows/VaSystemWin.h"
#include "platform/win32/Win32.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace VaVor {

// ---- Search records ----

constexpr int FoundFileNameLength = 260;

// A file-search result; the name in WideCharFormat, the times in local time.
struct FOUND_FILE_W {
    char16_t Name[FoundFileNameLength];
    int Directory; // 1 for a directory
    std::uint64_t Size;
    CALENDAR_TIME CreationTime;
    CALENDAR_TIME LastWriteTime;
};

// The same with the name in NarrowCharFormat.
struct FOUND_FILE {
    char Name[FoundFileNameLength];
    int Directory;
    std::uint64_t Size;
    CALENDAR_TIME CreationTime;
    CALENDAR_TIME LastWriteTime;
};

// ---- The stream-function table ----

// A stream of the table: an opaque pointer-sized value; 0 is no stream.
using STREAM_VALUE = std::intptr_t;
// A search of the table; -1 is no search.
using FIND_VALUE = std::intptr_t;

// Origins of a seek.
constexpr int SeekFromStart = 0;
constexpr int SeekFromCurrent = 1;
constexpr int SeekFromEnd = 2;

// Fourteen operations; paths and patterns in WideCharFormat.
struct STREAM_FUNCTION_TABLE {
    STREAM_VALUE (*Open)(const char16_t* path, int cacheFlag, int blockReadFlag, int asyncReadFlag);
    int (*Close)(STREAM_VALUE stream);
    std::int64_t (*Tell)(STREAM_VALUE stream);
    int (*Seek)(STREAM_VALUE stream, std::int64_t offset, int origin);
    std::size_t (*Read)(void* buffer, std::size_t itemSize, std::size_t count, STREAM_VALUE stream);
    int (*Eof)(STREAM_VALUE stream);
    int (*IdleCheck)(STREAM_VALUE stream);
    int (*IsInArchive)(STREAM_VALUE stream);
    int (*ChangeDir)(const char16_t* path);
    int (*GetDir)(char16_t* buffer);
    int (*GetDirN)(char16_t* buffer, std::size_t size);
    FIND_VALUE (*FindFirst)(const char16_t* pattern, FOUND_FILE_W* record);
    int (*FindNext)(FIND_VALUE find, FOUND_FILE_W* record);
    int (*FindClose)(FIND_VALUE find);
};

// The same operations over NarrowCharFormat paths and FOUND_FILE records,
// without the is-in-archive slot.
struct NARROW_STREAM_FUNCTION_TABLE {
    STREAM_VALUE (*Open)(const char* path, int cacheFlag, int blockReadFlag, int asyncReadFlag);
    int (*Close)(STREAM_VALUE stream);
    std::int64_t (*Tell)(STREAM_VALUE stream);
    int (*Seek)(STREAM_VALUE stream, std::int64_t offset, int origin);
    std::size_t (*Read)(void* buffer, std::size_t itemSize, std::size_t count, STREAM_VALUE stream);
    int (*Eof)(STREAM_VALUE stream);
    int (*IdleCheck)(STREAM_VALUE stream);
    int (*ChangeDir)(const char* path);
    int (*GetDir)(char* buffer);
    int (*GetDirN)(char* buffer, std::size_t size);
    FIND_VALUE (*FindFirst)(const char* pattern, FOUND_FILE* record);
    int (*FindNext)(FIND_VALUE find, FOUND_FILE* record);
    int (*FindClose)(FIND_VALUE find);
};

// The table in use (written only during start-up).
extern STREAM_FUNCTION_TABLE CurrentStreamFunctions;

// Each calls the slot of the same name of CurrentStreamFunctions.
STREAM_VALUE StreamOpen(const char16_t* path, int cacheFlag, int blockReadFlag, int asyncReadFlag);
int StreamClose(STREAM_VALUE stream);
std::int64_t StreamTell(STREAM_VALUE stream);
int StreamSeek(STREAM_VALUE stream, std::int64_t offset, int origin);
std::size_t StreamRead(void* buffer, std::size_t itemSize, std::size_t count, STREAM_VALUE stream);
int StreamEof(STREAM_VALUE stream);
int StreamIdleCheck(STREAM_VALUE stream);
int StreamIsInArchive(STREAM_VALUE stream);
int StreamChangeDir(const char16_t* path);
// The current directory into buffer (size in bytes): slot 10, or slot 9 when 10 is not set.
int StreamGetDir(char16_t* buffer, int size);
int StreamFindClose(FIND_VALUE find);
// The engine's search (file-existence test): narrow pattern and record.
FIND_VALUE StreamFindFirst(const char* pattern, FOUND_FILE* record);

STREAM_FUNCTION_TABLE* GetStreamFunctionTable();
// Copies a caller's table into the current one; null installs the default set
// of the current archive-folder mode.
int ReplaceStreamFunctionsW(const STREAM_FUNCTION_TABLE* table);
// Installs adapters over a caller's narrow table; null is ReplaceStreamFunctionsW(null).
int ReplaceStreamFunctions(const NARROW_STREAM_FUNCTION_TABLE* table);
// 1 when the current table holds the default set of the current mode (slots 6 and 7 not compared).
int IsDefaultStreamFunctions();

// ---- Access tables and data streams (what loaders and decoders see) ----

struct STREAM_ACCESS_TABLE {
    std::int64_t (*Tell)(void* data);
    int (*Seek)(void* data, std::int64_t offset, int origin);
    std::size_t (*Read)(void* buffer, std::size_t itemSize, std::size_t count, void* data);
    int (*Eof)(void* data);
    int (*IdleCheck)(void* data);
    int (*Close)(void* data);
};

// An access table held by value and the stream's data pointer.
struct DATA_STREAM {
    STREAM_ACCESS_TABLE Table;
    void* Data;
};

// Over the stream table (data = the STREAM_VALUE) and over a MEMORY_STREAM.
extern STREAM_ACCESS_TABLE FileAccessTable;
extern STREAM_ACCESS_TABLE MemoryAccessTable;
STREAM_ACCESS_TABLE* GetFileAccessTable();
STREAM_ACCESS_TABLE* GetMemoryAccessTable();
// Fills both access tables with their operations (the file handles' set-up does it).
void FillAccessTables();

// A block of memory read as a stream; the data is not owned.
struct MEMORY_STREAM {
    const void* Data;
    std::uint32_t Size;
    std::uint32_t Position;
    int EndOfFile;
};

MEMORY_STREAM* CreateMemoryStream(const void* data, std::uint32_t size);
// A memory stream over its own copy of the bytes, kept in the record's block so that
// MemoryStreamClose frees both: for readers that outlive the caller's buffer (a movie's decoding
// thread reads on after the graph load that handed it the image has freed it).
MEMORY_STREAM* CreateMemoryStreamCopy(const void* data, std::uint32_t size);
std::int64_t MemoryStreamTell(void* stream);
int MemoryStreamSeek(void* stream, std::int64_t offset, int origin);
std::size_t MemoryStreamRead(void* buffer, std::size_t itemSize, std::size_t count, void* stream);
int MemoryStreamEof(void* stream);
int MemoryStreamIdleCheck(void* stream);
// Frees the record, never the data.
int MemoryStreamClose(void* stream);

// ---- Plain files (direct operations over Windows/VaFileWin.cpp) ----

constexpr std::size_t FileReadCacheSize = 131072;

// Commands of a file's worker thread.
enum FILE_THREAD_COMMAND : int {
    FILE_THREAD_COMMAND_CLOSE_FILE = 1,
    FILE_THREAD_COMMAND_READ = 2,
    FILE_THREAD_COMMAND_SEEK = 3,
    FILE_THREAD_COMMAND_END = 4,
};

// The worker context of a threaded stream.
struct FILE_THREAD_CONTEXT {
    Win32::DWORD ThreadId;
    Win32::HANDLE ThreadHandle;
    Win32::HANDLE FileHandle; // the worker's own handle; null when no file is open
    Win32::HANDLE CommandEvent;
    Win32::HANDLE DoneEvent;
    int Command;
    // The pending read.
    void* ReadTarget;
    std::uint64_t ReadPosition;
    std::uint64_t ReadSize;
    // The pending seek.
    std::uint64_t SeekPosition;
    // The read-ahead cache (null without the cache flag): a ring of FileReadCacheSize bytes
    // holding the file's bytes from CachePosition to CacheEnd (file position p at index
    // p % FileReadCacheSize). A reader continuing where the cached bytes start takes them
    // without a round trip to the worker; when the cache runs dry it refills it itself,
    // through the worker's file handle, a large piece at a time. The worker tops the cache up
    // after 100 ms without reads or commands. A command that restarts the cache sets both
    // positions while the reader waits for it.
    unsigned char* Cache;
    std::atomic<std::uint64_t> CachePosition; // file position of the cache's first byte
    std::atomic<std::uint64_t> CacheEnd;      // file position after its last byte
    std::atomic<int> Busy;                    // a command is posted and not yet done
    std::atomic<int> Refilling;               // a refill runs (by the reader or by the worker)
    std::atomic<int> ReachedEnd;              // the last refill found the end of the file
    std::atomic<std::uint32_t> LastUseTick;   // millisecond tick of the last read or command
};

struct DIRECT_FILE_STREAM {
    int EndOfFile;
    std::uint64_t Position;
    std::uint64_t FileSize;
    int AsyncRead;
    Win32::HANDLE FileHandle; // plain mode
    int ThreadMode;
    int CacheFlag;
    FILE_THREAD_CONTEXT Thread;
};

// The direct operations, in slot order (the defaults while archive folders are off).
STREAM_VALUE DirectFileOpen(const char16_t* path, int cacheFlag, int blockReadFlag, int asyncReadFlag);
int DirectFileClose(STREAM_VALUE stream);
std::int64_t DirectFileTell(STREAM_VALUE stream);
int DirectFileSeek(STREAM_VALUE stream, std::int64_t offset, int origin);
std::size_t DirectFileRead(void* buffer, std::size_t itemSize, std::size_t count, STREAM_VALUE stream);
int DirectFileEof(STREAM_VALUE stream);
int DirectFileIdleCheck(STREAM_VALUE stream);
int DirectFileIsInArchive(STREAM_VALUE stream);
int DirectFileChangeDir(const char16_t* path);
int DirectFileGetDir(char16_t* buffer);
int DirectFileGetDirN(char16_t* buffer, std::size_t size);
FIND_VALUE DirectFileFindFirst(const char16_t* pattern, FOUND_FILE_W* record);
int DirectFileFindNext(FIND_VALUE find, FOUND_FILE_W* record);
int DirectFileFindClose(FIND_VALUE find);

// The direct set as a table.
extern const STREAM_FUNCTION_TABLE DirectStreamFunctions;

// The platform's search state behind a direct search.
struct DIRECT_FIND_RECORD {
    Win32::HANDLE FindHandle;
};

// Platform file access (Windows/VaFileWin.cpp).
int OsFileOpen(DIRECT_FILE_STREAM* stream, const char16_t* path, int cacheFlag);
std::size_t OsFileRead(void* buffer, std::size_t itemSize, std::size_t count, DIRECT_FILE_STREAM* stream);
int OsFileSeek(DIRECT_FILE_STREAM* stream, std::uint64_t position);
int OsSetFilePointer64(Win32::HANDLE file, std::uint64_t position);
int OsFileIdleCheck(DIRECT_FILE_STREAM* stream);
int OsFileClose(DIRECT_FILE_STREAM* stream);
Win32::DWORD FileAccessThreadMain(void* context);
int OsFileFindFirst(DIRECT_FIND_RECORD* find, const char16_t* pattern, FOUND_FILE_W* record);
int OsFileFindNext(DIRECT_FIND_RECORD* find, FOUND_FILE_W* record);
int OsFileFindClose(DIRECT_FIND_RECORD* find);
int ConvertFindDataToFoundFile(const Win32::WIN32_FIND_DATAW* data, FOUND_FILE_W* record);
int OsSetCurrentDir(const char16_t* path);
// size in bytes; asks the system for size / 2 units.
int OsGetCurrentDir(char16_t* buffer, std::size_t size);
Win32::HANDLE OsWriteFileOpen(const char16_t* path);
int OsWriteFileSeek(Win32::HANDLE file, std::int64_t offset, int origin);
int OsWriteFileWrite(Win32::HANDLE file, const void* data, std::size_t size, std::size_t* written);
int OsWriteFileClose(Win32::HANDLE file);
int OsDeleteFile(const char16_t* path);
// A new file open for writing in the temporary folder: the system's unique name
// plus "." and the extension when one is given; its path into path (size in bytes).
Win32::HANDLE MakeTempWriteFile(char16_t* path, int pathSize, const char16_t* extension);

// ---- Write files (image savers, sound capture) ----

Win32::HANDLE OpenWriteFile(const char16_t* path);
int SeekWriteFile(Win32::HANDLE file, std::int64_t offset, int origin);
int WriteFileBytes(Win32::HANDLE file, const void* data, std::size_t size, std::size_t* written);
int CloseWriteFile(Win32::HANDLE file);
int DeleteFileByPath(const char16_t* path);

// ---- Whole-file writes (image savers) ----

// Writes a block to the file a whole-file write is making; false when it cannot all be written.
using WholeFileWrite = std::function<bool(const void* data, std::size_t size)>;
// Makes a file's content through write; false when it cannot be made.
using WholeFileFill = std::function<bool(const WholeFileWrite& write)>;

// How a whole-file write ended.
enum WHOLE_FILE_RESULT : int {
    WHOLE_FILE_WRITTEN = 0,
    WHOLE_FILE_NOT_OPENED = 1, // the file could not be made (its folder, a file that may not be replaced)
    WHOLE_FILE_NOT_FILLED = 2, // its content could not be made or written
    WHOLE_FILE_NOT_CLOSED = 3, // written, but it could not be flushed or put in its place
};

// Writes the file at path whole, through the platform's one whole-file write: what stood there is
// replaced only by the complete new file and stays as it was on any failure, when it may not be
// written, or when a link leads out of the game folder on the path; a link in the file's place
// that stays in the game folder is written through. The system's last error says why a write
// failed.
WHOLE_FILE_RESULT WriteWholeFile(const char16_t* path, const WholeFileFill& fill);
WHOLE_FILE_RESULT OsWriteWholeFile(const char16_t* path, const WholeFileFill& fill);

// ---- Archive settings (read by the archive-folder layer) ----

constexpr int ArchiveExtensionUnits = 64; // at most 63 units and a zero
constexpr int ArchiveKeyTextBytes = 64;   // at most 63 bytes and a zero

struct ARCHIVE_SETTINGS {
    int FolderMode;                            // 1 archive folders on (the default), 0 off
    char16_t Extension[ArchiveExtensionUnits]; // empty means "DXA"
    int KeySet;
    char KeyText[ArchiveKeyTextBytes];
    int SearchOrder; // 0 archive first, 1 real file first
};
extern ARCHIVE_SETTINGS ArchiveSettings;

int EnableArchiveFolders(int flag);
int SetArchiveFileExtension(const char* extension);
// Keeps an extension of 1 to 63 units; clears it when empty or longer.
int SetArchiveFileExtensionW(const char16_t* extension);
int SetArchiveKeyText(const char* text);
int SetArchiveSearchOrder(int flag);

// ---- "File" handles (the engine's interface) ----

// 0 when the file cannot be opened, -1 when the path's conversion buffer cannot be had.
int OpenFileHandle(const char* path, int asyncReadFlag);
int OpenFileHandleW(const char16_t* path, int asyncReadFlag, int asyncLoadFlag);
int OpenFileHandleStream(int handle, const char16_t* path, int asyncReadFlag, int fromWorker);
// Bytes read, 0 when queued, -1 for an invalid handle.
int ReadFileHandle(void* buffer, int size, int handle);
int ReadFileHandleCore(int handle, void* buffer, int size, int asyncFlag);
int ReadFileHandleNow(int handle, void* buffer, int size, int fromWorker);
std::int64_t GetFileSizeByPath(const char* path);
int InitializeFileHandles();
int TerminateFileHandles();

// ---- Paths and search records ----

// Makes path absolute against currentDir (null: the table's current directory);
// outputSize in bytes. A null path gives the current directory.
int ConvertFullPathW(const char16_t* path, char16_t* output, int outputSize, const char16_t* currentDir);
int ConvertFullPath(const char* path, char* output, int outputSize, const char* currentDir);
// ConvertFullPathW into a text of whatever length the path takes: 0, or -1 when the path cannot
// be made absolute (a component too long, no current directory).
int ConvertFullPathText(const char16_t* path, std::u16string& output, const char16_t* currentDir = nullptr);
// The name made absolute (ConvertFullPathText), or the name as given when it cannot be: what a
// queued or remembered load keeps, whole.
std::u16string FullPathOrName(const char16_t* name);
// The current directory of the table (StreamGetDir), whole at any length; false when it cannot be had.
bool GetStreamDirText(std::u16string& directory);
// A narrow text in WideCharFormat, whole; false when it does not convert.
bool NarrowToWideText(const char* narrow, std::u16string& wide);
int SplitFileNameAndDirW(const char16_t* path, char16_t* name, int nameSize, char16_t* dir, int dirSize);
int SplitFileExtensionW(const char16_t* path, char16_t* stem, int stemSize, char16_t* extension,
                        int extensionSize);
int WidenFoundFile(const FOUND_FILE* narrow, FOUND_FILE_W* wide);
int NarrowFoundFile(const FOUND_FILE_W* wide, FOUND_FILE* narrow);

} // namespace VaVor
