// Dialogs over the window stand-ins: a dialog is a window of the class "#32770" whose procedure
// runs the dialog procedure and then the dialog's own handling of keys, the mouse and painting;
// its controls are records of the dialog. Modal dialogs run a message loop of their own.
#include "platform/win32/Win32Dialog.h"

#include "platform/win32/Win32DialogDraw.h"
#include "platform/win32/Win32Objects.h"
#include "platform/win32/Win32Testing.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>

namespace Win32 {

using namespace detail;

namespace {

// RegisterDialogClass and CreateDialogFromLayout must use the same name, or the window would not
// reach DialogWindowProcedure.
constexpr char16_t DialogClassName[] = u"#32770";
// These codes arrive as the wParam of WM_KEYDOWN and are compared in OnKey and ScrollEditByKey.
constexpr WPARAM VK_TAB = 0x09;
constexpr WPARAM VK_RETURN = 0x0D;
constexpr WPARAM VK_ESCAPE = 0x1B;
constexpr WPARAM VK_SPACE = 0x20;
constexpr WPARAM VK_PRIOR = 0x21;
constexpr WPARAM VK_NEXT = 0x22;
constexpr WPARAM VK_END = 0x23;
constexpr WPARAM VK_HOME = 0x24;
constexpr WPARAM VK_LEFT = 0x25;
constexpr WPARAM VK_UP = 0x26;
constexpr WPARAM VK_RIGHT = 0x27;
constexpr WPARAM VK_DOWN = 0x28;
// Scroll bars' width and their arrows' length; the edit text's left margin; wheel lines per notch.
constexpr int ScrollBarSize = 17;
constexpr int EditMargin = 2;
constexpr int WheelLines = 3;
// Also the shortest track that still gets a thumb, see ThumbOf.
constexpr int MinimumThumb = 8;

// KindOf picks the kind once at creation; painting, focus and mouse handling all branch on it.
enum class ControlKind { Static, Icon, Button, Edit };

// The address of this record doubles as the control's HWND (see HandleOf), so a record must not
// move in memory while its dialog lives.
struct DialogControl {
    ControlKind Kind = ControlKind::Static;
    int Id = 0;
    DWORD Style = 0;
    RECT Rect{};
    std::u16string Text;
    // Edit fields: the text's lines, the widest line, the first line shown and the horizontal scroll.
    std::vector<std::u16string> Lines;
    // In pixels, with a margin on both sides, so that it compares directly with VisibleWidth.
    int ContentWidth = 0;
    int FirstLine = 0;
    int ScrollX = 0;
    // A single control with this off holds back the painting of the whole dialog.
    bool Redraw = true;
};

// State of one dialog, held by shared pointer: a message handler keeps its own reference, so the
// record outlives its removal from the table when a dialog procedure destroys the window in the
// middle of a message.
struct DialogRecord {
    HWND Window = nullptr;
    DLGPROC Procedure = nullptr;
    std::unique_ptr<DialogFont> Font;
    // Filled during creation and never reordered, which keeps the indexes in Focus, Pressed and
    // Dragging valid.
    std::vector<std::unique_ptr<DialogControl>> Controls;
    int ClientWidth = 0;
    int ClientHeight = 0;
    // Height of the strip at the top that is painted in the window colour; 0 means no strip.
    int BandHeight = 0;
    // The dialog's base units: a quarter and an eighth of these are a dialog unit across and down;
    // an edit field's column is BaseX pixels.
    int BaseX = 1;
    int BaseY = 1;
    int Focus = -1;   // the control with the keyboard focus
    int Pressed = -1; // the button held down with the mouse
    // Whether the pointer is over the pressed button, which decides if it is drawn pressed.
    bool PressedInside = false;
    int Dragging = -1; // the edit field whose scroll thumb the mouse drags
    int DragBar = SB_VERT;
    // Distance from the thumb's start to the point where it was grabbed, so that the thumb does
    // not jump under the pointer.
    int DragOffset = 0;
    // Set by EndDialog, which leaves the window alone; the modal loop ends when it sees this.
    bool Ended = false;
    INT_PTR Result = 0;
    // Set after the first drawing; the modal hook waits for it.
    bool Painted = false;
};

// The mutex guards the map, not the contents of the records. It is not recursive, so it must not
// be held while a dialog procedure runs.
struct DialogTable {
    std::mutex Mutex;
    std::map<HWND, std::shared_ptr<DialogRecord>> Dialogs;
};

DialogTable& Table() {
    // Allocated once and never deleted, so the table still exists while other static objects are
    // being destroyed at exit.
    static DialogTable& table = *new DialogTable;
    return table;
}

// Atomic because the hook may be set on another thread than the one that runs the dialog.
std::atomic<Testing::ModalDialogHook> ModalHook{nullptr};

// Returns a counted reference, which stays good after the lock is released. Null means that the
// window is no dialog or is already destroyed, and callers use that as their test for a dialog
// that still exists.
std::shared_ptr<DialogRecord> FindDialog(HWND window) {
    DialogTable& table = Table();
    std::lock_guard guard(table.Mutex);
    auto found = table.Dialogs.find(window);
    return found == table.Dialogs.end() ? nullptr : found->second;
}

// A control has no window of its own; its handle is the record's address and has a meaning only to
// the functions here, such as GetScrollPos.
HWND HandleOf(const DialogControl& control) {
    return reinterpret_cast<HWND>(const_cast<DialogControl*>(&control));
}

// Compares addresses without ever following the handle, so a foreign handle simply gives null. The
// returned pointer holds no reference and is valid only while the dialog's record exists.
DialogControl* ControlOfHandle(HWND handle) {
    DialogTable& table = Table();
    std::lock_guard guard(table.Mutex);
    for (auto& [window, dialog] : table.Dialogs)
        for (auto& control : dialog->Controls)
            if (HandleOf(*control) == handle) return control.get();
    return nullptr;
}

// With duplicate ids the first control wins; -1 means that none has the id.
int IndexOfId(const DialogRecord& dialog, int id) {
    for (std::size_t i = 0; i < dialog.Controls.size(); ++i)
        if (dialog.Controls[i]->Id == id) return static_cast<int>(i);
    return -1;
}

// The average width of the font's letters, as dialog units and edit columns measure it.
int AverageLetterWidth(DialogFont& font) {
    // Dividing the width of 52 letters by 26 gives twice the average, and adding 1 before halving
    // rounds it: a width of 338 gives 13, then 14 / 2 = 7. The lower limit of 1 keeps later
    // products from collapsing to zero.
    return std::max(1, (font.Width(u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2);
}

// Right and bottom edges are outside, so an empty rectangle, such as that of an absent scroll bar,
// contains no point.
bool Contains(const RECT& rect, int x, int y) {
    return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

// Buttons qualify whatever their style, edit fields only with WS_TABSTOP. A mouse click focuses an
// edit field without asking here.
bool TakesFocus(const DialogControl& control) {
    return control.Kind == ControlKind::Button ||
           (control.Kind == ControlKind::Edit && (control.Style & WS_TABSTOP));
}

// The button that Enter presses: the focused button, else the default push button; -1 for none.
int DefaultButton(const DialogRecord& dialog) {
    // PaintButton uses this function too, so the accent frame follows the focus from button to
    // button.
    if (dialog.Focus >= 0 && dialog.Controls[dialog.Focus]->Kind == ControlKind::Button) return dialog.Focus;
    // The low four bits of the style hold the button type; the mask removes unrelated style bits
    // before the comparison.
    for (std::size_t i = 0; i < dialog.Controls.size(); ++i)
        if (dialog.Controls[i]->Kind == ControlKind::Button &&
            (dialog.Controls[i]->Style & 0xF) == BS_DEFPUSHBUTTON)
            return static_cast<int>(i);
    return -1;
}

// ---- Edit fields ----

struct EditParts {
    RECT Text;
    RECT Vertical; // empty without WS_VSCROLL
    RECT Horizontal;
};

// Divides the field inside its one-pixel frame. With both bars, a field of 200 × 100 at the origin
// has its text in (1, 1)-(182, 82), the vertical bar in x 182 to 199 and the horizontal one in y
// 82 to 99. The corner where the bars would meet belongs to neither.
EditParts PartsOf(const DialogControl& edit) {
    const RECT inner{edit.Rect.left + 1, edit.Rect.top + 1, edit.Rect.right - 1, edit.Rect.bottom - 1};
    // A missing bar gets size 0, which gives its area to the text and makes its rectangle empty.
    const int vertical = (edit.Style & WS_VSCROLL) ? ScrollBarSize : 0;
    const int horizontal = (edit.Style & WS_HSCROLL) ? ScrollBarSize : 0;
    EditParts parts;
    parts.Vertical = {inner.right - vertical, inner.top, inner.right, inner.bottom - horizontal};
    parts.Horizontal = {inner.left, inner.bottom - horizontal, inner.right - vertical, inner.bottom};
    parts.Text = {inner.left, inner.top, inner.right - vertical, inner.bottom - horizontal};
    return parts;
}

// Counts whole lines; a line cut off at the bottom is painted but not counted. The result is at
// least 1, so paging makes progress even in a tiny field.
int VisibleLines(const DialogRecord& dialog, const DialogControl& edit) {
    const RECT text = PartsOf(edit).Text;
    return std::max(1, static_cast<int>(text.bottom - text.top) / std::max(1, dialog.Font->LineHeight()));
}

// At least 1, because ThumbOf shows no thumb for a page of zero.
int VisibleWidth(const DialogControl& edit) {
    const RECT text = PartsOf(edit).Text;
    return std::max(1, static_cast<int>(text.right - text.left));
}

// The largest FirstLine that still fills the field: 40 lines with 10 visible give 30. It is 0 when
// everything fits.
int LastFirstLine(const DialogRecord& dialog, const DialogControl& edit) {
    return std::max(0, static_cast<int>(edit.Lines.size()) - VisibleLines(dialog, edit));
}

int LastScrollX(const DialogControl& edit) {
    return std::max(0, edit.ContentWidth - VisibleWidth(edit));
}

// A scroll bar's track and thumb along its length.
struct Thumb {
    int TrackStart = 0, TrackLength = 0;
    int Start = 0, Length = 0;
    bool Active = false;
};

// Total, page and position share one unit, lines or pixels. For a bar at 1 of length 134 the track
// starts at 18 and is 100 long; 40 lines, 10 visible, position 15 give a thumb of 100 * 10 / 40 =
// 25, starting at 18 + 75 * 15 / 30 = 55. DragThumb is the inverse.
Thumb ThumbOf(int barStart, int barLength, long total, long page, long position) {
    Thumb thumb;
    thumb.TrackStart = barStart + ScrollBarSize;
    thumb.TrackLength = barLength - 2 * ScrollBarSize;
    // Leaves the thumb inactive when the track is too short or everything fits. It also protects
    // what follows: total and range are above zero as divisors, and the clamp's lower bound does
    // not exceed its upper one.
    if (thumb.TrackLength < MinimumThumb || total <= page || page <= 0) return thumb;
    thumb.Active = true;
    thumb.Length =
        static_cast<int>(std::clamp<long>(thumb.TrackLength * page / total, MinimumThumb, thumb.TrackLength));
    const long range = total - page;
    thumb.Start = thumb.TrackStart + static_cast<int>((thumb.TrackLength - thumb.Length) *
                                                      std::clamp(position, 0L, range) / range);
    return thumb;
}

// The page is the same line count that LastFirstLine subtracts, so the thumb touches the end of
// the track exactly at the last scroll position.
Thumb VerticalThumb(const DialogRecord& dialog, const DialogControl& edit) {
    const RECT bar = PartsOf(edit).Vertical;
    return ThumbOf(bar.top, bar.bottom - bar.top, static_cast<long>(edit.Lines.size()),
                   VisibleLines(dialog, edit), edit.FirstLine);
}

Thumb HorizontalThumb(const DialogControl& edit) {
    const RECT bar = PartsOf(edit).Horizontal;
    return ThumbOf(bar.left, bar.right - bar.left, edit.ContentWidth, VisibleWidth(edit), edit.ScrollX);
}

// Rebuilds everything derived from Text, so it must run after each change of an edit field's text.
// The dialog's font must already exist, as the lines are measured here.
void SetEditText(DialogRecord& dialog, DialogControl& edit) {
    edit.Lines.clear();
    std::size_t at = 0;
    // The last piece is added even when empty, so Lines is never empty: "" gives one line, and
    // "a\r\nb\n" gives "a", "b" and "".
    for (;;) {
        const std::size_t end = edit.Text.find_first_of(u"\r\n", at);
        edit.Lines.push_back(edit.Text.substr(at, end == std::u16string::npos ? end : end - at));
        if (end == std::u16string::npos) break;
        // A carriage return with its line feed is one break; either of them alone is a break too.
        at = end + (edit.Text.compare(end, 2, u"\r\n") == 0 ? 2 : 1);
    }
    edit.ContentWidth = 0;
    for (const std::u16string& line : edit.Lines)
        edit.ContentWidth = std::max(edit.ContentWidth, dialog.Font->Width(line) + 2 * EditMargin);
    // The old offsets could lie beyond the end of the new text.
    edit.FirstLine = 0;
    edit.ScrollX = 0;
}

// ---- Painting ----

void PaintButton(DialogRecord& dialog, int index, DialogCanvas& canvas) {
    const DialogControl& button = *dialog.Controls[index];
    DialogFont& font = *dialog.Font;
    // A held button is drawn released while the pointer is off it, which shows that letting go
    // there does nothing.
    const bool pressed = dialog.Pressed == index && dialog.PressedInside;
    canvas.Fill(button.Rect, pressed ? DialogInk::ButtonPressed : DialogInk::ButtonFace);
    // The accent marks the button that Enter would press at this moment.
    if (DefaultButton(dialog) == index) {
        canvas.Frame(button.Rect, DialogInk::Accent, 2);
    } else {
        canvas.Frame(button.Rect, DialogInk::ButtonBorder);
    }
    int mnemonic = -1;
    // The label has its markers removed, so measuring and centring use the text as it is shown.
    const std::u16string label = DialogButtonLabel(button.Text, &mnemonic);
    const int x = button.Rect.left + (button.Rect.right - button.Rect.left - font.Width(label)) / 2;
    const int y = button.Rect.top + (button.Rect.bottom - button.Rect.top - font.LineHeight()) / 2;
    canvas.Text(font, x, y, label, DialogInk::Text, &button.Rect);
    if (mnemonic >= 0) {
        // The underline starts after the width of the text before the marked letter and is as long
        // as that letter's advance.
        const int from = x + font.Width(std::u16string_view(label).substr(0, mnemonic));
        const int underline = y + font.Ascent() + 1;
        canvas.Fill({from, underline, from + font.Advance(label[mnemonic]), underline + 1}, DialogInk::Text);
    }
}

// The icon's number is read from the decimal digits of the control's text and other characters are
// skipped, so "#123" gives 123.
void PaintIcon(DialogRecord& dialog, const DialogControl& icon, DialogCanvas& canvas) {
    std::uintptr_t id = 0;
    // No digit is added once the number has reached 0x10000, so a long text cannot overflow it.
    for (char16_t digit : icon.Text)
        if (digit >= u'0' && digit <= u'9' && id < 0x10000) id = id * 10 + (digit - u'0');
    // An unknown number keeps this information mark; the question icon changes the sign but not
    // the colour.
    DialogInk ink = DialogInk::IconInformation;
    const char16_t* mark = u"i";
    if (id == IDI_HAND) ink = DialogInk::IconError, mark = u"×";
    if (id == IDI_QUESTION) mark = u"?";
    if (id == IDI_EXCLAMATION) ink = DialogInk::IconWarning, mark = u"!";
    // The disc takes the shorter side as its diameter, so it stays round in an oblong rectangle.
    const int size = std::min(icon.Rect.right - icon.Rect.left, icon.Rect.bottom - icon.Rect.top);
    const int cx = (icon.Rect.left + icon.Rect.right) / 2, cy = (icon.Rect.top + icon.Rect.bottom) / 2;
    canvas.Disc(cx, cy, size / 2, ink);
    DialogFont& font = *dialog.Font;
    canvas.Text(font, cx - font.Width(mark) / 2, cy - font.LineHeight() / 2, mark, DialogInk::White,
                &icon.Rect);
}

void PaintScrollBar(const RECT& bar, bool vertical, const Thumb& thumb, DialogCanvas& canvas) {
    // A field without this scroll bar passes an empty rectangle.
    if (bar.right <= bar.left || bar.bottom <= bar.top) return;
    canvas.Fill(bar, DialogInk::ScrollTrack);
    // The first and last ScrollBarSize pixels along the bar are the arrow cells, the same areas
    // that PressScrollBar tests.
    const RECT first = vertical ? RECT{bar.left, bar.top, bar.right, bar.top + ScrollBarSize}
                                : RECT{bar.left, bar.top, bar.left + ScrollBarSize, bar.bottom};
    const RECT last = vertical ? RECT{bar.left, bar.bottom - ScrollBarSize, bar.right, bar.bottom}
                               : RECT{bar.right - ScrollBarSize, bar.top, bar.right, bar.bottom};
    // The direction numbers are 0 and 1 for the top and bottom cell, 2 and 3 for the left and
    // right one.
    canvas.Arrow(first, vertical ? 0 : 2, DialogInk::ScrollArrow);
    canvas.Arrow(last, vertical ? 1 : 3, DialogInk::ScrollArrow);
    // With nothing to scroll, the bar keeps its arrows and track but has no thumb.
    if (!thumb.Active) return;
    const RECT box = vertical ? RECT{bar.left + 2, thumb.Start, bar.right - 2, thumb.Start + thumb.Length}
                              : RECT{thumb.Start, bar.top + 2, thumb.Start + thumb.Length, bar.bottom - 2};
    canvas.Fill(box, DialogInk::ScrollThumb);
}

void PaintEdit(DialogRecord& dialog, int index, DialogCanvas& canvas) {
    const DialogControl& edit = *dialog.Controls[index];
    DialogFont& font = *dialog.Font;
    const EditParts parts = PartsOf(edit);
    canvas.Fill(edit.Rect, DialogInk::Window);
    canvas.Frame(edit.Rect, dialog.Focus == index ? DialogInk::Accent : DialogInk::EditBorder);
    int y = parts.Text.top;
    // Starts at the first shown line and goes on while a line's top is inside the text area, so
    // the last one may be cut off by the clip rectangle. Subtracting ScrollX moves the text to the
    // left.
    for (std::size_t line = static_cast<std::size_t>(edit.FirstLine);
         line < edit.Lines.size() && y < parts.Text.bottom; ++line, y += font.LineHeight())
        canvas.Text(font, parts.Text.left + EditMargin - edit.ScrollX, y, edit.Lines[line], DialogInk::Text,
                    &parts.Text);
    PaintScrollBar(parts.Vertical, true, VerticalThumb(dialog, edit), canvas);
    PaintScrollBar(parts.Horizontal, false, HorizontalThumb(edit), canvas);
    // With both bars present, the corner between them is covered by neither, so it is filled here.
    if (parts.Vertical.right > parts.Vertical.left && parts.Horizontal.bottom > parts.Horizontal.top)
        canvas.Fill(
            {parts.Vertical.left, parts.Horizontal.top, parts.Vertical.right, parts.Horizontal.bottom},
            DialogInk::Face);
}

// Draws from back to front: background, band, then the controls in list order. It changes no
// scroll or focus state, which lets RenderDialogPixels use it as well.
void PaintDialog(DialogRecord& dialog, DialogCanvas& canvas) {
    canvas.Fill({0, 0, dialog.ClientWidth, dialog.ClientHeight}, DialogInk::Face);
    if (dialog.BandHeight > 0) canvas.Fill({0, 0, dialog.ClientWidth, dialog.BandHeight}, DialogInk::Window);
    DialogFont& font = *dialog.Font;
    for (std::size_t i = 0; i < dialog.Controls.size(); ++i) {
        const DialogControl& control = *dialog.Controls[i];
        switch (control.Kind) {
        case ControlKind::Static: {
            int y = control.Rect.top;
            // The text is wrapped anew at each painting, so a changed text needs no stored line
            // breaks.
            for (const std::u16string& line :
                 WrapDialogText(control.Text, control.Rect.right - control.Rect.left,
                                [&font](std::uint32_t code) { return font.Advance(code); })) {
                // Lines that would start below the control are dropped; one that starts inside is
                // clipped.
                if (y >= control.Rect.bottom) break;
                canvas.Text(font, control.Rect.left, y, line, DialogInk::Text, &control.Rect);
                y += font.LineHeight();
            }
            break;
        }
        case ControlKind::Icon:
            PaintIcon(dialog, control, canvas);
            break;
        case ControlKind::Button:
            PaintButton(dialog, static_cast<int>(i), canvas);
            break;
        case ControlKind::Edit:
            PaintEdit(dialog, static_cast<int>(i), canvas);
            break;
        }
    }
}

// Paints the dialog into its window, unless a control's redrawing is off.
void Repaint(DialogRecord& dialog) {
    // Painted also stays false here, so a modal hook waits until redrawing is on again.
    for (const auto& control : dialog.Controls)
        if (!control->Redraw) return;
    // The whole dialog is drawn on a fresh canvas and shown in one step, so no half-drawn state
    // reaches the window.
    DialogCanvas canvas(dialog.ClientWidth, dialog.ClientHeight);
    PaintDialog(dialog, canvas);
    ShowCanvasInWindow(dialog.Window, canvas);
    dialog.Painted = true;
}

// ---- Input ----

void SendCommand(const std::shared_ptr<DialogRecord>& dialog, int id) {
    const int index = IndexOfId(*dialog, id);
    // An id without a control, such as IDCANCEL from Escape in a dialog without that button, is
    // sent with a null handle.
    const LPARAM control = index >= 0 ? reinterpret_cast<LPARAM>(HandleOf(*dialog->Controls[index])) : 0;
    // The low word carries the id and the high word the notification code.
    SendMessageW(dialog->Window, WM_COMMAND, static_cast<WPARAM>(id & 0xFFFF) | (WPARAM{BN_CLICKED} << 16),
                 control);
}

// All scrolling passes through here. Callers may give targets outside the range, such as line -1,
// since both are clamped.
void ScrollEdit(DialogRecord& dialog, DialogControl& edit, long scrollX, long firstLine) {
    const int x = static_cast<int>(std::clamp<long>(scrollX, 0, LastScrollX(edit)));
    const int line = static_cast<int>(std::clamp<long>(firstLine, 0, LastFirstLine(dialog, edit)));
    // Skips the costly full repaint when the clamped position is the current one.
    if (x == edit.ScrollX && line == edit.FirstLine) return;
    edit.ScrollX = x;
    edit.FirstLine = line;
    Repaint(dialog);
}

// Keys that scroll the focused edit field; false for other keys.
bool ScrollEditByKey(DialogRecord& dialog, DialogControl& edit, WPARAM key) {
    const int page = VisibleLines(dialog, edit);
    const int column = dialog.BaseX;
    switch (key) {
    case VK_UP:
        ScrollEdit(dialog, edit, edit.ScrollX, edit.FirstLine - 1L);
        return true;
    case VK_DOWN:
        ScrollEdit(dialog, edit, edit.ScrollX, edit.FirstLine + 1L);
        return true;
    case VK_PRIOR:
        ScrollEdit(dialog, edit, edit.ScrollX, static_cast<long>(edit.FirstLine) - page);
        return true;
    case VK_NEXT:
        ScrollEdit(dialog, edit, edit.ScrollX, static_cast<long>(edit.FirstLine) + page);
        return true;
    case VK_HOME:
        ScrollEdit(dialog, edit, 0, 0);
        return true;
    case VK_END:
        // End goes to the last full page and back to the left edge.
        ScrollEdit(dialog, edit, 0, LastFirstLine(dialog, edit));
        return true;
    case VK_LEFT:
        ScrollEdit(dialog, edit, static_cast<long>(edit.ScrollX) - column, edit.FirstLine);
        return true;
    case VK_RIGHT:
        ScrollEdit(dialog, edit, static_cast<long>(edit.ScrollX) + column, edit.FirstLine);
        return true;
    default:
        return false;
    }
}

// The focus to the next (step 1) or previous (step -1) control that takes it, buttons only if asked.
void MoveFocus(DialogRecord& dialog, int step, bool buttonsOnly) {
    const int count = static_cast<int>(dialog.Controls.size());
    int at = dialog.Focus;
    // At most one full round: the search stops when no control qualifies, and with no controls the
    // remainder is never computed.
    for (int tried = 0; tried < count; ++tried) {
        // Adding count keeps the sum from going negative. With 5 controls, focus 4 and step 1 give
        // 10 % 5 = 0. Without a focus, step 1 starts at control 0 and step -1 at control 4.
        at = ((at < 0 ? (step > 0 ? -1 : 0) : at) + step + count) % count;
        const DialogControl& control = *dialog.Controls[at];
        if (TakesFocus(control) && (!buttonsOnly || control.Kind == ControlKind::Button)) {
            dialog.Focus = at;
            Repaint(dialog);
            return;
        }
    }
}

bool ShiftHeld() {
    // SDL is asked only on the thread that runs its video; on others Shift counts as released and
    // Tab moves forward.
    return SdlVideoRunsOnThisThread() && (SDL_GetModState() & KMOD_SHIFT) != 0;
}

void OnKey(const std::shared_ptr<DialogRecord>& dialog, WPARAM key) {
    DialogControl* focused = dialog->Focus >= 0 ? dialog->Controls[dialog->Focus].get() : nullptr;
    // A focused edit field gets the key first. Arrows therefore scroll it, while Tab, Enter and
    // Escape fall through to the dialog.
    if (focused != nullptr && focused->Kind == ControlKind::Edit && ScrollEditByKey(*dialog, *focused, key))
        return;
    switch (key) {
    case VK_TAB:
        MoveFocus(*dialog, ShiftHeld() ? -1 : 1, false);
        break;
    case VK_LEFT:
    case VK_UP:
        // Arrows move among buttons only; edit fields are reached with Tab.
        MoveFocus(*dialog, -1, true);
        break;
    case VK_RIGHT:
    case VK_DOWN:
        MoveFocus(*dialog, 1, true);
        break;
    case VK_RETURN: {
        const int button = DefaultButton(*dialog);
        // Enter sends IDOK when the dialog has neither a focused nor a default button.
        SendCommand(dialog, button >= 0 ? dialog->Controls[button]->Id : IDOK);
        break;
    }
    case VK_ESCAPE:
        // Escape needs no cancel button; the dialog procedure gets the command in any case.
        SendCommand(dialog, IDCANCEL);
        break;
    case VK_SPACE:
        // Unlike Enter, Space does not fall back to the default button.
        if (focused != nullptr && focused->Kind == ControlKind::Button) SendCommand(dialog, focused->Id);
        break;
    default:
        break;
    }
}

// A letter presses the button whose text marks it.
void OnCharacter(const std::shared_ptr<DialogRecord>& dialog, WPARAM character) {
    // Control characters, such as those of Tab, Enter and Escape, are dealt with as key presses in
    // OnKey.
    if (character < 0x20) return;
    // Both sides are folded, so the letter works with or without Shift.
    const auto fold = [](char16_t c) { return static_cast<char16_t>(std::towlower(static_cast<wint_t>(c))); };
    for (std::size_t i = 0; i < dialog->Controls.size(); ++i) {
        const DialogControl& control = *dialog->Controls[i];
        if (control.Kind != ControlKind::Button) continue;
        int mnemonic = -1;
        const std::u16string label = DialogButtonLabel(control.Text, &mnemonic);
        // If two buttons mark the same letter, the first in the list is pressed.
        if (mnemonic >= 0 && fold(label[mnemonic]) == fold(static_cast<char16_t>(character))) {
            dialog->Focus = static_cast<int>(i);
            SendCommand(dialog, control.Id);
            return;
        }
    }
}

// While captured, moves and the release still arrive when the pointer has left the window; without
// this a drag could miss its end.
void CaptureMouse(bool on) {
    if (SdlVideoRunsOnThisThread()) SDL_CaptureMouse(on ? SDL_TRUE : SDL_FALSE);
}

// A press on an edit field's scroll bars: arrows scroll a line (or a column), the track a page,
// the thumb is taken for dragging.
void PressScrollBar(DialogRecord& dialog, int index, int x, int y) {
    DialogControl& edit = *dialog.Controls[index];
    const EditParts parts = PartsOf(edit);
    // The rectangle of an absent bar is empty, so no press can fall on it.
    const bool vertical = Contains(parts.Vertical, x, y);
    // A press on the text itself changes only the focus, which OnMouse handles.
    if (!vertical && !Contains(parts.Horizontal, x, y)) return;
    const RECT bar = vertical ? parts.Vertical : parts.Horizontal;
    const int along = vertical ? y : x;
    const int start = vertical ? bar.top : bar.left, end = vertical ? bar.bottom : bar.right;
    const Thumb thumb = vertical ? VerticalThumb(dialog, edit) : HorizontalThumb(edit);
    const long step = vertical ? 1 : dialog.BaseX;
    const long page = vertical ? VisibleLines(dialog, edit) : VisibleWidth(edit);
    long delta = 0;
    // The arrow cells are tested first. For a bar from 1 to 135, positions below 18 are the first
    // arrow and those from 118 on the last.
    if (along < start + ScrollBarSize) {
        delta = -step;
    } else if (along >= end - ScrollBarSize) {
        delta = step;
    } else if (thumb.Active && along >= thumb.Start && along < thumb.Start + thumb.Length) {
        dialog.Dragging = index;
        dialog.DragBar = vertical ? SB_VERT : SB_HORZ;
        // From here on, mouse moves go through DragThumb until the button is released.
        dialog.DragOffset = along - thumb.Start;
        CaptureMouse(true);
        return;
    } else if (thumb.Active) {
        delta = along < thumb.Start ? -page : page;
    }
    if (vertical)
        ScrollEdit(dialog, edit, edit.ScrollX, edit.FirstLine + delta);
    else
        ScrollEdit(dialog, edit, edit.ScrollX + delta, edit.FirstLine);
}

// Turns a thumb position back into a scroll position, the reverse of ThumbOf.
void DragThumb(DialogRecord& dialog, int x, int y) {
    DialogControl& edit = *dialog.Controls[dialog.Dragging];
    const bool vertical = dialog.DragBar == SB_VERT;
    const Thumb thumb = vertical ? VerticalThumb(dialog, edit) : HorizontalThumb(edit);
    const int room = thumb.TrackLength - thumb.Length;
    // A thumb that fills its track has no room to move, and room is the divisor below.
    if (!thumb.Active || room <= 0) return;
    const long range = vertical ? LastFirstLine(dialog, edit) : LastScrollX(edit);
    // Removing the grab offset gives the thumb's wanted start, which is then kept within the
    // track.
    const long moved = std::clamp((vertical ? y : x) - dialog.DragOffset - thumb.TrackStart, 0, room);
    // Half of room is added to round to the nearest position: with room 75, range 30 and the thumb
    // moved by 37, (1110 + 37) / 75 = 15.
    const long position = (moved * range + room / 2) / room;
    if (vertical)
        ScrollEdit(dialog, edit, edit.ScrollX, position);
    else
        ScrollEdit(dialog, edit, position, edit.FirstLine);
}

// Where controls overlap, the first in the list is hit. Static texts and icons count too, and
// OnMouse then does nothing.
int ControlAt(const DialogRecord& dialog, int x, int y) {
    for (std::size_t i = 0; i < dialog.Controls.size(); ++i)
        if (Contains(dialog.Controls[i]->Rect, x, y)) return static_cast<int>(i);
    return -1;
}

void OnMouse(const std::shared_ptr<DialogRecord>& dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // The cast to short restores the sign: a captured mouse left of the window can report 0xFFFB,
    // which is -5.
    const int x = static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lParam)));
    const int y = static_cast<short>(HIWORD(static_cast<std::uintptr_t>(lParam)));
    DialogRecord& d = *dialog;
    switch (message) {
    case WM_LBUTTONDOWN: {
        const int index = ControlAt(d, x, y);
        if (index < 0) return;
        DialogControl& control = *d.Controls[index];
        // Pressing a button only arms it; the command follows on release.
        if (control.Kind == ControlKind::Button) {
            d.Focus = index;
            d.Pressed = index;
            d.PressedInside = true;
            CaptureMouse(true);
            Repaint(d);
        } else if (control.Kind == ControlKind::Edit) {
            // PressScrollBar repaints only if the text moved, so a change of the focus frame needs
            // its own repaint.
            const bool refocus = d.Focus != index;
            d.Focus = index;
            PressScrollBar(d, index, x, y);
            if (refocus) Repaint(d);
        }
        return;
    }
    case WM_MOUSEMOVE:
        if (d.Dragging >= 0) DragThumb(d, x, y);
        if (d.Pressed >= 0) {
            const bool inside = Contains(d.Controls[d.Pressed]->Rect, x, y);
            // Repaints only when the pointer crosses the button's edge, not at every move.
            if (inside != d.PressedInside) {
                d.PressedInside = inside;
                Repaint(d);
            }
        }
        return;
    case WM_LBUTTONUP: {
        d.Dragging = -1;
        const int pressed = d.Pressed;
        // No button was held, as after dragging a thumb, so only the capture has to end.
        if (pressed < 0) {
            CaptureMouse(false);
            return;
        }
        const bool inside = Contains(d.Controls[pressed]->Rect, x, y);
        // The pressed state, the capture and the picture are settled before the command is sent,
        // because its handler may open another dialog or destroy this one.
        d.Pressed = -1;
        d.PressedInside = false;
        CaptureMouse(false);
        Repaint(d);
        if (inside) SendCommand(dialog, d.Controls[pressed]->Id);
        return;
    }
    case WM_MOUSEWHEEL: {
        // A positive value turns away from the user and scrolls up. A delta of -240 is -2 notches,
        // so the text moves down by 6 lines; a part of a notch is dropped by the division.
        const int notches = static_cast<short>(HIWORD(wParam)) / WHEEL_DELTA;
        // The wheel scrolls the first edit field, wherever the pointer and the focus are.
        for (auto& control : d.Controls) {
            if (control->Kind != ControlKind::Edit) continue;
            ScrollEdit(d, *control, control->ScrollX,
                       control->FirstLine - static_cast<long>(notches) * WheelLines);
            return;
        }
        return;
    }
    default:
        return;
    }
}

// Paint, key, character and mouse messages listed here are consumed without the dialog procedure
// seeing them. Other messages go to the procedure first, and what it leaves gets the default
// handling below.
LRESULT DialogWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<DialogRecord> dialog = FindDialog(window);
    // There is no record before CreateDialogFromLayout has entered it or after WM_DESTROY. A close
    // is swallowed then, so the default handling does not act on it.
    if (!dialog) return message == WM_CLOSE ? 0 : DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        // The pair marks the window as painted; Repaint then draws all of it through its own
        // canvas.
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        Repaint(*dialog);
        return 0;
    }
    case WM_KEYDOWN:
        OnKey(dialog, wParam);
        return 0;
    case WM_CHAR:
        OnCharacter(dialog, wParam);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MOUSEMOVE:
    case WM_MOUSEWHEEL:
        OnMouse(dialog, message, wParam, lParam);
        return 0;
    case WM_DESTROY: {
        // The procedure runs while the table still holds the dialog, so it can read its controls,
        // and before the lock is taken, since functions like GetDlgItem lock the same mutex and
        // would deadlock.
        if (dialog->Procedure) dialog->Procedure(window, message, wParam, lParam);
        DialogTable& table = Table();
        std::lock_guard guard(table.Mutex);
        table.Dialogs.erase(window);
        return 0;
    }
    default:
        break;
    }
    // A nonzero answer means handled; its value is not passed on to the sender.
    if (dialog->Procedure && dialog->Procedure(window, message, wParam, lParam) != 0) return 0;
    // The dialog procedure may have destroyed the dialog.
    if (!FindDialog(window)) return 0;
    // An unhandled close becomes a cancel command and does not destroy the window by itself.
    if (message == WM_CLOSE) {
        SendCommand(dialog, IDCANCEL);
        return 0;
    }
    if (message == WM_COMMAND) return 0;
    return DefWindowProcW(window, message, wParam, lParam);
}

bool RegisterDialogClass() {
    // Runs once, even with several threads; a failure is remembered as well and not tried again.
    static const bool registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = DialogWindowProcedure;
        windowClass.lpszClassName = DialogClassName;
        return RegisterClassExW(&windowClass) != 0;
    }();
    return registered;
}

ControlKind KindOf(const std::u16string& className, DWORD style) {
    std::u16string folded;
    // Class names are compared without regard to the case of ASCII letters.
    for (char16_t c : className) folded.push_back(AsciiLower(c));
    if (folded == u"button") return ControlKind::Button;
    if (folded == u"edit") return ControlKind::Edit;
    // Any other class is treated as static; the low five bits of the style hold the static type.
    return (style & 0x1F) == SS_ICON ? ControlKind::Icon : ControlKind::Static;
}

// Is this message new input for another window than the modal dialog, which waits meanwhile?
bool HeldBackDuringModal(const MSG& message) {
    switch (message.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_CHAR:
    case WM_SYSCHAR:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_MOUSEWHEEL:
    case WM_CLOSE:
        return true;
    default:
        return false;
    }
}

} // namespace

// The order matters: the font comes first because edit texts are measured with it, then the
// controls, the window, the table entry and WM_INITDIALOG, and last the focus and showing. Returns
// null when a step fails or the procedure destroys the dialog.
HWND detail::CreateDialogFromLayout(const DialogLayout& layout, HWND owner, DLGPROC procedure,
                                    LPARAM parameter) {
    if (!RegisterDialogClass()) return nullptr;
    auto dialog = std::make_shared<DialogRecord>();
    dialog->Font = std::make_unique<DialogFont>(layout.FaceName.c_str(), layout.FontPixels);
    if (!dialog->Font->Valid()) return nullptr;
    dialog->ClientWidth = layout.ClientWidth;
    dialog->ClientHeight = layout.ClientHeight;
    dialog->BandHeight = layout.BandHeight;
    dialog->BaseX = AverageLetterWidth(*dialog->Font);
    dialog->BaseY = std::max(1, dialog->Font->LineHeight());
    for (const DialogControlLayout& control : layout.Controls) {
        auto record = std::make_unique<DialogControl>();
        record->Kind = KindOf(control.ClassName, control.Style);
        record->Id = control.Id;
        record->Style = control.Style;
        record->Rect = control.Rect;
        record->Text = control.Text;
        if (record->Kind == ControlKind::Edit) SetEditText(*dialog, *record);
        dialog->Controls.push_back(std::move(record));
    }
    // The window is created hidden and shown at the end, so the user does not see it before
    // WM_INITDIALOG has filled it.
    const DWORD style = layout.Style & ~WS_VISIBLE;
    // The layout gives the client size; the frame is added around it and may make left and top
    // negative, hence the differences below.
    RECT outer{0, 0, layout.ClientWidth, layout.ClientHeight};
    AdjustWindowRectEx(&outer, style, FALSE, 0);
    RECT ownerRect{};
    // Without a usable owner the dialog is placed at 0, 0, otherwise at the owner's top left
    // corner.
    if (owner == nullptr || !GetWindowRect(owner, &ownerRect)) ownerRect = {};
    const HWND window =
        CreateWindowExW(0, DialogClassName, layout.Title.c_str(), style, ownerRect.left, ownerRect.top,
                        outer.right - outer.left, outer.bottom - outer.top, owner, nullptr, nullptr, nullptr);
    if (window == nullptr) return nullptr;
    dialog->Window = window;
    dialog->Procedure = procedure;
    {
        // Entered before WM_INITDIALOG, so that the procedure can already find its controls; the
        // block ends the lock before that call.
        DialogTable& table = Table();
        std::lock_guard guard(table.Mutex);
        table.Dialogs[window] = dialog;
    }
    // A nonzero answer asks for the default focus; zero leaves the focus as the procedure left it.
    const INT_PTR setFocus = procedure ? procedure(window, WM_INITDIALOG, 0, parameter) : TRUE;
    if (!FindDialog(window)) return nullptr;
    if (setFocus) {
        // An id that no control has gives -1, and the loop then takes the first control that
        // accepts the focus.
        dialog->Focus = layout.FocusId != 0 ? IndexOfId(*dialog, layout.FocusId) : -1;
        for (std::size_t i = 0; i < dialog->Controls.size() && dialog->Focus < 0; ++i)
            if (TakesFocus(*dialog->Controls[i])) dialog->Focus = static_cast<int>(i);
    }
    if (layout.Style & WS_VISIBLE) ShowWindow(window, SW_SHOW);
    return window;
}

// Runs until EndDialog, destruction of the dialog or the end of the message queue. The window is
// hidden afterwards, not destroyed, so that stays with the caller.
INT_PTR detail::RunModalDialog(HWND dialog, INT_PTR quitResult) {
    std::shared_ptr<DialogRecord> record = FindDialog(dialog);
    if (!record) return quitResult;
    const HWND previous = GetForegroundWindow();
    SDL_Window* shown = SdlWindowOf(dialog);
    SDL_Window* under = previous != nullptr ? SdlWindowOf(previous) : nullptr;
    if (shown != nullptr && under != nullptr) SDL_SetWindowModalFor(shown, under);
    ShowWindow(dialog, SW_SHOW);
    std::vector<MSG> closes;
    bool hookCalled = false;
    INT_PTR result = quitResult;
    // The record held here outlives the window, so Ended and Result can still be read after a
    // handler destroyed it.
    while (!record->Ended && FindDialog(dialog)) {
        MSG message{};
        // Fetches messages for all windows of the thread, not just the dialog.
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            // The quit message was meant for the outer loop too, so it is posted again before this
            // loop ends with quitResult.
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        if (got < 0) break;
        if (message.hwnd != dialog && HeldBackDuringModal(message)) {
            // Other input to the waiting windows is lost, but a request to close is kept for
            // later.
            if (message.message == WM_CLOSE) closes.push_back(message);
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
        // Tested after each dispatch, so the hook runs once and finds a dialog that has been
        // drawn.
        if (!hookCalled && record->Painted) {
            hookCalled = true;
            if (Testing::ModalDialogHook hook = ModalHook.load()) hook(dialog);
        }
    }
    if (record->Ended) result = record->Result;
    if (IsWindow(dialog)) ShowWindow(dialog, SW_HIDE);
    // The kept close requests are delivered now that their windows accept input again.
    for (const MSG& close : closes) PostMessageW(close.hwnd, close.message, close.wParam, close.lParam);
    // The window may have been destroyed while the dialog ran.
    if (previous != nullptr && IsWindow(previous)) SetForegroundWindow(previous);
    return result;
}

// Draws on a canvas of its own, regardless of switched-off redrawing, and leaves the window and
// Painted unchanged. The three outputs must not be null and are written only on success.
bool detail::RenderDialogPixels(HWND dialog, int* width, int* height, std::vector<std::uint32_t>* pixels) {
    std::shared_ptr<DialogRecord> record = FindDialog(dialog);
    if (!record) return false;
    DialogCanvas canvas(record->ClientWidth, record->ClientHeight);
    PaintDialog(*record, canvas);
    *width = canvas.Width();
    *height = canvas.Height();
    *pixels = canvas.Pixels();
    return true;
}

// "&Save && E&xit" becomes "Save & Exit" with mnemonic 0: a doubled marker gives one plain
// character, and only the first marked letter counts. The mnemonic indexes the resulting label,
// not the input, and is -1 without a marked letter.
std::u16string detail::DialogButtonLabel(std::u16string_view text, int* mnemonic) {
    std::u16string label;
    int marked = -1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A marker at the very end has no letter to mark and is kept as text.
        if (text[i] == u'&' && i + 1 < text.size()) {
            ++i;
            if (text[i] != u'&' && marked < 0) marked = static_cast<int>(label.size());
        }
        label.push_back(text[i]);
    }
    if (mnemonic != nullptr) *mnemonic = marked;
    return label;
}

// The rectangle is in client pixels and stays untouched when the result is false.
bool detail::DialogControlRect(HWND dialog, int id, RECT* rect) {
    std::shared_ptr<DialogRecord> record = FindDialog(dialog);
    const int index = record ? IndexOfId(*record, id) : -1;
    if (index < 0 || rect == nullptr) return false;
    *rect = record->Controls[index]->Rect;
    return true;
}

bool detail::DialogEnded(HWND dialog, INT_PTR* result) {
    std::shared_ptr<DialogRecord> record = FindDialog(dialog);
    // Once the window is destroyed its record is gone, so this is false even if the dialog had
    // ended.
    if (!record || !record->Ended) return false;
    if (result != nullptr) *result = record->Result;
    return true;
}

void Testing::SetModalDialogHook(ModalDialogHook hook) {
    // A null hook switches the call off.
    ModalHook.store(hook);
}

// ---- Dialog functions ----

HWND CreateDialogIndirectParamW(HINSTANCE, const DIALOG_TEMPLATE* dialogTemplate, HWND owner,
                                DLGPROC procedure, LPARAM parameter) {
    // An item list may be null only when the count is zero.
    if (dialogTemplate == nullptr || dialogTemplate->ItemCount < 0 ||
        (dialogTemplate->ItemCount > 0 && dialogTemplate->Items == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DialogLayout layout;
    layout.Title = dialogTemplate->Title != nullptr ? dialogTemplate->Title : u"";
    layout.Style = dialogTemplate->Style;
    layout.FaceName = dialogTemplate->FaceName != nullptr ? dialogTemplate->FaceName : u"";
    // Points at 96 pixels an inch.
    layout.FontPixels = std::max(1, (dialogTemplate->PointSize * 96 + 36) / 72);
    // Used here just for measuring; CreateDialogFromLayout opens its own font from the same name
    // and size.
    DialogFont font(layout.FaceName.c_str(), layout.FontPixels);
    if (!font.Valid()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    // Dialog units: a quarter of the font's average letter width, an eighth of its height.
    const int baseX = AverageLetterWidth(font);
    const int baseY = font.LineHeight();
    // Adding half the divisor rounds to the nearest pixel: with a base of 7, 50 units give 352 / 4
    // = 88.
    const auto px = [baseX](int units) { return (units * baseX + 2) / 4; };
    const auto py = [baseY](int units) { return (units * baseY + 4) / 8; };
    layout.ClientWidth = px(dialogTemplate->cx);
    layout.ClientHeight = py(dialogTemplate->cy);
    for (int i = 0; i < dialogTemplate->ItemCount; ++i) {
        const DIALOG_ITEM& item = dialogTemplate->Items[i];
        DialogControlLayout control;
        control.ClassName = item.ClassName != nullptr ? item.ClassName : u"STATIC";
        control.Text = item.Text != nullptr ? item.Text : u"";
        control.Id = item.Id;
        control.Style = item.Style;
        // Position and size are scaled separately, so items of equal size stay equal wherever they
        // stand. With a base of 7, 3 + 3 units give 5 + 5 = 10 pixels, while 6 units at once would
        // give 11.
        control.Rect = {px(item.x), py(item.y), px(item.x) + px(item.cx), py(item.y) + py(item.cy)};
        layout.Controls.push_back(std::move(control));
    }
    return CreateDialogFromLayout(layout, owner, procedure, parameter);
}

// Uses the base units stored at creation and the rounding of the template conversion, but scales
// each edge on its own.
BOOL MapDialogRect(HWND dialog, RECT* rect) {
    std::shared_ptr<DialogRecord> record = FindDialog(dialog);
    if (!record || rect == nullptr) return FALSE;
    const auto px = [&record](LONG units) { return static_cast<LONG>((units * record->BaseX + 2) / 4); };
    const auto py = [&record](LONG units) { return static_cast<LONG>((units * record->BaseY + 4) / 8); };
    *rect = {px(rect->left), py(rect->top), px(rect->right), py(rect->bottom)};
    return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
    std::shared_ptr<DialogRecord> record = FindDialog(dialog);
    if (!record) return nullptr;
    const int index = IndexOfId(*record, id);
    // The handle equals the lParam of the control's WM_COMMAND and is accepted by GetScrollPos.
    return index >= 0 ? HandleOf(*record->Controls[index]) : nullptr;
}

// Acts directly on the control's record; no message is sent to a window. Messages not listed give
// 0.
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<DialogRecord> record = FindDialog(dialog);
    const int index = record ? IndexOfId(*record, id) : -1;
    if (index < 0) {
        SetLastError(1421); // ERROR_CONTROL_ID_NOT_FOUND
        return 0;
    }
    DialogControl& control = *record->Controls[index];
    switch (message) {
    case WM_SETTEXT:
        // A null text clears the control.
        control.Text = lParam != 0 ? reinterpret_cast<LPCWSTR>(lParam) : u"";
        if (control.Kind == ControlKind::Edit) SetEditText(*record, control);
        // Does nothing while redrawing is off; switching it on again shows the new text.
        Repaint(*record);
        return TRUE;
    case WM_GETTEXTLENGTH:
        // Counts UTF-16 units without a terminator.
        return static_cast<LRESULT>(control.Text.size());
    case WM_SETREDRAW:
        control.Redraw = wParam != 0;
        if (control.Redraw) Repaint(*record);
        return 0;
    case EM_LINESCROLL:
        if (control.Kind != ControlKind::Edit) return FALSE;
        // The amounts are relative and signed, columns in wParam and lines in lParam; ScrollEdit
        // limits the result.
        ScrollEdit(*record, control,
                   control.ScrollX + static_cast<long>(static_cast<INT_PTR>(wParam)) * record->BaseX,
                   control.FirstLine + static_cast<long>(lParam));
        return TRUE;
    case EM_GETLINECOUNT:
        // At least 1 for an edit field, even with an empty text.
        return control.Kind == ControlKind::Edit ? static_cast<LRESULT>(control.Lines.size()) : 0;
    case EM_GETFIRSTVISIBLELINE:
        return control.Kind == ControlKind::Edit ? control.FirstLine : 0;
    default:
        return 0;
    }
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    // Checking first returns FALSE for a missing control without setting the last error.
    if (!GetDlgItem(dialog, id)) return FALSE;
    return SendDlgItemMessageW(dialog, id, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0 ? TRUE : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int capacity) {
    std::shared_ptr<DialogRecord> record = FindDialog(dialog);
    const int index = record ? IndexOfId(*record, id) : -1;
    // Here the buffer is left unwritten, without even a terminator.
    if (index < 0 || text == nullptr || capacity <= 0) return 0;
    const std::u16string& value = record->Controls[index]->Text;
    // One place is kept for the terminator: "Cancel" with a capacity of 5 is copied as "Canc" and
    // gives 4.
    const std::size_t copied = std::min<std::size_t>(value.size(), static_cast<std::size_t>(capacity) - 1);
    std::copy_n(value.begin(), copied, text);
    text[copied] = 0;
    return static_cast<UINT>(copied);
}

int GetScrollPos(HWND control, int bar) {
    const DialogControl* found = ControlOfHandle(control);
    if (found == nullptr || found->Kind != ControlKind::Edit) return 0;
    // The horizontal position is in pixels, the vertical one in lines.
    return bar == SB_HORZ ? found->ScrollX : found->FirstLine;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    std::shared_ptr<DialogRecord> record = FindDialog(dialog);
    if (!record) return FALSE;
    // Only records the outcome, so the procedure that called this can finish its message; the
    // modal loop stops afterwards. A second call replaces the result.
    record->Ended = true;
    record->Result = result;
    return TRUE;
}

} // namespace Win32
