// The DirectShow SDK's filter classes that the library builds on, with the
// library's prefix: the base renderer and base video renderer (one input pin;
// media types are offered to CheckMediaType and SetMediaType, samples to
// DoRenderSample, one at a time), a memory stream with a file-reader filter
// over it, a sample grabber that passes samples through and calls a callback
// with each, and the null renderer. Reference counts start at 0 and the object
// deletes itself when its count returns to 0.
#pragma once

#include "platform/directshow/DirectShow.h"
#include "platform/directshow/DirectShowPins.h"

#include <atomic>
#include <mutex>

namespace Win32 {

class D_CBaseRenderer : public FilterBase {
public:
    D_CBaseRenderer(REFCLSID clsid, const char16_t* name, IUnknown* outer, HRESULT* result);
    D_CBaseRenderer(const D_CBaseRenderer&) = delete;
    D_CBaseRenderer& operator=(const D_CBaseRenderer&) = delete;
    virtual ~D_CBaseRenderer();

    virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type);
    virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;

    // Delivery from the input pin: one sample at a time.
    HRESULT RenderSample(IMediaSample* sample);

private:
    class InputPin;
    std::vector<IPin*> PinList() override;
    InputPin* Pin;
    std::mutex RenderMutex;
};

class D_CBaseVideoRenderer : public D_CBaseRenderer {
public:
    using D_CBaseRenderer::D_CBaseRenderer;
};

// A block of memory read as the source of a file reader.
class D_CAsyncStream {
public:
    virtual ~D_CAsyncStream() = default;
    virtual HRESULT SetPointer(LONGLONG position) = 0;
    virtual HRESULT Read(BYTE* buffer, DWORD bytes, BOOL align, DWORD* read) = 0;
    virtual LONGLONG Size(LONGLONG* available) = 0;
};

class D_CMemStream : public D_CAsyncStream {
public:
    // The data stays the caller's and must outlive the stream.
    D_CMemStream(const BYTE* data, LONGLONG length);
    HRESULT SetPointer(LONGLONG position) override;
    HRESULT Read(BYTE* buffer, DWORD bytes, BOOL align, DWORD* read) override;
    LONGLONG Size(LONGLONG* available) override;

private:
    const BYTE* Data;
    LONGLONG Length;
    LONGLONG Position = 0;
    std::mutex Mutex;
};

// A file-reader source filter over a stream: one output pin offering the given media type.
class D_CAsyncReader : public FilterBase {
public:
    D_CAsyncReader(const char16_t* name, IUnknown* outer, D_CAsyncStream* stream, HRESULT* result);
    D_CAsyncReader(const D_CAsyncReader&) = delete;
    D_CAsyncReader& operator=(const D_CAsyncReader&) = delete;
    virtual ~D_CAsyncReader();

protected:
    void SetOutputType(const AM_MEDIA_TYPE& type);

private:
    class OutputPin;
    std::vector<IPin*> PinList() override;
    OutputPin* Pin;
};

class D_CMemReader : public D_CAsyncReader {
public:
    D_CMemReader(D_CMemStream* stream, const AM_MEDIA_TYPE* type, HRESULT* result);
};

// The grabber's callback: the sample and three values that callers do not use, and the user value.
using SampleGrabberCallback = HRESULT (*)(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                          BOOL typeChanged, void* user);

// Passes samples from its input to its output, calling the callback with each.
class D_CSampleGrabber : public FilterBase {
public:
    D_CSampleGrabber(IUnknown* outer, HRESULT* result, BOOL modifiesData);
    D_CSampleGrabber(const D_CSampleGrabber&) = delete;
    D_CSampleGrabber& operator=(const D_CSampleGrabber&) = delete;
    virtual ~D_CSampleGrabber();

    // D_IGrabberSample: the one type accepted, the type connected, the callback.
    HRESULT SetAcceptedMediaType(const AM_MEDIA_TYPE* type);
    HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type);
    HRESULT SetCallback(SampleGrabberCallback callback, void* user);

private:
    class GrabberPin;
    friend class GrabberPin;
    std::vector<IPin*> PinList() override;
    GrabberPin* Input;
    GrabberPin* Output;
    AM_MEDIA_TYPE Accepted{};
    AM_MEDIA_TYPE Connected{};
    bool HasConnected = false;
    SampleGrabberCallback Callback = nullptr;
    void* CallbackUser = nullptr;
};

// The null renderer's class object (CoCreateInstance of CLSID_NullRenderer).
HRESULT CreateNullRendererObject(REFIID iid, void** object);
// The filter graph's class object (CoCreateInstance of CLSID_FilterGraph); not registered when FFmpeg
// cannot be opened.
HRESULT CreateFilterGraphObject(REFIID iid, void** object);

} // namespace Win32
