// Sound handles of the media library: every playable sound is a "Sound"
// handle holding one to ten buffer slots that play the same data (a normal
// sound, fully decoded) or one ring buffer refilled while it plays (a stream
// sound, decoded from memory or from its file, with loop points). This header
// holds the records, the loaders, playback control, streams and loop points,
// the sound service, stop and deletion; the slots and the software mixer are
// in VaSoundBuffer.h, the outputs in Windows/VaSoundWin.h.
#pragma once

#include "VaASyncLoad.h"
#include "VaCommon.h"
#include "VaFile.h"
#include "VaHandle.h"
#include "VaMemory.h"
#include "VaSoundBuffer.h"
#include "VaSoundDecode.h"
#include "Windows/VaSoundWin.h"
#include "platform/audio/WaveFormat.h"

#include <cstdint>

namespace VaVor {

// ---- Create settings ----

// 0 decode completely, 2 stream from memory, 3 stream from the file.
enum SoundCreateDataType : int {
    SOUND_CREATE_DATA_DECODED = 0,
    SOUND_CREATE_DATA_STREAM_MEMORY = 2,
    SOUND_CREATE_DATA_STREAM_FILE = 3,
};

// The snapshot of the create settings that a load takes when it is asked for.
struct SOUND_CREATE_PARAMS {
    int KeepFlag; // exempts the handle from DeleteAllSoundHandles
    int Is3D;
    int DataType; // SoundCreateDataType
    int PitchShiftFlag;
    float PitchRate;
    int TimeStretchFlag;
    float TimeStretchRate;
    int Reserved;
    std::int64_t LoopPointMs;
    std::int64_t LoopPointSamples;
    std::int64_t LoopEndMs;
    std::int64_t LoopEndSamples;
    int LoopInfoSkip;     // skips loop files, the data's own loops and applying loop points
    int DecoderSkipFlags; // SoundConverterSkipFlags
    int VorbisBytesPerSample;
    int AlternativeVorbisReader;
};

// ---- Stream state ----

// Where playback returns to, and where it jumps back (-1: the source's end); sample positions.
struct LOOP_POINTS {
    std::int64_t LoopPoint;
    std::int64_t LoopEnd;
};

struct STREAM_SOURCE {
    unsigned char PassCount; // plays PassCount + 1 times; 255 endlessly with its loop
    int DataType;            // 0, 2 or 3
    void* Image;             // types 0 and 2: the memory the source reads (owned)
    std::uint32_t ImageSize;
    DATA_STREAM Stream; // what the decoder reads
    LOOP_POINTS Loop;
    SOUND_CONVERTER Converter;
};

constexpr int StreamSourceSlots = 4;
constexpr int StreamSourceMax = 3;
// The write position of a ring that has not been filled in this play.
constexpr int StreamFirstFill = -800;

struct STREAM_SOUND_STATE {
    int Kind;     // 0 normal, 1 stream
    int PlayType; // of the current stream play
    int BufferOwner;
    int SharerCount;
    int CurrentUser;
    int DeletePending;
    int RingSize;
    int WritePosition;
    int GuardPosition;
    STREAM_SOURCE Sources[StreamSourceSlots];
    unsigned char OpenedStream[StreamSourceSlots];
    int SourceCount;
    int CurrentSource;
    int PassCounter;
    std::int64_t DecodedPosition;
    int HasFileSource;
    std::int64_t TotalSamples;
    std::int64_t PlayedPosition;
    int LastRingPosition;
    unsigned char Active;
    unsigned char EndWritten;
    unsigned char WrapPending;
    unsigned char PassedOnce;
    std::int64_t WrapBase;
    int StopAtLoopEnd;
    int DataEnd;
    int EndPlayPosition;
    int WrapPosition;
    RESHANDLE_NODE StreamNode;
};

// One locked stretch of a ring buffer being filled.
struct STREAM_LOCK_REGIONS {
    int start;
    unsigned char* pointer1;
    unsigned char* pointer2;
    int length1;
    int length2;
    int written1;
    int written2;
    std::uint32_t remaining1;
    std::uint32_t remaining2;
};

// ---- The Sound record ----

constexpr int SoundBufferMax = 10;

struct SOUND_RECORD {
    RESHANDLE_HEADER Header;
    RESHANDLE_NODE Sound3DNode;
    int Is3D;
    int InCycleList;
    RESHANDLE_NODE CycleNode;
    int InPlayingList;
    RESHANDLE_NODE PlayingNode;
    int InOneShotList;
    RESHANDLE_NODE OneShotNode;
    int KeepFlag;
    int BufferCount;
    int Paused[SoundBufferMax];
    int WasPlaying[SoundBufferMax];
    SOUND_BUFFER_SLOT Buffers[SoundBufferMax];
    Win32::WAVEFORMATEX Format;
    STREAM_SOUND_STATE Stream;
    std::uint32_t PcmBytes;
    void* Pcm;
    int* PcmRefCount; // shared with the clones
    int CopySkip[SoundBufferMax];
    int CurrentBuffer;
    int ReverbFlag;
    unsigned char ReverbParams[ReverbBlockBytes];
    int ChannelVolumes[8]; // hundredths of a decibel
    int ChannelLevels[8];  // 0 to 255
    int Pan;
    int Frequency; // 0: the data's own rate
    float Position3D[3];
    float Radius3D;
    float Velocity3D[3];
    int FrequencyScaleFlag;
    float FrequencyScale;
    // Overrides for the next play only.
    unsigned char NextVolumeValid[8];
    unsigned char NextPanValid;
    unsigned char NextFrequencyValid;
    unsigned char NextPosition3DValid;
    unsigned char NextRadius3DValid;
    unsigned char NextVelocity3DValid;
    int NextVolume[8];
    int NextPan;
    int NextFrequency;
    float NextPosition3D[3];
    float NextRadius3D;
    float NextVelocity3D[3];
};

struct MUSIC_RECORD {
    RESHANDLE_HEADER Header;
    int Playing;
    int PlayRequested;
    int Volume;
    void* MidiData;
    int MidiDataBytes;
};

// ---- Global state ----
extern int SoundSystemStarted;
// 1 from the start-up's creation of the list locks until the shutdown deletes them.
extern int SoundLocksCreated;
extern int SoundOutputSampleRate;
extern int SoundVolumeCurveMode;
extern std::int16_t SoundSineTable[65536];
extern RESHANDLE_NODE PlayingSoundListHead, PlayingSoundListTail;
extern RESHANDLE_NODE StreamSoundListHead, StreamSoundListTail;
extern RESHANDLE_NODE CycleSoundListHead, CycleSoundListTail;
extern RESHANDLE_NODE Sound3DListHead, Sound3DListTail;
extern RESHANDLE_NODE SoftSoundPlayerListHead, SoftSoundPlayerListTail;
extern RESHANDLE_NODE OneShotSoundListHead, OneShotSoundListTail;
extern TRACKED_LOCK PlayingSoundListLock;
extern TRACKED_LOCK StreamSoundListLock;
extern TRACKED_LOCK CycleSoundListLock;
extern TRACKED_LOCK Sound3DListLock;
// The Sound and SoftSound kinds' locks.
TRACKED_LOCK* SoundKindLock();
TRACKED_LOCK* SoftSoundKindLock();

// ---- Handles and start-up ----
// The sound lookup: an open output and a live Sound handle whose pending load
// is finished first (skipped when the loader itself asks); null otherwise.
SOUND_RECORD* LookupSound(int handle, int fromLoader = 0);
int StartSoundSystem();
// Fills SoundSineTable and Sound8To16Table (start-up does it).
int BuildSoundTables();
// The argument that some callers pass is ignored.
int DeleteAllSoundHandles(int ignored = 0);
int CreateSoundRecord(int is3D, int keepFlag, int fromLoader);
int InitSoundRecord(RESHANDLE_HEADER* record);
int InitMusicRecord(RESHANDLE_HEADER* record);
int CheckMusicPlaying(int musicHandle);
int DumpSoundRecord(RESHANDLE_HEADER* record);
int IsSoundKeptOnDeleteAll(RESHANDLE_HEADER* record);
int IsSoftSoundPlayer(RESHANDLE_HEADER* record);
int IsPlainSoftSound(RESHANDLE_HEADER* record);
int ReleaseToneBuffers();
int FinishSoundCaptureFile();
// The tone buffers' upkeep inside RefillStreamSounds.
int ServiceToneBuffers();
// Pauses (1) or resumes (0) the tone buffers with the other sounds.
int PauseToneBuffers(int pause);

// ---- Loading ----
int SetSoundCreateDataType(int type);
int SetLoopInfoSkipFlag(int flag);
int CaptureSoundCreateParams(SOUND_CREATE_PARAMS* params);
int LoadSoundFileToHandle(const SOUND_CREATE_PARAMS* params, const char16_t* path, int bufferCount,
                          int shareHandle, int asyncFlag, int fromLoader);
int LoadSoundFileForStreaming(const char* path);
int LoadSoundFromMemoryImage(const void* image, std::uint32_t size, int bufferCount, int shareHandle);
int LoadSoundFromMemoryCore(const SOUND_CREATE_PARAMS* params, int createNew, int handle, const void* image,
                            std::uint32_t size, int bufferCount, int shareHandle, int asyncFlag,
                            int fromLoader);
int LoadSoundFileCore(SOUND_CREATE_PARAMS* params, int handle, const char16_t* path, int bufferCount,
                      int shareHandle, int fromLoader);
int LoadSoundMemByMemImageBase(SOUND_CREATE_PARAMS* params, int handle, const void* image, std::uint32_t size,
                               int bufferCount, int shareHandle, int fromLoader);
int AddSreamSound(SOUND_CREATE_PARAMS* params, DATA_STREAM* stream, int passCount, int handle, int dataType,
                  int* dataCopied, int shareHandle, int fromLoader);
int AddStreamSoundFromFile(SOUND_CREATE_PARAMS* params, const char16_t* path, int passCount, int handle,
                           int dataType, int shareHandle, int fromLoader);
int AddStreamSoundFromMemory(SOUND_CREATE_PARAMS* params, const void* image, std::uint32_t size,
                             int passCount, int handle, int dataType, int shareHandle, int fromLoader);
int CreateSoundBuffers(const Win32::WAVEFORMATEX* format, std::uint32_t byteSize, int streamFlag,
                       int bufferCount, int handle, int cloneSource, int fromLoader);
int CloneSoundHandle(int handle, int bufferCount);
int MakeWaveFileImage(void** image, std::uint32_t* size, const Win32::WAVEFORMATEX* format, int formatSize,
                      const void* pcm, std::uint32_t pcmSize);
// Loop-point files.
int MakeLoopFilePath(const char16_t* path, char16_t* buffer, int bufferBytes);
int ReadLoopPointFile(const char16_t* path, int* loopPoint, int* loopEnd);
int ReadWholeFile(const char16_t* path, void** memory, std::uint32_t* size, int logFlag);

// ---- Playback control ----
int StartSoundPlayback(int handle, int playType, int fromTop);
int PickNextSoundBuffer(SOUND_RECORD* sound, int fromTop);
int CheckSoundPlaying(int handle);
int SetSoundVolumeLevel(int level, int handle);
int SetSoundVolumeDecibelScale(int volume, int handle);
int SetVolumeCurveMode(int flag);
int SetSoundPan(int pan, int handle);
int SetSoundPlaybackFrequency(int frequency, int handle);
int QuerySoundSampleRate(int handle);
int QuerySoundPan(int handle);
int QuerySoundChannelVolume(int channel, int handle);
std::int64_t QuerySoundPositionBytes(int handle);
std::int64_t QuerySoundPositionMs(int handle);
std::int64_t QuerySoundLengthSamples(int handle);
std::int64_t QuerySoundLengthMs(int handle);
int SetSoundPositionBytes(std::int64_t bytes, int handle);
int SeekSoundToTimeMs(std::int64_t milliseconds, int handle);
std::int64_t MsToSamples(int rate, std::int64_t milliseconds);
std::int64_t SamplesToMs(int rate, std::int64_t samples);

// ---- Streams and loop points ----
int SetupStreamSound(int handle, int fromLoader);
int RefillStreamSound(int handle, int fromLoader);
int UpdateStreamPlayPosition(int handle, int ringPosition, int fromLoader);
int ResolveStreamBuffer(int handle, SOUND_RECORD* sound, SOUND_BUFFER_SLOT** buffer, int takeOver);
int WriteStreamSilence(SOUND_RECORD* sound, STREAM_LOCK_REGIONS* regions, std::uint32_t bytes);
int CheckStreamPlaying(int handle);
int SetSoundLoopPointSamples(std::int64_t samples, int handle);
int SetSoundLoopEndSamples(std::int64_t samples, int handle);
int SetSoundLoopPointCore(std::int64_t samples, int handle, int fromLoader);
int SetSoundLoopEndCore(std::int64_t samples, int handle, int fromLoader);
int SetSoundLoopPointMs(std::int64_t milliseconds, int handle);
int SetSoundLoopPointMsEx(std::int64_t milliseconds, int handle, int fromLoader);
int SetSoundLoopEndMs(std::int64_t milliseconds, int handle, int fromLoader);
int SetSoundLoopAreaSamples(std::int64_t loopPoint, std::int64_t loopEnd, int handle, int fromLoader);
int SetSoundLoopAreaMs(std::int64_t loopPoint, std::int64_t loopEnd, int handle, int fromLoader);
int StartStreamPlayback(int handle, int playType, int fromTop);
int StreamPlayPrepare(int handle, SOUND_RECORD* sound, int playType, int fromTop, SOUND_BUFFER_SLOT** buffer);
std::int64_t QueryStreamPositionBytes(int handle);
std::int64_t QueryStreamPositionMs(int handle);
int SeekStreamCore(std::int64_t bytes, int handle, int fromLoader);
int SetStreamPositionBytes(std::int64_t bytes, int handle);
int SeekStreamToTimeMs(std::int64_t milliseconds, int handle);

// ---- The sound service ----
int RefillStreamSounds();
int CycleSoundBufferList();
int PrunePlayingSoundList();
int DeleteFinishedOneShotSounds();
int ProcessMusicPlayback();
int ReopenWasapiOnDeviceChange();
int PauseAllSounds(int pause);

// ---- Shared by the VaSound files ----
// The sound's settings (volumes, pan, frequency, each one-shot override once) given to a buffer before a
// play.
void ApplySoundSettingsToBuffer(SOUND_RECORD* sound, SOUND_BUFFER_SLOT* buffer);
// Links a played sound into the playing list (and the cycle list when it is 3D).
void LinkPlayedSound(int handle, SOUND_RECORD* sound);
// The wait of play type 0.
void WaitForSoundEnd(int handle);
void ResetSoundCreateSettings();
// Stops a sound whose record is at hand (the delete hook's form of StopSoundPlayback).
int StopSoundRecord(int handle, SOUND_RECORD* sound, int stopAtLoopEnd);
// Stops a stream sound whose record is at hand.
int StopStreamRecord(int handle, SOUND_RECORD* sound, int stopAtLoopEnd);
// CheckStreamPlaying of a record at hand.
int CheckStreamRecord(int handle, SOUND_RECORD* sound);

// ---- Stop, deletion and stream-source helpers ----
int StopSoundPlayback(int handle, int stopAtLoopEnd);
int StopStreamSound(int handle, int stopAtLoopEnd);
int ConvertSoundToStream(int handle);
int SoundHandleDeleteHook(RESHANDLE_HEADER* record);
int SoftSoundDeleteHook(RESHANDLE_HEADER* record);
int MusicHandleDeleteHook(RESHANDLE_HEADER* record);
int ReleaseLibrarySoundHandle();
int StopMusicHandle(int musicHandle);
std::uint32_t FillLockedRegionFromConverter(STREAM_LOCK_REGIONS* regions, SOUND_CONVERTER* converter,
                                            std::uint32_t count);
int ReadWholeStreamToMemory(DATA_STREAM* stream, void** memory, std::uint32_t* size);
int AdvanceStreamSource(SOUND_RECORD* sound, STREAM_LOCK_REGIONS* regions, int ringPosition);

} // namespace VaVor
