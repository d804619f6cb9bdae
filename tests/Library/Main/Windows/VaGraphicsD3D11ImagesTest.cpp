// Image drawing on the Direct3D 11 back end. On the recording device: the
// vertices every body appends (positions, coordinates, order, pieces), what a
// draw changes on the device and when the batch is drawn, clipping, mirroring,
// the rotated draws' placement rules, quadrilaterals, textured polygons and
// blend-graph coordinates, and the answers to bad input. On the GL executor:
// the same draws drawn by the software renderer and by the back end, compared
// pixel by pixel.
#include "D3D11PipelineTestSupport.h"
#include "D3DDrawTestSupport.h"

#include "VaBase.h"
#include "VaSoftImage.h"
#include "VaSoftShapes.h"
#include "platform/d3d/RecordingExecutor.h"

#include <cmath>
#include <functional>
#include <memory>
#include <random>

using namespace VaVor;
using namespace Win32;

namespace D3D11ImagesTests {
namespace {

using D3D11Test::C;

using D3DDrawTest::PieceSpec;

// A hardware graph made by hand as the graph textures make one: its pieces' textures (B8G8R8A8,
// the used area's edge repeated into the rest) in the platform slots.
class TestGraph : public D3DDrawTest::TestGraphRecord {
public:
    std::vector<GRAPH_TEXTURE_D3D11> textures;
    std::vector<std::uint32_t> argb; // the graph's pixels, 0xAARRGGBB

    template <class Make> TestGraph(int width, int height, const std::vector<PieceSpec>& specs, Make make) {
        textures.resize(specs.size());
        argb.assign(static_cast<std::size_t>(width) * height, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) argb[y * width + x] = make(x, y);
        Lay(width, height, specs, [this](std::size_t i) { return &textures[i]; });
        for (const PieceSpec& s : specs) {
            std::vector<std::uint32_t> texels(static_cast<std::size_t>(s.TextureW) * s.TextureH);
            for (int y = 0; y < s.TextureH; ++y)
                for (int x = 0; x < s.TextureW; ++x)
                    texels[y * s.TextureW + x] =
                        argb[(s.Y + std::min(y, s.H - 1)) * width + s.X + std::min(x, s.W - 1)];
            texels_.push_back(std::move(texels));
        }
    }

    // Makes the pieces' textures and views on the device through the test.
    template <class Test> void MakeTextures(Test& test) {
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            ID3D11Texture2D* texture = test.MakeTexture(
                static_cast<UINT>(pieces[i].TextureWidth), static_cast<UINT>(pieces[i].TextureHeight),
                D3D11_BIND_SHADER_RESOURCE, 1, DXGI_FORMAT_B8G8R8A8_UNORM, texels_[i].data(),
                static_cast<UINT>(pieces[i].TextureWidth * 4));
            textures[i] = GRAPH_TEXTURE_D3D11{nullptr, texture, test.MakeView(texture), nullptr, nullptr,
                                              nullptr, nullptr};
        }
    }

private:
    std::vector<std::vector<std::uint32_t>> texels_;
};

std::uint32_t Random(std::mt19937& random) {
    return static_cast<std::uint32_t>(random());
}

// A vertex read back from the batch.
using Vertex = D3DDrawTest::ImageVertex;

class D3D11ImagesTest : public D3D11Test::PipelineTest {
public:
    using PipelineTest::MakeTexture;
    using PipelineTest::MakeView;

protected:
    void SetUp() override {
        PipelineTest::SetUp();
        if (IsSkipped()) return;
        SetDrawArea(0, 0, 640, 480);
        GraphSys.Draw.Depth2D = 0.25f;
        C.BatchDiffuse = 0xFF102030u;
    }

    static void SetDrawArea(int left, int top, int right, int bottom) {
        GraphSys.DrawArea = VaVor::RECT{left, top, right, bottom};
        GraphSys.DrawAreaF[0] = static_cast<float>(left), GraphSys.DrawAreaF[1] = static_cast<float>(top);
        GraphSys.DrawAreaF[2] = static_cast<float>(right), GraphSys.DrawAreaF[3] = static_cast<float>(bottom);
    }

    // An opaque graph of random texels.
    std::unique_ptr<TestGraph> MakeGraph(int width, int height, const std::vector<PieceSpec>& pieces,
                                         std::uint32_t seed = 1) {
        std::mt19937 random(seed);
        auto graph = std::make_unique<TestGraph>(
            width, height, pieces, [&](int, int) { return 0xFF000000u | (Random(random) & 0xFFFFFF); });
        graph->MakeTextures(*this);
        return graph;
    }
    std::unique_ptr<TestGraph> OnePiece(int width, int height, int textureW, int textureH) {
        return MakeGraph(width, height, {{0, 0, width, height, textureW, textureH}});
    }

    // A graph of TexelId texels (D3DDrawTestSupport.h) with the given pieces, made on the device.
    std::unique_ptr<TestGraph> TexelGraph(int width, int height, const std::vector<PieceSpec>& pieces) {
        auto graph = std::make_unique<TestGraph>(width, height, pieces, D3DDrawTest::TexelId);
        graph->MakeTextures(*this);
        return graph;
    }

    // The batch, which holds the draw's last piece, against the software renderer: draw(picture) draws
    // the same draw onto a software picture of the screen, and the pixels the batch's run quads cover
    // and the texels their steppings give are those it draws of the piece's texels.
    template <class Draw>
    void ExpectBatchAsSoftware(const PieceSpec& piece, Draw draw, const std::string& what,
                               bool sameTexels = true) {
        D3DDrawTest::PrepareSoftwareRenderer();
        D3DDrawTest::SoftPicture picture(640, 480);
        draw(picture.get());
        const std::vector<std::uint32_t> device = D3DDrawTest::SteppedPixels(
            {{Batch(), D3D::TheRecordingExecutor().PendingSteppings(), piece}}, 0.5, 640, 480, what);
        D3DDrawTest::ExpectSoftwarePixels(device, picture.Colours(), 640, {piece}, what, sameTexels);
    }

    // Selects a blend graph as the graphics core and the back end's blend set-up leave it: the handle in
    // the draw state, its first piece's texture as the blend texture.
    static void SelectBlendGraph(TestGraph& blend) {
        GraphSys.Draw.BlendGraph = 5;
        Graphics_D3D11_SetDrawBlendTexture(blend.textures[0].Texture, blend.textures[0].TextureSRV,
                                           blend.pieces[0].TextureWidth, blend.pieces[0].TextureHeight);
    }

    // The vertices appended since the last flush.
    static std::vector<Vertex> Batch() {
        std::vector<Vertex> out;
        const int stride = D3D11VertexStride[C.BatchVariant];
        for (int i = 0; i < C.BatchCount; ++i) {
            const std::uint8_t* at = C.BatchMapped + i * stride;
            Vertex v{};
            std::memcpy(&v, at, 20);
            if (C.BatchVariant == 2) {
                std::memcpy(&v.BU, at + 24, 8);
                std::memcpy(&v.U, at + 32, 8);
            } else {
                std::memcpy(&v.U, at + 20, 8);
            }
            out.push_back(v);
        }
        return out;
    }
    static void ExpectAt(const Vertex& v, float x, float y, const std::string& what) {
        EXPECT_FLOAT_EQ(v.X, x) << what;
        EXPECT_FLOAT_EQ(v.Y, y) << what;
    }
    // The six vertices of quad q expected at TL, TR, BL, BR in the usual order.
    static void ExpectQuad(const std::vector<Vertex>& batch, int q, float left, float top, float right,
                           float bottom, const std::string& what) {
        ASSERT_GE(batch.size(), static_cast<std::size_t>(6 * q + 6)) << what;
        const float xs[6] = {left, right, left, right, left, right},
                    ys[6] = {top, top, bottom, bottom, bottom, top};
        for (int i = 0; i < 6; ++i)
            ExpectAt(batch[6 * q + i], xs[i], ys[i], what + " vertex " + std::to_string(i));
    }
};

// ---- Plain and stretched draws ----

TEST_F(D3D11ImagesTest, APlainDrawAppendsOneQuadPerPieceAndDrawsAtTheTextureChange) {
    auto graph = MakeGraph(20, 8, {{0, 0, 16, 8, 16, 8}, {16, 0, 4, 8, 4, 8}});
    GraphSys.DrawStateChanged = 1;
    ClearTrace();
    ASSERT_EQ(G_D3D11_PaintGraph(5, 7, 5.0f, 7.0f, graph->get(), nullptr, 0, 1), 0);
    // The first piece's quad was drawn when the second piece's texture came; the second waits.
    std::vector<std::string> trace = Trace();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "Draw(6, 0)"), 1);
    EXPECT_TRUE(TraceHas("PSSetShaderResources(0, 1, [" + Id(graph->textures[0].TextureSRV) + "])"));
    EXPECT_EQ(C.Draw.Texture, graph->textures[1].Texture);
    EXPECT_EQ(C.LastDrawFlags, 0x8002u); // image, integer position
    const std::vector<Vertex> batch = Batch();
    ASSERT_EQ(batch.size(), 6u);
    ExpectQuad(batch, 0, 21, 7, 25, 15, "second piece");
    const float us[6] = {0, 1, 0, 1, 0, 1}, vs[6] = {0, 0, 1, 1, 1, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(batch[i].U, us[i]);
        EXPECT_EQ(batch[i].V, vs[i]);
        EXPECT_EQ(batch[i].Z, 0.25f);
        EXPECT_EQ(batch[i].Rhw, 1.0f);
        EXPECT_EQ(batch[i].Diffuse, 0xFF102030u);
    }
    // Drawn again: the first piece's texture comes back, and the second piece's draws its quad.
    Graphics_D3D11_FlushVertexBatch(-1, 0);
    ClearTrace();
    ASSERT_EQ(G_D3D11_PaintGraph(5, 7, 5.0f, 7.0f, graph->get(), nullptr, 0, 1), 0);
    trace = Trace();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "Draw(6, 0)"), 1);
    EXPECT_EQ(C.BatchCount, 6);
}

TEST_F(D3D11ImagesTest, TheFlagWordCarriesTransparencyAlphaAndTheIntegerPositionRule) {
    auto graph = OnePiece(8, 8, 8, 8);
    graph->image.Desc.Byte[TexAlpha] = 1;
    G_D3D11_PaintGraph(0, 0, 0.0f, 0.0f, graph->get(), nullptr, 1, 0);
    EXPECT_EQ(C.LastDrawFlags, 0x18001u);
    graph->image.Desc.Byte[TexAlpha] = 0;
    graph->image.Desc.Byte[TexColorKey] = 1;
    G_D3D11_PaintGraph(0, 0, 0.0f, 0.0f, graph->get(), nullptr, 0, 1);
    EXPECT_EQ(C.LastDrawFlags, 0x28002u);
    // The stretched draw keeps the integer-position bit only without bilinear sampling.
    GraphSys.Draw.SamplingMode = 1;
    G_D3D11_PaintGraphStretched(0, 0, 16, 16, 0, 0, 16, 16, graph->get(), nullptr, 0, 1);
    EXPECT_EQ(C.LastDrawFlags, 0x28000u);
    GraphSys.Draw.SamplingMode = 0;
    G_D3D11_PaintGraphStretched(0, 0, 16, 16, 0, 0, 16, 16, graph->get(), nullptr, 0, 1);
    EXPECT_EQ(C.LastDrawFlags, 0x28002u);
    GraphSys.Draw.SamplingMode = 1;
    G_D3D11_PaintGraph(0, 0, 0.0f, 0.0f, graph->get(), nullptr, 0, 1);
    EXPECT_EQ(C.LastDrawFlags, 0x28002u);
}

TEST_F(D3D11ImagesTest, DrawsAreClippedToTheDrawAreaWithTheirCoordinates) {
    auto graph = OnePiece(20, 10, 32, 16);
    // Left of the area: the left corners land on x = 0, their u grows by 10 / 32.
    ASSERT_EQ(G_D3D11_PaintGraph(-10, 0, -10.0f, 0.0f, graph->get(), nullptr, 0, 1), 0);
    std::vector<Vertex> batch = Batch();
    ExpectQuad(batch, 0, 0, 0, 10, 10, "clipped left");
    EXPECT_FLOAT_EQ(batch[0].U, 10.0f / 32);
    EXPECT_FLOAT_EQ(batch[1].U, 20.0f / 32);
    EXPECT_FLOAT_EQ(batch[2].V, 10.0f / 16);

    // Wholly outside: nothing appended, the texture stays applied.
    Graphics_D3D11_FlushVertexBatch(-1, 0);
    for (const VaVor::RECT& at : {VaVor::RECT{640, 0, 0, 0}, VaVor::RECT{-20, 5, 0, 0},
                                  VaVor::RECT{3, 480, 0, 0}, VaVor::RECT{3, -10, 0, 0}}) {
        EXPECT_EQ(G_D3D11_PaintGraph(at.left, at.top, static_cast<float>(at.left), static_cast<float>(at.top),
                                     graph->get(), nullptr, 0, 1),
                  0);
        EXPECT_EQ(C.BatchCount, 0) << at.left << ", " << at.top;
    }
    EXPECT_EQ(C.Draw.Texture, graph->textures[0].Texture);
    EXPECT_EQ(G_D3D11_PaintGraphStretched(700, 0, 800, 10, 700, 0, 800, 10, graph->get(), nullptr, 0, 1), 0);
    EXPECT_EQ(C.BatchCount, 0);

    // A graph of two pieces partly outside: the piece outside collapses onto the area's edge, its
    // coordinates moved with it.
    auto two = MakeGraph(20, 10, {{0, 0, 10, 10, 16, 16}, {10, 0, 10, 10, 16, 16}});
    SetDrawArea(0, 0, 100, 480);
    ASSERT_EQ(G_D3D11_PaintGraph(92, 0, 92.0f, 0.0f, two->get(), nullptr, 0, 1), 0);
    batch = Batch(); // the second piece, 102 to 112
    ExpectQuad(batch, 0, 100, 0, 100, 10, "collapsed piece");
    EXPECT_FLOAT_EQ(batch[0].U, -2.0f / 16);
    EXPECT_FLOAT_EQ(batch[1].U, 10.0f / 16 - 12.0f / 16);
    Graphics_D3D11_FlushVertexBatch(-1, 0);

    // A mirrored stretch clipped on the right, point-sampled: the software renderer's stretched blit,
    // pixel j from the rectangle's left edge 610 showing source column 19 - floor(j / 2), cut at the
    // area's edge. The covered pixels' centres lie half a pixel right of and below their corners, the
    // covered area moved a step of 1/256 up and left so that no centre lies on its edge; their
    // coordinates, on a texel's start or its middle, lean a quarter texel the blit's way.
    SetDrawArea(0, 0, 640, 480);
    ASSERT_EQ(G_D3D11_PaintGraphStretched(650, 0, 610, 20, 650.0f, 0.0f, 610.0f, 20.0f, graph->get(), nullptr,
                                          0, 1),
              0);
    batch = Batch();
    D3DDrawTest::ExpectBox(batch, 610.5f - 1 / 256.0f, 0.5f - 1 / 256.0f, 640.0f, 20.5f - 1 / 256.0f,
                           "mirrored");
    D3DDrawTest::ExpectTexelsOnModel(batch, {324.75, -0.5, 0.0, 0.25, 0.0, 0.5}, 0.5f, 0, 0, 32, 16,
                                     "mirrored");
}

TEST_F(D3D11ImagesTest, AStretchedDrawPlacesCornersByTheFloatRectangleOrPointSampledByWholePixels) {
    auto graph = MakeGraph(20, 10, {{0, 0, 16, 10, 16, 16}, {16, 0, 4, 10, 4, 16}});
    // Bilinear: scale 2 both ways from the float corner, the second piece from 16 x 2 + 10.5 to
    // 20 x 2 + 10.5.
    GraphSys.Draw.SamplingMode = 1;
    ASSERT_EQ(
        G_D3D11_PaintGraphStretched(10, 20, 50, 40, 10.5f, 20.0f, 50.5f, 40.0f, graph->get(), nullptr, 0, 0),
        0);
    ExpectQuad(Batch(), 0, 42.5f, 20, 50.5f, 40, "second piece");
    EXPECT_EQ(C.LastDrawFlags, 0x8000u);
    Graphics_D3D11_FlushVertexBatch(-1, 0);
    // Point-sampled: the software renderer's blit into the whole-pixel rectangle (10, 20, 50, 40),
    // pixel j showing column floor(j / 2): the second piece covers pixels 42 to 49, their coordinates
    // leaned a quarter texel forward.
    GraphSys.Draw.SamplingMode = 0;
    ASSERT_EQ(
        G_D3D11_PaintGraphStretched(10, 20, 50, 40, 10.5f, 20.0f, 50.5f, 40.0f, graph->get(), nullptr, 0, 0),
        0);
    const std::vector<Vertex> batch = Batch();
    D3DDrawTest::ExpectBox(batch, 42.5f - 1 / 256.0f, 20.5f - 1 / 256.0f, 50.5f - 1 / 256.0f,
                           40.5f - 1 / 256.0f, "second piece, point-sampled");
    D3DDrawTest::ExpectTexelsOnModel(batch, {-4.75, 0.5, 0.0, -9.75, 0.0, 0.5}, 0.5f, 16, 0, 4, 16,
                                     "second piece, point-sampled");
    EXPECT_EQ(C.LastDrawFlags, 0x8000u);
}

// ---- Rotated draws ----

// Rotated draws take the texels of the software renderer's rotated blit: about the whole pixel of the
// position, onto which the graph's point (w >> 1, h >> 1) falls, every pixel sampled at its corner.

struct RotatedCase {
    const char* Name;
    int W, H;
    float FX, FY;
    double Scale;
    int Sampling;
    float Left, Top, Right, Bottom; // the pixels covered, right and bottom exclusive
};

TEST_F(D3D11ImagesTest, RotatedDrawsCoverThePixelsTheSoftwareRendererFills) {
    // At angle 0 pixel x shows column (x - X) / scale + (w >> 1): the image covers X - (w >> 1) x scale
    // to that plus w x scale; a position off the whole pixel and bilinear sampling change nothing.
    const RotatedCase cases[] = {
        {"both odd", 5, 7, 100, 50, 1.0, 0, 98, 47, 103, 54},
        {"both even", 6, 4, 100, 50, 1.0, 0, 97, 48, 103, 52},
        {"odd width", 5, 4, 100, 50, 1.0, 0, 98, 48, 103, 52},
        {"odd height", 6, 7, 100, 50, 1.0, 0, 97, 47, 103, 54},
        {"scale 2", 5, 4, 100, 50, 2.0, 0, 96, 46, 106, 54},
        {"bilinear", 5, 7, 100.25f, 50, 1.0, 1, 98, 47, 103, 54},
        {"off the grid", 4, 4, 100.5f, 50.75f, 1.0, 0, 98, 48, 102, 52},
    };
    for (const RotatedCase& c : cases) {
        auto graph = OnePiece(c.W, c.H, 8, 8);
        GraphSys.Draw.SamplingMode = c.Sampling;
        ASSERT_EQ(G_D3D11_PaintGraphRotated(static_cast<int>(c.FX), static_cast<int>(c.FY), c.FX, c.FY,
                                            c.Scale, 0.0, graph->get(), nullptr, 0, 0, 0, 0),
                  0);
        // The run quads lie on the pixels' edges: their centres half a pixel on.
        const float move = 0.0f;
        const std::vector<Vertex> batch = Batch();
        D3DDrawTest::ExpectBox(batch, c.Left + move, c.Top + move, c.Right + move, c.Bottom + move, c.Name);
        const double x = static_cast<int>(c.FX), y = static_cast<int>(c.FY), k = 1.0 / c.Scale;
        D3DDrawTest::ExpectTexelsOnModel(batch, {(c.W >> 1) - x * k, k, 0.0, (c.H >> 1) - y * k, 0.0, k},
                                         0.5f, 0, 0, 8, 8, c.Name);
        Graphics_D3D11_FlushVertexBatch(-1, 0);
    }
}

// Point-sampled turned draws are drawn run by run as the software renderer's walk visits its pixels,
// each run quad told the renderer's own texel steps: the quads cover exactly its pixels and the steps
// give each its texel, however the turn and the scale place the texel edges (at right angles they
// run through pixel corners, where a coordinate interpolated in floating point may land on either
// side). An 8 x 4 graph of two pieces: each piece, drawn last and so left in the batch, in turn.
TEST_F(D3D11ImagesTest, ARightAngleTakesWholeTexelsOfEachPieceAtTheSoftwareRenderersPixels) {
    const PieceSpec first{0, 0, 4, 4, 4, 4}, second{4, 0, 4, 4, 4, 4};
    const double quarter = 1.5707963267948966;
    const struct {
        double Angle, Scale;
        float FX;
    } cases[] = {{quarter, 1.0, 100.0f},     {quarter, 1.0, 100.5f},  {2 * quarter, 1.5, 100.0f},
                 {3 * quarter, 2.0, 100.0f}, {quarter, 1.2, 100.25f}, {0.5, 1.5, 100.0f}};
    D3DDrawTest::SoftTexelGraph soft(8, 4);
    for (const auto& c : cases)
        for (const std::vector<PieceSpec>& pieces :
             {std::vector{first, second}, std::vector{second, first}}) {
            const std::string what = "angle " + std::to_string(c.Angle) + " scale " +
                                     std::to_string(c.Scale) + " at " + std::to_string(c.FX) + ", piece at " +
                                     std::to_string(pieces[1].X);
            auto graph = TexelGraph(8, 4, pieces);
            ASSERT_EQ(G_D3D11_PaintGraphRotated(100, 50, c.FX, 50.0f, c.Scale, c.Angle, graph->get(), nullptr,
                                                0, 0, 0, 0),
                      0);
            ExpectBatchAsSoftware(
                pieces[1],
                [&](MEMIMG* picture) {
                    MemImgBlitRotated(picture, soft.get(), 100, 50, static_cast<float>(c.Angle),
                                      static_cast<float>(c.Scale), static_cast<float>(c.Scale), 0, 0, 0,
                                      nullptr);
                },
                what);
            Graphics_D3D11_FlushVertexBatch(-1, 0);
        }
}

// A turn flag mirrors as the software renderer does, through its two triangles over the turned
// corners: the rotated draw and the fast one (about the whole pixel of its float position), flag by
// flag and both, straight and turned; bilinear draws cover the same pixels.
TEST_F(D3D11ImagesTest, TurnFlagsMirrorThroughTheSoftwareRenderersTwoTriangles) {
    const PieceSpec first{0, 0, 4, 4, 4, 4}, second{4, 0, 4, 4, 4, 4};
    const struct {
        int TurnX, TurnY;
        double Angle, Scale;
        bool Fast;
        int Sampling;
    } cases[] = {{1, 0, 0.0, 2.0, false, 0},  {0, 1, 0.0, 2.0, true, 0},  {1, 1, 0.5236, 1.0, false, 0},
                 {2, 0, 0.8, 1.5, true, 0},   {0, 1, 2.0, 1.2, false, 0}, {1, 0, 0.0, 2.0, false, 1},
                 {1, 1, 0.5236, 1.5, true, 1}};
    D3DDrawTest::SoftTexelGraph soft(8, 4);
    for (const auto& c : cases) {
        const std::string what = "turn " + std::to_string(c.TurnX) + "/" + std::to_string(c.TurnY) +
                                 " angle " + std::to_string(c.Angle) + (c.Fast ? " fast" : "") +
                                 (c.Sampling != 0 ? " bilinear" : "");
        auto graph = TexelGraph(8, 4, {first, second});
        GraphSys.Draw.SamplingMode = c.Sampling;
        const float at = c.Fast ? 50.75f : 50.0f;
        if (c.Fast)
            ASSERT_EQ(G_D3D11_PaintGraphRotatedFast(0, 0, at, at, static_cast<float>(c.Scale),
                                                    static_cast<float>(c.Angle), graph->get(), nullptr, 0,
                                                    c.TurnX, c.TurnY, 0),
                      0);
        else
            ASSERT_EQ(G_D3D11_PaintGraphRotated(50, 50, at, at, c.Scale, c.Angle, graph->get(), nullptr, 0,
                                                c.TurnX, c.TurnY, 0),
                      0);
        ExpectBatchAsSoftware(
            second,
            [&](MEMIMG* picture) {
                MemImgBlitRotated(picture, soft.get(), 50, 50, static_cast<float>(c.Angle),
                                  static_cast<float>(c.Scale), static_cast<float>(c.Scale), 0, c.TurnX,
                                  c.TurnY, nullptr);
            },
            what, c.Sampling == 0);
        for (const auto& noted : D3D::TheRecordingExecutor().PendingSteppings())
            EXPECT_EQ(noted.Stepping.Filtered, c.Sampling != 0) << what;
        Graphics_D3D11_FlushVertexBatch(-1, 0);
    }
}

TEST_F(D3D11ImagesTest, ARunOfBlendedDrawsSetsItsRowShaderAndConstantsOnceAndDrawsOnce) {
    auto graph = OnePiece(16, 16, 16, 16);
    graph->image.Desc.Byte[TexAlpha] = 1;
    G_D3D11_PaintGraph(0, 0, 0, 0, graph->get(), nullptr, 0, 1);
    Graphics_D3D11_FlushVertexBatch(-1, 0);
    // Additive blending of a transparent image with an alpha channel: the draw preparation picks the
    // plain texture shader at once; the flush makes and binds the add row (source alpha, one, add),
    // uploads the alpha test (greater than 0) and draws both quads in one call.
    GraphSys.Draw.BlendMode = 2;
    GraphSys.DrawStateChanged = 1;
    ClearTrace();
    ASSERT_EQ(G_D3D11_PaintGraph(4, 4, 4, 4, graph->get(), nullptr, 1, 1), 0);
    ASSERT_EQ(G_D3D11_PaintGraph(40, 4, 40, 4, graph->get(), nullptr, 1, 1), 0);
    EXPECT_EQ(Trace(), std::vector<std::string>{
                           "PSSetShader(" + Id(Graphics_D3D11_TexturePS(D3D11TexturePSIndex(0, 0, 0, 0, 0))) +
                           ", 0)"});
    EXPECT_EQ(C.LastDrawFlags, 0x18003u);
    ClearTrace();
    Graphics_D3D11_FlushVertexBatch(-1, 0);
    const std::string buffer = Id(C.BatchBuffer);
    EXPECT_EQ(
        Trace(),
        (std::vector<std::string>{
            "Unmap(" + buffer + ", 0)",
            "CreateBlendState(5/2/1 5/2/1 mask0xf) = S_OK -> " + Id(C.BlendObject),
            "OMSetBlendState(" + Id(C.BlendObject) + ", [0.000000 0.000000 0.000000 0.000000], 0xffffffff)",
            "UpdateSubresource(" + Id(C.Standard[D3D11_CB_PS_BASE]->Buffer) + ", 0, null, data, 0, 0)",
            "Draw(12, 0)", "Map(" + buffer + ", 0, 4, 0x0) = S_OK"}));
    EXPECT_EQ(C.BlendRow, 2);
    const float* reference = Graphics_D3D11_ConstRegister(D3D11_CB_PS_BASE, 1);
    std::int32_t comparison = 0;
    std::memcpy(&comparison, Graphics_D3D11_ConstRegister(D3D11_CB_PS_BASE, 2), 4);
    EXPECT_EQ(reference[1], 0.0f);
    EXPECT_EQ(comparison, 5);
}

TEST_F(D3D11ImagesTest, ARotatedDrawWithABlendGraphBlendsByTheGraphOrTheScreen) {
    auto graph = OnePiece(16, 8, 16, 8);
    auto blend = OnePiece(32, 32, 32, 32);
    SelectBlendGraph(*blend);
    GraphSys.Draw.SamplingMode = 1;
    for (int placement : {0, 1}) {
        GraphSys.Draw.BlendGraphPlacement = placement;
        ASSERT_EQ(G_D3D11_PaintGraphRotated(60, 40, 60, 40, 1.0, 0.3, graph->get(), blend->get(), 0, 0, 0, 0),
                  0);
        const std::vector<Vertex> batch = Batch();
        ASSERT_GE(batch.size(), 6u);
        // Fixed on the screen, the blend graph is read at the vertex's position; moving with the
        // graph, at the graph point the vertex shows.
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const float u = placement == 1 ? batch[i].X / 32 : batch[i].U * 16 / 32;
            const float v = placement == 1 ? batch[i].Y / 32 : batch[i].V * 8 / 32;
            EXPECT_NEAR(batch[i].BU, u, 1e-5) << placement << " vertex " << i;
            EXPECT_NEAR(batch[i].BV, v, 1e-5) << placement << " vertex " << i;
        }
        Graphics_D3D11_FlushVertexBatch(-1, 0);
    }
}

// ---- Quadrilaterals ----

// A quadrilateral is drawn as the software renderer draws it: its corners cut to whole pixels, the
// graph's triangles (TL, TR, BL) and (TR, BL, BR) mapped affinely onto them, each pixel sampled at
// its corner.

TEST_F(D3D11ImagesTest, AQuadIsTheSoftwareRenderersTwoTrianglesOverWholePixelCorners) {
    // Corners TL, TR, BL, BR; a quadrilateral cut to whole pixels, a trapezoid, a diamond and a bow
    // whose triangles overlap.
    const struct {
        const char* Name;
        float Corners[8];
    } cases[] = {{"quadrilateral", {10, 10, 30, 12, 8, 30, 28.5f, 32.5f}},
                 {"trapezoid", {20, 10, 34, 10, 6, 24, 48, 24}},
                 {"diamond", {40.7f, 10, 60, 30.2f, 20.9f, 30, 40, 50}},
                 {"bow", {10, 60, 40, 60, 40, 80, 10, 80}}};
    const PieceSpec piece{0, 0, 16, 16, 16, 16};
    D3DDrawTest::SoftTexelGraph soft(16, 16);
    for (const auto& c : cases) {
        auto graph = TexelGraph(16, 16, {piece});
        ASSERT_EQ(G_D3D11_PaintGraphQuad(c.Corners, graph->get(), nullptr, 0, 0), 0);
        // The software renderer's quadrilateral: corners cut towards 0, triangles (TL, TR, BL) and
        // (TR, BL, BR).
        int x[4], y[4];
        for (int k = 0; k < 4; ++k)
            x[k] = static_cast<int>(c.Corners[2 * k]), y[k] = static_cast<int>(c.Corners[2 * k + 1]);
        ExpectBatchAsSoftware(
            piece,
            [&](MEMIMG* picture) {
                const MEMIMG_VERTEX a[3] = {{x[0], y[0], 0, 0}, {x[1], y[1], 16, 0}, {x[2], y[2], 0, 16}};
                const MEMIMG_VERTEX b[3] = {{x[1], y[1], 16, 0}, {x[2], y[2], 0, 16}, {x[3], y[3], 16, 16}};
                MemImgPaintTrianglePair(picture, soft.get(), a, b, 0, nullptr, 0);
            },
            c.Name);
        for (const Vertex& v : Batch()) {
            EXPECT_EQ(v.Z, 0.25f) << c.Name;
            EXPECT_EQ(v.Diffuse, 0xFF102030u) << c.Name;
        }
        Graphics_D3D11_FlushVertexBatch(-1, 0);
    }
}

TEST_F(D3D11ImagesTest, AQuadOfSeveralPiecesTakesEachPiecesPixels) {
    // A 20 x 10 graph onto (100, 100) to (140, 120): pixel x shows column (x - 100) / 2, so the second
    // piece (columns 10 to 19) covers pixels 120 to 139.
    auto graph = MakeGraph(20, 10, {{0, 0, 10, 10, 16, 16}, {10, 0, 10, 10, 16, 16}});
    const float corners[8] = {100, 100, 140, 100, 100, 120, 140, 120};
    ASSERT_EQ(G_D3D11_PaintGraphQuad(corners, graph->get(), nullptr, 0, 0), 0);
    const std::vector<Vertex> batch = Batch();
    const float move = 0.0f; // the run quads lie on the pixels' edges
    D3DDrawTest::ExpectBox(batch, 120 + move, 100 + move, 140 + move, 120 + move, "second piece");
    D3DDrawTest::ExpectTexelsOnModel(batch, {-50.0, 0.5, 0.0, -50.0, 0.0, 0.5}, 0.5f, 10, 0, 16, 16,
                                     "second piece");
}

TEST_F(D3D11ImagesTest, WithABlendGraphAQuadIsDrawnTheSameWayAndAlignedOnPixels) {
    auto graph = OnePiece(16, 16, 16, 16);
    auto blend = OnePiece(32, 32, 32, 32);
    SelectBlendGraph(*blend);
    // Cut to (10, 20) to (42, 52): pixel x shows column (x - 10) / 2.
    const float rectangle[8] = {10.7f, 20.2f, 42.9f, 20.2f, 10.7f, 52.6f, 42.9f, 52.6f};
    ASSERT_EQ(G_D3D11_PaintGraphQuad(rectangle, graph->get(), blend->get(), 0, 0), 0);
    EXPECT_EQ(C.BatchVariant, 2);
    EXPECT_EQ(C.LastDrawFlags, 0x8002u);
    std::vector<Vertex> batch = Batch();
    const float move = 0.5f - 1 / 256.0f;
    D3DDrawTest::ExpectBox(batch, 10 + move, 20 + move, 42 + move, 52 + move, "rectangle");
    D3DDrawTest::ExpectTexelsOnModel(batch, {-5.0, 0.5, 0.0, -10.0, 0.0, 0.5}, 0.5f, 0, 0, 16, 16,
                                     "rectangle");
    // The blend graph moves with the graph: it is read at the graph point the vertex shows.
    for (const Vertex& v : batch) {
        EXPECT_NEAR(v.BU, v.U * 16 / 32, 1e-5);
        EXPECT_NEAR(v.BV, v.V * 16 / 32, 1e-5);
    }
    Graphics_D3D11_FlushVertexBatch(-1, 0);
    const float skewed[8] = {10, 10, 26, 10, 20, 26, 36, 26};
    const double upper[3][4] = {{10, 10, 0, 0}, {26, 10, 16, 0}, {20, 26, 0, 16}};
    const double lower[3][4] = {{26, 10, 16, 0}, {20, 26, 0, 16}, {36, 26, 16, 16}};
    ASSERT_EQ(G_D3D11_PaintGraphQuad(skewed, graph->get(), blend->get(), 0, 0), 0);
    batch = Batch();
    D3DDrawTest::ExpectTrianglesOnModels(batch, D3DDrawTest::ThroughCorners(upper),
                                         D3DDrawTest::ThroughCorners(lower), 0.5f, 16, 16, "skewed");
    EXPECT_EQ(C.LastDrawFlags, 0x8002u);
}

TEST_F(D3D11ImagesTest, WithABlendGraphEachPieceTakesItsPixelsOfBothTriangles) {
    // A 20 x 10 graph in four pieces onto a trapezoid TL (10, 10), TR (50, 10), BL (0, 30), BR (70, 30):
    // the last piece (10..20, 5..10) lies on both triangles of the graph, each with its own map.
    auto graph = MakeGraph(
        20, 10, {{0, 0, 10, 5, 16, 8}, {10, 0, 10, 5, 16, 8}, {0, 5, 10, 5, 16, 8}, {10, 5, 10, 5, 16, 8}});
    auto blend = OnePiece(32, 32, 32, 32);
    SelectBlendGraph(*blend);
    const float trapezoid[8] = {10, 10, 50, 10, 0, 30, 70, 30};
    ASSERT_EQ(G_D3D11_PaintGraphQuad(trapezoid, graph->get(), blend->get(), 0, 0), 0);
    const std::vector<Vertex> batch = Batch(); // each piece has its own texture: only the last waits
    // In the piece's texture (16 x 8 texels, columns 10 to 19 and rows 5 to 9 from its origin) the
    // graph's corners lie at (-10, -5), (10, -5), (-10, 5) and (10, 5).
    const double upper[3][4] = {{10, 10, -10, -5}, {50, 10, 10, -5}, {0, 30, -10, 5}};
    const double lower[3][4] = {{50, 10, 10, -5}, {0, 30, -10, 5}, {70, 30, 10, 5}};
    D3DDrawTest::ExpectTrianglesOnModels(batch, D3DDrawTest::ThroughCorners(upper),
                                         D3DDrawTest::ThroughCorners(lower), 0.5f, 16, 8, "last piece");
    // The blend graph moves with the graph: read at the graph point (10 + 16 u x 10 / 10, ...).
    for (const Vertex& v : batch) {
        EXPECT_NEAR(v.BU, (10 + v.U * 16) / 32, 1e-5);
        EXPECT_NEAR(v.BV, (5 + v.V * 8) / 32, 1e-5);
    }
}

// ---- Blend graphs ----

TEST_F(D3D11ImagesTest, BlendCoordinatesFollowTheScreenOrTheGraph) {
    auto graph = MakeGraph(20, 10, {{0, 0, 10, 10, 16, 16}, {10, 0, 10, 10, 16, 16}});
    auto blend = OnePiece(64, 32, 64, 32); // fewer pieces: every piece blends with its first
    SelectBlendGraph(*blend);
    GraphSys.Draw.BlendGraphOffsetX = 3;
    for (int placement : {1, 0})
        for (int x : {40, 41}) {
            GraphSys.Draw.BlendGraphPlacement = placement;
            ASSERT_EQ(G_D3D11_PaintGraph(x, 8, static_cast<float>(x), 8.0f, graph->get(), blend->get(), 0, 1),
                      0);
            ASSERT_EQ(C.BatchVariant, 2);
            EXPECT_EQ(C.Draw.BlendTexture, blend->textures[0].Texture);
            const std::vector<Vertex> batch = Batch(); // the second piece: graph x 10..20
            ASSERT_EQ(batch.size(), 6u);
            const float left = placement == 1 ? (x + 10 - 3) / 64.0f : (10 + 3) / 64.0f;
            EXPECT_FLOAT_EQ(batch[0].BU, left) << placement << " at " << x;
            EXPECT_FLOAT_EQ(batch[0].BV, placement == 1 ? 8 / 32.0f : 0.0f);
            EXPECT_FLOAT_EQ(batch[0].U, 0.0f);
            EXPECT_FLOAT_EQ(batch[1].U, 10 / 16.0f);
            Graphics_D3D11_FlushVertexBatch(-1, 0);
        }
    // A blend graph of as many pieces pairs each piece with its own.
    auto pair = MakeGraph(20, 10, {{0, 0, 10, 10, 16, 16}, {10, 0, 10, 10, 16, 16}});
    SelectBlendGraph(*pair);
    ASSERT_EQ(G_D3D11_PaintGraph(40, 8, 40.0f, 8.0f, graph->get(), pair->get(), 0, 1), 0);
    EXPECT_EQ(C.Draw.BlendTexture, pair->textures[1].Texture);
    EXPECT_FLOAT_EQ(Batch()[0].BU, (10 - 10 + 3) / 16.0f); // against the second blend piece's corner
}

// ---- Textured polygons ----

TEST_F(D3D11ImagesTest, APolygonWithABlendGraphTakesItsBlendCoordinatesFromTheScreenOrTheCorners) {
    auto graph = OnePiece(16, 16, 16, 16);
    auto blend = OnePiece(32, 32, 32, 32);
    SelectBlendGraph(*blend);
    GraphSys.Draw.BlendGraphOffsetX = 4;
    const GRAPHDRAWVERTEX quads[8] = {{100, 50, 0, 0}, {116, 50, 1, 0}, {100, 66, 0, 1}, {116, 66, 1, 1},
                                      {200, 50, 0, 0}, {216, 50, 1, 0}, {200, 66, 0, 1}, {216, 66, 1, 1}};
    const POLYGONDRAWREC record{2, quads, 1, 0};
    // Fixed on the screen: from each corner's position, less the offset.
    GraphSys.Draw.BlendGraphPlacement = 1;
    ASSERT_EQ(G_D3D11_PaintTexturedPolygon(&record, graph->get(), blend->get()), 0);
    ASSERT_EQ(C.BatchVariant, 2);
    std::vector<Vertex> batch = Batch();
    ASSERT_EQ(batch.size(), 12u);
    EXPECT_FLOAT_EQ(batch[1].BU, (116 - 4) / 32.0f);
    EXPECT_FLOAT_EQ(batch[7].BU, (216 - 4) / 32.0f);
    EXPECT_FLOAT_EQ(batch[3].BV, 66 / 32.0f);
    EXPECT_FLOAT_EQ(batch[7].U, 1.0f);
    Graphics_D3D11_FlushVertexBatch(-1, 0);
    // Moving with the graph: corner k of every quad from the graph piece's corner k less the blend
    // piece's corner k, plus the offset.
    GraphSys.Draw.BlendGraphPlacement = 0;
    ASSERT_EQ(G_D3D11_PaintTexturedPolygon(&record, graph->get(), blend->get()), 0);
    batch = Batch();
    for (int q = 0; q < 2; ++q) {
        EXPECT_FLOAT_EQ(batch[6 * q].BU, 4 / 32.0f);
        EXPECT_FLOAT_EQ(batch[6 * q + 1].BU, (16 - 32 + 4) / 32.0f);
        EXPECT_FLOAT_EQ(batch[6 * q + 2].BV, (16 - 32) / 32.0f);
    }
}

TEST_F(D3D11ImagesTest, ATexturedPolygonAppendsItsQuadsAsStoredAndFillsBatchesOnTheWay) {
    auto two = MakeGraph(20, 10, {{0, 0, 10, 10, 16, 16}, {10, 0, 10, 10, 16, 16}});
    std::vector<GRAPHDRAWVERTEX> quads;
    for (int i = 0; i < 400; ++i) {
        const float x = static_cast<float>(i % 40) * 10, y = static_cast<float>(i / 40) * 10;
        for (const GRAPHDRAWVERTEX& v :
             {GRAPHDRAWVERTEX{x, y, 0, 0}, GRAPHDRAWVERTEX{x + 9, y, 1, 0}, GRAPHDRAWVERTEX{x, y + 9, 0, 1},
              GRAPHDRAWVERTEX{x + 9, y + 9, 1, 1}})
            quads.push_back(v);
    }
    POLYGONDRAWREC record{400, quads.data(), 1, 0};
    ClearTrace();
    EXPECT_EQ(G_D3D11_PaintTexturedPolygon(&record, two->get(), nullptr), -1);
    EXPECT_EQ(Trace(), std::vector<std::string>{});

    auto graph = OnePiece(16, 16, 16, 16);
    G_D3D11_PaintGraph(0, 0, 0, 0, graph->get(), nullptr, 0, 0);
    Graphics_D3D11_FlushVertexBatch(-1, 0);
    ClearTrace();
    ASSERT_EQ(G_D3D11_PaintTexturedPolygon(&record, graph->get(), nullptr), 0);
    // 389 quads fill a batch of 28-byte vertices; the 390th draws them first.
    EXPECT_EQ(Trace(), (std::vector<std::string>{"Unmap(" + Id(C.BatchBuffer) + ", 0)", "Draw(2334, 0)",
                                                 "Map(" + Id(C.BatchBuffer) + ", 0, 4, 0x0) = S_OK"}));
    const std::vector<Vertex> batch = Batch();
    ASSERT_EQ(batch.size(), 66u);
    // Quad 389 in stored order c0, c1, c2, c3, c2, c1.
    ExpectAt(batch[0], 290, 90, "c0");
    ExpectAt(batch[1], 299, 90, "c1");
    ExpectAt(batch[5], 299, 90, "c1 again");
    ExpectAt(batch[3], 299, 99, "c3");
}

// ---- Bad input and failures ----

TEST_F(D3D11ImagesTest, BadArgumentsAnswerMinusOneWithoutTouchingTheDevice) {
    auto graph = OnePiece(16, 16, 16, 16);
    const float corners[8] = {0, 0, 10, 0, 0, 10, 10, 10};
    ClearTrace();
    const std::uint32_t flags = C.LastDrawFlags;
    EXPECT_EQ(G_D3D11_PaintGraphStretched(10, 0, 10, 20, 10, 0, 10, 20, graph->get(), nullptr, 0, 1), -1);
    EXPECT_EQ(G_D3D11_PaintGraphStretched(0, 5, 20, 5, 0, 5, 20, 5, graph->get(), nullptr, 0, 1), -1);
    EXPECT_EQ(G_D3D11_PaintGraphRotated(0, 0, 0, 0, 0.0, 1.0, graph->get(), nullptr, 0, 0, 0, 0), -1);
    EXPECT_EQ(G_D3D11_PaintGraphRotatedFast(0, 0, 0, 0, 0.0f, 1.0f, graph->get(), nullptr, 0, 0, 0, 0), -1);
    // A graph without pieces or textures is not drawable.
    graph->get()->DrawPieceCount = 0;
    EXPECT_EQ(G_D3D11_PaintGraph(0, 0, 0, 0, graph->get(), nullptr, 0, 1), -1);
    EXPECT_EQ(G_D3D11_PaintGraphQuad(corners, graph->get(), nullptr, 0, 0), -1);
    EXPECT_EQ(G_D3D11_PaintGraph(0, 0, 0, 0, nullptr, nullptr, 0, 1), -1);
    EXPECT_EQ(Trace(), std::vector<std::string>{});
    EXPECT_EQ(C.LastDrawFlags, flags);
    EXPECT_EQ(C.BatchCount, 0);
}

TEST_F(D3D11ImagesTest, ABatchThatCannotBeMappedAppendsNothing) {
    auto graph = OnePiece(16, 16, 16, 16);
    ASSERT_EQ(G_D3D11_PaintGraph(0, 0, 0, 0, graph->get(), nullptr, 0, 1), 0);
    D3D::Testing::FailMethod("Map");
    Graphics_D3D11_FlushVertexBatch(-1, 0); // draws, then cannot map again
    EXPECT_EQ(C.BatchMapped, nullptr);
    EXPECT_EQ(G_D3D11_PaintGraph(0, 0, 0, 0, graph->get(), nullptr, 0, 1), 0);
    EXPECT_EQ(G_D3D11_PaintGraphRotated(8, 8, 8, 8, 1.0, 0.5, graph->get(), nullptr, 0, 0, 0, 0), 0);
    EXPECT_EQ(C.BatchCount, 0);
    D3D::Testing::ClearFaults();
}

TEST_F(D3D11ImagesTest, APieceWithoutATextureAppendsNothing) {
    // Its texture missing, the second piece would be drawn untextured, with vertices of another size
    // than the call writes: nothing is appended for it, and the draw of the whole call goes on.
    auto graph = MakeGraph(20, 8, {{0, 0, 16, 8, 16, 8}, {16, 0, 4, 8, 4, 8}});
    graph->textures[1] = GRAPH_TEXTURE_D3D11{};
    ASSERT_EQ(G_D3D11_PaintGraph(5, 7, 5.0f, 7.0f, graph->get(), nullptr, 0, 1), 0);
    EXPECT_EQ(C.BatchCount, 0);
    EXPECT_EQ(C.BatchVariant, 0);
    ASSERT_EQ(G_D3D11_PaintGraphRotated(50, 50, 50, 50, 1.0, 0.5, graph->get(), nullptr, 0, 0, 0, 0), 0);
    EXPECT_EQ(C.BatchCount, 0);
}

TEST_F(D3D11ImagesTest, WithoutADeviceEveryBodyAnswersMinusOne) {
    auto graph = OnePiece(16, 16, 16, 16);
    const float corners[8] = {0, 0, 10, 0, 0, 10, 10, 10};
    POLYGONDRAWREC record{0, nullptr, 1, 0};
    Graphics_D3D11_TerminatePlatform();
    EXPECT_EQ(G_D3D11_PaintGraph(0, 0, 0, 0, graph->get(), nullptr, 0, 1), -1);
    EXPECT_EQ(G_D3D11_PaintGraphStretched(0, 0, 9, 9, 0, 0, 9, 9, graph->get(), nullptr, 0, 1), -1);
    EXPECT_EQ(G_D3D11_PaintGraphQuad(corners, graph->get(), nullptr, 0, 0), -1);
    EXPECT_EQ(G_D3D11_PaintGraphRotated(0, 0, 0, 0, 1.0, 0.0, graph->get(), nullptr, 0, 0, 0, 0), -1);
    EXPECT_EQ(G_D3D11_PaintGraphRotatedFast(0, 0, 0, 0, 1.0f, 0.0f, graph->get(), nullptr, 0, 0, 0, 0), -1);
    EXPECT_EQ(G_D3D11_PaintTexturedPolygon(&record, graph->get(), nullptr), -1);
}

// ---- Against the software renderer, on the GL executor ----

// A software image of a test graph's pixels (X8R8G8B8, or A8R8G8B8 with alpha).
class SoftGraph {
public:
    SoftGraph(const TestGraph& graph, bool alpha) {
        const int w = graph.image.Width, h = graph.image.Height;
        MemImgSetup(&image_, w, h, -1, 0, 1, 0, alpha ? 1 : 0, 0, nullptr);
        for (int y = 0; y < h; ++y)
            std::memcpy(image_.Pixels + y * image_.Store->Pitch, &graph.argb[static_cast<std::size_t>(y) * w],
                        static_cast<std::size_t>(w) * 4);
        MemImgMarkWritten(&image_);
    }
    ~SoftGraph() { MemImgRelease(&image_); }
    SoftGraph(const SoftGraph&) = delete;
    SoftGraph& operator=(const SoftGraph&) = delete;
    MEMIMG* get() { return &image_; }

private:
    MEMIMG image_{};
};

// How two pictures of the same draws differ: the largest channel difference and the pixels that
// differ by more than the tolerance; of the pixels drawn in both, how many there are and how many
// differ by more; and the pixels drawn in one picture only that do not lie on an edge of what the
// software renderer drew.
struct Difference {
    int Worst = 0;
    int Over = 0;
    int Both = 0;
    int BothOver = 0;
    int CoverageOffEdge = 0;
};

class D3D11ImagesOnGlTest : public D3D11ImagesTest {
protected:
    static constexpr int W = 96, H = 72;
    static constexpr std::uint32_t Background = 0xFF000000u;

    D3D11ImagesOnGlTest() { executor_ = D3D::ExecutorKind::Gl; }

    void SetUp() override {
        D3D11ImagesTest::SetUp();
        if (IsSkipped()) return;
        SetDrawArea(0, 0, W, H);
        GraphSys.Draw.Depth2D = 0.0f;
        C.BatchDiffuse = 0xFFFFFFFFu;
        MemImgBuildTables();
        BuildSineTable(); // the fast rotated draw's sine and cosine
        MemImgSetDrawArea(&GraphSys.DrawArea);
        MemImgSetDrawBright(0xFFFFFF);
        MemImgSetBlendMode(0, 255);
        SetPixelProjection(W, H);
        StartPictures();
    }
    void TearDown() override {
        MemImgRelease(&soft_);
        MemImgSetBlendMode(0, 255);
        D3D11ImagesTest::TearDown();
    }

    // A new pair of pictures, both of the background colour.
    void StartPictures() {
        Graphics_D3D11_FlushVertexBatch(-1, 0);
        const std::vector<std::uint32_t> background(W * H, Background);
        target_ = MakeTexture(W, H, D3D11_BIND_RENDER_TARGET, 1, DXGI_FORMAT_B8G8R8A8_UNORM,
                              background.data(), W * 4);
        // 2D drawing uses no depth; the screen's depth buffer is of another size.
        Graphics_D3D11_StateCache_SetDepthStencilView(nullptr, nullptr);
        Graphics_D3D11_StateCache_SetRenderTarget(target_,
                                                  MakeTargetView(target_, 0, DXGI_FORMAT_B8G8R8A8_UNORM), 0);
        Graphics_D3D11_StateCache_SetViewportRect(0.0f, 0.0f, W, H);
        MemImgRelease(&soft_);
        MemImgSetup(&soft_, W, H, -1, 0, 1, 0, 0, 0, nullptr);
        const VaVor::RECT all{0, 0, W, H};
        MemImgRawFill(&soft_, &all, Background & 0xFFFFFF);
    }

    // The blend mode and parameter of both renderers' next draws (the back end takes the parameter
    // as the vertex alpha).
    void Blend(int mode, int param) {
        MemImgSetBlendMode(mode, param);
        GraphSys.Draw.BlendMode = mode;
        GraphSys.Draw.BlendParam = param;
        GraphSys.DrawStateChanged = 1;
        C.BatchDiffuse = static_cast<std::uint32_t>(param) << 24 | 0xFFFFFFu;
    }
    void Sampling(int mode) {
        GraphSys.Draw.SamplingMode = mode;
        GraphSys.DrawStateChanged = 1;
    }

    // Compares the back end's picture with the software renderer's. A pixel is drawn when it is not
    // of the background colour; an edge pixel is one whose 3 x 3 neighbourhood in the software
    // renderer's picture holds both drawn and background pixels. Pictures drawn all over (which may
    // reach the background's colour anywhere) are compared without the edge test.
    Difference Compare(int tolerance, bool edges = true) {
        Graphics_D3D11_FlushVertexBatch(-1, 0);
        const std::vector<std::uint8_t> gl = ReadTexture(target_, W * 4, H);
        Difference d;
        if (gl.size() != static_cast<std::size_t>(W * H * 4)) {
            ADD_FAILURE() << "no picture read back";
            return d;
        }
        const auto glPixel = [&](int x, int y) {
            std::uint32_t p;
            std::memcpy(&p, &gl[(y * W + x) * 4], 4);
            return p & 0xFFFFFF;
        };
        const auto softPixel = [&](int x, int y) {
            std::uint32_t p;
            std::memcpy(&p, soft_.Pixels + y * soft_.Store->Pitch + x * 4, 4);
            return p & 0xFFFFFF;
        };
        const std::uint32_t background = Background & 0xFFFFFF;
        const auto onEdge = [&](int x, int y) {
            bool drawn = false, empty = false;
            for (int ny = std::max(0, y - 1); ny <= std::min(H - 1, y + 1); ++ny)
                for (int nx = std::max(0, x - 1); nx <= std::min(W - 1, x + 1); ++nx)
                    (softPixel(nx, ny) != background ? drawn : empty) = true;
            return drawn && empty;
        };
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const std::uint32_t a = glPixel(x, y), b = softPixel(x, y);
                int worst = 0;
                for (int shift : {0, 8, 16})
                    worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                                     static_cast<int>((b >> shift) & 0xFF)));
                d.Worst = std::max(d.Worst, worst);
                const bool over = worst > tolerance;
                d.Over += over ? 1 : 0;
                if (a != background && b != background) {
                    ++d.Both;
                    d.BothOver += over ? 1 : 0;
                } else if (edges && (a != background) != (b != background) && !onEdge(x, y)) {
                    if (d.CoverageOffEdge++ == 0)
                        ADD_FAILURE() << "drawn in one picture only, off the edges: " << x << ", " << y
                                      << ": " << std::hex << a << " against " << b;
                }
            }
        return d;
    }

    // An opaque graph whose channels never reach the background's.
    std::unique_ptr<TestGraph> Opaque(int width, int height, const std::vector<PieceSpec>& pieces,
                                      std::uint32_t seed) {
        std::mt19937 random(seed);
        auto graph = std::make_unique<TestGraph>(
            width, height, pieces, [&](int, int) { return 0xFF000000u | (Random(random) | 0x202020u); });
        graph->MakeTextures(*this);
        return graph;
    }

    MEMIMG soft_{};
    ID3D11Texture2D* target_ = nullptr;
};

TEST_F(D3D11ImagesOnGlTest, OpaquePointSampledDrawsAtIntegerPositionsMatchTheSoftwareRendererExactly) {
    auto wide = Opaque(24, 10, {{0, 0, 16, 10, 16, 16}, {16, 0, 8, 10, 8, 16}}, 7);
    auto odd = Opaque(5, 7, {{0, 0, 5, 7, 8, 8}}, 8);
    auto even = Opaque(6, 4, {{0, 0, 6, 4, 8, 4}}, 9);
    auto mixed = Opaque(5, 4, {{0, 0, 5, 4, 8, 4}}, 10);
    auto mixedT = Opaque(6, 7, {{0, 0, 6, 7, 8, 8}}, 11);
    SoftGraph softWide(*wide, false), softOdd(*odd, false), softEven(*even, false), softMixed(*mixed, false),
        softMixedT(*mixedT, false);
    struct At {
        int X, Y;
    };
    for (const At& at : {At{3, 4}, At{-5, 20}, At{80, 66}}) {
        ASSERT_EQ(G_D3D11_PaintGraph(at.X, at.Y, static_cast<float>(at.X), static_cast<float>(at.Y),
                                     wide->get(), nullptr, 0, 1),
                  0);
        MemImgBlit(&soft_, softWide.get(), at.X, at.Y, 0, nullptr);
    }
    // Twice the size, and mirrored.
    ASSERT_EQ(G_D3D11_PaintGraphStretched(30, 30, 78, 50, 30, 30, 78, 50, wide->get(), nullptr, 0, 1), 0);
    const VaVor::RECT twice{30, 30, 78, 50};
    MemImgBlitStretch(&soft_, softWide.get(), &twice, 0, nullptr);
    ASSERT_EQ(G_D3D11_PaintGraphStretched(64, 4, 40, 14, 64, 4, 40, 14, wide->get(), nullptr, 0, 1), 0);
    const VaVor::RECT mirrored{64, 4, 40, 14};
    MemImgBlitStretch(&soft_, softWide.get(), &mirrored, 0, nullptr);
    // Rotated at scale 1 about an integer position: sides odd and even, square and at right angles.
    struct Turned {
        TestGraph* Graph;
        SoftGraph* Soft;
        int X, Y;
        double Angle;
    };
    const double quarter = 1.5707963267948966;
    for (const Turned& t :
         {Turned{odd.get(), &softOdd, 10, 50, 0.0}, Turned{odd.get(), &softOdd, 22, 50, quarter},
          Turned{even.get(), &softEven, 10, 64, 0.0}, Turned{odd.get(), &softOdd, 90, 40, 0.0},
          Turned{mixed.get(), &softMixed, 40, 70, 0.0}, Turned{mixedT.get(), &softMixedT, 50, 60, 0.0}}) {
        ASSERT_EQ(G_D3D11_PaintGraphRotated(t.X, t.Y, static_cast<float>(t.X), static_cast<float>(t.Y), 1.0,
                                            t.Angle, t.Graph->get(), nullptr, 0, 0, 0, 0),
                  0);
        MemImgBlitRotated(&soft_, t.Soft->get(), t.X, t.Y, static_cast<float>(t.Angle), 1.0f, 1.0f, 0, 0, 0,
                          nullptr);
    }
    const Difference d = Compare(0);
    EXPECT_EQ(d.Over, 0) << "worst " << d.Worst;
}

TEST_F(D3D11ImagesOnGlTest, BlendedDrawsStayWithinTwoOfTheSoftwareRenderer) {
    auto back = Opaque(
        W, H,
        {{0, 0, 64, 64, 64, 64}, {64, 0, 32, 64, 32, 64}, {0, 64, 64, 8, 64, 8}, {64, 64, 32, 8, 32, 8}}, 11);
    // A sprite with a transparent ring round a half-transparent band, as pictures and characters have.
    auto sprite =
        std::make_unique<TestGraph>(16, 16, std::vector<PieceSpec>{{0, 0, 16, 16, 16, 16}}, [](int x, int y) {
            const std::uint32_t a = (x == 0 || y == 0 || x == 15 || y == 15) ? 0
                                    : (y >= 6 && y <= 9)                     ? 128
                                                                             : 255;
            return a << 24 | static_cast<std::uint32_t>(x * 16) << 16 |
                   static_cast<std::uint32_t>(255 - y * 16) << 8 | 96u;
        });
    sprite->image.Desc.Byte[TexAlpha] = 1;
    sprite->MakeTextures(*this);
    // Multiplication on the device takes the texel colour whatever its alpha (its blend row reads no
    // alpha): it is compared with an opaque sprite.
    auto opaqueSprite = Opaque(16, 16, {{0, 0, 16, 16, 16, 16}}, 12);
    SoftGraph softBack(*back, false), softSprite(*sprite, true), softOpaque(*opaqueSprite, false);
    for (int mode : {0, 1, 2, 3, 4, 10, 11}) {
        TestGraph& drawn = mode == 4 ? *opaqueSprite : *sprite;
        SoftGraph& softDrawn = mode == 4 ? softOpaque : softSprite;
        StartPictures();
        Blend(0, 255);
        G_D3D11_PaintGraph(0, 0, 0, 0, back->get(), nullptr, 0, 1);
        MemImgBlit(&soft_, softBack.get(), 0, 0, 0, nullptr);
        Blend(mode, mode == 0 ? 255 : 160);
        for (int i = 0; i < 12; ++i) {
            const int x = 3 + (i % 4) * 23, y = 2 + (i / 4) * 24;
            G_D3D11_PaintGraph(x, y, static_cast<float>(x), static_cast<float>(y), drawn.get(), nullptr, 1,
                               1);
            MemImgBlit(&soft_, softDrawn.get(), x, y, 1, nullptr);
        }
        const Difference d = Compare(2);
        EXPECT_EQ(d.Over, 0) << "blend mode " << mode << ": worst " << d.Worst;
    }
}

// A glyph drawn as text draws it: on the device a cell of white texels whose alpha is the glyph's
// coverage, tinted by the text colour; in software the same alpha on pixels of the text colour, blitted
// from the work image. Every alpha level a glyph can have (the texture cache's steps of 4 up to 252 and
// the software cache's steps of 16 up to 240), over a busy background, blended as text is drawn. Where
// the blend parameter weighs the texel alpha too, the software renderer takes their product over
// 65536, not 65025, and truncates: one step more may part the two there.
TEST_F(D3D11ImagesOnGlTest, GlyphCellsTintedByTheTextColourStayWithinTwoOfTheSoftwareRenderer) {
    auto back = Opaque(
        W, H,
        {{0, 0, 64, 64, 64, 64}, {64, 0, 32, 64, 32, 64}, {0, 64, 64, 8, 64, 8}, {64, 64, 32, 8, 32, 8}}, 21);
    // 16 x 16 cells: alpha 4 x (x + 16 y) for the first 64 levels, then the software cache's 16 steps,
    // then levels in between.
    const auto alpha = [](int x, int y) {
        const int i = x + 16 * y;
        return static_cast<std::uint32_t>(i < 64 ? 4 * i : i < 80 ? 16 * (i - 64) : (i * 7) % 253);
    };
    auto glyph = std::make_unique<TestGraph>(16, 16, std::vector<PieceSpec>{{0, 0, 16, 16, 16, 16}},
                                             [&](int x, int y) { return alpha(x, y) << 24 | 0xFFFFFFu; });
    glyph->image.Desc.Byte[TexAlpha] = 1;
    glyph->MakeTextures(*this);
    SoftGraph softBack(*back, false);
    struct Case {
        int Mode, Param;
        std::uint32_t Colour;
        int Tolerance;
    };
    for (const Case& c : {Case{0, 255, 0xFFFFFF, 2}, Case{0, 255, 0xFFE060, 2}, Case{1, 255, 0xFFFFFF, 2},
                          Case{1, 128, 0x60A0FF, 2}, Case{1, 200, 0xFF6060, 3}, Case{2, 160, 0xFFFFFF, 2}}) {
        auto coloured =
            std::make_unique<TestGraph>(16, 16, std::vector<PieceSpec>{{0, 0, 16, 16, 16, 16}},
                                        [&](int x, int y) { return alpha(x, y) << 24 | c.Colour; });
        SoftGraph softGlyph(*coloured, true);
        StartPictures();
        Blend(0, 255);
        G_D3D11_PaintGraph(0, 0, 0, 0, back->get(), nullptr, 0, 1);
        MemImgBlit(&soft_, softBack.get(), 0, 0, 0, nullptr);
        Blend(c.Mode, c.Param);
        C.BatchDiffuse = static_cast<std::uint32_t>(c.Param) << 24 | c.Colour;
        for (int i = 0; i < 12; ++i) {
            const int x = 3 + (i % 4) * 23, y = 2 + (i / 4) * 24;
            ASSERT_EQ(G_D3D11_PaintGraph(x, y, static_cast<float>(x), static_cast<float>(y), glyph->get(),
                                         nullptr, 1, 1),
                      0);
            MemImgBlit(&soft_, softGlyph.get(), x, y, 1, nullptr);
        }
        const Difference d = Compare(c.Tolerance);
        EXPECT_EQ(d.Over, 0) << "blend mode " << c.Mode << " at " << c.Param << ", colour " << std::hex
                             << c.Colour << std::dec << ": worst " << d.Worst;
    }
}

// The side channel of texel steppings: a stepping noted for a triangle goes with the triangle that
// the next draw holds with those corners, the last noted with the last drawn where several share
// them; what the next draw does not take is gone after it. Quads of a 16 x 16 graph at scale 1, as the
// back end appends run quads: stepping Shows puts texel (i, j) at pixel (10 + i, 10 + j), Hides
// leaves every pixel out.
TEST_F(D3D11ImagesOnGlTest, NotedSteppingsGoWithTheirOwnTrianglesAndLiveOnlyUntilTheNextDraw) {
    auto graph = Opaque(16, 16, {{0, 0, 16, 16, 16, 16}}, 31);
    SoftGraph soft(*graph, false);
    const D3D::TexelStepping shows{10, 10, 0, 0, 1 << 18, 0, 0, 1 << 18, 0, 16, 0, 16, 0, 0, false};
    D3D::TexelStepping hides = shows;
    hides.Right = 0;
    struct Corner {
        float X, Y, U, V;
    };
    const Corner q[4] = {{10, 10, 0, 0}, {26, 10, 1, 0}, {10, 26, 0, 1}, {26, 26, 1, 1}};
    const auto corners = [&](int a, int b, int c) {
        return D3D::TriangleCorners{q[a].X, q[a].Y, q[a].U, q[a].V, q[b].X, q[b].Y,
                                    q[b].U, q[b].V, q[c].X, q[c].Y, q[c].U, q[c].V};
    };
    const auto note = [&](const D3D::TexelStepping& s) {
        D3D::NoteTexelStepping(corners(0, 1, 2), s);
        D3D::NoteTexelStepping(corners(3, 2, 1), s);
    };
    // Appends the quad to the batch the graph's draw left open (TL, TR, BL, BR, BL, TR).
    const auto append = [&] {
        std::uint8_t* at = Graphics_D3D11_BatchAppend(6, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        ASSERT_NE(at, nullptr);
        const int order[6] = {0, 1, 2, 3, 2, 1};
        for (int k = 0; k < 6; ++k) {
            const Corner& c = q[order[k]];
            const float position[4] = {c.X, c.Y, 0.0f, 1.0f}, texel[2] = {c.U, c.V};
            const std::uint32_t white = 0xFFFFFFFFu;
            std::uint8_t* vertex = at + k * D3D11VertexStride[1];
            std::memcpy(vertex, position, sizeof position);
            std::memcpy(vertex + 16, &white, 4);
            std::memcpy(vertex + 20, texel, sizeof texel);
        }
    };
    const struct {
        const char* Name;
        std::function<void()> Steps;
    } cases[] = {
        {"one quad", [&] { append(), note(shows); }},
        {"the same quad twice, the first shown", [&] { append(), note(shows), append(), note(hides); }},
        {"the same quad twice, the second shown", [&] { append(), note(hides), append(), note(shows); }},
        {"noted for a batch that was dropped", [&] { note(hides), append(), note(shows); }},
        {"a plain quad after it in the batch",
         [&] {
             append(), note(shows);
             G_D3D11_PaintGraph(60, 10, 60.0f, 10.0f, graph->get(), nullptr, 0, 1);
         }},
        {"noted before an earlier draw",
         [&] {
             note(hides);
             Graphics_D3D11_FlushVertexBatch(-1, 0);
             G_D3D11_PaintGraph(60, 10, 60.0f, 10.0f, graph->get(), nullptr, 0, 1);
             Graphics_D3D11_FlushVertexBatch(-1, 0);
             G_D3D11_PaintGraph(60, 10, 60.0f, 10.0f, graph->get(), nullptr, 0, 1);
             append();
         }},
    };
    for (const auto& c : cases) {
        StartPictures();
        // The graph's draw binds its texture and leaves the batch open for quads of its vertex type.
        ASSERT_EQ(G_D3D11_PaintGraph(60, 10, 60.0f, 10.0f, graph->get(), nullptr, 0, 1), 0);
        MemImgBlit(&soft_, soft.get(), 60, 10, 0, nullptr);
        MemImgBlit(&soft_, soft.get(), 10, 10, 0, nullptr);
        c.Steps();
        const Difference d = Compare(0);
        EXPECT_EQ(d.Over, 0) << c.Name << ": worst " << d.Worst;
    }
}

// A draw whose run quads do not fit in what is left of the batch goes on in the next one, each
// quad with its own stepping.
TEST_F(D3D11ImagesOnGlTest, ATurnedDrawSplitOverBatchesKeepsTheSoftwareRenderersTexels) {
    auto small = Opaque(4, 4, {{0, 0, 4, 4, 4, 4}}, 41);
    auto picture = Opaque(40, 30, {{0, 0, 40, 30, 64, 32}}, 42);
    SoftGraph softSmall(*small, false), softPicture(*picture, false);
    for (const int filled : {330, 370, 385}) {
        StartPictures();
        // Plain draws of the small graph fill the batch up to `filled` of its 390 quads.
        for (int i = 0; i < filled; ++i) G_D3D11_PaintGraph(2, 2, 2.0f, 2.0f, small->get(), nullptr, 0, 1);
        MemImgBlit(&soft_, softSmall.get(), 2, 2, 0, nullptr);
        ASSERT_EQ(G_D3D11_PaintGraphRotated(48, 36, 48, 36, 1.3, 0.4, picture->get(), nullptr, 0, 0, 0, 0),
                  0);
        MemImgBlitRotated(&soft_, softPicture.get(), 48, 36, 0.4f, 1.3f, 1.3f, 0, 0, 0, nullptr);
        const Difference d = Compare(0);
        EXPECT_EQ(d.Over, 0) << filled << ": worst " << d.Worst;
    }
}

// Subtract (and add) blend on every alpha level against every blend parameter, as a picture tween
// of its opacity goes through them: a 16 x 16 sprite whose texels take alpha 0 to 255 (drawn with
// transparency, as pictures are) and an opaque one, both of random colours, over a busy background,
// drawn plain, stretched, turned, turned and zoomed, and bilinear at its own size, untinted and
// tinted. The software renderer takes its amount in integers (an opaque texel floor(X p / 255), X
// itself at p = 255, others (X a p) >> 16) and adds or subtracts it exactly per channel, saturating
// at 255 and 0, in every kernel: the device must take the same amount and then matches exactly.
TEST_F(D3D11ImagesOnGlTest, AddAndSubtractTakeTheSoftwareRenderersAmountOnEveryAlphaAndParameter) {
    auto back = Opaque(
        W, H,
        {{0, 0, 64, 64, 64, 64}, {64, 0, 32, 64, 32, 64}, {0, 64, 64, 8, 64, 8}, {64, 64, 32, 8, 32, 8}}, 51);
    std::mt19937 random(52);
    auto alpha = std::make_unique<TestGraph>(
        16, 16, std::vector<PieceSpec>{{0, 0, 16, 16, 16, 16}}, [&](int x, int y) {
            return static_cast<std::uint32_t>(x + 16 * y) << 24 | (Random(random) & 0xFFFFFF);
        });
    alpha->image.Desc.Byte[TexAlpha] = 1;
    alpha->MakeTextures(*this);
    auto opaque = Opaque(16, 16, {{0, 0, 16, 16, 16, 16}}, 53);
    SoftGraph softBack(*back, false), softAlpha(*alpha, true), softOpaque(*opaque, false);
    // Each drawn within its own 23 x 24 cell.
    enum Kind { Plain, Stretched, Turned, Shrunk, QuarterZoomed, Bilinear };
    const char* const kindNames[] = {
        "plain", "stretched", "turned", "turned and shrunk", "quarter turn zoomed", "bilinear"};
    const struct {
        float Scale;
        double Angle;
    } turns[] = {{1.0f, 0.0}, {1.0f, 0.0}, {1.0f, 0.5}, {0.75f, 0.5}, {1.25f, 1.5707963267948966},
                 {1.0f, 0.0}};
    for (const int mode : {3, 2})
        for (const Kind kind : {Plain, Stretched, Turned, Shrunk, QuarterZoomed, Bilinear})
            for (const int trans : {1, 0})
                for (const std::uint32_t tint : {0xFFFFFFu, 0xC0F060u}) {
                    // The alpha sprite with transparency; the opaque one without.
                    TestGraph& sprite = trans != 0 ? *alpha : *opaque;
                    SoftGraph& soft = trans != 0 ? softAlpha : softOpaque;
                    const std::string what = std::string(mode == 3 ? "subtract " : "add ") + kindNames[kind] +
                                             (trans != 0 ? ", alpha" : ", opaque") +
                                             (tint != 0xFFFFFFu ? ", tinted" : "");
                    Difference all;
                    // Every parameter from 0 to 255, twelve to a picture.
                    for (int first = 0; first < 256; first += 12) {
                        StartPictures();
                        Blend(0, 255);
                        Sampling(0);
                        MemImgSetDrawBright(0xFFFFFF);
                        G_D3D11_PaintGraph(0, 0, 0, 0, back->get(), nullptr, 0, 1);
                        MemImgBlit(&soft_, softBack.get(), 0, 0, 0, nullptr);
                        Sampling(kind == Bilinear ? 1 : 0);
                        MemImgSetDrawBright(tint);
                        for (int i = 0; i < 12 && first + i < 256; ++i) {
                            const int param = first + i;
                            Blend(mode, param);
                            C.BatchDiffuse = static_cast<std::uint32_t>(param) << 24 | tint;
                            const int x = 3 + (i % 4) * 23, y = 2 + (i / 4) * 24;
                            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
                            const VaVor::RECT box{x, y, x + (kind == Bilinear ? 16 : 20),
                                                  y + (kind == Bilinear ? 16 : 20)};
                            const float scale = turns[kind].Scale;
                            const auto angle = static_cast<float>(turns[kind].Angle);
                            switch (kind) {
                            case Plain:
                                G_D3D11_PaintGraph(x, y, fx, fy, sprite.get(), nullptr, trans, 1);
                                MemImgBlit(&soft_, soft.get(), x, y, trans, nullptr);
                                break;
                            case Stretched:
                            case Bilinear:
                                G_D3D11_PaintGraphStretched(box.left, box.top, box.right, box.bottom, fx, fy,
                                                            static_cast<float>(box.right),
                                                            static_cast<float>(box.bottom), sprite.get(),
                                                            nullptr, trans, 1);
                                MemImgBlitStretch(&soft_, soft.get(), &box, trans, nullptr);
                                break;
                            case Turned:
                            case Shrunk:
                            case QuarterZoomed:
                                G_D3D11_PaintGraphRotated(x + 10, y + 11, fx + 10, fy + 11, scale,
                                                          turns[kind].Angle, sprite.get(), nullptr, trans, 0,
                                                          0, 0);
                                MemImgBlitRotated(&soft_, soft.get(), x + 10, y + 11, angle, scale, scale,
                                                  trans, 0, 0, nullptr);
                                break;
                            }
                        }
                        const Difference d = Compare(0, false);
                        all.Worst = std::max(all.Worst, d.Worst);
                        all.Over += d.Over;
                    }
                    EXPECT_EQ(all.Over, 0) << what << ": worst " << all.Worst;
                }
    MemImgSetDrawBright(0xFFFFFF);
}

TEST_F(D3D11ImagesOnGlTest, ScaledRotatedAndMappedBilinearDrawsDifferOnlyOnEdges) {
    // A smooth picture (no channel steps more than 1 per texel), as scaled photographs are.
    auto picture =
        std::make_unique<TestGraph>(40, 30, std::vector<PieceSpec>{{0, 0, 40, 30, 64, 32}}, [](int x, int y) {
            return 0xFF000000u | static_cast<std::uint32_t>(60 + x) << 16 |
                   static_cast<std::uint32_t>(40 + y) << 8 | static_cast<std::uint32_t>(100 + (x + y) / 2);
        });
    picture->MakeTextures(*this);
    SoftGraph soft(*picture, false);
    Sampling(1);
    // Apart from each other, so that every edge lies on the background.
    ASSERT_EQ(G_D3D11_PaintGraphStretched(2, 2, 50, 38, 2, 2, 50, 38, picture->get(), nullptr, 0, 1), 0);
    const VaVor::RECT stretched{2, 2, 50, 38};
    MemImgBlitStretch(&soft_, soft.get(), &stretched, 0, nullptr);
    ASSERT_EQ(G_D3D11_PaintGraphRotated(74, 20, 74, 20, 0.7, 0.5, picture->get(), nullptr, 0, 0, 0, 0), 0);
    MemImgBlitRotated(&soft_, soft.get(), 74, 20, 0.5f, 0.7f, 0.7f, 0, 0, 0, nullptr);
    ASSERT_EQ(G_D3D11_PaintGraphRotatedFast(0, 0, 30, 56, 0.5f, -0.9f, picture->get(), nullptr, 0, 0, 0, 0),
              0);
    MemImgBlitRotated(&soft_, soft.get(), 30, 56, -0.9f, 0.5f, 0.5f, 0, 0, 0, nullptr);
    // A parallelogram: one quad on the device, two triangles in software (as the software path
    // draws a quadrilateral).
    const float corners[8] = {56, 44, 88, 48, 52, 66, 84, 70};
    ASSERT_EQ(G_D3D11_PaintGraphQuad(corners, picture->get(), nullptr, 0, 0), 0);
    const MEMIMG_VERTEX first[3] = {{56, 44, 0, 0}, {88, 48, 40, 0}, {52, 66, 0, 30}};
    const MEMIMG_VERTEX second[3] = {{88, 48, 40, 0}, {52, 66, 0, 30}, {84, 70, 40, 30}};
    MemImgPaintTrianglePair(&soft_, soft.get(), first, second, 0, nullptr, 0);
    const Difference d = Compare(2);
    EXPECT_GT(d.Both, 1500);
    EXPECT_LE(d.BothOver * 1000, d.Both * 5) << d.BothOver << " of " << d.Both << " differ by more than 2";
    EXPECT_EQ(d.CoverageOffEdge, 0);
}

} // namespace
} // namespace D3D11ImagesTests
