// The drawing of the windows this folder paints itself (dialogs and message boxes): a font of the
// text stand-in with its metrics and its one-bit glyphs, text wrapped to a width, and a canvas in
// memory whose pixels are each one of a few exact colours (so a painted window is the same on every
// display), turned into X8R8G8B8 pixels for a window's SDL surface or for a test.
#pragma once

#include "platform/gdi_text/GdiText.h"
#include "platform/win32/Win32Gdi.h"
#include "platform/win32/Win32Window.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Win32::detail {

// The colours of the canvas, the entries of its colour table.
enum class DialogInk : std::uint8_t {
    Window,        // text areas
    Face,          // dialog background, button strip
    Text,          // text
    ButtonFace,    // push buttons
    ButtonPressed, // a push button held down
    ButtonBorder,  // push buttons' frame
    Accent,        // the default or focused button's frame, the focus mark
    EditBorder,    // frame of edit fields
    ScrollTrack,   // scroll bar track
    ScrollThumb,   // scroll bar thumb
    ScrollArrow,   // the arrows of scroll bars
    IconError,
    IconWarning,
    IconInformation,
    White,
    Count
};
// The colour of an ink as 0xRRGGBB.
std::uint32_t DialogInkColor(DialogInk ink);

// A glyph as the text stand-in renders it in one bit per pixel.
struct DialogGlyph {
    int Left = 0, Top = 0; // black box from the pen, Top upward from the base line
    int Width = 0, Rows = 0;
    int Advance = 0;
    std::vector<std::uint8_t> Ink; // Width * Rows, 1 where the glyph has ink
};

// A face of the text stand-in at a pixel size, with the glyphs it has drawn.
class DialogFont {
public:
    // emPixels: the em height in pixels.
    DialogFont(const char16_t* faceName, int emPixels);
    ~DialogFont();
    DialogFont(const DialogFont&) = delete;
    DialogFont& operator=(const DialogFont&) = delete;

    bool Valid() const { return font_ != nullptr; }
    HFONT Handle() const { return font_; }
    int Ascent() const { return metrics_.tmAscent; }
    // The height of a line (ascent + descent).
    int LineHeight() const { return metrics_.tmHeight; }
    const DialogGlyph& Glyph(std::uint32_t code);
    int Advance(std::uint32_t code) { return Glyph(code).Advance; }
    int Width(std::u16string_view text);

private:
    HDC dc_ = nullptr;
    HFONT font_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    TEXTMETRICW metrics_{};
    std::map<std::uint32_t, DialogGlyph> glyphs_;
};

// Text broken into lines no wider than maxWidth: at CR LF, CR and LF, then after the last space
// that fits or between two characters of Japanese (Chinese, Korean) text, else between any two
// characters. A closing mark (。、」 and the like) never begins a line and an opening mark never
// ends one; with nowhere else to break, closing marks stay at the end of the line. Tabs count as
// a space. advance gives the width of a code point.
std::vector<std::u16string> WrapDialogText(std::u16string_view text, int maxWidth,
                                           const std::function<int(std::uint32_t)>& advance);

// A picture in memory to paint a window into.
class DialogCanvas {
public:
    DialogCanvas(int width, int height);

    int Width() const { return width_; }
    int Height() const { return height_; }
    void Fill(const RECT& rect, DialogInk ink);
    // A frame thickness pixels wide inside the rectangle.
    void Frame(const RECT& rect, DialogInk ink, int thickness = 1);
    // A filled disc of the given centre and radius.
    void Disc(int centreX, int centreY, int radius, DialogInk ink);
    // A filled triangle pointing up, down, left or right (direction 0 to 3) inside the square.
    void Arrow(const RECT& square, int direction, DialogInk ink);
    // Text with its cell's top at y; glyphs outside the clip (if given) are cut off.
    void Text(DialogFont& font, int x, int y, std::u16string_view text, DialogInk ink,
              const RECT* clip = nullptr);
    DialogInk At(int x, int y) const;
    // X8R8G8B8, top row first.
    std::vector<std::uint32_t> Pixels() const;

private:
    void Put(int x, int y, DialogInk ink);

    int width_ = 0, height_ = 0;
    std::vector<DialogInk> pixels_;
};

// Shows a canvas in the window's SDL window (nothing without one). False when it could not.
bool ShowCanvasInWindow(HWND window, const DialogCanvas& canvas);

} // namespace Win32::detail
