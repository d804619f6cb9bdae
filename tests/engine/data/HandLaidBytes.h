#pragma once

// Files and save data laid out by hand, field by field, without the engine's writers: a
// little-endian field writer, and the header sum and scrambling of data files worked from their
// rules (the runtime library's generator, seeded with one header byte a pass).

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace HandLaid {

// Little-endian field writer.
struct Bytes {
    std::vector<std::uint8_t> Data;

    void U8(int value) { Data.push_back(static_cast<std::uint8_t>(value)); }
    void I16(int value) {
        U8(value & 0xFF);
        U8((value >> 8) & 0xFF);
    }
    void I32(std::int64_t value) {
        for (int shift = 0; shift < 32; shift += 8) U8(static_cast<int>((value >> shift) & 0xFF));
    }
    void Raw(const std::string& bytes) { Data.insert(Data.end(), bytes.begin(), bytes.end()); }
    // A text with an int16 length counting its terminating zero.
    void Str16(const std::string& text) {
        I16(static_cast<int>(text.size()) + 1);
        Raw(text);
        U8(0);
    }
    // The same with an int32 length.
    void Str32(const std::string& text) {
        I32(static_cast<std::int64_t>(text.size()) + 1);
        Raw(text);
        U8(0);
    }
    void Ints(std::initializer_list<std::int64_t> values) {
        for (std::int64_t value : values) I32(value);
    }
    void Append(const Bytes& other) { Data.insert(Data.end(), other.Data.begin(), other.Data.end()); }
};

// The sum of the bytes from start to the end, modulo 256.
inline std::uint8_t Sum(const std::vector<std::uint8_t>& bytes, std::size_t start) {
    unsigned sum = 0;
    for (std::size_t i = start; i < bytes.size(); ++i) sum += bytes[i];
    return static_cast<std::uint8_t>(sum);
}

// Three passes from start to the end, over every byte, every second and every fifth: each pass
// seeds the generator (state := state * 214013 + 2531011, value (state >> 16) & 0x7FFF) with its
// seed and XORs each byte it touches with the next value shifted right by 12.
inline void Scramble(std::vector<std::uint8_t>& bytes, std::size_t start, const std::uint8_t (&seeds)[3]) {
    const std::size_t steps[3] = {1, 2, 5};
    for (int pass = 0; pass < 3; ++pass) {
        std::uint32_t state = seeds[pass];
        for (std::size_t i = start; i < bytes.size(); i += steps[pass]) {
            state = state * 214013u + 2531011u;
            bytes[i] ^= static_cast<std::uint8_t>(((state >> 16) & 0x7FFF) >> 12);
        }
    }
}

// A data-file header of size bytes (10 or 20): the seeds at bytes 0, 3 and 9, 0xEE in the bytes
// a form does not set.
inline Bytes Header(std::size_t size, const std::uint8_t (&seeds)[3]) {
    Bytes out;
    out.Data.assign(size, 0xEE);
    out.Data[0] = seeds[0];
    out.Data[3] = seeds[1];
    out.Data[9] = seeds[2];
    return out;
}

// Ends a file whose body starts at start: its sum in byte 2 when a seed is non-zero, then the
// body scrambled when asked.
inline void Seal(Bytes& out, std::size_t start, const std::uint8_t (&seeds)[3], bool scrambled) {
    if (seeds[0] != 0 || seeds[1] != 0 || seeds[2] != 0) out.Data[2] = Sum(out.Data, start);
    if (scrambled) Scramble(out.Data, start, seeds);
}

} // namespace HandLaid
