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
// The desktop's colour depth (planes x bits per pixel of its device context).
int ReadDesktopColorDepth();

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

} // namespace VaVor
