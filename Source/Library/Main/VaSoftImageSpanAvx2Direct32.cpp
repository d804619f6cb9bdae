// The AVX2 forms of the spans of 32-bit direct sources.
#include "VaSoftImageSpanAvx2.h"

namespace VaVor::MemImgKernel {

const SpanFunction* SpanFormsAvx2Direct32() {
    return SpansOf<SpanDirect32>();
}

} // namespace VaVor::MemImgKernel
