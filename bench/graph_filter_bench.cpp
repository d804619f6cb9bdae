// The image filters on a 640 x 480 screen (the sample game's start-up picture):
// the gaussian blur at both widths the engine uses next to pixman's separable
// convolution filter with the same taps and edge padding, and the hue, saturation
// and brightness filter next to a plain float reference loop (no established
// library does this adjustment). Ours runs through the public operation, from a
// graph into a graph, reading and writing the graphs' pixels as games do.
// The engine's screen filters run a frame's filter stages on the filter screen (a
// stage-1 filter in place, then the copy to the back screen) next to the library's
// filter alone in place on a render target, and the blur next to pixman.
#include "VaGraphics.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWindow.h"
#include "frame/PlayerStartup.h"
#include "images/filters/GraphFilter.h"
#include "world/SystemState.h"

#include <benchmark/benchmark.h>
#include <pixman.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace VaVor;

namespace {

constexpr int ScreenW = 640, ScreenH = 480;

// The start-up picture as A8R8G8B8 pixels, read with libpng.
const std::vector<std::uint32_t>& ScreenPixels() {
    static const std::vector<std::uint32_t> pixels = [] {
        std::vector<std::uint32_t> out(static_cast<std::size_t>(ScreenW) * ScreenH, 0xFF000000u);
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        const std::string path = std::string(ZOLK_SOURCE_DIR) + "/games/sample/art/startup_back.png";
        if (png_image_begin_read_from_file(&image, path.c_str()) && image.width == ScreenW &&
            image.height == ScreenH) {
            image.format = PNG_FORMAT_BGRA;
            png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
        }
        png_image_free(&image);
        return out;
    }();
    return pixels;
}

bool StartLibrary() {
    static const bool started = [] {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        WindowState.WindowMode = 1;
        WindowState.RunWhileInactive = 1;
        WindowState.AllowDoubleStart = 1;
        SetScreenMode(ScreenW, ScreenH, 32, 0);
        return LibInit() == 0;
    }();
    return started;
}

int MakeScreenGraph() {
    BASEIMAGE image;
    if (AllocArgb8BaseImage(ScreenW, ScreenH, &image) < 0) return -1;
    for (int y = 0; y < ScreenH; ++y)
        std::memcpy(static_cast<std::uint8_t*>(image.Pixels) + y * image.Pitch, &ScreenPixels()[y * ScreenW],
                    ScreenW * 4);
    const int graph = MakeGraphFromBaseImage(&image, nullptr, 1, 0);
    FreeBaseImage(&image);
    return graph;
}

// Runs one filter from a screen graph into another, as many times as the benchmark asks.
template <class Run> void RunOurs(benchmark::State& state, Run run) {
    if (!StartLibrary()) {
        state.SkipWithError("the library did not start");
        return;
    }
    const int source = MakeScreenGraph(), dest = MakeScreenGraph();
    for (auto _ : state) {
        if (run(source, dest) != 0) state.SkipWithError("the filter failed");
    }
    DiscardGraph(source);
    DiscardGraph(dest);
    state.SetItemsProcessed(state.iterations() * ScreenW * ScreenH);
}

// ---- Gaussian blur ----

void BM_Gauss_Ours(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    RunOurs(state, [width](int s, int d) { return FilterGraphInto(s, d, GraphFilterGauss, width, 400); });
}

// The same taps as ours: weight k shared by the pixels at 2k - 1 and 2k on each side.
std::vector<double> GaussTaps(int kernel, double variance) {
    const int n = kernel / 2;
    std::vector<double> w(n);
    double total = 0.0;
    for (int j = 0; j < n; ++j) w[j] = std::exp(-0.5 * j * j / variance), total += j == 0 ? w[j] : 2.0 * w[j];
    std::vector<double> taps(static_cast<std::size_t>(4 * n - 3), 0.0);
    const int centre = 2 * n - 2;
    taps[centre] = w[0] / total;
    for (int k = 1; k < n; ++k)
        for (const int offset : {-2 * k, -2 * k + 1, 2 * k - 1, 2 * k})
            taps[centre + offset] = w[k] / total / 2.0;
    return taps;
}

// Arguments: kernel width, and the parameter in hundredths (variance = parameter).
void BM_Gauss_Pixman(benchmark::State& state) {
    const int kernel = static_cast<int>(state.range(0));
    const double variance = static_cast<double>(state.range(1)) / 100.0;
    std::vector<std::uint32_t> source = ScreenPixels(), dest(source.size());
    pixman_image_t* src =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, ScreenW, ScreenH, source.data(), ScreenW * 4);
    pixman_image_t* dst =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, ScreenW, ScreenH, dest.data(), ScreenW * 4);
    const std::vector<double> taps = GaussTaps(kernel, variance);
    const int size = static_cast<int>(taps.size());
    std::vector<pixman_fixed_t> params;
    params.push_back(pixman_int_to_fixed(size));
    params.push_back(pixman_int_to_fixed(size));
    params.push_back(pixman_int_to_fixed(0));
    params.push_back(pixman_int_to_fixed(0));
    for (int axis = 0; axis < 2; ++axis)
        for (const double t : taps) params.push_back(pixman_double_to_fixed(t));
    pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params.data(),
                            static_cast<int>(params.size()));
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, ScreenW, ScreenH);
        benchmark::DoNotOptimize(dest.data());
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
    state.SetItemsProcessed(state.iterations() * ScreenW * ScreenH);
}

// ---- Hue, saturation and brightness ----

void BM_Hsb_Ours(benchmark::State& state) {
    RunOurs(state, [](int s, int d) { return FilterGraphInto(s, d, GraphFilterHsb, 0, 30, 40, 20); });
}

// A textbook float loop: brightness, RGB to HSL, hue turned and saturation scaled, back.
void BM_Hsb_Reference(benchmark::State& state) {
    const std::vector<std::uint32_t>& source = ScreenPixels();
    std::vector<std::uint32_t> dest(source.size());
    const float hueTurn = 30.0f / 360.0f, satGain = 1.0f + 40.0f / 255.0f, bright = 20.0f / 255.0f;
    auto hueToChannel = [](float p, float q, float t) {
        if (t < 0.0f) t += 1.0f;
        if (t > 1.0f) t -= 1.0f;
        if (t < 1.0f / 6.0f) return p + (q - p) * 6.0f * t;
        if (t < 0.5f) return q;
        if (t < 2.0f / 3.0f) return p + (q - p) * (2.0f / 3.0f - t) * 6.0f;
        return p;
    };
    for (auto _ : state) {
        for (std::size_t i = 0; i < source.size(); ++i) {
            const std::uint32_t p = source[i];
            float c[3] = {static_cast<float>(p >> 16 & 0xFF) / 255.0f,
                          static_cast<float>(p >> 8 & 0xFF) / 255.0f, static_cast<float>(p & 0xFF) / 255.0f};
            for (float& v : c) v = v + (1.0f - v) * bright;
            const float mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
            const float l = (mx + mn) * 0.5f;
            float h = 0.0f, s = 0.0f;
            if (mx > mn) {
                const float d = mx - mn;
                s = l > 0.5f ? d / (2.0f - mx - mn) : d / (mx + mn);
                if (mx == c[0])
                    h = (c[1] - c[2]) / d + (c[1] < c[2] ? 6.0f : 0.0f);
                else if (mx == c[1])
                    h = (c[2] - c[0]) / d + 2.0f;
                else
                    h = (c[0] - c[1]) / d + 4.0f;
                h /= 6.0f;
            }
            h = std::fmod(h + hueTurn, 1.0f);
            s = std::min(1.0f, s * satGain);
            const float q = l < 0.5f ? l * (1.0f + s) : l + s - l * s, pp = 2.0f * l - q;
            const float r = hueToChannel(pp, q, h + 1.0f / 3.0f), g = hueToChannel(pp, q, h),
                        b = hueToChannel(pp, q, h - 1.0f / 3.0f);
            dest[i] = (p & 0xFF000000u) | static_cast<std::uint32_t>(r * 255.0f) << 16 |
                      static_cast<std::uint32_t>(g * 255.0f) << 8 | static_cast<std::uint32_t>(b * 255.0f);
        }
        benchmark::DoNotOptimize(dest.data());
    }
    state.SetItemsProcessed(state.iterations() * ScreenW * ScreenH);
}

// ---- The engine's screen filters ----

// The screen as the frame leaves it before the filters: a render target of the screen's size
// holding the picture.
int MakeScreenTarget() {
    const int target = CreateRenderTargetGraph(ScreenW, ScreenH, 0);
    const int picture = MakeScreenGraph();
    SelectDrawTarget(target);
    ChooseBlendMode(0, 255);
    PaintGraph(0, 0, picture, 0);
    SelectDrawTarget(DrawTargetBackScreen);
    DiscardGraph(picture);
    return target;
}

// One frame's filter work: stage 0 selects the filter screen, the map scene is there already,
// stage 1 filters it with the map set and stage 2 copies it to the back screen.
template <class Set> void RunScreenFilters(benchmark::State& state, Set set) {
    if (!StartLibrary()) {
        state.SkipWithError("the library did not start");
        return;
    }
    g_ScreenWidth = ScreenW;
    g_ScreenHeight = ScreenH;
    Game_SystemState screen{Game_SystemState::NoReset{}};
    screen.FilterScreen = MakeScreenTarget();
    set(screen);
    for (auto _ : state) {
        screen.ApplyScreenFilters(0);
        screen.ApplyScreenFilters(1);
        screen.ApplyScreenFilters(2);
    }
    DiscardGraph(screen.FilterScreen);
    state.SetItemsProcessed(state.iterations() * ScreenW * ScreenH);
}

// The library's filter alone, in place on the same render target.
template <class Run> void RunInPlace(benchmark::State& state, Run run) {
    if (!StartLibrary()) {
        state.SkipWithError("the library did not start");
        return;
    }
    const int target = MakeScreenTarget();
    for (auto _ : state) {
        if (run(target) != 0) state.SkipWithError("the filter failed");
    }
    DiscardGraph(target);
    state.SetItemsProcessed(state.iterations() * ScreenW * ScreenH);
}

// A map blur of 12 (amount 1200, the 16-pixel kernel).
void BM_ScreenBlur_Ours(benchmark::State& state) {
    RunScreenFilters(state, [](Game_SystemState& screen) { screen.SetScreenEffect(3, 12, 0, 0, 0); });
}
void BM_ScreenBlur_Library(benchmark::State& state) {
    RunInPlace(state, [](int target) { return ApplyGraphFilter(target, GraphFilterGauss, 16, 1200); });
}

// A map HSB change with absolute hue 30, saturation 40, brightness 20.
void BM_ScreenHsb_Ours(benchmark::State& state) {
    RunScreenFilters(state, [](Game_SystemState& screen) { screen.SetScreenEffect(2, 30, 40, 20, 0); });
}
void BM_ScreenHsb_Library(benchmark::State& state) {
    RunInPlace(state, [](int target) { return ApplyGraphFilter(target, GraphFilterHsb, 1, 30, 40, 20); });
}

} // namespace

BENCHMARK(BM_Gauss_Ours)->Name("GaussScreen8/ours")->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gauss_Pixman)->Name("GaussScreen8/pixman")->Args({8, 400})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gauss_Ours)->Name("GaussScreen16/ours")->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gauss_Pixman)->Name("GaussScreen16/pixman")->Args({16, 400})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenBlur_Ours)->Name("ScreenFilterBlur/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenBlur_Library)->Name("ScreenFilterBlur/library")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gauss_Pixman)->Name("ScreenFilterBlur/pixman")->Args({16, 1200})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenHsb_Ours)->Name("ScreenFilterHsb/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenHsb_Library)->Name("ScreenFilterHsb/library")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hsb_Ours)->Name("HsbScreen/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hsb_Reference)->Name("HsbScreen/reference")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
