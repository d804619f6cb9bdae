// The font system set aside for the Direct3D 9 back-end tests (see D3D9BackEndTestSupport.h).
#include "VaFont.h"

namespace D3D9Test {

int SetLibraryFontsAside() {
    const int started = VaVor::FontSys.Initialized;
    VaVor::FontSys.Initialized = 0;
    return started;
}

void BringLibraryFontsBack(int started) {
    VaVor::FontSys.Initialized = started;
}

} // namespace D3D9Test
