// Handles of the kind "File": the engine opens a file by its narrow path, reads
// it through the stream table and deletes the handle; with asynchronous loading
// on, opens and reads are queued for the loading threads.
#include "VaASyncLoad.h"
#include "VaChar.h"
#include "VaCharString.h"
#include "VaFile.h"
#include "VaHandle.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "Windows/VaSystemWin.h"

namespace VaVor {

namespace {

constexpr int FileHandleMaxCount = 32768;
constexpr int StackPathUnits = 512;
constexpr int StackPathLimit = 496;

// The only kind of "File" handle this system creates: a stream of the table.
constexpr int FileHandleKindStream = 0;

struct FILE_HANDLE_RECORD {
    RESHANDLE_HEADER Header;
    int Kind;
    DATA_STREAM Stream;
    STREAM_VALUE OwnedStream; // closed through the table when the handle goes
};

int FileHandlesInitialized = 0;

FILE_HANDLE_RECORD* FileRecord(int handle) {
    if (handle < 0 || ResHandleKind(handle) != RESHANDLE_KIND_FILE) return nullptr;
    return reinterpret_cast<FILE_HANDLE_RECORD*>(GetResRecord(handle));
}

// The handle's record once no loader holds it any more: a queued open or read is finished
// first, under the kind's lock (FinishResAsyncLoad); null for an invalid handle or one that its
// failed open deleted.
FILE_HANDLE_RECORD* FinishedFileRecord(int handle) {
    if (handle < 0 || ResHandleKind(handle) != RESHANDLE_KIND_FILE) return nullptr;
    if (FinishResAsyncLoad(handle) != 0) return nullptr;
    return FileRecord(handle);
}

// A loader thread's end of a queued request: the result is stored and a failed open marks the
// handle to be deleted, under the kind's lock, so that the pending state ends together with
// them (DecResAsyncCount deletes a marked handle under the same lock).
void EndQueuedFileRequest(int handle, int result, bool deleteOnFailure) {
    TRACKED_LOCK* kindLock = &ResKindManagers[RESHANDLE_KIND_FILE].Lock;
    VA_ENTER_LOCK(kindLock);
    if (RESHANDLE_HEADER* header = GetResRecord(handle)) {
        header->AsyncResult = result;
        if (deleteOnFailure && result != 0) header->DeleteWhenLoaded = 1;
    }
    LeaveTrackedLock(kindLock);
    DecResAsyncCount(handle);
}

int DestroyFileHandle(RESHANDLE_HEADER* header) {
    auto* record = reinterpret_cast<FILE_HANDLE_RECORD*>(header);
    if (record->Kind == FileHandleKindStream && record->OwnedStream != 0) {
        StreamClose(record->OwnedStream);
        record->OwnedStream = 0;
    }
    return 0;
}

int DumpFileHandle(RESHANDLE_HEADER* header) {
    auto* record = reinterpret_cast<FILE_HANDLE_RECORD*>(header);
    if (record->Kind != FileHandleKindStream || record->Stream.Data == nullptr) return 0;
    const STREAM_ACCESS_TABLE& table = record->Stream.Table;
    void* data = record->Stream.Data;
    const std::int64_t position = table.Tell(data);
    table.Seek(data, 0, SeekFromEnd);
    const std::int64_t size = table.Tell(data);
    table.Seek(data, position, SeekFromStart);
    LogPrintfUTF16(u"Handle:0x%08x Type:Normal    FileSize:%lld CurrentPos:%lld\n", header->Handle,
                   static_cast<long long>(size), static_cast<long long>(position));
    return 0;
}

// A narrow path in the wide format: in the stack buffer, or for texts longer
// than 496 units in a heap block of 2n + 32 bytes.
class WidePath {
public:
    WidePath(const WidePath&) = delete;
    WidePath& operator=(const WidePath&) = delete;
    explicit WidePath(const char* narrow) {
        if (narrow == nullptr) return;
        const CHAR_FORMAT narrowFormat = GetNarrowCharFormat();
        const CHAR_FORMAT wideFormat = GetWideCharFormat();
        if (narrowFormat == wideFormat) {
            Text = reinterpret_cast<const char16_t*>(narrow);
            return;
        }
        const int length = GetTextLength(narrowFormat, narrow);
        char16_t* buffer = Stack;
        int bytes = sizeof(Stack);
        if (length > StackPathLimit) {
            bytes = length * 2 + 32;
            Heap = static_cast<char16_t*>(VA_MEMALLOC(static_cast<std::size_t>(bytes)));
            if (Heap == nullptr) {
                Failed = true;
                return;
            }
            buffer = Heap;
        }
        if (ConvertTextEncoding(narrow, -1, narrowFormat, buffer, bytes, wideFormat) <= 0) buffer[0] = 0;
        Text = buffer;
    }
    ~WidePath() {
        if (Heap != nullptr) MemFree(Heap);
    }
    const char16_t* Get() const { return Text; }
    bool Failed = false;

private:
    char16_t Stack[StackPathUnits];
    char16_t* Heap = nullptr;
    const char16_t* Text = nullptr;
};

void RunQueuedFileOpen(ASYNC_REQUEST* request) {
    const unsigned char* data = AsyncRequestData(request);
    int offset = 0;
    const int handle = UnpackAsyncInt(data, &offset);
    const char16_t* path = UnpackAsyncString(data, &offset);
    const int asyncReadFlag = UnpackAsyncInt(data, &offset);
    const int result = OpenFileHandleStream(handle, path != nullptr ? path : u"", asyncReadFlag, 1);
    EndQueuedFileRequest(handle, result, true);
}

void RunQueuedFileRead(ASYNC_REQUEST* request) {
    const unsigned char* data = AsyncRequestData(request);
    int offset = 0;
    const int handle = UnpackAsyncInt(data, &offset);
    void* buffer = reinterpret_cast<void*>(static_cast<std::intptr_t>(UnpackAsyncInt64(data, &offset)));
    const int size = UnpackAsyncInt(data, &offset);
    const int result = ReadFileHandleNow(handle, buffer, size, 1);
    EndQueuedFileRequest(handle, result, false);
}

} // namespace

int InitializeFileHandles() {
    if (FileHandlesInitialized) return -1;
    LogWriteUTF16(u"ファイルアクセス処理の初期化...");
    if (RegisterResKind(RESHANDLE_KIND_FILE, sizeof(FILE_HANDLE_RECORD), FileHandleMaxCount, nullptr,
                        DestroyFileHandle, DumpFileHandle, u"File") != 0) {
        LogWriteUTF16(u"失敗\n");
        return -1;
    }
    FillAccessTables();
    FileHandlesInitialized = 1;
    LogWriteUTF16(u"成功\n");
    return 0;
}

int TerminateFileHandles() {
    if (!FileHandlesInitialized) return -1;
    DeleteAllResHandles(RESHANDLE_KIND_FILE, nullptr);
    UnregisterResKind(RESHANDLE_KIND_FILE);
    FileHandlesInitialized = 0;
    return 0;
}

int OpenFileHandle(const char* path, int asyncReadFlag) {
    if (path == nullptr) return 0;
    WidePath widePath(path);
    if (widePath.Failed) return -1;
    return OpenFileHandleW(widePath.Get(), asyncReadFlag, GetUseAsyncLoad());
}

int OpenFileHandleW(const char16_t* path, int asyncReadFlag, int asyncLoadFlag) {
    if (path == nullptr) return 0;
    if (!FileHandlesInitialized && InitializeFileHandles() != 0) return 0;
    const RESHANDLE handle = AddResHandle(RESHANDLE_KIND_FILE, 0, -1);
    if (handle == -1) return 0;
    FILE_HANDLE_RECORD* record = FileRecord(handle);
    if (record == nullptr) return 0;
    record->Kind = FileHandleKindStream;
    if (!asyncLoadFlag) {
        if (OpenFileHandleStream(handle, path, asyncReadFlag, 0) != 0) {
            DeleteResHandle(handle);
            return 0;
        }
        return handle;
    }
    // The worker must not depend on the current directory.
    std::u16string fullPath;
    if (ConvertFullPathText(path, fullPath) != 0) {
        DeleteResHandle(handle);
        return 0;
    }
    const int queued = QueuePackedRequest(&ResKindManagers[RESHANDLE_KIND_FILE].Lock, handle,
                                          RunQueuedFileOpen, [&](void* buffer, int* offset) {
                                              if (PackAsyncInt(buffer, offset, handle) != 0) return -1;
                                              if (PackAsyncString(buffer, offset, fullPath.c_str()) != 0)
                                                  return -1;
                                              return PackAsyncInt(buffer, offset, asyncReadFlag);
                                          });
    if (queued != 0) {
        DeleteResHandle(handle);
        return 0;
    }
    return handle;
}

int OpenFileHandleStream(int handle, const char16_t* path, int asyncReadFlag, int fromWorker) {
    FILE_HANDLE_RECORD* record = fromWorker ? FileRecord(handle) : FinishedFileRecord(handle);
    if (record == nullptr || record->Kind != FileHandleKindStream) return -1;
    const STREAM_VALUE stream = StreamOpen(path, 0, 1, asyncReadFlag != 0 ? 1 : 0);
    if (stream == 0) return -1;
    record->Stream.Table = FileAccessTable;
    record->Stream.Data = reinterpret_cast<void*>(stream);
    record->OwnedStream = stream;
    return 0;
}

int ReadFileHandle(void* buffer, int size, int handle) {
    return ReadFileHandleCore(handle, buffer, size, GetUseAsyncLoad());
}

int ReadFileHandleCore(int handle, void* buffer, int size, int asyncFlag) {
    // A queued open that failed has deleted the handle meanwhile.
    if (FinishedFileRecord(handle) == nullptr) return -1;
    if (!asyncFlag) return ReadFileHandleNow(handle, buffer, size, 0);
    const int queued = QueuePackedRequest(
        &ResKindManagers[RESHANDLE_KIND_FILE].Lock, handle, RunQueuedFileRead,
        [&](void* target, int* offset) {
            if (PackAsyncInt(target, offset, handle) != 0) return -1;
            if (PackAsyncInt64(target, offset,
                               static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(buffer))) != 0)
                return -1;
            return PackAsyncInt(target, offset, size);
        });
    return queued == 0 ? 0 : -1;
}

int ReadFileHandleNow(int handle, void* buffer, int size, int) {
    FILE_HANDLE_RECORD* record = FileRecord(handle);
    if (record == nullptr || record->Stream.Table.Read == nullptr || size < 0) return -1;
    if (size == 0) return 0;
    return static_cast<int>(
        record->Stream.Table.Read(buffer, 1, static_cast<std::size_t>(size), record->Stream.Data));
}

std::int64_t GetFileSizeByPath(const char* path) {
    if (path == nullptr) return -1;
    WidePath widePath(path);
    if (widePath.Failed) return -1;
    const STREAM_VALUE stream = StreamOpen(widePath.Get(), 0, 1, 0);
    if (stream == 0) return -1;
    StreamSeek(stream, 0, SeekFromEnd);
    const std::int64_t size = StreamTell(stream);
    StreamClose(stream);
    return size;
}

} // namespace VaVor
