// The AVX2 forms of the texel runs of 16-bit alpha sources.
#include "VaSoftImageSpanAvx2.h"

namespace VaVor::MemImgKernel {

const TexelRunFunction* TexelRunFormsAvx2Alpha16() {
    return RunsOf<SpanAlpha16>();
}

} // namespace VaVor::MemImgKernel
