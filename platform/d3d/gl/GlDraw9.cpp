// Direct3D 9 draws on GL.
#include "platform/d3d/gl/GlDraw9.h"

#include "platform/d3d/D3D9Objects.h"
#include "platform/d3d/D3D9States.h"
#include "platform/d3d/gl/GlContext.h"
#include "platform/d3d/gl/GlDraw11.h"
#include "platform/d3d/gl/GlPrograms.h"
#include "platform/d3d/gl/GlPrograms9.h"
#include "platform/d3d/gl/GlResources.h"
#include "platform/d3d/gl/GlTexelSteps.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

namespace Win32::D3D::Gl {

namespace {

// ---- The numbers of the device's states that D3D9States.h does not name ----

namespace More9 {
// These numbers index RenderStates directly, just as the States9 names do.
constexpr DWORD TwoSidedStencilMode = 185, CcwStencilFail = 186, CcwStencilZFail = 187, CcwStencilPass = 188,
                CcwStencilFunc = 189;
// These three index the per-slot SamplerStates array, not the render states.
constexpr DWORD BorderColor = 4, MipLodBias = 8, MaxMipLevel = 9;
} // namespace More9

constexpr UINT PixelUnits = 8;         // pixel samplers 0-7 at units 0-7
// Unit 8 reads slot 17 and unit 11 reads slot 20; SetTextures does this mapping.
constexpr UINT VertexSamplerSlot = 17; // the first vertex sampler's slot in the device's state
constexpr UINT VertexUnit = 8;         // vertex samplers at units 8-11
constexpr UINT Units9 = 12;
// Bounds both the locations AddElement accepts and the used array in SetAttributes, so the two
// must stay in step.
constexpr int Attributes9 = 16;

// ---- Vertex layouts ----

struct Attribute9 {
    UINT Stream = 0;
    UINT Offset = 0;
    // Stays -1 until AddElement resolves the semantic; an element whose location falls outside 0
    // to 15 never reaches a layout.
    int Location = -1;
    // Passed straight to VertexAttribPointer, so it may hold GL_BGRA in place of a component
    // count. That is why TypeOf reports the component count separately.
    GLint Size = 0;
    GLenum Type = GL_FLOAT;
    bool Normalized = false;
    // The size of one element in memory, which SetAttributes needs to find the end of the last
    // vertex read.
    UINT Bytes = 0;
};

// A vertex layout split by its two users: SetAttributes walks Attributes to point GL at the
// streams, while Draw9 hands Inputs to UseProgram9 to tell it which inputs the vertices carry.
struct Layout9 {
    std::vector<Attribute9> Attributes;
    VertexInputs9 Inputs;
};

// The GL form of a declaration type: components, type, normalisation and bytes; false for a type
// without one.
bool TypeOf(UINT type, Attribute9* a, std::uint8_t* components) {
    struct Row {
        GLint Size;
        GLenum Type;
        bool Normalized;
        UINT Bytes;
        std::uint8_t Components;
    };
    // Indexed by the declaration type number, so the order of the rows is fixed. D3DCOLOR stores
    // blue first in memory; the GL_BGRA size swaps it back to red first, and GL accepts that size
    // only with normalised data here.
    static const Row rows[] = {
        {1, GL_FLOAT, false, 4, 1},
        {2, GL_FLOAT, false, 8, 2},
        {3, GL_FLOAT, false, 12, 3},
        {4, GL_FLOAT, false, 16, 4},
        {GL_BGRA, GL_UNSIGNED_BYTE, true, 4, 4}, // D3DCOLOR
        {4, GL_UNSIGNED_BYTE, false, 4, 4},
        {2, GL_SHORT, false, 4, 2},
        {4, GL_SHORT, false, 8, 4},
        {4, GL_UNSIGNED_BYTE, true, 4, 4},
        {2, GL_SHORT, true, 4, 2},
        {4, GL_SHORT, true, 8, 4},
        {2, GL_UNSIGNED_SHORT, true, 4, 2},
        {4, GL_UNSIGNED_SHORT, true, 8, 4},
    };
    // Types 13 and 14 have no row and fall through to the false return, which makes AddElement
    // drop the element. Stream, offset and location are carried over from the caller's attribute.
    if (type < std::size(rows)) {
        const Row& row = rows[type];
        *a = Attribute9{a->Stream, a->Offset, a->Location, row.Size, row.Type, row.Normalized, row.Bytes};
        *components = row.Components;
        return true;
    }
    if (type == 15 || type == 16) { // FLOAT16_2, FLOAT16_4
        const GLint size = type == 15 ? 2 : 4;
        *a = Attribute9{a->Stream, a->Offset, a->Location, size, GL_HALF_FLOAT, false, UINT(size * 2)};
        *components = static_cast<std::uint8_t>(size);
        return true;
    }
    return false;
}

// Adds one element of a layout: usage (D3DDECLUSAGE), usage index, stream, offset and type.
void AddElement(Layout9& layout, UINT usage, UINT index, UINT stream, UINT offset, UINT type) {
    // Indexed by usage 0 to 7. The names are the semantic strings that SemanticLocation turns into
    // attribute locations, so vertices and programs agree only while both use the same spelling.
    static const char* const names[] = {"POSITION", "BLENDWEIGHT", "BLENDINDICES", "NORMAL",
                                        "PSIZE",    "TEXCOORD",    "TANGENT",      "BINORMAL"};
    // Transformed positions (usage 9) share the POSITION location with ordinary ones; the
    // Transformed flag set below is what tells them apart.
    constexpr UINT PositionT = 9, Color = 10;
    const char* name = usage < std::size(names) ? names[usage]
                       : usage == PositionT     ? "POSITION"
                       : usage == Color         ? "COLOR"
                                                : nullptr;
    Attribute9 a;
    a.Stream = stream;
    a.Offset = offset;
    std::uint8_t components = 0;
    // A usage without a name or a type without a GL form leaves the layout untouched, so neither
    // an attribute nor an input flag is added.
    if (name == nullptr || !TypeOf(type, &a, &components)) return;
    VertexInputs9& in = layout.Inputs;
    // Records what the program must know about the inputs. A second position, or a texture
    // coordinate set above 7, returns before the push and so gets no attribute; for the other
    // usages a higher index only leaves the flags alone.
    switch (usage) {
    case 0:
        if (index != 0) return;
        break;
    case PositionT:
        if (index != 0) return;
        in.Transformed = true;
        break;
    case 1:
        if (index == 0) in.BlendWeights = std::min<std::uint8_t>(components, 4);
        break;
    case 2:
        if (index == 0) in.BlendIndices = true;
        break;
    case 3:
        if (index == 0) in.Normal = true;
        break;
    case 4:
        if (index == 0) in.PointSize = true;
        break;
    case 5:
        if (index >= 8) return;
        // Counts sets up to the highest index seen, not the number of elements: a declaration with
        // only set 2 gives TexCoordSets 3, and TexCoordSize stays unset for sets 0 and 1.
        in.TexCoordSets = std::max<std::uint8_t>(in.TexCoordSets, static_cast<std::uint8_t>(index + 1));
        in.TexCoordSize[index] = components;
        break;
    case Color:
        if (index == 0) in.Diffuse = true;
        if (index == 1) in.Specular = true;
        break;
    default:
        break;
    }
    a.Location = SemanticLocation(name, index);
    if (a.Location >= 0 && a.Location < Attributes9) layout.Attributes.push_back(a);
}

Layout9 LayoutOfDeclaration(const std::vector<D3DVERTEXELEMENT9>& elements) {
    Layout9 layout;
    for (const D3DVERTEXELEMENT9& e : elements) {
        // Stream 0xFF is the end marker of a declaration (D3DDECL_END), so elements after it are
        // not read.
        if (e.Stream == 0xFF) break;
        // The stream number later indexes the device's Streams and the cache's MemoryStreams, so
        // an element beyond the slots must be left out here.
        if (e.Stream < StreamSlots9) AddElement(layout, e.Usage, e.UsageIndex, e.Stream, e.Offset, e.Type);
    }
    return layout;
}

// The layout of an FVF code: its elements in their fixed order in stream 0.
Layout9 LayoutOfFvf(DWORD fvf) {
    // These are declaration type numbers, consecutive from Float1 to Float4, so Float1 + n - 1 is
    // the type with n floats.
    constexpr UINT Float1 = 0, Float3 = 2, Float4 = 3, Colour = 4, UByte4 = 5;
    Layout9 layout;
    UINT offset = 0;
    // The offset moves on even if AddElement drops the element, because its bytes are still in the
    // vertex. For example, code 0x142 puts the position at 0, the diffuse colour at 12 and one
    // two-float texture set at 16.
    const auto add = [&](UINT usage, UINT index, UINT type, UINT bytes) {
        AddElement(layout, usage, index, 0, offset, type);
        offset += bytes;
    };
    // The mask keeps the position bits only: 0x2, 0x4 and 0x8, plus 0x4000, which marks the XYZW
    // form.
    const DWORD position = fvf & 0x400E;
    if (position == 0x4) {
        add(9, 0, Float4, 16); // XYZRHW
    } else if (position == 0x4002) {
        add(0, 0, Float4, 16); // XYZW
    } else if (position != 0) {
        add(0, 0, Float3, 12);
        // XYZB1..XYZB5: betas after the position; the last may be the blend indices.
        const UINT betas = position >= 0x6 && position <= 0xE ? (position - 0x4) / 2 : 0;
        // 0x1000 marks the last beta as UBYTE4 indices and 0x8000 as a D3DCOLOR. Position 0xA has
        // (0xA - 4) / 2 = 3 betas; with either flag, two are weights at offset 12 and the indices
        // follow at offset 20.
        const bool lastIndices = (fvf & 0x1000) != 0 || (fvf & 0x8000) != 0;
        const UINT weights = lastIndices && betas > 0 ? betas - 1 : betas;
        // Five weights are declared as four floats, the most an attribute holds, but the offset
        // still advances by all 20 bytes so that the following elements line up.
        if (weights > 0) add(1, 0, Float1 + std::min<UINT>(weights, 4) - 1, 4 * weights);
        if (lastIndices && betas > 0) add(2, 0, (fvf & 0x8000) != 0 ? Colour : UByte4, 4);
    }
    if (fvf & 0x10) add(3, 0, Float3, 12);
    if (fvf & 0x20) add(4, 0, Float1, 4);
    if (fvf & 0x40) add(10, 0, Colour, 4);
    if (fvf & 0x80) add(10, 1, Colour, 4);
    // The four-bit count can say up to 15, but there are only eight sets.
    const UINT sets = std::min<UINT>((fvf >> 8) & 0xF, 8);
    for (UINT set = 0; set < sets; ++set) {
        // The size bits are not in numeric order: 0 means two components, 1 three, 2 four and 3
        // one. A code that leaves them zero therefore gets ordinary two-float coordinates.
        static const UINT sizes[4] = {2, 3, 4, 1}; // the two bits of each set's size
        const UINT components = sizes[(fvf >> (16 + 2 * set)) & 3];
        add(5, set, Float1 + components - 1, 4 * components);
    }
    return layout;
}

// ---- What the draws keep ----

struct Cache9 {
    // Draw9 checks this before anything else touches the cache; until MakeCache9 has run, the GL
    // names below are 0.
    bool Made = false;
    // One vertex array serves all Direct3D 9 draws, so attributes enabled by one draw stay enabled
    // until SetAttributes turns them off.
    GLuint VertexArray = 0;
    // Hold the caller's own vertices and indices; StreamIndices also takes the indices of
    // system-memory index buffers. Their contents are replaced at each such draw.
    GLuint StreamVertices = 0, StreamIndices = 0;
    GLuint MemoryStreams[StreamSlots9] = {}; // system-memory vertex buffers go up through these
    // LayoutOf returns pointers into this map. They stay valid as it grows, because a std::map
    // does not move its nodes.
    std::map<DWORD, Layout9> FvfLayouts;
    // Keyed by the raw sampler state values that SamplerFor reads, so slots with equal states
    // share one sampler object.
    std::map<std::array<DWORD, 10>, GLuint> Samplers;
};

Cache9& ContextCache9() {
    // Made on the first call and not destroyed at exit, so no destructor runs after the GL context
    // may have gone.
    static auto* cache = new Cache9; // GL objects of the context's life
    return *cache;
}

void MakeCache9(Cache9& c) {
    c.Made = true;
    gl.GenVertexArrays(1, &c.VertexArray);
    gl.GenBuffers(1, &c.StreamVertices);
    gl.GenBuffers(1, &c.StreamIndices);
    gl.GenBuffers(static_cast<GLsizei>(StreamSlots9), c.MemoryStreams);
}

// ---- Translation tables ----

GLenum Primitive9(UINT type) {
    // The cases follow D3DPRIMITIVETYPE, 1 to 6. Other values yield NoPrimitive, which makes Draw9
    // drop the draw.
    switch (type) {
    case 1:
        return GL_POINTS;
    case 2:
        return GL_LINES;
    case 3:
        return GL_LINE_STRIP;
    case 4:
        return GL_TRIANGLES;
    case 5:
        return GL_TRIANGLE_STRIP;
    case 6:
        return GL_TRIANGLE_FAN;
    default:
        return NoPrimitive;
    }
}

// The source and destination factors of a pair of blend states: BOTHSRCALPHA (12) and
// BOTHINVSRCALPHA (13) set both sides from the source state.
void BlendPair(DWORD source, DWORD dest, GLenum* s, GLenum* d) {
    // These two values lie in the gap of GlBlendFactor's range (1-11 and 14-19), so they must be
    // caught before it is called. The destination state is ignored for both.
    constexpr DWORD BothSrcAlpha = 12, BothInvSrcAlpha = 13;
    if (source == BothSrcAlpha) {
        *s = GL_SRC_ALPHA;
        *d = GL_ONE_MINUS_SRC_ALPHA;
    } else if (source == BothInvSrcAlpha) {
        *s = GL_ONE_MINUS_SRC_ALPHA;
        *d = GL_SRC_ALPHA;
    } else {
        *s = GlBlendFactor(source);
        *d = GlBlendFactor(dest);
    }
}

void ColourOf(DWORD argb, float rgba[4]) {
    // Reorders packed ARGB to the RGBA floats GL takes: 0x80FF0000 becomes 1, 0, 0 and about
    // 0.502.
    rgba[0] = static_cast<float>((argb >> 16) & 0xFF) / 255.0f;
    rgba[1] = static_cast<float>((argb >> 8) & 0xFF) / 255.0f;
    rgba[2] = static_cast<float>(argb & 0xFF) / 255.0f;
    rgba[3] = static_cast<float>(argb >> 24) / 255.0f;
}

void Toggle(GLenum capability, bool on) {
    if (on)
        gl.Enable(capability);
    else
        gl.Disable(capability);
}

// The sampler object of a slot's sampler states, made at the first use of the combination.
GLuint SamplerFor(Cache9& c, const DWORD states[14]) {
    // The key must hold every state the sampler is built from, or two different combinations would
    // share an object. MaxMipLevel is left out because SetTextures applies it to the texture
    // instead. The last element is always 0.
    const std::array<DWORD, 10> key{states[States9::AddressU],      states[States9::AddressV],
                                    states[States9::AddressW],      states[More9::BorderColor],
                                    states[States9::MagFilter],     states[States9::MinFilter],
                                    states[States9::MipFilter],     states[More9::MipLodBias],
                                    states[States9::MaxAnisotropy], 0};
    const auto found = c.Samplers.find(key);
    if (found != c.Samplers.end()) return found->second;
    GLuint sampler = 0;
    gl.GenSamplers(1, &sampler);
    constexpr DWORD Linear = 2, Anisotropic = 3;
    const DWORD minFilter = states[States9::MinFilter], magFilter = states[States9::MagFilter];
    const DWORD mipFilter = states[States9::MipFilter];
    // Either filter being anisotropic is enough, since GL has one anisotropy amount per sampler
    // rather than one per filter.
    const bool anisotropic = minFilter == Anisotropic || magFilter == Anisotropic;
    // Anisotropic (3) counts as linear for GL's basic filters; the anisotropy itself is set
    // separately below.
    const bool minLinear = minFilter >= Linear, magLinear = magFilter >= Linear;
    GLenum minGl = minLinear ? GL_LINEAR : GL_NEAREST;
    // Without a mip filter (0), minGl keeps its plain form and GL samples the base level only. A
    // point mip filter picks the nearest level; linear blends two, so a linear minification filter
    // with mip filter 2 gives GL_LINEAR_MIPMAP_LINEAR.
    if (mipFilter == 1) minGl = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    if (mipFilter >= Linear) minGl = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    gl.SamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minGl));
    gl.SamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
    gl.SamplerParameteri(sampler, GL_TEXTURE_WRAP_S,
                         static_cast<GLint>(GlAddress(states[States9::AddressU])));
    gl.SamplerParameteri(sampler, GL_TEXTURE_WRAP_T,
                         static_cast<GLint>(GlAddress(states[States9::AddressV])));
    gl.SamplerParameteri(sampler, GL_TEXTURE_WRAP_R,
                         static_cast<GLint>(GlAddress(states[States9::AddressW])));
    float border[4];
    ColourOf(states[More9::BorderColor], border);
    gl.SamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border);
    // The state holds the bits of a float. The comparison with itself fails only for NaN, which is
    // replaced by 0 because clamp would let it through.
    const float bias = States9::BitsFloat(states[More9::MipLodBias]);
    gl.SamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, bias == bias ? std::clamp(bias, -16.0f, 16.0f) : 0.0f);
    if (Caps().MaxAnisotropy > 1.0f) {
        // GL refuses an anisotropy below 1, so a state of 0 is raised to 1; the driver's maximum
        // caps the other end. Samplers that are not anisotropic get exactly 1, which turns the
        // effect off.
        const float amount =
            anisotropic ? static_cast<float>(std::max<DWORD>(states[States9::MaxAnisotropy], 1)) : 1.0f;
        gl.SamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY, std::min(amount, Caps().MaxAnisotropy));
    }
    c.Samplers.emplace(key, sampler);
    return sampler;
}

// ---- Pieces of a draw ----

GlResource* GlOf(Resource9* resource) {
    return resource != nullptr ? GlResourceOf(resource->Storage) : nullptr;
}

// Binds the framebuffer of the render targets, with the depth surface when it is bound and has their
// sample count (its storage in depthOut, else null); false when there is no target or GL refuses the set.
bool SetTargets9(const Device9State& s, GlResource** depthOut) {
    // Slots that stay default-built mean no attachment; FramebufferFor gets the whole set at once.
    TargetAttachment colours[8];
    TargetAttachment depth;
    *depthOut = nullptr;
    UINT samples = 0;
    for (UINT i = 0; i < RenderTargetSlots9; ++i) {
        auto* surface = FrontAs<Surface9>(s.RenderTargets[i]);
        GlResource* r = surface != nullptr ? GlOf(surface->Storage) : nullptr;
        // A missing, non-texture or depth-format surface ends the draw in slot 0 but merely leaves
        // a gap in the other slots.
        if (r == nullptr || r->Where != GlResource::Kind::Texture || r->Storage.Depth) {
            if (i == 0) return false;
            continue;
        }
        colours[i] = {r, &surface->Storage->Storage, surface->Subresource};
        // Target 0 decides the sample count that the depth surface must match.
        if (i == 0) samples = surface->Storage->Storage.Shape.SampleCount;
    }
    // A depth surface that fails these checks is left out rather than failing the draw. depthOut
    // then stays null, and SetDepthStencil9 switches both depth and stencil tests off.
    if (auto* surface = FrontAs<Surface9>(s.DepthStencil)) {
        GlResource* r = GlOf(surface->Storage);
        if (r != nullptr && r->Where == GlResource::Kind::Texture && r->Storage.Depth &&
            surface->Storage->Storage.Shape.SampleCount == samples) {
            depth = {r, &surface->Storage->Storage, surface->Subresource};
            *depthOut = r;
        }
    }
    const GLuint framebuffer = FramebufferFor(colours, depth);
    if (framebuffer == 0) return false;
    BindDrawFramebuffer(framebuffer);
    return true;
}

void SetRasterizer9(const Device9State& s, const RasterMode& mode, const GlResource* depth) {
    const DWORD* rs = s.RenderStates;
    const DWORD cull = rs[States9::CullMode];
    // Any value other than the two culling modes turns culling off; the face chosen below then has
    // no effect.
    Toggle(GL_CULL_FACE, cull == States9::CullCw || cull == States9::CullCcw);
    // Clockwise triangles face the viewer; CULL_CCW drops the counter-clockwise ones.
    gl.FrontFace(mode.InvertWinding ? GL_CCW : GL_CW);
    // Clockwise triangles are GL's front faces here, so CULL_CW drops the front and everything
    // else the back. InvertWinding flips FrontFace only, which keeps this choice and the front and
    // back stencil states right under both clip origins.
    gl.CullFace(cull == States9::CullCw ? GL_FRONT : GL_BACK);
    const DWORD fill = rs[States9::FillMode];
    gl.PolygonMode(GL_FRONT_AND_BACK, fill == States9::FillPoint       ? GL_POINT
                                      : fill == States9::FillWireframe ? GL_LINE
                                                                       : GL_FILL);
    // The bias is in depth units: GL's units are the depth buffer's steps.
    const float bias = States9::BitsFloat(rs[States9::DepthBias]),
                slope = States9::BitsFloat(rs[States9::SlopeScaleDepthBias]);
    // Anything but a 16-bit depth buffer, including none at all, is scaled as 24-bit.
    const bool depth16 = depth != nullptr && depth->Storage.Pixels.Internal == GL_DEPTH_COMPONENT16;
    // The largest value of the depth format converts the bias into steps: a bias of 0.0001 becomes
    // about 6.55 units at 16 bits and about 1678 at 24.
    const float steps = depth16 ? 65535.0f : 16777215.0f;
    // NaN differs from itself, so a NaN bias or slope does not count as set. If the other one is
    // valid, the NaN is passed to GL as 0.
    const bool offset = (bias != 0.0f && bias == bias) || (slope != 0.0f && slope == slope);
    // GL has a separate switch per polygon mode, and the fill mode above may be any of the three.
    for (GLenum kind : {GL_POLYGON_OFFSET_FILL, GL_POLYGON_OFFSET_LINE, GL_POLYGON_OFFSET_POINT})
        Toggle(kind, offset);
    if (offset) gl.PolygonOffset(slope == slope ? slope : 0.0f, bias == bias ? bias * steps : 0.0f);
    // With clamping off, primitives are clipped at the near and far planes.
    Toggle(GL_DEPTH_CLAMP, false);
}

void SetDepthStencil9(const Device9State& s, const GlResource* depth) {
    const DWORD* rs = s.RenderStates;
    // The depth pointer comes from SetTargets9 and is null whenever no usable depth surface is
    // attached, whatever ZEnable says.
    const bool test = depth != nullptr && rs[States9::ZEnable] != 0;
    Toggle(GL_DEPTH_TEST, test);
    gl.DepthFunc(GlComparison(rs[States9::ZFunc]));
    // Depth is written only while the test is on, so ZWriteEnable has no effect when ZEnable is 0.
    SetDepthMask(test && rs[States9::ZWriteEnable] != 0);
    const bool stencil = depth != nullptr && depth->Storage.Stencil && rs[States9::StencilEnable] != 0;
    Toggle(GL_STENCIL_TEST, stencil);
    // Only the low 8 bits matter, the width of the stencil buffer; with the test off, the mask is
    // 0.
    SetStencilWriteMask(stencil ? rs[States9::StencilWriteMask] & 0xFFu : 0u);
    // The functions and operations below may keep old values, since GL ignores them while the
    // stencil test is off.
    if (!stencil) return;
    // The reference and both masks are shared by the two faces; only the function and operations
    // differ. In one-sided mode the back face gets the front's states, because GL always keeps a
    // separate set for each face.
    const bool twoSided = rs[More9::TwoSidedStencilMode] != 0;
    const GLint reference = static_cast<GLint>(rs[States9::StencilRef] & 0xFFu);
    const GLuint readMask = rs[States9::StencilMask] & 0xFFu;
    gl.StencilFuncSeparate(GL_FRONT, GlComparison(rs[States9::StencilFunc]), reference, readMask);
    gl.StencilOpSeparate(GL_FRONT, GlStencilOp(rs[States9::StencilFail]),
                         GlStencilOp(rs[States9::StencilZFail]), GlStencilOp(rs[States9::StencilPass]));
    // Counter-clockwise triangles take the CCW states in two-sided mode.
    gl.StencilFuncSeparate(GL_BACK, GlComparison(rs[twoSided ? More9::CcwStencilFunc : States9::StencilFunc]),
                           reference, readMask);
    gl.StencilOpSeparate(GL_BACK, GlStencilOp(rs[twoSided ? More9::CcwStencilFail : States9::StencilFail]),
                         GlStencilOp(rs[twoSided ? More9::CcwStencilZFail : States9::StencilZFail]),
                         GlStencilOp(rs[twoSided ? More9::CcwStencilPass : States9::StencilPass]));
}

void SetBlend9(const Device9State& s) {
    const DWORD* rs = s.RenderStates;
    // Direct3D 9 has one blend switch for all targets, while GL keeps one per draw buffer, so the
    // loop copies it to each.
    const bool on = rs[States9::AlphaBlendEnable] != 0;
    for (UINT i = 0; i < RenderTargetSlots9; ++i) {
        if (on)
            gl.Enablei(GL_BLEND, i);
        else
            gl.Disablei(GL_BLEND, i);
        // The mask of target 0 has its own state; the others are consecutive, so target 1 reads
        // ColorWriteEnable1 and target 3 reads ColorWriteEnable1 + 2. The low four bits are red,
        // green, blue and alpha.
        const DWORD mask = rs[i == 0 ? States9::ColorWriteEnable : States9::ColorWriteEnable1 + i - 1];
        SetColourMask(static_cast<int>(i), static_cast<std::uint8_t>(mask & 15));
    }
    GLenum source, dest, sourceAlpha, destAlpha;
    BlendPair(rs[States9::SrcBlend], rs[States9::DestBlend], &source, &dest);
    GLenum op = GlBlendOp(rs[States9::BlendOp]), opAlpha = op;
    // Without separate alpha blending, alpha takes the colour factors and operation, including
    // those that a BOTH factor expanded to.
    if (rs[States9::SeparateAlphaBlendEnable] != 0) {
        BlendPair(rs[States9::SrcBlendAlpha], rs[States9::DestBlendAlpha], &sourceAlpha, &destAlpha);
        opAlpha = GlBlendOp(rs[States9::BlendOpAlpha]);
    } else {
        sourceAlpha = source;
        destAlpha = dest;
    }
    gl.BlendFuncSeparate(source, dest, sourceAlpha, destAlpha);
    // Takes the colour factors after BlendPair has translated them; the programs' weighting
    // depends on the colour blend alone, not on the alpha one.
    UseBlendWeighting(WeightingOf(on, source, dest, op));
    gl.BlendEquationSeparate(op, opAlpha);
    float factor[4];
    ColourOf(rs[States9::BlendFactor], factor);
    gl.BlendColor(factor[0], factor[1], factor[2], factor[3]);
    // Context state that this path does not otherwise set; left on by another draw, either one
    // could drop samples of this draw.
    gl.Disable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    gl.Disable(GL_SAMPLE_MASK);
}

void SetViewportAndScissor(const Device9State& s) {
    const D3DVIEWPORT9& v = s.Viewport;
    gl.Viewport(static_cast<GLint>(v.X), static_cast<GLint>(v.Y), static_cast<GLsizei>(v.Width),
                static_cast<GLsizei>(v.Height));
    gl.DepthRange(v.MinZ, v.MaxZ);
    const bool scissor = s.RenderStates[States9::ScissorTestEnable] != 0;
    SetScissor(scissor);
    if (scissor) {
        const RECT& r = s.Scissor;
        // The width is taken from the clamped edge, so a rectangle from -10 to 50 starts at 0 and
        // is 50 wide. A reversed rectangle gets size 0, because GL rejects a negative one, and
        // then nothing is drawn.
        const LONG left = std::max<LONG>(r.left, 0), top = std::max<LONG>(r.top, 0);
        gl.Scissor(left, top, std::max<LONG>(r.right - left, 0), std::max<LONG>(r.bottom - top, 0));
    }
}

void SetTextures(Cache9& c, const Device9State& s) {
    for (UINT unit = 0; unit < Units9; ++unit) {
        const UINT slot = unit < PixelUnits ? unit : VertexSamplerSlot + (unit - VertexUnit);
        Resource9* resource = ResourceOf9(s.Textures[slot]);
        GlResource* r = GlOf(resource);
        // BindTexture and TexParameteri act on the selected unit, so this has to come before them;
        // BindSampler names its unit itself.
        SelectUnit(unit);
        if (r == nullptr || r->Where != GlResource::Kind::Texture) {
            gl.BindTexture(GL_TEXTURE_2D, 0);
            gl.BindSampler(unit, 0);
            continue;
        }
        gl.BindTexture(r->Target, r->Name);
        // MAXMIPLEVEL: the largest level sampled.
        const GLint top = static_cast<GLint>(resource->Storage.Shape.MipLevels) - 1;
        // The most detailed level allowed becomes GL's base level. With 5 levels the top is 4: a
        // MaxMipLevel of 2 skips levels 0 and 1, and a value of 9 is held at 4.
        const GLint base =
            std::min<GLint>(static_cast<GLint>(s.SamplerStates[slot][More9::MaxMipLevel]), top);
        // The level range belongs to the texture object, not the sampler. The resource remembers
        // what was last set so that unchanged values are not sent again; code that changes the
        // range elsewhere must update both fields too.
        if (r->BaseLevel != base || r->MaxLevel != top) {
            gl.TexParameteri(r->Target, GL_TEXTURE_BASE_LEVEL, base);
            gl.TexParameteri(r->Target, GL_TEXTURE_MAX_LEVEL, top);
            r->BaseLevel = base;
            r->MaxLevel = top;
        }
        gl.BindSampler(unit, SamplerFor(c, s.SamplerStates[slot]));
    }
}

// A vertex stream's GL buffer and its size: a buffer's own, or a system-memory buffer's contents
// sent up through the stream's scratch buffer.
bool StreamBuffer(Cache9& c, UINT stream, IDirect3DVertexBuffer9* buffer, GLuint* name, std::size_t* size) {
    Resource9* resource = ResourceOf9(buffer);
    GlResource* r = GlOf(resource);
    // False means the stream has nothing to read. SetAttributes then skips the attribute and
    // leaves its array disabled, so the draw goes on without it.
    if (r == nullptr) return false;
    *size = resource->Storage.TotalBytes;
    if (r->Where == GlResource::Kind::Buffer) {
        *name = r->Name;
        return true;
    }
    if (r->Where != GlResource::Kind::Memory || r->Shadow.empty()) return false;
    // Each stream has its own scratch buffer, so sending up one stream does not replace data that
    // attributes of another already point at.
    gl.BindBuffer(GL_ARRAY_BUFFER, c.MemoryStreams[stream]);
    gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(r->Shadow.size()), r->Shadow.data(),
                  GL_STREAM_DRAW);
    *name = c.MemoryStreams[stream];
    return true;
}

// The largest and smallest of count indices.
template <class Index> void IndexRange(const void* data, UINT count, UINT* low, UINT* high) {
    const auto* indices = static_cast<const Index*>(data);
    // Starting values that any index replaces. The count must not be 0, which Draw9 ensures by
    // returning early. Indices 5, 2 and 9 give 2 and 9.
    UINT lo = ~0u, hi = 0;
    for (UINT i = 0; i < count; ++i) {
        lo = std::min<UINT>(lo, indices[i]);
        hi = std::max<UINT>(hi, indices[i]);
    }
    *low = lo;
    *high = hi;
}

// Points the attributes at their streams; false when a draw would read outside a buffer (GL leaves
// such reads undefined): first and last are the vertices the draw reads, relative to each stream's
// offset.
bool SetAttributes(Cache9& c, const Device9State& s, const Layout9& layout, const DrawCall& call,
                   std::int64_t first, std::int64_t last) {
    bool used[Attributes9] = {};
    const bool user = call.UserVertices != nullptr;
    for (const Attribute9& a : layout.Attributes) {
        GLuint name = 0;
        std::size_t size = 0;
        UINT stride = 0;
        std::uint64_t base = 0;
        if (user) {
            // The caller's vertices form a single block that stands for stream 0, so elements of
            // other streams have no data.
            if (a.Stream != 0) continue;
            name = c.StreamVertices;
            stride = call.UserStride;
            // Matches the number of bytes Draw9 uploads, so the check below also catches an
            // element that runs past the stride in the last vertex.
            size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(last + 1);
        } else {
            const StreamBinding9& binding = s.Streams[a.Stream];
            if (!StreamBuffer(c, a.Stream, binding.Buffer, &name, &size)) continue;
            stride = binding.Stride;
            base = binding.Offset;
        }
        // A negative first vertex is tested before last is converted to unsigned. With a stride of
        // 24, an element at 12 of 4 bytes and last 99, the read ends at 12 + 2376 + 4 = 2392,
        // which fits a buffer of 100 vertices (2400 bytes).
        if (first < 0 || base + a.Offset + static_cast<std::uint64_t>(last) * stride + a.Bytes > size)
            return false;
        used[a.Location] = true;
        gl.EnableVertexAttribArray(static_cast<GLuint>(a.Location));
        gl.BindBuffer(GL_ARRAY_BUFFER, name);
        // GL records the buffer bound to GL_ARRAY_BUFFER at this call, so the bind must come
        // first. The last argument is an offset into that buffer, not an address.
        gl.VertexAttribPointer(static_cast<GLuint>(a.Location), a.Size, a.Type,
                               a.Normalized ? GL_TRUE : GL_FALSE, static_cast<GLsizei>(stride),
                               reinterpret_cast<const void*>(base + a.Offset));
        // A stream of stride 0 gives every vertex its first element (GL reads stride 0 as packed).
        gl.VertexAttribDivisor(static_cast<GLuint>(a.Location), stride == 0 ? 1 : 0);
    }
    // Turns off arrays an earlier draw left enabled in the shared vertex array; they could still
    // point at buffers that are gone or too small.
    for (int location = 0; location < Attributes9; ++location)
        if (!used[location]) gl.DisableVertexAttribArray(static_cast<GLuint>(location));
    return true;
}

const Layout9* LayoutOf(Cache9& c, const Device9State& s) {
    // A bound declaration wins over the FVF code. Its layout was built by Created9, so nothing is
    // translated per draw; a null one makes Draw9 drop the draw.
    if (auto* declaration = FrontAs<VertexDeclaration9>(s.Declaration))
        return static_cast<const Layout9*>(declaration->ExecState);
    if (s.Fvf == 0) return nullptr;
    // Each FVF code is translated once, at its first draw.
    auto found = c.FvfLayouts.find(s.Fvf);
    if (found == c.FvfLayouts.end()) found = c.FvfLayouts.emplace(s.Fvf, LayoutOfFvf(s.Fvf)).first;
    return &found->second;
}

// The vertices of a triangle-list draw without indices as the CPU wrote them (the caller's memory
// or the copy of a buffer of stream 0): positions and first texture coordinates, for the texel
// steppings of its triangles.
DrawnVertices VerticesOf9(const Device9State& s, const Layout9& layout, const DrawCall& call) {
    // Returned as it was default-built whenever the draw does not qualify.
    DrawnVertices v;
    if (call.Indexed || call.Topology != D3DPT_TRIANGLELIST) return v;
    const Attribute9 *position = nullptr, *texture = nullptr;
    for (const Attribute9& a : layout.Attributes) {
        if (a.Stream != 0) continue;
        if (a.Location == SemanticLocation("POSITION", 0)) position = &a;
        // Only float coordinates with at least two components qualify, because the steppings read
        // them from memory as they are.
        if (a.Location == SemanticLocation("TEXCOORD", 0) && a.Type == GL_FLOAT && a.Size >= 2) texture = &a;
    }
    if (position == nullptr || texture == nullptr) return v;
    // Bytes needed in the last vertex: 8 past the later of the two offsets, enough for two floats.
    const std::uint64_t last = std::max(position->Offset, texture->Offset) + 8;
    if (call.UserVertices != nullptr) {
        v.Data = static_cast<const std::uint8_t*>(call.UserVertices);
        v.Stride = call.UserStride;
    } else {
        const StreamBinding9& binding = s.Streams[0];
        GlResource* r = GlOf(ResourceOf9(binding.Buffer));
        // Without a CPU copy there is nothing to read here; the draw itself can still go ahead.
        if (r == nullptr || r->Shadow.empty()) return v;
        const std::uint64_t start = binding.Offset + std::uint64_t{call.Start} * binding.Stride;
        // Count is at least 1 here, as Draw9 has already returned for 0. With start 0, a stride of
        // 24, 3 vertices and a texture offset of 16, the copy must hold 48 + 24 = 72 bytes.
        if (start + std::uint64_t{call.Count - 1} * binding.Stride + last > r->Shadow.size()) return {};
        v.Data = r->Shadow.data() + start;
        v.Stride = binding.Stride;
    }
    if (v.Stride == 0) return {};
    v.PositionOffset = position->Offset;
    v.TexOffset = texture->Offset;
    v.Count = call.Count;
    return v;
}

} // namespace

void Draw9(const DrawCall& call) {
    // Runs before the early returns, so dropped draws carry it out too.
    CollectDeletions();
    const Device9State* state = call.State9;
    const GLenum primitive = Primitive9(call.Topology);
    // After this the draw has at least one vertex or index, which IndexRange and the count - 1
    // sums below rely on.
    if (state == nullptr || primitive == NoPrimitive || call.Count == 0) return;
    const Device9State& s = *state;
    Cache9& c = ContextCache9();
    if (!c.Made) MakeCache9(c);
    // Comes before the first GL state is set, so the Direct3D 11 record cannot claim values that
    // this draw replaces, even if the draw is abandoned partway.
    ForgetDrawState();
    const Layout9* layout = LayoutOf(c, s);
    if (layout == nullptr) return;
    GlResource* depth = nullptr;
    if (!SetTargets9(s, &depth)) return;
    // Must come before any index buffer is bound, because GL keeps the GL_ELEMENT_ARRAY_BUFFER
    // binding inside the vertex array.
    gl.BindVertexArray(c.VertexArray);

    // The indices and the range of vertices the draw reads.
    const bool user = call.UserVertices != nullptr;
    bool wide = false;
    const void* indices = nullptr; // in memory, for the range
    std::uintptr_t indexOffset = 0;
    // Computed in 64 bits so that a large Start plus Count does not wrap round. For indexed draws
    // both ends are replaced once the indices have been scanned.
    std::int64_t first = call.Start, last = std::int64_t{call.Start} + call.Count - 1;
    if (user && !call.Indexed) first = 0, last = call.Count - 1;
    if (call.Indexed) {
        std::size_t available = 0;
        if (user) {
            wide = call.UserIndexFormat == D3DFMT_INDEX32;
            indices = call.UserIndices;
            available = static_cast<std::size_t>(call.Count) * (wide ? 4 : 2);
            gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, c.StreamIndices);
            gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(available), indices,
                          GL_STREAM_DRAW);
        } else {
            Resource9* resource = ResourceOf9(s.Indices);
            GlResource* r = GlOf(resource);
            // The scan below reads the indices on the CPU, so even an index buffer that lives in
            // GL needs its copy in Shadow.
            if (r == nullptr || r->Shadow.empty()) return;
            wide = resource->Storage.Shape.Format == D3DFMT_INDEX32;
            // Start counts indices, not bytes: Start 6 and Count 3 with 16-bit indices cover bytes
            // 12 to 18. The sum is made in 64 bits so that it cannot wrap past the check.
            const std::uint64_t end = (std::uint64_t{call.Start} + call.Count) * (wide ? 4 : 2);
            if (end > r->Shadow.size()) return;
            indexOffset = static_cast<std::uintptr_t>(call.Start) * (wide ? 4 : 2);
            indices = r->Shadow.data() + indexOffset;
            if (r->Where == GlResource::Kind::Buffer) {
                gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, r->Name);
            } else {
                gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, c.StreamIndices);
                gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(call.Count) * (wide ? 4 : 2),
                              indices, GL_STREAM_DRAW);
                // Only the part being drawn was uploaded, so it begins at 0 in the scratch buffer.
                indexOffset = 0;
            }
        }
        UINT low = 0, high = 0;
        if (wide)
            IndexRange<std::uint32_t>(indices, call.Count, &low, &high);
        else
            IndexRange<std::uint16_t>(indices, call.Count, &low, &high);
        // BaseVertex may be negative and bring first below 0, which SetAttributes then refuses.
        // The caller's own vertices have no base.
        first = std::int64_t{low} + (user ? 0 : call.BaseVertex);
        last = std::int64_t{high} + (user ? 0 : call.BaseVertex);
        // The caller's vertices end at MinIndex + VertexCount.
        if (user && (low < call.MinIndex || high >= std::uint64_t{call.MinIndex} + call.VertexCount)) return;
    }
    if (user) {
        // Uploads from vertex 0 up to the highest one used, since indices count from the start of
        // the caller's memory. This waits for the index scan and must precede SetAttributes, which
        // points at the buffer.
        const std::size_t bytes = static_cast<std::size_t>(last + 1) * call.UserStride;
        gl.BindBuffer(GL_ARRAY_BUFFER, c.StreamVertices);
        gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), call.UserVertices, GL_STREAM_DRAW);
    }
    // The check comes before the raster, blend and texture state is set, so a draw that would read
    // out of bounds is dropped early.
    if (!SetAttributes(c, s, *layout, call, first, last)) return;

    // Only the primitive kind decides the class: triangles drawn in wireframe still use class 0.
    const int rasterClass = primitive == GL_LINES || primitive == GL_LINE_STRIP ? 1 : 0;
    // Must precede SetRasterizer9, which needs the mode's winding.
    const RasterMode& mode = UseRasterClass(rasterClass);
    SetRasterizer9(s, mode, depth);
    SetDepthStencil9(s, depth);
    SetBlend9(s);
    SetViewportAndScissor(s);
    SetTextures(c, s);
    // Comes after the fixed state and takes the layout's inputs, since the same shader state can
    // need a different program for other vertices. No usable program means no draw.
    if (!UseProgram9(s, layout->Inputs)) return;
    UseStepsForDraw(VerticesOf9(s, *layout, call));
    // Points take the size the program gives them; other draws, and Direct3D 11 ones, the fixed size.
    const bool points = primitive == GL_POINTS || s.RenderStates[States9::FillMode] == States9::FillPoint;
    if (points) gl.Enable(GL_PROGRAM_POINT_SIZE);
    if (call.Indexed) {
        const GLenum type = wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
        // The offset is in bytes into the bound index buffer. The base is added by GL after the
        // index is fetched, matching the range computed above.
        gl.DrawElementsBaseVertex(primitive, static_cast<GLsizei>(call.Count), type,
                                  reinterpret_cast<const void*>(indexOffset), user ? 0 : call.BaseVertex);
    } else {
        // The caller's vertices were uploaded from their first one, so Start does not apply to
        // them.
        gl.DrawArrays(primitive, user ? 0 : static_cast<GLint>(call.Start), static_cast<GLsizei>(call.Count));
    }
    // Switched off again because point size is global context state that later draws do not expect
    // to find on.
    if (points) gl.Disable(GL_PROGRAM_POINT_SIZE);
}

void Created9(FrontObject& object) {
    // Only vertex declarations get executor state here. The layout is built once from the
    // description, so a change to Description afterwards would not reach the draws.
    if (object.Type() != ObjectType::VertexDeclaration9) return;
    if (auto* declaration = dynamic_cast<VertexDeclaration9*>(&object))
        object.ExecState = new Layout9(LayoutOfDeclaration(declaration->Description));
}

void Destroyed9(FrontObject& object) {
    if (object.Type() != ObjectType::VertexDeclaration9 || object.ExecState == nullptr) return;
    // Created9 stored an owning Layout9 pointer, so the cast must match that type. Clearing it
    // afterwards makes a second call do nothing.
    delete static_cast<Layout9*>(object.ExecState);
    object.ExecState = nullptr;
}

} // namespace Win32::D3D::Gl
