// The message box as a dialog of our own, without a display: its answers to keys, the close box
// and clicks for every type, its painting (golden picture and glyphs checked against FreeType), and
// the wrapping of long text.
#include "platform/win32/Win32MessageBox.h"
#include "platform/win32/Win32Dialog.h"
#include "tests/platform/win32/MessageBoxTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Win32;

namespace {

// Virtual-key codes in the form wParam of a key message carries them.
constexpr WPARAM KeyTab = 0x09, KeyReturn = 0x0D, KeyEscape = 0x1B, KeySpace = 0x20, KeyLeft = 0x25,
                 KeyRight = 0x27;

using DialogTest::Pump;

// What a box is given: a key press, a character, or its close box.
struct Step {
    // Value is the virtual-key code for Key and the UTF-16 unit for Character; Close leaves it
    // unread.
    enum { Key, Character, Close } Kind;
    WPARAM Value = 0;
};
Step Key(WPARAM key) {
    return {Step::Key, key};
}
Step Char(char16_t c) {
    return {Step::Character, c};
}
// A whole step, unlike the enumerator Step::Close that it carries, so a case can write {Close}
// beside {Key(KeyReturn)}.
const Step Close{Step::Close, 0};

// The box's answer after the steps, 0 while it is still open.
int AnswerAfter(UINT type, const std::vector<Step>& steps) {
    HWND box = detail::CreateMessageBoxDialog(nullptr, u"本文", u"題名", type);
    // No case expects -1, so a box that could not be created fails its case and is not taken for
    // one still open.
    if (box == nullptr) return -1;
    for (const Step& step : steps) {
        // Steps are posted, not sent, so the whole sequence stands in the queue in its order
        // before Pump runs. A character goes in directly as WM_CHAR, with no key press before it.
        if (step.Kind == Step::Key) PostKeyMessages(box, step.Value, true, false);
        if (step.Kind == Step::Character) PostMessageW(box, WM_CHAR, step.Value, 1);
        if (step.Kind == Step::Close) PostMessageW(box, WM_CLOSE, 0, 0);
    }
    Pump();
    INT_PTR answer = 0;
    // The answer has to be read before DestroyWindow, while the handle still names a dialog.
    const bool ended = detail::DialogEnded(box, &answer);
    DestroyWindow(box);
    // 0 is the id of no button (IDOK, the lowest, is 1), so it can stand for a box that is still
    // open.
    return ended ? static_cast<int>(answer) : 0;
}

TEST(Win32MessageBox, KeysAndTheCloseBoxAnswerAsTheTypeSays) {
    struct Case {
        const char* Name;
        UINT Type;
        std::vector<Step> Steps;
        int Expected;
    };
    // Enter answers with the focused button, which starts as the first unless the type names
    // another. In OK/Cancel, Right moves the focus from OK to Cancel, so Enter gives IDCANCEL, and
    // a Left in between brings IDOK back. In Retry/Cancel, Left from the first button wraps round
    // to the last. MB_DEFBUTTON3 names a button that Yes/No lacks, so the first stays the default.
    // Escape and the close box need a Cancel button, or the single OK; without either they leave
    // the box open, hence the 0. Letters work in either case.
    const Case cases[] = {
        {"OK: Enter", MB_OK, {Key(KeyReturn)}, IDOK},
        {"OK: Escape", MB_OK, {Key(KeyEscape)}, IDOK},
        {"OK: close box", MB_OK, {Close}, IDOK},
        {"OK/Cancel: Enter", MB_OKCANCEL, {Key(KeyReturn)}, IDOK},
        {"OK/Cancel: Escape", MB_OKCANCEL, {Key(KeyEscape)}, IDCANCEL},
        {"OK/Cancel: close box", MB_OKCANCEL, {Close}, IDCANCEL},
        {"OK/Cancel: Right, Enter", MB_OKCANCEL, {Key(KeyRight), Key(KeyReturn)}, IDCANCEL},
        {"OK/Cancel: Right, Left, Enter", MB_OKCANCEL, {Key(KeyRight), Key(KeyLeft), Key(KeyReturn)}, IDOK},
        {"OK/Cancel: Tab, Space", MB_OKCANCEL, {Key(KeyTab), Key(KeySpace)}, IDCANCEL},
        {"Yes/No: Enter", MB_YESNO, {Key(KeyReturn)}, IDYES},
        {"Yes/No, second default: Enter", MB_YESNO | MB_DEFBUTTON2, {Key(KeyReturn)}, IDNO},
        {"Yes/No, third default (none): Enter", MB_YESNO | MB_DEFBUTTON3, {Key(KeyReturn)}, IDYES},
        {"Yes/No: Escape does nothing", MB_YESNO, {Key(KeyEscape)}, 0},
        {"Yes/No: close box does nothing", MB_YESNO, {Close}, 0},
        {"Yes/No: n", MB_YESNO, {Char(u'n')}, IDNO},
        {"Yes/No/Cancel: Y", MB_YESNOCANCEL, {Char(u'Y')}, IDYES},
        {"Yes/No/Cancel: Escape", MB_YESNOCANCEL, {Key(KeyEscape)}, IDCANCEL},
        {"Abort/Retry/Ignore: Escape does nothing", MB_ABORTRETRYIGNORE, {Key(KeyEscape)}, 0},
        {"Abort/Retry/Ignore: i", MB_ABORTRETRYIGNORE, {Char(u'i')}, IDIGNORE},
        {"Retry/Cancel: Left wraps to Cancel", MB_RETRYCANCEL, {Key(KeyLeft), Key(KeyReturn)}, IDCANCEL},
        {"Retry/Cancel: r", MB_RETRYCANCEL, {Char(u'r')}, IDRETRY},
    };
    for (const Case& c : cases) EXPECT_EQ(AnswerAfter(c.Type, c.Steps), c.Expected) << c.Name;
}

// A press only arms the button; the release decides. The first click is dragged off No and must
// leave the box open, and the second shows that the abandoned one left nothing behind to block it.
TEST(Win32MessageBox, ClickAnswersOnlyWhenReleasedOverTheSameButton) {
    HWND box = detail::CreateMessageBoxDialog(nullptr, u"続けますか", u"確認", MB_YESNO);
    ASSERT_NE(box, nullptr);
    RECT no{};
    ASSERT_TRUE(detail::DialogControlRect(box, IDNO, &no));
    const LPARAM inside = MAKELPARAM((no.left + no.right) / 2, (no.top + no.bottom) / 2);
    // 30 pixels left of and above the corner of No, so the release falls outside its rectangle.
    const LPARAM outside = MAKELPARAM(no.left - 30, no.top - 30);
    PostMessageW(box, WM_LBUTTONDOWN, 0, inside);
    PostMessageW(box, WM_MOUSEMOVE, 0, outside);
    PostMessageW(box, WM_LBUTTONUP, 0, outside);
    Pump();
    EXPECT_FALSE(detail::DialogEnded(box, nullptr));
    PostMessageW(box, WM_LBUTTONDOWN, 0, inside);
    PostMessageW(box, WM_LBUTTONUP, 0, inside);
    Pump();
    INT_PTR answer = 0;
    EXPECT_TRUE(detail::DialogEnded(box, &answer));
    EXPECT_EQ(answer, IDNO);
    DestroyWindow(box);
}

// The box is rendered into memory here, so no display is needed. The pixels are the test's own
// copy, which lets the box be destroyed before they are compared.
TEST(Win32MessageBox, JapaneseBoxPaintsTheGlyphsOfTheFontStack) {
    HWND box = detail::CreateMessageBoxDialog(nullptr, MessageBoxTest::WriteErrorText,
                                              MessageBoxTest::WriteErrorCaption, MB_OK);
    ASSERT_NE(box, nullptr);
    DialogTest::Pixels pixels;
    ASSERT_TRUE(detail::RenderDialogPixels(box, &pixels.Width, &pixels.Height, &pixels.Data));
    DestroyWindow(box);
    MessageBoxTest::ExpectWriteErrorBox(pixels);
}

TEST(Win32MessageBox, LongTextWrapsToTheBoxAndStaysOnTheDisplay) {
    // One paragraph of Japanese without a break, one of English words, and far too many lines.
    std::u16string text;
    // 300 characters without a space can only wrap between characters, while the 500 characters of
    // "word " can wrap at spaces. The 2000 further lines are far more than a screen can hold. Both
    // "\r\n" and a bare "\n" occur as line ends.
    for (int i = 0; i < 300; ++i) text += u"長";
    text += u"\r\n";
    for (int i = 0; i < 100; ++i) text += u"word ";
    for (int i = 0; i < 2000; ++i) text += u"\nline";
    HWND box = detail::CreateMessageBoxDialog(nullptr, text, u"題名", MB_OK | MB_ICONERROR);
    ASSERT_NE(box, nullptr);
    RECT shown{}, outer{};
    // 0xFFFF is the id under which the box keeps its message text; the rectangle is that of the
    // text, not of the window.
    ASSERT_TRUE(detail::DialogControlRect(box, 0xFFFF, &shown));
    EXPECT_LE(shown.right - shown.left, detail::MessageBoxTextWidth + 1);
    ASSERT_TRUE(GetWindowRect(box, &outer));
    // The text alone would be taller than the screen, so this holds only if the box limits its
    // height. Checking the top as well catches a box that fits but is placed partly above the
    // screen.
    EXPECT_LE(outer.bottom - outer.top, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_GE(outer.top, 0);
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    ASSERT_TRUE(detail::RenderDialogPixels(box, &width, &height, &pixels));
    // The sum allows 76 pixels beyond the text width for all that stands beside the text, the icon
    // of MB_ICONERROR included.
    EXPECT_LE(width, detail::MessageBoxTextWidth + 2 * 16 + 32 + 12);
    DestroyWindow(box);
}

} // namespace
