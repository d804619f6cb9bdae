// The SSE2 forms of the texel runs of 16-bit alpha sources.
#include "VaSoftImageSpanSse2.h"

namespace VaVor::MemImgKernel {

const TexelRunFunction* TexelRunFormsSse2Alpha16() {
    return RunsOf<SpanAlpha16>();
}

} // namespace VaVor::MemImgKernel
