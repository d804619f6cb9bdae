// The Live2D shader packs carried in the program, one per Direct3D version:
// pack texts (Base64 of an LZ stream of an archive image), writable, since
// each is decoded in place at its first use in a run.
#pragma once

namespace VaVor {

extern char Live2DShaderPackD3D11[];
extern char Live2DShaderPackD3D9[];

} // namespace VaVor
