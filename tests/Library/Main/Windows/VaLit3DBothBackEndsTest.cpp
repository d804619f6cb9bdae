// Lit 3D on both Direct3D back ends on the GL executor: the same lit, fogged, textured mesh drawn by
// the fixed-function program of Direct3D 9 and by the lit-3D families of Direct3D 11, for each light
// kind, for three and four lights, and for lights in any slot order.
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

// The scene through whichever back end GraphicsApiKind names: the lights, linear vertex fog and the
// matrices go through the platform layer of the graphics core, the mesh with its texture through the
// back end's lit 3D draw.
void DrawScene() {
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
        if (SceneLights[i].Type != 0) EXPECT_EQ(PlatformSetLightParams(slot, &SceneLights[i]), 0);
        EXPECT_EQ(PlatformSetLightEnable(slot, SceneLights[i].Type != 0), 0);
    }
    EXPECT_EQ(PlatformSetLightingOn(1), 0);
    GraphSys.Draw.FogOn = 1;
    EXPECT_EQ(PlatformSetFogOn(1), 0);
    EXPECT_EQ(PlatformSetFogMode(3), 0);
    EXPECT_EQ(PlatformSetFogRange(18.0f, 30.0f), 0);
    EXPECT_EQ(PlatformSetFogColour(0x304050u), 0);

    std::vector<std::uint32_t> texels(8 * 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) texels[y * 8 + x] = (x + y) % 2 ? 0xFFFFFFFFu : 0xFF80C0FFu;
    BASEIMAGE image{};
    SetArgb8ColorFormat(&image.ColorFormat);
    image.Width = image.Height = 8;
    image.Pitch = 8 * 4;
    image.Pixels = texels.data();
    const int handle = MakeGraphFromBaseImage(&image, nullptr, 1, 0);
    ASSERT_GE(handle, 0);
    GRAPHREC* graph = LookupGraph(handle, 0);
    ASSERT_NE(graph, nullptr);
    const GRAPHDRAWPIECE& piece = GraphDrawPieces(graph)[0];

    MAT4F identity{}, projection{};
    for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
    projection.m[0][0] = 1.0f / 8;
    projection.m[1][1] = 1.0f / 6;
    projection.m[2][2] = 0.01f;
    projection.m[3][3] = 1.0f;
    GraphTransforms.ViewF = identity;
    GraphTransforms.Mode2D = 0;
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
        int most = 0;
        for (int shift = 0; shift < 24; shift += 8)
            most = std::max(most, std::abs(static_cast<int>(nine[i] >> shift & 0xFF) -
                                           static_cast<int>(eleven[i] >> shift & 0xFF)));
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
