// The model system on test models: registration only with a Direct3D back end, use counts of
// bases, instance lists, deletion order, the release of every owned block, the refresh of draw
// state down the frame tree, the semi-transparency of meshes, the release of vertex buffers and
// the teardown order of physics objects.
#include "VaModel.h"

#include "LogTestSupport.h"
#include "ModelFixture.h"
#include "VaGraphics.h"
#include "VaMemory.h"
#include "VaModelMesh.h"
#include "Windows/D3D11PipelineTestSupport.h"
#include "Windows/D3D9BackEndTestSupport.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace VaVor;
using namespace VaVorTest;

bool Registered(RESHANDLE_KIND kind) {
    return ResKindManagers[kind].Registered != 0;
}
MODELBASE_RECORD* Base(RESHANDLE handle) {
    return reinterpret_cast<MODELBASE_RECORD*>(GetResRecord(handle));
}
MODEL_RECORD* Model(RESHANDLE handle) {
    return reinterpret_cast<MODEL_RECORD*>(GetResRecord(handle));
}
std::vector<MODEL_RECORD*> Instances(const MODELBASE_RECORD* base) {
    std::vector<MODEL_RECORD*> list;
    const MODEL_RECORD* previous = nullptr;
    for (MODEL_RECORD* m = base->FirstInstance; m != nullptr; m = m->Next) {
        EXPECT_EQ(m->Prev, previous);
        list.push_back(m);
        previous = m;
    }
    EXPECT_EQ(base->LastInstance, previous);
    EXPECT_EQ(base->InstanceCount, static_cast<int>(list.size()));
    return list;
}

// The model system started on the Direct3D 11 kind (no device is needed: nothing here draws), with
// the graphics core on hardware also after suites that started the library in software.
class Models : public ::testing::Test {
protected:
    void SetUp() override {
        savedKind_ = GraphicsApiKind;
        savedHardware_ = GraphSys.HardwareReady;
        GraphicsApiKind = 2;
        GraphSys.HardwareReady = 1;
        blocks_ = MemGetCount();
        ASSERT_EQ(StartModelSystem(), 0);
        ASSERT_TRUE(Registered(RESHANDLE_KIND_MODELBASE));
    }
    void TearDown() override {
        EXPECT_EQ(ShutdownModelSystem(), 0);
        EXPECT_FALSE(Registered(RESHANDLE_KIND_MODEL));
        EXPECT_FALSE(Registered(RESHANDLE_KIND_MODELBASE));
        // Every block the fixture made was given back.
        EXPECT_EQ(MemGetCount(), blocks_);
        GraphicsApiKind = savedKind_;
        GraphSys.HardwareReady = savedHardware_;
    }
    int savedKind_ = 0;
    int savedHardware_ = 0;
    int blocks_ = 0;
};

TEST(ModelsSoftware, SoftwareDrawingRegistersNoKind) {
    const int saved = GraphicsApiKind;
    GraphicsApiKind = 0;
    EXPECT_EQ(StartModelSystem(), 0);
    EXPECT_FALSE(Registered(RESHANDLE_KIND_MODELBASE));
    EXPECT_FALSE(Registered(RESHANDLE_KIND_MODEL));
    EXPECT_EQ(DeleteAllModelHandles(), -1);
    EXPECT_EQ(DeleteAllModelBaseHandles(), -1);
    EXPECT_EQ(RebuildAllModelVertexBuffers(0), -1);
    EXPECT_EQ(ReleaseAllModelVertexBuffers(), 0);
    EXPECT_EQ(FlushPendingModelDraw(), 0);
    EXPECT_EQ(ShutdownModelSystem(), 0);
    GraphicsApiKind = saved;
}

TEST_F(Models, SecondStartChangesNothingAndEmptyTablesDeleteCleanly) {
    EXPECT_EQ(StartModelSystem(), 0);
    EXPECT_EQ(DeleteAllModelHandles(), 0);
    EXPECT_EQ(DeleteAllModelBaseHandles(), 0);
    EXPECT_EQ(RebuildAllModelVertexBuffers(0), 0);
    EXPECT_EQ(ReleaseAllModelVertexBuffers(), 0);
}

TEST_F(Models, BaseLivesUntilItsHandleAndEveryModelHaveGivenBackTheirUse) {
    TestModelPlan plan = UnitCubePlan();
    plan.OwnedBlocks = true;
    plan.TextureCount = 2;
    const RESHANDLE base = MakeTestModelBase(plan);
    const RESHANDLE first = MakeTestModel(base);
    const RESHANDLE second = MakeTestModel(base);
    ASSERT_GE(second, 0);
    EXPECT_EQ(Base(base)->UseCount, 3);
    EXPECT_EQ(Instances(Base(base)), (std::vector<MODEL_RECORD*>{Model(first), Model(second)}));

    // The handle's deletion keeps the base for its models; repeating it takes no model's use away.
    EXPECT_EQ(DeleteResHandle(base), 0);
    EXPECT_EQ(DeleteResHandle(base), 0);
    ASSERT_NE(Base(base), nullptr);
    EXPECT_EQ(Base(base)->UseCount, 2);

    EXPECT_EQ(DeleteResHandle(first), 0);
    EXPECT_EQ(Model(first), nullptr);
    ASSERT_NE(Base(base), nullptr);
    EXPECT_EQ(Instances(Base(base)), std::vector<MODEL_RECORD*>{Model(second)});
    EXPECT_EQ(DeleteResHandle(second), 0);
    EXPECT_EQ(Base(base), nullptr);
}

TEST_F(Models, DeletingAModelFromTheMiddleMendsTheInstanceList) {
    const RESHANDLE base = MakeTestModelBase(ThreeFrameTreePlan());
    const RESHANDLE a = MakeTestModel(base), b = MakeTestModel(base), c = MakeTestModel(base);
    DeleteResHandle(b);
    EXPECT_EQ(Instances(Base(base)), (std::vector<MODEL_RECORD*>{Model(a), Model(c)}));
    DeleteResHandle(a);
    EXPECT_EQ(Instances(Base(base)), std::vector<MODEL_RECORD*>{Model(c)});
    DeleteResHandle(c);
    EXPECT_EQ(Instances(Base(base)), std::vector<MODEL_RECORD*>{});
    EXPECT_EQ(Base(base)->UseCount, 1);
}

TEST_F(Models, ADeletedModelLeavesNoDrawPending) {
    const RESHANDLE base = MakeTestModelBase(UnitCubePlan());
    const RESHANDLE kept = MakeTestModel(base), other = MakeTestModel(base), drawn = MakeTestModel(base);
    ModelSystem.PendingDraw = Model(kept);
    DeleteResHandle(other);
    EXPECT_EQ(ModelSystem.PendingDraw, Model(kept)); // another model's draw stays pending
    ModelSystem.PendingDraw = Model(drawn);
    DeleteResHandle(drawn);
    ASSERT_EQ(ModelSystem.PendingDraw, nullptr);
    EXPECT_EQ(FlushPendingModelDraw(), 0);
    ModelSystem.PendingDraw = Model(kept);
    DeleteAllModelHandles();
    EXPECT_EQ(ModelSystem.PendingDraw, nullptr);
}

TEST_F(Models, DeletingEveryBaseEndsAndKeepsTheBasesModelsHold) {
    const RESHANDLE held = MakeTestModelBase(UnitCubePlan());
    const RESHANDLE free = MakeTestModelBase(UnitCubePlan());
    const RESHANDLE model = MakeTestModel(held);
    EXPECT_EQ(DeleteAllModelBaseHandles(), 0);
    EXPECT_EQ(Base(free), nullptr);
    ASSERT_NE(Base(held), nullptr);
    EXPECT_EQ(Model(model)->Base, Base(held));
    EXPECT_EQ(DeleteAllModelHandles(), 0);
    EXPECT_EQ(Base(held), nullptr);
}

TEST_F(Models, ShutdownDeletesModelsBeforeTheirBases) {
    TestModelPlan plan = ThreeFrameTreePlan();
    plan.OwnedBlocks = true;
    const RESHANDLE base = MakeTestModelBase(plan);
    MakeTestModel(base);
    MakeTestModel(base);
    // TearDown shuts down and checks that every block went.
}

TEST_F(Models, PhysicsTeardownRunsConstraintsObjectsThenWorldAndComponentsFromLastToFirst) {
    TestModelPlan plan = UnitCubePlan();
    plan.Physics = true;
    const RESHANDLE model = MakeTestModel(MakeTestModelBase(plan));
    PhysicsTeardownTrace().clear();
    DeleteResHandle(model);
    const std::vector<std::string> expected = {"body 2", // outside the world: the model deletes it
                                               "constraint 1", "constraint 0", "motion 1",    "body 1",
                                               "motion 0",     "body 0",       "component 5", "world",
                                               "component 4",  "component 3",  "component 2", "component 1"};
    EXPECT_EQ(PhysicsTeardownTrace(), expected);
    EXPECT_EQ(LivePhysicsObjects(), 0);

    MODEL_PHYSICSWORLD none{};
    EXPECT_EQ(DestroyModelPhysicsWorld(&none), -1);
}

TEST_F(Models, SemiTransparencyFollowsBlendOpacityAndVertexColours) {
    const RESHANDLE model = MakeTestModel(MakeTestModelBase(UnitCubePlan()));
    MODEL_RECORD* m = Model(model);
    EXPECT_EQ(IsModelMeshSemiTransparent(model, 0), 0);
    EXPECT_EQ(IsModelMeshSemiTransparent(model, 1), 1); // blend parameter 128
    EXPECT_EQ(IsModelMeshSemiTransparent(model, 2), -1);
    EXPECT_EQ(IsModelMeshSemiTransparent(model, -1), -1);

    struct Case {
        const char* Name;
        int BlendParam;
        float Opacity;
        int UseVertexDiffuse, VertexFlag;
        float DiffuseAlpha;
        int Expected;
    } cases[] = {
        {"opaque", -1, 1.0f, 0, 0, 1.0f, 0},
        {"parameter 254", 254, 1.0f, 0, 0, 1.0f, 1},
        {"opacity 0.999", -1, 0.999f, 0, 0, 1.0f, 1},
        {"vertex colours judged by their flag", -1, 1.0f, 1, 0, 0.5f, 0},
        {"semi-transparent vertex colours", -1, 1.0f, 1, 1, 1.0f, 1},
        {"material alpha", -1, 1.0f, 0, 0, 0.5f, 1},
    };
    MODEL_MESH& mesh = m->Meshes[0];
    for (const Case& c : cases) {
        mesh.BlendParamOverride = c.BlendParam;
        mesh.Own.Opacity = c.Opacity;
        mesh.BaseMesh->UseVertexDiffuse = c.UseVertexDiffuse;
        mesh.BaseMesh->SemiTransparentVertexColour = c.VertexFlag;
        mesh.Material->Diffuse[3] = c.DiffuseAlpha;
        SetModelChangeBits(mesh.DrawCheck);
        EXPECT_EQ(IsModelMeshSemiTransparent(model, 0), c.Expected) << c.Name;
    }
}

TEST_F(Models, ATexturedMeshIsJudgedByTheAlphaOfTheGraphItsFirstLayerUses) {
    TestModelPlan plan = UnitCubePlan();
    plan.TextureCount = 1;
    const RESHANDLE model = MakeTestModel(MakeTestModelBase(plan));
    MODEL_MESH& mesh = Model(model)->Meshes[1];
    mesh.Material->BlendParam = 255;
    mesh.Material->LayerCount = 1;
    mesh.Material->Layer0Texture = 0;
    MODEL_TEXTURE& texture = Model(model)->Textures[0];
    // The graph in use: the replacement, else the model's own graph, else the base's second graph,
    // else the base's graph.
    struct Case {
        const char* Name;
        int Replace, ReplaceAlpha, Own, OwnAlpha, Second, SecondAlpha, BaseAlpha;
        int Expected;
    } cases[] = {
        {"base graph without alpha", 0, 1, 0, 1, 0, 1, 0, 0},
        {"base graph with alpha", 0, 0, 0, 0, 0, 0, 1, 1},
        {"second graph without alpha", 0, 1, 0, 1, 1, 0, 1, 0},
        {"second graph with alpha", 0, 0, 0, 0, 1, 1, 0, 1},
        {"own graph without alpha", 0, 1, 1, 0, 1, 1, 1, 0},
        {"own graph with alpha", 0, 0, 1, 1, 1, 0, 0, 1},
        {"replacement without alpha", 1, 0, 1, 1, 1, 1, 1, 0},
        {"replacement with alpha", 1, 1, 1, 0, 1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        texture.ReplaceSwitch = c.Replace;
        texture.ReplaceHasAlpha = c.ReplaceAlpha;
        texture.OwnGraphSwitch = c.Own;
        texture.OwnHasAlpha = c.OwnAlpha;
        texture.Base->SecondGraphSwitch = c.Second;
        texture.Base->SecondHasAlpha = c.SecondAlpha;
        texture.Base->HasAlpha = c.BaseAlpha;
        SetModelChangeBits(mesh.DrawCheck);
        EXPECT_EQ(IsModelMeshSemiTransparent(model, 1), c.Expected) << c.Name;
    }
    texture.OwnGraphSwitch = 0; // the model owns no graph to discard
}

TEST_F(Models, RefreshStartsAtTheHighestChangedAncestorWithoutItsSiblings) {
    // Frames: 0 root, 1 and 3 its children, 2 the child of 1; one mesh each (meshes 0 to 3).
    const RESHANDLE model = MakeTestModel(MakeTestModelBase(ThreeFrameTreePlan()));
    MODEL_RECORD* m = Model(model);
    ASSERT_EQ(IsModelMeshSemiTransparent(model, 2), 0);
    EXPECT_EQ(m->ChangeWords[0], 0u);

    MODEL_FRAME* frames = m->Frames;
    frames[3].Own.Opacity = 0.25f; // changed without its bits: must stay unrefreshed
    frames[1].Own.Opacity = 0.5f;
    frames[2].Own.Visible = 0;
    SetModelChangeBits(frames[2].DrawCheck);
    SetModelChangeBits(frames[1].DrawCheck);
    EXPECT_EQ(RefreshModelDrawState(&frames[2], nullptr), 0);
    EXPECT_FLOAT_EQ(frames[1].Effective.Opacity, 0.5f);
    EXPECT_FLOAT_EQ(frames[2].Effective.Opacity, 0.5f);
    EXPECT_EQ(frames[2].Effective.Visible, 0);
    EXPECT_EQ(m->Meshes[2].Effective.Visible, 0); // a mesh of an invisible frame is not drawn
    EXPECT_FLOAT_EQ(frames[3].Effective.Opacity, 1.0f);
    EXPECT_EQ(m->ChangeWords[0], 0u);

    // Colour scales multiply down the tree once a frame turns them on.
    frames[0].Own.ColourScaleOn = 1;
    frames[0].Own.ColourScale[0] = 0.5f;
    frames[1].Own.ColourScaleOn = 1;
    frames[1].Own.ColourScale[0] = 0.5f;
    SetModelChangeBits(frames[0].DrawCheck);
    EXPECT_EQ(IsModelMeshSemiTransparent(model, 1), 1); // mesh of frame 1: opacity 0.5
    EXPECT_FLOAT_EQ(frames[1].Effective.ColourScale[0], 0.25f);
    EXPECT_FLOAT_EQ(frames[3].Effective.ColourScale[0], 0.5f);
    EXPECT_FLOAT_EQ(frames[3].Effective.Opacity, 0.25f);
}

TEST_F(Models, FrameTreeDeeperThan1023LevelsIsRefusedWithALogLine) {
    ScopedLogDirectory log;
    const RESHANDLE deepest = MakeTestModel(MakeTestModelBase(FrameChainPlan(1023)));
    EXPECT_EQ(IsModelMeshSemiTransparent(deepest, 0), 0);
    const RESHANDLE tooDeep = MakeTestModel(MakeTestModelBase(FrameChainPlan(1024)));
    EXPECT_EQ(IsModelMeshSemiTransparent(tooDeep, 0), -1);
    EXPECT_NE(log.ReadLog().find("deeper than 1023 levels"), std::string::npos);
    // Nothing is taken as refreshed: the query is refused again.
    EXPECT_EQ(IsModelMeshSemiTransparent(tooDeep, 0), -1);
}

TEST_F(Models, ReleasingVertexBuffersEmptiesTheChainsAndTheModelsShapeBlocks) {
    const RESHANDLE base = MakeTestModelBase(UnitCubePlan());
    const RESHANDLE model = MakeTestModel(base);
    MODELBASE_RECORD* b = Base(base);
    // Two buffer records of format 3 (no device objects) holding the two triangle lists.
    for (int i = 0; i < 2; ++i) {
        auto* record = static_cast<MODEL_VB_RECORD*>(VA_MEMALLOC_ZERO(sizeof(MODEL_VB_RECORD)));
        if (b->VbLast[3] != nullptr)
            b->VbLast[3]->Next = record;
        else
            b->VbFirst[3] = record;
        b->VbLast[3] = record;
        ++b->VbCount[3];
        b->TriangleLists[i].Buffer = record;
        b->TriangleLists[i].StartVertex = 24 * i;
    }
    b->VbRecordCount = 2;
    b->VbBuilt = 1;
    auto* shape = static_cast<MODEL_TRIANGLELIST_D3D11*>(Model(model)->TriangleLists[0].Platform);
    shape->CpuPositions = VA_MEMALLOC(12 * 24); // as the shape buffers of a kind-3 list hold them

    EXPECT_EQ(ReleaseAllModelVertexBuffers(), 0);
    EXPECT_EQ(b->VbBuilt, 0);
    EXPECT_EQ(b->VbRecordCount, 0);
    EXPECT_EQ(b->VbFirst[3], nullptr);
    EXPECT_EQ(b->VbLast[3], nullptr);
    EXPECT_EQ(b->VbCount[3], 0);
    EXPECT_EQ(b->TriangleLists[1].Buffer, nullptr);
    EXPECT_EQ(b->TriangleLists[1].StartVertex, 0);
    EXPECT_EQ(shape->CpuPositions, nullptr);
    // A second release finds nothing left.
    EXPECT_EQ(PlatformReleaseModelVertexBuffers(model), 0);
    EXPECT_EQ(PlatformReleaseModelBaseVertexBuffers(base), 0);
    EXPECT_EQ(PlatformReleaseModelVertexBuffers(base), -1);
    EXPECT_EQ(PlatformReleaseModelBaseVertexBuffers(model), -1);
}

TEST_F(Models, CachesAndAnimationSlotsAreGivenBackByNumber) {
    const RESHANDLE model = MakeTestModel(MakeTestModelBase(ThreeFrameTreePlan()));
    MODEL_RECORD* m = Model(model);
    // A mesh has two slots chosen by switch A: switch B = 1 frees the same slot as B = 0.
    ASSERT_NE(m->Meshes[0].BlockCache[1], nullptr);
    EXPECT_EQ(FreeModelBlockCache(model, -1, 1, 1, 0), 0);
    EXPECT_EQ(m->Meshes[0].BlockCache[1], nullptr);
    EXPECT_EQ(m->Meshes[0].BlockCachePresent[1], 0);
    // A frame number past the frames with a mesh number selects the mesh in the whole model.
    EXPECT_EQ(FreeModelBlockCache(model, 99, 0, 0, 3), 0);
    EXPECT_EQ(FreeModelBlockCache(model, 99, 0, 0, 4), -1);
    EXPECT_EQ(FreeModelBlockCache(model, 1, 0, 0, 1), -1); // frame 1 has one mesh
    EXPECT_EQ(FreeModelChainCache(model, 4, -1), -1);

    MODEL_FRAME& root = m->Frames[0];
    ClearModelChangeBits(root.MatrixCheck);
    m->MatrixState = 1;
    EXPECT_EQ(DetachModelAnimation(model, 0), 0);
    EXPECT_EQ(m->AnimSlots[0].InUse, 0);
    EXPECT_EQ(m->AttachedAnimCount, 0);
    EXPECT_EQ(m->MatrixState, 0);
    EXPECT_TRUE(ModelElementChanged(root.MatrixCheck));
    EXPECT_EQ(DetachModelAnimation(model, 2), -1);
}

// The Direct3D 9 render state of a model draw on the recording device.
class ModelsOnDirect3D9 : public D3D9Test::StartedDeviceTest {};

TEST_F(ModelsOnDirect3D9, DrawStateFollowsTheModelsDepthRasterAndColourSettings) {
    MODEL_RECORD model{};
    model.DepthTest = 1;
    model.DepthWrite = 0;
    model.DepthFunc = 5;
    model.DepthBias = 3;
    model.MaxAnisotropy = 4;
    model.Wireframe = 7; // any value but 0 is wireframe
    model.PremultipliedAlpha = 1;
    SetDrawColourOffset(51, 102, 255);
    ModelSystem.DeviceWorldIdentity = 1;
    ASSERT_EQ(PlatformSetupModelDrawState(&model), 0);
    const D3D9STATECACHE& c = D3D9StateCache;
    EXPECT_EQ(c.ZEnable, 1);
    EXPECT_EQ(c.ZWriteEnable, 0);
    EXPECT_EQ(c.ZFunc, 5);
    EXPECT_EQ(c.DepthBias, 3);
    EXPECT_EQ(c.ShadeMode, 2);
    for (int sampler = 0; sampler < 3; ++sampler) EXPECT_EQ(c.MaxAnisotropy[sampler], 4) << sampler;
    EXPECT_EQ(c.FillMode, 2);
    EXPECT_EQ(c.SamplingMode, 3);
    EXPECT_EQ(c.AlphaTestMode, -1);
    EXPECT_EQ(c.ShaderReselect, 1);
    EXPECT_EQ(ModelSystem.DeviceWorldIdentity, 0);
    EXPECT_EQ(GraphTransforms.WorldApplied, 0);
    float registers[4];
    std::memcpy(registers, D3D9ShaderConstSet.Areas[D3D9_CONST_PS_FLOAT][D3D9_USEAREA_BASE].Values + 22 * 16,
                sizeof(registers));
    EXPECT_FLOAT_EQ(registers[0], 1.0f);
    EXPECT_FLOAT_EQ(registers[1], 0.2f);
    EXPECT_FLOAT_EQ(registers[2], 0.4f);
    EXPECT_FLOAT_EQ(registers[3], 1.0f);

    model.Wireframe = 0;
    model.PremultipliedAlpha = 0;
    PlatformSetupModelDrawState(&model);
    EXPECT_EQ(D3D9StateCache.FillMode, 3);
    std::memcpy(registers, D3D9ShaderConstSet.Areas[D3D9_CONST_PS_FLOAT][D3D9_USEAREA_BASE].Values + 22 * 16,
                sizeof(registers));
    EXPECT_FLOAT_EQ(registers[0], 0.0f);
    EXPECT_EQ(PlatformResetModelWorldMatrix(), 0);
    SetDrawColourOffset(0, 0, 0);
}

// An ordinary 2D draw switches the back end's fog off; a model's draw state hands the graphics core's
// fog switch back, on or off.
TEST_F(ModelsOnDirect3D9, TheDrawStateGivesTheFogSwitchBackAfterA2DDraw) {
    const int savedHardware = GraphSys.HardwareReady, savedFog = GraphSys.Draw.FogOn;
    GraphSys.HardwareReady = 1;
    MODEL_RECORD model{};
    for (const int fog : {1, 0}) {
        SCOPED_TRACE(fog);
        GraphSys.Draw.FogOn = fog;
        ASSERT_EQ(Graphics_D3D9_ApplyDrawState(0), 0);
        EXPECT_EQ(D3D9StateCache.FogEnable, 0);
        ASSERT_EQ(PlatformSetupModelDrawState(&model), 0);
        EXPECT_EQ(D3D9StateCache.FogEnable, fog);
    }
    GraphSys.Draw.FogOn = savedFog;
    GraphSys.HardwareReady = savedHardware;
}

// The model system started on the recording Direct3D 9 device for one test, and the meshes of each
// model draw seen as the device's draws.
struct ModelDrawsOnDirect3D9 {
    ModelDrawsOnDirect3D9() {
        GraphSys.HardwareReady = 1;
        UseDoublePrecisionMatrices = 0;
        GraphSys.DrawArea = VaVor::RECT{0, 0, 640, 480};
        started = StartModelSystem() == 0;
    }
    ~ModelDrawsOnDirect3D9() {
        capture.reset();
        DeleteAllModelHandles();
        ShutdownModelSystem();
        DeleteAllGraphs(); // the model system's own graphs
        GraphSys.HardwareReady = savedHardware;
        GraphSys.DrawArea = savedArea;
        GraphSys.Draw = savedDraw;
        GraphTransforms = savedTransforms;
        UseDoublePrecisionMatrices = savedPrecision;
    }
    // The colour of the first vertex of every draw since the last call: the face each mesh draws.
    std::vector<std::uint32_t> TakeDrawnFaces() {
        std::vector<std::uint32_t> faces;
        for (const auto& draw : capture->DeviceDraws()) {
            std::uint32_t colour = 0;
            if (draw.Vertices.size() >= 28) std::memcpy(&colour, draw.Vertices.data() + 24, 4);
            faces.push_back(colour);
        }
        capture->DeviceDraws().clear();
        return faces;
    }
    int savedHardware = GraphSys.HardwareReady;
    VaVor::RECT savedArea = GraphSys.DrawArea;
    DRAWSTATE savedDraw = GraphSys.Draw;
    GRAPHTRANSFORMS savedTransforms = GraphTransforms;
    int savedPrecision = UseDoublePrecisionMatrices;
    bool started = false;
    std::unique_ptr<D3D9Test::DeviceDrawCapture> capture = std::make_unique<D3D9Test::DeviceDrawCapture>();
};

// The colours of the test meshes' triangles.
constexpr std::uint32_t Red = 0xFFFF0000u, Green = 0xFF00FF00u, Blue = 0xFF0000FFu, Yellow = 0xFFFFFF00u,
                        Magenta = 0xFFFF00FFu;

// One frame, never culled, with one mesh per colour given, each a triangle of that colour, of the
// materials given: material 0 opaque, 1 semi-transparent (blend parameter 128), 2 opaque.
RESHANDLE MakeTrianglesModel(const std::vector<std::uint32_t>& colours, const std::vector<int>& materials,
                             int sortByMaterial) {
    TestModelPlan plan;
    plan.Materials = {TestModelMaterial{}, TestModelMaterial{1.0f, ModelBlendAlpha, 128},
                      TestModelMaterial{}};
    plan.SortByMaterial = sortByMaterial;
    plan.Frames.resize(1);
    for (std::size_t i = 0; i < colours.size(); ++i) {
        TestModelMesh mesh(materials[i]);
        TestModelList list;
        for (int v = 0; v < 3; ++v) {
            TestModelVertex vertex;
            vertex.Position[0] = v == 1 ? 1.0f : 0.0f;
            vertex.Position[1] = v == 2 ? 1.0f : 0.0f;
            vertex.Diffuse = colours[i];
            mesh.Vertices.push_back(vertex);
            list.Vertices.push_back(v);
            list.Indices.push_back(static_cast<std::uint16_t>(v));
        }
        mesh.Lists = {list};
        plan.Frames[0].Meshes.push_back(mesh);
    }
    const RESHANDLE model = MakeTestModel(MakeTestModelBase(plan));
    if (model >= 0) Model(model)->Base->Frames[0].NoCulling = 1;
    return model;
}

TEST_F(ModelsOnDirect3D9, TheDrawOrdersMeshesByOpacityAndGroupOrByMaterial) {
    ModelDrawsOnDirect3D9 draws;
    ASSERT_TRUE(draws.started);
    struct Case {
        const char* Name;
        int SortByMaterial;
        std::vector<int> Materials;
        int SecondGroupMesh; // the mesh of the second semi-transparent group
        std::vector<std::uint32_t> Expected;
    };
    // Meshes 0 to 3 draw red, green, blue and yellow triangles.
    const Case cases[] = {
        // Opaque meshes in mesh order, then the first semi-transparent group, then the second.
        {"split", 0, {1, 0, 1, 2}, 0, {Green, Yellow, Blue, Red}},
        // One list by material number, equal numbers in mesh order, semi-transparent ones among them.
        {"by material", 1, {2, 1, 0, 1}, 1, {Blue, Green, Yellow, Red}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const RESHANDLE handle =
            MakeTrianglesModel({Red, Green, Blue, Yellow}, c.Materials, c.SortByMaterial);
        ASSERT_GE(handle, 0);
        MODEL_RECORD* model = Model(handle);
        model->Base->Meshes[c.SecondGroupMesh].SecondGroup = 1;
        draws.TakeDrawnFaces();
        ASSERT_EQ(DrawModelNow(model), 0);
        EXPECT_EQ(draws.TakeDrawnFaces(), c.Expected);
        DeleteAllModelHandles();
    }
}

TEST_F(ModelsOnDirect3D9, AFrameIsCulledWhenItsMovedBoxLiesBeyondOneSideOfTheView) {
    ModelDrawsOnDirect3D9 draws;
    ASSERT_TRUE(draws.started);
    // The view: -4 <= x <= 4, -4 <= y <= 4, 0 <= z <= 10.
    const PLANED view[6] = {{1, 0, 0, 4},  {-1, 0, 0, 4}, {0, 1, 0, 4},
                            {0, -1, 0, 4}, {0, 0, 1, 0},  {0, 0, -1, 10}};
    struct Case {
        const char* Name;
        double Matrix[3][4]; // the frame's world matrix; its box is -0.5 to 0.5 on every axis, at z + 5
        bool Drawn;
    };
    const Case cases[] = {
        {"inside", {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 5}}, true},
        {"across the right side", {{1, 0, 0, 4.4}, {0, 1, 0, 0}, {0, 0, 1, 5}}, true},
        {"beyond the right side", {{1, 0, 0, 4.6}, {0, 1, 0, 0}, {0, 0, 1, 5}}, false},
        // y = 30 - 60 x + y: the corners at x = 0.5 come back into view (read by columns, all of
        // the box would lie above the view).
        {"row by row", {{1, 0, 0, 0}, {-60, 1, 0, 30}, {0, 0, 1, 5}}, true},
        {"above the view", {{1, 0, 0, 0}, {0, 1, 0, 30}, {0, 0, 1, 5}}, false},
    };
    for (int precision = 0; precision <= 1; ++precision)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (precision ? ", double" : ", float"));
            UseDoublePrecisionMatrices = precision;
            const RESHANDLE handle = MakeTrianglesModel({Red}, {0}, 0);
            ASSERT_GE(handle, 0);
            MODEL_RECORD* model = Model(handle);
            MODELBASE_FRAME& box = model->Base->Frames[0];
            box.NoCulling = 0;
            for (int i = 0; i < 3; ++i) {
                box.BoxMin[i] = -0.5f;
                box.BoxMax[i] = 0.5f;
            }
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 4; ++k) {
                    if (precision)
                        model->Frames[0].World.Double.m[r][k] = c.Matrix[r][k];
                    else
                        model->Frames[0].World.Float.m[r][k] = static_cast<float>(c.Matrix[r][k]);
                }
            std::memcpy(GraphTransforms.FrustumPlanes, view, sizeof view);
            draws.TakeDrawnFaces();
            ASSERT_EQ(DrawModelNow(model), 0);
            EXPECT_EQ(draws.TakeDrawnFaces().size(), c.Drawn ? 1u : 0u);
            DeleteAllModelHandles();
        }
}

TEST_F(ModelsOnDirect3D9, AModelDrawFirstDrawsTheModelDrawStillPending) {
    ModelDrawsOnDirect3D9 draws;
    ASSERT_TRUE(draws.started);
    const RESHANDLE pending = MakeTrianglesModel({Magenta}, {0}, 0);
    const RESHANDLE later = MakeTrianglesModel({Red, Yellow}, {0, 0}, 0);
    ASSERT_GE(later, 0);
    // The pending model tests depth with another function and writes no depth.
    Model(pending)->DepthFunc = 8;
    Model(pending)->DepthWrite = 0;
    // The later model drawn once before, so that its draw state is the cached state.
    ASSERT_EQ(DrawModelNow(Model(later)), 0);
    draws.TakeDrawnFaces();
    ModelSystem.PendingDraw = Model(pending);
    ASSERT_EQ(DrawModelNow(Model(later)), 0);
    EXPECT_EQ(ModelSystem.PendingDraw, nullptr);
    constexpr int ZWriteEnable = 14, ZFunc = 23;
    const std::vector<D3D9Test::CapturingExecutor::DeviceDraw>& made = draws.capture->DeviceDraws();
    ASSERT_EQ(made.size(), 3u);
    for (std::size_t d = 0; d < made.size(); ++d) {
        SCOPED_TRACE(d);
        EXPECT_EQ(made[d].State.RenderStates[ZFunc], d == 0 ? 8u : 4u);
        EXPECT_EQ(made[d].State.RenderStates[ZWriteEnable], d == 0 ? 0u : 1u);
    }
    EXPECT_EQ(draws.TakeDrawnFaces(), (std::vector<std::uint32_t>{Magenta, Red, Yellow}));
}

// The Direct3D 11 render state of a model draw on the recording device.
class ModelsOnDirect3D11 : public D3D11Test::PipelineTest {};

TEST_F(ModelsOnDirect3D11, DrawStateFollowsTheModelsDepthAndRasterSettings) {
    MODEL_RECORD model{};
    model.DepthTest = 1;
    model.DepthWrite = 0;
    model.DepthFunc = 5;
    model.DepthBias = 3;
    model.MaxAnisotropy = 4;
    model.Wireframe = 1;
    model.PremultipliedAlpha = 1;
    ASSERT_EQ(PlatformSetupModelDrawState(&model), 0);
    const D3D11StateCache& c = D3D11Cache;
    EXPECT_EQ(c.DepthStencil.DepthEnable, 1);
    EXPECT_EQ(c.DepthStencil.DepthWriteMask, Win32::D3D11_DEPTH_WRITE_MASK_ZERO);
    EXPECT_EQ(static_cast<int>(c.DepthStencil.DepthFunc), 5);
    EXPECT_EQ(c.Rasterizer.DepthBias, 3);
    EXPECT_EQ(static_cast<int>(c.Rasterizer.FillMode), 2);
    for (int sampler = 0; sampler < 3; ++sampler) EXPECT_EQ(c.Samplers[sampler].MaxAnisotropy, 4u) << sampler;
    EXPECT_EQ(c.SamplingMode, 3);
    EXPECT_EQ(c.Draw.AlphaTestCompare, -1);
    EXPECT_EQ(c.StateChanged, 1);
    EXPECT_EQ(GraphTransforms.AllApplied, 0);
    EXPECT_EQ(PlatformResetModelWorldMatrix(), 0);
}

TEST_F(ModelsOnDirect3D11, TheDrawStateGivesTheFogSwitchBackAfterA2DDraw) {
    const int savedHardware = GraphSys.HardwareReady, savedFog = GraphSys.Draw.FogOn;
    GraphSys.HardwareReady = 1;
    MODEL_RECORD model{};
    for (const int fog : {1, 0}) {
        SCOPED_TRACE(fog);
        GraphSys.Draw.FogOn = fog;
        ASSERT_EQ(Graphics_D3D11_ApplyDrawState(0), 0);
        EXPECT_EQ(D3D11Cache.FogEnable, 0);
        ASSERT_EQ(PlatformSetupModelDrawState(&model), 0);
        EXPECT_EQ(D3D11Cache.FogEnable, fog);
    }
    GraphSys.Draw.FogOn = savedFog;
    GraphSys.HardwareReady = savedHardware;
}

TEST_F(ModelsOnDirect3D11, AModelsDrawStateComesAfterTheModelDrawStillPending) {
    const int savedHardware = GraphSys.HardwareReady;
    GraphSys.HardwareReady = 1;
    ASSERT_EQ(StartModelSystem(), 0);
    const RESHANDLE pending = MakeTestModel(MakeTestModelBase(UnitCubePlan()));
    const RESHANDLE later = MakeTestModel(MakeTestModelBase(UnitCubePlan()));
    ASSERT_GE(later, 0);
    Model(pending)->DepthFunc = 8;
    Model(pending)->DepthWrite = 0;
    // The later model's settings are the cached ones before the pending model is drawn.
    ASSERT_EQ(PlatformSetupModelDrawState(Model(later)), 0);
    ModelSystem.PendingDraw = Model(pending);
    ASSERT_EQ(PlatformSetupModelDrawState(Model(later)), 0);
    EXPECT_EQ(ModelSystem.PendingDraw, nullptr);
    EXPECT_EQ(static_cast<int>(D3D11Cache.DepthStencil.DepthFunc), 4);
    EXPECT_EQ(D3D11Cache.DepthStencil.DepthWriteMask, Win32::D3D11_DEPTH_WRITE_MASK_ALL);
    DeleteAllModelHandles();
    ShutdownModelSystem();
    DeleteAllGraphs(); // the model system's own graphs
    GraphSys.HardwareReady = savedHardware;
}

TEST(ModelsSoftware, EveryPlatformOperationAnswersZero) {
    const int saved = GraphicsApiKind;
    GraphicsApiKind = 0;
    MODEL_RECORD model{};
    MODELBASE_TRIANGLELIST list{};
    void* block = VA_MEMALLOC(8);
    list.OutlineOrCpuCopy = block;
    EXPECT_EQ(PlatformSetupModelDrawState(&model), 0);
    EXPECT_EQ(PlatformResetModelWorldMatrix(), 0);
    EXPECT_EQ(PlatformReleaseTriangleListData(&list), 0);
    EXPECT_EQ(list.OutlineOrCpuCopy, block); // nothing done
    EXPECT_EQ(PlatformReleaseModelBaseVertexBuffers(0), 0);
    EXPECT_EQ(PlatformReleaseModelVertexBuffers(0), 0);
    EXPECT_EQ(PlatformTerminateModelSystem(), 0);
    MemFree(block);
    GraphicsApiKind = saved;
}

} // namespace

namespace {

float FloatAt(const void* record, int offset) {
    float value;
    std::memcpy(&value, static_cast<const std::uint8_t*>(record) + offset, sizeof(value));
    return value;
}

// The blend weights of one CPU vertex record, read at the byte offsets of its kind.
float WeightSum(const MODELBASE_TRIANGLELIST& list, int vertex) {
    const auto* record = static_cast<const std::uint8_t*>(list.CpuVertices) + vertex * list.CpuVertexStride;
    float sum = 0.0f;
    if (list.SkinningKind == 1 || list.SkinningKind == 2)
        for (int w = 0; w < 4 * list.SkinningKind; ++w) sum += FloatAt(record, 4 * w);
    if (list.SkinningKind == 3)
        for (int pair = 0; pair < list.MaxBonesPerVertex; ++pair) {
            std::int32_t slot;
            std::memcpy(&slot, record + 32 + 8 * pair, sizeof(slot));
            if (slot == -1) break;
            EXPECT_LT(slot, list.Mesh->Frame->SkinBoneCount);
            sum += FloatAt(record, 36 + 8 * pair);
        }
    return sum;
}

// Every test model is whole on both back ends: lists within their meshes, indices within their
// lists, weights of skinned vertices summing to 1, and everything given back when the handles go.
TEST_F(Models, TestModelPlansBuildWholeModelsAndGiveEverythingBack) {
    const std::vector<std::pair<const char*, TestModelPlan>> plans = {
        {"cube", UnitCubePlan()},   {"strip", TwoBoneStripPlan()}, {"toon", ToonOutlinePlan()},
        {"shape", ShapeMeshPlan()}, {"copies", MultiCopyPlan()},
    };
    for (int kind : {1, 2}) {
        GraphicsApiKind = kind;
        for (const auto& [name, plan] : plans) {
            SCOPED_TRACE(std::string(name) + " on kind " + std::to_string(kind));
            const RESHANDLE base = MakeTestModelBase(plan);
            const RESHANDLE models[2] = {MakeTestModel(base), MakeTestModel(base)};
            const MODELBASE_RECORD* b = Base(base);
            EXPECT_EQ(b->UseCount, 3);
            for (int e = 0; e < b->MeshCount; ++e) {
                const MODELBASE_MESH& mesh = b->Meshes[e];
                for (int l = 0; l < mesh.TriangleListCount; ++l) {
                    const MODELBASE_TRIANGLELIST& list = mesh.FirstTriangleList[l];
                    EXPECT_EQ(list.Mesh, &mesh);
                    EXPECT_EQ(list.IndexCount % 3, 0);
                    for (int i = 0; i < list.IndexCount; ++i) EXPECT_LT(list.Indices[i], list.VertexCount);
                    for (int i = 0; i < list.OutlineIndexCount; ++i)
                        EXPECT_LT(list.OutlineIndices[i], list.VertexCount);
                    for (int v = 0; v < list.VertexCount; ++v) {
                        EXPECT_LT(list.VertexIndices[v], mesh.VertexCount);
                        if (list.SkinningKind != 0) {
                            EXPECT_FLOAT_EQ(WeightSum(list, v), 1.0f);
                        }
                    }
                }
            }
            const MODEL_RECORD* m = Model(models[1]);
            for (int f = 0; f < b->FrameCount; ++f)
                for (int k = 0; k < b->Frames[f].SkinBoneCount; ++k)
                    EXPECT_LT(m->Frames[f].BoneMatrices[k] - m->Matrices, b->MatricesPerCopy);
            for (int i = 0; i < b->TriangleListCount; ++i) {
                EXPECT_EQ(m->TriangleLists[i].Mesh->BaseMesh, b->TriangleLists[i].Mesh);
                EXPECT_NE(m->TriangleLists[i].Platform, nullptr);
            }
            EXPECT_EQ(DeleteResHandle(base), 0);
            EXPECT_EQ(DeleteResHandle(models[0]), 0);
            EXPECT_EQ(DeleteResHandle(models[1]), 0);
            EXPECT_EQ(GetResRecord(base), nullptr);
        }
    }
}

} // namespace
