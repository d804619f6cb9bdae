// Test support for the Direct3D 11 pipeline on the recording device (or, for a
// fixture that asks for it, on the GL executor): the back end started as the
// player starts it (start-up, the base state, a first draw) with the dispatch
// layer on Direct3D 11, the call trace on from then on, and helpers that make
// textures and views, name objects as the trace does and append quads.
#pragma once

#include "D3D11BackEndTestSupport.h"

#include "VaGraphics.h"
#include "Windows/VaGraphicsD3D11Shaders.h"
#include "Windows/VaGraphicsD3D11State.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaWindow.h"
#include "graphics/platform/GraphicsPlatform.h"
#include "platform/d3d/D3DFront.h"
#include "platform/d3d/gl/GlContext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace VaVor {
int RegisterGraphKind();
}

namespace D3D11Test {

// The graphics core drawing on a device into the 640 x 480 screen.
inline void HardwareScreenTarget() {
    using namespace VaVor;
    if (!ResKindManagers[RESHANDLE_KIND_GRAPH].Registered) RegisterGraphKind();
    WindowState.RunWhileInactive = 1;
    GraphSys.Initialized = 1;
    GraphSys.HardwareReady = 1;
    GraphSys.Targets[0] = DRAWTARGETSLOT{DrawTargetBackScreen, 0, 0};
    for (int slot = 1; slot < 8; ++slot) GraphSys.Targets[slot] = DRAWTARGETSLOT{-1, 0, 0};
    GraphSys.TargetWidth = 640;
    GraphSys.TargetHeight = 480;
    GraphSys.DrawArea = VaVor::RECT{0, 0, 640, 480};
}

// The graphics core's draw settings as ResetDrawSettings leaves them.
inline void ResetCoreDrawSettings() {
    using namespace VaVor;
    GraphSys.Draw = DRAWSTATE{};
    DRAWSTATE& d = GraphSys.Draw;
    for (int i = 0; i < 16; ++i) d.AddressU[i] = d.AddressV[i] = d.AddressW[i] = 3;
    d.DepthCompare2D = d.DepthCompare3D = 4;
    d.FillMode = 3;
    d.MaxAnisotropy = 1;
    d.AlphaTestMode = -1;
    d.BlendGraph = -1;
}

class PipelineTest : public BackEndTest {
protected:
    void SetUp() override {
        using namespace VaVor;
        BackEndTest::SetUp();
        savedTransforms_ = GraphTransforms;
        if (executor_ == Win32::D3D::ExecutorKind::Gl) {
            Win32::D3D::Testing::SelectExecutor(executor_);
            // Without the GL stack (tools/install-deps.sh installs it) there is nothing to run on.
            if (Win32::D3D::ActiveExecutor() == nullptr)
                GTEST_SKIP() << "no OpenGL 3.3 context with clip control: "
                             << Win32::D3D::Gl::ContextFailure();
            Win32::D3D::Gl::SetMessageHook(&FailOnGlError);
            Win32::D3D::Gl::Testing::EndContextAtExit();
        }
        ResetCoreDrawSettings();
        GraphTransforms = GRAPHTRANSFORMS{};
        BeforeStartUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(Graphics_D3D11_PlatformStage0(), 0);
        GraphicsApiKind = 2;
        ASSERT_EQ(Graphics_D3D11_StateCache_SetupBase(), 0);
        // The first draw puts what the base state forced onto the device; the tests start after it.
        AppendQuad();
        ASSERT_EQ(Graphics_D3D11_FlushVertexBatch(-1, 0), 0);
        Win32::D3D::Testing::SetTracing(true);
        Win32::D3D::Testing::ClearTrace();
    }

    void TearDown() override {
        using namespace VaVor;
        Win32::D3D::Testing::SetTracing(false);
        for (Win32::IUnknown* object : made_) object->Release();
        made_.clear();
        Graphics_D3D11_TerminatePlatform();
        if (executor_ == Win32::D3D::ExecutorKind::Gl) Win32::D3D::Gl::SetMessageHook(nullptr);
        GraphTransforms = savedTransforms_;
        BackEndTest::TearDown();
    }

    // Runs after the common set-up and before the back end starts (a fixture may choose another
    // executor here, or skip).
    virtual void BeforeStartUp() {}
    static void FailOnGlError(const std::string& message) { ADD_FAILURE() << "GL error: " << message; }

    // The 2D projection of a width x height target: pixels to clip space, x' = 2x / w - 1,
    // y' = 1 - 2y / h.
    static void SetPixelProjection(int width, int height) {
        VaVor::MAT4F projection{};
        projection.m[0][0] = 2.0f / width;
        projection.m[3][0] = -1.0f;
        projection.m[1][1] = -2.0f / height;
        projection.m[3][1] = 1.0f;
        projection.m[2][2] = projection.m[3][3] = 1.0f;
        VaVor::Graphics_D3D11_StateCache_SetProjectionMatrix(&projection);
    }

    // An object as the trace names it.
    static std::string Id(Win32::IUnknown* object) {
        const Win32::D3D::FrontObject* front = Win32::D3D::FrontOf(object);
        return front != nullptr ? "#" + std::to_string(front->Serial()) : "null";
    }

    static std::vector<std::string> Trace() { return Win32::D3D::Testing::Trace(); }
    static void ClearTrace() { Win32::D3D::Testing::ClearTrace(); }

    static bool TraceHas(const std::string& line) {
        for (const std::string& each : Trace())
            if (each == line) return true;
        return false;
    }

    // A texture the test owns until its end (made without tracing), with its first level's texels
    // when given (rows of pitch bytes).
    Win32::ID3D11Texture2D* MakeTexture(Win32::UINT width, Win32::UINT height, Win32::UINT bind,
                                        Win32::UINT mips = 1,
                                        Win32::DXGI_FORMAT format = Win32::DXGI_FORMAT_R8G8B8A8_UNORM,
                                        const void* texels = nullptr, Win32::UINT pitch = 0) {
        const Win32::D3D11_TEXTURE2D_DESC desc{
            width, height, mips, 1, format, {1, 0}, Win32::D3D11_USAGE_DEFAULT, bind, 0, 0};
        const Win32::D3D11_SUBRESOURCE_DATA initial{texels, pitch, 0};
        Win32::ID3D11Texture2D* texture = nullptr;
        Quietly([&] {
            VaVor::GraphicsApiRefs.D3D11Device->CreateTexture2D(&desc, texels ? &initial : nullptr, &texture);
        });
        EXPECT_NE(texture, nullptr);
        if (texture != nullptr) made_.push_back(texture);
        return texture;
    }

    Win32::ID3D11ShaderResourceView* MakeView(Win32::ID3D11Texture2D* texture) {
        Win32::ID3D11ShaderResourceView* view = nullptr;
        Quietly(
            [&] { VaVor::GraphicsApiRefs.D3D11Device->CreateShaderResourceView(texture, nullptr, &view); });
        EXPECT_NE(view, nullptr);
        if (view != nullptr) made_.push_back(view);
        return view;
    }

    Win32::ID3D11RenderTargetView*
    MakeTargetView(Win32::ID3D11Texture2D* texture, Win32::UINT level = 0,
                   Win32::DXGI_FORMAT format = Win32::DXGI_FORMAT_R8G8B8A8_UNORM) {
        Win32::D3D11_RENDER_TARGET_VIEW_DESC desc{};
        desc.Format = format;
        desc.ViewDimension = Win32::D3D11_RTV_DIMENSION_TEXTURE2D;
        desc.Texture2D.MipSlice = level;
        Win32::ID3D11RenderTargetView* view = nullptr;
        Quietly([&] { VaVor::GraphicsApiRefs.D3D11Device->CreateRenderTargetView(texture, &desc, &view); });
        EXPECT_NE(view, nullptr);
        if (view != nullptr) made_.push_back(view);
        return view;
    }

    Win32::ID3D11DepthStencilView* MakeDepthView(Win32::ID3D11Texture2D* texture) {
        Win32::D3D11_DEPTH_STENCIL_VIEW_DESC desc{};
        desc.Format = Win32::DXGI_FORMAT_D16_UNORM;
        desc.ViewDimension = Win32::D3D11_DSV_DIMENSION_TEXTURE2D;
        Win32::ID3D11DepthStencilView* view = nullptr;
        Quietly([&] { VaVor::GraphicsApiRefs.D3D11Device->CreateDepthStencilView(texture, &desc, &view); });
        EXPECT_NE(view, nullptr);
        if (view != nullptr) made_.push_back(view);
        return view;
    }

    // Appends one quad (six vertices of the batch's vertex type, all zero).
    static void AppendQuad() {
        using namespace VaVor;
        std::uint8_t* at = Graphics_D3D11_BatchAppend(6, Win32::D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        ASSERT_NE(at, nullptr);
        std::memset(at, 0, 6 * static_cast<std::size_t>(D3D11VertexStride[D3D11Cache.BatchVariant]));
    }

    // The contents of a buffer, read back through a staging copy (made and read without tracing).
    std::vector<std::uint8_t> ReadBuffer(Win32::ID3D11Buffer* buffer, Win32::UINT bytes) {
        using namespace Win32;
        std::vector<std::uint8_t> out;
        Quietly([&] {
            D3D11_BUFFER_DESC desc{};
            buffer->GetDesc(&desc);
            desc.Usage = D3D11_USAGE_STAGING;
            desc.BindFlags = 0;
            desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
            ID3D11Buffer* staging = nullptr;
            VaVor::GraphicsApiRefs.D3D11Device->CreateBuffer(&desc, nullptr, &staging);
            if (staging == nullptr) return;
            ID3D11DeviceContext* context = VaVor::GraphicsApiRefs.D3D11Context;
            context->CopyResource(staging, buffer);
            D3D11_MAPPED_SUBRESOURCE mapped{};
            if (context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped) == S_OK) {
                const auto* data = static_cast<const std::uint8_t*>(mapped.pData);
                out.assign(data, data + bytes);
                context->Unmap(staging, 0);
            }
            staging->Release();
        });
        return out;
    }

    // The rows of a texture's first level (read without tracing).
    std::vector<std::uint8_t> ReadTexture(Win32::ID3D11Texture2D* texture, Win32::UINT rowBytes,
                                          Win32::UINT rows) {
        std::vector<std::uint8_t> out;
        Quietly([&] {
            out = D3DTest::ReadTexture(VaVor::GraphicsApiRefs.D3D11Device,
                                       VaVor::GraphicsApiRefs.D3D11Context, texture, rowBytes, rows);
        });
        return out;
    }

    // The executor the back end runs on: the recording one, or GL for tests of pixels.
    Win32::D3D::ExecutorKind executor_ = Win32::D3D::ExecutorKind::Record;

    template <class Work> static void Quietly(Work work) {
        Win32::D3D::Testing::SetTracing(false);
        work();
        Win32::D3D::Testing::SetTracing(true);
    }

private:
    VaVor::GRAPHTRANSFORMS savedTransforms_;
    std::vector<Win32::IUnknown*> made_;
};

// The back end's state cache, which the pipeline tests read field by field.
inline VaVor::D3D11StateCache& C = VaVor::D3D11Cache;

} // namespace D3D11Test
