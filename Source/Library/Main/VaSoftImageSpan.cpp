// The spans of the blits: the plain per-pixel form of every cell (the reference
// the vector forms are held to), the choice of form by the processor, and the
// look-up of a cell's span.
#include "VaSoftImageKernel.h"

#include <array>
#include <cstdint>

namespace VaVor::MemImgKernel {

namespace {

// One unit after another through ClassifyUnit and DrawUnit.
template <class Src, int Mode, bool Blend, bool White, SpanClasses Classes> struct ReferenceForm {
    static void Run(const BlendParams& bp, std::uint8_t* dest, const std::uint8_t* source,
                    const std::uint8_t* blend, int n) {
        using Unit = typename Src::Unit;
        using Pixel = typename Src::Format::Pixel;
        for (int i = 0; i < n; ++i) {
            const Unit u = LoadUnit<Unit>(source + i * sizeof(Unit));
            int t = 0;
            if constexpr (Blend) t = bp.Threshold[blend[i]];
            int kind = 1;
            if constexpr (Classes == SpanClasses::Test)
                kind = ClassifyUnit<Src, true, false>(bp, u);
            else if constexpr (Classes == SpanClasses::Blended && Src::HasAlpha)
                kind = 2;
            DrawUnit<Src, Mode, Blend, White>(bp, kind, u, dest + i * sizeof(Pixel), t);
        }
    }
};

constexpr std::array<SpanFunction, SpanCellCount> ReferenceTable = MakeSpanTable<ReferenceForm>();

bool IsaAvailable(SpanIsa isa) {
    switch (isa) {
    case SpanIsa::Scalar:
        return true;
    case SpanIsa::Sse2:
        return SpanTableSse2() != nullptr;
    case SpanIsa::Avx2:
#if defined(__x86_64__) || defined(__i386__)
        return __builtin_cpu_supports("avx2") && SpanTableAvx2() != nullptr;
#else
        return false;
#endif
    }
    return false;
}

SpanIsa WidestIsa() {
    if (IsaAvailable(SpanIsa::Avx2)) return SpanIsa::Avx2;
    if (IsaAvailable(SpanIsa::Sse2)) return SpanIsa::Sse2;
    return SpanIsa::Scalar;
}

SpanIsa& ChosenIsa() {
    static SpanIsa isa = WidestIsa();
    return isa;
}

int ModeIndex(int mode) {
    for (int i = 0; i < 7; ++i)
        if (SpanModes[i] == mode) return i;
    return -1;
}

} // namespace

SpanFunction GetSpan(SpanIsa isa, const SpanCell& cell) {
    const int modeIndex = ModeIndex(cell.Mode);
    if (modeIndex < 0 || cell.Source < 0 || cell.Source > SpanPalette32 || !IsaAvailable(isa)) return nullptr;
    const int index = SpanCellIndex(cell.Source, modeIndex, cell.Blend, cell.White, cell.Classes);
    switch (isa) {
    case SpanIsa::Sse2:
        return SpanTableSse2()[index];
    case SpanIsa::Avx2:
        return SpanTableAvx2()[index];
    default:
        return ReferenceTable[index];
    }
}

SpanIsa CurrentSpanIsa() {
    return ChosenIsa();
}

bool SetSpanIsa(SpanIsa isa) {
    if (!IsaAvailable(isa)) return false;
    ChosenIsa() = isa;
    return true;
}

int SpanSourceOf(const MEMIMG_STORE* store) {
    int base;
    if (store->ColorType == MemImgColorR5G6B5)
        base = SpanDirect16;
    else if (store->ColorType == MemImgColorX8R8G8B8)
        base = SpanDirect32;
    else
        return -1;
    if (store->PaletteFlag) return base + 2;
    if (store->AlphaFlag) return base + 1;
    return base;
}

} // namespace VaVor::MemImgKernel
