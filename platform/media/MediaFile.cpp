// FFmpeg behind the media stand-ins: an AVIOContext over the caller's byte
// source, the first video and audio streams with their decoders, per-stream
// packet queues (the demuxer interleaves the streams), conversion of frames to
// I420 and of audio to 16-bit interleaved PCM, and seeking.
#include "platform/media/MediaFile.h"

#include "platform/audio/AudioSamples.h"
#include "platform/audio/WaveChunks.h"
#include "platform/loader/OnDemandLibrary.h"
#include "platform/win32/Win32.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace Media {

namespace {

// The FFmpeg functions the reader calls, by library.
// clang-format off
#define MEDIA_FUNCTIONS(X) \
    /* libavformat */ \
    X(avformat_alloc_context) X(avformat_open_input) X(avformat_find_stream_info) X(avformat_close_input) \
    X(avformat_seek_file) X(av_seek_frame) X(av_find_best_stream) X(av_read_frame) X(av_guess_frame_rate) \
    X(av_guess_sample_aspect_ratio) X(avio_alloc_context) X(avio_context_free) \
    /* libavcodec */ \
    X(avcodec_find_decoder) X(avcodec_alloc_context3) X(avcodec_parameters_to_context) X(avcodec_open2) \
    X(avcodec_free_context) X(avcodec_send_packet) X(avcodec_receive_frame) X(avcodec_flush_buffers) \
    X(av_packet_alloc) X(av_packet_free) \
    /* libswscale */ \
    X(sws_getCachedContext) X(sws_scale) X(sws_freeContext) \
    /* libswresample */ \
    X(swr_alloc_set_opts2) X(swr_set_matrix) X(swr_init) X(swr_get_out_samples) X(swr_convert) X(swr_free) \
    /* libavutil */ \
    X(av_log_set_level) X(av_malloc) X(av_free) X(av_freep) X(av_frame_alloc) X(av_frame_unref) X(av_frame_free) \
    X(av_rescale) X(av_rescale_q) X(av_channel_layout_default) X(av_channel_layout_copy) \
    X(av_channel_layout_compare) X(av_channel_layout_uninit)
// clang-format on

struct MediaFunctions {
    MEDIA_FUNCTIONS(LOADER_TABLE_FIELD)
};

MediaFunctions Av;

#define LOADER_TABLE Av
const Loader::EntryPoint MediaEntries[] = {MEDIA_FUNCTIONS(LOADER_TABLE_ENTRY)};
#undef LOADER_TABLE

const char* const MediaFiles[] = {ZOLK_SONAME_AVUTIL, ZOLK_SONAME_SWRESAMPLE, ZOLK_SONAME_SWSCALE,
                                  ZOLK_SONAME_AVCODEC, ZOLK_SONAME_AVFORMAT};

constinit Loader::OnDemandLibrary MediaLibrary(MediaLibraryName, MediaFiles, MediaEntries);

constexpr int IoBufferBytes = 65536;
// Packets held for a stream that is not being read before the oldest are dropped.
constexpr std::size_t MaxQueuedPackets = 4096;
// Audio frames of more channels are not converted (the resampler's own limit).
constexpr int MaxFrameChannels = 64;
// Samples one audio frame may become: a damaged frame of a tiny rate would ask for gigabytes.
constexpr int MaxConvertedSamples = 1 << 22;

class FileSource : public ByteSource {
public:
    explicit FileSource(Win32::HANDLE file) : File(file) {}
    ~FileSource() override { Win32::CloseHandle(File); }
    int Read(std::uint8_t* buffer, int size) override {
        Win32::DWORD read = 0;
        if (!Win32::ReadFile(File, buffer, static_cast<Win32::DWORD>(size), &read, nullptr)) return -1;
        return static_cast<int>(read);
    }
    std::int64_t Seek(std::int64_t offset, int whence) override {
        Win32::LONG high = static_cast<Win32::LONG>(offset >> 32);
        const Win32::DWORD low =
            Win32::SetFilePointer(File, static_cast<Win32::LONG>(offset & 0xFFFFFFFF), &high,
                                  whence == 0   ? Win32::FILE_BEGIN
                                  : whence == 1 ? Win32::FILE_CURRENT
                                                : Win32::FILE_END);
        if (low == Win32::INVALID_SET_FILE_POINTER && high == -1) return -1;
        return (static_cast<std::int64_t>(high) << 32) | low;
    }
    std::int64_t Size() override {
        Win32::DWORD high = 0;
        const Win32::DWORD low = Win32::GetFileSize(File, &high);
        return (static_cast<std::int64_t>(high) << 32) | low;
    }

private:
    Win32::HANDLE File;
};

int ReadThunk(void* opaque, std::uint8_t* buffer, int size) {
    const int read = static_cast<ByteSource*>(opaque)->Read(buffer, size);
    if (read < 0) return AVERROR(EIO);
    return read == 0 ? AVERROR_EOF : read;
}

std::int64_t SeekThunk(void* opaque, std::int64_t offset, int whence) {
    auto* source = static_cast<ByteSource*>(opaque);
    if (whence & AVSEEK_SIZE) return source->Size();
    return source->Seek(offset, whence & ~AVSEEK_FORCE);
}

AVCodecContext* OpenDecoder(AVStream* stream) {
    const AVCodec* codec = Av.avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr) return nullptr;
    AVCodecContext* context = Av.avcodec_alloc_context3(codec);
    if (context == nullptr) return nullptr;
    if (Av.avcodec_parameters_to_context(context, stream->codecpar) < 0 ||
        Av.avcodec_open2(context, codec, nullptr) < 0) {
        Av.avcodec_free_context(&context);
        return nullptr;
    }
    return context;
}

// The speaker positions of a layout as a wave format's channel mask: its own where it names them in
// the order of their bits, else none (the wave order of its count).
std::uint32_t WaveMask(const AVChannelLayout& layout) {
    if (layout.order != AV_CHANNEL_ORDER_NATIVE || (layout.u.mask >> 32) != 0) return 0;
    return static_cast<std::uint32_t>(layout.u.mask);
}

// The channels a stream of the layout is handed out in: its own count where its channels can take the
// places of the count's wave order, else the two sides of its down-mix (Audio::OutputMix).
int HandedOutChannels(const AVChannelLayout& layout) {
    std::vector<int> order(static_cast<std::size_t>(layout.nb_channels));
    return Audio::WaveOrderPlacement(layout.nb_channels, WaveMask(layout), order.data()) ? layout.nb_channels
                                                                                         : 2;
}

void ClearQueue(std::deque<AVPacket*>& queue) {
    for (AVPacket* packet : queue) Av.av_packet_free(&packet);
    queue.clear();
}

// ---- WAVE samples by their containers ----

// FFmpeg's WAV reader takes the bits per sample of a plain header, or the valid bits of an extensible
// one, for the size of a sample, where the samples lie left-justified in containers of block align /
// channels bytes (Win32::WaveContainerBytes): 24 valid bits in 32-bit containers would be read as
// packed 24-bit samples, 8 in 16 as 8-bit ones. The reader is shown the container's bits in that
// field, so that it reads each sample whole, at the level its container gives it, and sizes the sound
// by its containers. The format chunk is looked for as FFmpeg takes it, by a walk over every chunk
// that the file's size bounds (Audio::WaveBlockReader) and that steps from chunk to chunk as FFmpeg
// does; a WAVE file in which none is found, or one too short to give the bits, is refused rather
// than left to the reader's guess. So are big-endian (RIFX) files of samples wider than a byte,
// which FFmpeg reads as little-endian ones.

using Win32::WaveLe16;
using Win32::WaveLe32;

std::uint64_t WaveLe64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(WaveLe32(p)) | static_cast<std::uint64_t>(WaveLe32(p + 4)) << 32;
}
std::uint16_t WaveBe16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
std::uint32_t WaveBe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(WaveBe16(p)) << 16 | WaveBe16(p + 2);
}

// The source as a WAVE chunk walk reads it.
struct WalkedSource {
    ByteSource* Source;
    bool Seek(std::int64_t at) { return Source->Seek(at, 0) == at; }
    int Read(std::uint8_t* buffer, int size) { return Source->Read(buffer, size); }
};
using WaveReader = Audio::WaveBlockReader<WalkedSource>;

// What a WAVE header says of its samples' containers.
struct WaveContainers {
    bool Refused = false;          // PCM or float samples that no container holds, or not known
    std::int64_t FieldOffset = -1; // the field shown with the container's bits (-1: none)
    std::uint16_t Bits = 0;
};

WaveContainers NotKnown() {
    WaveContainers unknown;
    unknown.Refused = true;
    return unknown;
}

// Formats whose samples' size the container rule takes from the bits field.
bool SizedByBits(int tag) {
    return tag == Win32::WAVE_FORMAT_PCM || tag == Win32::WAVE_FORMAT_IEEE_FLOAT ||
           tag == Win32::WAVE_FORMAT_EXTENSIBLE;
}

// The containers of the PCM or float samples of a "fmt " chunk of chunkBytes bytes whose body starts at
// offset in the file (its first 40 bytes, or all of a shorter one, in body). Containers that FFmpeg has no
// samples of (5 to 7 bytes, or floats of other than 4 or 8) are refused, as are extensible formats whose bits
// per sample are not the block align's containers, and chunks too short to hold the bits field (FFmpeg
// takes 8 bits from a chunk of 14 bytes, and reads the field past the end of one of 15).
WaveContainers ContainersOf(const std::uint8_t* body, std::uint64_t chunkBytes, std::int64_t offset) {
    WaveContainers result;
    const int tag = WaveLe16(body), channels = WaveLe16(body + 2), blockAlign = WaveLe16(body + 12),
              bits = WaveLe16(body + 14);
    if (chunkBytes < 16) return SizedByBits(tag) ? NotKnown() : result;
    bool isFloat = tag == Win32::WAVE_FORMAT_IEEE_FLOAT;
    int container = 0;
    if (tag == Win32::WAVE_FORMAT_EXTENSIBLE) {
        // The extension as FFmpeg reads it: 22 bytes of valid bits, channel mask and sub-format.
        if (chunkBytes < 40 || WaveLe16(body + 16) < 22) return result;
        const Win32::GUID subFormat{
            WaveLe32(body + 24),
            WaveLe16(body + 28),
            WaveLe16(body + 30),
            {body[32], body[33], body[34], body[35], body[36], body[37], body[38], body[39]}};
        isFloat = Win32::IsEqualGUID(subFormat, Win32::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
        if (!isFloat && !Win32::IsEqualGUID(subFormat, Win32::KSDATAFORMAT_SUBTYPE_PCM)) return result;
        const int valid = WaveLe16(body + 18);
        container = Win32::WaveContainerBytes(channels, blockAlign, valid != 0 ? valid : bits);
        if (container * 8 != bits) container = 0;
        result.FieldOffset = offset + 18;
    } else if (tag == Win32::WAVE_FORMAT_PCM || isFloat) {
        container =
            Win32::PlainWaveContainerBytes(channels, blockAlign, bits, static_cast<std::int64_t>(chunkBytes));
        result.FieldOffset = offset + 14;
    } else {
        return result;
    }
    const bool decodable =
        isFloat ? container == 4 || container == 8 : (container >= 1 && container <= 4) || container == 8;
    result.Refused = !decodable;
    result.Bits = static_cast<std::uint16_t>(container * 8);
    if (result.Refused || WaveLe16(body + (result.FieldOffset - offset)) == result.Bits)
        result.FieldOffset = -1;
    return result;
}

// Where a walk found the format chunk FFmpeg takes: its body's offset in the file (-1: none) and size.
struct FormatChunk {
    std::int64_t Body = -1;
    std::uint64_t Bytes = 0;
};

// The first "fmt " chunk of a RIFF, RF64, BW64 or RIFX WAVE file (sizes big-endian in RIFX), as FFmpeg
// walks it: an RF64 or BW64 file's data chunk passed over by the size its "ds64" chunk gives, each
// chunk followed by a pad byte where it ends at an odd offset. None where the walk ends (the end of the
// file, or a RIFF data chunk that runs to it) before a format chunk, or where it cannot follow
// FFmpeg's.
FormatChunk FindRiffFormat(WaveReader& reader, bool sizedByDs64, bool bigEndian) {
    std::uint64_t ds64DataBytes = 0;
    bool ds64Read = false;
    for (std::int64_t at = 12;;) {
        std::uint8_t chunk[8];
        if (!reader.ReadAt(at, chunk, sizeof chunk)) return {};
        const std::uint32_t size = bigEndian ? WaveBe32(chunk + 4) : WaveLe32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) return {at + 8, size};
        std::uint64_t skip = size;
        if (sizedByDs64 && !ds64Read && std::memcmp(chunk, "ds64", 4) == 0) {
            // The RIFF size and the data size lead a chunk of 24 bytes or more. FFmpeg passes over it
            // without a pad byte, and pads the chunks after it by where they end: past a "ds64" chunk of
            // odd size its walk and this one would part (each finding a format chunk of its own), so
            // such a chunk is taken for damage.
            std::uint8_t sizes[16];
            if (size < 24 || (size & 1) != 0 || !reader.ReadAt(at + 8, sizes, sizeof sizes)) return {};
            ds64DataBytes = WaveLe64(sizes + 8);
            ds64Read = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (sizedByDs64 && ds64Read) skip = ds64DataBytes;
            // FFmpeg takes a RIFF data chunk of size 0 to run to the end of the file.
            if (!sizedByDs64 && size == 0) return {};
        }
        // Past the chunk and its pad byte; a size beyond any file ends the walk.
        const std::int64_t next = at + 8 + static_cast<std::int64_t>(skip & 1);
        if (skip > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - next)) return {};
        at = next + static_cast<std::int64_t>(skip);
    }
}

// Wave64 names its chunks by GUIDs, the first four bytes of which spell the name ("riff" has a GUID of
// its own), and sizes them in 64 bits, their 24-byte header counted.
constexpr std::uint8_t Wave64RiffGuid[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                             0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr std::uint8_t Wave64GuidTail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                             0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr int Wave64HeaderBytes = 40; // the "riff" GUID, the file's size and the "wave" GUID

bool IsWave64Id(const std::uint8_t* guid, const char* name) {
    return std::memcmp(guid, name, 4) == 0 &&
           std::memcmp(guid + 4, Wave64GuidTail, sizeof Wave64GuidTail) == 0;
}

// The "fmt " chunk of a Wave64 file that FFmpeg takes: the last of its walk, which passes over each
// chunk to the next multiple of 8 bytes but over the data chunk by its size alone, and ends at the end
// of the file or, once past the data, at a chunk of 24 bytes or less (a file that has no data chunk
// before either is FFmpeg's to refuse).
FormatChunk FindWave64Format(WaveReader& reader) {
    FormatChunk format;
    bool dataPassed = false;
    for (std::int64_t at = Wave64HeaderBytes;;) {
        std::uint8_t chunk[24];
        if (!reader.ReadAt(at, chunk, sizeof chunk)) break;
        const std::uint64_t size = WaveLe64(chunk + 16);
        // Bounded so that neither the chunk's end nor that of its padding passes the largest offset.
        if (size <= 24 ||
            size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - at - 32)) {
            if (dataPassed) break;
            return {};
        }
        const bool data = IsWave64Id(chunk, "data");
        if (IsWave64Id(chunk, "fmt ")) format = {at + 24, size - 24};
        dataPassed = dataPassed || data;
        at += static_cast<std::int64_t>(data ? size : (size + 7) / 8 * 8);
    }
    return dataPassed ? format : FormatChunk{};
}

// The body of the format chunk, its first FormatBodyBytes (zeros past the end of a shorter one); false
// where there is none or it cannot be read.
constexpr int FormatBodyBytes = 40;
bool ReadFormatBody(WaveReader& reader, const FormatChunk& format, std::uint8_t (&body)[FormatBodyBytes]) {
    return format.Body >= 0 &&
           reader.ReadAt(format.Body, body,
                         static_cast<int>(std::min<std::uint64_t>(format.Bytes, FormatBodyBytes)));
}

// The containers of a little-endian file's samples by its format chunk; not known without one.
WaveContainers ContainersAt(WaveReader& reader, const FormatChunk& format) {
    std::uint8_t body[FormatBodyBytes] = {};
    if (!ReadFormatBody(reader, format, body)) return NotKnown();
    return ContainersOf(body, format.Bytes, format.Body);
}

// A RIFX file by its format chunk: FFmpeg reads its samples as little-endian ones, so that only
// PCM of one-byte containers (as 8-bit samples, whatever bits of 1 to 8 it says) is read right; other
// PCM and float samples are refused.
WaveContainers RifxContainers(WaveReader& reader, const FormatChunk& format) {
    std::uint8_t body[FormatBodyBytes] = {};
    if (!ReadFormatBody(reader, format, body)) return NotKnown();
    const int tag = WaveBe16(body);
    if (!SizedByBits(tag)) return {};
    const bool oneByteSamples =
        tag == Win32::WAVE_FORMAT_PCM && format.Bytes >= 16 &&
        Win32::WaveContainerBytes(WaveBe16(body + 2), WaveBe16(body + 12), WaveBe16(body + 14)) == 1;
    return oneByteSamples ? WaveContainers{} : NotKnown();
}

// The containers of a WAVE file's samples (RIFF, RF64, BW64, RIFX or Wave64) from the format chunk
// FFmpeg takes; nothing for any other file.
WaveContainers ReadWaveContainers(ByteSource& source) {
    WaveReader reader(WalkedSource{&source});
    std::uint8_t header[Wave64HeaderBytes];
    if (!reader.ReadAt(0, header, 12)) return {};
    if (std::memcmp(header + 8, "WAVE", 4) == 0) {
        const bool riff = std::memcmp(header, "RIFF", 4) == 0;
        if (riff || std::memcmp(header, "RF64", 4) == 0 || std::memcmp(header, "BW64", 4) == 0)
            return ContainersAt(reader, FindRiffFormat(reader, !riff, false));
        if (std::memcmp(header, "RIFX", 4) == 0)
            return RifxContainers(reader, FindRiffFormat(reader, false, true));
    }
    if (reader.ReadAt(0, header, sizeof header) && std::memcmp(header, Wave64RiffGuid, 16) == 0 &&
        IsWave64Id(header + 24, "wave"))
        return ContainersAt(reader, FindWave64Format(reader));
    return {};
}

// A source whose one 16-bit field is shown with another value.
class FieldShownSource : public ByteSource {
public:
    FieldShownSource(std::unique_ptr<ByteSource> source, std::int64_t offset, std::uint16_t value)
        : Source(std::move(source)), Offset(offset), Value(value) {}
    int Read(std::uint8_t* buffer, int size) override {
        const int read = Source->Read(buffer, size);
        for (int k = 0; k < 2 && read > 0; ++k) {
            const std::int64_t at = Offset + k - Position;
            if (at >= 0 && at < read) buffer[at] = static_cast<std::uint8_t>(Value >> (8 * k));
        }
        if (read > 0) Position += read;
        return read;
    }
    std::int64_t Seek(std::int64_t offset, int whence) override {
        const std::int64_t position = Source->Seek(offset, whence);
        if (position >= 0) Position = position;
        return position;
    }
    std::int64_t Size() override { return Source->Size(); }

private:
    std::unique_ptr<ByteSource> Source;
    std::int64_t Offset;
    std::uint16_t Value;
    std::int64_t Position = 0;
};

// ---- WAVE chunks whose pad byte is missing ----

// FFmpeg's WAV reader steps over a pad byte wherever a chunk ends at an odd offset. Some writers put
// none after an odd-sized chunk: every later chunk then stands a byte before where the reader looks,
// and it finds no format or data chunk. Such a file is shown to the reader with a zero byte in each
// place where the chunks before the data lack one (Audio::NextWaveChunkAt tells where the next chunk
// begins); the chunks after the data carry no sound.

// The real offsets at which a RIFF, RF64 or BW64 WAVE file's chunks before its data lack their pad
// byte, in order. An RF64 or BW64 "ds64" chunk is left as it is: FFmpeg passes over it without a pad
// byte, and its walk is followed where that one is odd-sized (FindRiffFormat).
std::vector<std::int64_t> MissingPadBytes(ByteSource& source) {
    std::vector<std::int64_t> missing;
    const std::int64_t length = source.Size();
    WaveReader reader(WalkedSource{&source});
    std::uint8_t header[12];
    if (length < 12 || !reader.ReadAt(0, header, sizeof header) || std::memcmp(header + 8, "WAVE", 4) != 0 ||
        (std::memcmp(header, "RIFF", 4) != 0 && std::memcmp(header, "RF64", 4) != 0 &&
         std::memcmp(header, "BW64", 4) != 0))
        return missing;
    for (std::int64_t at = 12;;) {
        std::uint8_t chunk[8];
        if (!reader.ReadAt(at, chunk, sizeof chunk) || std::memcmp(chunk, "data", 4) == 0) break;
        const std::uint32_t size = WaveLe32(chunk + 4);
        const std::int64_t bodyEnd = at + 8 + size;
        if (bodyEnd >= length) break;
        at = std::memcmp(chunk, "ds64", 4) == 0
                 ? bodyEnd
                 : Audio::NextWaveChunkAt(reader, bodyEnd, size, length, "data");
        if (at == bodyEnd && (size & 1) != 0) missing.push_back(bodyEnd);
    }
    return missing;
}

// A source shown with a zero byte put in before each of the given real offsets (in order).
class PaddedSource : public ByteSource {
public:
    PaddedSource(std::unique_ptr<ByteSource> source, std::vector<std::int64_t> padAt)
        : Source(std::move(source)), PadShownAt(std::move(padAt)) {
        // Where each zero byte stands in what is shown: after the ones before it.
        for (std::size_t k = 0; k < PadShownAt.size(); ++k) PadShownAt[k] += static_cast<std::int64_t>(k);
    }
    int Read(std::uint8_t* buffer, int size) override {
        int done = 0;
        while (done < size) {
            const auto next = std::lower_bound(PadShownAt.begin(), PadShownAt.end(), Position);
            if (next != PadShownAt.end() && *next == Position) {
                buffer[done++] = 0;
                ++Position;
                continue;
            }
            const std::int64_t real = Position - (next - PadShownAt.begin());
            std::int64_t want = size - done;
            if (next != PadShownAt.end()) want = std::min(want, *next - Position);
            // The source is moved only where it does not stand at the bytes shown next.
            if (real != SourceAt) SourceAt = Source->Seek(real, 0) == real ? real : -1;
            const int got = SourceAt >= 0 ? Source->Read(buffer + done, static_cast<int>(want)) : -1;
            if (got < 0) {
                SourceAt = -1;
                return done > 0 ? done : -1;
            }
            if (got == 0) break;
            done += got;
            Position += got;
            SourceAt += got;
        }
        return done;
    }
    std::int64_t Seek(std::int64_t offset, int whence) override {
        const std::int64_t base = whence == 0 ? 0 : whence == 1 ? Position : Size();
        if (base < 0 || offset < -base) return -1;
        Position = base + offset;
        return Position;
    }
    std::int64_t Size() override {
        const std::int64_t size = Source->Size();
        return size < 0 ? size : size + static_cast<std::int64_t>(PadShownAt.size());
    }

private:
    std::unique_ptr<ByteSource> Source;
    std::vector<std::int64_t> PadShownAt;
    std::int64_t Position = 0;
    std::int64_t SourceAt = -1; // where the source stands (-1: not known)
};

// The source as FFmpeg is to read it, at its start: a WAVE file with the pad bytes its writer left out
// put in and its containers' bits shown where FFmpeg takes a sample's size from; null for a WAVE file of
// samples no container holds.
std::unique_ptr<ByteSource> ReadByContainers(std::unique_ptr<ByteSource> source) {
    std::vector<std::int64_t> missing = MissingPadBytes(*source);
    if (!missing.empty()) source = std::make_unique<PaddedSource>(std::move(source), std::move(missing));
    const WaveContainers containers = ReadWaveContainers(*source);
    if (containers.Refused || source->Seek(0, 0) != 0) return nullptr;
    if (containers.FieldOffset < 0) return source;
    return std::make_unique<FieldShownSource>(std::move(source), containers.FieldOffset, containers.Bits);
}

} // namespace

struct MediaFile::ResamplerInput {
    AVChannelLayout Layout{};
    int Rate = 0;
    int Format = AV_SAMPLE_FMT_NONE;
};

std::unique_ptr<ByteSource> OpenFileSource(const char16_t* path) {
    Win32::HANDLE file = Win32::CreateFileW(path, Win32::GENERIC_READ, Win32::FILE_SHARE_READ, nullptr,
                                            Win32::OPEN_EXISTING, 0, nullptr);
    if (file == Win32::INVALID_HANDLE_VALUE || file == nullptr) return nullptr;
    return std::make_unique<FileSource>(file);
}

bool MediaLibraryPresent() {
    return MediaLibrary.Load();
}

std::unique_ptr<MediaFile> MediaFile::Open(std::unique_ptr<ByteSource> source) {
    if (source == nullptr || !MediaLibraryPresent()) return nullptr;
    source = ReadByContainers(std::move(source));
    if (source == nullptr) return nullptr;
    Av.av_log_set_level(AV_LOG_QUIET);
    std::unique_ptr<MediaFile> media(new MediaFile);
    media->Source = std::move(source);
    if (!media->OpenDemuxer()) return nullptr;
    media->Frame = Av.av_frame_alloc();
    if (media->Frame == nullptr) return nullptr;
    return media;
}

void MediaFile::CloseDemuxer() {
    ClearQueue(VideoPackets);
    ClearQueue(AudioPackets);
    Av.avcodec_free_context(&VideoCodec);
    Av.avcodec_free_context(&AudioCodec);
    FreeResampler();
    if (Format != nullptr) Av.avformat_close_input(&Format);
    if (Io != nullptr) {
        Av.av_freep(&Io->buffer);
        Av.avio_context_free(&Io);
    }
    VideoStream = AudioStream = -1;
    InputEnded = VideoFlushed = AudioFlushed = false;
    AudioFramesOut = -1;
}

bool MediaFile::OpenDemuxer() {
    auto* buffer = static_cast<unsigned char*>(Av.av_malloc(IoBufferBytes));
    if (buffer == nullptr) return false;
    Io = Av.avio_alloc_context(buffer, IoBufferBytes, 0, Source.get(), ReadThunk, nullptr, SeekThunk);
    if (Io == nullptr) {
        Av.av_free(buffer);
        return false;
    }
    Format = Av.avformat_alloc_context();
    if (Format == nullptr) return false;
    Format->pb = Io;
    Format->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (Av.avformat_open_input(&Format, nullptr, nullptr, nullptr) < 0) {
        Format = nullptr; // freed by the failed open
        return false;
    }
    if (Av.avformat_find_stream_info(Format, nullptr) < 0) return false;

    const int video = Av.av_find_best_stream(Format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video >= 0) {
        AVStream* stream = Format->streams[video];
        const AVCodecParameters* p = stream->codecpar;
        if (p->width > 0 && p->height > 0 && p->width <= MaxVideoSide && p->height <= MaxVideoSide &&
            (VideoCodec = OpenDecoder(stream)) != nullptr) {
            VideoStream = video;
            VideoInfo& info = VideoDetails;
            info.Width = p->width;
            info.Height = p->height;
            AVRational rate = Av.av_guess_frame_rate(Format, stream, nullptr);
            if (rate.num <= 0 || rate.den <= 0) rate = AVRational{30, 1};
            info.RateNum = static_cast<std::uint32_t>(rate.num);
            info.RateDen = static_cast<std::uint32_t>(rate.den);
            const AVRational aspect = Av.av_guess_sample_aspect_ratio(Format, stream, nullptr);
            if (aspect.num > 0 && aspect.den > 0) {
                info.AspectNum = static_cast<std::uint32_t>(aspect.num);
                info.AspectDen = static_cast<std::uint32_t>(aspect.den);
            }
        }
    }
    const int audio = Av.av_find_best_stream(Format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audio >= 0) {
        AVStream* stream = Format->streams[audio];
        const AVCodecParameters* p = stream->codecpar;
        if (p->ch_layout.nb_channels > 0 && p->ch_layout.nb_channels <= 8 && p->sample_rate > 0 &&
            p->sample_rate <= MaxAudioRate && (AudioCodec = OpenDecoder(stream)) != nullptr) {
            AudioStream = audio;
            AudioDetails.Channels = HandedOutChannels(p->ch_layout);
            AudioDetails.Rate = p->sample_rate;
            AudioDetails.MpegAudio = p->codec_id == AV_CODEC_ID_MP1 || p->codec_id == AV_CODEC_ID_MP2 ||
                                     p->codec_id == AV_CODEC_ID_MP3;
        }
    }
    if (VideoStream < 0 && AudioStream < 0) return false;
    if (Format->duration > 0) Duration = Av.av_rescale(Format->duration, 10000000, AV_TIME_BASE);
    return true;
}

MediaFile::~MediaFile() {
    CloseDemuxer();
    Av.av_frame_free(&Frame);
    Av.sws_freeContext(Scaler);
}

void MediaFile::SetAudioOutput(int rate, int channels) {
    OutRate = rate;
    OutChannels = channels;
    FreeResampler();
}

void MediaFile::SelectStreams(bool video, bool audio) {
    ReadVideo = video;
    ReadAudio = audio;
}

// Reads packets until one of the stream arrives (queued); 0, or 1 at the end of the input.
int MediaFile::ReadPacketFor(int stream) {
    for (;;) {
        if (InputEnded) return 1;
        AVPacket* packet = Av.av_packet_alloc();
        if (packet == nullptr) return -1;
        if (Av.av_read_frame(Format, packet) < 0) {
            Av.av_packet_free(&packet);
            InputEnded = true;
            return 1;
        }
        const int index = packet->stream_index;
        std::deque<AVPacket*>* queue = nullptr;
        if (index == VideoStream && ReadVideo) queue = &VideoPackets;
        if (index == AudioStream && ReadAudio) queue = &AudioPackets;
        if (queue == nullptr) {
            Av.av_packet_free(&packet);
            continue;
        }
        if (queue->size() >= MaxQueuedPackets) {
            Av.av_packet_free(&queue->front());
            queue->pop_front();
        }
        queue->push_back(packet);
        if (index == stream) return 0;
    }
}

// The next decoded frame of a stream into frame: 0, 1 at the end, -1 on an error.
int MediaFile::Decode(int stream, AVCodecContext* codec, std::deque<AVPacket*>& queue, AVFrame* frame) {
    bool& flushed = stream == VideoStream ? VideoFlushed : AudioFlushed;
    for (;;) {
        const int received = Av.avcodec_receive_frame(codec, frame);
        if (received == 0) return 0;
        if (received == AVERROR_EOF) return 1;
        if (received != AVERROR(EAGAIN)) return -1;
        if (queue.empty() && ReadPacketFor(stream) < 0) return -1;
        if (queue.empty()) {
            if (flushed) return 1;
            flushed = true;
            Av.avcodec_send_packet(codec, nullptr);
            continue;
        }
        AVPacket* packet = queue.front();
        queue.pop_front();
        // A damaged packet is skipped, as a decoder skips what it cannot read.
        Av.avcodec_send_packet(codec, packet);
        Av.av_packet_free(&packet);
    }
}

std::int64_t MediaFile::FrameTime(int stream, AVFrame* frame) const {
    std::int64_t pts = frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = frame->pts;
    if (pts == AV_NOPTS_VALUE) return 0;
    const AVStream* s = Format->streams[stream];
    std::int64_t start = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
    return Av.av_rescale_q(pts - start, s->time_base, AVRational{1, 10000000});
}

bool MediaFile::ConvertVideo(AVFrame* frame, VideoFrame* out) {
    const int w = VideoDetails.Width, h = VideoDetails.Height;
    if (frame->width <= 0 || frame->height <= 0 || frame->width > MaxVideoSide ||
        frame->height > MaxVideoSide)
        return false;
    // The cached scaler is built anew when a frame's size or pixel format differs from the one it was
    // made for (a stream that changes either mid-way); the output keeps the size of the open.
    Scaler = Av.sws_getCachedContext(Scaler, frame->width, frame->height,
                                     static_cast<AVPixelFormat>(frame->format), w, h, AV_PIX_FMT_YUV420P,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (Scaler == nullptr) return false;
    const std::size_t ySize = static_cast<std::size_t>(w) * h;
    const int cw = w / 2, ch = h / 2;
    const std::size_t cSize = static_cast<std::size_t>(cw) * ch;
    // The scaler writes chroma planes of (w + 1) / 2 columns; odd sizes go through a scratch copy.
    const int sw = (w + 1) / 2, sh = (h + 1) / 2;
    std::vector<std::uint8_t> scratch(ySize + 2 * static_cast<std::size_t>(sw) * sh);
    std::uint8_t* planes[4] = {scratch.data(), scratch.data() + ySize,
                               scratch.data() + ySize + static_cast<std::size_t>(sw) * sh, nullptr};
    int strides[4] = {w, sw, sw, 0};
    if (Av.sws_scale(Scaler, frame->data, frame->linesize, 0, frame->height, planes, strides) <= 0)
        return false;
    out->Planes.resize(ySize + 2 * cSize);
    std::memcpy(out->Planes.data(), scratch.data(), ySize);
    for (int plane = 0; plane < 2; ++plane)
        for (int y = 0; y < ch; ++y)
            std::memcpy(out->Planes.data() + ySize + plane * cSize + static_cast<std::size_t>(y) * cw,
                        planes[1 + plane] + static_cast<std::size_t>(y) * sw, static_cast<std::size_t>(cw));
    out->Time100ns = FrameTime(VideoStream, frame);
    return true;
}

bool MediaFile::ResamplerTakes(const AVFrame* frame) const {
    return Resampler != nullptr && ResamplerBuiltFor != nullptr &&
           ResamplerBuiltFor->Rate == frame->sample_rate && ResamplerBuiltFor->Format == frame->format &&
           Av.av_channel_layout_compare(&ResamplerBuiltFor->Layout, &frame->ch_layout) == 0;
}

bool MediaFile::BuildResampler(const AVFrame* frame, int rate, int channels) {
    FreeResampler();
    auto input = std::make_unique<ResamplerInput>();
    input->Rate = frame->sample_rate;
    input->Format = frame->format;
    AVChannelLayout layout;
    Av.av_channel_layout_default(&layout, channels);
    // The channels are mixed as the sound outputs take them, not by the resampler's own rules (which
    // place a layout by FFmpeg's default of the count and weigh channels otherwise).
    const int inChannels = frame->ch_layout.nb_channels;
    std::vector<float> mix(static_cast<std::size_t>(inChannels) * channels);
    Audio::OutputMix(inChannels, WaveMask(frame->ch_layout), channels, mix.data());
    const std::vector<double> matrix(mix.begin(), mix.end());
    const bool built = Av.av_channel_layout_copy(&input->Layout, &frame->ch_layout) >= 0 &&
                       Av.swr_alloc_set_opts2(&Resampler, &layout, AV_SAMPLE_FMT_S16, rate, &input->Layout,
                                              static_cast<AVSampleFormat>(frame->format), frame->sample_rate,
                                              0, nullptr) >= 0 &&
                       Av.swr_set_matrix(Resampler, matrix.data(), inChannels) >= 0 &&
                       Av.swr_init(Resampler) >= 0;
    Av.av_channel_layout_uninit(&layout);
    if (!built) {
        Av.av_channel_layout_uninit(&input->Layout);
        Av.swr_free(&Resampler);
        return false;
    }
    ResamplerBuiltFor = std::move(input);
    return true;
}

void MediaFile::FreeResampler() {
    Av.swr_free(&Resampler);
    if (ResamplerBuiltFor != nullptr) Av.av_channel_layout_uninit(&ResamplerBuiltFor->Layout);
    ResamplerBuiltFor.reset();
}

bool MediaFile::ConvertAudio(AVFrame* frame, AudioBlock* out) {
    const int rate = OutRate > 0 ? OutRate : AudioDetails.Rate;
    const int channels = OutChannels > 0 ? OutChannels : AudioDetails.Channels;
    const std::size_t frameBytes = static_cast<std::size_t>(channels) * 2;
    // A damaged stream may hand out a frame that no resampler takes: it fails the read, as an
    // undecodable stream does.
    const int inChannels = frame->ch_layout.nb_channels;
    if (inChannels <= 0 || inChannels > MaxFrameChannels || frame->sample_rate <= 0 ||
        frame->sample_rate > MaxAudioRate || frame->nb_samples < 0)
        return false;
    out->Pcm.clear();
    // Converts count samples of input (none: what the resampler still holds) after the block's samples.
    auto convert = [&](const std::uint8_t** input, int count) {
        const int capacity = Av.swr_get_out_samples(Resampler, count);
        if (capacity < 0 || capacity > MaxConvertedSamples) return false;
        const std::size_t held = out->Pcm.size();
        out->Pcm.resize(held + static_cast<std::size_t>(capacity) * frameBytes);
        std::uint8_t* data = out->Pcm.data() + held;
        const int converted = Av.swr_convert(Resampler, &data, capacity, input, count);
        if (converted < 0) return false;
        out->Pcm.resize(held + static_cast<std::size_t>(converted) * frameBytes);
        return true;
    };
    // Streams joined from parts of different formats change channels, rate or sample format between
    // frames: the resampler is built anew for such a frame, to the same output, after handing out
    // what the previous one still held.
    if (!ResamplerTakes(frame)) {
        if (Resampler != nullptr && !convert(nullptr, 0)) return false;
        if (!BuildResampler(frame, rate, channels)) return false;
    }
    if (!convert(const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples)) return false;
    // As a decoder times its output: the first block after an open or a seek by its time stamp, the
    // following ones by the samples handed out since (container stamps may be coarser than a sample).
    if (AudioFramesOut < 0) {
        AudioTimeBase = FrameTime(AudioStream, frame);
        AudioFramesOut = 0;
    }
    out->Time100ns = AudioTimeBase + Av.av_rescale(AudioFramesOut, 10000000, rate);
    AudioFramesOut += static_cast<std::int64_t>(out->Pcm.size() / frameBytes);
    return true;
}

int MediaFile::NextVideo(VideoFrame* frame) {
    if (VideoStream < 0) return 1;
    for (;;) {
        const int result = Decode(VideoStream, VideoCodec, VideoPackets, Frame);
        if (result != 0) return result;
        const bool ok = ConvertVideo(Frame, frame);
        Av.av_frame_unref(Frame);
        if (ok) return 0;
    }
}

int MediaFile::NextAudio(AudioBlock* block) {
    if (AudioStream < 0) return 1;
    for (;;) {
        const int result = Decode(AudioStream, AudioCodec, AudioPackets, Frame);
        if (result != 0) return result;
        const bool ok = ConvertAudio(Frame, block);
        Av.av_frame_unref(Frame);
        if (ok && !block->Pcm.empty()) return 0;
        if (!ok) return -1;
    }
}

int MediaFile::Seek(std::int64_t time100ns) {
    if (time100ns <= 0) {
        // The start replays the stream exactly as opened (priming and all), as a new open would.
        CloseDemuxer();
        if (Source->Seek(0, 0) < 0 || !OpenDemuxer()) return -1;
        SelectStreams(ReadVideo, ReadAudio);
        return 0;
    }
    // A second early: containers whose seeks are estimated (MPEG program streams) may land past the
    // key frame the target needs; readers skip what comes before the target.
    const std::int64_t early = time100ns - 10000000;
    if (early <= 0) {
        CloseDemuxer();
        if (Source->Seek(0, 0) < 0 || !OpenDemuxer()) return -1;
        SelectStreams(ReadVideo, ReadAudio);
        return 0;
    }
    const std::int64_t target = Av.av_rescale(early, AV_TIME_BASE, 10000000);
    std::int64_t start = Format->start_time != AV_NOPTS_VALUE ? Format->start_time : 0;
    if (Av.avformat_seek_file(Format, -1, INT64_MIN, target + start, target + start, AVSEEK_FLAG_BACKWARD) <
            0 &&
        Av.av_seek_frame(Format, -1, target + start, AVSEEK_FLAG_BACKWARD) < 0)
        return -1;
    ClearQueue(VideoPackets);
    ClearQueue(AudioPackets);
    if (VideoCodec != nullptr) Av.avcodec_flush_buffers(VideoCodec);
    if (AudioCodec != nullptr) Av.avcodec_flush_buffers(AudioCodec);
    FreeResampler();
    InputEnded = VideoFlushed = AudioFlushed = false;
    AudioFramesOut = -1;
    return 0;
}

} // namespace Media
