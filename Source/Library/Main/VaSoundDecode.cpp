// The sound converter's front end: recognising the file by trying the decoders
// in order, the output buffer, reads of any size, seeks, the whole-sound decode
// and the dispatch to the decoder in use.
#include "VaSoundDecode.h"

#include "VaBase.h"
#include "VaMemory.h"
#include "VaOgg.h"
#include "Windows/VaSoundDecodeWin.h"

#include <algorithm>
#include <limits>

namespace VaVor {

namespace {

// 1 while the platform decoders' system library is loaded.
int SoundConverterPlatformStarted = 0;

// Seeks within this many bytes of the current position are not carried out.
constexpr std::uint64_t SeekSlackBytes = 15;
// Whole chunks in a row after a data chunk of size 0 that show it empty, even before the end.
constexpr int WaveChunksAfterEmptyData = 64;

// Runs the decode step of the kind: 0 with the output buffer filled, -1 at the end.
int DecodeConverterBlock(SOUND_CONVERTER* converter) {
    switch (converter->Kind) {
    case SOUND_CONVERTER_KIND_WAVE:
        return DecodeWaveBlock(converter);
    case SOUND_CONVERTER_KIND_VORBIS:
        return DecodeVorbisBlock(converter);
    case SOUND_CONVERTER_KIND_OPUS:
        return DecodeOpusBlock(converter);
    default:
        return DecodePlatformBlock(converter);
    }
}

// Releases the decoder's own state (the close of each kind).
void CloseConverterDecoder(SOUND_CONVERTER* converter) {
    switch (converter->Kind) {
    case SOUND_CONVERTER_KIND_WAVE:
        CloseWaveDecoder(converter);
        break;
    case SOUND_CONVERTER_KIND_VORBIS:
        CloseVorbisDecoder(converter);
        break;
    case SOUND_CONVERTER_KIND_OPUS:
        CloseOpusDecoder(converter);
        break;
    default:
        ClosePlatformDecoder(converter);
        break;
    }
}

// Runs the kind's seek (the next read delivers the PCM from the sample on) and clears the end flag.
int SeekConverterDecoder(SOUND_CONVERTER* converter, std::int64_t sample) {
    int result = 0;
    switch (converter->Kind) {
    case SOUND_CONVERTER_KIND_WAVE:
        result = SeekWaveDecoder(converter, sample);
        break;
    case SOUND_CONVERTER_KIND_VORBIS:
        result = SeekVorbisDecoder(converter, sample);
        break;
    case SOUND_CONVERTER_KIND_OPUS:
        result = SeekOpusDecoder(converter, sample);
        break;
    default:
        result = SeekPlatformDecoder(converter, sample);
        break;
    }
    converter->EndFlag = 0;
    return result;
}

// Tries one decoder; on failure rewinds the stream for the next one.
bool TryDecoder(SOUND_CONVERTER* converter, int (*open)(SOUND_CONVERTER*)) {
    if (open(converter) == 0) return true;
    SoundStreamSeek(converter, 0, SeekFromStart);
    return false;
}

} // namespace

// ---- Stream helpers ----

std::size_t SoundStreamRead(SOUND_CONVERTER* converter, void* buffer, std::size_t count) {
    if (count == 0) return 0;
    return converter->Stream.Table.Read(buffer, 1, count, converter->Stream.Data);
}

int SoundStreamSeek(SOUND_CONVERTER* converter, std::int64_t offset, int origin) {
    return converter->Stream.Table.Seek(converter->Stream.Data, offset, origin);
}

std::int64_t SoundStreamTell(SOUND_CONVERTER* converter) {
    return converter->Stream.Table.Tell(converter->Stream.Data);
}

std::int64_t SoundStreamLength(SOUND_CONVERTER* converter) {
    const std::int64_t here = SoundStreamTell(converter);
    if (here < 0 || SoundStreamSeek(converter, 0, SeekFromEnd) != 0) return -1;
    const std::int64_t length = SoundStreamTell(converter);
    SoundStreamSeek(converter, here, SeekFromStart);
    return length;
}

Win32::WAVEFORMATEX WaveFormatFromBytes(const unsigned char* bytes, std::size_t size) {
    unsigned char header[Win32::WaveFormatExBytes] = {};
    std::copy_n(bytes, std::min<std::size_t>(size, sizeof header), header);
    Win32::WAVEFORMATEX format{};
    format.wFormatTag = ReadLe16(header);
    format.nChannels = ReadLe16(header + 2);
    format.nSamplesPerSec = ReadLe32(header + 4);
    format.nAvgBytesPerSec = ReadLe32(header + 8);
    format.nBlockAlign = ReadLe16(header + 12);
    format.wBitsPerSample = ReadLe16(header + 14);
    format.cbSize = ReadLe16(header + 16);
    return format;
}

bool WAVE_CHUNK_WALKER::ReadHeader(unsigned char id[4], std::uint32_t* size) {
    unsigned char header[8];
    if (!Read(header, sizeof header)) return false;
    std::memcpy(id, header, 4);
    *size = ReadLe32(header + 4);
    return true;
}

std::int64_t WAVE_CHUNK_WALKER::Find(const char* id) {
    for (;;) {
        unsigned char found[4];
        std::uint32_t size = 0;
        if (!ReadHeader(found, &size)) return -1;
        if (std::memcmp(found, id, 4) == 0) return size;
        if (!Skip(size, id)) return -1;
    }
}

std::int64_t WaveDataToEndBytes(SOUND_CONVERTER* converter, std::int64_t end) {
    const std::int64_t here = SoundStreamTell(converter);
    if (here < 0 || here >= end) return 0;
    // Chunks of the file after an empty data chunk: each a header of a printable id and a size, its
    // body inside the stream, the next chunk after its pad byte or, where its writer put none, right
    // after its body (the pad byte of the last may be missing).
    WAVE_CHUNK_WALKER walker{converter, end, here};
    int chunks = 0;
    for (; chunks < WaveChunksAfterEmptyData && walker.At < end; ++chunks) {
        unsigned char header[8];
        if (!walker.Reader.ReadAt(walker.At, header, sizeof header) ||
            !Audio::IsWaveChunkHeader(header, walker.At, end))
            break;
        walker.At += sizeof header;
        walker.Skip(ReadLe32(header + 4), nullptr);
        walker.At = std::min(walker.At, end);
    }
    SoundStreamSeek(converter, here, SeekFromStart);
    const bool chunksFollow = chunks > 0 && (walker.At == end || chunks == WaveChunksAfterEmptyData);
    return chunksFollow ? 0 : end - here;
}

// ---- The converter ----

int OpenSoundConverter(SOUND_CONVERTER* converter, const DATA_STREAM* stream, int skipFlags,
                       int vorbisSampleWidth, int alternativeVorbisReader) {
    if (converter == nullptr || stream == nullptr) return -1;
    converter->VorbisSampleWidth = vorbisSampleWidth;
    converter->AlternativeVorbisReader = alternativeVorbisReader;
    converter->Stream = *stream;
    converter->LoopStartHint = 0;
    converter->OutputBuffer = nullptr;
    SoundStreamSeek(converter, 0, SeekFromStart);

    bool opened = false;
    if (!(skipFlags & SOUND_CONVERTER_SKIP_WAVE)) opened = TryDecoder(converter, OpenWaveDecoder);
    if (!opened && !(skipFlags & SOUND_CONVERTER_SKIP_VORBIS))
        opened = TryDecoder(converter, OpenVorbisDecoder);
    if (!opened && !(skipFlags & SOUND_CONVERTER_SKIP_OPUS)) opened = TryDecoder(converter, OpenOpusDecoder);
    if (!opened && OpenPlatformDecoder(converter, skipFlags) != 0) return -1;

    converter->Initialised = 0;
    converter->EndFlag = 0;
    converter->OutputBuffer = static_cast<unsigned char*>(VA_MEMALLOC(converter->OutputBufferSize));
    if (converter->OutputBuffer == nullptr) {
        CloseConverterDecoder(converter);
        return -1;
    }
    converter->ValidBytes = 0;
    converter->ReadOffset = 0;
    converter->Position = 0;
    converter->Initialised = 1;
    return 0;
}

std::uint32_t ReadSoundConverter(SOUND_CONVERTER* converter, void* destination, std::uint32_t count) {
    if (converter == nullptr || !converter->Initialised || converter->EndFlag || count == 0) return 0;
    auto* out = static_cast<unsigned char*>(destination);
    std::uint32_t delivered = 0;
    for (;;) {
        if (converter->ValidBytes == 0) {
            converter->ReadOffset = 0;
            if (DecodeConverterBlock(converter) != 0) {
                converter->EndFlag = 1;
                return delivered;
            }
        }
        const std::uint64_t n = std::min<std::uint64_t>(converter->ValidBytes, count - delivered);
        CopyBytes(out + delivered, converter->OutputBuffer + converter->ReadOffset, n);
        converter->ValidBytes -= n;
        converter->ReadOffset += n;
        converter->Position += n;
        delivered += static_cast<std::uint32_t>(n);
        if (delivered == count) return delivered;
    }
}

int SeekSoundConverter(SOUND_CONVERTER* converter, std::int64_t sample) {
    if (converter == nullptr || !converter->Initialised) return -1;
    const std::uint64_t blockAlign = converter->OutputFormat.nBlockAlign;
    if (blockAlign == 0) return -1;
    // A position outside the sound would leave the decoder reading outside its
    // data: clamp it to the start and to the last whole sample.
    const std::int64_t size = GetSoundConverterPcmSize(converter);
    const std::int64_t last = size > 0 ? size / static_cast<std::int64_t>(blockAlign) : 0;
    sample = std::clamp<std::int64_t>(sample, 0, last);
    const std::uint64_t target = static_cast<std::uint64_t>(sample) * blockAlign;
    const std::uint64_t distance =
        target > converter->Position ? target - converter->Position : converter->Position - target;
    if (distance <= SeekSlackBytes) return 0;

    return SeekConverterDecoder(converter, sample);
}

int DecodeSoundConverterToMemory(SOUND_CONVERTER* converter, Win32::WAVEFORMATEX* format, void** buffer,
                                 std::uint64_t* byteCount) {
    if (converter == nullptr || !converter->Initialised) return -1;
    // Reads take 32-bit counts: a size outside that range (or an unknown one) cannot be held.
    const std::int64_t size = GetSoundConverterPcmSize(converter);
    if (size < 0 || static_cast<std::uint64_t>(size) > std::numeric_limits<std::uint32_t>::max()) return -1;
    auto* block = static_cast<unsigned char*>(VA_MEMALLOC(static_cast<std::size_t>(size)));
    if (block == nullptr) return -1;
    // From the very start: a seek within a few bytes of the current position is
    // normally skipped, which would leave those bytes out.
    if (converter->Position != 0) SeekConverterDecoder(converter, 0);

    std::uint64_t produced = 0;
    if (converter->Kind == SOUND_CONVERTER_KIND_WAVE && IsWaveDecoderPcm(converter)) {
        // Integer PCM is the file's own bytes: read them straight from the data start.
        SoundStreamSeek(converter, converter->DataStart, SeekFromStart);
        produced = SoundStreamRead(converter, block, static_cast<std::size_t>(size));
        // The stream has moved on: the next read continues after these bytes.
        converter->ValidBytes = 0;
        converter->ReadOffset = 0;
        converter->Position = produced;
    } else {
        produced = ReadSoundConverter(converter, block, static_cast<std::uint32_t>(size));
    }

    if (format != nullptr) *format = converter->OutputFormat;
    if (buffer != nullptr) {
        *buffer = block;
    } else {
        MemFree(block);
    }
    if (byteCount != nullptr) *byteCount = produced;
    return 0;
}

int CloseSoundConverter(SOUND_CONVERTER* converter) {
    if (converter == nullptr || !converter->Initialised) return -1;
    MemFree(converter->OutputBuffer);
    converter->OutputBuffer = nullptr;
    CloseConverterDecoder(converter);
    converter->Initialised = 0;
    return 0;
}

int GetSoundConverterFormat(SOUND_CONVERTER* converter, Win32::WAVEFORMATEX* format) {
    if (converter == nullptr || format == nullptr) return -1;
    *format = converter->OutputFormat;
    return 0;
}

std::int64_t GetSoundConverterPcmSize(SOUND_CONVERTER* converter) {
    if (converter == nullptr) return -1;
    switch (converter->Kind) {
    case SOUND_CONVERTER_KIND_WAVE:
        return GetWavePcmSize(converter);
    case SOUND_CONVERTER_KIND_VORBIS:
        return GetVorbisPcmSize(converter);
    case SOUND_CONVERTER_KIND_OPUS:
        return GetOpusPcmSize(converter);
    default:
        return GetPlatformPcmSize(converter);
    }
}

int IsSoundConverterEnded(SOUND_CONVERTER* converter) {
    return converter == nullptr ? 0 : converter->EndFlag;
}

int GetSoundConverterLoopArea(SOUND_CONVERTER* converter, std::int64_t* loopStart, std::int64_t* loopEnd) {
    if (loopStart != nullptr) *loopStart = -1;
    if (loopEnd != nullptr) *loopEnd = -1;
    if (converter == nullptr) return -1;
    switch (converter->Kind) {
    case SOUND_CONVERTER_KIND_WAVE:
        return GetWaveLoopArea(converter, loopStart, loopEnd);
    case SOUND_CONVERTER_KIND_VORBIS:
        return GetVorbisLoopArea(converter, loopStart, loopEnd);
    default:
        return -1;
    }
}

int SetSoundConverterLoopStartHint(SOUND_CONVERTER* converter, std::int64_t sample) {
    if (converter == nullptr) return -1;
    const std::int64_t blockAlign = std::max<std::int64_t>(converter->OutputFormat.nBlockAlign, 1);
    sample = std::clamp<std::int64_t>(sample, 0, std::numeric_limits<std::int64_t>::max() / blockAlign);
    converter->LoopStartHint = sample * converter->OutputFormat.nBlockAlign;
    return 0;
}

int StartSoundConverterPlatform() {
    if (SoundConverterPlatformStarted == 1) return -1;
    if (LoadAcmFunctions() != 0) return -1;
    SoundConverterPlatformStarted = 1;
    return 0;
}

int StopSoundConverterPlatform() {
    if (SoundConverterPlatformStarted == 0) return -1;
    UnloadAcmFunctions();
    SoundConverterPlatformStarted = 0;
    return 0;
}

} // namespace VaVor
