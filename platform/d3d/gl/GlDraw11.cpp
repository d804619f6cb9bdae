// Direct3D 11 draws on GL.
#include "platform/d3d/gl/GlDraw11.h"

#include "platform/d3d/D3D11Objects.h"
#include "platform/d3d/ShaderDescriptor.h"
#include "platform/d3d/gl/GlContext.h"
#include "platform/d3d/gl/GlPrograms.h"
#include "platform/d3d/gl/GlResources.h"
#include "platform/d3d/gl/GlTexelSteps.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <iterator>
#include <optional>
#include <strings.h>

namespace Win32::D3D::Gl {

namespace {

constexpr int Units = 16;      // shader-resource and sampler slots the draws bind
constexpr int Attributes = 16; // attribute locations

// What Created11 hangs on the ExecState of a shader object. Descriptor stays empty when there was
// no code to read it from, and SetProgram then refuses the draw.
struct ShaderState {
    std::optional<ShaderDescriptor> Descriptor;
};

// One vertex array object together with a copy of what was last stored in it. GL keeps attribute
// pointers, divisors and the index buffer per vertex array, so these records belong to the input
// layout and not to DrawCache, and stay true while other layouts are bound.
struct LayoutState {
    // 0 until the first draw with this layout; SetInput generates the name then.
    GLuint VertexArray = 0;
    struct Bound {
        GLuint Buffer = 0;
        UINT Stride = 0;
        std::uintptr_t Offset = 0;
        bool Enabled = false;
        GLuint Divisor = 0;
    } Attribute[Attributes];
    GLuint IndexBuffer = 0;
    std::uint32_t Deletions = 0; // DeletionCount() when the bindings above were made
};

// What the draws last set on the context, so that each piece is set only when it changes.
struct RasterState {
    // CullFace is filled even when Cull is false, so that the whole struct can be compared byte by
    // byte in SetRasterizer.
    bool Cull;
    GLenum CullFace, FrontFace, PolygonMode;
    bool Offset;
    float OffsetFactor, OffsetUnits;
    // The inverse of DepthClipEnable: GL clamps depth instead of clipping, so true here means the
    // state asked for no clipping.
    bool Clamp;
};
// The depth and stencil write masks are not held here. They go through SetDepthMask and
// SetStencilWriteMask on each draw, before this struct is compared.
struct DepthState {
    bool Test;
    GLenum Func;
    bool Stencil;
    GLenum StencilFunc[2];
    // First index is the face, front then back; the second is the event in the order
    // gl.StencilOpSeparate takes them: stencil fail, depth fail, pass.
    GLenum StencilOps[2][3];
    GLuint ReadMask, Reference;
};
// The blend enables and colour masks are set per render target and are not part of this struct.
struct BlendState {
    GLenum Source, Dest, SourceAlpha, DestAlpha, Op, OpAlpha;
    float Factor[4];
    bool AlphaToCoverage;
    // All ones means that no sample is masked out, in which case GL_SAMPLE_MASK is switched off
    // altogether.
    GLuint SampleMask;
};
struct ViewportState {
    float X, Y, Width, Height;
    double Near, Far;
};

// The objects shared by the draws and a record of the context's bindings. The Set functions
// compare against it and skip GL calls that would change nothing, so code that alters these
// bindings behind its back must call one of the Forget functions, or a later draw keeps the wrong
// binding.
struct DrawCache {
    bool Made = false;
    GLuint ZeroBuffer = 0;
    GLuint RasterBuffers[2] = {};
    GLuint BlendWeightBuffers[3] = {}; // the blend-weighting block of each BlendWeighting
    GLuint DefaultSampler = 0;
    LayoutState Empty;
    // 0 for triangles and points, 1 for lines, -1 when unknown. It also indexes RasterBuffers.
    int RasterClass = -1;
    int BlendWeighting = -1;
    GLuint Program = 0;
    GLuint VertexArray = 0;
    // Indexed by uniform binding point, so SetUniform may only be given bindings below
    // RasterBinding.
    GLuint Uniforms[RasterBinding] = {};
    GLuint Textures[Units] = {};
    // A texture unit has a separate binding for each target, so the target last used is kept
    // beside the name; 0 means the unit has not been used yet.
    GLenum TextureTargets[Units] = {};
    GLuint Samplers[Units] = {};
    bool BlendEnabled[8] = {};
    // DeletionCount() when Uniforms and Textures were last known to hold live names; Draw11
    // compares it before trusting them.
    std::uint32_t Deletions = 0;
    bool Valid = false; // the states below hold what the context has
    RasterState Raster{};
    DepthState Depth{};
    BlendState Blend{};
    ViewportState Viewport{};
};

// Created on first use and kept on the heap, so no destructor runs at program exit, when the
// context may already be gone. The GL objects inside are made separately by MakeCache.
DrawCache& Cache() {
    static auto* cache = new DrawCache; // GL objects of the context's life
    return *cache;
}

// Maps the topology to a GL mode. Unsupported ones give NoPrimitive and not 0, because GL_POINTS
// is itself 0. Draw11 drops such draws.
GLenum Primitive(UINT topology) {
    switch (topology) {
    case D3D11_PRIMITIVE_TOPOLOGY_POINTLIST:
        return GL_POINTS;
    case D3D11_PRIMITIVE_TOPOLOGY_LINELIST:
        return GL_LINES;
    case D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP:
        return GL_LINE_STRIP;
    case D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST:
        return GL_TRIANGLES;
    case D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP:
        return GL_TRIANGLE_STRIP;
    default:
        return NoPrimitive;
    }
}

// Arguments for the attribute pointer calls. Integer selects gl.VertexAttribIPointer, which hands
// the shader whole numbers; otherwise Normalized decides whether a byte of 255 arrives as 1.0 or
// as 255.0.
struct AttributeFormat {
    GLint Size;
    GLenum Type;
    bool Normalized;
    bool Integer;
};

// Returns false and leaves out untouched for a format with no entry; SetInput then skips the
// element, and its location counts as unused.
bool AttributeFormatOf(UINT format, AttributeFormat* out) {
    switch (format) {
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
        *out = {4, GL_FLOAT, false, false};
        return true;
    case DXGI_FORMAT_R32G32B32_FLOAT:
        *out = {3, GL_FLOAT, false, false};
        return true;
    case DXGI_FORMAT_R32G32_FLOAT:
        *out = {2, GL_FLOAT, false, false};
        return true;
    case DXGI_FORMAT_R32_FLOAT:
        *out = {1, GL_FLOAT, false, false};
        return true;
    // GL_BGRA takes the place of the component count: GL then swaps red and blue while fetching.
    // It accepts this only for normalized data, so Normalized must stay true here.
    case DXGI_FORMAT_B8G8R8A8_UNORM:
        *out = {GL_BGRA, GL_UNSIGNED_BYTE, true, false};
        return true;
    case DXGI_FORMAT_R8G8B8A8_UNORM:
        *out = {4, GL_UNSIGNED_BYTE, true, false};
        return true;
    case DXGI_FORMAT_R8G8B8A8_UINT:
        *out = {4, GL_UNSIGNED_BYTE, false, true};
        return true;
    case DXGI_FORMAT_R8G8_UNORM:
        *out = {2, GL_UNSIGNED_BYTE, true, false};
        return true;
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
        *out = {4, GL_HALF_FLOAT, false, false};
        return true;
    case DXGI_FORMAT_R16G16_FLOAT:
        *out = {2, GL_HALF_FLOAT, false, false};
        return true;
    case DXGI_FORMAT_R16G16B16A16_UNORM:
        *out = {4, GL_UNSIGNED_SHORT, true, false};
        return true;
    case DXGI_FORMAT_R16G16_UNORM:
        *out = {2, GL_UNSIGNED_SHORT, true, false};
        return true;
    case DXGI_FORMAT_R32G32B32A32_UINT:
        *out = {4, GL_UNSIGNED_INT, false, true};
        return true;
    case DXGI_FORMAT_R32_UINT:
        *out = {1, GL_UNSIGNED_INT, false, true};
        return true;
    case DXGI_FORMAT_R16_UINT:
        *out = {1, GL_UNSIGNED_SHORT, false, true};
        return true;
    default:
        return false;
    }
}

// Gives null for a missing resource and also for one whose GL object is not a buffer, so callers
// need only one test before using Name.
GlResource* BufferOf(ID3D11Buffer* buffer) {
    Resource11* resource = ResourceOf(buffer);
    GlResource* r = resource != nullptr ? GlResourceOf(resource->Storage) : nullptr;
    return r != nullptr && r->Where == GlResource::Kind::Buffer ? r : nullptr;
}

// ---- Objects the context keeps for the draws ----

void MakeCache(DrawCache& c) {
    // Runs once, from whichever of Draw11, UseRasterClass or UseBlendWeighting comes first, and
    // needs the context to be current.
    c.Made = true;
    // 65536 bytes is the largest constant buffer a Direct3D 11 shader can see, 4096 rows of 16
    // bytes, so an empty slot backed by this buffer reads zeros at each offset the shader may use.
    std::vector<std::uint8_t> zeros(65536, 0);
    gl.GenBuffers(1, &c.ZeroBuffer);
    gl.BindBuffer(GL_UNIFORM_BUFFER, c.ZeroBuffer);
    gl.BufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(zeros.size()), zeros.data(), GL_STATIC_DRAW);
    gl.GenBuffers(2, c.RasterBuffers);
    // The order must match the raster class numbers, 0 for triangles and 1 for lines, since
    // SetRasterClass indexes RasterBuffers with them.
    const RasterMode* modes[2] = {&Caps().Triangles, &Caps().Lines};
    for (int i = 0; i < 2; ++i) {
        // Only the first float carries a value; the other three fill the 16-byte row that a std140
        // block occupies.
        const float sign[4] = {modes[i]->YSign, 0, 0, 0};
        gl.BindBuffer(GL_UNIFORM_BUFFER, c.RasterBuffers[i]);
        gl.BufferData(GL_UNIFORM_BUFFER, sizeof sign, sign, GL_STATIC_DRAW);
    }
    gl.GenBuffers(3, c.BlendWeightBuffers);
    for (int i = 0; i < 3; ++i) {
        // WeighedByAlpha, WeighedAndAdded, padding to the 16 bytes of a std140 row.
        const float flags[4] = {i >= 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f, 0, 0};
        gl.BindBuffer(GL_UNIFORM_BUFFER, c.BlendWeightBuffers[i]);
        gl.BufferData(GL_UNIFORM_BUFFER, sizeof flags, flags, GL_STATIC_DRAW);
    }
    // A core profile context refuses to draw with no vertex array bound, so draws without an input
    // layout need this one.
    gl.GenVertexArrays(1, &c.Empty.VertexArray);
    // The sampler of an empty slot: linear filtering, clamped, as the interface's default sampler.
    gl.GenSamplers(1, &c.DefaultSampler);
    gl.SamplerParameteri(c.DefaultSampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    gl.SamplerParameteri(c.DefaultSampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
        gl.SamplerParameteri(c.DefaultSampler, wrap, GL_CLAMP_TO_EDGE);
    GLint units = 0;
    gl.GetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
    (void)units;
}

// Builds a GL sampler object from the description, and the caller owns the name. The filter is
// read as bits: 0x10 for minification, 0x04 for magnification, 0x01 for mips, 0x40 for
// anisotropic. For example 0x14 is linear within a level and nearest between levels, giving
// GL_LINEAR_MIPMAP_NEAREST and GL_LINEAR.
GLuint MakeSampler(const D3D11_SAMPLER_DESC& d) {
    GLuint sampler = 0;
    gl.GenSamplers(1, &sampler);
    const UINT filter = static_cast<UINT>(d.Filter);
    const bool anisotropic = (filter & 0x40) != 0;
    // Anisotropic filtering implies linear filtering in all three places, whatever the lower bits
    // say.
    const bool minLinear = anisotropic || (filter & 0x10) != 0;
    const bool magLinear = anisotropic || (filter & 0x04) != 0;
    const bool mipLinear = anisotropic || (filter & 0x01) != 0;
    const GLenum minFilter = minLinear ? (mipLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                                       : (mipLinear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
    gl.SamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
    gl.SamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
    gl.SamplerParameteri(sampler, GL_TEXTURE_WRAP_S, static_cast<GLint>(GlAddress(d.AddressU)));
    gl.SamplerParameteri(sampler, GL_TEXTURE_WRAP_T, static_cast<GLint>(GlAddress(d.AddressV)));
    gl.SamplerParameteri(sampler, GL_TEXTURE_WRAP_R, static_cast<GLint>(GlAddress(d.AddressW)));
    gl.SamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, d.MipLODBias);
    // Descriptions often carry the largest float to mean no limit. The range is cut to -1000 and
    // 1000, which are GL's own defaults for an unlimited sampler.
    gl.SamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, d.MinLOD < -1000.0f ? -1000.0f : d.MinLOD);
    gl.SamplerParameterf(sampler, GL_TEXTURE_MAX_LOD, d.MaxLOD > 1000.0f ? 1000.0f : d.MaxLOD);
    gl.SamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, d.BorderColor);
    if (Caps().MaxAnisotropy > 1.0f) {
        // The request is held between 1 and the context's limit: 16 on a context that allows 8
        // gives 8, and 0 gives 1, since GL rejects values below 1.
        float amount = anisotropic ? static_cast<float>(d.MaxAnisotropy) : 1.0f;
        if (amount > Caps().MaxAnisotropy) amount = Caps().MaxAnisotropy;
        gl.SamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY, amount < 1.0f ? 1.0f : amount);
    }
    // The comparison bit makes the sampler return the result of a depth comparison in place of the
    // texel. Without it GL's default, no comparison, stays in force.
    if (filter & 0x80) {
        gl.SamplerParameteri(sampler, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        gl.SamplerParameteri(sampler, GL_TEXTURE_COMPARE_FUNC,
                             static_cast<GLint>(GlComparison(d.ComparisonFunc)));
    }
    return sampler;
}

// ---- Pieces of a draw ----

bool SetProgram(DrawCache& c, const Context11State& s) {
    // Picks the program for the bound shader pair and returns false when the draw cannot run. A
    // vertex shader is required; a missing pixel shader is allowed and reaches ProgramFor as null,
    // as in depth-only passes.
    auto* vertex = FrontAs<VertexShader11>(s.VertexShader);
    auto* pixel = FrontAs<PixelShader11>(s.PixelShader);
    if (vertex == nullptr || vertex->ExecState == nullptr) return false;
    const auto* vertexState = static_cast<const ShaderState*>(vertex->ExecState);
    const auto* pixelState = pixel != nullptr ? static_cast<const ShaderState*>(pixel->ExecState) : nullptr;
    if (!vertexState->Descriptor || (pixelState != nullptr && !pixelState->Descriptor)) return false;
    const GLuint program =
        ProgramFor(*vertexState->Descriptor, pixelState != nullptr ? &*pixelState->Descriptor : nullptr);
    if (program == 0) return false;
    // The record is compared only with nonzero names, so a Program of 0 always leads to a fresh
    // gl.UseProgram.
    if (c.Program != program) {
        gl.UseProgram(program);
        c.Program = program;
    }
    return true;
}

// Collects the bound views into attachments and binds the framebuffer made for them. It fails when
// there is neither a colour nor a depth target. A draw with depth alone succeeds and leaves
// colourCount at 0.
bool SetTargets(const Context11State& s, int* colourCount) {
    TargetAttachment colours[8];
    TargetAttachment depth;
    *colourCount = 0;
    bool any = false;
    for (int i = 0; i < 8; ++i) {
        auto* view = FrontAs<RenderTargetView11>(s.RenderTargets[i]);
        if (view == nullptr || view->Viewed == nullptr) continue;
        GlResource* r = GlResourceOf(view->Viewed->Storage);
        if (r == nullptr || r->Where != GlResource::Kind::Texture) continue;
        // The last value is the subresource index, counted mip by mip within each slice. With 10
        // mip levels, slice 2 and mip 3 give 2 * 10 + 3 = 23.
        colours[i] = {r, &view->Viewed->Storage,
                      view->FirstSlice * view->Viewed->Storage.Shape.MipLevels + view->FirstMip};
        *colourCount = i + 1;
        any = true;
    }
    if (auto* view = FrontAs<DepthStencilView11>(s.DepthStencil);
        view != nullptr && view->Viewed != nullptr) {
        GlResource* r = GlResourceOf(view->Viewed->Storage);
        // A texture without a depth format is passed over, as though no depth view were bound.
        if (r != nullptr && r->Where == GlResource::Kind::Texture && r->Storage.Depth) {
            depth = {r, &view->Viewed->Storage,
                     view->FirstSlice * view->Viewed->Storage.Shape.MipLevels + view->FirstMip};
            any = true;
        }
    }
    if (!any) return false;
    const GLuint framebuffer = FramebufferFor(colours, depth);
    if (framebuffer == 0) return false;
    BindDrawFramebuffer(framebuffer);
    return true;
}

// Switches between the conventions for triangles and for lines: the clip origin and the uniform
// block holding the matching YSign. Both have to change together, or shaders would position
// vertices for the other origin.
void SetRasterClass(DrawCache& c, int rasterClass) {
    if (c.RasterClass == rasterClass) return;
    const RasterMode& mode = rasterClass == 1 ? Caps().Lines : Caps().Triangles;
    // With no class known yet the clip origin is set unconditionally; after that only when the two
    // modes differ in it, so on contexts where they agree a switch costs one buffer bind.
    if (c.RasterClass < 0 ||
        (rasterClass == 1 ? Caps().Triangles : Caps().Lines).ClipOrigin != mode.ClipOrigin)
        gl.ClipControl(mode.ClipOrigin, GL_ZERO_TO_ONE);
    gl.BindBufferBase(GL_UNIFORM_BUFFER, RasterBinding, c.RasterBuffers[rasterClass]);
    c.RasterClass = rasterClass;
}

void SetBlendWeighting(DrawCache& c, BlendWeighting weighting) {
    // The enumerator's value is the index into BlendWeightBuffers, so the order of the enum and
    // the flags written in MakeCache have to stay in step.
    const int index = static_cast<int>(weighting);
    if (c.BlendWeighting == index) return;
    gl.BindBufferBase(GL_UNIFORM_BUFFER, BlendWeightBinding, c.BlendWeightBuffers[index]);
    c.BlendWeighting = index;
}

void SetRasterizer(DrawCache& c, const Context11State& s, const RasterMode& mode) {
    // The state Direct3D 11 uses when none is bound: solid fill, back faces culled, clockwise
    // fronts, depth clipping on.
    D3D11_RASTERIZER_DESC d{
        D3D11_FILL_SOLID, D3D11_CULL_BACK, FALSE, 0, 0.0f, 0.0f, TRUE, FALSE, FALSE, FALSE};
    if (auto* state = FrontAs<RasterizerState11>(s.RasterizerState)) d = state->Description;
    const bool clockwiseFront = d.FrontCounterClockwise == FALSE;
    RasterState wanted{};
    wanted.Cull = d.CullMode != D3D11_CULL_NONE;
    wanted.CullFace = d.CullMode == D3D11_CULL_FRONT ? GL_FRONT : GL_BACK;
    // InvertWinding swaps the front face for modes that mirror the image. Clockwise fronts give
    // GL_CW normally and GL_CCW when inverted; counter-clockwise fronts the reverse.
    wanted.FrontFace = (clockwiseFront != mode.InvertWinding) ? GL_CW : GL_CCW;
    wanted.PolygonMode = d.FillMode == D3D11_FILL_WIREFRAME ? GL_LINE : GL_FILL;
    wanted.Offset = d.DepthBias != 0 || d.SlopeScaledDepthBias != 0.0f;
    wanted.OffsetFactor = d.SlopeScaledDepthBias;
    wanted.OffsetUnits = static_cast<float>(d.DepthBias);
    wanted.Clamp = d.DepthClipEnable == FALSE;
    RasterState& have = c.Raster;
    // Until c.Valid is set the record says nothing about the context, so the first draw, and the
    // first after a Forget call, sets everything.
    if (c.Valid && std::memcmp(&have, &wanted, sizeof wanted) == 0) return;
    if (wanted.Cull)
        gl.Enable(GL_CULL_FACE);
    else
        gl.Disable(GL_CULL_FACE);
    gl.CullFace(wanted.CullFace);
    gl.FrontFace(wanted.FrontFace);
    gl.PolygonMode(GL_FRONT_AND_BACK, wanted.PolygonMode);
    // GL has a separate switch for each polygon mode, and the one matching the current mode
    // applies. Setting all three keeps the bias working in wireframe too.
    for (GLenum offset : {GL_POLYGON_OFFSET_FILL, GL_POLYGON_OFFSET_LINE, GL_POLYGON_OFFSET_POINT}) {
        if (wanted.Offset)
            gl.Enable(offset);
        else
            gl.Disable(offset);
    }
    gl.PolygonOffset(wanted.OffsetFactor, wanted.OffsetUnits);
    if (wanted.Clamp)
        gl.Enable(GL_DEPTH_CLAMP);
    else
        gl.Disable(GL_DEPTH_CLAMP);
    have = wanted;
}

void SetDepthStencil(DrawCache& c, const Context11State& s) {
    // The defaults when no state is bound: depth test with less, depth writes on, stencil off.
    D3D11_DEPTH_STENCIL_DESC d{
        TRUE,
        D3D11_DEPTH_WRITE_MASK_ALL,
        D3D11_COMPARISON_LESS,
        FALSE,
        0xFF,
        0xFF,
        {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS},
        {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS}};
    if (auto* state = FrontAs<DepthStencilState11>(s.DepthStencilState)) d = state->Description;
    DepthState wanted{};
    wanted.Test = d.DepthEnable != FALSE;
    wanted.Func = GlComparison(d.DepthFunc);
    wanted.Stencil = d.StencilEnable != FALSE;
    const D3D11_DEPTH_STENCILOP_DESC* faces[2] = {&d.FrontFace, &d.BackFace};
    for (int f = 0; f < 2; ++f) {
        wanted.StencilFunc[f] = GlComparison(faces[f]->StencilFunc);
        wanted.StencilOps[f][0] = GlStencilOp(faces[f]->StencilFailOp);
        wanted.StencilOps[f][1] = GlStencilOp(faces[f]->StencilDepthFailOp);
        wanted.StencilOps[f][2] = GlStencilOp(faces[f]->StencilPassOp);
    }
    wanted.ReadMask = d.StencilReadMask;
    wanted.Reference = s.StencilRef;
    // Both masks are set ahead of the early return below because DepthState does not contain them;
    // placed after it, a change in the mask alone would be lost. A disabled depth or stencil test
    // also turns its writes off.
    SetDepthMask(d.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL && d.DepthEnable);
    SetStencilWriteMask(d.StencilEnable ? d.StencilWriteMask : 0u);
    DepthState& have = c.Depth;
    if (c.Valid && std::memcmp(&have, &wanted, sizeof wanted) == 0) return;
    if (wanted.Test)
        gl.Enable(GL_DEPTH_TEST);
    else
        gl.Disable(GL_DEPTH_TEST);
    gl.DepthFunc(wanted.Func);
    if (wanted.Stencil)
        gl.Enable(GL_STENCIL_TEST);
    else
        gl.Disable(GL_STENCIL_TEST);
    const GLenum sides[2] = {GL_FRONT, GL_BACK};
    for (int f = 0; f < 2; ++f) {
        // The reference value is not part of the state object but comes from the context, so
        // changing it alone is enough to make wanted differ.
        gl.StencilFuncSeparate(sides[f], wanted.StencilFunc[f], static_cast<GLint>(wanted.Reference),
                               wanted.ReadMask);
        gl.StencilOpSeparate(sides[f], wanted.StencilOps[f][0], wanted.StencilOps[f][1],
                             wanted.StencilOps[f][2]);
    }
    have = wanted;
}

void SetBlend(DrawCache& c, const Context11State& s, int colourCount) {
    // With no blend state bound, blending is off and all colour channels are written. The zeroed
    // description also leaves IndependentBlendEnable off.
    D3D11_BLEND_DESC d{};
    for (auto& target : d.RenderTarget)
        target = {FALSE,           D3D11_BLEND_ONE,  D3D11_BLEND_ZERO,   D3D11_BLEND_OP_ADD,
                  D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_COLOR_WRITE_ENABLE_ALL};
    if (auto* state = FrontAs<BlendState11>(s.BlendState)) d = state->Description;
    for (int i = 0; i < colourCount; ++i) {
        // Without independent blending target 0's description serves each target: with three
        // targets, slots 1 and 2 take their enable and write mask from entry 0.
        const D3D11_RENDER_TARGET_BLEND_DESC& target = d.RenderTarget[d.IndependentBlendEnable ? i : 0];
        const bool on = target.BlendEnable != FALSE;
        if (!c.Valid || c.BlendEnabled[i] != on) {
            if (on)
                gl.Enablei(GL_BLEND, static_cast<GLuint>(i));
            else
                gl.Disablei(GL_BLEND, static_cast<GLuint>(i));
            c.BlendEnabled[i] = on;
        }
        SetColourMask(i, target.RenderTargetWriteMask & 15);
    }
    const D3D11_RENDER_TARGET_BLEND_DESC& first = d.RenderTarget[0];
    // The weighting goes to the shader through a uniform block, so it has to follow the blend
    // state on each draw, even when the early return below skips the GL calls.
    SetBlendWeighting(c, WeightingOf(first.BlendEnable != FALSE, GlBlendFactor(first.SrcBlend),
                                     GlBlendFactor(first.DestBlend), GlBlendOp(first.BlendOp)));
    BlendState wanted{};
    wanted.Source = GlBlendFactor(first.SrcBlend);
    wanted.Dest = GlBlendFactor(first.DestBlend);
    wanted.SourceAlpha = GlBlendFactor(first.SrcBlendAlpha);
    wanted.DestAlpha = GlBlendFactor(first.DestBlendAlpha);
    wanted.Op = GlBlendOp(first.BlendOp);
    wanted.OpAlpha = GlBlendOp(first.BlendOpAlpha);
    // The blend factor and sample mask belong to the context, not to the state object, and are
    // compared along with it.
    std::memcpy(wanted.Factor, s.BlendFactor, sizeof wanted.Factor);
    wanted.AlphaToCoverage = d.AlphaToCoverageEnable != FALSE;
    wanted.SampleMask = s.SampleMask;
    BlendState& have = c.Blend;
    if (c.Valid && std::memcmp(&have, &wanted, sizeof wanted) == 0) return;
    gl.BlendFuncSeparate(wanted.Source, wanted.Dest, wanted.SourceAlpha, wanted.DestAlpha);
    gl.BlendEquationSeparate(wanted.Op, wanted.OpAlpha);
    gl.BlendColor(wanted.Factor[0], wanted.Factor[1], wanted.Factor[2], wanted.Factor[3]);
    if (wanted.AlphaToCoverage)
        gl.Enable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    else
        gl.Disable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    if (wanted.SampleMask != 0xFFFFFFFFu) {
        gl.Enable(GL_SAMPLE_MASK);
        gl.SampleMaski(0, wanted.SampleMask);
    } else {
        gl.Disable(GL_SAMPLE_MASK);
    }
    have = wanted;
}

// Compares position, size and depth range together and sets both GL pieces when one differs.
void SetViewport(DrawCache& c, const D3D11_VIEWPORT& v) {
    const ViewportState wanted{v.TopLeftX, v.TopLeftY, v.Width, v.Height, v.MinDepth, v.MaxDepth};
    ViewportState& have = c.Viewport;
    if (c.Valid && std::memcmp(&have, &wanted, sizeof wanted) == 0) return;
    // The indexed call takes floats and keeps a fractional corner such as 0.5; the fallback cuts
    // it to whole pixels, here 0.
    if (gl.ViewportIndexedf != nullptr)
        gl.ViewportIndexedf(0, v.TopLeftX, v.TopLeftY, v.Width, v.Height);
    else
        gl.Viewport(static_cast<GLint>(v.TopLeftX), static_cast<GLint>(v.TopLeftY),
                    static_cast<GLsizei>(v.Width), static_cast<GLsizei>(v.Height));
    gl.DepthRange(v.MinDepth, v.MaxDepth);
    have = wanted;
}

// Brings the layout's vertex array in line with the bound buffers, then the index buffer if
// indexed. It returns false when the layout has no record or an indexed draw has no usable index
// buffer.
bool SetInput(DrawCache& c, const Context11State& s, bool indexed) {
    auto* layoutObject = FrontAs<InputLayout11>(s.InputLayout);
    LayoutState* layout =
        layoutObject != nullptr ? static_cast<LayoutState*>(layoutObject->ExecState) : &c.Empty;
    if (layout == nullptr) return false;
    if (layout->VertexArray == 0) gl.GenVertexArrays(1, &layout->VertexArray);
    // This has to come before the rest: the attribute and index buffer calls below write into
    // whichever vertex array is bound.
    if (c.VertexArray != layout->VertexArray) {
        gl.BindVertexArray(layout->VertexArray);
        c.VertexArray = layout->VertexArray;
    }
    // GL may give a deleted buffer's name to a new one, and an equal name would then look already
    // bound. Zeroing the names forces the pointers to be set again. Enables and divisors do not
    // depend on a buffer and are kept.
    if (layout->Deletions != DeletionCount()) {
        for (LayoutState::Bound& bound : layout->Attribute) bound.Buffer = 0;
        layout->IndexBuffer = 0;
        layout->Deletions = DeletionCount();
    }
    bool used[Attributes] = {};
    if (layoutObject != nullptr) {
        for (const InputElement& e : layoutObject->Description.Elements) {
            const int location = SemanticLocation(e.SemanticName.c_str(), e.SemanticIndex);
            AttributeFormat format{};
            if (location < 0 || location >= Attributes || !AttributeFormatOf(e.Format, &format)) continue;
            const VertexBufferBinding& binding = s.VertexBuffers[e.InputSlot];
            GlResource* buffer = BufferOf(binding.Buffer);
            // An element without a buffer is not marked as used, so the loop below disables its
            // location and the shader reads the constant attribute value instead of memory.
            if (buffer == nullptr) continue;
            used[location] = true;
            LayoutState::Bound& bound = layout->Attribute[location];
            const std::uintptr_t offset = binding.Offset + e.AlignedByteOffset;
            // A divisor of 0 advances the attribute per vertex; N advances it once every N
            // instances.
            const GLuint divisor =
                e.InputSlotClass == D3D11_INPUT_PER_INSTANCE_DATA ? e.InstanceDataStepRate : 0;
            if (!bound.Enabled) {
                gl.EnableVertexAttribArray(static_cast<GLuint>(location));
                bound.Enabled = true;
            }
            // The format needs no comparison, because this record belongs to a single layout whose
            // element fixes it. Only the buffer, stride and offset can change between draws.
            if (bound.Buffer != buffer->Name || bound.Stride != binding.Stride || bound.Offset != offset) {
                // The attribute pointer call captures the buffer bound to GL_ARRAY_BUFFER at that
                // moment, so this bind must directly precede it. The last argument is then a byte
                // offset, not an address.
                gl.BindBuffer(GL_ARRAY_BUFFER, buffer->Name);
                if (format.Integer)
                    gl.VertexAttribIPointer(static_cast<GLuint>(location), format.Size, format.Type,
                                            static_cast<GLsizei>(binding.Stride),
                                            reinterpret_cast<const void*>(offset));
                else
                    gl.VertexAttribPointer(static_cast<GLuint>(location), format.Size, format.Type,
                                           format.Normalized ? GL_TRUE : GL_FALSE,
                                           static_cast<GLsizei>(binding.Stride),
                                           reinterpret_cast<const void*>(offset));
                bound.Buffer = buffer->Name;
                bound.Stride = binding.Stride;
                bound.Offset = offset;
            }
            if (bound.Divisor != divisor) {
                gl.VertexAttribDivisor(static_cast<GLuint>(location), divisor);
                bound.Divisor = divisor;
            }
        }
    }
    for (int location = 0; location < Attributes; ++location)
        if (!used[location] && layout->Attribute[location].Enabled) {
            gl.DisableVertexAttribArray(static_cast<GLuint>(location));
            layout->Attribute[location].Enabled = false;
        }
    if (indexed) {
        GlResource* indices = BufferOf(s.IndexBuffer);
        if (indices == nullptr) return false;
        // The index buffer binding is stored in the vertex array, which is why it is tracked per
        // layout and not in DrawCache.
        if (layout->IndexBuffer != indices->Name) {
            gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices->Name);
            layout->IndexBuffer = indices->Name;
        }
    }
    return true;
}

// An empty slot gets the zero buffer, so a shader reading it sees zeros. As the name bound here is
// never 0, both 0 and ~0u in the record mean that the slot must be bound again.
void SetUniform(DrawCache& c, GLuint binding, ID3D11Buffer* buffer) {
    GlResource* r = BufferOf(buffer);
    const GLuint name = r != nullptr ? r->Name : c.ZeroBuffer;
    if (c.Uniforms[binding] == name) return;
    gl.BindBufferBase(GL_UNIFORM_BUFFER, binding, name);
    c.Uniforms[binding] = name;
}

// Binds constant buffers for both stages, then a texture and a sampler for each unit, from the
// pixel shader's slots.
void SetResources(DrawCache& c, const Context11State& s) {
    for (GLuint slot = 0; slot < ConstantBufferSlots; ++slot) {
        SetUniform(c, VertexConstantBinding + slot, s.VSConstantBuffers[slot]);
        SetUniform(c, PixelConstantBinding + slot, s.PSConstantBuffers[slot]);
    }
    for (int unit = 0; unit < Units; ++unit) {
        GLuint name = 0;
        // An empty slot keeps the target the unit last had, so that binding 0 clears the binding
        // really in use; a fresh unit takes GL_TEXTURE_2D.
        GLenum target = c.TextureTargets[unit] != 0 ? c.TextureTargets[unit] : GL_TEXTURE_2D;
        auto* view = FrontAs<ShaderResourceView11>(s.PSResources[unit]);
        GlResource* r =
            view != nullptr && view->Viewed != nullptr ? GlResourceOf(view->Viewed->Storage) : nullptr;
        if (r != nullptr && r->Where == GlResource::Kind::Texture) {
            name = r->Name;
            target = r->Target;
        }
        if (c.Textures[unit] != name || c.TextureTargets[unit] != target) {
            SelectUnit(static_cast<GLenum>(unit));
            // Going from one target to another would leave the old texture bound on its own target
            // beside the new one, so the old binding is cleared first.
            if (c.TextureTargets[unit] != 0 && c.TextureTargets[unit] != target)
                gl.BindTexture(c.TextureTargets[unit], 0);
            gl.BindTexture(target, name);
            c.Textures[unit] = name;
            c.TextureTargets[unit] = target;
        }
        // GL stores the level range in the texture and not in the binding, so the view's mips are
        // applied to the texture, with the last values kept in the resource. FirstMip 2 with
        // MipCount 3 gives levels 2 to 4. Multisample textures have a single level and are left
        // out.
        if (name != 0 && target != GL_TEXTURE_2D_MULTISAMPLE) {
            const GLint base = static_cast<GLint>(view->FirstMip);
            const GLint top = static_cast<GLint>(view->FirstMip + view->MipCount) - 1;
            if (r->BaseLevel != base || r->MaxLevel != top) {
                // gl.TexParameteri acts on the active unit's texture, and if the bind above was
                // skipped another unit may be active.
                SelectUnit(static_cast<GLenum>(unit));
                gl.TexParameteri(target, GL_TEXTURE_BASE_LEVEL, base);
                gl.TexParameteri(target, GL_TEXTURE_MAX_LEVEL, top);
                r->BaseLevel = base;
                r->MaxLevel = top;
            }
        }
        auto* sampler = FrontAs<SamplerState11>(s.PSSamplers[unit]);
        const GLuint samplerName = sampler != nullptr && sampler->ExecState != nullptr
                                       ? *static_cast<GLuint*>(sampler->ExecState)
                                       : c.DefaultSampler;
        // A sampler object overrides the texture's own filtering and wrapping, so empty slots get
        // the default sampler instead of 0.
        if (c.Samplers[unit] != samplerName) {
            gl.BindSampler(static_cast<GLuint>(unit), samplerName);
            c.Samplers[unit] = samplerName;
        }
    }
}

// Whether the draw reads only inside its buffers: the vertices of the per-vertex elements (of a
// draw without indices) and the indices. GL leaves reads past a buffer's end undefined, where the
// interface reads zeros; such a draw is dropped.
bool WithinBuffers(const Context11State& s, const DrawCall& call) {
    auto sizeOf = [](ID3D11Buffer* buffer) -> std::uint64_t {
        Resource11* resource = ResourceOf(buffer);
        return resource != nullptr ? resource->Storage.TotalBytes : 0;
    };
    if (call.Indexed) {
        const std::uint64_t unit = s.IndexFormat == DXGI_FORMAT_R32_UINT ? 4 : 2;
        // Worked out in 64 bits so that large values cannot wrap. With 16-bit indices, offset 0,
        // start 6 and count 6 the draw needs 12 * 2 = 24 bytes. A missing index buffer has size 0
        // and so fails.
        if (s.IndexOffset + (std::uint64_t{call.Start} + call.Count) * unit > sizeOf(s.IndexBuffer))
            return false;
    }
    auto* layout = FrontAs<InputLayout11>(s.InputLayout);
    if (layout == nullptr) return true;
    for (const InputElement& e : layout->Description.Elements) {
        const VertexBufferBinding& binding = s.VertexBuffers[e.InputSlot];
        const FormatInfo* format = DxgiFormatInfo(e.Format);
        // An element without a buffer is not fetched, since SetInput disables it, so there is
        // nothing to check.
        if (binding.Buffer == nullptr || format == nullptr) continue;
        const bool perVertex = e.InputSlotClass != D3D11_INPUT_PER_INSTANCE_DATA && !call.Indexed;
        // Draw11 has already turned away a count of 0, so the subtraction cannot wrap. For indexed
        // draws and per-instance elements only the first entry is checked.
        const std::uint64_t last = perVertex ? std::uint64_t{call.Start} + call.Count - 1 : 0;
        // The end of the last element read, not of a full stride. Start 10 and count 3 give last =
        // 12; with stride 20, element offset 12 and 8 bytes of data the end is 12 + 240 + 8 = 260.
        const std::uint64_t end =
            std::uint64_t{binding.Offset} + e.AlignedByteOffset + last * binding.Stride + format->BlockBytes;
        if (end > sizeOf(binding.Buffer)) return false;
    }
    return true;
}

// The vertices of a triangle-list draw without indices as the CPU wrote them (the copy of a dynamic
// buffer): positions and first texture coordinates, for the texel steppings of its triangles.
DrawnVertices VerticesOf(const Context11State& s, const DrawCall& call) {
    // Returned as constructed whenever the draw does not qualify, so the caller can pass the
    // result on without testing it.
    DrawnVertices v;
    auto* layout = FrontAs<InputLayout11>(s.InputLayout);
    if (call.Indexed || call.Topology != D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST || layout == nullptr) return v;
    const InputElement *position = nullptr, *texture = nullptr;
    for (const InputElement& e : layout->Description.Elements) {
        if (e.SemanticIndex != 0 || e.InputSlotClass == D3D11_INPUT_PER_INSTANCE_DATA) continue;
        if (strcasecmp(e.SemanticName.c_str(), "POSITION") == 0) position = &e;
        if (strcasecmp(e.SemanticName.c_str(), "TEXCOORD") == 0) texture = &e;
    }
    // Both elements must lie in the same buffer, because the result has a single data pointer and
    // stride for the two.
    if (position == nullptr || texture == nullptr || position->InputSlot != texture->InputSlot ||
        texture->Format != DXGI_FORMAT_R32G32_FLOAT)
        return v;
    const VertexBufferBinding& binding = s.VertexBuffers[position->InputSlot];
    GlResource* buffer = BufferOf(binding.Buffer);
    // An empty Shadow means there is no CPU copy to read from.
    if (buffer == nullptr || buffer->Shadow.empty() || binding.Stride == 0) return v;
    const std::uint64_t start = binding.Offset + std::uint64_t{call.Start} * binding.Stride;
    // Bytes needed from the start of the last vertex: the further element plus 8 for two floats.
    // With three vertices of stride 24 and texture coordinates at 16 the copy must hold 48 + 24 =
    // 72 bytes.
    const std::uint64_t last = std::max(position->AlignedByteOffset, texture->AlignedByteOffset) + 8;
    if (start + std::uint64_t{call.Count - 1} * binding.Stride + last > buffer->Shadow.size()) return v;
    // Points into the shadow copy without owning it, so the result is good only until that copy is
    // resized or freed.
    v.Data = buffer->Shadow.data() + start;
    v.Stride = binding.Stride;
    v.PositionOffset = position->AlignedByteOffset;
    v.TexOffset = texture->AlignedByteOffset;
    v.Count = call.Count;
    return v;
}

} // namespace

// ---- Values both interfaces number alike ----

GLenum GlComparison(UINT f) {
    // The interface's values run from 1 to 8; entry 0 only keeps the index equal to the value, so
    // 4 gives GL_LEQUAL. Larger values fall back to GL_ALWAYS.
    static const GLenum table[] = {GL_NEVER,   GL_NEVER,    GL_LESS,   GL_EQUAL, GL_LEQUAL,
                                   GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return f <= 8 ? table[f] : GL_ALWAYS;
}

// The values 12 and 13 have no case and, like 0 and those above 19, give GL_ONE. The SRC1 factors
// read the pixel shader's second colour output.
GLenum GlBlendFactor(UINT b) {
    switch (b) {
    case 1:
        return GL_ZERO;
    case 2:
        return GL_ONE;
    case 3:
        return GL_SRC_COLOR;
    case 4:
        return GL_ONE_MINUS_SRC_COLOR;
    case 5:
        return GL_SRC_ALPHA;
    case 6:
        return GL_ONE_MINUS_SRC_ALPHA;
    case 7:
        return GL_DST_ALPHA;
    case 8:
        return GL_ONE_MINUS_DST_ALPHA;
    case 9:
        return GL_DST_COLOR;
    case 10:
        return GL_ONE_MINUS_DST_COLOR;
    case 11:
        return GL_SRC_ALPHA_SATURATE;
    case 14:
        return GL_CONSTANT_COLOR;
    case 15:
        return GL_ONE_MINUS_CONSTANT_COLOR;
    case 16:
        return GL_SRC1_COLOR;
    case 17:
        return GL_ONE_MINUS_SRC1_COLOR;
    case 18:
        return GL_SRC1_ALPHA;
    case 19:
        return GL_ONE_MINUS_SRC1_ALPHA;
    default:
        return GL_ONE;
    }
}

// The interface counts from 1, so entry 0 is filler; values above 5 become plain addition.
GLenum GlBlendOp(UINT op) {
    static const GLenum table[] = {GL_FUNC_ADD, GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT,
                                   GL_MIN,      GL_MAX};
    return op <= 5 ? table[op] : GL_FUNC_ADD;
}

// GL's naming is the other way round: the interface's saturating steps 4 and 5 are GL_INCR and
// GL_DECR, while its plain 7 and 8, which wrap, are the _WRAP forms.
GLenum GlStencilOp(UINT op) {
    static const GLenum table[] = {GL_KEEP, GL_KEEP,   GL_ZERO,      GL_REPLACE,  GL_INCR,
                                   GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
    return op <= 8 ? table[op] : GL_KEEP;
}

GLenum GlAddress(UINT mode) {
    switch (mode) {
    case D3D11_TEXTURE_ADDRESS_WRAP:
        return GL_REPEAT;
    case D3D11_TEXTURE_ADDRESS_MIRROR:
        return GL_MIRRORED_REPEAT;
    case D3D11_TEXTURE_ADDRESS_BORDER:
        return GL_CLAMP_TO_BORDER;
    case D3D11_TEXTURE_ADDRESS_MIRROR_ONCE:
        // GL_MIRROR_CLAMP_TO_EDGE became core in GL 4.4. On older contexts mirrored repeat stands
        // in: it agrees for coordinates from -1 to 1 and repeats beyond them.
        return Caps().Version >= 44 ? GL_MIRROR_CLAMP_TO_EDGE : GL_MIRRORED_REPEAT;
    default:
        return GL_CLAMP_TO_EDGE;
    }
}

// Unbinds the program and vertex array in GL as well as in the record, so that code running next
// cannot alter a layout's vertex array by accident.
void ForgetDrawBindings() {
    DrawCache& c = Cache();
    c.Program = 0;
    c.VertexArray = 0;
    gl.UseProgram(0);
    gl.BindVertexArray(0);
    // Textures, samplers, uniform blocks, the raster mode and the fixed states are set again by the
    // next draw.
    c.RasterClass = -1;
    c.BlendWeighting = -1;
    std::fill(std::begin(c.Uniforms), std::end(c.Uniforms), 0u);
    std::fill(std::begin(c.Textures), std::end(c.Textures), 0u);
    std::fill(std::begin(c.Samplers), std::end(c.Samplers), 0u);
    c.Valid = false;
}

// Makes no GL calls: it only drops what the record claims, for when the context's bindings have
// changed elsewhere.
void ForgetDrawState() {
    DrawCache& c = Cache();
    c.Valid = false;
    c.Program = 0;
    c.VertexArray = 0;
    // ~0u and not 0, because 0 is a value an empty texture slot really asks for; with ~0u such
    // slots are bound again too.
    std::fill(std::begin(c.Uniforms), std::end(c.Uniforms), ~0u);
    std::fill(std::begin(c.Textures), std::end(c.Textures), ~0u);
    std::fill(std::begin(c.Samplers), std::end(c.Samplers), ~0u);
}

// Lets code outside the Direct3D 11 path share the same record of the raster class. It returns the
// mode now in force, so the caller can follow its clip origin and winding.
const RasterMode& UseRasterClass(int rasterClass) {
    DrawCache& c = Cache();
    if (!c.Made) MakeCache(c);
    SetRasterClass(c, rasterClass);
    return rasterClass == 1 ? Caps().Lines : Caps().Triangles;
}

// Shares the record with SetBlend in the same way, so neither side leaves the other with a stale
// block.
void UseBlendWeighting(BlendWeighting weighting) {
    DrawCache& c = Cache();
    if (!c.Made) MakeCache(c);
    SetBlendWeighting(c, weighting);
}

// Classifies the colour blend by how the source is weighted. Source alpha with a destination of
// one, added or reverse-subtracted, is ByAlphaAdded; source alpha with one minus source alpha is
// ByAlpha; disabled blending or another source factor is Other.
BlendWeighting WeightingOf(bool enabled, GLenum source, GLenum dest, GLenum op) {
    if (!enabled || source != GL_SRC_ALPHA) return BlendWeighting::Other;
    return dest == GL_ONE && (op == GL_FUNC_ADD || op == GL_FUNC_REVERSE_SUBTRACT)
               ? BlendWeighting::ByAlphaAdded
               : BlendWeighting::ByAlpha;
}

// Carries out one draw. Checks that can drop it come first, then program, targets and input, which
// can still fail, then the fixed states and resources, and last the GL draw call.
void Draw11(const DrawCall& call) {
    CollectDeletions();
    const Context11State* state = call.State11;
    const GLenum primitive = Primitive(call.Topology);
    if (state == nullptr || primitive == NoPrimitive || call.Count == 0 || state->ViewportCount == 0) return;
    DrawCache& c = Cache();
    if (!c.Made) MakeCache(c);
    // Names of deleted objects can be handed out again, so matching names prove nothing after a
    // deletion. Samplers are not reset here because Destroyed11 clears them itself.
    if (c.Deletions != DeletionCount()) {
        std::fill(std::begin(c.Uniforms), std::end(c.Uniforms), ~0u);
        std::fill(std::begin(c.Textures), std::end(c.Textures), ~0u);
        c.Deletions = DeletionCount();
    }
    if (!WithinBuffers(*state, call)) return;
    int colourCount = 0;
    if (!SetProgram(c, *state) || !SetTargets(*state, &colourCount) || !SetInput(c, *state, call.Indexed))
        return;
    const int rasterClass = primitive == GL_LINES || primitive == GL_LINE_STRIP ? 1 : 0;
    // Has to be read before SetRasterClass, which overwrites the recorded class.
    const bool classChanged = c.RasterClass != rasterClass;
    SetRasterClass(c, rasterClass);
    // 0 is neither GL_CW nor GL_CCW, so the comparison in SetRasterizer is sure to fail and the
    // front face is set for the new mode.
    if (classChanged) c.Raster.FrontFace = 0; // the winding depends on the mode
    SetScissor(false);
    SetRasterizer(c, *state, rasterClass == 1 ? Caps().Lines : Caps().Triangles);
    SetDepthStencil(c, *state);
    SetBlend(c, *state, colourCount);
    SetViewport(c, state->Viewports[0]);
    SetResources(c, *state);
    UseStepsForDraw(VerticesOf(*state, call));
    // Set only once all the fixed states have been written; a draw dropped earlier leaves the flag
    // as it was.
    c.Valid = true;
    if (call.Indexed) {
        const bool wide = state->IndexFormat == DXGI_FORMAT_R32_UINT;
        // GL takes a byte offset into the bound index buffer. With 16-bit indices, an index offset
        // of 100 and start 6 it is 100 + 6 * 2 = 112.
        const std::uintptr_t offset =
            state->IndexOffset + static_cast<std::uintptr_t>(call.Start) * (wide ? 4 : 2);
        gl.DrawElementsBaseVertex(primitive, static_cast<GLsizei>(call.Count),
                                  wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                                  reinterpret_cast<const void*>(offset), call.BaseVertex);
    } else {
        gl.DrawArrays(primitive, static_cast<GLint>(call.Start), static_cast<GLsizei>(call.Count));
    }
}

// Attaches the GL side to a new front object. What ExecState points to depends on the object's
// type, and Destroyed11 casts by the same type, so the two switches must be changed together.
void Created11(FrontObject& object) {
    switch (object.Type()) {
    case ObjectType::VertexShader11:
    case ObjectType::PixelShader11:
    case ObjectType::GeometryShader11: {
        const ShaderCode* code = nullptr;
        if (auto* v = dynamic_cast<VertexShader11*>(&object)) code = &v->Description;
        if (auto* p = dynamic_cast<PixelShader11*>(&object)) code = &p->Description;
        if (auto* g = dynamic_cast<GeometryShader11*>(&object)) code = &g->Description;
        // Allocated even when no code was found, so that ExecState is set and the empty descriptor
        // marks the shader as unusable.
        auto* state = new ShaderState;
        if (code != nullptr) state->Descriptor = ReadShaderDescriptor(code->Bytes.data(), code->Bytes.size());
        object.ExecState = state;
        break;
    }
    case ObjectType::SamplerState11:
        if (auto* sampler = dynamic_cast<SamplerState11*>(&object))
            object.ExecState = new GLuint(MakeSampler(sampler->Description));
        break;
    case ObjectType::InputLayout11:
        object.ExecState = new LayoutState;
        break;
    default:
        break;
    }
}

// Frees what Created11 attached. Objects without it return at once, and since ExecState is cleared
// at the end a second call does nothing.
void Destroyed11(FrontObject& object) {
    if (object.ExecState == nullptr) return;
    DrawCache& c = Cache();
    switch (object.Type()) {
    case ObjectType::VertexShader11:
    case ObjectType::PixelShader11:
    case ObjectType::GeometryShader11:
        delete static_cast<ShaderState*>(object.ExecState);
        break;
    case ObjectType::SamplerState11: {
        auto* name = static_cast<GLuint*>(object.ExecState);
        // GL unbinds a deleted sampler from its units, so 0 is what they now hold. Keeping the old
        // name would also hide a new sampler that happens to receive it.
        for (GLuint& bound : c.Samplers)
            if (bound == *name) bound = 0;
        gl.DeleteSamplers(1, name);
        delete name;
        break;
    }
    case ObjectType::InputLayout11: {
        auto* layout = static_cast<LayoutState*>(object.ExecState);
        if (layout->VertexArray != 0) {
            // The vertex array is unbound and forgotten before deletion, since a later one may get
            // the same name and would otherwise be taken as already bound.
            if (c.VertexArray == layout->VertexArray) {
                gl.BindVertexArray(0);
                c.VertexArray = 0;
            }
            gl.DeleteVertexArrays(1, &layout->VertexArray);
        }
        delete layout;
        break;
    }
    default:
        break;
    }
    object.ExecState = nullptr;
}

} // namespace Win32::D3D::Gl
