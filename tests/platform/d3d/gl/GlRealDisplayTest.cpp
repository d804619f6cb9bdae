// The GL executor on a real X display (CTest runs this suite under Xvfb with
// SDL's x11 driver): the window is made for OpenGL, and after a present the X
// window holds the back buffer pixel for pixel. Under the dummy driver it skips.
#include "GlTestSupport.h"

#include "platform/d3d/Dxgi.h"
#include "platform/win32/Win32Objects.h"
#include "tests/Library/Main/Windows/RealDisplayTestSupport.h"
#include "tests/platform/win32/Win32TestWindows.h"

#include <SDL.h>

namespace GlTest {
namespace {

class RealDisplayGl : public GlDeviceTest {
protected:
    void SetUp() override {
        if (!RealDisplayTest::OnRealDisplay())
            GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and a DISPLAY (run under Xvfb)";
        // The window is made after the executor is chosen, so that it is made for its context.
        Testing::SelectExecutor(ExecutorKind::Gl);
        Win32Test::RegisterTestWindowClass(u"ZolkGlWindow");
        window_ = CreateWindowExW(0, u"ZolkGlWindow", u"", WS_POPUP | WS_VISIBLE, 0, 0, 64, 48, nullptr,
                                  nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        GlDeviceTest::SetUp();
    }
    void TearDown() override {
        if (!RealDisplayTest::OnRealDisplay()) return;
        GlDeviceTest::TearDown();
        DestroyWindow(window_);
        UnregisterClassW(u"ZolkGlWindow", nullptr);
    }
    HWND window_ = nullptr;
};

TEST_F(RealDisplayGl, APresentShowsTheBackBufferInTheWindow) {
#ifndef ZOLK_HAVE_X11
    GTEST_SKIP() << "built without Xlib";
#else
    SDL_Window* sdl = Win32::detail::SdlWindowOf(window_);
    ASSERT_NE(sdl, nullptr);
    EXPECT_NE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_OPENGL, 0u);
    ASSERT_NO_FATAL_FAILURE(PresentTestPicture(window_));

    const std::vector<std::uint32_t> shown = RealDisplayTest::ReadX11WindowPixels(sdl, 64, 48);
    ASSERT_EQ(shown.size(), 64u * 48u);
    int wrong = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            if (shown[y * 64 + x] != TestPicturePixel(x, y)) ++wrong;
    EXPECT_EQ(wrong, 0);
#endif
}

} // namespace
} // namespace GlTest
