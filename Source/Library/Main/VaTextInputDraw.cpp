// Drawing of a key input: its text with wrapping and line feeds, the selection,
// the caret and, for the active input, the input method's composition and the
// library's own candidate window. Everything goes through the graphics core's
// box and text operations inside the current draw area.
#include "VaTextInput.h"

#include "VaFont.h"
#include "VaGraphics.h"
#include "VaImage.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaWindow.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace VaVor {

namespace {

// Lays out and draws a key input one character at a time, wrapping at the right edge of the
// current draw area. The same layout routine either draws or just reports where the text ends, and
// those dry passes decide how far the text scrolls and where the caret goes. For the active input,
// the caret position is then handed to the composition drawing, which overlays the input method's
// text and may add a candidate window. Font, colour slots and composition data come from the
// shared CharInputState, so colours must be set before drawing. The scroll position is kept in the
// input's record between draws.
constexpr std::uint64_t ColourNotGiven = ~std::uint64_t{0};

// X and Y count only while Scaled is nonzero; otherwise the unscaled text functions are used and
// both factors are ignored.
struct RunScale {
    int Scaled;
    double X, Y;
};

bool IsHigh(char16_t unit) {
    return unit >= 0xD800 && unit < 0xDC00;
}

// Returns 2 only for a high surrogate followed by a low one before end. A lone surrogate counts as
// 1, so loops stepping by this result always advance and never split a valid pair.
int CharUnits(const char16_t* text, int at, int end) {
    return IsHigh(text[at]) && at + 1 < end && text[at + 1] >= 0xDC00 && text[at + 1] < 0xE000 ? 2 : 1;
}

int KeyInputFont() {
    return CharInputState.FontHandle < 0 ? ReadDefaultFont() : CharInputState.FontHandle;
}

// The font height in pixels, times the vertical scale when scaled.
int FontHeight(int font, const RunScale& scale) {
    const int size = ReadFontSize(font);
    // The fraction is dropped: size 17 with a vertical scale of 1.5 gives 25.
    return scale.Scaled ? TruncateDoubleToInt(size * scale.Y) : size;
}

int MeasureChar(const char16_t* text, int units, int font, const RunScale& scale) {
    const int width = scale.Scaled ? MeasureTextWidthScaled(scale.X, text, units, -1, font, 0)
                                   : MeasureTextWidthWide(text, units, -1, font, 0);
    // A negative width becomes 0, so the layout position never moves backwards. The candidate
    // window also passes whole strings through here, not just single characters.
    return width > 0 ? width : 0;
}

void PrintChar(int x, int y, const char16_t* text, int units, std::uint32_t colour, std::uint32_t edge,
               int font, const RunScale& scale) {
    if (scale.Scaled)
        PrintTextScaledAt(x, y, scale.X, scale.Y, text, units, colour, font, edge, 0);
    else
        PrintTextWithFontWide(x, y, text, units, colour, font, edge, 0);
}

// The start of every layout: inside the draw area, wrapped down a row while beyond its right edge.
void StartPosition(int x, int y, int rowStep, const RECT& area, int* outX, int* outY) {
    x = std::max(x, static_cast<int>(area.left));
    y = std::max(y, static_cast<int>(area.top));
    const int width = area.right - area.left;
    // With an area from 0 to 640, x = 700 gives rows = 1, so x becomes 60 and y drops by one row
    // step. Testing width first also keeps the division away from zero.
    if (width > 0 && x >= area.right) {
        const int rows = (x - area.left) / width;
        x -= rows * width;
        y += rows * rowStep;
    }
    *outX = x;
    *outY = y;
}

// One laid-out character of the composition.
struct COMPOSITION_CELL {
    // X and Y are the position after wrapping. Converted is 1 for a character of the clause being
    // converted and selects the second set of colours.
    int X, Y, Width, Converted;
};

std::uint32_t Slot(int index) {
    return CharInputState.Colors[index];
}

// Lays out (and with draw set draws) the key input's units [from, to) from (x, y).
void LayoutRecordRun(const KEYINPUT_RECORD& r, int x, int y, const RunScale& scale, int rowStep, int from,
                     int to, int font, int draw, int* endX, int* endY) {
    // Relative to the run's first unit; a selection reaching back before it starts at the run.
    const bool selection = r.SelectStart != -1 && r.SelectEnd != -1;
    // Shifts the selection from text indices to run indices: selection 3 to 8 with from = 5
    // becomes 0 to 3. If both ends lie before the run, both become 0 and nothing is highlighted;
    // -1 still means no selection.
    const int selectStart = selection ? std::max(0, r.SelectStart - from) : -1;
    const int selectEnd = selection ? std::max(0, r.SelectEnd - from) : -1;
    DrawKeyInputRun(x, y, scale.Scaled, scale.X, scale.Y, rowStep, r.Text + from, to - from, Slot(0), Slot(1),
                    font, Slot(5), Slot(3), Slot(4), selectStart, selectEnd, draw, endX, endY);
}

} // namespace

void SetDefaultKeyInputColors() {
    static constexpr int Defaults[KeyInputColorCount][3] = {
        {255, 255, 255}, {0, 0, 0},     {255, 255, 255}, {0, 0, 0},      {128, 128, 128}, {255, 255, 255},
        {0, 0, 0},       {0, 0, 0},     {255, 255, 0},   {0, 255, 255},  {255, 255, 255}, {0, 0, 0},
        {0, 0, 0},       {255, 0, 0},   {255, 255, 255}, {0, 0, 0},      {255, 0, 0},     {0, 0, 0},
        {0, 0, 0},       {255, 255, 0}, {0, 0, 0},       {255, 255, 20}, {0, 0, 0}};
    for (int i = 0; i < KeyInputColorCount; ++i)
        CharInputState.Colors[i] = PackScreenColor(Defaults[i][0], Defaults[i][1], Defaults[i][2]);
    // With these flags at 0, slots 7, 12 and 18 are not used: composition edges take the colour of
    // their background box, and the selected candidate gets no box of its own.
    CharInputState.ColorSet7 = CharInputState.ColorSet12 = CharInputState.ColorSet18 = 0;
}

// Maps the arguments onto colour slots, some filling two slots at once. An omitted argument
// usually leaves its slot alone, but c12 to c15 put theirs back to a fixed colour. Slots 11, 12
// and 18 are not reachable from here.
int SetKeyInputColors(std::uint64_t c1, std::uint64_t c2, std::uint64_t c3, std::uint64_t c4,
                      std::uint64_t c5, std::uint64_t c6, std::uint64_t c7, std::uint64_t c8,
                      std::uint64_t c9, std::uint64_t c10, std::uint64_t c11, std::uint64_t c12,
                      std::uint64_t c13, std::uint64_t c14, std::uint64_t c15, std::uint64_t c16,
                      std::uint64_t c17) {
    CHAR_INPUT_STATE& s = CharInputState;
    // The marker has all 64 bits set, so it can't collide with a 32-bit colour; even 0xFFFFFFFF
    // counts as given.
    auto given = [](std::uint64_t c) { return c != ColourNotGiven; };
    auto value = [](std::uint64_t c) { return static_cast<std::uint32_t>(c); };
    if (given(c1)) s.Colors[0] = s.Colors[14] = value(c1);
    if (given(c2)) s.Colors[2] = value(c2);
    if (given(c3)) s.Colors[8] = value(c3);
    if (given(c4)) s.Colors[9] = value(c4);
    if (given(c5)) s.Colors[10] = value(c5);
    if (given(c6)) s.Colors[13] = s.Colors[16] = value(c6);
    if (given(c7)) s.Colors[21] = value(c7);
    if (given(c8)) s.Colors[1] = s.Colors[15] = value(c8);
    if (given(c9)) s.Colors[17] = value(c9);
    if (given(c10)) s.Colors[22] = value(c10);
    // The candidate window's frame follows c3 when it has no colour of its own, and stays
    // unchanged when both are omitted.
    if (given(c11))
        s.Colors[19] = value(c11);
    else if (given(c3))
        s.Colors[19] = value(c3);
    // These four are written on every call, so a colour set earlier is lost unless it is passed
    // again. The fallbacks equal the values in SetDefaultKeyInputColors.
    s.Colors[20] = given(c12) ? value(c12) : PackScreenColor(0, 0, 0);
    s.Colors[5] = given(c13) ? value(c13) : PackScreenColor(255, 255, 255);
    s.Colors[3] = given(c14) ? value(c14) : PackScreenColor(0, 0, 0);
    s.Colors[4] = given(c15) ? value(c15) : PackScreenColor(128, 128, 128);
    if (given(c16)) s.Colors[6] = value(c16);
    if (given(c17)) {
        s.Colors[7] = value(c17);
        s.ColorSet7 = 1;
    }
    return 0;
}

// Walks the text once, wrapping and obeying line feeds. With drawFlag 0 nothing is painted and
// only the end position is produced, so measuring and drawing can't disagree. Negative units means
// up to the terminator. The selection indices are relative to text, and -1 in either one turns the
// selection off.
int DrawKeyInputRun(int x, int y, int scaled, double scaleX, double scaleY, int rowStep, const char16_t* text,
                    int units, std::uint32_t colour, std::uint32_t edgeColour, int font,
                    std::uint32_t selectionBack, std::uint32_t selectedColour, std::uint32_t selectedEdge,
                    int selectStart, int selectEnd, int drawFlag, int* endX, int* endY) {
    RECT area{};
    ReadDrawArea(&area);
    const RunScale scale{scaled, scaleX, scaleY};
    int startX = 0, cy = 0;
    StartPosition(x, y, rowStep, area, &startX, &cy);
    int cx = startX;
    if (units < 0) units = text ? WideStrLength(text) : 0;
    const int h = FontHeight(font, scale);
    // The selection may run backwards: start 7 and end 3 highlight units 3 to 6. The upper end is
    // exclusive.
    const int low = std::min(selectStart, selectEnd), high = std::max(selectStart, selectEnd);
    for (int i = 0; i < units && text[i] != 0;) {
        const int n = CharUnits(text, i, units);
        if (text[i] == u'\n') {
            // Line feeds and wraps return to the run's starting x, not to the area's left edge;
            // the composition layout differs here.
            cx = startX;
            cy += rowStep;
            i += n;
            continue;
        }
        const int width = MeasureChar(text + i, n, font, scale);
        // A character ending exactly on the right edge stays on the row. One too wide even for a
        // fresh row moves down once and is drawn anyway, so the loop can't get stuck.
        if (cx + width > area.right) {
            cx = startX;
            cy += rowStep;
        }
        if (drawFlag) {
            if (selectStart != -1 && selectEnd != -1 && i >= low && i < high) {
                PaintBox(cx, cy, cx + width, cy + h, selectionBack, 1);
                PrintChar(cx, cy, text + i, n, selectedColour, selectedEdge, font, scale);
            } else {
                PrintChar(cx, cy, text + i, n, colour, edgeColour, font, scale);
            }
        }
        cx += width;
        i += n;
    }
    // This is where the next character would start, before any wrap, so it may lie on the right
    // edge. Callers pass it through StartPosition, which then moves it to the next row.
    if (endX) *endX = cx;
    if (endY) *endY = cy;
    return 0;
}

// Paints a box that continues on the next row where it crosses the right edge. In an area from 0
// to 640, a box from 600 to 700 becomes 600 to 640 and then 0 to 60 one row step lower. Each piece
// has the full height.
int FillRowsBox(int x1, int y1, int x2, int y2, int rowStep, std::uint32_t colour, int fillFlag) {
    RECT area{};
    ReadDrawArea(&area);
    int x = 0, y = 0;
    StartPosition(x1, y1, rowStep, area, &x, &y);
    int width = x2 - x1;
    const int height = y2 - y1;
    while (width > 0 && area.right > area.left) {
        const int part = std::min(width, static_cast<int>(area.right) - x);
        if (part <= 0) break;
        PaintBox(x, y, x + part, y + height, colour, fillFlag);
        width -= part;
        x = area.left;
        y += rowStep;
    }
    return 0;
}

int DrawKeyInputText(int x, int y, int handle, int candidateWindow) {
    return DrawKeyInputTextAt(x, y, 0, 1.0, 1.0, handle, candidateWindow);
}

// Adjusts the record's scroll position, then draws caret, text and composition in that order.
// Returns -1 for an unknown or ended input or an empty draw area; the composition's own result
// does not affect the return value.
int DrawKeyInputTextAt(int x, int y, int scaled, double scaleX, double scaleY, int handle,
                       int candidateWindow) {
    KEYINPUT_RECORD* record = LookupKeyInput(handle);
    if (record == nullptr || record->Ended) return -1;
    KEYINPUT_RECORD& r = *record;
    RECT area{};
    ReadDrawArea(&area);
    if (area.right <= area.left || area.bottom <= area.top) return -1;
    const RunScale scale{scaled, scaleX, scaleY};
    const int font = KeyInputFont();
    const int h = FontHeight(font, scale);
    // At least 1, because the row count below divides by it.
    const int rowStep = std::max(1, KeyInputRowStep(h));
    int startX = 0, startY = 0;
    StartPosition(x, y, rowStep, area, &startX, &startY);
    const int visibleRows = std::max(1, (static_cast<int>(area.bottom) - startY) / rowStep);
    const int lastRowTop = area.bottom - rowStep;

    // Scrolling: keep the caret's row visible.
    r.FirstDrawn = std::clamp(r.FirstDrawn, 0, r.Length);
    int endX = 0, endY = 0;
    LayoutRecordRun(r, x, y, scale, rowStep, 0, r.Length, font, 0, &endX, &endY);
    // The whole text ends above the last row, so any earlier scrolling is undone.
    if (endY < lastRowTop) {
        r.FirstDrawn = 0;
    } else if (r.Cursor < r.FirstDrawn) {
        // The caret moved to before the first drawn character, so drawing now starts at the caret.
        r.FirstDrawn = r.Cursor;
    } else {
        // Drops one character at a time from the front and lays the text out again until the
        // caret's row fits. Reaching the cursor ends the loop even if the row still doesn't fit.
        for (;;) {
            LayoutRecordRun(r, x, y, scale, rowStep, r.FirstDrawn, r.Cursor, font, 0, &endX, &endY);
            // With a single visible row, lastRowTop can lie above the start row: bottom 20, startY
            // 10 and step 16 give 4. The caret must then simply be on the start row.
            const bool visible = visibleRows == 1 ? endY <= startY : endY <= lastRowTop;
            if (visible || r.FirstDrawn >= r.Cursor) break;
            r.FirstDrawn += CharUnits(r.Text, r.FirstDrawn, r.Length);
        }
    }

    // The caret (always shown; it does not blink).
    int caretX = 0, caretY = 0;
    // Measured again because not every scrolling branch leaves the position of the caret in endX
    // and endY.
    LayoutRecordRun(r, x, y, scale, rowStep, r.FirstDrawn, r.Cursor, font, 0, &caretX, &caretY);
    const bool active = CharInputState.ActiveKeyInput == handle;
    // Painted before the text, so a character at the caret is drawn over the bar.
    if (active) FillRowsBox(caretX, caretY, caretX + 2, caretY + h, rowStep, Slot(2), 1);

    LayoutRecordRun(r, x, y, scale, rowStep, r.FirstDrawn, r.Length, font, 1, &endX, &endY);
    if (active) {
        PlaceImeAtCaret(caretX, caretY, h);
        DrawImeComposition(caretX, caretY, scaled, scaleX, scaleY, 5, candidateWindow);
    }
    return 0;
}

// Lays the composition out into cells first, then paints from them, since the caret and the
// candidate window need positions too. Returns -1 when the input method is detached or closed or
// memory runs out, and 0 when there is nothing to draw.
int DrawImeComposition(int x, int y, int scaled, double scaleX, double scaleY, int maxCandidateRows,
                       int candidateWindow) {
    CHAR_INPUT_STATE& s = CharInputState;
    if (!s.ImeAttached || !s.ImeOpenStatus) return -1;
    int length = 0;
    while (length < CompositionTextUnits - 1 && s.CompositionText[length] != 0) ++length;
    if (length == 0) return 0;
    const RunScale scale{scaled, scaleX, scaleY};
    const int font = KeyInputFont();
    const int h = FontHeight(font, scale);
    const int rowStep = std::max(1, KeyInputRowStep(h));
    RECT area{};
    ReadDrawArea(&area);

    // Layout: each character with its position, width and whether it is in the clause being converted.
    const std::size_t bytes = static_cast<std::size_t>(length + 1) * sizeof(COMPOSITION_CELL);
    // One cell per unit is enough, since a character takes one or two units; the extra cell holds
    // the end position.
    auto* cells = static_cast<COMPOSITION_CELL*>(VA_MEMALLOC(bytes));
    if (cells == nullptr) {
        LogPrintfUTF16(
            u"IME文字列描画情報を格納するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )",
            static_cast<int>(bytes));
        return -1;
    }
    int cx = 0, cy = 0;
    StartPosition(x, y, rowStep, area, &cx, &cy);
    // Kept so that the candidate window can be placed above the whole composition, not just above
    // the caret's row.
    const int startRowY = cy;
    int count = 0;
    std::vector<int> unitOf; // the first unit of each character
    for (int i = 0; i < length;) {
        const int n = CharUnits(s.CompositionText, i, length);
        const int width =
            s.CompositionText[i] == u'\n' ? 0 : MeasureChar(s.CompositionText + i, n, font, scale);
        if (s.CompositionText[i] == u'\n' || cx + width > area.right) {
            // Continuation rows start at the area's left edge, whatever x the composition began
            // at.
            cx = area.left;
            cy += rowStep;
        }
        // Units beyond the supplied attributes count as not converted.
        const int converted = i < s.AttributeLength && i < ImeAttributeMax && s.Attributes[i] == 1 ? 1 : 0;
        cells[count] = {cx, cy, width, converted};
        unitOf.push_back(i);
        cx += width;
        ++count;
        i += n;
    }
    cells[count] = {cx, cy, 0, 0}; // after the last character

    for (int c = 0; c < count; ++c) {
        const COMPOSITION_CELL& cell = cells[c];
        const int i = unitOf[static_cast<std::size_t>(c)];
        const int n = CharUnits(s.CompositionText, i, length);
        if (s.CompositionText[i] == u'\n') continue;
        const std::uint32_t back = cell.Converted ? Slot(13) : Slot(8);
        PaintBox(cell.X, cell.Y, cell.X + cell.Width, cell.Y + h, back, 1);
        const std::uint32_t text = cell.Converted ? Slot(11) : Slot(6);
        // Without a colour set for it, the edge takes the box colour and so doesn't show.
        const std::uint32_t edge =
            cell.Converted ? (s.ColorSet12 ? Slot(12) : back) : (s.ColorSet7 ? Slot(7) : back);
        PrintChar(cell.X, cell.Y, s.CompositionText + i, n, text, edge, font, scale);
    }

    // The composition caret and the candidate window, only while a candidate list exists.
    const int cursor = std::clamp(s.CompositionCursor, 0, count);
    const COMPOSITION_CELL& caret = cells[cursor];
    const unsigned char* list = s.CandidateList;
    const int listSize = s.CandidateListSize;
    // Reads the list as 32-bit words. Copying the bytes avoids relying on the buffer's alignment.
    auto field = [&](int index) {
        std::uint32_t v = 0;
        std::memcpy(&v, list + index * 4, 4);
        return v;
    };
    if (list != nullptr && listSize >= CandidateListHeaderBytes) {
        PaintBox(caret.X, caret.Y, caret.X + 2, caret.Y + h, Slot(9), 1);
        // The list's counts and offsets are checked against its size before use.
        const std::uint32_t total = field(2);
        const std::uint32_t selection = field(3);
        // Each candidate needs a 4-byte offset after the header, which bounds the count; 40 bytes
        // after the header allow at most 10. If the check fails, the caret is still drawn but the
        // window and the notifications are skipped.
        const bool sane = total > 0 &&
                          total <= static_cast<std::uint32_t>((listSize - CandidateListHeaderBytes) / 4) &&
                          selection < total;
        if (candidateWindow && sane) {
            auto candidate = [&](std::uint32_t index) -> std::u16string {
                const std::uint32_t offset = field(6 + static_cast<int>(index));
                std::u16string text;
                // The bound stops a string without a terminator at the end of the list.
                for (std::uint32_t at = offset; at + 1 < static_cast<std::uint32_t>(listSize); at += 2) {
                    char16_t unit = 0;
                    std::memcpy(&unit, list + at, 2);
                    if (unit == 0) break;
                    text.push_back(unit);
                }
                return text;
            };
            int rows = maxCandidateRows;
            const int areaHeight = area.bottom - area.top;
            // The window needs one line per candidate, one for the page text, and padding. With h
            // = 16, an area 100 high and 5 rows, it needs 106, so rows becomes (100 - 10) / 16 - 1
            // = 4, which needs 90.
            if ((rows + 1) * h + 2 * (h / 3) > areaHeight && h > 0)
                rows = std::max(1, (areaHeight - 2 * (h / 3)) / h - 1);
            // Rounds down to the start of the selected candidate's page: selection 7 with 5 rows
            // gives 5.
            const std::uint32_t pageStart = selection - selection % static_cast<std::uint32_t>(rows);
            std::vector<std::u16string> items;
            bool anyText = false;
            for (std::uint32_t k = pageStart; k < total && k < pageStart + static_cast<std::uint32_t>(rows);
                 ++k) {
                const std::u16string text = candidate(k);
                anyText |= !text.empty();
                char prefix[16];
                // Numbering restarts at 1 on each page.
                std::snprintf(prefix, sizeof prefix, "%d:", static_cast<int>(k - pageStart + 1));
                items.push_back(std::u16string(prefix, prefix + std::strlen(prefix)) + text);
            }
            char pageText[32];
            std::snprintf(pageText, sizeof pageText, "%d/%d", static_cast<int>(selection + 1),
                          static_cast<int>(total));
            const std::u16string page(pageText, pageText + std::strlen(pageText));
            if (anyText) {
                int w = MeasureChar(page.c_str(), static_cast<int>(page.size()), font, scale);
                for (const std::u16string& item : items)
                    w = std::max(w, MeasureChar(item.c_str(), static_cast<int>(item.size()), font, scale));
                const int pad = h / 3;
                const int itemCount = static_cast<int>(items.size());
                int left = caret.X;
                int top = caret.Y + h + h / 2;
                int right = left + w + 2 * pad;
                int bottom = top + (itemCount + 1) * h + 2 * pad;
                // The window normally opens half a line below the caret's row. If it would pass
                // the bottom it goes above the composition, and if that passes the top it is
                // aligned to the bottom edge, where it may cover the composition.
                if (bottom > area.bottom) {
                    // Above the row where the composition starts.
                    const int height = bottom - top;
                    bottom = startRowY - h / 2;
                    top = bottom - height;
                    if (top < area.top) {
                        bottom = area.bottom;
                        top = bottom - height;
                    }
                }
                if (right > area.right) {
                    // Shifting both sides equally keeps the width, which the page text's alignment
                    // below relies on.
                    left -= right - area.right;
                    right = area.right;
                }
                PaintBox(left, top, right, bottom, Slot(20), 1);
                PaintBox(left, top, right, bottom, Slot(19), 0);
                for (int k = 0; k < itemCount; ++k) {
                    const int itemY = top + pad + k * h;
                    const std::u16string& item = items[static_cast<std::size_t>(k)];
                    const bool selected = pageStart + static_cast<std::uint32_t>(k) == selection;
                    // Inset by one pixel at each side so that the highlight leaves the frame
                    // intact.
                    if (selected && s.ColorSet18)
                        PaintBox(left + 1, itemY, right - 1, itemY + h, Slot(18), 1);
                    PrintChar(left + pad, itemY, item.c_str(), static_cast<int>(item.size()),
                              selected ? Slot(16) : Slot(14), selected ? Slot(17) : Slot(15), font, scale);
                }
                const int pageWidth = MeasureChar(page.c_str(), static_cast<int>(page.size()), font, scale);
                // Right-aligned inside the padding: left 100, pad 5, w 80 and a page width of 24
                // start the text at 161 and end it at 185, with the frame at 190.
                PrintChar(left + pad + w - pageWidth, top + pad + itemCount * h, page.c_str(),
                          static_cast<int>(page.size()), Slot(14), Slot(15), font, scale);
            }
            // Tells the input method the page size and start used here, so that its paging matches
            // the window. This happens even when all candidates on the page were empty and no
            // window was drawn.
            if (auto notify = VA_WINAPI(ImmNotifyIME)) {
                if (auto getContext = VA_WINAPI(ImmGetContext)) {
                    Win32::HIMC context = getContext(WindowState.MainWindow);
                    notify(context, Win32::NI_SETCANDIDATE_PAGESIZE, 0, static_cast<Win32::DWORD>(rows));
                    notify(context, Win32::NI_SETCANDIDATE_PAGESTART, 0, pageStart);
                    if (auto release = VA_WINAPI(ImmReleaseContext)) release(WindowState.MainWindow, context);
                }
            }
        }
    }
    MemFree(cells);
    return 0;
}

} // namespace VaVor
