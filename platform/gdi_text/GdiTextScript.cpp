// Uniscribe's itemising and shaping as far as the font system uses them: one
// item for the whole text, and the glyphs of a text in the selected font
// shaped by HarfBuzz over the font's FreeType face (variation sequences give
// the face's variant glyphs).
#include "platform/gdi_text/GdiTextFont.h"

#include <hb-ft.h>
#include <hb.h>

namespace Win32 {

namespace {

// What a script cache holds: the shaping font made for the face.
struct ShapeCache {
    hb_font_t* Font = nullptr;
};

} // namespace

HRESULT ScriptItemize(const WCHAR* text, int count, int maxItems, const SCRIPT_CONTROL*, const SCRIPT_STATE*,
                      SCRIPT_ITEM* items, int* itemCount) {
    if (text == nullptr || count <= 0 || maxItems < 2 || items == nullptr || itemCount == nullptr)
        return E_INVALIDARG;
    items[0] = SCRIPT_ITEM{0, SCRIPT_ANALYSIS{}};
    items[1] = SCRIPT_ITEM{count, SCRIPT_ANALYSIS{}};
    *itemCount = 1;
    return S_OK;
}

HRESULT ScriptShape(HDC dc, SCRIPT_CACHE* cache, const WCHAR* text, int count, int maxGlyphs,
                    SCRIPT_ANALYSIS*, WORD* glyphs, WORD* logicalClusters, SCRIPT_VISATTR* attributes,
                    int* glyphCount) {
    if (cache == nullptr || text == nullptr || count <= 0 || glyphs == nullptr || glyphCount == nullptr)
        return E_INVALIDARG;
    std::lock_guard guard(GdiText::TextLock());
    auto* shape = static_cast<ShapeCache*>(*cache);
    if (shape == nullptr) {
        GdiText::FontObject* font = dc != nullptr ? GdiText::SelectedFont(dc) : nullptr;
        if (font == nullptr) return E_PENDING;
        shape = new ShapeCache;
        shape->Font = hb_ft_font_create_referenced(font->Face);
        *cache = shape;
    }
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf16(buffer, reinterpret_cast<const std::uint16_t*>(text), count, 0, count);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(shape->Font, buffer, nullptr, 0);
    unsigned int length = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &length);
    if (static_cast<int>(length) > maxGlyphs) {
        hb_buffer_destroy(buffer);
        return E_OUTOFMEMORY;
    }
    for (unsigned int i = 0; i < length; ++i) {
        glyphs[i] = static_cast<WORD>(info[i].codepoint);
        if (attributes != nullptr) attributes[i] = SCRIPT_VISATTR{0};
    }
    if (logicalClusters != nullptr)
        for (int c = 0; c < count; ++c) {
            WORD cluster = 0;
            for (unsigned int i = 0; i < length; ++i)
                if (static_cast<int>(info[i].cluster) <= c) cluster = static_cast<WORD>(i);
            logicalClusters[c] = cluster;
        }
    *glyphCount = static_cast<int>(length);
    hb_buffer_destroy(buffer);
    return S_OK;
}

HRESULT ScriptFreeCache(SCRIPT_CACHE* cache) {
    if (cache == nullptr) return E_INVALIDARG;
    std::lock_guard guard(GdiText::TextLock());
    if (auto* shape = static_cast<ShapeCache*>(*cache)) {
        hb_font_destroy(shape->Font);
        delete shape;
    }
    *cache = nullptr;
    return S_OK;
}

} // namespace Win32
