// A windowed Direct3D 9 device on the recording executor, held in GraphicsApiRefs as the back end
// holds it, for the benchmarks of the Direct3D 9 back end.
#pragma once

#include "Windows/VaGraphicsApiWrappers.h"
#include "platform/d3d/D3DTesting.h"

#include <cstdint>

inline void MakeRecordingDevice9() {
    using namespace Win32;
    D3D::Testing::SelectExecutor(D3D::ExecutorKind::Record);
    VaVor::GraphicsApiRefs.D3D9Object = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS parameters{};
    parameters.BackBufferWidth = 8;
    parameters.BackBufferHeight = 8;
    parameters.Windowed = TRUE;
    parameters.SwapEffect = D3DSWAPEFFECT_COPY;
    parameters.hDeviceWindow = reinterpret_cast<HWND>(std::uintptr_t{0x1000});
    VaVor::GraphicsApiRefs.D3D9Object->CreateDevice(0, D3DDEVTYPE_HAL, parameters.hDeviceWindow,
                                                    D3DCREATE_MIXED_VERTEXPROCESSING, &parameters,
                                                    &VaVor::GraphicsApiRefs.D3D9Device);
}
