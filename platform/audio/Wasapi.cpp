// The WASAPI stand-in (see the header): one render endpoint in shared mode
// over the audio device, whose audio client keeps a queue of the frames the
// program released; the device plays them as it pulls blocks, and silence
// when the queue runs dry.
#include "platform/audio/Wasapi.h"

#include "platform/audio/AudioDevice.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace Win32 {

// AcceptFormat maps these two subformats of an extensible format to the plain wave tags, and
// GetMixFormat offers the float one.
const GUID KSDATAFORMAT_SUBTYPE_PCM{
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT{
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const PROPERTYKEY PKEY_Device_FriendlyName{
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};
const GUID CLSID_MMDeviceEnumerator{
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
const GUID IID_IMMDeviceEnumerator{
    0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
const GUID IID_IMMNotificationClient{
    0x7991EEC9, 0x7E89, 0x4D85, {0x83, 0x90, 0x6C, 0x70, 0x3C, 0xEC, 0x60, 0xC0}};
const GUID IID_IAudioClient{0x1CB9AD4C, 0xDBFA, 0x4C32, {0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2}};
const GUID IID_IAudioClock{0xCD63314F, 0x3FBA, 0x4A1B, {0x81, 0x2C, 0xEF, 0x96, 0x35, 0x87, 0x28, 0xE7}};
const GUID IID_IAudioRenderClient{
    0xF294ACFC, 0x3146, 0x4483, {0xA7, 0xBF, 0xAD, 0xDC, 0xA7, 0xC2, 0x60, 0xE2}};

void* CoTaskMemAlloc(SIZE_T bytes) {
    // malloc(0) may return null, which callers here take for lack of memory, so an empty request
    // still gets one byte.
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void CoTaskMemFree(void* memory) {
    std::free(memory);
}

// Only a string value owns memory here. Zeroing the whole value afterwards leaves it empty, so
// clearing it a second time frees nothing.
HRESULT PropVariantClear(PROPVARIANT* value) {
    if (value == nullptr) return E_POINTER;
    if (value->vt == VT_LPWSTR) CoTaskMemFree(value->pwszVal);
    std::memset(value, 0, sizeof *value);
    return S_OK;
}

namespace {

const GUID IID_IUnknownWasapi{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID IID_IMMDevice{0xD666063F, 0x1587, 0x4E43, {0x81, 0xF1, 0xB9, 0x48, 0xE8, 0x07, 0x36, 0x3F}};
const GUID IID_IPropertyStore{0x886D8EEB, 0x8CF2, 0x4446, {0x8D, 0x02, 0xCD, 0xBA, 0x1D, 0xBD, 0xCF, 0x99}};
constexpr const char16_t* EndpointId = u"{0.0.0.00000000}.{sdl-default-output}";
constexpr const char16_t* EndpointName = u"Default audio output";
constexpr REFERENCE_TIME DefaultPeriod = 100000; // 10 ms
constexpr REFERENCE_TIME MinimumPeriod = 30000;  // 3 ms
// The queue holds at least three device blocks, so that the device never pulls
// more than the program could have queued.
constexpr UINT32 MinimumBufferFrames = 3 * Audio::DeviceBlockFrames;

// A COM object with a reference count; T answers its own interface ids.
template <typename Interface> class Counted : public Interface {
public:
    // The count is atomic, so references may be taken and given back on different threads. It
    // starts at 1: whoever creates an object already owns a reference and must release it or hand
    // it on.
    ULONG AddRef() override { return ++References; }
    ULONG Release() override {
        const ULONG left = --References;
        // The decision rests on the local copy, because after the decrement another thread may
        // drop the last reference and the member can no longer be read.
        if (left == 0) delete this;
        return left;
    }

protected:
    // The common body of QueryInterface: an object answers to its own interface id and to that of
    // IUnknown. On success the caller gets a new reference to release; for another id the pointer
    // is set to null.
    HRESULT Answer(REFIID iid, const GUID& own, void** object) {
        if (object == nullptr) return E_POINTER;
        if (!IsEqualGUID(iid, own) && !IsEqualGUID(iid, IID_IUnknownWasapi)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *object = static_cast<Interface*>(this);
        return S_OK;
    }
    // Virtual so that the delete in Release runs the derived destructor, which gives back what the
    // object holds. It is not public, so objects go away through Release rather than by a direct
    // delete.
    virtual ~Counted() = default;

private:
    std::atomic<ULONG> References{1};
};

// ---- Endpoint notifications ----

struct Notifications {
    // Guards the client list and the Listening flag, which are used by the program's registrations
    // and by the device change callback.
    std::mutex Mutex;
    std::vector<IMMNotificationClient*> Clients;
    // Set once the device listener has been added. It stays set when the last client leaves, so a
    // later registration does not add the listener a second time.
    bool Listening = false;
};

Notifications& TheNotifications() {
    // Made on first use and never deleted, so a device change that comes while the program's
    // static objects are being destroyed still finds a valid list.
    static Notifications& notifications = *new Notifications;
    return notifications;
}

void OnDeviceChanged(void*) {
    Notifications& notifications = TheNotifications();
    // The clients are called from a copy, with the mutex free, so that a client can register or
    // unregister from inside its callback without blocking on the lock. The reference taken under
    // the lock keeps a client alive if it is unregistered meanwhile; it may then still hear of
    // this one change.
    std::vector<IMMNotificationClient*> clients;
    {
        std::lock_guard guard(notifications.Mutex);
        clients = notifications.Clients;
        for (IMMNotificationClient* client : clients) client->AddRef();
    }
    for (IMMNotificationClient* client : clients) {
        client->OnDefaultDeviceChanged(eRender, eConsole, EndpointId);
        client->Release();
    }
}

// ---- The audio client and its services ----

class AudioClient final : public Counted<IAudioClient>, public Audio::DeviceClient {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return Answer(iid, IID_IAudioClient, object);
    }

    HRESULT Initialize(AUDCLNT_SHAREMODE mode, DWORD, REFERENCE_TIME duration, REFERENCE_TIME,
                       const WAVEFORMATEX* format, const GUID*) override {
        if (format == nullptr) return E_POINTER;
        if (mode != AUDCLNT_SHAREMODE_SHARED || duration < 0) return E_INVALIDARG;
        {
            std::lock_guard guard(Mutex);
            if (Initialized) return AUDCLNT_E_ALREADY_INITIALIZED;
        }
        bool isFloat = false;
        if (!AcceptFormat(*format, &isFloat)) return AUDCLNT_E_UNSUPPORTED_FORMAT;
        // The duration in 100-ns units becomes frames, rounded up so that the buffer is not
        // shorter than asked. At a rate of 48000, for example, 100000 units give 480 frames and
        // 100001 give 481. The result is then held between MinimumBufferFrames and 1048576 frames,
        // so GetBufferSize can report more or fewer than were asked for.
        const long long wanted = (duration * Audio::DeviceRate + 9999999) / 10000000;
        const UINT32 frames =
            static_cast<UINT32>(std::clamp<long long>(wanted, MinimumBufferFrames, 1 << 20));
        {
            std::lock_guard guard(Mutex);
            Float = isFloat;
            FrameBytes = format->nBlockAlign;
            Capacity = frames;
            try {
                // The queue is sized once, for the whole capacity, so that Render never has to
                // allocate. If memory runs out, Initialized is still false and the client can be
                // initialized again with a smaller duration.
                Queue.assign(static_cast<std::size_t>(frames) * FrameBytes, 0);
            } catch (const std::bad_alloc&) {
                return E_OUTOFMEMORY;
            }
        }
        // Attached only once the format and queue are in place, and with the mutex free, as Render
        // takes the same one. A block pulled before Start finds Running false and adds nothing.
        // When attaching fails, Initialized stays false, so the destructor does not detach.
        if (Audio::AttachClient(this) != 0) return AUDCLNT_E_DEVICE_INVALIDATED;
        std::lock_guard guard(Mutex);
        Initialized = true;
        return S_OK;
    }

    HRESULT GetBufferSize(UINT32* frames) override {
        if (frames == nullptr) return E_POINTER;
        std::lock_guard guard(Mutex);
        if (!Initialized) return AUDCLNT_E_NOT_INITIALIZED;
        *frames = Capacity;
        return S_OK;
    }

    // Counts the frames released but not yet pulled by the device. The capacity less this number
    // is the largest block GetBuffer grants; a block being held is not counted until its release.
    HRESULT GetCurrentPadding(UINT32* frames) override {
        if (frames == nullptr) return E_POINTER;
        std::lock_guard guard(Mutex);
        if (!Initialized) return AUDCLNT_E_NOT_INITIALIZED;
        *frames = Queued;
        return S_OK;
    }

    // The caller owns the returned block and frees it with CoTaskMemFree.
    HRESULT GetMixFormat(WAVEFORMATEX** format) override {
        if (format == nullptr) return E_POINTER;
        auto* mix = static_cast<WAVEFORMATEXTENSIBLE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEXTENSIBLE)));
        if (mix == nullptr) return E_OUTOFMEMORY;
        mix->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        mix->Format.nChannels = Audio::DeviceChannels;
        mix->Format.nSamplesPerSec = Audio::DeviceRate;
        mix->Format.nBlockAlign = Audio::DeviceChannels * 4;
        mix->Format.nAvgBytesPerSec = Audio::DeviceRate * mix->Format.nBlockAlign;
        mix->Format.wBitsPerSample = 32;
        // The bytes that follow the plain WAVEFORMATEX: 2 for the valid bits, 4 for the channel
        // mask and 16 for the subformat. AcceptFormat requires at least as many before it reads
        // the subformat.
        mix->Format.cbSize = 22;
        mix->wValidBitsPerSample = 32;
        mix->dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
        mix->SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
        *format = &mix->Format;
        return S_OK;
    }

    // Either pointer may be null when the caller wants just one period, but not both.
    HRESULT GetDevicePeriod(REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimumPeriod) override {
        if (defaultPeriod == nullptr && minimumPeriod == nullptr) return E_POINTER;
        if (defaultPeriod != nullptr) *defaultPeriod = DefaultPeriod;
        if (minimumPeriod != nullptr) *minimumPeriod = MinimumPeriod;
        return S_OK;
    }

    HRESULT Start() override {
        std::lock_guard guard(Mutex);
        if (!Initialized) return AUDCLNT_E_NOT_INITIALIZED;
        Running = true;
        return S_OK;
    }

    // Frames still queued and the clock's position are kept, so a later Start goes on from where
    // playing stopped.
    HRESULT Stop() override {
        std::lock_guard guard(Mutex);
        if (!Initialized) return AUDCLNT_E_NOT_INITIALIZED;
        Running = false;
        return S_OK;
    }

    HRESULT GetService(REFIID iid, void** object) override;

    // One block is lent at a time, and it must be released before the next is asked for. The
    // subtraction cannot wrap, since Queued never exceeds Capacity: a release is no larger than
    // the block held, which fitted when it was lent, and Render only makes room. The extra byte in
    // Staging gives a valid pointer even for a block of 0 frames.
    HRESULT GetBuffer(UINT32 frames, BYTE** data) {
        if (data == nullptr) return E_POINTER;
        std::lock_guard guard(Mutex);
        if (!Initialized) return AUDCLNT_E_NOT_INITIALIZED;
        if (Held) return AUDCLNT_E_OUT_OF_ORDER;
        if (frames > Capacity - Queued) return AUDCLNT_E_BUFFER_TOO_LARGE;
        // The program writes into a block of its own, queued at the release.
        Staging.assign(static_cast<std::size_t>(frames) * FrameBytes + 1, 0);
        Held = true;
        HeldFrames = frames;
        *data = Staging.data();
        return S_OK;
    }

    // The program may release fewer frames than it took; the rest of the block is dropped.
    // Releasing 0 frames queues nothing and just ends the hold. The hold also ends when too large
    // a count is refused, so a new GetBuffer is needed after that error.
    HRESULT ReleaseBuffer(UINT32 frames, DWORD flags) {
        std::lock_guard guard(Mutex);
        if (!Held) return AUDCLNT_E_OUT_OF_ORDER;
        Held = false;
        if (frames > HeldFrames) return AUDCLNT_E_INVALID_SIZE;
        const std::size_t bytes = static_cast<std::size_t>(frames) * FrameBytes;
        // With the silent flag the program need not have written the block, so whatever it holds
        // is overwritten with zeros, which are silence in both accepted formats.
        if (flags & AUDCLNT_BUFFERFLAGS_SILENT) std::fill(Staging.begin(), Staging.begin() + bytes, 0);
        // The queue as a ring: Head is the first queued frame.
        for (UINT32 f = 0; f < frames; ++f) {
            const UINT32 slot = (Head + Queued + f) % Capacity;
            // Copied frame by frame because the block may wrap past the end of the ring. With a
            // capacity of 10, Head at 8 and 1 frame queued, two new frames go to slots 9 and 0.
            std::memcpy(&Queue[static_cast<std::size_t>(slot) * FrameBytes], &Staging[f * FrameBytes],
                        FrameBytes);
        }
        Queued += frames;
        return S_OK;
    }

    HRESULT ReadClock(UINT64* position) {
        std::lock_guard guard(Mutex);
        if (!Initialized) return AUDCLNT_E_NOT_INITIALIZED;
        *position = Played;
        return S_OK;
    }

    // Called by the device for a block of stereo floats. The samples are added to what the mix
    // already holds, so other clients' sound is kept, and where the queue runs short the rest of
    // the block is left as it is. While stopped, neither the queue nor the clock moves.
    void Render(float* mix, int frames) override {
        std::lock_guard guard(Mutex);
        if (!Running) return;
        const int take = std::min<int>(frames, static_cast<int>(Queued));
        for (int i = 0; i < take; ++i) {
            const unsigned char* frame = &Queue[static_cast<std::size_t>(Head) * FrameBytes];
            float left, right;
            if (Float) {
                std::memcpy(&left, frame, 4);
                std::memcpy(&right, frame + 4, 4);
            } else {
                // The two bytes are joined low byte first, and the cast to 16 bits restores the
                // sign: 0x00 and 0xC0 give 0xC000, which is -16384 and so -0.5.
                left = static_cast<std::int16_t>(frame[0] | frame[1] << 8) * (1.0f / 32768.0f);
                right = static_cast<std::int16_t>(frame[2] | frame[3] << 8) * (1.0f / 32768.0f);
            }
            mix[i * 2] += left;
            mix[i * 2 + 1] += right;
            Head = (Head + 1) % Capacity;
        }
        Queued -= take;
        // The clock runs on through an underrun.
        Played += static_cast<UINT64>(frames);
    }

private:
    ~AudioClient() override {
        // Runs before the mutex and queue are destroyed, as Render needs both. Initialized is set
        // only after a successful attach, so a client that was never attached is not detached.
        if (Initialized) Audio::DetachClient(this);
    }

    // Accepts just the two layouts that Render can read: stereo at the device rate, as 32-bit
    // floats (8 bytes a frame) or 16-bit PCM (4 bytes a frame). There is no conversion, so
    // anything else must be refused here.
    static bool AcceptFormat(const WAVEFORMATEX& format, bool* isFloat) {
        if (format.nChannels != Audio::DeviceChannels || format.nSamplesPerSec != Audio::DeviceRate)
            return false;
        WORD tag = format.wFormatTag;
        if (tag == WAVE_FORMAT_EXTENSIBLE) {
            // The size is checked before the cast, since a shorter format has no subformat to
            // read. A subformat that is neither float nor PCM becomes tag 0, which matches neither
            // case below.
            if (format.cbSize < 22) return false;
            const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
            tag = IsEqualGUID(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) ? WAVE_FORMAT_IEEE_FLOAT
                  : IsEqualGUID(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_PCM)      ? WAVE_FORMAT_PCM
                                                                                     : 0;
        }
        if (tag == WAVE_FORMAT_IEEE_FLOAT && format.wBitsPerSample == 32 && format.nBlockAlign == 8) {
            *isFloat = true;
            return true;
        }
        if (tag == WAVE_FORMAT_PCM && format.wBitsPerSample == 16 && format.nBlockAlign == 4) {
            *isFloat = false;
            return true;
        }
        return false;
    }

    std::mutex Mutex;
    bool Initialized = false;
    bool Running = false;
    bool Float = true;
    // Bytes in one frame of the queue, taken from the accepted format: 8 for floats, 4 for 16-bit
    // PCM.
    UINT32 FrameBytes = 8;
    UINT32 Capacity = 0;
    UINT32 Head = 0;
    UINT32 Queued = 0;
    // Frames the device has asked for while running, including those that the queue could not
    // fill.
    UINT64 Played = 0;
    std::vector<unsigned char> Queue;
    std::vector<unsigned char> Staging;
    bool Held = false;
    UINT32 HeldFrames = 0;
};

class RenderClient final : public Counted<IAudioRenderClient> {
public:
    // The reference keeps the audio client alive while the program holds just this service; the
    // destructor gives it back.
    explicit RenderClient(AudioClient* client) : Client(client) { Client->AddRef(); }
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return Answer(iid, IID_IAudioRenderClient, object);
    }
    HRESULT GetBuffer(UINT32 frames, BYTE** data) override { return Client->GetBuffer(frames, data); }
    HRESULT ReleaseBuffer(UINT32 frames, DWORD flags) override {
        return Client->ReleaseBuffer(frames, flags);
    }

private:
    ~RenderClient() override { Client->Release(); }
    AudioClient* Client;
};

class Clock final : public Counted<IAudioClock> {
public:
    explicit Clock(AudioClient* client) : Client(client) { Client->AddRef(); }
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return Answer(iid, IID_IAudioClock, object);
    }
    // Positions count frames, so a position divided by this frequency is the time played in
    // seconds.
    HRESULT GetFrequency(UINT64* frequency) override {
        if (frequency == nullptr) return E_POINTER;
        *frequency = Audio::DeviceRate;
        return S_OK;
    }
    HRESULT GetPosition(UINT64* position, UINT64* counterPosition) override {
        if (position == nullptr) return E_POINTER;
        if (counterPosition != nullptr) *counterPosition = 0;
        return Client->ReadClock(position);
    }

private:
    ~Clock() override { Client->Release(); }
    AudioClient* Client;
};

// A service begins with one reference, which passes to the caller. Calling again for the same id
// makes another object over the same audio client, so both work on one queue and one clock.
HRESULT AudioClient::GetService(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    {
        std::lock_guard guard(Mutex);
        if (!Initialized) return AUDCLNT_E_NOT_INITIALIZED;
    }
    IUnknown* made = nullptr;
    if (IsEqualGUID(iid, IID_IAudioRenderClient))
        made = new (std::nothrow) RenderClient(this);
    else if (IsEqualGUID(iid, IID_IAudioClock))
        made = new (std::nothrow) Clock(this);
    else
        return E_NOINTERFACE;
    if (made == nullptr) return E_OUTOFMEMORY;
    *object = made;
    return S_OK;
}

// ---- Endpoint, its properties and the enumerator ----

class PropertyStore final : public Counted<IPropertyStore> {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return Answer(iid, IID_IPropertyStore, object);
    }
    // A key other than the friendly name succeeds with an empty value, so callers must check the
    // type and not just the result. The value is zeroed without being cleared, so a string it held
    // before must be freed by the caller first.
    HRESULT GetValue(const PROPERTYKEY& key, PROPVARIANT* value) override {
        if (value == nullptr) return E_POINTER;
        std::memset(value, 0, sizeof *value);
        if (!IsEqualGUID(key.fmtid, PKEY_Device_FriendlyName.fmtid) ||
            key.pid != PKEY_Device_FriendlyName.pid)
            return S_OK;
        std::size_t length = 0;
        while (EndpointName[length] != 0) ++length;
        // The length counts UTF-16 units without the end mark, so one more is allocated and
        // copied. The string belongs to the caller, who frees it with PropVariantClear.
        auto* text = static_cast<char16_t*>(CoTaskMemAlloc((length + 1) * sizeof(char16_t)));
        if (text == nullptr) return E_OUTOFMEMORY;
        std::memcpy(text, EndpointName, (length + 1) * sizeof(char16_t));
        value->vt = VT_LPWSTR;
        value->pwszVal = text;
        return S_OK;
    }
};

class Endpoint final : public Counted<IMMDevice> {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override { return Answer(iid, IID_IMMDevice, object); }
    HRESULT Activate(REFIID iid, DWORD, PROPVARIANT* parameters, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (parameters != nullptr) return E_INVALIDARG;
        if (!IsEqualGUID(iid, IID_IAudioClient)) return E_NOINTERFACE;
        // The audio client has two base classes, so the pointer is cast to IAudioClient before it
        // is stored as void: the caller must get the address of that interface. Activating again
        // gives a separate client with its own queue.
        auto* made = new (std::nothrow) AudioClient;
        if (made == nullptr) return E_OUTOFMEMORY;
        *object = static_cast<IAudioClient*>(made);
        return S_OK;
    }
    HRESULT OpenPropertyStore(DWORD access, IPropertyStore** store) override {
        if (store == nullptr) return E_POINTER;
        *store = nullptr;
        if (access != STGM_READ) return E_INVALIDARG;
        auto* made = new (std::nothrow) PropertyStore;
        if (made == nullptr) return E_OUTOFMEMORY;
        *store = made;
        return S_OK;
    }
};

class Enumerator final : public Counted<IMMDeviceEnumerator> {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return Answer(iid, IID_IMMDeviceEnumerator, object);
    }
    // There is one render endpoint, so the role makes no difference and capture is refused. A call
    // makes a new Endpoint, so two pointers to the same device need not be equal.
    HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole, IMMDevice** device) override {
        if (device == nullptr) return E_POINTER;
        *device = nullptr;
        if (flow != eRender) return static_cast<HRESULT>(0x80070490u); // no such element
        auto* made = new (std::nothrow) Endpoint;
        if (made == nullptr) return E_OUTOFMEMORY;
        *device = made;
        return S_OK;
    }
    HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        if (client == nullptr) return E_POINTER;
        Notifications& notifications = TheNotifications();
        std::lock_guard guard(notifications.Mutex);
        // The list owns a reference until the client is unregistered. A client registered twice is
        // listed twice, hears a change twice and must be unregistered twice.
        client->AddRef();
        notifications.Clients.push_back(client);
        if (!notifications.Listening) {
            Audio::AddDeviceChangeListener(OnDeviceChanged, nullptr);
            notifications.Listening = true;
        }
        return S_OK;
    }
    HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        if (client == nullptr) return E_POINTER;
        Notifications& notifications = TheNotifications();
        std::lock_guard guard(notifications.Mutex);
        auto it = std::find(notifications.Clients.begin(), notifications.Clients.end(), client);
        if (it == notifications.Clients.end()) return E_INVALIDARG;
        notifications.Clients.erase(it);
        client->Release();
        return S_OK;
    }
};

} // namespace

HRESULT CreateDeviceEnumeratorObject(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // The new object's own reference is released after the query: on success the one taken by
    // QueryInterface remains for the caller, and on failure the release deletes the object.
    auto* made = new (std::nothrow) Enumerator;
    if (made == nullptr) return E_OUTOFMEMORY;
    const HRESULT result = made->QueryInterface(iid, object);
    made->Release();
    return result;
}

} // namespace Win32
