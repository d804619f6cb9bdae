// The SSE2 forms of the texel runs of 32-bit alpha sources.
#include "VaSoftImageSpanSse2.h"

namespace VaVor::MemImgKernel {

const TexelRunFunction* TexelRunFormsSse2Alpha32() {
    return RunsOf<SpanAlpha32>();
}

} // namespace VaVor::MemImgKernel
