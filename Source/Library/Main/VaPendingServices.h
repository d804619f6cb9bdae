// The services the library's start-up, end and graphics core reach through one header: the
// system layer, graphics, sound, movies, text input, models (VaModel) and Live2D support.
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
// The model system (its start-up, end, pending-draw flush and device-loss hooks).
#include "VaModel.h"
