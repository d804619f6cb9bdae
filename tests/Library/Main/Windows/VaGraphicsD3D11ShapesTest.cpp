// Shape drawing of the Direct3D 11 back end: the vertices, topologies, draw
// calls and flushes each body makes on the recording device, its failure paths,
// and, on the GL executor, the pixels it sets, against sets worked out by hand
// and against the software renderer drawing the same shapes.
#include "D3D11PipelineTestSupport.h"
#include "D3DDrawTestSupport.h"

#include "VaSoftImage.h"
#include "VaSoftShapes.h"
#include "platform/d3d/D3DFront.h"
#include "platform/d3d/gl/GlContext.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace D3D11Test {
namespace {

using namespace VaVor;
using namespace Win32;

using D3DDrawTest::AsVertices;
using D3DDrawTest::At;
using D3DDrawTest::Vertex;

// The two vertices of each span (row, first, last) of a filled curve: a tenth right of the first
// pixel's left edge and of the last pixel's right edge, a fifth below the row's top.
std::vector<std::pair<float, float>> SpanEnds(const std::vector<std::array<int, 3>>& spans,
                                              float rowOffset = 0.2f) {
    std::vector<std::pair<float, float>> out;
    // The last pixel is inclusive, so the right end lies one pixel further on: {100, 97, 103}
    // gives (97.1, 100.2) and (104.1, 100.2). A span whose last pixel is one before its first
    // gives two equal points.
    for (const auto& [row, first, last] : spans) {
        out.push_back({static_cast<float>(first) + 0.1f, static_cast<float>(row) + rowOffset});
        out.push_back({static_cast<float>(last + 1) + 0.1f, static_cast<float>(row) + rowOffset});
    }
    return out;
}

// The sums are formed just as in CurveModel::Point, because the vertices are compared as exact
// floats: pixel (97, 100) must become 97.1f, 100.1f in both places.
std::vector<std::pair<float, float>> PointsAt(const std::vector<std::pair<int, int>>& points) {
    std::vector<std::pair<float, float>> out;
    for (const auto& [x, y] : points)
        out.push_back({static_cast<float>(x) + 0.1f, static_cast<float>(y) + 0.1f});
    return out;
}

// With this as the batch's tint, a colour of 0xFFFFFF stays 0xFFFFFFFF in either byte order, so
// the tests of positions do not depend on how colours are multiplied or swapped.
constexpr std::uint32_t White = 0xFFFFFFFFu;

// Gives each test an empty batch and an empty trace. Shapes reach the device in two ways here:
// curves and vertex lists are drawn at once and read back from the general vertex buffer, while
// boxes, lines, triangles and quadrangles wait in the mapped batch until something flushes it.
class D3D11ShapesTest : public PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        // A skip or fatal failure in the base SetUp only leaves that function, so it has to be
        // asked for here before the device and its context are used.
        if (IsSkipped() || HasFatalFailure()) return;
        GraphSys.DrawArea = VaVor::RECT{0, 0, 640, 480};
        GraphSys.VertexColourBgra = 1;
        C.BatchDiffuse = White;
        // Untextured drawing prepared once, so that the traces below hold only the shapes' own work.
        Graphics_D3D11_PrepareDraw(32);
        // Empties the batch after the preparation, so that the vertex counts in the tests start
        // from 0. Restart comes last because the preparation and the flush may themselves write to
        // the trace.
        Graphics_D3D11_FlushVertexBatch(-1, 0);
        Restart();
    }

    // A new trace, which begins with the topology the device has.
    void Restart() {
        ClearTrace();
        // A topology that is already set need not appear in the trace again, so Draws needs this
        // value for the draws that come before the first change.
        topology_ = C.Topology;
    }

    // The draw calls of the trace with the topology set before each, as "topology:count".
    std::vector<std::string> Draws() const {
        // Walks the trace in order and carries the current topology along, starting from the one
        // noted by Restart. Changing a shape's topology therefore shows up in the strings even
        // where only the state call moved.
        std::vector<std::string> out;
        std::string topology = std::to_string(topology_);
        for (const std::string& line : Trace()) {
            // The prefix is 23 characters long, and 24 are taken off the length to drop the
            // closing bracket too: "IASetPrimitiveTopology(4)" leaves "4". Searching backwards
            // from position 0 matches only at the start of the line.
            if (line.rfind("IASetPrimitiveTopology(", 0) == 0) topology = line.substr(23, line.size() - 24);
            if (line.rfind("Draw(", 0) == 0)
                out.push_back(topology + ":" + line.substr(5, line.find(',') - 5));
        }
        return out;
    }
    // The vertices of the last direct draw of count vertices.
    std::vector<Vertex> LastDirect(int count) {
        // A vertex here is 20 bytes: four floats and a packed colour. The bytes are read from the
        // start of the buffer, so only the most recent direct draw can be seen, and an earlier one
        // must be checked before the next shape is drawn.
        const std::vector<std::uint8_t> bytes =
            ReadBuffer(C.GeneralVertexBuffer, static_cast<UINT>(count) * 20);
        // A read of any other length gives an empty list, so the comparison in the test fails
        // instead of AsVertices running past the end of the bytes.
        return bytes.size() == static_cast<std::size_t>(count) * 20 ? AsVertices(bytes.data(), count)
                                                                    : std::vector<Vertex>{};
    }
    // The vertices of the trace's last direct draw.
    std::vector<Vertex> LastDraw() {
        // Takes the count after the colon of the last entry, so "2:402" reads 402 vertices. For a
        // curve drawn in several chunks this is the last chunk only; tests that need the whole
        // curve must keep it below 2000 vertices.
        const std::vector<std::string> draws = Draws();
        return draws.empty() ? std::vector<Vertex>{}
                             : LastDirect(std::stoi(draws.back().substr(draws.back().find(':') + 1)));
    }
    // Reads the vertices through the batch's mapping, so it has to be called before a flush, which
    // takes the count back to 0.
    static std::vector<Vertex> Batched() { return AsVertices(C.BatchMapped, C.BatchCount); }

    int topology_ = 0;
};

// ---- Curves ----

TEST_F(D3D11ShapesTest, CircleOutlinesArePointsInTheWalksOrder) {
    ASSERT_EQ(G_D3D11_DrawCircle(100, 100, 3, 0xFFFFFF, 0, 0, 0), 0);
    // Topology 1 is the point list. Radius 3 gives 4 axis points and two steps of 8 octant points,
    // 20 in all.
    EXPECT_EQ(Draws(), std::vector<std::string>{"1:20"});
    // The two axis pairs, then per step the eight octants, the last step's in coinciding pairs.
    const std::vector<std::pair<int, int>> points = {
        {97, 100}, {103, 100}, {100, 103}, {100, 97},                                           // x = 0
        {97, 101}, {103, 101}, {101, 103}, {99, 103}, {103, 99}, {97, 99}, {101, 97}, {99, 97}, // x = 1
        {98, 102}, {102, 102}, {102, 102}, {98, 102}, {102, 98}, {98, 98}, {102, 98}, {98, 98}, // x = 2
    };
    // The whole list is compared in order, doubled points included; a walk that lights the same
    // pixels in another order fails here.
    EXPECT_EQ(LastDirect(20), At(PointsAt(points), White));

    // Radius 0: the centre four times as points, once as a line.
    Restart();
    // With radius 0 both axis pairs collapse onto the centre, which makes four equal points, and
    // the walk ends before its first octant step.
    ASSERT_EQ(G_D3D11_DrawCircle(5, 6, 0, 0xFFFFFF, 0, 0, 0), 0);
    EXPECT_EQ(LastDirect(4), At(PointsAt({{5, 6}, {5, 6}, {5, 6}, {5, 6}}), White));
    Restart();
    ASSERT_EQ(G_D3D11_DrawCircle(5, 6, 0, 0xFFFFFF, 1, 0, 0), 0);
    // Topology 2 is the line list. The centre row is offered again as the top and the bottom row
    // of the disc, but each row is drawn once, so one line of two vertices is left.
    EXPECT_EQ(Draws(), std::vector<std::string>{"2:2"});
    EXPECT_EQ(LastDirect(2), At(SpanEnds({{6, 5, 5}}), White));
}

TEST_F(D3D11ShapesTest, FilledCirclesDrawEachRowOnceWithItsWidestSpan) {
    // Radius 3 at (100, 100): rows in the walk's order. The even-width flag ends every span a pixel
    // earlier; the even-height flag lifts the lower half, so the circle takes rows 97 to 102; a draw
    // area cuts spans at its sides and leaves out the rows outside it.
    struct Case {
        // Fx trims the right ends and Fy lifts the lower half. With Fy = 1 the centre row has no
        // span of its own: the first step's lower row, 100 + 1 - 1, takes its place, and the
        // bottom row moves from 103 to 102. That leaves six rows instead of seven.
        int Fx, Fy;
        // Right and bottom are exclusive. With the area {99, 98, 640, 102}, row 102 is left out as
        // well as 97 and 103, and the spans that would start at 97 or 98 start at 99.
        VaVor::RECT Area;
        std::vector<std::array<int, 3>> Spans; // row, first, last
    } const cases[] = {
        {0,
         0,
         {0, 0, 640, 480},
         {{100, 97, 103},
          {101, 97, 103},
          {99, 97, 103},
          {103, 99, 101},
          {97, 99, 101},
          {102, 98, 102},
          {98, 98, 102}}},
        {1,
         0,
         {0, 0, 640, 480},
         {{100, 97, 102},
          {101, 97, 102},
          {99, 97, 102},
          {103, 99, 100},
          {97, 99, 100},
          {102, 98, 101},
          {98, 98, 101}}},
        {0,
         1,
         {0, 0, 640, 480},
         {{100, 97, 103}, {99, 97, 103}, {102, 99, 101}, {97, 99, 101}, {101, 98, 102}, {98, 98, 102}}},
        {0, 0, {99, 98, 640, 102}, {{100, 99, 103}, {101, 99, 103}, {99, 99, 103}, {98, 99, 102}}},
    };
    for (const Case& c : cases) {
        GraphSys.DrawArea = c.Area;
        Restart();
        ASSERT_EQ(G_D3D11_DrawCircle(100, 100, 3, 0xFFFFFF, 1, c.Fx, c.Fy), 0);
        // Two vertices for each span, so the seven rows of the plain disc make one draw of 14.
        const int count = static_cast<int>(c.Spans.size()) * 2;
        EXPECT_EQ(Draws(), std::vector<std::string>{"2:" + std::to_string(count)});
        EXPECT_EQ(LastDirect(count), At(SpanEnds(c.Spans), White)) << c.Fx << c.Fy << " " << c.Area.left;
    }
}

TEST_F(D3D11ShapesTest, ALargeFilledCircleIsDrawnInChunksOf2000Vertices) {
    // The circle reaches from 400 to 1600 across and from 100 to 1300 down. The area has to hold
    // all of it, or fewer rows would be drawn and the chunk sizes below would change.
    GraphSys.DrawArea = VaVor::RECT{0, 0, 2000, 1400};
    ASSERT_EQ(G_D3D11_DrawCircle(1000, 700, 600, 0xFFFFFF, 1, 0, 0), 0);
    // 1,201 rows, two vertices each.
    EXPECT_EQ(Draws(), (std::vector<std::string>{"2:2000", "2:402"}));
    // One full chunk is 2000 vertices of 20 bytes, 40,000 bytes, and the work buffer must have
    // grown to hold at least that.
    EXPECT_GE(GraphSys.WorkBufferSize[0], 40000);
}

// The curves' points and spans worked out step by step from the midpoint rules, in 64-bit
// integers, with the emission rules of the draw area and the row map.
class CurveModel {
public:
    // One flag per row from 0 to the bottom of the area, which lets Span index by the row itself.
    // Flags and output are kept between calls, so a model serves for one shape only; a second one
    // would lose the rows already taken.
    explicit CurveModel(const VaVor::RECT& area)
        : area_(area), rows_(static_cast<std::size_t>(area.bottom)) {}

    // Walks one octant from (0, r) to the diagonal and mirrors it. The trims fx and fy are
    // subtracted only from coordinates right of and below the centre, which makes the width or the
    // height even. The order of the emissions is part of the expected result.
    std::vector<std::pair<float, float>> Circle(long long x, long long y, long long r, long long fx,
                                                long long fy, bool fill) {
        long long cx = 0, cy = r, d = 3 - 2 * r;
        // The second coordinate is lowered first and its new value goes into the decision; cx is
        // still the old one. Radius 3 starts with d = -3: the first step gives d = 3 at (1, 3),
        // the second lowers cy to 2 and gives d = 3 - 8 + 10 = 5 at (2, 2), and the third passes
        // the diagonal.
        const auto step = [&] {
            if (d >= 0) {
                --cy;
                d -= 4 * cy;
            }
            d += 4 * cx + 6;
            ++cx;
        };
        if (fill) {
            // With the lower half lifted, the first step's lower row y + 1 - 1 is the centre row
            // already, so it is not emitted here.
            if (fy == 0) Span(x - r, x + r - fx, y);
            // At the start d is 3 - 2 * r, which is 0 or more only for radii 0 and 1. For these
            // the walk ends before its loop runs, so their top and bottom rows have to come from
            // here.
            if (d >= 0) Span(x, x - fx, y + r - fy), Span(x, x - fx, y - r);
            step();
            while (cx <= cy) {
                // These two rows move away from the centre by one in each step, and cy is their
                // half-width. Near the diagonal a row may also come from the pair below; the row
                // map then keeps the first.
                Span(x - cy, x + cy - fx, y + cx - fy);
                Span(x - cy, x + cy - fx, y - cx);
                // The rows at distance cy stay the same while cx grows. They are emitted only when
                // the next step lowers cy, as cx is then the widest for that row: for radius 3,
                // rows 97 and 103 are emitted at cx = 1 with 99 to 101.
                if (d >= 0) Span(x - cx, x + cx - fx, y + cy - fy), Span(x - cx, x + cx - fx, y - cy);
                step();
            }
            return out_;
        }
        // Each axis pair is left out when its direction is trimmed. At cx = 1 the trimmed side
        // gives x + 1 - 1 = x, or y + 1 - 1 = y, so the first step already covers the axis and the
        // pair would only double pixels.
        if (fy == 0) Point(x - r, y), Point(x + r - fx, y);
        if (fx == 0) Point(x, y + r - fy), Point(x, y - r);
        step();
        while (cx <= cy) {
            Point(x - cy, y + cx - fy), Point(x + cy - fx, y + cx - fy), Point(x + cx - fx, y + cy - fy);
            Point(x - cx, y + cy - fy), Point(x + cy - fx, y - cx), Point(x - cy, y - cx);
            Point(x + cx - fx, y - cy), Point(x - cx, y - cy);
            step();
        }
        return out_;
    }

    // Walks the circle of the major radius and scales its other coordinate down: t falls from the
    // major radius to 0 along the major axis, and m grows along the minor one. Wide and tall ovals
    // share the walk and differ in which of the two is the row. Equal radii count as wide.
    std::vector<std::pair<float, float>> Oval(long long x, long long y, long long rx, long long ry,
                                              long long fx, long long fy, bool fill) {
        const long long a = rx < 0 ? -rx : rx, b = ry < 0 ? -ry : ry;
        const bool wide = a >= b;
        // Each advance adds the minor radius to acc, and m grows when acc reaches k. For 4 x 2, k
        // is 16 / 2 = 8, so m grows on every fourth advance. Both radii must differ from 0 because
        // of this division.
        const long long major = wide ? a : b, minor = wide ? b : a, k = major * major / minor;
        long long t = major, m = 0, acc = 0, s = 3 - 2 * major, e = 3 - 4 * major;
        bool advanced = false, narrowed = false;
        const auto advance = [&] {
            acc += minor;
            // The commas keep all three actions under the condition. What acc holds beyond k is
            // carried over, so that the rounding does not add up along the curve.
            if (acc >= k) acc -= k, ++m, advanced = true;
        };
        const auto step = [&] {
            // The flags tell of the latest step only; the loops below use them to emit a point or
            // a row just where the curve moved.
            advanced = narrowed = false;
            // There are three kinds of step. While s is negative only the minor direction
            // advances; otherwise t falls, with an advance if e is negative and without one if
            // not. For 4 x 2, s starts at -5 and runs -3, -1, 1, so t first falls on the fourth
            // step, which is also the one that takes m to 1.
            if (s < 0) {
                advance();
                s += 4 * m + 2;
                e += 4 * m;
                return;
            }
            --t;
            narrowed = true;
            if (e < 0) {
                advance();
                s += 4 * (m - t) + 2;
                e += 4 * (m - t) + 2;
            } else {
                s -= 4 * t;
                e += 2 - 4 * t;
            }
        };
        if (wide && fill) {
            if (fy == 0) Span(x - major, x + major - fx, y);
            step();
            while (t >= 0) {
                // The first t seen with a new m is the widest for that row, so the row is emitted
                // when m changes and not again. For 4 x 2 this gives rows 101 and 99 at t = 3 and
                // rows 102 and 98 at t = 1.
                if (advanced) Span(x - t, x + t - fx, y + m - fy), Span(x - t, x + t - fx, y - m);
                step();
            }
        } else if (fill) {
            while (t >= 0) {
                // In a tall oval t is the row. It is emitted when the next step will lower t,
                // since m has then grown as wide as it gets on that row. At t = 0 the two rows may
                // be the same one, and the row map drops the second.
                if (s >= 0) Span(x - m, x + m - fx, y - t), Span(x - m, x + m - fx, y + t - fy);
                step();
            }
        } else if (wide) {
            if (fy == 0) Point(x - major, y), Point(x + major - fx, y);
            step();
            while (t > 0) {
                // A step in which neither coordinate moved would repeat the four points of the
                // step before.
                if (advanced || narrowed)
                    Point(x - t, y + m - fy), Point(x + t - fx, y + m - fy), Point(x - t, y - m),
                        Point(x + t - fx, y - m);
                step();
            }
            // The loop stops at t = 0, where left and right fall together, so the tips are added
            // once here. With the width trimmed, t = 1 has already given x + 1 - 1 = x and the
            // tips are left out. The upper tip comes first, as in the expected order of the drawn
            // points.
            if (fx == 0) Point(x, y - m), Point(x, y + m - fy);
        } else {
            if (fx == 0) Point(x, y - major), Point(x, y + major - fy);
            step();
            while (t > 0) {
                if (advanced || narrowed)
                    Point(x + m - fx, y - t), Point(x + m - fx, y + t - fy), Point(x - m, y - t),
                        Point(x - m, y + t - fy);
                step();
            }
            if (fy == 0) Point(x - m, y), Point(x + m - fx, y);
        }
        return out_;
    }

private:
    // Points outside the draw area are dropped one by one; left and top belong to the area, right
    // and bottom do not.
    void Point(long long px, long long py) {
        if (px >= area_.left && px < area_.right && py >= area_.top && py < area_.bottom)
            out_.push_back({static_cast<float>(px) + 0.1f, static_cast<float>(py) + 0.1f});
    }
    void Span(long long x1, long long x2, long long row) {
        // The row map is asked last, after the tests of the range, because a row outside the area
        // has no valid entry. A taken row rejects later spans, so the widest span of a row has to
        // be offered first.
        if (x2 < area_.left || x1 >= area_.right || row < area_.top || row >= area_.bottom || rows_[row])
            return;
        rows_[row] = true;
        // The end is still an inclusive pixel here, hence right - 1. For a trimmed tip such as 50
        // to 49 the end is one before the start, both vertices coincide, and the line stays in the
        // list although it lights nothing.
        const long long start = std::max<long long>(x1, area_.left),
                        end = std::min<long long>(x2, area_.right - 1);
        out_.push_back({static_cast<float>(start) + 0.1f, static_cast<float>(row) + 0.2f});
        out_.push_back({static_cast<float>(end + 1) + 0.1f, static_cast<float>(row) + 0.2f});
    }

    VaVor::RECT area_;
    std::vector<bool> rows_;
    std::vector<std::pair<float, float>> out_;
};

TEST_F(D3D11ShapesTest, CurvesFollowTheMidpointRulesStepByStep) {
    // Circles and ovals, wide, tall and round, flat and nearly so, with each trim, some cut by the
    // draw area: every point and span in order.
    struct Case {
        // For a circle only RX is used, as its radius. The negative radii check that ovals are
        // walked by their magnitudes.
        bool Oval;
        int X, Y, RX, RY, Fx, Fy;
        VaVor::RECT Area;
    } const cases[] = {
        {false, 300, 200, 37, 0, 0, 0, {0, 0, 640, 480}},  {false, 300, 200, 150, 0, 1, 1, {0, 0, 640, 480}},
        {false, 20, 30, 61, 0, 1, 0, {5, 10, 70, 400}},    {false, 300, 200, 1, 0, 0, 1, {0, 0, 640, 480}},
        {true, 300, 200, 90, 23, 0, 0, {0, 0, 640, 480}},  {true, 300, 200, 23, 90, 0, 0, {0, 0, 640, 480}},
        {true, 300, 200, 120, 7, 1, 1, {0, 0, 640, 480}},  {true, 300, 200, -7, 120, 1, 0, {0, 0, 640, 480}},
        {true, 300, 200, 40, 40, 0, 1, {0, 0, 640, 480}},  {true, 300, 200, 250, 1, 0, 0, {0, 0, 640, 480}},
        {true, 300, 200, 1, 150, 1, 1, {0, 0, 640, 480}},  {true, 10, 220, 55, 31, 0, 0, {0, 200, 40, 240}},
        {true, 300, 200, 99, -98, 1, 0, {0, 0, 640, 480}}, {true, 300, 200, 3, 170, 0, 1, {0, 0, 640, 480}},
    };
    for (const Case& c : cases)
        for (int fill : {0, 1}) {
            SCOPED_TRACE(testing::Message() << (c.Oval ? "oval " : "circle ") << c.RX << " x " << c.RY
                                            << " trims " << c.Fx << c.Fy << " fill " << fill);
            GraphSys.DrawArea = c.Area;
            Restart();
            CurveModel model(c.Area);
            const auto expected = c.Oval ? model.Oval(c.X, c.Y, c.RX, c.RY, c.Fx, c.Fy, fill != 0)
                                         : model.Circle(c.X, c.Y, c.RX, c.Fx, c.Fy, fill != 0);
            // Above this size a curve is drawn in several chunks and LastDraw would return only
            // the last of them.
            ASSERT_LT(expected.size(), 2000u);
            ASSERT_EQ(c.Oval ? G_D3D11_PaintOval(c.X, c.Y, c.RX, c.RY, 0xFFFFFF, fill, c.Fx, c.Fy)
                             : G_D3D11_DrawCircle(c.X, c.Y, c.RX, 0xFFFFFF, fill, c.Fx, c.Fy),
                      0);
            EXPECT_EQ(LastDraw(), At(expected, White));
        }
}

TEST_F(D3D11ShapesTest, OvalsFollowTheWalkAlongTheirMajorAxis) {
    // Topmost is not first here: the walk starts with the centre row and then emits rows in pairs,
    // lower before upper, moving outwards.
    ASSERT_EQ(G_D3D11_PaintOval(100, 100, 4, 2, 0xFFFFFF, 1, 0, 0), 0);
    EXPECT_EQ(
        LastDirect(10),
        At(SpanEnds({{100, 96, 104}, {101, 97, 103}, {99, 97, 103}, {102, 99, 101}, {98, 99, 101}}), White));
    Restart();
    ASSERT_EQ(G_D3D11_PaintOval(100, 100, 4, 2, 0xFFFFFF, 0, 0, 0), 0);
    // Two points on the long axis, three groups of four, and two tips make 16.
    EXPECT_EQ(Draws(), std::vector<std::string>{"1:16"});
    const std::vector<std::pair<int, int>> outline = {
        {96, 100}, {104, 100}, {97, 101}, {103, 101}, {97, 99}, {103, 99}, {98, 101}, {102, 101},
        {98, 99},  {102, 99},  {99, 102}, {101, 102}, {99, 98}, {101, 98}, {100, 98}, {100, 102}};
    EXPECT_EQ(LastDirect(16), At(PointsAt(outline), White));
    // Negative radii draw as their magnitudes; a tall oval is the wide one with the axes exchanged.
    Restart();
    ASSERT_EQ(G_D3D11_PaintOval(100, 100, -4, -2, 0xFFFFFF, 0, 0, 0), 0);
    EXPECT_EQ(LastDirect(16), At(PointsAt(outline), White));
    Restart();
    ASSERT_EQ(G_D3D11_PaintOval(100, 100, 2, 4, 0xFFFFFF, 0, 0, 0), 0);
    std::vector<std::pair<int, int>> mirrored;
    // Truncation turns 97.1 back into pixel 97, and X and Y are exchanged. The centre (100, 100)
    // lies on the diagonal, so the exchange maps it to itself and the two ovals can be compared
    // directly.
    for (const Vertex& v : LastDirect(16)) mirrored.push_back({static_cast<int>(v.Y), static_cast<int>(v.X)});
    // The tall walk emits its points in another order, so order is ignored; a multiset still
    // counts doubled points, which a set would hide.
    std::multiset<std::pair<int, int>> tall(mirrored.begin(), mirrored.end());
    EXPECT_EQ(tall, (std::multiset<std::pair<int, int>>(outline.begin(), outline.end())));
}

TEST_F(D3D11ShapesTest, TrimmedTallOvalsHaveNoGapAndNoDoubledPixelAtTheirTips) {
    // Wide 3 x 2 and tall 2 x 3 with both flags: the same pixels with the axes exchanged.
    for (int flags = 1; flags < 4; ++flags) {
        // The low bit trims the width and the high bit the height. Flags 0 are left out because
        // the test is about the trimmed tips.
        const int fx = flags & 1, fy = flags >> 1;
        Restart();
        ASSERT_EQ(G_D3D11_PaintOval(50, 50, 3, 2, 0xFFFFFF, 0, fx, fy), 0);
        std::multiset<std::pair<int, int>> wide;
        for (const Vertex& v : LastDraw()) wide.insert({static_cast<int>(v.X), static_cast<int>(v.Y)});
        Restart();
        // The trims are exchanged together with the radii, fy before fx, as the tall oval's width
        // plays the part of the wide one's height.
        ASSERT_EQ(G_D3D11_PaintOval(50, 50, 2, 3, 0xFFFFFF, 0, fy, fx), 0);
        std::multiset<std::pair<int, int>> tall;
        for (const Vertex& v : LastDraw()) tall.insert({static_cast<int>(v.Y), static_cast<int>(v.X)});
        EXPECT_EQ(tall, wide) << "flags " << fx << fy;
        // A set drops duplicates, so equal sizes mean that no pixel was emitted twice.
        EXPECT_EQ((std::set<std::pair<int, int>>(wide.begin(), wide.end()).size()), wide.size()) << fx << fy;
    }
}

TEST_F(D3D11ShapesTest, ThickOutlinesDrawOneOrTwoLinesPerRow) {
    // A ring of radius 10 and thickness 3 (outer radius 11): rows 89 to 111, two lines where the inner
    // outline holds the middle of the row, one elsewhere; every line 0.1 below the row's top.
    ASSERT_EQ(G_D3D11_PaintCircleThick(100, 100, 10, 0xFFFFFF, 3), 0);
    ASSERT_EQ(Draws().size(), 1u);
    const std::vector<Vertex> lines = LastDraw();
    std::map<int, int> perRow;
    // Two vertices make a line. Each must lie on one row and run from left to right with a length
    // above 0, so an empty line beside the hole would fail too.
    for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
        EXPECT_EQ(lines[i].Y, lines[i + 1].Y);
        EXPECT_LT(lines[i].X, lines[i + 1].X);
        ++perRow[static_cast<int>(lines[i].Y)];
        EXPECT_EQ(lines[i].Y, static_cast<float>(static_cast<int>(lines[i].Y)) + 0.1f);
    }
    // The outer radius is 10 + 3 / 2 = 11 in whole numbers, which gives rows 100 - 11 = 89 to 111,
    // 23 in all. Row 100 crosses the hole and needs two lines, while the outermost row lies wholly
    // in the ring.
    EXPECT_EQ(perRow.begin()->first, 89);
    EXPECT_EQ(perRow.rbegin()->first, 111);
    EXPECT_EQ(perRow.size(), 23u);
    EXPECT_EQ(perRow[100], 2);
    EXPECT_EQ(perRow[89], 1);
    // A ring thicker than its radius is a full disc: one line per row.
    Restart();
    ASSERT_EQ(G_D3D11_PaintCircleThick(100, 100, 2, 0xFFFFFF, 8), 0);
    // The outer radius is 2 + 8 / 2 = 6, so rows 94 to 106 make 13 lines or 26 vertices. In the
    // loop below, i / 2 is the row's number, as both ends of a line share their Y.
    EXPECT_EQ(Draws(), std::vector<std::string>{"2:26"});
    const std::vector<Vertex> disc = LastDirect(26);
    for (std::size_t i = 0; i < disc.size(); i += 2) EXPECT_EQ(disc[i].Y, 94.1f + static_cast<float>(i / 2));
}

TEST_F(D3D11ShapesTest, CurvesThatCannotBeDrawnAnswerMinusOne) {
    const std::string batch = Id(C.BatchBuffer);
    // Thickness 1 fails before anything else; the thick oval fails when a radius of the ring would
    // reach 0; an oval with a radius of 0 fails after the batch was flushed.
    EXPECT_EQ(G_D3D11_PaintCircleThick(100, 100, 10, 0xFFFFFF, 1), -1);
    EXPECT_EQ(G_D3D11_PaintOvalThick(100, 100, 10, 5, 0xFFFFFF, 1), -1);
    EXPECT_EQ(Trace(), std::vector<std::string>{});
    // Half the thickness is 3 and the smaller radius only 2, so there is no room for the inner
    // outline. Only draws are checked here and not the whole trace.
    EXPECT_EQ(G_D3D11_PaintOvalThick(100, 100, 10, 2, 0xFFFFFF, 6), -1);
    EXPECT_EQ(Draws(), std::vector<std::string>{});
    // Puts six vertices into the batch so that a flush can be seen. The trace restarts after it,
    // so the flush is the only draw expected; the second failing oval finds the batch empty and
    // adds none.
    G_D3D11_PaintFilledBox(0, 0, 4, 4, 0xFFFFFF);
    Restart();
    EXPECT_EQ(G_D3D11_PaintOval(100, 100, 0, 5, 0xFFFFFF, 1, 0, 0), -1);
    EXPECT_EQ(G_D3D11_PaintOval(100, 100, 5, 0, 0xFFFFFF, 0, 0, 0), -1);
    EXPECT_EQ(Draws(), std::vector<std::string>{"4:6"});
    // Radii beyond the walks' reach (2^28) draw nothing, as in the software renderer.
    Restart();
    // A radius this large is answered with 0 and not -1: it counts as drawn with nothing visible,
    // unlike a radius of 0. The oval's negative radius has the magnitude 2^28 + 1 and is judged by
    // that.
    EXPECT_EQ(G_D3D11_DrawCircle(100, 100, (1 << 28) + 1, 0xFFFFFF, 1, 0, 0), 0);
    EXPECT_EQ(G_D3D11_PaintOval(100, 100, 5, -(1 << 28) - 1, 0xFFFFFF, 0, 0, 0), 0);
    EXPECT_EQ(Draws(), std::vector<std::string>{});
    // The thick oval draws when its ring fits.
    Restart();
    EXPECT_EQ(G_D3D11_PaintOvalThick(100, 100, 10, 5, 0xFFFFFF, 2), 0);
    EXPECT_EQ(Draws().size(), 1u);
}

// ---- Batched shapes ----

TEST_F(D3D11ShapesTest, BoxesNormaliseTheirCornersAndShareTheBatch) {
    ASSERT_EQ(G_D3D11_PaintFilledBox(30, 40, 10, 20, 0xFFFFFF), 0);
    const std::vector<Vertex> box = At({{10, 20}, {30, 20}, {10, 40}, {30, 40}, {10, 40}, {30, 20}}, White);
    EXPECT_EQ(Batched(), box);
    // Clipped into the draw area; wholly outside it nothing is touched.
    ASSERT_EQ(G_D3D11_PaintFilledBox(630, 470, 700, 500, 0xFFFFFF), 0);
    // Six vertices of each box: the second box joined the first in the batch without a draw
    // between them. Vertex 6 is its upper left corner, kept as given, and vertex 9 its lower right
    // one, cut from (700, 500) to (640, 480).
    ASSERT_EQ(C.BatchCount, 12);
    EXPECT_EQ(Batched()[6], (Vertex{630, 470, 0, 1, White}));
    EXPECT_EQ(Batched()[9], (Vertex{640, 480, 0, 1, White}));
    // Set by hand as a marker: if it is still 1 after the call, the body returned before it took
    // up the changed state.
    GraphSys.DrawStateChanged = 1;
    Restart();
    ASSERT_EQ(G_D3D11_PaintFilledBox(700, 10, 720, 20, 0xFFFFFF), 0);
    EXPECT_EQ(C.BatchCount, 12);
    EXPECT_EQ(GraphSys.DrawStateChanged, 1);
    EXPECT_EQ(Trace(), std::vector<std::string>{});

    // The outline: top, right, left and bottom edges, 24 vertices of the same list.
    ASSERT_EQ(G_D3D11_PaintBoxOutline(30, 20, 10, 40, 0xFFFFFF), 0);
    // The corners of an edge in the same order as for a filled box: two triangles that share the
    // diagonal from the lower left to the upper right.
    const auto rect = [](float l, float t, float r, float b) {
        return std::vector<std::pair<float, float>>{{l, t}, {r, t}, {l, b}, {r, b}, {l, b}, {r, t}};
    };
    std::vector<std::pair<float, float>> outline;
    // The top edge has the full width, the sides start one row below it, and the bottom edge runs
    // from 11 to 29 between them. No pixel is covered twice, which would show in a translucent
    // colour.
    for (const auto& edge :
         {rect(10, 20, 30, 21), rect(29, 21, 30, 40), rect(10, 21, 11, 40), rect(11, 39, 29, 40)})
        outline.insert(outline.end(), edge.begin(), edge.end());
    const std::vector<Vertex> all = Batched();
    ASSERT_EQ(all.size(), 36u);
    EXPECT_EQ(std::vector<Vertex>(all.begin() + 12, all.end()), At(outline, White));
    EXPECT_EQ(Draws(), std::vector<std::string>{});
    // A line changes the topology: the 36 vertices are drawn first.
    ASSERT_EQ(G_D3D11_PaintLine(0, 0, 5, 5, 0xFFFFFF), 0);
    EXPECT_EQ(Draws(), std::vector<std::string>{"4:36"});
    EXPECT_EQ(C.BatchTopology, D3D11_PRIMITIVE_TOPOLOGY_LINELIST);
    EXPECT_EQ(C.BatchCount, 2);
}

TEST_F(D3D11ShapesTest, LinesNudgeTheirEndsBackTowardsTheStart) {
    struct Case {
        int X1, Y1, X2, Y2;
        // An end starts from the pixel centre, a half added to each coordinate, and a line along
        // an axis is then moved by 0.1 against its direction: downwards 20 becomes 20.4, upwards
        // 40 becomes 40.6. The slanted line from (1, 2) to (4, 8) keeps its centres.
        float Want[4];
    } const cases[] = {
        {10, 20, 10, 40, {10.5f, 20.4f, 10.5f, 40.4f}}, {10, 40, 10, 20, {10.5f, 40.6f, 10.5f, 20.6f}},
        {3, 7, 9, 7, {3.4f, 7.5f, 9.4f, 7.5f}},         {9, 7, 3, 7, {9.6f, 7.5f, 3.6f, 7.5f}},
        {1, 2, 4, 8, {1.5f, 2.5f, 4.5f, 8.5f}},
    };
    for (const Case& c : cases) {
        // Empties the batch, so that Batched holds just the two vertices of this line.
        Graphics_D3D11_FlushVertexBatch(-1, 0);
        ASSERT_EQ(G_D3D11_PaintLine(c.X1, c.Y1, c.X2, c.Y2, 0xFFFFFF), 0);
        EXPECT_EQ(Batched(), At({{c.Want[0], c.Want[1]}, {c.Want[2], c.Want[3]}}, White))
            << c.X1 << ", " << c.Y1 << " to " << c.X2 << ", " << c.Y2;
    }
    // A line of length zero touches nothing.
    Graphics_D3D11_FlushVertexBatch(-1, 0);
    Restart();
    GraphSys.DrawStateChanged = 1;
    ASSERT_EQ(G_D3D11_PaintLine(5, 5, 5, 5, 0xFFFFFF), 0);
    EXPECT_EQ(C.BatchCount, 0);
    EXPECT_EQ(GraphSys.DrawStateChanged, 1);
    EXPECT_EQ(Trace(), std::vector<std::string>{});
}

TEST_F(D3D11ShapesTest, FilledTrianglesCoverTheSoftwareRenderersRowsInTheWindingTheCullModeLetsThrough) {
    // The software renderer fills (0, 0), (0, 10), (10, 0) (corners at pixel centres) row by row from
    // the pixel that holds the left edge to the one that holds the right edge: the triangle widened
    // by half a pixel to each side, moved 1/256 right so that pixel centres on its left edges are left
    // out and those on its right edges taken in. With the pixel centre (0.5, 0.5) of pixel (0, 0), its
    // corners on the device.
    const float step = 1 / 256.0f;
    // The corners sit at the centres (0.5, 0.5), (0.5, 10.5) and (10.5, 0.5). Half a pixel to each
    // side turns the top edge into 0 to 11 and the bottom corner into 0 to 1, and then the step is
    // added. Top and bottom are not widened.
    const std::vector<std::pair<float, float>> hull = {
        {0 + step, 0.5f}, {11 + step, 0.5f}, {1 + step, 10.5f}, {0 + step, 10.5f}};
    // (0, 0), (0, 10), (10, 0) turns counter-clockwise on screen (c < 0); the other order clockwise.
    struct Case {
        // Exchanged tells whether the body has to reverse the order of the corners. The cases show
        // mode 1 letting clockwise triangles through and mode 2 counter-clockwise ones; modes 0
        // and 7 leave the order as it was given.
        int Cull;
        bool Clockwise, Exchanged;
    } const cases[] = {{0, false, false}, {0, true, false}, {1, false, true}, {1, true, false},
                       {2, false, false}, {2, true, true},  {7, false, false}};
    for (const Case& c : cases) {
        GraphSys.Draw.CullMode = c.Cull;
        Graphics_D3D11_FlushVertexBatch(-1, 0);
        // The call passes the second corner as (x2, y2) and the third as (y2, x2), so these two
        // numbers give both orders: (0, 10), (10, 0) counter-clockwise and (10, 0), (0, 10)
        // clockwise.
        const int x2 = c.Clockwise ? 10 : 0, y2 = c.Clockwise ? 0 : 10;
        ASSERT_EQ(G_D3D11_PaintTriangle(0, 0, x2, y2, y2, x2, 0xFFFFFF, 1), 0);
        // The sign expected of the vertices that were batched: 1 for clockwise, -1 for
        // counter-clockwise, turned over if the corners were exchanged.
        const double turn = (c.Clockwise ? 1.0 : -1.0) * (c.Exchanged ? -1.0 : 1.0);
        D3DDrawTest::ExpectFilledHull(Batched(), hull, turn,
                                      "cull " + std::to_string(c.Cull) + (c.Clockwise ? " clockwise" : ""));
        for (const Vertex& v : Batched()) EXPECT_EQ(v.Diffuse, White);
        EXPECT_EQ(C.BatchTopology, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    }
    // Corners on a line fill nothing.
    Graphics_D3D11_FlushVertexBatch(-1, 0);
    ASSERT_EQ(G_D3D11_PaintTriangle(0, 0, 5, 5, 10, 10, 0xFFFFFF, 1), 0);
    EXPECT_EQ(C.BatchCount, 0);
    // The outline is three lines.
    Graphics_D3D11_FlushVertexBatch(-1, 0);
    ASSERT_EQ(G_D3D11_PaintTriangle(1, 2, 3, 4, 5, 6, 0xFFFFFF, 0), 0);
    // The corners go in as given, without the half pixel and the nudge of PaintLine, and the third
    // line returns to the first corner.
    EXPECT_EQ(Batched(), At({{1, 2}, {3, 4}, {3, 4}, {5, 6}, {5, 6}, {1, 2}}, White));
    EXPECT_EQ(C.BatchTopology, D3D11_PRIMITIVE_TOPOLOGY_LINELIST);
}

TEST_F(D3D11ShapesTest, QuadranglesShareTheirSecondDiagonal) {
    // The corners go round the shape. Filled, they become the triangles 0, 1, 3 and 2, 3, 1, which
    // share the diagonal between corners 1 and 3; as an outline they are four lines, the last one
    // back to corner 0. Fractions are kept.
    const float corners[8] = {1.5f, 2.0f, 10.0f, 2.25f, 11.0f, 9.0f, 0.5f, 8.0f};
    ASSERT_EQ(G_D3D11_PaintQuadrangle(corners, 0xFFFFFF, 1), 0);
    EXPECT_EQ(
        Batched(),
        At({{1.5f, 2.0f}, {10.0f, 2.25f}, {0.5f, 8.0f}, {11.0f, 9.0f}, {0.5f, 8.0f}, {10.0f, 2.25f}}, White));
    Graphics_D3D11_FlushVertexBatch(-1, 0);
    ASSERT_EQ(G_D3D11_PaintQuadrangle(corners, 0xFFFFFF, 0), 0);
    EXPECT_EQ(Batched(), At({{1.5f, 2.0f},
                             {10.0f, 2.25f},
                             {10.0f, 2.25f},
                             {11.0f, 9.0f},
                             {11.0f, 9.0f},
                             {0.5f, 8.0f},
                             {0.5f, 8.0f},
                             {1.5f, 2.0f}},
                            White));
}

TEST_F(D3D11ShapesTest, VertexColoursAreTheColourTimesTheTintWithTheDrawAlpha) {
    C.BatchDiffuse = 0x80FF8040u; // alpha 0x80, tint FF, 80, 40 in the vertex byte order
    GraphSys.Draw.Depth2D = 0.25f;
    ASSERT_EQ(G_D3D11_PaintLine(0, 0, 3, 3, 0x00C86432), 0); // red 200, green 100, blue 50
    // 255 * 200 / 255, 128 * 100 / 255 = 50, 64 * 50 / 255 = 12.
    EXPECT_EQ(Batched()[0], (Vertex{0.5f, 0.5f, 0.25f, 1.0f, 0x80C8320Cu}));
    // The curves colour their points and lines alike.
    ASSERT_EQ(G_D3D11_DrawCircle(10, 10, 0, 0x00C86432, 0, 0, 0), 0);
    EXPECT_EQ(LastDirect(4)[0], (Vertex{10.1f, 10.1f, 0.25f, 1.0f, 0x80C8320Cu}));
    // In R8G8B8A8 order red and blue trade places: 255 * 50 / 255, 64 * 200 / 255 = 50.
    GraphSys.VertexColourBgra = 0;
    Graphics_D3D11_FlushVertexBatch(-1, 0);
    ASSERT_EQ(G_D3D11_PaintLine(0, 0, 3, 3, 0x00C86432), 0);
    // Only the colour changes its byte order; the tint is already in that of the vertices. The
    // high byte is 255 * 50 / 255 = 50, green stays 50, and the low byte is 64 * 200 / 255 = 50,
    // so three equal bytes 0x32 follow the alpha.
    EXPECT_EQ(Batched()[0].Diffuse, 0x80323232u);
}

// ---- The vertex list ----

TEST_F(D3D11ShapesTest, ATriangleFanIsDrawnAsATriangleList) {
    std::vector<VERTEX2D> fan(5);
    for (int i = 0; i < 5; ++i) {
        // Each vertex carries its own index as X, so the order in the buffer can be read back from
        // the first float of each vertex.
        fan[i] = VERTEX2D{static_cast<float>(i), static_cast<float>(10 * i), 0, 1, 1, 2, 3, 4, 0, 0};
    }
    ASSERT_EQ(G_D3D11_PaintVertexList2D(fan.data(), 5, 6, nullptr, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(Draws(), std::vector<std::string>{"4:9"});
    // A list vertex has 28 bytes, 8 more than a shape vertex, for the texture coordinates after
    // the colour. Five fan vertices make 5 - 2 = 3 triangles, nine vertices.
    const std::vector<std::uint8_t> bytes = ReadBuffer(C.GeneralVertexBuffer, 9 * 28);
    ASSERT_EQ(bytes.size(), 9u * 28);
    // Vertex 0 takes part in each triangle, and the neighbours follow in pairs, which keeps the
    // winding of the fan.
    const int triangles[9] = {0, 1, 2, 0, 2, 3, 0, 3, 4};
    for (int i = 0; i < 9; ++i) {
        float x = 0;
        std::memcpy(&x, &bytes[28 * i], 4);
        EXPECT_EQ(x, static_cast<float>(triangles[i])) << i;
    }
    // A fan of fewer than three vertices draws nothing; topologies outside 1 to 6 are refused.
    Restart();
    EXPECT_EQ(G_D3D11_PaintVertexList2D(fan.data(), 2, 6, nullptr, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(G_D3D11_PaintVertexList2D(fan.data(), 5, 0, nullptr, 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(G_D3D11_PaintVertexList2D(fan.data(), 5, 10, nullptr, 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(Draws(), std::vector<std::string>{});
    // Other topologies pass unchanged.
    EXPECT_EQ(G_D3D11_PaintVertexList2D(fan.data(), 4, 5, nullptr, 0, 0, 0, 0, 0), 0);
    // Topology 5 is the triangle strip, drawn here with its own four vertices and not expanded.
    EXPECT_EQ(Draws(), std::vector<std::string>{"5:4"});
}

TEST_F(D3D11ShapesTest, VertexListsInRgbaOrderSwapRedAndBlueWithoutChangingTheCallersVertices) {
    GraphSys.VertexColourBgra = 0;
    const VERTEX2D vertices[3] = {{0, 0, 0, 1, 0x11, 0x22, 0x33, 0x44, 0, 0},
                                  {4, 0, 0, 1, 0x11, 0x22, 0x33, 0x44, 1, 0},
                                  {0, 4, 0, 1, 0x11, 0x22, 0x33, 0x44, 0, 1}};
    ASSERT_EQ(G_D3D11_PaintVertexList2D(vertices, 3, 4, nullptr, 0, 0, 0, 0, 0), 0);
    const std::vector<std::uint8_t> bytes = ReadBuffer(C.GeneralVertexBuffer, 3 * 28);
    ASSERT_EQ(bytes.size(), 3u * 28);
    // The colour starts after four floats, at byte 16. Its first byte now holds the caller's red
    // 0x33 and its third the blue 0x11, while the caller's array, checked next, keeps its values:
    // the swap is made in a copy.
    EXPECT_EQ(bytes[16], 0x33);
    EXPECT_EQ(bytes[18], 0x11);
    EXPECT_EQ(vertices[0].Blue, 0x11);
    EXPECT_EQ(vertices[0].Red, 0x33);
    // A textured list with a piece that has no texture objects is refused.
    GRAPHTEXPIECE piece{};
    GRAPHTEX image{};
    image.PieceCount = 1;
    image.Pieces = &piece;
    GRAPHREC graph{};
    graph.Image = &image;
    EXPECT_EQ(G_D3D11_PaintVertexList2D(vertices, 3, 4, &graph, 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(G_D3D11_PaintVertexList2D(vertices, 3, 4, &graph, 0, 0, 0, 0, 1), -1);
}

TEST_F(D3D11ShapesTest, ATexturedVertexListDrawsWithThePiecesTexture) {
    ID3D11Texture2D* texture = MakeTexture(8, 8, D3D11_BIND_SHADER_RESOURCE);
    GRAPH_TEXTURE_D3D11 objects{};
    objects.Texture = texture;
    objects.TextureSRV = MakeView(texture);
    GRAPHTEXPIECE piece{};
    // The back end finds the Direct3D objects of a piece through this slot. The structures are
    // locals linked by pointers, so they must stay alive for as long as the drawing uses them.
    piece.PlatformSlot = &objects;
    GRAPHTEX image{};
    image.PieceCount = 1;
    image.Pieces = &piece;
    image.Desc.Byte[TexAlpha] = 1;
    GRAPHREC graph{};
    graph.Image = &image;
    const VERTEX2D vertices[3] = {
        {0, 0, 0, 1, 0, 0, 0, 255, 0, 0}, {4, 0, 0, 1, 0, 0, 0, 255, 1, 0}, {0, 4, 0, 1, 0, 0, 0, 255, 0, 1}};
    ASSERT_EQ(G_D3D11_PaintVertexList2D(vertices, 3, 4, &graph, 1, 1, 0, 0, 0), 0);
    EXPECT_EQ(C.Draw.TextureView, objects.TextureSRV);
    EXPECT_EQ(C.LastDrawFlags, 0x5880u | 0x8000u | 0x10000u | 1u);
    EXPECT_EQ(Draws(), std::vector<std::string>{"4:3"});
    // An untextured list clears the texture again; a shape after it draws untextured.
    ASSERT_EQ(G_D3D11_PaintVertexList2D(vertices, 3, 4, nullptr, 0, 0, 0, 0, 0), 0);
    // The texture of the list before must not stay bound in the draw state, or a later untextured
    // shape would be drawn with it. The line then goes back to flags 32, the value SetUp prepared
    // with.
    EXPECT_EQ(C.Draw.Texture, nullptr);
    EXPECT_EQ(C.LastDrawFlags, 0x5000u);
    ASSERT_EQ(G_D3D11_PaintLine(0, 0, 3, 3, 0xFFFFFF), 0);
    EXPECT_EQ(C.LastDrawFlags, 32u);
    EXPECT_EQ(C.BatchVariant, 0);
}

TEST_F(D3D11ShapesTest, EveryBodyAnswersMinusOneWithoutADevice) {
    Graphics_D3D11_TerminatePlatform();
    // Ending the platform may itself add to the trace, so it is cleared before the calls.
    Restart();
    const float corners[8] = {};
    const VERTEX2D vertex{};
    // The arguments are ones the bodies accept with a device: the ovals have no radius of 0 and
    // the rings have thickness 2. The -1 therefore comes from the lack of a device, and the trace
    // must stay empty.
    EXPECT_EQ(G_D3D11_DrawCircle(1, 1, 1, 0, 0, 0, 0), -1);
    EXPECT_EQ(G_D3D11_PaintCircleThick(1, 1, 5, 0, 2), -1);
    EXPECT_EQ(G_D3D11_PaintOval(1, 1, 2, 1, 0, 1, 0, 0), -1);
    EXPECT_EQ(G_D3D11_PaintOvalThick(1, 1, 5, 4, 0, 2), -1);
    EXPECT_EQ(G_D3D11_PaintFilledBox(0, 0, 2, 2, 0), -1);
    EXPECT_EQ(G_D3D11_PaintBoxOutline(0, 0, 2, 2, 0), -1);
    EXPECT_EQ(G_D3D11_PaintLine(0, 0, 2, 2, 0), -1);
    EXPECT_EQ(G_D3D11_PaintTriangle(0, 0, 2, 2, 0, 2, 0, 1), -1);
    EXPECT_EQ(G_D3D11_PaintQuadrangle(corners, 0, 1), -1);
    EXPECT_EQ(G_D3D11_PaintVertexList2D(&vertex, 1, 1, nullptr, 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(Trace(), std::vector<std::string>{});
}

// ---- Pixels on the GL executor ----

using PixelSet = std::set<std::pair<int, int>>;

// Draws the same shapes into a small texture that can be read back, so that rasterising is tested
// as well as the vertices. Drawn and SoftwareDrawn return pixels in the same form, which lets a
// failed comparison print the coordinates that differ.
class D3D11ShapesOnGl : public D3D11ShapesTest {
protected:
    static constexpr int Width = 160, Height = 120;

    // Has to be set in the constructor, because the base SetUp, which brings up the device, runs
    // before anything this class does in its own.
    D3D11ShapesOnGl() { executor_ = D3D::ExecutorKind::Gl; }
    void SetUp() override {
        D3D11ShapesTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        target_ = MakeTexture(Width, Height, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
        ASSERT_NE(target_, nullptr);
        // The screen's depth buffer has the screen's size; 2D drawing here needs none.
        Graphics_D3D11_StateCache_SetDepthStencilView(nullptr, nullptr);
        ASSERT_EQ(Graphics_D3D11_StateCache_SetRenderTarget(target_, MakeTargetView(target_), 0), 0);
        Graphics_D3D11_StateCache_SetViewportRect(0, 0, Width, Height);
        // Viewport, projection and draw area must all follow the target's size: the projection
        // makes vertex coordinates pixels of this texture, and the draw area clips to it in place
        // of the 640 x 480 set by the base.
        SetPixelProjection(Width, Height);
        GraphSys.DrawArea = VaVor::RECT{0, 0, Width, Height};
        Clear();
    }
    void Clear() {
        // Waiting vertices are drawn before the clear and wiped with the rest; left in the batch,
        // they would appear in the next picture.
        Graphics_D3D11_FlushVertexBatch(-1, 0);
        const float zero[4] = {};
        GraphicsApiRefs.D3D11Context->ClearRenderTargetView(C.TargetViews[0], zero);
    }

    // The pixels drawn (red channel not 0) since the last clear.
    PixelSet Drawn() {
        // Boxes, lines and the like may still be in the batch and would be missing from the
        // texture without this flush.
        Graphics_D3D11_FlushVertexBatch(-1, 0);
        const std::vector<std::uint8_t> bytes = ReadTexture(target_, Width * 4, Height);
        PixelSet drawn;
        // An empty read-back skips the loops and gives an empty set, so a failed read shows as
        // missing pixels.
        for (int y = 0; y < Height && !bytes.empty(); ++y)
            for (int x = 0; x < Width; ++x)
                if (bytes[(y * Width + x) * 4] != 0) drawn.insert({x, y});
        return drawn;
    }

    // The pixels the software renderer sets for the same shape (drawn by `paint` into an image of the
    // target's size, its draw area the back end's).
    template <class Paint> static PixelSet SoftwareDrawn(Paint paint) {
        MemImgBuildTables();
        MEMIMG image{};
        PixelSet drawn;
        // If the image cannot be set up the set is empty. Callers comparing curves check that the
        // set is not empty, so that two empty results cannot pass as a match.
        if (MemImgSetup(&image, Width, Height, -1, 0, 1, 0, 0, 0, nullptr) != 0) return drawn;
        // Cleared row by row through the pitch, which need not equal the width times 4. Alpha is
        // cleared as well, since any pixel that is not 0 counts as drawn.
        for (int y = 0; y < Height; ++y) std::memset(image.Pixels + y * image.Store->Pitch, 0, Width * 4);
        MemImgSetDrawArea(&GraphSys.DrawArea);
        MemImgSetBlendMode(0, 255);
        MemImgSetDrawBright(0xFFFFFF);
        paint(&image);
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x) {
                std::uint32_t pixel = 0;
                std::memcpy(&pixel, image.Pixels + y * image.Store->Pitch + x * 4, 4);
                if (pixel != 0) drawn.insert({x, y});
            }
        MemImgRelease(&image);
        return drawn;
    }

    // Spans are written as for SpanEnds, with the last pixel included, but name the pixels that
    // must light: {47, 49, 51} is (49, 47), (50, 47) and (51, 47).
    static PixelSet Rows(const std::vector<std::array<int, 3>>& spans) {
        PixelSet out;
        for (const auto& [row, first, last] : spans)
            for (int x = first; x <= last; ++x) out.insert({x, row});
        return out;
    }

    ID3D11Texture2D* target_ = nullptr;
};

TEST_F(D3D11ShapesOnGl, CirclesAndOvalsLightThePixelsWorkedOutByHand) {
    ASSERT_EQ(G_D3D11_DrawCircle(50, 50, 3, 0xFFFFFF, 0, 0, 0), 0);
    // The 20 points of this circle light 16 pixels, as the last step's eight fall on four.
    EXPECT_EQ(Drawn(), (PixelSet{{47, 50},
                                 {53, 50},
                                 {50, 53},
                                 {50, 47},
                                 {47, 51},
                                 {53, 51},
                                 {51, 53},
                                 {49, 53},
                                 {53, 49},
                                 {47, 49},
                                 {51, 47},
                                 {49, 47},
                                 {48, 52},
                                 {52, 52},
                                 {52, 48},
                                 {48, 48}}));
    Clear();
    ASSERT_EQ(G_D3D11_DrawCircle(50, 50, 3, 0xFFFFFF, 1, 0, 0), 0);
    EXPECT_EQ(Drawn(), Rows({{47, 49, 51},
                             {48, 48, 52},
                             {49, 47, 53},
                             {50, 47, 53},
                             {51, 47, 53},
                             {52, 48, 52},
                             {53, 49, 51}}));
    Clear();
    ASSERT_EQ(G_D3D11_PaintOval(50, 50, 4, 2, 0xFFFFFF, 1, 0, 0), 0);
    EXPECT_EQ(Drawn(), Rows({{48, 49, 51}, {49, 47, 53}, {50, 46, 54}, {51, 47, 53}, {52, 49, 51}}));
    Clear();
    ASSERT_EQ(G_D3D11_PaintOval(50, 50, 4, 2, 0xFFFFFF, 0, 0, 0), 0);
    EXPECT_EQ(Drawn(), (PixelSet{{46, 50},
                                 {54, 50},
                                 {47, 51},
                                 {53, 51},
                                 {47, 49},
                                 {53, 49},
                                 {48, 51},
                                 {52, 51},
                                 {48, 49},
                                 {52, 49},
                                 {49, 52},
                                 {51, 52},
                                 {49, 48},
                                 {51, 48},
                                 {50, 48},
                                 {50, 52}}));
    // An empty span of the even-width flag lights nothing.
    Clear();
    // The centre row runs from 49 to 50 + 1 - 1 = 50. The rows above and below would run from 50
    // to 49, which is no pixel at all.
    ASSERT_EQ(G_D3D11_DrawCircle(50, 50, 1, 0xFFFFFF, 1, 1, 0), 0);
    EXPECT_EQ(Drawn(), (PixelSet{{49, 50}, {50, 50}}));
}

TEST_F(D3D11ShapesOnGl, BoxesAndLinesCoverTheirPixels) {
    ASSERT_EQ(G_D3D11_PaintBoxOutline(30, 20, 10, 40, 0xFFFFFF), 0);
    PixelSet border;
    for (int x = 10; x < 30; ++x) border.insert({x, 20}), border.insert({x, 39});
    for (int y = 20; y < 40; ++y) border.insert({10, y}), border.insert({29, y});
    EXPECT_EQ(Drawn(), border);
    EXPECT_EQ(SoftwareDrawn([](MEMIMG* image) {
                  // The Soft functions take their target from this global and not from a
                  // parameter. It is set back to null because the image is a local of
                  // SoftwareDrawn and is released there.
                  GraphSys.TargetImage = image;
                  SoftPaintBoxOutline(10, 20, 30, 40, 0xFFFFFF);
                  GraphSys.TargetImage = nullptr;
              }),
              border);
    Clear();
    ASSERT_EQ(G_D3D11_PaintFilledBox(30, 40, 10, 20, 0xFFFFFF), 0);
    EXPECT_EQ(Drawn(), Rows([] {
                  std::vector<std::array<int, 3>> rows;
                  for (int y = 20; y < 40; ++y) rows.push_back({y, 10, 29});
                  return rows;
              }()));
    // A quadrangle with edges through pixel centres 10.5 and 20.5 covers 10 to 19 both ways (top-left).
    Clear();
    const float corners[8] = {10.5f, 10.5f, 20.5f, 10.5f, 20.5f, 20.5f, 10.5f, 20.5f};
    ASSERT_EQ(G_D3D11_PaintQuadrangle(corners, 0xFFFFFF, 1), 0);
    EXPECT_EQ(Drawn(), Rows([] {
                  std::vector<std::array<int, 3>> rows;
                  for (int y = 10; y < 20; ++y) rows.push_back({y, 10, 19});
                  return rows;
              }()));
    // Lines light their first pixel and not their last, either way round.
    const struct {
        int X1, Y1, X2, Y2;
    } lines[] = {{10, 20, 10, 40}, {10, 40, 10, 20}, {5, 7, 25, 7}, {25, 7, 5, 7}};
    for (const auto& l : lines) {
        Clear();
        ASSERT_EQ(G_D3D11_PaintLine(l.X1, l.Y1, l.X2, l.Y2, 0xFFFFFF), 0);
        PixelSet want;
        // The direction of the line as -1, 0 or 1. The lines all run along an axis, so steps of
        // one reach the end exactly, and the loop stops before adding it.
        const int dx = l.X2 > l.X1 ? 1 : l.X2 < l.X1 ? -1 : 0, dy = l.Y2 > l.Y1 ? 1 : l.Y2 < l.Y1 ? -1 : 0;
        for (int x = l.X1, y = l.Y1; x != l.X2 || y != l.Y2; x += dx, y += dy) want.insert({x, y});
        EXPECT_EQ(Drawn(), want) << l.X1 << ", " << l.Y1 << " to " << l.X2 << ", " << l.Y2;
        EXPECT_EQ(
            SoftwareDrawn([&](MEMIMG* image) { MemImgPaintLine(image, l.X1, l.Y1, l.X2, l.Y2, 0xFFFFFF); }),
            want);
    }
}

TEST_F(D3D11ShapesOnGl, CurvesMatchTheSoftwareRenderer) {
    struct Case {
        // A circle uses Rx alone. Several centres lie near a border of the target, so shapes are
        // cut by it even in the round without the smaller draw area.
        int X, Y, Rx, Ry, Fill, Fx, Fy;
        bool Circle;
    } const cases[] = {
        {80, 60, 0, 0, 0, 0, 0, true},     {80, 60, 1, 1, 1, 0, 0, true},   {80, 60, 7, 7, 0, 0, 0, true},
        {80, 60, 7, 7, 1, 0, 0, true},     {80, 60, 25, 25, 1, 1, 1, true}, {80, 60, 25, 25, 0, 1, 0, true},
        {5, 110, 40, 40, 1, 0, 0, true},   {150, 3, 40, 40, 0, 0, 0, true}, {80, 60, 30, 9, 1, 0, 0, false},
        {80, 60, 30, 9, 0, 0, 0, false},   {80, 60, 9, 30, 1, 1, 1, false}, {80, 60, 9, 30, 0, 0, 0, false},
        {80, 60, 50, 2, 0, 0, 0, false},   {80, 60, 60, 1, 1, 0, 0, false}, {10, 10, 70, 45, 1, 1, 0, false},
        {150, 100, 70, 45, 0, 1, 1, false}};
    // On the whole target, then clipped to a draw area inside it.
    for (int clipped = 0; clipped < 2; ++clipped)
        for (const Case& c : cases) {
            // SoftwareDrawn passes this same area to the software renderer, so both sides clip
            // alike; it must be set before either draws.
            GraphSys.DrawArea = clipped ? VaVor::RECT{20, 15, 130, 100} : VaVor::RECT{0, 0, Width, Height};
            Clear();
            if (c.Circle)
                ASSERT_EQ(G_D3D11_DrawCircle(c.X, c.Y, c.Rx, 0xFFFFFF, c.Fill, c.Fx, c.Fy), 0);
            else
                ASSERT_EQ(G_D3D11_PaintOval(c.X, c.Y, c.Rx, c.Ry, 0xFFFFFF, c.Fill, c.Fx, c.Fy), 0);
            const PixelSet soft = SoftwareDrawn([&](MEMIMG* image) {
                if (c.Circle)
                    MemImgPaintCircle(image, c.X, c.Y, c.Rx, 0xFFFFFF, c.Fill, c.Fx, c.Fy);
                else
                    MemImgPaintOval(image, c.X, c.Y, c.Rx, c.Ry, 0xFFFFFF, c.Fill, c.Fx, c.Fy);
            });
            if (!clipped) {
                EXPECT_FALSE(soft.empty());
            }
            EXPECT_EQ(Drawn(), soft) << (clipped ? "clipped " : "") << (c.Circle ? "circle " : "oval ") << c.X
                                     << ", " << c.Y << " radii " << c.Rx << ", " << c.Ry
                                     << (c.Fill ? " filled" : "") << " flags " << c.Fx << c.Fy;
        }
    // The loop ended with the smaller area, and the rings are to be compared on the whole target.
    GraphSys.DrawArea = VaVor::RECT{0, 0, Width, Height};
    // Thick outlines against the software path's own spans.
    const struct {
        // The third ring, radius 3 with thickness 9, is thicker than its radius and has no hole;
        // the fourth is cut by the left border of the target.
        int X, Y, Rx, Ry, Thickness;
        bool Circle;
    } rings[] = {{80, 60, 20, 20, 2, true}, {80, 60, 20, 20, 5, true},  {80, 60, 3, 3, 9, true},
                 {10, 60, 30, 30, 4, true}, {80, 60, 40, 20, 3, false}, {80, 60, 12, 35, 6, false}};
    for (const auto& r : rings) {
        Clear();
        if (r.Circle)
            ASSERT_EQ(G_D3D11_PaintCircleThick(r.X, r.Y, r.Rx, 0xFFFFFF, r.Thickness), 0);
        else
            ASSERT_EQ(G_D3D11_PaintOvalThick(r.X, r.Y, r.Rx, r.Ry, 0xFFFFFF, r.Thickness), 0);
        const PixelSet soft = SoftwareDrawn([&](MEMIMG* image) {
            GraphSys.TargetImage = image;
            if (r.Circle)
                SoftPaintThickCircle(r.X, r.Y, r.Rx, 0xFFFFFF, r.Thickness);
            else
                SoftPaintThickOval(r.X, r.Y, r.Rx, r.Ry, 0xFFFFFF, r.Thickness);
            GraphSys.TargetImage = nullptr;
        });
        EXPECT_FALSE(soft.empty());
        EXPECT_EQ(Drawn(), soft) << (r.Circle ? "ring " : "oval ring ") << r.Rx << ", " << r.Ry
                                 << " thickness " << r.Thickness;
    }
}

} // namespace
} // namespace D3D11Test
