// Media Foundation over FFmpeg: attribute stores and media types, the
// asynchronous result and its invocation, and the source reader, which serves
// IYUV video samples and 16-bit PCM audio samples of a media file opened by
// path or read through a byte stream's BeginRead and EndRead.
#include "platform/mediafoundation/MediaFoundation.h"

#include "platform/media/MediaFile.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <tuple>

namespace Win32 {

namespace {

// Only the first field differs between ids: MakeId(10) starts with 0x5A4F4C0A and MakeId(11) with
// 0x5A4F4C0B, the rest being equal. Each number may therefore be used once, as two constants with
// the same number would share one entry in an attribute store.
constexpr GUID MakeId(DWORD n) {
    return GUID{0x5A4F4C00u + n, 0x4D46, 0x11EE, {0x80, 0x00, 0x00, 0x5A, 0x4F, 0x4C, 0x4B, 0x00}};
}

} // namespace

const GUID GUID_NULL{};
const GUID IID_IMFByteStream = MakeId(2);
const GUID IID_IMFAttributes = MakeId(3);
const GUID MF_MT_MAJOR_TYPE = MakeId(10);
const GUID MF_MT_SUBTYPE = MakeId(11);
const GUID MF_MT_FRAME_SIZE = MakeId(12);
const GUID MF_MT_FRAME_RATE = MakeId(13);
const GUID MF_MT_PIXEL_ASPECT_RATIO = MakeId(14);
const GUID MF_MT_DEFAULT_STRIDE = MakeId(15);
const GUID MF_MT_ALL_SAMPLES_INDEPENDENT = MakeId(16);
const GUID MF_MT_AUDIO_NUM_CHANNELS = MakeId(17);
const GUID MF_MT_AUDIO_SAMPLES_PER_SECOND = MakeId(18);
const GUID MF_MT_AUDIO_BITS_PER_SAMPLE = MakeId(19);
const GUID MF_MT_AUDIO_BLOCK_ALIGNMENT = MakeId(20);
const GUID MF_MT_AUDIO_AVG_BYTES_PER_SECOND = MakeId(21);
const GUID MF_PD_DURATION = MakeId(22);
const GUID MFMediaType_Video = MakeId(30);
const GUID MFMediaType_Audio = MakeId(31);
const GUID MFVideoFormat_IYUV = MakeId(32);
const GUID MFAudioFormat_PCM = MakeId(33);
// The subtypes a reader reports for compressed streams before an output type is set.
const GUID MFVideoFormat_Compressed = MakeId(34);
const GUID MFAudioFormat_Compressed = MakeId(35);

namespace {

// Successful MFStartup calls not yet paired with MFShutdown. Both functions that create a source
// reader refuse with MF_E_NOT_INITIALIZED while it is zero.
std::atomic<int> StartCount{0};

// Orders ids by their raw bytes, which is not their numeric order on a little-endian machine. The
// map only needs some consistent order, and a GUID has no padding bytes that could make equal ids
// compare as different.
bool GuidLess(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) < 0;
}

// Reference counting shared by the objects here.
template <class Interface> class ComObject : public Interface {
public:
    ULONG AddRef() override { return ++Count; }
    ULONG Release() override {
        // The new count is kept in a local because the object may be gone once the count has
        // dropped: another thread can release the last reference straight after this decrement.
        const ULONG count = --Count;
        if (count == 0) delete this;
        return count;
    }
    // Virtual so that the delete in Release runs the derived destructor, which gives back the
    // references the object holds.
    virtual ~ComObject() = default;

protected:
    // Starts at 1: whoever creates the object owns that first reference and must hand it on or
    // release it.
    std::atomic<ULONG> Count{1};
};

// A store of typed values under GUID keys, serving both as a plain attribute store and as a media
// type. A lock guards each access, so single calls may come from several threads, but a group of
// calls is not one atomic step.
class MediaTypeObject : public ComObject<IMFMediaType> {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (IsEqualGUID(iid, IID_IMFAttributes)) {
            // The pointer handed out carries its own reference, which the caller has to release.
            AddRef();
            *object = static_cast<IMFAttributes*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    HRESULT GetUINT32(REFGUID key, UINT32* value) override {
        std::lock_guard guard(Mutex);
        auto it = Values.find(key);
        // A value is found only through the getter of the kind it was stored with: one set by
        // SetUINT32 is reported as missing by GetUINT64. On a miss the output is left as it was,
        // so a caller can preset a default, as MFCreateWaveFormatExFromMFMediaType does with the
        // bit depth.
        if (it == Values.end() || it->second.Kind != 1) return MF_E_ATTRIBUTENOTFOUND;
        *value = static_cast<UINT32>(it->second.Number);
        return S_OK;
    }
    HRESULT GetUINT64(REFGUID key, UINT64* value) override {
        std::lock_guard guard(Mutex);
        auto it = Values.find(key);
        if (it == Values.end() || it->second.Kind != 2) return MF_E_ATTRIBUTENOTFOUND;
        *value = it->second.Number;
        return S_OK;
    }
    HRESULT GetGUID(REFGUID key, GUID* value) override {
        std::lock_guard guard(Mutex);
        auto it = Values.find(key);
        if (it == Values.end() || it->second.Kind != 3) return MF_E_ATTRIBUTENOTFOUND;
        *value = it->second.Id;
        return S_OK;
    }
    HRESULT SetUINT32(REFGUID key, UINT32 value) override { return Store(key, Value{1, value, {}}); }
    HRESULT SetUINT64(REFGUID key, UINT64 value) override { return Store(key, Value{2, value, {}}); }
    HRESULT SetGUID(REFGUID key, REFGUID value) override { return Store(key, Value{3, 0, value}); }

private:
    // Kind tells which of the other two members counts: Number for kinds 1 and 2, Id for kind 3.
    // The unused one is zero.
    struct Value {
        int Kind; // 1 32-bit, 2 64-bit, 3 GUID
        UINT64 Number;
        GUID Id;
    };
    struct Less {
        bool operator()(const GUID& a, const GUID& b) const { return GuidLess(a, b); }
    };
    HRESULT Store(REFGUID key, const Value& value) {
        std::lock_guard guard(Mutex);
        // Setting a key again replaces both the value and its kind, so a key never holds a 32-bit
        // and a 64-bit value side by side.
        Values[key] = value;
        return S_OK;
    }
    std::mutex Mutex;
    std::map<GUID, Value, Less> Values;
};

// Carries an object, a callback and a caller's state from MFCreateAsyncResult to the callback. It
// holds a reference to each of the three for its whole life, and any of them may be null.
class AsyncResultObject : public ComObject<IMFAsyncResult> {
public:
    AsyncResultObject(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state)
        : Object(object), Callback(callback), State(state) {
        if (Object != nullptr) Object->AddRef();
        if (Callback != nullptr) Callback->AddRef();
        if (State != nullptr) State->AddRef();
    }
    ~AsyncResultObject() override {
        if (Object != nullptr) Object->Release();
        if (Callback != nullptr) Callback->Release();
        if (State != nullptr) State->Release();
    }
    HRESULT QueryInterface(REFIID, void** object) override {
        if (object != nullptr) *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetState(IUnknown** state) override {
        // E_POINTER here means that the result was made without a state; the output pointer itself
        // is not checked and is left unwritten.
        if (State == nullptr) return E_POINTER;
        State->AddRef();
        *state = State;
        return S_OK;
    }
    HRESULT GetStatus() override { return Status; }
    // Lends the pointer without a new reference, so it must not be released and is good only while
    // this result lives. GetState is the counterpart that hands out a reference.
    IUnknown* GetStateNoAddRef() override { return State; }
    IMFAsyncCallback* CallbackOf() const { return Callback; }

private:
    IUnknown* Object;
    IMFAsyncCallback* Callback;
    IUnknown* State;
    HRESULT Status = S_OK;
};

// Holds the bytes of one decoded frame or audio block. The vector is never resized after
// construction, so the pointer from Lock stays valid until the buffer is destroyed, and Unlock has
// nothing to undo.
class BufferObject : public ComObject<IMFMediaBuffer> {
public:
    explicit BufferObject(std::vector<std::uint8_t> data) : Data(std::move(data)) {}
    HRESULT QueryInterface(REFIID, void** object) override {
        if (object != nullptr) *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT Lock(BYTE** data, DWORD* maxLength, DWORD* currentLength) override {
        if (data == nullptr) return E_POINTER;
        *data = Data.data();
        // Capacity and filled length are the same, since the buffer is made from finished data.
        if (maxLength != nullptr) *maxLength = static_cast<DWORD>(Data.size());
        if (currentLength != nullptr) *currentLength = static_cast<DWORD>(Data.size());
        return S_OK;
    }
    HRESULT Unlock() override { return S_OK; }

private:
    std::vector<std::uint8_t> Data;
};

// A sample with exactly one buffer, which therefore already is the contiguous one:
// ConvertToContiguousBuffer hands out the same buffer with no copy.
class SampleObject : public ComObject<IMFSample> {
public:
    explicit SampleObject(std::vector<std::uint8_t> data) : Buffer(new BufferObject(std::move(data))) {}
    // Gives back only the sample's own reference. A caller that fetched the buffer can keep using
    // it after the sample is gone.
    ~SampleObject() override { Buffer->Release(); }
    HRESULT QueryInterface(REFIID, void** object) override {
        if (object != nullptr) *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) override {
        if (buffer == nullptr) return E_POINTER;
        if (index != 0) return E_INVALIDARG;
        Buffer->AddRef();
        *buffer = Buffer;
        return S_OK;
    }
    HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** buffer) override {
        return GetBufferByIndex(0, buffer);
    }

private:
    BufferObject* Buffer;
};

// Bytes of a byte stream, read as Media Foundation reads them: BeginRead, wait for the callback, EndRead.
class ByteStreamSource : public Media::ByteSource, public ComObject<IMFAsyncCallback> {
public:
    // The stream is kept referenced until this object dies, so the caller may release its own
    // reference once the reader has been created.
    explicit ByteStreamSource(IMFByteStream* stream) : Stream(stream) { Stream->AddRef(); }
    ~ByteStreamSource() override { Stream->Release(); }
    HRESULT QueryInterface(REFIID, void** object) override {
        if (object != nullptr) *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    // Called by the stream when a read has finished, either on another thread or from inside
    // BeginRead. It only records the result and wakes Read, which then calls EndRead on its own
    // thread.
    HRESULT Invoke(IMFAsyncResult* result) override {
        std::lock_guard guard(Mutex);
        Result = result;
        Done = true;
        Ready.notify_all();
        return S_OK;
    }
    int Read(std::uint8_t* buffer, int size) override {
        {
            std::lock_guard guard(Mutex);
            // Must be cleared before BeginRead, because the callback can arrive before BeginRead
            // returns. Clearing it afterwards would wipe out that signal, and the wait below would
            // never end.
            Done = false;
            Result = nullptr;
        }
        // Called without the mutex, since Invoke takes it and may run within this very call. When
        // the read does not start, no callback is awaited and the error is returned at once.
        if (Stream->BeginRead(buffer, static_cast<ULONG>(size), this, nullptr) != S_OK) return -1;
        IMFAsyncResult* result = nullptr;
        {
            std::unique_lock lock(Mutex);
            // The condition covers both a callback that came before the wait, where it returns
            // immediately, and a wake-up without a finished read, where it goes on waiting. There
            // is no time limit.
            Ready.wait(lock, [this] { return Done; });
            result = Result;
        }
        ULONG read = 0;
        if (Stream->EndRead(result, &read) != S_OK) return -1;
        // A count of 0 passes through as the end of the data, as ByteSource defines it.
        return static_cast<int>(read);
    }
    std::int64_t Seek(std::int64_t offset, int whence) override {
        ULONGLONG position = 0;
        // The stream is asked only for moves from the start or from the current position, so a
        // move from the end is turned into one from the start. With a length of 1000, an offset of
        // -100 becomes position 900.
        if (whence == 2) {
            ULONGLONG length = 0;
            Stream->GetLength(&length);
            offset += static_cast<std::int64_t>(length);
            whence = 0;
        }
        if (Stream->Seek(whence == 0 ? msoBegin : msoCurrent, offset, 0, &position) != S_OK) return -1;
        return static_cast<std::int64_t>(position);
    }
    std::int64_t Size() override {
        ULONGLONG length = 0;
        if (Stream->GetLength(&length) != S_OK) return -1;
        return static_cast<std::int64_t>(length);
    }

private:
    IMFByteStream* Stream;
    std::mutex Mutex;
    std::condition_variable Ready;
    bool Done = false;
    IMFAsyncResult* Result = nullptr;
};

// A non-owning view of the byte-stream source (the reader keeps the callback object alive by its count).
class SourceHandle : public Media::ByteSource {
public:
    // Takes over the reference the source was created with, hence no AddRef here. The destructor
    // gives it back.
    explicit SourceHandle(ByteStreamSource* source) : Source(source) {}
    // The media file owns its source through a unique_ptr, which deletes outright. Deleting this
    // small handle instead lets the counted object go through Release, so it survives as long as
    // the stream still holds a reference to it as callback.
    ~SourceHandle() override { Source->Release(); }
    int Read(std::uint8_t* buffer, int size) override { return Source->Read(buffer, size); }
    std::int64_t Seek(std::int64_t offset, int whence) override { return Source->Seek(offset, whence); }
    std::int64_t Size() override { return Source->Size(); }

private:
    ByteStreamSource* Source;
};

// Serves one media file as a source reader. Stream numbers are mapped by StreamKind, samples are
// pulled from the file on the caller's thread, and the selected and output-set flags decide which
// reads are allowed and which subtype is reported.
class SourceReaderObject : public ComObject<IMFSourceReader> {
public:
    explicit SourceReaderObject(std::unique_ptr<Media::MediaFile> file) : File(std::move(file)) {}
    HRESULT QueryInterface(REFIID, void** object) override {
        if (object != nullptr) *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT SetStreamSelection(DWORD stream, BOOL selected) override {
        const int kind = StreamKind(stream);
        if (kind < 0) return MF_E_INVALIDSTREAMNUMBER;
        (kind == 0 ? VideoSelected : AudioSelected) = selected ? 1 : 0;
        // Both flags are passed each time, because the file takes the whole selection at once. It
        // drops the packets of a stream that is not selected, so they do not pile up while only
        // the other stream is read.
        File->SelectStreams(VideoSelected != 0, AudioSelected != 0);
        return S_OK;
    }
    HRESULT GetCurrentMediaType(DWORD stream, IMFMediaType** type) override {
        if (type == nullptr) return E_POINTER;
        const int kind = StreamKind(stream);
        if (kind < 0) return MF_E_INVALIDSTREAMNUMBER;
        // Each call builds a new object that the caller owns. Changing it has no effect on the
        // reader until it is given to SetCurrentMediaType.
        auto* result = new (std::nothrow) MediaTypeObject;
        if (result == nullptr) return E_OUTOFMEMORY;
        if (kind == 0) {
            const Media::VideoInfo& v = File->Video();
            result->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
            result->SetGUID(MF_MT_SUBTYPE, VideoOutputSet ? MFVideoFormat_IYUV : MFVideoFormat_Compressed);
            // Two 32-bit values share one 64-bit attribute, the first in the upper half: 1920 x
            // 1080 is stored as 0x0000078000000438. The frame rate and the pixel aspect ratio
            // below are packed the same way, numerator on top.
            result->SetUINT64(MF_MT_FRAME_SIZE,
                              (static_cast<UINT64>(v.Width) << 32) | static_cast<UINT32>(v.Height));
            result->SetUINT64(MF_MT_FRAME_RATE, (static_cast<UINT64>(v.RateNum) << 32) | v.RateDen);
            result->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO,
                              (static_cast<UINT64>(v.AspectNum) << 32) | v.AspectDen);
            // The stride of the Y plane, one byte per pixel with no padding; the U and V rows are
            // half as wide, rounded down.
            result->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(v.Width));
        } else {
            const Media::AudioInfo& a = File->Audio();
            result->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
            result->SetGUID(MF_MT_SUBTYPE, AudioOutputSet ? MFAudioFormat_PCM : MFAudioFormat_Compressed);
            result->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, static_cast<UINT32>(a.Channels));
            result->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, static_cast<UINT32>(a.Rate));
            // The sizes of the decoded samples are reported only once PCM has been chosen. Two
            // channels at 48000 Hz give a block of 4 bytes and 192000 bytes a second.
            if (AudioOutputSet) {
                result->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
                result->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, static_cast<UINT32>(2 * a.Channels));
                result->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND,
                                  static_cast<UINT32>(2 * a.Channels * a.Rate));
            }
        }
        *type = result;
        return S_OK;
    }
    HRESULT SetCurrentMediaType(DWORD stream, DWORD*, IMFMediaType* type) override {
        const int kind = StreamKind(stream);
        if (kind < 0) return MF_E_INVALIDSTREAMNUMBER;
        if (type == nullptr) return E_POINTER;
        GUID major{}, subtype{};
        // Both ids must be present; a type lacking either is turned down before anything in the
        // reader changes.
        if (type->GetGUID(MF_MT_MAJOR_TYPE, &major) != S_OK || type->GetGUID(MF_MT_SUBTYPE, &subtype) != S_OK)
            return MF_E_INVALIDMEDIATYPE;
        if (kind == 0) {
            if (!IsEqualGUID(major, MFMediaType_Video) || !IsEqualGUID(subtype, MFVideoFormat_IYUV))
                return MF_E_INVALIDMEDIATYPE;
            // Only the major type and the subtype are compared, so a size or rate in the given
            // type is ignored. Decoding does not change either: the flag only switches what
            // GetCurrentMediaType reports.
            VideoOutputSet = true;
        } else {
            if (!IsEqualGUID(major, MFMediaType_Audio) || !IsEqualGUID(subtype, MFAudioFormat_PCM))
                return MF_E_INVALIDMEDIATYPE;
            AudioOutputSet = true;
        }
        return S_OK;
    }
    HRESULT SetCurrentPosition(REFGUID format, const PROPVARIANT& position) override {
        // Only a signed 64-bit time in 100-ns units is taken, marked by GUID_NULL as the time
        // format.
        if (!IsEqualGUID(format, GUID_NULL) || position.vt != VT_I8) return E_INVALIDARG;
        // Moves both streams, and to the last key frame at or before the time, so the first
        // samples read afterwards can be earlier than the position asked for. A caller needing the
        // exact time has to skip them by their time stamps.
        return File->Seek(position.hVal) == 0 ? S_OK : E_FAIL;
    }
    HRESULT ReadSample(DWORD stream, DWORD, DWORD* actualStream, DWORD* flags, LONGLONG* timestamp,
                       IMFSample** sample) override {
        const int kind = StreamKind(stream);
        if (kind < 0) return MF_E_INVALIDSTREAMNUMBER;
        if (sample == nullptr || flags == nullptr) return E_POINTER;
        // A stream that is not selected has its packets dropped by the file, so reading it is
        // refused instead of waiting for data that will not come.
        if ((kind == 0 && !VideoSelected) || (kind == 1 && !AudioSelected)) return MF_E_INVALIDREQUEST;
        *sample = nullptr;
        *flags = 0;
        // Reports the plain number, 0 for video or 1 for audio, also when the stream was asked for
        // by one of the first-stream constants.
        if (actualStream != nullptr) *actualStream = static_cast<DWORD>(kind);
        int result;
        std::vector<std::uint8_t> data;
        LONGLONG time = 0;
        if (kind == 0) {
            Media::VideoFrame frame;
            result = File->NextVideo(&frame);
            data = std::move(frame.Planes);
            time = frame.Time100ns;
        } else {
            Media::AudioBlock block;
            result = File->NextAudio(&block);
            data = std::move(block.Pcm);
            time = block.Time100ns;
        }
        if (result < 0) return E_FAIL;
        // The end of the stream is a success with the flag set and a null sample, and the
        // timestamp is not written. Callers must test the flags or the sample, not just the
        // returned code.
        if (result > 0) {
            *flags = MF_SOURCE_READERF_ENDOFSTREAM;
            return S_OK;
        }
        auto* made = new (std::nothrow) SampleObject(std::move(data));
        if (made == nullptr) return E_OUTOFMEMORY;
        *sample = made;
        if (timestamp != nullptr) *timestamp = time;
        return S_OK;
    }
    HRESULT GetPresentationAttribute(DWORD stream, REFGUID attribute, PROPVARIANT* value) override {
        if (value == nullptr) return E_POINTER;
        // The duration belongs to the file as a whole, so it is answered only for the media source
        // and not for a single stream.
        if (stream != MF_SOURCE_READER_MEDIASOURCE || !IsEqualGUID(attribute, MF_PD_DURATION))
            return MF_E_ATTRIBUTENOTFOUND;
        *value = PROPVARIANT{};
        value->vt = VT_UI8;
        // In 100-ns units: a file of 10 seconds gives 100000000.
        value->uhVal = static_cast<ULONGLONG>(File->Duration100ns());
        return S_OK;
    }

private:
    // 0 video, 1 audio, -1 for a stream the file does not have.
    int StreamKind(DWORD stream) const {
        // The numbers are fixed and do not follow the order of the streams in the file. In a file
        // with sound only, the audio is still stream 1 and stream 0 is invalid.
        if (stream == MF_SOURCE_READER_FIRST_VIDEO_STREAM || stream == 0) return File->HasVideo() ? 0 : -1;
        if (stream == MF_SOURCE_READER_FIRST_AUDIO_STREAM || stream == 1) return File->HasAudio() ? 1 : -1;
        return -1;
    }
    std::unique_ptr<Media::MediaFile> File;
    BOOL VideoSelected = 1;
    BOOL AudioSelected = 1;
    bool VideoOutputSet = false;
    bool AudioOutputSet = false;
};

// Takes the source over in every case: when the file cannot be opened or the reader cannot be
// allocated, the source is destroyed on the way out, and with it any reference to a caller's byte
// stream. On success the caller owns the reader's first reference.
HRESULT MakeReader(std::unique_ptr<Media::ByteSource> source, IMFSourceReader** reader) {
    std::unique_ptr<Media::MediaFile> file = Media::MediaFile::Open(std::move(source));
    if (file == nullptr) return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    auto* made = new (std::nothrow) SourceReaderObject(std::move(file));
    if (made == nullptr) return E_OUTOFMEMORY;
    *reader = made;
    return S_OK;
}

} // namespace

HRESULT MFStartup(ULONG version, DWORD) {
    // Without its decoding libraries the platform does not start, and its users take their path
    // for a system without it.
    if (!Media::MediaLibraryPresent()) return E_FAIL;
    if (version != MF_VERSION) return E_INVALIDARG;
    // Counted only after both checks have passed, so a failed start needs no MFShutdown.
    ++StartCount;
    return S_OK;
}

HRESULT MFShutdown() {
    // A surplus call leaves the count at zero and still succeeds. Readers that already exist keep
    // working, since the count is looked at only when one is created.
    if (StartCount > 0) --StartCount;
    return S_OK;
}

// The size hint is ignored because the store grows as values are set. The caller owns the one
// reference of the new object.
HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32) {
    if (attributes == nullptr) return E_POINTER;
    *attributes = new (std::nothrow) MediaTypeObject;
    return *attributes != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT MFCreateMediaType(IMFMediaType** type) {
    if (type == nullptr) return E_POINTER;
    *type = new (std::nothrow) MediaTypeObject;
    return *type != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT MFCreateAsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state,
                            IMFAsyncResult** result) {
    if (result == nullptr) return E_POINTER;
    *result = new (std::nothrow) AsyncResultObject(object, callback, state);
    return *result != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT MFInvokeCallback(IMFAsyncResult* result) {
    // Accepts only results made by MFCreateAsyncResult, since the callback is not reachable
    // through the interface. The cast also yields null for a null result, which ends in the same
    // error.
    auto* own = dynamic_cast<AsyncResultObject*>(result);
    if (own == nullptr || own->CallbackOf() == nullptr) return E_INVALIDARG;
    // The callback runs directly on the calling thread and has returned before this function does.
    // The caller must not hold a lock that the callback needs.
    return own->CallbackOf()->Invoke(result);
}

HRESULT MFCreateWaveFormatExFromMFMediaType(IMFMediaType* type, WAVEFORMATEX** format, UINT32* size, UINT32) {
    if (type == nullptr || format == nullptr) return E_POINTER;
    GUID major{};
    // The bit depth is preset to 16 because a type taken from the reader before PCM was chosen has
    // no such attribute. The later lookup leaves the preset alone when it finds nothing, which is
    // why its result is not checked.
    UINT32 channels = 0, rate = 0, bits = 16;
    if (type->GetGUID(MF_MT_MAJOR_TYPE, &major) != S_OK || !IsEqualGUID(major, MFMediaType_Audio) ||
        type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels) != S_OK ||
        type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate) != S_OK)
        return MF_E_INVALIDMEDIATYPE;
    type->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &bits);
    // Allocated with the COM task allocator, so the caller has to free it with CoTaskMemFree.
    auto* made = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
    if (made == nullptr) return E_OUTOFMEMORY;
    *made = WAVEFORMATEX{};
    made->wFormatTag = WAVE_FORMAT_PCM;
    made->nChannels = static_cast<WORD>(channels);
    made->nSamplesPerSec = rate;
    made->wBitsPerSample = static_cast<WORD>(bits);
    // Bytes for one sample of all channels: 16 bits and 2 channels give 16 / 8 * 2 = 4, and at
    // 44100 Hz the line below gives 176400 bytes a second.
    made->nBlockAlign = static_cast<WORD>(bits / 8 * channels);
    made->nAvgBytesPerSec = made->nBlockAlign * rate;
    *format = made;
    if (size != nullptr) *size = sizeof(WAVEFORMATEX);
    return S_OK;
}

HRESULT MFCreateSourceReaderFromURL(LPCWSTR url, IMFAttributes*, IMFSourceReader** reader) {
    if (url == nullptr || reader == nullptr) return E_POINTER;
    *reader = nullptr;
    if (StartCount == 0) return MF_E_NOT_INITIALIZED;
    std::unique_ptr<Media::ByteSource> source = Media::OpenFileSource(url);
    // The HRESULT form of the Win32 file-not-found error. It is returned for any failure to open
    // the path, whereas a file that opens but cannot be decoded gets its error from MakeReader.
    if (source == nullptr) return static_cast<HRESULT>(0x80070002u); // the file is not there
    return MakeReader(std::move(source), reader);
}

HRESULT MFCreateSourceReaderFromByteStream(IMFByteStream* stream, IMFAttributes*, IMFSourceReader** reader) {
    if (stream == nullptr || reader == nullptr) return E_POINTER;
    *reader = nullptr;
    if (StartCount == 0) return MF_E_NOT_INITIALIZED;
    // Starts with one reference, which the handle made below takes over. The reader owns the file,
    // the file owns the handle, and the handle's release of this object in turn lets go of the
    // caller's stream.
    auto* callback = new (std::nothrow) ByteStreamSource(stream);
    if (callback == nullptr) return E_OUTOFMEMORY;
    return MakeReader(std::make_unique<SourceHandle>(callback), reader);
}

} // namespace Win32
