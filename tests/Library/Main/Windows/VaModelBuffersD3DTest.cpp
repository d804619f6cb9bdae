// The shared vertex and index buffers of model bases and the per-model shape buffers on both
// Direct3D back ends (recording device): the bytes of every vertex layout read back from the
// buffers, multi-copy storage, the failure path, the shape refresh and the rebuild around a lost
// Direct3D 9 device. Test models come from the model fixture with geometry added here by simple
// rules (ListPlan), so every expected byte is worked out from those rules and the layout tables.
#include "D3D11PipelineTestSupport.h"
#include "D3D9BackEndTestSupport.h"

#include "../ModelFixture.h"
#include "VaMemory.h"
#include "VaModelBuffers.h"
#include "graphics/platform/GraphicsPlatform.h"
#include "platform/d3d/D3D9Objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using namespace VaVor;
using namespace VaVorTest;
namespace D3DTesting = Win32::D3D::Testing;

// ---- Test geometry ----

struct ListPlan {
    // Kind picks the vertex format: 0 is rigid, 1 has four bones per vertex, 2 has eight, and 3 is
    // skinned on the CPU. Sets counts the texture coordinate sets of the mesh, and Bump becomes
    // the material's normal map layer count, which is what adds tangent and binormal to the stored
    // vertex.
    int Kind = 0, Sets = 2, Bump = 0, Vertices = 3;
    // Indices and Outline count list vertices, not mesh vertices, so the default triangle 0, 1, 2
    // draws mesh vertices 2, 1, 0 once MeshVertexOf has been applied.
    std::vector<std::uint16_t> Indices = {0, 1, 2};
    std::vector<std::uint16_t> Outline = {};
    // The copy count takes effect together with the multiCopy argument of MakeBase, which is a
    // flag of the whole base; a test of multi-copy storage sets both.
    int Copies = 1;
    int Frame = 0;      // lists are given frame by frame
    bool Shape = false; // its mesh is moved by the frame's two shapes
};

// The rules of the vertex data, for list L (its own mesh and material) and mesh vertex v.
float Position(int list, int meshVertex, int c) {
    // Lists, vertices and components land in separate decimal places, so a wrong value shows where
    // it came from: list 2, vertex 1, component 2 gives 200 + 10 + 2 + 0.25 = 212.25. All such
    // values are exact in a float, which lets the tests compare with plain equality.
    return 100.0f * list + 10.0f * meshVertex + c + 0.25f;
}
float NormalRule(int list, int meshVertex, int c) {
    // This rule only feeds the model; the expected normals are read back from the base through
    // NormalOf. List 1, vertex 2, component 1 gives 1000 + 32 + 8 + 1 = 1041.
    return 1000.0f + 32.0f * list + 4.0f * meshVertex + c;
}
float TexCoord(int list, int meshVertex, int set, int c) {
    // List 1, vertex 2, set 1 gives u = 64 + 16 + 1 + 0.5 = 81.5 and v = -81.5. The sign tells the
    // two components apart, and the whole step between sets exposes a set stored in the wrong
    // slot.
    const float u = 64.0f * list + 8.0f * meshVertex + set + 0.5f;
    return c == 0 ? u : -u;
}
std::uint8_t ColourByte(int specular, int meshVertex, int c) { // stored blue, green, red, alpha
    // For mesh vertex 2 the diffuse bytes are 12, 22, 32, 42 and the specular bytes 52, 62, 72,
    // 82. No byte repeats within a vertex, so swapped channels or swapped colours cannot go
    // unnoticed.
    return static_cast<std::uint8_t>(10 * (c + 1) + 40 * specular + meshVertex);
}
// List vertex i uses mesh vertex count - 1 - i.
int MeshVertexOf(const ListPlan& plan, int vertex) {
    // The order is reversed on purpose of the check: with three vertices, list vertices 0, 1, 2
    // use mesh vertices 2, 1, 0. Copying the mesh straight through instead of following the list's
    // vertex indices would therefore fail at both ends, though not at the middle vertex.
    return plan.Vertices - 1 - vertex;
}
// Source bone indices and weights of the skinned kinds, by list vertex.
std::vector<int> Bones(int kind, int vertex) {
    // Bone 86 is there for the byte wrap described at BlendBytes, and the entry that depends on
    // the vertex shows whether indices are taken from the right list vertex. These numbers go into
    // the weights only and are not limited to the bones the model really has.
    if (kind == 1) return {vertex, 1, 86, 0};
    return {86, 1, 2, 3, 4, 5, 6, 7 + vertex};
}
float Weight(int vertex, int k) {
    // The weights are markers and do not add up to 1; the tests expect them to be stored
    // untouched. Vertex 2, k = 3 gives 0.0625 x 4 + 2 = 2.25, again exact in a float.
    return 0.0625f * (k + 1) + vertex;
}
// Shape s moves every vertex of its frame's shape meshes by (s + 1) x (1, 2, 4).
float ShapeOffset(int shape, int c) {
    // The shift yields the factors 1, 2, 4: shape 0 moves a vertex by (1, 2, 4) and shape 1 by (2,
    // 4, 8). Because the components grow differently, a mixed-up axis changes the result.
    return static_cast<float>((shape + 1) << c);
}
// In a multi-copy base this is also the distance between the bones of neighbouring copies, so
// MakeBase's slot count and the offsets expected by the multi-copy test have to use the same
// constant.
constexpr int Bones16 = 2; // every skinned list uses two bone matrices

// Test models from the model fixture, one mesh and material per list, with the vertex data of the
// rules above.
class Geometry {
public:
    // Turns the short list plans into a full fixture plan, builds the base from it and returns its
    // handle. It does not create any buffers; the tests do that themselves, so they can set
    // faults, flags or shape rates in between.
    RESHANDLE MakeBase(const std::vector<ListPlan>& lists, int multiCopy = 0) {
        // Kept so that Plan can later tell a test what a list was made from. A second call
        // replaces the plans, after which Plan no longer describes the earlier base.
        plans_ = lists;
        TestModelPlan plan;
        plan.MultiCopy = multiCopy;
        plan.BoneMatrices = {TestModelMatrix{}};
        for (std::size_t l = 0; l < lists.size(); ++l) {
            const ListPlan& p = lists[l];
            const int number = static_cast<int>(l);
            // The frame list grows on demand. The reference to the frame is taken after the
            // resize, since growing the vector may move its elements and would leave an earlier
            // reference dangling.
            if (static_cast<int>(plan.Frames.size()) <= p.Frame) plan.Frames.resize(p.Frame + 1);
            TestModelFrame& frame = plan.Frames[p.Frame];
            // Frame 0 is the root, and each later frame hangs directly below it.
            if (p.Frame > 0) frame.Parent = 0;
            plan.Materials.push_back(TestModelMaterial{});
            TestModelMesh mesh(number);
            mesh.TexCoordSets = p.Sets;
            for (int v = 0; v < p.Vertices; ++v) {
                TestModelVertex vertex;
                std::uint32_t diffuse = 0, specular = 0;
                for (int c = 0; c < 4; ++c) {
                    // Component c goes into bits 8c to 8c + 7, so blue is the lowest byte. Vertex
                    // 0 has the diffuse bytes 10, 20, 30, 40, packed as 0x281E140A, which lie in
                    // memory in that same order on a little-endian machine.
                    diffuse |= std::uint32_t{ColourByte(0, v, c)} << (8 * c);
                    specular |= std::uint32_t{ColourByte(1, v, c)} << (8 * c);
                }
                vertex.Diffuse = diffuse;
                vertex.Specular = specular;
                for (int c = 0; c < 3; ++c) {
                    vertex.Position[c] = Position(number, v, c);
                    vertex.Normal[c] = NormalRule(number, v, c);
                }
                for (int set = 0; set < p.Sets; ++set)
                    for (int c = 0; c < 2; ++c) vertex.TexCoords[set][c] = TexCoord(number, v, set, c);
                mesh.Vertices.push_back(vertex);
            }
            TestModelList list;
            list.Kind = p.Kind;
            // The list's vertices are named in reverse mesh order, while the weights further down
            // are added in list order. Expected positions, normals, colours and texture
            // coordinates hence go through MeshVertexOf, but bones and weights use the list vertex
            // directly.
            for (int i = 0; i < p.Vertices; ++i) list.Vertices.push_back(MeshVertexOf(p, i));
            list.Indices = p.Indices;
            list.OutlineIndices = p.Outline;
            list.CopyCount = p.Copies;
            // Rigid and CPU-skinned lists carry no weights here, so a kind 3 list keeps its
            // geometry as given and only the shapes move its vertices.
            if (p.Kind == 1 || p.Kind == 2) {
                // Both slots refer to the single bone matrix of the plan. What matters to the
                // tests is the number of slots, not the matrices behind them.
                list.BoneSlots.assign(Bones16, 0);
                frame.Bones = {0};
                for (int i = 0; i < p.Vertices; ++i) {
                    std::vector<TestModelWeight> pairs;
                    // Four pairs for kind 1 and eight for kind 2, matching the number of entries
                    // Bones returns for that kind.
                    for (int k = 0; k < 4 * p.Kind; ++k)
                        pairs.push_back({Bones(p.Kind, i)[static_cast<std::size_t>(k)], Weight(i, k)});
                    list.Weights.push_back(pairs);
                }
            }
            mesh.Lists.push_back(list);
            frame.Meshes.push_back(mesh);
            if (!p.Shape) continue;
            // Each of the frame's two shapes targets every shape mesh of the frame.
            frame.Shapes.resize(2);
            // Resizing to two shapes again for a further shape list of the same frame keeps the
            // targets already added, so each shape ends up with one target per shape mesh.
            for (int s = 0; s < 2; ++s) {
                TestModelShapeTarget target;
                // The target names its mesh by position within the frame, not within the base. The
                // mesh was pushed just above, so it is the last one: the second mesh of frame 1 is
                // number 1 there even if it belongs to list 2.
                target.Mesh = static_cast<int>(frame.Meshes.size()) - 1;
                for (int v = 0; v < p.Vertices; ++v) {
                    target.Vertices.push_back(v);
                    target.Offsets.push_back({ShapeOffset(s, 0), ShapeOffset(s, 1), ShapeOffset(s, 2)});
                }
                frame.Shapes[static_cast<std::size_t>(s)].Targets.push_back(target);
            }
        }
        const RESHANDLE handle = MakeTestModelBase(plan);
        EXPECT_GE(handle, 0);
        // The layer count is written straight into the finished base. Material l belongs to list l
        // because one material is added per list. This has to happen before the buffers are
        // created, since the count takes part in choosing the vertex format.
        for (std::size_t l = 0; l < lists.size(); ++l)
            Base(handle)->Materials[l].NormalMapLayerCount = lists[l].Bump;
        return handle;
    }

    // The cast is unchecked, so the handle has to be that of a model base. The record belongs to
    // the resource system; the tests look at it and change some fields, but do not free it.
    static MODELBASE_RECORD* Base(RESHANDLE handle) {
        return reinterpret_cast<MODELBASE_RECORD*>(GetResRecord(handle));
    }
    static MODEL_RECORD* Model(RESHANDLE handle) {
        return reinterpret_cast<MODEL_RECORD*>(GetResRecord(handle));
    }
    // The number is that of the list in the latest MakeBase call, and the same number indexes the
    // base's TriangleLists.
    const ListPlan& Plan(int list) const { return plans_[static_cast<std::size_t>(list)]; }

private:
    std::vector<ListPlan> plans_;
};

// The frame's normal, tangent or binormal (part 0, 1, 2) of mesh vertex v of list L's mesh, as the
// base holds it.
std::vector<float> NormalOf(const MODELBASE_RECORD* base, int list, int meshVertex, int part) {
    // The mesh vertex holds just an index into the normal table of its frame, so two steps are
    // needed: find the vertex by the mesh's stride, then take the table entry. Since the
    // expectation comes from the base, the tests check that the buffers carry its tangents and
    // binormals over, not how these were worked out.
    const MODELBASE_MESH& mesh = base->Meshes[list];
    const auto* vertex = reinterpret_cast<const MODELBASE_MESHVERTEX*>(
        static_cast<const std::uint8_t*>(mesh.Vertices) + meshVertex * mesh.VertexStride);
    const MODELBASE_NORMAL& normal =
        static_cast<const MODELBASE_NORMAL*>(mesh.Frame->Normals)[vertex->NormalIndex];
    // Part 0 is the normal and part 1 the tangent; any other value gives the binormal.
    const float* values = part == 0 ? normal.Normal : part == 1 ? normal.Tangent : normal.Binormal;
    return {values[0], values[1], values[2]};
}

// Reading the buffers' bytes.
float FloatAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    // A read beyond the end gives 0 instead of running out of the vector, so a buffer that came
    // back empty turns into failed comparisons with the non-zero expected values. The copy by
    // memcpy avoids reading a float from an address that may not be aligned for it.
    float value = 0.0f;
    if (at + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + at, 4);
    return value;
}
std::uint16_t IndexAt(const std::vector<std::uint8_t>& bytes, std::size_t index) {
    // The second argument counts indices, not bytes: index 3 is read from bytes 6 and 7. Beyond
    // the end the result is 0.
    std::uint16_t value = 0;
    if (2 * index + 2 <= bytes.size()) std::memcpy(&value, bytes.data() + 2 * index, 2);
    return value;
}
// Three (or four) floats at a byte offset.
std::vector<float> FloatsAt(const std::vector<std::uint8_t>& bytes, std::size_t at, int count) {
    std::vector<float> out;
    for (int c = 0; c < count; ++c) out.push_back(FloatAt(bytes, at + 4 * c));
    return out;
}
std::vector<int> BytesAt(const std::vector<std::uint8_t>& bytes, std::size_t at, int count) {
    std::vector<int> out;
    // A missing byte is reported as -1, a value no real byte can have, so it can never match an
    // expected one.
    for (int c = 0; c < count; ++c) out.push_back(at + c < bytes.size() ? bytes[at + c] : -1);
    return out;
}
std::vector<float> PositionOf(int list, int meshVertex) {
    return {Position(list, meshVertex, 0), Position(list, meshVertex, 1), Position(list, meshVertex, 2)};
}
std::vector<float> Uv11(int list, int meshVertex, int set) {
    // Both back ends store a set as four floats, and the last two are filled with 1.
    return {TexCoord(list, meshVertex, set, 0), TexCoord(list, meshVertex, set, 1), 1.0f, 1.0f};
}
std::vector<int> Colour(int specular, int meshVertex, bool rgba) {
    std::vector<int> bgra;
    for (int c = 0; c < 4; ++c) bgra.push_back(ColourByte(specular, meshVertex, c));
    // Exchanging the first and third byte turns the stored order into red, green, blue, alpha:
    // vertex 2's diffuse 12, 22, 32, 42 becomes 32, 22, 12, 42. The Direct3D 11 tests ask for this
    // order, the Direct3D 9 test for the stored one.
    if (rgba) std::swap(bgra[0], bgra[2]);
    return bgra;
}
// The stored blend index bytes: three palette rows per bone, wrapping at 256.
std::vector<int> BlendBytes(const std::vector<int>& bones, int offset) {
    std::vector<int> out;
    // The offset is added before the multiplication, so it counts bones and not rows. Bone 1 with
    // offset 2 gives 9; bone 86 gives 258, stored as 2, and with offset 4 it gives 270, stored as
    // 14.
    for (int bone : bones) out.push_back((3 * (bone + offset)) % 256);
    return out;
}
std::vector<float> Weights(int vertex, int first, int count) {
    std::vector<float> out;
    // The first argument lets the second group of an eight-bone vertex be checked alone: vertex 1
    // from weight 4 on gives 1.3125, 1.375, 1.4375, 1.5.
    for (int k = first; k < first + count; ++k) out.push_back(Weight(vertex, k));
    return out;
}

// Nothing of the buffers is left: no record, no placement, not built.
void ExpectNoBuffers(const MODELBASE_RECORD* base) {
    // The base tracks its buffers in several places: the built flag, the total, a chain with a
    // count per vertex format, and a pointer in each triangle list. All of them must be reset
    // together, as a leftover pointer would lead a later draw or release to a record that is gone.
    EXPECT_EQ(base->VbBuilt, 0);
    EXPECT_EQ(base->VbRecordCount, 0);
    for (int f = 0; f < ModelVertexFormatCount; ++f) {
        EXPECT_EQ(base->VbFirst[f], nullptr) << f;
        EXPECT_EQ(base->VbLast[f], nullptr) << f;
        EXPECT_EQ(base->VbCount[f], 0) << f;
    }
    for (int i = 0; i < base->TriangleListCount; ++i) EXPECT_EQ(base->TriangleLists[i].Buffer, nullptr) << i;
}

// Every plan of the model fixture: each list that gets a buffer is placed, and its vertices hold
// the positions of their mesh vertices (copy 0).
template <class Read> void ExpectFixturePlansPlaced(int apiKind, Read read) {
    // The API kind is 1 for Direct3D 9 and 2 for Direct3D 11, which also covers the GL executor.
    // The read callback fetches a record's vertex bytes in the way of the calling fixture, so the
    // checks themselves are shared.
    const TestModelPlan plans[] = {UnitCubePlan(), TwoBoneStripPlan(), ToonOutlinePlan(), ShapeMeshPlan(),
                                   MultiCopyPlan()};
    for (const TestModelPlan& plan : plans) {
        const RESHANDLE handle = MakeTestModelBase(plan);
        MakeTestModel(handle);
        // The model is made before this call, so the build also meets bases that already have a
        // model with shape data. A failed assertion here leaves just this helper, not the calling
        // test.
        ASSERT_EQ(CreateModelBaseVertexBuffers(handle, 1, 0), 0);
        const MODELBASE_RECORD* base = Geometry::Base(handle);
        for (int l = 0; l < base->TriangleListCount; ++l) {
            const MODELBASE_TRIANGLELIST& list = base->TriangleLists[l];
            // Direct3D 9 keeps no buffer for CPU-skinned lists; multi-copy leaves their vertices out.
            ASSERT_EQ(list.Buffer != nullptr, list.SkinningKind < 3 || apiKind == 2) << l;
            // Lists without a buffer have nothing to read, and in a multi-copy base the vertices
            // of a CPU-skinned list are not stored even though the list is placed.
            if (list.Buffer == nullptr || (list.SkinningKind == 3 && base->MultiCopy)) continue;
            const std::vector<std::uint8_t> bytes = read(list.Buffer);
            const MODELBASE_MESH& mesh = *list.Mesh;
            // The expected position is found the long way, from list vertex to mesh vertex to the
            // frame's position table, each with its own stride. The stored one lies at StartVertex
            // + i, because several lists can share one record.
            for (int i = 0; i < list.VertexCount; ++i) {
                const auto* vertex = reinterpret_cast<const MODELBASE_MESHVERTEX*>(
                    static_cast<const std::uint8_t*>(mesh.Vertices) +
                    list.VertexIndices[i] * mesh.VertexStride);
                const auto* position =
                    reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(mesh.Frame->Positions) +
                                                   vertex->PositionIndex * mesh.Frame->PositionStride);
                EXPECT_EQ(
                    FloatsAt(bytes, static_cast<std::size_t>(list.StartVertex + i) * list.Buffer->Stride, 3),
                    std::vector<float>(position, position + 3))
                    << l << "/" << i;
            }
        }
        // Both are removed before the next plan, the models ahead of the base they were made from,
        // so every plan starts without leftovers.
        DeleteAllModelHandles();
        DeleteResHandle(handle);
    }
}

int CountOf(const std::vector<std::string>& lines, const std::string& start) {
    // rfind with position 0 matches at the very start of the line only. Callers include the
    // opening bracket or a trailing comma in the text, so that a longer method name or number is
    // not counted as well.
    return static_cast<int>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; }));
}

// ---- Direct3D 11 ----

class ModelBuffersOnDirect3D11 : public D3D11Test::PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        // A skip or fatal failure in the parent's SetUp ends only that function, so it has to be
        // asked for here; otherwise the model system would be started without a working device.
        if (IsSkipped() || HasFatalFailure()) return;
        // As the graphics core leaves it once the device is up (also after suites that started the
        // library in software).
        GraphSys.HardwareReady = 1;
        ASSERT_EQ(StartModelSystem(), 0);
    }
    void TearDown() override {
        // The model system goes first, while the device its buffers belong to still exists. gtest
        // also runs TearDown after a SetUp that was skipped or failed, so this call is reached
        // without a started model system too.
        ShutdownModelSystem();
        PipelineTest::TearDown();
    }
    std::vector<std::uint8_t> Vertices(const MODEL_VB_RECORD* record) {
        // Reads the whole record, which may hold several lists. A list's own vertices begin at
        // StartVertex times the stride.
        return ReadBuffer(record->PlatformPart.D3D11.VertexBuffer, record->VertexCount * record->Stride);
    }
    std::vector<std::uint8_t> Indices(const MODEL_VB_RECORD* record) {
        // Indices are 16 bits wide, hence two bytes for each.
        return ReadBuffer(record->PlatformPart.D3D11.IndexBuffer, record->IndexCount * 2);
    }
    Geometry geometry_;
};

TEST_F(ModelBuffersOnDirect3D11, VerticesFollowTheModelInputLayouts) {
    // Eight bones with bump and one texture set; rigid without sets; four bones.
    const RESHANDLE handle = geometry_.MakeBase(
        {{.Kind = 2, .Sets = 1, .Bump = 1}, {.Kind = 0, .Sets = 0}, {.Kind = 1, .Sets = 2}});
    // Taken after the base is made, so that the differences measured later come from the buffers
    // alone. Three records with a vertex and an index buffer each account for the six new objects.
    const int buffers = D3DTesting::LiveCount(Win32::D3D::ObjectType::Buffer11);
    const int blocks = MemGetCount();
    ASSERT_EQ(CreateModelBaseVertexBuffers(handle, 1, 0), 0);
    EXPECT_EQ(D3DTesting::LiveCount(Win32::D3D::ObjectType::Buffer11), buffers + 6);
    const MODELBASE_RECORD* base = Geometry::Base(handle);
    EXPECT_EQ(base->VbBuilt, 1);
    EXPECT_EQ(base->VbRecordCount, 3);

    // The layout begins with position at 0, normal at 12, the two colours at 24 and 28 and two
    // sets at 32 and 48, 64 bytes in all. Bump adds tangent and binormal (24 bytes), and each
    // group of four bones adds 4 index bytes and 16 bytes of weights. That makes 64 + 24 + 40 =
    // 128 for list 0 and 64 + 20 = 84 for list 2.
    struct Case {
        int List, Stride, Tangent, Blend; // Blend: blend indices 0-3; -1 none
    } cases[] = {{0, 128, 64, 88}, {1, 64, -1, -1}, {2, 84, -1, 64}};
    for (const Case& c : cases) {
        const MODELBASE_TRIANGLELIST& list = base->TriangleLists[c.List];
        const ListPlan& plan = geometry_.Plan(c.List);
        ASSERT_NE(list.Buffer, nullptr);
        EXPECT_EQ(list.Buffer->Stride, c.Stride) << c.List;
        // The stride function is asked separately, so that it and the stride kept in the record
        // cannot drift apart.
        EXPECT_EQ(GetModelVertexStrideD3D11(plan.Bump, plan.Kind), c.Stride) << c.List;
        const std::vector<std::uint8_t> bytes = Vertices(list.Buffer);
        for (int i = 0; i < plan.Vertices; ++i) {
            const std::size_t at = static_cast<std::size_t>(list.StartVertex + i) * c.Stride;
            const int v = MeshVertexOf(plan, i);
            const std::string where = std::to_string(c.List) + "/" + std::to_string(i);
            EXPECT_EQ(FloatsAt(bytes, at, 3), PositionOf(c.List, v)) << where;
            EXPECT_EQ(FloatsAt(bytes, at + 12, 3), NormalOf(base, c.List, v, 0)) << where;
            EXPECT_EQ(BytesAt(bytes, at + 24, 4), Colour(0, v, true)) << where;
            EXPECT_EQ(BytesAt(bytes, at + 28, 4), Colour(1, v, true)) << where;
            // Set 0, and set 1 repeating set 0 for a single set; (0, 0) without sets.
            const std::vector<float> none = {0.0f, 0.0f, 1.0f, 1.0f};
            EXPECT_EQ(FloatsAt(bytes, at + 32, 4), plan.Sets > 0 ? Uv11(c.List, v, 0) : none) << where;
            EXPECT_EQ(FloatsAt(bytes, at + 48, 4), plan.Sets > 1   ? Uv11(c.List, v, 1)
                                                   : plan.Sets > 0 ? Uv11(c.List, v, 0)
                                                                   : none)
                << where;
            // The binormal follows the tangent directly, 12 bytes on.
            if (c.Tangent >= 0) {
                EXPECT_EQ(FloatsAt(bytes, at + c.Tangent, 3), NormalOf(base, c.List, v, 1)) << where;
                EXPECT_EQ(FloatsAt(bytes, at + c.Tangent + 12, 3), NormalOf(base, c.List, v, 2)) << where;
            }
            // Bones go by list vertex i, not by mesh vertex v, because the weights belong to the
            // list.
            if (c.Blend >= 0) {
                const std::vector<int> bones = Bones(plan.Kind, i);
                EXPECT_EQ(BytesAt(bytes, at + c.Blend, 4), BlendBytes({bones.begin(), bones.begin() + 4}, 0))
                    << where;
                EXPECT_EQ(FloatsAt(bytes, at + c.Blend + 4, 4), Weights(i, 0, 4)) << where;
            }
            // The second group follows the first: 88 + 4 + 16 = 108 for the indices and 112 for
            // the weights. The offsets are fixed because the one eight-bone list in this test also
            // has bump.
            if (plan.Kind == 2) {
                EXPECT_EQ(BytesAt(bytes, at + 108, 4), BlendBytes({4, 5, 6, 7 + i}, 0)) << where;
                EXPECT_EQ(FloatsAt(bytes, at + 112, 4), Weights(i, 4, 4)) << where;
            }
        }
        const std::vector<std::uint8_t> indices = Indices(list.Buffer);
        for (std::size_t j = 0; j < plan.Indices.size(); ++j)
            EXPECT_EQ(IndexAt(indices, list.StartIndex + j), plan.Indices[j]) << c.List;
    }
    // Bone 86 is stored as 3 x 86 = 258, wrapped to 2.
    EXPECT_EQ(BytesAt(Vertices(base->TriangleLists[0].Buffer), 88, 1), std::vector<int>{2});

    // Built: a second set-up changes nothing.
    ClearTrace();
    EXPECT_EQ(CreateModelBaseVertexBuffers(handle, 1, 0), 0);
    EXPECT_EQ(Trace(), std::vector<std::string>{});

    // Released twice: the second release finds nothing; every buffer and CPU copy is gone.
    EXPECT_EQ(ReleaseAllModelVertexBuffers(), 0);
    // The release takes the buffers but leaves the base itself, so its record can still be read
    // here.
    ExpectNoBuffers(base);
    EXPECT_EQ(D3DTesting::LiveCount(Win32::D3D::ObjectType::Buffer11), buffers);
    EXPECT_EQ(PlatformReleaseModelBaseVertexBuffers(handle), 0);
    // The count of memory blocks is back at its value from before the build, so the records and
    // CPU copies were freed along with the device objects.
    EXPECT_EQ(MemGetCount(), blocks);
}

TEST_F(ModelBuffersOnDirect3D11, MultiCopyStoresEveryCopyWithItsOwnBonesAndIndices) {
    const RESHANDLE handle = geometry_.MakeBase(
        {{.Kind = 1, .Sets = 1, .Outline = {2, 1, 0}, .Copies = 3}, {.Kind = 0, .Sets = 0, .Copies = 3}}, 1);
    ASSERT_EQ(CreateModelBaseVertexBuffers(handle, 1, 0), 0);
    const MODELBASE_RECORD* base = Geometry::Base(handle);
    // Both lists are stored in the four-bone format, one record, copies side by side.
    const MODELBASE_TRIANGLELIST& skinned = base->TriangleLists[0];
    const MODELBASE_TRIANGLELIST& rigid = base->TriangleLists[1];
    ASSERT_NE(skinned.Buffer, nullptr);
    ASSERT_EQ(rigid.Buffer, skinned.Buffer);
    EXPECT_EQ(skinned.Buffer->Stride, 84);
    // Two lists of three vertices in three copies give 2 x 3 x 3 = 18. The indices are 9 for the
    // skinned list's surface, 9 for its outline and 9 for the rigid list, which has no outline.
    EXPECT_EQ(skinned.Buffer->VertexCount, 18);
    EXPECT_EQ(skinned.Buffer->IndexCount, 18 + 9);
    // The surface indices of all three copies come first, then the outline indices of all copies,
    // so the outline begins 3 x 3 = 9 further on.
    EXPECT_EQ(skinned.OutlineStartIndex, skinned.StartIndex + 9);
    const std::vector<std::uint8_t> bytes = Vertices(skinned.Buffer);
    for (int copy = 0; copy < 3; ++copy)
        for (int i = 0; i < 3; ++i) {
            // Copies follow one another as whole blocks: vertex i of copy 2 lies at StartVertex +
            // 6 + i.
            const std::size_t at = static_cast<std::size_t>(skinned.StartVertex + 3 * copy + i) * 84;
            EXPECT_EQ(FloatsAt(bytes, at, 3), PositionOf(0, MeshVertexOf(geometry_.Plan(0), i)))
                << copy << "/" << i;
            const std::vector<int> bones = Bones(1, i);
            // Copy k uses the bones k x 2 further on.
            EXPECT_EQ(BytesAt(bytes, at + 64, 4), BlendBytes(bones, Bones16 * copy)) << copy << "/" << i;
            EXPECT_EQ(FloatsAt(bytes, at + 68, 4), Weights(i, 0, 4));
            const std::size_t rigidAt = static_cast<std::size_t>(rigid.StartVertex + 3 * copy + i) * 84;
            EXPECT_EQ(FloatsAt(bytes, rigidAt, 3), PositionOf(1, MeshVertexOf(geometry_.Plan(1), i)));
            // A rigid list has no bones of its own, so in this format it is bound fully to one
            // matrix per copy: the first index is three rows times the copy number, 6 for copy 2,
            // with weight 1, and the other three entries are zero.
            EXPECT_EQ(BytesAt(bytes, rigidAt + 64, 4), (std::vector<int>{3 * copy, 0, 0, 0}));
            EXPECT_EQ(FloatsAt(bytes, rigidAt + 68, 4), (std::vector<float>{1.0f, 0.0f, 0.0f, 0.0f}));
        }
    const std::vector<std::uint8_t> indices = Indices(skinned.Buffer);
    for (int copy = 0; copy < 3; ++copy)
        for (int j = 0; j < 3; ++j) {
            // Each copy's indices are moved on by the vertices of the copies before it: copy 2, j
            // = 1 gives 7. The outline, given as 2, 1, 0, is moved likewise, so its first index in
            // copy 1 is 5.
            EXPECT_EQ(IndexAt(indices, skinned.StartIndex + 3 * copy + j), j + 3 * copy);
            EXPECT_EQ(IndexAt(indices, skinned.OutlineStartIndex + 3 * copy + j), 2 - j + 3 * copy);
        }
}

TEST_F(ModelBuffersOnDirect3D11, EveryTestModelIsStored) {
    ExpectFixturePlansPlaced(2, [this](const MODEL_VB_RECORD* record) { return Vertices(record); });
}

// The same buffers on the GL executor, read back from GL.
class ModelBuffersOnGl : public ModelBuffersOnDirect3D11 {
protected:
    // The constructor runs before SetUp, so the choice is in place when the parent fixture starts.
    // Deriving from that fixture shares its helpers but does not repeat its tests; only tests
    // written for this class run on GL.
    ModelBuffersOnGl() { executor_ = Win32::D3D::ExecutorKind::Gl; }
};

TEST_F(ModelBuffersOnGl, EveryTestModelIsStored) {
    ExpectFixturePlansPlaced(2, [this](const MODEL_VB_RECORD* record) { return Vertices(record); });
}

TEST_F(ModelBuffersOnDirect3D11, AScreenModeRebuildBuildsTheBuffersAgain) {
    const RESHANDLE base = geometry_.MakeBase({{.Kind = 0, .Shape = true}, {.Kind = 2}});
    const RESHANDLE model = MakeTestModel(base);
    ASSERT_EQ(CreateModelBaseVertexBuffers(base, 1, 0), 0);
    ASSERT_EQ(RefreshModelShapeVertexBuffers(model), 0);
    const MODELBASE_RECORD* b = Geometry::Base(base);
    std::vector<std::vector<std::uint8_t>> before;
    // The bytes are copied out now, because the rebuild replaces the buffers they are read from.
    for (int l = 0; l < 2; ++l) before.push_back(Vertices(b->TriangleLists[l].Buffer));

    ASSERT_EQ(Graphics_D3D11_RebuildDevice(1, 800, 600, 32, 60), 0);
    ASSERT_EQ(b->VbBuilt, 1);
    // The buffer pointers are fetched from the lists again rather than kept from before, as the
    // rebuild may have made new records.
    for (int l = 0; l < 2; ++l) EXPECT_EQ(Vertices(b->TriangleLists[l].Buffer), before[l]) << l;
    // The shape buffer is made again and written at the next draw.
    const MODEL_RECORD* m = Geometry::Model(model);
    EXPECT_NE(static_cast<MODEL_TRIANGLELIST_D3D11*>(m->TriangleLists[0].Platform)->ShapeVertexBuffer,
              nullptr);
    // The refresh before the rebuild already dealt with the pending shape change, so the flag seen
    // here was raised by the rebuild. Without it the new shape buffer would be drawn before its
    // vertices were written.
    EXPECT_EQ(m->ShapesChanged, 1);
}

TEST_F(ModelBuffersOnDirect3D11, AFailedThirdVertexBufferLeavesNothingAndALaterBuildWorks) {
    const RESHANDLE handle = geometry_.MakeBase({{.Kind = 0}, {.Kind = 1}, {.Kind = 2}});
    const int buffers = D3DTesting::LiveCount(Win32::D3D::ObjectType::Buffer11);
    const int blocks = MemGetCount();
    // Vertex and index buffer of the first two records, then the third record's vertex buffer.
    D3DTesting::FailMethod("ID3D11Device::CreateBuffer", Win32::E_FAIL, 5);
    // Two records are complete when the fault strikes, so the build must also give back their four
    // buffers and not only what belongs to the third.
    EXPECT_EQ(CreateModelBaseVertexBuffers(handle, 1, 0), -1);
    ExpectNoBuffers(Geometry::Base(handle));
    EXPECT_EQ(D3DTesting::LiveCount(Win32::D3D::ObjectType::Buffer11), buffers);
    EXPECT_EQ(MemGetCount(), blocks);
    D3DTesting::ClearFaults();
    // The base has no buffers at this point, so rebuilding all models amounts to a first build for
    // it; that works only if the failure left no half-finished state behind.
    EXPECT_EQ(RebuildAllModelVertexBuffers(0), 0);
    EXPECT_EQ(Geometry::Base(handle)->VbRecordCount, 3);
}

// The expected position of a shape mesh vertex under the rates of the frame's two shapes.
std::vector<float> Shaped(int list, int meshVertex, float rate0, float rate1) {
    std::vector<float> out;
    for (int c = 0; c < 3; ++c) {
        // List 0, vertex 2 with rates 0.5 and 0 moves from (20.25, 21.25, 22.25) by (0.5, 1, 2) to
        // (20.75, 22.25, 24.25). The rates passed in are the effective ones, after modes and
        // animation have been applied.
        float value = Position(list, meshVertex, c);
        if (rate0 != 0.0f) value += rate0 * ShapeOffset(0, c);
        if (rate1 != 0.0f) value += rate1 * ShapeOffset(1, c);
        out.push_back(value);
    }
    return out;
}

// Frame 0: a rigid shape list; frame 1: a four-bone and a CPU-skinned shape list.
std::vector<ListPlan> ShapeLists() {
    // Lists 1 and 2 share a frame, so one changed frame flag touches both a list with a shape
    // buffer and one whose shaped positions stay in memory. Both back ends' refresh tests use
    // these lists.
    return {{.Kind = 0, .Shape = true},
            {.Kind = 1, .Frame = 1, .Shape = true},
            {.Kind = 3, .Frame = 1, .Shape = true}};
}

TEST_F(ModelBuffersOnDirect3D11, ShapeRefreshRewritesOnlyTheListsOfChangedFrames) {
    const RESHANDLE base = geometry_.MakeBase(ShapeLists());
    const RESHANDLE model = MakeTestModel(base);
    MODEL_RECORD* m = Geometry::Model(model);
    // The rates are written directly to the model, a different shape in each frame, so that a
    // mix-up of frames or shapes yields a wrong position. List 0 is expected at 0.5 of shape 0,
    // lists 1 and 2 at twice shape 1.
    m->Frames[0].Shapes[0].Rate = 0.5f;
    m->Frames[1].Shapes[1].Rate = 2.0f;
    ASSERT_EQ(CreateModelBaseVertexBuffers(base, 1, 0), 0);
    // Building leaves the shapes marked as changed: the shape buffers exist, but their positions
    // are written by the refresh.
    EXPECT_EQ(m->ShapesChanged, 1);
    const MODELBASE_RECORD* b = Geometry::Base(base);
    const auto part = [&](int list) {
        return static_cast<MODEL_TRIANGLELIST_D3D11*>(m->TriangleLists[list].Platform);
    };
    ASSERT_NE(part(0)->ShapeVertexBuffer, nullptr);
    ASSERT_NE(part(1)->ShapeVertexBuffer, nullptr);
    // A CPU-skinned list gets positions in memory in place of a shape buffer, which is also why
    // the refresh below makes two uploads for three lists.
    EXPECT_EQ(part(2)->ShapeVertexBuffer, nullptr);
    ASSERT_NE(part(2)->CpuPositions, nullptr);

    ClearTrace();
    ASSERT_EQ(RefreshModelShapeVertexBuffers(model), 0);
    EXPECT_EQ(CountOf(Trace(), "UpdateSubresource("), 2);
    for (int l = 0; l < 2; ++l) {
        const MODELBASE_TRIANGLELIST& list = b->TriangleLists[l];
        const int stride = list.Buffer->Stride;
        // A shape buffer holds the vertices of its one list from offset 0, whereas the same list
        // starts at StartVertex in the shared buffer. The two offsets below differ for that
        // reason.
        const std::vector<std::uint8_t> shaped = ReadBuffer(part(l)->ShapeVertexBuffer, 3 * stride);
        const std::vector<std::uint8_t> shared = Vertices(list.Buffer);
        for (int i = 0; i < 3; ++i) {
            const int v = MeshVertexOf(geometry_.Plan(l), i);
            EXPECT_EQ(FloatsAt(shaped, i * stride, 3),
                      l == 0 ? Shaped(l, v, 0.5f, 0.0f) : Shaped(l, v, 0.0f, 2.0f))
                << l << "/" << i;
            // Everything but the position is the shared buffer's vertex.
            const auto from = shared.begin() + (list.StartVertex + i) * stride;
            EXPECT_TRUE(std::equal(from + 12, from + stride, shaped.begin() + i * stride + 12))
                << l << "/" << i;
        }
    }
    // The positions are packed as three floats per vertex, in list order, with no other fields
    // between them.
    const auto* positions = static_cast<const float*>(part(2)->CpuPositions);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(std::vector<float>(positions + 3 * i, positions + 3 * i + 3),
                  Shaped(2, MeshVertexOf(geometry_.Plan(2), i), 0.0f, 2.0f));

    // Nothing changed: nothing is written; frame 1 changed: only its list is uploaded.
    ClearTrace();
    EXPECT_EQ(RefreshModelShapeVertexBuffers(model), 0);
    EXPECT_EQ(Trace(), std::vector<std::string>{});
    // Both flags are raised as a pair: this one for the model as a whole, the frame's to pick out
    // the lists to write. Frame 1 holds lists 1 and 2, but just list 1 has a buffer to upload to.
    m->ShapesChanged = 1;
    m->Frames[1].ShapesChanged = 1;
    EXPECT_EQ(RefreshModelShapeVertexBuffers(model), 0);
    EXPECT_EQ(CountOf(Trace(), "UpdateSubresource("), 1);
    // The count alone would not tell which buffer was written, so the call is also matched against
    // the identifier of list 1's shape buffer.
    EXPECT_TRUE(CountOf(Trace(), "UpdateSubresource(" + Id(part(1)->ShapeVertexBuffer)) == 1)
        << Trace().front();

    // A model's buffers go with its base's; a second release finds nothing.
    EXPECT_EQ(PlatformReleaseModelBaseVertexBuffers(base), 0);
    // Only the contents are released: the platform parts are still read here, and their pointers
    // must be null so that the second release has nothing to free twice.
    EXPECT_EQ(part(0)->ShapeVertexBuffer, nullptr);
    EXPECT_EQ(part(2)->CpuPositions, nullptr);
    EXPECT_EQ(PlatformReleaseModelVertexBuffers(model), 0);
}

TEST_F(ModelBuffersOnDirect3D11, ShapeRatesAddTheActiveAnimationSlots) {
    // A CPU-skinned list is used because its shaped positions can be read straight from memory,
    // without a device buffer.
    const RESHANDLE base = geometry_.MakeBase({{.Kind = 3, .Shape = true}});
    const RESHANDLE model = MakeTestModel(base);
    ASSERT_EQ(CreateModelBaseVertexBuffers(base, 1, 0), 0);
    MODEL_RECORD* m = Geometry::Model(model);
    // The first index is the animation slot, the second the shape. Shape 1's entries stay 0, and
    // it is kept in rate mode 1 below, so the slots influence shape 0 alone.
    float frameData[2][2] = {}; // per slot, the rate of each shape
    // In mode 0 the effective rate is the own rate plus rate times blend of each active slot: 0.25
    // + 0.5 x 1 + 1 x 0.5 = 1.25, or 0.75 with slot 1 inactive. Mode 1 ignores the slots, and mode
    // 2 yields nothing even with an own rate of 1. Tiny and negative results count as 0.
    struct Case {
        const char* Name;
        int Mode0;
        float Own0, Own1;
        bool Active0, Active1;
        float Expected0, Expected1;
    } cases[] = {
        {"own rate and two active slots", 0, 0.25f, 0.0f, true, true, 1.25f, 0.0f},
        {"an inactive slot adds nothing", 0, 0.25f, 0.0f, true, false, 0.75f, 0.0f},
        {"rate mode 1 takes the own rate only", 1, 0.25f, 0.0f, true, true, 0.25f, 0.0f},
        {"a rate below the threshold", 1, 0.5e-7f, 0.0f, false, false, 0.0f, 0.0f},
        {"a negative rate", 1, -0.3f, 0.0f, false, false, 0.0f, 0.0f},
        {"another rate mode", 2, 1.0f, 0.0f, true, true, 0.0f, 0.0f},
        {"two shapes add up", 1, 1.0f, 0.5f, false, false, 1.0f, 0.5f},
    };
    for (const Case& c : cases) {
        MODEL_SHAPE* shapes = m->Frames[0].Shapes;
        shapes[0].RateMode = c.Mode0;
        shapes[0].Rate = c.Own0;
        shapes[1].RateMode = 1;
        shapes[1].Rate = c.Own1;
        frameData[0][0] = 0.5f; // slot 0: rate 0.5 with blend 1
        frameData[1][0] = 1.0f; // slot 1: rate 1 with blend 0.5
        m->FrameAnimation[0] = {static_cast<std::uint8_t>(c.Active0), 1.0f, frameData[0]};
        m->FrameAnimation[1] = {static_cast<std::uint8_t>(c.Active1), 0.5f, frameData[1]};
        // A refresh without these flags writes nothing, and the previous case's refresh has used
        // them up, so they are raised again for each case.
        m->ShapesChanged = 1;
        m->Frames[0].ShapesChanged = 1;
        ASSERT_EQ(RefreshModelShapeVertexBuffers(model), 0) << c.Name;
        const auto* positions = static_cast<const float*>(
            static_cast<MODEL_TRIANGLELIST_D3D11*>(m->TriangleLists[0].Platform)->CpuPositions);
        for (int i = 0; i < 3; ++i) {
            const std::vector<float> expected =
                Shaped(0, MeshVertexOf(geometry_.Plan(0), i), c.Expected0, c.Expected1);
            for (int k = 0; k < 3; ++k)
                EXPECT_FLOAT_EQ(positions[3 * i + k], expected[k]) << c.Name << " " << i;
        }
    }
    // The slots point into the local frameData array, so they are emptied before it goes out of
    // scope; the model itself lives on until TearDown.
    m->FrameAnimation[0] = {};
    m->FrameAnimation[1] = {};
}

// ---- Direct3D 9 ----

class ModelBuffersOnDirect3D9 : public D3D9Test::StartedDeviceTest {
protected:
    void SetUp() override {
        StartedDeviceTest::SetUp();
        GraphSys.HardwareReady = 1;
        ASSERT_EQ(StartModelSystem(), 0);
    }
    void TearDown() override {
        // As on Direct3D 11, the model system is shut down while the device is still there to
        // release its buffers.
        ShutdownModelSystem();
        StartedDeviceTest::TearDown();
    }
    template <class Buffer> static std::vector<std::uint8_t> Read(Buffer* buffer, int bytes) {
        std::vector<std::uint8_t> out;
        void* data = nullptr;
        // Offset and size 0 lock the entire buffer. A null buffer or a failed lock gives an empty
        // vector, which the reading helpers then report as zeros or -1. The byte count must not
        // exceed the size of the buffer.
        if (buffer == nullptr || buffer->Lock(0, 0, &data, Win32::D3DLOCK_READONLY) != Win32::D3D_OK)
            return out;
        const auto* begin = static_cast<const std::uint8_t*>(data);
        out.assign(begin, begin + bytes);
        buffer->Unlock();
        return out;
    }
    static std::vector<std::uint8_t> Vertices(const MODEL_VB_RECORD* record) {
        return Read(record->PlatformPart.D3D9.VertexBuffer, record->VertexCount * record->Stride);
    }
    static int LiveBuffers() {
        // Vertex and index buffers are counted together, so one complete record adds two.
        return D3DTesting::LiveCount(Win32::D3D::ObjectType::VertexBuffer9) +
               D3DTesting::LiveCount(Win32::D3D::ObjectType::IndexBuffer9);
    }
    Geometry geometry_;
};

TEST_F(ModelBuffersOnDirect3D9, VerticesFollowTheDirect3D9Table) {
    const RESHANDLE handle = geometry_.MakeBase({{.Kind = 0, .Sets = 2, .Indices = {2, 0, 1}},
                                                 {.Kind = 2, .Sets = 1, .Bump = 1},
                                                 {.Kind = 1, .Sets = 0},
                                                 {.Kind = 3}});
    // Tracing starts after the base is made, so the calls looked at below come from the buffer
    // build.
    StartTrace();
    ASSERT_EQ(CreateModelBaseVertexBuffers(handle, 1, 0), 0);
    const MODELBASE_RECORD* base = Geometry::Base(handle);
    // The rigid format without bump, two sets: position, normal, diffuse, specular, two
    // four-component sets, also as an FVF code; the others are drawn through declarations.
    const MODELBASE_TRIANGLELIST& rigid = base->TriangleLists[0];
    ASSERT_NE(rigid.Buffer, nullptr);
    EXPECT_EQ(rigid.Buffer->Stride, 64);
    // The bits are position, normal, diffuse, specular and two texture sets, and the two shifted
    // values give sets 0 and 1 four components each. Together they are 0xa02d2, the code in the
    // traced call, whose size is 3 vertices x 64 = 192 bytes.
    EXPECT_EQ(rigid.Buffer->PlatformPart.D3D9.Fvf,
              0x2u | 0x10u | 0x40u | 0x80u | 0x200u | (2u << 16) | (2u << 18));
    EXPECT_TRUE(Traced("CreateVertexBuffer(192, 0x8, 0xa02d2, 0)")) << Calls().front();
    EXPECT_EQ(base->TriangleLists[3].Buffer, nullptr); // CPU-skinned: no buffer on Direct3D 9

    // Unlike on Direct3D 11, the blend data comes right after the position, all indices before all
    // weights, and the tangents stand before the normal. For list 1: 12 + 8 + 32 = 52 for the
    // tangent, 52 + 24 = 76 for the normal, 76 + 20 = 96 for the sets and 96 + 32 = 128 in all.
    struct Case {
        int List, Stride, Blend, Tangent, Normal, Tex; // -1: no such field
    } cases[] = {{0, 64, -1, -1, 12, 32}, {1, 128, 12, 52, 76, 96}, {2, 52, 12, -1, 32, 52}};
    for (const Case& c : cases) {
        const MODELBASE_TRIANGLELIST& list = base->TriangleLists[c.List];
        const ListPlan& plan = geometry_.Plan(c.List);
        ASSERT_NE(list.Buffer, nullptr) << c.List;
        EXPECT_EQ(list.Buffer->Stride, c.Stride);
        if (c.List > 0) {
            EXPECT_EQ(list.Buffer->PlatformPart.D3D9.Fvf, 0u);
        }
        const std::vector<std::uint8_t> bytes = Vertices(list.Buffer);
        for (int i = 0; i < plan.Vertices; ++i) {
            const std::size_t at = static_cast<std::size_t>(list.StartVertex + i) * c.Stride;
            const int v = MeshVertexOf(plan, i);
            const std::string where = std::to_string(c.List) + "/" + std::to_string(i);
            EXPECT_EQ(FloatsAt(bytes, at, 3), PositionOf(c.List, v)) << where;
            if (c.Blend >= 0) {
                const std::vector<int> bones = Bones(plan.Kind, i);
                // Kind 1 has 4 index bytes and 4 weights, kind 2 has 8 of each, so 4 x Kind is the
                // count of both and also the distance in bytes from the indices to the weights.
                EXPECT_EQ(BytesAt(bytes, at + c.Blend, 4 * plan.Kind), BlendBytes(bones, 0)) << where;
                EXPECT_EQ(FloatsAt(bytes, at + c.Blend + 4 * plan.Kind, 4 * plan.Kind),
                          Weights(i, 0, 4 * plan.Kind))
                    << where;
            }
            if (c.Tangent >= 0) {
                EXPECT_EQ(FloatsAt(bytes, at + c.Tangent, 3), NormalOf(base, c.List, v, 1)) << where;
                EXPECT_EQ(FloatsAt(bytes, at + c.Tangent + 12, 3), NormalOf(base, c.List, v, 2)) << where;
            }
            EXPECT_EQ(FloatsAt(bytes, at + c.Normal, 3), NormalOf(base, c.List, v, 0)) << where;
            // Colours as stored (blue, green, red, alpha).
            EXPECT_EQ(BytesAt(bytes, at + c.Normal + 12, 4), Colour(0, v, false)) << where;
            EXPECT_EQ(BytesAt(bytes, at + c.Normal + 16, 4), Colour(1, v, false)) << where;
            EXPECT_EQ(c.Tex, c.Normal + 20);
            // A single set is stored twice and so fills two slots, while a mesh without sets gets
            // no slot at all: list 2 ends at its texture offset, 52. Direct3D 11 differs here, as
            // its layout keeps both slots in every case.
            const int slot = plan.Sets == 1 ? 2 : plan.Sets;
            for (int set = 0; set < slot; ++set)
                EXPECT_EQ(FloatsAt(bytes, at + c.Tex + 16 * set, 4),
                          Uv11(c.List, v, plan.Sets == 1 ? 0 : set))
                    << where;
            EXPECT_EQ(c.Stride, c.Tex + 16 * slot);
        }
    }
    // Six bytes cover the three indices of the triangle. They are given as 2, 0, 1, so indices
    // written in plain counting order would fail.
    const std::vector<std::uint8_t> indices = Read(rigid.Buffer->PlatformPart.D3D9.IndexBuffer, 6);
    EXPECT_EQ(IndexAt(indices, rigid.StartIndex), 2);
    EXPECT_EQ(IndexAt(indices, rigid.StartIndex + 2), 1);
}

TEST_F(ModelBuffersOnDirect3D9, WithoutShadersOnlyTheRigidFormatGetsBuffers) {
    const RESHANDLE handle =
        geometry_.MakeBase({{.Kind = 0}, {.Kind = 1}, {.Kind = 2, .Bump = 1}, {.Kind = 0, .Bump = 1}});
    const int buffers = LiveBuffers();
    // Skinning and bump both need shaders, so of the four lists only the rigid one without bump
    // can be stored. The last list shows that bump alone is enough to leave a rigid list out.
    GraphSys.ShadersUsable = 0;
    ASSERT_EQ(CreateModelBaseVertexBuffers(handle, 1, 0), 0);
    const MODELBASE_RECORD* base = Geometry::Base(handle);
    EXPECT_NE(base->TriangleLists[0].Buffer, nullptr);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(base->TriangleLists[i].Buffer, nullptr) << i;
    EXPECT_EQ(base->VbRecordCount, 1);
    EXPECT_EQ(LiveBuffers(), buffers + 2);
    EXPECT_EQ(ReleaseAllModelVertexBuffers(), 0);
    EXPECT_EQ(LiveBuffers(), buffers);

    // A device that runs no vertex shaders gets no buffers at all.
    D3D9StartupState.HardwareVertexProcessing = 0;
    D3D9StartupState.ShaderModelFlags[0] = 0;
    // Going without buffers is a valid outcome and not a failure, so the call still returns 0.
    EXPECT_EQ(CreateModelBaseVertexBuffers(handle, 1, 0), 0);
    ExpectNoBuffers(base);
}

TEST_F(ModelBuffersOnDirect3D9, EveryTestModelIsStored) {
    ExpectFixturePlansPlaced(1, [](const MODEL_VB_RECORD* record) { return Vertices(record); });
}

TEST_F(ModelBuffersOnDirect3D9, AFailedThirdVertexBufferLeavesNothing) {
    const RESHANDLE handle = geometry_.MakeBase({{.Kind = 0}, {.Kind = 1}, {.Kind = 2}});
    const int buffers = LiveBuffers();
    const int blocks = MemGetCount();
    // Each of three records takes a vertex buffer, its lock, an index buffer and its lock.
    struct Case {
        const char* Method;
        // Locks alternate between vertex and index buffer: the third is the vertex buffer of
        // record 2 and the sixth the index buffer of record 3. The cases thus stop the build at
        // different depths, with a buffer just missing or already created but not yet filled.
        int Occurrence;
    } cases[] = {{"CreateVertexBuffer", 3}, {"CreateIndexBuffer", 2}, {"Lock", 3}, {"Lock", 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Method) + " " + std::to_string(c.Occurrence));
        D3DTesting::FailMethod(c.Method, Win32::E_FAIL, c.Occurrence);
        EXPECT_EQ(CreateModelBaseVertexBuffers(handle, 1, 0), -1);
        // The fault is cleared before the checks and before the next case arms its own, so that
        // each run meets exactly one failure.
        D3DTesting::ClearFaults();
        ExpectNoBuffers(Geometry::Base(handle));
        EXPECT_EQ(LiveBuffers(), buffers);
        EXPECT_EQ(MemGetCount(), blocks);
    }
    // Nothing was left half built: a later build makes all three records.
    EXPECT_EQ(CreateModelBaseVertexBuffers(handle, 1, 0), 0);
    // The cases above ran on this same base, so three records here also show that four failed
    // builds in a row did not add up to extra ones.
    EXPECT_EQ(Geometry::Base(handle)->VbRecordCount, 3);
}

TEST_F(ModelBuffersOnDirect3D9, ShapeRefreshLocksWithDiscardAndKeepsTheCpuRecordsCurrent) {
    const RESHANDLE base = geometry_.MakeBase(ShapeLists());
    const RESHANDLE model = MakeTestModel(base);
    MODEL_RECORD* m = Geometry::Model(model);
    // The shapes are chosen the other way round from the Direct3D 11 test: shape 1 in frame 0 and
    // shape 0 in frame 1.
    m->Frames[0].Shapes[1].Rate = 1.5f;
    m->Frames[1].Shapes[0].Rate = 0.25f;
    ASSERT_EQ(CreateModelBaseVertexBuffers(base, 1, 0), 0);
    const auto part = [&](int list) {
        return static_cast<MODEL_TRIANGLELIST_D3D9*>(m->TriangleLists[list].Platform);
    };
    ASSERT_NE(part(0)->ShapeVertexBuffer, nullptr);
    ASSERT_NE(part(1)->ShapeVertexBuffer, nullptr);
    EXPECT_EQ(part(2)->ShapeVertexBuffer, nullptr); // CPU-skinned lists have no record to copy
    StartTrace();
    ASSERT_EQ(RefreshModelShapeVertexBuffers(model), 0);
    int discards = 0;
    // 0x2000 is the discard flag of a Direct3D 9 lock. It lets the driver hand out fresh memory
    // while the old contents are still being drawn, but the old bytes are lost, so the refresh has
    // to write whole vertices and not just positions.
    for (const std::string& line : Calls())
        if (line.find("Lock(") != std::string::npos && line.find("0x2000") != std::string::npos) ++discards;
    EXPECT_EQ(discards, 2);
    const MODELBASE_RECORD* b = Geometry::Base(base);
    for (int l = 0; l < 3; ++l) {
        const MODELBASE_TRIANGLELIST& list = b->TriangleLists[l];
        // List 1, mesh vertex 2 moves from (120.25, 121.25, 122.25) by 0.25 x (1, 2, 4) to (120.5,
        // 121.75, 123.25).
        const float rate0 = l == 0 ? 0.0f : 0.25f, rate1 = l == 0 ? 1.5f : 0.0f;
        const std::vector<std::uint8_t> shaped =
            l < 2 ? Read(part(l)->ShapeVertexBuffer, list.Buffer->Stride * 3) : std::vector<std::uint8_t>{};
        // The CPU records have a stride of their own, separate from the buffer's. In the four-bone
        // list the position begins 16 bytes into the record, in the other two at its start.
        const int recordStride = list.CpuVertexStride, positionAt = l == 1 ? 16 : 0;
        // All three lists keep shaped records in memory, including the CPU-skinned one, for which
        // they are the only place the result can be checked.
        const auto* records = static_cast<const std::uint8_t*>(m->TriangleLists[l].ShapeVertices);
        for (int i = 0; i < 3; ++i) {
            const std::vector<float> expected = Shaped(l, MeshVertexOf(geometry_.Plan(l), i), rate0, rate1);
            if (l < 2) {
                EXPECT_EQ(FloatsAt(shaped, i * list.Buffer->Stride, 3), expected) << l << "/" << i;
            }
            std::vector<float> copy(3);
            std::memcpy(copy.data(), records + recordStride * i + positionAt, 12);
            EXPECT_EQ(copy, expected) << l << "/" << i;
        }
    }
}

TEST_F(ModelBuffersOnDirect3D9, ALostDeviceRebuildsEveryBufferOnceWithTheSameBytes) {
    const RESHANDLE base =
        geometry_.MakeBase({{.Kind = 0, .Shape = true}, {.Kind = 1, .Outline = {0, 2, 1}}});
    const RESHANDLE model = MakeTestModel(base);
    ASSERT_EQ(CreateModelBaseVertexBuffers(base, 1, 0), 0);
    const MODELBASE_RECORD* b = Geometry::Base(base);
    std::vector<std::vector<std::uint8_t>> before;
    for (int l = 0; l < 2; ++l) before.push_back(Vertices(b->TriangleLists[l].Buffer));
    MODEL_RECORD* m = Geometry::Model(model);
    ASSERT_EQ(RefreshModelShapeVertexBuffers(model), 0);
    // The flag is down before the device is lost, so the value 1 found at the end can only come
    // from the rebuild.
    EXPECT_EQ(m->ShapesChanged, 0);

    // The graphics content is the test's: nothing to reload.
    const GraphRestoreHook savedHook = GraphSys.RestoreHook;
    // The hook is replaced by an empty one for the duration of the restore and put back right
    // after it, ahead of the assertions that could end the test early.
    GraphSys.RestoreHook = [] {};
    GraphSys.DrawArea = VaVor::RECT{0, 0, 640, 480};
    // Started just before the loss, so the trace holds the rebuild's calls and not those of the
    // first build.
    StartTrace();
    D3DTesting::LoseDevices9(false);
    ASSERT_EQ(CheckDeviceLostAndRestore(), 0);
    GraphSys.RestoreHook = savedHook;
    ASSERT_EQ(GraphicsApiKind, 1) << "the device came back";
    // The two records (3 x 64 and 3 x 84 bytes) and the rigid list's shape buffer, once each.
    const std::vector<std::string> calls = Calls();
    EXPECT_EQ(CountOf(calls, "CreateVertexBuffer(192, 0x8, "), 1);
    EXPECT_EQ(CountOf(calls, "CreateVertexBuffer(252, 0x8, "), 1);
    // Usage 0x208 is write-only plus dynamic, which the shape buffer needs for its discard locks.
    // The shared buffers have 0x8 alone, so the usage tells the two 192-byte buffers apart.
    EXPECT_EQ(CountOf(calls, "CreateVertexBuffer(192, 0x208, "), 1);
    ASSERT_EQ(b->VbBuilt, 1);
    // The contents of a lost buffer do not survive, so equal bytes mean they were written again
    // from the data the base keeps in memory.
    for (int l = 0; l < 2; ++l) EXPECT_EQ(Vertices(b->TriangleLists[l].Buffer), before[l]) << l;
    // The shape buffer made again is written at the next draw.
    EXPECT_EQ(m->ShapesChanged, 1);
    // The frame's flag matters as much as the model's: without it the next refresh would pass over
    // the list and leave the new shape buffer unwritten.
    EXPECT_EQ(m->Frames[0].ShapesChanged, 1);
}

} // namespace
