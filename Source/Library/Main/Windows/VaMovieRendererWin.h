// DirectShow support of the library: the movie renderer filter D_CMovieRender,
// which keeps the newest frame of a DirectShow movie as an RGB image, as Y and
// U,V planes, or both, for the platform update to publish into the movie
// record; and D_SoundConvertMFByteStream, a Media Foundation byte stream over a
// sound converter's DATA_STREAM with a worker thread for asynchronous reads.
#pragma once

#include "VaFile.h"
#include "VaImage.h"
#include "VaMovie.h"
#include "Windows/VaThreadWin.h"
#include "platform/directshow/DirectShowFilters.h"
#include "platform/mediafoundation/MediaFoundation.h"

#include <atomic>
#include <mutex>

namespace VaVor {

// The formats the renderer accepts, by index.
enum MovieRendererFormat : int {
    MOVIE_RENDERER_RGB24 = 0,
    MOVIE_RENDERER_RGB32 = 1,
    MOVIE_RENDERER_YV12 = 2,
    MOVIE_RENDERER_NV12 = 3,
    MOVIE_RENDERER_YUY2 = 4,
    MOVIE_RENDERER_UYVY = 5,
    MOVIE_RENDERER_YVYU = 6,
    MOVIE_RENDERER_NV11 = 7,
    MOVIE_RENDERER_RGB565 = 8,
    MOVIE_RENDERER_RGB555 = 9,
    MOVIE_RENDERER_RGB8 = 10,
};

// Connections larger than this are not taken.
constexpr int MovieRendererMaxSide = 16384;

class D_CMovieRender : public Win32::D_CBaseVideoRenderer {
public:
    D_CMovieRender(Win32::IUnknown* outer, Win32::HRESULT* result);
    ~D_CMovieRender() override;

    Win32::HRESULT SetMediaType(const Win32::AM_MEDIA_TYPE* type) override;
    Win32::HRESULT DoRenderSample(Win32::IMediaSample* sample) override;
    Win32::HRESULT CheckMediaType(const Win32::AM_MEDIA_TYPE* type) override;

    void EnsureFrameBuffers();
    // The platform update's publication of a new frame (image and/or planes, each followed by the callback).
    void PublishFrame(MOVIE_RECORD* movie);
    // The open's description of the frame image (size, pitch, format, pixels), without the callback.
    void DescribeFrame(MOVIE_RECORD* movie);

    int MediaTypeSet = 0;
    int PlanesOff = 0;
    int FirstFrameConverted = 0;
    int ConvertsYuv = 0;
    BASEIMAGE* ConvertImage = nullptr;
    int FormatIndex = 0;
    PALETTEENTRY Palette[256] = {};
    std::uint8_t* FrameBuffer = nullptr;
    std::uint8_t* PlaneBuffer = nullptr;
    std::uint8_t* UvPlanePtr = nullptr;
    int NewFrame = 0;
    int BottomUp = 0;
    int FrameWidthPx = 0, FrameHeightPx = 0;
    int FramePitch = 0;
    int PlaneYWidth = 0, PlaneYHeight = 0, PlaneYPitch = 0;
    int PlaneUvWidth = 0, PlaneUvHeight = 0, PlaneUvPitch = 0;

private:
    void SetFrameImageFormat(MOVIE_RECORD* movie);
    // Serialises the streaming thread's writes with the main thread's publication.
    std::mutex FrameMutex;
};

// A new renderer (count 0), or null when memory runs out.
D_CMovieRender* CreateMovieRenderer(Win32::IUnknown* outer, Win32::HRESULT* result);

// The library's byte stream over a DATA_STREAM (not owned), for the Media Foundation sound decoder.
using D_IMFByteStream = Win32::IMFByteStream;

class D_SoundConvertMFByteStream : public D_IMFByteStream {
public:
    D_SoundConvertMFByteStream(DATA_STREAM* stream, std::int64_t length);
    D_SoundConvertMFByteStream(const D_SoundConvertMFByteStream&) = delete;
    D_SoundConvertMFByteStream& operator=(const D_SoundConvertMFByteStream&) = delete;
    virtual ~D_SoundConvertMFByteStream();

    Win32::HRESULT QueryInterface(Win32::REFIID iid, void** object) override;
    Win32::ULONG AddRef() override;
    Win32::ULONG Release() override;
    Win32::HRESULT GetCapabilities(Win32::DWORD* capabilities) override;
    Win32::HRESULT GetLength(Win32::ULONGLONG* length) override;
    Win32::HRESULT SetLength(Win32::ULONGLONG length) override;
    Win32::HRESULT GetCurrentPosition(Win32::ULONGLONG* position) override;
    Win32::HRESULT SetCurrentPosition(Win32::ULONGLONG position) override;
    Win32::HRESULT IsEndOfStream(Win32::BOOL* endOfStream) override;
    Win32::HRESULT Read(Win32::BYTE* buffer, Win32::ULONG size, Win32::ULONG* read) override;
    Win32::HRESULT BeginRead(Win32::BYTE* buffer, Win32::ULONG size, Win32::IMFAsyncCallback* callback,
                             Win32::IUnknown* state) override;
    Win32::HRESULT EndRead(Win32::IMFAsyncResult* result, Win32::ULONG* read) override;
    Win32::HRESULT Write(const Win32::BYTE* buffer, Win32::ULONG size, Win32::ULONG* written) override;
    Win32::HRESULT BeginWrite(const Win32::BYTE* buffer, Win32::ULONG size, Win32::IMFAsyncCallback* callback,
                              Win32::IUnknown* state) override;
    Win32::HRESULT EndWrite(Win32::IMFAsyncResult* result, Win32::ULONG* written) override;
    Win32::HRESULT Seek(Win32::MFBYTESTREAM_SEEK_ORIGIN origin, Win32::LONGLONG offset, Win32::DWORD flags,
                        Win32::ULONGLONG* position) override;
    Win32::HRESULT Flush() override;
    Win32::HRESULT Close() override;

    Win32::HRESULT StartReadWorker();

private:
    static void ReadWorker(WORKER_THREAD* thread, void* self);

    std::atomic<int> RefCount{1};
    int ReadPending = 0;
    Win32::IMFAsyncResult* AsyncResult = nullptr;
    Win32::BYTE* PendingBuffer = nullptr;
    Win32::ULONG PendingSize = 0;
    Win32::ULONG BytesRead = 0;
    DATA_STREAM* Stream;
    std::int64_t Length;
    Win32::IMFAttributes* Attributes = nullptr;
    TRACKED_LOCK Lock;
    WORKER_THREAD Worker{};
    Win32::HANDLE RequestEvent = nullptr;
    std::atomic<int> StopFlag{0};
    std::atomic<int> WorkerEnded{0};
};

// A new byte stream (count 1), or null when it cannot be made.
D_SoundConvertMFByteStream* CreateSoundConvertMFByteStream(DATA_STREAM* stream, std::int64_t length);

} // namespace VaVor
