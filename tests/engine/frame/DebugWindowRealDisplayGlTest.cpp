// Second windows beside a window that shows the GL executor (CTest runs this suite under Xvfb with
// openbox and SDL's x11 driver): the test-play debug window (what F3 opens) and a message box draw
// themselves in software into windows of their own, and the presents of the GL window before, among
// and after them show their pictures, with no GL error and nothing of GL or Mesa on stderr. Under the
// dummy driver the suite skips itself.
#include "engine/frame/ErrorReporter.h"
#include "platform/win32/Win32Objects.h"
#include "platform/win32/Win32Testing.h"
#include "tests/Library/Main/Windows/RealDisplayTestSupport.h"
#include "tests/platform/d3d/gl/GlTestSupport.h"

#include "Windows/VaWindow.h"

#include "tests/platform/win32/Win32TestWindows.h"

#include <SDL.h>

#include <string>
#include <vector>

namespace {

using namespace GlTest;

constexpr int Width = 64, Height = 48;

class RealDisplayGlSecondWindows : public GlDeviceTest {
protected:
    void SetUp() override {
        if (!RealDisplayTest::OnRealDisplay())
            GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and a DISPLAY (run under Xvfb)";
        // A manager that starts while the test runs takes the windows over (reparented, their
        // pictures gone): the test starts once it runs.
        if (!RealDisplayTest::WindowManagerRuns()) GTEST_SKIP() << "needs a window manager on the display";
        // The window is made after the executor is chosen, so that it is made for its context.
        Win32::D3D::Testing::SelectExecutor(Win32::D3D::ExecutorKind::Gl);
        Win32Test::RegisterTestWindowClass(u"ZolkGlMainWindow");
        window_ = CreateWindowExW(0, u"ZolkGlMainWindow", u"main", WS_POPUP | WS_VISIBLE, 40, 40, Width,
                                  Height, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        savedMain_ = VaVor::WindowState.MainWindow;
        VaVor::WindowState.MainWindow = window_;
        GlDeviceTest::SetUp();
    }
    void TearDown() override {
        if (!RealDisplayTest::OnRealDisplay()) return;
        if (target_ != nullptr) target_->Release();
        if (back_ != nullptr) back_->Release();
        if (chain_ != nullptr) chain_->Release();
        GlDeviceTest::TearDown();
        VaVor::WindowState.MainWindow = savedMain_;
        DestroyWindow(window_);
        UnregisterClassW(u"ZolkGlMainWindow", nullptr);
    }

    // The window's swap chain and its back buffer, made once.
    void MakeSwapChain() {
        IDXGIFactory1* factory = nullptr;
        ASSERT_EQ(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory)), S_OK);
        DXGI_SWAP_CHAIN_DESC desc{};
        desc.BufferDesc.Width = Width;
        desc.BufferDesc.Height = Height;
        desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.SampleDesc = {1, 0};
        desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
        desc.BufferCount = 1;
        desc.OutputWindow = window_;
        desc.Windowed = TRUE;
        const HRESULT made = factory->CreateSwapChain(device_, &desc, &chain_);
        factory->Release();
        ASSERT_EQ(made, S_OK);
        ASSERT_EQ(chain_->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(&back_)), S_OK);
        ASSERT_EQ(device_->CreateRenderTargetView(back_, nullptr, &target_), S_OK);
    }

    // Clears the back buffer to one colour (0xRRGGBB), presents it, and checks that the X window holds
    // it on every pixel.
    void PresentAndSee(std::uint32_t colour, const char* when) {
        SCOPED_TRACE(when);
        const float rgba[4] = {((colour >> 16) & 0xFF) / 255.0f, ((colour >> 8) & 0xFF) / 255.0f,
                               (colour & 0xFF) / 255.0f, 1.0f};
        context_->ClearRenderTargetView(target_, rgba);
        ASSERT_EQ(chain_->Present(0, 0), S_OK);
        const std::vector<std::uint32_t> shown =
            RealDisplayTest::ReadX11WindowPixels(Win32::detail::SdlWindowOf(window_), Width, Height);
        ASSERT_EQ(shown.size(), static_cast<std::size_t>(Width * Height));
        int wrong = 0;
        for (const std::uint32_t pixel : shown) wrong += pixel != colour ? 1 : 0;
        EXPECT_EQ(wrong, 0);
    }

    // Dispatches the windows' messages for about half a second, so that the window manager's answers
    // (the new window mapped, exposed and painted) arrive.
    static void PumpMessages() {
        MSG message;
        for (int elapsed = 0; elapsed < 500; elapsed += 10) {
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            SDL_Delay(10);
        }
    }

    HWND window_ = nullptr;
    HWND savedMain_ = nullptr;
    IDXGISwapChain* chain_ = nullptr;
    ID3D11Texture2D* back_ = nullptr;
    ID3D11RenderTargetView* target_ = nullptr;
};

// Enter for the box once it has painted itself.
void PressEnter(HWND box) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.windowID = SDL_GetWindowID(Win32::detail::SdlWindowOf(box));
    event.key.state = SDL_PRESSED;
    event.key.keysym.scancode = SDL_SCANCODE_RETURN;
    event.key.keysym.sym = SDLK_RETURN;
    SDL_PushEvent(&event);
    event.type = SDL_KEYUP;
    event.key.state = SDL_RELEASED;
    SDL_PushEvent(&event);
}

TEST_F(RealDisplayGlSecondWindows, TheDebugWindowAndAMessageBoxLeaveTheGlWindowItsPresents) {
#ifndef ZOLK_HAVE_X11
    GTEST_SKIP() << "built without Xlib";
#else
    ASSERT_NO_FATAL_FAILURE(MakeSwapChain());
    ::testing::internal::CaptureStderr();
    PresentAndSee(0xFF0000, "before any second window");

    ASSERT_EQ(OpenDebugTextWindow(nullptr), 0);
    ASSERT_NE(DebugTextWindow(), nullptr);
    RefreshDebugTextWindow();
    PumpMessages();
    PresentAndSee(0x00FF00, "beside the debug window");

    Win32::Testing::SetModalDialogHook(&PressEnter);
    const int answer = MessageBoxW(window_, u"続けますか？", u"確認", MB_OK);
    Win32::Testing::SetModalDialogHook(nullptr);
    EXPECT_EQ(answer, IDOK);
    PumpMessages();
    PresentAndSee(0x0000FF, "after the message box");

    CloseDebugTextWindow();
    PumpMessages();
    PresentAndSee(0xFFFF00, "after the debug window closed");

    const std::string written = ::testing::internal::GetCapturedStderr();
    for (const char* word : {"GL", "Mesa", "MESA"})
        EXPECT_EQ(written.find(word), std::string::npos) << word << " on stderr:\n" << written;
#endif
}

} // namespace
