// What a window shows: the choice of the present path, pictures of every
// layout presented through the GDI stand-in into the kept last frame, and the
// frames written at chosen frames (ZOLK_SCREENSHOT_FRAMES).
#include "platform/display/DisplayPresent.h"
#include "platform/display/PresentPath.h"
#include "platform/input/InputScript.h"
#include "platform/win32/Win32Gdi.h"
#include "platform/win32/Win32Window.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/platform/input/InputScriptSupport.h"
#include "tests/platform/win32/Win32GdiTestUtil.h"
#include "tests/platform/win32/Win32TestWindows.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace Win32;
using namespace Win32Test;

namespace {

TEST(DisplayPresent, PathFollowsTheSystem) {
    using enum Display::PresentPath;
    // Headless, named renderer, software GL, GPU node, server hands GPU -> path.
    const struct {
        bool headless, named, softwareGl, gpu, server;
        Display::PresentPath want;
    } cases[] = {
        {true, false, false, true, true, Memory},       // SDL's dummy or offscreen driver
        {true, true, false, true, true, Memory},        // nothing to show a renderer on
        {false, false, false, true, true, Accelerated}, // a desktop with a GPU
        {false, false, false, false, false, Software},  // no GPU at all
        {false, false, false, true, false, Software},   // Xvfb or a remote X display
        {false, false, false, false, true, Software},   // a compositor, but no GPU node to use
        {false, false, true, true, true, Software},     // GL told to rasterise in software
        {false, true, true, false, false, Accelerated}, // the user named SDL's renderer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.headless << c.named << c.softwareGl << c.gpu << c.server);
        Display::PRESENTSYSTEM system;
        system.Headless = c.headless;
        system.RendererNamed = c.named;
        system.SoftwareGl = c.softwareGl;
        system.GpuDevice = c.gpu;
        system.ServerHandsGpu = c.server;
        EXPECT_EQ(Display::ChoosePresentPath(system), c.want);
    }
}

LRESULT PlainProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

// The colour a layout keeps of c: each channel's top bits, as many as the layout stores.
std::uint32_t Kept(const Layout& layout, Color c) {
    int widths[3] = {8, 8, 8};
    const Layout e = Effective(layout);
    if (layout.bits == 16 || layout.bits == 32)
        for (int k = 0; k < 3; ++k) {
            widths[k] = 0;
            for (std::uint32_t m = e.masks[k]; m != 0; m >>= 1) widths[k] += static_cast<int>(m & 1u);
        }
    const std::uint8_t channel[3] = {c.r, c.g, c.b};
    std::uint32_t pixel = 0;
    for (int k = 0; k < 3; ++k) {
        const int dropped = widths[k] >= 8 ? 0 : 8 - widths[k];
        pixel = pixel << 8 | static_cast<std::uint32_t>(channel[k] >> dropped << dropped);
    }
    return pixel;
}

TEST(DisplayPresent, EveryLayoutReachesTheFrameAsItReads) {
    ASSERT_TRUE(Win32Test::RegisterTestWindowClass(u"ZolkDisplayPresentTest", PlainProcedure));
    HWND window = CreateWindowExW(0, u"ZolkDisplayPresentTest", u"present", 0, 0, 0, 64, 64, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    HDC dc = GetDC(window);

    // 5 x 3 colours with low bits set, so that cut channels show how they widen again.
    constexpr int Width = 5, Height = 3;
    std::vector<Color> colors;
    for (int i = 0; i < Width * Height; ++i)
        colors.push_back(Color{static_cast<std::uint8_t>(37 * i + 11), static_cast<std::uint8_t>(91 * i + 7),
                               static_cast<std::uint8_t>(53 * i + 200)});
    const struct {
        const char* what;
        Layout layout;
    } cases[] = {
        {"32 bits", {32}},
        {"32 bits, bit fields", {32, BI_BITFIELDS, {0xFF0000, 0xFF00, 0xFF}}},
        {"32 bits, red low", {32, BI_BITFIELDS, {0xFF, 0xFF00, 0xFF0000}}},
        {"16 bits 5-6-5", {16, BI_BITFIELDS, {0xF800, 0x7E0, 0x1F}}},
        {"16 bits", {16}},
        {"24 bits", {24}},
        {"8 bits", {8}},
    };
    const auto frameOf = [] {
        Display::FRAME frame;
        EXPECT_TRUE(Display::ReadLastPresentedFrame(&frame));
        return frame;
    };
    for (const auto& c : cases)
        for (bool topDown : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (topDown ? " top-down" : " bottom-up"));
            const Dib dib =
                MakeDib(c.layout, Width, colors, topDown, c.layout.bits == 8 ? colors : std::vector<Color>{});
            const auto at = [&](int x, int y) { return Kept(c.layout, colors[y * Width + x]); };

            // One column more on each side than the picture has: those read black.
            ASSERT_EQ(SetDIBitsToDevice(dc, 0, 0, Width + 2, Height, -1, 0, 0, Height, dib.bits.data(),
                                        Info(dib.header), DIB_RGB_COLORS),
                      Height);
            Display::FRAME frame = frameOf();
            ASSERT_EQ(frame.Width, Width + 2);
            ASSERT_EQ(frame.Height, Height);
            for (int y = 0; y < Height; ++y)
                for (int x = 0; x < Width + 2; ++x)
                    EXPECT_EQ(frame.Pixels[y * (Width + 2) + x], x == 0 || x == Width + 1 ? 0u : at(x - 1, y))
                        << x << "," << y;

            // The bits hold scan line 1 only (the middle row either way): the others read black.
            const std::size_t stride = dib.bits.size() / Height;
            ASSERT_EQ(SetDIBitsToDevice(dc, 0, 0, Width, Height, 0, 0, 1, 1, dib.bits.data() + stride,
                                        Info(dib.header), DIB_RGB_COLORS),
                      1);
            frame = frameOf();
            for (int y = 0; y < Height; ++y)
                for (int x = 0; x < Width; ++x)
                    EXPECT_EQ(frame.Pixels[y * Width + x], y == 1 ? at(x, y) : 0u) << x << "," << y;

            // Mirrored left to right.
            ASSERT_EQ(StretchDIBits(dc, 0, 0, Width, Height, Width - 1, 0, -Width, Height, dib.bits.data(),
                                    Info(dib.header), DIB_RGB_COLORS, SRCCOPY),
                      Height);
            frame = frameOf();
            for (int y = 0; y < Height; ++y)
                for (int x = 0; x < Width; ++x)
                    EXPECT_EQ(frame.Pixels[y * Width + x], at(Width - 1 - x, y)) << x << "," << y;
        }
    ReleaseDC(window, dc);
    DestroyWindow(window);
    UnregisterClassW(u"ZolkDisplayPresentTest", nullptr);
}

// A 32-bit row of any width, from any column, reaches the frame as its colours alone: the byte
// above each colour (set here in every pixel) is never shown.
TEST(DisplayPresent, ThirtyTwoBitRowsOfEveryWidthKeepTheirColoursAlone) {
    ASSERT_TRUE(Win32Test::RegisterTestWindowClass(u"ZolkDisplayRowsTest", PlainProcedure));
    HWND window = CreateWindowExW(0, u"ZolkDisplayRowsTest", u"rows", 0, 0, 0, 64, 64, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    HDC dc = GetDC(window);
    constexpr int Width = 40;
    std::vector<Color> colors;
    for (int i = 0; i < Width; ++i)
        colors.push_back(Color{static_cast<std::uint8_t>(19 * i + 3), static_cast<std::uint8_t>(71 * i + 5),
                               static_cast<std::uint8_t>(29 * i + 130)});
    Dib dib = MakeDib({32}, Width, colors, true);
    for (std::size_t byte = 3; byte < dib.bits.size(); byte += 4) dib.bits[byte] = 0xAB;
    for (int from : {0, 1, 3})
        for (int count : {1, 3, 4, 5, 8, 9, 16, 21, 36}) {
            SCOPED_TRACE("from " + std::to_string(from) + ", " + std::to_string(count) + " pixels");
            ASSERT_EQ(SetDIBitsToDevice(dc, 0, 0, count, 1, from, 0, 0, 1, dib.bits.data(), Info(dib.header),
                                        DIB_RGB_COLORS),
                      1);
            Display::FRAME frame;
            ASSERT_TRUE(Display::ReadLastPresentedFrame(&frame));
            ASSERT_EQ(frame.Width, count);
            for (int x = 0; x < count; ++x) {
                const Color c = colors[from + x];
                EXPECT_EQ(frame.Pixels[x], std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b) << x;
            }
        }
    ReleaseDC(window, dc);
    DestroyWindow(window);
    UnregisterClassW(u"ZolkDisplayRowsTest", nullptr);
}

// Keeps a frame of 3 x 2 pixels of one colour (X8R8G8B8) as the last presented one.
void KeepFrameOf(std::uint32_t colour) {
    static std::uint32_t kept;
    kept = colour;
    const Win32::RECT dest{0, 0, 3, 2};
    Display::RecordLastFrame(
        nullptr, 3, 2, dest, [](const void*, std::uint32_t* pixels) { std::fill(pixels, pixels + 6, kept); },
        nullptr);
}

// The pixels of a PNG file as X8R8G8B8, or none when it cannot be read.
std::vector<std::uint32_t> PngPixels(const std::string& path) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_BGRA;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(image.width) * image.height);
    const bool read = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    if (!read) return {};
    for (std::uint32_t& p : pixels) p &= 0xFFFFFF;
    return pixels;
}

// ZOLK_SCREENSHOT_FRAMES=N,M: the start of each listed frame writes the frame presented last before it
// as "frame-N.png" in the current folder; other frames write nothing.
TEST(DisplayPresent, ListedFramesAreWrittenAtTheirStart) {
    const TestSupport::TempFolder folder("zolk-frames", TestSupport::TempFolder::CurrentFolder);
    {
        VaVorTest::ScopedInputScript script("");
        setenv("ZOLK_SCREENSHOT_FRAMES", "1,3", 1);
        KeepFrameOf(0x102030);
        AdvanceInputFrame();
        Display::StartScreenshotFrame(); // frame 1
        KeepFrameOf(0x405060);
        AdvanceInputFrame();
        Display::StartScreenshotFrame(); // frame 2: not listed
        AdvanceInputFrame();
        Display::StartScreenshotFrame(); // frame 3
        unsetenv("ZOLK_SCREENSHOT_FRAMES");
    }
    EXPECT_EQ(PngPixels("frame-1.png"), std::vector<std::uint32_t>(6, 0x102030));
    EXPECT_FALSE(std::filesystem::exists("frame-2.png"));
    EXPECT_EQ(PngPixels("frame-3.png"), std::vector<std::uint32_t>(6, 0x405060));
}

// A frame is written as the player's own screenshots are: a link standing at its name in the game
// folder, here to a save, is replaced by the frame, and the save stays byte for byte.
TEST(DisplayPresent, AListedFrameReplacesALinkAtItsName) {
    const TestSupport::TempFolder folder("zolk-frames", TestSupport::TempFolder::CurrentFolder);
    Win32::SetProgramFilePath(folder.File("zolk").c_str());
    std::filesystem::create_directory("Save");
    { std::ofstream("Save/SaveData01.sav") << "save bytes"; }
    std::filesystem::create_symlink("Save/SaveData01.sav", "frame-1.png");
    {
        VaVorTest::ScopedInputScript script("");
        setenv("ZOLK_SCREENSHOT_FRAMES", "1", 1);
        KeepFrameOf(0x102030);
        AdvanceInputFrame();
        Display::StartScreenshotFrame();
        unsetenv("ZOLK_SCREENSHOT_FRAMES");
    }
    Win32::SetProgramFilePath(nullptr);
    std::ifstream save("Save/SaveData01.sav");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(save), {}), "save bytes");
    EXPECT_FALSE(std::filesystem::is_symlink("frame-1.png"));
    EXPECT_EQ(PngPixels("frame-1.png"), std::vector<std::uint32_t>(6, 0x102030));
}

} // namespace
