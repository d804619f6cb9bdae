// Test support for the Direct3D 9 back end on the recording device: the Direct3D 11 fixture's
// windowed 640 x 480 screen at 32 bits, a window for the device, GraphicsApiKind 1, the back end's
// start-up state and state cache emptied before and after each test, and the fonts of a library
// started for the process set aside meanwhile. BackEndTest starts the device as the graphics core
// does; D3D9DeviceFixture makes only the device, as the start-up makes it, for the texture, pool
// and shader code, with a clock of its own behind the millisecond tick.
#pragma once

#include "D3D11BackEndTestSupport.h"

#include "VaASyncLoad.h"
#include "VaHandle.h"
#include "Windows/VaGraphicsApiWrappers.h"
#include "Windows/VaGraphicsD3D9.h"
#include "Windows/VaThreadWin.h"
#include "platform/d3d/D3D9Objects.h"
#include "platform/d3d/D3DExecutor.h"
#include "platform/win32/Win32Window.h"

#include "tests/platform/win32/Win32TestWindows.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace D3D9Test {

using D3D11Test::Contains;

// The fonts of a library started for the process (by suites run before) are not a test's: a
// device-loss restore would rebuild their glyph caches as textures of the test's device, which
// outlive it. The font system looks unstarted until it is brought back with what the first call
// answered.
int SetLibraryFontsAside();
void BringLibraryFontsBack(int started);

class BackEndTest : public D3D11Test::BackEndTest {
protected:
    void SetUp() override {
        using namespace VaVor;
        D3D11Test::BackEndTest::SetUp();
        Forget();
        savedPlatform_ = GraphPlatform;
        GraphPlatform.Direct3D9ExRefused = 0;
        GraphicsApiKind = 1;
        savedFontsStarted_ = SetLibraryFontsAside();
        // The vertical-blank measurement of each start-up does not wait for real blanks.
        setenv("ZOLK_UNPACED", "1", 1);
        static const bool registered = [] {
            return Win32Test::RegisterTestWindowClass(u"ZolkD3D9BackEndTest");
        }();
        ASSERT_TRUE(registered);
        window_ = Win32::CreateWindowExW(0, u"ZolkD3D9BackEndTest", u"d3d9", 0, 100, 100, 640, 480, nullptr,
                                         nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        WindowState.MainWindow = window_;
    }
    void TearDown() override {
        using namespace VaVor;
        // A test that left the device up has failed; the objects still go, so that the next test
        // starts from nothing.
        EXPECT_EQ(GraphicsApiRefs.D3D9Device, nullptr);
        EXPECT_EQ(GraphicsApiRefs.D3D9Object, nullptr);
        if (GraphicsApiRefs.D3D9Device != nullptr || GraphicsApiRefs.D3D9Object != nullptr)
            Graphics_D3D9_TerminatePlatform();
        if (window_ != nullptr) Win32::DestroyWindow(window_);
        GraphPlatform = savedPlatform_;
        BringLibraryFontsBack(savedFontsStarted_);
        unsetenv("ZOLK_UNPACED");
        Forget();
        D3D11Test::BackEndTest::TearDown();
    }

    static void Forget() {
        using namespace VaVor;
        D3D9StartupState = D3D9STARTUPSTATE{};
        std::memset(static_cast<void*>(&D3D9StateCache), 0, sizeof D3D9StateCache);
        D3D9DeviceCaps = Win32::D3DCAPS9{};
        D3D9ScreenFormat = Win32::D3DFMT_UNKNOWN;
        std::memset(D3D9TexFormatTable, 0, sizeof D3D9TexFormatTable);
        std::memset(D3D9DepthFormatSet, 0, sizeof D3D9DepthFormatSet);
    }

    // The device as the graphics core brings it up: the first stage, then the base state.
    void StartDevice() {
        ASSERT_EQ(VaVor::Graphics_D3D9_PlatformStage0(), 0);
        ASSERT_EQ(VaVor::Graphics_D3D9_SetupBaseState(), 0);
    }

    // The traced calls since the last ClearTrace, without the shader-constant uploads (the
    // constant manager decides those).
    static std::vector<std::string> Calls() {
        std::vector<std::string> calls;
        for (const std::string& line : Win32::D3D::Testing::Trace())
            if (line.find("ShaderConstant") == std::string::npos) calls.push_back(line);
        return calls;
    }
    static std::vector<std::string> Methods() {
        std::vector<std::string> methods;
        for (const std::string& method : AllMethods())
            if (method.find("ShaderConstant") == std::string::npos) methods.push_back(method);
        return methods;
    }
    // The same with the shader-constant uploads.
    static std::vector<std::string> AllMethods() { return Win32::D3D::Testing::TraceMethods(); }
    static void StartTrace() {
        Win32::D3D::Testing::SetTracing(true);
        Win32::D3D::Testing::ClearTrace();
    }
    static bool Traced(const std::string& part) {
        for (const std::string& line : Win32::D3D::Testing::Trace())
            if (Contains(line, part)) return true;
        return false;
    }
    // The lines appear in the log in this order, each as a line of its own.
    bool Logged(std::initializer_list<const char*> lines) const {
        const std::string log = Log();
        std::size_t at = 0;
        for (const char* line : lines) {
            const std::string text = line;
            for (;; ++at) {
                at = log.find(text, at);
                if (at == std::string::npos) return false;
                const std::size_t end = at + text.size();
                if (end < log.size() && (log[end] == '\r' || log[end] == '\n')) break;
            }
            at += text.size();
        }
        return true;
    }

    Win32::HWND window_ = nullptr;
    VaVor::GRAPHPLATFORM savedPlatform_;
    int savedFontsStarted_ = 0;
};

// The same with the device up and its base state set for each test.
class StartedDeviceTest : public BackEndTest {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        StartDevice();
    }
    void TearDown() override {
        VaVor::Graphics_D3D9_TerminatePlatform();
        BackEndTest::TearDown();
    }
};

// The injected clock: the tick the back end reads, and what each sleep of the test's thread adds to it.
inline std::uint32_t ClockMs = 0;
inline int SleepCalls = 0;
inline Win32::DWORD FakeTimeGetTime() {
    return ClockMs;
}
inline void FakeSleep(Win32::DWORD milliseconds) {
    if (D3DTest::SleptOffTheTestThread(milliseconds)) return;
    ++SleepCalls;
    ClockMs += milliseconds;
}

// The device alone, made by the start-up's own steps (9Ex or plain), with the injected clock, this
// thread as the main thread, empty transfer pools, fresh shader-constant registers and a small
// format table; the pools and the device go again afterwards.
class D3D9DeviceFixture : public BackEndTest {
protected:
    void SetUp() override {
        using namespace VaVor;
        BackEndTest::SetUp();
        savedMainThread_ = AsyncMainThreadId;
        AsyncMainThreadId = GetThisThreadId();
        savedTimer_ = LoadedWinApi.timeGetTime;
        savedSleep_ = LoadedWinApi.Sleep;
        LoadedWinApi.timeGetTime = reinterpret_cast<Win32::FARPROC>(&FakeTimeGetTime);
        LoadedWinApi.Sleep = reinterpret_cast<Win32::FARPROC>(&FakeSleep);
        ClockMs = 100000;
        SleepCalls = 0;
        SysMemTexturePool = SYSMEMTEXTUREPOOL{};
        SysMemSurfacePool = SYSMEMSURFACEPOOL{};
        Graphics_D3D9_ShaderConst_Init(&D3D9ShaderConstSet);
        D3D9TexFormatTable[0] = Win32::D3DFMT_X8R8G8B8;
        D3D9TexFormatTable[1] = Win32::D3DFMT_A8R8G8B8;
        D3D9DepthFormatSet[0] = Win32::D3DFMT_D16;
        D3D9DepthFormatSet[1] = Win32::D3DFMT_D24X8;
        D3D9DepthFormatSet[2] = Win32::D3DFMT_D32;
        CreateDevice(false);
    }
    void TearDown() override {
        using namespace VaVor;
        Graphics_D3D9_ReleaseSysMemTexturePool(0);
        Graphics_D3D9_ReleaseSysMemSurfacePool(0);
        ReleaseDevice();
        LoadedWinApi.timeGetTime = savedTimer_;
        LoadedWinApi.Sleep = savedSleep_;
        AsyncMainThreadId = savedMainThread_;
        BackEndTest::TearDown();
    }

    // The windowed device of the 9Ex or the plain Direct3D 9 object. The window serves the creation
    // only: the waits under test pump messages, and a window's own waits would add to the clock.
    void CreateDevice(bool ex) {
        using namespace VaVor;
        D3D9StartupState.No9Ex = ex ? 0 : 1;
        WindowState.MainWindow = window_;
        ASSERT_EQ(D3D9Dll_Load(), 0);
        ASSERT_EQ(D3D9Obj_Create(), 0);
        ASSERT_EQ(D3D9Obj_CreateDeviceWithMode(), 0);
        ASSERT_EQ(GraphicsApiRefs.D3D9DeviceEx != nullptr, ex);
        WindowState.MainWindow = nullptr;
    }
    void ReleaseDevice() {
        using namespace VaVor;
        D3D9Dev_Release();
        D3D9Obj_Release();
        D3D9Dll_Unload();
    }

private:
    int savedMainThread_ = 0;
    Win32::FARPROC savedTimer_ = nullptr;
    Win32::FARPROC savedSleep_ = nullptr;
};

// An executor that keeps the vertex bytes of every user-pointer draw and hands all work on to the
// one the device was made with.
class CapturingExecutor final : public Win32::D3D::Executor {
public:
    using Executor = Win32::D3D::Executor;
    using UINT = Win32::UINT;
    explicit CapturingExecutor(Executor* inner) : inner_(inner) {}
    Executor* Inner() const { return inner_; }
    const char* Name() const override { return "capture"; }
    bool CreateStorage(Win32::D3D::ResourceStorage& r, const InitialData* d, UINT n) override {
        return inner_ != nullptr && inner_->CreateStorage(r, d, n);
    }
    void DestroyStorage(Win32::D3D::ResourceStorage& r) override {
        if (inner_ != nullptr) inner_->DestroyStorage(r);
    }
    bool BeginAccess(Win32::D3D::ResourceStorage& r, UINT s, Win32::D3D::AccessMode m,
                     Win32::D3D::MappedRegion* out) override {
        return inner_ != nullptr && inner_->BeginAccess(r, s, m, out);
    }
    void EndAccess(Win32::D3D::ResourceStorage& r, UINT s, Win32::D3D::AccessMode m) override {
        if (inner_ != nullptr) inner_->EndAccess(r, s, m);
    }
    void Write(Win32::D3D::ResourceStorage& d, UINT s, const Win32::D3D::Region& g, const void* p, UINT rp,
               UINT dp) override {
        if (inner_ != nullptr) inner_->Write(d, s, g, p, rp, dp);
    }
    void Copy(Win32::D3D::ResourceStorage& d, UINT ds, UINT x, UINT y, UINT z, Win32::D3D::ResourceStorage& s,
              UINT ss, const Win32::D3D::Region& g) override {
        if (inner_ != nullptr) inner_->Copy(d, ds, x, y, z, s, ss, g);
    }
    void Resolve(Win32::D3D::ResourceStorage& d, UINT ds, Win32::D3D::ResourceStorage& s, UINT ss) override {
        if (inner_ != nullptr) inner_->Resolve(d, ds, s, ss);
    }
    void Stretch(Win32::D3D::ResourceStorage& d, UINT ds, const Win32::D3D::Region& dg,
                 Win32::D3D::ResourceStorage& s, UINT ss, const Win32::D3D::Region& sg, UINT f) override {
        if (inner_ != nullptr) inner_->Stretch(d, ds, dg, s, ss, sg, f);
    }
    void Fill(Win32::D3D::ResourceStorage& d, UINT s, const Win32::D3D::Region& g,
              const Win32::D3D::FormatInfo& f, const float rgba[4]) override {
        if (inner_ != nullptr) inner_->Fill(d, s, g, f, rgba);
    }
    void FillDepthStencil(Win32::D3D::ResourceStorage& d, UINT s, const Win32::D3D::Region& g,
                          const Win32::D3D::FormatInfo& f, bool depth, float dv, bool stencil,
                          UINT sv) override {
        if (inner_ != nullptr) inner_->FillDepthStencil(d, s, g, f, depth, dv, stencil, sv);
    }
    void Draw(const Win32::D3D::DrawCall& call) override {
        if (call.State9 != nullptr) {
            DeviceDraw draw{call, *call.State9, {}, {}};
            draw.Call.State9 = nullptr;
            if (call.UserVertices != nullptr && call.Indexed) {
                const auto* bytes = static_cast<const std::uint8_t*>(call.UserVertices);
                draw.Vertices.assign(bytes, bytes + std::size_t{call.UserStride} * call.VertexCount);
                if (call.UserIndexFormat == Win32::D3DFMT_INDEX16) {
                    const auto* indices = static_cast<const std::uint16_t*>(call.UserIndices);
                    draw.Indices.assign(indices, indices + std::size_t{call.PrimitiveCount} * 3);
                }
            }
            DeviceDraws.push_back(std::move(draw));
        }
        if (call.UserVertices != nullptr && !call.Indexed) {
            const auto* bytes = static_cast<const std::uint8_t*>(call.UserVertices);
            Draws.push_back(
                {call.UserStride, call.Count,
                 std::vector<std::uint8_t>(bytes, bytes + std::size_t{call.UserStride} * call.Count)});
        }
        if (inner_ != nullptr) inner_->Draw(call);
    }
    void Present(const Win32::D3D::PresentCall& call) override {
        if (inner_ != nullptr) inner_->Present(call);
    }
    void ObjectCreated(Win32::D3D::FrontObject& o) override {
        if (inner_ != nullptr) inner_->ObjectCreated(o);
    }
    void ObjectDestroyed(Win32::D3D::FrontObject& o) override {
        if (inner_ != nullptr) inner_->ObjectDestroyed(o);
    }

    // One user-pointer draw: its vertex stride and count, and the vertices as bytes.
    struct UserDraw {
        UINT Stride, Count;
        std::vector<std::uint8_t> Bytes;
    };
    // The user-pointer draws in order.
    std::vector<UserDraw> Draws;
    // Every Direct3D 9 draw with the device state it ran with; for an indexed user-pointer draw also
    // its vertices (VertexCount of them) and its 16-bit indices.
    struct DeviceDraw {
        Win32::D3D::DrawCall Call;
        Win32::D3D::Device9State State;
        std::vector<std::uint8_t> Vertices;
        std::vector<std::uint16_t> Indices;
    };
    std::vector<DeviceDraw> DeviceDraws;

private:
    Executor* inner_;
};

// A capturing executor put in front of the running device's own for as long as it lives.
class DeviceDrawCapture {
public:
    DeviceDrawCapture()
        : device_(static_cast<Win32::D3D::Device9*>(VaVor::GraphicsApiRefs.D3D9Device)),
          capture_(std::make_unique<CapturingExecutor>(device_->Exec)) {
        device_->Exec = capture_.get();
    }
    ~DeviceDrawCapture() {
        if (VaVor::GraphicsApiRefs.D3D9Device == device_) device_->Exec = capture_->Inner();
    }
    DeviceDrawCapture(const DeviceDrawCapture&) = delete;
    DeviceDrawCapture& operator=(const DeviceDrawCapture&) = delete;
    // The user-pointer draws since the capture began (or was last cleared).
    std::vector<CapturingExecutor::UserDraw>& Draws() { return capture_->Draws; }
    std::vector<CapturingExecutor::DeviceDraw>& DeviceDraws() { return capture_->DeviceDraws; }

private:
    Win32::D3D::Device9* device_;
    std::unique_ptr<CapturingExecutor> capture_;
};

// The resource kinds of shader handles (and their neighbours), registered while it lives.
struct ShaderHandleKinds {
    ShaderHandleKinds() { VaVor::RegisterShaderHandleKinds(); }
    ~ShaderHandleKinds() {
        using namespace VaVor;
        for (int kind : {RESHANDLE_KIND_SHADOWMAP, RESHANDLE_KIND_VERTEXBUFFER, RESHANDLE_KIND_INDEXBUFFER,
                         RESHANDLE_KIND_SHADER, RESHANDLE_KIND_SHADERCONSTANTBUFFER})
            UnregisterResKind(kind);
    }
};
inline int MakeShaderHandle() {
    return VaVor::AddResHandle(VaVor::RESHANDLE_KIND_SHADER, 0, -1);
}
inline void DeleteShaderHandle(int handle) {
    VaVor::Graphics_D3D9_ReleaseShader(VaVor::LookupShader(handle, 1));
    VaVor::DeleteResHandle(handle);
}

// The screen the back end draws (the sub back buffer, else the back buffer), as 0xRRGGBB per pixel
// of its top-left width x height, through a system-memory copy.
inline std::vector<std::uint32_t> ScreenPixels(int width, int height) {
    using namespace VaVor;
    using namespace Win32;
    Graphics_D3D9_FlushVertexBatch(0);
    Graphics_D3D9_EndSceneIfOpen();
    IDirect3DSurface9* const screen = D3D9StartupState.SubBackBufferSurface != nullptr
                                          ? D3D9StartupState.SubBackBufferSurface
                                          : D3D9StartupState.BackBuffer;
    std::vector<std::uint32_t> pixels;
    if (screen == nullptr) return pixels;
    D3DSURFACE_DESC desc{};
    EXPECT_EQ(screen->GetDesc(&desc), S_OK);
    IDirect3DDevice9* const device = GraphicsApiRefs.D3D9Device;
    IDirect3DSurface9* copy = nullptr;
    EXPECT_EQ(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                  &copy, nullptr),
              S_OK);
    if (copy == nullptr) return pixels;
    EXPECT_EQ(device->GetRenderTargetData(screen, copy), S_OK);
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
    if (locked.pBits != nullptr) pixels.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height && locked.pBits != nullptr; ++y) {
        std::uint32_t* out = pixels.data() + static_cast<std::size_t>(y) * width;
        std::memcpy(out, static_cast<const std::uint8_t*>(locked.pBits) + y * locked.Pitch,
                    static_cast<std::size_t>(width) * 4);
        for (int x = 0; x < width; ++x) out[x] &= 0xFFFFFFu;
    }
    copy->UnlockRect();
    copy->Release();
    return pixels;
}

} // namespace D3D9Test
