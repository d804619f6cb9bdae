// The per-pixel span loops of the textured draws from 16-bit sources.
#include "VaSoftShapesPixel.h"

namespace VaVor::MemImgShapes {

template TexelSpanFn TexelSpanOf<MemImgKernel::DirectSource<Format16>>(int, bool, bool, bool);
template TexelSpanFn TexelSpanOf<MemImgKernel::AlphaSource<Format16>>(int, bool, bool, bool);
template TexelSpanFn TexelSpanOf<MemImgKernel::PaletteSource<Format16>>(int, bool, bool, bool);

} // namespace VaVor::MemImgShapes
