// Stopping and tearing down sounds: stop now or at the end of the current
// loop pass, turning a normal sound into a stream sound in place, and the delete
// callbacks of the "Sound", "SoftSound" and "Music" kinds.
#include "VaSound.h"

#include "VaBase.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "VaPendingServices.h"
#include "VaSoundSoft.h"
#include "VaRingBuffer.h"

namespace VaVor {

namespace {

// Unlinks a sound from a list under its lock (null lock: the list has none).
void Unlink(int* member, RESHANDLE_NODE* node, TRACKED_LOCK* lock) {
    if (lock != nullptr) VA_ENTER_LOCK(lock);
    if (*member) {
        *member = 0;
        ResNodeRemove(node);
    }
    if (lock != nullptr) LeaveTrackedLock(lock);
}

void UnlinkFromServiceLists(SOUND_RECORD* sound) {
    if (sound->Is3D) Unlink(&sound->InCycleList, &sound->CycleNode, &CycleSoundListLock);
    Unlink(&sound->InPlayingList, &sound->PlayingNode, &PlayingSoundListLock);
    Unlink(&sound->InOneShotList, &sound->OneShotNode, nullptr);
}

// Drops the sound's reference to its PCM, freeing the PCM and the count at zero.
void DropPcm(SOUND_RECORD* sound) {
    if (sound->PcmRefCount != nullptr && --*sound->PcmRefCount <= 0) {
        MemFree(sound->Pcm);
        MemFree(sound->PcmRefCount);
    }
    sound->Pcm = nullptr;
    sound->PcmRefCount = nullptr;
}

void ReleaseBuffers(SOUND_RECORD* sound) {
    for (SOUND_BUFFER_SLOT& buffer : sound->Buffers)
        if (buffer.valid) SndBufRelease(&buffer);
}

// Rebuilds a normal sound from its PCM after a failed conversion; 0 on success.
int RebuildNormalSound(int handle, SOUND_RECORD* sound, const Win32::WAVEFORMATEX& format, void* pcm,
                       std::uint32_t bytes, int* count, int bufferCount) {
    if (CreateSoundBuffers(&format, bytes, 0, bufferCount, handle, -1, 0) != 0) return -1;
    sound->Format = format;
    sound->Pcm = pcm;
    sound->PcmBytes = bytes;
    sound->PcmRefCount = count;
    sound->Frequency = static_cast<int>(format.nSamplesPerSec);
    for (int i = 0; i < sound->BufferCount; ++i) {
        void* pointer1 = nullptr;
        void* pointer2 = nullptr;
        std::uint32_t length1 = 0, length2 = 0;
        if (SndBufLock(&sound->Buffers[i], 0, bytes, &pointer1, &length1, &pointer2, &length2) != 0) continue;
        CopyBytes(pointer1, pcm, length1);
        if (pointer2 != nullptr) CopyBytes(pointer2, static_cast<unsigned char*>(pcm) + length1, length2);
        SndBufUnlock(&sound->Buffers[i], pointer1, length1, pointer2, length2);
    }
    return 0;
}

} // namespace

int StopSoundRecord(int handle, SOUND_RECORD* sound, int stopAtLoopEnd) {
    if (sound->Stream.Kind == 1) return StopStreamRecord(handle, sound, stopAtLoopEnd);
    const bool directSound =
        !SoftMixState.SoftMixEnabled.load() && SoundOutputApi() == SOUND_OUTPUT_DIRECTSOUND;
    for (int i = 0; i < sound->BufferCount; ++i) {
        SOUND_BUFFER_SLOT* buffer = &sound->Buffers[i];
        const int playing = SndBufIsPlaying(buffer);
        if (playing == -1) return -1;
        if (stopAtLoopEnd == 0) {
            sound->Paused[i] = 0;
            sound->WasPlaying[i] = 0;
            if (playing) SndBufStop(buffer, 1);
        } else if (playing) {
            if (directSound) {
                // Plays on from where it is to its end, once.
                SndBufStop(buffer, 0);
                SndBufPlay(buffer, 0);
            } else {
                // The voice (or the mixer) stops at the end of the current pass.
                buffer->loop = 0;
            }
        }
    }
    return 0;
}

int StopSoundPlayback(int handle, int stopAtLoopEnd) {
    SOUND_RECORD* sound = LookupSound(handle);
    if (sound == nullptr) return -1;
    return StopSoundRecord(handle, sound, stopAtLoopEnd);
}

// Rather than deleting the handle and building it again, the record is emptied
// and refilled in place, and the normal sound is rebuilt from its
// PCM when the stream cannot be made, so that a failed conversion keeps it.
int ConvertSoundToStream(int handle) {
    SOUND_RECORD* sound = LookupSound(handle);
    if (sound == nullptr) return -1;
    if (sound->Stream.Kind == 1) return 0;
    void* image = nullptr;
    std::uint32_t imageSize = 0;
    if (MakeWaveFileImage(&image, &imageSize, &sound->Format, Win32::WaveFormatExBytes, sound->Pcm,
                          sound->PcmBytes) != 0)
        return -1;
    const int volume = QuerySoundChannelVolume(0, handle);
    const std::int64_t position = QuerySoundPositionBytes(handle);
    const int frequency = QuerySoundSampleRate(handle);
    const int pan = QuerySoundPan(handle);
    const int is3D = sound->Is3D;

    StopSoundRecord(handle, sound, 0);
    // Hold the PCM and the settings until the stream exists.
    const Win32::WAVEFORMATEX format = sound->Format;
    void* pcm = sound->Pcm;
    const std::uint32_t pcmBytes = sound->PcmBytes;
    int* count = sound->PcmRefCount;
    const int bufferCount = sound->BufferCount;
    const int keepFlag = sound->KeepFlag;
    const int recordFrequency = sound->Frequency;
    if (count != nullptr) ++*count;
    UnlinkFromServiceLists(sound);
    ReleaseBuffers(sound);
    DropPcm(sound);
    // A fresh record under the same value, as the handle manager would make it.
    auto* body = reinterpret_cast<unsigned char*>(&sound->InCycleList);
    FillBytes(body, 0,
              sizeof(SOUND_RECORD) -
                  static_cast<std::size_t>(body - reinterpret_cast<unsigned char*>(sound)));
    InitSoundRecord(&sound->Header);
    sound->Is3D = is3D;

    SOUND_CREATE_PARAMS params;
    CaptureSoundCreateParams(&params);
    params.Is3D = is3D;
    MEMORY_STREAM* memory = CreateMemoryStream(image, imageSize);
    DATA_STREAM stream{*GetMemoryAccessTable(), memory};
    int copied = 0;
    const int added = memory != nullptr ? AddSreamSound(&params, &stream, 0, handle, 0, &copied, -1, 0) : -1;
    if (memory != nullptr) MemoryStreamClose(memory);
    MemFree(image);
    int result = 0;
    if (added != 0) {
        LogWriteUTF16(u"ストリームサウンドハンドルの作成に失敗しました\n");
        // Whatever the failed add left behind goes, then the normal sound comes back.
        ReleaseBuffers(sound);
        sound->Stream.Kind = 0;
        if (count != nullptr &&
            RebuildNormalSound(handle, sound, format, pcm, pcmBytes, count, bufferCount) == 0) {
            ++*count; // the rebuilt sound's own reference; ours is dropped below
            sound->KeepFlag = keepFlag;
            sound->Frequency = recordFrequency;
        }
        result = -1;
    }
    if (count != nullptr && --*count <= 0) {
        MemFree(pcm);
        MemFree(count);
    }
    if (result == 0 || sound->PcmRefCount != nullptr) {
        SetSoundVolumeDecibelScale(volume, handle);
        if (position >= 0) SetSoundPositionBytes(position, handle);
        SetSoundPlaybackFrequency(frequency, handle);
        SetSoundPan(pan, handle);
    }
    return result;
}

// ---- Delete callbacks ----

int SoundHandleDeleteHook(RESHANDLE_HEADER* record) {
    auto* sound = reinterpret_cast<SOUND_RECORD*>(record);
    const int handle = record->Handle;
    if (sound->Stream.Kind == 1)
        StopStreamRecord(handle, sound, 0);
    else if (sound->Buffers[0].valid)
        StopSoundRecord(handle, sound, 0);
    if (sound->Is3D) {
        VA_ENTER_LOCK(&Sound3DListLock);
        ResNodeRemove(&sound->Sound3DNode);
        LeaveTrackedLock(&Sound3DListLock);
    }
    UnlinkFromServiceLists(sound);
    if (sound->Stream.Kind != 1) {
        ReleaseBuffers(sound);
        DropPcm(sound);
        return 0;
    }
    STREAM_SOUND_STATE& state = sound->Stream;
    if (state.BufferOwner != -1) {
        SOUND_RECORD* owner = LookupSound(state.BufferOwner, 1);
        if (owner != nullptr) {
            --owner->Stream.SharerCount;
            if (owner->Stream.CurrentUser == handle) owner->Stream.CurrentUser = -1;
            if (owner != sound && owner->Stream.DeletePending && owner->Stream.SharerCount <= 0)
                DeleteResHandle(state.BufferOwner);
        }
    }
    if (state.SharerCount > 0) {
        state.DeletePending = 1;
        return 1;
    }
    VA_ENTER_LOCK(&StreamSoundListLock);
    if (state.StreamNode.Next != nullptr || state.StreamNode.Prev != nullptr)
        ResNodeRemove(&state.StreamNode);
    LeaveTrackedLock(&StreamSoundListLock);
    for (int i = 0; i < state.SourceCount; ++i) {
        STREAM_SOURCE& source = state.Sources[i];
        CloseSoundConverter(&source.Converter);
        if (source.Image != nullptr) {
            MemoryStreamClose(source.Stream.Data);
            MemFree(source.Image);
            source.Image = nullptr;
        } else if (source.DataType == 3 && state.OpenedStream[i] && source.Stream.Data != nullptr) {
            StreamClose(reinterpret_cast<STREAM_VALUE>(source.Stream.Data));
        }
        source.Stream.Data = nullptr;
    }
    if (state.BufferOwner == -1 && sound->Buffers[0].valid) SndBufRelease(&sound->Buffers[0]);
    return 0;
}

int SoftSoundDeleteHook(RESHANDLE_HEADER* record) {
    auto* soft = reinterpret_cast<SOFTSOUND_RECORD*>(record);
    if (soft->PlayerFlag) {
        RingBufferRelease(&soft->Queue);
        if (soft->Buffer.valid) SndBufRelease(&soft->Buffer);
        ResNodeRemove(&soft->PlayerNode);
    } else {
        MemFree(soft->Pcm);
        soft->Pcm = nullptr;
    }
    return 0;
}

int MusicHandleDeleteHook(RESHANDLE_HEADER* record) {
    auto* music = reinterpret_cast<MUSIC_RECORD*>(record);
    if (music->Playing) StopMusicHandle(record->Handle);
    ReleaseDirectMusicSegment(music);
    if (music->MidiData != nullptr) {
        FillBytes(music->MidiData, 0, static_cast<std::size_t>(music->MidiDataBytes));
        MemFree(music->MidiData);
        music->MidiData = nullptr;
    }
    return 0;
}

int ReleaseLibrarySoundHandle() {
    // The library keeps no sound handle of its own in this system.
    return 0;
}

int StopMusicHandle(int musicHandle) {
    if (!IsSoundOutputOpen() || musicHandle < 0 || ResHandleKind(musicHandle) != RESHANDLE_KIND_MUSIC)
        return -1;
    auto* music = reinterpret_cast<MUSIC_RECORD*>(GetResRecord(musicHandle));
    if (music == nullptr) return -1;
    MciMidiState.looping = 0;
    StopMusicPlatform(music);
    music->Playing = 0;
    music->PlayRequested = 0;
    return 0;
}

} // namespace VaVor
