// The SSE2 forms of the spans of 32-bit palette sources.
#include "VaSoftImageSpanSse2.h"

namespace VaVor::MemImgKernel {

const SpanFunction* SpanFormsSse2Palette32() {
    return SpansOf<SpanPalette32>();
}

} // namespace VaVor::MemImgKernel
