// Shape drawing of the Direct3D 9 back end on the recording device: the user-pointer
// draws each body makes and the vertices it leaves in the work buffer or the batch,
// with the pixel offsets of this back end, and the failure paths.
#include "D3D9BackEndTestSupport.h"
#include "D3DDrawTestSupport.h"

#include "platform/d3d/D3D9Objects.h"
#include "platform/d3d/D3DExecutor.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace D3D9Test {
namespace {

using namespace VaVor;

using D3DDrawTest::AsVertices;
using D3DDrawTest::At;
using D3DDrawTest::Vertex;

std::vector<std::pair<float, float>> PointsAt(const std::vector<std::pair<int, int>>& points) {
    std::vector<std::pair<float, float>> out;
    for (const auto& [x, y] : points) out.push_back({static_cast<float>(x), static_cast<float>(y)});
    return out;
}

// The two vertices of each span (row, first, last), with the start and end offsets.
std::vector<std::pair<float, float>> SpanEnds(const std::vector<std::array<int, 3>>& spans, float start,
                                              float end) {
    std::vector<std::pair<float, float>> out;
    for (const auto& [row, first, last] : spans) {
        out.push_back({static_cast<float>(first) + start, static_cast<float>(row)});
        out.push_back({static_cast<float>(last + 1) + end, static_cast<float>(row)});
    }
    return out;
}

constexpr std::uint32_t White = 0xFFFFFFFFu;

class D3D9ShapesTest : public StartedDeviceTest {
protected:
    void SetUp() override {
        StartedDeviceTest::SetUp();
        if (HasFatalFailure()) return;
        GraphSys.DrawArea = VaVor::RECT{0, 0, 640, 480};
        GraphSys.Draw.Depth2D = 0.0f;
        GraphSys.Draw.CullMode = 0;
        GraphSys.DrawStateChanged = 0;
        D3D9StateCache.BatchColour = White;
        D3D9StateCache.LastDrawFlags = 0x20;
        D3D9StateCache.ShaderReselect = 0;
        // What the draw preparation for untextured drawing chooses: the batch of 20-byte vertices.
        D3D9StateCache.BatchColumn = 0;
        // The offsets the start-up measures on a device that puts span ends as most do.
        D3D9StartupState.SpanStartOffset = -0.1f;
        D3D9StartupState.SpanEndOffset = -0.5f;
        Graphics_D3D9_FlushVertexBatch(0);
        Graphics_D3D9_EnsureBeginScene();
        capture_ = std::make_unique<DeviceDrawCapture>();
        StartTrace();
    }
    void TearDown() override {
        capture_.reset();
        StartedDeviceTest::TearDown();
    }

    // The user-pointer draws of the trace, as "type:primitives:stride".
    static std::vector<std::string> Draws() {
        std::vector<std::string> out;
        for (const std::string& line : Win32::D3D::Testing::Trace()) {
            if (line.find("DrawPrimitiveUP(") == std::string::npos) continue;
            const std::string args = line.substr(line.find('(') + 1);
            std::vector<std::string> parts;
            std::size_t at = 0;
            for (;;) {
                const std::size_t comma = args.find(", ", at);
                parts.push_back(args.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
                if (comma == std::string::npos) break;
                at = comma + 2;
            }
            if (parts.size() >= 4) out.push_back(parts[0] + ":" + parts[1] + ":" + parts[3].substr(0, 2));
        }
        return out;
    }
    // The vertices of the last draw from work buffer 0, of count vertices.
    static std::vector<Vertex> Work(int count) { return AsVertices(GraphSys.WorkBuffer[0], count); }
    // The batch's vertices not drawn yet.
    static std::vector<Vertex> Batched() {
        return AsVertices(D3D9StateCache.BatchBuffers[0][0], D3D9StateCache.BatchCount);
    }
    // The vertices of the draws the device ran.
    std::vector<std::vector<Vertex>> Drawn() const {
        std::vector<std::vector<Vertex>> out;
        for (const CapturingExecutor::UserDraw& draw : capture_->Draws())
            if (draw.Stride == 20) out.push_back(AsVertices(draw.Bytes.data(), static_cast<int>(draw.Count)));
        return out;
    }

    std::unique_ptr<DeviceDrawCapture> capture_;
};

// ---- Curves ----

TEST_F(D3D9ShapesTest, CircleOutlinePointsLieOnWholePixels) {
    const unsigned calls = GraphSys.DrawCalls;
    ASSERT_EQ(G_D3D_DrawCircle(100, 100, 3, 0xFFFFFF, 0, 0, 0), 0);
    EXPECT_EQ(Draws(), std::vector<std::string>{"1:20:20"});
    EXPECT_EQ(GraphSys.DrawCalls, calls + 1);
    const std::vector<std::pair<int, int>> points = {
        {97, 100}, {103, 100}, {100, 103}, {100, 97},                                           // x = 0
        {97, 101}, {103, 101}, {101, 103}, {99, 103}, {103, 99}, {97, 99}, {101, 97}, {99, 97}, // x = 1
        {98, 102}, {102, 102}, {102, 102}, {98, 102}, {102, 98}, {98, 98}, {102, 98}, {98, 98}, // x = 2
    };
    EXPECT_EQ(Work(20), At(PointsAt(points), White));
    // The format of 2D colour vertices was selected before the draw.
    EXPECT_EQ(D3D9StateCache.FVF, 0x44u);
}

TEST_F(D3D9ShapesTest, FilledCircleSpansTakeTheMeasuredOffsets) {
    GraphSys.Draw.Depth2D = 0.25f;
    ASSERT_EQ(G_D3D_DrawCircle(100, 100, 3, 0xFFFFFF, 1, 0, 0), 0);
    EXPECT_EQ(Draws(), std::vector<std::string>{"2:7:20"});
    const std::vector<std::array<int, 3>> spans = {{100, 97, 103}, {101, 97, 103}, {99, 97, 103},
                                                   {103, 99, 101}, {97, 99, 101},  {102, 98, 102},
                                                   {98, 98, 102}};
    EXPECT_EQ(Work(14), At(SpanEnds(spans, -0.1f, -0.5f), White, 0.25f));
    // Row 100 runs from 96.9 to 103.5.
    EXPECT_FLOAT_EQ(Work(2)[0].X, 96.9f);
    EXPECT_FLOAT_EQ(Work(2)[1].X, 103.5f);
}

TEST_F(D3D9ShapesTest, FilledOvalAndThickCircleSpans) {
    ASSERT_EQ(G_D3D_PaintOval(100, 100, 4, 2, 0xFFFFFF, 1, 0, 0), 0);
    EXPECT_EQ(Draws(), std::vector<std::string>{"2:5:20"});
    const std::vector<std::array<int, 3>> oval = {
        {100, 96, 104}, {101, 97, 103}, {99, 97, 103}, {102, 99, 101}, {98, 99, 101}};
    EXPECT_EQ(Work(10), At(SpanEnds(oval, -0.1f, -0.5f), White));

    // A thick ring's spans lie on whole pixels: start, row, end + 1.
    StartTrace();
    ASSERT_EQ(G_D3D_PaintCircleThick(50, 50, 4, 0xFFFFFF, 2), 0);
    const std::vector<std::string> draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    const int lines = std::stoi(draws[0].substr(2));
    const std::vector<Vertex> ring = Work(2 * lines);
    for (const Vertex& v : ring) {
        EXPECT_EQ(v.X, static_cast<float>(static_cast<int>(v.X))) << v;
        EXPECT_EQ(v.Y, static_cast<float>(static_cast<int>(v.Y))) << v;
    }
    // The outer circle (radius 5) reaches from 45 to 55 on the centre row, which the ring splits.
    bool centreRow = false;
    for (std::size_t i = 0; i + 1 < ring.size(); i += 2)
        if (ring[i].Y == 50.0f && ring[i].X == 45.0f) centreRow = ring[i + 1].X < 50.0f;
    EXPECT_TRUE(centreRow);
}

TEST_F(D3D9ShapesTest, LongFillsAreDrawnInChunksOf2000Vertices) {
    GraphSys.DrawArea = VaVor::RECT{0, 0, 4000, 3000};
    const unsigned calls = GraphSys.DrawCalls;
    ASSERT_EQ(G_D3D_DrawCircle(2000, 1500, 1200, 0xFFFFFF, 1, 0, 0), 0);
    // 2,401 rows: two full chunks and 401 lines.
    EXPECT_EQ(Draws(), (std::vector<std::string>{"2:1000:20", "2:1000:20", "2:401:20"}));
    EXPECT_EQ(GraphSys.DrawCalls, calls + 3);
}

TEST_F(D3D9ShapesTest, CurveFailures) {
    EXPECT_EQ(G_D3D_PaintCircleThick(10, 10, 5, 0xFFFFFF, 1), -1);
    EXPECT_EQ(G_D3D_PaintOvalThick(10, 10, 5, 5, 0xFFFFFF, 1), -1);
    EXPECT_EQ(G_D3D_PaintOval(10, 10, 0, 5, 0xFFFFFF, 0, 0, 0), -1);
    EXPECT_EQ(G_D3D_PaintOvalThick(10, 10, 1, 5, 0xFFFFFF, 4), -1); // inner radius below 1
    EXPECT_TRUE(Draws().empty());
    // Negative radii draw as their absolute values.
    ASSERT_EQ(G_D3D_PaintOval(100, 100, -4, -2, 0xFFFFFF, 0, 0, 0), 0);
    EXPECT_EQ(Draws(), std::vector<std::string>{"1:16:20"});
    EXPECT_EQ(Work(2), At(PointsAt({{96, 100}, {104, 100}}), White));
}

// ---- Batched shapes ----

TEST_F(D3D9ShapesTest, BoxesLinesAndTrianglesGoIntoTheBatch) {
    D3D9StateCache.BatchColour = 0x80FF8040u;
    // Red 200, green 100, blue 50 scaled by FF, 80, 40: C8, 32, 0C, under the draw alpha 80.
    const std::uint32_t colour = 0x80C8320Cu;
    ASSERT_EQ(G_D3D_PaintFilledBox(30, 40, 10, 20, 0x00C86432), 0);
    EXPECT_EQ(Batched(), At({{10, 20}, {30, 20}, {10, 40}, {30, 40}, {10, 40}, {30, 20}}, colour));
    EXPECT_EQ(D3D9StateCache.BatchPrimitive, Win32::D3DPT_TRIANGLELIST);

    // The triangle as the software renderer fills it: two triangles over the widened hull.
    ASSERT_EQ(G_D3D_PaintTriangle(0, 0, 0, 10, 10, 0, 0x00C86432, 1), 0);
    EXPECT_EQ(Batched().size(), 12u);
    EXPECT_TRUE(Draws().empty());

    // A line changes the primitive type: the triangles are drawn first.
    ASSERT_EQ(G_D3D_PaintLine(10, 20, 10, 40, 0x00C86432), 0);
    EXPECT_EQ(Draws(), std::vector<std::string>{"4:4:20"});
    EXPECT_EQ(Batched(), At({{10, 20}, {10, 39.9f}}, colour));
    EXPECT_EQ(D3D9StateCache.BatchPrimitive, Win32::D3DPT_LINELIST);
}

TEST_F(D3D9ShapesTest, LineEndsAreNudgedBackTowardsTheStart) {
    struct Case {
        int X1, Y1, X2, Y2;
        std::vector<std::pair<float, float>> Expected;
    };
    const Case cases[] = {
        {10, 20, 10, 40, {{10, 20}, {10, 39.9f}}},
        {10, 40, 10, 20, {{10, 40}, {10, 20.1f}}},
        {10, 20, 30, 20, {{10, 20}, {29.9f, 20}}},
        {30, 20, 10, 20, {{30, 20}, {10.1f, 20}}},
        {0, 0, 5, 7, {{0, 0}, {5, 7}}},
    };
    for (const Case& c : cases) {
        Graphics_D3D9_FlushVertexBatch(0);
        ASSERT_EQ(G_D3D_PaintLine(c.X1, c.Y1, c.X2, c.Y2, 0xFFFFFF), 0);
        EXPECT_EQ(Batched(), At(c.Expected, White)) << c.X1 << "," << c.Y1 << "-" << c.X2 << "," << c.Y2;
    }
}

TEST_F(D3D9ShapesTest, EmptyShapesAndBoxOutline) {
    EXPECT_EQ(G_D3D_PaintLine(5, 5, 5, 5, 0xFFFFFF), 0);
    EXPECT_EQ(G_D3D_PaintFilledBox(700, 10, 800, 20, 0xFFFFFF), 0); // wholly right of the draw area
    EXPECT_TRUE(Batched().empty());
    ASSERT_EQ(G_D3D_PaintBoxOutline(30, 20, 10, 40, 0xFFFFFF), 0);
    const std::vector<Vertex> v = Batched();
    ASSERT_EQ(v.size(), 24u);
    // Top edge first, bottom edge last: columns 10..29, rows 20..39.
    EXPECT_EQ(std::vector<Vertex>(v.begin(), v.begin() + 6),
              At({{10, 20}, {30, 20}, {10, 21}, {30, 21}, {10, 21}, {30, 20}}, White));
    EXPECT_EQ(std::vector<Vertex>(v.end() - 6, v.end()),
              At({{11, 39}, {29, 39}, {11, 40}, {29, 40}, {11, 40}, {29, 39}}, White));
}

TEST_F(D3D9ShapesTest, FilledTrianglesCoverTheSoftwareRenderersRowsInTheOrderOfTheCullMode) {
    // (0, 0), (0, 10), (10, 0) (counter-clockwise on screen, c < 0) as the software renderer fills it:
    // widened by half a pixel to each side and moved 1/256 right, the pixel centres on whole
    // coordinates.
    const float step = 1 / 256.0f;
    const std::vector<std::pair<float, float>> hull = {
        {-0.5f + step, 0}, {10.5f + step, 0}, {0.5f + step, 10}, {-0.5f + step, 10}};
    for (const auto& [cull, turn] : {std::pair{0, -1.0}, std::pair{1, 1.0}, std::pair{2, -1.0}}) {
        GraphSys.Draw.CullMode = cull;
        Graphics_D3D9_FlushVertexBatch(0);
        ASSERT_EQ(G_D3D_PaintTriangle(0, 0, 0, 10, 10, 0, 0xFFFFFF, 1), 0);
        D3DDrawTest::ExpectFilledHull(Batched(), hull, turn, "cull " + std::to_string(cull));
        for (const Vertex& v : Batched()) EXPECT_EQ(v.Diffuse, White);
    }
}

// ---- Quadrangle and vertex list ----

TEST_F(D3D9ShapesTest, QuadrangleIsDrawnAtOnceAsAStripOrALineStrip) {
    ASSERT_EQ(G_D3D_PaintLine(0, 0, 5, 7, 0xFFFFFF), 0);
    const float corners[8] = {10, 10, 10, 30, 30, 30, 30, 10};
    const unsigned calls = GraphSys.DrawCalls;
    ASSERT_EQ(G_D3D_PaintQuadrangle(corners, 0xFFFFFF, 1), 0);
    ASSERT_EQ(G_D3D_PaintQuadrangle(corners, 0xFFFFFF, 0), 0);
    // The batched line first, then the strip and the closed outline.
    EXPECT_EQ(Draws(), (std::vector<std::string>{"2:1:20", "5:2:20", "3:4:20"}));
    EXPECT_EQ(GraphSys.DrawCalls, calls + 3);
    EXPECT_EQ(D3D9StateCache.FVF, 0x44u);
    const std::vector<std::vector<Vertex>> drawn = Drawn();
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[1], At({{10, 10}, {30, 10}, {10, 30}, {30, 30}}, White));
    EXPECT_EQ(drawn[2], At({{10, 10}, {10, 30}, {30, 30}, {30, 10}, {10, 10}}, White));
    EXPECT_EQ(G_D3D_PaintQuadrangle(nullptr, 0xFFFFFF, 1), -1);
}

TEST_F(D3D9ShapesTest, QuadrangleStripStartsClockwise) {
    struct Case {
        std::array<float, 8> Corners;
        std::vector<std::pair<float, float>> Strip;
    };
    const Case cases[] = {
        // Counter-clockwise and clockwise corners give the same strip.
        {{10, 10, 10, 30, 30, 30, 30, 10}, {{10, 10}, {30, 10}, {10, 30}, {30, 30}}},
        {{10, 10, 30, 10, 30, 30, 10, 30}, {{10, 10}, {30, 10}, {10, 30}, {30, 30}}},
        // p1, p2, p4 in a line: the second triangle decides; p4, p2, p3 turning clockwise keeps the
        // order, turning the other way exchanges p2 and p4.
        {{0, 0, 10, 0, 5, -10, 20, 0}, {{0, 0}, {10, 0}, {20, 0}, {5, -10}}},
        {{0, 0, 10, 0, 5, 10, 20, 0}, {{0, 0}, {20, 0}, {10, 0}, {5, 10}}},
    };
    for (const Case& c : cases) {
        capture_->Draws().clear();
        ASSERT_EQ(G_D3D_PaintQuadrangle(c.Corners.data(), 0xFFFFFF, 1), 0);
        ASSERT_EQ(Drawn().size(), 1u);
        EXPECT_EQ(Drawn()[0], At(c.Strip, White)) << c.Corners[2] << "," << c.Corners[3];
    }
}

TEST_F(D3D9ShapesTest, VertexListPrimitiveCounts) {
    std::vector<VERTEX2D> vertices(7);
    struct Case {
        int Type, Count;
        const char* Draw;
    };
    const Case cases[] = {{5, 7, "5:5:28"}, {6, 7, "6:5:28"}, {1, 7, "1:7:28"},
                          {2, 7, "2:3:28"}, {3, 7, "3:6:28"}, {4, 7, "4:2:28"}};
    for (const Case& c : cases) {
        StartTrace();
        ASSERT_EQ(G_D3D_PaintVertexList2D(vertices.data(), c.Count, c.Type, nullptr, 0, 0, 0, 0, 0), 0);
        EXPECT_EQ(Draws(), std::vector<std::string>{c.Draw}) << c.Type;
    }
    EXPECT_EQ(D3D9StateCache.FVF, 0x144u);
    // Bad input draws nothing.
    StartTrace();
    EXPECT_EQ(G_D3D_PaintVertexList2D(vertices.data(), 7, 7, nullptr, 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(G_D3D_PaintVertexList2D(nullptr, 7, 5, nullptr, 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(G_D3D_PaintVertexList2D(vertices.data(), 0, 5, nullptr, 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(G_D3D_PaintVertexList2D(vertices.data(), 2, 4, nullptr, 0, 0, 0, 0, 0), 0);
    GRAPHREC graph{};
    EXPECT_EQ(G_D3D_PaintVertexList2D(vertices.data(), 7, 5, &graph, 0, 0, 0, 0, 0), -1);
    EXPECT_TRUE(Draws().empty());
}

TEST_F(D3D9ShapesTest, WithoutADeviceEveryBodyFails) {
    Graphics_D3D9_TerminatePlatform();
    const float corners[8] = {};
    VERTEX2D vertex{};
    EXPECT_EQ(G_D3D_DrawCircle(1, 1, 1, 0, 0, 0, 0), -1);
    EXPECT_EQ(G_D3D_PaintCircleThick(1, 1, 1, 0, 2), -1);
    EXPECT_EQ(G_D3D_PaintOval(1, 1, 1, 1, 0, 0, 0, 0), -1);
    EXPECT_EQ(G_D3D_PaintOvalThick(1, 1, 3, 3, 0, 2), -1);
    EXPECT_EQ(G_D3D_PaintFilledBox(0, 0, 2, 2, 0), -1);
    EXPECT_EQ(G_D3D_PaintBoxOutline(0, 0, 2, 2, 0), -1);
    EXPECT_EQ(G_D3D_PaintLine(0, 0, 2, 2, 0), -1);
    EXPECT_EQ(G_D3D_PaintTriangle(0, 0, 2, 2, 0, 2, 0, 1), -1);
    EXPECT_EQ(G_D3D_PaintQuadrangle(corners, 0, 1), -1);
    EXPECT_EQ(G_D3D_PaintVertexList2D(&vertex, 1, 1, nullptr, 0, 0, 0, 0, 0), -1);
}

} // namespace
} // namespace D3D9Test
