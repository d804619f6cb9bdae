// The SSE2 forms of the spans of 16-bit alpha sources.
#include "VaSoftImageSpanSse2.h"

namespace VaVor::MemImgKernel {

const SpanFunction* SpanFormsSse2Alpha16() {
    return SpansOf<SpanAlpha16>();
}

} // namespace VaVor::MemImgKernel
