// The graph filters on the Direct3D 9 back end, on the recording device: where
// each pass writes (the render target bound before each drawn quad), the work
// graphs made once and reused, the final copy, the registers and shader of a
// pass, the state put back after the run, a missing shader, and the kinds the
// back end lacks.
#include "D3D9BackEndTestSupport.h"
#include "D3DDrawTestSupport.h"

#include "VaHandle.h"
#include "VaMemory.h"
#include "graphics/platform/GraphicsPlatform.h"
#include "images/filters/GraphFilter.h"
#include "images/filters/GraphFilterPlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace VaVor {
int RegisterGraphKind();
}

using namespace VaVor;

namespace {

using D3DDrawTest::FilterKindCase;
using D3DDrawTest::FilterTestPicture;

// An object as the trace names it.
std::string ObjectId(Win32::IUnknown* object) {
    const Win32::D3D::FrontObject* front = Win32::D3D::FrontOf(object);
    return front != nullptr ? "#" + std::to_string(front->Serial()) : "null";
}

class D3D9FiltersTest : public D3D9Test::BackEndTest {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        if (HasFatalFailure()) return;
        if (gl_) {
            Win32::D3D::Testing::SelectExecutor(Win32::D3D::ExecutorKind::Gl);
            // Without the GL stack (tools/install-deps.sh installs it) there is nothing to run on.
            if (Win32::D3D::ActiveExecutor() == nullptr) GTEST_SKIP() << "no OpenGL 3.3 context";
        }
        StartDevice();
        if (HasFatalFailure()) return;
        started_ = true;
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
        GraphSys.DrawArea = VaVor::RECT{0, 0, 640, 480};
        ForgetFilterShaderHandles();
        std::memset(D3D9FilterWorkGraphs, 0xFF, sizeof D3D9FilterWorkGraphs);
        startedImages_ = StartBaseImageModule() == 0;
    }
    void TearDown() override {
        Win32::D3D::Testing::SetTracing(false);
        if (!started_) {
            BackEndTest::TearDown();
            return;
        }
        DeleteAllGraphs();
        for (std::int32_t handle : FilterShaderHandles)
            if (handle > 0 && LookupShader(handle, 1) != nullptr) DeleteResHandle(handle);
        ForgetFilterShaderHandles();
        if (registeredShaders_)
            for (int kind :
                 {RESHANDLE_KIND_SHADOWMAP, RESHANDLE_KIND_VERTEXBUFFER, RESHANDLE_KIND_INDEXBUFFER,
                  RESHANDLE_KIND_SHADER, RESHANDLE_KIND_SHADERCONSTANTBUFFER})
                UnregisterResKind(kind);
        if (startedImages_) StopBaseImageModule();
        Graphics_D3D9_TerminatePlatform();
        BackEndTest::TearDown();
    }

    static int MakeGraph(int width, int height) {
        GRAPHSETUPOPTIONS settings;
        CaptureGraphSetupOptions(&settings);
        settings.RenderTarget = 1;
        settings.RenderTargetAlpha = 1;
        settings.AlphaChannel = 1;
        const int handle = CreateBlankGraph(&settings, width, height, 0, 0, 0, 0, 0);
        MemFree(settings.DivHandles);
        return handle;
    }
    static std::string SurfaceOf(int handle) {
        const auto* objects =
            static_cast<const GRAPH_TEXTURE_D3D9*>(LookupGraph(handle, 0)->Image->Pieces[0].PlatformSlot);
        return ObjectId(objects->FaceSurfaces[0]);
    }
    // The render target bound last before each drawn quad of the trace.
    static std::vector<std::string> QuadTargets() {
        std::vector<std::string> targets;
        std::string current;
        for (const std::string& line : Calls()) {
            if (line.rfind("SetRenderTarget(0, ", 0) == 0) current = line.substr(19, line.find(')') - 19);
            if (line.rfind("DrawPrimitiveUP(5, 2, data, 40)", 0) == 0) targets.push_back(current);
        }
        return targets;
    }
    static int Count(const std::string& part) {
        int n = 0;
        for (const std::string& line : Calls()) n += line.find(part) != std::string::npos;
        return n;
    }
    // The pixel-shader float registers the filter area holds from c0.
    static std::vector<float> FilterRegisters(int count) {
        const auto* values = reinterpret_cast<const float*>(
            D3D9ShaderConstSet.Areas[D3D9_CONST_PS_FLOAT][D3D9_USEAREA_FILTER].Values);
        return std::vector<float>(values, values + count);
    }

    bool gl_ = false;
    bool started_ = false;
    bool registeredShaders_ = false;
    bool startedImages_ = false;
};

TEST_F(D3D9FiltersTest, MonoIntoAnotherGraphDrawsOneQuadWithItsRegistersAndPutsTheStateBack) {
    const int source = MakeGraph(32, 32), dest = MakeGraph(32, 32);
    ASSERT_GE(source, 0);
    ASSERT_GE(dest, 0);
    GraphSys.Draw.SamplingMode = 1;
    GraphSys.Draw.BlendMode = 3;
    GraphSys.Draw.BlendParam = 128;
    GraphSys.ShaderTextures[1] = 77;
    const int pixelShader = GraphSys.UserPixelShader;
    Win32::IDirect3DSurface9* target = D3D9StateCache.RenderTargets[0];
    StartTrace();
    ASSERT_EQ(FilterGraphInto(source, dest, GraphFilterMono, 0, 0), 0);
    EXPECT_EQ(QuadTargets(), std::vector<std::string>{SurfaceOf(dest)}) << ::testing::PrintToString(Calls());
    // The quad leaves no registers behind; the mono shader is in its slot.
    EXPECT_GE(FilterShaderHandles[FilterSlotMono], 0);
    EXPECT_TRUE(Traced("SetPixelShader("));
    // The run's base state is popped: target, sampling, blend mode, shader textures and shader.
    EXPECT_EQ(D3D9StateCache.RenderTargets[0], target);
    EXPECT_EQ(GraphSys.Draw.SamplingMode, 1);
    EXPECT_EQ(GraphSys.Draw.BlendMode, 3);
    EXPECT_EQ(GraphSys.Draw.BlendParam, 128);
    EXPECT_EQ(GraphSys.ShaderTextures[1], 77);
    EXPECT_EQ(GraphSys.UserPixelShader, pixelShader);
    for (int r = 0; r < 2; ++r)
        EXPECT_EQ(D3D9ShaderConstSet.Used[D3D9_CONST_PS_FLOAT][D3D9_USEAREA_FILTER][r], 0) << r;
}

TEST_F(D3D9FiltersTest, MonoWritesItsLumaAndColourRegisters) {
    const int source = MakeGraph(16, 16), dest = MakeGraph(16, 16);
    GRAPHFILTER_INFO info{};
    info.SourceHandle = source;
    info.DestHandle = dest;
    info.BlendGraph = -1;
    info.Kind = GraphFilterMono;
    info.SourceRect = VaVor::RECT{0, 0, 16, 16};
    info.Scale = 1;
    GRAPHFILTER_ARGS args{};
    ASSERT_EQ(PlatformFilterPrepare(&info, &args), 0);
    EXPECT_EQ(info.PassCount, 1);
    EXPECT_EQ(info.SeparateOutput, 1);
    // The registers are read while the pass holds them: the constant manager keeps the values after
    // the release.
    ASSERT_EQ(PlatformFilterMono(&info, 0.25f, -0.125f), 0);
    const std::vector<float> c = FilterRegisters(8);
    EXPECT_FLOAT_EQ(c[0], 0.299f);
    EXPECT_FLOAT_EQ(c[1], 0.587f);
    EXPECT_FLOAT_EQ(c[2], 0.114f);
    EXPECT_FLOAT_EQ(c[4], 1.402f * -0.125f);
    EXPECT_FLOAT_EQ(c[5], 0.34414f * 0.25f - 0.71414f * -0.125f);
    EXPECT_FLOAT_EQ(c[6], 1.772f * 0.25f);
    ASSERT_EQ(PlatformFilterRestoreState(), 0);
}

TEST_F(D3D9FiltersTest, AnInPlaceGaussBlursThroughBothWorkGraphsAndCopiesBack) {
    const int graph = MakeGraph(64, 64);
    StartTrace();
    ASSERT_EQ(ApplyGraphFilter(graph, GraphFilterGauss, 16, 300), 0);
    const int work0 = D3D9FilterWorkGraphs[0][0][6][6][0], work1 = D3D9FilterWorkGraphs[0][0][6][6][1];
    ASSERT_GE(work0, 0);
    ASSERT_GE(work1, 0);
    EXPECT_EQ(QuadTargets(), (std::vector<std::string>{SurfaceOf(work0), SurfaceOf(work1)}))
        << ::testing::PrintToString(Calls());
    // The copy back into the graph follows the passes.
    EXPECT_GE(FilterShaderHandles[FilterSlotGauss + 1], 0);
    const std::vector<float> c = FilterRegisters(88);
    EXPECT_FLOAT_EQ(c[0], 64.0f);
    for (int k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(c[4 + k], GaussWeightTable[k]);
    // The vertical pass's offsets (0, o_k / 64), o_k = 2k - 0.5, one to a register from c5.
    EXPECT_FLOAT_EQ(c[20], 0.0f);
    EXPECT_FLOAT_EQ(c[25], 1.5f / 64.0f);
    EXPECT_FLOAT_EQ(c[81], 29.5f / 64.0f);
}

TEST_F(D3D9FiltersTest, WorkGraphsArePowersOfTwoReusedByLaterRunsAndMadeAgainAfterADeleteAll) {
    const int first = MakeGraph(300, 200);
    ASSERT_EQ(ApplyGraphFilter(first, GraphFilterGauss, 8, 100), 0);
    const int work0 = D3D9FilterWorkGraphs[0][0][9][8][0], work1 = D3D9FilterWorkGraphs[0][0][9][8][1];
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
    EXPECT_EQ(D3D9FilterWorkGraphs[0][0][9][8][0], work0);
    EXPECT_EQ(D3D9FilterWorkGraphs[0][0][9][8][1], work1);
    DeleteAllGraphs();
    EXPECT_EQ(D3D9FilterWorkGraphs[0][0][9][8][0], -1);
    const int third = MakeGraph(300, 200);
    ASSERT_EQ(ApplyGraphFilter(third, GraphFilterGauss, 8, 100), 0);
    EXPECT_NE(LookupGraph(D3D9FilterWorkGraphs[0][0][9][8][0], 0), nullptr);
}

TEST_F(D3D9FiltersTest, HsbTypeOneRunsOneHueLockPassAndTypeZeroTwoPasses) {
    const int source = MakeGraph(16, 16), dest = MakeGraph(16, 16);
    StartTrace();
    ASSERT_EQ(FilterGraphInto(source, dest, GraphFilterHsb, 1, 60, 0, 0), 0);
    EXPECT_EQ(QuadTargets().size(), 1u);
    EXPECT_GE(FilterShaderHandles[FilterSlotHsb + 4], 0);
    EXPECT_LT(FilterShaderHandles[FilterSlotHsb], 0);
    StartTrace();
    ASSERT_EQ(FilterGraphInto(source, dest, GraphFilterHsb, 0, 60, 0, 0), 0);
    const std::vector<std::string> targets = QuadTargets();
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0], SurfaceOf(D3D9FilterWorkGraphs[0][0][4][4][0]));
    EXPECT_EQ(targets[1], SurfaceOf(dest));
    EXPECT_GE(FilterShaderHandles[FilterSlotHsb], 0);
    EXPECT_GE(FilterShaderHandles[FilterSlotHsb + 2], 0);
}

TEST_F(D3D9FiltersTest, DownScaleByFourDrawsAQuarterQuadWithFourOneTexelOffsets) {
    const int source = MakeGraph(256, 256), dest = MakeGraph(128, 128);
    ASSERT_EQ(FilterGraphInto(source, dest, GraphFilterDownScale, 4), 0);
    const float t = 1.0f / 256.0f;
    const std::vector<float> c = FilterRegisters(16);
    EXPECT_EQ(c, (std::vector<float>{-t, -t, 0, 0, t, -t, 0, 0, -t, t, 0, 0, t, t, 0, 0}));
    EXPECT_GE(FilterShaderHandles[FilterSlotDownScale + 1], 0);
}

TEST_F(D3D9FiltersTest, AMissingShaderLogsItsNameAndDrawsNothingAndTheLackingKindsAnswerZero) {
    const int source = MakeGraph(16, 16), dest = MakeGraph(16, 16);
    // A pack that did not open finds no file.
    D3D9ShaderPacks.Opened = 0;
    StartTrace();
    ASSERT_EQ(FilterGraphInto(source, dest, GraphFilterInvert), 0);
    EXPECT_EQ(QuadTargets().size(), 0u);
    EXPECT_LT(FilterShaderHandles[FilterSlotInvert], 0);
    EXPECT_TRUE(Logged({"フィルター用シェーダーの作成に失敗しました Invert.pso"}));
    D3D9ShaderPacks.Opened = 1;
    // SSAO and the float colour scale have no pass here: 0, nothing drawn.
    GRAPHFILTER_INFO info{};
    info.SourceHandle = source;
    info.DestHandle = dest;
    StartTrace();
    const float scale[4] = {1, 1, 1, 1};
    EXPECT_EQ(PlatformFilterFloatColorScale(&info, scale, scale), 0);
    EXPECT_EQ(PlatformFilterSsao(&info, -1, 1, 1, 1, 1, 0, 1, -1), 0);
    EXPECT_EQ(Count("DrawPrimitiveUP"), 0);
}

TEST_F(D3D9FiltersTest, TheRgbaMixChoosesItsShaderAndSwapsTheGraphsForBlendChannels) {
    const int source = MakeGraph(16, 16), blend = MakeGraph(16, 16), dest = MakeGraph(16, 16);
    const auto mix = [&](int r, int g, int b, int a) {
        return RunGraphFilter(1, source, blend, dest, 255, GraphBlendRgbaMix, 0, 0, 16, 16, 0, 0, 0, 0, 0, 0,
                              0, 0, r, g, b, a);
    };
    ASSERT_EQ(mix(4, 5, 6, 0), 0);
    EXPECT_GE(FilterShaderHandles[FilterSlotRgbaMixColour + 2 * 4], 0); // "RGBAMix_SRSGSBBR.pso"
    ASSERT_EQ(mix(1, 0, 2, 3), 0);
    EXPECT_GE(FilterShaderHandles[FilterSlotRgbaMixCode + 150], 0);
    const std::vector<float> c = FilterRegisters(8);
    EXPECT_EQ(std::vector<float>(c.begin() + 4, c.end()), (std::vector<float>{1.5f, 0.5f, 2.5f, 3.5f}));
}

} // namespace

// ---- Pixels on the GL executor against the software filters ----

namespace {

class D3D9FiltersGlTest : public D3D9FiltersTest {
protected:
    D3D9FiltersGlTest() { gl_ = true; }

    static Win32::IDirect3DSurface9* Surface(int handle) {
        return static_cast<const GRAPH_TEXTURE_D3D9*>(LookupGraph(handle, 0)->Image->Pieces[0].PlatformSlot)
            ->FaceSurfaces[0];
    }
    // A surface's first width x height texels from 0xAARRGGBB rows of `stride` texels, written through a
    // system-memory surface.
    static void UploadSurface(Win32::IDirect3DSurface9* target, int width, int height,
                              const std::uint32_t* argb, int stride) {
        Win32::IDirect3DSurface9* copy = nullptr;
        ASSERT_EQ(GraphicsApiRefs.D3D9Device->CreateOffscreenPlainSurface(
                      static_cast<Win32::UINT>(width), static_cast<Win32::UINT>(height),
                      Win32::D3DFMT_A8R8G8B8, Win32::D3DPOOL_SYSTEMMEM, &copy, nullptr),
                  Win32::D3D_OK);
        Win32::D3DLOCKED_RECT locked{};
        ASSERT_EQ(copy->LockRect(&locked, nullptr, 0), Win32::D3D_OK);
        for (int y = 0; y < height; ++y)
            std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch,
                        argb + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(width) * 4);
        copy->UnlockRect();
        EXPECT_EQ(GraphicsApiRefs.D3D9Device->UpdateSurface(copy, nullptr, target, nullptr), Win32::D3D_OK);
        copy->Release();
    }
    static void Upload(int handle, int width, int height, const std::vector<std::uint32_t>& argb) {
        UploadSurface(Surface(handle), width, height, argb.data(), width);
    }
    // The graph's first width x height texels as 0xAARRGGBB, through a system-memory copy.
    static std::vector<std::uint32_t> Pixels(int handle, int width, int height) {
        Win32::D3DSURFACE_DESC desc{};
        Surface(handle)->GetDesc(&desc);
        Win32::IDirect3DSurface9* copy = nullptr;
        std::vector<std::uint32_t> out;
        if (GraphicsApiRefs.D3D9Device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                                    Win32::D3DPOOL_SYSTEMMEM, &copy,
                                                                    nullptr) != Win32::D3D_OK)
            return out;
        Graphics_D3D9_EndSceneIfOpen();
        EXPECT_EQ(GraphicsApiRefs.D3D9Device->GetRenderTargetData(Surface(handle), copy), Win32::D3D_OK);
        Win32::D3DLOCKED_RECT locked{};
        if (copy->LockRect(&locked, nullptr, Win32::D3DLOCK_READONLY) == Win32::D3D_OK) {
            for (int y = 0; y < height; ++y) {
                const auto* row = reinterpret_cast<const std::uint32_t*>(
                    static_cast<const std::uint8_t*>(locked.pBits) + y * locked.Pitch);
                out.insert(out.end(), row, row + width);
            }
            copy->UnlockRect();
        }
        copy->Release();
        return out;
    }

    // The largest difference of a channel between two 0xAARRGGBB pixels.
    static int ChannelGap(std::uint32_t a, std::uint32_t b) {
        int most = 0;
        for (int shift = 0; shift < 32; shift += 8)
            most = std::max(
                most, std::abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255)));
        return most;
    }
    // The largest channel difference of two pictures; 256 when their sizes differ.
    static int Worst(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
        if (a.size() != b.size()) return 256;
        int most = 0;
        for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, ChannelGap(a[i], b[i]));
        return most;
    }

    // Runs the filter twice from the same source into two graphs that start alike: with shaders (the
    // back end's passes) and without (the software filter); the largest difference of a channel.
    int CompareWithSoftware(const std::function<int(int source, int dest)>& run, int width = 64,
                            int height = 64, const std::function<int()>& makeSource = nullptr) {
        const std::vector<std::uint32_t> picture = FilterTestPicture(width, height);
        const std::vector<std::uint32_t> background(static_cast<std::size_t>(width) * height, 0x80402010u);
        const int gpu = MakeGraph(width, height), soft = MakeGraph(width, height);
        int source = -1;
        if (makeSource) {
            source = makeSource();
        } else {
            source = MakeGraph(width, height);
            Upload(source, width, height, picture);
        }
        Upload(gpu, width, height, background);
        Upload(soft, width, height, background);
        GraphSys.ShadersUsable = 1;
        EXPECT_EQ(run(source, gpu), 0);
        GraphSys.ShadersUsable = 0;
        EXPECT_EQ(run(source, soft), 0);
        GraphSys.ShadersUsable = 1;
        const std::vector<std::uint32_t> a = Pixels(gpu, width, height), b = Pixels(soft, width, height);
        EXPECT_EQ(a.size(), b.size());
        EXPECT_EQ(a.size(), static_cast<std::size_t>(width) * height);
        EXPECT_NE(a, background) << "the passes drew";
        int worst = a.size() == b.size() && !a.empty() ? 0 : 256;
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
            const int here = ChannelGap(a[i], b[i]);
            if (here > worst && worst == 0 && here > 2)
                ADD_FAILURE() << "first large difference at " << i % width << "," << i / width << ": gpu "
                              << std::hex << a[i] << " software " << b[i] << std::dec;
            worst = std::max(worst, here);
        }
        DeleteResHandle(source);
        DeleteResHandle(gpu);
        DeleteResHandle(soft);
        return worst;
    }
};

TEST_F(D3D9FiltersGlTest, MonoMatchesTheSoftwareFilter) {
    EXPECT_LE(
        CompareWithSoftware([](int s, int d) { return FilterGraphInto(s, d, GraphFilterMono, 30, -60); }), 1);
    EXPECT_EQ(CompareWithSoftware([](int s, int d) { return FilterGraphInto(s, d, GraphFilterMono, 0, 0); }),
              0);
}

// Every colour filter in both forms (premultiplied where the kind has one): the shaders repeat the
// software filters' integer arithmetic; Mono forms its colour constants in float (the software filter
// in double) and may land one step away.
TEST_F(D3D9FiltersGlTest, EveryColourFilterMatchesTheSoftwareFilterInBothForms) {
    const int gradient = MakeGraph(16, 1);
    Upload(gradient, 16, 1, FilterTestPicture(16, 1));
    const FilterKindCase cases[] = {
        {"Mono", 1, [](int s, int d, int) { return FilterGraphInto(s, d, GraphFilterMono, 40, -25); }},
        {"BrightClipFillLess", 0,
         [](int s, int d, int p) {
             return FilterGraphInto(s, d, GraphFilterBrightClip + p, 2, 120, 1, 0x3366CCu, 200);
         }},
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

// The blur at the three widths over the whole graph, on a rectangle written elsewhere and in place: the
// taps repeat the rectangle's edge pixels as the software blur does.
TEST_F(D3D9FiltersGlTest, GaussMatchesTheSoftwareBlurAtEveryWidthAndPlace) {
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

TEST_F(D3D9FiltersGlTest, DownScaleMatchesTheSoftwareBoxAverage) {
    for (int scale : {2, 4, 8}) {
        SCOPED_TRACE(scale);
        EXPECT_EQ(CompareWithSoftware(
                      [&](int s, int d) { return FilterGraphInto(s, d, GraphFilterDownScale, scale); }),
                  0);
    }
}

// Every blend kind in both forms at a ratio between the ends and at the full ratio; the soft light's
// power is the one place where float arithmetic may land a step away.
TEST_F(D3D9FiltersGlTest, EveryBlendKindMatchesTheSoftwareBlend) {
    std::vector<std::uint32_t> other = FilterTestPicture(64, 64);
    std::reverse(other.begin(), other.end());
    const int blend = MakeGraph(64, 64);
    Upload(blend, 64, 64, other);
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

// Selector combinations of the channel mix of every shader form (named, precompiled, general, with and
// without the swap) copy the chosen bytes.
TEST_F(D3D9FiltersGlTest, RgbaMixSelectionsMatchTheSoftwareMix) {
    std::vector<std::uint32_t> other = FilterTestPicture(16, 16);
    std::reverse(other.begin(), other.end());
    const int blend = MakeGraph(16, 16);
    Upload(blend, 16, 16, other);
    const int selections[][4] = {{4, 5, 6, 0}, {0, 0, 0, 7}, {1, 0, 2, 3}, {0, 5, 2, 3}, {6, 5, 4, 7},
                                 {5, 5, 5, 2}, {0, 1, 2, 6}, {3, 3, 3, 3}, {7, 1, 4, 0}, {2, 2, 2, 4}};
    for (const auto& sel : selections) {
        SCOPED_TRACE(::testing::Message() << sel[0] << "," << sel[1] << "," << sel[2] << "," << sel[3]);
        EXPECT_EQ(CompareWithSoftware(
                      [&](int s, int d) {
                          return RunGraphFilter(1, s, blend, d, 255, GraphBlendRgbaMix, 0, 0, 16, 16, 0, 0, 0,
                                                0, 0, 0, 0, 0, sel[0], sel[1], sel[2], sel[3]);
                      },
                      16, 16),
                  0);
    }
}

// SSAO and the float colour scale have no pass here: the destination keeps its pixels, into another
// graph and in place alike (no stale work graph is copied back).
TEST_F(D3D9FiltersGlTest, TheKindsWithoutAPassLeaveTheDestinationUnchanged) {
    const std::vector<std::uint32_t> picture = FilterTestPicture(32, 32);
    const std::vector<std::uint32_t> background(32 * 32, 0x80402010u);
    const int source = MakeGraph(32, 32), dest = MakeGraph(32, 32), stale = MakeGraph(32, 32);
    Upload(source, 32, 32, picture);
    Upload(dest, 32, 32, background);
    // A work graph of the size that holds something else.
    Upload(stale, 32, 32, background);
    ASSERT_EQ(ApplyGraphFilter(stale, GraphFilterInvert), 0);
    const auto scale = [](int s, int d) {
        return FilterGraphInto(s, d, GraphFilterFloatColorScale, 2.0, 2.0, 2.0, 2.0, 0.1, 0.1, 0.1, 0.1);
    };
    const auto ssao = [](int s, int d) {
        return FilterGraphInto(s, d, GraphFilterSsao, -1, 1.0, 1.0, 1.0, 1.0, 0xFFFFFFu, 1.0);
    };
    for (const auto& run : {std::function<int(int, int)>(scale), std::function<int(int, int)>(ssao)}) {
        run(source, dest);
        EXPECT_EQ(Pixels(dest, 32, 32), background);
        run(source, source);
        EXPECT_EQ(Pixels(source, 32, 32), picture);
    }
}

// A graph clipped in place without a fill colour keeps its clipped pixels (the software filter's
// destination is its source), though the pass writes a work graph that is copied back.
TEST_F(D3D9FiltersGlTest, AnInPlaceBrightClipWithoutFillKeepsTheClippedPixels) {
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

// Clipped in place at another position, the pixels a clip without a fill colour leaves alone are the
// graph's at the destination position, not at the source rectangle.
TEST_F(D3D9FiltersGlTest, AnInPlaceBrightClipElsewhereKeepsTheDestinationsPixels) {
    EXPECT_EQ(CompareWithSoftware([](int s, int d) {
                  return FilterGraphInto(s, d, GraphFilterInvert) |
                         FilterGraphRectInto(d, d, 4, 4, 40, 30, 14, 20, GraphFilterBrightClip, 2, 128, 0);
              }),
              0);
}

// A pass that draws nothing (its shader cannot be made) leaves a graph filtered in place as it was: no
// work graph that the pass did not write is copied into it.
TEST_F(D3D9FiltersGlTest, AnInPlacePassThatDrawsNothingLeavesTheGraphAsItWas) {
    const std::vector<std::uint32_t> picture = FilterTestPicture(64, 64);
    const std::vector<std::uint32_t> background(64 * 64, 0x80402010u);
    const int graph = MakeGraph(64, 64), other = MakeGraph(64, 64);
    Upload(graph, 64, 64, picture);
    Upload(other, 64, 64, background);
    ASSERT_EQ(FilterGraphInto(other, other, GraphFilterInvert), 0);
    D3D9ShaderPacks.Opened = 0;
    EXPECT_EQ(FilterGraphInto(graph, graph, GraphFilterMono, 0, 0), 0);
    D3D9ShaderPacks.Opened = 1;
    EXPECT_EQ(Pixels(graph, 64, 64), picture);
}

// The Level filter's gamma curve lies in a graph of its own, which a lost device leaves empty when the
// program's own restore hook (as the engine's) reloads only the program's images: after the restore a
// Level of the same gamma draws through the curve again, not through an empty one.
void RestoreNothingOfTheLibrary() {}

TEST_F(D3D9FiltersGlTest, ALevelAfterADeviceLossDrawsThroughItsGammaCurveAgain) {
    const auto level = [](int s, int d) {
        return FilterGraphInto(s, d, GraphFilterLevel, 20, 230, 150, 10, 240);
    };
    EXPECT_EQ(CompareWithSoftware(level), 0);
    GraphSys.RestoreHook = &RestoreNothingOfTheLibrary;
    Win32::D3D::Testing::LoseDevices9(false);
    CheckDeviceLostAndRestore();
    GraphSys.RestoreHook = nullptr;
    ASSERT_EQ(GraphicsApiKind, 1) << "the device was not made again";
    EXPECT_EQ(CompareWithSoftware(level), 0);
}

TEST_F(D3D9FiltersGlTest, YuvPlanesMatchTheSoftwareConversion) {
    const int uv = MakeGraph(32, 32);
    Upload(uv, 32, 32, FilterTestPicture(32, 32));
    EXPECT_EQ(
        CompareWithSoftware([uv](int s, int d) { return FilterGraphInto(s, d, GraphFilterY2uv1ToRgb, uv); }),
        0);
    // The right-half form: the picture is the left half, its alpha converted from the right half.
    EXPECT_EQ(CompareWithSoftware([uv](int s, int d) {
                  return FilterGraphRectInto(s, d, 0, 0, 32, 64, 0, 0, GraphFilterY2uv1ToRgb_RRA, uv);
              }),
              0);
}

// A source of several texture pieces is first drawn together into a work graph at its graph
// coordinates; the filter then reads the whole picture.
TEST_F(D3D9FiltersGlTest, APiecedSourceIsAssembledFirst) {
    const std::vector<std::uint32_t> picture = FilterTestPicture(64, 48);
    int pieces = 0;
    const auto makePieced = [&] {
        GRAPHSETUPOPTIONS settings;
        CaptureGraphSetupOptions(&settings);
        settings.AlphaChannel = 1;
        settings.MaxTextureSize = 32;
        const int graph = CreateBlankGraph(&settings, 64, 48, 0, 0, 0, 0, 0);
        MemFree(settings.DivHandles);
        GRAPHTEX* image = LookupGraph(graph, 0)->Image;
        pieces = image->PieceCount;
        for (int i = 0; i < image->PieceCount; ++i) {
            const GRAPHTEXPIECE& piece = image->Pieces[i];
            UploadSurface(static_cast<GRAPH_TEXTURE_D3D9*>(piece.PlatformSlot)->FaceSurfaces[0],
                          piece.UsedWidth, piece.UsedHeight,
                          &picture[static_cast<std::size_t>(piece.Y) * 64 + piece.X], 64);
        }
        return graph;
    };
    // The inverted picture worked out by hand: the colour inverted, the alpha kept.
    const int source = makePieced(), dest = MakeGraph(64, 48);
    ASSERT_EQ(FilterGraphInto(source, dest, GraphFilterInvert), 0);
    std::vector<std::uint32_t> inverted;
    for (std::uint32_t v : picture) inverted.push_back((v & 0xFF000000u) | (~v & 0x00FFFFFFu));
    EXPECT_EQ(Pixels(dest, 64, 48), inverted);
    EXPECT_GT(pieces, 1);
    EXPECT_GE(D3D9FilterWorkGraphs[0][0][6][6][0], 0) << "the assembled copy, 64 x 64";
}

// The resampling filters have no software twin: at scale one Bicubic copies, Lanczos3 copies within a
// step (its weights at whole texels are zero only to float precision), and a flat picture stays flat
// when enlarged.
TEST_F(D3D9FiltersGlTest, ResamplingAtScaleOneCopiesAndKeepsAFlatPictureFlat) {
    const std::vector<std::uint32_t> picture = FilterTestPicture(32, 32);
    const std::vector<std::uint32_t> flat(32 * 32, 0xC0804020u);
    const int source = MakeGraph(32, 32), flatSource = MakeGraph(32, 32), dest = MakeGraph(64, 64);
    Upload(source, 32, 32, picture);
    Upload(flatSource, 32, 32, flat);
    ASSERT_EQ(FilterGraphInto(source, dest, GraphFilterBicubic, 32, 32), 0);
    EXPECT_EQ(Worst(Pixels(dest, 32, 32), picture), 0);
    ASSERT_EQ(FilterGraphInto(source, dest, GraphFilterLanczos3, 32, 32), 0);
    EXPECT_LE(Worst(Pixels(dest, 32, 32), picture), 1);
    for (int kind : {GraphFilterBicubic, GraphFilterLanczos3}) {
        ASSERT_EQ(FilterGraphInto(flatSource, dest, kind, 64, 64), 0);
        EXPECT_LE(Worst(Pixels(dest, 64, 64), std::vector<std::uint32_t>(64 * 64, 0xC0804020u)), 1) << kind;
    }
}

} // namespace
