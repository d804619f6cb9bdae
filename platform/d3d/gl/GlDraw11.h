// Direct3D 11 on the GL executor: a draw with the context's bound state
// (programs, target set, viewport, rasterizer, depth-stencil and blend states,
// input layout, vertex and index buffers, constant buffers, views and samplers)
// becomes GL state and one GL draw; the objects of the interface get their GL
// counterparts when they are made and lose them when they go.
#pragma once

#include "platform/d3d/D3DExecutor.h"

namespace Win32::D3D::Gl {

void Draw11(const DrawCall& call);
void Created11(FrontObject& object);
void Destroyed11(FrontObject& object);
// Forgets which GL objects and states the draws last set (after something else set its own): the
// next draw sets them all again.
void ForgetDrawBindings();

} // namespace Win32::D3D::Gl
