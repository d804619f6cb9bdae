// The Direct3D 11 back end of the graphics core.
#include "VaGraphicsD3D11.h"

#include "VaLog.h"
#include "Windows/VaWinAPI.h"

namespace VaVor {

// The back end creates no device yet.
int D3D11Dev_IsCreated() {
    return 0;
}

int Graphics_D3D11_Initialize() {
    WinApiPreamble();
    Win32::HMODULE module = Win32::LoadLibraryW(u"d3d11.dll");
    if (module == nullptr) {
        LogWriteUTF16(u"d3d11.dll の読み込みに失敗しました\n");
        return -1;
    }
    // A library is there but this back end cannot drive it yet.
    Win32::FreeLibrary(module);
    return -1;
}

} // namespace VaVor
