// The platform operations behind the sound buffer slots: an XAudio2 source
// voice fed from the slot's shared PCM by its voice callback, or a DirectSound
// secondary buffer that holds the PCM itself. Each branches on the output the
// start-up opened (XAudio2 while it was wanted and opened, else DirectSound).
#include "VaSoundWin.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace VaVor {

namespace {

// Tests the request flag, not the slot, so the flag has to keep one value for as long as a slot
// holds a platform object: a change in between would send that object to the wrong API's calls.
bool UsesXAudio2() {
    return SoundOutputRequest.xaudio2Wanted != 0;
}

// The object pointer is untyped, and this cast is right only while UsesXAudio2 is true; Buffer
// below is its DirectSound twin. A null object stays null, so callers test platformObject before
// they use the result.
Win32::IXAudio2SourceVoice* Voice(SOUND_BUFFER_SLOT* slot) {
    return static_cast<Win32::IXAudio2SourceVoice*>(slot->platformObject);
}

Win32::IDirectSoundBuffer* Buffer(SOUND_BUFFER_SLOT* slot) {
    return static_cast<Win32::IDirectSoundBuffer*>(slot->platformObject);
}

// Copies the samples of one unlocked region into the stereo mirror, each twice.
void RefreshMirror(SOUND_BUFFER_SLOT* slot, const void* region, std::uint32_t length) {
    // Works only for slots that have a mirror, and takes one sample as one frame. With 16-bit data
    // and a region of 8 bytes that starts 100 bytes into Data, first is 50, the write starts at
    // mirror byte 200, and 4 samples become 16 bytes.
    SHARED_PCM_DATA* pcm = slot->pcm;
    if (region == nullptr || length == 0 || pcm == nullptr || pcm->Mirror == nullptr) return;
    const std::uint32_t sampleBytes = slot->format.wBitsPerSample / 8;
    if (sampleBytes == 0) return;
    const auto* source = static_cast<const unsigned char*>(region);
    // An address outside the slot's own PCM gives no usable sample index, so such a region is
    // ignored.
    if (source < pcm->Data || source >= pcm->Data + pcm->ByteSize) return;
    const std::size_t first = static_cast<std::size_t>(source - pcm->Data) / sampleBytes;
    // Clipped to the samples left after first, so a length that runs past the end of the PCM
    // cannot write past the mirror.
    const std::size_t count =
        std::min<std::size_t>(length / sampleBytes, pcm->ByteSize / sampleBytes - first);
    unsigned char* mirror = pcm->Mirror + first * 2 * sampleBytes;
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(mirror, source, sampleBytes);
        std::memcpy(mirror + sampleBytes, source, sampleBytes);
        mirror += 2 * sampleBytes;
        source += sampleBytes;
    }
}

// Gives the slot its PCM, callback and voice. With a source, the format comes from that slot and
// its PCM is shared, not copied, so a write through one slot is heard through the other as well.
int CreateVoice(SOUND_BUFFER_SLOT* slot, std::uint32_t byteSize, const Win32::WAVEFORMATEX* format,
                SOUND_BUFFER_SLOT* source) {
    Win32::WAVEFORMATEX slotFormat = source != nullptr ? source->format : *format;
    if (source != nullptr)
        byteSize = source->format.nBlockAlign * static_cast<std::uint32_t>(source->lengthFrames);
    // Mono data plays through a stereo voice from the mirror.
    Win32::WAVEFORMATEX voiceFormat = slotFormat;
    const bool mirrored = slotFormat.nChannels == 1;
    if (mirrored) {
        voiceFormat.nChannels = 2;
        // The derived fields must agree with the new channel count or XAudio2 refuses the format.
        // For 16-bit mono at 44100 Hz the frame becomes 16 * 2 / 8 = 4 bytes, and the rate 4 *
        // 44100 = 176400 bytes a second.
        voiceFormat.nBlockAlign = static_cast<Win32::WORD>(slotFormat.wBitsPerSample * 2 / 8);
        voiceFormat.nAvgBytesPerSec = voiceFormat.nBlockAlign * voiceFormat.nSamplesPerSec;
    }
    voiceFormat.cbSize = 0;
    slot->voiceChannels = voiceFormat.nChannels;
    slot->pcm = source != nullptr ? RetainSharedPcm(source->pcm) : AllocSharedPcm(byteSize, mirrored ? 1 : 0);
    if (slot->pcm == nullptr) return -1;
    auto* callback = new (std::nothrow) SOUNDBUFFER_CALLBACK(slot);
    if (callback == nullptr) return -1;
    Win32::IXAudio2SourceVoice* voice = nullptr;
    Win32::HRESULT result = Win32::E_FAIL;
    // The 2.7 and 2.8 interfaces lay out their methods differently, so the object must be cast to
    // the version that opened. The 2.0f is the highest frequency ratio the voice will accept
    // later.
    if (SoundOutputState.xaudio2Version == 7)
        result = static_cast<Win32::IXAudio2_7*>(SoundOutputState.outputObject)
                     ->CreateSourceVoice(&voice, &voiceFormat, 0, 2.0f, callback, nullptr, nullptr);
    else if (SoundOutputState.outputObject != nullptr)
        result = static_cast<Win32::IXAudio2*>(SoundOutputState.outputObject)
                     ->CreateSourceVoice(&voice, &voiceFormat, 0, 2.0f, callback, nullptr, nullptr);
    if (Win32::FAILED(result) || voice == nullptr) {
        if (voice != nullptr) voice->DestroyVoice();
        delete callback;
        return -1;
    }
    // Both are stored only once the voice exists; from here on PlatformBufferRelease has to free
    // them.
    slot->platformObject = voice;
    slot->callback = callback;
    return 0;
}

// With a source, format and size come from that slot and the byteSize argument is ignored: 1000
// frames of 4 bytes give a buffer of 4000 bytes. The new buffer has its own memory.
int CreateSecondaryBuffer(SOUND_BUFFER_SLOT* slot, std::uint32_t byteSize, const Win32::WAVEFORMATEX* format,
                          SOUND_BUFFER_SLOT* source) {
    auto* sound = static_cast<Win32::IDirectSound*>(SoundOutputState.outputObject);
    if (sound == nullptr) return -1;
    Win32::WAVEFORMATEX bufferFormat = source != nullptr ? source->format : *format;
    if (source != nullptr)
        byteSize = source->format.nBlockAlign * static_cast<std::uint32_t>(source->lengthFrames);
    Win32::DSBUFFERDESC description{};
    description.dwSize = sizeof description;
    description.dwFlags = Win32::DSBCAPS_STATIC | Win32::DSBCAPS_CTRLFREQUENCY | Win32::DSBCAPS_CTRLPAN |
                          Win32::DSBCAPS_CTRLVOLUME | Win32::DSBCAPS_GLOBALFOCUS |
                          Win32::DSBCAPS_GETCURRENTPOSITION2;
    description.dwBufferBytes = byteSize;
    description.lpwfxFormat = &bufferFormat;
    Win32::IDirectSoundBuffer* buffer = nullptr;
    if (Win32::FAILED(sound->CreateSoundBuffer(&description, &buffer, nullptr))) {
        // Second try with fewer demands on the driver. A buffer made this way has no frequency
        // control, so PlatformBufferSetFrequency returns -1 for it, and without global focus it
        // falls silent when the program loses the focus.
        description.dwFlags = Win32::DSBCAPS_STATIC | Win32::DSBCAPS_CTRLPAN | Win32::DSBCAPS_CTRLVOLUME;
        buffer = nullptr;
        if (Win32::FAILED(sound->CreateSoundBuffer(&description, &buffer, nullptr))) return -1;
    }
    slot->platformObject = buffer;
    slot->callback = nullptr;
    return 0;
}

} // namespace

// ---- The voice callback ----

void SOUNDBUFFER_CALLBACK::OnVoiceProcessingPassStart(Win32::UINT32 bytesRequired) {
    // XAudio2 calls this on its own thread before each processing pass, so it must not block. It
    // queues pieces until the bytes asked for are covered, carrying on from submitFrame.
    SOUND_BUFFER_SLOT* slot = Slot;
    SHARED_PCM_DATA* pcm = slot->pcm;
    if (pcm == nullptr) return;
    // A piece is a sixtieth of a second: 735 frames at 44100 Hz, or 2940 bytes of 16-bit stereo.
    const int piece = static_cast<int>(slot->format.nSamplesPerSec / 60);
    const unsigned char* source = pcm->Mirror != nullptr ? pcm->Mirror : pcm->Data;
    // Counts the voice's channels, not the slot's, so that the step matches the mirror: 16-bit
    // mono data advances 4 bytes per frame there.
    const Win32::UINT32 frameBytes = slot->format.wBitsPerSample * slot->voiceChannels / 8;
    const int length = slot->lengthFrames;
    int position = slot->submitFrame;
    Win32::UINT32 submitted = 0;
    while (submitted < bytesRequired) {
        if (position >= length) {
            if (slot->loop == 0) {
                SndBufStop(slot, 0);
                break;
            }
            position = 0;
        }
        // A looping slot without data has nothing to submit: the loop must not spin.
        if (length <= 0 || frameBytes == 0) break;
        int frames = std::min(piece, length - position);
        Win32::UINT32 bytes = static_cast<Win32::UINT32>(frames) * frameBytes;
        // Trims a piece larger than the whole request to full frames: 2940 bytes against a request
        // for 1764 become 441 frames. The test uses the full request, not the rest of it, so a
        // later piece may overshoot: a request for 4000 bytes gets two pieces, 5880 bytes.
        if (bytes > bytesRequired) {
            frames = static_cast<int>(bytesRequired / frameBytes);
            bytes = static_cast<Win32::UINT32>(frames) * frameBytes;
        }
        // Zero frames come from a request smaller than one frame or a sample rate below 60;
        // without this exit the loop would never end.
        if (frames <= 0) break;
        Win32::XAUDIO2_BUFFER buffer{};
        buffer.AudioBytes = bytes;
        // XAudio2 does not copy the samples, so the PCM must stay allocated while a piece is
        // queued.
        buffer.pAudioData = source + static_cast<std::size_t>(position) * frameBytes;
        buffer.pContext = slot;
        // A refused piece leaves position where it was, so the next pass offers the same frames
        // again.
        if (Win32::FAILED(Voice(slot)->SubmitSourceBuffer(&buffer, nullptr))) break;
        submitted += bytes;
        position += frames;
    }
    slot->submitFrame = position;
}

void SOUNDBUFFER_CALLBACK::OnBufferEnd(void* context) {
    // The context is the slot stored with each piece. The play position moves only here, in steps,
    // and takes over the submit position as it stands when a piece ends.
    auto* slot = static_cast<SOUND_BUFFER_SLOT*>(context);
    slot->playFrame = slot->submitFrame.load();
}

// ---- Platform operations ----

int PlatformBufferCreate(SOUND_BUFFER_SLOT* slot, std::uint32_t byteSize, const Win32::WAVEFORMATEX* format,
                         SOUND_BUFFER_SLOT* source, int) {
    // Cleared before the first possible failure, so that a release after a failed create finds
    // nothing to destroy.
    slot->platformObject = nullptr;
    slot->callback = nullptr;
    if (source == nullptr && format == nullptr) return -1;
    return UsesXAudio2() ? CreateVoice(slot, byteSize, format, source)
                         : CreateSecondaryBuffer(slot, byteSize, format, source);
}

int PlatformBufferRelease(SOUND_BUFFER_SLOT* slot) {
    if (slot->platformObject != nullptr) {
        if (UsesXAudio2())
            Voice(slot)->DestroyVoice();
        else
            Buffer(slot)->Release();
    }
    delete slot->callback;
    slot->platformObject = nullptr;
    slot->callback = nullptr;
    return 0;
}

int PlatformBufferExists(SOUND_BUFFER_SLOT* slot) {
    return slot->platformObject != nullptr ? 1 : 0;
}

int PlatformBufferPlay(SOUND_BUFFER_SLOT* slot, int loopFlag) {
    if (slot->platformObject == nullptr) return -1;
    if (UsesXAudio2()) {
        // Set before the start because the callback thread may run at once and stop a very short
        // slot; setting it afterwards would overwrite that 0. loopFlag matters only to
        // DirectSound, as the voice callback reads slot->loop.
        slot->playing = 1;
        return Win32::SUCCEEDED(Voice(slot)->Start(0, Win32::XAUDIO2_COMMIT_NOW)) ? 0 : -1;
    }
    return Win32::SUCCEEDED(Buffer(slot)->Play(0, 0, loopFlag ? Win32::DSBPLAY_LOOPING : 0)) ? 0 : -1;
}

int PlatformBufferStop(SOUND_BUFFER_SLOT* slot, int) {
    if (slot->platformObject == nullptr) return -1;
    if (UsesXAudio2()) {
        // Stopping a voice keeps its queued pieces and its position, so a later start goes on from
        // there; PlatformBufferSetPosition is what empties the queue.
        Voice(slot)->Stop(0, Win32::XAUDIO2_COMMIT_NOW);
        slot->playing = 0;
        return 0;
    }
    return Win32::SUCCEEDED(Buffer(slot)->Stop()) ? 0 : -1;
}

int PlatformBufferIsPlaying(SOUND_BUFFER_SLOT* slot) {
    if (UsesXAudio2()) return slot->playing;
    if (slot->platformObject == nullptr) return -1;
    Win32::DWORD status = 0;
    if (Win32::FAILED(Buffer(slot)->GetStatus(&status))) return -1;
    return (status & Win32::DSBSTATUS_PLAYING) ? 1 : 0;
}

int PlatformBufferGetPosition(SOUND_BUFFER_SLOT* slot, std::uint32_t* playOffset,
                              std::uint32_t* writeOffset) {
    if (UsesXAudio2()) return 2;
    if (slot->platformObject == nullptr) return -1;
    Win32::DWORD play = 0, write = 0;
    if (Win32::FAILED(Buffer(slot)->GetCurrentPosition(&play, &write))) return -1;
    if (playOffset != nullptr) *playOffset = play;
    if (writeOffset != nullptr) *writeOffset = write;
    return 0;
}

int PlatformBufferGetFrequency(SOUND_BUFFER_SLOT* slot, std::uint32_t* frequency) {
    if (UsesXAudio2()) return 2;
    if (slot->platformObject == nullptr) return -1;
    Win32::DWORD value = 0;
    if (Win32::FAILED(Buffer(slot)->GetFrequency(&value))) return -1;
    *frequency = value;
    return 0;
}

int PlatformBufferSetFrequency(SOUND_BUFFER_SLOT* slot, std::uint32_t frequency) {
    if (slot->platformObject == nullptr) return -1;
    if (UsesXAudio2()) {
        // XAudio2 takes a ratio to the voice's own rate: 22050 on a 44100 Hz slot gives 0.5. Zero
        // means the original rate, as it does in DirectSound.
        const float ratio =
            frequency == 0 ? 1.0f
                           : static_cast<float>(frequency) / static_cast<float>(slot->format.nSamplesPerSec);
        return Win32::SUCCEEDED(Voice(slot)->SetFrequencyRatio(ratio, Win32::XAUDIO2_COMMIT_NOW)) ? 0 : -1;
    }
    return Win32::SUCCEEDED(Buffer(slot)->SetFrequency(frequency)) ? 0 : -1;
}

int PlatformBufferSetPosition(SOUND_BUFFER_SLOT* slot, std::uint32_t offset) {
    if (slot->platformObject == nullptr) return -1;
    if (UsesXAudio2()) {
        // The offset counts bytes of the slot's own format, not of the mirror: byte 4000 of 16-bit
        // mono is frame 2000.
        const int frame = static_cast<int>(offset / slot->format.nBlockAlign);
        slot->playFrame = frame;
        // Set before the flush, because flushed pieces also end in OnBufferEnd, which copies
        // submitFrame into playFrame and would otherwise bring back the old position.
        slot->submitFrame = frame;
        Voice(slot)->FlushSourceBuffers();
        return 0;
    }
    return Win32::SUCCEEDED(Buffer(slot)->SetCurrentPosition(offset)) ? 0 : -1;
}

int PlatformBufferLock(SOUND_BUFFER_SLOT* slot, std::uint32_t offset, std::uint32_t count, void** pointer1,
                       std::uint32_t* length1, void** pointer2, std::uint32_t* length2) {
    if (UsesXAudio2()) return 2;
    if (slot->platformObject == nullptr) return -1;
    Win32::DWORD first = 0, second = 0;
    // The buffer is a ring, so a range past its end comes back in two parts: 300 bytes from offset
    // 800 of a 1000-byte buffer give 200 bytes there and 100 at the start. Without a wrap the
    // second part is null with length 0.
    if (Win32::FAILED(Buffer(slot)->Lock(offset, count, pointer1, &first, pointer2, &second, 0))) return -1;
    *length1 = first;
    *length2 = second;
    return 0;
}

int PlatformBufferUnlock(SOUND_BUFFER_SLOT* slot, void* pointer1, std::uint32_t length1, void* pointer2,
                         std::uint32_t length2) {
    if (UsesXAudio2()) {
        // The voice of a mono slot reads the mirror, so written samples become audible only
        // through this copy. Slots without a mirror return at once.
        RefreshMirror(slot, pointer1, length1);
        RefreshMirror(slot, pointer2, length2);
        return 0;
    }
    if (slot->platformObject == nullptr) return -1;
    return Win32::SUCCEEDED(Buffer(slot)->Unlock(pointer1, length1, pointer2, length2)) ? 0 : -1;
}

int PlatformBufferApplyVolume(SOUND_BUFFER_SLOT* slot) {
    if (slot->platformObject == nullptr) return -1;
    const int channels = slot->format.nChannels;
    if (UsesXAudio2()) {
        float gains[8];
        // Volumes are hundredths of a decibel: 0 gives a gain of 1, and -2000, or -20 dB, gives
        // 0.1.
        for (int i = 0; i < 8; ++i) gains[i] = std::pow(10.0f, slot->volume[i] / 100.0f / 20.0f);
        if (channels == 1 || channels == 2) {
            // A mono slot plays through two channels, so its one volume serves both before pan
            // lowers the side away from the sound: a negative pan the right, a positive one the
            // left.
            if (channels == 1) gains[1] = gains[0];
            if (slot->pan < 0) gains[1] *= std::pow(10.0f, slot->pan / 100.0f / 20.0f);
            if (slot->pan > 0) gains[0] *= std::pow(10.0f, -slot->pan / 100.0f / 20.0f);
        }
        // The count must equal the channels the voice was made with, hence voiceChannels.
        return Win32::SUCCEEDED(
                   Voice(slot)->SetChannelVolumes(slot->voiceChannels, gains, Win32::XAUDIO2_COMMIT_NOW))
                   ? 0
                   : -1;
    }
    Win32::IDirectSoundBuffer* buffer = Buffer(slot);
    const int volume = std::clamp(slot->volume[0], -10000, 0);
    if (channels >= 3) {
        buffer->SetVolume(volume);
        buffer->SetPan(slot->pan);
        return 0;
    }
    // Volume and pan as two integer scales of the same hundredths.
    const int pan = slot->pan;
    // Turns volume into a level from 0 to 10000 and scales it per side. Volume -2000 with pan 5000
    // gives level 8000, left 4000 and right 8000.
    const int level = volume + 10000;
    const int leftScale = pan >= 0 ? 10000 - pan : 10000;
    const int rightScale = pan < 0 ? 10000 + pan : 10000;
    const int left = level * leftScale / 10000;
    const int right = level * rightScale / 10000;
    int bufferPan = 0;
    int bufferVolume = left - 10000;
    // The louder side sets the volume and the ratio of the two sets the pan: 4000 against 8000
    // gives pan 10000 - 5000 = 5000 and volume -2000. Equal sides, silence included, skip both
    // divisions, so neither divides by zero.
    if (left > right) {
        bufferPan = -10000 - static_cast<int>((-10000.0f / left) * right);
        bufferVolume = left - 10000;
    } else if (left < right) {
        bufferPan = 10000 - static_cast<int>((10000.0f / right) * left);
        bufferVolume = right - 10000;
    }
    buffer->SetPan(bufferPan);
    buffer->SetVolume(bufferVolume);
    return 0;
}

int PlatformBufferCycle(SOUND_BUFFER_SLOT*) {
    return -1;
}

int PlatformBufferInit3D(SOUND_BUFFER_SLOT*) {
    return -1;
}
int PlatformBufferApply3D(SOUND_BUFFER_SLOT*) {
    return -1;
}
int PlatformBufferSet3DPosition(SOUND_BUFFER_SLOT*, const float*) {
    return -1;
}
int PlatformBufferSet3DRadius(SOUND_BUFFER_SLOT*, float) {
    return -1;
}
int PlatformBufferSet3DVelocity(SOUND_BUFFER_SLOT*, const float*) {
    return -1;
}

} // namespace VaVor
