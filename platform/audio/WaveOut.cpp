// The waveOut stand-in (see the header): the written blocks form a queue that
// the audio device plays; a block played to its end is marked done and
// reported through the callback.
#include "platform/audio/WaveOut.h"

#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioSamples.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

namespace Win32 {

// Plays queued PCM blocks by adding them into the audio device's mix. waveOutOpen checks the
// format and attaches the device object as a client, waveOutWrite appends prepared headers to
// Queue, and Render takes frames from the front one. Queue, HeadOffset and the header flags are
// changed under Mutex, while callbacks run after it is released. A header is prepared, written,
// then finished by Render or waveOutReset, and the queue must be empty before waveOutClose
// succeeds.
struct WaveOutDevice final : Audio::DeviceClient {
    std::mutex Mutex;
    WAVEFORMATEX Format{};
    int SampleBytesEach = 0;
    WaveOutCallback Callback = nullptr;
    DWORD_PTR Instance = 0;
    std::deque<WAVEHDR*> Queue;
    DWORD HeadOffset = 0; // bytes of the first queued block already played

    // Call this without holding Mutex: a callback that writes a block locks it again, and
    // std::mutex is not recursive. The header is null for the open and close messages.
    void Report(UINT message, WAVEHDR* header) {
        if (Callback != nullptr) Callback(this, message, Instance, reinterpret_cast<DWORD_PTR>(header), 0);
    }

    void Render(float* mix, int frames) override {
        std::vector<WAVEHDR*> done;
        {
            std::lock_guard guard(Mutex);
            int frame = 0;
            while (frame < frames && !Queue.empty()) {
                WAVEHDR* head = Queue.front();
                // A trailing partial frame is never read: 10 bytes at a block align of 4 give 8
                // usable bytes, so two frames.
                const DWORD usable = head->dwBufferLength - head->dwBufferLength % Format.nBlockAlign;
                while (frame < frames && HeadOffset < usable) {
                    float left, right;
                    Audio::ReadFrameStereo(reinterpret_cast<const unsigned char*>(head->lpData) + HeadOffset,
                                           Format, SampleBytesEach, &left, &right);
                    mix[frame * 2] += left;
                    mix[frame * 2 + 1] += right;
                    HeadOffset += Format.nBlockAlign;
                    ++frame;
                }
                // Checked even when the mix has just filled up, so a block ending exactly there is
                // finished in this call. A block with no whole frame has 0 usable bytes and
                // finishes at once without sound.
                if (HeadOffset >= usable) {
                    Queue.pop_front();
                    HeadOffset = 0;
                    head->dwFlags = (head->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
                    done.push_back(head);
                }
            }
        }
        // The callback may write the block again.
        for (WAVEHDR* header : done) Report(WOM_DONE, header);
    }
};

namespace {

bool ValidHeader(HWAVEOUT device, WAVEHDR* header, UINT size) {
    return device != nullptr && header != nullptr && size >= sizeof(WAVEHDR);
}

} // namespace

MMRESULT waveOutOpen(HWAVEOUT* device, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags) {
    if (device == nullptr || format == nullptr) return MMSYSERR_INVALPARAM;
    *device = nullptr;
    if (deviceId != WAVE_MAPPER && deviceId != 0) return MMSYSERR_BADDEVICEID;
    if ((flags & 0x00070000) != CALLBACK_FUNCTION && (flags & 0x00070000) != 0) return MMSYSERR_INVALFLAG;
    const int bytes = Audio::SampleBytes(*format);
    // The block align must match exactly, for example 2 channels of 2 bytes give 4. This also
    // keeps it above zero, which Render needs for its remainder and its stepping.
    if (format->wFormatTag != WAVE_FORMAT_PCM || (bytes != 1 && bytes != 2) || format->nChannels < 1 ||
        format->nChannels > 2 || format->nBlockAlign != format->nChannels * bytes ||
        format->nSamplesPerSec != static_cast<DWORD>(Audio::DeviceRate))
        return WAVERR_BADFORMAT;
    auto* made = new (std::nothrow) WaveOutDevice;
    if (made == nullptr) return MMSYSERR_NOMEM;
    made->Format = *format;
    made->SampleBytesEach = bytes;
    if ((flags & 0x00070000) == CALLBACK_FUNCTION)
        made->Callback = reinterpret_cast<WaveOutCallback>(callback);
    made->Instance = instance;
    // Every field is set before attaching, because from here the device may call Render.
    if (Audio::AttachClient(made) != 0) {
        delete made;
        return MMSYSERR_NODRIVER;
    }
    *device = made;
    made->Report(WOM_OPEN, nullptr);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT device) {
    if (device == nullptr) return MMSYSERR_INVALHANDLE;
    {
        std::lock_guard guard(device->Mutex);
        if (!device->Queue.empty()) return WAVERR_STILLPLAYING;
    }
    Audio::DetachClient(device);
    // Reported after detaching but before the delete, so the handle still points to a live object
    // during the callback.
    device->Report(WOM_CLOSE, nullptr);
    delete device;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, UINT size) {
    if (!ValidHeader(device, header, size) || header->lpData == nullptr) return MMSYSERR_INVALPARAM;
    std::lock_guard guard(device->Mutex);
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, UINT size) {
    if (!ValidHeader(device, header, size)) return MMSYSERR_INVALPARAM;
    std::lock_guard guard(device->Mutex);
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, UINT size) {
    if (!ValidHeader(device, header, size)) return MMSYSERR_INVALPARAM;
    std::lock_guard guard(device->Mutex);
    if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    // WHDR_PREPARED stays set, so a finished block can be written again without preparing it anew.
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    // Only the pointer is queued: the header and its data must stay valid until the block is done.
    device->Queue.push_back(header);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT device) {
    if (device == nullptr) return MMSYSERR_INVALHANDLE;
    std::vector<WAVEHDR*> done;
    {
        std::lock_guard guard(device->Mutex);
        for (WAVEHDR* header : device->Queue) {
            header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
            done.push_back(header);
        }
        device->Queue.clear();
        // Otherwise the next block written would start partway in, where the dropped one had
        // stopped.
        device->HeadOffset = 0;
    }
    // These callbacks run on the caller's thread, in queue order, and may already write new
    // blocks.
    for (WAVEHDR* header : done) device->Report(WOM_DONE, header);
    return MMSYSERR_NOERROR;
}

} // namespace Win32
