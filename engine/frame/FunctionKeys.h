#pragma once

// The keys the player answers itself, outside the game's own key handling: F2 copies a shown
// text to the clipboard, F4 steps the window size, F5 the frame-skip level, F8 the title-bar
// information, F9 the mouse-cursor lock, F11 switches full screen, F12 resets to the title and
// PrintScreen saves a screenshot into the game folder. In a test play F3 toggles the debug
// window, F7 and F9 open the debug views and F11 reloads the game's data.

#include "data/BasicGameInfo.h"
#include "interpreter/FrameRequests.h"

#include <cstdint>
#include <string>

namespace Win32 {
struct SYSTEMTIME;
}

// The setting of the key that switches frame skipping (F5).
inline constexpr int SwitchFrameSkip = SettingFunctionKeysFirst + 1;

// Handles every key once per frame after the input was polled (and inside the wait of the error
// box and of the screenshot notice); the flag is not used. Inside a modal wait the actions that
// replace or free game state (F11's data reload and window switch, F12's reset, the Windows key's
// graphics reload) are left to the frame's own call, which comes after the frame's update has
// returned; the reset and the reload stop the frame's commands at once, as they always did.
void HandleFunctionKeys(int flag);

// F2: the text of the last decided choice, else of the top string picture under the mouse, with
// its markers stripped, onto the clipboard (when the settings allow it).
void CopyShownTextToClipboard();

// "ScreenShot_%d_%02d%02d_%02d_%02d_%02d.png" for the local time.
std::string ScreenshotFileName(const Win32::SYSTEMTIME& time);

// PrintScreen's save of the screen as the PNG file name in the game folder: true when it was
// written; otherwise false after a report that says so, and why, as the file command's does.
bool SaveKeyScreenshot(const std::string& name);

// The notice box of a screenshot: y of its top and bottom edge and of its two texts, for screen
// height h, window scale s and tile size chip.
struct ScreenshotNoticeLayout {
    int BoxTop = 0;
    int BoxBottom = 0;
    int FirstTextY = 0;
    int SecondTextY = 0;
};
ScreenshotNoticeLayout LayoutScreenshotNotice(int height, int scale, int chip);

// The window scale F4 chooses in window mode: 1 from a maximised window; n + 1 when a window of
// that scale fits on the desktop (each side at least (n + 1.01) times the screen); 0 when the
// window is maximised instead.
int NextWindowScale(bool maximised, double extendRate, int desktopWidth, int desktopHeight, int screenWidth,
                    int screenHeight);
