// The model and Live2D modules' answers when no model exists (see the header).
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
int ReleaseAllModelVertexBuffers() {
    FlushPendingModelDraw();
    return 0;
}

// ---- Library start-up and end: the model and Live2D modules start and end as no-ops ----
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

} // namespace VaVor
