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

// Whether the processor runs AVX2 code.
bool HasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

// A table of a form: the scalar one, or a vector one (null where the build or the processor lacks
// it; the AVX2 table is not asked for then).
template <class Fn>
const Fn* FormTable(SpanIsa isa, const Fn* scalar, const Fn* (*sse2)(), const Fn* (*avx2)()) {
    switch (isa) {
    case SpanIsa::Scalar:
        return scalar;
    case SpanIsa::Sse2:
        return sse2();
    case SpanIsa::Avx2:
        return HasAvx2() ? avx2() : nullptr;
    }
    return nullptr;
}

// The spans of a form, or null when the build or the processor lacks it.
const SpanFunction* TableOf(SpanIsa isa) {
    return FormTable(isa, ReferenceTable.data(), SpanTableSse2, SpanTableAvx2);
}

// The texel runs of a form, or null for the scalar form (the kernels' per-pixel loop) and where the
// build or the processor lacks it.
const TexelRunFunction* RunTableOf(SpanIsa isa) {
    return FormTable<TexelRunFunction>(isa, nullptr, TexelRunTableSse2, TexelRunTableAvx2);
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

// The index of a cell in the tables, or -1 for a mode not drawn or a source kind beyond them.
int CellIndex(const SpanCell& cell) {
    const int modeIndex = ModeIndex(cell.Mode);
    if (modeIndex < 0 || cell.Source < 0 || cell.Source > SpanPalette32) return -1;
    return SpanCellIndex(cell.Source, modeIndex, cell.Blend, cell.White, cell.Classes);
}

} // namespace

SpanFunction GetSpan(SpanIsa isa, const SpanCell& cell) {
    const int index = CellIndex(cell);
    const SpanFunction* table = TableOf(isa);
    return index < 0 || table == nullptr ? nullptr : table[index];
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
    const int index = CellIndex(cell);
    return index < 0 ? nullptr : ChosenForm().Table[index];
}

TexelRunFunction GetTexelRun(SpanIsa isa, const SpanCell& cell) {
    const int index = CellIndex(cell);
    const TexelRunFunction* table = RunTableOf(isa);
    return index < 0 || table == nullptr ? nullptr : table[index];
}

TexelRunFunction CurrentTexelRun(const SpanCell& cell) {
    const int index = CellIndex(cell);
    const TexelRunFunction* table = ChosenForm().Runs;
    return index < 0 || table == nullptr ? nullptr : table[index];
}

} // namespace VaVor::MemImgKernel
