// The SSE2 forms of the spans and texel runs: four pixels a step. Each
// VaSoftImageSpanSse2<source kind>.cpp includes this once and compiles the spans
// of one source kind, each VaSoftImageSpanSse2<source kind>Runs.cpp its texel
// runs, so that they build side by side. No include guard.
#include "VaSoftImageKernel.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace VaVor::MemImgKernel {

namespace {

constexpr int Batch = 4;

// Every lane of a comparison result clear, or every lane set.
template <class M> ZDE_INLINE int MaskBits(M m) {
    static_assert(sizeof(M) % 16 == 0);
    int bits = 0xFFFF;
    for (std::size_t i = 0; i < sizeof(M); i += 16) {
        __m128i v;
        std::memcpy(&v, reinterpret_cast<const char*>(&m) + i, 16);
        bits &= _mm_movemask_epi8(v);
    }
    return bits;
}

template <class M> ZDE_INLINE bool AllZero(M m) {
    static_assert(sizeof(M) % 16 == 0);
    int bits = 0;
    for (std::size_t i = 0; i < sizeof(M); i += 16) {
        __m128i v;
        std::memcpy(&v, reinterpret_cast<const char*>(&m) + i, 16);
        bits |= _mm_movemask_epi8(v);
    }
    return bits == 0;
}

template <class M> ZDE_INLINE bool AllSet(M m) {
    return MaskBits(m) == 0xFFFF;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#include "VaSoftImageSpanVectors.h"
#pragma GCC diagnostic pop

template <class V> ZDE_INLINE __m128i Raw(V v) {
    static_assert(sizeof(V) == 16);
    return reinterpret_cast<__m128i>(v);
}

ZDE_INLINE ByteLanes WidenBytes(PixelsV p) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_unpacklo_epi8(Raw(p), zero);
    const __m128i hi = _mm_unpackhi_epi8(Raw(p), zero);
    return ByteLanes{{(IntV)_mm_unpacklo_epi16(lo, zero), (IntV)_mm_unpackhi_epi16(lo, zero),
                      (IntV)_mm_unpacklo_epi16(hi, zero), (IntV)_mm_unpackhi_epi16(hi, zero)}};
}

ZDE_INLINE PixelsV NarrowBytes(ByteLanes v) {
    const __m128i lo = _mm_packs_epi32(Raw(v.Q[0]), Raw(v.Q[1]));
    const __m128i hi = _mm_packs_epi32(Raw(v.Q[2]), Raw(v.Q[3]));
    return reinterpret_cast<PixelsV>(_mm_packus_epi16(lo, hi));
}

ZDE_INLINE ByteLanes Spread(IntV v) {
    const __m128i r = Raw(v);
    return ByteLanes{{(IntV)_mm_shuffle_epi32(r, 0x00), (IntV)_mm_shuffle_epi32(r, 0x55),
                      (IntV)_mm_shuffle_epi32(r, 0xAA), (IntV)_mm_shuffle_epi32(r, 0xFF)}};
}

ZDE_INLINE U16V MulHiU(U16V a, U16V b) {
    return (U16V)_mm_mulhi_epu16(Raw(a), Raw(b));
}

// Byte 3 of each pixel in both its 16-bit lanes.
ZDE_INLINE U16V AlphaLanes(PixelsV p) {
    const __m128i a = _mm_srli_epi32(Raw(p), 24);
    return (U16V)_mm_or_si128(a, _mm_slli_epi32(a, 16));
}

// Alpha bytes (byte 3) of all units 0, or all 255.
ZDE_INLINE bool AlphaAllZero(PixelsV units) {
    const __m128i a = _mm_and_si128(Raw(units), _mm_set1_epi32(static_cast<int>(0xFF000000u)));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(a, _mm_setzero_si128())) == 0xFFFF;
}

ZDE_INLINE bool AlphaAllFull(PixelsV units) {
    const __m128i a = _mm_or_si128(Raw(units), _mm_set1_epi32(0x00FFFFFF));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(a, _mm_set1_epi32(-1))) == 0xFFFF;
}

ZDE_INLINE PixelsV MaxU8(PixelsV a, PixelsV b) {
    return (PixelsV)_mm_max_epu8(Raw(a), Raw(b));
}

// b's bytes where the bytes of mask are set (0xFF), a's where they are 0: three
// instructions here, so the forms keep their masks and maxima instead (and never call it).
constexpr bool HasSelectBytes = false;
[[maybe_unused]] ZDE_INLINE PixelsV SelectBytes(PixelsV mask, PixelsV a, PixelsV b) {
    return (a & ~mask) | (b & mask);
}
ZDE_INLINE I16V MulHiS(I16V a, I16V b) {
    return (I16V)_mm_mulhi_epi16(Raw(a), Raw(b));
}

ZDE_INLINE PixelsV AddsU8(PixelsV a, PixelsV b) {
    return (PixelsV)_mm_adds_epu8(Raw(a), Raw(b));
}

ZDE_INLINE PixelsV SubsU8(PixelsV a, PixelsV b) {
    return (PixelsV)_mm_subs_epu8(Raw(a), Raw(b));
}

// Sign-extended from their low halves, the signed pack keeps them.
ZDE_INLINE U16V PackLow16(PixelsV lo, PixelsV hi) {
    const __m128i l = _mm_srai_epi32(_mm_slli_epi32(Raw(lo), 16), 16);
    const __m128i h = _mm_srai_epi32(_mm_slli_epi32(Raw(hi), 16), 16);
    return (U16V)_mm_packs_epi32(l, h);
}

ZDE_INLINE U16V LoadIndices16(const std::uint8_t* p) {
    return (U16V)_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

ZDE_INLINE PixelsV LoadIndices(const std::uint8_t* p) {
    std::int32_t four;
    std::memcpy(&four, p, 4);
    const __m128i zero = _mm_setzero_si128();
    return reinterpret_cast<PixelsV>(
        _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero));
}

// Four units a step, written as one vector (rounded up to a whole step; the lanes past the run
// read the first unit): their offsets worked out in a vector (the rows times the pitch in even and
// odd lanes apart, SSE2 having no 32-bit product of all four), the units loaded one by one and
// joined; stores of single units would stall the vector loads that read them back.
ZDE_INLINE void GatherUnits4(std::uint8_t* out, const std::uint8_t* source, std::ptrdiff_t pitch,
                             std::uint32_t u, std::uint32_t v, std::uint32_t du, std::uint32_t dv, int n) {
    const auto lanes = [](std::uint32_t start, std::uint32_t step) {
        return _mm_setr_epi32(static_cast<int>(start), static_cast<int>(start + step),
                              static_cast<int>(start + 2 * step), static_cast<int>(start + 3 * step));
    };
    __m128i us = lanes(u, du), vs = lanes(v, dv);
    const __m128i stepU = _mm_set1_epi32(static_cast<int>(du * 4));
    const __m128i stepV = _mm_set1_epi32(static_cast<int>(dv * 4));
    const __m128i pitches = _mm_set1_epi32(static_cast<int>(pitch));
    const __m128i index = _mm_setr_epi32(0, 1, 2, 3);
    const auto unit = [source](std::uint64_t offset) {
        int value;
        std::memcpy(&value, source + static_cast<std::int32_t>(static_cast<std::uint32_t>(offset)), 4);
        return _mm_cvtsi32_si128(value);
    };
    for (int i = 0; i < n; i += 4) {
        const __m128i rows = _mm_srli_epi32(vs, 18);
        const __m128i even = _mm_mul_epu32(rows, pitches);
        const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(rows, 32), pitches);
        const __m128i products =
            _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
        __m128i offsets = _mm_add_epi32(products, _mm_slli_epi32(_mm_srli_epi32(us, 18), 2));
        if (n - i < 4) offsets = _mm_and_si128(offsets, _mm_cmpgt_epi32(_mm_set1_epi32(n - i), index));
        const auto a = static_cast<std::uint64_t>(_mm_cvtsi128_si64(offsets));
        const auto b = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(offsets, offsets)));
        const __m128i units = _mm_unpacklo_epi64(_mm_unpacklo_epi32(unit(a), unit(a >> 32)),
                                                 _mm_unpacklo_epi32(unit(b), unit(b >> 32)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 4), units);
        us = _mm_add_epi32(us, stepU);
        vs = _mm_add_epi32(vs, stepV);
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
