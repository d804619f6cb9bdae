// The toon cube with its outline, drawn by the model draw on the GL executor by both Direct3D back
// ends, against golden images (at most 2 per channel apart on all but 0.1% of the pixels) and
// against pixels worked out by hand: the outline colour just outside the silhouette, the lit face
// at its centre, the background beyond. The golden images depend on the GL driver's arithmetic:
// after a change of Mesa, check the worked-out pixels pass and write them anew with
//     ZOLK_UPDATE_GOLDEN=1 build/test/zolk_tests --gtest_filter='ModelOutlineGoldenOnGl.*'
#include "VaModel.h"
#include "VaModelMesh.h"

#include "../ModelFixture.h"
#include "../VaGraphicsTestSupport.h"
#include "D3DOnGlTestSupport.h"
#include "VaMath.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace OutlineGolden {

using namespace VaVor;
using D3DOnGlTest::SceneHeight;
using D3DOnGlTest::SceneWidth;

// The scene: the fixture's toon cube, unturned at the origin, seen head-on from 4 units in front
// (its -z face towards the camera), lit head-on by one white directional light, its face diffuse
// FaceDiffuse and its outline OutlineWidth wide (in model units; 0.05 shows as some 6 pixels). Its
// default gradations are multiplied and added unless the scene blends them by their alpha, and then
// the material has the specular colour FaceSpecular.
constexpr std::uint32_t OutlineBackground = 0x203040;
constexpr float OutlineWidth = 0.05f;
constexpr float FaceDiffuse[3] = {0.8f, 0.6f, 0.4f};
constexpr float FaceSpecular[3] = {0.4f, 0.2f, 0.6f};
bool GradationsByAlpha = false;

// Screen positions of model points, noted while the scene is drawn.
struct OutlineProbes {
    VEC3D FaceCentre, InsideEdge, OutsideEdge, Beyond;
};
OutlineProbes Probes{};
bool OutlineSceneDrawn = false;

void DrawToonCubeScene() {
    OutlineSceneDrawn = false;
    SetBackgroundColour(OutlineBackground >> 16, OutlineBackground >> 8 & 0xFF, OutlineBackground & 0xFF);
    const VaVor::RECT whole{0, 0, SceneWidth, SceneHeight};
    ASSERT_EQ(PlatformClearDrawTarget(&whole), 0);
    ASSERT_EQ(StartModelSystem(), 0);
    const RESHANDLE base = VaVorTest::MakeTestModelBase(VaVorTest::ToonOutlinePlan());
    const RESHANDLE handle = VaVorTest::MakeTestModel(base);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(CreateModelBaseVertexBuffers(base, 1, 0), 0);
    auto* model = reinterpret_cast<MODEL_RECORD*>(GetResRecord(handle));
    MODEL_MATERIAL* material = model->Meshes[0].Material;
    std::copy(FaceDiffuse, FaceDiffuse + 3, material->Diffuse);
    material->DiffuseGradBlend = GradationsByAlpha ? 0 : 2;
    material->SpecularGradBlend = GradationsByAlpha ? 0 : 1;
    if (GradationsByAlpha) std::copy(FaceSpecular, FaceSpecular + 3, material->Specular);
    material->OutlineWidth = OutlineWidth;
    D3DOnGlTest::LookAtTheOriginFromFourUnits();
    DeleteDefaultLight();
    const VEC3F headOn{0.0f, 0.0f, 1.0f};
    ASSERT_GE(CreateDirectionalLight(&headOn), 0);
    SetLightingEnabled(1);
    // The front face spans -0.5..0.5 in x and y at z = -0.5; the outline pushes the side faces out to
    // x = 0.5 + OutlineWidth, and where they meet the front face's plane the band lies outside it.
    const double w = OutlineWidth;
    const VEC3D points[4] = {
        {0.0, 0.0, -0.5}, {0.5 - w / 2, 0.0, -0.5}, {0.5 + w / 2, 0.0, -0.5}, {0.5 + 4 * w, 0.0, -0.5}};
    VEC3D* targets[4] = {&Probes.FaceCentre, &Probes.InsideEdge, &Probes.OutsideEdge, &Probes.Beyond};
    for (int i = 0; i < 4; ++i) ProjectPointToScreen(&points[i], targets[i]);
    ASSERT_EQ(DrawModelNow(model), 0);
    D3DOnGlTest::EndModelScene();
    OutlineSceneDrawn = true;
}

using VaGraphicsTest::ChannelGap;

std::uint32_t At(const std::vector<std::uint32_t>& pixels, const VEC3D& screen) {
    return pixels[static_cast<std::size_t>(screen.y) * SceneWidth + static_cast<std::size_t>(screen.x)];
}

// A colour of three components as a vertex colour takes it, (int)(component x 255) each.
std::uint32_t Colour(const float (&colour)[3]) {
    std::uint32_t pixel = 0;
    for (float c : colour) pixel = pixel << 8 | static_cast<std::uint32_t>(static_cast<int>(c * 255.0f));
    return pixel;
}

// The fixture's outline colour (0.2, 0.4, 0.6): (51, 102, 153).
std::uint32_t OutlineColour() {
    return Colour({0.2f, 0.4f, 0.6f});
}

// Compares the pixels with the golden image of that name.
void ExpectNearGolden(const std::vector<std::uint32_t>& pixels, const std::string& name) {
    VaGraphicsTest::Picture picture;
    picture.Width = SceneWidth;
    picture.Height = SceneHeight;
    picture.Pixels = pixels;
    VaGraphicsTest::ExpectNearGolden(picture,
                                     VaGraphicsTest::GoldenFolder("Library/Main/Windows") + name + ".png");
}

// The pixels of the outline colour.
int OutlinePixels(const std::vector<std::uint32_t>& pixels) {
    return static_cast<int>(std::count_if(
        pixels.begin(), pixels.end(), [](std::uint32_t p) { return ChannelGap(p, OutlineColour()) <= 2; }));
}

class ModelOutlineGoldenOnGl : public D3DOnGlTest::D3D9AgainstD3D11OnGlTest {
protected:
    void SetUp() override {
        savedPrecision_ = UseDoublePrecisionMatrices;
        UseDoublePrecisionMatrices = 0;
        GradationsByAlpha = false;
        D3D9AgainstD3D11OnGlTest::SetUp();
    }
    void TearDown() override {
        D3D9AgainstD3D11OnGlTest::TearDown();
        UseDoublePrecisionMatrices = savedPrecision_;
        GradationsByAlpha = false;
    }
    // The probes' pixels, for a failure's message.
    static std::string Seen(const std::vector<std::uint32_t>& pixels) {
        std::ostringstream text;
        text << std::hex << "centre " << At(pixels, Probes.FaceCentre) << ", inside the edge "
             << At(pixels, Probes.InsideEdge) << ", outside it " << At(pixels, Probes.OutsideEdge)
             << ", beyond " << At(pixels, Probes.Beyond);
        return text.str();
    }
    int savedPrecision_ = 0;
};

TEST_F(ModelOutlineGoldenOnGl, Direct3D11DrawsTheToonCubeWithItsOutline) {
    const std::vector<std::uint32_t> pixels = DrawOnDirect3D11(&DrawToonCubeScene);
    ASSERT_TRUE(OutlineSceneDrawn);
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(SceneWidth * SceneHeight));
    // By hand: head-on, the brightest channel of ambient + diffuse light reaches 1, where the default
    // gradation is white; the peak colour of the white light's hue is white, the material has no
    // specular colour: the face shows its diffuse colour (0.8, 0.6, 0.4), (204, 153, 102).
    const std::uint32_t face = Colour(FaceDiffuse);
    EXPECT_LE(ChannelGap(At(pixels, Probes.FaceCentre), face), 1) << Seen(pixels);
    EXPECT_LE(ChannelGap(At(pixels, Probes.InsideEdge), face), 1) << Seen(pixels);
    EXPECT_EQ(At(pixels, Probes.OutsideEdge), OutlineColour()) << Seen(pixels);
    EXPECT_EQ(At(pixels, Probes.Beyond), OutlineBackground) << Seen(pixels);
    EXPECT_EQ(pixels[0], OutlineBackground);
    ExpectNearGolden(pixels, "toon_cube_outline_d3d11");
}

// Direct3D 9 draws the outline from the CPU draw vertices through the fixed-function pipeline: a band
// of the same width and colour, a pixel further right than Direct3D 11's.
TEST_F(ModelOutlineGoldenOnGl, Direct3D9DrawsTheToonCubeWithItsOutline) {
    DrawToonCubeScene();
    ASSERT_TRUE(OutlineSceneDrawn);
    const std::vector<std::uint32_t> nine = ScreenPixels();
    DeleteAllGraphs(); // the model system's own graphs
    ASSERT_EQ(nine.size(), static_cast<std::size_t>(SceneWidth * SceneHeight));
    // By hand: the CPU lighting gives the vertices the diffuse colour times the peak of the white
    // light's hue, (204, 153, 102); the white no-texture stage keeps it, the white band of the
    // multiplied gradation keeps it, and the added highlight is black.
    const std::uint32_t face = Colour(FaceDiffuse);
    EXPECT_LE(ChannelGap(At(nine, Probes.FaceCentre), face), 1) << Seen(nine);
    EXPECT_LE(ChannelGap(At(nine, Probes.InsideEdge), face), 1) << Seen(nine);
    EXPECT_EQ(At(nine, Probes.OutsideEdge), OutlineColour()) << Seen(nine);
    EXPECT_EQ(At(nine, Probes.Beyond), OutlineBackground) << Seen(nine);
    EXPECT_EQ(nine[0], OutlineBackground);
    ExpectNearGolden(nine, "toon_cube_outline_d3d9");
    // The band has the size of the Direct3D 11 one.
    const std::vector<std::uint32_t> eleven = DrawOnDirect3D11(&DrawToonCubeScene);
    ASSERT_EQ(eleven.size(), nine.size());
    const int band = OutlinePixels(eleven);
    EXPECT_GT(band, 4 * 100 * 5);
    EXPECT_NEAR(OutlinePixels(nine), band, band / 20);
}

// Gradations blended by their alpha: the default gradations are opaque, so the diffuse gradation's
// band takes the lit colour's place and the highlight over it takes the band's place. By hand, on
// both back ends: head-on the highlight is at its brightest (1), where the specular gradation is
// white, and the peak of the white light's hue is white: the face shows the material's specular
// colour (0.4, 0.2, 0.6), (102, 51, 153).
TEST_F(ModelOutlineGoldenOnGl, GradationsBlendedByTheirAlphaShadeAlikeOnBothBackEnds) {
    GradationsByAlpha = true;
    DrawToonCubeScene();
    ASSERT_TRUE(OutlineSceneDrawn);
    const std::vector<std::uint32_t> nine = ScreenPixels();
    DeleteAllGraphs();
    const std::vector<std::uint32_t> eleven = DrawOnDirect3D11(&DrawToonCubeScene);
    ASSERT_EQ(eleven.size(), nine.size());
    const std::uint32_t face = Colour(FaceSpecular);
    for (const auto* pixels : {&nine, &eleven}) {
        EXPECT_LE(ChannelGap(At(*pixels, Probes.FaceCentre), face), 1) << Seen(*pixels);
        EXPECT_LE(ChannelGap(At(*pixels, Probes.InsideEdge), face), 1) << Seen(*pixels);
    }
}

} // namespace OutlineGolden
