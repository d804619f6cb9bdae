// The sound output back ends: the choice and start-up of the one output
// (XAudio2, else DirectSound; WASAPI, ASIO and waveOut mix in software), its
// shutdown, the sound service thread, and the platform operations behind every
// sound buffer slot (an XAudio2 source voice fed by its callback, or a
// DirectSound secondary buffer).
#pragma once

#include "VaCommon.h"
#include "VaSoundBuffer.h"
#include "platform/audio/DirectSound.h"
#include "platform/audio/XAudio2.h"
#include "platform/win32/Win32.h"

#include <atomic>
#include <cstdint>

namespace VaVor {

// What the engine asks for before the library starts.
struct SOUND_OUTPUT_REQUEST {
    int xaudio2Wanted;
    int wasapiOff;
    int asioWanted;
    int mmeWanted;
};
extern SOUND_OUTPUT_REQUEST SoundOutputRequest;

// The size of a reverb parameter block.
constexpr int ReverbBlockBytes = 52;

struct SOUND_OUTPUT_STATE {
    // The IXAudio2 (2.8), IXAudio2_7 or IDirectSound of the open output, or the
    // value 1 for the software-mixed outputs; null while no output is open.
    void* outputObject;
    int xaudio2Version; // 8 or 7 once XAudio2 opened
    Win32::HMODULE xaudio2Module;
    Win32::FARPROC XAudio2Create;
    Win32::FARPROC CreateAudioVolumeMeter;
    Win32::FARPROC CreateAudioReverb;
    Win32::FARPROC X3DAudioInitialize;
    Win32::FARPROC X3DAudioCalculate;
    Win32::HMODULE x3dAudioModule;
    Win32::IXAudio2MasteringVoice* masteringVoice28;
    Win32::IXAudio2MasteringVoice* masteringVoice27;
    int xaudio2Active;
    Win32::IDirectSoundBuffer* primaryBuffer;
    Win32::IDirectSoundBuffer* silentBuffer;
    Win32::HANDLE soundThread;
    std::atomic<int> soundThreadControl; // 0 running, 1 stop requested, 2 stopped
    // Set by the stop request: the thread's pause between its passes ends at once.
    Win32::HANDLE soundThreadWake;
    // The reverb presets as XAudio2 parameter blocks, made when XAudio2 opened.
    unsigned char reverbPresets[30][ReverbBlockBytes];
};
extern SOUND_OUTPUT_STATE SoundOutputState;

enum SOUND_OUTPUT_API : int {
    SOUND_OUTPUT_DIRECTSOUND = 0,
    SOUND_OUTPUT_XAUDIO2 = 1,
    SOUND_OUTPUT_WASAPI = 2,
    SOUND_OUTPUT_ASIO = 3,
    SOUND_OUTPUT_MME = 4,
};
// The open output's kind.
SOUND_OUTPUT_API SoundOutputApi();

int RequestXAudio2Output(int flag);
int IsSoundOutputOpen();
int StartSoundOutput();
int StartSoundThread();
int StopSoundThread();
int StopSoundOutput();
int ShutdownSoundSystem();
int CopyReverbPreset(void* block, int presetIndex);

// ---- Platform operations of the slots: 0, -1, or 2 (XAudio2: the slot layer answers itself) ----
int PlatformBufferCreate(SOUND_BUFFER_SLOT* slot, std::uint32_t byteSize, const Win32::WAVEFORMATEX* format,
                         SOUND_BUFFER_SLOT* source, int option3D);
int PlatformBufferRelease(SOUND_BUFFER_SLOT* slot);
int PlatformBufferExists(SOUND_BUFFER_SLOT* slot);
int PlatformBufferPlay(SOUND_BUFFER_SLOT* slot, int loopFlag);
int PlatformBufferStop(SOUND_BUFFER_SLOT* slot, int flag);
int PlatformBufferIsPlaying(SOUND_BUFFER_SLOT* slot);
int PlatformBufferGetPosition(SOUND_BUFFER_SLOT* slot, std::uint32_t* playOffset, std::uint32_t* writeOffset);
int PlatformBufferGetFrequency(SOUND_BUFFER_SLOT* slot, std::uint32_t* frequency);
int PlatformBufferSetFrequency(SOUND_BUFFER_SLOT* slot, std::uint32_t frequency);
int PlatformBufferSetPosition(SOUND_BUFFER_SLOT* slot, std::uint32_t offset);
int PlatformBufferLock(SOUND_BUFFER_SLOT* slot, std::uint32_t offset, std::uint32_t count, void** pointer1,
                       std::uint32_t* length1, void** pointer2, std::uint32_t* length2);
int PlatformBufferUnlock(SOUND_BUFFER_SLOT* slot, void* pointer1, std::uint32_t length1, void* pointer2,
                         std::uint32_t length2);
int PlatformBufferApplyVolume(SOUND_BUFFER_SLOT* slot);
// No slot of this system needs cycling: -1.
int PlatformBufferCycle(SOUND_BUFFER_SLOT* slot);
// The 3D settings of a slot. Slots are never made with the 3D option, so every
// output refuses them (-1) without touching a voice or buffer.
int PlatformBufferInit3D(SOUND_BUFFER_SLOT* slot);
int PlatformBufferApply3D(SOUND_BUFFER_SLOT* slot);
int PlatformBufferSet3DPosition(SOUND_BUFFER_SLOT* slot, const float* position);
int PlatformBufferSet3DRadius(SOUND_BUFFER_SLOT* slot, float radius);
int PlatformBufferSet3DVelocity(SOUND_BUFFER_SLOT* slot, const float* velocity);

// The XAudio2 voice callback of one slot.
struct SOUNDBUFFER_CALLBACK final : Win32::IXAudio2VoiceCallback {
    SOUND_BUFFER_SLOT* Slot;
    explicit SOUNDBUFFER_CALLBACK(SOUND_BUFFER_SLOT* slot) : Slot(slot) {}
    void OnVoiceProcessingPassStart(Win32::UINT32 bytesRequired) override;
    void OnVoiceProcessingPassEnd() override {}
    void OnStreamEnd() override {}
    void OnBufferStart(void*) override {}
    void OnBufferEnd(void* context) override;
    void OnLoopEnd(void*) override {}
    void OnVoiceError(void*, Win32::HRESULT) override {}
};

// ---- The software-mixed outputs ----
int StartWasapiOutput();
int StopWasapiOutput();
// The WASAPI device position and clock frequency; -1 without an audio clock.
int ReadWasapiClock(std::uint64_t* position, std::uint64_t* frequency);
// 1 once the WASAPI endpoint reported a new default device.
extern std::atomic<int> WasapiDeviceChanged;
int StartAsioOutput();
int StopAsioOutput();
int StartWaveOutOutput();
int StopWaveOutOutput();

// ---- The MIDI output of "Music" handles: the platform's MCI sequencer ----
struct MUSIC_RECORD;
constexpr int MidiFilePathUnits = 260;
struct MCI_MIDI_STATE {
    Win32::UINT deviceId;
    int looping;                          // the current piece starts again at its end
    int playing;                          // a piece is open and playing on the device
    char16_t filePath[MidiFilePathUnits]; // a MIDI file written for the piece; empty when none
    int filePresent;                      // the file exists and is deleted when the piece stops
};
extern MCI_MIDI_STATE MciMidiState;

// The window procedure's MM_MCINOTIFY: a looping piece plays again from its start, else an
// open piece is closed. 0.
int HandleMidiNotify();
int MusicPlatformIsPlaying(MUSIC_RECORD* music);
// Ends the piece, lets the close complete, deletes its MIDI file. 0.
int StopMusicPlatform(MUSIC_RECORD* music);
// Of a DirectMusic mode this system never selects: 0.
int PollDirectMusicSegment(MUSIC_RECORD* music);
int ReleaseDirectMusicSegment(MUSIC_RECORD* music);
// Deletes the MIDI file when a path is set (sound shutdown).
int DeleteMidiFile();

} // namespace VaVor
