// The AVX2 forms of the texel runs of 16-bit palette sources.
#include "VaSoftImageSpanAvx2.h"

namespace VaVor::MemImgKernel {

const TexelRunFunction* TexelRunFormsAvx2Palette16() {
    return RunsOf<SpanPalette16>();
}

} // namespace VaVor::MemImgKernel
