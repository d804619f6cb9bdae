// The Direct3D 9 vertex batch and vertex declarations on the recording device:
// primitive counts per type, the strict capacity test, the flush on a row
// change, suppressed and empty batches, the pre-filled buffers, the vertex
// colour, and the declarations' elements against layouts written out by hand.
#include "D3D9BackEndTestSupport.h"

#include "VaImage.h"
#include "platform/d3d/D3D9Objects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace VaVor;
namespace D3DTesting = Win32::D3D::Testing;
using Win32::D3DPRIMITIVETYPE;

namespace {

class VaGraphicsD3D9Batch : public D3D9Test::StartedDeviceTest {
protected:
    static void Append(int count, int row, D3DPRIMITIVETYPE primitive) {
        ASSERT_NE(Graphics_D3D9_BatchReserve(count, row, primitive), nullptr);
        Graphics_D3D9_BatchCommit(count);
    }
    // The DrawPrimitiveUP lines of the trace.
    static std::vector<std::string> Draws() {
        std::vector<std::string> draws;
        for (const std::string& line : D3DTesting::Trace())
            if (line.rfind("DrawPrimitiveUP", 0) == 0 || line.find("::DrawPrimitiveUP") != std::string::npos)
                draws.push_back(line);
        return draws;
    }
};

D3D9STATECACHE& Batch9 = D3D9StateCache;

TEST_F(VaGraphicsD3D9Batch, AFlushDrawsThePrimitiveCountOfItsTypeWithTheStrideOfItsColumn) {
    const struct {
        D3DPRIMITIVETYPE primitive;
        int vertices, column, row;
        std::string draw; // type, primitives, data, stride
    } cases[] = {
        {Win32::D3DPT_TRIANGLESTRIP, 7, 0, 0, "DrawPrimitiveUP(5, 5, data, 20)"},
        {Win32::D3DPT_LINELIST, 5, 0, 0, "DrawPrimitiveUP(2, 2, data, 20)"},
        {Win32::D3DPT_TRIANGLELIST, 6, 1, 0, "DrawPrimitiveUP(4, 2, data, 28)"},
        {Win32::D3DPT_TRIANGLEFAN, 6, 2, 0, "DrawPrimitiveUP(6, 4, data, 40)"},
        {Win32::D3DPT_LINESTRIP, 4, 0, 1, "DrawPrimitiveUP(3, 3, data, 16)"},
        {Win32::D3DPT_POINTLIST, 9, 1, 1, "DrawPrimitiveUP(1, 9, data, 24)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.draw);
        Batch9.BatchColumn = c.column;
        Append(c.vertices, c.row, c.primitive);
        StartTrace();
        const std::uint32_t calls = GraphSys.DrawCalls;
        EXPECT_EQ(Graphics_D3D9_FlushVertexBatch(0), 0);
        ASSERT_EQ(Draws().size(), 1u);
        EXPECT_EQ(Draws()[0].substr(0, c.draw.size()), c.draw);
        EXPECT_EQ(GraphSys.DrawCalls, calls + 1);
        EXPECT_EQ(Batch9.BatchCount, 0);
        EXPECT_EQ(Batch9.BatchWritePointer, Batch9.BatchBuffers[c.row][c.column]);
    }
}

TEST_F(VaGraphicsD3D9Batch, AnEmptyOrSuppressedBatchDrawsNothingAndStillRewinds) {
    Batch9.BatchColumn = 0;
    StartTrace();
    Batch9.BatchWritePointer = Batch9.BatchBuffers[0][0] + 40;
    EXPECT_EQ(Graphics_D3D9_FlushVertexBatch(0), 0);
    EXPECT_TRUE(Draws().empty());
    EXPECT_EQ(Batch9.BatchWritePointer, Batch9.BatchBuffers[0][0]);
    // A border wipe at 255 shows nothing: the vertices are dropped.
    Append(6, 0, Win32::D3DPT_TRIANGLELIST);
    Batch9.BatchSuppressed = 1;
    EXPECT_EQ(Graphics_D3D9_FlushVertexBatch(0), 0);
    EXPECT_TRUE(Draws().empty());
    EXPECT_EQ(Batch9.BatchCount, 0);
    Batch9.BatchSuppressed = 0;
}

TEST_F(VaGraphicsD3D9Batch, ABatchTooShortForOnePrimitiveIsDroppedWithoutADraw) {
    // Fewer vertices than one primitive needs: no draw (a strip of one vertex would otherwise ask
    // the device for 2^32 - 1 primitives), no draw counted, and the batch starts again.
    const struct {
        D3DPRIMITIVETYPE primitive;
        int vertices;
    } cases[] = {
        {Win32::D3DPT_TRIANGLESTRIP, 1}, {Win32::D3DPT_TRIANGLESTRIP, 2}, {Win32::D3DPT_TRIANGLEFAN, 1},
        {Win32::D3DPT_LINESTRIP, 1},     {Win32::D3DPT_TRIANGLELIST, 2},  {Win32::D3DPT_LINELIST, 1},
    };
    Batch9.BatchColumn = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.primitive) + " x" + std::to_string(c.vertices));
        Append(c.vertices, 0, c.primitive);
        StartTrace();
        const std::uint32_t calls = GraphSys.DrawCalls;
        EXPECT_EQ(Graphics_D3D9_FlushVertexBatch(0), 0);
        EXPECT_TRUE(Draws().empty());
        EXPECT_EQ(GraphSys.DrawCalls, calls);
        EXPECT_EQ(Batch9.BatchCount, 0);
        EXPECT_EQ(Batch9.BatchWritePointer, Batch9.BatchBuffers[0][0]);
    }
    // The same holds when a new primitive type makes the append draw the old batch.
    Append(1, 0, Win32::D3DPT_TRIANGLESTRIP);
    StartTrace();
    Append(3, 0, Win32::D3DPT_TRIANGLELIST);
    EXPECT_TRUE(Draws().empty());
    EXPECT_EQ(Batch9.BatchCount, 3);
    Graphics_D3D9_FlushVertexBatch(0);
}

TEST_F(VaGraphicsD3D9Batch, TheCapacityTestIsStrictAndARowChangeDrawsFirst) {
    Batch9.BatchColumn = 0;
    Append(3219, 0, Win32::D3DPT_TRIANGLELIST);
    Append(1, 0, Win32::D3DPT_TRIANGLELIST); // 3,220 vertices
    StartTrace();
    // 3,226 is not below 3,225: the 3,220 go first and the six start a new batch.
    ASSERT_EQ(Graphics_D3D9_BatchReserve(6, 0, Win32::D3DPT_TRIANGLELIST), Batch9.BatchBuffers[0][0]);
    Graphics_D3D9_BatchCommit(6);
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Draws()[0].substr(0, 30), "DrawPrimitiveUP(4, 1073, data,");
    EXPECT_EQ(Batch9.BatchCount, 6);
    // Five more fit (3,225 would not be below the capacity; 3,224 is).
    StartTrace();
    Append(3218, 0, Win32::D3DPT_TRIANGLELIST);
    EXPECT_TRUE(Draws().empty());
    // The same primitive type on the 3D row: drawn first all the same.
    Append(3, 1, Win32::D3DPT_TRIANGLELIST);
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Draws()[0].substr(0, 30), "DrawPrimitiveUP(4, 1074, data,");
    EXPECT_EQ(Batch9.BatchRow, 1);
    EXPECT_EQ(Batch9.BatchCount, 3);
    Graphics_D3D9_FlushVertexBatch(0);
}

TEST_F(VaGraphicsD3D9Batch, TheBuffersArePrefilledAndTheVertexColourIsScaledByTheBatchColour) {
    float z, rhw;
    Win32::D3DCOLOR specular;
    std::memcpy(&z, Batch9.Buffer20 + 20 * 3224 + 8, 4);
    std::memcpy(&rhw, Batch9.Buffer28 + 28 * 100 + 12, 4);
    std::memcpy(&specular, Batch9.Buffer40 + 40 * 1637 + 20, 4);
    EXPECT_EQ(z, 0.0f);
    EXPECT_EQ(rhw, 1.0f);
    EXPECT_EQ(specular, 0xFFFFFFFFu);
    // (200, 100, 50) under a batch colour of alpha 128 and (255, 128, 0): 200, 100·128/255, 0.
    Batch9.BatchColour = 0x80FF8000u;
    EXPECT_EQ(Graphics_D3D9_BatchVertexColour(PackScreenColor(200, 100, 50)), 0x80C83200u);
    Batch9.BatchColour = 0xFFFFFFFFu;
    EXPECT_EQ(Graphics_D3D9_BatchVertexColour(PackScreenColor(1, 2, 3)), 0xFF010203u);
}

using Element9 = Win32::D3DVERTEXELEMENT9;

// Offsets and usages written out from the layout rules: (offset, type, usage, index).
std::vector<std::vector<int>> DeclElements(Win32::IDirect3DVertexDeclaration9* declaration) {
    std::vector<std::vector<int>> out;
    if (declaration == nullptr) return out;
    const auto* described = static_cast<Win32::D3D::VertexDeclaration9*>(declaration);
    for (const Element9& e : described->Description)
        if (e.Stream != 0xFF) out.push_back({e.Offset, e.Type, e.Usage, e.UsageIndex});
    return out;
}

TEST_F(VaGraphicsD3D9Batch, TheDeclarationsAreMadeWithTheDeviceWithTheLayoutsOfTheTables) {
    // FLOAT2 1, FLOAT3 2, FLOAT4 3, D3DCOLOR 4, UBYTE4 5; POSITION 0, BLENDWEIGHT 1, BLENDINDICES 2,
    // NORMAL 3, TEXCOORD 5, TANGENT 6, BINORMAL 7, COLOR 10.
    EXPECT_EQ(DeclElements(Batch9.ModelVertexDecls[0][0][0]),
              (std::vector<std::vector<int>>{{0, 2, 0, 0}, {12, 2, 3, 0}, {24, 4, 10, 0}, {28, 4, 10, 1}}));
    std::vector<std::vector<int>> full = {{0, 2, 0, 0},   {12, 5, 2, 0}, {16, 5, 2, 1}, {20, 3, 1, 0},
                                          {36, 3, 1, 1},  {52, 2, 6, 0}, {64, 2, 7, 0}, {76, 2, 3, 0},
                                          {88, 4, 10, 0}, {92, 4, 10, 1}};
    for (int n = 0; n < 8; ++n) full.push_back({96 + 16 * n, 3, 5, n});
    EXPECT_EQ(DeclElements(Batch9.ModelVertexDecls[1][2][8]), full);
    EXPECT_EQ(DeclElements(Batch9.VertexFormatDecls[3]),
              (std::vector<std::vector<int>>{
                  {0, 3, 0, 0}, {16, 4, 10, 0}, {20, 4, 10, 1}, {24, 1, 5, 0}, {32, 1, 5, 1}}));
    EXPECT_EQ(DeclElements(Batch9.VertexFormatDecls[9]).size(), 10u);
    EXPECT_EQ(DeclElements(Batch9.VertexFormatDecls[9]).back(), (std::vector<int>{76, 1, 5, 7}));
    EXPECT_EQ(DeclElements(Batch9.VertexFormatDecls[11]), DeclElements(Batch9.VertexFormatDecls[8]));
    int made = 0;
    for (auto& byTangent : Batch9.ModelVertexDecls)
        for (auto& bySkinning : byTangent)
            for (auto* declaration : bySkinning) made += declaration != nullptr;
    for (auto* declaration : Batch9.VertexFormatDecls) made += declaration != nullptr;
    EXPECT_EQ(made, 66);
    EXPECT_EQ(D3DTesting::LiveCount(Win32::D3D::ObjectType::VertexDeclaration9), 66);
    // Released with the device, each entry cleared.
    Graphics_D3D9_ReleaseVertexDecls();
    EXPECT_EQ(Batch9.ModelVertexDecls[1][2][8], nullptr);
    EXPECT_EQ(D3DTesting::LiveCount(Win32::D3D::ObjectType::VertexDeclaration9), 0);
}

} // namespace
