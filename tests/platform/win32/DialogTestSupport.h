// Support of the dialog tests: the thread's messages run, and an independent check of the text in
// a painted dialog: each line is drawn with FreeType alone (the face file that fontconfig names for
// a family, one bit per pixel at an em size, the pen advanced by each glyph's rounded advance) and
// looked for in the picture pixel for pixel: ink where the line has ink, paper everywhere else in
// the line's box.
#pragma once

#include "platform/win32/Win32Window.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace DialogTest {

// Runs the messages waiting for the calling thread's windows.
inline void Pump() {
    Win32::MSG message;
    while (Win32::PeekMessageW(&message, nullptr, 0, 0, Win32::PM_REMOVE)) {
        Win32::TranslateMessage(&message);
        Win32::DispatchMessageW(&message);
    }
}

// An X8R8G8B8 picture, top row first.
struct Pixels {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint32_t> Data;
    std::uint32_t At(int x, int y) const { return Data[static_cast<std::size_t>(y) * Width + x] & 0xFFFFFF; }
};

struct InkLine {
    int Width = 0;
    int Ascent = 0; // rows above the base line
    int Height = 0;
    std::vector<std::uint8_t> Ink; // Width * Height, 1 where a glyph has ink
    int InkCount = 0;
    bool Has(int x, int y) const { return Ink[static_cast<std::size_t>(y) * Width + x] != 0; }
};

// The file of the installed family (empty when fontconfig finds that family under no other name).
inline std::string FontFileOf(const char* family) {
    std::string file;
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config == nullptr) return file;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
        FcChar8* name = nullptr;
        FcChar8* path = nullptr;
        bool sameFamily = false;
        for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; ++i)
            sameFamily = sameFamily || std::string(reinterpret_cast<char*>(name)) == family;
        if (sameFamily && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch)
            file = reinterpret_cast<char*>(path);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    return file;
}

// The line as FreeType draws it; Width 0 when the face cannot be read.
inline InkLine DrawLine(const std::string& fontFile, int emPixels, const std::u32string& text) {
    struct Glyph {
        int X, Top, Width, Rows;
        std::vector<std::uint8_t> Ink;
    };
    InkLine line;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0) return line;
    if (FT_New_Face(library, fontFile.c_str(), 0, &face) == 0 && FT_Set_Pixel_Sizes(face, 0, emPixels) == 0) {
        std::vector<Glyph> glyphs;
        int pen = 0, descent = 0;
        for (char32_t c : text) {
            if (FT_Load_Char(face, c, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO) != 0 ||
                FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO) != 0)
                continue;
            const FT_Bitmap& bitmap = face->glyph->bitmap;
            Glyph glyph{pen + face->glyph->bitmap_left,
                        face->glyph->bitmap_top,
                        static_cast<int>(bitmap.width),
                        static_cast<int>(bitmap.rows),
                        {}};
            for (int y = 0; y < glyph.Rows; ++y)
                for (int x = 0; x < glyph.Width; ++x)
                    glyph.Ink.push_back((bitmap.buffer[y * bitmap.pitch + x / 8] >> (7 - x % 8)) & 1);
            line.Ascent = std::max(line.Ascent, glyph.Top);
            descent = std::max(descent, glyph.Rows - glyph.Top);
            line.Width = std::max({line.Width, glyph.X + glyph.Width, pen});
            pen += static_cast<int>((face->glyph->advance.x + 32) >> 6);
            glyphs.push_back(std::move(glyph));
        }
        line.Height = line.Ascent + descent;
        line.Ink.assign(static_cast<std::size_t>(line.Width) * line.Height, 0);
        for (const Glyph& glyph : glyphs)
            for (int y = 0; y < glyph.Rows; ++y)
                for (int x = 0; x < glyph.Width; ++x)
                    if (glyph.Ink[static_cast<std::size_t>(y) * glyph.Width + x] != 0 && glyph.X + x >= 0)
                        line.Ink[static_cast<std::size_t>(line.Ascent - glyph.Top + y) * line.Width +
                                 glyph.X + x] = 1;
        line.InkCount = static_cast<int>(std::count(line.Ink.begin(), line.Ink.end(), 1));
    }
    if (face != nullptr) FT_Done_Face(face);
    FT_Done_FreeType(library);
    return line;
}

// Whether the line stands in the picture with its pen starting at x and its base line at y.
inline bool LineAt(const Pixels& picture, const InkLine& line, std::uint32_t ink, std::uint32_t paper, int x,
                   int y) {
    const int top = y - line.Ascent;
    if (x < 0 || top < 0 || x + line.Width > picture.Width || top + line.Height > picture.Height)
        return false;
    for (int row = 0; row < line.Height; ++row)
        for (int column = 0; column < line.Width; ++column)
            if (picture.At(x + column, top + row) != (line.Has(column, row) ? ink : paper)) return false;
    return true;
}

// Looks for the line within radius pixels of (x, y) (pen start, base line).
inline bool FindLine(const Pixels& picture, const InkLine& line, std::uint32_t ink, std::uint32_t paper,
                     int x, int y, int radius, int* foundX, int* foundY) {
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
            if (LineAt(picture, line, ink, paper, x + dx, y + dy)) {
                *foundX = x + dx;
                *foundY = y + dy;
                return true;
            }
    return false;
}

// Pixels of the colour within the rectangle [left, right) x [top, bottom).
inline int CountColour(const Pixels& picture, std::uint32_t colour, int left, int top, int right,
                       int bottom) {
    int count = 0;
    for (int y = std::max(0, top); y < std::min(picture.Height, bottom); ++y)
        for (int x = std::max(0, left); x < std::min(picture.Width, right); ++x)
            if (picture.At(x, y) == colour) ++count;
    return count;
}

} // namespace DialogTest
