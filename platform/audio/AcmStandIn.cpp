// The Audio Compression Manager stand-in ("msacm32.dll"): format suggestion,
// conversion streams with prepared stream headers, and the two metrics the
// sound converter asks for. The conversions themselves are in AcmCodecs.
#include "platform/audio/Acm.h"
#include "platform/audio/AcmCodecs.h"
#include "platform/win32/Win32Modules.h"

#include <algorithm>
#include <new>

namespace Win32 {

// Gives a caller the C-style functions for converting a sound format to 16-bit PCM, over a codec
// object that does the decoding. A stream handle is a pointer to a heap record that owns its
// codec, from acmStreamOpen until acmStreamClose. Between the two, a header must be prepared
// before it is converted, and its status bits carry that state from call to call. Failures come
// back as result codes, and the export table at the end offers the functions by name.
struct AcmStreamRecord {
    std::unique_ptr<AcmCodec> Codec;
};

namespace {

// The largest format block a codec here takes: the header and the 32 bytes of
// an MS ADPCM format with its seven standard coefficient pairs.
constexpr DWORD MaxFormatBlockBytes = sizeof(WAVEFORMATEX) + 32;

// The caller fills in cbStruct; a larger size passes, a smaller one would mean fields that may not
// exist.
bool HeaderUsable(const ACMSTREAMHEADER* header) {
    return header != nullptr && header->cbStruct >= sizeof(ACMSTREAMHEADER);
}

} // namespace

MMRESULT acmFormatSuggest(HACMDRIVER driver, WAVEFORMATEX* source, WAVEFORMATEX* destination,
                          DWORD destinationBytes, DWORD flags) {
    if (source == nullptr || destination == nullptr || destinationBytes < WaveFormatExBytes) {
        return MMSYSERR_INVALPARAM;
    }
    if (driver != nullptr) return MMSYSERR_INVALHANDLE;
    // Only PCM is offered as the suggested tag.
    if ((flags & ACM_FORMATSUGGESTF_WFORMATTAG) && destination->wFormatTag != WAVE_FORMAT_PCM) {
        return ACMERR_NOTPOSSIBLE;
    }
    // Stereo mu-law at 8000 Hz, for example, gives 16-bit stereo at 8000 Hz: blocks of 4 bytes,
    // 32000 bytes a second.
    WAVEFORMATEX pcm{};
    if (!SuggestPcmForFormat(source, &pcm)) return ACMERR_NOTPOSSIBLE;
    *destination = pcm;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamOpen(HACMSTREAM* stream, HACMDRIVER driver, WAVEFORMATEX* source, WAVEFORMATEX* destination,
                       WAVEFILTER* filter, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
    // Cleared before any check, so that a failed open leaves a null handle.
    if (stream != nullptr) *stream = nullptr;
    if (stream == nullptr || source == nullptr || destination == nullptr) return MMSYSERR_INVALPARAM;
    if (driver != nullptr) return MMSYSERR_INVALHANDLE;
    // Completion is never signalled: conversions run inside acmStreamConvert, so a callback is
    // refused.
    if (filter != nullptr || callback != 0) return MMSYSERR_INVALFLAG;
    std::unique_ptr<AcmCodec> codec = CreateAcmCodec(source, destination);
    if (!codec) return ACMERR_NOTPOSSIBLE;
    auto* record = new (std::nothrow) AcmStreamRecord;
    // The codec is still held by the local pointer here and is freed on this return.
    if (record == nullptr) return MMSYSERR_NOMEM;
    record->Codec = std::move(codec);
    *stream = record;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM stream, DWORD) {
    if (stream == nullptr) return MMSYSERR_INVALHANDLE;
    // Frees the codec too, with any converted output it still holds.
    delete stream;
    return MMSYSERR_NOERROR;
}

MMRESULT acmMetrics(HACMOBJ object, UINT metric, void* value) {
    if (value == nullptr) return MMSYSERR_INVALPARAM;
    if (object != nullptr) return MMSYSERR_INVALHANDLE;
    if (metric != ACM_METRIC_MAX_SIZE_FORMAT) return MMSYSERR_NOTSUPPORTED;
    *static_cast<DWORD*>(value) = MaxFormatBlockBytes;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD) {
    if (stream == nullptr) return MMSYSERR_INVALHANDLE;
    // A null buffer passes only with a length of zero; acmStreamConvert relies on this and does
    // not look at the pointers again.
    if (!HeaderUsable(header) || (header->cbSrcLength != 0 && header->pbSrc == nullptr) ||
        (header->cbDstLength != 0 && header->pbDst == nullptr)) {
        return MMSYSERR_INVALPARAM;
    }
    header->fdwStatus |= ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD) {
    if (stream == nullptr) return MMSYSERR_INVALHANDLE;
    if (!HeaderUsable(header)) return MMSYSERR_INVALPARAM;
    if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    header->cbSrcLengthUsed = 0;
    header->cbDstLengthUsed = 0;
    // May use less than the whole source, and the caller must offer the rest again: 5 bytes of
    // stereo mu-law with ample room use 4 and give 8.
    stream->Codec->Convert(header->pbSrc, header->cbSrcLength, header->pbDst, header->cbDstLength,
                           &header->cbSrcLengthUsed, &header->cbDstLengthUsed);
    header->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD) {
    if (stream == nullptr) return MMSYSERR_INVALHANDLE;
    if (!HeaderUsable(header)) return MMSYSERR_INVALPARAM;
    if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    // Only the prepared bit goes; a done bit stays set.
    header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamSize(HACMSTREAM stream, DWORD inputBytes, DWORD* outputBytes, DWORD flags) {
    if (stream == nullptr) return MMSYSERR_INVALHANDLE;
    if (outputBytes == nullptr) return MMSYSERR_INVALPARAM;
    // ACM_STREAMSIZEF_SOURCE is zero, so it is the default when the destination bit is absent.
    // With that bit, inputBytes is a size of output: for stereo mu-law, 10 bytes round up to 3
    // blocks, 6 source bytes.
    const DWORD result = (flags & ACM_STREAMSIZEF_DESTINATION) ? stream->Codec->InputBytesFor(inputBytes)
                                                               : stream->Codec->OutputBytesFor(inputBytes);
    // Less than one block gives no output, as with 1 byte of stereo mu-law; outputBytes is then
    // left untouched.
    if (result == 0 && inputBytes != 0) return ACMERR_NOTPOSSIBLE;
    *outputBytes = result;
    return MMSYSERR_NOERROR;
}

namespace {

const ModuleExport Msacm32Exports[] = {
    WIN32_EXPORT(acmFormatSuggest),         WIN32_EXPORT(acmStreamOpen),
    WIN32_EXPORT(acmStreamClose),           WIN32_EXPORT(acmMetrics),
    WIN32_EXPORT(acmStreamPrepareHeader),   WIN32_EXPORT(acmStreamConvert),
    WIN32_EXPORT(acmStreamUnprepareHeader), WIN32_EXPORT(acmStreamSize),
};

} // namespace

// The extern declaration in Acm.h gives this constant external linkage; without it, a const here
// would be local to this source.
const StandInModule Msacm32Library{"msacm32.dll", Msacm32Exports};

} // namespace Win32
