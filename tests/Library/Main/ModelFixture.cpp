// Test models without a loader (see the header).
#include "ModelFixture.h"

#include "VaMemory.h"
#include "VaModelMesh.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace VaVorTest {

using namespace VaVor;

namespace {

// Builds model bases and models directly in the resource tables from a plan of frames, meshes,
// lists, shapes and bones. The plan functions only describe geometry; MakeTestModelBase turns a
// plan into a base and keeps a copy of the plan by slot, and MakeTestModel reads both to build a
// model on that base, so the base has to come first. Each of the two counts its parts, reserves
// them in one zeroed block, allocates it and then fills it. Bullet objects made for a model share
// this counter and one teardown trace, which tests can read.
int LivePhysics = 0;

// A Bullet object that records its destruction.
template <class Base> struct Traced : Base {
    std::string Name;
    template <class... Args>
    explicit Traced(std::string name, Args&&... args)
        : Base(std::forward<Args>(args)...), Name(std::move(name)) {
        ++LivePhysics;
    }
    // Overrides the virtual destructor of the Bullet class, so a delete through a plain Bullet
    // pointer still lands here. The name is recorded before the Bullet part is destroyed, so the
    // trace shows the order in which the deletes began.
    ~Traced() override {
        PhysicsTeardownTrace().push_back(Name);
        --LivePhysics;
    }
};

// Offsets of the arrays of one data block, then the block and its pointers.
class BlockLayout {
public:
    // Rounds the running size up to the strictest ordinary alignment before reserving, so arrays
    // of different types can follow one another. With an alignment of 16, three floats at offset 0
    // end at 12 and the next array starts at 16. A count of 0 still returns an offset, which the
    // next array may share, so nothing may be read or written through it.
    template <class T> std::size_t Add(std::size_t count) {
        size_ =
            (size_ + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
        const std::size_t offset = size_;
        size_ += sizeof(T) * count;
        return offset;
    }
    // Call this once, after the last Add: offsets handed out later would lie outside the block.
    // The zero fill matters, because much of the filling code sets only the fields that differ
    // from zero and MakeCheck ORs bits into its words. An empty layout still asks for one byte.
    void* Allocate() {
        block_ = static_cast<char*>(VA_MEMALLOC_ZERO(size_ == 0 ? 1 : size_));
        return block_;
    }
    // Valid only after Allocate. The type has to be the one the offset was reserved for, as
    // nothing here checks it; the records are used straight on the zeroed bytes without running a
    // constructor.
    template <class T> T* At(std::size_t offset) const { return reinterpret_cast<T*>(block_ + offset); }

private:
    std::size_t size_ = 0;
    char* block_ = nullptr;
};

// A small separate allocation for the pointers that carry an owned or present mark, so that the
// release of a record has something real to give back. No content is written, so it must not be
// read as data.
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

// The frame is appended before its children, which makes Order a pre-order, while its spans are
// complete only once the child calls have returned. A frame with two meshes and one leaf child
// with one mesh gets 3 + 2 = 5 bits and a frame span of 2.
void Visit(const TestModelPlan& plan, FrameTree& tree, int frame) {
    tree.Order.push_back(frame);
    tree.BitSpan[frame] = 1 + static_cast<int>(plan.Frames[frame].Meshes.size());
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
    // All child lists are filled before the first visit, so a parent may stand after its child in
    // the plan. Going up in frame number keeps siblings in frame order.
    for (int f = 0; f < frames; ++f)
        if (plan.Frames[f].Parent >= 0) tree.Children[plan.Frames[f].Parent].push_back(f);
    // Several roots are allowed and their subtrees simply follow one another. A frame whose
    // parents never lead up to a root would be missing from Order, and so from every later loop
    // over it.
    for (int f = 0; f < frames; ++f)
        if (plan.Frames[f].Parent < 0) Visit(plan, tree, f);
    return tree;
}

// A check record over the bits [low, high) of the change words: the element's own bit is low.
void MakeCheck(MODEL_CHECKRECORD& check, std::uint32_t*& runStorage, int low, int high) {
    // The mask is relative to one word; the caller stores the pointer to that word beside the
    // record. Bit 37, for example, gives mask 0x20 and belongs to word 1.
    check.SingleMask = 1u << (low % 32);
    // A range of one bit needs no run: RunCount and Run keep the zeros of the block and no run
    // storage is used up.
    if (high - low <= 1) return;
    // The run covers whole words from the first to the last one touched. For bits 30 to 34 (low
    // 30, high 35) first is 0 and last is 1, so RunCount is 2 and the masks become 0xC0000000 and
    // 0x00000007.
    const int first = low / 32;
    const int last = (high - 1) / 32;
    check.RunCount = last - first + 1;
    check.Run = runStorage;
    for (int bit = low; bit < high; ++bit) runStorage[bit / 32 - first] |= 1u << (bit % 32);
    // The cursor is a reference, so the next record's masks start right after these. The caller
    // reserves a full set of words for each record, which no run can exceed.
    runStorage += check.RunCount;
}

void InitOwnValues(MODEL_DRAWVALUES& values) {
    values.Visible = 1;
    values.ColourScaleOn = 0;
    for (float& scale : values.ColourScale) scale = 1.0f;
    values.Opacity = 1.0f;
}

// A new element's own values and the effective values a refresh gives them (the defaults inherit
// the defaults), so that a mesh drawer called without the model draw sees a visible, opaque mesh.
void InitValues(MODEL_DRAWVALUES& own, MODEL_DRAWVALUES& effective) {
    InitOwnValues(own);
    // Copies the whole structure, so fields that InitOwnValues leaves alone also agree between the
    // two.
    effective = own;
}

// Fills the physics part of a model with 13 traced objects: five components, the world, two motion
// states, three bodies and two constraints. The model's arrays for three bodies and two joints
// must already be there. Bullet does not take ownership of objects passed by pointer, so whoever
// ends the model has to delete each of them.
void BuildPhysics(MODEL_RECORD* model) {
    MODEL_PHYSICSWORLD& w = model->Physics;
    auto* configuration = new Traced<btDefaultCollisionConfiguration>("component 1");
    w.Component1 = configuration;
    w.Component2 = new Traced<btCollisionDispatcher>("component 2", configuration);
    w.Component3 = new Traced<btDbvtBroadphase>("component 3");
    w.Component4 = new Traced<btSequentialImpulseConstraintSolver>("component 4");
    // The world keeps pointers to components 1 to 4 and uses them while it is being destroyed, so
    // they are made before it and have to outlive it.
    auto* world =
        new Traced<btDiscreteDynamicsWorld>("world", w.Component2, w.Component3, w.Component4, configuration);
    w.World = world;
    auto* ghostPairs = new Traced<btGhostPairCallback>("component 5");
    w.Component5 = ghostPairs;
    // The pair cache belongs to the broadphase (component 3) and keeps only a pointer to this
    // callback.
    world->getPairCache()->setInternalGhostPairCallback(ghostPairs);

    // One shape serves the bodies of all models, which refer to it by pointer only. It is static
    // and not traced, so it appears neither in the live count nor in the trace.
    static btSphereShape shape(0.5f);
    btRigidBody* bodies[3];
    for (int i = 0; i < 3; ++i) {
        // Bodies 0 and 1 join the world and have a motion state; body 2 exists without either,
        // which gives the teardown a body that must be deleted but not removed from a world.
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
        // Both constraints link bodies 0 and 1 and hold references to them, so they have to go
        // before the bodies do. Joint 0 has its pivots at the body centres, joint 1 at y = 1 on
        // one body and y = -1 on the other.
        auto* constraint =
            new Traced<btPoint2PointConstraint>("constraint " + std::to_string(i), *bodies[0], *bodies[1],
                                                btVector3(0, i, 0), btVector3(0, -i, 0));
        world->addConstraint(constraint);
        model->Joints[i].InWorld = 1;
        model->Joints[i].Constraint = constraint;
    }
}

} // namespace

// One list for all models, in order of destruction. It grows until the caller clears it through
// the returned reference, so a test that compares the whole list has to start from an empty one.
std::vector<std::string>& PhysicsTeardownTrace() {
    static std::vector<std::string> trace;
    return trace;
}

int LivePhysicsObjects() {
    return LivePhysics;
}

namespace {

// One face of the unit cube: corners -U-V, -U+V, +U+V, +U-V with U x V = -normal, which is
// clockwise seen from outside in left-handed coordinates.
struct CubeFace {
    float Normal[3], U[3], V[3];
    std::uint32_t Colour;
};
// The order of the faces matters to the plans, which split the cube into faces 0 to 2 and 3 to 5.
// Colours hold alpha, red, green and blue from the highest byte down, so the -z face is opaque
// red.
const CubeFace CubeFaces[6] = {
    {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}, 0xFFFF0000u},  {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}, 0xFF00FF00u},
    {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}, 0xFF0000FFu}, {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}, 0xFFFFFF00u},
    {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}, 0xFFFF00FFu}, {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}, 0xFF00FFFFu},
};

// Faces [first, first + count) of the cube as vertices of `mesh` and a kind-0 list over them.
void AddCubeFaces(TestModelMesh& mesh, int first, int count) {
    static const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
    static const float texCoords[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
    TestModelList list;
    for (int f = first; f < first + count; ++f) {
        const CubeFace& face = CubeFaces[f];
        const auto start = static_cast<std::uint16_t>(list.Vertices.size()); // indices are list-local
        for (int c = 0; c < 4; ++c) {
            TestModelVertex v;
            for (int i = 0; i < 3; ++i) {
                // Starts at the face's centre and goes half an edge along U and V. For face 0 the
                // corner (-1, -1) gives (-0.5, -0.5, -0.5) and the corner (1, 1) gives (0.5, 0.5,
                // -0.5).
                v.Position[i] =
                    0.5f * (face.Normal[i] + corners[c][0] * face.U[i] + corners[c][1] * face.V[i]);
                v.Normal[i] = face.Normal[i];
            }
            v.Diffuse = face.Colour;
            v.TexCoords[0][0] = texCoords[c][0];
            v.TexCoords[0][1] = texCoords[c][1];
            // The second coordinate set runs from 0 to 0.5 instead of 0 to 1, so a mix-up of the
            // two sets shows. It reaches the base only for meshes with two sets.
            v.TexCoords[1][0] = 0.5f * texCoords[c][0];
            v.TexCoords[1][1] = 0.5f * texCoords[c][1];
            // The list stores the vertex's number within the mesh, taken before the vertex is
            // appended. For a second list of the same mesh these numbers go on, 12 to 23 after
            // three faces, while its triangle indices start at 0 again.
            list.Vertices.push_back(static_cast<int>(mesh.Vertices.size()));
            mesh.Vertices.push_back(v);
        }
        // Two triangles share the diagonal from corner 0 to corner 2. The second face of a list
        // starts at 4 and gives 4, 5, 6, 4, 6, 7.
        for (int i : {0, 1, 2, 0, 2, 3}) list.Indices.push_back(static_cast<std::uint16_t>(start + i));
    }
    mesh.Lists.push_back(list);
}

// Vertices of a strip of quads along x from 0 to `quads` (y 0 to 1) at depth z, and the indices of
// its quads (clockwise seen from -z).
std::vector<std::uint16_t> AddStrip(TestModelMesh& mesh, TestModelList& list, int quads, float z) {
    // Makes 2 * (quads + 1) vertices, column by column with the bottom one first, so vertex 2 *
    // column + row is found by arithmetic; four quads give ten. At least one quad is needed, as
    // the texture coordinate divides by the count, and the list must come in empty because the
    // indices count from 0.
    for (int column = 0; column <= quads; ++column)
        for (int row = 0; row < 2; ++row) {
            TestModelVertex v;
            v.Position[0] = static_cast<float>(column);
            v.Position[1] = static_cast<float>(row);
            v.Position[2] = z;
            v.TexCoords[0][0] = static_cast<float>(column) / quads;
            v.TexCoords[0][1] = 1.0f - row;
            list.Vertices.push_back(static_cast<int>(mesh.Vertices.size()));
            mesh.Vertices.push_back(v);
        }
    std::vector<std::uint16_t> indices;
    for (int q = 0; q < quads; ++q) {
        // Quad 1 has a = 2, b = 3, c = 5 and d = 4, giving the indices 2, 3, 5, 2, 5, 4.
        const int a = 2 * q, b = 2 * q + 1, c = 2 * q + 3, d = 2 * q + 2; // bottom-left, top-left, ...
        for (int i : {a, b, c, a, c, d}) indices.push_back(static_cast<std::uint16_t>(i));
    }
    return indices;
}

// A quarter turn about the z axis through (joint, 0, 0).
TestModelMatrix QuarterTurnAbout(float joint) {
    // Maps (x, y) to (joint - y, x - joint), with the translation in the last column. With the
    // joint at 2 the point (2, 0) stays in place and (4, 1) goes to (1, 2).
    TestModelMatrix m;
    m.M[0][0] = 0;
    m.M[0][1] = -1;
    m.M[0][3] = joint;
    m.M[1][0] = 1;
    m.M[1][1] = 0;
    m.M[1][3] = -joint;
    return m;
}

} // namespace

TestModelPlan UnitCubePlan() {
    TestModelPlan plan;
    plan.Materials = {TestModelMaterial{}, TestModelMaterial{1.0f, ModelBlendAlpha, 128}};
    TestModelFrame frame;
    // Each mesh takes three faces, that is 12 vertices and 18 indices, and the material with its
    // own number, so the cube is half unblended default material and half alpha blended.
    for (int m = 0; m < 2; ++m) {
        TestModelMesh mesh(m);
        mesh.TexCoordSets = 2;
        AddCubeFaces(mesh, 3 * m, 3);
        frame.Meshes.push_back(mesh);
    }
    frame.Meshes[0].UseVertexDiffuse = 1;
    plan.Frames = {frame};
    return plan;
}

TestModelPlan ThreeFrameTreePlan() {
    TestModelPlan plan;
    plan.Materials = {TestModelMaterial{}};
    // The parents are -1, 0, 1 and 0: the root has children 1 and 3, and frame 2 hangs under 1.
    // The pre-order is therefore 0, 1, 2, 3 with frame spans 4, 2, 1 and 1.
    plan.Frames = {TestModelFrame{-1, {0}}, TestModelFrame{0, {0}}, TestModelFrame{1, {0}},
                   TestModelFrame{0, {0}}};
    return plan;
}

TestModelPlan FrameChainPlan(int depth) {
    TestModelPlan plan;
    plan.Materials = {TestModelMaterial{}};
    plan.Frames.resize(depth);
    // Frame 0 gets parent -1 and becomes the root. The depth must be at least 1, since the mesh
    // goes to the last frame. A long chain pushes the change bits past one word: depth 40 needs 1
    // + 40 + 1 + 40 = 82 bits, which is three words.
    for (int i = 0; i < depth; ++i) plan.Frames[i].Parent = i - 1;
    plan.Frames.back().Meshes = {TestModelMesh(0)};
    return plan;
}

TestModelPlan TwoBoneStripPlan() {
    TestModelPlan plan;
    plan.Materials = {TestModelMaterial{}};
    plan.BoneMatrices = {TestModelMatrix{}, QuarterTurnAbout(2.0f)};
    TestModelFrame frame;
    frame.Bones = {0, 1};
    TestModelMesh mesh(0);
    mesh.TexCoordSets = 1;
    mesh.CullMode = 0;
    // One strip for each of the skinning kinds 1 to 3, at depths 0, 1 and 2, all bent the same
    // way. Bone 1 turns about x = 2, the middle column, so the same pose can be compared across
    // the kinds.
    for (int kind = 1; kind <= 3; ++kind) {
        TestModelList list;
        list.Kind = kind;
        list.Indices = AddStrip(mesh, list, 4, static_cast<float>(kind - 1));
        if (kind != 3) list.BoneSlots = {0, 1};
        for (std::size_t i = 0; i < list.Vertices.size(); ++i) {
            const float x = mesh.Vertices[list.Vertices[i]].Position[0];
            // Columns left of the joint follow bone 0, those right of it bone 1, and the column on
            // the joint takes half of each.
            const float w1 = x < 2.0f ? 0.0f : (x > 2.0f ? 1.0f : 0.5f);
            std::vector<TestModelWeight> weights;
            if (kind == 2) {
                // Bone 0 first, bone 1 in the second group of four (weight 5).
                weights.assign(8, TestModelWeight{0, 0.0f});
                weights[0] = {0, 1.0f - w1};
                // Place 5 lies in the second group of four, so WriteCpuRecord stores this bone in
                // BoneIndices2[1]. A reader that handles only the first four weights would lose
                // bone 1.
                weights[5] = {1, w1};
            } else if (w1 == 0.5f) {
                weights = {{0, 0.5f}, {1, 0.5f}};
            } else {
                const int bone = w1 == 1.0f ? 1 : 0;
                // Kind 3: vertex 0 ends with a -1 slot, the others carry a second pair of weight 0.
                weights = {{bone, 1.0f}, {kind == 3 && i == 0 ? -1 : 1 - bone, 0.0f}};
            }
            list.Weights.push_back(weights);
        }
        mesh.Lists.push_back(list);
    }
    frame.Meshes = {mesh};
    plan.Frames = {frame};
    return plan;
}

TestModelPlan ToonOutlinePlan() {
    TestModelPlan plan;
    TestModelMaterial toon;
    toon.Kind = ModelMaterialToon;
    toon.OutlineWidth = 0.01f;
    const float colour[4] = {0.2f, 0.4f, 0.6f, 1.0f};
    std::copy(colour, colour + 4, toon.OutlineColour);
    plan.Materials = {toon};
    plan.BoneMatrices = {TestModelMatrix{}};
    TestModelFrame frame;
    frame.Bones = {0};
    TestModelMesh mesh(0);
    mesh.TexCoordSets = 1;
    AddCubeFaces(mesh, 0, 3);
    AddCubeFaces(mesh, 3, 3);
    // Taken only after both AddCubeFaces calls, because appending a list can move the vector's
    // elements and leave an earlier reference dangling.
    TestModelList& cpu = mesh.Lists[1];
    cpu.Kind = ModelSkinningCpu;
    // Every vertex hangs fully on bone 0, and the pair after it is the -1 end mark, so each record
    // of this list has room for two pairs.
    cpu.Weights.assign(cpu.Vertices.size(), {{0, 1.0f}, {-1, 0.0f}});
    for (TestModelList& list : mesh.Lists) list.OutlineIndices = list.Indices;
    frame.Meshes = {mesh};
    plan.Frames = {frame};
    return plan;
}

TestModelPlan ShapeMeshPlan() {
    TestModelPlan plan;
    plan.Materials = {TestModelMaterial{}};
    TestModelFrame frame;
    TestModelMesh mesh(0);
    mesh.TexCoordSets = 1;
    TestModelList list;
    list.Indices = AddStrip(mesh, list, 1, 0.0f);
    mesh.Lists = {list};
    frame.Meshes = {mesh};
    TestModelShape lift, slide;
    // The strip's vertices are 0 (0, 0), 1 (0, 1), 2 (1, 0) and 3 (1, 1). This shape raises 0 and
    // 1 by 0.5 and the next moves 1 and 2 by 0.25 along x. Vertex 1 is in both, so with both at
    // full weight it ends at (0.25, 1.5), and vertex 3 never moves.
    lift.Targets = {{0, {0, 1}, {{0.0f, 0.5f, 0.0f}, {0.0f, 0.5f, 0.0f}}}};
    slide.Targets = {{0, {1, 2}, {{0.25f, 0.0f, 0.0f}, {0.25f, 0.0f, 0.0f}}}};
    frame.Shapes = {lift, slide};
    plan.Frames = {frame};
    return plan;
}

TestModelPlan MultiCopyPlan() {
    TestModelPlan plan;
    plan.Materials = {TestModelMaterial{}};
    plan.MultiCopy = 1;
    // Five copies are not a multiple of the two copies each list holds, so the last group is a
    // partial one. With two bones and one frame the model gets 5 * 3 = 15 copy matrices.
    plan.Copies = 5;
    plan.BoneMatrices = {TestModelMatrix{}, QuarterTurnAbout(0.5f)};
    TestModelFrame frame;
    frame.Bones = {0, 1};
    TestModelMesh mesh(0);
    mesh.TexCoordSets = 1;
    TestModelList rigid;
    rigid.Indices = AddStrip(mesh, rigid, 1, 0.0f);
    rigid.CopyCount = 2;
    TestModelList skinned;
    skinned.Kind = ModelSkinningFourBones;
    skinned.Indices = AddStrip(mesh, skinned, 1, 1.0f);
    skinned.BoneSlots = {0, 1};
    skinned.CopyCount = 2;
    for (std::size_t i = 0; i < skinned.Vertices.size(); ++i)
        skinned.Weights.push_back({{static_cast<int>(i / 2 % 2), 1.0f}});
    mesh.Lists = {rigid, skinned};
    frame.Meshes = {mesh};
    plan.Frames = {frame};
    return plan;
}

namespace {

// The plan each base was made from, by slot, for the models made from it.
std::vector<TestModelPlan>& PlansBySlot() {
    // Sized once and never resized, so a reference to an entry stays valid while further handles
    // are made. A slot that is used again simply has its plan overwritten.
    static std::vector<TestModelPlan> plans(ModelHandleMax);
    return plans;
}

int PairsPerVertex(const TestModelList& list) {
    // The longest weight list decides for all vertices, because the records of a list share one
    // stride. The minimum of 1 keeps room for an end mark even without weights.
    std::size_t pairs = 1;
    for (const auto& weights : list.Weights) pairs = std::max(pairs, weights.size());
    return static_cast<int>(pairs);
}

// Bytes of one CPU vertex record of the list; kind-3 records stay on 16-byte boundaries.
int CpuRecordStride(const TestModelList& list) {
    static const int strides[3] = {sizeof(MODEL_CPUVERTEX0), sizeof(MODEL_CPUVERTEX1),
                                   sizeof(MODEL_CPUVERTEX2)};
    if (list.Kind < 3) return strides[list.Kind];
    const int bytes =
        static_cast<int>(sizeof(MODEL_CPUVERTEX3) + sizeof(MODEL_BONEWEIGHT) * PairsPerVertex(list));
    // Rounds up to the next multiple of 16, so 40 bytes become 48 and 48 stay 48.
    return (bytes + 15) / 16 * 16;
}

int MeshVertexStride(const TestModelMesh& mesh) {
    return static_cast<int>(sizeof(MODELBASE_MESHVERTEX)) + 8 * mesh.TexCoordSets;
}

template <class Record> void CopyPositionAndNormal(Record& record, const TestModelVertex& v) {
    std::memcpy(record.Position, v.Position, sizeof(record.Position));
    std::memcpy(record.Normal, v.Normal, sizeof(record.Normal));
}

void WriteCpuRecord(std::uint8_t* record, const TestModelList& list, std::size_t i,
                    const TestModelVertex& v) {
    const std::vector<TestModelWeight> none;
    // A vertex without an entry counts as having no weights: kinds 1 and 2 then keep the zeros of
    // the block, and kind 3 gets end marks only. The record has to lie in zeroed memory for this.
    const std::vector<TestModelWeight>& weights = i < list.Weights.size() ? list.Weights[i] : none;
    switch (list.Kind) {
    case 0: {
        auto* r = reinterpret_cast<MODEL_CPUVERTEX0*>(record);
        CopyPositionAndNormal(*r, v);
        break;
    }
    case 1: {
        auto* r = reinterpret_cast<MODEL_CPUVERTEX1*>(record);
        CopyPositionAndNormal(*r, v);
        for (std::size_t j = 0; j < weights.size() && j < 4; ++j) {
            r->Weights[j] = weights[j].Weight;
            // Indices are single bytes here, so the -1 end mark would turn into 255; it is meant
            // for kind 3, which stores the bone as a full integer.
            r->BoneIndices[j] = static_cast<std::uint8_t>(weights[j].Bone);
        }
        break;
    }
    case 2: {
        auto* r = reinterpret_cast<MODEL_CPUVERTEX2*>(record);
        CopyPositionAndNormal(*r, v);
        for (std::size_t j = 0; j < weights.size() && j < 8; ++j) {
            r->Weights[j] = weights[j].Weight;
            (j < 4 ? r->BoneIndices[j] : r->BoneIndices2[j - 4]) = static_cast<std::uint8_t>(weights[j].Bone);
        }
        break;
    }
    default: {
        auto* r = reinterpret_cast<MODEL_CPUVERTEX3*>(record);
        CopyPositionAndNormal(*r, v);
        // The pairs follow directly after the fixed part. Vertices with fewer pairs than the
        // list's longest are filled up with bone -1 and weight 0.
        auto* pairs = reinterpret_cast<MODEL_BONEWEIGHT*>(r + 1);
        for (int j = 0; j < PairsPerVertex(list); ++j)
            pairs[j] = j < static_cast<int>(weights.size())
                           ? MODEL_BONEWEIGHT{weights[j].Bone, weights[j].Weight}
                           : MODEL_BONEWEIGHT{-1, 0.0f};
        break;
    }
    }
}

// Stores a compact matrix in the precision the model layer uses.
void StoreMatrix(MODEL_MATRIX34& out, const double (&m)[3][4]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            // Only the form in use is written, so a reader has to make the same choice.
            if (UseDoublePrecisionMatrices)
                out.Double.m[r][c] = m[r][c];
            else
                out.Float.m[r][c] = static_cast<float>(m[r][c]);
        }
}

// Empty lists for the meshes a plan gives no geometry.
int ListCount(const TestModelPlan& plan, const TestModelMesh& mesh) {
    // Used both for counting and for filling the lists; if the two ever differed, the records of
    // later meshes would run past what was reserved.
    return mesh.Lists.empty() ? plan.TriangleListsPerMesh : static_cast<int>(mesh.Lists.size());
}

} // namespace

// Counts the plan's parts, reserves them, then fills the records in the same order. Returns -1
// when no handle is free. The base starts with one use of its own, and parts with an owned or
// apart mark are separate allocations outside the data block.
RESHANDLE MakeTestModelBase(const TestModelPlan& plan) {
    const RESHANDLE handle = AddResHandle(RESHANDLE_KIND_MODELBASE, 0, -1);
    if (handle < 0) return -1;
    PlansBySlot()[ResHandleIndex(handle)] = plan;
    auto* base = reinterpret_cast<MODELBASE_RECORD*>(GetResRecord(handle));
    const int frames = static_cast<int>(plan.Frames.size());
    int meshes = 0, lists = 0, shapes = 0, targets = 0;
    for (const TestModelFrame& frame : plan.Frames) {
        meshes += static_cast<int>(frame.Meshes.size());
        for (const TestModelMesh& mesh : frame.Meshes) lists += ListCount(plan, mesh);
        shapes += static_cast<int>(frame.Shapes.size());
        for (const TestModelShape& shape : frame.Shapes) targets += static_cast<int>(shape.Targets.size());
    }
    // The extra owned shape record is made only when the plan has no targets, since real targets
    // bring owned blocks themselves.
    const bool ownedShapeMesh = plan.OwnedBlocks && targets == 0;

    BlockLayout layout;
    const auto framesAt = layout.Add<MODELBASE_FRAME>(frames);
    const auto materialsAt = layout.Add<MODELBASE_MATERIAL>(plan.Materials.size());
    const auto meshesAt = layout.Add<MODELBASE_MESH>(meshes);
    const auto listsAt = layout.Add<MODELBASE_TRIANGLELIST>(lists);
    const auto shapesAt = layout.Add<MODELBASE_SHAPE>(shapes);
    const auto targetsAt = layout.Add<MODELBASE_SHAPEMESH>(targets + (ownedShapeMesh ? 1 : 0));
    const auto furtherAt = layout.Add<MODELBASE_FURTHER>(1);
    // Geometry: per frame positions and normals, per mesh vertices, per list CPU records and tables.
    struct FrameAt {
        std::size_t Positions, Normals;
    };
    struct ListAt {
        std::size_t Records, VertexIndices, Indices, OutlineIndices, BoneSlots;
    };
    std::vector<FrameAt> frameAt;
    std::vector<std::size_t> meshAt;
    std::vector<ListAt> listAt;
    for (const TestModelFrame& frame : plan.Frames) {
        std::size_t vertices = 0;
        for (const TestModelMesh& mesh : frame.Meshes) vertices += mesh.Vertices.size();
        // Four floats for each position match the PositionStride of 16 bytes set below. The
        // offsets are collected by frame, by mesh and by planned list, and the fill loop has to
        // walk them in the same order.
        frameAt.push_back({layout.Add<float>(4 * vertices), layout.Add<MODELBASE_NORMAL>(vertices)});
        for (const TestModelMesh& mesh : frame.Meshes) {
            meshAt.push_back(layout.Add<std::uint8_t>(mesh.Vertices.size() * MeshVertexStride(mesh)));
            for (const TestModelList& list : mesh.Lists)
                listAt.push_back({layout.Add<std::uint8_t>(list.Vertices.size() * CpuRecordStride(list)),
                                  layout.Add<std::int32_t>(list.Vertices.size()),
                                  layout.Add<std::uint16_t>(list.Indices.size()),
                                  layout.Add<std::uint16_t>(list.OutlineIndices.size()),
                                  layout.Add<std::int32_t>(list.BoneSlots.size())});
        }
    }
    base->DataBlock = layout.Allocate();
    base->UseCount = 1;
    base->SortByMaterial = plan.SortByMaterial;
    base->MultiCopy = plan.MultiCopy;
    // Each set of matrices holds the bones first and the frames after them, so frame f is at
    // FirstFrameMatrix + f. Two bones and one frame make three matrices, with the frame's at index
    // 2.
    base->MatricesPerCopy = static_cast<int>(plan.BoneMatrices.size()) + frames;
    base->FirstFrameMatrix = static_cast<int>(plan.BoneMatrices.size());
    base->FrameCount = frames;
    base->Frames = layout.At<MODELBASE_FRAME>(framesAt);
    base->MaterialCount = static_cast<int>(plan.Materials.size());
    base->Materials = layout.At<MODELBASE_MATERIAL>(materialsAt);
    base->MeshCount = meshes;
    base->Meshes = layout.At<MODELBASE_MESH>(meshesAt);
    base->TriangleListCount = lists;
    base->TriangleLists = layout.At<MODELBASE_TRIANGLELIST>(listsAt);
    base->ShapeMeshCount = targets;
    base->ShapeMeshes = layout.At<MODELBASE_SHAPEMESH>(targetsAt);
    for (int m = 0; m < base->MaterialCount; ++m) {
        MODELBASE_MATERIAL& material = base->Materials[m];
        for (float& c : material.Diffuse) c = 1.0f;
        material.Diffuse[3] = plan.Materials[m].DiffuseAlpha;
        material.BlendMode = plan.Materials[m].BlendMode;
        material.BlendParam = plan.Materials[m].BlendParam;
        material.Kind = plan.Materials[m].Kind;
        material.NormalMapTexture = -1;
        material.SphereMapTexture = -1;
    }
    // listNumber counts all lists, geometryList only those a plan describes, because listAt has no
    // entry for the others. If a mesh with two empty lists comes before one with a planned list,
    // that list is number 2 but uses listAt[0].
    int meshNumber = 0, listNumber = 0, geometryList = 0;
    MODELBASE_SHAPE* shape = layout.At<MODELBASE_SHAPE>(shapesAt);
    MODELBASE_SHAPEMESH* target = base->ShapeMeshes;
    for (int f = 0; f < frames; ++f) {
        const TestModelFrame& planFrame = plan.Frames[f];
        MODELBASE_FRAME& frame = base->Frames[f];
        // The box of the frame's vertices (a unit cube without any); a skinned frame is never culled.
        float low[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF}, high[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
        for (const TestModelMesh& mesh : planFrame.Meshes)
            for (const TestModelVertex& v : mesh.Vertices)
                for (int i = 0; i < 3; ++i) {
                    low[i] = std::min(low[i], v.Position[i]);
                    high[i] = std::max(high[i], v.Position[i]);
                }
        for (int i = 0; i < 3; ++i) {
            // Low stays above high only if the frame has no vertices. The two-bone strip, as a
            // real case, gives a box from (0, 0, 0) to (4, 1, 2).
            frame.BoxMin[i] = low[i] <= high[i] ? low[i] : -0.5f;
            frame.BoxMax[i] = low[i] <= high[i] ? high[i] : 0.5f;
        }
        frame.NoCulling = planFrame.Bones.empty() ? 0 : 1;
        frame.MeshCount = static_cast<int>(planFrame.Meshes.size());
        frame.FirstMesh = base->Meshes + meshNumber;
        frame.SkinBoneCount = static_cast<int>(planFrame.Bones.size());
        frame.PositionStride = 16;
        frame.Positions = layout.At<float>(frameAt[f].Positions);
        frame.Normals = layout.At<MODELBASE_NORMAL>(frameAt[f].Normals);
        bool geometry = false;
        for (const TestModelMesh& mesh : planFrame.Meshes) geometry = geometry || !mesh.Vertices.empty();
        // Real normals must stay in the data block, as the vertices index them, so the owned block
        // replaces the pointer only in frames without vertices.
        if (plan.OwnedBlocks && !geometry) {
            frame.Normals = OwnedBlock();
            frame.NormalsOwned = 1;
        }
        // The frame's positions and normals: each mesh vertex has its own, meshes one after another.
        auto* positions = static_cast<float*>(frame.Positions);
        auto* normals = static_cast<MODELBASE_NORMAL*>(frame.Normals);
        // Restarts for each frame but runs on across its meshes: in the unit cube the second mesh
        // refers to positions 12 to 23.
        int frameVertex = 0;
        for (const TestModelMesh& planMesh : planFrame.Meshes) {
            MODELBASE_MESH& e = base->Meshes[meshNumber];
            e.Frame = &frame;
            e.Material = &base->Materials[planMesh.Material];
            e.UseVertexDiffuse = planMesh.UseVertexDiffuse;
            e.CullMode = static_cast<std::uint8_t>(planMesh.CullMode);
            e.TexCoordSetCount = planMesh.TexCoordSets;
            e.TriangleListCount = ListCount(plan, planMesh);
            e.FirstTriangleList = base->TriangleLists + listNumber;
            e.VertexStride = MeshVertexStride(planMesh);
            e.VertexCount = static_cast<int>(planMesh.Vertices.size());
            e.Vertices = layout.At<std::uint8_t>(meshAt[meshNumber]);
            if (planMesh.Vertices.empty()) {
                // The mesh reports 24 vertices although no vertex data is stored for it, so only
                // code that looks at counts and pointers may use such a mesh.
                e.VertexCount = 24;
                if (plan.OwnedBlocks) {
                    e.Vertices = OwnedBlock();
                    e.VerticesOwned = 1;
                }
            }
            for (std::size_t i = 0; i < planMesh.Vertices.size(); ++i, ++frameVertex) {
                const TestModelVertex& v = planMesh.Vertices[i];
                std::memcpy(positions + 4 * frameVertex, v.Position, sizeof(v.Position));
                MODELBASE_NORMAL& normal = normals[frameVertex];
                std::memcpy(normal.Normal, v.Normal, sizeof(v.Normal));
                // Tangent and binormal: any pair perpendicular to the normal and to each other.
                const bool alongX = std::fabs(v.Normal[0]) > 0.5f;
                const float tangent[3] = {alongX ? 0.0f : 1.0f, 0.0f, alongX ? 1.0f : 0.0f};
                std::memcpy(normal.Tangent, tangent, sizeof(tangent));
                // The cross product of normal and tangent: normal (0, 0, -1) and tangent (1, 0, 0)
                // give (0, -1, 0).
                normal.Binormal[0] = v.Normal[1] * tangent[2] - v.Normal[2] * tangent[1];
                normal.Binormal[1] = v.Normal[2] * tangent[0] - v.Normal[0] * tangent[2];
                normal.Binormal[2] = v.Normal[0] * tangent[1] - v.Normal[1] * tangent[0];
                auto* vertex = reinterpret_cast<MODELBASE_MESHVERTEX*>(
                    static_cast<std::uint8_t*>(e.Vertices) + i * e.VertexStride);
                vertex->PositionIndex = frameVertex;
                vertex->NormalIndex = frameVertex;
                std::memcpy(vertex->Diffuse, &v.Diffuse, 4); // little-endian: blue, green, red, alpha
                std::memcpy(vertex->Specular, &v.Specular, 4);
                // The texture coordinates follow the fixed part of the vertex, 8 bytes a set, as
                // MeshVertexStride counts them. A plan may not ask for more sets than a test
                // vertex holds.
                std::memcpy(vertex + 1, v.TexCoords, 8 * planMesh.TexCoordSets);
            }
            for (int l = 0; l < e.TriangleListCount; ++l, ++listNumber) {
                MODELBASE_TRIANGLELIST& list = base->TriangleLists[listNumber];
                list.Mesh = &e;
                list.CopyCount = 1;
                if (plan.OwnedBlocks) {
                    list.Blocks[0] = OwnedBlock();
                    list.BlockOwned[0] = 1;
                    list.CpuDrawVertices = GraphicsApiKind == 1 ? OwnedBlock() : nullptr;
                    list.OutlineOrCpuCopy = OwnedBlock();
                }
                // A list without planned geometry is complete here. The step has to come before
                // geometryList moves on, which would otherwise pair later lists with the wrong
                // offsets.
                if (planMesh.Lists.empty()) continue;
                const TestModelList& planList = planMesh.Lists[l];
                const ListAt& at = listAt[geometryList++];
                list.SkinningKind = static_cast<std::uint16_t>(planList.Kind);
                const bool d3d11 = GraphicsApiKind == 2;
                // On Direct3D 11 the coordinate slot is fixed at 2; otherwise it follows from the
                // mesh's number of sets.
                list.VertexFormat =
                    ModelVertexFormatIndex(d3d11 ? 2 : ModelUvSlot(planMesh.TexCoordSets), 0,
                                           ModelFormatSkinning(planList.Kind, plan.MultiCopy, d3d11));
                list.VertexCount = static_cast<int>(planList.Vertices.size());
                list.CopyCount = planList.CopyCount;
                list.CpuVertexStride = static_cast<std::uint16_t>(CpuRecordStride(planList));
                list.MaxBonesPerVertex = planList.Kind == 3 ? PairsPerVertex(planList) : 0;
                list.BoneCount = static_cast<int>(planList.BoneSlots.size());
                list.BoneSlots = layout.At<std::int32_t>(at.BoneSlots);
                std::copy(planList.BoneSlots.begin(), planList.BoneSlots.end(), list.BoneSlots);
                list.VertexIndices = layout.At<std::int32_t>(at.VertexIndices);
                std::copy(planList.Vertices.begin(), planList.Vertices.end(), list.VertexIndices);
                list.CpuVertices = layout.At<std::uint8_t>(at.Records);
                for (std::size_t i = 0; i < planList.Vertices.size(); ++i)
                    WriteCpuRecord(static_cast<std::uint8_t*>(list.CpuVertices) + i * list.CpuVertexStride,
                                   planList, i, planMesh.Vertices[planList.Vertices[i]]);
                // The count is stored in 16 bits, so a planned list may hold at most 65535
                // indices.
                list.IndexCount = static_cast<std::uint16_t>(planList.Indices.size());
                list.Indices = layout.At<std::uint16_t>(at.Indices);
                std::copy(planList.Indices.begin(), planList.Indices.end(), list.Indices);
                list.OutlineIndexCount = static_cast<std::uint16_t>(planList.OutlineIndices.size());
                list.OutlineIndices = layout.At<std::uint16_t>(at.OutlineIndices);
                std::copy(planList.OutlineIndices.begin(), planList.OutlineIndices.end(),
                          list.OutlineIndices);
            }
            ++meshNumber;
        }
        // Shapes: targets in shape order, each with an owned block of shape vertices.
        frame.ShapeCount = static_cast<int>(planFrame.Shapes.size());
        frame.Shapes = frame.ShapeCount > 0 ? shape : nullptr;
        for (const TestModelShape& planShape : planFrame.Shapes) {
            shape->TargetCount = static_cast<int>(planShape.Targets.size());
            shape->FirstTarget = target;
            for (const TestModelShapeTarget& planTarget : planShape.Targets) {
                // The plan numbers meshes within the frame. The mesh needs real vertices, because
                // MakeTestModel copies a position for each one it reports.
                target->Mesh = frame.FirstMesh + planTarget.Mesh;
                // This mark makes each model built from the base carry its own shape positions and
                // CPU vertices for the mesh.
                target->Mesh->ShapeMesh = 1;
                target->VertexCount = static_cast<std::uint32_t>(planTarget.Vertices.size());
                // One record more than needed, so the allocation has a size even for a target
                // without vertices.
                auto* vertices = static_cast<MODELBASE_SHAPEVERTEX*>(
                    VA_MEMALLOC_ZERO(sizeof(MODELBASE_SHAPEVERTEX) * (planTarget.Vertices.size() + 1)));
                for (std::size_t i = 0; i < planTarget.Vertices.size(); ++i) {
                    vertices[i].MeshVertex = planTarget.Vertices[i];
                    std::copy(planTarget.Offsets[i].begin(), planTarget.Offsets[i].end(),
                              vertices[i].PositionOffset);
                }
                target->VertexData = vertices;
                target->Owned = 1;
                ++target;
            }
            ++shape;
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
        if (ownedShapeMesh) {
            base->ShapeMeshCount = 1;
            base->ShapeMeshes[0].Owned = 1;
            base->ShapeMeshes[0].VertexData = OwnedBlock();
        }
        base->FurtherCount = 1;
        base->Further = layout.At<MODELBASE_FURTHER>(furtherAt);
        base->Further[0] = {1, {OwnedBlock(), OwnedBlock()}};
        base->SharedBlock = OwnedBlock();
        base->SharedCounters[0] = 3;
        for (int i = 0; i < 2; ++i) {
            auto* extra = static_cast<MODEL_EXTRABLOCK*>(VA_MEMALLOC(sizeof(MODEL_EXTRABLOCK) + 8));
            // Each new block goes in front of the list; the 8 bytes added to its size are room
            // after the header.
            extra->Next = base->ExtraBlocks;
            base->ExtraBlocks = extra;
        }
    }
    if (plan.Physics) {
        // These counts have to match what BuildPhysics makes: three bodies and two joints.
        base->RigidBodyCount = 3;
        base->JointCount = 2;
    }
    return handle;
}

// Makes a model on a base that MakeTestModelBase made, whose plan is looked up by the base's slot.
// Returns -1 for a handle that is not a base or when no handle is free. On success the model is at
// the end of the base's instance list and holds one use of it.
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
    const int bones = static_cast<int>(plan.BoneMatrices.size());
    const int matrices = base->MatricesPerCopy;
    const int copies = plan.MultiCopy ? plan.Copies : 0;

    // Change bits: bit 0 is the whole model; then, in pre-order, each frame's draw bit followed by
    // its meshes' bits, so that a frame's subtree is one range; then the frames' matrix bits.
    const FrameTree tree = MakeFrameTree(plan);
    const std::vector<int>& order = tree.Order;
    // The unit cube, with one frame and two meshes, has 1 + 1 + 2 + 1 = 5 bits in one word, and 2
    // * 1 + 2 = 4 check records.
    const int bits = 1 + frames + meshes + frames;
    const int words = (bits + 31) / 32;
    const int checks = 2 * frames + meshes;

    union ListPart {
        MODEL_TRIANGLELIST_D3D9 D3D9;
        MODEL_TRIANGLELIST_D3D11 D3D11;
    };
    BlockLayout layout;
    const auto framesAt = layout.Add<MODEL_FRAME>(frames);
    const auto meshesAt = layout.Add<MODEL_MESH>(meshes);
    const auto materialsAt = layout.Add<MODEL_MATERIAL>(base->MaterialCount);
    const auto listsAt = layout.Add<MODEL_TRIANGLELIST>(lists);
    const auto partsAt = layout.Add<ListPart>(lists);
    const auto wordsAt = layout.Add<std::uint32_t>(words);
    const auto checksAt = layout.Add<MODEL_CHECKRECORD>(checks);
    // The largest possible need, as if each record's run covered all the words.
    const auto runsAt = layout.Add<std::uint32_t>(static_cast<std::size_t>(checks) * words);
    const auto bodiesAt = layout.Add<MODEL_RIGIDBODY>(3);
    const auto jointsAt = layout.Add<MODEL_JOINT>(2);
    const auto frameAnimAt = layout.Add<MODEL_FRAMEANIM>(static_cast<std::size_t>(frames) * slots);
    const auto matricesAt = layout.Add<MODEL_MATRIX34>(matrices);
    const auto copyMatricesAt = layout.Add<MAT34F>(static_cast<std::size_t>(copies) * matrices);
    // Entries for meshes and lists without shapes stay 0, which is the offset of the frame array.
    // The fill loops skip them by the same ShapeMesh test and must go on doing so.
    std::vector<std::size_t> boneTableAt, shapesAt, shapePositionsAt(meshes), shapeVerticesAt(lists);
    for (int f = 0; f < frames; ++f) {
        boneTableAt.push_back(layout.Add<MODEL_MATRIX34*>(base->Frames[f].SkinBoneCount));
        shapesAt.push_back(layout.Add<MODEL_SHAPE>(base->Frames[f].ShapeCount));
    }
    for (int e = 0; e < meshes; ++e) {
        const MODELBASE_MESH& mesh = base->Meshes[e];
        if (!mesh.ShapeMesh) continue;
        shapePositionsAt[e] =
            layout.Add<float>(static_cast<std::size_t>(ModelShapePositionFloats) * mesh.VertexCount);
        for (int l = 0; l < mesh.TriangleListCount; ++l) {
            const MODELBASE_TRIANGLELIST& list = mesh.FirstTriangleList[l];
            shapeVerticesAt[&list - base->TriangleLists] =
                layout.Add<std::uint8_t>(static_cast<std::size_t>(list.VertexCount) * list.CpuVertexStride);
        }
    }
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
    model->Matrices = layout.At<MODEL_MATRIX34>(matricesAt);
    model->CopyMatrices = copies > 0 ? layout.At<MAT34F>(copyMatricesAt) : nullptr;
    model->CopiesToDraw = copies;
    InitOwnValues(model->Own);
    model->DepthTest = 1;
    model->DepthWrite = 1;
    model->DepthFunc = 4;
    model->MaxAnisotropy = 1;

    auto* materials = layout.At<MODEL_MATERIAL>(materialsAt);
    for (int m = 0; m < base->MaterialCount; ++m) {
        const TestModelMaterial& planMaterial = plan.Materials[m];
        MODEL_MATERIAL& copy = materials[m];
        copy.Base = &base->Materials[m];
        std::memcpy(copy.Diffuse, base->Materials[m].Diffuse, sizeof(copy.Diffuse));
        for (int i = 0; i < 3; ++i) copy.Ambient[i] = 0.5f;
        copy.Ambient[3] = copy.Specular[3] = copy.Emissive[3] = 1.0f;
        copy.Power = 10.0f;
        copy.BlendMode = base->Materials[m].BlendMode;
        copy.BlendParam = base->Materials[m].BlendParam;
        copy.Layer0Texture = 0;
        copy.LayerCount = 0;
        copy.Layer1Texture = copy.SpecularMapTexture = copy.SphereMapTexture = -1;
        copy.DiffuseGradTexture = copy.SpecularGradTexture = -1;
        copy.SphereMode = 3;
        copy.OutlineWidth = planMaterial.OutlineWidth;
        std::memcpy(copy.OutlineColour, planMaterial.OutlineColour, sizeof(copy.OutlineColour));
        copy.AlphaFunc = 8; // always
    }
    for (int i = 0; i < lists; ++i) {
        MODEL_TRIANGLELIST& entry = model->TriangleLists[i];
        const MODELBASE_TRIANGLELIST& list = base->TriangleLists[i];
        // Turns the base's pointer into an index and applies it to the model's own array, which
        // has the same order. The frames and meshes below are linked in the same way.
        entry.Mesh = model->Meshes + (list.Mesh - base->Meshes);
        entry.Platform = layout.At<ListPart>(partsAt) + i;
        if (!list.Mesh->ShapeMesh) continue;
        entry.ShapeVertices = layout.At<std::uint8_t>(shapeVerticesAt[i]);
        // The base's vertices are shared by its models, so each model gets its own copy to deform.
        std::memcpy(entry.ShapeVertices, list.CpuVertices,
                    static_cast<std::size_t>(list.VertexCount) * list.CpuVertexStride);
    }

    // Matrices: the bones, then each frame's world matrix (its translation, added down the tree).
    for (int b = 0; b < bones; ++b) StoreMatrix(model->Matrices[b], plan.BoneMatrices[b].M);
    std::vector<TestModelMatrix> worlds(frames);
    // Pre-order guarantees that a parent's world matrix is ready before its children use it, even
    // if the parent has the higher frame number. Only translations add up: a child at x = 2 under
    // a parent at x = 1 ends at x = 3.
    for (int f : order) {
        const int parent = plan.Frames[f].Parent;
        for (int r = 0; r < 3; ++r)
            worlds[f].M[r][3] = (parent >= 0 ? worlds[parent].M[r][3] : 0.0) + plan.Frames[f].Translation[r];
        StoreMatrix(model->Matrices[bones + f], worlds[f].M);
    }
    for (int c = 0; c < copies; ++c)
        for (int m = 0; m < matrices; ++m) {
            const TestModelMatrix& source = m < bones ? plan.BoneMatrices[m] : worlds[m - bones];
            MAT34F& copy = model->CopyMatrices[c * matrices + m];
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 4; ++k) copy.m[r][k] = static_cast<float>(source.M[r][k]);
            // Moves each copy's bones and frames alike by 2 along x, so copy 3 stands at +6 and
            // unit-wide copies do not overlap.
            copy.m[0][3] += 2.0f * c;
        }

    auto* check = layout.At<MODEL_CHECKRECORD>(checksAt);
    auto* runs = layout.At<std::uint32_t>(runsAt);
    int bit = 1;
    for (int f : order) {
        MODEL_FRAME& frame = model->Frames[f];
        const MODELBASE_FRAME& baseFrame = base->Frames[f];
        frame.Model = model;
        frame.BaseFrame = &base->Frames[f];
        frame.FirstMesh = model->Meshes + (baseFrame.FirstMesh - base->Meshes);
        const int parent = plan.Frames[f].Parent;
        frame.Parent = parent >= 0 ? &model->Frames[parent] : nullptr;
        // A copy by value: later changes to Matrices do not reach it, whereas BoneMatrices below
        // points into that array and follows them.
        frame.World = model->Matrices[bones + f];
        frame.BoneMatrices = layout.At<MODEL_MATRIX34*>(boneTableAt[f]);
        for (int b = 0; b < baseFrame.SkinBoneCount; ++b)
            frame.BoneMatrices[b] = &model->Matrices[plan.Frames[f].Bones[b]];
        SetIdentityMatrix(&frame.TexCoordMatrix);
        frame.Shapes = layout.At<MODEL_SHAPE>(shapesAt[f]);
        for (int s = 0; s < baseFrame.ShapeCount; ++s) frame.Shapes[s] = {&baseFrame.Shapes[s], 0, 0.0f};
        if (baseFrame.ShapeCount > 0) frame.ShapesChanged = model->ShapesChanged = 1;
        InitValues(frame.Own, frame.Effective);
        // In the unit cube the frame has bits 1 to 3, so its single mask is 0x2 and its run 0xE;
        // the meshes have masks 0x4 and 0x8, and the frame's matrix bit is 0x10.
        MakeCheck(*check, runs, bit, bit + tree.BitSpan[f]);
        frame.DrawCheck = {check, &model->ChangeWords[bit / 32]};
        ++check;
        ++bit;
        for (int i = 0; i < baseFrame.MeshCount; ++i, ++bit, ++check) {
            MODEL_MESH& mesh = frame.FirstMesh[i];
            const int number = static_cast<int>(&mesh - model->Meshes);
            const MODELBASE_MESH& baseMesh = base->Meshes[number];
            mesh.Frame = &frame;
            mesh.BaseMesh = &base->Meshes[number];
            mesh.Material = &materials[baseMesh.Material - base->Materials];
            mesh.FirstTriangleList =
                model->TriangleLists + (baseMesh.FirstTriangleList - base->TriangleLists);
            mesh.BlendModeOverride = -1;
            mesh.BlendParamOverride = -1;
            if (baseMesh.ShapeMesh) {
                // Shape positions start at the frame's positions.
                mesh.ShapePositions = layout.At<float>(shapePositionsAt[number]);
                for (int v = 0; v < baseMesh.VertexCount; ++v) {
                    const auto* vertex = reinterpret_cast<const MODELBASE_MESHVERTEX*>(
                        static_cast<const std::uint8_t*>(baseMesh.Vertices) + v * baseMesh.VertexStride);
                    std::memcpy(mesh.ShapePositions + ModelShapePositionFloats * v,
                                static_cast<const std::uint8_t*>(baseFrame.Positions) +
                                    vertex->PositionIndex * baseFrame.PositionStride,
                                3 * sizeof(float));
                }
            }
            InitValues(mesh.Own, mesh.Effective);
            MakeCheck(*check, runs, bit, bit + 1);
            mesh.DrawCheck = {check, &model->ChangeWords[bit / 32]};
        }
    }
    // The bit counter has reached 1 + frames + meshes here, the start of the matrix bits, and the
    // check and run cursors go on from the draw records.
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
        // Each child is put in front of its parent's list, which is why the loop runs from the
        // last frame down. With children 1 and 3, frame 3 is linked first and 1 then comes before
        // it. Roots are not linked to one another.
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
            model->Textures[i].AddressU = model->Textures[i].AddressV = 1; // wrap
            model->Textures[i].ScaleU = model->Textures[i].ScaleV = 1.0f;
            model->Textures[i].FilterKind = 1;
        }
    }
    // Two animation slots, the first with an animation of the root frame; caches to give back.
    model->AnimSlotCount = slots;
    model->AnimSlots = static_cast<MODEL_ANIMSLOT*>(VA_MEMALLOC_ZERO(sizeof(MODEL_ANIMSLOT) * slots));
    // Header and target array share one allocation, so a single free releases both.
    auto* animation =
        static_cast<MODEL_ANIMATION*>(VA_MEMALLOC(sizeof(MODEL_ANIMATION) + sizeof(MODEL_FRAME*)));
    animation->TargetCount = 1;
    animation->Targets = reinterpret_cast<MODEL_FRAME**>(animation + 1);
    // The target is the first root, so a plan needs at least one frame.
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
    // Has to be set before the loop, because the first block made takes it as its Next and so ends
    // the chain.
    chain->First = nullptr;
    for (int i = 0; i < 2; ++i) {
        auto* block = static_cast<MODEL_CHAINBLOCK*>(VA_MEMALLOC(sizeof(MODEL_CHAINBLOCK) + 8));
        block->Next = chain->First;
        chain->First = block;
    }
    model->Frames[order.front()].ChainCache = chain;

    // Runs after the data block is in place, as it writes into the body and joint arrays there.
    if (plan.Physics) BuildPhysics(model);

    // Join the base's instance list and hold one use of it.
    model->Prev = base->LastInstance;
    if (base->LastInstance != nullptr)
        base->LastInstance->Next = model;
    else
        base->FirstInstance = model;
    base->LastInstance = model;
    ++base->InstanceCount;
    // Adds to the base's own use, so a base with two models has a UseCount of 3 and an
    // InstanceCount of 2.
    ++base->UseCount;
    return handle;
}

} // namespace VaVorTest
