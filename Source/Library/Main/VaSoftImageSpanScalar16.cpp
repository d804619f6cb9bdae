// The per-pixel forms of the spans of 16-bit sources.
#include "VaSoftImageKernel.h"

namespace VaVor::MemImgKernel {

namespace {

template <int Source> constexpr auto SourceSpans = MakeSourceSpanTable<ReferenceForm, Source>();

} // namespace

const SpanFunction* SpanFormsScalarDirect16() {
    return SourceSpans<SpanDirect16>.data();
}

const SpanFunction* SpanFormsScalarAlpha16() {
    return SourceSpans<SpanAlpha16>.data();
}

const SpanFunction* SpanFormsScalarPalette16() {
    return SourceSpans<SpanPalette16>.data();
}

} // namespace VaVor::MemImgKernel
