// The Audio Compression Manager decoders of the sound converter (kind 3) and
// the dispatch of the platform kinds. Both ACM decoders hold the compressed
// data in memory and convert it in steps; a second conversion stream runs
// ahead toward the loop-start hint so that a jump back to the loop start does
// not decode the file again from its beginning.
#include "Windows/VaSoundDecodeWin.h"

#include "VaBase.h"
#include "VaMemory.h"
#include "platform/audio/Acm.h"
#include "platform/win32/Win32.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace VaVor {

namespace {

// ---- The ACM entry points ----

using AcmFormatSuggestFn = Win32::MMRESULT (*)(Win32::HACMDRIVER, Win32::WAVEFORMATEX*, Win32::WAVEFORMATEX*,
                                               Win32::DWORD, Win32::DWORD);
using AcmStreamOpenFn = Win32::MMRESULT (*)(Win32::HACMSTREAM*, Win32::HACMDRIVER, Win32::WAVEFORMATEX*,
                                            Win32::WAVEFORMATEX*, Win32::WAVEFILTER*, Win32::DWORD_PTR,
                                            Win32::DWORD_PTR, Win32::DWORD);
using AcmStreamCloseFn = Win32::MMRESULT (*)(Win32::HACMSTREAM, Win32::DWORD);
using AcmMetricsFn = Win32::MMRESULT (*)(Win32::HACMOBJ, Win32::UINT, void*);
using AcmStreamHeaderFn = Win32::MMRESULT (*)(Win32::HACMSTREAM, Win32::ACMSTREAMHEADER*, Win32::DWORD);
using AcmStreamSizeFn = Win32::MMRESULT (*)(Win32::HACMSTREAM, Win32::DWORD, Win32::DWORD*, Win32::DWORD);

struct ACM_FUNCTIONS {
    Win32::HMODULE Module;
    AcmFormatSuggestFn FormatSuggest;
    AcmStreamOpenFn StreamOpen;
    AcmStreamCloseFn StreamClose;
    AcmMetricsFn Metrics;
    AcmStreamHeaderFn StreamPrepareHeader;
    AcmStreamHeaderFn StreamConvert;
    AcmStreamHeaderFn StreamUnprepareHeader;
    AcmStreamSizeFn StreamSize;
};

ACM_FUNCTIONS Acm{};

template <typename Fn> bool Resolve(const char* name, Fn* slot) {
    *slot = reinterpret_cast<Fn>(Win32::GetProcAddress(Acm.Module, name));
    return *slot != nullptr;
}

bool AcmLoaded() {
    return Acm.Module != nullptr && Acm.StreamSize != nullptr;
}

// ---- Decoder state ----

struct ACM_DECODER_STATE {
    Win32::WAVEFORMATEX* SourceFormat; // with its format-specific bytes
    Win32::HACMSTREAM MainStream;
    Win32::HACMSTREAM LookAheadStream;
    unsigned char* DataCopy;
    std::uint32_t DataCopySize;
    std::int64_t MainConsumed;
    std::int64_t CountedSamples; // output samples of the MPEG frames; -1 for other WAVE data
    std::int64_t LookAheadConsumed;
    std::int64_t LookAheadProduced;
    unsigned char* LookAheadBuffer;
};

ACM_DECODER_STATE* AcmState(SOUND_CONVERTER* converter) {
    return SoundConverterState<ACM_DECODER_STATE>(converter);
}

// Source bytes of one conversion step.
constexpr std::uint32_t AcmStepBytes = 2048;
// The look-ahead stream stops this many output bytes short of the loop-start hint.
constexpr std::int64_t LookAheadMarginBytes = 10240;
// The codec delay written into the MPEG Layer-3 format.
constexpr std::uint16_t Mp3CodecDelay = 700;
// A "fmt " chunk can hold at most the header and 65,535 format-specific bytes.
constexpr std::uint32_t MaxFormatChunkBytes = Win32::WaveFormatExBytes + 65535;

// A step takes whole source blocks: never less than one block of the format.
std::uint32_t StepBytes(const ACM_DECODER_STATE* state) {
    return std::max<std::uint32_t>(AcmStepBytes, state->SourceFormat->nBlockAlign);
}

Win32::MMRESULT OpenAcmStream(SOUND_CONVERTER* converter, Win32::HACMSTREAM* stream) {
    return Acm.StreamOpen(stream, nullptr, AcmState(converter)->SourceFormat, &converter->OutputFormat,
                          nullptr, 0, 0, Win32::ACM_STREAMOPENF_NONREALTIME);
}

void CloseAcmStream(Win32::HACMSTREAM* stream) {
    if (*stream != nullptr) Acm.StreamClose(*stream, 0);
    *stream = nullptr;
}

// One conversion: the bytes used on each side, or false when the header could not be prepared.
bool ConvertOnce(Win32::HACMSTREAM stream, unsigned char* source, std::uint32_t sourceBytes,
                 unsigned char* target, std::uint32_t targetBytes, std::uint32_t* sourceUsed,
                 std::uint32_t* targetUsed) {
    Win32::ACMSTREAMHEADER header{};
    header.cbStruct = sizeof header;
    header.pbSrc = source;
    header.cbSrcLength = sourceBytes;
    header.pbDst = target;
    header.cbDstLength = targetBytes;
    if (Acm.StreamPrepareHeader(stream, &header, 0) != Win32::MMSYSERR_NOERROR) return false;
    if (Acm.StreamConvert(stream, &header, Win32::ACM_STREAMCONVERTF_BLOCKALIGN) != Win32::MMSYSERR_NOERROR) {
        header.cbSrcLengthUsed = 0;
        header.cbDstLengthUsed = 0;
    }
    *sourceUsed = std::min(header.cbSrcLengthUsed, sourceBytes);
    *targetUsed = std::min(header.cbDstLengthUsed, targetBytes);
    Acm.StreamUnprepareHeader(stream, &header, 0);
    return true;
}

// Asks ACM for the PCM format of the source format.
bool SuggestPcmFormat(SOUND_CONVERTER* converter) {
    converter->OutputFormat = {};
    converter->OutputFormat.wFormatTag = Win32::WAVE_FORMAT_PCM;
    return Acm.FormatSuggest(nullptr, AcmState(converter)->SourceFormat, &converter->OutputFormat,
                             sizeof(Win32::WAVEFORMATEX),
                             Win32::ACM_FORMATSUGGESTF_WFORMATTAG) == Win32::MMSYSERR_NOERROR &&
           converter->OutputFormat.nBlockAlign != 0 && converter->OutputFormat.nAvgBytesPerSec != 0;
}

// The data copy, both streams and the look-ahead buffer; false on any failure.
bool SetUpAcmStreams(SOUND_CONVERTER* converter, std::uint64_t outputBufferBytes) {
    ACM_DECODER_STATE* state = AcmState(converter);
    state->DataCopySize = static_cast<std::uint32_t>(converter->DataSize);
    state->DataCopy = static_cast<unsigned char*>(VA_MEMALLOC(state->DataCopySize));
    if (state->DataCopy == nullptr) return false;
    SoundStreamSeek(converter, converter->DataStart, SeekFromStart);
    if (SoundStreamRead(converter, state->DataCopy, state->DataCopySize) != state->DataCopySize) return false;
    SoundStreamSeek(converter, converter->DataStart, SeekFromStart);
    state->MainConsumed = 0;
    if (OpenAcmStream(converter, &state->MainStream) != Win32::MMSYSERR_NOERROR) return false;
    if (OpenAcmStream(converter, &state->LookAheadStream) != Win32::MMSYSERR_NOERROR) return false;
    converter->OutputBufferSize =
        std::max<std::uint64_t>(outputBufferBytes, converter->OutputFormat.nBlockAlign);
    state->LookAheadBuffer = static_cast<unsigned char*>(VA_MEMALLOC(converter->OutputBufferSize));
    if (state->LookAheadBuffer == nullptr) return false;
    converter->Kind = SOUND_CONVERTER_KIND_ACM;
    return true;
}

int FailAcmOpen(SOUND_CONVERTER* converter) {
    CloseAcmDecoder(converter);
    return -1;
}

bool ReadByte(SOUND_CONVERTER* converter, unsigned char* byte) {
    return SoundStreamRead(converter, byte, 1) == 1;
}

// Searches the stream for the next frame sync and reads the four header bytes;
// false when the stream ends first.
bool FindFrameSync(SOUND_CONVERTER* converter, unsigned char bytes[4]) {
    for (;;) {
        if (!ReadByte(converter, &bytes[0])) return false;
        if (bytes[0] != 0xFF) continue;
        if (!ReadByte(converter, &bytes[1])) return false;
        // Not a sync: the search goes on from the byte after this one.
        if ((bytes[1] & 0xE0) != 0xE0) continue;
        return SoundStreamRead(converter, bytes + 2, 2) == 2;
    }
}

// Output samples of a walk's frames: the frames' samples, each run of one rate and channel count
// converted to the output's rate, as the codec converts them.
class Mp3OutputSamples {
public:
    void Add(const MP3_FRAME_HEADER& frame) {
        if (frame.SampleRate != runRate_ || frame.Channels != runChannels_) {
            EndRun();
            runRate_ = frame.SampleRate;
            runChannels_ = frame.Channels;
        }
        runSamples_ += frame.SamplesPerFrame;
    }
    std::int64_t AtRate(std::uint32_t outputRate) {
        EndRun();
        std::int64_t total = 0;
        for (const auto& [rate, samples] : runs_) total += samples * outputRate / rate;
        return total;
    }

private:
    void EndRun() {
        if (runSamples_ != 0) runs_.emplace_back(runRate_, runSamples_);
        runSamples_ = 0;
    }

    std::vector<std::pair<std::uint32_t, std::int64_t>> runs_;
    std::uint32_t runRate_ = 0;
    std::uint8_t runChannels_ = 0;
    std::int64_t runSamples_ = 0;
};

// True when the frame, which ends at next, is confirmed: it ends exactly at the limit of the data,
// or a frame header follows it, of whatever format (frames of a joined stream change format), one
// of free format only after a frame of free format; a frame that runs past the limit cannot be
// decoded. The stream's position is moved.
bool FrameConfirmed(SOUND_CONVERTER* converter, const MP3_FRAME_HEADER& frame, std::int64_t next,
                    std::int64_t limit) {
    if (next == limit) return true;
    unsigned char bytes[4];
    MP3_FRAME_HEADER header{};
    return next + 4 <= limit && SoundStreamSeek(converter, next, SeekFromStart) == 0 &&
           SoundStreamRead(converter, bytes, 4) == 4 && ParseMp3FrameHeader(bytes, &header) == 0 &&
           (header.Bitrate != 0 || frame.Bitrate == 0);
}

// The header bits that the free-format frames of one stream share: sync, version, layer, bit rate
// index, sample rate and channel mode (the padding and the other bits change from frame to frame).
constexpr std::uint32_t FreeFormatKindMask = 0xFFFEFCC0;
// The longest frame libmpg123 decodes: the next header after a free-format frame is searched no
// farther.
constexpr std::int64_t MaxFreeFormatFrameBytes = 3456;

std::uint32_t HeaderBits(const unsigned char bytes[4]) {
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

// The length without padding of the free-format frames of one kind, once learned.
struct FREE_FORMAT_LENGTH {
    std::uint32_t Kind; // the header's bits of FreeFormatKindMask; 0 before a length is learned
    std::int64_t Bytes;
};

// The distance from the free-format frame whose header is bytes, at position, to the next header of
// its kind, as libmpg123 learns a free-format frame's length; 0 when none lies between a frame of
// the lowest bit rate of its version and layer (headers packed closer would claim more sound than
// any frames hold) and the longest frame.
std::int64_t NextFreeFormatHeader(SOUND_CONVERTER* converter, const unsigned char bytes[4],
                                  std::int64_t position, std::int64_t limit) {
    const unsigned char lowestBitrate[4] = {bytes[0], bytes[1],
                                            static_cast<unsigned char>((bytes[2] & 0x0F) | 0x10), bytes[3]};
    MP3_FRAME_HEADER shortest{};
    if (ParseMp3FrameHeader(lowestBitrate, &shortest) != 0) return 0;
    const std::int64_t nearest = shortest.FrameLength;
    const std::int64_t span = std::min(limit - position, MaxFreeFormatFrameBytes + 4);
    if (span < nearest + 4) return 0;
    std::vector<unsigned char> window(static_cast<std::size_t>(span));
    if (SoundStreamSeek(converter, position, SeekFromStart) != 0 ||
        SoundStreamRead(converter, window.data(), window.size()) != window.size()) {
        return 0;
    }
    const std::uint32_t kind = HeaderBits(bytes) & FreeFormatKindMask;
    for (std::int64_t at = nearest; at + 4 <= span; ++at)
        if ((HeaderBits(&window[static_cast<std::size_t>(at)]) & FreeFormatKindMask) == kind) return at;
    return 0;
}

// Gives the frame whose header is bytes, at position, its length: its header's, or for a free-format
// frame (bit rate index 0, whose header's length is its padding alone) the length of the free-format
// frames of its kind, learned at the first of them (NextFreeFormatHeader), and its padding. False
// when the frame has no length.
bool MeasureFrame(SOUND_CONVERTER* converter, const unsigned char bytes[4], std::int64_t position,
                  std::int64_t limit, FREE_FORMAT_LENGTH* freeFormat, MP3_FRAME_HEADER* frame) {
    if (frame->Bitrate != 0) return frame->FrameLength != 0;
    const std::uint32_t kind = HeaderBits(bytes) & FreeFormatKindMask;
    if (freeFormat->Kind != kind) {
        const std::int64_t distance = NextFreeFormatHeader(converter, bytes, position, limit);
        if (distance == 0) return false;
        *freeFormat = {kind, distance - frame->FrameLength};
    }
    frame->FrameLength += static_cast<std::uint32_t>(freeFormat->Bytes);
    return true;
}

// The bytes of an ID3v2 tag that begins at the position (header, body, and the footer a version 4
// tag flags), or 0 when none begins there. A tag whose size is no 7-bit number or passes the limit
// is damaged: only its header is passed over, so that what follows is searched, not skipped or
// handed to the decoder whole.
std::int64_t Id3v2TagBytes(SOUND_CONVERTER* converter, std::int64_t at, std::int64_t limit) {
    unsigned char tag[10];
    if (SoundStreamSeek(converter, at, SeekFromStart) != 0 || SoundStreamRead(converter, tag, 10) != 10 ||
        std::memcmp(tag, "ID3", 3) != 0) {
        return 0;
    }
    if ((tag[6] | tag[7] | tag[8] | tag[9]) & 0x80) return 10;
    std::int64_t bytes =
        (((static_cast<std::int64_t>(tag[6]) * 128 + tag[7]) * 128 + tag[8]) * 128 + tag[9]) + 10;
    if (tag[3] == 4 && (tag[5] & 0x10)) bytes += 10;
    return bytes <= limit - at ? bytes : 10;
}

// Narrows the data of an MPEG audio WAVE file to its frames: from the first frame that is confirmed
// (FrameConfirmed) to the end of the last one that the data holds whole, past an ID3v2 tag at the
// start; bytes that begin no frame are searched past, and free-format frames are walked by the
// length learned at the first of them (MeasureFrame). The frames are added to samples; no frame
// leaves the data empty.
void FindWaveMp3Frames(SOUND_CONVERTER* converter, Mp3OutputSamples* samples) {
    const std::int64_t limit = converter->DataStart + converter->DataSize;
    const std::int64_t from = converter->DataStart + Id3v2TagBytes(converter, converter->DataStart, limit);
    std::int64_t first = -1, end = -1;
    FREE_FORMAT_LENGTH freeFormat{};
    SoundStreamSeek(converter, from, SeekFromStart);
    unsigned char bytes[4];
    while (FindFrameSync(converter, bytes)) {
        const std::int64_t position = SoundStreamTell(converter) - 4;
        if (position >= limit) break;
        MP3_FRAME_HEADER frame{};
        bool whole = ParseMp3FrameHeader(bytes, &frame) == 0 &&
                     MeasureFrame(converter, bytes, position, limit, &freeFormat, &frame) &&
                     position + frame.FrameLength <= limit;
        // A frame the search found, not one that follows the last frame, is confirmed first.
        if (whole && position != end)
            whole = FrameConfirmed(converter, frame, position + frame.FrameLength, limit);
        if (!whole) {
            SoundStreamSeek(converter, position + 1, SeekFromStart);
            continue;
        }
        if (first < 0) first = position;
        samples->Add(frame);
        end = position + frame.FrameLength;
        SoundStreamSeek(converter, end, SeekFromStart);
    }
    converter->DataStart = first >= 0 ? first : from;
    converter->DataSize = first >= 0 ? end - first : 0;
}

// Bit rates in kbit/s by [row][index]: MPEG-1 Layers I, II, III, then MPEG-2
// and 2.5 Layer I, and Layers II and III.
constexpr std::uint16_t Mp3BitrateTable[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
constexpr std::uint32_t Mp3SampleRateTable[3][3] = {
    {44100, 48000, 32000},
    {22050, 24000, 16000},
    {11025, 12000, 8000},
};

} // namespace

// ---- Module ----

int LoadAcmFunctions() {
    if (Acm.Module != nullptr) return 0;
    Acm.Module = Win32::LoadLibraryA("msacm32.dll");
    if (Acm.Module == nullptr) return -1;
    if (!Resolve("acmFormatSuggest", &Acm.FormatSuggest) || !Resolve("acmStreamOpen", &Acm.StreamOpen) ||
        !Resolve("acmStreamClose", &Acm.StreamClose) || !Resolve("acmMetrics", &Acm.Metrics) ||
        !Resolve("acmStreamPrepareHeader", &Acm.StreamPrepareHeader) ||
        !Resolve("acmStreamConvert", &Acm.StreamConvert) ||
        !Resolve("acmStreamUnprepareHeader", &Acm.StreamUnprepareHeader) ||
        !Resolve("acmStreamSize", &Acm.StreamSize)) {
        return -1;
    }
    return 0;
}

int UnloadAcmFunctions() {
    if (Acm.Module == nullptr) return 0;
    Win32::FreeLibrary(Acm.Module);
    Acm = {};
    return 0;
}

// ---- MPEG audio frame headers ----

int ParseMp3FrameHeader(const unsigned char bytes[4], MP3_FRAME_HEADER* header) {
    if (bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) return -2;
    const int versionBits = (bytes[1] >> 3) & 3;
    const int layerBits = (bytes[1] >> 1) & 3;
    const int bitrateIndex = bytes[2] >> 4;
    const int rateIndex = (bytes[2] >> 2) & 3;
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 15 || rateIndex == 3) return -1;

    MP3_FRAME_HEADER h{};
    h.Version = static_cast<std::uint8_t>(versionBits == 3 ? 0 : versionBits == 2 ? 1 : 2);
    h.Layer = static_cast<std::uint8_t>(3 - layerBits);
    h.BitrateIndex = static_cast<std::uint8_t>(bitrateIndex);
    h.SampleRateIndex = static_cast<std::uint8_t>(rateIndex);
    h.Padding = static_cast<std::uint8_t>((bytes[2] >> 1) & 1);
    h.Channels = static_cast<std::uint8_t>((bytes[3] >> 6) == 3 ? 1 : 2);
    const int row = h.Version == 0 ? h.Layer : h.Layer == 0 ? 3 : 4;
    h.Bitrate = Mp3BitrateTable[row][bitrateIndex];
    h.SampleRate = Mp3SampleRateTable[h.Version][rateIndex];
    if (h.Layer == 0) {
        h.SamplesPerFrame = 384;
        h.FrameLength = (12000 * h.Bitrate / h.SampleRate + h.Padding) * 4;
    } else if (h.Layer == 1 || h.Version == 0) {
        h.SamplesPerFrame = 1152;
        h.FrameLength = 144000 * h.Bitrate / h.SampleRate + h.Padding;
    } else {
        h.SamplesPerFrame = 576;
        h.FrameLength = 72000 * h.Bitrate / h.SampleRate + h.Padding;
    }
    *header = h;
    return 0;
}

// ---- Opens ----

int OpenAcmWaveDecoder(SOUND_CONVERTER* converter) {
    ACM_DECODER_STATE* state = AcmState(converter);
    std::memset(state, 0, sizeof *state);
    state->CountedSamples = -1;
    if (!AcmLoaded()) return -1;

    const std::int64_t length = SoundStreamLength(converter);
    WAVE_CHUNK_WALKER walker{converter, length};
    unsigned char header[12];
    if (length < 12 || !walker.Read(header, sizeof header)) return -1;
    if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) return -1;
    // The format chunk comes first, or after a "bext" chunk.
    unsigned char id[4];
    std::uint32_t size = 0;
    if (!walker.ReadHeader(id, &size)) return -1;
    if (std::memcmp(id, "bext", 4) == 0 && (!walker.Skip(size, "fmt ") || !walker.ReadHeader(id, &size)))
        return -1;
    if (std::memcmp(id, "fmt ", 4) != 0) return -1;
    // The chunk must lie inside the stream and fit a format block.
    const std::int64_t formatAt = walker.At;
    if (size > MaxFormatChunkBytes || size > length - formatAt) return -1;
    if (SoundStreamSeek(converter, formatAt, SeekFromStart) != 0) return -1;

    const std::uint32_t chunkBytes = std::max<std::uint32_t>(size, Win32::WaveFormatExBytes);
    unsigned char* chunk = static_cast<unsigned char*>(VA_MEMALLOC_ZERO(chunkBytes));
    const std::uint32_t extraBytes = chunkBytes - Win32::WaveFormatExBytes;
    state->SourceFormat =
        static_cast<Win32::WAVEFORMATEX*>(VA_MEMALLOC_ZERO(sizeof(Win32::WAVEFORMATEX) + extraBytes));
    if (chunk == nullptr || state->SourceFormat == nullptr) {
        MemFree(chunk);
        return FailAcmOpen(converter);
    }
    converter->FormatChunkPosition = formatAt;
    converter->FormatChunkSize = size;
    const bool read = SoundStreamRead(converter, chunk, size) == size;
    Win32::WAVEFORMATEX* source = state->SourceFormat;
    *source = WaveFormatFromBytes(chunk, size);
    std::memcpy(Win32::WaveFormatExtraBytes(source), chunk + Win32::WaveFormatExBytes, extraBytes);
    MemFree(chunk);
    if (!read) return FailAcmOpen(converter);
    // The format-specific bytes the block really holds.
    source->cbSize =
        static_cast<Win32::WORD>(std::min<std::uint32_t>(source->cbSize, size >= 18 ? size - 18 : 0));
    if (source->wFormatTag == Win32::WAVE_FORMAT_PCM && size == 16 && source->nChannels != 0) {
        source->wBitsPerSample = static_cast<Win32::WORD>((source->nBlockAlign / source->nChannels) * 8);
        source->cbSize = 0;
    }

    // The data chunk, whole inside the stream, after the format chunk.
    walker.At = formatAt;
    const std::int64_t dataSize = walker.Skip(size, "data") ? walker.Find("data") : -1;
    if (dataSize < 0 || SoundStreamSeek(converter, walker.At, SeekFromStart) != 0)
        return FailAcmOpen(converter);
    size = static_cast<std::uint32_t>(dataSize);
    converter->DataStart = walker.At;
    // A data size of 0 (left by a writer that never came back to fill it in) stands for the rest of
    // the stream, unless the file's other chunks follow; the data is copied whole, its size counted
    // in 32 bits.
    converter->DataSize = size != 0 ? size : WaveDataToEndBytes(converter, length);
    if (converter->DataStart < 0 || converter->DataSize > length - converter->DataStart ||
        converter->DataSize > 0xFFFFFFFF) {
        return FailAcmOpen(converter);
    }

    if (!SuggestPcmFormat(converter)) return FailAcmOpen(converter);
    if (source->wFormatTag == Win32::WAVE_FORMAT_MPEGLAYER3) {
        // Only whole MPEG audio frames are handed to the codec. They may change rate: the header's
        // byte rate tells nothing of their length.
        Mp3OutputSamples samples;
        FindWaveMp3Frames(converter, &samples);
        state->CountedSamples = samples.AtRate(converter->OutputFormat.nSamplesPerSec);
    }
    if (!SetUpAcmStreams(converter, converter->OutputFormat.nAvgBytesPerSec)) return FailAcmOpen(converter);
    return 0;
}

int OpenAcmMp3Decoder(SOUND_CONVERTER* converter) {
    ACM_DECODER_STATE* state = AcmState(converter);
    std::memset(state, 0, sizeof *state);
    if (!AcmLoaded()) return -1;

    const std::int64_t fileSize = SoundStreamLength(converter);
    if (fileSize < 4) return -1;
    SoundStreamSeek(converter, 0, SeekFromStart);

    // An ID3v2 tag at the start, an ID3v1 tag in the last 128 bytes.
    const std::int64_t start = Id3v2TagBytes(converter, 0, fileSize);
    unsigned char tag[3];
    std::int64_t tail = 0;
    if (fileSize > 128) {
        SoundStreamSeek(converter, fileSize - 128, SeekFromStart);
        if (SoundStreamRead(converter, tag, 3) == 3 && std::memcmp(tag, "TAG", 3) == 0) tail = 128;
    }
    const std::int64_t limit = fileSize - tail;

    // The frame walk: pass 0 finds the highest sample rate, pass 1 the first frame of that rate,
    // whose format the output takes, and every later frame must match it. The data begins at the
    // first frame: frames of a lower rate before it are converted to the output's.
    MP3_FRAME_HEADER first{};
    std::int64_t dataStart = -1;
    std::int64_t firstPosition = -1;
    std::int64_t dataEnd = -1;
    std::uint32_t highestRate = 0;
    Mp3OutputSamples samples;
    for (int pass = 0; pass < 2; ++pass) {
        SoundStreamSeek(converter, start, SeekFromStart);
        samples = {};
        dataStart = -1;
        firstPosition = -1;
        std::int64_t lastNext = -1;
        bool walkEnded = false;
        for (;;) {
            unsigned char bytes[4];
            if (!FindFrameSync(converter, bytes)) {
                walkEnded = true;
                break;
            }
            const std::int64_t position = SoundStreamTell(converter) - 4;
            MP3_FRAME_HEADER frame{};
            // Free-format frames (bit rate 0) carry no length to walk by.
            if (ParseMp3FrameHeader(bytes, &frame) < 0 || frame.FrameLength == 0 || frame.Bitrate == 0) {
                return FailAcmOpen(converter);
            }
            // The first frame is confirmed by what follows it (the codec takes it as it comes).
            if (dataStart < 0 && !FrameConfirmed(converter, frame, position + frame.FrameLength, limit)) {
                SoundStreamSeek(converter, position + 1, SeekFromStart);
                continue;
            }
            if (dataStart < 0) dataStart = position;
            if (firstPosition < 0) {
                if (pass == 0 || frame.SampleRate == highestRate) {
                    first = frame;
                    firstPosition = position;
                }
            } else if (pass == 1 &&
                       (frame.Channels != first.Channels || frame.SampleRate != first.SampleRate)) {
                return FailAcmOpen(converter);
            }
            if (pass == 0) highestRate = std::max(highestRate, frame.SampleRate);
            samples.Add(frame);
            const std::int64_t next = position + frame.FrameLength;
            lastNext = next;
            if (next >= limit) {
                dataEnd = std::min(next, limit);
                break;
            }
            SoundStreamSeek(converter, next, SeekFromStart);
        }
        if (walkEnded) {
            dataEnd = lastNext;
            break;
        }
    }
    if (firstPosition < 0 || dataEnd <= dataStart) return FailAcmOpen(converter);
    unsigned char bytes[4];
    SoundStreamSeek(converter, firstPosition, SeekFromStart);
    if (SoundStreamRead(converter, bytes, 4) != 4 || ParseMp3FrameHeader(bytes, &first) < 0) {
        return FailAcmOpen(converter);
    }

    // The MPEG Layer-3 source format.
    Win32::DWORD formatBytes = 32;
    Acm.Metrics(nullptr, Win32::ACM_METRIC_MAX_SIZE_FORMAT, &formatBytes);
    formatBytes =
        std::max<Win32::DWORD>(formatBytes, sizeof(Win32::WAVEFORMATEX) + Win32::MPEGLAYER3_WFX_EXTRA_BYTES);
    state->SourceFormat = static_cast<Win32::WAVEFORMATEX*>(VA_MEMALLOC_ZERO(formatBytes));
    if (state->SourceFormat == nullptr) return FailAcmOpen(converter);
    Win32::WAVEFORMATEX* source = state->SourceFormat;
    source->wFormatTag = Win32::WAVE_FORMAT_MPEGLAYER3;
    source->nChannels = first.Channels;
    source->nSamplesPerSec = first.SampleRate;
    source->nAvgBytesPerSec = first.Bitrate * 1000 / 8;
    source->nBlockAlign = 1;
    source->wBitsPerSample = 0;
    source->cbSize = Win32::MPEGLAYER3_WFX_EXTRA_BYTES;
    unsigned char* extra = Win32::WaveFormatExtraBytes(source);
    // Id, flags (the first frame's padding), block size, frames per block, codec delay.
    StoreLe16(extra, Win32::MPEGLAYER3_ID_MPEG);
    StoreLe32(extra + 2, first.Padding);
    StoreLe16(extra + 6, static_cast<std::uint16_t>(first.FrameLength));
    StoreLe16(extra + 8, 1);
    StoreLe16(extra + 10, Mp3CodecDelay);

    converter->DataStart = dataStart;
    converter->DataSize = dataEnd - dataStart;
    if (!SuggestPcmFormat(converter)) return FailAcmOpen(converter);
    state->CountedSamples = samples.AtRate(converter->OutputFormat.nSamplesPerSec);
    if (!SetUpAcmStreams(converter,
                         static_cast<std::uint64_t>(converter->OutputFormat.nAvgBytesPerSec) * 4 / 3)) {
        return FailAcmOpen(converter);
    }
    return 0;
}

// ---- Decoding ----

int DecodeAcmBlock(SOUND_CONVERTER* converter) {
    ACM_DECODER_STATE* state = AcmState(converter);
    const std::int64_t dataSize = state->DataCopySize;
    const std::int64_t hint = converter->LoopStartHint;
    const std::uint32_t step = StepBytes(state);

    // The look-ahead stream: restart it when the hint moved below it, else
    // convert one step toward the hint.
    if (hint != state->LookAheadProduced) {
        if (state->LookAheadProduced > hint) {
            CloseAcmStream(&state->LookAheadStream);
            OpenAcmStream(converter, &state->LookAheadStream);
            state->LookAheadProduced = 0;
            state->LookAheadConsumed = 0;
        }
        // A look-ahead that has used all the data has nothing left to convert.
        if (hint - LookAheadMarginBytes > state->LookAheadProduced && state->LookAheadConsumed < dataSize &&
            state->LookAheadStream != nullptr) {
            const auto sourceBytes =
                static_cast<std::uint32_t>(std::min<std::int64_t>(dataSize - state->LookAheadConsumed, step));
            const auto targetBytes = static_cast<std::uint32_t>(std::min<std::int64_t>(
                static_cast<std::int64_t>(converter->OutputBufferSize), hint - state->LookAheadProduced));
            std::uint32_t sourceUsed = 0;
            std::uint32_t targetUsed = 0;
            if (!ConvertOnce(state->LookAheadStream, state->DataCopy + state->LookAheadConsumed, sourceBytes,
                             state->LookAheadBuffer, targetBytes, &sourceUsed, &targetUsed)) {
                return -1;
            }
            state->LookAheadProduced += targetUsed;
            state->LookAheadConsumed += sourceUsed;
        }
    }

    if (state->MainConsumed >= dataSize || state->MainStream == nullptr) return -1;
    const auto sourceBytes =
        static_cast<std::uint32_t>(std::min<std::int64_t>(dataSize - state->MainConsumed, step));
    std::uint32_t sourceUsed = 0;
    std::uint32_t targetUsed = 0;
    if (!ConvertOnce(state->MainStream, state->DataCopy + state->MainConsumed, sourceBytes,
                     converter->OutputBuffer, static_cast<std::uint32_t>(converter->OutputBufferSize),
                     &sourceUsed, &targetUsed)) {
        return -1;
    }
    converter->ValidBytes = targetUsed;
    state->MainConsumed += sourceUsed;
    if (converter->ValidBytes > 0) return 0;
    converter->ValidBytes = 0;
    state->MainConsumed = dataSize;
    return -1;
}

int SeekAcmDecoder(SOUND_CONVERTER* converter, std::int64_t sample) {
    ACM_DECODER_STATE* state = AcmState(converter);
    const auto target = static_cast<std::uint64_t>(sample) * converter->OutputFormat.nBlockAlign;
    if (target >= converter->Position && target <= converter->Position + converter->ValidBytes) {
        const std::uint64_t skip = target - converter->Position;
        converter->ReadOffset += skip;
        converter->ValidBytes -= skip;
        converter->Position = target;
        return 0;
    }
    if (target < converter->Position) {
        if (target >= static_cast<std::uint64_t>(state->LookAheadProduced)) {
            // The look-ahead stream stands before the target: it becomes the main stream.
            std::swap(state->MainStream, state->LookAheadStream);
            state->MainConsumed = state->LookAheadConsumed;
            converter->Position = static_cast<std::uint64_t>(state->LookAheadProduced);
            converter->ValidBytes = 0;
            CloseAcmStream(&state->LookAheadStream);
            OpenAcmStream(converter, &state->LookAheadStream);
            state->LookAheadConsumed = 0;
            state->LookAheadProduced = 0;
        } else {
            CloseAcmStream(&state->MainStream);
            OpenAcmStream(converter, &state->MainStream);
            SoundStreamSeek(converter, converter->DataStart, SeekFromStart);
            state->MainConsumed = 0;
            converter->ValidBytes = 0;
            converter->ReadOffset = 0;
            converter->Position = 0;
        }
    }
    while (converter->Position + converter->ValidBytes < target) {
        converter->Position += converter->ValidBytes;
        converter->ValidBytes = 0;
        converter->ReadOffset = 0;
        if (DecodeAcmBlock(converter) != 0) {
            converter->ValidBytes = 0;
            return 0;
        }
    }
    const std::uint64_t skip = target - converter->Position;
    converter->ReadOffset += skip;
    converter->ValidBytes -= skip;
    converter->Position = target;
    return 0;
}

std::int64_t GetAcmPcmSize(SOUND_CONVERTER* converter) {
    ACM_DECODER_STATE* state = AcmState(converter);
    if (state->CountedSamples != -1) return state->CountedSamples * converter->OutputFormat.nBlockAlign;
    Win32::DWORD bytes = 0;
    if (state->MainStream == nullptr ||
        Acm.StreamSize(state->MainStream, state->DataCopySize, &bytes, Win32::ACM_STREAMSIZEF_SOURCE) !=
            Win32::MMSYSERR_NOERROR) {
        return 0;
    }
    return bytes;
}

int CloseAcmDecoder(SOUND_CONVERTER* converter) {
    ACM_DECODER_STATE* state = AcmState(converter);
    MemFree(state->SourceFormat);
    MemFree(state->LookAheadBuffer);
    if (AcmLoaded()) {
        CloseAcmStream(&state->MainStream);
        CloseAcmStream(&state->LookAheadStream);
    }
    MemFree(state->DataCopy);
    std::memset(state, 0, sizeof *state);
    return 0;
}

// ---- Dispatch of the platform kinds ----

int OpenPlatformDecoder(SOUND_CONVERTER* converter, int skipFlags) {
    if (!(skipFlags & SOUND_CONVERTER_SKIP_ACM_WAVE)) {
        if (OpenAcmWaveDecoder(converter) == 0) return 0;
        SoundStreamSeek(converter, 0, SeekFromStart);
    }
    if (!(skipFlags & SOUND_CONVERTER_SKIP_ACM_MP3)) {
        if (OpenAcmMp3Decoder(converter) == 0) return 0;
        SoundStreamSeek(converter, 0, SeekFromStart);
    }
    if (!(skipFlags & SOUND_CONVERTER_SKIP_DIRECTSHOW_MP3)) {
        if (OpenDirectShowMp3Decoder(converter) == 0) return 0;
        SoundStreamSeek(converter, 0, SeekFromStart);
    }
    if (skipFlags & SOUND_CONVERTER_SKIP_MEDIA_FOUNDATION) return -1;
    if (OpenMediaFoundationDecoder(converter) == 0) return 0;
    SoundStreamSeek(converter, 0, SeekFromStart);
    return -1;
}

int DecodePlatformBlock(SOUND_CONVERTER* converter) {
    switch (converter->Kind) {
    case SOUND_CONVERTER_KIND_ACM:
        return DecodeAcmBlock(converter);
    case SOUND_CONVERTER_KIND_DIRECTSHOW_MP3:
        return DecodeDirectShowMp3Block(converter);
    case SOUND_CONVERTER_KIND_MEDIA_FOUNDATION:
        return DecodeMediaFoundationBlock(converter);
    default:
        return -1;
    }
}

std::int64_t GetPlatformPcmSize(SOUND_CONVERTER* converter) {
    switch (converter->Kind) {
    case SOUND_CONVERTER_KIND_ACM:
        return GetAcmPcmSize(converter);
    case SOUND_CONVERTER_KIND_DIRECTSHOW_MP3:
        return GetDirectShowMp3PcmSize(converter);
    case SOUND_CONVERTER_KIND_MEDIA_FOUNDATION:
        return GetMediaFoundationPcmSize(converter);
    default:
        return 0;
    }
}

int SeekPlatformDecoder(SOUND_CONVERTER* converter, std::int64_t sample) {
    switch (converter->Kind) {
    case SOUND_CONVERTER_KIND_ACM:
        return SeekAcmDecoder(converter, sample);
    case SOUND_CONVERTER_KIND_DIRECTSHOW_MP3:
        return SeekDirectShowMp3Decoder(converter, sample);
    case SOUND_CONVERTER_KIND_MEDIA_FOUNDATION:
        return SeekMediaFoundationDecoder(converter, sample);
    default:
        return -1;
    }
}

int ClosePlatformDecoder(SOUND_CONVERTER* converter) {
    switch (converter->Kind) {
    case SOUND_CONVERTER_KIND_ACM:
        return CloseAcmDecoder(converter);
    case SOUND_CONVERTER_KIND_DIRECTSHOW_MP3:
        return CloseDirectShowMp3Decoder(converter);
    case SOUND_CONVERTER_KIND_MEDIA_FOUNDATION:
        return CloseMediaFoundationDecoder(converter);
    default:
        return 0;
    }
}

} // namespace VaVor
