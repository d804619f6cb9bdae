// The Direct3D 11 mesh drawer on the recording device: draw calls of multi-copy batches, invisible
// meshes, the outline's screen-size correction, culling and blending, the bone palette and the
// world matrix by precision, and the CPU skinning of kind-3 lists with its single upload.
#include "VaModel.h"
#include "VaModelMesh.h"

#include "../ModelFixture.h"
#include "D3D11PipelineTestSupport.h"
#include "D3DOnGlTestSupport.h"
#include "../VaGraphicsTestSupport.h"
#include "VaMath.h"
#include "VaMemory.h"
#include "Windows/VaGraphicsD3D11State.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace VaVor;
using D3D11Test::C;

// One mesh of one frame, built by hand: the lists lie in one buffer record whose buffers the test
// makes; the model draws CopiesToDraw copies when the base is multi-copy.
struct HandMesh {
    MODELBASE_RECORD base{};
    MODEL_RECORD model{};
    MODELBASE_FRAME frameBase{};
    MODEL_FRAME frame{};
    MODELBASE_MATERIAL baseMaterial{};
    MODEL_MATERIAL material{};
    MODELBASE_MESH baseMesh{};
    MODEL_MESH mesh{};
    MODEL_VB_RECORD record{};
    std::vector<MODELBASE_TRIANGLELIST> lists;
    std::vector<MODEL_TRIANGLELIST> entries;
    std::vector<MODEL_TRIANGLELIST_D3D11> entryParts;
    std::vector<MODEL_MATRIX34> matrices;   // the model's matrices: frame world first, then bones
    std::vector<MODEL_MATRIX34*> boneTable; // the frame's bone table
    std::vector<MAT34F> copyMatrices;
    std::vector<std::int32_t> boneSlots;

    HandMesh(int listCount, int bones) : lists(listCount), entries(listCount), entryParts(listCount) {
        model.Base = &base;
        model.Frames = &frame;
        frame.Model = &model;
        frame.BaseFrame = &frameBase;
        frame.FirstMesh = &mesh;
        mesh.Frame = &frame;
        mesh.BaseMesh = &baseMesh;
        mesh.Material = &material;
        mesh.BlendModeOverride = -1;
        mesh.BlendParamOverride = -1;
        mesh.Effective.Visible = 1;
        mesh.Effective.Opacity = 1.0f;
        mesh.FirstTriangleList = entries.data();
        material.Base = &baseMaterial;
        for (int k = 0; k < 4; ++k) material.Diffuse[k] = 1.0f;
        material.BlendMode = 0;
        material.BlendParam = 255;
        material.Power = 1.0f;
        baseMesh.Frame = &frameBase;
        baseMesh.Material = &baseMaterial;
        baseMesh.TriangleListCount = listCount;
        baseMesh.FirstTriangleList = lists.data();
        baseMesh.CullMode = 1;
        record.Stride = 64;
        record.Platform = &record.PlatformPart.D3D11;
        for (int i = 0; i < listCount; ++i) {
            MODELBASE_TRIANGLELIST& list = lists[i];
            list.Buffer = &record;
            list.Mesh = &baseMesh;
            list.VertexCount = 4;
            list.IndexCount = 6;
            list.StartVertex = 4 * i;
            list.StartIndex = 12 * i;
            list.OutlineStartIndex = 12 * i + 6;
            list.CopyCount = 1;
            entries[i].Mesh = &mesh;
            entries[i].Platform = &entryParts[i];
        }
        // Frame world matrix and the bone matrices, each a scale with a distinct translation.
        matrices.resize(1 + bones);
        for (int m = 0; m <= bones; ++m) SetMatrix(m, 1.0 + m, 0.5 * m, -0.25 * m, 2.0 * m);
        frame.World = matrices[0];
        frameBase.SkinBoneCount = bones;
        boneTable.resize(bones);
        for (int b = 0; b < bones; ++b) boneTable[b] = &matrices[1 + b];
        frame.BoneMatrices = boneTable.data();
        model.Matrices = matrices.data();
    }

    // A compact matrix scale s with translation (x, y, z), in the switch's precision.
    void SetMatrix(int m, double s, double x, double y, double z) {
        MODEL_MATRIX34& out = matrices[m];
        out = MODEL_MATRIX34{};
        const double rows[3][4] = {{s, 0, 0, x}, {0, s, 0, y}, {0, 0, s, z}};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) {
                if (UseDoublePrecisionMatrices)
                    out.Double.m[r][c] = rows[r][c];
                else
                    out.Float.m[r][c] = static_cast<float>(rows[r][c]);
            }
    }
};

class ModelD3D11Draw : public D3D11Test::PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        savedPrecision_ = UseDoublePrecisionMatrices;
        UseDoublePrecisionMatrices = 0;
        ASSERT_EQ(StartModelSystem(), 0);
    }
    void TearDown() override {
        ShutdownModelSystem();
        for (Win32::ID3D11Buffer* buffer : buffers_) buffer->Release();
        buffers_.clear();
        UseDoublePrecisionMatrices = savedPrecision_;
        PipelineTest::TearDown();
    }

    // Gives the hand mesh's record a vertex buffer of `vertices` and an index buffer of `indices`.
    void MakeBuffers(HandMesh& hand, int vertices, int indices) {
        hand.record.PlatformPart.D3D11.VertexBuffer = MakeBuffer(vertices * hand.record.Stride, 1);
        hand.record.PlatformPart.D3D11.IndexBuffer = MakeBuffer(indices * 2, 2);
    }
    Win32::ID3D11Buffer* MakeBuffer(int bytes, Win32::UINT bind) {
        Win32::D3D11_BUFFER_DESC desc{};
        desc.ByteWidth = static_cast<Win32::UINT>(bytes);
        desc.Usage = Win32::D3D11_USAGE_DEFAULT;
        desc.BindFlags = bind;
        Win32::ID3D11Buffer* buffer = nullptr;
        Quietly([&] { GraphicsApiRefs.D3D11Device->CreateBuffer(&desc, nullptr, &buffer); });
        EXPECT_NE(buffer, nullptr);
        if (buffer != nullptr) buffers_.push_back(buffer);
        return buffer;
    }

    static std::vector<std::string> Draws() {
        std::vector<std::string> draws;
        for (const std::string& line : Trace())
            if (line.rfind("DrawIndexed(", 0) == 0) draws.push_back(line);
        return draws;
    }
    // The matrix palette's entry as the model shaders read it.
    static const float* Palette(int entry) {
        return Graphics_D3D11_ConstRegister(D3D11_CB_VS_MODEL, entry * 3);
    }
    static const float* WorldRegisters() { return Graphics_D3D11_ConstRegister(D3D11_CB_VS_BASE, 11); }

    static int ShadowUse() { return UseDoublePrecisionMatrices && GraphSys.Draw.ShadowMaps[0] != 0 ? 1 : 0; }

    int savedPrecision_ = 0;
    std::vector<Win32::ID3D11Buffer*> buffers_;
};

TEST_F(ModelD3D11Draw, MultiCopyModelsDrawAsManyCopiesPerCallAsTheListHolds) {
    struct Case {
        int kind, bones, copyCount, copies;
        std::vector<int> perCall;
    };
    const Case cases[] = {
        {0, 0, 32, 100, {32, 32, 32, 4}},
        {1, 2, 27, 30, {27, 3}},
        {0, 0, 5, 5, {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + ", " + std::to_string(c.copies) + " copies");
        HandMesh hand(1, c.bones);
        MakeBuffers(hand, 4 * c.copyCount, 12 * c.copyCount);
        hand.base.MultiCopy = 1;
        // Three matrices per copy: the frame's at position 1, the bones' at 0 and 2.
        hand.base.MatricesPerCopy = 3;
        hand.base.FirstFrameMatrix = 1;
        MODELBASE_TRIANGLELIST& list = hand.lists[0];
        list.SkinningKind = static_cast<std::uint16_t>(c.kind);
        list.CopyCount = c.copyCount;
        list.BoneCount = c.bones;
        hand.boneSlots = {1, 0};
        list.BoneSlots = hand.boneSlots.data();
        // Bone slot 0 is matrix 1 of the model, slot 1 matrix 2 (matrix 0 is the frame's).
        hand.copyMatrices.resize(static_cast<std::size_t>(3 * c.copies));
        for (std::size_t i = 0; i < hand.copyMatrices.size(); ++i)
            hand.copyMatrices[i].m[0][3] = static_cast<float>(i);
        hand.model.CopyMatrices = hand.copyMatrices.data();
        hand.model.CopiesToDraw = c.copies;
        ClearTrace();
        const std::uint32_t calls = GraphSys.DrawCalls;
        Model_D3D11_RenderMesh(&hand.mesh, -1);
        const std::vector<std::string> draws = Draws();
        ASSERT_EQ(draws.size(), c.perCall.size());
        for (std::size_t d = 0; d < draws.size(); ++d)
            EXPECT_EQ(draws[d], "DrawIndexed(" + std::to_string(6 * c.perCall[d]) + ", 0, 0)");
        EXPECT_EQ(GraphSys.DrawCalls - calls, c.perCall.size());
        // The palette holds the last batch: copy q's matrices at entries j (kind 0) or j x bones + k.
        const int last = c.perCall.back(), first = c.copies - last;
        for (int j = 0; j < last; ++j) {
            const int q = first + j;
            if (c.kind == 0) {
                EXPECT_EQ(Palette(j)[3], static_cast<float>(3 * q + 1)) << "copy " << q;
            } else {
                // Slot 1 (matrix 2) first, then slot 0 (matrix 1).
                EXPECT_EQ(Palette(j * 2)[3], static_cast<float>(3 * q + 2)) << "copy " << q;
                EXPECT_EQ(Palette(j * 2 + 1)[3], static_cast<float>(3 * q + 1)) << "copy " << q;
            }
        }
    }
}

TEST_F(ModelD3D11Draw, AnInvisibleMeshDrawsNeitherItsBodyNorItsOutline) {
    struct Case {
        const char* name;
        bool scaleOn;
        float diffuseAlphaScale, opacity;
    };
    const Case cases[] = {
        {"diffuse alpha scaled to 0", true, 0.0f, 1.0f},
        {"opacity 0", true, 1.0f, 0.0f},
        {"opacity 0 without scales", false, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandMesh hand(1, 0);
        MakeBuffers(hand, 4, 12);
        // A toon mesh with an outline.
        hand.baseMaterial.Kind = ModelMaterialToon;
        hand.material.OutlineWidth = 0.05f;
        hand.lists[0].OutlineIndexCount = 6;
        hand.mesh.Effective.ColourScaleOn = c.scaleOn ? 1 : 0;
        for (float& scale : hand.mesh.Effective.ColourScale) scale = 1.0f;
        hand.mesh.Effective.ColourScale[3] = c.diffuseAlphaScale;
        hand.mesh.Effective.Opacity = c.opacity;
        ClearTrace();
        const std::uint32_t calls = GraphSys.DrawCalls;
        Model_D3D11_RenderMesh(&hand.mesh, -1);
        EXPECT_TRUE(Draws().empty());
        EXPECT_EQ(GraphSys.DrawCalls, calls);
        // Nothing of the mesh reached the device: no textures, no constants.
        for (const std::string& line : Trace())
            EXPECT_TRUE(line.rfind("IASetPrimitiveTopology", 0) == 0) << line;
    }
    // Visible, it draws its lists' bodies and then their outlines; list number 2 alone in both.
    HandMesh hand(3, 0);
    MakeBuffers(hand, 12, 36);
    hand.baseMaterial.Kind = ModelMaterialToon;
    hand.material.OutlineWidth = 0.05f;
    for (MODELBASE_TRIANGLELIST& list : hand.lists) list.OutlineIndexCount = 6;
    ClearTrace();
    Model_D3D11_RenderMesh(&hand.mesh, -1);
    EXPECT_EQ(Draws(), (std::vector<std::string>{"DrawIndexed(6, 0, 0)", "DrawIndexed(6, 12, 4)",
                                                 "DrawIndexed(6, 24, 8)", "DrawIndexed(6, 6, 0)",
                                                 "DrawIndexed(6, 18, 4)", "DrawIndexed(6, 30, 8)"}));
    ClearTrace();
    Model_D3D11_RenderMesh(&hand.mesh, 2);
    EXPECT_EQ(Draws(), (std::vector<std::string>{"DrawIndexed(6, 24, 8)", "DrawIndexed(6, 30, 8)"}));
}

// The screen as 50 pixels per world unit along x: world x maps to screen x x 50.
void FiftyPixelsPerUnit() {
    GRAPHTRANSFORMS& t = GraphTransforms;
    SetIdentityMatrixDouble(&t.World);
    SetIdentityMatrixDouble(&t.View);
    SetIdentityMatrixDouble(&t.ScreenShift);
    SetIdentityMatrixDouble(&t.Projection);
    t.Projection.m[0][0] = t.Projection.m[1][1] = 50.0;
    ConvertMatrixDoubleToFloat(&t.ViewF, &t.View);
    t.CombinedValid = 0;
}

TEST_F(ModelD3D11Draw, OutlineWidthGrowsToTheLeastDotWidthAtTheFramesOrigin) {
    struct Case {
        float width, minimumDots, expected;
    };
    // Worked out by hand at 50 pixels per unit: 0.01 is 0.5 pixels, below the default 1.125, so
    // 0.01 x 1.125 / 0.5; 0.1 is 5 pixels, wide enough; width 0 projects to 0 pixels, scaled by
    // 10,000,000 (still 0); 0.02 is 1 pixel, below a least width of 4.
    const Case cases[] = {
        {0.01f, 0.0f, 0.0225f},
        {0.1f, 0.0f, 0.1f},
        {0.0f, 2.0f, 0.0f},
        {0.02f, 4.0f, 0.08f},
    };
    FiftyPixelsPerUnit();
    for (const Case& c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.width) + ", least " + std::to_string(c.minimumDots));
        HandMesh hand(1, 0);
        MakeBuffers(hand, 4, 12);
        hand.baseMaterial.Kind = ModelMaterialToonSphere;
        hand.material.OutlineWidth = c.width;
        hand.material.OutlineMinDotWidth = c.minimumDots;
        hand.lists[0].OutlineIndexCount = 6;
        ClearTrace();
        Model_D3D11_RenderMesh(&hand.mesh, -1);
        EXPECT_EQ(Draws().size(), 2u);
        // Vertex slot 1 bytes 224 to 239: the width four times.
        const float* registers = Graphics_D3D11_ConstRegister(D3D11_CB_VS_BASE, 14);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(registers[k], c.expected, 1e-6f);
    }
}

TEST_F(ModelD3D11Draw, CullingAndBlendFollowTheMeshUnlessAShadowMapIsDrawn) {
    struct Case {
        int mode, premultiplied, shadowMapDrawing, cull;
        int row, wantedCull; // row -1: the previous blend state stays
        int draws;
    };
    const Case cases[] = {
        {1, 0, 0, 1, 1, 1, 2},
        {1, 1, 0, 2, 17, 2, 2},
        {2, 1, 0, 0, 18, 0, 2},
        {2, 0, 0, 1, 2, 1, 2},
        {3, 0, 0, 1, 16, 1, 2},
        {4, 0, 0, 1, 4, 1, 2},
        {14, 0, 0, 1, 14, 1, 2},
        {7, 0, 0, 1, -1, 1, 2},
        {12, 1, 0, 1, -1, 1, 2},
        // Drawing into a shadow map: no culling, no blending, no outline.
        {1, 1, 1, 1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", shadow map drawing " +
                     std::to_string(c.shadowMapDrawing));
        HandMesh hand(1, 0);
        MakeBuffers(hand, 4, 12);
        hand.baseMaterial.Kind = ModelMaterialToon;
        hand.material.OutlineWidth = 1.0f;
        hand.lists[0].OutlineIndexCount = 6;
        hand.material.BlendMode = c.mode;
        hand.model.PremultipliedAlpha = static_cast<std::uint8_t>(c.premultiplied);
        hand.baseMesh.CullMode = static_cast<std::uint8_t>(c.cull);
        GraphSys.Draw.ShadowMapDrawing = c.shadowMapDrawing;
        Graphics_D3D11_StateCache_SetBlendMode(5, nullptr, 0);
        ASSERT_EQ(Model_D3D11_PrepareMeshMaterial(&hand.mesh), true);
        EXPECT_EQ(C.BlendRow, c.row < 0 ? 5 : c.row);
        const Win32::D3D11_CULL_MODE culls[3] = {Win32::D3D11_CULL_NONE, Win32::D3D11_CULL_BACK,
                                                 Win32::D3D11_CULL_FRONT};
        EXPECT_EQ(C.Rasterizer.CullMode, culls[c.wantedCull]);
        ClearTrace();
        Model_D3D11_RenderMesh(&hand.mesh, -1);
        EXPECT_EQ(Draws().size(), static_cast<std::size_t>(c.draws));
        GraphSys.Draw.ShadowMapDrawing = 0;
    }
}

// The compact matrix of the 4 x 4 row-vector product of two compact matrices (a then b), worked
// out on the 4 x 4 forms.
MAT34D CompactProduct(const double a[3][4], const double b[3][4]) {
    double wa[4][4] = {}, wb[4][4] = {};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 4; ++k) {
            wa[k][r] = a[r][k];
            wb[k][r] = b[r][k];
        }
    wa[3][3] = wb[3][3] = 1.0;
    MAT34D out{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) sum += wa[r][k] * wb[k][c];
            out.m[c][r] = sum;
        }
    return out;
}

TEST_F(ModelD3D11Draw, WorldAndBoneMatricesFollowThePrecisionAndShadowUse) {
    // A view that turns x into -z and moves 10 along z.
    GRAPHTRANSFORMS& t = GraphTransforms;
    t.View = MAT4D{};
    t.View.m[0][2] = -1.0;
    t.View.m[1][1] = 1.0;
    t.View.m[2][0] = 1.0;
    t.View.m[3][2] = 10.0;
    t.View.m[3][3] = 1.0;
    ConvertMatrixDoubleToFloat(&t.ViewF, &t.View);
    double view[3][4];
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 4; ++k) view[r][k] = t.View.m[k][r];
    struct Case {
        const char* name;
        int precisionDouble, shadowSlot;
        bool product; // world x view goes to the device, whose view becomes the identity
    };
    const Case cases[] = {
        {"float", 0, 0, false}, {"double", 1, 0, true}, {"double with a shadow map", 1, 7, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseDoublePrecisionMatrices = c.precisionDouble;
        GraphSys.Draw.ShadowMaps[0] = c.shadowSlot;
        HandMesh hand(2, 2);
        MakeBuffers(hand, 8, 24);
        hand.lists[1].SkinningKind = ModelSkinningFourBones;
        hand.lists[1].BoneCount = 2;
        hand.boneSlots = {1, 0};
        hand.lists[1].BoneSlots = hand.boneSlots.data();
        // What the device gets for model matrix m.
        const auto expected = [&](int m) {
            double rows[3][4];
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 4; ++k)
                    rows[r][k] =
                        c.precisionDouble ? hand.matrices[m].Double.m[r][k] : hand.matrices[m].Float.m[r][k];
            if (!c.product)
                return MAT34D{{{rows[0][0], rows[0][1], rows[0][2], rows[0][3]},
                               {rows[1][0], rows[1][1], rows[1][2], rows[1][3]},
                               {rows[2][0], rows[2][1], rows[2][2], rows[2][3]}}};
            return CompactProduct(rows, view);
        };
        const auto expectMatrix = [](const float* registers, const MAT34D& m) {
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 4; ++k)
                    EXPECT_FLOAT_EQ(registers[r * 4 + k], static_cast<float>(m.m[r][k]));
        };
        const float* viewRegisters = Graphics_D3D11_ConstRegister(D3D11_CB_VS_BASE, 8);

        const std::vector<float> deviceView(viewRegisters, viewRegisters + 12);
        Model_D3D11_SetRigidWorldMatrix(&hand.frame.World, ShadowUse());
        expectMatrix(WorldRegisters(), expected(0));
        const std::vector<float> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
        EXPECT_EQ(std::vector<float>(viewRegisters, viewRegisters + 12), c.product ? identity : deviceView);

        ClearTrace();
        Model_D3D11_RenderMesh(&hand.mesh, -1);
        EXPECT_EQ(Draws(), (std::vector<std::string>{"DrawIndexed(6, 0, 0)", "DrawIndexed(6, 12, 4)"}));
        expectMatrix(WorldRegisters(), expected(0));
        expectMatrix(Palette(0), expected(2));
        expectMatrix(Palette(1), expected(1));
        // The palette went up before the skinned list's draw; the view is the draw state's again.
        const std::vector<std::string> trace = Trace();
        const std::string palette =
            "UpdateSubresource(" + Id(C.Standard[D3D11_CB_VS_MODEL]->Buffer) + ", 0, null, data, 0, 0)";
        std::size_t upload = trace.size(), draw = trace.size();
        for (std::size_t i = 0; i < trace.size(); ++i) {
            if (trace[i] == palette && upload == trace.size()) upload = i;
            if (trace[i] == "DrawIndexed(6, 12, 4)") draw = i;
        }
        EXPECT_LT(upload, draw);
        if (c.product) {
            for (int k = 0; k < 3; ++k)
                for (int r = 0; r < 4; ++r) EXPECT_EQ(viewRegisters[4 * k + r], t.ViewF.m[r][k]);
        }
        GraphSys.Draw.ShadowMaps[0] = 0;
    }
}

TEST_F(ModelD3D11Draw, CpuSkinnedListsAreSkinnedAndUploadedOncePerMeshDraw) {
    // The blend is summed in the switch's precision; the values here are exact in both.
    for (int precision = 0; precision < 2; ++precision) {
        SCOPED_TRACE(precision ? "double" : "float");
        UseDoublePrecisionMatrices = precision;
        HandMesh hand(1, 3);
        MakeBuffers(hand, 16, 12);
        // A toon mesh with an outline; its list of kind 3 starts at vertex 2 of the record.
        hand.baseMaterial.Kind = ModelMaterialToon;
        hand.material.OutlineWidth = 1.0f;
        MODELBASE_TRIANGLELIST& list = hand.lists[0];
        list.SkinningKind = ModelSkinningCpu;
        list.StartVertex = 2;
        list.OutlineIndexCount = 6;
        list.MaxBonesPerVertex = 3;
        // Records of 64 bytes: position, normal, four (slot, weight) pairs of which three count.
        struct Record {
            float position[4], normal[4];
            std::int32_t slot[4];
            float weight[4];
        };
        struct Pair {
            std::int32_t slot;
            float weight;
        };
        const Pair pairs[4][4] = {
            {{0, 1.0f}, {1, 0.5f}, {-1, 0}, {-1, 0}},       // weight 1: the first bone alone
            {{0, 0.25f}, {1, 0.75f}, {-1, 0}, {2, 9.0f}},   // ends at slot -1
            {{1, 0.5f}, {0, 0.0f}, {2, 0.5f}, {-1, 0}},     // a weight of 0 is skipped
            {{0, 0.5f}, {1, 0.25f}, {2, 0.25f}, {1, 0.9f}}, // ends after three pairs
        };
        std::vector<std::uint8_t> records(4 * 64 + 16);
        auto* aligned = reinterpret_cast<std::uint8_t*>(
            (reinterpret_cast<std::uintptr_t>(records.data()) + 15) & ~std::uintptr_t{15});
        for (int i = 0; i < 4; ++i) {
            std::uint8_t* at = aligned + 64 * i;
            const float position[3] = {1.0f + i, 2.0f, -1.0f * i}, normal[3] = {0.0f, 1.0f, 0.0f};
            std::memcpy(at, position, 12);
            std::memcpy(at + 16, normal, 12);
            for (int k = 0; k < 4; ++k) {
                std::memcpy(at + 32 + 8 * k, &pairs[i][k].slot, 4);
                std::memcpy(at + 36 + 8 * k, &pairs[i][k].weight, 4);
            }
        }
        list.CpuVertices = aligned;
        list.CpuVertexStride = 64;
        // Mesh vertices: (position index, normal index, diffuse, specular, unused, one texture set).
        std::vector<std::uint8_t> vertices(4 * 28);
        for (int v = 0; v < 4; ++v) {
            std::uint8_t* at = vertices.data() + 28 * v;
            const std::int32_t indices[2] = {v, v};
            std::memcpy(at, indices, 8);
            const std::uint8_t diffuse[4] = {0x10, 0x20, 0x30, 0xFF}; // blue, green, red, alpha
            std::memcpy(at + 8, diffuse, 4);
            const float uv[2] = {0.25f * v, 0.5f};
            std::memcpy(at + 20, uv, 8);
        }
        hand.baseMesh.Vertices = vertices.data();
        hand.baseMesh.VertexStride = 28;
        hand.baseMesh.VertexCount = 4;
        hand.baseMesh.TexCoordSetCount = 1;
        std::vector<float> normals(4 * 9, 0.0f);
        for (int v = 0; v < 4; ++v) normals[9 * v + 2] = 1.0f;
        hand.frameBase.Normals = normals.data();
        std::vector<std::int32_t> listVertices = {3, 2, 1, 0};
        list.VertexIndices = listVertices.data();

        const Win32::ID3D11Buffer* vertexBuffer = hand.record.PlatformPart.D3D11.VertexBuffer;
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass == 0 ? "from the records" : "from shape positions");
            std::vector<float> shape = {5.0f, 0.0f, 0.0f, 0.0f, 5.0f, 0.0f,
                                        0.0f, 0.0f, 5.0f, 1.0f, 1.0f, 1.0f};
            hand.entryParts[0].CpuPositions = pass == 1 ? shape.data() : nullptr;
            ClearTrace();
            Model_D3D11_RenderMesh(&hand.mesh, -1);
            EXPECT_EQ(Draws(), (std::vector<std::string>{"DrawIndexed(6, 0, 2)", "DrawIndexed(6, 6, 2)"}));
            int uploads = 0;
            const std::string upload = "UpdateSubresource(" +
                                       Id(const_cast<Win32::ID3D11Buffer*>(vertexBuffer)) +
                                       ", 0, (128, 0, 0)-(384, 1, 1), data, 0, 0)";
            for (const std::string& line : Trace()) uploads += line == upload ? 1 : 0;
            EXPECT_EQ(uploads, 1);
            hand.entryParts[0].CpuPositions = nullptr;

            const std::vector<std::uint8_t> bytes =
                ReadBuffer(hand.record.PlatformPart.D3D11.VertexBuffer, 16 * 64);
            ASSERT_EQ(bytes.size(), 16u * 64u);
            for (int i = 0; i < 4; ++i) {
                SCOPED_TRACE("vertex " + std::to_string(i));
                // The blend matrix by hand, in float: bones are scale 1 + b with translation
                // (0.5, -0.25, 2) x b, b = slot + 1.
                float blend[3][4] = {};
                const float* p = pass == 1 ? &shape[3 * i] : reinterpret_cast<const float*>(aligned + 64 * i);
                for (int k = 0; k < 3; ++k) {
                    const Pair pair = pairs[i][k];
                    if (pair.slot < 0) break;
                    if (k > 0 && pair.weight == 0.0f) continue;
                    const int b = pair.slot + 1;
                    const float s = 1.0f + b, tr[3] = {0.5f * b, -0.25f * b, 2.0f * b};
                    for (int r = 0; r < 3; ++r) {
                        blend[r][r] += pair.weight * s;
                        blend[r][3] += pair.weight * tr[r];
                    }
                    if (k == 0 && pair.weight == 1.0f) break;
                }
                float position[3], normal[3];
                std::memcpy(position, bytes.data() + (2 + i) * 64, 12);
                std::memcpy(normal, bytes.data() + (2 + i) * 64 + 12, 12);
                for (int r = 0; r < 3; ++r) {
                    EXPECT_FLOAT_EQ(position[r], blend[r][r] * p[r] + blend[r][3]) << r;
                    EXPECT_FLOAT_EQ(normal[r], r == 1 ? blend[1][1] : 0.0f) << r;
                }
                // The first fill: colours as red, green, blue, alpha; the one texture set twice.
                const std::uint8_t* at = bytes.data() + (2 + i) * 64;
                EXPECT_EQ(at[24], 0x30);
                EXPECT_EQ(at[25], 0x20);
                EXPECT_EQ(at[26], 0x10);
                EXPECT_EQ(at[27], 0xFF);
                float sets[8];
                std::memcpy(sets, at + 32, sizeof sets);
                const float u = 0.25f * listVertices[i];
                EXPECT_EQ(std::vector<float>(sets, sets + 8),
                          (std::vector<float>{u, 0.5f, 1, 1, u, 0.5f, 1, 1}));
            }
        }
        PlatformReleaseTriangleListData(&list);
    }
}

// ---- Pixels on the GL executor: Direct3D 11 against Direct3D 9 ----

// The scene both back ends draw: a model of the plan seen from 4 units in front, turned 30 degrees
// about y and 20 about x around ScenePivot, lit by one to three directional lights (the graphics
// core's default light and the two below), through the model draw, over a dark background. The
// lights are white with ambient 0.33; the fixture's materials have ambient 0.5 and no emissive
// colour, and the global ambient is 0.
constexpr std::uint32_t SceneBackground = 0x203040;
VaVorTest::TestModelPlan (*ScenePlan)() = nullptr;
int SceneLights = 1;
double ScenePivot[3] = {};
float SceneDiffuse = 1.0f; // the grey of every material's diffuse colour
VEC3D SceneProbe{};        // a model point whose screen position the scene notes
VEC3D SceneProbeOnScreen{};
bool SceneDrawn = false;
// Set: the graphics core's fog is on (linear, ending before the model, in SceneFogColour) and every
// material is opaque, so that the model covers its pixels in the fog colour alone.
bool SceneFogged = false;
constexpr std::uint32_t SceneFogColour = 0x20C040;

// The rotation of the scene, rows of the compact form.
void SceneRotation(double rotation[3][3]) {
    const double ay = 0.5235987755982988, ax = 0.3490658503988659;
    const double rows[3][3] = {{std::cos(ay), 0.0, std::sin(ay)},
                               {std::sin(ax) * std::sin(ay), std::cos(ax), -std::sin(ax) * std::cos(ay)},
                               {-std::cos(ax) * std::sin(ay), std::sin(ax), std::cos(ax) * std::cos(ay)}};
    std::memcpy(rotation, rows, sizeof rows);
}

// Composes the placement into the world matrix of every frame and every bone matrix (single
// precision, as the fixture makes them by default).
void PlaceModel(MODEL_RECORD* model) {
    double rotation[3][3];
    SceneRotation(rotation);
    double place[3][4];
    for (int r = 0; r < 3; ++r) {
        place[r][3] = 0.0;
        for (int k = 0; k < 3; ++k) {
            place[r][k] = rotation[r][k];
            place[r][3] -= rotation[r][k] * ScenePivot[k];
        }
    }
    const auto compose = [&](MAT34F& m) {
        MAT34F out;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) {
                double sum = c == 3 ? place[r][3] : 0.0;
                for (int k = 0; k < 3; ++k) sum += place[r][k] * m.m[k][c];
                out.m[r][c] = static_cast<float>(sum);
            }
        m = out;
    };
    std::vector<MODEL_MATRIX34*> done;
    for (int f = 0; f < model->Base->FrameCount; ++f) {
        MODEL_FRAME& frame = model->Frames[f];
        compose(frame.World.Float);
        for (int b = 0; b < frame.BaseFrame->SkinBoneCount; ++b) {
            MODEL_MATRIX34* bone = frame.BoneMatrices[b];
            if (std::find(done.begin(), done.end(), bone) != done.end()) continue;
            done.push_back(bone);
            compose(bone->Float);
        }
    }
    const double p[3] = {SceneProbe.x - ScenePivot[0], SceneProbe.y - ScenePivot[1],
                         SceneProbe.z - ScenePivot[2]};
    const VEC3D world{rotation[0][0] * p[0] + rotation[0][1] * p[1] + rotation[0][2] * p[2],
                      rotation[1][0] * p[0] + rotation[1][1] * p[1] + rotation[1][2] * p[2],
                      rotation[2][0] * p[0] + rotation[2][1] * p[1] + rotation[2][2] * p[2]};
    ProjectPointToScreen(&world, &SceneProbeOnScreen);
}

void DrawModelScene() {
    SceneDrawn = false;
    if (SceneFogged) {
        GraphSys.Draw.FogOn = 0;
        ASSERT_EQ(SetFogOn(1), 0);
        ASSERT_EQ(PlatformSetFogMode(3), 0);
        ASSERT_EQ(PlatformSetFogRange(0.0f, 0.5f), 0);
        ASSERT_EQ(PlatformSetFogColour(SceneFogColour), 0);
    }
    // A 2D draw: the back end's fog goes off for it.
    ASSERT_EQ(PaintFilledBox(0, 0, D3DOnGlTest::SceneWidth, D3DOnGlTest::SceneHeight, SceneBackground), 0);
    ASSERT_EQ(StartModelSystem(), 0);
    const RESHANDLE base = VaVorTest::MakeTestModelBase(ScenePlan());
    const RESHANDLE handle = VaVorTest::MakeTestModel(base);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(CreateModelBaseVertexBuffers(base, 1, 0), 0);
    auto* model = reinterpret_cast<MODEL_RECORD*>(GetResRecord(handle));
    // No depth buffer is needed: front faces only, drawn in list order.
    model->DepthTest = 0;
    model->DepthWrite = 0;
    for (int m = 0; m < model->Base->MeshCount; ++m)
        for (int k = 0; k < 3; ++k) model->Meshes[m].Material->Diffuse[k] = SceneDiffuse;
    if (SceneFogged)
        for (int m = 0; m < model->Base->MeshCount; ++m) {
            model->Meshes[m].Material->Diffuse[3] = 1.0f;
            model->Meshes[m].Material->BlendParam = 255;
        }
    D3DOnGlTest::LookAtTheOriginFromFourUnits();
    PlaceModel(model);
    const VEC3F directions[2] = {{-1.0f, -0.5f, 0.5f}, {0.3f, -1.0f, 0.2f}};
    for (int i = 1; i < SceneLights; ++i) ASSERT_GE(CreateDirectionalLight(&directions[i - 1]), 0);
    SetLightingEnabled(1);
    ASSERT_EQ(DrawModelNow(model), 0);
    D3DOnGlTest::EndModelScene();
    SetFogOn(0);
    SceneDrawn = true;
}

using VaGraphicsTest::ChannelGap;

class ModelD3D11DrawOnGl : public D3DOnGlTest::D3D9AgainstD3D11OnGlTest {
protected:
    // The scene on Direct3D 9, then on Direct3D 11.
    void DrawOnBoth(std::vector<std::uint32_t>* nine, std::vector<std::uint32_t>* eleven) {
        DrawModelScene();
        ASSERT_TRUE(SceneDrawn);
        *nine = ScreenPixels();
        *eleven = DrawOnDirect3D11(&DrawModelScene);
        ASSERT_TRUE(SceneDrawn);
        ASSERT_EQ(nine->size(), static_cast<std::size_t>(D3DOnGlTest::SceneWidth * D3DOnGlTest::SceneHeight));
        ASSERT_EQ(eleven->size(), nine->size());
    }
    static std::uint32_t At(const std::vector<std::uint32_t>& pixels, const VEC3D& screen) {
        return pixels[static_cast<std::size_t>(screen.y) * D3DOnGlTest::SceneWidth +
                      static_cast<std::size_t>(screen.x)];
    }
    void CheckSkinnedStrip(int count);
};

TEST_F(ModelD3D11DrawOnGl, TheLitCubeDrawsLikeDirect3D9) {
    ScenePlan = &VaVorTest::UnitCubePlan;
    SceneLights = 1;
    std::fill(ScenePivot, ScenePivot + 3, 0.0);
    SceneDiffuse = 1.0f;
    SceneProbe = VEC3D{0.0, 0.0, -0.5}; // the centre of the red front face
    std::vector<std::uint32_t> nine, eleven;
    DrawOnBoth(&nine, &eleven);
    // By hand: the face's red vertex colour lit by the light (cosine 0.93) saturates; green and
    // blue get the ambient 0.33 x 0.5 = 0.165, 42.
    EXPECT_EQ(At(eleven, SceneProbeOnScreen), 0xFF2A2Au);
    int covered = 0, apart = 0;
    for (std::size_t i = 0; i < nine.size(); ++i) {
        covered += nine[i] != SceneBackground ? 1 : 0;
        apart += ChannelGap(nine[i], eleven[i]) > 2 ? 1 : 0;
    }
    EXPECT_GT(covered, 10000);
    EXPECT_LE(apart, static_cast<int>(nine.size() / 200)) << "pixels more than 2 apart";
}

// The background box, a 2D draw, switches the back end's fog off; the model drawn after it keeps the
// graphics core's fog on both back ends. Every face lies beyond the fog's end: all of the model is
// the fog colour.
TEST_F(ModelD3D11DrawOnGl, AModelDrawnAfterA2DDrawKeepsItsFog) {
    ScenePlan = &VaVorTest::UnitCubePlan;
    SceneLights = 1;
    std::fill(ScenePivot, ScenePivot + 3, 0.0);
    SceneDiffuse = 1.0f;
    SceneFogged = true;
    std::vector<std::uint32_t> nine, eleven;
    DrawOnBoth(&nine, &eleven);
    SceneFogged = false;
    for (const auto* pixels : {&nine, &eleven}) {
        SCOPED_TRACE(pixels == &nine ? "Direct3D 9" : "Direct3D 11");
        int covered = 0, fogged = 0;
        for (const std::uint32_t pixel : *pixels) {
            if (pixel == SceneBackground) continue;
            ++covered;
            fogged += ChannelGap(pixel, SceneFogColour) <= 2 ? 1 : 0;
        }
        EXPECT_GT(covered, 10000);
        EXPECT_EQ(fogged, covered);
    }
}

// The skinned strip under the first `count` lights: both back ends take the worked-out grey.
void ModelD3D11DrawOnGl::CheckSkinnedStrip(int count) {
    ScenePlan = &VaVorTest::TwoBoneStripPlan;
    SceneLights = count;
    const double pivot[3] = {2.0, 0.5, 1.0};
    std::copy(pivot, pivot + 3, ScenePivot);
    SceneDiffuse = 0.2f;
    SceneProbe = VEC3D{1.0, 0.5, 0.0}; // on the first strip, left of the joint
    std::vector<std::uint32_t> nine, eleven;
    DrawOnBoth(&nine, &eleven);
    if (HasFatalFailure()) return;
    // By hand: every quad keeps the normal (0, 0, -1), turned by the placement to
    // n = (-0.5, 0.2962, -0.8138); towards the three lights n.l = 0.9290, 0.0453 and 0.5733; with
    // diffuse 0.2 and an ambient term of 0.165 per light the grey under all three is
    // 0.495 + 0.2 x 1.5476 = 0.8045, 205; under the first light alone 89, under the first two 134.
    double rotation[3][3];
    SceneRotation(rotation);
    const double n[3] = {-rotation[0][2], -rotation[1][2], -rotation[2][2]};
    const double lights[3][3] = {{1.0, -1.0, 1.0}, {-1.0, -0.5, 0.5}, {0.3, -1.0, 0.2}};
    const std::uint32_t expected[3] = {89, 134, 205};
    double grey = count * 0.33 * 0.5;
    for (int i = 0; i < count; ++i) {
        const double* d = lights[i];
        const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        grey += 0.2 * std::max(0.0, -(n[0] * d[0] + n[1] * d[1] + n[2] * d[2]) / length);
    }
    const auto level = static_cast<std::uint32_t>(std::lround(grey * 255.0));
    ASSERT_EQ(level, expected[count - 1]);
    EXPECT_LE(ChannelGap(At(eleven, SceneProbeOnScreen), level * 0x10101u), 2);
    EXPECT_LE(ChannelGap(At(nine, SceneProbeOnScreen), level * 0x10101u), 2);
    // Every drawn pixel of the three strips has that grey on Direct3D 11, and Direct3D 9 draws the
    // same pixels in the same colours.
    int covered = 0, grey2 = 0, apart = 0;
    for (std::size_t i = 0; i < eleven.size(); ++i) {
        apart += ChannelGap(nine[i], eleven[i]) > 2 ? 1 : 0;
        if (eleven[i] == SceneBackground) continue;
        ++covered;
        grey2 += ChannelGap(eleven[i], level * 0x10101u) <= 2 ? 1 : 0;
    }
    EXPECT_GT(covered, 20000);
    EXPECT_EQ(grey2, covered);
    EXPECT_LE(apart, static_cast<int>(eleven.size() / 200)) << "pixels more than 2 apart";
}

TEST_F(ModelD3D11DrawOnGl, TheSkinnedStripUnderOneLightTakesTheWorkedOutColour) {
    CheckSkinnedStrip(1);
}

TEST_F(ModelD3D11DrawOnGl, TheSkinnedStripUnderTwoLightsTakesTheWorkedOutColour) {
    CheckSkinnedStrip(2);
}

TEST_F(ModelD3D11DrawOnGl, TheSkinnedStripUnderThreeLightsTakesTheWorkedOutColour) {
    CheckSkinnedStrip(3);
}

// ---- State a mesh leaves for the next ordinary draw ----

TEST_F(ModelD3D11Draw, TheNextOrdinaryDrawTakesBackItsOwnTextureTransform) {
    struct Case {
        const char* name;
        int use;
        float scaleU; // element [0][0] of the graphics core's own matrix
    };
    const Case cases[] = {{"core transform off", 0, 1.0f}, {"core transform on", 1, 3.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MAT4F own{};
        for (int k = 0; k < 4; ++k) own.m[k][k] = 1.0f;
        own.m[0][0] = c.scaleU;
        ASSERT_EQ(SetTextureTransform(c.use, &own, 0), 0);
        ASSERT_EQ(Graphics_D3D11_ApplyDrawState(0), 0);

        // A frame with its own texture-coordinate matrix: halves v and moves u by 0.5.
        HandMesh hand(1, 0);
        MakeBuffers(hand, 4, 12);
        hand.frame.TexCoordMatrixOn = 1;
        MAT4F& frameMatrix = hand.frame.TexCoordMatrix;
        frameMatrix = MAT4F{};
        for (int k = 0; k < 4; ++k) frameMatrix.m[k][k] = 1.0f;
        frameMatrix.m[1][1] = 0.5f;
        frameMatrix.m[3][0] = 0.5f;
        Model_D3D11_RenderMesh(&hand.mesh, -1);
        EXPECT_EQ(C.TextureTransformOn, 1);
        EXPECT_EQ(std::memcmp(&C.TextureTransform, &frameMatrix, sizeof frameMatrix), 0);

        // The next ordinary draw puts the core's own transform back (identity when it has none).
        ASSERT_EQ(Graphics_D3D11_ApplyDrawState(0), 0);
        EXPECT_EQ(C.TextureTransformOn, c.use);
        MAT4F wanted = own;
        if (c.use == 0) wanted.m[0][0] = 1.0f;
        EXPECT_EQ(std::memcmp(&C.TextureTransform, &wanted, sizeof wanted), 0);
        EXPECT_NE(GraphTransforms.TextureTransformApplied, 0);
    }
    MAT4F identity;
    SetIdentityMatrix(&identity);
    ASSERT_EQ(SetTextureTransform(0, &identity, 0), 0);
}

} // namespace
