// The present on a real X display (CTest runs this suite under Xvfb with SDL's
// x11 driver): the software screen reaches the window through SDL's renderer
// and reads back from it pixel for pixel. Xvfb offers GL only through a
// rasteriser in software, so the window gets SDL's software renderer and no GL
// driver is loaded. Under the dummy driver it skips.
#include "VaGraphicsTestSupport.h"
#include "platform/display/DisplayPresent.h"

#include <SDL.h>
#include <link.h>

#include <string>

namespace VaGraphicsTest {
namespace {

// A GL driver (Mesa's DRI drivers or its GLX vendor library) mapped into the process.
bool GlDriverLoaded() {
    bool found = false;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (name.find("_dri.so") != std::string::npos || name.find("libGLX_mesa") != std::string::npos)
                *static_cast<bool*>(data) = true;
            return 0;
        },
        &found);
    return found;
}

TEST(RealDisplayPresent, ScreenReachesTheWindow) {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver == nullptr || std::strcmp(driver, "x11") != 0 || std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and a DISPLAY (run under Xvfb)";
    WindowState.RatesSet = 1;
    WindowState.ExtendRateX = WindowState.ExtendRateY = 1.0;
    ASSERT_TRUE(StartLibraryOnce());
    SelectDrawTarget(DrawTargetBackScreen);
    SetBackgroundColour(20, 30, 40);
    WipeDrawTarget(nullptr);
    for (int i = 0; i < 8; ++i)
        PaintBox(i * 80, i * 40, i * 80 + 120, i * 40 + 90, PackScreenColor(30 * i, 255 - 30 * i, 128), 1);
    PaintCircle(320, 240, 100, PackScreenColor(255, 255, 255), 0, 5);
    ASSERT_EQ(PresentFrame(), 0);
    Display::FRAME shown, last;
    ASSERT_TRUE(Display::ReadLastPresentedFrame(&last));
    ASSERT_TRUE(Display::ReadWindowPixels(QueryMainWindow(), &shown));
    ASSERT_EQ(shown.Width, 640);
    ASSERT_EQ(shown.Height, 480);
    int differing = 0;
    for (std::size_t i = 0; i < shown.Pixels.size(); ++i)
        if ((shown.Pixels[i] & 0xFFFFFF) != (last.Pixels[i] & 0xFFFFFF)) ++differing;
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(shown.Pixels[0] & 0xFFFFFF, 0x00FF80u); // the first box
    const char* renderer = Display::WindowRendererName(QueryMainWindow());
    EXPECT_STREQ(renderer != nullptr ? renderer : "", "software");
    EXPECT_FALSE(GlDriverLoaded());
    LibEnd();
}

} // namespace
} // namespace VaGraphicsTest
