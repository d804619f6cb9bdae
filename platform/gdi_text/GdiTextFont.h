// The font object of the text stand-in (an HFONT): its FreeType face at the
// requested pixel size, its metrics and the last glyph it rendered.
#pragma once

#include "platform/gdi_text/GdiTextInternal.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <vector>

namespace Win32::GdiText {

// A glyph as rendered: 1 bit (most significant first) or 0-255 per pixel.
struct RenderedGlyph {
    unsigned Index = 0;
    bool Mono = false;
    int Width = 0, Rows = 0, Pitch = 0; // Pitch: bytes per row of Bits
    int Left = 0, Top = 0;              // black box from the pen, Top upward
    int Advance = 0;
    std::vector<std::uint8_t> Bits;
};

struct FontObject final : GdiExtraObject {
    ~FontObject() override;
    int Describe(int size, void* buffer) override;

    LOGFONTW Log{};
    FaceEntry Entry;
    FT_Face Face = nullptr;
    bool Scalable = true;
    bool SyntheticBold = false;
    bool SyntheticItalic = false;
    int Ppem = 0;
    TEXTMETRICW Metrics{};
    bool KerningRead = false;
    std::vector<KERNINGPAIR> Kerning;
    bool HasLast = false;
    RenderedGlyph Last;
};

// The font selected into a context, or null.
FontObject* SelectedFont(HDC dc);
// Renders one glyph by its index (the last one is kept); false when FreeType fails.
bool RenderGlyph(FontObject& font, unsigned index, bool mono, const RenderedGlyph** out);
// The glyph index of a character (0, the missing glyph, when the face has none).
unsigned GlyphIndexOf(FontObject& font, std::uint32_t code);
// Decodes UTF-16 into code points (a lone surrogate stands for itself).
std::vector<std::uint32_t> DecodeUtf16(const WCHAR* text, int count);

} // namespace Win32::GdiText
