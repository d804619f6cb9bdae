// The model families on the GL executor: every family compiles, links with the vertex family it is
// drawn with and draws a triangle over the whole target in the colour worked out by hand from the
// material rules; the skinned families place the vertex by the palette entry its blend index names;
// variants spread over every family link with their vertex variants; toon light reads the RGB
// volume; per-vertex colours are clamped at the vertices; a pair is linked once.
#include "GlTestSupport.h"

#include "platform/d3d/gl/GlPrograms.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace GlTest {
namespace {
namespace ModelFamilies {

constexpr UINT N = 8; // the target is N x N pixels over view-space x and y from -8 to 8

// The model vertex with a normal map and eight bones: stride 128.
struct ModelVertex {
    float Position[3], Normal[3];
    std::uint8_t Diffuse[4], Specular[4];
    float Tex0[4], Tex1[4], Tangent[3], Binormal[3];
    std::uint8_t Indices0[4];
    float Weights0[4];
    std::uint8_t Indices1[4];
    float Weights1[4];
};
static_assert(sizeof(ModelVertex) == 128);

// The scene, as constant-buffer registers: material diffuse (0.4, 0.6, 0.2), global ambient 0.1, one
// directional light of diffuse 0.5 shining straight at the triangle, further light slots without
// colour, linear fog at factor 0.5 towards blue.
constexpr float Material[3] = {0.4f, 0.6f, 0.2f};

struct Case {
    const char* Name;
    ShaderFamily VertexFamily;
    std::uint32_t VertexVariant;
    ShaderFamily PixelFamily;
    std::uint32_t PixelVariant;
    std::array<double, 4> Colour;
};

class GlModelShaders : public GlDeviceTest {
protected:
    static std::vector<float> Common(const std::array<int, 6>& types) {
        std::vector<float> r(48 * 4, 0.0f);
        auto put = [&](int reg, float x, float y, float z, float w) {
            r[reg * 4] = x, r[reg * 4 + 1] = y, r[reg * 4 + 2] = z, r[reg * 4 + 3] = w;
        };
        for (int i = 0; i < 6; ++i) {
            const int b = 7 * i;
            std::memcpy(&r[b * 4], &types[i], 4);
            put(b + 1, 0, 0, 0, 1e6f);                   // at the viewer, in range
            put(b + 2, 0, 0, 1, 1);                      // shining along +z
            put(b + 6, 1, 0, 0, 0);                      // no attenuation
            if (i == 0) put(b + 3, 0.5f, 0.5f, 0.5f, 0); // only light 0 has a colour
        }
        put(42, Material[0], Material[1], Material[2], 1);
        put(44, 0.1f, 0.1f, 0.1f, 0);
        put(45, 10, 0, 0, 0);
        put(46, 0.5f, 0, 0, 0); // linear fog: 0.5 + 0 z
        put(47, 0, 0, 1, 0);
        return r;
    }

    // Binds an N x N target, the scene's constants and the textures of every material slot.
    ID3D11Texture2D* Begin(const std::array<int, 6>& types) {
        ID3D11Texture2D* target = Texture(N, N, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
        Begin2D(TargetView(target), N, N);
        std::vector<float> base(16 * 4, 0.0f);
        // Projection x / 8, y / 8, z / 100; view identity; world zero, so that only a palette places a
        // skinned vertex; outline width 0.25; material colours, specular off.
        const float rows[10][4] = {{0.125f, 0, 0, 0}, {0, 0.125f, 0, 0}, {0, 0, 0.01f, 0}, {0, 0, 0, 1},
                                   {1, 0, 0, 0},      {0, 1, 0, 0},      {0, 0, 1, 0}};
        std::memcpy(&base[16], rows, sizeof rows);
        for (int k = 0; k < 4; ++k) base[56 + k] = 0.25f;
        std::vector<float> extra(18 * 4, 0.0f);
        for (int reg = 0; reg < 12; ++reg) extra[reg * 4 + 3] = -1.0f; // empty shadow-map rows
        extra[48] = extra[53] = 1.0f;                                  // texture transform identity
        std::vector<float> palette(162 * 4, 0.0f);
        for (int row = 0; row < 3; ++row) palette[(3 + row) * 4 + row] = 1.0f; // entry 1: identity
        std::vector<float> pixel(5 * 4, 0.0f);
        for (int k = 0; k < 4; ++k) pixel[k] = 1.0f; // factor colour
        pixel[5] = -1.0f / 255;
        const int comparison = 5;
        std::memcpy(&pixel[8], &comparison, 4);
        std::vector<float> shadows(6 * 4, 0.0f);
        for (int s = 0; s < 3; ++s) shadows[s * 8] = 1.0f;
        ID3D11Buffer* common = ConstantBuffer(Common(types));
        ID3D11Buffer* vertex[4] = {common, ConstantBuffer(base), ConstantBuffer(extra),
                                   ConstantBuffer(palette)};
        rigidBase_ = base;
        for (int row = 0; row < 3; ++row) rigidBase_[(11 + row) * 4 + row] = 1.0f;
        rigid_ = ConstantBuffer(rigidBase_);
        ID3D11Buffer* pixels[3] = {common, ConstantBuffer(pixel), ConstantBuffer(shadows)};
        context_->VSSetConstantBuffers(0, 4, vertex);
        context_->PSSetConstantBuffers(0, 3, pixels);
        ID3D11ShaderResourceView* views[8] = {Plain(255, 255, 255, 255),
                                              Plain(128, 128, 255, 255),
                                              Plain(255, 255, 255, 255),
                                              Plain(128, 255, 255, 128),
                                              Plain(255, 255, 255, 128),
                                              Plain(128, 128, 128, 255),
                                              Volume(),
                                              Plain(128, 64, 255, 128)};
        context_->PSSetShaderResources(0, 8, views);
        return target;
    }

    // A 1 x 1 texture.
    ID3D11ShaderResourceView* Plain(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
        const std::uint8_t texel[4] = {r, g, b, a};
        return ResourceView(Texture(1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, texel, 4));
    }
    // The RGB volume as one texel: bytes blue, green, red as the back end stores them, here the peak
    // colour (1, 0.5, 0.25) for every colour.
    ID3D11ShaderResourceView* Volume() { return VolumeOf(1, {64, 128, 255, 255}); }
    // A size^3 volume of texels (4 bytes each, x fastest).
    ID3D11ShaderResourceView* VolumeOf(UINT size, const std::vector<std::uint8_t>& texels) {
        const D3D11_TEXTURE3D_DESC desc{
            size, size, size, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE,
            0,    0};
        const D3D11_SUBRESOURCE_DATA initial{texels.data(), size * 4, size * size * 4};
        ID3D11Texture3D* texture = nullptr;
        EXPECT_EQ(device_->CreateTexture3D(&desc, &initial, &texture), S_OK);
        Keep(texture);
        D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc{};
        viewDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
        viewDesc.Texture3D = {0, 1};
        ID3D11ShaderResourceView* view = nullptr;
        EXPECT_EQ(device_->CreateShaderResourceView(texture, &viewDesc, &view), S_OK);
        return Keep(view);
    }

    // The model input layout with every element, as the stride-128 vertex holds them.
    ID3D11InputLayout* Layout(ShaderFamily family, std::uint32_t variant) {
        auto e = [](const char* semantic, UINT index, DXGI_FORMAT format, UINT offset) {
            return D3D11_INPUT_ELEMENT_DESC{semantic, index, format, 0, offset, D3D11_INPUT_PER_VERTEX_DATA,
                                            0};
        };
        const DXGI_FORMAT f3 = DXGI_FORMAT_R32G32B32_FLOAT, f4 = DXGI_FORMAT_R32G32B32A32_FLOAT,
                          colour = DXGI_FORMAT_R8G8B8A8_UNORM, bytes = DXGI_FORMAT_R8G8B8A8_UINT;
        const D3D11_INPUT_ELEMENT_DESC elements[] = {
            e("POSITION", 0, f3, 0),     e("NORMAL", 0, f3, 12),           e("COLOR", 0, colour, 24),
            e("COLOR", 1, colour, 28),   e("TEXCOORD", 0, f4, 32),         e("TEXCOORD", 1, f4, 48),
            e("TANGENT", 0, f3, 64),     e("BINORMAL", 0, f3, 76),         e("BLENDINDICES", 0, bytes, 88),
            e("BLENDWEIGHT", 0, f4, 92), e("BLENDINDICES", 1, bytes, 108), e("BLENDWEIGHT", 1, f4, 112)};
        const auto code = Descriptor(ShaderStage::Vertex, family, variant);
        ID3D11InputLayout* layout = nullptr;
        EXPECT_EQ(device_->CreateInputLayout(elements, 12, code.data(), code.size(), &layout), S_OK);
        return Keep(layout);
    }

    // One triangle over the whole target at depth 50, facing the viewer. Its blend data names palette
    // entry 1 (register 3): by the first set alone, or for eight bones half by each set.
    void Draw(const Case& c, bool eightBones, bool rigid) {
        auto v = [&](float x, float y) {
            ModelVertex m{};
            m.Position[0] = x, m.Position[1] = y, m.Position[2] = 50;
            m.Normal[2] = -1;
            m.Tangent[0] = 1, m.Binormal[1] = 1;
            m.Indices0[0] = m.Indices1[0] = 3;
            m.Weights0[0] = eightBones ? 0.5f : 1.0f;
            m.Weights1[0] = eightBones ? 0.5f : 0.0f;
            return m;
        };
        const ModelVertex triangle[3] = {v(-8, 8), v(24, 8), v(-8, -24)};
        BindVertices(triangle, sizeof triangle, sizeof(ModelVertex));
        context_->IASetInputLayout(Layout(c.VertexFamily, c.VertexVariant));
        context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        if (rigid) context_->VSSetConstantBuffers(1, 1, &rigid_);
        context_->VSSetShader(VertexShader(c.VertexFamily, c.VertexVariant), nullptr, 0);
        context_->PSSetShader(PixelShader(c.PixelFamily, c.PixelVariant), nullptr, 0);
        context_->Draw(3, 0);
    }

    // Every pixel within 2 of the colour.
    void ExpectEverywhere(ID3D11Texture2D* target, const std::array<double, 4>& colour) {
        const auto drawn = ReadBack(target, N * 4, N);
        int worst = 0;
        for (UINT i = 0; i < N * N; ++i)
            for (int ch = 0; ch < 4; ++ch)
                worst = std::max(
                    worst, std::abs(drawn[i * 4 + ch] - static_cast<int>(std::lround(colour[ch] * 255))));
        EXPECT_LE(worst, 2) << "first pixel " << int(drawn[0]) << "," << int(drawn[1]) << "," << int(drawn[2])
                            << "," << int(drawn[3]);
    }

    std::vector<float> rigidBase_;
    ID3D11Buffer* rigid_ = nullptr;
};

// Index arithmetic of the variants, from the families' formulas.
std::uint32_t VertexLitVs(int d, int s, int n, int f, int K) {
    return static_cast<std::uint32_t>((((d * 3 + s) * 2 + n) * 4 + f) * 20 + K);
}
std::uint32_t PixelLitVs(int d, int s, int n, int f) {
    return static_cast<std::uint32_t>(((d * 3 + s) * 2 + n) * 4 + f);
}
std::uint32_t Outer(int s, int n, int f) {
    return static_cast<std::uint32_t>((s * 2 + n) * 4 + f);
}

// Hand-worked colours. Lit: ambient 0.1 + 0.5 x material = (0.3, 0.4, 0.2). Texel values: the second
// layer (0.5, 0.25, 1, alpha 0.5), the diffuse gradation (0.5, 1, 1, alpha 0.5), the specular
// gradation (1, 1, 1, alpha 0.5), the sphere map 0.5, the RGB volume's peak (1, 0.5, 0.25).
constexpr std::array<double, 4> Lit{0.3, 0.4, 0.2, 1}, Unlit{0.4, 0.6, 0.2, 1};
// Toon type 1: material x peak = (0.4, 0.3, 0.05) times the diffuse gradation, plus the highlight
// (none: no specular colour). Weighed instead by the gradations' alpha: halfway to the diffuse
// gradation, (0.45, 0.65, 0.525), then halfway to the black highlight.
constexpr std::array<double, 4> Toon1Multiplied{0.2, 0.3, 0.05, 1}, Toon1Weighed{0.225, 0.325, 0.2625, 1};
// Toon type 2: (material x light colour 0.5 + ambient 0.1) x gradation = (0.15, 0.4, 0.2).
constexpr std::array<double, 4> Toon2{0.15, 0.4, 0.2, 1};

TEST_F(GlModelShaders, EveryFamilyDrawsItsColour) {
    // K = 11 and L = 5: directional, point, off; K = 19 and L = 9: three directional lights.
    const std::array<int, 6> directionalPoint{3, 1, 0, 0, 0, 0}, sixDirectional{3, 3, 3, 3, 3, 3};
    struct Row {
        Case C;
        std::array<int, 6> Types;
        bool EightBones, Rigid;
    };
    const Row rows[] = {
        {{"vertex lit, rigid", ShaderFamily::ModelVertexLitVS, VertexLitVs(0, 0, 0, 0, 11),
          ShaderFamily::ModelVertexLitPS, (((0 * 5 + 0) * 2 + 0) * 10 + 5) * 2 + 0, Lit},
         directionalPoint,
         false,
         true},
        {{"vertex lit, four bones, fog",
          ShaderFamily::ModelVertexLitVS,
          VertexLitVs(0, 1, 0, 3, 11),
          ShaderFamily::ModelVertexLitPS,
          (((0 * 5 + 0) * 2 + 0) * 10 + 5) * 2 + 1,
          {0.15, 0.2, 0.6, 1}},
         directionalPoint,
         false,
         false},
        {{"vertex lit, eight bones, normal map, shadows, multiplied layer",
          ShaderFamily::ModelVertexLitVS,
          VertexLitVs(1, 2, 1, 0, 19),
          ShaderFamily::ModelVertexLitPS,
          (((1 * 5 + 3) * 2 + 1) * 10 + 9) * 2,
          {0.15, 0.1, 0.2, 1}},
         sixDirectional,
         true,
         false},
        {{"vertex lit, layer by its alpha",
          ShaderFamily::ModelVertexLitVS,
          VertexLitVs(0, 0, 0, 0, 11),
          ShaderFamily::ModelVertexLitPS,
          (((0 * 5 + 1) * 2 + 0) * 10 + 5) * 2,
          {0.225, 0.25, 0.2, 1}},
         directionalPoint,
         false,
         true},
        {{"vertex lit toon 1, multiplied", ShaderFamily::ModelVertexLitVS, VertexLitVs(0, 0, 0, 0, 11),
          ShaderFamily::ModelVertexLitToon1PS, ((((0 * 2 + 1) * 2 + 1) * 2 + 0) * 10 + 5) * 2,
          Toon1Multiplied},
         directionalPoint,
         false,
         true},
        {{"vertex lit toon 1, weighed, shadows", ShaderFamily::ModelVertexLitVS, VertexLitVs(1, 0, 1, 0, 11),
          ShaderFamily::ModelVertexLitToon1PS, ((((1 * 2 + 0) * 2 + 0) * 2 + 1) * 10 + 5) * 2 + 1,
          Toon1Weighed},
         directionalPoint,
         false,
         true},
        {{"vertex lit toon 2, sphere added",
          ShaderFamily::ModelVertexLitVS,
          VertexLitVs(0, 0, 0, 0, 11),
          ShaderFamily::ModelVertexLitToon2PS,
          ((0 * 3 + 2) * 10 + 5) * 2,
          {0.65, 0.9, 0.7, 1}},
         directionalPoint,
         false,
         true},
        {{"vertex lit toon 2, sphere multiplied, shadows",
          ShaderFamily::ModelVertexLitVS,
          VertexLitVs(1, 0, 0, 0, 11),
          ShaderFamily::ModelVertexLitToon2PS,
          ((1 * 3 + 1) * 10 + 5) * 2,
          {0.075, 0.2, 0.1, 1}},
         directionalPoint,
         false,
         true},
        {{"pixel lit, six lights, normal map, shadows", ShaderFamily::ModelPixelLitVS, PixelLitVs(1, 2, 1, 0),
          ShaderFamily::ModelPixelLitPS, (((1 * 5 + 0) * 2 + 1) * 6 + 5) * 2, Lit},
         sixDirectional,
         true,
         false},
        {{"pixel lit, two lights, added layer, fog",
          ShaderFamily::ModelPixelLitVS,
          PixelLitVs(0, 0, 0, 3),
          ShaderFamily::ModelPixelLitPS,
          (((0 * 5 + 2) * 2 + 0) * 6 + 1) * 2 + 1,
          {0.15, 0.2, 0.6, 1}},
         sixDirectional,
         false,
         true},
        {{"pixel lit toon 1", ShaderFamily::ModelPixelLitVS, PixelLitVs(0, 1, 0, 0),
          ShaderFamily::ModelPixelLitToon1PS, ((((0 * 2 + 1) * 2 + 1) * 2 + 0) * 6 + 3) * 2, Toon1Multiplied},
         sixDirectional,
         false,
         false},
        {{"pixel lit toon 2, shadows", ShaderFamily::ModelPixelLitVS, PixelLitVs(1, 0, 0, 0),
          ShaderFamily::ModelPixelLitToon2PS, ((1 * 3 + 0) * 6 + 2) * 2, Toon2},
         sixDirectional,
         false,
         true},
        {{"unlit", ShaderFamily::ModelUnlitVS, Outer(0, 0, 0), ShaderFamily::ModelSinglePS, 10, Unlit},
         directionalPoint,
         false,
         true},
        {{"unlit toon 1", ShaderFamily::ModelUnlitVS, Outer(1, 0, 0), ShaderFamily::ModelSinglePS, 2 + 2 + 1,
          Toon1Multiplied},
         directionalPoint,
         false,
         false},
        {{"unlit toon 2",
          ShaderFamily::ModelUnlitVS,
          Outer(2, 1, 0),
          ShaderFamily::ModelSinglePS,
          6,
          {0.2, 0.6, 0.2, 1}},
         directionalPoint,
         true,
         false},
        {{"outline, eight bones", ShaderFamily::ModelOutlineVS, Outer(2, 0, 0), ShaderFamily::ModelSinglePS,
          11, Unlit},
         directionalPoint,
         true,
         false},
        {{"material type 4: the texture",
          ShaderFamily::ModelUnlitVS,
          Outer(0, 0, 0),
          ShaderFamily::ModelMaterialTypePS,
          4 * 2,
          {1, 1, 1, 1}},
         directionalPoint,
         false,
         true},
        {{"material type 7: the inverted texture",
          ShaderFamily::ModelUnlitVS,
          Outer(0, 0, 0),
          ShaderFamily::ModelMaterialTypePS,
          7 * 2 + 1,
          {0, 0, 0, 1}},
         directionalPoint,
         false,
         true},
        // Into a shadow map: the depth 50 / 100 in red.
        {{"shadow draw",
          ShaderFamily::ModelShadowDrawVS,
          1 * 2 + 1,
          ShaderFamily::ModelSinglePS,
          1,
          {0.5, 0, 0, 1}},
         directionalPoint,
         false,
         false},
        {{"toon shadow draw",
          ShaderFamily::ModelShadowDrawVS,
          0,
          ShaderFamily::ModelToonShadowDrawPS,
          20,
          {0.5, 0, 0, 1}},
         directionalPoint,
         false,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.C.Name);
        ID3D11Texture2D* target = Begin(row.Types);
        Draw(row.C, row.EightBones, row.Rigid);
        ExpectEverywhere(target, row.C.Colour);
    }
}

// The full 128^3 volume as the back end fills it (texel (x, y, z): the colour (2x, 2y, 2z) scaled so
// that its largest channel is 255, white for the darkest corner; red in byte 2): toon type 1 takes
// the peak of the diffuse light's hue from it. Light colour (52, 104, 26) / 255 lies on the centre of
// texel (26, 52, 13), whose peak is (0.5, 1, 0.25).
TEST_F(GlModelShaders, ToonLightTakesThePeakOfItsHueFromTheVolume) {
    std::vector<std::uint8_t> texels(128 * 128 * 128 * 4);
    for (int z = 0; z < 128; ++z)
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x) {
                std::uint8_t* t = &texels[((z * 128 + y) * 128 + x) * 4];
                const int top = std::max({x, y, z});
                auto peak = [&](int c) {
                    return x < 8 && y < 8 && z < 8 ? 255 : static_cast<int>(std::lround(255.0 * c / top));
                };
                t[0] = static_cast<std::uint8_t>(peak(z));
                t[1] = static_cast<std::uint8_t>(peak(y));
                t[2] = static_cast<std::uint8_t>(peak(x));
                t[3] = 255;
            }
    ID3D11Texture2D* target = Begin({3, 0, 0, 0, 0, 0});
    std::vector<float> common = Common({3, 0, 0, 0, 0, 0});
    const float light[3] = {52.0f / 255, 104.0f / 255, 26.0f / 255};
    std::memcpy(&common[3 * 4], light, sizeof light);
    ID3D11Buffer* buffer = ConstantBuffer(common);
    context_->VSSetConstantBuffers(0, 1, &buffer);
    context_->PSSetConstantBuffers(0, 1, &buffer);
    ID3D11ShaderResourceView* volume = VolumeOf(128, texels);
    context_->PSSetShaderResources(6, 1, &volume);
    // One directional light (K 10, L 4), the multiplying gradation (0.5, 1, 1) and the added highlight
    // (the material has no specular colour): material (0.4, 0.6, 0.2) x peak (0.5, 1, 0.25) x gradation.
    const Case c{"vertex lit toon 1",
                 ShaderFamily::ModelVertexLitVS,
                 VertexLitVs(0, 0, 0, 0, 10),
                 ShaderFamily::ModelVertexLitToon1PS,
                 ((((0 * 2 + 1) * 2 + 1) * 2 + 0) * 10 + 4) * 2,
                 {0.1, 0.6, 0.05, 1}};
    Draw(c, false, true);
    ExpectEverywhere(target, c.Colour);
}

// A plain material lit per vertex takes its colours clamped at each vertex and then interpolated, as
// the fixed-function pipeline does: a point light 5 in front of corner A, attenuated linearly,
// saturates A's green, and the pixels near A stay below full green.
TEST_F(GlModelShaders, PerVertexColoursAreClampedAtTheVertices) {
    ID3D11Texture2D* target = Begin({1, 0, 0, 0, 0, 0});
    std::vector<float> common = Common({1, 0, 0, 0, 0, 0});
    const float position[4] = {-8, 8, 45, 1e6f}, colour[4] = {1, 1, 1, 0}, attenuation[4] = {0, 0.1f, 0, 0};
    std::memcpy(&common[1 * 4], position, sizeof position);
    std::memcpy(&common[3 * 4], colour, sizeof colour);
    std::memcpy(&common[6 * 4], attenuation, sizeof attenuation);
    ID3D11Buffer* buffer = ConstantBuffer(common);
    context_->VSSetConstantBuffers(0, 1, &buffer);
    context_->PSSetConstantBuffers(0, 1, &buffer);
    // K 1 and L 1: one point light.
    const Case c{"per vertex, point light",
                 ShaderFamily::ModelVertexLitVS,
                 VertexLitVs(0, 0, 0, 0, 1),
                 ShaderFamily::ModelVertexLitPS,
                 1 * 2,
                 {}};
    Draw(c, false, true);
    // The corners' colours: 0.1 + material x cosine / (0.1 distance), each channel clamped to 1.
    const double corners[3][2] = {{-8, 8}, {24, 8}, {-8, -24}};
    double lit[3][3];
    for (int k = 0; k < 3; ++k) {
        const double to[3] = {-8 - corners[k][0], 8 - corners[k][1], -5};
        const double d = std::sqrt(to[0] * to[0] + to[1] * to[1] + to[2] * to[2]);
        for (int ch = 0; ch < 3; ++ch) lit[k][ch] = std::min(1.0, 0.1 + Material[ch] * (5 / d) / (0.1 * d));
    }
    EXPECT_EQ(lit[0][1], 1.0) << "corner A saturates in green";
    const auto drawn = ReadBack(target, N * 4, N);
    int worst = 0;
    for (UINT y = 0; y < N; ++y)
        for (UINT x = 0; x < N; ++x) {
            // Pixel centres in view space; the weights of B and C grow along x and down y.
            const double px = (x + 0.5) * 16 / N - 8, py = 8 - (y + 0.5) * 16 / N;
            const double wb = (px + 8) / 32, wc = (8 - py) / 32, wa = 1 - wb - wc;
            for (int ch = 0; ch < 3; ++ch) {
                const double want = wa * lit[0][ch] + wb * lit[1][ch] + wc * lit[2][ch];
                worst = std::max(
                    worst, std::abs(drawn[(y * N + x) * 4 + ch] - static_cast<int>(std::lround(want * 255))));
            }
        }
    EXPECT_LE(worst, 2);
}

// The number of a non-increasing tuple of values below limit (first value slowest), and the reverse.
int Numbered(const std::vector<int>& tuple, int limit) {
    std::vector<int> t(tuple.size(), 0);
    for (int next = 0;;) {
        bool ok = true;
        for (std::size_t i = 1; i < t.size(); ++i) ok = ok && t[i] <= t[i - 1];
        if (ok && t == tuple) return next;
        next += ok ? 1 : 0;
        int i = static_cast<int>(t.size()) - 1;
        while (i >= 0 && t[i] == limit - 1) t[i--] = 0;
        if (i < 0) return -1;
        ++t[i];
    }
}
std::vector<int> TupleOf(int number, int limit) {
    for (int a = 0; a < limit; ++a)
        for (int b = 0; b <= a; ++b)
            for (int c = 0; c <= b; ++c)
                if (Numbered({a, b, c}, limit) == number) return {a, b, c};
    return {};
}
// K from L (classes 2 directional, 1 point) and L from K.
std::uint32_t TypesOfClasses(std::uint32_t L) {
    std::vector<int> t = TupleOf(static_cast<int>(L), 3);
    for (int& v : t) v = v == 2 ? 3 : v;
    return static_cast<std::uint32_t>(Numbered(t, 4));
}
std::uint32_t ClassesOfTypes(std::uint32_t K) {
    std::vector<int> t = TupleOf(static_cast<int>(K), 4);
    for (int& v : t) v = v == 3 ? 2 : v != 0 ? 1 : 0;
    return static_cast<std::uint32_t>(Numbered(t, 3));
}

// Variants spread over every family link with the vertex variant they are drawn with (the one of
// their shadow maps, normal map and lights).
TEST_F(GlModelShaders, SpreadVariantsOfEveryFamilyLink) {
    using F = ShaderFamily;
    constexpr ShaderStage V = ShaderStage::Vertex, P = ShaderStage::Pixel;
    int failed = 0;
    auto link = [&](F vf, std::uint32_t vv, F pf, std::uint32_t pv) {
        const ShaderDescriptor pixel = Described(P, pf, pv);
        if (Gl::ProgramFor(Described(V, vf, vv), &pixel) == 0) {
            ADD_FAILURE() << "vertex " << int(vf) << "/" << vv << " with pixel " << int(pf) << "/" << pv;
            ++failed;
        }
    };
    auto vertexLit = [](std::uint32_t d, std::uint32_t s, std::uint32_t n, std::uint32_t f, std::uint32_t L) {
        return VertexLitVs(int(d), int(s), int(n), int(f), int(TypesOfClasses(L)));
    };
    for (std::uint32_t v = 0; v < 400; v += 37) // a, L, n, l, d
        link(F::ModelVertexLitVS, vertexLit(v / 200, v % 3, v / 20 % 2, v % 4, v / 2 % 10),
             F::ModelVertexLitPS, v);
    for (std::uint32_t v = 0; v < 320; v += 37) // a, L, n, U, S, d
        link(F::ModelVertexLitVS, vertexLit(v / 160, v % 3, v / 20 % 2, v % 4, v / 2 % 10),
             F::ModelVertexLitToon1PS, v);
    for (std::uint32_t v = 0; v < 120; v += 11) // a, L, J, d
        link(F::ModelVertexLitVS, vertexLit(v / 60, v % 3, 0, v % 4, v / 2 % 10), F::ModelVertexLitToon2PS,
             v);
    for (std::uint32_t v = 0; v < 240; v += 29) // a, c, n, l, d
        link(F::ModelPixelLitVS, PixelLitVs(int(v / 120), int(v % 3), int(v / 12 % 2), int(v % 4)),
             F::ModelPixelLitPS, v);
    for (std::uint32_t v = 0; v < 192; v += 29) // a, c, n, U, S, d
        link(F::ModelPixelLitVS, PixelLitVs(int(v / 96), int(v % 3), int(v / 12 % 2), int(v % 4)),
             F::ModelPixelLitToon1PS, v);
    for (std::uint32_t v = 0; v < 72; v += 11) // a, c, J, d
        link(F::ModelPixelLitVS, PixelLitVs(int(v / 36), int(v % 3), 0, int(v % 4)), F::ModelPixelLitToon2PS,
             v);
    for (std::uint32_t v = 6; v < 18; v += 3)
        link(F::ModelUnlitVS, Outer(int(v % 3), int(v % 2), 0), F::ModelMaterialTypePS, v);
    for (std::uint32_t v = 0; v < 24; v += 3) {
        link(F::ModelShadowDrawVS, v % 6, F::ModelToonShadowDrawPS, v);
        link(F::ModelOutlineVS, v, F::ModelSinglePS, 10 + v % 10);
    }
    for (std::uint32_t v = 0; v < 20; ++v) {
        if (v < 2) link(F::ModelShadowDrawVS, v, F::ModelSinglePS, v);
        if (v >= 2 && v != 8 && v != 9) link(F::ModelUnlitVS, v, F::ModelSinglePS, v);
    }
    for (std::uint32_t v = 0; v < 960; v += 97) // K, f, n, s, d
        link(F::ModelVertexLitVS, v, F::ModelVertexLitPS,
             ((v / 480 * 5 * 2 + v / 80 % 2) * 10 + ClassesOfTypes(v % 20)) * 2);
    for (std::uint32_t v = 0; v < 48; v += 7) // f, n, s, d
        link(F::ModelPixelLitVS, v, F::ModelPixelLitPS, ((v / 24 * 5 * 2 + v / 4 % 2) * 6) * 2);
    EXPECT_EQ(failed, 0);
}

TEST_F(GlModelShaders, APairIsLinkedOnceAtItsFirstDraw) {
    const Case c{
        "unlit, fog 1", ShaderFamily::ModelUnlitVS, Outer(0, 1, 1), ShaderFamily::ModelSinglePS, 12, {}};
    const int before = Gl::LinkedProgramCount();
    for (int draw = 0; draw < 2; ++draw) {
        Begin({3, 0, 0, 0, 0, 0});
        Draw(c, false, true);
        context_->Flush();
        EXPECT_EQ(Gl::LinkedProgramCount(), before + 1) << "draw " << draw;
    }
}

} // namespace ModelFamilies
} // namespace
} // namespace GlTest
