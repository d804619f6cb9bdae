// What the model system's dispatchers share with the two Direct3D bodies of its draw state.
#pragma once

#include "VaModel.h"

namespace VaVor {

// 2 (wireframe) when the model's wireframe switch byte is anything but 0, else 3 (solid).
inline int ModelFillMode(const MODEL_RECORD* model) {
    return model->Wireframe != 0 ? 2 : 3;
}
// Before a model's meshes set their own world matrices: brings the graphics core's transforms onto
// the device when they are not all there, then marks the world matrix and the transforms as not
// current, so that the next ordinary draw hands its stored world matrix over again.
void ReleaseModelTransforms();

namespace Testing {
// Stands in for the Direct3D 9 back end's model shader set-up in the mesh drawer (null: the back
// end's own), so that the shader path can be traced on a device that carries no model shaders.
void SetModelShaderSetup9(int (*setup)(int vertex, int pixelLightingVertex, int pixel,
                                       int pixelLightingPixel));
} // namespace Testing

int Graphics_D3D9_SetupModelDrawState(const MODEL_RECORD* model);
int Graphics_D3D11_SetupModelDrawState(const MODEL_RECORD* model);
int Graphics_D3D11_ResetModelWorldMatrix();

} // namespace VaVor
