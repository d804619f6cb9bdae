// The AVX2 forms of the spans of 32-bit alpha sources.
#include "VaSoftImageSpanAvx2.h"

namespace VaVor::MemImgKernel {

const SpanFunction* SpanFormsAvx2Alpha32() {
    return SpansOf<SpanAlpha32>();
}

} // namespace VaVor::MemImgKernel
