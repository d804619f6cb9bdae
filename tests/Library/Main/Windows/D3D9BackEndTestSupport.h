// Test support for the Direct3D 9 back end on the recording device: the Direct3D 11 fixture's
// windowed 640 x 480 screen at 32 bits, a window for the device, GraphicsApiKind 1, and the back
// end's start-up state and state cache emptied before and after each test. BackEndTest starts the
// device as the graphics core does; D3D9DeviceFixture makes only the device, as the start-up makes
// it, for the texture, pool and shader code, with a clock of its own behind the millisecond tick.
#pragma once

#include "D3D11BackEndTestSupport.h"

#include "VaASyncLoad.h"
#include "Windows/VaGraphicsApiWrappers.h"
#include "Windows/VaGraphicsD3D9.h"
#include "Windows/VaThreadWin.h"
#include "platform/win32/Win32Window.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace D3D9Test {

using D3D11Test::Contains;

class BackEndTest : public D3D11Test::BackEndTest {
protected:
    void SetUp() override {
        using namespace VaVor;
        D3D11Test::BackEndTest::SetUp();
        Forget();
        savedPlatform_ = GraphPlatform;
        GraphPlatform.Direct3D9ExRefused = 0;
        GraphicsApiKind = 1;
        // The vertical-blank measurement of each start-up does not wait for real blanks.
        setenv("ZOLK_UNPACED", "1", 1);
        static const bool registered = [] {
            Win32::WNDCLASSEXW windowClass{};
            windowClass.cbSize = sizeof windowClass;
            windowClass.lpfnWndProc = Win32::DefWindowProcW;
            windowClass.lpszClassName = u"ZolkD3D9BackEndTest";
            return Win32::RegisterClassExW(&windowClass) != 0;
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

// The injected clock: the tick the back end reads, and what each sleep adds to it.
inline std::uint32_t ClockMs = 0;
inline int SleepCalls = 0;
inline Win32::DWORD FakeTimeGetTime() {
    return ClockMs;
}
inline void FakeSleep(Win32::DWORD milliseconds) {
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

} // namespace D3D9Test
