// Our own declarations of the Media Foundation interfaces the library uses:
// start-up and shutdown, attribute stores and media types, the source reader
// created from a URL or from a byte stream, samples and media buffers, and the
// asynchronous result and callback that byte streams use. The source reader is
// written over FFmpeg (platform/media): it decodes the first video stream to
// IYUV and the first audio stream to 16-bit PCM; a byte stream is read through
// its asynchronous BeginRead and EndRead, as Media Foundation reads one.
#pragma once

#include "platform/audio/WaveFormat.h"
#include "platform/win32/Win32Com.h"

#include <cstdint>

namespace Win32 {

using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;

// The set top bit marks failure: cast to the signed HRESULT, these values turn negative, which is
// what a sign test for failure relies on.
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT MF_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0xC00D36B4u);
constexpr HRESULT MF_E_INVALIDSTREAMNUMBER = static_cast<HRESULT>(0xC00D36B3u);
constexpr HRESULT MF_E_UNSUPPORTED_BYTESTREAM_TYPE = static_cast<HRESULT>(0xC00D36C4u);
constexpr HRESULT MF_E_ATTRIBUTENOTFOUND = static_cast<HRESULT>(0xC00D36E6u);
constexpr HRESULT MF_E_NOT_INITIALIZED = static_cast<HRESULT>(0xC00D36B6u);
constexpr HRESULT MF_E_INVALIDREQUEST = static_cast<HRESULT>(0xC00D36B2u);

// The high half holds 2 and the low half 0x70, so the two halves can be compared separately.
constexpr ULONG MF_VERSION = 0x20070;
constexpr DWORD MFSTARTUP_FULL = 0;

// These selectors sit at the top of the DWORD range so that they cannot be mistaken for real
// stream indexes, which count up from 0.
constexpr DWORD MF_SOURCE_READER_FIRST_VIDEO_STREAM = 0xFFFFFFFCu;
constexpr DWORD MF_SOURCE_READER_FIRST_AUDIO_STREAM = 0xFFFFFFFDu;
constexpr DWORD MF_SOURCE_READER_MEDIASOURCE = 0xFFFFFFFFu;

// Each flag is its own bit and several can arrive together, so test with & and not ==: 0x22 is end
// of stream plus a changed media type.
constexpr DWORD MF_SOURCE_READERF_ERROR = 0x1;
constexpr DWORD MF_SOURCE_READERF_ENDOFSTREAM = 0x2;
constexpr DWORD MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED = 0x20;
constexpr DWORD MF_SOURCE_READERF_STREAMTICK = 0x100;

// Bits of one capabilities word: a stream that is both readable and seekable reports 0x5.
constexpr DWORD MFBYTESTREAM_IS_READABLE = 0x1;
constexpr DWORD MFBYTESTREAM_IS_SEEKABLE = 0x4;
enum MFBYTESTREAM_SEEK_ORIGIN : int { msoBegin = 0, msoCurrent = 1 };

extern const GUID GUID_NULL;
extern const GUID IID_IMFByteStream;
extern const GUID IID_IMFAttributes;
extern const GUID MF_MT_MAJOR_TYPE;
extern const GUID MF_MT_SUBTYPE;
// Two 32-bit numbers share one UINT64, width in the high half and height in the low: 640 by 480 is
// 0x00000280000001E0. Frame rate and pixel aspect ratio pack numerator and denominator the same
// way.
extern const GUID MF_MT_FRAME_SIZE;
extern const GUID MF_MT_FRAME_RATE;
extern const GUID MF_MT_PIXEL_ASPECT_RATIO;
// Stored as a UINT32 but read as a signed number: a negative stride means the rows run bottom-up.
extern const GUID MF_MT_DEFAULT_STRIDE;
extern const GUID MF_MT_ALL_SAMPLES_INDEPENDENT;
extern const GUID MF_MT_AUDIO_NUM_CHANNELS;
extern const GUID MF_MT_AUDIO_SAMPLES_PER_SECOND;
extern const GUID MF_MT_AUDIO_BITS_PER_SAMPLE;
// For PCM this is channels times bytes per sample, and the average byte rate is that times the
// sample rate: 16-bit stereo at 44100 Hz gives 4 and 176400.
extern const GUID MF_MT_AUDIO_BLOCK_ALIGNMENT;
extern const GUID MF_MT_AUDIO_AVG_BYTES_PER_SECOND;
extern const GUID MF_PD_DURATION;
extern const GUID MFMediaType_Video;
extern const GUID MFMediaType_Audio;
extern const GUID MFVideoFormat_IYUV;
extern const GUID MFAudioFormat_PCM;

// The vtable carries just these accessors after IUnknown's, fewer than the Windows interface has,
// so an object made by the system's own library must not be called through it.
class IMFAttributes : public IUnknown {
public:
    virtual HRESULT GetUINT32(REFGUID key, UINT32* value) = 0;
    virtual HRESULT GetUINT64(REFGUID key, UINT64* value) = 0;
    virtual HRESULT GetGUID(REFGUID key, GUID* value) = 0;
    virtual HRESULT SetUINT32(REFGUID key, UINT32 value) = 0;
    virtual HRESULT SetUINT64(REFGUID key, UINT64 value) = 0;
    virtual HRESULT SetGUID(REFGUID key, REFGUID value) = 0;

protected:
    // Protected and non-virtual, so deleting through the interface pointer does not compile: an
    // object's lifetime goes by AddRef and Release. The other interfaces here do the same.
    ~IMFAttributes() = default;
};

class IMFMediaType : public IMFAttributes {
protected:
    ~IMFMediaType() = default;
};

class IMFMediaBuffer : public IUnknown {
public:
    // The data pointer holds only until the matching Unlock. currentLength counts the valid bytes,
    // maxLength the room, so readers go by the former.
    virtual HRESULT Lock(BYTE** data, DWORD* maxLength, DWORD* currentLength) = 0;
    virtual HRESULT Unlock() = 0;

protected:
    ~IMFMediaBuffer() = default;
};

class IMFSample : public IUnknown {
public:
    virtual HRESULT GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) = 0;
    // Yields the sample's data as one block; like other interface pointers handed out through a
    // parameter, the buffer carries a reference that the caller releases.
    virtual HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** buffer) = 0;

protected:
    ~IMFSample() = default;
};

class IMFSourceReader : public IUnknown {
public:
    virtual HRESULT SetStreamSelection(DWORD stream, BOOL selected) = 0;
    virtual HRESULT GetCurrentMediaType(DWORD stream, IMFMediaType** type) = 0;
    virtual HRESULT SetCurrentMediaType(DWORD stream, DWORD* reserved, IMFMediaType* type) = 0;
    virtual HRESULT SetCurrentPosition(REFGUID format, const PROPVARIANT& position) = 0;
    // Success does not promise a sample: at the end of the stream the pointer can be null, so
    // check flags and sample as well as the HRESULT. Timestamps count 100-nanosecond units,
    // 10000000 to the second.
    virtual HRESULT ReadSample(DWORD stream, DWORD controlFlags, DWORD* actualStream, DWORD* flags,
                               LONGLONG* timestamp, IMFSample** sample) = 0;
    virtual HRESULT GetPresentationAttribute(DWORD stream, REFGUID attribute, PROPVARIANT* value) = 0;

protected:
    ~IMFSourceReader() = default;
};

class IMFAsyncResult : public IUnknown {
public:
    virtual HRESULT GetState(IUnknown** state) = 0;
    virtual HRESULT GetStatus() = 0;
    // Lends the pointer without a reference, so the caller must not release it, unlike the one
    // from GetState.
    virtual IUnknown* GetStateNoAddRef() = 0;

protected:
    ~IMFAsyncResult() = default;
};

class IMFAsyncCallback : public IUnknown {
public:
    virtual HRESULT GetParameters(DWORD* flags, DWORD* queue) = 0;
    virtual HRESULT Invoke(IMFAsyncResult* result) = 0;

protected:
    ~IMFAsyncCallback() = default;
};

// The eighteen operations of a byte stream, in the interface's order after IUnknown.
class IMFByteStream : public IUnknown {
public:
    virtual HRESULT GetCapabilities(DWORD* capabilities) = 0;
    virtual HRESULT GetLength(ULONGLONG* length) = 0;
    virtual HRESULT SetLength(ULONGLONG length) = 0;
    virtual HRESULT GetCurrentPosition(ULONGLONG* position) = 0;
    virtual HRESULT SetCurrentPosition(ULONGLONG position) = 0;
    virtual HRESULT IsEndOfStream(BOOL* endOfStream) = 0;
    virtual HRESULT Read(BYTE* buffer, ULONG size, ULONG* read) = 0;
    // The buffer must stay alive and untouched until the operation completes, since the call may
    // return before the bytes arrive.
    virtual HRESULT BeginRead(BYTE* buffer, ULONG size, IMFAsyncCallback* callback, IUnknown* state) = 0;
    // Takes the result passed to the callback's Invoke and gives the byte count of that read; each
    // successful BeginRead needs one EndRead.
    virtual HRESULT EndRead(IMFAsyncResult* result, ULONG* read) = 0;
    virtual HRESULT Write(const BYTE* buffer, ULONG size, ULONG* written) = 0;
    virtual HRESULT BeginWrite(const BYTE* buffer, ULONG size, IMFAsyncCallback* callback,
                               IUnknown* state) = 0;
    virtual HRESULT EndWrite(IMFAsyncResult* result, ULONG* written) = 0;
    // The offset is signed so that msoCurrent can move back: from position 100, an offset of -20
    // leads to 80.
    virtual HRESULT Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD flags,
                         ULONGLONG* position) = 0;
    virtual HRESULT Flush() = 0;
    virtual HRESULT Close() = 0;

protected:
    ~IMFByteStream() = default;
};

// Fails with E_FAIL when FFmpeg cannot be opened.
HRESULT MFStartup(ULONG version, DWORD flags);
// Balances one successful MFStartup.
HRESULT MFShutdown();
HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32 initialSize);
HRESULT MFCreateMediaType(IMFMediaType** type);
// Bundles the callback and the caller's state into the result that MFInvokeCallback later
// delivers.
HRESULT MFCreateAsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state,
                            IMFAsyncResult** result);
HRESULT MFInvokeCallback(IMFAsyncResult* result);
// The format block comes from CoTaskMemAlloc.
HRESULT MFCreateWaveFormatExFromMFMediaType(IMFMediaType* type, WAVEFORMATEX** format, UINT32* size,
                                            UINT32 flags);
HRESULT MFCreateSourceReaderFromURL(LPCWSTR url, IMFAttributes* attributes, IMFSourceReader** reader);
HRESULT MFCreateSourceReaderFromByteStream(IMFByteStream* stream, IMFAttributes* attributes,
                                           IMFSourceReader** reader);

} // namespace Win32
