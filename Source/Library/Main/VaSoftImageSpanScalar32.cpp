// The per-pixel forms of the spans of 32-bit sources.
#include "VaSoftImageKernel.h"

namespace VaVor::MemImgKernel {

namespace {

template <int Source> constexpr auto SourceSpans = MakeSourceSpanTable<ReferenceForm, Source>();

} // namespace

const SpanFunction* SpanFormsScalarDirect32() {
    return SourceSpans<SpanDirect32>.data();
}

const SpanFunction* SpanFormsScalarAlpha32() {
    return SourceSpans<SpanAlpha32>.data();
}

const SpanFunction* SpanFormsScalarPalette32() {
    return SourceSpans<SpanPalette32>.data();
}

} // namespace VaVor::MemImgKernel
