// The outputs that play through the software mixer: WASAPI in shared mode
// with its endpoint notifications, ASIO drivers found in the registry, and
// waveOut. Each opens its device, copies the device format into the mixer's
// state, sets up the mixer's buffer and then calls SoftMixRender once per
// device period from its own thread or callback.
#include "VaSoundWin.h"

#include "VaBase.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "VaSound.h"
#include "VaWinAPI.h"
#include "VaWindow.h"
#include "platform/audio/Asio.h"
#include "platform/audio/Wasapi.h"
#include "platform/audio/WaveOut.h"
#include "platform/win32/Win32Registry.h"

#include <atomic>
#include <cstring>
#include <new>

namespace VaVor {

// Raised to 1 by the notification client, which the system calls on a thread of its own, hence the
// atomic. Starting and stopping WASAPI leave the value as it is.
std::atomic<int> WasapiDeviceChanged{0};

namespace {

// ---- The device format, as every output logs and hands it to the mixer ----

void LogDeviceFormat(const Win32::WAVEFORMATEXTENSIBLE& format, int validBits, int isFloat) {
    LogPrintfUTF16(u"チャンネル数  　   : %d ch", format.Format.nChannels);
    LogPrintfUTF16(u"量子化ビット深度   : %d bit", format.Format.wBitsPerSample);
    LogPrintfUTF16(u"有効ビット深度　   : %d bit", validBits);
    LogPrintfUTF16(u"サンプリングレート : %d Hz", format.Format.nSamplesPerSec);
    LogWriteUTF16(isFloat ? u"データ形式         : 浮動小数点型\n" : u"データ形式         : 整数型\n");
}

// Fills the global mixer state that the play thread and the waveOut and ASIO callbacks read for
// the sample size and step, so it has to run before the first SoftMixRender of an output.
// validBits and isFloat come in separately because a plain WAVEFORMATEX has no fields for them.
void CopyDeviceFormat(const Win32::WAVEFORMATEXTENSIBLE& format, int validBits, int isFloat) {
    SOFTMIX_STATE& state = SoftMixState;
    state.FormatTag = format.Format.wFormatTag;
    state.Channels = format.Format.nChannels;
    state.SampleRate = format.Format.nSamplesPerSec;
    state.BytesPerSecond = format.Format.nAvgBytesPerSec;
    state.BlockAlign = format.Format.nBlockAlign;
    state.ContainerBits = format.Format.wBitsPerSample;
    state.ExtensionSize = format.Format.cbSize;
    state.ValidBits = validBits;
    state.FloatOutput = isFloat;
}

// The stereo format built for waveOut and ASIO.
Win32::WAVEFORMATEXTENSIBLE StereoDeviceFormat(Win32::DWORD rate, int containerBits, int validBits,
                                               int isFloat) {
    Win32::WAVEFORMATEXTENSIBLE format{};
    format.Format.wFormatTag = Win32::WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = 2;
    format.Format.nSamplesPerSec = rate;
    // Bytes for one frame of both channels: 16-bit containers give 2 * 16 / 8 = 4, 24-bit ones 6
    // and 32-bit ones 8. The container size counts here, not the valid bits.
    format.Format.nBlockAlign = static_cast<Win32::WORD>(2 * containerBits / 8);
    // Uses the block size set just above, so the order matters; 44100 Hz with 4-byte frames gives
    // 176400.
    format.Format.nAvgBytesPerSec = rate * format.Format.nBlockAlign;
    format.Format.wBitsPerSample = static_cast<Win32::WORD>(containerBits);
    // The size of what WAVEFORMATEXTENSIBLE adds after the basic structure: 2 bytes of valid bits,
    // 4 of channel mask and 16 of sub-format GUID.
    format.Format.cbSize = 22;
    format.wValidBitsPerSample = static_cast<Win32::WORD>(validBits);
    // Front left (1) plus front right (2), matching the two channels set above.
    format.dwChannelMask = 3;
    format.SubFormat = isFloat ? Win32::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : Win32::KSDATAFORMAT_SUBTYPE_PCM;
    return format;
}

// ---- WASAPI ----

class D_CMMNotificationClient final : public Win32::IMMNotificationClient {
public:
    // Answers only for IUnknown and the notification interface. A refused request sets the
    // caller's pointer to null, and a granted one takes a reference first, which the caller then
    // has to release.
    Win32::HRESULT QueryInterface(Win32::REFIID iid, void** object) override {
        static const Win32::GUID unknown{0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
        if (object == nullptr) return Win32::E_POINTER;
        if (!Win32::IsEqualGUID(iid, unknown) && !Win32::IsEqualGUID(iid, Win32::IID_IMMNotificationClient)) {
            *object = nullptr;
            return Win32::E_NOINTERFACE;
        }
        AddRef();
        *object = this;
        return Win32::S_OK;
    }
    Win32::ULONG AddRef() override { return ++References; }
    Win32::ULONG Release() override {
        // The decremented value is kept in a local because the object may be deleted before the
        // return, after which no member may be read.
        const Win32::ULONG left = --References;
        if (left == 0) {
            if (Held != nullptr) Held->Release();
            delete this;
        }
        return left;
    }
    Win32::HRESULT OnDeviceStateChanged(Win32::LPCWSTR, Win32::DWORD) override { return 0; }
    Win32::HRESULT OnDeviceAdded(Win32::LPCWSTR) override { return 0; }
    Win32::HRESULT OnDeviceRemoved(Win32::LPCWSTR) override { return 0; }
    // Reacts only to the flow and role that OpenWasapi asks for, so a new default microphone or
    // communications device is ignored. It just raises the flag; nothing is reopened from inside
    // the notification.
    Win32::HRESULT OnDefaultDeviceChanged(Win32::EDataFlow flow, Win32::ERole role, Win32::LPCWSTR) override {
        if (flow == Win32::eRender && role == Win32::eConsole) WasapiDeviceChanged = 1;
        return 0;
    }
    Win32::HRESULT OnPropertyValueChanged(Win32::LPCWSTR, Win32::PROPERTYKEY) override { return 0; }

private:
    // Private, so the object can't be deleted directly or placed on the stack; Release is the way
    // it ends.
    ~D_CMMNotificationClient() = default;
    // Starts at 1 for the pointer kept in Wasapi.Notifications, which ReleaseWasapi gives back.
    std::atomic<Win32::ULONG> References{1};
    Win32::IUnknown* Held = nullptr;
};

// Everything the open WASAPI output owns. As a global it starts zeroed, and ReleaseWasapi sets the
// interface pointers back to null, so a null pointer means that the step was not reached or is
// already undone.
struct WASAPI_STATE {
    Win32::IMMDeviceEnumerator* Enumerator;
    D_CMMNotificationClient* Notifications;
    Win32::IMMDevice* Device;
    Win32::IAudioClient* Client;
    Win32::IAudioClock* Clock;
    Win32::IAudioRenderClient* Render;
    Win32::HANDLE Thread;
    // The play thread loops while this is nonzero. It is set before the thread is created and
    // cleared before the thread is waited for.
    std::atomic<int> Running;
    Win32::UINT32 BufferFrames;
    // The device period in units of 100 ns, so 100000 is 10 ms.
    Win32::REFERENCE_TIME Latency;
};
WASAPI_STATE Wasapi;

// Body of the play thread: it sleeps, asks how much of the device buffer is free and has the mixer
// fill exactly that part. It uses Client and Render without testing them, so both must stay alive
// until the thread has ended.
Win32::DWORD WasapiPlayThread(void*) {
    WinApiPreamble();
    // Half the device period in milliseconds: 100000 units of 100 ns are 10 ms, and 100000 / 20000
    // = 5. Periods under 2 ms would give 0, so the pause is held at 1 ms or more to keep the loop
    // from spinning.
    const int pause =
        static_cast<int>(Wasapi.Latency / 20000) > 0 ? static_cast<int>(Wasapi.Latency / 20000) : 1;
    // The format is read once, before the loop, so CopyDeviceFormat must have run before the
    // thread starts.
    const int containerBytes = SoftMixState.ContainerBits / 8;
    const int step = SoftMixState.BlockAlign;
    while (Wasapi.Running.load()) {
        SleepMs(pause);
        Win32::UINT32 queued = 0;
        if (Win32::FAILED(Wasapi.Client->GetCurrentPadding(&queued))) continue;
        // Padding is what is queued but not yet played, so the difference is the free space. With
        // a buffer of 1056 frames and 576 queued, 480 are rendered; asking GetBuffer for more than
        // is free would fail.
        const Win32::UINT32 frames = Wasapi.BufferFrames - queued;
        if (frames == 0) continue;
        Win32::BYTE* data = nullptr;
        if (Win32::FAILED(Wasapi.Render->GetBuffer(frames, &data))) continue;
        // The samples are interleaved: the second channel starts one container after the first,
        // and both advance by a whole frame. For 32-bit stereo the first channel is at bytes 0, 8,
        // 16 and the second at 4, 12, 20.
        SoftMixRender(data, data + containerBytes, step, frames);
        // Each successful GetBuffer has to be paired with this call, with the frame count that was
        // written, before the next GetBuffer.
        Wasapi.Render->ReleaseBuffer(frames, 0);
    }
    return 0;
}

// Works after a failure at any step of OpenWasapi, since each pointer is tested and then cleared.
// The play thread must not be running. The services obtained from the client go first, and the
// enumerator goes last because it is needed to unregister the notifications.
void ReleaseWasapi() {
    if (Wasapi.Render != nullptr) Wasapi.Render->Release();
    if (Wasapi.Clock != nullptr) Wasapi.Clock->Release();
    if (Wasapi.Client != nullptr) Wasapi.Client->Release();
    if (Wasapi.Device != nullptr) Wasapi.Device->Release();
    if (Wasapi.Notifications != nullptr) {
        if (Wasapi.Enumerator != nullptr)
            Wasapi.Enumerator->UnregisterEndpointNotificationCallback(Wasapi.Notifications);
        // Gives back the reference held since creation, after the unregistering, so that the
        // system no longer calls the object when it goes.
        Wasapi.Notifications->Release();
    }
    if (Wasapi.Enumerator != nullptr) Wasapi.Enumerator->Release();
    Wasapi.Render = nullptr;
    Wasapi.Clock = nullptr;
    Wasapi.Client = nullptr;
    Wasapi.Device = nullptr;
    Wasapi.Notifications = nullptr;
    Wasapi.Enumerator = nullptr;
}

// Opens the shared-mode output of the default device: the enumerator with its notifications, the
// device, its audio client and mix format, the client's clock and render client, the mixing buffer
// and the play thread, then starts it. -1 after logging the step that failed.
int OpenWasapi() {
    // The steps below store each interface in Wasapi as soon as it is obtained and return at once
    // on failure. Nothing is released here; StartWasapiOutput calls ReleaseWasapi for whatever was
    // reached.
    auto coCreate = VA_WINAPI(CoCreateInstance);
    void* object = nullptr;
    if (coCreate == nullptr ||
        Win32::FAILED(coCreate(Win32::CLSID_MMDeviceEnumerator, nullptr, Win32::CLSCTX_ALL,
                               Win32::IID_IMMDeviceEnumerator, &object))) {
        LogWriteUTF16(u"IMMDeviceEnumerator の取得に失敗しました\n");
        return -1;
    }
    Wasapi.Enumerator = static_cast<Win32::IMMDeviceEnumerator*>(object);
    Wasapi.Notifications = new (std::nothrow) D_CMMNotificationClient;
    // Notifications are optional: if the allocation fails, the output still opens, only without
    // word of a changed default device.
    if (Wasapi.Notifications != nullptr)
        Wasapi.Enumerator->RegisterEndpointNotificationCallback(Wasapi.Notifications);
    if (Win32::FAILED(
            Wasapi.Enumerator->GetDefaultAudioEndpoint(Win32::eRender, Win32::eConsole, &Wasapi.Device))) {
        // Makes sure that ReleaseWasapi finds null rather than whatever the failed call left
        // behind.
        Wasapi.Device = nullptr;
        LogWriteUTF16(u"IMMDevice の取得に失敗しました\n");
        return -1;
    }
    Win32::IPropertyStore* properties = nullptr;
    if (Win32::SUCCEEDED(Wasapi.Device->OpenPropertyStore(Win32::STGM_READ, &properties))) {
        Win32::PROPVARIANT name{};
        if (Win32::SUCCEEDED(properties->GetValue(Win32::PKEY_Device_FriendlyName, &name)) &&
            name.vt == Win32::VT_LPWSTR)
            LogPrintfUTF16(u"デバイス名 : %s", name.pwszVal);
        // Frees the string that the variant owns, so it has to come after the name is logged. A
        // zeroed variant is empty, which makes the call valid even when GetValue failed.
        if (auto clear = VA_WINAPI(PropVariantClear)) clear(&name);
        properties->Release();
    }
    if (Win32::FAILED(
            Wasapi.Device->Activate(Win32::IID_IAudioClient, Win32::CLSCTX_ALL, nullptr, &object))) {
        LogWriteUTF16(u"オーディオクライアントの取得に失敗しました\n");
        return -1;
    }
    Wasapi.Client = static_cast<Win32::IAudioClient*>(object);
    Win32::REFERENCE_TIME defaultPeriod = 0, minimumPeriod = 0;
    Wasapi.Client->GetDevicePeriod(&defaultPeriod, &minimumPeriod);
    LogPrintfUTF16(u"デフォルト遅延時間 : %.3f ms", defaultPeriod / 10000.0);
    LogPrintfUTF16(u"最小遅延時間       : %.3f ms", minimumPeriod / 10000.0);
    // The default period serves both as the buffer duration requested from Initialize and as the
    // base of the play thread's pause.
    Wasapi.Latency = defaultPeriod;
    LogPrintfUTF16(u"遅延時間           : %.3f ms", Wasapi.Latency / 10000.0);

    Win32::WAVEFORMATEX* mix = nullptr;
    if (Win32::FAILED(Wasapi.Client->GetMixFormat(&mix)) || mix == nullptr) {
        LogWriteUTF16(u"WASAPI の共有モードのサウンドフォーマットの取得に失敗しました\n");
        return -1;
    }
    Win32::WAVEFORMATEXTENSIBLE format{};
    format.Format = *mix;
    // Values for a plain WAVEFORMATEX, where all container bits count and the tag alone tells
    // float from integer. The extensible form below replaces both.
    int validBits = mix->wBitsPerSample;
    int isFloat = mix->wFormatTag == Win32::WAVE_FORMAT_IEEE_FLOAT;
    // The cbSize test makes sure the block really holds the 22 extra bytes before it is read as
    // the larger structure.
    if (mix->wFormatTag == Win32::WAVE_FORMAT_EXTENSIBLE && mix->cbSize >= 22) {
        format = *reinterpret_cast<const Win32::WAVEFORMATEXTENSIBLE*>(mix);
        validBits = format.wValidBitsPerSample;
        isFloat = Win32::IsEqualGUID(format.SubFormat, Win32::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    }
    // GetMixFormat allocates the block and the caller frees it. From here on only the local copy
    // in format is used, also for Initialize.
    if (auto free = VA_WINAPI(CoTaskMemFree)) free(mix);
    CopyDeviceFormat(format, validBits, isFloat);
    LogDeviceFormat(format, validBits, isFloat);

    const Win32::HRESULT result = Wasapi.Client->Initialize(Win32::AUDCLNT_SHAREMODE_SHARED, 0,
                                                            Wasapi.Latency, 0, &format.Format, nullptr);
    if (Win32::FAILED(result)) {
        LogPrintfUTF16(u"オーディオクライアントの初期化に失敗しました　エラーコード：%08x", result);
        return -1;
    }
    if (Win32::FAILED(Wasapi.Client->GetService(Win32::IID_IAudioClock, &object))) {
        LogWriteUTF16(u"オーディオクロックの取得に失敗しました\n");
        return -1;
    }
    Wasapi.Clock = static_cast<Win32::IAudioClock*>(object);
    if (Win32::FAILED(Wasapi.Client->GetService(Win32::IID_IAudioRenderClient, &object))) {
        LogWriteUTF16(u"オーディオレンダラーの取得に失敗しました\n");
        return -1;
    }
    Wasapi.Render = static_cast<Win32::IAudioRenderClient*>(object);
    Wasapi.Client->GetBufferSize(&Wasapi.BufferFrames);
    Win32::BYTE* data = nullptr;
    // Queues a full buffer of zero bytes before the start, so the device has something to play
    // until the thread first renders. The thread finds no free space until some of it has been
    // played.
    if (Win32::SUCCEEDED(Wasapi.Render->GetBuffer(Wasapi.BufferFrames, &data))) {
        std::memset(data, 0, static_cast<std::size_t>(Wasapi.BufferFrames) * format.Format.nBlockAlign);
        Wasapi.Render->ReleaseBuffer(Wasapi.BufferFrames, 0);
    }
    // Has to succeed before the thread exists, since the thread calls SoftMixRender. The size is
    // the whole device buffer, the largest number of frames the thread can ask for in one pass.
    if (SetupSoftMixBuffer(isFloat, Wasapi.BufferFrames) != 0) {
        LogWriteUTF16(u"自前ミキシング作業用バッファの確保に失敗しました\n");
        return -1;
    }
    // Set before the thread is created; otherwise the thread could read 0 on its first test and
    // end at once.
    Wasapi.Running = 1;
    auto createThread = VA_WINAPI(CreateThread);
    Win32::DWORD id = 0;
    Wasapi.Thread =
        createThread != nullptr ? createThread(nullptr, 0, WasapiPlayThread, nullptr, 0, &id) : nullptr;
    if (Wasapi.Thread == nullptr) {
        Wasapi.Running = 0;
        LogWriteUTF16(u"オーディオ再生用スレッドの作成に失敗しました\n");
        return -1;
    }
    VA_WINAPI(SetThreadPriority)(Wasapi.Thread, Win32::THREAD_PRIORITY_TIME_CRITICAL);
    Wasapi.Client->Start();
    return 0;
}

// ---- waveOut ----

constexpr int WaveOutBlockFrames = 44100 / 30;

// State of the waveOut output. The headers and blocks are lent to the device while queued, so they
// have to keep their addresses until CloseWaveOut has reset it.
struct WAVEOUT_STATE {
    Win32::HWAVEOUT Device;
    Win32::WAVEHDR Headers[2];
    unsigned char* Blocks;
    int BlockFrames;
    // Tells the callback not to refill blocks any more. CloseWaveOut leaves it at 1 and
    // StartWaveOutOutput clears it before the next opening.
    std::atomic<int> Closing;
};
WAVEOUT_STATE WaveOut;

// Called by the device for each finished block. It renders the next sound into the same block and
// queues it again, so the two blocks keep taking turns without a thread of this file's own.
void WaveOutDoneCallback(Win32::HWAVEOUT device, Win32::UINT message, Win32::DWORD_PTR,
                         Win32::DWORD_PTR parameter, Win32::DWORD_PTR) {
    if (message != Win32::WOM_DONE || WaveOut.Closing.load()) return;
    // For WOM_DONE the first parameter is the address of the finished header. Comparing it with
    // the first header selects one of the two known ones, and anything else counts as the second.
    Win32::WAVEHDR* header = reinterpret_cast<Win32::WAVEHDR*>(parameter) == &WaveOut.Headers[0]
                                 ? &WaveOut.Headers[0]
                                 : &WaveOut.Headers[1];
    auto* block = reinterpret_cast<unsigned char*>(header->lpData);
    SoftMixRender(block, block + SoftMixState.ContainerBits / 8, SoftMixState.BlockAlign,
                  static_cast<std::uint32_t>(WaveOut.BlockFrames));
    auto write = VA_WINAPI(waveOutWrite);
    if (write != nullptr) write(device, header, sizeof(Win32::WAVEHDR));
}

// Closes the device and frees the blocks. The argument is the number of headers prepared so far,
// counted from the first, so a failure halfway unprepares only those.
void CloseWaveOut(int prepared) {
    auto reset = VA_WINAPI(waveOutReset);
    auto unprepare = VA_WINAPI(waveOutUnprepareHeader);
    auto close = VA_WINAPI(waveOutClose);
    // Must precede the reset: waveOutReset hands back the queued blocks with WOM_DONE, and the
    // callback would otherwise render and queue them again.
    WaveOut.Closing = 1;
    if (WaveOut.Device != nullptr) {
        if (reset != nullptr) reset(WaveOut.Device);
        for (int i = 0; i < prepared && unprepare != nullptr; ++i)
            unprepare(WaveOut.Device, &WaveOut.Headers[i], sizeof(Win32::WAVEHDR));
        if (close != nullptr) close(WaveOut.Device);
    }
    // Freed only after the reset and the close, because until then the device may still read from
    // the blocks.
    MemFree(WaveOut.Blocks);
    WaveOut.Blocks = nullptr;
    WaveOut.Device = nullptr;
}

int OpenWaveOut() {
    // The device is opened with this plain PCM form, while the mixer gets the extensible form
    // built below. Both describe the same layout: 4 bytes per frame and 44100 * 4 = 176400 bytes
    // per second.
    Win32::WAVEFORMATEX pcm{Win32::WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    // 44100 / 30 = 1470 frames, logged below as 33.333 ms. This is the length of one block; two
    // are queued, so about 67 ms of sound is ahead at most.
    WaveOut.BlockFrames = WaveOutBlockFrames;
    const Win32::WAVEFORMATEXTENSIBLE format = StereoDeviceFormat(44100, 16, 16, 0);
    CopyDeviceFormat(format, 16, 0);
    LogDeviceFormat(format, 16, 0);
    LogPrintfUTF16(u"遅延時間           : %.3f ms",
                   static_cast<double>(WaveOut.BlockFrames) / 44100.0 * 1000.0);
    if (SetupSoftMixBuffer(0, static_cast<std::uint32_t>(WaveOut.BlockFrames)) != 0) {
        LogWriteUTF16(u"自前ミキシング作業用バッファの確保に失敗しました\n");
        return -1;
    }
    auto open = VA_WINAPI(waveOutOpen);
    auto prepare = VA_WINAPI(waveOutPrepareHeader);
    auto write = VA_WINAPI(waveOutWrite);
    if (open == nullptr || open(&WaveOut.Device, Win32::WAVE_MAPPER, &pcm,
                                reinterpret_cast<Win32::DWORD_PTR>(&WaveOutDoneCallback), 0,
                                Win32::CALLBACK_FUNCTION) != Win32::MMSYSERR_NOERROR) {
        WaveOut.Device = nullptr;
        LogWriteUTF16(u"waveOutOpen が失敗しました\n");
        return -1;
    }
    // 1470 frames of 4 bytes are 5880 bytes, and one allocation of 11760 holds both blocks back to
    // back.
    const std::size_t blockBytes = static_cast<std::size_t>(WaveOut.BlockFrames) * 4;
    WaveOut.Blocks = static_cast<unsigned char*>(VA_MEMALLOC(blockBytes * 2));
    if (WaveOut.Blocks == nullptr) {
        LogWriteUTF16(u"waveOutWrite 用のバッファの確保に失敗しました\n");
        CloseWaveOut(0);
        return -1;
    }
    for (int i = 0; i < 2; ++i) {
        Win32::WAVEHDR& header = WaveOut.Headers[i];
        header = {};
        header.lpData = reinterpret_cast<char*>(WaveOut.Blocks + blockBytes * i);
        header.dwBufferLength = static_cast<Win32::DWORD>(blockBytes);
        header.dwLoops = 1;
        if (prepare == nullptr ||
            prepare(WaveOut.Device, &header, sizeof header) != Win32::MMSYSERR_NOERROR) {
            LogWriteUTF16(u"waveOutPrepareHeader が失敗しました\n");
            // Header i itself failed, so only the i headers before it are unprepared: none for the
            // first, one for the second.
            CloseWaveOut(i);
            return -1;
        }
    }
    // Fills and queues both blocks to start the cycle; after that WaveOutDoneCallback requeues
    // each one as it finishes. The offsets 2 and 4 are the 16-bit stereo sample and frame sizes.
    for (Win32::WAVEHDR& header : WaveOut.Headers) {
        auto* block = reinterpret_cast<unsigned char*>(header.lpData);
        SoftMixRender(block, block + 2, 4, static_cast<std::uint32_t>(WaveOut.BlockFrames));
        if (write == nullptr || write(WaveOut.Device, &header, sizeof header) != Win32::MMSYSERR_NOERROR) {
            LogWriteUTF16(u"waveOutWrite が失敗しました\n");
            CloseWaveOut(2);
            return -1;
        }
    }
    return 0;
}

// ---- ASIO ----

struct ASIO_SAMPLE_TYPE {
    int Id;
    const char16_t* Name;
    int Bits;
    int ValidBits;
    int IsFloat;
    int BigEndian;
};
constexpr ASIO_SAMPLE_TYPE AsioSampleTypes[] = {
    {0, u"ASIOSTInt16MSB", 16, 16, 0, 1},    {1, u"ASIOSTInt24MSB", 24, 24, 0, 1},
    {2, u"ASIOSTInt32MSB", 32, 32, 0, 1},    {3, u"ASIOSTFloat32MSB", 32, 32, 1, 1},
    {4, u"ASIOSTFloat64MSB", 64, 64, 1, 1},  {8, u"ASIOSTInt32MSB16", 32, 16, 0, 1},
    {9, u"ASIOSTInt32MSB18", 32, 18, 0, 1},  {10, u"ASIOSTInt32MSB20", 32, 20, 0, 1},
    {11, u"ASIOSTInt32MSB24", 32, 24, 0, 1}, {16, u"ASIOSTInt16LSB", 16, 16, 0, 0},
    {17, u"ASIOSTInt24LSB", 24, 24, 0, 0},   {18, u"ASIOSTInt32LSB", 32, 32, 0, 0},
    {19, u"ASIOSTFloat32LSB", 32, 32, 1, 0}, {20, u"ASIOSTFloat64LSB", 64, 64, 1, 0},
    {24, u"ASIOSTInt32LSB16", 32, 16, 0, 0}, {25, u"ASIOSTInt32LSB18", 32, 18, 0, 0},
    {26, u"ASIOSTInt32LSB20", 32, 20, 0, 0}, {27, u"ASIOSTInt32LSB24", 32, 24, 0, 0},
    {32, u"ASIOSTDSDInt8LSB1", 8, 8, 0, 0},  {33, u"ASIOSTDSDInt8MSB1", 8, 8, 0, 1},
    {40, u"ASIOSTDSDInt8NER8", 8, 8, 0, 0},
};

// Searches by id because the ids have gaps, such as from 4 to 8, and can't serve as array
// positions. Null means an unknown type, which OpenAsio treats as a failure.
const ASIO_SAMPLE_TYPE* FindAsioSampleType(int id) {
    for (const ASIO_SAMPLE_TYPE& type : AsioSampleTypes)
        if (type.Id == id) return &type;
    return nullptr;
}

struct ASIO_DRIVER_ENTRY {
    Win32::CLSID Clsid;
    char16_t Name[256];
};

struct ASIO_STATE {
    ASIO_DRIVER_ENTRY Drivers[32];
    int DriverCount;
    // Position in Drivers, not a registry index. OpenAsio brings it into range after each listing.
    int Chosen;
    Win32::IASIO* Driver;
    // One entry per output channel, each with two halves that the driver plays in turn.
    Win32::ASIOBufferInfo Buffers[2];
    Win32::ASIOCallbacks Callbacks;
    Win32::LONG BufferSize;
    // Tells ReleaseAsio whether createBuffers succeeded, since a failure before it leaves nothing
    // to dispose of.
    int BuffersMade;
    Win32::WAVEFORMATEXTENSIBLE Format;
};
ASIO_STATE Asio;

// Called by the driver when half index of the double buffer is free to fill. Each channel has its
// own buffer here, so the step is one container, 4 bytes for 32-bit samples, and not a whole frame
// as in the other two outputs.
void AsioOnBufferSwitch(Win32::LONG index, Win32::ASIOBool) {
    if (Asio.Driver == nullptr || index < 0 || index > 1) return;
    SoftMixRender(Asio.Buffers[0].buffers[index], Asio.Buffers[1].buffers[index],
                  SoftMixState.ContainerBits / 8, static_cast<std::uint32_t>(Asio.BufferSize));
    // Tells the driver that the half is already filled, which lets drivers that support it shorten
    // their delay.
    Asio.Driver->outputReady();
}

// Keeps the stored format and the mixer state in step with a rate changed by the driver. The byte
// rate is worked out anew from it: 48000 Hz with 8-byte frames gives 384000.
void AsioOnSampleRateChange(Win32::ASIOSampleRate rate) {
    Asio.Format.Format.nSamplesPerSec = static_cast<Win32::DWORD>(rate);
    Asio.Format.Format.nAvgBytesPerSec = Asio.Format.Format.nSamplesPerSec * Asio.Format.Format.nBlockAlign;
    SoftMixState.SampleRate = Asio.Format.Format.nSamplesPerSec;
    SoftMixState.BytesPerSecond = Asio.Format.Format.nAvgBytesPerSec;
}

// Zero is the answer for an unsupported request, so the driver is told that none of the optional
// messages is handled.
Win32::LONG AsioOnMessage(Win32::LONG, Win32::LONG, void*, double*) {
    return 0;
}

// Lists the drivers registered under HKEY_LOCAL_MACHINE\software\asio.
void ListAsioDrivers() {
    // These function pointers are called below without a null test; OpenAsio checks them before it
    // calls this.
    auto openKey = VA_WINAPI(RegOpenKeyW);
    auto openKeyEx = VA_WINAPI(RegOpenKeyExW);
    auto enumKey = VA_WINAPI(RegEnumKeyW);
    auto queryValue = VA_WINAPI(RegQueryValueExW);
    auto lower = VA_WINAPI(CharLowerBuffW);
    auto parseClsid = VA_WINAPI(CLSIDFromString);
    Asio.DriverCount = 0;
    LogWriteUTF16(u"ASIOドライバの列挙を開始します\n");
    Win32::HKEY root = nullptr;
    if (openKey(Win32::HKEY_LOCAL_MACHINE, u"software\\asio", &root) != 0) {
        LogWriteUTF16(u"ASIOドライバの列挙が完了しました\n");
        return;
    }
    // index counts registry keys and DriverCount the usable drivers, so they drift apart once a
    // driver is skipped. The limit is the size of Asio.Drivers.
    for (Win32::DWORD index = 0; Asio.DriverCount < 32; ++index) {
        char16_t name[256] = {};
        // Nonzero is the normal end of the list as well as an error; the drivers found so far are
        // kept in both cases.
        if (enumKey(root, index, name, 256) != 0) break;
        Win32::HKEY driverKey = nullptr;
        if (openKeyEx(root, name, 0, Win32::KEY_READ, &driverKey) != 0) {
            LogPrintfUTF16(u"ASIOドライバNo.%d のキーを開けませんでした", index);
            break;
        }
        char16_t clsid[128] = {};
        // The size is in bytes and leaves out the last character, so the zeroed array stays
        // terminated whatever is read. The query replaces it with the size read, which is why
        // bytes is set again before each query.
        Win32::DWORD bytes = sizeof clsid - 2;
        if (queryValue(driverKey, u"clsid", nullptr, nullptr, reinterpret_cast<Win32::BYTE*>(clsid),
                       &bytes) != 0) {
            LogPrintfUTF16(u"ASIOドライバNo.%d のクラスIDを取得できませんでした", index);
            break;
        }
        // Turns bytes into characters: a class id in braces has 38 characters and a terminator, so
        // 78 bytes become 39.
        lower(clsid, static_cast<Win32::DWORD>(bytes / 2));
        char16_t path[512] = {};
        bytes = sizeof path - 2;
        Win32::HKEY classKey = nullptr;
        char16_t serverKey[256] = {};
        WideStrCopyS(serverKey, sizeof serverKey, u"clsid\\");
        WideStrCatS(serverKey, sizeof serverKey, clsid);
        WideStrCatS(serverKey, sizeof serverKey, u"\\InprocServer32");
        // The default value of the class's InprocServer32 key is the path of the driver's DLL,
        // which the next step looks up on disk.
        if (openKeyEx(Win32::HKEY_CLASSES_ROOT, serverKey, 0, Win32::KEY_READ, &classKey) != 0 ||
            queryValue(classKey, nullptr, nullptr, nullptr, reinterpret_cast<Win32::BYTE*>(path), &bytes) !=
                0) {
            LogPrintfUTF16(u"ASIOドライバNo.%d のクラスが登録されていません", index);
            break;
        }
        Win32::WIN32_FIND_DATAW found{};
        Win32::HANDLE find = CallFindFirstFile(path, &found);
        if (find == Win32::INVALID_HANDLE_VALUE ||
            (found.dwFileAttributes & Win32::FILE_ATTRIBUTE_DIRECTORY)) {
            if (find != Win32::INVALID_HANDLE_VALUE) VA_WINAPI(FindClose)(find);
            LogPrintfUTF16(u"ASIOドライバNo.%d のファイルが見つかりません", index);
            // A driver whose file is gone is only skipped, while the key and class id failures
            // around it end the listing.
            continue;
        }
        VA_WINAPI(FindClose)(find);
        // The next free slot is filled in place and counts only once DriverCount is raised at the
        // end, so a bad class id leaves no half-filled driver in the list.
        ASIO_DRIVER_ENTRY& entry = Asio.Drivers[Asio.DriverCount];
        if (parseClsid(clsid, &entry.Clsid) != 0) {
            LogPrintfUTF16(u"ASIOドライバNo.%d のクラスIDが不正です", index);
            break;
        }
        bytes = sizeof entry.Name - 2;
        // Without a usable description the registry key's own name is shown. That includes one too
        // long for the 510 bytes offered, for which the query reports an error.
        if (queryValue(driverKey, u"description", nullptr, nullptr,
                       reinterpret_cast<Win32::BYTE*>(entry.Name), &bytes) != 0)
            WideStrCopyS(entry.Name, sizeof entry.Name, name);
        LogPrintfUTF16(u"ASIOドライバNo.%d : %s", index, entry.Name);
        ++Asio.DriverCount;
    }
    LogWriteUTF16(u"ASIOドライバの列挙が完了しました\n");
}

// Opens the chosen driver step by step: load, init, buffer size, sample type, rate, buffers,
// mixer, start. A failure returns -1 and leaves the driver and its buffers to ReleaseAsio, which
// StartAsioOutput calls.
int OpenAsio() {
    if (VA_WINAPI(CharLowerBuffW) == nullptr || VA_WINAPI(RegOpenKeyW) == nullptr ||
        VA_WINAPI(RegEnumKeyW) == nullptr || VA_WINAPI(RegOpenKeyExW) == nullptr ||
        VA_WINAPI(RegQueryValueExW) == nullptr || VA_WINAPI(FindFirstFileW) == nullptr ||
        VA_WINAPI(CLSIDFromString) == nullptr) {
        LogWriteUTF16(u"ASIO の使用に必要な API が使用できませんでした\n");
        return -1;
    }
    ListAsioDrivers();
    if (Asio.DriverCount == 0) {
        LogWriteUTF16(u"ASIOドライバがみつかりませんでした\n");
        return -1;
    }
    // Limits the choice to the drivers just listed: with 3 drivers, 5 becomes 2 and -1 becomes 0.
    // The test for an empty list above keeps the upper limit from being -1.
    Asio.Chosen = Asio.Chosen < 0 ? 0 : Asio.Chosen >= Asio.DriverCount ? Asio.DriverCount - 1 : Asio.Chosen;
    LogWriteUTF16(u"ASIOドライバをロードします\n");
    auto coCreate = VA_WINAPI(CoCreateInstance);
    void* object = nullptr;
    const Win32::CLSID& clsid = Asio.Drivers[Asio.Chosen].Clsid;
    // ASIO drivers use their class id as the interface id too, so the same value is passed twice.
    if (coCreate == nullptr ||
        Win32::FAILED(coCreate(clsid, nullptr, Win32::CLSCTX_INPROC_SERVER, clsid, &object))) {
        LogWriteUTF16(u"ASIOドライバのロードに失敗しました\n");
        return -1;
    }
    Asio.Driver = static_cast<Win32::IASIO*>(object);
    LogWriteUTF16(u"ASIOドライバをロードに成功しました\n");
    LogWriteUTF16(u"ASIOを初期化します\n");
    if (!Asio.Driver->init(QueryMainWindow())) {
        LogWriteUTF16(u"ASIOの初期化に失敗しました\n");
        return -1;
    }
    LogWriteUTF16(u"ASIOを初期化に成功しました\n");
    LogWriteUTF16(u"ASIOのバッファサイズを取得します\n");
    Win32::LONG minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    if (Asio.Driver->getBufferSize(&minimum, &maximum, &preferred, &granularity) != Win32::ASE_OK) {
        LogWriteUTF16(u"ASIOの作成可能なバッファサイズの取得に失敗しました\n");
        return -1;
    }
    Asio.BufferSize = preferred;
    LogWriteUTF16(u"ASIOのバッファサイズの取得に成功しました\n");
    LogPrintfUTF16(u"\t最小バッファサイズ   : %d", minimum);
    LogPrintfUTF16(u"\t最大バッファサイズ   : %d", maximum);
    LogPrintfUTF16(u"\t優先バッファサイズ   : %d", preferred);
    LogPrintfUTF16(u"\tバッファサイズの粒度 : %d", granularity);
    LogPrintfUTF16(u"\t使用するバッファサイズ : %d", Asio.BufferSize);
    LogWriteUTF16(u"ASIOのチャンネル情報を取得します\n");
    Win32::ASIOChannelInfo channel{};
    // Asks only for the first output channel; its sample type is then used for the whole stereo
    // format.
    channel.channel = 0;
    channel.isInput = 0;
    const ASIO_SAMPLE_TYPE* type = nullptr;
    if (Asio.Driver->getChannelInfo(&channel) != Win32::ASE_OK ||
        (type = FindAsioSampleType(channel.type)) == nullptr) {
        LogWriteUTF16(u"ASIOのチャンネル情報の取得に失敗しました\n");
        return -1;
    }
    LogWriteUTF16(u"ASIOのチャンネル情報の取得に成功しました\n");
    LogPrintfUTF16(u"\tフォーマットタイプ : %s", type->Name);
    LogPrintfUTF16(u"ASIOのサンプルレートを %dHz に設定します", 44100);
    // A refusal is only logged. The rate read back below is the one used, so a driver fixed at
    // 48000 Hz still opens and the mixer is told 48000.
    LogWriteUTF16(Asio.Driver->setSampleRate(44100.0) == Win32::ASE_OK
                      ? u"ASIOのサンプルレートの設定に成功しました\n"
                      : u"ASIOのサンプルレートの設定に失敗しました\n");
    LogWriteUTF16(u"ASIOのサンプルレートを取得します\n");
    Win32::ASIOSampleRate rate = 0;
    // Written as a negated comparison so that a NaN is refused along with zero and negative rates.
    if (Asio.Driver->getSampleRate(&rate) != Win32::ASE_OK || !(rate > 0)) {
        LogWriteUTF16(u"ASIOのサンプルレートの取得に失敗しました\n");
        return -1;
    }
    LogWriteUTF16(u"ASIOのサンプルレートの取得に成功しました\n");
    LogPrintfUTF16(u"\tサンプルレート : %.3f", rate);
    Asio.Format =
        StereoDeviceFormat(static_cast<Win32::DWORD>(rate), type->Bits, type->ValidBits, type->IsFloat);
    CopyDeviceFormat(Asio.Format, type->ValidBits, type->IsFloat);
    LogDeviceFormat(Asio.Format, type->ValidBits, type->IsFloat);
    LogWriteUTF16(u"ASIOのバッファを作成します\n");
    // Asks for output channels 0 and 1. The driver fills in the two half addresses during
    // createBuffers.
    for (int i = 0; i < 2; ++i) Asio.Buffers[i] = {0, i, {nullptr, nullptr}};
    // Kept in the global state because the driver goes on using the structure after createBuffers
    // returns; a local would be gone by the first callback.
    Asio.Callbacks = {AsioOnBufferSwitch, AsioOnSampleRateChange, AsioOnMessage, nullptr};
    if (Asio.Driver->createBuffers(Asio.Buffers, 2, Asio.BufferSize, &Asio.Callbacks) != Win32::ASE_OK) {
        LogWriteUTF16(u"ASIOのバッファー作成に失敗しました\n");
        return -1;
    }
    Asio.BuffersMade = 1;
    LogWriteUTF16(u"ASIOのバッファの作成に成功しました\n");
    // Comes before start, because from then on the driver may call AsioOnBufferSwitch, which
    // renders through the mixer.
    if (SetupSoftMixBuffer(type->IsFloat, static_cast<std::uint32_t>(Asio.BufferSize)) != 0) {
        LogWriteUTF16(u"自前ミキシング作業用バッファの確保に失敗しました\n");
        return -1;
    }
    // A marker that an output exists, not an address, so it must not be dereferenced. It is set
    // before start because the first buffer switch can arrive before start returns, and is taken
    // back if start fails.
    SoundOutputState.outputObject = reinterpret_cast<void*>(1);
    LogWriteUTF16(u"ASIOのサウンドの再生を開始します\n");
    if (Asio.Driver->start() != Win32::ASE_OK) {
        SoundOutputState.outputObject = nullptr;
        LogWriteUTF16(u"ASIOのサウンドの再生の開始に失敗しました\n");
        return -1;
    }
    return 0;
}

// Does not stop the driver; for a running output StopAsioOutput does that first. The buffers are
// disposed of through the driver, so they go before its last reference.
void ReleaseAsio() {
    if (Asio.Driver != nullptr) {
        if (Asio.BuffersMade) Asio.Driver->disposeBuffers();
        Asio.Driver->Release();
    }
    Asio.Driver = nullptr;
    Asio.BuffersMade = 0;
}

} // namespace

// ---- Public starts and stops ----

int StartWasapiOutput() {
    WinApiPreamble();
    SoftMixState.SoftMixEnabled = 1;
    LogWriteUTF16(u"WASAPI の初期化を行います\n");
    LogIndent();
    if (OpenWasapi() != 0) {
        ReleaseWasapi();
        SoundOutputRequest.wasapiOff = 1;
        SoftMixState.SoftMixEnabled = 0;
        LogUnindent();
        return -1;
    }
    LogWriteUTF16(u"動作モード         : 共有モード\n");
    LogUnindent();
    LogWriteUTF16(u"WASAPI の初期化は正常に終了しました\n");
    // Set only after a complete opening. The value is a marker for an existing output, not a
    // usable pointer.
    SoundOutputState.outputObject = reinterpret_cast<void*>(1);
    return 0;
}

// The play thread must have ended before the interfaces are released, as it uses them untested. It
// sees Running after at most one pause and one rendering pass. Calling this from the play thread
// itself would wait forever.
int StopWasapiOutput() {
    WinApiPreamble();
    Wasapi.Running = 0;
    if (Wasapi.Thread != nullptr) {
        VA_WINAPI(WaitForSingleObject)(Wasapi.Thread, Win32::INFINITE);
        VA_WINAPI(CloseHandle)(Wasapi.Thread);
        Wasapi.Thread = nullptr;
    }
    ReleaseWasapi();
    return 0;
}

// The position divided by the frequency gives the seconds played: 96000 at 48000 is 2 seconds.
// Returns -1 with both outputs untouched when no clock is open or a query fails.
int ReadWasapiClock(std::uint64_t* position, std::uint64_t* frequency) {
    if (Wasapi.Clock == nullptr) return -1;
    Win32::UINT64 value = 0, rate = 0;
    if (Win32::FAILED(Wasapi.Clock->GetFrequency(&rate)) ||
        Win32::FAILED(Wasapi.Clock->GetPosition(&value, nullptr)))
        return -1;
    *position = value;
    *frequency = rate;
    return 0;
}

// The marker in SoundOutputState is set inside OpenAsio, unlike in the other two starts, because
// it has to be there before the driver runs. A failure releases the driver, withdraws asioWanted
// and switches the mixer off.
int StartAsioOutput() {
    WinApiPreamble();
    SoftMixState.SoftMixEnabled = 1;
    LogWriteUTF16(u"ASIO の初期化を行います\n");
    LogIndent();
    if (OpenAsio() != 0) {
        ReleaseAsio();
        SoundOutputRequest.asioWanted = 0;
        SoftMixState.SoftMixEnabled = 0;
        LogUnindent();
        return -1;
    }
    LogUnindent();
    LogWriteUTF16(u"ASIO の初期化に成功しました\n");
    return 0;
}

// Stopped before the release, so that the driver no longer switches buffers while they are
// disposed of. Does nothing to the driver when none is loaded.
int StopAsioOutput() {
    if (Asio.Driver != nullptr) Asio.Driver->stop();
    ReleaseAsio();
    return 0;
}

int StartWaveOutOutput() {
    WinApiPreamble();
    SoftMixState.SoftMixEnabled = 1;
    LogWriteUTF16(u"MME waveOut の初期化を行います\n");
    LogIndent();
    // Must be cleared before the opening, because an earlier CloseWaveOut leaves it set and the
    // callback would then never refill a block.
    WaveOut.Closing = 0;
    // No cleanup call is needed here: OpenWaveOut closes the device itself in each failure after
    // it was opened.
    if (OpenWaveOut() != 0) {
        SoundOutputRequest.mmeWanted = 0;
        SoftMixState.SoftMixEnabled = 0;
        LogUnindent();
        return -1;
    }
    LogUnindent();
    LogWriteUTF16(u"MME waveOut の初期化は正常に終了しました\n");
    SoundOutputState.outputObject = reinterpret_cast<void*>(1);
    return 0;
}

int StopWaveOutOutput() {
    // Both headers are prepared whenever the output has opened successfully, hence the 2.
    CloseWaveOut(2);
    return 0;
}

} // namespace VaVor
