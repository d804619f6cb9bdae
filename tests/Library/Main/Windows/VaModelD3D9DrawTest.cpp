// Model meshes drawn by Direct3D 9 on the recording device: the fixed-function draw from the CPU
// draw vertices, the shader path's matrices in registers 94 on (world, world x view in double
// precision, bones, copies), the list selection, and the toon outline (its width corrected on the
// screen, its conditions and the lighting switch it restores). Every draw is seen with the device
// state it ran with; expected matrices are worked out here from the rules.
#include "D3D11PipelineTestSupport.h"
#include "D3D9BackEndTestSupport.h"
#include "D3DOnGlTestSupport.h"

#include "../ModelFixture.h"
#include "VaGraphics.h"
#include "VaMath.h"
#include "VaModel.h"
#include "VaModelMesh.h"
#include "VaModelPlatform.h"
#include "Windows/VaGraphicsD3D9.h"
#include "platform/d3d/D3DTesting.h"
#include "platform/d3d/gl/GlContext.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

using namespace VaVor;
using namespace VaVorTest;
using DeviceDraw = D3D9Test::CapturingExecutor::DeviceDraw;

namespace {

// The indices each model-shader set-up was asked for; the stand-in answers 1 (shaders set).
std::vector<std::array<int, 4>> ShaderSetups;
int AcceptShaders(int vertex, int pixelLightingVertex, int pixel, int pixelLightingPixel) {
    ShaderSetups.push_back({vertex, pixelLightingVertex, pixel, pixelLightingPixel});
    return 1;
}

// A 4 x 4 row-vector matrix in double precision, and its compact form (row r = column r).
struct Matrix4 {
    double m[4][4];
};
Matrix4 Product(const Matrix4& a, const Matrix4& b) {
    Matrix4 out{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k) out.m[r][c] += a.m[r][k] * b.m[k][c];
    return out;
}
Matrix4 FromCompact(const double (&c)[3][4]) {
    Matrix4 out{};
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) out.m[k][r] = c[r][k];
        out.m[3][r] = c[r][3];
    }
    out.m[3][3] = 1.0;
    return out;
}
// The three registers of a compact matrix from a 4 x 4 one: register r = column r.
std::array<float, 12> Registers(const Matrix4& m) {
    std::array<float, 12> out{};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 4; ++k) out[4 * r + k] = static_cast<float>(m.m[k][r]);
    return out;
}
std::array<float, 12> RegistersAt(const DeviceDraw& draw, int first) {
    std::array<float, 12> out{};
    std::memcpy(out.data(), draw.State.VSConstantsF[first], sizeof out);
    return out;
}

// A rotation about z by a quarter turn, scaled by s, then moved.
const double TurnedWorld[3][4] = {{0, -2, 0, 1.5}, {2, 0, 0, -0.5}, {0, 0, 2, 4}};

class ModelMeshesOnDirect3D9 : public D3D9Test::StartedDeviceTest {
protected:
    void SetUp() override {
        StartedDeviceTest::SetUp();
        if (HasFatalFailure()) return;
        savedPrecision_ = UseDoublePrecisionMatrices;
        savedTransforms_ = GraphTransforms;
        savedDraw_ = GraphSys.Draw;
        savedHardware_ = GraphSys.HardwareReady;
        GraphSys.HardwareReady = 1;
        UseDoublePrecisionMatrices = 0;
        ShaderSetups.clear();
        ASSERT_EQ(StartModelSystem(), 0);
        GraphSys.DrawArea = VaVor::RECT{0, 0, 640, 480};
        capture_ = std::make_unique<D3D9Test::DeviceDrawCapture>();
    }
    void TearDown() override {
        capture_.reset();
        DeleteAllModelHandles();
        ShutdownModelSystem();
        DeleteAllGraphs(); // the model system's own graphs
        for (MODEL_VB_RECORD& record : buffers_) {
            if (record.PlatformPart.D3D9.VertexBuffer != nullptr)
                record.PlatformPart.D3D9.VertexBuffer->Release();
            if (record.PlatformPart.D3D9.IndexBuffer != nullptr)
                record.PlatformPart.D3D9.IndexBuffer->Release();
        }
        VaVor::Testing::SetModelShaderSetup9(nullptr);
        UseDoublePrecisionMatrices = savedPrecision_;
        GraphTransforms = savedTransforms_;
        GraphSys.Draw = savedDraw_;
        GraphSys.HardwareReady = savedHardware_;
        StartedDeviceTest::TearDown();
    }

    // A model of one frame and one mesh of one texture set with a list per kind given; list i has
    // 3 (i + 1) vertices (mesh vertices i on), its indices backwards, the same as outline indices,
    // and every skinned vertex on the list's bone 0. Bone k is the turned world moved by k along x;
    // the frame's world matrix is the turned world.
    MODEL_RECORD* MakeModel(const std::vector<int>& kinds, int bones = 1,
                            int materialKind = ModelMaterialNormal, int multiCopy = 0) {
        TestModelPlan plan;
        TestModelMaterial material;
        material.Kind = materialKind;
        material.OutlineColour[0] = material.OutlineColour[1] = material.OutlineColour[2] = 0.5f;
        plan.Materials = {material};
        plan.MultiCopy = multiCopy;
        TestModelMesh mesh(0);
        mesh.TexCoordSets = 1;
        for (int v = 0; v < 12; ++v) {
            TestModelVertex vertex;
            vertex.Position[0] = 0.5f * v;
            vertex.Position[1] = 1.0f - v;
            vertex.Position[2] = 0.25f;
            vertex.Diffuse = 0xFF000000u | static_cast<std::uint32_t>(v * 16);
            vertex.TexCoords[0][0] = 0.25f * v;
            vertex.TexCoords[0][1] = 1.0f - 0.125f * v;
            mesh.Vertices.push_back(vertex);
        }
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            TestModelList list;
            list.Kind = kinds[i];
            const int count = 3 * static_cast<int>(i + 1);
            for (int v = 0; v < count; ++v) {
                list.Vertices.push_back((v + static_cast<int>(i)) % 12);
                list.Indices.push_back(static_cast<std::uint16_t>(count - 1 - v));
                if (kinds[i] != 0) list.Weights.push_back({{0, 1.0f}});
            }
            list.OutlineIndices = list.Indices;
            if (kinds[i] == 1 || kinds[i] == 2)
                for (int k = 0; k < bones; ++k) list.BoneSlots.push_back(k);
            mesh.Lists.push_back(list);
        }
        TestModelFrame frame;
        frame.Meshes = {mesh};
        for (int k = 0; k < bones; ++k) {
            frame.Bones.push_back(k);
            TestModelMatrix bone;
            std::memcpy(bone.M, TurnedWorld, sizeof bone.M);
            bone.M[0][3] += k;
            plan.BoneMatrices.push_back(bone);
        }
        plan.Frames = {frame};
        const RESHANDLE handle = MakeTestModel(MakeTestModelBase(plan));
        EXPECT_GE(handle, 0);
        auto* model = reinterpret_cast<MODEL_RECORD*>(GetResRecord(handle));
        SetMatrix(model->Frames[0].World, TurnedWorld, 0.0);
        model->Frames[0].WorldCached = 0;
        return model;
    }
    static void SetMatrix(MODEL_MATRIX34& m, const double (&c)[3][4], double shiftX) {
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 4; ++k) {
                const double value = c[r][k] + (r == 0 && k == 3 ? shiftX : 0.0);
                if (UseDoublePrecisionMatrices)
                    m.Double.m[r][k] = value;
                else
                    m.Float.m[r][k] = static_cast<float>(value);
            }
    }
    // Puts list i of the model's base into a buffer record of its own.
    void GiveBuffers(MODEL_RECORD* model, int i) {
        buffers_.emplace_back();
        MODEL_VB_RECORD& record = buffers_.back();
        record.Platform = &record.PlatformPart.D3D9;
        record.Stride = 48;
        Win32::IDirect3DDevice9* device = GraphicsApiRefs.D3D9Device;
        ASSERT_EQ(device->CreateVertexBuffer(48 * 64, 0, 0, Win32::D3DPOOL_MANAGED,
                                             &record.PlatformPart.D3D9.VertexBuffer, nullptr),
                  Win32::S_OK);
        ASSERT_EQ(device->CreateIndexBuffer(2 * 64, 0, Win32::D3DFMT_INDEX16, Win32::D3DPOOL_MANAGED,
                                            &record.PlatformPart.D3D9.IndexBuffer, nullptr),
                  Win32::S_OK);
        MODELBASE_TRIANGLELIST& list = model->Base->TriangleLists[i];
        list.Buffer = &record;
        list.StartVertex = 7;
        list.StartIndex = 11;
        list.OutlineStartIndex = 23;
    }
    std::vector<DeviceDraw> Draw(MODEL_RECORD* model, int list = -1) {
        capture_->DeviceDraws().clear();
        PlatformSetupModelDrawState(model);
        PlatformDrawModelMesh(&model->Meshes[0], list);
        return capture_->DeviceDraws();
    }
    static const Win32::D3DMATRIX* Transform(const DeviceDraw& draw, Win32::DWORD state) {
        const auto found = draw.State.Transforms.find(state);
        return found == draw.State.Transforms.end() ? nullptr : &found->second;
    }
    // A view that moves the camera (a half turn about y and a shift).
    static Matrix4 View() { return Matrix4{{{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}, {0.5, -1, 10, 1}}}; }
    static void StoreView(const Matrix4& view) {
        MAT4D d;
        std::memcpy(d.m, view.m, sizeof d.m);
        StoreViewMatrixD(&d);
    }

    std::unique_ptr<D3D9Test::DeviceDrawCapture> capture_;
    std::deque<MODEL_VB_RECORD> buffers_;
    int savedPrecision_ = 0;
    GRAPHTRANSFORMS savedTransforms_{};
    DRAWSTATE savedDraw_{};
    int savedHardware_ = 0;
};

constexpr Win32::DWORD TransformView = 2, TransformWorld = 256;

TEST_F(ModelMeshesOnDirect3D9, ARigidListWithoutBuffersIsDrawnFromTheCpuVerticesUnderItsWorldMatrix) {
    MODEL_RECORD* model = MakeModel({0});
    const std::vector<DeviceDraw> draws = Draw(model);
    ASSERT_EQ(draws.size(), 1u);
    const DeviceDraw& draw = draws[0];
    EXPECT_TRUE(draw.Call.Indexed);
    // XYZ | NORMAL | DIFFUSE | SPECULAR, three texture sets of four floats each.
    EXPECT_EQ(draw.State.Fvf, 0x2A03D2u);
    EXPECT_EQ(draw.Call.UserStride, 80u);
    EXPECT_EQ(draw.Call.VertexCount, 3u);
    EXPECT_EQ(draw.Call.PrimitiveCount, 1u);
    EXPECT_EQ(draw.Indices, (std::vector<std::uint16_t>{2, 1, 0}));
    EXPECT_EQ(draw.State.VertexShader, nullptr);
    // The frame's world matrix: row r of the compact form is column r.
    const Win32::D3DMATRIX* world = Transform(draw, TransformWorld);
    ASSERT_NE(world, nullptr);
    const Matrix4 expected = FromCompact(TurnedWorld);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(world->m[r][c], static_cast<float>(expected.m[r][c])) << r << c;
    // Vertex 1: the record's position and normal, the mesh vertex's colours and (u, v, 1, 1).
    ASSERT_EQ(draw.Vertices.size(), 3u * 80);
    float v1[20];
    std::memcpy(v1, draw.Vertices.data() + 80, sizeof v1);
    EXPECT_EQ(v1[0], 0.5f);
    EXPECT_EQ(v1[1], 0.0f);
    EXPECT_EQ(v1[5], -1.0f);
    std::uint32_t diffuse = 0;
    std::memcpy(&diffuse, draw.Vertices.data() + 80 + 24, 4);
    EXPECT_EQ(diffuse, 0xFF000010u);
    EXPECT_EQ(v1[8], 0.25f);
    EXPECT_EQ(v1[9], 0.875f);
    EXPECT_EQ(v1[10], 1.0f);
    EXPECT_EQ(v1[11], 1.0f);
    EXPECT_EQ(ModelSystem.DeviceWorldIdentity, 0);
}

TEST_F(ModelMeshesOnDirect3D9, CpuDrawVerticesOfSevenOrEightTextureSetsNameEightSetsInTheirFvf) {
    // An FVF code names at most eight texture sets: the mesh's sets and the two of room after them
    // are named up to the eighth; the rest ride unnamed within the stride.
    for (const int sets : {7, 8}) {
        SCOPED_TRACE(sets);
        MODEL_RECORD* model = MakeModel({0});
        MODELBASE_MESH& mesh = *model->Meshes[0].BaseMesh;
        // The mesh's vertices again with `sets` texture sets: set j of mesh vertex v is (10 v + j, -j).
        const int header = static_cast<int>(sizeof(MODELBASE_MESHVERTEX));
        const int stride = header + 8 * sets;
        std::vector<std::uint8_t> vertices(static_cast<std::size_t>(mesh.VertexCount) * stride);
        for (int v = 0; v < mesh.VertexCount; ++v) {
            std::uint8_t* out = vertices.data() + v * stride;
            std::memcpy(out, static_cast<const std::uint8_t*>(mesh.Vertices) + v * mesh.VertexStride, header);
            for (int j = 0; j < sets; ++j) {
                const float uv[2] = {10.0f * v + j, -1.0f * j};
                std::memcpy(out + header + 8 * j, uv, sizeof uv);
            }
        }
        void* const savedVertices = mesh.Vertices;
        const int savedStride = mesh.VertexStride, savedSets = mesh.TexCoordSetCount;
        mesh.Vertices = vertices.data();
        mesh.VertexStride = stride;
        mesh.TexCoordSetCount = sets;
        const std::vector<DeviceDraw> draws = Draw(model);
        mesh.Vertices = savedVertices;
        mesh.VertexStride = savedStride;
        mesh.TexCoordSetCount = savedSets;
        ASSERT_EQ(draws.size(), 1u);
        // XYZ | NORMAL | DIFFUSE | SPECULAR, eight sets, each of four floats.
        EXPECT_EQ(draws[0].State.Fvf, 0xAAAA08D2u);
        const unsigned drawStride = 16u * static_cast<unsigned>(sets + 4);
        EXPECT_EQ(draws[0].Call.UserStride, drawStride);
        ASSERT_EQ(draws[0].Vertices.size(), 3u * drawStride);
        // List vertex 1 is mesh vertex 1: every set j is (10 + j, -j, 1, 1).
        for (int j = 0; j < sets; ++j) {
            float set[4];
            std::memcpy(set, draws[0].Vertices.data() + drawStride + 32 + 16 * j, sizeof set);
            EXPECT_EQ(std::vector<float>(set, set + 4),
                      (std::vector<float>{10.0f + j, -1.0f * j, 1.0f, 1.0f}))
                << j;
        }
        DeleteAllModelHandles();
    }
}

TEST_F(ModelMeshesOnDirect3D9, TheShaderPathPutsTheWorldMatrixInRegisters94To96) {
    struct Case {
        int Double;
        int ShadowMap;
        bool ViewFolded;
    };
    for (const Case& c : {Case{0, 0, false}, Case{1, 0, true}, Case{1, 7, false}}) {
        SCOPED_TRACE(c.Double * 10 + (c.ShadowMap != 0));
        UseDoublePrecisionMatrices = c.Double;
        GraphSys.Draw.ShadowMaps[1] = c.ShadowMap;
        StoreView(View());
        VaVor::Testing::SetModelShaderSetup9(&AcceptShaders);
        MODEL_RECORD* model = MakeModel({0});
        GiveBuffers(model, 0);
        const std::vector<DeviceDraw> draws = Draw(model);
        ASSERT_EQ(draws.size(), 1u);
        const DeviceDraw& draw = draws[0];
        EXPECT_FALSE(draw.Call.UserVertices != nullptr);
        EXPECT_EQ(draw.Call.BaseVertex, 7);
        EXPECT_EQ(draw.Call.Start, 11u);
        EXPECT_EQ(draw.Call.PrimitiveCount, 1u);
        const Matrix4 world = FromCompact(TurnedWorld);
        const std::array<float, 12> expected = Registers(c.ViewFolded ? Product(world, View()) : world);
        EXPECT_EQ(RegistersAt(draw, 94), expected);
        const Win32::D3DMATRIX* view = Transform(draw, TransformView);
        ASSERT_NE(view, nullptr);
        const Matrix4 during =
            c.ViewFolded ? Matrix4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}} : View();
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) EXPECT_EQ(view->m[r][k], static_cast<float>(during.m[r][k]));
        // Afterwards the device has the float view matrix again.
        const auto* front = dynamic_cast<Win32::D3D::Device9*>(GraphicsApiRefs.D3D9Device);
        ASSERT_NE(front, nullptr);
        const Win32::D3DMATRIX& after = front->State().Transforms.at(TransformView);
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) EXPECT_EQ(after.m[r][k], static_cast<float>(View().m[r][k]));
        DeleteAllModelHandles();
    }
}

TEST_F(ModelMeshesOnDirect3D9, SkinnedListsUploadTheirBonesAndRaiseTheSkinningIndex) {
    VaVor::Testing::SetModelShaderSetup9(&AcceptShaders);
    MODEL_RECORD* model = MakeModel({0, 1, 2}, 20);
    for (int i = 0; i < 3; ++i) GiveBuffers(model, i);
    const std::vector<DeviceDraw> draws = Draw(model);
    ASSERT_EQ(draws.size(), 3u);
    // Bone k of the list: the turned world moved by k; 20 bones fill registers 94 to 153.
    for (int k : {0, 7, 19}) {
        double bone[3][4];
        std::memcpy(bone, TurnedWorld, sizeof bone);
        bone[0][3] += k;
        EXPECT_EQ(RegistersAt(draws[1], 94 + 3 * k), Registers(FromCompact(bone))) << k;
    }
    ASSERT_EQ(ShaderSetups.size(), 3u);
    EXPECT_EQ(ShaderSetups[1][0] - ShaderSetups[0][0], 320);
    EXPECT_EQ(ShaderSetups[2][0] - ShaderSetups[0][0], 640);
    EXPECT_EQ(ShaderSetups[1][1] - ShaderSetups[0][1], 8);
    EXPECT_EQ(ShaderSetups[2][1] - ShaderSetups[0][1], 16);
}

TEST_F(ModelMeshesOnDirect3D9, ListsNamingBonesBeyondTheTablesAreLeftOut) {
    struct Case {
        const char* Name;
        int Bones, BadSlot;
        bool Shaders;
    };
    // 55 bones do not fit the 54 matrices of one draw; slot 5 lies beyond a frame of two bones.
    for (const Case& c :
         {Case{"55 bones, shaders", 55, -1, true}, Case{"55 bones, fixed function", 55, -1, false},
          Case{"bad slot, shaders", 2, 5, true}, Case{"bad slot, fixed function", 2, 5, false}}) {
        SCOPED_TRACE(c.Name);
        VaVor::Testing::SetModelShaderSetup9(c.Shaders ? &AcceptShaders : nullptr);
        MODEL_RECORD* model = MakeModel({1, 0}, c.Bones);
        if (c.BadSlot >= 0) model->Base->TriangleLists[0].BoneSlots[1] = c.BadSlot;
        for (int i = 0; i < 2; ++i) GiveBuffers(model, i);
        const std::vector<DeviceDraw> draws = Draw(model);
        ASSERT_EQ(draws.size(), 1u) << "the rigid list only";
        EXPECT_EQ(draws[0].Call.VertexCount, 6u);
        DeleteAllModelHandles();
    }
}

TEST_F(ModelMeshesOnDirect3D9, CopiesAreDrawnInChunksOfTheListsCopyCount) {
    struct Case {
        int CopyCount;
        std::vector<unsigned> Copies; // per draw call
    };
    for (const Case& c : {Case{2, {2, 2, 1}}, Case{5, {5}}, Case{0, {1, 1, 1, 1, 1}}}) {
        SCOPED_TRACE(c.CopyCount);
        VaVor::Testing::SetModelShaderSetup9(&AcceptShaders);
        MODEL_RECORD* model = MakeModel({0}, 1, ModelMaterialNormal, 1);
        GiveBuffers(model, 0);
        model->Base->TriangleLists[0].CopyCount = c.CopyCount;
        model->Base->MatricesPerCopy = 2;
        model->Base->FirstFrameMatrix = 1;
        model->CopiesToDraw = 5;
        std::vector<MAT34F> copies(10);
        for (int i = 0; i < 10; ++i) copies[i].m[0][3] = static_cast<float>(i);
        model->CopyMatrices = copies.data();
        const std::vector<DeviceDraw> draws = Draw(model);
        ASSERT_EQ(draws.size(), c.Copies.size());
        int copy = 0;
        for (std::size_t d = 0; d < draws.size(); ++d) {
            EXPECT_EQ(draws[d].Call.VertexCount, 3 * c.Copies[d]);
            EXPECT_EQ(draws[d].Call.PrimitiveCount, c.Copies[d]);
            // Copy n's matrix of the frame: entry n x 2 + 1.
            for (unsigned n = 0; n < c.Copies[d]; ++n, ++copy)
                EXPECT_EQ(draws[d].State.VSConstantsF[94 + 3 * n][3], static_cast<float>(copy * 2 + 1));
        }
        DeleteAllModelHandles();
    }
}

TEST_F(ModelMeshesOnDirect3D9, AListNumberDrawsOnlyThatListInBothPasses) {
    MODEL_RECORD* model = MakeModel({0, 0, 0}, 1, ModelMaterialToon);
    model->Meshes[0].Material->OutlineWidth = 0.5f;
    const std::vector<DeviceDraw> draws = Draw(model, 1);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].Call.VertexCount, 6u);
    EXPECT_EQ(draws[0].Call.UserStride, 80u);
    EXPECT_EQ(draws[1].Call.VertexCount, 6u);
    EXPECT_EQ(draws[1].Call.UserStride, 16u);
    EXPECT_EQ(draws[1].State.Fvf, 0x42u);
}

// A mesh whose scaled diffuse alpha or whose opacity is 0 is drawn in neither pass: no body, no toon
// outline, nothing on the device (so no depth is written where a faded mesh stands).
TEST_F(ModelMeshesOnDirect3D9, AnInvisibleMeshDrawsNeitherItsBodyNorItsOutline) {
    struct Case {
        const char* Name;
        bool ScaleOn;
        float DiffuseAlphaScale, Opacity;
        std::size_t Draws;
    };
    for (const Case& c :
         {Case{"diffuse alpha scaled to 0", true, 0.0f, 1.0f, 0}, Case{"opacity 0", true, 1.0f, 0.0f, 0},
          Case{"opacity 0 without scales", false, 1.0f, 0.0f, 0}, Case{"visible", false, 1.0f, 1.0f, 2}}) {
        SCOPED_TRACE(c.Name);
        MODEL_RECORD* model = MakeModel({0}, 1, ModelMaterialToon);
        model->Meshes[0].Material->OutlineWidth = 0.5f;
        MODEL_DRAWVALUES& values = model->Meshes[0].Effective;
        values.ColourScaleOn = c.ScaleOn ? 1 : 0;
        for (float& scale : values.ColourScale) scale = 1.0f;
        values.ColourScale[3] = c.DiffuseAlphaScale;
        values.Opacity = c.Opacity;
        capture_->DeviceDraws().clear();
        PlatformSetupModelDrawState(model);
        StartTrace();
        PlatformDrawModelMesh(&model->Meshes[0], -1);
        EXPECT_EQ(capture_->DeviceDraws().size(), c.Draws) << "the body and its outline";
        if (c.Draws == 0) {
            EXPECT_TRUE(Calls().empty()) << Calls().front();
        }
        Win32::D3D::Testing::SetTracing(false);
        DeleteAllModelHandles();
    }
}

TEST_F(ModelMeshesOnDirect3D9, AnOutlineOnlyModelOutlinesItsSkinnedListsWhereTheBonesPutThem) {
    // Without the main pass the outline still follows the bones. Bone 0, which every vertex
    // follows, is the turned world: (x, y, z) goes to (1.5 - 2 y, 2 x - 0.5, 2 z + 4), and the
    // outline pushes along the turned normal (0, 0, -1), which keeps x and y.
    for (const int kind : {1, 2, 3}) {
        SCOPED_TRACE(kind);
        MODEL_RECORD* model = MakeModel({kind}, 1, ModelMaterialToon);
        model->Meshes[0].Material->OutlineWidth = 0.5f;
        model->OutlineOnly = 1;
        const std::vector<DeviceDraw> draws = Draw(model);
        ASSERT_EQ(draws.size(), 1u) << "the outline only";
        EXPECT_EQ(draws[0].State.Fvf, 0x42u);
        ASSERT_EQ(draws[0].Vertices.size(), 3u * 16);
        for (int v = 0; v < 3; ++v) {
            // List vertex v is mesh vertex v at (0.5 v, 1 - v, 0.25).
            float position[3];
            std::memcpy(position, draws[0].Vertices.data() + 16 * v, sizeof position);
            EXPECT_FLOAT_EQ(position[0], 1.5f - 2.0f * (1.0f - v)) << v;
            EXPECT_FLOAT_EQ(position[1], 2.0f * (0.5f * v) - 0.5f) << v;
        }
        DeleteAllModelHandles();
    }
}

TEST_F(ModelMeshesOnDirect3D9, TheOutlineIsAtLeastItsDotWidthWideOnTheScreen) {
    struct Case {
        float Width, MinDots;
        double PixelsPerUnit;
        float Expected;
    };
    // 0.01 units show as 0.5 pixels: at least 1.125 pixels give 0.0225; wide enough stays.
    for (const Case& c : {Case{0.01f, 0.0f, 50.0, 0.0225f}, Case{0.01f, 0.0f, 200.0, 0.01f},
                          Case{0.01f, 3.0f, 50.0, 0.06f}}) {
        SCOPED_TRACE(c.PixelsPerUnit);
        MODEL_RECORD* model = MakeModel({0}, 1, ModelMaterialToon);
        model->Meshes[0].Material->OutlineWidth = c.Width;
        model->Meshes[0].Material->OutlineMinDotWidth = c.MinDots;
        StoreView(Matrix4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}});
        GraphTransforms.Combined =
            MAT4D{{{c.PixelsPerUnit, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
        GraphTransforms.CombinedValid = 1;
        const std::vector<DeviceDraw> draws = Draw(model);
        ASSERT_EQ(draws.size(), 2u);
        const DeviceDraw& outline = draws[1];
        ASSERT_EQ(outline.Vertices.size(), 3u * 16);
        // Vertex 2 of the list: (1, -1, 0.25) pushed along its normal (0, 0, -1); colour 0.5 -> 127.
        float position[3];
        std::uint32_t colour = 0;
        std::memcpy(position, outline.Vertices.data() + 32, 12);
        std::memcpy(&colour, outline.Vertices.data() + 44, 4);
        EXPECT_EQ(position[0], 1.0f);
        EXPECT_EQ(position[1], -1.0f);
        EXPECT_NEAR(position[2], 0.25f - c.Expected, 1e-6f);
        EXPECT_EQ(colour, 0xFF7F7F7Fu);
        DeleteAllModelHandles();
    }
}

TEST_F(ModelMeshesOnDirect3D9, TheOutlineIsLeftOutWhereItsConditionsFailAndLightingIsGivenBack) {
    struct Case {
        const char* Name;
        float Width;
        int NoOutline, ShadowMapDrawing, LightingOff;
        int MaterialKind;
        int Lighting; // after the draw; -1: whatever the material set-up left
    };
    for (const Case& c : {Case{"width 0", 0.0f, 0, 0, 0, ModelMaterialToon, 1},
                          Case{"width 0, lighting off", 0.0f, 0, 0, 1, ModelMaterialToon, 0},
                          Case{"no-outline switch", 0.5f, 1, 0, 0, ModelMaterialToon, -1},
                          Case{"shadow-map drawing", 0.5f, 0, 1, 0, ModelMaterialToon, -1},
                          Case{"special material", 0.5f, 0, 0, 0, 3, -1}}) {
        SCOPED_TRACE(c.Name);
        MODEL_RECORD* model = MakeModel({0}, 1, c.MaterialKind);
        model->Meshes[0].Material->OutlineWidth = c.Width;
        model->NoOutline = static_cast<std::uint8_t>(c.NoOutline);
        GraphSys.Draw.ShadowMapDrawing = c.ShadowMapDrawing;
        GraphTransforms.LightingOff = c.LightingOff;
        capture_->DeviceDraws().clear();
        PlatformSetupModelDrawState(model);
        // What the material set-up leaves: lighting off.
        Graphics_D3D9_StateCache_SetLighting(0);
        PlatformDrawModelMesh(&model->Meshes[0], -1);
        EXPECT_EQ(capture_->DeviceDraws().size(), 1u) << "the main pass only";
        if (c.Lighting >= 0) {
            EXPECT_EQ(D3D9StateCache.Lighting, c.Lighting);
        }
        GraphSys.Draw.ShadowMapDrawing = 0;
        DeleteAllModelHandles();
    }
}

// ---- Pixels on the GL executor ----

constexpr int ScreenWidth = 640, ScreenHeight = 480;
constexpr std::uint32_t Background = 0x203040;

// An orthographic camera looking along +z: world (x, y) shows at pixel (320 + 80 x, 240 - 80 y),
// depths 0 to 10.
void OrthographicCamera() {
    MAT4D identity{}, projection{};
    for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0;
    projection.m[0][0] = 80.0 / 320.0;
    projection.m[1][1] = 80.0 / 240.0;
    projection.m[2][2] = 0.1;
    projection.m[3][3] = 1.0;
    // The screen's viewport and its inverse, which the device's projection ends with.
    GRAPHTRANSFORMS& t = GraphTransforms;
    MakeViewportMatrixDouble(&t.Viewport, 320, 240, ScreenWidth, ScreenHeight);
    InvertMatrixDouble(&t.ViewportInverse, &t.Viewport);
    ConvertMatrixDoubleToFloat(&t.ViewportF, &t.Viewport);
    ConvertMatrixDoubleToFloat(&t.ViewportInverseF, &t.ViewportInverse);
    StoreWorldMatrixD(&identity);
    StoreViewMatrixD(&identity);
    StoreProjectionMatrixD(&projection);
    SetCameraScreenCentreD(320, 240);
}

// The Direct3D 9 back end on the GL executor drawing the graphics core's screen through the
// orthographic camera.
class ModelMeshesOnDirect3D9Gl : public D3DOnGlTest::D3D9GlTest {
protected:
    void SetUp() override {
        savedPrecision_ = UseDoublePrecisionMatrices;
        UseDoublePrecisionMatrices = 0;
        D3D9GlTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        started_ = true;
        ASSERT_EQ(StartModelSystem(), 0);
        SetLightingEnabled(0);
        OrthographicCamera();
    }
    void TearDown() override {
        if (started_) {
            DeleteAllModelHandles();
            DeleteAllModelBaseHandles();
            ShutdownModelSystem();
            DeleteAllGraphs(); // the model system's own graphs
        }
        UseDoublePrecisionMatrices = savedPrecision_;
        D3D9GlTest::TearDown();
    }

    static void Clear() {
        SetBackgroundColour(0x20, 0x30, 0x40);
        const VaVor::RECT whole{0, 0, ScreenWidth, ScreenHeight};
        ASSERT_EQ(PlatformClearDrawTarget(&whole), 0);
    }
    static MODEL_RECORD* Model(RESHANDLE handle) {
        return reinterpret_cast<MODEL_RECORD*>(GetResRecord(handle));
    }
    // The pixel where a world point shows.
    static std::uint32_t At(const std::vector<std::uint32_t>& pixels, double x, double y) {
        const int px = static_cast<int>(320 + 80 * x), py = static_cast<int>(240 - 80 * y);
        return pixels.at(static_cast<std::size_t>(py) * ScreenWidth + px);
    }
    // The unit cube turned by -45 degrees about y (its red -z face and blue -x face towards the
    // camera) at depth 5.
    static RESHANDLE MakeCube() {
        const RESHANDLE model = MakeTestModel(MakeTestModelBase(UnitCubePlan()));
        const double c = std::sqrt(0.5);
        // Row r of the compact form is output coordinate r: x' = c x - c z, z' = c x + c z + 5.
        const float world[3][4] = {{static_cast<float>(c), 0, static_cast<float>(-c), 0},
                                   {0, 1, 0, 0},
                                   {static_cast<float>(c), 0, static_cast<float>(c), 5}};
        MODEL_FRAME& frame = Model(model)->Frames[0];
        std::memcpy(frame.World.Float.m, world, sizeof world);
        frame.WorldCached = 0;
        return model;
    }
    // The two-bone strip, its bones in world space; the camera moves so that the strip's (x, y, z)
    // shows where the world's (x - 1, y - 1, z + 5) would.
    static RESHANDLE MakeStrip() {
        MAT4D view{};
        for (int i = 0; i < 4; ++i) view.m[i][i] = 1.0;
        view.m[3][0] = -1.0;
        view.m[3][1] = -1.0;
        view.m[3][2] = 5.0;
        StoreViewMatrixD(&view);
        return MakeTestModel(MakeTestModelBase(TwoBoneStripPlan()));
    }

    bool started_ = false;
    int savedPrecision_ = 0;
};

TEST_F(ModelMeshesOnDirect3D9Gl, TheUnitCubeShowsItsFacesInTheirVertexColours) {
    const RESHANDLE cube = MakeCube();
    ASSERT_GE(cube, 0);
    Clear();
    ASSERT_EQ(DrawModelNow(Model(cube)), 0);
    const std::vector<std::uint32_t> pixels = D3D9Test::ScreenPixels(ScreenWidth, ScreenHeight);
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(ScreenWidth * ScreenHeight));
    // The faces' centres: the -z face's (0, 0, -0.5) turns to x = 0.354, the -x face's to -0.354.
    EXPECT_EQ(At(pixels, 0.354, 0.0), 0xFF0000u);
    EXPECT_EQ(At(pixels, -0.354, 0.0), 0x0000FFu);
    EXPECT_EQ(At(pixels, 0.354, 0.4), 0xFF0000u);
    // Beyond the corners (x = +-0.707) and above the top (y = 0.5): background.
    for (const auto& [x, y] : {std::pair{0.8, 0.0}, std::pair{-0.8, 0.0}, std::pair{0.0, 0.6}})
        EXPECT_EQ(At(pixels, x, y), Background) << x << ", " << y;
    EXPECT_EQ(pixels[0], Background);
}

TEST_F(ModelMeshesOnDirect3D9Gl, EachKindOfTheSkinnedStripBendsAtItsJoint) {
    const RESHANDLE strip = MakeStrip();
    ASSERT_GE(strip, 0);
    MODEL_RECORD* model = Model(strip);
    // The effective opacity and colours that a model draw would refresh first.
    ASSERT_EQ(RefreshModelDrawState(&model->Frames[0], nullptr), 0);
    // Bone 1 turns the right half up about the joint (2, 0): the strip covers [0, 2] x [0, 1] and
    // [1, 2] x [0, 2] of its own space, which the frame moves by (-1, -1).
    for (int kind = 1; kind <= 3; ++kind) {
        SCOPED_TRACE(kind);
        Clear();
        PlatformSetupModelDrawState(model);
        PlatformDrawModelMesh(&model->Meshes[0], kind - 1);
        const std::vector<std::uint32_t> pixels = D3D9Test::ScreenPixels(ScreenWidth, ScreenHeight);
        ASSERT_EQ(pixels.size(), static_cast<std::size_t>(ScreenWidth * ScreenHeight));
        EXPECT_EQ(At(pixels, 0.5 - 1, 0.5 - 1), 0xFFFFFFu) << "before the joint";
        EXPECT_EQ(At(pixels, 1.5 - 1, 1.5 - 1), 0xFFFFFFu) << "turned up after the joint";
        EXPECT_EQ(At(pixels, 3.0 - 1, 0.5 - 1), Background) << "where the unbent strip would lie";
        EXPECT_EQ(At(pixels, 0.5 - 1, 1.5 - 1), Background);
    }
}

TEST_F(ModelMeshesOnDirect3D9Gl, AfterADeviceLossTwoModelsDrawTheFrameTheyDrewBefore) {
    const RESHANDLE cube = MakeCube(), strip = MakeTestModel(MakeTestModelBase(TwoBoneStripPlan()));
    ASSERT_GE(cube, 0);
    ASSERT_GE(strip, 0);
    MODELBASE_RECORD* bases[2] = {Model(cube)->Base, Model(strip)->Base};
    for (MODELBASE_RECORD* base : bases)
        ASSERT_EQ(CreateModelBaseVertexBuffers(base->Header.Handle, 1, 0), 0);
    const auto frame = [&] {
        Clear();
        EXPECT_EQ(DrawModelNow(Model(cube)), 0);
        EXPECT_EQ(DrawModelNow(Model(strip)), 0);
        return D3D9Test::ScreenPixels(ScreenWidth, ScreenHeight);
    };
    const std::vector<std::uint32_t> before = frame();
    ASSERT_EQ(before.size(), static_cast<std::size_t>(ScreenWidth * ScreenHeight));
    EXPECT_EQ(At(before, 0.354, 0.0), 0xFF0000u);
    EXPECT_EQ(At(before, 0.5, 0.9), 0xFFFFFFu) << "the strip's left half";
    const int records[2] = {bases[0]->VbRecordCount, bases[1]->VbRecordCount};
    ASSERT_GT(records[0], 0) << "the device runs vertex shaders: the cube's lists lie in buffers";
    const int vertexBuffers = Win32::D3D::Testing::LiveCount(Win32::D3D::ObjectType::VertexBuffer9);
    const int indexBuffers = Win32::D3D::Testing::LiveCount(Win32::D3D::ObjectType::IndexBuffer9);

    Win32::D3D::Testing::LoseDevices9(false);
    ASSERT_EQ(CheckDeviceLostAndRestore(), 0);
    ASSERT_EQ(GraphicsApiKind, 1);
    // Built again once: the same records, and as many buffers alive as before the loss.
    for (int b = 0; b < 2; ++b) {
        EXPECT_EQ(bases[b]->VbBuilt, 1) << b;
        EXPECT_EQ(bases[b]->VbRecordCount, records[b]) << b;
    }
    EXPECT_EQ(Win32::D3D::Testing::LiveCount(Win32::D3D::ObjectType::VertexBuffer9), vertexBuffers);
    EXPECT_EQ(Win32::D3D::Testing::LiveCount(Win32::D3D::ObjectType::IndexBuffer9), indexBuffers);
    EXPECT_EQ(frame(), before);
}

// ---- The model draw ----

TEST_F(ModelMeshesOnDirect3D9, TheModelDrawPutsOpaqueMeshesFirstAndCullsFramesOutOfView) {
    GraphSys.TargetWidth = ScreenWidth;
    GraphSys.TargetHeight = ScreenHeight;
    OrthographicCamera();
    struct Case {
        const char* Name;
        float X; // where the cube's frame lies (in view from -4 to 4)
        int MultiCopy, NoCulling, ShadowMapDrawing;
        bool Drawn;
    };
    for (const Case& c : {Case{"in view", 0.0f, 0, 0, 0, true}, Case{"out of view", 30.0f, 0, 0, 0, false},
                          Case{"out of view, multi-copy", 30.0f, 1, 0, 0, true},
                          Case{"out of view, no-culling flag", 30.0f, 0, 1, 0, true},
                          Case{"out of view, drawing a shadow map", 30.0f, 0, 0, 1, true}}) {
        SCOPED_TRACE(c.Name);
        const RESHANDLE handle = MakeTestModel(MakeTestModelBase(UnitCubePlan()));
        ASSERT_GE(handle, 0);
        auto* model = reinterpret_cast<MODEL_RECORD*>(GetResRecord(handle));
        // The first mesh semi-transparent, the second opaque: the second is drawn first.
        model->Meshes[0].Material->BlendParam = 100;
        model->Meshes[1].Material->BlendParam = 255;
        model->Frames[0].World.Float.m[0][3] = c.X;
        model->Base->MultiCopy = c.MultiCopy;
        model->Base->Frames[0].NoCulling = c.NoCulling;
        GraphSys.Draw.ShadowMapDrawing = c.ShadowMapDrawing;
        capture_->DeviceDraws().clear();
        ASSERT_EQ(DrawModelNow(model), 0);
        GraphSys.Draw.ShadowMapDrawing = 0;
        const std::vector<DeviceDraw>& draws = capture_->DeviceDraws();
        ASSERT_EQ(draws.size(), c.Drawn ? 2u : 0u);
        if (c.Drawn) {
            // Each list's first vertex: the +x face (yellow) of the second mesh, the -z face (red) of
            // the first.
            std::uint32_t first[2] = {};
            for (int d = 0; d < 2; ++d) std::memcpy(&first[d], draws[d].Vertices.data() + 24, 4);
            EXPECT_EQ(first[0], 0xFFFFFF00u);
            EXPECT_EQ(first[1], 0xFFFF0000u);
        }
        EXPECT_EQ(model->CopiesToDraw, 0);
        DeleteAllModelHandles();
    }
}

// The platform mesh drawer on the other kinds: Direct3D 11 draws through its own body, software
// drawing draws nothing.
class ModelMeshDispatch : public D3D11Test::PipelineTest {};

TEST_F(ModelMeshDispatch, TheMeshDrawerOfTheBackEndInUseDraws) {
    ASSERT_EQ(StartModelSystem(), 0);
    const RESHANDLE base = MakeTestModelBase(UnitCubePlan());
    const RESHANDLE handle = MakeTestModel(base);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(CreateModelBaseVertexBuffers(base, 1, 0), 0);
    auto* model = reinterpret_cast<MODEL_RECORD*>(GetResRecord(handle));
    ASSERT_EQ(RefreshModelDrawState(&model->Frames[0], nullptr), 0);
    const auto draws = [] {
        int count = 0;
        for (const std::string& method : Win32::D3D::Testing::TraceMethods())
            count += method.rfind("Draw", 0) == 0 ? 1 : 0;
        return count;
    };
    Win32::D3D::Testing::ClearTrace();
    PlatformSetupModelDrawState(model);
    PlatformDrawModelMesh(&model->Meshes[0], -1);
    EXPECT_EQ(draws(), 1) << "one list of the first mesh";
    GraphicsApiKind = 0;
    Win32::D3D::Testing::ClearTrace();
    PlatformDrawModelMesh(&model->Meshes[0], -1);
    EXPECT_EQ(draws(), 0);
    GraphicsApiKind = 2;
    DeleteAllModelHandles();
    ShutdownModelSystem();
    DeleteAllGraphs();
}

} // namespace
