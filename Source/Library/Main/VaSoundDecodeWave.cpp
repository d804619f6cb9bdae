// The converter's WAVE and RF64 decoder (kind 0): RIFF or RF64 files of the
// form "WAVE" holding integer PCM, handed out unchanged, or 32-bit IEEE float
// samples, handed out as 16-bit PCM; and the first loop of a "smpl" chunk.
#include "VaBase.h"
#include "VaMemory.h"
#include "VaSoundDecode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace VaVor {

namespace {

struct WAVE_DECODER_STATE {
    unsigned char* FloatReadBuffer; // null for integer PCM
    std::uint64_t FloatReadBufferSize;
    std::int64_t LoopStart; // sample frames, -1 when none
    std::int64_t LoopEnd;
    Win32::WAVEFORMATEX SourceFormat; // the first 18 bytes of the "fmt " chunk
};

WAVE_DECODER_STATE* WaveState(SOUND_CONVERTER* converter) {
    return SoundConverterState<WAVE_DECODER_STATE>(converter);
}

// Body bytes of a "ds64" chunk's fields: RIFF size, data size, sample count, table length. A table of
// 12-byte entries (a chunk id and its 64-bit size) may follow, and the chunk may hold more.
constexpr std::uint32_t Ds64FixedBytes = 28;
constexpr std::uint64_t Ds64TableEntryBytes = 12;
// A "smpl" chunk with at least one loop record, and the offsets of its first loop's start and end.
constexpr std::uint32_t SmplMinimumBytes = 60;
constexpr std::uint32_t SmplLoopStartOffset = 44;
constexpr std::uint32_t SmplLoopEndOffset = 48;
// The most a one-second work buffer may take; larger claims fall back to the real second.
constexpr std::uint64_t MaxSecondBufferBytes = 16u << 20;

bool IdIs(const unsigned char* bytes, const char* id) {
    return std::memcmp(bytes, id, 4) == 0;
}

// The size of a one-second work buffer for a format: the header's average bytes
// per second when it is a sound value, else block align x rate, in whole frames.
std::uint64_t OneSecondBytes(std::uint32_t average, std::uint32_t blockAlign, std::uint32_t rate) {
    std::uint64_t bytes = average;
    if (bytes < blockAlign || bytes > MaxSecondBufferBytes) {
        bytes = std::min<std::uint64_t>(static_cast<std::uint64_t>(blockAlign) * rate, MaxSecondBufferBytes);
    }
    bytes -= bytes % blockAlign;
    return std::max<std::uint64_t>(bytes, blockAlign);
}

// A float sample as 16-bit PCM: scaled by 32,768, truncated toward zero and
// clamped; NaN gives silence.
std::int16_t FloatToPcm16(float sample) {
    const double scaled = static_cast<double>(sample) * 32768.0;
    if (std::isnan(scaled)) return 0;
    if (scaled >= 32767.0) return 32767;
    if (scaled <= -32768.0) return -32768;
    return static_cast<std::int16_t>(scaled);
}

// Reads the first loop of a "smpl" chunk whose header was just read.
void ReadSamplerLoop(WAVE_CHUNK_WALKER& walker, std::uint32_t size, WAVE_DECODER_STATE* state) {
    // A chunk that claims more than the stream holds carries no usable loop.
    if (size < SmplMinimumBytes || size > static_cast<std::uint64_t>(walker.Remaining())) return;
    unsigned char body[SmplLoopEndOffset + 4];
    if (!walker.Read(body, sizeof body)) return;
    state->LoopStart = ReadLe32(body + SmplLoopStartOffset);
    state->LoopEnd = ReadLe32(body + SmplLoopEndOffset);
}

// Looks for a "smpl" chunk after the data chunk, then between the form type and the data.
void FindSamplerLoop(WAVE_CHUNK_WALKER& walker, bool rf64, std::int64_t formStart, std::int64_t dataStart,
                     std::uint64_t dataChunkSize, WAVE_DECODER_STATE* state) {
    auto scan = [&](std::int64_t limit) {
        for (;;) {
            if (limit >= 0 && walker.At >= limit) return false;
            unsigned char id[4];
            std::uint32_t size = 0;
            if (!walker.ReadHeader(id, &size)) return false;
            if (IdIs(id, "smpl")) {
                ReadSamplerLoop(walker, size, state);
                return true;
            }
            const std::uint64_t skip = rf64 && IdIs(id, "data") ? dataChunkSize : size;
            if (!walker.Skip(skip, "smpl")) return false;
        }
    };
    walker.At = dataStart;
    if (walker.Skip(dataChunkSize, "smpl") && scan(-1)) return;
    walker.At = formStart;
    scan(dataStart);
}

} // namespace

int OpenWaveDecoder(SOUND_CONVERTER* converter) {
    WAVE_DECODER_STATE* state = WaveState(converter);
    state->LoopStart = -1;
    state->LoopEnd = -1;
    state->FloatReadBuffer = nullptr;

    const std::int64_t length = SoundStreamLength(converter);
    if (length < 12) return -1;
    // The walk reads the chunks a block at a time: a file of millions of small chunks costs no
    // stream call per chunk.
    WAVE_CHUNK_WALKER walker{converter, length};

    unsigned char header[12];
    if (!walker.Read(header, sizeof header)) return -1;
    const bool rf64 = IdIs(header, "RF64");
    if ((!rf64 && !IdIs(header, "RIFF")) || !IdIs(header + 8, "WAVE")) return -1;
    const std::int64_t formStart = walker.At;

    std::uint64_t ds64DataSize = 0;
    if (rf64) {
        const std::int64_t size = walker.Find("ds64");
        const std::int64_t body = walker.At;
        if (size < Ds64FixedBytes) return -1;
        unsigned char fields[Ds64FixedBytes];
        if (!walker.Read(fields, sizeof fields)) return -1;
        ds64DataSize = ReadLe64(fields + 8);
        // A table longer than the chunk is damage. The walk goes on after the whole chunk and its pad
        // byte, never from where its fields end: what the chunk holds past them is no chunk.
        const std::uint64_t tableBytes = ReadLe32(fields + 24) * Ds64TableEntryBytes;
        if (tableBytes > static_cast<std::uint64_t>(size) - Ds64FixedBytes) return -1;
        walker.At = body;
        if (!walker.Skip(static_cast<std::uint64_t>(size), "fmt ")) return -1;
    }

    // The format chunk: at least the 16 bytes every format has, inside the stream.
    const std::int64_t formatSize = walker.Find("fmt ");
    if (formatSize < 16 || formatSize > walker.Remaining()) return -1;
    converter->FormatChunkPosition = walker.At;
    converter->FormatChunkSize = formatSize;
    std::memset(state, 0, sizeof *state);
    state->LoopStart = -1;
    state->LoopEnd = -1;
    converter->OutputFormat = {};
    unsigned char formatBytes[Win32::WaveFormatExBytes] = {};
    const int formatRead = static_cast<int>(std::min<std::int64_t>(formatSize, sizeof formatBytes));
    if (!walker.Read(formatBytes, formatRead)) return -1;
    // The scan for "data" goes on where the chunk after the format chunk begins.
    walker.At = converter->FormatChunkPosition;
    if (!walker.Skip(static_cast<std::uint64_t>(formatSize), "data")) return -1;

    const Win32::WAVEFORMATEX source = WaveFormatFromBytes(formatBytes, static_cast<std::size_t>(formatRead));
    // Formats that cannot describe a sample are refused: no channels, no rate,
    // no block align.
    if (source.nChannels == 0 || source.nSamplesPerSec == 0 || source.nBlockAlign == 0) return -1;
    Win32::WAVEFORMATEX& output = converter->OutputFormat;
    if (source.wFormatTag == Win32::WAVE_FORMAT_PCM) {
        // The output's bits per sample are the containers' (block align / channels bytes), whatever
        // the bits field says: fewer bits lie left-justified in them, so 24 bits in four bytes per
        // channel are 32-bit PCM. A header that no container holds is refused.
        const int container = Win32::PlainWaveContainerBytes(source.nChannels, source.nBlockAlign,
                                                             source.wBitsPerSample, formatSize);
        if (container == 0) return -1;
        output = source;
        output.wBitsPerSample = static_cast<Win32::WORD>(container * 8);
        if (formatSize == 16) output.cbSize = 0;
    } else if (source.wFormatTag == Win32::WAVE_FORMAT_IEEE_FLOAT) {
        // Only 32-bit samples are read: other widths go to the next decoder.
        if (source.wBitsPerSample != 32 || source.nBlockAlign != source.nChannels * 4u) return -1;
        output.wFormatTag = Win32::WAVE_FORMAT_PCM;
        output.nChannels = source.nChannels;
        output.nSamplesPerSec = source.nSamplesPerSec;
        output.wBitsPerSample = 16;
        output.nBlockAlign = static_cast<Win32::WORD>(source.nChannels * 2);
        output.nAvgBytesPerSec = output.nBlockAlign * source.nSamplesPerSec;
        output.cbSize = 0;
        // One second of float data, never more frames than the one second of output holds
        // (a header's average byte rate may disagree with its other fields).
        state->FloatReadBufferSize =
            OneSecondBytes(output.nAvgBytesPerSec, output.nBlockAlign, output.nSamplesPerSec) /
            output.nBlockAlign * source.nBlockAlign;
        state->FloatReadBuffer = static_cast<unsigned char*>(VA_MEMALLOC(state->FloatReadBufferSize));
        if (state->FloatReadBuffer == nullptr) return -1;
    } else {
        return -1;
    }
    state->SourceFormat = source;

    auto fail = [&]() {
        CloseWaveDecoder(converter);
        return -1;
    };

    // The data chunk, whole inside the stream.
    const std::int64_t dataChunk = walker.Find("data");
    if (dataChunk < 0) return fail();
    converter->DataStart = walker.At;
    std::uint64_t dataChunkSize = rf64 ? ds64DataSize : static_cast<std::uint64_t>(dataChunk);
    // The samples are read from the stream at the data's start: a stream that cannot stand there has
    // none to give.
    CONVERTER_WALK_STREAM stream{converter};
    // A data size of 0 (left by a writer that never came back to fill it in) stands for the rest of
    // the stream, unless the file's other chunks follow.
    if (dataChunkSize == 0) {
        if (!stream.Seek(converter->DataStart)) return fail();
        dataChunkSize = static_cast<std::uint64_t>(WaveDataToEndBytes(converter, walker.Length));
    }
    if (dataChunkSize > static_cast<std::uint64_t>(walker.Remaining())) return fail();
    converter->DataSize = static_cast<std::int64_t>(dataChunkSize - dataChunkSize % source.nBlockAlign);
    converter->OutputBufferSize =
        OneSecondBytes(output.nAvgBytesPerSec, output.nBlockAlign, output.nSamplesPerSec);

    FindSamplerLoop(walker, rf64, formStart, converter->DataStart, dataChunkSize, state);

    if (!stream.Seek(converter->DataStart)) return fail();
    converter->Kind = SOUND_CONVERTER_KIND_WAVE;
    return 0;
}

int DecodeWaveBlock(SOUND_CONVERTER* converter) {
    WAVE_DECODER_STATE* state = WaveState(converter);
    const std::int64_t consumed = SoundStreamTell(converter) - converter->DataStart;
    if (consumed < 0 || consumed >= converter->DataSize) return -1;
    const std::uint64_t remaining = static_cast<std::uint64_t>(converter->DataSize - consumed);

    if (state->FloatReadBuffer == nullptr) {
        const std::size_t n = static_cast<std::size_t>(std::min(remaining, converter->OutputBufferSize));
        const std::size_t got = SoundStreamRead(converter, converter->OutputBuffer, n);
        converter->ValidBytes = got;
        return got == 0 ? -1 : 0;
    }

    const std::size_t n = static_cast<std::size_t>(std::min(remaining, state->FloatReadBufferSize));
    const std::size_t got = SoundStreamRead(converter, state->FloatReadBuffer, n);
    const std::size_t frames = got / state->SourceFormat.nBlockAlign;
    // A stream that delivers no whole frame would otherwise be asked again forever.
    if (frames == 0) return -1;
    const std::size_t samples = frames * state->SourceFormat.nChannels;
    const unsigned char* in = state->FloatReadBuffer;
    unsigned char* out = converter->OutputBuffer;
    for (std::size_t i = 0; i < samples; ++i) {
        const std::uint32_t bits = ReadLe32(in + i * 4);
        float sample;
        std::memcpy(&sample, &bits, sizeof sample);
        const auto value = static_cast<std::uint16_t>(FloatToPcm16(sample));
        out[i * 2] = static_cast<unsigned char>(value);
        out[i * 2 + 1] = static_cast<unsigned char>(value >> 8);
    }
    converter->ValidBytes = frames * converter->OutputFormat.nBlockAlign;
    return 0;
}

std::int64_t GetWavePcmSize(SOUND_CONVERTER* converter) {
    const WAVE_DECODER_STATE* state = WaveState(converter);
    switch (state->SourceFormat.wFormatTag) {
    case Win32::WAVE_FORMAT_PCM:
        return converter->DataSize;
    case Win32::WAVE_FORMAT_IEEE_FLOAT:
        return converter->DataSize / (state->SourceFormat.wBitsPerSample / 16);
    default:
        return -1;
    }
}

int SeekWaveDecoder(SOUND_CONVERTER* converter, std::int64_t sample) {
    const WAVE_DECODER_STATE* state = WaveState(converter);
    SoundStreamSeek(converter, converter->DataStart + sample * state->SourceFormat.nBlockAlign,
                    SeekFromStart);
    converter->Position = static_cast<std::uint64_t>(sample) * converter->OutputFormat.nBlockAlign;
    converter->ValidBytes = 0;
    converter->ReadOffset = 0;
    return 0;
}

int CloseWaveDecoder(SOUND_CONVERTER* converter) {
    WAVE_DECODER_STATE* state = WaveState(converter);
    MemFree(state->FloatReadBuffer);
    state->FloatReadBuffer = nullptr;
    return 0;
}

int GetWaveLoopArea(SOUND_CONVERTER* converter, std::int64_t* loopStart, std::int64_t* loopEnd) {
    const WAVE_DECODER_STATE* state = WaveState(converter);
    if (state->LoopStart < 0 || state->LoopEnd < 0) return -1;
    if (loopStart != nullptr) *loopStart = state->LoopStart;
    if (loopEnd != nullptr) *loopEnd = state->LoopEnd;
    return 0;
}

int IsWaveDecoderPcm(SOUND_CONVERTER* converter) {
    return WaveState(converter)->SourceFormat.wFormatTag == Win32::WAVE_FORMAT_PCM ? 1 : 0;
}

} // namespace VaVor
