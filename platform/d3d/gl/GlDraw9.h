// Direct3D 9 on the GL executor: a draw with the device's state (render
// targets and depth surface, viewport, render states, FVF code or vertex
// declaration, streams and indices or the caller's memory, textures and
// sampler states) becomes GL state, the program of GlPrograms9.h and one GL
// draw. Vertex declarations get their attribute layout when they are made.
#pragma once

#include "platform/d3d/D3DExecutor.h"

namespace Win32::D3D::Gl {

void Draw9(const DrawCall& call);
void Created9(FrontObject& object);
void Destroyed9(FrontObject& object);

} // namespace Win32::D3D::Gl
