// Our own declarations of the DirectShow interfaces the library uses: the
// filter graph manager (graph builder, media control, media seeking, basic
// audio, media event, media filter), filters, pins, media types and samples.
// The graph is written over FFmpeg (platform/media): RenderFile and Render put
// a decoder behind the source, connect its video to a renderer filter already
// in the graph (or its audio to the filters that accept PCM) and add the audio
// renderer, which plays into the process's audio device; Run streams the
// decoded samples on a thread of the graph, paced by the graph's clock unless
// the sync source was set to none.
//
// Pins follow one contract between the graph and the filters: an input pin
// takes a connection (ReceiveConnection, which asks the filter whether it
// accepts the type), samples (Receive) and the end of the stream; an output
// pin reports its media type and passes on what it receives. The SDK's base
// classes and sample filters that the library builds on are in
// DirectShowFilters.h.
#pragma once

#include "platform/audio/WaveFormat.h"
#include "platform/mediafoundation/MediaFoundation.h"
#include "platform/win32/Win32Gdi.h"
#include "platform/win32/Win32WindowSystem.h"

namespace Win32 {

using REFERENCE_TIME = LONGLONG;

constexpr HRESULT VFW_S_STATE_INTERMEDIATE = 0x00040237;
constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209u);
constexpr HRESULT VFW_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040204u);
constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x8004022Au);
constexpr HRESULT VFW_E_CANNOT_RENDER = static_cast<HRESULT>(0x80040218u);
constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040216u);
constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = static_cast<HRESULT>(0x80040265u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;

extern const GUID CLSID_FilterGraph;
extern const GUID CLSID_NullRenderer;
extern const GUID IID_IGraphBuilder;
extern const GUID IID_IFilterGraph;
extern const GUID IID_IBaseFilter;
extern const GUID IID_IMediaControl;
extern const GUID IID_IMediaSeeking;
extern const GUID IID_IBasicAudio;
extern const GUID IID_IMediaEvent;
extern const GUID IID_IMediaFilter;
extern const GUID IID_IAsyncReader;
extern const GUID MEDIATYPE_Video;
extern const GUID MEDIATYPE_Audio;
extern const GUID MEDIATYPE_Stream;
extern const GUID MEDIASUBTYPE_RGB8;
extern const GUID MEDIASUBTYPE_RGB555;
extern const GUID MEDIASUBTYPE_RGB565;
extern const GUID MEDIASUBTYPE_RGB24;
extern const GUID MEDIASUBTYPE_RGB32;
extern const GUID MEDIASUBTYPE_YV12;
extern const GUID MEDIASUBTYPE_NV12;
extern const GUID MEDIASUBTYPE_NV11;
extern const GUID MEDIASUBTYPE_YUY2;
extern const GUID MEDIASUBTYPE_UYVY;
extern const GUID MEDIASUBTYPE_YVYU;
extern const GUID MEDIASUBTYPE_PCM;
extern const GUID MEDIASUBTYPE_MPEG1Audio;
extern const GUID FORMAT_VideoInfo;
extern const GUID FORMAT_WaveFormatEx;
extern const GUID TIME_FORMAT_MEDIA_TIME;
extern const GUID TIME_FORMAT_FRAME;

struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
};

struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat; // from CoTaskMemAlloc
};
// Frees the format block of a media type (not the record).
void FreeMediaType(AM_MEDIA_TYPE& type);
// A deep copy: the format block is copied with CoTaskMemAlloc.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);

enum PIN_DIRECTION : int { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
enum FILTER_STATE : int { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
constexpr DWORD AM_SEEKING_NoPositioning = 0;
constexpr DWORD AM_SEEKING_AbsolutePositioning = 1;
constexpr LONG EC_COMPLETE = 1;
constexpr LONG EC_ERRORABORT = 3;

class IMediaSample : public IUnknown {
public:
    virtual HRESULT GetPointer(BYTE** data) = 0;
    virtual LONG GetSize() = 0;
    virtual LONG GetActualDataLength() = 0;

protected:
    ~IMediaSample() = default;
};

class IBaseFilter;

class IPin : public IUnknown {
public:
    virtual HRESULT ConnectedTo(IPin** pin) = 0;
    virtual HRESULT QueryDirection(PIN_DIRECTION* direction) = 0;
    // The filter that owns the pin (not referenced).
    virtual IBaseFilter* OwnerFilter() = 0;
    // Input pins: a connection from an output pin with this type; the filter decides.
    virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) = 0;
    // Output pins: the type offered to a downstream pin (the first of several for index 0, 1, ...).
    virtual HRESULT EnumMediaType(int index, AM_MEDIA_TYPE* type) = 0;
    // Records the other end of a connection made by the graph (output pins).
    virtual HRESULT CompleteConnection(IPin* receiver, const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT Disconnect() = 0;
    virtual HRESULT Receive(IMediaSample* sample) = 0;
    virtual HRESULT EndOfStream() = 0;

protected:
    ~IPin() = default;
};

class IEnumPins : public IUnknown {
public:
    virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
    virtual HRESULT Reset() = 0;

protected:
    ~IEnumPins() = default;
};

class IReferenceClock;

class IBaseFilter : public IUnknown {
public:
    virtual HRESULT EnumPins(IEnumPins** pins) = 0;
    // Stand-in contract: the graph tells the filter its state and when a stream ends.
    virtual HRESULT SetState(FILTER_STATE state) = 0;

protected:
    ~IBaseFilter() = default;
};

// The byte source of a file reader's output pin.
class IAsyncReader : public IUnknown {
public:
    virtual HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) = 0;
    virtual HRESULT Length(LONGLONG* total, LONGLONG* available) = 0;

protected:
    ~IAsyncReader() = default;
};

class IEnumFilters : public IUnknown {
public:
    virtual HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
    virtual HRESULT Reset() = 0;

protected:
    ~IEnumFilters() = default;
};

class IFilterGraph : public IUnknown {
public:
    virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
    virtual HRESULT EnumFilters(IEnumFilters** filters) = 0;
    virtual HRESULT Connect(IPin* output, IPin* input) = 0;
    virtual HRESULT Disconnect(IPin* pin) = 0;

protected:
    ~IFilterGraph() = default;
};

class IGraphBuilder : public IFilterGraph {
public:
    virtual HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) = 0;
    virtual HRESULT Render(IPin* output) = 0;

protected:
    ~IGraphBuilder() = default;
};

class IMediaControl : public IUnknown {
public:
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT GetState(LONG timeoutMs, FILTER_STATE* state) = 0;

protected:
    ~IMediaControl() = default;
};

class IMediaSeeking : public IUnknown {
public:
    virtual HRESULT SetTimeFormat(const GUID* format) = 0;
    virtual HRESULT GetDuration(LONGLONG* duration) = 0;
    virtual HRESULT GetStopPosition(LONGLONG* stop) = 0;
    virtual HRESULT GetCurrentPosition(LONGLONG* current) = 0;
    virtual HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) = 0;
    virtual HRESULT SetRate(double rate) = 0;

protected:
    ~IMediaSeeking() = default;
};

class IBasicAudio : public IUnknown {
public:
    virtual HRESULT put_Volume(LONG volume) = 0;
    virtual HRESULT get_Volume(LONG* volume) = 0;

protected:
    ~IBasicAudio() = default;
};

class IMediaEvent : public IUnknown {
public:
    virtual HRESULT WaitForCompletion(LONG timeoutMs, LONG* eventCode) = 0;

protected:
    ~IMediaEvent() = default;
};

class IMediaFilter : public IUnknown {
public:
    virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;

protected:
    ~IMediaFilter() = default;
};

} // namespace Win32
