// The Direct3D 9 back end of the graphics core: what the rest of the library
// asks of it so far.
#pragma once

#include "VaCommon.h"

namespace VaVor {

// The back end's start-up: 0 with a device, -1 when none can be made.
int Graphics_D3D9_Initialize();

} // namespace VaVor
