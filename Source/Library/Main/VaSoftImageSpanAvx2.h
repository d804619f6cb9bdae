// The AVX2 forms of the spans and texel runs: eight pixels a step. Each
// VaSoftImageSpanAvx2<source kind>.cpp includes this once and compiles the spans
// of one source kind, each VaSoftImageSpanAvx2<source kind>Runs.cpp its texel
// runs, so that they build side by side. No include guard.
#include "VaSoftImageKernel.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// Every function of the file, the inlined helpers included, is compiled for AVX2.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace VaVor::MemImgKernel {

namespace {

constexpr int Batch = 8;

// Every lane of a comparison result clear, or every lane set.
template <class M> ZDE_INLINE bool AllZero(M m) {
    static_assert(sizeof(M) % 32 == 0);
    __m256i bits = _mm256_setzero_si256();
    for (std::size_t i = 0; i < sizeof(M); i += 32) {
        __m256i v;
        std::memcpy(&v, reinterpret_cast<const char*>(&m) + i, 32);
        bits = _mm256_or_si256(bits, v);
    }
    return _mm256_testz_si256(bits, bits) != 0;
}

template <class M> ZDE_INLINE bool AllSet(M m) {
    static_assert(sizeof(M) % 32 == 0);
    __m256i bits = _mm256_set1_epi32(-1);
    for (std::size_t i = 0; i < sizeof(M); i += 32) {
        __m256i v;
        std::memcpy(&v, reinterpret_cast<const char*>(&m) + i, 32);
        bits = _mm256_and_si256(bits, v);
    }
    return _mm256_testc_si256(bits, _mm256_set1_epi32(-1)) != 0;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#include "VaSoftImageSpanVectors.h"
#pragma GCC diagnostic pop

template <class V> ZDE_INLINE __m256i Raw(V v) {
    static_assert(sizeof(V) == 32);
    return reinterpret_cast<__m256i>(v);
}

ZDE_INLINE ByteLanes WidenBytes(PixelsV p) {
    const __m128i lo = _mm256_castsi256_si128(Raw(p));
    const __m128i hi = _mm256_extracti128_si256(Raw(p), 1);
    return ByteLanes{{(IntV)_mm256_cvtepu8_epi32(lo), (IntV)_mm256_cvtepu8_epi32(_mm_srli_si128(lo, 8)),
                      (IntV)_mm256_cvtepu8_epi32(hi), (IntV)_mm256_cvtepu8_epi32(_mm_srli_si128(hi, 8))}};
}

ZDE_INLINE PixelsV NarrowBytes(ByteLanes v) {
    // The packs work within 128-bit halves: pixels come out as 0, 2, 4, 6, 1, 3, 5, 7.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(Raw(v.Q[0]), Raw(v.Q[1])),
                                              _mm256_packs_epi32(Raw(v.Q[2]), Raw(v.Q[3])));
    return reinterpret_cast<PixelsV>(
        _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}

ZDE_INLINE ByteLanes Spread(IntV v) {
    const __m256i r = Raw(v);
    return ByteLanes{{(IntV)_mm256_permutevar8x32_epi32(r, _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1)),
                      (IntV)_mm256_permutevar8x32_epi32(r, _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3)),
                      (IntV)_mm256_permutevar8x32_epi32(r, _mm256_setr_epi32(4, 4, 4, 4, 5, 5, 5, 5)),
                      (IntV)_mm256_permutevar8x32_epi32(r, _mm256_setr_epi32(6, 6, 6, 6, 7, 7, 7, 7))}};
}

ZDE_INLINE U16V MulHiU(U16V a, U16V b) {
    return (U16V)_mm256_mulhi_epu16(Raw(a), Raw(b));
}

// Byte 3 of each pixel in both its 16-bit lanes.
ZDE_INLINE U16V AlphaLanes(PixelsV p) {
    const __m256i a = _mm256_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1, 3, -1, 3,
                                       -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1);
    return (U16V)_mm256_shuffle_epi8(Raw(p), a);
}

// Alpha bytes (byte 3) of all units 0, or all 255.
ZDE_INLINE bool AlphaAllZero(PixelsV units) {
    return _mm256_testz_si256(Raw(units), _mm256_set1_epi32(static_cast<int>(0xFF000000u))) != 0;
}

ZDE_INLINE bool AlphaAllFull(PixelsV units) {
    return _mm256_testc_si256(Raw(units), _mm256_set1_epi32(static_cast<int>(0xFF000000u))) != 0;
}

// Unused here: with a byte select the forms take it in place of the maxima.
[[maybe_unused]] ZDE_INLINE PixelsV MaxU8(PixelsV a, PixelsV b) {
    return (PixelsV)_mm256_max_epu8(Raw(a), Raw(b));
}

// b's bytes where the bytes of mask are set (0xFF), a's where they are 0.
constexpr bool HasSelectBytes = true;
ZDE_INLINE PixelsV SelectBytes(PixelsV mask, PixelsV a, PixelsV b) {
    return (PixelsV)_mm256_blendv_epi8(Raw(a), Raw(b), Raw(mask));
}
ZDE_INLINE I16V MulHiS(I16V a, I16V b) {
    return (I16V)_mm256_mulhi_epi16(Raw(a), Raw(b));
}

ZDE_INLINE PixelsV AddsU8(PixelsV a, PixelsV b) {
    return (PixelsV)_mm256_adds_epu8(Raw(a), Raw(b));
}

ZDE_INLINE PixelsV SubsU8(PixelsV a, PixelsV b) {
    return (PixelsV)_mm256_subs_epu8(Raw(a), Raw(b));
}

// The unsigned pack works within 128-bit halves; the permute puts them in order.
ZDE_INLINE U16V PackLow16(PixelsV lo, PixelsV hi) {
    const __m256i mask = _mm256_set1_epi32(0xFFFF);
    const __m256i packed =
        _mm256_packus_epi32(_mm256_and_si256(Raw(lo), mask), _mm256_and_si256(Raw(hi), mask));
    return (U16V)_mm256_permute4x64_epi64(packed, 0xD8);
}

ZDE_INLINE U16V LoadIndices16(const std::uint8_t* p) {
    return (U16V)_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

ZDE_INLINE PixelsV LoadIndices(const std::uint8_t* p) {
    return reinterpret_cast<PixelsV>(
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// Eight units a step, written as one vector (rounded up to a whole step; the lanes past the run
// read the first unit): their offsets worked out in a vector, the units loaded one by one into
// its lanes. On some processors a third faster than the gather instruction, and nowhere much
// slower; stores of single units would stall the vector loads that read them back.
ZDE_INLINE void GatherUnits4(std::uint8_t* out, const std::uint8_t* source, std::ptrdiff_t pitch,
                             std::uint32_t u, std::uint32_t v, std::uint32_t du, std::uint32_t dv, int n) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i us = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(u)),
                                  _mm256_mullo_epi32(lanes, _mm256_set1_epi32(static_cast<int>(du))));
    __m256i vs = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(v)),
                                  _mm256_mullo_epi32(lanes, _mm256_set1_epi32(static_cast<int>(dv))));
    const __m256i stepU = _mm256_set1_epi32(static_cast<int>(du * 8));
    const __m256i stepV = _mm256_set1_epi32(static_cast<int>(dv * 8));
    const __m256i pitches = _mm256_set1_epi32(static_cast<int>(pitch));
    const auto unit = [source](std::uint64_t offset) {
        int value;
        std::memcpy(&value, source + static_cast<std::int32_t>(static_cast<std::uint32_t>(offset)), 4);
        return value;
    };
    // Four units from the four offsets of a 128-bit half.
    const auto four = [&](__m128i offsets) {
        const auto a = static_cast<std::uint64_t>(_mm_cvtsi128_si64(offsets));
        const auto b = static_cast<std::uint64_t>(_mm_extract_epi64(offsets, 1));
        __m128i x = _mm_cvtsi32_si128(unit(a));
        x = _mm_insert_epi32(x, unit(a >> 32), 1);
        x = _mm_insert_epi32(x, unit(b), 2);
        return _mm_insert_epi32(x, unit(b >> 32), 3);
    };
    for (int i = 0; i < n; i += 8) {
        __m256i offsets = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(vs, 18), pitches),
                                           _mm256_slli_epi32(_mm256_srli_epi32(us, 18), 2));
        if (n - i < 8)
            offsets = _mm256_and_si256(offsets, _mm256_cmpgt_epi32(_mm256_set1_epi32(n - i), lanes));
        const __m256i units =
            _mm256_inserti128_si256(_mm256_castsi128_si256(four(_mm256_castsi256_si128(offsets))),
                                    four(_mm256_extracti128_si256(offsets, 1)), 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * 4), units);
        us = _mm256_add_epi32(us, stepU);
        vs = _mm256_add_epi32(vs, stepV);
    }
}

// Wide vectors only pass between inlined functions here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#include "VaSoftImageSpanBody.h"
#pragma GCC diagnostic pop

// The spans and texel runs of the cells of one source kind.
template <int Source> constexpr auto SourceSpans = MakeSourceSpanTable<VectorForm, Source>();
template <int Source> constexpr auto SourceRuns = MakeSourceSpanTable<TexelRunForm, Source>();

} // namespace

} // namespace VaVor::MemImgKernel

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace VaVor::MemImgKernel {

namespace {

// Outside the AVX2 code: called before the processor is known to have it.
template <int Source> const SpanFunction* SpansOf() {
    return SourceSpans<Source>.data();
}

template <int Source> const TexelRunFunction* RunsOf() {
    return SourceRuns<Source>.data();
}

} // namespace

} // namespace VaVor::MemImgKernel

#else

namespace VaVor::MemImgKernel {

namespace {

template <int Source> const SpanFunction* SpansOf() {
    return nullptr;
}

template <int Source> const TexelRunFunction* RunsOf() {
    return nullptr;
}

} // namespace

} // namespace VaVor::MemImgKernel

#endif
