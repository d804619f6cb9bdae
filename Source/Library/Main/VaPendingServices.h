// Operations of library parts that are not built yet, as far as the system
// services and the log call them. Each answers what the library needs until its
// own component exists; that component then takes the operation over and the
// line here goes away.
#pragma once

#include "VaCommon.h"
#include "platform/win32/Win32.h"
#include "platform/win32/Win32Window.h"
// The library's life and message pump (callers of the pump reach it through this header).
#include "Windows/VaSystemWin.h"
// The graphics core and mask screens, which callers of the operations here also use.
#include "VaGraphics.h"
#include "VaMask.h"
#include "graphics/platform/GraphicsPlatform.h"
// The sound layer (callers of its start-up, end, pump services and engine operations reach it through this
// header).
#include "VaRingBuffer.h"
#include "VaSound.h"
// Movie handles (callers of the graph layer and the window layer reach them through this header).
#include "VaMovie.h"

namespace VaVor {

// ---- Graphics core and fonts ----
int CreateFontToHandleCore(const char16_t* faceName, int size, int thickness, int fontType, int charSet,
                           int edgeSize, int italic, int handle);
int SetFontNoticeVariable(int fontHandle, int* variable);
int ReadFontSize(int fontHandle);
int MeasureTextWidthWide(const char16_t* text, int length, int limit, int fontHandle, int vertical);
int PrintTextWithFontWide(int x, int y, const char16_t* text, int length, unsigned int colour, int fontHandle,
                          unsigned int edgeColour, int vertical);

// ---- Fonts, as the graphics core starts, ends and rebuilds them ----
int InitFontSystem();
int TerminateFontSystem();
int RebuildFontsAfterReset();

// ---- Models, as the graphics core calls them: no model exists yet ----
int FlushPendingModelDraw();
int DeleteAllModelHandles();
int DeleteAllModelBaseHandles();
int DeleteAllLive2DModelHandles();

// ---- Input, as the window layer uses it ----
// The character input buffer: 1 when full; pushing adds one unit.
int IsInputCharBufferFull();
int PushInputChar(char16_t unit);
int IsImeComposing();
int QueryImeOpenStatus();
// The key-input module's IME request (1 enabled).
int QueryImeEnabledRequest();
int ReleaseAllKeyInputs();

// ---- Engine start-up: graphics, sound and display operations it calls ----
int DeleteAllFonts();
int SetDefaultFontPixelSize(int size);
// Default font of plain texts: face (UTF-8) and character set, style, thickness.
int ChangeDefaultFontFace(const char* faceName, int charSet);
int ChangeDefaultFontStyle(int fontType);
int SetDefaultFontThickness(int thickness);
int PrintText(int x, int y, const char* text, unsigned int colour, unsigned int edgeColour);
// The desktop's colour depth (planes x bits per pixel of its device context).
int ReadDesktopColorDepth();
// Private fonts of the game: the number of faces added or removed (0: none).
int AddFontResourceExW(const char16_t* path, unsigned int flags, void* reserved);
int RemoveFontResourceExW(const char16_t* path, unsigned int flags, void* reserved);
constexpr unsigned int FR_PRIVATE = 0x10;

// ---- Library start-up and end: the modules not built yet start and end as no-ops ----
int StartModelSystem();
int ShutdownModelSystem();
int StartLive2DSupport();
int ShutdownLive2DSupport();
int StartCharInputBuffer();
int StopCharInputBuffer();
int ShutdownNetwork();
// ---- Per-frame services of the message pump: nothing to serve yet ----
int ProcessActiveKeyInput();
int UpdateMenuAutoDisplay();
// ---- Plain text of the default font, as the error box uses it: nothing measured yet ----
int MeasureDefaultTextWidth(const char* text, int length);
} // namespace VaVor
