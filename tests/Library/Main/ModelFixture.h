// Test models without a loader: fills "ModelBase" and "Model" records through the handle layer,
// keeping the invariants the model system relies on: the base's use count (one for its handle plus
// one per model), the base's instance list, each frame's meshes consecutive in the mesh arrays,
// change-check runs that cover an element and all its descendants, and bit 0 of the first change
// word standing for the whole model. Every owned block is allocated with MemAlloc, so the model
// system's destruction must give each back.
//
// Geometry follows the layouts the vertex-buffer builder and the mesh drawers read: each frame
// holds a position array (16 bytes per element) and a normal array (normal, tangent, binormal), one
// element per mesh vertex; mesh vertices name them; every list carries its CPU vertex records of
// its kind, its vertex-index table, indices and outline indices relative to its first vertex, and
// its bone table. A model holds the bone matrices, then each frame's world matrix, in the precision
// UseDoublePrecisionMatrices gives when it is made (bone tables point into them), the copy
// matrices of a multi-copy base (copies to draw = the plan's copies), shape positions and shape
// copies of the CPU records for shape meshes, and a platform part for every triangle list.
// OwnedBlocks models are for destruction only: their stand-in blocks are not drawable.
#pragma once

#include "VaModel.h"

#include <array>
#include <cstdint>

#include <string>
#include <vector>

namespace VaVorTest {

struct TestModelMaterial {
    float DiffuseAlpha = 1.0f;
    int BlendMode = VaVor::ModelBlendAlpha;
    int BlendParam = 255;
    int Kind = 0; // 1: toon with the default gradations, an outline of OutlineWidth and OutlineColour
    float OutlineWidth = 0.0f;
    float OutlineColour[4] = {0.0f, 0.0f, 0.0f, 1.0f};
};

struct TestModelVertex {
    float Position[3] = {};
    float Normal[3] = {0.0f, 0.0f, -1.0f};
    std::uint32_t Diffuse = 0xFFFFFFFFu; // 0xAARRGGBB
    std::uint32_t Specular = 0xFF000000u;
    float TexCoords[2][2] = {}; // the first TexCoordSets of the mesh are stored
};

// Kinds 1 and 2: Bone is a position in the list's bone table; kind 3: a bone slot of the frame, -1
// ending the vertex's pairs.
struct TestModelWeight {
    int Bone;
    float Weight;
};

struct TestModelList {
    int Kind = 0;              // ModelSkinningKind
    std::vector<int> Vertices; // the mesh vertex of each list vertex
    std::vector<std::uint16_t> Indices;
    std::vector<std::uint16_t> OutlineIndices;
    std::vector<int> BoneSlots;                        // kinds 1 and 2
    std::vector<std::vector<TestModelWeight>> Weights; // per list vertex; up to 4, 8 or any pairs by kind
    int CopyCount = 1;                                 // copies per draw call of a multi-copy base
};

struct TestModelMesh {
    int Material = 0;
    int TexCoordSets = 0;
    std::vector<TestModelVertex> Vertices;
    std::vector<TestModelList> Lists; // none: the plan's TriangleListsPerMesh empty lists
    int UseVertexDiffuse = 0;
    int CullMode = 1;
    TestModelMesh(int material = 0) : Material(material) {}
};

// Moves vertices of one mesh of the frame (by its number within the frame).
struct TestModelShapeTarget {
    int Mesh = 0;
    std::vector<int> Vertices;
    std::vector<std::array<float, 3>> Offsets; // position offset per vertex
};
struct TestModelShape {
    std::vector<TestModelShapeTarget> Targets;
};

// A compact matrix: output coordinate r = m[r][0] x + m[r][1] y + m[r][2] z + m[r][3].
struct TestModelMatrix {
    double M[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
};

struct TestModelFrame {
    int Parent = -1; // index of an earlier frame, or -1 for a root
    std::vector<TestModelMesh> Meshes;
    std::vector<int> Bones{}; // the frame's bone table: numbers of the plan's bone matrices
    std::vector<TestModelShape> Shapes{};
    float Translation[3] = {}; // the frame's world matrix is this translation
};

struct TestModelPlan {
    std::vector<TestModelFrame> Frames;
    std::vector<TestModelMaterial> Materials;
    int TriangleListsPerMesh = 1;
    int TextureCount = 0;     // each texture holds one present pair of source blocks
    bool OwnedBlocks = false; // owned vertex, normal, shape, further and extra blocks to free
    bool Physics = false;     // three bodies (one outside the world), two constraints, a world
    int SortByMaterial = 0;
    int MultiCopy = 0;
    int Copies = 1; // copies whose matrices a model of a multi-copy base holds (and draws)
    // A model's matrices: these bone matrices (matrix numbers 0 on), then each frame's world matrix;
    // with multi-copy, copy c holds them all again translated by (2c, 0, 0).
    std::vector<TestModelMatrix> BoneMatrices;
};

// A unit cube centred on the origin: one frame with two meshes of three faces each, 24 vertices
// with face normals, two texture-coordinate sets and a colour per face, front faces clockwise; the
// first mesh opaque and coloured by its vertices, the second semi-transparent (alpha blending at
// 128); one kind-0 list each.
TestModelPlan UnitCubePlan();
// A root with two children, the first child with one child of its own; one mesh per frame.
TestModelPlan ThreeFrameTreePlan();
// A chain of frames, each the only child of the one before, one mesh on the deepest.
TestModelPlan FrameChainPlan(int depth);
// One mesh holding three strips of four quads along x from 0 to 4 (y 0 to 1, z 0, 1 and 2), as
// lists of kinds 1, 2 and 3 over two bones: bone 0 the identity, bone 1 a quarter turn about the z
// axis through the joint (2, 0, 0). Vertices left of the joint follow bone 0, right of it bone 1, on
// it half each. Kind 2 keeps bone 1 in its second group of four; kind 3 ends vertex 0 with a -1
// bone slot and gives the other single-bone vertices a second pair of weight 0.
TestModelPlan TwoBoneStripPlan();
// A toon cube (material kind 1, outline width 0.01, colour (0.2, 0.4, 0.6)) with one texture set:
// three faces as a kind-0 list, three as a kind-3 list on one identity bone, both with outline
// indices equal to their indices.
TestModelPlan ToonOutlinePlan();
// A unit quad in z = 0 (kind-0 list) with two shapes: the first lifts vertices 0 and 1 by 0.5 in y,
// the second moves vertices 1 and 2 by 0.25 in x. Model shapes start at rate 0 (mode 0).
TestModelPlan ShapeMeshPlan();
// A multi-copy quad: a kind-0 list and a kind-1 list over two bones, each two copies per call; five
// copies held.
TestModelPlan MultiCopyPlan();

// A base handle (use count 1), or -1 when the kind is not registered.
VaVor::RESHANDLE MakeTestModelBase(const TestModelPlan& plan);
// A model of the base (the base's use count and instance list grow), or -1.
VaVor::RESHANDLE MakeTestModel(VaVor::RESHANDLE base);

// The destructors of the physics objects the fixture makes, in the order they ran: "body N",
// "motion N", "constraint N", "component N" (1 to 5) and "world".
std::vector<std::string>& PhysicsTeardownTrace();
// Physics objects of the fixture still alive.
int LivePhysicsObjects();

} // namespace VaVorTest
