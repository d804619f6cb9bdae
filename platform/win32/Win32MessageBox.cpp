// Message boxes: a modal dialog of our own, drawn through the text stand-in, on the thread that
// runs SDL's video; SDL's own box (drawn by the desktop's toolkit) for a call from another thread;
// standard error where there is no display.
#include "platform/win32/Win32MessageBox.h"

#include "platform/win32/Win32Dialog.h"
#include "platform/win32/Win32DialogDraw.h"
#include "platform/win32/Win32Objects.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Win32 {

using namespace detail;

namespace {

// Spacing of the box, in pixels.
constexpr int Margin = 16; // around the icon and the text
constexpr int IconSize = 32;
constexpr int IconGap = 12;      // between the icon and the text
constexpr int StripPadding = 12; // around the buttons in the strip
constexpr int ButtonGap = 8;
constexpr int ButtonHeight = 26;
constexpr int ButtonMinimumWidth = 80;
constexpr int ButtonTextPadding = 24;
constexpr int MinimumClientWidth = 200;
constexpr int IconControlId = 20;
constexpr int TextControlId = 0xFFFF;

// Answer is used twice: as the control's id in the dialog and as the value the box returns. One
// number thus runs from the layout through WM_COMMAND to the result of MessageBoxW. It must not be
// 0, which stands for "no answer" throughout.
struct BoxButton {
    int Answer;
    const char16_t* Label;
};

// The buttons of a type, the answer of its cancel command (0: none).
struct BoxButtons {
    std::vector<BoxButton> Buttons;
    int CancelAnswer;
};

// Reads only the low four bits of the type. The order of the buttons is their order from left to
// right and the order the default-button bits count in. An unknown type gets the single OK button,
// so the list is never empty and callers may take its front.
BoxButtons ButtonsOf(UINT type) {
    switch (type & 0xF) {
    case MB_OKCANCEL:
        return {{{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}}, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {{{IDABORT, u"&Abort"}, {IDRETRY, u"&Retry"}, {IDIGNORE, u"&Ignore"}}, 0};
    case MB_YESNOCANCEL:
        return {{{IDYES, u"&Yes"}, {IDNO, u"&No"}, {IDCANCEL, u"Cancel"}}, IDCANCEL};
    case MB_YESNO:
        return {{{IDYES, u"&Yes"}, {IDNO, u"&No"}}, 0};
    case MB_RETRYCANCEL:
        return {{{IDRETRY, u"&Retry"}, {IDCANCEL, u"Cancel"}}, IDCANCEL};
    default:
        return {{{IDOK, u"OK"}}, IDOK};
    }
}

// Reads bits 4 to 7 of the type; 0 means no icon, and LayOutBox then leaves no room for one. For
// example, MB_YESNO | MB_ICONWARNING is 0x34: 0x30 picks the icon here and 0x4 the buttons in
// ButtonsOf.
std::uintptr_t IconOf(UINT type) {
    switch (type & 0xF0) {
    case MB_ICONERROR:
        return IDI_HAND;
    case MB_ICONQUESTION:
        return IDI_QUESTION;
    case MB_ICONWARNING:
        return IDI_EXCLAMATION;
    case MB_ICONINFORMATION:
        return IDI_ASTERISK;
    default:
        return 0;
    }
}

// The open boxes' cancel answers and button answers, by window.
struct OpenBoxes {
    std::mutex Mutex;
    std::map<HWND, BoxButtons> Boxes;
};

OpenBoxes& Open() {
    // Allocated once and never deleted, so a box that is still open while static objects are
    // destroyed at exit finds a live map and mutex.
    static OpenBoxes& boxes = *new OpenBoxes;
    return boxes;
}

INT_PTR MessageBoxProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    OpenBoxes& open = Open();
    if (message == WM_INITDIALOG) {
        std::lock_guard guard(open.Mutex);
        // The buttons are copied because lParam points at a local of CreateMessageBoxDialog, which
        // is gone by the time a button is pressed.
        open.Boxes[dialog] = *reinterpret_cast<const BoxButtons*>(lParam);
        return TRUE;
    }
    if (message == WM_DESTROY) {
        std::lock_guard guard(open.Mutex);
        open.Boxes.erase(dialog);
        return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    int answer = 0;
    {
        std::lock_guard guard(open.Mutex);
        auto found = open.Boxes.find(dialog);
        if (found == open.Boxes.end()) return TRUE;
        const int id = LOWORD(wParam);
        // Only ids that belong to a button of this box count, so a command from the icon or the
        // text leaves the box open.
        for (const BoxButton& button : found->second.Buttons)
            if (button.Answer == id) answer = id;
        // Escape and the close box arrive as IDCANCEL. A box with OK alone turns that into IDOK; a
        // Yes/No box has cancel answer 0, so the command is swallowed and the box stays open.
        if (id == IDCANCEL && answer == 0) answer = found->second.CancelAnswer;
    }
    // The lock is already released here: the mutex is not recursive, and the WM_DESTROY branch of
    // this same procedure takes it.
    if (answer != 0) EndDialog(dialog, answer);
    return TRUE;
}

// The work area of the primary display.
RECT PrimaryWorkArea() {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(reinterpret_cast<HMONITOR>(std::uintptr_t{1}), &info)) return info.rcWork;
    // Without monitor information the whole screen counts as the work area, starting at 0, 0.
    return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

// Measures first and places afterwards: the wrapped text gives the height of the band, the labels
// give the width of the strip, and the widest need sets the client width from which the buttons
// are then aligned to the right.
DialogLayout LayOutBox(std::u16string_view text, std::u16string_view caption, UINT type,
                       const BoxButtons& buttons, DialogFont& font, const RECT& workArea) {
    DialogLayout layout;
    layout.Title = std::u16string(caption);
    layout.Style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    layout.FaceName = MessageBoxFaceName;
    layout.FontPixels = MessageBoxFontPixels;
    const std::uintptr_t icon = IconOf(type);
    // With an icon the text starts at 16 + 32 + 12 = 60, without one at 16.
    const int textLeft = Margin + (icon != 0 ? IconSize + IconGap : 0);
    std::vector<std::u16string> lines =
        WrapDialogText(text, MessageBoxTextWidth, [&font](std::uint32_t code) { return font.Advance(code); });
    // A text taller than the display keeps the lines that fit.
    const int lineHeight = std::max(1, font.LineHeight());
    // Keeps 200 pixels back for everything but the text, and at least five lines on a very low
    // display. A work area 1040 high with lines of 16 has room for (1040 - 200) / 16 = 52 lines;
    // later ones are cut off.
    const int roomForLines =
        std::max(5, static_cast<int>((workArea.bottom - workArea.top) - 200) / lineHeight);
    if (static_cast<int>(lines.size()) > roomForLines) lines.resize(static_cast<std::size_t>(roomForLines));
    int textWidth = 0;
    for (const std::u16string& line : lines) textWidth = std::max(textWidth, font.Width(line));
    const int textHeight = static_cast<int>(lines.size()) * lineHeight;
    // Text lower than the icon is centred beside it. One line of 16 starts at 16 + (32 - 16) / 2 =
    // 24, and the band is then max(24 + 16, 16 + 32) + 16 = 64 high.
    const int textTop = Margin + (icon != 0 && textHeight < IconSize ? (IconSize - textHeight) / 2 : 0);
    layout.BandHeight = std::max(textTop + textHeight, icon != 0 ? Margin + IconSize : 0) + Margin;

    std::vector<int> widths;
    int buttonsWidth = 0;
    for (const BoxButton& button : buttons.Buttons) {
        // The width is measured on the label as DialogButtonLabel returns it, while the control
        // further down gets the raw label with its "&".
        const std::u16string label = DialogButtonLabel(button.Label, nullptr);
        widths.push_back(std::max(ButtonMinimumWidth, font.Width(label) + ButtonTextPadding));
        // The gap is counted before every button but the first: three buttons of 80 take 80 + 88 +
        // 88 = 256.
        buttonsWidth += widths.back() + (widths.size() > 1 ? ButtonGap : 0);
    }
    // The caption's share is capped at MessageBoxTextWidth, so a very long caption cannot stretch
    // the box without limit.
    layout.ClientWidth =
        std::max({textLeft + textWidth + Margin, buttonsWidth + 2 * StripPadding, MinimumClientWidth,
                  std::min(font.Width(caption) + 64, MessageBoxTextWidth)});
    layout.ClientHeight = layout.BandHeight + 2 * StripPadding + ButtonHeight;

    if (icon != 0) {
        // A control carries its content as text, so the icon's number travels as decimal digits.
        const std::string digits = std::to_string(icon);
        layout.Controls.push_back({u"STATIC",
                                   std::u16string(digits.begin(), digits.end()),
                                   IconControlId,
                                   SS_ICON,
                                   {Margin, Margin, Margin + IconSize, Margin + IconSize}});
    }
    std::u16string shown;
    // The wrapped lines are joined with line breaks, so the control shows the same breaks that
    // were measured above.
    for (std::size_t i = 0; i < lines.size(); ++i) shown += (i ? u"\n" : u"") + lines[i];
    layout.Controls.push_back({u"STATIC",
                               shown,
                               TextControlId,
                               SS_LEFT,
                               {textLeft, textTop, textLeft + textWidth + 1, textTop + textHeight}});
    // Bits 8 to 11 hold the index of the default button. MB_DEFBUTTON2 (0x100) gives 1, the No of
    // a Yes/No box; an index past the last button, such as 2 in that box, falls back to the first.
    const std::size_t chosen = (type >> 8) & 0xF;
    const std::size_t defaultButton = chosen < buttons.Buttons.size() ? chosen : 0;
    int x = layout.ClientWidth - StripPadding - buttonsWidth;
    const int y = layout.BandHeight + StripPadding;
    for (std::size_t i = 0; i < buttons.Buttons.size(); ++i) {
        layout.Controls.push_back({u"BUTTON",
                                   buttons.Buttons[i].Label,
                                   buttons.Buttons[i].Answer,
                                   WS_TABSTOP | (i == defaultButton ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON),
                                   {x, y, x + widths[i], y + ButtonHeight}});
        x += widths[i] + ButtonGap;
    }
    layout.FocusId = buttons.Buttons[defaultButton].Answer;
    return layout;
}

// SDL's own message box, for a call from another thread than the one that runs SDL's video; 0 when
// it cannot be shown.
int ShowSdlMessageBox(const std::string& text, const std::string& caption, UINT type) {
    const BoxButtons buttons = ButtonsOf(type);
    std::vector<std::string> labels;
    for (const BoxButton& button : buttons.Buttons)
        labels.push_back(WideToUtf8(DialogButtonLabel(button.Label, nullptr).c_str()));
    // The labels are all stored before the first pointer to one is taken: a vector that grows may
    // move its strings and leave earlier c_str() pointers dangling. They must also outlive the SDL
    // call.
    std::vector<SDL_MessageBoxButtonData> data;
    for (std::size_t i = 0; i < buttons.Buttons.size(); ++i) {
        // Return presses the first button. In a box with OK alone, that button carries the Escape
        // flag too.
        Uint32 flags = i == 0 ? SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT : 0;
        if (buttons.Buttons[i].Answer == buttons.CancelAnswer)
            flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
        data.push_back({flags, buttons.Buttons[i].Answer, labels[i].c_str()});
    }
    SDL_MessageBoxData box{};
    // SDL knows three kinds of box, so a question or a box without icon is shown as information.
    box.flags = (type & 0xF0) == MB_ICONERROR     ? SDL_MESSAGEBOX_ERROR
                : (type & 0xF0) == MB_ICONWARNING ? SDL_MESSAGEBOX_WARNING
                                                  : SDL_MESSAGEBOX_INFORMATION;
    box.title = caption.c_str();
    box.message = text.c_str();
    box.numbuttons = static_cast<int>(data.size());
    box.buttons = data.data();
    int pressed = 0;
    if (SDL_ShowMessageBox(&box, &pressed) != 0) return 0;
    // A box that was shown must not return 0, which the caller takes for failure, so a button id
    // that is not positive becomes the first button's answer.
    return pressed > 0 ? pressed : buttons.Buttons.front().Answer;
}

} // namespace

HWND detail::CreateMessageBoxDialog(HWND owner, std::u16string_view text, std::u16string_view caption,
                                    UINT type) {
    DialogFont font(MessageBoxFaceName, MessageBoxFontPixels);
    if (!font.Valid()) return nullptr;
    const RECT workArea = PrimaryWorkArea();
    const BoxButtons buttons = ButtonsOf(type);
    const DialogLayout layout = LayOutBox(text, caption, type, buttons, font, workArea);
    const HWND box =
        CreateDialogFromLayout(layout, owner, MessageBoxProcedure, reinterpret_cast<LPARAM>(&buttons));
    if (box == nullptr) return nullptr;
    // Centred on the owner, else on the display, and kept on the display.
    RECT outer{};
    GetWindowRect(box, &outer);
    RECT around = workArea;
    // An owner whose rectangle cannot be read is treated like no owner.
    if (owner != nullptr && !GetWindowRect(owner, &around)) around = workArea;
    const int width = outer.right - outer.left, height = outer.bottom - outer.top;
    int x = (around.left + around.right - width) / 2, y = (around.top + around.bottom - height) / 2;
    // The left and top limits are applied last, so a box larger than the work area keeps its top
    // left corner visible and runs over at the right and bottom.
    x = std::max<int>(workArea.left, std::min<int>(x, workArea.right - width));
    y = std::max<int>(workArea.top, std::min<int>(y, workArea.bottom - height));
    SetWindowPos(box, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return box;
}

// Each way of showing the box falls through to the next when it fails: a dialog that cannot be
// made leads to SDL's box, and a failing SDL box to standard error. The caller therefore gets an
// answer of the requested type in each case.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    const std::u16string shownText = text != nullptr ? text : u"";
    const std::u16string shownCaption = caption != nullptr ? caption : u"Error";
    const BoxButtons buttons = ButtonsOf(type);
    const int firstAnswer = buttons.Buttons.front().Answer;
    // A box can be seen only on a display server, never under SDL's headless drivers.
    if (!DisplayServerName().empty()) {
        if (SdlVideoRunsOnThisThread()) {
            if (HWND box = CreateMessageBoxDialog(owner, shownText, shownCaption, type)) {
                // Yes/No and Abort/Retry/Ignore have no cancel answer, so their first answer
                // stands in.
                const INT_PTR quitAnswer = buttons.CancelAnswer != 0 ? buttons.CancelAnswer : firstAnswer;
                const INT_PTR answer = RunModalDialog(box, quitAnswer);
                DestroyWindow(box);
                return static_cast<int>(answer);
            }
        }
        if (const int answer =
                ShowSdlMessageBox(WideToUtf8(shownText.c_str()), WideToUtf8(shownCaption.c_str()), type))
            return answer;
    }
    // No display: the box's text goes to standard error and the first button answers at once.
    std::fprintf(stderr, "[%s] %s\n", WideToUtf8(shownCaption.c_str()).c_str(),
                 WideToUtf8(shownText.c_str()).c_str());
    std::fflush(stderr);
    return firstAnswer;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    const std::u16string wideText = Utf8ToWide(text);
    // The default caption has to be chosen here: the pointer passed on below is never null, so
    // MessageBoxW's own default would not apply.
    const std::u16string wideCaption = caption != nullptr ? Utf8ToWide(caption) : std::u16string(u"Error");
    return MessageBoxW(owner, wideText.c_str(), wideCaption.c_str(), type);
}

} // namespace Win32
