// The AVX2 forms of the texel runs of 32-bit direct sources.
#include "VaSoftImageSpanAvx2.h"

namespace VaVor::MemImgKernel {

const TexelRunFunction* TexelRunFormsAvx2Direct32() {
    return RunsOf<SpanDirect32>();
}

} // namespace VaVor::MemImgKernel
