// Text drawing: a 40-character line of cached glyphs drawn into a software
// image, and the first fill of 2,000 Japanese glyphs into a fresh glyph cache,
// beside FreeType rendering the same glyphs straight (the work a cache saves).
#include "VaChar.h"
#include "VaFont.h"
#include "platform/gdi_text/GdiText.h"

#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>

namespace {

using namespace VaVor;

std::u16string JapaneseText(int count) {
    std::u16string text;
    for (int i = 0; i < count; ++i) text.push_back(static_cast<char16_t>(0x4E00 + i));
    return text;
}

struct FontSystem {
    FontSystem() {
        SetNarrowCodePage(CHAR_FORMAT_UTF8);
        InitFontSystem();
        MemImgSetDrawBright(0xFFFFFF);
    }
    ~FontSystem() { TerminateFontSystem(); }
};

void LineOfCachedGlyphs(benchmark::State& state) {
    FontSystem system;
    const int font = CreateFontToHandle("IPAGothic", 20, 5, DA_VIDOZOVA_ANTIALIASING_EDGE_8X8, 7, 1, 0, -1);
    const std::u16string text = u"勇者は東の洞窟へ向かった。Hello, world! 123";
    MEMIMG image{};
    MemImgSetup(&image, 640, 48, -1, 0, MemImgColorX8R8G8B8, 0, 1, 0, nullptr);
    const RECT all{0, 0, 640, 48};
    FONTREC* record = LookupFontRecord(font);
    for (auto _ : state)
        benchmark::DoNotOptimize(LayoutAndPaintText(1, 0, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0, text.c_str(),
                                                    0xFFFFFF, &image, &all, 1, record, 0, 40, 0, nullptr));
    MemImgRelease(&image);
}
BENCHMARK(LineOfCachedGlyphs)->Name("line40/ours");

void FirstFillOfJapaneseGlyphs(benchmark::State& state) {
    FontSystem system;
    const std::u16string text = JapaneseText(2000);
    SetDefaultFontOption(2024);
    for (auto _ : state) {
        const int font = CreateFontToHandle("IPAGothic", 20, 5, DA_VIDOZOVA_ANTIALIASING_8X8, 7, 1, 0, -1);
        PrefillGlyphCache(LookupFontRecord(font), text.c_str(), -1, nullptr, nullptr, nullptr);
        DeleteResHandle(font);
    }
}
BENCHMARK(FirstFillOfJapaneseGlyphs)->Name("fill2000/ours")->Unit(benchmark::kMillisecond);

// FreeType alone: load and render the same 2,000 glyphs at the same size.
void FirstFillWithFreeType(benchmark::State& state) {
    FT_Library library = nullptr;
    FT_Init_FreeType(&library);
    FT_Face face = nullptr;
    FT_New_Face(library, "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf", 0, &face);
    FT_Set_Pixel_Sizes(face, 0, 20);
    for (auto _ : state)
        for (int i = 0; i < 2000; ++i) {
            FT_Load_Char(face, 0x4E00 + i, FT_LOAD_DEFAULT);
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
        }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}
BENCHMARK(FirstFillWithFreeType)->Name("fill2000/freetype")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
