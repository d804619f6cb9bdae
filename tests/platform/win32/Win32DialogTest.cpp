// Dialogs of our own without a display: text wrapping, dialogs from templates in dialog units, edit
// fields and their scrolling, the keys, clicks and close box of a dialog, and the modal loop with
// the thread's other windows.
#include "platform/win32/Win32Dialog.h"
#include "platform/win32/Win32DialogDraw.h"
#include "platform/win32/Win32Testing.h"
#include "tests/platform/win32/DialogTestSupport.h"
#include "tests/platform/win32/Win32TestWindows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Win32;

namespace {

using namespace DialogTest::Keys;

using DialogTest::Pump;

// A dialog procedure that records the commands and closes it receives.
std::vector<int> g_Commands;
int g_Closes = 0;
bool g_HandleClose = false;

INT_PTR RecordingDialogProcedure(HWND, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_COMMAND) g_Commands.push_back(LOWORD(wParam));
    if (message == WM_CLOSE) {
        ++g_Closes;
        return g_HandleClose ? TRUE : FALSE;
    }
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

const DIALOG_ITEM TestItems[] = {
    {u"EDIT", u"", 100, WS_TABSTOP | ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_HSCROLL, 0, 0, 120, 80},
    {u"STATIC", u"label", 101, SS_LEFT, 0, 84, 60, 10},
    {u"BUTTON", u"&Save", 102, WS_TABSTOP | BS_PUSHBUTTON, 60, 84, 30, 14},
    {u"BUTTON", u"OK", IDOK, WS_TABSTOP | BS_DEFPUSHBUTTON, 90, 84, 30, 14},
};
const DIALOG_TEMPLATE TestDialog = {
    WS_POPUP | WS_CAPTION | WS_SYSMENU, 120, 100, u"テスト", u"MS Shell Dlg", 8, TestItems, 4};

class Win32DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_Commands.clear();
        g_Closes = 0;
        g_HandleClose = false;
        dialog_ = CreateDialogIndirectParamW(nullptr, &TestDialog, nullptr, RecordingDialogProcedure, 0);
        ASSERT_NE(dialog_, nullptr);
    }
    void TearDown() override { DestroyWindow(dialog_); }

    // Fills the edit field with numbered lines, one of them long.
    void FillEdit(int lines) {
        std::u16string text;
        for (int i = 0; i < lines; ++i) {
            const std::string number = std::to_string(i);
            text += std::u16string(number.begin(), number.end()) +
                    (i == 3 ? std::u16string(200, u'w') : u"") + u"\r\n";
        }
        ASSERT_TRUE(SetDlgItemTextW(dialog_, 100, text.c_str()));
    }
    int FirstLine() {
        return static_cast<int>(SendDlgItemMessageW(dialog_, 100, EM_GETFIRSTVISIBLELINE, 0, 0));
    }
    LPARAM CentreOf(int id) {
        RECT rect{};
        detail::DialogControlRect(dialog_, id, &rect);
        return MAKELPARAM((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    }

    HWND dialog_ = nullptr;
};

TEST_F(Win32DialogTest, TextWrapsAtLineEndsSpacesAndBetweenJapaneseCharacters) {
    // A model font: every character 10 pixels wide, a space 5; lines of at most 50 pixels.
    const auto advance = [](std::uint32_t code) { return code == u' ' ? 5 : 10; };
    struct Case {
        std::u16string Text;
        std::vector<std::u16string> Lines;
    };
    const Case cases[] = {
        {u"abc\r\ndef\rghi\njk", {u"abc", u"def", u"ghi", u"jk"}},
        {u"a\r\n\r\nb", {u"a", u"", u"b"}},
        {u"one two three", {u"one", u"two", u"three"}},
        {u"ab   cd", {u"ab", u"cd"}},
        {u"abcdefghij", {u"abcde", u"fghij"}},
        {u"a\tb", {u"a b"}},
        {u"あいうえおかきくけこ", {u"あいうえお", u"かきくけこ"}},
        // A closing mark never begins a line, an opening one never ends one.
        {u"あいうえお。かき", {u"あいうえ", u"お。かき"}},
        {u"abcde.fg", {u"abcde.", u"fg"}},
        {u"あいう「えお」か", {u"あいう「え", u"お」か"}},
        {u"あいうえ「おか", {u"あいうえ", u"「おか"}},
        // A pair of surrogates is one character.
        {u"𠮷𠮷𠮷𠮷𠮷𠮷", {u"𠮷𠮷𠮷𠮷𠮷", u"𠮷"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::WrapDialogText(c.Text, 50, advance), c.Lines)
            << std::string(c.Text.begin(), c.Text.end());
    // Narrower than one character: one character a line.
    EXPECT_EQ(detail::WrapDialogText(u"ab", 5, advance), (std::vector<std::u16string>{u"a", u"b"}));
}

TEST_F(Win32DialogTest, TemplateControlsAreLaidOutInDialogUnitsAndKeepTheirText) {
    RECT edit{}, label{}, save{};
    ASSERT_TRUE(detail::DialogControlRect(dialog_, 100, &edit));
    ASSERT_TRUE(detail::DialogControlRect(dialog_, 101, &label));
    ASSERT_TRUE(detail::DialogControlRect(dialog_, 102, &save));
    EXPECT_EQ(edit.left, 0);
    EXPECT_EQ(edit.top, 0);
    EXPECT_EQ(label.right, save.left); // 60 units both
    EXPECT_GT(label.top, edit.bottom);
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    ASSERT_TRUE(detail::RenderDialogPixels(dialog_, &width, &height, &pixels));
    EXPECT_EQ(width, edit.right); // 120 units both
    EXPECT_GT(height, save.bottom);

    EXPECT_NE(GetDlgItem(dialog_, 100), nullptr);
    EXPECT_NE(GetDlgItem(dialog_, 100), GetDlgItem(dialog_, 101));
    EXPECT_EQ(GetDlgItem(dialog_, 55), nullptr);
    EXPECT_EQ(SendDlgItemMessageW(dialog_, 55, EM_LINESCROLL, 0, 1), 0);
    EXPECT_FALSE(SetDlgItemTextW(dialog_, 55, u"x"));
    ASSERT_TRUE(SetDlgItemTextW(dialog_, 101, u"ラベル"));
    char16_t text[8] = {};
    EXPECT_EQ(GetDlgItemTextW(dialog_, 101, text, 8), 3u);
    EXPECT_EQ(std::u16string(text), u"ラベル");
    EXPECT_EQ(GetDlgItemTextW(dialog_, 101, text, 3), 2u); // cut to the room
    EXPECT_EQ(std::u16string(text), u"ラベ");

    static const DIALOG_TEMPLATE missingFont = {WS_POPUP, 10, 10, u"x", u"No Such Face", 8, nullptr, 0};
    EXPECT_EQ(CreateDialogIndirectParamW(nullptr, &missingFont, nullptr, RecordingDialogProcedure, 0),
              nullptr);
}

TEST_F(Win32DialogTest, EditFieldScrollsWithinItsTextAndSettingTextScrollsBack) {
    FillEdit(100);
    EXPECT_EQ(SendDlgItemMessageW(dialog_, 100, EM_GETLINECOUNT, 0, 0), 101);
    HWND edit = GetDlgItem(dialog_, 100);
    // Far past the end: the last line stays at the bottom.
    SendDlgItemMessageW(dialog_, 100, EM_LINESCROLL, 0, 65535);
    const int last = FirstLine();
    EXPECT_GT(last, 80);
    EXPECT_LT(last, 101);
    EXPECT_EQ(GetScrollPos(edit, SB_VERT), last);
    SendDlgItemMessageW(dialog_, 100, EM_LINESCROLL, 0, 1);
    EXPECT_EQ(FirstLine(), last);
    SendDlgItemMessageW(dialog_, 100, EM_LINESCROLL, 0, -5);
    EXPECT_EQ(FirstLine(), last - 5);
    SendDlgItemMessageW(dialog_, 100, EM_LINESCROLL, 3, 0);
    const int column = GetScrollPos(edit, SB_HORZ) / 3;
    EXPECT_GT(column, 0);
    EXPECT_EQ(GetScrollPos(edit, SB_HORZ), 3 * column);
    SendDlgItemMessageW(dialog_, 100, EM_LINESCROLL, static_cast<WPARAM>(-10), 0);
    EXPECT_EQ(GetScrollPos(edit, SB_HORZ), 0);
    // Not past the widest line.
    SendDlgItemMessageW(dialog_, 100, EM_LINESCROLL, 100000, 0);
    const int widest = GetScrollPos(edit, SB_HORZ);
    EXPECT_GT(widest, 100 * column);
    SendDlgItemMessageW(dialog_, 100, EM_LINESCROLL, 1, 0);
    EXPECT_EQ(GetScrollPos(edit, SB_HORZ), widest);
    FillEdit(100);
    EXPECT_EQ(FirstLine(), 0);
    EXPECT_EQ(GetScrollPos(edit, SB_HORZ), 0);
    // A text that fits does not scroll.
    ASSERT_TRUE(SetDlgItemTextW(dialog_, 100, u"one\r\ntwo"));
    SendDlgItemMessageW(dialog_, 100, EM_LINESCROLL, 5, 5);
    EXPECT_EQ(FirstLine(), 0);
    EXPECT_EQ(GetScrollPos(edit, SB_HORZ), 0);
    EXPECT_EQ(GetScrollPos(nullptr, SB_VERT), 0);
}

TEST_F(Win32DialogTest, KeysWheelAndScrollBarsScrollTheFocusedEditField) {
    FillEdit(100);
    RECT edit{};
    ASSERT_TRUE(detail::DialogControlRect(dialog_, 100, &edit));
    PostKeyMessages(dialog_, KeyDown, true, false);
    Pump();
    EXPECT_EQ(FirstLine(), 1);
    PostKeyMessages(dialog_, KeyPageDown, true, false);
    Pump();
    const int page = FirstLine() - 1;
    EXPECT_GT(page, 1);
    PostKeyMessages(dialog_, KeyEnd, true, false);
    Pump();
    const int last = FirstLine();
    EXPECT_GT(last, page);
    PostKeyMessages(dialog_, KeyHome, true, false);
    Pump();
    EXPECT_EQ(FirstLine(), 0);
    PostMessageW(dialog_, WM_MOUSEWHEEL, static_cast<WPARAM>((-WHEEL_DELTA & 0xFFFF) << 16), 0);
    Pump();
    EXPECT_EQ(FirstLine(), 3);
    // The vertical bar: its lower arrow, the track below the thumb, the thumb dragged to the end.
    const int barX = edit.right - 1 - 8;
    const int arrowY = edit.bottom - 1 - 17 - 8;
    PostMessageW(dialog_, WM_LBUTTONDOWN, 0, MAKELPARAM(barX, arrowY));
    PostMessageW(dialog_, WM_LBUTTONUP, 0, MAKELPARAM(barX, arrowY));
    Pump();
    EXPECT_EQ(FirstLine(), 4);
    PostMessageW(dialog_, WM_LBUTTONDOWN, 0, MAKELPARAM(barX, arrowY - 20));
    PostMessageW(dialog_, WM_LBUTTONUP, 0, MAKELPARAM(barX, arrowY - 20));
    Pump();
    EXPECT_EQ(FirstLine(), 4 + page);
    SendDlgItemMessageW(dialog_, 100, EM_LINESCROLL, 0, -1000);
    PostMessageW(dialog_, WM_LBUTTONDOWN, 0, MAKELPARAM(barX, edit.top + 1 + 17 + 2));
    PostMessageW(dialog_, WM_MOUSEMOVE, 0, MAKELPARAM(barX, edit.bottom + 200));
    PostMessageW(dialog_, WM_LBUTTONUP, 0, MAKELPARAM(barX, edit.bottom + 200));
    Pump();
    EXPECT_EQ(FirstLine(), last);
}

TEST_F(Win32DialogTest, KeysClicksAndTheCloseBoxBecomeCommands) {
    // The edit field has the focus: Enter presses the default button, Escape is the cancel command.
    PostKeyMessages(dialog_, KeyReturn, true, false);
    PostKeyMessages(dialog_, KeyEscape, true, false);
    // Tab to the first button, Space presses it; its marked letter does too.
    PostKeyMessages(dialog_, KeyTab, true, false);
    PostKeyMessages(dialog_, KeySpace, true, false);
    PostMessageW(dialog_, WM_CHAR, u's', 1);
    // Enter now presses the focused button.
    PostKeyMessages(dialog_, KeyReturn, true, false);
    PostMessageW(dialog_, WM_LBUTTONDOWN, 0, CentreOf(IDOK));
    PostMessageW(dialog_, WM_LBUTTONUP, 0, CentreOf(IDOK));
    PostMessageW(dialog_, WM_CLOSE, 0, 0);
    Pump();
    EXPECT_EQ(g_Commands, (std::vector<int>{IDOK, IDCANCEL, 102, 102, 102, IDOK, IDCANCEL}));
    EXPECT_EQ(g_Closes, 1);
    EXPECT_TRUE(IsWindow(dialog_));
    // A close the dialog procedure handles gives no command.
    g_Commands.clear();
    g_HandleClose = true;
    PostMessageW(dialog_, WM_CLOSE, 0, 0);
    Pump();
    EXPECT_TRUE(g_Commands.empty());
    EXPECT_EQ(g_Closes, 2);
}

// The thread's other window during a modal dialog: what it receives.
std::vector<UINT> g_OtherMessages;
LRESULT OtherProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_KEYDOWN || message == WM_KEYUP || message == WM_CLOSE || message == WM_LBUTTONDOWN)
        g_OtherMessages.push_back(message);
    return message == WM_CLOSE ? 0 : DefWindowProcW(window, message, wParam, lParam);
}

// The hook presses OK once the dialog has painted itself; the dialog ends with 42 at OK.
HWND g_HookedDialog = nullptr;
int g_HookCalls = 0;
void PressOkFromHook(HWND dialog) {
    g_HookedDialog = dialog;
    ++g_HookCalls;
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
}
INT_PTR EndingProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK) EndDialog(dialog, 42);
    return RecordingDialogProcedure(dialog, message, wParam, lParam);
}

TEST_F(Win32DialogTest, ModalDialogHoldsBackOtherWindowsInputAndClosingUntilItEnds) {
    static const bool registered = [] {
        return Win32Test::RegisterTestWindowClass(u"ZolkModalOther", OtherProcedure);
    }();
    ASSERT_TRUE(registered);
    HWND other = CreateWindowExW(0, u"ZolkModalOther", u"other", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    g_OtherMessages.clear();
    g_HookCalls = 0;
    PostKeyMessages(other, KeyReturn, true, false);
    PostKeyMessages(other, KeyReturn, false, false);
    PostMessageW(other, WM_LBUTTONDOWN, 0, 0);
    PostMessageW(other, WM_CLOSE, 0, 0);
    HWND modal = CreateDialogIndirectParamW(nullptr, &TestDialog, nullptr, EndingProcedure, 0);
    ASSERT_NE(modal, nullptr);
    Testing::SetModalDialogHook(PressOkFromHook);
    const INT_PTR result = detail::RunModalDialog(modal, -1);
    Testing::SetModalDialogHook(nullptr);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(g_HookCalls, 1);
    EXPECT_EQ(g_HookedDialog, modal);
    EXPECT_EQ(g_OtherMessages, (std::vector<UINT>{WM_KEYUP}));
    // After the dialog the held-back close reaches the other window.
    Pump();
    EXPECT_EQ(g_OtherMessages, (std::vector<UINT>{WM_KEYUP, WM_CLOSE}));
    DestroyWindow(modal);
    DestroyWindow(other);

    // A quit ends a modal dialog with the quit result and stays posted for the caller's loop.
    modal = CreateDialogIndirectParamW(nullptr, &TestDialog, nullptr, RecordingDialogProcedure, 0);
    ASSERT_NE(modal, nullptr);
    PostQuitMessage(3);
    EXPECT_EQ(detail::RunModalDialog(modal, -5), -5);
    MSG message{};
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, WM_QUIT);
    EXPECT_EQ(message.wParam, 3u);
    DestroyWindow(modal);
}

} // namespace
