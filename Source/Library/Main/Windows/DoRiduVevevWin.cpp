// The imaging factory of the platform imaging decoder.
#include "DoRiduVevevWin.h"

namespace VaVor {

int PlatformDecodersLast = 0;
void* WicImagingFactory = nullptr;

// This platform has no imaging component: the factory's creation fails, which
// leaves it null, and the platform decoder then refuses every image.
int StartWicFactory() {
    WicImagingFactory = nullptr;
    PlatformDecodersLast = 1;
    return 0;
}

int StopWicFactory() {
    WicImagingFactory = nullptr;
    return 0;
}

} // namespace VaVor
