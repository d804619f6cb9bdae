// Lit 3D on both Direct3D back ends on the GL executor: the same lit, fogged, textured mesh drawn by
// the fixed-function program of Direct3D 9 and by the lit-3D families of Direct3D 11, for each light
// kind, for three and four lights, and for lights in any slot order. Per-pixel lighting and a scene
// shadowed through a shadow map, which have no Direct3D 9 counterpart, are each checked against
// pixels worked out from the lighting rules and against a golden image (at most 2 per channel apart
// on all but 0.1% of the pixels). The golden images depend on the GL driver's arithmetic: after a
// change of Mesa, check the worked-out pixels pass and write them anew with
//     ZOLK_UPDATE_GOLDEN=1 build/test/zolk_tests --gtest_filter='LitGoldenOnGl.*'
#include "../VaGraphicsTestSupport.h"
#include "D3DOnGlTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace VaVor;
using namespace Win32;
using VaGraphicsTest::ChannelGap;
using D3DOnGlTest::D3D9AgainstD3D11OnGlTest;
using D3DOnGlTest::SceneHeight;
using D3DOnGlTest::SceneWidth;

namespace LitMesh {

// A vertex of the lit 3D kind on both back ends: position, normal, diffuse, specular, two texture
// coordinates (Direct3D 11 vertex type 5; on Direct3D 9 the format XYZ | NORMAL | DIFFUSE | SPECULAR | TEX2).
struct Vertex {
    float X, Y, Z, Nx, Ny, Nz;
    std::uint32_t Diffuse, Specular;
    float U, V, U2, V2;
};
static_assert(sizeof(Vertex) == 48);
constexpr DWORD Fvf = 0x2D2;
constexpr int Columns = 160, Rows = 120;

// A bowl over the whole screen in view space (x in -8..8, y in -6..6, z from 20 at the centre to 24
// at the corners), its normals worked out from the surface, textured with a checker.
std::vector<Vertex> Mesh() {
    auto at = [](int i, int j) {
        const float x = -8.0f + 16.0f * i / Columns, y = 6.0f - 12.0f * j / Rows;
        const float z = 20.0f + (x * x + y * y) / 25.0f;
        // The gradient of z - f(x, y), facing the viewer (towards -z).
        float nx = 2 * x / 25.0f, ny = 2 * y / 25.0f, nz = -1.0f;
        const float length = std::sqrt(nx * nx + ny * ny + nz * nz);
        nx /= length, ny /= length, nz /= length;
        return Vertex{x,
                      y,
                      z,
                      nx,
                      ny,
                      nz,
                      0xFFC0A080u,
                      0xFF000000u,
                      static_cast<float>(i) / Columns,
                      static_cast<float>(j) / Rows,
                      0,
                      0};
    };
    std::vector<Vertex> triangles;
    for (int j = 0; j < Rows; ++j)
        for (int i = 0; i < Columns; ++i)
            for (const Vertex& v :
                 {at(i, j), at(i + 1, j), at(i, j + 1), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)})
                triangles.push_back(v);
    return triangles;
}

D3DLIGHT9 Light(DWORD type, float r, float g, float b, D3DVECTOR position, D3DVECTOR direction) {
    D3DLIGHT9 light{};
    light.Type = type;
    light.Diffuse = {r, g, b, 1};
    light.Specular = {r, g, b, 1};
    light.Ambient = {0.1f, 0.1f, 0.1f, 1};
    light.Position = position;
    light.Direction = direction;
    light.Range = 60;
    light.Falloff = 1;
    light.Attenuation0 = 0.6f;
    light.Attenuation1 = 0.01f;
    light.Theta = 0.5f;
    light.Phi = 1.2f;
    return light;
}

// The lights of the scene being drawn, slot by slot (set by each test before the scene runs); a light
// of type 0 leaves its slot switched off.
std::vector<D3DLIGHT9> SceneLights;

// Scenes are drawn through whichever back end GraphicsApiKind names: the lights, linear vertex fog
// and the matrices go through the platform layer of the graphics core, the mesh with its texture
// through the back end's lit 3D draw. The lights of SceneLights:
void PlaceLights() {
    // The graphics core's light table holds as many lights as the scene lights (the Direct3D 11 back
    // end chooses its shader pair by the core's count of enabled lights); each slot then takes the
    // scene's light of any kind, or is switched off, through the platform layer.
    DeleteAllLights();
    DeleteDefaultLight();
    const auto lit = static_cast<int>(std::count_if(SceneLights.begin(), SceneLights.end(),
                                                    [](const D3DLIGHT9& l) { return l.Type != 0; }));
    for (int i = 0; i < lit; ++i) {
        const VEC3F direction{0, 0, 1};
        EXPECT_GE(CreateDirectionalLight(&direction), 0);
    }
    GraphTransforms.LightsChanged = 1;
    EXPECT_EQ(ApplyLightSettings(), 0);
    EXPECT_EQ(CountEnabledLights(), lit);
    for (std::size_t i = 0; i < SceneLights.size(); ++i) {
        const int slot = static_cast<int>(i);
        if (SceneLights[i].Type != 0) {
            EXPECT_EQ(PlatformSetLightParams(slot, &SceneLights[i]), 0);
        }
        EXPECT_EQ(PlatformSetLightEnable(slot, SceneLights[i].Type != 0), 0);
    }
}

// The draw piece of a graph made of 8 x 8 texels (null when it cannot be made).
const GRAPHDRAWPIECE* Texture(std::vector<std::uint32_t> texels) {
    BASEIMAGE image{};
    SetArgb8ColorFormat(&image.ColorFormat);
    image.Width = image.Height = 8;
    image.Pitch = 8 * 4;
    image.Pixels = texels.data();
    GRAPHREC* graph = LookupGraph(MakeGraphFromBaseImage(&image, nullptr, 1, 0), 0);
    return graph != nullptr ? &GraphDrawPieces(graph)[0] : nullptr;
}

// The scenes' view and world (identity) and projection: view space x -8..8 and y -6..6 across the
// screen, depth z / 100.
void SceneTransforms(MAT4F* identity, MAT4F* projection) {
    *identity = MAT4F{};
    *projection = MAT4F{};
    for (int i = 0; i < 4; ++i) identity->m[i][i] = 1.0f;
    projection->m[0][0] = 1.0f / 8;
    projection->m[1][1] = 1.0f / 6;
    projection->m[2][2] = 0.01f;
    projection->m[3][3] = 1.0f;
    GraphTransforms.ViewF = *identity;
    GraphTransforms.Mode2D = 0;
}

// The lit, fogged, textured bowl.
void DrawScene() {
    PlaceLights();
    EXPECT_EQ(PlatformSetLightingOn(1), 0);
    GraphSys.Draw.FogOn = 1;
    EXPECT_EQ(PlatformSetFogOn(1), 0);
    EXPECT_EQ(PlatformSetFogMode(3), 0);
    EXPECT_EQ(PlatformSetFogRange(18.0f, 30.0f), 0);
    EXPECT_EQ(PlatformSetFogColour(0x304050u), 0);

    std::vector<std::uint32_t> texels(8 * 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) texels[y * 8 + x] = (x + y) % 2 ? 0xFFFFFFFFu : 0xFF80C0FFu;
    const GRAPHDRAWPIECE* pieceOf = Texture(texels);
    ASSERT_NE(pieceOf, nullptr);
    const GRAPHDRAWPIECE& piece = *pieceOf;
    MAT4F identity{}, projection{};
    SceneTransforms(&identity, &projection);
    const std::vector<Vertex> mesh = Mesh();
    if (GraphicsApiKind == 2) {
        Graphics_D3D11_StateCache_SetViewMatrix(&identity);
        Graphics_D3D11_StateCache_SetWorldMatrix(&identity);
        Graphics_D3D11_StateCache_SetProjectionMatrix(&projection);
        const auto* texture = static_cast<const GRAPH_TEXTURE_D3D11*>(piece.Piece->PlatformSlot);
        Graphics_D3D11_SetDrawTexture(texture->Texture, texture->TextureSRV);
        Graphics_D3D11_ApplyDrawState(D3D11DrawLighting | D3D11DrawFog | D3D11DrawImage);
        EXPECT_EQ(Graphics_D3D11_DrawUserPrimitives(5, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, mesh.data(),
                                                    static_cast<int>(mesh.size()), 1),
                  0);
    } else {
        Graphics_D3D9_EnsureBeginScene();
        Graphics_D3D9_StateCache_SetViewMatrix(&identity);
        Graphics_D3D9_StateCache_SetWorldMatrix(&identity);
        D3DMATRIX m{};
        std::memcpy(&m, &projection, sizeof m);
        D3D9Dev_SetTransform(D3DTS_PROJECTION, &m);
        Graphics_D3D9_DrawInput_SetTexture(
            static_cast<const GRAPH_TEXTURE_D3D9*>(piece.Piece->PlatformSlot)->Texture);
        Graphics_D3D9_ApplyDrawState(DRAWFLAG_3D | DRAWFLAG_LIGHTING | DRAWFLAG_FOG | DRAWFLAG_TEXTURED |
                                     DRAWFLAG_GOURAUD);
        Graphics_D3D9_StateCache_SetFVF(Fvf);
        EXPECT_EQ(D3D9Dev_DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(mesh.size() / 3), mesh.data(),
                                          sizeof(Vertex)),
                  S_OK);
    }
}

// The cases: each light kind alone, three and four lights in the slot order the graphics core
// fills (directional, spot, point), and lights in other orders or with a switched-off slot between.
struct Case {
    const char* Name;
    std::vector<D3DLIGHT9> Lights;
};
const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = [] {
        const D3DVECTOR here{2, 1, 12}, down{-0.2f, -0.3f, 1}, aside{-0.5f, 0.2f, 1}, slant{0.3f, -0.4f, 1};
        const D3DLIGHT9 off{};
        return std::vector<Case>{
            {"Directional", {Light(3, 1, 0.9f, 0.8f, {}, slant)}},
            {"Point", {Light(1, 1, 1, 1, here, {})}},
            {"Spot", {Light(2, 0.9f, 1, 0.7f, {0, 0, 10}, down)}},
            {"Three",
             {Light(3, 0.5f, 0.4f, 0.3f, {}, slant), Light(2, 0.6f, 0.3f, 0.5f, {0, 0, 10}, down),
              Light(1, 0.4f, 0.5f, 0.6f, here, {})}},
            {"Four",
             {Light(3, 0.4f, 0.4f, 0.3f, {}, slant), Light(3, 0.2f, 0.3f, 0.4f, {}, aside),
              Light(2, 0.6f, 0.3f, 0.5f, {0, 0, 10}, down), Light(1, 0.4f, 0.5f, 0.6f, here, {})}},
            {"PointBeforeDirectional",
             {Light(1, 0.7f, 0.6f, 0.5f, here, {}), Light(3, 0.5f, 0.6f, 0.7f, {}, slant)}},
            {"FourRisingWithAGap",
             {Light(1, 0.4f, 0.5f, 0.6f, here, {}), Light(2, 0.6f, 0.3f, 0.5f, {0, 0, 10}, down), off,
              Light(3, 0.2f, 0.3f, 0.4f, {}, aside), Light(3, 0.4f, 0.4f, 0.3f, {}, slant)}},
        };
    }();
    return cases;
}

} // namespace LitMesh

// Each case runs on freshly started devices.
class LitMeshOnBothBackEnds : public D3D9AgainstD3D11OnGlTest, public ::testing::WithParamInterface<int> {};

TEST_P(LitMeshOnBothBackEnds, DrawsTheSamePixels) {
    LitMesh::SceneLights = LitMesh::Cases()[GetParam()].Lights;
    LitMesh::DrawScene();
    const std::vector<std::uint32_t> nine = ScreenPixels();
    ASSERT_EQ(nine.size(), static_cast<std::size_t>(SceneWidth * SceneHeight));
    const std::vector<std::uint32_t> eleven = DrawOnDirect3D11(&LitMesh::DrawScene);
    ASSERT_EQ(eleven.size(), nine.size());
    int beyond = 0, worst = 0;
    std::ostringstream first;
    for (std::size_t i = 0; i < nine.size(); ++i) {
        const int most = ChannelGap(nine[i], eleven[i]);
        worst = std::max(worst, most);
        if (most > 2 && ++beyond <= 3)
            first << " (" << i % SceneWidth << ", " << i / SceneWidth << ") " << std::hex << nine[i]
                  << " against " << eleven[i] << std::dec;
    }
    EXPECT_LE(beyond, static_cast<int>(nine.size() / 200)) << "worst " << worst << first.str();
    // The scene is lit and fogged, not flat: the pixels vary.
    EXPECT_NE(*std::min_element(nine.begin(), nine.end()), *std::max_element(nine.begin(), nine.end()));
}

INSTANTIATE_TEST_SUITE_P(LightKindsAndCounts, LitMeshOnBothBackEnds,
                         ::testing::Range(0, static_cast<int>(LitMesh::Cases().size())),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(LitMesh::Cases()[info.param].Name);
                         });

namespace LitMesh {

// A flat square over the whole screen at depth 20 facing the viewer, white, on a white texture, lit
// per pixel by five lights without ambient or specular terms and without fog.
void DrawFlatScene() {
    PlaceLights();
    EXPECT_EQ(PlatformSetLightingOn(1), 0);
    GraphSys.Draw.FogOn = 0;
    EXPECT_EQ(PlatformSetFogOn(0), 0);
    const GRAPHDRAWPIECE* piece = Texture(std::vector<std::uint32_t>(8 * 8, 0xFFFFFFFFu));
    ASSERT_NE(piece, nullptr);
    MAT4F identity{}, projection{};
    SceneTransforms(&identity, &projection);
    Graphics_D3D11_StateCache_SetViewMatrix(&identity);
    Graphics_D3D11_StateCache_SetWorldMatrix(&identity);
    Graphics_D3D11_StateCache_SetProjectionMatrix(&projection);
    const auto* texture = static_cast<const GRAPH_TEXTURE_D3D11*>(piece->Piece->PlatformSlot);
    Graphics_D3D11_SetDrawTexture(texture->Texture, texture->TextureSRV);
    Graphics_D3D11_ApplyDrawState(D3D11DrawLighting | D3D11DrawImage);
    D3D11MATERIAL material{};
    for (float& c : material.Diffuse) c = 1.0f;
    material.Power = 1.0f;
    EXPECT_EQ(Graphics_D3D11_StateCache_SetMaterial(&material), 0);
    const float none[4] = {};
    EXPECT_EQ(Graphics_D3D11_StateCache_SetGlobalAmbient(none), 0);
    const auto corner = [](float x, float y) {
        return Vertex{x, y, 20, 0, 0, -1, 0xFFFFFFFFu, 0xFF000000u, (x + 8) / 16, (6 - y) / 12, 0, 0};
    };
    const Vertex square[6] = {corner(-8, 6), corner(8, 6),  corner(-8, -6),
                              corner(8, 6),  corner(8, -6), corner(-8, -6)};
    EXPECT_EQ(Graphics_D3D11_DrawUserPrimitives(5, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, square, 6, 1), 0);
    // The surface colours the lighting rules below take.
    const float* diffuse = Graphics_D3D11_ConstRegister(D3D11_CB_COMMON, 42);
    const float* ambient = Graphics_D3D11_ConstRegister(D3D11_CB_COMMON, 44);
    EXPECT_EQ(std::vector<float>(diffuse, diffuse + 3), std::vector<float>(3, 1.0f));
    EXPECT_EQ(std::vector<float>(ambient, ambient + 3), std::vector<float>(3, 0.0f));
}

// The colour of pixel (px, py) of the flat scene by the fixed-function lighting rules, worked out
// in double precision: each light adds attenuation x spot factor x max(0, N.L) x its diffuse colour.
std::uint32_t FlatScenePixel(int px, int py) {
    const double x = ((px + 0.5) / 320.0 - 1.0) * 8.0, y = (1.0 - (py + 0.5) / 240.0) * 6.0, z = 20.0;
    double sum[3] = {};
    for (const D3DLIGHT9& light : SceneLights) {
        if (light.Type == 0) continue;
        double l[3], scale = 1.0;
        const double axis[3] = {light.Direction.x, light.Direction.y, light.Direction.z};
        const double axisLength = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        if (light.Type == 3) {
            for (int k = 0; k < 3; ++k) l[k] = -axis[k] / axisLength;
        } else {
            const double v[3] = {light.Position.x - x, light.Position.y - y, light.Position.z - z};
            const double d = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            if (d > light.Range) continue;
            for (int k = 0; k < 3; ++k) l[k] = v[k] / d;
            scale = 1.0 / (light.Attenuation0 + light.Attenuation1 * d + light.Attenuation2 * d * d);
            if (light.Type == 2) {
                const double rho = -(axis[0] * l[0] + axis[1] * l[1] + axis[2] * l[2]) / axisLength;
                const double inner = std::cos(light.Theta / 2.0), outer = std::cos(light.Phi / 2.0);
                scale *= rho > inner    ? 1.0
                         : rho <= outer ? 0.0
                                        : std::pow((rho - outer) / (inner - outer), light.Falloff);
            }
        }
        const double facing = -l[2]; // the normal is (0, 0, -1)
        if (facing <= 0.0) continue;
        const double colour[3] = {light.Diffuse.r, light.Diffuse.g, light.Diffuse.b};
        for (int k = 0; k < 3; ++k) sum[k] += scale * facing * colour[k];
    }
    std::uint32_t pixel = 0;
    for (int k = 0; k < 3; ++k)
        pixel = pixel << 8 | static_cast<std::uint32_t>(std::lround(std::clamp(sum[k], 0.0, 1.0) * 255.0));
    return pixel;
}

// The screen against its golden image in golden/ (or written anew with ZOLK_UPDATE_GOLDEN=1): at
// most 2 apart per channel on all but 0.1% of the pixels.
void ExpectNearGolden(const std::vector<std::uint32_t>& pixels, const std::string& name) {
    VaGraphicsTest::Picture picture;
    picture.Width = SceneWidth;
    picture.Height = SceneHeight;
    picture.Pixels = pixels;
    VaGraphicsTest::ExpectNearGolden(picture, VaGraphicsTest::GoldenFolder("Library/Main/Windows") + name);
}

} // namespace LitMesh

class LitGoldenOnGl : public D3D9AgainstD3D11OnGlTest {};

TEST_F(LitGoldenOnGl, PerPixelLightingOfFiveLights) {
    using LitMesh::Light;
    const D3DVECTOR slant{0.3f, -0.4f, 1}, aside{-0.5f, 0.2f, 1};
    LitMesh::SceneLights = {
        Light(3, 0.15f, 0.1f, 0.05f, {}, slant),
        Light(2, 0.8f, 0.7f, 0.2f, {-3, 2, 10}, {0.1f, 0.05f, 1}),
        Light(1, 0.9f, 0.3f, 0.2f, {4, -2, 14}, {}),
        Light(3, 0.05f, 0.1f, 0.2f, {}, aside),
        Light(1, 0.2f, 0.5f, 1.0f, {-5, -4, 15}, {}),
    };
    for (D3DLIGHT9& light : LitMesh::SceneLights) {
        light.Ambient = {0, 0, 0, 0};
        light.Specular = {0, 0, 0, 0};
        light.Attenuation0 = 1.0f;
        light.Attenuation1 = 0.05f;
        light.Attenuation2 = 0.01f;
    }
    const std::vector<std::uint32_t> pixels = DrawOnDirect3D11(&LitMesh::DrawFlatScene);
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(SceneWidth * SceneHeight));
    // Worked out by hand from the rules: in the spot's cone, under the point lights, between them, at
    // the corners.
    for (const auto& [x, y] : {std::pair{200, 160}, {480, 300}, {320, 240}, {120, 400}, {5, 5}, {630, 470}}) {
        const std::uint32_t model = LitMesh::FlatScenePixel(x, y), drawn = pixels[y * SceneWidth + x];
        EXPECT_LE(ChannelGap(model, drawn), 2)
            << "(" << x << ", " << y << ") " << std::hex << drawn << " against " << model;
        EXPECT_LT(ChannelGap(model, 0), 250) << "(" << x << ", " << y << ") is saturated";
    }
    // The lights shape the picture: the square is not lit evenly, as a per-vertex light would leave it
    // nearly.
    EXPECT_GT(ChannelGap(pixels[240 * SceneWidth + 320], pixels[5 * SceneWidth + 5]), 40);

    LitMesh::ExpectNearGolden(pixels, "lit_per_pixel_five_lights.png");
}

namespace LitMesh {

// A box standing on a floor, seen from straight above (view space x -8..8, y -6..6, depth z / 100)
// and lit by one directional light slanting along +x: the floor (x -6..6, y -4.5..4.5) at depth 20,
// the box (x -2..2, y -1.5..1.5) from the floor up to its top at depth 16. The light's map is a
// parallel projection along the light: map x (x - 0.75 (z - 20)) / 8, map y y / 6, depth (z - 10) / 20,
// so the box's shadow falls on the floor over x 2..5 beside the box.
constexpr float LightSlant = 0.75f; // the light travels 0.6 along x per 0.8 along z
constexpr std::uint32_t FloorColour = 0xFF80C0A0u, BoxColour = 0xFFE06040u;
constexpr float LightDiffuse[3] = {1.0f, 0.9f, 0.8f}, LightAmbient = 0.25f;

Vertex Corner(float x, float y, float z, float nx, float nz, std::uint32_t colour) {
    return Vertex{x, y, z, nx, 0, nz, colour, 0xFF000000u, 0, 0, 0, 0};
}
// A rectangle of two triangles through four corners in order.
void Rectangle(std::vector<Vertex>& out, const Vertex& a, const Vertex& b, const Vertex& c, const Vertex& d) {
    for (const Vertex& v : {a, b, c, a, c, d}) out.push_back(v);
}
std::vector<Vertex> Floor() {
    std::vector<Vertex> out;
    const auto at = [](float x, float y) { return Corner(x, y, 20, 0, -1, FloorColour); };
    Rectangle(out, at(-6, 4.5f), at(6, 4.5f), at(6, -4.5f), at(-6, -4.5f));
    return out;
}
// The box's top, and with it (for the light's map) the side turned to the light; the other sides
// lie behind these or along the light.
std::vector<Vertex> Box(bool withSide) {
    std::vector<Vertex> out;
    const auto top = [](float x, float y) { return Corner(x, y, 16, 0, -1, BoxColour); };
    Rectangle(out, top(-2, 1.5f), top(2, 1.5f), top(2, -1.5f), top(-2, -1.5f));
    if (withSide) {
        const auto side = [](float y, float z) { return Corner(-2, y, z, -1, 0, BoxColour); };
        Rectangle(out, side(1.5f, 16), side(-1.5f, 16), side(-1.5f, 20), side(1.5f, 20));
    }
    return out;
}

void DrawTriangles(const std::vector<Vertex>& triangles) {
    EXPECT_EQ(Graphics_D3D11_DrawUserPrimitives(5, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, triangles.data(),
                                                static_cast<int>(triangles.size()), 1),
              0);
}

// The light's map drawn first into a shadow map of the screen's size, then the lit scene sampling
// it, each pass set up as the graphics core sets its draw state.
void DrawShadowedScene() {
    RegisterShaderHandleKinds();
    const int handle = AddResHandle(RESHANDLE_KIND_SHADOWMAP, 0, -1);
    SHADOWMAPREC* map = LookupShadowMap(handle, 1);
    ASSERT_NE(map, nullptr);
    map->Width = SceneWidth;
    map->Height = SceneHeight;
    map->BitDepth = 32;
    map->FloatFlag = 1;
    map->DepthParams[0] = 0.002f;
    map->DepthParams[1] = 0.0007f;
    MAT4F lightView{};
    lightView.m[0][0] = 1.0f / 8;
    lightView.m[2][0] = -LightSlant / 8;
    lightView.m[3][0] = LightSlant * 20 / 8;
    lightView.m[1][1] = 1.0f / 6;
    lightView.m[2][2] = 1.0f / 20;
    lightView.m[3][2] = -0.5f;
    lightView.m[3][3] = 1.0f;
    std::memcpy(map->LightViewProjection, &lightView, sizeof lightView);
    ASSERT_EQ(Graphics_D3D11_ShadowMap_CreateTextures(map, 0), 0);

    const GRAPHDRAWPIECE* piece = Texture(std::vector<std::uint32_t>(8 * 8, 0xFFFFFFFFu));
    ASSERT_NE(piece, nullptr);
    const auto* texture = static_cast<const GRAPH_TEXTURE_D3D11*>(piece->Piece->PlatformSlot);
    MAT4F identity{}, projection{};
    SceneTransforms(&identity, &projection);
    Graphics_D3D11_StateCache_SetViewMatrix(&identity);
    Graphics_D3D11_StateCache_SetWorldMatrix(&identity);
    Graphics_D3D11_StateCache_SetDiffuseFromVertex(1);

    // Into the map: the floor, then the box over it.
    const DRAWTARGETSLOT screen = GraphSys.Targets[0];
    GraphSys.Targets[0] = DRAWTARGETSLOT{handle, 0, 0};
    ASSERT_EQ(Graphics_D3D11_SetDrawTarget(handle, 0, 0, nullptr, nullptr, map, nullptr), 0);
    Graphics_D3D11_StateCache_SetViewportRect(0, 0, SceneWidth, SceneHeight);
    GraphSys.Draw.ShadowMapDrawing = 1;
    Graphics_D3D11_StateCache_SetProjectionMatrix(&lightView);
    Graphics_D3D11_SetDrawTexture(texture->Texture, texture->TextureSRV);
    Graphics_D3D11_ApplyDrawState(D3D11DrawImage);
    DrawTriangles(Floor());
    DrawTriangles(Box(true));
    Graphics_D3D11_FlushVertexBatch(-1, 0);
    GraphSys.Draw.ShadowMapDrawing = 0;

    // The scene, lit and shadowed through slot 0.
    GraphSys.Targets[0] = screen;
    ASSERT_EQ(Graphics_D3D11_SetDrawTarget(screen.Id, 0, 0, nullptr, nullptr, nullptr, map), 0);
    Graphics_D3D11_StateCache_SetViewportRect(0, 0, SceneWidth, SceneHeight);
    GraphSys.Draw.ShadowMaps[0] = handle;
    GraphSys.Draw.ShadowMapsInUse = 1;
    Graphics_D3D11_ShadowMap_RefreshParams();
    Graphics_D3D11_ShadowMap_RefreshMatrices();
    PlaceLights();
    EXPECT_EQ(PlatformSetLightingOn(1), 0);
    GraphSys.Draw.FogOn = 0;
    EXPECT_EQ(PlatformSetFogOn(0), 0);
    Graphics_D3D11_StateCache_SetProjectionMatrix(&projection);
    Graphics_D3D11_SetDrawTexture(texture->Texture, texture->TextureSRV);
    Graphics_D3D11_ApplyDrawState(D3D11DrawLighting | D3D11DrawImage);
    D3D11MATERIAL material{};
    for (int k = 0; k < 4; ++k) material.Diffuse[k] = material.Ambient[k] = 1.0f;
    material.Power = 1.0f;
    EXPECT_EQ(Graphics_D3D11_StateCache_SetMaterial(&material), 0);
    const float none[4] = {};
    EXPECT_EQ(Graphics_D3D11_StateCache_SetGlobalAmbient(none), 0);
    DrawTriangles(Floor());
    DrawTriangles(Box(false));
    Graphics_D3D11_FlushVertexBatch(-1, 0);

    GraphSys.Draw.ShadowMaps[0] = 0;
    GraphSys.Draw.ShadowMapsInUse = 0;
    EXPECT_EQ(Graphics_D3D11_ShadowMap_ReleaseTextures(map), 0);
    DeleteResHandle(handle);
    for (int kind : {RESHANDLE_KIND_SHADOWMAP, RESHANDLE_KIND_VERTEXBUFFER, RESHANDLE_KIND_INDEXBUFFER,
                     RESHANDLE_KIND_SHADER, RESHANDLE_KIND_SHADERCONSTANTBUFFER})
        UnregisterResKind(kind);
}

// A lit pixel worked out by hand: the light's ambient, plus (unless shadowed) N.L = 0.8 times the
// light's diffuse times the surface colour, on a white texture.
std::uint32_t ShadowScenePixel(std::uint32_t surface, bool shadowed) {
    std::uint32_t pixel = 0;
    for (int k = 0; k < 3; ++k) {
        const double c = (surface >> (16 - 8 * k) & 0xFF) / 255.0;
        const double lit = LightAmbient + (shadowed ? 0.0 : 0.8 * LightDiffuse[k] * c);
        pixel = pixel << 8 | static_cast<std::uint32_t>(std::lround(std::clamp(lit, 0.0, 1.0) * 255.0));
    }
    return pixel;
}

} // namespace LitMesh

TEST_F(LitGoldenOnGl, ABoxShadowsTheFloorThroughAShadowMap) {
    using LitMesh::Light;
    const D3DVECTOR along{0.6f, 0, 0.8f};
    D3DLIGHT9 light =
        Light(3, LitMesh::LightDiffuse[0], LitMesh::LightDiffuse[1], LitMesh::LightDiffuse[2], {}, along);
    light.Ambient = {LitMesh::LightAmbient, LitMesh::LightAmbient, LitMesh::LightAmbient, 1};
    light.Specular = {0, 0, 0, 0};
    LitMesh::SceneLights = {light};
    const std::vector<std::uint32_t> pixels = DrawOnDirect3D11(&LitMesh::DrawShadowedScene);
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(SceneWidth * SceneHeight));
    // Screen x = (x / 8 + 1) 320, y = (1 - y / 6) 240: the floor in the shadow (x 3.5, and inside its
    // far corner at x 5, y 1.5), the floor on the light's side of the box, beside the shadow and just
    // beyond its far edge and its side, the box's top, the background.
    using LitMesh::BoxColour;
    using LitMesh::FloorColour;
    using LitMesh::ShadowScenePixel;
    const std::uint32_t shadow = ShadowScenePixel(FloorColour, true),
                        floor = ShadowScenePixel(FloorColour, false);
    const struct {
        int X, Y;
        std::uint32_t Expected;
    } worked[] = {{460, 240, shadow},
                  {518, 182, shadow},
                  {160, 240, floor},
                  {460, 100, floor},
                  {522, 240, floor},
                  {460, 178, floor},
                  {300, 220, ShadowScenePixel(BoxColour, false)},
                  {20, 20, 0x000000u}};
    for (const auto& w : worked) {
        const std::uint32_t drawn = pixels[w.Y * SceneWidth + w.X];
        EXPECT_LE(ChannelGap(w.Expected, drawn), 2)
            << "(" << w.X << ", " << w.Y << ") " << std::hex << drawn << " against " << w.Expected;
    }

    LitMesh::ExpectNearGolden(pixels, "lit_shadow_map_box.png");
}
