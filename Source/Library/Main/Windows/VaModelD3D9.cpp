// The Direct3D 9 half of the model system's draw state: the render state of a whole model draw,
// set before its meshes are drawn.
#include "VaModel.h"
#include "VaModelPlatform.h"

#include "VaGraphics.h"
#include "VaMask.h"
#include "Windows/VaGraphicsD3D9.h"
#include "graphics/platform/GraphicsPlatform.h"

namespace VaVor {

int Graphics_D3D9_SetupModelDrawState(const MODEL_RECORD* model) {
    // Shader-constant use areas 0 (base) and 2 (models).
    Graphics_D3D9_ShaderConst_SetAreaMask(&D3D9ShaderConstSet, 5);
    if (MaskInUse() && !MaskScreen.Pending) {
        RECT area;
        ReadDrawArea(&area);
        PrepareMaskBeforeDraw(area.left, area.top, area.right, area.bottom);
        MaskScreen.Pending = 1;
    }
    // A model draw still pending runs first, with its own settings: the settings below would
    // otherwise flush it only once one of them changes, and this model would draw with its state.
    FlushPendingDraws();
    ApplyLightSettings();
    ModelSystem.DeviceWorldIdentity = 0;
    Graphics_D3D9_EnsureBeginScene();
    Graphics_D3D9_StateCache_SetZEnable(model->DepthTest);
    Graphics_D3D9_StateCache_SetZWriteEnable(model->DepthWrite);
    Graphics_D3D9_StateCache_SetZFunc(model->DepthFunc);
    Graphics_D3D9_StateCache_SetDepthBias(model->DepthBias);
    Graphics_D3D9_StateCache_SetShadeMode(2); // Gouraud
    ReapplyFogSwitch();
    for (int sampler = 0; sampler < 3; ++sampler)
        Graphics_D3D9_StateCache_SetMaxAnisotropy(model->MaxAnisotropy, sampler);
    Graphics_D3D9_StateCache_SetFillMode(ModelFillMode(model));
    ReleaseModelTransforms();
    // The next ordinary draw re-applies its sampling mode, alpha test and shaders.
    D3D9StateCache.SamplingMode = 3;
    D3D9StateCache.AlphaTestMode = -1;
    D3D9StateCache.AlphaTestRef = 0;
    D3D9StateCache.ShaderReselect = 1;
    int red = 0, green = 0, blue = 0;
    ReadDrawColourOffset(&red, &green, &blue);
    const float constants[4] = {model->PremultipliedAlpha ? 1.0f : 0.0f, red / 255.0f, green / 255.0f,
                                blue / 255.0f};
    Graphics_D3D9_ShaderConst_Set(&D3D9ShaderConstSet, D3D9_CONST_PS_FLOAT, D3D9_USEAREA_BASE, 22, constants,
                                  1, 1);
    return 0;
}

} // namespace VaVor
