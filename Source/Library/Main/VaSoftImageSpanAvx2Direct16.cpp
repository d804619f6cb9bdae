// The AVX2 forms of the spans of 16-bit direct sources.
#include "VaSoftImageSpanAvx2.h"

namespace VaVor::MemImgKernel {

const SpanFunction* SpanFormsAvx2Direct16() {
    return SpansOf<SpanDirect16>();
}

} // namespace VaVor::MemImgKernel
