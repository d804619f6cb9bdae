// The Direct3D 11 half of the model system's draw state: the render state of a whole model draw,
// set before its meshes are drawn, and the world matrix handed back after it.
#include "VaModel.h"
#include "VaModelPlatform.h"

#include "VaGraphics.h"
#include "Windows/VaGraphicsD3D11.h"
#include "Windows/VaGraphicsD3D11State.h"
#include "graphics/platform/GraphicsPlatform.h"

namespace VaVor {

int Graphics_D3D11_SetupModelDrawState(const MODEL_RECORD* model) {
    // A model draw still pending runs first, with its own settings: the settings below would
    // otherwise flush it only once one of them changes, and this model would draw with its state.
    FlushPendingDraws();
    ApplyLightSettings();
    ModelSystem.DeviceWorldIdentity = 0;
    Graphics_D3D11_StateCache_SetDepthEnable(model->DepthTest);
    Graphics_D3D11_StateCache_SetDepthWrite(model->DepthWrite);
    // Direct3D 9 compare functions and Direct3D 11 comparison functions share their numbers.
    Graphics_D3D11_StateCache_SetDepthFunc(static_cast<Win32::D3D11_COMPARISON_FUNC>(model->DepthFunc));
    Graphics_D3D11_StateCache_SetDepthBias(model->DepthBias);
    ReapplyFogSwitch();
    for (int sampler = 0; sampler < 3; ++sampler)
        Graphics_D3D11_StateCache_SetMaxAnisotropy(model->MaxAnisotropy, sampler);
    Graphics_D3D11_StateCache_SetFillMode(static_cast<Win32::D3D11_FILL_MODE>(ModelFillMode(model)));
    ReleaseModelTransforms();
    // The next ordinary draw re-applies its sampling mode, alpha test and shaders.
    D3D11Cache.SamplingMode = 3;
    D3D11Cache.Draw.AlphaTestCompare = -1;
    D3D11Cache.Draw.AlphaTestRef = 0;
    D3D11Cache.StateChanged = 1;
    D3D11Cache.Draw.SelectionDirty = 1;
    Graphics_D3D11_StateCache_SetMulAlphaColour(model->PremultipliedAlpha);
    return 0;
}

int Graphics_D3D11_ResetModelWorldMatrix() {
    return Graphics_D3D11_StateCache_SetWorldMatrix(&GraphTransforms.WorldF);
}

} // namespace VaVor
