// The character input buffer, the input method's composition through the
// stand-in input method, and the key inputs with their editing, limits and
// clipboard.
#include "VaTextInput.h"
#include "../../platform/input/InputScriptSupport.h"
#include "InputTestSupport.h"
#include "VaChar.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaWindow.h"
#include "platform/win32/Win32TextServices.h"
#include "platform/win32/Win32Window.h"

#include "tests/platform/win32/Win32TestWindows.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace VaVor;

class TextInputTest : public VaVorTest::InputTest {
protected:
    void SetUp() override {
        InputTest::SetUp();
        WinApiPreamble();
        // The buffer and the editor run without the library's main window: a suite before may have
        // started the library, whose window would take the input method's association (an input
        // method opened there drops typed characters) and whose messages the buffer's drain would
        // dispatch.
        savedMainWindow_ = WindowState.MainWindow;
        WindowState.MainWindow = nullptr;
        savedFormat_ = NarrowCharFormat;
        SetNarrowCodePage(CHAR_FORMAT_UTF8);
        ReleaseAllKeyInputs();
        StartCharInputBuffer();
    }
    void TearDown() override {
        ReleaseAllKeyInputs();
        StopCharInputBuffer();
        SetNarrowCodePage(savedFormat_);
        WindowState.MainWindow = savedMainWindow_;
        InputTest::TearDown();
    }
    // Pushes the units and lets the active input edit them.
    static void Type(const std::u16string& units) {
        for (char16_t unit : units) PushInputChar(unit);
        ProcessActiveKeyInput();
    }
    static std::u16string TextOf(int handle) {
        const KEYINPUT_RECORD* r = LookupKeyInput(handle);
        return r ? std::u16string(r->Text, static_cast<std::size_t>(r->Length)) : u"<invalid>";
    }
    static int Open(int max = 20, int single = 0, int digits = 0, int doubleByte = 0, int multi = 0,
                    int cancel = 1) {
        const int handle = CreateKeyInputHandle(max, cancel, single, digits, doubleByte, multi);
        EXPECT_GT(handle, 0);
        EXPECT_EQ(ActivateKeyInput(handle), 0);
        return handle;
    }

private:
    CHAR_FORMAT savedFormat_ = 0;
    Win32::HWND savedMainWindow_ = nullptr;
};

TEST_F(TextInputTest, RingHolds1024UnitsAndWraps) {
    for (int i = 0; i < InputCharBufferUnits; ++i)
        ASSERT_EQ(PushInputChar(static_cast<char16_t>(u'a' + i % 26)), 0);
    EXPECT_EQ(IsInputCharBufferFull(), 1);
    EXPECT_EQ(PushInputChar(u'x'), -1);
    // Take 1000 out and put 1000 in: the positions wrap past 1024 and the order holds.
    char16_t out[2];
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(PopInputChar(out, 1), 1);
        ASSERT_EQ(out[0], static_cast<char16_t>(u'a' + i % 26));
    }
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(PushInputChar(static_cast<char16_t>(u'0' + i % 10)), 0);
    EXPECT_EQ(PushInputChar(u'x'), -1);
    for (int i = 1000; i < InputCharBufferUnits; ++i) {
        ASSERT_EQ(PopInputChar(out, 1), 1);
        ASSERT_EQ(out[0], static_cast<char16_t>(u'a' + i % 26));
    }
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(PopInputChar(out, 1), 1);
        ASSERT_EQ(out[0], static_cast<char16_t>(u'0' + i % 10));
    }
    EXPECT_EQ(PopInputChar(out, 1), 0);
    EXPECT_EQ(out[0], 0);
}

TEST_F(TextInputTest, SurrogatePairComesWholeAndPeekLeavesIt) {
    char16_t out[2];
    ASSERT_EQ(PushInputChar(0xD83D), 0);
    EXPECT_EQ(PopInputChar(out, 1), 0); // its partner is not there yet
    ASSERT_EQ(PushInputChar(0xDE00), 0);
    EXPECT_EQ(PopInputChar(out, 0), 2); // peek
    EXPECT_EQ(PopInputChar(out, 1), 2);
    EXPECT_EQ(out[0], 0xD83D);
    EXPECT_EQ(out[1], 0xDE00);
    EXPECT_EQ(PopInputChar(out, 1), 0);
    EXPECT_EQ(CountCharsInUnits(u"a\xD83D\xDE00"
                                u"b",
                                4),
              3);
    EXPECT_EQ(CountCharsInUnits(u"a\xD83D\xDE00"
                                u"b",
                                2),
              2);
}

TEST_F(TextInputTest, HandlesAreLimitedAndNotReusedByStaleValues) {
    EXPECT_EQ(CreateKeyInputHandle(0, 0, 0, 0), -1);
    std::vector<int> handles;
    for (int i = 0; i < KeyInputMax; ++i) handles.push_back(CreateKeyInputHandle(8, 0, 0, 0));
    for (int handle : handles) ASSERT_GT(handle, 0);
    EXPECT_EQ(CreateKeyInputHandle(8, 0, 0, 0), -1);
    const int old = handles[3];
    ASSERT_EQ(DeleteKeyInputHandle(old), 0);
    const int again = CreateKeyInputHandle(8, 0, 0, 0);
    ASSERT_GT(again, 0);
    EXPECT_NE(again, old);
    EXPECT_EQ(QueryKeyInputStatus(old), -1);
    EXPECT_EQ(DeleteKeyInputHandle(old), -1);
    EXPECT_EQ(QueryKeyInputStatus(again), 0);
}

// Editing by the units the character buffer carries; the cursor is marked '|'.
TEST_F(TextInputTest, EditingOperations) {
    struct Case {
        const char* name;
        int multiLine;
        std::u16string typed;
        std::u16string expected; // text with '|' at the cursor
    };
    const std::u16string L(1, 29), R(1, 28), U(1, 30), D(1, 31), H(1, 26), E(1, 25), BS(1, 8), DEL(1, 16);
    const Case cases[] = {
        {"insert", 0, u"abc", u"abc|"},
        {"insert in the middle", 0, u"ac" + L + u"b", u"ab|c"},
        {"backspace", 0, u"abc" + L + BS, u"a|c"},
        {"backspace at start", 0, u"ab" + L + L + BS, u"|ab"},
        {"delete", 0, u"abc" + L + L + DEL, u"a|c"},
        {"delete at end", 0, u"abc" + DEL, u"abc|"},
        {"left over a pair", 0, u"a\xD83D\xDE00" + L + u"x", u"ax|\xD83D\xDE00"},
        {"right over a pair", 0,
         u"\xD83D\xDE00"
         u"b" +
             H + R + u"x",
         u"\xD83D\xDE00x|b"},
        {"backspace removes a pair", 0, u"a\xD83D\xDE00" + BS, u"a|"},
        {"delete removes a pair", 0, u"\xD83D\xDE00" + H + DEL, u"|"},
        {"home and end", 0, u"abc" + H + u"x" + E + u"y", u"xabcy|"},
        {"tab and page keys ignored", 0,
         u"a\t\x17\x15"
         u"b",
         u"ab|"},
        {"return in multi-line", 1, u"ab\rcd", u"ab\ncd|"},
        {"home and end by line", 1, u"ab\rcd" + H + u"x" + E + u"y", u"ab\nxcdy|"},
        {"up keeps the column", 1, u"abc\rde" + U, u"ab|c\nde"},
        {"up to a shorter line", 1, u"a\rbcd" + U, u"a|\nbcd"},
        {"up on the first line stays", 1, u"ab" + U, u"ab|"},
        {"down keeps the column", 1, u"abc\rdefg" + U + L + D, u"abc\nde|fg"},
        {"down to a shorter line", 1, u"abcd\rx" + U + D, u"abcd\nx|"},
        {"down on the last line stays", 1, u"ab\rcd" + D, u"ab\ncd|"},
        {"up counts a pair as one column", 1,
         u"\xD83D\xDE00"
         u"ab\rxy" +
             U,
         u"\xD83D\xDE00"
         u"a|b\nxy"},
    };
    for (const Case& c : cases) {
        const int handle = Open(20, 0, 0, 0, c.multiLine);
        Type(c.typed);
        const KEYINPUT_RECORD* r = LookupKeyInput(handle);
        ASSERT_NE(r, nullptr) << c.name;
        std::u16string shown = TextOf(handle);
        shown.insert(static_cast<std::size_t>(r->Cursor), u"|");
        EXPECT_TRUE(shown == c.expected) << c.name << ": " << std::string(shown.begin(), shown.end());
        EXPECT_EQ(QueryKeyInputStatus(handle), 0) << c.name;
        DeleteKeyInputHandle(handle);
    }
}

// Home reads Ctrl from a keyboard that is read afresh (and so pumps messages): the characters
// after it wait until it is applied.
TEST_F(TextInputTest, KeyboardReadsInsideEditingDoNotReorderTheCharacters) {
    ASSERT_EQ(InitializeInputSystem(), 0);
    const int handle = Open(20);
    for (char16_t unit : std::u16string(u"ab\x1a"
                                        u"x"))
        PushInputChar(unit);
    FreshReads();
    ProcessActiveKeyInput();
    EXPECT_TRUE(TextOf(handle) == u"xab");
    EXPECT_EQ(LookupKeyInput(handle)->Cursor, 1);
}

TEST_F(TextInputTest, LimitsOnLengthAndKind) {
    struct Case {
        const char* name;
        CHAR_FORMAT narrow;
        int max, single, digits, doubleByte;
        std::u16string typed, expected;
    };
    const std::u16string L(1, 29);
    const Case cases[] = {
        {"units up to the maximum", CHAR_FORMAT_UTF8, 4, 0, 0, 0, u"abcdef", u"abcf"},
        {"sixth double-byte character drops the fifth", CHAR_FORMAT_SHIFTJIS, 10, 0, 0, 0, u"あいうえおか",
         u"あいうえか"},
        {"single-byte only", CHAR_FORMAT_SHIFTJIS, 10, 1, 0, 0, u"aあb", u"ab"},
        {"double-byte only", CHAR_FORMAT_SHIFTJIS, 10, 0, 0, 1, u"aあb", u"あ"},
        {"digits only", CHAR_FORMAT_UTF8, 10, 0, 1, 0, u"-1a-2.3.4", u"-12.34"},
        {"a character that never fits leaves the text", CHAR_FORMAT_UTF8, 2, 0, 0, 0, u"ab" + L + u"あ",
         u"ab"},
    };
    for (const Case& c : cases) {
        SetNarrowCodePage(c.narrow);
        const int handle = Open(c.max, c.single, c.digits, c.doubleByte);
        Type(c.typed);
        EXPECT_TRUE(TextOf(handle) == c.expected) << c.name;
        DeleteKeyInputHandle(handle);
    }
}

TEST_F(TextInputTest, ReturnAndEscapeEndTheInput) {
    int handle = Open(20, 0, 0, 0, 0, 1);
    Type(u"ab\rcd");
    EXPECT_EQ(QueryKeyInputStatus(handle), 1);
    EXPECT_TRUE(TextOf(handle) == u"ab");
    // The units after Return stay in the buffer.
    char16_t out[2];
    EXPECT_EQ(PopInputChar(out, 0), 1);
    EXPECT_EQ(out[0], u'c');
    ASSERT_EQ(ActivateKeyInput(handle), 0); // resumes editing, the buffer drained
    EXPECT_EQ(QueryKeyInputStatus(handle), 0);
    EXPECT_EQ(PopInputChar(out, 0), 0);
    Type(u"\x1b");
    EXPECT_EQ(QueryKeyInputStatus(handle), 2);
    const int noCancel = Open(20, 0, 0, 0, 0, 0);
    Type(u"x\x1by");
    EXPECT_EQ(QueryKeyInputStatus(noCancel), 0);
    EXPECT_TRUE(TextOf(noCancel) == u"xy");
}

TEST_F(TextInputTest, SetAndCopyTextInTheNarrowFormat) {
    SetNarrowCodePage(CHAR_FORMAT_SHIFTJIS);
    const int handle = Open(4);
    ASSERT_EQ(SetKeyInputText("\x82\xa0\x82\xa2xyz", handle), 0); // あいxyz: cut to four units
    EXPECT_TRUE(TextOf(handle) == u"あいxy");
    EXPECT_EQ(LookupKeyInput(handle)->Cursor, 4);
    char narrow[16] = {};
    ASSERT_EQ(CopyKeyInputText(narrow, handle), 0);
    EXPECT_STREQ(narrow, "\x82\xa0\x82\xa2xy");
    EXPECT_EQ(CopyKeyInputText(narrow, handle + 1), -1);
}

TEST_F(TextInputTest, ShiftSelectsAndClipboardCopiesCutsAndPastes) {
    VaVorTest::ScopedInputScript script("0 key Left Shift down\n");
    ASSERT_EQ(InitializeInputSystem(), 0);
    FreshReads();
    const int handle = Open(20);
    // Shift is read afresh (opening the input pumped, and read the keyboard, in this millisecond).
    FreshReads();
    ASSERT_EQ(TestKeyPressed(0x2A), 1);
    const std::u16string L(1, 29);
    Type(u"abcd" + L + L);
    const KEYINPUT_RECORD* r = LookupKeyInput(handle);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->SelectStart, 4);
    EXPECT_EQ(r->SelectEnd, 2);
    Type(u"\x03"); // copy "cd"
    char16_t clip[16] = {};
    ASSERT_EQ(ClipboardGetText(clip), 0);
    EXPECT_TRUE(std::u16string(clip) == u"cd");
    Type(u"\x18"); // cut
    EXPECT_TRUE(TextOf(handle) == u"ab");
    ASSERT_EQ(ClipboardSetText(u"x\r\ny"), 0);
    Type(u"\x16"); // paste into a single-line input: the line break goes
    EXPECT_TRUE(TextOf(handle) == u"abxy");
    const int multi = Open(20, 0, 0, 0, 1);
    Type(u"\x16"); // a pasted CR LF pair gives two line feeds, as the editor takes them
    EXPECT_TRUE(TextOf(multi) == u"x\n\ny");
}

TEST_F(TextInputTest, CompositionAndResultThroughTheInputMethod) {
    // A window value for the stand-in input method's context (no real window is needed for it).
    static int windowObject;
    auto* window = reinterpret_cast<Win32::HWND>(&windowObject);
    const int handle = Open(20);
    Win32::detail::ImeTakeTextEditing(window, "にほん", 2, 1);
    EXPECT_EQ(HandleImeMessage(window, Win32::WM_IME_STARTCOMPOSITION, 0, 0), 0);
    EXPECT_EQ(IsImeComposing(), 1);
    const Win32::LPARAM flags =
        Win32::GCS_COMPSTR | Win32::GCS_CURSORPOS | Win32::GCS_COMPATTR | Win32::GCS_COMPCLAUSE;
    EXPECT_EQ(HandleImeMessage(window, Win32::WM_IME_COMPOSITION, 0, flags), 0);
    EXPECT_TRUE(std::u16string(CharInputState.CompositionText) == u"にほん");
    EXPECT_EQ(CharInputState.CompositionCursor, 2);
    EXPECT_EQ(CharInputState.AttributeLength, 3);
    EXPECT_EQ(CharInputState.Attributes[2], 1);
    EXPECT_EQ(CharInputState.Attributes[1], 0);
    EXPECT_EQ(CharInputState.ClauseCount, 3); // 0, 2, 3
    // The committed text arrives as two pushed units through the result, not as characters.
    ASSERT_TRUE(Win32::detail::ImeTakeTextInput(window, "日本"));
    HandleImeMessage(window, Win32::WM_IME_COMPOSITION, 0, Win32::GCS_RESULTSTR | flags);
    HandleImeMessage(window, Win32::WM_IME_ENDCOMPOSITION, 0, 0);
    EXPECT_EQ(IsImeComposing(), 0);
    EXPECT_EQ(CharInputState.CompositionText[0], 0);
    ProcessActiveKeyInput();
    EXPECT_TRUE(TextOf(handle) == u"日本");
    Win32::detail::ImeForgetWindow(window);
}

TEST_F(TextInputTest, ReconversionRequestSizeCountsTheText) {
    const int handle = Open(20);
    Type(u"abcde");
    static int windowObject;
    auto* window = reinterpret_cast<Win32::HWND>(&windowObject);
    EXPECT_EQ(HandleImeMessage(window, Win32::WM_IME_REQUEST, Win32::IMR_RECONVERTSTRING, 0), 44);
    // The block is filled: the text after the 32-byte header, the composition at the cursor. The
    // input method here takes no reconversion, so the text stays.
    alignas(4) unsigned char block[44] = {};
    auto* request = reinterpret_cast<Win32::RECONVERTSTRING*>(block);
    request->dwSize = sizeof block;
    const auto lParam = reinterpret_cast<Win32::LPARAM>(block);
    EXPECT_EQ(HandleImeMessage(window, Win32::WM_IME_REQUEST, Win32::IMR_RECONVERTSTRING, lParam), 0);
    EXPECT_EQ(request->dwStrLen, 5u);
    EXPECT_EQ(request->dwStrOffset, 32u);
    EXPECT_EQ(request->dwCompStrOffset, 10u);
    EXPECT_EQ(request->dwCompStrLen, 5u);
    EXPECT_EQ(std::memcmp(block + 32, u"abcde", 12), 0);
    EXPECT_TRUE(TextOf(handle) == u"abcde");
    // A block smaller than asked for is left as it is.
    unsigned char small[40] = {};
    reinterpret_cast<Win32::RECONVERTSTRING*>(small)->dwSize = sizeof small;
    HandleImeMessage(window, Win32::WM_IME_REQUEST, Win32::IMR_RECONVERTSTRING,
                     reinterpret_cast<Win32::LPARAM>(small));
    EXPECT_EQ(small[32], 0);
    EXPECT_EQ(reinterpret_cast<Win32::RECONVERTSTRING*>(small)->dwStrLen, 0u);
    Win32::detail::ImeForgetWindow(window);
}

// Keys as the platform turns them into messages (a key's press and the character its
// translation brings), through the window procedure into the buffer and the editor.
TEST_F(TextInputTest, KeysBecomeCharactersAndEditingUnits) {
    const std::string name = "ZolkKeyTyping-" + std::to_string(getpid());
    const std::u16string className(name.begin(), name.end());
    ASSERT_TRUE(Win32Test::RegisterTestWindowClass(className.c_str()));
    Win32::HWND window = Win32::CreateWindowExW(0, className.c_str(), u"keys", Win32::WS_POPUP, 0, 0, 64, 48,
                                                nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    Win32::MSG message;
    while (Win32::PeekMessageW(&message, window, 0, 0, Win32::PM_REMOVE)) {
    }

    const int handle = Open(20);
    ASSERT_EQ(ClipboardSetText(u"yz"), 0);
    struct Key {
        Win32::WPARAM virtualKey;
        bool control;
        char16_t text;
    };
    // a b c, Home, Delete, End, Backspace, x, Ctrl+V, 7 (ignored), Return, q (after the end).
    const Key keys[] = {{'A', false, u'a'}, {'B', false, u'b'}, {'C', false, u'c'}, {0x24, false, 0},
                        {0x2E, false, 0},   {0x23, false, 0},   {0x08, false, 0},   {'X', false, u'x'},
                        {'V', true, 0},     {0x0D, false, 0},   {'Q', false, u'q'}};
    // One key a frame: its messages go through the window procedure, then the editor runs.
    for (const Key& key : keys) {
        Win32::PostKeyMessages(window, key.virtualKey, true, false, key.control, key.text);
        Win32::PostKeyMessages(window, key.virtualKey, false, false, key.control, key.text);
        // A bell made into a character is dropped by the window procedure.
        Win32::PostMessageW(window, Win32::WM_CHAR, 7, 1);
        while (Win32::PeekMessageW(&message, window, 0, 0, Win32::PM_REMOVE))
            WindowProcedure(nullptr, message.message, message.wParam, message.lParam);
        ProcessActiveKeyInput();
    }
    EXPECT_TRUE(TextOf(handle) == u"bxyz");
    EXPECT_EQ(QueryKeyInputStatus(handle), 1);
    // The key after Return waits in the buffer.
    char16_t out[2];
    EXPECT_EQ(PopInputChar(out, 1), 1);
    EXPECT_EQ(out[0], u'q');
    EXPECT_EQ(PopInputChar(out, 1), 0);

    Win32::DestroyWindow(window);
    Win32::UnregisterClassW(className.c_str(), nullptr);
}

// The candidate list as the layout defines it: count and selection at bytes 8 and 12, then one
// offset per candidate from byte 24, each to its zero-ended text.
struct CandidateListView {
    std::uint32_t count = 0, selection = 0;
    std::vector<std::uint32_t> offsets;
    std::vector<std::u16string> texts;
};

CandidateListView ReadCandidateList() {
    const unsigned char* list = CharInputState.CandidateList;
    const int size = CharInputState.CandidateListSize;
    CandidateListView view;
    if (list == nullptr || size < 24) return view;
    auto word = [&](int at) {
        return static_cast<std::uint32_t>(list[at] | list[at + 1] << 8 | list[at + 2] << 16 |
                                          list[at + 3] << 24);
    };
    view.count = word(8);
    view.selection = word(12);
    for (std::uint32_t i = 0; i < view.count && 28 + 4 * static_cast<int>(i) <= size; ++i) {
        const std::uint32_t offset = word(24 + 4 * static_cast<int>(i));
        view.offsets.push_back(offset);
        std::u16string text;
        for (std::uint32_t at = offset; at + 1 < static_cast<std::uint32_t>(size); at += 2) {
            const char16_t unit = static_cast<char16_t>(list[at] | list[at + 1] << 8);
            if (unit == 0) break;
            text.push_back(unit);
        }
        view.texts.push_back(text);
    }
    return view;
}

// One pass of the message pump, which hands the text services' element changes to the sink.
void Pump() {
    Win32::MSG message{};
    Win32::PeekMessageW(&message, nullptr, 0, 0, Win32::PM_NOREMOVE);
}

TEST_F(TextInputTest, TextServicesCandidateElementsBecomeTheCandidateList) {
    ASSERT_NE(CharInputState.ThreadManager, nullptr);
    ASSERT_NE(CharInputState.UIElementSink, nullptr);
    const Win32::DWORD first = Win32::Testing::BeginCandidateElement({u"日本", u"二本", u"にっぽん"}, 1);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(CharInputState.CandidateList, nullptr) << "nothing arrives before the pump runs";
    Pump();
    EXPECT_EQ(Win32::Testing::LastCandidateShowFlag(), Win32::FALSE);
    EXPECT_EQ(CharInputState.OpenCandidateElements, 1);
    // 24 + 4 x 3 + 2 x (2 + 1) + 2 x (2 + 1) + 2 x (4 + 1)
    EXPECT_EQ(CharInputState.CandidateListSize, 58);
    CandidateListView view = ReadCandidateList();
    EXPECT_EQ(view.count, 3u);
    EXPECT_EQ(view.selection, 1u);
    EXPECT_EQ(view.offsets, (std::vector<std::uint32_t>{36, 42, 48}));
    EXPECT_TRUE(view.texts == (std::vector<std::u16string>{u"日本", u"二本", u"にっぽん"}));

    // An update reads the element again; a string it cannot hand out is an empty entry of 2 bytes.
    Win32::Testing::UpdateCandidateElement(first, {u"a", std::nullopt, u"bc"}, 2);
    Pump();
    EXPECT_EQ(CharInputState.CandidateListSize, 24 + 12 + 4 + 2 + 6);
    view = ReadCandidateList();
    EXPECT_EQ(view.selection, 2u);
    EXPECT_EQ(view.offsets, (std::vector<std::uint32_t>{36, 40, 42}));
    EXPECT_TRUE(view.texts == (std::vector<std::u16string>{u"a", u"", u"bc"}));
    // An element without candidates gives the bare header.
    Win32::Testing::UpdateCandidateElement(first, {}, 5);
    Pump();
    EXPECT_EQ(CharInputState.CandidateListSize, 24);
    EXPECT_EQ(ReadCandidateList().selection, 0u);

    // The list stays while another element is open, and goes with the last end.
    const Win32::DWORD second = Win32::Testing::BeginCandidateElement({u"x"}, 0);
    Pump();
    EXPECT_EQ(CharInputState.OpenCandidateElements, 2);
    Win32::Testing::EndCandidateElement(first);
    Pump();
    EXPECT_EQ(CharInputState.OpenCandidateElements, 1);
    EXPECT_NE(CharInputState.CandidateList, nullptr);
    Win32::Testing::EndCandidateElement(second);
    Pump();
    EXPECT_EQ(CharInputState.OpenCandidateElements, 0);
    EXPECT_EQ(CharInputState.CandidateList, nullptr);
    EXPECT_EQ(Win32::Testing::LiveSysStrings(), 0) << "every string handed out is freed";

    // The sink's own answers.
    Win32::ITfUIElementSink* sink = CharInputState.UIElementSink;
    Win32::BOOL show = Win32::TRUE;
    EXPECT_EQ(sink->BeginUIElement(first, &show), Win32::E_INVALIDARG) << "an element that has ended";
    EXPECT_EQ(sink->UpdateUIElement(999), Win32::E_INVALIDARG);
    EXPECT_EQ(sink->EndUIElement(999), Win32::E_INVALIDARG);
    EXPECT_EQ(show, Win32::TRUE);
    EXPECT_EQ(sink->QueryInterface(Win32::IID_ITfUIElementSink, nullptr), Win32::E_INVALIDARG);
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(sink->QueryInterface(Win32::IID_ITfSource, &object), Win32::E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(sink->QueryInterface(Win32::IID_IUnknown, &object), Win32::S_OK);
    EXPECT_EQ(static_cast<Win32::IUnknown*>(object)->Release(), 2u);

    // The end unadvises, deactivates and releases: nothing of the text services stays alive.
    StopCharInputBuffer();
    EXPECT_EQ(CharInputState.ThreadManager, nullptr);
    EXPECT_EQ(CharInputState.UIElementSink, nullptr);
    EXPECT_EQ(Win32::Testing::LiveTextServiceObjects(), 0);
    EXPECT_EQ(Win32::Testing::BeginCandidateElement({u"y"}, 0), 0u) << "no manager is active";
}

int candidateListCalls = 0;
Win32::DWORD CountingCandidateList(Win32::HIMC, Win32::DWORD, void*, Win32::DWORD) {
    ++candidateListCalls;
    return 0;
}

TEST_F(TextInputTest, TheImmCandidateListIsReadOnlyWithoutTheThreadManager) {
    static int windowObject;
    auto* window = reinterpret_cast<Win32::HWND>(&windowObject);
    const Win32::FARPROC saved = LoadedWinApi.ImmGetCandidateListW;
    LoadedWinApi.ImmGetCandidateListW = reinterpret_cast<Win32::FARPROC>(&CountingCandidateList);
    candidateListCalls = 0;
    ASSERT_NE(CharInputState.ThreadManager, nullptr);
    HandleImeMessage(window, Win32::WM_IME_NOTIFY, Win32::IMN_OPENCANDIDATE, 0);
    EXPECT_EQ(candidateListCalls, 0);

    // A failed advise releases the sink and the manager, and so does a system of Vista or older:
    // the IMM path serves alone.
    struct Case {
        int version;
        bool adviseFails;
    };
    for (const Case c : {Case{WINDOWS_VERSION_10, true}, Case{WINDOWS_VERSION_VISTA, false}}) {
        StopCharInputBuffer();
        WindowState.WindowsVersionCode = c.version;
        Win32::Testing::SetAdviseSinkFails(c.adviseFails);
        StartCharInputBuffer();
        Win32::Testing::SetAdviseSinkFails(false);
        EXPECT_EQ(CharInputState.ThreadManager, nullptr) << c.version;
        EXPECT_EQ(CharInputState.UIElementSink, nullptr) << c.version;
        EXPECT_EQ(Win32::Testing::LiveTextServiceObjects(), 0) << c.version;
        candidateListCalls = 0;
        HandleImeMessage(window, Win32::WM_IME_NOTIFY, Win32::IMN_OPENCANDIDATE, 0);
        EXPECT_EQ(candidateListCalls, 1) << c.version;
    }
    LoadedWinApi.ImmGetCandidateListW = saved;
    Win32::detail::ImeForgetWindow(window);
}

TEST(TextInputKeys, PrintableCharactersOfKeys) {
    struct Case {
        int keycode;
        bool shift, caps;
        char16_t expected;
    };
    const Case cases[] = {
        {'a', false, false, u'a'},  {'a', true, false, u'A'},        {'a', false, true, u'A'},
        {'a', true, true, u'a'},    {'1', true, false, u'!'},        {'/', true, false, u'?'},
        {' ', true, false, u' '},   {SDLK_KP_7, false, false, u'7'}, {SDLK_RETURN, false, false, 0},
        {SDLK_F1, false, false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Win32::PrintableCharOfKey(c.keycode, c.shift, c.caps), c.expected) << c.keycode;
}

} // namespace
