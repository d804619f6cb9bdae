// Texel stepping of 2D draws on GL: the triangles whose texels the software renderer's fixed-point
// stepping decides (TexelStepping, D3DExecutor.h) take them the same way, per pixel, in integers.
// Their steppings are noted until the next draw of known vertices (NotedSteppings); a draw that holds
// such triangles hands the 2D pixel programs one record per triangle, which they read by
// gl_PrimitiveID instead of interpolating the texture coordinates.
#pragma once

#include "platform/d3d/D3DExecutor.h"
#include "platform/d3d/TexelSteppings.h"
#include "platform/d3d/gl/GlApi.h"

#include <cstdint>
#include <string>

namespace Win32::D3D::Gl {

// The block ZolkSteps { ivec4 StepsOn; } (x is 1 while the draw holds records) and the buffer of
// records z_Steps, four ivec4 per triangle of the draw.
// Above the bindings of the constant buffers, the raster block and the Direct3D 9 blocks (29 to 31).
constexpr GLuint StepsBinding = 32;
constexpr GLenum StepsUnit = 46;

void NoteSteps(const TriangleCorners& corners, const TexelStepping& stepping);
// Every noted stepping is dropped (at the present: the vertices of the next frame are new).
void ForgetSteps();

// The vertices of a draw as the CPU wrote them: `count` vertices `stride` bytes apart, with x, y at
// positionOffset and u, v (floats) at texOffset.
struct DrawnVertices {
    const std::uint8_t* Data = nullptr;
    std::size_t Stride = 0, PositionOffset = 0, TexOffset = 0;
    std::size_t Count = 0;
};
// Before a draw of a triangle list: hands the programs the records of the triangles noted with a
// stepping (stepping on), or switches it off when there is none or the vertices are not known
// (null data). A draw of known vertices drops what it did not take.
void UseStepsForDraw(const DrawnVertices& vertices);

// The GLSL of SteppedTexel(sampler2D t, vec2 uv): the texel of the triangle's stepping at this
// pixel (discarding a pixel outside its texels; a filtered stepping samples at uv), or texture(t, uv)
// without one.
std::string TexelStepsSource();

} // namespace Win32::D3D::Gl
