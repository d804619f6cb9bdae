// Our own declarations of the WASAPI interfaces the library uses (the device
// enumerator with endpoint notifications, the default render endpoint, its
// property store, and the audio client with its render client and clock), and
// of the COM memory and property-value helpers they need, with only the types,
// constants and methods the library calls. The one endpoint is the audio device
// of AudioDevice.h, in shared mode with a float stereo mix format at the device
// rate; when the device disappears and is opened again, every registered
// notification client hears that the default render device changed.
#pragma once

#include "platform/audio/AudioFormat.h"
#include "platform/win32/Win32Com.h"

#include <cstdint>

namespace Win32 {

using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;
using REFERENCE_TIME = LONGLONG; // 100-ns units

enum EDataFlow : int { eRender = 0, eCapture = 1, eAll = 2 };
enum ERole : int { eConsole = 0, eMultimedia = 1, eCommunications = 2 };
enum AUDCLNT_SHAREMODE : int { AUDCLNT_SHAREMODE_SHARED = 0, AUDCLNT_SHAREMODE_EXCLUSIVE = 1 };

constexpr DWORD AUDCLNT_BUFFERFLAGS_SILENT = 0x2;
constexpr HRESULT AUDCLNT_E_NOT_INITIALIZED = static_cast<HRESULT>(0x88890001u);
constexpr HRESULT AUDCLNT_E_ALREADY_INITIALIZED = static_cast<HRESULT>(0x88890002u);
constexpr HRESULT AUDCLNT_E_DEVICE_INVALIDATED = static_cast<HRESULT>(0x88890004u);
constexpr HRESULT AUDCLNT_E_BUFFER_TOO_LARGE = static_cast<HRESULT>(0x88890006u);
constexpr HRESULT AUDCLNT_E_UNSUPPORTED_FORMAT = static_cast<HRESULT>(0x88890008u);
constexpr HRESULT AUDCLNT_E_INVALID_SIZE = static_cast<HRESULT>(0x88890009u);
constexpr HRESULT AUDCLNT_E_OUT_OF_ORDER = static_cast<HRESULT>(0x88890007u);
constexpr DWORD STGM_READ = 0;

struct PROPERTYKEY {
    GUID fmtid;
    DWORD pid;
};
extern const PROPERTYKEY PKEY_Device_FriendlyName;

class IPropertyStore : public IUnknown {
public:
    virtual HRESULT GetValue(const PROPERTYKEY& key, PROPVARIANT* value) = 0;

protected:
    ~IPropertyStore() = default;
};

// ---- The MMDevice API ----
class IMMNotificationClient : public IUnknown {
public:
    virtual HRESULT OnDeviceStateChanged(LPCWSTR deviceId, DWORD newState) = 0;
    virtual HRESULT OnDeviceAdded(LPCWSTR deviceId) = 0;
    virtual HRESULT OnDeviceRemoved(LPCWSTR deviceId) = 0;
    virtual HRESULT OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR deviceId) = 0;
    virtual HRESULT OnPropertyValueChanged(LPCWSTR deviceId, PROPERTYKEY key) = 0;

protected:
    ~IMMNotificationClient() = default;
};

class IMMDevice : public IUnknown {
public:
    // IID_IAudioClient only; the parameters must be null.
    virtual HRESULT Activate(REFIID iid, DWORD context, PROPVARIANT* parameters, void** object) = 0;
    virtual HRESULT OpenPropertyStore(DWORD access, IPropertyStore** store) = 0;

protected:
    ~IMMDevice() = default;
};

class IMMDeviceEnumerator : public IUnknown {
public:
    virtual HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** device) = 0;
    virtual HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;
    virtual HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;

protected:
    ~IMMDeviceEnumerator() = default;
};

class IAudioClient : public IUnknown {
public:
    // Shared mode, the mix format (or 16-bit stereo PCM at the device rate); the buffer
    // holds at least the duration asked for.
    virtual HRESULT Initialize(AUDCLNT_SHAREMODE mode, DWORD streamFlags, REFERENCE_TIME duration,
                               REFERENCE_TIME periodicity, const WAVEFORMATEX* format,
                               const GUID* session) = 0;
    virtual HRESULT GetBufferSize(UINT32* frames) = 0;
    virtual HRESULT GetCurrentPadding(UINT32* frames) = 0;
    // A WAVEFORMATEXTENSIBLE from CoTaskMemAlloc.
    virtual HRESULT GetMixFormat(WAVEFORMATEX** format) = 0;
    virtual HRESULT GetDevicePeriod(REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimumPeriod) = 0;
    virtual HRESULT Start() = 0;
    virtual HRESULT Stop() = 0;
    // IID_IAudioRenderClient or IID_IAudioClock.
    virtual HRESULT GetService(REFIID iid, void** object) = 0;

protected:
    ~IAudioClient() = default;
};

class IAudioRenderClient : public IUnknown {
public:
    virtual HRESULT GetBuffer(UINT32 frames, BYTE** data) = 0;
    virtual HRESULT ReleaseBuffer(UINT32 frames, DWORD flags) = 0;

protected:
    ~IAudioRenderClient() = default;
};

class IAudioClock : public IUnknown {
public:
    // Positions count frames played since the client started, frequency is the device rate.
    virtual HRESULT GetFrequency(UINT64* frequency) = 0;
    virtual HRESULT GetPosition(UINT64* position, UINT64* counterPosition) = 0;

protected:
    ~IAudioClock() = default;
};

extern const GUID CLSID_MMDeviceEnumerator;
extern const GUID IID_IMMDeviceEnumerator;
extern const GUID IID_IMMNotificationClient;
extern const GUID IID_IAudioClient;
extern const GUID IID_IAudioClock;
extern const GUID IID_IAudioRenderClient;
HRESULT CreateDeviceEnumeratorObject(REFIID iid, void** object);

} // namespace Win32
