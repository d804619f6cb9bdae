// Test support for the sound converter: WAVE files built byte by byte, a
// converter opened over a block of memory, and little-endian sample helpers.
#pragma once

#include "VaFile.h"
#include "VaMemory.h"
#include "VaSoundDecode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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

// 16-bit PCM in the extensible format, its channels at the speaker positions of the mask.
inline Bytes ExtensibleWave(int channels, int rate, std::uint32_t mask, const Bytes& data) {
    Bytes format = FormatBody(0xFFFE, channels, rate, channels * 2, 16, false);
    Put16(format, 22); // extra size
    Put16(format, 16); // valid bits
    Put32(format, mask);
    // The PCM sub-format, 00000001-0000-0010-8000-00AA00389B71.
    for (const unsigned char byte :
         {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
        format.push_back(byte);
    Bytes chunks;
    PutChunk(chunks, "fmt ", format);
    PutChunk(chunks, "data", data);
    return RiffWave(chunks);
}

inline std::int16_t Sample16(const unsigned char* p, std::size_t index) {
    return static_cast<std::int16_t>(p[index * 2] | (p[index * 2 + 1] << 8));
}

// A converter over a block of memory; the block and the memory stream live
// as long as this object.
class MemoryConverter {
public:
    explicit MemoryConverter(Bytes file, int skipFlags = 0, int vorbisWidth = 2, int alternative = 0)
        : file_(std::move(file)) {
        VaVor::FillAccessTables();
        memory_ = VaVor::CreateMemoryStream(file_.data(), static_cast<std::uint32_t>(file_.size()));
        stream_.Table = *VaVor::GetMemoryAccessTable();
        stream_.Data = memory_;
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
    Bytes file_;
    VaVor::MEMORY_STREAM* memory_ = nullptr;
    VaVor::DATA_STREAM stream_{};
    std::unique_ptr<VaVor::SOUND_CONVERTER> converter_;
    bool opened_ = false;
};

} // namespace VaVorTest
