// Sound loading: the create settings, the loaders that turn a sound file or
// a file held in memory into a Sound handle (decoded into its buffers, or as a
// stream sound from memory or from the file), on the asynchronous loader when
// asked, clones that share their PCM, and the WAVE images made of PCM.
#include "VaSound.h"

#include "VaASyncLoad.h"
#include "VaBase.h"
#include "VaChar.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "VaPendingServices.h"
#include "VaSoundSoft.h"
#include "Windows/VaSystemWin.h"
#include "platform/audio/OutputFormats.h"

namespace VaVor {

namespace {

// The create settings every load takes its snapshot from.
struct SOUND_CREATE_SETTINGS {
    int Is3D;
    int DataType;
    int PitchShiftFlag;
    float PitchRate;
    int TimeStretchFlag;
    float TimeStretchRate;
    int LoopInfoSkip;
    int VorbisBytesPerSample;
    std::int64_t LoopPointMs, LoopPointSamples, LoopEndMs, LoopEndSamples;
};
// Rates start at 1.0, the flags at 0, VorbisBytesPerSample at 2, and both loop pairs at 0 to 0,
// which LoopSet reads as no loop.
SOUND_CREATE_SETTINGS CreateSettings{0, 0, 0, 1.0f, 0, 1.0f, 0, 2, 0, 0, 0, 0};

// A loop counts as set when start and end differ in either unit. An equal pair such as 0 and 0, or
// 500 and 500, means no loop.
bool LoopSet(const SOUND_CREATE_PARAMS* params) {
    return params->LoopPointMs != params->LoopEndMs || params->LoopPointSamples != params->LoopEndSamples;
}

// The loaders' last step: the loop of the settings, millisecond form first.
void ApplyCreateLoop(const SOUND_CREATE_PARAMS* params, int handle, int fromLoader) {
    // The skip flag also suppresses a loop the settings give explicitly, not just one found in a
    // file.
    if (params->LoopInfoSkip) return;
    // When both units hold a loop, the sample pair is ignored. With 0 to 5000 ms and 100 to 200
    // samples, the millisecond area alone is applied.
    if (params->LoopPointMs != params->LoopEndMs)
        SetSoundLoopAreaMs(params->LoopPointMs, params->LoopEndMs, handle, fromLoader);
    else if (params->LoopPointSamples != params->LoopEndSamples)
        SetSoundLoopAreaSamples(params->LoopPointSamples, params->LoopEndSamples, handle, fromLoader);
}

// The fields are compared one by one. Extra format bytes that may follow a structure with a
// nonzero cbSize take no part in the comparison.
bool SameFormat(const Win32::WAVEFORMATEX& a, const Win32::WAVEFORMATEX& b) {
    return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels &&
           a.nSamplesPerSec == b.nSamplesPerSec && a.nAvgBytesPerSec == b.nAvgBytesPerSec &&
           a.nBlockAlign == b.nBlockAlign && a.wBitsPerSample == b.wBitsPerSample && a.cbSize == b.cbSize;
}

// Copies the whole PCM into every buffer whose copy-skip flag is clear; -1 after logging.
int CopyPcmIntoBuffers(SOUND_RECORD* sound, const void* pcm, std::uint32_t bytes) {
    // The first failing buffer ends the copy, and buffers filled before it keep their data.
    // Callers treat -1 as a failed load.
    for (int i = 0; i < sound->BufferCount; ++i) {
        if (sound->CopySkip[i]) continue;
        void* pointer1 = nullptr;
        void* pointer2 = nullptr;
        std::uint32_t length1 = 0, length2 = 0;
        // A lock can hand back the range in two pieces, as in a ring buffer. The second piece then
        // continues in the PCM at length1, and both pieces go back to the unlock.
        if (SndBufLock(&sound->Buffers[i], 0, bytes, &pointer1, &length1, &pointer2, &length2) != 0) {
            LogWriteUTF16(u"サウンドデータの転送に失敗しました_1");
            return -1;
        }
        CopyBytes(pointer1, pcm, length1);
        if (pointer2 != nullptr)
            CopyBytes(pointer2, static_cast<const unsigned char*>(pcm) + length1, length2);
        if (SndBufUnlock(&sound->Buffers[i], pointer1, length1, pointer2, length2) != 0) {
            LogWriteUTF16(u"サウンドデータの転送に失敗しました_2");
            return -1;
        }
    }
    return 0;
}

// Releases what a source of a stream sound holds (its decoder, memory and stream).
void ReleaseSource(STREAM_SOURCE* source, int closeFileStream) {
    // The converter reads through the source's stream, so it is closed before that stream and the
    // memory under it.
    CloseSoundConverter(&source->Converter);
    // A set Image means that Stream is a memory stream laid over it, so the stream is closed first
    // and the image freed after. Otherwise the stream came from the caller and is closed only on
    // request: AddSreamSound passes 0 because its callers close their own stream when it fails.
    if (source->Image != nullptr) {
        MemoryStreamClose(source->Stream.Data);
        MemFree(source->Image);
    } else if (closeFileStream && source->Stream.Data != nullptr) {
        StreamClose(reinterpret_cast<STREAM_VALUE>(source->Stream.Data));
    }
    source->Image = nullptr;
    source->Stream.Data = nullptr;
}

// The soft route of pitch shift and time stretch: 0, or the error number 1 to 7
// (1: the soft sound could not be loaded).
int LoadThroughSoftSound(const SOUND_CREATE_PARAMS* params, int handle, const char16_t* path,
                         const void* image, std::uint32_t size, int bufferCount, int fromLoader) {
    SOUND_CREATE_PARAMS fresh;
    CaptureSoundCreateParams(&fresh);
    const int soft = LoadSoftSound(&fresh, path, image, size, 0);
    if (soft < 0) return 1;
    const int result = BuildSoundFromSoftSound(handle, params, soft, bufferCount, fromLoader);
    // The soft sound is only a stepping stone for building the handle, so it goes away whether or
    // not the build worked.
    DeleteSoftSound(soft);
    // A negative build result becomes a positive error number, so -3 comes back as 3, and the
    // callers print that number in the log.
    return result < 0 ? -result : 0;
}

// ---- Queued loads ----

void RunQueuedFileLoad(ASYNC_REQUEST* request) {
    // The values are unpacked in exactly the order LoadSoundFileToHandle packs them: settings,
    // handle, path, buffer count, share handle. There are no tags between them, so a change on one
    // side must be made on the other.
    const unsigned char* data = AsyncRequestData(request);
    int offset = 0;
    int paramsSize = 0;
    SOUND_CREATE_PARAMS params;
    // The settings are copied out of the request because the load changes its loop points and data
    // type as it learns more about the sound.
    CopyBytes(&params, UnpackAsyncBytes(data, &offset, &paramsSize), sizeof params);
    const int handle = UnpackAsyncInt(data, &offset);
    const char16_t* path = UnpackAsyncString(data, &offset);
    const int bufferCount = UnpackAsyncInt(data, &offset);
    const int shareHandle = UnpackAsyncInt(data, &offset);
    const int result =
        LoadSoundFileCore(&params, handle, path != nullptr ? path : u"", bufferCount, shareHandle, 1);
    // The result is stored before the count drops, so it is already in place once the count shows
    // the load as finished.
    if (RESHANDLE_HEADER* header = GetResRecord(handle)) header->AsyncResult = result;
    DecResAsyncCount(handle);
    // The caller received this handle when the request was queued, so a failed load can only be
    // shown through AsyncResult and by removing the handle.
    if (result != 0) DeleteResHandle(handle);
}

// Counterpart of the packing in LoadSoundFromMemoryCore, with the same fixed order: settings,
// handle, image address, size, buffer count, share handle.
void RunQueuedMemoryLoad(ASYNC_REQUEST* request) {
    const unsigned char* data = AsyncRequestData(request);
    int offset = 0;
    int paramsSize = 0;
    SOUND_CREATE_PARAMS params;
    CopyBytes(&params, UnpackAsyncBytes(data, &offset, &paramsSize), sizeof params);
    const int handle = UnpackAsyncInt(data, &offset);
    // The request carries only the address of the image, not its bytes. The caller must keep the
    // image alive and unchanged until the load has finished.
    const void* image =
        reinterpret_cast<const void*>(static_cast<std::intptr_t>(UnpackAsyncInt64(data, &offset)));
    // The size travels as a signed int, and the cast back restores its 32 bits, so sizes above
    // 0x7FFFFFFF survive the trip.
    const auto size = static_cast<std::uint32_t>(UnpackAsyncInt(data, &offset));
    const int bufferCount = UnpackAsyncInt(data, &offset);
    const int shareHandle = UnpackAsyncInt(data, &offset);
    const int result = LoadSoundMemByMemImageBase(&params, handle, image, size, bufferCount, shareHandle, 1);
    if (RESHANDLE_HEADER* header = GetResRecord(handle)) header->AsyncResult = result;
    DecResAsyncCount(handle);
    if (result != 0) DeleteResHandle(handle);
}

} // namespace

// Is3D, LoopInfoSkip and the loop points are not touched here and keep their current values.
void ResetSoundCreateSettings() {
    CreateSettings.DataType = 0;
    CreateSettings.PitchShiftFlag = 0;
    CreateSettings.PitchRate = 1.0f;
    CreateSettings.TimeStretchFlag = 0;
    CreateSettings.TimeStretchRate = 1.0f;
    CreateSettings.VorbisBytesPerSample = 2;
}

// ---- Settings ----

int SetSoundCreateDataType(int type) {
    if (type < 0 || type > 3) return -1;
    // Type 1 is stored as 0, so the loaders see three cases from here: 0 decodes into the buffers,
    // 2 streams from a copy in memory, and 3 streams from the open file.
    CreateSettings.DataType = type == 1 ? 0 : type;
    return 0;
}

int SetLoopInfoSkipFlag(int flag) {
    CreateSettings.LoopInfoSkip = flag;
    return 0;
}

int CaptureSoundCreateParams(SOUND_CREATE_PARAMS* params) {
    // Clearing the whole structure first gives padding and fields not set below a known value,
    // which matters because the settings are later packed into requests as raw bytes.
    FillBytes(params, 0, sizeof *params);
    params->KeepFlag = 0;
    params->Is3D = CreateSettings.Is3D;
    params->DataType = CreateSettings.DataType;
    params->PitchShiftFlag = CreateSettings.PitchShiftFlag;
    params->PitchRate = CreateSettings.PitchRate;
    params->TimeStretchFlag = CreateSettings.TimeStretchFlag;
    params->TimeStretchRate = CreateSettings.TimeStretchRate;
    params->LoopPointMs = CreateSettings.LoopPointMs;
    params->LoopPointSamples = CreateSettings.LoopPointSamples;
    params->LoopEndMs = CreateSettings.LoopEndMs;
    params->LoopEndSamples = CreateSettings.LoopEndSamples;
    params->LoopInfoSkip = CreateSettings.LoopInfoSkip;
    params->DecoderSkipFlags = 0;
    params->VorbisBytesPerSample = CreateSettings.VorbisBytesPerSample;
    params->AlternativeVorbisReader = 0;
    // A loop moves a fully decoded sound to streaming from memory: type 0 with a loop from 1000 to
    // 5000 samples becomes type 2. Type 3 stays as it is, and so does type 0 when loop information
    // is skipped.
    if (params->DataType == 0 && LoopSet(params) && !params->LoopInfoSkip) params->DataType = 2;
    return 0;
}

// ---- Loaders ----

int LoadSoundFileToHandle(const SOUND_CREATE_PARAMS* params, const char16_t* path, int bufferCount,
                          int shareHandle, int asyncFlag, int fromLoader) {
    if (params == nullptr || path == nullptr) return -1;
    // The handle exists before any data is read, so an asynchronous call can return it at once.
    // Each failure after this point has to delete it.
    const int handle = CreateSoundRecord(params->Is3D, params->KeepFlag, fromLoader);
    if (handle < 0) return -1;
    std::u16string fullPath;
    if (ConvertFullPathText(path, fullPath) != 0) {
        DeleteResHandle(handle);
        return -1;
    }
    // A call that already runs on the loader does the work in place and does not queue a second
    // request.
    if (asyncFlag && !fromLoader) {
        const int queued =
            QueuePackedRequest(SoundKindLock(), handle, RunQueuedFileLoad, [&](void* buffer, int* offset) {
                // The order of these values is the one RunQueuedFileLoad unpacks. The first value
                // that cannot be packed abandons the request.
                if (PackAsyncBytes(buffer, offset, params, sizeof *params) != 0) return -1;
                if (PackAsyncInt(buffer, offset, handle) != 0) return -1;
                if (PackAsyncString(buffer, offset, fullPath.c_str()) != 0) return -1;
                if (PackAsyncInt(buffer, offset, bufferCount) != 0) return -1;
                return PackAsyncInt(buffer, offset, shareHandle);
            });
        if (queued != 0) {
            DeleteResHandle(handle);
            return -1;
        }
        // A handle returned here says only that the load was queued. Its outcome appears later in
        // AsyncResult, and a failure deletes the handle.
        return handle;
    }
    // LoadSoundFileCore writes loop points and the data type into its settings, so it gets a copy
    // and the caller's structure stays unchanged.
    SOUND_CREATE_PARAMS copy = *params;
    const int result =
        LoadSoundFileCore(&copy, handle, fullPath.c_str(), bufferCount, shareHandle, fromLoader);
    // On the loader no queued function finishes this load, so its asynchronous count is lowered
    // here, before the result is judged.
    if (fromLoader) DecResAsyncCount(handle);
    if (result != 0) {
        DeleteResHandle(handle);
        return -1;
    }
    return handle;
}

int LoadSoundFileForStreaming(const char* path) {
    if (path == nullptr) return -1;
    // The first conversion has no output buffer and only asks how many bytes the text needs. The
    // second one fills a buffer of that size.
    const int bytes = ConvertTextEncoding(path, -1, NarrowCharFormat, nullptr, 0, CHAR_FORMAT_UTF16LE);
    if (bytes <= 0) return -1;
    auto* wide = static_cast<char16_t*>(VA_MEMALLOC(static_cast<std::size_t>(bytes)));
    if (wide == nullptr) return -1;
    ConvertTextEncoding(path, -1, NarrowCharFormat, wide, bytes, CHAR_FORMAT_UTF16LE);
    int length = 0;
    while (wide[length] != 0) ++length;
    auto lower = [](char16_t c) { return static_cast<char16_t>(c >= u'A' && c <= u'Z' ? c + 32 : c); };
    // Only the last three letters are tested, in either case and without a dot, so "a.WAV" and
    // "xwav" both count as wave files.
    const bool wave = length >= 3 && lower(wide[length - 3]) == u'w' && lower(wide[length - 2]) == u'a' &&
                      lower(wide[length - 1]) == u'v';
    // The data type is switched only while the snapshot and the load are made, then put back.
    // Later loads therefore still follow the type set through SetSoundCreateDataType.
    const int stored = CreateSettings.DataType;
    // Wave files are streamed from the open file, and other files are first read whole into
    // memory.
    CreateSettings.DataType = wave ? 3 : 2;
    SOUND_CREATE_PARAMS params;
    CaptureSoundCreateParams(&params);
    const int handle = LoadSoundFileToHandle(&params, wide, 1, -1, GetUseAsyncLoad(), 0);
    CreateSettings.DataType = stored;
    // The path can be freed even if the load was only queued, because LoadSoundFileToHandle works
    // from its own full path string.
    MemFree(wide);
    return handle;
}

int LoadSoundFromMemoryImage(const void* image, std::uint32_t size, int bufferCount, int shareHandle) {
    SOUND_CREATE_PARAMS params;
    CaptureSoundCreateParams(&params);
    return LoadSoundFromMemoryCore(&params, 1, -1, image, size, bufferCount, shareHandle, GetUseAsyncLoad(),
                                   0);
}

// With createNew set, the function makes the handle, returns it, and deletes it when the load
// fails. Otherwise it fills the handle it was given and returns 0 or -1.
int LoadSoundFromMemoryCore(const SOUND_CREATE_PARAMS* params, int createNew, int handle, const void* image,
                            std::uint32_t size, int bufferCount, int shareHandle, int asyncFlag,
                            int fromLoader) {
    if (params == nullptr || image == nullptr) return -1;
    if (createNew) {
        handle = CreateSoundRecord(params->Is3D, params->KeepFlag, fromLoader);
        if (handle < 0) return -1;
    }
    if (asyncFlag && !fromLoader) {
        const int queued =
            QueuePackedRequest(SoundKindLock(), handle, RunQueuedMemoryLoad, [&](void* buffer, int* offset) {
                if (PackAsyncBytes(buffer, offset, params, sizeof *params) != 0) return -1;
                if (PackAsyncInt(buffer, offset, handle) != 0) return -1;
                // Only the address goes into the request, as 64 bits, so the bytes behind it must
                // outlive the queued load.
                if (PackAsyncInt64(buffer, offset,
                                   static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(image))) != 0)
                    return -1;
                if (PackAsyncInt(buffer, offset, static_cast<int>(size)) != 0) return -1;
                if (PackAsyncInt(buffer, offset, bufferCount) != 0) return -1;
                return PackAsyncInt(buffer, offset, shareHandle);
            });
        if (queued != 0) {
            if (createNew) DeleteResHandle(handle);
            return -1;
        }
        return createNew ? handle : 0;
    }
    // The load may rewrite the loop points and switch the type from 0 to 2, so it works on a copy
    // of the settings.
    SOUND_CREATE_PARAMS copy = *params;
    const int result =
        LoadSoundMemByMemImageBase(&copy, handle, image, size, bufferCount, shareHandle, fromLoader);
    if (createNew && fromLoader) DecResAsyncCount(handle);
    if (result != 0) {
        if (createNew) DeleteResHandle(handle);
        return -1;
    }
    return createNew ? handle : 0;
}

int LoadSoundFileCore(SOUND_CREATE_PARAMS* params, int handle, const char16_t* path, int bufferCount,
                      int shareHandle, int fromLoader) {
    if (!IsSoundOutputOpen()) return -1;
    // Too many buffers are cut to the limit here, before the count reaches
    // LoadSoundMemByMemImageBase, which refuses a count above it.
    if (bufferCount > SoundBufferMax) bufferCount = SoundBufferMax;
    // The loop file is looked for only when the settings bring no loop of their own and loop
    // information is wanted. Its points are in samples, and finding them turns a decoded load into
    // a stream from memory, just as an explicit loop does.
    if (!LoopSet(params) && !params->LoopInfoSkip) {
        char16_t loopPath[3072 / 2];
        // The size is passed in bytes, 3072, for a buffer of 1536 UTF-16 units.
        MakeLoopFilePath(path, loopPath, sizeof loopPath);
        int loopPoint = 0, loopEnd = 0;
        if (ReadLoopPointFile(loopPath, &loopPoint, &loopEnd) == 0) {
            params->LoopPointSamples = loopPoint;
            params->LoopEndSamples = loopEnd;
            if (params->DataType == 0) params->DataType = 2;
        }
    }
    // Pitch shift and time stretch take precedence over the data type, since the sound must pass
    // through a soft sound to be changed.
    if (params->PitchShiftFlag || params->TimeStretchFlag) {
        const int error = LoadThroughSoftSound(params, handle, path, nullptr, 0, bufferCount, fromLoader);
        if (error == 1) {
            LogPrintfUTF16(u"Sound File Load Error 2 : %s", path);
            return -1;
        }
        if (error != 0) {
            LogPrintfUTF16(u"Sound File Setup Error %d : %s", error, path);
            return -1;
        }
    } else if (params->DataType == 0) {
        void* image = nullptr;
        std::uint32_t size = 0;
        if (ReadWholeFile(path, &image, &size, 1) != 0) {
            LogPrintfUTF16(u"Sound File Load Error : %s", path);
            return -1;
        }
        const int result =
            LoadSoundMemByMemImageBase(params, handle, image, size, bufferCount, shareHandle, fromLoader);
        // The image is no longer needed whatever the result: the load has either decoded it into
        // separate PCM or had the stream source read its own copy.
        MemFree(image);
        if (result != 0) {
            LogPrintfUTF16(u"Sound File Setup Error : %s", path);
            return -1;
        }
        // The memory loader has already applied the loop, so this branch leaves before the common
        // step at the end.
        return 0;
    } else {
        if (AddStreamSoundFromFile(params, path, 0, handle, params->DataType, shareHandle, fromLoader) != 0)
            return -1;
        SetupStreamSound(handle, fromLoader);
    }
    ApplyCreateLoop(params, handle, fromLoader);
    return 0;
}

// Tries to decode the whole image into sound buffers when the type is 0, and falls back to
// streaming from memory when the sound loops, is too long, or gets no buffers. The fallback starts
// again from the original image, so that must stay valid for the whole call.
int LoadSoundMemByMemImageBase(SOUND_CREATE_PARAMS* params, int handle, const void* image, std::uint32_t size,
                               int bufferCount, int shareHandle, int fromLoader) {
    if (!IsSoundOutputOpen() || bufferCount > SoundBufferMax) return -1;
    if (params->PitchShiftFlag || params->TimeStretchFlag) {
        const int error = LoadThroughSoftSound(params, handle, nullptr, image, size, bufferCount, fromLoader);
        if (error == 1) LogWriteUTF16(u"LoadSoundMemByMemImageBase Error 1");
        if (error > 1) LogPrintfUTF16(u"LoadSoundMemByMemImageBase Error %d", error);
        return error == 0 ? 0 : -1;
    }
    if (params->DataType == 0) {
        SOUND_CONVERTER converter{};
        MEMORY_STREAM* memory = CreateMemoryStream(image, size);
        DATA_STREAM stream{*GetMemoryAccessTable(), memory};
        if (memory == nullptr ||
            OpenSoundConverter(&converter, &stream, params->DecoderSkipFlags, params->VorbisBytesPerSample,
                               params->AlternativeVorbisReader) != 0) {
            if (memory != nullptr) MemoryStreamClose(memory);
            LogWriteUTF16(u"音声ファイルのＰＣＭへの変換に失敗しました");
            return -1;
        }
        Win32::WAVEFORMATEX format{};
        void* pcm = nullptr;
        std::uint64_t pcmBytes = 0;
        if (DecodeSoundConverterToMemory(&converter, &format, &pcm, &pcmBytes) != 0) {
            CloseSoundConverter(&converter);
            MemoryStreamClose(memory);
            LogWriteUTF16(u"音声ファイルを格納するメモリ領域の確保に失敗しました");
            return -1;
        }
        // The loop must be read while the converter is still open. Both points stay at -1 when
        // none is found or when the settings already decide the matter.
        std::int64_t loopStart = -1, loopEnd = -1;
        if (!LoopSet(params) && !params->LoopInfoSkip)
            GetSoundConverterLoopArea(&converter, &loopStart, &loopEnd);
        CloseSoundConverter(&converter);
        MemoryStreamClose(memory);
        // A format without a frame size or byte rate cannot be played, nor data that gave no whole frame.
        if (Audio::SoundLoadFormatRefusal(format) != nullptr || pcmBytes < format.nBlockAlign) {
            MemFree(pcm);
            LogWriteUTF16(u"音声ファイルのＰＣＭへの変換に失敗しました");
            return -1;
        }
        bool asStream = false;
        // A loop found in the data always leads to streaming. Otherwise length decides: 44100 Hz
        // 16-bit stereo runs at 176400 bytes per second, and as the division drops the remainder,
        // streaming starts at 181 seconds or 31928400 bytes. The buffers are created last in the
        // condition, so a sound already ruled out by size never asks for them, and a failure there
        // also leads to streaming.
        if (loopStart >= 0 && loopEnd >= 0) {
            params->LoopPointSamples = loopStart;
            params->LoopEndSamples = loopEnd;
            asStream = true;
        } else if (pcmBytes / format.nAvgBytesPerSec > 180 || pcmBytes > 0x7FFFFFFFu ||
                   CreateSoundBuffers(&format, static_cast<std::uint32_t>(pcmBytes), 0, bufferCount, handle,
                                      -1, fromLoader) != 0) {
            asStream = true;
        }
        if (asStream) {
            // The stream decodes again from the image piece by piece, so the complete PCM is of no
            // more use.
            MemFree(pcm);
            params->DataType = 2;
        } else {
            SOUND_RECORD* sound = LookupSound(handle, 1);
            // The count lives in its own allocation because clones point to the same one, and it
            // must not depend on the lifetime of any single record.
            int* count = static_cast<int*>(VA_MEMALLOC(sizeof(int)));
            if (sound == nullptr || count == nullptr) {
                MemFree(count);
                MemFree(pcm);
                LogWriteUTF16(u"サウンドデータの参照数を保存するメモリ領域の確保に失敗しました");
                return -1;
            }
            sound->Frequency = static_cast<int>(format.nSamplesPerSec);
            sound->Format = format;
            // From here the record holds the PCM and its count, which is why a failed copy below
            // returns without freeing them.
            sound->Pcm = pcm;
            sound->PcmBytes = static_cast<std::uint32_t>(pcmBytes);
            sound->PcmRefCount = count;
            *count = 1;
            if (CopyPcmIntoBuffers(sound, pcm, sound->PcmBytes) != 0) return -1;
            ApplyCreateLoop(params, handle, fromLoader);
            return 0;
        }
    }
    // Type 3 would keep reading from the caller's image after the load. As type 2 the source makes
    // its own copy, so the caller may free the image once the load is over.
    const int type = params->DataType == 3 ? 2 : params->DataType;
    if (AddStreamSoundFromMemory(params, image, size, 0, handle, type, shareHandle, fromLoader) != 0)
        return -1;
    SetupStreamSound(handle, fromLoader);
    ApplyCreateLoop(params, handle, fromLoader);
    return 0;
}

// ---- Stream sources ----

int AddSreamSound(SOUND_CREATE_PARAMS* params, DATA_STREAM* stream, int passCount, int handle, int dataType,
                  int* dataCopied, int shareHandle, int fromLoader) {
    SOUND_RECORD* sound = LookupSound(handle, fromLoader);
    if (sound == nullptr || stream == nullptr) return -1;
    STREAM_SOUND_STATE& state = sound->Stream;
    // These checks apply only when sources are already present: the handle must be a stream sound,
    // must not be playing, and must have a free slot.
    if (state.SourceCount > 0) {
        if (state.Kind != 1) {
            LogWriteUTF16(u"ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound\n");
            return -1;
        }
        if (SndBufIsPlaying(&sound->Buffers[0]) == 1) {
            LogWriteUTF16(u"既に再生中のストリームサウンドデータにデータを追加しようとしました\n");
            return -1;
        }
        if (state.SourceCount >= StreamSourceMax) {
            LogWriteUTF16(u"ストリーム風サウンドの制御データ領域がいっぱいです\n");
            return -1;
        }
    }
    // The slot is filled in place, but SourceCount rises only at the end. A source that fails
    // halfway is therefore never counted, and the next attempt clears the slot and uses it again.
    STREAM_SOURCE* source = &state.Sources[state.SourceCount];
    FillBytes(source, 0, sizeof *source);
    source->DataType = dataType;
    source->Loop = {-1, -1};
    // The stream may have been read before, so it is rewound to give the converter or the copy the
    // whole data.
    stream->Table.Seek(stream->Data, 0, SeekFromStart);
    int copied = 1;
    if (dataType == 3) {
        state.HasFileSource = 1;
        // The source keeps using the caller's stream from now on, hence copied becomes 0 and the
        // caller must leave it open.
        source->Stream = *stream;
        if (OpenSoundConverter(&source->Converter, &source->Stream, params->DecoderSkipFlags,
                               params->VorbisBytesPerSample, params->AlternativeVorbisReader) != 0) {
            LogWriteUTF16(u"音声データのオープンに失敗しました");
            return -1;
        }
        copied = 0;
    } else {
        void* memory = nullptr;
        std::uint32_t size = 0;
        if (ReadWholeStreamToMemory(stream, &memory, &size) != 0) {
            LogWriteUTF16(u"音声データの読み込みに失敗しました");
            return -1;
        }
        if (dataType == 0) {
            // Decoded completely and kept as a WAVE image of the PCM.
            SOUND_CONVERTER decoder{};
            MEMORY_STREAM* whole = CreateMemoryStream(memory, size);
            DATA_STREAM wholeStream{*GetMemoryAccessTable(), whole};
            Win32::WAVEFORMATEX format{};
            void* pcm = nullptr;
            std::uint64_t pcmBytes = 0;
            int decoded = -1;
            if (whole != nullptr &&
                OpenSoundConverter(&decoder, &wholeStream, params->DecoderSkipFlags,
                                   params->VorbisBytesPerSample, params->AlternativeVorbisReader) == 0) {
                decoded = DecodeSoundConverterToMemory(&decoder, &format, &pcm, &pcmBytes);
                CloseSoundConverter(&decoder);
            }
            if (whole != nullptr) MemoryStreamClose(whole);
            MemFree(memory);
            memory = nullptr;
            // The 64 bytes kept free exceed the 46 that the header takes with an 18-byte format.
            // The test comes before the cast, which would otherwise cut a larger count down to 32
            // bits.
            if (decoded != 0 || pcmBytes > 0xFFFFFFFFu - 64 ||
                MakeWaveFileImage(&memory, &size, &format, Win32::WaveFormatExBytes, pcm,
                                  static_cast<std::uint32_t>(pcmBytes)) != 0) {
                MemFree(pcm);
                LogWriteUTF16(u"音声データの変換に失敗しました");
                return -1;
            }
            MemFree(pcm);
        }
        // From here both memory cases are alike: memory holds either the file as it was read or
        // the WAVE image built above, and the source owns it.
        MEMORY_STREAM* memoryStream = CreateMemoryStream(memory, size);
        source->Image = memory;
        source->ImageSize = size;
        source->Stream = {*GetMemoryAccessTable(), memoryStream};
        if (memoryStream == nullptr ||
            OpenSoundConverter(&source->Converter, &source->Stream, params->DecoderSkipFlags,
                               params->VorbisBytesPerSample, params->AlternativeVorbisReader) != 0) {
            if (memoryStream != nullptr) MemoryStreamClose(memoryStream);
            MemFree(memory);
            source->Image = nullptr;
            LogWriteUTF16(u"音声データのオープンに失敗しました");
            return -1;
        }
    }
    // Type 0 is left out because its image was rebuilt from PCM alone and carries no loop. The
    // points go into params, from where the loaders apply them after the setup.
    if (dataType != 0 && !LoopSet(params) && !params->LoopInfoSkip) {
        std::int64_t loopStart = -1, loopEnd = -1;
        if (GetSoundConverterLoopArea(&source->Converter, &loopStart, &loopEnd) == 0 && loopStart >= 0 &&
            loopEnd >= 0) {
            params->LoopPointSamples = loopStart;
            params->LoopEndSamples = loopEnd;
        }
    }
    Win32::WAVEFORMATEX format{};
    GetSoundConverterFormat(&source->Converter, &format);
    if (state.SourceCount == 0) {
        // A format without a frame size or byte rate cannot be played, nor a sound of no whole frame.
        if (Audio::SoundLoadFormatRefusal(format) != nullptr ||
            GetSoundConverterPcmSize(&source->Converter) < format.nBlockAlign) {
            ReleaseSource(source, 0);
            LogWriteUTF16(u"音声データのオープンに失敗しました");
            return -1;
        }
        sound->Format = format;
        // The ring buffer can be shared only with another stream sound that owns its ring
        // (BufferOwner is -1) and has the same format. Sharing from a sharer is refused, so there
        // are no chains, and in that case the sound simply gets its own ring.
        SOUND_RECORD* owner =
            shareHandle >= 0 && shareHandle != handle ? LookupSound(shareHandle, 1) : nullptr;
        if (owner != nullptr && owner->Stream.Kind == 1 && owner->Stream.BufferOwner == -1 &&
            SameFormat(owner->Format, format)) {
            state.BufferOwner = shareHandle;
            state.Kind = 1;
            sound->BufferCount = 1;
            ++owner->Stream.SharerCount;
        } else {
            const std::int64_t blockAlign = format.nBlockAlign;
            // The length of the ring in 1/256 seconds: 3328 / 256 gives 13 seconds for a source
            // read from the file, and 256 / 256 gives 1 second for one held in memory.
            const std::int64_t seconds256 = dataType == 3 ? 3328 : 256;
            const std::int64_t wanted = static_cast<std::int64_t>(format.nAvgBytesPerSec) * seconds256 / 256;
            // Rounds up to whole frames so the ring never ends inside one. With frames of 4 bytes,
            // 10 wanted bytes become 12. For 44100 Hz 16-bit stereo from a file, the result is
            // 2293200 bytes.
            const std::int64_t ringSize = blockAlign * ((wanted + blockAlign - 1) / blockAlign);
            if (ringSize > 0x7FFFFFFF || CreateSoundBuffers(&format, static_cast<std::uint32_t>(ringSize), 1,
                                                            1, handle, -1, fromLoader) != 0) {
                ReleaseSource(source, 0);
                return -1;
            }
            state.RingSize = static_cast<int>(ringSize);
            sound->Frequency = static_cast<int>(format.nSamplesPerSec);
            state.BufferOwner = -1;
        }
        state.SharerCount = 0;
        state.CurrentUser = -1;
        state.DeletePending = 0;
    } else if (!SameFormat(format, sound->Format)) {
        LogWriteUTF16(u"フォーマットの違う音声データは同時に使うことは出来ません");
        ReleaseSource(source, 0);
        return -1;
    }
    source->PassCount = static_cast<unsigned char>(passCount);
    // Counting the source is what makes it part of the sound, so this waits until nothing can fail
    // any more.
    ++state.SourceCount;
    // The total is summed afresh over all sources in frames: each PCM size in bytes is divided by
    // the common frame size.
    std::int64_t total = 0;
    for (int i = 0; i < state.SourceCount; ++i)
        total += GetSoundConverterPcmSize(&state.Sources[i].Converter) / sound->Format.nBlockAlign;
    state.TotalSamples = total;
    if (dataCopied != nullptr) *dataCopied = copied;
    return 0;
}

int AddStreamSoundFromFile(SOUND_CREATE_PARAMS* params, const char16_t* path, int passCount, int handle,
                           int dataType, int shareHandle, int fromLoader) {
    const STREAM_VALUE file = StreamOpen(path, 0, 1, 0);
    if (file == 0) {
        LogPrintfUTF16(u"Sound File Open Error : %s", path);
        return -1;
    }
    DATA_STREAM stream{*GetFileAccessTable(), reinterpret_cast<void*>(file)};
    int copied = 0;
    if (AddSreamSound(params, &stream, passCount, handle, dataType, &copied, shareHandle, fromLoader) != 0) {
        StreamClose(file);
        LogPrintfUTF16(u"Sound File Setup Error : %s", path);
        return -1;
    }
    // A copied source no longer needs the file. For type 3 the file stays open, since the source
    // reads from it during playback.
    if (copied) StreamClose(file);
    // The source just added is the last one, so its index is SourceCount - 1.
    if (SOUND_RECORD* sound = LookupSound(handle, 1))
        sound->Stream.OpenedStream[sound->Stream.SourceCount - 1] = 1;
    return 0;
}

int AddStreamSoundFromMemory(SOUND_CREATE_PARAMS* params, const void* image, std::uint32_t size,
                             int passCount, int handle, int dataType, int shareHandle, int fromLoader) {
    MEMORY_STREAM* memory = CreateMemoryStream(image, size);
    if (memory == nullptr) {
        LogWriteUTF16(u"ＷＡＶファイルのストリームイメージハンドルの作成に失敗しました \n");
        return -1;
    }
    DATA_STREAM stream{*GetMemoryAccessTable(), memory};
    int copied = 0;
    if (AddSreamSound(params, &stream, passCount, handle, dataType, &copied, shareHandle, fromLoader) != 0) {
        LogWriteUTF16(u"ＷＡＶファイルのストリームイメージのセットアップに失敗しました \n");
        MemoryStreamClose(memory);
        return -1;
    }
    // A source that made its own copy is done with this stream. With type 3 the stream stays open
    // over the caller's image, which must then remain valid as long as the source uses it.
    if (copied) MemoryStreamClose(memory);
    return 0;
}

// ---- Buffers and clones ----

int CreateSoundBuffers(const Win32::WAVEFORMATEX* format, std::uint32_t byteSize, int streamFlag,
                       int bufferCount, int handle, int cloneSource, int fromLoader) {
    SOUND_RECORD* sound = LookupSound(handle, fromLoader);
    if (sound == nullptr) return -1;
    SOUND_RECORD* source = nullptr;
    if (cloneSource != -1) {
        source = LookupSound(cloneSource, fromLoader);
        if (source == nullptr || streamFlag) return -1;
        format = &source->Format;
        byteSize = source->PcmBytes;
    }
    if (format == nullptr) return -1;
    if (!streamFlag) {
        SOUND_BUFFER_SLOT* first = &sound->Buffers[0];
        int made = -1;
        // A clone first tries to duplicate the buffer of its source. If that fails, or if there is
        // no source, a new buffer is created.
        if (source != nullptr) made = SndBufDuplicate(first, &source->Buffers[0], sound->Is3D);
        if (made != 0) made = SndBufCreate(first, byteSize, format, nullptr, sound->Is3D);
        if (made != 0) {
            LogWriteUTF16(u"DirectSoundBuffer の作成に失敗しました\n");
            return -1;
        }
        int count = 1;
        SOUND_BUFFER_SLOT* origin = source != nullptr ? &source->Buffers[0] : first;
        // The first buffer is the only one required. Duplication stops at the first failure, and
        // BufferCount records how many really exist, so asking for 8 may give 3 and still succeed.
        while (count < bufferCount && count < SoundBufferMax &&
               SndBufDuplicate(&sound->Buffers[count], origin, sound->Is3D) == 0)
            ++count;
        sound->BufferCount = count;
        // No buffer is marked to be skipped, so CopyPcmIntoBuffers fills each of them.
        for (int i = 0; i < count; ++i) sound->CopySkip[i] = 0;
    } else {
        if (SndBufCreate(&sound->Buffers[0], byteSize, format, nullptr, sound->Is3D) != 0) {
            LogWriteUTF16(u"ストリーム風サウンドバッファの作成に失敗しました\n");
            return -1;
        }
        sound->BufferCount = 1;
        // The list of stream sounds is changed only under its lock. A sound that shares another's
        // ring never comes through here and is not entered.
        VA_ENTER_LOCK(&StreamSoundListLock);
        ResNodeInsert(&sound->Stream.StreamNode, handle, sound, StreamSoundListHead.Next);
        LeaveTrackedLock(&StreamSoundListLock);
    }
    // Kind is set only after the buffers exist, so a failed call does not change it.
    sound->Stream.Kind = streamFlag ? 1 : 0;
    return 0;
}

// Only sounds decoded into buffers can be cloned. A stream sound has no complete PCM with a
// reference count to share.
int CloneSoundHandle(int handle, int bufferCount) {
    SOUND_RECORD* source = LookupSound(handle);
    if (source == nullptr || source->Stream.Kind != 0 || source->PcmRefCount == nullptr) return -1;
    const int clone = CreateSoundRecord(source->Is3D, source->KeepFlag, 0);
    if (clone < 0) return -1;
    SOUND_RECORD* sound = LookupSound(clone, 1);
    // The source is looked up again because creating the clone's record came in between, and the
    // earlier pointer is not relied on after that.
    source = LookupSound(handle, 1);
    sound->Format = source->Format;
    sound->Pcm = source->Pcm;
    sound->PcmBytes = source->PcmBytes;
    sound->PcmRefCount = source->PcmRefCount;
    // The count rises as soon as the clone points to the PCM. The failure paths below delete the
    // handle, and by then the clone must be counted as a holder.
    ++*sound->PcmRefCount;
    if (bufferCount > SoundBufferMax) bufferCount = SoundBufferMax;
    // A 3D clone gets a single buffer, whatever number was asked for.
    if (sound->Is3D) bufferCount = 1;
    if (CreateSoundBuffers(&sound->Format, sound->PcmBytes, 0, bufferCount, clone, handle, 0) != 0) {
        LogWriteUTF16(u"複製サウンドの DirectSoundBuffer の作成に失敗しました\n");
        DeleteResHandle(clone);
        return -1;
    }
    sound->Frequency = static_cast<int>(sound->Format.nSamplesPerSec);
    sound->FrequencyScaleFlag = source->FrequencyScaleFlag;
    sound->FrequencyScale = source->FrequencyScale;
    if (CopyPcmIntoBuffers(sound, sound->Pcm, sound->PcmBytes) != 0) {
        DeleteResHandle(clone);
        return -1;
    }
    return clone;
}

// Builds a complete WAVE file in one new block: 12 bytes of RIFF header, 8 of format chunk header,
// the format, 8 of data chunk header, then the PCM. With an 18-byte format and 1000 bytes of PCM
// the total is 1046, and the samples begin at offset 46.
int MakeWaveFileImage(void** image, std::uint32_t* size, const Win32::WAVEFORMATEX* format, int formatSize,
                      const void* pcm, std::uint32_t pcmSize) {
    // The limit on pcmSize leaves room for the headers and the largest format, so the 32-bit sum
    // below cannot wrap.
    if (image == nullptr || size == nullptr || format == nullptr || formatSize < 0 ||
        formatSize > Win32::WaveFormatExBytes || pcmSize > 0xFFFFFFFFu - 28 - Win32::WaveFormatExBytes)
        return -1;
    const std::uint32_t total = pcmSize + static_cast<std::uint32_t>(formatSize) + 28;
    auto* out = static_cast<unsigned char*>(VA_MEMALLOC(total));
    if (out == nullptr) {
        LogWriteUTF16(u"仮WAVEファイルイメージ用のメモリ確保に失敗しました\n");
        return -1;
    }
    // The format is laid out in little-endian order field by field, and then only its first
    // formatSize bytes are copied. A size of 16 thus leaves out cbSize.
    unsigned char formatBytes[Win32::WaveFormatExBytes];
    StoreLe16(formatBytes, format->wFormatTag);
    StoreLe16(formatBytes + 2, format->nChannels);
    StoreLe32(formatBytes + 4, format->nSamplesPerSec);
    StoreLe32(formatBytes + 8, format->nAvgBytesPerSec);
    StoreLe16(formatBytes + 12, format->nBlockAlign);
    StoreLe16(formatBytes + 14, format->wBitsPerSample);
    StoreLe16(formatBytes + 16, format->cbSize);
    CopyBytes(out, "RIFF", 4);
    // The RIFF size does not count its own 8-byte chunk header, so an image of 1046 bytes stores
    // 1038.
    StoreLe32(out + 4, total - 8);
    CopyBytes(out + 8, "WAVEfmt ", 8);
    StoreLe32(out + 16, static_cast<std::uint32_t>(formatSize));
    CopyBytes(out + 20, formatBytes, static_cast<std::size_t>(formatSize));
    unsigned char* data = out + 20 + formatSize;
    CopyBytes(data, "data", 4);
    StoreLe32(data + 4, pcmSize);
    // With no PCM the image ends right after the data chunk header, and the pcm pointer is not
    // touched.
    if (pcmSize > 0) CopyBytes(data + 8, pcm, pcmSize);
    *image = out;
    *size = total;
    // The outputs are written only on success, and the block then belongs to the caller, who
    // releases it with MemFree.
    return 0;
}

} // namespace VaVor
