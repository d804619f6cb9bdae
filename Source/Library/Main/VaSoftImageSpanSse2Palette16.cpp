// The SSE2 forms of the spans of 16-bit palette sources.
#include "VaSoftImageSpanSse2.h"

namespace VaVor::MemImgKernel {

const SpanFunction* SpanFormsSse2Palette16() {
    return SpansOf<SpanPalette16>();
}

} // namespace VaVor::MemImgKernel
