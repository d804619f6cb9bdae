// The pin and enumerator helpers shared by the DirectShow stand-in's filters
// and its graph: a pin whose references go to its filter, with the connection
// it holds, and enumerators over fixed lists of pins or filters.
#pragma once

#include "platform/directshow/DirectShow.h"

#include <mutex>
#include <vector>

namespace Win32 {

class PinBase : public IPin {
public:
    PinBase(IBaseFilter* owner, PIN_DIRECTION direction) : Owner(owner), Direction(direction) {}
    virtual ~PinBase() { FreeMediaType(Type); }
    PinBase(const PinBase&) = delete;
    PinBase& operator=(const PinBase&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return Owner->AddRef(); }
    ULONG Release() override { return Owner->Release(); }
    HRESULT ConnectedTo(IPin** pin) override;
    HRESULT QueryDirection(PIN_DIRECTION* direction) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    IBaseFilter* OwnerFilter() override { return Owner; }
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    HRESULT EnumMediaType(int index, AM_MEDIA_TYPE* type) override;
    HRESULT CompleteConnection(IPin* receiver, const AM_MEDIA_TYPE* type) override;
    HRESULT Disconnect() override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;

    // The pin at the other end (not referenced), or null.
    IPin* Peer() {
        std::lock_guard guard(Mutex);
        return Connected;
    }

protected:
    // Input pins: whether the filter takes the type (and then sets it up).
    virtual HRESULT AcceptType(const AM_MEDIA_TYPE* type) { return S_OK; }
    IBaseFilter* Owner;
    PIN_DIRECTION Direction;
    std::mutex Mutex;
    IPin* Connected = nullptr;
    AM_MEDIA_TYPE Type{};
};

class PinEnumerator : public IEnumPins {
public:
    explicit PinEnumerator(std::vector<IPin*> pins);
    ~PinEnumerator();
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override;
    HRESULT Reset() override;

private:
    std::vector<IPin*> Pins;
    std::size_t Position = 0;
    ULONG Count = 1;
    std::mutex Mutex;
};

class FilterEnumerator : public IEnumFilters {
public:
    explicit FilterEnumerator(std::vector<IBaseFilter*> filters);
    ~FilterEnumerator();
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) override;
    HRESULT Reset() override;

private:
    std::vector<IBaseFilter*> Filters;
    std::size_t Position = 0;
    ULONG Count = 1;
    std::mutex Mutex;
};

// A media sample over a block of bytes it owns.
IMediaSample* MakeMediaSample(std::vector<BYTE> data, REFERENCE_TIME start, REFERENCE_TIME end);

} // namespace Win32
