// Test support for the sound converter: WAVE files built byte by byte, a
// converter opened over a block of memory, and little-endian sample helpers.
#pragma once

#include "VaFile.h"
#include "VaMemory.h"
#include "VaSoundDecode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace VaVorTest {

using Bytes = std::vector<unsigned char>;

inline void Put16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}
inline void Put32(Bytes& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
inline void Put64(Bytes& out, std::uint64_t v) {
    Put32(out, static_cast<std::uint32_t>(v));
    Put32(out, static_cast<std::uint32_t>(v >> 32));
}
inline void PutText(Bytes& out, const char* text) {
    for (; *text != '\0'; ++text) out.push_back(static_cast<unsigned char>(*text));
}

// One chunk: id, 32-bit size (the body's unless given), body, pad byte for odd sizes.
inline void PutChunk(Bytes& out, const char* id, const Bytes& body, std::int64_t claimedSize = -1) {
    PutText(out, id);
    Put32(out, claimedSize >= 0 ? static_cast<std::uint32_t>(claimedSize)
                                : static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() & 1) out.push_back(0);
}

// One chunk as PutChunk writes it, but without the pad byte after an odd-sized body, as some writers
// leave it out.
inline void PutUnpaddedChunk(Bytes& out, const char* id, const Bytes& body, std::int64_t claimedSize = -1) {
    PutChunk(out, id, body, claimedSize);
    if (body.size() & 1) out.pop_back();
}

// A "fmt " body of 16 bytes, or 18 with the extra size.
inline Bytes FormatBody(int tag, int channels, int rate, int blockAlign, int bits,
                        bool withExtraSize = true) {
    Bytes body;
    Put16(body, tag);
    Put16(body, channels);
    Put32(body, rate);
    Put32(body, rate * blockAlign);
    Put16(body, blockAlign);
    Put16(body, bits);
    if (withExtraSize) Put16(body, 0);
    return body;
}

// A "smpl" body with one loop.
inline Bytes SamplerBody(std::uint32_t loopStart, std::uint32_t loopEnd) {
    Bytes body;
    for (int i = 0; i < 7; ++i) Put32(body, 0);
    Put32(body, 1); // loops
    Put32(body, 0); // sampler data
    Put32(body, 0); // cue id
    Put32(body, 0); // type
    Put32(body, loopStart);
    Put32(body, loopEnd);
    Put32(body, 0);
    Put32(body, 0);
    return body;
}

// RIFF/WAVE around the chunks.
inline Bytes RiffWave(const Bytes& chunks) {
    Bytes out;
    PutText(out, "RIFF");
    Put32(out, static_cast<std::uint32_t>(chunks.size() + 4));
    PutText(out, "WAVE");
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
}

inline Bytes SimpleWave(int tag, int channels, int rate, int blockAlign, int bits, const Bytes& data) {
    Bytes chunks;
    PutChunk(chunks, "fmt ", FormatBody(tag, channels, rate, blockAlign, bits));
    PutChunk(chunks, "data", data);
    return RiffWave(chunks);
}

// The header of a WAVE file of PCM or float samples, written field by field: a plain "fmt " chunk of
// 18 bytes (the tag and its bits per sample), or an extensible one of 40 (tag 0xFFFE, the bits as the
// container's, the valid bits, the channel mask and the sub-format of the tag).
struct WaveHeader {
    bool Extensible;
    int Tag; // 1 PCM, 3 float
    int Channels, Rate, BlockAlign, Bits;
    int ValidBits = 0;
    std::uint32_t Mask = 0;
};

inline Bytes HeaderWave(const WaveHeader& header, const Bytes& data) {
    Bytes format = FormatBody(header.Extensible ? 0xFFFE : header.Tag, header.Channels, header.Rate,
                              header.BlockAlign, header.Bits, !header.Extensible);
    if (header.Extensible) {
        Put16(format, 22); // extra size
        Put16(format, header.ValidBits);
        Put32(format, header.Mask);
        // The sub-format xxxxxxxx-0000-0010-8000-00AA00389B71 of the tag.
        Put32(format, header.Tag);
        for (const unsigned char byte :
             {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
            format.push_back(byte);
    }
    Bytes chunks;
    PutChunk(chunks, "fmt ", format);
    PutChunk(chunks, "data", data);
    return RiffWave(chunks);
}

// 16-bit PCM in the extensible format, its channels at the speaker positions of the mask.
inline Bytes ExtensibleWave(int channels, int rate, std::uint32_t mask, const Bytes& data) {
    return HeaderWave({true, 1, channels, rate, channels * 2, 16, 16, mask}, data);
}

// Samples of fewer bits than their containers, which WAVE files hold left-justified, in an extensible
// header (as its valid bits) or a plain one (as its bits per sample), with the channels and mask (0:
// the wave order's) each file of the pair is made of.
struct ContainerPair {
    const char* Name;
    bool Extensible, Float;
    int Container, Bits;
    int Channels;
    std::uint32_t Mask;
};
inline constexpr ContainerPair ContainerPairs[] = {
    {"24 valid bits in 32", true, false, 32, 24, 6, 0x3F},
    {"20 valid bits in 24", true, false, 24, 20, 6, 0x60F},
    {"12 valid bits in 16", true, false, 16, 12, 4, 0x33},
    {"8 valid bits in 16", true, false, 16, 8, 3, 0x103},
    {"float of 24 valid bits in 32", true, true, 32, 24, 6, 0x3F},
    {"plain 24 bits in 32", false, false, 32, 24, 2, 0},
    {"plain 20 bits in 24", false, false, 24, 20, 6, 0},
    {"plain 12 bits in 16", false, false, 16, 12, 6, 0},
    {"plain 8 bits in 16", false, false, 16, 8, 1, 0},
    {"plain float of 24 bits in 32", false, true, 32, 24, 2, 0},
};

// A WAVE file of the pair: channel c a tone of tones[c] Hz at the level (of full scale) for the frames,
// each integer sample rounded to the pair's bits and set at the top of its container.
inline Bytes ContainerPairWave(const ContainerPair& pair, const std::vector<double>& tones, double level,
                               int rate, int frames) {
    const int bytes = pair.Container / 8;
    Bytes data;
    data.reserve(static_cast<std::size_t>(frames) * pair.Channels * bytes);
    const double top = std::ldexp(1.0, pair.Bits - 1) - 1;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < pair.Channels; ++c) {
            const double value = level * std::sin(2 * M_PI * tones[c] * i / rate);
            if (pair.Float) {
                float sample = static_cast<float>(value);
                std::uint32_t word;
                std::memcpy(&word, &sample, 4);
                Put32(data, word);
                continue;
            }
            const std::uint64_t word = static_cast<std::uint64_t>(std::llround(value * top))
                                       << (pair.Container - pair.Bits);
            for (int b = 0; b < bytes; ++b) data.push_back(static_cast<unsigned char>(word >> (8 * b)));
        }
    return HeaderWave({pair.Extensible, pair.Float ? 3 : 1, pair.Channels, rate, pair.Channels * bytes,
                       pair.Extensible ? pair.Container : pair.Bits, pair.Bits, pair.Mask},
                      data);
}

// `count` chunks of 3, 0, 1, 2, 3, … bytes (the odd ones with their pad byte, or without it where not
// padded).
inline Bytes FillerChunks(int count, bool padded = true) {
    Bytes chunks;
    for (int i = 0; i < count; ++i) {
        const Bytes body(static_cast<std::size_t>((i + 3) % 4), 0);
        padded ? PutChunk(chunks, "JUNK", body) : PutUnpaddedChunk(chunks, "JUNK", body);
    }
    return chunks;
}

// Wave64's GUID of a chunk named by four letters ("fmt ", "data", "wave" or another; not "riff").
inline void PutWave64Guid(Bytes& out, const char* name) {
    PutText(out, name);
    for (const unsigned char byte : {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A})
        out.push_back(byte);
}

// One Wave64 chunk: its GUID, its 64-bit size (of the body and the 24-byte header), the body, and zeros to
// the next multiple of 8 bytes.
inline void PutWave64Chunk(Bytes& out, const char* name, const Bytes& body) {
    PutWave64Guid(out, name);
    Put64(out, 24 + body.size());
    out.insert(out.end(), body.begin(), body.end());
    out.resize(out.size() + (8 - body.size() % 8) % 8, 0);
}

// What a "ds64" chunk holds after its RIFF size, data size and sample count: the table's length (0), or
// nothing (a chunk of 24 bytes), or more than its fields.
inline const Bytes Ds64TableLength = {0, 0, 0, 0};

// "ds64" chunks longer than their fields, by what follows the three sizes. A walk that goes on after the
// fields reads the first as a "fmt " chunk of mono 16-bit PCM at 8,000 Hz (DecoyFormat).
struct LongDs64 {
    const char* Name;
    Bytes Tail;
};
inline Bytes DecoyFormat() {
    Bytes chunk;
    PutText(chunk, "fmt ");
    Put32(chunk, 16);
    const Bytes body = FormatBody(1, 1, 8000, 2, 16, false);
    chunk.insert(chunk.end(), body.begin(), body.end());
    return chunk;
}
inline std::vector<LongDs64> LongDs64s() {
    // 52 bytes: the table's length 0, then 24 bytes that read as a "fmt " chunk.
    Bytes decoy = Ds64TableLength;
    const Bytes format = DecoyFormat();
    decoy.insert(decoy.end(), format.begin(), format.end());
    // 40 bytes: a table of one entry, a "LIST" chunk of 5 GiB (its id and its 64-bit size).
    Bytes table;
    Put32(table, 1);
    PutText(table, "LIST");
    Put64(table, std::uint64_t{5} << 30);
    // 29 bytes and the pad byte: the table's length 0 and one byte more.
    Bytes odd = Ds64TableLength;
    odd.push_back(0x5A);
    return {{"a ds64 chunk of 52 bytes holding a format chunk", decoy},
            {"a ds64 chunk of 40 bytes, a table of one entry", table},
            {"a ds64 chunk of 29 bytes", odd}};
}

// A WAVE file of a "fmt " and a "data" chunk (as HeaderWave writes it) laid out again: in the form given
// ("RIFF", "RF64", "BW64" or "Wave64"; RF64 and BW64 with a "ds64" chunk first that holds the data's
// size and then ds64Tail, the data chunk's own size field left at 0xFFFFFFFF), its format chunk after
// `fillers` chunks (FillerChunks, the odd-sized ones without their pad byte unless fillersPadded; in
// Wave64, which has no empty chunks, of 1, 2, 3, 4, 1, … bytes), or after the data chunk.
inline Bytes WaveLaidOut(const Bytes& wave, const char* form, int fillers, bool dataFirst = false,
                         const Bytes& ds64Tail = Ds64TableLength, bool fillersPadded = true) {
    Bytes format, data;
    for (std::size_t at = 12; at + 8 <= wave.size();) {
        const std::uint32_t size = static_cast<std::uint32_t>(wave[at + 4] | wave[at + 5] << 8 |
                                                              wave[at + 6] << 16 | wave[at + 7] << 24);
        const Bytes body(wave.begin() + static_cast<long>(at) + 8,
                         wave.begin() + static_cast<long>(at + 8 + size));
        if (std::memcmp(&wave[at], "fmt ", 4) == 0) format = body;
        if (std::memcmp(&wave[at], "data", 4) == 0) data = body;
        at += 8 + size + (size & 1);
    }
    const std::string name = form;
    Bytes chunks, out;
    if (name == "Wave64") {
        for (int i = 0; i < fillers; ++i)
            PutWave64Chunk(chunks, "junk", Bytes(static_cast<std::size_t>(i % 4 + 1), 0));
        if (dataFirst) PutWave64Chunk(chunks, "data", data);
        PutWave64Chunk(chunks, "fmt ", format);
        if (!dataFirst) PutWave64Chunk(chunks, "data", data);
        PutText(out, "riff");
        for (const unsigned char byte :
             {0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00})
            out.push_back(byte);
        Put64(out, 40 + chunks.size());
        PutWave64Guid(out, "wave");
        out.insert(out.end(), chunks.begin(), chunks.end());
        return out;
    }
    const bool riff = name == "RIFF";
    if (!riff) {
        Bytes sizes;
        Put64(sizes, 0);           // RIFF size
        Put64(sizes, data.size()); // data size
        Put64(sizes, 0);           // sample count
        sizes.insert(sizes.end(), ds64Tail.begin(), ds64Tail.end());
        PutChunk(chunks, "ds64", sizes);
    }
    const Bytes filling = FillerChunks(fillers, fillersPadded);
    chunks.insert(chunks.end(), filling.begin(), filling.end());
    const auto putData = [&] {
        PutChunk(chunks, "data", data, riff ? std::int64_t{-1} : std::int64_t{0xFFFFFFFF});
    };
    if (dataFirst) putData();
    PutChunk(chunks, "fmt ", format);
    if (!dataFirst) putData();
    PutText(out, form);
    Put32(out, riff ? static_cast<std::uint32_t>(chunks.size() + 4) : 0xFFFFFFFF);
    PutText(out, "WAVE");
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
}

// Headers whose samples no container holds (their data 0.1 s of a tone at 44,100 Hz as 16-bit samples).
struct RefusedContainer {
    const char* Name;
    WaveHeader Header;
};
inline constexpr RefusedContainer RefusedContainers[] = {
    {"plain bits above the container", {false, 1, 2, 44100, 4, 24}},
    {"plain containers of a byte and a half", {false, 1, 2, 44100, 3, 12}},
    {"valid bits above the container", {true, 1, 6, 44100, 12, 16, 24, 0x3F}},
    {"a block align that is not the channels' containers", {true, 1, 6, 44100, 18, 32, 24, 0x3F}},
    {"floats of 3-byte containers", {true, 3, 6, 44100, 18, 24, 24, 0x3F}},
};

inline Bytes RefusedContainerWave(const RefusedContainer& refused) {
    Bytes data;
    for (int i = 0; i < 4410; ++i)
        Put16(data,
              static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(8000 * std::sin(i / 7.0)))));
    return HeaderWave(refused.Header, data);
}

// Plain PCM headers that the sound converter hands on unchanged, and whether the player plays them: its
// output (XAudio2 voices) takes 8, 16, 24 or 32 bits a sample, one to eight channels and 1,000 to
// 200,000 Hz, and its sound load a format with a byte rate.
struct OutputHeader {
    const char* Name;
    int Channels;
    std::uint32_t Rate;
    int Bits; // the containers' (block align / channels x 8)
    bool ByteRate;
    const char* Refused; // null when played, else the word a refusal names what it refuses by
};
inline constexpr OutputHeader OutputHeaders[] = {
    {"8-bit mono", 1, 44100, 8, true, nullptr},
    {"24-bit stereo", 2, 44100, 24, true, nullptr},
    {"32-bit stereo", 2, 44100, 32, true, nullptr},
    {"40 bits in 5-byte containers", 2, 44100, 40, true, "samples"},
    {"48 bits in 6-byte containers", 1, 44100, 48, true, "samples"},
    {"64 bits in 8-byte containers", 2, 44100, 64, true, "samples"},
    {"8 channels", 8, 44100, 16, true, nullptr},
    {"9 channels", 9, 44100, 16, true, "channels"},
    {"1,000 Hz", 1, 1000, 16, true, nullptr},
    {"999 Hz", 1, 999, 16, true, "rate"},
    {"200,000 Hz", 2, 200000, 16, true, nullptr},
    {"200,001 Hz", 2, 200001, 16, true, "rate"},
    {"no byte rate", 2, 44100, 16, false, "bytes per second"},
};

// A WAVE file of the header holding 100 frames.
inline Bytes OutputHeaderWave(const OutputHeader& header) {
    const int blockAlign = header.Channels * header.Bits / 8;
    Bytes format = FormatBody(1, header.Channels, static_cast<int>(header.Rate), blockAlign, header.Bits);
    if (!header.ByteRate) std::fill_n(format.begin() + 8, 4, 0);
    Bytes data;
    for (int i = 0; i < 100 * blockAlign; ++i) data.push_back(static_cast<unsigned char>(i * 7));
    Bytes chunks;
    PutChunk(chunks, "fmt ", format);
    PutChunk(chunks, "data", data);
    return RiffWave(chunks);
}

// Decoded PCM of the bits (8 unsigned, 16, 24 or 32 signed) as samples of full scale 1; empty for
// other bits.
inline std::vector<double> PcmSamples(const Bytes& pcm, int bits) {
    std::vector<double> samples;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return samples;
    const std::size_t bytes = static_cast<std::size_t>(bits) / 8;
    for (std::size_t at = 0; at + bytes <= pcm.size(); at += bytes) {
        if (bytes == 1) {
            samples.push_back((pcm[at] - 128) / 128.0);
            continue;
        }
        std::uint32_t word = 0;
        for (std::size_t b = 0; b < bytes; ++b)
            word |= static_cast<std::uint32_t>(pcm[at + b]) << (8 * b + 32 - bits);
        samples.push_back(static_cast<std::int32_t>(word) / 2147483648.0);
    }
    return samples;
}

inline std::int16_t Sample16(const unsigned char* p, std::size_t index) {
    return static_cast<std::int16_t>(p[index * 2] | (p[index * 2 + 1] << 8));
}

// A converter over a block of memory; the block and the memory stream live
// as long as this object, which counts the reads and seeks made of the stream. A seek to
// refusedSeekTo (from the start) fails, where it is given.
class MemoryConverter {
public:
    explicit MemoryConverter(Bytes file, int skipFlags = 0, int vorbisWidth = 2, int alternative = 0,
                             std::int64_t refusedSeekTo = -1)
        : file_(std::move(file)), refusedSeekTo_(refusedSeekTo) {
        VaVor::FillAccessTables();
        memory_ = VaVor::CreateMemoryStream(file_.data(), static_cast<std::uint32_t>(file_.size()));
        memoryTable_ = *VaVor::GetMemoryAccessTable();
        stream_.Table = {[](void* data) { return Of(data)->memoryTable_.Tell(Of(data)->memory_); },
                         [](void* data, std::int64_t offset, int origin) {
                             ++Of(data)->streamCalls_;
                             if (origin == VaVor::SeekFromStart && offset == Of(data)->refusedSeekTo_)
                                 return -1;
                             return Of(data)->memoryTable_.Seek(Of(data)->memory_, offset, origin);
                         },
                         [](void* buffer, std::size_t itemSize, std::size_t count, void* data) {
                             ++Of(data)->streamCalls_;
                             return Of(data)->memoryTable_.Read(buffer, itemSize, count, Of(data)->memory_);
                         },
                         [](void* data) { return Of(data)->memoryTable_.Eof(Of(data)->memory_); },
                         [](void* data) { return Of(data)->memoryTable_.IdleCheck(Of(data)->memory_); },
                         [](void*) { return 0; }};
        stream_.Data = this;
        converter_ = std::make_unique<VaVor::SOUND_CONVERTER>();
        std::memset(converter_.get(), 0, sizeof *converter_);
        opened_ =
            VaVor::OpenSoundConverter(converter_.get(), &stream_, skipFlags, vorbisWidth, alternative) == 0;
    }
    ~MemoryConverter() {
        if (opened_) VaVor::CloseSoundConverter(converter_.get());
        VaVor::MemoryStreamClose(memory_);
    }
    MemoryConverter(const MemoryConverter&) = delete;
    MemoryConverter& operator=(const MemoryConverter&) = delete;

    bool Opened() const { return opened_; }
    VaVor::SOUND_CONVERTER* operator->() { return converter_.get(); }
    VaVor::SOUND_CONVERTER* get() { return converter_.get(); }
    // The reads and seeks made of the stream so far.
    int StreamCalls() const { return streamCalls_; }

    // Reads in steps of the given size until the end.
    Bytes ReadAll(std::uint32_t step = 1000) {
        Bytes out;
        Bytes block(step);
        for (;;) {
            const std::uint32_t got = VaVor::ReadSoundConverter(converter_.get(), block.data(), step);
            out.insert(out.end(), block.begin(), block.begin() + got);
            if (got < step) return out;
        }
    }
    Bytes Read(std::uint32_t count) {
        Bytes out(count);
        out.resize(VaVor::ReadSoundConverter(converter_.get(), out.data(), count));
        return out;
    }
    // The whole sound decoded into memory (empty when refused).
    Bytes DecodeAll(Win32::WAVEFORMATEX* format = nullptr) {
        void* buffer = nullptr;
        std::uint64_t size = 0;
        Win32::WAVEFORMATEX f{};
        if (VaVor::DecodeSoundConverterToMemory(converter_.get(), &f, &buffer, &size) != 0) return {};
        Bytes out(static_cast<unsigned char*>(buffer), static_cast<unsigned char*>(buffer) + size);
        VaVor::MemFree(buffer);
        if (format != nullptr) *format = f;
        return out;
    }

private:
    static MemoryConverter* Of(void* data) { return static_cast<MemoryConverter*>(data); }

    Bytes file_;
    VaVor::MEMORY_STREAM* memory_ = nullptr;
    VaVor::STREAM_ACCESS_TABLE memoryTable_{};
    VaVor::DATA_STREAM stream_{};
    std::unique_ptr<VaVor::SOUND_CONVERTER> converter_;
    bool opened_ = false;
    int streamCalls_ = 0;
    std::int64_t refusedSeekTo_;
};

} // namespace VaVorTest
