// Test models without a loader (see the header).
#include "ModelFixture.h"

#include "VaMemory.h"
#include "VaModelMesh.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <btBulletDynamicsCommon.h>

#include <cstring>
#include <utility>

namespace VaVorTest {

using namespace VaVor;

namespace {

int LivePhysics = 0;

// A Bullet object that records its destruction.
template <class Base> struct Traced : Base {
    std::string Name;
    template <class... Args>
    explicit Traced(std::string name, Args&&... args)
        : Base(std::forward<Args>(args)...), Name(std::move(name)) {
        ++LivePhysics;
    }
    ~Traced() override {
        PhysicsTeardownTrace().push_back(Name);
        --LivePhysics;
    }
};

// Offsets of the arrays of one data block, then the block and its pointers.
class BlockLayout {
public:
    template <class T> std::size_t Add(std::size_t count) {
        size_ =
            (size_ + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
        const std::size_t offset = size_;
        size_ += sizeof(T) * count;
        return offset;
    }
    void* Allocate() {
        block_ = static_cast<char*>(VA_MEMALLOC_ZERO(size_ == 0 ? 1 : size_));
        return block_;
    }
    template <class T> T* At(std::size_t offset) const { return reinterpret_cast<T*>(block_ + offset); }

private:
    std::size_t size_ = 0;
    char* block_ = nullptr;
};

void* OwnedBlock() {
    return VA_MEMALLOC(16);
}

// The frame tree of a plan: children in frame order, and each frame's subtree span in change
// bits (the frame, its meshes and every descendant with theirs) and in frames.
struct FrameTree {
    std::vector<std::vector<int>> Children;
    std::vector<int> BitSpan;
    std::vector<int> FrameSpan;
    std::vector<int> Order; // depth-first pre-order
};

void Visit(const TestModelPlan& plan, FrameTree& tree, int frame) {
    tree.Order.push_back(frame);
    tree.BitSpan[frame] = 1 + static_cast<int>(plan.Frames[frame].MeshMaterials.size());
    tree.FrameSpan[frame] = 1;
    for (int child : tree.Children[frame]) {
        Visit(plan, tree, child);
        tree.BitSpan[frame] += tree.BitSpan[child];
        tree.FrameSpan[frame] += tree.FrameSpan[child];
    }
}

FrameTree MakeFrameTree(const TestModelPlan& plan) {
    const int frames = static_cast<int>(plan.Frames.size());
    FrameTree tree;
    tree.Children.resize(frames);
    tree.BitSpan.resize(frames);
    tree.FrameSpan.resize(frames);
    for (int f = 0; f < frames; ++f)
        if (plan.Frames[f].Parent >= 0) tree.Children[plan.Frames[f].Parent].push_back(f);
    for (int f = 0; f < frames; ++f)
        if (plan.Frames[f].Parent < 0) Visit(plan, tree, f);
    return tree;
}

// A check record over the bits [low, high) of the change words: the element's own bit is low.
void MakeCheck(MODEL_CHECKRECORD& check, std::uint32_t*& runStorage, int low, int high) {
    check.SingleMask = 1u << (low % 32);
    if (high - low <= 1) return;
    const int first = low / 32;
    const int last = (high - 1) / 32;
    check.RunCount = last - first + 1;
    check.Run = runStorage;
    for (int bit = low; bit < high; ++bit) runStorage[bit / 32 - first] |= 1u << (bit % 32);
    runStorage += check.RunCount;
}

void InitOwnValues(MODEL_DRAWVALUES& values) {
    values.Visible = 1;
    values.ColourScaleOn = 0;
    for (float& scale : values.ColourScale) scale = 1.0f;
    values.Opacity = 1.0f;
}

void BuildPhysics(MODEL_RECORD* model) {
    MODEL_PHYSICSWORLD& w = model->Physics;
    auto* configuration = new Traced<btDefaultCollisionConfiguration>("component 1");
    w.Component1 = configuration;
    w.Component2 = new Traced<btCollisionDispatcher>("component 2", configuration);
    w.Component3 = new Traced<btDbvtBroadphase>("component 3");
    w.Component4 = new Traced<btSequentialImpulseConstraintSolver>("component 4");
    auto* world =
        new Traced<btDiscreteDynamicsWorld>("world", w.Component2, w.Component3, w.Component4, configuration);
    w.World = world;
    auto* ghostPairs = new Traced<btGhostPairCallback>("component 5");
    w.Component5 = ghostPairs;
    world->getPairCache()->setInternalGhostPairCallback(ghostPairs);

    static btSphereShape shape(0.5f);
    btRigidBody* bodies[3];
    for (int i = 0; i < 3; ++i) {
        const bool inWorld = i < 2;
        btMotionState* motion =
            inWorld ? new Traced<btDefaultMotionState>("motion " + std::to_string(i)) : nullptr;
        btRigidBody::btRigidBodyConstructionInfo info(1.0f, motion, &shape, btVector3(0, 0, 0));
        bodies[i] = new Traced<btRigidBody>("body " + std::to_string(i), info);
        if (inWorld) world->addRigidBody(bodies[i]);
        model->RigidBodies[i].InWorld = inWorld ? 1 : 0;
        model->RigidBodies[i].Body = bodies[i];
    }
    for (int i = 0; i < 2; ++i) {
        auto* constraint =
            new Traced<btPoint2PointConstraint>("constraint " + std::to_string(i), *bodies[0], *bodies[1],
                                                btVector3(0, i, 0), btVector3(0, -i, 0));
        world->addConstraint(constraint);
        model->Joints[i].InWorld = 1;
        model->Joints[i].Constraint = constraint;
    }
}

} // namespace

std::vector<std::string>& PhysicsTeardownTrace() {
    static std::vector<std::string> trace;
    return trace;
}

int LivePhysicsObjects() {
    return LivePhysics;
}

TestModelPlan UnitCubePlan() {
    TestModelPlan plan;
    plan.Materials = {TestModelMaterial{}, TestModelMaterial{1.0f, ModelBlendAlpha, 128}};
    plan.Frames = {TestModelFrame{-1, {0, 1}}};
    plan.TriangleListsPerMesh = 1;
    return plan;
}

TestModelPlan ThreeFrameTreePlan() {
    TestModelPlan plan;
    plan.Materials = {TestModelMaterial{}};
    plan.Frames = {TestModelFrame{-1, {0}}, TestModelFrame{0, {0}}, TestModelFrame{1, {0}},
                   TestModelFrame{0, {0}}};
    return plan;
}

TestModelPlan FrameChainPlan(int depth) {
    TestModelPlan plan;
    plan.Materials = {TestModelMaterial{}};
    plan.Frames.resize(depth);
    for (int i = 0; i < depth; ++i) plan.Frames[i].Parent = i - 1;
    plan.Frames.back().MeshMaterials = {0};
    return plan;
}

// The plan each base was made from, by slot, for the models made from it.
static std::vector<TestModelPlan>& PlansBySlot() {
    static std::vector<TestModelPlan> plans(ModelHandleMax);
    return plans;
}

RESHANDLE MakeTestModelBase(const TestModelPlan& plan) {
    const RESHANDLE handle = AddResHandle(RESHANDLE_KIND_MODELBASE, 0, -1);
    if (handle < 0) return -1;
    PlansBySlot()[ResHandleIndex(handle)] = plan;
    auto* base = reinterpret_cast<MODELBASE_RECORD*>(GetResRecord(handle));
    const int frames = static_cast<int>(plan.Frames.size());
    int meshes = 0;
    for (const TestModelFrame& frame : plan.Frames) meshes += static_cast<int>(frame.MeshMaterials.size());
    const int lists = meshes * plan.TriangleListsPerMesh;

    BlockLayout layout;
    const auto framesAt = layout.Add<MODELBASE_FRAME>(frames);
    const auto materialsAt = layout.Add<MODELBASE_MATERIAL>(plan.Materials.size());
    const auto meshesAt = layout.Add<MODELBASE_MESH>(meshes);
    const auto listsAt = layout.Add<MODELBASE_TRIANGLELIST>(lists);
    const auto shapesAt = layout.Add<MODELBASE_SHAPEMESH>(1);
    const auto furtherAt = layout.Add<MODELBASE_FURTHER>(1);
    base->DataBlock = layout.Allocate();
    base->UseCount = 1;
    base->SortByMaterial = plan.SortByMaterial;
    base->MultiCopy = plan.MultiCopy;
    base->FrameCount = frames;
    base->Frames = layout.At<MODELBASE_FRAME>(framesAt);
    base->MaterialCount = static_cast<int>(plan.Materials.size());
    base->Materials = layout.At<MODELBASE_MATERIAL>(materialsAt);
    base->MeshCount = meshes;
    base->Meshes = layout.At<MODELBASE_MESH>(meshesAt);
    base->TriangleListCount = lists;
    base->TriangleLists = layout.At<MODELBASE_TRIANGLELIST>(listsAt);
    for (int m = 0; m < base->MaterialCount; ++m) {
        MODELBASE_MATERIAL& material = base->Materials[m];
        for (float& c : material.Diffuse) c = 1.0f;
        material.Diffuse[3] = plan.Materials[m].DiffuseAlpha;
        material.BlendMode = plan.Materials[m].BlendMode;
        material.BlendParam = plan.Materials[m].BlendParam;
    }
    int mesh = 0;
    for (int f = 0; f < frames; ++f) {
        MODELBASE_FRAME& frame = base->Frames[f];
        frame.BoxMin[0] = frame.BoxMin[1] = frame.BoxMin[2] = -0.5f;
        frame.BoxMax[0] = frame.BoxMax[1] = frame.BoxMax[2] = 0.5f;
        frame.MeshCount = static_cast<int>(plan.Frames[f].MeshMaterials.size());
        frame.FirstMesh = base->Meshes + mesh;
        if (plan.OwnedBlocks) {
            frame.Normals = OwnedBlock();
            frame.NormalsOwned = 1;
        }
        for (int material : plan.Frames[f].MeshMaterials) {
            MODELBASE_MESH& e = base->Meshes[mesh];
            e.Frame = &frame;
            e.Material = &base->Materials[material];
            e.TriangleListCount = plan.TriangleListsPerMesh;
            e.FirstTriangleList = base->TriangleLists + mesh * plan.TriangleListsPerMesh;
            e.VertexCount = 24;
            if (plan.OwnedBlocks) {
                e.Vertices = OwnedBlock();
                e.VerticesOwned = 1;
            }
            ++mesh;
        }
    }
    for (int i = 0; i < lists; ++i) {
        MODELBASE_TRIANGLELIST& list = base->TriangleLists[i];
        if (plan.OwnedBlocks) {
            list.Blocks[0] = OwnedBlock();
            list.BlockOwned[0] = 1;
            list.CpuDrawVertices = GraphicsApiKind == 1 ? OwnedBlock() : nullptr;
            list.OutlineOrCpuCopy = OwnedBlock();
        }
    }
    if (plan.TextureCount > 0) {
        base->TextureCount = plan.TextureCount;
        base->Textures =
            static_cast<MODELBASE_TEXTURE*>(VA_MEMALLOC_ZERO(sizeof(MODELBASE_TEXTURE) * plan.TextureCount));
        base->TexturesApart = 1;
        for (int i = 0; i < plan.TextureCount; ++i) {
            MODELBASE_TEXTURE& texture = base->Textures[i];
            texture.PairPresent[1] = 1;
            texture.PairBlocks[1][0] = OwnedBlock();
            texture.PairBlocks[1][1] = OwnedBlock();
            texture.SingleBlocks[0] = OwnedBlock();
            texture.Graph = -1;
            texture.SecondGraph = -1;
        }
    }
    if (plan.OwnedBlocks) {
        base->ShapeMeshCount = 1;
        base->ShapeMeshes = layout.At<MODELBASE_SHAPEMESH>(shapesAt);
        base->ShapeMeshes[0] = {1, OwnedBlock()};
        base->FurtherCount = 1;
        base->Further = layout.At<MODELBASE_FURTHER>(furtherAt);
        base->Further[0] = {1, {OwnedBlock(), OwnedBlock()}};
        base->SharedBlock = OwnedBlock();
        base->SharedCounters[0] = 3;
        for (int i = 0; i < 2; ++i) {
            auto* extra = static_cast<MODEL_EXTRABLOCK*>(VA_MEMALLOC(sizeof(MODEL_EXTRABLOCK) + 8));
            extra->Next = base->ExtraBlocks;
            base->ExtraBlocks = extra;
        }
    }
    if (plan.Physics) {
        base->RigidBodyCount = 3;
        base->JointCount = 2;
    }
    return handle;
}

RESHANDLE MakeTestModel(RESHANDLE baseHandle) {
    auto* base = reinterpret_cast<MODELBASE_RECORD*>(GetResRecord(baseHandle));
    if (base == nullptr || ResHandleKind(baseHandle) != RESHANDLE_KIND_MODELBASE) return -1;
    const RESHANDLE handle = AddResHandle(RESHANDLE_KIND_MODEL, 0, -1);
    if (handle < 0) return -1;
    const TestModelPlan& plan = PlansBySlot()[ResHandleIndex(baseHandle)];
    auto* model = reinterpret_cast<MODEL_RECORD*>(GetResRecord(handle));
    const int frames = base->FrameCount;
    const int meshes = base->MeshCount;
    const int lists = base->TriangleListCount;
    const int slots = 2;

    // Change bits: bit 0 is the whole model; then, in pre-order, each frame's draw bit followed by
    // its meshes' bits, so that a frame's subtree is one range; then the frames' matrix bits.
    const FrameTree tree = MakeFrameTree(plan);
    const std::vector<int>& order = tree.Order;
    const int bits = 1 + frames + meshes + frames;
    const int words = (bits + 31) / 32;
    const int checks = 2 * frames + meshes;

    BlockLayout layout;
    const auto framesAt = layout.Add<MODEL_FRAME>(frames);
    const auto meshesAt = layout.Add<MODEL_MESH>(meshes);
    const auto materialsAt = layout.Add<MODEL_MATERIAL>(base->MaterialCount);
    const auto listsAt = layout.Add<MODEL_TRIANGLELIST>(lists);
    const auto partsAt = layout.Add<MODEL_TRIANGLELIST_D3D11>(lists);
    const auto wordsAt = layout.Add<std::uint32_t>(words);
    const auto checksAt = layout.Add<MODEL_CHECKRECORD>(checks);
    const auto runsAt = layout.Add<std::uint32_t>(static_cast<std::size_t>(checks) * words);
    const auto bodiesAt = layout.Add<MODEL_RIGIDBODY>(3);
    const auto jointsAt = layout.Add<MODEL_JOINT>(2);
    const auto frameAnimAt = layout.Add<MODEL_FRAMEANIM>(static_cast<std::size_t>(frames) * slots);
    model->DataBlock = layout.Allocate();
    model->Base = base;
    model->BaseHandle = baseHandle;
    model->Frames = layout.At<MODEL_FRAME>(framesAt);
    model->Meshes = layout.At<MODEL_MESH>(meshesAt);
    model->TriangleLists = layout.At<MODEL_TRIANGLELIST>(listsAt);
    model->ChangeWords = layout.At<std::uint32_t>(wordsAt);
    model->ChangeWordBytes = words * 4;
    model->RigidBodies = layout.At<MODEL_RIGIDBODY>(bodiesAt);
    model->Joints = layout.At<MODEL_JOINT>(jointsAt);
    model->FrameAnimation = layout.At<MODEL_FRAMEANIM>(frameAnimAt);
    InitOwnValues(model->Own);
    model->DepthTest = 1;
    model->DepthWrite = 1;
    model->DepthFunc = 4;
    model->MaxAnisotropy = 1;

    auto* materials = layout.At<MODEL_MATERIAL>(materialsAt);
    for (int m = 0; m < base->MaterialCount; ++m) {
        MODEL_MATERIAL& copy = materials[m];
        copy.Base = &base->Materials[m];
        std::memcpy(copy.Diffuse, base->Materials[m].Diffuse, sizeof(copy.Diffuse));
        copy.BlendMode = base->Materials[m].BlendMode;
        copy.BlendParam = base->Materials[m].BlendParam;
        copy.Layer0Texture = 0;
        copy.LayerCount = 0;
    }
    for (int i = 0; i < lists; ++i) {
        auto* part = layout.At<MODEL_TRIANGLELIST_D3D11>(partsAt) + i;
        if (GraphicsApiKind == 2) part->CpuPositions = OwnedBlock();
        model->TriangleLists[i].Platform = part;
    }

    auto* check = layout.At<MODEL_CHECKRECORD>(checksAt);
    auto* runs = layout.At<std::uint32_t>(runsAt);
    int bit = 1;
    for (int f : order) {
        MODEL_FRAME& frame = model->Frames[f];
        frame.Model = model;
        frame.BaseFrame = &base->Frames[f];
        frame.FirstMesh = model->Meshes + (base->Frames[f].FirstMesh - base->Meshes);
        const int parent = plan.Frames[f].Parent;
        frame.Parent = parent >= 0 ? &model->Frames[parent] : nullptr;
        InitOwnValues(frame.Own);
        MakeCheck(*check, runs, bit, bit + tree.BitSpan[f]);
        frame.DrawCheck = {check, &model->ChangeWords[bit / 32]};
        ++check;
        ++bit;
        for (int i = 0; i < base->Frames[f].MeshCount; ++i, ++bit, ++check) {
            MODEL_MESH& mesh = frame.FirstMesh[i];
            const int number = static_cast<int>(&mesh - model->Meshes);
            mesh.Frame = &frame;
            mesh.BaseMesh = &base->Meshes[number];
            mesh.Material = &materials[base->Meshes[number].Material - base->Materials];
            mesh.FirstTriangleList = model->TriangleLists + number * plan.TriangleListsPerMesh;
            mesh.BlendModeOverride = -1;
            mesh.BlendParamOverride = -1;
            InitOwnValues(mesh.Own);
            MakeCheck(*check, runs, bit, bit + 1);
            mesh.DrawCheck = {check, &model->ChangeWords[bit / 32]};
        }
    }
    for (int f : order) {
        // Matrix bits follow the same pre-order, one per frame.
        MakeCheck(*check, runs, bit, bit + tree.FrameSpan[f]);
        model->Frames[f].MatrixCheck = {check, &model->ChangeWords[bit / 32]};
        ++check;
        ++bit;
    }
    // Children and siblings in frame order.
    for (int f = frames - 1; f >= 0; --f) {
        MODEL_FRAME* parent = model->Frames[f].Parent;
        if (parent == nullptr) continue;
        model->Frames[f].NextSibling = parent->FirstChild;
        parent->FirstChild = &model->Frames[f];
    }
    // Everything starts changed.
    for (int i = 0; i < words; ++i) model->ChangeWords[i] = 0xFFFFFFFFu;

    if (base->TextureCount > 0) {
        model->Textures =
            static_cast<MODEL_TEXTURE*>(VA_MEMALLOC_ZERO(sizeof(MODEL_TEXTURE) * base->TextureCount));
        model->TexturesApart = 1;
        for (int i = 0; i < base->TextureCount; ++i) {
            model->Textures[i].Base = &base->Textures[i];
            model->Textures[i].OwnGraph = -1;
            model->Textures[i].ReplaceGraph = -1;
        }
    }
    // Two animation slots, the first with an animation of the root frame; caches to give back.
    model->AnimSlotCount = slots;
    model->AnimSlots = static_cast<MODEL_ANIMSLOT*>(VA_MEMALLOC_ZERO(sizeof(MODEL_ANIMSLOT) * slots));
    auto* animation =
        static_cast<MODEL_ANIMATION*>(VA_MEMALLOC(sizeof(MODEL_ANIMATION) + sizeof(MODEL_FRAME*)));
    animation->TargetCount = 1;
    animation->Targets = reinterpret_cast<MODEL_FRAME**>(animation + 1);
    animation->Targets[0] = &model->Frames[order.front()];
    model->AnimSlots[0] = {1, animation};
    model->AttachedAnimCount = 1;
    model->BlockCache[1] = OwnedBlock();
    model->BlockCachePresent[1] = 1;
    if (meshes > 0) {
        model->Meshes[0].BlockCache[1] = OwnedBlock();
        model->Meshes[0].BlockCachePresent[1] = 1;
    }
    auto* chain = static_cast<MODEL_CHAINCACHE*>(VA_MEMALLOC(sizeof(MODEL_CHAINCACHE)));
    chain->First = nullptr;
    for (int i = 0; i < 2; ++i) {
        auto* block = static_cast<MODEL_CHAINBLOCK*>(VA_MEMALLOC(sizeof(MODEL_CHAINBLOCK) + 8));
        block->Next = chain->First;
        chain->First = block;
    }
    model->Frames[order.front()].ChainCache = chain;

    if (plan.Physics) BuildPhysics(model);

    // Join the base's instance list and hold one use of it.
    model->Prev = base->LastInstance;
    if (base->LastInstance != nullptr)
        base->LastInstance->Next = model;
    else
        base->FirstInstance = model;
    base->LastInstance = model;
    ++base->InstanceCount;
    ++base->UseCount;
    return handle;
}

} // namespace VaVorTest
