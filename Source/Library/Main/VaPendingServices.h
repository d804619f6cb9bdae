// Operations of the model module, which this library does not carry, as the system services and
// the log call them: each answers as if no model exists, and the module starts and ends as a
// no-op. Live2D support has its own home (VaLive2DCubism4).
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
// Text input and the network remnant (their start-up, end and pump services).
#include "VaNetwork.h"
#include "VaTextInput.h"
// Live2D support (its start-up, end and the deletion of its handles).
#include "VaLive2DCubism4.h"

namespace VaVor {

// ---- Models, as the graphics core calls them: no model exists yet ----
int FlushPendingModelDraw();
int DeleteAllModelHandles();
int DeleteAllModelBaseHandles();
// The native vertex buffers of every model (none here); the back ends call it at shutdown.
int ReleaseAllModelVertexBuffers();
// Makes them again after a device rebuild (none here).
int RebuildAllModelVertexBuffers(int loaderThread);

// ---- Library start-up and end: the model module starts and ends as a no-op ----
int StartModelSystem();
int ShutdownModelSystem();

} // namespace VaVor
