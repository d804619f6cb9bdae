// Platform file access under the direct file operations: read-only files with
// 64-bit positions, in plain mode or with a worker thread of their own that
// reads ahead into a 128 KB cache or performs reads asynchronously; folder
// search, the current directory, write files and temporary files. Every system
// function is reached through the Windows function table.
#include "VaBase.h"
#include "VaChar.h"
#include "VaCharString.h"
#include "VaFile.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "VaPendingServices.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaWindow.h"
#include "platform/win32/Win32FileGuard.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace VaVor {

namespace {

// Largest piece handed to one system read or write (the system counts in 32 bits).
constexpr std::uint64_t MaxSystemTransfer = 0x40000000u;
// The worker refills the read-ahead cache in pieces of at most this many bytes, looking for
// commands between them.
constexpr std::uint64_t RefillPiece = 65536;
// The worker tops the cache up after this long without reads or commands.
constexpr Win32::DWORD CacheRefillWaitMs = 100;
// How often a caller yields its processor while it waits for the worker before it sleeps.
constexpr int WorkerYields = 2000;
constexpr int TempFolderUnits = 1536;
constexpr int FullPathBytes = 3072;

Win32::HANDLE OpenForReading(const char16_t* path) {
    return CallCreateFile(path, Win32::GENERIC_READ, Win32::FILE_SHARE_READ, nullptr, Win32::OPEN_EXISTING,
                          Win32::FILE_ATTRIBUTE_NORMAL, nullptr);
}

void CloseSystemHandle(Win32::HANDLE& handle) {
    if (handle == nullptr) return;
    if (auto closeHandle = VA_WINAPI(CloseHandle)) closeHandle(handle);
    handle = nullptr;
}

// Reads count bytes in pieces the system accepts; the bytes actually read.
std::uint64_t ReadSystemFile(Win32::HANDLE file, void* buffer, std::uint64_t count) {
    auto readFile = VA_WINAPI(ReadFile);
    if (!readFile) return 0;
    auto* target = static_cast<unsigned char*>(buffer);
    std::uint64_t done = 0;
    while (done < count) {
        const auto piece = static_cast<Win32::DWORD>(std::min(count - done, MaxSystemTransfer));
        Win32::DWORD read = 0;
        if (!readFile(file, target + done, piece, &read, nullptr)) break;
        done += read;
        if (read < piece) break; // end of file
    }
    return done;
}

void SetEventOf(Win32::HANDLE event) {
    VA_WINAPI(SetEvent)(event);
}

void ResetEventOf(Win32::HANDLE event) {
    VA_WINAPI(ResetEvent)(event);
}

Win32::DWORD WaitOn(Win32::HANDLE object, Win32::DWORD milliseconds) {
    return VA_WINAPI(WaitForSingleObject)(object, milliseconds);
}

// Waits until the worker has finished its command. It is usually a short wait for a thread
// that has just been woken: the caller yields its processor for a while before it sleeps,
// so that it is not left waiting for a wake-up of its own as well.
void WaitForWorker(FILE_THREAD_CONTEXT* thread) {
    auto sleep = VA_WINAPI(Sleep);
    for (int i = 0; i < WorkerYields && thread->Busy.load(std::memory_order_seq_cst); ++i) sleep(0);
    WaitOn(thread->DoneEvent, Win32::INFINITE);
}

// The caller's side of a command: wait for the last one to finish, store the
// command (the arguments are stored by the caller just before), start it.
void PostCommand(FILE_THREAD_CONTEXT* thread, int command) {
    WaitForWorker(thread);
    thread->Command = command;
    thread->Busy.store(1, std::memory_order_seq_cst);
    thread->LastUseTick.store(static_cast<std::uint32_t>(GetMsTick()), std::memory_order_relaxed);
    ResetEventOf(thread->DoneEvent);
    SetEventOf(thread->CommandEvent);
}

void CloseThreadEvents(FILE_THREAD_CONTEXT* thread) {
    CloseSystemHandle(thread->CommandEvent);
    CloseSystemHandle(thread->DoneEvent);
}

void FreeCache(FILE_THREAD_CONTEXT* thread) {
    if (thread->Cache != nullptr) MemFree(thread->Cache);
    thread->Cache = nullptr;
}

// The cache starts empty at a file position (the worker, during a command).
void RestartCache(FILE_THREAD_CONTEXT* thread, std::uint64_t position) {
    thread->CachePosition.store(position, std::memory_order_relaxed);
    thread->CacheEnd.store(position, std::memory_order_release);
    thread->ReachedEnd = 0;
}

// Copies count cached bytes from file position `position` out of the ring.
void CopyFromCache(const FILE_THREAD_CONTEXT* thread, unsigned char* target, std::uint64_t position,
                   std::uint64_t count) {
    const std::uint64_t at = position % FileReadCacheSize;
    const std::uint64_t first = std::min(count, FileReadCacheSize - at);
    CopyBytes(target, thread->Cache + at, static_cast<std::size_t>(first));
    if (count > first) CopyBytes(target + first, thread->Cache, static_cast<std::size_t>(count - first));
}

// One refill step: reads the next piece after the cached bytes into the free part of the
// ring. Run by the worker, or by the reader while no command is pending; the two never run
// it at once.
enum class Refill { Added, Nothing, OtherSide };
Refill RefillCache(FILE_THREAD_CONTEXT* thread) {
    int idle = 0;
    if (!thread->Refilling.compare_exchange_strong(idle, 1, std::memory_order_acq_rel))
        return Refill::OtherSide;
    bool added = false;
    const std::uint64_t start = thread->CachePosition.load(std::memory_order_acquire);
    const std::uint64_t end = thread->CacheEnd.load(std::memory_order_relaxed);
    const std::uint64_t room = FileReadCacheSize - (end - start);
    if (!thread->ReachedEnd && thread->FileHandle != nullptr && room > 0) {
        const std::uint64_t at = end % FileReadCacheSize;
        const std::uint64_t piece = std::min({room, RefillPiece, FileReadCacheSize - at});
        std::uint64_t read = 0;
        if (OsSetFilePointer64(thread->FileHandle, end) == 0)
            read = ReadSystemFile(thread->FileHandle, thread->Cache + at, piece);
        if (read < piece) thread->ReachedEnd = 1;
        if (read > 0) {
            thread->CacheEnd.store(end + read, std::memory_order_seq_cst);
            added = true;
        }
    }
    thread->Refilling.store(0, std::memory_order_release);
    return added ? Refill::Added : Refill::Nothing;
}

void RunReadCommand(FILE_THREAD_CONTEXT* thread) {
    auto* target = static_cast<unsigned char*>(thread->ReadTarget);
    std::uint64_t position = thread->ReadPosition;
    std::uint64_t left = thread->ReadSize;
    if (thread->Cache != nullptr) {
        const std::uint64_t start = thread->CachePosition.load(std::memory_order_relaxed);
        const std::uint64_t held = thread->CacheEnd.load(std::memory_order_relaxed) - start;
        if (held > 0 && position == start) {
            const std::uint64_t served = std::min(left, held);
            CopyFromCache(thread, target, position, served);
            target += served;
            position += served;
            left -= served;
            thread->CachePosition.store(position, std::memory_order_relaxed);
        }
    }
    if (left > 0) {
        // A failed positioning is not reported: the read reads from wherever the file is.
        OsSetFilePointer64(thread->FileHandle, position);
        const std::uint64_t read = ReadSystemFile(thread->FileHandle, target, left);
        if (thread->Cache != nullptr) RestartCache(thread, position + read);
    }
}

// A threaded, cached read served by the reader itself from the cached bytes, refilling the
// cache when it runs dry. Returns the bytes served; the rest (a read elsewhere, or past the
// end of the file) goes to the worker as a command.
std::uint64_t ReadFromCache(FILE_THREAD_CONTEXT* thread, unsigned char* target, std::uint64_t position,
                            std::uint64_t count) {
    if (thread->Busy.load(std::memory_order_seq_cst)) WaitForWorker(thread);
    thread->LastUseTick.store(static_cast<std::uint32_t>(GetMsTick()), std::memory_order_relaxed);
    std::uint64_t served = 0;
    while (served < count) {
        const std::uint64_t start = thread->CachePosition.load(std::memory_order_relaxed);
        if (start != position + served) break;
        std::uint64_t end = thread->CacheEnd.load(std::memory_order_acquire);
        if (end == start) {
            // Dry: refill here; while the worker is topping it up, wait for its piece.
            Refill refill;
            while ((refill = RefillCache(thread)) == Refill::OtherSide) VA_WINAPI(Sleep)(0);
            end = thread->CacheEnd.load(std::memory_order_acquire);
            if (end == start) break;
        }
        const std::uint64_t piece = std::min(count - served, end - start);
        CopyFromCache(thread, target + served, start, piece);
        served += piece;
        thread->CachePosition.store(start + piece, std::memory_order_release);
    }
    return served;
}

void CopyWidePath(char16_t* destination, int units, const char16_t* source) {
    int i = 0;
    for (; i < units - 1 && source[i] != 0; ++i) destination[i] = source[i];
    destination[i] = 0;
}

int WideLength(const char16_t* text) {
    int length = 0;
    while (text[length] != 0) ++length;
    return length;
}

// Worker threads are kept when their stream closes and given to the next threaded open: on
// a busy machine a new thread waits long before it first runs, and the open and the close
// of a stream both wait for its worker.
struct FILE_WORKER {
    Win32::HANDLE Thread;
    Win32::DWORD ThreadId;
    Win32::HANDLE WakeEvent;      // auto-reset: a stream has been given to the worker
    FILE_THREAD_CONTEXT* Context; // the stream it serves, set before WakeEvent
    FILE_WORKER* NextIdle;
};

struct FILE_WORKER_POOL {
    std::mutex Lock;
    FILE_WORKER* Idle = nullptr;
};
FILE_WORKER_POOL& WorkerPool() {
    static auto* pool = new FILE_WORKER_POOL; // the threads outlive every static object
    return *pool;
}

Win32::DWORD FileWorkerMain(void* parameter) {
    auto* worker = static_cast<FILE_WORKER*>(parameter);
    for (;;) {
        WaitOn(worker->WakeEvent, Win32::INFINITE);
        // Serves the stream until its end; it does not touch the stream after reporting that.
        FileAccessThreadMain(worker->Context);
        FILE_WORKER_POOL& pool = WorkerPool();
        std::lock_guard<std::mutex> guard(pool.Lock);
        worker->NextIdle = pool.Idle;
        pool.Idle = worker;
    }
}

// A worker for the stream: one kept from an earlier stream, or a new thread. Null when no
// thread can be made.
FILE_WORKER* StartWorker(FILE_THREAD_CONTEXT* thread) {
    FILE_WORKER* worker = nullptr;
    {
        FILE_WORKER_POOL& pool = WorkerPool();
        std::lock_guard<std::mutex> guard(pool.Lock);
        worker = pool.Idle;
        if (worker) pool.Idle = worker->NextIdle;
    }
    if (!worker) {
        auto createEvent = VA_WINAPI(CreateEventA);
        auto createThread = VA_WINAPI(CreateThread);
        if (!createEvent || !createThread) return nullptr;
        worker = new FILE_WORKER{};
        worker->WakeEvent = createEvent(nullptr, Win32::FALSE, Win32::FALSE, nullptr);
        if (worker->WakeEvent)
            worker->Thread = createThread(nullptr, 0, FileWorkerMain, worker, 0, &worker->ThreadId);
        if (!worker->Thread) {
            CloseSystemHandle(worker->WakeEvent);
            delete worker;
            return nullptr;
        }
        VA_WINAPI(SetThreadPriority)(worker->Thread, Win32::THREAD_PRIORITY_LOWEST);
    }
    worker->Context = thread;
    thread->ThreadHandle = worker->Thread;
    thread->ThreadId = worker->ThreadId;
    SetEventOf(worker->WakeEvent);
    return worker;
}

} // namespace

// ---- Read-only files ----

int OsSetFilePointer64(Win32::HANDLE file, std::uint64_t position) {
    WinApiPreamble();
    auto setFilePointer = VA_WINAPI(SetFilePointer);
    auto getLastError = VA_WINAPI(GetLastError);
    if (!setFilePointer || file == nullptr) return -1;
    auto high = static_cast<Win32::LONG>(position >> 32);
    const Win32::DWORD low =
        setFilePointer(file, static_cast<Win32::LONG>(position & 0xFFFFFFFFu), &high, Win32::FILE_BEGIN);
    // The failure value is also a valid low half: only a reported error fails.
    if (low == Win32::INVALID_SET_FILE_POINTER && getLastError && getLastError() != Win32::ERROR_SUCCESS)
        return -1;
    return 0;
}

// The worker: it runs commands; with a cache, after 100 ms without reads or commands it
// tops the cache up, a piece at a time, as long as no command or read comes.
Win32::DWORD FileAccessThreadMain(void* context) {
    auto* thread = static_cast<FILE_THREAD_CONTEXT*>(context);
    for (;;) {
        if (thread->Cache != nullptr) {
            if (WaitOn(thread->CommandEvent, CacheRefillWaitMs) == Win32::WAIT_TIMEOUT) {
                while (!thread->Busy.load(std::memory_order_seq_cst) &&
                       static_cast<std::uint32_t>(GetMsTick()) -
                               thread->LastUseTick.load(std::memory_order_relaxed) >=
                           CacheRefillWaitMs &&
                       RefillCache(thread) == Refill::Added) {
                }
                continue;
            }
        } else {
            WaitOn(thread->CommandEvent, Win32::INFINITE);
        }
        ResetEventOf(thread->CommandEvent);
        ResetEventOf(thread->DoneEvent);
        switch (thread->Command) {
        case FILE_THREAD_COMMAND_CLOSE_FILE:
            CloseSystemHandle(thread->FileHandle);
            break;
        case FILE_THREAD_COMMAND_READ:
            RunReadCommand(thread);
            break;
        case FILE_THREAD_COMMAND_SEEK:
            OsSetFilePointer64(thread->FileHandle, thread->SeekPosition);
            if (thread->Cache != nullptr) RestartCache(thread, thread->SeekPosition);
            break;
        case FILE_THREAD_COMMAND_END:
            CloseSystemHandle(thread->FileHandle);
            thread->Busy.store(0, std::memory_order_seq_cst);
            SetEventOf(thread->DoneEvent);
            return 0;
        default:
            break;
        }
        thread->Busy.store(0, std::memory_order_seq_cst);
        SetEventOf(thread->DoneEvent);
    }
}

int OsFileOpen(DIRECT_FILE_STREAM* stream, const char16_t* path, int cacheFlag) {
    WinApiPreamble();
    if (stream == nullptr || path == nullptr) return -1;
    stream->CacheFlag = cacheFlag;
    stream->ThreadMode = (cacheFlag != 0 || stream->AsyncRead != 0) ? 1 : 0;

    Win32::HANDLE file = OpenForReading(path);
    if (file == Win32::INVALID_HANDLE_VALUE) {
        // A threaded open reports the missing file as its worker would.
        if (stream->ThreadMode) LogWriteUTF16(u"ファイルのオープンに失敗しました\n");
        return -1;
    }
    Win32::DWORD high = 0;
    const Win32::DWORD low = VA_WINAPI(GetFileSize)(file, &high);
    stream->FileSize = (static_cast<std::uint64_t>(high) << 32) | low;
    if (!stream->ThreadMode) {
        stream->FileHandle = file;
        return 0;
    }

    // The worker takes over the handle just opened (by the same path, with the same sharing), so
    // that the open needs no round trip to a thread that has yet to run.
    FILE_THREAD_CONTEXT* thread = &stream->Thread;
    if (cacheFlag) {
        thread->Cache = static_cast<unsigned char*>(VA_MEMALLOC(FileReadCacheSize));
        if (thread->Cache == nullptr) {
            CloseSystemHandle(file);
            LogWriteUTF16(u"ファイル読み込みキャッシュ用メモリの確保に失敗しました\n");
            return -1;
        }
    }
    thread->FileHandle = file;
    thread->CachePosition.store(0);
    thread->CacheEnd.store(0);
    thread->Busy.store(0);
    thread->Refilling.store(0);
    thread->ReachedEnd = 0;
    thread->LastUseTick.store(static_cast<std::uint32_t>(GetMsTick()));
    auto createEvent = VA_WINAPI(CreateEventA);
    thread->CommandEvent = createEvent ? createEvent(nullptr, Win32::TRUE, Win32::FALSE, nullptr) : nullptr;
    thread->DoneEvent = createEvent ? createEvent(nullptr, Win32::TRUE, Win32::TRUE, nullptr) : nullptr;
    thread->ThreadHandle = nullptr;
    if (thread->CommandEvent == nullptr || thread->DoneEvent == nullptr || StartWorker(thread) == nullptr) {
        CloseSystemHandle(thread->FileHandle);
        FreeCache(thread);
        CloseThreadEvents(thread);
        LogWriteUTF16(u"ファイルアクセス専用スレッドの作成に失敗しました\n");
        return -1;
    }
    return 0;
}

std::size_t OsFileRead(void* buffer, std::size_t itemSize, std::size_t count, DIRECT_FILE_STREAM* stream) {
    if (stream == nullptr) return 0;
    const std::uint64_t bytes = static_cast<std::uint64_t>(itemSize) * count;
    if (!stream->ThreadMode)
        return static_cast<std::size_t>(ReadSystemFile(stream->FileHandle, buffer, bytes));
    FILE_THREAD_CONTEXT* thread = &stream->Thread;
    std::uint64_t served = 0;
    // A read that continues where the cached bytes start is served from memory the
    // worker filled ahead; only the rest is a round trip to the worker.
    if (thread->Cache != nullptr && !stream->AsyncRead)
        served = ReadFromCache(thread, static_cast<unsigned char*>(buffer), stream->Position, bytes);
    if (served < bytes) {
        WaitForWorker(thread);
        thread->ReadTarget = static_cast<unsigned char*>(buffer) + served;
        thread->ReadPosition = stream->Position + served;
        thread->ReadSize = bytes - served;
        PostCommand(thread, FILE_THREAD_COMMAND_READ);
        if (!stream->AsyncRead) WaitForWorker(thread);
    }
    return static_cast<std::size_t>(bytes);
}

int OsFileSeek(DIRECT_FILE_STREAM* stream, std::uint64_t position) {
    if (stream == nullptr) return -1;
    if (!stream->ThreadMode) return OsSetFilePointer64(stream->FileHandle, position);
    FILE_THREAD_CONTEXT* thread = &stream->Thread;
    WaitForWorker(thread);
    thread->SeekPosition = position;
    PostCommand(thread, FILE_THREAD_COMMAND_SEEK);
    return 0;
}

int OsFileIdleCheck(DIRECT_FILE_STREAM* stream) {
    if (stream == nullptr) return -1;
    if (!stream->ThreadMode) return 1;
    return WaitOn(stream->Thread.DoneEvent, 0) == Win32::WAIT_OBJECT_0 ? 1 : 0;
}

int OsFileClose(DIRECT_FILE_STREAM* stream) {
    if (stream == nullptr) return -1;
    WinApiPreamble();
    if (!stream->ThreadMode) {
        auto closeHandle = VA_WINAPI(CloseHandle);
        if (!closeHandle || !closeHandle(stream->FileHandle)) return -1;
        stream->FileHandle = nullptr;
        return 0;
    }
    FILE_THREAD_CONTEXT* thread = &stream->Thread;
    PostCommand(thread, FILE_THREAD_COMMAND_END);
    WaitForWorker(thread);
    // The worker goes back to the pool of idle workers; its thread stays.
    thread->ThreadHandle = nullptr;
    FreeCache(thread);
    CloseThreadEvents(thread);
    return 0;
}

// ---- Search and directory ----

int ConvertFindDataToFoundFile(const Win32::WIN32_FIND_DATAW* data, FOUND_FILE_W* record) {
    if (data == nullptr || record == nullptr) return -1;
    CopyWidePath(record->Name, FoundFileNameLength, data->cFileName);
    record->Directory = (data->dwFileAttributes & Win32::FILE_ATTRIBUTE_DIRECTORY) != 0 ? 1 : 0;
    record->Size = (static_cast<std::uint64_t>(data->nFileSizeHigh) << 32) | data->nFileSizeLow;
    ConvertFileTimeToLocalDate(&data->ftCreationTime, &record->CreationTime);
    ConvertFileTimeToLocalDate(&data->ftLastWriteTime, &record->LastWriteTime);
    return 0;
}

int OsFileFindFirst(DIRECT_FIND_RECORD* find, const char16_t* pattern, FOUND_FILE_W* record) {
    if (find == nullptr || pattern == nullptr) return -1;
    Win32::WIN32_FIND_DATAW data{};
    Win32::HANDLE handle = CallFindFirstFile(pattern, &data);
    if (handle == Win32::INVALID_HANDLE_VALUE) return -1;
    find->FindHandle = handle;
    if (record != nullptr) ConvertFindDataToFoundFile(&data, record);
    return 0;
}

int OsFileFindNext(DIRECT_FIND_RECORD* find, FOUND_FILE_W* record) {
    if (find == nullptr) return -1;
    Win32::WIN32_FIND_DATAW data{};
    if (!CallFindNextFile(find->FindHandle, &data)) return -1;
    if (record != nullptr) ConvertFindDataToFoundFile(&data, record);
    return 0;
}

int OsFileFindClose(DIRECT_FIND_RECORD* find) {
    if (find == nullptr) return -1;
    WinApiPreamble();
    auto findClose = VA_WINAPI(FindClose);
    if (!findClose || !findClose(find->FindHandle)) return -1;
    find->FindHandle = nullptr;
    return 0;
}

int OsSetCurrentDir(const char16_t* path) {
    return CallSetCurrentDirectory(path);
}

int OsGetCurrentDir(char16_t* buffer, std::size_t size) {
    return static_cast<int>(CallGetCurrentDirectory(static_cast<Win32::DWORD>(size / 2), buffer));
}

// ---- Write files ----

Win32::HANDLE OsWriteFileOpen(const char16_t* path) {
    if (path == nullptr) return nullptr;
    CallDeleteFile(path);
    Win32::HANDLE file = CallCreateFile(path, Win32::GENERIC_WRITE, 0, nullptr, Win32::CREATE_NEW,
                                        Win32::FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == Win32::INVALID_HANDLE_VALUE ? nullptr : file;
}

int OsWriteFileSeek(Win32::HANDLE file, std::int64_t offset, int origin) {
    WinApiPreamble();
    auto setFilePointer = VA_WINAPI(SetFilePointer);
    auto getLastError = VA_WINAPI(GetLastError);
    if (!setFilePointer || file == nullptr) return -1;
    const Win32::DWORD method = origin == SeekFromCurrent ? Win32::FILE_CURRENT
                                : origin == SeekFromEnd   ? Win32::FILE_END
                                                          : Win32::FILE_BEGIN;
    auto high = static_cast<Win32::LONG>(static_cast<std::uint64_t>(offset) >> 32);
    const Win32::DWORD low = setFilePointer(
        file, static_cast<Win32::LONG>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu), &high, method);
    if (low == Win32::INVALID_SET_FILE_POINTER && getLastError && getLastError() != Win32::ERROR_SUCCESS)
        return -1;
    return 0;
}

int OsWriteFileWrite(Win32::HANDLE file, const void* data, std::size_t size, std::size_t* written) {
    WinApiPreamble();
    if (written != nullptr) *written = 0;
    auto writeFile = VA_WINAPI(WriteFile);
    if (!writeFile || file == nullptr || (data == nullptr && size > 0)) return -1;
    const auto* source = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const auto piece = static_cast<Win32::DWORD>(std::min<std::uint64_t>(size - done, MaxSystemTransfer));
        Win32::DWORD count = 0;
        const Win32::BOOL ok = writeFile(file, source + done, piece, &count, nullptr);
        done += count;
        if (!ok || count < piece) {
            if (written != nullptr) *written = done;
            return -1;
        }
    }
    if (written != nullptr) *written = done;
    return 0;
}

int OsWriteFileClose(Win32::HANDLE file) {
    WinApiPreamble();
    auto closeHandle = VA_WINAPI(CloseHandle);
    return closeHandle && file != nullptr && closeHandle(file) ? 0 : -1;
}

int OsDeleteFile(const char16_t* path) {
    if (path == nullptr) return -1;
    return CallDeleteFile(path) ? 0 : -1;
}

WHOLE_FILE_RESULT OsWriteWholeFile(const char16_t* path, const WholeFileFill& fill) {
    if (path == nullptr) return WHOLE_FILE_NOT_OPENED;
    bool filling = false, filled = false;
    Win32::WholeEntryOptions options;
    options.KeepMode = true;
    const bool written = Win32::WritePathWhole(
        path,
        [&](int file) {
            filling = true;
            // The reason of a write that failed outlives what the fill does after it.
            int writeError = 0;
            filled = fill([&](const void* data, std::size_t size) {
                if (Win32::WriteAllBytes(file, data, size)) return true;
                writeError = errno;
                return false;
            });
            if (!filled && writeError != 0) errno = writeError;
            return filled;
        },
        options);
    if (written) return WHOLE_FILE_WRITTEN;
    return !filling ? WHOLE_FILE_NOT_OPENED : !filled ? WHOLE_FILE_NOT_FILLED : WHOLE_FILE_NOT_CLOSED;
}

Win32::HANDLE MakeTempWriteFile(char16_t* path, int pathSize, const char16_t* extension) {
    char16_t folder[TempFolderUnits + 1];
    const Win32::DWORD length = CallGetTempPath(TempFolderUnits, folder);
    if (length == 0 || length >= static_cast<Win32::DWORD>(TempFolderUnits)) return nullptr;
    if (folder[length - 1] != u'\\' && folder[length - 1] != u'/') {
        folder[length] = u'\\';
        folder[length + 1] = 0;
    }
    char16_t unique[Win32::MAX_PATH + 1] = {};
    if (CallGetTempFileName(folder, u"tmp", 0, unique) == 0) return nullptr;
    char16_t full[FullPathBytes / 2];
    if (ConvertFullPathW(unique, full, FullPathBytes, nullptr) != 0) return nullptr;
    if (extension != nullptr) {
        const int used = WideLength(full);
        const int extensionLength = WideLength(extension);
        if (used + 1 + extensionLength >= FullPathBytes / 2) return nullptr;
        full[used] = u'.';
        CopyWidePath(full + used + 1, extensionLength + 1, extension);
    }
    CallDeleteFile(full);
    Win32::HANDLE file = CallCreateFile(full, Win32::GENERIC_WRITE, 0, nullptr, Win32::CREATE_NEW,
                                        Win32::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == Win32::INVALID_HANDLE_VALUE) return nullptr;
    if (path != nullptr && pathSize >= 2) CopyWidePath(path, pathSize / 2, full);
    return file;
}

} // namespace VaVor
