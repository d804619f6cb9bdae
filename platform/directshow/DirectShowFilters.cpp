// The DirectShow stand-in's identifiers, media-type helpers, pins and
// enumerators, and the SDK filter classes: the base renderer, the memory
// stream and its file reader, the sample grabber and the null renderer.
#include "platform/directshow/DirectShowFilters.h"

#include "platform/directshow/DirectShowPins.h"

#include <cstring>
#include <new>

namespace Win32 {

namespace {

// Builds identifiers that differ only in their first field, so MakeId(1) starts with 0x5A4F4C01
// and MakeId(2) with 0x5A4F4C02. Each number may be used once: two constants sharing a number
// would compare equal in IsEqualGUID, and the wrong interface or media type would match.
constexpr GUID MakeId(DWORD n) {
    return GUID{0x5A4F4C00u + n, 0x4453, 0x11EE, {0x80, 0x00, 0x00, 0x5A, 0x4F, 0x4C, 0x4B, 0x01}};
}

} // namespace

// MakeId is constexpr, so these constants have their values before any constructor of a static
// object runs.
const GUID CLSID_FilterGraph = MakeId(1);
const GUID CLSID_NullRenderer = MakeId(2);
const GUID IID_IGraphBuilder = MakeId(3);
const GUID IID_IFilterGraph = MakeId(4);
const GUID IID_IBaseFilter = MakeId(5);
const GUID IID_IMediaControl = MakeId(6);
const GUID IID_IMediaSeeking = MakeId(7);
const GUID IID_IBasicAudio = MakeId(8);
const GUID IID_IMediaEvent = MakeId(9);
const GUID IID_IMediaFilter = MakeId(10);
const GUID IID_IAsyncReader = MakeId(11);
const GUID MEDIATYPE_Video = MakeId(20);
const GUID MEDIATYPE_Audio = MakeId(21);
const GUID MEDIATYPE_Stream = MakeId(22);
const GUID MEDIASUBTYPE_RGB8 = MakeId(30);
const GUID MEDIASUBTYPE_RGB555 = MakeId(31);
const GUID MEDIASUBTYPE_RGB565 = MakeId(32);
const GUID MEDIASUBTYPE_RGB24 = MakeId(33);
const GUID MEDIASUBTYPE_RGB32 = MakeId(34);
const GUID MEDIASUBTYPE_YV12 = MakeId(35);
const GUID MEDIASUBTYPE_NV12 = MakeId(36);
const GUID MEDIASUBTYPE_NV11 = MakeId(37);
const GUID MEDIASUBTYPE_YUY2 = MakeId(38);
const GUID MEDIASUBTYPE_UYVY = MakeId(39);
const GUID MEDIASUBTYPE_YVYU = MakeId(40);
const GUID MEDIASUBTYPE_PCM = MakeId(41);
const GUID MEDIASUBTYPE_MPEG1Audio = MakeId(42);
const GUID FORMAT_VideoInfo = MakeId(50);
const GUID FORMAT_WaveFormatEx = MakeId(51);
const GUID TIME_FORMAT_MEDIA_TIME = MakeId(60);
const GUID TIME_FORMAT_FRAME = MakeId(61);

// Frees what the type points to, not the structure itself. The pointers and the length are
// cleared, so a second call on the same structure does nothing.
void FreeMediaType(AM_MEDIA_TYPE& type) {
    if (type.pbFormat != nullptr) CoTaskMemFree(type.pbFormat);
    type.pbFormat = nullptr;
    type.cbFormat = 0;
    if (type.pUnk != nullptr) type.pUnk->Release();
    type.pUnk = nullptr;
}

// Makes a deep copy of the format block, but does not carry pUnk over. The old contents of the
// target are overwritten without being freed, so a target that already holds a type must go
// through FreeMediaType first, as the pins here do.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
    *target = *source;
    // The structure assignment left the target pointing at the source's block. Clearing the
    // pointers before the allocation means that a failed copy leaves nothing shared, and freeing
    // both types cannot free one block twice.
    target->pUnk = nullptr;
    target->pbFormat = nullptr;
    target->cbFormat = 0;
    if (source->cbFormat != 0 && source->pbFormat != nullptr) {
        target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
        if (target->pbFormat == nullptr) return E_OUTOFMEMORY;
        std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
        target->cbFormat = source->cbFormat;
    }
    return S_OK;
}

// ---- Pins and enumerators ----

HRESULT PinBase::QueryInterface(REFIID, void** object) {
    // A plain pin answers to no interface. Pins with something to offer override this, as the file
    // reader's output pin does for IAsyncReader.
    if (object != nullptr) *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT PinBase::ConnectedTo(IPin** pin) {
    if (pin == nullptr) return E_POINTER;
    std::lock_guard guard(Mutex);
    *pin = Connected;
    if (Connected == nullptr) return VFW_E_NOT_CONNECTED;
    // The caller receives a counted reference and has to release it. An unconnected pin has
    // already written null and returned, so there is nothing to release in that case.
    Connected->AddRef();
    return S_OK;
}

HRESULT PinBase::QueryDirection(PIN_DIRECTION* direction) {
    if (direction == nullptr) return E_POINTER;
    *direction = Direction;
    return S_OK;
}

// The input half of a connection: the type is tested first, and only an accepted one replaces the
// stored type and peer. Any answer from AcceptType other than S_OK, S_FALSE included, is turned
// into a refusal.
HRESULT PinBase::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (Direction != PINDIR_INPUT || connector == nullptr || type == nullptr) return E_POINTER;
    {
        std::lock_guard guard(Mutex);
        if (Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
    }
    // Called with the mutex released, because overrides run the filter's own code, such as
    // CheckMediaType and SetMediaType of a renderer, which may ask this pin for its peer.
    const HRESULT accepted = AcceptType(type);
    if (accepted != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    std::lock_guard guard(Mutex);
    FreeMediaType(Type);
    CopyMediaType(&Type, type);
    // The peer is stored without AddRef, so a connection does not keep the other filter alive. The
    // references that the graph holds on its filters have to do that.
    Connected = connector;
    return S_OK;
}

// By default a pin offers no type, and FilterGraph::Connect then refuses to use it as an output.
HRESULT PinBase::EnumMediaType(int, AM_MEDIA_TYPE*) {
    return VFW_E_NOT_FOUND;
}

// The output half of a connection, called after the input pin has accepted the type. It performs
// no check of its own.
HRESULT PinBase::CompleteConnection(IPin* receiver, const AM_MEDIA_TYPE* type) {
    std::lock_guard guard(Mutex);
    FreeMediaType(Type);
    CopyMediaType(&Type, type);
    Connected = receiver;
    return S_OK;
}

// Clears this end only; the peer keeps its pointer until it is disconnected too. The stored type
// stays until the next connection replaces it.
HRESULT PinBase::Disconnect() {
    std::lock_guard guard(Mutex);
    if (Connected == nullptr) return S_FALSE;
    Connected = nullptr;
    return S_OK;
}

// Accepts and drops the sample. The null renderer relies on this for its whole effect.
HRESULT PinBase::Receive(IMediaSample*) {
    return S_OK;
}

HRESULT PinBase::EndOfStream() {
    return S_OK;
}

namespace {

// A sample that owns its bytes. Unlike the filters, its count starts at 1, so the creator holds a
// reference from the start and must release it; the private destructor leaves Release as the way
// to destroy it.
class SampleObject final : public IMediaSample {
public:
    explicit SampleObject(std::vector<BYTE> data) : Data(std::move(data)) {}
    HRESULT QueryInterface(REFIID, void** object) override {
        if (object != nullptr) *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++Count; }
    ULONG Release() override {
        const ULONG count = --Count;
        if (count == 0) delete this;
        return count;
    }
    HRESULT GetPointer(BYTE** data) override {
        if (data == nullptr) return E_POINTER;
        *data = Data.data();
        return S_OK;
    }
    LONG GetSize() override { return static_cast<LONG>(Data.size()); }
    LONG GetActualDataLength() override { return static_cast<LONG>(Data.size()); }

private:
    ~SampleObject() = default;
    std::vector<BYTE> Data;
    std::atomic<ULONG> Count{1};
};

} // namespace

// Takes over the caller's buffer by moving it and returns a sample with one reference, or null
// when the object cannot be allocated.
IMediaSample* MakeMediaSample(std::vector<BYTE> data) {
    return new (std::nothrow) SampleObject(std::move(data));
}

// ---- The base renderer ----

class D_CBaseRenderer::InputPin : public PinBase {
public:
    explicit InputPin(D_CBaseRenderer* owner) : PinBase(owner, PINDIR_INPUT), Renderer(owner) {}
    // Goes through RenderSample rather than straight to DoRenderSample, so that the renderer's
    // mutex covers every sample arriving at this pin.
    HRESULT Receive(IMediaSample* sample) override { return Renderer->RenderSample(sample); }

protected:
    // SetMediaType is called only for a type that CheckMediaType passed with S_OK. It can still
    // refuse: a result other than S_OK makes ReceiveConnection fail, and the pin stays
    // unconnected.
    HRESULT AcceptType(const AM_MEDIA_TYPE* type) override {
        if (Renderer->CheckMediaType(type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
        return Renderer->SetMediaType(type);
    }

private:
    D_CBaseRenderer* Renderer;
};

HRESULT FilterBase::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (IsEqualGUID(iid, IID_IBaseFilter)) {
        AddRef();
        *object = static_cast<IBaseFilter*>(this);
        return S_OK;
    }
    return E_NOINTERFACE;
}

// The pins come from the virtual PinList, so a derived filter only has to list its pins to become
// enumerable.
HRESULT FilterBase::EnumPins(IEnumPins** pins) {
    if (pins == nullptr) return E_POINTER;
    *pins = new (std::nothrow) PinEnumerator(PinList());
    return *pins != nullptr ? S_OK : E_OUTOFMEMORY;
}

D_CBaseRenderer::D_CBaseRenderer(REFCLSID, const char16_t*, IUnknown*, HRESULT* result)
    : Pin(new InputPin(this)) {
    if (result != nullptr) *result = S_OK;
}

D_CBaseRenderer::~D_CBaseRenderer() {
    // The pin is an uncounted part of the filter, so it is deleted here and must not be used once
    // the filter is gone.
    delete Pin;
}

std::vector<IPin*> D_CBaseRenderer::PinList() {
    return {Pin};
}

HRESULT D_CBaseRenderer::SetMediaType(const AM_MEDIA_TYPE*) {
    return S_OK;
}

// The lock is held for the whole of DoRenderSample. An implementation must therefore not call
// RenderSample on the same renderer, since the mutex is not recursive.
HRESULT D_CBaseRenderer::RenderSample(IMediaSample* sample) {
    std::lock_guard guard(RenderMutex);
    return DoRenderSample(sample);
}

// ---- The memory stream and its reader ----

D_CMemStream::D_CMemStream(const BYTE* data, LONGLONG length) : Data(data), Length(length < 0 ? 0 : length) {}

// A position equal to Length is allowed; the next read then gives 0 bytes. A refused position
// leaves the old one in place.
HRESULT D_CMemStream::SetPointer(LONGLONG position) {
    std::lock_guard guard(Mutex);
    if (position < 0 || position > Length) return E_INVALIDARG;
    Position = position;
    return S_OK;
}

// Copies at most what is left and advances by that amount. With a length of 10 and a position of
// 8, a request for 4 bytes copies 2, moves to 10, reports 2 and returns S_FALSE.
HRESULT D_CMemStream::Read(BYTE* buffer, DWORD bytes, BOOL, DWORD* read) {
    std::lock_guard guard(Mutex);
    const LONGLONG left = Length - Position;
    const DWORD n = left < static_cast<LONGLONG>(bytes) ? static_cast<DWORD>(left) : bytes;
    std::memcpy(buffer, Data + Position, n);
    Position += n;
    if (read != nullptr) *read = n;
    return n == bytes ? S_OK : S_FALSE;
}

LONGLONG D_CMemStream::Size(LONGLONG* available) {
    if (available != nullptr) *available = Length;
    return Length;
}

// The reader's only pin, which is also the interface through which a graph pulls the bytes. It
// keeps its own copy of the offered type, but only a pointer to the stream, which must outlive the
// filter.
class D_CAsyncReader::OutputPin : public PinBase, public IAsyncReader {
public:
    OutputPin(D_CAsyncReader* owner, D_CAsyncStream* stream)
        : PinBase(owner, PINDIR_OUTPUT), Stream(stream) {}
    ~OutputPin() override { FreeMediaType(Offered); }
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (IsEqualGUID(iid, IID_IAsyncReader)) {
            AddRef();
            *object = static_cast<IAsyncReader*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    // References on the pin are counted on the filter, so whoever holds the IAsyncReader keeps the
    // whole filter alive, and with it this pin.
    ULONG AddRef() override { return Owner->AddRef(); }
    ULONG Release() override { return Owner->Release(); }
    HRESULT EnumMediaType(int index, AM_MEDIA_TYPE* type) override {
        if (index != 0) return VFW_E_NOT_FOUND;
        return CopyMediaType(type, &Offered);
    }
    // Moves the stream's position and then reads from it. A position outside the stream or a
    // negative length is refused, while a read running past the end delivers what there is and
    // returns S_FALSE.
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override {
        if (length < 0 || Stream->SetPointer(position) != S_OK) return E_INVALIDARG;
        DWORD read = 0;
        Stream->Read(buffer, static_cast<DWORD>(length), 0, &read);
        return read == static_cast<DWORD>(length) ? S_OK : S_FALSE;
    }
    HRESULT Length(LONGLONG* total, LONGLONG* available) override {
        const LONGLONG size = Stream->Size(available);
        if (total != nullptr) *total = size;
        return S_OK;
    }
    void Offer(const AM_MEDIA_TYPE& type) {
        FreeMediaType(Offered);
        CopyMediaType(&Offered, &type);
    }

private:
    D_CAsyncStream* Stream;
    AM_MEDIA_TYPE Offered{};
};

D_CAsyncReader::D_CAsyncReader(const char16_t*, IUnknown*, D_CAsyncStream* stream, HRESULT* result)
    : Pin(new OutputPin(this, stream)) {
    if (result != nullptr) *result = S_OK;
}

D_CAsyncReader::~D_CAsyncReader() {
    delete Pin;
}

std::vector<IPin*> D_CAsyncReader::PinList() {
    return {Pin};
}

void D_CAsyncReader::SetOutputType(const AM_MEDIA_TYPE& type) {
    Pin->Offer(type);
}

D_CMemReader::D_CMemReader(D_CMemStream* stream, const AM_MEDIA_TYPE* type, HRESULT* result)
    : D_CAsyncReader(u"Mem Reader", nullptr, stream, result) {
    // The type is copied into the pin, so the caller still has to free its own.
    if (type != nullptr) SetOutputType(*type);
}

// ---- The sample grabber ----

class D_CSampleGrabber::GrabberPin : public PinBase {
public:
    GrabberPin(D_CSampleGrabber* owner, PIN_DIRECTION direction)
        : PinBase(owner, direction), Grabber(owner) {}
    // The output pin has a type to offer only after the input pin has accepted one, because the
    // grabber passes on exactly what it was given. The input side has to be connected first.
    HRESULT EnumMediaType(int index, AM_MEDIA_TYPE* type) override {
        if (index != 0 || Direction != PINDIR_OUTPUT || !Grabber->HasConnected) return VFW_E_NOT_FOUND;
        return CopyMediaType(type, &Grabber->Connected);
    }
    // The callback runs on the delivering thread before the sample goes downstream, so a slow
    // callback holds up the stream. Its result is ignored, and without a connected output the
    // sample ends here with S_OK.
    HRESULT Receive(IMediaSample* sample) override {
        if (Direction != PINDIR_INPUT) return E_FAIL;
        if (Grabber->Callback != nullptr)
            Grabber->Callback(sample, nullptr, nullptr, 0, Grabber->CallbackUser);
        IPin* downstream = Grabber->Output->Peer();
        return downstream != nullptr ? downstream->Receive(sample) : S_OK;
    }
    HRESULT EndOfStream() override {
        IPin* downstream = Direction == PINDIR_INPUT ? Grabber->Output->Peer() : nullptr;
        return downstream != nullptr ? downstream->EndOfStream() : S_OK;
    }

protected:
    // Only the major type and subtype are compared; the format block may be anything. The accepted
    // type is kept in the grabber, where the output pin and GetConnectedMediaType read it.
    HRESULT AcceptType(const AM_MEDIA_TYPE* type) override {
        if (!IsEqualGUID(type->majortype, Grabber->Accepted.majortype) ||
            !IsEqualGUID(type->subtype, Grabber->Accepted.subtype))
            return VFW_E_TYPE_NOT_ACCEPTED;
        FreeMediaType(Grabber->Connected);
        CopyMediaType(&Grabber->Connected, type);
        Grabber->HasConnected = true;
        return S_OK;
    }

private:
    D_CSampleGrabber* Grabber;
};

D_CSampleGrabber::D_CSampleGrabber(IUnknown*, HRESULT* result, BOOL)
    : Input(new GrabberPin(this, PINDIR_INPUT)), Output(new GrabberPin(this, PINDIR_OUTPUT)) {
    if (result != nullptr) *result = S_OK;
}

D_CSampleGrabber::~D_CSampleGrabber() {
    delete Input;
    delete Output;
    FreeMediaType(Accepted);
    FreeMediaType(Connected);
}

std::vector<IPin*> D_CSampleGrabber::PinList() {
    return {Input, Output};
}

// Has to be called before the grabber is connected, since the type is compared only while a
// connection is being made.
HRESULT D_CSampleGrabber::SetAcceptedMediaType(const AM_MEDIA_TYPE* type) {
    if (type == nullptr) return E_POINTER;
    FreeMediaType(Accepted);
    return CopyMediaType(&Accepted, type);
}

HRESULT D_CSampleGrabber::GetConnectedMediaType(AM_MEDIA_TYPE* type) {
    if (type == nullptr) return E_POINTER;
    // HasConnected stays true after a disconnect, so the input's peer is checked as well;
    // otherwise the type of a past connection would be reported.
    if (!HasConnected || Input->Peer() == nullptr) return VFW_E_NOT_CONNECTED;
    // The caller gets its own copy and frees it with FreeMediaType.
    return CopyMediaType(type, &Connected);
}

HRESULT D_CSampleGrabber::SetCallback(SampleGrabberCallback callback, void* user) {
    Callback = callback;
    CallbackUser = user;
    return S_OK;
}

// ---- The null renderer ----

namespace {

// Takes samples and lets PinBase::Receive drop them, which gives a stream an end without showing
// or playing it. The pin is a member, so it lives exactly as long as the filter.
class NullRenderer : public FilterBase {
public:
    NullRenderer() : Pin(this, PINDIR_INPUT) {}

private:
    ~NullRenderer() override = default;
    std::vector<IPin*> PinList() override { return {&Pin}; }
    PinBase Pin;
};

} // namespace

HRESULT CreateNullRendererObject(REFIID iid, void** object) {
    auto* renderer = new (std::nothrow) NullRenderer;
    if (renderer == nullptr) return E_OUTOFMEMORY;
    const HRESULT result = renderer->QueryInterface(iid, object);
    if (result != S_OK) {
        // The count starts at 0, so a renderer that QueryInterface refused has no reference to
        // drop. Raising the count to 1 and releasing it makes the object delete itself.
        renderer->AddRef();
        renderer->Release();
    }
    return result;
}

} // namespace Win32
