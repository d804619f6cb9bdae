// Presenting a frame: the software screen of 640 x 480 handed to the window (the graphics core's
// present, the GDI stand-in and the display seam, headless under SDL's dummy driver), beside a
// memcpy of the frame's bytes as the reference. The 16-bit screen's path is measured through
// SetDIBitsToDevice on the window's context with a R5G6B5 picture, the way the present hands it over.
#include "VaGraphics.h"
#include "Windows/VaWindow.h"
#include "bench/FrameMemcpy.h"
#include "bench/HeadlessLibrary.h"
#include "platform/win32/Win32Gdi.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace VaVor;

namespace {

constexpr int ScreenW = 640, ScreenH = 480;

// A screen of 16 x 12 boxes in many colours, so that the frame is not one flat colour.
void DrawScreen() {
    SelectDrawTarget(DrawTargetBackScreen);
    for (int row = 0; row < 12; ++row)
        for (int column = 0; column < 16; ++column)
            PaintBox(column * 40, row * 40, column * 40 + 40, row * 40 + 40,
                     PackScreenColor(column * 16, row * 21, (column * row * 7) & 255), 1);
}

void BM_Present_Ours(benchmark::State& state) {
    if (!StartHeadlessLibrary(ScreenW, ScreenH)) {
        state.SkipWithError("the library did not start");
        return;
    }
    DrawScreen();
    for (auto _ : state) {
        if (PresentFrame() != 0) {
            state.SkipWithError("the present failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * ScreenW * ScreenH * 4);
}

void BM_Present_Memcpy(benchmark::State& state) {
    CopyFrameBytes(state, ScreenW, ScreenH);
}

// A top-down R5G6B5 bit-field picture of the screen's size, as the 16-bit screen describes itself.
struct Picture565 {
    std::uint8_t Header[40 + 12] = {};
    std::vector<std::uint16_t> Pixels;
    Picture565() : Pixels(static_cast<std::size_t>(ScreenW) * ScreenH) {
        Win32::BITMAPINFOHEADER h{};
        h.biSize = 40;
        h.biWidth = ScreenW;
        h.biHeight = -ScreenH;
        h.biPlanes = 1;
        h.biBitCount = 16;
        h.biCompression = Win32::BI_BITFIELDS;
        std::memcpy(Header, &h, sizeof h);
        const std::uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};
        std::memcpy(Header + 40, masks, sizeof masks);
        for (std::size_t i = 0; i < Pixels.size(); ++i)
            Pixels[i] = static_cast<std::uint16_t>(i * 2654435761u >> 7);
    }
};

void BM_Present565_Ours(benchmark::State& state) {
    if (!StartHeadlessLibrary(ScreenW, ScreenH)) {
        state.SkipWithError("the library did not start");
        return;
    }
    const Picture565 picture;
    const Win32::HWND window = QueryMainWindow();
    for (auto _ : state) {
        const Win32::HDC dc = Win32::GetDC(window);
        const int lines = Win32::SetDIBitsToDevice(
            dc, 0, 0, ScreenW, ScreenH, 0, 0, 0, ScreenH, picture.Pixels.data(),
            reinterpret_cast<const Win32::BITMAPINFO*>(picture.Header), Win32::DIB_RGB_COLORS);
        Win32::ReleaseDC(window, dc);
        if (lines != ScreenH) {
            state.SkipWithError("the present failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * ScreenW * ScreenH * 4);
}

} // namespace

BENCHMARK(BM_Present_Ours)->Name("present/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Present_Memcpy)->Name("present/memcpy")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Present565_Ours)->Name("present_r5g6b5/ours")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
