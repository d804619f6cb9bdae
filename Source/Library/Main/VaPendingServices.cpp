// The model module's answers when no model exists (see the header).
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
int ReleaseAllModelVertexBuffers() {
    FlushPendingModelDraw();
    return 0;
}
int RebuildAllModelVertexBuffers(int) {
    return 0;
}

// ---- Library start-up and end: the model module starts and ends as a no-op ----
int StartModelSystem() {
    return 0;
}
int ShutdownModelSystem() {
    return 0;
}

} // namespace VaVor
