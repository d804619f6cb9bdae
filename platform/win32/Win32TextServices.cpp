// The text services' thread manager with its UI element sink and candidate
// elements, and oleaut32's strings.
#include "platform/win32/Win32TextServices.h"

#include "platform/win32/Win32Window.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace Win32 {

// Test hooks change candidate elements at once and queue a note of the change, and the message
// pump later plays the notes to the advised sink. The process-wide TextServices record joins the
// two sides: it names the active manager, the thread that may deliver, and the queue. A manager
// holds one reference to its sink and one to each element in its map, and adds another when it
// lends either out. Locks nest in one order, services, then manager, then element, and changes are
// announced to the sink with none of them held.
const CLSID CLSID_TF_ThreadMgr{0x529A9E6B, 0x6587, 0x4F23, {0xAB, 0x9E, 0x9C, 0x7D, 0x68, 0x3E, 0x3C, 0x50}};
const IID IID_ITfThreadMgrEx{0x3E90ADE3, 0x7594, 0x4CB0, {0xBB, 0x58, 0x69, 0x62, 0x8F, 0x5F, 0x45, 0x8C}};
const IID IID_ITfSource{0x4EA48A35, 0x60AE, 0x446F, {0x8F, 0xD6, 0xE6, 0xA8, 0xD8, 0x24, 0x59, 0xF7}};
const IID IID_ITfUIElementMgr{0xEA1EA135, 0x19DF, 0x11D7, {0xA6, 0xD2, 0x00, 0x06, 0x5B, 0x84, 0x43, 0x5C}};
const IID IID_ITfUIElementSink{0xEA1EA136, 0x19DF, 0x11D7, {0xA6, 0xD2, 0x00, 0x06, 0x5B, 0x84, 0x43, 0x5C}};
const IID IID_ITfUIElement{0xEA1EA137, 0x19DF, 0x11D7, {0xA6, 0xD2, 0x00, 0x06, 0x5B, 0x84, 0x43, 0x5C}};
const IID IID_ITfCandidateListUIElement{
    0xEA1EA138, 0x19DF, 0x11D7, {0xA6, 0xD2, 0x00, 0x06, 0x5B, 0x84, 0x43, 0x5C}};

namespace {

using Testing::CandidateText;

// One fixed cookie is enough because a manager holds at most one sink; it differs from
// TF_INVALID_COOKIE, which a refused AdviseSink leaves behind.
constexpr DWORD SinkCookie = 1;
constexpr TfClientId ClientId = 1;

std::atomic<int> LiveObjects{0};
std::atomic<int> LiveStrings{0};
std::atomic<bool> AdviseFails{false};
std::atomic<BOOL> LastShow{TRUE};

class CandidateElement final : public ITfCandidateListUIElement {
public:
    CandidateElement(std::vector<CandidateText> candidates, UINT selection)
        : candidates_(std::move(candidates)), selection_(selection) {
        ++LiveObjects;
    }
    CandidateElement(const CandidateElement&) = delete;
    CandidateElement& operator=(const CandidateElement&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_INVALIDARG;
        *object = nullptr;
        // The interfaces form a single inheritance chain, so one pointer answers for all three
        // ids.
        if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_ITfUIElement) &&
            !IsEqualGUID(iid, IID_ITfCandidateListUIElement))
            return E_NOINTERFACE;
        AddRef();
        *object = static_cast<ITfCandidateListUIElement*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The count is kept in a local because refs_ no longer exists once the object has deleted
        // itself.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT GetCount(UINT* count) override {
        if (!count) return E_INVALIDARG;
        std::lock_guard guard(mutex_);
        *count = static_cast<UINT>(candidates_.size());
        return S_OK;
    }
    HRESULT GetSelection(UINT* index) override {
        if (!index) return E_INVALIDARG;
        std::lock_guard guard(mutex_);
        *index = selection_;
        return S_OK;
    }
    HRESULT GetString(UINT index, BSTR* text) override {
        if (!text) return E_INVALIDARG;
        *text = nullptr;
        // Held while the text is copied, so that Replace cannot free the string in the middle of
        // it.
        std::lock_guard guard(mutex_);
        if (index >= candidates_.size()) return E_INVALIDARG;
        if (!candidates_[index]) return E_FAIL;
        *text = SysAllocString(candidates_[index]->c_str());
        return *text ? S_OK : E_OUTOFMEMORY;
    }
    // List and selection change under one lock, but a reader that calls GetCount and then
    // GetString may meet the old list first and the new one after. The selection is stored as
    // given, without a check against the list's size.
    void Replace(std::vector<CandidateText> candidates, UINT selection) {
        std::lock_guard guard(mutex_);
        candidates_ = std::move(candidates);
        selection_ = selection;
    }

private:
    ~CandidateElement() { --LiveObjects; }

    // Starts at 1 for the creator; BeginCandidateElement passes that reference on to the manager's
    // map.
    std::atomic<ULONG> refs_{1};
    std::mutex mutex_;
    std::vector<CandidateText> candidates_;
    UINT selection_;
};

enum class ElementChange { Begin, Update, End };

class ThreadManager;

// The manager that the hooks feed: the one activated last and not deactivated.
struct TextServices {
    std::mutex Mutex;
    // Held without a reference; the manager's destructor calls Deactivate, which clears it.
    ThreadManager* Active = nullptr;
    DWORD ActiveThread = 0;
    // Changes in the order the hooks made them, each with its element's id; the ids belong to the
    // active manager's map.
    std::vector<std::pair<ElementChange, DWORD>> Pending;
    // Starts at 1 because BeginCandidateElement returns 0 for failure. It runs on across managers,
    // so a new manager does not start again at 1.
    DWORD NextElementId = 1;
};

TextServices& Services() {
    static TextServices services;
    return services;
}

class ThreadManager final : public ITfThreadMgrEx, public ITfSource, public ITfUIElementMgr {
public:
    ThreadManager() { ++LiveObjects; }
    ThreadManager(const ThreadManager&) = delete;
    ThreadManager& operator=(const ThreadManager&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_INVALIDARG;
        *object = nullptr;
        // The three bases each carry their own IUnknown, so the cast picks the matching subobject.
        // IUnknown is answered through ITfThreadMgrEx each time, which keeps the object's COM
        // identity the same whichever interface is asked.
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_ITfThreadMgrEx))
            *object = static_cast<ITfThreadMgrEx*>(this);
        else if (IsEqualGUID(iid, IID_ITfSource))
            *object = static_cast<ITfSource*>(this);
        else if (IsEqualGUID(iid, IID_ITfUIElementMgr))
            *object = static_cast<ITfUIElementMgr*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT ActivateEx(TfClientId* clientId, DWORD) override {
        if (!clientId) return E_INVALIDARG;
        TextServices& services = Services();
        std::lock_guard guard(services.Mutex);
        // Notes queued for another manager name elements this one does not have. Activating the
        // same manager again keeps its notes and only moves delivery to the calling thread.
        if (services.Active != this) services.Pending.clear();
        services.Active = this;
        services.ActiveThread = GetCurrentThreadId();
        *clientId = ClientId;
        return S_OK;
    }
    HRESULT Deactivate() override {
        TextServices& services = Services();
        std::lock_guard guard(services.Mutex);
        // A manager that is not the active one must leave the other's state alone. Elements stay
        // in the map even though their notes are dropped, until the destructor releases them.
        if (services.Active == this) {
            services.Active = nullptr;
            services.Pending.clear();
        }
        return S_OK;
    }

    HRESULT AdviseSink(REFIID iid, IUnknown* sink, DWORD* cookie) override {
        if (!sink || !cookie) return E_INVALIDARG;
        *cookie = TF_INVALID_COOKIE;
        if (!IsEqualGUID(iid, IID_ITfUIElementSink)) return E_INVALIDARG;
        // Reading the flag also clears it, so one request fails one call. The argument checks come
        // first, so a call they refuse does not use it up.
        if (AdviseFails.exchange(false)) return E_FAIL;
        std::lock_guard guard(mutex_);
        if (sink_) return CONNECT_E_ADVISELIMIT;
        void* held = nullptr;
        // The reference this query returns is the one the manager keeps until UnadviseSink or its
        // destructor.
        if (FAILED(sink->QueryInterface(IID_ITfUIElementSink, &held))) return E_INVALIDARG;
        sink_ = static_cast<ITfUIElementSink*>(held);
        *cookie = SinkCookie;
        return S_OK;
    }
    HRESULT UnadviseSink(DWORD cookie) override {
        ITfUIElementSink* sink = nullptr;
        {
            std::lock_guard guard(mutex_);
            if (cookie != SinkCookie || !sink_) return CONNECT_E_NOCONNECTION;
            sink = std::exchange(sink_, nullptr);
        }
        // Released after the lock is dropped, since a sink's last release may run code that calls
        // back into this manager, and mutex_ is not recursive.
        sink->Release();
        return S_OK;
    }

    HRESULT GetUIElement(DWORD elementId, ITfUIElement** element) override {
        if (!element) return E_INVALIDARG;
        *element = nullptr;
        std::lock_guard guard(mutex_);
        const auto found = elements_.find(elementId);
        if (found == elements_.end()) return E_INVALIDARG;
        found->second->AddRef();
        *element = found->second;
        return S_OK;
    }

    // The sink with a reference for the caller, or null.
    ITfUIElementSink* Sink() {
        std::lock_guard guard(mutex_);
        // The extra reference keeps the sink alive if it is unadvised during its own callback.
        if (sink_) sink_->AddRef();
        return sink_;
    }
    void AddElement(DWORD id, CandidateElement* element) {
        std::lock_guard guard(mutex_);
        // Takes over the caller's reference, so there is no AddRef here.
        elements_[id] = element;
    }
    bool ReplaceElement(DWORD id, std::vector<CandidateText> candidates, UINT selection) {
        std::lock_guard guard(mutex_);
        const auto found = elements_.find(id);
        if (found == elements_.end()) return false;
        found->second->Replace(std::move(candidates), selection);
        return true;
    }
    bool HasElement(DWORD id) {
        std::lock_guard guard(mutex_);
        return elements_.count(id) != 0;
    }
    void RemoveElement(DWORD id) {
        CandidateElement* element = nullptr;
        {
            std::lock_guard guard(mutex_);
            const auto found = elements_.find(id);
            // The id may be gone already, as when two ends were queued before one delivery.
            if (found == elements_.end()) return;
            element = found->second;
            elements_.erase(found);
        }
        element->Release();
    }

private:
    ~ThreadManager() {
        // Must come first, so that the hooks and the pump can no longer reach this manager while
        // its sink and elements are released.
        Deactivate();
        if (sink_) sink_->Release();
        for (auto& [id, element] : elements_) element->Release();
        --LiveObjects;
    }

    std::atomic<ULONG> refs_{1};
    std::mutex mutex_;
    ITfUIElementSink* sink_ = nullptr;
    std::map<DWORD, CandidateElement*> elements_;
};

} // namespace

HRESULT CreateThreadManagerObject(REFIID iid, void** object) {
    auto* made = new ThreadManager();
    const HRESULT result = made->QueryInterface(iid, object);
    // Drops the creator's reference: after a successful query the count goes 1, 2, 1 and the
    // caller owns the object; after a failed one it goes 1, 0 and the object is deleted.
    made->Release();
    return result;
}

// A string of the system's layout: its byte length in the four bytes before the text.
BSTR SysAllocString(const char16_t* text) {
    if (!text) return nullptr;
    std::size_t units = 0;
    while (text[units] != 0) ++units;
    // For "ab", units is 2 and the block takes 4 + 3 * 2 = 10 bytes: the length 4, two units and
    // the terminator. The length leaves the terminator out.
    auto* block = static_cast<unsigned char*>(std::malloc(4 + (units + 1) * 2));
    if (!block) return nullptr;
    const auto bytes = static_cast<std::uint32_t>(units * 2);
    std::memcpy(block, &bytes, 4);
    std::memcpy(block + 4, text, (units + 1) * 2);
    ++LiveStrings;
    return reinterpret_cast<BSTR>(block + 4);
}

void SysFreeString(BSTR text) {
    if (!text) return;
    --LiveStrings;
    // Steps back over the length prefix to the address malloc returned; a pointer from elsewhere
    // must not be passed in.
    std::free(reinterpret_cast<unsigned char*>(text) - 4);
}

namespace detail {

void DeliverTextServiceEvents() {
    TextServices& services = Services();
    ThreadManager* manager = nullptr;
    std::vector<std::pair<ElementChange, DWORD>> pending;
    {
        std::lock_guard guard(services.Mutex);
        if (!services.Active || services.Pending.empty() || services.ActiveThread != GetCurrentThreadId())
            return;
        manager = services.Active;
        // Keeps the manager alive through the loop, where a callback may release or deactivate it.
        manager->AddRef();
        // Emptying the queue under the lock lets callbacks or other threads queue more without
        // disturbing the loop; those notes wait for the next call.
        pending.swap(services.Pending);
    }
    for (const auto& [change, id] : pending) {
        // Fetched anew for each note, because an earlier callback may have changed the sink.
        // Without a sink the note is dropped.
        ITfUIElementSink* sink = manager->Sink();
        if (sink) {
            switch (change) {
            case ElementChange::Begin: {
                BOOL show = TRUE;
                sink->BeginUIElement(id, &show);
                LastShow = show;
                break;
            }
            case ElementChange::Update:
                sink->UpdateUIElement(id);
                break;
            case ElementChange::End:
                sink->EndUIElement(id);
                break;
            }
            sink->Release();
        }
        // Comes after EndUIElement so that the sink can still find the element by id during that
        // call, and runs without a sink too, or the element would stay in the map.
        if (change == ElementChange::End) manager->RemoveElement(id);
    }
    // Done outside the services lock because a last release runs the destructor, which takes that
    // lock through Deactivate.
    manager->Release();
}

} // namespace detail

namespace Testing {

DWORD BeginCandidateElement(const std::vector<CandidateText>& candidates, UINT selection) {
    TextServices& services = Services();
    std::lock_guard guard(services.Mutex);
    if (!services.Active) return 0;
    const DWORD id = services.NextElementId++;
    // The element is in the map before its begin is queued, and the lock covers both steps, so the
    // sink can look it up as soon as it hears of the id.
    services.Active->AddElement(id, new CandidateElement(candidates, selection));
    services.Pending.emplace_back(ElementChange::Begin, id);
    return id;
}

void UpdateCandidateElement(DWORD elementId, const std::vector<CandidateText>& candidates, UINT selection) {
    TextServices& services = Services();
    std::lock_guard guard(services.Mutex);
    // The list is replaced now and announced later: if an update follows a begin before the pump
    // runs, the sink already reads the new list at the begin.
    if (services.Active && services.Active->ReplaceElement(elementId, candidates, selection))
        services.Pending.emplace_back(ElementChange::Update, elementId);
}

void EndCandidateElement(DWORD elementId) {
    TextServices& services = Services();
    std::lock_guard guard(services.Mutex);
    // Only queues the end; the element can still be fetched and updated until the note is
    // delivered.
    if (services.Active && services.Active->HasElement(elementId))
        services.Pending.emplace_back(ElementChange::End, elementId);
}

BOOL LastCandidateShowFlag() {
    return LastShow;
}

int LiveTextServiceObjects() {
    return LiveObjects;
}

int LiveSysStrings() {
    return LiveStrings;
}

void SetAdviseSinkFails(bool fails) {
    AdviseFails = fails;
}

} // namespace Testing

} // namespace Win32
