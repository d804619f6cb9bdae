// The AVX2 forms of the texel runs of 32-bit palette sources.
#include "VaSoftImageSpanAvx2.h"

namespace VaVor::MemImgKernel {

const TexelRunFunction* TexelRunFormsAvx2Palette32() {
    return RunsOf<SpanPalette32>();
}

} // namespace VaVor::MemImgKernel
