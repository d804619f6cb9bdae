// The graphics-interface call wrappers on the recording device: the object
// counters, the main-thread forms, the multisample fit and the wrappers with
// results of their own.
#include "../../../platform/d3d/D3DTestSupport.h"
#include "../AsyncLoadTestSupport.h"
#include "../LogTestSupport.h"

#include "VaASyncLoad.h"
#include "Windows/VaGraphicsApiWrappers.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaThreadWin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>

using namespace VaVor;
using namespace Win32::D3D;
namespace D3DTesting = Win32::D3D::Testing;
using Win32::DWORD;
using Win32::TRUE;
using Win32::UINT;

namespace {

// Runs the call wrappers against a recording device and checks three things: the answer returned,
// the object counters and the calls that reach the device. The wrappers take their device, context
// and Direct3D 9 object from the global GraphicsApiRefs, so a test chooses its situation by what
// it puts there: nothing, the Direct3D 11 pair through HoldDevice, or Direct3D 9 objects made by
// hand. Faults and the quality table steer how the device answers. Counters start at zero for each
// test, and TearDown releases and clears the references before the base class is torn down.
class VaGraphicsApiWrappers : public D3DTest::RecordingDeviceTest {
protected:
    void SetUp() override {
        RecordingDeviceTest::SetUp();
        // The counters are global, so the earlier values are kept and put back in TearDown.
        // Starting from zero lets the tests expect absolute values, even negative ones.
        savedCounters_ = D3D11ObjectCounters;
        D3D11ObjectCounters = D3D11OBJECTCOUNTERS{};
    }
    void TearDown() override {
        // The context goes before the device that made it, and the whole structure is then cleared
        // so that no later test finds a stale pointer. A Direct3D 9 device is not released here: a
        // test that makes one must release it itself.
        if (GraphicsApiRefs.D3D11Context != nullptr) GraphicsApiRefs.D3D11Context->Release();
        if (GraphicsApiRefs.D3D11Device != nullptr) GraphicsApiRefs.D3D11Device->Release();
        if (GraphicsApiRefs.D3D9Object != nullptr) GraphicsApiRefs.D3D9Object->Release();
        GraphicsApiRefs = GRAPHICS_API_REFS{};
        D3D11ObjectCounters = savedCounters_;
        RecordingDeviceTest::TearDown();
    }
    // A device held as the back end holds it.
    void HoldDevice() {
        // The device and context are written straight into the global references. That is where
        // the wrappers look for them, and it leaves their release to TearDown.
        ASSERT_EQ(Win32::D3D11CreateDevice(nullptr, Win32::D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                           Win32::D3D11_SDK_VERSION, &GraphicsApiRefs.D3D11Device, nullptr,
                                           &GraphicsApiRefs.D3D11Context),
                  Win32::S_OK);
    }
    // The sample-quality table of the profile: levels by format and count.
    void SetQuality(std::initializer_list<std::tuple<UINT, UINT, UINT>> rows) {
        // The full profile supplies the other capabilities; only the quality table is emptied, so
        // a format and count without a row offers no levels. An empty list therefore means no
        // multisampling at all. The key is a plain number, which lets DXGI and Direct3D 9 formats
        // share the table.
        DeviceProfile profile = DeviceProfile::Full();
        profile.SampleQuality.clear();
        for (const auto& [format, count, levels] : rows) profile.SampleQuality[{format, count}] = levels;
        D3DTesting::SetProfile(profile);
    }

    D3D11OBJECTCOUNTERS savedCounters_;
};

TEST_F(VaGraphicsApiWrappers, CreatingWrappersCountOnlySOkAndReleasingOnesAlwaysCountDown) {
    HoldDevice();
    Win32::D3D11_BLEND_DESC desc{};
    desc.RenderTarget[0].RenderTargetWriteMask = Win32::D3D11_COLOR_WRITE_ENABLE_ALL;
    Win32::ID3D11BlendState* state = nullptr;
    ASSERT_EQ(D3D11Dev_CreateBlendState(&desc, &state), Win32::S_OK);
    EXPECT_EQ(D3D11ObjectCounters.BlendState, 1);
    // The object is made, but a success code other than S_OK is not counted.
    D3DTesting::FailMethod("CreateBlendState", Win32::S_FALSE);
    Win32::ID3D11BlendState* other = nullptr;
    ASSERT_EQ(D3D11Dev_CreateBlendState(&desc, &other), Win32::S_FALSE);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(D3D11ObjectCounters.BlendState, 1);
    // A release counts down even when the object lives on through another reference.
    state->AddRef();
    // The result is the number of references left: two before this call, so 1, then 0 on the next
    // release.
    EXPECT_EQ(D3D11Res_ReleaseBlendState(state), 1u);
    EXPECT_EQ(D3D11ObjectCounters.BlendState, 0);
    EXPECT_EQ(D3D11Res_ReleaseBlendState(state), 0u);
    EXPECT_EQ(D3D11Res_ReleaseBlendState(other), 0u);
    // Three releases stand against one counted creation: 1 - 3 = -2. The counter follows calls,
    // not living objects, and is not held at zero.
    EXPECT_EQ(D3D11ObjectCounters.BlendState, -2);
    // A failed creation leaves the counter alone.
    D3DTesting::ClearFaults();
    // No result code is given here, and the failure then arrives as E_FAIL.
    D3DTesting::FailMethod("CreateBuffer");
    Win32::D3D11_BUFFER_DESC buffer{16, Win32::D3D11_USAGE_DEFAULT, Win32::D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    Win32::ID3D11Buffer* made = nullptr;
    EXPECT_EQ(D3D11Dev_CreateBuffer(&buffer, nullptr, &made), Win32::E_FAIL);
    EXPECT_EQ(D3D11ObjectCounters.Buffer, 0);
}

TEST_F(VaGraphicsApiWrappers, WrappersOfAbsentReferencesAnswerWithoutCalling) {
    // HoldDevice is not called, so these wrappers meet null references and have to answer by
    // themselves.
    Win32::UINT support = 0;
    EXPECT_EQ(D3D11Dev_IsCreated(), 0);
    EXPECT_EQ(D3D11Dev_CheckFormatSupport(Win32::DXGI_FORMAT_R8G8B8A8_UNORM, &support), Win32::E_FAIL);
    D3D11Ctx_Draw(3, 0);
    EXPECT_EQ(D3D11Res_ReleaseTexture2D(nullptr), 0u);
    EXPECT_EQ(D3D11ObjectCounters.Texture2D, 0);
    // The same 1 is the answer for a lost device, so a caller cannot tell the two cases apart by
    // it.
    EXPECT_EQ(D3D9Dev_TestCooperativeLevel(), 1);
    // The buffer makers of Direct3D 9 answer -1 without a device, with either flag.
    Win32::IDirect3DVertexBuffer9* buffer = nullptr;
    EXPECT_EQ(D3D9Dev_CreateVertexBuffer_MainThread(64, 0, 0, Win32::D3DPOOL_MANAGED, &buffer, 0), -1);
    EXPECT_EQ(D3D9Dev_CreateVertexBuffer_MainThread(64, 0, 0, Win32::D3DPOOL_MANAGED, &buffer, 1), -1);
    EXPECT_TRUE(D3DTesting::Trace().empty());
}

TEST_F(VaGraphicsApiWrappers, MainThreadFormsRunAtOnceOrThroughTheMainThreadOnly) {
    VaVorTest::ScopedLogDirectory log;
    VaVorTest::ScopedAsyncThreadCount threadCount;
    HoldDevice();
    // The test thread is registered as the main thread, which makes it the one that has to serve
    // the requests further down.
    ASSERT_EQ(InitAsyncLoad(GetThisThreadId()), 0);
    Win32::D3D11_BUFFER_DESC desc{16, Win32::D3D11_USAGE_DEFAULT, Win32::D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    // With the flag 0 the call is made here and counted.
    Win32::ID3D11Buffer* buffer = nullptr;
    ASSERT_EQ(D3D11Dev_CreateBuffer_MainThread(&desc, nullptr, &buffer, 0), Win32::S_OK);
    EXPECT_EQ(D3D11ObjectCounters.Buffer, 1);
    // This brings the counter back to 0, which is why the creation from the loading thread is
    // later expected to give 1 and not 2.
    EXPECT_EQ(D3D11Res_ReleaseBuffer_MainThread(buffer, 0), 0);
    // With the flag set on a thread that is no loading thread: -1, no call, and the log says why.
    D3DTesting::SetTracing(true);
    int refused = 0;
    // A plain std::thread is not one of the loading threads. It is joined before the answer is
    // read, so the reference capture needs no lock.
    std::thread([&] { refused = D3D11Dev_CreateBuffer_MainThread(&desc, nullptr, &buffer, 1); }).join();
    EXPECT_EQ(refused, -1);
    EXPECT_TRUE(D3DTesting::Trace().empty());
    EXPECT_NE(log.ReadLog().find("非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました"),
              std::string::npos);

    // From a loading thread the call runs on the main thread, which serves it.
    ASSERT_EQ(StartAsyncThreads(2), 0);
    // The request function captures nothing, so whatever it shares with this thread is static. The
    // initialisers run only once per process, hence the assignments below. The value 1 means "not
    // answered yet", as it is neither S_OK nor -1.
    static std::atomic<int> result{1};
    static Win32::ID3D11Buffer* made = nullptr;
    static Win32::D3D11_BUFFER_DESC asked{};
    asked = desc;
    result = 1;
    ASYNC_REQUEST* request = NewAsyncRequest(0);
    request->Function = [](ASYNC_REQUEST*) {
        result = D3D11Dev_CreateBuffer_MainThread(&asked, nullptr, &made, 1);
    };
    ASSERT_EQ(QueueAsyncRequest(request), 0);
    // The loading thread waits inside the wrapper until this thread serves its request, so
    // sleeping alone would never finish. The limit of 5000 rounds of at least a millisecond turns
    // a hang into a failed check.
    for (int i = 0; i < 5000 && result.load() == 1; ++i) {
        ServeMainThreadRequests();
        SleepMs(1);
    }
    EXPECT_EQ(result.load(), Win32::S_OK);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(D3D11ObjectCounters.Buffer, 1) << "counted on the main thread";
    EXPECT_EQ(D3DTesting::TraceMethods(), std::vector<std::string>{"CreateBuffer"});
    D3D11Res_ReleaseBuffer(made);
    // The result is stored before the request itself has ended, so the count can still be above
    // zero here. The requests are drained before loading is shut down.
    for (int i = 0; i < 5000 && GetAsyncRequestCount() > 0; ++i) {
        ServeMainThreadRequests();
        SleepMs(1);
    }
    EXPECT_EQ(EndAsyncLoad(), 0);
}

TEST_F(VaGraphicsApiWrappers, TheMultisampleFitLowersTheCountAndClampsTheQuality) {
    HoldDevice();
    using Win32::DXGI_FORMAT_D16_UNORM;
    using Win32::DXGI_FORMAT_R8G8B8A8_UNORM;
    constexpr auto Colour = DXGI_FORMAT_R8G8B8A8_UNORM;
    // Colour: 4 samples with 4 levels, 2 with 3. Depth: 2 samples with 2 levels only.
    SetQuality({{Colour, 4, 4}, {Colour, 2, 3}, {DXGI_FORMAT_D16_UNORM, 2, 2}});
    // Each row gives the input, the expected answer and the values left behind. From 8 samples
    // colour first fits at 4, depth then forces 2, and quality 5 becomes min(5, min(4, 2) - 1) =
    // 1. Failing at once answers -1 with the count still 8 but the quality already set to 0.
    const struct {
        const char* name;
        UINT count, quality;
        int failAtOnce;
        int result;
        UINT countAfter, qualityAfter;
    } cases[] = {
        {"one sample: no query", 1, 7, 0, 0, 1, 0},
        // Colour fits at 4 (levels 4); depth only at 2; the quality is clamped by min(4, 2) - 1.
        {"lowered by the depth loop", 4, 9, 0, 0, 2, 1},
        {"a lower quality is kept", 4, 0, 0, 0, 2, 0},
        {"lowered until colour fits", 8, 5, 0, 0, 2, 1},
        {"fail at once", 8, 5, 1, -1, 8, 0},
    };
    for (const auto& c : cases) {
        D3DTesting::ClearTrace();
        D3DTesting::SetTracing(true);
        UINT count = c.count, quality = c.quality;
        EXPECT_EQ(D3D11Dev_AdjustMultisampleSettings(Colour, &count, &quality, c.failAtOnce), c.result)
            << c.name;
        EXPECT_EQ(count, c.countAfter) << c.name;
        EXPECT_EQ(quality, c.qualityAfter) << c.name;
        if (c.count == 1) {
            EXPECT_TRUE(D3DTesting::Trace().empty()) << c.name;
        }
    }
    // A format with no multisampling at all comes down to one sample.
    SetQuality({});
    UINT count = 4, quality = 3;
    EXPECT_EQ(D3D11Dev_AdjustMultisampleSettings(Colour, &count, &quality, 0), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(quality, 0u);
}

TEST_F(VaGraphicsApiWrappers, TheDirect3D9FitGoesDownToNoMultisampling) {
    // The fit needs only the Direct3D 9 object, not a device. Storing it in the global references
    // hands its release to TearDown.
    ASSERT_NE(GraphicsApiRefs.D3D9Object = Win32::Direct3DCreate9(Win32::D3D_SDK_VERSION), nullptr);
    constexpr auto Colour = Win32::D3DFMT_X8R8G8B8;
    SetQuality({{Colour, 4, 2}, {Win32::D3DFMT_D16, 4, 3}, {Colour, 2, 1}});
    // At 4 samples colour has 2 levels and depth 3, so quality 9 becomes min(2, 3) - 1 = 1. Type 3
    // has no colour row and drops to 2, where depth has none, so the result is no multisampling
    // with quality 0.
    const struct {
        const char* name;
        Win32::D3DMULTISAMPLE_TYPE type;
        DWORD quality;
        int failAtOnce, result;
        Win32::D3DMULTISAMPLE_TYPE typeAfter;
        DWORD qualityAfter;
    } cases[] = {
        {"none on entry", Win32::D3DMULTISAMPLE_NONE, 5, 0, 0, Win32::D3DMULTISAMPLE_NONE, 0},
        {"four fits, quality clamped", static_cast<Win32::D3DMULTISAMPLE_TYPE>(4), 9, 0, 0,
         static_cast<Win32::D3DMULTISAMPLE_TYPE>(4), 1},
        {"three lowered to two, then depth to none", static_cast<Win32::D3DMULTISAMPLE_TYPE>(3), 1, 0, 0,
         Win32::D3DMULTISAMPLE_NONE, 0},
        {"fail at once", static_cast<Win32::D3DMULTISAMPLE_TYPE>(8), 1, 1, -1,
         static_cast<Win32::D3DMULTISAMPLE_TYPE>(8), 0},
    };
    for (const auto& c : cases) {
        Win32::D3DMULTISAMPLE_TYPE type = c.type;
        DWORD quality = c.quality;
        EXPECT_EQ(D3D9Obj_AdjustMultisampleSettings(Colour, &type, &quality, c.failAtOnce), c.result)
            << c.name;
        EXPECT_EQ(type, c.typeAfter) << c.name;
        EXPECT_EQ(quality, c.qualityAfter) << c.name;
    }
}

TEST_F(VaGraphicsApiWrappers, ALostDirect3D9DeviceReportsOne) {
    ASSERT_NE(GraphicsApiRefs.D3D9Object = Win32::Direct3DCreate9(Win32::D3D_SDK_VERSION), nullptr);
    Win32::D3DPRESENT_PARAMETERS parameters{};
    parameters.BackBufferWidth = 8;
    parameters.BackBufferHeight = 8;
    parameters.Windowed = TRUE;
    parameters.SwapEffect = Win32::D3DSWAPEFFECT_COPY;
    // An invented, non-null handle is enough for the recording device; no window is opened.
    parameters.hDeviceWindow = reinterpret_cast<Win32::HWND>(std::uintptr_t{0x1000});
    ASSERT_EQ(GraphicsApiRefs.D3D9Object->CreateDevice(0, Win32::D3DDEVTYPE_HAL, parameters.hDeviceWindow,
                                                       Win32::D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                                                       &parameters, &GraphicsApiRefs.D3D9Device),
              Win32::S_OK);
    EXPECT_EQ(D3D9Dev_TestCooperativeLevel(), 0);
    D3DTesting::FailMethod("TestCooperativeLevel", Win32::D3DERR_DEVICELOST);
    EXPECT_EQ(D3D9Dev_TestCooperativeLevel(), 1);
    Win32::IDirect3DVertexBuffer9* buffer = nullptr;
    // Only the cooperative-level call was made to fail, so a managed buffer can still be created.
    EXPECT_EQ(D3D9Dev_CreateVertexBuffer_MainThread(64, 0, 0, Win32::D3DPOOL_MANAGED, &buffer, 0), 0);
    ASSERT_NE(buffer, nullptr);
    Win32::IDirect3DVertexBuffer9* empty = nullptr;
    // A length of zero gives the same -1 as an absent device.
    EXPECT_EQ(D3D9Dev_CreateVertexBuffer_MainThread(0, 0, 0, Win32::D3DPOOL_MANAGED, &empty, 0), -1);
    ComObject_Release(buffer);
    // TearDown only clears this pointer, so the device is released here, after the buffer it made.
    GraphicsApiRefs.D3D9Device->Release();
}

} // namespace
