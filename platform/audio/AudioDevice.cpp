// The one audio device over SDL2 audio (see the header), its capture file and
// its virtual clock for tests.
#include "platform/audio/AudioDevice.h"

#include "platform/audio/AudioTesting.h"
#include "platform/loader/OnDemandLibrary.h"

#include <SDL.h>
#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Audio {

namespace {

// ---- The capture file (ZOLK_AUDIO_CAPTURE) ----

// 16-bit stereo WAVE at the device rate. The file is made at the first opening
// of the device in the process and continued at later openings.
struct CaptureFile {
    std::string Path;
    std::FILE* File = nullptr;
    std::uint32_t DataBytes = 0;
    bool Made = false;
    bool Failed = false; // reported once; nothing more is written
};

void PutU16(unsigned char* at, unsigned value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}
void PutU32(unsigned char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

void WriteCaptureHeader(CaptureFile& capture) {
    unsigned char header[44];
    std::memcpy(header, "RIFF", 4);
    PutU32(header + 4, 36 + capture.DataBytes);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutU32(header + 16, 16);
    PutU16(header + 20, 1);
    PutU16(header + 22, DeviceChannels);
    PutU32(header + 24, DeviceRate);
    PutU32(header + 28, DeviceRate * DeviceChannels * 2);
    PutU16(header + 32, DeviceChannels * 2);
    PutU16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    PutU32(header + 40, capture.DataBytes);
    std::fseek(capture.File, 0, SEEK_SET);
    std::fwrite(header, 1, sizeof header, capture.File);
    std::fseek(capture.File, 0, SEEK_END);
}

// A capture that cannot be made or written is said once on the error output, and the capture
// stops there: the run that asked for it would otherwise end with a file that holds nothing.
void ReportCaptureFailure(const std::string& path, const char* doing, int error) {
    std::fprintf(stderr, "ZOLK_AUDIO_CAPTURE: cannot %s %s (%s)\n", doing, path.c_str(),
                 std::strerror(error));
    std::fflush(stderr);
}

bool CaptureRequested() {
    const char* path = std::getenv("ZOLK_AUDIO_CAPTURE");
    return path != nullptr && *path != 0;
}

void (*CaptureMadeHook)() = nullptr;

void OpenCapture(CaptureFile& capture) {
    if (!CaptureRequested()) return;
    const char* path = std::getenv("ZOLK_AUDIO_CAPTURE");
    if (capture.Made && capture.Path == path) {
        if (capture.Failed) return;
        capture.File = std::fopen(path, "r+b");
        if (capture.File != nullptr) {
            std::fseek(capture.File, 0, SEEK_END);
        } else {
            capture.Failed = true;
            ReportCaptureFailure(capture.Path, "open", errno);
        }
        return;
    }
    capture.Path = path;
    capture.DataBytes = 0;
    capture.Failed = false;
    capture.File = std::fopen(path, "w+b");
    capture.Made = true;
    if (capture.File == nullptr) {
        capture.Failed = true;
        ReportCaptureFailure(capture.Path, "make", errno);
        return;
    }
    if (CaptureMadeHook != nullptr) CaptureMadeHook();
    WriteCaptureHeader(capture);
}

void CloseCapture(CaptureFile& capture) {
    if (capture.File == nullptr) return;
    WriteCaptureHeader(capture);
    const bool streamFailed = std::ferror(capture.File) != 0;
    const int streamError = errno;
    const bool closed = std::fclose(capture.File) == 0;
    if ((streamFailed || !closed) && !capture.Failed) {
        capture.Failed = true;
        ReportCaptureFailure(capture.Path, "write", closed ? streamError : errno);
    }
    capture.File = nullptr;
}

void AppendCapture(CaptureFile& capture, const std::int16_t* samples, int frames) {
    if (capture.File == nullptr || capture.Failed) return;
    const std::uint32_t bytes = static_cast<std::uint32_t>(frames) * DeviceChannels * 2;
    // A WAVE file holds at most 4 GB of data; the capture stops there.
    if (capture.DataBytes > 0xFFFFFFFFu - 44 - bytes) return;
    unsigned char block[DeviceBlockFrames * DeviceChannels * 2];
    for (int i = 0; i < frames * DeviceChannels; ++i)
        PutU16(block + 2 * i, static_cast<std::uint16_t>(samples[i]));
    if (std::fwrite(block, 1, bytes, capture.File) != bytes) {
        capture.Failed = true;
        ReportCaptureFailure(capture.Path, "write", errno);
        return;
    }
    capture.DataBytes += bytes;
}

// ---- The device ----

struct Listener {
    DeviceChangeListener Function;
    void* Context;
};

struct Device {
    // Serialises opening and closing.
    std::mutex LifeMutex;
    // Guards the client list and the render; held for a whole block.
    std::mutex Mutex;
    std::vector<DeviceClient*> Clients;
    bool Open = false;
    SDL_AudioDeviceID Id = 0;
    std::atomic<std::uint64_t> Frames{0};
    CaptureFile Capture;
    float Mix[DeviceBlockFrames * DeviceChannels];
    std::int16_t Out[DeviceBlockFrames * DeviceChannels];
    // The last frames of detached clients and what clients end from their render (fading out, or
    // ending by themselves), still to be played.
    float Ending[EndingFrames * DeviceChannels] = {};
    int EndingAt = 0;
    int EndingLeft = 0;
    bool VirtualClock = false;
    int ReopenCount = 0;
    // Once SDL could not open a device the process has none: SDL is not asked again (each try
    // costs time and, with ALSA, a screen of its own error lines), and later openings go on
    // without it for the first one's reason. Running silent, and a capture on a clock of its
    // own, are each said once.
    bool Absent = false;
    bool SilenceSaid = false;
    bool CapturingSaid = false;
    std::string AbsentReason;
    // Without an audio device a capture runs the mix on a clock of its own: a thread that plays the
    // blocks as they fall due in real time, as a device would pull them.
    bool OwnClock = false;
    bool OwnClockStop = false;
    std::condition_variable OwnClockSignal;
    std::thread OwnClockThread;

    // The reopening after a removal runs on its own thread: SDL reports the
    // removal on the device's thread, which cannot close its own device.
    std::mutex ReopenMutex;
    std::condition_variable ReopenSignal;
    bool ReopenWanted = false;
    bool WatcherStop = false;
    std::thread Watcher;
    std::vector<Listener> Listeners;
};

Device& TheDevice() {
    static Device& device = *new Device;
    return device;
}

// Renders one block of at most DeviceBlockFrames frames into out (16-bit stereo).
void RenderBlock(Device& device, std::int16_t* out, int frames) {
    std::fill(device.Mix, device.Mix + frames * DeviceChannels, 0.0f);
    for (DeviceClient* client : device.Clients) client->Render(device.Mix, frames);
    const int ending = std::min(frames, device.EndingLeft);
    for (int i = 0; i < ending * DeviceChannels; ++i)
        device.Mix[i] += device.Ending[device.EndingAt * DeviceChannels + i];
    device.EndingAt += ending;
    device.EndingLeft -= ending;
    for (int i = 0; i < frames * DeviceChannels; ++i) {
        const float scaled = device.Mix[i] * 32768.0f;
        // Truncation toward zero, clamped to the 16-bit range.
        int value = scaled >= 32767.0f ? 32767 : scaled <= -32768.0f ? -32768 : static_cast<int>(scaled);
        out[i] = static_cast<std::int16_t>(value);
    }
    AppendCapture(device.Capture, out, frames);
    device.Frames += static_cast<std::uint64_t>(frames);
}

void SdlCallback(void* userData, Uint8* stream, int length) {
    Device& device = *static_cast<Device*>(userData);
    std::lock_guard guard(device.Mutex);
    auto* out = reinterpret_cast<std::int16_t*>(stream);
    int frames = length / (DeviceChannels * 2);
    while (frames > 0) {
        const int block = std::min(frames, DeviceBlockFrames);
        RenderBlock(device, device.Out, block);
        std::memcpy(out, device.Out, static_cast<std::size_t>(block) * DeviceChannels * 2);
        out += block * DeviceChannels;
        frames -= block;
    }
}

SDL_AudioDeviceID OpenSdlDevice(Device& device) {
    SDL_AudioSpec wanted{};
    wanted.freq = DeviceRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = DeviceChannels;
    wanted.samples = DeviceBlockFrames;
    wanted.callback = SdlCallback;
    wanted.userdata = &device;
    SDL_AudioSpec obtained{};
    // SDL converts to whatever the hardware takes: the clients always see the device format.
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (id != 0) SDL_PauseAudioDevice(id, 0);
    return id;
}

void RunListeners(Device& device) {
    std::vector<Listener> listeners;
    {
        std::lock_guard guard(device.ReopenMutex);
        listeners = device.Listeners;
    }
    for (const Listener& listener : listeners) listener.Function(listener.Context);
}

// Closes the lost device and opens the default one in its place.
void ReopenAfterRemoval(Device& device) {
    SDL_AudioDeviceID old = 0;
    {
        std::lock_guard guard(device.Mutex);
        if (!device.Open) return;
        old = device.Id;
        device.Id = 0;
    }
    if (old != 0) SDL_CloseAudioDevice(old);
    {
        std::lock_guard guard(device.Mutex);
        if (!device.Open) return;
        if (!device.VirtualClock && !device.OwnClock) device.Id = OpenSdlDevice(device);
        ++device.ReopenCount;
    }
    RunListeners(device);
}

void WatchForRemoval(Device* device) {
    std::unique_lock lock(device->ReopenMutex);
    for (;;) {
        device->ReopenSignal.wait(lock, [device] { return device->ReopenWanted || device->WatcherStop; });
        if (device->WatcherStop) return;
        device->ReopenWanted = false;
        lock.unlock();
        ReopenAfterRemoval(*device);
        lock.lock();
    }
}

void RequestReopen(Device& device) {
    std::lock_guard guard(device.ReopenMutex);
    device.ReopenWanted = true;
    device.ReopenSignal.notify_all();
}

int SdlEventWatch(void* userData, SDL_Event* event) {
    Device& device = *static_cast<Device*>(userData);
    if (event->type == SDL_AUDIODEVICEREMOVED && event->adevice.iscapture == 0 &&
        event->adevice.which == device.Id && device.Id != 0)
        RequestReopen(device);
    return 0;
}

void RunOwnClock(Device* device) {
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t played = 0;
    std::int16_t out[DeviceBlockFrames * DeviceChannels];
    std::unique_lock lock(device->Mutex);
    while (!device->OwnClockStop) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const auto due = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * DeviceRate / 1000000);
        for (; played + DeviceBlockFrames <= due; played += DeviceBlockFrames)
            RenderBlock(*device, out, DeviceBlockFrames);
        device->OwnClockSignal.wait_for(lock, std::chrono::milliseconds(5));
    }
}

// ---- ALSA's own error lines ----

// ALSA writes its errors on the error output itself: without a sound card one opening gives a
// screen of them. Where SDL may play through ALSA, the library is opened before SDL opens it (SDL
// then shares it) and its errors go to a handler that drops them; the device's own line says why
// there is no sound.
#define ALSA_FUNCTIONS(X) X(snd_lib_error_set_handler)
struct AlsaFunctions {
    ALSA_FUNCTIONS(LOADER_TABLE_FIELD)
};
AlsaFunctions Alsa;
#define LOADER_TABLE Alsa
const Loader::EntryPoint AlsaEntries[] = {ALSA_FUNCTIONS(LOADER_TABLE_ENTRY)};
#undef LOADER_TABLE
const char* const AlsaFiles[] = {ZOLK_SONAME_ASOUND};
constinit Loader::OnDemandLibrary AlsaLibrary("ALSA", AlsaFiles, AlsaEntries);

void DropAlsaError(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsa() {
    // SDL's driver hint (or its environment variable) names the drivers SDL may try; unset, SDL
    // tries them all.
    const char* drivers = SDL_GetHint(SDL_HINT_AUDIODRIVER);
    if (drivers != nullptr && *drivers != 0 && SDL_strcasestr(drivers, "alsa") == nullptr) return;
    static std::once_flag once;
    std::call_once(once, [] {
        if (AlsaLibrary.Load()) Alsa.snd_lib_error_set_handler(DropAlsaError);
    });
}

// Opens SDL's audio device; false, with nothing left open and SDL's reason in reason, when there is
// none.
bool OpenSdlAudio(Device& device, std::string& reason) {
    SilenceAlsa();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        reason = SDL_GetError();
        return false;
    }
    device.Id = OpenSdlDevice(device);
    if (device.Id == 0) {
        reason = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    SDL_AddEventWatch(SdlEventWatch, &device);
    return true;
}

// Every sound output plays through the one device: when it cannot be opened, the program runs
// silent, or a capture records on the mix's own clock. That is said once on the error output,
// with the device's reason, however many outputs try it.
void SayNoDevice(Device& device, bool capturing) {
    bool& said = capturing ? device.CapturingSaid : device.SilenceSaid;
    if (said) return;
    said = true;
    const char* reason = device.AbsentReason.c_str();
    if (capturing)
        std::fprintf(stderr, "ZOLK_AUDIO_CAPTURE: no audio device (%s): capturing on a clock of its own\n",
                     reason);
    else
        std::fprintf(stderr, "Audio: no audio device (%s): running without sound\n", reason);
    std::fflush(stderr);
}

// Opens SDL's device unless it is known to be absent; false when there is none.
bool OpenSdlAudioOnce(Device& device) {
    if (device.Absent) return false;
    if (OpenSdlAudio(device, device.AbsentReason)) return true;
    device.Absent = true;
    return false;
}

// Starts what plays the device's blocks: nothing on the virtual clock (the tests play them), else
// SDL's device, else, with a capture, the mix's own clock; -1 when there is nothing to play them.
int StartClock(Device& device) {
    if (device.VirtualClock || OpenSdlAudioOnce(device)) return 0;
    // No device (no sound card, no sound server): a capture still records what would have played,
    // on the mix's own clock; without one the sound output fails.
    if (device.Capture.File == nullptr) {
        SayNoDevice(device, false);
        return -1;
    }
    SayNoDevice(device, true);
    device.OwnClock = true;
    device.OwnClockStop = false;
    device.OwnClockThread = std::thread(RunOwnClock, &device);
    return 0;
}

// Stops what StartClock started: once this returns no block is played but by the tests.
void StopClock(Device& device) {
    if (device.OwnClock) {
        {
            std::lock_guard guard(device.Mutex);
            device.OwnClockStop = true;
        }
        device.OwnClockSignal.notify_all();
        device.OwnClockThread.join();
        device.OwnClock = false;
    } else if (!device.VirtualClock) {
        SDL_DelEventWatch(SdlEventWatch, &device);
        if (device.Id != 0) SDL_CloseAudioDevice(device.Id);
        device.Id = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

int OpenDevice(Device& device) {
    device.Frames = 0;
    // The capture, its header written, is ready before the device runs: SDL's thread may append the
    // first block as soon as the device is opened.
    OpenCapture(device.Capture);
    if (StartClock(device) != 0) return -1;
    {
        std::lock_guard guard(device.ReopenMutex);
        device.WatcherStop = false;
        device.ReopenWanted = false;
    }
    device.Watcher = std::thread(WatchForRemoval, &device);
    device.Open = true;
    return 0;
}

// Lets the device play what is left of the clients' endings (at most a tenth of a second).
void PlayEndings(Device& device) {
    for (int waited = 0; waited < 100; ++waited) {
        {
            std::lock_guard guard(device.Mutex);
            if (device.EndingLeft == 0) return;
            if (device.VirtualClock || device.Id == 0) {
                std::int16_t out[DeviceBlockFrames * DeviceChannels];
                while (device.EndingLeft > 0)
                    RenderBlock(device, out, std::min(device.EndingLeft, DeviceBlockFrames));
                return;
            }
        }
        SDL_Delay(1);
    }
}

void CloseDevice(Device& device) {
    PlayEndings(device);
    {
        std::lock_guard guard(device.ReopenMutex);
        device.WatcherStop = true;
        device.ReopenSignal.notify_all();
    }
    if (device.Watcher.joinable()) device.Watcher.join();
    StopClock(device);
    std::lock_guard guard(device.Mutex);
    CloseCapture(device.Capture);
    device.Open = false;
    device.Frames = 0;
    device.EndingLeft = 0;
}

} // namespace

int AttachClient(DeviceClient* client) {
    Device& device = TheDevice();
    std::lock_guard life(device.LifeMutex);
    {
        std::lock_guard guard(device.Mutex);
        if (device.Open) {
            device.Clients.push_back(client);
            return 0;
        }
    }
    if (OpenDevice(device) != 0) return -1;
    std::lock_guard guard(device.Mutex);
    device.Clients.push_back(client);
    return 0;
}

namespace {

// Adds next (count frames, at most EndingFrames) to what is left of earlier endings, to be played
// from the next frame the device mixes on: falling linearly to silence over them, or as they are.
void AddEnding(Device& device, const float* next, int count, bool falling) {
    float kept[EndingFrames * DeviceChannels] = {};
    std::copy(device.Ending + device.EndingAt * DeviceChannels,
              device.Ending + (device.EndingAt + device.EndingLeft) * DeviceChannels, kept);
    bool sounding = false;
    for (int f = 0; f < count; ++f) {
        const float scale = falling ? 1.0f - static_cast<float>(f + 1) / count : 1.0f;
        for (int c = 0; c < DeviceChannels; ++c) {
            kept[f * DeviceChannels + c] += next[f * DeviceChannels + c] * scale;
            sounding = sounding || next[f * DeviceChannels + c] != 0.0f;
        }
    }
    if (sounding || device.EndingLeft > 0) {
        std::copy(std::begin(kept), std::end(kept), device.Ending);
        device.EndingLeft = std::max(device.EndingLeft, sounding ? count : 0);
        device.EndingAt = 0;
    }
}

// How a detached client's next frames are played: not at all, fading out, or as they are.
enum class DetachEnding { None, FadingOut, PlayingOut };

void Detach(DeviceClient* client, DetachEnding ending) {
    Device& device = TheDevice();
    std::lock_guard life(device.LifeMutex);
    bool last = false;
    {
        std::lock_guard guard(device.Mutex);
        auto it = std::find(device.Clients.begin(), device.Clients.end(), client);
        if (it == device.Clients.end()) return;
        if (ending != DetachEnding::None && device.Open) {
            const int count = ending == DetachEnding::FadingOut ? FadeOutFrames : EndingFrames;
            float next[EndingFrames * DeviceChannels] = {};
            client->Render(next, count);
            AddEnding(device, next, count, ending == DetachEnding::FadingOut);
        }
        device.Clients.erase(it);
        last = device.Clients.empty() && device.Open;
    }
    if (last) CloseDevice(device);
}

} // namespace

void DetachClient(DeviceClient* client) {
    Detach(client, DetachEnding::None);
}

void DetachClientFadingOut(DeviceClient* client) {
    Detach(client, DetachEnding::FadingOut);
}

void DetachClientPlayingOut(DeviceClient* client) {
    Detach(client, DetachEnding::PlayingOut);
}

void FadeOutFromRender(const float* next) {
    // The device's lock is held by the render that calls the client.
    Device& device = TheDevice();
    if (device.Open) AddEnding(device, next, FadeOutFrames, true);
}

void ReleaseThread() {
    SDL_TLSCleanup();
}

std::uint64_t FramesPlayed() {
    return TheDevice().Frames.load();
}

void AddDeviceChangeListener(DeviceChangeListener listener, void* context) {
    Device& device = TheDevice();
    std::lock_guard guard(device.ReopenMutex);
    device.Listeners.push_back({listener, context});
}

// ---- Test hooks ----

void Testing::SetVirtualClock(bool on) {
    Device& device = TheDevice();
    std::lock_guard life(device.LifeMutex);
    {
        std::lock_guard guard(device.Mutex);
        if (!device.Open || device.VirtualClock == on) {
            device.VirtualClock = on;
            return;
        }
    }
    // The device is held open (by a library that stays started for the process): it goes on with
    // its clients and what they have left to play, on the clock asked for.
    if (on) {
        StopClock(device);
        std::lock_guard guard(device.Mutex);
        device.VirtualClock = true;
    } else {
        {
            std::lock_guard guard(device.Mutex);
            device.VirtualClock = false;
        }
        StartClock(device);
    }
}

void Testing::SetCaptureMadeHook(void (*hook)()) {
    Device& device = TheDevice();
    std::lock_guard life(device.LifeMutex);
    CaptureMadeHook = hook;
}

bool Testing::VirtualClock() {
    return TheDevice().VirtualClock;
}

void Testing::AdvanceFrames(int frames) {
    Device& device = TheDevice();
    std::int16_t out[DeviceBlockFrames * DeviceChannels];
    while (frames > 0) {
        const int block = std::min(frames, DeviceBlockFrames);
        {
            std::lock_guard guard(device.Mutex);
            if (!device.Open || !device.VirtualClock) return;
            RenderBlock(device, out, block);
        }
        frames -= block;
    }
}

void Testing::SimulateDeviceRemoval() {
    Device& device = TheDevice();
    {
        std::lock_guard guard(device.Mutex);
        if (!device.Open) return;
    }
    ReopenAfterRemoval(device);
}

bool Testing::DeviceOpen() {
    Device& device = TheDevice();
    std::lock_guard guard(device.Mutex);
    return device.Open;
}

int Testing::ClientCount() {
    Device& device = TheDevice();
    std::lock_guard guard(device.Mutex);
    return static_cast<int>(device.Clients.size());
}

void Testing::ForgetAbsentDevice() {
    Device& device = TheDevice();
    std::lock_guard life(device.LifeMutex);
    device.Absent = false;
    device.SilenceSaid = false;
    device.CapturingSaid = false;
    device.AbsentReason.clear();
}

int Testing::DeviceReopenCount() {
    Device& device = TheDevice();
    std::lock_guard guard(device.Mutex);
    return device.ReopenCount;
}

} // namespace Audio
