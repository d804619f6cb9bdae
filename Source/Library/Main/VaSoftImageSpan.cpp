// The spans of the blits: the choice of form by the processor, and the look-up
// of a cell's span and texel run in the forms joined from their source kinds.
#include "VaSoftImageKernel.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace VaVor::MemImgKernel {

namespace {

// Whether the processor runs AVX2 code.
bool HasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

// The tables of one form's spans or texel runs for each source kind, in the order of SpanSource.
template <class Fn> using KindTables = std::array<const Fn* (*)(), SpanCellCount / SpanSourceCellCount>;

// A table of every cell joined from the kinds' tables, or none where the build has no such form.
template <class Fn> std::optional<std::array<Fn, SpanCellCount>> Join(const KindTables<Fn>& kinds) {
    std::array<Fn, SpanCellCount> joined{};
    for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
        const Fn* table = kinds[kind]();
        if (table == nullptr) return std::nullopt;
        std::copy_n(table, SpanSourceCellCount, joined.begin() + kind * SpanSourceCellCount);
    }
    return joined;
}

template <class Fn> const Fn* DataOf(const std::optional<std::array<Fn, SpanCellCount>>& table) {
    return table ? table->data() : nullptr;
}

// The spans of a form, or null when the build or the processor lacks it (the AVX2 forms are not
// asked for then).
const SpanFunction* TableOf(SpanIsa isa) {
    switch (isa) {
    case SpanIsa::Scalar: {
        static const auto scalar =
            Join<SpanFunction>({SpanFormsScalarDirect16, SpanFormsScalarAlpha16, SpanFormsScalarPalette16,
                                SpanFormsScalarDirect32, SpanFormsScalarAlpha32, SpanFormsScalarPalette32});
        return DataOf(scalar);
    }
    case SpanIsa::Sse2: {
        static const auto sse2 =
            Join<SpanFunction>({SpanFormsSse2Direct16, SpanFormsSse2Alpha16, SpanFormsSse2Palette16,
                                SpanFormsSse2Direct32, SpanFormsSse2Alpha32, SpanFormsSse2Palette32});
        return DataOf(sse2);
    }
    case SpanIsa::Avx2: {
        if (!HasAvx2()) return nullptr;
        static const auto avx2 =
            Join<SpanFunction>({SpanFormsAvx2Direct16, SpanFormsAvx2Alpha16, SpanFormsAvx2Palette16,
                                SpanFormsAvx2Direct32, SpanFormsAvx2Alpha32, SpanFormsAvx2Palette32});
        return DataOf(avx2);
    }
    }
    return nullptr;
}

// The texel runs of a form, or null for the scalar form (the kernels' per-pixel loop) and where the
// build or the processor lacks it.
const TexelRunFunction* RunTableOf(SpanIsa isa) {
    switch (isa) {
    case SpanIsa::Scalar:
        return nullptr;
    case SpanIsa::Sse2: {
        static const auto sse2 = Join<TexelRunFunction>(
            {TexelRunFormsSse2Direct16, TexelRunFormsSse2Alpha16, TexelRunFormsSse2Palette16,
             TexelRunFormsSse2Direct32, TexelRunFormsSse2Alpha32, TexelRunFormsSse2Palette32});
        return DataOf(sse2);
    }
    case SpanIsa::Avx2: {
        if (!HasAvx2()) return nullptr;
        static const auto avx2 = Join<TexelRunFunction>(
            {TexelRunFormsAvx2Direct16, TexelRunFormsAvx2Alpha16, TexelRunFormsAvx2Palette16,
             TexelRunFormsAvx2Direct32, TexelRunFormsAvx2Alpha32, TexelRunFormsAvx2Palette32});
        return DataOf(avx2);
    }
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
