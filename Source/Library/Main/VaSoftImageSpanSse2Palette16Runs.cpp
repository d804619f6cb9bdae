// The SSE2 forms of the texel runs of 16-bit palette sources.
#include "VaSoftImageSpanSse2.h"

namespace VaVor::MemImgKernel {

const TexelRunFunction* TexelRunFormsSse2Palette16() {
    return RunsOf<SpanPalette16>();
}

} // namespace VaVor::MemImgKernel
