// The pin and enumerator helpers shared by the DirectShow stand-in's filters
// and its graph: a pin whose references go to its filter, with the connection
// it holds, and enumerators over fixed lists of pins or filters.
#pragma once

#include "platform/directshow/DirectShow.h"

#include <atomic>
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

// What every filter of the stand-in shares: its own reference count, IBaseFilter as the one
// interface it answers, its pins enumerated from PinList, and a state change that needs nothing.
class FilterBase : public IBaseFilter {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return ++RefCount; }
    ULONG Release() override {
        const ULONG count = --RefCount;
        if (count == 0) delete this;
        return count;
    }
    HRESULT EnumPins(IEnumPins** pins) override;
    HRESULT SetState(FILTER_STATE) override { return S_OK; }

protected:
    virtual ~FilterBase() = default;
    // The filter's pins, in order.
    virtual std::vector<IPin*> PinList() = 0;

private:
    std::atomic<ULONG> RefCount{0};
};

// An enumerator over a snapshot of objects (pins or filters): it holds a reference to each.
template <class Interface, class Item> class ObjectEnumerator final : public Interface {
public:
    explicit ObjectEnumerator(std::vector<Item*> items) : Items(std::move(items)) {
        for (Item* item : Items) item->AddRef();
    }
    ~ObjectEnumerator() {
        for (Item* item : Items) item->Release();
    }
    HRESULT QueryInterface(REFIID, void** object) override {
        if (object != nullptr) *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override {
        std::lock_guard guard(Mutex);
        return ++Count;
    }
    ULONG Release() override {
        ULONG count;
        {
            std::lock_guard guard(Mutex);
            count = --Count;
        }
        if (count == 0) delete this;
        return count;
    }
    HRESULT Next(ULONG count, Item** items, ULONG* fetched) override {
        std::lock_guard guard(Mutex);
        ULONG n = 0;
        while (n < count && Position < Items.size()) {
            items[n] = Items[Position++];
            items[n]->AddRef();
            ++n;
        }
        if (fetched != nullptr) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        std::lock_guard guard(Mutex);
        Position = 0;
        return S_OK;
    }

private:
    std::vector<Item*> Items;
    std::size_t Position = 0;
    ULONG Count = 1;
    std::mutex Mutex;
};
using PinEnumerator = ObjectEnumerator<IEnumPins, IPin>;
using FilterEnumerator = ObjectEnumerator<IEnumFilters, IBaseFilter>;

// A media sample over a block of bytes it owns.
IMediaSample* MakeMediaSample(std::vector<BYTE> data);

} // namespace Win32
