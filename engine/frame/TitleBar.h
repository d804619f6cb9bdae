#pragma once

// The title bar: the caption of the game window, kept current once per drawn frame. It shows the
// game's title, or a line of frame rates and timings (F8), in a test play a debugging line; in a
// test play F8 held draws a debug overlay over the game screen, and a replay being played back
// shows its clock in the corner.

#include "interpreter/FrameRequests.h"

#include <cstdint>
#include <string>

class BasicGameInfo;

// Drawn frames counted in the last full second.
extern std::int32_t g_DrawnFrameRate;

// Once per drawn frame: counts the frame, sets the caption by g_TitleInfoMode, draws the replay
// clock and the debug overlay.
void UpdateTitleBar();
// Starts the counts afresh (the next call begins a new second and rewrites the caption).
void ResetTitleBar();

// The plain title: the template (text 12, or the default) with "<TITLE>", "<TITLE_PLUS>" and
// "<SOFT>" replaced; a non-empty replacement text takes the place of all of it.
std::string BuildPlainTitle(const BasicGameInfo& info, int softModeFlag, const std::string& replacement);
// The frame-rate title outside test play.
std::string BuildFrameRateTitle(int drawnRate, int internalRate, int frameSkip, bool showF5Hint,
                                bool cursorLockKey, bool cursorLocked);
// The longest update time of the debug title: milliseconds with tenths, "ms" and its bar.
std::string BuildUpdateTimeText(std::int64_t microseconds);
// The replay clock "hh:mm:ss" of a played-back frame count (60 frames to the second).
std::string FormatReplayClock(std::uint32_t frames);
// A printf format written with the platform's 64-bit conversion "%I64d" in the form of ours.
std::string Int64Format(const char* format);
