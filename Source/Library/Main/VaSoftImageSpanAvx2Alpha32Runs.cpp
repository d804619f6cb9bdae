// The AVX2 forms of the texel runs of 32-bit alpha sources.
#include "VaSoftImageSpanAvx2.h"

namespace VaVor::MemImgKernel {

const TexelRunFunction* TexelRunFormsAvx2Alpha32() {
    return RunsOf<SpanAlpha32>();
}

} // namespace VaVor::MemImgKernel
