// Sound buffer slots: one playable unit of PCM with its own settings and its
// platform voice or buffer, the reference-counted PCM block that the slots of
// one sound share, and the software mixer that renders every playing slot when
// the output mixes in software (WASAPI, ASIO, waveOut). The platform side of
// the slots is in Windows/VaSoundWin.
#pragma once

#include "VaCommon.h"
#include "VaHandle.h"
#include "Windows/VaThreadWin.h"
#include "platform/audio/AudioFormat.h"

#include <atomic>
#include <cstdint>

namespace VaVor {

// PCM shared by the slots of one sound, in one allocation with this header.
struct SHARED_PCM_DATA {
    unsigned char* Data;   // the first 16-byte boundary after the header
    unsigned char* Mirror; // null, or a stereo copy of mono PCM (twice ByteSize) at the next boundary
    std::uint32_t ByteSize;
    int RefCount;
};

struct SOUNDBUFFER_CALLBACK;

struct SOUND_BUFFER_SLOT {
    std::uint32_t valid;
    int pan;       // -10000 left only .. 10000 right only
    int volume[8]; // per channel, hundredths of a decibel
    int frequency; // Hz; -1: the format's own rate
    int frequencySet;
    int lengthFrames;
    Win32::WAVEFORMATEX format;
    SHARED_PCM_DATA* pcm;
    // Written by the XAudio2 callbacks and the mixer's thread while other threads read them.
    std::atomic<int> playing;
    std::atomic<int> playFrame;
    std::atomic<int> submitFrame;
    double fracFrame;
    int resampling;
    std::atomic<std::uint32_t> loop;
    float panFactor;
    float volumeFactor;
    int startRefValid;
    std::int64_t startRef;
    int inMixList;
    RESHANDLE_NODE3 mixLink;
    void* platformObject;
    SOUNDBUFFER_CALLBACK* callback;
    std::uint32_t voiceChannels;
};

// ---- Shared PCM blocks ----
// With the mirror flag, room for a stereo copy of mono data after the PCM.
SHARED_PCM_DATA* AllocSharedPcm(std::uint32_t byteSize, int mirrorFlag);
SHARED_PCM_DATA* RetainSharedPcm(SHARED_PCM_DATA* block);
// Drops one reference and frees the block at zero; null is ignored.
void ReleaseSharedPcm(SHARED_PCM_DATA* block);

// ---- Slot operations: 0, or -1 when refused ----
int SndBufCreate(SOUND_BUFFER_SLOT* slot, std::uint32_t byteSize, const Win32::WAVEFORMATEX* format,
                 SOUND_BUFFER_SLOT* source, int option3D);
int SndBufDuplicate(SOUND_BUFFER_SLOT* slot, SOUND_BUFFER_SLOT* source, int option3D);
int SndBufRelease(SOUND_BUFFER_SLOT* slot);
int SndBufLock(SOUND_BUFFER_SLOT* slot, std::uint32_t offset, std::uint32_t count, void** pointer1,
               std::uint32_t* length1, void** pointer2, std::uint32_t* length2);
int SndBufUnlock(SOUND_BUFFER_SLOT* slot, void* pointer1, std::uint32_t length1, void* pointer2,
                 std::uint32_t length2);
int SndBufPlay(SOUND_BUFFER_SLOT* slot, int loopFlag);
int SndBufStop(SOUND_BUFFER_SLOT* slot, int flag);
// 1 playing, 0 not, -1 when not valid or the platform cannot tell.
int SndBufIsPlaying(SOUND_BUFFER_SLOT* slot);
int SndBufGetPosition(SOUND_BUFFER_SLOT* slot, std::uint32_t* playOffset, std::uint32_t* writeOffset);
int SndBufSetPosition(SOUND_BUFFER_SLOT* slot, std::uint32_t offset);
int SndBufGetFrequency(SOUND_BUFFER_SLOT* slot, std::uint32_t* frequency);
int SndBufSetFrequency(SOUND_BUFFER_SLOT* slot, std::uint32_t frequency);
int SndBufGetPan(SOUND_BUFFER_SLOT* slot, int* pan);
int SndBufSetPan(SOUND_BUFFER_SLOT* slot, int pan);
int SndBufGetChannelVolume(SOUND_BUFFER_SLOT* slot, int channel, int* volume);
int SndBufSetChannelVolume(SOUND_BUFFER_SLOT* slot, int channel, int volume);
int SndBufSetVolume(SOUND_BUFFER_SLOT* slot, int volume);
int SndBufApplyVolume(SOUND_BUFFER_SLOT* slot);
// Slots are never made with the 3D option: these refuse.
int SndBufSet3DPosition(SOUND_BUFFER_SLOT* slot, const float* position);
int SndBufSet3DRadius(SOUND_BUFFER_SLOT* slot, float radius);
int SndBufSet3DVelocity(SOUND_BUFFER_SLOT* slot, const float* velocity);
int SndBufApply3D(SOUND_BUFFER_SLOT* slot);

// ---- The software mixer ----
struct SOFTMIX_STATE {
    // The output format as the output was opened with it.
    std::uint16_t FormatTag;
    std::uint16_t Channels;
    std::uint32_t SampleRate;
    std::uint32_t BytesPerSecond;
    std::uint16_t BlockAlign;
    std::uint16_t ContainerBits;
    std::uint16_t ExtensionSize;
    int ValidBits;              // 16, 24 or 32
    int FloatOutput;            // 1: 32-bit float samples
    std::uint64_t SoftMixClock; // output frames produced since sound start-up
    int FloatMode;              // 1: the accumulation is float
    std::uint32_t Capacity;
    void* Accumulation; // Capacity frames of two 32-bit cells
    int LimiterActive;
    float LimiterGain;
    int ReleaseLength;
    int LimiterCounter;
    // 1 while a software-mixing output is the output.
    std::atomic<int> SoftMixEnabled;
};

extern SOFTMIX_STATE SoftMixState;
extern TRACKED_LOCK SoftMixLock;
extern RESHANDLE_NODE3 SoftMixPlayListHead;
extern RESHANDLE_NODE3 SoftMixPlayListTail;
// Unsigned 8-bit sample to signed 16 bits: u x 257 - 32768.
extern std::int16_t Sound8To16Table[256];

int SetupSoftMixBuffer(int floatMode, std::uint32_t capacityFrames);
int FreeSoftMixBuffer();
// left and right address the first sample of each output channel; step is the
// byte distance between frames. -1 while no software-mixing output is open.
int SoftMixRender(void* left, void* right, int step, std::uint32_t frames);

} // namespace VaVor
