// The alpha-copy span of the plain blit (32-bit alpha sources drawn with their
// alpha): the commonest draw of a frame, written for plain integers, SSE2 and
// AVX2, each giving the same bytes; the widest the processor has is used.
#include "VaSoftImageKernel.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZDE_X86 1
#endif

namespace VaVor::MemImgKernel {

namespace {

// One pixel: the unit for alpha 255, else every byte b becomes
// (d_b * (256 - a) + s_b * a) >> 8, which leaves the destination whole for alpha 0.
ZDE_INLINE std::uint32_t AlphaCopyPixel(std::uint32_t d, std::uint32_t s) {
    const std::uint32_t a = s >> 24;
    const std::uint32_t ia = 256 - a;
    const std::uint32_t rb = (((d & 0xFF00FFu) * ia + (s & 0xFF00FFu) * a) >> 8) & 0xFF00FFu;
    const std::uint32_t ag = ((((d >> 8) & 0xFF00FFu) * ia + ((s >> 8) & 0xFF00FFu) * a)) & 0xFF00FF00u;
    // Without a branch: edge pixels of sprites mix every alpha.
    const std::uint32_t opaque = 0u - static_cast<std::uint32_t>(a == 255);
    return (s & opaque) | ((rb | ag) & ~opaque);
}

void SpanScalar(std::uint8_t* dest, const std::uint8_t* source, int n) {
    for (int i = 0; i < n; ++i) {
        StoreUnit<std::uint32_t>(dest + i * 4, AlphaCopyPixel(LoadUnit<std::uint32_t>(dest + i * 4),
                                                              LoadUnit<std::uint32_t>(source + i * 4)));
    }
}

#ifdef ZDE_X86

// Four pixels: d * 256 + (s - d) * a lies in 0..65280, so 16-bit lanes that
// wrap on the way still end exact; it is d * (256 - a) + s * a.
ZDE_INLINE void FourPixelsSse2(std::uint8_t* dest, const std::uint8_t* source) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dest));
    const __m128i sLo = _mm_unpacklo_epi8(s, zero);
    const __m128i sHi = _mm_unpackhi_epi8(s, zero);
    const __m128i dLo = _mm_unpacklo_epi8(d, zero);
    const __m128i dHi = _mm_unpackhi_epi8(d, zero);
    const __m128i aLo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(sLo, 0xFF), 0xFF);
    const __m128i aHi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(sHi, 0xFF), 0xFF);
    const __m128i lo = _mm_srli_epi16(
        _mm_add_epi16(_mm_slli_epi16(dLo, 8), _mm_mullo_epi16(_mm_sub_epi16(sLo, dLo), aLo)), 8);
    const __m128i hi = _mm_srli_epi16(
        _mm_add_epi16(_mm_slli_epi16(dHi, 8), _mm_mullo_epi16(_mm_sub_epi16(sHi, dHi), aHi)), 8);
    const __m128i mixed = _mm_packus_epi16(lo, hi);
    const __m128i opaque = _mm_cmpeq_epi32(_mm_srli_epi32(s, 24), _mm_set1_epi32(255));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest),
                     _mm_or_si128(_mm_and_si128(opaque, s), _mm_andnot_si128(opaque, mixed)));
}

void SpanSse2(std::uint8_t* dest, const std::uint8_t* source, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4) FourPixelsSse2(dest + i * 4, source + i * 4);
    SpanScalar(dest + i * 4, source + i * 4, n - i);
}

// The same in eight-pixel vectors, compiled for AVX2.
typedef std::uint8_t U8x32 __attribute__((vector_size(32)));
typedef std::uint16_t U16x32 __attribute__((vector_size(64)));
typedef std::uint32_t U32x8 __attribute__((vector_size(32)));

__attribute__((target("avx2"))) void SpanAvx2(std::uint8_t* dest, const std::uint8_t* source, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        U8x32 s8, d8;
        std::memcpy(&s8, source + i * 4, 32);
        // Eight opaque pixels (the inside of most sprites) are stored as they are.
        const __m256i alphaBytes =
            _mm256_and_si256(reinterpret_cast<__m256i>(s8), _mm256_set1_epi32(-0x1000000));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(alphaBytes, _mm256_set1_epi32(-0x1000000))) == -1) {
            std::memcpy(dest + i * 4, &s8, 32);
            continue;
        }
        std::memcpy(&d8, dest + i * 4, 32);
        const U16x32 s = __builtin_convertvector(s8, U16x32);
        const U16x32 d = __builtin_convertvector(d8, U16x32);
        const U16x32 a =
            __builtin_shufflevector(s, s, 3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15, 19, 19, 19,
                                    19, 23, 23, 23, 23, 27, 27, 27, 27, 31, 31, 31, 31);
        const U8x32 mixed8 = __builtin_convertvector(((d << 8) + (s - d) * a) >> 8, U8x32);
        U32x8 s32, mixed;
        std::memcpy(&s32, &s8, 32);
        std::memcpy(&mixed, &mixed8, 32);
        const U32x8 r = (s32 >> 24) == 255 ? s32 : mixed;
        std::memcpy(dest + i * 4, &r, 32);
    }
    if (i + 4 <= n) {
        FourPixelsSse2(dest + i * 4, source + i * 4);
        i += 4;
    }
    SpanScalar(dest + i * 4, source + i * 4, n - i);
}

#endif

} // namespace

bool AlphaCopySpan32With(SpanIsa isa, std::uint8_t* dest, const std::uint8_t* source, int n) {
    switch (isa) {
    case SpanIsa::Scalar:
        SpanScalar(dest, source, n);
        return true;
#ifdef ZDE_X86
    case SpanIsa::Sse2:
        SpanSse2(dest, source, n);
        return true;
    case SpanIsa::Avx2:
        if (!__builtin_cpu_supports("avx2")) return false;
        SpanAvx2(dest, source, n);
        return true;
#endif
    default:
        return false;
    }
}

namespace {

using SpanFunction = void (*)(std::uint8_t*, const std::uint8_t*, int);

SpanFunction ChooseSpan() {
#ifdef ZDE_X86
    return __builtin_cpu_supports("avx2") ? SpanAvx2 : SpanSse2;
#else
    return SpanScalar;
#endif
}

} // namespace

void AlphaCopySpan32(std::uint8_t* dest, const std::uint8_t* source, int n) {
    // Chosen on first use.
    static const SpanFunction chosen = ChooseSpan();
    chosen(dest, source, n);
}

} // namespace VaVor::MemImgKernel
