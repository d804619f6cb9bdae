// Our own declarations of the XAudio2 interfaces the library uses (the engine,
// its mastering voice and source voices with their callbacks), with only the
// types, constants and methods it calls. "XAudio2_8.dll" is a stand-in library
// of ours exporting XAudio2Create; the engine mixes its source voices into the
// mastering voice, which is a client of the one audio device (AudioDevice.h).
// The XAudio2 2.7 COM classes and "X3DAudio1_7.dll" are not provided here.
#pragma once

#include "platform/audio/AudioFormat.h"
#include "platform/win32/Win32Com.h"

#include <cstdint>

namespace Win32 {

using UINT32 = std::uint32_t;

constexpr UINT32 XAUDIO2_DEFAULT_CHANNELS = 0;
constexpr UINT32 XAUDIO2_DEFAULT_SAMPLERATE = 0;
constexpr UINT32 XAUDIO2_DEFAULT_PROCESSOR = 0x00000001;
constexpr UINT32 XAUDIO2_COMMIT_NOW = 0;
constexpr UINT32 XAUDIO2_MAX_QUEUED_BUFFERS = 64;
constexpr UINT32 XAUDIO2_MIN_SAMPLE_RATE = 1000;
constexpr UINT32 XAUDIO2_MAX_SAMPLE_RATE = 200000;
constexpr float XAUDIO2_MIN_FREQ_RATIO = 1.0f / 1024.0f;
constexpr HRESULT XAUDIO2_E_INVALID_CALL = static_cast<HRESULT>(0x88960001u);
constexpr HRESULT XAUDIO2_E_DEVICE_INVALIDATED = static_cast<HRESULT>(0x88960004u);

// Stream categories of the mastering voice (only the game-effects value is used).
enum AUDIO_STREAM_CATEGORY : int {
    AudioCategory_Other = 0,
    AudioCategory_GameEffects = 6,
};

struct XAUDIO2_BUFFER {
    UINT32 Flags;
    UINT32 AudioBytes;
    const BYTE* pAudioData;
    UINT32 PlayBegin;
    UINT32 PlayLength;
    UINT32 LoopBegin;
    UINT32 LoopLength;
    UINT32 LoopCount;
    void* pContext;
};
struct XAUDIO2_BUFFER_WMA;
struct XAUDIO2_VOICE_SENDS;
struct XAUDIO2_EFFECT_CHAIN;

// Not a COM interface: the caller owns the object.
class IXAudio2VoiceCallback {
public:
    virtual void OnVoiceProcessingPassStart(UINT32 bytesRequired) = 0;
    virtual void OnVoiceProcessingPassEnd() = 0;
    virtual void OnStreamEnd() = 0;
    virtual void OnBufferStart(void* context) = 0;
    virtual void OnBufferEnd(void* context) = 0;
    virtual void OnLoopEnd(void* context) = 0;
    virtual void OnVoiceError(void* context, HRESULT error) = 0;

protected:
    ~IXAudio2VoiceCallback() = default;
};

class IXAudio2Voice {
public:
    // One gain per channel of the voice; a count other than the voice's channel count is refused.
    virtual HRESULT SetChannelVolumes(UINT32 channels, const float* volumes, UINT32 operationSet) = 0;
    virtual void DestroyVoice() = 0;

protected:
    ~IXAudio2Voice() = default;
};

class IXAudio2SourceVoice : public IXAudio2Voice {
public:
    virtual HRESULT Start(UINT32 flags, UINT32 operationSet) = 0;
    // Called from the voice's own callback, the stop takes effect at the end of the pass.
    virtual HRESULT Stop(UINT32 flags, UINT32 operationSet) = 0;
    // Queues a buffer; the data must stay valid until its OnBufferEnd.
    virtual HRESULT SubmitSourceBuffer(const XAUDIO2_BUFFER* buffer, const XAUDIO2_BUFFER_WMA* wma) = 0;
    // Drops every queued buffer (each gets its OnBufferEnd).
    virtual HRESULT FlushSourceBuffers() = 0;
    // Clamped to XAUDIO2_MIN_FREQ_RATIO and the voice's maximum ratio.
    virtual HRESULT SetFrequencyRatio(float ratio, UINT32 operationSet) = 0;

protected:
    ~IXAudio2SourceVoice() = default;
};

class IXAudio2MasteringVoice : public IXAudio2Voice {
protected:
    ~IXAudio2MasteringVoice() = default;
};

class IXAudio2 : public IUnknown {
public:
    // Needs a mastering voice. The voice format is PCM of 8, 16, 24 or 32 bits or 32-bit float.
    virtual HRESULT CreateSourceVoice(IXAudio2SourceVoice** voice, const WAVEFORMATEX* format, UINT32 flags,
                                      float maxFrequencyRatio, IXAudio2VoiceCallback* callback,
                                      const XAUDIO2_VOICE_SENDS* sends,
                                      const XAUDIO2_EFFECT_CHAIN* effects) = 0;
    // One mastering voice, of 2 channels (or the default) at the device rate (or the default);
    // it opens the audio device.
    virtual HRESULT CreateMasteringVoice(IXAudio2MasteringVoice** voice, UINT32 channels, UINT32 sampleRate,
                                         UINT32 flags, LPCWSTR deviceId, const XAUDIO2_EFFECT_CHAIN* effects,
                                         AUDIO_STREAM_CATEGORY category) = 0;

protected:
    ~IXAudio2() = default;
};

// XAudio2 2.7, reached through COM; declared for the library's 2.7 route.
struct XAUDIO2_DEVICE_DETAILS {
    WCHAR DeviceID[256];
    WCHAR DisplayName[256];
    DWORD Role;
    WAVEFORMATEXTENSIBLE OutputFormat;
};

class IXAudio2_7 : public IUnknown {
public:
    virtual HRESULT GetDeviceDetails(UINT32 index, XAUDIO2_DEVICE_DETAILS* details) = 0;
    virtual HRESULT Initialize(UINT32 flags, UINT32 processor) = 0;
    virtual HRESULT CreateSourceVoice(IXAudio2SourceVoice** voice, const WAVEFORMATEX* format, UINT32 flags,
                                      float maxFrequencyRatio, IXAudio2VoiceCallback* callback,
                                      const XAUDIO2_VOICE_SENDS* sends,
                                      const XAUDIO2_EFFECT_CHAIN* effects) = 0;
    virtual HRESULT CreateMasteringVoice(IXAudio2MasteringVoice** voice, UINT32 channels, UINT32 sampleRate,
                                         UINT32 flags, UINT32 deviceIndex,
                                         const XAUDIO2_EFFECT_CHAIN* effects) = 0;

protected:
    ~IXAudio2_7() = default;
};

// The entry point of "XAudio2_8.dll".
HRESULT XAudio2Create(IXAudio2** engine, UINT32 flags, UINT32 processor);

} // namespace Win32
