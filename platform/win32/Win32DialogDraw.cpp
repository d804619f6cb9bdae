// The drawing of the windows this folder paints itself: fonts and one-bit glyphs through the text
// stand-in, wrapped text, and the canvas with its fixed colours.
#include "platform/win32/Win32DialogDraw.h"

#include "platform/gdi_text/GdiTextFont.h"
#include "platform/win32/Win32Objects.h"

#include <SDL.h>

#include <algorithm>
#include <array>

namespace Win32::detail {

namespace {

// Indexed by the value of DialogInk, so the entries must stand in the enumerators' order. A new
// ink needs its colour inserted here at the same place, since a missing last entry would compile
// and be filled with 0, which is black. Each value is 0xRRGGBB with the top byte zero.
constexpr std::array<std::uint32_t, static_cast<std::size_t>(DialogInk::Count)> InkColors = {
    0xFFFFFF, // Window
    0xF0F0F0, // Face
    0x000000, // Text
    0xE1E1E1, // ButtonFace
    0xCCE4F7, // ButtonPressed
    0xADADAD, // ButtonBorder
    0x0078D7, // Accent
    0x7A7A7A, // EditBorder
    0xE8E8E8, // ScrollTrack
    0xC2C2C2, // ScrollThumb
    0x606060, // ScrollArrow
    0xE81123, // IconError
    0xE0A000, // IconWarning
    0x0078D7, // IconInformation
    0xFFFFFF, // White
};

// Marks that close a phrase of Japanese (or Latin) text: no line begins with one.
constexpr std::u16string_view ClosingMarks = u"、。，．：；？！）」』】〕〉》｝］’”ー・ゝゞヽヾ々),.:;!?]}";
// Marks that open a phrase: no line ends with one.
constexpr std::u16string_view OpeningMarks = u"（「『【〔〈《｛［‘“([{";

// The range test has to come before the cast: cut to 16 bits, the code 0x13001 would become 0x3001
// and pass for the mark "、".
bool IsOneOf(std::u16string_view marks, std::uint32_t code) {
    return code <= 0xFFFF && marks.find(static_cast<char16_t>(code)) != std::u16string_view::npos;
}

// Characters of the scripts that are written without spaces, between which lines may break.
bool IsWideScript(std::uint32_t code) {
    return (code >= 0x2E80 && code < 0xA000) || (code >= 0xAC00 && code < 0xD7B0) ||
           (code >= 0xF900 && code < 0xFB00) || (code >= 0xFF00 && code < 0xFFF0) || code >= 0x20000;
}

// The marks are tested first, so they forbid a break even beside a space or a wide character. In a
// run of spaces only the place after the last one counts, so the next line begins with a word. Two
// Latin letters never part here, while a Latin letter beside a wide character may.
bool MayBreakBetween(std::uint32_t before, std::uint32_t after) {
    if (IsOneOf(ClosingMarks, after) || IsOneOf(OpeningMarks, before)) return false;
    if (before == u' ') return after != u' ';
    return IsWideScript(before) || IsWideScript(after);
}

// Takes the codes from "from" up to but not including "to"; a code above 0xFFFF becomes two units.
std::u16string TextOf(const std::vector<std::uint32_t>& codes, std::size_t from, std::size_t to) {
    std::u16string text;
    for (std::size_t i = from; i < to; ++i)
        PutUtf16(codes[i], [&text](char16_t unit) { text.push_back(unit); });
    return text;
}

// One paragraph (no line breaks in it) broken into lines.
void WrapParagraph(const std::vector<std::uint32_t>& codes, int maxWidth,
                   const std::function<int(std::uint32_t)>& advance, std::vector<std::u16string>& lines) {
    // An empty paragraph still gives one empty line, so blank lines in the text keep their place.
    if (codes.empty()) {
        lines.emplace_back();
        return;
    }
    std::size_t start = 0;
    while (start < codes.size()) {
        int width = 0;
        std::size_t at = start;
        std::size_t lastBreak = std::u16string::npos;
        while (at < codes.size()) {
            const int step = advance(codes[at]);
            // With at > start, the first character of a line is accepted even when it alone is
            // wider than maxWidth. Each pass therefore uses up at least one character and the
            // outer loop ends.
            if (width + step > maxWidth && at > start) break;
            width += step;
            // lastBreak is the index of the character that would begin the next line. It is noted
            // only once codes[at] has fitted, so breaking there never gives a line wider than
            // maxWidth.
            if (at + 1 < codes.size() && MayBreakBetween(codes[at], codes[at + 1])) lastBreak = at + 1;
            ++at;
        }
        std::size_t end = at, next = at;
        if (at < codes.size()) {
            // The character that did not fit is a space, so the line ends before it and the whole
            // run of spaces is dropped. With letters 10 wide and maxWidth 50, "hello world" stops
            // at index 5 and gives "hello" and "world".
            if (codes[at] == u' ') {
                while (next < codes.size() && codes[next] == u' ') ++next;
            } else if (lastBreak != std::u16string::npos && lastBreak > start) {
                // Goes back to the last permitted place. With the same widths "ab cdef" overflows
                // at "e" (index 5) with lastBreak 3, giving "ab" and "cdef".
                end = next = lastBreak;
            } else {
                // No place to break: between any two characters, closing marks kept on this line.
                while (end < codes.size() && IsOneOf(ClosingMarks, codes[end])) ++end;
                // The closing marks taken over can make this line wider than maxWidth: "abcde." at
                // 10 a character and maxWidth 50 stays one line of 60.
                next = end;
            }
        }
        // Trailing spaces are cut from the stored text only; the next line's start comes from
        // next. A paragraph of nothing but spaces becomes an empty line.
        std::size_t trimmed = end;
        while (trimmed > start && codes[trimmed - 1] == u' ') --trimmed;
        lines.push_back(TextOf(codes, start, trimmed));
        start = next;
    }
}

} // namespace

std::uint32_t DialogInkColor(DialogInk ink) {
    // Values past the table, DialogInk::Count among them, are clamped to the last entry instead of
    // reading beyond it.
    return InkColors[std::min<std::size_t>(static_cast<std::size_t>(ink), InkColors.size() - 1)];
}

// ---- Fonts ----

DialogFont::DialogFont(const char16_t* faceName, int emPixels) {
    // The negative height asks GDI for an em height; a positive one would be taken as the height
    // of the cell, internal leading included.
    font_ = CreateFontW(-emPixels, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                        CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, 0, faceName);
    if (font_ == nullptr) return;
    dc_ = CreateCompatibleDC(nullptr);
    if (dc_ != nullptr) previous_ = SelectObject(dc_, font_);
    // Any failure after the font was made is undone here. The DC goes first, because the font may
    // still be selected in it. font_ left null is the mark of a failed font that Glyph and the
    // destructor test.
    if (dc_ == nullptr || previous_ == nullptr || !GetTextMetricsW(dc_, &metrics_)) {
        if (dc_ != nullptr) DeleteDC(dc_);
        DeleteObject(font_);
        dc_ = nullptr;
        font_ = nullptr;
    }
}

// The order matters: GDI objects should not be deleted while selected in a DC, so the former font
// is put back before the DC and then the font are deleted.
DialogFont::~DialogFont() {
    if (font_ == nullptr) return;
    SelectObject(dc_, previous_);
    DeleteDC(dc_);
    DeleteObject(font_);
}

const DialogGlyph& DialogFont::Glyph(std::uint32_t code) {
    // Control characters draw nothing; a tab counts as a space.
    if (code == u'\t') code = u' ';
    auto found = glyphs_.find(code);
    if (found != glyphs_.end()) return found->second;
    // The entry is made before anything is measured, so a code that fails or draws nothing is
    // cached too and not asked for again.
    DialogGlyph& glyph = glyphs_[code];
    if (font_ == nullptr || code < 0x20) return glyph;
    const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    GLYPHMETRICS metrics{};
    // Called without a buffer, this returns the size of the bitmap and fills the metrics. The
    // error value must be ruled out before it is used as a size; zero bytes means a glyph with an
    // advance but no ink, such as a space.
    const DWORD bytes = GetGlyphOutlineW(dc_, code, GGO_BITMAP, &metrics, 0, nullptr, &identity);
    if (bytes == GDI_ERROR) return glyph;
    glyph.Advance = metrics.gmCellIncX;
    if (bytes == 0) return glyph;
    std::vector<std::uint8_t> bits(bytes);
    if (GetGlyphOutlineW(dc_, code, GGO_BITMAP, &metrics, bytes, bits.data(), &identity) == GDI_ERROR)
        return glyph;
    glyph.Left = metrics.gmptGlyphOrigin.x;
    glyph.Top = metrics.gmptGlyphOrigin.y;
    glyph.Width = static_cast<int>(metrics.gmBlackBoxX);
    glyph.Rows = static_cast<int>(metrics.gmBlackBoxY);
    // GGO_BITMAP rows are padded to multiples of four bytes: a width of 9 needs 2 bytes and takes
    // 4, a width of 33 needs 5 and takes 8.
    const int pitch = ((glyph.Width + 7) / 8 + 3) / 4 * 4;
    // Unpacked to one element per pixel without padding. The leftmost pixel is the highest bit of
    // its byte, so x = 10 is read from byte 1 shifted right by 5.
    glyph.Ink.assign(static_cast<std::size_t>(glyph.Width) * glyph.Rows, 0);
    for (int y = 0; y < glyph.Rows; ++y)
        for (int x = 0; x < glyph.Width; ++x)
            glyph.Ink[static_cast<std::size_t>(y) * glyph.Width + x] =
                (bits[static_cast<std::size_t>(y) * pitch + x / 8] >> (7 - x % 8)) & 1;
    return glyph;
}

int DialogFont::Width(std::u16string_view text) {
    int width = 0;
    for (std::uint32_t code : GdiText::DecodeUtf16(text.data(), static_cast<int>(text.size())))
        width += Advance(code);
    return width;
}

// Cuts the text at CR, LF or CR LF and wraps each paragraph by itself. The result has at least one
// line, and a line break at the end adds an empty one: "a\r\nb\n" gives "a", "b" and "".
std::vector<std::u16string> WrapDialogText(std::u16string_view text, int maxWidth,
                                           const std::function<int(std::uint32_t)>& advance) {
    std::vector<std::u16string> lines;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = text.find_first_of(u"\r\n", at);
        const std::u16string_view paragraph =
            text.substr(at, end == std::u16string_view::npos ? end : end - at);
        std::vector<std::uint32_t> codes =
            GdiText::DecodeUtf16(paragraph.data(), static_cast<int>(paragraph.size()));
        // Done before wrapping so that tabs break and are trimmed just as spaces are.
        std::replace(codes.begin(), codes.end(), std::uint32_t{u'\t'}, std::uint32_t{u' '});
        WrapParagraph(codes, maxWidth, advance, lines);
        if (end == std::u16string_view::npos) break;
        // CR LF counts as one break. at can reach text.size() but not pass it, where substr still
        // gives an empty paragraph.
        at = end + (text.compare(end, 2, u"\r\n") == 0 ? 2 : 1);
    }
    return lines;
}

// ---- Canvas ----

DialogCanvas::DialogCanvas(int width, int height)
    : width_(std::max(0, width)), height_(std::max(0, height)),
      pixels_(static_cast<std::size_t>(width_) * height_, DialogInk::Face) {}

// Pixels off the canvas are dropped, so Disc and Arrow can draw across its edges without checks of
// their own.
void DialogCanvas::Put(int x, int y, DialogInk ink) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    pixels_[static_cast<std::size_t>(y) * width_ + x] = ink;
}

// Right and bottom are exclusive. A rectangle wholly left of the canvas, say from -20 to -5, is
// clamped to 0 and -5, and the count is held at 0.
void DialogCanvas::Fill(const RECT& rect, DialogInk ink) {
    const int left = std::max<int>(0, rect.left), right = std::min<int>(width_, rect.right);
    const int top = std::max<int>(0, rect.top), bottom = std::min<int>(height_, rect.bottom);
    for (int y = top; y < bottom; ++y)
        std::fill_n(pixels_.begin() + static_cast<std::ptrdiff_t>(y) * width_ + left,
                    std::max(0, right - left), ink);
}

// The four bars lie inside the rectangle; they overlap at the corners, which does no harm with one
// ink.
void DialogCanvas::Frame(const RECT& rect, DialogInk ink, int thickness) {
    Fill({rect.left, rect.top, rect.right, rect.top + thickness}, ink);
    Fill({rect.left, rect.bottom - thickness, rect.right, rect.bottom}, ink);
    Fill({rect.left, rect.top, rect.left + thickness, rect.bottom}, ink);
    Fill({rect.right - thickness, rect.top, rect.right, rect.bottom}, ink);
}

// The centre is the corner where four pixels meet, so the disc is an even 2 * radius across.
// Radius 2 covers offsets -2 to 1: a corner gives 9 + 9 = 18 > 16 and stays out, its neighbour 9 +
// 1 = 10 is drawn.
void DialogCanvas::Disc(int centreX, int centreY, int radius, DialogInk ink) {
    // Pixel centres within the radius: (2dx + 1)^2 + (2dy + 1)^2 <= (2r)^2, symmetric about the centre.
    for (int dy = -radius; dy < radius; ++dy)
        for (int dx = -radius; dx < radius; ++dx)
            if ((2 * dx + 1) * (2 * dx + 1) + (2 * dy + 1) * (2 * dy + 1) <= 4 * radius * radius)
                Put(centreX + dx, centreY + dy, ink);
}

// Direction 0 points up, 1 down, 2 left and anything else right. A square of 16 gives half = 4:
// rows 1, 3, 5 and 7 pixels wide, with along running from -2 to 1 about the centre. A tiny square
// still gets one pixel.
void DialogCanvas::Arrow(const RECT& square, int direction, DialogInk ink) {
    const int size = std::min(square.right - square.left, square.bottom - square.top);
    const int half = std::max(1, size / 4);
    const int cx = (square.left + square.right) / 2, cy = (square.top + square.bottom) / 2;
    for (int row = 0; row < half; ++row) {
        // Row 0 is the tip; each further row is two pixels wider.
        for (int across = -row; across <= row; ++across) {
            const int along = row - half / 2;
            switch (direction) {
            case 0:
                Put(cx + across, cy + along, ink);
                break;
            case 1:
                Put(cx + across, cy - along, ink);
                break;
            case 2:
                Put(cx + along, cy + across, ink);
                break;
            default:
                Put(cx - along, cy + across, ink);
                break;
            }
        }
    }
}

// Draws a single line without wrapping; y is the top of the line, not the baseline. Only inked
// pixels are set, so what lies behind shows between them. The clip is narrowed to the canvas and
// tested for each pixel, so glyphs can be cut through at its edges.
void DialogCanvas::Text(DialogFont& font, int x, int y, std::u16string_view text, DialogInk ink,
                        const RECT* clip) {
    RECT bounds{0, 0, width_, height_};
    if (clip != nullptr)
        bounds = {std::max(bounds.left, clip->left), std::max(bounds.top, clip->top),
                  std::min(bounds.right, clip->right), std::min(bounds.bottom, clip->bottom)};
    const int baseline = y + font.Ascent();
    int pen = x;
    for (std::uint32_t code : GdiText::DecodeUtf16(text.data(), static_cast<int>(text.size()))) {
        if (pen >= bounds.right) break;
        const DialogGlyph& glyph = font.Glyph(code);
        for (int gy = 0; gy < glyph.Rows; ++gy) {
            // Top counts upwards from the baseline while canvas rows count downwards: with y = 20,
            // an ascent of 10 and Top = 7, the first row lands on 23.
            const int py = baseline - glyph.Top + gy;
            if (py < bounds.top || py >= bounds.bottom) continue;
            for (int gx = 0; gx < glyph.Width; ++gx) {
                const int px = pen + glyph.Left + gx;
                if (px >= bounds.left && px < bounds.right &&
                    glyph.Ink[static_cast<std::size_t>(gy) * glyph.Width + gx] != 0)
                    Put(px, py, ink);
            }
        }
        pen += glyph.Advance;
    }
}

// Outside the canvas the answer is DialogInk::Count, which is no ink.
DialogInk DialogCanvas::At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return DialogInk::Count;
    return pixels_[static_cast<std::size_t>(y) * width_ + x];
}

std::vector<std::uint32_t> DialogCanvas::Pixels() const {
    std::vector<std::uint32_t> out(pixels_.size());
    std::transform(pixels_.begin(), pixels_.end(), out.begin(), DialogInkColor);
    return out;
}

bool ShowCanvasInWindow(HWND window, const DialogCanvas& canvas) {
    SDL_Window* sdl = SdlWindowOf(window);
    if (sdl == nullptr || canvas.Width() == 0 || canvas.Height() == 0) return false;
    // This surface belongs to SDL and must not be freed here. It is fetched at each call because
    // resizing the window makes an earlier one invalid.
    SDL_Surface* surface = SDL_GetWindowSurface(sdl);
    if (surface == nullptr) return false;
    // SDL does not copy this memory for the surface made below, so the vector has to live until
    // picture is freed.
    std::vector<std::uint32_t> pixels = canvas.Pixels();
    SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormatFrom(
        pixels.data(), canvas.Width(), canvas.Height(), 32, canvas.Width() * 4, SDL_PIXELFORMAT_XRGB8888);
    if (picture == nullptr) return false;
    // The picture is copied unscaled to the top-left corner and clipped to the window's surface;
    // the window is updated only when the copy succeeded.
    const bool shown =
        SDL_BlitSurface(picture, nullptr, surface, nullptr) == 0 && SDL_UpdateWindowSurface(sdl) == 0;
    SDL_FreeSurface(picture);
    return shown;
}

} // namespace Win32::detail
