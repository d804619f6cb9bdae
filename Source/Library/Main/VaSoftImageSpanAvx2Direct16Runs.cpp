// The AVX2 forms of the texel runs of 16-bit direct sources.
#include "VaSoftImageSpanAvx2.h"

namespace VaVor::MemImgKernel {

const TexelRunFunction* TexelRunFormsAvx2Direct16() {
    return RunsOf<SpanDirect16>();
}

} // namespace VaVor::MemImgKernel
