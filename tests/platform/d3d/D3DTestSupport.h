// Test support for anything that runs on the graphics stand-ins: the recording
// executor chosen in-process and the front reset before each test; after it,
// every object the test made must be gone.
#pragma once

#include "platform/d3d/D3D11.h"
#include "platform/d3d/D3D9.h"
#include "platform/d3d/D3DTesting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace D3DTest {

class RecordingDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        Win32::D3D::Testing::Reset();
        Win32::D3D::Testing::SelectExecutor(Win32::D3D::ExecutorKind::Record);
    }
    void TearDown() override {
        EXPECT_EQ(Win32::D3D::Testing::LiveTotal(), 0) << Describe(Win32::D3D::Testing::LiveObjects());
        Win32::D3D::Testing::Reset();
        Win32::D3D::Testing::UseEnvironment();
    }
    static std::string Describe(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }
};

inline const Win32::HWND FakeWindow = reinterpret_cast<Win32::HWND>(std::uintptr_t{0x1000});

// For an injected sleep: threads the library left running (loaders, sound) sleep for real, so that
// they neither move the test's clock nor count as its sleeps. True when the caller was such a thread.
inline const std::thread::id TestThread = std::this_thread::get_id();
inline bool SleptOffTheTestThread(Win32::DWORD milliseconds) {
    if (std::this_thread::get_id() == TestThread) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return true;
}

// The rows of one subresource of a texture, read through a staging copy (rows of rowBytes; for block
// formats rows of blocks).
inline std::vector<std::uint8_t> ReadTexture(Win32::ID3D11Device* device, Win32::ID3D11DeviceContext* context,
                                             Win32::ID3D11Texture2D* texture, Win32::UINT rowBytes,
                                             Win32::UINT rows, Win32::UINT mip = 0) {
    using namespace Win32;
    D3D11_TEXTURE2D_DESC desc;
    texture->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.SampleDesc = {1, 0};
    ID3D11Texture2D* staging = nullptr;
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &staging), S_OK);
    std::vector<std::uint8_t> bytes;
    if (staging == nullptr) return bytes;
    context->CopyResource(staging, texture);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_EQ(context->Map(staging, mip, D3D11_MAP_READ, 0, &mapped), S_OK);
    for (UINT y = 0; y < rows && mapped.pData != nullptr; ++y) {
        const auto* row = static_cast<const std::uint8_t*>(mapped.pData) + y * mapped.RowPitch;
        bytes.insert(bytes.end(), row, row + rowBytes);
    }
    context->Unmap(staging, mip);
    staging->Release();
    return bytes;
}

// A windowed 64 x 32 back buffer at 32 bits on the window.
inline Win32::D3DPRESENT_PARAMETERS Windowed64x32(Win32::HWND window = FakeWindow) {
    Win32::D3DPRESENT_PARAMETERS parameters{};
    parameters.BackBufferWidth = 64;
    parameters.BackBufferHeight = 32;
    parameters.BackBufferFormat = Win32::D3DFMT_X8R8G8B8;
    parameters.BackBufferCount = 1;
    parameters.SwapEffect = Win32::D3DSWAPEFFECT_COPY;
    parameters.hDeviceWindow = window;
    parameters.Windowed = Win32::TRUE;
    return parameters;
}

} // namespace D3DTest
