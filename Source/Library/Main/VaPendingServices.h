// Operations of library parts that are not built yet, as far as the system
// services and the log call them. Each answers what the library needs until its
// own component exists; that component then takes the operation over and the
// line here goes away.
#pragma once

#include "VaCommon.h"
#include "platform/win32/Win32.h"

namespace VaVor {

// ---- Library life and message pump ----
int PumpMessagesCore();
int LibTerminate();

// ---- Library life (flags of the library's start-up) ----
extern int LibInitialized;
extern int LibInitializing;

// ---- Graphics core and fonts ----
// The graphics back end in use: 0 software drawing, 1 Direct3D 9, 2 Direct3D 11.
extern int GraphicsApiKind;
void* ReadDirectDrawObject();
int CreateFontToHandleCore(const char16_t* faceName, int size, int thickness, int fontType, int charSet,
                           int edgeSize, int italic, int handle);
int SetFontNoticeVariable(int fontHandle, int* variable);
int ReadFontSize(int fontHandle);
int ReadScreenSize(int* width, int* height);
int MeasureTextWidthWide(const char16_t* text, int length, int limit, int fontHandle, int vertical);
int PrintTextWithFontWide(int x, int y, const char16_t* text, int length, unsigned int colour, int fontHandle,
                          unsigned int edgeColour, int vertical);
int DiscardGraph(int handle);

// ---- Graphics core, as the window layer uses it ----
// Full-screen resolution mode 0..3 (0 keeps the desktop's display mode).
int ReadFullScreenFitMode();
// Picks the full-screen display mode and reports its size.
int ChooseFullScreenMode(int* width, int* height);
// 1 while the 320 x 240 emulation is on.
int ReadEmulation320x240();
// Builds the display list; -1 while no list can be built.
int CollectDisplayInfo();
int MapDisplayToScreenPos(int x, int y, int* outX, int* outY);
// A game-screen position on the display in full screen; -1 while it cannot be mapped.
int MapScreenToDisplayPos(int x, int y, int* outX, int* outY);
int ChangeScreenMode(int width, int height, int colourBits, int force, int refreshRate, int flag);
// 1 while a screen-mode change runs, with the screen size before it.
int IsScreenModeChanging(int* previousWidth, int* previousHeight);
int ReadScreenColorBits();
// 1 while a Direct3D back end draws (GraphicsApiKind 1 or 2), 0 in software.
int IsHardwareRendering();
int CheckDeviceLostAndRestore();
int RebuildAfterDeviceLoss();
int TerminateGraphicsDevice();
int HasRestoreHook();
int IsGraphicsHardwareReady();
int IsGraphicsBusy();
int PresentForWindowPaint();
int IsPresentVSync();
int SetPresentVSync(int flag);
// 1 with the colour when a background colour is set.
int ReadBackgroundColor(int* red, int* green, int* blue);
// -2 back buffer, -4 front buffer.
int ReadDrawTarget();
int ReadMaskLayerActive();
int SetMaskLayerActive(int flag);
int SetSwapChainFullscreen(int flag);

// ---- Sound, movies and input, as the window layer uses them ----
int PauseAllSounds(int pause);
int PauseSoftSoundPlayers(int pause);
int PauseAllMovies();
int ResumeMoviesOnActivate();
// The character input buffer: 1 when full; pushing adds one unit.
int IsInputCharBufferFull();
int PushInputChar(char16_t unit);
int IsImeComposing();
int QueryImeOpenStatus();
// The key-input module's IME request (1 enabled).
int QueryImeEnabledRequest();
int ReleaseAllKeyInputs();

} // namespace VaVor
