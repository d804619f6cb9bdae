// The Direct3D 9 back end of the graphics core.
#include "VaGraphicsD3D9.h"

#include "VaLog.h"
#include "Windows/VaWinAPI.h"

namespace VaVor {

int Graphics_D3D9_Initialize() {
    WinApiPreamble();
    Win32::HMODULE module = Win32::LoadLibraryW(u"d3d9.dll");
    if (module == nullptr) {
        LogWriteUTF16(u"d3d9.dll の読み込みに失敗しました\n");
        return -1;
    }
    Win32::FreeLibrary(module);
    return -1;
}

} // namespace VaVor
