// The sound output: the choice and start-up of the one output back end, the
// sound service thread, and the shutdown of the sound layer. The platform
// operations of the slots are in VaSoundWinBuffer.cpp, the software-mixed
// outputs in VaSoundWinMixed.cpp.
#include "VaSoundWin.h"

#include "VaLog.h"
#include "VaMemory.h"
#include "VaPendingServices.h"
#include "VaSound.h"
#include "VaSoundSoft.h"
#include "VaWinAPI.h"
#include "VaWindow.h"

#include <algorithm>
#include <cstring>

namespace VaVor {

// The request says which back ends may be tried, the state what was opened. A failed XAudio2
// attempt clears its flag in the request, which is how StartSoundOutput moves on to the next
// candidate.
SOUND_OUTPUT_REQUEST SoundOutputRequest;
// A non-null outputObject means an output is open. Its real type depends on the back end, so code
// that casts it must first check xaudio2Active or xaudio2Version.
SOUND_OUTPUT_STATE SoundOutputState;

namespace {

// Version 2.7 is a registered COM class and needs these identifiers, while 2.8 is created through
// a function exported by its DLL.
const Win32::GUID CLSID_XAudio2_7{
    0x5A508685, 0xA254, 0x4FBA, {0x9B, 0x82, 0x9A, 0x24, 0xB0, 0x03, 0x06, 0xAF}};
const Win32::GUID CLSID_XAudio2_7_Debug{
    0xDB05EA35, 0x0329, 0x4D4B, {0xA5, 0x3A, 0x6D, 0xEA, 0xD0, 0x3D, 0x38, 0x52}};
const Win32::GUID IID_IXAudio2_7{
    0x8BCF1F58, 0x9FE7, 0x4583, {0x8A, 0xC6, 0xE2, 0xAD, 0xC4, 0x65, 0xC8, 0xBB}};

// "エラーコード %x" in code page 932.
constexpr const char* ErrorCodeFormatCP932 = "\x83\x47\x83\x89\x81\x5b\x83\x52\x81\x5b\x83\x68 %x";

// ---- Reverb presets ----
// The I3DL2 presets, 13 values each: wet-dry mix, room, room HF, room rolloff
// factor, decay time, decay HF ratio, reflections, reflections delay, reverb,
// reverb delay, diffusion, density, HF reference. Rows 3 to 28 repeat the
// generic preset: they reach no voice in this system.
struct I3DL2_PRESET {
    // ConvertReverbPreset reads these by index, so their order is fixed. It does not use entries 3
    // (room rolloff factor) and 5 (decay HF ratio).
    float Values[13];
};
constexpr I3DL2_PRESET Forest{
    {100, -1000, -3300, 0.0f, 1.49f, 0.54f, -2560, 0.162f, -613, 0.088f, 79.0f, 100.0f, 5000.0f}};
constexpr I3DL2_PRESET Default{
    {100, -10000, 0, 0.0f, 1.0f, 0.5f, -10000, 0.02f, -10000, 0.04f, 100.0f, 100.0f, 5000.0f}};
constexpr I3DL2_PRESET Generic{
    {100, -1000, -100, 0.0f, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f, 100.0f, 100.0f, 5000.0f}};
constexpr I3DL2_PRESET Plate{
    {100, -1000, -200, 0.0f, 1.30f, 0.90f, 0, 0.002f, 0, 0.010f, 100.0f, 75.0f, 5000.0f}};
// Bounds both the loop that fills SoundOutputState.reverbPresets and the index check in
// CopyReverbPreset, so that array must have at least this many rows.
constexpr int ReverbPresetCount = 30;

// Only rows 0, 1 and 29 differ from the generic preset. An index outside the table would also get
// the generic row, so range checks are left to the caller.
const I3DL2_PRESET& ReverbPresetRow(int index) {
    if (index == 0) return Forest;
    if (index == 1) return Default;
    if (index == ReverbPresetCount - 1) return Plate;
    return Generic;
}

// Copies bytes because the target is a plain byte block, which promises no alignment for a float.
void PutFloat(unsigned char* at, float value) {
    std::memcpy(at, &value, 4);
}

// A reverb parameter block: wet-dry mix, reflections delay (ms), reverb delay,
// rear delay, two positions, two position matrices, early and late diffusion,
// low and high EQ gain and cutoff (bytes), then the room filter frequency,
// main and HF levels, reflections and reverb gains (dB), decay time, density
// and room size.
void ConvertReverbPreset(const I3DL2_PRESET& preset, unsigned char* block) {
    const float* v = preset.Values;
    std::memset(block, 0, ReverbBlockBytes);
    PutFloat(block, v[0]);
    // Seconds become milliseconds, limited to the 300 that the XAudio2 reverb accepts: 0.162 s in
    // the forest preset is stored as 162.
    const std::uint32_t reflectionsDelay =
        static_cast<std::uint32_t>(std::clamp(v[7] * 1000.0f, 0.0f, 300.0f));
    std::memcpy(block + 4, &reflectionsDelay, 4);
    // The limit here is 85 ms, so the forest preset's 0.088 s, or 88 ms, is stored as 85.
    block[8] = static_cast<unsigned char>(std::clamp(v[9] * 1000.0f, 0.0f, 85.0f));
    block[9] = 5;
    block[10] = block[11] = 6;
    block[12] = block[13] = 27;
    // Maps a percentage to the range 0 to 15 and drops the fraction: 79 percent gives 11.85,
    // stored as 11.
    block[14] = block[15] = static_cast<unsigned char>(15.0f * v[10] / 100.0f);
    block[16] = 8;
    block[17] = 4;
    block[18] = 8;
    block[19] = 6;
    PutFloat(block + 20, v[12]);
    // The I3DL2 levels are in hundredths of a decibel and the block wants decibels, so -1000
    // becomes -10. The next three levels are scaled the same way.
    PutFloat(block + 24, v[1] / 100.0f);
    PutFloat(block + 28, v[2] / 100.0f);
    PutFloat(block + 32, v[6] / 100.0f);
    PutFloat(block + 36, v[8] / 100.0f);
    PutFloat(block + 40, v[4]);
    PutFloat(block + 44, v[11]);
    PutFloat(block + 48, 100.0f);
}

// ---- XAudio2 ----

void ReleaseXAudio2Object() {
    if (SoundOutputState.outputObject == nullptr) return;
    // The two versions have unrelated interfaces behind one untyped pointer, so xaudio2Version
    // must still hold its value here; callers reset it only afterwards.
    if (SoundOutputState.xaudio2Version == 7)
        static_cast<Win32::IXAudio2_7*>(SoundOutputState.outputObject)->Release();
    else
        static_cast<Win32::IXAudio2*>(SoundOutputState.outputObject)->Release();
    SoundOutputState.outputObject = nullptr;
}

// Call this after the voices and the engine are gone, because their code lives in these DLLs. The
// function pointers are cleared too, since they would point into unloaded modules.
void FreeXAudio2Modules() {
    if (SoundOutputState.xaudio2Module != nullptr) Win32::FreeLibrary(SoundOutputState.xaudio2Module);
    if (SoundOutputState.x3dAudioModule != nullptr) Win32::FreeLibrary(SoundOutputState.x3dAudioModule);
    SoundOutputState.xaudio2Module = nullptr;
    SoundOutputState.x3dAudioModule = nullptr;
    SoundOutputState.XAudio2Create = nullptr;
    SoundOutputState.CreateAudioVolumeMeter = nullptr;
    SoundOutputState.CreateAudioReverb = nullptr;
    SoundOutputState.X3DAudioInitialize = nullptr;
    SoundOutputState.X3DAudioCalculate = nullptr;
}

// Version 2.8 from "XAudio2_8.dll": 0, or -1 after logging the failure.
int OpenXAudio28() {
    SOUND_OUTPUT_STATE& state = SoundOutputState;
    LogWriteUTF16(u"XAudio2_8.dll を使用します\n");
    // Version 2.8 has the X3DAudio functions in the same DLL. Only XAudio2Create is checked here;
    // the other pointers stay null if the lookup fails.
    state.XAudio2Create = Win32::GetProcAddress(state.xaudio2Module, "XAudio2Create");
    state.CreateAudioVolumeMeter = Win32::GetProcAddress(state.xaudio2Module, "CreateAudioVolumeMeter");
    state.CreateAudioReverb = Win32::GetProcAddress(state.xaudio2Module, "CreateAudioReverb");
    state.X3DAudioInitialize = Win32::GetProcAddress(state.xaudio2Module, "X3DAudioInitialize");
    state.X3DAudioCalculate = Win32::GetProcAddress(state.xaudio2Module, "X3DAudioCalculate");
    LogWriteUTF16(u"XAudio2 インターフェースの取得と初期化を行います....  ");
    auto create = reinterpret_cast<decltype(&Win32::XAudio2Create)>(state.XAudio2Create);
    Win32::IXAudio2* engine = nullptr;
    // A missing entry point is turned into E_FAIL, so it takes the same logging path as a failed
    // creation.
    const Win32::HRESULT result =
        create != nullptr ? create(&engine, 0, Win32::XAUDIO2_DEFAULT_PROCESSOR) : Win32::E_FAIL;
    if (Win32::FAILED(result) || engine == nullptr) {
        LogWriteUTF16(u"初期化に失敗しました\n");
        LogPrintfCP932(ErrorCodeFormatCP932, result);
        return -1;
    }
    // The object and its version are stored before the mastering voice is made, so that TryXAudio2
    // can release the engine through the right interface if that step fails.
    state.outputObject = engine;
    state.xaudio2Version = 8;
    LogWriteUTF16(u"成功 Ver2.8\n");
    if (Win32::FAILED(engine->CreateMasteringVoice(&state.masteringVoice28, Win32::XAUDIO2_DEFAULT_CHANNELS,
                                                   static_cast<Win32::UINT32>(SoundOutputSampleRate), 0,
                                                   nullptr, nullptr, Win32::AudioCategory_GameEffects))) {
        // Keeps the clean-up in TryXAudio2 from calling DestroyVoice on a voice that was not made.
        state.masteringVoice28 = nullptr;
        LogWriteUTF16(u"XAudio2MasteringVoiceの作成に失敗しました\n");
        return -1;
    }
    return 0;
}

// Version 2.7 through COM with "X3DAudio1_7.dll": 0, or -1 after logging the failure.
int OpenXAudio27() {
    SOUND_OUTPUT_STATE& state = SoundOutputState;
    LogWriteUTF16(u"XAudio2 インターフェースの取得を行います....  ");
    auto coCreate = VA_WINAPI(CoCreateInstance);
    const Win32::GUID* classes[] = {&CLSID_XAudio2_7, &CLSID_XAudio2_7_Debug};
    Win32::IXAudio2_7* engine = nullptr;
    int classIndex = -1;
    // Tries the release class first and then the debug class. Without CoCreateInstance the loop
    // does not run and the attempt fails below. COM must already be initialised on this thread.
    for (int i = 0; i < 2 && coCreate != nullptr; ++i) {
        void* object = nullptr;
        if (Win32::SUCCEEDED(coCreate(*classes[i], nullptr, Win32::CLSCTX_ALL, IID_IXAudio2_7, &object)) &&
            object != nullptr) {
            engine = static_cast<Win32::IXAudio2_7*>(object);
            classIndex = i;
            break;
        }
    }
    if (engine == nullptr) {
        LogWriteUTF16(u"XAudio2インターフェースの取得に失敗しました\n");
        return -1;
    }
    state.outputObject = engine;
    state.xaudio2Version = 7;
    LogPrintfUTF16(u"成功 Ver2.%d\n", 7 - classIndex);
    LogWriteUTF16(u"引き続きインターフェースの初期化処理...  ");
    // An engine created through COM has to be initialised separately, whereas XAudio2Create in
    // version 2.8 does both at once.
    const Win32::HRESULT result = engine->Initialize(0, Win32::XAUDIO2_DEFAULT_PROCESSOR);
    if (Win32::FAILED(result)) {
        LogWriteUTF16(u"初期化に失敗しました\n");
        LogPrintfCP932(ErrorCodeFormatCP932, result);
        return -1;
    }
    LogWriteUTF16(u"成功\n");
    LogWriteUTF16(u"X3DAudio.DLL の読み込み中... ");
    // With version 2.7 the 3D audio functions are in a DLL of their own, and without it the whole
    // XAudio2 attempt is given up.
    state.x3dAudioModule = Win32::LoadLibraryW(u"X3DAudio1_7.dll");
    if (state.x3dAudioModule == nullptr) {
        LogWriteUTF16(u"失敗、X3DAudio、XAudio2は使用しません\n");
        return -1;
    }
    LogWriteUTF16(u"成功\n");
    state.X3DAudioInitialize = Win32::GetProcAddress(state.x3dAudioModule, "X3DAudioInitialize");
    state.X3DAudioCalculate = Win32::GetProcAddress(state.x3dAudioModule, "X3DAudioCalculate");
    if (Win32::FAILED(engine->CreateMasteringVoice(&state.masteringVoice27, Win32::XAUDIO2_DEFAULT_CHANNELS,
                                                   static_cast<Win32::UINT32>(SoundOutputSampleRate), 0, 0,
                                                   nullptr))) {
        state.masteringVoice27 = nullptr;
        LogWriteUTF16(u"XAudio2MasteringVoiceの作成に失敗しました\n");
        Win32::FreeLibrary(state.x3dAudioModule);
        // Cleared after the release so that FreeXAudio2Modules does not free the module a second
        // time.
        state.x3dAudioModule = nullptr;
        return -1;
    }
    return 0;
}

void LogXAudio27Device() {
    // The cast holds only for version 2.7, whose interface has GetDeviceDetails; the 2.8 interface
    // does not.
    auto* engine = static_cast<Win32::IXAudio2_7*>(SoundOutputState.outputObject);
    Win32::XAUDIO2_DEVICE_DETAILS details{};
    LogIndent();
    if (Win32::SUCCEEDED(engine->GetDeviceDetails(0, &details))) {
        LogPrintfUTF16(u"Device Name : %s", details.DisplayName);
        LogPrintfUTF16(u"チャンネル数:%d", details.OutputFormat.Format.nChannels);
        LogPrintfUTF16(u"ビット精度:%dbit", details.OutputFormat.Format.wBitsPerSample);
        LogPrintfUTF16(u"サンプリングレート:%dHz", details.OutputFormat.Format.nSamplesPerSec);
    }
    LogUnindent();
}

// The XAudio2 attempt: 0 with the output open (the indentation it began stays
// until the thread start-up's final line), or -1 with everything undone.
int TryXAudio2() {
    SOUND_OUTPUT_STATE& state = SoundOutputState;
    LogWriteUTF16(u"XAudio2 の初期化を行います\n");
    LogIndent();
    state.xaudio2Module = Win32::LoadLibraryW(u"XAudio2_8.dll");
    // Whether the 2.8 DLL loads decides the version. If it loads but fails to start, 2.7 is not
    // tried.
    const int result = state.xaudio2Module != nullptr ? OpenXAudio28() : OpenXAudio27();
    if (result != 0) {
        // Undone from the inside out: the voices belong to the engine, and the engine's code is in
        // the modules. The version is reset after the release that depends on it.
        if (state.masteringVoice28 != nullptr) state.masteringVoice28->DestroyVoice();
        if (state.masteringVoice27 != nullptr) state.masteringVoice27->DestroyVoice();
        state.masteringVoice28 = nullptr;
        state.masteringVoice27 = nullptr;
        ReleaseXAudio2Object();
        FreeXAudio2Modules();
        state.xaudio2Version = 0;
        // Without this, StartSoundOutput would try XAudio2 again and again instead of going on to
        // DirectSound.
        SoundOutputRequest.xaudio2Wanted = 0;
        LogUnindent();
        return -1;
    }
    // All presets are converted once here, so CopyReverbPreset only has to copy a finished block.
    for (int i = 0; i < ReverbPresetCount; ++i)
        ConvertReverbPreset(ReverbPresetRow(i), state.reverbPresets[i]);
    state.xaudio2Active = 1;
    if (state.xaudio2Version == 7) LogXAudio27Device();
    return 0;
}

// ---- DirectSound ----

Win32::BOOL LogDirectSoundDevice(Win32::GUID*, Win32::LPCWSTR description, Win32::LPCWSTR module, void*) {
    LogPrintfUTF16(u"Module Name : %15s   Description : %s ", module, description);
    // TRUE asks DirectSound to go on to the next device; FALSE would end the enumeration.
    return Win32::TRUE;
}

const char16_t* OkOrNo(Win32::DWORD flags, Win32::DWORD flag) {
    return (flags & flag) ? u"OK" : u"NO";
}

// Writes to the log only. A failure here is logged and does not stop DirectSound from being used,
// and each way out takes back both levels of indentation.
void LogDirectSoundDevices(Win32::IDirectSound* sound) {
    Win32::DSCAPS caps{};
    // DirectSound uses dwSize to tell the version of the structure, so it has to be set before the
    // call.
    caps.dwSize = sizeof caps;
    sound->GetCaps(&caps);
    LogIndent();
    LogWriteUTF16(u"DirectSound デバイスを列挙します\n");
    LogIndent();
    Win32::HMODULE library = Win32::LoadLibraryW(u"DSound.DLL");
    if (library == nullptr) {
        LogWriteUTF16(u"DSOUND.DLL のロードに失敗しました\n");
        LogUnindent();
        LogUnindent();
        return;
    }
    auto enumerate = reinterpret_cast<decltype(&Win32::DirectSoundEnumerateW)>(
        Win32::GetProcAddress(library, "DirectSoundEnumerateW"));
    if (enumerate == nullptr) {
        Win32::FreeLibrary(library);
        LogWriteUTF16(u"DirectSound デバイスの列挙用関数のポインタ取得に失敗しました\n");
        LogUnindent();
        LogUnindent();
        return;
    }
    enumerate(LogDirectSoundDevice, nullptr);
    LogUnindent();
    LogPrintfUTF16(u"最大サンプリングレート:%.2fKHz 最小サンプリングレート:%.2fKHz ",
                   caps.dwMaxSecondarySampleRate / 1000.0, caps.dwMinSecondarySampleRate / 1000.0);
    LogPrintfUTF16(u"総サウンドメモリ領域:%.2fKB 空きサウンドメモリ領域:%.2fKB \n",
                   caps.dwTotalHwMemBytes / 1024.0, caps.dwFreeHwMemBytes / 1024.0);
    LogWriteUTF16(u"利用可能サンプリング精度\n");
    LogPrintfUTF16(u"  Primary    16bit = %s  8bit = %s ", OkOrNo(caps.dwFlags, Win32::DSCAPS_PRIMARY16BIT),
                   OkOrNo(caps.dwFlags, Win32::DSCAPS_PRIMARY8BIT));
    LogPrintfUTF16(u"  Secondary  16bit = %s  8bit = %s \n",
                   OkOrNo(caps.dwFlags, Win32::DSCAPS_SECONDARY16BIT),
                   OkOrNo(caps.dwFlags, Win32::DSCAPS_SECONDARY8BIT));
    LogWriteUTF16(u"利用可能チャンネル\n");
    LogPrintfUTF16(u"  Primary    MONO = %s   STEREO = %s ", OkOrNo(caps.dwFlags, Win32::DSCAPS_PRIMARYMONO),
                   OkOrNo(caps.dwFlags, Win32::DSCAPS_PRIMARYSTEREO));
    LogPrintfUTF16(u"  Secondary  MONO = %s   STEREO = %s \n",
                   OkOrNo(caps.dwFlags, Win32::DSCAPS_SECONDARYMONO),
                   OkOrNo(caps.dwFlags, Win32::DSCAPS_SECONDARYSTEREO));
    LogUnindent();
    Win32::FreeLibrary(library);
}

// Plays a silent buffer in a loop for as long as the output is open. A failure is only logged, and
// TryDirectSound still succeeds without it.
void MakeSilentBuffer(Win32::IDirectSound* sound) {
    // 16-bit mono at 22050 Hz is 2 bytes a frame and 44100 bytes a second, so the 18000 bytes
    // below last about 0.41 seconds.
    Win32::WAVEFORMATEX format{Win32::WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
    Win32::DSBUFFERDESC description{};
    description.dwSize = sizeof description;
    description.dwFlags = Win32::DSBCAPS_STATIC | Win32::DSBCAPS_CTRLFREQUENCY | Win32::DSBCAPS_CTRLPAN |
                          Win32::DSBCAPS_CTRLVOLUME | Win32::DSBCAPS_GLOBALFOCUS |
                          Win32::DSBCAPS_GETCURRENTPOSITION2;
    description.dwBufferBytes = 18000;
    description.lpwfxFormat = &format;
    Win32::IDirectSoundBuffer* buffer = nullptr;
    if (Win32::FAILED(sound->CreateSoundBuffer(&description, &buffer, nullptr))) {
        // The second try asks for fewer controls, leaving out frequency, global focus and the
        // exact play position.
        description.dwFlags = Win32::DSBCAPS_STATIC | Win32::DSBCAPS_CTRLPAN | Win32::DSBCAPS_CTRLVOLUME;
        if (Win32::FAILED(sound->CreateSoundBuffer(&description, &buffer, nullptr))) {
            LogWriteUTF16(u"無音バッファの作成に失敗しました");
            return;
        }
    }
    void* pointer1 = nullptr;
    void* pointer2 = nullptr;
    Win32::DWORD length1 = 0, length2 = 0;
    if (Win32::FAILED(buffer->Lock(0, 18000, &pointer1, &length1, &pointer2, &length2, 0))) {
        LogWriteUTF16(u"無音バッファのロックに失敗しました");
        buffer->Release();
        return;
    }
    // Zero is silence for 16-bit samples; an 8-bit format would need 128 instead. Lock may return
    // the range in two pieces, and the second pointer is null when one is enough.
    std::memset(pointer1, 0, length1);
    if (pointer2 != nullptr) std::memset(pointer2, 0, length2);
    buffer->Unlock(pointer1, length1, pointer2, length2);
    buffer->Play(0, 0, Win32::DSBPLAY_LOOPING);
    // From here the state owns the buffer, and StopSoundOutput stops and releases it.
    SoundOutputState.silentBuffer = buffer;
}

int TryDirectSound() {
    SOUND_OUTPUT_STATE& state = SoundOutputState;
    LogWriteUTF16(u"DirectSound の初期化を行います\n");
    LogWriteUTF16(u"DirectSound インターフェースの取得を行います....  ");
    auto coCreate = VA_WINAPI(CoCreateInstance);
    void* object = nullptr;
    if (coCreate == nullptr ||
        Win32::FAILED(coCreate(Win32::CLSID_DirectSound, nullptr, Win32::CLSCTX_ALL, Win32::IID_IDirectSound,
                               &object)) ||
        object == nullptr) {
        LogWriteUTF16(u"DirectSoundインターフェースの取得に失敗しました\n");
        return -1;
    }
    auto* sound = static_cast<Win32::IDirectSound*>(object);
    LogWriteUTF16(u"成功\n");
    LogWriteUTF16(u"引き続きインターフェースの初期化処理...  ");
    // An object made with CoCreateInstance must be initialised before use; null selects the
    // default device.
    const Win32::HRESULT result = sound->Initialize(nullptr);
    if (Win32::FAILED(result)) {
        LogWriteUTF16(u"初期化に失敗しました\n");
        LogPrintfCP932(ErrorCodeFormatCP932, result);
        sound->Release();
        return -1;
    }
    LogWriteUTF16(u"成功\n");
    // The cooperative level needs a window, and the desktop window serves without one of the
    // program's own. Priority level is required for setting the primary buffer's format below.
    auto desktop = VA_WINAPI(GetDesktopWindow);
    if (Win32::FAILED(
            sound->SetCooperativeLevel(desktop != nullptr ? desktop() : nullptr, Win32::DSSCL_PRIORITY))) {
        LogWriteUTF16(u"DirectSoundの協調レベルの設定に失敗しました\n");
        sound->Release();
        return -1;
    }
    // A primary buffer must be described with no size and no format, so those fields stay zero and
    // the format is set separately afterwards.
    Win32::DSBUFFERDESC description{};
    description.dwSize = sizeof description;
    description.dwFlags = Win32::DSBCAPS_PRIMARYBUFFER;
    if (Win32::FAILED(sound->CreateSoundBuffer(&description, &state.primaryBuffer, nullptr))) {
        state.primaryBuffer = nullptr;
        LogWriteUTF16(u"DirectSoundのプライマリサウンドバッファの作成に失敗しました\n");
        // The object is not in the state yet, so each failure up to this point has to release it
        // here.
        sound->Release();
        return -1;
    }
    Win32::DSCAPS caps{};
    caps.dwSize = sizeof caps;
    sound->GetCaps(&caps);
    Win32::WAVEFORMATEX primary{};
    primary.wFormatTag = Win32::WAVE_FORMAT_PCM;
    primary.nChannels = (caps.dwFlags & Win32::DSCAPS_PRIMARYSTEREO) ? 2 : 1;
    primary.wBitsPerSample = (caps.dwFlags & Win32::DSCAPS_PRIMARY16BIT) ? 16 : 8;
    // Takes the highest rate the device reports, but no more than 44100 Hz: 22050 stays 22050, and
    // 192000 becomes 44100.
    primary.nSamplesPerSec = std::min<Win32::DWORD>(caps.dwMaxSecondarySampleRate, 44100);
    primary.nBlockAlign = static_cast<Win32::WORD>(primary.nChannels * primary.wBitsPerSample / 8);
    primary.nAvgBytesPerSec = primary.nSamplesPerSec * primary.nBlockAlign;
    // A refused format is logged and not treated as a failure; the primary buffer then keeps the
    // format it had.
    if (Win32::FAILED(state.primaryBuffer->SetFormat(&primary)))
        LogWriteUTF16(u"DirectSoundのプライマリサウンドバッファのフォーマット設定に失敗しました\n");
    // Stored only once nothing more can fail, since a non-null outputObject marks the output as
    // open.
    state.outputObject = sound;
    MakeSilentBuffer(sound);
    LogDirectSoundDevices(sound);
    return 0;
}

// Declared ahead because StartSoundThread passes it to CreateThread before its definition.
Win32::DWORD SoundServiceThread(void*);

} // namespace

// The soft-mix flag is looked at first, so an ASIO or MME request counts only while software
// mixing is on. With mixing on and neither requested, the answer is WASAPI.
SOUND_OUTPUT_API SoundOutputApi() {
    if (SoftMixState.SoftMixEnabled.load()) {
        if (SoundOutputRequest.asioWanted) return SOUND_OUTPUT_ASIO;
        if (SoundOutputRequest.mmeWanted) return SOUND_OUTPUT_MME;
        return SOUND_OUTPUT_WASAPI;
    }
    return SoundOutputRequest.xaudio2Wanted ? SOUND_OUTPUT_XAUDIO2 : SOUND_OUTPUT_DIRECTSOUND;
}

// Has to be called before the sound system starts and returns -1 afterwards. Switching on replaces
// the whole request, dropping requests for other outputs, while switching off clears only the
// XAudio2 flag.
int RequestXAudio2Output(int flag) {
    if (SoundSystemStarted) return -1;
    if (flag) {
        SoundOutputRequest = {1, 1, 0, 0};
    } else {
        SoundOutputRequest.xaudio2Wanted = 0;
    }
    return 0;
}

int IsSoundOutputOpen() {
    return SoundOutputState.outputObject != nullptr ? 1 : 0;
}

// A null block returns 0 before the index is checked. The rows are filled by TryXAudio2, so they
// hold presets only after that has succeeded.
int CopyReverbPreset(void* block, int presetIndex) {
    if (!SoundOutputRequest.xaudio2Wanted) return -1;
    if (block == nullptr) return 0;
    if (presetIndex < 0 || presetIndex >= ReverbPresetCount) return -1;
    std::memcpy(block, SoundOutputState.reverbPresets[presetIndex], ReverbBlockBytes);
    return 0;
}

// Tries the requested outputs in the order ASIO, MME, WASAPI, XAudio2, and DirectSound last. After
// a failure the loop tests the flags afresh, so each start function that fails must change its own
// flag in the request; otherwise the same one would be tried forever.
int StartSoundOutput() {
    WinApiPreamble();
    // An output that is already open is left alone, and the call fails.
    if (SoundOutputState.outputObject != nullptr) return -1;
    SOUND_OUTPUT_REQUEST& request = SoundOutputRequest;
    for (;;) {
        if (request.asioWanted) {
            if (StartAsioOutput() == 0) return 0;
            continue;
        }
        if (request.mmeWanted) {
            if (StartWaveOutOutput() == 0) return 0;
            continue;
        }
        if (!request.wasapiOff) {
            if (StartWasapiOutput() == 0) return 0;
            continue;
        }
        if (request.xaudio2Wanted) {
            if (TryXAudio2() == 0) return 0;
            continue;
        }
        return TryDirectSound();
    }
}

int StartSoundThread() {
    WinApiPreamble();
    SOUND_OUTPUT_STATE& state = SoundOutputState;
    state.soundThread = nullptr;
    // With a single processor no thread is made, soundThread stays null and StopSoundThread has
    // nothing to do. A thread that cannot be created is no error either; the function still
    // returns 0.
    if (WindowState.ProcessorCount > 1) {
        // The control value is 0 while the thread runs, 1 when it is asked to stop and 2 once it
        // has left its loop.
        state.soundThreadControl = 0;
        auto createEvent = VA_WINAPI(CreateEventA);
        // A manual-reset event, initially not signalled: once set it stays set, so a stop request
        // made while the thread is busy still cuts its next wait short.
        state.soundThreadWake =
            createEvent != nullptr ? createEvent(nullptr, Win32::TRUE, Win32::FALSE, nullptr) : nullptr;
        auto createThread = VA_WINAPI(CreateThread);
        Win32::DWORD id = 0;
        // Created suspended so that its priority is in place before it runs its first instruction.
        state.soundThread = createThread != nullptr ? createThread(nullptr, 0, SoundServiceThread, nullptr,
                                                                   Win32::CREATE_SUSPENDED, &id)
                                                    : nullptr;
        if (state.soundThread != nullptr) {
            VA_WINAPI(SetThreadPriority)(state.soundThread, Win32::THREAD_PRIORITY_TIME_CRITICAL);
            VA_WINAPI(ResumeThread)(state.soundThread);
        } else if (state.soundThreadWake != nullptr) {
            // Without a thread nobody waits on the event, and StopSoundThread returns early
            // without closing it.
            VA_WINAPI(CloseHandle)(state.soundThreadWake);
            state.soundThreadWake = nullptr;
        }
    }
    if (!SoftMixState.SoftMixEnabled.load()) {
        if (SoundOutputRequest.xaudio2Wanted) {
            // Takes back the indentation that TryXAudio2 left in place when it succeeded.
            LogUnindent();
            LogWriteUTF16(u"XAudio2 の初期化は正常に終了しました\n");
        } else {
            LogWriteUTF16(u"DirectSound の初期化は正常に終了しました\n");
        }
    }
    return 0;
}

namespace {

// Each pass refills streaming sounds and tidies the sound lists under one lock, then serves the
// soft sound players under another. The first lock is released before the second is taken, so this
// thread does not hold both at once.
Win32::DWORD SoundServiceThread(void*) {
    WinApiPreamble();
    SOUND_OUTPUT_STATE& state = SoundOutputState;
    // SoundSystemStarted must already be set when the thread is resumed, or the loop ends before
    // its first pass.
    while (state.soundThreadControl.load() != 1 && SoundSystemStarted) {
        VA_ENTER_LOCK(SoundKindLock());
        RefillStreamSounds();
        CycleSoundBufferList();
        PrunePlayingSoundList();
        LeaveTrackedLock(SoundKindLock());
        VA_ENTER_LOCK(SoftSoundKindLock());
        ServiceSoftSoundPlayers();
        LeaveTrackedLock(SoftSoundKindLock());
        // 10 ms between passes, cut short by a stop request.
        if (state.soundThreadWake != nullptr)
            VA_WINAPI(WaitForSingleObject)(state.soundThreadWake, 10);
        else
            SleepMs(10);
    }
    // Ends the waiting loop in StopSoundThread, which goes on only while the value is 1.
    state.soundThreadControl = 2;
    return 0;
}

} // namespace

int StopSoundThread() {
    WinApiPreamble();
    SOUND_OUTPUT_STATE& state = SoundOutputState;
    if (state.soundThread == nullptr) return 0;
    // The flag is set before the event, so a thread woken by the event finds the stop request when
    // it tests its loop condition.
    state.soundThreadControl = 1;
    if (state.soundThreadWake != nullptr) VA_WINAPI(SetEvent)(state.soundThreadWake);
    // Messages are handled while waiting, so the program's window does not stop responding. A
    // nonzero result ends this loop early.
    int pump = PumpMessagesCore();
    while (pump == 0 && state.soundThreadControl.load() == 1) {
        // Up to 2 ms at a time, over as soon as the thread has ended.
        VA_WINAPI(WaitForSingleObject)(state.soundThread, 2);
        pump = PumpMessagesCore();
    }
    // The thread uses the sound locks: it has ended before they are deleted, even
    // when the pump above stopped waiting at an end request.
    VA_WINAPI(WaitForSingleObject)(state.soundThread, Win32::INFINITE);
    VA_WINAPI(CloseHandle)(state.soundThread);
    state.soundThread = nullptr;
    // Closed only after the thread has ended, because the thread waits on this event between
    // passes.
    if (state.soundThreadWake != nullptr) VA_WINAPI(CloseHandle)(state.soundThreadWake);
    state.soundThreadWake = nullptr;
    return 0;
}

// Closes whichever output is open. The software-mixed outputs, XAudio2 and DirectSound each have
// their own branch, and with nothing open there is little left to do but clear the pointer.
int StopSoundOutput() {
    WinApiPreamble();
    DeleteMidiFile();
    SOUND_OUTPUT_STATE& state = SoundOutputState;
    if (SoftMixState.SoftMixEnabled.load()) {
        // SoundOutputApi depends on the soft-mix flag, so the flag is cleared only after the
        // matching output has been stopped.
        switch (SoundOutputApi()) {
        case SOUND_OUTPUT_ASIO:
            StopAsioOutput();
            break;
        case SOUND_OUTPUT_MME:
            StopWaveOutOutput();
            break;
        default:
            StopWasapiOutput();
            break;
        }
        SoftMixState.SoftMixEnabled = 0;
    } else if (state.xaudio2Active) {
        // Voices first, then the engine, then the DLLs that contain their code, as in the clean-up
        // of TryXAudio2.
        if (state.masteringVoice28 != nullptr) state.masteringVoice28->DestroyVoice();
        if (state.masteringVoice27 != nullptr) state.masteringVoice27->DestroyVoice();
        state.masteringVoice28 = nullptr;
        state.masteringVoice27 = nullptr;
        ReleaseXAudio2Object();
        FreeXAudio2Modules();
        state.xaudio2Active = 0;
        state.xaudio2Version = 0;
    } else if (state.outputObject != nullptr) {
        if (state.primaryBuffer != nullptr) {
            // The buffers were made by the DirectSound object, so they are stopped and released
            // before it is.
            state.primaryBuffer->Stop();
            state.primaryBuffer->Release();
        }
        if (state.silentBuffer != nullptr) {
            state.silentBuffer->Stop();
            state.silentBuffer->Release();
        }
        state.primaryBuffer = nullptr;
        state.silentBuffer = nullptr;
        static_cast<Win32::IDirectSound*>(state.outputObject)->Release();
        LogWriteUTF16(u"DirectSound の終了処理は正常に終了しました\n");
    }
    // Done for every branch, so that IsSoundOutputOpen answers 0 and StartSoundOutput can run
    // again.
    state.outputObject = nullptr;
    return 0;
}

int ShutdownSoundSystem() {
    WinApiPreamble();
    LogWriteUTF16(u"サウンド関連の終了処理... ");
    // The service thread goes first, because it uses the sounds, the lists and the locks that are
    // taken down below.
    StopSoundThread();
    ReleaseToneBuffers();
    FinishSoundCaptureFile();
    if (SoundSystemStarted) {
        // Handles are deleted while the locks and the output still exist, and each kind is
        // unregistered only after its handles are gone.
        DeleteAllResHandles(RESHANDLE_KIND_SOUND, IsSoundKeptOnDeleteAll);
        DeleteAllResHandles(RESHANDLE_KIND_SOFTSOUND, IsSoftSoundPlayer);
        DeleteAllResHandles(RESHANDLE_KIND_SOFTSOUND, IsPlainSoftSound);
    }
    DeleteAllResHandles(RESHANDLE_KIND_MUSIC, nullptr);
    UnregisterResKind(RESHANDLE_KIND_SOUND);
    UnregisterResKind(RESHANDLE_KIND_SOFTSOUND);
    UnregisterResKind(RESHANDLE_KIND_MUSIC);
    if (SoundLocksCreated) {
        // The four list locks can go once the thread has ended and the handles are deleted.
        // SoftMixLock is kept until the output is stopped and the mixing buffer freed.
        DeleteTrackedLock(&Sound3DListLock);
        DeleteTrackedLock(&CycleSoundListLock);
        DeleteTrackedLock(&PlayingSoundListLock);
        DeleteTrackedLock(&StreamSoundListLock);
    }
    StopSoundOutput();
    FreeSoftMixBuffer();
    if (SoundLocksCreated) DeleteTrackedLock(&SoftMixLock);
    SoundLocksCreated = 0;
    // With this at 0, RequestXAudio2Output accepts changes again before the next start.
    SoundSystemStarted = 0;
    LogWriteUTF16(u"完了\n");
    return 0;
}

} // namespace VaVor
