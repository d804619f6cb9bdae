// The SSE2 forms of the spans of 16-bit direct sources.
#include "VaSoftImageSpanSse2.h"

namespace VaVor::MemImgKernel {

const SpanFunction* SpanFormsSse2Direct16() {
    return SpansOf<SpanDirect16>();
}

} // namespace VaVor::MemImgKernel
