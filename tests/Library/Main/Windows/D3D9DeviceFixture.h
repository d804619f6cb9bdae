// Test support for the Direct3D 9 back end on the recording device: the object and a windowed device
// held as the back end holds them, a clock of our own behind the millisecond tick (its 1 ms sleeps
// advance it), the log in a fresh folder, and the transfer pools, shader-constant registers and
// graphics state put back afterwards, with no device object left behind.
#pragma once

#include "../../../platform/d3d/D3DTestSupport.h"
#include "../LogTestSupport.h"

#include "VaASyncLoad.h"
#include "VaGraphics.h"
#include "Windows/VaGraphicsApiWrappers.h"
#include "Windows/VaGraphicsD3D9.h"
#include "Windows/VaThreadWin.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaWindow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace D3D9Test {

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

class D3D9DeviceFixture : public D3DTest::RecordingDeviceTest {
protected:
    void SetUp() override {
        using namespace VaVor;
        RecordingDeviceTest::SetUp();
        WinApiPreamble();
        savedGraphSys_ = GraphSys;
        savedEnd_ = WindowState.EndRequested;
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
        for (Win32::D3DFORMAT& format : D3D9TexFormatTable) format = Win32::D3DFMT_UNKNOWN;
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
        WindowState.EndRequested = savedEnd_;
        AsyncMainThreadId = savedMainThread_;
        GraphSys = savedGraphSys_;
        RecordingDeviceTest::TearDown();
    }

    // A windowed 8 x 8 device of the plain or the 9Ex object, held in the wrappers' references.
    void CreateDevice(bool ex) {
        using namespace VaVor;
        Win32::D3DPRESENT_PARAMETERS parameters{};
        parameters.BackBufferWidth = 8;
        parameters.BackBufferHeight = 8;
        parameters.Windowed = Win32::TRUE;
        parameters.SwapEffect = Win32::D3DSWAPEFFECT_COPY;
        parameters.hDeviceWindow = reinterpret_cast<Win32::HWND>(std::uintptr_t{0x1000});
        const Win32::DWORD behaviour = Win32::D3DCREATE_MIXED_VERTEXPROCESSING;
        if (ex) {
            ASSERT_EQ(Win32::Direct3DCreate9Ex(Win32::D3D_SDK_VERSION, &GraphicsApiRefs.D3D9ObjectEx),
                      Win32::S_OK);
            GraphicsApiRefs.D3D9Object = GraphicsApiRefs.D3D9ObjectEx;
            ASSERT_EQ(GraphicsApiRefs.D3D9ObjectEx->CreateDeviceEx(
                          0, Win32::D3DDEVTYPE_HAL, parameters.hDeviceWindow, behaviour, &parameters, nullptr,
                          &GraphicsApiRefs.D3D9DeviceEx),
                      Win32::S_OK);
            GraphicsApiRefs.D3D9Device = GraphicsApiRefs.D3D9DeviceEx;
        } else {
            ASSERT_NE(GraphicsApiRefs.D3D9Object = Win32::Direct3DCreate9(Win32::D3D_SDK_VERSION), nullptr);
            ASSERT_EQ(GraphicsApiRefs.D3D9Object->CreateDevice(0, Win32::D3DDEVTYPE_HAL,
                                                               parameters.hDeviceWindow, behaviour,
                                                               &parameters, &GraphicsApiRefs.D3D9Device),
                      Win32::S_OK);
        }
    }
    void ReleaseDevice() {
        using namespace VaVor;
        if (GraphicsApiRefs.D3D9Device != nullptr) GraphicsApiRefs.D3D9Device->Release();
        if (GraphicsApiRefs.D3D9Object != nullptr) GraphicsApiRefs.D3D9Object->Release();
        GraphicsApiRefs.D3D9Device = nullptr;
        GraphicsApiRefs.D3D9DeviceEx = nullptr;
        GraphicsApiRefs.D3D9Object = nullptr;
        GraphicsApiRefs.D3D9ObjectEx = nullptr;
    }

    // The trace of what follows, as method names.
    static void StartTrace() {
        Win32::D3D::Testing::SetTracing(true);
        Win32::D3D::Testing::ClearTrace();
    }
    static std::vector<std::string> Methods() { return Win32::D3D::Testing::TraceMethods(); }
    std::string Log() const { return log_.ReadLog(); }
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

    VaVorTest::ScopedLogDirectory log_;

private:
    VaVor::GRAPHSYS savedGraphSys_;
    int savedEnd_ = 0;
    int savedMainThread_ = 0;
    Win32::FARPROC savedTimer_ = nullptr;
    Win32::FARPROC savedSleep_ = nullptr;
};

} // namespace D3D9Test
