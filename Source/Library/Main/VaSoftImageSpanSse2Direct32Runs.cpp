// The SSE2 forms of the texel runs of 32-bit direct sources.
#include "VaSoftImageSpanSse2.h"

namespace VaVor::MemImgKernel {

const TexelRunFunction* TexelRunFormsSse2Direct32() {
    return RunsOf<SpanDirect32>();
}

} // namespace VaVor::MemImgKernel
