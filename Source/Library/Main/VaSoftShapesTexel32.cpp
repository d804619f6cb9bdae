// The per-pixel span loops of the textured draws from 32-bit sources.
#include "VaSoftShapesPixel.h"

namespace VaVor::MemImgShapes {

template TexelSpanFn TexelSpanOf<MemImgKernel::DirectSource<Format32>>(int, bool, bool, bool);
template TexelSpanFn TexelSpanOf<MemImgKernel::AlphaSource<Format32>>(int, bool, bool, bool);
template TexelSpanFn TexelSpanOf<MemImgKernel::PaletteSource<Format32>>(int, bool, bool, bool);

} // namespace VaVor::MemImgShapes
