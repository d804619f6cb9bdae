// The graph filters on the Direct3D 11 back end: the pass framing on the
// recording device (where each pass writes, work graphs made once and reused,
// the final copy, the shader of each case), and on the GL executor the pixels of
// every filter against the software filter of the same arguments.
#include "D3D11PipelineTestSupport.h"
#include "D3DDrawTestSupport.h"

#include "VaHandle.h"
#include "VaMemory.h"
#include "images/filters/GraphFilter.h"
#include "images/filters/GraphFilterPlatform.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace VaVor {
int RegisterGraphKind();
}

using namespace VaVor;
using namespace Win32;

namespace {

using D3D11Test::C;
using D3DDrawTest::FilterKindCase;
using D3DDrawTest::FilterTestPicture;

class D3D11FiltersTest : public D3D11Test::PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!ResKindManagers[RESHANDLE_KIND_GRAPH].Registered) RegisterGraphKind();
        if (!ResKindManagers[RESHANDLE_KIND_SHADER].Registered) {
            RegisterShaderHandleKinds();
            registeredShaders_ = true;
        }
        WindowState.RunWhileInactive = 1;
        GraphSys.Initialized = 1;
        GraphSys.HardwareReady = 1;
        GraphSys.ShadersUsable = 1;
        GraphSys.Targets[0] = DRAWTARGETSLOT{DrawTargetBackScreen, 0, 0};
        for (int slot = 1; slot < 8; ++slot) GraphSys.Targets[slot] = DRAWTARGETSLOT{-1, 0, 0};
        GraphSys.TargetWidth = 640;
        GraphSys.TargetHeight = 480;
        ForgetFilterShaderHandles();
        std::memset(D3D11FilterWorkGraphs, 0xFF, sizeof D3D11FilterWorkGraphs);
        // The software filters' premultiply tables.
        startedImages_ = StartBaseImageModule() == 0;
    }
    void TearDown() override {
        Quiet([this] {
            EndDrawTargetPixelAccess();
            Graphics_D3D11_EndTargetAccess();
            DeleteAllGraphs();
            for (std::int32_t handle : FilterShaderHandles)
                if (handle > 0 && LookupShader(handle, 1) != nullptr) DeleteResHandle(handle);
            ForgetFilterShaderHandles();
            if (registeredShaders_)
                for (int kind :
                     {RESHANDLE_KIND_SHADOWMAP, RESHANDLE_KIND_VERTEXBUFFER, RESHANDLE_KIND_INDEXBUFFER,
                      RESHANDLE_KIND_SHADER, RESHANDLE_KIND_SHADERCONSTANTBUFFER})
                    UnregisterResKind(kind);
        });
        if (startedImages_) StopBaseImageModule();
        PipelineTest::TearDown();
    }

    template <class Work> static void Quiet(Work work) {
        D3D::Testing::SetTracing(false);
        work();
        D3D::Testing::SetTracing(true);
    }

    // A render-target graph with alpha, its texels given as 0xAARRGGBB (rows of width) when asked.
    int MakeGraph(int width, int height, const std::vector<std::uint32_t>* argb = nullptr,
                  bool depth = false) {
        int handle = -1;
        Quiet([&] {
            GRAPHSETUPOPTIONS settings;
            CaptureGraphSetupOptions(&settings);
            settings.RenderTarget = 1;
            settings.RenderTargetAlpha = 1;
            settings.AlphaChannel = 1;
            settings.DepthBuffer = depth ? 1 : 0;
            settings.DepthBits = depth ? 32 : 0; // a sampled depth (16 bits has no view)
            handle = CreateBlankGraph(&settings, width, height, 0, 0, 0, 0, 0);
            MemFree(settings.DivHandles);
            ASSERT_GE(handle, 0);
            if (argb != nullptr) Upload(handle, width, height, *argb);
        });
        return handle;
    }

    static GRAPH_TEXTURE_D3D11& Objects(int handle) {
        return *static_cast<GRAPH_TEXTURE_D3D11*>(LookupGraph(handle, 0)->Image->Pieces[0].PlatformSlot);
    }
    static bool Bgra(int handle) {
        D3D11_TEXTURE2D_DESC desc{};
        Objects(handle).Texture->GetDesc(&desc);
        return desc.Format == DXGI_FORMAT_B8G8R8A8_UNORM || desc.Format == DXGI_FORMAT_B8G8R8X8_UNORM;
    }
    static void Upload(int handle, int width, int height, const std::vector<std::uint32_t>& argb) {
        std::vector<std::uint32_t> texels(argb.size());
        const bool bgra = Bgra(handle);
        for (std::size_t i = 0; i < argb.size(); ++i) {
            const std::uint32_t v = argb[i];
            texels[i] =
                bgra ? v
                     : (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16); // to R, G, B, A bytes
        }
        (void)height;
        GraphicsApiRefs.D3D11Context->UpdateSubresource(Objects(handle).Texture, 0, nullptr, texels.data(),
                                                        static_cast<UINT>(width) * 4, 0);
    }
    // The graph's texels as 0xAARRGGBB, rows of width (the texture's first width x height texels).
    std::vector<std::uint32_t> Pixels(int handle, int width, int height) {
        std::vector<std::uint32_t> out;
        Quiet([&] {
            D3D11_TEXTURE2D_DESC desc{};
            Objects(handle).Texture->GetDesc(&desc);
            const std::vector<std::uint8_t> bytes =
                D3DTest::ReadTexture(GraphicsApiRefs.D3D11Device, GraphicsApiRefs.D3D11Context,
                                     Objects(handle).Texture, desc.Width * 4, desc.Height);
            const bool bgra = Bgra(handle);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const std::uint8_t* p = &bytes[(static_cast<std::size_t>(y) * desc.Width + x) * 4];
                    const std::uint32_t r = bgra ? p[2] : p[0], b = bgra ? p[0] : p[2];
                    out.push_back(std::uint32_t(p[3]) << 24 | r << 16 | std::uint32_t(p[1]) << 8 | b);
                }
        });
        return out;
    }

    // The draws of the trace: for each Draw(4, 0), the render-target list and the shader-resource views
    // of slot 0 bound last before it.
    struct DRAWN {
        std::string Targets;
        std::string Source;
    };
    static std::vector<DRAWN> Draws() {
        std::vector<DRAWN> draws;
        std::string targets, source;
        for (const std::string& line : Trace()) {
            if (line.rfind("OMSetRenderTargets(1, ", 0) == 0) targets = line.substr(22, line.find(']') - 21);
            if (line.rfind("PSSetShaderResources(0, 1, ", 0) == 0)
                source = line.substr(27, line.find(']') - 26);
            if (line == "Draw(4, 0)") draws.push_back(DRAWN{targets, source});
        }
        return draws;
    }
    static std::string TargetOf(int handle) { return "[" + Id(Objects(handle).TextureRTVs[0]) + "]"; }
    static std::string ViewOf(int handle) { return "[" + Id(Objects(handle).TextureSRV) + "]"; }
    static std::string ScreenTarget() {
        ID3D11Texture2D* texture = nullptr;
        ID3D11RenderTargetView* view = nullptr;
        if (D3D11SubBackBuffer.TextureRTV != nullptr) return "[" + Id(D3D11SubBackBuffer.TextureRTV) + "]";
        Graphics_D3D11_ScreenTarget(&texture, &view);
        return "[" + Id(view) + "]";
    }

    static std::vector<float> FilterConstants(int count) {
        const float* data = reinterpret_cast<const float*>(C.Standard[D3D11_CB_PS_FILTER]->Data);
        return std::vector<float>(data, data + count);
    }

    bool registeredShaders_ = false;
    bool startedImages_ = false;
};

// A graph of several texture pieces (textures of at most `limit` texels a side; no render target, which
// is always one piece), each piece given its part of the picture.
int MakePiecedGraph(int width, int height, int limit, const std::vector<std::uint32_t>& argb) {
    GRAPHSETUPOPTIONS settings;
    CaptureGraphSetupOptions(&settings);
    settings.RenderTarget = 0;
    settings.AlphaChannel = 1;
    settings.MaxTextureSize = limit;
    const int handle = CreateBlankGraph(&settings, width, height, 0, 0, 0, 0, 0);
    MemFree(settings.DivHandles);
    if (handle < 0) return -1;
    GRAPHTEX* image = LookupGraph(handle, 0)->Image;
    for (int i = 0; i < image->PieceCount; ++i) {
        const GRAPHTEXPIECE& piece = image->Pieces[i];
        auto* objects = static_cast<GRAPH_TEXTURE_D3D11*>(piece.PlatformSlot);
        D3D11_TEXTURE2D_DESC desc{};
        objects->Texture->GetDesc(&desc);
        const bool bgra = desc.Format == DXGI_FORMAT_B8G8R8A8_UNORM;
        std::vector<std::uint32_t> texels(static_cast<std::size_t>(desc.Width) * desc.Height);
        for (int y = 0; y < piece.UsedHeight; ++y)
            for (int x = 0; x < piece.UsedWidth; ++x) {
                const std::uint32_t v = argb[static_cast<std::size_t>(piece.Y + y) * width + piece.X + x];
                texels[static_cast<std::size_t>(y) * desc.Width + x] =
                    bgra ? v : (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
            }
        GraphicsApiRefs.D3D11Context->UpdateSubresource(objects->Texture, 0, nullptr, texels.data(),
                                                        desc.Width * 4, 0);
    }
    return handle;
}

// ---- Framing on the recording device ----

TEST_F(D3D11FiltersTest, AnInPlaceGaussBlursThroughBothWorkGraphsAndCopiesBack) {
    const int graph = MakeGraph(64, 64);
    ClearTrace();
    ASSERT_EQ(FilterGraphInto(graph, graph, GraphFilterGauss, 16, 300), 0);
    const int work0 = D3D11FilterWorkGraphs[0][6][6][0], work1 = D3D11FilterWorkGraphs[0][6][6][1];
    ASSERT_GE(work0, 0);
    ASSERT_GE(work1, 0);
    const std::vector<DRAWN> draws = Draws();
    ASSERT_EQ(draws.size(), 3u) << ::testing::PrintToString(Trace());
    // Pass 0 reads the graph into work graph 0 (its rectangle ends at the texture's bottom: no edge
    // rows); pass 1 reads work graph 0 into work graph 1; the copy takes it back into the graph.
    EXPECT_EQ(draws[0].Targets, TargetOf(work0));
    EXPECT_EQ(draws[0].Source, ViewOf(graph));
    EXPECT_EQ(draws[1].Targets, TargetOf(work1));
    EXPECT_EQ(draws[1].Source, ViewOf(work0));
    EXPECT_EQ(draws[2].Targets, TargetOf(graph));
    EXPECT_EQ(draws[2].Source, ViewOf(work1));
    // The vertical pass's constants: the weights, then offsets (0, o_k / 64) with o_k = 2k - 0.5.
    const std::vector<float> constants = FilterConstants(52);
    for (int k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(constants[k], GaussWeightTable[k]);
    EXPECT_FLOAT_EQ(constants[16], 0.0f);
    EXPECT_FLOAT_EQ(constants[19], 1.5f / 64.0f);
    EXPECT_FLOAT_EQ(constants[47], 29.5f / 64.0f);
    EXPECT_EQ(FilterShaderHandles[FilterSlotGauss + 1] >= 0, true);
}

TEST_F(D3D11FiltersTest, WorkGraphsArePowersOfTwoReusedByLaterRunsAndMadeAgainAfterADeleteAll) {
    const int first = MakeGraph(300, 200);
    ASSERT_EQ(ApplyGraphFilter(first, GraphFilterGauss, 8, 100), 0);
    const int work0 = D3D11FilterWorkGraphs[0][9][8][0], work1 = D3D11FilterWorkGraphs[0][9][8][1];
    ASSERT_GE(work0, 0);
    ASSERT_GE(work1, 0);
    int w = 0, h = 0;
    ASSERT_EQ(MeasureGraph(work0, &w, &h), 0);
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 256);
    const int second = MakeGraph(260, 130);
    const int graphs = CountGraphHandles();
    ASSERT_EQ(ApplyGraphFilter(second, GraphFilterGauss, 8, 100), 0);
    EXPECT_EQ(CountGraphHandles(), graphs) << "no new work graph";
    EXPECT_EQ(D3D11FilterWorkGraphs[0][9][8][0], work0);
    EXPECT_EQ(D3D11FilterWorkGraphs[0][9][8][1], work1);
    Quiet([] { DeleteAllGraphs(); });
    EXPECT_EQ(D3D11FilterWorkGraphs[0][9][8][0], -1);
    const int third = MakeGraph(300, 200);
    ASSERT_EQ(ApplyGraphFilter(third, GraphFilterGauss, 8, 100), 0);
    EXPECT_NE(LookupGraph(D3D11FilterWorkGraphs[0][9][8][0], 0), nullptr);
    EXPECT_NE(LookupGraph(D3D11FilterWorkGraphs[0][9][8][1], 0), nullptr);
}

TEST_F(D3D11FiltersTest, AOnePassFilterWritesADifferentTargetDirectlyAndItsOwnGraphThroughWorkGraphOne) {
    const int source = MakeGraph(32, 32), dest = MakeGraph(32, 32);
    ClearTrace();
    ASSERT_EQ(FilterGraphInto(source, dest, GraphFilterMono, 0, 0), 0);
    std::vector<DRAWN> draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].Targets, TargetOf(dest));
    EXPECT_EQ(draws[0].Source, ViewOf(source));
    EXPECT_EQ(FilterConstants(8), (std::vector<float>{0.299f, 0.587f, 0.114f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}));
    // The constants reach the pixel shader in constant-buffer slot 3, the filter's shader with them.
    EXPECT_EQ(C.PSConstBuffers[3], C.Standard[D3D11_CB_PS_FILTER]->Buffer);
    SHADERREC* mono = LookupShader(FilterShaderHandles[FilterSlotMono], 0);
    ASSERT_NE(mono, nullptr);
    EXPECT_TRUE(TraceHas("PSSetShader(" + Id(Graphics_D3D11_ShaderHandleObject(mono)) + ", 0)"));
    ClearTrace();
    ASSERT_EQ(ApplyGraphFilter(source, GraphFilterInvert), 0);
    draws = Draws();
    const int work1 = D3D11FilterWorkGraphs[0][5][5][1];
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].Targets, TargetOf(work1));
    EXPECT_EQ(draws[1].Targets, TargetOf(source));
    // Into the screen: the sub back buffer once it exists.
    ClearTrace();
    ASSERT_EQ(FilterGraphInto(source, DrawTargetBackScreen, GraphFilterInvert), 0);
    draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].Targets, ScreenTarget());
    Quiet([] { ASSERT_EQ(Graphics_D3D11_CreateSubBackBuffer(), 0); });
    ClearTrace();
    ASSERT_EQ(FilterGraphInto(source, DrawTargetBackScreen, GraphFilterInvert), 0);
    draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].Targets, "[" + Id(D3D11SubBackBuffer.TextureRTV) + "]");
}

TEST_F(D3D11FiltersTest, DownScaleByFourDrawsAQuarterQuadWithFourOneTexelOffsets) {
    const int source = MakeGraph(256, 256), dest = MakeGraph(128, 128);
    ClearTrace();
    ASSERT_EQ(FilterGraphInto(source, dest, GraphFilterDownScale, 4), 0);
    ASSERT_EQ(Draws().size(), 1u);
    const float t = 1.0f / 256.0f;
    EXPECT_EQ(FilterConstants(8), (std::vector<float>{-t, -t, t, -t, -t, t, t, t}));
    // The quad: (0, 0)-(64, 64) of the 128 x 128 destination, in clip space.
    const std::vector<std::uint8_t> bytes = ReadBuffer(C.GeneralVertexBuffer, 96);
    float corners[4][6];
    std::memcpy(corners, bytes.data(), sizeof corners);
    EXPECT_FLOAT_EQ(corners[0][0], -1.0f);
    EXPECT_FLOAT_EQ(corners[0][1], 1.0f);
    EXPECT_FLOAT_EQ(corners[3][0], 0.0f);
    EXPECT_FLOAT_EQ(corners[3][1], 0.0f);
    EXPECT_GE(FilterShaderHandles[FilterSlotDownScale + 1], 0);
}

TEST_F(D3D11FiltersTest, HsbRunsOnePassWithTheHueLockShaderForTypeOneAndTheBaseShaderOtherwise) {
    const int source = MakeGraph(16, 16), dest = MakeGraph(16, 16);
    for (int type : {1, 0, 2}) {
        ClearTrace();
        ASSERT_EQ(FilterGraphInto(source, dest, GraphFilterHsb, type, 60, 0, 0), 0);
        EXPECT_EQ(Draws().size(), 1u) << type;
    }
    EXPECT_GE(FilterShaderHandles[FilterSlotHsb + 2], 0);
    EXPECT_GE(FilterShaderHandles[FilterSlotHsb], 0);
    EXPECT_EQ(FilterShaderHandles[FilterSlotHsb + 1], -1);
    EXPECT_EQ(FilterShaderHandles[FilterSlotHsb + 3], -1);
}

TEST_F(D3D11FiltersTest, RgbaMixSelectorsChooseTheNamedPrecompiledOrGeneralShaderAndSwapWhereAsked) {
    const int source = MakeGraph(16, 16), blend = MakeGraph(16, 16), dest = MakeGraph(16, 16);
    const auto mix = [&](int r, int g, int b, int a) {
        ClearTrace();
        return RunGraphFilter(1, source, blend, dest, 255, GraphBlendRgbaMix, 0, 0, 16, 16, 0, 0, 0, 0, 0, 0,
                              0, 0, r, g, b, a);
    };
    FILTERRGBAMIXCHOICE choice;
    ChooseFilterRgbaMix(4, 5, 6, 0, 0, &choice);
    EXPECT_EQ(std::string(choice.Name), "RGBAMix_SRSGSBBR.pso");
    EXPECT_EQ(choice.Swap, 1);
    ASSERT_EQ(mix(4, 5, 6, 0), 0);
    EXPECT_GE(FilterShaderHandles[86], 0);
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Draws()[0].Source, ViewOf(blend)) << "source and blend graph trade places";
    EXPECT_EQ(FilterConstants(4), (std::vector<float>{0.5f, 1.5f, 2.5f, 4.5f}));

    ChooseFilterRgbaMix(0, 0, 0, 7, 0, &choice);
    EXPECT_EQ(std::string(choice.Name), "RGBAMix_SRSRSRBA.pso");
    ASSERT_EQ(mix(0, 0, 0, 7), 0);
    EXPECT_GE(FilterShaderHandles[choice.Slot], 0);
    EXPECT_EQ(Draws()[0].Source, ViewOf(source));

    ChooseFilterRgbaMix(1, 0, 2, 3, 0, &choice);
    EXPECT_EQ(choice.Code, 150);
    EXPECT_EQ(choice.Slot, 276);
    ASSERT_EQ(mix(1, 0, 2, 3), 0);
    EXPECT_GE(FilterShaderHandles[276], 0);

    ChooseFilterRgbaMix(0, 5, 2, 3, 1, &choice);
    EXPECT_EQ(choice.Slot, FilterSlotRgbaMixBase + 1);
    ASSERT_EQ(mix(0, 5, 2, 3), 0);
    EXPECT_GE(FilterShaderHandles[FilterSlotRgbaMixBase], 0);
}

TEST_F(D3D11FiltersTest, AShaderMissingFromThePackLogsItsNameDrawsNothingAndIsTriedAgain) {
    const int source = MakeGraph(16, 16), dest = MakeGraph(16, 16);
    D3D11ShaderPacks.BaseOpened = 0;
    ClearTrace();
    EXPECT_EQ(FilterGraphInto(source, dest, GraphFilterMono, 0, 0), 0);
    D3D11ShaderPacks.BaseOpened = 1;
    EXPECT_TRUE(Draws().empty());
    EXPECT_EQ(FilterShaderHandles[FilterSlotMono], -1);
    EXPECT_TRUE(D3D11Test::Contains(Log(), "フィルター用シェーダーの作成に失敗しました Mono.pso")) << Log();
    EXPECT_EQ(FilterGraphInto(source, dest, GraphFilterMono, 0, 0), 0);
    EXPECT_GE(FilterShaderHandles[FilterSlotMono], 0);
    // Deleting the shader empties its slot.
    Quiet([] { DeleteResHandle(FilterShaderHandles[FilterSlotMono]); });
    EXPECT_EQ(FilterShaderHandles[FilterSlotMono], -1);
}

TEST_F(D3D11FiltersTest, SsaoPassesWriteTheDestinationWorkGraphZeroAndTheDestinationAgain) {
    const int source = MakeGraph(32, 32, nullptr, true), dest = MakeGraph(32, 32);
    ClearTrace();
    ASSERT_EQ(FilterGraphInto(source, dest, GraphFilterSsao, source, 1.0, 0.1, 1.0, 1.0, 0u, 0.5), 0);
    std::vector<DRAWN> draws = Draws();
    const int work0 = D3D11FilterWorkGraphs[0][5][5][0];
    ASSERT_EQ(draws.size(), 3u) << ::testing::PrintToString(Trace());
    EXPECT_EQ(draws[0].Targets, TargetOf(dest));
    EXPECT_EQ(draws[1].Targets, TargetOf(work0));
    EXPECT_EQ(draws[2].Targets, TargetOf(dest));
    // Filtered in place: passes 0 and 2 write work graph 1, which is then copied into the graph.
    ClearTrace();
    ASSERT_EQ(ApplyGraphFilter(source, GraphFilterSsao, source, 1.0, 0.1, 1.0, 1.0, 0u, 0.5), 0);
    draws = Draws();
    const int work1 = D3D11FilterWorkGraphs[0][5][5][1];
    ASSERT_EQ(draws.size(), 4u);
    EXPECT_EQ(draws[0].Targets, TargetOf(work1));
    EXPECT_EQ(draws[1].Targets, TargetOf(work0));
    EXPECT_EQ(draws[2].Targets, TargetOf(work1));
    EXPECT_EQ(draws[3].Targets, TargetOf(source));
}

// A work graph that cannot be made ends the run with -1 and its log line; the next run makes it.
TEST_F(D3D11FiltersTest, AWorkGraphThatCannotBeMadeEndsTheRunWithItsLogLine) {
    const int graph = MakeGraph(100, 60);
    D3D::Testing::FailMethod("CreateTexture2D");
    EXPECT_EQ(ApplyGraphFilter(graph, GraphFilterInvert), -1);
    D3D::Testing::ClearFaults();
    EXPECT_TRUE(D3D11Test::Contains(Log(), "作業用描画可能テクスチャの作成に失敗しました Size:128x64"))
        << Log();
    EXPECT_EQ(D3D11FilterWorkGraphs[0][7][6][1], -1);
    EXPECT_EQ(ApplyGraphFilter(graph, GraphFilterInvert), 0);
    EXPECT_GE(D3D11FilterWorkGraphs[0][7][6][1], 0);
}

TEST_F(D3D11FiltersTest, WithoutADeviceEveryPassAnswersMinusOneAndDrawsNothing) {
    const int source = MakeGraph(16, 16), dest = MakeGraph(16, 16);
    GRAPHFILTER_INFO info{};
    info.SourceHandle = source;
    info.DestHandle = dest;
    info.BlendGraph = -1;
    info.SourceRect = VaVor::RECT{0, 0, 16, 16};
    info.Scale = 1;
    ID3D11Device* device = GraphicsApiRefs.D3D11Device;
    GraphicsApiRefs.D3D11Device = nullptr;
    ClearTrace();
    const float colour[4] = {1, 1, 1, 1};
    EXPECT_EQ(PlatformFilterMono(&info, 0, 0), -1);
    EXPECT_EQ(PlatformFilterGauss(&info, 8, 1.0f, GaussWeightTable), -1);
    EXPECT_EQ(PlatformFilterInvert(&info, 0), -1);
    EXPECT_EQ(PlatformFilterBrightClip(&info, 2, 0.5f, 1, colour, 0), -1);
    EXPECT_EQ(PlatformFilterRgbaMix(&info, 0, 1, 2, 3, 0), -1);
    EXPECT_EQ(PlatformFilterDownScale(&info, 2), -1);
    GraphicsApiRefs.D3D11Device = device;
    EXPECT_TRUE(Draws().empty());
}

// ---- Pixels on the GL executor against the software filters ----

class D3D11FiltersGlTest : public D3D11FiltersTest {
protected:
    D3D11FiltersGlTest() { executor_ = D3D::ExecutorKind::Gl; }

    // Runs the filter twice from the same source into two graphs that start alike: with shaders
    // (the back end's passes) and without (the software filter); the largest difference of a channel.
    // The source is the test picture unless the test makes its own.
    int CompareWithSoftware(const std::function<int(int source, int dest)>& run, int width = 64,
                            int height = 64, int* differing = nullptr,
                            const std::function<int()>& makeSource = nullptr) {
        const std::vector<std::uint32_t> picture = FilterTestPicture(width, height);
        const std::vector<std::uint32_t> background(static_cast<std::size_t>(width) * height, 0x80402010u);
        const int source = makeSource ? makeSource() : MakeGraph(width, height, &picture);
        const int gpu = MakeGraph(width, height, &background), soft = MakeGraph(width, height, &background);
        GraphSys.ShadersUsable = 1;
        EXPECT_EQ(run(source, gpu), 0);
        GraphSys.ShadersUsable = 0;
        EXPECT_EQ(run(source, soft), 0);
        GraphSys.ShadersUsable = 1;
        const std::vector<std::uint32_t> a = Pixels(gpu, width, height), b = Pixels(soft, width, height);
        int worst = 0, count = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            int here = 0;
            for (int shift = 0; shift < 32; shift += 8)
                here = std::max(here, std::abs(static_cast<int>((a[i] >> shift) & 255) -
                                               static_cast<int>((b[i] >> shift) & 255)));
            if (here > 0) ++count;
            if (here > worst && worst == 0 && here > 2)
                ADD_FAILURE() << "first large difference at " << i % width << "," << i / width << ": gpu "
                              << std::hex << a[i] << " software " << b[i] << std::dec;
            worst = std::max(worst, here);
        }
        if (differing != nullptr) *differing = count;
        Quiet([&] {
            DeleteResHandle(source);
            DeleteResHandle(gpu);
            DeleteResHandle(soft);
        });
        return worst;
    }
};

TEST_F(D3D11FiltersGlTest, MonoMatchesTheSoftwareFilter) {
    EXPECT_LE(
        CompareWithSoftware([](int s, int d) { return FilterGraphInto(s, d, GraphFilterMono, 30, -60); }), 1);
    EXPECT_EQ(CompareWithSoftware([](int s, int d) { return FilterGraphInto(s, d, GraphFilterMono, 0, 0); }),
              0);
}

// Every colour filter in both forms (premultiplied where the kind has one): the shader repeats the
// software filter's integer arithmetic, so the bytes are the same; Mono forms its colour constants in
// float (the software filter in double) and may land one step away.
TEST_F(D3D11FiltersGlTest, EveryColourFilterMatchesTheSoftwareFilterInBothForms) {
    const std::vector<std::uint32_t> ramp = FilterTestPicture(16, 1);
    const int gradient = MakeGraph(16, 1, &ramp);
    const FilterKindCase cases[] = {
        {"Mono", 1, [](int s, int d, int) { return FilterGraphInto(s, d, GraphFilterMono, 40, -25); }},
        {"BrightClipLess", 0,
         [](int s, int d, int p) { return FilterGraphInto(s, d, GraphFilterBrightClip + p, 2, 120, 0); }},
        {"BrightClipFillGreater", 0,
         [](int s, int d, int p) {
             return FilterGraphInto(s, d, GraphFilterBrightClip + p, 5, 90, 1, 0x3366CCu, 200);
         }},
        {"BrightClipFillFlagTwo", 0,
         [](int s, int d, int p) {
             return FilterGraphInto(s, d, GraphFilterBrightClip + p, 2, 140, 2, 0x3366CCu, 200);
         }},
        {"BrightnessScale", 0,
         [](int s, int d, int p) { return FilterGraphInto(s, d, GraphFilterBrightnessScale + p, 30, 200); }},
        {"HsbType0", 0,
         [](int s, int d, int p) { return FilterGraphInto(s, d, GraphFilterHsb + p, 0, 70, 90, -40); }},
        {"HsbType1", 0,
         [](int s, int d, int p) { return FilterGraphInto(s, d, GraphFilterHsb + p, 1, 200, -100, 60); }},
        {"HsbType2", 0,
         [](int s, int d, int p) { return FilterGraphInto(s, d, GraphFilterHsb + p, 2, 300, 255, 0); }},
        {"Invert", 0, [](int s, int d, int p) { return FilterGraphInto(s, d, GraphFilterInvert + p); }},
        {"Level", 0,
         [](int s, int d, int p) {
             return FilterGraphInto(s, d, GraphFilterLevel + p, 20, 230, 150, 10, 240);
         }},
        {"LevelEmptyRange", 0,
         [](int s, int d, int p) {
             return FilterGraphInto(s, d, GraphFilterLevel + p, 100, 100, 80, 0, 255);
         }},
        {"TwoColor", 0,
         [](int s, int d, int p) {
             return FilterGraphInto(s, d, GraphFilterTwoColor + p, 110, 0x102030u, 128, 0xF0E0D0u, 255);
         }},
        {"GradientMap", 0,
         [gradient](int s, int d, int p) {
             return FilterGraphInto(s, d, GraphFilterGradientMap + p, gradient, 0);
         }},
        {"GradientMapReverse", 0,
         [gradient](int s, int d, int p) {
             return FilterGraphInto(s, d, GraphFilterGradientMap + p, gradient, 1);
         }},
        {"Replacement", 0,
         [](int s, int d, int p) {
             // The test picture's pixel (1, 0).
             return FilterGraphInto(s, d, GraphFilterReplacement + p, 37, 55, 1, 43, 9, 8, 7, 6);
         }},
        {"PremultipliedAlpha", 0,
         [](int s, int d, int) { return FilterGraphInto(s, d, GraphFilterPremultipliedAlpha); }},
        {"InterpolatedAlpha", 0,
         [](int s, int d, int) { return FilterGraphInto(s, d, GraphFilterInterpolatedAlpha); }},
    };
    for (const FilterKindCase& c : cases)
        for (int pma : {0, GraphFilterPmaOffset}) {
            const std::string name = c.Name;
            const bool hasForm =
                name != "Mono" && name != "PremultipliedAlpha" && name != "InterpolatedAlpha";
            if (pma != 0 && !hasForm) continue;
            SCOPED_TRACE(name + (pma ? " premultiplied" : ""));
            EXPECT_LE(CompareWithSoftware([&](int s, int d) { return c.Run(s, d, pma); }), c.Tolerance);
        }
}

// A graph clipped in place without a fill colour keeps its clipped pixels (the software filter's
// destination is its source), though the pass writes a work graph that is copied back.
TEST_F(D3D11FiltersGlTest, AnInPlaceBrightClipWithoutFillKeepsTheClippedPixels) {
    for (int compare : {2, 5}) {
        SCOPED_TRACE(compare);
        EXPECT_EQ(CompareWithSoftware([&](int s, int d) {
                      return FilterGraphInto(s, d, GraphFilterInvert) |
                             FilterGraphRectInto(d, d, 4, 4, 60, 50, 4, 4, GraphFilterBrightClip, compare,
                                                 128, 0);
                  }),
                  0);
    }
}

// A graph filtered in place, after an earlier run left other pixels in the work graphs, stays as it was
// where nothing of the run's own is written: without shaders the software filter writes the graph itself
// (a clip without a fill colour in place keeps every pixel), and a pass whose shader cannot be made draws
// nothing, so no work graph that it did not write is copied into the graph.
TEST_F(D3D11FiltersGlTest, AnInPlaceRunThatWritesNothingOfItsOwnLeavesTheGraphAsItWas) {
    const std::vector<std::uint32_t> picture = FilterTestPicture(64, 64);
    const std::vector<std::uint32_t> background(64 * 64, 0x80402010u);
    const std::function<int(int)> cases[] = {
        [](int graph) {
            GraphSys.ShadersUsable = 0;
            const int result = FilterGraphInto(graph, graph, GraphFilterBrightClip, 5, 100, 0);
            GraphSys.ShadersUsable = 1;
            return result;
        },
        [](int graph) {
            D3D11ShaderPacks.BaseOpened = 0;
            const int result = FilterGraphInto(graph, graph, GraphFilterMono, 0, 0);
            D3D11ShaderPacks.BaseOpened = 1;
            return result;
        },
    };
    for (const auto& run : cases) {
        const int graph = MakeGraph(64, 64, &picture), other = MakeGraph(64, 64, &background);
        ASSERT_EQ(FilterGraphInto(other, other, GraphFilterInvert), 0);
        EXPECT_EQ(run(graph), 0);
        EXPECT_EQ(Pixels(graph, 64, 64), picture);
    }
}

// Wherever the pass writes a work graph, the pixels a clip without a fill colour leaves alone are the
// destination's at the destination position: in place at another position, and in a graph that cannot
// be drawn to.
TEST_F(D3D11FiltersGlTest, ABrightClipWithoutFillKeepsTheDestinationsPixelsAtItsPosition) {
    EXPECT_EQ(CompareWithSoftware([](int s, int d) {
                  return FilterGraphInto(s, d, GraphFilterInvert) |
                         FilterGraphRectInto(d, d, 4, 4, 40, 30, 14, 20, GraphFilterBrightClip, 2, 128, 0);
              }),
              0);
    const std::vector<std::uint32_t> picture = FilterTestPicture(64, 64);
    const std::vector<std::uint32_t> background(64 * 64, 0x80402010u);
    const int source = MakeGraph(64, 64, &picture);
    std::vector<std::uint32_t> results[2];
    for (int shaders : {1, 0}) {
        const int dest = MakePiecedGraph(64, 64, 64, background);
        ASSERT_EQ(LookupGraph(dest, 0)->Image->Desc.Byte[TexRenderTarget], 0);
        GraphSys.ShadersUsable = shaders;
        ASSERT_EQ(FilterGraphRectInto(source, dest, 0, 0, 48, 40, 8, 6, GraphFilterBrightClip, 5, 100, 0), 0);
        results[shaders] = Pixels(dest, 64, 64);
    }
    GraphSys.ShadersUsable = 1;
    EXPECT_EQ(results[1], results[0]);
    EXPECT_GT(std::count(results[0].begin(), results[0].end(), 0x80402010u), 64 * 64 - 48 * 40)
        << "some clipped pixels keep the destination's";
}

// The blur at the three widths over the whole graph, on a rectangle that ends at the texture's bottom
// and on one away from it written elsewhere: the taps repeat the rectangle's edge pixels as the software
// blur does, so every byte is the same.
TEST_F(D3D11FiltersGlTest, GaussMatchesTheSoftwareBlurAtEveryWidthAndPlace) {
    for (int width : {8, 16, 32}) {
        SCOPED_TRACE(width);
        EXPECT_EQ(CompareWithSoftware(
                      [&](int s, int d) { return FilterGraphInto(s, d, GraphFilterGauss, width, 250); }),
                  0);
        EXPECT_EQ(CompareWithSoftware([&](int s, int d) {
                      return FilterGraphRectInto(s, d, 0, 20, 64, 64, 0, 10, GraphFilterGauss, width, 400);
                  }),
                  0);
        EXPECT_EQ(CompareWithSoftware([&](int s, int d) {
                      return FilterGraphRectInto(s, d, 8, 4, 40, 30, 20, 30, GraphFilterGauss, width, 150);
                  }),
                  0);
        EXPECT_EQ(CompareWithSoftware([&](int s, int d) {
                      return FilterGraphInto(s, d, GraphFilterInvert) |
                             FilterGraphRectInto(d, d, 8, 4, 40, 30, 8, 4, GraphFilterGauss, width, 150);
                  }),
                  0);
    }
}

// A blur written beyond the source's size: its work graphs hold the rectangle at its destination place.
TEST_F(D3D11FiltersGlTest, ABlurWrittenBeyondTheSourcesSizeIsWhole) {
    const std::vector<std::uint32_t> picture = FilterTestPicture(32, 32);
    const std::vector<std::uint32_t> background(64 * 64, 0x80402010u);
    const int source = MakeGraph(32, 32, &picture);
    std::vector<std::uint32_t> results[2];
    for (int shaders : {1, 0}) {
        const int dest = MakeGraph(64, 64, &background);
        GraphSys.ShadersUsable = shaders;
        ASSERT_EQ(FilterGraphRectInto(source, dest, 0, 0, 32, 32, 30, 28, GraphFilterGauss, 16, 200), 0);
        results[shaders] = Pixels(dest, 64, 64);
    }
    GraphSys.ShadersUsable = 1;
    EXPECT_EQ(results[1], results[0]);
}

TEST_F(D3D11FiltersGlTest, DownScaleMatchesTheSoftwareBoxAverage) {
    for (int scale : {2, 4, 8}) {
        SCOPED_TRACE(scale);
        EXPECT_EQ(CompareWithSoftware(
                      [&](int s, int d) { return FilterGraphInto(s, d, GraphFilterDownScale, scale); }),
                  0);
    }
}

// Every blend kind in both forms against the software blend at a ratio between the ends; the soft
// light's power is the one place where float arithmetic may land a step away.
TEST_F(D3D11FiltersGlTest, EveryBlendKindMatchesTheSoftwareBlend) {
    const std::vector<std::uint32_t> other = [] {
        std::vector<std::uint32_t> v = FilterTestPicture(64, 64);
        std::reverse(v.begin(), v.end());
        return v;
    }();
    const int blend = MakeGraph(64, 64, &other);
    for (int kind = 0; kind < GraphBlendKindCount; ++kind) {
        if (kind == GraphBlendRgbaMix || kind == GraphBlendPmaRgbaMix) continue;
        SCOPED_TRACE(kind);
        const int base = kind >= GraphBlendPmaOffset ? kind - GraphBlendPmaOffset : kind;
        for (int ratio : {200, 255})
            EXPECT_LE(CompareWithSoftware([&](int s, int d) {
                          return RunGraphFilter(1, s, blend, d, ratio, kind, 0, 0, 64, 64, 0, 0, 0, 0, 0, 0,
                                                0, 0);
                      }),
                      base == GraphBlendSoftLight ? 1 : 0);
    }
}

// All 512 selector combinations of the channel mix on a 16 x 16 picture: named, precompiled and general
// shaders alike copy the chosen bytes.
TEST_F(D3D11FiltersGlTest, EveryRgbaMixSelectionMatchesTheSoftwareMix) {
    const std::vector<std::uint32_t> other = [] {
        std::vector<std::uint32_t> v = FilterTestPicture(16, 16);
        std::reverse(v.begin(), v.end());
        return v;
    }();
    const int blend = MakeGraph(16, 16, &other);
    for (int n = 0; n < 512; ++n) {
        const int r = n >> 6 & 7, g = n >> 3 & 7, b = n & 7;
        const int a = (n * 5 + 3) & 7;
        SCOPED_TRACE(::testing::Message() << r << "," << g << "," << b << "," << a);
        EXPECT_EQ(CompareWithSoftware(
                      [&](int s, int d) {
                          return RunGraphFilter(1, s, blend, d, 255, GraphBlendRgbaMix, 0, 0, 16, 16, 0, 0, 0,
                                                0, 0, 0, 0, 0, r, g, b, a);
                      },
                      16, 16),
                  0);
    }
}

// A source of several texture pieces, and a part cut out of a graph, are first copied together into a
// work graph at their graph coordinates; the filter then reads them as the software filter does.
TEST_F(D3D11FiltersGlTest, PiecedAndCutSourcesAreAssembledFirst) {
    const std::vector<std::uint32_t> picture = FilterTestPicture(64, 48);
    int pieces = 0;
    EXPECT_EQ(CompareWithSoftware([](int s, int d) { return FilterGraphInto(s, d, GraphFilterInvert); }, 64,
                                  48, nullptr,
                                  [&] {
                                      const int graph = MakePiecedGraph(64, 48, 32, picture);
                                      pieces = LookupGraph(graph, 0)->DrawPieceCount;
                                      return graph;
                                  }),
              0);
    EXPECT_GT(pieces, 1);
    EXPECT_GE(D3D11FilterWorkGraphs[0][6][6][0], 0) << "the assembled copy, 64 x 64";
    const std::vector<std::uint32_t> whole = FilterTestPicture(64, 64);
    EXPECT_EQ(CompareWithSoftware(
                  [](int s, int d) { return FilterGraphInto(s, d, GraphFilterGauss, 8, 200); }, 32, 32,
                  nullptr, [&] { return CutSubGraph(16, 8, 32, 32, MakeGraph(64, 64, &whole)); }),
              0);
}

TEST_F(D3D11FiltersGlTest, YuvPlanesMatchTheSoftwareConversion) {
    const std::vector<std::uint32_t> planes = FilterTestPicture(32, 64);
    const int uv = MakeGraph(32, 32, &planes);
    EXPECT_EQ(
        CompareWithSoftware([uv](int s, int d) { return FilterGraphInto(s, d, GraphFilterY2uv1ToRgb, uv); }),
        0);
    // The right-half form: the picture is the left half, its alpha converted from the right half.
    EXPECT_EQ(CompareWithSoftware([uv](int s, int d) {
                  return FilterGraphRectInto(s, d, 0, 0, 32, 64, 0, 0, GraphFilterY2uv1ToRgb_RRA, uv);
              }),
              0);
}

// A YUV source of several texture pieces, assembled into a wider work graph first, takes its right half
// at the source's own half width, as the same picture in one texture does.
TEST_F(D3D11FiltersGlTest, APiecedYuvSourceConvertsAsOneTextureDoes) {
    const std::vector<std::uint32_t> picture = FilterTestPicture(48, 32), planes = FilterTestPicture(24, 16);
    const std::vector<std::uint32_t> background(48 * 32, 0x80402010u);
    const int uv = MakeGraph(24, 16, &planes);
    const int whole = MakeGraph(48, 32, &picture), pieced = MakePiecedGraph(48, 32, 32, picture);
    ASSERT_GT(LookupGraph(pieced, 0)->DrawPieceCount, 1);
    for (int kind : {GraphFilterY2uv2ToRgb_RRA, GraphFilterY2uv1ToRgb_RRA}) {
        SCOPED_TRACE(kind);
        std::vector<std::uint32_t> results[2];
        for (int i = 0; i < 2; ++i) {
            const int dest = MakeGraph(48, 32, &background), source = i == 0 ? whole : pieced;
            ASSERT_EQ(kind == GraphFilterY2uv1ToRgb_RRA
                          ? FilterGraphRectInto(source, dest, 0, 0, 24, 32, 0, 0, kind, uv)
                          : FilterGraphRectInto(source, dest, 0, 0, 24, 32, 0, 0, kind),
                      0);
            results[i] = Pixels(dest, 48, 32);
        }
        EXPECT_EQ(results[1], results[0]);
    }
}

// The resampling filters and the float colour scale have no software twin: at scale one Bicubic
// copies, Lanczos3 copies within a step (its weights at whole texels are zero only to float
// precision), a flat picture stays flat, and the colour scale is x * first + second.
TEST_F(D3D11FiltersGlTest, ResamplingAndTheColourScaleDoWhatTheirFormulasSay) {
    const std::vector<std::uint32_t> picture = FilterTestPicture(32, 32);
    const int source = MakeGraph(32, 32, &picture);
    const std::vector<std::uint32_t> flat(32 * 32, 0xC0804020u);
    const int flatSource = MakeGraph(32, 32, &flat);
    const int dest = MakeGraph(64, 64);
    const auto worst = [&](const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
        int most = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            for (int shift = 0; shift < 32; shift += 8)
                most = std::max(most, std::abs(static_cast<int>((a[i] >> shift) & 255) -
                                               static_cast<int>((b[i] >> shift) & 255)));
        return most;
    };
    ASSERT_EQ(FilterGraphInto(source, dest, GraphFilterBicubic, 32, 32), 0);
    EXPECT_EQ(worst(Pixels(dest, 32, 32), picture), 0);
    ASSERT_EQ(FilterGraphInto(source, dest, GraphFilterLanczos3, 32, 32), 0);
    EXPECT_LE(worst(Pixels(dest, 32, 32), picture), 1);
    for (int kind : {GraphFilterBicubic, GraphFilterLanczos3}) {
        ASSERT_EQ(FilterGraphInto(flatSource, dest, kind, 64, 64), 0);
        EXPECT_LE(worst(Pixels(dest, 64, 64), std::vector<std::uint32_t>(64 * 64, 0xC0804020u)), 1) << kind;
    }
    ASSERT_EQ(FilterGraphInto(flatSource, dest, GraphFilterFloatColorScale, 0.5, 1.0, 2.0, 0.5, 0.25, 0.2,
                              0.0, 0.0),
              0);
    // Red 128 / 255 * 0.5 + 0.25, green 64 / 255 + 0.2, blue 32 / 255 * 2, alpha 192 / 255 * 0.5.
    const std::uint32_t expected = 96u << 24 | 128u << 16 | 115u << 8 | 64u;
    EXPECT_LE(worst(Pixels(dest, 32, 32), std::vector<std::uint32_t>(32 * 32, expected)), 1);
}

} // namespace
