// The SSE2 forms of the texel runs of 16-bit direct sources.
#include "VaSoftImageSpanSse2.h"

namespace VaVor::MemImgKernel {

const TexelRunFunction* TexelRunFormsSse2Direct16() {
    return RunsOf<SpanDirect16>();
}

} // namespace VaVor::MemImgKernel
