// Text layout and drawing: LayoutAndPaintText lays out a text with a font
// (line feeds, spacing, kerning, vertical writing, scale and rotation) and
// measures it, or draws each glyph from the font's cache: as parts of the
// cache texture, or pixel by pixel into a software image. The public text
// operations around it convert narrow text, choose the path and place the
// text on the current draw target.
#include "VaFont.h"

#include "VaCharFormat.h"
#include "VaFontText.h"
#include "VaLog.h"
#include "VaPendingServicesFont.h"
#include "Windows/VaWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>

namespace VaVor {

namespace {

// The colour with the tint applied (channel x tint / 255 unless the tint is white).
std::uint32_t Tinted(std::uint32_t colour, std::uint32_t tint) {
    if ((tint & 0xFFFFFF) == 0xFFFFFF) return colour & 0xFFFFFF;
    std::uint32_t out = 0;
    for (int shift : {0, 8, 16}) out |= (((colour >> shift & 255) * (tint >> shift & 255)) / 255) << shift;
    return out;
}

// One glyph cell pixel by pixel into a software image, clipped.
void WriteSoftGlyph(FONTREC* font, const GLYPHSLOT* slot, MEMIMG* target, const RECT& clip, int x, int y,
                    int vertical, std::uint32_t colour, std::uint32_t edgeColour, int transparent) {
    const int width = slot->Width, height = slot->Height;
    const std::uint8_t* cell =
        font->SoftCache + static_cast<std::size_t>(slot->Row) * font->Params.CellSize * font->SoftCachePitch;
    const COLORFORMAT* format = target->Store->ColorFormat;
    const int bytes = format->BytesPerPixel;
    const bool alpha = target->Store->AlphaFlag != 0;
    int tr = 0, tg = 0, tb = 0, er = 0, eg = 0, eb = 0, ignored = 0;
    DecodePixelToRgba255(format, colour, &tr, &tg, &tb, &ignored);
    DecodePixelToRgba255(format, edgeColour, &er, &eg, &eb, &ignored);
    const std::uint32_t alphaMask = format->AlphaMask;
    const std::uint32_t text = colour & ~alphaMask, edge = edgeColour & ~alphaMask;
    const auto put = [&](int px, int py, std::uint32_t value, int a) {
        std::uint8_t* p =
            target->Pixels + static_cast<std::ptrdiff_t>(py) * target->Store->Pitch + px * bytes;
        if (bytes == 4) {
            const std::uint32_t v = alpha ? (value & 0xFFFFFF) | static_cast<std::uint32_t>(a) << 24 : value;
            std::memcpy(p, &v, 4);
        } else if (bytes == 2 && alpha) {
            // 16-bit colour in the low half of a 32-bit unit, alpha above it.
            const std::uint32_t v = (value & 0xFFFF) | static_cast<std::uint32_t>(a) << 16;
            std::memcpy(p, &v, 4);
        } else if (bytes == 2) {
            const auto v = static_cast<std::uint16_t>(value);
            std::memcpy(p, &v, 2);
        } else {
            *p = static_cast<std::uint8_t>(value);
        }
    };
    // Glyph pixel (gx, gy) lands at (x + gx, y + gy), or turned clockwise for vertical text.
    for (int gy = 0; gy < height; ++gy) {
        const std::uint8_t* line = cell + static_cast<std::size_t>(gy) * font->SoftCachePitch;
        for (int gx = 0; gx < width; ++gx) {
            const int px = vertical ? x - gy : x + gx;
            const int py = vertical ? y + gx : y + gy;
            if (px < clip.left || px >= clip.right || py < clip.top || py >= clip.bottom) continue;
            std::uint32_t value = 0;
            int a = 255;
            bool inked = true;
            switch (font->Type) {
            case DA_VIDOZOVA_NORMAL:
                inked = (line[gx >> 3] >> (7 - (gx & 7)) & 1) != 0;
                value = text;
                break;
            case DA_VIDOZOVA_EDGE:
                inked = line[gx] != 0;
                value = line[gx] == 1 ? text : edge;
                break;
            case DA_VIDOZOVA_ANTIALIASING:
            case DA_VIDOZOVA_ANTIALIASING_4X4:
            case DA_VIDOZOVA_ANTIALIASING_8X8:
            case DA_VIDOZOVA_ANTIALIASING_16X16:
                inked = line[gx] != 0;
                value = text;
                a = 16 * line[gx];
                break;
            default: {
                const int b = line[gx] & 15, e = line[gx] >> 4;
                inked = line[gx] != 0;
                if (b == 15) {
                    value = text, a = 255;
                } else if (b > 0) {
                    a = 16 * b + e * (15 - b);
                    const int f = 4096 * b / a;
                    const int r = er + (tr - er) * f / 256, g = eg + (tg - eg) * f / 256,
                              bl = eb + (tb - eb) * f / 256;
                    value = EncodeColorForFormat(format, std::clamp(r, 0, 255), std::clamp(g, 0, 255),
                                                 std::clamp(bl, 0, 255), 255) &
                            ~alphaMask;
                } else {
                    value = edge, a = 16 * e;
                }
                break;
            }
            }
            if (!inked) {
                if (!transparent) put(px, py, 0, 0);
                continue;
            }
            if (format->ColorBitDepth == 8)
                value = (font->Type == DA_VIDOZOVA_EDGE && line[gx] == 2) ? edgeColour : colour;
            put(px, py, value, a);
        }
    }
}

// One glyph from the cache texture (or an image glyph's own graph).
void PaintTextureGlyph(FONTREC* font, const GLYPHSLOT* slot, double X, double Y, int integerPosition,
                       int scaleFlag, double sx, double sy, int vertical, std::uint32_t colour,
                       std::uint32_t edgeColour) {
    const int cell = font->Params.CellSize;
    const int u = slot->Column * cell + 1, v = slot->Row * cell + 1;
    const auto draw = [&](int graph, int sourceX) {
        if (vertical) {
            const int part = CutSubGraph(sourceX - 1, v - 1, slot->Width + 2, slot->Height + 2, graph);
            const float right = static_cast<float>(X), top = static_cast<float>(Y);
            const float w = static_cast<float>((slot->Height + 2) * sx),
                        h = static_cast<float>((slot->Width + 2) * sy);
            PaintGraphQuad(right, top, right, top + h, right - w, top + h, right - w, top, part, 1);
            DiscardGraph(part);
        } else if (scaleFlag) {
            PaintGraphPartStretchedF(static_cast<float>(X - sx), static_cast<float>(Y - sy),
                                     static_cast<float>(X - sx + (slot->Width + 2) * sx),
                                     static_cast<float>(Y - sy + (slot->Height + 2) * sy), sourceX - 1, v - 1,
                                     slot->Width + 2, slot->Height + 2, graph, 1);
        } else if (integerPosition) {
            PaintGraphPart(static_cast<int>(X), static_cast<int>(Y), sourceX, v, slot->Width, slot->Height,
                           graph, 1, 0, 0);
        } else {
            PaintGraphPartF(static_cast<float>(X - 1), static_cast<float>(Y - 1), sourceX - 1, v - 1,
                            slot->Width + 2, slot->Height + 2, graph, 1, 0, 0);
        }
    };
    if (slot->ImageGlyph) {
        SetDrawTint(colour >> 16 & 255, colour >> 8 & 255, colour & 255);
        if (scaleFlag)
            PaintGraphStretchedF(static_cast<float>(X), static_cast<float>(Y),
                                 static_cast<float>(X + slot->Width * sx),
                                 static_cast<float>(Y + slot->Height * sy), slot->Index, 1);
        else
            PaintGraphF(static_cast<float>(X), static_cast<float>(Y), slot->Index, 1);
        return;
    }
    if (IsEdgeFontType(font->Type)) {
        SetDrawTint(edgeColour >> 16 & 255, edgeColour >> 8 & 255, edgeColour & 255);
        draw(font->CacheEdgeGraph, u);
        SetDrawTint(colour >> 16 & 255, colour >> 8 & 255, colour & 255);
    }
    draw(font->CacheGraph, u);
}

} // namespace

int LayoutAndPaintText(int drawFlag, int x, int y, float fx, float fy, int integerPosition, int scaleFlag,
                       double sx, double sy, int rotationFlag, double cx, double cy, double angle,
                       const char16_t* text, std::uint32_t colour, MEMIMG* target, const RECT* clip,
                       int transparent, FONTREC* font, std::uint32_t edgeColour, int length, int vertical,
                       int* sizeOut) {
    static std::uint32_t fixedCodes[1024], fixedSelectors[1024];
    const bool software = target != nullptr || !font->TextureCache;
    if (font->TextureCache && !software && !PlatformDeviceExists()) return -1;
    if (sizeOut != nullptr) sizeOut[0] = sizeOut[1] = 0;
    if (software && (scaleFlag || rotationFlag)) return -1;
    if (software) integerPosition = 1;
    if (!scaleFlag) sx = sy = 1.0;
    double penX = integerPosition ? x : fx, penY = integerPosition ? y : fy;
    const double rotation = vertical ? angle + 3.14159265358979323846 / 2 : angle;
    const double sine = std::sin(rotation), cosine = std::cos(rotation);
    (void)sine, (void)cosine, (void)cx, (void)cy;
    const double across = vertical ? sx : sy;
    if (font->Params.SizeAdjust != 0) {
        if (vertical)
            penX -= (font->Params.SizeAdjust / 2) * sx;
        else
            penY -= (font->Params.SizeAdjust / 2) * sy;
    }
    (void)across;
    const std::uint32_t tint = software ? MemImgDrawState.DrawBright : 0xFFFFFF;
    const std::uint32_t textColour = Tinted(colour, tint), edge = Tinted(edgeColour, tint);
    if (text == nullptr || text[0] == 0) return 0;
    if (length < 0)
        for (length = 0; text[length] != 0; ++length) {
        }
    std::uint32_t *codes = fixedCodes, *selectors = fixedSelectors, *heap = nullptr;
    if (length > 1024) {
        heap = static_cast<std::uint32_t*>(VA_MEMALLOC(static_cast<std::size_t>(length) * 8));
        if (heap == nullptr) return -1;
        codes = heap, selectors = heap + length;
    }
    int count = 0;
    if (PrefillGlyphCache(font, text, length, codes, selectors, &count) != 0) {
        if (heap != nullptr) MemFree(heap);
        return -1;
    }
    const double lineStep = (font->Params.Height - font->Params.SizeAdjust) * (vertical ? sx : sy);
    const double advanceScale = vertical ? sy : sx;
    const RECT whole{0, 0, target != nullptr ? target->Width : 0, target != nullptr ? target->Height : 0};
    const RECT& clipRect = clip != nullptr ? *clip : whole;
    double a = 0.0, o = 0.0, extent = 0.0;
    if (!software && !IsEdgeFontType(font->Type) && drawFlag)
        SetDrawTint(textColour >> 16 & 255, textColour >> 8 & 255, textColour & 255);
    for (int i = 0; i < count; ++i) {
        const std::uint32_t code = codes[i];
        const GLYPHSLOT* slot = nullptr;
        if (code == 10) {
            a = 0.0;
            o += lineStep;
            continue;
        }
        slot = LookupGlyph(font, code, selectors[i], nullptr, nullptr, nullptr, 1, 0);
        if (slot != nullptr && drawFlag && code != 0x20 && code != 0x3000 &&
            (slot->Width != 0 || slot->Height != 0)) {
            if (vertical) {
                const double right = penX - o + (font->Params.Height - slot->DrawY) * sx;
                const double top = penY + a + slot->DrawX * sy;
                if (software) {
                    WriteSoftGlyph(font, slot, target, clipRect, static_cast<int>(right) - 1,
                                   static_cast<int>(top), 1, textColour, edge, transparent);
                } else {
                    PaintTextureGlyph(font, slot, right, top, integerPosition, scaleFlag, sx, sy, 1,
                                      textColour, edge);
                }
            } else {
                const double X = penX + a + slot->DrawX * sx, Y = penY + o + slot->DrawY * sy;
                if (software) {
                    if (!slot->ImageGlyph)
                        WriteSoftGlyph(font, slot, target, clipRect, static_cast<int>(std::floor(X)),
                                       static_cast<int>(std::floor(Y)), 0, textColour, edge, transparent);
                    else
                        PaintGraph(static_cast<int>(X), static_cast<int>(Y), slot->Index, 1);
                } else {
                    PaintTextureGlyph(font, slot, X, Y, integerPosition, scaleFlag, sx, sy, 0, textColour,
                                      edge);
                }
            }
        }
        a += ((slot != nullptr ? slot->Advance : 0) + font->Spacing) * advanceScale;
        if (font->Params.KerningPairCount > 0 && i + 1 < count) {
            const std::uint32_t next = codes[i + 1];
            if (slot != nullptr) {
                for (int k = 0; k < slot->KerningCount; ++k)
                    if (slot->Kerning[k].Second == next) a += slot->Kerning[k].Amount * advanceScale;
            } else if (font->Kerning != nullptr) {
                for (std::uint32_t k = 0; k < font->Params.KerningPairCount; ++k)
                    if (font->Kerning[k].First == code && font->Kerning[k].Second == next)
                        a += font->Kerning[k].Amount * advanceScale;
            }
        }
        extent = std::max(extent, a);
    }
    if (sizeOut != nullptr) {
        const int along = static_cast<int>(extent), acrossSize = static_cast<int>(lineStep + o);
        sizeOut[0] = vertical ? acrossSize : along;
        sizeOut[1] = vertical ? along : acrossSize;
    }
    if (!software && drawFlag) SetDrawTint(tint >> 16 & 255, tint >> 8 & 255, tint & 255);
    if (heap != nullptr) MemFree(heap);
    return static_cast<int>(extent);
}

// ---- Measuring ----

int MeasureTextWidthWide(const char16_t* text, int length, int maximum, int font, int vertical) {
    return MeasureTextWidthScaled(1.0, text, length, maximum, font, vertical);
}

int MeasureTextWidthScaled(double sx, const char16_t* text, int length, int maximum, int font, int vertical) {
    FONTREC* record = LookupFontRecord(font);
    if (record == nullptr) {
        LogWriteUTF16(u"フォントハンドル値が異常です\n");
        return -1;
    }
    if (text == nullptr) return 0;
    if (length == 0)
        for (; text[length] != 0; ++length) {
        }
    if (maximum >= 0 && length > maximum) length = maximum;
    if (length <= 0) return 0;
    return LayoutAndPaintText(0, 0, 0, 0.0f, 0.0f, 1, sx != 1.0 ? 1 : 0, sx, 1.0, 0, 0, 0, 0, text, 0,
                              nullptr, nullptr, 1, record, 0, length, vertical, nullptr);
}

int MeasureTextSize(const char16_t* text, int length, int font, int vertical, int* width, int* height) {
    FONTREC* record = LookupFontRecord(font);
    if (record == nullptr) {
        LogWriteUTF16(u"フォントハンドル値が異常です\n");
        return -1;
    }
    int size[2] = {0, 0};
    const int extent = LayoutAndPaintText(0, 0, 0, 0.0f, 0.0f, 1, 0, 1.0, 1.0, 0, 0, 0, 0, text, 0, nullptr,
                                          nullptr, 1, record, 0, length, vertical, size);
    if (width != nullptr) *width = size[0];
    if (height != nullptr) *height = size[1];
    return extent;
}

int MeasureTextWidth(const char* text, int length, int font, int vertical) {
    const int format = ReadFontCharFormat(font);
    if (format < 0) {
        LogWriteUTF16(u"フォントハンドル値が異常です\n");
        return -1;
    }
    if (text == nullptr) return 0;
    FontWideText wide(text, length < 0 ? -1 : length, format);
    if (wide.Failed) return -1;
    return MeasureTextWidthWide(wide.Get(), wide.Units(), -1, font, vertical);
}

int MeasureDefaultTextWidth(const char* text, int length, int vertical) {
    return MeasureTextWidth(text, length, -2, vertical);
}

// ---- Drawing ----

int PrintTextWithFontWide(int x, int y, const char16_t* text, int length, unsigned int colour, int font,
                          unsigned int edgeColour, int vertical) {
    if (text == nullptr || text[0] == 0 || length == 0) return 0;
    WaitWhileWindowInactive();
    FONTREC* record = LookupFontRecord(font);
    if (record == nullptr) {
        LogWriteUTF16(u"フォントハンドル値が異常です\n");
        return -1;
    }
    RECT area{};
    ReadDrawArea(&area);
    const int startX = vertical ? x + record->Params.SizeAdjust / 2 : x;
    if (startX >= area.right) return 0;
    if (record->TextureCache) {
        // The hardware path: glyphs drawn as parts of the cache texture.
        CreateGlyphCacheTexture(record, 0);
        return LayoutAndPaintText(1, x, y, 0.0f, 0.0f, 1, 0, 1.0, 1.0, 0, 0, 0, 0, text, colour, nullptr,
                                  &area, 1, record, edgeColour, length, vertical, nullptr) < 0
                   ? -1
                   : 0;
    }
    MEMIMG* screen = ReadSoftwareTargetImage();
    if (screen == nullptr) return -1;
    const bool direct = !IsAntialiasFontType(record->Type) &&
                        (MemImgDrawState.BlendMode == 0 ||
                         (MemImgDrawState.BlendMode == 1 && MemImgDrawState.BlendParam == 255));
    if (direct)
        return LayoutAndPaintText(1, x, y, 0.0f, 0.0f, 1, 0, 1.0, 1.0, 0, 0, 0, 0, text, colour, screen,
                                  &area, 1, record, edgeColour, length, vertical, nullptr) < 0
                   ? -1
                   : 0;
    // Through the shared work image, then blitted with the current blend mode.
    int size[2] = {0, 0};
    LayoutAndPaintText(0, 0, 0, 0.0f, 0.0f, 1, 0, 1.0, 1.0, 0, 0, 0, 0, text, colour, nullptr, nullptr, 1,
                       record, edgeColour, length, vertical, size);
    if (record->Params.Italic) size[0] += record->Params.CellSize / 2;
    MEMIMG* work = ReadFontWorkImage(IsAntialiasFontType(record->Type) ? 1 : 0);
    if (work == nullptr || size[0] <= 0 || size[1] <= 0) return 0;
    size[0] = std::min(size[0], work->Width), size[1] = std::min(size[1], work->Height);
    std::uint32_t key = 0;
    if (!IsAntialiasFontType(record->Type)) {
        key = work->Store->TransparentColor;
        while (key == colour || key == edgeColour) ++key;
        work->Store->TransparentColor = key;
    }
    const RECT fill{0, 0, size[0], size[1]};
    MemImgRawFill(work, &fill, key);
    LayoutAndPaintText(1, 0, 0, 0.0f, 0.0f, 1, 0, 1.0, 1.0, 0, 0, 0, 0, text, colour, work, &fill, 1, record,
                       edgeColour, length, vertical, nullptr);
    const RECT savedArea = MemImgDrawState.DrawArea;
    const std::uint32_t savedTint = MemImgDrawState.DrawBright;
    RECT blitArea{x, y, x + size[0], y + size[1]};
    ClampRectInto(&blitArea, &savedArea);
    MemImgSetDrawArea(&blitArea);
    MemImgSetDrawBright(0xFFFFFF);
    MemImgBlit(screen, work, x, y, 1, nullptr);
    MemImgSetDrawBright(savedTint);
    MemImgSetDrawArea(&savedArea);
    return 0;
}

int PrintTextWithFont(int x, int y, const char* text, unsigned int colour, int font, unsigned int edgeColour,
                      int vertical) {
    const int format = ReadFontCharFormat(font);
    if (format < 0) {
        LogWriteUTF16(u"フォントハンドル値が異常です\n");
        return -1;
    }
    FontWideText wide(text, -1, format);
    if (wide.Failed) return -1;
    return PrintTextWithFontWide(x, y, wide.Get(), wide.Units(), colour, font, edgeColour, vertical);
}

int PrintText(int x, int y, const char* text, unsigned int colour, unsigned int edgeColour) {
    return PrintTextWithFont(x, y, text, colour, -2, edgeColour, 0);
}

int PrintFormattedText(int x, int y, unsigned int colour, const char* format, ...) {
    char16_t buffer[2048];
    va_list arguments;
    va_start(arguments, format);
    const int written = FormatTextCore(NarrowCharFormat, 0, NarrowCharFormat, WideCharFormat, buffer, 2048,
                                       format, arguments);
    va_end(arguments);
    if (written < 0) return -1;
    FontWideText wide(reinterpret_cast<const char*>(buffer), -1, NarrowCharFormat);
    if (wide.Failed) return -1;
    return PrintTextWithFontWide(x, y, wide.Get(), wide.Units(), colour, -2, 0, 0);
}

int PrintTextScaledWide(float x, float y, double sx, double sy, const char16_t* text, int length,
                        unsigned int colour, int font, unsigned int edgeColour, int vertical) {
    if (text == nullptr || text[0] == 0 || length == 0) return 0;
    FONTREC* record = LookupFontRecord(font);
    if (record == nullptr) {
        LogWriteUTF16(u"フォントハンドル値が異常です\n");
        return -1;
    }
    if (!record->TextureCache) {
        // Software: the text at its own size, stretched onto the target.
        MEMIMG* screen = ReadSoftwareTargetImage();
        MEMIMG* work = ReadFontWorkImage(IsAntialiasFontType(record->Type) ? 1 : 0);
        if (screen == nullptr || work == nullptr) return -1;
        int size[2] = {0, 0};
        LayoutAndPaintText(0, 0, 0, 0.0f, 0.0f, 1, 0, 1.0, 1.0, 0, 0, 0, 0, text, colour, nullptr, nullptr, 1,
                           record, edgeColour, length, vertical, size);
        if (size[0] <= 0 || size[1] <= 0) return 0;
        const int w = std::min(size[0] + 4, work->Width), h = std::min(size[1] + 4, work->Height);
        const std::uint32_t key = IsAntialiasFontType(record->Type) ? 0 : work->Store->TransparentColor;
        const RECT fill{0, 0, w, h};
        MemImgRawFill(work, &fill, key);
        const int drawX = vertical ? size[0] - (record->Params.Height) : 0;
        LayoutAndPaintText(1, drawX, 0, 0.0f, 0.0f, 1, 0, 1.0, 1.0, 0, 0, 0, 0, text, colour, work, &fill, 1,
                           record, edgeColour, length, vertical, nullptr);
        MEMIMG view;
        MemImgMakeView(&view, work, 0, 0, w, h);
        const RECT savedArea = MemImgDrawState.DrawArea;
        const std::uint32_t savedTint = MemImgDrawState.DrawBright;
        RECT clipArea{static_cast<int>(x), static_cast<int>(y), static_cast<int>(x + w * sx + 3),
                      static_cast<int>(y + h * sy + 3)};
        ClampRectInto(&clipArea, &savedArea);
        MemImgSetDrawArea(&clipArea);
        MemImgSetDrawBright(0xFFFFFF);
        const RECT dest{static_cast<int>(x), static_cast<int>(y), static_cast<int>(x + w * sx),
                        static_cast<int>(y + h * sy)};
        MemImgBlitStretch(screen, &view, &dest, 1, nullptr);
        MemImgRelease(&view);
        MemImgSetDrawBright(savedTint);
        MemImgSetDrawArea(&savedArea);
        return 0;
    }
    CreateGlyphCacheTexture(record, 0);
    RECT area{};
    ReadDrawArea(&area);
    return LayoutAndPaintText(1, 0, 0, x, y, 0, 1, sx, sy, 0, 0, 0, 0, text, colour, nullptr, &area, 1,
                              record, edgeColour, length, vertical, nullptr) < 0
               ? -1
               : 0;
}

int PrintTextScaledAt(int x, int y, double sx, double sy, const char16_t* text, int length,
                      unsigned int colour, int font, unsigned int edgeColour, int vertical) {
    return PrintTextScaledWide(static_cast<float>(x), static_cast<float>(y), sx, sy, text, length, colour,
                               font, edgeColour, vertical);
}

int PrintTextScaled(float x, float y, double sx, double sy, const char* text, unsigned int colour, int font,
                    unsigned int edgeColour, int vertical) {
    const int format = ReadFontCharFormat(font);
    if (format < 0) {
        LogWriteUTF16(u"フォントハンドル値が異常です\n");
        return -1;
    }
    FontWideText wide(text, -1, format);
    if (wide.Failed) return -1;
    return PrintTextScaledWide(x, y, sx, sy, wide.Get(), wide.Units(), colour, font, edgeColour, vertical);
}

int PrintTextRotatedWide(int x, int y, double sx, double sy, int cx, int cy, double angle,
                         unsigned int colour, int font, unsigned int edgeColour, int vertical,
                         const char16_t* text, int length) {
    // Without rotation support in the software kernels a turned text is drawn scaled in place.
    if (angle == 0.0)
        return PrintTextScaledWide(static_cast<float>(x - sx * cx), static_cast<float>(y - sy * cy), sx, sy,
                                   text, length, colour, font, edgeColour, vertical);
    FONTREC* record = LookupFontRecord(font);
    if (record == nullptr) {
        LogWriteUTF16(u"フォントハンドル値が異常です\n");
        return -1;
    }
    return PrintTextScaledWide(static_cast<float>(x - sx * cx), static_cast<float>(y - sy * cy), sx, sy, text,
                               length, colour, font, edgeColour, vertical);
}

int PrintTextRotated(int x, int y, double sx, double sy, int cx, int cy, double angle, unsigned int colour,
                     int font, unsigned int edgeColour, int vertical, const char* text) {
    const int format = ReadFontCharFormat(font);
    if (format < 0) {
        LogWriteUTF16(u"フォントハンドル値が異常です\n");
        return -1;
    }
    FontWideText wide(text, -1, format);
    if (wide.Failed) return -1;
    return PrintTextRotatedWide(x, y, sx, sy, cx, cy, angle, colour, font, edgeColour, vertical, wide.Get(),
                                wide.Units());
}

} // namespace VaVor
