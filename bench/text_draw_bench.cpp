// Text on screen, with the library started headless on a 640 x 480 screen and the engine's fonts
// in the installed Japanese gothic face at 24 pixels: a full message window (three lines of
// Japanese and Latin with colour and icon codes, typed out) drawn by the message window, and 200
// short strings as string pictures draw them (one text drawing context each), every frame. Beside
// them the same texts shaped with HarfBuzz and drawn from FreeType glyph bitmaps (rendered once
// and kept) into a 640 x 480 x8r8g8b8 frame, blending each glyph's coverage in the text colour.
#include "data/BasicGameInfo.h"
#include "frame/PlayerStartup.h"
#include "presentation/FontCache.h"
#include "presentation/MessageWindow.h"
#include "presentation/TextCodes.h"
#include "world/RuntimeState.h"
#include "world/SystemState.h"

#include "VaGraphics.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWindow.h"

#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// GlyphPainter opens this file directly, while StartEngineText names the face as "IPAGothic". A
// change of face has to be made in both places.
constexpr const char* JapaneseFace = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
constexpr int ScreenW = 640, ScreenH = 480, FontPixels = 24, PictureCount = 200;

// The message: three lines as a game writes them, and the same text without its codes.
constexpr const char* MessageSource = "\\c[3]案内人\\c[0]「ようこそ、ゾルクの町へ！」\n"
                                      "宿屋は広場の東、井戸の向こうにあります。\n"
                                      "Safe travels, and mind the pond by the road!";
// One entry per line of MessageSource. MessageWindowFreeType looks up a colour by the same index,
// so a further line needs a further colour there.
const std::vector<std::string> MessageLines = {"案内人「ようこそ、ゾルクの町へ！」",
                                               "宿屋は広場の東、井戸の向こうにあります。",
                                               "Safe travels, and mind the pond by the road!"};

// The string pictures: status lines of a menu, item counts and names.
std::string PictureText(int i) {
    // The remainder by 4 picks the kind of string and other remainders vary its contents. For i =
    // 5 the kind is 1, the name is names[0] and the count is 5 % 9 + 1 = 6, giving "ポーション x6".
    static const char* const names[] = {"ポーション", "Hi-Potion", "エーテル", "Phoenix Down", "毒消し"};
    switch (i % 4) {
    case 0:
        return "HP " + std::to_string(100 + i) + "/" + std::to_string(300 + 2 * i);
    case 1:
        return std::string(names[i % 5]) + " x" + std::to_string(i % 9 + 1);
    case 2:
        return "Gold " + std::to_string(1000 * i + 37);
    default:
        return "Lv." + std::to_string(i % 99 + 1) + " 勇者";
    }
}
// Four columns, at x = 8, 166, 324 and 482.
int PictureX(int i) {
    return 8 + (i % 4) * 158;
}
// Four pictures share a row, so 200 of them make 50 rows, the last at y = 4 + 49 * 9 = 445. Rows
// are 9 pixels apart, so 24-pixel text overlaps the rows below it but starts well inside the 480
// lines.
int PictureY(int i) {
    return 4 + (i / 4) * 9;
}

// Starts the library once per process: the static's initializer runs on the first call, and later
// calls return the kept result, a failure included. Benchmarks that draw through the engine call
// it first and skip themselves on false.
bool StartEngineText() {
    static const bool started = [] {
        // Must come before LibInit, as SDL reads the driver names when it starts. The final 0
        // keeps a value already set in the environment.
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        VaVor::WindowState.WindowMode = 1;
        VaVor::WindowState.RunWhileInactive = 1;
        VaVor::WindowState.AllowDoubleStart = 1;
        VaVor::SetScreenMode(ScreenW, ScreenH, 32, 0);
        // The engine's globals below are set after a successful start alone; on failure they keep
        // their former values.
        if (VaVor::LibInit() != 0) return false;
        g_ScreenWidth = ScreenW, g_ScreenHeight = ScreenH, g_WindowScale = 1, g_ChipSize = 32;
        g_BasicGameInfo.Value(ValueGameDataVersion) = 300;
        g_FontCache.fontNames = {"IPAGothic", "IPAGothic", "IPAGothic", "IPAGothic"};
        g_FontCache.antiAliasDefault = 1;
        g_SystemState.BaseFontSize = FontPixels;
        g_RuntimeState.SceneIndex = 1;
        return true;
    }();
    return started;
}

// Sets the palette by hand, white first, and clears the dirty flag along with it so that the flag
// agrees with the colours just given.
void WhiteColours(Game_TextDrawContext& context) {
    context.coloursDirty = false;
    context.colours = {VaVor::PackScreenColor(255, 255, 255), VaVor::PackScreenColor(255, 96, 96),
                       VaVor::PackScreenColor(96, 160, 255), VaVor::PackScreenColor(255, 224, 96)};
}

// Types the message out before timing starts, so the loop measures the drawing of a complete
// window and none of the typing.
void MessageWindowOurs(benchmark::State& state) {
    if (!StartEngineText()) return state.SkipWithError("the library did not start");
    // The fresh state also wipes the SceneIndex that StartEngineText set, and that function does
    // its work just once, so the index is set again here.
    g_RuntimeState = Game_RuntimeState();
    g_RuntimeState.SceneIndex = 1;
    Game_MessageWindow window;
    WhiteColours(window.text);
    g_RuntimeState.MessageText = ExpandTextCodes(MessageSource, -1, -1, 1);
    // Typing advances with the frames. The limit of 60 turns a message that never completes into
    // an error below instead of an endless loop.
    for (int frame = 0; frame < 60 && !g_RuntimeState.MessageAllShown; ++frame) {
        window.UpdateFrame();
        window.Draw();
    }
    if (!window.shown || !g_RuntimeState.MessageAllShown)
        return state.SkipWithError("the message did not type out");
    for (auto _ : state) window.Draw();
    window.Close();
}
BENCHMARK(MessageWindowOurs)->Name("message_window/ours")->Unit(benchmark::kMicrosecond);

// Expanding, placing and measuring the strings happens once, ahead of the loop; the timed part is
// one DrawMarkedText call per context.
void StringPicturesOurs(benchmark::State& state) {
    if (!StartEngineText()) return state.SkipWithError("the library did not start");
    std::vector<Game_TextDrawContext> pictures(PictureCount);
    for (int i = 0; i < PictureCount; ++i) {
        Game_TextDrawContext& context = pictures[static_cast<std::size_t>(i)];
        WhiteColours(context);
        context.instant = true;
        context.sourceText = ExpandTextCodes(PictureText(i), -1, -1, 1);
        context.originX = static_cast<float>(PictureX(i));
        context.originY = static_cast<float>(PictureY(i));
        context.MeasureMarkedText(nullptr, nullptr);
    }
    // Set once for the whole loop, so its cost is not part of the time.
    VaVor::ChooseBlendMode(0, 255);
    for (auto _ : state)
        for (Game_TextDrawContext& context : pictures) DrawMarkedText(context, true, 1.0, 1.0, 0.0);
    // An item is one string, so the item rate can be read against the FreeType benchmark's, which
    // counts the same way.
    state.SetItemsProcessed(state.iterations() * PictureCount);
}
BENCHMARK(StringPicturesOurs)->Name("string_pictures200/ours")->Unit(benchmark::kMicrosecond);

// ---- FreeType and HarfBuzz ----

// A face at the engine's size with its glyphs rendered once (grey coverage) and kept.
class GlyphPainter {
public:
    // Stops at the first failure and leaves font_ null, which Ready reports. The frame is then
    // still empty, so DrawLine must not be called.
    GlyphPainter() {
        if (FT_Init_FreeType(&library_) != 0 || FT_New_Face(library_, JapaneseFace, 0, &face_) != 0) return;
        FT_Set_Pixel_Sizes(face_, 0, FontPixels);
        // The pixel size has to be set before this, because the HarfBuzz font takes its scale from
        // the face when created. It also holds its own reference to the face.
        font_ = hb_ft_font_create_referenced(face_);
        buffer_ = hb_buffer_create();
        frame_.assign(static_cast<std::size_t>(ScreenW) * ScreenH, 0);
    }
    // Releases in the reverse order of creation; the null checks cover a constructor that stopped
    // early.
    ~GlyphPainter() {
        if (buffer_ != nullptr) hb_buffer_destroy(buffer_);
        if (font_ != nullptr) hb_font_destroy(font_);
        if (face_ != nullptr) FT_Done_Face(face_);
        if (library_ != nullptr) FT_Done_FreeType(library_);
    }
    bool Ready() const { return font_ != nullptr; }

    // Shapes one line and blends its glyphs with their top of line at (x, y).
    void DrawLine(const std::string& text, int x, int y, std::uint32_t colour) {
        // The buffer is reused from line to line, so the previous line's glyphs must go first or
        // they would be shaped and drawn again.
        hb_buffer_clear_contents(buffer_);
        hb_buffer_add_utf8(buffer_, text.c_str(), static_cast<int>(text.size()), 0, -1);
        // Shaping needs a direction and a script; none is given, so they are taken from the text
        // itself.
        hb_buffer_guess_segment_properties(buffer_);
        hb_shape(font_, buffer_, nullptr, 0);
        unsigned int count = 0;
        // After shaping, the codepoint field holds a glyph index of the face and no longer a
        // Unicode value, which is why it can go straight to GlyphOf.
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer_, &count);
        const hb_glyph_position_t* position = hb_buffer_get_glyph_positions(buffer_, &count);
        // FreeType gives the ascender in 1/64 pixel, so the shift yields whole pixels: 1344 would
        // be 21.
        const int baseline = y + static_cast<int>(face_->size->metrics.ascender >> 6);
        // The pen also counts in 1/64 pixel, so x = 16 starts at 1024. Fractions of the advances
        // add up here and are dropped just for placing a glyph, so rounding does not build up
        // along the line.
        int penX = x * 64;
        for (unsigned int i = 0; i < count; ++i) {
            const Glyph& glyph = GlyphOf(info[i].codepoint);
            // Left runs from the pen to the bitmap's first column; Top is the height of its first
            // row above the baseline, hence the subtraction.
            Blend(glyph, (penX + position[i].x_offset) / 64 + glyph.Left, baseline - glyph.Top, colour);
            penX += position[i].x_advance;
        }
    }
    const std::vector<std::uint32_t>& Frame() const { return frame_; }

private:
    // A rendered glyph. Coverage holds Width bytes per row with no padding between rows, as
    // Blend's indexing expects.
    struct Glyph {
        int Left = 0, Top = 0, Width = 0, Height = 0;
        std::vector<std::uint8_t> Coverage;
    };
    // Returns the kept glyph or renders it on first use. The entry is made before loading, so a
    // glyph that fails to load stays as an empty one, draws nothing and is not tried again.
    // References stay valid as the map grows.
    const Glyph& GlyphOf(unsigned int index) {
        auto found = glyphs_.find(index);
        if (found != glyphs_.end()) return found->second;
        Glyph& glyph = glyphs_[index];
        if (FT_Load_Glyph(face_, index, FT_LOAD_DEFAULT) == 0 &&
            FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_NORMAL) == 0) {
            // This bitmap belongs to the face's single glyph slot and is overwritten by the next
            // load, so its pixels are copied out, row by row because pitch can exceed width.
            const FT_Bitmap& bitmap = face_->glyph->bitmap;
            glyph.Left = face_->glyph->bitmap_left, glyph.Top = face_->glyph->bitmap_top;
            glyph.Width = static_cast<int>(bitmap.width), glyph.Height = static_cast<int>(bitmap.rows);
            for (int row = 0; row < glyph.Height; ++row)
                for (int column = 0; column < glyph.Width; ++column)
                    glyph.Coverage.push_back(bitmap.buffer[row * bitmap.pitch + column]);
        }
        return glyph;
    }
    // Mixes the colour into the frame by coverage. Pixels outside the frame are skipped, so a
    // glyph may hang over any edge.
    void Blend(const Glyph& glyph, int left, int top, std::uint32_t colour) {
        for (int row = 0; row < glyph.Height; ++row) {
            const int y = top + row;
            if (y < 0 || y >= ScreenH) continue;
            for (int column = 0; column < glyph.Width; ++column) {
                const int x = left + column;
                const unsigned a = glyph.Coverage[static_cast<std::size_t>(row) * glyph.Width + column];
                if (x < 0 || x >= ScreenW || a == 0) continue;
                std::uint32_t& pixel = frame_[static_cast<std::size_t>(y) * ScreenW + x];
                std::uint32_t out = 0;
                // Handles the three 8-bit channels in turn; the unused top byte ends up 0. With s
                // = 96, d = 0 and a = 128 the result is 12288 / 255 = 48, and a = 255 gives s
                // exactly.
                for (int shift = 0; shift < 24; shift += 8) {
                    const unsigned d = pixel >> shift & 255, s = colour >> shift & 255;
                    out |= ((s * a + d * (255 - a)) / 255) << shift;
                }
                pixel = out;
            }
        }
    }

    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
    hb_font_t* font_ = nullptr;
    hb_buffer_t* buffer_ = nullptr;
    std::map<unsigned int, Glyph> glyphs_;
    std::vector<std::uint32_t> frame_;
};

// The first pass renders the glyphs and later ones reuse them. The frame is not cleared between
// passes, which leaves the work unchanged since Blend skips by position and coverage, not by what
// is already there.
void MessageWindowFreeType(benchmark::State& state) {
    GlyphPainter painter;
    if (!painter.Ready()) return state.SkipWithError("no face");
    // One colour per line; 0xFFE060 is (255, 224, 96), the last entry of the engine side's
    // palette.
    const std::uint32_t colours[] = {0xFFE060, 0xFFFFFF, 0xFFFFFF};
    for (auto _ : state)
        for (std::size_t line = 0; line < MessageLines.size(); ++line)
            painter.DrawLine(MessageLines[line], 16, 304 + static_cast<int>(line) * 28, colours[line]);
    benchmark::DoNotOptimize(painter.Frame().data());
}
BENCHMARK(MessageWindowFreeType)->Name("message_window/freetype_harfbuzz")->Unit(benchmark::kMicrosecond);

// Uses the same texts and positions as StringPicturesOurs. The strings are built before the loop,
// so formatting them is not timed.
void StringPicturesFreeType(benchmark::State& state) {
    GlyphPainter painter;
    if (!painter.Ready()) return state.SkipWithError("no face");
    std::vector<std::string> texts;
    for (int i = 0; i < PictureCount; ++i) texts.push_back(PictureText(i));
    for (auto _ : state)
        for (int i = 0; i < PictureCount; ++i)
            painter.DrawLine(texts[static_cast<std::size_t>(i)], PictureX(i), PictureY(i), 0xFFFFFF);
    benchmark::DoNotOptimize(painter.Frame().data());
    state.SetItemsProcessed(state.iterations() * PictureCount);
}
BENCHMARK(StringPicturesFreeType)
    ->Name("string_pictures200/freetype_harfbuzz")
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
