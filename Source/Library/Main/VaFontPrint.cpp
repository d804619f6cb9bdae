// The public text operations: measuring, and drawing plain, scaled and rotated
// text. Each drawing operation runs a common front (checks, the mask hooks and the
// subtract emulation around the text's rectangle) and then one path: glyphs drawn
// from the font's cache texture, or, in software, written into the draw target or
// into the shared work image that is then blitted, stretched or rotated onto it.
#include "VaFont.h"

#include "VaBase.h"
#include "VaCharFormat.h"
#include "VaFontText.h"
#include "VaGraphics.h"
#include "VaLog.h"
#include "VaMask.h"
#include "VaSoftShapes.h"
#include "Windows/VaWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>

namespace VaVor {

namespace {

FONTREC* FontOrLog(int font) {
    FONTREC* record = LookupFontRecord(font);
    if (record == nullptr) LogWriteUTF16(u"フォントハンドル値が異常です\n");
    return record;
}

bool HasLineFeed(const char16_t* text, int length) {
    for (int i = 0; length < 0 ? text[i] != 0 : i < length; ++i)
        if (text[i] == 10) return true;
    return false;
}

enum class TextKind { Plain, Scaled, Rotated };

// The draw of a text after its start: the 2D projection, then the path, wrapped in the
// mask hooks and the subtract emulation over the text's rectangle when either is needed.
template <class Path>
int RunTextPath(FONTREC* font, TextKind kind, int x, int y, double sy, int vertical, const char16_t* text,
                int length, Path path) {
    if (IsHardwareRendering()) Apply2DProjection();
    const bool emulate = GraphSys.Draw.BlendMode == 3 && GraphSys.ReverseSubtract == 0 && font->TextureCache;
    const bool masked = MaskInUse() != 0;
    if (!emulate && !masked) return path();
    const RECT area = GraphSys.DrawArea;
    const int height = font->Params.Height, half = font->Params.SizeAdjust / 2;
    // More lines than one reach below the first (or, for vertical text, left of it).
    const bool lines = HasLineFeed(text, length);
    RECT rect = area;
    // Positions from x or y, held to the int range.
    const auto from = [](int p, double d) { return SaturateToInt(p + d); };
    if (kind == TextKind::Plain) {
        if ((vertical ? from(x, half) : x) >= area.right) return 0;
        rect = vertical
                   ? RECT{lines ? area.left : from(x, half), y, from(x, height + 2.0 * half + 3), area.bottom}
                   : RECT{x, from(y, -half), area.right, lines ? area.bottom : from(y, height + 3.0)};
    } else if (kind == TextKind::Scaled) {
        if (x >= area.right) return 0;
        const double across = SaturateToInt(height * sy) + 3.0;
        rect = vertical ? RECT{lines ? area.left : x, y, from(x, across), area.bottom}
                        : RECT{x, y, area.right, lines ? area.bottom : from(y, across)};
    }
    ClampRectInto(&rect, &area);
    if (masked) PrepareMaskBeforeDraw(rect.left, rect.top, rect.right, rect.bottom);
    if (emulate) BeginSubtractEmulation(&rect);
    const int result = path();
    if (emulate) EndSubtractEmulation(&rect);
    if (masked) ApplyMaskAfterDraw(rect.left, rect.top, rect.right, rect.bottom);
    return result;
}

// The start of a text draw: an empty text or draw area draws nothing, the window is waited for,
// the font is looked up. 0 to draw nothing, -1 for an invalid font, 1 to go on.
int BeginTextDraw(const char16_t* text, int length, int font, FONTREC** record) {
    if (text == nullptr || text[0] == 0 || length == 0 || GraphSys.DrawAreaEmpty) return 0;
    WaitWhileWindowInactive();
    *record = FontOrLog(font);
    return *record != nullptr ? 1 : -1;
}

std::uint32_t TintWord() {
    return static_cast<std::uint32_t>(GraphSys.Draw.TintRed) << 16 |
           static_cast<std::uint32_t>(GraphSys.Draw.TintGreen) << 8 | GraphSys.Draw.TintBlue;
}

void RestoreTint(std::uint32_t tint) {
    SetDrawTint(static_cast<int>(tint >> 16 & 255), static_cast<int>(tint >> 8 & 255),
                static_cast<int>(tint & 255));
}

// The work image of a font and its key: 0 for anti-aliased fonts (the image with
// alpha), else the image's key counted up until it differs from the text's colours.
MEMIMG* ChooseWorkImage(const FONTREC* font, std::uint32_t colour, std::uint32_t edgeColour,
                        std::uint32_t* key) {
    const bool antialiased = IsAntialiasFontType(font->Type);
    MEMIMG* work = antialiased ? &GraphSys.FontWorkAlphaImage : &GraphSys.FontWorkImage;
    if (!MemImgIsValid(work)) return nullptr;
    *key = 0;
    if (!antialiased) {
        // The colours compared are those the glyphs are written in (after the tint).
        const COLORFORMAT* format = work->Store->ColorFormat;
        const std::uint32_t mask =
            format->ColorBitDepth >= 32 ? 0xFFFFFFu : (1u << format->ColorBitDepth) - 1;
        const auto written = [&](std::uint32_t c) {
            const std::uint8_t tint[3] = {GraphSys.Draw.TintRed, GraphSys.Draw.TintGreen,
                                          GraphSys.Draw.TintBlue};
            if (tint[0] == 255 && tint[1] == 255 && tint[2] == 255) return c & mask;
            int r = 0, g = 0, b = 0, a = 0;
            DecodePixelToRgba255(format, c, &r, &g, &b, &a);
            return EncodeColorForFormat(format, r * tint[0] / 255, g * tint[1] / 255, b * tint[2] / 255, 0) &
                   mask;
        };
        const std::uint32_t text = written(colour), edge = written(edgeColour);
        std::uint32_t value = work->Store->TransparentColor & mask;
        while (value == text || value == edge) value = (value + 1) & mask;
        work->Store->TransparentColor = value;
        *key = value;
    }
    return work;
}

// The text's size from a measuring call; italic fonts are widened by half a cell. ink, when
// given, receives what the text writes with the pen at (0, 0).
void MeasureForWork(FONTREC* font, const char16_t* text, int length, int vertical, int size[2],
                    TEXTINK* ink = nullptr) {
    size[0] = size[1] = 0;
    LayoutAndPaintText(0, 0, 0, 0.0f, 0.0f, 1, 0, 1.0, 1.0, 0, 0, 0, 0, text, 0, nullptr, nullptr, 1, font, 0,
                       length, vertical, size, ink);
    if (font->Params.Italic) size[0] += font->Params.CellSize / 2;
}

// The part of the work image a text written at (startX, 0) can change inside fill: the union of
// its glyph boxes. Blits skip the key that fills the rest, so only this part needs filling and
// blitting; images without a transparent colour take the whole. ink is what the text writes at
// the pen (0, 0), and afterwards at (startX, 0).
RECT InkedWorkRect(FONTREC* font, const char16_t* text, int length, int vertical, int startX, TEXTINK* ink,
                   const MEMIMG* work, const RECT& fill) {
    if (startX != 0) {
        int size[2];
        LayoutAndPaintText(0, startX, 0, 0.0f, 0.0f, 1, 0, 1.0, 1.0, 0, 0, 0, 0, text, 0, nullptr, nullptr, 1,
                           font, 0, length, vertical, size, ink);
    }
    if (!work->Store->UseTransparent) return fill;
    RECT inked = ink->Box;
    ClampRectInto(&inked, &fill);
    return inked;
}

// The rectangle into which the software renderer stretches a width x height image of text placed at
// (x, y) and scaled by (sx, sy): whole pixels (held to the int range), its corners in reverse order
// along a negative scale.
RECT TextStretchRect(double x, double y, int width, int height, double sx, double sy) {
    return RECT{SaturateToInt(x), SaturateToInt(y), SaturateToInt(x + width * sx),
                SaturateToInt(y + height * sy)};
}

// What scaled text placed at (x, y) may change: its scaled rectangle and 3 pixels more, within the
// draw area; nothing along a negative scale.
RECT ScaledTextClip(double x, double y, int width, int height, double sx, double sy, const RECT& area) {
    RECT clip{SaturateToInt(x), SaturateToInt(y), SaturateToInt(x + width * sx + 3),
              SaturateToInt(y + height * sy + 3)};
    ClampRectInto(&clip, &area);
    return clip;
}

// The pixel about which the software renderer turns a width x height image of text that the rotated
// text operation places at (x, y) about its point (cx, cy): the image's centre from that point,
// scaled and turned.
void TurnCentreOfText(double x, double y, int width, int height, double sx, double sy, double cx, double cy,
                      double angle, int* centreX, int* centreY) {
    const double ox = (width / 2.0 - cx) * sx, oy = (height / 2.0 - cy) * sy;
    const double s = std::sin(angle), c = std::cos(angle);
    *centreX = SaturateToInt(x + ox * c - oy * s);
    *centreY = SaturateToInt(y + ox * s + oy * c);
}

// Where the software renderer stretches the image of a horizontal text whose pen starts at (x, y):
// the whole-pixel rectangle from there, the image's size scaled. Scaled text (with its draw area
// given) shows only what its clip lets through.
TEXTTURN StretchOfText(FONTREC* font, const char16_t* text, int length, double x, double y, double sx,
                       double sy, const RECT* scaledTextArea) {
    int size[2];
    MeasureForWork(font, text, length, 0, size);
    TEXTTURN stretch{};
    stretch.Width = size[0], stretch.Height = size[1];
    stretch.Stretched = true;
    const RECT& r = stretch.Stretch = TextStretchRect(x, y, size[0], size[1], sx, sy);
    stretch.Shown = RECT{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
                         std::max(r.top, r.bottom)};
    if (scaledTextArea != nullptr) {
        const RECT clip = ScaledTextClip(x, y, size[0], size[1], sx, sy, *scaledTextArea);
        ClampRectInto(&stretch.Shown, &clip);
    }
    return stretch;
}

} // namespace

// ---- Paths ----

int PaintTextTexture(int x, int y, const char16_t* text, int length, std::uint32_t colour, FONTREC* font,
                     std::uint32_t edgeColour, int vertical) {
    if (font->TextureRebuild && CreateGlyphCacheTexture(font, 0) != 0) return -1;
    const RECT area = GraphSys.DrawArea;
    return LayoutAndPaintText(1, x, y, 0.0f, 0.0f, 1, 0, 1.0, 1.0, 0, 0, 0, 0, text, colour, nullptr, &area,
                              1, font, edgeColour, length, vertical, nullptr) < 0
               ? -1
               : 0;
}

int PaintTextScaledTexture(float x, float y, int integerPosition, double sx, double sy, const char16_t* text,
                           int length, std::uint32_t colour, FONTREC* font, std::uint32_t edgeColour,
                           int vertical) {
    if (font->TextureRebuild && CreateGlyphCacheTexture(font, 0) != 0) return -1;
    const RECT area = GraphSys.DrawArea;
    // Scaled horizontal text takes the texels of the software renderer's stretch of the text's image.
    const TEXTTURN stretch = vertical ? TEXTTURN{} : StretchOfText(font, text, length, x, y, sx, sy, &area);
    return LayoutAndPaintText(1, SaturateToInt(x), SaturateToInt(y), x, y, integerPosition, 1, sx, sy, 0, 0,
                              0, 0, text, colour, nullptr, &area, 1, font, edgeColour, length, vertical,
                              nullptr, nullptr, vertical ? nullptr : &stretch) < 0
               ? -1
               : 0;
}

int PaintTextRotatedTexture(float x, float y, double sx, double sy, double cx, double cy, double angle,
                            const char16_t* text, int length, std::uint32_t colour, FONTREC* font,
                            std::uint32_t edgeColour, int vertical) {
    if (font->TextureRebuild && CreateGlyphCacheTexture(font, 0) != 0) return -1;
    const RECT area = GraphSys.DrawArea;
    // Horizontal text takes the texels of the software renderer's turn of the text's image, or at
    // angle 0 those of its stretch to the image's place less the scaled centre.
    TEXTTURN turn{};
    if (!vertical && angle == 0.0) {
        turn = StretchOfText(font, text, length, x - sx * cx, y - sy * cy, sx, sy, nullptr);
    } else if (!vertical) {
        int size[2];
        MeasureForWork(font, text, length, 0, size);
        turn.Width = size[0], turn.Height = size[1];
        TurnCentreOfText(x, y, size[0], size[1], sx, sy, cx, cy, angle, &turn.CentreX, &turn.CentreY);
    }
    return LayoutAndPaintText(1, 0, 0, x, y, 0, 1, sx, sy, 1, cx, cy, angle, text, colour, nullptr, &area, 1,
                              font, edgeColour, length, vertical, nullptr, nullptr,
                              vertical ? nullptr : &turn) < 0
               ? -1
               : 0;
}

int PaintTextSoftware(int x, int y, const char16_t* text, int length, std::uint32_t colour, FONTREC* font,
                      std::uint32_t edgeColour, int vertical) {
    MEMIMG* screen = GraphSys.TargetImage;
    if (screen == nullptr || !MemImgIsValid(screen)) return -1;
    int size[2];
    TEXTINK ink;
    MeasureForWork(font, text, length, vertical, size, &ink);
    const RECT area = GraphSys.DrawArea;
    const int mode = GraphSys.Draw.BlendMode, param = GraphSys.Draw.BlendParam;
    if (!IsAntialiasFontType(font->Type) && (mode == 0 || (mode == 1 && param == 255))) {
        const int result = LayoutAndPaintText(1, x, y, 0.0f, 0.0f, 1, 0, 1.0, 1.0, 0, 0, 0, 0, text, colour,
                                              screen, &area, 1, font, edgeColour, length, vertical, nullptr);
        MemImgMarkWritten(screen);
        return result < 0 ? -1 : 0;
    }
    // Through the shared work image, then blitted with the current blend mode.
    std::uint32_t key = 0;
    MEMIMG* work = ChooseWorkImage(font, colour, edgeColour, &key);
    if (work == nullptr) return -1;
    const int width = std::min(size[0], work->Width), height = std::min(size[1], work->Height);
    if (width <= 0 || height <= 0) return 0;
    const RECT fill{0, 0, width, height};
    // Vertical text runs from its first line at the right leftwards: it is placed so that all its
    // lines stay inside the work image.
    const int startX = vertical ? size[0] - font->Params.Height : 0;
    const RECT inked = InkedWorkRect(font, text, length, vertical, startX, &ink, work, fill);
    const std::uint32_t tint = MemImgDrawState.DrawBright;
    const int left = x - startX;
    RECT blitArea{left + inked.left, y + inked.top, left + inked.right, y + inked.bottom};
    ClampRectInto(&blitArea, &area);
    // Glyphs that the blit would blend one by one go to the screen without the work image.
    MemImgSetDrawBright(0xFFFFFF);
    const bool blended = BlendKeptGlyphs(ink, font, colour, work, fill, screen, left, y, blitArea);
    MemImgSetDrawBright(tint);
    if (!blended) {
        // A lone glyph written over its whole box with the key (0) around its ink needs no fill.
        const bool alone = key == 0 && ink.Glyphs == 1 && ink.ImageGlyphs == 0 && work->Store->UseTransparent;
        const bool kept = ink.Places >= 0;
        if (!(alone && kept) && inked.left < inked.right && inked.top < inked.bottom)
            MemImgRawFill(work, &inked, key);
        if (!kept || !PaintKeptGlyphs(ink, font, colour, edgeColour, work, fill, alone ? 0 : 1)) {
            if (alone && kept) MemImgRawFill(work, &inked, key);
            LayoutAndPaintText(1, startX, 0, 0.0f, 0.0f, 1, 0, 1.0, 1.0, 0, 0, 0, 0, text, colour, work,
                               &fill, 1, font, edgeColour, length, vertical, nullptr);
        }
    }
    MemImgMarkWritten(work);
    if (!blended) {
        MemImgSetDrawArea(&blitArea);
        MemImgSetDrawBright(0xFFFFFF);
        MemImgBlit(screen, work, left, y, 1, nullptr);
        MemImgSetDrawBright(tint);
    }
    MemImgSetDrawArea(&area);
    MemImgMarkWritten(screen);
    return 0;
}

int RenderTextToWorkImage(FONTREC* font, const char16_t* text, int length, std::uint32_t colour,
                          std::uint32_t edgeColour, int vertical, FONTWORKRENDER* out) {
    int size[2];
    MeasureForWork(font, text, length, vertical, size);
    out->SavedArea = GraphSys.DrawArea;
    out->SavedTint = TintWord();
    std::uint32_t key = 0;
    out->Work = ChooseWorkImage(font, colour, edgeColour, &key);
    if (out->Work == nullptr) return -1;
    out->Width = std::min(size[0], out->Work->Width);
    out->Height = std::min(size[1], out->Work->Height);
    const RECT fill{0, 0, std::min(size[0] + 4, out->Work->Width), std::min(size[1] + 4, out->Work->Height)};
    MemImgRawFill(out->Work, &fill, key);
    const int startX = vertical ? size[0] - font->Params.Height : 0;
    LayoutAndPaintText(1, startX, 0, 0.0f, 0.0f, 1, 0, 1.0, 1.0, 0, 0, 0, 0, text, colour, out->Work, &fill,
                       1, font, edgeColour, length, vertical, nullptr);
    MemImgMarkWritten(out->Work);
    SetDrawTint(255, 255, 255);
    return 0;
}

namespace {

// Draw area and tint back as they were before a work-image draw.
void RestoreAfterWork(const FONTWORKRENDER& r) {
    MemImgSetDrawArea(&r.SavedArea);
    RestoreTint(r.SavedTint);
}

} // namespace

int PaintTextScaledSoftware(float x, float y, double sx, double sy, const char16_t* text, int length,
                            std::uint32_t colour, FONTREC* font, std::uint32_t edgeColour, int vertical) {
    MEMIMG* screen = GraphSys.TargetImage;
    if (screen == nullptr || !MemImgIsValid(screen)) return -1;
    FONTWORKRENDER r{};
    if (RenderTextToWorkImage(font, text, length, colour, edgeColour, vertical, &r) != 0) return -1;
    if (r.Width > 0 && r.Height > 0) {
        // Vertical text is placed (width - font height) x sx further left.
        const double left = vertical ? x - (r.Width - font->Params.Height) * sx : x;
        const RECT clipArea = ScaledTextClip(left, y, r.Width, r.Height, sx, sy, r.SavedArea);
        MemImgSetDrawArea(&clipArea);
        MEMIMG view{};
        MemImgMakeView(&view, r.Work, 0, 0, r.Width, r.Height);
        const RECT dest = TextStretchRect(left, y, r.Width, r.Height, sx, sy);
        MemImgBlitStretch(screen, &view, &dest, 1, nullptr);
        MemImgRelease(&view);
        MemImgMarkWritten(screen);
    }
    RestoreAfterWork(r);
    return 0;
}

int PaintTextRotatedSoftware(int x, int y, double sx, double sy, double cx, double cy, double angle,
                             const char16_t* text, int length, std::uint32_t colour, FONTREC* font,
                             std::uint32_t edgeColour, int vertical) {
    MEMIMG* screen = GraphSys.TargetImage;
    if (screen == nullptr || !MemImgIsValid(screen)) return -1;
    FONTWORKRENDER r{};
    if (RenderTextToWorkImage(font, text, length, colour, edgeColour, vertical, &r) != 0) return -1;
    if (r.Width > 0 && r.Height > 0) {
        MemImgSetDrawArea(&r.SavedArea);
        MEMIMG view{};
        MemImgMakeView(&view, r.Work, 0, 0, r.Width, r.Height);
        if (angle != 0.0) {
            int centreX = 0, centreY = 0;
            TurnCentreOfText(x, y, r.Width, r.Height, sx, sy, cx, cy, angle, &centreX, &centreY);
            MemImgBlitRotated(screen, &view, centreX, centreY, static_cast<float>(angle),
                              static_cast<float>(sx), static_cast<float>(sy), 1, 0, 0, nullptr);
        } else if (sx != 1.0 || sy != 1.0) {
            const RECT dest = TextStretchRect(x - sx * cx, y - sy * cy, r.Width, r.Height, sx, sy);
            MemImgBlitStretch(screen, &view, &dest, 1, nullptr);
        } else {
            MemImgBlit(screen, &view, SaturateToInt(x - cx), SaturateToInt(y - cy), 1, nullptr);
        }
        MemImgRelease(&view);
        MemImgMarkWritten(screen);
    }
    RestoreAfterWork(r);
    return 0;
}

// ---- Drawing ----

int PrintTextWithFontWide(int x, int y, const char16_t* text, int length, unsigned int colour, int font,
                          unsigned int edgeColour, int vertical) {
    FONTREC* record = nullptr;
    const int begin = BeginTextDraw(text, length, font, &record);
    if (begin <= 0) return begin;
    return RunTextPath(record, TextKind::Plain, x, y, 1.0, vertical, text, length, [&] {
        return record->TextureCache
                   ? PaintTextTexture(x, y, text, length, colour, record, edgeColour, vertical)
                   : PaintTextSoftware(x, y, text, length, colour, record, edgeColour, vertical);
    });
}

namespace {

int PrintScaled(float x, float y, int integerPosition, double sx, double sy, const char16_t* text, int length,
                unsigned int colour, int font, unsigned int edgeColour, int vertical) {
    FONTREC* record = nullptr;
    const int begin = BeginTextDraw(text, length, font, &record);
    if (begin <= 0) return begin;
    return RunTextPath(
        record, TextKind::Scaled, SaturateToInt(x), SaturateToInt(y), sy, vertical, text, length, [&] {
            return record->TextureCache ? PaintTextScaledTexture(x, y, integerPosition, sx, sy, text, length,
                                                                 colour, record, edgeColour, vertical)
                                        : PaintTextScaledSoftware(x, y, sx, sy, text, length, colour, record,
                                                                  edgeColour, vertical);
        });
}

} // namespace

int PrintTextScaledWide(float x, float y, double sx, double sy, const char16_t* text, int length,
                        unsigned int colour, int font, unsigned int edgeColour, int vertical) {
    return PrintScaled(x, y, 0, sx, sy, text, length, colour, font, edgeColour, vertical);
}

int PrintTextScaledAt(int x, int y, double sx, double sy, const char16_t* text, int length,
                      unsigned int colour, int font, unsigned int edgeColour, int vertical) {
    return PrintScaled(static_cast<float>(x), static_cast<float>(y), 1, sx, sy, text, length, colour, font,
                       edgeColour, vertical);
}

int PrintTextRotatedWide(int x, int y, double sx, double sy, int cx, int cy, double angle,
                         unsigned int colour, int font, unsigned int edgeColour, int vertical,
                         const char16_t* text, int length) {
    FONTREC* record = nullptr;
    const int begin = BeginTextDraw(text, length, font, &record);
    if (begin <= 0) return begin;
    return RunTextPath(record, TextKind::Rotated, x, y, sy, vertical, text, length, [&] {
        return record->TextureCache
                   ? PaintTextRotatedTexture(static_cast<float>(x), static_cast<float>(y), sx, sy, cx, cy,
                                             angle, text, length, colour, record, edgeColour, vertical)
                   : PaintTextRotatedSoftware(x, y, sx, sy, cx, cy, angle, text, length, colour, record,
                                              edgeColour, vertical);
    });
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
    char buffer[2048];
    va_list arguments;
    va_start(arguments, format);
    const int written = FormatTextCore(NarrowCharFormat, 0, NarrowCharFormat, WideCharFormat, buffer, 2048,
                                       format, arguments);
    va_end(arguments);
    if (written < 0) return -1;
    buffer[sizeof buffer - 1] = 0;
    return PrintTextWithFont(x, y, buffer, colour, -2, 0, 0);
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

// ---- Measuring ----

int MeasureTextWidthScaled(double sx, const char16_t* text, int length, int maximum, int font, int vertical) {
    FONTREC* record = FontOrLog(font);
    if (record == nullptr) return -1;
    if (text == nullptr) return 0;
    if (length == 0)
        for (; text[length] != 0; ++length) {
        }
    if (maximum >= 0 && length > maximum) length = maximum;
    if (length <= 0) return 0;
    return LayoutAndPaintText(0, 0, 0, 0.0f, 0.0f, 1, sx != 1.0 ? 1 : 0, sx, 1.0, 0, 0, 0, 0, text, 0,
                              nullptr, nullptr, 1, record, 0, length, vertical, nullptr);
}

int MeasureTextWidthWide(const char16_t* text, int length, int maximum, int font, int vertical) {
    return MeasureTextWidthScaled(1.0, text, length, maximum, font, vertical);
}

int MeasureTextSize(const char16_t* text, int length, int font, int vertical, int* width, int* height) {
    FONTREC* record = FontOrLog(font);
    if (record == nullptr) return -1;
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

} // namespace VaVor
