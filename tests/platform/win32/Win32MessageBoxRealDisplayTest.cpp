// Message boxes on a real X display (CTest runs this suite under Xvfb with SDL's x11 driver): the
// Japanese box is read back from the X server as the pixels of its golden picture and of the
// glyphs FreeType draws, and answers keys and clicks that arrive as SDL events. Under the dummy
// driver of the ordinary test run the suite skips itself.
#include "platform/win32/Win32Dialog.h"
#include "platform/win32/Win32Gdi.h"
#include "platform/win32/Win32Objects.h"
#include "platform/win32/Win32Testing.h"
#include "tests/Library/Main/Windows/RealDisplayTestSupport.h"
#include "tests/platform/win32/MessageBoxTestSupport.h"
#include "tests/platform/win32/Win32TestWindows.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#ifdef ZOLK_HAVE_X11
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace {

using namespace Win32;

#ifdef ZOLK_HAVE_X11

// The box's client area as the X server holds it.
DialogTest::Pixels ReadBack(HWND box) {
    DialogTest::Pixels pixels;
    SDL_Window* window = detail::SdlWindowOf(box);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return pixels;
    int width = 0, height = 0;
    SDL_GetWindowSize(window, &width, &height);
    XSync(info.info.x11.display, False);
    XImage* image = XGetImage(info.info.x11.display, info.info.x11.window, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return pixels;
    pixels.Width = width;
    pixels.Height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.Data.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF);
    XDestroyImage(image);
    return pixels;
}

DialogTest::Pixels g_Shown;

void PushKey(HWND box, SDL_Scancode scancode, SDL_Keycode key) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.windowID = SDL_GetWindowID(detail::SdlWindowOf(box));
    event.key.state = SDL_PRESSED;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = key;
    SDL_PushEvent(&event);
    event.type = SDL_KEYUP;
    event.key.state = SDL_RELEASED;
    SDL_PushEvent(&event);
}

void ReadBackThenPressEnter(HWND box) {
    g_Shown = ReadBack(box);
    PushKey(box, SDL_SCANCODE_RETURN, SDLK_RETURN);
}

void ClickCancel(HWND box) {
    RECT cancel{};
    detail::DialogControlRect(box, IDCANCEL, &cancel);
    SDL_Event event{};
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.windowID = SDL_GetWindowID(detail::SdlWindowOf(box));
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = SDL_PRESSED;
    event.button.x = (cancel.left + cancel.right) / 2;
    event.button.y = (cancel.top + cancel.bottom) / 2;
    SDL_PushEvent(&event);
    event.type = SDL_MOUSEBUTTONUP;
    event.button.state = SDL_RELEASED;
    SDL_PushEvent(&event);
}

TEST(RealDisplayMessageBox, JapaneseBoxReadsBackAsTheGlyphsOfTheFontStack) {
    if (!RealDisplayTest::OnRealDisplay())
        GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and a DISPLAY (run under Xvfb)";
    Testing::SetModalDialogHook(ReadBackThenPressEnter);
    const int answer =
        MessageBoxW(nullptr, MessageBoxTest::WriteErrorText, MessageBoxTest::WriteErrorCaption, MB_OK);
    Testing::SetModalDialogHook(nullptr);
    EXPECT_EQ(answer, IDOK);
    ASSERT_GT(g_Shown.Width, 0) << "the box could not be read back";
    MessageBoxTest::ExpectWriteErrorBox(g_Shown);
}

TEST(RealDisplayMessageBox, ClickOnCancelAnswersCancel) {
    if (!RealDisplayTest::OnRealDisplay())
        GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and a DISPLAY (run under Xvfb)";
    Testing::SetModalDialogHook(ClickCancel);
    const int answer = MessageBoxW(nullptr, u"続けますか？", u"確認", MB_OKCANCEL | MB_ICONQUESTION);
    Testing::SetModalDialogHook(nullptr);
    EXPECT_EQ(answer, IDCANCEL);
}

// A window of the program under the box: what input reaches it while the box is up.
std::vector<UINT> g_UnderMessages;
LRESULT UnderProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_KEYDOWN || message == WM_KEYUP) g_UnderMessages.push_back(message);
    return DefWindowProcW(window, message, wParam, lParam);
}
HWND g_Under = nullptr;

// A key meant for the window under the box, then Enter for the box.
void PressUnderThenEnter(HWND box) {
    PushKey(g_Under, SDL_SCANCODE_SPACE, SDLK_SPACE);
    PushKey(box, SDL_SCANCODE_RETURN, SDLK_RETURN);
}

TEST(RealDisplayMessageBox, BoxOverAWindowKeepsItsKeyPressesAndGivesTheFocusBack) {
    if (!RealDisplayTest::OnRealDisplay())
        GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and a DISPLAY (run under Xvfb)";
    ASSERT_TRUE(Win32Test::RegisterTestWindowClass(u"ZolkUnderTheBox", UnderProcedure));
    g_Under = CreateWindowExW(0, u"ZolkUnderTheBox", u"under", WS_POPUP | WS_CAPTION | WS_VISIBLE, 100, 100,
                              400, 300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(g_Under, nullptr);
    SetForegroundWindow(g_Under);
    Testing::SetModalDialogHook(PressUnderThenEnter);
    const int answer = MessageBoxW(g_Under, u"上に出ます", u"確認", MB_OKCANCEL);
    Testing::SetModalDialogHook(nullptr);
    EXPECT_EQ(answer, IDOK);
    // The press never reached the window; its release did, so no key stays down there.
    EXPECT_EQ(g_UnderMessages, (std::vector<UINT>{WM_KEYUP}));
    EXPECT_EQ(GetForegroundWindow(), g_Under);
    DestroyWindow(g_Under);
    UnregisterClassW(u"ZolkUnderTheBox", nullptr);
}

// A window with a picture under a box that is moved off it: the desktop keeps no window contents,
// so the uncovered part shows the box until the window shows its picture again, which it does
// although its owner, waiting for the box, paints nothing.
constexpr int UnderWidth = 800, UnderHeight = 600;
constexpr std::uint32_t UnderColour = 0x336699;
DialogTest::Pixels g_UnderShown;

// The window's picture, drawn into its device context as the library presents a frame.
void DrawUnderPicture() {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(UnderWidth) * UnderHeight, UnderColour);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = UnderWidth;
    info.bmiHeader.biHeight = -UnderHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC dc = GetDC(g_Under);
    SetDIBitsToDevice(dc, 0, 0, UnderWidth, UnderHeight, 0, 0, 0, UnderHeight, pixels.data(), &info,
                      DIB_RGB_COLORS);
    ReleaseDC(g_Under, dc);
}

void ReadUnderThenPressEnter(HWND box, UINT, std::uintptr_t id, DWORD) {
    KillTimer(box, id);
    g_UnderShown = ReadBack(g_Under);
    PushKey(box, SDL_SCANCODE_RETURN, SDLK_RETURN);
}

// The box moves off the window (as a drag would); once the display's answer has come, the window
// is read back.
void MoveBoxAway(HWND box) {
    SetWindowPos(box, nullptr, UnderWidth + 50, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(detail::SdlWindowOf(box), &info) && info.subsystem == SDL_SYSWM_X11)
        XSync(info.info.x11.display, False);
    SetTimer(box, 1, 0, ReadUnderThenPressEnter);
}

TEST(RealDisplayMessageBox, WindowUnderAMovedBoxShowsItsPictureAgain) {
    if (!RealDisplayTest::OnRealDisplay())
        GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and a DISPLAY (run under Xvfb)";
    ASSERT_TRUE(Win32Test::RegisterTestWindowClass(u"ZolkPictureUnderTheBox"));
    g_Under = CreateWindowExW(0, u"ZolkPictureUnderTheBox", u"picture", WS_POPUP | WS_VISIBLE, 0, 0,
                              UnderWidth, UnderHeight, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(g_Under, nullptr);
    DrawUnderPicture();
    SetForegroundWindow(g_Under);
    g_UnderShown = {};
    Testing::SetModalDialogHook(MoveBoxAway);
    const int answer = MessageBoxW(g_Under, u"起動中のお知らせ", u"確認", MB_OK);
    Testing::SetModalDialogHook(nullptr);
    EXPECT_EQ(answer, IDOK);
    ASSERT_EQ(g_UnderShown.Width, UnderWidth) << "the window could not be read back";
    ASSERT_EQ(g_UnderShown.Height, UnderHeight);
    int other = 0;
    for (std::uint32_t pixel : g_UnderShown.Data)
        if (pixel != UnderColour) ++other;
    EXPECT_EQ(other, 0);
    DestroyWindow(g_Under);
    UnregisterClassW(u"ZolkPictureUnderTheBox", nullptr);
}

#else

TEST(RealDisplayMessageBox, JapaneseBoxReadsBackAsTheGlyphsOfTheFontStack) {
    if (!RealDisplayTest::OnRealDisplay())
        GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and a DISPLAY (run under Xvfb)";
    FAIL() << "built without the X11 library, which reads the box back";
}

#endif

} // namespace
