// The material side of Direct3D 9 model meshes on the recording device: the four shader indices a
// material completes, the material and render switches, the blend record of each blend mode, the
// texture-stage cascade of the fixed-function path, the samplers and registers of the shader path,
// and the outline pass. Expected indices and stages are worked out by hand from the rules.
#include "D3D9BackEndTestSupport.h"

#include "VaGraphics.h"
#include "VaModel.h"
#include "VaModelMesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace VaVor;

namespace {

// The number of texture slots in the fixture's model, so 0 to 5 are the valid texture numbers for
// a material here. The graph array below is sized by it, and a larger count without more handles
// would leave the new slots at graph 0.
constexpr int MaterialTextures = 6;
// Graph handles the records hold (the device never sees them as textures here).
constexpr int MaterialLayerGraph[MaterialTextures] = {101, 102, 103, 104, 105, 106};
constexpr int MaterialWhiteGraph = 901, MaterialBlackGraph = 902, MaterialToonGraph = 903,
              MaterialRampGraph = 904;

} // namespace

// Holds one small model wired by hand: the mesh points to its frame and material, the frame to the
// model, the model to its textures, and each of these to its base record. A test changes fields,
// calls the prepare step, the bind step or both, then reads the result from blend_, from
// D3D9StateCache and from the recorded calls. The code under test also reads and writes global
// state, so the fixture copies those globals before a test and puts them back afterwards.
class ModelD3D9MaterialTest : public D3D9Test::StartedDeviceTest {
protected:
    void SetUp() override {
        StartedDeviceTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so the failure has to be
        // looked for here before the globals are touched.
        if (HasFatalFailure()) return;
        savedTransforms_ = GraphTransforms;
        savedModels_ = ModelSystem;
        savedShaders_ = GraphSys.ShadersUsable;
        savedDraw_ = GraphSys.Draw;
        // The four system graphs get known handles so that the tests can name the one they expect:
        // plain white, black, the default toon ramp and the gradation.
        ModelSystem.NoTextureGraph = MaterialWhiteGraph;
        ModelSystem.NoTextureBlackGraph = MaterialBlackGraph;
        ModelSystem.DefaultToonGraph = MaterialToonGraph;
        ModelSystem.GradationGraph = MaterialRampGraph;
        // A shadow map takes up a sampler on the shader path, and shadow-map drawing forces blend
        // mode 0 and no culling. Both start cleared so that a test sees them only when it asks for
        // them.
        for (int& map : GraphSys.Draw.ShadowMaps) map = 0;
        GraphSys.Draw.ShadowMapDrawing = 0;
        GraphSys.ShadersUsable = 0;

        model_.Base = &base_;
        model_.Textures = textures_;
        base_.TextureCount = MaterialTextures;
        for (int i = 0; i < MaterialTextures; ++i) {
            textures_[i].Base = &baseTextures_[i];
            baseTextures_[i].Graph = MaterialLayerGraph[i];
            // A zeroed record has a scale of 0. With 1 in both directions the textures ask for no
            // coordinate transform, and a test that wants one changes a single scale.
            textures_[i].ScaleU = textures_[i].ScaleV = 1.0f;
            textures_[i].AddressU = textures_[i].AddressV = 1; // wrap
        }
        frame_.Model = &model_;
        frame_.BaseFrame = &baseFrame_;
        SetIdentityMatrix(&frame_.TexCoordMatrix);
        mesh_.Frame = &frame_;
        mesh_.BaseMesh = &baseMesh_;
        mesh_.Material = &material_;
        // -1 means that the mesh overrides nothing and the material's own mode and parameter
        // count. Zero would not do, because 0 is itself a blend mode that can override.
        mesh_.BlendModeOverride = mesh_.BlendParamOverride = -1;
        // The opacity multiplies the blend parameter into the factor's alpha. Left at the zero of
        // the initialiser, it would turn every expected factor alpha into 0.
        mesh_.Effective.Opacity = 1.0f;
        baseMesh_.Frame = &baseFrame_;
        baseMesh_.Material = &baseMaterial_;
        // The engine's own cull number: 1 reaches the device as render state 22 with value 3,
        // which is counter-clockwise culling in Direct3D 9.
        baseMesh_.CullMode = 1;
        material_.Base = &baseMaterial_;
        const float white[4] = {1, 1, 1, 1};
        // The alpha matters as well as the colour: the prepare step returns false when the diffuse
        // alpha is next to nothing, so a zeroed material would never get as far as the blend
        // record.
        std::memcpy(material_.Diffuse, white, sizeof white);
        material_.BlendMode = ModelBlendAlpha;
        material_.BlendParam = 255;
        // -1 stands for no sphere map. The zero of a fresh record would name texture 0, which is a
        // valid sphere map.
        material_.SphereMapTexture = -1;
        baseMaterial_.SphereMapTexture = -1;
        // blend_ has no initialiser of its own, and some tests go straight to the bind step
        // without a prepare step that would fill the record first.
        std::memset(&blend_, 0, sizeof blend_);
    }
    void TearDown() override {
        GraphTransforms = savedTransforms_;
        ModelSystem = savedModels_;
        GraphSys.ShadersUsable = savedShaders_;
        GraphSys.Draw = savedDraw_;
        StartedDeviceTest::TearDown();
    }

    // The four shader indices as one value. They go in and come out: the prepare step adds the
    // material's share to what is already there, so a caller sets the starting values first.
    struct Indices {
        int Vertex, Pixel, LitVertex, LitPixel;
        bool operator==(const Indices&) const = default;
    };
    // Runs the prepare step on the fixture's mesh and record. The result is false when the mesh
    // has nothing to draw, and then the indices keep the values they came in with.
    bool Prepare(Indices& indices, int* specular) {
        return Model_D3D9_PrepareMeshMaterial(&indices.Vertex, &indices.Pixel, &indices.LitVertex,
                                              &indices.LitPixel, &blend_, &mesh_, specular);
    }

    MODELBASE_RECORD base_{};
    MODEL_RECORD model_{};
    MODELBASE_FRAME baseFrame_{};
    MODEL_FRAME frame_{};
    MODELBASE_MESH baseMesh_{};
    MODEL_MESH mesh_{};
    MODELBASE_MATERIAL baseMaterial_{};
    MODEL_MATERIAL material_{};
    MODELBASE_TEXTURE baseTextures_[MaterialTextures]{};
    MODEL_TEXTURE textures_[MaterialTextures]{};
    D3D9UserBlendInfo blend_;

private:
    GRAPHTRANSFORMS savedTransforms_;
    MODEL_SYSTEM_STATE savedModels_;
    int savedShaders_ = 0;
    DRAWSTATE savedDraw_;
};

namespace VaVor {
// Lets a failed stage check print its fields. The texture is shown as an integer because the
// records here hold graph numbers in the pointer field. gtest finds stream operators through
// argument-dependent lookup, so this one has to sit in the namespace of the entry type.
std::ostream& operator<<(std::ostream& out, const D3D9TextureStageEntry& e) {
    return out << "{graph " << reinterpret_cast<std::intptr_t>(e.Texture) << ", coord " << e.TexCoordIndex
               << ", temp " << e.ResultToTemp << ", colour " << e.ColorArg1 << " op " << e.ColorOp << " "
               << e.ColorArg2 << ", alpha " << e.AlphaArg1 << " op " << e.AlphaOp << " " << e.AlphaArg2
               << "}";
}
} // namespace VaVor

// Each case gives starting indices and the sums expected after the material's share is added. The
// steps can be read across the cases: a specular material adds 1 to the vertex, pixel and lit
// pixel index, and a normal map adds 160, 20, 4 and 168 to the four in order.
TEST_F(ModelD3D9MaterialTest, MaterialsCompleteTheShaderIndices) {
    GraphSys.ShadersUsable = 1;
    struct Case {
        const char* Name;
        void (*Setup)(MODEL_MATERIAL&, MODELBASE_MATERIAL&);
        Indices Base, Expected;
        int Specular;
    };
    const Case cases[] = {
        {"toon 1, multiplying diffuse and adding specular gradation",
         [](MODEL_MATERIAL& m, MODELBASE_MATERIAL& b) {
             // Kind 1 alone accounts for 1920 in the pixel index and 161280 in the lit one, as the
             // run without shaders at the end of this test shows. The two gradation modes together
             // add 240 and 2016, and the red specular adds the final 1.
             b.Kind = 1;
             m.DiffuseGradBlend = 2;
             m.SpecularGradBlend = 1;
             m.Specular[0] = 0.5f;
         },
         {0, 0, 0, 0},
         {1, 1920 + 160 + 80 + 1, 0, 161280 + 1344 + 672 + 1},
         1},
        {"two layers of blend 2 with a normal map",
         [](MODEL_MATERIAL& m, MODELBASE_MATERIAL& b) {
             m.LayerCount = 2;
             // Layer-1 blend 2 takes the third step of 3840, which is 11520, and the normal map
             // adds 20, hence 11540. The lit pixel index follows the same pattern with three steps
             // of 16128 plus 168.
             m.Layer1Blend = 2;
             b.NormalMapLayerCount = 1;
         },
         {6, 8, 3, 50},
         {6 + 160, 8 + 11540, 3 + 4, 50 + 3 * 16128 + 168},
         0},
        {"kind 4 drops light class, fog, kind and its own bits first",
         [](MODEL_MATERIAL& m, MODELBASE_MATERIAL& b) {
             // The vertex index comes in as 5051 and leaves as 1121. The 160 of the normal map and
             // the 1 of the specular are already in the starting value and must appear once in the
             // result, not twice. The pixel index loses its 6, keeps 19200 and gains 4 x 230400 +
             // 21, which makes 940821. The lit vertex index keeps its 26 and only gains 4.
             b.Kind = 4;
             b.NormalMapLayerCount = 1;
             m.Specular[2] = 0.25f;
         },
         {2 * 5 + 40 * 2 + 160 + 960 + 3840 + 1, 2 * 3 + 19200, 2 + 24, 2 * 40 + 80640},
         {960 + 160 + 1, 19200 + 4 * 230400 + 20 + 1, 2 + 24 + 4, 80640 + 168 + 1},
         1},
        {"toon 2, adding sphere map",
         [](MODEL_MATERIAL& m, MODELBASE_MATERIAL& b) {
             b.Kind = 2;
             // Texture number 0 is a real sphere map. Adding it gives 640 and 5376, twice the 320
             // and 2688 of the multiplying mode in the next case.
             m.SphereMapTexture = 0;
             m.SphereMode = 1;
         },
         {0, 0, 0, 0},
         {0, 2880 + 640, 0, 169344 + 5376},
         0},
        {"toon 2, multiplying sphere map",
         [](MODEL_MATERIAL& m, MODELBASE_MATERIAL& b) {
             b.Kind = 2;
             m.SphereMapTexture = 0;
             m.SphereMode = 2;
         },
         {0, 0, 0, 0},
         {0, 2880 + 320, 0, 169344 + 2688},
         0},
        {"toon 2, sphere map off or absent",
         [](MODEL_MATERIAL& m, MODELBASE_MATERIAL& b) {
             b.Kind = 2;
             // The mode asks for adding, but without a texture it has no effect and only the share
             // of kind 2 remains.
             m.SphereMapTexture = -1;
             m.SphereMode = 1;
         },
         {0, 0, 0, 0},
         {0, 2880, 0, 169344},
         0},
        {"specular map and the mesh's vertex specular",
         [](MODEL_MATERIAL& m, MODELBASE_MATERIAL&) { m.SpecularMapLayerCount = 1; },
         {0, 0, 0, 0},
         {1, 40 + 1, 0, 336 + 1},
         1},
        {"a layer-1 blend kind outside 1 to 3 blends by alpha",
         [](MODEL_MATERIAL& m, MODELBASE_MATERIAL&) {
             m.LayerCount = 2;
             // An unknown kind takes a single step, 3840 and 16128, where kind 2 takes three.
             m.Layer1Blend = 9;
         },
         {0, 0, 0, 0},
         {0, 3840, 0, 16128},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Every case starts from a zeroed material, so nothing set by the case before leaks in.
        // The base pointer, the diffuse alpha and the -1 for the sphere map then have to be put
        // back, for the same reasons as in SetUp.
        material_ = MODEL_MATERIAL{};
        material_.Base = &baseMaterial_;
        material_.Diffuse[3] = 1.0f;
        material_.SphereMapTexture = -1;
        baseMaterial_ = MODELBASE_MATERIAL{};
        // The mesh's vertex specular is switched on by the words in the case name. Renaming that
        // case without keeping "vertex specular" in it would turn the switch off and change the
        // expected 1s to 0.
        baseMesh_.UseVertexSpecular = std::string(c.Name).find("vertex specular") != std::string::npos;
        c.Setup(material_, baseMaterial_);
        Indices indices = c.Base;
        // Starts at a value that is neither 0 nor 1, so the check below fails if the prepare step
        // does not write the flag.
        int specular = -1;
        ASSERT_TRUE(Prepare(indices, &specular));
        EXPECT_EQ(indices, c.Expected)
            << indices.Vertex << " " << indices.Pixel << " " << indices.LitVertex << " " << indices.LitPixel;
        EXPECT_EQ(specular, c.Specular);
    }

    // Without usable shaders a toon material has no specular: the gradation's add bit stays off.
    GraphSys.ShadersUsable = 0;
    material_ = MODEL_MATERIAL{};
    material_.Base = &baseMaterial_;
    material_.Diffuse[3] = 1.0f;
    // This red specular would set the flag if shaders were usable. Here the flag and the 1 in the
    // indices must stay away, while the steps of the toon kind, 1920 and 161280, are still added.
    material_.Specular[0] = 1.0f;
    material_.SpecularGradBlend = 1;
    baseMaterial_ = MODELBASE_MATERIAL{};
    baseMaterial_.Kind = 1;
    baseMesh_.UseVertexSpecular = 0;
    Indices indices{0, 0, 0, 0};
    int specular = -1;
    ASSERT_TRUE(Prepare(indices, &specular));
    EXPECT_EQ(indices, (Indices{0, 1920, 0, 161280}));
    EXPECT_EQ(specular, 0);
}

TEST_F(ModelD3D9MaterialTest, MaterialSetUpReachesTheDevice) {
    // Diffuse alpha 0.5 under a colour-scale alpha of 0.5 is still drawn; the scales multiply each
    // colour component by component.
    const float diffuse[4] = {1.0f, 0.5f, 0.25f, 0.5f}, ambient[4] = {0.2f, 0.2f, 0.2f, 1.0f},
                specular[4] = {0.0f, 0.0f, 0.0f, 1.0f}, emissive[4] = {0.1f, 0.0f, 0.0f, 1.0f};
    std::memcpy(material_.Diffuse, diffuse, sizeof diffuse);
    std::memcpy(material_.Ambient, ambient, sizeof ambient);
    std::memcpy(material_.Specular, specular, sizeof specular);
    std::memcpy(material_.Emissive, emissive, sizeof emissive);
    material_.Power = 8.0f;
    const float extra[4] = {1, 2, 3, 4};
    std::memcpy(material_.Extra, extra, sizeof extra);
    material_.ColourOffset[0] = 10;
    material_.ColourOffset[1] = -20;
    material_.ColourOffset[2] = 30;
    material_.AlphaTest = 1;
    material_.AlphaFunc = 7;
    material_.AlphaRef = 16;
    mesh_.Effective.ColourScaleOn = 1;
    // Switching the colour scale on makes all its components count, and a fresh mesh holds zeros
    // there. They are set to 1 first so that only the three changed below have an effect.
    for (float& s : mesh_.Effective.ColourScale) s = 1.0f;
    mesh_.Effective.ColourScale[0] = 0.5f; // diffuse red
    mesh_.Effective.ColourScale[3] = 0.5f; // diffuse alpha
    mesh_.Effective.ColourScale[4] = 2.0f; // ambient red
    // The opacity goes into the blend factor and not into the diffuse alpha: that becomes 0.5 x
    // 0.5 = 0.25, while the factor's alpha is 255 x 0.5 cut down to 127, or 0x7F.
    mesh_.Effective.Opacity = 0.5f;
    baseMesh_.UseVertexDiffuse = 1;
    GraphTransforms.LightingOff = 0;
    // Both flags are cleared so that finding them at 1 afterwards shows that the prepare step
    // raised them.
    GraphTransforms.MaterialChanged = 0;
    D3D9StateCache.ShaderReselect = 0;
    // What the device held before: lighting off, no culling, no specular, both colours the other way.
    D3D9StateCache.Lighting = 0;
    // State that already matches the cache is not sent to the device. These values differ from the
    // wanted ones, so each switch must show up in the trace.
    D3D9StateCache.CullMode = 0;
    // This one already has the wanted value, so the expected list has no call for render state 29,
    // the specular switch.
    D3D9StateCache.SpecularEnable = 0;
    D3D9StateCache.DiffuseFromVertex = 0;
    D3D9StateCache.SpecularFromVertex = 1;
    // Starts the recording after the set-up, so that the list compared below holds nothing but the
    // calls of the prepare step.
    StartTrace();
    Indices indices{0, 0, 0, 0};
    int specularFlag = -1;
    ASSERT_TRUE(Prepare(indices, &specularFlag));

    const Win32::D3DMATERIAL9& set = D3D9StateCache.Material;
    EXPECT_FLOAT_EQ(set.Diffuse.r, 0.5f);
    EXPECT_FLOAT_EQ(set.Diffuse.g, 0.5f);
    EXPECT_FLOAT_EQ(set.Diffuse.a, 0.25f);
    EXPECT_FLOAT_EQ(set.Ambient.r, 0.4f);
    EXPECT_FLOAT_EQ(set.Emissive.r, 0.1f);
    EXPECT_FLOAT_EQ(set.Power, 8.0f);
    EXPECT_EQ(std::memcmp(D3D9StateCache.MaterialExtra, extra, sizeof extra), 0);
    EXPECT_EQ(GraphTransforms.MaterialChanged, 1);
    EXPECT_EQ(D3D9StateCache.ShaderReselect, 1);
    EXPECT_EQ(GraphSys.Draw.ColourOffset[1], -20);
    // The material's specular has alpha 1 but no red, green or blue, and the mesh takes none from
    // its vertices. Alpha alone does not make a material specular.
    EXPECT_EQ(specularFlag, 0);
    // The record: alpha test from the material, the factor 255 x 0.5 as alpha over white, alpha
    // blending, no separate alpha blend, the material's layer count as stage count.
    EXPECT_EQ(blend_.AlphaTestEnable, 1);
    EXPECT_EQ(blend_.AlphaFunc, 7);
    EXPECT_EQ(blend_.AlphaRef, 16);
    EXPECT_EQ(blend_.TextureFactor, 0x7FFFFFFFu);
    EXPECT_EQ(blend_.SeparateAlphaBlendEnable, 0);
    // -1 marks a field with no value of its own. Separate alpha blending is off, so the three
    // alpha settings have nothing to say.
    EXPECT_EQ(blend_.SrcBlendAlpha, -1);
    EXPECT_EQ(blend_.DestBlendAlpha, -1);
    EXPECT_EQ(blend_.BlendOpAlpha, -1);
    EXPECT_EQ(blend_.StageCount, 0);
    // The device in this order: the material, back faces culled, the diffuse colour from the vertices
    // and the specular from the material, lighting.
    const std::vector<std::string> expected = {
        "SetMaterial", "SetRenderState(22, 0x3) = S_OK", "SetRenderState(145, 0x1) = S_OK",
        "SetRenderState(146, 0x0) = S_OK", "SetRenderState(137, 0x1) = S_OK"};
    std::vector<std::string> got;
    // Cuts the material call down to its name, since its arguments were checked through the cache
    // above. What counts here is its place before the render states.
    for (const std::string& line : Calls())
        got.push_back(line.rfind("SetMaterial", 0) == 0 ? "SetMaterial" : line);
    EXPECT_EQ(got, expected);

    // A colour-scale alpha of 1e-7 leaves nothing drawn and nothing changed.
    mesh_.Effective.ColourScale[3] = 0.0000001f;
    // The first call copied 10 to the global offset. If the skipped call got as far as that copy,
    // the last check below would find 99 there instead.
    material_.ColourOffset[0] = 99;
    std::memset(&blend_, 0x5A, sizeof blend_);
    const D3D9UserBlendInfo before = blend_;
    StartTrace();
    indices = Indices{3, 4, 5, 6};
    EXPECT_FALSE(Prepare(indices, &specularFlag));
    EXPECT_EQ(indices, (Indices{3, 4, 5, 6}));
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(std::memcmp(&blend_, &before, sizeof blend_), 0);
    EXPECT_EQ(GraphSys.Draw.ColourOffset[0], 10);
}

TEST_F(ModelD3D9MaterialTest, BlendRecordFollowsTheBlendMode) {
    using namespace D3D9Num;
    // The int that memset with 0x5A leaves in every field of the record, used to recognise fields
    // that were not written.
    const int keep = 0x5A5A5A5A;
    // Mode 0 switches blending off and fills the record with the factors the device already has,
    // so that applying it changes no factor. They are read before the loop as the expected values
    // of the first row.
    const int cur[3] = {D3D9StateCache.AppliedBlend.SrcBlend, D3D9StateCache.AppliedBlend.DestBlend,
                        D3D9StateCache.AppliedBlend.BlendOp};
    // Premultiplied alpha swaps the source factor SRCALPHA for ONE in modes 1 and 2, because the
    // colour already contains its alpha, but mode 10 keeps SRCALPHA even then. Mode 3 subtracts
    // the source from the target. Modes 4 and 11 multiply the target by the source colour, and
    // mode 14 simply replaces the target.
    const struct {
        int Mode, Premultiplied, Enable, Src, Dest, Op;
    } cases[] = {
        {0, 0, 0, cur[0], cur[1], cur[2]},
        {1, 0, 1, BLEND_SRCALPHA, BLEND_INVSRCALPHA, BLENDOP_ADD},
        {1, 1, 1, BLEND_ONE, BLEND_INVSRCALPHA, BLENDOP_ADD},
        {2, 0, 1, BLEND_SRCALPHA, BLEND_ONE, BLENDOP_ADD},
        {2, 1, 1, BLEND_ONE, BLEND_ONE, BLENDOP_ADD},
        {3, 1, 1, BLEND_ONE, BLEND_ONE, BLENDOP_REVSUBTRACT},
        {4, 1, 1, BLEND_ZERO, BLEND_SRCCOLOR, BLENDOP_ADD},
        {11, 0, 1, BLEND_ZERO, BLEND_SRCCOLOR, BLENDOP_ADD},
        {10, 1, 1, BLEND_SRCALPHA, BLEND_INVSRCALPHA, BLENDOP_ADD},
        {14, 0, 1, BLEND_ONE, BLEND_ZERO, BLENDOP_ADD},
        {7, 0, keep, keep, keep, keep}, // no row: the record keeps what it held
    };
    for (const auto& c : cases) {
        // Mode and flag in one number for the failure message: 101 is mode 10 with premultiplied
        // alpha and 110 is mode 11 without it.
        SCOPED_TRACE(c.Mode * 10 + c.Premultiplied);
        std::memset(&blend_, 0x5A, sizeof blend_);
        model_.PremultipliedAlpha = static_cast<std::uint8_t>(c.Premultiplied);
        material_.BlendMode = 1;
        mesh_.BlendModeOverride = c.Mode; // the mesh's override wins over the material's
        Indices indices{0, 0, 0, 0};
        int specular = 0;
        ASSERT_TRUE(Prepare(indices, &specular));
        EXPECT_EQ(blend_.AlphaBlendEnable, c.Enable);
        EXPECT_EQ(blend_.SrcBlend, c.Src);
        EXPECT_EQ(blend_.DestBlend, c.Dest);
        EXPECT_EQ(blend_.BlendOp, c.Op);
    }
    // The parameter override and the opacity make the factor's alpha.
    mesh_.BlendParamOverride = 100;
    mesh_.Effective.Opacity = 0.5f;
    Indices indices{0, 0, 0, 0};
    int specular = 0;
    ASSERT_TRUE(Prepare(indices, &specular));
    EXPECT_EQ(blend_.TextureFactor, 0x32FFFFFFu);
    // Values beyond the byte (a damaged parameter or opacity) give the nearest alpha.
    const struct {
        int Param;
        float Opacity;
        Win32::D3DCOLOR Factor;
    } beyond[] = {{300, 1.0f, 0xFFFFFFFFu},
                  {255, 4.0f, 0xFFFFFFFFu},
                  {-5, 1.0f, 0x00FFFFFFu},
                  {255, std::nanf(""), 0x00FFFFFFu}};
    // The product must be limited before it becomes a byte. 255 x 4 = 1020 ends at 255 and -5 at
    // 0. A NaN fails every ordered comparison and has no defined conversion to an integer, so it
    // needs an outcome of its own, which is 0.
    for (const auto& b : beyond) {
        mesh_.BlendParamOverride = b.Param;
        mesh_.Effective.Opacity = b.Opacity;
        ASSERT_TRUE(Prepare(indices, &specular));
        EXPECT_EQ(blend_.TextureFactor, b.Factor) << b.Param << " x " << b.Opacity;
    }
    mesh_.BlendParamOverride = -1;
    mesh_.Effective.Opacity = 1.0f;

    // While a shadow map is drawn the mode counts as 0 and nothing is culled.
    GraphSys.Draw.ShadowMapDrawing = 1;
    // Mode 2 would normally switch blending on, so a 0 in the record can only come from the
    // shadow-map rule. The second call, with the flag cleared, shows that culling returns with it.
    mesh_.BlendModeOverride = 2;
    ASSERT_TRUE(Prepare(indices, &specular));
    EXPECT_EQ(blend_.AlphaBlendEnable, 0);
    EXPECT_EQ(D3D9StateCache.CullMode, 0);
    GraphSys.Draw.ShadowMapDrawing = 0;
    ASSERT_TRUE(Prepare(indices, &specular));
    EXPECT_EQ(D3D9StateCache.CullMode, 1);
}

namespace {

// A stage as the cascade should build it: graph, coordinate index, result to the temporary register,
// colour arg1 op arg2, alpha arg1 op arg2 (-1: left as the device holds it).
struct WantStage {
    // Listed in the order in which a stage is read: what is bound, where the result goes, then the
    // colour and alpha formulas. Kept is a real value in the record, so the record must hold -1
    // there too.
    int Graph, Coord, Temp, C1, COp, C2, A1, AOp, A2;
};
// The argument numbers are those of Direct3D 9's D3DTA values: diffuse, current, texture, factor,
// specular and temporary register. The operation numbers below are likewise its D3DTOP values.
constexpr int Dif = 0, Cur = 1, Tex = 2, Fac = 3, Spe = 4, Tmp = 5, Kept = -1;
constexpr int OpDisable = 1, OpSelect1 = 2, OpModulate = 4, OpAdd = 7, OpBlendTextureAlpha = 13,
              OpBlendFactorAlpha = 14, OpBlendCurrentAlpha = 16;
constexpr WantStage Layer0Stage{MaterialLayerGraph[0], 0, 0, Tex, OpModulate, Dif, Tex, OpModulate, Dif};
// Passes the colour on and multiplies the alpha by the factor, which carries the blend parameter
// times the opacity. With a factor alpha of 127 the mesh comes out at about half its alpha.
constexpr WantStage FactorAlphaStage{0, 0, 0, Cur, OpSelect1, Kept, Cur, OpModulate, Fac};
// Direct3D stops the cascade at the first stage whose colour operation is disabled. Each expected
// list ends with this entry, and it is included in StageCount.
constexpr WantStage DisabledStage{0, 0, 0, Tex, OpDisable, Dif, Tex, OpDisable, Dif};

bool SameStage(const D3D9TextureStageEntry& e, const WantStage& w) {
    return reinterpret_cast<std::intptr_t>(e.Texture) == w.Graph && e.TexCoordIndex == w.Coord &&
           e.ResultToTemp == w.Temp && e.ColorArg1 == w.C1 && e.ColorOp == w.COp && e.ColorArg2 == w.C2 &&
           e.AlphaArg1 == w.A1 && e.AlphaOp == w.AOp && e.AlphaArg2 == w.A2;
}

} // namespace

// Each case sets up a material, binds it on the fixed-function path and compares the cascade
// twice: first the record that was built, then the state that reached the device cache.
TEST_F(ModelD3D9MaterialTest, FixedFunctionStagesMixLayersGradationsAndSphereMaps) {
    struct Case {
        const char* Name;
        int TempRegister;
        void (*Setup)(MODEL_MATERIAL&, MODELBASE_MATERIAL&, MODEL_TEXTURE*, MODELBASE_TEXTURE*);
        std::vector<WantStage> Stages;
    };
    const std::vector<Case> cases = {
        {"two layers added, alpha blending",
         0,
         [](MODEL_MATERIAL& m, MODELBASE_MATERIAL&, MODEL_TEXTURE*, MODELBASE_TEXTURE*) {
             m.LayerCount = 2;
             m.Layer1Texture = 1;
             // Blend 1 becomes the add operation. The second layer changes the colour only: its
             // alpha operation selects the current alpha, so the alpha of layer 0 goes through.
             m.Layer1Blend = 1;
         },
         {Layer0Stage,
          {MaterialLayerGraph[1], 1, 0, Tex, OpAdd, Cur, Cur, OpSelect1, Kept},
          FactorAlphaStage,
          DisabledStage}},
        {"no layer, blend mode 11 fades by the factor",
         0,
         [](MODEL_MATERIAL& m, MODELBASE_MATERIAL&, MODEL_TEXTURE*, MODELBASE_TEXTURE*) {
             m.LayerCount = 0;
             // Mode 11 multiplies the target by the source colour, so fading has to go towards
             // white and not towards transparent. The factor's colour is white, so at a factor
             // alpha of 0 the stage yields white and the target keeps its colour. With no layer,
             // the white graph leaves the diffuse colour as it is.
             m.BlendMode = 11;
         },
         {{MaterialWhiteGraph, 0, 0, Tex, OpModulate, Dif, Tex, OpModulate, Dif},
          {0, 0, 0, Cur, OpBlendFactorAlpha, Fac, Cur, OpSelect1, Kept},
          DisabledStage}},
        {"toon 1 without the temporary register, gradations blended by alpha",
         0,
         [](MODEL_MATERIAL& m, MODELBASE_MATERIAL& b, MODEL_TEXTURE*, MODELBASE_TEXTURE*) {
             b.Kind = 1;
             // The gradations use coordinate sets 1 and 2, behind the layer's set 0. They change
             // only the colour and hand on the layer's alpha.
             m.DiffuseGradTexture = 2;
             m.SpecularGradTexture = 3;
         },
         {Layer0Stage,
          {MaterialLayerGraph[2], 1, 0, Tex, OpBlendTextureAlpha, Cur, Cur, OpSelect1, Kept},
          {MaterialLayerGraph[3], 2, 0, Tex, OpBlendTextureAlpha, Cur, Cur, OpSelect1, Kept},
          FactorAlphaStage,
          DisabledStage}},
        {"toon 1 without the temporary register, added specular gradation of a texture number",
         0,
         [](MODEL_MATERIAL& m, MODELBASE_MATERIAL& b, MODEL_TEXTURE*, MODELBASE_TEXTURE*) {
             b.Kind = 1;
             m.DiffuseGradTexture = 2;
             m.SpecularGradTexture = 3;
             m.SpecularGradBlend = 1;
         },
         {Layer0Stage,
          {MaterialLayerGraph[2], 1, 0, Tex, OpBlendTextureAlpha, Cur, Cur, OpSelect1, Kept},
          {0, 2, 0, Tex, OpAdd, Cur, Cur, OpSelect1, Kept},
          FactorAlphaStage,
          DisabledStage}},
        {"toon 1 with the temporary register, multiplied diffuse, added specular",
         1,
         [](MODEL_MATERIAL& m, MODELBASE_MATERIAL& b, MODEL_TEXTURE*, MODELBASE_TEXTURE*) {
             b.Kind = 1;
             // Negative texture numbers pick system graphs: -2 the gradation graph and -1 the
             // default toon graph. The lit base goes to the temporary register while the next
             // stage works out gradation times specular in the current one. A third stage then
             // adds the two.
             m.DiffuseGradTexture = -2;
             m.DiffuseGradBlend = 2;
             m.SpecularGradTexture = -1;
             m.SpecularGradBlend = 1;
         },
         {Layer0Stage,
          {MaterialRampGraph, 1, 1, Tex, OpModulate, Cur, Cur, OpSelect1, Kept},
          {MaterialToonGraph, 2, 0, Tex, OpModulate, Spe, Cur, OpSelect1, Kept},
          {0, 0, 0, Tmp, OpAdd, Cur, Tmp, OpSelect1, Cur},
          FactorAlphaStage,
          DisabledStage}},
        {"toon 1 with the temporary register, gradations blended by alpha",
         1,
         [](MODEL_MATERIAL& m, MODELBASE_MATERIAL& b, MODEL_TEXTURE*, MODELBASE_TEXTURE*) {
             b.Kind = 1;
             m.DiffuseGradTexture = -1;
             // To blend by alpha, the specular stage also selects its texture's alpha. The
             // combining stage uses that as the weight between the specular colour and the stored
             // base, and then takes the alpha back from the temporary register, where the layer's
             // own alpha was kept.
             m.SpecularGradTexture = -1;
         },
         {Layer0Stage,
          {MaterialToonGraph, 1, 1, Tex, OpBlendTextureAlpha, Cur, Cur, OpSelect1, Kept},
          {MaterialToonGraph, 2, 0, Tex, OpModulate, Spe, Tex, OpSelect1, Kept},
          {0, 0, 0, Cur, OpBlendCurrentAlpha, Tmp, Tmp, OpSelect1, Cur},
          FactorAlphaStage,
          DisabledStage}},
        {"toon 2, multiplying sphere map of a missing texture",
         0,
         [](MODEL_MATERIAL& m, MODELBASE_MATERIAL& b, MODEL_TEXTURE*, MODELBASE_TEXTURE* bt) {
             b.Kind = 2;
             m.SphereMapTexture = 4;
             m.SphereMode = 2;
             m.DiffuseGradTexture = -1;
             // A missing texture is replaced by the white graph, so the multiplying sphere map
             // leaves the colour unchanged. The sphere map comes before the gradation in the
             // cascade although its coordinate set is the higher one.
             bt[4].Missing = 1;
         },
         {Layer0Stage,
          {MaterialWhiteGraph, 2, 0, Tex, OpModulate, Cur, Cur, OpSelect1, Kept},
          {MaterialToonGraph, 1, 0, Tex, OpBlendTextureAlpha, Cur, Cur, OpSelect1, Kept},
          {0, Kept, 0, Spe, OpAdd, Cur, Cur, OpSelect1, Kept},
          FactorAlphaStage,
          DisabledStage}},
        {"toon 2, adding sphere map whose own graph is excluded",
         0,
         [](MODEL_MATERIAL& m, MODELBASE_MATERIAL& b, MODEL_TEXTURE* t, MODELBASE_TEXTURE*) {
             b.Kind = 2;
             m.SphereMapTexture = 4;
             m.SphereMode = 1;
             m.DiffuseGradTexture = 5;
             // The texture has a graph of its own, 555, but the exclusion switch keeps it out of
             // sphere mapping, so the base texture's 105 is expected.
             t[4].OwnGraphSwitch = 1;
             t[4].OwnGraph = 555;
             t[4].SphereExcludesOwn = 1;
             // The gradation texture has no such exclusion, so the replacement 777 takes the place
             // of its base graph 106.
             t[5].ReplaceSwitch = 1;
             t[5].ReplaceGraph = 777;
         },
         {Layer0Stage,
          {MaterialLayerGraph[4], 2, 0, Tex, OpAdd, Cur, Cur, OpSelect1, Kept},
          {777, 1, 0, Tex, OpBlendTextureAlpha, Cur, Cur, OpSelect1, Kept},
          {0, Kept, 0, Spe, OpAdd, Cur, Cur, OpSelect1, Kept},
          FactorAlphaStage,
          DisabledStage}},
        {"toon 2 with sphere mode off",
         0,
         [](MODEL_MATERIAL& m, MODELBASE_MATERIAL& b, MODEL_TEXTURE*, MODELBASE_TEXTURE*) {
             b.Kind = 2;
             m.SphereMapTexture = 4;
             // Sphere mode 3 is neither adding nor multiplying. The stage is dropped although a
             // texture is named, and the gradation moves up behind layer 0.
             m.SphereMode = 3;
             m.DiffuseGradTexture = 2;
         },
         {Layer0Stage,
          {MaterialLayerGraph[2], 1, 0, Tex, OpBlendTextureAlpha, Cur, Cur, OpSelect1, Kept},
          {0, Kept, 0, Spe, OpAdd, Cur, Cur, OpSelect1, Kept},
          FactorAlphaStage,
          DisabledStage}},
    };
    const int savedTemp = D3D9StartupState.HasTempArg;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        material_ = MODEL_MATERIAL{};
        material_.Base = &baseMaterial_;
        material_.Diffuse[3] = 1.0f;
        material_.LayerCount = 1;
        material_.BlendMode = 1;
        material_.BlendParam = 255;
        baseMaterial_ = MODELBASE_MATERIAL{};
        for (int i = 0; i < MaterialTextures; ++i) {
            // Clearing the texture would also drop its link to the base texture, which the bind
            // step needs to find the graph, so the pointer is kept across the reset.
            const MODELBASE_TEXTURE* keepBase = textures_[i].Base;
            textures_[i] = MODEL_TEXTURE{};
            textures_[i].Base = const_cast<MODELBASE_TEXTURE*>(keepBase);
            textures_[i].ScaleU = textures_[i].ScaleV = 1.0f;
            textures_[i].AddressU = textures_[i].AddressV = 1;
            baseTextures_[i].Missing = 0;
        }
        c.Setup(material_, baseMaterial_, textures_, baseTextures_);
        D3D9StartupState.HasTempArg = c.TempRegister;
        std::memset(&blend_, 0, sizeof blend_);
        // The fourth argument chooses the path: 0 is the fixed-function cascade and 1, used
        // further down, the shader path.
        Model_D3D9_BindMeshTextures(&base_, &blend_, &mesh_, 0, 1);
        // Fatal on purpose: with a different count the loop would compare stages that were not
        // built.
        ASSERT_EQ(blend_.StageCount, static_cast<int>(c.Stages.size()));
        for (std::size_t k = 0; k < c.Stages.size(); ++k) {
            EXPECT_TRUE(SameStage(blend_.Stages[k], c.Stages[k]))
                << "stage " << k << ": " << blend_.Stages[k];
            // What the device was given: every operation and argument the stage writes.
            const D3D9TextureStageEntry& a = D3D9StateCache.AppliedBlend.Stages[k];
            const WantStage& w = c.Stages[k];
            for (const auto& [applied, wanted] : {std::pair{a.ColorOp, w.COp},
                                                  {a.ColorArg1, w.C1},
                                                  {a.ColorArg2, w.C2},
                                                  {a.AlphaOp, w.AOp},
                                                  {a.AlphaArg1, w.A1},
                                                  {a.AlphaArg2, w.A2}}) {
                // A kept argument is not sent to the device, so the cache may still hold whatever
                // an earlier set-up left there and nothing can be expected of it.
                if (wanted == Kept) continue;
                EXPECT_EQ(applied, wanted) << "device stage " << k;
            }
        }
    }
    D3D9StartupState.HasTempArg = savedTemp;
}

TEST_F(ModelD3D9MaterialTest, FixedFunctionSamplersAndTextureTransform) {
    // Layer 0 wraps with anisotropic filtering and is scaled (2, 1); the sphere map clamps all three
    // axes with the point filter. The user's own texture transform survives the model's.
    baseMaterial_.Kind = 2;
    material_.LayerCount = 1;
    material_.Layer0Texture = 0;
    material_.SphereMapTexture = 1;
    material_.SphereMode = 1;
    material_.DiffuseGradTexture = 2;
    textures_[0].FilterKind = 2;
    textures_[0].ScaleU = 2.0f;
    textures_[1].FilterKind = 0;
    textures_[2].FilterKind = 1;
    GraphTransforms.TextureTransformUse = 1;
    GraphTransforms.TextureTransform.m[2][0] = 0.25f;
    const MAT4F user = GraphTransforms.TextureTransform;
    // Set to 1 as if the user's matrix were on the device. The bind step must reset it, because it
    // puts the model's matrices there instead, and the user's matrix has to be sent again later.
    GraphTransforms.TextureTransformApplied = 1;
    Model_D3D9_BindMeshTextures(&base_, &blend_, &mesh_, 0, 1);
    const D3D9STATECACHE& c = D3D9StateCache;
    // Address 1 is wrap and 3 is clamp; filter 1 is point, 2 linear and 3 anisotropic. Textures 1
    // and 2 ask for wrap in their records, but as sphere map and gradation they are clamped all
    // the same. Only the anisotropic kind gets a mip filter here.
    const struct {
        int Sampler, U, V, W, Min, Mag, Mip;
    } samplers[] = {{0, 1, 1, 3, 3, 2, 2}, {1, 3, 3, 3, 1, 1, 0}, {2, 3, 3, 3, 2, 2, 0}};
    for (const auto& s : samplers) {
        SCOPED_TRACE(s.Sampler);
        EXPECT_EQ(c.AddressU[s.Sampler], s.U);
        EXPECT_EQ(c.AddressV[s.Sampler], s.V);
        EXPECT_EQ(c.AddressW[s.Sampler], s.W);
        EXPECT_EQ(c.MinFilter[s.Sampler], s.Min);
        EXPECT_EQ(c.MagFilter[s.Sampler], s.Mag);
        EXPECT_EQ(c.MipFilter[s.Sampler], s.Mip);
    }
    for (int stage = 0; stage < 4; ++stage) {
        EXPECT_EQ(c.TextureTransformUse[stage], 1);
        EXPECT_FLOAT_EQ(c.TextureTransforms[stage].m[0][0], 2.0f);
        EXPECT_FLOAT_EQ(c.TextureTransforms[stage].m[1][1], 1.0f);
    }
    EXPECT_EQ(std::memcmp(&GraphTransforms.TextureTransform, &user, sizeof user), 0);
    EXPECT_EQ(GraphTransforms.TextureTransformUse, 1);
    EXPECT_EQ(GraphTransforms.TextureTransformApplied, 0);
    // A toon material on the fixed-function path draws without the device's specular.
    EXPECT_EQ(c.SpecularEnable, 0);

    // Without a scale the frame's own matrix switch and matrix go on.
    textures_[0].ScaleU = 1.0f;
    frame_.TexCoordMatrixOn = 0;
    Model_D3D9_BindMeshTextures(&base_, &blend_, &mesh_, 0, 1);
    for (int stage = 0; stage < 4; ++stage) EXPECT_EQ(c.TextureTransformUse[stage], 0);
}

TEST_F(ModelD3D9MaterialTest, ShaderPathBindsSamplersRegistersAndTheVolumeTexture) {
    GraphSys.ShadersUsable = 1;
    baseMaterial_.Kind = 1;
    baseMaterial_.NormalMapLayerCount = 1;
    baseMaterial_.NormalMapTexture = 1;
    material_.LayerCount = 2;
    material_.Layer1Texture = 5;
    material_.DiffuseGradTexture = -1;
    material_.SpecularGradTexture = 3;
    // The shader receives the inverse, 1 / 0.25 = 4. That is exact in binary, so the registers
    // below can be compared without a tolerance.
    material_.OutlineWidth = 0.25f;
    const float outline[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    std::memcpy(material_.OutlineColour, outline, sizeof outline);
    textures_[0].ScaleU = 2.0f;
    // Shadow map 1 is expected on sampler 9, behind the eight samplers of the material, and the
    // stage count of 11 covers samplers 0 to 10.
    GraphSys.Draw.ShadowMaps[1] = 77;
    // Fills every stage with a handle that no other record uses. Samplers without a texture must
    // then be set back to 0 by the bind step, since a leftover 55 would fail the table below.
    for (auto& stage : blend_.Stages) stage.Texture = reinterpret_cast<void*>(std::intptr_t{55});
    Model_D3D9_BindMeshTextures(&base_, &blend_, &mesh_, 1, 1);

    // Sampler by sampler: layer 0, the normal map, the white graph, the default toon graph for the
    // diffuse gradation, and the specular gradation. After two empty ones comes layer 1 on sampler
    // 7, then the shadow maps.
    const int graphs[12] = {MaterialLayerGraph[0],
                            MaterialLayerGraph[1],
                            MaterialWhiteGraph,
                            MaterialToonGraph,
                            MaterialLayerGraph[3],
                            0,
                            0,
                            MaterialLayerGraph[5],
                            0,
                            77,
                            0,
                            0};
    for (int s = 0; s < 12; ++s)
        EXPECT_EQ(reinterpret_cast<std::intptr_t>(blend_.Stages[s].Texture), graphs[s]) << "sampler " << s;
    EXPECT_EQ(blend_.StageCount, 11);
    const D3D9STATECACHE& c = D3D9StateCache;
    for (int s : {6, 9}) {
        EXPECT_EQ(c.AddressU[s], 3);
        EXPECT_EQ(c.MinFilter[s], 2);
        EXPECT_EQ(c.MipFilter[s], 2);
    }
    // Toon kind 1 samples the peak colours from the volume texture on sampler 6.
    ASSERT_NE(D3D9StartupState.RgbVolumeTexture, nullptr);
    // The blend record holds 0 for this sampler, so the volume texture is bound to the device
    // separately from the record.
    EXPECT_EQ(c.AppliedBlend.Stages[6].Texture, D3D9StartupState.RgbVolumeTexture);
    // The coordinate transform rows (scale (2, 1) over the identity), the outline colour and the
    // inverse width.
    const auto floats = [](int kind, int area, int reg) {
        std::vector<float> v(4);
        std::memcpy(v.data(), D3D9ShaderConstSet.Areas[kind][area].Values + 16 * reg, 16);
        return v;
    };
    // A register holds one column of the matrix, with the factors for u, v and the constant part
    // together. Register 88 gives the new u, here 2u, and 89 gives v unchanged.
    EXPECT_EQ(floats(D3D9_CONST_VS_FLOAT, 0, 88), (std::vector<float>{2, 0, 0, 0}));
    EXPECT_EQ(floats(D3D9_CONST_VS_FLOAT, 0, 89), (std::vector<float>{0, 1, 0, 0}));
    EXPECT_EQ(floats(D3D9_CONST_PS_FLOAT, 2, 6), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(floats(D3D9_CONST_PS_FLOAT, 2, 7), (std::vector<float>{4, 4, 4, 4}));
    for (int stage = 0; stage < 8; ++stage) EXPECT_EQ(c.AppliedBlend.Stages[stage].TexCoordIndex, stage);

    // A frame matrix with a translation lands in the fourth column of both rows.
    frame_.TexCoordMatrixOn = 1;
    // Row 3 of the matrix holds the translation. The new u is 2u + 0.5, so the texture's scale is
    // applied before the frame's matrix; the other way round the 0.5 would be doubled to 1.
    frame_.TexCoordMatrix.m[3][0] = 0.5f;
    frame_.TexCoordMatrix.m[3][1] = -0.5f;
    Model_D3D9_BindMeshTextures(&base_, &blend_, &mesh_, 1, 1);
    EXPECT_EQ(floats(D3D9_CONST_VS_FLOAT, 0, 88), (std::vector<float>{2, 0, 0, 0.5f}));
    EXPECT_EQ(floats(D3D9_CONST_VS_FLOAT, 0, 89), (std::vector<float>{0, 1, 0, -0.5f}));
    // With the frame's switch off the matrix it still holds does not count: the scale goes on alone.
    frame_.TexCoordMatrixOn = 0;
    Model_D3D9_BindMeshTextures(&base_, &blend_, &mesh_, 1, 1);
    EXPECT_EQ(floats(D3D9_CONST_VS_FLOAT, 0, 88), (std::vector<float>{2, 0, 0, 0}));
    EXPECT_EQ(floats(D3D9_CONST_VS_FLOAT, 0, 89), (std::vector<float>{0, 1, 0, 0}));
}

TEST_F(ModelD3D9MaterialTest, OutlinePassHasItsOwnMaterialAndStages) {
    using namespace D3D9Num;
    // The colour goes into the outline's diffuse, but its alpha of 0.1 does not: the device gets 1
    // instead, as the checks after the loop show.
    const float outline[4] = {0.5f, 0.25f, 1.0f, 0.1f};
    std::memcpy(material_.OutlineColour, outline, sizeof outline);
    // A specular colour and premultiplied alpha are set so that the outline can be seen to ignore
    // them: its own specular is 0 and the source factor in modes 1 and 2 stays SRCALPHA.
    material_.Specular[0] = 1.0f;
    model_.PremultipliedAlpha = 1;
    const struct {
        int Mode, Src, Dest;
        WantStage Closing;
    } cases[] = {
        {1, BLEND_SRCALPHA, BLEND_INVSRCALPHA, FactorAlphaStage},
        {2, BLEND_SRCALPHA, BLEND_ONE, FactorAlphaStage},
        {11, BLEND_ZERO, BLEND_SRCCOLOR, {0, 0, 0, Cur, OpBlendFactorAlpha, Fac, Cur, OpSelect1, Kept}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Mode);
        material_.BlendMode = c.Mode;
        std::memset(&blend_, 0, sizeof blend_);
        // This fills the blend record and sets the material and the width register. The bind step
        // after it extends the record from one stage to three and applies it to the device, so the
        // two have to run in this order.
        Model_D3D9_PrepareOutlineMaterial(&blend_, &mesh_, 0.03f);
        EXPECT_EQ(blend_.AlphaBlendEnable, 1);
        EXPECT_EQ(blend_.SrcBlend, c.Src);
        EXPECT_EQ(blend_.DestBlend, c.Dest);
        EXPECT_EQ(blend_.StageCount, 1);
        Model_D3D9_BindOutlineTextures(&base_, &blend_, &mesh_, 0);
        ASSERT_EQ(blend_.StageCount, 3);
        EXPECT_TRUE(SameStage(blend_.Stages[0],
                              {MaterialWhiteGraph, 0, 0, Tex, OpModulate, Dif, Tex, OpModulate, Dif}))
            << blend_.Stages[0];
        EXPECT_TRUE(SameStage(blend_.Stages[1], c.Closing)) << blend_.Stages[1];
        EXPECT_TRUE(SameStage(blend_.Stages[2], DisabledStage)) << blend_.Stages[2];
    }
    const D3D9STATECACHE& c = D3D9StateCache;
    EXPECT_FLOAT_EQ(c.Material.Diffuse.r, 0.5f);
    EXPECT_FLOAT_EQ(c.Material.Diffuse.b, 1.0f);
    EXPECT_FLOAT_EQ(c.Material.Diffuse.a, 1.0f);
    EXPECT_FLOAT_EQ(c.Material.Specular.r, 0.0f);
    EXPECT_FLOAT_EQ(c.Material.Power, 0.0f);
    // The mesh itself culls with 1. The outline pass uses 2 instead, so the other side of the mesh
    // is the one that gets drawn.
    EXPECT_EQ(c.CullMode, 2);
    EXPECT_EQ(c.SpecularEnable, 0);
    EXPECT_EQ(c.Lighting, 0);
    std::vector<float> width(4);
    // The width passed to the prepare step is repeated in all four components of vertex register
    // 42.
    std::memcpy(width.data(), D3D9ShaderConstSet.Areas[D3D9_CONST_VS_FLOAT][2].Values + 16 * 42, 16);
    EXPECT_EQ(width, (std::vector<float>{0.03f, 0.03f, 0.03f, 0.03f}));

    // From the mode-1 set-up to the mode-11 one the device gets exactly the new blend factors (ZERO,
    // SRCCOLOR) and stage 1's two new operations (its second colour argument, the factor, stayed
    // from an earlier mode-11 set-up), and the vertex-texture sampler after the last stage is
    // unbound as always.
    material_.BlendMode = 1;
    // The loop ended in mode 11, so mode 1 has to be set up in full again. Without this the cache
    // would already match and the trace would miss the changes.
    Model_D3D9_PrepareOutlineMaterial(&blend_, &mesh_, 0.03f);
    Model_D3D9_BindOutlineTextures(&base_, &blend_, &mesh_, 0);
    material_.BlendMode = 11;
    Model_D3D9_PrepareOutlineMaterial(&blend_, &mesh_, 0.03f);
    // Starts after the prepare step for mode 11, which only fills the record as far as blending
    // goes. The blend factors therefore appear in the trace of the bind step.
    StartTrace();
    Model_D3D9_BindOutlineTextures(&base_, &blend_, &mesh_, 0);
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "SetRenderState(19, 0x1) = S_OK", "SetRenderState(20, 0x3) = S_OK",
                           "SetTextureStageState(1, 4, 0x2) = S_OK", "SetTextureStageState(1, 1, 0xe) = S_OK",
                           "SetTexture(260, null) = S_OK"}));

    // The shader path binds the white graph on stage 0 of three.
    Model_D3D9_BindOutlineTextures(&base_, &blend_, &mesh_, 1);
    EXPECT_EQ(blend_.StageCount, 3);
    EXPECT_EQ(reinterpret_cast<std::intptr_t>(blend_.Stages[0].Texture), MaterialWhiteGraph);
}
