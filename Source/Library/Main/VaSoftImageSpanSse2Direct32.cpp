// The SSE2 forms of the spans of 32-bit direct sources.
#include "VaSoftImageSpanSse2.h"

namespace VaVor::MemImgKernel {

const SpanFunction* SpanFormsSse2Direct32() {
    return SpansOf<SpanDirect32>();
}

} // namespace VaVor::MemImgKernel
