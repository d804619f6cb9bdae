// The packing of a model base's triangle lists into buffer records, on records built here: the
// vertex format of a list, the record limits, multi-copy storage and the lists left without
// buffers (no device is involved: packing only counts and places); and the growth of the model
// work buffer.
#include "VaModelBuffers.h"

#include "VaMemory.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace VaVor;

// A base of lists whose meshes and materials live here; nothing but the packing reads them.
struct PackedBase {
    MODELBASE_RECORD Base{};
    std::vector<MODELBASE_MATERIAL> Materials;
    std::vector<MODELBASE_MESH> Meshes;
    std::vector<MODELBASE_TRIANGLELIST> Lists;

    struct List {
        int Kind = 0, Sets = 2, Bump = 0, Vertices = 3, Indices = 3, OutlineIndices = 0, Copies = 1;
    };
    PackedBase(std::initializer_list<List> lists, int multiCopy = 0) {
        Materials.resize(lists.size());
        Meshes.resize(lists.size());
        Lists.resize(lists.size());
        std::size_t i = 0;
        for (const List& l : lists) {
            Materials[i].NormalMapLayerCount = l.Bump;
            Meshes[i].Material = &Materials[i];
            Meshes[i].TexCoordSetCount = l.Sets;
            MODELBASE_TRIANGLELIST& list = Lists[i];
            list.Mesh = &Meshes[i];
            list.SkinningKind = static_cast<std::uint16_t>(l.Kind);
            list.VertexCount = l.Vertices;
            list.IndexCount = static_cast<std::uint16_t>(l.Indices);
            list.OutlineIndexCount = static_cast<std::uint16_t>(l.OutlineIndices);
            list.CopyCount = l.Copies;
            ++i;
        }
        Base.MultiCopy = multiCopy;
        Base.TriangleListCount = static_cast<int>(Lists.size());
        Base.TriangleLists = Lists.data();
    }
    ~PackedBase() { ClearModelVbChains(&Base); }
    std::vector<MODEL_VB_RECORD*> Chain(int format) const {
        std::vector<MODEL_VB_RECORD*> chain;
        const MODEL_VB_RECORD* previous = nullptr;
        for (MODEL_VB_RECORD* r = Base.VbFirst[format]; r != nullptr; r = r->Next) {
            EXPECT_EQ(r->Prev, previous);
            chain.push_back(r);
            previous = r;
        }
        EXPECT_EQ(Base.VbLast[format], previous);
        EXPECT_EQ(Base.VbCount[format], static_cast<int>(chain.size()));
        return chain;
    }
};

TEST(ModelBuffersWithoutDevice, VertexFormatFollowsUvSlotBumpAndSkinning) {
    struct Case {
        const char* Name;
        PackedBase::List List;
        int MultiCopy, Api, Expected; // index = uv slot + 9 x (bump + 2 x skinning)
    } cases[] = {
        {"one set is stored twice", {.Kind = 0, .Sets = 1}, 0, 1, 2},
        {"no sets", {.Kind = 0, .Sets = 0}, 0, 1, 0},
        {"eight bones with bump", {.Kind = 2, .Sets = 3, .Bump = 1}, 0, 1, 3 + 9 * 5},
        {"rigid multi-copy is skinning 1", {.Kind = 0, .Sets = 5}, 1, 1, 5 + 9 * 2},
        {"CPU-skinned on Direct3D 9: none", {.Kind = 3}, 0, 1, -1},
        {"CPU-skinned on Direct3D 11: rigid", {.Kind = 3, .Sets = 0}, 0, 2, 2},
        {"Direct3D 11 always uv slot 2", {.Kind = 1, .Sets = 0, .Bump = 1}, 0, 2, 2 + 9 * 3},
        {"kind above 3", {.Kind = 4}, 0, 2, -1},
        {"more than eight sets", {.Kind = 0, .Sets = 9}, 0, 1, -1},
        {"no vertices", {.Kind = 0, .Vertices = 0}, 0, 1, -1},
    };
    for (const Case& c : cases) {
        PackedBase packed({c.List}, c.MultiCopy);
        EXPECT_EQ(ModelListVertexFormat(&packed.Base, &packed.Lists[0], c.Api), c.Expected) << c.Name;
    }
}

TEST(ModelBuffersWithoutDevice, ListsReachingTheVertexLimitTogetherGoIntoTwoRecords) {
    // Two lists of one format whose vertex counts add up to 393,216, then one of another format.
    PackedBase packed({{.Vertices = 196608, .Indices = 30}, {.Vertices = 196608, .Indices = 6}, {.Sets = 0}});
    ASSERT_EQ(PackModelVertexBuffers(&packed.Base, 1), 0);
    const std::vector<MODEL_VB_RECORD*> chain = packed.Chain(2);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(packed.Base.VbRecordCount, 3);
    EXPECT_EQ(packed.Lists[0].Buffer, chain[0]);
    EXPECT_EQ(packed.Lists[1].Buffer, chain[1]);
    EXPECT_EQ(packed.Lists[1].StartVertex, 0);
    EXPECT_EQ(packed.Lists[1].StartIndex, 0);
    EXPECT_EQ(chain[0]->VertexCount, 196608);
    EXPECT_EQ(chain[1]->IndexCount, 6);
    EXPECT_EQ(packed.Chain(0).size(), 1u);
    EXPECT_EQ(packed.Lists[2].VertexFormat, 0);

    // Index room is counted the same way; lists that fit share the record side by side.
    PackedBase shared(
        {{.Vertices = 10, .Indices = 30, .OutlineIndices = 9}, {.Vertices = 20, .Indices = 12}});
    ASSERT_EQ(PackModelVertexBuffers(&shared.Base, 2), 0);
    EXPECT_EQ(shared.Lists[1].Buffer, shared.Lists[0].Buffer);
    EXPECT_EQ(shared.Lists[1].StartVertex, 10);
    EXPECT_EQ(shared.Lists[1].StartIndex, 39);
    EXPECT_EQ(shared.Lists[0].OutlineStartIndex, 30);
}

TEST(ModelBuffersWithoutDevice, MultiCopyListsTakeEveryCopysVerticesAndIndices) {
    PackedBase packed({{.Kind = 1, .Vertices = 50, .Indices = 3, .Copies = 2},
                       {.Kind = 1, .Vertices = 100, .Indices = 30, .OutlineIndices = 6, .Copies = 3}},
                      1);
    ASSERT_EQ(PackModelVertexBuffers(&packed.Base, 2), 0);
    const MODELBASE_TRIANGLELIST& list = packed.Lists[1];
    ASSERT_NE(list.Buffer, nullptr);
    EXPECT_EQ(list.StartVertex, 100);
    EXPECT_EQ(list.StartIndex, 6);
    EXPECT_EQ(list.OutlineStartIndex, list.StartIndex + 90);
    EXPECT_EQ(list.Buffer->VertexCount, 100 + 300);
    EXPECT_EQ(list.Buffer->IndexCount, 6 + 108);
}

TEST(ModelBuffersWithoutDevice, MultiCopyStoresNoMoreCopiesThanSixteenBitIndicesReach) {
    // A list's indices are 16-bit from its first vertex, so its stored copies hold at most 65,536
    // vertices together; the drawers draw as many copies per call as are stored.
    struct Case {
        int Vertices, Copies, Stored;
    } cases[] = {{100, 3, 3}, {30000, 3, 2}, {32768, 2, 2}, {32769, 2, 1}, {70000, 4, 1}};
    for (const Case& c : cases) {
        PackedBase packed(
            {{.Kind = 1, .Vertices = c.Vertices, .Indices = 3, .OutlineIndices = 3, .Copies = c.Copies}}, 1);
        ASSERT_EQ(PackModelVertexBuffers(&packed.Base, 2), 0) << c.Vertices;
        const MODELBASE_TRIANGLELIST& list = packed.Lists[0];
        EXPECT_EQ(list.CopyCount, c.Stored) << c.Vertices;
        ASSERT_NE(list.Buffer, nullptr) << c.Vertices;
        EXPECT_EQ(list.Buffer->VertexCount, c.Vertices * c.Stored) << c.Vertices;
        EXPECT_EQ(list.Buffer->IndexCount, 6 * c.Stored) << c.Vertices;
        EXPECT_EQ(list.OutlineStartIndex, 3 * c.Stored) << c.Vertices;
    }
}

TEST(ModelBuffersWithoutDevice, ListsWithoutBuffersKeepNoPlacement) {
    // A CPU-skinned list on Direct3D 9, a list that alone would fill a record, and a list without
    // indices alone in its format (its record would hold nothing to draw).
    PackedBase packed({{.Kind = 3}, {.Vertices = 393216}, {.Sets = 4, .Indices = 0}, {.Sets = 0}});
    ASSERT_EQ(PackModelVertexBuffers(&packed.Base, 1), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(packed.Lists[i].Buffer, nullptr) << i;
    EXPECT_NE(packed.Lists[3].Buffer, nullptr);
    EXPECT_EQ(packed.Base.VbRecordCount, 1);
    EXPECT_TRUE(packed.Chain(2).empty());
    EXPECT_TRUE(packed.Chain(4).empty());
}

TEST(ModelBuffersWithoutDevice, TheWorkBufferGrowsWithHeadroomOnlyWhenTooSmall) {
    ASSERT_EQ(ModelSystem.WorkBuffer, nullptr);
    // (request + 16,384) rounded up to 16 bytes, only when the block holds less than the request.
    const int steps[][2] = {{1000, 17392}, {17392, 17392}, {10, 17392}, {17393, 33792}};
    for (const auto& [request, capacity] : steps) {
        ASSERT_EQ(ReserveModelWorkBuffer(request), 0) << request;
        EXPECT_EQ(ModelSystem.WorkBufferCapacity, capacity) << request;
        EXPECT_NE(ModelSystem.WorkBuffer, nullptr);
    }
    FreeModelBlock(ModelSystem.WorkBuffer);
    ModelSystem.WorkBufferCapacity = 0;
}

} // namespace
