// Playback control of Sound handles: play with a play type on the next buffer
// in turn, the playing query, volume in two scales, pan, frequency, position,
// length and seek. Stream sounds go to their own forms (VaSoundStream.cpp).
#include "VaSound.h"

#include "VaBase.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWindow.h"

#include <cmath>

namespace VaVor {

namespace {

// The factor of the level scale: 10 with the volume-curve flag, else 50.
int LevelFactor() {
    // Used by the conversions in both directions, so a level and its volume agree only while the
    // mode stays the same.
    return SoundVolumeCurveMode != 0 ? 10 : 50;
}

// ms x rate / 1000 or samples x 1000 / rate through a 128-bit product, truncated.
std::int64_t ScaleTruncated(std::int64_t value, std::uint64_t multiplier, std::uint64_t divisor) {
    if (divisor == 0) return -1;
    const bool negative = value < 0;
    // The 128-bit helpers work on unsigned values, so the sign is put back at the end and the
    // result is truncated toward zero. Subtracting from an unsigned 0 gives the right magnitude
    // even for the lowest 64-bit value.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    UINT128 product;
    MulU64By64(&magnitude, &multiplier, &product);
    std::uint64_t quotient = 0;
    DivU128By64(&product, &divisor, &quotient);
    return negative ? -static_cast<std::int64_t>(quotient) : static_cast<std::int64_t>(quotient);
}

// The buffer whose settings answer the queries: the current one, or the stream's ring.
SOUND_BUFFER_SLOT* QueryBuffer(int handle, SOUND_RECORD* sound) {
    if (sound->Stream.Kind == 1) {
        SOUND_BUFFER_SLOT* ring = nullptr;
        // A ring that cannot be resolved gives null, which the queries answer with -1.
        return ResolveStreamBuffer(handle, sound, &ring, 0) == 0 ? ring : nullptr;
    }
    return &sound->Buffers[sound->CurrentBuffer];
}

// The buffers a setter reaches: every buffer of a normal sound, the ring of a stream sound.
int SetterBufferCount(const SOUND_RECORD* sound) {
    // For a stream sound the setters' loops thus touch Buffers[0] alone.
    return sound->Stream.Kind == 1 ? 1 : sound->BufferCount;
}

void LinkPlaying(int handle, SOUND_RECORD* sound) {
    // Only 3D sounds join the cycle list; every played sound joins the playing list below. Each
    // list has its own lock, and the first is released before the second is taken.
    if (sound->Is3D && !sound->InCycleList) {
        VA_ENTER_LOCK(&CycleSoundListLock);
        sound->InCycleList = 1;
        ResNodeInsert(&sound->CycleNode, handle, sound, CycleSoundListHead.Next);
        LeaveTrackedLock(&CycleSoundListLock);
    }
    VA_ENTER_LOCK(&PlayingSoundListLock);
    // A sound played again while still linked must not have its node inserted a second time.
    if (!sound->InPlayingList) {
        sound->InPlayingList = 1;
        ResNodeInsert(&sound->PlayingNode, handle, sound, PlayingSoundListHead.Next);
    }
    LeaveTrackedLock(&PlayingSoundListLock);
}

// Play type 0: waits until the sound has ended or the window was closed.
void WaitWhilePlaying(int handle) {
    // Messages are pumped in each round so that the window keeps responding. The handle is looked
    // up anew each time, so a sound deleted meanwhile answers -1 and ends the wait too.
    while (PumpMessagesCore() == 0) {
        if (CheckSoundPlaying(handle) != 1) break;
        SleepMs(1);
    }
}

} // namespace

// Shared with the stream forms: the sound's settings given to a buffer before a play.
void ApplySoundSettingsToBuffer(SOUND_RECORD* sound, SOUND_BUFFER_SLOT* buffer) {
    for (int channel = 0; channel < 8; ++channel) {
        int volume = sound->ChannelVolumes[channel];
        // A "next" value serves a single play: its flag is cleared as it is used, and the lasting
        // setting is left as it was for the play after. Pan and frequency below work the same way.
        if (sound->NextVolumeValid[channel]) {
            sound->NextVolumeValid[channel] = 0;
            volume = sound->NextVolume[channel];
        }
        SndBufSetChannelVolume(buffer, channel, volume);
    }
    int pan = sound->Pan;
    if (sound->NextPanValid) {
        sound->NextPanValid = 0;
        pan = sound->NextPan;
    }
    // Clamped here too, because the value may come from NextPan instead of the one SetSoundPan has
    // limited.
    SndBufSetPan(buffer, pan < -10000 ? -10000 : pan > 10000 ? 10000 : pan);
    int frequency = sound->Frequency;
    if (sound->NextFrequencyValid) {
        sound->NextFrequencyValid = 0;
        frequency = sound->NextFrequency;
    }
    // The scale applies to this buffer only and is not stored: 44100 at 1.5 gives 66150. A
    // frequency of 0, the data's own rate, stays 0 whatever the scale.
    if (sound->FrequencyScaleFlag) frequency = static_cast<int>(frequency * sound->FrequencyScale);
    SndBufSetFrequency(buffer, static_cast<std::uint32_t>(frequency < 0 ? 0 : frequency));
    if (sound->Is3D) {
        SndBufSet3DPosition(buffer, sound->NextPosition3DValid ? sound->NextPosition3D : sound->Position3D);
        SndBufSet3DRadius(buffer, sound->NextRadius3DValid ? sound->NextRadius3D : sound->Radius3D);
        SndBufSet3DVelocity(buffer, sound->NextVelocity3DValid ? sound->NextVelocity3D : sound->Velocity3D);
        // The flags are cleared only after all three choices above have read them, and the 3D
        // values are applied once, when all are set.
        sound->NextPosition3DValid = sound->NextRadius3DValid = sound->NextVelocity3DValid = 0;
        SndBufApply3D(buffer);
    }
}

// Shared with the stream forms: the list links of a play.
void LinkPlayedSound(int handle, SOUND_RECORD* sound) {
    LinkPlaying(handle, sound);
}

void WaitForSoundEnd(int handle) {
    WaitWhilePlaying(handle);
}

int StartSoundPlayback(int handle, int playType, int fromTop) {
    if (!IsSoundOutputOpen()) return -1;
    if (!WindowState.WindowActive && !WindowState.ActivationBusy) WaitWhileWindowInactive();
    // Looked up after the wait for the window, so a sound deleted during that wait is noticed.
    SOUND_RECORD* sound = LookupSound(handle);
    if (sound == nullptr) return -1;
    if (sound->Stream.Kind == 1) return StartStreamPlayback(handle, playType, fromTop);
    const int picked = PickNextSoundBuffer(sound, fromTop);
    // The buffer in turn is still playing and no start from the top was asked for: it is left
    // running, and the call succeeds without waiting, even for play type 0.
    if (picked == 1) return 0;
    if (picked != 0) return -1;
    // Play type 3 loops; the other types play once.
    if (SndBufPlay(&sound->Buffers[sound->CurrentBuffer], playType == 3 ? 1 : 0) != 0) return -1;
    LinkPlaying(handle, sound);
    if (playType == 0) WaitWhilePlaying(handle);
    return 0;
}

// Moves on to the next buffer and prepares it without starting it. Returns 0 when it is ready, 1
// when it is still playing and may not be cut off, and -1 on failure.
int PickNextSoundBuffer(SOUND_RECORD* sound, int fromTop) {
    if (sound->BufferCount <= 0) return -1;
    std::uint32_t position = 0;
    // Read before the turn moves on, so that a play without fromTop can continue on the next
    // buffer from where this one stands.
    SndBufGetPosition(&sound->Buffers[sound->CurrentBuffer], &position, nullptr);
    // With three buffers the turn goes 0, 1, 2, 0; a single buffer follows itself. The turn has
    // moved even when a later check returns 1 or -1.
    sound->CurrentBuffer = sound->CurrentBuffer + 1 >= sound->BufferCount ? 0 : sound->CurrentBuffer + 1;
    SOUND_BUFFER_SLOT* buffer = &sound->Buffers[sound->CurrentBuffer];
    if (!buffer->valid) return -1;
    const int playing = SndBufIsPlaying(buffer);
    if (playing == -1) return -1;
    if (playing) {
        if (!fromTop) return 1;
        SndBufStop(buffer, 0);
    }
    // Only a value of exactly 1 rewinds. Another nonzero value stops a playing buffer above but
    // keeps the former position.
    SndBufSetPosition(buffer, fromTop == 1 ? 0 : position);
    ApplySoundSettingsToBuffer(sound, buffer);
    return 0;
}

int CheckSoundPlaying(int handle) {
    SOUND_RECORD* sound = LookupSound(handle);
    if (sound == nullptr) return -1;
    if (sound->Stream.Kind == 1) return CheckStreamPlaying(handle);
    for (int i = 0; i < sound->BufferCount; ++i) {
        // A paused buffer answers with what it was doing when paused, so a paused sound still
        // counts as playing. One such buffer is enough.
        const int answer = sound->Paused[i] ? sound->WasPlaying[i] : SndBufIsPlaying(&sound->Buffers[i]);
        if (answer != 0) return 1;
    }
    return 0;
}

int SetSoundVolumeLevel(int level, int handle) {
    SOUND_RECORD* sound = LookupSound(handle);
    if (sound == nullptr) return -1;
    if (level < 0) level = 0;
    // Level 0 has no logarithm, so it gets the lowest volume directly.
    int volume = -10000;
    if (level > 0) {
        // Level 255 gives 0. Level 128 gives -1496 with the factor 50 and -299 with the factor 10.
        volume = static_cast<int>(std::log10(level / 255.0) * LevelFactor() * 100.0);
        if (volume < -10000) volume = -10000;
    }
    for (int i = 0; i < SetterBufferCount(sound); ++i) SndBufSetVolume(&sound->Buffers[i], volume);
    for (int i = 0; i < 8; ++i) {
        // Both scales are stored, and ApplySoundSettingsToBuffer hands the volume to the buffer
        // again at each play.
        sound->ChannelVolumes[i] = volume;
        sound->ChannelLevels[i] = level;
    }
    return 0;
}

int SetSoundVolumeDecibelScale(int volume, int handle) {
    SOUND_RECORD* sound = LookupSound(handle);
    if (sound == nullptr) return -1;
    // 10000 becomes 0, full volume, and 0 becomes -10000; lower values are held there.
    const int value = volume - 10000 < -10000 ? -10000 : volume - 10000;
    for (int i = 0; i < SetterBufferCount(sound); ++i) SndBufSetVolume(&sound->Buffers[i], value);
    // Turns the volume back into a level: with the factor 50, -5000 gives the exponent -1, and 0.1
    // x 256 is cut to 25. Dividing by a number just below 1 lifts results that fall slightly short
    // of a whole number before the cut.
    const float exponent = static_cast<float>(value) / static_cast<float>(LevelFactor()) / 100.0f;
    const int level = static_cast<int>(std::pow(10.0, static_cast<double>(exponent)) / 0.9999999999 * 256.0);
    for (int i = 0; i < 8; ++i) {
        sound->ChannelVolumes[i] = value;
        sound->ChannelLevels[i] = level;
    }
    return 0;
}

int SetVolumeCurveMode(int flag) {
    // Volumes already stored are not converted; the new curve counts from the next volume call on.
    SoundVolumeCurveMode = flag;
    return 0;
}

int SetSoundPan(int pan, int handle) {
    SOUND_RECORD* sound = LookupSound(handle);
    if (sound == nullptr) return -1;
    pan = pan < -10000 ? -10000 : pan > 10000 ? 10000 : pan;
    for (int i = 0; i < SetterBufferCount(sound); ++i) SndBufSetPan(&sound->Buffers[i], pan);
    sound->Pan = pan;
    return 0;
}

int SetSoundPlaybackFrequency(int frequency, int handle) {
    SOUND_RECORD* sound = LookupSound(handle);
    if (sound == nullptr) return -1;
    // -1 (and any other negative value) is the data's own rate.
    if (frequency < 0) frequency = 0;
    // The buffers get the scaled value, but the sound keeps the unscaled one. Storing the scaled
    // one would apply the scale twice at the next play.
    const int given =
        sound->FrequencyScaleFlag ? static_cast<int>(frequency * sound->FrequencyScale) : frequency;
    for (int i = 0; i < SetterBufferCount(sound); ++i)
        SndBufSetFrequency(&sound->Buffers[i], static_cast<std::uint32_t>(given < 0 ? 0 : given));
    sound->Frequency = frequency;
    return 0;
}

int QuerySoundSampleRate(int handle) {
    SOUND_RECORD* sound = LookupSound(handle);
    if (sound == nullptr) return -1;
    SOUND_BUFFER_SLOT* buffer = QueryBuffer(handle, sound);
    std::uint32_t frequency = 0;
    if (buffer == nullptr || SndBufGetFrequency(buffer, &frequency) != 0) return -1;
    return static_cast<int>(frequency);
}

int QuerySoundPan(int handle) {
    SOUND_RECORD* sound = LookupSound(handle);
    if (sound == nullptr) return -1;
    SOUND_BUFFER_SLOT* buffer = QueryBuffer(handle, sound);
    int pan = 0;
    if (buffer == nullptr || SndBufGetPan(buffer, &pan) != 0) return -1;
    return pan;
}

int QuerySoundChannelVolume(int channel, int handle) {
    SOUND_RECORD* sound = LookupSound(handle);
    if (sound == nullptr) return -1;
    SOUND_BUFFER_SLOT* buffer = QueryBuffer(handle, sound);
    int volume = 0;
    if (buffer == nullptr || SndBufGetChannelVolume(buffer, channel, &volume) != 0) return -1;
    // Back to the scale of SetSoundVolumeDecibelScale: -10000 is reported as 0, and 0 as 10000.
    return volume + 10000;
}

std::int64_t QuerySoundPositionBytes(int handle) {
    SOUND_RECORD* sound = LookupSound(handle);
    if (sound == nullptr) return -1;
    if (sound->Stream.Kind == 1) return QueryStreamPositionBytes(handle);
    std::uint32_t position = 0;
    if (SndBufGetPosition(&sound->Buffers[sound->CurrentBuffer], &position, nullptr) != 0) return -1;
    // Widened to 64 bits, so positions above 0x7FFFFFFF stay positive and are not taken for an
    // error.
    return position;
}

std::int64_t QuerySoundPositionMs(int handle) {
    SOUND_RECORD* sound = LookupSound(handle);
    if (sound == nullptr) return -1;
    if (sound->Stream.Kind == 1) return QueryStreamPositionMs(handle);
    std::uint32_t position = 0;
    if (SndBufGetPosition(&sound->Buffers[sound->CurrentBuffer], &position, nullptr) != 0) return -1;
    // Bytes become whole frames first: 176400 bytes at 4 bytes a frame are 44100 frames, at 44100
    // Hz 1000 ms.
    return SamplesToMs(static_cast<int>(sound->Format.nSamplesPerSec), position / sound->Format.nBlockAlign);
}

std::int64_t QuerySoundLengthSamples(int handle) {
    SOUND_RECORD* sound = LookupSound(handle);
    if (sound == nullptr) return -1;
    if (sound->Stream.Kind == 1) return sound->Stream.TotalSamples;
    // The byte count below serves only kind 0 and needs a block size to divide by.
    if (sound->Stream.Kind != 0 || sound->Format.nBlockAlign == 0) return -1;
    return sound->PcmBytes / sound->Format.nBlockAlign;
}

std::int64_t QuerySoundLengthMs(int handle) {
    const std::int64_t samples = QuerySoundLengthSamples(handle);
    if (samples < 0) return -1;
    SOUND_RECORD* sound = LookupSound(handle);
    if (sound == nullptr) return -1;
    return SamplesToMs(static_cast<int>(sound->Format.nSamplesPerSec), samples);
}

int SetSoundPositionBytes(std::int64_t bytes, int handle) {
    SOUND_RECORD* sound = LookupSound(handle);
    if (sound == nullptr) return -1;
    if (sound->Stream.Kind == 1) return SetStreamPositionBytes(bytes, handle);
    // The buffer takes a 32-bit position; without this test 0x100000004 would be cut to 4 and seek
    // to the wrong place.
    if (bytes < 0 || bytes > 0xFFFFFFFFll) return -1;
    return SndBufSetPosition(&sound->Buffers[sound->CurrentBuffer], static_cast<std::uint32_t>(bytes));
}

int SeekSoundToTimeMs(std::int64_t milliseconds, int handle) {
    SOUND_RECORD* sound = LookupSound(handle);
    if (sound == nullptr) return -1;
    if (sound->Stream.Kind == 1) return SeekStreamToTimeMs(milliseconds, handle);
    const std::int64_t samples = MsToSamples(static_cast<int>(sound->Format.nSamplesPerSec), milliseconds);
    // 500 ms at 48000 Hz are 24000 samples, with 4 bytes a frame 96000 bytes. Multiplying whole
    // samples keeps the position on a frame boundary, and a time far enough below zero gives a
    // negative byte count, which is refused.
    return SetSoundPositionBytes(samples * sound->Format.nBlockAlign, handle);
}

std::int64_t MsToSamples(int rate, std::int64_t milliseconds) {
    if (rate <= 0) return 0;
    // 1500 ms at 44100 Hz give 66150 samples. 1 ms gives 44, the fraction being dropped.
    return ScaleTruncated(milliseconds, static_cast<std::uint64_t>(rate), 1000);
}

std::int64_t SamplesToMs(int rate, std::int64_t samples) {
    if (rate <= 0) return 0;
    // The way back truncates as well, so a round trip can lose a millisecond: 44 samples at 44100
    // Hz give 0 ms.
    return ScaleTruncated(samples, 1000, static_cast<std::uint64_t>(rate));
}

} // namespace VaVor
