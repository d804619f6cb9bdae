// The sound converter: turns a sound file, read through a DATA_STREAM, into
// interleaved little-endian PCM, block by block, with a seek to a sample
// position, the total PCM size, loop points stored in the file and a one-call
// decode into memory. It tries its decoders in a fixed order: WAVE and RF64
// (VaSoundDecodeWave.cpp), Ogg Vorbis and Opus (VaOgg), then the platform
// decoders (Windows/VaSoundDecodeWin: the Audio Compression Manager for WAVE
// and MP3, DirectShow and Media Foundation).
#pragma once

#include "VaCommon.h"
#include "VaFile.h"
#include "platform/audio/WaveChunks.h"
#include "platform/audio/WaveFormat.h"

#include <cstdint>

namespace VaVor {

// The decoder that accepted the data.
enum SoundConverterKind : int {
    SOUND_CONVERTER_KIND_WAVE = 0,
    SOUND_CONVERTER_KIND_VORBIS = 1,
    SOUND_CONVERTER_KIND_OPUS = 2,
    SOUND_CONVERTER_KIND_ACM = 3,
    SOUND_CONVERTER_KIND_DIRECTSHOW_MP3 = 4,
    SOUND_CONVERTER_KIND_MEDIA_FOUNDATION = 5,
};

// Bits of the skip flags given to OpenSoundConverter: decoders not to try.
enum SoundConverterSkipFlags : int {
    SOUND_CONVERTER_SKIP_WAVE = 1,
    SOUND_CONVERTER_SKIP_VORBIS = 2,
    SOUND_CONVERTER_SKIP_OPUS = 4,
    SOUND_CONVERTER_SKIP_ACM_WAVE = 8,
    SOUND_CONVERTER_SKIP_ACM_MP3 = 16,
    SOUND_CONVERTER_SKIP_DIRECTSHOW_MP3 = 32,
    SOUND_CONVERTER_SKIP_MEDIA_FOUNDATION = 64,
};

// Storage of the decoder in use; the largest state is the Vorbis file reader's.
constexpr std::size_t SoundConverterStateBytes = 1024;

// A converter. The caller provides zero-filled storage and keeps it in place
// while the converter is open; the stream is the caller's and must stay open
// until the converter is closed.
struct SOUND_CONVERTER {
    int Initialised;
    int EndFlag;
    int Kind; // SoundConverterKind
    DATA_STREAM Stream;
    std::int64_t FormatChunkPosition;
    std::int64_t FormatChunkSize;
    std::int64_t DataStart;
    // WAVE and ACM: bytes of audio data in the stream; Ogg Vorbis, Opus and
    // Media Foundation: bytes of the whole decoded PCM.
    std::int64_t DataSize;
    // What reads deliver.
    Win32::WAVEFORMATEX OutputFormat;
    alignas(16) unsigned char DecoderState[SoundConverterStateBytes];
    unsigned char* OutputBuffer;
    std::uint64_t OutputBufferSize;
    std::uint64_t ValidBytes;   // decoded bytes not handed out yet
    std::uint64_t ReadOffset;   // where they begin in the output buffer
    std::uint64_t Position;     // output byte position of the next byte handed out
    std::int64_t LoopStartHint; // output byte position (ACM only)
    int VorbisSampleWidth;      // 1 (8-bit unsigned) or 2 (16-bit signed)
    int AlternativeVorbisReader;
};

// The decoder state of the converter as the decoder's own record.
template <typename State> State* SoundConverterState(SOUND_CONVERTER* converter) {
    static_assert(sizeof(State) <= SoundConverterStateBytes, "decoder state too large");
    static_assert(alignof(State) <= 16, "decoder state over-aligned");
    return reinterpret_cast<State*>(converter->DecoderState);
}

// ---- The converter's operations ----
int OpenSoundConverter(SOUND_CONVERTER* converter, const DATA_STREAM* stream, int skipFlags,
                       int vorbisSampleWidth, int alternativeVorbisReader);
// Bytes written to the destination; 0 when closed, at the end or for a count of 0.
std::uint32_t ReadSoundConverter(SOUND_CONVERTER* converter, void* destination, std::uint32_t count);
// Positions outside the sound are clamped to its start and end.
int SeekSoundConverter(SOUND_CONVERTER* converter, std::int64_t sample);
// The whole sound from its start into a new MemAlloc block the caller frees
// with MemFree; -1 when the size cannot be held. The converter stays open.
int DecodeSoundConverterToMemory(SOUND_CONVERTER* converter, Win32::WAVEFORMATEX* format, void** buffer,
                                 std::uint64_t* byteCount);
int CloseSoundConverter(SOUND_CONVERTER* converter);
int GetSoundConverterFormat(SOUND_CONVERTER* converter, Win32::WAVEFORMATEX* format);
std::int64_t GetSoundConverterPcmSize(SOUND_CONVERTER* converter);
int IsSoundConverterEnded(SOUND_CONVERTER* converter);
// Sample positions; either pointer may be null. -1 (and -1 written) when the file holds no loop.
int GetSoundConverterLoopArea(SOUND_CONVERTER* converter, std::int64_t* loopStart, std::int64_t* loopEnd);
int SetSoundConverterLoopStartHint(SOUND_CONVERTER* converter, std::int64_t sample);
// Load and unload the platform decoders' system library (library start-up and end).
int StartSoundConverterPlatform();
int StopSoundConverterPlatform();

// ---- WAVE and RF64 (kind 0) ----
int OpenWaveDecoder(SOUND_CONVERTER* converter);
int DecodeWaveBlock(SOUND_CONVERTER* converter);
std::int64_t GetWavePcmSize(SOUND_CONVERTER* converter);
int SeekWaveDecoder(SOUND_CONVERTER* converter, std::int64_t sample);
// Frees the float read buffer (the close of kind 0).
int CloseWaveDecoder(SOUND_CONVERTER* converter);
int GetWaveLoopArea(SOUND_CONVERTER* converter, std::int64_t* loopStart, std::int64_t* loopEnd);
// 1 when the file's data is integer PCM handed out unchanged.
int IsWaveDecoderPcm(SOUND_CONVERTER* converter);

// ---- The platform decoders (kinds 3 to 5), Windows/VaSoundDecodeWin ----
int OpenPlatformDecoder(SOUND_CONVERTER* converter, int skipFlags);
int DecodePlatformBlock(SOUND_CONVERTER* converter);
std::int64_t GetPlatformPcmSize(SOUND_CONVERTER* converter);
int SeekPlatformDecoder(SOUND_CONVERTER* converter, std::int64_t sample);
int ClosePlatformDecoder(SOUND_CONVERTER* converter);

// ---- Stream helpers shared by the decoders ----
// Reads count bytes; the bytes actually read.
std::size_t SoundStreamRead(SOUND_CONVERTER* converter, void* buffer, std::size_t count);
int SoundStreamSeek(SOUND_CONVERTER* converter, std::int64_t offset, int origin);
std::int64_t SoundStreamTell(SOUND_CONVERTER* converter);
// The stream's length (its position is kept), or -1 when it cannot be told.
std::int64_t SoundStreamLength(SOUND_CONVERTER* converter);

// The converter's stream as a WAVE chunk walk reads it, a block at a time (WaveChunkReader).
struct CONVERTER_WALK_STREAM {
    SOUND_CONVERTER* Converter;
    bool Seek(std::int64_t at) {
        return SoundStreamSeek(Converter, at, SeekFromStart) == 0 && SoundStreamTell(Converter) == at;
    }
    int Read(std::uint8_t* buffer, int size) {
        return static_cast<int>(SoundStreamRead(Converter, buffer, static_cast<std::size_t>(size)));
    }
};
using WaveChunkReader = Audio::WaveBlockReader<CONVERTER_WALK_STREAM>;

// A walk over the chunks of a WAVE file in the converter's stream: where it stands and the stream's
// length. The stream is read a block at a time: a file of millions of small chunks costs no stream
// call per chunk.
struct WAVE_CHUNK_WALKER {
    SOUND_CONVERTER* Converter;
    std::int64_t Length; // the stream's length
    std::int64_t At = 0; // where the walk stands
    WaveChunkReader Reader{CONVERTER_WALK_STREAM{Converter}};

    std::int64_t Remaining() const { return At < 0 || At > Length ? 0 : Length - At; }

    // Reads size bytes where the walk stands and moves past them; false at the end of the stream.
    bool Read(unsigned char* out, int size) {
        if (!Reader.ReadAt(At, out, size)) return false;
        At += size;
        return true;
    }

    // Reads one chunk header; false at the end of the stream.
    bool ReadHeader(unsigned char id[4], std::uint32_t* size);

    // Moves over a chunk body to where the next chunk begins (after the pad byte of an odd-sized body,
    // or right after the body where its writer put none; wanted is the chunk the walk looks for);
    // false when the body would leave the stream.
    bool Skip(std::uint64_t size, const char* wanted) {
        if (size > static_cast<std::uint64_t>(Remaining())) return false;
        At = Audio::NextWaveChunkAt(Reader, At + static_cast<std::int64_t>(size), size, Length, wanted);
        return true;
    }

    // Scans for the chunk id; on success the walk stands just after its header and the chunk's 32-bit
    // size is returned, else -1.
    std::int64_t Find(const char* id);
};

// Little-endian fields of a byte block.
inline std::uint16_t ReadLe16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t ReadLe32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t ReadLe64(const unsigned char* p) {
    return static_cast<std::uint64_t>(ReadLe32(p)) | (static_cast<std::uint64_t>(ReadLe32(p + 4)) << 32);
}
inline void StoreLe16(unsigned char* p, std::uint16_t value) {
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
}
inline void StoreLe32(unsigned char* p, std::uint32_t value) {
    StoreLe16(p, static_cast<std::uint16_t>(value));
    StoreLe16(p + 2, static_cast<std::uint16_t>(value >> 16));
}
// The 18 bytes of a "fmt " chunk (fewer read as zero) as a WAVEFORMATEX.
Win32::WAVEFORMATEX WaveFormatFromBytes(const unsigned char* bytes, std::size_t size);
// The bytes of a WAVE data chunk whose size says 0, from the stream's position (after the chunk's
// header) to end: a writer that never came back to fill the size in leaves its sound there, to the
// end of the file. Where whole chunks follow instead, up to the end or 64 in a row (the file's other
// chunks after a data chunk that is empty), 0. The stream's position is kept.
std::int64_t WaveDataToEndBytes(SOUND_CONVERTER* converter, std::int64_t end);

} // namespace VaVor
