// Test support for the graphics core: the library started once per process,
// headless, with a 640 x 480 screen of 32-bit colour in window mode; render
// target graphs to draw into; their pixels read back as X8R8G8B8; and golden
// PNG images read and written with libpng (not with the library's own codecs).
// ZOLK_UPDATE_GOLDEN=1 writes the golden files instead of comparing them. Also the path of the
// tests' own font file.
#pragma once

#include "VaGraphics.h"
#include "VaMask.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWindow.h"

#include "tests/TestSupport/PngFiles.h"
#include "tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace VaGraphicsTest {

using namespace VaVor;

// The tests' font file (face "Zolk Test Sans"), as the private-font functions take it.
inline std::u16string TestFacePath() {
    const std::string path = std::string(ZOLK_SOURCE_DIR) + "/tests/fixtures/fonts/ZolkTestSans.ttf";
    return std::u16string(path.begin(), path.end());
}

// An X8R8G8B8 picture, top-down.
struct Picture {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint32_t> Pixels;
    std::uint32_t At(int x, int y) const {
        return Pixels[static_cast<std::size_t>(y) * Width + x] & 0xFFFFFF;
    }
};

inline bool WritePng(const std::string& path, const Picture& picture) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_byte> row(static_cast<std::size_t>(picture.Width) * 3);
    bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, picture.Width, picture.Height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < picture.Height; ++y) {
            for (int x = 0; x < picture.Width; ++x) {
                const std::uint32_t p = picture.At(x, y);
                row[x * 3] = static_cast<png_byte>(p >> 16);
                row[x * 3 + 1] = static_cast<png_byte>(p >> 8);
                row[x * 3 + 2] = static_cast<png_byte>(p);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return ok;
}

using TestSupport::WriteArgbPng;

// Reads any 8-bit PNG as X8R8G8B8 (alpha dropped); false when it cannot.
inline bool ReadPng(const std::string& path, Picture* picture) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_BGRA;
    picture->Width = static_cast<int>(image.width);
    picture->Height = static_cast<int>(image.height);
    picture->Pixels.assign(static_cast<std::size_t>(image.width) * image.height, 0);
    const bool ok = png_image_finish_read(&image, nullptr, picture->Pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    for (std::uint32_t& p : picture->Pixels) p &= 0xFFFFFF;
    return ok;
}

// The golden folder of a test folder given relative to tests/, with its trailing "/".
inline std::string GoldenFolder(const std::string& testFolder) {
    return std::string(ZOLK_SOURCE_DIR) + "/tests/" + testFolder + "/golden/";
}

inline std::string GoldenPath(const std::string& name) {
    return GoldenFolder("Library/Main") + name + ".png";
}

// The golden file at `path` a picture is compared with, read into `golden`; false when there is
// nothing to compare: with ZOLK_UPDATE_GOLDEN=1 the picture is written there instead, and a missing
// golden or one of another size is a failure.
inline bool GoldenToCompare(const Picture& picture, const std::string& path, Picture* golden) {
    const char* update = std::getenv("ZOLK_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        EXPECT_TRUE(WritePng(path, picture)) << path;
        return false;
    }
    if (!ReadPng(path, golden)) {
        ADD_FAILURE() << "missing golden image " << path;
        return false;
    }
    if (golden->Width != picture.Width || golden->Height != picture.Height) {
        ADD_FAILURE() << path << ": " << golden->Width << " x " << golden->Height << " against "
                      << picture.Width << " x " << picture.Height;
        return false;
    }
    return true;
}

// Compares a picture with its golden file exactly (or writes it with ZOLK_UPDATE_GOLDEN=1); the
// golden files live in tests/Library/Main/golden/ unless a folder (with its trailing "/") is given.
inline void ExpectMatchesGolden(const Picture& picture, const std::string& name,
                                const std::string& folder = "") {
    const std::string path = folder.empty() ? GoldenPath(name) : folder + name + ".png";
    Picture golden;
    if (!GoldenToCompare(picture, path, &golden)) return;
    int differing = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < golden.Height; ++y)
        for (int x = 0; x < golden.Width; ++x)
            if (golden.At(x, y) != picture.At(x, y) && differing++ == 0) firstX = x, firstY = y;
    EXPECT_EQ(differing, 0) << name << ": first difference at " << firstX << "," << firstY;
}

// The largest difference of the three channels of two 0xRRGGBB pixels.
inline int ChannelGap(std::uint32_t a, std::uint32_t b) {
    int most = 0;
    for (int shift = 0; shift < 24; shift += 8)
        most = std::max(most,
                        std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)));
    return most;
}

// Compares a picture drawn on a GPU with its golden file at `path` (or writes it with
// ZOLK_UPDATE_GOLDEN=1): at most 2 per channel apart on all but 0.1% of the pixels `compared`
// takes (every pixel without it).
inline void ExpectNearGolden(const Picture& picture, const std::string& path,
                             const std::function<bool(int, int)>& compared = {}) {
    Picture golden;
    if (!GoldenToCompare(picture, path, &golden)) return;
    int beyond = 0;
    std::string first;
    for (int y = 0; y < golden.Height; ++y)
        for (int x = 0; x < golden.Width; ++x) {
            if (compared && !compared(x, y)) continue;
            if (ChannelGap(golden.At(x, y), picture.At(x, y)) > 2 && ++beyond <= 3)
                first += " (" + std::to_string(x) + ", " + std::to_string(y) + ")";
        }
    EXPECT_LE(beyond, golden.Width * golden.Height / 1000) << path << ", first apart at" << first;
}

// Starts the library once for the process: headless, in a temporary folder, 640 x 480 x 32.
inline bool StartLibraryOnce() {
    static const bool started = [] {
        // The folder goes when the process that made it ends. Made before the library starts, so
        // that it goes after what the library does at exit.
        static const TestSupport::TempFolder folder("zolk-graphics", TestSupport::TempFolder::CurrentFolder);
        const std::string title = "ZolkGraphicsTest-" + std::to_string(getpid());
        const std::u16string wide(title.begin(), title.end());
        std::memcpy(WindowState.WindowTitle, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
        WindowState.WindowTitleSet = 1;
        WindowState.WindowMode = 1;
        WindowState.RunWhileInactive = 1;
        SetScreenMode(640, 480, 32, 0);
        return LibInit() == 0;
    }();
    return started;
}

// The pixels of a graph (or of a screen id) read back through the library, the whole graph or its
// top-left width x height, as A8R8G8B8 with alpha or X8R8G8B8 (alpha bits 0) without; an empty
// picture when they cannot be read.
inline Picture ReadGraphPixels(int graph, bool alpha, int width = 0, int height = 0) {
    Picture picture;
    if ((width <= 0 || height <= 0) && MeasureGraph(graph, &width, &height) < 0) return picture;
    const VaVor::RECT rect{0, 0, width, height};
    BASEIMAGE mapped;
    if (ReadDrawTargetPixels(&rect, &mapped, graph, 0, 0, 1, 0) < 0) return picture;
    picture.Width = width;
    picture.Height = height;
    picture.Pixels.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int r = 0, g = 0, b = 0, a = 0;
            ReadBaseImagePixelRgba255(&mapped, x, y, &r, &g, &b, &a);
            picture.Pixels[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint32_t>(alpha ? a : 0) << 24 | static_cast<std::uint32_t>(r) << 16 |
                static_cast<std::uint32_t>(g) << 8 | b;
        }
    EndDrawTargetPixelAccess();
    return picture;
}

// The drawing state every test starts from: the back screen, the whole screen as draw
// area, copy blend, white tint, no blend graph, no mask screen, a black background.
class GraphicsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(StartLibraryOnce());
        ResetState();
    }
    void TearDown() override {
        ResetState();
        DeleteAllGraphs();
    }
    static void ResetState() {
        DropMaskLayer();
        SelectDrawTarget(DrawTargetBackScreen);
        ChooseBlendMode(0, 255);
        SetDrawTint(255, 255, 255);
        SelectBlendGraph(-1, 0, nullptr);
        SetBackgroundColour(0, 0, 0, 0);
        SetClipArea(0, 0, 640, 480);
    }

    // A render-target graph made the draw target, wiped to the background colour.
    static int MakeTarget(int width, int height) {
        const int graph = CreateRenderTargetGraph(width, height, 0);
        EXPECT_GE(graph, 0);
        EXPECT_EQ(SelectDrawTarget(graph), 0);
        WipeDrawTarget(nullptr);
        return graph;
    }

    // The pixels of a graph (or of a screen id) as X8R8G8B8.
    static Picture ReadGraph(int graph) { return ReadGraphPixels(graph, false); }

    // A 32-bit image filled by a function of the position, as a graph (X8R8G8B8, or A8R8G8B8 with alpha).
    template <class Colour> static int MakePatternGraph(int width, int height, bool alpha, Colour colour) {
        BASEIMAGE image;
        if ((alpha ? AllocArgb8BaseImage(width, height, &image)
                   : AllocXrgb8BaseImage(width, height, &image)) < 0)
            return -1;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::uint32_t c = colour(x, y);
                std::memcpy(static_cast<unsigned char*>(image.Pixels) + y * image.Pitch + x * 4, &c, 4);
            }
        const int graph = MakeGraphFromBaseImage(&image, nullptr, 1, 0);
        FreeBaseImage(&image);
        return graph;
    }
};

} // namespace VaGraphicsTest
