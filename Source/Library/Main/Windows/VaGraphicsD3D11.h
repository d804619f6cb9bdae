// The Direct3D 11 back end of the graphics core: what the rest of the library
// asks of it so far.
#pragma once

#include "VaCommon.h"

namespace VaVor {

// Non-zero when the Direct3D 11 device exists.
int D3D11Dev_IsCreated();

} // namespace VaVor
