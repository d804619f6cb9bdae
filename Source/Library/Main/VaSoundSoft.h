// Soft sounds: PCM held in memory under a "SoftSound" handle, not attached to
// any output, and the route that turns a decoded sound file into float PCM,
// shifts its pitch or stretches its time, and builds a Sound handle from the
// result. The same kind also serves as a soft-sound player, a streaming slot
// fed from a queue of PCM. The resampler is in VaSoundSoftResample.cpp, the
// time-scale transform in VaSoundSoftStretch.cpp.
#pragma once

#include "VaCommon.h"
#include "VaHandle.h"
#include "VaRingBuffer.h"
#include "VaSound.h"
#include "VaSoundBuffer.h"
#include "platform/audio/WaveFormat.h"

#include <cstdint>

namespace VaVor {

// The record of a "SoftSound" handle: PCM in memory, or a player fed from a queue.
struct SOFTSOUND_RECORD {
    RESHANDLE_HEADER Header;
    int PlayerFlag;
    // Tag 1 (integer PCM) or 3 (32-bit float); block align = channels x bits / 8.
    Win32::WAVEFORMATEX Format;
    std::int64_t SampleCount; // a soft sound's frames and its PCM
    void* Pcm;
    RESHANDLE_NODE PlayerNode; // a player's link in SoftSoundPlayerList
    // A player's state: its queue, its slot and the positions (bytes) of its ring.
    int QueuedSamples;
    RING_BUFFER Queue;
    int Paused;
    int WasPlaying;
    SOUND_BUFFER_SLOT Buffer;
    int BufferBytes;
    int WritePosition;
    int EndDetectPosition; // -1: none
    int LastPlayPosition;
    int Ended;
    int LongAmount; // 51/256 second, kept but not read
    int Lead;       // 8/256 second
    int Playing;
};

// The record of a live soft sound or player; a pending load is finished first
// (the loader itself passes fromLoader). Null for any other value.
SOFTSOUND_RECORD* LookupSoftSound(int handle, int fromLoader = 0);

// ---- Creation and loading ----
int AddSoftSoundData(int handle, int playerFlag, int channels, int bits, int rate, int floatFlag,
                     std::uint32_t samplesLow, std::uint32_t samplesHigh);
int CreateSoftSound(int playerFlag, int channels, int bits, int rate, std::int64_t samples, int floatFlag,
                    int sourceHandle, int asyncFlag);
int CreateSoftSoundSimple(int channels, int bits, int rate, std::int64_t samples, int floatFlag);
// A sound file (path) or a file held in memory (path null) decoded into a new soft sound.
int LoadSoftSound(const SOUND_CREATE_PARAMS* params, const char16_t* path, const void* image,
                  std::uint32_t size, int asyncFlag);
int LoadSoftSoundCore(const SOUND_CREATE_PARAMS* params, int handle, const char16_t* path, const void* image,
                      std::uint32_t size);
// Players are refused.
int DeleteSoftSound(int handle);

// ---- Queries: -1 for players and bad handles ----
int QuerySoftSoundFormat(int handle, int* channels, int* bits, int* rate, int* floatFlag);
std::int64_t QuerySoftSoundLength(int handle);

// ---- Format helpers between two soft sounds of equal length and channel count ----
int ConvertSoftSoundIntToFloat(int sourceHandle, int destinationHandle);
int ConvertSoftSoundFloatToInt(int sourceHandle, int destinationHandle);
int CopySoftSound(int sourceHandle, int destinationHandle);

// ---- Transforms ----
// The destination's PCM rewritten from the source at the destination's length (pitch moves with it).
int ResampleSoftSound(int sourceHandle, int destinationHandle);
// The destination's PCM made from the source at the destination's length, pitch kept.
int TimeStretchSoftSound(int sourceHandle, int destinationHandle);

// The pitch-shift and time-stretch route into a Sound handle: 0, or the error number -1 to -7.
int BuildSoundFromSoftSound(int soundHandle, const SOUND_CREATE_PARAMS* params, int softHandle,
                            int bufferCount, int fromLoader);

// ---- Players ----
int ServiceSoftSoundPlayers();
// 1 pauses, 0 resumes.
int PauseSoftSoundPlayers(int pause);

} // namespace VaVor
