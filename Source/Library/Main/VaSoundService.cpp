// The sound service: the periodic work of the sound layer (refilling stream
// sounds, cycling back-end buffers, pruning the playing list), run by the
// sound thread every 10 ms or by the message pump, the steps the pump always
// runs, and the pause of every sound while the window is inactive.
//
// The service looks handles up without waiting for a pending load: a load on
// a loader thread takes the Sound kind's lock that the service holds, so a
// sound still loading is left for a later turn.
#include "VaSound.h"

#include "VaPendingServices.h"

namespace VaVor {

namespace {

// The normal-sound test of the prune: 1 while a buffer plays (or was playing at a pause).
int AnyBufferPlays(SOUND_RECORD* sound) {
    for (int i = 0; i < sound->BufferCount; ++i) {
        if (sound->Paused[i]) {
            if (sound->WasPlaying[i]) return 1;
            continue;
        }
        SOUND_BUFFER_SLOT* buffer = &sound->Buffers[i];
        if (!buffer->valid) return 1;
        const int playing =
            SoftMixState.SoftMixEnabled.load() ? buffer->playing.load() : SndBufIsPlaying(buffer);
        if (playing != 0) return 1;
    }
    return 0;
}

// A sound whose load has not ended yet.
bool StillLoading(const RESHANDLE_NODE* node) {
    const auto* record = static_cast<const RESHANDLE_HEADER*>(node->Record);
    return record == nullptr || record->AsyncCount > 0;
}

} // namespace

int RefillStreamSounds() {
    if (!IsSoundOutputOpen()) return -1;
    VA_ENTER_LOCK(SoundKindLock());
    VA_ENTER_LOCK(&StreamSoundListLock);
    for (RESHANDLE_NODE* node = StreamSoundListHead.Next; node != nullptr && node->Next != nullptr;
         node = node->Next) {
        if (StillLoading(node)) continue;
        auto* sound = static_cast<SOUND_RECORD*>(node->Record);
        if (sound->Stream.Active) RefillStreamSound(node->Handle, 0);
    }
    LeaveTrackedLock(&StreamSoundListLock);
    ServiceToneBuffers();
    LeaveTrackedLock(SoundKindLock());
    return 0;
}

int CycleSoundBufferList() {
    if (!SoundLocksCreated) return -1;
    VA_ENTER_LOCK(&CycleSoundListLock);
    RESHANDLE_NODE* node = CycleSoundListHead.Next;
    while (node != nullptr && node->Next != nullptr) {
        auto* sound = static_cast<SOUND_RECORD*>(node->Record);
        bool needsCycling = false;
        for (int i = 0; i < sound->BufferCount && !needsCycling; ++i) {
            SOUND_BUFFER_SLOT* buffer = &sound->Buffers[i];
            needsCycling =
                buffer->valid && !SoftMixState.SoftMixEnabled.load() && PlatformBufferCycle(buffer) == 0;
        }
        if (sound->BufferCount <= 0 || !needsCycling) {
            sound->InCycleList = 0;
            ResNodeRemove(node);
            node = CycleSoundListHead.Next;
            continue;
        }
        node = node->Next;
    }
    LeaveTrackedLock(&CycleSoundListLock);
    return 0;
}

int PrunePlayingSoundList() {
    if (!SoundLocksCreated) return -1;
    VA_ENTER_LOCK(&PlayingSoundListLock);
    RESHANDLE_NODE* node = PlayingSoundListHead.Next;
    while (node != nullptr && node->Next != nullptr) {
        SOUND_RECORD* sound = StillLoading(node) ? nullptr : LookupSound(node->Handle, 1);
        if (sound == nullptr) {
            node = node->Next;
            continue;
        }
        const int playing =
            sound->Stream.Kind == 1 ? CheckStreamRecord(node->Handle, sound) : AnyBufferPlays(sound);
        if (playing == 0) {
            sound->InPlayingList = 0;
            ResNodeRemove(node);
            node = PlayingSoundListHead.Next;
            continue;
        }
        node = node->Next;
    }
    LeaveTrackedLock(&PlayingSoundListLock);
    return 0;
}

int DeleteFinishedOneShotSounds() {
    if (!SoundLocksCreated) return -1;
    RESHANDLE_NODE* node = OneShotSoundListHead.Next;
    while (node != nullptr && node->Next != nullptr) {
        auto* sound = static_cast<SOUND_RECORD*>(node->Record);
        const int playing =
            sound->Stream.Kind == 1 ? CheckStreamRecord(node->Handle, sound) : AnyBufferPlays(sound);
        if (playing == 0) {
            DeleteResHandle(node->Handle);
            node = OneShotSoundListHead.Next;
            continue;
        }
        node = node->Next;
    }
    return 0;
}

int ProcessMusicPlayback() {
    // No Music handle is ever made in this system, so the walk finds none.
    RESHANDLE_MANAGER& manager = ResKindManagers[RESHANDLE_KIND_MUSIC];
    if (!IsSoundOutputOpen() || !manager.Registered || manager.LiveCount == 0) return 0;
    for (int index = manager.LowestIndex; index <= manager.HighestIndex && index < manager.MaxCount; ++index) {
        auto* music = reinterpret_cast<MUSIC_RECORD*>(manager.Slots[index]);
        if (music == nullptr || !music->Playing) continue;
        if (PollDirectMusicSegment(music) != 0) return -1;
    }
    return 0;
}

int ReopenWasapiOnDeviceChange() {
    if (WasapiDeviceChanged.exchange(0) == 0) return 0;
    if (!SoftMixState.SoftMixEnabled.load() || SoundOutputApi() != SOUND_OUTPUT_WASAPI) return 0;
    StopWasapiOutput();
    // Without a device the output is closed: no operation may treat the mixer's marker as a voice engine.
    if (StartWasapiOutput() != 0) SoundOutputState.outputObject = nullptr;
    return 0;
}

int PauseAllSounds(int pause) {
    if (!SoundSystemStarted || !IsSoundOutputOpen()) return -1;
    const bool softMode = SoftMixState.SoftMixEnabled.load() != 0;
    VA_ENTER_LOCK(SoundKindLock());
    VA_ENTER_LOCK(&PlayingSoundListLock);
    for (RESHANDLE_NODE* node = PlayingSoundListHead.Next; node != nullptr && node->Next != nullptr;
         node = node->Next) {
        auto* sound = static_cast<SOUND_RECORD*>(node->Record);
        for (int i = 0; i < SoundBufferMax; ++i) {
            SOUND_BUFFER_SLOT* buffer = &sound->Buffers[i];
            if (!buffer->valid || (!softMode && buffer->platformObject == nullptr)) continue;
            if (pause) {
                if (sound->Paused[i]) continue;
                const int playing = softMode ? buffer->playing.load() : SndBufIsPlaying(buffer);
                if (playing == -1) {
                    sound->Paused[i] = 0;
                    continue;
                }
                sound->Paused[i] = 1;
                sound->WasPlaying[i] = playing ? 1 : 0;
                if (playing) SndBufStop(buffer, 1);
            } else {
                if (sound->Paused[i] && sound->WasPlaying[i])
                    SndBufPlay(buffer, static_cast<int>(buffer->loop.load()));
                sound->Paused[i] = 0;
            }
        }
    }
    LeaveTrackedLock(&PlayingSoundListLock);
    PauseToneBuffers(pause);
    LeaveTrackedLock(SoundKindLock());
    return 0;
}

} // namespace VaVor
