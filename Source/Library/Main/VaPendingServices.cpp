// Stand-ins for operations of library parts that are not built yet (see the header).
#include "VaPendingServices.h"

#include "VaASyncLoad.h"
#include "VaChar.h"
#include "VaFile.h"
#include "VaInput.h"
#include "VaLog.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaWindow.h"

namespace VaVor {

// ---- Models: none can be drawn yet ----
int FlushPendingModelDraw() {
    return 0;
}
int DeleteAllModelHandles() {
    return 0;
}
int DeleteAllModelBaseHandles() {
    return 0;
}
int DeleteAllLive2DModelHandles() {
    return 0;
}

// ---- Input: nothing is read yet ----
int IsInputCharBufferFull() {
    return 1;
}
int PushInputChar(char16_t) {
    return -1;
}
int IsImeComposing() {
    return 0;
}
int QueryImeOpenStatus() {
    return 0;
}
int QueryImeEnabledRequest() {
    return 0;
}
int ReleaseAllKeyInputs() {
    return 0;
}

// ---- Engine start-up: nothing loads or draws yet; settings are accepted ----
int ReadDesktopColorDepth() {
    return 32;
}

// ---- Library start-up and end: the modules not built yet start and end as no-ops ----
int StartModelSystem() {
    return 0;
}
int ShutdownModelSystem() {
    return 0;
}
int StartLive2DSupport() {
    return 0;
}
int ShutdownLive2DSupport() {
    return 0;
}
int StartCharInputBuffer() {
    return 0;
}
int StopCharInputBuffer() {
    return 0;
}
int ShutdownNetwork() {
    return 0;
}
// ---- Per-frame services of the message pump: nothing to serve yet ----
int ProcessActiveKeyInput() {
    return 0;
}
int UpdateMenuAutoDisplay() {
    return 0;
}

} // namespace VaVor
