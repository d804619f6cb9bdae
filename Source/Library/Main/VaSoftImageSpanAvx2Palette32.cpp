// The AVX2 forms of the spans of 32-bit palette sources.
#include "VaSoftImageSpanAvx2.h"

namespace VaVor::MemImgKernel {

const SpanFunction* SpanFormsAvx2Palette32() {
    return SpansOf<SpanPalette32>();
}

} // namespace VaVor::MemImgKernel
