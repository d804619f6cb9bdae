// Sound handles and the start-up of the sound layer: the handle kinds
// "Sound", "SoftSound" and "Music", their lists and locks, the sound lookup,
// the tables the mixer and the resampler read, the tone buffers and the
// capture file.
#include "VaSound.h"

#include "VaASyncLoad.h"
#include "VaBase.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "VaPendingServices.h"
#include "VaSoundSoft.h"

#include <cmath>

namespace VaVor {

// Brings the sound layer up in a fixed order: handle kinds, locks and lists, lookup tables,
// output, sound thread and finally tone buffers. A step that fails goes through
// ShutdownSoundSystem and ends in -1. Handles become records through LookupSound, which first
// settles a pending asynchronous load. The tone buffers are rings that ServiceToneBuffers must
// visit repeatedly, since it refills them ahead of the play position and carries out their timed
// requests.
int SoundSystemStarted = 0;
// Kept apart from SoundSystemStarted because the locks and lists are ready earlier: if the output
// then fails to open, this is 1 while SoundSystemStarted is still 0.
int SoundLocksCreated = 0;
// In Hz; 0 means not chosen, and StartSoundSystem then puts 44100 here.
int SoundOutputSampleRate = 0;
int SoundVolumeCurveMode = 0;
std::int16_t SoundSineTable[65536];
RESHANDLE_NODE PlayingSoundListHead, PlayingSoundListTail;
RESHANDLE_NODE StreamSoundListHead, StreamSoundListTail;
RESHANDLE_NODE CycleSoundListHead, CycleSoundListTail;
RESHANDLE_NODE Sound3DListHead, Sound3DListTail;
RESHANDLE_NODE SoftSoundPlayerListHead, SoftSoundPlayerListTail;
RESHANDLE_NODE OneShotSoundListHead, OneShotSoundListTail;
TRACKED_LOCK PlayingSoundListLock;
TRACKED_LOCK StreamSoundListLock;
TRACKED_LOCK CycleSoundListLock;
TRACKED_LOCK Sound3DListLock;

namespace {

// ---- Tone buffers ----
// Three 16-bit mono buffers of half a second at 44,100 Hz, refilled an eighth
// of a second at a time from a wave table; nothing in this system plays them.
constexpr int ToneBufferCount = 3;
constexpr int ToneBufferSamples = 22050;
constexpr int ToneRefillSamples = 5512;

// An entry holds either a Slot or a BareBlock, depending on whether software mixing was enabled
// when it was made. Code that plays, refills or pauses checks Slot.valid first, so entries with
// only a BareBlock are passed over.
struct TONE_BUFFER {
    SOUND_BUFFER_SLOT Slot;
    SHARED_PCM_DATA* BareBlock; // under a software-mixing output, the block made instead of a slot
    int Made;
    int WritePosition; // samples
    // Next sample to read from Table. It carries over between refills, so the wave continues
    // without a jump in phase.
    int TablePosition;
    int TableLength;
    std::int16_t* Table;
    int RequestActive[2]; // a volume refresh, then a stop
    int RequestTime[2];
    int Paused;
    // Whether the buffer was sounding when it was paused; only then does resuming start it again.
    int WasPlaying;
};

TONE_BUFFER ToneBuffers[ToneBufferCount];

// Writes the next 5512 samples at WritePosition and moves it on. If the lock fails, WritePosition
// stays put, so a later service call tries the same stretch again.
void RefillToneBuffer(TONE_BUFFER& tone) {
    void* pointer1 = nullptr;
    void* pointer2 = nullptr;
    std::uint32_t length1 = 0, length2 = 0;
    if (SndBufLock(&tone.Slot, static_cast<std::uint32_t>(tone.WritePosition) * 2, ToneRefillSamples * 2,
                   &pointer1, &length1, &pointer2, &length2) != 0)
        return;
    // Lengths arrive in bytes, two per sample. Without a table the stretch is filled with silence,
    // so that old samples are not heard again.
    auto fill = [&tone](void* pointer, std::uint32_t bytes) {
        auto* out = static_cast<std::int16_t*>(pointer);
        for (std::uint32_t i = 0; i < bytes / 2; ++i) {
            out[i] = tone.Table != nullptr && tone.TableLength > 0 ? tone.Table[tone.TablePosition] : 0;
            if (tone.TableLength > 0 && ++tone.TablePosition >= tone.TableLength) tone.TablePosition = 0;
        }
    };
    fill(pointer1, length1);
    // The second region is present when the locked range runs past the end of the ring; filling it
    // after the first keeps the samples in order.
    if (pointer2 != nullptr) fill(pointer2, length2);
    SndBufUnlock(&tone.Slot, pointer1, length1, pointer2, length2);
    tone.WritePosition += ToneRefillSamples;
    // Subtracting rather than resetting to 0 keeps the overshoot: 22050 is not a multiple of 5512,
    // so a refill at 22048 ends at 27560 and the next one starts at 5510.
    if (tone.WritePosition > ToneBufferSamples - 1) tone.WritePosition -= ToneBufferSamples;
}

int CreateToneBuffers() {
    Win32::WAVEFORMATEX format{Win32::WAVE_FORMAT_PCM, 1, 44100, 88200, 2, 16, 0};
    for (TONE_BUFFER& tone : ToneBuffers) {
        // An entry that is already made counts as a failure, so ReleaseToneBuffers must run before
        // the buffers can be created again.
        bool failed = tone.Made != 0;
        if (!failed) {
            if (SoftMixState.SoftMixEnabled.load()) {
                tone.BareBlock = AllocSharedPcm(ToneBufferSamples * 2, 0);
                failed = tone.BareBlock == nullptr;
            } else {
                failed = SndBufCreate(&tone.Slot, ToneBufferSamples * 2, &format, nullptr, 0) != 0;
            }
        }
        if (failed) {
            // The message says that creating the sound buffer for the BEEP tone failed. Entries
            // made before the failure stay made and are left to the release.
            LogWriteUTF16(u"BEEP音用のサウンドバッファの作成に失敗しました\n");
            return -1;
        }
        tone.Made = 1;
    }
    return 0;
}

// ---- The capture file (opened by nothing in this system) ----
struct SOUND_CAPTURE_FILE {
    Win32::HANDLE File;
    std::uint32_t DataBytes;
};
SOUND_CAPTURE_FILE SoundCapture;

// Writes the low byte first whatever the byte order of the machine, as RIFF files require:
// 0x0002B110 becomes 10 B1 02 00.
void StoreU32(unsigned char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

} // namespace

TRACKED_LOCK* SoundKindLock() {
    return &ResKindManagers[RESHANDLE_KIND_SOUND].Lock;
}

TRACKED_LOCK* SoftSoundKindLock() {
    return &ResKindManagers[RESHANDLE_KIND_SOFTSOUND].Lock;
}

// Returns null when the output is closed, the handle is negative or of another kind, or its load
// fails. A non-zero fromLoader skips the wait and gives the record even while requests on it are
// pending.
SOUND_RECORD* LookupSound(int handle, int fromLoader) {
    if (!IsSoundOutputOpen()) return nullptr;
    if (handle < 0 || ResHandleKind(handle) != RESHANDLE_KIND_SOUND) return nullptr;
    RESHANDLE_HEADER* record = GetResRecord(handle);
    if (record == nullptr) return nullptr;
    if (!fromLoader && record->AsyncCount > 0) {
        const int request = record->AsyncRequestIndex;
        // A known request is finished at once; with a negative index there is none to name, so the
        // call waits on the handle instead.
        const int finished = request >= 0 ? FinishAsyncRequestNow(request) : WaitResAsync(handle);
        if (finished != 0) return nullptr;
        // The record is fetched anew because the handle may have been deleted during the wait,
        // which would leave the earlier pointer stale.
        record = GetResRecord(handle);
        if (record == nullptr) return nullptr;
    }
    return reinterpret_cast<SOUND_RECORD*>(record);
}

int CreateSoundRecord(int is3D, int keepFlag, int fromLoader) {
    const int handle = AddResHandle(RESHANDLE_KIND_SOUND, fromLoader, -1);
    if (handle < 0) return -1;
    auto* sound = reinterpret_cast<SOUND_RECORD*>(GetResRecord(handle));
    sound->Is3D = is3D;
    sound->KeepFlag = keepFlag;
    if (is3D) {
        VA_ENTER_LOCK(&Sound3DListLock);
        // Head.Next is read while the lock is held, so that the insertion point cannot change
        // under another thread that takes the same lock.
        ResNodeInsert(&sound->Sound3DNode, handle, sound, Sound3DListHead.Next);
        LeaveTrackedLock(&Sound3DListLock);
    }
    return handle;
}

int InitSoundRecord(RESHANDLE_HEADER* record) {
    auto* sound = reinterpret_cast<SOUND_RECORD*>(record);
    sound->ReverbFlag = 0;
    // The preset is copied only while the output is open; otherwise ReverbParams is left as the
    // record was allocated.
    if (IsSoundOutputOpen()) CopyReverbPreset(sound->ReverbParams, 0);
    for (int i = 0; i < 8; ++i) {
        sound->ChannelVolumes[i] = 0;
        sound->ChannelLevels[i] = 255;
    }
    for (int i = 0; i < 3; ++i) {
        sound->Position3D[i] = 0.0f;
        sound->Velocity3D[i] = 0.0f;
    }
    sound->Pan = 0;
    sound->Frequency = 0;
    sound->Radius3D = 14.0f;
    sound->FrequencyScaleFlag = 0;
    sound->FrequencyScale = 0.0f;
    sound->InOneShotList = 0;
    sound->Stream.HasFileSource = 0;
    sound->Stream.SourceCount = 0;
    return 0;
}

int InitMusicRecord(RESHANDLE_HEADER* record) {
    reinterpret_cast<MUSIC_RECORD*>(record)->Volume = 255;
    return 0;
}

// Gives -1 for a closed output or an unusable handle, so callers must compare with a value and not
// just test for non-zero.
int CheckMusicPlaying(int musicHandle) {
    if (!IsSoundOutputOpen() || musicHandle < 0 || ResHandleKind(musicHandle) != RESHANDLE_KIND_MUSIC)
        return -1;
    auto* music = reinterpret_cast<MUSIC_RECORD*>(GetResRecord(musicHandle));
    if (music == nullptr) return -1;
    return MusicPlatformIsPlaying(music);
}

int DumpSoundRecord(RESHANDLE_HEADER* record) {
    auto* sound = reinterpret_cast<SOUND_RECORD*>(record);
    const Win32::WAVEFORMATEX& format = sound->Format;
    if (sound->Stream.Kind == 1) {
        LogPrintfUTF16(u"Handle:0x%08x Type:Stream SamplePerSec:%d BitsPerSample:%d Channels:%d",
                       record->Handle, format.nSamplesPerSec, format.wBitsPerSample, format.nChannels);
    } else {
        // Samples are counted per channel: 176400 bytes of 16-bit stereo, 4 bytes a block, give
        // 44100. The test avoids a division by zero on a record whose format is not set yet.
        const std::uint32_t samples = format.nBlockAlign != 0 ? sound->PcmBytes / format.nBlockAlign : 0;
        LogPrintfUTF16(u"Handle:0x%08x Type:Normal SamplePerSec:%d BitsPerSample:%d Channels:%d Samples:%d",
                       record->Handle, format.nSamplesPerSec, format.wBitsPerSample, format.nChannels,
                       samples);
    }
    return 0;
}

int IsSoundKeptOnDeleteAll(RESHANDLE_HEADER* record) {
    return reinterpret_cast<SOUND_RECORD*>(record)->KeepFlag;
}

int IsSoftSoundPlayer(RESHANDLE_HEADER* record) {
    return reinterpret_cast<SOFTSOUND_RECORD*>(record)->PlayerFlag ? 1 : 0;
}

// The exact complement of IsSoftSoundPlayer, so the two passes in StartSoundSystem, one with each
// filter, divide the SoftSound records between them with no overlap.
int IsPlainSoftSound(RESHANDLE_HEADER* record) {
    return reinterpret_cast<SOFTSOUND_RECORD*>(record)->PlayerFlag ? 0 : 1;
}

int BuildSoundTables() {
    // One full turn spans 65536 entries and 1.0 is stored as 16384, so entry 16384, a quarter
    // turn, holds 16384 and entry 49152 holds -16384. A product with an entry is scaled back by
    // dividing by 16384.
    for (int i = 0; i < 65536; ++i)
        SoundSineTable[i] =
            static_cast<std::int16_t>(std::sin(2.0 * 3.14159265358979323846 * i / 65536.0) * 16384.0);
    // Multiplying by 257 stretches 0..255 over the whole 16-bit range: 0 gives -32768, 128 gives
    // 128 and 255 gives 32767.
    for (int i = 0; i < 256; ++i) Sound8To16Table[i] = static_cast<std::int16_t>(i * 257 - 32768);
    return 0;
}

int DeleteAllSoundHandles(int) {
    if (!SoundSystemStarted) return -1;
    DeleteAllResHandles(RESHANDLE_KIND_SOUND, IsSoundKeptOnDeleteAll);
    return 0;
}

// A second call while started returns -1 and changes nothing.
int StartSoundSystem() {
    if (SoundSystemStarted) return -1;
    if (SoundOutputSampleRate == 0) SoundOutputSampleRate = 44100;

    // The chain stops at the first kind that fails to register. Locks and lists are not set up yet
    // at that point.
    if (RegisterResKind(RESHANDLE_KIND_SOUND, sizeof(SOUND_RECORD), 32768, InitSoundRecord,
                        SoundHandleDeleteHook, DumpSoundRecord, u"Sound") != 0 ||
        RegisterResKind(RESHANDLE_KIND_SOFTSOUND, sizeof(SOFTSOUND_RECORD), 8192, nullptr,
                        SoftSoundDeleteHook, nullptr, u"SoftSound") != 0 ||
        RegisterResKind(RESHANDLE_KIND_MUSIC, sizeof(MUSIC_RECORD), 256, InitMusicRecord,
                        MusicHandleDeleteHook, nullptr, u"Music") != 0) {
        ShutdownSoundSystem();
        return -1;
    }

    // Locks and lists must be ready before the output and the sound thread start, since those may
    // use them as soon as they run.
    InitTrackedLock(&Sound3DListLock);
    InitTrackedLock(&CycleSoundListLock);
    InitTrackedLock(&SoftMixLock);
    InitTrackedLock(&PlayingSoundListLock);
    InitTrackedLock(&StreamSoundListLock);
    ResListInit(&Sound3DListHead, &Sound3DListTail);
    ResListInit(&StreamSoundListHead, &StreamSoundListTail);
    ResListInit(&SoftSoundPlayerListHead, &SoftSoundPlayerListTail);
    ResListInit(&OneShotSoundListHead, &OneShotSoundListTail);
    ResListInit(&PlayingSoundListHead, &PlayingSoundListTail);
    ResListInit(&CycleSoundListHead, &CycleSoundListTail);
    ResListInit3(&SoftMixPlayListHead, &SoftMixPlayListTail);
    SoundLocksCreated = 1;

    BuildSoundTables();
    SoftMixState.SoftMixClock = 0;

    if (StartSoundOutput() != 0) {
        ShutdownSoundSystem();
        return -1;
    }
    ResetSoundCreateSettings();
    // Set before the thread and tone buffers are started, so a failure in either reaches
    // ShutdownSoundSystem with the system marked as started.
    SoundSystemStarted = 1;

    DeleteAllResHandles(RESHANDLE_KIND_SOUND, IsSoundKeptOnDeleteAll);
    DeleteAllResHandles(RESHANDLE_KIND_SOFTSOUND, IsSoftSoundPlayer);
    DeleteAllResHandles(RESHANDLE_KIND_SOFTSOUND, IsPlainSoftSound);

    if (StartSoundThread() != 0) {
        ShutdownSoundSystem();
        return -1;
    }
    if (SoftMixState.SoftMixEnabled.load()) {
        // Half a second in output samples, for example 22050 at 44100 Hz. It has to follow
        // StartSoundOutput, after which the mixing mode and rate are read.
        SoftMixState.ReleaseLength = static_cast<int>(SoftMixState.SampleRate / 2);
        SoftMixState.LimiterCounter = 0;
    }
    if (CreateToneBuffers() != 0) {
        ShutdownSoundSystem();
        return -1;
    }
    return 0;
}

// Stops a playing slot before releasing it, then clears the pointers and Made so that the buffers
// can be created again. RequestTime may keep old values, as it is read only while RequestActive is
// set.
int ReleaseToneBuffers() {
    for (TONE_BUFFER& tone : ToneBuffers) {
        if (tone.Slot.valid) {
            if (SndBufIsPlaying(&tone.Slot) == 1) SndBufStop(&tone.Slot, 0);
            SndBufRelease(&tone.Slot);
        }
        ReleaseSharedPcm(tone.BareBlock);
        MemFree(tone.Table);
        tone.BareBlock = nullptr;
        tone.Table = nullptr;
        tone.Made = 0;
        tone.WritePosition = 0;
        tone.TablePosition = 0;
        tone.TableLength = 0;
        tone.RequestActive[0] = tone.RequestActive[1] = 0;
        tone.Paused = tone.WasPlaying = 0;
    }
    return 0;
}

// Does one round of upkeep for playing buffers. A stopped buffer is skipped together with its
// requests, which stay active until it plays again.
int ServiceToneBuffers() {
    for (TONE_BUFFER& tone : ToneBuffers) {
        if (!tone.Slot.valid || SndBufIsPlaying(&tone.Slot) != 1) continue;
        std::uint32_t play = 0;
        if (SndBufGetPosition(&tone.Slot, &play, nullptr) != 0) continue;
        const int playSample = static_cast<int>(play / 2);
        int distance = tone.WritePosition - playSample;
        // Distance is how many samples lie ahead of the play position around the ring. With
        // writing at 1000 and playing at 20000 it is -19000 + 22050 = 3050, below 5512, so a
        // refill is due.
        if (distance < 0) distance += ToneBufferSamples;
        if (distance < ToneRefillSamples) RefillToneBuffer(tone);
        const int now = GetMsTick();
        for (int request = 0; request < 2; ++request) {
            if (!tone.RequestActive[request]) continue;
            const int elapsed = now - tone.RequestTime[request];
            // A request waits until 16 ms have passed. A negative difference, as when the tick
            // value wraps, counts as expired so that the request cannot hang.
            if (elapsed < 16 && elapsed >= 0) continue;
            tone.RequestActive[request] = 0;
            if (request == 0)
                SndBufApplyVolume(&tone.Slot);
            else
                SndBufStop(&tone.Slot, 0);
        }
    }
    return 0;
}

int PauseToneBuffers(int pause) {
    for (TONE_BUFFER& tone : ToneBuffers) {
        if (!tone.Slot.valid) continue;
        if (pause) {
            // A repeated pause must not reach the query below: the buffer is already stopped, so
            // WasPlaying would become 0 and resuming would stay silent.
            if (tone.Paused) continue;
            tone.Paused = 1;
            tone.WasPlaying = SndBufIsPlaying(&tone.Slot) == 1;
            if (tone.WasPlaying) SndBufStop(&tone.Slot, 1);
        } else {
            if (tone.Paused && tone.WasPlaying) SndBufPlay(&tone.Slot, 1);
            tone.Paused = 0;
        }
    }
    return 0;
}

// Completes the capture by writing the header over the first 46 bytes, now that the data length is
// known, and closes the file. Returns -1 when no file is open.
int FinishSoundCaptureFile() {
    if (SoundCapture.File == nullptr) return -1;
    unsigned char header[46];
    CopyBytes(header, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 46 - 8 = 38, plus the data.
    StoreU32(header + 4, 38 + SoundCapture.DataBytes);
    CopyBytes(header + 8, "WAVEfmt ", 8);
    StoreU32(header + 16, 18);
    // A WAVEFORMATEX in little-endian bytes: PCM, 2 channels, 44100 Hz (0xAC44), 176400 bytes a
    // second (0x2B110), 4 bytes a block, 16 bits, no extra bytes.
    const unsigned char format[18] = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 0, 0};
    CopyBytes(header + 20, format, sizeof format);
    CopyBytes(header + 38, "data", 4);
    StoreU32(header + 42, SoundCapture.DataBytes);
    SeekWriteFile(SoundCapture.File, 0, SeekFromStart);
    WriteFileBytes(SoundCapture.File, header, sizeof header, nullptr);
    CloseWriteFile(SoundCapture.File);
    SoundCapture.File = nullptr;
    SoundCapture.DataBytes = 0;
    return 0;
}

} // namespace VaVor
