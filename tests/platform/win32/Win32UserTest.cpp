/*
 * Checks the clipboard calls and the message boxes by their results alone. PutText and TakeText
 * each open and close the clipboard themselves, so a test calls them while it does not hold the
 * clipboard open. What one test stores stays for the next, so the tests that store a text end by
 * emptying the clipboard or putting an empty text there. The message box test changes SDL's video
 * driver in the environment and puts the old value back at its end.
 */
#include "platform/win32/Win32.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

using namespace Win32;

namespace {

// Puts a text on the clipboard the way the library does: a fixed block, handed over.
bool PutText(const std::u16string& text) {
    // The terminator counts too, since TakeText reads up to it: a text of 2 units takes (2 + 1) *
    // 2 = 6 bytes.
    const SIZE_T bytes = (text.size() + 1) * sizeof(char16_t);
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, bytes);
    if (!block) return false;
    std::memcpy(GlobalLock(block), text.c_str(), bytes);
    GlobalUnlock(block);
    if (!OpenClipboard(nullptr)) {
        GlobalFree(block);
        return false;
    }
    EmptyClipboard();
    // Success returns the same handle and failure returns null. After success the block is the
    // clipboard's, so it is not freed here.
    const bool set = SetClipboardData(CF_UNICODETEXT, block) == block;
    CloseClipboard();
    return set;
}

std::u16string TakeText() {
    std::u16string text;
    if (!OpenClipboard(nullptr)) return u"<not opened>";
    // Without Unicode text the result stays empty. The copy is made before closing, while the
    // block is still sure to be there.
    if (HANDLE block = GetClipboardData(CF_UNICODETEXT)) {
        text = static_cast<const char16_t*>(GlobalLock(block));
        GlobalUnlock(block);
    }
    CloseClipboard();
    return text;
}

} // namespace

TEST(Win32Clipboard, UnicodeTextRoundTripsAndTheClipboardOwnsItsBlock) {
    ASSERT_TRUE(PutText(u"コピー text"));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_FALSE(IsClipboardFormatAvailable(1));
    EXPECT_EQ(TakeText(), u"コピー text");

    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE owned = GetClipboardData(CF_UNICODETEXT);
    // The text has 8 units, so the block is (8 + 1) * 2 = 18 bytes.
    EXPECT_EQ(GlobalSize(owned), (std::u16string(u"コピー text").size() + 1) * sizeof(char16_t));
    // GlobalFree returns null on success and the handle on failure, so equality means it refused.
    EXPECT_EQ(GlobalFree(owned), owned); // not the caller's to free
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);
    EXPECT_EQ(GlobalSize(owned), 0u); // emptying released it
    CloseClipboard();
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
}

TEST(Win32Clipboard, CallsNeedTheClipboardOpenByTheCallingThread) {
    EXPECT_FALSE(EmptyClipboard());
    EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
    EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);
    EXPECT_FALSE(CloseClipboard());

    ASSERT_TRUE(OpenClipboard(nullptr));
    // Starts as true, so the check below passes only if the thread ran and was turned away.
    bool otherOpened = true;
    std::thread other([&] { otherOpened = OpenClipboard(nullptr) != FALSE; });
    other.join();
    EXPECT_FALSE(otherOpened);
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, 4);
    EXPECT_EQ(SetClipboardData(1, block), nullptr); // only Unicode text is kept
    EXPECT_EQ(GlobalFree(block), nullptr);
    EXPECT_TRUE(CloseClipboard());
}

TEST(Win32Clipboard, MirrorsSdlClipboardWhileVideoRuns) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ASSERT_TRUE(PutText(u"ゲーム"));
    char* shared = SDL_GetClipboardText();
    EXPECT_STREQ(shared, "ゲーム");
    SDL_free(shared);

    // Text put there by another program is what the clipboard now holds.
    SDL_SetClipboardText("from elsewhere");
    EXPECT_EQ(TakeText(), u"from elsewhere");
    PutText(u"");
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST(Win32MessageBox, HeadlessBoxesAnswerAtOnceWithTheFirstButton) {
    const char* saved = std::getenv("SDL_VIDEODRIVER");
    // Copied at once, because setenv may invalidate the pointer that getenv gave.
    const std::string previous = saved ? saved : "";
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(nullptr, "本文", "題名", MB_OK | MB_ICONERROR), IDOK);
    EXPECT_EQ(MessageBoxW(nullptr, u"続けますか", u"確認", MB_YESNO), IDYES);
    EXPECT_EQ(MessageBoxA(nullptr, "x", "y", MB_OKCANCEL), IDOK);
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_NE(output.find("題名"), std::string::npos);
    EXPECT_NE(output.find("本文"), std::string::npos);
    // The UTF-16 box is looked for as UTF-8, the encoding all three boxes are printed in.
    EXPECT_NE(output.find("続けますか"), std::string::npos);
    if (saved)
        setenv("SDL_VIDEODRIVER", previous.c_str(), 1);
    else
        unsetenv("SDL_VIDEODRIVER");
}
