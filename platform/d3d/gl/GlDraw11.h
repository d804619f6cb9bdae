// Direct3D 11 on the GL executor: a draw with the context's bound state
// (programs, target set, viewport, rasterizer, depth-stencil and blend states,
// input layout, vertex and index buffers, constant buffers, views and samplers)
// becomes GL state and one GL draw; the objects of the interface get their GL
// counterparts when they are made and lose them when they go.
#pragma once

#include "platform/d3d/D3DExecutor.h"
#include "platform/d3d/gl/GlContext.h"
#include "platform/d3d/gl/GlPrograms.h"

namespace Win32::D3D::Gl {

void Draw11(const DrawCall& call);
void Created11(FrontObject& object);
void Destroyed11(FrontObject& object);
// Forgets which GL objects and states the draws last set (after something else set its own): the
// next draw sets them all again.
void ForgetDrawBindings();

// GL's counterparts of the state values that Direct3D 11 and 9 number alike: comparison
// functions, stencil operations, blend factors (1-11 and 14-19) and operations, and texture address
// modes.
GLenum GlComparison(UINT function);
GLenum GlStencilOp(UINT op);
GLenum GlBlendFactor(UINT factor);
GLenum GlBlendOp(UINT op);
GLenum GlAddress(UINT mode);
// The mode of a primitive kind GL has no counterpart for (GL_POINTS is 0, the value of GL_NONE).
inline constexpr GLenum NoPrimitive = ~GLenum{0};

// Direct3D 9 draws set the same pieces of GL state: before one, the Direct3D 11 draws' record of
// what the context holds is dropped, so that their next draw sets everything again.
void ForgetDrawState();
// Sets the raster mode of triangles and points (0) or of lines (1): the clip origin and the
// programs' raster block (GlPrograms.h), kept in the same record; returns the mode.
const RasterMode& UseRasterClass(int rasterClass);
// Sets the programs' blend-weighting block (GlPrograms.h).
void UseBlendWeighting(BlendWeighting weighting);
// The weighting of a colour blend (GL's factors and operation).
BlendWeighting WeightingOf(bool enabled, GLenum source, GLenum dest, GLenum op);

} // namespace Win32::D3D::Gl
