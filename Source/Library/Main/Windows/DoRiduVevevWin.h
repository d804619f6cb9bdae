// The platform imaging decoder: the imaging factory that the image module
// starts and stops, and the flag that orders the platform decoders last.
#pragma once

#include "VaCommon.h"

namespace VaVor {

// 0 until the imaging factory is started; then the platform decoders are tried
// after the library's own.
extern int PlatformDecodersLast;

// The imaging factory, or null when the platform has none.
extern void* WicImagingFactory;

int StartWicFactory();
int StopWicFactory();

} // namespace VaVor
