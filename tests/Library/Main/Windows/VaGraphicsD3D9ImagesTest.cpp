// Image drawing on the Direct3D 9 back end, on the recording device: the
// vertices every body appends (positions with the half-pixel shift, coordinates,
// colour, order, pieces), the flag word, clipping, mirroring, the rotated draws'
// placement rules, quadrilaterals and their grid, textured polygons, blend-graph
// coordinates, the filters' vertex draw, batching, and the answers to bad input.
#include "D3D9BackEndTestSupport.h"
#include "D3DDrawTestSupport.h"

#include "VaSoftShapes.h"
#include "platform/d3d/RecordingExecutor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace VaVor;
namespace D3DTesting = Win32::D3D::Testing;

namespace {

D3D9STATECACHE& C9 = D3D9StateCache;

using D3DDrawTest::PieceSpec;

// A hardware graph made by hand as the graph textures make one, each piece with a texture of its
// own made on the device (the draw preparation binds them).
class TestGraph : public D3DDrawTest::TestGraphRecord {
public:
    GRAPHDRAWPIECE& piece(int i) { return GraphDrawPieces(get())[i]; }
    Win32::IDirect3DBaseTexture9* texture(int i) { return made_[static_cast<std::size_t>(i)]; }

    TestGraph(int width, int height, const std::vector<PieceSpec>& specs) {
        textures_.resize(specs.size());
        made_.resize(specs.size());
        for (std::size_t i = 0; i < specs.size(); ++i) {
            const PieceSpec& s = specs[i];
            Win32::IDirect3DTexture9* made = nullptr;
            EXPECT_EQ(D3D9Dev_CreateTexture(static_cast<Win32::UINT>(s.TextureW),
                                            static_cast<Win32::UINT>(s.TextureH), 1, 0,
                                            Win32::D3DFMT_A8R8G8B8, Win32::D3DPOOL_MANAGED, &made, nullptr),
                      Win32::D3D_OK);
            made_[i] = made;
            textures_[i] = GRAPH_TEXTURE_D3D9{made, {}, nullptr, nullptr};
        }
        Lay(width, height, specs, [this](std::size_t i) { return &textures_[i]; });
    }
    ~TestGraph() {
        for (Win32::IDirect3DBaseTexture9* made : made_)
            if (made != nullptr) made->Release();
    }
    TestGraph(const TestGraph&) = delete;
    TestGraph& operator=(const TestGraph&) = delete;

private:
    std::vector<GRAPH_TEXTURE_D3D9> textures_;
    std::vector<Win32::IDirect3DBaseTexture9*> made_;
};

// A vertex read back from the batch.
using Vertex = D3DDrawTest::ImageVertex;

constexpr std::uint32_t Stale = 0xDEADBEEFu;

class VaGraphicsD3D9Images : public D3D9Test::StartedDeviceTest {
protected:
    void SetUp() override {
        StartedDeviceTest::SetUp();
        SetDrawArea(0, 0, 640, 480);
        GraphSys.Draw.Depth2D = 0.25f;
        GraphSys.Draw.SamplingMode = 0;
        GraphSys.Draw.BlendGraph = 0;
        GraphSys.DrawStateChanged = 0;
        C9.BatchColour = 0xFF102030u;
        UseColumn(1);
    }

    // The column the draw preparation chose, with an empty batch whose colour slots hold a stale value.
    static void UseColumn(int column) {
        Graphics_D3D9_FlushVertexBatch(0);
        C9.BatchColumn = column;
        C9.BatchRow = 0;
        C9.BatchPrimitive = Win32::D3DPT_TRIANGLELIST;
        C9.BatchCount = 0;
        C9.BatchWritePointer = C9.BatchBuffers[0][column];
        if (column == 1 || column == 2)
            for (int at = 0; at + D3D9BatchStride[column] <= D3D9BatchBufferBytes;
                 at += D3D9BatchStride[column])
                std::memcpy(C9.BatchBuffers[0][column] + at + 16, &Stale, 4);
    }

    static void SetDrawArea(int left, int top, int right, int bottom) {
        GraphSys.DrawArea = VaVor::RECT{left, top, right, bottom};
        GraphSys.DrawAreaF[0] = static_cast<float>(left), GraphSys.DrawAreaF[1] = static_cast<float>(top);
        GraphSys.DrawAreaF[2] = static_cast<float>(right), GraphSys.DrawAreaF[3] = static_cast<float>(bottom);
    }

    // Vertices of the 28-byte layout (column 1) or the 40-byte one (column 2, blend-graph coordinates
    // first).
    static void Decode(const std::uint8_t* at, int count, int stride, std::vector<Vertex>& out) {
        for (int i = 0; i < count; ++i, at += stride) {
            Vertex v{};
            std::memcpy(&v, at, 20);
            if (stride == D3D9BatchStride[2]) {
                std::memcpy(&v.BU, at + 24, 8);
                std::memcpy(&v.U, at + 32, 8);
            } else {
                std::memcpy(&v.U, at + 20, 8);
            }
            out.push_back(v);
        }
    }

    static std::vector<Vertex> Batch() {
        std::vector<Vertex> out;
        const int column = C9.BatchColumn;
        Decode(C9.BatchBuffers[0][column], C9.BatchCount, D3D9BatchStride[column], out);
        return out;
    }

    // The vertices the device drew since the capture began, then those still in the batch.
    static std::vector<Vertex> DrawnThenBatched(D3D9Test::DeviceDrawCapture& capture) {
        std::vector<Vertex> out;
        for (const D3D9Test::CapturingExecutor::UserDraw& draw : capture.Draws())
            Decode(draw.Bytes.data(), static_cast<int>(draw.Count), static_cast<int>(draw.Stride), out);
        const std::vector<Vertex> batched = Batch();
        out.insert(out.end(), batched.begin(), batched.end());
        return out;
    }

    static std::vector<std::string> Draws() {
        std::vector<std::string> draws;
        for (const std::string& line : D3DTesting::Trace())
            if (line.find("DrawPrimitiveUP") != std::string::npos) draws.push_back(line);
        return draws;
    }

    // Vertices 0 to 5 of quad q span (l, t) to (r, b) in the order TL, TR, BL, BR, BL, TR.
    static void ExpectQuad(const std::vector<Vertex>& v, int q, float l, float t, float r, float b,
                           const std::string& name = "") {
        SCOPED_TRACE(name);
        ASSERT_GE(v.size(), static_cast<std::size_t>(6 * q + 6));
        const float xs[6] = {l, r, l, r, l, r}, ys[6] = {t, t, b, b, b, t};
        for (int i = 0; i < 6; ++i) {
            EXPECT_NEAR(v[6 * q + i].X, xs[i], 1e-4) << "vertex " << i;
            EXPECT_NEAR(v[6 * q + i].Y, ys[i], 1e-4) << "vertex " << i;
        }
    }

    // The steppings noted for the batch.
    static std::vector<Win32::D3D::NotedSteppings::Noted> Noted() {
        return Win32::D3D::TheRecordingExecutor().PendingSteppings();
    }

    // The batch of a one-piece graph against the software renderer: draw(picture, graph) draws the same
    // draw onto a software picture of the screen from a graph of TexelId texels (D3DDrawTestSupport.h),
    // and the pixels the batch's run quads cover (pixel centres on whole coordinates) and the texels
    // their steppings give are those it draws.
    template <class Draw>
    static void ExpectBatchAsSoftware(const PieceSpec& piece, Draw draw, const std::string& what,
                                      bool sameTexels = true) {
        D3DDrawTest::PrepareSoftwareRenderer();
        D3DDrawTest::SoftTexelGraph graph(piece.W, piece.H);
        D3DDrawTest::SoftPicture picture(640, 480);
        draw(picture.get(), graph.get());
        const std::vector<std::uint32_t> device =
            D3DDrawTest::SteppedPixels({{Batch(), Noted(), piece}}, 0.0, 640, 480, what);
        D3DDrawTest::ExpectSoftwarePixels(device, picture.Colours(), 640, {piece}, what, sameTexels);
    }

    std::unique_ptr<TestGraph> OnePiece(int w, int h, int tw, int th) {
        return std::make_unique<TestGraph>(w, h, std::vector<PieceSpec>{{0, 0, w, h, tw, th}});
    }
};

TEST_F(VaGraphicsD3D9Images,
       APlainDrawAtAnIntegerPositionMovesHalfAPixelAndColoursTheFirstVertexOfEachTriangle) {
    auto graph = OnePiece(100, 50, 128, 64);
    graph->image.Desc.Byte[TexAlpha] = 1;
    C9.LastDrawFlags = 0;
    ASSERT_EQ(G_D3D_PaintGraph(10, 20, 10.0f, 20.0f, graph->get(), nullptr, 1, 1), 0);
    EXPECT_EQ(C9.LastDrawFlags, static_cast<int>(DRAWFLAG_TEXTURED | DRAWFLAG_PIXEL_ALIGNED |
                                                 DRAWFLAG_TRANSPARENT | DRAWFLAG_TEXTURE_ALPHA));
    EXPECT_EQ(C9.Texture, graph->texture(0));
    EXPECT_EQ(C9.SceneOpen, 1);
    const std::vector<Vertex> v = Batch();
    ASSERT_EQ(v.size(), 6u);
    ExpectQuad(v, 0, 9.5f, 19.5f, 109.5f, 69.5f);
    const float us[6] = {0, 100 / 128.f, 0, 100 / 128.f, 0, 100 / 128.f};
    const float vs[6] = {0, 0, 50 / 64.f, 50 / 64.f, 50 / 64.f, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(v[i].U, us[i]);
        EXPECT_FLOAT_EQ(v[i].V, vs[i]);
        EXPECT_FLOAT_EQ(v[i].Z, 0.25f);
        EXPECT_FLOAT_EQ(v[i].Rhw, 1.0f);
        EXPECT_EQ(v[i].Diffuse, i == 0 || i == 3 ? 0xFF102030u : Stale) << i;
    }
    // A float position without the integer flag: neither aligned nor transparent, the colour key bit.
    UseColumn(1);
    graph->image.Desc.Byte[TexAlpha] = 0;
    graph->image.Desc.Byte[TexColorKey] = 1;
    ASSERT_EQ(G_D3D_PaintGraph(10, 20, 10.25f, 20.75f, graph->get(), nullptr, 0, 0), 0);
    EXPECT_EQ(C9.LastDrawFlags, static_cast<int>(DRAWFLAG_TEXTURED | DRAWFLAG_TEXTURE_COLOURKEY));
    ExpectQuad(Batch(), 0, 9.75f, 20.25f, 109.75f, 70.25f);
}

TEST_F(VaGraphicsD3D9Images, APlainDrawIsClippedToTheUnshiftedAreaAndSkipsAGraphOutsideIt) {
    auto graph = OnePiece(100, 50, 128, 64);
    ASSERT_EQ(G_D3D_PaintGraph(-20, 20, -20.0f, 20.0f, graph->get(), nullptr, 0, 1), 0);
    std::vector<Vertex> v = Batch();
    ASSERT_EQ(v.size(), 6u);
    ExpectQuad(v, 0, 0.0f, 19.5f, 79.5f, 69.5f);
    EXPECT_FLOAT_EQ(v[0].U, 20.5f / 128.0f);
    EXPECT_FLOAT_EQ(v[2].U, 20.5f / 128.0f);
    EXPECT_FLOAT_EQ(v[1].U, 100.0f / 128.0f);
    // Bottom-right corner: clamped to the area's right and bottom edge.
    UseColumn(1);
    ASSERT_EQ(G_D3D_PaintGraph(600, 450, 600.0f, 450.0f, graph->get(), nullptr, 0, 1), 0);
    v = Batch();
    ExpectQuad(v, 0, 599.5f, 449.5f, 640.0f, 480.0f);
    EXPECT_FLOAT_EQ(v[3].U, (100.0f - 59.5f) / 128.0f);
    EXPECT_FLOAT_EQ(v[3].V, (50.0f - 19.5f) / 64.0f);

    // Wholly outside, or touching the left edge only: nothing, answer 0.
    for (const int x : {-100, 640, 700}) {
        UseColumn(1);
        EXPECT_EQ(G_D3D_PaintGraph(x, 20, static_cast<float>(x), 20.0f, graph->get(), nullptr, 0, 1), 0);
        EXPECT_EQ(C9.BatchCount, 0) << x;
    }
}

TEST_F(VaGraphicsD3D9Images, StretchedDrawsMirrorClipToTheShiftedAreaAndAlignOnlyPointSampling) {
    auto graph = OnePiece(100, 50, 128, 64);
    EXPECT_EQ(G_D3D_PaintGraphStretched(10, 10, 10, 60, 10, 10, 10, 60, graph->get(), nullptr, 0, 1), -1);
    EXPECT_EQ(G_D3D_PaintGraphStretched(10, 10, 60, 10, 10, 10, 60, 10, graph->get(), nullptr, 0, 1), -1);
    EXPECT_EQ(C9.BatchCount, 0);

    // Bilinear and mirrored: x2 < x1 gives a negative factor.
    GraphSys.Draw.SamplingMode = 1;
    ASSERT_EQ(G_D3D_PaintGraphStretched(210, 10, 10, 110, 210, 10, 10, 110, graph->get(), nullptr, 0, 1), 0);
    std::vector<Vertex> v = Batch();
    ExpectQuad(v, 0, 209.5f, 9.5f, 9.5f, 109.5f);
    EXPECT_FLOAT_EQ(v[0].U, 0.0f);

    // Clipped at the left: the edge less 0.5, the coordinate moved by the distance over tw * sx.
    UseColumn(1);
    ASSERT_EQ(G_D3D_PaintGraphStretched(-50, 0, 150, 100, -50, 0, 150, 100, graph->get(), nullptr, 0, 1), 0);
    v = Batch();
    ExpectQuad(v, 0, -0.5f, -0.5f, 149.5f, 99.5f);
    EXPECT_NEAR(v[0].U, 50.0f / (128.0f * 2.0f), 1e-6);

    // Point-sampled, the same draws take the software renderer's stretched blit: pixel j from the
    // rectangle's left shows column floor(j / 2) (mirrored: 99 less that), the pixel centres on whole
    // coordinates, the covered area moved a step of 1/256 up and left so that no centre lies on its
    // edge; cut at the area's edge less half a pixel. The pixels' coordinates lie on a texel's start
    // or its middle, so they lean a quarter texel the blit's way, into the middle of the room left.
    GraphSys.Draw.SamplingMode = 0;
    const float step = 1 / 256.0f;
    UseColumn(1);
    ASSERT_EQ(G_D3D_PaintGraphStretched(210, 10, 10, 110, 210, 10, 10, 110, graph->get(), nullptr, 0, 1), 0);
    v = Batch();
    D3DDrawTest::ExpectBox(v, 10 - step, 10 - step, 210 - step, 110 - step, "mirrored");
    D3DDrawTest::ExpectTexelsOnModel(v, {104.75, -0.5, 0.0, -4.75, 0.0, 0.5}, 0.0f, 0, 0, 128, 64,
                                     "mirrored");
    UseColumn(1);
    ASSERT_EQ(G_D3D_PaintGraphStretched(-50, 0, 150, 100, -50, 0, 150, 100, graph->get(), nullptr, 0, 1), 0);
    v = Batch();
    D3DDrawTest::ExpectBox(v, -0.5f, -step, 150 - step, 100 - step, "clipped");
    D3DDrawTest::ExpectTexelsOnModel(v, {25.25, 0.5, 0.0, 0.25, 0.0, 0.5}, 0.0f, 0, 0, 128, 64, "clipped");

    const struct {
        int Sampling, IntCoords;
        bool Aligned;
    } cases[] = {{0, 1, true}, {1, 1, false}, {2, 1, true}, {0, 0, false}};
    for (const auto& c : cases) {
        UseColumn(1);
        GraphSys.Draw.SamplingMode = c.Sampling;
        ASSERT_EQ(
            G_D3D_PaintGraphStretched(0, 0, 20, 20, 0, 0, 20, 20, graph->get(), nullptr, 0, c.IntCoords), 0);
        EXPECT_EQ((C9.LastDrawFlags & DRAWFLAG_PIXEL_ALIGNED) != 0, c.Aligned) << c.Sampling << c.IntCoords;
    }
}

// Rotated draws are drawn run by run as the software renderer's rotated blit walks its pixels, about
// the whole pixel of the position, onto which the graph's point (w >> 1, h >> 1) falls: the run quads
// cover its pixels and their steppings give its texels (bilinear draws cover the same pixels).
TEST_F(VaGraphicsD3D9Images, RotatedDrawsCoverThePixelsOfTheSoftwareRenderer) {
    const struct {
        const char* Name;
        int W, H;
        float FX, FY;
        double Scale, Angle;
        int Sampling;
    } cases[] = {
        {"linear 64", 64, 64, 100, 100, 1.0, 0.0, 1},
        {"3 x 3", 3, 3, 10, 10, 1.0, 0.0, 0},
        {"4 x 4", 4, 4, 10, 10, 1.0, 0.0, 0},
        {"4 x 3", 4, 3, 10, 10, 1.0, 0.0, 0},
        {"5 x 4", 5, 4, 100, 50, 1.0, 0.0, 0},
        {"scale 2", 5, 4, 100, 50, 2.0, 0.0, 0},
        {"off the position", 4, 4, 10.25f, 10.75f, 1.0, 0.0, 0},
        {"quarter turn", 4, 3, 10, 10, 1.0, 1.5707963267948966, 0},
        {"turned and scaled", 9, 7, 60, 40, 1.5, 0.7, 0},
        {"turned and scaled, linear", 9, 7, 60, 40, 1.5, 0.7, 1},
    };
    for (const auto& c : cases) {
        UseColumn(1);
        const PieceSpec piece{0, 0, c.W, c.H, 64, 64};
        auto graph = OnePiece(c.W, c.H, 64, 64);
        GraphSys.Draw.SamplingMode = c.Sampling;
        const int x = static_cast<int>(c.FX), y = static_cast<int>(c.FY);
        ASSERT_EQ(
            G_D3D_PaintGraphRotated(x, y, c.FX, c.FY, c.Scale, c.Angle, graph->get(), nullptr, 0, 0, 0, 0),
            0);
        ExpectBatchAsSoftware(
            piece,
            [&](MEMIMG* picture, MEMIMG* soft) {
                MemImgBlitRotated(picture, soft, x, y, static_cast<float>(c.Angle),
                                  static_cast<float>(c.Scale), static_cast<float>(c.Scale), 0, 0, 0, nullptr);
            },
            c.Name, c.Sampling == 0);
    }
}

TEST_F(VaGraphicsD3D9Images, TurnFlagsMirrorAsTheSoftwareRendererAndTheFastDrawTurnsTheSameWay) {
    // Any turn flag but 0 mirrors, as in the software renderer, through its two triangles over the
    // turned corners; the fast draw turns about the whole pixel of its float position as the other.
    const struct {
        int TurnX, TurnY;
        double Angle;
        bool Fast;
        float At;
        int Sampling;
    } cases[] = {{1, 0, 0.0, false, 20, 0},   {2, 0, 0.0, false, 20, 0},   {0, 1, 0.6, true, 20.5f, 0},
                 {1, 1, 0.5236, true, 20, 0}, {0, 0, 0.0, true, 10.5f, 0}, {1, 0, 0.0, false, 20, 1}};
    for (const auto& c : cases) {
        const std::string what = "turn " + std::to_string(c.TurnX) + "/" + std::to_string(c.TurnY) +
                                 " angle " + std::to_string(c.Angle) + (c.Fast ? " fast" : "") +
                                 (c.Sampling != 0 ? " bilinear" : "");
        UseColumn(1);
        GraphSys.Draw.SamplingMode = c.Sampling;
        const PieceSpec piece{0, 0, 3, 4, 4, 4};
        auto graph = OnePiece(3, 4, 4, 4);
        if (c.Fast)
            ASSERT_EQ(G_D3D_PaintGraphRotatedFast(0, 0, c.At, c.At, 1.0f, static_cast<float>(c.Angle),
                                                  graph->get(), nullptr, 0, c.TurnX, c.TurnY, 0),
                      0);
        else
            ASSERT_EQ(G_D3D_PaintGraphRotated(20, 20, c.At, c.At, 1.0, c.Angle, graph->get(), nullptr, 0,
                                              c.TurnX, c.TurnY, 0),
                      0);
        const int whole = static_cast<int>(c.At);
        ExpectBatchAsSoftware(
            piece,
            [&](MEMIMG* picture, MEMIMG* soft) {
                MemImgBlitRotated(picture, soft, whole, whole, static_cast<float>(c.Angle), 1.0f, 1.0f, 0,
                                  c.TurnX, c.TurnY, nullptr);
            },
            what, c.Sampling == 0);
    }
    auto graph = OnePiece(4, 4, 4, 4);
    EXPECT_EQ(G_D3D_PaintGraphRotated(20, 20, 20.0f, 20.0f, 0.0, 0.0, graph->get(), nullptr, 0, 0, 0, 0), -1);
    EXPECT_EQ(
        G_D3D_PaintGraphRotatedFast(20, 20, 20.0f, 20.0f, 0.0f, 0.0f, graph->get(), nullptr, 0, 0, 0, 0), -1);
}

// A quadrilateral is drawn as the software renderer draws it: its corners cut to whole pixels, the
// graph's triangles (TL, TR, BL) and (TR, BL, BR) mapped affinely onto them.
TEST_F(VaGraphicsD3D9Images, QuadrilateralsAreTheSoftwareRenderersTwoTrianglesAndABlendGraphAlignsThem) {
    auto graph = OnePiece(16, 16, 16, 16);
    const PieceSpec piece{0, 0, 16, 16, 16, 16};
    // Corners TL, TR, BL, BR: a square whose last corner is cut to (26, 26), a trapezoid and a skewed
    // quadrilateral; every vertex carries the colour.
    const struct {
        const char* Name;
        float Corners[8];
    } cases[] = {{"square", {10, 10, 26, 10, 10, 26, 26.5f, 26.5f}},
                 {"trapezoid", {50, 0, 150, 0, 0, 70, 200, 70}},
                 {"skewed", {30.5f, 100, 61, 104.9f, 20, 130, 52.2f, 141}}};
    for (const auto& c : cases) {
        UseColumn(1);
        ASSERT_EQ(G_D3D_PaintGraphQuad(c.Corners, graph->get(), nullptr, 0, 0), 0);
        EXPECT_EQ(C9.LastDrawFlags & DRAWFLAG_PIXEL_ALIGNED, 0) << c.Name;
        int x[4], y[4];
        for (int k = 0; k < 4; ++k)
            x[k] = static_cast<int>(c.Corners[2 * k]), y[k] = static_cast<int>(c.Corners[2 * k + 1]);
        ExpectBatchAsSoftware(
            piece,
            [&](MEMIMG* picture, MEMIMG* soft) {
                const MEMIMG_VERTEX a[3] = {{x[0], y[0], 0, 0}, {x[1], y[1], 16, 0}, {x[2], y[2], 0, 16}};
                const MEMIMG_VERTEX b[3] = {{x[1], y[1], 16, 0}, {x[2], y[2], 0, 16}, {x[3], y[3], 16, 16}};
                MemImgPaintTrianglePair(picture, soft, a, b, 0, nullptr, 0);
            },
            c.Name);
        for (const Vertex& vertex : Batch()) {
            EXPECT_EQ(vertex.Diffuse, 0xFF102030u) << c.Name;
            EXPECT_FLOAT_EQ(vertex.Z, 0.25f) << c.Name;
        }
    }

    // With a blend graph: the draw is aligned on pixels and the blend graph, moving with the graph,
    // is read at the graph point each vertex shows.
    GraphSys.Draw.BlendGraph = 1;
    auto blend = OnePiece(16, 16, 32, 32);
    UseColumn(2);
    const float nearlyRectangle[8] = {10.7f, 10.2f, 26.9f, 10.0f, 10.1f, 26.4f, 26.0f, 26.0f};
    ASSERT_EQ(G_D3D_PaintGraphQuad(nearlyRectangle, graph->get(), blend->get(), 0, 0), 0);
    EXPECT_NE(C9.LastDrawFlags & DRAWFLAG_PIXEL_ALIGNED, 0);
    EXPECT_EQ(C9.BlendTexture, blend->texture(0));
    const std::vector<Vertex> v = Batch();
    const float step = 1 / 256.0f;
    D3DDrawTest::ExpectBox(v, 10 - step, 10 - step, 26 - step, 26 - step, "rectangle");
    for (const Vertex& vertex : v) {
        EXPECT_NEAR(vertex.BU, vertex.U * 16 / 32, 1e-5);
        EXPECT_NEAR(vertex.BV, vertex.V * 16 / 32, 1e-5);
        EXPECT_EQ(vertex.Diffuse, 0xFF102030u);
    }
    EXPECT_EQ(G_D3D_PaintGraphQuad(nullptr, graph->get(), nullptr, 0, 0), -1);
}

TEST_F(VaGraphicsD3D9Images, PiecesBindTheirTexturesAndABlendGraphOfOtherPiecesSamplesItsFirst) {
    TestGraph graph(8, 4, {{0, 0, 4, 4, 4, 4}, {4, 0, 4, 4, 4, 4}});
    // Each piece's texture change draws the pieces before it.
    D3D9Test::DeviceDrawCapture capture;
    ASSERT_EQ(G_D3D_PaintGraph(10, 10, 10, 10, graph.get(), nullptr, 0, 1), 0);
    std::vector<Vertex> v = DrawnThenBatched(capture);
    ASSERT_EQ(v.size(), 12u);
    ExpectQuad(v, 0, 9.5f, 9.5f, 13.5f, 13.5f);
    ExpectQuad(v, 1, 13.5f, 9.5f, 17.5f, 13.5f);
    EXPECT_EQ(C9.Texture, graph.texture(1));

    auto blend = OnePiece(8, 8, 16, 16);
    GraphSys.Draw.BlendGraphOffsetX = 2;
    GraphSys.Draw.BlendGraphOffsetY = 1;
    for (const int placement : {0, 1}) {
        UseColumn(2);
        capture.Draws().clear();
        GraphSys.Draw.BlendGraphPlacement = placement;
        ASSERT_EQ(G_D3D_PaintGraph(10, 10, 10, 10, graph.get(), blend->get(), 0, 1), 0);
        v = DrawnThenBatched(capture);
        ASSERT_EQ(v.size(), 12u);
        EXPECT_EQ(C9.BlendTexture, blend->texture(0));
        // Second piece's top-left corner: (4, 0) in the graph, (13.5, 9.5) on the screen.
        if (placement == 1) {
            EXPECT_FLOAT_EQ(v[6].BU, (13.5f - 0 - 2) / 16.0f);
            EXPECT_FLOAT_EQ(v[6].BV, (9.5f - 0 - 1) / 16.0f);
        } else {
            EXPECT_FLOAT_EQ(v[6].BU, (4.0f + 2) / 16.0f);
            EXPECT_FLOAT_EQ(v[6].BV, (0.0f + 1) / 16.0f);
        }
        EXPECT_FLOAT_EQ(v[6].U, 0.0f);
        EXPECT_FLOAT_EQ(v[7].U, 1.0f);
    }
}

TEST_F(VaGraphicsD3D9Images, TexturedPolygonsTakeTheirCornersUnchangedAndRefuseSeveralPieces) {
    TestGraph two(8, 4, {{0, 0, 4, 4, 4, 4}, {4, 0, 4, 4, 4, 4}});
    const GRAPHDRAWVERTEX quads[8] = {{1, 2, 0, 0},      {11, 2, 1, 0},  {1, 12, 0, 1},     {11, 12, 1, 1},
                                      {20, 20, 0.5f, 0}, {30, 20, 1, 0}, {20, 30, 0.5f, 1}, {30, 30, 1, 1}};
    const POLYGONDRAWREC record{2, quads, 0, 1};
    EXPECT_EQ(G_D3D_PaintTexturedPolygon(&record, two.get(), nullptr), -1);
    auto graph = OnePiece(4, 4, 4, 4);
    ASSERT_EQ(G_D3D_PaintTexturedPolygon(&record, graph->get(), nullptr), 0);
    EXPECT_EQ(C9.LastDrawFlags, static_cast<int>(DRAWFLAG_TRANSPARENT | DRAWFLAG_TEXTURED));
    const std::vector<Vertex> v = Batch();
    ASSERT_EQ(v.size(), 12u);
    ExpectQuad(v, 0, 1, 2, 11, 12);
    ExpectQuad(v, 1, 20, 20, 30, 30);
    EXPECT_FLOAT_EQ(v[6].U, 0.5f);
    for (const Vertex& vertex : v) EXPECT_EQ(vertex.Diffuse, 0xFF102030u);
}

TEST_F(VaGraphicsD3D9Images, RunsOfDrawsShareOneDrawCallAndTheFiltersDrawTheirOwnVertices) {
    auto graph = OnePiece(16, 16, 16, 16);
    StartTrace();
    ASSERT_EQ(G_D3D_PaintGraph(0, 0, 0, 0, graph->get(), nullptr, 0, 1), 0);
    ASSERT_EQ(G_D3D_PaintGraph(20, 0, 20, 0, graph->get(), nullptr, 0, 1), 0);
    EXPECT_TRUE(Draws().empty());
    ASSERT_EQ(Graphics_D3D9_FlushVertexBatch(0), 0);
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_NE(Draws()[0].find("DrawPrimitiveUP(4, 4, data, 28)"), std::string::npos) << Draws()[0];

    // Mode 1 with flip x: the coordinates come from the first piece, exchanged.
    VERTEX2D quad[6]{};
    for (VERTEX2D& vertex : quad) vertex.U = vertex.V = -1.0f;
    ASSERT_EQ(G_D3D_PaintGraph(0, 0, 0, 0, graph->get(), nullptr, 0, 1), 0);
    StartTrace();
    const std::uint32_t calls = GraphSys.DrawCalls;
    ASSERT_EQ(Graphics_D3D9_DrawTexturedVertices(quad, 6, Win32::D3DPT_TRIANGLELIST, graph->get(), 0, 1, 1, 0,
                                                 1, 0, 0, 0),
              0);
    EXPECT_EQ(C9.BatchCount, 0);
    ASSERT_EQ(Draws().size(), 2u); // the pending image first
    EXPECT_NE(Draws()[1].find("DrawPrimitiveUP(4, 2, data, 28)"), std::string::npos) << Draws()[1];
    EXPECT_EQ(GraphSys.DrawCalls, calls + 2);
    EXPECT_FLOAT_EQ(quad[0].U, 1.0f);
    EXPECT_FLOAT_EQ(quad[1].U, 0.0f);
    EXPECT_FLOAT_EQ(quad[0].V, 0.0f);
    EXPECT_FLOAT_EQ(quad[4].V, 1.0f);
    EXPECT_EQ(C9.FVF, 0x144u);
    EXPECT_EQ(C9.BlendTexture, nullptr);
    EXPECT_EQ(C9.LastDrawFlags,
              static_cast<int>(DRAWFLAG_TRANSPARENT | DRAWFLAG_TEXTURE_ADDRESS | DRAWFLAG_TEXTURED));

    // Seven strip vertices in another mode: unchanged, five primitives, the 2D flags of a vertex draw.
    VERTEX2D strip[7]{};
    strip[3].U = 0.75f;
    StartTrace();
    ASSERT_EQ(Graphics_D3D9_DrawTexturedVertices(strip, 7, Win32::D3DPT_TRIANGLESTRIP, nullptr, 0, 0, 0, 1, 0,
                                                 0, 0, 0),
              0);
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_NE(Draws()[0].find("DrawPrimitiveUP(5, 5, data, 28)"), std::string::npos) << Draws()[0];
    EXPECT_FLOAT_EQ(strip[3].U, 0.75f);
    EXPECT_EQ(C9.Texture, nullptr);
    EXPECT_EQ(C9.LastDrawFlags,
              static_cast<int>(DRAWFLAG_CULLING | DRAWFLAG_TEXTURE_ADDRESS | DRAWFLAG_VERTEX_ALPHA |
                               DRAWFLAG_VERTEX_COLOUR | DRAWFLAG_GOURAUD | DRAWFLAG_3D | DRAWFLAG_FOG));
    // A piece index the graph does not have is refused.
    EXPECT_EQ(Graphics_D3D9_DrawTexturedVertices(strip, 7, Win32::D3DPT_TRIANGLESTRIP, graph->get(), 0, 0, 0,
                                                 0, 0, 0, 3, 0),
              -1);
}

TEST_F(VaGraphicsD3D9Images, BadInputAndAnUnknownColumnAnswerWithoutDrawing) {
    auto graph = OnePiece(16, 16, 16, 16);
    // A column the image draws do not write, left by a preparation that has nothing to do: nothing
    // appended, answer 0.
    ASSERT_EQ(G_D3D_PaintGraph(0, 0, 0, 0, graph->get(), nullptr, 0, 1), 0);
    UseColumn(0);
    C9.ShaderReselect = 0;
    EXPECT_EQ(G_D3D_PaintGraph(0, 0, 0, 0, graph->get(), nullptr, 0, 1), 0);
    EXPECT_EQ(G_D3D_PaintGraphRotated(8, 8, 8, 8, 1.0, 0.5, graph->get(), nullptr, 0, 0, 0, 0), 0);
    EXPECT_EQ(C9.BatchCount, 0);
    UseColumn(1);
    // Graphs without textures, null records and corners, corners beyond the integer range.
    GRAPHREC empty{};
    EXPECT_EQ(G_D3D_PaintGraph(0, 0, 0, 0, &empty, nullptr, 0, 1), -1);
    EXPECT_EQ(G_D3D_PaintGraph(0, 0, 0, 0, nullptr, nullptr, 0, 1), -1);
    EXPECT_EQ(G_D3D_PaintTexturedPolygon(nullptr, graph->get(), nullptr), -1);
    EXPECT_EQ(G_D3D_PaintGraphQuad(nullptr, graph->get(), nullptr, 0, 0), -1);
    GraphSys.Draw.BlendGraph = 1;
    const float huge[8] = {0, 0, 1e30f, 0, 0, 10, 10, NAN};
    EXPECT_EQ(G_D3D_PaintGraphQuad(huge, graph->get(), graph->get(), 0, 0), -1);
    EXPECT_EQ(C9.BatchCount, 0);
    Graphics_D3D9_TerminatePlatform();
    // Without a device.
    const float corners[8] = {0, 0, 10, 0, 0, 10, 10, 10};
    const POLYGONDRAWREC record{0, nullptr, 0, 0};
    VERTEX2D strip[4]{};
    EXPECT_EQ(G_D3D_PaintGraph(0, 0, 0, 0, graph->get(), nullptr, 0, 1), -1);
    EXPECT_EQ(G_D3D_PaintGraphStretched(0, 0, 9, 9, 0, 0, 9, 9, graph->get(), nullptr, 0, 1), -1);
    EXPECT_EQ(G_D3D_PaintGraphQuad(corners, graph->get(), nullptr, 0, 0), -1);
    EXPECT_EQ(G_D3D_PaintGraphRotated(8, 8, 8, 8, 1.0, 0.0, graph->get(), nullptr, 0, 0, 0, 0), -1);
    EXPECT_EQ(G_D3D_PaintGraphRotatedFast(8, 8, 8, 8, 1.0f, 0.0f, graph->get(), nullptr, 0, 0, 0, 0), -1);
    EXPECT_EQ(G_D3D_PaintTexturedPolygon(&record, graph->get(), nullptr), -1);
    EXPECT_EQ(Graphics_D3D9_DrawTexturedVertices(strip, 4, Win32::D3DPT_TRIANGLESTRIP, nullptr, 0, 0, 0, 0, 0,
                                                 0, 0, 0),
              -1);
    StartDevice(); // for the fixture's tear-down
}

} // namespace
