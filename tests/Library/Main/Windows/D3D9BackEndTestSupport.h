// Test support for the Direct3D 9 back end on the recording device: the Direct3D 11 fixture's
// windowed 640 x 480 screen at 32 bits, a window for the device, GraphicsApiKind 1, and the back
// end's start-up state and state cache emptied before and after each test.
#pragma once

#include "D3D11BackEndTestSupport.h"

#include "Windows/VaGraphicsD3D9.h"
#include "platform/win32/Win32Window.h"

#include <cstdlib>
#include <cstring>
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
        for (const std::string& method : Win32::D3D::Testing::TraceMethods())
            if (method.find("ShaderConstant") == std::string::npos) methods.push_back(method);
        return methods;
    }
    static void StartTrace() {
        Win32::D3D::Testing::SetTracing(true);
        Win32::D3D::Testing::ClearTrace();
    }
    static bool Traced(const std::string& part) {
        for (const std::string& line : Win32::D3D::Testing::Trace())
            if (Contains(line, part)) return true;
        return false;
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

} // namespace D3D9Test
