// The vector forms of the spans, written once over GCC vector types. Each
// instruction-set header (VaSoftImageSpanSse2.h, VaSoftImageSpanAvx2.h) includes
// this inside its own anonymous namespace (so the forms of different instruction
// sets never merge at link time), after VaSoftImageSpanVectors.h and its own
// definitions of:
//   AllZero(mask), AllSet(mask)        every lane of a comparison result clear, or set
//   MulHiU(U16V, U16V), MulHiS(I16V, I16V)    high halves of 16-bit products
//   AddsU8, SubsU8 (PixelsV, PixelsV)  saturating bytes
//   PackLow16(PixelsV, PixelsV)        the low halves of two vectors of 32-bit lanes
//   LoadIndices(p), LoadIndices16(p)   Batch or 2 * Batch bytes, widened
//   WidenBytes(PixelsV), NarrowBytes(ByteLanes), Spread(IntV)   32-bit byte lanes
//   AlphaLanes(PixelsV)                byte 3 of each pixel in its two 16-bit lanes
//   AlphaAllZero, AlphaAllFull (PixelsV)    byte 3 of every pixel 0, or 255
//   MaxU8(PixelsV, PixelsV)            the larger of each pair of bytes
//   HasSelectBytes, SelectBytes(mask, a, b)   whether a single instruction takes
//                                      b's bytes where mask's are set, a's elsewhere
//   GatherUnits4(out, source, pitch, u, v, du, dv, n)   the 4-byte units of a texel run, in
//                                      whole vectors (the lanes past the run read the first unit)
// Every form computes exactly what the per-pixel form (DrawUnit) computes: the
// formulas below are the cells of the blend tables over vectors of channels, with
// the same roundings and shifts, rearranged only where the exact result is kept
// (sums that wrap in their lanes but end in range, floors of floors). The texel
// runs of the turned and zoomed draws take the same cells by those draws' rules
// (Turned), and compute what their per-pixel loop computes.
// No include guard: included once per instruction set.

// d + ((x - d) * w >> 8), flooring, for d, x in 0..255 and w in 0..256: the
// signed high half of (x - d) * 128 times 2 w.
ZDE_INLINE U16V Mix8(U16V d, U16V x, U16V w) {
    return d + (U16V)MulHiS((I16V)((x - d) << 7), (I16V)(w << 1));
}

// floor(f * w / 65536) for signed f and unsigned w: the signed high half reads
// w of 32768 and above as w - 65536, which takes f * 65536 / 65536 = f off.
ZDE_INLINE I16V MulHiSU(I16V f, U16V w) {
    const I16V ws = (I16V)w;
    return MulHiS(f, ws) + (f & (ws >> 15));
}

// d + ((x - d) * w >> 16), flooring, for |x - d| below 32768 and a result in
// 16 bits.
ZDE_INLINE U16V Mix16(U16V d, U16V x, U16V w) {
    return d + (U16V)MulHiSU((I16V)(x - d), w);
}

// 32-bit pixels in 16-bit lanes: Lo holds blue and red, Hi green and byte 3 of
// each pixel, so that no lane crosses a pixel and nothing is shuffled.
ZDE_INLINE Pairs WidenPairs(PixelsV p) {
    return Pairs{(U16V)(p & 0x00FF00FFu), (U16V)((p >> 8) & 0x00FF00FFu)};
}

// Back to pixels; the lanes hold 0..255.
ZDE_INLINE PixelsV NarrowPairs(Pairs v) {
    return (PixelsV)v.Lo | ((PixelsV)v.Hi << 8);
}

// A per-pixel value of 16 bits (the low half of each 32-bit lane) in all the
// pixel's lanes.
ZDE_INLINE Pairs SpreadLow16(PixelsV p) {
    const U16V w = (U16V)((p & 0xFFFFu) | (p << 16));
    return Pairs{w, w};
}

// Byte 3 of each pixel (an alpha source's alpha) in all its lanes.
ZDE_INLINE Pairs AlphaPairs(PixelsV p) {
    const U16V a = AlphaLanes(p);
    return Pairs{a, a};
}

// (x * a * p) >> 16 for the blue, green and red bytes x of each unit, a its
// byte 3 (given in both 16-bit lanes of the pixel, as AlphaLanes gives it): the high half of x times one
// 16-bit weight w = a * p a pixel (at most 65025, so exact). Blue and red stay in their lanes; green is taken
// as x * 256, whose high half floor(x * w / 256) holds the result in its upper byte, where green belongs.
// Byte 3 comes out 0.
ZDE_INLINE PixelsV WeighByAlpha(PixelsV units, U16V alpha, U16V p) {
    const U16V w = alpha * p;
    const PixelsV blueRed = (PixelsV)MulHiU((U16V)(units & 0x00FF00FFu), w);
    const PixelsV green = (PixelsV)MulHiU((U16V)(units & 0x0000FF00u), w);
    // Byte 1 of blueRed is 0; the green product's low byte is dropped.
    if constexpr (HasSelectBytes)
        return SelectBytes(Splat<PixelsV>(0x0000FF00), blueRed, green);
    else
        return blueRed | (green & 0xFF00u);
}

// Copies n < Max bytes (Max a power of two) in pieces of fixed sizes, without
// a library call.
template <std::size_t Max>
ZDE_INLINE void SmallCopy(std::uint8_t* dest, const std::uint8_t* source, std::size_t n) {
    std::size_t i = 0;
    auto piece = [&](auto size) {
        if constexpr (decltype(size)::value < Max) {
            if (n & decltype(size)::value) {
                std::memcpy(dest + i, source + i, decltype(size)::value);
                i += decltype(size)::value;
            }
        }
    };
    piece(std::integral_constant<std::size_t, 64>{});
    piece(std::integral_constant<std::size_t, 32>{});
    piece(std::integral_constant<std::size_t, 16>{});
    piece(std::integral_constant<std::size_t, 8>{});
    piece(std::integral_constant<std::size_t, 4>{});
    piece(std::integral_constant<std::size_t, 2>{});
    piece(std::integral_constant<std::size_t, 1>{});
}

// What every cell starts from: the source colour X from S at channel maximum
// `max`, inverted for mode 10 and weighed by the draw bright when it is not white.
template <int Mode, bool White> ZDE_INLINE U16V SourceX(U16V s, U16V bright, int max) {
    U16V x = s;
    if constexpr (Mode == BlendInvert) x = Splat<U16V>(max) - s;
    if constexpr (!White) x = Div255(x * bright);
    return x;
}

// ---- 32-bit pixels: each 16-bit lane one byte channel ----

// The new channel for modes 0, 1, 4, 10 and 11, and the weighted source s' for
// modes 2 and 3 (their saturating add or subtract follows on whole pixels).
template <int Mode, bool Blend, bool White, bool TableB>
ZDE_INLINE U16V Cell32(U16V s, U16V d, U16V a, U16V t, U16V bright, U16V p) {
    const U16V x = SourceX<Mode, White>(s, bright, 255);
    if constexpr (Mode == BlendCopy) {
        if constexpr (!TableB && !Blend)
            return x;
        else if constexpr (!TableB)
            return Mix8(d, x, t);
        else if constexpr (!Blend)
            return Mix8(d, x, a);
        else
            return Mix16(d, x, t * a);
    } else if constexpr (Mode == BlendAdd || Mode == BlendSubtract) {
        if constexpr (!TableB && !Blend)
            return Div255(x * p);
        else if constexpr (!TableB)
            return MulHiU(x * t, p); // (x * t * p) >> 16
        else if constexpr (!Blend)
            return MulHiU(x * a, p); // (x * a * p) >> 16
        else
            return MulHiU(x * t, a * p) >> 8; // (x * t * a * p) >> 24
    } else if constexpr (Mode == BlendMultiply) {
        if constexpr (!TableB && !Blend)
            return (x * d) >> 8;
        else if constexpr (!TableB)
            return MulHiU(x * d, t);
        else if constexpr (!Blend)
            return MulHiU(x * d, a);
        else
            return MulHiU(x * d, a * t) >> 8;
    } else {
        // Modes 1 and 10 mean towards X; mode 11 towards Y = X * D. The
        // four-factor cells (table B with a blend image) take MeansWide.
        const U16V y = Mode == BlendMultiplyMean ? (x * d) >> 8 : x;
        if constexpr (!TableB && !Blend)
            return Mix8(d, y, p);
        else if constexpr (!TableB)
            return Mix16(d, y, t * p);
        else
            return Mix16(d, y, a * p);
    }
}

// Modes 1, 10 and 11 by table B with a blend image, in 32-bit lanes:
// d + ((y - d) * T * p * a >> 24), where d * 2^24 + (y - d) * w lies in 0..255 * 2^24.
template <int Mode, bool White>
ZDE_INLINE IntV MeansWide(IntV s, IntV d, IntV a, IntV t, IntV bright, int p) {
    IntV x = s;
    if constexpr (Mode == BlendInvert) x = 255 - s;
    if constexpr (!White) x = Div255(x * bright);
    const IntV y = Mode == BlendMultiplyMean ? (x * d) >> 8 : x;
    const PixelsV w = (PixelsV)(t * a * p);
    return (IntV)((((PixelsV)d << 24) + (PixelsV)(y - d) * w) >> 24);
}

// ---- 16-bit pixels: each 16-bit lane one channel of one pixel ----

template <int W, bool Green, int Mode, bool Blend, bool White, bool TableB>
ZDE_INLINE U16V Cell16(U16V s, U16V d, U16V a, U16V t, U16V bright, U16V p) {
    constexpr int max = (1 << W) - 1;
    const U16V x = SourceX<Mode, White>(s, bright, max);
    if constexpr (Mode == BlendCopy) {
        if constexpr (!TableB && !Blend)
            return x;
        else if constexpr (!TableB)
            return Mix8(d, x, t);
        else if constexpr (!Blend)
            return Mix8(d, x, a);
        else
            return Mix16(d, x, t * a);
    } else if constexpr (Mode == BlendAdd || Mode == BlendSubtract) {
        U16V sp;
        if constexpr (!TableB && !Blend) {
            sp = Div255(x * p);
        } else if constexpr (!TableB) {
            sp = Div255(((x * t) >> 8) * p);
        } else if constexpr (!Blend) {
            // The alpha weight comes before the draw bright here.
            U16V z = (s * a) >> 8;
            if constexpr (!White) z = Div255(z * bright);
            sp = Div255(z * p);
        } else {
            sp = Div255(MulHiU(x * a, t) * p); // P[p][(x * a * t) >> 16]
        }
        if constexpr (Mode == BlendAdd) {
            const U16V r = d + sp;
            return r > Splat<U16V>(max) ? Splat<U16V>(max) : r;
        } else {
            return d > sp ? d - sp : U16V{};
        }
    } else if constexpr (Mode == BlendMultiply) {
        if constexpr (!TableB && !Blend)
            return (x * d) >> W;
        else if constexpr (!TableB)
            return MulHiU(x * d, t << 8) >> W; // (x * d * t) >> (W + 8)
        else if constexpr (!Blend)
            return MulHiU((x * d) << 4, a << 4) >> W; // (x * d * a) >> (W + 8), a up to 256
        else
            return MulHiU(x * d, a * t) >> W;
    } else {
        const U16V y = Mode == BlendMultiplyMean ? (x * d) >> W : x;
        if constexpr (!TableB && !Blend) {
            // The difference table: (y - d) * p / 255 truncated toward zero.
            const I16V m = (I16V)((y - d) * p);
            const I16V sign = m >> 15;
            const I16V q = (I16V)Div255((U16V)((m ^ sign) - sign));
            return d + (U16V)((q ^ sign) - sign);
        } else if constexpr (!TableB) {
            return Mix16(d, y, t * p);
        } else if constexpr (!Blend) {
            if constexpr (Mode == BlendMultiplyMean && White && Green) {
                // Green keeps five fraction bits of its product:
                // (32 d * 65536 + (yf - 32 d) * a * p) >> 16 >> 5.
                const U16V yf = (s * d) >> 1;
                return (Mix16(d << 5, yf, a * p) >> 5) & 63;
            } else {
                return Mix16(d, y, a * p);
            }
        } else {
            // d + ((y - d) * T * p * a >> 24): (y - d) * T fits 16 bits.
            const I16V f = (I16V)((y - d) * t);
            return d + (U16V)(MulHiSU(f, a * p) >> 8);
        }
    }
}

// The per-call terms of a span.
struct SpanTerms {
    U16V P;
    Pairs Bright32;   // the draw bright's factors in the lanes of WidenPairs (byte 3: 0)
    IntV BrightWide;  // the same in 32-bit byte lanes
    U16V Bright16[3]; // red, green and blue factors
    int Param;
    const void* Palette;
    std::uint32_t Transparent;
    const std::uint8_t* Threshold;
};

// Only what a cell reads is prepared: spans are called once per row.
template <bool Is16, bool White> ZDE_INLINE SpanTerms MakeTerms(const BlendParams& bp) {
    SpanTerms k;
    k.Param = bp.Param;
    k.P = Splat<U16V>(bp.Param);
    if constexpr (!White) {
        int bright[3];
        // Row c of the product table holds c at x = 255.
        for (int i = 0; i < 3; ++i) bright[i] = bp.BrightRow[i][255];
        if constexpr (Is16) {
            for (int i = 0; i < 3; ++i) k.Bright16[i] = Splat<U16V>(bright[i]);
        } else {
            for (int i = 0; i < 2 * Batch; ++i) {
                k.Bright32.Lo[i] = static_cast<std::uint16_t>(bright[(i & 1) ? 0 : 2]);
                k.Bright32.Hi[i] = static_cast<std::uint16_t>((i & 1) ? 0 : bright[1]);
            }
            for (int i = 0; i < Batch; ++i) k.BrightWide[i] = (i & 3) == 3 ? 0 : bright[2 - (i & 3)];
        }
    }
    k.Palette = bp.Palette;
    k.Transparent = bp.Transparent;
    k.Threshold = bp.Threshold;
    return k;
}

// Whether table A gives what table B gives for alpha 256 (so that alpha 255 can
// be drawn by table B as 256), cell by cell: Mix8 and Mix16 with w = 256 * v are
// the shifts by 8 of the opaque cells, and the products and floors of the
// others agree likewise. The exceptions divide by 255 in table A.
template <bool Is16, int Mode, bool Blend> constexpr bool OpaqueIsAlpha256() {
    constexpr bool means = Mode == BlendAlpha || Mode == BlendInvert || Mode == BlendMultiplyMean;
    if constexpr (Is16)
        return !means || Blend;
    else
        return !((Mode == BlendAdd || Mode == BlendSubtract) && !Blend);
}

// The saturating sum or difference of each colour byte of d and q (whose byte 3
// is 0). Byte 3: the blits keep the destination's; the turned draws write red's
// carry there in a sum and clear it in a difference.
template <bool Turned, int Mode> ZDE_INLINE PixelsV SumBytes(PixelsV d, PixelsV q) {
    if constexpr (!Turned) {
        if constexpr (Mode == BlendAdd)
            return AddsU8(d, q);
        else
            return SubsU8(d, q);
    } else {
        const PixelsV colour = d & 0xFFFFFFu;
        if constexpr (Mode == BlendAdd)
            return AddsU8(colour, q) | ((colour + (q & 0xFF0000u)) & 0x01000000u);
        else
            return SubsU8(colour, q);
    }
}

// Batch 32-bit destination pixels `d` met by the source colours `color` (alpha
// in byte 3 for alpha sources) with the per-pixel weights `t` (in every byte),
// by table A or B. Full: alpha units of every class at once, alpha 255 drawn as
// table A draws it (as alpha 256, or chosen lane by lane where table A divides
// by 255) and alpha 0 leaving the pixel.
// FullParam: the blend parameter is 255 (add and subtract draw table A's s' = X
// then; other values are right as well, by the general cells).
template <bool Turned, int Mode, bool Blend, bool White, bool TableB, bool Full, bool FullParam>
ZDE_INLINE PixelsV Blend32(const SpanTerms& k, PixelsV color, PixelsV d, PixelsV t, IntV alpha, IntV weight) {
    constexpr bool wide =
        TableB && Blend && (Mode == BlendAlpha || Mode == BlendInvert || Mode == BlendMultiplyMean);
    // Byte 3 carries nothing: blends keep the destination's, except a copy-mode
    // alpha blend with white draw bright, which weighs in the source's alpha byte
    // in the blits (the turned draws keep it there too).
    const PixelsV kept = d & 0xFF000000u;
    // The blits' copy-mode alpha blend with white draw bright: every byte weighed.
    constexpr bool copyUnit = !Turned && Mode == BlendCopy && TableB && !Blend && White;
    if constexpr (wide) {
        if constexpr (Full) alpha -= (IntV)(alpha == 255);
        const ByteLanes sc = WidenBytes(color);
        const ByteLanes dc = WidenBytes(d);
        const ByteLanes aa = Spread(alpha);
        const ByteLanes tt = Spread(weight);
        ByteLanes r;
        for (int q = 0; q < 4; ++q)
            r.Q[q] = MeansWide<Mode, White>(sc.Q[q], dc.Q[q], aa.Q[q], tt.Q[q], k.BrightWide, k.Param);
        return (NarrowBytes(r) & 0xFFFFFFu) | kept;
    } else {
        if constexpr ((Mode == BlendAdd || Mode == BlendSubtract) && !TableB && !Blend && White &&
                      FullParam) {
            // At full strength table A's s' is the source colour itself.
            return SumBytes<Turned, Mode>(d, color & 0xFFFFFFu);
        }
        const Pairs s = WidenPairs(color);
        Pairs dd{}, a{}, tt{};
        if constexpr (Mode != BlendAdd && Mode != BlendSubtract) dd = WidenPairs(d);
        if constexpr (TableB) {
            a = AlphaPairs(color);
            if constexpr (Full && !((Mode == BlendAdd || Mode == BlendSubtract) && !Blend) && !copyUnit) {
                a.Lo -= (U16V)(a.Lo == 255);
                a.Hi -= (U16V)(a.Hi == 255);
            }
        }
        if constexpr (Blend) tt = WidenPairs(t);
        Pairs r;
        if constexpr ((Mode == BlendAdd || Mode == BlendSubtract) && TableB && !Blend && Full) {
            // Table B's s' = (x * a * p) >> 16 is the high half of x * w with one
            // weight w = a * p a pixel. Table A divides by 255 instead: its s' is
            // taken where alpha is 255 (table B's is 0 where alpha is 0). There
            // table B's s' = (x * 255 * p) >> 16 is at most table A's x * p / 255
            // (255 / 65536 < 1 / 255), so table A's is taken there byte by byte, or
            // as the larger of the two. At full strength table A's s' is X itself.
            const Pairs x{SourceX<Mode, White>(s.Lo, k.Bright32.Lo, 255),
                          SourceX<Mode, White>(s.Hi, k.Bright32.Hi, 255)};
            const U16V alphaLanes = AlphaLanes(color);
            PixelsV weighted;
            if constexpr (White) {
                weighted = WeighByAlpha(color, alphaLanes, k.P); // byte 3 comes out 0
            } else {
                const Pairs w = SpreadLow16((PixelsV)((U16V)alpha * k.P));
                weighted = NarrowPairs(Pairs{MulHiU(x.Lo, w.Lo), MulHiU(x.Hi, w.Hi)}) & 0xFFFFFFu;
            }
            PixelsV opaque;
            if constexpr (FullParam)
                opaque = White ? color : NarrowPairs(x);
            else
                opaque = NarrowPairs(Pairs{Div255(x.Lo * k.P), Div255(x.Hi * k.P)});
            // The pixels of alpha 255 take table A's colour bytes.
            PixelsV v;
            if constexpr (HasSelectBytes)
                v = SelectBytes((PixelsV)(alphaLanes == 255), weighted, opaque & 0xFFFFFFu);
            else
                v = MaxU8(weighted, opaque & ((PixelsV)(alphaLanes == 255) & 0xFFFFFFu));
            return SumBytes<Turned, Mode>(d, v);
        } else {
            r = Pairs{Cell32<Mode, Blend, White, TableB>(s.Lo, dd.Lo, a.Lo, tt.Lo, k.Bright32.Lo, k.P),
                      Cell32<Mode, Blend, White, TableB>(s.Hi, dd.Hi, a.Hi, tt.Hi, k.Bright32.Hi, k.P)};
        }
        const PixelsV v = NarrowPairs(r);
        // The packed saturating add and subtract are exact per channel.
        if constexpr (Mode == BlendAdd || Mode == BlendSubtract)
            return SumBytes<Turned, Mode>(d, v & 0xFFFFFFu);
        else if constexpr (copyUnit && Full)
            return alpha == 255 ? color : v; // table A stores the unit
        else if constexpr (copyUnit)
            return v;
        else if constexpr (Turned && Mode == BlendCopy && TableB && !Blend && White && Full)
            return alpha == 255 ? color : ((v & 0xFFFFFFu) | kept); // table A stores the unit
        else
            return (v & 0xFFFFFFu) | kept;
    }
}

// 2 * Batch 16-bit destination pixels, likewise (weights `t` one per lane).
template <int Mode, bool Blend, bool White, bool TableB, bool Full>
ZDE_INLINE U16V Blend16(const SpanTerms& k, U16V color, U16V d, U16V a, U16V t) {
    if constexpr (Full) a -= (U16V)(a == 255);
    const U16V r =
        Cell16<5, false, Mode, Blend, White, TableB>(color >> 11, d >> 11, a, t, k.Bright16[0], k.P);
    const U16V g = Cell16<6, true, Mode, Blend, White, TableB>((color >> 5) & 63, (d >> 5) & 63, a, t,
                                                               k.Bright16[1], k.P);
    const U16V b = Cell16<5, false, Mode, Blend, White, TableB>(color & 31, d & 31, a, t, k.Bright16[2], k.P);
    return (r << 11) | (g << 5) | b;
}

// The vector form of a cell, by the blits' rules or (Turned) the turned draws'.
template <bool Turned, class Src, int Mode, bool Blend, bool White, SpanClasses Classes> struct VectorFormOf {
    using F = typename Src::Format;
    using Unit = typename Src::Unit;
    using Pixel = typename F::Pixel;
    static constexpr bool HasAlpha = Src::HasAlpha;
    static constexpr bool Test = Classes == SpanClasses::Test;
    // Which tables the units can use.
    static constexpr bool MayUseA = !HasAlpha || Classes != SpanClasses::Blended;
    static constexpr bool MayUseB = HasAlpha && Classes != SpanClasses::Opaque;
    // A copy without blend image and draw bright stores the source colour itself.
    static constexpr bool PlainCopy = Mode == BlendCopy && !Blend && White;
    // Alpha 0 under transparency skips the unit, except in the turned draws'
    // multiply, which draws it by table B (the colour turns black).
    static constexpr bool DrawsAlpha0 = Turned && HasAlpha && Mode == BlendMultiply;
    // The turned draws' 32-bit add and subtract rewrite byte 3 of every pixel they draw.
    static constexpr bool SumsByte3 = Turned && !F::Is16 && (Mode == BlendAdd || Mode == BlendSubtract);
    // Alpha sources under transparency: where table A is table B at alpha 256,
    // every unit is drawn by table B with alpha 255 as 256 (32-bit add and
    // subtract choose table A's s' lane by lane instead), and where table B at
    // alpha 0 does what the unit asks (leaves the pixel: every mode but multiply,
    // and but the turned draws' 32-bit add and subtract; or draws it),
    // skipped units need no test of their own.
    static constexpr bool Unified = HasAlpha && Test &&
                                    (OpaqueIsAlpha256<F::Is16, Mode, Blend>() ||
                                     (!F::Is16 && (Mode == BlendAdd || Mode == BlendSubtract)));
    static constexpr bool SkipIsAlpha0 = Turned ? !SumsByte3 : Mode != BlendMultiply;
    // 32-bit add and subtract by alpha, where a select takes table A's bytes in one
    // instruction, draw every step the same way: a step of transparent units adds
    // nothing, and the tests for whole transparent or opaque steps, mispredicted at
    // the soft edges of lights, cost more than they save. Nor do they prefetch: their
    // streams do not stop.
    static constexpr bool NoStepTests = !Turned && HasSelectBytes && Unified && !F::Is16 && !Blend &&
                                        (Mode == BlendAdd || Mode == BlendSubtract);
    // Black adds and subtracts nothing; layers painted on black are mostly black
    // (alpha sources leave their skipped units to the test above).
    static constexpr bool SkipsBlack = !HasAlpha && (Mode == BlendAdd || Mode == BlendSubtract) && !SumsByte3;
    // Pixels a step: one vector of destination pixels.
    static constexpr int Lanes = F::Is16 ? 2 * Batch : Batch;
    using PixelVec = std::conditional_t<F::Is16, U16V, PixelsV>;
    using MaskVec = std::conditional_t<F::Is16, I16V, IntV>;

    // Combines the results by table A and B and the skipped lanes; `allA`: every
    // unit of the step is an opaque alpha unit.
    template <class Blender>
    static ZDE_INLINE PixelVec Combine(MaskVec skip, MaskVec useA, bool allA, PixelVec color, PixelVec d,
                                       Blender blend) {
        PixelVec out;
        if constexpr (Unified) {
            // Stretches of opaque units (the inside of sprites, the cores of lights)
            // take table A alone.
            if (!NoStepTests && __builtin_expect(allA, 0))
                return PlainCopy ? color : blend(std::false_type{}, std::false_type{});
            out = blend(std::true_type{}, std::true_type{});
            if constexpr (SkipIsAlpha0) return out;
        } else if constexpr (MayUseA && MayUseB) {
            if (AllSet(useA | skip)) {
                out = PlainCopy ? color : blend(std::false_type{}, std::false_type{});
            } else if (AllZero(useA)) {
                out = blend(std::true_type{}, std::false_type{});
            } else {
                const PixelVec outA = PlainCopy ? color : blend(std::false_type{}, std::false_type{});
                out = useA ? outA : blend(std::true_type{}, std::false_type{});
            }
        } else if constexpr (MayUseA) {
            out = blend(std::false_type{}, std::false_type{});
        } else {
            out = blend(std::true_type{}, std::false_type{});
        }
        if constexpr (Test) {
            if (!HasAlpha || !AllZero(skip)) out = skip ? d : out;
        }
        return out;
    }

    template <bool FullParam>
    static ZDE_INLINE void Step32(const SpanTerms& k, std::uint8_t* dp, const std::uint8_t* sp,
                                  const std::uint8_t* bp) {
        PixelsV raw;
        PixelsV color;
        IntV alpha{};
        if constexpr (sizeof(Unit) == 1) {
            raw = LoadIndices(sp);
            const auto* palette = static_cast<const std::uint32_t*>(k.Palette);
            std::uint32_t entries[Batch];
            for (int i = 0; i < Batch; ++i) entries[i] = palette[sp[i]];
            color = LoadV<PixelsV>(entries);
        } else {
            raw = LoadV<PixelsV>(sp);
            color = raw;
            if constexpr (HasAlpha) alpha = (IntV)(raw >> 24);
        }
        IntV skip{};
        IntV useA = Splat<IntV>(MayUseA && !MayUseB ? -1 : 0);
        if constexpr (Test) {
            if constexpr (HasAlpha) {
                // Alpha sources skip whole steps of transparent units (the corners
                // of sprites); the transparent colour of other sources is kept lane
                // by lane, without a test, which costs more than it saves.
                if (!NoStepTests && !DrawsAlpha0 && __builtin_expect(AlphaAllZero(raw), 0)) return;
                if constexpr (!DrawsAlpha0) skip = alpha == 0;
                useA = alpha == 255;
            } else {
                skip = (IntV)(raw == k.Transparent);
            }
        }
        if constexpr (SkipsBlack) {
            // A step of black or skipped units leaves its pixels.
            if (AllSet(skip | (IntV)((color & 0xFFFFFFu) == 0))) return;
        }
        if constexpr (PlainCopy && !MayUseB) {
            // Copies store the colour; transparency keeps the skipped lanes.
            if constexpr (Test) {
                if (!HasAlpha || !AllZero(skip)) color = skip ? LoadV<PixelsV>(dp) : color;
            }
            StoreV(dp, color);
            return;
        }
        PixelsV t{};
        IntV weight{};
        if constexpr (Blend) {
            std::int32_t weights[Batch];
            for (int i = 0; i < Batch; ++i) weights[i] = k.Threshold[bp[i]];
            weight = LoadV<IntV>(weights);
            t = (PixelsV)weight * 0x01010101u;
        }
        const PixelsV d = LoadV<PixelsV>(dp);
        auto blend = [&](auto tableB, auto full) {
            return Blend32<Turned, Mode, Blend, White, decltype(tableB)::value, decltype(full)::value,
                           FullParam>(k, color, d, t, alpha, weight);
        };
        const bool allA = HasAlpha && Test && AlphaAllFull(raw);
        StoreV(dp, Combine(skip, useA, allA, color, d, blend));
    }

    static ZDE_INLINE void Step16(const SpanTerms& k, std::uint8_t* dp, const std::uint8_t* sp,
                                  const std::uint8_t* bp) {
        U16V raw;
        U16V color;
        U16V alpha{};
        if constexpr (sizeof(Unit) == 1) {
            raw = LoadIndices16(sp);
            const auto* palette = static_cast<const std::uint16_t*>(k.Palette);
            std::uint16_t entries[2 * Batch];
            for (int i = 0; i < 2 * Batch; ++i) entries[i] = palette[sp[i]];
            color = LoadV<U16V>(entries);
        } else if constexpr (sizeof(Unit) == 2) {
            raw = LoadV<U16V>(sp);
            color = raw;
        } else {
            // Alpha units: R5G6B5 in bits 0-15, alpha in bits 16-23.
            const PixelsV lo = LoadV<PixelsV>(sp);
            const PixelsV hi = LoadV<PixelsV>(sp + sizeof(PixelsV));
            color = PackLow16(lo, hi);
            raw = color;
            alpha = PackLow16((lo >> 16) & 0xFFu, (hi >> 16) & 0xFFu);
        }
        I16V skip{};
        I16V useA = Splat<I16V>(MayUseA && !MayUseB ? -1 : 0);
        if constexpr (Test) {
            if constexpr (HasAlpha) {
                if constexpr (!DrawsAlpha0) skip = alpha == 0;
                useA = alpha == 255;
            } else {
                // A transparent colour above 16 bits matches no unit.
                skip = k.Transparent > 0xFFFF ? I16V{}
                                              : (I16V)(raw == static_cast<std::uint16_t>(k.Transparent));
            }
            if (__builtin_expect(HasAlpha && AllSet(skip), 0)) return;
        }
        if constexpr (SkipsBlack) {
            if (AllSet(skip | (I16V)(color == 0))) return;
        }
        if constexpr (PlainCopy && !MayUseB) {
            if constexpr (Test) {
                if (!HasAlpha || !AllZero(skip)) color = skip ? LoadV<U16V>(dp) : color;
            }
            StoreV(dp, color);
            return;
        }
        U16V t{};
        if constexpr (Blend) {
            std::uint16_t weights[2 * Batch];
            for (int i = 0; i < 2 * Batch; ++i) weights[i] = k.Threshold[bp[i]];
            t = LoadV<U16V>(weights);
        }
        const U16V d = LoadV<U16V>(dp);
        auto blend = [&](auto tableB, auto full) {
            return Blend16<Mode, Blend, White, decltype(tableB)::value, decltype(full)::value>(k, color, d,
                                                                                               alpha, t);
        };
        StoreV(dp, Combine(skip, useA, HasAlpha && Test && AllSet(useA), color, d, blend));
    }

    template <bool FullParam>
    static ZDE_INLINE void Step(const SpanTerms& k, std::uint8_t* dp, const std::uint8_t* sp,
                                const std::uint8_t* bp) {
        if constexpr (F::Is16)
            Step16(k, dp, sp, bp);
        else
            Step32<FullParam>(k, dp, sp, bp);
    }

    // The pixels ahead of a step whose source and destination it asks for, in
    // the testing spans of alpha sources (light layers, large pictures): the
    // processor's own prefetch falls behind streams that stop at transparent
    // stretches and start again after them.
    static constexpr int PrefetchAhead = 512;

    template <bool FullParam>
    static ZDE_INLINE void StepAhead(const SpanTerms& k, std::uint8_t* dest, const std::uint8_t* source,
                                     const std::uint8_t* blend, int i) {
        if constexpr (!Turned && HasAlpha && Test && !NoStepTests) {
            __builtin_prefetch(source + (i + PrefetchAhead) * sizeof(Unit));
            __builtin_prefetch(dest + (i + PrefetchAhead) * sizeof(Pixel), 1);
        }
        Step<FullParam>(k, dest + i * sizeof(Pixel), source + i * sizeof(Unit), Blend ? blend + i : nullptr);
    }

    template <bool FullParam>
    static ZDE_INLINE void Row(const SpanTerms& k, std::uint8_t* dest, const std::uint8_t* source,
                               const std::uint8_t* blend, int n) {
        const std::uint8_t* noBlend = nullptr;
        if (n % Lanes == 0) {
#pragma GCC unroll 2
            for (int i = 0; i < n; i += Lanes) StepAhead<FullParam>(k, dest, source, blend, i);
        } else if (n > Lanes) {
            // The last step overlaps the one before it: drawn from the destination
            // as it was before the span, it rewrites the overlap with the same
            // values. The destination there is read just before the step before
            // it, when the loop has brought it near.
            const int last = n - Lanes;
            int i = 0;
#pragma GCC unroll 2
            for (; i + 2 * Lanes <= n; i += Lanes) StepAhead<FullParam>(k, dest, source, blend, i);
            alignas(32) std::uint8_t end[Lanes * sizeof(Pixel)];
            std::memcpy(end, dest + last * sizeof(Pixel), sizeof(end));
            Step<FullParam>(k, dest + i * sizeof(Pixel), source + i * sizeof(Unit),
                            Blend ? blend + i : noBlend);
            Step<FullParam>(k, end, source + last * sizeof(Unit), Blend ? blend + last : noBlend);
            std::memcpy(dest + last * sizeof(Pixel), end, sizeof(end));
        } else if (n > 0) {
            // A short span through a full step over copies, of which only its pixels return.
            alignas(32) std::uint8_t d[Lanes * sizeof(Pixel)] = {};
            alignas(32) std::uint8_t s[Lanes * sizeof(Unit)] = {};
            std::uint8_t b[Lanes] = {};
            SmallCopy<sizeof(d)>(d, dest, n * sizeof(Pixel));
            SmallCopy<sizeof(s)>(s, source, n * sizeof(Unit));
            if constexpr (Blend) SmallCopy<sizeof(b)>(b, blend, n);
            Step<FullParam>(k, d, s, b);
            SmallCopy<sizeof(d)>(dest, d, n * sizeof(Pixel));
        }
    }

    static void Run(const BlendParams& bp, const SpanRows& rows) {
        if constexpr (PlainCopy && !MayUseB && !Test && sizeof(Unit) == sizeof(Pixel)) {
            // The units are the pixels.
            for (int row = 0; row < rows.Height; ++row) {
                if (rows.Width > 0)
                    std::memcpy(rows.Dest + row * rows.DestPitch, rows.Source + row * rows.SourcePitch,
                                static_cast<std::size_t>(rows.Width) * sizeof(Pixel));
            }
        } else {
            const SpanTerms k = MakeTerms<F::Is16, White>(bp);
            auto rowsWith = [&](auto fullParam) {
                for (int row = 0; row < rows.Height; ++row) {
                    Row<decltype(fullParam)::value>(
                        k, rows.Dest + row * rows.DestPitch, rows.Source + row * rows.SourcePitch,
                        Blend ? rows.Blend + row * rows.BlendPitch : nullptr, rows.Width);
                }
            };
            // Add and subtract at full strength take their own loop.
            if (!F::Is16 && (Mode == BlendAdd || Mode == BlendSubtract) && bp.Param == 255)
                rowsWith(std::true_type{});
            else
                rowsWith(std::false_type{});
        }
    }
};

template <class Src, int Mode, bool Blend, bool White, SpanClasses Classes>
using VectorForm = VectorFormOf<false, Src, Mode, Blend, White, Classes>;

// The units of a texel run: unit i from (u + i du, v + i dv), each inside the source.
template <class Unit>
ZDE_INLINE void GatherUnits(std::uint8_t* out, const TexelRun& run, std::uint32_t u, std::uint32_t v, int n) {
    if constexpr (sizeof(Unit) == 4) {
        GatherUnits4(out, run.Source, run.SourcePitch, u, v, run.Du, run.Dv, n);
    } else {
        for (int i = 0; i < n; ++i, u += run.Du, v += run.Dv)
            std::memcpy(out + i * sizeof(Unit),
                        run.Source + static_cast<std::ptrdiff_t>(v >> 18) * run.SourcePitch +
                            static_cast<std::ptrdiff_t>(u >> 18) * static_cast<std::ptrdiff_t>(sizeof(Unit)),
                        sizeof(Unit));
    }
}

// A texel run: its units and blend-image bytes gathered a piece at a time, each
// piece drawn as a span by the turned draws' rules.
template <class Src, int Mode, bool Blend, bool White, SpanClasses Classes> struct TexelRunForm {
    using F = typename Src::Format;
    using Unit = typename Src::Unit;
    using Pixel = typename F::Pixel;
    using Form = VectorFormOf<true, Src, Mode, Blend, White, Classes>;
    // Pixels a gather: the rows of most turned pictures in one. The 4-byte units are gathered in
    // whole vectors, of which a piece holds a whole number.
    static constexpr int Piece = 256;
    static_assert(Piece % Batch == 0);

    static void Run(const BlendParams& bp, const TexelRun& run) {
        const SpanTerms k = MakeTerms<F::Is16, White>(bp);
        auto pieces = [&](auto fullParam) {
            alignas(32) std::uint8_t units[Piece * sizeof(Unit)];
            std::uint8_t blends[Piece];
            std::uint32_t u = run.U, v = run.V;
            for (int i = 0; i < run.Width; i += Piece) {
                const int n = run.Width - i < Piece ? run.Width - i : Piece;
                GatherUnits<Unit>(units, run, u, v, n);
                if constexpr (Blend) {
                    std::uint32_t bu = u, bv = v;
                    for (int j = 0; j < n; ++j, bu += run.Du, bv += run.Dv)
                        blends[j] = run.Blend[static_cast<std::ptrdiff_t>(bv >> 18) * run.BlendPitch +
                                              static_cast<std::ptrdiff_t>(bu >> 18)];
                }
                Form::template Row<decltype(fullParam)::value>(k, run.Dest + i * sizeof(Pixel), units, blends,
                                                               n);
                u += static_cast<std::uint32_t>(n) * run.Du;
                v += static_cast<std::uint32_t>(n) * run.Dv;
            }
        };
        // Add and subtract at full strength take their own loop.
        if (!F::Is16 && (Mode == BlendAdd || Mode == BlendSubtract) && bp.Param == 255)
            pieces(std::true_type{});
        else
            pieces(std::false_type{});
    }
};
