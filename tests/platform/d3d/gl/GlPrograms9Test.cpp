// The programs of Direct3D 9 draws on the GL executor, drawn with raw GL (a
// framebuffer, a vertex array at the semantic locations, textures on the stage
// units) and a device state filled by hand: the texture-stage operations
// against a CPU evaluation of the stage formulas, the alpha test at its
// reference's edges, fog at known depths, a directional and a point light
// against values worked out by hand, transformed positions and flat shading,
// texture-coordinate index and transform, the 2D shader path, and the cache.
#include "GlTestSupport.h"

#include "platform/d3d/D3D9Objects.h"
#include "platform/d3d/D3D9States.h"
#include "platform/d3d/gl/GlApi.h"
#include "platform/d3d/gl/GlContext.h"
#include "platform/d3d/gl/GlDraw11.h"
#include "platform/d3d/gl/GlPrograms.h"
#include "platform/d3d/gl/GlPrograms9.h"
#include "platform/d3d/gl/GlResources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Gl9ProgramsTest {

using namespace Win32;
using namespace Win32::D3D;
using namespace Win32::D3D::Gl;
namespace S = Win32::D3D::States9;

constexpr int Size = 16;

// One vertex of every kind the tests draw; which attributes a draw enables follows its inputs.
struct Vertex {
    float X, Y, Z, W;
    std::uint32_t Diffuse = 0xFFFFFFFF, Specular = 0;
    float NX = 0, NY = 0, NZ = -1;
    float U0 = 0, V0 = 0, U1 = 0, V1 = 0;
    float Weight = 0;
};

using Rgba = std::array<int, 4>;

std::uint32_t Argb(int r, int g, int b, int a) {
    return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(r) << 16 |
           static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b);
}

D3DMATRIX IdentityMatrix() {
    D3DMATRIX m{};
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
    return m;
}

class GlPrograms9Test : public D3DTest::RecordingDeviceTest {
protected:
    void SetUp() override {
        Win32::D3D::Testing::Reset();
        Win32::D3D::Testing::SelectExecutor(ExecutorKind::Gl);
        if (ActiveExecutor() == nullptr)
            GTEST_SKIP() << "no OpenGL 3.3 context with clip control: " << ContextFailure();
        SetMessageHook(&GlTest::FailOnGlError);
        gl.GenTextures(1, &target_);
        SelectUnit(UploadUnit);
        gl.BindTexture(GL_TEXTURE_2D, target_);
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, Size, Size, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        gl.GenFramebuffers(1, &framebuffer_);
        BindDrawFramebuffer(framebuffer_);
        BindReadFramebuffer(framebuffer_);
        gl.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target_, 0);
        gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
        const RasterMode& mode = Caps().Triangles;
        gl.ClipControl(mode.ClipOrigin, GL_ZERO_TO_ONE);
        const float sign[4] = {mode.YSign, 0, 0, 0};
        gl.GenBuffers(1, &raster_);
        gl.BindBuffer(GL_UNIFORM_BUFFER, raster_);
        gl.BufferData(GL_UNIFORM_BUFFER, sizeof sign, sign, GL_STATIC_DRAW);
        gl.BindBufferBase(GL_UNIFORM_BUFFER, RasterBinding, raster_);
        gl.Viewport(0, 0, Size, Size);
        gl.Disable(GL_BLEND);
        gl.Disable(GL_DEPTH_TEST);
        gl.Disable(GL_CULL_FACE);
        SetScissor(false);
        for (GLuint unit = 0; unit < 12; ++unit) gl.BindSampler(unit, 0); // the textures' own sampling
        gl.ProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
        gl.GenVertexArrays(1, &vertexArray_);
        gl.GenBuffers(1, &vertexBuffer_);
        S::SetInitialStates(state_.RenderStates, state_.SamplerStates, state_.StageStates);
        state_.Viewport = {0, 0, Size, Size, 0.0f, 1.0f};
        state_.RenderStates[S::Lighting] = 0;
        for (DWORD t : {S::TransformView, S::TransformProjection, S::TransformWorld})
            state_.Transforms[t] = IdentityMatrix();
    }
    void TearDown() override {
        if (ActiveExecutor() != nullptr && framebuffer_ != 0) {
            // The executor's draws find the context as they left it, or set it again.
            BindDrawFramebuffer(0);
            BindReadFramebuffer(0);
            gl.DeleteFramebuffers(1, &framebuffer_);
            gl.ProvokingVertex(GL_FIRST_VERTEX_CONVENTION); // as the context keeps it
            gl.DeleteTextures(1, &target_);
            for (GLuint& texture : textures_) gl.DeleteTextures(1, &texture);
            gl.DeleteBuffers(1, &raster_);
            gl.DeleteBuffers(1, &vertexBuffer_);
            gl.DeleteVertexArrays(1, &vertexArray_);
            ForgetDrawBindings();
        }
        for (IUnknown* object : objects_) object->Release();
        SetMessageHook(nullptr);
        RecordingDeviceTest::TearDown();
    }

    // A texture of width x height texels (0xAARRGGBB, top row first) on stage unit n, with point
    // sampling and clamping; the stage's texture in the state is a front object of the kind.
    void StageTexture(int n, int width, int height, const std::vector<std::uint32_t>& texels) {
        std::vector<std::uint8_t> rgba;
        for (std::uint32_t t : texels)
            for (int shift : {16, 8, 0, 24}) rgba.push_back(static_cast<std::uint8_t>(t >> shift));
        GLuint texture = 0;
        gl.GenTextures(1, &texture);
        textures_.push_back(texture);
        SelectUnit(static_cast<GLenum>(n));
        gl.BindTexture(GL_TEXTURE_2D, texture);
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        auto* object = new Texture9(nullptr, ObjectType::Texture9);
        objects_.push_back(object);
        state_.Textures[n] = object;
    }

    // A shader object of the stage holding a descriptor of api 9, bound in the state.
    template <class Shader>
    Shader* Descriptor(ShaderStage stage, ShaderFamily family, std::uint32_t variant) {
        ShaderDescriptor d;
        d.Api = 9;
        d.Stage = stage;
        d.Family = family;
        d.Variant = variant;
        std::vector<DWORD> tokens(ShaderDescriptorSize / sizeof(DWORD));
        WriteShaderDescriptor(d, reinterpret_cast<std::uint8_t*>(tokens.data()));
        auto* shader =
            new Shader(stage == ShaderStage::Vertex ? ObjectType::VertexShader9 : ObjectType::PixelShader9,
                       nullptr, tokens);
        objects_.push_back(shader);
        return shader;
    }
    void VertexDescriptor(ShaderFamily family, std::uint32_t variant) {
        state_.VertexShader = Descriptor<VertexShader9>(ShaderStage::Vertex, family, variant);
    }
    void PixelDescriptor(ShaderFamily family, std::uint32_t variant) {
        state_.PixelShader = Descriptor<PixelShader9>(ShaderStage::Pixel, family, variant);
    }

    // Clears the target to the sentinel colour and draws the triangles; false when no program.
    bool Draw(const std::vector<Vertex>& vertices, const VertexInputs9& inputs, GLenum mode = GL_TRIANGLES) {
        const float clear[4] = {0.0f, 0.0f, 1.0f, 1.0f};
        gl.ClearBufferfv(GL_COLOR, 0, clear);
        gl.BindVertexArray(vertexArray_);
        gl.BindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
        gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(Vertex)),
                      vertices.data(), GL_STREAM_DRAW);
        for (GLuint location = 0; location < 16; ++location) gl.DisableVertexAttribArray(location);
        auto attribute = [](const char* semantic, unsigned index, GLint size, GLenum type, bool normalise,
                            std::size_t offset) {
            const GLuint location = static_cast<GLuint>(SemanticLocation(semantic, index));
            gl.EnableVertexAttribArray(location);
            gl.VertexAttribPointer(location, size, type, normalise ? GL_TRUE : GL_FALSE, sizeof(Vertex),
                                   reinterpret_cast<const void*>(offset));
        };
        attribute("POSITION", 0, inputs.Transformed ? 4 : 3, GL_FLOAT, false, offsetof(Vertex, X));
        if (inputs.Diffuse) attribute("COLOR", 0, GL_BGRA, GL_UNSIGNED_BYTE, true, offsetof(Vertex, Diffuse));
        if (inputs.Specular)
            attribute("COLOR", 1, GL_BGRA, GL_UNSIGNED_BYTE, true, offsetof(Vertex, Specular));
        if (inputs.Normal) attribute("NORMAL", 0, 3, GL_FLOAT, false, offsetof(Vertex, NX));
        if (inputs.TexCoordSets > 0) attribute("TEXCOORD", 0, 2, GL_FLOAT, false, offsetof(Vertex, U0));
        if (inputs.TexCoordSets > 1) attribute("TEXCOORD", 1, 2, GL_FLOAT, false, offsetof(Vertex, U1));
        if (inputs.BlendWeights > 0)
            attribute("BLENDWEIGHT", 0, 1, GL_FLOAT, false, offsetof(Vertex, Weight));
        if (!UseProgram9(state_, inputs)) return false;
        gl.DrawArrays(mode, 0, static_cast<GLsizei>(vertices.size()));
        return true;
    }

    Rgba Pixel(int x, int y) {
        std::uint8_t rgba[4] = {};
        gl.ReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return {rgba[0], rgba[1], rgba[2], rgba[3]};
    }

    // A transformed quad covering the whole target (the -0.5 convention), with colours and two
    // coordinate sets.
    static std::vector<Vertex> ScreenQuad(std::uint32_t diffuse, std::uint32_t specular = 0) {
        const float a = -0.5f, b = Size - 0.5f;
        Vertex v[4] = {{a, a, 0, 1, diffuse, specular},
                       {b, a, 0, 1, diffuse, specular},
                       {a, b, 0, 1, diffuse, specular},
                       {b, b, 0, 1, diffuse, specular}};
        const float uv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        for (int i = 0; i < 4; ++i) {
            v[i].U0 = v[i].U1 = uv[i][0];
            v[i].V0 = v[i].V1 = uv[i][1];
        }
        return {v[0], v[1], v[2], v[1], v[3], v[2]};
    }
    static VertexInputs9 ScreenInputs(std::uint8_t sets = 1) {
        VertexInputs9 in;
        in.Transformed = true;
        in.Diffuse = in.Specular = true;
        in.TexCoordSets = sets;
        in.TexCoordSize[0] = in.TexCoordSize[1] = 2;
        return in;
    }
    // An untransformed quad at z over x and y -1..1 (the whole target under identity transforms),
    // with normals toward the viewer.
    static std::vector<Vertex> WorldQuad(float z, std::uint32_t diffuse = 0xFFFFFFFF) {
        Vertex v[4] = {
            {-1, 1, z, 1, diffuse}, {1, 1, z, 1, diffuse}, {-1, -1, z, 1, diffuse}, {1, -1, z, 1, diffuse}};
        return {v[0], v[1], v[2], v[1], v[3], v[2]};
    }

    void Stage(int n, DWORD colourOp, DWORD arg1, DWORD arg2, DWORD alphaOp, DWORD alphaArg1,
               DWORD alphaArg2) {
        DWORD* s = state_.StageStates[n];
        s[S::ColorOp] = colourOp;
        s[S::ColorArg1] = arg1;
        s[S::ColorArg2] = arg2;
        s[S::AlphaOp] = alphaOp;
        s[S::AlphaArg1] = alphaArg1;
        s[S::AlphaArg2] = alphaArg2;
    }

    Device9State state_;
    GLuint target_ = 0, framebuffer_ = 0, raster_ = 0, vertexArray_ = 0, vertexBuffer_ = 0;
    std::vector<GLuint> textures_;
    std::vector<IUnknown*> objects_;
};

void ExpectNear(const Rgba& have, const Rgba& want, int tolerance, const std::string& what) {
    for (int c = 0; c < 4; ++c)
        EXPECT_LE(std::abs(have[c] - want[c]), tolerance)
            << what << ": channel " << c << " is " << have[c] << ", expected " << want[c];
}

// ---- The CPU model of the texture stages (from the operation formulas, scalar) ----

struct Colour4 {
    double V[4];
};

Colour4 FromArgb(std::uint32_t c) {
    return {{((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0, (c >> 24) / 255.0}};
}

struct StageInputs {
    Colour4 Diffuse, Specular, Texture, Factor, Current, Temp, Constant;
};

Colour4 Argument(const StageInputs& in, DWORD arg) {
    const Colour4* sources[7] = {&in.Diffuse,  &in.Current, &in.Texture, &in.Factor,
                                 &in.Specular, &in.Temp,    &in.Constant};
    Colour4 v = (arg & 0xF) < 7 ? *sources[arg & 0xF] : Colour4{};
    if (arg & 0x20) v = {{v.V[3], v.V[3], v.V[3], v.V[3]}};
    if (arg & 0x10)
        for (double& x : v.V) x = 1.0 - x;
    return v;
}

// One channel of an operation; a0, a1, a2 are the arguments' values of the channel, alpha1 the first
// argument's alpha.
double Operation(DWORD op, double a0, double a1, double a2, double alpha1, const StageInputs& in) {
    switch (op) {
    case S::OpSelectArg1:
        return a1;
    case S::OpSelectArg2:
        return a2;
    case S::OpModulate:
        return a1 * a2;
    case S::OpModulate2x:
        return 2 * a1 * a2;
    case S::OpModulate4x:
        return 4 * a1 * a2;
    case S::OpAdd:
        return a1 + a2;
    case S::OpAddSigned:
        return a1 + a2 - 0.5;
    case S::OpAddSigned2x:
        return 2 * (a1 + a2 - 0.5);
    case S::OpSubtract:
        return a1 - a2;
    case S::OpAddSmooth:
        return a1 + a2 - a1 * a2;
    case S::OpBlendDiffuseAlpha:
        return a1 * in.Diffuse.V[3] + a2 * (1 - in.Diffuse.V[3]);
    case S::OpBlendTextureAlpha:
        return a1 * in.Texture.V[3] + a2 * (1 - in.Texture.V[3]);
    case S::OpBlendFactorAlpha:
        return a1 * in.Factor.V[3] + a2 * (1 - in.Factor.V[3]);
    case S::OpBlendTextureAlphaPm:
        return a1 + a2 * (1 - in.Texture.V[3]);
    case S::OpBlendCurrentAlpha:
        return a1 * in.Current.V[3] + a2 * (1 - in.Current.V[3]);
    case S::OpModulateAlphaAddColor:
        return a1 + alpha1 * a2;
    case S::OpModulateColorAddAlpha:
        return a1 * a2 + alpha1;
    case S::OpModulateInvAlphaAddColor:
        return a1 + (1 - alpha1) * a2;
    case S::OpModulateInvColorAddAlpha:
        return (1 - a1) * a2 + alpha1;
    case S::OpMultiplyAdd:
        return a0 + a1 * a2;
    case S::OpLerp:
        return a0 * a1 + (1 - a0) * a2;
    default:
        return 0;
    }
}

struct StageCase {
    const char* Name;
    DWORD ColourOp, ColourArg0, ColourArg1, ColourArg2;
    DWORD AlphaOp, AlphaArg0, AlphaArg1, AlphaArg2;
};

// Evaluates one stage on the inputs (the current value is the diffuse colour at stage 0).
Colour4 EvaluateStage(const StageCase& c, const StageInputs& in) {
    Colour4 out{};
    const Colour4 c0 = Argument(in, c.ColourArg0), c1 = Argument(in, c.ColourArg1),
                  c2 = Argument(in, c.ColourArg2);
    const Colour4 a0 = Argument(in, c.AlphaArg0), a1 = Argument(in, c.AlphaArg1),
                  a2 = Argument(in, c.AlphaArg2);
    if (c.ColourOp == S::OpDotProduct3) {
        double dot = 0;
        for (int i = 0; i < 3; ++i) dot += (c1.V[i] - 0.5) * (c2.V[i] - 0.5);
        const double d = std::clamp(4 * dot, 0.0, 1.0);
        return {{d, d, d, d}};
    }
    for (int i = 0; i < 3; ++i)
        out.V[i] = std::clamp(Operation(c.ColourOp, c0.V[i], c1.V[i], c2.V[i], c1.V[3], in), 0.0, 1.0);
    out.V[3] = std::clamp(Operation(c.AlphaOp, a0.V[3], a1.V[3], a2.V[3], a1.V[3], in), 0.0, 1.0);
    return out;
}

Rgba Bytes(const Colour4& c) {
    Rgba out;
    for (int i = 0; i < 4; ++i) out[i] = static_cast<int>(std::floor(c.V[i] * 255.0 + 0.5));
    return out;
}

TEST_F(GlPrograms9Test, StageOperationsMatchTheirFormulas) {
    constexpr DWORD D = S::ArgDiffuse, C = S::ArgCurrent, T = S::ArgTexture, F = S::ArgTFactor,
                    Sp = S::ArgSpecular, Inv = S::ArgComplement, Rep = S::ArgAlphaReplicate;
    const std::uint32_t diffuse = Argb(200, 100, 50, 160), texel = Argb(60, 180, 240, 90),
                        factor = Argb(30, 70, 130, 200), specular = Argb(40, 20, 10, 230);
    const StageCase cases[] = {
        {"select 1", S::OpSelectArg1, 0, T, D, S::OpSelectArg1, 0, T, D},
        {"select 2", S::OpSelectArg2, 0, T, D, S::OpSelectArg2, 0, T, D},
        {"modulate", S::OpModulate, 0, T, D, S::OpModulate, 0, T, D},
        {"modulate 2x", S::OpModulate2x, 0, T, D, S::OpModulate2x, 0, T, D},
        {"modulate 4x", S::OpModulate4x, 0, T, D, S::OpModulate4x, 0, T, F},
        {"add", S::OpAdd, 0, T, D, S::OpAdd, 0, T, D},
        {"add signed", S::OpAddSigned, 0, T, D, S::OpAddSigned, 0, T, D},
        {"add signed 2x", S::OpAddSigned2x, 0, T, D, S::OpAddSigned2x, 0, T, D},
        {"subtract", S::OpSubtract, 0, D, T, S::OpSubtract, 0, D, T},
        {"add smooth", S::OpAddSmooth, 0, T, D, S::OpAddSmooth, 0, T, D},
        {"blend diffuse alpha", S::OpBlendDiffuseAlpha, 0, T, F, S::OpBlendDiffuseAlpha, 0, T, F},
        {"blend texture alpha", S::OpBlendTextureAlpha, 0, D, F, S::OpBlendTextureAlpha, 0, D, F},
        {"blend factor alpha", S::OpBlendFactorAlpha, 0, C, T, S::OpBlendFactorAlpha, 0, C, T},
        {"blend texture alpha premultiplied", S::OpBlendTextureAlphaPm, 0, F, D, S::OpSelectArg1, 0, D, D},
        {"blend current alpha", S::OpBlendCurrentAlpha, 0, T, F, S::OpBlendCurrentAlpha, 0, T, F},
        {"modulate alpha add colour", S::OpModulateAlphaAddColor, 0, T, F, S::OpSelectArg1, 0, T, D},
        {"modulate colour add alpha", S::OpModulateColorAddAlpha, 0, D, T, S::OpSelectArg2, 0, T, D},
        {"modulate inverse alpha add colour", S::OpModulateInvAlphaAddColor, 0, T, D, S::OpSelectArg1, 0, F,
         D},
        {"modulate inverse colour add alpha", S::OpModulateInvColorAddAlpha, 0, T, D, S::OpModulate, 0, T, F},
        {"dot product", S::OpDotProduct3, 0, T, D, S::OpSelectArg1, 0, T, D},
        {"multiply add", S::OpMultiplyAdd, F, T, D, S::OpMultiplyAdd, Sp, T, D},
        {"lerp", S::OpLerp, F, T, D, S::OpLerp, D, T, F},
        {"complement", S::OpModulate, 0, T | Inv, D, S::OpSelectArg1, 0, D | Inv, D},
        {"alpha replicate", S::OpModulate, 0, T | Rep, D, S::OpSelectArg1, 0, T, D},
        {"complement of the replicated alpha", S::OpModulate, 0, D | Rep | Inv, T, S::OpAdd, 0, T | Inv, D},
        {"specular and factor", S::OpAdd, 0, Sp, F, S::OpModulate, 0, Sp, F},
        {"stage constant", S::OpModulate, 0, S::ArgConstant, D, S::OpSubtract, 0, S::ArgConstant, T},
    };
    StageTexture(0, 1, 1, {texel});
    state_.RenderStates[S::TextureFactor] = factor;
    state_.RenderStates[S::SpecularEnable] = 0;
    const std::uint32_t constant = Argb(250, 5, 128, 222);
    state_.StageStates[0][S::StageConstant] = constant;
    StageInputs in{FromArgb(diffuse), FromArgb(specular), FromArgb(texel),
                   FromArgb(factor),  FromArgb(diffuse),  {},
                   FromArgb(constant)};
    for (const StageCase& c : cases) {
        DWORD* s = state_.StageStates[0];
        s[S::ColorOp] = c.ColourOp;
        s[S::ColorArg0] = c.ColourArg0;
        s[S::ColorArg1] = c.ColourArg1;
        s[S::ColorArg2] = c.ColourArg2;
        s[S::AlphaOp] = c.AlphaOp;
        s[S::AlphaArg0] = c.AlphaArg0;
        s[S::AlphaArg1] = c.AlphaArg1;
        s[S::AlphaArg2] = c.AlphaArg2;
        ASSERT_TRUE(Draw(ScreenQuad(diffuse, specular), ScreenInputs())) << c.Name;
        ExpectNear(Pixel(5, 7), Bytes(EvaluateStage(c, in)), 1, c.Name);
    }
}

TEST_F(GlPrograms9Test, StagesChainThroughCurrentAndTemp) {
    constexpr DWORD D = S::ArgDiffuse, C = S::ArgCurrent, T = S::ArgTexture, F = S::ArgTFactor,
                    Tmp = S::ArgTemp;
    const std::uint32_t diffuse = Argb(200, 100, 50, 160), texel = Argb(60, 180, 240, 90),
                        factor = Argb(30, 70, 130, 200);
    StageTexture(0, 1, 1, {texel});
    state_.RenderStates[S::TextureFactor] = factor;
    state_.RenderStates[S::SpecularEnable] = 0;
    // Stage 0 into the temporary register, stage 1 from the current value (still the diffuse colour),
    // stage 2 combines both.
    const StageCase first{"0", S::OpModulate, 0, T, D, S::OpModulate, 0, T, D};
    const StageCase second{"1", S::OpAdd, 0, C, F, S::OpSelectArg1, 0, F, D};
    const StageCase third{"2", S::OpSubtract, 0, C, Tmp, S::OpModulate, 0, C, Tmp};
    Stage(0, first.ColourOp, T, D, first.AlphaOp, T, D);
    state_.StageStates[0][S::ResultArg] = S::ArgTemp;
    Stage(1, second.ColourOp, C, F, second.AlphaOp, F, D);
    Stage(2, third.ColourOp, C, Tmp, third.AlphaOp, C, Tmp);
    StageInputs in{FromArgb(diffuse), {}, FromArgb(texel), FromArgb(factor), FromArgb(diffuse), {}, {}};
    in.Temp = EvaluateStage(first, in);
    in.Current = EvaluateStage(second, in);
    const Colour4 want = EvaluateStage(third, in);
    ASSERT_TRUE(Draw(ScreenQuad(diffuse), ScreenInputs()));
    ExpectNear(Pixel(8, 8), Bytes(want), 1, "three stages");

    // A disabled stage ends the chain: stage 1 alone after it changes nothing.
    state_.StageStates[1][S::ColorOp] = S::OpDisable;
    state_.StageStates[0][S::ResultArg] = S::ArgCurrent;
    ASSERT_TRUE(Draw(ScreenQuad(diffuse), ScreenInputs()));
    in.Current = FromArgb(diffuse);
    ExpectNear(Pixel(8, 8), Bytes(EvaluateStage(first, in)), 1, "stage 0 alone");
}

// A cell of the back end's stage programs: stages with their coordinate sets and textures.
struct CellStage {
    StageCase Ops;
    int CoordSet;
    bool Textured;
    std::uint32_t Texel;
};

TEST_F(GlPrograms9Test, BackEndStageProgramsMatchTheirFormulas) {
    constexpr DWORD D = S::ArgDiffuse, C = S::ArgCurrent, T = S::ArgTexture, F = S::ArgTFactor,
                    Sp = S::ArgSpecular;
    const std::uint32_t diffuse = Argb(210, 120, 40, 170), specular = 0xFFFFFFFF,
                        factor = Argb(255, 255, 255, 90);
    const std::uint32_t graph = Argb(150, 150, 150, 120), image = Argb(70, 140, 220, 200);
    struct Cell {
        const char* Name;
        std::vector<CellStage> Stages;
    };
    const Cell cells[] = {
        // Border wipe, kind 0, alpha blended: the blend graph's alpha plus the factor, through the
        // specular alpha, times the image's alpha.
        {"border wipe",
         {{{"s0", S::OpSelectArg2, 0, 0, D, S::OpAdd, 0, T, F}, 0, true, graph},
          {{"s1", S::OpSelectArg1, 0, C, 0, S::OpModulate, 0, Sp, C}, 1, false, 0},
          {{"s2", S::OpSelectArg1, 0, T, 0, S::OpModulate, 0, T, C}, 1, true, image}}},
        // Border wipe with the alpha subtracted.
        {"border wipe, subtracting",
         {{{"s0", S::OpSelectArg2, 0, 0, D, S::OpSubtract, 0, T, F}, 0, true, graph},
          {{"s1", S::OpModulate, 0, T, D, S::OpModulate4x, 0, C, D}, 1, true, image}}},
        // Cross-fade, kind 3: image minus graph, times the factor, plus the image, four times the
        // diffuse colour.
        {"cross-fade, kind 3",
         {{{"s0", S::OpSelectArg1, 0, T, 0, S::OpSelectArg1, 0, T, 0}, 1, true, image},
          {{"s1", S::OpSubtract, 0, C, T, S::OpSubtract, 0, C, T}, 0, true, graph},
          {{"s2", S::OpModulate, 0, C, F, S::OpModulate, 0, C, F}, 0, false, 0},
          {{"s3", S::OpAdd, 0, C, T, S::OpAdd, 0, C, T}, 0, true, graph},
          {{"s4", S::OpModulate4x, 0, C, D, S::OpModulate, 0, C, D}, 0, false, 0}}},
    };
    state_.RenderStates[S::TextureFactor] = factor;
    for (const Cell& cell : cells) {
        for (int n = 0; n < 8; ++n) {
            state_.StageStates[n][S::ColorOp] = state_.StageStates[n][S::AlphaOp] = S::OpDisable;
            state_.Textures[n] = nullptr;
        }
        StageInputs in{
            FromArgb(diffuse), FromArgb(specular), {}, FromArgb(factor), FromArgb(diffuse), {}, {}};
        for (std::size_t n = 0; n < cell.Stages.size(); ++n) {
            const CellStage& stage = cell.Stages[n];
            const StageCase& c = stage.Ops;
            Stage(static_cast<int>(n), c.ColourOp, c.ColourArg1, c.ColourArg2, c.AlphaOp, c.AlphaArg1,
                  c.AlphaArg2);
            state_.StageStates[n][S::TexCoordIndex] = static_cast<DWORD>(stage.CoordSet);
            if (stage.Textured) StageTexture(static_cast<int>(n), 1, 1, {stage.Texel});
            in.Texture = stage.Textured ? FromArgb(stage.Texel) : Colour4{{1, 1, 1, 1}};
            in.Current = EvaluateStage(c, in);
        }
        ASSERT_TRUE(Draw(ScreenQuad(diffuse, specular), ScreenInputs(2))) << cell.Name;
        ExpectNear(Pixel(6, 9), Bytes(in.Current), 1, cell.Name);
    }
}

TEST_F(GlPrograms9Test, AlphaTestComparesTheAlphaByteWithTheReference) {
    state_.RenderStates[S::AlphaTestEnable] = 1;
    state_.RenderStates[S::AlphaRef] = 128;
    Stage(0, S::OpSelectArg1, S::ArgDiffuse, S::ArgDiffuse, S::OpSelectArg1, S::ArgDiffuse, S::ArgDiffuse);
    for (DWORD func = S::CmpNever; func <= S::CmpAlways; ++func) {
        state_.RenderStates[S::AlphaFunc] = func;
        for (int alpha : {127, 128, 129}) {
            const bool pass = func == S::CmpLess           ? alpha < 128
                              : func == S::CmpEqual        ? alpha == 128
                              : func == S::CmpLessEqual    ? alpha <= 128
                              : func == S::CmpGreater      ? alpha > 128
                              : func == S::CmpNotEqual     ? alpha != 128
                              : func == S::CmpGreaterEqual ? alpha >= 128
                                                           : func == S::CmpAlways;
            ASSERT_TRUE(Draw(ScreenQuad(Argb(255, 0, 0, alpha)), ScreenInputs(0)));
            EXPECT_EQ(Pixel(3, 3)[0], pass ? 255 : 0) << "function " << func << ", alpha " << alpha;
        }
    }
    // The reference is a byte of the state.
    state_.RenderStates[S::AlphaFunc] = S::CmpGreaterEqual;
    state_.RenderStates[S::AlphaRef] = 0x100 + 200;
    ASSERT_TRUE(Draw(ScreenQuad(Argb(255, 0, 0, 199)), ScreenInputs(0)));
    EXPECT_EQ(Pixel(3, 3)[0], 0);
}

TEST_F(GlPrograms9Test, FogModesAtKnownDepths) {
    Stage(0, S::OpSelectArg1, S::ArgDiffuse, S::ArgDiffuse, S::OpSelectArg1, S::ArgDiffuse, S::ArgDiffuse);
    state_.RenderStates[S::FogEnable] = 1;
    state_.RenderStates[S::FogColor] = Argb(0, 255, 0, 0);
    state_.RenderStates[S::FogStart] = S::FloatBits(0.2f);
    state_.RenderStates[S::FogEnd] = S::FloatBits(0.6f);
    state_.RenderStates[S::FogDensity] = S::FloatBits(2.0f);
    VertexInputs9 in;
    in.Diffuse = true;
    struct Case {
        const char* Name;
        DWORD Table, Vertex;
        float Depth;
        double Factor; // worked out by hand
    };
    const Case cases[] = {
        {"vertex linear", S::FogNone, S::FogLinear, 0.5f, (0.6 - 0.5) / (0.6 - 0.2)},
        {"vertex exp", S::FogNone, S::FogExp, 0.5f, std::exp(-1.0)},
        {"vertex exp2", S::FogNone, S::FogExp2, 0.25f, std::exp(-0.25)},
        {"table linear", S::FogLinear, S::FogNone, 0.3f, (0.6 - 0.3) / (0.6 - 0.2)},
        {"table exp", S::FogExp, S::FogNone, 0.5f, std::exp(-1.0)},
        {"linear before the start", S::FogNone, S::FogLinear, 0.1f, 1.0},
        {"linear past the end", S::FogLinear, S::FogNone, 0.9f, 0.0},
        // By distance: every corner lies sqrt(1 + 1 + 0.5^2) = 1.5 from the viewer.
        {"vertex linear by range", S::FogNone, S::FogLinear | 0x100, 0.5f, (2.0 - 1.5) / (2.0 - 0.0)},
    };
    for (const Case& c : cases) {
        state_.RenderStates[S::FogTableMode] = c.Table;
        state_.RenderStates[S::FogVertexMode] = c.Vertex & 0xFF;
        state_.RenderStates[S::RangeFogEnable] = c.Vertex >> 8;
        const bool range = c.Vertex >> 8 != 0;
        state_.RenderStates[S::FogStart] = S::FloatBits(range ? 0.0f : 0.2f);
        state_.RenderStates[S::FogEnd] = S::FloatBits(range ? 2.0f : 0.6f);
        ASSERT_TRUE(Draw(WorldQuad(c.Depth, Argb(255, 0, 100, 255)), in)) << c.Name;
        const double f = c.Factor;
        ExpectNear(Pixel(8, 8),
                   {static_cast<int>(std::lround(255 * f)), static_cast<int>(std::lround(255 * (1 - f))),
                    static_cast<int>(std::lround(100 * f)), 255},
                   1, c.Name);
    }
    // Neither mode: the factor is the specular alpha of the vertex.
    state_.RenderStates[S::FogTableMode] = state_.RenderStates[S::FogVertexMode] = S::FogNone;
    ASSERT_TRUE(Draw(ScreenQuad(Argb(255, 0, 100, 255), Argb(0, 0, 0, 64)), ScreenInputs(0)));
    const double f = 64.0 / 255.0;
    ExpectNear(Pixel(8, 8),
               {static_cast<int>(std::lround(255 * f)), static_cast<int>(std::lround(255 * (1 - f))),
                static_cast<int>(std::lround(100 * f)), 255},
               1, "specular alpha");
}

TEST_F(GlPrograms9Test, LightsOnAKnownNormal) {
    Stage(0, S::OpSelectArg1, S::ArgDiffuse, S::ArgDiffuse, S::OpSelectArg1, S::ArgDiffuse, S::ArgDiffuse);
    state_.RenderStates[S::Lighting] = 1;
    state_.RenderStates[S::SpecularEnable] = 0;
    state_.RenderStates[S::Ambient] = Argb(64, 64, 64, 0);
    state_.Material.Diffuse = {1.0f, 0.5f, 0.25f, 0.75f};
    state_.Material.Ambient = {0.2f, 0.2f, 0.2f, 1.0f};
    VertexInputs9 in;
    in.Normal = true;
    // A directional light shining down and away from the viewer: N.L = 0.8 on a normal toward the
    // viewer; its ambient 0.1 adds to the global 64/255.
    D3DLIGHT9 directional{};
    directional.Type = S::LightDirectional;
    directional.Diffuse = {0.5f, 1.0f, 1.0f, 1.0f};
    directional.Ambient = {0.1f, 0.1f, 0.1f, 0.0f};
    directional.Direction = {0.0f, -0.6f, 0.8f};
    state_.Lights[0] = directional;
    state_.LightEnabled[0] = TRUE;
    ASSERT_TRUE(Draw(WorldQuad(0.5f), in));
    const double ambient = 0.2 * (64.0 / 255.0 + 0.1);
    ExpectNear(Pixel(8, 8),
               {static_cast<int>(std::lround(255 * (0.4 + ambient))),
                static_cast<int>(std::lround(255 * (0.4 + ambient))),
                static_cast<int>(std::lround(255 * (0.2 + ambient))), 191},
               1, "directional");

    // A point light two units in front of a quad whose corners lie sqrt(6) from it: N.L = 2/sqrt(6)
    // and the attenuation 1 / (0.5 sqrt(6)) at every corner, 2/3 together.
    state_.LightEnabled[0] = FALSE;
    state_.RenderStates[S::Ambient] = 0;
    D3DLIGHT9 point{};
    point.Type = S::LightPoint;
    point.Diffuse = {0.9f, 0.9f, 0.9f, 1.0f};
    point.Position = {0.0f, 0.0f, -2.0f};
    point.Range = 10.0f;
    point.Attenuation1 = 0.5f;
    state_.Lights[3] = point;
    state_.LightEnabled[3] = TRUE;
    ASSERT_TRUE(Draw(WorldQuad(0.0f), in));
    ExpectNear(Pixel(8, 8), {153, 77, 38, 191}, 1, "point");

    // As a spot light pointing at the quad's centre, inner cone 60 and outer 90 degrees: every corner
    // lies 35.26 degrees off its axis, between the cones, which scales it by
    // (cos 35.26 - cos 45) / (cos 30 - cos 45) = 0.6885.
    state_.Lights[3].Type = S::LightSpot;
    state_.Lights[3].Direction = {0.0f, 0.0f, 1.0f};
    state_.Lights[3].Theta = static_cast<float>(M_PI / 3);
    state_.Lights[3].Phi = static_cast<float>(M_PI / 2);
    state_.Lights[3].Falloff = 1.0f;
    ASSERT_TRUE(Draw(WorldQuad(0.0f), in));
    const double spot = (2 / std::sqrt(6.0) - std::sqrt(0.5)) / (std::sqrt(0.75) - std::sqrt(0.5)) * 2 / 3;
    ExpectNear(Pixel(8, 8),
               {static_cast<int>(std::lround(255 * 0.9 * spot)),
                static_cast<int>(std::lround(255 * 0.45 * spot)),
                static_cast<int>(std::lround(255 * 0.225 * spot)), 191},
               1, "spot");
    // Outside the outer cone nothing.
    state_.Lights[3].Phi = static_cast<float>(M_PI / 3);
    state_.Lights[3].Theta = static_cast<float>(M_PI / 4);
    ASSERT_TRUE(Draw(WorldQuad(0.0f), in));
    ExpectNear(Pixel(8, 8), {0, 0, 0, 191}, 0, "outside the spot's cone");
    state_.Lights[3] = point;

    // Out of its range the light adds nothing.
    state_.Lights[3].Range = 2.0f;
    ASSERT_TRUE(Draw(WorldQuad(0.0f), in));
    ExpectNear(Pixel(8, 8), {0, 0, 0, 191}, 0, "point out of range");

    // The diffuse colour from the vertex (the default material source) with the light straight on,
    // and a specular highlight: with a local viewer every corner sees N.H = cos 45 degrees.
    state_.Lights[3].Range = 10.0f;
    state_.LightEnabled[3] = FALSE;
    directional.Direction = {0.0f, 0.0f, 1.0f};
    directional.Ambient = {0.0f, 0.0f, 0.0f, 0.0f};
    directional.Specular = {1.0f, 1.0f, 1.0f, 1.0f};
    state_.Lights[0] = directional;
    state_.LightEnabled[0] = TRUE;
    state_.Material.Specular = {0.5f, 0.5f, 0.5f, 1.0f};
    state_.Material.Power = 2.0f;
    state_.RenderStates[S::SpecularEnable] = 1;
    in.Diffuse = true;
    ASSERT_TRUE(Draw(WorldQuad(0.0f, Argb(100, 200, 40, 255)), in));
    // diffuse (100, 200, 40) x (0.5, 1, 1), then the specular 0.5 x 0.5 added (saturating).
    ExpectNear(Pixel(8, 8), {50 + 64, 255, 40 + 64, 255}, 1, "vertex colour and specular");
}

TEST_F(GlPrograms9Test, TransformedQuadCoversItsPixelsAndFlatShadingTakesTheFirstVertex) {
    Stage(0, S::OpSelectArg1, S::ArgDiffuse, S::ArgDiffuse, S::OpSelectArg1, S::ArgDiffuse, S::ArgDiffuse);
    // A quad over pixels 2..5 x 3..6 with the -0.5 convention: its first triangle (a, b, c) starts at
    // a red vertex, its second (b, d, c) at a green one; they meet on the diagonal x + y = 8.
    const std::uint32_t red = Argb(255, 0, 0, 255), green = Argb(0, 255, 0, 255);
    const Vertex a{1.5f, 2.5f, 0, 1, red}, b{5.5f, 2.5f, 0, 1, green}, c{1.5f, 6.5f, 0, 1, green},
        d{5.5f, 6.5f, 0, 1, red};
    state_.RenderStates[S::ShadeMode] = S::ShadeFlat;
    const VertexInputs9 in = ScreenInputs(0);
    ASSERT_TRUE(Draw({a, b, c, b, d, c}, in));
    for (int y = 0; y < Size; ++y)
        for (int x = 0; x < Size; ++x) {
            const bool inside = x >= 2 && x <= 5 && y >= 3 && y <= 6;
            if (inside && x + y == 8) continue;
            const Rgba want = !inside     ? Rgba{0, 0, 255, 255}
                              : x + y < 8 ? Rgba{255, 0, 0, 255}
                                          : Rgba{0, 255, 0, 255};
            ASSERT_EQ(Pixel(x, y), want) << x << ", " << y;
        }
    // Gouraud shading blends them.
    state_.RenderStates[S::ShadeMode] = S::ShadeGouraud;
    ASSERT_TRUE(Draw({a, b, c, b, d, c}, in));
    const Rgba mixed = Pixel(3, 4);
    EXPECT_GT(mixed[0], 0);
    EXPECT_GT(mixed[1], 0);
}

TEST_F(GlPrograms9Test, TextureCoordinateIndexAndTransform) {
    // A 4x1 texture; the quad's second coordinate set holds 0.125 (the first texel) everywhere.
    StageTexture(0, 4, 1,
                 {Argb(255, 0, 0, 255), Argb(0, 255, 0, 255), Argb(0, 0, 255, 255), Argb(255, 255, 0, 255)});
    Stage(0, S::OpSelectArg1, S::ArgTexture, S::ArgDiffuse, S::OpSelectArg1, S::ArgTexture, S::ArgDiffuse);
    std::vector<Vertex> quad = ScreenQuad(0xFFFFFFFF);
    for (Vertex& v : quad) {
        v.U1 = 0.125f;
        v.V1 = 0.5f;
    }
    state_.StageStates[0][S::TexCoordIndex] = 1;
    ASSERT_TRUE(Draw(quad, ScreenInputs(2)));
    EXPECT_EQ(Pixel(9, 9), (Rgba{255, 0, 0, 255}));
    // A two-component transform: the third row translates a 2D set (u + 0.5).
    D3DMATRIX m = IdentityMatrix();
    m.m[2][0] = 0.5f;
    state_.Transforms[S::TransformTexture0] = m;
    state_.StageStates[0][S::TextureTransformFlags] = 2;
    ASSERT_TRUE(Draw(quad, ScreenInputs(2)));
    EXPECT_EQ(Pixel(9, 9), (Rgba{0, 0, 255, 255}));
    // Projected: (u, v, 1) / 2 after the matrix scales the third component by 2.
    m = IdentityMatrix();
    m.m[2][2] = 2.0f;
    m.m[2][0] = 1.0f;
    state_.Transforms[S::TransformTexture0] = m;
    state_.StageStates[0][S::TextureTransformFlags] = 3 | S::TtffProjected;
    ASSERT_TRUE(Draw(quad, ScreenInputs(2)));
    // ((0.125 + 1) / 2) = 0.5625: the third texel.
    EXPECT_EQ(Pixel(9, 9), (Rgba{0, 0, 255, 255}));
}

TEST_F(GlPrograms9Test, CameraSpaceCoordinatesAndVertexBlending) {
    // A 4x1 texture addressed by the camera-space x, scaled to 0..1 by the texture matrix.
    StageTexture(0, 4, 1,
                 {Argb(255, 0, 0, 255), Argb(0, 255, 0, 255), Argb(0, 0, 255, 255), Argb(255, 255, 0, 255)});
    Stage(0, S::OpSelectArg1, S::ArgTexture, S::ArgDiffuse, S::OpSelectArg1, S::ArgTexture, S::ArgDiffuse);
    state_.StageStates[0][S::TexCoordIndex] = S::TciCameraSpacePosition;
    state_.StageStates[0][S::TextureTransformFlags] = 2;
    D3DMATRIX m = IdentityMatrix();
    m.m[0][0] = 0.5f;
    m.m[3][0] = 0.5f;
    state_.Transforms[S::TransformTexture0] = m;
    VertexInputs9 in;
    ASSERT_TRUE(Draw(WorldQuad(0.5f), in));
    const Rgba texels[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};
    for (int x : {1, 5, 10, 14}) EXPECT_EQ(Pixel(x, 8), texels[x / 4]) << x;
    // The camera-space normal (0, 0, -1) through u = 0.5 - 0.25 z: the last texel everywhere.
    state_.StageStates[0][S::TexCoordIndex] = S::TciCameraSpaceNormal;
    m = IdentityMatrix();
    m.m[2][0] = -0.25f;
    m.m[3][0] = 0.5f;
    state_.Transforms[S::TransformTexture0] = m;
    in.Normal = true;
    ASSERT_TRUE(Draw(WorldQuad(0.5f), in));
    for (int x : {1, 14}) EXPECT_EQ(Pixel(x, 8), texels[3]) << x;
    in.Normal = false;

    // Two world matrices, the second one unit to the right, blended half and half: the left half
    // of the target moves a quarter of the target to the right.
    Stage(0, S::OpSelectArg1, S::ArgDiffuse, S::ArgDiffuse, S::OpSelectArg1, S::ArgDiffuse, S::ArgDiffuse);
    D3DMATRIX shifted = IdentityMatrix();
    shifted.m[3][0] = 1.0f;
    state_.Transforms[S::TransformWorld + 1] = shifted;
    state_.RenderStates[S::VertexBlend] = S::Vbf1Weights;
    in.BlendWeights = 1;
    std::vector<Vertex> half = WorldQuad(0.5f, Argb(255, 0, 0, 255));
    for (Vertex& v : half) {
        v.X = v.X < 0 ? -1.0f : 0.0f;
        v.Weight = 0.5f;
    }
    in.Diffuse = true;
    ASSERT_TRUE(Draw(half, in));
    for (int x = 0; x < Size; ++x) EXPECT_EQ(Pixel(x, 8)[0], x >= 4 && x < 12 ? 255 : 0) << x;
}

TEST_F(GlPrograms9Test, VertexShaderPathShiftsHalfAPixel) {
    // The 2D vertex shader with the projection from pixels in vertex registers 2..5 (columns), and the
    // untextured kind 0: a quad over pixels 2..5 x 3..6 with the -0.5 convention.
    const float projection[4][4] = {
        {2.0f / Size, 0, 0, -1}, {0, -2.0f / Size, 0, 1}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    std::memcpy(state_.VSConstantsF[2], projection, sizeof projection);
    VertexDescriptor(ShaderFamily::Base2DVS, 0);
    PixelDescriptor(ShaderFamily::NoTexturePS, 0);
    const std::uint32_t colour = Argb(20, 40, 60, 255);
    const Vertex a{1.5f, 2.5f, 0, 1, colour}, b{5.5f, 2.5f, 0, 1, colour}, c{1.5f, 6.5f, 0, 1, colour},
        d{5.5f, 6.5f, 0, 1, colour};
    ASSERT_TRUE(Draw({a, b, c, b, d, c}, ScreenInputs(0)));
    for (int y = 0; y < Size; ++y)
        for (int x = 0; x < Size; ++x) {
            const bool inside = x >= 2 && x <= 5 && y >= 3 && y <= 6;
            const Rgba want = inside ? Rgba{20, 40, 60, 255} : Rgba{0, 0, 255, 255};
            ASSERT_EQ(Pixel(x, y), want) << x << ", " << y;
        }
}

TEST_F(GlPrograms9Test, ShaderPathRunsTheBackEndsPixelShadersWithAlphaTestAndFog) {
    const std::uint32_t diffuse = Argb(200, 100, 50, 160), texel = Argb(60, 180, 240, 90);
    StageTexture(0, 1, 1, {texel});
    // Untextured kind 2 (inverted) with a colour offset of (10, 20, 30) / 255.
    state_.PSConstantsF[22][1] = 10 / 255.0f;
    state_.PSConstantsF[22][2] = 20 / 255.0f;
    state_.PSConstantsF[22][3] = 30 / 255.0f;
    PixelDescriptor(ShaderFamily::NoTexturePS, 2 * 2);
    ASSERT_TRUE(Draw(ScreenQuad(diffuse), ScreenInputs()));
    ExpectNear(Pixel(4, 4), {55 + 10, 155 + 20, 205 + 30, 160}, 1, "untextured, inverted");
    // Textured kind 4 (times the vertex alpha): the texel tinted in whole steps.
    std::memset(state_.PSConstantsF[22], 0, sizeof state_.PSConstantsF[22]);
    PixelDescriptor(ShaderFamily::TexturePS, 4 * 8);
    ASSERT_TRUE(Draw(ScreenQuad(diffuse), ScreenInputs()));
    const int tinted[3] = {60 * 200 / 255, 180 * 100 / 255, 240 * 50 / 255};
    ExpectNear(Pixel(4, 4),
               {tinted[0] * 160 / 255, tinted[1] * 160 / 255, tinted[2] * 160 / 255, 90 * 160 / 255}, 1,
               "textured, times the vertex alpha");
    // Kind 1 fades toward the texture factor (register 5, blue green red alpha) by the alpha; the
    // texture alpha ignored.
    const float factor[4] = {0.0f, 1.0f, 1.0f, 1.0f}; // blue 0, green 1, red 1: yellow
    std::memcpy(state_.PSConstantsF[5], factor, sizeof factor);
    PixelDescriptor(ShaderFamily::TexturePS, 1 * 8 + 2);
    ASSERT_TRUE(Draw(ScreenQuad(diffuse), ScreenInputs()));
    const double a = 160 / 255.0;
    ExpectNear(Pixel(4, 4),
               {static_cast<int>(std::lround(tinted[0] * a + 255 * (1 - a))),
                static_cast<int>(std::lround(tinted[1] * a + 255 * (1 - a))),
                static_cast<int>(std::lround(tinted[2] * a)), 160},
               1, "textured, faded toward the factor");
    // The device's alpha test follows the shader.
    state_.RenderStates[S::AlphaTestEnable] = 1;
    state_.RenderStates[S::AlphaFunc] = S::CmpGreater;
    state_.RenderStates[S::AlphaRef] = 160;
    ASSERT_TRUE(Draw(ScreenQuad(diffuse), ScreenInputs()));
    EXPECT_EQ(Pixel(4, 4), (Rgba{0, 0, 255, 255}));
    state_.RenderStates[S::AlphaRef] = 159;
    ASSERT_TRUE(Draw(ScreenQuad(diffuse), ScreenInputs()));
    EXPECT_EQ(Pixel(4, 4)[3], 160);
    // So does fog (from the specular alpha here: none of it).
    state_.RenderStates[S::FogEnable] = 1;
    state_.RenderStates[S::FogColor] = Argb(0, 0, 0, 0);
    ASSERT_TRUE(Draw(ScreenQuad(diffuse, Argb(0, 0, 0, 0)), ScreenInputs()));
    EXPECT_EQ(Pixel(4, 4), (Rgba{0, 0, 0, 160}));
    // A descriptor without a template draws nothing, and the executor says why. Asked for on purpose:
    // the back end never takes a blend-texture group (56 on) on the shader path, which it refuses
    // while a blend texture is set.
    const GlTest::ProgramMessages messages;
    PixelDescriptor(ShaderFamily::TexturePS, 56);
    EXPECT_FALSE(Draw(ScreenQuad(diffuse), ScreenInputs()));
    EXPECT_EQ(messages.Messages(),
              std::vector<std::string>{"no template for the Direct3D 9 pixel shader of a draw"});
}

TEST_F(GlPrograms9Test, PixelShadersDrawWhatTheStageProgramsOfTheirKindDraw) {
    constexpr DWORD D = S::ArgDiffuse, C = S::ArgCurrent, T = S::ArgTexture, F = S::ArgTFactor;
    const std::uint32_t diffuse = Argb(200, 100, 50, 160), texel = Argb(60, 180, 240, 90),
                        factor = Argb(30, 70, 130, 200);
    StageTexture(0, 1, 1, {texel});
    // The factor for both paths: the render state, and pixel register 5 as blue, green, red, alpha.
    state_.RenderStates[S::TextureFactor] = factor;
    const float registerFive[4] = {130 / 255.0f, 70 / 255.0f, 30 / 255.0f, 200 / 255.0f};
    std::memcpy(state_.PSConstantsF[5], registerFive, sizeof registerFive);
    for (int kind = 0; kind < 7; ++kind)
        for (int ignoreAlpha = 0; ignoreAlpha < 2; ++ignoreAlpha) {
            // The stage program of the kind without a blend graph, vertex colour and alpha modulating.
            const DWORD texture = kind == 2 || kind == 5 ? T | S::ArgComplement : T;
            const DWORD colourOp = kind == 3 || kind == 6 ? S::OpModulate4x : S::OpModulate;
            Stage(0, colourOp, texture, D, ignoreAlpha ? S::OpSelectArg1 : S::OpModulate, ignoreAlpha ? D : T,
                  D);
            Stage(1, S::OpDisable, T, C, S::OpDisable, T, C);
            if (kind == 1) Stage(1, S::OpBlendCurrentAlpha, C, F, S::OpSelectArg1, C, C);
            if (kind >= 4) Stage(1, S::OpModulate, C, D | S::ArgAlphaReplicate, S::OpSelectArg1, C, C);
            state_.PixelShader = nullptr;
            ASSERT_TRUE(Draw(ScreenQuad(diffuse), ScreenInputs()));
            const Rgba fixed = Pixel(7, 7);
            PixelDescriptor(ShaderFamily::TexturePS, static_cast<std::uint32_t>(kind * 8 + ignoreAlpha * 2));
            ASSERT_TRUE(Draw(ScreenQuad(diffuse), ScreenInputs()));
            // The shader tints in whole steps, which times four may lose up to four.
            ExpectNear(Pixel(7, 7), fixed, kind == 3 || kind == 6 ? 4 : 1,
                       "kind " + std::to_string(kind) + (ignoreAlpha ? ", texture alpha ignored" : ""));
        }
    // Untextured: the stage programs of the kinds (kinds 3 and 6 read a white texture, here no
    // texture at all, which reads as white) against the untextured shaders.
    state_.Textures[0] = nullptr;
    for (int kind = 0; kind < 7; ++kind) {
        const DWORD stages[7][3] = {{S::OpSelectArg2, T, D},
                                    {S::OpBlendDiffuseAlpha, D, F},
                                    {S::OpSelectArg1, D | S::ArgComplement, D},
                                    {S::OpModulate4x, D, T},
                                    {S::OpModulate, D, D | S::ArgAlphaReplicate},
                                    {S::OpModulate, D | S::ArgComplement, D | S::ArgAlphaReplicate},
                                    {S::OpModulate4x, D, T}};
        Stage(0, stages[kind][0], stages[kind][1], stages[kind][2], S::OpSelectArg2, T, D);
        Stage(1, S::OpDisable, T, C, S::OpDisable, T, C);
        if (kind == 6) Stage(1, S::OpModulate, C, D | S::ArgAlphaReplicate, S::OpSelectArg1, C, C);
        state_.PixelShader = nullptr;
        ASSERT_TRUE(Draw(ScreenQuad(diffuse), ScreenInputs()));
        const Rgba fixed = Pixel(7, 7);
        PixelDescriptor(ShaderFamily::NoTexturePS, static_cast<std::uint32_t>(kind * 2));
        ASSERT_TRUE(Draw(ScreenQuad(diffuse), ScreenInputs()));
        ExpectNear(Pixel(7, 7), fixed, 1, "untextured kind " + std::to_string(kind));
    }
}

TEST_F(GlPrograms9Test, MaskShadersPassTheScreenWhereTheMaskAllows) {
    // Mask screen on stage 0 (red), mask on stage 1: alpha 0 in its left texel, 255 in its right one.
    StageTexture(0, 1, 1, {Argb(255, 0, 0, 255)});
    StageTexture(1, 2, 1, {Argb(0, 0, 0, 0), Argb(0, 0, 0, 255)});
    PixelDescriptor(ShaderFamily::MaskPS, 0);
    ASSERT_TRUE(Draw(ScreenQuad(0xFFFFFFFF), ScreenInputs(2)));
    EXPECT_EQ(Pixel(2, 5), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(Pixel(13, 5), (Rgba{0, 0, 255, 255}));
    PixelDescriptor(ShaderFamily::MaskReversePS, 0);
    ASSERT_TRUE(Draw(ScreenQuad(0xFFFFFFFF), ScreenInputs(2)));
    EXPECT_EQ(Pixel(2, 5), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(Pixel(13, 5), (Rgba{255, 0, 0, 255}));
}

TEST_F(GlPrograms9Test, SecondDrawOfAKeyLinksNothing) {
    Stage(0, S::OpModulate, S::ArgTexture, S::ArgDiffuse, S::OpSelectArg1, S::ArgTexture, S::ArgDiffuse);
    StageTexture(0, 1, 1, {Argb(10, 20, 30, 40)});
    state_.RenderStates[S::TextureFactor] = Argb(1, 2, 3, 4);
    ASSERT_TRUE(Draw(ScreenQuad(0xFFFFFFFF), ScreenInputs()));
    const int linked = LinkedProgram9Count();
    // Values that are uniforms (factor, matrices, fog distances, alpha reference) link nothing.
    state_.RenderStates[S::TextureFactor] = Argb(5, 6, 7, 8);
    state_.RenderStates[S::AlphaRef] = 77;
    state_.Viewport.Width = 8;
    ASSERT_TRUE(Draw(ScreenQuad(0xFFFFFFFF), ScreenInputs()));
    EXPECT_EQ(LinkedProgram9Count(), linked);
    // Another operation is another program, once.
    state_.StageStates[0][S::ColorOp] = S::OpAdd;
    ASSERT_TRUE(Draw(ScreenQuad(0xFFFFFFFF), ScreenInputs()));
    ASSERT_TRUE(Draw(ScreenQuad(0xFFFFFFFF), ScreenInputs()));
    EXPECT_EQ(LinkedProgram9Count(), linked + 1);
}

} // namespace Gl9ProgramsTest

namespace Gl9ProgramsTest {

// The states a new Direct3D 9 device starts with, which the programs read at the first draw.
class Device9InitialStates : public D3DTest::RecordingDeviceTest {};

TEST_F(Device9InitialStates, ANewDeviceHoldsTheDocumentedStates) {
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS parameters = D3DTest::Windowed64x32();
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, parameters.hDeviceWindow,
                                D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, &device),
              S_OK);
    const Device9State& s = static_cast<Device9*>(device)->State();
    const std::pair<DWORD, DWORD> render[] = {
        {S::Lighting, 1},
        {S::ShadeMode, S::ShadeGouraud},
        {S::CullMode, S::CullCcw},
        {S::ZWriteEnable, 1},
        {S::ZFunc, S::CmpLessEqual},
        {S::AlphaFunc, S::CmpAlways},
        {S::SrcBlend, 2},
        {S::DestBlend, 1},
        {S::TextureFactor, 0xFFFFFFFF},
        {S::ColorVertex, 1},
        {S::DiffuseMaterialSource, 1},
        {S::SpecularMaterialSource, 2},
        {S::AmbientMaterialSource, 0},
        {S::FogEnd, S::FloatBits(1.0f)},
        {S::ColorWriteEnable, 0xF},
        {S::ZEnable, 0},
    };
    for (const auto& [state, value] : render)
        EXPECT_EQ(s.RenderStates[state], value) << "render state " << state;
    EXPECT_EQ(s.StageStates[0][S::ColorOp], DWORD{S::OpModulate});
    EXPECT_EQ(s.StageStates[0][S::AlphaOp], DWORD{S::OpSelectArg1});
    for (DWORD stage = 1; stage < 8; ++stage) {
        EXPECT_EQ(s.StageStates[stage][S::ColorOp], DWORD{S::OpDisable});
        EXPECT_EQ(s.StageStates[stage][S::ColorArg1], S::ArgTexture);
        EXPECT_EQ(s.StageStates[stage][S::ColorArg2], S::ArgCurrent);
        EXPECT_EQ(s.StageStates[stage][S::TexCoordIndex], stage);
    }
    for (DWORD sampler = 0; sampler < SamplerSlots9; ++sampler) {
        EXPECT_EQ(s.SamplerStates[sampler][S::AddressU], S::TaddressWrap);
        EXPECT_EQ(s.SamplerStates[sampler][S::MagFilter], S::TexfPoint);
    }
    EXPECT_EQ(device->Release(), 0u);
    d3d->Release();
}

} // namespace Gl9ProgramsTest
