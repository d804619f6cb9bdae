// The SSE2 forms of the texel runs of 32-bit palette sources.
#include "VaSoftImageSpanSse2.h"

namespace VaVor::MemImgKernel {

const TexelRunFunction* TexelRunFormsSse2Palette32() {
    return RunsOf<SpanPalette32>();
}

} // namespace VaVor::MemImgKernel
