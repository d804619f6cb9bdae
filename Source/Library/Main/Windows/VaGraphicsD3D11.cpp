// The Direct3D 11 back end of the graphics core.
#include "VaGraphicsD3D11.h"

namespace VaVor {

// The back end creates no device yet.
int D3D11Dev_IsCreated() {
    return 0;
}

} // namespace VaVor
