// The AVX2 forms of the spans of 16-bit palette sources.
#include "VaSoftImageSpanAvx2.h"

namespace VaVor::MemImgKernel {

const SpanFunction* SpanFormsAvx2Palette16() {
    return SpansOf<SpanPalette16>();
}

} // namespace VaVor::MemImgKernel
