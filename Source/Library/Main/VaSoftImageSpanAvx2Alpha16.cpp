// The AVX2 forms of the spans of 16-bit alpha sources.
#include "VaSoftImageSpanAvx2.h"

namespace VaVor::MemImgKernel {

const SpanFunction* SpanFormsAvx2Alpha16() {
    return SpansOf<SpanAlpha16>();
}

} // namespace VaVor::MemImgKernel
