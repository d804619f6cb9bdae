// D_SoundConvertMFByteStream: a Media Foundation byte stream over a sound
// converter's DATA_STREAM. Synchronous reads, seeks and queries go to the
// stream under the object's lock; an asynchronous read is handed to the
// object's worker thread, which reads outside the lock and invokes the caller's
// callback, while the pending flag keeps Read and Seek away from the stream.
#include "Windows/VaMovieRendererWin.h"

#include "VaMemory.h"
#include "Windows/VaWinAPI.h"

#include <new>

namespace VaVor {

namespace {

// Longest single wait of ReadWorker on RequestEvent. After a timeout the worker looks at StopFlag
// and waits again, so a stop is noticed within about 16 ms even if no event wakes it.
constexpr Win32::DWORD WorkerWaitMs = 16;

} // namespace

D_SoundConvertMFByteStream::D_SoundConvertMFByteStream(DATA_STREAM* stream, std::int64_t length)
    : Stream(stream), Length(length) {
    WinApiPreamble();
    InitTrackedLock(&Lock);
    if (auto create = VA_WINAPI(MFCreateAttributes)) create(&Attributes, 0);
}

D_SoundConvertMFByteStream::~D_SoundConvertMFByteStream() {
    // Close has to come first: it waits for the worker to end, and the worker uses the lock and
    // AsyncResult that are given up below. An AsyncResult still held here belongs to a read that
    // EndRead did not finish.
    Close();
    if (Attributes != nullptr) Attributes->Release();
    if (AsyncResult != nullptr) AsyncResult->Release();
    DeleteTrackedLock(&Lock);
}

D_SoundConvertMFByteStream* CreateSoundConvertMFByteStream(DATA_STREAM* stream, std::int64_t length) {
    // Returns null when memory runs out, which CreateReaderOverSourceData tests. The object
    // borrows the stream: its destructor does not close it, so the DATA_STREAM must stay open
    // until Close has ended the worker.
    return new (std::nothrow) D_SoundConvertMFByteStream(stream, length);
}

Win32::HRESULT D_SoundConvertMFByteStream::QueryInterface(Win32::REFIID iid, void** object) {
    if (object == nullptr) return Win32::E_INVALIDARG;
    *object = nullptr;
    if (Win32::IsEqualGUID(iid, Win32::IID_IMFByteStream)) {
        AddRef();
        *object = static_cast<Win32::IMFByteStream*>(this);
        return Win32::S_OK;
    }
    // The attributes are a separate COM object with its own count, so the reference is added there
    // and not to this object. If none could be created, the request falls through to
    // E_NOINTERFACE.
    if (Win32::IsEqualGUID(iid, Win32::IID_IMFAttributes) && Attributes != nullptr) {
        Attributes->AddRef();
        *object = Attributes;
        return Win32::S_OK;
    }
    return Win32::E_NOINTERFACE;
}

Win32::ULONG D_SoundConvertMFByteStream::AddRef() {
    return static_cast<Win32::ULONG>(++RefCount);
}

Win32::ULONG D_SoundConvertMFByteStream::Release() {
    // The count is kept in a local because RefCount is gone once the object has deleted itself.
    const int count = --RefCount;
    if (count == 0) {
        delete this;
        return 0;
    }
    return static_cast<Win32::ULONG>(count);
}

Win32::HRESULT D_SoundConvertMFByteStream::GetCapabilities(Win32::DWORD* capabilities) {
    *capabilities = Win32::MFBYTESTREAM_IS_READABLE | Win32::MFBYTESTREAM_IS_SEEKABLE;
    return Win32::S_OK;
}

Win32::HRESULT D_SoundConvertMFByteStream::GetLength(Win32::ULONGLONG* length) {
    *length = static_cast<Win32::ULONGLONG>(Length);
    return Win32::S_OK;
}

Win32::HRESULT D_SoundConvertMFByteStream::SetLength(Win32::ULONGLONG) {
    return Win32::E_NOTIMPL;
}

Win32::HRESULT D_SoundConvertMFByteStream::GetCurrentPosition(Win32::ULONGLONG* position) {
    VA_ENTER_LOCK(&Lock);
    *position = static_cast<Win32::ULONGLONG>(Stream->Table.Tell(Stream->Data));
    LeaveTrackedLock(&Lock);
    return Win32::S_OK;
}

Win32::HRESULT D_SoundConvertMFByteStream::SetCurrentPosition(Win32::ULONGLONG position) {
    return Seek(Win32::msoBegin, static_cast<Win32::LONGLONG>(position), 0, nullptr);
}

Win32::HRESULT D_SoundConvertMFByteStream::IsEndOfStream(Win32::BOOL* endOfStream) {
    VA_ENTER_LOCK(&Lock);
    // The end is reached at Length itself: with a length of 1000, position 999 gives 0 and
    // position 1000 gives 1.
    const auto position = static_cast<std::uint64_t>(Stream->Table.Tell(Stream->Data));
    *endOfStream = position >= static_cast<std::uint64_t>(Length) ? 1 : 0;
    LeaveTrackedLock(&Lock);
    return Win32::S_OK;
}

Win32::HRESULT D_SoundConvertMFByteStream::Read(Win32::BYTE* buffer, Win32::ULONG size, Win32::ULONG* read) {
    VA_ENTER_LOCK(&Lock);
    // While a request is pending the worker reads outside the lock and moves the stream's
    // position, so a synchronous read is refused until EndRead has cleared the flag.
    if (ReadPending) {
        LeaveTrackedLock(&Lock);
        return Win32::E_FAIL;
    }
    const std::size_t count = Stream->Table.Read(buffer, 1, size, Stream->Data);
    // A short read is still a success, and the caller learns of it from the count: 4096 bytes
    // asked at position 900 of a 1000-byte stream give 100.
    if (read != nullptr) *read = static_cast<Win32::ULONG>(count);
    LeaveTrackedLock(&Lock);
    return Win32::S_OK;
}

Win32::HRESULT D_SoundConvertMFByteStream::BeginRead(Win32::BYTE* buffer, Win32::ULONG size,
                                                     Win32::IMFAsyncCallback* callback,
                                                     Win32::IUnknown* state) {
    VA_ENTER_LOCK(&Lock);
    if (ReadPending) {
        LeaveTrackedLock(&Lock);
        return Win32::E_FAIL;
    }
    auto create = VA_WINAPI(MFCreateAsyncResult);
    // The result object carries the caller's callback and state to the worker's MFInvokeCallback.
    // On failure nothing has been marked pending yet, so the caller may try again.
    const Win32::HRESULT result =
        create != nullptr ? create(nullptr, callback, state, &AsyncResult) : Win32::E_FAIL;
    if (result != Win32::S_OK) {
        LeaveTrackedLock(&Lock);
        return result;
    }
    // The whole request is stored and the event set under the lock. The worker takes the same lock
    // after waking, so it sees either a complete request or none, and a wake without a pending
    // read would end its loop.
    PendingBuffer = buffer;
    PendingSize = size;
    ReadPending = 1;
    BytesRead = 0;
    if (auto signal = VA_WINAPI(SetEvent)) signal(RequestEvent);
    LeaveTrackedLock(&Lock);
    return Win32::S_OK;
}

Win32::HRESULT D_SoundConvertMFByteStream::EndRead(Win32::IMFAsyncResult* result, Win32::ULONG* read) {
    VA_ENTER_LOCK(&Lock);
    // Accepts just the result object of the current request. Clearing AsyncResult and ReadPending
    // below is what lets the next BeginRead, Read or Seek reach the stream.
    if (!ReadPending || result != AsyncResult) {
        LeaveTrackedLock(&Lock);
        return Win32::E_FAIL;
    }
    if (read != nullptr) *read = BytesRead;
    AsyncResult->Release();
    AsyncResult = nullptr;
    ReadPending = 0;
    LeaveTrackedLock(&Lock);
    return Win32::S_OK;
}

Win32::HRESULT D_SoundConvertMFByteStream::Write(const Win32::BYTE*, Win32::ULONG, Win32::ULONG*) {
    return Win32::E_NOTIMPL;
}

Win32::HRESULT D_SoundConvertMFByteStream::BeginWrite(const Win32::BYTE*, Win32::ULONG,
                                                      Win32::IMFAsyncCallback*, Win32::IUnknown*) {
    return Win32::E_NOTIMPL;
}

Win32::HRESULT D_SoundConvertMFByteStream::EndWrite(Win32::IMFAsyncResult*, Win32::ULONG*) {
    return Win32::E_NOTIMPL;
}

Win32::HRESULT D_SoundConvertMFByteStream::Seek(Win32::MFBYTESTREAM_SEEK_ORIGIN origin,
                                                Win32::LONGLONG offset, Win32::DWORD,
                                                Win32::ULONGLONG* position) {
    VA_ENTER_LOCK(&Lock);
    // Only these two origins are mapped to the stream's own seek constants; another value is
    // refused before the stream is touched.
    if (origin != Win32::msoBegin && origin != Win32::msoCurrent) {
        LeaveTrackedLock(&Lock);
        return Win32::E_INVALIDARG;
    }
    if (!ReadPending) {
        Stream->Table.Seek(Stream->Data, offset, origin == Win32::msoBegin ? SeekFromStart : SeekFromCurrent);
        if (position != nullptr) *position = static_cast<Win32::ULONGLONG>(Stream->Table.Tell(Stream->Data));
    }
    LeaveTrackedLock(&Lock);
    return Win32::S_OK;
}

Win32::HRESULT D_SoundConvertMFByteStream::Flush() {
    return Win32::E_NOTIMPL;
}

Win32::HRESULT D_SoundConvertMFByteStream::Close() {
    WinApiPreamble();
    // Without a worker there is nothing to stop, so an object whose StartReadWorker was not called
    // or failed returns here, as does a second Close.
    if (!IsWorkerThreadValid(&Worker)) return Win32::S_OK;
    VA_ENTER_LOCK(&Lock);
    StopFlag = 1;
    // Wakes the waiting worker, so that it sees the stop at once instead of at the end of its
    // 16 ms wait (every closed stream would otherwise cost that wait).
    if (auto signal = VA_WINAPI(SetEvent)) signal(RequestEvent);
    // The lock is left before the wait below, because the worker needs it to look at StopFlag;
    // waiting inside it would block both threads for good.
    LeaveTrackedLock(&Lock);
    while (!WorkerEnded) SleepMs(2);
    // The worker waits on this handle until it sets WorkerEnded, so the event is closed only after
    // that.
    if (auto close = VA_WINAPI(CloseHandle)) close(RequestEvent);
    RequestEvent = nullptr;
    CloseWorkerThread(&Worker);
    Worker = WORKER_THREAD{};
    return Win32::S_OK;
}

Win32::HRESULT D_SoundConvertMFByteStream::StartReadWorker() {
    auto createEvent = VA_WINAPI(CreateEventA);
    // An auto-reset event, initially unset: one SetEvent lets one wait through. It is made before
    // the thread, whose first act in the loop is to wait on it.
    RequestEvent = createEvent != nullptr ? createEvent(nullptr, 0, 0, nullptr) : nullptr;
    if (RequestEvent == nullptr) return Win32::E_FAIL;
    if (CreateWorkerThread(&Worker, ReadWorker, this) < 0) {
        if (auto close = VA_WINAPI(CloseHandle)) close(RequestEvent);
        RequestEvent = nullptr;
        return Win32::E_FAIL;
    }
    // The thread suspends itself first; it runs once a resume finds it suspended.
    while (ResumeWorkerThread(&Worker) != 1) SleepMs(0);
    return Win32::S_OK;
}

void D_SoundConvertMFByteStream::ReadWorker(WORKER_THREAD*, void* parameter) {
    auto* self = static_cast<D_SoundConvertMFByteStream*>(parameter);
    WinApiPreamble();
    auto wait = VA_WINAPI(WaitForSingleObject);
    auto invoke = VA_WINAPI(MFInvokeCallback);
    for (;;) {
        Win32::DWORD waited = Win32::WAIT_TIMEOUT;
        for (;;) {
            waited = wait != nullptr ? wait(self->RequestEvent, WorkerWaitMs) : Win32::WAIT_FAILED;
            if (waited != Win32::WAIT_TIMEOUT || self->StopFlag) break;
        }
        VA_ENTER_LOCK(&self->Lock);
        // Anything but a signalled event with a read pending ends the thread: a failed wait, a
        // stop, or a wake without a request.
        if (waited != Win32::WAIT_OBJECT_0 || self->StopFlag || !self->ReadPending) {
            LeaveTrackedLock(&self->Lock);
            // Set after the lock is left, since Close goes on as soon as it sees the flag and the
            // destructor then deletes the lock.
            self->WorkerEnded = 1;
            return;
        }
        // The request is copied under the lock so that the read, which may take long, runs without
        // holding it.
        Win32::BYTE* buffer = self->PendingBuffer;
        const Win32::ULONG size = self->PendingSize;
        Win32::IMFAsyncResult* result = self->AsyncResult;
        LeaveTrackedLock(&self->Lock);
        // The count is stored before the callback is invoked, because EndRead, typically called
        // from that callback, hands out BytesRead.
        self->BytesRead =
            static_cast<Win32::ULONG>(self->Stream->Table.Read(buffer, 1, size, self->Stream->Data));
        if (invoke != nullptr) invoke(result);
    }
}

} // namespace VaVor
