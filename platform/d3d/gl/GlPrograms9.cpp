// The programs of Direct3D 9 draws: the key of a draw from the device state
// and its vertex inputs, the program cache, and the uniform blocks filled from
// the state (fixed-function values, the shader constants of both stages).
#include "platform/d3d/gl/GlPrograms9.h"

#include "platform/d3d/D3D9States.h"
#include "platform/d3d/gl/GlFixedFunction9.h"
#include "platform/d3d/gl/GlPrograms.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace Win32::D3D::Gl {

namespace {

using namespace States9;

// ---- Matrices (Direct3D's row-major arrays, row vectors) ----

using Matrix = float[16];

void Identity(float* m) {
    std::fill(m, m + 16, 0.0f);
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// A transform missing from the state counts as the identity.
void TransformOf(const Device9State& s, DWORD which, float* out) {
    const auto found = s.Transforms.find(which);
    if (found == s.Transforms.end())
        Identity(out);
    else
        std::memcpy(out, found->second.m, sizeof(float) * 16);
}

// With row vectors the left matrix acts first: Multiply(world, view, out) takes a vertex through
// world and then view. out must not overlap a or b, since entries are written while the inputs are
// still being read.
void Multiply(const float* a, const float* b, float* out) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a[r * 4 + k] * b[k * 4 + c];
            out[r * 4 + c] = sum;
        }
}

// The inverse transpose of the upper 3x3 (identity when it is singular), as a 4x4.
void NormalMatrixOf(const float* m, float* out) {
    const auto at = [m](int r, int c) { return static_cast<double>(m[r * 4 + c]); };
    const double cof[3][3] = {
        {at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1), at(1, 2) * at(2, 0) - at(1, 0) * at(2, 2),
         at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0)},
        {at(0, 2) * at(2, 1) - at(0, 1) * at(2, 2), at(0, 0) * at(2, 2) - at(0, 2) * at(2, 0),
         at(0, 1) * at(2, 0) - at(0, 0) * at(2, 1)},
        {at(0, 1) * at(1, 2) - at(0, 2) * at(1, 1), at(0, 2) * at(1, 0) - at(0, 0) * at(1, 2),
         at(0, 0) * at(1, 1) - at(0, 1) * at(1, 0)},
    };
    const double det = at(0, 0) * cof[0][0] + at(0, 1) * cof[0][1] + at(0, 2) * cof[0][2];
    // Writing the identity first fills the fourth row and column and is also the answer for a
    // singular matrix. For a scale of (2, 1, 1) the cofactor diagonal is 1, 2, 2 and the
    // determinant 2, giving 0.5, 1, 1, which keeps normals perpendicular to the stretched surface.
    Identity(out);
    if (det == 0.0 || !std::isfinite(det)) return;
    // The inverse is the transposed cofactor matrix over the determinant; its transpose is the
    // cofactor matrix itself.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[r * 4 + c] = static_cast<float>(cof[r][c] / det);
}

// Reorders packed ARGB to RGBA in 0..1: 0x80FF0000 gives 1, 0, 0 and an alpha of 128/255, about
// 0.502.
void Colour(DWORD argb, float* out) {
    out[0] = static_cast<float>((argb >> 16) & 0xFF) / 255.0f;
    out[1] = static_cast<float>((argb >> 8) & 0xFF) / 255.0f;
    out[2] = static_cast<float>(argb & 0xFF) / 255.0f;
    out[3] = static_cast<float>(argb >> 24) / 255.0f;
}

void Copy(const D3DCOLORVALUE& c, float* out) {
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = c.a;
}

// ---- Keys ----

bool DescriptorBytes(const std::vector<DWORD>& tokens, std::uint8_t* out) {
    // A description of another size is refused and out left as it was; the refusal travels through
    // MakeKey's ok and makes UseProgram9 return false.
    if (tokens.size() * sizeof(DWORD) != ShaderDescriptorSize) return false;
    std::memcpy(out, tokens.data(), ShaderDescriptorSize);
    return true;
}

std::uint8_t TextureKind(IDirect3DBaseTexture9* texture) {
    if (texture == nullptr) return 0;
    if (FrontAs<CubeTexture9>(texture) != nullptr) return 2;
    if (FrontAs<VolumeTexture9>(texture) != nullptr) return 3;
    return 1;
}

// The enabled lights in index order (at most eight, as the device offers).
std::vector<const D3DLIGHT9*> EnabledLights(const Device9State& s) {
    // The pointers refer into s.Lights and hold only while those entries exist. MakeKey and
    // FillFixedBlock both number lights by their place in this list, which keeps LightTypes[i] and
    // LightPosition[i] on the same light: with lights 2 and 5 enabled, they take places 0 and 1.
    std::vector<const D3DLIGHT9*> lights;
    for (const auto& [index, enabled] : s.LightEnabled) {
        if (!enabled) continue;
        const auto light = s.Lights.find(index);
        if (light == s.Lights.end()) continue;
        const DWORD type = light->second.Type;
        if (type < LightPoint || type > LightDirectional) continue;
        lights.push_back(&light->second);
        if (lights.size() == 8) break;
    }
    return lights;
}

// 1 stands for the vertex's diffuse colour, 2 for its specular colour and 0 for neither. A state
// that names a colour the vertex lacks gives 0, so the key does not ask for a missing input.
std::uint8_t MaterialSource(const Device9State& s, const VertexInputs9& in, DWORD state) {
    if (!s.RenderStates[ColorVertex]) return 0;
    const DWORD source = s.RenderStates[state];
    if (source == McsColor1 && in.Diffuse) return 1;
    if (source == McsColor2 && in.Specular) return 2;
    return 0;
}

void CoordinateKey(const Device9State& s, const VertexInputs9& in, int n, FixedCoord9& c) {
    // The low half of the state picks the coordinate set and the high half the generation mode:
    // 0x00020001 means set 1 with mode 2. Sets above 7 become 7 and modes above 4 become 0.
    const DWORD index = s.StageStates[n][TexCoordIndex];
    c.Set = static_cast<std::uint8_t>(std::min<DWORD>(index & 0xFFFF, 7));
    const DWORD generate = index >> 16;
    c.Generate = static_cast<std::uint8_t>(generate <= 4 ? generate : 0);
    c.SetSize = c.Set < in.TexCoordSets ? std::clamp<std::uint8_t>(in.TexCoordSize[c.Set], 1, 4) : 0;
    const DWORD flags = s.StageStates[n][TextureTransformFlags];
    // A count above 4 becomes 0, and Projected is dropped along with it.
    c.TransformCount = static_cast<std::uint8_t>((flags & 0xFF) <= 4 ? flags & 0xFF : 0);
    c.Projected = c.TransformCount != 0 && (flags & TtffProjected) != 0;
}

// Collects the settings that select a program and leaves plain values, such as colours and fog
// distances, to FillFixedBlock, so changing those needs no new program. Lighting details keep
// their defaults while lighting is off, which lets draws that differ only in them share a key.
ProgramKey9 MakeKey(const Device9State& s, const VertexInputs9& in, bool* ok) {
    ProgramKey9 k;
    const DWORD* rs = s.RenderStates;
    *ok = true;
    if (auto* shader = FrontAs<VertexShader9>(s.VertexShader))
        *ok = DescriptorBytes(shader->Description, k.VertexShader);
    if (auto* shader = FrontAs<PixelShader9>(s.PixelShader))
        *ok = *ok && DescriptorBytes(shader->Description, k.PixelShader);
    k.Flat = rs[ShadeMode] == ShadeFlat;
    // Test off, CmpAlways and values beyond it all end as 0, so these draws do not get separate
    // programs.
    k.AlphaFunc =
        rs[AlphaTestEnable] ? static_cast<std::uint8_t>(std::min<DWORD>(rs[AlphaFunc], CmpAlways)) : 0;
    if (k.AlphaFunc == CmpAlways) k.AlphaFunc = 0;

    if (!k.VertexDescriptor()) {
        k.Transformed = in.Transformed;
        k.Normal = in.Normal && !in.Transformed;
        k.Diffuse = in.Diffuse;
        k.Specular = in.Specular;
        k.PointSize = in.PointSize;
        // n weights drive n + 1 matrices, the last weight being what is left to 1. The weights in
        // the vertex limit the count: a state of 2 weights with 1 in the vertex gives min(2, 1) +
        // 1 = 2. The result is at most 4, the number of world matrices FillFixedBlock supplies.
        const DWORD blend = rs[VertexBlend];
        if (!in.Transformed && blend >= Vbf1Weights && blend <= Vbf3Weights && in.BlendWeights > 0)
            k.BlendMatrices = static_cast<std::uint8_t>(std::min<DWORD>(blend, in.BlendWeights) + 1);
        k.Lighting = !in.Transformed && rs[Lighting] != 0;
        if (k.Lighting) {
            const auto lights = EnabledLights(s);
            for (std::size_t i = 0; i < lights.size(); ++i)
                k.LightTypes[i] = static_cast<std::uint8_t>(lights[i]->Type);
            k.DiffuseSource = MaterialSource(s, in, DiffuseMaterialSource);
            k.SpecularSource = MaterialSource(s, in, SpecularMaterialSource);
            k.AmbientSource = MaterialSource(s, in, AmbientMaterialSource);
            k.EmissiveSource = MaterialSource(s, in, EmissiveMaterialSource);
            k.SpecularLighting = rs[SpecularEnable] != 0;
            k.NormalizeNormals = k.Normal && rs[NormalizeNormals] != 0;
            k.LocalViewer = rs[LocalViewer] != 0;
        }
        // Table fog wins over vertex fog. With neither mode set, or with vertex fog on
        // pre-transformed vertices, the kind is SpecularAlpha.
        if (rs[FogEnable]) {
            const DWORD table = rs[FogTableMode], vertex = rs[FogVertexMode];
            if (table >= FogExp && table <= FogLinear) {
                k.Fog = FogKind9::Table;
                k.FogMode = static_cast<std::uint8_t>(table);
            } else if (vertex >= FogExp && vertex <= FogLinear && !in.Transformed) {
                k.Fog = FogKind9::Vertex;
                k.FogMode = static_cast<std::uint8_t>(vertex);
                k.RangeFog = rs[RangeFogEnable] != 0;
            } else {
                k.Fog = FogKind9::SpecularAlpha;
            }
        }
    }

    if (!k.PixelDescriptor()) {
        for (int n = 0; n < 8; ++n) {
            const DWORD* st = s.StageStates[n];
            const DWORD op = st[ColorOp];
            // The first disabled or unknown colour operation ends the chain: with stages 0 and 2
            // set and stage 1 disabled, Stages is 1 and stage 2 does not enter the key.
            if (op <= OpDisable || op > OpLerp) break;
            FixedStage9& stage = k.Stage[n];
            stage.ColorOp = static_cast<std::uint8_t>(op);
            stage.AlphaOp = static_cast<std::uint8_t>(st[AlphaOp] <= OpLerp ? st[AlphaOp] : OpDisable);
            const DWORD colourArgs[3] = {st[ColorArg0], st[ColorArg1], st[ColorArg2]};
            const DWORD alphaArgs[3] = {st[AlphaArg0], st[AlphaArg1], st[AlphaArg2]};
            for (int i = 0; i < 3; ++i) {
                stage.ColorArg[i] = static_cast<std::uint8_t>(colourArgs[i] & 0x3F);
                stage.AlphaArg[i] = static_cast<std::uint8_t>(alphaArgs[i] & 0x3F);
            }
            stage.ResultTemp = st[ResultArg] == ArgTemp;
            stage.Texture = TextureKind(s.Textures[n]);
            k.Stages = static_cast<std::uint8_t>(n + 1);
        }
        k.SpecularAdd = rs[SpecularEnable] != 0;
    }
    // Coordinates: those of the stages the fixed pixel stage runs, all eight for a pixel shader; a
    // vertex shader makes its own.
    k.Coords = k.PixelDescriptor() ? 8 : k.Stages;
    // With shaders in both stages no coordinate is described. A vertex shader over the fixed pixel
    // stage keeps the count from Stages but leaves Coord at its defaults.
    if (k.VertexDescriptor()) {
        if (k.PixelDescriptor()) k.Coords = 0;
    } else {
        for (int n = 0; n < k.Coords; ++n) CoordinateKey(s, in, n, k.Coord[n]);
    }
    return k;
}

// ---- Uniform blocks ----

void FillFixedBlock(const Device9State& s, FixedBlock9& b) {
    // Clears unused lights and padding as well. Upload compares raw bytes, so leftover stack
    // contents would look like a change and cause needless writes.
    std::memset(&b, 0, sizeof b);
    const DWORD* rs = s.RenderStates;
    Matrix view, world;
    TransformOf(s, TransformView, view);
    for (int i = 0; i < 4; ++i) {
        TransformOf(s, TransformWorld + i, world);
        Multiply(world, view, b.WorldView[i]);
        NormalMatrixOf(b.WorldView[i], b.NormalMatrix[i]);
    }
    TransformOf(s, TransformProjection, b.Projection);
    for (int n = 0; n < 8; ++n) TransformOf(s, TransformTexture0 + n, b.Texture[n]);
    const D3DVIEWPORT9& v = s.Viewport;
    b.Viewport[0] = static_cast<float>(v.X);
    b.Viewport[1] = static_cast<float>(v.Y);
    b.Viewport[2] = static_cast<float>(std::max<DWORD>(v.Width, 1));
    b.Viewport[3] = static_cast<float>(std::max<DWORD>(v.Height, 1));
    b.Depth[0] = v.MinZ;
    b.Depth[1] = v.MaxZ;
    // The reciprocal of the depth range, 2 for a range of 0.25 to 0.75; an empty range gives 0
    // instead of an infinity.
    b.Depth[2] = v.MaxZ != v.MinZ ? 1.0f / (v.MaxZ - v.MinZ) : 0.0f;
    Copy(s.Material.Diffuse, b.MaterialDiffuse);
    Copy(s.Material.Ambient, b.MaterialAmbient);
    Copy(s.Material.Specular, b.MaterialSpecular);
    Copy(s.Material.Emissive, b.MaterialEmissive);
    b.MaterialPower[0] = s.Material.Power;
    Colour(rs[Ambient], b.Ambient);
    const auto lights = EnabledLights(s);
    for (std::size_t i = 0; i < lights.size(); ++i) {
        const D3DLIGHT9& l = *lights[i];
        const float p[3] = {l.Position.x, l.Position.y, l.Position.z};
        const float d[3] = {l.Direction.x, l.Direction.y, l.Direction.z};
        float dv[3];
        for (int c = 0; c < 3; ++c) {
            // Lights go to view space, where WorldView also takes the vertices. A position
            // includes the translation in view[12..14]; a direction leaves it out, since moving
            // the camera does not turn it.
            b.LightPosition[i][c] = p[0] * view[c] + p[1] * view[4 + c] + p[2] * view[8 + c] + view[12 + c];
            dv[c] = d[0] * view[c] + d[1] * view[4 + c] + d[2] * view[8 + c];
        }
        b.LightPosition[i][3] = 1.0f;
        // The view matrix may hold a scale, so the length is taken after the transform; a zero
        // direction stays zero instead of dividing by zero.
        const float length = std::sqrt(dv[0] * dv[0] + dv[1] * dv[1] + dv[2] * dv[2]);
        for (int c = 0; c < 3; ++c) b.LightDirection[i][c] = length > 0.0f ? dv[c] / length : 0.0f;
        Copy(l.Diffuse, b.LightDiffuse[i]);
        Copy(l.Specular, b.LightSpecular[i]);
        Copy(l.Ambient, b.LightAmbient[i]);
        b.LightRange[i][0] = l.Range;
        b.LightRange[i][1] = l.Falloff;
        b.LightRange[i][2] = l.Attenuation0;
        b.LightRange[i][3] = l.Attenuation1;
        b.LightCone[i][0] = l.Attenuation2;
        // Theta and Phi are full cone angles, so half of each is measured from the axis. As
        // cosines they can be compared with a dot product: a Phi of 90 degrees is stored as cos
        // 45, about 0.707.
        b.LightCone[i][1] = std::cos(l.Theta / 2.0f);
        b.LightCone[i][2] = std::cos(l.Phi / 2.0f);
    }
    // These states hold the bits of a float in a DWORD. A numeric cast would turn 1.0, held as
    // 0x3F800000, into 1065353216.
    b.Fog[0] = BitsFloat(rs[FogStart]);
    b.Fog[1] = BitsFloat(rs[FogEnd]);
    b.Fog[2] = BitsFloat(rs[FogDensity]);
    Colour(rs[FogColor], b.FogColour);
    Colour(rs[TextureFactor], b.TextureFactor);
    for (int n = 0; n < 8; ++n) Colour(s.StageStates[n][StageConstant], b.StageConstant[n]);
    b.AlphaTest[0] = static_cast<float>(rs[AlphaRef] & 0xFF);
    b.PointSize[0] = BitsFloat(rs[PointSize]);
    b.PointSize[1] = BitsFloat(rs[PointSizeMin]);
    // Keeps the upper limit from falling below the lower one when the two states contradict each
    // other.
    b.PointSize[2] = std::max(BitsFloat(rs[PointSizeMax]), b.PointSize[1]);
}

// The constants of one stage as the blocks Zolk9Vs / Zolk9Ps hold them.
template <std::size_t FloatCount>
void ConstantBlock(const float (&f)[FloatCount][4], const int (&i)[16][4], const BOOL (&b)[16],
                   std::vector<std::uint8_t>& bytes) {
    // Floats come first, then 16 integer vectors, then 16 booleans. With 256 float registers the
    // integers begin at byte 4096, the booleans at 4352, and the block is 4608 bytes long.
    bytes.assign(FloatCount * 16 + 16 * 16 + 16 * 16, 0);
    std::memcpy(bytes.data(), f, FloatCount * 16);
    std::memcpy(bytes.data() + FloatCount * 16, i, 16 * 16);
    // std140 gives an array element 16 bytes, so a boolean fills the first four and the rest stay
    // zero. A nonzero BOOL is stored as 1.
    for (int n = 0; n < 16; ++n) {
        const std::int32_t value = b[n] ? 1 : 0;
        std::memcpy(bytes.data() + FloatCount * 16 + 256 + n * 16, &value, 4);
    }
}

// Held must mirror the GL buffer, because Upload decides from it whether to write. Code that
// writes the buffer another way has to update Held too.
struct UniformBuffer {
    GLuint Buffer = 0;
    std::vector<std::uint8_t> Held; // what the buffer holds
};

// LastKey and LastProgram change together; LastKey starts empty, so the first draw misses. A
// program of 0 is kept like the others and means the key failed.
struct Programs9 {
    std::unordered_map<std::string, GLuint> Programs;
    int Linked = 0;
    std::string LastKey; // the key of the last draw and its program, which most draws repeat
    GLuint LastProgram = 0;
    UniformBuffer Blocks[3]; // fixed, vertex, pixel
    std::vector<std::uint8_t> Scratch;
};

Programs9& Programs() {
    static auto* programs = new Programs9; // GL objects of the context's life
    return *programs;
}

// Equal bytes skip the write, and a change of size allocates the storage anew. The binding is made
// in either case, since another buffer may have taken that point since the last draw.
void Upload(UniformBuffer& u, GLuint binding, const void* data, std::size_t size) {
    if (u.Buffer == 0) gl.GenBuffers(1, &u.Buffer);
    if (u.Held.size() != size || std::memcmp(u.Held.data(), data, size) != 0) {
        gl.BindBuffer(GL_UNIFORM_BUFFER, u.Buffer);
        if (u.Held.size() != size)
            gl.BufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(size), data, GL_DYNAMIC_DRAW);
        else
            gl.BufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(size), data);
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        u.Held.assign(bytes, bytes + size);
    }
    gl.BindBufferBase(GL_UNIFORM_BUFFER, binding, u.Buffer);
}

GLuint Link9(const ProgramKey9& key) {
    const std::string vertex = VertexText9(key);
    const std::string pixel = PixelText9(key);
    if (vertex.empty() || pixel.empty()) {
        ReportProgramOnce(std::string("no template for the Direct3D 9 ") +
                          (vertex.empty() ? "vertex" : "pixel") + " shader of a draw");
        return 0;
    }
    const GLuint program = LinkTexts(vertex, pixel, "Direct3D 9 program");
    if (program == 0) return 0;
    // BindSlots, called within LinkTexts, does not cover these block names, so they are bound
    // here. The assignment stays with the program and needs doing once.
    const std::pair<const char*, GLuint> blocks[] = {
        {"Zolk9Fixed", Fixed9Binding}, {"Zolk9Vs", Vertex9Binding}, {"Zolk9Ps", Pixel9Binding}};
    for (const auto& [name, binding] : blocks) {
        const GLuint index = gl.GetUniformBlockIndex(program, name);
        if (index != GL_INVALID_INDEX) gl.UniformBlockBinding(program, index, binding);
    }
    ++Programs().Linked;
    return program;
}

} // namespace

// Makes the key, finds or links its program, refreshes the uniform blocks and puts the program in
// use. On false no block was uploaded and the program in use is still the former one, so the
// caller must not draw with it.
bool UseProgram9(const Device9State& state, const VertexInputs9& inputs) {
    Programs9& p = Programs();
    bool descriptorsRead = true;
    const ProgramKey9 key = MakeKey(state, inputs, &descriptorsRead);
    if (!descriptorsRead) {
        ReportProgramOnce("a Direct3D 9 shader object holds no descriptor");
        return false;
    }
    // Comparing with the last key avoids building a string and hashing it. The size test covers
    // the first draw, when LastKey is empty.
    if (p.LastKey.size() != sizeof key || std::memcmp(p.LastKey.data(), &key, sizeof key) != 0) {
        p.LastKey = key.Bytes();
        auto found = p.Programs.find(p.LastKey);
        if (found == p.Programs.end()) // a failed key stays failed
            found = p.Programs.emplace(p.LastKey, Link9(key)).first;
        p.LastProgram = found->second;
    }
    const GLuint program = p.LastProgram;
    if (program == 0) return false;

    // Done even when the program is the same as before: the key does not hold plain values, so a
    // new light colour or matrix shows up here alone.
    FixedBlock9 fixed;
    FillFixedBlock(state, fixed);
    Upload(p.Blocks[0], Fixed9Binding, &fixed, sizeof fixed);
    if (key.VertexDescriptor()) {
        // Scratch serves both stages in turn, which works because Upload is done with the bytes
        // before the next fill.
        ConstantBlock(state.VSConstantsF, state.VSConstantsI, state.VSConstantsB, p.Scratch);
        Upload(p.Blocks[1], Vertex9Binding, p.Scratch.data(), p.Scratch.size());
    }
    if (key.PixelDescriptor()) {
        ConstantBlock(state.PSConstantsF, state.PSConstantsI, state.PSConstantsB, p.Scratch);
        Upload(p.Blocks[2], Pixel9Binding, p.Scratch.data(), p.Scratch.size());
    }
    gl.UseProgram(program);
    return true;
}

int LinkedProgram9Count() {
    return Programs().Linked;
}

} // namespace Win32::D3D::Gl
