// The raw fill's rows: a repeating 4-byte pattern written by stores alone (the image is never read),
// in a plain form and SSE2 and AVX2 forms, the one the blits use chosen by CurrentSpanIsa.
#include "VaSoftImageKernel.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace VaVor::MemImgKernel {

namespace {

// Rows of any length by 8-byte stores, then the last 4, 2 and 1 bytes. Every store starts at an
// offset into the row, so it takes the pattern's bytes from that offset on.
void FillRowsPlain(std::uint8_t* dest, std::ptrdiff_t pitch, std::size_t bytes, int rows,
                   std::uint32_t pattern) {
    std::uint8_t twice[8];
    std::memcpy(twice, &pattern, 4);
    std::memcpy(twice + 4, &pattern, 4);
    for (int y = 0; y < rows; ++y) {
        std::uint8_t* row = dest + y * pitch;
        std::size_t at = 0;
        for (; at + 8 <= bytes; at += 8) std::memcpy(row + at, twice, 8);
        if (bytes & 4) {
            std::memcpy(row + at, twice + at % 4, 4);
            at += 4;
        }
        if (bytes & 2) {
            std::memcpy(row + at, twice + at % 4, 2);
            at += 2;
        }
        if (bytes & 1) std::memcpy(row + at, twice + at % 4, 1);
    }
}

#if defined(__x86_64__) || defined(__i386__)

// The pattern as it lies from `offset` bytes into a row: its bytes turned by offset % 4.
std::uint32_t PatternAt(std::uint32_t pattern, std::size_t offset) {
    const unsigned shift = static_cast<unsigned>(offset % 4) * 8;
    return shift == 0 ? pattern : (pattern >> shift) | (pattern << (32 - shift));
}

// The first offset into a row at which a store of Size bytes is aligned, past the row's start: the
// unaligned store at the start covers the bytes before it.
template <std::size_t Size> std::size_t FirstAligned(const std::uint8_t* row) {
    return Size - (reinterpret_cast<std::uintptr_t>(row) & (Size - 1));
}

// Rows of 16 bytes and more: an unaligned store at each end, aligned ones between, four a step.
// Rows under 16 bytes take the plain form.
void FillRowsSse2(std::uint8_t* dest, std::ptrdiff_t pitch, std::size_t bytes, int rows,
                  std::uint32_t pattern) {
    if (bytes < 16) {
        FillRowsPlain(dest, pitch, bytes, rows, pattern);
        return;
    }
    const __m128i head = _mm_set1_epi32(static_cast<int>(pattern));
    const __m128i tail = _mm_set1_epi32(static_cast<int>(PatternAt(pattern, bytes - 16)));
    for (int y = 0; y < rows; ++y) {
        std::uint8_t* row = dest + y * pitch;
        std::size_t at = FirstAligned<16>(row);
        const __m128i body = _mm_set1_epi32(static_cast<int>(PatternAt(pattern, at)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row), head);
        for (; at + 64 <= bytes; at += 64) {
            _mm_store_si128(reinterpret_cast<__m128i*>(row + at), body);
            _mm_store_si128(reinterpret_cast<__m128i*>(row + at + 16), body);
            _mm_store_si128(reinterpret_cast<__m128i*>(row + at + 32), body);
            _mm_store_si128(reinterpret_cast<__m128i*>(row + at + 48), body);
        }
        for (; at + 16 <= bytes; at += 16) _mm_store_si128(reinterpret_cast<__m128i*>(row + at), body);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + bytes - 16), tail);
    }
}

// The same with 32-byte stores; rows under 32 bytes take the SSE2 form. Four stores a step (two
// cache lines) measured fastest on a screen wipe; streaming stores past the cache measured at half
// the speed, as a screen fits in the caches.
__attribute__((target("avx2"))) void FillRowsAvx2(std::uint8_t* dest, std::ptrdiff_t pitch, std::size_t bytes,
                                                  int rows, std::uint32_t pattern) {
    if (bytes < 32) {
        FillRowsSse2(dest, pitch, bytes, rows, pattern);
        return;
    }
    const __m256i head = _mm256_set1_epi32(static_cast<int>(pattern));
    const __m256i tail = _mm256_set1_epi32(static_cast<int>(PatternAt(pattern, bytes - 32)));
    for (int y = 0; y < rows; ++y) {
        std::uint8_t* row = dest + y * pitch;
        std::size_t at = FirstAligned<32>(row);
        const __m256i body = _mm256_set1_epi32(static_cast<int>(PatternAt(pattern, at)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row), head);
        for (; at + 128 <= bytes; at += 128) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(row + at), body);
            _mm256_store_si256(reinterpret_cast<__m256i*>(row + at + 32), body);
            _mm256_store_si256(reinterpret_cast<__m256i*>(row + at + 64), body);
            _mm256_store_si256(reinterpret_cast<__m256i*>(row + at + 96), body);
        }
        for (; at + 32 <= bytes; at += 32) _mm256_store_si256(reinterpret_cast<__m256i*>(row + at), body);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + bytes - 32), tail);
    }
}

#endif

} // namespace

void FillRows(std::uint8_t* dest, std::ptrdiff_t pitch, std::size_t bytes, int rows, std::uint32_t pattern) {
    if (bytes == 0 || rows <= 0) return;
    // Rows that follow one another without a gap (a whole screen) are one run.
    if (pitch >= 0 && static_cast<std::size_t>(pitch) == bytes) {
        bytes *= static_cast<std::size_t>(rows);
        rows = 1;
    }
    switch (CurrentSpanIsa()) {
#if defined(__x86_64__) || defined(__i386__)
    case SpanIsa::Avx2:
        FillRowsAvx2(dest, pitch, bytes, rows, pattern);
        return;
    case SpanIsa::Sse2:
        FillRowsSse2(dest, pitch, bytes, rows, pattern);
        return;
#endif
    default:
        FillRowsPlain(dest, pitch, bytes, rows, pattern);
        return;
    }
}

} // namespace VaVor::MemImgKernel
