// The SSE2 forms of the spans of 32-bit alpha sources.
#include "VaSoftImageSpanSse2.h"

namespace VaVor::MemImgKernel {

const SpanFunction* SpanFormsSse2Alpha32() {
    return SpansOf<SpanAlpha32>();
}

} // namespace VaVor::MemImgKernel
