// The spans of the blits: the plain per-pixel form of every cell (the reference
// the vector forms are held to), the choice of form by the processor, and the
// look-up of a cell's span and texel run.
#include "VaSoftImageKernel.h"

#include <array>
#include <cstdint>

namespace VaVor::MemImgKernel {

namespace {

// One unit after another through ClassifyUnit and DrawUnit.
template <class Src, int Mode, bool Blend, bool White, SpanClasses Classes> struct ReferenceForm {
    static void Run(const BlendParams& bp, const SpanRows& rows) {
        using Unit = typename Src::Unit;
        using Pixel = typename Src::Format::Pixel;
        for (int row = 0; row < rows.Height; ++row) {
            const std::uint8_t* source = rows.Source + row * rows.SourcePitch;
            std::uint8_t* dest = rows.Dest + row * rows.DestPitch;
            const std::uint8_t* blend = Blend ? rows.Blend + row * rows.BlendPitch : nullptr;
            for (int i = 0; i < rows.Width; ++i) {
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
    }
};

constexpr std::array<SpanFunction, SpanCellCount> ReferenceTable = MakeSpanTable<ReferenceForm>();

// The table of a form, or null when the build or the processor lacks it.
const SpanFunction* TableOf(SpanIsa isa) {
    static const SpanFunction* const sse2 = SpanTableSse2();
#if defined(__x86_64__) || defined(__i386__)
    static const SpanFunction* const avx2 = __builtin_cpu_supports("avx2") ? SpanTableAvx2() : nullptr;
#else
    static const SpanFunction* const avx2 = nullptr;
#endif
    switch (isa) {
    case SpanIsa::Scalar:
        return ReferenceTable.data();
    case SpanIsa::Sse2:
        return sse2;
    case SpanIsa::Avx2:
        return avx2;
    }
    return nullptr;
}

// The texel runs of a form, or null for the scalar form and where the build or the processor lacks it.
const TexelRunFunction* RunTableOf(SpanIsa isa) {
    static const TexelRunFunction* const sse2 = TexelRunTableSse2();
#if defined(__x86_64__) || defined(__i386__)
    static const TexelRunFunction* const avx2 =
        __builtin_cpu_supports("avx2") ? TexelRunTableAvx2() : nullptr;
#else
    static const TexelRunFunction* const avx2 = nullptr;
#endif
    switch (isa) {
    case SpanIsa::Scalar:
        return nullptr;
    case SpanIsa::Sse2:
        return sse2;
    case SpanIsa::Avx2:
        return avx2;
    }
    return nullptr;
}

SpanIsa WidestIsa() {
    if (TableOf(SpanIsa::Avx2) != nullptr) return SpanIsa::Avx2;
    if (TableOf(SpanIsa::Sse2) != nullptr) return SpanIsa::Sse2;
    return SpanIsa::Scalar;
}

// The chosen form and its tables.
struct Chosen {
    SpanIsa Isa;
    const SpanFunction* Table;
    const TexelRunFunction* Runs;
};

Chosen& ChosenForm() {
    static Chosen chosen{WidestIsa(), TableOf(WidestIsa()), RunTableOf(WidestIsa())};
    return chosen;
}

int ModeIndex(int mode) {
    switch (mode) {
    case BlendCopy:
        return 0;
    case BlendAlpha:
        return 1;
    case BlendAdd:
        return 2;
    case BlendSubtract:
        return 3;
    case BlendMultiply:
        return 4;
    case BlendInvert:
        return 5;
    case BlendMultiplyMean:
        return 6;
    default:
        return -1;
    }
}

} // namespace

SpanFunction GetSpan(SpanIsa isa, const SpanCell& cell) {
    const int modeIndex = ModeIndex(cell.Mode);
    if (modeIndex < 0 || cell.Source < 0 || cell.Source > SpanPalette32) return nullptr;
    const SpanFunction* table = TableOf(isa);
    if (table == nullptr) return nullptr;
    return table[SpanCellIndex(cell.Source, modeIndex, cell.Blend, cell.White, cell.Classes)];
}

SpanIsa CurrentSpanIsa() {
    return ChosenForm().Isa;
}

bool SetSpanIsa(SpanIsa isa) {
    const SpanFunction* table = TableOf(isa);
    if (table == nullptr) return false;
    ChosenForm() = Chosen{isa, table, RunTableOf(isa)};
    return true;
}

SpanFunction CurrentSpan(const SpanCell& cell) {
    const int modeIndex = ModeIndex(cell.Mode);
    if (modeIndex < 0 || cell.Source < 0 || cell.Source > SpanPalette32) return nullptr;
    return ChosenForm().Table[SpanCellIndex(cell.Source, modeIndex, cell.Blend, cell.White, cell.Classes)];
}

TexelRunFunction GetTexelRun(SpanIsa isa, const SpanCell& cell) {
    const int modeIndex = ModeIndex(cell.Mode);
    if (modeIndex < 0 || cell.Source < 0 || cell.Source > SpanPalette32) return nullptr;
    const TexelRunFunction* table = RunTableOf(isa);
    if (table == nullptr) return nullptr;
    return table[SpanCellIndex(cell.Source, modeIndex, cell.Blend, cell.White, cell.Classes)];
}

TexelRunFunction CurrentTexelRun(const SpanCell& cell) {
    const int modeIndex = ModeIndex(cell.Mode);
    const TexelRunFunction* table = ChosenForm().Runs;
    if (modeIndex < 0 || cell.Source < 0 || cell.Source > SpanPalette32 || table == nullptr) return nullptr;
    return table[SpanCellIndex(cell.Source, modeIndex, cell.Blend, cell.White, cell.Classes)];
}

} // namespace VaVor::MemImgKernel
