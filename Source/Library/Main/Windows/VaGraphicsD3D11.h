// The Direct3D 11 back end of the graphics core: what the rest of the library
// asks of it so far.
#pragma once

#include "VaCommon.h"

namespace VaVor {

// Non-zero when the Direct3D 11 device exists.
int D3D11Dev_IsCreated();
// The back end's start-up: 0 with a device, -1 when none can be made.
int Graphics_D3D11_Initialize();

} // namespace VaVor
