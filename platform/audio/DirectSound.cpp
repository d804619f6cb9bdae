// The DirectSound stand-in (see the header). Each playing secondary buffer is
// read at its frequency (linear interpolation when it differs from the device
// rate) with DirectSound's attenuation law: the volume attenuates both sides,
// a positive pan the left side and a negative pan the right side, each by
// hundredths of a decibel; -10,000 is silence. A buffer stopped while playing
// fades out what it would play next over the device's next 10 ms, from where it
// stopped (its position stays there); an object released while its buffers play
// lets the device fade them out so.
#include "platform/audio/DirectSound.h"

#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioSamples.h"
#include "platform/audio/OutputFormats.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace Win32 {

const GUID CLSID_DirectSound{0x47D4D946, 0x62E8, 0x11CF, {0x93, 0xBC, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID IID_IDirectSound{0x279AFA83, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};

namespace {

const GUID IID_IUnknownDirectSound{
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID IID_IDirectSoundBuffer{
    0x279AFA85, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
const GUID SecondaryDeviceGuid{0x5A4F4C4B, 0x4453, 0x4E44, {0x53, 0x44, 0x4C, 0x32, 0x41, 0x55, 0x44, 0x30}};

// The write cursor runs this far ahead of the play cursor while a buffer plays.
constexpr DWORD WriteLeadFrames = Audio::DeviceRate / 100;

class SoundObject;

// Amplitude of an attenuation in hundredths of a decibel (-10,000 and below: silence).
float Attenuation(LONG hundredths) {
    if (hundredths <= DSBVOLUME_MIN) return 0.0f;
    return static_cast<float>(std::pow(10.0, hundredths / 2000.0));
}

class SoundBuffer final : public IDirectSoundBuffer {
public:
    SoundBuffer(SoundObject* owner, bool primary, DWORD flags)
        : Owner(owner), Primary(primary), Flags(flags) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (!IsEqualGUID(iid, IID_IDirectSoundBuffer) && !IsEqualGUID(iid, IID_IUnknownDirectSound)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *object = static_cast<IDirectSoundBuffer*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return ++References; }
    ULONG Release() override;

    HRESULT GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) override;
    HRESULT GetFrequency(DWORD* frequency) override;
    HRESULT GetStatus(DWORD* status) override;
    HRESULT Lock(DWORD offset, DWORD bytes, void** pointer1, DWORD* length1, void** pointer2, DWORD* length2,
                 DWORD flags) override;
    HRESULT Play(DWORD, DWORD, DWORD flags) override;
    HRESULT SetCurrentPosition(DWORD position) override;
    HRESULT SetFormat(const WAVEFORMATEX* format) override;
    HRESULT SetVolume(LONG volume) override;
    HRESULT SetPan(LONG pan) override;
    HRESULT SetFrequency(DWORD frequency) override;
    HRESULT Stop() override;
    HRESULT Unlock(void*, DWORD, void*, DWORD) override { return Primary ? DSERR_INVALIDCALL : DS_OK; }

    // Where a buffer reads: its frame, the position inside that frame, and whether it plays on.
    struct Cursor {
        DWORD Frame;
        double Fraction;
        bool Playing;
    };
    // Adds frames device frames into mix (the owner's lock is held).
    void Mix(float* mix, int frames);
    // Adds frames device frames read from the cursor into mix, moving the cursor on.
    void MixFrom(Cursor& cursor, float* mix, int frames) const;
    // Stops the buffer; playing, it keeps what it would play next as its fade-out (the owner's
    // lock is held).
    void StopFadingOut();

    SoundObject* Owner; // null once the object was released
    bool Primary;
    DWORD Flags;
    WAVEFORMATEX Format{};
    int SampleBytesEach = 0;
    std::vector<unsigned char> Data;
    DWORD LengthFrames = 0;
    bool Playing = false;
    bool Looping = false;
    DWORD PositionFrame = 0;
    double Fraction = 0.0;
    DWORD Frequency = 0; // 0: the format's rate
    LONG Volume = 0;
    LONG Pan = 0;
    // After a stop while playing, the FadeOutFrames device frames the buffer would have played
    // next, which the owner's next render fades out; empty otherwise.
    std::vector<float> StopFade;

private:
    ~SoundBuffer() = default;
    std::atomic<ULONG> References{1};
};

class SoundObject final : public IDirectSound, public Audio::DeviceClient {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (!IsEqualGUID(iid, IID_IDirectSound) && !IsEqualGUID(iid, IID_IUnknownDirectSound)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *object = static_cast<IDirectSound*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return ++References; }
    ULONG Release() override {
        const ULONG left = --References;
        if (left == 0) {
            if (Attached) Audio::DetachClientFadingOut(this);
            std::lock_guard guard(Mutex);
            for (SoundBuffer* buffer : Buffers) buffer->Owner = nullptr;
            Buffers.clear();
            delete this;
        }
        return left;
    }

    HRESULT CreateSoundBuffer(const DSBUFFERDESC* description, IDirectSoundBuffer** buffer,
                              IUnknown* outer) override {
        if (buffer == nullptr || description == nullptr || outer != nullptr) return DSERR_INVALIDPARAM;
        *buffer = nullptr;
        if (!Attached) return DSERR_UNINITIALIZED;
        if (description->dwSize != sizeof(DSBUFFERDESC) && description->dwSize != 36)
            return DSERR_INVALIDPARAM;
        const bool primary = (description->dwFlags & DSBCAPS_PRIMARYBUFFER) != 0;
        auto* made = new (std::nothrow) SoundBuffer(this, primary, description->dwFlags);
        if (made == nullptr) return E_OUTOFMEMORY;
        if (!primary) {
            const WAVEFORMATEX* format = description->lpwfxFormat;
            const DWORD bytes = description->dwBufferBytes;
            if (format == nullptr ||
                Audio::OutputFormatRefusal(*format, {DSBFREQUENCY_MIN, DSBFREQUENCY_MAX}) != nullptr ||
                bytes < DSBSIZE_MIN || bytes > DSBSIZE_MAX || bytes < format->nBlockAlign) {
                made->Release();
                return DSERR_INVALIDPARAM;
            }
            made->Format = *format;
            made->SampleBytesEach = Audio::SampleBytes(*format);
            made->LengthFrames = bytes / format->nBlockAlign;
            try {
                made->Data.assign(bytes, 0);
            } catch (const std::bad_alloc&) {
                made->Release();
                return E_OUTOFMEMORY;
            }
        }
        std::lock_guard guard(Mutex);
        Buffers.push_back(made);
        *buffer = made;
        return DS_OK;
    }

    HRESULT GetCaps(DSCAPS* caps) override {
        if (caps == nullptr || caps->dwSize != sizeof(DSCAPS)) return DSERR_INVALIDPARAM;
        if (!Attached) return DSERR_UNINITIALIZED;
        caps->dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT |
                        DSCAPS_SECONDARYMONO | DSCAPS_SECONDARYSTEREO | DSCAPS_SECONDARY8BIT |
                        DSCAPS_SECONDARY16BIT;
        caps->dwMinSecondarySampleRate = DSBFREQUENCY_MIN;
        caps->dwMaxSecondarySampleRate = DSBFREQUENCY_MAX;
        caps->dwTotalHwMemBytes = 0;
        caps->dwFreeHwMemBytes = 0;
        return DS_OK;
    }

    HRESULT SetCooperativeLevel(HWND, DWORD level) override {
        if (!Attached) return DSERR_UNINITIALIZED;
        return level >= 1 && level <= 3 ? DS_OK : DSERR_INVALIDPARAM;
    }

    HRESULT Initialize(const GUID* device) override {
        if (Attached) return DSERR_INVALIDCALL;
        if (device != nullptr && !IsEqualGUID(*device, SecondaryDeviceGuid)) return DSERR_NODRIVER;
        if (Audio::AttachClient(this) != 0) return DSERR_NODRIVER;
        Attached = true;
        return DS_OK;
    }

    void Render(float* mix, int frames) override {
        std::lock_guard guard(Mutex);
        for (SoundBuffer* buffer : Buffers) {
            if (!buffer->Primary && buffer->Playing) buffer->Mix(mix, frames);
            TakeStopFade(buffer->StopFade);
        }
        TakeStopFade(ReleasedStopFade);
        if (!StopFading) return;
        Audio::FadeOutFromRender(StopFades);
        std::fill(std::begin(StopFades), std::end(StopFades), 0.0f);
        StopFading = false;
    }

    void Forget(SoundBuffer* buffer) {
        std::lock_guard guard(Mutex);
        // A buffer released while playing or after its stop fades out.
        buffer->StopFadingOut();
        if (!buffer->StopFade.empty()) {
            ReleasedStopFade.resize(buffer->StopFade.size(), 0.0f);
            for (std::size_t i = 0; i < buffer->StopFade.size(); ++i)
                ReleasedStopFade[i] += buffer->StopFade[i];
        }
        std::erase(Buffers, buffer);
    }

    std::mutex Mutex;

private:
    ~SoundObject() = default;
    // Adds a stopped buffer's fade-out to the render's and empties it.
    void TakeStopFade(std::vector<float>& fade) {
        if (fade.empty()) return;
        for (std::size_t i = 0; i < fade.size(); ++i) StopFades[i] += fade[i];
        fade.clear();
        StopFading = true;
    }

    std::atomic<ULONG> References{1};
    bool Attached = false;
    std::vector<SoundBuffer*> Buffers;
    // The fade-outs of buffers released since their stop, and the sum a render hands the device.
    std::vector<float> ReleasedStopFade;
    float StopFades[Audio::FadeOutFrames * 2] = {};
    bool StopFading = false;
};

ULONG SoundBuffer::Release() {
    const ULONG left = --References;
    if (left == 0) {
        if (Owner != nullptr) Owner->Forget(this);
        delete this;
    }
    return left;
}

// Runs fn under the owner's lock, or fails when the object is gone.
template <typename Fn> HRESULT Locked(SoundBuffer* buffer, Fn fn) {
    if (buffer->Owner == nullptr) return DSERR_UNINITIALIZED;
    std::lock_guard guard(buffer->Owner->Mutex);
    return fn();
}

HRESULT SoundBuffer::GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) {
    if (Primary) return DSERR_INVALIDCALL;
    return Locked(this, [&] {
        const DWORD play = PositionFrame * Format.nBlockAlign;
        const DWORD lead = Playing ? std::min(WriteLeadFrames, LengthFrames - 1) : 0;
        if (playCursor != nullptr) *playCursor = play;
        if (writeCursor != nullptr)
            *writeCursor = Playing ? ((PositionFrame + lead) % LengthFrames) * Format.nBlockAlign : play;
        return DS_OK;
    });
}

HRESULT SoundBuffer::GetFrequency(DWORD* frequency) {
    if (frequency == nullptr) return DSERR_INVALIDPARAM;
    if (Primary || !(Flags & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
    return Locked(this, [&] {
        *frequency = Frequency != 0 ? Frequency : Format.nSamplesPerSec;
        return DS_OK;
    });
}

HRESULT SoundBuffer::GetStatus(DWORD* status) {
    if (status == nullptr) return DSERR_INVALIDPARAM;
    return Locked(this, [&] {
        *status = (Playing ? DSBSTATUS_PLAYING : 0) | (Playing && Looping ? DSBSTATUS_LOOPING : 0);
        return DS_OK;
    });
}

HRESULT SoundBuffer::Lock(DWORD offset, DWORD bytes, void** pointer1, DWORD* length1, void** pointer2,
                          DWORD* length2, DWORD flags) {
    if (Primary) return DSERR_INVALIDCALL;
    const DWORD size = static_cast<DWORD>(Data.size());
    if (pointer1 == nullptr || length1 == nullptr || flags != 0 || offset >= size || bytes == 0 ||
        bytes > size)
        return DSERR_INVALIDPARAM;
    const DWORD first = std::min(bytes, size - offset);
    *pointer1 = Data.data() + offset;
    *length1 = first;
    if (first < bytes) {
        if (pointer2 == nullptr || length2 == nullptr) return DSERR_INVALIDPARAM;
        *pointer2 = Data.data();
        *length2 = bytes - first;
    } else {
        if (pointer2 != nullptr) *pointer2 = nullptr;
        if (length2 != nullptr) *length2 = 0;
    }
    return DS_OK;
}

HRESULT SoundBuffer::Play(DWORD, DWORD, DWORD flags) {
    return Locked(this, [&] {
        if (Primary) return DS_OK;
        // Played again before its fade-out was heard: it plays on instead.
        StopFade.clear();
        Playing = true;
        Looping = (flags & DSBPLAY_LOOPING) != 0;
        return DS_OK;
    });
}

HRESULT SoundBuffer::SetCurrentPosition(DWORD position) {
    if (Primary) return DSERR_INVALIDCALL;
    if (position >= Data.size()) return DSERR_INVALIDPARAM;
    return Locked(this, [&] {
        PositionFrame = position / Format.nBlockAlign;
        Fraction = 0.0;
        return DS_OK;
    });
}

HRESULT SoundBuffer::SetFormat(const WAVEFORMATEX* format) {
    if (!Primary) return DSERR_INVALIDCALL;
    if (format == nullptr || format->wFormatTag != WAVE_FORMAT_PCM) return DSERR_INVALIDPARAM;
    return Locked(this, [&] {
        Format = *format;
        return DS_OK;
    });
}

HRESULT SoundBuffer::SetVolume(LONG volume) {
    if (!(Flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    return Locked(this, [&] {
        Volume = volume;
        return DS_OK;
    });
}

HRESULT SoundBuffer::SetPan(LONG pan) {
    if (!(Flags & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
    if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
    return Locked(this, [&] {
        Pan = pan;
        return DS_OK;
    });
}

HRESULT SoundBuffer::SetFrequency(DWORD frequency) {
    if (Primary || !(Flags & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
    if (frequency != DSBFREQUENCY_ORIGINAL && (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX))
        return DSERR_INVALIDPARAM;
    return Locked(this, [&] {
        Frequency = frequency;
        return DS_OK;
    });
}

HRESULT SoundBuffer::Stop() {
    return Locked(this, [&] {
        StopFadingOut();
        return DS_OK;
    });
}

void SoundBuffer::StopFadingOut() {
    if (Playing && !Primary) {
        Cursor next{PositionFrame, Fraction, true};
        StopFade.assign(static_cast<std::size_t>(Audio::FadeOutFrames) * 2, 0.0f);
        MixFrom(next, StopFade.data(), Audio::FadeOutFrames);
    }
    Playing = false;
}

void SoundBuffer::Mix(float* mix, int frames) {
    Cursor cursor{PositionFrame, Fraction, Playing};
    MixFrom(cursor, mix, frames);
    PositionFrame = cursor.Frame;
    Fraction = cursor.Fraction;
    Playing = cursor.Playing;
}

void SoundBuffer::MixFrom(Cursor& cursor, float* mix, int frames) const {
    const float left = Attenuation(Volume + (Pan > 0 ? -Pan : 0));
    const float right = Attenuation(Volume + (Pan < 0 ? Pan : 0));
    const DWORD rate = Frequency != 0 ? Frequency : Format.nSamplesPerSec;
    const double step = static_cast<double>(rate) / Audio::DeviceRate;
    const unsigned char* data = Data.data();
    const DWORD align = Format.nBlockAlign;
    auto frameAt = [&](DWORD index, float* l, float* r) {
        Audio::ReadFrameStereo(data + static_cast<std::size_t>(index) * align, Format, SampleBytesEach, l, r);
    };
    if (cursor.Frame >= LengthFrames) {
        // Played again from its end: nothing is left to play.
        if (!Looping) {
            cursor.Playing = false;
            return;
        }
        cursor.Frame = 0;
    }
    for (int i = 0; i < frames; ++i) {
        float l0, r0;
        frameAt(cursor.Frame, &l0, &r0);
        if (cursor.Fraction != 0.0) {
            // The neighbour: the first frame after the end of a looping buffer, else silence.
            float l1 = 0.0f, r1 = 0.0f;
            if (cursor.Frame + 1 < LengthFrames)
                frameAt(cursor.Frame + 1, &l1, &r1);
            else if (Looping)
                frameAt(0, &l1, &r1);
            l0 = static_cast<float>(l0 + (l1 - l0) * cursor.Fraction);
            r0 = static_cast<float>(r0 + (r1 - r0) * cursor.Fraction);
        }
        mix[i * 2] += l0 * left;
        mix[i * 2 + 1] += r0 * right;
        cursor.Fraction += step;
        const DWORD whole = static_cast<DWORD>(cursor.Fraction);
        cursor.Fraction -= whole;
        cursor.Frame += whole;
        if (cursor.Frame >= LengthFrames) {
            if (!Looping) {
                // A buffer that plays once stops with its cursor at its end.
                cursor.Playing = false;
                cursor.Frame = LengthFrames;
                cursor.Fraction = 0.0;
                return;
            }
            cursor.Frame %= LengthFrames;
        }
    }
}

} // namespace

HRESULT CreateDirectSoundObject(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    auto* made = new (std::nothrow) SoundObject;
    if (made == nullptr) return E_OUTOFMEMORY;
    const HRESULT result = made->QueryInterface(iid, object);
    made->Release();
    return result;
}

HRESULT DirectSoundEnumerateW(LPDSENUMCALLBACKW callback, void* context) {
    if (callback == nullptr) return DSERR_INVALIDPARAM;
    if (!callback(nullptr, u"Primary Sound Driver", u"", context)) return DS_OK;
    GUID device = SecondaryDeviceGuid;
    callback(&device, u"SDL audio output", u"sdl", context);
    return DS_OK;
}

} // namespace Win32
