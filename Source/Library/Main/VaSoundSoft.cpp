// Soft sounds: creation (now or on the asynchronous loader), loading from a
// sound file through the sound converter, the format helpers between soft
// sounds, the pitch-shift and time-stretch route into a Sound handle, and the
// service and pause of soft-sound players.
#include "VaSoundSoft.h"

#include "VaASyncLoad.h"
#include "VaBase.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWindow.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace VaVor {

namespace {

// The window's inactive wait before a soft sound is made; only the main thread pumps messages.
void WaitForActiveWindowOnMainThread() {
    // When AsyncMainThreadId is zero no thread test is made and the caller waits itself. Once it
    // is set, a loader thread returns at once, since it cannot pump the messages that would end
    // the wait.
    if (WindowState.WindowActive || WindowState.ActivationBusy) return;
    if (AsyncMainThreadId != 0 && !IsMainThread()) return;
    WaitWhileWindowInactive();
}

// A soft sound that holds PCM (not a player).
SOFTSOUND_RECORD* LookupPlainSoftSound(int handle) {
    // Players are refused here because they keep their data in a ring and have no Pcm block, so
    // the helpers built on this lookup may use Pcm and SampleCount directly.
    SOFTSOUND_RECORD* soft = LookupSoftSound(handle);
    return soft != nullptr && !soft->PlayerFlag ? soft : nullptr;
}

// Two soft sounds (not players) of equal length and channel count; false otherwise.
bool LookupPair(int sourceHandle, int destinationHandle, SOFTSOUND_RECORD** source,
                SOFTSOUND_RECORD** destination) {
    *source = LookupPlainSoftSound(sourceHandle);
    *destination = LookupPlainSoftSound(destinationHandle);
    // The null tests come first so that the later comparisons can dereference both records. Sample
    // rates are not compared, so a caller that needs equal rates, such as CopySoftSound, checks
    // them itself.
    return *source != nullptr && *destination != nullptr &&
           (*source)->SampleCount == (*destination)->SampleCount &&
           (*source)->Format.nChannels == (*destination)->Format.nChannels;
}

std::int64_t PcmBytes(const SOFTSOUND_RECORD* soft) {
    return soft->SampleCount * soft->Format.nBlockAlign;
}

// Little-endian 24-bit samples.
std::int32_t Read24(const unsigned char* p) {
    // The three bytes fill bits 0 to 23; shifting left and then right by 8 copies bit 23 into the
    // top byte. Bytes 00 00 80 give 0x800000, then 0x80000000, then -8388608.
    return static_cast<std::int32_t>(p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16)) << 8 >> 8;
}
// Keeps the low three bytes of the two's complement value, so the caller must clamp to
// -0x800000..0x7FFFFF first. For example -2 is stored as FE FF FF.
void Store24(unsigned char* p, std::int32_t value) {
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
    p[2] = static_cast<unsigned char>(value >> 16);
}

// trunc(x) clamped to [low, high]; x is not NaN.
std::int32_t TruncClamp(float x, std::int32_t low, std::int32_t high) {
    // Both limits are tested in float before the cast, because converting an out-of-range float to
    // an integer is undefined in C++.
    if (x <= static_cast<float>(low)) return low;
    if (x >= static_cast<float>(high)) return high;
    return static_cast<std::int32_t>(x);
}

// blockAlign must be positive. With blocks of 4 bytes, 5 becomes 8, while 8 stays 8 and 0 stays 0.
std::int64_t RoundUpToBlock(std::int64_t bytes, std::int64_t blockAlign) {
    return (bytes + blockAlign - 1) / blockAlign * blockAlign;
}

// Fills a fresh handle, with the format of the source handle when one is given.
int AddSoftSoundDataFrom(int handle, int playerFlag, int channels, int bits, int rate, std::int64_t samples,
                         int floatFlag, int sourceHandle) {
    // A source handle overrides the channels, bits, rate and float flag, while playerFlag and
    // samples still come from the caller. The source may itself be a player, since only its format
    // is read.
    if (sourceHandle >= 0) {
        const SOFTSOUND_RECORD* source = LookupSoftSound(sourceHandle);
        if (source == nullptr) return -1;
        channels = source->Format.nChannels;
        bits = source->Format.wBitsPerSample;
        rate = static_cast<int>(source->Format.nSamplesPerSec);
        floatFlag = source->Format.wFormatTag == Win32::WAVE_FORMAT_IEEE_FLOAT ? 1 : 0;
    }
    // The length is split into two unsigned halves that AddSoftSoundData joins again. A negative
    // length survives the trip as negative and is rejected there.
    return AddSoftSoundData(handle, playerFlag, channels, bits, rate, floatFlag,
                            static_cast<std::uint32_t>(static_cast<std::uint64_t>(samples)),
                            static_cast<std::uint32_t>(static_cast<std::uint64_t>(samples) >> 32));
}

// The end of a queued load or creation: the result, the loading count, the handle gone on failure.
void FinishQueuedSoftLoad(int handle, int result) {
    // The result is stored before the loading count drops, so whoever sees the count reach zero
    // can already read it. Deletion comes last because both earlier steps need the handle to
    // exist.
    if (RESHANDLE_HEADER* header = GetResRecord(handle)) header->AsyncResult = result;
    DecResAsyncCount(handle);
    if (result != 0) DeleteResHandle(handle);
}

// Runs a request queued by CreateSoftSound. The values are read back by position, so their order
// and widths must match the packing there exactly: samples is the one 64-bit value among the ints.
void RunQueuedSoftCreate(ASYNC_REQUEST* request) {
    const unsigned char* data = AsyncRequestData(request);
    int offset = 0;
    const int handle = UnpackAsyncInt(data, &offset);
    const int playerFlag = UnpackAsyncInt(data, &offset);
    const int channels = UnpackAsyncInt(data, &offset);
    const int bits = UnpackAsyncInt(data, &offset);
    const int rate = UnpackAsyncInt(data, &offset);
    const std::int64_t samples = UnpackAsyncInt64(data, &offset);
    const int floatFlag = UnpackAsyncInt(data, &offset);
    const int source = UnpackAsyncInt(data, &offset);
    FinishQueuedSoftLoad(
        handle, AddSoftSoundDataFrom(handle, playerFlag, channels, bits, rate, samples, floatFlag, source));
}

// Runs a request queued by LoadSoftSound. The layout is the parameter block, the handle, the file
// flag, then either a path or an address and a size; a change on one side needs the same change on
// the other.
void RunQueuedSoftLoad(ASYNC_REQUEST* request) {
    const unsigned char* data = AsyncRequestData(request);
    int offset = 0;
    int paramsSize = 0;
    SOUND_CREATE_PARAMS params;
    CopyBytes(&params, UnpackAsyncBytes(data, &offset, &paramsSize), sizeof params);
    const int handle = UnpackAsyncInt(data, &offset);
    const int fromFile = UnpackAsyncInt(data, &offset);
    const char16_t* path = nullptr;
    const void* image = nullptr;
    std::uint32_t size = 0;
    if (fromFile) {
        path = UnpackAsyncString(data, &offset);
    } else {
        image = reinterpret_cast<const void*>(static_cast<std::intptr_t>(UnpackAsyncInt64(data, &offset)));
        size = static_cast<std::uint32_t>(UnpackAsyncInt(data, &offset));
    }
    // LoadSoftSoundCore chooses between file and memory by whether the path is null, so a file
    // request must hand over a non-null path even when none was unpacked.
    FinishQueuedSoftLoad(
        handle,
        LoadSoftSoundCore(&params, handle, fromFile ? (path != nullptr ? path : u"") : nullptr, image, size));
}

} // namespace

// A nonzero fromLoader returns the record even while it is loading. The code that fills the record
// needs this: its own request still holds the count above zero, so waiting here would mean waiting
// for itself.
SOFTSOUND_RECORD* LookupSoftSound(int handle, int fromLoader) {
    if (handle < 0 || ResHandleKind(handle) != RESHANDLE_KIND_SOFTSOUND) return nullptr;
    RESHANDLE_HEADER* record = GetResRecord(handle);
    if (record == nullptr) return nullptr;
    if (!fromLoader && record->AsyncCount > 0) {
        // The main thread has the request run now; a loader thread waits for it.
        const int request = record->AsyncRequestIndex;
        // If the request has no index, the caller is not on the main thread, or running it now
        // fails, the value stays nonzero and the ordinary wait follows.
        int finished = request >= 0 && IsMainThread() ? FinishAsyncRequestNow(request) : -1;
        if (finished != 0) finished = WaitResAsync(handle);
        if (finished != 0) return nullptr;
        // The record is fetched again because a failed load deletes its handle in
        // FinishQueuedSoftLoad, which leaves the earlier pointer stale.
        record = GetResRecord(handle);
        if (record == nullptr) return nullptr;
    }
    return reinterpret_cast<SOFTSOUND_RECORD*>(record);
}

// ---- Creation and loading ----

int AddSoftSoundData(int handle, int playerFlag, int channels, int bits, int rate, int floatFlag,
                     std::uint32_t samplesLow, std::uint32_t samplesHigh) {
    // Called both directly and on a loader thread, where the handle still counts as loading, hence
    // the lookup that does not wait. A player has no Pcm, so a nonzero channel count is what marks
    // it as filled.
    SOFTSOUND_RECORD* soft = LookupSoftSound(handle, 1);
    // A record is filled once.
    if (soft == nullptr || soft->Pcm != nullptr || soft->Format.nChannels != 0) return -1;
    // Float samples are 32 bits wide whatever the caller passed, which lets the conversion helpers
    // treat a float sound's Pcm as an array of float.
    if (floatFlag) bits = 32;
    const std::int64_t blockAlign = static_cast<std::int64_t>(channels) * (bits / 8);
    const std::int64_t bytesPerSecond = blockAlign * rate;
    // The upper bounds are the widths of the format fields: 16 bits for nBlockAlign and 32 bits
    // for nAvgBytesPerSec. Sample widths of 8, 16, 24 and 32 bits pass. For 24-bit stereo at 44100
    // Hz the block is 6 bytes and the byte rate 264600.
    if (channels <= 0 || bits <= 0 || bits % 8 != 0 || bits > 32 || rate <= 0 || blockAlign > 0xFFFF ||
        bytesPerSecond > 0xFFFFFFFFll)
        return -1;
    Win32::WAVEFORMATEX& format = soft->Format;
    format.wFormatTag = floatFlag ? Win32::WAVE_FORMAT_IEEE_FLOAT : Win32::WAVE_FORMAT_PCM;
    format.nChannels = static_cast<Win32::WORD>(channels);
    format.nSamplesPerSec = static_cast<Win32::DWORD>(rate);
    format.nAvgBytesPerSec = static_cast<Win32::DWORD>(bytesPerSecond);
    format.nBlockAlign = static_cast<Win32::WORD>(blockAlign);
    format.wBitsPerSample = static_cast<Win32::WORD>(bits);
    format.cbSize = 0;

    if (!playerFlag) {
        const auto samples =
            static_cast<std::int64_t>((static_cast<std::uint64_t>(samplesHigh) << 32) | samplesLow);
        // A negative length, or one whose byte size would not fit in size_t, leaves pcm null and
        // shares the failure path of a failed allocation. The division cannot be by zero, as the
        // checks above leave blockAlign positive.
        void* pcm = nullptr;
        if (samples >= 0 && static_cast<std::uint64_t>(samples) <= std::numeric_limits<std::size_t>::max() /
                                                                       static_cast<std::uint64_t>(blockAlign))
            pcm = VA_MEMALLOC_ZERO(static_cast<std::size_t>(samples * blockAlign));
        if (pcm == nullptr) {
            // Clearing the format sets the channel count back to zero, so the record counts as
            // unfilled again.
            format = {};
            LogWriteUTF16(
                u"ソフトハンドルの波形を格納するメモリ領域の確保に失敗しました in AddSoftSoundData");
            return -1;
        }
        soft->SampleCount = samples;
        soft->Pcm = pcm;
        return 0;
    }

    // About one second of ring, from the low 24 bits of the byte rate.
    const std::int64_t ringBytes = RoundUpToBlock(bytesPerSecond & 0xFFFFFF, blockAlign);
    RingBufferInit(&soft->Queue);
    // A byte rate whose low 24 bits are all zero gives a ring of 0 bytes and fails here before a
    // buffer is requested.
    if (ringBytes <= 0 ||
        SndBufCreate(&soft->Buffer, static_cast<std::uint32_t>(ringBytes), &format, nullptr, 0) != 0) {
        format = {};
        LogWriteUTF16(u"ソフトサウンドプレイヤー用サウンドバッファの作成に失敗しました");
        return -1;
    }
    // Set only once the sound buffer exists. From here on LookupPlainSoftSound refuses the handle.
    soft->PlayerFlag = 1;
    soft->BufferBytes = static_cast<int>(ringBytes);
    soft->WritePosition = 0;
    // -1 means that no end of data is marked; ServiceSoftSoundPlayers sets a ring offset when the
    // queue runs dry.
    soft->EndDetectPosition = -1;
    soft->LongAmount = static_cast<int>(RoundUpToBlock(bytesPerSecond * 51 / 256, blockAlign));
    // The lead is 1/32 of a second in whole blocks. For 16-bit stereo at 44100 Hz the byte rate is
    // 176400, so the lead is 5512 bytes and LongAmount above is 35142 rounded up to 35144.
    soft->Lead = static_cast<int>(RoundUpToBlock(bytesPerSecond * 8 / 256, blockAlign));
    // The player joins the list last, with its fields filled, because the service walks that list
    // under this same lock and could otherwise meet a half-built player.
    VA_ENTER_LOCK(SoftSoundKindLock());
    ResNodeInsert(&soft->PlayerNode, handle, soft, SoftSoundPlayerListHead.Next);
    LeaveTrackedLock(SoftSoundKindLock());
    return 0;
}

// The handle is made first and filled afterwards, either here or by RunQueuedSoftCreate. With
// asyncFlag a valid handle only means the request was queued; a later failure deletes the handle.
int CreateSoftSound(int playerFlag, int channels, int bits, int rate, std::int64_t samples, int floatFlag,
                    int sourceHandle, int asyncFlag) {
    WaitForActiveWindowOnMainThread();
    const int handle = AddResHandle(RESHANDLE_KIND_SOFTSOUND, 0, -1);
    if (handle < 0) return -1;
    if (asyncFlag) {
        const int queued = QueuePackedRequest(SoftSoundKindLock(), handle, RunQueuedSoftCreate,
                                              [&](void* buffer, int* offset) {
                                                  // The order here is the contract with
                                                  // RunQueuedSoftCreate, which unpacks by position.
                                                  PackAsyncInt(buffer, offset, handle);
                                                  PackAsyncInt(buffer, offset, playerFlag);
                                                  PackAsyncInt(buffer, offset, channels);
                                                  PackAsyncInt(buffer, offset, bits);
                                                  PackAsyncInt(buffer, offset, rate);
                                                  PackAsyncInt64(buffer, offset, samples);
                                                  PackAsyncInt(buffer, offset, floatFlag);
                                                  return PackAsyncInt(buffer, offset, sourceHandle);
                                              });
        if (queued != 0) {
            // No request will run for this handle, so nothing else would delete it.
            DeleteResHandle(handle);
            return -1;
        }
        return handle;
    }
    if (AddSoftSoundDataFrom(handle, playerFlag, channels, bits, rate, samples, floatFlag, sourceHandle) !=
        0) {
        DeleteResHandle(handle);
        return -1;
    }
    return handle;
}

int CreateSoftSoundSimple(int channels, int bits, int rate, std::int64_t samples, int floatFlag) {
    // Passing -1 as the source handle makes the explicit format count, and the 0 asks for a PCM
    // sound instead of a player.
    return CreateSoftSound(0, channels, bits, rate, samples, floatFlag, -1, GetUseAsyncLoad());
}

int LoadSoftSound(const SOUND_CREATE_PARAMS* params, const char16_t* path, const void* image,
                  std::uint32_t size, int asyncFlag) {
    // Either a path or a memory image is needed; if both are given the path wins, here and in
    // LoadSoftSoundCore.
    if (!SoundSystemStarted || params == nullptr || (path == nullptr && image == nullptr)) return -1;
    WaitForActiveWindowOnMainThread();
    const int handle = AddResHandle(RESHANDLE_KIND_SOFTSOUND, 0, -1);
    if (handle < 0) return -1;
    if (asyncFlag) {
        std::u16string fullPath;
        // The path is made full before queuing, because the request may run later, when a relative
        // path could mean another file.
        if (path != nullptr && ConvertFullPathText(path, fullPath) != 0) {
            DeleteResHandle(handle);
            return -1;
        }
        const int queued = QueuePackedRequest(
            SoftSoundKindLock(), handle, RunQueuedSoftLoad, [&](void* buffer, int* offset) {
                if (PackAsyncBytes(buffer, offset, params, sizeof *params) != 0) return -1;
                PackAsyncInt(buffer, offset, handle);
                PackAsyncInt(buffer, offset, path != nullptr ? 1 : 0);
                if (path != nullptr) return PackAsyncString(buffer, offset, fullPath.c_str());
                // Only the address of the image travels, not its bytes, so the caller must keep
                // that memory valid and unchanged until the load has ended.
                PackAsyncInt64(buffer, offset,
                               static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(image)));
                return PackAsyncInt(buffer, offset, static_cast<int>(size));
            });
        if (queued != 0) {
            DeleteResHandle(handle);
            return -1;
        }
        return handle;
    }
    if (LoadSoftSoundCore(params, handle, path, image, size) != 0) {
        DeleteResHandle(handle);
        return -1;
    }
    return handle;
}

// Decodes the whole sound into a temporary block, then sizes the record from the decoded format
// and copies the samples in. The handle must exist and be unfilled. On failure it is left in place
// for the caller to delete.
int LoadSoftSoundCore(const SOUND_CREATE_PARAMS* params, int handle, const char16_t* path, const void* image,
                      std::uint32_t size) {
    DATA_STREAM stream{};
    STREAM_VALUE file = 0;
    MEMORY_STREAM* memory = nullptr;
    if (path != nullptr) {
        file = StreamOpen(path, 0, 1, 0);
        if (file == 0) return -1;
        stream = {*GetFileAccessTable(), reinterpret_cast<void*>(file)};
    } else {
        memory = CreateMemoryStream(image, size);
        if (memory == nullptr) return -1;
        stream = {*GetMemoryAccessTable(), memory};
    }
    // At most one of the two streams is open, and the other stays zero or null, so one closer
    // serves both the file and the memory route.
    auto closeStream = [&]() {
        if (file != 0) StreamClose(file);
        if (memory != nullptr) MemoryStreamClose(memory);
    };
    SOUND_CONVERTER converter{};
    if (OpenSoundConverter(&converter, &stream, params->DecoderSkipFlags, params->VorbisBytesPerSample,
                           params->AlternativeVorbisReader) != 0) {
        closeStream();
        LogWriteUTF16(u"ソフトサウンド用の音声ファイルのＰＣＭへの変換に失敗しました");
        return -1;
    }
    Win32::WAVEFORMATEX format{};
    void* pcm = nullptr;
    std::uint64_t bytes = 0;
    const int decoded = DecodeSoundConverterToMemory(&converter, &format, &pcm, &bytes);
    // The converter reads through the stream, so it is closed before the stream is.
    CloseSoundConverter(&converter);
    closeStream();
    if (decoded != 0) {
        LogWriteUTF16(u"ソフトサウンド用の音声ファイルを格納するメモリ領域の確保に失敗しました");
        return -1;
    }
    // Only whole blocks count: 10 decoded bytes with 4-byte blocks give 2 samples. A zero block
    // size is caught first, to avoid dividing by zero, and turned into a failure below.
    const std::uint64_t samples = format.nBlockAlign != 0 ? bytes / format.nBlockAlign : 0;
    const int filled = format.nBlockAlign == 0
                           ? -1
                           : AddSoftSoundData(handle, 0, format.nChannels, format.wBitsPerSample,
                                              static_cast<int>(format.nSamplesPerSec),
                                              format.wFormatTag == Win32::WAVE_FORMAT_IEEE_FLOAT ? 1 : 0,
                                              static_cast<std::uint32_t>(samples),
                                              static_cast<std::uint32_t>(samples >> 32));
    // fromLoader is 1 because on a loader thread this handle is still marked as loading.
    SOFTSOUND_RECORD* soft = filled == 0 ? LookupSoftSound(handle, 1) : nullptr;
    if (soft == nullptr) {
        MemFree(pcm);
        return -1;
    }
    // The size comes from the record and not from the decoded byte count, so a trailing partial
    // block is not copied past the end of Pcm.
    CopyBytes(soft->Pcm, pcm, static_cast<std::size_t>(PcmBytes(soft)));
    MemFree(pcm);
    return 0;
}

int DeleteSoftSound(int handle) {
    // A player handle is refused with -1 and stays alive.
    if (LookupPlainSoftSound(handle) == nullptr) return -1;
    return DeleteResHandle(handle);
}

// ---- Queries ----

int QuerySoftSoundFormat(int handle, int* channels, int* bits, int* rate, int* floatFlag) {
    // Each output pointer may be null when the caller does not need that value. A player or a bad
    // handle gives -1 and leaves the outputs untouched.
    const SOFTSOUND_RECORD* soft = LookupPlainSoftSound(handle);
    if (soft == nullptr) return -1;
    if (channels != nullptr) *channels = soft->Format.nChannels;
    if (bits != nullptr) *bits = soft->Format.wBitsPerSample;
    if (rate != nullptr) *rate = static_cast<int>(soft->Format.nSamplesPerSec);
    if (floatFlag != nullptr) *floatFlag = soft->Format.wFormatTag == Win32::WAVE_FORMAT_IEEE_FLOAT ? 1 : 0;
    return 0;
}

std::int64_t QuerySoftSoundLength(int handle) {
    const SOFTSOUND_RECORD* soft = LookupPlainSoftSound(handle);
    // -1 marks a bad handle or a player, so it stays distinct from 0, the length of an empty
    // sound.
    return soft != nullptr ? soft->SampleCount : -1;
}

// ---- Format helpers ----
// Every sample of every channel is converted.

int ConvertSoftSoundIntToFloat(int sourceHandle, int destinationHandle) {
    SOFTSOUND_RECORD* source = nullptr;
    SOFTSOUND_RECORD* destination = nullptr;
    if (!LookupPair(sourceHandle, destinationHandle, &source, &destination) ||
        source->Format.wFormatTag != Win32::WAVE_FORMAT_PCM ||
        destination->Format.wFormatTag != Win32::WAVE_FORMAT_IEEE_FLOAT)
        return -1;
    // One count serves both buffers, because LookupPair has made sure that length and channel
    // count agree.
    const std::int64_t count = source->SampleCount * source->Format.nChannels;
    const auto* in = static_cast<const unsigned char*>(source->Pcm);
    auto* out = static_cast<float*>(destination->Pcm);
    switch (source->Format.wBitsPerSample) {
    case 8:
        // The centre is 127, the same as in the opposite conversion: 127 becomes 0.0, 255 becomes
        // 1.0 and 0 becomes -0.9921875.
        for (std::int64_t i = 0; i < count; ++i) out[i] = static_cast<float>(in[i] - 127) * (1.0f / 128.0f);
        break;
    case 16:
        // The cast to a signed 16-bit value restores the sign before scaling: 0x8000 becomes -1.0
        // and 0x4000 becomes 0.5.
        for (std::int64_t i = 0; i < count; ++i)
            out[i] = static_cast<float>(static_cast<std::int16_t>(ReadLe16(in + 2 * i))) * (1.0f / 32768.0f);
        break;
    case 24:
        for (std::int64_t i = 0; i < count; ++i) out[i] = static_cast<float>(Read24(in + 3 * i)) * 0x1p-23f;
        break;
    case 32:
        // A float holds 24 significant bits, so large 32-bit samples are rounded: 2147483647
        // becomes exactly 1.0.
        for (std::int64_t i = 0; i < count; ++i)
            out[i] = static_cast<float>(static_cast<std::int32_t>(ReadLe32(in + 4 * i))) * 0x1p-31f;
        break;
    default:
        return -1;
    }
    return 0;
}

int ConvertSoftSoundFloatToInt(int sourceHandle, int destinationHandle) {
    SOFTSOUND_RECORD* source = nullptr;
    SOFTSOUND_RECORD* destination = nullptr;
    if (!LookupPair(sourceHandle, destinationHandle, &source, &destination) ||
        source->Format.wFormatTag != Win32::WAVE_FORMAT_IEEE_FLOAT ||
        destination->Format.wFormatTag != Win32::WAVE_FORMAT_PCM)
        return -1;
    const std::int64_t count = source->SampleCount * source->Format.nChannels;
    const auto* in = static_cast<const float*>(source->Pcm);
    auto* out = static_cast<unsigned char*>(destination->Pcm);
    const int bits = destination->Format.wBitsPerSample;
    // Checked before the loop so that nothing is written for an unsupported width and the default
    // case below can stand for 32 bits.
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return -1;
    for (std::int64_t i = 0; i < count; ++i) {
        // A NaN sample is silence.
        const float v = in[i] == in[i] ? in[i] : 0.0f;
        switch (bits) {
        case 8:
            // Silence maps to 127 and 1.0 to 255, while -1.0 gives -1 and is clamped to 0.
            // Fractions are cut toward zero, not rounded.
            out[i] = static_cast<unsigned char>(TruncClamp(v * 128.0f + 127.0f, 0, 255));
            break;
        case 16:
            // 1.0 scales to 32768, one above the largest sample, and is clamped to 32767; -1.0
            // fits exactly as -32768.
            StoreLe16(out + 2 * i, static_cast<std::uint16_t>(TruncClamp(v * 32768.0f, -32768, 32767)));
            break;
        case 24:
            Store24(out + 3 * i, TruncClamp(v * 0x1p23f, -0x800000, 0x7FFFFF));
            break;
        default: {
            // Done in double because the largest 32-bit sample, 2147483647, has no exact float
            // value. An input of 1.0 reaches 2^31 and takes the upper limit instead of an
            // overflowing cast.
            const double scaled = static_cast<double>(v) * 0x1p31;
            const std::int32_t value = scaled <= -0x1p31  ? std::numeric_limits<std::int32_t>::min()
                                       : scaled >= 0x1p31 ? std::numeric_limits<std::int32_t>::max()
                                                          : static_cast<std::int32_t>(scaled);
            StoreLe32(out + 4 * i, static_cast<std::uint32_t>(value));
        }
        }
    }
    return 0;
}

int CopySoftSound(int sourceHandle, int destinationHandle) {
    SOFTSOUND_RECORD* source = nullptr;
    SOFTSOUND_RECORD* destination = nullptr;
    if (!LookupPair(sourceHandle, destinationHandle, &source, &destination) ||
        source->Format.wFormatTag != destination->Format.wFormatTag ||
        source->Format.wBitsPerSample != destination->Format.wBitsPerSample ||
        source->Format.nSamplesPerSec != destination->Format.nSamplesPerSec)
        return -1;
    // With equal format, width, channels and length the two blocks have the same layout, so one
    // copy of the bytes is enough.
    CopyBytes(destination->Pcm, source->Pcm, static_cast<std::size_t>(PcmBytes(source)));
    return 0;
}

// ---- The pitch-shift and time-stretch route ----

namespace {

// The temporary soft sounds of one route, deleted on every path.
struct SoftTemporaries {
    int Handles[8];
    int Count = 0;
    int Add(int handle) {
        // A failed creation is not stored but is still returned, so the caller can wrap the
        // creation call and test the result. The route adds at most four handles, within the eight
        // slots.
        if (handle >= 0 && Count < 8) Handles[Count++] = handle;
        return handle;
    }
    ~SoftTemporaries() {
        for (int i = 0; i < Count; ++i) DeleteResHandle(Handles[i]);
    }
};

// trunc(length x rate) as a frame count, or -1 when the rate gives none.
std::int64_t ScaledLength(std::int64_t length, double rate) {
    const double scaled = std::trunc(static_cast<double>(length) * rate);
    // Written as a negated comparison so that NaN is refused as well as negative values. The upper
    // bound keeps the cast within 64 bits. A length of 44100 at rate 1.5 gives 66150.
    if (!(scaled >= 0.0) || scaled >= 0x1p62) return -1;
    return static_cast<std::int64_t>(scaled);
}

} // namespace

// Copies the source to float, applies pitch and then stretch on scratch sounds, wraps the result
// as a WAVE image and loads that into soundHandle. The source sound is not changed. Each stage has
// its own negative code, from -1 for bad arguments to -7 for a failed final load.
int BuildSoundFromSoftSound(int soundHandle, const SOUND_CREATE_PARAMS* params, int softHandle,
                            int bufferCount, int fromLoader) {
    const SOFTSOUND_RECORD* source = LookupPlainSoftSound(softHandle);
    if (source == nullptr || params == nullptr) return -1;
    const int channels = source->Format.nChannels;
    const int rate = static_cast<int>(source->Format.nSamplesPerSec);
    const std::int64_t sourceLength = source->SampleCount;
    const bool sourceFloat = source->Format.wFormatTag == Win32::WAVE_FORMAT_IEEE_FLOAT;
    // On a loader thread the scratch sounds are made at once: queued, they would wait behind the
    // request that needs them, and with one loader thread allowed nothing would ever run them.
    const int async = fromLoader ? 0 : GetUseAsyncLoad();
    SoftTemporaries temporaries;

    // The source as float PCM.
    int current = temporaries.Add(CreateSoftSound(0, channels, 32, rate, sourceLength, 1, -1, async));
    if (current < 0) return -1;
    // The scratch sound may still be queued at this point; the lookups inside these helpers finish
    // it before its Pcm is used.
    if (sourceFloat)
        CopySoftSound(softHandle, current);
    else
        ConvertSoftSoundIntToFloat(softHandle, current);

    // Pitch: stretched by the rate and resampled back to the same length, at most 2 per pass.
    if (params->PitchShiftFlag) {
        float pitch = params->PitchRate;
        if (!std::isfinite(pitch) || pitch < 0.0f) return -3;
        if (pitch > 2.0f) {
            const int doubled =
                temporaries.Add(CreateSoftSound(0, channels, 32, rate, 2 * sourceLength, 1, -1, async));
            if (doubled < 0) return -2;
            // Each pass doubles the length at the same pitch and squeezes it back, which raises
            // the pitch by an octave. A rate of 5 takes two passes, to 2.5 and then 1.25, and the
            // step below applies the remaining 1.25. The doubled sound is reused by the passes.
            while (pitch > 2.0f) {
                TimeStretchSoftSound(current, doubled);
                ResampleSoftSound(doubled, current);
                pitch /= 2.0f;
            }
        }
        // With 44100 frames, a rate of 1.25 stretches to 55125 frames and resampling back raises
        // the pitch. A rate of 0.5 goes through 22050 frames and lowers it by an octave.
        const std::int64_t length = ScaledLength(sourceLength, pitch);
        const int scaled =
            length < 0 ? -1 : temporaries.Add(CreateSoftSound(0, channels, 32, rate, length, 1, -1, async));
        if (scaled < 0) return -3;
        TimeStretchSoftSound(current, scaled);
        ResampleSoftSound(scaled, current);
    }

    // Time stretch: the stretched sound takes the place of the current one.
    if (params->TimeStretchFlag) {
        const float stretch = params->TimeStretchRate;
        // The source length is still the right base, because the pitch step put its result back
        // into a sound of that length. A rate that is not finite ends in -4 like a failed
        // creation.
        const std::int64_t length = std::isfinite(stretch) ? ScaledLength(sourceLength, stretch) : -1;
        const int stretched =
            length < 0 ? -1 : temporaries.Add(CreateSoftSound(0, channels, 32, rate, length, 1, -1, async));
        if (stretched < 0) return -4;
        TimeStretchSoftSound(current, stretched);
        // The replaced sound stays in temporaries and is deleted when the function returns.
        current = stretched;
    }

    // A WAVE image of the result, loaded into the Sound handle as a plain decoded sound.
    const SOFTSOUND_RECORD* result = LookupPlainSoftSound(current);
    if (result == nullptr) return -5;
    const std::int64_t pcmBytes = PcmBytes(result);
    void* image = nullptr;
    std::uint32_t imageSize = 0;
    // The image size is a 32-bit count, so the PCM must stay at least 64 bytes below its maximum.
    // This test also keeps the cast of pcmBytes from losing bits.
    if (pcmBytes > 0xFFFFFFFFll - 64 ||
        MakeWaveFileImage(&image, &imageSize, &result->Format, Win32::WaveFormatExBytes, result->Pcm,
                          static_cast<std::uint32_t>(pcmBytes)) != 0)
        return -6;
    // Works on a copy, so the caller's parameters stay as they were. Pitch and stretch are already
    // in the samples; left set, they would ask the load to apply them a second time.
    SOUND_CREATE_PARAMS plain = *params;
    plain.DataType = SOUND_CREATE_DATA_DECODED;
    plain.PitchShiftFlag = 0;
    plain.PitchRate = 1.0f;
    plain.TimeStretchFlag = 0;
    plain.TimeStretchRate = 1.0f;
    const int loaded =
        LoadSoundFromMemoryCore(&plain, 0, soundHandle, image, imageSize, bufferCount, -1, 0, fromLoader);
    MemFree(image);
    return loaded < 0 ? -7 : 0;
}

// ---- Players ----

int ServiceSoftSoundPlayers() {
    // For each playing player this detects the end of the data, decides how much of the ring needs
    // filling, then writes queued data or silence. It must run more than once per turn of the
    // ring, since positions are compared modulo the ring size.
    if (!SoundSystemStarted) return -1;
    VA_ENTER_LOCK(SoftSoundKindLock());
    for (RESHANDLE_NODE* node = SoftSoundPlayerListHead.Next; node != nullptr && node->Next != nullptr;
         node = node->Next) {
        auto* player = static_cast<SOFTSOUND_RECORD*>(node->Record);
        if (!player->Playing || player->BufferBytes <= 0) continue;
        const int size = player->BufferBytes;
        const int blockAlign = player->Format.nBlockAlign;
        std::uint32_t play = 0;
        if (SndBufGetPosition(&player->Buffer, &play, nullptr) != 0) continue;
        const int position = static_cast<int>(play % static_cast<std::uint32_t>(size));
        // Forward distance on the ring, from 0 to size - 1. With a size of 1000, going from 900 to
        // 100 gives -800, then 200.
        auto distance = [size](int from, int to) { return ((to - from) % size + size) % size; };

        // The end of the data: reached once the play position passed it since the last look.
        if (player->EndDetectPosition != -1 && !player->Ended) {
            // The end is reached if its mark lies between the last look and the present position.
            // With a ring of 1000, last 900, now 100 and the mark at 950, moved is 200 and the
            // mark is 50 away, so Ended is set. A mark exactly at the present position waits for a
            // later look.
            const int moved = distance(player->LastPlayPosition, position);
            if (moved != 0 && distance(player->LastPlayPosition, player->EndDetectPosition) < moved)
                player->Ended = 1;
            else
                player->LastPlayPosition = position;
        }

        // Refill once the play position is within the lead of the write position.
        int lead = player->Lead;
        // The lead may not exceed half the ring, because the test below uses half a turn to tell a
        // play position past the threshold from one still before it.
        if (lead > size / 2) lead = size / 2 / blockAlign * blockAlign;
        const int threshold = (player->WritePosition - lead + size) % size;
        const int beyond = distance(threshold, position);
        // A distance above half the ring means the play position has not reached the threshold
        // yet. With size 176400, lead 5512 and write position 10000, the threshold is 4488: play
        // at 4000 is skipped, and play at 5000 is 512 beyond.
        if (beyond > size / 2) continue;
        // Adding the distance beyond makes up for a late turn, so a full write ends two leads
        // ahead of the play position. In the example 5512 + 512 = 6024 bytes move the write
        // position to 16024, which is 11024 past 5000.
        int wanted = (lead + beyond) / blockAlign * blockAlign;
        if (wanted > size) wanted = size / blockAlign * blockAlign;
        if (wanted <= 0) continue;

        int bytes = wanted;
        bool silence = false;
        // A short queue is written as far as its whole blocks go, without padding. Silence is used
        // only when the queue is empty, and then for the full wanted amount.
        if (player->Queue.StoredBytes < wanted) {
            if (player->Queue.StoredBytes > 0)
                bytes = player->Queue.StoredBytes / blockAlign * blockAlign;
            else
                silence = true;
        }
        if (bytes <= 0) continue;
        void* pointer1 = nullptr;
        void* pointer2 = nullptr;
        std::uint32_t length1 = 0, length2 = 0;
        if (SndBufLock(&player->Buffer, static_cast<std::uint32_t>(player->WritePosition),
                       static_cast<std::uint32_t>(bytes), &pointer1, &length1, &pointer2, &length2) != 0)
            continue;
        if (silence) {
            // 8-bit silence is 127 here, the same centre the format helpers use.
            const int fill = player->Format.wBitsPerSample == 8 ? 127 : 0;
            FillBytes(pointer1, fill, length1);
            if (pointer2 != nullptr) FillBytes(pointer2, fill, length2);
            // The first silent write marks where the data stopped. Later silent writes leave the
            // mark alone, or it would keep moving ahead of the play position and the end would not
            // be found.
            if (player->EndDetectPosition == -1) {
                player->EndDetectPosition = player->WritePosition;
                player->LastPlayPosition = position;
            }
        } else {
            // The locked range may wrap past the end of the ring, so the first part must be read
            // from the queue before the second to keep the samples in order.
            RingBufferRead(&player->Queue, pointer1, static_cast<int>(length1), 0);
            if (pointer2 != nullptr) RingBufferRead(&player->Queue, pointer2, static_cast<int>(length2), 0);
            player->QueuedSamples = player->Queue.StoredBytes / blockAlign;
            // New data cancels an end marked earlier, so a player that ran dry and was fed again
            // is no longer reported as ended.
            player->EndDetectPosition = -1;
            player->Ended = 0;
        }
        SndBufUnlock(&player->Buffer, pointer1, length1, pointer2, length2);
        // The write position moves on for silence too, so data queued later follows the silence
        // already written.
        player->WritePosition = (player->WritePosition + bytes) % size;
    }
    LeaveTrackedLock(SoftSoundKindLock());
    return 0;
}

int PauseSoftSoundPlayers(int pause) {
    if (!SoundSystemStarted || !IsSoundOutputOpen()) return -1;
    const bool softMode = SoftMixState.SoftMixEnabled.load() != 0;
    VA_ENTER_LOCK(SoftSoundKindLock());
    for (RESHANDLE_NODE* node = SoftSoundPlayerListHead.Next; node != nullptr && node->Next != nullptr;
         node = node->Next) {
        auto* player = static_cast<SOFTSOUND_RECORD*>(node->Record);
        SOUND_BUFFER_SLOT* buffer = &player->Buffer;
        if (!buffer->valid || (!softMode && buffer->platformObject == nullptr)) continue;
        if (pause) {
            // A second pause in a row is ignored; otherwise the buffer, already stopped, would be
            // recorded as not playing and the resume would leave it silent.
            if (player->Paused) continue;
            const int playing = softMode ? buffer->playing.load() : SndBufIsPlaying(buffer);
            // -1 is treated as an unknown state: the player is not marked as paused, so the resume
            // will not start it.
            if (playing == -1) {
                player->Paused = 0;
                continue;
            }
            player->Paused = 1;
            player->WasPlaying = playing ? 1 : 0;
            if (playing) SndBufStop(buffer, 1);
        } else {
            // Playing is tested again at the resume, so a player whose flag was cleared during the
            // pause is not restarted. Paused is cleared either way, ready for the next pause.
            if (player->Paused && player->WasPlaying && player->Playing)
                SndBufPlay(buffer, static_cast<int>(buffer->loop.load()));
            player->Paused = 0;
        }
    }
    LeaveTrackedLock(SoftSoundKindLock());
    return 0;
}

} // namespace VaVor
