// The stream-function table, the access tables, memory streams, the direct
// file operations, archive settings, write files and path utilities.
// "File" handles are in VaFileHandle.cpp.
#include "VaFile.h"

#include "VaArchive_Folder.h"
#include "VaBase.h"
#include "VaChar.h"
#include "VaCharString.h"
#include "VaMemory.h"
#include "VaPendingServices.h"

#include <algorithm>
#include <string>

namespace VaVor {

namespace {

// Size in bytes, with the closing zero, of the stack buffers through which the adapters hand paths
// to a caller's narrow functions.
constexpr int NarrowPathBytes = 1536;
// Counted in bytes: 3,072 bytes are 1,536 UTF-16 units, the closing zero among them. A buffer
// given to a get-directory slot without a size must be at least this large.
constexpr int CurrentDirBytes = 3072;
constexpr int ExtensionConvertBytes = 2048;
// Longest single component ConvertFullPathText takes, in units and without its separator. A longer
// one fails the whole conversion.
constexpr int MaxComponentUnits = 1535;
// The longest current directory asked for: the system's own longest path.
constexpr std::size_t MaxDirUnits = 32768;
constexpr int MaxFileNameUnits = 255;
// Limits the stem and the extension separately in SplitFileExtensionW, whatever room the caller's
// buffers have.
constexpr int MaxNamePartUnits = 127;

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

// Counts UTF-16 units, not characters or bytes, and leaves out the closing zero. The text must not
// be null; callers test for that first.
int WideLength(const char16_t* text) {
    int length = 0;
    while (text[length] != 0) ++length;
    return length;
}

// Copies a UTF-16 text of length units into destination of size bytes, cut to fit.
void CopyWideBounded(char16_t* destination, int sizeBytes, const char16_t* source, int length) {
    if (destination == nullptr || sizeBytes < 2) return;
    // An odd byte is lost in the division and one unit is kept for the zero: 9 bytes give 4 units,
    // so at most 3 units of text. The cut goes by units and may split a surrogate pair.
    const int units = sizeBytes / 2;
    if (length > units - 1) length = units - 1;
    for (int i = 0; i < length; ++i) destination[i] = source[i];
    destination[length] = 0;
}

// Text of the narrow format into the wide one; false when it does not convert or fit.
bool ToWide(const char* narrow, char16_t* wide, int wideBytes) {
    if (narrow == nullptr || wide == nullptr) return false;
    const int written =
        ConvertTextEncoding(narrow, -1, GetNarrowCharFormat(), wide, wideBytes, GetWideCharFormat());
    // Zero or a negative count is a failure. The output then becomes an empty text, so a caller
    // that ignores the result, such as WidenFoundFile, still reads a terminated string.
    if (written <= 0) {
        if (wideBytes >= 2) wide[0] = 0;
        return false;
    }
    return true;
}

bool ToNarrow(const char16_t* wide, char* narrow, int narrowBytes) {
    if (wide == nullptr || narrow == nullptr) return false;
    const int written =
        ConvertTextEncoding(wide, -1, GetWideCharFormat(), narrow, narrowBytes, GetNarrowCharFormat());
    // As in ToWide, a failed conversion leaves an empty text. NarrowFoundFile depends on this,
    // since it walks the converted name without looking at the result.
    if (written <= 0) {
        if (narrowBytes >= 1) narrow[0] = 0;
        return false;
    }
    return true;
}

// base + offset clamped into 0 ... size, without overflowing on extreme offsets.
std::int64_t ClampedSeekTarget(std::int64_t base, std::int64_t offset, std::int64_t size) {
    // Both overflow tests come before the addition, because signed overflow is undefined. With
    // size 100, base 90 and offset 20 give 110 and are held to 100; base 10 and offset -25 give
    // -15 and are held to 0.
    std::int64_t target;
    if (offset > 0 && base > INT64_MAX - offset)
        target = size;
    else if (offset < 0 && base < INT64_MIN - offset)
        target = 0;
    else
        target = base + offset;
    return target < 0 ? 0 : target > size ? size : target;
}

// A STREAM_VALUE of the direct set is the address of its DIRECT_FILE_STREAM. The value 0 that a
// failed open returns becomes the null pointer that most direct operations test for.
DIRECT_FILE_STREAM* AsDirect(STREAM_VALUE stream) {
    return reinterpret_cast<DIRECT_FILE_STREAM*>(stream);
}

MEMORY_STREAM* AsMemory(void* stream) {
    return static_cast<MEMORY_STREAM*>(stream);
}

// The current mode's default set.
const STREAM_FUNCTION_TABLE& DefaultStreamFunctions() {
    // Follows FolderMode at each call, so the answer changes as soon as EnableArchiveFolders
    // stores a new mode.
    return ArchiveSettings.FolderMode ? *GetArchiveFolderStreamFunctions() : DirectStreamFunctions;
}

// ---- Access-table forwarders over the stream table ----

std::int64_t FileAccessTell(void* data) {
    // In the file access table the data pointer is a STREAM_VALUE in disguise and must not be
    // dereferenced here. Going through StreamTell and its siblings, rather than the direct
    // functions, makes the access table follow whatever stream table is current.
    return StreamTell(reinterpret_cast<STREAM_VALUE>(data));
}
int FileAccessSeek(void* data, std::int64_t offset, int origin) {
    return StreamSeek(reinterpret_cast<STREAM_VALUE>(data), offset, origin);
}
std::size_t FileAccessRead(void* buffer, std::size_t itemSize, std::size_t count, void* data) {
    return StreamRead(buffer, itemSize, count, reinterpret_cast<STREAM_VALUE>(data));
}
int FileAccessEof(void* data) {
    return StreamEof(reinterpret_cast<STREAM_VALUE>(data));
}
int FileAccessIdleCheck(void* data) {
    return StreamIdleCheck(reinterpret_cast<STREAM_VALUE>(data));
}
int FileAccessClose(void* data) {
    return StreamClose(reinterpret_cast<STREAM_VALUE>(data));
}

// Constant copies of the two access tables. They start the changeable tables below and are what
// FillAccessTables puts back.
constexpr STREAM_ACCESS_TABLE FileAccessDefaults = {FileAccessTell, FileAccessSeek,      FileAccessRead,
                                                    FileAccessEof,  FileAccessIdleCheck, FileAccessClose};
constexpr STREAM_ACCESS_TABLE MemoryAccessDefaults = {MemoryStreamTell,      MemoryStreamSeek,
                                                      MemoryStreamRead,      MemoryStreamEof,
                                                      MemoryStreamIdleCheck, MemoryStreamClose};

// ---- Adapters over a caller's narrow table ----

NARROW_STREAM_FUNCTION_TABLE NarrowStreamFunctions;

STREAM_VALUE NarrowAdapterOpen(const char16_t* path, int cacheFlag, int blockReadFlag, int asyncReadFlag) {
    char narrow[NarrowPathBytes];
    // A path that does not convert reaches the caller's function as an empty text.
    ToNarrow(path, narrow, NarrowPathBytes);
    // A slot the caller left empty answers 0, the same value as a failed open.
    return NarrowStreamFunctions.Open
               ? NarrowStreamFunctions.Open(narrow, cacheFlag, blockReadFlag, asyncReadFlag)
               : 0;
}

int NarrowAdapterChangeDir(const char16_t* path) {
    char narrow[NarrowPathBytes];
    ToNarrow(path, narrow, NarrowPathBytes);
    return NarrowStreamFunctions.ChangeDir ? NarrowStreamFunctions.ChangeDir(narrow) : -1;
}

int NarrowAdapterGetDirInto(char16_t* buffer, int bufferBytes) {
    char narrow[NarrowPathBytes];
    narrow[0] = 0;
    int result;
    // The sized slot is preferred because it is told the length of the buffer; the other one has
    // to assume it.
    if (NarrowStreamFunctions.GetDirN)
        result = NarrowStreamFunctions.GetDirN(narrow, NarrowPathBytes);
    else if (NarrowStreamFunctions.GetDir)
        result = NarrowStreamFunctions.GetDir(narrow);
    else
        return -1;
    // The caller's function may have filled the buffer to its last byte. Closing it here gives
    // ToWide an end to stop at.
    narrow[NarrowPathBytes - 1] = 0;
    ToWide(narrow, buffer, bufferBytes);
    return result;
}

int NarrowAdapterGetDir(char16_t* buffer) {
    return NarrowAdapterGetDirInto(buffer, CurrentDirBytes);
}

int NarrowAdapterGetDirN(char16_t* buffer, std::size_t size) {
    // ToWide takes its size as an int, so a larger size is held to the greatest int instead of
    // turning negative in the cast.
    return NarrowAdapterGetDirInto(buffer, static_cast<int>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
}

FIND_VALUE NarrowAdapterFindFirst(const char16_t* pattern, FOUND_FILE_W* record) {
    if (!NarrowStreamFunctions.FindFirst) return -1;
    char narrow[NarrowPathBytes];
    ToNarrow(pattern, narrow, NarrowPathBytes);
    FOUND_FILE found{};
    const FIND_VALUE find = NarrowStreamFunctions.FindFirst(narrow, &found);
    // The wide record is written only when the search found something; otherwise the caller's
    // record keeps what it held. A null record is allowed, since the caller's function fills the
    // local one.
    if (find != -1 && record != nullptr) WidenFoundFile(&found, record);
    return find;
}

int NarrowAdapterFindNext(FIND_VALUE find, FOUND_FILE_W* record) {
    if (!NarrowStreamFunctions.FindNext) return -1;
    FOUND_FILE found{};
    const int result = NarrowStreamFunctions.FindNext(find, &found);
    // Success is 0 here, whereas FindFirst succeeds with any value other than -1. The two tests
    // must not be swapped.
    if (result == 0 && record != nullptr) WidenFoundFile(&found, record);
    return result;
}

} // namespace

// ---- The stream-function table ----

const STREAM_FUNCTION_TABLE DirectStreamFunctions = {
    DirectFileOpen,    DirectFileClose,     DirectFileTell,        DirectFileSeek,      DirectFileRead,
    DirectFileEof,     DirectFileIdleCheck, DirectFileIsInArchive, DirectFileChangeDir, DirectFileGetDir,
    DirectFileGetDirN, DirectFileFindFirst, DirectFileFindNext,    DirectFileFindClose,
};

// The direct set until the first use installs the default set of the mode.
STREAM_FUNCTION_TABLE CurrentStreamFunctions = {
    DirectFileOpen,    DirectFileClose,     DirectFileTell,        DirectFileSeek,      DirectFileRead,
    DirectFileEof,     DirectFileIdleCheck, DirectFileIsInArchive, DirectFileChangeDir, DirectFileGetDir,
    DirectFileGetDirN, DirectFileFindFirst, DirectFileFindNext,    DirectFileFindClose,
};
namespace {
// Becomes 1 at the first use of the table or when ReplaceStreamFunctionsW installs one. Without
// the second case, the first use would overwrite a table installed before it with the default set.
int StreamTableChosen = 0;
} // namespace
STREAM_ACCESS_TABLE FileAccessTable = FileAccessDefaults;
STREAM_ACCESS_TABLE MemoryAccessTable = MemoryAccessDefaults;
// The initial values go by position, so they have to stay in step with the order of the fields in
// ARCHIVE_SETTINGS.
ARCHIVE_SETTINGS ArchiveSettings = {1, {}, 0, {}, 0};

namespace {
// The table starts with the default set of the mode (the archive-folder set
// lives in another file, so it is installed at first use, not statically).
STREAM_FUNCTION_TABLE& Table() {
    // Every access to the current table from the functions below goes through here, apart from
    // ReplaceStreamFunctionsW, which sets the flag itself and overwrites the table whole.
    if (!StreamTableChosen) {
        StreamTableChosen = 1;
        CurrentStreamFunctions = DefaultStreamFunctions();
    }
    return CurrentStreamFunctions;
}
} // namespace

STREAM_VALUE StreamOpen(const char16_t* path, int cacheFlag, int blockReadFlag, int asyncReadFlag) {
    // Each call uses the table that is current at that moment, and nothing checks which table
    // opened a stream. A stream must therefore be closed before the table is replaced by one that
    // cannot handle its values.
    return Table().Open(path, cacheFlag, blockReadFlag, asyncReadFlag);
}
int StreamClose(STREAM_VALUE stream) {
    return Table().Close(stream);
}
std::int64_t StreamTell(STREAM_VALUE stream) {
    return Table().Tell(stream);
}
int StreamSeek(STREAM_VALUE stream, std::int64_t offset, int origin) {
    return Table().Seek(stream, offset, origin);
}
std::size_t StreamRead(void* buffer, std::size_t itemSize, std::size_t count, STREAM_VALUE stream) {
    return Table().Read(buffer, itemSize, count, stream);
}
int StreamEof(STREAM_VALUE stream) {
    return Table().Eof(stream);
}
int StreamIdleCheck(STREAM_VALUE stream) {
    return Table().IdleCheck(stream);
}
int StreamIsInArchive(STREAM_VALUE stream) {
    // This slot and the sized get-directory slot may be empty. The other slots are called without
    // a test, so a replacement table has to fill them.
    return Table().IsInArchive ? Table().IsInArchive(stream) : -1;
}
int StreamChangeDir(const char16_t* path) {
    return Table().ChangeDir(path);
}
int StreamGetDir(char16_t* buffer, int size) {
    // The size is in bytes, and 2 bytes hold just the closing zero.
    if (buffer == nullptr || size < 2) return -1;
    if (Table().GetDirN) return Table().GetDirN(buffer, static_cast<std::size_t>(size));
    // The size cannot be passed on here, so the buffer must hold CurrentDirBytes however small the
    // size given was.
    return Table().GetDir(buffer);
}
int StreamFindClose(FIND_VALUE find) {
    return Table().FindClose(find);
}

FIND_VALUE StreamFindFirst(const char* pattern, FOUND_FILE* record) {
    if (pattern == nullptr) return -1;
    // A string that grows is used instead of a fixed buffer, so a long pattern is not cut; one
    // that does not convert ends the search with -1.
    std::u16string widePattern;
    if (!NarrowToWideText(pattern, widePattern)) return -1;
    FOUND_FILE_W found{};
    const FIND_VALUE find = Table().FindFirst(widePattern.c_str(), &found);
    // The table fills a local wide record, which is narrowed only after success. The caller may
    // therefore pass a null record, and a failed search leaves its record unchanged.
    if (find != -1 && record != nullptr) NarrowFoundFile(&found, record);
    return find;
}

STREAM_FUNCTION_TABLE* GetStreamFunctionTable() {
    // Hands out the live table, not a copy. Going through Table() installs the default set first;
    // otherwise slots the caller changes would be overwritten at the first use.
    return &Table();
}

STREAM_ACCESS_TABLE* GetFileAccessTable() {
    return &FileAccessTable;
}

STREAM_ACCESS_TABLE* GetMemoryAccessTable() {
    return &MemoryAccessTable;
}

void FillAccessTables() {
    // Assigns in place, so pointers obtained from GetFileAccessTable and GetMemoryAccessTable stay
    // valid and see the restored functions.
    FileAccessTable = FileAccessDefaults;
    MemoryAccessTable = MemoryAccessDefaults;
}

int ReplaceStreamFunctionsW(const STREAM_FUNCTION_TABLE* table) {
    StreamTableChosen = 1;
    // The table is copied, so the caller's own need not outlive the call. Null goes back to the
    // default set of the present mode.
    CurrentStreamFunctions = table != nullptr ? *table : DefaultStreamFunctions();
    return 0;
}

int ReplaceStreamFunctions(const NARROW_STREAM_FUNCTION_TABLE* table) {
    if (table == nullptr) return ReplaceStreamFunctionsW(nullptr);
    // The adapters look up the caller's functions here at each later call, so the copy must stay
    // for as long as they are installed.
    NarrowStreamFunctions = *table;
    // Fetched through Table() so that the default set is in place before single slots are
    // overwritten; the slot that is not assigned below then holds a function of that set or of an
    // earlier replacement.
    STREAM_FUNCTION_TABLE& current = Table();
    current.Open = NarrowAdapterOpen;
    // Slots without paths or find records have the same form in both tables and go in directly.
    // Only those that carry text need an adapter.
    current.Close = table->Close;
    current.Tell = table->Tell;
    current.Seek = table->Seek;
    current.Read = table->Read;
    current.Eof = table->Eof;
    current.IdleCheck = table->IdleCheck;
    // The is-in-archive slot keeps what it held.
    current.ChangeDir = NarrowAdapterChangeDir;
    current.GetDir = NarrowAdapterGetDir;
    // Set even when the caller gave only the unsized function, since the adapter chooses between
    // the two. StreamGetDir then takes its sized branch.
    current.GetDirN = NarrowAdapterGetDirN;
    current.FindFirst = NarrowAdapterFindFirst;
    current.FindNext = NarrowAdapterFindNext;
    current.FindClose = table->FindClose;
    return 0;
}

int IsDefaultStreamFunctions() {
    const STREAM_FUNCTION_TABLE& current = Table();
    const STREAM_FUNCTION_TABLE& defaults = DefaultStreamFunctions();
    // Compares function addresses slot by slot. The is-in-archive slot is not compared, so a table
    // that differs only there still counts as the default.
    return current.Open == defaults.Open && current.Close == defaults.Close &&
                   current.Tell == defaults.Tell && current.Seek == defaults.Seek &&
                   current.Read == defaults.Read && current.Eof == defaults.Eof &&
                   current.ChangeDir == defaults.ChangeDir && current.GetDir == defaults.GetDir &&
                   current.GetDirN == defaults.GetDirN && current.FindFirst == defaults.FindFirst &&
                   current.FindNext == defaults.FindNext && current.FindClose == defaults.FindClose
               ? 1
               : 0;
}

// ---- Memory streams ----

MEMORY_STREAM* CreateMemoryStream(const void* data, std::uint32_t size) {
    auto* stream = static_cast<MEMORY_STREAM*>(VA_MEMALLOC(sizeof(MEMORY_STREAM)));
    if (stream == nullptr) return nullptr;
    // The stream borrows the data: the caller must keep it alive and unchanged while the stream is
    // in use, and closing the stream does not free it.
    stream->Data = data;
    stream->Size = size;
    stream->Position = 0;
    stream->EndOfFile = 0;
    return stream;
}

MEMORY_STREAM* CreateMemoryStreamCopy(const void* data, std::uint32_t size) {
    // The record and the copy share one block, so the single MemFree in MemoryStreamClose releases
    // both. The size is widened before the addition so that, where std::size_t has 64 bits, a size
    // near the 32-bit limit does not wrap.
    auto* stream = static_cast<MEMORY_STREAM*>(VA_MEMALLOC(sizeof(MEMORY_STREAM) + std::size_t{size}));
    if (stream == nullptr) return nullptr;
    // One record past the start is the first byte after the record, where the copied data begins.
    void* copy = stream + 1;
    // With a size of 0 the source is not touched, so it may be null.
    if (size > 0) CopyBytes(copy, data, size);
    stream->Data = copy;
    stream->Size = size;
    stream->Position = 0;
    stream->EndOfFile = 0;
    return stream;
}

std::int64_t MemoryStreamTell(void* stream) {
    return stream != nullptr ? AsMemory(stream)->Position : -1;
}

int MemoryStreamSeek(void* stream, std::int64_t offset, int origin) {
    MEMORY_STREAM* memory = AsMemory(stream);
    if (memory == nullptr) return -1;
    std::int64_t base;
    switch (origin) {
    case SeekFromStart:
        base = 0;
        break;
    case SeekFromCurrent:
        base = memory->Position;
        break;
    case SeekFromEnd:
        base = memory->Size;
        break;
    default:
        // An unknown origin goes to the start and still reports success, whereas DirectFileSeek
        // answers -1.
        base = 0;
        offset = 0;
        break;
    }
    const std::int64_t target = ClampedSeekTarget(base, offset, memory->Size);
    // The target lies within 0 ... Size and the size came in as 32 bits, so the cast loses
    // nothing.
    memory->Position = static_cast<std::uint32_t>(target);
    // A seek clears the end mark even when it lands on the end; the next read there sets it again.
    memory->EndOfFile = 0;
    return 0;
}

std::size_t MemoryStreamRead(void* buffer, std::size_t itemSize, std::size_t count, void* stream) {
    MEMORY_STREAM* memory = AsMemory(stream);
    if (memory == nullptr || buffer == nullptr) return 0;
    // Tested before the zero-byte case, so even an empty read marks the end when the position is
    // already there.
    if (memory->Position >= memory->Size) {
        memory->EndOfFile = 1;
        return 0;
    }
    // Reading zero bytes moves nothing and answers 0.
    if (itemSize == 0 || count == 0) return 0;
    const std::size_t left = memory->Size - memory->Position;
    const auto* source = static_cast<const unsigned char*>(memory->Data) + memory->Position;
    // Dividing avoids the overflow that itemSize * count could cause. With 10 bytes left, items of
    // 4 and a count of 5, the count becomes 2: 8 bytes are copied and 2 stay for the next read.
    if (count > left / itemSize) count = left / itemSize;
    memory->EndOfFile = 0;
    if (count > 0) {
        CopyBytes(buffer, source, itemSize * count);
        memory->Position += static_cast<std::uint32_t>(itemSize * count);
        return count;
    }
    // Less than one item left: the rest counts as one partial item.
    CopyBytes(buffer, source, left);
    // Those last 2 bytes of such a stream are delivered here and answered as 1, although the item
    // is incomplete. The end mark stays clear until another read finds nothing left.
    memory->Position = memory->Size;
    return 1;
}

int MemoryStreamEof(void* stream) {
    return stream != nullptr ? AsMemory(stream)->EndOfFile : -1;
}

int MemoryStreamIdleCheck(void*) {
    // All the data is in memory, so no read is ever pending.
    return 1;
}

int MemoryStreamClose(void* stream) {
    if (stream == nullptr) return -1;
    MemFree(stream);
    return 0;
}

// ---- Direct file operations ----

STREAM_VALUE DirectFileOpen(const char16_t* path, int cacheFlag, int, int asyncReadFlag) {
    if (path == nullptr) return 0;
    // Zeroed memory starts the position and the end mark at 0.
    auto* stream = static_cast<DIRECT_FILE_STREAM*>(VA_MEMALLOC_ZERO(sizeof(DIRECT_FILE_STREAM)));
    if (stream == nullptr) return 0;
    // Stored before the open, because OsFileOpen receives the whole record.
    stream->AsyncRead = asyncReadFlag;
    if (OsFileOpen(stream, path, cacheFlag) != 0) {
        // The record is freed here only when the open fails. After success it belongs to the
        // caller until DirectFileClose.
        MemFree(stream);
        return 0;
    }
    return reinterpret_cast<STREAM_VALUE>(stream);
}

int DirectFileClose(STREAM_VALUE stream) {
    DIRECT_FILE_STREAM* file = AsDirect(stream);
    // When the system close fails, the record is not freed and the stream value remains the
    // caller's.
    if (file == nullptr || OsFileClose(file) != 0) return -1;
    MemFree(file);
    return 0;
}

std::int64_t DirectFileTell(STREAM_VALUE stream) {
    DIRECT_FILE_STREAM* file = AsDirect(stream);
    return file != nullptr ? static_cast<std::int64_t>(file->Position) : -1;
}

int DirectFileSeek(STREAM_VALUE stream, std::int64_t offset, int origin) {
    DIRECT_FILE_STREAM* file = AsDirect(stream);
    if (file == nullptr) return -1;
    const auto size = static_cast<std::int64_t>(file->FileSize);
    std::int64_t base;
    switch (origin) {
    case SeekFromStart:
        base = 0;
        break;
    case SeekFromCurrent:
        base = static_cast<std::int64_t>(file->Position);
        break;
    case SeekFromEnd:
        base = size;
        break;
    default:
        return -1;
    }
    const std::int64_t target = ClampedSeekTarget(base, offset, size);
    // The position changes only after the system seek has succeeded, so a failed seek leaves the
    // record as it was.
    if (OsFileSeek(file, static_cast<std::uint64_t>(target)) != 0) return -1;
    file->Position = static_cast<std::uint64_t>(target);
    file->EndOfFile = 0;
    return 0;
}

std::size_t DirectFileRead(void* buffer, std::size_t itemSize, std::size_t count, STREAM_VALUE stream) {
    DIRECT_FILE_STREAM* file = AsDirect(stream);
    if (file == nullptr || itemSize == 0) return 0;
    if (file->Position >= file->FileSize) {
        file->EndOfFile = 1;
        return 0;
    }
    const std::uint64_t left = file->FileSize - file->Position;
    // Only whole items are asked for. With a size of 10, a position of 8 and items of 4, 2 / 4
    // gives 0: the read answers 0, marks the end and leaves the position at 8. A memory stream
    // would deliver those 2 bytes as one item.
    if (count > left / itemSize) {
        count = static_cast<std::size_t>(left / itemSize);
        if (count == 0) {
            file->EndOfFile = 1;
            return 0;
        }
    }
    if (buffer == nullptr) return 0;
    const std::size_t read = OsFileRead(buffer, itemSize, count, file);
    // The position moves by the bytes read while the result counts whole items: 10 bytes read in
    // items of 4 move it by 10 and answer 2.
    file->Position += read;
    return read / itemSize;
}

int DirectFileEof(STREAM_VALUE stream) {
    DIRECT_FILE_STREAM* file = AsDirect(stream);
    if (file == nullptr) return -1;
    // The end is reported as -1, as is a null stream, while a memory stream at its end answers 1.
    // Callers should test for nonzero, not for one value.
    return file->EndOfFile ? -1 : 0;
}

int DirectFileIdleCheck(STREAM_VALUE stream) {
    return OsFileIdleCheck(AsDirect(stream));
}

int DirectFileIsInArchive(STREAM_VALUE) {
    return 0;
}

int DirectFileChangeDir(const char16_t* path) {
    if (path == nullptr) return -1;
    return OsSetCurrentDir(path) ? 0 : -1;
}

// The slot gives no size; the buffers of its callers hold the library's path size.
int DirectFileGetDir(char16_t* buffer) {
    return DirectFileGetDirN(buffer, CurrentDirBytes);
}

int DirectFileGetDirN(char16_t* buffer, std::size_t size) {
    if (buffer == nullptr || size < 2) return -1;
    // The size is in bytes but the length returned is in units: 3,072 bytes hold 1,536 units, so a
    // length of 1,535 fits with its zero and 1,536 is refused.
    const int length = OsGetCurrentDir(buffer, size);
    // 0 is a failure; a count of at least the units given asks for a larger buffer.
    if (length <= 0 || static_cast<std::size_t>(length) >= size / 2) {
        buffer[0] = 0;
        return -1;
    }
    return 0;
}

FIND_VALUE DirectFileFindFirst(const char16_t* pattern, FOUND_FILE_W* record) {
    if (pattern == nullptr) return -1;
    auto* find = static_cast<DIRECT_FIND_RECORD*>(VA_MEMALLOC_ZERO(sizeof(DIRECT_FIND_RECORD)));
    if (find == nullptr) return -1;
    if (OsFileFindFirst(find, pattern, record) != 0) {
        // A search that finds nothing leaves no record behind, so the caller must not close it.
        // After success the record lives until DirectFileFindClose.
        MemFree(find);
        return -1;
    }
    return reinterpret_cast<FIND_VALUE>(find);
}

int DirectFileFindNext(FIND_VALUE find, FOUND_FILE_W* record) {
    // Refuses both a null record and the -1 that a failed DirectFileFindFirst returns; either
    // would otherwise be used as an address.
    if (find == 0 || find == -1) return -1;
    return OsFileFindNext(reinterpret_cast<DIRECT_FIND_RECORD*>(find), record);
}

int DirectFileFindClose(FIND_VALUE find) {
    if (find == 0 || find == -1) return -1;
    auto* record = reinterpret_cast<DIRECT_FIND_RECORD*>(find);
    OsFileFindClose(record);
    MemFree(record);
    return 0;
}

// ---- Write files ----

Win32::HANDLE OpenWriteFile(const char16_t* path) {
    // Writing goes straight to the system layer and not through the stream table, so replaced
    // stream functions affect reading only.
    return OsWriteFileOpen(path);
}
int SeekWriteFile(Win32::HANDLE file, std::int64_t offset, int origin) {
    return OsWriteFileSeek(file, offset, origin);
}
int WriteFileBytes(Win32::HANDLE file, const void* data, std::size_t size, std::size_t* written) {
    return OsWriteFileWrite(file, data, size, written);
}
int CloseWriteFile(Win32::HANDLE file) {
    return OsWriteFileClose(file);
}
int DeleteFileByPath(const char16_t* path) {
    return OsDeleteFile(path);
}
WHOLE_FILE_RESULT WriteWholeFile(const char16_t* path, const WholeFileFill& fill) {
    return OsWriteWholeFile(path, fill);
}

// ---- Archive settings ----

int EnableArchiveFolders(int flag) {
    // Any nonzero flag counts as 1, so that the comparison with the stored mode also holds for a
    // flag such as 2.
    const int mode = flag != 0 ? 1 : 0;
    if (ArchiveSettings.FolderMode == mode) return 0;
    // Must be asked before the mode is stored, because the comparison is against the default set
    // of the present mode. Asked afterwards, the old default would look like a caller's own table
    // and stay installed.
    const int wasDefault = IsDefaultStreamFunctions();
    ArchiveSettings.FolderMode = mode;
    // A table the caller installed is kept; only a default set is exchanged for the other one.
    if (wasDefault) ReplaceStreamFunctionsW(nullptr);
    return 0;
}

int SetArchiveFileExtension(const char* extension) {
    char16_t wide[ExtensionConvertBytes / 2];
    // A null extension, or one that does not convert, arrives at the wide function as an empty
    // text and so clears the setting.
    wide[0] = 0;
    if (extension != nullptr) ToWide(extension, wide, ExtensionConvertBytes);
    return SetArchiveFileExtensionW(wide);
}

int SetArchiveFileExtensionW(const char16_t* extension) {
    const int length = extension != nullptr ? WideLength(extension) : 0;
    // An extension that is too long clears the setting instead of being cut, and the result is 0
    // all the same.
    if (length < 1 || length >= ArchiveExtensionUnits) {
        ArchiveSettings.Extension[0] = 0;
        return 0;
    }
    CopyWideBounded(ArchiveSettings.Extension, sizeof(ArchiveSettings.Extension), extension, length);
    return 0;
}

int SetArchiveKeyText(const char* text) {
    if (text == nullptr) {
        // KeySet alone says whether a key is in force, so null needs to clear nothing else.
        ArchiveSettings.KeySet = 0;
        return 0;
    }
    ArchiveSettings.KeySet = 1;
    int length = 0;
    // Unlike the extension, a key text that is too long is cut, to ArchiveKeyTextBytes - 1 bytes,
    // which leaves room for the zero.
    while (length < ArchiveKeyTextBytes - 1 && text[length] != 0) {
        ArchiveSettings.KeyText[length] = text[length];
        ++length;
    }
    ArchiveSettings.KeyText[length] = 0;
    return 0;
}

int SetArchiveSearchOrder(int flag) {
    ArchiveSettings.SearchOrder = flag;
    return 0;
}

// ---- Paths ----

namespace {

// The current directory comes from the platform: on this system it always begins with a
// single '/', which is then the root of every absolute path.
bool CurrentDirIsPlatforms() {
    const STREAM_FUNCTION_TABLE& table = Table();
    // Looks at the same slot StreamGetDir would call, the sized one first. A caller's own function
    // may report a directory with a drive, so it does not count as the platform's.
    if (table.GetDirN) return table.GetDirN == DirectFileGetDirN || table.GetDirN == ArchiveFolderGetDirN;
    return table.GetDir == DirectFileGetDir || table.GetDir == ArchiveFolderGetDir;
}

// The root of a directory that the directory's ".." cannot leave: a drive with its ':', the two
// backslashes of a network path, or the single separator of an absolute POSIX path (which
// stands where a drive would).
int RootLength(const char16_t* text) {
    // The first unit is tested before the second is read, so an empty text is not read past its
    // zero. Results are 2 for "C:\a" and "\\a", 1 for "/a" and 0 for "a".
    if (text[0] != 0 && text[1] == u':') return 2;
    if (IsSeparator(text[0]) && text[1] == text[0]) return 2;
    if (IsSeparator(text[0])) return 1;
    return 0;
}

} // namespace

bool GetStreamDirText(std::u16string& directory) {
    // Asked for in a buffer that grows while the directory does not fit; a table without the sized
    // slot is given the library's path size, which its slot assumes.
    for (std::size_t units = CurrentDirBytes / 2; units <= MaxDirUnits; units *= 2) {
        // The sizes tried are 1,536, 3,072, 6,144, 12,288 and 24,576 units; the next doubling
        // would pass MaxDirUnits. A failure does not say whether size was the cause, so each one
        // leads to the next size.
        directory.assign(units, 0);
        if (StreamGetDir(directory.data(), static_cast<int>(units * 2)) == 0) {
            directory.resize(static_cast<std::size_t>(WideLength(directory.c_str())));
            return true;
        }
    }
    directory.clear();
    return false;
}

bool NarrowToWideText(const char* narrow, std::u16string& wide) {
    wide.clear();
    if (narrow == nullptr) return false;
    // The first call, without an output, only measures; the second converts into a string of that
    // size with one spare unit, which keeps a zero at the end for WideLength.
    const int bytes = ConvertTextEncoding(narrow, -1, GetNarrowCharFormat(), nullptr, 0, GetWideCharFormat());
    if (bytes <= 0) return false;
    wide.assign(static_cast<std::size_t>(bytes) / 2 + 1, 0);
    if (ConvertTextEncoding(narrow, -1, GetNarrowCharFormat(), wide.data(), static_cast<int>(wide.size() * 2),
                            GetWideCharFormat()) <= 0) {
        wide.clear();
        return false;
    }
    wide.resize(static_cast<std::size_t>(WideLength(wide.c_str())));
    return true;
}

int ConvertFullPathText(const char16_t* path, std::u16string& output, const char16_t* currentDir) {
    // The output is emptied before the inputs are read, so neither path nor currentDir may point
    // into it.
    output.clear();

    // The start of the result: what of the path stands for itself, and where the rest begins.
    // A network path and a path with a drive need no current directory, nor does the root of an
    // absolute path while the current directory is the platform's.
    enum class Start { Network, Drive, Root, Relative } start = Start::Relative;
    const char16_t* rest = path;
    const char16_t* driveEnd = nullptr;
    if (path != nullptr) {
        // Both separators must be the same character; a path that begins with "\/" is taken as an
        // absolute one.
        if (IsSeparator(path[0]) && path[1] == path[0]) {
            start = Start::Network;
            rest = path + 2;
        } else {
            // A drive name may be several letters or digits before its ':'. Both "D:a" and "D:\a"
            // leave "a" as the rest and give "D:\a"; a drive's own current directory plays no
            // part.
            const char16_t* run = path;
            while ((*run >= u'a' && *run <= u'z') || (*run >= u'A' && *run <= u'Z') ||
                   (*run >= u'0' && *run <= u'9'))
                ++run;
            if (*run == u':') {
                start = Start::Drive;
                driveEnd = run + 1;
                rest = IsSeparator(*driveEnd) ? driveEnd + 1 : driveEnd;
            } else if (IsSeparator(path[0])) {
                start = Start::Root;
                rest = path + 1;
            }
        }
    }
    // Holds the text currentDir may point to, so it must live until the end of the function.
    std::u16string fetched;
    const bool needsCurrent =
        path == nullptr || start == Start::Relative || (start == Start::Root && !CurrentDirIsPlatforms());
    if (currentDir == nullptr && needsCurrent) {
        if (!GetStreamDirText(fetched)) return -1;
        currentDir = fetched.c_str();
    }
    static constexpr char16_t PlatformRoot[] = u"/";
    if (currentDir == nullptr) currentDir = PlatformRoot; // only its root is read
    const int currentLength = WideLength(currentDir);
    if (path == nullptr) {
        // A null path asks for the current directory itself, which is returned as it stands, with
        // its separators unchanged.
        output.assign(currentDir, static_cast<std::size_t>(currentLength));
        return 0;
    }

    std::u16string& out = output;
    out.reserve(static_cast<std::size_t>(currentLength) + static_cast<std::size_t>(WideLength(path)) + 2);
    // The length below which ".." may not shorten the result; it covers the root that the cases
    // below put in place.
    std::size_t floor = 0;
    // Every separator of the result is a backslash.
    auto append = [&](const char16_t* from, std::size_t units) {
        for (std::size_t i = 0; i < units; ++i) out.push_back(from[i] == u'/' ? u'\\' : from[i]);
    };
    switch (start) {
    case Start::Network:
        append(u"\\\\", 2);
        floor = 2;
        break;
    case Start::Drive:
        append(path, static_cast<std::size_t>(driveEnd - path));
        floor = out.size();
        break;
    case Start::Root:
        // An absolute path takes only the root of the current directory: with "C:\x", the path
        // "/a" becomes "C:\a", and with "/home" it becomes "\a".
        floor = static_cast<std::size_t>(RootLength(currentDir));
        append(currentDir, floor);
        break;
    case Start::Relative:
        append(currentDir, static_cast<std::size_t>(currentLength));
        floor = static_cast<std::size_t>(RootLength(currentDir));
        // Drops a closing separator so that the loop and ".." always start from a component, but
        // leaves a separator that is itself the root.
        if (out.size() > floor && IsSeparator(out.back())) out.pop_back();
        break;
    }

    while (*rest != 0) {
        const char16_t* end = rest;
        while (*end != 0 && !IsSeparator(*end)) ++end;
        const std::size_t units = static_cast<std::size_t>(end - rest);
        const char16_t* component = rest;
        // Moves past the separator before any of the branches below continues, so each pass gets
        // further along the path.
        rest = *end != 0 ? end + 1 : end;
        // Doubled separators give empty components, which vanish along with ".".
        if (units == 0 || (units == 1 && component[0] == u'.')) continue;
        if (units > MaxComponentUnits) {
            output.clear();
            return -1;
        }
        // With "C:\x\y" and "..\b", the first loop removes "y", the next line removes the
        // backslash to leave "C:\x", and "b" then gives "C:\x\b". At the root nothing is removed,
        // so surplus ".." components have no effect.
        if (units == 2 && component[0] == u'.' && component[1] == u'.') {
            while (out.size() > floor && !IsSeparator(out.back())) out.pop_back();
            if (out.size() > floor && IsSeparator(out.back())) out.pop_back();
            continue;
        }
        // A root that already ends in a separator gets no second one, and an empty start gets none
        // at all.
        if (!out.empty() && !IsSeparator(out.back())) out.push_back(u'\\');
        append(component, units);
    }
    // Separators are added only in front of components, so a closing one in the path is not kept:
    // "C:\a\" gives "C:\a" and "C:\" gives "C:".
    return 0;
}

std::u16string FullPathOrName(const char16_t* name) {
    std::u16string full;
    // When the path cannot be completed, the name is returned as given; a null name gives an empty
    // string.
    if (name != nullptr && ConvertFullPathText(name, full) != 0) full = name;
    return full;
}

int ConvertFullPathW(const char16_t* path, char16_t* output, int outputSize, const char16_t* currentDir) {
    if (output == nullptr || outputSize < 2) return -1;
    // Emptied first, so each failure below leaves an empty text rather than the buffer's old
    // contents.
    output[0] = 0;
    std::u16string full;
    if (ConvertFullPathText(path, full, currentDir) != 0) return -1;
    // A result that does not fit is refused, never cut.
    if (full.size() >= static_cast<std::size_t>(outputSize / 2)) return -1;
    CopyWideBounded(output, outputSize, full.c_str(), static_cast<int>(full.size()));
    return 0;
}

int ConvertFullPath(const char* path, char* output, int outputSize, const char* currentDir) {
    if (output == nullptr || outputSize < 1) return -1;
    output[0] = 0;
    std::u16string widePath, wideCurrent, wideOutput;
    if (path != nullptr && !NarrowToWideText(path, widePath)) return -1;
    if (currentDir != nullptr && !NarrowToWideText(currentDir, wideCurrent)) return -1;
    // Null is passed on as null, not as an empty text, because ConvertFullPathText answers a null
    // path with the current directory and fetches a missing one itself.
    if (ConvertFullPathText(path != nullptr ? widePath.c_str() : nullptr, wideOutput,
                            currentDir != nullptr ? wideCurrent.c_str() : nullptr) != 0)
        return -1;
    // A result that does not fit is refused, never cut.
    const int needed =
        ConvertTextEncoding(wideOutput.c_str(), -1, GetWideCharFormat(), nullptr, 0, GetNarrowCharFormat());
    if (needed <= 0 || needed > outputSize) return -1;
    return ToNarrow(wideOutput.c_str(), output, outputSize) ? 0 : -1;
}

int SplitFileNameAndDirW(const char16_t* path, char16_t* name, int nameSize, char16_t* dir, int dirSize) {
    if (path == nullptr) return -1;
    int last = -1;
    for (int i = 0; path[i] != 0; ++i) {
        // A surrogate pair is one character: its second unit is never a separator.
        if (path[i] >= 0xD800 && path[i] <= 0xDBFF && path[i + 1] >= 0xDC00 && path[i + 1] <= 0xDFFF) {
            ++i;
            continue;
        }
        // The ':' counts as a separator, so "C:b" splits into "C" and "b".
        if (IsSeparator(path[i]) || path[i] == u':') last = i;
    }
    const int length = WideLength(path);
    // For "C:\a\b.txt" the last separator is at 4: the name is the 5 units "b.txt" and the
    // directory the 4 units "C:\a". Without a separator, last stays -1, the name is the whole path
    // and the directory is empty.
    if (name != nullptr) CopyWideBounded(name, nameSize, path + last + 1, length - last - 1);
    if (dir != nullptr) CopyWideBounded(dir, dirSize, path, last < 0 ? 0 : last);
    return 0;
}

int SplitFileExtensionW(const char16_t* path, char16_t* stem, int stemSize, char16_t* extension,
                        int extensionSize) {
    if (path == nullptr) return -1;
    char16_t fileName[MaxFileNameUnits + 1];
    // Taking the name first keeps a dot in a directory from being mistaken for the start of an
    // extension. A name over 255 units is cut before its dot is looked for.
    SplitFileNameAndDirW(path, fileName, sizeof(fileName), nullptr, 0);
    const int length = WideLength(fileName);
    int dot = -1;
    for (int i = 0; i < length; ++i) {
        // The last dot wins: "a.tar.gz" gives "a.tar" and "gz", and ".txt" gives an empty stem and
        // "txt".
        if (fileName[i] == u'.') dot = i;
    }
    const int stemLength = dot < 0 ? length : dot;
    const int extensionLength = dot < 0 ? 0 : length - dot - 1;
    auto bounded = [](int units, int sizeBytes) {
        // The buffer's limit leaves a unit for the zero. It cannot go negative, because both calls
        // first require a size of at least 2 bytes.
        return std::min(std::min(units, MaxNamePartUnits), sizeBytes / 2 - 1);
    };
    if (stem != nullptr && stemSize >= 2)
        CopyWideBounded(stem, stemSize, fileName, bounded(stemLength, stemSize));
    if (extension != nullptr && extensionSize >= 2)
        CopyWideBounded(extension, extensionSize, fileName + (dot < 0 ? length : dot + 1),
                        bounded(extensionLength, extensionSize));
    return 0;
}

int WidenFoundFile(const FOUND_FILE* narrow, FOUND_FILE_W* wide) {
    if (narrow == nullptr || wide == nullptr) return -1;
    char name[FoundFileNameLength];
    CopyBytes(name, narrow->Name, sizeof(name));
    // The name is copied and closed here because a found name may fill its array without a zero.
    name[FoundFileNameLength - 1] = 0;
    ToWide(name, wide->Name, sizeof(wide->Name));
    wide->Directory = narrow->Directory;
    wide->Size = narrow->Size;
    wide->CreationTime = narrow->CreationTime;
    wide->LastWriteTime = narrow->LastWriteTime;
    return 0;
}

int NarrowFoundFile(const FOUND_FILE_W* wide, FOUND_FILE* narrow) {
    if (wide == nullptr || narrow == nullptr) return -1;
    char16_t name[FoundFileNameLength];
    CopyBytes(name, wide->Name, sizeof(name));
    // Closes the copy for the same reason as in WidenFoundFile, so the conversion has an end to
    // stop at.
    name[FoundFileNameLength - 1] = 0;
    // A name may take more narrow bytes than units: it is cut after its last whole character.
    char converted[FoundFileNameLength * 4];
    ToNarrow(name, converted, sizeof(converted));
    const CHAR_FORMAT format = GetNarrowCharFormat();
    int used = 0;
    while (converted[used] != 0) {
        const int bytes = GetCharByteCount(converted + used, format);
        // One byte is kept for the zero, and a character that would cross that limit is left out
        // whole. A byte count of 0 or less also ends the loop, which could not move on otherwise.
        if (bytes <= 0 || used + bytes > FoundFileNameLength - 1) break;
        used += bytes;
    }
    CopyBytes(narrow->Name, converted, static_cast<std::size_t>(used));
    narrow->Name[used] = 0;
    narrow->Directory = wide->Directory;
    narrow->Size = wide->Size;
    narrow->CreationTime = wide->CreationTime;
    narrow->LastWriteTime = wide->LastWriteTime;
    return 0;
}

} // namespace VaVor
