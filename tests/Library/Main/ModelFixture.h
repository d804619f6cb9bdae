// Test models without a loader: fills "ModelBase" and "Model" records through the handle layer,
// keeping the invariants the model system relies on: the base's use count (one for its handle plus
// one per model), the base's instance list, each frame's meshes consecutive in the mesh arrays,
// change-check runs that cover an element and all its descendants, and bit 0 of the first change
// word standing for the whole model. Every owned block is allocated with MemAlloc, so the model
// system's destruction must give each back.
#pragma once

#include "VaModel.h"

#include <string>
#include <vector>

namespace VaVorTest {

struct TestModelMaterial {
    float DiffuseAlpha = 1.0f;
    int BlendMode = VaVor::ModelBlendAlpha;
    int BlendParam = 255;
};

struct TestModelFrame {
    int Parent = -1;                // index of an earlier frame, or -1 for a root
    std::vector<int> MeshMaterials; // one material index per mesh of the frame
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
};

// A unit cube: one frame with two meshes, the first opaque, the second semi-transparent (alpha
// blending at 128).
TestModelPlan UnitCubePlan();
// A root with two children, the first child with one child of its own; one mesh per frame.
TestModelPlan ThreeFrameTreePlan();
// A chain of frames, each the only child of the one before, one mesh on the deepest.
TestModelPlan FrameChainPlan(int depth);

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
