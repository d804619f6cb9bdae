// Text drawing on the software renderer, with the library started headless on a
// 640 x 480 screen: a line of 40 characters (Japanese and Latin) of cached glyphs
// drawn through the public text operation, and the first fill of 2,000 Japanese
// glyphs into a glyph cache, beside FreeType loading and rendering the same glyphs
// at the same size with grey levels (the work the cache fill wraps).
#include "VaFont.h"
#include "VaGraphics.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWindow.h"

#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>
#include <string>

namespace {

using namespace VaVor;

constexpr const char* JapaneseFace = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

bool StartLibrary() {
    static const bool started = [] {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        WindowState.WindowMode = 1;
        WindowState.RunWhileInactive = 1;
        WindowState.AllowDoubleStart = 1;
        SetScreenMode(640, 480, 32, 0);
        return LibInit() == 0;
    }();
    return started;
}

std::u16string JapaneseText(int count) {
    std::u16string text;
    for (int i = 0; i < count; ++i) text.push_back(static_cast<char16_t>(0x4E00 + i));
    return text;
}

// The engine's message text: anti-aliased 8 x 8 with an edge, drawn in copy mode.
void LineOfCachedGlyphs(benchmark::State& state) {
    if (!StartLibrary()) return state.SkipWithError("the library did not start");
    const int font = CreateFontToHandle("IPAGothic", 20, 5, DA_VIDOZOVA_ANTIALIASING_EDGE_8X8, 7, 1, 0, -1);
    if (font < 0) return state.SkipWithError("no font");
    const std::u16string text = u"勇者は東の洞窟へ向かった。Hello, world! 12345";
    ChooseBlendMode(0, 255);
    PrintTextWithFontWide(10, 200, text.c_str(), 40, 0xFFFFFF, font, 0, 0); // fills the cache
    for (auto _ : state)
        benchmark::DoNotOptimize(PrintTextWithFontWide(10, 200, text.c_str(), 40, 0xFFFFFF, font, 0, 0));
    state.SetItemsProcessed(state.iterations() * 40);
    DeleteResHandle(font);
}
BENCHMARK(LineOfCachedGlyphs)->Name("line40/ours")->Unit(benchmark::kMicrosecond);

// 2,000 glyphs at 20 pixels into an empty cache of 2,024 slots, of the given font type.
void FirstFill(benchmark::State& state, int type) {
    if (!StartLibrary()) return state.SkipWithError("the library did not start");
    const std::u16string text = JapaneseText(2000);
    SetDefaultFontOption(2024);
    const int font = CreateFontToHandle("IPAGothic", 20, 5, type, 7, 1, 0, -1);
    SetDefaultFontOption(0);
    FONTREC* record = LookupFontRecord(font);
    if (record == nullptr) return state.SkipWithError("no font");
    for (auto _ : state) {
        state.PauseTiming();
        ResetGlyphSlots(record);
        state.ResumeTiming();
        PrefillGlyphCache(record, text.c_str(), -1, nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * 2000);
    DeleteResHandle(font);
}
BENCHMARK_CAPTURE(FirstFill, grey, DA_VIDOZOVA_ANTIALIASING)
    ->Name("fill2000/ours")
    ->Unit(benchmark::kMillisecond);
// The engine's default type: 1-bit glyphs at 8 x 8 times the size, reduced to coverage.
BENCHMARK_CAPTURE(FirstFill, supersampled, DA_VIDOZOVA_ANTIALIASING_8X8)
    ->Name("fill2000_8x8/ours")
    ->Unit(benchmark::kMillisecond);

// FreeType alone: load and render the same 2,000 glyphs at the same size with grey levels.
void FirstFillWithFreeType(benchmark::State& state) {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, JapaneseFace, 0, &face) != 0)
        return state.SkipWithError("no face");
    FT_Set_Pixel_Sizes(face, 0, 20);
    for (auto _ : state)
        for (int i = 0; i < 2000; ++i) {
            FT_Load_Char(face, 0x4E00 + i, FT_LOAD_DEFAULT);
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
            benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
        }
    state.SetItemsProcessed(state.iterations() * 2000);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}
BENCHMARK(FirstFillWithFreeType)->Name("fill2000/freetype")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
