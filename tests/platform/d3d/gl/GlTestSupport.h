// Test support for the GL executor: the GL executor chosen in-process on the
// process's one context (made by the first test, shared by the rest), a
// Direct3D 11 device made through the front, a GL message of type error
// failing the running test, and the small pieces a draw needs, set up as the
// back end sets them up: descriptors of the 2D families, the vertex layouts of
// vertex types 0 and 1, the 2D projection, the pixel-shader constants, and
// read-backs through staging copies.
#pragma once

#include "../D3DTestSupport.h"

#include "platform/d3d/D3D11.h"
#include "platform/d3d/D3D11Objects.h"
#include "platform/d3d/Dxgi.h"
#include "platform/d3d/ShaderDescriptor.h"
#include "platform/d3d/gl/GlContext.h"
#include "platform/d3d/gl/GlPrograms.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace GlTest {

using namespace Win32;
using namespace Win32::D3D;

inline void FailOnGlError(const std::string& message) {
    ADD_FAILURE() << "GL error: " << message;
}

// The executor's program messages while one of these lives, taken instead of stderr: a test that asks
// on purpose for a program that no template makes reads the message here.
class ProgramMessages {
public:
    ProgramMessages() {
        Taken().clear();
        Win32::D3D::Gl::Testing::SetProgramReportHook(&Take);
    }
    ~ProgramMessages() { Win32::D3D::Gl::Testing::SetProgramReportHook(nullptr); }
    ProgramMessages(const ProgramMessages&) = delete;
    ProgramMessages& operator=(const ProgramMessages&) = delete;
    const std::vector<std::string>& Messages() const { return Taken(); }

private:
    static std::vector<std::string>& Taken() {
        static std::vector<std::string> taken;
        return taken;
    }
    static void Take(const std::string& text) { Taken().push_back(text); }
};

// A 2D vertex of types 0 and 1: position, rhw, colour 0xAARRGGBB, texture coordinates.
struct Vertex {
    float X, Y, Z, Rhw;
    std::uint32_t Colour;
    float U, V;
};

class GlDeviceTest : public D3DTest::RecordingDeviceTest {
protected:
    void SetUp() override {
        Win32::D3D::Testing::Reset();
        Win32::D3D::Testing::SelectExecutor(ExecutorKind::Gl);
        // Without the GL stack (tools/install-deps.sh installs it) the GL tests have nothing to run on.
        if (ActiveExecutor() == nullptr)
            GTEST_SKIP() << "no OpenGL 3.3 context with clip control: " << Gl::ContextFailure();
        Gl::SetMessageHook(&FailOnGlError);
        Gl::Testing::EndContextAtExit();
        ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                                    D3D11_CREATE_DEVICE_SINGLETHREADED, nullptr, 0, D3D11_SDK_VERSION,
                                    &device_, nullptr, &context_),
                  S_OK);
    }
    void TearDown() override {
        for (IUnknown* object : made_) object->Release();
        made_.clear();
        if (context_ != nullptr) {
            context_->ClearState();
            context_->Release();
        }
        if (device_ != nullptr) device_->Release();
        Gl::SetMessageHook(nullptr);
        RecordingDeviceTest::TearDown();
    }

    // Objects made by the helpers are released at the end of the test.
    template <class T> T* Keep(T* object) {
        if (object != nullptr) made_.push_back(object);
        return object;
    }

    ID3D11Texture2D* Texture(UINT width, UINT height, DXGI_FORMAT format, UINT bind,
                             const void* data = nullptr, UINT pitch = 0,
                             D3D11_USAGE usage = D3D11_USAGE_DEFAULT, UINT cpu = 0, UINT mips = 1,
                             UINT samples = 1) {
        D3D11_TEXTURE2D_DESC desc{width, height, mips, 1, format, {samples, 0}, usage, bind, cpu, 0};
        const D3D11_SUBRESOURCE_DATA initial{data, pitch, 0};
        ID3D11Texture2D* texture = nullptr;
        EXPECT_EQ(device_->CreateTexture2D(&desc, data ? &initial : nullptr, &texture), S_OK);
        return Keep(texture);
    }
    ID3D11RenderTargetView* TargetView(ID3D11Texture2D* texture) {
        ID3D11RenderTargetView* view = nullptr;
        EXPECT_EQ(device_->CreateRenderTargetView(texture, nullptr, &view), S_OK);
        return Keep(view);
    }
    ID3D11ShaderResourceView* ResourceView(ID3D11Texture2D* texture) {
        ID3D11ShaderResourceView* view = nullptr;
        EXPECT_EQ(device_->CreateShaderResourceView(texture, nullptr, &view), S_OK);
        return Keep(view);
    }

    // The rows of one subresource, read through a staging copy (width x height x bytes per unit; for
    // block formats rows of blocks).
    std::vector<std::uint8_t> ReadBack(ID3D11Texture2D* texture, UINT rowBytes, UINT rows, UINT mip = 0) {
        return D3DTest::ReadTexture(device_, context_, texture, rowBytes, rows, mip);
    }

    // ---- Drawing as the back end draws ----

    // A descriptor of the interface (Direct3D 11) with no input signature.
    static ShaderDescriptor Described(ShaderStage stage, ShaderFamily family, std::uint32_t variant) {
        ShaderDescriptor descriptor;
        descriptor.Stage = stage;
        descriptor.Family = family;
        descriptor.Variant = variant;
        return descriptor;
    }
    static std::vector<std::uint8_t> Descriptor(ShaderStage stage, ShaderFamily family, std::uint32_t variant,
                                                std::uint16_t signature = 0) {
        ShaderDescriptor d;
        d.Stage = stage;
        d.Family = family;
        d.Variant = variant;
        d.InputSignature = signature;
        std::vector<std::uint8_t> bytes(ShaderDescriptorSize);
        WriteShaderDescriptor(d, bytes.data());
        return bytes;
    }
    ID3D11VertexShader* VertexShader(ShaderFamily family, std::uint32_t variant) {
        const auto code = Descriptor(ShaderStage::Vertex, family, variant);
        ID3D11VertexShader* shader = nullptr;
        EXPECT_EQ(device_->CreateVertexShader(code.data(), code.size(), nullptr, &shader), S_OK);
        return Keep(shader);
    }
    ID3D11PixelShader* PixelShader(ShaderFamily family, std::uint32_t variant) {
        const auto code = Descriptor(ShaderStage::Pixel, family, variant);
        ID3D11PixelShader* shader = nullptr;
        EXPECT_EQ(device_->CreatePixelShader(code.data(), code.size(), nullptr, &shader), S_OK);
        return Keep(shader);
    }
    // The input layout of vertex type 0 (untextured) or 1 (textured), colours in B8G8R8A8 order.
    ID3D11InputLayout* Layout(UINT type) {
        const D3D11_INPUT_ELEMENT_DESC elements[] = {
            {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
            {"COLOR", 0, DXGI_FORMAT_B8G8R8A8_UNORM, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
            {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 20, D3D11_INPUT_PER_VERTEX_DATA, 0},
        };
        const auto code = Descriptor(ShaderStage::Vertex, ShaderFamily::StandardVS, type);
        ID3D11InputLayout* layout = nullptr;
        EXPECT_EQ(device_->CreateInputLayout(elements, type == 0 ? 2 : 3, code.data(), code.size(), &layout),
                  S_OK);
        return Keep(layout);
    }
    ID3D11Buffer* ConstantBuffer(const std::vector<float>& registers) {
        D3D11_BUFFER_DESC desc{static_cast<UINT>(registers.size() * 4),
                               D3D11_USAGE_DEFAULT,
                               D3D11_BIND_CONSTANT_BUFFER,
                               0,
                               0,
                               0};
        const D3D11_SUBRESOURCE_DATA initial{registers.data(), 0, 0};
        ID3D11Buffer* buffer = nullptr;
        EXPECT_EQ(device_->CreateBuffer(&desc, &initial, &buffer), S_OK);
        return Keep(buffer);
    }
    // The vertex constants of 2D drawing on a width x height target: the projection that takes
    // pixels to clip space (the inverse of the draw area's viewport matrix), as columns.
    ID3D11Buffer* Projection2D(float width, float height) {
        std::vector<float> registers(64, 0.0f);
        const float columns[4][4] = {
            {2.0f / width, 0, 0, -1}, {0, -2.0f / height, 0, 1}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        std::memcpy(&registers[16], columns, sizeof columns);
        return ConstantBuffer(registers);
    }
    // The pixel constants: factor colour, alpha test off (reference -1, comparison 5), no offset.
    ID3D11Buffer* PixelConstants(int reference = -1, int comparison = 5) {
        std::vector<float> registers(20, 0.0f);
        registers[5] = static_cast<float>(reference) / 255.0f;
        std::memcpy(&registers[8], &comparison, 4);
        return ConstantBuffer(registers);
    }

    ID3D11BlendState* Blend(bool on, D3D11_BLEND source, D3D11_BLEND dest, D3D11_BLEND_OP op,
                            D3D11_BLEND sourceAlpha, D3D11_BLEND destAlpha, D3D11_BLEND_OP opAlpha) {
        D3D11_BLEND_DESC desc{};
        for (auto& target : desc.RenderTarget)
            target = {on ? TRUE : FALSE, source,    dest,    op,
                      sourceAlpha,       destAlpha, opAlpha, D3D11_COLOR_WRITE_ENABLE_ALL};
        ID3D11BlendState* state = nullptr;
        EXPECT_EQ(device_->CreateBlendState(&desc, &state), S_OK);
        return Keep(state);
    }

    // Binds a width x height target with the 2D pipeline's fixed pieces: no culling, no depth, point
    // sampling, the 2D projection and the pixel constants.
    void Begin2D(ID3D11RenderTargetView* target, UINT width, UINT height) {
        D3D11_RASTERIZER_DESC raster{
            D3D11_FILL_SOLID, D3D11_CULL_NONE, FALSE, 0, 0, 0, TRUE, FALSE, TRUE, FALSE};
        ID3D11RasterizerState* rasterizer = nullptr;
        ASSERT_EQ(device_->CreateRasterizerState(&raster, &rasterizer), S_OK);
        D3D11_DEPTH_STENCIL_DESC depth{
            FALSE,
            D3D11_DEPTH_WRITE_MASK_ZERO,
            D3D11_COMPARISON_LESS_EQUAL,
            FALSE,
            0xFF,
            0xFF,
            {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS},
            {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS}};
        ID3D11DepthStencilState* depthState = nullptr;
        ASSERT_EQ(device_->CreateDepthStencilState(&depth, &depthState), S_OK);
        D3D11_SAMPLER_DESC point{D3D11_FILTER_MIN_MAG_MIP_POINT,
                                 D3D11_TEXTURE_ADDRESS_CLAMP,
                                 D3D11_TEXTURE_ADDRESS_CLAMP,
                                 D3D11_TEXTURE_ADDRESS_CLAMP,
                                 0,
                                 16,
                                 D3D11_COMPARISON_ALWAYS,
                                 {0, 0, 0, 0},
                                 -3.4e38f,
                                 3.4e38f};
        ID3D11SamplerState* sampler = nullptr;
        ASSERT_EQ(device_->CreateSamplerState(&point, &sampler), S_OK);
        Keep(rasterizer);
        Keep(depthState);
        Keep(sampler);
        context_->RSSetState(rasterizer);
        context_->OMSetDepthStencilState(depthState, 0);
        context_->PSSetSamplers(0, 1, &sampler);
        context_->OMSetRenderTargets(1, &target, nullptr);
        const D3D11_VIEWPORT viewport{0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
        context_->RSSetViewports(1, &viewport);
        ID3D11Buffer* vertexConstants = Projection2D(static_cast<float>(width), static_cast<float>(height));
        ID3D11Buffer* pixelConstants = PixelConstants();
        context_->VSSetConstantBuffers(1, 1, &vertexConstants);
        context_->PSSetConstantBuffers(1, 1, &pixelConstants);
    }

    // Binds vertices of one stride as vertex buffer 0, in a buffer kept to the end of the test.
    void BindVertices(const void* vertices, UINT bytes, UINT stride) {
        D3D11_BUFFER_DESC desc{bytes, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
        const D3D11_SUBRESOURCE_DATA initial{vertices, 0, 0};
        ID3D11Buffer* buffer = nullptr;
        ASSERT_EQ(device_->CreateBuffer(&desc, &initial, &buffer), S_OK);
        Keep(buffer);
        const UINT offset = 0;
        context_->IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
    }

    // Draws vertices of type 0 (untextured) or 1 with the topology through a dynamic buffer.
    void DrawVertices(UINT type, D3D11_PRIMITIVE_TOPOLOGY topology, const std::vector<Vertex>& vertices) {
        const UINT stride = type == 0 ? 20 : 28;
        std::vector<std::uint8_t> bytes(vertices.size() * stride);
        for (std::size_t i = 0; i < vertices.size(); ++i)
            std::memcpy(&bytes[i * stride], &vertices[i], stride);
        D3D11_BUFFER_DESC desc{static_cast<UINT>(bytes.size()),
                               D3D11_USAGE_DYNAMIC,
                               D3D11_BIND_VERTEX_BUFFER,
                               D3D11_CPU_ACCESS_WRITE,
                               0,
                               0};
        ID3D11Buffer* buffer = nullptr;
        ASSERT_EQ(device_->CreateBuffer(&desc, nullptr, &buffer), S_OK);
        D3D11_MAPPED_SUBRESOURCE mapped{};
        ASSERT_EQ(context_->Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), S_OK);
        std::memcpy(mapped.pData, bytes.data(), bytes.size());
        context_->Unmap(buffer, 0);
        const UINT offset = 0;
        context_->IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
        context_->IASetInputLayout(Layout(type));
        context_->IASetPrimitiveTopology(topology);
        context_->Draw(static_cast<UINT>(vertices.size()), 0);
        buffer->Release();
    }

    // A quad of two triangles from (x1, y1) to (x2, y2), texture coordinates 0..1.
    static std::vector<Vertex> Quad(float x1, float y1, float x2, float y2, std::uint32_t colour) {
        return {{x1, y1, 0, 1, colour, 0, 0}, {x2, y1, 0, 1, colour, 1, 0}, {x1, y2, 0, 1, colour, 0, 1},
                {x2, y1, 0, 1, colour, 1, 0}, {x2, y2, 0, 1, colour, 1, 1}, {x1, y2, 0, 1, colour, 0, 1}};
    }

    // Presents the test picture through a swap chain of the window (64 x 48, DXGI's default size for
    // the window's client): blue, with an orange rectangle over columns 8..23 and rows 4..11.
    void PresentTestPicture(HWND window) {
        IDXGIFactory1* factory = nullptr;
        ASSERT_EQ(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory)), S_OK);
        Keep(factory);
        DXGI_SWAP_CHAIN_DESC desc{};
        desc.BufferDesc.Width = 64;
        desc.BufferDesc.Height = 48;
        desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.SampleDesc = {1, 0};
        desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
        desc.BufferCount = 1;
        desc.OutputWindow = window;
        desc.Windowed = TRUE;
        IDXGISwapChain* swapChain = nullptr;
        ASSERT_EQ(factory->CreateSwapChain(device_, &desc, &swapChain), S_OK);
        Keep(swapChain);
        ID3D11Texture2D* back = nullptr;
        ASSERT_EQ(swapChain->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(&back)), S_OK);
        Keep(back);
        ID3D11RenderTargetView* target = TargetView(back);
        const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
        context_->ClearRenderTargetView(target, blue);
        Begin2D(target, 64, 48);
        context_->VSSetShader(VertexShader(ShaderFamily::StandardVS, 0), nullptr, 0);
        context_->PSSetShader(PixelShader(ShaderFamily::NoTexturePS, 0), nullptr, 0);
        DrawVertices(0, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, Quad(8, 4, 24, 12, 0xFFFF8000));
        context_->OMSetRenderTargets(0, nullptr, nullptr);
        ASSERT_EQ(swapChain->Present(0, 0), S_OK);
    }
    // The test picture's pixel as 0xRRGGBB.
    static std::uint32_t TestPicturePixel(int x, int y) {
        return x >= 8 && x < 24 && y >= 4 && y < 12 ? 0xFF8000u : 0x0000FFu;
    }

    ID3D11Device* device_ = nullptr;
    ID3D11DeviceContext* context_ = nullptr;

private:
    std::vector<IUnknown*> made_;
};

} // namespace GlTest
